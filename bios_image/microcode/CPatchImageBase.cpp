/*
 * Keeps the state behind a patch image: an owned byte buffer, a table of recorded headers with
 * their offsets, and a backup of the Phoenix block that can sit between a P6 header and its data.
 * The P6 functions interpret length and start by the patch kind, so the kind must be set in a
 * header before any of them is used. P6AreaExtentGet checks a header, and the length and start
 * functions rely on that check. A Phoenix block is put back only after it was backed up. Free
 * helpers add checksums, BCD dates, file sizes and trace dumps.
 */
#include "CPatchImageBase.h"

#include <sys/stat.h>

#include <cerrno>
#include <new>

#include "CZoltTrace.h"

namespace {

const char kSig[] = "CPatchImageBase";

}  // namespace

namespace microcode {

// The sum wraps modulo 2^32 and reads dwords in host byte order. Trailing bytes that do not fill a
// dword are left out: for 10 bytes n is 2, so the last two bytes do not count.
uint32_t DwordSum(const uint8_t* p, uint32_t ulBytes)
{
    // Unaligned dwords as one simple loop, which the compiler vectorises.
    typedef uint32_t UnalignedDword __attribute__((aligned(1), may_alias));
    const UnalignedDword* pd = reinterpret_cast<const UnalignedDword*>(p);
    const uint32_t n = ulBytes / 4;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        sum += pd[i];
    return sum;
}

// Wraps modulo 256, so 0xFF followed by 0x02 gives 0x01.
uint8_t ByteSum(const uint8_t* p, uint32_t ulBytes)
{
    uint8_t sum = 0;
    for (uint32_t i = 0; i < ulBytes; ++i)
        sum = static_cast<uint8_t>(sum + p[i]);
    return sum;
}

namespace {

// Reads nDigits packed digits from the highest nibble down, so 0x2004 with four digits gives 2004.
// A nibble above 9 returns false, and nValue then holds only the digits read before it.
bool BcdValue(uint32_t ulBcd, int nDigits, int& nValue)
{
    nValue = 0;
    for (int i = nDigits - 1; i >= 0; --i) {
        const uint32_t d = (ulBcd >> (4 * i)) & 0xF;
        if (d > 9)
            return false;
        nValue = nValue * 10 + static_cast<int>(d);
    }
    return true;
}

}  // namespace

// The date is packed as month, day, year: 0x07152004 splits into 0x07, 0x15 and 0x2004, which is
// 15 July 2004. A non-decimal digit or a field out of range gives 0, the value that stands for no
// valid date.
time_t BcdDateToTime(uint32_t ulDate)
{
    int nMonth = 0, nDay = 0, nYear = 0;
    if (!BcdValue(ulDate >> 24, 2, nMonth) || !BcdValue((ulDate >> 16) & 0xFF, 2, nDay) ||
        !BcdValue(ulDate & 0xFFFF, 4, nYear) || nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > 31 || nYear < 1900)
        return 0;
    struct tm t;
    memset(&t, 0, sizeof(t));
    t.tm_year = nYear - 1900;
    t.tm_mon = nMonth - 1;
    t.tm_mday = nDay;
    // A negative value lets mktime decide whether daylight saving applies, so the result is local
    // midnight in summer as well as in winter.
    t.tm_isdst = -1;
    const time_t tt = mktime(&t);
    return tt == static_cast<time_t>(-1) ? 0 : tt;
}

// Both failures leave errno set, by fstat or as EFBIG, so a caller can report the reason. ulSize
// is written only on success.
bool FileSizeGet(FILE* fp, uint32_t& ulSize)
{
    struct stat st;
    if (fstat(fileno(fp), &st) != 0)
        return false;
    if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) {
        errno = EFBIG;
        return false;
    }
    ulSize = static_cast<uint32_t>(st.st_size);
    return true;
}

}  // namespace microcode

const char* P6PatchID2Str(uint8_t kind)
{
    switch (kind) {
    case P6_PATCH_BRX: return "(0) BRX";
    case P6_PATCH_INTEL_V1_FIXED: return "(1) INTEL_V1_FIXED";
    case P6_PATCH_INTEL_V1_DYNAMIC: return "(2) INTEL_V1_DYNAMIC";
    case P6_PATCH_AMD_FIXED: return "(3) AMD_FIXED";
    case P6_PATCH_INTEL_EXTENDED: return "(4) INTEL_EXTENDED";
    case P6_PATCH_AMD_EXTENDED: return "(5) AMD_EXTENDED";
    default: return "<unknown>";
    }
}

// The dump follows the sizes in the header without a limit of its own, so the whole area the
// header describes must be readable.
void TrcOutAreas(uint32_t level, uint8_t* header, PCTSTR text)
{
    if (header == nullptr || !g_trc.CheckEnabledNLevel(level))
        return;
    const PP6PATCH_HEADER pHdr = reinterpret_cast<PP6PATCH_HEADER>(header);
    const uint8_t kind = pHdr->P6PatchID;
    const bool fExt = P6IsExtendedKind(kind);
    g_trc.OutTV2(level, kSig, text, "",
                 "\nP6Signum=0x%X, P6CPUID=0x%X, P6Length=%u %s, PhoenixEmbededBlockSize=%lu, P6PatchID=%s, "
                 "ucChkSum=0x%x",
                 pHdr->P6Signum, pHdr->P6CPUID, pHdr->P6Length, fExt ? "(*1024)" : "",
                 static_cast<unsigned long>(pHdr->PhoenixEmbededBlockSize), P6PatchID2Str(kind), pHdr->ucChkSum);
    g_trc.OutTVBin2(level, kSig, "Internal", "Content of existing patch area header (raw)", header, P6_HEADER_SIZE, 16,
                    4, false);
    // For an unknown kind the unit of the length is not known, so only the raw header is dumped.
    if (kind > P6_PATCH_AMD_EXTENDED) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "Invalid P6PatchID", "P6PatchID=0x%x", kind);
        return;
    }
    if (fExt) {
        if (pHdr->PhoenixEmbededBlockSize == 0)
            g_trc.OutTV2(level, kSig, "Internal", "There is no Phoenix embeded block", "%s", "");
        else
            g_trc.OutTVBin2(level, kSig, "Internal", "Content of Phoenix embeded block", header + P6_HEADER_SIZE,
                            static_cast<int>(pHdr->PhoenixEmbededBlockSize), 16, 4, false);
    }
    const uint32_t ulData = fExt ? CPatchImageBase::P6LengthGet(pHdr) : pHdr->P6Length;
    g_trc.OutTVBin2(level, kSig, "Internal", "Content of patch data area", CPatchImageBase::P6AreaStartGet(pHdr),
                    static_cast<int>(ulData), 16, 4, false);
}

// With an entry size of 0, RecordedGet returns null for every index until a size is set.
CPatchImageBase::CPatchImageBase()
    : m_fp(nullptr), m_pBody(nullptr), m_ulBody(0), m_fImageOK(false), m_fFromFile(false),
      m_ulLastError(PATCH_ERR_NONE), m_pPhoenixEmbededBackup(nullptr), m_ulSzPhoenixEmbededBackup(0), m_ulEntrySize(0),
      m_ulCount(0), m_ulWalkEnd(0)
{
    memset(&m_Header, 0, sizeof(m_Header));
}

// Delegating to the default constructor first nulls the pointers, which the assignment frees
// before it copies.
CPatchImageBase::CPatchImageBase(const CPatchImageBase& other) : CPatchImageBase() { *this = other; }

// Makes a deep copy of the buffers but not of the open file: the target's own file is closed and
// its handle stays null. If the body cannot be allocated, the target keeps the copied name and
// header, has no body or records, and reports PATCH_ERR_ALLOCATION.
CPatchImageBase& CPatchImageBase::operator=(const CPatchImageBase& other)
{
    // Without this test, self-assignment would free the body before copying it.
    if (&other == this)
        return *this;
    BaseInvalidate();
    m_csFileName = other.m_csFileName;
    m_Header = other.m_Header;
    if (other.m_pBody != nullptr && !BodyCopy(other.m_pBody, other.m_ulBody)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Exception", "Memory allocation error", "m_ulBody=%d",
                     static_cast<int>(other.m_ulBody));
        m_ulLastError = PATCH_ERR_ALLOCATION;
        return *this;
    }
    if (other.m_pPhoenixEmbededBackup != nullptr) {
        m_pPhoenixEmbededBackup = new (std::nothrow) uint8_t[other.m_ulSzPhoenixEmbededBackup];
        // A failed allocation here does not fail the assignment; the backup stays null with size
        // 0, and a later restore does nothing.
        if (m_pPhoenixEmbededBackup != nullptr) {
            memcpy(m_pPhoenixEmbededBackup, other.m_pPhoenixEmbededBackup, other.m_ulSzPhoenixEmbededBackup);
            m_ulSzPhoenixEmbededBackup = other.m_ulSzPhoenixEmbededBackup;
        }
    }
    m_fImageOK = other.m_fImageOK;
    m_fFromFile = other.m_fFromFile;
    m_ulLastError = other.m_ulLastError;
    // The entry size is the stride of m_Recorded, so the two must be copied together.
    m_ulEntrySize = other.m_ulEntrySize;
    m_Recorded = other.m_Recorded;
    m_Offsets = other.m_Offsets;
    m_ulCount = other.m_ulCount;
    m_ulWalkEnd = other.m_ulWalkEnd;
    return *this;
}

CPatchImageBase::~CPatchImageBase() { BaseInvalidate(); }

void CPatchImageBase::FileClose()
{
    if (m_fp != nullptr)
        fclose(m_fp);
    m_fp = nullptr;
}

// Releases the file and the buffers and clears the records and the error. The file name, m_Header,
// m_fFromFile and the entry size survive, so new headers can be recorded with the same stride.
void CPatchImageBase::BaseInvalidate()
{
    FileClose();
    delete[] m_pBody;
    m_pBody = nullptr;
    m_ulBody = 0;
    delete[] m_pPhoenixEmbededBackup;
    m_pPhoenixEmbededBackup = nullptr;
    m_ulSzPhoenixEmbededBackup = 0;
    RecordedClear();
    m_fImageOK = false;
    m_ulLastError = PATCH_ERR_NONE;
}

// Takes ownership of pBody, which must come from new[] and must not be the current body, since
// that is freed first. Null drops the body and sets the size to 0.
void CPatchImageBase::BodyAdopt(uint8_t* pBody, uint32_t ulSize)
{
    delete[] m_pBody;
    m_pBody = pBody;
    m_ulBody = pBody != nullptr ? ulSize : 0;
}

bool CPatchImageBase::BodyCopy(const uint8_t* p, uint32_t ulSize)
{
    // One byte more, so that an empty body is still an allocation.
    uint8_t* pNew = new (std::nothrow) uint8_t[static_cast<size_t>(ulSize) + 1];
    if (pNew == nullptr)
        return false;
    if (ulSize != 0)
        memcpy(pNew, p, ulSize);
    pNew[ulSize] = 0;
    // The old body is freed only here, after the copy, so it survives a failed allocation and p
    // may point into it. The extra zero byte is not counted in m_ulBody.
    BodyAdopt(pNew, ulSize);
    return true;
}

void CPatchImageBase::RecordedClear()
{
    m_Recorded.clear();
    m_Offsets.clear();
    m_ulCount = 0;
    m_ulWalkEnd = 0;
}

// Each header takes one slot of m_ulEntrySize bytes: a shorter one is padded with zeros, a longer
// one is cut. With slots of 48 bytes, a 32-byte header is followed by 16 zeros. The entry size
// must be nonzero and stay the same until RecordedClear. Growing the vector can invalidate
// pointers handed out by RecordedGet.
void CPatchImageBase::Record(const void* pHeader, uint32_t ulSize, uint32_t ulOffset)
{
    const size_t at = m_Recorded.size();
    m_Recorded.resize(at + m_ulEntrySize, 0);
    memcpy(&m_Recorded[at], pHeader, ulSize < m_ulEntrySize ? ulSize : m_ulEntrySize);
    m_Offsets.push_back(ulOffset);
    ++m_ulCount;
}

// Returns null past the last record. The pointer leads into m_Recorded, at byte 96 for index 2
// with 48-byte slots, and holds only until the records change.
const uint8_t* CPatchImageBase::RecordedGet(uint32_t ulIndex) const
{
    if (m_ulEntrySize == 0 || ulIndex >= m_Offsets.size())
        return nullptr;
    return &m_Recorded[static_cast<size_t>(ulIndex) * m_ulEntrySize];
}

// Gives the patch data length without the Phoenix block. An extended header with P6Length 4 and a
// 512-byte block yields 4096 - 512 = 3584. The subtraction is unsigned and would wrap for a block
// larger than the area, so P6AreaExtentGet must have accepted the header before.
uint32_t CPatchImageBase::P6LengthGet(const P6PATCH_HEADER* header)
{
    const uint8_t kind = header->P6PatchID;
    if (P6IsExtendedKind(kind))
        return static_cast<uint32_t>(header->P6Length) * P6_KIB - header->PhoenixEmbededBlockSize;
    if (kind > P6_PATCH_AMD_EXTENDED)
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "Invalid P6PatchID", "P6PatchID=0x%x", kind);
    return header->P6Length;
}

// For extended kinds ulSize is the whole area including the Phoenix block, unlike the result of
// P6LengthGet. It is stored in whole KiB: 2500 is stored as 2 and traced as an error.
void CPatchImageBase::P6LengthSet(PP6PATCH_HEADER header, uint32_t ulSize)
{
    const uint8_t kind = header->P6PatchID;
    if (P6IsExtendedKind(kind)) {
        header->P6Length = static_cast<uint16_t>(ulSize / P6_KIB);
        if (ulSize % P6_KIB != 0)
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "Invalid size for type 0x4", "ulSize=%ld",
                         static_cast<long>(ulSize));
        return;
    }
    if (kind > P6_PATCH_AMD_EXTENDED)
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "Invalid P6PatchID", "P6PatchID=0x%x", kind);
    header->P6Length = static_cast<uint16_t>(ulSize);
}

// Extended kinds skip the Phoenix block, so this start plus P6LengthGet ends exactly at the extent
// from P6AreaExtentGet.
uint8_t* CPatchImageBase::P6AreaStartGet(PP6PATCH_HEADER header)
{
    uint8_t* p = reinterpret_cast<uint8_t*>(header) + P6_HEADER_SIZE;
    const uint8_t kind = header->P6PatchID;
    if (P6IsExtendedKind(kind))
        return p + header->PhoenixEmbededBlockSize;
    if (kind > P6_PATCH_AMD_EXTENDED)
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "Invalid P6PatchID", "P6PatchID=0x%x", kind);
    return p;
}

// The extent counts from the header's first byte, and 64 bits keep the sum from wrapping. The
// caller still has to compare it with the bytes at hand.
bool CPatchImageBase::P6AreaExtentGet(const P6PATCH_HEADER* header, uint64_t& ullExtent)
{
    if (P6IsExtendedKind(header->P6PatchID)) {
        const uint64_t ullArea = static_cast<uint64_t>(header->P6Length) * P6_KIB;
        // A block as large as the area passes and leaves a data length of 0. On refusal ullExtent
        // is not written.
        if (header->PhoenixEmbededBlockSize > ullArea)
            return false;
        ullExtent = P6_HEADER_SIZE + ullArea;
        return true;
    }
    ullExtent = P6_HEADER_SIZE + static_cast<uint64_t>(header->P6Length);
    return true;
}

void CPatchImageBase::P6AreaPhoenixEmbededBackup(PP6PATCH_HEADER header)
{
    const uint8_t kind = header->P6PatchID;
    if (kind > P6_PATCH_AMD_EXTENDED) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "Invalid P6PatchID", "P6PatchID=0x%x", kind);
        return;
    }
    if (!P6IsExtendedKind(kind))
        return;
    // For an extended header the earlier backup goes even if the new block is empty, so a stale
    // block cannot be restored. Other kinds return above and leave it in place.
    delete[] m_pPhoenixEmbededBackup;
    m_pPhoenixEmbededBackup = nullptr;
    m_ulSzPhoenixEmbededBackup = 0;
    const uint32_t ulSize = header->PhoenixEmbededBlockSize;
    if (ulSize == 0)
        return;
    m_pPhoenixEmbededBackup = new (std::nothrow) uint8_t[ulSize];
    if (m_pPhoenixEmbededBackup == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Exception", "Memory allocation error", "m_ulSzPhoenixEmbededBackup=%d",
                     static_cast<int>(ulSize));
        return;
    }
    memcpy(m_pPhoenixEmbededBackup, reinterpret_cast<uint8_t*>(header) + P6_HEADER_SIZE, ulSize);
    m_ulSzPhoenixEmbededBackup = ulSize;
}

// The header must already carry its kind and block size, because they decide whether and how much
// is copied. With 512 bytes in the header and 256 kept, 256 are written and the rest of the block
// stays as it is.
void CPatchImageBase::P6AreaPhoenixEmbededRestore(PP6PATCH_HEADER header)
{
    const uint8_t kind = header->P6PatchID;
    if (kind > P6_PATCH_AMD_EXTENDED) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "Invalid P6PatchID", "P6PatchID=0x%x", kind);
        return;
    }
    if (!P6IsExtendedKind(kind) || m_pPhoenixEmbededBackup == nullptr || header->PhoenixEmbededBlockSize == 0)
        return;
    // Never more than was kept: the header may have changed since.
    const uint32_t ulSize = header->PhoenixEmbededBlockSize < m_ulSzPhoenixEmbededBackup
                                ? header->PhoenixEmbededBlockSize
                                : m_ulSzPhoenixEmbededBackup;
    memcpy(reinterpret_cast<uint8_t*>(header) + P6_HEADER_SIZE, m_pPhoenixEmbededBackup, ulSize);
}
