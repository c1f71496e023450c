// Helpers of the libFuzzer programs: a scratch file per process for parsers
// that read files, and the trace switched off.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace zqtest {

// The path of the scratch file, removed when the process exits. (A crash or
// timeout ends the process with _Exit and leaves it, as it leaves the input.)
class CFuzzScratch {
public:
    ~CFuzzScratch()
    {
        if (!m_sPath.empty())
            unlink(m_sPath.c_str());
    }
    const std::string& PathSet(const char* pszExt)
    {
        // /dev/shm: files that are flushed on rewrite cost no disk writes there.
        std::string sPath = (access("/dev/shm", W_OK) == 0 ? "/dev/shm/zqfuzz_" : "/tmp/zqfuzz_") +
                            std::to_string(getpid()) + pszExt;
        if (sPath != m_sPath && !m_sPath.empty())
            unlink(m_sPath.c_str());
        m_sPath = sPath;
        return m_sPath;
    }

private:
    std::string m_sPath;
};

// The input written to a file of this process's own; its path.
inline const std::string& FuzzFile(const uint8_t* data, size_t size, const char* pszExt = ".bin")
{
    static CFuzzScratch s_scratch;
    const std::string& sPath = s_scratch.PathSet(pszExt);
    FILE* fp = fopen(sPath.c_str(), "wb");
    if (fp != nullptr) {
        if (size != 0)
            fwrite(data, 1, size, fp);
        fclose(fp);
    }
    return sPath;
}

}  // namespace zqtest
