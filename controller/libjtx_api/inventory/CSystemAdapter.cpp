/*
 * Decodes the PCI configuration header copied into an inventory entry into memory, I/O and
 * interrupt resources, and defines how entries are copied. Memory lookups take a base address from
 * the BARs, then find the end of that range in a cached copy of /proc/iomem; a BAR with no
 * matching line there yields no resource. I/O ports and the interrupt come straight from the
 * header. The resource readers refuse a header that fails PciHeaderValid and leave the output
 * record untouched on failure.
 */
#include "CSystemAdapter.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

#include "CDebug.h"
#include "JtxStrings.h"

namespace {

// The caller owns the result and must release it with delete[]. Null in gives null out, so an
// unset id stays distinct from an empty one.
char* DuplicateText(const char* text)
{
    if (!text)
        return nullptr;
    size_t n = strlen(text);
    char* copy = new char[n + 1];
    memcpy(copy, text, n + 1);
    return copy;
}

bool IdsValid(const PciConfigHeader& h) { return PciHeaderValid(h); }

bool IsIoBar(uint32_t bar) { return (bar & 1u) != 0; }

// Bits 1 and 2 give the memory type; 10b means the next BAR holds the upper 32 bits. For F000000Ch
// the masked value is 4, so it is 64-bit.
bool Is64BitBar(uint32_t bar) { return (bar & 0x6u) == 0x4u; }

// The n-th memory BAR of a header (bit 0 and bit 1 clear), its full address
// with the upper dword of a 64-bit BAR; false when the walk ends before it.
bool NthMemoryBar(const PciConfigHeader& h, uint32_t n, uint64_t& address)
{
    const bool bridge = h.baseClass == kPciBaseClassBridge;
    // A PCI-to-PCI bridge header has two BARs, and the dwords after them are other registers. The
    // choice goes by base class, not by header type.
    const uint32_t count = bridge ? 2 : 6;
    uint32_t seen = 0;
    for (uint32_t i = 0; i < count;) {
        uint32_t bar = h.bar[i];
        if (bar == 0)
            return false;
        if ((bar & 0x3u) != 0) {
            if (bridge && i != 0)
                return false;
            ++i;
            continue;
        }
        bool wide = Is64BitBar(bar);
        if (seen == n) {
            // The low four bits are flags. BARs F000000Ch and 1h give the address 1F0000000h.
            address = bar & ~0xFull;
            if (wide && i + 1 < count)
                address |= static_cast<uint64_t>(h.bar[i + 1]) << 32;
            return true;
        }
        ++seen;
        if (bridge && wide)
            return false;
        // A 64-bit BAR fills two slots; skipping the second keeps its upper half from being taken
        // for a separate BAR.
        i += wide ? 2 : 1;
    }
    return false;
}

std::mutex s_IomemMutex;
// Set once under the mutex and not changed or freed afterwards, so IomemRangeEndGet can scan the
// lines after releasing the lock.
std::vector<std::string>* s_pIomemLines = nullptr;

}  // namespace

CPnpDevice::CPnpDevice(const CPnpDevice& other) : ClassName(other.ClassName), DeviceId(DuplicateText(other.DeviceId)) {}

CPnpDevice& CPnpDevice::operator=(const CPnpDevice& other)
{
    if (this != &other) {
        // Duplicating before the delete keeps the old id intact if the allocation throws.
        char* id = DuplicateText(other.DeviceId);
        delete[] DeviceId;
        DeviceId = id;
        ClassName = other.ClassName;
    }
    return *this;
}

CPnpDevice::~CPnpDevice() { delete[] DeviceId; }

void CPnpDevice::SetDeviceId(const char* id)
{
    // The copy comes first because id may point into the current DeviceId.
    char* copy = DuplicateText(id);
    delete[] DeviceId;
    DeviceId = copy;
}

std::string CPnpDevice::Enumerator() const
{
    if (!DeviceId)
        return std::string();
    const char* slash = strchr(DeviceId, '\\');
    // "ISAPNP\X" gives "ISAPNP"; an id without a backslash is returned whole.
    return slash ? std::string(DeviceId, static_cast<size_t>(slash - DeviceId)) : std::string(DeviceId);
}

std::string CPnpDevice::Class() const { return DeviceId ? ClassName : std::string(); }

CSystemAdapter::CSystemAdapter(const CSystemAdapter& other)
    : CSystemDevice(other), PciRecord(other.PciRecord), IniVendorName(other.IniVendorName),
      IniSubVendorName(other.IniSubVendorName), IniDeviceName(other.IniDeviceName), MacAddress(other.MacAddress),
      PermanentMacAddress(other.PermanentMacAddress), NamesLookedUp(other.NamesLookedUp)
{
    memset(FcWwn, 0, sizeof FcWwn);
}

CSystemAdapter& CSystemAdapter::operator=(const CSystemAdapter& other)
{
    if (this != &other) {
        CSystemDevice::operator=(other);
        PciRecord = other.PciRecord;
        IniVendorName = other.IniVendorName;
        IniSubVendorName = other.IniSubVendorName;
        IniDeviceName = other.IniDeviceName;
        MacAddress = other.MacAddress;
        PermanentMacAddress = other.PermanentMacAddress;
        NamesLookedUp = other.NamesLookedUp;
        memset(FcWwn, 0, sizeof FcWwn);
    }
    return *this;
}

bool IomemRangeEndGet(uint64_t start, uint64_t& end)
{
    std::vector<std::string>* lines = nullptr;
    {
        std::lock_guard<std::mutex> guard(s_IomemMutex);
        if (!s_pIomemLines) {
            std::vector<std::string> read;
            // A failed read leaves the pointer null, so the next call tries again. A successful
            // one is kept, and later changes to the map are not seen.
            if (!CStdioFile::ReadFile(read, "/proc/iomem"))
                return false;
            s_pIomemLines = new std::vector<std::string>(std::move(read));
        }
        lines = s_pIomemLines;
    }
    if (lines->empty())
        return false;
    // The line whose range starts at the address: a substring of another
    // line's number would give a foreign range.
    for (const std::string& line : *lines) {
        unsigned long long first = 0, last = 0;
        // The leading blank in the format skips the indentation of nested ranges. "
        // f0000000-f00fffff : x" matches start F0000000h and gives end F00FFFFFh.
        if (sscanf(line.c_str(), " %llx-%llx", &first, &last) == 2 && first == start) {
            end = last;
            return true;
        }
    }
    return false;
}

bool GetMemoryAddresses(const CSystemAdapter& entry, std::vector<uint64_t>& addresses)
{
    addresses.clear();
    const PciConfigHeader& h = entry.PciRecord.ConfigHeader;
    for (uint32_t n = 0; IdsValid(h); ++n) {
        uint64_t address = 0, end = 0;
        // The first memory BAR without a range ends the list, even if further BARs follow.
        if (!NthMemoryBar(h, n, address) || !IomemRangeEndGet(address, end))
            break;
        addresses.push_back(address);
    }
    return !addresses.empty();
}

// Here index counts memory BARs, not slots: with an I/O BAR in slot 0 and a memory BAR in slot 1,
// index 0 gives slot 1. On 0 the address is unchanged.
int PciBarGet(uint64_t& address, const uint32_t* bars, uint32_t count, uint32_t index)
{
    uint32_t seen = 0;
    for (uint32_t i = 0; i < count;) {
        uint32_t bar = bars[i];
        if (bar == 0)
            return 0;
        if ((bar & 0x3u) != 0) {
            ++i;
            continue;
        }
        bool wide = Is64BitBar(bar);
        if (seen == index) {
            address = bar & ~0xFull;
            if (wide && i + 1 < count)
                address |= static_cast<uint64_t>(bars[i + 1]) << 32;
            return 1;
        }
        ++seen;
        i += wide ? 2 : 1;
    }
    return 0;
}

bool GetMemoryResource(const CSystemAdapter& entry, ResourceRecord& out, uint32_t index)
{
    const PciConfigHeader& h = entry.PciRecord.ConfigHeader;
    if (!IdsValid(h))
        return false;
    uint32_t bars[6];
    memcpy(bars, h.bar, sizeof bars);
    uint64_t address = 0;
    if (!PciBarGet(address, bars, h.baseClass == kPciBaseClassBridge ? 2 : 6, index))
        return false;
    uint64_t end = 0;
    if (!IomemRangeEndGet(address, end))
        return false;
    out.start = address;
    out.end = end;
    out.kind = 0;
    return true;
}

bool GetIoAddresses(const CSystemAdapter& entry, std::vector<uint64_t>& addresses)
{
    addresses.clear();
    const PciConfigHeader& h = entry.PciRecord.ConfigHeader;
    if (!IdsValid(h))
        return false;
    const uint32_t count = h.baseClass == kPciBaseClassBridge ? 2 : 6;
    for (uint32_t i = 0; i < count && h.bar[i] != 0; ++i)
        if (IsIoBar(h.bar[i]))
            addresses.push_back(h.bar[i] & ~0x3u);
    return !addresses.empty();
}

bool GetIoResource(const CSystemAdapter& entry, ResourceRecord& out, uint32_t index)
{
    const PciConfigHeader& h = entry.PciRecord.ConfigHeader;
    if (!IdsValid(h))
        return false;
    uint32_t found = 0;
    bool have = false;
    if (h.baseClass == kPciBaseClassBridge) {
        if (h.bar[0] == 0)
            return false;
        // The second BAR answers to index 1 when the first is I/O too, and to index 0 when the
        // first is a memory BAR.
        if (IsIoBar(h.bar[0]) && index == 0) {
            found = h.bar[0];
            have = true;
        } else if (h.bar[1] != 0 && IsIoBar(h.bar[1]) && index == (IsIoBar(h.bar[0]) ? 1u : 0u)) {
            found = h.bar[1];
            have = true;
        }
    } else {
        uint32_t seen = 0;
        for (uint32_t i = 0; i < 6 && h.bar[i] != 0 && !have; ++i) {
            if (!IsIoBar(h.bar[i]))
                continue;
            if (seen++ == index) {
                found = h.bar[i];
                have = true;
            }
        }
    }
    if (!have)
        return false;
    // Both ends carry the port base, E001h giving E000h; the size of the range is not determined.
    out.start = out.end = found & ~0x3u;
    out.kind = 0;
    return true;
}

bool GetIrqResource(const CSystemAdapter& entry, ResourceRecord& out, uint32_t index)
{
    const PciConfigHeader& h = entry.PciRecord.ConfigHeader;
    if (!IdsValid(h) || index != 0)
        return false;
    // Bit 7 of the header type flags a multi-function device and is masked off. Pin 0 means no
    // interrupt is used, line FFh that none is assigned.
    if ((h.headerType & 0x7F) > 2 || h.interruptPin == 0 || h.interruptLine == 0xFF)
        return false;
    out.start = h.interruptLine;
    out.end = 0;
    out.kind = 0;
    return true;
}

void HexDumpToString(std::string& out, const uint8_t* data, uint64_t length, bool withOffsets, bool withText)
{
    out.clear();
    if (!data) {
        out = "(null)";
        return;
    }
    // A dump that fits on one line gets no offset, whatever the caller asked for.
    if (length <= 16)
        withOffsets = false;
    for (uint64_t line = 0; line < length; line += 16) {
        const bool first = line == 0;
        if (!first)
            out += '\n';
        if (withOffsets)
            StringAppendHexOffset(out, static_cast<unsigned>(line));
        std::string text;
        for (uint64_t i = line; i < line + 16; ++i) {
            if (i < length) {
                StringAppendHexByte(out, data[i]);
                text += data[i] >= 32 && data[i] <= 126 ? static_cast<char>(data[i]) : '.';
            } else if (!first) {
                // Blanks replace missing bytes so the text column lines up with the lines above:
                // 20 bytes leave 12 gaps, or 36 blanks, on the second line. A short first line has
                // nothing to align with.
                out.append(3, ' ');
                text += ' ';
            }
        }
        if (withText)
            StringAppendIndented(out, text.c_str());
    }
}
