/*
 * Application start-up and role selection for the kernel server. Init has to succeed before Run:
 * it resolves the process's own paths, turns the command line into a set of options, opens the
 * profile and fills the option-to-job-state mapping. Run first serves the options that need no
 * interface and otherwise opens m_If, whose type decides between the server and client role. Both
 * roles end with the reboot decision and then the release of the signals.
 */
#include "CKrnl2App.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "CTime.h"
#include "CZoltTrace.h"
#include "MscFile.h"
#include "Ovk2Status.h"
#include "ResString.h"

// Order is preference: ProfileLocate takes the first path that exists and looks no further. Init
// prints both entries by index when neither gives a profile.
const char* const CKrnl2App::s_ProfileCandidates[2] = {
    "/opt/tallvine/romstride/config/romstride.conf",
    "/etc/romstride.conf",
};

namespace {

struct KRNL_OPTION {
    const char* pszWord;
    CZqOptions::E_OPTIONS eOption;
};

// The short and long spelling of an option share one enum value, so the code behind the parser
// never sees which was typed. Words are compared whole and case-sensitively.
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

}  // namespace

std::map<CZqOptions::E_OPTIONS, CJobState::E_JOB_STATE> CKrnl2App::m_OptionJobStateMap;

CKrnl2App::CKrnl2App() {}

CKrnl2App::~CKrnl2App() {}

bool CKrnl2App::Init(int argc, char** argv)
{
    // Must come first: the trace line below prints m_csBinaryPath, and module discovery later
    // relies on m_csBinaryDir and m_csTempDir.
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
        // The trace is off by default: the administrator learns it here.
        fprintf(stderr, "%s: could not open any profile ('%s', '%s')\n", argv[0], s_ProfileCandidates[0],
                s_ProfileCandidates[1]);
        return false;
    }
    // Without the key the value is 0, which leaves rebooting allowed.
    m_fSkipReboot = m_pProfile->IntGet("Test", "SkipReboot", 0);
    initStaticOptionJobStateMapping();
    return true;
}

void CKrnl2App::WrkDirReset()
{
    CString csLink;
    csLink.Format("/proc/%d/cwd", static_cast<int>(getpid()));
    // Emptied before the read, so the previous folder is gone whatever the link yields.
    m_csWrkDir.Empty();
    MscSymLinkRead(csLink, m_csWrkDir);
    MscTrailingSlashesStrip(m_csWrkDir);
}

void CKrnl2App::StandardPathsInit()
{
    WrkDirReset();
    CString csLink;
    csLink.Format("/proc/%d/exe", static_cast<int>(getpid()));
    MscSymLinkRead(csLink, m_csBinaryPath);
    CString csFolder;
    MscPathSplit(m_csBinaryPath, &csFolder, nullptr, nullptr);
    // ExtLocateAndInstall expects a '/' directly behind this prefix when it shortens a module
    // path, so the folder must not end in one itself.
    MscTrailingSlashesStrip(csFolder);
    m_csBinaryDir = csFolder;
    MscTempDirGet(m_csTempDir);
}

// Stops at the first unknown word, so "-h --bogus" fails without showing the help. Options
// accepted before it stay in the set.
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

// The caller owns the returned object. Null means that neither file exists or that the allocation
// failed; Init treats both alike.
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
    // Help wins over all other options, and no module or interface is touched for it.
    if (m_KrnlCmdInfo.OptionExists(CZqOptions::eUsage)) {
        UsageDisplay();
        return 0;
    }
    if (m_KrnlCmdInfo.OptionExists(CZqOptions::eLoadModule) || m_KrnlCmdInfo.OptionExists(CZqOptions::eVersion))
        return RunCommand();

    // Clears the way for the server role before the first attempt to open the interface.
    if (m_KrnlCmdInfo.OptionExists(CZqOptions::eForceServer)) {
        m_If.Kill();
        m_If.ResponseFifoKickOffZombies();
    }
    bool fOpen = m_If.Open(IF_FREE);
    // One retry after a Kill; a second failure ends the program with exit code 1.
    if (!fOpen) {
        m_If.Kill();
        fOpen = m_If.Open(IF_FREE);
    }
    if (!fOpen) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Could not open interface", " ");
        return 1;
    }
    int nRet = 0;
    switch (m_If.TypeGet()) {
    case IF_SERVER: nRet = RunServer(); break;
    case IF_CLIENT: nRet = RunClient(); break;
    default:
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Interface is missing", " ");
        break;
    }
    RebootDecide();
    ServerSignalsRelease();
    return nRet;
}

int CKrnl2App::RunCommand()
{
    const uint32_t dwRet = ExtLocateAndInstall();
    // Anything below error severity counts as loaded, warnings included.
    if (MscOvk2Severity(dwRet) < OVK2_SEV_ERROR) {
        // Reads what the installed module left in m_Ovk, hence before Uninstall.
        SystemInfoDisplay();
        m_Ovk.Uninstall();
        return 0;
    }
    printf("Error loading any OEM module\n");
    // A script that checks the module by this command must not be told it loads.
    return 3;
}

int CKrnl2App::RunClient()
{
    printf("Das ist der Client\n");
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
    // The action info may be absent; the other lines are printed regardless.
    if (m_Ovk.m_pActionInfo != nullptr)
        printf("Status info . . . . . . . : %s\n", m_Ovk.m_pActionInfo->m_sStatusInfo.c_str());
    printf("Active BIOS . . . . . . . : %s\n", m_Ovk.m_OemInfo.m_sBiosInfo.c_str());
    printf("System info . . . . . . . : %s\n", m_Ovk.m_OemInfo.m_sSystemInfo.c_str());
    printf("MeFirmwareVersion . . . . : %s\n", m_Ovk.m_OemInfo.m_sMeFirmwareVersion.c_str());
}
