// Layouts of the firmware file system of the UEFI Platform Initialization
// specification (volume 3): volume headers, FFS file headers, section headers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CEfiGuid.h"

typedef uint32_t EFI_FVB_ATTRIBUTES_2;
typedef uint8_t EFI_FV_FILETYPE;
typedef uint8_t EFI_FFS_FILE_ATTRIBUTES;
typedef uint8_t EFI_FFS_FILE_STATE;
typedef uint8_t EFI_FFS_FILE_HEADER_STATE;
typedef uint8_t EFI_SECTION_TYPE;
typedef uint16_t EFI_FFS_GUIDED_SECTION_HEADER_ATTRIBUTES;

#pragma pack(push, 1)

// One run of equal flash blocks: 0x100 blocks of 0x1000 bytes describe 1 MiB. The map is a
// sequence of such runs closed by an entry of zeros.
typedef struct {
    uint32_t NumBlocks;
    uint32_t Length;
} EFI_FV_BLOCK_MAP_ENTRY;

// The fixed 56 bytes of the header; the block map follows directly, which is why CheckCandidate
// starts reading entries at this size.
typedef struct {
    uint8_t ZeroVector[16];
    EFI_GUID FileSystemGuid;
    // Length of the whole volume in bytes, header included.
    uint64_t FvLength;
    uint32_t Signature;
    EFI_FVB_ATTRIBUTES_2 Attributes;
    // Counts the block map as well: one run and the terminator make 56 + 16 = 72.
    uint16_t HeaderLength;
    // Chosen so that the 16-bit words of the header and block map add up to 0.
    uint16_t Checksum;
    // Counted from the start of the volume; 0 means that there is no extended header.
    uint16_t ExtHeaderOffset;
    uint8_t Reserved;
    uint8_t Revision;
} EFI_FIRMWARE_VOLUME_HEADER;

typedef struct {
    EFI_GUID FvName;
    uint32_t ExtHeaderSize;
} EFI_FIRMWARE_VOLUME_EXT_HEADER;

typedef struct {
    uint8_t Header;
    uint8_t File;
} EFI_FFS_INTEGRITY_CHECK;

// 24 bytes; the large form (attribute FFS_ATTRIB_LARGE_FILE) is followed by
// the 64-bit ExtendedSize, which the holder then keeps as its bytes 24 to 31.
typedef struct {
    EFI_GUID Name;
    EFI_FFS_INTEGRITY_CHECK IntegrityCheck;
    EFI_FV_FILETYPE Type;
    EFI_FFS_FILE_ATTRIBUTES Attributes;
    // A 24-bit little-endian number that includes the header: bytes 00 10 00 mean 4096. Files of
    // 16 MiB or more need ExtendedSize.
    uint8_t Size[3];
    EFI_FFS_FILE_STATE State;
} EFI_FFS_FILE_HEADER;

typedef struct {
    EFI_FFS_FILE_HEADER Base;
    uint64_t ExtendedSize;
} EFI_FFS_FILE_HEADER2;

// The common section header and the type-specific fields behind it, sized
// for the largest form (GUID_DEFINED).
typedef struct {
    uint8_t Size[3];
    EFI_SECTION_TYPE Type;
    // Starts at byte 4, and which member applies depends on Type. The struct takes the 24 bytes of
    // the GUID form, so sizeof is no minimum for the others: the compression form ends after 9
    // bytes, the version number after 6.
    union {
        struct {
            uint32_t UncompressedLength;
            uint8_t CompressionType;
        } Compression;
        struct {
            EFI_GUID SectionDefinitionGuid;
            // Counted from the start of the section, so bytes between the fixed fields and the
            // data belong to the GUID's own header.
            uint16_t DataOffset;
            uint16_t Attributes;
        } Guided;
        struct {
            uint16_t BuildNumber;
        } Version;
        struct {
            EFI_GUID SubTypeGuid;
        } FreeformSubtype;
    } u;
} EFI_SECTION_HEADER;

typedef struct {
    EFI_FVB_ATTRIBUTES_2 FvAttributes;
    EFI_GUID FvFormat;
    EFI_GUID FvName;
    uint64_t FvStart;
    uint64_t FvSize;
} EFI_FV_INFO;

#pragma pack(pop)

// These structs are laid directly over image bytes, so a changed field or lost packing must stop
// the build rather than shift each later field.
static_assert(sizeof(EFI_FV_BLOCK_MAP_ENTRY) == 8, "block map entry");
static_assert(sizeof(EFI_FIRMWARE_VOLUME_HEADER) == 56, "volume header");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, FvLength) == 32, "FvLength");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Attributes) == 44, "Attributes");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Checksum) == 50, "Checksum");
static_assert(offsetof(EFI_FIRMWARE_VOLUME_HEADER, Revision) == 55, "Revision");
static_assert(sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER) == 20, "extended header");
static_assert(sizeof(EFI_FFS_FILE_HEADER) == 24, "FFS header");
static_assert(offsetof(EFI_FFS_FILE_HEADER, State) == 23, "FFS state");
static_assert(sizeof(EFI_FFS_FILE_HEADER2) == 32, "large FFS header");
static_assert(sizeof(EFI_SECTION_HEADER) == 24, "section header");
static_assert(offsetof(EFI_SECTION_HEADER, u.Compression.CompressionType) == 8, "CompressionType");
static_assert(offsetof(EFI_SECTION_HEADER, u.Guided.DataOffset) == 20, "DataOffset");
static_assert(sizeof(EFI_FV_INFO) == 52, "EFI_FV_INFO");

enum : uint32_t {
    EFI_FVH_SIGNATURE = 0x4856465F,  // "_FVH"
    // When set, erased flash reads as ones, and the file State bits are stored inverted.
    EFI_FVB2_ERASE_POLARITY = 0x00000800,
};

// The groups belong to different header fields and reuse the same numbers, so a constant is
// meaningful only against its own field: 0x01 is a large file, a raw file type and a compression
// section.
enum : uint8_t {
    FFS_ATTRIB_LARGE_FILE = 0x01,
    FFS_ATTRIB_FIXED = 0x04,
    // A three-bit code in bits 3 to 5; masked and shifted right by 3, 0x18 gives code 3.
    FFS_ATTRIB_DATA_ALIGNMENT = 0x38,
    FFS_ATTRIB_CHECKSUM = 0x40,

    // The State bits are set one after the other and stay set, so the highest one tells the state.
    // A complete file has 0x07, stored as 0xF8 under erase polarity 1.
    EFI_FILE_HEADER_CONSTRUCTION = 0x01,
    EFI_FILE_HEADER_VALID = 0x02,
    EFI_FILE_DATA_VALID = 0x04,
    EFI_FILE_MARKED_FOR_UPDATE = 0x08,
    EFI_FILE_DELETED = 0x10,
    EFI_FILE_HEADER_INVALID = 0x20,

    EFI_FV_FILETYPE_RAW = 0x01,
    EFI_FV_FILETYPE_FREEFORM = 0x02,
    EFI_FV_FILETYPE_SECURITY_CORE = 0x03,
    EFI_FV_FILETYPE_DRIVER = 0x07,
    EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE = 0x0B,
    EFI_FV_FILETYPE_FFS_PAD = 0xF0,
    EFI_FV_FILETYPE_FFS_MAX = 0xFF,

    EFI_SECTION_COMPRESSION = 0x01,
    EFI_SECTION_GUID_DEFINED = 0x02,
    EFI_SECTION_PE32 = 0x10,
    EFI_SECTION_DXE_DEPEX = 0x13,
    EFI_SECTION_VERSION = 0x14,
    EFI_SECTION_USER_INTERFACE = 0x15,
    EFI_SECTION_FIRMWARE_VOLUME_IMAGE = 0x17,
    EFI_SECTION_RAW = 0x19,

    EFI_NOT_COMPRESSED = 0x00,
    EFI_STANDARD_COMPRESSION = 0x01,
    EFI_CUSTOMIZED_COMPRESSION = 0x02,
};

// File systems and section definitions named by GUID (registry text form).
#define EFI_FIRMWARE_FILE_SYSTEM_GUID_TEXT "7A9354D9-0468-444A-81CE-0BF617D890DF"
// The first three groups of the text are numbers stored little-endian, so this GUID begins with
// the bytes 78 E5 8C 8C in an image.
#define EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT "8C8CE578-8A3D-4F1C-9935-896185C32DD3"
#define EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A"
#define TIANO_CUSTOM_DECOMPRESS_GUID_TEXT "A31280AD-481E-41B6-95E8-127F4C984779"
#define LZMA_CUSTOM_DECOMPRESS_GUID_TEXT "EE4E5898-3914-4259-9D6E-DC7BD79403CF"
#define LZMAF86_CUSTOM_DECOMPRESS_GUID_TEXT "D42AE6BD-1352-4BFB-909A-CA72A6EAE889"
#define EFI_MICROCODE_FILE_GUID_TEXT "C512C56D-0A81-47C3-81AE-E0A10576B778"
