/*
 * Builds the list of a machine's adapters, ISA plug and play devices first and PCI functions after
 * them. The two free functions at the end each fill a fresh PCI list under its lock and hand it to
 * ScanSystemAdapters, which appends to the caller's vector. For a PCI function the config header
 * decides everything: ChooseClass turns it into a class name and two flags, and the flags select
 * the driver, interface and MAC lookups. The list lock is held just while one record is copied, so
 * these lookups run without it.
 */
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

#include "CDebug.h"
#include "CPciConfigList.h"
#include "CSystemAdapter.h"

namespace {

// Result of ChooseClass. lookup asks for the driver name, network for the interface name and both
// MAC addresses. ChooseClass sets network only together with lookup. The name points to a string
// literal, so it needs no freeing.
struct ClassChoice {
    const char* name;
    bool lookup;
    bool network;
};

// Consulted for base class 0x0C alone, where a match overrides the sub class.
bool IsFibreChannelVendor(uint16_t vendor) { return vendor == 0x10DF || vendor == 0x1077 || vendor == 0x19A2; }

// Maps the PCI base class and sub class to a class name. For example, 0x01/0x06 gives
// "SCSIAdapter" with a driver lookup, and 0x0C/0x03 gives "USB" without one. A pair that has no
// case of its own ends as "Unknown" with both flags false, so such a device is still listed.
ClassChoice ChooseClass(const PciConfigHeader& h)
{
    const uint8_t sub = h.subClass;
    switch (h.baseClass) {
    // Base class 0x00 belongs to devices older than the class codes; its sub class 0x01 marks a
    // VGA-compatible one.
    case 0x00: return {sub == 0x01 ? "Display" : "Unknown", false, false};
    case 0x01:
        switch (sub) {
        case 0x00:
        case 0x04:
        case 0x06:
        case 0x07:
        case 0x80: return {"SCSIAdapter", true, false};
        case 0x01: return {"hdc", true, false};
        case 0x02: return {"fdc", false, false};
        case 0x08: return {"Non-Volatile-Memory", true, false};
        default: return {"Unknown", false, false};
        }
    case 0x02: return {"net", true, true};
    case 0x03: return {"Display", false, false};
    case 0x04: return {sub == 0x00 ? "Display" : sub == 0x01 ? "MEDIA" : "Unknown", false, false};
    case 0x05: return {"MTD", false, false};
    case 0x06:
    case 0x08:
    case 0x0B: return {"System", false, false};
    case 0x07: return {sub <= 0x01 ? "Ports" : "Unknown", false, false};
    case 0x09:
        return {sub == 0x00 ? "Keyboard" : sub == 0x01 ? "HIDClass" : sub == 0x02 ? "Mouse" : "Unknown", false, false};
    case 0x0C:
        // This test must come before the sub class is looked at: a function of these vendors is
        // listed as a storage adapter with a driver lookup, whatever its sub class.
        if (IsFibreChannelVendor(h.vendorId))
            return {"SCSIAdapter", true, false};
        return {sub == 0x00 ? "1394" : sub == 0x03 ? "USB" : "Unknown", false, false};
    case 0x0D: return {sub <= 0x01 ? "Infrared" : "Unknown", false, false};
    default: return {"Unknown", false, false};
    }
}

// The permanent hardware address of an interface (ETHTOOL_GPERMADDR).
bool GetHardwareMacInformation(const std::string& interfaceName, CDataStream& out)
{
    JTX_TRACE(5, "\nGetHardwareMacInformation() : Start.");
    // Room for the address behind the fixed part of the request. The kernel refuses the call if
    // the device's address is longer than the size passed in.
    const size_t room = 32;
    ethtool_perm_addr* request = static_cast<ethtool_perm_addr*>(calloc(1, sizeof(ethtool_perm_addr) + room));
    if (!request) {
        JTX_TRACE(1, "\nGetHardwareMacInformation() : ERROR # Could not malloc space for ethtool_perm_addr.");
        return false;
    }
    request->cmd = ETHTOOL_GPERMADDR;
    // In and out: the room offered here, the real address length after the call. That is why the
    // check for 6 below reads the same field.
    request->size = room;
    bool ok = false;
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        JTX_TRACE(2, "\nGetHardwareMacInformation() : ERROR # Could not open AF_INET socket.");
    } else {
        ifreq ifr;
        memset(&ifr, 0, sizeof ifr);
        // The copy stops one byte short of the field, and the memset above supplies the closing
        // zero. A longer name is cut to 15 characters.
        strncpy(ifr.ifr_name, interfaceName.c_str(), IFNAMSIZ - 1);
        ifr.ifr_data = reinterpret_cast<char*>(request);
        if (ioctl(s, SIOCETHTOOL, &ifr) < 0) {
            JTX_TRACE(4, "\nGetHardwareMacInformation() : Warning # SIOCETHTOOL ioctl call failed.");
        } else if (request->size != 6) {
            JTX_TRACE(2, "\nGetHardwareMacInformation() : ERROR # Invalid MAC length returned (%u)", request->size);
        } else {
            const uint8_t* a = request->data;
            JTX_TRACE(3, "\nGetHardwareMacInformation()(): HW MAC address for %s = '%02x:%02x:%02x:%02x:%02x:%02x'",
                      interfaceName.c_str(), a[0], a[1], a[2], a[3], a[4], a[5]);
            // out is written on this path alone, so a failure leaves the caller's stream as it
            // was.
            out = CDataStream(a, 6);
            ok = true;
        }
        close(s);
    }
    free(request);
    return ok;
}

}  // namespace

bool CSystemAdapter::ScanSystemAdapters(std::vector<CSystemAdapter>& adapters, const CPciConfigList& list, int)
{
    JTX_TRACE(5, "\nCSystemAdapter      : -> ScanSystemAdapters");
    std::map<std::string, CSystemDevice> isa;
    CSystemDevice::ScanDeviceData(isa);
    JTX_TRACE(2, "\nCSystemAdapter      : Found %d ISA devices", static_cast<int>(isa.size()));
    for (const auto& item : isa) {
        const CSystemDevice& d = item.second;
        // The device scan can return other kinds of device too; just those with an id whose
        // enumerator is ISAPNP become adapters.
        if (!d.DeviceId || d.Enumerator() != "ISAPNP")
            continue;
        CSystemAdapter a;
        a.SetDeviceId(d.DeviceId);
        a.ClassName = d.ClassName;
        a.DeviceName = d.DeviceName;
        JTX_TRACE(3, "\nCSystemAdapter      : Adding ISA adapter \"%s\" (Class: %s, DeviceName: %s)", a.DeviceId,
                  a.ClassName.c_str(), a.DeviceName.c_str());
        adapters.push_back(a);
    }
    const size_t count = list.Devices().size();
    JTX_TRACE(2, "\nCSystemAdapter      : Found %d PCI devices", static_cast<int>(count));
    // Goes by index and walks from begin() each round, because no iterator is kept while the lock
    // is released. If the list has become shorter meanwhile, the walk reaches end() and have stays
    // false.
    for (size_t i = 0; i < count; ++i) {
        PciDeviceRecord record;
        bool have = false;
        list.Lock();
        auto it = list.Devices().begin();
        for (size_t step = 0; step < i && it != list.Devices().end(); ++step)
            ++it;
        if (it != list.Devices().end()) {
            // A full copy, so that nothing below refers to the list after Unlock.
            record = it->second;
            have = true;
        }
        list.Unlock();
        const PciConfigHeader& h = record.ConfigHeader;
        // Bit 0 of the header type drops PCI-to-PCI bridges (0x01, or 0x81 when multi-function). A
        // plain multi-function device (0x80) passes.
        if (!have || (h.headerType & 0x01) != 0 || !PciHeaderValid(h))
            continue;
        const PciLocation& at = record.Location;
        char id[64];
        // Bit 7 is the multi-function flag and is masked off. Other header layouts hold no
        // subsystem id at this place, so 0 goes into the id string.
        unsigned subsystem = (h.headerType & 0x7F) == 0 ? h.subsystemId : 0;
        snprintf(id, sizeof id, "PCI\\VEN_%04x&DEV_%04x&SUBSYS_%08x&REV_%02x", h.vendorId, h.deviceId, subsystem,
                 h.revisionId);
        CSystemAdapter a;
        a.SetDeviceId(id);
        a.PciRecord = record;
        ClassChoice choice = ChooseClass(h);
        a.ClassName = choice.name;
        if (choice.lookup) {
            char driver[128];
            a.DriverName = GetAdapterDriverName(at.segment, at.bus, at.device, at.function, driver, sizeof driver)
                               ? driver
                               : "<unknown>";
        }
        std::string prefix;
        if (choice.network) {
            char name[128];
            uint8_t address[128];
            memset(name, 0, sizeof name);
            memset(address, 0, sizeof address);
            GetMACInformation(at.segment, at.bus, at.device, at.function, name, sizeof name, address, sizeof address);
            // The buffers were zeroed, so an interface name that was not filled in shows as an
            // empty string and is replaced by a placeholder.
            a.InterfaceName = name[0] ? name : "ethx";
            a.MacAddress = CDataStream(address, 6);
            if (!GetHardwareMacInformation(a.InterfaceName, a.PermanentMacAddress))
                JTX_TRACE(2, "\nCSystemAdapter::ScanSystemAdapters() : WARN # Could not find HW Mac address.");
            prefix = a.InterfaceName;
        } else if (choice.lookup) {
            prefix = a.DriverName;
        }
        char name[192];
        // With neither flag set the prefix is empty and the name starts with a space, as in "
        // 0000:00:02.0".
        snprintf(name, sizeof name, "%s %04x:%02x:%02x.%d", prefix.c_str(), at.segment, at.bus, at.device, at.function);
        a.DeviceName = name;
        JTX_TRACE(3, "\nCSystemAdapter      : Adding PCI adapter \"%s\" (Class: %s)", a.DeviceId, a.ClassName.c_str());
        adapters.push_back(a);
    }
    JTX_TRACE(5, "\nCSystemAdapter      : <- ScanSystemAdapters");
    return true;
}

bool ScanAllSystemAdapters(SystemAdapterList& adapters)
{
    CPciConfigList list;
    list.Lock();
    CPciConfigList::Build(list, true);
    // Released before the scan, which takes the lock again for each record.
    list.Unlock();
    return CSystemAdapter::ScanSystemAdapters(adapters, list, 0);
}

bool SystemAdapterListGet(SystemAdapterList& adapters)
{
    CPciConfigList list;
    list.Lock();
    // Like ScanAllSystemAdapters, but an exception from Build is swallowed. Unlock is then still
    // reached, and the scan works on whatever records the list holds by then.
    list.Devices().clear();
    try {
        CPciConfigList::Build(list, true);
    } catch (...) {
    }
    list.Unlock();
    return CSystemAdapter::ScanSystemAdapters(adapters, list, 0);
}
