// Helpers of the controller-side tests: the library loaded by dlopen only,
// the trace files it writes, and small process helpers; with them the shared
// file access, program runner and temporary folders.
#pragma once

#include <dlfcn.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZqFiles.h"
#include "ZqProgram.h"
#include "ZqTempDir.h"

namespace jtxtest {

// mkdir -p
inline void MakeDirs(const std::string& path)
{
    for (size_t pos = 1; pos != std::string::npos;) {
        pos = path.find('/', pos + 1);
        mkdir(path.substr(0, pos).c_str(), 0755);
    }
}

const char kRingEndMarker[] = "## TRACE-END ##\n";

// The newest line of a ring-buffer file: the line in front of the last end
// marker ("" when there is none).
inline std::string RingNewestLine(const std::string& ring)
{
    size_t end = ring.rfind(kRingEndMarker);
    if (end == std::string::npos || end == 0)
        return "";
    size_t start = ring.rfind('\n', end - 2);
    start = start == std::string::npos ? 0 : start + 1;
    return ring.substr(start, end - start);
}

// The text of a trace line behind its prefix: stamp, thread id, optional
// memory column and the 13-column tag.
inline std::string LineText(const std::string& line, const std::string& tag = "JTX_API")
{
    size_t at = line.find(tag);
    if (at == std::string::npos)
        return line;
    size_t text = at + (tag.size() < 13 ? 13 : tag.size()) + 1;
    return text <= line.size() ? line.substr(text) : "";
}

using zqtest::InChild;

// The JTX_ functions of a library opened with dlopen.
struct JtxLibrary {
    void* handle = nullptr;
    int (*Detect)() = nullptr;
    bool (*Connect)(const char*, char**) = nullptr;
    void (*Disconnect)() = nullptr;
    int (*GetConnectionType)() = nullptr;
    const char* (*GetVersion)(int) = nullptr;
    size_t (*IpmiRequest)(const unsigned char*, size_t, unsigned char*, size_t, unsigned) = nullptr;
    size_t (*TkmpRequest)(const char*, size_t, char*, size_t, unsigned) = nullptr;
    bool (*ReadFile)(const char*, const char*, int, unsigned) = nullptr;
    bool (*WriteFile)(const char*, const char*, int, unsigned) = nullptr;
    int (*GetLastErrorCode)() = nullptr;
    const char* (*GetLastErrorMessage)() = nullptr;
    void (*DiagOverrideTkmpInstallCheck)(int) = nullptr;

    template <typename T>
    void Bind(T& fn, const char* name)
    {
        fn = reinterpret_cast<T>(dlsym(handle, name));
        EXPECT_NE(fn, nullptr) << name;
    }

    bool Open(const char* path)
    {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            ADD_FAILURE() << dlerror();
            return false;
        }
        Bind(Detect, "JTX_Detect");
        Bind(Connect, "JTX_Connect");
        Bind(Disconnect, "JTX_Disconnect");
        Bind(GetConnectionType, "JTX_GetConnectionType");
        Bind(GetVersion, "JTX_GetVersion");
        Bind(IpmiRequest, "JTX_IpmiRequest");
        Bind(TkmpRequest, "JTX_TkmpRequest");
        Bind(ReadFile, "JTX_ReadFile");
        Bind(WriteFile, "JTX_WriteFile");
        Bind(GetLastErrorCode, "JTX_GetLastErrorCode");
        Bind(GetLastErrorMessage, "JTX_GetLastErrorMessage");
        Bind(DiagOverrideTkmpInstallCheck, "JTX_DiagOverrideTkmpInstallCheck");
        return !::testing::Test::HasFailure();
    }
};

}  // namespace jtxtest
