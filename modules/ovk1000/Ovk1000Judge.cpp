// Judgement and listing of update package descriptions ("BupInfo2.xml").
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "CBupInfo.h"
#include "CCUefiImageInfo.h"
#include "COvk1000ModuleExt.h"
#include "CZoltTrace.h"
#include "EfiFfs.h"
#include "Ovk2Status.h"

namespace {

// Attribute name to value. Lookups walk the entries with CompareNoCase instead of using find, so
// the letter case in the XML does not matter.
typedef std::map<CString, CString> CAttributes;

// Area attribute of a package file and the verdict flags it sets.
struct CAreaAttribute {
    const char* pszName;
    // A pointer to member names the flag without an object; it is applied to a verdict with
    // v.*a.pfFirst.
    bool COvk2BupInfo::*pfFirst;
    bool COvk2BupInfo::*pfSecond;  // may be null
};

// CheckXmlAttributesOfAllFilesInBupInfo resets and sets the flags by walking this table, so a new
// attribute needs just a new row. "SetupSettings" is the row with a second flag: through
// m_fNvramUpdate it also leads to m_fRebootForNvramUpdate.
const CAreaAttribute s_areaAttributes[] = {
    {"BiosUpdate", &COvk2BupInfo::m_fBiosUpdate, nullptr},
    {"SystemData", &COvk2BupInfo::m_fSystemDataArea, nullptr},
    {"SetupSettings", &COvk2BupInfo::m_fSetupSettingsArea, &COvk2BupInfo::m_fNvramUpdate},
    {"BootOrderVariables", &COvk2BupInfo::m_fBootOrderVariablesArea, nullptr},
    {"Logo", &COvk2BupInfo::m_fLogoArea, nullptr},
    {"Passwords", &COvk2BupInfo::m_fPasswordArea, nullptr},
    {"DebugCode", &COvk2BupInfo::m_fDebugCodeArea, nullptr},
};

// Texts of the listing's "SupportedAreas"; the logo attribute has its own name here.
const struct {
    const char* pszName;
    // Carries its own separator because the texts are simply appended: "BiosUpdate" and
    // "LogoUpdate" on one file give "BIOS, Logo, ", with the last separator included.
    const char* pszText;
} s_listAreas[] = {
    {"BiosUpdate", "BIOS, "},
    {"SetupSettings", "Setup Settings, "},
    {"BootOrderVariables", "BOOT Order, "},
    {"DebugCode", "Debug Code, "},
    {"Passwords", "Passwords, "},
    {"LogoUpdate", "Logo, "},
    {"SystemData", "System Data, "},
};

uint32_t JudgeError(uint32_t uReason) { return MscOvk2StatusMake(OVK2_SEV_ERROR, OVK2_OP_CHECK_BUP_INFO, uReason); }
uint32_t ListError(uint32_t uReason) { return MscOvk2StatusMake(OVK2_SEV_ERROR, OVK2_OP_LIST_BUP_INFO, uReason); }

// "TRUE" and "True" count as well; "1", "yes" and an empty value are false.
bool IsTrue(const CString& csValue) { return csValue.CompareNoCase("true") == 0; }

// "0x" and 16 hexadecimal digits: 0, then bytes 6 down to 0 of the id.
const char* BiosIdHex(const UEFI_BIOS_ID& id, CString& csOut)
{
    // Works on the bytes as they lie in memory. If b[0] to b[6] are 01 to 07, the result is
    // "0x0007060504030201"; byte 7 is not shown, its place holds the constant 0.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&id);
    csOut.Format("0x%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x", 0, b[6], b[5], b[4], b[3], b[2], b[1], b[0]);
    // The returned pointer belongs to csOut and is good only while the caller leaves that string
    // unchanged.
    return csOut;
}

const char* BiosIdText(const UEFI_BIOS_ID& id, CString& csOut) { return CCUefiImageInfo::UefiBiosID2Str(&id, csOut); }

// The bytes of the binary element, in a new[] buffer; null when the element is
// missing, empty or unreadable.
uint8_t* BinaryRead(CBupInfo& bupInfo, uint32_t& ulSize)
{
    // Set first, so that each failing return below pairs the null pointer with a size of 0.
    ulSize = 0;
    uint32_t ulLength = 0;
    // The element is read in two passes. This one passes no buffer and just asks for the length;
    // the second fills a buffer of that size.
    if (bupInfo.TokenContentGetAsBin(CBupInfo::s_szTokenBinary, 0, nullptr, 0, &ulLength) != 0) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "Couldn't get <binary> info of BupInfo2.xml");
        return nullptr;
    }
    if (ulLength == 0) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "<binary> of BupInfo2.xml is empty");
        return nullptr;
    }
    // The length comes from the file and may be large. With nothrow, a failed allocation becomes a
    // null return instead of an exception that would leave the operation.
    uint8_t* pBuffer = new (std::nothrow) uint8_t[ulLength];
    if (pBuffer == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "pucUefiInfoVol allocation error (%u bytes)",
                     ulLength);
        return nullptr;
    }
    uint32_t ulRead = 0;
    // A length that differs from the first pass counts as a failure, so a partly filled buffer is
    // not handed out.
    if (bupInfo.TokenContentGetAsBin(CBupInfo::s_szTokenBinary, 0, pBuffer, ulLength, &ulRead) != 0 ||
        ulRead != ulLength) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "<binary> of BupInfo2.xml can't be read");
        delete[] pBuffer;
        return nullptr;
    }
    ulSize = ulLength;
    return pBuffer;
}

// Imports the buffer into the image (which takes it over on success) and
// analyses the control volume into vol.
bool ImageImportAndAnalyze(CUefiFile& image, CUefiFirmwareVolume& vol, std::unique_ptr<uint8_t[]>& buffer,
                           uint32_t ulSize, bool fSkipVolumeNameChecking, const char* pszCaller)
{
    // The analysis points into the image: drop it before the image changes.
    vol.cleanup();
    image.CleanUp();
    // The FFS2 and FFS3 file system GUIDs have to be registered after the clean-up and before the
    // import that follows.
    image.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), true);
    image.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
    const EFI_STATUS status = image.DataImportNChk(buffer.get(), ulSize);
    if (status != EFI_SUCCESS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszCaller, "Error", "", "DataImportNChk failed: 0x%8.8lx",
                     static_cast<unsigned long>(status));
        // The image has not taken the buffer over, so the caller's unique_ptr still owns and frees
        // it.
        return false;
    }
    // From here on the image owns the bytes, and releasing prevents a second delete. The caller's
    // pointer is null afterwards, even if the analysis below fails, so it must not be used again.
    buffer.release();
    if (vol.Analyze(image, fSkipVolumeNameChecking) != EFI_SUCCESS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszCaller, "Error", "", "Could not find EFIINFO firmware volume");
        // Leaves no half-finished analysis behind in the volume object.
        vol.cleanup();
        return false;
    }
    return true;
}

// Refusal of a package that does not fit this system.
uint32_t Refuse(COvk2BupInfo& verdict)
{
    // The reset comes before the consistency is set, so that the refusal mark stays. The error
    // returned below keeps OVK_CheckBupInfo from copying this verdict to its caller.
    verdict.init();
    verdict.m_Consistency = CONSISTENCY_UNKNOWN_OR_INVALID;
    return JudgeError(OVK2_RSN_INVALID_FILE);
}

// Judges a package that carries a BIOS: import the image, match board and variant, apply the
// package's limits to the running BIOS, then the running BIOS's limits to the package. A wrong
// board gives an error, while an unsuitable version gives 0 with USABILITY_INCOMPATIBLE_VERSION,
// so that the verdict reaches the caller.
uint32_t JudgeBiosPackage(COvk1000ModuleExt& m, std::unique_ptr<uint8_t[]>& buffer, uint32_t ulSize)
{
    static const char* const kSig = __PRETTY_FUNCTION__;
    COvk2BupInfo& verdict = m.m_BupInfo;
    // Volume name checking is skipped here, whereas UefiVolumeGetData asks for it. After a
    // successful import the buffer is empty and the image member holds the data.
    if (!ImageImportAndAnalyze(m.m_UefiBupImage, m.m_UefiInfoVol, buffer, ulSize, true, kSig)) {
        return JudgeError(OVK2_RSN_INTERNAL);
    }
    CTyxoUefiFlashInfo& running = m.m_hw.m_TyxoUefiFlashInfo;
    uint32_t ulBoardId = 0;
    uint32_t ulVariantId = 0;
    UEFI_BIOS_ID runningId = {};
    const bool fBoard = running.BoardIDGet(ulBoardId);
    running.BoardVariantIDGet(ulVariantId);
    running.BiosIDGet(&runningId);

    const CUefiFirmwareVolume& vol = m.m_UefiInfoVol;
    // An unknown system board counts as a mismatch. Without the fBoard test, a file with board id
    // 0 would match the 0 that ulBoardId starts with.
    if (!fBoard || vol.BoardIdGet() != ulBoardId) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "Board ID's don't match", "file=0x%x, system=0x%x%s",
                     vol.BoardIdGet(), ulBoardId, fBoard ? "" : " (unknown)");
        return Refuse(verdict);
    }
    // A different variant refuses a BIOS package, while JudgeConfigurationPackage just traces a
    // warning for it.
    if (vol.BoardVariantIdGet() != ulVariantId) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "Board variant ID's don't match", "file=0x%x, system=0x%x",
                     vol.BoardVariantIdGet(), ulVariantId);
        return Refuse(verdict);
    }

    verdict.m_Consistency = CONSISTENCY_COMPLETE_VALID;
    // m_fSkipBiosCompare switches off all three checks of BiosCompare and also the limits of the
    // installed BIOS further down. The rating as older, equal or newer is still made.
    const bool fCheck = !verdict.m_fSkipBiosCompare;
    const int nCompare = vol.BiosCompare(runningId, fCheck, fCheck, fCheck);
    switch (nCompare) {
    // Rated from the file's side: -1 means that the file holds the older version.
    case -1: verdict.m_Usability = USABILITY_OLDER_VERSION; break;
    case 0: verdict.m_Usability = USABILITY_EQUAL_VERSION; break;
    case 1: verdict.m_Usability = USABILITY_NEWER_VERSION; break;
    case -3:
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "Actual BIOS does not meet Min, Max or Excluded version");
        // The running BIOS fails the package's conditions. The reset comes first and the two marks
        // after it; returning 0 is what lets OVK_CheckBupInfo pass them on.
        verdict.init();
        verdict.m_Consistency = CONSISTENCY_UNKNOWN_OR_INVALID;
        verdict.m_Usability = USABILITY_INCOMPATIBLE_VERSION;
        return 0;
    default:
        // A value outside the known ones allows no rating, so the package is refused.
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Unknown return value of m_UefiInfoVol.BiosCompare: %d",
                     nCompare);
        return Refuse(verdict);
    }

    UEFI_BIOS_ID fileId = {};
    vol.BiosIdGet(fileId);
    EFI_BIOS_DEPENDENCY_ITEM_FFS min = {};
    EFI_BIOS_DEPENDENCY_ITEM_FFS max = {};
    std::vector<EFI_BIOS_DEPENDENCY_ITEM_FFS> excluded;
    // The opposite direction of the check above: the installed BIOS names limits for what may
    // follow it. If no limits can be had, the package passes on the first check alone.
    if (fCheck && m.m_hw.BiosDependencyGet(min, max, excluded)) {
        const char* pszRefusal = nullptr;
        // Both limits are inclusive: with minimum 3 and maximum 7, versions 3 and 7 pass while 2
        // and 8 are refused. The exclude list is searched for an exact match, and only when the
        // version lies within the limits.
        if (CCUefiImageInfo::BiosCompare(&min.ExclusionBiosId, &fileId) > 0) {
            pszRefusal = "The version of the BIOS in the file is lower than the minimal allowed version named by the "
                         "currently installed BIOS";
        } else if (CCUefiImageInfo::BiosCompare(&max.ExclusionBiosId, &fileId) < 0) {
            pszRefusal = "The version of the BIOS in the file is higher than the maximal allowed version named by "
                         "the currently installed BIOS";
        } else {
            for (const EFI_BIOS_DEPENDENCY_ITEM_FFS& item : excluded) {
                if (CCUefiImageInfo::BiosCompare(&item.ExclusionBiosId, &fileId) == 0) {
                    pszRefusal = "The BIOS version in the file is named in the exclude list of the currently "
                                 "installed BIOS";
                    break;
                }
            }
        }
        if (pszRefusal != nullptr) {
            CString csFile;
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", pszRefusal, "file version='%s'",
                         BiosIdText(fileId, csFile));
            // Replaces the older, equal or newer rating made above. Unlike the -3 case there is no
            // init(), so just the BIOS and NVRAM flags are withdrawn.
            verdict.m_Consistency = CONSISTENCY_UNKNOWN_OR_INVALID;
            verdict.m_Usability = USABILITY_INCOMPATIBLE_VERSION;
            verdict.m_fBiosUpdate = false;
            verdict.m_fNvramUpdate = false;
            return 0;
        }
    }
    // Reached by an accepted package alone. On all other paths the id and the judged image stay as
    // OVK_CheckBupInfo reset them.
    m.m_FileBiosId = fileId;
    m.JudgedImageTake(vol);
    return 0;
}

// Judges a package without a BIOS update. The bytes are scanned where they lie instead of being
// imported, so the caller keeps the buffer and m_UefiBupImage, m_UefiInfoVol and m_JudgedImage are
// left alone.
uint32_t JudgeConfigurationPackage(COvk1000ModuleExt& m, const uint8_t* pData, uint32_t ulSize)
{
    static const char* const kSig = __PRETTY_FUNCTION__;
    COvk2BupInfo& verdict = m.m_BupInfo;
    CTyxoUefiFlashInfo package;
    if (!package.Scan(const_cast<uint8_t*>(pData), ulSize)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "flash image information of the package can't be scanned");
        return JudgeError(OVK2_RSN_INVALID_FILE);
    }
    CTyxoUefiFlashInfo& running = m.m_hw.m_TyxoUefiFlashInfo;
    uint32_t ulFileBoard = 0;
    uint32_t ulBoard = 0;
    uint32_t ulFileVariant = 0;
    uint32_t ulVariant = 0;
    // Both ids must be known. The second getter is not called when the first fails, in which case
    // the trace below shows the system's board as 0.
    const bool fBoards = package.BoardIDGet(ulFileBoard) && running.BoardIDGet(ulBoard);
    package.BoardVariantIDGet(ulFileVariant);
    running.BoardVariantIDGet(ulVariant);
    if (!fBoards || ulFileBoard != ulBoard) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "Board ID's don't match", "file=0x%x, system=0x%x%s",
                     ulFileBoard, ulBoard, fBoards ? "" : " (unknown)");
        return Refuse(verdict);
    }
    // Traced without consequence: the judgement goes on with the version comparison.
    if (ulFileVariant != ulVariant) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "Board variant ID's don't match", "file=0x%x, system=0x%x",
                     ulFileVariant, ulVariant);
    }
    UEFI_BIOS_ID fileId = {};
    UEFI_BIOS_ID runningId = {};
    // Returns without Refuse, so m_BupInfo keeps the CONSISTENCY_INCOMPLETE_INVALID that
    // OVK_CheckBupInfo set beforehand.
    if (!package.BiosIDGet(&fileId) || !running.BiosIDGet(&runningId)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "BIOS id of the package or of the system unknown");
        return JudgeError(OVK2_RSN_INVALID_FILE);
    }
    // The file's id is the first argument, so 1 means the file is newer. Swapping the arguments
    // would exchange older and newer.
    switch (CCUefiImageInfo::BiosCompare(&fileId, &runningId)) {
    case 1: verdict.m_Usability = USABILITY_NEWER_VERSION; break;
    case 0: verdict.m_Usability = USABILITY_EQUAL_VERSION; break;
    case -1: verdict.m_Usability = USABILITY_OLDER_VERSION; break;
    default: return JudgeError(OVK2_RSN_INVALID_FILE);
    }
    // Set as the last step, so that none of the early returns above leaves the package marked as
    // valid.
    verdict.m_Consistency = CONSISTENCY_INCOMPLETE_VALID;
    return 0;
}

}  // namespace

// Accepts a bare file name: "bios.upd" passes, while "dir/bios.upd", "dir\bios.upd", "-bios" and
// "a..b" are refused, as are null and the empty name. The null test has to come first because the
// other tests read the string.
bool COvk1000ModuleExt::PackageFileNameIsSafe(const char* pszName)
{
    return pszName != nullptr && pszName[0] != '\0' && pszName[0] != '-' && strchr(pszName, '/') == nullptr &&
           strchr(pszName, '\\') == nullptr && strstr(pszName, "..") == nullptr;
}

// Derives the area flags from m_arFileListBios, which must be complete by then. One file with a
// true attribute is enough to set a flag for the whole package; attributes that are not in the
// table are ignored.
void COvk1000ModuleExt::CheckXmlAttributesOfAllFilesInBupInfo()
{
    COvk2BupInfo& v = m_BupInfo;
    // Provisional: OVK_CheckBupInfo lowers it before the judgement proper starts.
    v.m_Consistency = CONSISTENCY_COMPLETE_VALID;
    for (const CAreaAttribute& a : s_areaAttributes) {
        // All flags are reset before the files are walked, because the loop below can set a flag
        // but not take it back.
        v.*a.pfFirst = false;
        if (a.pfSecond != nullptr) {
            v.*a.pfSecond = false;
        }
    }
    for (const auto& file : m_arFileListBios) {
        for (const auto& attribute : file.second) {
            if (!IsTrue(attribute.second)) {
                continue;
            }
            for (const CAreaAttribute& a : s_areaAttributes) {
                if (attribute.first.CompareNoCase(a.pszName) == 0) {
                    v.*a.pfFirst = true;
                    if (a.pfSecond != nullptr) {
                        v.*a.pfSecond = true;
                    }
                }
            }
        }
    }
    // Setup settings take part through m_fNvramUpdate. A package with "Logo" true gets the reboot
    // flag, one with just "BiosUpdate" or "DebugCode" true does not.
    if (v.m_fSystemDataArea || v.m_fNvramUpdate || v.m_fBootOrderVariablesArea || v.m_fLogoArea ||
        v.m_fPasswordArea) {
        v.m_fRebootForNvramUpdate = true;
    }
    v.TraceOut(TRC_LEVEL_INFO, "Checked BupInfo");
}

// Reads the description, collects its files, derives the area flags from them and then has the
// embedded binary judged, as a BIOS or as a configuration package. The result is built in
// m_BupInfo and copied to info only when the return value is 0.
uint32_t COvk1000ModuleExt::OVK_CheckBupInfo(uint8_t* pData, uint32_t ulSize, COvk2BupInfo& info)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulSize=%u", ulSize);
    // All members of the last judgement are wiped before anything can fail, so a failed call
    // leaves no id, file list or image of an earlier package behind.
    m_BupInfo.clear();
    m_arFileListBios.clear();
    memset(&m_FileBiosId, 0, sizeof(m_FileBiosId));
    m_JudgedImage = CJudgedImage();
    m_csBiManufacturer.Empty();
    m_csBiSystemId.Empty();
    m_csBiBiosId.Empty();
    m_csBiPacktype.Empty();

    uint32_t ulRet = 0;
    CBupInfo bupInfo;
    if (pData == nullptr || bupInfo.BufferLoadFrom(reinterpret_cast<const char*>(pData), ulSize) != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "the description can't be read");
        ulRet = JudgeError(OVK2_RSN_INTERNAL);
    } else {
        bupInfo.TokenContentGet(CBupInfo::s_szTokenManufacturer, 0, m_csBiManufacturer);
        bupInfo.TokenContentGet(CBupInfo::s_szTokenSystemId, 0, m_csBiSystemId);
        bupInfo.TokenContentGet(CBupInfo::s_szTokenBiosId, 0, m_csBiBiosId);
        bupInfo.TokenContentGet(CBupInfo::s_szTokenPackType, 0, m_csBiPacktype);
        // The pack type affects just the trace text; both branches go on alike.
        if (m_csBiPacktype == OVK1000_PACKTYPE_ARCHIVE) {
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "Compatible archive found: '%s'",
                         static_cast<const char*>(m_csBiPacktype));
        } else {
            g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "",
                         "Update file with following current specs found: '%s'",
                         static_cast<const char*>(m_csBiPacktype));
        }

        bool fNamesSafe = true;
        CString csName;
        // The loop ends at the first index without content. The same index addresses the
        // attributes, so it must advance for skipped files too, which the for statement takes care
        // of.
        for (uint32_t i = 0; bupInfo.TokenContentGet(CBupInfo::s_szTokenFile, i, csName) == 0; ++i) {
            CAttributes attributes;
            if (bupInfo.TokenAttributesGet(CBupInfo::s_szTokenFile, i, attributes) != 0) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "no attributes of file %u '%s'", i,
                             static_cast<const char*>(csName));
                // Such a file is not entered in the list, so it contributes no area flag.
                continue;
            }
            if (!PackageFileNameIsSafe(csName)) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "unsafe file name '%s'",
                             static_cast<const char*>(csName));
                // Only noted here, so that the loop goes on and traces each further bad name; the
                // refusal follows after the loop.
                fNamesSafe = false;
            }
            m_arFileListBios.emplace_back(csName, attributes);
        }
        CheckXmlAttributesOfAllFilesInBupInfo();

        uint32_t ulBinary = 0;
        std::unique_ptr<uint8_t[]> binary(BinaryRead(bupInfo, ulBinary));
        CString csSkip;
        // An element that is missing or not "true" leaves the comparison on. The flag has to be in
        // place before JudgeBiosPackage reads it.
        if (bupInfo.TokenContentGet(CBupInfo::s_szTokenSkipBiosCompare, 0, csSkip) == 0 && IsTrue(csSkip)) {
            m_BupInfo.m_fSkipBiosCompare = true;
        }

        COvk2BupInfo& v = m_BupInfo;
        if (!fNamesSafe) {
            // The module would request or write these names later; refuse now.
            ulRet = Refuse(v);
        } else if (!binary) {
            // Without the binary there are no board or version ids to compare, so no verdict is
            // possible.
            ulRet = JudgeError(OVK2_RSN_INTERNAL);
        } else {
            // The starting point is the worst case, which the judges raise. If no file names an
            // update area, this value stays and goes to the caller with a return of 0.
            v.m_Consistency = CONSISTENCY_INCOMPLETE_INVALID;
            // A BIOS update takes precedence: a package with BIOS and logo flags is judged as a
            // BIOS package.
            if (v.m_fBiosUpdate) {
                // Passed as the unique_ptr itself because the image may take the bytes over. The
                // configuration branch gets the bare pointer and the buffer is freed at the end of
                // this block.
                ulRet = JudgeBiosPackage(*this, binary, ulBinary);
            } else if (v.m_fSystemDataArea || v.m_fNvramUpdate || v.m_fLogoArea || v.m_fPasswordArea ||
                       v.m_fSetupSettingsArea || v.m_fBootOrderVariablesArea) {
                ulRet = JudgeConfigurationPackage(*this, binary.get(), ulBinary);
            } else {
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "", "no file carries an update area");
            }
        }
    }

    if (ulRet == 0) {
        // Filled in after the judgement, since init() may have reset the verdict on the way.
        m_BupInfo.m_sBiosInfo = static_cast<const char*>(m_csBiBiosId);
        m_BupInfo.m_sSystemInfo = static_cast<const char*>(m_csBiSystemId);
        info = m_BupInfo;
    }
    std::string s;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx, %s", static_cast<unsigned long>(ulRet),
                 m_BupInfo.ToString(s));
    return ulRet;
}

// Reads the ids out of the embedded firmware volume. It works on the same m_UefiBupImage and
// m_UefiInfoVol as JudgeBiosPackage, so a listing replaces the image and analysis an earlier check
// left there.
uint32_t COvk1000ModuleExt::UefiVolumeGetData(CBupInfo& bupInfo, CString& csCurBiosId, CString& csMinBiosId,
                                              CString& csMinBiosVersion)
{
    uint32_t ulSize = 0;
    std::unique_ptr<uint8_t[]> binary(BinaryRead(bupInfo, ulSize));
    // The import is tried only with a buffer at hand.
    if (!binary || !ImageImportAndAnalyze(m_UefiBupImage, m_UefiInfoVol, binary, ulSize, false, __PRETTY_FUNCTION__)) {
        return ListError(OVK2_RSN_INTERNAL);
    }
    UEFI_BIOS_ID id = {};
    m_UefiInfoVol.BiosIdGet(id);
    BiosIdHex(id, csCurBiosId);
    // The dependency file is optional. Without it the two minimum strings stay as the caller
    // passed them and the method still returns 0.
    if (m_UefiInfoVol.Exists_BiosDependencyFfs()) {
        UEFI_BIOS_ID minId = {};
        m_UefiInfoVol.MinBiosIdGet(minId);
        // The same id goes out in two forms, as hexadecimal digits and as version text.
        BiosIdHex(minId, csMinBiosId);
        BiosIdText(minId, csMinBiosVersion);
    } else {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "No BiosDependency.ffs available for MinBiosIdGet");
    }
    return 0;
}

// Copies the elements of the description into info, condenses the file attributes into
// "SupportedAreas" and takes ids the description lacks from the firmware volume. No verdict is
// made and m_BupInfo is not touched.
uint32_t COvk1000ModuleExt::OVK_ListBupInfo(uint8_t* pData, uint32_t ulSize, COvk2ListBupInfo& info)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulSize=%u", ulSize);
    // A listing thus also voids the file id that an earlier OVK_CheckBupInfo stored.
    memset(&m_FileBiosId, 0, sizeof(m_FileBiosId));
    CBupInfo bupInfo;
    if (pData == nullptr || bupInfo.BufferLoadFrom(reinterpret_cast<const char*>(pData), ulSize) != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "", "the description can't be read");
        return ListError(OVK2_RSN_INTERNAL);
    }
    std::vector<CString> names;
    bupInfo.EnumSubNodes(CBupInfo::s_szRootName2, 0, names);
    // Sorting brings equal names next to each other, which the index count below relies on. The
    // order goes by character code, so upper case comes before lower case.
    std::sort(names.begin(), names.end(), [](const CString& a, const CString& b) { return strcmp(a, b) < 0; });

    CString csAreas;
    CString csPrevious;
    uint32_t ulIndex = 0;
    uint32_t ulFile = 0;
    for (const CString& csName : names) {
        // The binary is no text for the listing; BinaryRead fetches it when the ids are needed.
        if (csName == "binary") {
            continue;
        }
        if (csName.CompareNoCase("file") != 0) {
            // Numbers repeated elements: the sorted names "a", "a", "b" get the indexes 0, 1 and
            // 0. Unsorted, "a", "b", "a" would read the first "a" twice.
            ulIndex = csName == csPrevious ? ulIndex + 1 : 0;
            csPrevious = csName;
            CString csPath;
            csPath.Format("%s%s%s", CBupInfo::s_szRootName2, CBupInfo::s_szTokenSeparator,
                          static_cast<const char*>(csName));
            CString csContent;
            bupInfo.TokenContentGet(csPath, ulIndex, csContent);
            info.Insert(csName, csContent);
            continue;
        }
        CAttributes attributes;
        // File elements have a counter of their own, which advances whether or not the file has
        // attributes.
        bupInfo.TokenAttributesGet(CBupInfo::s_szTokenFile, ulFile++, attributes);
        for (const auto& attribute : attributes) {
            if (!IsTrue(attribute.second)) {
                continue;
            }
            bool fKnown = false;
            for (const auto& area : s_listAreas) {
                if (attribute.first.CompareNoCase(area.pszName) == 0) {
                    csAreas += area.pszText;
                    fKnown = true;
                    break;
                }
            }
            if (!fKnown) {
                g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "unknown attribute '%s'",
                             static_cast<const char*>(attribute.first));
            }
        }
    }
    info.Insert("SupportedAreas", csAreas);

    // The order must match that of acsIds and of the output parameters of UefiVolumeGetData, since
    // one index serves all of them.
    static const char* const s_pszIdKeys[] = {"CurBiosId", "MinBiosId", "MinBiosVersion"};
    bool afMissing[3];
    bool fAnyMissing = false;
    for (int i = 0; i < 3; ++i) {
        std::string sValue;
        // Values stated in the description take precedence. The volume is analysed only if at
        // least one of the three keys is missing.
        afMissing[i] = !info.Find(s_pszIdKeys[i], sValue);
        fAnyMissing = fAnyMissing || afMissing[i];
    }
    uint32_t ulRet = 0;
    if (fAnyMissing) {
        CString acsIds[3];
        ulRet = UefiVolumeGetData(bupInfo, acsIds[0], acsIds[1], acsIds[2]);
        for (int i = 0; i < 3; ++i) {
            // Fills gaps and overwrites nothing: if just "CurBiosId" was stated, afMissing is
            // {false, true, true} and the volume supplies the other two. An id the volume does not
            // have leaves its key out of the listing.
            if (afMissing[i] && !acsIds[i].IsEmpty()) {
                info.Insert(s_pszIdKeys[i], acsIds[i]);
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx, %u items",
                 static_cast<unsigned long>(ulRet), static_cast<unsigned>(info.m_Map.size()));
    return ulRet;
}
