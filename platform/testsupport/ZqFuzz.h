// Helpers of the libFuzzer programs: a scratch file per process for parsers
// that read files, and the trace switched off.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace zqtest {

// The input written to a file of this process's own; its path.
inline const std::string& FuzzFile(const uint8_t* data, size_t size, const char* pszExt = ".bin")
{
    static std::string s_sPath;
    // /dev/shm: files that are flushed on rewrite cost no disk writes there.
    s_sPath = (access("/dev/shm", W_OK) == 0 ? "/dev/shm/zqfuzz_" : "/tmp/zqfuzz_") + std::to_string(getpid()) + pszExt;
    FILE* fp = fopen(s_sPath.c_str(), "wb");
    if (fp != nullptr) {
        if (size != 0)
            fwrite(data, 1, size, fp);
        fclose(fp);
    }
    return s_sPath;
}

}  // namespace zqtest
