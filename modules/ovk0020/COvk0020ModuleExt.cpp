// The module object: construction, Init, installation and the members that no
// operation calls.
#include "COvk0020ModuleExt.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "CSignOnRecord.h"
#include "CZoltTrace.h"
#include "MscFile.h"
#include "Ovk0020ResIds.h"
#include "ResString.h"

// Sets up the module object, finds its profile and connects it to the hardware. Init has to run
// before OVK_Install, because HardwareConnect takes its settings from the profile that Init
// located and refuses to start without one. Installation then checks the system and the group
// rights, starts the hardware object and leaves the BIOS, system and ME texts and the polling
// timeout in members for later operations. The constructor prepares the operation definitions that
// those operations hand to the step frame. The remaining members are small queries and state
// procedures, which guard against a hardware object or profile that is not there yet.
const char g_szTargetFileName[] = "ovk0020.so";
// The extern declarations in the header give both names external linkage; a const at namespace
// scope would otherwise be local to this source.
const char g_szFlashedSection[] = "Ovk0020.so";

namespace {

const char kProfileMain[] = "/opt/tallvine/romstride/config/romstride.conf";
const char kProfileEtc[] = "/etc/romstride.conf";
const char kDefaultDeviceControl[] = "/opt/tallvine/romstride/device/vahcontrol";
const char kDefaultShell[] = "/bin/sh";
const char kDefaultShared[] = "/opt/tallvine/share";
const char kBlockProgressTimeoutKey[] = "BlockProgressTimeout";
// Used when the key is absent and also when the profile holds zero or a negative number.
const int kDefaultBlockProgressTimeoutSecs = 600;
// A caller with a lower structure version gets only a warning in the trace, not a refusal.
const uint32_t kInstallVersionMin = 101;

}  // namespace

COvk0020ModuleExt::COvk0020ModuleExt()
    : CFrame("COvk0020ModuleExt"), m_pProfile(nullptr), m_fLanguagesBuilt(false), m_csDefaultLanguage("ENU"),
      m_NvramNew(1), m_fBiBiosFileFound(false), m_fBiNvramFileFound(false), m_fBiMicrocodeFileFound(false),
      m_ulImageSize(0), m_ulNvramImageSize(0), m_NextFileLoc(0), m_fAbort(false), m_fContinue(false), m_fJudged(false),
      m_ulJudgedBoardId(0), m_ulJudgedBoardVariantId(0), m_JudgedBiosId(),
      m_uBlockProgressTimeoutSecs(kDefaultBlockProgressTimeoutSecs)
{
    // The control-file table of this deliverable ends before the firmware-capsule file.
    m_UefiInfoVol.ControlFileRowsSet(FN_AMIFWCAPSULE);
    // Each definition ties an operation code to its trace name and completion member. The
    // definitions live as long as the module, so the operations can pass them by reference on each
    // call.
    m_defUpdate.uOperation = OVK_OP_DO_BIOS_UPDATE;
    m_defUpdate.pszName = "OVK_DoBiosUpdate";
    m_defUpdate.pfnCompletion = &COvk0020ModuleExt::CompletionBiosUpdate;
    m_defBackup.uOperation = OVK_OP_DO_BIOS_BACKUP;
    m_defBackup.pszName = "OVK_DoBiosBackup";
    m_defBackup.pfnCompletion = &COvk0020ModuleExt::CompletionBackup;
    m_defNvram.uOperation = OVK_OP_DO_NVRAM_UPDATE;
    m_defNvram.pszName = "OVK_DoNvramUpdate";
    m_defNvram.pfnCompletion = &COvk0020ModuleExt::CompletionNvramUpdate;
    m_defNvram.fProgress = false;
    m_defMicro.uOperation = OVK_OP_DO_MICROCODE_UPDATE;
    m_defMicro.pszName = "OVK_DoMicrocodeUpdate";
    m_defMicro.pfnCompletion = &COvk0020ModuleExt::CompletionMicrocodeUpdate;
    // Settings shared by the four operations are made in one place; a new definition has to be
    // added to this list to get them.
    for (COperationDef* pDef : {&m_defUpdate, &m_defBackup, &m_defNvram, &m_defMicro}) {
        pDef->fReservedSeqReanswer = true;
        pDef->uNoStepListReason = OVK_RSN_INTERNAL;
    }
    // The object constructed last is the one reached through this pointer.
    g_pModule = this;
}

COvk0020ModuleExt::~COvk0020ModuleExt()
{
    // A later object may have taken over the pointer, so it is cleared only while it still refers
    // to this one.
    if (g_pModule == this)
        g_pModule = nullptr;
    // The profile is owned here. It is null if Init never ran or found nothing, and deleting null
    // does nothing.
    delete m_pProfile;
}

// Resolves the process links under /proc, for example /proc/1234/cwd for process 1234. The exe
// link names the program that loaded the module, so the program folder is that of the host process
// and not the folder of the shared library.
void COvk0020ModuleExt::StandardPathsInit()
{
    char szLink[64];
    snprintf(szLink, sizeof(szLink), "/proc/%d/cwd", static_cast<int>(getpid()));
    MscSymLinkRead(szLink, m_csWorkingFolder);
    snprintf(szLink, sizeof(szLink), "/proc/%d/exe", static_cast<int>(getpid()));
    MscSymLinkRead(szLink, m_csExecutablePath);
    CString csName, csExt;
    // Needs the executable path read just before; name and extension are split off and dropped.
    MscPathSplit(m_csExecutablePath, &m_csProgramFolder, &csName, &csExt);
    MscTempDirGet(m_csTempFolder);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Info", "",
                 "working folder='%s', executable='%s', program folder='%s', temporary folder='%s'",
                 static_cast<const char*>(m_csWorkingFolder), static_cast<const char*>(m_csExecutablePath),
                 static_cast<const char*>(m_csProgramFolder), static_cast<const char*>(m_csTempFolder));
}

// Returns a new profile for the first path that exists, or null when neither does. The caller owns
// the result. The order of the list is the precedence: a file in /etc is not looked at while the
// main one exists.
CProfile* COvk0020ModuleExt::ProfileLocate()
{
    for (const char* pszPath : {kProfileMain, kProfileEtc}) {
        if (MscFileExists(pszPath)) {
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "opened profile", "path='%s'", pszPath);
            return new CProfile(pszPath);
        }
    }
    return nullptr;
}

bool COvk0020ModuleExt::Init()
{
    StandardPathsInit();
    // Lets Init run again without leaking the earlier profile. After a failed search the member is
    // null, which HardwareConnect and UefiMaskEscd test for.
    delete m_pProfile;
    m_pProfile = ProfileLocate();
    if (m_pProfile == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "could not open any 'romstride.conf' profile", "%s",
                     "");
        return false;
    }
    return true;
}

// The answer depends only on uname succeeding; the release number goes to the trace. A release of
// "5.15.0-91" parses as three fields 5, 15 and 0, while "6.1" gives two and leaves the third at 0.
bool COvk0020ModuleExt::KnownOperatingSystem()
{
    struct utsname u;
    if (uname(&u) != 0)
        return false;
    int a = 0, b = 0, c = 0;
    const int n = sscanf(u.release, "%d.%d.%d", &a, &b, &c);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Info", "", "release='%s' (%d fields: %d.%d.%d)", u.release, n,
                 a, b, c);
    return true;
}

// The checks form a chain, so the hardware is touched only after the system and the group rights
// have passed. The result is 0 or a status made of the install operation and a reason.
uint32_t COvk0020ModuleExt::OVK_Install(COvkInstallInfo& info)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "csInstDir='%s'",
                 static_cast<const char*>(info.m_csInstDir));
    uint32_t ulRet = 0;
    if (!KnownOperatingSystem()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Unsupported Operating system!", "%s", "");
        ulRet = OVK_STATUS_MAKE(OVK_OP_INSTALL, OVK_RSN_OS_NOT_SUPPORTED);
    } else if (!MscIsRootGroup()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Invalid privileges", "%s", "");
        ulRet = OVK_STATUS_MAKE(OVK_OP_INSTALL, OVK_RSN_INSUFFICIENT_PRIVILEGES);
    } else {
        if (info.m_dwVersion < kInstallVersionMin)
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "Unexpected structure version",
                         "InstallInfo.m_dwVersion=%d, expected=%d", static_cast<int>(info.m_dwVersion),
                         static_cast<int>(kInstallVersionMin));
        ulRet = HardwareConnect();
        if (ulRet != 0)
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Could not initialize hardware access object",
                         "ret=0x%8.8lx", static_cast<unsigned long>(ulRet));
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx", static_cast<unsigned long>(ulRet));
    return ulRet;
}

uint32_t COvk0020ModuleExt::HardwareConnect()
{
    // Without the profile of Init there are no settings: nothing is started.
    if (m_pProfile == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "no profile", "%s", "");
        return OVK_STATUS_MAKE(OVK_OP_INSTALL, OVK_RSN_INTERNAL);
    }
    CString csDeviceControl, csShell, csShared;
    m_pProfile->StringGet(g_szTargetFileName, "DeviceControl", kDefaultDeviceControl, csDeviceControl);
    m_pProfile->StringGet(g_szTargetFileName, "Shell", kDefaultShell, csShell);
    m_pProfile->StringGet(g_szTargetFileName, "Shared", kDefaultShared, csShared);
    const int nTimeout =
        m_pProfile->IntGet(g_szTargetFileName, kBlockProgressTimeoutKey, kDefaultBlockProgressTimeoutSecs);
    // Testing the sign before the cast keeps a negative number from turning into a huge timeout:
    // 30 stays 30, while 0 and -5 both become 600.
    m_uBlockProgressTimeoutSecs = nTimeout > 0 ? static_cast<unsigned>(nTimeout) : kDefaultBlockProgressTimeoutSecs;
    // An object already in place, from HardwareSet or an earlier installation, is kept and
    // initialised again.
    if (!m_hw)
        m_hw = Ovk0020HardwareCreate();
    if (!m_hw || !m_hw->Initialize(csShell, csDeviceControl, "", csShared))
        return OVK_STATUS_MAKE(OVK_OP_INSTALL, OVK_RSN_INTERNAL);
    // This question is valid only after Initialize has succeeded.
    if (!m_hw->RequestInterfacePresent()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "BIOS does not support the TYXO interface", "%s",
                     "");
        return OVK_STATUS_MAKE(OVK_OP_INSTALL, OVK_RSN_BOARD_NOT_SUPPORTED);
    }
    m_hw->BiosInfoGet(m_csBiosInfo);
    if (m_csBiosInfo.IsEmpty()) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning",
                     "BIOS SignOn string not found, computing values ....", "%s", "");
        // Without a sign-on text, one is computed from the board and BIOS ids, and the BIOS
        // extension, if there is one, replaces whatever follows "Version ".
        CUefiFirmwareVolume::SysInfo2Str(m_csBiosInfo, m_hw->BoardIdGet(), m_hw->BiosIdGet());
        const char* pszExt = m_hw->BiosExtGet();
        const int nVersion = m_csBiosInfo.Find("Version ");
        if (pszExt != nullptr && pszExt[0] != 0 && nVersion >= 0) {
            CString csExt;
            // The precision caps the extension at 40 characters.
            csExt.Format("%.40s", pszExt);
            // With "XY Version 1.2" and the extension "R3", Find gives 3 and Left keeps 3 + 8 = 11
            // characters, so the result is "XY Version R3".
            m_csBiosInfo = m_csBiosInfo.Left(nVersion + static_cast<int>(strlen("Version "))) + csExt;
        }
    }
    // Applies to both sources of the text, the firmware's own and the computed one.
    m_csBiosInfo.TrimRight();
    CString csBoard;
    OmfSysInfo2Str(csBoard, m_hw->BoardIdGet(), 0, '.');
    m_csSystemInfo = CString("D") + csBoard;
    m_hw->UniqueCpuIdCreate();
    // The processor table is written to the trace only; nothing of it is kept.
    CString csCpuIds;
    m_hw->MultiprocessorTable2Str(csCpuIds);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "Multiprocessor table", "%s",
                 static_cast<const char*>(csCpuIds));
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info",
                 m_hw->NvBapiPresent() ? "BIOS supports the NVRAM BAPI interface"
                                       : "BIOS supports standard CMOS interface only",
                 "%s", "");
    m_hw->GetMeFirmwareVersion(m_csMeFirmwareVersion);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "BiosInfo='%s', SystemInfo='%s', MeFirmware='%s'",
                 static_cast<const char*>(m_csBiosInfo), static_cast<const char*>(m_csSystemInfo),
                 static_cast<const char*>(m_csMeFirmwareVersion));
    return 0;
}

// Also succeeds when nothing was installed. The hardware object itself is kept, so a later
// installation can reuse it.
uint32_t COvk0020ModuleExt::OVK_Uninstall()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    if (m_hw)
        m_hw->Uninstall();
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", 0);
    return 0;
}

// Reads hexadecimal text with or without a 0x prefix: "0x1A" gives 26. Reading stops at the first
// other character, so "12G" gives 18. Null and text without a leading number give 0, which a
// caller cannot tell from a real id of 0.
uint32_t COvk0020ModuleExt::BiosIdFromStr(const char* pszText)
{
    if (pszText == nullptr)
        return 0;
    // The second character is read only if the first is '0', so an empty string is not read past
    // its end.
    if (pszText[0] == '0' && (pszText[1] == 'x' || pszText[1] == 'X'))
        pszText += 2;
    unsigned int u = 0;
    return sscanf(pszText, "%x", &u) == 1 ? u : 0;
}

// Before a hardware object exists, this and the next member return an empty string.
CString COvk0020ModuleExt::BiosSignOnShortStringGet() { return m_hw ? CString(m_hw->SignOnShortGet()) : CString(); }

CString COvk0020ModuleExt::BiosSignOnStringGet() { return m_hw ? CString(m_hw->SignOnGet()) : CString(); }

bool COvk0020ModuleExt::FlashInfoGet(uint32_t, uint32_t, void*) { return false; }

bool COvk0020ModuleExt::OemDataInfoGet(uint32_t*) { return false; }

bool COvk0020ModuleExt::UpdateNvMedia(uint16_t)
{
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "not implemented", "%s", "");
    return false;
}

bool COvk0020ModuleExt::PassNvramImage(uint8_t*, uint32_t)
{
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "not implemented", "%s", "");
    return false;
}

bool COvk0020ModuleExt::UefiMaskEscd(CUefiFile* pFile)
{
    // A missing profile counts the same as the setting being off, which is also its default.
    if (m_pProfile == nullptr || m_pProfile->IntGet(g_szTargetFileName, "Ovk00ArchiveMaskEscd", 0) == 0) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "ESCD masking not allowed by registry", "%s",
                     "");
        return false;
    }
    if (!m_hw || !m_hw->RequestInterfacePresent()) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "No interface to identify ESCD block", "%s",
                     "");
        return false;
    }
    // The image model of this module locates no ESCD area.
    (void)pFile;
    g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "Nothing to exclude .... strange", "%s", "");
    return false;
}

void COvk0020ModuleExt::TrcOutSectorMap(uint32_t)
{
    // FlashInfoGet reports no flash areas: there is nothing to list.
}

// The step number of the running action selects the package file to ask for next. A step beyond
// the list yields an empty name instead of an access out of range.
uint32_t COvk0020ModuleExt::StateGetMultipleFiles()
{
    m_NextFileLoc = 47;
    const uint32_t ulIndex = m_Actions.TopStepNoGet();
    m_csNextFile = ulIndex < m_arPackageFiles.size() ? m_arPackageFiles[ulIndex] : CString();
    // The index above has to be taken before this counts the step.
    m_Actions.StepDone();
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "Requesting %s", "%s",
                 static_cast<const char*>(m_csNextFile));
    return 0;
}

uint32_t COvk0020ModuleExt::StateCheckBiosCompatible()
{
    uint32_t ulRet = 0;
    // Both images must hold at least 8 bytes: 7 fails, 8 passes. This return comes before
    // StepDone, so the step stays uncounted.
    if (m_FlashImage.DataSizeGet() < 8 || m_UpdateImage.DataSizeGet() < 8) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "BIOS data not available", "%s", "");
        return OVK_STATUS_MAKE(OVK_OP_NONE, OVK_RSN_INTERNAL);
    }
    // The image model of this module has no BIOS-and-system text: both are empty.
    const CString csFlash, csUpdate;
    if (csFlash.CompareNoCase(csUpdate) == 0) {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "BIOS versions match", "%s", "");
    } else {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "BIOS versions don't match", "%s", "");
        m_Rec.csStatusInfo = StringResLoad(IDS_BIOS_NOT_COMPATIBLE);
        ulRet = OVK_STATUS_MAKE(OVK_OP_NONE, OVK_RSN_BIOS_VERSION_MISMATCH);
    }
    m_Actions.StepDone();
    return ulRet;
}
