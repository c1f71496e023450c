// Memory, CPU and PCI inventory: one memory module, one processor, one PCI device.
#pragma once

#include <cstddef>
#include <cstdint>

// Holds the inventory records that the Get methods fill and the Dump methods print. The memory
// module entry is put together from several answers, so it has ordinary members with defaults. The
// CPU and PCI records are packed byte layouts copied straight from an answer, with multi-byte
// values kept as byte arrays and the offsets held in place by assertions.
const unsigned short kMemoryModulesMax = 128;
const unsigned short kSpdBytesMax = 1024;

struct IPMI_COMM_OSTREL_MEMORY_MODULE_INFO {
    uint8_t bEnableState = 0xFF;  // bit 0 enabled, bit 1 disabled manually
    // FFh here and in the next two fields means not read and prints as "-".
    uint8_t bStatus = 0xFF;
    uint8_t bConfiguration = 0xFF;
    uint8_t bApprovedState = 0xFF;
    uint16_t wFrequency = 0;  // MHz
    uint64_t qwSize = 0;      // MB
    // 16 name characters and a null.
    char szName[17] = {};

    const char* sEnableDisable() const;
    const char* sStatus() const;
    const char* sConfiguration() const;
    const char* sApprovedState() const;
    // Index FFFFh: the heading lines.
    void Dump(unsigned short index) const;
};

#pragma pack(push, 1)
struct IPMI_COMM_OSTREL_CPU_INFO {
    uint8_t abIdLow[2];
    uint8_t abReserved2[2];
    uint8_t abFrequency[2];
    uint8_t abBusSpeed[2];
    uint8_t abReserved8[7];
    uint8_t abIdHigh[2];
    // In eighths of a watt.
    uint8_t abTdp[2];
    // In all three cache fields bit 15 set means units of 1024 kB, otherwise kB.
    uint8_t abL1[2];
    uint8_t abL2[2];
    uint8_t abL3[2];
    uint8_t bReserved25;
    uint8_t bCores;
    uint8_t bReserved27;
    uint8_t bThreadsPerCore;
    uint8_t abReserved29[2];
    uint8_t bManufacturer;
    // Not part of the fixed record: a second command fills it.
    char szName[49];

    unsigned long CPUID() const;
    static unsigned long GetCacheSize(unsigned short size);
    const char* sCPUManufacturer() const;
    void Dump(unsigned short heading) const;
};
static_assert(offsetof(IPMI_COMM_OSTREL_CPU_INFO, abIdHigh) == 15, "CPU id high word");
static_assert(offsetof(IPMI_COMM_OSTREL_CPU_INFO, abL3) == 23, "CPU L3 cache");
static_assert(offsetof(IPMI_COMM_OSTREL_CPU_INFO, bCores) == 26, "CPU cores");
static_assert(offsetof(IPMI_COMM_OSTREL_CPU_INFO, bManufacturer) == 31, "CPU manufacturer");
static_assert(offsetof(IPMI_COMM_OSTREL_CPU_INFO, szName) == 32, "CPU name");

struct IPMI_COMM_OSTREL_PCI_DEVICE_INFO {
    uint8_t abParent[2];
    uint8_t bSlot;
    uint8_t abVendor[2];
    uint8_t abDevice[2];
    uint8_t abSubVendor[2];
    uint8_t abSubsystem[2];
    uint8_t bProgInterface;
    uint8_t bSubClass;
    uint8_t bBaseClass;
    // This byte and the next arrive only in the long form of the answer.
    uint8_t bMT;
    uint8_t bSlotMapping;

    // Index FFFFh: the heading lines.
    void Dump(unsigned short index, unsigned char slotMapping) const;
};
static_assert(sizeof(IPMI_COMM_OSTREL_PCI_DEVICE_INFO) == 16, "PCI device record");
#pragma pack(pop)
