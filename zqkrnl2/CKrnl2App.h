// The kernel server's application object: paths, own options, the common
// profile, module discovery, the task loop with its job dispatch and the
// client messages; the jobs run on its CKrnl2Jobs part.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <map>

#include "CKrnl2Jobs.h"
#include "CProfile.h"
#include "CString.h"
#include "CZqCmdLine.h"
#include "WinTypes.h"

class CKrnl2App : public CKrnl2Jobs {
public:
    CKrnl2App();
    ~CKrnl2App() override;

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
    // Reboots after the loop when the job left SD_ACTIVATE_CHANGES, SD_OP_PENDING
    // or SD_ACTIVATE_CHANGES_COLD_BOOT, unless SkipReboot forbids it.
    void RebootDecide();

    // Module discovery: last good module, load order, folder search.
    uint32_t ExtLocateAndInstall();
    void ExtCleanUp();

    // Takes over a job command line; false on a parse error or a target with an
    // unknown extension (the target is then dropped).
    bool JobCommandLineParse(PCSTR szCmdLine);
    static void initStaticOptionJobStateMapping();
    CJobState::E_JOB_STATE JobStateGetFromCommandLineOption();
    void BroadcastInfoUpdate(BOOL fClearAll);
    void TaskVarsClean();
    void UserListInspect();
    void SystemNameAndDomainGet(CString& csName, CString& csDomain);

    // The refusal of a parsed job line at once: false with csRefusal set when
    // it cannot be read, or when its switches contradict each other or ask for
    // something the job would drop (the update set and "at most one action" of
    // CheckParamsKernel2, which also makes a lone target an update, and the
    // single reboot switch).
    bool JobLineAcceptable(CString& csRefusal);
    // Runs the job the options name; true when a job ran (the loop then ends).
    // Otherwise csWhy says why none ran.
    bool JobDispatch(bool fSynchronous, CString& csWhy);

    // One session frame on the client's response FIFO.
    bool ClientMsgBase(uint32_t ulLevel, E_BFLASH_MSG eMsg, va_list args) override;
    // The front end of the job learns it once; the job goes on.
    void LogfileUnwritable(const CString& csPath, const CString& csReason) override;

    static const char* const s_ProfileCandidates[2];
    static std::map<CZqOptions::E_OPTIONS, CJobState::E_JOB_STATE> m_OptionJobStateMap;

private:
    // m_csWrkDir := the server's current folder.
    void WrkDirReset();
    // One candidate path: bind, set its profile, install.
    uint32_t ExtTry(const CString& csPath);
    // The end of the server role, on each of its ways out: no more jobs, and
    // each request still in the request FIFO refused at once.
    void ServerRoleEnd();
    // After the reboot decision: the starter's signal actions and mask come
    // back, and an ending signal held meanwhile acts now.
    void ServerSignalsRelease();

    // The module's text of the last failed install; the refusals carry it.
    CString m_csInstallFailure;
};
