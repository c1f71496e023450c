// The answers that describe the module: module information, BIOS settings, run
// mode, language, message texts and the operations this module does not offer.
#include <cstring>

#include "COvk0020ModuleExt.h"
#include "CZoltTrace.h"
#include "MscFile.h"
#include "ResString.h"

namespace {

// Answers the host's questions about the module from cached members and, where there is one, from
// the hardware object; without hardware the answers fall back to false or disabled.
// OVK_GetModuleInfo alone builds up state, the language list, on its first call. Most methods
// return a status word with 0 for success, but OVK_GetMessageText returns a text length. The three
// operations at the end leave their arguments untouched and refuse with a status of their own.
const uint32_t kOemInfoVersion = 160;
const uint32_t kOemSettingsVersion = 120;

// Gives the trace a plain character pointer, since the setting object itself cannot be passed for
// a %s.
const char* Setting2Str(const COemSetting& s) { return s.ToString(); }

}  // namespace

uint32_t COvk0020ModuleExt::OVK_GetModuleInfo(COvkOemInfo& info)
{
    // Without this guard each call would append the found languages and the default again.
    // Language files added after the first call are therefore not noticed.
    if (!m_fLanguagesBuilt) {
        // Built once for the life of the module, also when no file was found.
        m_fLanguagesBuilt = true;
        std::vector<CString> files;
        CString csPattern;
        csPattern.Format("%s/OVK00_???.DLL", static_cast<const char*>(m_csProgramFolder));
        MscFindFileList(csPattern, files, FALSE);
        CString csFound = "found language:";
        for (CString& cs : files) {
            // OVK00_ takes up indexes 0 to 5, so three characters from index 6 are the language:
            // OVK00_DEU.DLL gives DEU. This relies on the search delivering bare file names
            // without the folder.
            CString csLang = cs.Mid(6, 3);
            csLang.MakeUpper();
            m_arLanguages.push_back(csLang);
            CString csItem;
            csItem.Format(" '%s',", static_cast<const char*>(csLang));
            csFound += csItem;
        }
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "%s", static_cast<const char*>(csFound));
        // Inserted at the front after the search, so the default language comes first and the list
        // has an entry even when no file was found.
        m_arLanguages.insert(m_arLanguages.begin(), m_csDefaultLanguage);
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "Default language: %s",
                     static_cast<const char*>(m_csDefaultLanguage));
    }
    // Has to be set before CheckVersion and ToString further down work with the structure.
    info.m_dwVersion = kOemInfoVersion;
    info.m_fBiosUpdate = true;
    info.m_fBiosBackup = true;
    info.m_fNvramUpdate = true;
    info.m_fNvramBackup = true;
    info.m_fMCodeUpdate = true;
    info.m_fProgressInfo = true;
    info.m_fBiosRebootForBackup = false;
    info.m_fNvramRebootForBackup = false;
    // Written as 0 whatever the host's structure held.
    info.m_fBiosShutdownForUpdate = false;
    info.m_fDetailInfo = false;
    info.m_fListBupInfo = false;
    info.m_fGetGenericModuleInfo = false;
    info.m_nLanguages = 0;
    // Stays false when there is no hardware object to ask.
    bool fChipCard = false;
    if (m_hw)
        m_hw->GetDetailInfo2(fChipCard);
    info.m_fSmartCardProtection = fChipCard;
    CString csLanguages;
    // Joins the entries with single blanks and none at the ends: a default of ENU and a found DEU
    // give "ENU DEU".
    for (const CString& cs : m_arLanguages) {
        if (!csLanguages.IsEmpty())
            csLanguages += " ";
        csLanguages += cs;
    }
    info.m_csLanguages = csLanguages;
    info.m_csBiosInfo = m_csBiosInfo;
    info.m_csSystemInfo = m_csSystemInfo;
    info.m_csMeFirmwareVersion = m_csMeFirmwareVersion;
    COvkOemInfo::CheckVersion(info.m_dwVersion, "ToString struct version error");
    CString csTrace;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "%s", info.ToString(csTrace));
    return 0;
}

// The hardware supplies one write protection flag, which answers all four lock fields; a protected
// flash thus reports the read locks as enabled too. Without hardware all five settings are
// disabled.
uint32_t COvk0020ModuleExt::OVK_GetBiosSettings(COvkOemSettings& info)
{
    info.m_dwVersion = kOemSettingsVersion;
    const bool fProtected = m_hw && m_hw->FlashWriteProtected();
    bool fChipCard = false;
    if (m_hw)
        m_hw->GetDetailInfo2(fChipCard);
    const eOemSetting eLock = fProtected ? OEM_SETTING_ENABLED : OEM_SETTING_DISABLED;
    info.m_BiosReadLocked = eLock;
    info.m_BiosWriteLocked = eLock;
    info.m_NvramReadLocked = eLock;
    info.m_NvramWriteLocked = eLock;
    info.m_SmartCardProtection = fChipCard ? OEM_SETTING_ENABLED : OEM_SETTING_DISABLED;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "",
                 "\nOemSettings.BiosReadLocked      = %s\nOemSettings.BiosWriteLocked     = %s"
                 "\nOemSettings.NvramReadLocked      = %s\nOemSettings.NvramWriteLocked     = %s"
                 "\nOemSettings.SmartCardProtection = %s",
                 Setting2Str(info.m_BiosReadLocked), Setting2Str(info.m_BiosWriteLocked),
                 Setting2Str(info.m_NvramReadLocked), Setting2Str(info.m_NvramWriteLocked),
                 Setting2Str(info.m_SmartCardProtection));
    return 0;
}

uint32_t COvk0020ModuleExt::OVK_GetRunMode(COvkRunMode& info)
{
    info.m_eRunMode = OVK_RUN_MODE_DEFAULT;
    return 0;
}

// The comparison respects case, and a null pointer is refused like any other name that is not the
// default.
uint32_t COvk0020ModuleExt::OVK_SelectLanguage(PCSTR szLang)
{
    // Only the default language is offered; nothing is switched.
    if (szLang != nullptr && m_csDefaultLanguage.Compare(szLang) == 0)
        return 0;
    return OVK_STATUS_MAKE(OVK_OP_SELECT_LANGUAGE, OVK_RSN_INVALID_PARAMETERS);
}

// Returns the length without the closing zero and copies the text only if a buffer is given, so a
// host can ask with null first. The buffer must hold one more than the returned length: a text of
// 4 characters writes 5 bytes. For an unknown id the result is 0 and the buffer is not touched.
uint32_t COvk0020ModuleExt::OVK_GetMessageText(uint32_t dwCode, PTSTR szMessage)
{
    // Ids run from 1000; a status word finds no row.
    if (dwCode > 0x7FFFFFFFu)
        return 0;
    // The bound above keeps the cast from producing a negative id; a status word such as
    // 0xCB0B0000 has already been turned away there.
    const char* pszText = ResStringFind(StringTable, static_cast<int>(dwCode), nullptr);
    if (pszText == nullptr)
        return 0;
    const size_t nLength = strlen(pszText);
    if (szMessage != nullptr)
        memcpy(szMessage, pszText, nLength + 1);
    return static_cast<uint32_t>(nLength);
}

// The traced status is a literal, separate from the macro that builds the returned one, so a
// change to either must be carried over to the other. The same holds for the two methods below.
uint32_t COvk0020ModuleExt::OVK_DoDetailInfo(COvkDetailInfo&)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "OVKERR_NOT_IMPLEMENTED", "%s", "");
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx", 0xCB0B0000ul);
    return OVK_STATUS_MAKE(OVK_OP_DO_DETAIL_INFO, OVK_RSN_NOT_IMPLEMENTED);
}

// Matches m_fListBupInfo, which OVK_GetModuleInfo reports as false; offering the operation means
// changing both places.
uint32_t COvk0020ModuleExt::OVK_ListBupInfo(uint8_t*, uint32_t, COvkListBupInfo&)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "OVKERR_NOT_IMPLEMENTED", "%s", "");
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx", 0xCC0B0000ul);
    return OVK_STATUS_MAKE(OVK_OP_LIST_BUP_INFO, OVK_RSN_NOT_IMPLEMENTED);
}

// Tied in the same way to m_fGetGenericModuleInfo. The words traced by the three refusals differ
// only in their top byte: CB, CC and CD.
uint32_t COvk0020ModuleExt::OVK_GetGenericModuleInfo(COvkGetGenericModuleInfo&)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "%s", "");
    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "OVKERR_NOT_IMPLEMENTED", "%s", "");
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx", 0xCD0B0000ul);
    return OVK_STATUS_MAKE(OVK_OP_GET_GENERIC_MODULE_INFO, OVK_RSN_NOT_IMPLEMENTED);
}
