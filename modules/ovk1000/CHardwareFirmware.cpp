// The methods of CHardware that talk to the firmware request client.
#include <cstring>
#include <new>
#include <set>

#include "CHardware.h"
#include "CStrArray.h"

namespace {

// FlashImageInfoGet, UpdateBlockStart, SaveSystemConfigurationData and RetrieveDebugCodeImage
// check this service number first. When the check fails they return DS_StatusInternalError without
// trying a password.
const uint16_t kFlashUpdateService = 8;

}  // namespace

// Only prepares the request client and turns a refusal into a trace entry; FirmwareClose is the
// counterpart.
bool CHardware::FirmwareOpen()
{
    if (!m_tyxo.Prepare()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "the firmware request device cannot be used");
        return false;
    }
    return true;
}

void CHardware::FirmwareClose() { m_tyxo.Cleanup(); }

// Copies the three codes kept in the request client. No request is sent and the result is always
// true, so the values are simply those stored there at the time of the call.
bool CHardware::GetLastTyxoStatus(uint16_t& usGeneralStatus, uint16_t& usErrorCode, uint16_t& usProgressCode)
{
    usGeneralStatus = m_tyxo.m.usLastGeneralStatus;
    usErrorCode = m_tyxo.m.usLastErrorCode;
    usProgressCode = m_tyxo.m.usLastProgressCode;
    return true;
}

namespace {

// The mechanism marked default; the last marked one when several are.
E_UPDATE_MECHANISM_TYPE DefaultMechanism(const std::vector<E_UPDATE_MECHANISM_TYPE>& mechanisms,
                                         const std::vector<bool>& defaults)
{
    // eReserved remains when no entry is marked or a list is empty. The loop ends with the shorter
    // list and does not stop at a match: with the marks true, false, true the third mechanism is
    // returned, not the first.
    E_UPDATE_MECHANISM_TYPE eDefault = eReserved;
    for (size_t i = 0; i < mechanisms.size() && i < defaults.size(); ++i) {
        if (defaults[i]) {
            eDefault = mechanisms[i];
        }
    }
    return eDefault;
}

}  // namespace

// Spreads the scanned flash information over the members that the other methods and the module
// read. m_TyxoUefiFlashInfo must hold the data of a successful FlashImageInfoGet before this runs.
// The result is always true.
bool CHardware::FlashImageInfoDataCollect()
{
    CTyxoUefiFlashInfo& info = m_TyxoUefiFlashInfo;
    info.BoardIDGet(m_ulBoardId);
    info.BoardVariantIDGet(m_ulBoardVariantId);
    info.BiosIDGet(&m_BiosId);
    info.BiosVendorCreatorGet(m_ulBiosVendorCreator);
    info.BoardIdPrefixGet(m_csBoardIdPrefix);

    // Without a prefix the board is described through the vendor creator, of which only the low 16
    // bits are passed on: 0x00012345 becomes 0x2345. With a prefix the creator plays no part in
    // the construction.
    if (m_csBoardIdPrefix.IsEmpty()) {
        m_BiosAndBoardInfo = CUefiBiosAndBoardInfo(m_ulBoardId, m_ulBoardVariantId, m_BiosId,
                                                   static_cast<uint16_t>(m_ulBiosVendorCreator));
    } else {
        m_BiosAndBoardInfo = CUefiBiosAndBoardInfo(m_ulBoardId, m_ulBoardVariantId, m_BiosId, m_csBoardIdPrefix);
    }
    m_BiosAndBoardInfo.FormatBiosVendorCreator(m_csManufacturer);
    m_BiosAndBoardInfo.FormatBios(m_csBiosInfo);
    CString csBoard;
    m_BiosAndBoardInfo.FormatBoard(csBoard);

    uint32_t ulWriteProtection = 0;
    info.WriteProtectionGet(ulWriteProtection);
    // Any value other than 0 counts as protected. HardwareAccessCheck of the module tests this
    // flag and also reads the item again.
    m_fFlashWriteProtected = ulWriteProtection != 0;
    info.BiosBuiltDateTimeGet(m_tBiosBuilt);
    uint8_t ucTxt = 0;
    info.TxtProtectionStatusGet(ucTxt);
    // Exactly 1 means enabled; any other value, such as 2, gives false.
    m_fTxtEnabled = ucTxt == 1;
    info.SecureFlashIndicatorGet(m_fSecureFlashBios);

    std::vector<E_UPDATE_MECHANISM_TYPE> mechanisms;
    std::vector<bool> defaults;
    info.SupportedFlashUpdateMechanismGet(mechanisms, defaults);
    // Both queries use the same two vectors, so the update default has to be taken before the
    // restore query writes to them.
    m_eDefaultUpdateMechanismType = DefaultMechanism(mechanisms, defaults);
    info.SupportedRestoreSystemConfigurationDataMechanismGet(mechanisms, defaults);
    m_eDefaultRestoreMechanismType = DefaultMechanism(mechanisms, defaults);

    CONFIGURATION_DATA_POLICY& policy = m_ConfigurationDataPolicy;
    // Cleared first so that nothing of an earlier collection survives when the policy cannot be
    // read. The area masks are then 0, which permits no area at either level.
    memset(&policy, 0, sizeof(policy));
    m_Level1PermissionAreas = m_Level1DefaultAreas = m_Level2PermissionAreas = m_Level2DefaultAreas = 0;
    if (info.ConfigurationDataPolicyGet(policy)) {
        // Policy bit n becomes area bit 0x04 << n. A policy of 0x05 (bits 0 and 2) thus gives 0x04
        // | 0x10 = 0x14.
        ConfigurationDataPolicyArea2updateAreas(policy.RestorePermissionPolicyLevel1, m_Level1PermissionAreas);
        ConfigurationDataPolicyArea2updateAreas(policy.RestoreDefaultPolicyLevel1, m_Level1DefaultAreas);
        ConfigurationDataPolicyArea2updateAreas(policy.RestorePermissionPolicyLevel2, m_Level2PermissionAreas);
        ConfigurationDataPolicyArea2updateAreas(policy.RestoreDefaultPolicyLevel2, m_Level2DefaultAreas);
    }

    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "",
                 "board=%s (0x%8.8lx, variant 0x%8.8lx), bios=%s, creator=0x%8.8lx '%s', writeProtected=%d, txt=%d, "
                 "secureFlash=%d, defaultUpdate=%d, defaultRestore=%d, savePolicy=%u, level1=0x%2.2lx/0x%2.2lx, "
                 "level2=0x%2.2lx/0x%2.2lx",
                 static_cast<const char*>(csBoard), static_cast<unsigned long>(m_ulBoardId),
                 static_cast<unsigned long>(m_ulBoardVariantId), static_cast<const char*>(m_csBiosInfo),
                 static_cast<unsigned long>(m_ulBiosVendorCreator), static_cast<const char*>(m_csManufacturer),
                 m_fFlashWriteProtected, m_fTxtEnabled, m_fSecureFlashBios, m_eDefaultUpdateMechanismType,
                 m_eDefaultRestoreMechanismType, m_ConfigurationDataPolicy.ucSaveConfigurationDataPolicy,
                 static_cast<unsigned long>(m_Level1PermissionAreas), static_cast<unsigned long>(m_Level1DefaultAreas),
                 static_cast<unsigned long>(m_Level2PermissionAreas), static_cast<unsigned long>(m_Level2DefaultAreas));
    return true;
}

// Enters the flash-update API through EnterRetry, with at most two attempts and the same password
// in both. A status other than success, invalid password or unsupported encoding ends it at once
// as DS_StatusInternalError. After success the API stays entered, and the caller has to see that
// ExitFlashUpdateApi follows.
DS_Status_T CHardware::EnterWithPasswordFlashUpdateApiRetry(int nLevel, TYXO_SettingsAPI::PasswordEncoding_T& eEncoding,
                                                            const char* pszPassword)
{
    // The trace tells only whether there is a password, never its text; a null pointer and an
    // empty string both show as "empty".
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "level=%d, encoding=%u, password %s", nLevel,
                 static_cast<unsigned>(eEncoding), pszPassword != nullptr && *pszPassword != 0 ? "given" : "empty");
    const DS_Status_T ulRet =
        EnterRetry(nLevel, eEncoding, m_ePasswordEncoding, [&](int nLvl, TYXO_SettingsAPI::PasswordEncoding_T& eEnc) {
            // The encoding is handed through by reference, so a change the client makes to it is
            // used by the next attempt and, on success, is kept in m_ePasswordEncoding.
            return m_tyxo.EnterWithPasswordFlashUpdateApi(static_cast<E_PRIVILEGE_LEVEL>(nLvl), eEnc, pszPassword);
        });
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx", static_cast<unsigned long>(ulRet));
    return ulRet;
}

// Enters at level 1, reads the flash information, leaves the API and only then parses the data.
// Parsing needs no firmware access, so none of its outcomes can leave the API entered.
DS_Status_T CHardware::FlashImageInfoGet(const char* pszPassword)
{
    if (!m_tyxo.CheckServiceAvailable(kFlashUpdateService)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no flash-update service");
        return DS_StatusInternalError;
    }
    // The copy is needed: EnterRetry compares this encoding with m_ePasswordEncoding, which it
    // gets as a second reference. If the member were passed for both, they would always be equal,
    // and an unsupported encoding would never get its second attempt.
    TYXO_SettingsAPI::PasswordEncoding_T eEncoding = m_ePasswordEncoding;
    DS_Status_T ulRet = EnterWithPasswordFlashUpdateApiRetry(1, eEncoding, pszPassword);
    if (ulRet != DS_StatusSuccess) {
        return ulRet;
    }
    uint8_t* pData = nullptr;
    uint32_t ulSize = 0;
    const bool fRead = m_tyxo.FlashImageInfoGetFlashUpdateApi(pData, ulSize);
    // Comes before the test of fRead so that a failed read leaves the API too.
    m_tyxo.ExitFlashUpdateApi();
    if (!fRead) {
        return DS_StatusInternalError;
    }
    // The buffer still belongs to this method here, so refused data is freed before returning.
    // Once accepted it goes to m_FlashInfoBlob and must not be freed here any more.
    if (!m_TyxoUefiFlashInfo.Scan(pData, ulSize)) {
        delete[] pData;
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "the flash information is not sound");
        return DS_StatusInternalError;
    }
    m_FlashInfoBlob.Attach(pData, ulSize);
    return DS_StatusSuccess;
}

// Keeps the areas here as well as in the client, because the level search in
// EnterWithPasswordFlashUpdateApiFindLevelAndRetry works on m_usedUpdateAreas. Call it before
// UpdateBlockStart, which starts that search.
void CHardware::SetFlashUpdateConfigurationDataFlags(UPDATE_AREAS ulAreas)
{
    m_usedUpdateAreas = ulAreas;
    m_tyxo.SetFlashUpdateConfigurationDataFlags(ulAreas);
}

// Builds the list with the flash image first and the configuration data second. A part that is
// null or has size 0 is left out, so a call with the image alone passes one entry, and a call with
// neither passes an empty list.
bool CHardware::PassMultipleImagesFlashUpdate(uint8_t* pImage, uint32_t ulImageSize, uint8_t* pData,
                                              uint32_t ulDataSize)
{
    std::vector<CCAcTyxoService08::CDictionaryEntry> entries;
    if (pImage != nullptr && ulImageSize != 0) {
        entries.push_back(CCAcTyxoService08::CDictionaryEntry(eContentTypeFlashImage, pImage, ulImageSize));
    }
    if (pData != nullptr && ulDataSize != 0) {
        entries.push_back(CCAcTyxoService08::CDictionaryEntry(eContentTypeSystemConfigurationData, pData, ulDataSize));
    }
    return m_tyxo.PassMultipleImagesFlashUpdate(entries);
}

bool CHardware::PassSingleImageConfigurationRestore(uint8_t* pData, uint32_t ulDataSize)
{
    return m_tyxo.PassSingleImageConfigurationRestore(pData, ulDataSize);
}

// Selects the update mode and then enters the API, at the level the used areas need. After success
// the caller goes on with FlashImageUpdateBlockContinue or ConfigurationDataUpdateBlockContinue,
// which leave the API when the transfer ends. It relies on the flash information scanned earlier
// and on the permission masks.
DS_Status_T CHardware::UpdateBlockStart(bool fFlashUpdate, E_UPDATE_MECHANISM_TYPE eMechanism,
                                        bool fBreakOnMeUpdateError, const char* pszPassword)
{
    if (!m_tyxo.CheckServiceAvailable(kFlashUpdateService)) {
        return DS_StatusInternalError;
    }
    bool fSupported = false;
    bool fDefault = false;
    m_TyxoUefiFlashInfo.CheckForFlashUpdateOrConfigurationRestoreMechanism(fFlashUpdate, eMechanism, fSupported,
                                                                           fDefault);
    if (eMechanism == eRuntime) {
        m_tyxo.SetFlashUpdateModeRuntime(true, fBreakOnMeUpdateError);
    } else if (eMechanism == eCapsuleOnDisk) {
        m_tyxo.SetFlashUpdateModeCapsuleOnDisk(true);
    } else {
        // Any mechanism other than eRuntime and eCapsuleOnDisk ends up here. The argument is false
        // only when the flash information names the mechanism as the default; fDefault starts as
        // false, so without such an entry true is passed.
        m_tyxo.SetFlashUpdateModeFromPost(!fDefault);
    }
    return EnterWithPasswordFlashUpdateApiFindLevelAndRetry(pszPassword);
}

// Example: areas 0x2C with permissions 0x04 at level 1 and 0x08 at level 2. Neither level allows
// 0x20, so the areas shrink to 0x0C; 0x08 needs level 2, and the reduced flags are sent before
// entering.
DS_Status_T CHardware::EnterWithPasswordFlashUpdateApiFindLevelAndRetry(const char* pszPassword)
{
    // PrivilegeLevelFind changes m_usedUpdateAreas in place, so the old value is kept to notice a
    // dropped area.
    const UPDATE_AREAS ulAreasBefore = m_usedUpdateAreas;
    const int nLevel = PrivilegeLevelFind(m_usedUpdateAreas, m_Level1PermissionAreas, m_Level2PermissionAreas);
    if (m_usedUpdateAreas != ulAreasBefore) {
        // The request must not carry an area that no level allows.
        SetFlashUpdateConfigurationDataFlags(m_usedUpdateAreas);
    }
    TYXO_SettingsAPI::PasswordEncoding_T eEncoding = m_ePasswordEncoding;
    return EnterWithPasswordFlashUpdateApiRetry(nLevel, eEncoding, pszPassword);
}

namespace {

// Values above E_REBOOT_SYSTEM_POWER_CYCLE become E_UNDEFINED instead of being cast. An enumerator
// added beyond it would be reported as E_UNDEFINED until this bound is raised.
E_COMPLETION_FLAG CompletionOf(uint16_t usCompletion)
{
    return usCompletion <= E_REBOOT_SYSTEM_POWER_CYCLE ? static_cast<E_COMPLETION_FLAG>(usCompletion) : E_UNDEFINED;
}

}  // namespace

// Performs one step of the flash update; the caller repeats it while fContinue is true.
// eCompletion stays E_UNDEFINED until the last step. Once fContinue is false the API has been
// left, and another transfer has to begin with UpdateBlockStart.
bool CHardware::FlashImageUpdateBlockContinue(bool fAbort, bool fTransferDataImage, bool& fContinue,
                                              E_COMPLETION_FLAG& eCompletion, uint16_t& usProgress)
{
    eCompletion = E_UNDEFINED;
    usProgress = 100;
    uint16_t usCompletion = 0;
    const bool fOk =
        m_tyxo.FlashUpdateBlockFlashUpdateApi(fAbort, fTransferDataImage, fContinue, usCompletion, usProgress);
    // A failed step must end the loop whatever the client put into fContinue; otherwise the exit
    // below could be skipped and the caller would go on.
    if (!fOk) {
        fContinue = false;
    }
    if (!fContinue) {
        eCompletion = CompletionOf(usCompletion);
        m_tyxo.ExitFlashUpdateApi();
    }
    return fOk;
}

// The same step protocol as FlashImageUpdateBlockContinue, for restoring configuration data:
// repeat while fContinue is true, and read eCompletion after the last step. A failure also ends
// the transfer and leaves the API.
bool CHardware::ConfigurationDataUpdateBlockContinue(bool fAbort, bool& fContinue, E_COMPLETION_FLAG& eCompletion,
                                                     uint16_t& usProgress)
{
    eCompletion = E_UNDEFINED;
    usProgress = 100;
    uint16_t usCompletion = 0;
    const bool fOk = m_tyxo.RestoreSystemConfigurationDataFlashUpdateApi(fAbort, fContinue, usCompletion, usProgress);
    if (!fOk) {
        fContinue = false;
    }
    if (!fContinue) {
        eCompletion = CompletionOf(usCompletion);
        m_tyxo.ExitFlashUpdateApi();
    }
    return fOk;
}

// Reports twice: the DS status is returned, and m_ulHwStatus holds a status for Status2Str. A
// wrong password also sets HW_STATUS_TYXO_NOT_READY there, so only the return value tells it
// apart. The save policy must have been collected by FlashImageInfoDataCollect before.
DS_Status_T CHardware::SaveSystemConfigurationData(uint8_t*& pBuffer, uint32_t& ulSize, const char* pszPassword)
{
    pBuffer = nullptr;
    ulSize = 0;
    m_ulHwStatus = HW_STATUS_OK;
    if (!m_tyxo.CheckServiceAvailable(kFlashUpdateService)) {
        m_ulHwStatus = HW_STATUS_TYXO_NOT_READY;
        return DS_StatusInternalError;
    }
    TYXO_SettingsAPI::PasswordEncoding_T eEncoding = m_ePasswordEncoding;
    // Only a save policy of 1 allows level 1. Any other value asks for level 2, including the 0
    // that remains when no policy could be read.
    DS_Status_T ulRet = EnterWithPasswordFlashUpdateApiRetry(
        m_ConfigurationDataPolicy.ucSaveConfigurationDataPolicy == 1 ? 1 : 2, eEncoding, pszPassword);
    if (ulRet != DS_StatusSuccess) {
        m_ulHwStatus = HW_STATUS_TYXO_NOT_READY;
        return ulRet;
    }
    if (!m_tyxo.SaveSystemConfigurationDataFlashUpdateApi(pBuffer, ulSize)) {
        m_ulHwStatus = HW_STATUS_TYXO_NOT_READY;
        ulRet = DS_StatusInternalError;
    }
    // Reached after a failed save too, since the API was entered successfully above.
    m_tyxo.ExitFlashUpdateApi();
    return ulRet;
}

// Follows the same steps and level choice as SaveSystemConfigurationData, but fetches the flash
// archive and leaves m_ulHwStatus as it was.
DS_Status_T CHardware::RetrieveDebugCodeImage(uint8_t*& pBuffer, uint32_t& ulSize, const char* pszPassword)
{
    pBuffer = nullptr;
    ulSize = 0;
    if (!m_tyxo.CheckServiceAvailable(kFlashUpdateService)) {
        return DS_StatusInternalError;
    }
    TYXO_SettingsAPI::PasswordEncoding_T eEncoding = m_ePasswordEncoding;
    DS_Status_T ulRet = EnterWithPasswordFlashUpdateApiRetry(
        m_ConfigurationDataPolicy.ucSaveConfigurationDataPolicy == 1 ? 1 : 2, eEncoding, pszPassword);
    if (ulRet != DS_StatusSuccess) {
        return ulRet;
    }
    if (!m_tyxo.FlashArchiveFlashUpdateApi(pBuffer, ulSize)) {
        ulRet = DS_StatusInternalError;
    }
    m_tyxo.ExitFlashUpdateApi();
    return ulRet;
}

// The last status is part of the flash information, so that is read afresh first, without a
// password. This replaces the contents of m_TyxoUefiFlashInfo. eAstInvalid means the reading
// failed, eAstNoActionStatusAvailable that it holds no such status; in both cases the map is not
// touched.
E_LAST_ACTION_STATUS_RESULT CHardware::LastFlashUpdateStatusGet(CStatusMap& map)
{
    if (FlashImageInfoGet(nullptr) != DS_StatusSuccess) {
        return eAstInvalid;
    }
    CLastActionStatus status = {0, 0, 0, 0, {}};
    if (!m_TyxoUefiFlashInfo.LastCapsuleFlashUpdateOrRestoreScdStatusGet(
            status.usStatus, status.usErrorCode, status.usTyxoErrorCode, status.usTyxoProgressCode,
            status.arTimeStamps)) {
        return eAstNoActionStatusAvailable;
    }
    return LastActionStatusEvaluate(status, map);
}

namespace {

const uint16_t kSystemDataCategory = 0x8000;

}  // namespace

// Opens system-data access, finds the user-logo item and reads its description;
// the caller closes the access when this succeeded.
bool CHardware::UserLogoItemOpen(SYSTEM_DATA_INFO& info)
{
    if (!m_tyxo.Enter(kSystemDataCategory, 0)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no system-data access");
        return false;
    }
    // The firmware's key of the item is a setting, never traced.
    const uint32_t ulKey = SystemDataAccessKeyFind(HW_USER_LOGO_ID);
    std::set<uint32_t> ids;
    // A successful enumeration is not enough, the logo ID must be in the list. From here on each
    // failure has to call Exit itself, because the caller closes the access only after true.
    if (!m_tyxo.SystemDataEnumerate(ulKey, ids) || ids.count(HW_USER_LOGO_ID) == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "",
                     "Enumeration error or logo ID 0x%8.8x not found", HW_USER_LOGO_ID);
        m_tyxo.Exit();
        return false;
    }
    memset(&info, 0, sizeof(info));
    if (!m_tyxo.SystemDataInfoItemGet(HW_USER_LOGO_ID, ulKey, &info)) {
        m_tyxo.Exit();
        return false;
    }
    return true;
}

// After success the caller owns pBuffer and frees it with delete[]. ulSize is the item size, not
// the 29 bytes larger buffer size. After a failure the two are null and 0.
bool CHardware::GetUserLogoImage(uint8_t*& pBuffer, uint32_t& ulSize)
{
    pBuffer = nullptr;
    ulSize = 0;
    SYSTEM_DATA_INFO info;
    if (!UserLogoItemOpen(info)) {
        return false;
    }
    bool fOk = false;
    // The buffer size is the item size + 29 in 32 bits: a size the firmware cannot
    // mean is refused before anything is allocated.
    if (!UserLogoSizeValid(info.CurDataLength)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "logo item size %lu refused",
                     static_cast<unsigned long>(info.CurDataLength));
    } else {
        // An item of 1000 bytes gets a buffer of 1029. The largest accepted item, 16777216 bytes,
        // gives 16777245, while an unchecked 0xFFFFFFF0 would wrap round to 13.
        const uint32_t ulBuffer = info.CurDataLength + HW_USER_LOGO_SLACK;
        // The nothrow form turns lack of memory into a null pointer, so control still reaches Exit
        // below; an exception would pass it by.
        uint8_t* p = new (std::nothrow) uint8_t[ulBuffer];
        if (p == nullptr) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "no memory for %lu bytes",
                         static_cast<unsigned long>(ulBuffer));
        } else if (!m_tyxo.SystemDataRead(HW_USER_LOGO_ID, p, ulBuffer)) {
            delete[] p;
        } else {
            pBuffer = p;
            ulSize = info.CurDataLength;
            fOk = true;
        }
    }
    m_tyxo.Exit();
    return fOk;
}

// Replaces the contents of an item the firmware already lists; without one, UserLogoItemOpen fails
// and nothing is written. The write result is kept over Exit so that the access is closed either
// way.
bool CHardware::SetUserLogoImage(const uint8_t* pData, uint32_t ulSize)
{
    SYSTEM_DATA_INFO info;
    if (!UserLogoItemOpen(info)) {
        return false;
    }
    const bool fOk = m_tyxo.SystemDataWrite(HW_USER_LOGO_ID, pData, ulSize);
    m_tyxo.Exit();
    return fOk;
}
