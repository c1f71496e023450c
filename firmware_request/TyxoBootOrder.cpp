/*
 * Turns the codes and packed words of legacy and UEFI boot order records into readable text. Fixed
 * names come back as pointers to string literals, while composed texts go into a CString supplied
 * by the caller, and the returned pointer lasts only as long as that object's content. Unknown
 * codes give a placeholder or a number, except that ClassNameToString returns null and leaves the
 * numeric form to its caller. Device path nodes are taken apart byte by byte, with the usable
 * length checked before a field is read.
 */
#include "TyxoBootOrder.h"

#include <cstring>

#include "CZoltTrace.h"

namespace TYXOENUM {

const char* ToString(TYXO_BIOS_SETUP_BOOT_ORDER_TYPE type)
{
    static const char* const s_apsz[] = {"BootOrderUndefined", "BootOrderDefault", "BootOrderCurrent",
                                         "BootOrderNextBootOnly"};
    // The enum's underlying type is unsigned, so one upper bound suffices: 3 gives
    // "BootOrderNextBootOnly", 4 the fallback.
    return type < 4 ? s_apsz[type] : "<undefined>";
}

const char* ToString(tagTyxoSettingsApiBootDeviceType type)
{
    static const char* const s_apszLegacy[] = {
        "Unknown Device 0x00", "Floppy",          "Hard Disk",       "CD Rom",       "Legacy Network Card",
        "LAN Remote Boot",     "Hard Disk 1",     "Hard Disk 2",     "Hard Disk 3",  "USB Hard Disk 0",
        "USB Hard Disk 1",     "USB Hard Disk 2", "USB Hard Disk 3", "USB Memory 0", "USB Memory 1",
        "USB Memory 2",        "USB Memory 3",    "USB CD Rom 0",    "USB CD Rom 1", "USB CD Rom 2",
        "USB CD Rom 3"};
    static const char* const s_apszUefi[] = {
        "Unknown UEFI Device",      "UEFI  Floppy",         "UEFI  Hard Disk",      "UEFI CD Rom",
        "UEFI Legacy Network Card", "UEFI LAN Remote Boot", "UEFI Hard Disk 1",     "UEFI Hard Disk 2",
        "UEFI Hard Disk 3",         "UEFI USB Hard Disk 0", "UEFI USB Hard Disk 1", "UEFI USB Hard Disk 2",
        "UEFI USB Hard Disk 3",     "UEFI USB Memory 0",    "UEFI USB Memory 1",    "UEFI USB Memory 2",
        "UEFI USB Memory 3",        "UEFI USB CD Rom 0",    "UEFI USB CD Rom 1",    "UEFI USB CD Rom 2",
        "UEFI USB CD Rom 3"};
    const uint8_t uc = type;
    if (uc <= 0x14)
        return s_apszLegacy[uc];
    // UEFI types repeat the legacy list with bit 7 set: 0x91 becomes index 0x11, "UEFI USB CD Rom
    // 0", as legacy 0x11 is "USB CD Rom 0". Both arrays need 21 names to match the bounds 0x14 and
    // 0x94.
    if (uc >= 0x80 && uc <= 0x94)
        return s_apszUefi[uc - 0x80];
    if (uc == 0xFF)
        return "No Device ";
    return "<unknown>";
}

}  // namespace TYXOENUM

namespace UEFITYPE {

namespace {

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The cast precedes the shift because uint16_t is promoted to signed int, which cannot hold a high
// half of 0x8000 or more shifted by 16. Le64 casts because a 32-bit value cannot be shifted by 32.
uint32_t Le32(const uint8_t* p) { return Le16(p) | static_cast<uint32_t>(Le16(p + 2)) << 16; }
uint64_t Le64(const uint8_t* p) { return Le32(p) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

// Returns null for a pair without a row, which tells DevicePathNodeToString to handle the node
// itself. The texts are templates, printed without real values. Pci, PcCard, MemoryMapped and
// plain Acpi nodes have no row, as a match here would bypass their decoding.
const char* FixedText(uint8_t ucType, uint8_t ucSub)
{
    struct Row {
        uint8_t ucType, ucSub;
        const char* psz;
    };
    static const Row s_rows[] = {
        {1, 4, "VenHw(Guid, Data)"},
        {1, 5, "Ctrl(Controller)"},
        {2, 2, "AcpiEx(HID,CID,UID,HIDSTR,CIDSTR,UIDSTR)"},
        {3, 1, "Ata(Controller,Drive,LUN)"},
        {3, 2, "Scsi(PUN,LUN)"},
        {3, 3, "Fibre(WWN,LUN)"},
        {3, 4, "I1394(GUID)"},
        {3, 5, "USB(Port,Interface)"},
        {3, 6, "I2O(TID)"},
        {3, 9, "Infiniband(Flags, Guid, ServiceId, TargetId, DeviceId)"},
        {3, 10, "VenMsg(Guid, Data)"},
        {3, 11, "MAC(MacAddr, IfType)"},
        {3, 12, "IPv4(RemoteIp, Protocol, Type, LocalIp)"},
        {3, 13, "IPv6(RemoteIp, Protocol, Type, LocalIp)"},
        {3, 14, "Uart(Baud, DataBits, Parity, StopBits)"},
        {3, 15, "UsbClass(VID,PID,Class,SubClass,Protocol)"},
        {3, 16, "UsbWwid(VID,PID,InterfaceNumber,\xE2\x80\x9DWWID\xE2\x80\x9D)"},
        {3, 17, "Unit(LUN)"},
        {3, 18, "Sata (HPN, PMPN, LUN)"},
        {3, 19, "iSCSI (TargetName, PortalGroup, LUN, HeaderDigest, DataDigest,Authentication, Protocol)"},
        {4, 1, "HD(Partition,Type,Signature,Start, Size)"},
        {4, 2, "CDROM(Entry,Start,Size)"},
        {4, 3, "VenMedia(GUID, Data)"},
        {4, 4, "File"},
        {4, 5, "Media(Guid)"},
    };
    for (const Row& r : s_rows)
        if (r.ucType == ucType && r.ucSub == ucSub)
            return r.psz;
    return nullptr;
}

}  // namespace

// Each set bit adds its name and a trailing bar, so 0x0005 gives "Active|ForceReconnect|"; with
// none of the four bits set the text is empty.
const char* ToString(const BOOT_ORDER_UEFI_ATTRIBUTES& attributes, CString& out)
{
    out.Empty();
    if (attributes.us & 0x01)
        out += "Active|";
    if (attributes.us & 0x04)
        out += "ForceReconnect|";
    if (attributes.us & 0x02)
        out += "Graphics|";
    if (attributes.us & 0x08)
        out += "Hidden|";
    return out;
}

// Bit 15 chooses the list: class 2 is "Harddisk" with it and "UEFI:CD-ROM" without. Class 0 and
// unlisted classes return null, so test the result before formatting it.
const char* ClassNameToString(const BOOT_ORDER_UEFI_UNIQUE_ID& id)
{
    const uint32_t ulClass = id.ul & 0x7FFF;
    if (id.ul & 0x8000) {
        static const char* const s_apsz[] = {nullptr, "Floppy", "Harddisk", "CDROM", "PCMCIA", "USB", "LAN"};
        if (ulClass >= 1 && ulClass <= 6)
            return s_apsz[ulClass];
        return ulClass == 0x80 ? "BEV" : nullptr;
    }
    static const char* const s_apsz[] = {nullptr,
                                         "UEFI:HardDrive",
                                         "UEFI:CD-ROM",
                                         "UEFI:VendorDefined",
                                         "UEFI:FilePath",
                                         "UEFI:MediaProtocol",
                                         "UEFI:PIWGFirmwareFile",
                                         "UEFI:PIWGFirmwareVolume",
                                         "UEFI:RelativeOffsetRange"};
    if (ulClass >= 1 && ulClass <= 8)
        return s_apsz[ulClass];
    return ulClass == 0xFF ? "UEFI:UNKNOWN" : nullptr;
}

const char* ToString(const BOOT_ORDER_UEFI_UNIQUE_ID& id, CString& out)
{
    const char* pszName = ClassNameToString(id);
    if (pszName) {
        // 0x00018002 has bit 15 set, class 2 and instance 1, and becomes "Harddisk1".
        out.Format("%s%u", pszName, id.ul >> 16);
    } else {
        // Bit 15 is masked out, so 0x00030050 and 0x00038050 both print as 0x0050.0003. This must
        // come before the trace call, which prints the text.
        out.Format("0x%4.4x.%4.4x", id.ul & 0x7FFF, id.ul >> 16);
        g_trc.OutTV2(TRC_LEVEL_WARNING, "const char* UEFITYPE::ToString(const BOOT_ORDER_UEFI_UNIQUE_ID&, CString&)",
                     "Internal", "Unknown class identifier", "cs=%s", static_cast<const char*>(out));
    }
    return out;
}

const char* DevicePathNodeToString(const uint8_t* p, size_t nAvailable, CString& out)
{
    if (nAvailable < sizeof(UEFI_DEVICE_PATH)) {
        out = "<short device path node>";
        return out;
    }
    // Fields count only inside the node's length and the bytes that are there.
    size_t n = Le16(p + 2);
    // A node claiming 24 bytes with only 10 present counts as 10 long, so has(24) fails and the
    // short form is printed.
    if (n > nAvailable)
        n = nAvailable;
    const uint8_t ucType = p[0], ucSub = p[1];
    auto has = [n](size_t nEnd) { return nEnd <= n; };
    if (const char* psz = FixedText(ucType, ucSub)) {
        out = psz;
    } else if (ucType == 1 && ucSub == 1) {
        // Byte 5 is printed before byte 4, giving device, then function: bytes 00 1F at offset 4
        // become Pci(31,0).
        if (has(6))
            out.Format("Pci(%d,%d)", p[5], p[4]);
        else
            out = "Pci(<short node>)";
    } else if (ucType == 1 && ucSub == 2) {
        if (has(5))
            out.Format("PcCard(%d)", p[4]);
        else
            out = "PcCard(<short node>)";
    } else if (ucType == 1 && ucSub == 3) {
        if (has(24))
            out.Format("MemoryMapped(0x%8.8lx,0x%16.16llx,0x%16.16llx)", static_cast<unsigned long>(Le32(p + 4)),
                       static_cast<unsigned long long>(Le64(p + 8)), static_cast<unsigned long long>(Le64(p + 16)));
        else
            out = "MemoryMapped(<short node>)";
    } else if (ucType == 1) {
        // Catches the remaining hardware subtypes, so a branch for a new one must stand above it.
        out.Format("Hardware(subtype=%d)", ucSub);
    } else if (ucType == 2 && ucSub == 1) {
        if (has(8)) {
            const uint16_t w = Le16(p + 4);
            // Three 5-bit letters are packed lowest first, with 1 standing for A: 0x41D0 yields
            // 0x10, 0x0E and 0x10, hence PNP.
            out.Format("Acpi(%c%c%c%d)", 0x40 + (w & 0x1F), 0x40 + ((w >> 5) & 0x1F), 0x40 + ((w >> 10) & 0x1F),
                       Le16(p + 6));
        } else {
            out = "Acpi(<short node>)";
        }
    } else if (ucType == 2) {
        out.Format("Acpi(subtype=%d)", ucSub);
    } else if (ucType == 3) {
        out.Format("Messaging(subtype=%d)", ucSub);
    } else if (ucType == 4) {
        out.Format("MediaPath(subtype=%d)", ucSub);
    } else {
        out.Format("unknown ucType=%u", ucType);
    }
    return out;
}

const char* ToString(const UEFI_DEVICE_PATH& node, CString& out)
{
    // The node's own length serves as the available size, so that many bytes must really lie in
    // memory from the node's start. If the node may be cut off, call DevicePathNodeToString with
    // the real count.
    return DevicePathNodeToString(reinterpret_cast<const uint8_t*>(&node), node.usLength, out);
}

}  // namespace UEFITYPE
