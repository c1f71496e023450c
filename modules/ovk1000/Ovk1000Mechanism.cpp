// Which mechanism carries a BIOS update or a configuration restore to the flash,
// and which files of the package (by their attributes) travel with it.
#include "COvk1000ModuleExt.h"

#include "CZoltTrace.h"

namespace {

// How an attribute joins the sets when the job names no specific area.
enum E_DEFAULT_USE {
    // Adds nothing to either set; a switch that is set still counts in a job of specific areas,
    // which never reads this column.
    eNotUsed,
    eRequiredAlways,    // required even in explicit area mode
    eRequired,          // required unless explicit area mode
    eOptional,          // optional unless explicit area mode
    eRequiredWhenAsked  // required when its switch is set
};

// One row ties an attribute's text to its area bit and its switch. AttributeSetsInit reads the
// rows to fill the sets, and calculateUpdateAreasOnAttributeSets reads them again to turn the sets
// into area bits.
struct CAttributeRow {
    const char* pszAttribute;
    UPDATE_AREAS ulArea;  // 0: the BIOS image itself
    bool COvk2UpdateInfo::*pfSwitch;
    bool fSpecific;  // a set switch makes the job one of specific areas
    bool fRestore;   // takes part in a configuration restore
    E_DEFAULT_USE eUpdateDefault;
    E_DEFAULT_USE eRestoreDefault;
};

// BootOrderVariables is not marked specific, so its switch alone leaves the defaults of the other
// rows in force; once another row makes the job specific, it still joins when its switch is set.
const CAttributeRow s_attributes[] = {
    {"BiosUpdate", 0, &COvk2UpdateInfo::m_fBiosCodeArea, true, false, eRequiredAlways, eNotUsed},
    {"BootOrderVariables", UPDATE_AREA_BOOT_ORDER_VARIABLES, &COvk2UpdateInfo::m_fBootOrderVariablesArea, false, true,
     eRequiredWhenAsked, eRequiredWhenAsked},
    {"SystemData", UPDATE_AREA_SYSTEM_DATA, &COvk2UpdateInfo::m_fSystemDataArea, true, true, eOptional, eOptional},
    {"SetupSettings", UPDATE_AREA_SETUP_SETTINGS, &COvk2UpdateInfo::m_fSetupSettingsArea, true, true, eOptional,
     eRequired},
    {"Logo", UPDATE_AREA_LOGO, &COvk2UpdateInfo::m_fLogoArea, true, true, eOptional, eOptional},
    {"Passwords", UPDATE_AREA_PASSWORDS, &COvk2UpdateInfo::m_fPasswordArea, true, true, eOptional, eOptional},
};

// Must keep the spelling of the first row of s_attributes, because it is looked up in sets filled
// from that row.
const char s_szBiosUpdate[] = "BiosUpdate";

// pfForced is read through m_pContext, so a forced mechanism is a property of the running
// operation.
struct CMechanismRow {
    E_UPDATE_MECHANISM_TYPE eMechanism;
    bool COvk2OperationBase::*pfForced;
    const char* pszName;
};

// In the order of the selection: among forced or default rows the later wins,
// without either the first supported row.
const CMechanismRow s_mechanisms[] = {
    {eCapsulePost, &COvk2OperationBase::m_fForceCapsulePost, "eCapsulePost"},
    {eCapsuleOnDisk, &COvk2OperationBase::m_fForceCapsuleOnDisk, "eCapsuleOnDisk"},
    {eRuntime, &COvk2OperationBase::m_fForceRuntime, "eRuntime"},
};

// Case is ignored, but any other text, such as "1" or an empty value, counts as false.
bool IsTrue(const CString& csValue) { return csValue.CompareNoCase("true") == 0; }

// The required and optional attributes of a job; fUpdate: BIOS update, else restore.
void AttributeSetsInit(const COvk2UpdateInfo* pRec, bool fUpdate, CStringSet& required, CStringSet& optional)
{
    // Cleared before the null test, so a missing job record leaves two empty sets and not those of
    // an earlier job.
    required.clear();
    optional.clear();
    if (pRec == nullptr) {
        return;
    }
    bool fSpecific = false;
    // A full pass of its own, since a late row can change how the first one is treated. With only
    // m_fLogoArea set, an update gives required={Logo} and no optional attribute; BiosUpdate is
    // left out although it is eRequiredAlways.
    for (const CAttributeRow& row : s_attributes) {
        if (row.fSpecific && (fUpdate || row.fRestore) && pRec->*row.pfSwitch) {
            fSpecific = true;
        }
    }
    for (const CAttributeRow& row : s_attributes) {
        if (!fUpdate && !row.fRestore) {
            continue;
        }
        // In a specific job the switches alone decide and the optional set stays empty.
        if (fSpecific) {
            if (pRec->*row.pfSwitch) {
                required.insert(row.pszAttribute);
            }
            continue;
        }
        // With no switch set and explicit area mode off, an update requires BiosUpdate and takes
        // Logo, Passwords, SetupSettings and SystemData as optional. A restore requires
        // SetupSettings and takes the other three as optional.
        switch (fUpdate ? row.eUpdateDefault : row.eRestoreDefault) {
        case eNotUsed: break;
        case eRequiredAlways: required.insert(row.pszAttribute); break;
        case eRequired:
            // In explicit area mode an area whose switch is off stays out; a restore can then end
            // with an empty required set.
            if (!pRec->m_fExplicitAreaMode) {
                required.insert(row.pszAttribute);
            }
            break;
        case eOptional:
            if (!pRec->m_fExplicitAreaMode) {
                optional.insert(row.pszAttribute);
            }
            break;
        case eRequiredWhenAsked:
            if (pRec->*row.pfSwitch) {
                required.insert(row.pszAttribute);
            }
            break;
        }
    }
}

}  // namespace

// Asks m_TyxoUefiFlashInfo about each mechanism in table order and keeps three candidates: forced,
// default and first supported. The result goes to m_eUpdateMechanismType, which stays eReserved
// whenever false is returned.
bool COvk1000ModuleExt::selectFlashUpdateOrConfigurationRestoreMechanismType(bool fFlashUpdate)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "flashUpdate=%d", fFlashUpdate);
    m_eUpdateMechanismType = eReserved;
    const int kNone = -1;
    int nForced = kNone;
    int nDefault = kNone;
    int nFirst = kNone;
    const int nRows = static_cast<int>(sizeof(s_mechanisms) / sizeof(s_mechanisms[0]));
    for (int i = 0; i < nRows; ++i) {
        const CMechanismRow& row = s_mechanisms[i];
        const bool fForced = m_pContext != nullptr && m_pContext->*row.pfForced;
        bool fSupported = false;
        bool fDefault = false;
        // One failed query ends the selection, even if an earlier row was already found to be
        // supported.
        if (!m_hw.m_TyxoUefiFlashInfo.CheckForFlashUpdateOrConfigurationRestoreMechanism(fFlashUpdate, row.eMechanism,
                                                                                      fSupported, fDefault)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "CheckForFlashUpdateMechanism failed (%s)",
                         row.pszName);
            return false;
        }
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "%s: forced=%d, supported=%d, default=%d",
                     row.pszName, fForced, fSupported, fDefault);
        // Support comes before force: a forced but unsupported mechanism is passed over, and the
        // choice falls to a default or the first supported row without an error.
        if (!fSupported) {
            continue;
        }
        if (nFirst == kNone) {
            nFirst = i;
        }
        // Overwritten by later rows: with eCapsulePost and eRuntime both forced and supported,
        // eRuntime is chosen.
        if (fForced) {
            nForced = i;
        }
        if (fDefault) {
            nDefault = i;
        }
    }
    // Forced beats default, and default beats first supported. kNone is -1 because 0 is a valid
    // row index.
    const int nChosen = nForced != kNone ? nForced : nDefault != kNone ? nDefault : nFirst;
    if (nChosen == kNone) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "There is no supported update mechanism");
        return false;
    }
    m_eUpdateMechanismType = s_mechanisms[nChosen].eMechanism;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=1, mechanism=%s",
                 s_mechanisms[nChosen].pszName);
    return true;
}

bool COvk1000ModuleExt::selectFlashUpdateMechanismType() { return selectFlashUpdateOrConfigurationRestoreMechanismType(true); }

bool COvk1000ModuleExt::selectConfigurationRestoreMechanismType()
{
    return selectFlashUpdateOrConfigurationRestoreMechanismType(false);
}

// The cast gives null when m_pContext is null or not a COvk2UpdateInfo, and both sets then come
// out empty.
void COvk1000ModuleExt::initRequiredAndOptionalFileAttributesInArchiveFromUpdateInfo()
{
    AttributeSetsInit(dynamic_cast<const COvk2UpdateInfo*>(m_pContext), true, m_requiredAttributesSetForArchive,
                      m_optionalAttributesSetForArchive);
    // Each ToString call needs a buffer of its own, as both texts must still be intact when the
    // trace call formats them.
    CString csRequired, csOptional;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "required={%s}, optional={%s}",
                 m_requiredAttributesSetForArchive.ToString(csRequired),
                 m_optionalAttributesSetForArchive.ToString(csOptional));
}

// Fills the same two members as the update variant, so the later call replaces the earlier result.
// BiosUpdate cannot get in here, because its row takes no part in a restore.
void COvk1000ModuleExt::initRequiredAndOptionalFileAttributesInArchiveFromConfigRestoreInfo()
{
    AttributeSetsInit(dynamic_cast<const COvk2UpdateInfo*>(m_pContext), false, m_requiredAttributesSetForArchive,
                      m_optionalAttributesSetForArchive);
    CString csRequired, csOptional;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "required={%s}, optional={%s}",
                 m_requiredAttributesSetForArchive.ToString(csRequired),
                 m_optionalAttributesSetForArchive.ToString(csOptional));
}

// Works on the sets left by the last init call. The result is false only for required areas
// without BiosUpdate, or BiosUpdate alone, each with no optional attribute: {Logo} gives false,
// {BiosUpdate, Logo} gives true.
bool COvk1000ModuleExt::areThereNoSpecificOrBiosUpdateAreaWithOthersToUpdate()
{
    const CStringSet& required = m_requiredAttributesSetForArchive;
    if (required.empty()) {
        return true;
    }
    if (required.size() >= 2 && required.count(s_szBiosUpdate) != 0) {
        return true;
    }
    return !m_optionalAttributesSetForArchive.empty();
}

// The list order decides between several matching files. A file may carry more true attributes
// than wanted, and an empty wanted set matches the first file. Without a match csName keeps its
// old value.
bool COvk1000ModuleExt::FirstFileWithAttributesFindInList(const CStringSet& wanted, CString& csName,
                                                          CStringSet& attributes)
{
    // wanted must be a different set from attributes, or this would empty it and the first file
    // would match.
    attributes.clear();
    for (const auto& file : m_arFileListBios) {
        bool fMatch = true;
        for (const CString& csWanted : wanted) {
            const auto it = file.second.find(csWanted);
            if (it == file.second.end() || !IsTrue(it->second)) {
                fMatch = false;
                break;
            }
        }
        if (!fMatch) {
            continue;
        }
        csName = file.first;
        // Collects the file's other true attributes too, so the caller learns everything the file
        // covers.
        for (const auto& attribute : file.second) {
            if (IsTrue(attribute.second)) {
                attributes.insert(attribute.first);
            }
        }
        CString csWanted, csFound;
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "wanted={%s}: '%s' {%s}",
                     wanted.ToString(csWanted), static_cast<const char*>(csName), attributes.ToString(csFound));
        return true;
    }
    CString csWanted;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "wanted={%s}: no file", wanted.ToString(csWanted));
    return false;
}

// Needs the required, optional and available sets filled beforehand. An area counts when its
// attribute is available and is either required or optional; BiosUpdate adds no bit, as its area
// is 0.
void COvk1000ModuleExt::calculateUpdateAreasOnAttributeSets()
{
    UPDATE_AREAS ulAreas = 0;
    for (const CAttributeRow& row : s_attributes) {
        const bool fCandidate = m_requiredAttributesSetForArchive.count(row.pszAttribute) != 0 ||
                                m_optionalAttributesSetForArchive.count(row.pszAttribute) != 0;
        if (fCandidate && m_availabledAttributesSetForArchive.count(row.pszAttribute) != 0) {
            ulAreas |= row.ulArea;
        }
    }
    UPDATE_AREAS ulLevel1 = 0;
    UPDATE_AREAS ulLevel2 = 0;
    m_hw.GetRestoreSystemConfigurationDataPermissionPolicy(ulLevel1, ulLevel2);
    // Permission at either level is enough; an area that neither level permits is dropped here
    // without an error, visible only in the trace.
    m_updateAreas = ulAreas & (ulLevel1 | ulLevel2);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "",
                 "chosen=0x%2.2lx, permitted level 1=0x%2.2lx, level 2=0x%2.2lx, m_updateAreas=0x%2.2lx",
                 static_cast<unsigned long>(ulAreas), static_cast<unsigned long>(ulLevel1),
                 static_cast<unsigned long>(ulLevel2), static_cast<unsigned long>(m_updateAreas));
}

// Appends to csText without emptying it, so the caller passes an empty string. Values are printed
// as they stand, false ones included, as in 'a.rom' {BiosUpdate=true, Logo=false}. The returned
// text lives in csText.
const char* COvk1000ModuleExt::filesWithAttributes2Str(const CFileList& list, CString& csText)
{
    for (size_t i = 0; i < list.size(); ++i) {
        csText += "'";
        csText += list[i].first;
        csText += "' {";
        bool fFirst = true;
        for (const auto& attribute : list[i].second) {
            if (!fFirst) {
                csText += ", ";
            }
            fFirst = false;
            csText += attribute.first;
            csText += "=";
            csText += attribute.second;
        }
        csText += "}";
        if (i + 1 < list.size()) {
            csText += ", ";
        }
    }
    return csText;
}
