/*
 * Copies the firmware segment from the driver into one heap buffer and answers lookups by id with
 * pointers into that buffer or into SMBIOS structures read from files. Both are loaded on demand:
 * the first lookup reads the segment, then scans it and reads the files to build the index. The
 * index owns nothing and its entries point into the buffers, so index and buffers are dropped
 * together. A further load that gets past the driver connection makes earlier pointers invalid. A
 * null buffer means nothing is loaded, and the next call tries again.
 */
#include "CSharedObject.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "CZoltTrace.h"
#include "vah_inter.h"
#include "vahdata_inter.h"

#ifndef KYBDATA_OLD_REVISION
#define KYBDATA_OLD_REVISION 0
#endif

namespace {

// Adds modulo 256. A block passes when its bytes, checksum byte included, come to 0, as in 0xFF +
// 0x01 = 0x100. With n = 0 the result is 0 too, so callers must refuse a zero length themselves.
uint8_t Sum8(const UCHAR* p, uint32_t n)
{
    uint8_t uc = 0;
    for (uint32_t i = 0; i < n; ++i)
        uc = static_cast<uint8_t>(uc + p[i]);
    return uc;
}

uint32_t U32At(const UCHAR* p)
{
    uint32_t ul;
    // The scan steps byte by byte, so p may be unaligned and a plain uint32_t read is not allowed.
    // The value comes in host order: on little-endian, 53 42 58 0A reads as 0x0A584253.
    memcpy(&ul, p, sizeof(ul));
    return ul;
}

}  // namespace

CSharedObject::CSharedObject()
    : m_ulDrvVersion(0), m_pucBiosData(nullptr), m_ulBiosDataSz(0), m_fIndexed(false), m_pIf(nullptr),
      m_eRevision(KYBDATA_OLD_REVISION ? IF_REV_OLD : IF_REV_CURRENT)
{
}

CSharedObject::~CSharedObject()
{
    Free();
    delete m_pIf;
    m_pIf = nullptr;
}

// Leaves m_ulBiosDataSz as it was, so the pointer and not the size tells whether a copy is
// present.
void CSharedObject::Free()
{
    for (UCHAR* p : m_vpucSmBios)
        delete[] p;
    m_vpucSmBios.clear();
    m_mIndex.clear();
    m_fIndexed = false;
    delete[] m_pucBiosData;
    m_pucBiosData = nullptr;
}

BOOL CSharedObject::Init()
{
    return KybCoreInit(m_pIf, m_eRevision, g_szFifoName, g_szCfgFile, [this]() { return DataLoad(); });
}

BOOL CSharedObject::DataLoad()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", " ");
    int iDriver = -1;
    uint32_t ulVersion = 0;
    const uint16_t usConnect = DRV_Connect(VAHDATA_NODE, &iDriver, &ulVersion);
    // This return comes before Free, so after a failed connect an earlier copy and its index stay
    // in use. Failures further down leave the object empty.
    if (usConnect != DRV_STATUS_READY) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "DRV_Connect failed", "usStatus=%d",
                     static_cast<int>(usConnect));
        return FALSE;
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "DRV_Connect succeeded",
                 "iDriver=%d, ulVersion=%d", iDriver, static_cast<int>(ulVersion));
    DRV_GetVersion(iDriver, &m_ulDrvVersion);

    BOOL fRet = FALSE;
    // The index points into the copy it replaces.
    Free();
    m_ulBiosDataSz = VAHDATA_SEGMENT_SIZE;
    m_pucBiosData = new (std::nothrow) UCHAR[m_ulBiosDataSz];
    if (m_pucBiosData == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "m_pucBiosData memory allocation error", " ");
    } else {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "Calling DRV_BiosDataRead",
                     "iDriver=%d, 0xE000, m_pucBiosData=%p, m_ulBiosDataSz=%d", iDriver,
                     static_cast<void*>(m_pucBiosData), static_cast<int>(m_ulBiosDataSz));
        const uint16_t usRead = DRV_BiosDataRead(iDriver, VAHDATA_SEGMENT_BASE, m_pucBiosData, m_ulBiosDataSz);
        if (usRead != DRV_STATUS_READY) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "DRV_BiosDataRead failed", "usStatus=%d",
                         static_cast<int>(usRead));
            // A half-filled buffer must not stay: the null pointer is what makes LinkData and
            // GetEFSegmentPtr load again.
            delete[] m_pucBiosData;
            m_pucBiosData = nullptr;
        } else {
            fRet = TRUE;
        }
    }
    DRV_Disconnect(iDriver);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", fRet ? "true" : "false");
    return fRet;
}

void CSharedObject::IndexAdd(int nId, int nVersion, UCHAR* pucBlock)
{
    // One id can hold several blocks, since the PC-lock and MP scans add every match. The block
    // stays owned by its buffer.
    m_mIndex.insert(std::make_pair(nId, CIndexItem{nVersion, pucBlock}));
}

uint32_t CSharedObject::StatedLength(int nId, uint32_t ulOffset) const
{
    uint32_t ulLength = 0;
    if (nId == KYBDATA_ID_PCLOCK) {
        ulLength = m_pucBiosData[ulOffset + PCLOCK_LENGTH_AT];
        if (ulLength < PCLOCK_MIN_LENGTH)
            return 0;
    } else if (nId == KYBDATA_ID_MP) {
        // A length of 0 covers nothing, not even the signature.
        ulLength = 16u * m_pucBiosData[ulOffset + MP_LENGTH_AT];
    } else {
        // The sum covers a fixed 20 bytes, whatever length the header itself states.
        ulLength = BIOSAPI_SUM_LENGTH;
    }
    // The addition cannot wrap: the offset is below 0x20000 and the length at most 16 * 255 =
    // 4080. A header at 0x1FFF0 stating 0x20 bytes would end at 0x20010, past 0x20000, and gives
    // 0.
    return ulLength != 0 && ulOffset + ulLength <= m_ulBiosDataSz ? ulLength : 0;
}

void CSharedObject::ScanSignature(int nId, uint32_t ulSignature, uint32_t ulFrom, uint32_t ulLast, bool fFirstOnly)
{
    const uint32_t ulVersionAt = nId == KYBDATA_ID_MP ? MP_REVISION_AT : BIOSAPI_VERSION_AT;
    // The furthest header byte read is the MP revision at offset 9, hence the 10. It also cuts
    // PCLOCK_LAST: 0x1FFFB + 10 passes 0x20000, so the last start tried is 0x1FFF6.
    for (uint32_t i = ulFrom; i <= ulLast && i + 10 <= m_ulBiosDataSz; ++i) {
        if (U32At(m_pucBiosData + i) != ulSignature)
            continue;
        const uint32_t ulLength = StatedLength(nId, i);
        if (ulLength == 0 || Sum8(m_pucBiosData + i, ulLength) != 0)
            continue;
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "block %d at 0x%X", nId,
                     static_cast<unsigned>(VAHDATA_SEGMENT_BASE + i));
        IndexAdd(nId, m_pucBiosData[i + ulVersionAt], m_pucBiosData + i);
        if (fFirstOnly)
            return;
    }
}

void CSharedObject::ScanText(int nId, const char* pszText)
{
    const uint32_t ulLength = static_cast<uint32_t>(strlen(pszText));
    // The text must lie wholly within the first 64 KiB: for the six bytes of "BCPNV " the last
    // start is 65530.
    for (uint32_t i = 0; i <= KYBDATA_TEXT_RANGE - ulLength; ++i) {
        if (m_pucBiosData[i] == static_cast<UCHAR>(pszText[0]) && memcmp(m_pucBiosData + i, pszText, ulLength) == 0) {
            IndexAdd(nId, 0, m_pucBiosData + i);
            return;
        }
    }
}

void CSharedObject::IndexCreate()
{
    // m_fIndexed stays false here, so a lookup after a later successful load still builds the
    // index.
    if (m_pucBiosData == nullptr)
        return;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", " ");
    ScanSignature(KYBDATA_ID_BIOSAPI, BIOSAPI_SIGNATURE, KYBDATA_F_SEGMENT, BIOSAPI_LAST, true);
    for (int nType : KYBDATA_SMBIOS_TYPES) {
        char szPath[64];
        snprintf(szPath, sizeof(szPath), KYBDATA_SMBIOS_PATH, nType, 0);
        // The result is not needed: a missing or bad file only leaves its id out. It is not tried
        // again until a new DataLoad resets m_fIndexed.
        SmBiosDataLoad(szPath, KybDataSmBiosId(nType));
    }
    ScanSignature(KYBDATA_ID_PCLOCK, PCLOCK_SIGNATURE, KYBDATA_F_SEGMENT, PCLOCK_LAST, false);
    ScanText(KYBDATA_ID_BCPNV, KYBDATA_BCPNV_TEXT);
    ScanText(KYBDATA_ID_NVT, KYBDATA_NVT_TEXT);
    ScanSignature(KYBDATA_ID_MP, MP_SIGNATURE, KYBDATA_F_SEGMENT, MP_LAST, false);
    m_fIndexed = true;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "entries=%d", static_cast<int>(m_mIndex.size()));
}

bool CSharedObject::SmBiosDataLoad(PCSTR szPath, int nId)
{
    const int fd = open(szPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", "could not open '%s' for reading", szPath);
        return false;
    }
    struct stat st;
    // A failed fstat or a non-regular file gives -1, which skips the allocation and ends in the
    // shared error exit below.
    long lSize = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long>(st.st_size) : -1;
    // An SMBIOS structure is at most a few KiB; anything far larger is no such file.
    const long MAX_SIZE = 0x10000;
    UCHAR* pucData = lSize >= 0 && lSize <= MAX_SIZE ? new (std::nothrow) UCHAR[lSize + 2] : nullptr;
    long lRead = 0;
    while (pucData != nullptr && lRead < lSize) {
        const ssize_t n = read(fd, pucData + lRead, static_cast<size_t>(lSize - lRead));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        lRead += n;
    }
    close(fd);
    if (pucData == nullptr || lRead < lSize) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "could only read %ld bytes of %ld from '%s'",
                     lRead, lSize, szPath);
        delete[] pucData;
        return false;
    }
    // The string walks of the users stop at a double NUL: one always follows
    // the file's bytes. A formatted area that the file does not hold is no
    // structure.
    pucData[lSize] = 0;
    pucData[lSize + 1] = 0;
    // The size test comes first so that pucData[1] is a byte of the file. That length counts the
    // 4-byte header: 0x40 in an 8-byte file is refused, 5 in a 7-byte file is accepted.
    if (lSize < 4 || pucData[1] < 4 || pucData[1] > lSize) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "",
                     "'%s': formatted length %d passes the %ld bytes read", szPath, lSize >= 2 ? pucData[1] : -1,
                     lSize);
        delete[] pucData;
        return false;
    }
    m_vpucSmBios.push_back(pucData);
    IndexAdd(nId, 1, pucData);
    return true;
}

// The block still belongs to this object, so callers must not free it, and it lasts until the next
// reload or destruction.
void* CSharedObject::LinkData(int nId, int*)
{
    if (m_pucBiosData == nullptr)
        DataLoad();
    if (!m_fIndexed)
        IndexCreate();
    const auto it = m_mIndex.find(nId);
    if (it == m_mIndex.end()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "Block %d was not found", nId);
        return nullptr;
    }
    return it->second.m_pucBlock;
}

UCHAR* CSharedObject::GetEFSegmentPtr(ULONG* pulEFSegSize)
{
    if (m_pucBiosData == nullptr)
        DataLoad();
    if (pulEFSegSize != nullptr)
        *pulEFSegSize = m_ulBiosDataSz;
    return m_pucBiosData;
}

BOOL CSharedObject::VersionsGet(char* szLibVer, char* szDevVer)
{
    return KybVersionsFormat(szLibVer, szDevVer, m_ulDrvVersion);
}
