// Intel microcode update layouts: the 48-byte update header, the extended
// signature table, and the 16-byte patch header of the old patch format.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
typedef struct tagP6IntelHeader2 {
    uint32_t HeaderVersion;  // 1
    int32_t UpdateRevision;
    uint32_t Date;  // BCD mmddyyyy
    uint32_t ProcessorSignature;
    uint32_t CheckSum;
    uint32_t LoaderRevision;
    uint32_t ProcessorFlags;
    uint32_t DataSize;   // 0: a 2048-byte update
    uint32_t TotalSize;  // when DataSize is not 0
    uint8_t Reserved[12];
} P6INTEL_HEADER2, *PP6INTEL_HEADER2;

typedef struct tagP6IntelExtSigTable {
    uint32_t ExtendedSignatureCount;
    uint32_t ExtendedChecksum;
    uint8_t Reserved[12];
} P6INTEL_EXT_SIG_TABLE, *PP6INTEL_EXT_SIG_TABLE;

typedef struct tagP6IntelExtSig {
    uint32_t ProcessorSignature;
    uint32_t ProcessorFlags;
    uint32_t CheckSum;
} P6INTEL_EXT_SIG, *PP6INTEL_EXT_SIG;

// A record of the old patch format inside an old-kind body.
typedef struct tagP6OldPatchHeader {
    uint32_t Signum;  // OLD_PATCH_SIGNUM
    uint32_t Id;      // bits 8-19: family, model and stepping
    uint8_t Rest[8];
} P6OLD_PATCH_HEADER, *PP6OLD_PATCH_HEADER;
#pragma pack(pop)

static_assert(sizeof(P6INTEL_HEADER2) == 48, "Intel update header layout");
static_assert(offsetof(P6INTEL_HEADER2, ProcessorSignature) == 12, "Intel update header layout");
static_assert(offsetof(P6INTEL_HEADER2, ProcessorFlags) == 24, "Intel update header layout");
static_assert(offsetof(P6INTEL_HEADER2, DataSize) == 28, "Intel update header layout");
static_assert(offsetof(P6INTEL_HEADER2, TotalSize) == 32, "Intel update header layout");
static_assert(sizeof(P6INTEL_EXT_SIG_TABLE) == 20, "extended signature table layout");
static_assert(sizeof(P6INTEL_EXT_SIG) == 12, "extended signature layout");
static_assert(sizeof(P6OLD_PATCH_HEADER) == 16, "old patch header layout");

constexpr uint32_t INTEL_HEADER_SIZE = sizeof(P6INTEL_HEADER2);
constexpr uint32_t INTEL_STANDARD_UPDATE_SIZE = 2048;  // DataSize 0
constexpr uint32_t INTEL_STANDARD_DATA_SIZE = 2000;
constexpr uint32_t INTEL_FILLER_DWORD = 0xFFFFFFFF;
constexpr uint32_t INTEL_FILLER_MAX = 2048;
constexpr uint32_t INTEL_MAX_SIGNATURE_WITHOUT_FLAGS = 0x650;
constexpr uint32_t OLD_PATCH_SIGNUM = 0x0A585544;  // 'D' 'U' 0x0A58
constexpr uint8_t OLD_PATCH_SIGNUM_FIRST_BYTE = 0x44;
constexpr uint32_t INTEL_RECORDED_HEADER_SIZE = 48;
