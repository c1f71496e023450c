// The transfer interface through the controller's memory-mapped PCI window:
// the controller is found among the host's PCI adapters, its message
// registers (second memory resource) and shared memory (first) are mapped
// through /dev/mem and accessed by aligned 32-bit loads and stores only.
#pragma once

#include <stdint.h>

#include "CDeviceBios.h"
#include "CDeviceJtx.h"

class CSystemAdapter;

// One controller chip the window path knows.
struct JtxChipRow {
    uint16_t vendorId;
    uint16_t deviceId;
    uint16_t subsystemVendorId;
    uint16_t subsystemId;
    uint32_t chip;
    const char* name;
    uint32_t h2b1, h2b2, b2h1, b2h2, b2hStatus, h2bStatus;
};

// The chip table, ended by a row with vendor id 0.
const JtxChipRow* JtxChipTable();

class CDeviceJtxMemMap : public CDeviceJtx {
public:
    enum : uint32_t {
        kSharedMemorySize = 0x20000,
        kRegisterSizeAst2600 = 0x40000,
        kRegisterSizePilot = 0x80,
    };

    explicit CDeviceJtxMemMap(uint32_t queueSide = 1) : m_u32QueueSide(queueSide) {}
    ~CDeviceJtxMemMap() override;
    CDeviceJtxMemMap(const CDeviceJtxMemMap&) = delete;
    CDeviceJtxMemMap& operator=(const CDeviceJtxMemMap&) = delete;

    JTX_DEVICE_OVERRIDES

    bool IsOpen() const { return m_bOpen; }
    uint64_t SharedMemoryPhysical() const { return m_u64ShmemPhysical; }
    uint64_t RegistersPhysical() const { return m_u64RegistersPhysical; }
    const JtxChipRow* ChipRow() const { return m_pChipRow; }

private:
    // Both memory resources of a matching adapter; false to go on searching,
    // endScan when the search ends with this adapter.
    bool TakeResources(const CSystemAdapter& adapter, const JtxChipRow& row, bool& endScan);
    bool CleanUp();
    bool RingFits(uint32_t queueOffset, uint32_t queueSize, uint32_t position) const;
    void UnmapAll();

    volatile uint32_t* m_pSharedMemory = nullptr;
    uint32_t m_u32SharedMemorySize = 0;
    volatile uint32_t* m_pHost2BmcQueue = nullptr;
    volatile uint32_t* m_pBmc2HostQueue = nullptr;
    volatile uint32_t* m_pHost2BmcStatus = nullptr;
    volatile uint32_t* m_pBmc2HostStatus = nullptr;
    uint32_t m_u32EmptyMask = 0;
    uint32_t m_u32FullMask = 0;
    uint32_t m_u32SendQueueOffset = 0;
    uint32_t m_u32SendQueueSize = 0;
    uint32_t m_u32ReceiveQueueOffset = 0;
    uint32_t m_u32ReceiveQueueSize = 0;
    uint32_t m_u32DetectStatus = 255;
    uint32_t m_u32Chip = 0;
    const JtxChipRow* m_pChipRow = nullptr;
    uint32_t m_u32QueueSide;
    bool m_bOpen = false;
    uint64_t m_u64RegistersPhysical = 0;
    uint64_t m_u64ShmemPhysical = 0;
    CDeviceBios m_ShmemMapper;
    CDeviceBios m_RegisterMapper;
};
