// Firmware table layouts the inventory reads: the SMBIOS 2.1 and 3.0 entry
// points, the structure header with the system-slot (type 9) and
// onboard-device (type 41) fields, and the PCI IRQ routing table ("$PIR").
#pragma once

#include <stddef.h>
#include <stdint.h>

#pragma pack(push, 1)
// The 32-bit entry point, with two checksums: checksum makes the bytes counted by length add up to
// 0 modulo 256, and intermediateChecksum does the same for the 15 bytes from intermediateAnchor to
// the end.
struct _DMI_21_EPS {
    char anchor[4];  // "_SM_"
    uint8_t checksum;
    uint8_t length;
    uint8_t majorVersion;
    uint8_t minorVersion;
    uint16_t maxStructureSize;
    uint8_t revision;
    uint8_t formattedArea[5];
    char intermediateAnchor[5];  // "_DMI_"
    uint8_t intermediateChecksum;
    uint16_t tableLength;
    uint32_t tableAddress;
    uint16_t structureCount;
    uint8_t bcdRevision;
};

// The 64-bit entry point. It has no structure count, so a walk over the table has to stop at the
// end structure or at tableMaxSize.
struct _DMI_30_EPS {
    char anchor[5];  // "_SM3_"
    uint8_t checksum;
    uint8_t length;
    uint8_t majorVersion;
    uint8_t minorVersion;
    uint8_t docRevision;
    uint8_t revision;
    uint8_t reserved;
    // An upper bound; the structures may end earlier.
    uint32_t tableMaxSize;
    uint64_t tableAddress;
};

struct SmbiosStructureHeader {
    uint8_t type;
    // The structure's strings start this many bytes after its beginning, so a field is present
    // only when it ends within length.
    uint8_t length;  // formatted area, header included
    uint16_t handle;
};

// System Slots (type 9), the fields up to the device/function number.
struct SmbiosSystemSlot {
    SmbiosStructureHeader header;
    // Number of a string behind the formatted area, counted from 1; 0 means none.
    uint8_t designation;
    uint8_t slotType;
    uint8_t dataBusWidth;
    uint8_t currentUsage;
    uint8_t slotLength;
    uint16_t slotId;
    uint8_t characteristics1;
    uint8_t characteristics2;
    // A structure of length 0Dh ends just before this field; there, reading segment, bus or
    // deviceFunction would return string bytes.
    uint16_t segment;
    uint8_t bus;
    // Device in bits 7..3 and function in bits 2..0: FAh is device 31, function 2.
    uint8_t deviceFunction;
};

// Onboard Devices Extended Information (type 41).
struct SmbiosOnboardDevice {
    SmbiosStructureHeader header;
    uint8_t designation;
    uint8_t deviceType;
    uint8_t typeInstance;
    uint16_t segment;
    uint8_t bus;
    uint8_t deviceFunction;
};

struct IRQ_ROUTING_TABLE_HEADER {
    char signature[4];  // "$PIR"
    uint8_t minorVersion;
    uint8_t majorVersion;
    // Counts the header and the entries in bytes: 128 means (128 - 32) / 16 = 6 entries.
    uint16_t tableSize;
    uint8_t routerBus;
    uint8_t routerDeviceFunction;
    uint16_t exclusiveIrqs;
    uint32_t compatibleRouter;
    uint32_t miniportData;
    uint8_t reserved[11];
    uint8_t checksum;
};

struct IRQ_ROUTING_TABLE_ENTRY {
    uint8_t bus;
    uint8_t device;  // device number in bits 7..3
    // One element for each interrupt pin, INTA# to INTD#. Pins with the same non-zero link value
    // are wired together; link 0 means not connected.
    struct {
        uint8_t link;
        // Bit n stands for IRQ n: 0C00h allows IRQ 10 and 11.
        uint16_t bitmap;
    } pins[4];
    uint8_t slot;  // 0: built in
    uint8_t reserved;
};
#pragma pack(pop)

// These checks hold the structures to the firmware's byte offsets, since they are laid over raw
// table bytes. Without the packing this one would be padded to 32 bytes.
static_assert(sizeof(_DMI_21_EPS) == 31, "2.1 entry point is 31 bytes");
static_assert(offsetof(_DMI_21_EPS, length) == 0x05, "length at 0x05");
static_assert(offsetof(_DMI_21_EPS, revision) == 0x0A, "revision at 0x0A");
static_assert(offsetof(_DMI_21_EPS, intermediateAnchor) == 0x10, "_DMI_ at 0x10");
static_assert(offsetof(_DMI_21_EPS, tableLength) == 0x16, "table length at 0x16");
static_assert(offsetof(_DMI_21_EPS, tableAddress) == 0x18, "table address at 0x18");
static_assert(offsetof(_DMI_21_EPS, structureCount) == 0x1C, "count at 0x1C");
static_assert(offsetof(_DMI_21_EPS, bcdRevision) == 0x1E, "BCD revision at 0x1E");
static_assert(sizeof(_DMI_30_EPS) == 24, "3.0 entry point is 24 bytes");
static_assert(offsetof(_DMI_30_EPS, length) == 0x06, "length at 0x06");
static_assert(offsetof(_DMI_30_EPS, majorVersion) == 0x07, "major at 0x07");
static_assert(offsetof(_DMI_30_EPS, revision) == 0x0A, "revision at 0x0A");
static_assert(offsetof(_DMI_30_EPS, tableMaxSize) == 0x0C, "maximum size at 0x0C");
static_assert(offsetof(_DMI_30_EPS, tableAddress) == 0x10, "table address at 0x10");
static_assert(sizeof(SmbiosStructureHeader) == 4, "structure header is 4 bytes");
static_assert(offsetof(SmbiosSystemSlot, slotType) == 0x05, "slot type at 0x05");
static_assert(offsetof(SmbiosSystemSlot, currentUsage) == 0x07, "current usage at 0x07");
static_assert(offsetof(SmbiosSystemSlot, slotId) == 0x09, "slot id at 0x09");
static_assert(offsetof(SmbiosSystemSlot, bus) == 0x0F, "bus at 0x0F");
static_assert(sizeof(SmbiosSystemSlot) == 0x11, "type 9 fields end at 0x11");
static_assert(offsetof(SmbiosOnboardDevice, bus) == 0x09, "bus at 0x09");
static_assert(sizeof(SmbiosOnboardDevice) == 0x0B, "type 41 fields end at 0x0B");
static_assert(sizeof(IRQ_ROUTING_TABLE_HEADER) == 32, "routing table header is 32 bytes");
static_assert(offsetof(IRQ_ROUTING_TABLE_HEADER, tableSize) == 0x06, "table size at 0x06");
static_assert(offsetof(IRQ_ROUTING_TABLE_HEADER, checksum) == 0x1F, "checksum at 0x1F");
// Natural alignment would put a gap between link and bitmap and make the entry 20 bytes, so
// stepping through the table would go astray.
static_assert(sizeof(IRQ_ROUTING_TABLE_ENTRY) == 16, "routing entry is 16 bytes");
static_assert(offsetof(IRQ_ROUTING_TABLE_ENTRY, slot) == 0x0E, "slot at 0x0E");

// The arrays include a terminator that the anchor fields lack: this one is 5 bytes, the field 4.
// Comparisons have to use the field's size.
const char kSmbios21Anchor[] = "_SM_";
const char kSmbios30Anchor[] = "_SM3_";
const char kPirSignature[] = "$PIR";
const uint8_t kSmbiosTypeSystemSlot = 9;
const uint8_t kSmbiosTypeOnboardDevice = 41;
// Type of the structure that closes the table.
const uint8_t kSmbiosTypeEnd = 127;
const uint8_t kSmbiosSlotUsageUnavailable = 5;
// The largest table the memory path copies.
const uint64_t kSmbiosMaxTableLength = 16u * 1024 * 1024;

// The kernel's own copies of the entry point and the table, readable as files without mapping
// physical memory.
const char kSysfsSmbiosEntryPoint[] = "/sys/firmware/dmi/tables/smbios_entry_point";
const char kSysfsSmbiosTable[] = "/sys/firmware/dmi/tables/DMI";
// A text file of NAME=address lines, in which the SMBIOS entries give the physical address of an
// entry point.
const char kSysfsEfiSystab[] = "/sys/firmware/efi/systab";
const char kProcEfiSystab[] = "/proc/efi/systab";
const char kEsxSmbiosDevice[] = "/vmfs/devices/char/mem/smbios";
