// AMD patch area layouts ("_K7_" areas): the update header with its
// equivalence table and the 64-byte header of a 2048-byte patch block.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
typedef struct tagAmdUpdateHeader {
    uint8_t ucRevision;  // 0
    uint16_t usLength;   // of the update header; the blocks start behind it
    uint8_t ucCpuFamily;
    uint32_t ulVersion;  // the larger value marks the newer update header
    uint16_t usNumOf2kbBlocks;
} AMD_UPDATE_HEADER, *PAMD_UPDATE_HEADER;

typedef struct tagAmdEquivalentTableEntry {
    uint16_t usInstalledProcessorRevisionId;  // 0 ends the table
    uint16_t usEquivalentProcessorRevisionId;
} AMD_EQUIV_TABLE_ENTRY, *PAMD_EQUIV_TABLE_ENTRY;

typedef struct tagAmdMicrocodePatchHeader {
    uint32_t ulDateCode;  // BCD mmddyyyy
    uint32_t ulPatchId;
    uint16_t usMicrocodePatchDataId;
    uint8_t ucMicrocodePatchDataLength;
    uint8_t ucInitializationFlag;
    uint32_t ulMicrocodePatchDataChkSum;  // of the dwords at offsets 64 to 959
    uint32_t ulNorthbridgeDeviceId;
    uint32_t ulHypertransportHubDeviceId;
    uint16_t usProcessorRevisionId;
    uint8_t ucHypertransportHubRevision;
    uint8_t ucNorthbridgeRevision;
    uint8_t ucBiosApiRevision;
    uint8_t ucReserved1[3];
    uint32_t ulMatchRegister[8];
} AMD_MICROCODE_PATCH_HEADER, *PAMD_MICROCODE_PATCH_HEADER;
#pragma pack(pop)

static_assert(sizeof(AMD_UPDATE_HEADER) == 10, "AMD update header layout");
static_assert(offsetof(AMD_UPDATE_HEADER, ulVersion) == 4, "AMD update header layout");
static_assert(offsetof(AMD_UPDATE_HEADER, usNumOf2kbBlocks) == 8, "AMD update header layout");
static_assert(sizeof(AMD_EQUIV_TABLE_ENTRY) == 4, "AMD equivalence entry layout");
static_assert(sizeof(AMD_MICROCODE_PATCH_HEADER) == 64, "AMD patch header layout");
static_assert(offsetof(AMD_MICROCODE_PATCH_HEADER, ulMicrocodePatchDataChkSum) == 12, "AMD patch header layout");
static_assert(offsetof(AMD_MICROCODE_PATCH_HEADER, usProcessorRevisionId) == 24, "AMD patch header layout");
static_assert(offsetof(AMD_MICROCODE_PATCH_HEADER, ucNorthbridgeRevision) == 27, "AMD patch header layout");
static_assert(offsetof(AMD_MICROCODE_PATCH_HEADER, ulMatchRegister) == 32, "AMD patch header layout");

constexpr uint32_t AMD_BLOCK_SIZE = 2048;
constexpr uint32_t AMD_PATCH_HEADER_SIZE = sizeof(AMD_MICROCODE_PATCH_HEADER);
constexpr uint32_t AMD_PATCH_DATA_OFFSET = 64;
constexpr uint32_t AMD_PATCH_DATA_DWORDS = 224;  // offsets 64 to 959
constexpr uint32_t AMD_FILLER_DWORD = 0xFFFFFFFF;
// An import position needs the P6 header, the update header and one table entry.
constexpr uint32_t AMD_IMPORT_MIN_REMAINING = 30;

// The 16-bit processor revision id of a 32-bit processor signature.
inline uint16_t AmdRevisionIdOf(uint32_t ulSignature)
{
    return static_cast<uint16_t>((ulSignature & 0xFF) | ((ulSignature >> 8) & 0xFF00));
}
