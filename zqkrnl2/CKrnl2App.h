// The kernel server's application object: paths, own options, the common
// profile, the choice of command or role, and the exit code.
#pragma once

#include <cstdint>

#include "CKrnl2Inter.h"
#include "COvk2Module.h"
#include "CProfile.h"
#include "CString.h"
#include "CZqCmdLine.h"
#include "WinTypes.h"

// The reboot request that a job leaves behind; 1, 2 and 4 reboot.
enum E_SHUTDOWN : int32_t {
    SD_NO = 0,
    SD_ACTIVATE_CHANGES = 1,
    SD_OP_PENDING = 2,
    SD_OP_PENDING_RESTART_ZQ = 3,
    SD_ACTIVATE_CHANGES_COLD_BOOT = 4,
};

class CKrnl2App {
public:
    CKrnl2App();
    virtual ~CKrnl2App();

    CKrnl2App(const CKrnl2App&) = delete;
    CKrnl2App& operator=(const CKrnl2App&) = delete;

    // False ends the program with exit code 1.
    bool Init(int argc, char** argv);
    void StandardPathsInit();
    bool CommandLineParse(int argc, char** argv);
    CProfile* ProfileLocate();

    // The exit code.
    int Run();
    int RunCommand();
    int RunClient();
    int RunServer();
    int TaskLoop();
    void UsageDisplay();
    void SystemInfoDisplay();

    static const char* const s_ProfileCandidates[2];

    int32_t m_fSkipReboot;
    CString m_csTempDir;
    CString m_csBinaryDir;
    CString m_csBinaryPath;
    CKrnl2Inter m_If;
    CProfile* m_pProfile;
    E_SHUTDOWN m_eShutDown;
    COvk2Module m_Ovk;
    bool m_fMadeChanges;
    CString m_csBupInfoXml;
    CString m_csWrkDir;
    CString m_csLogfile;
    CString m_csCurArcPath;
    CZqCmdLine m_KrnlCmdInfo;
    CZqCmdLine m_JobCmdInfo;
    uint32_t m_dwMsgTimeout;

private:
    void JobDoneSend();
};
