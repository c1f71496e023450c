// Inventory entries: PnP device, system device, system adapter, and the
// readers and scans that fill them.
#pragma once

#include <stdint.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <linux/ethtool.h>

#include "InventoryFiles.h"
#include "PciTypes.h"

static_assert(sizeof(ethtool_drvinfo) == 196, "driver information block is 196 bytes");

class CPnpDevice {
public:
    CPnpDevice() {}
    CPnpDevice(const CPnpDevice& other);
    CPnpDevice& operator=(const CPnpDevice& other);
    virtual ~CPnpDevice();

    void SetDeviceId(const char* id);
    // The part of DeviceId before the first backslash; "" when there is none.
    std::string Enumerator() const;
    // ClassName, or "" while DeviceId is null.
    std::string Class() const;

    std::string ClassName;
    char* DeviceId = nullptr;
};

class CSystemDevice : public CPnpDevice {
public:
    CSystemDevice() {}
    ~CSystemDevice() override {}

    // Enters the ISA devices of the legacy resource scan, keyed by their
    // identifier "ISAPNP\<name>"; the map's size.
    static size_t ScanDeviceData(std::map<std::string, CSystemDevice>& devices);

    std::string VendorName;
    std::string DeviceRevision;
    std::string DeviceName;
    std::string ObjectName;
    std::string DriverName;
    std::string InterfaceName;
};

class CPciConfigList;

// A range of one resource kind (start, end, kind word).
struct ResourceRecord {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t kind = 0;
};

struct DmaRecord {
    uint64_t channel = 0;
    uint32_t kind = 0;
};

class CSystemAdapter : public CSystemDevice {
public:
    CSystemAdapter() { memset(FcWwn, 0, sizeof FcWwn); }
    // A copy starts without the world-wide name: it is read again.
    CSystemAdapter(const CSystemAdapter& other);
    CSystemAdapter& operator=(const CSystemAdapter& other);
    ~CSystemAdapter() override {}

    static bool ScanSystemAdapters(std::vector<CSystemAdapter>& adapters, const CPciConfigList& list, int flags);
    static bool ScanSystemNetAdapters(std::vector<CSystemAdapter>& adapters);
    bool GetNetworkDrvInfo(ethtool_drvinfo* info) const;
    bool GetFcWwn(uint8_t wwn[8]);
    bool GetDmaChannel(DmaRecord& record, uint8_t index) const;
    // Vendor, sub-vendor and device names from the adapter name file.
    void LookupAdapterNames(const PciLocation& location, const PciConfigHeader& header);
    // The entry into the trace at level, names looked up on the first dump.
    void Dump(uint32_t level);

    PciDeviceRecord PciRecord;
    std::string IniVendorName;
    std::string IniSubVendorName;
    std::string IniDeviceName;
    CDataStream MacAddress;
    CDataStream PermanentMacAddress;
    bool NamesLookedUp = false;
    uint8_t FcWwn[8];
};

typedef std::vector<CSystemAdapter> SystemAdapterList;

bool SystemAdapterListGet(SystemAdapterList& adapters);
bool ScanAllSystemAdapters(SystemAdapterList& adapters);

// Memory and I/O resources from an entry's configuration header copy.
bool GetMemoryAddresses(const CSystemAdapter& entry, std::vector<uint64_t>& addresses);
bool IomemRangeEndGet(uint64_t start, uint64_t& end);
int PciBarGet(uint64_t& address, const uint32_t* bars, uint32_t count, uint32_t index);
bool GetMemoryResource(const CSystemAdapter& entry, ResourceRecord& out, uint32_t index);
bool GetIoAddresses(const CSystemAdapter& entry, std::vector<uint64_t>& addresses);
bool GetIoResource(const CSystemAdapter& entry, ResourceRecord& out, uint32_t index);
bool GetIrqResource(const CSystemAdapter& entry, ResourceRecord& out, uint32_t index);

// Host readers of network data.
int GetAdapterDriverName(uint32_t segment, uint32_t bus, uint32_t device, uint32_t function, char* name, uint32_t size);
int GetMACInformation(uint32_t segment, uint32_t bus, uint32_t device, uint32_t function, char* interfaceName,
                      uint32_t nameSize, uint8_t* address, int addressSize);

// Class text of an ISA class number of the legacy component list.
const char* IsaClassName(int32_t classNumber);
// Readers of the adapter name file: section names "%04X", device keys
// "%04X%04X" or "%04X"; the value without a comment and white space.
bool AdapterIniVendorNameGet(const char* path, std::string& destination, const char* vendorSection,
                             const char* alternativeSection);
bool AdapterIniSubVendorNameGet(const char* path, std::string& destination, const char* subVendorSection);
bool AdapterIniDeviceNameGet(const char* path, std::string& destination, const char* vendorSection,
                             const char* subVendorSection, const char* deviceKey);

void HexDumpToString(std::string& out, const uint8_t* data, uint64_t length, bool withOffsets, bool withText);
