// Physical memory mapped into the process through /dev/mem, one mapping at a
// time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "CDeviceIo.h"

class CDeviceBiosBase : public CDeviceIo {
public:
    CDeviceBiosBase() {}
    ~CDeviceBiosBase() override {}

    // "connect to BIOS device": mapping is allowed from now on.
    void Connect();
    void Disconnect();
    bool Connected() const { return m_bConnected; }

    virtual void* Map(uint32_t physicalHigh, uint32_t physicalLow, uint64_t length, bool readWrite) = 0;
    virtual bool Unmap() = 0;
    // The slot entries of the PCI IRQ routing table ("$PIR" in F0000h-FFFFFh),
    // 16 bytes each; empty when there is no valid table.
    std::vector<uint8_t> GetRoutingTable();

protected:
    bool m_bConnected = false;
};

class CDeviceBios : public CDeviceBiosBase {
public:
    CDeviceBios() {}
    ~CDeviceBios() override;

    // The first requested byte of a mapping of the 64-bit physical address
    // high:low, or null. A new mapping replaces the previous one.
    void* Map(uint32_t physicalHigh, uint32_t physicalLow, uint64_t length, bool readWrite) override;
    bool Unmap() override;

    int MemoryDescriptor() const { return m_iMemFd; }
    uint64_t MappedBase() const { return m_u64MappedBase; }
    uint64_t MappedLength() const { return m_u64MappedLength; }
    void* MappedAddress() const { return m_pMapped; }

private:
    void CloseMemory();

    int m_iMemFd = -1;
    uint64_t m_u64MappedBase = 0;
    uint64_t m_u64MappedLength = 0;
    void* m_pMapped = nullptr;
};
