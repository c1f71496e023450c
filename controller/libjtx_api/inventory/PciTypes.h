// PCI locations, the 64-byte configuration header copy and the record that
// the configuration list and the adapter entries hold.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <map>
#include <string>

#pragma pack(push, 1)
// The type-independent start of configuration space, with the BARs of a
// type-0 header (a bridge uses the first two only).
struct PciConfigHeader {
    uint16_t vendorId;
    uint16_t deviceId;
    uint16_t command;
    uint16_t status;
    uint8_t revisionId;
    uint8_t progIf;
    uint8_t subClass;
    uint8_t baseClass;
    uint8_t cacheLineSize;
    uint8_t latencyTimer;
    uint8_t headerType;
    uint8_t bist;
    uint32_t bar[6];
    uint32_t cardbusCis;
    uint16_t subsystemVendorId;
    uint16_t subsystemId;
    uint32_t romBase;
    uint8_t capabilities;
    uint8_t reserved[7];
    uint8_t interruptLine;
    uint8_t interruptPin;
    uint8_t minGrant;
    uint8_t maxLatency;
};
#pragma pack(pop)
static_assert(sizeof(PciConfigHeader) == 64, "PciConfigHeader is 64 bytes");
static_assert(offsetof(PciConfigHeader, revisionId) == 0x08, "revision at 0x08");
static_assert(offsetof(PciConfigHeader, subClass) == 0x0A, "sub-class at 0x0A");
static_assert(offsetof(PciConfigHeader, baseClass) == 0x0B, "base class at 0x0B");
static_assert(offsetof(PciConfigHeader, headerType) == 0x0E, "header type at 0x0E");
static_assert(offsetof(PciConfigHeader, bar) == 0x10, "BARs at 0x10");
static_assert(offsetof(PciConfigHeader, subsystemVendorId) == 0x2C, "subsystem vendor at 0x2C");
static_assert(offsetof(PciConfigHeader, subsystemId) == 0x2E, "subsystem at 0x2E");
static_assert(offsetof(PciConfigHeader, interruptLine) == 0x3C, "interrupt line at 0x3C");
static_assert(offsetof(PciConfigHeader, interruptPin) == 0x3D, "interrupt pin at 0x3D");

// A type-1 (bridge) header keeps its bus numbers where a type-0 header has
// its third BAR.
inline uint8_t PciBridgePrimaryBus(const PciConfigHeader& h) { return static_cast<uint8_t>(h.bar[2] & 0xFF); }
inline uint8_t PciBridgeSecondaryBus(const PciConfigHeader& h) { return static_cast<uint8_t>((h.bar[2] >> 8) & 0xFF); }
static_assert(offsetof(PciConfigHeader, bar) + 2 * sizeof(uint32_t) == 0x18, "bridge primary bus at 0x18");

const uint8_t kPciBaseClassBridge = 0x06;
const uint8_t kPciBaseClassNetwork = 0x02;
const uint16_t kPciClassFibreChannel = 0x0C04;  // sub-class and base class word at 0x0A
const uint32_t kPciSlotUnknown = 0xFFFFFFFFu;
const char kProcBusPci[] = "/proc/bus/pci";

// Vendor neither 0 nor FFFFh, device not 0.
inline bool PciHeaderValid(const PciConfigHeader& h)
{
    return h.vendorId != 0x0000 && h.vendorId != 0xFFFF && h.deviceId != 0;
}

struct PciLocation {
    uint16_t segment = 0;
    uint8_t bus = 0xFF;
    uint8_t device = 0xFF;
    uint8_t function = 0xFF;

    PciLocation() {}
    PciLocation(uint16_t s, uint8_t b, uint8_t d, uint8_t f) : segment(s), bus(b), device(d), function(f) {}
    // Bus, device and function all FFh: an entry without a PCI location.
    bool IsNone() const { return bus == 0xFF && device == 0xFF && function == 0xFF; }
    bool operator==(const PciLocation& o) const
    {
        return segment == o.segment && bus == o.bus && device == o.device && function == o.function;
    }
};

// Segment, bus, device, function ascending; locations without a PCI address
// sort after every real one (and equal among themselves).
bool PciLocationLess(const PciLocation& a, const PciLocation& b);

struct PciLocationOrder {
    bool operator()(const PciLocation& a, const PciLocation& b) const { return PciLocationLess(a, b); }
};

struct PciDeviceRecord {
    PciLocation Location;
    PciConfigHeader ConfigHeader;
    uint32_t SlotNumber = kPciSlotUnknown;

    PciDeviceRecord() { memset(&ConfigHeader, 0, sizeof ConfigHeader); }
};

typedef std::map<PciLocation, std::string, PciLocationOrder> PciDeviceNameIndex;
