#include "CKrnl2App.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CTime.h"
#include "CZoltTrace.h"
#include "MscFile.h"
#include "ResString.h"

const char* const CKrnl2App::s_ProfileCandidates[2] = {
    "/opt/tallvine/romstride/config/romstride.conf",
    "/etc/romstride.conf",
};

namespace {

struct KRNL_OPTION {
    const char* pszWord;
    CZqOptions::E_OPTIONS eOption;
};

const KRNL_OPTION s_KrnlOptions[] = {
    {"-h", CZqOptions::eUsage},
    {"--help", CZqOptions::eUsage},
    {"-v", CZqOptions::eVersion},
    {"--version", CZqOptions::eVersion},
    {"-lm", CZqOptions::eLoadModule},
    {"--loadmodule", CZqOptions::eLoadModule},
    {"-sv", CZqOptions::eForceServer},
    {"--server", CZqOptions::eForceServer},
    {"--noextlocate", CZqOptions::eNoExtLocate},
};

void TrailingSlashRemove(CString& cs)
{
    while (cs.GetLength() > 1 && cs[cs.GetLength() - 1] == '/')
        cs = cs.Left(cs.GetLength() - 1);
}

}  // namespace

CKrnl2App::CKrnl2App()
    : m_fSkipReboot(0), m_pProfile(nullptr), m_eShutDown(SD_NO), m_fMadeChanges(false), m_dwMsgTimeout(10)
{
}

CKrnl2App::~CKrnl2App()
{
    delete m_pProfile;
    m_pProfile = nullptr;
}

bool CKrnl2App::Init(int argc, char** argv)
{
    StandardPathsInit();
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "binary path='%s'",
                 static_cast<const char*>(m_csBinaryPath));
    // Memory probe; its outcome changes nothing.
    void* pProbe = calloc(65536, 1024);
    free(pProbe);
    if (!CommandLineParse(argc, argv))
        return false;
    m_pProfile = ProfileLocate();
    if (m_pProfile == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "could not open any profile", " ");
        return false;
    }
    m_fSkipReboot = m_pProfile->IntGet("Test", "SkipReboot", 0);
    return true;
}

void CKrnl2App::StandardPathsInit()
{
    CString csLink;
    csLink.Format("/proc/%d/cwd", static_cast<int>(getpid()));
    MscSymLinkRead(csLink, m_csWrkDir);
    TrailingSlashRemove(m_csWrkDir);
    csLink.Format("/proc/%d/exe", static_cast<int>(getpid()));
    MscSymLinkRead(csLink, m_csBinaryPath);
    CString csFolder;
    MscPathSplit(m_csBinaryPath, &csFolder, nullptr, nullptr);
    TrailingSlashRemove(csFolder);
    m_csBinaryDir = csFolder;
    MscTempDirGet(m_csTempDir);
}

bool CKrnl2App::CommandLineParse(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const KRNL_OPTION* pFound = nullptr;
        for (const KRNL_OPTION& opt : s_KrnlOptions) {
            if (strcmp(argv[i], opt.pszWord) == 0) {
                pFound = &opt;
                break;
            }
        }
        if (pFound == nullptr) {
            fprintf(stderr, "%s: invalid command line option '%s'\n", argv[0], argv[i]);
            return false;
        }
        m_KrnlCmdInfo.m_Options.insert(pFound->eOption);
    }
    return true;
}

CProfile* CKrnl2App::ProfileLocate()
{
    for (const char* pszPath : s_ProfileCandidates) {
        if (MscFileExists(pszPath))
            return new (std::nothrow) CProfile(pszPath);
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "profile not found in '%s'", pszPath);
    }
    return nullptr;
}

int CKrnl2App::Run()
{
    if (m_KrnlCmdInfo.OptionExists(CZqOptions::eUsage)) {
        UsageDisplay();
        return 0;
    }
    if (m_KrnlCmdInfo.OptionExists(CZqOptions::eLoadModule) || m_KrnlCmdInfo.OptionExists(CZqOptions::eVersion))
        return RunCommand();

    if (m_KrnlCmdInfo.OptionExists(CZqOptions::eForceServer)) {
        m_If.Kill();
        m_If.ResponseFifoKickOffZombies();
    }
    bool fOpen = m_If.Open(IF_FREE);
    if (!fOpen) {
        m_If.Kill();
        fOpen = m_If.Open(IF_FREE);
    }
    if (!fOpen) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Could not open interface", " ");
        return 1;
    }
    switch (m_If.TypeGet()) {
    case IF_SERVER: return RunServer();
    case IF_CLIENT: return RunClient();
    default:
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Interface is missing", " ");
        return 0;
    }
}

int CKrnl2App::RunCommand()
{
    // No module can be located yet: the command reports that no module loads.
    printf("Error loading any OEM module\n");
    return 0;
}

int CKrnl2App::RunClient()
{
    printf("Das ist der Client\n");
    return 0;
}

int CKrnl2App::RunServer()
{
    m_If.m_pInfo->eKernelState = CKrnl2Inter::eZqKrnl2Init;
    m_If.BroadcastTextsClear();
    m_If.ResponseFifoKickOffZombies();
    if (!m_If.RequestFifo2Prepare()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "could not create request FIFO", " ");
        return 1;
    }
    const int nRet = TaskLoop();
    m_If.RequestFifo2Cleanup();
    return nRet;
}

void CKrnl2App::JobDoneSend()
{
    m_If.CountMessageSent();
    m_If.m_sessiondata.m_eMsgType = eJobDone;
    m_If.m_sessiondata.ResetContent();
    const uint32_t dwSend = m_If.m_sessiondata.ToFifo(m_If.m_ResponseFifo);
    if (dwSend != ERROR_SUCCESS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "m_If.m_sessiondata.ToFifo failed",
                     "error='%s'", MscLastErr2Str(dwSend));
        return;
    }
    const uint32_t dwAck = m_If.ResponseAckWait(20);
    if (dwAck != ERROR_SUCCESS)
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "ResponseAckWait",
                     "ResponseAckWait(%d) returned error %d, '%s'", 20, static_cast<int>(dwAck),
                     MscLastErr2Str(dwAck));
}

// Until module discovery and the jobs exist no module is ever found: the
// normal mode publishes that and ends, the synchronous mode (--noextlocate)
// accepts requests, answers each with the job's end and knows no job yet.
int CKrnl2App::TaskLoop()
{
    CKrnl2Inter::BROADCASTINFO* pInfo = m_If.m_pInfo;
    if (!m_KrnlCmdInfo.OptionExists(CZqOptions::eNoExtLocate)) {
        pInfo->eKernelState = CKrnl2Inter::eZqKrnl2ErrNoHardwareModuleFound;
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Hardware module not found", " ");
        m_If.BroadcastTextsClear();
        m_If.m_Connect.ReadyToUse();
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "Leaving kernel immediately as hardware is not supported by these kernel modules", " ");
        return 3;
    }

    m_If.BroadcastTextsSet("unspecified BIOS", "unspecified system", "");
    pInfo->eKernelState = CKrnl2Inter::eZqKrnl2Ready;
    m_If.m_Connect.ReadyToUse();
    const CTimeSpan idle(0, 0, 0, 10);
    CTime deadline = CTime::GetCurrentTime() + idle;
    int nEmptyPolls = 0;
    bool fJobDone = false;
    while (m_eShutDown == SD_NO && !fJobDone && CTime::GetCurrentTime() < deadline) {
        if (m_If.Connect(1) != ERROR_SUCCESS) {
            if (nEmptyPolls++ > 100) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "hard break after 10 seconds", " ");
                break;
            }
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "no client request", " ");
            usleep(100 * 1000);
            continue;
        }
        const CString csCmdLine = m_If.m_jobdata.m_csCmdLine;
        const int pidClient = m_If.m_jobdata.m_pidClient;
        CString csMasked;
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "client requests service", "cmd='%s', pid=%d",
                     CZqCmdLine::MaskedCommandLine(csCmdLine, csMasked), pidClient);
        if (csCmdLine.IsEmpty())
            continue;
        m_JobCmdInfo.Parse(csCmdLine);
        if (m_JobCmdInfo.OptionExists(CZqOptions::eError)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "error parsing command line", " ");
            deadline = CTime::GetCurrentTime() + idle;
            continue;
        }
        if (!m_If.ResponseFifo2Prepare(pidClient)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "response FIFO",
                         "m_If.ResponseFifo2Prepare(%d) failed", pidClient);
            deadline = CTime::GetCurrentTime() + idle;
            continue;
        }
        pInfo->eKernelState = CKrnl2Inter::eZqKrnl2Busy;
        pInfo->pidClient = pidClient;
        m_If.m_jobdata.m_eJobType = eAccept;
        m_If.SendJob(50);

        CString csOptions;
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                     "Unknown client request for synchronous mode, check options", "options: %s",
                     m_JobCmdInfo.m_Options.ToString(csOptions));

        JobDoneSend();
        m_If.ResponseFifo2Cleanup();
        pInfo->pidClient = 0;
        if (m_eShutDown == SD_NO)
            pInfo->eKernelState = CKrnl2Inter::eZqKrnl2Ready;
        deadline = CTime::GetCurrentTime() + idle;
    }
    return 0;
}

void CKrnl2App::UsageDisplay()
{
    printf("\nParameters:\n");
    printf("-h | --help                 Display this help screen\n");
    printf("-v | --version              Display version information\n");
    printf("-lm | --loadmodule          Load an unload OEM module\n");
    printf("-sv | --server              Force zqkrnl2 start as server\n");
}

void CKrnl2App::SystemInfoDisplay()
{
    if (m_Ovk.m_pActionInfo != nullptr)
        printf("Status info . . . . . . . : %s\n", m_Ovk.m_pActionInfo->m_sStatusInfo.c_str());
    printf("Active BIOS . . . . . . . : %s\n", m_Ovk.m_OemInfo.m_sBiosInfo.c_str());
    printf("System info . . . . . . . : %s\n", m_Ovk.m_OemInfo.m_sSystemInfo.c_str());
    printf("MeFirmwareVersion . . . . : %s\n", m_Ovk.m_OemInfo.m_sMeFirmwareVersion.c_str());
}
