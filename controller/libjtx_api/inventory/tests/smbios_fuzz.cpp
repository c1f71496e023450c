// SMBIOS entry point and structure table: any bytes are checked as a 2.1
// entry point and walked as a table, and the slot records are read, without
// reading outside them.
#include <cstdint>
#include <cstring>

#include "CDebug.h"
#include "CPciSlotMap.h"
#include "CSMBios.h"

CDebug Debug;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CSMBios smbios;
    uint32_t address = 0;
    uint64_t length = 0;
    CDataStream header;
    CheckSmbiosHeader(smbios, data, size, address, length, header);
    smbios.EntryPoint = CDataStream(data, size < 31 ? size : 31);
    smbios.setSmbiosRevisionFromHeader();
    // The table as its own allocation: a read past it is caught.
    smbios.StructureTable = CDataStream(data, size);
    smbios.StructureCount = 0;
    if (BuildStructureList(smbios)) {
        std::vector<PciSlotData> slots;
        SlotDataFromSmbios(smbios, slots);
        for (const PciSlotData& s : slots)
            (void)s.Text();
    }
    return 0;
}
