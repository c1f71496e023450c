// The 16-byte P6 header that opens a legacy microcode patch area and an
// old-kind patch file, and the kinds of area it names.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
typedef struct tagP6PatchHeader {
    uint32_t P6Signum;                 // P6_SIGNUM
    uint32_t P6CPUID;                  // "_P6_" / "_K7_" in an area; the processor id in an old-kind file
    uint16_t P6Length;                 // bytes (kinds 0-3) or KiB (kinds 4, 5)
    uint32_t PhoenixEmbededBlockSize;  // kinds 4, 5: foreign block behind the header
    uint8_t P6PatchID;                 // E_P6_PATCH_ID
    uint8_t ucChkSum;
} P6PATCH_HEADER, *PP6PATCH_HEADER;
#pragma pack(pop)

static_assert(sizeof(P6PATCH_HEADER) == 16, "P6 header layout");
static_assert(offsetof(P6PATCH_HEADER, P6Length) == 8, "P6 header layout");
static_assert(offsetof(P6PATCH_HEADER, PhoenixEmbededBlockSize) == 10, "P6 header layout");
static_assert(offsetof(P6PATCH_HEADER, P6PatchID) == 14, "P6 header layout");
static_assert(offsetof(P6PATCH_HEADER, ucChkSum) == 15, "P6 header layout");

constexpr uint32_t P6_SIGNUM = 0x0A585036;       // '6' 'P' 0x0A58
constexpr uint32_t P6_CPUID_INTEL = 0x5F36505F;  // "_P6_"
constexpr uint32_t P6_CPUID_AMD = 0x5F374B5F;    // "_K7_"
constexpr uint8_t P6_SIGNUM_FIRST_BYTE = 0x36;
constexpr uint32_t P6_HEADER_SIZE = sizeof(P6PATCH_HEADER);
constexpr uint32_t P6_KIB = 1024;

enum E_P6_PATCH_ID : uint8_t {
    P6_PATCH_BRX = 0,
    P6_PATCH_INTEL_V1_FIXED = 1,
    P6_PATCH_INTEL_V1_DYNAMIC = 2,
    P6_PATCH_AMD_FIXED = 3,
    P6_PATCH_INTEL_EXTENDED = 4,
    P6_PATCH_AMD_EXTENDED = 5,
};

// Kinds whose P6Length counts KiB and that carry an embedded block.
inline bool P6IsExtendedKind(uint8_t kind) { return kind == P6_PATCH_INTEL_EXTENDED || kind == P6_PATCH_AMD_EXTENDED; }
