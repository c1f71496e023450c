// Helpers of the sandbox tests that give the kernel server extension folders
// of stand-in modules and a profile pointing at them.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "sandbox_helpers.h"

namespace sandbox {

const char* const kProfile = "/opt/tallvine/romstride/config/romstride.conf";
const std::string kFakeModule = ZQ_BINARY_DIR "/platform/fake_module/ovk10/ovk1000.so";

inline void MkdirP(const std::string& sPath)
{
    for (size_t pos = sPath.find('/', 1); ; pos = sPath.find('/', pos + 1)) {
        mkdir(sPath.substr(0, pos).c_str(), 0755);
        if (pos == std::string::npos)
            break;
    }
}

inline void WriteText(const std::string& sPath, const std::string& sText)
{
    const size_t nSlash = sPath.rfind('/');
    if (nSlash != std::string::npos && nSlash > 0)
        MkdirP(sPath.substr(0, nSlash));
    std::ofstream(sPath, std::ios::binary | std::ios::trunc) << sText;
}

// A copy of the stand-in module at sPath ("<folder>/<name>.so") with its
// scenario beside it ("<folder>/<name>.json"); an empty scenario means defaults.
inline void ModulePut(const std::string& sPath, const std::string& sScenario)
{
    WriteText(sPath, FileText(kFakeModule));
    ASSERT_EQ(chmod(sPath.c_str(), 0755), 0);
    ASSERT_EQ(sPath.substr(sPath.size() - 3), ".so");
    if (!sScenario.empty())
        WriteText(sPath.substr(0, sPath.size() - 3) + ".json", sScenario);
}

inline void ProfileWrite(const std::string& sExtDir, const std::string& sExtPath, int nSkipReboot = 0)
{
    WriteText(kProfile, "[Romstride]\nExtPath=" + sExtPath + "\nExtDir=" + sExtDir + "\n\n[Test]\nSkipReboot=" +
                            std::to_string(nSkipReboot) + "\n");
}

// The value of ExtPath as the server left it.
inline std::string ProfileExtPath()
{
    const std::string sText = FileText(kProfile);
    const size_t pos = sText.find("ExtPath=");
    if (pos == std::string::npos)
        return "<missing>";
    const size_t nEnd = sText.find('\n', pos);
    return sText.substr(pos + 8, nEnd == std::string::npos ? std::string::npos : nEnd - pos - 8);
}

// The candidate paths in the order the server tried them, from its trace.
inline std::string TriedCandidates(const std::string& sTrace)
{
    std::string sTried;
    const std::string sKey = "path='";
    for (size_t pos = sTrace.find("ExtTry"); pos != std::string::npos; pos = sTrace.find("ExtTry", pos + 1)) {
        const size_t nStart = sTrace.find(sKey, pos);
        const size_t nLineEnd = sTrace.find('\n', pos);
        if (nStart == std::string::npos || (nLineEnd != std::string::npos && nStart > nLineEnd))
            continue;
        const size_t nEnd = sTrace.find('\'', nStart + sKey.size());
        if (!sTried.empty())
            sTried += " ";
        sTried += sTrace.substr(nStart + sKey.size(), nEnd - nStart - sKey.size());
    }
    return sTried;
}

}  // namespace sandbox
