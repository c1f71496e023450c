/*
 * Turns raw adapter data into readable names and prints them. Class codes are resolved through
 * constant tables, while vendor, sub vendor and device names come from sections of an INI file
 * whose section and key names are the hexadecimal IDs. ISA functions are gathered into a device
 * map keyed by an ID string. PCI adapters get their INI names late: the debug dump triggers the
 * lookup once, and the results stay in the adapter's members for later dumps.
 */
#include <stdio.h>
#include <string.h>

#include "CDebug.h"
#include "CPciConfigList.h"
#include "CSystemAdapter.h"
#include "IniProfile.h"
#include "LegacyResources.h"

namespace {

// Indexed directly by the legacy class number, so the order of the strings is significant.
// IsaClassName repeats the last index, 14, as its upper limit; adding a name means raising that
// limit too.
const char* const kIsaClassNames[] = {
    "Unknown",           "Disk Controller",    "Tape Controller",    "CD-ROM Contoller",    "Worm Controller",
    "Serial Controller", "Network Controller", "Display Controller", "Parallel Controller", "Pointer Controller",
    "Keyboard",          "Audio Controller",   "Other Controller",   "Bridge Device",       "CPU",
};

// One row of a PCI sub class table. Rows are searched from the top and the first match wins, so a
// row for a specific progIf has to stand before the -1 row of the same subClass, or it would never
// be reached.
struct SubClassName {
    uint8_t subClass;
    int progIf;  // -1: any
    const char* name;
};

// Ties a PCI base class to its rows. The fallback is used when the base class is known but no row
// fits; names may be null as long as count is 0.
struct BaseClassNames {
    uint8_t baseClass;
    const SubClassName* names;
    size_t count;
    const char* fallback;
};

// Expands to two initializers, the pointer and the element count, so the count follows the table
// by itself. The argument must be a real array: with a pointer, sizeof would give a wrong count.
#define NAMES(array) array, sizeof array / sizeof array[0]

const SubClassName k00[] = {{0, -1, "Early non-VGA device"}, {1, -1, "VGA compatible device"}};
const SubClassName k01[] = {{0, -1, "SCSI controller"}, {1, -1, "IDE controller"},  {2, -1, "Floppy disk controller"},
                            {3, -1, "IPI controller"},  {4, -1, "RAID controller"}, {5, -1, "ATA controller"},
                            {6, -1, "SATA controller"}, {7, -1, "SAS controller"}};
const SubClassName k02[] = {{0, -1, "Ethernet controller"},
                            {1, -1, "Token ring controller"},
                            {2, -1, "FDDI controller"},
                            {3, -1, "ATM controller"}};
// With sub class 0, progIf 0 gives the VGA name, and another value such as 1 falls through to the
// 8514 row.
const SubClassName k03[] = {{0, 0, "VGA compatible controller"},
                            {0, -1, "8514 compatible controller"},
                            {1, -1, "XGA controller"},
                            {2, -1, "3D controller"}};
const SubClassName k04[] = {{0, -1, "Video device"}, {1, -1, "Audio device"}, {2, -1, "Telephony device"}};
const SubClassName k05[] = {{0, -1, "RAM controller"}, {1, -1, "Flash memory controller"}};
const SubClassName k06[] = {{0, -1, "Host bridge"},  {1, -1, "ISA bridge"},        {2, -1, "EISA bridge"},
                            {3, -1, "MCA bridge"},   {4, -1, "PCI-to-PCI bridge"}, {5, -1, "PCMCIA bridge"},
                            {6, -1, "NuBus bridge"}, {7, -1, "CardBus bridge"},    {8, -1, "RACEWay bridge"}};
// Sub class 0 with progIf 2 is reported as a 16550 port, whereas progIf 5 matches no exact row and
// ends at the plain "Serial port".
const SubClassName k07[] = {{0, 0, "Generic XT compatible serial port"},
                            {0, 1, "16450 compatible serial port"},
                            {0, 2, "16550 compatible serial port"},
                            {0, -1, "Serial port"},
                            {1, 0, "Generic XT compatible parallel port"},
                            {1, 1, "Bidirectional parallel port"},
                            {1, 2, "ECP 1.X compliant parallel port"},
                            {1, -1, "Parallel port"},
                            {2, -1, "Multi serial controller"},
                            {3, -1, "Modem"}};
const SubClassName k08[] = {{0, 0, "Generic 8259 PIC"},
                            {0, 1, "ISA PIC"},
                            {0, 2, "EISA PIC"},
                            {0, -1, "PIC"},
                            {1, 0, "Generic 8237 DMA"},
                            {1, 1, "ISA DMA"},
                            {1, 2, "EISA DMA"},
                            {1, -1, "DMA"},
                            {2, 0, "Generic 8254 system timer"},
                            {2, 1, "ISA system timer"},
                            {2, 2, "EISA system timer"},
                            {2, -1, "System timer"},
                            {3, 0, "Generic RTC"},
                            {3, 1, "ISA RTC"},
                            {3, -1, "RTC"},
                            {4, -1, "PCI hot-plug controller"}};
const SubClassName k09[] = {{0, -1, "Keyboard controller"},
                            {1, -1, "Digitizer (pen)"},
                            {2, -1, "Mouse controller"},
                            {3, -1, "Scanning controller"},
                            {4, -1, "Game controller"}};
// The sub class codes have gaps here, which is why the tables are searched by value and not
// indexed.
const SubClassName k0B[] = {{0x00, -1, "386"},   {0x01, -1, "486"},     {0x02, -1, "Pentium"},
                            {0x10, -1, "Alpha"}, {0x20, -1, "PowerPC"}, {0x40, -1, "Co-processor"}};
const SubClassName k0C[] = {
    {0, -1, "Firewire (IEEE 1394)"}, {1, -1, "ACCESS.bus"}, {2, -1, "SSA"},       {3, -1, "Universal Serial Bus (USB)"},
    {4, -1, "Fibre Channel"},        {5, -1, "SM Bus"},     {6, -1, "InfiniBand"}};
const SubClassName k0D[] = {{0, -1, "iRDA controller"}, {1, -1, "Consumer IR controller"}, {2, -1, "RF controller"}};
const SubClassName k0E[] = {{0, -1, "I2O controller"}};
const SubClassName k0F[] = {{0, -1, "Satellite TV controller"},
                            {1, -1, "Satellite audio controller"},
                            {2, -1, "Satellite voice controller"},
                            {3, -1, "Satellite data controller"}};
const SubClassName k10[] = {{0, -1, "Network and computing en/decryption"}, {1, -1, "Entertainment en/decryption"}};
const SubClassName k11[] = {{0, -1, "DPIO module"}};

// Base classes 0x0A and 0xFF have no rows and go straight to their fallback. Codes that are not
// listed at all, such as 0x12, end at the "Unknown" of PciSubClassName.
const BaseClassNames kSubClassNames[] = {
    {0x00, NAMES(k00), "Unknown"},
    {0x01, NAMES(k01), "Mass storage controller"},
    {0x02, NAMES(k02), "Network controller"},
    {0x03, NAMES(k03), "Display controller"},
    {0x04, NAMES(k04), "Multimedia device"},
    {0x05, NAMES(k05), "Memory controller"},
    {0x06, NAMES(k06), "Bridge device"},
    {0x07, NAMES(k07), "Simple communication controller"},
    {0x08, NAMES(k08), "System peripheral"},
    {0x09, NAMES(k09), "Input device"},
    {0x0A, nullptr, 0, "Docking station"},
    {0x0B, NAMES(k0B), "Processor"},
    {0x0C, NAMES(k0C), "Serial bus controller"},
    {0x0D, NAMES(k0D), "Wireless controller"},
    {0x0E, NAMES(k0E), "Intelligent I/O controller"},
    {0x0F, NAMES(k0F), "Satellite communication controller"},
    {0x10, NAMES(k10), "Encryption/decryption controller"},
    {0x11, NAMES(k11), "Signal processing controller"},
    {0xFF, nullptr, 0, "Other"},
};

// The value of key in section, without a comment and surrounding white space.
bool ReadNameValue(const char* path, std::string& destination, const char* section, const char* key)
{
    char value[261];
    // A result of 0 counts as not found, and destination then keeps its old content. Callers rely
    // on this when they try one section after another.
    if (ProfileStringRead(section, key, "", value, sizeof value, path) == 0)
        return false;
    std::string text(value);
    // The comment is cut off before trimming, because the blanks in front of the semicolon only
    // become trailing ones afterwards: "Acme Corp ; old" becomes "Acme Corp " and then "Acme
    // Corp". A value holding nothing but a comment gives an empty name and still returns true.
    size_t comment = text.find(';');
    if (comment != std::string::npos)
        text.resize(comment);
    TrimRight(TrimLeft(text, nullptr), nullptr);
    destination = text;
    return true;
}

// The format must contain exactly one %s, since text is the only argument handed on. Fixed lines
// are therefore passed as text with the format "%s".
void DumpLine(uint32_t level, const char* format, const char* text)
{
    if (Debug.m_bOn)
        Debug.Trace(level, format, text);
}

}  // namespace

// Class number 5 gives "Serial Controller"; 0, negative numbers and anything above 14 give
// "Unknown". The result points to a constant string and must not be freed.
const char* IsaClassName(int32_t classNumber)
{
    if (classNumber < 1 || classNumber > 14)
        return kIsaClassNames[0];
    return kIsaClassNames[classNumber];
}

// Never returns null. Base class 0x0C with sub class 3 gives the USB name, while base class 0x01
// with sub class 9 has no row and gives "Mass storage controller".
const char* PciSubClassName(const PciConfigHeader& h)
{
    for (const BaseClassNames& base : kSubClassNames) {
        if (base.baseClass != h.baseClass)
            continue;
        for (size_t i = 0; i < base.count; ++i) {
            const SubClassName& n = base.names[i];
            if (n.subClass == h.subClass && (n.progIf < 0 || n.progIf == h.progIf))
                return n.name;
        }
        // Returning here ends the search at the first entry for the base class, so a second entry
        // with the same code would have no effect.
        return base.fallback;
    }
    return "Unknown";
}

// Looks for the "Vendor" key in the alternative section first and uses the vendor section only if
// that fails. Either section may be null and is then skipped; a missing or empty path fails before
// any read.
bool AdapterIniVendorNameGet(const char* path, std::string& destination, const char* vendorSection,
                             const char* alternativeSection)
{
    if (!path || !*path)
        return false;
    if (alternativeSection && ReadNameValue(path, destination, alternativeSection, "Vendor"))
        return true;
    return vendorSection && ReadNameValue(path, destination, vendorSection, "Vendor");
}

// Sub vendors are looked up under the same "Vendor" key as vendors, so one section per ID serves
// both roles.
bool AdapterIniSubVendorNameGet(const char* path, std::string& destination, const char* subVendorSection)
{
    if (!path || !*path || !subVendorSection)
        return false;
    return ReadNameValue(path, destination, subVendorSection, "Vendor");
}

// Device names are keys inside the section of the chip vendor, and only that section is read.
bool AdapterIniDeviceNameGet(const char* path, std::string& destination, const char* vendorSection,
                             const char* /*subVendorSection*/, const char* deviceKey)
{
    if (!path || !*path || !vendorSection || !deviceKey)
        return false;
    return ReadNameValue(path, destination, vendorSection, deviceKey);
}

// Adds to the map without clearing it, so the returned size also counts devices that were there
// before the call.
size_t CSystemDevice::ScanDeviceData(std::map<std::string, CSystemDevice>& devices)
{
    JTX_TRACE(5, "\nCSystemDevice       : -> ScanDeviceData");
    // The argument 0 is used for the first function and 1 for each following one, until null ends
    // the walk.
    for (LegacyFunction* f = GetNextSystemFunction(0); f; f = GetNextSystemFunction(1)) {
        if (f->key[0] != kLegacyKindIsa || strcmp(TextGet(f->description), "Unknown Device") == 0)
            continue;
        std::string id = std::string("ISAPNP\\") + TextGet(f->name);
        CSystemDevice d;
        d.SetDeviceId(id.c_str());
        d.DeviceName = TextGet(f->description);
        d.ClassName = IsaClassName(f->classNumber);
        d.VendorName = TextGet(f->vendorName);
        // If two functions yield the same ID, the later one replaces the earlier.
        devices[id] = d;
    }
    JTX_TRACE(5, "\nCSystemDevice       : <- ScanDeviceData");
    return devices.size();
}

// Fills the three Ini name members as far as the file has entries. A name that is not found only
// causes a warning, and the lookup goes on with the next one.
void CSystemAdapter::LookupAdapterNames(const PciLocation& at, const PciConfigHeader& h)
{
    if (at.IsNone())
        return;
    // Opening the file once up front avoids a row of misleading "not found" warnings when there is
    // no INI file.
    FILE* probe = fopen(kAdapterIniPath, "re");
    if (!probe)
        return;
    fclose(probe);
    // Bit 7 of the header type is the multi-function flag and is masked out, so 0x80 still counts
    // as type 0. Other header types, such as bridges, do not hold the subsystem IDs at this place,
    // and 0 then stands for "none".
    const bool type0 = (h.headerType & 0x7F) == 0;
    const unsigned subVendor = type0 ? h.subsystemVendorId : 0;
    const unsigned subsystem = type0 ? h.subsystemId : 0;
    char vendorSection[8], subVendorSection[8] = "", key[16];
    // Section names are at least four upper-case digits with leading zeros, so vendor 0x1AB is
    // looked up as "01AB".
    snprintf(vendorSection, sizeof vendorSection, "%04X", h.vendorId);
    if (!AdapterIniVendorNameGet(kAdapterIniPath, IniVendorName, vendorSection, nullptr))
        JTX_TRACE(2, "\nCSystemAdapter      : WARNING! No vendor name found for vendor ID 0x%X sub vendor ID 0x%X!",
                  h.vendorId, subVendor);
    bool haveSub = false;
    if (subVendor != 0) {
        snprintf(subVendorSection, sizeof subVendorSection, "%04X", subVendor);
        haveSub = AdapterIniSubVendorNameGet(kAdapterIniPath, IniSubVendorName, subVendorSection);
    }
    if (!haveSub)
        JTX_TRACE(2, "\nCSystemAdapter      : WARNING! No sub vendor name found for vendor ID 0x%X sub vendor ID 0x%X!",
                  h.vendorId, subVendor);
    bool haveDevice = false;
    // The exact board is tried first: device 0x1234 with subsystem 0x00AB gives the key
    // "123400AB". If that has no entry, the name for the bare device, "1234", is used.
    if (subsystem != 0) {
        snprintf(key, sizeof key, "%04X%04X", h.deviceId, subsystem);
        haveDevice = AdapterIniDeviceNameGet(kAdapterIniPath, IniDeviceName, vendorSection, subVendorSection, key);
    }
    if (!haveDevice) {
        snprintf(key, sizeof key, "%04X", h.deviceId);
        haveDevice = AdapterIniDeviceNameGet(kAdapterIniPath, IniDeviceName, vendorSection, subVendorSection, key);
    }
    if (!haveDevice)
        JTX_TRACE(2,
                  "\nCSystemAdapter      : WARNING! No device name found for vendor ID 0x%X sub vendor ID 0x%X device "
                  "ID 0x%X sub system ID 0x%X!",
                  h.vendorId, subVendor, h.deviceId, subsystem);
}

// With debugging off this returns at once, so the INI file is not read either.
void CSystemAdapter::Dump(uint32_t level)
{
    if (!Debug.m_bOn)
        return;
    DumpLine(level, "%s", "\n\nCSystemAdapter      : System Adapter:");
    DumpLine(level, "%s", "\nCSystemAdapter      : ---------------");
    DumpLine(level, "\nCSystemAdapter      : Device Name     : %s", DeviceName.c_str());
    DumpLine(level, "\nCSystemAdapter      : Device Revision : %s", DeviceRevision.c_str());
    // A null pointer must not reach %s, so it is printed as an empty string.
    DumpLine(level, "\nCSystemAdapter      : Device ID       : %s", DeviceId ? DeviceId : "");
    DumpLine(level, "\nCSystemAdapter      : Object Name     : %s", ObjectName.c_str());
    // The lookup has to come before the vendor is chosen below. The flag is set whatever the
    // outcome, so a missing file or name is not tried again on the next dump.
    if (!NamesLookedUp) {
        LookupAdapterNames(PciRecord.Location, PciRecord.ConfigHeader);
        NamesLookedUp = true;
    }
    // The most specific name wins: sub vendor, then vendor from the INI file, then the name the
    // device already had.
    const std::string& vendor = !IniSubVendorName.empty() ? IniSubVendorName
                                : !IniVendorName.empty()  ? IniVendorName
                                                          : VendorName;
    DumpLine(level, "\nCSystemAdapter      : Vendor Name     : %s", vendor.c_str());
    // The value returned by Enumerator() lives until the call has finished, which is long enough
    // for its c_str().
    DumpLine(level, "\nCSystemAdapter      : Enumerator      : %s", Enumerator().c_str());
    DumpLine(level, "\nCSystemAdapter      : Class Name      : %s", Class().c_str());
}
