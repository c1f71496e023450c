/*
 * Sets up module ovk0010 and brings its service libraries into use through the single object
 * g_App. Init has to come first: it turns on tracing, takes a profile and creates the four
 * clients. OVK_Install then checks the rights, keeps the host's texts, has a control script start
 * the drivers and prepares one library per client. OVK_Uninstall deletes the clients and runs the
 * script to stop, so a new Init is needed before another install can succeed. Script, shell and
 * library folder come from the profile or a built-in default; events go to the log the host names.
 */
#include "COvk0010App.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "CChild.h"
#include "CTime.h"
#include "CZoltTrace.h"
#include "MscFile.h"
#include "ResString.h"

COvk0010App g_App;

namespace {

// Has no folder, so it is looked up in the process's current folder; Init prefers it to the fixed
// path when owner and mode pass the check.
const char* const TRACE_PROFILE_LOCAL = "ovk0010.ini";
const char* const TRACE_PROFILE = "/opt/tallvine/trace/ovk0010.ini";
// Search order of ProfileLocate: the first path that exists is used alone, the two are not merged.
const char* const PROFILE_PATHS[] = {"/opt/tallvine/romstride/config/romstride.conf", "/etc/romstride.conf"};
const char* const DEFAULT_DEVICE_CONTROL = "/opt/tallvine/romstride/device/vahcontrol";
const char* const DEFAULT_SHELL = "/bin/sh";
const char* const DEFAULT_SHARED = "/opt/tallvine/share";
// overview: a driver control script gets 10 s before it is killed.
const int SCRIPT_TIMEOUT_SECS = 10;

const char* const SIG_APP = "COvk0010App";

}  // namespace

// lstat looks at a link itself and not at its target, so a symbolic link fails S_ISREG even when
// it leads to a file of root's. Mode 0644 passes; 0664 and 0646 do not, because group or others
// may write. A missing file also gives false, and Init then uses the fixed path.
bool Ovk0010TraceProfileTrusted(const char* pszPath)
{
    struct stat st;
    if (lstat(pszPath, &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The result points into the caller's structure or to an empty literal, so it is valid only as
// long as that structure; OVK_Install hands it straight to its CString members.
const char* Ovk0010TextAt(const void* pStruct, uint32_t ulBound, uint32_t ulOffset)
{
    // Has to come before the subtraction below: both values are unsigned, and an offset above the
    // bound would wrap to a huge search length.
    if (pStruct == nullptr || ulOffset >= ulBound)
        return "";
    const char* p = static_cast<const char*>(pStruct) + ulOffset;
    // With a bound of 100 and an offset of 96, the NUL must be found in the four bytes 96 to 99.
    return memchr(p, 0, ulBound - ulOffset) != nullptr ? p : "";
}

COvk0010App::COvk0010App()
    : m_fEventlog(0), m_pKybData(nullptr), m_pKybBapi(nullptr), m_pKybCmos(nullptr), m_pKybProc(nullptr),
      m_pPatchArea(nullptr), m_pProfile(nullptr), m_fBiArchive(0), m_ulMacVariant(0), m_fBiMcuEligible(0),
      m_fBiAmdFileMissing(0), m_fBiNewP6FileMissing(0), m_fBiOldP6FileMissing(0), m_fBiBiosMissing(0),
      m_fBiNvramReferenced(0), m_fBiNvramMissing(0), m_fBiModuleTransfer(0), m_fBiModuleTransferMissing(0),
      m_fBiUnsupported(0), m_fFlashInfoSupported(0), m_fNvramInvalidate(0), m_fMajorChangeAllowed(0),
      m_fCmosInvalidate(0), m_ulNextFileLoc(0), m_ulImageSize(0), m_ulNvramSize(0), m_pNewBios(nullptr),
      m_pCurBios(nullptr), m_pFlashBios(nullptr), m_pModule(nullptr), m_pCmos(nullptr), m_pNvram(nullptr),
      m_pNvramBackup(nullptr), m_pOemData(nullptr)
{
    memset(&m_SysInfo, 0, sizeof(m_SysInfo));
}

COvk0010App::~COvk0010App()
{
    // Only an alias of m_pNewBios or m_pCurBios; deleting it as well would free the same image
    // twice.
    m_pFlashBios = nullptr;
    delete m_pNewBios;
    delete m_pCurBios;
    delete m_pModule;
    delete m_pCmos;
    delete m_pNvram;
    delete m_pNvramBackup;
    delete m_pOemData;
    ClientsDelete();
    delete m_pPatchArea;
    delete m_pProfile;
}

// The pointers are nulled so that this can run repeatedly: Init, a failed install, OVK_Uninstall
// and the destructor all call it. SystemObjectsLocate relies on the null to recognise a missing
// client.
void COvk0010App::ClientsDelete()
{
    delete m_pKybData;
    m_pKybData = nullptr;
    delete m_pKybBapi;
    m_pKybBapi = nullptr;
    delete m_pKybCmos;
    m_pKybCmos = nullptr;
    delete m_pKybProc;
    m_pKybProc = nullptr;
}

int COvk0010App::ProfileInt(const char* pszKey, int nDefault)
{
    return m_pProfile != nullptr ? m_pProfile->IntGet(OVK0010_SECTION, pszKey, nDefault) : nDefault;
}

CString COvk0010App::ProfileString(const char* pszKey, const char* pszDefault)
{
    // Preset so that the default is returned when no profile is loaded.
    CString cs = pszDefault;
    if (m_pProfile != nullptr)
        m_pProfile->StringGet(OVK0010_SECTION, pszKey, pszDefault, cs);
    return cs;
}

// The caller owns the returned object; Init keeps it in m_pProfile. Null means that neither path
// exists.
CProfile* COvk0010App::ProfileLocate()
{
    for (const char* pszPath : PROFILE_PATHS) {
        if (MscFileExists(pszPath)) {
            g_trc.OutTV2(TRC_LEVEL_INFO, SIG_APP, "Internal", "opened profile", "path='%s'", pszPath);
            return new CProfile(pszPath);
        }
    }
    return nullptr;
}

BOOL COvk0010App::Init()
{
    // Tracing is set up before the profile search, so that the search and its failure can be
    // traced.
    const char* pszTrace = TRACE_PROFILE;
    if (Ovk0010TraceProfileTrusted(TRACE_PROFILE_LOCAL))
        pszTrace = TRACE_PROFILE_LOCAL;
    g_trc.Enable_By_Profile(pszTrace, true);

    // The old profile goes before the search. If none is found, Init leaves with m_pProfile null
    // and the clients of an earlier call untouched; ProfileInt and ProfileString then answer with
    // their defaults.
    delete m_pProfile;
    m_pProfile = ProfileLocate();
    if (m_pProfile == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_APP, "Internal", "Could not open any 'romstride.conf' profile", nullptr);
        return FALSE;
    }
    ClientsDelete();
    m_pKybData = new CKybData();
    m_pKybBapi = new CKybBapi();
    m_pKybCmos = new CKybCmos();
    m_pKybProc = new CKybProc();
    delete m_pPatchArea;
    m_pPatchArea = new CPatchAreaHome();
    return TRUE;
}

// Passes wherever uname answers; the system name and release it returns are not compared with
// anything.
BOOL COvk0010App::KnownOperatingSystem()
{
    struct utsname un;
    return uname(&un) == 0 ? TRUE : FALSE;
}

uint32_t COvk0010App::OVK_Install(ZQ_INSTALL_INFO* pInfo, uint32_t* pulSize)
{
    // A null structure is a size query: a smaller *pulSize is raised to the full size, a larger
    // one is kept, and nothing is installed.
    if (pInfo == nullptr) {
        if (pulSize != nullptr && *pulSize < sizeof(ZQ_INSTALL_INFO))
            *pulSize = sizeof(ZQ_INSTALL_INFO);
        return 0;
    }
    if (!KnownOperatingSystem()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_APP, "Internal", "Unsupported Operating system!", nullptr);
        ReportAnEvent(OVK0010_EVENT_ERROR, 2002, nullptr);
        return OVK0010_ERR_INSTALL_KERNEL;
    }
    if (!MscIsRootGroup()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_APP, "Internal", "Invalid privileges", nullptr);
        return OVK0010_ERR_INSTALL_PRIVILEGE;
    }
    // Nothing is read or written beyond the size the caller gives.
    const uint32_t ulBound = pulSize != nullptr ? *pulSize : pInfo->ulSize;
    // nEnd is the offset just past a field: a four-byte field at offset 8 needs a bound of at
    // least 12.
    const auto fits = [ulBound](size_t nEnd) { return nEnd <= ulBound; };
    const uint8_t* pBase = reinterpret_cast<const uint8_t*>(pInfo);
    auto text = [&](size_t nField, uint32_t ulOfs) {
        return fits(nField + 4) ? Ovk0010TextAt(pBase, ulBound, ulOfs) : "";
    };
    m_csOvkProfile = text(offsetof(ZQ_INSTALL_INFO, ulOfsProfile), pInfo->ulOfsProfile);
    m_csOvkInstDir = text(offsetof(ZQ_INSTALL_INFO, ulOfsInstDir), pInfo->ulOfsInstDir);
    m_csEventLog = text(offsetof(ZQ_INSTALL_INFO, ulOfsEventLog), pInfo->ulOfsEventLog);
    m_fEventlog = fits(offsetof(ZQ_INSTALL_INFO, fEventlog) + 2) ? pInfo->fEventlog : 0;
    // The only field written back; a caller whose structure ends before it gets no write.
    if (fits(offsetof(ZQ_INSTALL_INFO, fFirstInstall) + 2))
        pInfo->fFirstInstall = 0;
    g_trc.OutTV2(TRC_LEVEL_INFO, SIG_APP, "Internal", "", "m_csOvkProfile='%s', m_csOvkInstDir='%s', m_fEventlog=%u",
                 static_cast<const char*>(m_csOvkProfile), static_cast<const char*>(m_csOvkInstDir), m_fEventlog);

    // The order matters: the short circuit leaves the libraries alone when the script fails to
    // start the drivers.
    if (!KernelModulesControl(1) || !SystemObjectsLocate()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_APP, "Internal", "KernelModulesControl or SystemObjectsLocate failed",
                     nullptr);
        // Undoes both halves, since either may have failed. The clients are gone afterwards, so a
        // retry needs Init again.
        ClientsDelete();
        KernelModulesControl(2);
        return OVK0010_ERR_INSTALL;
    }
    if (!SystemInfoGet()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_APP, "Internal", "SystemInfoGet failed", nullptr);
        return OVK0010_ERR_INSTALL;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, SIG_APP, "Internal", "configuration",
                 "Ovk00AllowOemDataOverwrite=%d, Ovk00AllowMajorVersionChange=%d, Ovk00KillCmosForUpdate=%d",
                 ProfileInt("Ovk00AllowOemDataOverwrite", 0), ProfileInt("Ovk00AllowMajorVersionChange", 0),
                 ProfileInt("Ovk00KillCmosForUpdate", 0));
    return 0;
}

uint32_t COvk0010App::OVK_Uninstall()
{
    // Clients go before the drivers are stopped, as on the failure path of OVK_Install. The result
    // of the stop is not passed on; the host gets 0 either way.
    ClientsDelete();
    KernelModulesControl(2);
    return 0;
}

BOOL COvk0010App::KernelModulesControl(int nCommand)
{
    const CString csScript = ProfileString("DeviceControl", DEFAULT_DEVICE_CONTROL);
    const CString csShell = ProfileString("Shell", DEFAULT_SHELL);
    // Stays non-zero when no script is run, so a bad command or a missing script ends in FALSE.
    int iRet = 127;
    if (nCommand != 1 && nCommand != 2) {
        ReportAnEvent(OVK0010_EVENT_ERROR, 2014, nullptr);
    } else if (!MscFileExists(csScript)) {
        ReportAnEvent(OVK0010_EVENT_ERROR, 2013, csScript);
    } else {
        CChild child(csShell);
        child.ArgAdd(csScript);
        child.ArgAdd(nCommand == 1 ? "start" : "stop");
        child.ArgAdd("quiet");
        // A script still running at the limit is killed and reaped: a failure like a non-zero exit.
        iRet = child.Run() ? child.WaitSecs(SCRIPT_TIMEOUT_SECS) : -1;
        // Zero is the only success; -1 stands for a child that could not be run.
        if (iRet != 0) {
            // A failed stop is only traced; a failed start also goes to the host's event log.
            if (nCommand == 1)
                ReportAnEvent(OVK0010_EVENT_ERROR, 2012, csScript);
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_APP, "Internal", nCommand == 1 ? "Start failed" : "Stop failed",
                         "csShell='%s', csVahCtrlScript='%s', iRet=%d", static_cast<const char*>(csShell),
                         static_cast<const char*>(csScript), iRet);
        }
    }
    return iRet == 0 ? TRUE : FALSE;
}

BOOL COvk0010App::SystemObjectsLocate()
{
    // With the default folder the first client is bound to "/opt/tallvine/share/kybdata.so".
    const CString csFolder = ProfileString("Shared", DEFAULT_SHARED) + "/";
    struct CBind {
        CModule* pClient;
        const char* pszName;
        const char* pszTrace;
    };
    const CBind aBind[] = {
        {m_pKybData, "kybdata.so", "Preparing KybData Object"},
        {m_pKybBapi, "kybbapi.so", "Preparing KybBapi Object"},
        {m_pKybCmos, "kybcmos.so", "Preparing KybCmos Object"},
        {m_pKybProc, "kybproc.so", "Preparing KybProc Object"},
    };
    // Stops at the first client that fails. Those before it stay prepared; OVK_Install deletes
    // them all on FALSE.
    for (const CBind& bind : aBind) {
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_APP, "Internal", bind.pszTrace, nullptr);
        const CString csPath = csFolder + bind.pszName;
        // Null after ClientsDelete, until Init creates the clients anew.
        if (bind.pClient == nullptr) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_APP, "Internal", "Could not load file", "path='%s'",
                         static_cast<const char*>(csPath));
            return FALSE;
        }
        bind.pClient->BinaryPathSet(csPath);
        if (!bind.pClient->Prepare()) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_APP, "Internal", "Could not load file", "path='%s'",
                         static_cast<const char*>(csPath));
            return FALSE;
        }
    }
    return TRUE;
}

void COvk0010App::ReportAnEvent(int nType, int nEventId, const char* pszText)
{
    // Without a log path from the host, events are dropped silently.
    if (m_csEventLog.IsEmpty())
        return;
    // Type 0 takes text 1042, type 1 takes 1044, and every other value falls to 1043.
    const char* pszSeverity = StringResLoad(nType == 0 ? 1042 : nType == 1 ? 1044 : 1043);
    const char* pszEvent = ResStringFind(EventMsgTable, nEventId, "");
    const CString csStamp = CTime::GetCurrentTime().Format("%a, %H:%M:%S");
    CString csFormat = "%s, %s: ";
    csFormat += pszEvent;
    csFormat += "\n";
    // The event texts are the module's own formats; the parameter is only ever an argument.
    char szLine[1024];
    snprintf(szLine, sizeof(szLine), static_cast<const char*>(csFormat), static_cast<const char*>(csStamp), pszSeverity,
             pszText != nullptr && *pszText != 0 ? pszText : "???");
    // The path comes from the host and root appends to it: no links, regular files only.
    const int fd = open(m_csEventLog, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Asks the open descriptor, not the path, so the check holds for the very file that is
    // written.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const ssize_t n = write(fd, szLine, strlen(szLine));
        (void)n;
    }
    close(fd);
}

void COvk0010App::FlashedBiosVersionUpdate(BOOL fLoad)
{
    (void)fLoad;
    if (m_pProfile != nullptr)
        m_pProfile->StringSet(OVK0010_SECTION, "BiosVersionFlashed", m_csBiosFlashed);
}

// The paths end up in a verbose trace only; no member is set from them.
void COvk0010App::StandardPathsInit()
{
    CString csLink;
    csLink.Format("/proc/%d/cwd", static_cast<int>(getpid()));
    CString csWork, csExe, csTemp;
    MscSymLinkRead(csLink, csWork);
    csLink.Format("/proc/%d/exe", static_cast<int>(getpid()));
    MscSymLinkRead(csLink, csExe);
    CString csFolder;
    MscPathSplit(csExe, &csFolder, nullptr, nullptr);
    MscTempDirGet(csTemp);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, SIG_APP, "Internal", "", "work='%s', program='%s', folder='%s', temp='%s'",
                 static_cast<const char*>(csWork), static_cast<const char*>(csExe), static_cast<const char*>(csFolder),
                 static_cast<const char*>(csTemp));
}

// True means that TXT is not in the way. The constructor zeroes the flag, so the answer is true
// until m_SysInfo is filled.
bool COvk0010App::HardwareTxtCheck()
{
    if (m_SysInfo.m_fTXTActive) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_APP, "Internal", "Intel TXT is enabled", nullptr);
        return false;
    }
    return true;
}

// Returns 0 on every path, also after the mask was changed, so the result does not tell a caller
// whether ESCD was excluded.
BOOL COvk0010App::OmfMaskEscd(COmfBios* pBios)
{
    if (ProfileInt("Ovk00ArchiveMaskEscd", 0) == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_APP, "Internal", "ESCD masking not allowed by registry", nullptr);
        return 0;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, SIG_APP, "Internal", "Excluding ESCD data from archive in update sector mask",
                 nullptr);
    if (pBios == nullptr || m_pKybBapi == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_APP, "Internal", "No interface to identify ESCD block", nullptr);
        return 0;
    }
    uint32_t ulOfs = 0, ulSize = 0;
    // An empty block counts as not found, so no flash query is made for zero bytes.
    if (!pBios->EscdDataLocate(&ulOfs, &ulSize) || ulSize == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_APP, "Internal", "Nothing to exclude .... strange", nullptr);
        return 0;
    }
    ULONG ulMap = 0;
    tagFlashInfoItem aItems[BAPI_FLASH_ITEMS];
    USHORT usStatus = 0;
    if (!m_pKybBapi->FlashInfoGet(ulOfs, ulSize, &ulMap, aItems, usStatus)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_APP, "Internal", "Error trying to get flash info", nullptr);
        return 0;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, SIG_APP, "Internal", "got flash info for ESCD", "ofs=%d, size=%d, map=0x%8.8lx",
                 static_cast<int>(ulOfs), static_cast<int>(ulSize), static_cast<unsigned long>(ulMap));
    // The map marks the sectors holding ESCD, and its complement keeps all others: map 0x0006
    // gives 0xFFF9, with bits 1 and 2 cleared. The cast keeps the low 16 bits only.
    pBios->UpdateSectorMask(static_cast<uint16_t>(~ulMap), 0);
    return 0;
}
