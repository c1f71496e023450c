// The update package check: pack type, file list, the binary OMF header and
// the verdict the host reads back.
#include <cstdio>
#include <cstring>
#include <vector>

#include "CBupInfo.h"
#include "COvk0010App.h"
#include "CZoltTrace.h"
#include "MscFile.h"

namespace {

const char* const SIG_CHECK = "COvk0010App::OVK_CheckBupInfo";
const char* const SIG_HEADER = "BOOL COvk0010App::OmfHeaderCheck(tagZqBupInfo*, COmfBase*, CMapStringToString&)";
const char* const SIG_LIST = "void COvk0010App::FileListCheck(tagZqBupInfo*, COmfBase*, CStringArray&)";
const char* const KEY_BASE_VERSION = "BaseVersionRequired";

const char* const TOKEN_MANUFACTURER = "bupinfo\\manufacturer";
const char* const TOKEN_SYSTEMID = "bupinfo\\systemid";
const char* const TOKEN_BIOSID = "bupinfo\\biosid";
const char* const TOKEN_PACKTYPE = "bupinfo\\packtype";
const char* const TOKEN_FILE = "bupinfo\\file";
const char* const TOKEN_BINARY = "bupinfo\\binary";
const char* const TOKEN_BASE_VERSION = "bupinfo\\BaseVersionRequired";

// Two separate scales in one enum: the USABILITY values go into iUsability and compare versions,
// the CONSISTENCY values go into iConsistency and judge the package. Numbers repeat between them,
// so -3 has a meaning only together with its field.
enum {
    USABILITY_INCOMPATIBLE_VERSION = -3,
    USABILITY_OBSOLETE_VERSION = -2,
    USABILITY_OLDER_VERSION = -1,
    USABILITY_EQUAL_VERSION = 0,
    USABILITY_NEWER_VERSION = 1,
    USABILITY_MAJOR_VERSION = 2,
    CONSISTENCY_UNKNOWN_OR_INVALID = -3,
    CONSISTENCY_INCOMPLETE_INVALID = -1,
    CONSISTENCY_INCOMPLETE_VALID_BY_USER = 0,
    CONSISTENCY_INCOMPLETE_VALID = 1,
    CONSISTENCY_COMPLETE_VALID = 2,
};

// One row per known pack type. fArchive and ulMacVariant are copied to the members and steer the
// later checks; fError merely raises the trace level and does not stop the check.
struct CPackType {
    const char* pszName;
    uint16_t fArchive;
    uint32_t ulMacVariant;
    bool fError;
    const char* pszTrace;
};
const CPackType s_aPackTypes[] = {
    {"ROMSTRIDE_320_ARCHIVE", 1, 0, false, "Romstride 3.20 compatible archive found."},
    {"ROMSTRIDE_30_ARCHIVE", 1, 1, false, "Romstride 3.00 compatible archive found."},
    {"ROMSTRIDE_2X_ARCHIVE", 1, 2, false, "Romstride 2.xx compatible archive found."},
    {"ROMSTRIDE_INDEX", 0, 0, true, "index bup found, but not supported."},
    {"ROMSTRIDE_COMMON", 0, 0, true, "common bup found, but not supported."},
};

// Writes a field of the result only when it lies inside the caller's size.
class CResult {
public:
    CResult(ZQ_BUP_INFO* p, uint32_t ulBound) : m_p(p), m_ulBound(ulBound) {}
    template <class TField>
    void Set(size_t nOffset, TField value)
    {
        if (m_p != nullptr && nOffset + sizeof(TField) <= m_ulBound)
            memcpy(reinterpret_cast<uint8_t*>(m_p) + nOffset, &value, sizeof(TField));
    }
    ZQ_BUP_INFO* m_p;
    uint32_t m_ulBound;
};

// The cast to the field's own type decides how many bytes are written. Without it an enum or int
// value given for a 16-bit flag would run over into the field behind it.
#define RESULT_SET(result, field, value)                                                                               \
    (result).Set(offsetof(ZQ_BUP_INFO, field), static_cast<decltype(ZQ_BUP_INFO::field)>(value))

// The bound of the result the methods below write: kept per check call.
uint32_t s_ulResultBound = 0;

bool EndsWithNoCase(const CString& cs, const char* pszEnd)
{
    const int nEnd = static_cast<int>(strlen(pszEnd));
    return cs.GetLength() >= nEnd && cs.Right(nEnd).CompareNoCase(pszEnd) == 0;
}

const char* BoolText(bool f) { return f ? "TRUE" : "FALSE"; }

}  // namespace

// Reads a hexadecimal ID with or without a 0x prefix, so "0x310" and "310" both give 0x310. Null
// or text that doesn't start with a hex number gives 0, and parsing stops at the first character
// that is no hex digit.
uint32_t COvk0010App::BiosIdFromStr(const char* pszText)
{
    if (pszText == nullptr)
        return 0;
    const char* p = pszText;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    unsigned long ul = 0;
    if (sscanf(p, "%lx", &ul) != 1)
        return 0;
    return static_cast<uint32_t>(ul);
}

// Reads the package description into members, picks the pack type, collects the file names, then
// judges the binary header with OmfHeaderCheck and the file list with FileListCheck. The BIOS and
// system ID texts are added at the end in each case, even if the header is unusable and an error
// is returned.
uint32_t COvk0010App::OVK_CheckBupInfo(uint8_t* pData, uint32_t ulSzData, ZQ_BUP_INFO* pInfo, uint32_t* pulSize)
{
    if (pInfo == nullptr) {
        if (pulSize != nullptr)
            *pulSize = *pulSize <= sizeof(ZQ_BUP_INFO) - 1 ? sizeof(ZQ_BUP_INFO) + ovk_legacy::ZQ_BUP_TEXT_ROOM
                                                           : *pulSize + ovk_legacy::ZQ_BUP_TEXT_ROOM;
        return 0;
    }
    const uint32_t ulBound = pulSize != nullptr ? *pulSize : pInfo->ulSize;
    // OmfHeaderCheck and FileListCheck get only the structure pointer and take the bound from
    // here, so it has to be set before either of them is called.
    s_ulResultBound = ulBound;
    CResult result(pInfo, ulBound);

    CBupInfo bup;
    if (pData != nullptr && ulSzData != 0)
        bup.BufferLoadFrom(reinterpret_cast<const char*>(pData), ulSzData);
    // The return values of the reads below aren't looked at, so without clearing, a package
    // lacking one of these elements would show the text of the package checked before.
    m_csBupManufacturer.Empty();
    m_csBupSystemId.Empty();
    m_csBupBiosId.Empty();
    CString csPackType;
    bup.TokenContentGet(TOKEN_MANUFACTURER, 0, m_csBupManufacturer);
    bup.TokenContentGet(TOKEN_SYSTEMID, 0, m_csBupSystemId);
    bup.TokenContentGet(TOKEN_BIOSID, 0, m_csBupBiosId);
    bup.TokenContentGet(TOKEN_PACKTYPE, 0, csPackType);
    // Defaults for a pack type that is not in the table: such a package counts as a plain update,
    // not as an archive, and uses MAC variant 0.
    m_fBiArchive = 0;
    m_ulMacVariant = 0;
    const CPackType* pType = nullptr;
    for (const CPackType& type : s_aPackTypes) {
        if (csPackType.CompareNoCase(type.pszName) == 0)
            pType = &type;
    }
    if (pType != nullptr) {
        m_fBiArchive = pType->fArchive;
        m_ulMacVariant = pType->ulMacVariant;
        g_trc.OutTV2(pType->fError ? TRC_LEVEL_ERROR : TRC_LEVEL_INFO, SIG_CHECK, "Internal", pType->pszTrace, nullptr);
    } else {
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_CHECK, "Internal", "Update file with following current specs found.",
                     "packtype='%s'", static_cast<const char*>(csPackType));
    }

    m_arBupFiles.clear();
    // The file elements are numbered from 0 without gaps, so the first failed read marks the end
    // of the list.
    for (uint32_t i = 0;; ++i) {
        CString csFile;
        if (bup.TokenContentGet(TOKEN_FILE, i, csFile) != 0)
            break;
        m_arBupFiles.push_back(csFile);
    }

    std::vector<uint8_t> vBinary;
    uint32_t ulBinary = 0;
    // A first read without a buffer only asks for the size. The second one, below, fetches the
    // bytes into a buffer of that size.
    const bool fBinary = bup.TokenContentGetAsBin(TOKEN_BINARY, 0, nullptr, 0, &ulBinary) == 0 && ulBinary != 0;
    std::map<CString, CString> keys;
    CString csBase;
    if (bup.TokenContentGet(TOKEN_BASE_VERSION, 0, csBase) == 0 && !csBase.IsEmpty())
        keys[KEY_BASE_VERSION] = csBase;
    // Set to "no" before anything is judged. Only FileListCheck can turn the BIOS flag on, and
    // m_fJudged becomes true only for a header that passes, so an early exit leaves neither set
    // from a former check.
    RESULT_SET(result, fBiosUpdate, 0);
    m_fJudged = false;

    uint32_t ulRet = 0;
    if (fBinary) {
        vBinary.resize(ulBinary);
    }
    if (!fBinary || bup.TokenContentGetAsBin(TOKEN_BINARY, 0, vBinary.data(), ulBinary, &ulBinary) != 0) {
        // Without a readable header the BIOS can't be judged; the null image tells FileListCheck
        // to consider microcode alone.
        FileListCheck(pInfo, nullptr, m_arBupFiles);
    } else {
        COmfBios header;
        header.Init(m_ulMacVariant);
        if (!header.HeaderSet(reinterpret_cast<POMF_HEADER>(vBinary.data()), ulBinary)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_CHECK, "Internal", "OMF header of the package is unusable", "size=%u",
                         ulBinary);
            ulRet = OVK0010_ERR_CHECK_HEADER;
        } else {
            // A starting value only. OmfHeaderCheck lowers it when it rejects the header, and
            // FileListCheck replaces it with its own verdict when the header passes.
            RESULT_SET(result, iConsistency, CONSISTENCY_COMPLETE_VALID);
            if (OmfHeaderCheck(pInfo, &header, keys)) {
                m_fJudged = true;
                // Board, BIOS ID and block mask of the accepted header are kept, so that they
                // describe exactly the header this verdict was given for.
                m_dwJudgedBoard = header.HeaderGet()->dwBoardId;
                m_dwJudgedBios = header.HeaderBiosDWGet();
                m_usJudgedMask = header.HeaderGet()->update_block;
                FileListCheck(pInfo, &header, m_arBupFiles);
            }
            for (unsigned i = 0; i < 4; ++i)
                result.Set(offsetof(ZQ_BUP_INFO, aulPowerState) + 4 * i, uint32_t(1));
            for (unsigned i = 0; i < 3; ++i)
                result.Set(offsetof(ZQ_BUP_INFO, afReserved) + 2 * i, uint16_t(0));
        }
    }
    char* pBase = reinterpret_cast<char*>(pInfo);
    uint32_t ulPos = ovk_legacy::ZQ_BUP_TEXTS_AT;
    // The offset of each text is stored first, then the text is written if the position is still
    // inside the bound. The system ID starts where MscVariableStringSet says the BIOS ID ended.
    RESULT_SET(result, ulOfsBiosId, ulPos);
    if (ulPos < ulBound)
        ulPos = MscVariableStringSet(pBase, m_csBupBiosId, ulPos, ulBound);
    RESULT_SET(result, ulOfsSystemId, ulPos);
    if (ulPos < ulBound)
        MscVariableStringSet(pBase, m_csBupSystemId, ulPos, ulBound);
    return ulRet;
}

// Tests run from general to specific and stop at the first failure: record type, update area,
// board, version against the installed one, lowest allowed version, required base version.
// iUsability may be written early and then overwritten by a later test. Only a header that passes
// them all reaches the sector list.
BOOL COvk0010App::OmfHeaderCheck(ZQ_BUP_INFO* pInfo, COmfBase* pImage, std::map<CString, CString>& keys)
{
    CResult result(pInfo, s_ulResultBound);
    m_fNvramInvalidate = 0;
    m_fCmosInvalidate = 0;
    m_fMajorChangeAllowed = 0;
    const tagOMFHeader* pHdr = pImage->HeaderGet();
    // Common exit for a refusal: marks the package invalid, traces the reason and yields FALSE, so
    // callers can return its result directly. The obsolete and incompatible helpers below set
    // iUsability first and then go through it.
    auto reject = [&](const char* pszTrace) {
        RESULT_SET(result, iConsistency, CONSISTENCY_UNKNOWN_OR_INVALID);
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_HEADER, "Internal", pszTrace, nullptr);
        return FALSE;
    };
    if (pHdr->record_type != OMF_RT_PLAIN && pHdr->record_type != OMF_RT_PACKED) {
        RESULT_SET(result, iConsistency, CONSISTENCY_UNKNOWN_OR_INVALID);
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_HEADER, "Internal", "Header has unknown record type", "type=%2.2x",
                     pHdr->record_type);
        return FALSE;
    }
    if (pHdr->update_area & OMF_AREA_STANDARD_CMOS)
        return reject("Header has update_area.uc.fStandardCMOS bit set");
    if (pHdr->update_area & OMF_AREA_RESERVED)
        return reject("Header has update_area.uc.fNvramAccess bit set");
    if (pHdr->dwBoardId != m_SysInfo.dwBoardId) {
        RESULT_SET(result, iConsistency, CONSISTENCY_UNKNOWN_OR_INVALID);
        g_trc.OutTV2(TRC_LEVEL_ERROR, SIG_HEADER, "Internal", "board ID does not match system",
                     "board ID=%8.8x, sytem= %8.8x", pHdr->dwBoardId, m_SysInfo.dwBoardId);
        return FALSE;
    }
    const uint32_t dwFile = pImage->HeaderBiosDWGet();
    const uint32_t dwSystem = m_SysInfo.dwBiosId;
    const uint32_t dwLowest = m_SysInfo.dwGtAllowedBiosId;
    for (const auto& id :
         {std::make_pair("file", dwFile), std::make_pair("system", dwSystem), std::make_pair("lowest", dwLowest)}) {
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_HEADER, "Internal", id.first, "BIOS type=%u, minor version=%u, revision=%u",
                     TypeExtract(id.second), MinorExtract(id.second), RevisionExtract(id.second));
    }
    // With the same type and minor version only the revision differs, and none of the three
    // outcomes rejects the file here. File revision 5 on a system at 7 is reported as older, and
    // the check goes on to the limits below.
    if (TypeExtract(dwFile) == TypeExtract(dwSystem) && MinorExtract(dwFile) == MinorExtract(dwSystem)) {
        const uint32_t ulFileRev = RevisionExtract(dwFile), ulSysRev = RevisionExtract(dwSystem);
        RESULT_SET(result, iUsability,
                   ulFileRev < ulSysRev   ? USABILITY_OLDER_VERSION
                   : ulFileRev > ulSysRev ? USABILITY_NEWER_VERSION
                                          : USABILITY_EQUAL_VERSION);
    } else {
        // Another type or minor version is refused unless the profile allows it; the default of 0
        // means refusal.
        m_fMajorChangeAllowed = ProfileInt("Ovk00AllowMajorVersionChange", 0) != 0 ? 1 : 0;
        const int nKillCmos = ProfileInt("Ovk00KillCmosForUpdate", 0);
        if (!m_fMajorChangeAllowed)
            return reject("Different BIOS type or MinorVersion, image file does not fit, wrong bios type");
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_HEADER, "Internal",
                     "support enabled by 'Ovk00AllowMajorVersionChange' entry in section 'Ovk0010.so' of profile",
                     nullptr);
        RESULT_SET(result, iUsability, USABILITY_MAJOR_VERSION);
        // After a major change the NVRAM is marked invalid in each case. CMOS is marked only if
        // the profile asks for it and the package is not an archive, since an archive may bring
        // its own CMOS data.
        m_fNvramInvalidate = 1;
        m_fCmosInvalidate = m_fBiArchive == 0 && nKillCmos != 0 ? 1 : 0;
    }
    auto obsolete = [&](const char* pszTrace) {
        RESULT_SET(result, iUsability, USABILITY_OBSOLETE_VERSION);
        return reject(pszTrace);
    };
    // Type, minor version and revision are compared in that order, and a lower part counts only
    // when the higher ones are equal. The limit itself is refused too: with a lowest revision of
    // 4, a file at 4 is obsolete and one at 5 passes.
    if (TypeExtract(dwFile) < TypeExtract(dwLowest))
        return obsolete("Obsolete BIOS type");
    if (TypeExtract(dwFile) == TypeExtract(dwLowest)) {
        if (MinorExtract(dwFile) < MinorExtract(dwLowest))
            return obsolete("Obsolete BIOS version");
        if (MinorExtract(dwFile) == MinorExtract(dwLowest) && RevisionExtract(dwFile) <= RevisionExtract(dwLowest))
            return obsolete("Obsolete BIOS revision");
    }
    // The base version is a demand on the installed BIOS, not on the file, and the type is left
    // out of the comparison. With a base of minor 2, revision 5, an installed 2/4 is refused,
    // while 2/5 and 3/0 pass. A package without the key has no such demand.
    auto it = keys.find(KEY_BASE_VERSION);
    if (it != keys.end()) {
        const uint32_t dwBase = BiosIdFromStr(it->second);
        CString csSys, csBase;
        COmfBase::SysInfo2Str(0, dwSystem, csSys, '.');
        COmfBase::SysInfo2Str(0, dwBase, csBase, '.');
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_HEADER, "Internal", "", "installed='%s', base='%s'",
                     static_cast<const char*>(csSys), static_cast<const char*>(csBase));
        auto incompatible = [&](const char* pszTrace) {
            RESULT_SET(result, iUsability, USABILITY_INCOMPATIBLE_VERSION);
            return reject(pszTrace);
        };
        if (MinorExtract(dwSystem) < MinorExtract(dwBase))
            return incompatible("Incompatible BIOS version (below base version)");
        if (MinorExtract(dwSystem) == MinorExtract(dwBase)) {
            if (RevisionExtract(dwSystem) < RevisionExtract(dwBase))
                return incompatible("Incompatible BIOS revision installed");
            g_trc.OutTV2(TRC_LEVEL_INFO, SIG_HEADER, "Internal",
                         "Installed revision greater or equal than base version.", nullptr);
        } else {
            g_trc.OutTV2(TRC_LEVEL_INFO, SIG_HEADER, "Internal",
                         "Minor version of installed BIOS greater than base version.", nullptr);
        }
    } else {
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_HEADER, "Internal", "BIOS type of installed BIOS greater than base version.",
                     nullptr);
    }
    // Turns the block mask into a list in rising order, one entry per set bit: a mask of 0x0005
    // gives blocks 0 and 2.
    m_arSectorsToFlash.clear();
    for (uint32_t n = 0; n < 16; ++n) {
        if (pHdr->update_block & (1u << n))
            m_arSectorsToFlash.push_back({n, 0, 0});
    }
    return TRUE;
}

// Finds the first usable name that starts with "D" and the first four characters of the board text
// and ends in .omf or .ocf, whatever the case. On failure csName is emptied, so a caller can't go
// on with an old name.
BOOL COvk0010App::BiosFileFindInList(const std::vector<CString>& list, CString& csName)
{
    CString csBoard;
    COmfBase::SysInfo2Str(m_SysInfo.dwBoardId, 0, csBoard, '_');
    const CString csPrefix = (CString("D") + csBoard).Left(5);
    g_trc.OutTV2(TRC_LEVEL_INFO, "COvk0010App::BiosFileFindInList", "Internal", "", "Searching for BIOS file '%s*.o?f'",
                 static_cast<const char*>(csPrefix));
    for (size_t i = 0; i < list.size(); ++i) {
        const CString& cs = list[i];
        if (MscFileNameUsable(cs) && cs.GetLength() >= csPrefix.GetLength() &&
            cs.Left(csPrefix.GetLength()).CompareNoCase(csPrefix) == 0 &&
            (EndsWithNoCase(cs, ".omf") || EndsWithNoCase(cs, ".ocf"))) {
            csName = cs;
            g_trc.OutTV2(TRC_LEVEL_INFO, "COvk0010App::BiosFileFindInList", "Internal", "",
                         "Found BIOS File '%s' at index %d", static_cast<const char*>(cs), static_cast<int>(i));
            return TRUE;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_WARNING, "COvk0010App::BiosFileFindInList", "Internal", "Couldn't find matching BIOS file",
                 nullptr);
    csName.Empty();
    return FALSE;
}

// Works in three stages: flags for missing BIOS, NVRAM and transfer files from the header's
// references, then flags for microcode files from the CPU signatures, then the verdict from both.
// A null image skips the references and leaves only microcode open for update.
void COvk0010App::FileListCheck(ZQ_BUP_INFO* pInfo, COmfBase* pImage, const std::vector<CString>& list)
{
    CResult result(pInfo, s_ulResultBound);
    // Cleared together because the code below mostly just sets flags; one left over from the last
    // package would otherwise spoil this verdict.
    m_fBiMcuEligible = m_fBiNewP6FileMissing = m_fBiOldP6FileMissing = m_fBiAmdFileMissing = 0;
    m_fBiBiosMissing = m_fBiNvramReferenced = m_fBiNvramMissing = 0;
    m_fBiModuleTransfer = m_fBiModuleTransferMissing = m_fBiUnsupported = 0;

    if (pImage != nullptr) {
        CString csHeader;
        pImage->Header2Str(csHeader);
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_LIST, "Internal", "Header information of OMF file", "%s",
                     static_cast<const char*>(csHeader));
        const uint8_t ucNext = pImage->HeaderGet()->next_file;
        if (ucNext & OMF_NEXT_EXE) {
            m_fBiUnsupported = 1;
            g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_LIST, "Internal", "", "m_fBiUnsupported = %s", BoolText(true));
        }
        if (ucNext & OMF_NEXT_OMF) {
            m_fBiNvramReferenced = 1;
            // The header names the configuration file without its extension, so it is added before
            // the search in the list.
            const CString csNvram = pImage->NextFileNameGet() + ".omf";
            if (!MscStringListFindItem(csNvram, list, TRUE)) {
                m_fBiNvramMissing = 1;
                g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_LIST, "Internal", "", "m_fBiNvramMissing = %s", BoolText(true));
            }
        }
        CString csBios;
        m_fBiBiosMissing = BiosFileFindInList(list, csBios) ? 0 : 1;
        if ((ucNext & OMF_NEXT_TRANSFER) && !m_fBiBiosMissing) {
            m_fBiModuleTransfer = 1;
            // The transfer file shares the BIOS file's name apart from its first letter. The 5
            // takes off that letter and the four characters of the extension: "D1234.omf" has
            // length 9, Mid(1, 4) gives "1234", and the file sought is "m1234.omf". This needs a
            // found BIOS file, hence the test above.
            const CString csTransfer = CString("m") + csBios.Mid(1, csBios.GetLength() - 5) + ".omf";
            if (!MscStringListFindItem(csTransfer, list, TRUE)) {
                m_fBiModuleTransferMissing = 1;
                g_trc.OutTV2(TRC_LEVEL_WARNING, SIG_LIST, "Internal", "", "Required module transfer file '%s' missing!",
                             static_cast<const char*>(csTransfer));
            }
        }
    } else {
        m_fBiBiosMissing = 1;
        m_fBiNvramMissing = 1;
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_LIST, "Internal", "m_fBiBiosMissing = TRUE", nullptr);
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_LIST, "Internal", "m_fBiNvramMissing = TRUE", nullptr);
    }

    // Only the first signature decides whether microcode files matter at all. An empty list counts
    // as 0 and so is not eligible, and the missing flags for microcode then stay 0.
    const uint32_t ulFirstSig = m_arCpuSig.empty() ? 0 : m_arCpuSig.front();
    m_fBiMcuEligible = ulFirstSig > 0x5FF ? 1 : 0;
    if (m_fBiMcuEligible) {
        m_fBiNewP6FileMissing = MscStringListFindItem("P6_INTEL.*", list, TRUE) ? 0 : 1;
        for (uint32_t ulSig : m_arCpuSig) {
            char szName[32];
            bool fFound = false;
            // The platform's own file is tried first, then the general .BRX file. Signature 0x652
            // with platform ID 3 looks for "P6_0652.002" and then "P6_0652.BRX"; signature 0x633
            // goes straight to "P6_0633.BRX". The ID is stored one higher than the extension, and
            // 0 means there is none to try.
            if (m_SysInfo.dwPlatformId != 0 && (ulSig & 0xFFF) > 0x64F) {
                snprintf(szName, sizeof(szName), "P6_%4.4x.%3.3d", ulSig, static_cast<int>(m_SysInfo.dwPlatformId - 1));
                fFound = MscStringListFindItem(szName, list, FALSE);
            }
            if (!fFound) {
                snprintf(szName, sizeof(szName), "P6_%4.4x.BRX", ulSig);
                fFound = MscStringListFindItem(szName, list, FALSE);
            }
            m_fBiOldP6FileMissing = fFound ? 0 : 1;
            g_trc.OutTV2(TRC_LEVEL_INFO, SIG_LIST, "Internal", "", "m_fBiOldP6FileMissing = %s",
                         BoolText(m_fBiOldP6FileMissing != 0));
        }
        CStrArray arList(list.begin(), list.end());
        // FindRegular gives an index, so 0 is a hit on the first name and only a negative value
        // means missing.
        m_fBiAmdFileMissing = arList.FindRegular("AMDCPUP.*", true) < 0 ? 1 : 0;
        g_trc.OutTV2(TRC_LEVEL_INFO, SIG_LIST, "Internal", "",
                     "m_fBiNewP6FileMissing=%s, m_fBiOldP6FileMissing=%s, m_fBiAmdFileMissing=%s",
                     BoolText(m_fBiNewP6FileMissing), BoolText(m_fBiOldP6FileMissing), BoolText(m_fBiAmdFileMissing));
    }
    const bool fAllMicrocodeMissing = m_fBiNewP6FileMissing && m_fBiOldP6FileMissing && m_fBiAmdFileMissing;

    if (pImage != nullptr) {
        uint16_t fBios = 1, fMCode = 1, fCmos = 1;
        int nConsistency = CONSISTENCY_COMPLETE_VALID;
        // The worst case is tested first and the first match wins, so a missing BIOS file
        // outweighs the rest. An archive with its BIOS file but without the referenced NVRAM file
        // ends at CONSISTENCY_INCOMPLETE_VALID_BY_USER, with BIOS and microcode flags 1 and the
        // CMOS flag 0.
        if (m_fBiBiosMissing) {
            nConsistency = CONSISTENCY_INCOMPLETE_INVALID;
            fBios = 0;
            fCmos = 0;
        } else if (m_fBiNvramMissing || m_fBiModuleTransferMissing || m_fBiUnsupported) {
            nConsistency = CONSISTENCY_INCOMPLETE_VALID_BY_USER;
            fCmos = m_fBiNvramMissing ? 0 : 1;
        } else if (m_fBiArchive && fAllMicrocodeMissing) {
            nConsistency = CONSISTENCY_INCOMPLETE_VALID;
            fMCode = 0;
        }
        // Applied after all cases: a package that is not an archive never offers a CMOS update,
        // whatever was decided above.
        if (!m_fBiArchive)
            fCmos = 0;
        RESULT_SET(result, iConsistency, nConsistency);
        RESULT_SET(result, fBiosUpdate, fBios);
        RESULT_SET(result, fMCodeUpdate, fMCode);
        RESULT_SET(result, fCmosUpdate, fCmos);
    } else {
        RESULT_SET(result, fBiosUpdate, 0);
        RESULT_SET(result, fCmosUpdate, 0);
        RESULT_SET(result, fMCodeUpdate, m_fBiMcuEligible && !fAllMicrocodeMissing ? 1 : 0);
    }
}

// Judges a list for microcode only; the BIOS and CMOS flags are set to 0. The bound is the full
// structure size and not the caller's, so pInfo must point to a complete ZQ_BUP_INFO. With a null
// pointer nothing is written.
void COvk0010App::FileListCheckCmn(ZQ_BUP_INFO* pInfo, const std::vector<CString>& list)
{
    CResult result(pInfo, pInfo != nullptr ? sizeof(ZQ_BUP_INFO) : 0);
    RESULT_SET(result, fBiosUpdate, 0);
    RESULT_SET(result, fCmosUpdate, 0);
    bool fMCode = false;
    const uint32_t ulFirst = m_arCpuSig.empty() ? 0 : m_arCpuSig.front();
    if (ulFirst > 0x5FF) {
        fMCode = MscStringListFindItem("P6_INTEL.000", list, TRUE) || MscStringListFindItem("P6_INTEL.BRX", list, TRUE);
        // back() is valid here because a first signature above 0x5FF means the list isn't empty.
        const uint32_t ulLast = m_arCpuSig.back();
        char szName[32];
        const size_t nFiles = m_arFileNames.size();
        if (!fMCode && ulLast > 0x64F && nFiles != 0) {
            snprintf(szName, sizeof(szName), "P6_%4.4x.%3.3d", ulLast, static_cast<int>(nFiles - 1));
            fMCode = MscStringListFindItem(szName, list, TRUE);
        }
        if (!fMCode) {
            snprintf(szName, sizeof(szName), "P6_%4.4x.BRX", ulLast);
            fMCode = MscStringListFindItem(szName, list, TRUE);
        }
    }
    RESULT_SET(result, fMCodeUpdate, fMCode ? 1 : 0);
}
