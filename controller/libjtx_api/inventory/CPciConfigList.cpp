#include "CPciConfigList.h"

#include <string.h>

#include "CDebug.h"
#include "CDeviceBusIo.h"

namespace {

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

// Slot numbers come from the IRQ routing table and SMBIOS, which are not
// read yet: every function has an unknown slot.
uint32_t SlotNumberGet(const PciDeviceRecord&, bool)
{
    JTX_TRACE(3, "\nCPciConfigList      :    Slot          : N/A");
    return kPciSlotUnknown;
}

void TraceDevice(const PciLocation& at, const PciConfigHeader& h)
{
    if (!Debug.m_bOn)
        return;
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
    Debug.Trace(3, "\nCPciConfigList      :    Sub Class     : 0x%02X     %s", h.subClass,
                PciSubClassName(h.baseClass, h.subClass));
}

}  // namespace

const char* PciBaseClassName(uint8_t baseClass)
{
    if (baseClass == 0xFF)
        return "Other";
    if (baseClass < sizeof kBaseClassNames / sizeof kBaseClassNames[0])
        return kBaseClassNames[baseClass];
    return "Unknown";
}

// The sub-class name table comes with the ISA name tables; until then the
// name is empty.
const char* PciSubClassName(uint8_t, uint8_t) { return ""; }

bool CPciConfigList::Build(CPciConfigList& list, bool withSlots)
{
    CDeviceBusIo bus;
    PciLocation current(0, 0, 0, 0);
    PciConfigHeader header;
    memset(&header, 0, sizeof header);
    uint32_t size = sizeof header;
    bus.GetPciConfigSpace(0, 0, 0, 0, 0, size, reinterpret_cast<uint8_t*>(&header));
    int count = 0;
    for (;;) {
        if (PciHeaderValid(header)) {
            TraceDevice(current, header);
            PciDeviceRecord record;
            record.Location = current;
            record.ConfigHeader = header;
            record.SlotNumber = SlotNumberGet(record, withSlots);
            list.m_Devices[current] = record;
            ++count;
        } else {
            JTX_TRACE(1, "\nCPciConfigList      : Invalid PCI device configuration! (Vendor: 0x%X Device: 0x%X)",
                      header.vendorId, header.deviceId);
        }
        if (!bus.EnsureIndex())
            break;
        const PciDeviceNameIndex& index = bus.Index();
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
