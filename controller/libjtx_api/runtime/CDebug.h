// The library's trace object: printf-style lines with stamp, thread id and tag
// into a memory-mapped ring-buffer file, plus a plain log file.
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "RecursiveLock.h"

// One configuration file of the trace folder: its whole text and the
// selected section inside it.
struct TraceConfigFile {
    // Holds the file's full bytes; the two offsets below index into this string, so they are valid
    // only together with it.
    std::string text;
    // Offset just behind the section's ']'; sectionEnd is exclusive, so the section's length is
    // sectionEnd - sectionBegin.
    size_t sectionBegin = 0;
    size_t sectionEnd = 0;
    std::string path;
    int64_t size = 0;
    // The st_mtime in seconds, taken before the text was read; DynamicUpdateCheck reads the file
    // again when the time on disk is later.
    int64_t modified = 0;
    // Set once the file was read, ended in the right section and held the wanted one. While it is
    // false, DynamicUpdateCheck does not look at the file.
    bool present = false;
};

class CDebugTraceConfig {
public:
    // Stands for "key not in the file" in values from KeyNumber; OrDefault replaces it with the
    // real default.
    static constexpr uint32_t kAbsent = 0xFFFFFFFFu;

    // The level in force. At start LF_LOG_DEBUG_LEVEL wins over the file's level; a value of 0
    // makes Init switch tracing off.
    uint32_t m_u32TraceLevel = 0;
    // Kept equal to m_u32TraceLevel by ApplyEnvironment, ClearTracing and DynamicUpdateCheck.
    uint32_t m_u32SavedLevel = 0;
    uint32_t m_u32FileDebugLevel = 0;
    uint32_t TraceFlags = 0;
    // JTX_TRACE reads this without taking the lock, so a switched-off trace costs one test and its
    // arguments are not evaluated.
    uint8_t m_bOn = 0;
    // Owned heap copy made with strdup; Init frees the old one when it gets a new name.
    char* m_pszModuleName = nullptr;
    TraceConfigFile m_GlobalFile;
    TraceConfigFile m_ModuleFile;
    // Seconds between two looks at the configuration files; 0 turns the dynamic update off.
    uint32_t m_u32DynamicUpdate = 0;
    int64_t m_i64LastCheck = 0;
};

// Adds the output side to the settings it inherits: the log file, the mapped ring and the lock
// around them. Init must run before lines can reach the ring, because it works out the paths and
// the size and then maps the file. Copying is deleted since the object owns a descriptor, a
// mapping, a FILE and heap text.
class CDebug : public CDebugTraceConfig {
public:
    static constexpr size_t kMaxText = 1024;
    static constexpr size_t kMaxPrefix = 128;
    static constexpr uint32_t kTargetNone = 0;
    static constexpr uint32_t kTargetLogFile = 1;
    static constexpr uint32_t kTargetRing = 2;

    CDebug();
    explicit CDebug(const char* moduleName);
    virtual ~CDebug();
    CDebug(const CDebug&) = delete;
    CDebug& operator=(const CDebug&) = delete;

    virtual bool IsAvailable();
    virtual bool Init(const char* moduleName);
    virtual void Trace(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void TraceAlways(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual void TraceAlwaysLevel(uint32_t level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    virtual void VTraceAlways(const char* format, va_list* args, const char* tag);
    virtual void VTraceToTarget(const char* format, va_list* args, const char* tag);

    void VTrace(uint32_t level, const char* format, va_list* args);

    bool ReadTraceConfig(const char* moduleName);
    bool InitRingBuffer(const char* path, uint64_t size);
    void WriteTraceHeader(uint32_t target);
    void TraceToTarget(uint32_t target, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void TraceToLogFile(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool Enable(bool on);
    void SetTraceTarget(uint32_t target);
    void MarkEndOfInit();
    void SetCommandLine(int32_t argc, char** argv);
    void ResetTraceState();

    static void AppendUpperSuffix(char* text, size_t size, const char* suffix);
    static char* StringToLower(char* text);

    // Read-only views for the library's users and its tests.
    bool IsOn() const { return m_bOn != 0; }
    uint32_t Level() const { return m_u32TraceLevel; }
    uint32_t Target() const { return m_u32TraceTarget; }
    uint64_t RingSize() const { return m_u64RingSize; }
    uint64_t WriteOffset() const { return m_u64WriteOffset; }
    uint32_t WrapCount() const { return m_u32WrapCount; }
    const char* RingPath() const { return m_szRingPath; }
    const char* LogPath() const { return m_szLogPath; }
    uint32_t RingFactor() const { return m_u32RingFactor; }
    uint32_t RingWeight() const { return m_u32RingWeight; }
    uint32_t MemoryTraces() const { return MemoryTracesFlag; }
    uint32_t DynamicUpdatePeriod() const { return m_u32DynamicUpdate; }
    uint32_t LogFileMax() const { return m_u32LogMax; }
    const char* OutputDirectory() const { return m_szOutputDir; }

private:
    void Construct();
    size_t FormatPrefix(char* out, const char* tag);
    void WriteRing(const char* format, va_list* args, const char* tag);
    void WriteLogFile(const char* format, va_list* args, const char* tag);
    void WriteToTarget(uint32_t target, const char* format, va_list* args, const char* tag);
    void PlaceRingLine(const char* line, size_t length);
    void DynamicUpdateCheck();
    void ApplyEnvironment();
    void FillEnvironmentLists();
    uint64_t ComputeRingSize();
    void ClearTracing();

    uint32_t m_u32Pid = 0;
    // WriteTraceHeader lists the arguments only if this is above zero when Init writes the header,
    // so the command line has to be set before Init.
    int32_t m_i32Argc = 0;
    char** m_ppArgv = nullptr;
    uint32_t m_u32TraceTarget = 0;
    uint8_t m_bAppInitDone = 0;
    // Must be recursive: Init holds it while WriteTraceHeader, further down the same call chain,
    // takes it again.
    RecursiveLock m_Lock;
    int32_t m_iRingFd = -1;
    uint32_t m_u32RingFactor = 0;
    uint32_t m_u32RingWeight = 0;
    uint64_t m_u64RingSize = 0;
    uint64_t m_u64EndOfInitOffset = 0;
    // Byte position in the ring. InitRingBuffer starts it at 0 for the header and then moves it to
    // a 1024-byte boundary.
    uint64_t m_u64WriteOffset = 0;
    char m_InternalDebugBuffer[1312];
    char* m_pRing = nullptr;
    uint32_t m_u32WrapCount = 0;
    char m_szRingPath[256];
    uint32_t m_u32NoHeader = 1;
    // The m_u32Cfg fields keep what the file said, kAbsent included, so that the header can show
    // configured and effective values side by side.
    uint32_t m_u32CfgFactor = kAbsent;
    uint32_t m_u32CfgWeight = kAbsent;
    char m_szCfgDirectory[256];
    uint32_t m_u32CfgNoHeader = kAbsent;
    uint32_t m_u32CfgDynamicUpdate = kAbsent;
    uint32_t MemoryTracesFlag = 0;
    char m_szOutputDir[256];
    uint64_t m_u64EndMarkerLength = 16;
    char m_szEndMarker[64];
    char m_szLogPath[256];
    FILE* m_pLogFile = nullptr;
    int64_t m_i64LogRestartPos = 0;
    uint32_t m_u32LogMax = 51200;
    uint32_t m_u32LogRestartCount = 0;
    uint32_t m_u32LogByteCount = 0;
    uint32_t m_u32LogCycle = 0;
    // The sizes 41 and 13 must match kEnvironmentNames and kAgentNames, because names and values
    // are paired by index.
    std::string m_EnvValues[41];
    std::string m_AgentValues[13];
    // Module-specific name of the weight variable, built by FillEnvironmentLists and looked up
    // again by ComputeRingSize.
    std::string m_WeightVarName;
    std::string m_WeightVarValue;
    int m_iRingDepth = 0;
};

// The library's single trace object.
extern CDebug Debug;

// Callers test the on flag before they build any argument.
#define JTX_TRACE(level, ...)                                                                                          \
    do {                                                                                                               \
        if (Debug.m_bOn)                                                                                               \
            Debug.Trace((level), __VA_ARGS__);                                                                         \
    } while (0)
