// Helpers of the update road tests: packages made with the real zip, a copy
// of the stand-in module with its scenario, and an application object with
// that module installed.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CKrnl2App.h"
#include "MscFile.h"
#include "Ovk2Status.h"
#include "ZqTestSupport.h"

namespace road {

// A package description in the current format.
inline std::string BupInfo2(const std::string& sBiosId, const std::string& sBuildDate = "",
                            const std::string& sPackType = "ROMSTRIDE_680_ARCHIVE")
{
    std::string s = "<bupinfo2>\n<biosid>" + sBiosId + "</biosid>\n";
    if (!sBuildDate.empty())
        s += "<builddate>" + sBuildDate + "</builddate>\n";
    s += "<packtype>" + sPackType + "</packtype>\n</bupinfo2>\n";
    return s;
}

struct Member {
    Member(const std::string& name, const std::string& text, const std::string& touch = "")
        : sName(name), sText(text), sTouch(touch)
    {
    }
    std::string sName;
    std::string sText;
    std::string sTouch;  // date for "touch -d" before zipping, empty: now
};

// Zips the members into sDir/sName; members are written to a scratch folder first.
inline bool Package(const std::string& sDir, const std::string& sName, const std::vector<Member>& members)
{
    const std::string sScratch = sDir + "/.scratch_" + sName;
    if (zqtest::ProgramRun({"mkdir", "-p", sScratch}) != 0)
        return false;
    std::vector<std::string> zip = {"zip", "-q", "-X", sDir + "/" + sName};
    for (const Member& m : members) {
        const std::string sPath = sScratch + "/" + m.sName;
        const size_t nSlash = m.sName.rfind('/');
        if (nSlash != std::string::npos && zqtest::ProgramRun({"mkdir", "-p", sScratch + "/" + m.sName.substr(0, nSlash)}) != 0)
            return false;
        if (!zqtest::WriteFile(sPath, m.sText))
            return false;
        if (!m.sTouch.empty() && zqtest::ProgramRun({"touch", "-d", m.sTouch, sPath}) != 0)
            return false;
        zip.push_back(m.sName);
    }
    const bool fOk = zqtest::ProgramRun(zip, sScratch) == 0;
    zqtest::ProgramRun({"rm", "-rf", sScratch});
    return fOk;
}

inline bool Exists(const std::string& sPath)
{
    struct stat st;
    return lstat(sPath.c_str(), &st) == 0;
}

// A private copy of the stand-in module (loaded by path, so each test gets a
// fresh one) with the scenario beside it and the call log in the same folder.
inline std::string ModuleMake(const zqtest::TempDir& dir, const std::string& sScenario)
{
    const std::string sFolder = dir / "ovk10";
    zqtest::ProgramRun({"mkdir", "-p", sFolder});
    const std::string sLib = sFolder + "/ovk1000.so";
    zqtest::ProgramRun({"cp", ZQ_BINARY_DIR "/platform/fake_module/ovk10/ovk1000.so", sLib});
    std::string s = sScenario;
    const size_t nBrace = s.find('{');
    const bool fEmpty = s.find_first_not_of(" \t\n", nBrace + 1) == s.find('}', nBrace);
    s.insert(nBrace + 1, "\"log\": \"" + sFolder + "/calls.log\"" + (fEmpty ? "" : ", "));
    zqtest::WriteFile(sFolder + "/ovk1000.json", s);
    return sLib;
}

inline std::string CallLog(const zqtest::TempDir& dir) { return zqtest::FileText(dir / "ovk10/calls.log"); }

// The application object as the task loop leaves it before a job: module
// installed, the job line taken over, the transfer folder below the test's folder.
struct App {
    CKrnl2App app;
    bool fReady = false;

    App(const zqtest::TempDir& dir, const std::string& sScenario, const std::string& sJobLine)
    {
        app.m_Ovk.BinaryPathSet(ModuleMake(dir, sScenario).c_str());
        app.m_Ovk.ProfileSetFromBinary(dir.Path().c_str());
        app.m_csTempDir = dir.Path().c_str();
        fReady = !MscOvk2Failed(app.m_Ovk.Install()) && !MscOvk2Failed(app.m_Ovk.GetModuleInfo()) &&
                 app.JobCommandLineParse(sJobLine.c_str());
    }
};

// Sub-folders of dir whose name starts with the module's name: transfer folders.
inline int TransferFolders(const zqtest::TempDir& dir)
{
    std::vector<CString> names;
    MscFindDirList((dir.Path() + "/ovk1000*").c_str(), names, FALSE);
    return static_cast<int>(names.size());
}

}  // namespace road
