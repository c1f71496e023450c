// The server's task loop: module installation, the published state, one job
// request per run, its dispatch and the end of the job; the reboot decision
// after the loop and the operations the jobs share.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "CChild.h"
#include "CKrnl2App.h"
#include "CTime.h"
#include "CZoltTrace.h"
#include "Krnl2ResIds.h"
#include "MscFile.h"
#include "Ovk2Status.h"

namespace {

const uint32_t SYNCHRONOUS_INSTALL_RESULT = 0x01000000;
// Tenths of a second the loop's end waits for a job frame that a front end
// sends after it saw the server ready.
const uint32_t IDLE_END_REQUEST_WAIT = 2;

bool IsError(uint32_t dwRet) { return MscOvk2Severity(dwRet) == OVK2_SEV_ERROR; }

// Overwrites a secret in place before its buffer is released or reused.
void SecretWipe(char* p, size_t n)
{
    volatile char* q = p;
    while (n-- > 0)
        *q++ = 0;
}

void SecretWipe(std::string& s)
{
    SecretWipe(&s[0], s.size());
    s.clear();
}

void SecretWipe(CString& cs)
{
    const int n = cs.GetLength();
    if (n > 0)
        SecretWipe(cs.GetBuffer(n), static_cast<size_t>(n));
    cs.ReleaseBuffer(0);
    cs.Empty();
}

CKrnl2Inter::E_STATE InstallErrorState(uint32_t dwRet, const char*& pszTrace)
{
    switch (MscOvk2Reason(dwRet)) {
    case OVK2_RSN_INSUFFICIENT_PRIVILEGES:
    case OVK2_RSN_TXT_ENABLED:
        pszTrace = "Insufficient privileges";
        return CKrnl2Inter::eZqKrnl2ErrInsufficentPrivileges;
    case OVK2_RSN_INVALID_DIRECTORY:
        pszTrace = "Invalid directory";
        return CKrnl2Inter::eZqKrnl2ErrInvalidDirectory;
    case OVK2_RSN_OS_NOT_SUPPORTED:
        pszTrace = "Operating system not supported";
        return CKrnl2Inter::eZqKrnl2ErrOperatingSystemNotSupported;
    default:
        pszTrace = "Hardware module not found";
        return CKrnl2Inter::eZqKrnl2ErrNoHardwareModuleFound;
    }
}

// Signals whose default action ends the process and that come from outside
// (the ones the program ignores and the faults of its own code aside).
const int ENDING_SIGNALS[] = {SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM,
                              SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,  SIGSTKFLT, SIGIO};
const size_t ENDING_SIGNAL_COUNT = sizeof(ENDING_SIGNALS) / sizeof(ENDING_SIGNALS[0]);

// What the starter chose, saved when the server role starts: the action of
// each ending signal and the signal mask. A signal it ignores gets no handler.
struct sigaction s_aOldAction[ENDING_SIGNAL_COUNT];
bool s_afCaught[ENDING_SIGNAL_COUNT];
sigset_t s_OldMask;
bool s_fCatching = false;

// The interface of the server role while it lasts, for the signal handler.
CKrnl2Inter* volatile s_pServerIf = nullptr;
// Set while the main flow holds something an ending signal must not cut
// short: a job, its last frames, the reboot decision, or a read of the
// request FIFO. Only while the server waits for a request with nothing in
// hand is it clear.
volatile sig_atomic_t s_fHold = 1;
// The first ending signal that came while held; acted on when the hold ends.
// Written by the handler and EndingSignalsCatch only; read through HeldSignal.
volatile sig_atomic_t s_iHeld = 0;

// The ending signal held so far, 0 when none. System calls only.
int HeldSignal() { return s_iHeld; }

void EndingSignalsSet(sigset_t& set)
{
    sigemptyset(&set);
    for (int iSig : ENDING_SIGNALS)
        sigaddset(&set, iSig);
}

// Gives back the starter's actions and mask; a signal taken while held is
// raised first, so that the restored mask lets it act as the starter chose.
// iRaise 0: the one held, read once the ending signals are blocked (one that
// comes before is held, one after stays pending). System calls only.
void StarterSignalsRestore(int iRaise)
{
    sigset_t set;
    EndingSignalsSet(set);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    if (iRaise == 0)
        iRaise = HeldSignal();
    for (size_t i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
        if (s_afCaught[i])
            sigaction(ENDING_SIGNALS[i], &s_aOldAction[i], nullptr);
        s_afCaught[i] = false;
    }
    s_pServerIf = nullptr;
    s_fCatching = false;
    if (iRaise != 0)
        raise(iRaise);
    sigprocmask(SIG_SETMASK, &s_OldMask, nullptr);
}

// While a job is served the signal waits for its end. Otherwise it ends the
// server now, no front end left waiting: the role ends first (waiting jobs
// refused), then the starter's action takes the signal up again.
void ServerEndingSignal(int iSig)
{
    if (s_fHold != 0) {
        if (s_iHeld == 0)
            s_iHeld = iSig;
        return;
    }
    CKrnl2Inter* pIf = s_pServerIf;
    if (pIf != nullptr)
        pIf->JobsRefuse(0, nullptr, 0);
    StarterSignalsRestore(iSig);
    _exit(128 + iSig);
}

void EndingSignalsCatch(CKrnl2Inter* pIf)
{
    s_pServerIf = pIf;
    s_fHold = 1;
    s_iHeld = 0;
    sigprocmask(SIG_BLOCK, nullptr, &s_OldMask);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = ServerEndingSignal;
    // A held signal must not cut the job's system calls short.
    sa.sa_flags = SA_RESTART;
    EndingSignalsSet(sa.sa_mask);
    for (size_t i = 0; i < ENDING_SIGNAL_COUNT; ++i) {
        s_afCaught[i] = false;
        if (sigaction(ENDING_SIGNALS[i], nullptr, &s_aOldAction[i]) != 0)
            continue;
        // An inherited "ignore" stays (nohup, a script's background job).
        if ((s_aOldAction[i].sa_flags & SA_SIGINFO) == 0 && s_aOldAction[i].sa_handler == SIG_IGN)
            continue;
        s_afCaught[i] = sigaction(ENDING_SIGNALS[i], &sa, nullptr) == 0;
    }
    s_fCatching = true;
}

// What the request wait found.
enum E_REQUEST_WAIT { eWaitNothing, eWaitFrame, eWaitSignal };

// Waits up to dwTimeoutDeciSeconds for bytes in the request FIFO with nothing
// in hand: an ending signal meanwhile ends the server at once. eWaitSignal
// when one came while the server held it (before the wait or at its end).
E_REQUEST_WAIT RequestWaitUnheld(const CKrnl2Inter& If, uint32_t dwTimeoutDeciSeconds)
{
    s_fHold = 0;
    // Held before the hold ended: the main flow ends the server in order.
    if (HeldSignal() != 0) {
        s_fHold = 1;
        return eWaitSignal;
    }
    const bool fFrame = If.RequestWait(dwTimeoutDeciSeconds);
    s_fHold = 1;
    if (HeldSignal() != 0)
        return eWaitSignal;
    return fFrame ? eWaitFrame : eWaitNothing;
}

}  // namespace

void CKrnl2App::ServerRoleEnd()
{
    // A front end that found the server ready in its last moments has written
    // its job frame by now; it is refused instead of waiting out its time.
    s_fHold = 1;
    const unsigned nRefused = m_If.PendingRequestsRefuse(IDLE_END_REQUEST_WAIT);
    if (nRefused != 0)
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "requests after the end of the loop refused",
                     "count=%u", nRefused);
}

void CKrnl2App::ServerSignalsRelease()
{
    if (!s_fCatching)
        return;
    const int iSig = HeldSignal();
    if (iSig != 0)
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "ending signal held until the job's end",
                     "signal=%d", iSig);
    StarterSignalsRestore(0);
}

int CKrnl2App::RunServer()
{
    // Job lines, records and module copies hold the job's password: no core
    // file and no other process's ptrace may read them while jobs are served.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "prctl(PR_SET_DUMPABLE) failed", " ");
    m_If.StatePublish(CKrnl2Inter::eZqKrnl2Init);
    BroadcastInfoUpdate(TRUE);
    m_If.ResponseFifoKickOffZombies();
    EndingSignalsCatch(&m_If);
    if (!m_If.RequestFifo2Prepare()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "could not create request FIFO", " ");
        ServerRoleEnd();
        return 1;
    }
    const int nRet = TaskLoop();
    ServerRoleEnd();
    m_If.RequestFifo2Cleanup();
    return nRet;
}

int CKrnl2App::TaskLoop()
{
    const bool fSynchronous = m_KrnlCmdInfo.OptionExists(CZqOptions::eNoExtLocate);
    const CTimeSpan idle(0, 0, 0, 10);

    uint32_t dwInstall;
    if (fSynchronous) {
        m_Ovk.m_OemInfo.m_sBiosInfo = "unspecified BIOS";
        m_Ovk.m_OemInfo.m_sSystemInfo = "unspecified system";
        dwInstall = SYNCHRONOUS_INSTALL_RESULT;
    } else {
        dwInstall = ExtLocateAndInstall();
    }

    if (IsError(dwInstall)) {
        const char* pszTrace = "";
        const CKrnl2Inter::E_STATE eState = InstallErrorState(dwInstall, pszTrace);
        m_If.StatePublish(eState);
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", pszTrace, "ret=0x%8.8x", dwInstall);
        BroadcastInfoUpdate(TRUE);
        // A front end whose request comes anyway learns why it is refused.
        m_If.RefusalTextSet(m_csInstallFailure.IsEmpty() ? pszTrace : static_cast<const char*>(m_csInstallFailure));
        m_If.ReadyToUse();
        if (eState == CKrnl2Inter::eZqKrnl2ErrNoHardwareModuleFound) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                         "Leaving kernel immediately as hardware is not supported by these kernel modules", " ");
            return 3;
        }
        // Clients see the error state for a while before the server ends;
        // requests meanwhile are refused as they come.
        const CTime deadline = CTime::GetCurrentTime() + idle;
        while (CTime::GetCurrentTime() < deadline) {
            const E_REQUEST_WAIT eWait = RequestWaitUnheld(m_If, 1);
            if (eWait == eWaitSignal)
                break;
            if (eWait == eWaitFrame)
                m_If.PendingRequestsRefuse(1);
        }
        return 0;
    }

    BroadcastInfoUpdate(FALSE);
    m_FileNamePatterns.SetToken("baseboard", m_Ovk.m_OemInfo.m_sSystemInfo.c_str());
    m_FileNamePatterns.SetToken("system", "base_board");
    m_FileNamePatterns.SetToken("model", "product_name");
    m_FileNamePatterns.SetToken("biosversion", m_Ovk.m_OemInfo.m_sBiosInfo.c_str());
    m_If.StatePublish(CKrnl2Inter::eZqKrnl2Ready);
    m_If.ReadyToUse();

    CTime deadline = CTime::GetCurrentTime() + idle;
    int nEmptyPolls = 0;
    bool fJobDone = false;
    while (m_eShutDown == SD_NO && !fJobDone && CTime::GetCurrentTime() < deadline) {
        const E_REQUEST_WAIT eWait = RequestWaitUnheld(m_If, 10);
        if (eWait == eWaitSignal)
            break;
        if (eWait == eWaitNothing || m_If.Connect(1) != ERROR_SUCCESS) {
            if (nEmptyPolls++ > 100) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "hard break after 10 seconds", " ");
                break;
            }
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "no client request", " ");
            if (RequestWaitUnheld(m_If, 1) == eWaitSignal)
                break;
            continue;
        }
        // Frames without a payload leave the job data of the previous request
        // in place: only a request frame carries a command line to serve.
        if (m_If.m_jobdata.m_eJobType != eRequestAction) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "no job request, frame ignored",
                         "type=%s", CBFlashMsg::ToString(m_If.m_jobdata.m_eJobType));
            continue;
        }
        CString csCmdLine = m_If.m_jobdata.m_csCmdLine;
        const int pidClient = m_If.m_jobdata.m_pidClient;
        CString csMasked;
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "client requests service", "cmd='%s', pid=%d",
                     CZqCmdLine::MaskedCommandLine(csCmdLine, csMasked), pidClient);
        if (csCmdLine.IsEmpty())
            continue;
        JobCommandLineParse(csCmdLine);
        CString csRefusal;
        if (!JobLineAcceptable(csRefusal)) {
            // The front end learns at once what the line does wrong.
            m_If.RequestRefuse(pidClient, csRefusal);
            TaskVarsClean();
            deadline = CTime::GetCurrentTime() + idle;
            continue;
        }
        if (!m_If.ResponseFifo2Prepare(pidClient)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "response FIFO",
                         "m_If.ResponseFifo2Prepare(%d) failed", pidClient);
            TaskVarsClean();
            deadline = CTime::GetCurrentTime() + idle;
            continue;
        }

        // An ending signal that came while the request was read: the server
        // takes no job any more, and this front end learns it at once.
        if (HeldSignal() != 0) {
            m_If.RequestRefuse(pidClient);
            TaskVarsClean();
            break;
        }
        m_If.StatePublish(CKrnl2Inter::eZqKrnl2Busy);
        m_If.ClientSet(pidClient);
        m_If.AcceptSend(50);

        CString csNoJob;
        fJobDone = JobDispatch(fSynchronous, csNoJob);
        // A request that ran nothing is never answered as done without the reason.
        if (!fJobDone)
            ClientMsgWait(m_dwMsgTimeout, 5, eError, static_cast<const char*>(csNoJob));

        if (m_eShutDown != SD_NO) {
            const int idText = m_JobCmdInfo.OptionExists(CZqOptions::eNoReboot) ? IDS_REBOOT_SKIPPED : IDS_REBOOTING;
            ClientMsgWait(m_dwMsgTimeout, 5, eWarning, NS_ZQKRNL2::StringResLoad(idText));
        }
        ClientMsgWait(20, 5, eJobDone);
        m_If.ResponseFifo2Cleanup();
        m_If.ClientClear();
        if (m_eShutDown == SD_NO && HeldSignal() == 0)
            m_If.StatePublish(CKrnl2Inter::eZqKrnl2Ready);
        if (m_fSkipReboot == 0 && m_JobCmdInfo.OptionExists(CZqOptions::eNoReboot))
            m_fSkipReboot = 1;
        // The reboot decision after the loop logs into the event log of the
        // job that asked for the reboot.
        const CString csJobLogfile = m_csLogfile;
        SecretWipe(csCmdLine);
        SecretWipe(m_JobCmdInfo.m_csPassword);
        SecretWipe(m_Ovk.m_UpdateInfo.m_sPassword);
        SecretWipe(m_Ovk.m_ConfigRestoreInfo.m_sPassword);
        TaskVarsClean();
        if (m_eShutDown != SD_NO)
            m_csLogfile = csJobLogfile;
        deadline = CTime::GetCurrentTime() + idle;
    }

    // From here on no job is taken: a front end that looks now learns it at
    // once. A server with a reboot pending stays busy until its role ends.
    if (m_eShutDown == SD_NO)
        m_If.StatePublish(CKrnl2Inter::eZqKrnl2Invalid);
    if (!fSynchronous)
        ExtCleanUp();
    return 0;
}

bool CKrnl2App::JobLineAcceptable(CString& csRefusal)
{
    if (m_JobCmdInfo.OptionExists(CZqOptions::eError)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "error parsing command line", " ");
        csRefusal = "Invalid command line parameters.";
        if (!m_JobCmdInfo.m_csErrorWord.IsEmpty())
            csRefusal.Format("Invalid parameters: %s", static_cast<const char*>(m_JobCmdInfo.m_csErrorWord));
        return false;
    }
    // The target of a lone -o was taken by the intake: the check makes it an update.
    const bool fHadUpdate = m_JobCmdInfo.OptionExists(CZqOptions::eUpdate);
    if (m_JobCmdInfo.CheckParamsKernel2(CZqCmdLine::eCheckParamsDefault) && m_JobCmdInfo.RebootSwitchesCheck()) {
        if (!fHadUpdate && m_JobCmdInfo.OptionExists(CZqOptions::eUpdate))
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "a target without a job: the BIOS update");
        return true;
    }
    csRefusal = m_JobCmdInfo.m_csCheckFailure;
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "job line refused", "'%s'",
                 static_cast<const char*>(csRefusal));
    return false;
}

bool CKrnl2App::JobDispatch(bool fSynchronous, CString& csWhy)
{
    if (!fSynchronous && m_JobCmdInfo.OptionExists(CZqOptions::ePwc))
        m_JobCmdInfo.DecodePassword(m_pProfile);
    size_t nCount = 0;
    const JOB_ENTRY* pTable = JobTableGet(fSynchronous, nCount);
    for (size_t i = 0; i < nCount; ++i) {
        const JOB_ENTRY& entry = pTable[i];
        if (!m_JobCmdInfo.OptionExists(entry.eOption))
            continue;
        if (entry.pfnJob == nullptr) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "job not available", "job '%s'",
                         entry.pszName);
            csWhy.Format("No job ran: the %s job is not available", entry.pszName);
            return false;
        }
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "running job '%s'", entry.pszName);
        entry.pfnJob(*this);
        return true;
    }
    CString csOptions;
    g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                 fSynchronous ? "Unknown client request for synchronous mode, check options"
                              : "Unknown client request for asynchronous mode, check options",
                 "options: %s", m_JobCmdInfo.m_Options.ToString(csOptions));
    csWhy = fSynchronous ? "No job ran: the job line does not name --make, the only job of this server"
                         : "No job ran: the job line names no job (-at, -nvu, -arc, -ast, or -o with a package)";
    return false;
}

void CKrnl2App::RebootDecide()
{
    switch (m_eShutDown) {
    case SD_NO:
        return;
    case SD_ACTIVATE_CHANGES:
    case SD_OP_PENDING:
    case SD_ACTIVATE_CHANGES_COLD_BOOT:
        if (m_fSkipReboot == 0) {
            ReportAnEvent(LOG_WARNING, EVT_REBOOTING);
            MscShutdown(2, m_JobCmdInfo.OptionExists(CZqOptions::eNvramUpdate)
                               ? "The system is going down because the system configuration data was updated"
                               : "The system is going down because the system BIOS was flashed with a new BIOS version");
        } else {
            ReportAnEvent(LOG_WARNING, EVT_REBOOT_SKIPPED);
        }
        return;
    default:
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", " unknown value for m_eShutDown: %d",
                     static_cast<int>(m_eShutDown));
        return;
    }
}

bool CKrnl2App::JobCommandLineParse(PCSTR szCmdLine)
{
    CString csMasked;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "szCmdLine='%s'",
                 CZqCmdLine::MaskedCommandLine(szCmdLine, csMasked));
    m_JobCmdInfo.Parse(szCmdLine != nullptr ? szCmdLine : "");
    if (m_JobCmdInfo.OptionExists(CZqOptions::eError)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "m_JobCmdInfo.Parse failed", " ");
        return false;
    }
    bool fRet = true;
    if (!m_JobCmdInfo.m_csWrkDir.IsEmpty()) {
        m_csWrkDir = m_JobCmdInfo.m_csWrkDir;
        MscTrailingSlashesStrip(m_csWrkDir);
    }
    if (!m_JobCmdInfo.m_csTarget.IsEmpty()) {
        CString csFolder;
        CString csName;
        CString csExt;
        MscPathSplit(m_JobCmdInfo.m_csTarget, &csFolder, &csName, &csExt);
        if (csFolder.IsEmpty())
            csFolder = m_csWrkDir + "/";
        m_CurArc.m_csName = csName + csExt;
        m_csCurArcPath = csFolder + csName + csExt;
        if (csExt.CompareNoCase(".bup") == 0 || csExt.CompareNoCase(".nvux") == 0) {
            m_CurArc.m_ArcType = CArcType::eZipArchive;
        } else {
            m_CurArc.m_csName.Empty();
            m_csCurArcPath.Empty();
            m_CurArc.m_ArcType = CArcType::eNone;
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", "unknown file extension '%s'",
                         static_cast<const char*>(csExt));
            fRet = false;
        }
    }
    if (m_JobCmdInfo.OptionExists(CZqOptions::eLogfile))
        LogfileNamePrepare(m_JobCmdInfo.m_csLogfile);
    m_CurArc.m_confirmflags.Set(0);
    m_ConfirmGiven.Set(0);
    if (m_JobCmdInfo.OptionExists(CZqOptions::eOverwrite))
        m_ConfirmGiven.Add(CConfirmFlags::CF_OVERWRITE);
    if (m_JobCmdInfo.OptionExists(CZqOptions::eAllowReboot))
        m_ConfirmGiven.Add(CConfirmFlags::CF_BOOT_FOR_UPDATE | CConfirmFlags::CF_BOOT_AFTER_UPDATE);
    return fRet;
}

void CKrnl2App::initStaticOptionJobStateMapping()
{
    if (!m_OptionJobStateMap.empty())
        return;
    m_OptionJobStateMap[CZqOptions::eNvramUpdate] = CJobState::eJobNvramUpdate;
    m_OptionJobStateMap[CZqOptions::eUpdate] = CJobState::eJobUpdate;
    m_OptionJobStateMap[CZqOptions::eArchive] = CJobState::eJobArchive;
    m_OptionJobStateMap[CZqOptions::eActionStatus] = CJobState::eJobActionStatus;
    m_OptionJobStateMap[CZqOptions::eArchiveConfiguration] = CJobState::eJobArchiveConfiguration;
    m_OptionJobStateMap[CZqOptions::eMake] = CJobState::eJobMake;
}

CJobState::E_JOB_STATE CKrnl2App::JobStateGetFromCommandLineOption()
{
    for (const auto& entry : m_OptionJobStateMap) {
        if (m_JobCmdInfo.OptionExists(entry.first))
            return entry.second;
    }
    CString csOptions;
    g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                 "Can't select job type with these command line parameters", "Options=%s",
                 m_JobCmdInfo.m_Options.ToString(csOptions));
    return CJobState::eJobNone;
}

void CKrnl2App::BroadcastInfoUpdate(BOOL fClearAll)
{
    if (fClearAll)
        m_If.BroadcastTextsClear();
    else
        m_If.BroadcastTextsSet(m_Ovk.m_OemInfo.m_sBiosInfo.c_str(), m_Ovk.m_OemInfo.m_sSystemInfo.c_str(),
                               m_Ovk.m_OemInfo.m_sMeFirmwareVersion.c_str());
}

// The next job starts again in the server's own folder, as the first did.
void CKrnl2App::TaskVarsClean()
{
    WrkDirReset();
    m_csCurArcPath.Empty();
    m_CurArc.m_csName.Empty();
    m_csLogfile.Empty();
    m_csBupInfoXml.Empty();
    m_CurArc.m_ArcType = CArcType::eNone;
    m_ConfirmGiven.Set(0);
}

void CKrnl2App::UserListInspect()
{
    CPipeChild who({CString("who")});
    who.DiscardErrorsSet(true);
    int nLines = 0;
    if (who.Load()) {
        while (who.LineGet() != nullptr)
            ++nLines;
        who.Unload();
    }
    if (nLines == 0) {
        ReportAnEvent(LOG_WARNING, EVT_USER_LIST_FAILED);
    } else if (nLines >= 2) {
        CString csCount;
        csCount.Format("%d", nLines);
        ReportAnEvent(LOG_INFO, EVT_USERS_LOGGED_IN, csCount);
    }
}

void CKrnl2App::SystemNameAndDomainGet(CString& csName, CString& csDomain)
{
    csName.Empty();
    csDomain.Empty();
    CPipeChild uname({CString("uname"), CString("-n")});
    uname.DiscardErrorsSet(true);
    if (uname.Load()) {
        const char* pszLine = uname.LineGet();
        if (pszLine != nullptr)
            csName = pszLine;
        while (uname.LineGet() != nullptr) {
        }
        uname.Unload();
    }
    while (!csName.IsEmpty() && (csName[csName.GetLength() - 1] == '\n' || csName[csName.GetLength() - 1] == '\r'))
        csName = csName.Left(csName.GetLength() - 1);

    FILE* fp = fopen("/etc/resolv.conf", "r");
    if (fp != nullptr) {
        static const char KEYWORD[] = "domain ";
        CString csLine;
        bool fFound = false;
        for (int c = fgetc(fp); !fFound; c = fgetc(fp)) {
            if (c == EOF || c == '\n') {
                if (csLine.Left(sizeof(KEYWORD) - 1) == KEYWORD) {
                    csDomain = csLine.Mid(sizeof(KEYWORD) - 1);
                    fFound = true;
                }
                csLine.Empty();
                if (c == EOF)
                    break;
            } else {
                csLine += static_cast<char>(c);
            }
        }
        fclose(fp);
    }
    if (csDomain.IsEmpty())
        csDomain = "localhost";
    if (csName.IsEmpty())
        csName = "localsystem";
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "Name='%s', Domain='%s'",
                 static_cast<const char*>(csName), static_cast<const char*>(csDomain));
}

