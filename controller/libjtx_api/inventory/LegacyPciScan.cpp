/*
 * Enters the PCI functions listed in /proc/bus/pci/devices into the shared legacy lists, as
 * function, PCI, component, IRQ, memory and port records. ScanPciFunctions drives this: it
 * refreshes the Fibre Channel list with ScanFCC, reads each function's configuration space, lets
 * EnterFunction classify and name it, and then attaches the IRQ and base addresses from the same
 * line. Names come from an adapter name file first, then from lspci, and finally from the
 * hexadecimal ids. The Fibre Channel and lspci lists are kept between calls, without any locking
 * here.
 */
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "CDebug.h"
#include "CPciSlotMap.h"
#include "LegacyResources.h"
#include "PciTypes.h"
#include "ProgramLines.h"

namespace {

// One rule of the classification table. A field holding A or AW matches any value; the others must
// equal the configuration header's. classNumber is what ends up in the function record.
struct PciClassRow {
    uint8_t baseClass;
    uint8_t subClass;
    uint8_t progIf;
    uint16_t vendorId;
    uint16_t deviceId;
    const char* description;
    int32_t classNumber;
};

// Since A equals 0xFF, the last row, with base class 0xFF, matches every header and serves as the
// catch-all. Rows with wildcards must follow the specific ones: 06/04/01 finds the subtractive
// bridge, 06/04/00 the plain PCI-to-PCI bridge, and 06/80/00 falls through to "Bridge device".
const uint8_t A = 0xFF;  // any sub-class or programming interface
const uint16_t AW = 0xFFFF;

// Searched in order, first match wins.
const PciClassRow kPciClasses[] = {
    {0x00, 0x00, A, AW, AW, "Early non-VGA device", 12},
    {0x00, 0x01, A, AW, AW, "VGA compatible device", 7},
    {0x00, A, A, AW, AW, "Early PCI device", 12},
    {0x01, 0x00, A, AW, AW, "SCSI controller", 1},
    {0x01, 0x01, A, AW, AW, "IDE controller", 1},
    {0x01, 0x02, A, AW, AW, "Floppy disk controller", 1},
    {0x01, 0x03, A, AW, AW, "IPI controller", 1},
    {0x01, 0x04, A, AW, AW, "RAID controller", 1},
    {0x01, A, A, AW, AW, "Mass storage controller", 1},
    {0x02, 0x00, A, AW, AW, "Ethernet controller", 6},
    {0x02, 0x01, A, AW, AW, "Token ring controller", 6},
    {0x02, 0x02, A, AW, AW, "FDDI controller", 6},
    {0x02, 0x03, A, AW, AW, "ATM controller", 6},
    {0x02, 0x04, A, AW, AW, "ISDN controller", 6},
    {0x02, A, A, AW, AW, "Network controller", 6},
    {0x03, 0x00, 0x01, AW, AW, "8514 compatible controller", 7},
    {0x03, 0x00, A, AW, AW, "VGA compatible controller", 7},
    {0x03, 0x01, A, AW, AW, "XGA controller", 7},
    {0x03, 0x02, A, AW, AW, "3D controller", 7},
    {0x03, A, A, AW, AW, "Display controller", 7},
    {0x04, 0x00, A, AW, AW, "Video device", 7},
    {0x04, 0x01, A, AW, AW, "Audio device", 11},
    {0x04, 0x02, A, AW, AW, "Telephony device", 12},
    {0x04, A, A, AW, AW, "Multimedia device", 12},
    {0x05, 0x00, A, AW, AW, "RAM controller", 12},
    {0x05, 0x01, A, AW, AW, "Flash memory controller", 12},
    {0x05, A, A, AW, AW, "Memory controller", 12},
    {0x06, 0x00, A, AW, AW, "Host bridge", 13},
    {0x06, 0x01, A, AW, AW, "ISA bridge", 13},
    {0x06, 0x02, A, AW, AW, "EISA bridge", 13},
    {0x06, 0x03, A, AW, AW, "MCA bridge", 13},
    {0x06, 0x04, 0x01, AW, AW, "PCI-to-PCI bridge (subtractive)", 13},
    {0x06, 0x04, A, AW, AW, "PCI-to-PCI bridge", 13},
    {0x06, 0x05, A, AW, AW, "PCMCIA bridge", 13},
    {0x06, 0x06, A, AW, AW, "NuBus bridge", 13},
    {0x06, 0x07, A, AW, AW, "CardBus bridge", 13},
    {0x06, 0x08, A, AW, AW, "RACEWay bridge", 13},
    {0x06, 0x09, 0x40, AW, AW, "Host/PCI bridge (transparent)", 13},
    {0x06, 0x09, A, AW, AW, "PCI/Host bridge (transparent)", 13},
    {0x06, A, A, AW, AW, "Bridge device", 13},
    {0x07, 0x00, 0x01, AW, AW, "16450 compatible serial port", 5},
    {0x07, 0x00, 0x02, AW, AW, "16550 compatible serial port", 5},
    {0x07, 0x00, 0x03, AW, AW, "16650 compatible serial port", 5},
    {0x07, 0x00, 0x04, AW, AW, "16750 compatible serial port", 5},
    {0x07, 0x00, 0x05, AW, AW, "16850 compatible serial port", 5},
    {0x07, 0x00, 0x06, AW, AW, "16950 compatible serial port", 5},
    {0x07, 0x00, A, AW, AW, "Generic XT compatible serial port", 5},
    {0x07, 0x01, 0x01, AW, AW, "Bidirectional parallel port", 8},
    {0x07, 0x01, 0x02, AW, AW, "ECP 1.X compliant parallel port", 8},
    {0x07, 0x01, 0x03, AW, AW, "IEEE1284 controller", 8},
    {0x07, 0x01, 0xFE, AW, AW, "IEEE1284 target device", 8},
    {0x07, 0x01, A, AW, AW, "Parallel port", 8},
    {0x07, 0x03, 0x01, AW, AW, "Hayes modem, 16450 compatible", 5},
    {0x07, 0x03, 0x02, AW, AW, "Hayes modem, 16550 compatible", 5},
    {0x07, 0x03, 0x03, AW, AW, "Hayes modem, 16650 compatible", 5},
    {0x07, 0x03, 0x04, AW, AW, "Hayes modem, 16750 compatible", 5},
    {0x07, 0x03, A, AW, AW, "Modem", 5},
    {0x07, A, A, AW, AW, "Simple communication controller", 12},
    {0x08, 0x00, 0x01, AW, AW, "ISA PIC", 12},
    {0x08, 0x00, 0x02, AW, AW, "EISA PIC", 12},
    {0x08, 0x00, 0x10, AW, AW, "I/O APIC", 12},
    {0x08, 0x00, A, AW, AW, "Generic 8259 PIC", 12},
    {0x08, 0x01, 0x01, AW, AW, "ISA DMA", 12},
    {0x08, 0x01, 0x02, AW, AW, "EISA DMA", 12},
    {0x08, 0x01, A, AW, AW, "Generic 8237 DMA", 12},
    {0x08, 0x02, 0x01, AW, AW, "ISA system timer", 12},
    {0x08, 0x02, 0x02, AW, AW, "EISA system timer", 12},
    {0x08, 0x02, A, AW, AW, "Generic 8254 system timer", 12},
    {0x08, 0x03, 0x01, AW, AW, "ISA RTC", 12},
    {0x08, 0x03, A, AW, AW, "Generic RTC", 12},
    {0x08, 0x04, A, AW, AW, "Hot-Plug controller", 12},
    {0x08, A, A, AW, AW, "System peripheral", 12},
    {0x09, 0x00, A, AW, AW, "Keyboard controller", 10},
    {0x09, 0x01, A, AW, AW, "Digitizer (pen)", 9},
    {0x09, 0x02, A, AW, AW, "Mouse controller", 9},
    {0x09, 0x03, A, AW, AW, "Scanner controller", 12},
    {0x09, 0x04, 0x10, AW, AW, "Game controller", 5},
    {0x09, 0x04, A, AW, AW, "Generic gameport controller", 5},
    {0x09, A, A, AW, AW, "Input device", 12},
    {0x0A, 0x00, A, AW, AW, "Docking station", 12},
    {0x0A, A, A, AW, AW, "Docking station", 12},
    {0x0B, 0x00, A, AW, AW, "386", 14},
    {0x0B, 0x01, A, AW, AW, "486", 14},
    {0x0B, 0x02, A, AW, AW, "Pentium", 14},
    {0x0B, 0x10, A, AW, AW, "Alpha", 14},
    {0x0B, 0x20, A, AW, AW, "PowerPC", 14},
    {0x0B, 0x30, A, AW, AW, "MIPS", 14},
    {0x0B, 0x40, A, AW, AW, "Co-processor", 14},
    {0x0B, A, A, AW, AW, "Processor", 14},
    {0x0C, 0x00, 0x10, AW, AW, "Firewire (OpenHCI)", 1},
    {0x0C, 0x00, A, AW, AW, "Firewire (IEEE 1394)", 1},
    {0x0C, 0x01, A, AW, AW, "ACCESS.bus", 12},
    {0x0C, 0x02, A, AW, AW, "SSA", 12},
    {0x0C, 0x03, 0x00, AW, AW, "USB (Universal Host)", 12},
    {0x0C, 0x03, 0x01, AW, AW, "USB (OpenHost)", 12},
    {0x0C, 0x03, 0xFE, AW, AW, "USB device", 12},
    {0x0C, 0x03, A, AW, AW, "USB controller", 12},
    {0x0C, 0x04, A, AW, AW, "Fibre Channel", 5},
    {0x0C, 0x05, A, AW, AW, "SM Bus", 12},
    {0x0C, A, A, AW, AW, "Serial bus controller", 5},
    {0x0D, 0x00, A, AW, AW, "iRDA controller", 12},
    {0x0D, 0x01, A, AW, AW, "Consumer IR controller", 12},
    {0x0D, 0x10, A, AW, AW, "RF controller", 12},
    {0x0D, A, A, AW, AW, "Wireless controller", 12},
    {0x0E, 0x00, A, 0x1044, AW, "I2O raid controller", 1},
    {0x0E, 0x00, A, AW, AW, "I2O controller", 12},
    {0x0E, A, A, AW, AW, "Intelligent I/O controller", 12},
    {0x0F, 0x01, A, AW, AW, "Satellite TV controller", 12},
    {0x0F, 0x02, A, AW, AW, "Satellite audio controller", 12},
    {0x0F, 0x03, A, AW, AW, "Satellite voice controller", 12},
    {0x0F, 0x04, A, AW, AW, "Satellite data controller", 12},
    {0x0F, A, A, AW, AW, "Satellite communication controller", 12},
    {0x10, 0x00, A, AW, AW, "Network and computing en/decryption", 12},
    {0x10, 0x10, A, AW, AW, "Entertainment en/decryption", 12},
    {0x10, A, A, AW, AW, "Encryption/decryption controller", 12},
    {0x11, 0x00, A, AW, AW, "DPIO module", 12},
    {0x11, A, A, AW, AW, "Signal processing controller", 12},
    {0xFF, A, A, AW, AW, "Other", 12},
};
// Adding or removing a row means changing this number too, or the build stops.
static_assert(sizeof kPciClasses / sizeof kPciClasses[0] == 118, "the PCI class table has 118 rows");

// Must stay equal to kUnsetAddress in LegacyNetScan.cpp, which treats these bytes as an address
// still to be filled in.
const uint8_t kEthernetPreset[6] = {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00};
const char kPciDevicesFile[] = "/proc/bus/pci/devices";
const time_t kFcRebuildSeconds = 120;

std::vector<FcController> s_Fc;
// Needed beside the list itself: on a machine without Fibre Channel s_Fc stays empty, and only
// this flag shows that a scan was done.
bool s_FcBuilt = false;
time_t s_FcRebuildTime = 0;
std::vector<LspciName> s_Lspci;

time_t MonotonicSeconds()
{
    // The monotonic clock is not moved when the system time is set, so the age of the Fibre
    // Channel list cannot jump.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec;
}

// Returns the first matching row. The catch-all at the end of the table means that the null
// result, and the defaults EnterFunction keeps for it, do not occur with the present rows.
const PciClassRow* PciClassFind(const PciConfigHeader& h)
{
    for (const PciClassRow& row : kPciClasses) {
        if ((row.baseClass == A || row.baseClass == h.baseClass) && (row.subClass == A || row.subClass == h.subClass) &&
            (row.progIf == A || row.progIf == h.progIf) && (row.vendorId == AW || row.vendorId == h.vendorId) &&
            (row.deviceId == AW || row.deviceId == h.deviceId))
            return &row;
    }
    return nullptr;
}

// The value of a name-file line: no leading white space, no trailing
// characters below 0x21.
std::string IniLineValue(const char* text)
{
    while (*text == ' ' || *text == '\t')
        ++text;
    std::string value(text);
    // This removes the line end as well, with or without a carriage return: "  Some Name \r\n"
    // becomes "Some Name".
    while (!value.empty() && static_cast<unsigned char>(value.back()) < 0x21)
        value.pop_back();
    return value;
}

// The interrupt vector that VMware gives the function's IRQ.
bool VmwareIrqVector(uint32_t vendorDevice, int irq, int& vector)
{
    int fd = open(kVmwarePci, O_RDONLY | O_CLOEXEC);
    FILE* f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    char line[1024];
    bool found = false;
    while (!found && fgets(line, sizeof line, f)) {
        unsigned vendor = 0, device = 0, value = 0;
        int lineIrq = 0;
        // All four numbers must be read. The last word holds three numbers parted by slashes, the
        // IRQ in decimal and the vector in hexadecimal: "b/11/79" gives IRQ 11 and vector 0x79.
        if (sscanf(line, "%*s %x:%x %*s %*s %*s %*x/%d/%x", &vendor, &device, &lineIrq, &value) == 4 &&
            vendor == (vendorDevice >> 16) && device == (vendorDevice & 0xFFFF) && lineIrq == irq) {
            vector = static_cast<int>(value);
            found = true;
        }
    }
    fclose(f);
    return found;
}

// Turns one base address from the device line into a memory or port record. Bit 0 tells them
// apart, as in the PCI base address registers: clear means memory, set means I/O ports. The low
// flag bits are masked off, so 0xFEBC000C becomes memory at 0xFEBC0000 and 0xE001 becomes a port
// at 0xE000. Zero marks an unused register and adds nothing.
void AddBaseAddress(LegacyFunction* owner, unsigned long long value)
{
    if (value == 0)
        return;
    if ((value & 1) == 0) {
        LegacyMemory* m = MemoryRecordCreate(owner);
        if (!m)
            return;
        m->kind = 2;
        m->base = static_cast<uint32_t>(value & ~0xFull);
        // A 64-bit memory address is split over two 32-bit fields.
        m->baseHigh = static_cast<uint32_t>(value >> 32);
        // The length is a fixed value, as is the 4 for ports; the region's size is not worked out
        // here.
        m->length = 16;
        InsertRecordSorted(LegacyMemories(), m);
    } else {
        LegacyPort* p = PortRecordCreate(owner);
        if (!p)
            return;
        p->kind = 2;
        p->base = static_cast<uint32_t>(value & ~0x3ull);
        p->length = 4;
        InsertRecordSorted(LegacyPorts(), p);
    }
}

// The function, PCI and component records of one readable function.
bool EnterFunction(uint32_t bus, uint32_t device, uint32_t function, const PciConfigHeader& h, LegacyFunction** out)
{
    // Bus and function are kept one higher than the hardware numbers. ProcessInterface in
    // LegacyNetScan.cpp builds its search key the same way, so both have to change together.
    LegacyFunction* f = FunctionRecordCreate(kLegacyKindPci, bus + 1, device, function + 1);
    if (!f)
        return false;
    *out = f;
    const PciClassRow* row = PciClassFind(h);
    f->classNumber = row ? row->classNumber : 12;
    TextSet(f->description, row ? row->description : "");
    uint64_t port = 0;
    if (FindFCPortName(bus, device, function, &port)) {
        uint8_t name[8];
        for (int i = 0; i < 8; ++i)
            name[i] = static_cast<uint8_t>(port >> (56 - 8 * i));
        BytesSet(f->hardwareAddress, name, 8);
    } else if (row && strcmp(row->description, "Ethernet controller") == 0) {
        BytesSet(f->hardwareAddress, kEthernetPreset, sizeof kEthernetPreset);
    }

    std::string deviceName, vendorName;
    // Bit 7 of the header type only flags a multi-function device and is masked off. Subsystem ids
    // have their usual place only in a type 0 header.
    const bool type0 = (h.headerType & 0x7F) == 0;
    bool named = false;
    // Holds the 96 characters to which LoadLspciNames cuts a name, plus the terminator.
    char listed[97];
    if (type0 && h.subsystemId != 0) {
        named = ReadAdapterIniNames(h.vendorId, h.deviceId, h.subsystemId, &deviceName, &vendorName);
        if (!named && LspciDeviceName(h.vendorId, h.deviceId, listed, sizeof listed)) {
            deviceName = listed;
            named = true;
        }
    }
    if (!named) {
        // Reached when there is no usable subsystem id or nothing was found with it. The all-ones
        // subsystem switches off the long key, so only the plain device entry counts. The call
        // also clears and refills vendorName, which may be set even though the device is unknown.
        named = ReadAdapterIniNames(h.vendorId, h.deviceId, 0xFFFFFFFF, &deviceName, &vendorName);
        if (!named && LspciDeviceName(h.vendorId, h.deviceId, listed, sizeof listed))
            deviceName = listed;
    }
    JTX_TRACE(3, "PCI device %02x:%02x.%x: %04x:%04x %04x:%04x %s (%s)\n", bus, device, function, h.vendorId,
              h.deviceId, h.subsystemVendorId, h.subsystemId, deviceName.empty() ? "<unknown>" : deviceName.c_str(),
              vendorName.empty() ? "<unknown>" : vendorName.c_str());
    char hex[16];
    // Records never get an empty name here: a vendor id of 0x1AF unknown to the name file is shown
    // as "01AF".
    if (vendorName.empty()) {
        snprintf(hex, sizeof hex, "%04X", h.vendorId);
        vendorName = hex;
    }
    if (deviceName.empty()) {
        snprintf(hex, sizeof hex, "%04X", h.deviceId);
        deviceName = hex;
    }
    TextSet(f->name, deviceName.c_str());
    TextSet(f->vendorName, vendorName.c_str());
    char path[64];
    snprintf(path, sizeof path, "/proc/bus/pci/%02x/%02x.%x", bus, device, function);
    TextSet(f->deviceFilePath, path);
    const uint32_t slot = GetSystemPciSlotNumber(bus, device);
    f->slotNumber = static_cast<int32_t>(slot);
    InsertRecordSorted(LegacyFunctions(), f);

    LegacyPci* p = PciRecordCreate(bus + 1, device, function + 1);
    if (!p)
        return false;
    p->vendorId = h.vendorId;
    p->deviceId = h.deviceId;
    p->revision = h.revisionId;
    p->baseClass = h.baseClass;
    p->subClass = h.subClass;
    p->progIf = h.progIf;
    p->subsystemVendorId = h.subsystemVendorId;
    p->subsystemId = h.subsystemId;
    // Bit 7 of the register says whether the device supports a built-in self test; 1 stands for
    // yes and 2 for no.
    p->bist = (h.bist & 0x80) ? 1 : 2;
    TextSet(p->vendorName, vendorName.c_str());
    std::string ignored, subVendor;
    // Only the vendor name is wanted, looked up under the subsystem vendor's section. A subsystem
    // id of 0 is replaced by all ones so that no long key is tried.
    ReadAdapterIniNames(h.subsystemVendorId, h.deviceId, h.subsystemId ? h.subsystemId : 0xFFFFFFFF, &ignored,
                        &subVendor);
    TextSet(p->subVendorName, subVendor.c_str());
    // Pin 0 means the function uses no interrupt pin, so the line register has no meaning and both
    // fields stay as created.
    if (h.interruptPin != 0) {
        p->interruptPin = h.interruptPin;
        p->interruptLine = h.interruptLine;
    }
    if (h.baseClass == kPciBaseClassBridge) {
        switch (h.subClass) {
        case 0x02:
            p->bridgeKind = 3;
            p->bridgeBus = 1;
            break;
        case 0x04:
            p->bridgeKind = 5;
            // The bus behind the bridge, again stored one higher: secondary bus 2 is kept as 3.
            // The other bridge kinds get a fixed 1.
            p->bridgeBus = PciBridgeSecondaryBus(h) + 1;
            break;
        case 0x01:
            p->bridgeKind = 2;
            p->bridgeBus = 1;
            break;
        default:
            p->bridgeKind = 1;
            p->bridgeBus = 1;
            break;
        }
    }
    InsertRecordSorted(LegacyPcis(), p);

    LegacyComponent* c = ComponentRecordCreate(kLegacyKindPci, bus + 1, device);
    if (!c)
        return false;
    c->slotNumber = static_cast<int32_t>(slot);
    TextSet(c->names, (vendorName + " - " + deviceName).c_str());
    TextSet(c->description, row ? row->description : "");
    snprintf(hex, sizeof hex, "%04X / %04X", h.vendorId, h.deviceId);
    TextSet(c->ids, hex);
    InsertRecordSorted(LegacyComponents(), c);

    if (h.headerType & 0x01) {
        JTX_TRACE(3, "Bridge device:  Primary   bus index: %d\n", PciBridgePrimaryBus(h));
        JTX_TRACE(3, "                Secondary bus index: %d\n", PciBridgeSecondaryBus(h));
        JTX_TRACE(3, "                Slot number        : %d\n", static_cast<int>(slot));
    }
    return true;
}

}  // namespace

// Takes the PCI address and host number out of a sysfs path. The address is expected right before
// the first "host": "0000:05:00.0/" is 13 characters long, so a path with "0000:05:00.0/host2"
// gives bus 5, device 0, function 0 and host 2. out is written only if all five numbers were read.
bool FcHostPathRead(const char* path, FcController& out)
{
    const char* host = path ? strstr(path, "host") : nullptr;
    if (!host)
        return false;
    // Without this test host - 13 would point before the start of path.
    if (host - path < 13) {
        JTX_TRACE(1, "ScanFCC: no PCI address before 'host' in %s, skipped\n", path);
        return false;
    }
    FcController c;
    if (sscanf(host - 13, "%x:%x:%x.%u/host%u", &c.domain, &c.bus, &c.device, &c.function, &c.host) != 5)
        return false;
    out = c;
    return true;
}

// Rebuilds the list of Fibre Channel controllers, unless the last rebuild is less than
// kFcRebuildSeconds old. It lists the PCI device links, looks below each device folder for fc_host
// entries and reads the port name of every host found. Callers must not hold references to entries
// across a call, as the list is cleared.
void ScanFCC()
{
    const time_t now = MonotonicSeconds();
    if (s_FcBuilt && now - s_FcRebuildTime < kFcRebuildSeconds)
        return;
    s_FcBuilt = true;
    // The time is taken at the start, so a scan that finds nothing also waits out the interval.
    s_FcRebuildTime = now;
    s_Fc.clear();
    std::vector<std::string> lines;
    ProgramOutputLines({"/bin/ls", "-lR", "/sys/bus/pci/devices"}, lines, 255);
    for (const std::string& line : lines) {
        size_t at = line.find("/devices/pci");
        if (at == std::string::npos)
            continue;
        // The host entry is looked for in two spellings, "fc_host:hostN" in one folder name and
        // "fc_host/hostN" as nested folders.
        for (const char* pattern : {"/host*/fc_host:host*", "/host*/fc_host/host*"}) {
            // The link target in the listing is relative; its part from "/devices/pci" on, put
            // after "/sys", gives the absolute folder.
            std::string expand = "/sys" + line.substr(at) + pattern;
            glob_t g;
            memset(&g, 0, sizeof g);
            if (glob(expand.c_str(), 0, nullptr, &g) == 0) {
                for (size_t i = 0; i < g.gl_pathc; ++i) {
                    const char* match = g.gl_pathv[i];
                    FcController c;
                    if (!strstr(match, "host") || !FcHostPathRead(match, c))
                        continue;
                    char portFile[96];
                    snprintf(portFile, sizeof portFile, "/sys/class/fc_host/host%u/port_name", c.host);
                    FILE* f = fopen(portFile, "re");
                    if (!f)
                        continue;
                    char text[257] = "";
                    // One byte of the buffer is held back for the terminator set below.
                    size_t n = fread(text, 1, 256, f);
                    fclose(f);
                    text[n] = '\0';
                    JTX_TRACE(1, "ScanFCC: n=%d, %s: WWN: %s\n", static_cast<int>(s_Fc.size()), match, text);
                    const char* digits = text;
                    while (*digits == ' ' || *digits == '\t')
                        ++digits;
                    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
                        digits += 2;
                    unsigned long long value = strtoull(digits, nullptr, 16);
                    // Stores the highest byte first: "0x1122334455667788" becomes 11, 22 and so on
                    // up to 88.
                    for (int b = 0; b < 8; ++b)
                        c.portName[b] = static_cast<uint8_t>(value >> (56 - 8 * b));
                    const uint8_t* w = c.portName;
                    JTX_TRACE(1, "                : WWN: %02x%02x%02x%02x%02x%02x%02x%02x\n", w[0], w[1], w[2], w[3],
                              w[4], w[5], w[6], w[7]);
                    s_Fc.insert(s_Fc.begin(), c);
                }
            }
            globfree(&g);
        }
    }
}

const std::vector<FcController>& ListOfFCControllers() { return s_Fc; }

// Tells whether the address is in the list built by ScanFCC, which is not started from here.
// buffer may be null if only the answer matters. Otherwise it is zeroed first, then gets at most 8
// bytes of port name, so a caller sees zeros when nothing matched.
bool IsFCController(uint32_t segment, uint32_t bus, uint32_t device, uint32_t function, uint8_t* buffer, uint32_t size)
{
    if (buffer && size)
        memset(buffer, 0, size);
    if (s_Fc.empty()) {
        JTX_TRACE(1, "IsFCController: the list ListOfFCControllers is empty --> no FC-Controlers discovered\n");
        return false;
    }
    for (const FcController& c : s_Fc) {
        JTX_TRACE(1, "IsFCController: check if %04x:%02x:%02x.%d is in ListOfFCControllers\n", segment, bus, device,
                  static_cast<int>(function));
        if (c.domain == segment && c.bus == bus && c.device == device && c.function == function) {
            if (buffer)
                memcpy(buffer, c.portName, size < 8 ? size : 8);
            return true;
        }
    }
    return false;
}

// Compares without the PCI domain, unlike IsFCController, and so takes the first entry with this
// bus, device and function. out may be null and is left alone when nothing is found.
bool FindFCPortName(uint32_t bus, uint32_t device, uint32_t function, uint64_t* out)
{
    for (const FcController& c : s_Fc) {
        if (c.bus == bus && c.device == device && c.function == function) {
            uint64_t value = 0;
            for (uint8_t b : c.portName)
                value = (value << 8) | b;
            if (out)
                *out = value;
            return true;
        }
    }
    return false;
}

// Looks up names in a file of vendor sections. For vendor 1000, device 0030 and subsystem 1010 it
// finds the line "[1000]", takes the "Vendor=" line after it, then searches for "00301010=" and
// "0030=" up to the next section. The result speaks of the device name only: vendorName can be
// filled although false is returned. Both outputs are cleared at the start.
bool ReadAdapterIniNames(uint32_t vendor, uint32_t device, uint32_t subsystem, std::string* deviceName,
                         std::string* vendorName)
{
    if (!deviceName || !vendorName)
        return false;
    deviceName->clear();
    vendorName->clear();
    char path[128];
    snprintf(path, sizeof path, "%s%s%s", kAdapterIniFolder, "/", kAdapterIniName);
    FILE* f = fopen(path, "re");
    if (!f) {
        JTX_TRACE(3, "Error %d opening %s\n", errno, path);
        return false;
    }
    char section[16], shortKey[16], longKey[24];
    snprintf(section, sizeof section, "[%04X]", vendor);
    snprintf(shortKey, sizeof shortKey, "%04X=", device);
    // A subsystem whose low 16 bits are all ones means "none given" and turns off the long key.
    const bool withLong = (subsystem & 0xFFFF) != 0xFFFF;
    snprintf(longKey, sizeof longKey, "%04X%04X=", device, subsystem);
    char line[256];
    bool inSection = false;
    while (!inSection && fgets(line, sizeof line, f))
        inSection = strncmp(line, section, strlen(section)) == 0;
    bool haveVendor = false;
    // Only comment lines may stand between the section line and "Vendor="; any other line ends
    // this loop, and without a vendor no device is searched.
    while (inSection && fgets(line, sizeof line, f)) {
        if (line[0] == ';')
            continue;
        if (strncmp(line, "Vendor=", 7) == 0) {
            *vendorName = IniLineValue(line + 7);
            haveVendor = true;
        }
        break;
    }
    bool found = false, haveShort = false;
    std::string shortValue;
    while (haveVendor && !found && fgets(line, sizeof line, f)) {
        if (line[0] == '[')
            break;
        if (withLong && strncmp(line, longKey, strlen(longKey)) == 0) {
            *deviceName = IniLineValue(line + strlen(longKey));
            // The long key ends the search at once, whereas a short match is merely remembered, so
            // the more specific entry wins wherever it stands in the section.
            found = true;
        } else if (!haveShort && strncmp(line, shortKey, strlen(shortKey)) == 0) {
            shortValue = IniLineValue(line + strlen(shortKey));
            haveShort = true;
        }
    }
    fclose(f);
    if (!found && haveShort) {
        *deviceName = shortValue;
        found = true;
    }
    return found;
}

// Rebuilds the name list from the lspci output. If the program does not exist the list stays
// empty, and LspciDeviceName will try again on its next call.
void LoadLspciNames()
{
    s_Lspci.clear();
    struct stat st;
    if (stat(kLspciProgram, &st) != 0) {
        JTX_TRACE(1, "## ERROR! /sbin/lspci dos not exist on this system!\n");
        return;
    }
    std::vector<std::string> lines;
    ProgramOutputLines({kLspciProgram, "-nn"}, lines, 255);
    for (const std::string& line : lines) {
        if (line.size() < 9)
            continue;
        // Starting at position 8 passes over the colon of the address. In "00:1f.2 SATA controller
        // [0106]: Name [1234:5678]" the next colon is the one after the class, and the name begins
        // two characters later.
        size_t colon = line.find(':', 8);
        // substr throws when its start lies beyond the end of the line.
        if (colon == std::string::npos || colon + 2 > line.size())
            continue;
        std::string text = line.substr(colon + 2);
        // The last bracket holds the ids, since a name may contain brackets of its own. Cutting
        // there keeps the blank in front of it.
        size_t bracket = text.rfind('[');
        unsigned vendor = 0, device = 0;
        if (bracket == std::string::npos || sscanf(text.c_str() + bracket + 1, "%x:%x", &vendor, &device) != 2)
            continue;
        text.resize(bracket);
        bool listed = false;
        // Several functions may have the same ids; the first name seen is kept.
        for (const LspciName& n : s_Lspci)
            listed = listed || (n.vendorId == vendor && n.deviceId == device);
        if (!listed)
            s_Lspci.insert(s_Lspci.begin(),
                           LspciName{static_cast<uint16_t>(vendor), static_cast<uint16_t>(device), text.substr(0, 96)});
    }
}

const std::vector<LspciName>& LspciNameList() { return s_Lspci; }

// Loads the list on first use. The copy is cut to size - 1 characters and terminated; with a null
// buffer or size 0 the call just tells whether the ids are known.
bool LspciDeviceName(uint16_t vendor, uint16_t device, char* buffer, uint32_t size)
{
    if (s_Lspci.empty())
        LoadLspciNames();
    for (const LspciName& n : s_Lspci) {
        if (n.vendorId == vendor && n.deviceId == device) {
            if (buffer && size) {
                size_t len = n.name.size() < size - 1 ? n.name.size() : size - 1;
                memcpy(buffer, n.name.data(), len);
                buffer[len] = '\0';
            }
            return true;
        }
    }
    return false;
}

// Goes through the device file line by line. A function that cannot be read or entered makes the
// final result false, but the remaining lines are still processed, so the lists may be partly
// filled after a failure.
bool ScanPciFunctions()
{
    FILE* devices = fopen(kPciDevicesFile, "re");
    if (!devices) {
        JTX_TRACE(3, "Error %d opening %s\n", errno, kPciDevicesFile);
        return false;
    }
    JTX_TRACE(2, "Scanning PCI devices ...\n");
    // Has to come before the loop, because EnterFunction takes the port names from this list.
    ScanFCC();
    bool ok = true;
    char line[1024];
    while (fgets(line, sizeof line, devices)) {
        char* end = nullptr;
        unsigned long first = strtoul(line, &end, 16);
        if (end == line)
            continue;
        // The first field is the bus in the high byte, then 5 bits of device and 3 of function:
        // 021b is bus 2, device 3, function 3.
        const uint32_t bus = (first >> 8) & 0xFF, device = (first >> 3) & 0x1F, function = first & 0x7;
        char path[64];
        snprintf(path, sizeof path, "/proc/bus/pci/%02x/%02x.%x", bus, device, function);
        uint8_t config[256];
        // A read may return less than 256 bytes; the rest of the header then reads as zero and not
        // as leftovers of the previous function.
        memset(config, 0, sizeof config);
        ssize_t got = -1;
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            JTX_TRACE(3, "Error %d opening %s\n", errno, path);
        } else {
            got = read(fd, config, sizeof config);
            close(fd);
        }
        // Stays null when the configuration could not be read. The IRQ and base addresses of the
        // line are entered even so, without an owning function.
        LegacyFunction* owner = nullptr;
        if (got <= 0) {
            ok = false;
        } else {
            PciConfigHeader h;
            memcpy(&h, config, sizeof h);
            if (!EnterFunction(bus, device, function, h, &owner))
                ok = false;
        }
        unsigned vendorDevice = 0, irq = 0;
        // Fields missing from the line leave zeros, which AddBaseAddress ignores. The seventh
        // address is that of the expansion ROM.
        unsigned long long bases[7] = {};
        sscanf(line, "%*x %x %x %llx %llx %llx %llx %llx %llx %llx", &vendorDevice, &irq, &bases[0], &bases[1],
               &bases[2], &bases[3], &bases[4], &bases[5], &bases[6]);
        JTX_TRACE(3, "    PCI Id %04x:%04x IRQ %02x Base Addr[0-5]: %016llx %016llx %016llx %016llx %016llx %016llx\n",
                  vendorDevice >> 16, vendorDevice & 0xFFFF, irq, bases[0], bases[1], bases[2], bases[3], bases[4],
                  bases[5]);
        if (irq != 0) {
            int number = static_cast<int>(irq);
            // For these two ids the records carry VMware's interrupt vector instead of the IRQ, if
            // the VMware table is there and lists the device; otherwise the number from the line
            // stays.
            if (vendorDevice == 0x10001960u || vendorDevice == 0x10000408u) {
                int vector = 0;
                if (VmwareIrqVector(vendorDevice, number, vector)) {
                    JTX_TRACE(3, "    On VMware: Replaced real IRQ %d by IRQ vector 0x%02x for PCI Id %04x:%04x\n",
                              number, vector, vendorDevice >> 16, vendorDevice & 0xFFFF);
                    number = vector;
                } else {
                    JTX_TRACE(3, "    On VMware: Could not replace real IRQ %d by IRQ vector for PCI Id %04x:%04x\n",
                              number, vendorDevice >> 16, vendorDevice & 0xFFFF);
                }
            }
            LegacyIrq* r = IrqRecordCreate(owner);
            if (r) {
                r->kind = 1;
                r->trigger = 3;
                r->number = number;
                InsertRecordSorted(LegacyIrqs(), r);
            } else {
                ok = false;
            }
        }
        for (unsigned long long base : bases)
            AddBaseAddress(owner, base);
    }
    fclose(devices);
    return ok;
}
