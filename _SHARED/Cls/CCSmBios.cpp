/*
 * Splits a buffer of back-to-back SMBIOS structures into an index by type and one by handle.
 * Attach walks the buffer, measures each structure with the bounded TotalLengthGet and stores raw
 * pointers into the buffer. The finders turn such a pointer into a CCSmBiosItem, which copies the
 * bytes and keeps its string list as pointers into its own copy. FindTypeStart and FindTypeNext
 * share one cursor, so an object can run one such search at a time. Before Attach the finders find
 * nothing.
 */
#include "CCSmBios.h"

#include <cstring>

#include "CZoltTrace.h"

namespace {

const uint8_t SMBIOS_END_OF_TABLE = 127;

// Position of the first double NUL at or behind ulFrom, or ulAvail when there is none.
uint32_t DoubleNulFind(const uint8_t* p, uint32_t ulFrom, uint32_t ulAvail)
{
    // Comparing i + 1 keeps the read of p[i + 1] inside the buffer and also works for ulAvail 0,
    // where ulAvail - 1 would wrap around.
    for (uint32_t i = ulFrom; i + 1 < ulAvail; ++i) {
        if (p[i] == 0 && p[i + 1] == 0)
            return i;
    }
    return ulAvail;
}

}  // namespace

CCSmBiosItem::CCSmBiosItem() { init(); }

CCSmBiosItem::CCSmBiosItem(const CCSmBiosItem& other)
{
    // CopyFrom ends up deleting the old buffer, so the pointer needs a defined value first.
    init();
    CopyFrom(other.m_pucData, other.m_ulSize);
}

CCSmBiosItem::CCSmBiosItem(DMI_STRUC_HEADER* pHeader)
{
    init();
    *this = pHeader;
}

CCSmBiosItem& CCSmBiosItem::operator=(const CCSmBiosItem& other)
{
    if (this != &other)
        CopyFrom(other.m_pucData, other.m_ulSize);
    return *this;
}

CCSmBiosItem& CCSmBiosItem::operator=(DMI_STRUC_HEADER* pHeader)
{
    if (!pHeader) {
        cleanup();
        return *this;
    }
    CopyFrom(reinterpret_cast<const uint8_t*>(pHeader), TotalLengthGet(pHeader));
    return *this;
}

CCSmBiosItem::~CCSmBiosItem() { cleanup(); }

bool CCSmBiosItem::operator==(const CCSmBiosItem& other) const
{
    if (m_ulSize != other.m_ulSize)
        return false;
    // Size 0 is decided first, so memcmp is not called with the null pointers of two empty items.
    return m_ulSize == 0 || memcmp(m_pucData, other.m_pucData, m_ulSize) == 0;
}

void CCSmBiosItem::CopyFrom(const uint8_t* pData, uint32_t ulSize)
{
    // The new copy is made before the old one is freed: a throwing new leaves the item as it was,
    // and pData may point into the item's own buffer. The string list comes last because it points
    // into the new copy.
    uint8_t* pCopy = nullptr;
    if (pData && ulSize) {
        pCopy = new uint8_t[ulSize];
        memcpy(pCopy, pData, ulSize);
    }
    cleanup();
    m_pucData = pCopy;
    m_ulSize = pCopy ? ulSize : 0;
    UpdateStringList();
}

uint32_t CCSmBiosItem::TotalLengthGet(DMI_STRUC_HEADER* pHeader)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pHeader);
    uint32_t i = pHeader->Length;
    while (p[i] != 0 || p[i + 1] != 0)
        ++i;
    return i + 2;
}

// The search starts behind the formatted area, which may hold zero pairs of its own. With Length 4
// and the single string "AB", bytes 4 to 7 are A, B, 0, 0: the pair is found at 6 and the total is
// 8. Without strings the pair is at 4 and the total is 6.
uint32_t CCSmBiosItem::TotalLengthGet(const DMI_STRUC_HEADER* pHeader, uint32_t ulAvail)
{
    if (!pHeader || ulAvail < sizeof(DMI_STRUC_HEADER) || pHeader->Length > ulAvail)
        return 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pHeader);
    uint32_t i = DoubleNulFind(p, pHeader->Length, ulAvail);
    return i < ulAvail ? i + 2 : 0;
}

void CCSmBiosItem::UpdateStringList()
{
    m_vpszStrings.clear();
    if (!m_pucData || m_ulSize < sizeof(DMI_STRUC_HEADER))
        return;
    uint32_t i = HeaderGet()->Length;
    // A NUL where the next string would begin closes the set. A structure without strings has it
    // right at Length, which gives an empty list.
    while (i < m_ulSize && m_pucData[i] != 0) {
        uint32_t ulStart = i;
        while (i < m_ulSize && m_pucData[i] != 0)
            ++i;
        if (i >= m_ulSize)
            break;  // not terminated inside the copy
        m_vpszStrings.push_back(reinterpret_cast<char*>(m_pucData + ulStart));
        ++i;
    }
}

const char* CCSmBiosItem::GetString(int n) const
{
    if (n == 0)
        return "<empty>";
    if (n < 1 || n > static_cast<int>(m_vpszStrings.size()))
        return "<id out of bounds>";
    // String numbers count from 1, the vector from 0. The pointer belongs to the item and ends
    // with its next assignment.
    return m_vpszStrings[static_cast<size_t>(n - 1)];
}

void CCSmBiosItem::init()
{
    m_pucData = nullptr;
    m_ulSize = 0;
}

void CCSmBiosItem::cleanup()
{
    m_vpszStrings.clear();
    delete[] m_pucData;
    m_pucData = nullptr;
    m_ulSize = 0;
}

CCSmBios::CCSmBios()
{
    init();
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "this=%p, sizeof(*this)=%llu",
                 static_cast<void*>(this), static_cast<unsigned long long>(sizeof(*this)));
}

CCSmBios::~CCSmBios() { cleanup(); }

void CCSmBios::init()
{
    m_pucData = nullptr;
    m_ulDataSz = 0;
    m_ucFindType = 0;
    // An end position makes FindTypeNext return false until FindTypeStart has run.
    m_itFindPos = m_mmTypeIndex.end();
}

void CCSmBios::cleanup()
{
    // Both indexes point into the buffer, so they go before it does. Clearing the map also
    // invalidates the cursor, which is why it is set again below.
    m_mmTypeIndex.clear();
    m_mHandleIndex.clear();
    delete[] m_pucData;
    m_pucData = nullptr;
    m_ulDataSz = 0;
    m_itFindPos = m_mmTypeIndex.end();
}

bool CCSmBios::Attach(uint8_t* pucData, uint32_t ulDataSz)
{
    if (pucData == m_pucData)
        m_pucData = nullptr;  // the same buffer again: keep it alive through cleanup
    cleanup();
    m_pucData = pucData;
    m_ulDataSz = pucData ? ulDataSz : 0;
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Internal", "", "pucData: %p, ulDataSz: %d",
                 static_cast<void*>(m_pucData), static_cast<int>(m_ulDataSz));
    g_trc.OutTVBin2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Internal", "Binary", m_pucData,
                    static_cast<int>(m_ulDataSz), 16, 4, false);

    uint32_t ulPos = 0;
    while (m_pucData && ulPos < m_ulDataSz) {
        DMI_STRUC_HEADER* pHeader = reinterpret_cast<DMI_STRUC_HEADER*>(m_pucData + ulPos);
        uint32_t ulAvail = m_ulDataSz - ulPos;
        // The size test comes first, so Length is read only when a whole header lies in the
        // buffer. A Length below the header size cannot be a valid structure.
        if (ulAvail < sizeof(DMI_STRUC_HEADER) || pHeader->Length < sizeof(DMI_STRUC_HEADER)) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "invalid structure header",
                         "offset=0x%x, available=%u", ulPos, ulAvail);
            break;
        }
        uint32_t ulTotal = CCSmBiosItem::TotalLengthGet(pHeader, ulAvail);
        if (ulTotal == 0) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "structure exceeds the table",
                         "Type=%d, offset=0x%x, available=%u", pHeader->Type, ulPos, ulAvail);
            break;
        }
        if (pHeader->Type != SMBIOS_END_OF_TABLE) {
            g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Internal",
                         "Inserting smbios block in TypeIndexMap", "Type=%d, offset=%p", pHeader->Type,
                         reinterpret_cast<void*>(static_cast<uintptr_t>(ulPos)));
            uint8_t ucType = pHeader->Type;
            uint16_t usHandle = pHeader->Handle;
            // The multimap keeps structures of one type in table order. The map ignores a second
            // insert, so of two structures with the same handle the first one is found.
            m_mmTypeIndex.insert(std::make_pair(ucType, pHeader));
            m_mHandleIndex.insert(std::make_pair(usHandle, pHeader));
        }
        ulPos += ulTotal;
    }
    m_itFindPos = m_mmTypeIndex.end();
    return true;
}

BOOL CCSmBios::Detach(uint8_t** ppucData, uint32_t* pulDataSz)
{
    if (!m_pucData || m_ulDataSz == 0)
        return FALSE;
    if (ppucData)
        *ppucData = m_pucData;
    if (pulDataSz)
        *pulDataSz = m_ulDataSz;
    m_pucData = nullptr;
    m_ulDataSz = 0;
    return TRUE;
}

// Matches are appended; what vItems already holds stays.
void CCSmBios::FindType(uint8_t ucType, std::vector<CCSmBiosItem>& vItems)
{
    auto range = m_mmTypeIndex.equal_range(ucType);
    for (auto it = range.first; it != range.second; ++it)
        vItems.emplace_back(it->second);
}

void CCSmBios::FindLength(uint8_t ucLength, std::vector<CCSmBiosItem>& vItems)
{
    auto it = m_mmTypeIndex.lower_bound(0);
    if (it == m_mmTypeIndex.end() || it->first != 0)
        return;
    for (; it != m_mmTypeIndex.end(); ++it) {
        if (it->second->Length == ucLength)
            vItems.emplace_back(it->second);
    }
}

void CCSmBios::FindTypeStart(uint8_t ucType)
{
    m_ucFindType = ucType;
    // lower_bound stops at the next higher type when ucType is missing. With types 1 and 4
    // indexed, a search for 2 lands on 4, and FindTypeNext ends it by comparing the type.
    m_itFindPos = m_mmTypeIndex.lower_bound(ucType);
}

bool CCSmBios::FindTypeNext(CCSmBiosItem& item)
{
    if (m_itFindPos == m_mmTypeIndex.end() || m_itFindPos->first != m_ucFindType)
        return false;
    item = m_itFindPos->second;
    ++m_itFindPos;
    return true;
}

BOOL CCSmBios::GetAt(int nIndex, CCSmBiosItem& item)
{
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= m_mmTypeIndex.size())
        return FALSE;
    auto it = m_mmTypeIndex.begin();
    // The index counts in type order, not table order: for a table with types 4, 1, 4, index 0 is
    // the type 1 structure. Each call steps from the beginning.
    std::advance(it, nIndex);
    item = it->second;
    return TRUE;
}

BOOL CCSmBios::FindType(uint8_t ucType, CCSmBiosItem& item)
{
    auto it = m_mmTypeIndex.lower_bound(ucType);
    if (it == m_mmTypeIndex.end() || it->first != ucType)
        return FALSE;
    item = it->second;
    return TRUE;
}

BOOL CCSmBios::FindHandle(uint16_t usHandle, CCSmBiosItem& item)
{
    auto it = m_mHandleIndex.find(usHandle);
    if (it == m_mHandleIndex.end())
        return FALSE;
    item = it->second;
    return TRUE;
}
