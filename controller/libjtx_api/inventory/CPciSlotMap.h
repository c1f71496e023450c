// Physical slot numbers of PCI functions from the PCI IRQ routing table and
// the SMBIOS system-slot (type 9) and onboard-device (type 41) structures.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct PciSlotData {
    uint8_t bus;
    uint8_t device;
    uint8_t slot;
    uint8_t type;  // SMBIOS system slot type; 2 for routing-table and onboard records

    // PCI Express, PCI Express Mini, MXM and M.2 slot types.
    bool IsSerialBus() const;
    // A serial record matches on the bus alone, any other on bus and device.
    bool Matches(uint8_t bus, uint8_t device) const;
    std::string Text() const;
};
static_assert(sizeof(PciSlotData) == 4, "PciSlotData is 4 bytes");

class CPciSlotMap {
public:
    std::vector<PciSlotData> GetSlotMappingFromIrqRoutingTable();
    std::vector<PciSlotData> GetSlotMappingFromSMBIOS();
    // Fills the slot table on the first call only.
    void GetSlotMapping();
    bool GetPciSlotNumber(uint8_t bus, uint8_t device, uint8_t& slot);
    // Each routing-table record takes the type of the first matching SMBIOS record.
    static void UpdateSlotTypeFromSMBios(std::vector<PciSlotData>& irq, const std::vector<PciSlotData>& smb);

    const std::vector<PciSlotData>& SlotTable() const { return m_SlotTable; }
    bool MappingDone() const { return m_bMappingDone; }

private:
    std::vector<PciSlotData> m_SlotTable;
    bool m_bMappingDone = false;
};

class CSMBios;
// Records of the system-slot and onboard-device structures of a walked table,
// appended to out.
void SlotDataFromSmbios(const CSMBios& smbios, std::vector<PciSlotData>& out);

// Slot of bus/device from the process-wide map; 0 when unknown.
uint32_t GetSystemPciSlotNumber(uint32_t bus, uint32_t device);
