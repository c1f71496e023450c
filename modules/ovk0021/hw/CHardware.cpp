/*
 * Collects what a PC reports about itself through SMBIOS, its UEFI flash service and its NVRAM
 * service, and drives firmware flash updates and NVRAM access on top of that. Initialize sets the
 * order: run the control script, create and prepare the four client objects, read the SMBIOS
 * records into the inherited system record and the flags, then scan the flash information. The
 * checks and getters mostly answer from those stored results, while the image, NVRAM, system lock
 * and product methods talk to the firmware through m_pCCAcTyxo. Such calls follow one pattern:
 * probe the service, enter it, work, leave it. The client pointers are null before Initialize and
 * after Cleanup, so most methods that use them test for null first.
 */
#include "CHardware.h"

#include <cstdarg>
#include <cstring>
#include <new>
#include <set>

#include "CCUefiImageInfo.h"
#include "CDataHandle.h"
#include "CUefiFirmwareVolume.h"
#include "CZoltTrace.h"
#include "MscFile.h"
#include "ResString.h"

namespace {

const uint16_t kUefiFlashService = 0x8203;
const uint16_t kNvramService = 7;
const uint16_t kSystemLockService = 4;
const uint16_t kProductInfoService = 0x8001;
const uint16_t kNvramRights = 3;
// These two values tell EnterNvramServicesWithPasswordV2 how the password bytes are coded: 1 goes
// with the output of PasswordScanCodes, 2 with that of PasswordUtf16. A mismatch would make the
// firmware read a different password.
const uint8_t kEncodingScanCodes = 1;
const uint8_t kEncodingUtf16 = 2;
// The driver control script is killed and reaped when it runs longer.
const int kScriptTimeoutSecs = 10;

const char* Bool2Str(bool f) { return f ? "true" : "false"; }

// The attribute lets the compiler check the arguments against the format, which is parameter 2,
// with the variable arguments starting at parameter 3. These numbers must follow if the parameter
// list changes.
void Append(CString& cs, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
void Append(CString& cs, const char* pszFormat, ...)
{
    // The new text is formatted in a string of its own and then added, so what cs already holds is
    // kept.
    CString csMore;
    va_list args;
    va_start(args, pszFormat);
    csMore.FormatV(pszFormat, args);
    va_end(args);
    cs += csMore;
}

}  // namespace

// The inherited system record and the product information start out value-initialised and the
// client pointers null. The object is therefore usable for the null-tested methods at once, but it
// has no hardware data until Initialize has run.
CHardware::CHardware()
    : tagSystemInfo(), m_SysAndProductInfo(), m_ulHwStatus(HW_STATUS_OK), m_pKybData(nullptr), m_pCCAcTyxo(nullptr),
      m_pKybCmos(nullptr), m_pKybProc(nullptr), m_fPcLockInstalled(false), m_fChipCardInstalled(false),
      m_fFlashMemWriteProtected(false), m_fTxTEnabled(false), m_fSecureFlash(false), m_fNvramSetV2(false),
      m_fRuntimeUpdateSupported(false), m_eDefaultUpdateMechanismType(eReserved)
{
    NvramPasswordSet(HW_NVRAM_PASSWORD_DEFAULT);
}

// The clients are deleted first, then the scanned flash information is released and the stored
// password is overwritten. The kernel modules are not touched here.
CHardware::~CHardware()
{
    Cleanup();
    m_SystemData.cleanup();
    memset(m_szNvramPassword, 0, sizeof(m_szNvramPassword));
}

// Replaces the password used for all later NVRAM sessions. At most HW_NVRAM_PASSWORD_LENGTH
// characters are taken and longer input is cut without notice. A null pointer leaves an empty
// password, because the old one is cleared before the test.
void CHardware::NvramPasswordSet(const char* pszPassword)
{
    memset(m_szNvramPassword, 0, sizeof(m_szNvramPassword));
    if (pszPassword != nullptr) {
        strncpy(m_szNvramPassword, pszPassword, HW_NVRAM_PASSWORD_LENGTH);
    }
}

void CHardware::ClientsCreate()
{
    // Clients of an earlier Initialize are deleted first, otherwise a second call would leak them.
    Cleanup();
    m_pKybData = new CKybData();
    m_pKybCmos = new CKybCmos();
    m_pKybProc = new CKybProc();
    m_pCCAcTyxo = new CCAcTyxo();
}

// Runs the start-up steps as one else-if chain, so each step runs only when the one before it
// succeeded. On success the modules stay started and the clients stay alive for later calls. On
// failure the clients are deleted, and the flags and strings read so far keep their values.
bool CHardware::Initialize(const char* pszShell, const char* pszScript, const char* pszLogFile,
                           const char* pszSharedObjPath)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "",
                 "this=%p szShell='%s', szVahCtrlScript='%s', szLogfile='%s', szSharedObjPath='%s'",
                 static_cast<void*>(this), pszShell, pszScript, pszLogFile, pszSharedObjPath);
    m_csShell = pszShell;
    m_csVahCtrlScript = pszScript;
    m_csLogFile = pszLogFile;
    m_csSharedObjPath = pszSharedObjPath;
    ClientsCreate();

    CString csMechanisms;
    bool fRet = false;
    if (!KernelModulesControl(start)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "KernelModulesControl failed");
    } else if (!SystemObjectsLocate()) {
        // No status is assigned in this branch because SystemObjectsLocate sets the code for the
        // object that failed, and a general code here would overwrite it.
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "SystemObjectsLocate failed");
    } else if (!EfdmiDataCollect()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "EfdmiDataCollect failed");
        m_ulHwStatus = HW_STATUS_EFDMI_NOT_READY;
    } else if (!FlashImageInfoGet()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "FlashImageInfoGet failed");
        m_ulHwStatus = HW_STATUS_TYXO_NOT_READY;
    } else {
        // The flag is preset because the result of the getter is not tested.
        m_fSecureFlash = false;
        m_TyxoUefiFlashInfo.SecureFlashIndicatorGet(m_fSecureFlash);
        // This sends a real request to the firmware and needs the stored NVRAM password. A false
        // answer does not stop the initialisation.
        m_fNvramSetV2 = CheckForSetNvramVariablesFunctionV2orHigher();

        std::vector<E_UPDATE_MECHANISM_TYPE> types;
        std::vector<bool> defaults;
        m_TyxoUefiFlashInfo.SupportedFlashUpdateMechanismGet(types, defaults);
        m_fRuntimeUpdateSupported = false;
        m_eDefaultUpdateMechanismType = eReserved;
        // Builds the trace text and picks the default in one pass. With types {eRuntime,
        // eCapsulePost} and defaults {false, true}, runtime update counts as supported and
        // eCapsulePost becomes the default. If several entries are marked as default, the last one
        // wins.
        for (size_t i = 0; i < types.size(); ++i) {
            // The two vectors may differ in length, so a type without a matching entry counts as
            // not default.
            const bool fDefault = i < defaults.size() && defaults[i];
            if (types[i] == eRuntime) {
                m_fRuntimeUpdateSupported = true;
            }
            if (!csMechanisms.IsEmpty()) {
                csMechanisms += ", ";
            }
            csMechanisms += CTyxoUefiFlashInfo::UpdateMechanismTypeToString(types[i]);
            if (fDefault) {
                csMechanisms += "(default)";
                m_eDefaultUpdateMechanismType = types[i];
            }
        }
        // Only one combination is accepted: eCapsulePost as the default mechanism together with
        // active Secure Flash. When no entry was marked as default the type is still eReserved,
        // which ends in the last branch as an invalid type.
        if (m_eDefaultUpdateMechanismType == eCapsulePost && m_fSecureFlash) {
            fRet = true;
        } else if (m_eDefaultUpdateMechanismType == eCapsulePost) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "No Secure Flash activated");
            m_ulHwStatus = HW_STATUS_TYXO_NOT_READY;
        } else {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Invalid (default) update mechanism type",
                         "type=%s", CTyxoUefiFlashInfo::UpdateMechanismTypeToString(m_eDefaultUpdateMechanismType));
            m_ulHwStatus = HW_STATUS_TYXO_NOT_READY;
        }
    }
    if (!fRet) {
        // The clients go before the modules are stopped, as they were created for work with the
        // running modules. The stop command is also sent when the start itself failed, and its
        // result is ignored because the initialisation has failed anyway.
        Cleanup();
        KernelModulesControl(stop);
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "",
                 "ret=%s, m_fSecureFlash=%s, update mechanism types: %s", Bool2Str(fRet), Bool2Str(m_fSecureFlash),
                 static_cast<const char*>(csMechanisms));
    return fRet;
}

// Each pointer is set to null after its delete. That makes a repeated call harmless and lets the
// other methods recognise that there is no client any more.
void CHardware::Cleanup()
{
    delete m_pKybData;
    m_pKybData = nullptr;
    delete m_pCCAcTyxo;
    m_pCCAcTyxo = nullptr;
    delete m_pKybCmos;
    m_pKybCmos = nullptr;
    delete m_pKybProc;
    m_pKybProc = nullptr;
}

// Starts or stops the kernel modules by running the control script through the configured shell
// with the arguments command and "quiet". Only exit code 0 counts as success. A missing script or
// a command other than start and stop returns false without running anything.
bool CHardware::KernelModulesControl(E_DEVICE_COMMAND eCommand)
{
    if (!MscFileExists(m_csVahCtrlScript)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Script missing", "m_csVahCtrlScript='%s'",
                     static_cast<const char*>(m_csVahCtrlScript));
        ReportAnEvent(0, HW_EVENT_CONTROL_SCRIPT_MISSING, m_csVahCtrlScript);
        return false;
    }
    if (eCommand != start && eCommand != stop) {
        ReportAnEvent(0, HW_EVENT_UNKNOWN_SCRIPT_COMMAND, nullptr);
        return false;
    }
    const char* pszCommand = deviceCommand2Str(eCommand);
    const int nExit = ControlScriptRun(m_csShell, m_csVahCtrlScript, {pszCommand, "quiet"}, kScriptTimeoutSecs);
    if (nExit != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "'%s' '%s' %s returned %d",
                     static_cast<const char*>(m_csShell), static_cast<const char*>(m_csVahCtrlScript), pszCommand,
                     nExit);
        // Only a failed start is written to the event log. A failed stop leaves just the trace
        // entry above.
        if (eCommand == start) {
            ReportAnEvent(0, HW_EVENT_CANT_START_KERNEL_MODULES, m_csVahCtrlScript);
        }
    }
    return nExit == 0;
}

// Looks up the text for the event id and appends it to the log file. An unknown id gives an empty
// text, but the line is still written.
void CHardware::ReportAnEvent(int nSeverity, int nEventId, const char* pszArgument)
{
    const char* pszFormat = ResStringFind(EventMsgTable, nEventId, nullptr);
    CString csText;
    if (pszFormat != nullptr) {
        // The table text serves as the format and gets exactly one string argument, so a text in
        // EventMsgTable may hold at most one %s and no other conversion. Null becomes an empty
        // string.
        csText.Format(pszFormat, pszArgument != nullptr ? pszArgument : "");
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Event", "", "severity=%d, id=%d, '%s'", nSeverity, nEventId,
                 static_cast<const char*>(csText));
    EventLineAppend(m_csLogFile, nSeverity, csText);
}

// Prepares the four clients one after the other and stops at the first failure. ClientsCreate must
// have run, since the pointers are used without a test.
bool CHardware::SystemObjectsLocate()
{
    const CString csFolder = m_csSharedObjPath + "/";
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "Preparing KybData Object");
    // The path has to be set before Prepare, which is where a library that can't be loaded shows
    // up. CCAcTyxo below gets no path.
    m_pKybData->BinaryPathSet(csFolder + "kybdata.so");
    if (!m_pKybData->Prepare()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Could not load kybdata.so", "path='%s'",
                     m_pKybData->BinaryPathGet());
        m_ulHwStatus = HW_STATUS_EFDMI_NOT_FOUND;
        return false;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "Preparing CCAcTyxo Object");
    if (!m_pCCAcTyxo->Prepare()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "m_pCCAcTyxo->Prepare() failed");
        m_ulHwStatus = HW_STATUS_TYXO_NOT_FOUND;
        return false;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "Preparing KybCmos Object");
    m_pKybCmos->BinaryPathSet(csFolder + "kybcmos.so");
    if (!m_pKybCmos->Prepare()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Could not load kybcmos.so", "path='%s'",
                     m_pKybCmos->BinaryPathGet());
        m_ulHwStatus = HW_STATUS_CMOS_NOT_FOUND;
        return false;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "Preparing KybProc Object");
    m_pKybProc->BinaryPathSet(csFolder + "kybproc.so");
    if (!m_pKybProc->Prepare()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Could not load kybproc.so", "path='%s'",
                     m_pKybProc->BinaryPathGet());
        return false;
    }
    return true;
}

// Reads the SMBIOS records one by one into the system record, the flags and the text members. The
// board id record (176) and one of the two BIOS id records (177) are mandatory, and without them
// the result is false. The other records only add data, and their absence gives at most a warning.
bool CHardware::EfdmiDataCollect()
{
    static const char* const kSig = __PRETTY_FUNCTION__;
    CString csInfo;
    CString cs;
    bool fRet = false;
    // The loop body runs once. It lets break leave from the middle with fRet still false, while
    // the final trace still prints whatever csInfo has gathered so far.
    do {
        CSmBios176_V0 omfboardid(m_pKybData);
        if (omfboardid.m_p == nullptr) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Could not connect to CSmBios176_V0 data");
            break;
        }
        // The board id is read only when the formatted area covers it.
        if (omfboardid.SizeGet() < sizeof(DMI_OMF_BOARD_ID) ||
            !omfboardid.Covers(offsetof(DMI_OMF_BOARD_ID, ulBoardId) + 3)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "SmBios data 176_V0 too tiny",
                         "omfboardid.SizeGet()=%d, sizeof(DMI_OMF_BOARD_ID)=%d", static_cast<int>(omfboardid.SizeGet()),
                         static_cast<int>(sizeof(DMI_OMF_BOARD_ID)));
            break;
        }
        dwBoardId = omfboardid->ulBoardId;
        wBoardHwConfig = omfboardid->usBoardHwConfig;
        // Bit 1 of the board configuration marks the flash as write protected: 0x0006 sets the
        // flag, 0x0005 does not. HardwareAccessCheck refuses access when it is set.
        m_fFlashMemWriteProtected = (wBoardHwConfig & 0x02) != 0;
        g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "FLASH MEM WRITE PROTECTION", "m_fFlashMemWriteProtected='%s'",
                     Bool2Str(m_fFlashMemWriteProtected));
        Append(csInfo, "\nBoardId              = 0x%8.8lx", static_cast<unsigned long>(dwBoardId));

        CSmBios177_V2 omfbiosid2(m_pKybData);
        CSmBios177_V0 omfbiosid(m_pKybData);
        // The V2 record is preferred and V0 is used only when V2 does not exist. A V2 record that
        // is too short ends the collection, it does not fall back to V0.
        if (omfbiosid2.m_p != nullptr) {
            // Byte 1 of an SMBIOS structure is the length of its formatted area. At least 42 bytes
            // are required because the fields below are read by fixed offsets, the last one
            // starting at byte 40.
            if (omfbiosid2.m_p[1] <= 41) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Invalid size of 177.2 block");
                break;
            }
            g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "", "BIOS ID #177 block (V2) found");
            const uint8_t* p = omfbiosid2.m_p;
            UEFI_BIOS_ID id = {};
            CString csA, csB, csC;
            // Copies bytes 13 to 19 into a local because the record gives no alignment. The
            // feature id follows at byte 20 and the service release id at byte 24.
            memcpy(&id, p + 13, 7);
            CCUefiImageInfo::UefiBiosID2Str(&id, csA);
            CCUefiImageInfo::UefiFeatureID2Str(reinterpret_cast<const UEFI_FEATURE_ID*>(p + 20), csB);
            CCUefiImageInfo::UefiServiceReleaseID2Str(reinterpret_cast<const UEFI_SERVICE_RELEASE_ID*>(p + 24), csC);
            Append(csInfo, "\nUefiBiosID           = '%s' '%s' '%s'", static_cast<const char*>(csA),
                   static_cast<const char*>(csB), static_cast<const char*>(csC));
            // The second group of ids has the same layout 16 bytes further on: 13 becomes 29, 20
            // becomes 36 and 24 becomes 40. The same local can be reused since the same 7 bytes
            // are overwritten.
            memcpy(&id, p + 29, 7);
            CCUefiImageInfo::UefiBiosID2Str(&id, csA);
            CCUefiImageInfo::UefiFeatureID2Str(reinterpret_cast<const UEFI_FEATURE_ID*>(p + 36), csB);
            CCUefiImageInfo::UefiServiceReleaseID2Str(reinterpret_cast<const UEFI_SERVICE_RELEASE_ID*>(p + 40), csC);
            Append(csInfo, "\nUefiGtAllowedBiosID  = '%s' '%s' '%s'", static_cast<const char*>(csA),
                   static_cast<const char*>(csB), static_cast<const char*>(csC));
            dwBiosId = omfbiosid2->ulOmfBiosId;
            dwGtAllowedBiosId = omfbiosid2->ulLowestOmfBiosId;
        } else if (omfbiosid.m_p != nullptr) {
            if (omfbiosid.m_p[1] < DMI_OMF_BIOS_ID_V0_MIN_LENGTH) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "Invalid size of 177.0 block",
                             "omfbiosid.m_p->ucLength=%d", omfbiosid.m_p[1]);
                break;
            }
            g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "", "BIOS ID #177 block (V1) found");
            // A record can pass the minimum length and still end before a field. The test asks for
            // the last byte of the four-byte value, offset + 3, and a field that is not covered
            // counts as 0.
            dwBiosId = omfbiosid.Covers(offsetof(DMI_OMF_BIOS_ID_V0, ulOmfBiosId) + 3) ? omfbiosid->ulOmfBiosId : 0;
            dwGtAllowedBiosId = omfbiosid.Covers(offsetof(DMI_OMF_BIOS_ID_V0, ulLowestOmfBiosId) + 3)
                                    ? omfbiosid->ulLowestOmfBiosId
                                    : 0;
            // The lowest byte is masked out for display only, so 0x12345678 is shown as
            // 0x12345600. The stored dwBiosId keeps all four bytes.
            CUefiFirmwareVolume::SysInfo2Str(cs, 0, dwBiosId & ~0xFFu);
            Append(csInfo, "\nOMFBiosID            = '%s' (0x%8.8lx)", static_cast<const char*>(cs),
                   static_cast<unsigned long>(dwBiosId & ~0xFFu));
            CUefiFirmwareVolume::SysInfo2Str(cs, 0, dwGtAllowedBiosId & ~0xFFu);
            Append(csInfo, "\nOmfGtAllowedBiosId  = '%s' (0x%8.8lx)", static_cast<const char*>(cs),
                   static_cast<unsigned long>(dwGtAllowedBiosId & ~0xFFu));
        } else {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Error reading SMBIOS type 177 (bios id)");
            break;
        }

        CSmBios000_V1 biosinfo(m_pKybData);
        const char* pszBiosVersion = nullptr;
        if (biosinfo.m_p == nullptr) {
            // SMBIOS strings are addressed by number starting at 1, and 0 means that there is no
            // string. In this branch and the next, pszBiosVersion stays null, which later makes
            // the active BIOS "<unknown>".
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "Could not get SMBIOS type 0 (omf bios info)");
        } else if (!biosinfo.Covers(offsetof(DMI_BIOS_INFO, bBiosVersion)) || biosinfo->bBiosVersion == 0) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "invalid index of BIOS version string!");
        } else {
            pszBiosVersion = biosinfo.String(biosinfo->bBiosVersion);
            m_csBiosInfo = pszBiosVersion != nullptr ? pszBiosVersion : "";
            Append(csInfo, "\nExt               = '%s'", static_cast<const char*>(m_csBiosInfo));
        }

        CSmBios001_V1 sysinfo(m_pKybData);
        if (sysinfo.m_p == nullptr) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "Could not get SMBIOS type 1 (system info)");
        } else {
            // The byte at the given offset is a string number, not text. The helper resolves it
            // and returns an empty string when the record is too short for the field or the string
            // does not exist, so the members are never assigned from null.
            auto text = [&sysinfo](size_t nOffset) -> const char* {
                const char* psz = sysinfo.Covers(nOffset) ? sysinfo.String(sysinfo.m_p[nOffset]) : nullptr;
                return psz != nullptr ? psz : "";
            };
            m_csManufacturer = text(offsetof(DMI_SYSTEM_INFO, ucManufacturer));
            m_csProductName = text(offsetof(DMI_SYSTEM_INFO, ucProductName));
            m_csVersion = text(offsetof(DMI_SYSTEM_INFO, ucVersion));
            m_csSerialNumber = text(offsetof(DMI_SYSTEM_INFO, ucSerialNumber));
            g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "SMBIOS data type 1",
                         "manufacturer='%s', product='%s', version='%s', serial='%s'",
                         static_cast<const char*>(m_csManufacturer), static_cast<const char*>(m_csProductName),
                         static_cast<const char*>(m_csVersion), static_cast<const char*>(m_csSerialNumber));
        }

        CSmBios003_V1 enclosure(m_pKybData);
        if (enclosure.m_p == nullptr) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "Could not get SMBIOS type 3 (system enclosure info)");
        } else {
            CString csStrings;
            // String numbers start at 1, and the first null result ends the list.
            for (int n = 1; const char* psz = enclosure.String(n); ++n) {
                Append(csStrings, "\n%2.2d %s", n, psz);
            }
            g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "SMBIOS data type 3 strings", "%s",
                         static_cast<const char*>(csStrings));
        }

        CPCLockBiosHeader pclock(m_pKybData);
        // The mere presence of this record counts as an installed PC lock. Its content is not
        // looked at, yet the flag makes HardwareAccessCheck fail.
        m_fPcLockInstalled = pclock.m_p != nullptr;
        if (m_fPcLockInstalled) {
            g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "", "PC Lock is installed");
        }

        // Only the first signature is filled below. The remaining zeros mark the end of the list
        // for UniqueCpuIdCreate.
        memset(dwCpuSig, 0, sizeof(dwCpuSig));
        char szFamily[256] = "";
        // The record is packed: the service writes into aligned locals.
        uint32_t ulCpuId = 0, ulPlatformId = 0;
        m_pKybProc->ProcInfoGet(szFamily, &ulCpuId, &ulPlatformId);
        dwCpuSig[0] = ulCpuId;
        dwPlatformId = ulPlatformId;
        m_arUniqueCpuIds.assign(1, ulCpuId);

        m_csBiosActive = pszBiosVersion != nullptr ? pszBiosVersion : "<unknown>";
        OmfSysInfo2Str(cs, dwBoardId, 0, '.');
        m_csOmfBoardName = "D" + cs;
        m_csBoardText.Empty();

        CSmBios130_V0 amt(m_pKybData);
        Append(csInfo, "\nAMT                  = %s", amt.m_p != nullptr ? "present" : "absent");

        CSmBios131_V0 vpro(m_pKybData);
        // Cleared before the tests, so a missing, short or wrongly signed record counts as TXT not
        // enabled. None of these cases makes the collection fail.
        m_fTxTEnabled = false;
        if (vpro.m_p == nullptr) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "Error reading SMBIOS type 131 (Intel vPro)");
        } else if (vpro.m_p[1] < DMI_VPRO_MIN_LENGTH) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "Incorrect length 0x%x of SMBIOS type 131",
                         vpro.m_p[1]);
        } else if (vpro->ulSignature != DMI_VPRO_SIGNATURE) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "Incorrect signature 0x%8.8lx of SMBIOS type 131",
                         static_cast<unsigned long>(vpro->ulSignature));
            g_trc.OutTVBin2(TRC_LEVEL_INFO, kSig, "Info", "Data of SMBIOS type 131", vpro.m_p, vpro.m_p[1], 16, 1,
                            false);
        } else {
            const uint32_t ulCaps = vpro->ulCapabilities;
            // Both capability bits must be set: 0x0C enables the flag, 0x04 or 0x08 alone does
            // not. HardwareTxtCheck relies on it.
            m_fTxTEnabled = (ulCaps & 0x04) != 0 && (ulCaps & 0x08) != 0;
            CString csVpro;
            g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "TXT ENABLED", "m_fTxTEnabled='%s', %s", Bool2Str(m_fTxTEnabled),
                         static_cast<const char*>(vpro.ToString(csVpro)));
        }

        CMultiProHeader mp(m_pKybData);
        if (mp.m_p != nullptr) {
            g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "", "Found multi processor header");
        }
        fNvBapiPresent = 0;
        g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "results of collecting system information",
                     "wBoardHwConfig=0x%4.4x, dwBoardId=0x%8.8lx, dwBiosId=0x%8.8lx, dwGtAllowedBiosId=0x%8.8lx, "
                     "dwPlatformId=0x%8.8lx, dwCpuSig[0]=0x%8.8lx",
                     wBoardHwConfig, static_cast<unsigned long>(dwBoardId), static_cast<unsigned long>(dwBiosId),
                     static_cast<unsigned long>(dwGtAllowedBiosId), static_cast<unsigned long>(dwPlatformId),
                     static_cast<unsigned long>(dwCpuSig[0]));
        fRet = true;
    } while (false);
    g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Leave", "", "ret=%s, csInfo=%s", Bool2Str(fRet),
                 static_cast<const char*>(csInfo));
    return fRet;
}

// Reads the flash information from the firmware and lets m_TyxoUefiFlashInfo parse it. Initialize,
// GetImageInfo, BiosDependencyGet and LastFlashUpdateStatusGet all draw on that parsed data, so it
// is only as fresh as the last call of this method.
bool CHardware::FlashImageInfoGet()
{
    if (m_pCCAcTyxo == nullptr) {
        return false;
    }
    // The information is read into a buffer of the size the probe reports.
    uint32_t ulSize = 0;
    if (!m_pCCAcTyxo->CheckServiceAvailable(kUefiFlashService, ulSize)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "CheckServiceAvailable failed", "usService=0x%4.4x",
                     kUefiFlashService);
        return false;
    }
    if (!m_pCCAcTyxo->EnterUefi(kUefiFlashService, 0)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "m_pCCAcTyxo->EnterUefi failed");
        return false;
    }
    // The pointer is filled by the call below and released here with delete[] on both paths. If
    // the call fails without allocating, it is still null and delete[] does nothing.
    uint8_t* pucData = nullptr;
    if (!m_pCCAcTyxo->FlashImageInfoGetUefi(pucData, ulSize)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "m_pCCAcTyxo->FlashImageInfoGetUefi failed");
        m_pCCAcTyxo->ExitUefi();
        delete[] pucData;
        return false;
    }
    m_pCCAcTyxo->ExitUefi();
    // Results of an earlier scan are dropped first so that they can't mix with the new ones. A
    // failed scan is only a warning and the method still returns true.
    m_TyxoUefiFlashInfo.cleanup();
    if (!m_TyxoUefiFlashInfo.Scan(pucData, ulSize)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "Failed to scan TYXO Uefi Flash Info");
    }
    delete[] pucData;
    return true;
}

// Reads the flash image into the caller's buffer, which must hold ulSize bytes. The service is
// entered and left within this call, so the caller has no session to close.
bool CHardware::RetrieveImageUefi(uint8_t* pBuffer, uint32_t ulSize)
{
    if (m_pCCAcTyxo == nullptr || !m_pCCAcTyxo->CheckServiceAvailable(kUefiFlashService) ||
        !m_pCCAcTyxo->EnterUefi(kUefiFlashService, 0)) {
        return false;
    }
    const bool fRet = m_pCCAcTyxo->FlashArchiveUefi(pBuffer, ulSize);
    if (!fRet) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "m_pCCAcTyxo->FlashImageGet failed");
    }
    m_pCCAcTyxo->ExitUefi();
    return fRet;
}

// Hands over one or both images as groups of id, pointer and size, closed by 0. The id 1 belongs
// to pBios and 2 to pMcu, so with both present the list is 1, pBios, size, 2, pMcu, size, 0. A
// null pointer leaves its image out, and with neither the result is false. Unlike
// RetrieveImageUefi, it does not enter or leave the service itself.
bool CHardware::PassImageUefi(uint8_t* pBios, uint32_t ulBiosSize, uint8_t* pMcu, uint32_t ulMcuSize)
{
    if (m_pCCAcTyxo == nullptr) {
        return false;
    }
    if (pBios != nullptr && pMcu != nullptr) {
        return m_pCCAcTyxo->FlashUpdatePassImageUefi(1u, pBios, ulBiosSize, 2u, pMcu, ulMcuSize, 0u);
    }
    if (pBios != nullptr) {
        return m_pCCAcTyxo->FlashUpdatePassImageUefi(1u, pBios, ulBiosSize, 0u);
    }
    if (pMcu != nullptr) {
        return m_pCCAcTyxo->FlashUpdatePassImageUefi(2u, pMcu, ulMcuSize, 0u);
    }
    return false;
}

// Opens the session for a flash update and leaves it open on success. UpdateBlockUefiContinue
// closes it when the update ends, so a caller that stops early without that last step would leave
// the service entered.
bool CHardware::UpdateBlockUefiStart()
{
    return m_pCCAcTyxo != nullptr && m_pCCAcTyxo->CheckServiceAvailable(kUefiFlashService) &&
           m_pCCAcTyxo->EnterUefi(kUefiFlashService, 0);
}

// Performs one step of the update. The caller repeats it while fContinue comes back true. The step
// that returns false in fContinue also delivers the completion flag and closes the session, after
// which UpdateBlockUefiStart is needed again.
bool CHardware::UpdateBlockUefiContinue(bool fAbort, bool fFlag, bool fForceRuntimeFlash, bool& fContinue,
                                        E_COMPLETION_FLAG& eCompletion, uint16_t& usProgressState)
{
    // Until the last step the completion flag stays E_UNDEFINED, so it must not be evaluated while
    // fContinue is true.
    eCompletion = E_UNDEFINED;
    usProgressState = 100;
    if (m_pCCAcTyxo == nullptr) {
        fContinue = false;
        return false;
    }
    uint16_t usCompletion = 0;
    const bool fRet =
        m_pCCAcTyxo->FlashUpdateBlockUefi(fAbort, fFlag, fForceRuntimeFlash, fContinue, usCompletion, usProgressState);
    if (fRet) {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "m_pCCAcTyxo->FlashUpdateBlock succeeded",
                     "usCompletion=0x%x, usProgressState=%d", usCompletion, usProgressState);
    } else {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "m_pCCAcTyxo.FlashUpdateBlockUefi failed");
        // A failed step ends the loop whatever the call left in fContinue. This also takes the
        // path below that leaves the service.
        fContinue = false;
    }
    if (!fContinue) {
        eCompletion = static_cast<E_COMPLETION_FLAG>(usCompletion);
        m_pCCAcTyxo->ExitUefi();
    }
    return fRet;
}

// The size comes from the service probe alone, so neither a password nor an NVRAM session is
// needed.
bool CHardware::GetNvramImageInfo(uint32_t& ulSize)
{
    return m_pCCAcTyxo != nullptr && m_pCCAcTyxo->CheckServiceAvailable(kNvramService, ulSize);
}

// Delivers the password as UTF-16 in a block of fixed size, padded with zeros. The copy takes
// (HW_NVRAM_PASSWORD_LENGTH + 1) * 2 bytes, so the length may be at most 11 for the 24 bytes of
// the output.
void CHardware::PasswordUtf16(uint8_t (&aucOut)[24]) const
{
    memset(aucOut, 0, sizeof(aucOut));
    uint16_t ausUnits[HW_NVRAM_PASSWORD_LENGTH + 1] = {};
    CCAcTyxo::Ascii2Utf16(ausUnits, m_szNvramPassword);
    memcpy(aucOut, ausUnits, sizeof(ausUnits));
    memset(ausUnits, 0, sizeof(ausUnits));
}

void CHardware::PasswordScanCodes(uint8_t (&aucOut)[13]) const
{
    memset(aucOut, 0, sizeof(aucOut));
    if (CCAcTyxo::Ascii2Scancode(reinterpret_cast<char*>(aucOut), m_szNvramPassword, HW_NVRAM_PASSWORD_LENGTH) < 0) {
        // A failed conversion may have written part of the codes. Clearing them makes the result
        // all zeros instead of a half-converted password.
        memset(aucOut, 0, sizeof(aucOut));
    }
}

// Tells why the last call failed, which the fallbacks to an older encoding or structure version
// depend on. The error code counts only together with the general status HW_GS_BIOS_ERROR. The
// client pointer is not tested here, so callers must have done that.
bool CHardware::LastFailureIs(uint16_t usErrorCode) const
{
    return m_pCCAcTyxo->m.usLastGeneralStatus == HW_GS_BIOS_ERROR && m_pCCAcTyxo->m.usLastErrorCode == usErrorCode;
}

// Opens an NVRAM session with the password as scan codes. After true the caller must call
// ExitNvramServices, after false there is nothing to close. The signature is that of the caller,
// so the trace names the method that needed the session.
bool CHardware::NvramEnterScanCodes(const char* pszSignature)
{
    uint8_t aucPassword[13];
    PasswordScanCodes(aucPassword);
    const uint32_t ulRet = m_pCCAcTyxo->EnterNvramServicesWithPassword(aucPassword, 12, kNvramRights);
    memset(aucPassword, 0, sizeof(aucPassword));
    if (ulRet != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Error", "m_pCCAcTyxo->EnterNvramServicesWithPassword failed",
                     "ulNvramSvcRet=%d", static_cast<int>(ulRet));
        return false;
    }
    return true;
}

// Reads the NVRAM variables into a new buffer that then belongs to the caller, who frees it with
// delete[]. The result is 1 without client, service or memory, and the code of the firmware call
// when the session can't be opened. Both the password encoding and the structure version are tried
// in the newer form first.
uint32_t CHardware::RetrieveNvramVariables(uint8_t*& pBuffer, uint32_t& ulSize, uint32_t& ulWritten)
{
    static const char* const kSig = __PRETTY_FUNCTION__;
    pBuffer = nullptr;
    ulWritten = 0;
    if (m_pCCAcTyxo == nullptr || !m_pCCAcTyxo->CheckServiceAvailable(kNvramService, ulSize)) {
        return 1;
    }
    uint8_t aucUtf16[24];
    PasswordUtf16(aucUtf16);
    uint32_t ulRet =
        m_pCCAcTyxo->EnterNvramServicesWithPasswordV2(aucUtf16, sizeof(aucUtf16), kNvramRights, kEncodingUtf16);
    memset(aucUtf16, 0, sizeof(aucUtf16));
    // Only an encoding error leads to the second attempt with scan codes. Any other failure, such
    // as a refused password, is returned at once and not retried.
    if (ulRet != 0 && LastFailureIs(HW_EC_ENCODING)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "",
                     "m_pCCAcTyxo->EnterNvramServicesWithPassword failed with encoding error. Trying scan code");
        uint8_t aucScan[13];
        PasswordScanCodes(aucScan);
        ulRet = m_pCCAcTyxo->EnterNvramServicesWithPasswordV2(aucScan, 12, kNvramRights, kEncodingScanCodes);
        memset(aucScan, 0, sizeof(aucScan));
    }
    if (ulRet != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "m_pCCAcTyxo->EnterNvramServicesWithPassword failed: %d",
                     static_cast<int>(ulRet));
        return ulRet;
    }
    // The size is the one reported by the probe. At least one byte is allocated, so a size of 0
    // still gives a valid pointer.
    pBuffer = new (std::nothrow) uint8_t[ulSize > 0 ? ulSize : 1];
    if (pBuffer == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "allocation error");
        // The session is already open at this point and has to be closed before this early return.
        m_pCCAcTyxo->ExitNvramServices();
        return 1;
    }
    ulRet = m_pCCAcTyxo->GetNvramVariables(0, pBuffer, ulSize, ulWritten, 2, nullptr, 0);
    if (ulRet != 0 && LastFailureIs(HW_EC_STRUCTURE_VERSION)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "",
                     "Structure version 2 of TYXO Get NVRAM Settings function is not supported, trying version 1");
        ulRet = m_pCCAcTyxo->GetNvramVariables(0, pBuffer, ulSize, ulWritten, 1, nullptr, 0);
    }
    if (ulRet != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "m_pCCAcTyxo->GetNvramVariables failed");
        // After a failed read the buffer is freed and the caller gets a null pointer and size 0. A
        // pointer other than null is therefore the sign that data was read.
        delete[] pBuffer;
        pBuffer = nullptr;
        ulSize = 0;
    }
    m_pCCAcTyxo->ExitNvramServices();
    return 0;
}

// Writes variables in one session that is opened and closed here. Structure version 2 is tried
// first, and version 1 with the same arguments only if the firmware rejects the version itself.
// Any other error is final.
bool CHardware::WriteNvramVariables(uint16_t usStoring, uint16_t usVariable, uint8_t* pHead, uint32_t ulHeadSize,
                                    uint8_t* pData, uint32_t ulDataSize, uint8_t* pExclude, uint32_t ulExcludeSize)
{
    static const char* const kSig = __PRETTY_FUNCTION__;
    // The session is opened as the last condition, so whenever this test returns false no session
    // is open and none has to be closed.
    if (m_pCCAcTyxo == nullptr || !m_pCCAcTyxo->CheckServiceAvailable(kNvramService) || !NvramEnterScanCodes(kSig)) {
        return false;
    }
    uint32_t ulRet = m_pCCAcTyxo->SetNvramVariables(usStoring, usVariable, pHead, ulHeadSize, pData, ulDataSize, 2,
                                                    pExclude, ulExcludeSize);
    if (ulRet != 0 && LastFailureIs(HW_EC_STRUCTURE_VERSION)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "",
                     "Structure version 2 of TYXO Set NVRAM Settings function is not supported, trying version 1");
        ulRet = m_pCCAcTyxo->SetNvramVariables(usStoring, usVariable, pHead, ulHeadSize, pData, ulDataSize, 1, pExclude,
                                               ulExcludeSize);
    }
    if (ulRet != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "m_pCCAcTyxo->SetNvramVariables failed");
    }
    m_pCCAcTyxo->ExitNvramServices();
    return ulRet == 0;
}

// Finds out whether the firmware knows structure version 2 by sending a set request with no data
// and looking at the kind of failure.
bool CHardware::CheckForSetNvramVariablesFunctionV2orHigher()
{
    static const char* const kSig = __PRETTY_FUNCTION__;
    if (m_pCCAcTyxo == nullptr || !m_pCCAcTyxo->CheckServiceAvailable(kNvramService) || !NvramEnterScanCodes(kSig)) {
        return false;
    }
    bool fRet = true;
    if (m_pCCAcTyxo->SetNvramVariables(0, 0, nullptr, 0, nullptr, 0, 2, nullptr, 0) != 0) {
        g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "SetNvramVariables failed, we have to check the result",
                     "m_pCCAcTyxo->m.usLastGeneralStatus=0x%4.4x, m_pCCAcTyxo->m.usLastErrorCode=0x%4.4x",
                     m_pCCAcTyxo->m.usLastGeneralStatus, m_pCCAcTyxo->m.usLastErrorCode);
        // Only the structure version error proves that version 2 is unknown. Another error, for
        // instance about the empty arguments, means the version was accepted, so the result stays
        // true.
        if (LastFailureIs(HW_EC_STRUCTURE_VERSION)) {
            g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "",
                         "Structure version 2 of TYXO Set NVRAM Settings function is not supported");
            fRet = false;
        }
    }
    m_pCCAcTyxo->ExitNvramServices();
    return fRet;
}

E_LAST_ACTION_STATUS_RESULT CHardware::LastActionStatusEvaluate(const CLastActionStatus& status, CStatusMap& map)
{
    // Inside the lambda __PRETTY_FUNCTION__ would name the lambda, so the method's own signature
    // is kept here. As statics, this and the table below can be used without a capture.
    static const char* const kSig = __PRETTY_FUNCTION__;
    static const char* const s_apszWarnings[] = {"invalid time stamp for last actions status accepted time",
                                                 "invalid time stamp for last actions status"};
    return LastActionStatusMap(status, map, [](size_t nIndex, const char*, const char*) {
        // The index selects the warning text directly, so LastActionStatusMap may pass only 0 or
        // 1. A further time stamp check would need a further entry in the table.
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "%s", s_apszWarnings[nIndex]);
    });
}

// Evaluates the status held in the scanned flash information and does not ask the firmware again.
// If there is none, the map is left untouched and eAstNoActionStatusAvailable is returned.
E_LAST_ACTION_STATUS_RESULT CHardware::LastFlashUpdateStatusGet(CStatusMap& map)
{
    CLastActionStatus status;
    if (!m_TyxoUefiFlashInfo.LastCapsuleFlashUpdateOrRestoreScdStatusGet(
            status.usStatus, status.usErrorCode, status.usTyxoErrorCode, status.usTyxoProgressCode,
            status.arTimeStamps)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "",
                     "m_TyxoUefiFlashInfo.LastCapsuleFlashUpdateStatusGet failed");
        return eAstNoActionStatusAvailable;
    }
    return LastActionStatusEvaluate(status, map);
}

// Returns true when access is allowed. It only looks at flags that EfdmiDataCollect sets, and both
// are false in a new object, so the answer means something only after that method has run.
bool CHardware::HardwareAccessCheck()
{
    if (m_fPcLockInstalled) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "system is protected by chip card");
        return false;
    }
    if (m_fFlashMemWriteProtected) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "Flash device is protected");
        return false;
    }
    return true;
}

bool CHardware::HardwareTxtCheck()
{
    if (m_fTxTEnabled) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "Intel TXT is enabled");
        return false;
    }
    return true;
}

bool CHardware::GetImageInfo(uint32_t& ulFlashSize)
{
    ulFlashSize = 0;
    return m_TyxoUefiFlashInfo.FlashSizeGet(ulFlashSize);
}

bool CHardware::BiosDependencyGet(EFI_BIOS_DEPENDENCY_ITEM_FFS& min, EFI_BIOS_DEPENDENCY_ITEM_FFS& max,
                                  std::vector<EFI_BIOS_DEPENDENCY_ITEM_FFS>& excluded)
{
    return m_TyxoUefiFlashInfo.BiosDependencyGet(min, max, excluded);
}

// Copies the status of the last firmware call from the client. Another call through the client can
// replace these values, so read them right after the failure of interest. Without a client all
// three are 0 and the result is false.
bool CHardware::GetLastTyxoStatus(uint16_t& usGeneralStatus, uint16_t& usErrorCode, uint16_t& usProgressCode)
{
    usGeneralStatus = usErrorCode = usProgressCode = 0;
    if (m_pCCAcTyxo == nullptr) {
        return false;
    }
    usGeneralStatus = m_pCCAcTyxo->m.usLastGeneralStatus;
    usErrorCode = m_pCCAcTyxo->m.usLastErrorCode;
    usProgressCode = m_pCCAcTyxo->m.usLastProgressCode;
    return true;
}

// The text is kept in a member, so the returned pointer should be used before the next call
// rewrites it. Without a client it reads GS=0x0000,EC=0x0000,PC=0x0000.
const char* CHardware::ExtendedTyxoStatus()
{
    uint16_t usGeneral = 0, usError = 0, usProgress = 0;
    GetLastTyxoStatus(usGeneral, usError, usProgress);
    m_csExtendedUefiStatus.Format("GS=0x%4.4x,EC=0x%4.4x,PC=0x%4.4x", usGeneral, usError, usProgress);
    return m_csExtendedUefiStatus;
}

// The returned pointer belongs to csOut, not to this object, and is valid only as long as the
// caller keeps that string unchanged.
const char* CHardware::BiosInfoGet(CString& csOut) const
{
    csOut = m_csBiosInfo;
    return csOut;
}

const char* CHardware::ProductNameGet(CString& csOut) const
{
    csOut = m_csProductName;
    return csOut;
}

const char* CHardware::GetMeFirmwareVersion(CString& csOut) const
{
    csOut = "99.99.99.99";
    return csOut;
}

// The return value and the parameter are the same flag, so false means no active chip card and not
// an error. GetSystemlockInfo has to run first, as it is the method that sets the flag.
bool CHardware::GetDetailInfo2(bool& fChipCard) const
{
    fChipCard = m_fChipCardInstalled;
    return fChipCard;
}

// Determines whether a chip card lock is active. A machine without the service counts as success
// and leaves the flag as it was, while false means that the service exists but could not be
// queried.
bool CHardware::GetSystemlockInfo()
{
    static const char* const kSig = __PRETTY_FUNCTION__;
    uint32_t ulSize = 0;
    if (m_pCCAcTyxo == nullptr || !m_pCCAcTyxo->CheckServiceAvailable(kSystemLockService, ulSize)) {
        g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "",
                     "Tyxo Systemlock Service not available. Leave with RET_SETTING_NOT_SUPPORTED");
        return true;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "", "service category version 0x%4.4x",
                 m_pCCAcTyxo->ServiceCategoryVersionGet());
    // The system lock calls report success with 1, unlike the NVRAM calls, where 0 is success.
    if (m_pCCAcTyxo->EnterSystemLock(ulSize) != 1) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "EnterSystemLock failed. Leave with RET_INTERNAL_ERROR");
        return false;
    }
    uint8_t ucApiVersion = 0;
    bool fInstalled = false, fActivated = false;
    const uint32_t ulRet = m_pCCAcTyxo->GetSystemlockStatus(ucApiVersion, fInstalled, fActivated);
    // The service is left before the result is tested, so the error path needs no exit of its own.
    m_pCCAcTyxo->ExitSystemLock();
    if (ulRet != 1) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "GetSystemlockStatus failed. Leave with RET_INTERNAL_ERROR");
        return false;
    }
    // Both conditions are needed: a lock that is installed but not activated does not count as a
    // chip card.
    m_fChipCardInstalled = fInstalled && fActivated;
    return true;
}

bool CHardware::SystemAndProductInfoGet()
{
    // This service is entered with Enter and left with Exit, not with the EnterUefi and ExitUefi
    // pair of the flash service.
    if (m_pCCAcTyxo == nullptr || !m_pCCAcTyxo->CheckServiceAvailable(kProductInfoService) ||
        !m_pCCAcTyxo->Enter(kProductInfoService, 0)) {
        return false;
    }
    const bool fRet = m_pCCAcTyxo->SystemAndProductInfoGet(&m_SysAndProductInfo);
    m_pCCAcTyxo->Exit();
    return fRet;
}

// Searches the EF segment supplied by m_pKybData for the sign-on record and keeps the result in
// m_SignOnRecord. A missing or empty segment ends the search with false. The segment pointer is
// not freed here.
bool CHardware::SignOnRecordFind()
{
    if (m_pKybData == nullptr) {
        return false;
    }
    uint32_t ulSize = 0;
    uint8_t* p = m_pKybData->GetEFSegmentPtr(&ulSize);
    if (p == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "EF Segment not available");
        return false;
    }
    if (ulSize == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "Invalid EF Seg data");
        return false;
    }
    return m_SignOnRecord.Find(p, ulSize);
}

// Rebuilds the list of processor ids from dwCpuSig, replacing the single entry that
// EfdmiDataCollect made. Duplicates are dropped, the first occurrence keeps its place and the
// first zero ends the list: 5, 7, 5, 0, 9 gives 5, 7.
void CHardware::UniqueCpuIdCreate()
{
    m_arUniqueCpuIds.clear();
    if (dwCpuSig[0] == 0) {
        // With no signature at all, dwCpuId is the only entry. The local copy is needed because
        // push_back takes a reference, which must not be bound to a field of the packed record.
        const uint32_t ulCpuId = dwCpuId;
        m_arUniqueCpuIds.push_back(ulCpuId);
        return;
    }
    std::set<uint32_t> seen;
    for (size_t i = 0; i < sizeof(dwCpuSig) / sizeof(dwCpuSig[0]); ++i) {
        const uint32_t ul = dwCpuSig[i];
        if (ul == 0) {
            break;
        }
        if (seen.insert(ul).second) {
            m_arUniqueCpuIds.push_back(ul);
        }
    }
}

// Adds one line per id to csOut and does not clear it, so the table can follow text that is
// already there.
void CHardware::MultiprocessorTable2Str(CString& csOut) const
{
    for (size_t i = 0; i < m_arUniqueCpuIds.size(); ++i) {
        Append(csOut, "\nUnique CPU ID[%d]  = 0x%8.8lx (PlatformId)", static_cast<int>(i),
               static_cast<unsigned long>(m_arUniqueCpuIds[i]));
    }
}

// Turns a flash information block into readable text. The block must not be null, as it is read
// without a test.
const char* CHardware::FlashInfoUefi2Str(const FLASH_INFO_UEFI* p, CString& csOut)
{
    CString csId;
    CCUefiImageInfo::UefiBiosID2Str(&p->BiosID, csId);
    // The file names are fixed-size fields that may fill their space without a terminator. The
    // local arrays are one byte longer and start as zeros, so the copies always end properly for
    // %s.
    char szBios[sizeof(p->szBiosUpdateFileName) + 1] = "";
    char szMcu[sizeof(p->szMicrocodeFileName) + 1] = "";
    memcpy(szBios, p->szBiosUpdateFileName, sizeof(p->szBiosUpdateFileName));
    memcpy(szMcu, p->szMicrocodeFileName, sizeof(p->szMicrocodeFileName));
    csOut.Format(
        "ulBoardID              = 0x%8.8lx\nulBoardVariantID       = 0x%8.8lx\nBiosID                 = %s\n"
        "ulBiosVendorCreator    = 0x%8.8lx\nulWriteProtection      = 0x%8.8lx\nulBiosBuildDate        = 0x%8.8lx\n"
        "ulBiosBuildTime        = 0x%8.8lx\nulImageSize            = 0x%8.8lx\nulFlashSecurityStatus  = 0x%8.8lx\n"
        "ulCpuID                = 0x%8.8lx\nulPlatformID           = 0x%8.8lx\nulUpdateRevision       = 0x%8.8lx\n"
        "ulPatchSize            = 0x%8.8lx\nulFeatureID            = 0x%8.8lx\nulServiceReleaseID     = 0x%8.8lx\n"
        "szBiosUpdateFileName   = '%s'\nszMicrocodeFileName    = '%s'",
        static_cast<unsigned long>(p->ulBoardID), static_cast<unsigned long>(p->ulBoardVariantID),
        static_cast<const char*>(csId), static_cast<unsigned long>(p->ulBiosVendorCreator),
        static_cast<unsigned long>(p->ulWriteProtection), static_cast<unsigned long>(p->ulBiosBuildDate),
        static_cast<unsigned long>(p->ulBiosBuildTime), static_cast<unsigned long>(p->ulImageSize),
        static_cast<unsigned long>(p->ulFlashSecurityStatus), static_cast<unsigned long>(p->aulMicrocodePatch[0]),
        static_cast<unsigned long>(p->aulMicrocodePatch[1]), static_cast<unsigned long>(p->aulMicrocodePatch[2]),
        static_cast<unsigned long>(p->aulMicrocodePatch[3]), static_cast<unsigned long>(p->ulFeatureID),
        static_cast<unsigned long>(p->ulServiceReleaseID), szBios, szMcu);
    return csOut;
}

bool CHardware::PassNvramImage()
{
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "NOT IMPLEMENTED YET");
    return false;
}

bool CHardware::UpdateNvMedia()
{
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "NOT IMPLEMENTED YET");
    return false;
}
