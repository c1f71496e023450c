/*
 * Reads, checks, describes and writes an image of NVRAM variables: a header, then records one
 * behind the other, then an optional end mark of zero bytes. Load reads a whole file and hands the
 * buffer to Attach, which takes it over and has Scan split it into records; SaveTo and Detach give
 * the content out again. Records are not copied: the CNvramVariable objects made by Scan point
 * into the shared buffer m_pData and must not be used after it is freed. A CNvramVariable can also
 * stand alone when its own Load has read a record into memory it owns.
 */
#include "CNvramVariablesFile.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

#include "CZoltTrace.h"
#include "TyxoStructs.h"

namespace {

// Heads are copied byte for byte from the image and the name starts right behind them, so the
// struct's size and layout must match the stored form exactly.
const uint32_t kHeadSize = sizeof(tagNvramVariable);
const uint32_t kSentinelSize = 16;
// Policy, length and version take 2 bytes each and the five fields from offset 6 take 4 each,
// which makes 26; the 8 bytes behind them bring it to 34.
const uint32_t kHeaderFixed = 34;       // through the 8 uninterpreted bytes
// The minimum version at 34 and the maximum at 38 come before the list.
const uint32_t kExcludedListOffset = 42;

// Built from single bytes, so it works at odd addresses and with either host byte order: the bytes
// 20 00 give 32.
uint16_t U16At(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t U32At(const uint8_t* p)
{
    // The casts come before the shifts, because a byte of 0x80 or more shifted by 24 as an int
    // would run into the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// 36 + name length + data size, or UINT64_MAX when the sum does not fit in 64 bits.
uint64_t RecordSize64(const tagNvramVariable& head)
{
    uint64_t name = head.ullNameLength;
    uint64_t data = head.ullSize;
    // Both lengths come from the image and can hold any value, so the tests subtract from the
    // maximum instead of adding. The second subtraction cannot wrap because the first test has
    // passed by then. A name of 10 bytes and data of 4 give 50.
    if (name > UINT64_MAX - kHeadSize || data > UINT64_MAX - kHeadSize - name)
        return UINT64_MAX;
    return kHeadSize + name + data;
}

// The first three groups are stored with the low byte first and are turned round: 78 56 34 12
// prints as 12345678. The last eight bytes keep their order. The result points into cs, which must
// outlive its use.
const char* Guid2Str(const uint8_t* g, CString& cs)
{
    cs.Format("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[3], g[2], g[1], g[0], g[5],
              g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13], g[14], g[15]);
    return cs;
}

const char* BiosVersion2Str(uint32_t ul, CString& cs)
{
    // The lowest byte is the major number: 0x00030201 gives major 1, minor 2, revision 3 and
    // reserved 0.
    tagBiosVersion v;
    v.ucMajor = static_cast<uint8_t>(ul);
    v.ucMinor = static_cast<uint8_t>(ul >> 8);
    v.ucRevision = static_cast<uint8_t>(ul >> 16);
    v.ucReserved = static_cast<uint8_t>(ul >> 24);
    return TYXOENUM::ToString(v, cs);
}

}  // namespace

uint32_t CNvramVariable::SizeGet(tagNvramVariable* p)
{
    if (!p)
        return 0;
    // The head is copied out because a record can start at any address.
    tagNvramVariable head;
    memcpy(&head, p, sizeof(head));
    uint64_t n = RecordSize64(head);
    // A sum beyond 32 bits is held at the maximum; cutting it off would make a huge record look
    // small.
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

// Binds the object to the record at data without copying, so the caller's buffer must outlive that
// use. False means that no whole record starts here, be it the end mark or a record cut short;
// CNvramVariablesFile::Scan tells the two apart.
bool CNvramVariable::Scan(uint8_t* data, uint32_t size)
{
    static const char* const s_szSig = "bool CNvramVariable::Scan(uint8_t*, uint32_t)";
    m_p = nullptr;
    m_pOwned.reset();
    if (!data)
        return false;
    // This test has to come before the head is read: 36 zero bytes would otherwise count as a
    // record with an empty name and no data.
    if (size >= kSentinelSize) {
        static const uint8_t s_aucZero[kSentinelSize] = {};
        if (memcmp(data, s_aucZero, kSentinelSize) == 0) {
            g_trc.OutTV2(4, s_szSig, "Internal", "Sentinel found", "%s", "");
            return false;
        }
    }
    if (size < kHeadSize) {
        g_trc.OutTV2(2, s_szSig, "Internal", "Too less data for scanning variable header",
                     "ulSzData=%d, sizeof(*m_p)=%d", static_cast<int>(size), static_cast<int>(kHeadSize));
        return false;
    }
    tagNvramVariable head;
    memcpy(&head, data, sizeof(head));
    uint64_t total = RecordSize64(head);
    // The comparison is made in 64 bits, so the UINT64_MAX of an overflowing sum fails here too. A
    // record that passes fits in 32 bits, and SizeGet returns its size exactly.
    if (total > size) {
        // The returned pointers are all in use during one trace call, so each conversion needs a
        // string of its own.
        CString csGuid, csSize, csName;
        g_trc.OutTV2(2, s_szSig, "Internal", "Too less data for scanning variable body",
                     "ulSzData=%lu, ulSize=%llu, Guid=%s, ulAttributes=0x%8.8lx, ullSize=%s, ullNameLength=%s",
                     static_cast<unsigned long>(size), static_cast<unsigned long long>(total),
                     Guid2Str(head.VendorGuid, csGuid), static_cast<unsigned long>(head.ulAttributes),
                     Uint64ToStr(head.ullSize, csSize), Uint64ToStr(head.ullNameLength, csName));
        return false;
    }
    m_p = reinterpret_cast<tagNvramVariable*>(data);
    return true;
}

bool CNvramVariable::Load(FILE* fp)
{
    static const char* const s_szSig = "bool CNvramVariable::Load(FILE*)";
    m_p = nullptr;
    m_pOwned.reset();
    // The head is read by itself first, since only its two lengths tell how much follows.
    tagNvramVariable head;
    if (!fp || ::fread(&head, sizeof(head), 1, fp) != 1) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Could not read fix part of header", "%s", "");
        return false;
    }
    uint64_t total = RecordSize64(head);
    uint64_t rest = total - kHeadSize;
    // A seekable stream tells how much is left, so a hostile size fails before anything is allocated.
    bool fits = total <= UINT32_MAX;
    // A stream that cannot seek makes ftell return -1; a short record is then noticed only by the
    // fread below.
    long pos = ::ftell(fp);
    if (fits && pos >= 0 && ::fseek(fp, 0, SEEK_END) == 0) {
        // The position is already behind the head, so what is left is compared with rest and not
        // with total: a record of 50 bytes needs 14 more.
        long end = ::ftell(fp);
        fits = end >= pos && static_cast<uint64_t>(end - pos) >= rest;
        ::fseek(fp, pos, SEEK_SET);
    }
    if (!fits) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Could not read variable part of header", "ulSize-sizeof(head)=%llu",
                     static_cast<unsigned long long>(rest));
        return false;
    }
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[total]);
    if (!buf) {
        g_trc.OutTV2(1, s_szSig, "Internal", "allocation error", "size=%llu", static_cast<unsigned long long>(total));
        return false;
    }
    // The head is put back in front, so that m_p sees one unbroken record just as after Scan.
    memcpy(buf.get(), &head, sizeof(head));
    if (rest && ::fread(buf.get() + kHeadSize, 1, rest, fp) != rest) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Could not read variable part of header", "ulSize-sizeof(head)=%llu",
                     static_cast<unsigned long long>(rest));
        return false;
    }
    // The members are set only after the whole record has been read; a failed load leaves the
    // object empty, as the old record was released at the start.
    m_pOwned = std::move(buf);
    m_p = reinterpret_cast<tagNvramVariable*>(m_pOwned.get());
    return true;
}

bool CNvramVariable::StoreTo(FILE* fp) const
{
    if (!m_p) {
        g_trc.OutTV2(1, "bool CNvramVariable::StoreTo(FILE*)", "Internal", "invalid pointer vor saving", "m_p=NULL");
        return false;
    }
    // Head, name and data lie in one piece and are written as such, which is the form Load reads.
    uint32_t n = SizeGet();
    return fp && ::fwrite(m_p, 1, n, fp) == n;
}

const char* CNvramVariable::VarNameGet(CString& csName) const
{
    if (!m_p) {
        csName = "<null>";
        return csName;
    }
    // The name lies unaligned in the record and need not hold its terminating zero.
    tagNvramVariable head;
    memcpy(&head, m_p, sizeof(head));
    // ullNameLength counts bytes, two to a character: 10 bytes give 5 characters, and an odd last
    // byte is dropped. The additional element stays zero and ends the string.
    size_t n = static_cast<size_t>(head.ullNameLength / 2);
    std::vector<unsigned short> w(n + 1, 0);
    if (n)
        memcpy(w.data(), reinterpret_cast<const uint8_t*>(m_p) + kHeadSize, n * 2);
    csName = CString(w.data());
    return csName;
}

const char* CNvramVariable::Uint64ToStr(uint64_t ull, CString& cs)
{
    cs.Format("%llu", static_cast<unsigned long long>(ull));
    return cs;
}

CNvramVariablesFile::CNvramVariablesFile(unsigned short version)
    : m_usVersion(version), m_pHeader(nullptr), m_pData(nullptr), m_ulSzData(0)
{
    // init leaves m_usVersion alone, so the version passed in holds until the first cleanup sets
    // it to 1.
    init();
}

CNvramVariablesFile::~CNvramVariablesFile()
{
    cleanup();
}

void CNvramVariablesFile::init()
{
    m_pHeader = nullptr;
    m_pData = nullptr;
    m_ulSzData = 0;
}

void CNvramVariablesFile::cleanup()
{
    // The variables go before the buffer because they point into it.
    for (CNvramVariable* p : m_Variables)
        delete p;
    m_Variables.clear();
    m_ExcludedVersions.clear();
    delete[] m_pData;
    m_pData = nullptr;
    // Attach sets m_pHeader to the same address as m_pData, so it is only reset and not freed a
    // second time.
    m_pHeader = nullptr;
    m_ulSzData = 0;
    m_usVersion = 1;
}

void CNvramVariablesFile::PathMake(const char* szFolder, CString& csPath) const
{
    csPath.Format("%s/%s", szFolder ? szFolder : "", static_cast<const char*>(m_csFilename));
}

uint32_t CNvramVariablesFile::FieldGet(uint32_t ulOffset) const
{
    // Subtracting after the first test cannot wrap, whereas ulOffset + 4 could. A field outside
    // the buffer reads as 0, which looks the same as a stored 0.
    if (!m_pHeader || ulOffset > m_ulSzData || m_ulSzData - ulOffset < 4)
        return 0;
    return U32At(m_pHeader + ulOffset);
}

uint32_t CNvramVariablesFile::HeaderSizeGet() const
{
    if (!m_pHeader || m_ulSzData < 4)
        return 0;
    // The length field at offset 2 does not count the 2-byte policy in front of it: a stored 32
    // means a header of 34 bytes. The sum is made in 32 bits, so 65535 gives 65537 and does not
    // wrap.
    return static_cast<uint32_t>(U16At(m_pHeader + 2)) + 2;
}

bool CNvramVariablesFile::Load(const char* szFolder)
{
    static const char* const s_szSig = "bool CNvramVariablesFile::Load(const char*)";
    g_trc.OutTV2(3, s_szSig, "Enter", "", "szFolder='%s', file='%s'", szFolder ? szFolder : "",
                 static_cast<const char*>(m_csFilename));
    // The old content is dropped before the file is opened, so it is gone even if loading fails.
    cleanup();
    CString csPath;
    PathMake(szFolder, csPath);
    bool ret = false;
    FILE* fp = nullptr;
    int err = _tfopen_s(&fp, csPath, "rb");
    if (!fp) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Could not open file", "path='%s', errno=%d '%s'",
                     static_cast<const char*>(csPath), err, strerror(err));
    } else {
        long size = -1;
        if (::fseek(fp, 0, SEEK_END) == 0)
            size = ::ftell(fp);
        // Sizes and offsets are kept in 32 bits, so a larger file is refused.
        if (size < 0 || static_cast<unsigned long>(size) > UINT32_MAX || ::fseek(fp, 0, SEEK_SET) != 0) {
            g_trc.OutTV2(1, s_szSig, "Internal", "fseek failed", "path='%s', errno=%d",
                         static_cast<const char*>(csPath), errno);
        } else {
            // An empty file still gets a real one-byte buffer; Attach then turns it down for its
            // size.
            uint8_t* buf = new (std::nothrow) uint8_t[size ? size : 1];
            if (!buf) {
                g_trc.OutTV2(1, s_szSig, "Internal", "NVRAM file data allocation failed", "size=%ld", size);
            } else if (size && ::fread(buf, 1, static_cast<size_t>(size), fp) != static_cast<size_t>(size)) {
                g_trc.OutTV2(1, s_szSig, "Internal", "Could not read file", "path='%s', size=%ld",
                             static_cast<const char*>(csPath), size);
                delete[] buf;
            } else {
                // From here on the buffer belongs to Attach, also when that fails, so it must not
                // be freed here. The file fills it completely, hence the same value for capacity
                // and used size.
                ret = Attach(buf, static_cast<uint32_t>(size), static_cast<uint32_t>(size));
            }
        }
        ::fclose(fp);
    }
    g_trc.OutTV2(3, s_szSig, "Leave", "", "ret=%s", ret ? "true" : "false");
    return ret;
}

bool CNvramVariablesFile::SaveTo(const char* szFolder) const
{
    static const char* const s_szSig = "bool CNvramVariablesFile::SaveTo(const char*) const";
    if (!m_pData) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Data pointer not set", "%s", "");
        return false;
    }
    CString csPath;
    PathMake(szFolder, csPath);
    FILE* fp = nullptr;
    int err = _tfopen_s(&fp, csPath, "wb");
    if (!fp) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Could not open file for writing", "szPath='%s', err=%d",
                     static_cast<const char*>(csPath), err);
        return false;
    }
    // ulImage covers the header and the records, ulSize also the end mark if the buffer has room
    // for it. A header of 34 and one record of 100 give 134: with a buffer of 150 bytes or more
    // 150 are written, with one of 140 only 134.
    uint32_t ulSize = SizeGet();
    uint32_t ulImage = HeaderSizeGet();
    for (const CNvramVariable* p : m_Variables)
        ulImage += p->SizeGet();
    // The end mark is written from zeros of its own, because the buffer behind the used part may
    // hold other bytes.
    static const uint8_t s_aucSentinel[kSentinelSize] = {};
    bool ret = ::fwrite(m_pData, 1, ulImage, fp) == ulImage;
    if (ret && ulSize > ulImage)
        ret = ::fwrite(s_aucSentinel, 1, ulSize - ulImage, fp) == ulSize - ulImage;
    // Closing flushes what is still buffered, so an error here also means an incomplete file.
    if (::fclose(fp) != 0)
        ret = false;
    // An incomplete file is removed, so that it is not taken for an image later.
    if (!ret) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Could not write file", "Size=%lu", static_cast<unsigned long>(ulSize));
        ::unlink(csPath);
    }
    return ret;
}

// Takes over buf, which must come from new[]. A false result means it has been freed, so the
// caller must not touch it again. ulSzBuf is the capacity and ulSzUsed the part holding the image.
// The buffer already held must not be passed in, because cleanup frees it first.
bool CNvramVariablesFile::Attach(uint8_t* buf, uint32_t ulSzBuf, uint32_t ulSzUsed)
{
    static const char* const s_szSig = "bool CNvramVariablesFile::Attach(uint8_t*, uint32_t, uint32_t)";
    cleanup();
    m_usVersion = 0;
    bool ret = false;
    if (!buf) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Data pointer not set", "%s", "");
    } else if (ulSzUsed > ulSzBuf) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Used image size exceeds the buffer", "ulSzData=%u, ulSzBuf=%u",
                     ulSzUsed, ulSzBuf);
        delete[] buf;
    } else if (ulSzUsed < HeaderSizeStaticGet()) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Too less data for extracting header",
                     "ulSzData=%d, HeaderSizeStaticGet=%d", static_cast<int>(ulSzUsed),
                     static_cast<int>(HeaderSizeStaticGet()));
        delete[] buf;
    } else {
        m_pData = m_pHeader = buf;
        // The capacity is kept, not the used size, because SizeGet measures against it whether an
        // end mark still fits.
        m_ulSzData = ulSzBuf;
        CString cs;
        // The header has not been checked by Scan at this point; Head2Str relies on its own length
        // tests.
        g_trc.OutTV2(3, s_szSig, "Internal", "NVRAM Variables Header", "%s", Head2Str(cs));
        ret = Scan(ulSzUsed);
        // Frees the buffer and any records collected before the failure, so the size traced below
        // is 0.
        if (!ret)
            cleanup();
    }
    g_trc.OutTV2(3, s_szSig, "Leave", "", "ret=%s, calculated total size=%lu", ret ? "true" : "false",
                 static_cast<unsigned long>(SizeGet()));
    return ret;
}

// Hands the buffer to the caller, who has to release it with delete[]. ulSize is its full
// capacity, which can be more than SizeGet reports.
bool CNvramVariablesFile::Detach(uint8_t*& buf, uint32_t& ulSize)
{
    if (!m_pData || !m_ulSzData)
        return false;
    buf = m_pData;
    ulSize = m_ulSzData;
    // Cleared first so that cleanup does not free the buffer just given away. The variables are
    // dropped with the rest, since they point into it.
    m_pData = nullptr;
    cleanup();
    return true;
}

bool CNvramVariablesFile::Scan(uint32_t size)
{
    static const char* const s_szSig = "bool CNvramVariablesFile::Scan(uint32_t)";
    for (CNvramVariable* p : m_Variables)
        delete p;
    m_Variables.clear();
    m_ExcludedVersions.clear();
    if (!m_pData) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Data pointer not set", "%s", "");
        return false;
    }
    if (size > m_ulSzData || size < kHeaderFixed) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Too less data for extracting header", "ulSzData=%lu, size=%lu",
                     static_cast<unsigned long>(m_ulSzData), static_cast<unsigned long>(size));
        return false;
    }
    m_usVersion = U16At(m_pHeader + 4);
    g_trc.OutTV2(4, s_szSig, "Internal", "", "m_usVersion=%d", m_usVersion);

    uint32_t ulHeader = HeaderSizeGet();
    // The header must cover the fixed part and end within the used bytes. The subtraction size -
    // off below depends on this, as it would wrap otherwise.
    if (ulHeader < kHeaderFixed || ulHeader > size) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Header size error",
                     "header size %lu does not fit the fixed header (%lu) and the data (%lu)",
                     static_cast<unsigned long>(ulHeader), static_cast<unsigned long>(kHeaderFixed),
                     static_cast<unsigned long>(size));
        return false;
    }
    // A version that does not match the header length is only traced; the length alone decides
    // whether the list is read.
    if (ulHeader > kHeaderFixed) {
        if (m_usVersion == 1)
            g_trc.OutTV2(2, s_szSig, "Internal", "Header size error",
                         "expecting header version 1 but loaded size indicates version 2 or higher");
        // The list ends at a zero entry or with the header. A header of 54 bytes has room for
        // three entries, at 42, 46 and 50; one of 42 bytes has none.
        for (uint32_t off = kExcludedListOffset; off + 4 <= ulHeader; off += 4) {
            uint32_t ul = U32At(m_pHeader + off);
            if (!ul)
                break;
            m_ExcludedVersions.push_back(ul);
        }
    } else if (m_usVersion != 1) {
        g_trc.OutTV2(2, s_szSig, "Internal", "Header size error",
                     "expecting header version 2 or higher but loaded header size indicates version 1");
    }

    // off never passes size, because a record is accepted only if it ends within the remaining
    // bytes. Each one takes at least 36 bytes, so the loop moves forward and ends.
    uint32_t off = ulHeader;
    for (;;) {
        CNvramVariable* p = new (std::nothrow) CNvramVariable;
        if (!p) {
            g_trc.OutTV2(1, s_szSig, "Internal", "allocation error", "%s", "");
            return false;
        }
        if (!p->Scan(m_pData + off, size - off)) {
            delete p;
            // Behind the last whole record there is nothing or the zero end
            // mark (zero bytes only); anything else is a record cut short,
            // and taking the records before it would drop variables.
            for (uint32_t i = off; i < size; ++i) {
                // With no bytes left this loop does not run and the scan succeeds. Of a remainder,
                // 20 zero bytes pass as the end mark, while 8 zero bytes fail on the length, and
                // so does a mark with a nonzero byte behind it.
                if (m_pData[i] != 0 || size - off < kSentinelSize) {
                    g_trc.OutTV2(1, s_szSig, "Internal", "Truncated record",
                                 "%lu bytes at offset %lu are neither a whole record nor the end mark",
                                 static_cast<unsigned long>(size - off), static_cast<unsigned long>(off));
                    for (CNvramVariable* q : m_Variables)
                        delete q;
                    m_Variables.clear();
                    return false;
                }
            }
            break;
        }
        m_Variables.push_back(p);
        if (g_trc.CheckEnabledNLevel(4)) {
            CString csName;
            g_trc.OutTV2(4, s_szSig, "Internal", "", "[%2.2u] '%s', (%lu Bytes)\n",
                         static_cast<unsigned>(m_Variables.size() - 1), p->VarNameGet(csName),
                         static_cast<unsigned long>(p->SizeGet()));
        }
        off += p->SizeGet();
    }
    return true;
}

uint32_t CNvramVariablesFile::SizeGet() const
{
    if (!m_pData)
        return 0;
    // The header's own length field, not its version, tells how long it is.
    uint64_t total = HeaderSizeGet();
    for (const CNvramVariable* p : m_Variables)
        total += p->SizeGet();
    // Added in 64 bits, so the test cannot wrap. The end mark counts only if the whole of it fits
    // into the buffer.
    if (total + kSentinelSize <= m_ulSzData)
        total += kSentinelSize;
    return total > m_ulSzData ? m_ulSzData : static_cast<uint32_t>(total);
}

const char* CNvramVariablesFile::Head2Str(CString& cs) const
{
    cs.Empty();
    // Six bytes reach through the version field; the fields behind it go through FieldGet, which
    // checks each offset itself.
    if (!m_pHeader || m_ulSzData < 6) {
        cs = "<null>";
        return cs;
    }
    uint16_t usLength = U16At(m_pHeader + 2);
    uint16_t usVersion = U16At(m_pHeader + 4);
    if (usVersion != 1 && usVersion != 2) {
        cs.Format("Invalid header version: %u\nHeader Length: %u", usVersion, usLength);
        return cs;
    }
    TYXO_BIOS_SETUP_STORING_POLICY policy = U16At(m_pHeader);
    uint32_t ulBoard = FieldGet(18);
    cs.Format("Storing Policy: %s\nHeader Length: %u\nHeader Version: %u\nProject Major Version: 0x%8.8lx\n"
              "Project Minor Version: 0x%8.8lx\nProject Hotfix Version: 0x%8.8lx\nBoard Number: 0x%8.8lx (%lu)\n"
              "Project Variant: 0x%8.8lx",
              TYXOENUM::ToString(policy), usLength, usVersion, static_cast<unsigned long>(FieldGet(6)),
              static_cast<unsigned long>(FieldGet(10)), static_cast<unsigned long>(FieldGet(14)),
              static_cast<unsigned long>(ulBoard), static_cast<unsigned long>(ulBoard),
              static_cast<unsigned long>(FieldGet(22)));
    if (usVersion == 2) {
        CString csMin, csMax, csExcl, csMore;
        // Only the first entry of the list is shown; Scan collects the others in
        // m_ExcludedVersions. Each version has its own string because the three pointers are used
        // in one call.
        csMore.Format("\nMin BIOS Version=%s\nMax BIOS Version=%s\nFirst excluded BIOS Version=%s\n",
                      BiosVersion2Str(FieldGet(34), csMin), BiosVersion2Str(FieldGet(38), csMax),
                      BiosVersion2Str(FieldGet(42), csExcl));
        cs += csMore;
    }
    return cs;
}

uint16_t CNvramVariablesFile::StoringPolicyGet() const
{
    if (!m_pHeader) {
        g_trc.OutTV2(2, "uint16_t CNvramVariablesFile::StoringPolicyGet() const", "Internal", "Header is not available",
                     "%s", "");
        // A missing header gives the same value as a stored policy of 0.
        return 0;
    }
    return U16At(m_pHeader);
}

uint8_t* CNvramVariablesFile::HeaderRefGet() const
{
    if (!m_pHeader) {
        g_trc.OutTV2(2, "uint8_t* CNvramVariablesFile::HeaderRefGet() const", "Internal", "Header is not available",
                     "%s", "");
        return nullptr;
    }
    // Skips the 2-byte policy, so the block starts at the length field and is as long as
    // HeaderSizeWithoutStoringPolicyGet returns.
    return m_pHeader + 2;
}

uint16_t CNvramVariablesFile::HeaderSizeWithoutStoringPolicyGet() const
{
    if (!m_pHeader) {
        g_trc.OutTV2(2, "uint16_t CNvramVariablesFile::HeaderSizeWithoutStoringPolicyGet() const", "Internal",
                     "Header is not available", "%s", "");
        return 0;
    }
    // This is the length field as stored; HeaderSizeGet adds the 2 bytes of the policy to it.
    return U16At(m_pHeader + 2);
}

uint8_t* CNvramVariablesFile::BodyRefGet() const
{
    uint32_t ulHeader = HeaderSizeGet();
    if (!m_pData || ulHeader > m_ulSzData) {
        g_trc.OutTV2(2, "uint8_t* CNvramVariablesFile::BodyRefGet() const", "Internal", "Data pointer not set", "%s",
                     "");
        return nullptr;
    }
    // Points into the held buffer, so it must not be used after the next Load or Attach, which
    // free that buffer.
    return m_pData + ulHeader;
}

uint32_t CNvramVariablesFile::BodySizeGet() const
{
    uint32_t ulHeader = HeaderSizeGet();
    if (!m_pData || ulHeader > m_ulSzData) {
        g_trc.OutTV2(2, "uint32_t CNvramVariablesFile::BodySizeGet() const", "Internal", "Data pointer not set", "%s",
                     "");
        return 0;
    }
    // Counts to the end of the buffer, including the end mark and unused room: 200 bytes with a
    // header of 34 give 166, however much of that the records fill.
    return m_ulSzData - ulHeader;
}
