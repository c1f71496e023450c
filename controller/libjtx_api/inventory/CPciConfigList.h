// The ordered list of the host's PCI functions with their configuration
// headers, under a recursive lock.
#pragma once

#include <map>

#include "PciTypes.h"
#include "RecursiveLock.h"

class CPciConfigList {
public:
    typedef std::map<PciLocation, PciDeviceRecord, PciLocationOrder> DeviceMap;

    CPciConfigList() { RecursiveLockCreate(&m_Lock); }
    ~CPciConfigList()
    {
        RecursiveLockReleaseAll(&m_Lock);
        RecursiveLockDestroy(&m_Lock);
    }
    CPciConfigList(const CPciConfigList&) = delete;
    CPciConfigList& operator=(const CPciConfigList&) = delete;

    // Adds or overwrites one record per valid function of /proc/bus/pci;
    // true when the list holds a record afterwards. Callers hold the lock.
    static bool Build(CPciConfigList& list, bool withSlots);

    void Lock() const { RecursiveLockAcquire(&m_Lock); }
    void Unlock() const { RecursiveLockRelease(&m_Lock); }
    DeviceMap& Devices() { return m_Devices; }
    const DeviceMap& Devices() const { return m_Devices; }

private:
    DeviceMap m_Devices;
    mutable RecursiveLock m_Lock;
};

// Name of a PCI base class as the list traces it.
const char* PciBaseClassName(uint8_t baseClass);
// Name of the sub-class (and programming interface) of a configuration header.
const char* PciSubClassName(const PciConfigHeader& header);
