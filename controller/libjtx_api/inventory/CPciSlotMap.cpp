/*
 * Builds a table that maps PCI bus and device numbers to physical slot numbers, and searches it.
 * The first lookup gathers records from the IRQ routing table and from SMBIOS; routing records are
 * preferred and take their slot type from SMBIOS, while SMBIOS records serve alone when there are
 * no routing records. The type then decides how a record is compared with an address, so it must
 * be filled in before the search. The table is kept for the life of its CPciSlotMap, and
 * GetSystemPciSlotNumber shares one such map across the process.
 */
#include "CPciSlotMap.h"

#include <stdio.h>
#include <string.h>

#include "CDebug.h"
#include "CDeviceBios.h"
#include "CSMBios.h"

namespace {

// Structures of one type are counted with an 8-bit index.
const size_t kMaxStructuresPerType = 255;

// Returns how many entries of the list the caller may visit: the list size up to 255, and 255 with
// a warning beyond that, so 300 structures give 255.
size_t VisitCount(const std::vector<const uint8_t*>& list, const char* what)
{
    if (list.size() <= kMaxStructuresPerType)
        return list.size();
    JTX_TRACE(1,
              "\nCPciSlotMap::GetSlotMappingFromSMBIOS(): ## WARNING! %u %s structures, only the first %u are "
              "used",
              static_cast<unsigned>(list.size()), what, static_cast<unsigned>(kMaxStructuresPerType));
    return kMaxStructuresPerType;
}

}  // namespace

// Classifies by SMBIOS slot type ranges; a type outside them is parallel. Type 2, given to
// routing-table and onboard records, is therefore parallel, and 0xA5 is serial. Matches relies on
// this result, so a new serial type has to be added here to be matched by bus.
bool PciSlotData::IsSerialBus() const
{
    const char* kind = nullptr;
    if ((type >= 0x1F && type <= 0x20) || (type >= 0xA5 && type <= 0xB6))
        kind = "PCI Express";
    else if (type >= 0x21 && type <= 0x23)
        kind = "PCI Express Mini";
    else if (type >= 0x18 && type <= 0x1E)
        kind = "MXM";
    else if (type >= 0x14 && type <= 0x17)
        kind = "M.2";
    if (kind)
        JTX_TRACE(5, "\nPciSlotData::IsSerialBus(): Slot %d is a %s bus (SMBios type = %x) --> SERIAL.", slot, kind,
                  type);
    else
        JTX_TRACE(5, "\nPciSlotData::IsSerialBus(): Slot %d is NOT a serial bus (SMBios type = %x) --> PARALLEL", slot,
                  type);
    return kind != nullptr;
}

// A serial record for 03:00 also matches 03:05, because the device number is ignored. A parallel
// record for 03:00 matches device 0 of bus 3 alone.
bool PciSlotData::Matches(uint8_t b, uint8_t d) const { return IsSerialBus() ? bus == b : bus == b && device == d; }

// Types 0 to 2 print as unknown, so a routing record whose type was not updated from SMBIOS can be
// told apart in the trace.
std::string PciSlotData::Text() const
{
    char text[96];
    const char* kind = type < 3 ? "Unknown bus type" : IsSerialBus() ? "Serial bus" : "Parallel bus";
    snprintf(text, sizeof text, "PciSlotData %x:%x.** --> Slot %u (%s)", bus, device, slot, kind);
    return text;
}

// System slots are appended before onboard devices. Searches take the first match, so a system
// slot wins over an onboard record that fits the same address.
void SlotDataFromSmbios(const CSMBios& smbios, std::vector<PciSlotData>& out)
{
    const std::vector<const uint8_t*>& slots = smbios.Structures(kSmbiosTypeSystemSlot);
    const size_t slotCount = VisitCount(slots, "System Slots");
    for (size_t i = 0; i < slotCount; ++i) {
        // Fields are read only from structures long enough to hold them.
        if (slots[i][1] < sizeof(SmbiosSystemSlot)) {
            JTX_TRACE(2,
                      "\nCPciSlotMap::GetSlotMappingFromSMBIOS(): ## WARNING! System slot structure %u is too short "
                      "(%u bytes) - ignored",
                      static_cast<unsigned>(i), slots[i][1]);
            continue;
        }
        // Copied to a local because a structure can start at any byte of the table, while the
        // struct's 16-bit fields may need alignment.
        SmbiosSystemSlot s;
        memcpy(&s, slots[i], sizeof s);
        // Bus 0xFF marks a slot without a usable PCI address, so there is nothing a lookup could
        // match it against.
        if (s.bus == 0xFF) {
            JTX_TRACE(5,
                      "\nCPciSlotMap::GetSlotMappingFromSMBIOS(): Ignore unavailable slot with bus number 0xFF...\n");
            continue;
        }
        JTX_TRACE(5, "\nCPciSlotMap::GetPciSlotNumber() : CurrentUsage status - %x for bus - %x.", s.currentUsage,
                  s.bus);
        if (s.currentUsage == kSmbiosSlotUsageUnavailable) {
            JTX_TRACE(3, "\nCPciSlotMap::GetSlotMappingFromSMBIOS(): Ignore riser-unavailable slot with Current Usage "
                         "status - Unavaiable ...\n");
            continue;
        }
        // The device number is the upper five bits of the combined byte and the function the lower
        // three: 0xE1 gives device 0x1C, with function 1 dropped. The slot id is 16 bits wide and
        // just its low byte is kept, so 0x0105 becomes slot 5.
        PciSlotData r = {s.bus, static_cast<uint8_t>(s.deviceFunction >> 3), static_cast<uint8_t>(s.slotId & 0xFF),
                         s.slotType};
        if (Debug.m_bOn)
            Debug.Trace(2, "\nCPciSlotMap::GetSlotMappingFromSMBIOS() : Add system slot device - %s.",
                        r.Text().c_str());
        out.push_back(r);
    }
    if (slots.empty())
        JTX_TRACE(4, "\nCPciSlotMap::GetSlotMappingFromSMBIOS(): No System Slots (Type 9) entries.\n");

    const std::vector<const uint8_t*>& onboard = smbios.Structures(kSmbiosTypeOnboardDevice);
    const size_t onboardCount = VisitCount(onboard, "Onboard Devices Extended Information");
    for (size_t i = 0; i < onboardCount; ++i) {
        if (onboard[i][1] < sizeof(SmbiosOnboardDevice)) {
            JTX_TRACE(2,
                      "\nCPciSlotMap::GetSlotMappingFromSMBIOS(): ## WARNING! Onboard device structure %u is too "
                      "short (%u bytes) - ignored",
                      static_cast<unsigned>(i), onboard[i][1]);
            continue;
        }
        SmbiosOnboardDevice d;
        memcpy(&d, onboard[i], sizeof d);
        // Slot 0 stands for an onboard device. It still counts as found in GetPciSlotNumber, so
        // SlotNumberGet does not go on to the bridge mapping for such a device.
        PciSlotData r = {d.bus, static_cast<uint8_t>(d.deviceFunction >> 3), 0, 2};
        if (Debug.m_bOn)
            Debug.Trace(2, "\nCPciSlotMap::GetSlotMappingFromSMBIOS() : Add onboard device - %s.", r.Text().c_str());
        out.push_back(r);
    }
    if (onboard.empty())
        JTX_TRACE(4, "\nCPciSlotMap::GetSlotMappingFromSMBIOS(): No Onboard Devices Extended Information (Type 41) "
                     "entries.\n");
}

std::vector<PciSlotData> CPciSlotMap::GetSlotMappingFromIrqRoutingTable()
{
    JTX_TRACE(4, "\nCPciSlotMap::GetSlotMappingFromIrqRoutingTable(): Attempt to get Slot Mapping from IRQ Routing "
                 "Table.\n");
    std::vector<PciSlotData> out;
    std::vector<uint8_t> entries;
    {
        // The block ends the BIOS access before parsing starts; the entries are held in a vector
        // of their own and outlive it.
        CDeviceBios bios;
        bios.Connect();
        entries = bios.GetRoutingTable();
        bios.Disconnect();
        bios.Unmap();
    }
    if (entries.empty()) {
        JTX_TRACE(1, "\nCPciSlotMap::GetSlotMappingFromIrqRoutingTable(): ERROR ## Empty IRQ Routing Table.\n");
        return out;
    }
    // The bound admits whole entries only, so leftover bytes shorter than one entry at the end are
    // ignored.
    for (size_t at = 0; at + sizeof(IRQ_ROUTING_TABLE_ENTRY) <= entries.size(); at += sizeof(IRQ_ROUTING_TABLE_ENTRY)) {
        IRQ_ROUTING_TABLE_ENTRY e;
        memcpy(&e, &entries[at], sizeof e);
        // The device number sits in the upper five bits, so 0xF8 gives device 31. Type 2 is a
        // placeholder until UpdateSlotTypeFromSMBios finds a better one.
        PciSlotData r = {e.bus, static_cast<uint8_t>(e.device >> 3), e.slot, 2};
        if (Debug.m_bOn)
            Debug.Trace(3, "\nCPciSlotMap::GetSlotMappingFromIrqRoutingTable(): Add device - %s.", r.Text().c_str());
        out.push_back(r);
    }
    if (out.empty())
        JTX_TRACE(1, "\nCPciSlotMap::GetSlotMappingFromIrqRoutingTable(): ERROR ## No slot data in IRQ Routing "
                     "Table!\n");
    else
        JTX_TRACE(4,
                  "\nCPciSlotMap::GetSlotMappingFromIrqRoutingTable(): Success! Gathered %u slots from IRQ Routing "
                  "Table\n",
                  static_cast<unsigned>(out.size()));
    return out;
}

std::vector<PciSlotData> CPciSlotMap::GetSlotMappingFromSMBIOS()
{
    JTX_TRACE(4, "\nCPciSlotMap::GetSlotMappingFromSMBIOS(): Attempt to get Slot Mapping from SMBIOS data.\n");
    std::vector<PciSlotData> out;
    CSMBios smbios;
    if (!smbios.Connect()) {
        JTX_TRACE(1, "\nCPciSlotMap::GetSlotMappingFromSMBIOS(): ERROR ## cannot connect to SMBios!\n");
        return out;
    }
    // The records hold copied field values, not pointers into the SMBIOS table, so they remain
    // usable after Disconnect.
    SlotDataFromSmbios(smbios, out);
    smbios.Disconnect();
    if (out.empty())
        JTX_TRACE(1, "\nCPciSlotMap::GetSlotMappingFromSMBIOS(): ERROR ## No slot data in SMBios!\n");
    else
        JTX_TRACE(4, "\nCPciSlotMap::GetSlotMappingFromSMBIOS(): Success! Gathered %u slots from SMBios\n",
                  static_cast<unsigned>(out.size()));
    return out;
}

// Changes the type alone; bus, device and slot stay as the routing table gave them. A record
// without a match keeps type 2 and goes on being compared by bus and device.
void CPciSlotMap::UpdateSlotTypeFromSMBios(std::vector<PciSlotData>& irq, const std::vector<PciSlotData>& smb)
{
    JTX_TRACE(4, "\nCPciSlotMap::UpdateSlotTypeFromSMBios(): Updating IRQ slot type using data from SMBios.\n");
    for (PciSlotData& r : irq) {
        const PciSlotData* found = nullptr;
        for (const PciSlotData& s : smb) {
            // The SMBIOS record does the comparing, since its type is the real one. Once a routing
            // record for bus 3 has taken type 0xA5, it matches every device on bus 3 as well.
            if (s.Matches(r.bus, r.device)) {
                found = &s;
                break;
            }
        }
        if (found) {
            r.type = found->type;
            JTX_TRACE(4, "\nCPciSlotMap::UpdateSlotTypeFromSMBios(): Updated slot type:");
        } else {
            JTX_TRACE(4, "\nCPciSlotMap::UpdateSlotTypeFromSMBios(): Could not match with any SMBios entry:");
        }
        if (Debug.m_bOn)
            Debug.Trace(2, "\n\t%s", r.Text().c_str());
    }
    JTX_TRACE(5, "\nCPciSlotMap::UpdateSlotTypeFromSMBios(): Done.\n");
}

void CPciSlotMap::GetSlotMapping()
{
    if (m_bMappingDone)
        return;
    std::vector<PciSlotData> irq = GetSlotMappingFromIrqRoutingTable();
    std::vector<PciSlotData> smb = GetSlotMappingFromSMBIOS();
    if (!irq.empty()) {
        JTX_TRACE(4, "\nCPciSlotMap::GetSlotMapping(): Using slot data from IRQ.\n");
        if (!smb.empty())
            UpdateSlotTypeFromSMBios(irq, smb);
        m_SlotTable = irq;
    } else if (!smb.empty()) {
        JTX_TRACE(4, "\nCPciSlotMap::GetSlotMapping(): Using slot data from SMBios.\n");
        m_SlotTable = smb;
    } else {
        JTX_TRACE(1, "\nCPciSlotMap::GetSlotMapping(): ERROR # No slot data found on this machine!\n");
    }
    // Set even when neither source had data, so later lookups fail at once instead of reading the
    // firmware tables again.
    m_bMappingDone = true;
}

// The first matching record wins, so table order matters. On false, slot is left untouched.
bool CPciSlotMap::GetPciSlotNumber(uint8_t bus, uint8_t device, uint8_t& slot)
{
    GetSlotMapping();
    if (m_SlotTable.empty()) {
        JTX_TRACE(1, "\nCPciSlotMap::GetPciSlotNumber() : ERROR ## Could not retrieve slot mapping.");
        return false;
    }
    JTX_TRACE(5, "\nCPciSlotMap::GetPciSlotNumber() : Searching PCI slot table for bus '%x' device '%x'", bus, device);
    for (const PciSlotData& r : m_SlotTable) {
        if (Debug.m_bOn)
            Debug.Trace(5, "\nCPciSlotMap::GetPciSlotNumber() : Check %s", r.Text().c_str());
        if (r.Matches(bus, device)) {
            JTX_TRACE(3, "\nCPciSlotMap::GetPciSlotNumber() : Found PCI Slot for this device - %d", r.slot);
            slot = r.slot;
            return true;
        }
    }
    return false;
}

uint32_t GetSystemPciSlotNumber(uint32_t bus, uint32_t device)
{
    static CPciSlotMap s_map;
    uint8_t slot = 0;
    // The range check comes before the casts: bus 0x100 would otherwise narrow to 0 and find the
    // slot of a device on bus 0.
    if (bus <= 0xFF && device <= 0xFF &&
        s_map.GetPciSlotNumber(static_cast<uint8_t>(bus), static_cast<uint8_t>(device), slot)) {
        JTX_TRACE(3, "slot %d for %02x:%02x found in slot mapping table\n", slot, bus, device);
        // A result of 0 can also come from an onboard record, so callers cannot take it as proof
        // that the lookup failed.
        return slot;
    }
    JTX_TRACE(3, "slot number for %02x:%02x not found, assuming SlotNo=0\n", bus, device);
    return 0;
}
