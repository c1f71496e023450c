// PCI configuration space through the per-function files of /proc/bus/pci.
#pragma once

#include <stdint.h>

#include "CDeviceIo.h"
#include "PciTypes.h"

class CDeviceBusIoBase : public CDeviceIo {
public:
    CDeviceBusIoBase() {}
    ~CDeviceBusIoBase() override {}
};

class CDeviceBusIo : public CDeviceBusIoBase {
public:
    CDeviceBusIo() {}
    ~CDeviceBusIo() override {}

    // Exactly size bytes at offset of the function's configuration space.
    bool GetPciConfigSpace(uint16_t segment, uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                           uint32_t& size, uint8_t* buffer);
    // Builds the index on first use; false when that fails (retried later).
    bool EnsureIndex();
    const PciDeviceNameIndex& Index() const { return m_Index; }

private:
    PciDeviceNameIndex m_Index;
    bool m_bIndexBuilt = false;
};

// The index from location to device file, from /proc/bus/pci; false when the
// folder cannot be listed or is empty.
bool BuildPciDeviceNameList(PciDeviceNameIndex& index);

// Reads size bytes at offset of a device file, with the read traces.
bool PciConfigFileRead(const std::string& path, uint32_t offset, uint32_t size, uint8_t* buffer);
