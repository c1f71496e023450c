// Process helpers: /proc/<pid> values and names, the current folder, and
// running a program from a command line split at whitespace.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>

// pid 0 stands for the calling process.
void ProcStatusValueGet(uint32_t pid, uint64_t* value, const char* key);
// Divides the value by 1024 as many times as shifts says: 1 turns bytes into KiB, 2 into MiB.
void ProcStatusValueGetScaled(uint32_t pid, uint64_t* value, const char* key, uint32_t shifts);
// Results are in bytes and are zeroed first. The result is true only if both size and peak were
// found to be nonzero.
bool ProcessMemoryInfoGet(uint32_t pid, uint64_t* size, uint64_t* peak, uint64_t* swap, uint64_t* fourth,
                          uint64_t* nonLibrary);
bool ProcEntryRead(uint32_t pid, const char* entry, std::string* text);
bool ProcessNameGet(std::string* name, uint32_t pid);
bool ProcessExePathGet(std::string& path, uint32_t pid);
bool ProcessNameAndExeGet(uint32_t pid, std::string* name, std::string& path);
// *pid is -1 when nothing matches.
bool ProcessFindByName(pid_t* pid, const char* name);
bool ChildWait(pid_t pid, int* exitCode);
bool ProcessKill(pid_t pid);
std::string CurrentDirectoryGet();
bool CurrentDirectoryCopy(std::string& dir);
bool CurrentDirectorySet(const char* dir);
bool ProcessStateQueryStub(uint32_t pid, uint32_t* out);

// When it waits, the result is true only for exit code 0, and *exitCode tells the failures apart:
// -1 for no fork or an end by signal, 255 also for a program that could not be executed, otherwise
// the program's own code.
bool ProgramRun(const char* commandLine, pid_t* pid, int* exitCode, const char* workDir, bool ignored, bool background,
                bool keepDescriptors);
bool ProgramRunWait(const char* commandLine, const char* workDir, bool ignored, bool keepDescriptors);
bool ProgramRunWaitPid(const char* commandLine, pid_t* pid, int* exitCode, const char* workDir, bool ignored,
                       bool keepDescriptors);
// True means the child was forked, not that the program succeeded.
bool ProgramRunBackground(const char* commandLine, const char* workDir, bool ignored, bool keepDescriptors);
// Keep *pid and hand it to ChildWait for the exit code; *exitCode is only set to -1 here.
bool ProgramRunBackgroundPid(const char* commandLine, pid_t* pid, int* exitCode, const char* workDir, bool ignored,
                             bool keepDescriptors);
