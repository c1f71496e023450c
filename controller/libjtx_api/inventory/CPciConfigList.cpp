/*
 * Walks the host's PCI functions in ascending address order and stores those with a valid
 * configuration header, each with its physical slot number when slots are requested. Build drives
 * the walk: it reads a header, has it traced, lets SlotNumberGet find the slot and then steps to
 * the next entry of the bus index. Slot lookup depends on that order, because a bridge's slot is
 * kept in a map local to one Build call and consulted later for functions on the bus behind it.
 */
#include "CPciConfigList.h"

#include <string.h>

#include <map>

#include "CDebug.h"
#include "CDeviceBusIo.h"
#include "CPciSlotMap.h"

namespace {

// Indexed directly by the base class byte, so the order is fixed: a name inserted in the middle
// would shift the names of the codes after it.
const char* const kBaseClassNames[] = {
    "Unknown",
    "Mass storage controller",
    "Network controller",
    "Display controller",
    "Multimedia device",
    "Memory controller",
    "Bridge device",
    "Simple communication controller",
    "System peripheral",
    "Input device",
    "Docking station",
    "Processor",
    "Serial bus controller",
    "Wireless controller",
    "Intelligent I/O controller",
    "Satellite communication controller",
    "Encryption/decryption controller",
    "Signal processing controller",
};

// The slot of a function: its own from the firmware tables, else the slot of
// the bridge that created its bus. A bridge passes its slot on to its
// secondary bus; functions come in ascending order, bridges before the buses
// behind them.
uint32_t SlotNumberGet(const PciDeviceRecord& record, bool withSlots, CPciSlotMap& map,
                       std::map<uint8_t, uint8_t>& bridges)
{
    const PciLocation& at = record.Location;
    const PciConfigHeader& h = record.ConfigHeader;
    uint32_t slot = kPciSlotUnknown;
    if (withSlots) {
        uint8_t found = 0;
        if (map.GetPciSlotNumber(at.bus, at.device, found)) {
            slot = found;
        } else {
            JTX_TRACE(4,
                      "\nCPciConfigList      : Pci device %d at bus %d not found in BIOS routing table - look up "
                      "bridge mapping",
                      at.device, at.bus);
            // The fallback works through nested bridges. If a bridge in slot 4 has secondary bus
            // 3, bridges[3] is 4 and a function on bus 3 gets slot 4; a bridge on bus 3 then
            // enters its own secondary bus with 4 too.
            auto it = bridges.find(at.bus);
            if (it != bridges.end()) {
                slot = it->second;
                JTX_TRACE(4, "\nCPciConfigList      : Pci bridge device at slot %d created bus no %d", it->second,
                          at.bus);
            } else {
                JTX_TRACE(4, "\nCPciConfigList      : No entry found in PCI bridge mapping table!");
            }
        }
    }
    if (slot != kPciSlotUnknown)
        JTX_TRACE(3, "\nCPciConfigList      :    Slot          : %d", static_cast<int>(slot));
    else
        JTX_TRACE(3, "\nCPciConfigList      :    Slot          : N/A");
    // Bit 0 is set for a PCI-to-PCI bridge header, with or without the multi-function flag: 0x01
    // and 0x81 both pass, 0x00 and 0x80 do not.
    if (h.headerType & 0x01) {
        JTX_TRACE(3, "\nCPciConfigList      :    Brigde device:  Primary bus index  : %d", PciBridgePrimaryBus(h));
        JTX_TRACE(3, "\nCPciConfigList      :    Secondary bus index: %d", PciBridgeSecondaryBus(h));
        // An unknown slot must stay out of the map: narrowed to a byte it would look like a real
        // slot number to the functions behind the bridge.
        if (withSlots && slot != kPciSlotUnknown)
            bridges[PciBridgeSecondaryBus(h)] = static_cast<uint8_t>(slot);
    }
    return slot;
}

void TraceDevice(const PciLocation& at, const PciConfigHeader& h)
{
    if (!Debug.m_bOn)
        return;
    // The mask drops the multi-function flag, so 0x80 still counts as type 0. Other header layouts
    // keep different fields at the subsystem id offsets, hence the 0 traced for them.
    bool type0 = (h.headerType & 0x7F) == 0;
    Debug.Trace(3, "\nCPciConfigList      : ## Found PCI Device (Segment %d Bus %d, Device %d Function %d) ##",
                at.segment, at.bus, at.device, at.function);
    Debug.Trace(3, "\nCPciConfigList      :    Header Type   : 0x%02X", h.headerType);
    Debug.Trace(3, "\nCPciConfigList      :    Vendor Id     : 0x%04X   SubVendor Id: 0x%04X", h.vendorId,
                type0 ? h.subsystemVendorId : 0);
    Debug.Trace(3, "\nCPciConfigList      :    Device Id     : 0x%04X   SubDevice Id: 0x%04X", h.deviceId,
                type0 ? h.subsystemId : 0);
    Debug.Trace(3, "\nCPciConfigList      :    Base Class    : 0x%02X     %s", h.baseClass,
                PciBaseClassName(h.baseClass));
    Debug.Trace(3, "\nCPciConfigList      :    Sub Class     : 0x%02X     %s", h.subClass, PciSubClassName(h));
}

}  // namespace

// The table covers 0x00 to 0x11. Codes 0x12 to 0xFE give "Unknown" and 0xFF gives "Other", so the
// result is never null.
const char* PciBaseClassName(uint8_t baseClass)
{
    if (baseClass == 0xFF)
        return "Other";
    if (baseClass < sizeof kBaseClassNames / sizeof kBaseClassNames[0])
        return kBaseClassNames[baseClass];
    return "Unknown";
}

bool CPciConfigList::Build(CPciConfigList& list, bool withSlots)
{
    CDeviceBusIo bus;
    CPciSlotMap slots;
    std::map<uint8_t, uint8_t> bridges;
    PciLocation current(0, 0, 0, 0);
    PciConfigHeader header;
    memset(&header, 0, sizeof header);
    uint32_t size = sizeof header;
    // Function 0:0.0 is read before the index exists, so it can be listed even if EnsureIndex
    // fails. The header was zeroed first so that a failed read leaves defined bytes for
    // PciHeaderValid.
    bus.GetPciConfigSpace(0, 0, 0, 0, 0, size, reinterpret_cast<uint8_t*>(&header));
    int count = 0;
    for (;;) {
        if (PciHeaderValid(header)) {
            TraceDevice(current, header);
            PciDeviceRecord record;
            record.Location = current;
            record.ConfigHeader = header;
            record.SlotNumber = SlotNumberGet(record, withSlots, slots, bridges);
            list.m_Devices[current] = record;
            ++count;
        } else {
            JTX_TRACE(1, "\nCPciConfigList      : Invalid PCI device configuration! (Vendor: 0x%X Device: 0x%X)",
                      header.vendorId, header.deviceId);
        }
        if (!bus.EnsureIndex())
            break;
        const PciDeviceNameIndex& index = bus.Index();
        // Normally current is in the index and the walk moves one past it. If 0:0.0 is missing
        // there, the walk starts at the first entry instead.
        auto it = index.find(current);
        if (it != index.end())
            ++it;
        else if (current == PciLocation(0, 0, 0, 0))
            it = index.begin();
        if (it == index.end())
            break;
        current = it->first;
        // An unreadable function ends the walk: those after it are not listed.
        if (!PciConfigFileRead(it->second, 0, sizeof header, reinterpret_cast<uint8_t*>(&header)))
            break;
    }
    JTX_TRACE(2, "\nCPciConfigList      : %d PCI devices detected!", count);
    return !list.m_Devices.empty();
}
