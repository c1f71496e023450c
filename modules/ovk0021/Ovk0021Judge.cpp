// Judgement and listing of the package descriptions ("BupInfo.xml").
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "CBupInfo.h"
#include "CCUefiImageInfo.h"
#include "COvk0021ModuleExt.h"
#include "CZoltTrace.h"
#include "EfiFfs.h"
#include "MscFile.h"

namespace {

// The macro joins root and element name into one path with a backslash, here
// "bupinfo\manufacturer". The index passed beside the path selects among elements of the same
// name, starting at 0.
const char s_szTokenManufacturer[] = OVK0021_TOKEN("manufacturer");
const char s_szTokenSystemId[] = OVK0021_TOKEN("systemid");
const char s_szTokenProductName[] = OVK0021_TOKEN("productname");
const char s_szTokenBiosId[] = OVK0021_TOKEN("biosid");
const char s_szTokenPackType[] = OVK0021_TOKEN("packtype");
const char s_szTokenFile[] = OVK0021_TOKEN("file");
const char s_szTokenBinary[] = OVK0021_TOKEN("binary");
const char s_szTokenMinBiosVersion[] = OVK0021_TOKEN("MinBiosVersion");

// The reason lands in the third hex byte pair from the right: CheckError(0x05) is 0xC5050000, and
// ListError() is 0xCC020000 for every cause.
uint32_t CheckError(uint32_t uReason) { return Ovk0021Status(OVK0021_OP_CHECK_BUP, uReason); }
uint32_t ListError() { return Ovk0021Status(OVK0021_OP_LIST_BUP, 0x02); }

// Withdraws both update offers together with the consistency, but leaves m_Usability alone, so a
// comparison result set earlier survives.
void Refuse(COvkBupInfo& verdict)
{
    verdict.m_Consistency = CONSISTENCY_UNKNOWN_OR_INVALID;
    verdict.m_fBiosUpdate = false;
    verdict.m_fNvramUpdate = false;
}

void VersionRefuse(COvkBupInfo& verdict)
{
    Refuse(verdict);
    verdict.m_Usability = USABILITY_INCOMPATIBLE_VERSION;
}

// "0x00" and bytes 6 down to 0 of the id.
const char* BiosIdHex(const UEFI_BIOS_ID& id, CString& csOut)
{
    // Byte 7 is not printed; the fixed "00" stands in its place and keeps the text at 16 hex
    // digits. Bytes 1, 2, 3, 4, 5, 6, 7 in memory order become "0x0007060504030201".
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&id);
    csOut.Format("0x00%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x%2.2x", b[6], b[5], b[4], b[3], b[2], b[1], b[0]);
    return csOut;
}

// Imports the bytes (the image takes them over) and analyses the control volume.
uint32_t ImportAndAnalyze(CUefiFile& image, CUefiFirmwareVolume& vol, std::unique_ptr<uint8_t[]>& buffer,
                          uint32_t ulSize, uint32_t ulError, const char* pszSig)
{
    // Volume and image are members that serve one package after another, so the results of the
    // previous one have to go first. The volume GUIDs are registered after the clean-up and before
    // the import.
    vol.cleanup();
    image.CleanUp();
    image.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), true);
    image.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
    if (image.DataImportNChk(buffer.get(), ulSize) != EFI_SUCCESS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Error", "", "DataImportNChk failed");
        return ulError;
    }
    // Ownership moves only after a successful import. On failure the unique_ptr still holds the
    // bytes and frees them; from here on the image holds them and the caller's pointer is null, so
    // the caller must not read the buffer after this call.
    buffer.release();
    if (vol.Analyze(image, true) != EFI_SUCCESS) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Error", "", "Could not find EFIINFO firmware volume");
        vol.cleanup();
        return ulError;
    }
    return 0;
}

}  // namespace

// Judges a package in stages: product name, listed files, board and variant, then versions in both
// directions. A wrong product or board returns 0xC5050000, whereas a version refusal returns 0 and
// shows only in the verdict, so callers have to look at both. Without a readable <binary> element
// the file names alone decide.
uint32_t COvk0021ModuleExt::OVK_CheckBupInfo(uint8_t* pData, uint32_t ulSzData, COvkBupInfo& verdict)
{
    static const char* const kSig = __PRETTY_FUNCTION__;
    // Clears the seven bytes that BiosIdHex prints. m_BiosId is filled again only near the end, so
    // an early return does not leave those bytes from the previous package.
    memset(&m_BiosId, 0, 7);
    CBupInfo bupInfo;
    bupInfo.BufferLoadFrom(reinterpret_cast<const char*>(pData), ulSzData);
    m_csManufacturer.Empty();
    m_csBupSystemId.Empty();
    m_csBupBiosId.Empty();
    bupInfo.TokenContentGet(s_szTokenManufacturer, 0, m_csManufacturer);
    bupInfo.TokenContentGet(s_szTokenSystemId, 0, m_csBupSystemId);
    bupInfo.TokenContentGet(s_szTokenBiosId, 0, m_csBupBiosId);

    CString csPackType;
    bupInfo.TokenContentGet(s_szTokenPackType, 0, csPackType);
    static const char* const s_apszKnown[] = {"ROMSTRIDE_320_ARCHIVE", "ROMSTRIDE_30_ARCHIVE", "ROMSTRIDE_2X_ARCHIVE",
                                              "ROMSTRIDE_INDEX", "ROMSTRIDE_COMMON"};
    // The pack type changes only the wording of the log line; an unknown type does not refuse the
    // package.
    bool fKnown = false;
    for (const char* psz : s_apszKnown) {
        fKnown = fKnown || csPackType.CompareNoCase(psz) == 0;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Info", "",
                 fKnown ? "Update file of type '%s' found" : "Update file with following current specs found: '%s'",
                 static_cast<const char*>(csPackType));

    if (m_fIgnoreProductName) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "Ignoring ProductName for BupInfo check");
    } else {
        CString csPackage, csRunning;
        bupInfo.TokenContentGet(s_szTokenProductName, 0, csPackage);
        m_hw.ProductNameGet(csRunning);
        // A name missing on either side is only logged. The package is refused only when both
        // names are present and differ in more than case.
        if (csPackage.IsEmpty()) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "No ProductName tag found in BupInfo.xml");
        } else if (csRunning.IsEmpty()) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "No ProductName found in active BIOS");
        } else if (csPackage.CompareNoCase(csRunning) != 0) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "Product names don't match", "package='%s', system='%s'",
                         static_cast<const char*>(csPackage), static_cast<const char*>(csRunning));
            Refuse(verdict);
            return CheckError(0x05);
        }
    }

    m_arFileList.clear();
    CString csName;
    for (uint32_t i = 0; bupInfo.TokenContentGet(s_szTokenFile, i, csName) == 0; ++i) {
        m_arFileList.push_back(csName);
    }

    uint32_t ulBinary = 0;
    std::unique_ptr<uint8_t[]> buffer;
    bool fBinary = false;
    // The call with a null buffer asks for the size; the second call below fetches the bytes.
    if (bupInfo.TokenContentGetAsBin(s_szTokenBinary, 0, nullptr, 0, &ulBinary) != 0 || ulBinary == 0) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "Couldn't get <binary> info of BupInfo.xml");
    } else {
        buffer.reset(new (std::nothrow) uint8_t[ulBinary]);
        if (!buffer) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "pucUefiInfoVol allocation error");
            return CheckError(0x02);
        }
        // Cleared so that from here on only FileListCheck can set it. The later test for a package
        // without a BIOS file relies on that.
        verdict.m_fBiosUpdate = false;
        uint32_t ulRead = 0;
        // A failed or short read leaves fBinary false, and the package is then judged by its file
        // list like one without the element.
        fBinary = bupInfo.TokenContentGetAsBin(s_szTokenBinary, 0, buffer.get(), ulBinary, &ulRead) == 0 &&
                  ulRead == ulBinary;
    }

    if (fBinary) {
        const uint32_t ulRet = ImportAndAnalyze(m_fwfUpdate, m_UefiInfoVol, buffer, ulBinary, CheckError(0x02), kSig);
        if (ulRet != 0) {
            return ulRet;
        }
        // Has to run before the board and version checks. It sets the consistency and the update
        // flags, which Refuse then withdraws; in the opposite order it would overwrite a refusal.
        FileListCheck(verdict, m_arFileList);

        CTyxoUefiFlashInfo& running = m_hw.m_TyxoUefiFlashInfo;
        uint32_t ulBoardId = 0, ulVariantId = 0;
        UEFI_BIOS_ID runningId = {};
        running.BoardIDGet(ulBoardId);
        running.BoardVariantIDGet(ulVariantId);
        running.BiosIDGet(&runningId);
        // Board and variant have to be equal, and m_fIgnoreProductName has no influence on either
        // comparison.
        if (m_UefiInfoVol.BoardIdGet() != ulBoardId) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "Board ID's don't match", "file=0x%x, system=0x%x",
                         m_UefiInfoVol.BoardIdGet(), ulBoardId);
            Refuse(verdict);
            return CheckError(0x05);
        }
        if (m_UefiInfoVol.BoardVariantIdGet() != ulVariantId) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "Board variant ID's don't match", "file=0x%x, system=0x%x",
                         m_UefiInfoVol.BoardVariantIdGet(), ulVariantId);
            Refuse(verdict);
            return CheckError(0x05);
        }
        bool fVersionRefused = false;
        // The results -1, 0 and 1 rate the package as older than, equal to or newer than the
        // running BIOS and do not refuse it. -3 refuses it but goes on, so that the information
        // fields are still filled. Any other value ends the check with an error.
        switch (m_UefiInfoVol.BiosCompare(runningId, true, true, true)) {
        case -1: verdict.m_Usability = USABILITY_OLDER_VERSION; break;
        case 0: verdict.m_Usability = USABILITY_EQUAL_VERSION; break;
        case 1: verdict.m_Usability = USABILITY_NEWER_VERSION; break;
        case -3:
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "",
                         "Actual BIOS does not meet Min, Max or Excluded version");
            VersionRefuse(verdict);
            fVersionRefused = true;
            break;
        default:
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "Unknown return value uf m_UefiInfoVol.BiosCompare");
            Refuse(verdict);
            return CheckError(0x05);
        }

        UEFI_BIOS_ID fileId = {};
        m_UefiInfoVol.BiosIdGet(fileId);
        EFI_BIOS_DEPENDENCY_ITEM_FFS min = {}, max = {};
        std::vector<EFI_BIOS_DEPENDENCY_ITEM_FFS> excluded;
        // Now the running BIOS judges the package, using its own limits. This is skipped after a
        // refusal above, since the verdict is already final.
        if (!fVersionRefused && m_hw.BiosDependencyGet(min, max, excluded)) {
            const char* pszRefusal = nullptr;
            // Both limits are inclusive: a file version equal to the minimum or the maximum
            // compares as 0 and passes.
            if (CCUefiImageInfo::BiosCompare(&min.ExclusionBiosId, &fileId) > 0) {
                pszRefusal = "The version of the BIOS in the file is lower than the minimal allowed version named by "
                             "the currently installed BIOS";
            } else if (CCUefiImageInfo::BiosCompare(&max.ExclusionBiosId, &fileId) < 0) {
                pszRefusal = "The version of the BIOS in the file is higher than the maximal allowed version named by "
                             "the currently installed BIOS";
            } else {
                for (const EFI_BIOS_DEPENDENCY_ITEM_FFS& item : excluded) {
                    // An entry whose first id byte is 0 ends the exclude list, so entries behind
                    // it are not looked at.
                    if (reinterpret_cast<const uint8_t*>(&item.ExclusionBiosId)[0] == 0) {
                        break;
                    }
                    if (CCUefiImageInfo::BiosCompare(&item.ExclusionBiosId, &fileId) == 0) {
                        pszRefusal = "The BIOS version in the file is named in the exclude list of the currently "
                                     "installed BIOS";
                        break;
                    }
                }
            }
            if (pszRefusal != nullptr) {
                g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "%s", pszRefusal);
                VersionRefuse(verdict);
            }
        }
        // A package without a BIOS file serves only the BIOS it was made for.
        if (!verdict.m_fBiosUpdate && verdict.m_Consistency == CONSISTENCY_COMPLETE_VALID &&
            verdict.m_Usability != USABILITY_EQUAL_VERSION) {
            // Reached, for example, by a package that lists just an .NVU file and whose version is
            // newer than the running one. Only the consistency drops; m_fNvramUpdate stays set.
            // After a refusal the condition is already false, because Refuse changed the
            // consistency.
            verdict.m_Consistency = CONSISTENCY_UNKNOWN_OR_INVALID;
        }
        // Also stored when the version was refused, as that path does not return early.
        m_BiosId = fileId;
    } else {
        FileListCheck(verdict, m_arFileList);
    }

    verdict.m_csBiosInfo = m_csBupBiosId;
    verdict.m_csSystemInfo = m_csBupSystemId;
    // Depends on the final state of the flag, after possible refusals. Without an NVRAM update the
    // V2 field is left as the caller passed it.
    if (verdict.m_fNvramUpdate) {
        verdict.m_fNvramSetVariablesV2 = m_hw.m_fNvramSetV2;
    }
    return 0;
}

// Starts from "incomplete" and lets either kind of file raise the package to "complete": one BIOS
// file or one .NVU file is enough. The verdict's update flags are only set here and not cleared,
// so clearing them beforehand is the caller's part. m_fBiosFileFound and m_fNvramFileFound, in
// contrast, are reset on each call.
void COvk0021ModuleExt::FileListCheck(COvkBupInfo& verdict, CStrArray& list)
{
    m_fBiosFileFound = false;
    m_fNvramFileFound = false;
    verdict.m_Consistency = CONSISTENCY_INCOMPLETE_INVALID;
    if (list.FindRegular("*.UPD", true) >= 0 || list.FindRegular("*.BIN", true) >= 0 ||
        list.FindRegular("*.UPC", true) >= 0) {
        m_fBiosFileFound = true;
        verdict.m_fBiosUpdate = true;
        verdict.m_Consistency = CONSISTENCY_COMPLETE_VALID;
    } else {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "",
                     "There was no file with a known extension (.upd, .bin, .upc) found");
    }
    if (list.FindRegular("*.NVU", true) >= 0) {
        m_fNvramFileFound = true;
        verdict.m_fNvramUpdate = true;
        verdict.m_Consistency = CONSISTENCY_COMPLETE_VALID;
    }
}

// Picks the first list entry that fits this board, in list order and not in the order of the
// extensions. An empty string means that none fits, which can happen although FileListCheck
// accepted the package, because that check does not compare the board prefix.
CString COvk0021ModuleExt::BiosFileFindInList(CStrArray& list)
{
    CString csBoard;
    OmfSysInfo2Str(csBoard, m_hw.dwBoardId, 0, '_');
    // Cut to five characters, the "D" and the first four of the board text: a board text of
    // "3456_1" gives "D3456".
    const CString csPrefix = CString("D" + csBoard).Left(5);
    static const char* const s_apszExt[] = {".UPD", ".BIN", ".UPC"};
    // Case is ignored as in FileListCheck: a package it accepts names its BIOS file here.
    for (const CString& cs : list) {
        const size_t n = strlen(cs);
        // The length test guarantees that prefix and extension do not overlap and that n - 4 stays
        // inside the name. With "D3456" the shortest accepted name has nine characters, such as
        // "D3456.UPD".
        if (!MscFileNameUsable(cs) || n < strlen(csPrefix) + 4 || strncasecmp(cs, csPrefix, strlen(csPrefix)) != 0) {
            continue;
        }
        for (const char* pszExt : s_apszExt) {
            if (strcasecmp(static_cast<const char*>(cs) + n - 4, pszExt) == 0) {
                return cs;
            }
        }
    }
    CString csList;
    g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "Couldn't find matching BIOS file",
                 "prefix='%s', files: %s", static_cast<const char*>(csPrefix), list.ToString(csList));
    return CString();
}

// No match gives an empty string and not null, so the result can be used as text without a test.
const char* COvk0021ModuleExt::NvramFileFindInList(CStrArray& list)
{
    const int n = list.FindUsableFile("*.NVU", true);
    return n >= 0 ? static_cast<const char*>(list[static_cast<size_t>(n)]) : "";
}

// Copies the elements below the root into the list and adds the BIOS ids from the embedded volume
// where the package does not name them. The elements are inserted first, so they stay in the list
// even when reading the volume fails and its error is returned.
uint32_t COvk0021ModuleExt::OVK_ListBupInfo(uint8_t* pData, uint32_t ulSzData, COvkListBupInfo& list)
{
    memset(&m_BiosId, 0, 7);
    CBupInfo bupInfo;
    bupInfo.BufferLoadFrom(reinterpret_cast<const char*>(pData), ulSzData);
    std::vector<CString> names;
    bupInfo.EnumSubNodes(OVK0021_BUPINFO_ROOT, 0, names);
    // Sorting puts equal names next to each other, which the index count in the loop below needs.
    std::sort(names.begin(), names.end(), [](const CString& a, const CString& b) { return strcmp(a, b) < 0; });
    CString csPrevious;
    uint32_t ulIndex = 0;
    for (const CString& csName : names) {
        // The volume bytes are not listed as text; UefiVolumeGetData reads them when they are
        // needed.
        if (strcmp(csName, "binary") == 0) {
            continue;
        }
        // Counts repeats of one name and starts again at 0 for the next. The sorted names
        // "biosid", "file", "file" are read with the indexes 0, 0 and 1.
        ulIndex = strcmp(csName, csPrevious) == 0 ? ulIndex + 1 : 0;
        csPrevious = csName;
        CString csContent;
        bupInfo.TokenContentGet(OVK0021_BUPINFO_ROOT "\\" + csName, ulIndex, csContent);
        list.Insert(csName, csContent);
    }
    CString csValue;
    const bool fCur = list.Find("CurBiosId", csValue, 0);
    const bool fMin = list.Find("MinBiosId", csValue, 0);
    const bool fVersion = list.Find("MinBiosVersion", csValue, 0);
    // When the package names all three values itself, the volume is not opened and a missing
    // <binary> element causes no error.
    if (fCur && fMin && fVersion) {
        return 0;
    }
    CString csCur, csMin, csMinVersion;
    const uint32_t ulRet = UefiVolumeGetData(bupInfo, csCur, csMin, csMinVersion);
    // A value given by the package wins over the derived one, and an empty result adds no entry.
    // The two tests below follow the same rule.
    if (!fCur && !csCur.IsEmpty()) {
        list.Insert("CurBiosId", csCur);
    }
    if (!fMin && !csMin.IsEmpty()) {
        list.Insert("MinBiosId", csMin);
    }
    if (!fVersion && !csMinVersion.IsEmpty()) {
        list.Insert("MinBiosVersion", csMinVersion);
    }
    return ulRet;
}

// Loads the embedded volume into m_fwfUpdate and m_UefiInfoVol, the same members OVK_CheckBupInfo
// uses, so listing a package replaces what an earlier check left there. Each failure returns
// 0xCC020000 with the output strings untouched.
uint32_t COvk0021ModuleExt::UefiVolumeGetData(CBupInfo& bupInfo, CString& csCurBiosId, CString& csMinBiosId,
                                              CString& csMinBiosVersion)
{
    static const char* const kSig = __PRETTY_FUNCTION__;
    uint32_t ulSize = 0;
    if (bupInfo.TokenContentGetAsBin(s_szTokenBinary, 0, nullptr, 0, &ulSize) != 0 || ulSize == 0) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "Couldn't get <binary> info of BupInfo.xml");
        return ListError();
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[ulSize]);
    if (!buffer) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "pucUefiInfoVol allocation error");
        return ListError();
    }
    uint32_t ulRead = 0;
    // The size must match the one reported by the first call; a partial volume is not analysed.
    if (bupInfo.TokenContentGetAsBin(s_szTokenBinary, 0, buffer.get(), ulSize, &ulRead) != 0 || ulRead != ulSize) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Allocation error");
        return ListError();
    }
    const uint32_t ulRet = ImportAndAnalyze(m_fwfUpdate, m_UefiInfoVol, buffer, ulSize, ListError(), kSig);
    if (ulRet != 0) {
        return ulRet;
    }
    UEFI_BIOS_ID id = {};
    m_UefiInfoVol.BiosIdGet(id);
    BiosIdHex(id, csCurBiosId);
    // The minimum comes from an optional dependency file. Without it both minimum strings stay as
    // passed in and the result is still 0, so OVK_ListBupInfo adds only "CurBiosId".
    if (m_UefiInfoVol.Exists_BiosDependencyFfs()) {
        UEFI_BIOS_ID min = {};
        m_UefiInfoVol.MinBiosIdGet(min);
        BiosIdHex(min, csMinBiosId);
        CCUefiImageInfo::UefiBiosID2Str(&min, csMinBiosVersion);
        // Replaces the element if the description has one and otherwise adds it below the root.
        // OVK_ListBupInfo has already enumerated the elements by then, so its list gets the value
        // through csMinBiosVersion and not from here.
        if (bupInfo.TokenContentSet(s_szTokenMinBiosVersion, 0, csMinBiosVersion) != 0) {
            bupInfo.TokenAdd(OVK0021_BUPINFO_ROOT, 0, "MinBiosVersion", csMinBiosVersion, nullptr);
        }
    } else {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "No BiosDependency.ffs available for MinBiosIdGet");
    }
    return 0;
}
