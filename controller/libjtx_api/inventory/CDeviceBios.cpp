/*
 * Gives access to physical memory through /dev/mem and reads the PCI IRQ routing table from the
 * BIOS area with it. An object holds one mapping at a time: Connect must come first, Map then
 * opens the device and maps the range, and Unmap releases both. The table reader maps the BIOS
 * window, searches and checks the table, copies out its entries and unmaps again.
 */
#include "CDeviceBios.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "CDebug.h"
#include "SmbiosLayout.h"

namespace {

const char kMemDevice[] = "/dev/mem";

}  // namespace

// Only sets the flag that Map tests; no device is opened until a range is mapped.
void CDeviceBiosBase::Connect()
{
    JTX_TRACE(4, "\nCDeviceBiosBase     :   connect to BIOS device...");
    m_bConnected = true;
}

void CDeviceBiosBase::Disconnect()
{
    JTX_TRACE(4, "\nCDeviceBiosBase     :   disconnect from BIOS device");
    m_bConnected = false;
}

// Disconnect just clears the flag, so the mapping and the descriptor have to be released by Unmap,
// which works without a connection.
CDeviceBios::~CDeviceBios()
{
    JTX_TRACE(5, "\nCDeviceBios         : ~CDeviceBios()");
    Disconnect();
    Unmap();
}

// The value -1 marks "not open", so a repeated call does nothing.
void CDeviceBios::CloseMemory()
{
    if (m_iMemFd >= 0)
        close(m_iMemFd);
    m_iMemFd = -1;
}

// Returns a pointer to the requested byte, or null on failure. The pointer belongs to this object:
// it becomes invalid with Unmap or the next mapping, and callers must not pass it to munmap, as it
// may lie inside a page.
void* CDeviceBios::Map(uint32_t physicalHigh, uint32_t physicalLow, uint64_t length, bool readWrite)
{
    JTX_TRACE(4, "\nCDeviceBios (Map) : Mapping physical memory 0x%0X%08X len 0x%05llX to the user process",
              physicalHigh, physicalLow, static_cast<unsigned long long>(length));
    JTX_TRACE(4, "\nCDeviceBios (Map) :   access mode = %s", readWrite ? "read-write" : "read-only");
    if (!m_bConnected) {
        JTX_TRACE(1, "\n\nCDeviceBios (Map) : ## ERROR: DeviceBios is not connected - fix this!!\n");
        return nullptr;
    }
    // The full 64-bit address is mapped: a BAR above 4 GiB must not land on
    // its low dword.
    uint64_t physical = (static_cast<uint64_t>(physicalHigh) << 32) | physicalLow;
    // Unlike the missing connection above, a zero address or length also drops a mapping that
    // already exists.
    if (physical == 0 || length == 0) {
        JTX_TRACE(1, "\nCDeviceBios (Map)   : ## ERROR: Physical address or size is 0 for physical memory mapping - "
                     "fix this!!\n");
        if (m_pMapped)
            Unmap();
        m_u64MappedBase = 0;
        m_u64MappedLength = 0;
        CloseMemory();
        return nullptr;
    }
    // The old range must go before the members are overwritten, because Unmap takes the length
    // from them.
    if (m_pMapped) {
        JTX_TRACE(2, "\nCDeviceBios (Map)   : ## WARNING! Mapped physical memory already existing - will be unmapped "
                     "before new mapping performed!");
        Unmap();
    }
    JTX_TRACE(4, "\nCDeviceBios (Map) : open memory device %s...", kMemDevice);
    m_iMemFd = open(kMemDevice, (readWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (m_iMemFd < 0) {
        JTX_TRACE(1, "\n\n## ERROR: Opening of /dev/mem failed (errno=%d)!", errno);
        m_u64MappedBase = 0;
        m_u64MappedLength = 0;
        return nullptr;
    }
    uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // mmap accepts only page-aligned offsets, so the range is extended down to the page start.
    // With 4096-byte pages, address 0xF0010 and length 0x20 give offset 0x10, base 0xF0000 and
    // total 0x30.
    uint64_t offset = physical % page;
    uint64_t total = length + offset;
    // The first test catches a sum that wrapped around, the second a length too big for size_t,
    // the third a base that does not fit a signed 64-bit file offset.
    if (total < length || total > SIZE_MAX || physical - offset > static_cast<uint64_t>(INT64_MAX)) {
        CloseMemory();
        return nullptr;
    }
    m_u64MappedBase = physical - offset;
    m_u64MappedLength = total;
    void* p = mmap(nullptr, static_cast<size_t>(total), PROT_READ | (readWrite ? PROT_WRITE : 0), MAP_SHARED, m_iMemFd,
                   static_cast<off_t>(m_u64MappedBase));
    // mmap reports failure with MAP_FAILED and not with null. The members were already set for the
    // call, so they are reset here.
    if (p == MAP_FAILED) {
        m_u64MappedBase = 0;
        m_u64MappedLength = 0;
        CloseMemory();
        return nullptr;
    }
    // The aligned start is kept for munmap, while the caller gets the address with the offset
    // added back.
    m_pMapped = p;
    void* result = static_cast<uint8_t*>(p) + offset;
    JTX_TRACE(4, "CDeviceBios (Map) : return mapped address = 0x%p\n", result);
    return result;
}

// May be called with nothing mapped, and returns true in every case. The members are cleared last
// because munmap and the trace still need them.
bool CDeviceBios::Unmap()
{
    if (m_pMapped) {
        munmap(m_pMapped, static_cast<size_t>(m_u64MappedLength));
        JTX_TRACE(3, "CDeviceBios (Unmap) : unmapped 0x%llx bytes at 0x%llx from 0x%p on %d...\n",
                  static_cast<unsigned long long>(m_u64MappedLength), static_cast<unsigned long long>(m_u64MappedBase),
                  m_pMapped, m_iMemFd);
    }
    CloseMemory();
    m_u64MappedBase = 0;
    m_u64MappedLength = 0;
    m_pMapped = nullptr;
    return true;
}

// Returns the raw bytes of the table entries without the header. The vector is empty if mapping
// fails, no signature is found or a check fails.
std::vector<uint8_t> CDeviceBiosBase::GetRoutingTable()
{
    const uint32_t kBase = 0x000F0000;
    const uint32_t kLength = 0x10000;
    std::vector<uint8_t> entries;
    JTX_TRACE(3, "\nCDeviceBiosBase::GetRoutingTable   : Get PCI slot mapping table");
    JTX_TRACE(4, "\nCDeviceBiosBase::GetRoutingTable   : map physical memory 0x%05X length 0x%05X", kBase, kLength);
    const uint8_t* window = static_cast<const uint8_t*>(Map(0, kBase, kLength, false));
    if (window == nullptr) {
        JTX_TRACE(1, "\nCDeviceBiosBase::GetRoutingTable   : ERROR! Could not map physical memory at 0x%05X", kBase);
        return entries;
    }
    uint32_t at = 0;
    // The signature is searched on 16-byte boundaries only. The limit is tested first, so neither
    // the comparison nor the later header copy reads beyond the window.
    while (at + sizeof(IRQ_ROUTING_TABLE_HEADER) <= kLength && memcmp(window + at, kPirSignature, 4) != 0)
        at += 16;
    if (at + sizeof(IRQ_ROUTING_TABLE_HEADER) > kLength) {
        Unmap();
        return entries;
    }
    IRQ_ROUTING_TABLE_HEADER h;
    memcpy(&h, window + at, sizeof h);
    const uint32_t size = h.tableSize;
    JTX_TRACE(3, "\nCDeviceBiosBase::GetRoutingTable   : ## PCI IRQ Routing table found");
    if (Debug.m_bOn && Debug.Level() >= 3 && Debug.Level() <= 5) {
        Debug.Trace(3, "\nCDeviceBiosBase::GetRoutingTable   :   address  : 0x%05X", kBase + at);
        Debug.Trace(3, "\nCDeviceBiosBase::GetRoutingTable   :   version  : %d.%d", h.majorVersion, h.minorVersion);
        Debug.Trace(3, "\nCDeviceBiosBase::GetRoutingTable   :   size     : %u", size);
        Debug.Trace(3, "\nCDeviceBiosBase::GetRoutingTable   :   entries  : %u",
                    size >= sizeof h ? static_cast<unsigned>((size - sizeof h) / sizeof(IRQ_ROUTING_TABLE_ENTRY)) : 0);
        Debug.Trace(3, "\nCDeviceBiosBase::GetRoutingTable   :   checksum : 0x%02X", h.checksum);
    }
    bool ok = true;
    // The upper limit keeps the table's end at or below offset 0xFFE0, so the loops below stay
    // inside the window. A table at 0xFF00 may have at most 0xE0 bytes.
    if (size < sizeof h || size > 0xFFE0 - at) {
        JTX_TRACE(1,
                  "\nCDeviceBiosBase::GetRoutingTable   : ## ERROR! Illegal table size in PCI IRQ Routing Table (%d)\n",
                  static_cast<int>(size));
        ok = false;
    } else if (size % sizeof(IRQ_ROUTING_TABLE_ENTRY) != 0) {
        JTX_TRACE(1,
                  "\nCDeviceBiosBase::GetRoutingTable   : ## ERROR! PCI IRQ Routing Table size modulo sizeof "
                  "(IRQ_ROUTING_TABLE_ENTRY) is not zero (%d)\n",
                  static_cast<int>(size % sizeof(IRQ_ROUTING_TABLE_ENTRY)));
        ok = false;
    }
    if (h.majorVersion > 10 || h.minorVersion > 20) {
        JTX_TRACE(1,
                  "\nCDeviceBiosBase::GetRoutingTable   : ## ERROR! Illegal version number in PCI IRQ Routing Table "
                  "(%d.%d)\n",
                  h.majorVersion, h.minorVersion);
        ok = false;
    }
    if (ok) {
        // All bytes of the table, including the checksum byte, must add up to 0 modulo 256: if the
        // others give 0x34, the checksum has to be 0xCC. This runs only after the size was
        // accepted, since it reads that many bytes.
        uint8_t sum = 0;
        for (uint32_t i = 0; i < size; ++i)
            sum = static_cast<uint8_t>(sum + window[at + i]);
        if (sum != 0) {
            JTX_TRACE(1,
                      "\nCDeviceBiosBase::GetRoutingTable   : ## ERROR! Illegal checksum in PCI IRQ Routing Table "
                      "(%02X)\n",
                      sum);
            ok = false;
        }
    }
    if (ok) {
        // The entries are copied because the window disappears with Unmap. A table consisting of a
        // header alone gives an empty vector, just like no table.
        entries.assign(window + at + sizeof h, window + at + size);
        JTX_TRACE(5, "\nCDeviceBiosBase::GetRoutingTable   : Dump of PCI slot mapping table:\n");
        // Prints complete groups of 16 bytes only, so b[15] is always within the vector.
        for (size_t e = 0; Debug.m_bOn && e + 16 <= entries.size(); e += 16) {
            const uint8_t* b = &entries[e];
            Debug.Trace(5,
                        "\n                    : [%02d] %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X %02X "
                        "%02X %02X %02X %02X",
                        static_cast<int>(e / 16), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10],
                        b[11], b[12], b[13], b[14], b[15]);
        }
    }
    Unmap();
    return entries;
}
