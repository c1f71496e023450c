/*
 * Talks to a BMC from the host through two physical memory mappings, one for the message queue
 * registers and one for shared memory. Detect must succeed first: it matches the PCI adapters
 * against kChipTable and keeps the two physical addresses. Open maps them and sets the register
 * pointers, which the message, status and shared memory methods then use. SendPacket and
 * ReadPacket treat parts of the shared memory as rings and also need SetQueueParams. Close and the
 * failure paths of Open drop both mappings through UnmapAll.
 */
#include "CDeviceJtxMemMap.h"

#include <errno.h>
#include <string.h>

#include <vector>

#include "CDebug.h"
#include "CSystemAdapter.h"

#ifndef JTX_MAKER_VENDOR_ID
#error "JTX_MAKER_VENDOR_ID (the maker's PCI vendor id) is a build setting"
#endif

namespace {

const uint16_t kMaker = JTX_MAKER_VENDOR_ID;

// The all-zero row ends the table, since Detect stops at vendor id 0. Rows may share vendor and
// device id and differ only in the subsystem, as the two Pilot-4 rows do. Open adds the register
// offsets to the mapping as they are, so those of a new row must lie inside the window that
// RegisterWindowSize gives for its chip.
const JtxChipRow kChipTable[] = {
    {0x1A03, 0x2402, 0x1A03, 0x2402, 6, "AST2600", 0x30000, 0x30010, 0x30020, 0x30030, 0x30040, 0x30044},
    {kMaker, 0x1228, kMaker, 0x1256, 4, "Pilot-4", 0x00, 0x10, 0x20, 0x30, 0x40, 0x50},
    {kMaker, 0x1228, kMaker, 0x1229, 4, "Pilot-4", 0x00, 0x10, 0x20, 0x30, 0x40, 0x50},
    {0x19A2, 0x0800, kMaker, 0x11CC, 3, "Pilot-3", 0x04, 0x14, 0x20, 0x30, 0x40, 0x44},
    {0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, 0},
};

// ORed into the Host2Bmc status register to signal the other side, both after a send and after
// reading from a full receive queue.
const uint32_t kDoorbell = 0x80000000u;
// Detect reports this when the adapters were listed but none was accepted, and kErrScan when the
// list itself could not be obtained.
const uint32_t kErrNotAvailable = 19;
const uint32_t kErrScan = 242;

// Leaves out 0 and 0xFFFF, the value PCI reads return where no device answers.
bool InIdRange(uint32_t v) { return v >= 1 && v <= 0xFFFE; }

// TakeResources checks this size and Open maps it, so both must take it from here or the check no
// longer covers the mapping.
uint32_t RegisterWindowSize(uint32_t chip)
{
    return chip == 6 ? CDeviceJtxMemMap::kRegisterSizeAst2600 : CDeviceJtxMemMap::kRegisterSizePilot;
}

// The enumerator of a device id text: up to its first backslash, leading
// backslashes skipped.
std::string EnumeratorOf(const char* id)
{
    // A null id becomes an empty text, which matches neither enumerator Detect accepts.
    if (id == nullptr)
        return "";
    while (*id == '\\')
        ++id;
    const char* end = strchr(id, '\\');
    return end ? std::string(id, end) : std::string(id);
}

// A window of size bytes at address must lie inside its iomem range.
bool WindowFits(uint64_t address, uint64_t size)
{
    uint64_t end = 0;
    // end is the last byte of the range, hence size - 1: a window of 0x100 bytes at 0x1000 needs
    // an end of at least 0x10FF. Comparing the distance instead of address + size avoids overflow,
    // and end >= address must be tested first so that the subtraction cannot wrap. size must not
    // be 0.
    return IomemRangeEndGet(address, end) && end >= address && end - address >= size - 1;
}

}  // namespace

const JtxChipRow* JtxChipTable() { return kChipTable; }

CDeviceJtxMemMap::~CDeviceJtxMemMap() { UnmapAll(); }

// The pointers lead into the mappings, so they are cleared with them; the status methods rely on
// null to notice that nothing is mapped. The detection results stay, which lets Open map again
// after Close without a new Detect. m_bOpen and m_u32SharedMemorySize are left to the caller.
void CDeviceJtxMemMap::UnmapAll()
{
    m_RegisterMapper.Unmap();
    m_RegisterMapper.Disconnect();
    m_ShmemMapper.Unmap();
    m_ShmemMapper.Disconnect();
    m_pSharedMemory = nullptr;
    m_pHost2BmcQueue = m_pBmc2HostQueue = m_pHost2BmcStatus = m_pBmc2HostStatus = nullptr;
}

// A false result has two strengths: with endScan set Detect gives up the whole search, otherwise
// only this attempt is rejected and the search goes on. The address members are written after the
// last check, so a rejected adapter leaves them as they were.
bool CDeviceJtxMemMap::TakeResources(const CSystemAdapter& adapter, const JtxChipRow& row, bool& endScan)
{
    std::vector<uint64_t> addresses;
    if (!GetMemoryAddresses(adapter, addresses)) {
        JTX_TRACE(1,
                  "\n\nDevJtxMM (Detect)   : ## WARNING! Could not get memory address from JTX PCI adapter device!\n");
        endScan = true;
        return false;
    }
    if (addresses.size() != 2) {
        JTX_TRACE(2,
                  "\nDevJtxMM (Detect)   : ## WARNING! Incorrect number of JTX device memory resources (%d resources "
                  "detected, should be %d) - may not be the JTX device",
                  static_cast<int>(addresses.size()), 2);
        endScan = true;
        return false;
    }
    // The order of the resources carries their meaning: the first is the shared memory, the second
    // the queue registers.
    const uint64_t shmem = addresses[0];
    const uint64_t registers = addresses[1];
    // Shared memory has to start below 4 GiB; 0 and 0xFFFFFFFF count as unassigned.
    if (shmem < 1 || shmem > 0xFFFFFFFEull) {
        JTX_TRACE(2, "\nDevJtxMM (Detect)   : JTX device shared memory physical address not available - continue "
                     "searching");
        return false;
    }
    // Registers may lie above 4 GiB, so only the low half is compared with all ones; 0x1FFFFFFFF
    // is refused just like 0xFFFFFFFF.
    if (registers == 0 || static_cast<uint32_t>(registers) == 0xFFFFFFFFu) {
        JTX_TRACE(2, "\nDevJtxMM (Detect)   : JTX device queue registers physical address not available - "
                     "continue searching");
        return false;
    }
    // Never map beyond the resource: a window that does not fit its range
    // is not this controller's.
    if (!WindowFits(shmem, kSharedMemorySize) || !WindowFits(registers, RegisterWindowSize(row.chip))) {
        JTX_TRACE(1,
                  "\nDevJtxMM (Detect)   : ## WARNING! JTX device memory resources too small for the register "
                  "window (0x%X bytes) or shared memory (0x%X bytes) - adapter skipped",
                  RegisterWindowSize(row.chip), static_cast<unsigned>(kSharedMemorySize));
        return false;
    }
    m_u64ShmemPhysical = shmem;
    m_u64RegistersPhysical = registers;
    return true;
}

// Walks the adapters until one matches a chip row and its memory resources pass TakeResources. The
// result is also kept in m_u32DetectStatus, where 0 means found; Open refuses any other value. It
// starts at 255, so an unfinished scan does not look like a success.
uint32_t CDeviceJtxMemMap::Detect()
{
    m_u32DetectStatus = 255;
    m_bOpen = false;
    m_pChipRow = nullptr;
    JTX_TRACE(2, "\nDevJtxMM (Detect)   : Detect JTX interface on PCI bus...");
    JTX_TRACE(3, "\nDevJtxMM (Detect)   :   connect to BIOS device for checking whether an Tolbus device driver is "
                 "loaded (for memory mapping)...");
    m_ShmemMapper.Connect();
    JTX_TRACE(3, "\nDevJtxMM (Detect)   :   Tolbus device driver is loaded; continue with JTX detection...");
    m_ShmemMapper.Unmap();
    m_ShmemMapper.Disconnect();

    SystemAdapterList adapters;
    if (!SystemAdapterListGet(adapters)) {
        JTX_TRACE(1, "\n\nDevJtxMM (Detect)   : ## ERROR! Other error while scanning PCI devices\n");
        m_u32DetectStatus = kErrScan;
    } else {
        bool found = false;
        for (size_t i = 0; i < adapters.size() && !found; ++i) {
            const CSystemAdapter& a = adapters[i];
            const std::string enumerator = EnumeratorOf(a.DeviceId);
            // An id beginning "PCI\" yields "PCI"; adapters with an enumerator other than these
            // two are passed over before their ids are looked at.
            if (enumerator != "PCI" && enumerator != "B06BDRV")
                continue;
            const PciConfigHeader& h = a.PciRecord.ConfigHeader;
            const PciLocation& at = a.PciRecord.Location;
            if (!InIdRange(h.vendorId) || !InIdRange(h.deviceId))
                continue;
            // Bit 7 of the header type only marks a multi-function device, so 0x80 is still type
            // 0. Other header types keep different data where type 0 has its subsystem ids, so 0
            // is used for them.
            const bool type0 = (h.headerType & 0x7F) == 0;
            const uint16_t subVendor = type0 ? h.subsystemVendorId : 0;
            const uint16_t subDevice = type0 ? h.subsystemId : 0;
            JTX_TRACE(4,
                      "\nDevJtxMM (Detect)   : Found PCI device: vendor 0x%04X, device 0x%04X, sub vendor 0x%04X, "
                      "sub device 0x%04X at segment %u bus %u dev %u func %u",
                      h.vendorId, h.deviceId, subVendor, subDevice, at.segment, at.bus, at.device, at.function);
            bool endScan = false;
            for (const JtxChipRow* row = kChipTable; row->vendorId != 0 && !found; ++row) {
                if (row->vendorId != h.vendorId || row->deviceId != h.deviceId)
                    continue;
                // A row whose subsystem ids are 0 or 0xFFFF would match on vendor and device id
                // alone.
                const bool pairCounts = InIdRange(row->subsystemVendorId) && InIdRange(row->subsystemId);
                if (pairCounts && (row->subsystemVendorId != subVendor || row->subsystemId != subDevice)) {
                    JTX_TRACE(4, "\nDevJtxMM (Detect)   : -> device found by device/vendor ID, but subsystem ID is "
                                 "wrong - ignored!");
                    // The search goes on with the next row, because that one can carry the same
                    // vendor and device id with another subsystem.
                    continue;
                }
                JTX_TRACE(3,
                          "\nDevJtxMM (Detect)   : JTX device found on PCI bus: vendor 0x%04X, device 0x%04X, sub "
                          "vendor 0x%04X, sub device 0x%04X at segment %u bus %u dev %u func %u",
                          h.vendorId, h.deviceId, subVendor, subDevice, at.segment, at.bus, at.device, at.function);
                JTX_TRACE(3, "\nDevJtxMM (Detect)   :   chip = Pilot-%d", row->chip);
                // Set before the resources are accepted. Success ends both loops, so after a
                // successful Detect this belongs to the same row as m_pChipRow.
                m_u32Chip = row->chip;
                if (TakeResources(a, *row, endScan)) {
                    m_pChipRow = row;
                    found = true;
                }
            }
            if (endScan)
                break;
        }
        if (found) {
            m_u32DetectStatus = 0;
            JTX_TRACE(2, "\nDevJtxMM (Detect)   : -> JTX device found with correct number of memory resources!");
        } else {
            // A search that TakeResources ended early through endScan is reported this way too.
            m_u32DetectStatus = kErrNotAvailable;
            JTX_TRACE(2, "\nDevJtxMM (Detect)   : -> JTX device not found");
        }
    }
    if (m_u32DetectStatus != 0)
        JTX_TRACE(3, "\nDevJtxMM (Detect)   :     detection JTX error code = 0x%02X", m_u32DetectStatus);
    return m_u32DetectStatus;
}

// Drops whatever Open had mapped so far. Open returns this result directly: when an address is
// unset or a mapping fails, m_bOpen is still false, so the caller sees a failure.
bool CDeviceJtxMemMap::CleanUp()
{
    JTX_TRACE(3, "\nDevJtxMM (Open)     : Interface(s) not found or initialization error, disconnect from driver "
                 "devices...");
    UnmapAll();
    return m_bOpen;
}

// Needs a Detect that returned 0. A second call while open returns true and leaves the existing
// mappings and pointers alone.
bool CDeviceJtxMemMap::Open()
{
    JTX_TRACE(2, "\nDevJtxMM (Open)     : Initialize JTX interface");
    if (m_u32DetectStatus != 0) {
        JTX_TRACE(1, "\n\nDevJtxMM (Open)     : ## FATAL ERROR! Open() called but JTX not available - fix this!\n");
        return m_bOpen ? true : CleanUp();
    }
    if (m_bOpen) {
        JTX_TRACE(1, "\n\nDevJtxMM (Open)     : ## ERROR! JTX device already open - fix this!!\n");
        return true;
    }
    try {
        if (m_u64RegistersPhysical == 0 || m_u64ShmemPhysical == 0) {
            JTX_TRACE(1, "\n\nDevJtxMM (Open)     : ## ERROR! Try to open JTX device but one or both memory physical "
                         "addresses are not set!\n");
            return CleanUp();
        }
        m_RegisterMapper.Connect();
        m_ShmemMapper.Connect();
        // Map takes the address in two halves: 0x1F0000000 is passed as high 0x1 and low
        // 0xF0000000.
        uint8_t* registers = static_cast<uint8_t*>(
            m_RegisterMapper.Map(static_cast<uint32_t>(m_u64RegistersPhysical >> 32),
                                 static_cast<uint32_t>(m_u64RegistersPhysical), RegisterWindowSize(m_u32Chip), true));
        if (registers == nullptr) {
            JTX_TRACE(1,
                      "\n\nDevJtxMM (Open)     : ## ERROR! Could not map JTX message queue memory to user space: "
                      "0x%08X!\n",
                      errno);
            return CleanUp();
        }
        // A mapper holds one mapping and a new one replaces it, so the shared memory needs a
        // mapper of its own or the register pointer would go stale.
        void* shmem = m_ShmemMapper.Map(static_cast<uint32_t>(m_u64ShmemPhysical >> 32),
                                        static_cast<uint32_t>(m_u64ShmemPhysical), kSharedMemorySize, true);
        if (shmem == nullptr) {
            JTX_TRACE(1,
                      "\n\nDevJtxMM (Open)     : ## ERROR! Could not map Obmx shared memory to user space: 0x%08X!\n",
                      errno);
            return CleanUp();
        }
        const bool side1 = m_u32QueueSide == 1;
        // Each queue side has its own flag bits in the status registers: bits 26 (empty) and 27
        // (full) for side 1, bits 24 and 25 otherwise. The same masks serve both directions.
        m_u32EmptyMask = side1 ? 0x04000000u : 0x01000000u;
        m_u32FullMask = side1 ? 0x08000000u : 0x02000000u;
        if (m_pChipRow == nullptr) {
            JTX_TRACE(1, "\n\nDevJtxMM (Open)     : ## FATAL ERROR! Successfully detected chip but chip table entry "
                         "pointer not set - fix this!!\n");
            return CleanUp();
        }
        const JtxChipRow& row = *m_pChipRow;
        // The offsets in the row count bytes, so they are added to the byte pointer before the
        // cast; added to a uint32_t pointer they would be scaled by four.
        m_pHost2BmcQueue = reinterpret_cast<volatile uint32_t*>(registers + (side1 ? row.h2b1 : row.h2b2));
        m_pBmc2HostQueue = reinterpret_cast<volatile uint32_t*>(registers + (side1 ? row.b2h1 : row.b2h2));
        m_pHost2BmcStatus = reinterpret_cast<volatile uint32_t*>(registers + row.h2bStatus);
        m_pBmc2HostStatus = reinterpret_cast<volatile uint32_t*>(registers + row.b2hStatus);
        m_pSharedMemory = static_cast<volatile uint32_t*>(shmem);
        m_u32SharedMemorySize = kSharedMemorySize;
        // Set only after the pointers, the masks and the size are in place, because the message
        // methods take this flag as leave to use them.
        m_bOpen = true;
        JTX_TRACE(3, "\nDevJtxMM (Open)     :   Host2Bmc queue  = 0x%p", const_cast<uint32_t*>(m_pHost2BmcQueue));
        JTX_TRACE(3, "\nDevJtxMM (Open)     :   Bmc2Host queue  = 0x%p", const_cast<uint32_t*>(m_pBmc2HostQueue));
        JTX_TRACE(3, "\nDevJtxMM (Open)     :   Host2Bmc status = 0x%p", const_cast<uint32_t*>(m_pHost2BmcStatus));
        JTX_TRACE(3, "\nDevJtxMM (Open)     :   Bmc2Host status = 0x%p", const_cast<uint32_t*>(m_pBmc2HostStatus));
        JTX_TRACE(3, "\nDevJtxMM (Open)     :   shared memory   = 0x%p (0x%X bytes)", shmem, m_u32SharedMemorySize);
        JTX_TRACE(3, "\nDevJtxMM (Open)     :   empty mask 0x%08X, full mask 0x%08X", m_u32EmptyMask, m_u32FullMask);
        JTX_TRACE(2, "\nDevJtxMM (Open)     : Initialization of JTX interface complete\n");
        return true;
    } catch (...) {
        JTX_TRACE(1, "\n\nDevJtxMM (Open)     : ## EXCEPTION in CDeviceJtxMemMap::Open!\n");
        return CleanUp();
    }
}

// Closing an interface that is not open counts as success, so repeated calls do no harm. The
// detection results are kept for a later Open.
bool CDeviceJtxMemMap::Close()
{
    if (!m_bOpen)
        return true;
    JTX_TRACE(2, "\nDevJtxMM (Close)    : Unmap JTX interface and shared memory");
    m_bOpen = false;
    UnmapAll();
    m_u32SharedMemorySize = 0;
    return true;
}

// Reports success without filling in either text, so the caller's strings keep what they held.
bool CDeviceJtxMemMap::GetDriverInfo(std::string&, std::string&) { return true; }

// Answers from the row that Detect matched, so it works before Open and after Close; without a
// match chip becomes 0.
bool CDeviceJtxMemMap::GetChipId(uint32_t& chip)
{
    if (m_pChipRow == nullptr) {
        chip = 0;
        return false;
    }
    chip = m_pChipRow->chip;
    return true;
}

// Offsets count bytes from the start of the shared memory. Zero is refused because SendPacket
// reads it as "not set", and a refused call keeps the earlier parameters. Alignment to four bytes
// is not tested here but in RingFits, each time a packet is moved.
bool CDeviceJtxMemMap::SetQueueParams(uint32_t sendOffset, uint32_t sendSize, uint32_t receiveOffset,
                                      uint32_t receiveSize)
{
    const uint32_t limit = kSharedMemorySize;
    if (sendOffset == 0 || sendSize == 0 || receiveOffset == 0 || receiveSize == 0 || sendOffset >= limit ||
        sendSize >= limit || receiveOffset >= limit || receiveSize >= limit ||
        // A queue must lie inside the mapped window, not only start there.
        static_cast<uint64_t>(sendOffset) + sendSize > limit ||
        static_cast<uint64_t>(receiveOffset) + receiveSize > limit) {
        Debug.TraceAlways("\nCJtxAccess          : ## ERROR: Invalid packet queue parameters - fix this!!");
        return false;
    }
    m_u32SendQueueOffset = sendOffset;
    m_u32SendQueueSize = sendSize;
    m_u32ReceiveQueueOffset = receiveOffset;
    m_u32ReceiveQueueSize = receiveSize;
    return true;
}

// Hands one 32-bit word to the BMC. Without a status register the word is written with no full
// check and no doorbell.
bool CDeviceJtxMemMap::SendMessage(uint32_t word)
{
    if (!m_bOpen) {
        JTX_TRACE(1, "\n\nDevJtxMM (OnShmInit): ## ERROR! SendMessage() called but device not opened - fix this!!\n");
        return false;
    }
    if (m_pHost2BmcStatus == nullptr) {
        if (m_pHost2BmcQueue == nullptr)
            return false;
        *m_pHost2BmcQueue = word;
        return true;
    }
    // A full queue drops the word and returns false, leaving a retry to the caller. Otherwise the
    // word goes in first and the doorbell follows, so the BMC is not signalled before there is
    // something to fetch. The doorbell is ORed in so that the other status bits are written back
    // as read.
    if (*m_pHost2BmcStatus & m_u32FullMask) {
        JTX_TRACE(1, "\nCJtxAccess          : Host2Bmc message queue full - cannot send message to BMC!");
        return false;
    }
    *m_pHost2BmcQueue = word;
    *m_pHost2BmcStatus = *m_pHost2BmcStatus | kDoorbell;
    JTX_TRACE(5, "\nCJtxAccess          : Sent message to BMC: 0x%08X", word);
    return true;
}

// Takes one word from the BMC without waiting. False covers an empty queue as well as a closed
// device, and word then keeps its old value.
bool CDeviceJtxMemMap::GetMessage(uint32_t& word)
{
    if (!m_bOpen) {
        JTX_TRACE(1, "\n\nDevJtxMM (OnShmInit): ## ERROR! GetMessage() called but device not opened - fix this!!\n");
        return false;
    }
    if (m_pBmc2HostStatus == nullptr || (*m_pBmc2HostStatus & m_u32EmptyMask)) {
        JTX_TRACE(5, "\nCJtxAccess          : No message from BMC available");
        return false;
    }
    if (m_pBmc2HostQueue == nullptr)
        return false;
    // The status is sampled before the queue is read, because the full flag is wanted as it stood
    // before this message was taken out. If the queue was full, the doorbell tells the BMC that a
    // message has been read.
    const uint32_t status = *m_pBmc2HostStatus;
    word = *m_pBmc2HostQueue;
    if ((status & m_u32FullMask) && m_pHost2BmcStatus != nullptr) {
        JTX_TRACE(5, "\nCJtxAccess          : message receive queue was full before reading message -> ring doorbell");
        *m_pHost2BmcStatus = *m_pHost2BmcStatus | kDoorbell;
    }
    return true;
}

// The four status methods test the register pointer rather than m_bOpen; UnmapAll clears it, so
// they fail after Close as well.
bool CDeviceJtxMemMap::GetStatusHost2Bmc(uint32_t& value)
{
    if (m_pHost2BmcStatus == nullptr)
        return false;
    value = *m_pHost2BmcStatus;
    JTX_TRACE(5, "\nCJtxAccess          : Get status Host2Bmc = 0x%08X", value);
    return true;
}

bool CDeviceJtxMemMap::GetStatusBmc2Host(uint32_t& value)
{
    if (m_pBmc2HostStatus == nullptr)
        return false;
    value = *m_pBmc2HostStatus;
    JTX_TRACE(5, "\nCJtxAccess          : Get status Bmc2Host = 0x%08X", value);
    return true;
}

// Replaces the whole register. To keep the other bits, a caller has to read the status first and
// merge them, as SendMessage does for the doorbell.
bool CDeviceJtxMemMap::SetStatusHost2Bmc(uint32_t value)
{
    if (m_pHost2BmcStatus == nullptr)
        return false;
    *m_pHost2BmcStatus = value;
    JTX_TRACE(5, "\nCJtxAccess          : Set status Host2Bmc = 0x%08X", value);
    return true;
}

bool CDeviceJtxMemMap::SetStatusBmc2Host(uint32_t value)
{
    if (m_pBmc2HostStatus == nullptr)
        return false;
    *m_pBmc2HostStatus = value;
    JTX_TRACE(5, "\nCJtxAccess          : Set status Bmc2Host = 0x%08X", value);
    return true;
}

// Copies whole dwords into the mapped window; offset and size must both be multiples of four. A
// size of 0 passes the checks and writes nothing.
bool CDeviceJtxMemMap::WriteShmem(const uint8_t* data, uint32_t offset, uint32_t size)
{
    if (!m_bOpen) {
        JTX_TRACE(1, "\n\nDevJtxMM (OnShmInit): ## ERROR! WriteShmem() called but device not opened - fix this!!\n");
        return false;
    }
    if (m_pSharedMemory == nullptr || m_u32SharedMemorySize == 0) {
        Debug.TraceAlways("\nCJtxAccess          : ## ERROR! pSharedMemory or SharedMemorySize is NULL!");
        return false;
    }
    if (offset % 4 != 0) {
        Debug.TraceAlways("\nCJtxAccess          : ## ERROR! Write offset (%d) is not DWORD aligned - fix this!",
                          static_cast<int>(offset));
        return false;
    }
    if (size % 4 != 0) {
        Debug.TraceAlways("\nCJtxAccess          : ## ERROR! Write data size (%d) not of DWORD size - fix this!",
                          static_cast<int>(size));
        return false;
    }
    // The sum is formed in 64 bits: offset 0xFFFFFFFC with size 8 would wrap to 4 in 32 bits and
    // pass.
    if (static_cast<uint64_t>(offset) + size > m_u32SharedMemorySize) {
        Debug.TraceAlways("\nCJtxAccess          : ## ERROR! Try writing beyond shared memory end - fix this!");
        return false;
    }
    // memcpy is used because data need not be aligned to four bytes. The window is indexed in
    // dwords, so offset 8 with i = 4 writes element 3.
    for (uint32_t i = 0; i < size; i += 4) {
        uint32_t word;
        memcpy(&word, data + i, 4);
        m_pSharedMemory[(offset + i) / 4] = word;
    }
    return true;
}

// Unlike WriteShmem this accepts a size that is no multiple of four but refuses 0. The buffer is
// emptied before the checks, so it is empty after a failure.
bool CDeviceJtxMemMap::ReadShmem(JtxBytes& out, uint32_t offset, uint32_t size)
{
    // The bytes read replace what the buffer held, as with the driver node.
    out.clear();
    if (m_pSharedMemory == nullptr || m_u32SharedMemorySize == 0 || size == 0) {
        Debug.TraceAlways("\nCJtxAccess          : ## ERROR! pSharedMemory or SharedMemorySize is NULL!");
        return false;
    }
    if (offset % 4 != 0) {
        Debug.TraceAlways("\nCJtxAccess          : ## ERROR! Read offset (%d) is not DWORD aligned - fix this!",
                          static_cast<int>(offset));
        return false;
    }
    if (static_cast<uint64_t>(offset) + size > m_u32SharedMemorySize) {
        Debug.TraceAlways("\nCJtxAccess          : ## ERROR!  Try reading beyond shared memory end - fix this!");
        return false;
    }
    out.reserve(size);
    // The window is read in whole dwords and the surplus of the last one is cut off: offset 8 with
    // size 6 reads elements 2 and 3 and keeps four bytes, then two. For the dword at offset 0 the
    // caller receives four 0xFF bytes.
    for (uint32_t i = 0; i < size; i += 4) {
        const uint32_t at = offset + i;
        // The controller's first dword is never read through the window.
        const uint32_t word = at == 0 ? 0xFFFFFFFFu : m_pSharedMemory[at / 4];
        uint8_t bytes[4];
        memcpy(bytes, &word, 4);
        const uint32_t take = size - i < 4 ? size - i : 4;
        out.insert(out.end(), bytes, bytes + take);
    }
    return true;
}

// Copies a packet into the send ring from writeOffset, which counts from the start of the ring and
// is moved on for the next call. The caller must make sure there is room, as the reader's position
// is not known here. The BMC is not signalled either; that takes a separate SendMessage.
bool CDeviceJtxMemMap::SendPacket(const JtxBytes& packet, uint32_t& writeOffset)
{
    if (packet.size() % 4 != 0) {
        Debug.TraceAlways("\nCJtxAccess          : ## ERROR! Packet data size (%d) not of DWORD size - fix this!",
                          static_cast<int>(packet.size()));
        return false;
    }
    if (m_u32SendQueueOffset == 0 || m_u32SendQueueSize == 0) {
        Debug.TraceAlways("\nCJtxAccess          : ## ERROR! Packet send queue parameters not set!");
        return false;
    }
    // No test of m_bOpen is needed, since the pointer is null whenever the memory is unmapped.
    if (m_pSharedMemory == nullptr || !RingFits(m_u32SendQueueOffset, m_u32SendQueueSize, writeOffset))
        return false;
    for (size_t i = 0; i < packet.size(); i += 4) {
        uint32_t word;
        memcpy(&word, &packet[i], 4);
        m_pSharedMemory[(m_u32SendQueueOffset + writeOffset) / 4] = word;
        writeOffset += 4;
        // With a ring of 0x100 bytes and writeOffset 0xFC, an 8-byte packet puts its first dword
        // at 0xFC and its second at 0, and writeOffset ends at 4.
        if (writeOffset >= m_u32SendQueueSize)
            writeOffset = 0;
    }
    return true;
}

// Appends size bytes from the receive ring to out, where ReadShmem would replace its content, and
// moves readOffset past them with the same wrap as SendPacket. The caller must know how much has
// arrived: size is not compared with the ring, and a larger one would read the same bytes again.
bool CDeviceJtxMemMap::ReadPacket(JtxBytes& out, uint32_t& readOffset, uint32_t size)
{
    if (readOffset % 4 != 0 || size % 4 != 0) {
        Debug.TraceAlways("\nCJtxAccess          : ## ERROR! Packet read offset (%d) or bytes to read (%d) is not a "
                          "DWORD aligned - fix this!",
                          static_cast<int>(readOffset), static_cast<int>(size));
        return false;
    }
    // Receive parameters that were never set need no check of their own, because RingFits refuses
    // a queue size of 0.
    if (m_pSharedMemory == nullptr || !RingFits(m_u32ReceiveQueueOffset, m_u32ReceiveQueueSize, readOffset))
        return false;
    out.reserve(out.size() + size);
    for (uint32_t i = 0; i < size; i += 4) {
        const uint32_t word = m_pSharedMemory[(m_u32ReceiveQueueOffset + readOffset) / 4];
        uint8_t bytes[4];
        memcpy(bytes, &word, 4);
        out.insert(out.end(), bytes, bytes + 4);
        readOffset += 4;
        if (readOffset >= m_u32ReceiveQueueSize)
            readOffset = 0;
    }
    return true;
}

// Checked once per packet, before the first dword moves. Since size and position are multiples of
// four and position is below size, steps of four reach the end exactly: in a ring of 0x100 bytes
// the last dword starts at 0xFC. An unaligned size would let the last dword cross the end. Close
// sets the shared memory size to 0, so every ring is refused after it.
bool CDeviceJtxMemMap::RingFits(uint32_t queueOffset, uint32_t queueSize, uint32_t position) const
{
    // Every dword of the ring and the position inside it lie in the window.
    if (queueOffset % 4 != 0 || queueSize % 4 != 0 || queueSize == 0 ||
        static_cast<uint64_t>(queueOffset) + queueSize > m_u32SharedMemorySize || position >= queueSize ||
        position % 4 != 0) {
        Debug.TraceAlways("\nCJtxAccess          : ## ERROR! Packet queue (offset 0x%X, size 0x%X, position 0x%X) "
                          "outside shared memory - fix this!",
                          queueOffset, queueSize, position);
        return false;
    }
    return true;
}
