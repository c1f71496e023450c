/*
 * Decodes the maker's OEM records into printed text and a few typed values. IsMakers and Subtype
 * have to be consulted first, because the subtype views check neither and simply apply their own
 * offsets from byte 12 on. Some text methods return a static buffer, others a pointer into the
 * record after writing a terminator there. Use or copy a static result before calling the same
 * method again, and do not share these methods between threads without a lock.
 */
#include "IpmiOemRecords.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "IpmiDeviceId.h"
#include "IpmiSensorRecords.h"

namespace {
void Line(int width, const char* label, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Line(int width, const char* label, const char* format, ...)
{
    printf("%-*s= ", width, label);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    printf("\n");
}

// A text of up to `limit` bytes at `at`, cut at the record's stored end, with its
// terminator written in place (inside the slot).
const char* TextInPlace(IPMI_SDR_TYPE_C0H_QLT_HEADER* r, unsigned at, unsigned length, unsigned limit)
{
    // Three limits apply in turn: the field size, the record's stored end and the last byte of the
    // slot. With at 34, length 40 and limit 29, end is 63; a stored end of 50 cuts it to 50. If
    // the record stops before the text starts, end falls back to at and the text is empty.
    unsigned end = at + (length < limit ? length : limit);
    if (end > r->StoredEnd())
        end = r->StoredEnd() > at ? r->StoredEnd() : at;
    if (end > kSdrStoredBytes - 1)
        end = kSdrStoredBytes - 1;
    // This changes the record: a 5-byte text at 34 sets byte 39 to zero, whatever it held. The
    // methods that call this therefore cannot be const.
    r->Bytes()[end] = 0;
    return reinterpret_cast<const char*>(r->Bytes() + at);
}
}  // namespace

bool IPMI_SDR_TYPE_C0H_QLT_HEADER::IsMakers() const
{
    // Type C0h is open to every manufacturer, so the three-byte ID has to match too.
    return RecordType() == SDR_OEM && ManufacturerId() == BmcMakerIana();
}

unsigned IPMI_SDR_TYPE_C0H_QLT_HEADER::StoredEnd() const
{
    // The length byte does not count the 5-byte record header: a length of 0Bh ends the record at
    // 16. The cap stops an oversized length from leading readers past the slot.
    const unsigned end = 5u + RecordLength();
    return end < kSdrStoredBytes ? end : kSdrStoredBytes;
}

const char* IPMI_SDR_TYPE_C0H_QLT_HEADER::sOEMSubtype() const
{
    switch (Subtype()) {
    case 0x03: return "Fan Control";
    case 0x21: return "CPU Type";
    case 0x22: return "SDR Version";
    case 0x25: return "Memory PDA";
    case 0x26: return "CPU PDA";
    case 0x27: return "Power On/Off Reasons";
    case 0x28: return "Temperature Profile";
    case 0x29: return "System Configuration";
    case 0x2A: return "FRU Header Configuration";
    case 0x2B: return "Hardware Information";
    case 0x2C: return "Fan Control Extension";
    case 0x2D: return "SEL Generator ID Mask";
    case 0x2E: return "Memory Configuration";
    case 0x30: return "HW Design Description";
    case 0x31: return "HW Power Management Description";
    case 0x32: return "Memory Bandwidth Throttle Mode";
    case 0x33: return "Array Based Sensor Configuration";
    case 0x34: return "PCIe Physical Slots";
    case 0x35: return "PCIe Add-In-Card";
    case 0x40: return "Pressure Sensor Description";
    case 0x41: return "Low Noise Mode P-State Control";
    case 0x50: return "Power Consumption Configuration";
    default: return "";
    }
}

// Shows the header bytes only. The subtype Dump methods do not call it, so a full listing needs
// both.
void IPMI_SDR_TYPE_C0H_QLT_HEADER::Dump() const
{
    printf("VendorID                     = 0x%02X\n", Byte(8));
    printf("Usage                        = 0x%02X\n", Byte(9));
    printf("OEMSubtype                   = 0x%02X = %s\n\n", Byte(10), sOEMSubtype());
}

void IPMI_SDR_TYPE_C0H_03H_FAN_CONTROL::Dump() const
{
    const int w = 29;
    Line(w, "MinimumSpeed", "0x%02X", Byte(12));
    Line(w, "MinimumSpeedForFantest", "0x%02X", Byte(13));
    Line(w, "MaximumSpeed", "0x%02X", Byte(14));
    Line(w, "FantestSpeed", "0x%02X", Byte(15));
    Line(w, "FanNumber", "0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X", Byte(16), Byte(17), Byte(18),
         Byte(19), Byte(20), Byte(21), Byte(22), Byte(23));
    Line(w, "SDR_EditModification", "0x%02X", Byte(24));
    Line(w, "Temp0", "%u", Byte(25));
    Line(w, "PWM0", "%u", Byte(26));
    Line(w, "Temp1", "%u", Byte(27));
    Line(w, "PWM1", "%u", Byte(28));
    // Each group holds four bytes in a row from 29: T_fall of group 1 is byte 29 + 4 + 2 = 35, and
    // the last one is byte 40.
    for (unsigned g = 0; g < 3; ++g) {
        char label[40];
        static const char* const s_names[] = {"AverageCount", "T_rise", "T_fall", "T_hold"};
        for (unsigned k = 0; k < 4; ++k) {
            snprintf(label, sizeof(label), "%s_TempGroup%u", s_names[k], g);
            Line(w, label, "%u", Byte(29 + 4 * g + k));
        }
    }
    Line(w, "TempGroup0Settings", "0x%02X", Byte(41));
    Line(w, "TempGroup1Settings", "0x%02X", Byte(42));
    Line(w, "TempGroup2Settings", "0x%02X", Byte(43));
    Line(w, "SensorNumber0-1_TempGroup2", "0x%02X,0x%02X", Byte(44), Byte(45));
    Line(w, "StartTempSpeedupGroup2", "%u", Byte(46));
    Line(w, "FullspeedTempSpeedupGroup2", "%u", Byte(47));
    Line(w, "SensorNumber0-7_TempGroup0", "0x%02X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X", Byte(48), Byte(49),
         Byte(50), Byte(51), Byte(52), Byte(53), Byte(54), Byte(55));
    Line(w, "SensorNumber0-3_TempGroup1", "0x%02X,0x%02X,0x%02X,0x%02X", Byte(56), Byte(57), Byte(58), Byte(59));
    Line(w, "StartTempSpeedupGroup0", "%u", Byte(60));
    Line(w, "FullspeedTempSpeedupGroup0", "%u", Byte(61));
    Line(w, "StartTempSpeedupGroup1", "%u", Byte(62));
    Line(w, "FullspeedTempSpeedupGroup1", "%u", Byte(63));
    printf("\n");
}

const char* IPMI_SDR_TYPE_C0H_22H_SDR_VERSION::sSDRRRevision() const
{
    static char s_sz[16];
    // The suffix is shown only if it is printable ASCII. Bytes 12h, 01h, 62h at 12 to 14 give
    // "01.12b"; with 00h at 14 the result is "01.12".
    const unsigned char suffix = Byte(14);
    if (suffix >= 0x20 && suffix <= 0x7E)
        snprintf(s_sz, sizeof(s_sz), "%02X.%02X%c", Byte(13), Byte(12), suffix);
    else
        snprintf(s_sz, sizeof(s_sz), "%02X.%02X", Byte(13), Byte(12));
    return s_sz;
}

const char* IPMI_SDR_TYPE_C0H_22H_SDR_VERSION::sVersion() const
{
    static char s_sz[32];
    snprintf(s_sz, sizeof(s_sz), "%04X,%s", Word(15), sSDRRRevision());
    return s_sz;
}

// The strings are packed one after another, each a length byte followed by its text, so string n
// is found by stepping over those before it. A number above 3 or a string the record does not hold
// gives an empty text.
const char* IPMI_SDR_TYPE_C0H_22H_SDR_VERSION::sString(unsigned short n) const
{
    static char s_sz[64];
    memset(s_sz, 0, sizeof(s_sz));
    if (n > 3)
        return s_sz;
    const unsigned end = StoredEnd();
    unsigned at = 17;
    // The low six bits are the length: C5h at 17 means 5 characters, so the next string starts at
    // 17 + 1 + 5 = 23. Testing against end before each step stops the walk in a record with fewer
    // strings.
    for (unsigned short i = 0; i < n && at < end; ++i)
        at += 1u + (Byte(at) & 0x3F);
    if (at >= end)
        return s_sz;
    unsigned length = Byte(at) & 0x3F;
    // A string that runs past the stored end is cut: at 23, length 10 and end 30 leave 30 - 23 - 1
    // = 6 bytes.
    if (at + 1 + length > end)
        length = end - at - 1;
    // Six length bits allow at most 63 bytes, so the last of the 64 cleared bytes remains as the
    // terminator.
    memcpy(s_sz, Bytes() + at + 1, length);
    return s_sz;
}

void IPMI_SDR_TYPE_C0H_22H_SDR_VERSION::Dump() const
{
    const int w = 29;
    Line(w, "SDRRRevision", "%s", sSDRRRevision());
    Line(w, "SDRRID", "%04X", Word(15));
    static const char* const s_labels[] = {"1stBoardModelString", "2ndBoardModelString", "3rdBoardModelString",
                                           "SystemNameString"};
    for (unsigned short n = 0; n < 4; ++n)
        Line(w, s_labels[n], "\"%s\"", sString(n));
    printf("\n");
}

void IPMI_SDR_TYPE_C0H_2BH_HARDWARE_INFORMATION::Dump() const
{
    const int w = 13;
    Line(w, "DeviceType", "0x%02X", Byte(12));
    Line(w, "Control", "0x%02X", Byte(13));
    // Devices are stored in falling order: g = 0 is device 4, g = 3 is device 1. Vendor, device
    // and class come from a table at 14, the subsystem IDs from a second one at 38, both in steps
    // of 6. Device 1 thus has its vendor at 32 and its subvendor at 56.
    for (unsigned g = 0; g < 4; ++g) {
        const unsigned d = 4 - g;
        char label[24];
        snprintf(label, sizeof(label), "VendorID%u", d);
        Line(w, label, "0x%04X", Word(14 + 6 * g));
        snprintf(label, sizeof(label), "DeviceID%u", d);
        Line(w, label, "0x%04X", Word(16 + 6 * g));
        snprintf(label, sizeof(label), "SubVendorID%u", d);
        Line(w, label, "0x%04X", Word(38 + 6 * g));
        snprintf(label, sizeof(label), "SubSystemID%u", d);
        Line(w, label, "0x%04X", Word(40 + 6 * g));
        snprintf(label, sizeof(label), "BaseClass%u", d);
        Line(w, label, "0x%02X-0x%02X", Byte(18 + 6 * g), Byte(19 + 6 * g));
    }
    Line(w, "Data0", "0x%02X", Byte(62));
    Line(w, "Data1", "0x%02X", Byte(63));
    printf("\n");
}

const char* IPMI_SDR_TYPE_C0H_2CH_FAN_CONTROL_EXTENSION::sFanControlDescription()
{
    return TextInPlace(this, 34, Byte(33) & 0x3F, 29);
}

// The record's own index matches in every version. The range counts only from version 2 on and
// with both bounds nonzero. Version 2 with byte 13 = 1 and range 3 to 5 accepts 1, 3, 4 and 5 but
// not 2.
bool IPMI_SDR_TYPE_C0H_2CH_FAN_CONTROL_EXTENSION::ReferencesToFanControl(unsigned short index) const
{
    if (Byte(13) == index)
        return true;
    return Byte(12) >= 2 && Byte(24) != 0 && Byte(25) != 0 && Byte(24) <= index && index <= Byte(25);
}

void IPMI_SDR_TYPE_C0H_2CH_FAN_CONTROL_EXTENSION::Dump()
{
    const int w = 29;
    Line(w, "Version", "0x%02X", Byte(12));
    Line(w, "FanControlIndex", "%u", Byte(13));
    Line(w, "CalibrationMeasurementPoints", "0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X",
         Byte(14), Byte(15), Byte(16), Byte(17), Byte(18), Byte(19), Byte(20), Byte(21), Byte(22), Byte(23));
    Line(w, "FanControlIndexRangeStart", "%u", Byte(24));
    Line(w, "FanControlIndexRangeEnd", "%u", Byte(25));
    Line(w, "FanControlDescription", "\"%s\"", sFanControlDescription());
    printf("\n");
}

const char* IPMI_SDR_TYPE_C0H_31H::sValidity() const
{
    static const char* const s_texts[] = {"Standard or redundant PSU", "Standard PSU", "Redundant PSU", "?"};
    // Two bits give 0 to 3, which the four texts cover. Byte 85h splits into validity 2,
    // "Redundant PSU", and device type 5.
    return s_texts[Byte(14) >> 6];
}

const char* IPMI_SDR_TYPE_C0H_31H::sHardwarePowerMeterDeviceType() const
{
    switch (Byte(14) & 0x3F) {
    case 1: return "Power Capping Controller";
    case 2: return "PSU Power Safeguard with GPIO controlled latch reset";
    case 3: return "PSU Power Capping with GPIO controlled latch reset";
    case 5: return "Node Manager power limiting with polled PSU safeguard";
    case 6: return "PSUs under Node Manager control";
    case 7: return "Hot swap controllers under Node Manager control";
    case 8: return "???";
    default: return "?";
    }
}

// Gives 0 for n outside 1 to 4 and for meter types without PMBus. The bus and address pairs start
// at 38, so n = 3 uses bytes 42 and 43. Keep the type test equal to the one in
// PMBusInterfaceI2CAddress, or a bus could be reported without its address.
unsigned short IPMI_SDR_TYPE_C0H_31H::PMBUsInterfaceI2CBus(unsigned short n) const
{
    const unsigned type = Byte(14) & 0x3F;
    const bool bPmbus = type == 2 || type == 3 || (type >= 5 && type <= 8);
    return (n >= 1 && n <= 4 && bPmbus) ? Byte(38 + 2 * (n - 1)) : 0;
}

unsigned short IPMI_SDR_TYPE_C0H_31H::PMBusInterfaceI2CAddress(unsigned short n) const
{
    const unsigned type = Byte(14) & 0x3F;
    const bool bPmbus = type == 2 || type == 3 || (type >= 5 && type <= 8);
    return (n >= 1 && n <= 4 && bPmbus) ? Byte(39 + 2 * (n - 1)) : 0;
}

// The meter type is not consulted: on a type without PMBus the bytes are stored, yet both getters
// still return 0. A null record or an n out of range changes nothing.
void IPMI_SDR_TYPE_C0H_31H::SetPMBusInterface(unsigned char* record, unsigned short n, unsigned char bus,
                                              unsigned char address)
{
    if (record == nullptr || n < 1 || n > 4)
        return;
    record[38 + 2 * (n - 1)] = bus;
    record[39 + 2 * (n - 1)] = address;
}

const char* IPMI_SDR_TYPE_C0H_31H::sIDString() { return TextInPlace(this, 48, Byte(47) & 0x3F, 15); }

void IPMI_SDR_TYPE_C0H_31H::Dump()
{
    const int w = 29;
    Line(w, "Version", "0x%02X", Byte(12));
    Line(w, "PowerConsumptionSensor", "0x%02X", Byte(13));
    Line(w, "Validity", "%u = %s", Byte(14) >> 6, sValidity());
    Line(w, "HardwarePowerMeterDeviceType", "0x%02X = %s", Byte(14) & 0x3F, sHardwarePowerMeterDeviceType());
    Line(w, "PowerMeterCapabilities", "0x%02X", Word(15));
    auto dword = [this](unsigned at) {
        // The top byte is widened before its shift so that its high bit does not land in the sign
        // bit of an int. Bytes E8h, 03h, 00h, 00h give 1000.
        return static_cast<unsigned long>(Byte(at) | Byte(at + 1) << 8 | Byte(at + 2) << 16 |
                                          static_cast<unsigned long>(Byte(at + 3)) << 24);
    };
    Line(w, "SamplingTime", "%lu ms", dword(17));
    Line(w, "MinMaxAveragingInterval", "%lu - %lu ms", dword(21), dword(25));
    for (unsigned n = 1; n <= 4; ++n) {
        char label[40];
        snprintf(label, sizeof(label), "PMBusInterfaceI2CBus/Addr %u", n);
        // Printed from the raw bytes, not through the getters, so the pairs show for every meter
        // type.
        Line(w, label, "0x%02X / 0x%02X", Byte(38 + 2 * (n - 1)), Byte(39 + 2 * (n - 1)));
    }
    Line(w, "IDString", "\"%s\"", sIDString());
    printf("\n");
}

const char* IPMI_SDR_TYPE_C0H_33H_2::sArrayID() const
{
    static const char* const s_texts[] = {"Memory Status Sensor", "Memory Configuration Sensor", "Drive Slot Status",
                                          "NMVe Status"};
    return Byte(13) < 4 ? s_texts[Byte(13)] : "?";
}

void IPMI_SDR_TYPE_C0H_33H_2::Dump() const
{
    const int w = 29;
    Line(w, "Version", "0x%02X", Byte(12));
    Line(w, "ArrayID", "0x%02X = %s", Byte(13), sArrayID());
    Line(w, "Index", "0x%02X", Byte(14));
    Line(w, "NextIndex", "0x%02X", Byte(15));
    Line(w, "SensorNumber", "0x%02X", Byte(16));
    Line(w, "SensorType", "0x%02X = %s", Byte(17), sSensorType(Byte(17)));
    Line(w, "EventType", "0x%02X = %s", Byte(18),
         IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::sEventReadingTypeCode(Byte(18)));
    Line(w, "AssertionMask", "0x%04X", Word(19));
    Line(w, "DeassertionMask", "0x%04X", Word(21));
    Line(w, "ReadingMask", "0x%04X", Word(23));
    Line(w, "AssertionInitialization", "0x%04X", Word(25));
    Line(w, "DeassertionInitialization", "0x%04X", Word(27));
    Line(w, "ArrayCount", "%u", Byte(29));
    char mask[64] = "";
    // Each pass appends at the current end of the text; 16 hex pairs and 15 dashes take 47 of the
    // 64 characters.
    for (unsigned i = 0; i < 16; ++i)
        snprintf(mask + strlen(mask), sizeof(mask) - strlen(mask), i ? "-%02X" : "%02X", Byte(30 + i));
    Line(w, "PresenceMask", "%s", mask);
    // Only array ID 2, the drive slots, has this controller table: four entries of 4 bytes at 48,
    // 52, 56 and 60. A zero controller type marks an unused entry, and later entries are still
    // looked at.
    if (Byte(13) == 2) {
        for (unsigned i = 0; i < 4; ++i) {
            const unsigned at = 48 + 4 * i;
            if (Byte(at) == 0)
                continue;
            printf("%u: ControllerType            = 0x%02X\n", i, Byte(at));
            printf("   BaseArrayIndex            = 0x%02X\n", Byte(at + 1));
            printf("   I2CBusID                  = 0x%02X\n", Byte(at + 2));
            printf("   I2CSlaveAddress           = 0x%02X\n", Byte(at + 3));
        }
    }
    printf("\n");
}

// Codes are lane counts with exceptions: 0 stands for 16, which would not fit in the 4 bits a slot
// gives it, and 5 and 9 are the open-ended forms of 4 and 8.
const char* IPMI_SDR_TYPE_C0H_34H_PCIE_PHYSICAL_SLOTS::sType(unsigned short code)
{
    switch (code) {
    case 0: return "16";
    case 1: return "1";
    case 2: return "2";
    case 4: return "4";
    case 5: return "4 open ended";
    case 8: return "8";
    case 9: return "8 open ended";
    default: return "?";
    }
}

void IPMI_SDR_TYPE_C0H_34H_PCIE_PHYSICAL_SLOTS::Dump() const
{
    printf("Version = 0x%02X\n", Byte(12));
    printf("  PhysSlotNumber ConnectedLanes ConnectorType I2CBusNumber\n");
    printf("  -------------- -------------- ------------- ------------\n");
    // Entries of 3 bytes from 13 on reach byte 63 with the last one. An empty entry is skipped and
    // does not end the list.
    for (unsigned short i = 0; i < kPcieSlotEntries; ++i) {
        if (SlotNumber(i) == 0)
            continue;
        // The type byte holds two codes: 84h prints connected lanes X4 from the low half and
        // connector X8 from the high half.
        printf("  %3u            X%-13.13s X%-12.12s %u\n", SlotNumber(i), sType(SlotType(i) & 0x0F),
               sType(SlotType(i) >> 4), SlotI2CBus(i));
    }
    printf("\n");
}

void IPMI_SDR_TYPE_C0H_35H_PCIE_ADD_IN_CARD::Dump() const
{
    const int w = 22;
    Line(w, "Version", "0x%02X", Byte(12));
    Line(w, "FRUI2CAddress", "0x%02X", Byte(13));
    Line(w, "FRUDeviceType", "0x%02X = %s", Byte(14), sDeviceType(Byte(14)));
    Line(w, "FormFactor", "%s", IPMI_SDR_TYPE_C0H_34H_PCIE_PHYSICAL_SLOTS::sType(Byte(15)));
    // The high half is the count and the low half the width: 24h prints "2 x X4".
    Line(w, "Bifurcation", "%s x X%s", IPMI_SDR_TYPE_C0H_34H_PCIE_PHYSICAL_SLOTS::sType(Byte(16) >> 4),
         IPMI_SDR_TYPE_C0H_34H_PCIE_PHYSICAL_SLOTS::sType(Byte(16) & 0x0F));
    Line(w, "BrdManufacturerRegExp", "\"%.15s\"", reinterpret_cast<const char*>(Bytes() + 17));
    Line(w, "BrdProductNameRegExp", "\"%.15s\"", reinterpret_cast<const char*>(Bytes() + 33));
    const unsigned end = StoredEnd();
    int length = Byte(49);
    // The cut is made through the print precision, so the record stays unchanged. Length 20 with a
    // stored end of 60 prints 10 characters; an end of 50 or less prints none, and the test keeps
    // the unsigned subtraction from wrapping.
    if (50 + static_cast<unsigned>(length) > end)
        length = end > 50 ? static_cast<int>(end - 50) : 0;
    Line(w, "Description", "\"%.*s\"", length, reinterpret_cast<const char*>(Bytes() + 50));
    printf("\n");
}
