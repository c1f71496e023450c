/*
 * Keeps one BIOS update image in a single heap buffer laid out as header, body and one checksum
 * byte, and loads, builds, packs, signs, checks, searches and saves it. The header and body
 * pointers point into that buffer, so code that replaces the buffer must set them again. A buffer
 * enters through import or file load, which derive the body length from the header; a packed body
 * has to be unpacked before address lookups or text searches can find anything in it. The file
 * checksum and the MAC both cover the header with its record type, which is why some paths swap
 * the type for a moment and put it back. After an edit the order is body checksum, then MAC, then
 * file checksum, because each later value covers the earlier ones. The MAC keys are shared by the
 * whole process and are read from a profile on first use.
 */
#include "COmfBase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>

#include "CDesQuick.h"
#include "CProfile.h"
#include "CSignOnRecord.h"
#include "CZoltTrace.h"
#include "MscCrc.h"
#include "MscFile.h"

namespace {

// Kept apart from the working table so that the built-in keys are still at hand after a profile
// has overwritten that table.
const uint8_t s_abDefaultMacKey[OMF_MAC_KEYS][OMF_MAC_KEY_SIZE] = {
    {0x51, 0x62, 0x63, 0x4F, 0x6D, 0x66, 0x4B, 0x30},
    {0x4B, 0x31, 0x6F, 0x6D, 0x66, 0x63, 0x62, 0x51},
};

// Tried in this order by MacKeyGet. The first file that exists ends the search, even if it sets no
// key.
const char* const s_apszProfiles[] = {"/opt/tallvine/romstride/config/romstride.conf", "/etc/romstride.conf"};
// Also set by a direct MacKeysLoad call, so the lazy search in MacKeyGet does not replace keys
// that were loaded from a chosen profile.
bool s_fMacKeysLoaded = false;

// Expected in byte 9 of a component header. Both the BCPSYS check and the chain walk reject a
// header with another value there.
const uint8_t COMP_HEADER_TYPE = 27;
const uint32_t BCPSYS_SIZE = sizeof(BCPSYS);
// Starts a run record: these four characters, then "AC00" or "ACFF" for the byte value, then the
// run length as a little-endian dword.
const char s_szPackMarker[] = "BRXP";

// Callers add the results of two ranges and negate the total, so this relies on MscChkSumMake
// returning a byte sum modulo 256. An empty range counts as 0 without calling it.
uint8_t Sum8(const uint8_t* p, uint32_t n)
{
    return n ? MscChkSumMake(const_cast<uint8_t*>(p), static_cast<int>(n)) : 0;
}

// Reads little-endian, byte by byte, so p needs no alignment; body offsets such as i + 119 rarely
// have any. The bytes 78 56 34 12 give 0x12345678.
uint32_t Dword(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutDword(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Gives -1 for a character that is no hexadecimal digit, so callers must test the sign before they
// shift or combine the result.
int HexNibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Takes the text by value, so trimming leaves the caller's string alone. On false, pbKey may
// already be partly written; MacKeysLoad therefore parses into a local array and copies it only on
// success.
bool HexKeyParse(CString csText, uint8_t* pbKey)
{
    csText.Trim();
    // The exact length check also keeps the index 2 * i + 1 below inside the text.
    if (csText.GetLength() != 2 * OMF_MAC_KEY_SIZE)
        return false;
    for (unsigned i = 0; i < OMF_MAC_KEY_SIZE; ++i) {
        int hi = HexNibble(csText[static_cast<int>(2 * i)]);
        int lo = HexNibble(csText[static_cast<int>(2 * i + 1)]);
        if (hi < 0 || lo < 0)
            return false;
        pbKey[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

// atoi skips leading blanks and stops at the first non-digit, so a blank-padded day " 5" gives 5
// and plain letters give 0.
int TwoDigits(const char* p)
{
    char sz[3] = {p[0], p[1], 0};
    return atoi(sz);
}

}  // namespace

// The keys in use. They start out equal to the built-in ones, so signing works even when no
// profile is found.
uint8_t g_bQbcLibMacKey[OMF_MAC_KEYS][OMF_MAC_KEY_SIZE] = {
    {0x51, 0x62, 0x63, 0x4F, 0x6D, 0x66, 0x4B, 0x30},
    {0x4B, 0x31, 0x6F, 0x6D, 0x66, 0x63, 0x62, 0x51},
};

const char* const COmfBase::MAC_KEY_SECTION = "Romstride";
const char* const COmfBase::MAC_KEY_NAMES[OMF_MAC_KEYS] = {"OmfMacKey0", "OmfMacKey1"};

// TRUE means that the profile exists, not that it held usable keys. On FALSE the keys and the
// loaded flag are unchanged. Each key is handled on its own, so one malformed entry does not
// affect the other.
BOOL COmfBase::MacKeysLoad(PCSTR pszProfile)
{
    if (!pszProfile || !MscFileExists(pszProfile))
        return FALSE;
    CProfile profile(pszProfile);
    for (unsigned i = 0; i < OMF_MAC_KEYS; ++i) {
        // Going back to the built-in key first keeps a key from an earlier profile from surviving
        // when this one does not set it.
        memcpy(g_bQbcLibMacKey[i], s_abDefaultMacKey[i], OMF_MAC_KEY_SIZE);
        CString csValue;
        profile.StringGet(MAC_KEY_SECTION, MAC_KEY_NAMES[i], "", csValue);
        // An empty setting keeps the built-in key silently; the warning below is for text that is
        // present but malformed.
        if (csValue.IsEmpty())
            continue;
        uint8_t abKey[OMF_MAC_KEY_SIZE];
        if (HexKeyParse(csValue, abKey))
            memcpy(g_bQbcLibMacKey[i], abKey, OMF_MAC_KEY_SIZE);
        else
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "setting ignored",
                         "key='%s' in '%s': not 16 hexadecimal digits; the built-in value stays", MAC_KEY_NAMES[i],
                         pszProfile);
    }
    s_fMacKeysLoaded = true;
    return TRUE;
}

// The result points into the shared table, so a later MacKeysLoad changes the bytes behind it. An
// index out of range selects key 0 instead of failing.
const uint8_t* COmfBase::MacKeyGet(unsigned nIdx)
{
    if (!s_fMacKeysLoaded) {
        // Set before the search so that a system with neither profile is searched once and not on
        // each call; the built-in keys then stay in use.
        s_fMacKeysLoaded = true;
        for (const char* pszProfile : s_apszProfiles) {
            if (MacKeysLoad(pszProfile))
                break;
        }
    }
    return g_bQbcLibMacKey[nIdx < OMF_MAC_KEYS ? nIdx : 0];
}

// Init frees m_pData, so that member must already be null or a valid heap pointer when this body
// runs.
COmfBase::COmfBase() { Init(OMF_MAC_CURRENT); }

COmfBase::~COmfBase() { CleanUp(); }

// Resets the whole object and picks the MAC method: OMF_MAC_LEGACY selects
// MacSignatureGetZq3Legacy, any other value MacSignatureGet. The image held so far is lost.
void COmfBase::Init(unsigned int ulMacVariant)
{
    // A reset object holds no image: a buffer held so far is released, not dropped.
    free(m_pData);
    m_pHeader = nullptr;
    m_ulHeader = 0;
    m_pBody = nullptr;
    m_ulBody = 0;
    m_pData = nullptr;
    m_ulData = 0;
    m_fChecked = FALSE;
    m_szBiosExtension[0] = '\0';
    m_ulMacVariant = ulMacVariant;
    m_ulOmfError = OMF_OK;
    m_fMacSignatureOk = FALSE;
}

// Leaves m_ulHeader and m_ulBody as they are. A caller that keeps using the object must reset them
// or set them again, as Invalidate and DataInit do.
void COmfBase::CleanUp()
{
    free(m_pData);
    m_pData = nullptr;
    m_pHeader = nullptr;
    m_pBody = nullptr;
    m_ulData = 0;
}

// Drops the image but, unlike Init, keeps the chosen MAC variant and the last m_ulOmfError.
void COmfBase::Invalidate()
{
    m_fChecked = FALSE;
    CleanUp();
    m_ulHeader = 0;
    m_ulBody = 0;
    m_szBiosExtension[0] = '\0';
}

// Does no check of its own: the buffer must already hold the header and ulBody bytes. The callers
// here also make sure that the checksum byte fits behind them.
void COmfBase::PointersSet(uint32_t ulBody)
{
    m_pHeader = reinterpret_cast<tagOMFHeader*>(m_pData);
    m_ulHeader = OMF_HEADER_SIZE;
    m_pBody = m_pData + OMF_HEADER_SIZE;
    m_ulBody = ulBody;
}

// Gives a zeroed buffer but sets no header or body pointer. Once the caller has filled it,
// DataImport(nullptr, 0) derives them from the contents.
uint8_t* COmfBase::DataInit(uint32_t size)
{
    CleanUp();
    // At least one byte is requested, so a null result means lack of memory even for size 0.
    m_pData = static_cast<uint8_t*>(calloc(size ? size : 1, 1));
    m_ulData = m_pData ? size : 0;
    m_ulHeader = 0;
    m_ulBody = 0;
    return m_pData;
}

// Grows the buffer and never shrinks it; contents and body length stay. If realloc fails, the old
// block is still valid and the object is unchanged.
uint8_t* COmfBase::DataGet(uint32_t size)
{
    if (size > m_ulData) {
        uint8_t* pNew = static_cast<uint8_t*>(realloc(m_pData, size));
        if (!pNew)
            return nullptr;
        // realloc leaves the added tail undefined, so it is cleared to match the zeroed buffers
        // made elsewhere.
        memset(pNew + m_ulData, 0, size - m_ulData);
        // realloc may move the block, so pointers that were set must follow it; null ones stay
        // null.
        if (m_pHeader)
            m_pHeader = reinterpret_cast<tagOMFHeader*>(pNew);
        if (m_pBody)
            m_pBody = pNew + OMF_HEADER_SIZE;
        m_pData = pNew;
        m_ulData = size;
    }
    return m_pData;
}

// Makes room for a body of the given size plus the checksum byte. The header bytes are kept, but
// its load_length is not adjusted. The body contents are not defined for the caller: a larger
// buffer comes zeroed, while a reused one still holds the old bytes.
uint8_t* COmfBase::BodyInit(uint32_t size)
{
    // Keeps the sum below from wrapping around to a small number, which would give a buffer far
    // shorter than the body.
    if (size > UINT32_MAX - OMF_HEADER_SIZE - 1)
        return nullptr;
    uint32_t ulNeed = size + OMF_HEADER_SIZE + 1;
    if (ulNeed > m_ulData) {
        uint8_t* pNew = static_cast<uint8_t*>(calloc(ulNeed, 1));
        if (!pNew)
            return nullptr;
        if (m_pData && m_ulData >= OMF_HEADER_SIZE)
            memcpy(pNew, m_pData, OMF_HEADER_SIZE);
        free(m_pData);
        m_pData = pNew;
        m_ulData = ulNeed;
    }
    PointersSet(size);
    return m_pBody;
}

// Copies just the header part, even if size is larger. A body already held keeps its length: the
// new load_length is not applied to m_ulBody.
BOOL COmfBase::HeaderSet(POMF_HEADER pHeader, uint32_t size)
{
    if (!pHeader || size < OMF_HEADER_SIZE) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Invalid data size", "size=%u", size);
        return FALSE;
    }
    if (m_ulData < OMF_HEADER_SIZE + 1) {
        // Room for the checksum byte behind the header as well.
        uint8_t* pNew = static_cast<uint8_t*>(calloc(OMF_HEADER_SIZE + 1, 1));
        if (!pNew)
            return FALSE;
        free(m_pData);
        m_pData = pNew;
        m_ulData = OMF_HEADER_SIZE + 1;
        // The old buffer is gone, so a body pointer into it must not remain.
        m_pBody = nullptr;
        m_ulBody = 0;
    }
    memmove(m_pData, pHeader, OMF_HEADER_SIZE);
    m_pHeader = reinterpret_cast<tagOMFHeader*>(m_pData);
    m_ulHeader = OMF_HEADER_SIZE;
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "New OMF Header set", nullptr);
    return TRUE;
}

BOOL COmfBase::IsDataValid(uint8_t* p, uint32_t len) { return MscIsWithinRegion(p, len, m_pData, m_ulData); }

// Asked before the byte behind the body is touched. The size is tested first and then subtracted
// from, because m_ulBody + OMF_HEADER_SIZE + 1 could wrap around. With 10 bytes behind the header,
// a body of 9 passes and one of 10 does not.
bool COmfBase::ChecksumBytePresent() const
{
    return m_pHeader && m_ulData >= OMF_HEADER_SIZE + 1 && m_ulBody <= m_ulData - OMF_HEADER_SIZE - 1;
}

// Takes ownership of pData, which must come from malloc, calloc or realloc since it is freed or
// resized here later. That holds even when FALSE is returned, because the buffer is adopted before
// it is checked. With null or size 0 the buffer already held is parsed again, which FileLoad uses.
BOOL COmfBase::DataImport(char* pData, uint32_t ulDataSz)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "", "ulDataSz: %d", static_cast<int>(ulDataSz));
    if (pData && ulDataSz) {
        // A caller may pass the current buffer back in; freeing it then would leave m_pData
        // pointing at released memory.
        if (reinterpret_cast<uint8_t*>(pData) != m_pData)
            free(m_pData);
        m_pData = reinterpret_cast<uint8_t*>(pData);
        m_ulData = ulDataSz;
    }
    BOOL ret = FALSE;
    m_pHeader = nullptr;
    m_pBody = nullptr;
    m_ulHeader = 0;
    m_ulBody = 0;
    if (m_pData && m_ulData >= OMF_HEADER_SIZE + 1) {
        // Room for the body when one byte is left for the checksum. With 1000 bytes behind the
        // header this is 999: a plain load_length of 400 gives a body of 400 with its checksum
        // byte at body offset 400, while a load_length of 5000 is cut to 999.
        uint32_t ulAvail = m_ulData - OMF_HEADER_SIZE - 1;
        const tagOMFHeader* pHeader = reinterpret_cast<const tagOMFHeader*>(m_pData);
        // A packed body is as long as the data; load_length is its unpacked size.
        uint32_t ulBody = pHeader->record_type == OMF_RT_PACKED
                              ? ulAvail
                              : (pHeader->load_length < ulAvail ? pHeader->load_length : ulAvail);
        PointersSet(ulBody);
        ret = TRUE;
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(ret));
    return ret;
}

// Reads into a new buffer first, so the current image survives a failed open or read. A file too
// short for a header and checksum byte is found out later, when it has already replaced the old
// image.
BOOL COmfBase::FileLoad(PCSTR pszFileName)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pszFileName=%s",
                 pszFileName ? pszFileName : "<null>");
    FILE* fp = nullptr;
    if (!pszFileName || !*pszFileName || _tfopen_s(&fp, pszFileName, "rb") != 0 || !fp) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Failed to open file", "name='%s'",
                     pszFileName ? pszFileName : "");
        return FALSE;
    }
    BOOL ret = FALSE;
    uint8_t* pNew = nullptr;
    // Stays -1 if the seek fails, so the one range test below catches a failed seek and a failed
    // ftell alike.
    long lSize = -1;
    if (fseek(fp, 0, SEEK_END) == 0)
        lSize = ftell(fp);
    if (lSize < 0 || static_cast<unsigned long>(lSize) > UINT32_MAX || fseek(fp, 0, SEEK_SET) != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Read error", "file='%s' (size unknown)",
                     pszFileName);
    } else {
        uint32_t ulSize = static_cast<uint32_t>(lSize);
        // An empty file still gets one byte, so null means lack of memory; DataImport then refuses
        // the file as too short.
        pNew = static_cast<uint8_t*>(malloc(ulSize ? ulSize : 1));
        size_t nRead = pNew ? fread(pNew, 1, ulSize, fp) : 0;
        if (!pNew || nRead != ulSize) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Read error",
                         "file='%s' (0x%x uint8_ts expected, 0x%x uint8_ts read", pszFileName, ulSize,
                         static_cast<unsigned>(nRead));
            free(pNew);
        } else {
            CleanUp();
            m_pData = pNew;
            m_ulData = ulSize;
            // The buffer is already in place, so this call only parses it and sets the pointers
            // and lengths.
            ret = DataImport(nullptr, 0);
            if (!ret)
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "file too short", "file='%s', size=0x%x",
                             pszFileName, ulSize);
        }
    }
    fclose(fp);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(ret));
    return ret;
}

// The checksum comes as a separate value and not from the image, so a file can be written with a
// freshly computed one while the byte in memory stays as it is.
bool COmfBase::WriteFileAtomic(const CString& csPath, const uint8_t* pHeader, const uint8_t* pBody, uint32_t ulBody,
                               uint8_t ucChecksum)
{
    return MscFileReplace(csPath, {{pHeader, OMF_HEADER_SIZE}, {pBody, ulBody}, {&ucChecksum, 1}});
}

// The extension of pszFileName is replaced: ".ocf" for a packed file, ".omf" otherwise. The file
// checksum is computed anew for the file, but the MAC is written as it stands, so signing has to
// come first. In the unpacked case the header's own record type is written, and ucRecordType
// matters only when it is OMF_RT_FRESH.
BOOL COmfBase::FileSaveAs(PCSTR pszFileName, uint8_t ucRecordType)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "pszFileName='%s', ucRecordType='%c'",
                 pszFileName ? pszFileName : "", ucRecordType);
    if (!pszFileName || !*pszFileName || !ChecksumBytePresent()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "no image or no file name", nullptr);
        return FALSE;
    }
    CString csFolder, csName, csExt, csPath;
    MscPathSplit(pszFileName, &csFolder, &csName, &csExt);
    BOOL ret = FALSE;
    if (ucRecordType == OMF_RT_PACKED) {
        // Readers check the checksum after unpacking, with record type 0xB2.
        uint8_t ucSaved = m_pHeader->record_type;
        m_pHeader->record_type = OMF_RT_PLAIN;
        uint8_t ucChecksum = static_cast<uint8_t>(-SumHeaderAndBody());
        m_pHeader->record_type = ucSaved;
        std::vector<uint8_t> vPacked;
        if (PackTo(vPacked)) {
            // The packed type goes into a copy, so the image in memory stays unpacked. load_length
            // stays the unpacked size, which BodyUnpack needs to know when it is done.
            OMF_HEADER header;
            memcpy(&header, m_pHeader, OMF_HEADER_SIZE);
            header.record_type = OMF_RT_PACKED;
            MscPathMake(csPath, csFolder, csName, ".ocf");
            ret = WriteFileAtomic(csPath, reinterpret_cast<uint8_t*>(&header), vPacked.data(),
                                  static_cast<uint32_t>(vPacked.size()), ucChecksum);
        }
    } else {
        MscPathMake(csPath, csFolder, csName, ".omf");
        uint8_t ucChecksum;
        // The file says OMF_RT_FRESH, but its checksum is made as if it said OMF_RT_PLAIN;
        // CheckSumOkAsStoredOrPlain accepts that pair. The header in memory is left as
        // OMF_RT_FRESH.
        if (ucRecordType == OMF_RT_FRESH) {
            m_pHeader->record_type = OMF_RT_PLAIN;
            ucChecksum = static_cast<uint8_t>(-SumHeaderAndBody());
            m_pHeader->record_type = OMF_RT_FRESH;
        } else {
            ucChecksum = static_cast<uint8_t>(-SumHeaderAndBody());
        }
        ret = WriteFileAtomic(csPath, m_pData, m_pBody, m_ulBody, ucChecksum);
    }
    if (!ret)
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "could not write file", "file='%s'",
                     static_cast<const char*>(csPath));
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(ret));
    return ret;
}

// Builds the header from nothing, taking the lengths from m_ulBody, so the body must be set up
// first. It also wipes the signature and the next-file reference, which therefore have to be added
// afterwards. If memory runs out it returns with the object unchanged.
void COmfBase::HeaderInit(uint32_t dwBoardId, uint32_t dwBiosId)
{
    time_t now = time(nullptr);
    struct tm tmNow;
    localtime_s(&tmNow, &now);
    if (!m_pData || m_ulData < OMF_HEADER_SIZE + 1) {
        // The checksum byte needs a place behind the header too.
        uint8_t* pNew = static_cast<uint8_t*>(calloc(OMF_HEADER_SIZE + 1, 1));
        if (!pNew)
            return;
        free(m_pData);
        m_pData = pNew;
        m_ulData = OMF_HEADER_SIZE + 1;
        m_pBody = nullptr;
        m_ulBody = 0;
    }
    m_pHeader = reinterpret_cast<tagOMFHeader*>(m_pData);
    m_ulHeader = OMF_HEADER_SIZE;
    // The low half of this byte is the one part of the old header that survives, so it is saved
    // before the header is cleared and merged back in at the end.
    uint8_t ucIndicator = m_pHeader->file_indicator;
    memset(m_pHeader, 0, OMF_HEADER_SIZE);
    m_pHeader->record_type = OMF_RT_FRESH;
    UpdateAreaNameMake(dwBiosId);

    static const char* const s_apszMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Gives 15 characters, such as " 5-Mar-24 09:07". BuildTimeGet recognises this layout by its
    // separators at positions 2, 6, 9 and 12.
    char szStamp[32];
    snprintf(szStamp, sizeof(szStamp), "%2d-%s-%02d %02d:%02d", tmNow.tm_mday, s_apszMonths[tmNow.tm_mon % 12],
             (tmNow.tm_year + 1900) % 100, tmNow.tm_hour, tmNow.tm_min);
    memcpy(m_pHeader->file_timestamp, szStamp, 15);
    // The last byte is a marker and not a NUL, so the field must be read with a length limit.
    m_pHeader->file_timestamp[15] = 0x1A;

    // CommonAreasOk accepts these fill letters or zero bytes here, and nothing else. The
    // AbsTxtLocation and LastLocation values below are checked there as well, so both places must
    // change together.
    memset(m_pHeader->gdt_descriptor, 'G', sizeof(m_pHeader->gdt_descriptor));
    memset(m_pHeader->idt_descriptor, 'I', sizeof(m_pHeader->idt_descriptor));
    m_pHeader->dwBoardId = dwBoardId;
    m_pHeader->AbsTxtLocation = 104;
    m_pHeader->load_length = m_ulBody;
    m_pHeader->LastLocation = m_ulBody + OMF_HEADER_SIZE;
    // One more than LastLocation, because it also counts the checksum byte.
    m_pHeader->size = m_ulBody + OMF_HEADER_SIZE + 1;
    // Bits 8 to 10 of the BIOS id go to bits 4 to 6: an id of 0x0500 gives 0x50, to which the
    // saved low half is added. Higher id bits are dropped.
    m_pHeader->file_indicator = static_cast<uint8_t>((ucIndicator & 0x0F) | ((dwBiosId >> 8) & 7) << 4);
}

// Writes eight upper-case digits without a terminator and leaves the rest of the field alone:
// 0x1A00 becomes "00001A00".
void COmfBase::UpdateAreaNameMake(uint32_t v)
{
    if (!m_pHeader)
        return;
    char sz[9];
    snprintf(sz, sizeof(sz), "%08X", v);
    memcpy(m_pHeader->update_areaname, sz, 8);
}

// Reverses UpdateAreaNameMake except for the lowest byte, which is masked off: "00001A05" gives
// 0x1A00. The digits are not validated, so a name of another form still yields some number.
uint32_t COmfBase::HeaderBiosDWGet()
{
    if (!m_pHeader)
        return 0;
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        char c = m_pHeader->update_areaname[i];
        // The low four bits of '0' to '9' are the digit itself; for 'A' or 'a' they are 1, and the
        // 9 added below makes 10, so both cases are read.
        v = (v << 4) | (static_cast<uint32_t>(c) & 0x0F);
        if (c > '9')
            v += 9;
    }
    return v & 0xFFFFFF00u;
}

// Kind bits are added to those already set, so several calls can combine kinds. With a null path
// just the bit is set and the old name stays. The name is stored without folder or extension, cut
// to 8 characters and zero padded: "/tmp/romstride1.omf" gives "romstrid".
void COmfBase::NextFileRefAdd(uint8_t ucKind, PCSTR pszPath)
{
    if (!m_pData || m_ulData < OMF_HEADER_SIZE)
        return;
    tagOMFHeader* pHeader = reinterpret_cast<tagOMFHeader*>(m_pData);
    pHeader->next_file |= ucKind;
    if (pszPath) {
        CString csName, csExt;
        MscPathSplit(pszPath, nullptr, &csName, &csExt);
        memset(pHeader->next_filename, 0, sizeof(pHeader->next_filename));
        int n = csName.GetLength() < 8 ? csName.GetLength() : 8;
        memcpy(pHeader->next_filename, static_cast<const char*>(csName), static_cast<size_t>(n));
    }
}

CString COmfBase::NextFileNameGet()
{
    CString cs;
    if (!m_pHeader)
        return cs;
    // A name that fills the field has no terminator, so the length must be limited by the field
    // size.
    size_t n = strnlen(m_pHeader->next_filename, sizeof(m_pHeader->next_filename));
    memcpy(cs.GetBufferSetLength(static_cast<int>(n)), m_pHeader->next_filename, n);
    cs.ReleaseBuffer(static_cast<int>(n));
    cs.TrimRight(' ');
    return cs;
}

// Clears with the first mask, then sets with the second: a value of 0x00F0 with masks 0xFFCF and
// 0x0001 becomes 0x00C1. Masks 0xFFFF and 0 just read the value. A result of 0 means either that
// no bit is set or that there is no header.
uint16_t COmfBase::UpdateSectorMask(uint16_t usAndMask, uint16_t usOrMask)
{
    if (!m_pHeader || m_ulHeader < OMF_HEADER_SIZE) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", " Data invalid!",
                     "m_pHeader = 0x%p, m_ulHeader = 0x%x", static_cast<void*>(m_pHeader), m_ulHeader);
        return 0;
    }
    m_pHeader->update_block = static_cast<uint16_t>((m_pHeader->update_block & usAndMask) | usOrMask);
    return m_pHeader->update_block;
}

// Tells two layouts apart by their separators: the one HeaderInit writes, and one like
// "03/05/2409:07:30" with month first and no gap between year and hour. The text is taken as local
// time. Text in neither layout leaves the fields at zero, which mktime turns into 31 December 1999
// and not into 0.
time_t COmfBase::BuildTimeGet()
{
    if (!m_pHeader)
        return 0;
    char B[17];
    // The field need not hold a terminator, so it is copied into a buffer one byte longer.
    memcpy(B, m_pHeader->file_timestamp, 16);
    B[16] = '\0';
    struct tm t;
    memset(&t, 0, sizeof(t));
    int nYear = 0;
    if (B[2] == '-' && B[6] == '-' && B[9] == ' ' && B[12] == ':') {
        static const char* const s_apszMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
        t.tm_mday = TwoDigits(B);
        char szMonth[4] = {static_cast<char>(toupper(static_cast<unsigned char>(B[3]))),
                           static_cast<char>(toupper(static_cast<unsigned char>(B[4]))),
                           static_cast<char>(toupper(static_cast<unsigned char>(B[5]))), 0};
        // Month names are compared in upper case, so "Mar" and "MAR" both match. An unknown name
        // leaves the month at January.
        for (int m = 0; m < 12; ++m) {
            if (strcmp(szMonth, s_apszMonths[m]) == 0)
                t.tm_mon = m;
        }
        nYear = TwoDigits(B + 7);
        t.tm_hour = TwoDigits(B + 10);
        t.tm_min = TwoDigits(B + 13);
    } else if (B[2] == '/' && B[5] == '/' && B[10] == ':' && B[13] == ':') {
        t.tm_mon = TwoDigits(B) - 1;
        t.tm_mday = TwoDigits(B + 3);
        nYear = TwoDigits(B + 6);
        t.tm_hour = TwoDigits(B + 8);
        t.tm_min = TwoDigits(B + 11);
        t.tm_sec = TwoDigits(B + 14);
    }
    // Two-digit years from 70 up belong to the 1900s and the rest to the 2000s: 99 gives 1999 and
    // 24 gives 2024.
    t.tm_year = (nYear >= 70 ? 1900 + nYear : 2000 + nYear) - 1900;
    // Lets mktime decide whether daylight saving time applied on that date.
    t.tm_isdst = -1;
    return mktime(&t);
}

// Appends to csText, so a caller who wants just this listing must pass it empty; only when there
// is no header is the old text replaced.
void COmfBase::Header2Str(CString& csText)
{
    if (!m_pHeader) {
        csText = "<null>";
        return;
    }
    const tagOMFHeader& h = *m_pHeader;
    CString cs;
    // Text fields may fill their full width without a NUL, so the length is limited to the field
    // before copying.
    auto fixed = [](const char* p, size_t n) {
        CString s;
        size_t len = strnlen(p, n);
        memcpy(s.GetBufferSetLength(static_cast<int>(len)), p, len);
        s.ReleaseBuffer(static_cast<int>(len));
        return s;
    };
    cs.Format("record_type:     0x%2.2x\n", h.record_type);
    csText += cs;
    cs.Format("size:            %d\n", static_cast<int>(h.size));
    csText += cs;
    csText += "file_timestamp:  " + fixed(h.file_timestamp, 16) + "\n";
    csText += "update_areaname: " + fixed(h.update_areaname, 16) + "\n";
    cs.Format("update_area:     Main=%d, LPar=%d, HPar=%d, Boot=%d, StandardCMOS=%d, NvramAccess=%d, Reserved=%d\n",
              h.update_area & 1, (h.update_area >> 1) & 1, (h.update_area >> 2) & 1, (h.update_area >> 3) & 1,
              (h.update_area >> 4) & 1, (h.update_area >> 5) & 1, (h.update_area >> 6) & 1);
    csText += cs;
    cs.Format("update_start:    0x%4.4x\n", h.update_start);
    csText += cs;
    cs.Format("update_end:      0x%4.4x\n", h.update_end);
    csText += cs;
    cs.Format("SecInd:          KeyIdx=%d, Mode=%d, AlgorithmId=%d\n", h.KeyIdx, (h.SecInd >> 3) & 1, h.SecInd & 7);
    csText += cs;
    cs.Format("update_mode:     completion=%d, mode=%d\n", h.update_mode >> 4, h.update_mode & 0x0F);
    csText += cs;
    cs.Format("file_indicator:  BIOS=%d, BUS=%d\n", h.file_indicator >> 4, h.file_indicator & 0x0F);
    csText += cs;
    cs.Format("dwBoardId:       0x%8.8x\n", h.dwBoardId);
    csText += cs;
    cs.Format("next_file:       Exe=%d, Omf=%d, Transfer=%d\n", (h.next_file >> 1) & 1, h.next_file & 1,
              (h.next_file >> 2) & 1);
    csText += cs;
    csText += "next_filename:   " + fixed(h.next_filename, 8) + "\n";
    csText += "update_block:   ";
    // Blocks are listed counting from 1, so bit 0 prints as 1 and a mask of 0x0005 prints "1 3 ".
    for (int k = 1; k <= 16; ++k) {
        if (h.update_block & (1u << (k - 1))) {
            cs.Format("%d ", k);
            csText += cs;
        }
    }
    csText += "\n";
    csText += "gdt_descriptor:  " + fixed(reinterpret_cast<const char*>(h.gdt_descriptor), 6) + "\n";
    csText += "idt_descriptor:  " + fixed(reinterpret_cast<const char*>(h.idt_descriptor), 6) + "\n";
    cs.Format("tss_selector:    0x%4.4x\n", h.tss_selector);
    csText += cs;
    cs.Format("AbsTxtLocation:  0x%8.8x\n", h.AbsTxtLocation);
    csText += cs;
    const uint8_t* m = h.MacSignature;
    cs.Format("MacSignature:    %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x %2.2x\n", m[0], m[1], m[2], m[3], m[4], m[5],
              m[6], m[7]);
    csText += cs;
    // Fixed text: the key in use is not read here.
    csText += "QbcOmfMacKey:    ** ** ** ** ** ** ** **\n";
    cs.Format("LastLocation:    0x%8.8x\n", h.LastLocation);
    csText += cs;
    cs.Format("NextPartition:   0x%8.8x\n", h.NextPartition);
    csText += cs;
    cs.Format("load_address:    0x%8.8x\n", h.load_address);
    csText += cs;
    cs.Format("load_length:     %d\n", static_cast<int>(h.load_length));
    csText += cs;
    // This value is the last byte of the body, so an empty body has none.
    if (m_pBody && m_ulBody) {
        cs.Format("BodyChkSum:      0x%2.2x\n", ChkSumBodyGet());
        csText += cs;
    } else {
        csText += "BodyChkSum:      n.a.\n";
    }
    if (ChecksumBytePresent()) {
        cs.Format("FileChkSum:      0x%2.2x\n", ChkSumFileGet());
        csText += cs;
    } else {
        csText += "FileChkSum:      n.a.\n";
    }
}

// Expects a buffer that holds at least a header; callers make sure of that through
// ChecksumBytePresent. They store the negated result as checksum, so that everything adds up to 0
// modulo 256: a sum of 0x37 gives a checksum of 0xC9.
uint8_t COmfBase::SumHeaderAndBody()
{
    return static_cast<uint8_t>(Sum8(m_pData, OMF_HEADER_SIZE) + (m_pBody ? Sum8(m_pBody, m_ulBody) : 0));
}

BOOL COmfBase::CheckSumOk()
{
    if (!ChecksumBytePresent())
        return FALSE;
    return static_cast<uint8_t>(SumHeaderAndBody() + m_pData[OMF_HEADER_SIZE + m_ulBody]) == 0;
}

// FileSaveAs gives an OMF_RT_FRESH file the checksum of its plain form, so a failed test is
// repeated with the type swapped. The header is changed while this runs and restored before
// returning, whatever the result.
BOOL COmfBase::CheckSumOkAsStoredOrPlain()
{
    if (CheckSumOk())
        return TRUE;
    if (!m_pHeader || m_pHeader->record_type != OMF_RT_FRESH)
        return FALSE;
    m_pHeader->record_type = OMF_RT_PLAIN;
    BOOL f = CheckSumOk();
    m_pHeader->record_type = OMF_RT_FRESH;
    return f;
}

// Works like CheckSumOkAsStoredOrPlain, for the MAC: an image signed as OMF_RT_PLAIN and marked
// OMF_RT_FRESH later passes on the second try.
BOOL COmfBase::MacSignatureOkAsStoredOrPlain()
{
    if (MacSignatureOk(nullptr))
        return TRUE;
    if (!m_pHeader || m_pHeader->record_type != OMF_RT_FRESH)
        return FALSE;
    m_pHeader->record_type = OMF_RT_PLAIN;
    BOOL f = MacSignatureOk(nullptr);
    m_pHeader->record_type = OMF_RT_FRESH;
    return f;
}

// Has to run after the last change to header or body, MacSignatureMake included, since the
// signature lies inside the summed header. It does not disturb the MAC, which counts this byte as
// 0 or leaves it out.
BOOL COmfBase::ChkSumFileRebuild()
{
    if (!ChecksumBytePresent())
        return FALSE;
    m_pData[OMF_HEADER_SIZE + m_ulBody] = static_cast<uint8_t>(-SumHeaderAndBody());
    return TRUE;
}

// 0xFF reports a missing byte but can also be a real checksum; ChecksumBytePresent tells the two
// apart, as Header2Str does.
uint8_t COmfBase::ChkSumFileGet()
{
    if (!m_pData) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "m_pData equals <null>", nullptr);
        return 0xFF;
    }
    if (!ChecksumBytePresent())
        return 0xFF;
    return m_pData[OMF_HEADER_SIZE + m_ulBody];
}

BOOL COmfBase::ChkSumFileSet(uint8_t ucValue)
{
    if (!ChecksumBytePresent())
        return FALSE;
    m_pData[OMF_HEADER_SIZE + m_ulBody] = ucValue;
    return TRUE;
}

// The last byte of the body makes the body alone add up to 0, apart from the file checksum behind
// it. Changing it makes both the MAC and the file checksum stale. A body of one byte gets the
// value 0.
uint8_t COmfBase::ChkSumBodyRebuild()
{
    if (!m_pBody || m_ulBody == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", " m_pBody equals <null>", nullptr);
        return 0xFF;
    }
    m_pBody[m_ulBody - 1] = static_cast<uint8_t>(-Sum8(m_pBody, m_ulBody - 1));
    return m_pBody[m_ulBody - 1];
}

uint8_t COmfBase::ChkSumBodyGet()
{
    if (!m_pBody || m_ulBody == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", " m_pBody equals <null>", nullptr);
        return 0xFF;
    }
    return m_pBody[m_ulBody - 1];
}

// Writes a run at pos and returns the next free position. A run below OMF_PACK_MIN_RUN goes out as
// plain bytes, a longer one as a record: a record for 300 zero bytes ends in 2C 01 00 00. It does
// not check for room, which PackTo has reserved.
uint32_t COmfBase::BodyPackFinishSequence(uint8_t* pOut, uint32_t pos, uint32_t count, uint8_t value)
{
    if (count < OMF_PACK_MIN_RUN) {
        memset(pOut + pos, value, count);
        return pos + count;
    }
    memcpy(pOut + pos, s_szPackMarker, 4);
    memcpy(pOut + pos + 4, value ? "ACFF" : "AC00", 4);
    PutDword(pOut + pos + 8, count);
    return pos + OMF_PACK_RECORD;
}

// Packs runs of 0x00 and 0xFF and copies other bytes as they are. The image itself is not touched,
// so FileSaveAs can write a packed file while the body in memory stays plain. An empty body gives
// false.
bool COmfBase::PackTo(std::vector<uint8_t>& vOut) const
{
    if (!m_pBody || m_ulBody == 0)
        return false;
    // Worst case: every "BRXP" of the data gets a 12-byte empty run record inside it.
    vOut.assign(static_cast<size_t>(m_ulBody) * 4 + OMF_PACK_RECORD, 0);
    uint8_t* pOut = vOut.data();
    uint32_t w = 0;
    uint32_t ulLiterals = 0;  // literal bytes written since the last run
    uint32_t ulRun = 0;
    uint8_t ucRun = 0;
    for (uint32_t r = 0; r < m_ulBody; ++r) {
        uint8_t b = m_pBody[r];
        if (b == 0x00 || b == 0xFF) {
            // A change from 0x00 to 0xFF or back ends the run as well, because a record holds one
            // value.
            if (ulRun && b == ucRun) {
                ++ulRun;
                continue;
            }
            if (ulRun)
                w = BodyPackFinishSequence(pOut, w, ulRun, ucRun);
            ucRun = b;
            ulRun = 1;
            ulLiterals = 0;
            continue;
        }
        if (ulRun) {
            w = BodyPackFinishSequence(pOut, w, ulRun, ucRun);
            ulRun = 0;
            ulLiterals = 0;
        }
        // A literal "BRXP" would read as a run record: an empty run record splits it,
        // which every reader of the format takes as zero bytes.
        if (b == 'P' && ulLiterals >= 3 && memcmp(pOut + w - 3, s_szPackMarker, 3) == 0) {
            // "BRXP" in the data comes out as "BRX", this 12-byte record and then "P", so 4 bytes
            // become 16. That is where the factor 4 in the buffer size comes from.
            memcpy(pOut + w, s_szPackMarker, 4);
            memcpy(pOut + w + 4, "AC00", 4);
            PutDword(pOut + w + 8, 0);
            w += OMF_PACK_RECORD;
            // The three bytes before the write position now belong to a record, so they must not
            // count as literals in the next comparison.
            ulLiterals = 0;
        }
        pOut[w++] = b;
        ++ulLiterals;
    }
    // A run that reaches the end of the body has had no following byte to close it.
    if (ulRun)
        w = BodyPackFinishSequence(pOut, w, ulRun, ucRun);
    vOut.resize(w);
    return true;
}

// Replaces the body by its packed form but leaves record_type and load_length alone. BodyUnpack
// goes by the type, so the caller has to set OMF_RT_PACKED before the image can be unpacked again.
BOOL COmfBase::BodyPack()
{
    std::vector<uint8_t> vPacked;
    BOOL ret = FALSE;
    if (ChecksumBytePresent() && PackTo(vPacked)) {
        // Saved first, because BodyInit may replace the buffer and a longer packed body may cover
        // the old position of this byte. Its value still belongs to the unpacked body.
        uint8_t ucChecksum = m_pData[OMF_HEADER_SIZE + m_ulBody];
        uint32_t ulPacked = static_cast<uint32_t>(vPacked.size());
        if (BodyInit(ulPacked)) {
            memcpy(m_pBody, vPacked.data(), ulPacked);
            // The file checksum byte stays behind the (now shorter or longer) body.
            m_pData[OMF_HEADER_SIZE + ulPacked] = ucChecksum;
            ret = TRUE;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(ret));
    return ret;
}

// Types that are never packed return TRUE with nothing changed. For a packed body the stream is
// checked in full before anything is allocated, so a failure leaves the image as it was. On
// success the type becomes OMF_RT_PLAIN, the type for which FileSaveAs computed the checksum that
// is carried over.
BOOL COmfBase::BodyUnpack()
{
    if (!m_pBody || m_ulBody == 0 || !m_pHeader) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "m_pBody not allocated or length is zero",
                     nullptr);
        return FALSE;
    }
    uint8_t ucType = m_pHeader->record_type;
    if (ucType == OMF_RT_PLAIN || ucType == OMF_RT_NVRAM || ucType == OMF_RT_TRANSFER || ucType == OMF_RT_FRESH) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal",
                     "Header Record Type is 0xb2 || 0xd1 || 0xd2 || 0xb3 ... all done", nullptr);
        return TRUE;
    }
    if (ucType != OMF_RT_PACKED) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "Header Record Type unknown", "Type=0x%2.2x",
                     ucType);
        return FALSE;
    }
    if (!ChecksumBytePresent())
        return FALSE;

    const uint32_t ulLoad = m_pHeader->load_length;
    // load_length comes from the image and sets the size of the allocation below, so it is limited
    // first.
    if (ulLoad > OMF_LOAD_LENGTH_MAX) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "load_length larger than any BIOS image",
                     "load_length=0x%x, limit=0x%x", ulLoad, static_cast<uint32_t>(OMF_LOAD_LENGTH_MAX));
        return FALSE;
    }
    // Run records are complete 12-byte records; a marker cut by the end of the
    // packed body is literal data. Pass 1 checks the stream, pass 2 writes.
    auto walk = [&](uint8_t* pOut, uint32_t& w) -> bool {
        uint32_t r = 0;
        w = 0;
        // Ends as soon as load_length bytes are produced; packed bytes left over after that are
        // ignored.
        while (r < m_ulBody && w < ulLoad) {
            const uint8_t* p = m_pBody + r;
            if (m_ulBody - r >= OMF_PACK_RECORD && memcmp(p, s_szPackMarker, 4) == 0) {
                uint8_t ucValue;
                if (memcmp(p + 4, "AC00", 4) == 0)
                    ucValue = 0x00;
                else if (memcmp(p + 4, "ACFF", 4) == 0)
                    ucValue = 0xFF;
                else
                    return false;
                uint32_t n = Dword(p + 8);
                // w is below ulLoad here, so the subtraction cannot wrap, whereas w + n could.
                // With 100 bytes expected and 90 written, a run of 20 is refused. A run of 0 is
                // valid and writes nothing.
                if (n > ulLoad - w)
                    return false;
                if (pOut)
                    memset(pOut + w, ucValue, n);
                w += n;
                r += OMF_PACK_RECORD;
            } else {
                if (pOut)
                    pOut[w] = *p;
                ++w;
                ++r;
            }
        }
        return true;
    };
    uint32_t w = 0;
    if (!walk(nullptr, w)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "invalid packed-run record",
                     "unpacked up to 0x%x of 0x%x", w, ulLoad);
        return FALSE;
    }
    if (w < ulLoad) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "packed body ends short of load_length",
                     "unpacked=0x%x, load_length=0x%x", w, ulLoad);
        return FALSE;
    }
    uint8_t* pNew = static_cast<uint8_t*>(malloc(ulLoad + OMF_HEADER_SIZE + 1));
    if (!pNew) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Could not alloc memory", "load_length=0x%x",
                     ulLoad);
        return FALSE;
    }
    // Repeats the walk that has just succeeded, so its result is not needed. It reads from
    // m_pBody, which still points into the old buffer; that buffer may be freed only afterwards.
    walk(pNew + OMF_HEADER_SIZE, w);
    memcpy(pNew, m_pData, OMF_HEADER_SIZE);
    pNew[OMF_HEADER_SIZE + ulLoad] = m_pData[OMF_HEADER_SIZE + m_ulBody];
    free(m_pData);
    m_pData = pNew;
    m_ulData = ulLoad + OMF_HEADER_SIZE + 1;
    PointersSet(ulLoad);
    // Must follow PointersSet, since m_pHeader pointed into the freed buffer until then.
    m_pHeader->record_type = OMF_RT_PLAIN;
    return TRUE;
}

// Chains 8-byte blocks: each is XORed into the previous cipher result, starting from zeros, and
// encrypted again; the last result is the MAC. A short last block is filled up with zeros, so 20
// bytes make three blocks, the third with 4 data bytes and 4 zeros.
void COmfBase::MacCompute(const uint8_t* pbKey, const uint8_t* pData, uint32_t ulSize, uint8_t* pbMac)
{
    CDesQuick des(pbKey);
    uint8_t abChain[8] = {0};
    for (uint32_t ulOff = 0; ulOff < ulSize; ulOff += 8) {
        for (uint32_t i = 0; i < 8; ++i)
            abChain[i] ^= ulOff + i < ulSize ? pData[ulOff + i] : 0;
        des.Encode(abChain, abChain);
    }
    memcpy(pbMac, abChain, 8);
}

// Covers header, body and the checksum byte, which counts as 0 so that the checksum can be set
// after signing. The signature field goes in as it stands, so callers fill it with 'R' first;
// otherwise the result does not match a stored signature.
BOOL COmfBase::MacSignatureGet(uint8_t* pbKey, uint8_t* pbMac)
{
    if (!pbMac || !ChecksumBytePresent())
        return FALSE;
    uint8_t* pChecksum = m_pData + OMF_HEADER_SIZE + m_ulBody;
    uint8_t ucSaved = *pChecksum;
    *pChecksum = 0;
    MacCompute(pbKey ? pbKey : MacKeyGet(0), m_pData, m_ulHeader + m_ulBody + 1, pbMac);
    *pChecksum = ucSaved;
    return TRUE;
}

// Leaves the checksum byte out instead of counting it as 0. Because short blocks are padded with
// zeros, both variants agree unless header plus body is a multiple of 8 bytes; then the other one
// encrypts one more block.
BOOL COmfBase::MacSignatureGetZq3Legacy(uint8_t* pbKey, uint8_t* pbMac)
{
    if (!pbMac || !m_pHeader || m_ulData < OMF_HEADER_SIZE || m_ulBody > m_ulData - OMF_HEADER_SIZE)
        return FALSE;
    MacCompute(pbKey ? pbKey : MacKeyGet(0), m_pData, OMF_HEADER_SIZE + m_ulBody, pbMac);
    return TRUE;
}

// Signs the image and marks it as algorithm 1 with key index 0, even when the caller supplies a
// key. MacSignatureOk looks the key up by that index, so it accepts such an image only if key 0 is
// the same. The file checksum has to be rebuilt afterwards.
BOOL COmfBase::MacSignatureMake(uint8_t* pbKey)
{
    if (!m_pHeader)
        return FALSE;
    const uint8_t* pKey = pbKey ? pbKey : MacKeyGet(0);
    uint8_t abKey[OMF_MAC_KEY_SIZE];
    memcpy(abKey, pKey, sizeof(abKey));
    // These fields lie in the header that the MAC covers, so they and the 'R' filler must have
    // their final values before it is computed.
    m_pHeader->SecInd = static_cast<uint8_t>((m_pHeader->SecInd & 0xF0) | 1);
    m_pHeader->KeyIdx = 0;
    memset(m_pHeader->MacSignature, 'R', 8);
    uint8_t abMac[8];
    BOOL ret =
        m_ulMacVariant == OMF_MAC_LEGACY ? MacSignatureGetZq3Legacy(abKey, abMac) : MacSignatureGet(abKey, abMac);
    if (ret)
        memcpy(m_pHeader->MacSignature, abMac, 8);
    memset(abKey, 0, sizeof(abKey));
    return ret;
}

// Takes the algorithm and key index from the header. Algorithm 0 stands for an image without a MAC
// and passes if the signature field holds only 'R' or only zeros, so TRUE does not by itself mean
// that a MAC was compared. Other algorithms than 0 and 1, the mode bit, or a key index above 1
// give FALSE.
BOOL COmfBase::MacSignatureOk(uint8_t* pbKey)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "", "pbKey=%p", static_cast<void*>(pbKey));
    bool fOk = false;
    if (m_pHeader) {
        uint8_t ucAlgorithm = m_pHeader->SecInd & 7;
        bool fMode = (m_pHeader->SecInd & 0x08) != 0;
        static const uint8_t s_abR[8] = {'R', 'R', 'R', 'R', 'R', 'R', 'R', 'R'};
        static const uint8_t s_abZero[8] = {0};
        if (ucAlgorithm == 0) {
            fOk = memcmp(m_pHeader->MacSignature, s_abR, 8) == 0 || memcmp(m_pHeader->MacSignature, s_abZero, 8) == 0;
        } else if (ucAlgorithm == 1 && !fMode && m_pHeader->KeyIdx <= 1) {
            uint8_t abStored[8], abMac[8];
            // The MAC was made with 'R' in this field, so the stored value is set aside while it
            // is recomputed and put back before the comparison, whatever the outcome.
            memcpy(abStored, m_pHeader->MacSignature, 8);
            memcpy(m_pHeader->MacSignature, s_abR, 8);
            uint8_t abKey[OMF_MAC_KEY_SIZE];
            memcpy(abKey, MacKeyGet(m_pHeader->KeyIdx), sizeof(abKey));
            BOOL fMade = m_ulMacVariant == OMF_MAC_LEGACY ? MacSignatureGetZq3Legacy(abKey, abMac)
                                                          : MacSignatureGet(abKey, abMac);
            memset(abKey, 0, sizeof(abKey));
            memcpy(m_pHeader->MacSignature, abStored, 8);
            fOk = fMade && memcmp(abStored, abMac, 8) == 0;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "fSigOk=%s", MscBoolStr(fOk));
    return fOk ? TRUE : FALSE;
}

// Turns a 32-bit address into a body offset for an image whose last byte lies just below 4 GiB.
// With a load_length of 0x100000, address 0xFFFF0000 becomes offset 0xF0000, while 0xFFE00000
// becomes 0xFFF00000 and is refused as outside the body. The body must be unpacked, since
// load_length is the unpacked size.
bool COmfBase::AddressToBody(uint32_t ulAddress, uint32_t ulCount, uint32_t& ulOffset) const
{
    if (!m_pHeader || !m_pBody)
        return false;
    ulOffset = ulAddress + m_pHeader->load_length;  // modulo 2^32: the image ends at 4 GiB
    return ulOffset < m_ulBody && ulCount <= m_ulBody - ulOffset;
}

// The text "BCPSYS" may occur elsewhere, so a hit counts only if the address at its offset 119
// leads to a component header of the right type. The loop does not stop at a hit: the last valid
// one wins. The result points into the body and is void once the buffer is replaced.
tagBcpSys* COmfBase::BcpSysHeaderGet()
{
    tagBcpSys* pResult = nullptr;
    for (uint32_t i = 0; m_pBody && m_ulBody >= BCPSYS_SIZE && i <= m_ulBody - BCPSYS_SIZE; ++i) {
        if (memcmp(m_pBody + i, "BCPSYS", 6) != 0)
            continue;
        uint32_t ulComp;
        if (AddressToBody(Dword(m_pBody + i + 119), sizeof(COMPHEADER), ulComp) &&
            m_pBody[ulComp + 9] == COMP_HEADER_TYPE)
            pResult = reinterpret_cast<tagBcpSys*>(m_pBody + i);
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%p", static_cast<void*>(pResult));
    return pResult;
}

// Follows the chain that starts at offset 119 of the BCPSYS block; the first dword of each header
// is the address of the next, and 0 ends the chain. The first header that fnMatch accepts is
// returned, and null if the chain ends or breaks off before that.
tagCompHeader* COmfBase::ComponentHeaderFind(const std::function<bool(const uint8_t*)>& fnMatch)
{
    tagBcpSys* pBcp = BcpSysHeaderGet();
    std::set<uint32_t> visited;
    uint32_t ulLink = pBcp ? Dword(reinterpret_cast<uint8_t*>(pBcp) + 119) : 0;
    while (ulLink) {
        uint32_t ulOff;
        // Offsets already seen end the walk, so a chain that links back to itself cannot loop
        // forever.
        if (!AddressToBody(ulLink, sizeof(COMPHEADER), ulOff) || !visited.insert(ulOff).second)
            break;
        uint8_t* p = m_pBody + ulOff;
        if (p[9] != COMP_HEADER_TYPE)
            break;
        if (fnMatch(p))
            return reinterpret_cast<tagCompHeader*>(p);
        ulLink = Dword(p);
    }
    return nullptr;
}

// Compares the high byte of the id with byte 8 and the low byte with byte 7, so 0x4201 needs 0x42
// at 8 and 0x01 at 7.
tagCompHeader* COmfBase::ModuleHeaderFind(uint16_t usModuleId)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "", "usModuleId=0x%4.4x", usModuleId);
    tagCompHeader* pResult = ComponentHeaderFind(
        [usModuleId](const uint8_t* p) { return p[8] == (usModuleId >> 8) && p[7] == (usModuleId & 0xFF); });
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%p", static_cast<void*>(pResult));
    return pResult;
}

// Compares b[1], b[2] and b[3] with bytes 8, 22 and 18 of the header; b[0] plays no part in the
// match.
tagCompHeader* COmfBase::ModuleHeaderFind(OMF_MODENTRY ModuleId)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "", "ModuleId.ulVal=0x%8.8lx",
                 static_cast<unsigned long>(ModuleId.ulVal));
    tagCompHeader* pResult = ComponentHeaderFind([ModuleId](const uint8_t* p) {
        return p[8] == ModuleId.b[1] && p[22] == ModuleId.b[2] && p[18] == ModuleId.b[3];
    });
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%p", static_cast<void*>(pResult));
    return pResult;
}

// Tests every byte offset, aligned or not, for the pattern in little-endian order, and returns
// 0xFFFFFFFF if it is not found. To look for the next match, pass the result plus 1. A start equal
// to the body length is allowed and finds nothing.
uint32_t COmfBase::FindInBodyuint32_t(uint32_t ulPattern, uint32_t ulStart)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "", "ulPattern=0x%8.8lx, ulStart: %d",
                 static_cast<unsigned long>(ulPattern), static_cast<int>(ulStart));
    uint32_t ret = 0xFFFFFFFF;
    if (!m_pBody) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Data invalid!",
                     "m_pBody = 0x%p, m_ulBody = 0x%x", static_cast<void*>(m_pBody), m_ulBody);
    } else if (ulStart > m_ulBody) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Start offset not within data area",
                     "m_ulBody = 0x%x, ulStart = 0x%x", m_ulBody, ulStart);
    } else {
        // The length test comes first because m_ulBody - 4 would wrap around for a shorter body.
        for (uint32_t i = ulStart; m_ulBody >= 4 && i <= m_ulBody - 4; ++i) {
            if (Dword(m_pBody + i) == ulPattern) {
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                             "Found pattern 0x%8.8x at Offset 0x%x", ulPattern, i);
                ret = i;
                break;
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=0x%8.8lx", static_cast<unsigned long>(ret));
    return ret;
}

// TRUE means that the name does not match the pattern. A missing header, a null pattern and any
// match result other than 1 also count as excluded.
BOOL COmfBase::UpdateAreaExclude(PCSTR pszPattern, short fIgnoreCase)
{
    if (!m_pHeader || !pszPattern)
        return TRUE;
    char szName[17];
    memcpy(szName, m_pHeader->update_areaname, 16);
    szName[16] = '\0';
    return MscRegularMatch(pszPattern, szName, fIgnoreCase ? TRUE : FALSE) == 1 ? FALSE : TRUE;
}

// Checks the fixed header fields against what HeaderInit writes and stops at the first mismatch.
// The outcome is also kept in m_ulOmfError, which is reset to OMF_OK on success.
BOOL COmfBase::CommonAreasOk()
{
    // The function name is spelled out because __PRETTY_FUNCTION__ inside the lambda would name
    // the lambda instead.
    auto refuse = [this](const char* pszText, const char* pszFmt, int nA, int nB) {
        if (pszFmt)
            g_trc.OutTV2(TRC_LEVEL_ERROR, "BOOL COmfBase::CommonAreasOk()", "Internal", pszText, pszFmt, nA, nB);
        else
            g_trc.OutTV2(TRC_LEVEL_ERROR, "BOOL COmfBase::CommonAreasOk()", "Internal", pszText, nullptr);
        m_ulOmfError = OMF_ERR_HEADER;
        return FALSE;
    };
    if (!m_pHeader)
        return refuse("no header", nullptr, 0, 0);
    const tagOMFHeader& h = *m_pHeader;
    for (int i = 0; i < 6; ++i) {
        if (h.gdt_descriptor[i] != 'G' && h.gdt_descriptor[i] != 0)
            return refuse("gdt_descriptor incorrect char", "gdt_descriptor[%d]=%c", i, h.gdt_descriptor[i]);
    }
    for (int i = 0; i < 6; ++i) {
        if (h.idt_descriptor[i] != 'I' && h.idt_descriptor[i] != 0)
            return refuse("idt_descriptor incorrect", "idt_descriptor[%d]=%c", i, h.idt_descriptor[i]);
    }
    if (h.tss_selector != 0)
        return refuse("tss_selector used", nullptr, 0, 0);
    if (h.AbsTxtLocation != 104)
        return refuse("AbsTxtLocation invalid", "AbsTxtLocation=%c", static_cast<int>(h.AbsTxtLocation & 0xFF), 0);
    if (h.ReservedLocation1 != 0)
        return refuse("ReservedLocation1 used", nullptr, 0, 0);
    if (h.LastLocation != h.load_length + OMF_HEADER_SIZE)
        return refuse("LastLocation invalid", nullptr, 0, 0);
    if (h.NextPartition != 0)
        return refuse("NextPartition used", nullptr, 0, 0);
    if (h.ReservedLocation2 != 0)
        return refuse("ReservedLocation2 used", nullptr, 0, 0);
    m_ulOmfError = OMF_OK;
    return TRUE;
}

// Searches the body for the system id text built from the header and takes what follows it, up to
// a NUL or the size of m_szBiosExtension, as the extension. TRUE means that the id was found; the
// extension itself may be empty. The text must lie open in the body, so unpack first.
BOOL COmfBase::BiosExtensionFind()
{
    m_szBiosExtension[0] = '\0';
    if (!m_pBody || !m_pHeader) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "no body available", nullptr);
        return FALSE;
    }
    CString csKey;
    SysInfo2Str(m_pHeader->dwBoardId, HeaderBiosDWGet(), csKey, '.');
    uint32_t ulKey = static_cast<uint32_t>(csKey.GetLength());
    // The body length serves as "not found": a real match starts at least one key length before
    // it.
    uint32_t ulFound = m_ulBody;
    for (uint32_t i = 0; ulKey && ulKey <= m_ulBody && i <= m_ulBody - ulKey; ++i) {
        if (memcmp(m_pBody + i, static_cast<const char*>(csKey), ulKey) == 0) {
            ulFound = i;
            break;
        }
    }
    BOOL ret = FALSE;
    if (ulFound == m_ulBody) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "no BIOS extension found", "sys id = '%s'",
                     static_cast<const char*>(csKey));
    } else {
        uint32_t ulFrom = ulFound + ulKey;
        uint32_t ulMax = m_ulBody - ulFrom;
        if (ulMax > OMF_EXTENSION_SIZE - 1)
            ulMax = OMF_EXTENSION_SIZE - 1;
        // The text may run to the end of the body without a NUL, so the scan is limited to the
        // bytes that are left and to the space in the target.
        size_t n = strnlen(reinterpret_cast<const char*>(m_pBody + ulFrom), ulMax);
        memcpy(m_szBiosExtension, m_pBody + ulFrom, n);
        m_szBiosExtension[n] = '\0';
        ret = TRUE;
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%d, '%s'", ret, m_szBiosExtension);
    return ret;
}

void COmfBase::SysInfo2Str(uint32_t dwOmfBoardId, uint32_t dwOmfBiosId, CString& csText, char sep)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "", "dwOmfBoardId=0x%8.8lx, dwOmfBiosId=0x%8.8lx",
                 static_cast<unsigned long>(dwOmfBoardId), static_cast<unsigned long>(dwOmfBiosId));
    // The count passed to MscOmfSysInfoFormat below has to be changed along with this table.
    static const char* const s_apszNames[] = {"Award BIOS Version 3.2", "PhoenixBIOS Version 1.0",
                                              "PhoenixBIOS Version 4.0", "Phoenix cME FirstBIOS Version 5.0",
                                              "Phoenix TrustedCore Version 6.0"};
    csText.Empty();
    MscOmfSysInfoFormat(csText, dwOmfBoardId, dwOmfBiosId, sep, s_apszNames, 5);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "Board String: %s",
                 static_cast<const char*>(csText));
}

// Passes 0 as BIOS id, so the name depends on the board id and the two texts, either of which may
// be null.
void COmfBase::OmfFileNameMake(PCSTR pszPrefix, uint32_t dwBoardId, PCSTR pszSuffix, CString& csName)
{
    CString csBoard;
    SysInfo2Str(dwBoardId, 0, csBoard, '.');
    csName.Format("%s%s%s", pszPrefix ? pszPrefix : "", static_cast<const char*>(csBoard), pszSuffix ? pszSuffix : "");
}

// The extension is filled in by BiosExtensionFind; until that has run with success, nothing is
// added here. Without a header both ids are taken as 0.
void COmfBase::BiosAndSysInfoGetAsText(CString& csText)
{
    SysInfo2Str(m_pHeader ? m_pHeader->dwBoardId : 0, HeaderBiosDWGet(), csText, '.');
    csText += m_szBiosExtension;
}
