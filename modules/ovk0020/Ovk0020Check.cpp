// The package check: the files a package carries and whether its BIOS fits the
// running board and is newer, equal or older than the running BIOS.
#include <cstring>
#include <memory>
#include <new>

#include "CBupInfo.h"
#include "CEfiGuid.h"
#include "COvk0020ModuleExt.h"
#include "CSignOnRecord.h"
#include "CZoltTrace.h"
#include "EfiFfs.h"
#include "Ovk0020BupTokens.h"
#include "Ovk0020Util.h"

using namespace ovk0020;

namespace {

// Judges a backup package against the running machine. OVK_CheckBupInfo parses the description
// into members, then takes one of two paths: without an embedded binary the file names alone
// decide, with one the control volume inside it is imported, analysed and compared with the flash
// information of m_hw. FileListCheck runs on both paths and gives a first verdict in the info
// structure, which a board or version mismatch then overrides. m_fJudged tells whether the stored
// board and BIOS ids come from a completed comparison. The two find methods work on whatever list
// they are handed and do not depend on an earlier check.
const char* Bool2Str(bool f) { return f ? "true" : "false"; }

// Compares without regard to case and stops at the first hit. The result goes to the trace only
// and has no influence on the verdict.
void PackTypeTrace(const CString& csPackType)
{
    static const struct {
        const char* pszType;
        const char* pszText;
    } s_types[] = {
        {kPackTypeArchive320, "Romstride 3.20 compatible archive found."},
        {kPackTypeArchive30, "Romstride 3.00 compatible archive found."},
        {kPackTypeArchive2x, "Romstride 2.xx compatible archive found."},
        {kPackTypeIndex, "Index BUP found."},
        {kPackTypeCommon, "Common BUP found."},
    };
    for (const auto& t : s_types) {
        if (csPackType.CompareNoCase(t.pszType) == 0) {
            g_trc.OutTV2(TRC_LEVEL_INFO, "COvk0020ModuleExt::OVK_CheckBupInfo", "Info", t.pszText, "%s", "");
            return;
        }
    }
    // An unknown or empty pack type is not refused; its raw text is traced and the check goes on.
    g_trc.OutTV2(TRC_LEVEL_INFO, "COvk0020ModuleExt::OVK_CheckBupInfo", "Info", "",
                 "Update file with following current specs found: '%s'", static_cast<const char*>(csPackType));
}

}  // namespace

// A return of 0 means that the check ran to its end, not that the package is usable; the caller
// must also read m_Consistency and m_Usability. For example, a package with only an .NVU file and
// a newer embedded BIOS passes FileListCheck as complete, is then set to
// CONSISTENCY_UNKNOWN_OR_INVALID because it has no BIOS file and the versions differ, and still
// returns 0.
uint32_t COvk0020ModuleExt::OVK_CheckBupInfo(uint8_t* pData, uint32_t ulSzData, COvkBupInfo& info)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "ulSzData=%u", static_cast<unsigned>(ulSzData));
    const uint32_t ulError = OVK_STATUS_MAKE(OVK_OP_CHECK_BUP_INFO, OVK_RSN_INTERNAL);
    const uint32_t ulMismatch = OVK_STATUS_MAKE(OVK_OP_CHECK_BUP_INFO, OVK_RSN_INVALID_FILE);
    if (!m_hw) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "module not installed", "%s", "");
        return ulError;
    }
    // An unparsable description reads as one without tokens.
    CBupInfo bup;
    // A null pointer is paired with length 0, whatever size the caller gave.
    bup.BufferLoadFrom(reinterpret_cast<const char*>(pData), pData != nullptr ? ulSzData : 0);
    // Cleared ahead of the steps that can return early, so that a failed check does not leave the
    // ids of an earlier package marked as judged.
    m_fJudged = false;
    bup.TokenContentGet(CBupInfo::s_szTokenManufacturerV1, 0, m_csManufacturer);
    bup.TokenContentGet(CBupInfo::s_szTokenSystemIdV1, 0, m_csPackageSystemId);
    bup.TokenContentGet(CBupInfo::s_szTokenBiosIdV1, 0, m_csPackageBiosId);
    CString csPackType;
    bup.TokenContentGet(CBupInfo::s_szTokenPackTypeV1, 0, csPackType);
    PackTypeTrace(csPackType);
    m_arPackageFiles.clear();
    // File tokens are read by index until the first one that cannot be had: with three of them,
    // indexes 0 to 2 are stored and index 3 ends the loop. The list is emptied first, so names of
    // an earlier package do not mix in.
    for (uint32_t i = 0;; ++i) {
        CString csFile;
        if (bup.TokenContentGet(CBupInfo::s_szTokenFileV1, i, csFile) != 0)
            break;
        m_arPackageFiles.push_back(csFile);
    }

    std::unique_ptr<uint8_t[]> binary;
    uint32_t ulBinary = 0;
    // The first call passes no buffer and only asks for the size; the second one below reads the
    // data. A missing or empty binary is no error, it selects the check by file names.
    if (bup.TokenContentGetAsBin(CBupInfo::s_szTokenBinaryV1, 0, nullptr, 0, &ulBinary) != 0 || ulBinary == 0) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "Couldn't get <binary> info of BupInfo.xml",
                     "%s", "");
    } else {
        binary.reset(new (std::nothrow) uint8_t[ulBinary]);
        if (!binary) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "pucUefiInfoVol allocation error",
                         "std::bad_alloc (%u bytes)", static_cast<unsigned>(ulBinary));
            return ulError;
        }
        uint32_t ulRead = 0;
        // A failed or short read drops the buffer, and the package is then treated like one
        // without a binary.
        if (bup.TokenContentGetAsBin(CBupInfo::s_szTokenBinaryV1, 0, binary.get(), ulBinary, &ulRead) != 0 ||
            ulRead != ulBinary)
            binary.reset();
    }
    // FileListCheck only ever sets this flag to true, so it has to be cleared before either path
    // calls it.
    info.m_fBiosUpdate = false;
    if (!binary) {
        FileListCheck(info, m_arPackageFiles);
    } else {
        // The package's control volumes: the analysis points into the image.
        m_UefiInfoVol.cleanup();
        // The image may go only after the analysis that points into it has been cleaned up.
        m_PackageImage.CleanUp();
        m_PackageImage.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), true);
        if (m_PackageImage.DataImportNChk(binary.get(), ulBinary) != EFI_SUCCESS) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "DataImportNChk failed", "%s", "");
            return ulError;
        }
        // The image needs the buffer beyond this function, so the unique_ptr gives it up here. Up
        // to this point it still frees the buffer when the import fails.
        binary.release();
        if (m_UefiInfoVol.Analyze(m_PackageImage, false) != EFI_SUCCESS) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Error", "Could not find EFIINFO firmware volume", "%s",
                         "");
            return ulError;
        }
        // Must come before the comparison with the board, whose mismatch branches take back flags
        // that this call may set.
        FileListCheck(info, m_arPackageFiles);
        const COvk0020FlashInfo& fi = m_hw->FlashInfoGet();
        const uint32_t ulBoard = m_UefiInfoVol.BoardIdGet();
        const uint32_t ulVariant = m_UefiInfoVol.BoardVariantIdGet();
        const bool fBoard = ulBoard == fi.ulBoardId;
        // Only one pair of ids is traced: the variants if the boards agree, otherwise the board
        // ids, even when both differ.
        if (!fBoard || ulVariant != fi.ulBoardVariantId) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning",
                         fBoard ? "Board variant ID's don't match" : "Board ID's don't match",
                         "active=0x%8.8lx, file=0x%8.8lx",
                         static_cast<unsigned long>(fBoard ? fi.ulBoardVariantId : fi.ulBoardId),
                         static_cast<unsigned long>(fBoard ? ulVariant : ulBoard));
            // Overrides what FileListCheck found for BIOS and NVRAM; the microcode flag stays as
            // it was.
            info.m_Consistency = CONSISTENCY_UNKNOWN_OR_INVALID;
            info.m_fBiosUpdate = false;
            info.m_fNvramUpdate = false;
            return ulMismatch;
        }
        // The result is read from the package's side: 1 means that the package is newer than the
        // running BIOS, -1 that it is older. A value outside -1 to 1 is handled like a mismatch.
        const int nCompare = m_UefiInfoVol.BiosCompare(fi.BiosId, true, true, true);
        if (nCompare == 1) {
            info.m_Usability = USABILITY_NEWER_VERSION;
        } else if (nCompare == 0) {
            info.m_Usability = USABILITY_EQUAL_VERSION;
        } else if (nCompare == -1) {
            info.m_Usability = USABILITY_OLDER_VERSION;
        } else {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning",
                         "Unknown return value uf m_UefiInfoVol.BiosCompare", "ret=%d", nCompare);
            info.m_Consistency = CONSISTENCY_UNKNOWN_OR_INVALID;
            info.m_fBiosUpdate = false;
            info.m_fNvramUpdate = false;
            return ulMismatch;
        }
        // Reached only with matching board ids and a known comparison result; the path without a
        // binary leaves the flag false.
        m_fJudged = true;
        m_ulJudgedBoardId = ulBoard;
        m_ulJudgedBoardVariantId = ulVariant;
        m_UefiInfoVol.BiosIdGet(m_JudgedBiosId);
    }
    // A package without BIOS image is usable on the same BIOS version only.
    if (!info.m_fBiosUpdate && info.m_Consistency == CONSISTENCY_COMPLETE_VALID &&
        info.m_Usability != USABILITY_EQUAL_VERSION)
        info.m_Consistency = CONSISTENCY_UNKNOWN_OR_INVALID;
    info.m_csBiosInfo = m_csPackageBiosId;
    info.m_csSystemInfo = m_csPackageSystemId;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=0, usability=%d, consistency=%d",
                 static_cast<int>(info.m_Usability), static_cast<int>(info.m_Consistency));
    return 0;
}

// Starts from incomplete, and one file of any of the three kinds is enough for complete: a list
// with a single .PDB file yields a microcode update and CONSISTENCY_COMPLETE_VALID. An empty list
// stays incomplete.
void COvk0020ModuleExt::FileListCheck(COvkBupInfo& info, CStrArray& files)
{
    m_fBiBiosFileFound = false;
    m_fBiNvramFileFound = false;
    m_fBiMicrocodeFileFound = false;
    info.m_Consistency = CONSISTENCY_INCOMPLETE_INVALID;
    // The search returns an index, negative for no match, so 0 is a hit.
    if (files.FindUsableFile("*.UPC", true) >= 0 || files.FindUsableFile("*.UPD", true) >= 0) {
        m_fBiBiosFileFound = true;
        info.m_fBiosUpdate = true;
        info.m_Consistency = CONSISTENCY_COMPLETE_VALID;
    }
    int nMicro = files.FindUsableFile("*.PDB", true);
    if (nMicro < 0)
        nMicro = files.FindUsableFile("P6_INTEL.ALL", true);
    if (nMicro >= 0) {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "Microcode update file found", "name='%s'",
                     static_cast<const char*>(files[nMicro]));
        // Written only on a hit; m_fBiMicrocodeFileFound tells whether the name belongs to the
        // list checked last.
        m_csMicrocodeFileName = files[nMicro];
        m_fBiMicrocodeFileFound = true;
        info.m_fMCodeUpdate = true;
        info.m_Consistency = CONSISTENCY_COMPLETE_VALID;
    }
    if (files.FindUsableFile("*.NVU", true) >= 0) {
        m_fBiNvramFileFound = true;
        info.m_fNvramUpdate = true;
        info.m_Consistency = CONSISTENCY_COMPLETE_VALID;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "",
                 "pBupInfo\nfBiosUpdate=%s\nfNvramUpdate=%s\nfMCodeUpdate=%s", Bool2Str(info.m_fBiosUpdate),
                 Bool2Str(info.m_fNvramUpdate), Bool2Str(info.m_fMCodeUpdate));
}

// Returns the first usable name that fits the running board, or an empty string. The prefix is
// compared with case, the extension without: for the prefix D3062, D3062x.upc is taken and
// d3062x.UPC is not.
CString COvk0020ModuleExt::BiosFileFindInList(CStrArray& files)
{
    CString csBoard;
    OmfSysInfo2Str(csBoard, m_hw ? m_hw->BoardIdGet() : 0, 0, '_');
    // Keeps the D and at most the first four characters of the board text, so a text starting with
    // 3062 gives D3062.
    const CString csPrefix = (CString("D") + csBoard).Left(5);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Info", "", "Searching for BIOS file %s*.UPC or %s*.UPD",
                 static_cast<const char*>(csPrefix), static_cast<const char*>(csPrefix));
    for (const CString& cs : files) {
        if (!MscFileNameUsable(cs) || cs.GetLength() < 4 ||
            strncmp(cs, csPrefix, static_cast<size_t>(csPrefix.GetLength())) != 0)
            continue;
        const CString csExt = cs.Right(4);
        if (csExt.CompareNoCase(".UPC") == 0 || csExt.CompareNoCase(".UPD") == 0)
            return cs;
    }
    CString csList;
    files.ToString(csList);
    g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Warning", "Couldn't find matching BIOS file",
                 "file list='%s'", static_cast<const char*>(csList));
    return CString();
}

// Unlike the BIOS search this one has no board prefix; the first usable .NVU name wins, and an
// empty string means none.
CString COvk0020ModuleExt::NvramFileFindInList(CStrArray& files)
{
    const int n = files.FindUsableFile("*.NVU", true);
    return n >= 0 ? files[n] : CString();
}
