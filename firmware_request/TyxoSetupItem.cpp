/*
 * Interprets BIOS setup item descriptors kept as raw bytes plus a structure version, and turns
 * descriptor fields into display text. SetupItemDescriptor gets its bytes from a descriptor
 * struct, an assignment or deserialize, and IsValid compares their number with the layout before
 * Word and QWord read at fixed offsets. The version selects the layout: limits are 16-bit below
 * version 4 and 64-bit from there on. getItemType combines version and type word into an item
 * type, on which the limit getters, IsValueAllowed and GetValue branch. The CTyxoBiosSetup
 * functions format single fields, and its parameterless or out-only forms pass in values from
 * m_descr.
 */
#include "TyxoSetupItem.h"

#include <cstring>
#include <string>

#include "CCAcTyxo.h"
#include "CZoltTrace.h"

namespace TYXO_SettingsAPI {

namespace {

// These sizes are the minimum lengths that IsValid demands. The furthest reads are Word(10),
// ending at byte 12, in the older layout and QWord(24), ending at byte 32, in the version 4
// layout, so the structs must not become smaller than that.
const size_t LAYOUT_V1 = sizeof(TYXO_BIOS_SETUP_ITEM_DESCR);
const size_t LAYOUT_V4 = sizeof(TYXO_BIOS_SETUP_ITEM_DESCR_V4);

// Assembles a little-endian number, lowest byte first, independent of the host's byte order:
// {0x34, 0x12} with nBytes 2 gives 0x1234. b must hold at least nBytes bytes, and with more than 8
// the upper ones would be shifted out.
uint64_t Le(const std::vector<unsigned char>& b, size_t nBytes)
{
    uint64_t v = 0;
    // Testing before decrementing lets the unsigned index run from nBytes - 1 down to 0 without
    // the test ever seeing a wrapped value.
    for (size_t i = nBytes; i-- > 0;)
        v = (v << 8) | b[i];
    return v;
}

}  // namespace

// Version 0 marks an empty descriptor. IsValid stays false until data arrives through deserialize
// or assignment.
SetupItemDescriptor::SetupItemDescriptor() : m_usStructureVersion(0) {}

// Copies the bytes of the struct, so descr need not outlive this object. The version is set to
// match the layout copied.
SetupItemDescriptor::SetupItemDescriptor(const TYXO_BIOS_SETUP_ITEM_DESCR_V4& descr)
    : m_raw(reinterpret_cast<const unsigned char*>(&descr), reinterpret_cast<const unsigned char*>(&descr) + LAYOUT_V4),
      m_usStructureVersion(4)
{
}

// Stamps version 1. Versions 2 and 3, which share this layout in IsValid, can enter only through
// deserialize or a copy.
SetupItemDescriptor::SetupItemDescriptor(const TYXO_BIOS_SETUP_ITEM_DESCR& descr)
    : m_raw(reinterpret_cast<const unsigned char*>(&descr), reinterpret_cast<const unsigned char*>(&descr) + LAYOUT_V1),
      m_usStructureVersion(1)
{
}

// Bytes and version must be copied together, because the version decides how the bytes are read.
SetupItemDescriptor& SetupItemDescriptor::operator=(const SetupItemDescriptor& other)
{
    m_raw = other.m_raw;
    m_usStructureVersion = other.m_usStructureVersion;
    return *this;
}

SetupItemDescriptor::~SetupItemDescriptor() {}

// Writes the version as two bytes, high byte first, then the raw descriptor unchanged. Version 4
// starts with 00 04, while the fields that follow keep their little-endian order. deserialize
// expects exactly this form.
std::vector<unsigned char> SetupItemDescriptor::serialize() const
{
    std::vector<unsigned char> out;
    out.push_back(static_cast<unsigned char>(m_usStructureVersion >> 8));
    out.push_back(static_cast<unsigned char>(m_usStructureVersion & 0xFF));
    out.insert(out.end(), m_raw.begin(), m_raw.end());
    return out;
}

// Input shorter than the version prefix leaves the object as it was. The payload length is not
// compared with the layout here, so callers need IsValid afterwards to learn whether the
// descriptor is usable.
void SetupItemDescriptor::deserialize(std::vector<unsigned char> data)
{
    if (data.size() < 2)
        return;
    // High byte first, matching serialize and opposite to Le.
    m_usStructureVersion = static_cast<uint16_t>(data[0] << 8 | data[1]);
    m_raw.assign(data.begin() + 2, data.end());
}

// Versions 1 to 3 need the older layout, 4 and above the longer one; extra bytes are accepted. A
// version above 4 can pass here and still be ITEM_INVALID in getItemType.
bool SetupItemDescriptor::IsValid() const
{
    if (m_usStructureVersion == 0)
        return false;
    return m_raw.size() >= (m_usStructureVersion >= 4 ? LAYOUT_V4 : LAYOUT_V1);
}

// Does no bounds check: at + 2 must not exceed the size of m_raw. Callers establish this through
// IsValid first.
uint16_t SetupItemDescriptor::Word(size_t at) const
{
    return static_cast<uint16_t>(Le(std::vector<unsigned char>(m_raw.begin() + at, m_raw.begin() + at + 2), 2));
}

// Has the same precondition as Word, with 8 bytes. The offsets used with it exist only in the
// version 4 layout, so callers check the version as well as IsValid.
uint64_t SetupItemDescriptor::QWord(size_t at) const
{
    return Le(std::vector<unsigned char>(m_raw.begin() + at, m_raw.begin() + at + 8), 8);
}

// Returns ITEM_INVALID, with an error trace, for version 0, a version above 4, too few bytes or an
// unknown type word. The order of the tests matters: the type word may be read only once the
// length is known to suffice.
SetupItemDescriptor::ItemType SetupItemDescriptor::getItemType() const
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "", "StructureVersion=%d", m_usStructureVersion);
    ItemType eType = ITEM_INVALID;
    if (m_usStructureVersion == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Invalid structure version #2",
                     "StructureVersion=%d", m_usStructureVersion);
    } else if (m_usStructureVersion > 4) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Invalid structure version #1",
                     "StructureVersion=%d", m_usStructureVersion);
    } else if (!IsValid()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Descriptor shorter than its layout",
                     "StructureVersion=%d, size=%d", m_usStructureVersion, static_cast<int>(m_raw.size()));
    } else {
        // The first four words sit at the same offsets in both layouts: storing policy at 0,
        // properties at 2, type at 4 and change-active at 6.
        const uint16_t usType = Word(4);
        const bool fV4 = m_usStructureVersion == 4;
        // Only the number type depends on the version: its limits are 16-bit before version 4 and
        // 64-bit in it.
        if (usType == 2)
            eType = fV4 ? ITEM_QWORD : ITEM_WORD;
        else if (usType == 3)
            eType = ITEM_STRING;
        else if (usType == 1)
            eType = ITEM_SELECTION;
        else if (fV4)
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Invalid pDesc->u16_Type",
                         "pDesc->u16_Type=%u", usType);
        else
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Invalid pDesc->usType", "pDesc->usType=%u",
                         usType);
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", eType);
    return eType;
}

// Returns 0 for an invalid descriptor and for a selection, which has no range here. The caller
// cannot tell this from a real minimum of 0.
uint64_t SetupItemDescriptor::GetValidityAreaMin() const
{
    if (!IsValid() || getItemType() == ITEM_SELECTION)
        return 0;
    // The minimum starts at offset 8 in both layouts, but its width differs.
    return m_usStructureVersion < 4 ? Word(8) : QWord(8);
}

uint64_t SetupItemDescriptor::GetValidityAreaMax() const
{
    if (!IsValid() || getItemType() == ITEM_SELECTION)
        return 0;
    // The wider version 4 minimum fills bytes 8 to 15, which moves the maximum from offset 10 to
    // 16.
    return m_usStructureVersion < 4 ? Word(10) : QWord(16);
}

uint64_t SetupItemDescriptor::GetValidityStep() const
{
    if (!IsValid() || getItemType() == ITEM_SELECTION)
        return 0;
    // Layouts before version 4 hold no step, so 0 also stands for "none given".
    return m_usStructureVersion < 4 ? 0 : QWord(24);
}

// A result of 0 can mean an invalid descriptor or a policy with no bits set; only the error trace
// tells them apart.
TYXO_BIOS_SETUP_STORING_POLICY SetupItemDescriptor::GetStoringPolicy() const
{
    if (!IsValid()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "No raw data yet, return undefined storing policy.",
                     "StructureVersion=%d", m_usStructureVersion);
        return 0;
    }
    return Word(0);
}

// Returns 0 if the value is accepted. A number of wrong length or out of range and a string of
// wrong length give 109, a selection that finds no match gives 28, and a descriptor without a
// usable type gives 98. possible is consulted for selections only.
int SetupItemDescriptor::IsValueAllowed(const std::vector<unsigned char>& NewValue,
                                        const std::vector<unsigned char>& possible) const
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "", "NewValue.size()=%d, possible.size()=%d",
                 static_cast<int>(NewValue.size()), static_cast<int>(possible.size()));
    int nRet = 98;
    const size_t n = NewValue.size();
    if (IsValid()) {
        switch (getItemType()) {
        case ITEM_WORD:
        case ITEM_QWORD: {
            // Either length is accepted for both number types. An 8-byte value for a 16-bit item
            // is compared in full, so 0x10000 is rejected, not cut down to 0.
            if (n != 2 && n != 8) {
                nRet = 109;
                break;
            }
            const uint64_t ullValue = Le(NewValue, n);
            // Both limits are inclusive. With a range of 1 to 10, bytes 0A 00 give 0 and 0B 00
            // give 109.
            nRet = ullValue >= GetValidityAreaMin() && ullValue <= GetValidityAreaMax() ? 0 : 109;
            break;
        }
        case ITEM_STRING: {
            // An empty string is accepted before the limits are looked at, even if the minimum
            // length is above 0.
            if (n == 0) {
                nRet = 0;
                break;
            }
            std::u16string text;
            // Lengths are counted in 16-bit units, so 6 bytes make 3. An odd last byte is ignored,
            // and zero units count like others.
            for (size_t i = 0; i + 1 < n; i += 2)
                text.push_back(static_cast<char16_t>(NewValue[i] | NewValue[i + 1] << 8));
            nRet = text.size() >= GetValidityAreaMin() && text.size() <= GetValidityAreaMax() ? 0 : 109;
            break;
        }
        case ITEM_SELECTION: {
            nRet = 28;
            if ((n != 2 && n != 8) || possible.size() < 2)
                break;
            // Only the low 16 bits are compared; the upper six bytes of an 8-byte value play no
            // part.
            const uint16_t usCandidate = static_cast<uint16_t>(NewValue[0] | NewValue[1] << 8);
            // possible is a packed list of little-endian words. With 01 00 03 00 the value 03 00
            // matches at offset 2. Testing at + 1 keeps an odd last byte from being read as half a
            // word.
            for (size_t at = 0; at + 1 < possible.size(); at += 2)
                if (static_cast<uint16_t>(possible[at] | possible[at + 1] << 8) == usCandidate) {
                    nRet = 0;
                    // Leaves only the for loop; the break after it ends the case.
                    break;
                }
            break;
        }
        default:
            nRet = 98;
            break;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", nRet);
    return nRet;
}

// Returns 0 and sets out on success. In the other cases it returns 28 and leaves out unchanged, so
// callers must check the result before using out.
int SetupItemDescriptor::GetValue(const std::vector<unsigned char>& value, uint64_t& out) const
{
    int nRet = 28;
    if (!IsValid()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "No valid descriptor", "StructureVersion=%d",
                     m_usStructureVersion);
    } else {
        switch (getItemType()) {
        case ITEM_WORD:
        case ITEM_SELECTION:
            if (value.size() < 2) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Vector too small for WORD or Selection item.",
                             "size=%d", static_cast<int>(value.size()));
            } else {
                // Extra bytes are accepted and ignored, as only the first two count. The QWORD
                // case does the same with eight.
                out = Le(value, 2);
                nRet = 0;
            }
            break;
        case ITEM_QWORD:
            if (value.size() < 8) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Vector too small for QWORD item",
                             "size=%d", static_cast<int>(value.size()));
            } else {
                out = Le(value, 8);
                nRet = 0;
            }
            break;
        case ITEM_STRING:
            // Text does not fit the numeric output, so a string item keeps the result 28.
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "String item,", "%s", "");
            break;
        default:
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Unknown ItemType.", "%s", "");
            break;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "Return RET_XXX: %d", nRet);
    return nRet;
}

void SetupItemDescriptor::TraceOut(ULONG ulLevel, PCTSTR pszTitle)
{
    // Word and QWord below rely on this check. The error is traced at its own level, whatever
    // ulLevel says.
    if (!IsValid()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Invalid structure version",
                     "StructureVersion=%d", m_usStructureVersion);
        return;
    }
    if (m_usStructureVersion < 4) {
        g_trc.OutTV2(ulLevel, __PRETTY_FUNCTION__, "Internal", pszTitle,
                     "StructureVersion=%d\nStoringPolicy=0x%4.4x\nProperties=0x%4.4x\nu16_Type=0x%4.4x\n"
                     "u16_ChangeActive=0x%4.4x\nValidityArea.range = %d..%d",
                     m_usStructureVersion, Word(0), Word(2), Word(4), Word(6), Word(8), Word(10));
    } else {
        // The 64-bit arguments are cast because %llx requires unsigned long long, while uint64_t
        // may be a different type of the same width. Arguments must stay in the order of the
        // format string.
        g_trc.OutTV2(ulLevel, __PRETTY_FUNCTION__, "Internal", pszTitle,
                     "StructureVersion=%d\nStoringPolicy=0x%4.4x\nProperties=0x%4.4x\nu16_Type=0x%4.4x\n"
                     "u16_ChangeActive=0x%4.4x\nu64_ValidityAreaMin=0x%16.16llx\nu64_ValidityAreaMax=0x%16.16llx\n"
                     "u64_Step=0x%16.16llx",
                     m_usStructureVersion, Word(0), Word(2), Word(4), Word(6),
                     static_cast<unsigned long long>(QWord(8)), static_cast<unsigned long long>(QWord(16)),
                     static_cast<unsigned long long>(QWord(24)));
    }
}

}  // namespace TYXO_SettingsAPI

// Takes the bare type number, so it works without a descriptor. Type 3 reads "ASCII string" here
// but "UTF16 string" in CTyxoBiosSetupItemDescr::Type2Str.
const char* CTyxoBiosSetup::Type2Str(uint16_t usType)
{
    switch (usType) {
    case 0:
        return "Undefined";
    case 1:
        return "Selection";
    case 2:
        return "Number";
    case 3:
        return "ASCII string";
    default:
        return "<invalid>";
    }
}

const char* CTyxoBiosSetup::ChangeActive2Str(uint16_t usChangeActive)
{
    switch (usChangeActive) {
    case 0:
        return "Undefined (dflt. init value)";
    case 1:
        return "Immediately";
    case 2:
        return "at \xC2\x91" "Exit BIOS Setup\xC2\x92 call";
    case 3:
        return "After Reboot";
    default:
        return "<invalid>";
    }
}

// Replaces the content of out and returns a pointer into it, valid only while out is alive and
// unmodified.
const char* CTyxoBiosSetup::ValidityArea2Str(uint16_t usType, uint32_t ulValidityArea, CString& out)
{
    switch (usType) {
    case 0:
        out = "Undefined";
        break;
    case 1:
        out.Format("Selection: 0x%8.8lx", static_cast<unsigned long>(ulValidityArea));
        break;
    case 2:
        // The minimum is in the low half and the maximum in the high half: 0x00200004 prints
        // min=4, max=32.
        out.Format("Number: min=%d, max=%d", static_cast<int>(ulValidityArea & 0xFFFF), static_cast<int>(ulValidityArea >> 16));
        break;
    case 3:
        out.Format("String: min=%d, max=%d", static_cast<int>(ulValidityArea & 0xFFFF), static_cast<int>(ulValidityArea >> 16));
        break;
    default:
        out = "<invalid>";
        break;
    }
    return out;
}

// Appends to out without clearing it, so callers wanting only these flags must pass an empty
// string. Each name brings its own '|', including the last: 0x11 gives
// "CanBeCleared|OtherSetupItemIDsAreDependent|".
const char* CTyxoBiosSetup::ToString(const TYXO_BIOS_SETUP_ITEM_DESCR_PROPERTIES& properties, CString& out)
{
    // The order of the rows sets the order of the output, which is not the bit order. A bit
    // without a row, such as 0x04, adds nothing.
    static const struct {
        uint16_t usBit;
        const char* pszText;
    } s_order[] = {{0x10, "CanBeCleared|"}, {0x20, "Reject_S4OS|"}, {0x08, "ShouldNotBeSelected|"},
                   {0x02, "Readonly|"}, {0x01, "OtherSetupItemIDsAreDependent|"}};
    for (const auto& o : s_order)
        if (properties.us & o.usBit)
            out += o.pszText;
    return out;
}

// Also appends to out. The name's index is its bit number, so 0x5 gives
// "Immediately|DuringNextBoot|". Bits from 4 upward are ignored.
const char* CTyxoBiosSetup::ToString(const TYXO_BIOS_SETUP_STORING_POLICY& policy, CString& out)
{
    static const char* const s_apszNames[] = {"Immediately|", "AtExitBiosSetupCall|", "DuringNextBoot|",
                                              "DuringNextPowerCycle|"};
    for (int i = 0; i < 4; ++i)
        if (policy & (1u << i))
            out += s_apszNames[i];
    return out;
}

// Keeps the lowest set bit, which is the one ToString names first: 0x000C becomes 0x0004,
// "DuringNextBoot|". An input of 0 stays 0.
uint16_t CTyxoBiosSetup::MaskStoringPolicy(uint16_t usPolicy)
{
    for (unsigned uBit = 1; uBit <= 0x8000; uBit <<= 1)
        if (usPolicy & uBit)
            return static_cast<uint16_t>(uBit);
    return 0;
}

const char* CTyxoBiosSetup::ValidityArea2Str(CString& out) const
{
    // Passes the union as one 32-bit value, the packed form that the three-argument overload
    // splits again.
    return ValidityArea2Str(m_descr.usType, m_descr.ValidityArea.ul, out);
}

const char* CTyxoBiosSetup::StoringPolicy2Str(CString& out) const
{
    // The type of this local selects the ToString overload for policies; Properties2Str does the
    // same for properties.
    const TYXO_BIOS_SETUP_STORING_POLICY policy = m_descr.StoringPolicy;
    return ToString(policy, out);
}

const char* CTyxoBiosSetup::Properties2Str(CString& out) const
{
    const TYXO_BIOS_SETUP_ITEM_DESCR_PROPERTIES properties = m_descr.Properties;
    return ToString(properties, out);
}

// Calls the overload with a parameter, so this is not a recursion.
const char* CTyxoBiosSetup::ChangeActive2Str() const { return ChangeActive2Str(m_descr.u16_ChangeActive); }

const char* CTyxoBiosSetup::Type2Str() const { return Type2Str(m_descr.usType); }

// The text is found by direct indexing, so 25 gives "SATA Controller". It is a string literal that
// the caller must not free.
const char* CCAcTyxo::BIOSSetupItemId2Str(uint16_t usId)
{
    // The position of an entry is its ID. Inserting or removing one in the middle would rename the
    // IDs after it, so new names belong at the end.
    static const char* const s_apszNames[193] = {
    "Reserved",
    "Serial Port",
    "Infrared Port",
    "Parallel Port",
    "Floppy Disk Controller",
    "IDE Controller",
    "Modem Controller",
    "LAN Controller",
    "Wireless LAN Controller",
    "USB Host Controller",
    "USB 2.0 Host Controller",
    "USB Legacy Support",
    "Boot Menu",
    "LAN Remote Boot (PXE)",
    "Bluetooth",
    "IEEE 1394 Firewire",
    "Flash Write",
    "Power-on Source LAN (Wake up on LAN)",
    "System Password Lock",
    "On Automatic Wake up",
    "Serial Port 2",
    "Primary IDE Channel",
    "Secondary IDE Channel",
    "Tertiary IDE Channel",
    "Quaternary IDE Channel",
    "SATA Controller",
    "Password On Boot",
    "Wake On LAN Boot / Force LAN Boot",
    "Drive0",
    "Drive1",
    "Drive2",
    "Drive3",
    "Language",
    "Touch Panel",
    "Infrared Port Mode",
    "Parallel Port Mode",
    "Numlock",
    "Hot Plug",
    "Internal Pointing Device",
    "KB/Mouse Initialization on Resume",
    "Display",
    "SATA Controller Mode Option / SATA Controller IDE Mode 0",
    "AHCI Configuration",
    "Intel(R) Turbo Memory",
    "Fingerprint Sensor",
    "FeliCa Device",
    "UMTS Device",
    "1seg Tuner",
    "Internal Camera / Front Camera",
    "SD/MS + SmartCard Slot",
    "Core Multi-Processing / Single Logical Proc. Mode",
    "SpeedStep(R) Technology / Enhanced Speed Step",
    "SpeedStep(R) Technology on Battery",
    "SpeedStep(R) Technology on AC",
    "XD Bit functionality / NX Memory Protection",
    "Virtualization Technology",
    "SCSI SubClass Support on Legacy USB",
    "Power Button",
    "Wake up on LAN on Battery",
    "Resume on LAN",
    "Auto Save to Disk",
    "Wake up on USB",
    "Volume Setting",
    "Instant Zorvane",
    "Hardware Power Management",
    "PCI Clock Run",
    "FAN Control",
    "FAN / CPU Control",
    "Power on LED Illumination",
    "SMBIOS Event Logging",
    "SMBIOS System Boot Event",
    "Minimum User Password Length",
    "Boot from Removable Media",
    "Password Entry on Boot for HDD",
    "Security Panel on Resume",
    "Boot Time Diagnostic Screen / POST Diagnostic Screen",
    "Active Management Technology",
    "Management Engine BIOS Extensions / MEBx Mode",
    "HDD Acoustic",
    "HDD Write + Verify",
    "Wake up on RTC",
    "Day of Wake up on RTC (0 means 'Every Day')",
    "Hour of Wake up on RTC",
    "Minute of Wake up on RTC",
    "Second of Wake up on RTC",
    "Quick Boot / Fast Boot",
    "Audio Controller",
    "Hyper Threading",
    "Display Compensation",
    "UMA Video Memory Size",
    "Touch Panel Setting",
    "Smartcard PC Lock / SmartCard SystemLock",
    "Security Chip",
    "Change TPM State",
    "KB Lock on Resume",
    "SD Card/Memory Stick slot",
    "SmartCard",
    "UWB Device",
    "EVDO Device",
    "GPS Device",
    "ESATA Port / ESATA Port 0",
    "Low Power Mode",
    "CF Slot",
    "Intel(R) VT-d",
    "Intel(R) TxT",
    "Tovik Logo Lamp",
    "ECO Lamp",
    "Button LED Light",
    "PAVP Mode (rem: Protected Audio Video Path, required with Blue-ray support)",
    "SD Card slot",
    "Memory Stick slot",
    "Wireless LAN/WiMAX",
    "WWAN Device",
    "Remote Lock + Wipe Feature",
    "Boot behavior with RF Switch-Off",
    "Boot W/O PHS Service",
    "Local Lock + Wipe Feature",
    "Local Lock + Wipe Modes",
    "Retry Limit of Password",
    "Ambient Light Sensor",
    "Anytime USB Charge",
    "Intel(R) ME Setup Menu",
    "Intel(R) AMT CIRA Request",
    "UnConfigure Intel(R) ME",
    "AES Support",
    "SOL Console Type",
    "PC Card Slot",
    "Power Failure Recovery",
    "Quiet Boot",
    "Low Power Soft Off",
    "Skip PPI (physical presence interface for TPM)",
    "CPU Power Saving on idle state (AC)",
    "CPU Power Saving on idle state (Battery)",
    "USB Port",
    "Intel(R) AMT Fast Call for Help",
    "SATA Controller Mode Selection",
    "Intel® AT Suspend Mode",
    "SATA Controller IDE Mode 1",
    "Erase Event Log",
    "IGD Multi-Monitor",
    "Zero-Watt Mode",
    "Virus Warning",
    "Cabinet Monitoring",
    "Hot Plug ESATA Port 0",
    "Hot Plug ESATA Port 1",
    "Hot Plug ESATA Port 2",
    "Hot Plug ESATA Port 3",
    "Hot Plug ESATA Port 4",
    "Hot Plug ESATA Port 5",
    "ESATA Port 1",
    "ESATA Port 2",
    "ESATA Port 3",
    "ESATA Port 4",
    "ESATA Port 5",
    "Pending TPM Operation",
    "Support Button",
    "Palm Vein Sensor",
    "Power Off Speaker",
    "Erase Disk",
    "ECC Memory Error Logging",
    "PCI Error Logging",
    "Current TPM State",
    "Automatic RF Switch On",
    "Internal Camera 2 / Rear Camera",
    "Power Technology (CPU)",
    "Power LED in S3 (blinking)",
    "Turbo Mode",
    "Staggered Spin-up SATA Port 0",
    "Staggered Spin-up SATA Port 1",
    "Staggered Spin-up SATA Port 2",
    "Staggered Spin-up SATA Port 3",
    "Staggered Spin-up SATA Port 4",
    "Staggered Spin-up SATA Port 5",
    "Hibernate like Soft Off",
    "USB at Power-Off",
    "POST Errors",
    "Boot error handling",
    "PERR# Generation",
    "SERR# Generation",
    "LAN2 / 2nd LAN Controller",
    "Boot Watchdog",
    "Boot Watchdog Timeout",
    "ODD Power Management",
    "Skip USB (during Fast Boot)",
    "Skip PS2 (during Fast Boot)",
    "Fan 1 Wiring",
    "Fan 2 Wiring",
    "Fan 3 Wiring",
    "Fan 4 Wiring",
    "Fan 5 Wiring",
    "Fan 6 Wiring",
    "Fan 7 Wiring",
    "Fan 8 Wiring",
    };
    // The limit must follow the array size. The last valid ID is 192, "Fan 8 Wiring"; from 193 on
    // the fallback text is returned.
    return usId < 193 ? s_apszNames[usId] : "<unknown>";
}
