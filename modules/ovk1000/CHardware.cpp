/*
 * Opens the board's firmware interface for flashing and answers questions about the board, its
 * BIOS and what may be restored. Initialize starts the kernel modules through a control script,
 * opens the firmware, reads the flash information and checks the default update mechanism. If a
 * step fails, it keeps a readable reason and undoes the work through Cleanup, which the destructor
 * calls too. Several getters only hand out members, so they are of use after a successful
 * Initialize. The remaining methods turn permission and status values into forms the callers can
 * use.
 */
#include "CHardware.h"

#include "MscFile.h"
#include "Ovk1000ResIds.h"
#include "ResString.h"

namespace {

// The flash-update entry refused with "Other Driver already connected": the
// session of a run that ended without leaving it (killed during the block
// update) holds the category until the next restart.
const char s_szFlashSessionHeld[] =
    "The firmware holds an unfinished flash update session: an interrupted BIOS update may have left the flash "
    "partly written.";

}  // namespace

// Both mechanism types start as eReserved, which Initialize does not accept. If the flash
// information does not supply a type, initialization therefore fails and no update runs with an
// arbitrary default.
CHardware::CHardware()
    : m_ulHwStatus(HW_STATUS_OK), m_ulBoardId(0), m_ulBoardVariantId(0), m_BiosId(), m_ulBiosVendorCreator(0),
      m_tBiosBuilt(0), m_fFlashWriteProtected(false), m_fTxtEnabled(false), m_fSecureFlashBios(false),
      m_ePasswordEncoding(0), m_eDefaultUpdateMechanismType(eReserved), m_eDefaultRestoreMechanismType(eReserved),
      m_ConfigurationDataPolicy(), m_Level1PermissionAreas(0), m_Level1DefaultAreas(0), m_Level2PermissionAreas(0),
      m_Level2DefaultAreas(0), m_usedUpdateAreas(0)
{
}

// After a failed Initialize this is the second Cleanup, so closing the firmware and stopping the
// drivers must bear being repeated.
CHardware::~CHardware() { Cleanup(); }

// Each step needs the one before it, so the first failure ends the chain. On false,
// m_csInitializeFailure holds the reason and everything started has been taken down again.
bool CHardware::Initialize(const char* pszShell, const char* pszScript, const char* pszLogFile,
                           const char* pszSharedObjPath)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "shell='%s', script='%s', shared='%s'", pszShell,
                 pszScript, pszSharedObjPath);
    m_csShell = pszShell;
    m_csVahCtrlScript = pszScript;
    m_csLogFile = pszLogFile;
    m_csSharedObjPath = pszSharedObjPath;

    bool fOk = false;
    bool fDrivers = true;
    bool fFlashInfoRefused = false;
    // Uses the shell and script members, which is why the arguments are stored first. fDrivers
    // remembers this failure for the choice of text below.
    if (!kernelModulesControl(start)) {
        fDrivers = false;
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "the drivers could not be started");
    } else if (!FirmwareOpen()) {
        m_ulHwStatus = HW_STATUS_TYXO_NOT_FOUND;
    } else if (FlashImageInfoGet(nullptr) != DS_StatusSuccess) {
        m_ulHwStatus = HW_STATUS_TYXO_NOT_READY;
        fFlashInfoRefused = true;
    } else {
        // Has to run before the check that follows, since that check relies on the mechanism type
        // from the flash information.
        FlashImageInfoDataCollect();
        if (m_eDefaultUpdateMechanismType != eRuntime && m_eDefaultUpdateMechanismType != eCapsulePost &&
            m_eDefaultUpdateMechanismType != eCapsuleOnDisk) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "Invalid (default) update mechanism type");
            m_ulHwStatus = HW_STATUS_TYXO_NOT_READY;
        } else {
            m_ulHwStatus = HW_STATUS_OK;
            fOk = true;
        }
    }
    m_csInitializeFailure = "";
    if (!fOk) {
        uint16_t usGeneral = 0;
        uint16_t usError = 0;
        uint16_t usProgress = 0;
        // Fetched before Cleanup closes the firmware, so the values belong to the step that
        // failed.
        GetLastTyxoStatus(usGeneral, usError, usProgress);
        // The order of the cases matters. Without drivers no firmware status is worth showing.
        // Busy means a held session only if the flash information was refused; after another
        // failure it is reported like any other code. With an error of 0 or success, just the name
        // of the hardware status remains.
        if (!fDrivers)
            m_csInitializeFailure = "the drivers could not be started";
        else if (fFlashInfoRefused && usError == DS_StatusBusy)
            m_csInitializeFailure = s_szFlashSessionHeld;
        else if (usError != 0 && usError != DS_StatusSuccess)
            m_csInitializeFailure.Format("%s: firmware status 0x%4.4x '%s' (%s)", Status2Str(m_ulHwStatus), usError,
                                         CCAcTyxo::ErrorCode2Str(usError), ExtendedTyxoStatus());
        else
            m_csInitializeFailure = Status2Str(m_ulHwStatus);
        Cleanup();
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d, m_ulHwStatus=%lu (%s)", fOk,
                 static_cast<unsigned long>(m_ulHwStatus), Status2Str(m_ulHwStatus));
    return fOk;
}

// The reverse of the order in Initialize: the firmware is closed while its drivers are still
// loaded.
void CHardware::Cleanup()
{
    FirmwareClose();
    kernelModulesControl(stop);
}

bool CHardware::kernelModulesControl(E_DEVICE_COMMAND eCommand)
{
    const char* pszCommand = deviceCommand2Str(eCommand);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "command=%s", pszCommand);
    // Checked before the command, so a missing script gets an event of its own and is not reported
    // as a failed start.
    if (!MscFileExists(m_csVahCtrlScript)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no control script at '%s'",
                     static_cast<const char*>(m_csVahCtrlScript));
        ReportAnEvent(0, EVT_CONTROL_SCRIPT_MISSING, m_csVahCtrlScript);
        return false;
    }
    if (eCommand != start && eCommand != stop) {
        ReportAnEvent(0, EVT_UNKNOWN_SCRIPT_COMMAND, pszCommand);
        return false;
    }
    // The script receives the command, the module name and "quiet" as its arguments; only exit
    // code 0 counts as success.
    const int nExit = ControlScriptRun(m_csShell, m_csVahCtrlScript, {pszCommand, "zqkrnl2", "quiet"}, 10);
    const bool fOk = nExit == 0;
    if (!fOk) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "'%s %s %s' ended with %d",
                     static_cast<const char*>(m_csShell), static_cast<const char*>(m_csVahCtrlScript), pszCommand,
                     nExit);
        // A failed stop is traced but writes no event; the event text is about starting.
        if (eCommand == start) {
            ReportAnEvent(0, EVT_CANT_START_KERNEL_MODULES, m_csVahCtrlScript);
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", fOk);
    return fOk;
}

void CHardware::ReportAnEvent(int nSeverity, int nEventId, const char* pszArgument)
{
    if (m_csLogFile.IsEmpty()) {
        return;
    }
    CString csText;
    // The event texts are the module's own printf formats of one text argument.
    csText.Format(EventMsgLoad(nEventId), pszArgument != nullptr ? pszArgument : "???");
    EventLineAppend(m_csLogFile, nSeverity, csText);
}

// Returns true in every case, so callers have to judge by the size, which is preset to 0.
bool CHardware::GetImageInfo(uint32_t& ulFlashSize)
{
    ulFlashSize = 0;
    m_TyxoUefiFlashInfo.FlashSizeGet(ulFlashSize);
    return true;
}

bool CHardware::BiosDependencyGet(EFI_BIOS_DEPENDENCY_ITEM_FFS& min, EFI_BIOS_DEPENDENCY_ITEM_FFS& max,
                                  std::vector<EFI_BIOS_DEPENDENCY_ITEM_FFS>& excluded)
{
    return m_TyxoUefiFlashInfo.BiosDependencyGet(min, max, excluded);
}

// The returned pointer belongs to csOut and holds only as long as that string is neither changed
// nor destroyed.
const char* CHardware::BiosInfoGet(CString& csOut)
{
    csOut = m_csBiosInfo;
    return csOut;
}

const char* CHardware::BoardInfoGet(CString& csOut) { return m_BiosAndBoardInfo.FormatBoard(csOut); }

const char* CHardware::ManufacturerInfoGet(CString& csOut)
{
    csOut = m_csManufacturer;
    return csOut;
}

void CHardware::GetRestoreSystemConfigurationDataPermissionPolicy(UPDATE_AREAS& ulLevel1Areas,
                                                                  UPDATE_AREAS& ulLevel2Areas) const
{
    ulLevel1Areas = m_Level1PermissionAreas;
    ulLevel2Areas = m_Level2PermissionAreas;
}

// Bit n of the policy becomes UPDATE_AREA_LOGO shifted by n, so both sets must list the five areas
// in the same order on consecutive bits. The policy value 0x05 gives the logo area and the one two
// bits above it; bits from 5 up are ignored.
void CHardware::MapConfigurationDataPolicyArea2updateAreas(CONFIGURATION_DATA_POLICY_AREA ulArea, UPDATE_AREAS& ulAreas)
{
    ulAreas = 0;
    for (int n = 0; n < 5; ++n) {
        if (ulArea & (1u << n)) {
            ulAreas |= UPDATE_AREA_LOGO << n;
        }
    }
}

// Finds the level needed for all wanted areas together. One area permitted at level 2 raises the
// result to 2, even if level 1 permits it as well. An area permitted at neither level is removed
// from ulUsedAreas, so callers must go on with the changed value; if nothing remains, the result
// is still 1.
int CHardware::PrivilegeLevelFind(UPDATE_AREAS& ulUsedAreas, UPDATE_AREAS ulLevel1Permission,
                                  UPDATE_AREAS ulLevel2Permission)
{
    static const struct {
        UPDATE_AREAS ulArea;
        const char* pszName;
    } s_areas[] = {
        {UPDATE_AREA_LOGO, "logo"},
        {UPDATE_AREA_SETUP_SETTINGS, "Setup Settings"},
        {UPDATE_AREA_SYSTEM_DATA, "System Data"},
        {UPDATE_AREA_PASSWORDS, "Passwords"},
        {UPDATE_AREA_BOOT_ORDER_VARIABLES, "Boot Order Variables"},
    };
    int nLevel = 1;
    for (const auto& a : s_areas) {
        if (!(ulUsedAreas & a.ulArea)) {
            continue;
        }
        if (ulLevel2Permission & a.ulArea) {
            nLevel = 2;
        } else if (!(ulLevel1Permission & a.ulArea)) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "",
                         "Restoring %s is not allowed neigther at level 1 nor level 2 -> switching it off", a.pszName);
            ulUsedAreas &= ~a.ulArea;
        }
    }
    return nLevel;
}

E_LAST_ACTION_STATUS_RESULT CHardware::LastActionStatusEvaluate(const CLastActionStatus& status, CStatusMap& map)
{
    // Kept outside the lambda, where __PRETTY_FUNCTION__ would name the lambda itself. Being
    // static, it can be used there without a capture.
    static const char* const kSig = __PRETTY_FUNCTION__;
    return LastActionStatusMap(status, map, [](size_t, const char* pszKey, const char* pszStamp) {
        g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "", "%s not reported: %s", pszKey, pszStamp);
    });
}

// The text lives in a member and is overwritten by the next call, so a caller who needs it longer
// must copy it. Status 3, error 1 and progress 0 give "GS=0x0003,EC=0x0001,PC=0x0000".
const char* CHardware::ExtendedTyxoStatus()
{
    uint16_t usGeneral = 0;
    uint16_t usError = 0;
    uint16_t usProgress = 0;
    GetLastTyxoStatus(usGeneral, usError, usProgress);
    m_csExtendedUefiStatus.Format("GS=0x%4.4x,EC=0x%4.4x,PC=0x%4.4x", usGeneral, usError, usProgress);
    return m_csExtendedUefiStatus;
}
