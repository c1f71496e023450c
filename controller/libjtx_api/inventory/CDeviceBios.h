// Physical memory mapped into the process through /dev/mem, one mapping at a
// time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "CDeviceIo.h"

class CDeviceBiosBase : public CDeviceIo {
public:
    CDeviceBiosBase() {}
    ~CDeviceBiosBase() override {}

    // "connect to BIOS device": mapping is allowed from now on.
    void Connect();
    void Disconnect();
    bool Connected() const { return m_bConnected; }

protected:
    bool m_bConnected = false;
};

class CDeviceBios : public CDeviceBiosBase {
public:
    CDeviceBios() {}
    ~CDeviceBios() override;

    // The first requested byte of a mapping of the 64-bit physical address
    // high:low, or null. A new mapping replaces the previous one.
    virtual void* Map(uint32_t physicalHigh, uint32_t physicalLow, uint64_t length, bool readWrite);
    virtual bool Unmap();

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
