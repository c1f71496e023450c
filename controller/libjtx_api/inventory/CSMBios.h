// The host's SMBIOS tables: entry-point readers (sysfs, EFI system table with
// /dev/mem, ESXi, BIOS shadow area), the structure walk and CSMBios, which
// finds the tables in that order and indexes the structures by type.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "InventoryFiles.h"
#include "SmbiosLayout.h"

namespace smbios_tables {

// Physical address of the entry point named key in the EFI system table
// ("/sys/firmware/efi/systab", else "/proc/efi/systab"); 0 when not found.
uint64_t GetUEFIAddressOf(const char* key);

// Interprets the entry-point bytes handed to it; carries no data.
template <typename EPS>
class SMBiosTableFromMemory {
public:
    virtual ~SMBiosTableFromMemory();
    virtual uint32_t EntryPointSize() const { return sizeof(EPS); }
    virtual const char* TableName() const = 0;
    virtual uint64_t TableLength(const uint8_t* entryPoint) const = 0;
    virtual uint64_t TableAddress(const uint8_t* entryPoint) const = 0;

    uint64_t GetUEFIAddress() const { return GetUEFIAddressOf(TableName()); }
    // Entry point and table copied from physical memory at the address of
    // the EFI system table.
    bool GetBiosData(CDataStream& header, CDataStream& data) const;
};

class SMBiosTableFromMemoryV2 : public SMBiosTableFromMemory<_DMI_21_EPS> {
public:
    const char* TableName() const override { return "SMBIOS"; }
    uint64_t TableLength(const uint8_t* entryPoint) const override;
    uint64_t TableAddress(const uint8_t* entryPoint) const override;
};

// The 3.0 entry point's accessors.
const char* TableNameV3();
uint64_t TableLengthV3(const uint8_t* entryPoint);
uint64_t TableAddressV3(const uint8_t* entryPoint);

}  // namespace smbios_tables

class CSMBios {
public:
    typedef std::map<uint8_t, std::vector<const uint8_t*>> StructureIndex;

    CSMBios() {}
    ~CSMBios() { Disconnect(); }
    CSMBios(const CSMBios&) = delete;
    CSMBios& operator=(const CSMBios&) = delete;

    // Finds the tables, takes the revision from the anchor and builds the
    // structure list; true when connected.
    bool Connect();
    void Disconnect();
    bool Connected() const { return !StructureTable.Empty(); }

    void setSmbiosRevisionFromHeader();
    // The legacy entry point and its table from the shadow area E0000h-FFFFFh.
    bool GetShadow(CDataStream& header, CDataStream& data);

    // The structures of one type in table order (empty when none).
    const std::vector<const uint8_t*>& Structures(uint8_t type) const;

    uint8_t MajorVersion = 0;
    uint8_t MinorVersion = 0;
    CDataStream EntryPoint;
    CDataStream StructureTable;
    StructureIndex StructuresByType;
    uint64_t StructureCount = 0;
    std::string LastError;
};

namespace CBiosTables {

bool GetSmbiosData(CSMBios& smbios);
bool GetAnySMBiosFromSysfs(CDataStream& header, CDataStream& data);
bool GetAnySMBiosFromMemory(CDataStream& header, CDataStream& data);

}  // namespace CBiosTables

bool GetBiosTableESX(CDataStream& header, CDataStream& data);
// Checks a 2.1 entry point of which available bytes are readable; gives out
// its table address and length and stores its first L bytes in header.
bool CheckSmbiosHeader(CSMBios& smbios, const uint8_t* entryPoint, size_t available, uint32_t& tableAddress,
                       uint64_t& tableLength, CDataStream& header);
bool BuildStructureList(CSMBios& smbios);
