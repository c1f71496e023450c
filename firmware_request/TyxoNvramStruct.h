// Requests and records of the NVRAM services (category 7).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tyxostruct.h"

#pragma pack(push, 1)

// Head of the NVRAM image (get response data, also sent in the set request).
typedef struct tagTyxoNvramImageHead {
    uint16_t usStoringPolicy;
    uint16_t usHeaderLength;  // bytes of the head from usHeaderLength on
    uint16_t usHeaderVersion;
    uint32_t ulProjectMajorVersion;
    uint32_t ulProjectMinorVersion;
    uint32_t ulProjectHotfixVersion;
    uint32_t ulBoardNumber;
    uint32_t ulProjectVariant;
} TYXO_NVRAM_IMAGE_HEAD;

// Head of one NVRAM variable record; the UTF-16 name and the data follow it unaligned.
typedef struct tagTyxoNvramVariable {
    uint8_t VendorGuid[16];  // EFI_GUID layout
    uint32_t ulAttributes;
    uint64_t ullVariableSize;
    uint64_t ullVariableNameLength;  // bytes, terminating 0 unit included
} TYXO_NVRAM_VARIABLE;

// Entries with password: version 1 and version 2 (with the encoding byte); the
// password bytes follow.
typedef struct tagTyxoRequestNvramEnter {
    tagTyxoHeaderNvramServices head;
    uint16_t usSetupRights;
    uint16_t usPasswordLength;
} TYXO_REQUEST_NVRAM_ENTER;

typedef struct tagTyxoRequestNvramEnterV2 {
    tagTyxoHeaderNvramServices head;
    uint16_t usSetupRights;
    uint8_t ucEncoding;
    uint16_t usPasswordLength;
} TYXO_REQUEST_NVRAM_ENTER_V2;

typedef struct tagTyxoResponseNvramEnter {
    tagTyxoHeaderNvramServices head;
    uint16_t usReserved;
} TYXO_RESPONSE_NVRAM_ENTER;

typedef struct tagTyxoResponseNvramEnterV2 {
    tagTyxoHeaderNvramServices head;
    uint16_t usReserved;
    uint16_t usSupportedEncoding;
} TYXO_RESPONSE_NVRAM_ENTER_V2;

// Get request: the variable policy, then the exclude/include list and a u16 0.
typedef struct tagTyxoRequestNvramGet {
    tagTyxoHeaderNvramServices head;
    uint16_t usVariablePolicy;
} TYXO_REQUEST_NVRAM_GET;

// Set request: the policies, then the NVRAM head, u16 list length + 2, the list, u16 0
// and the variable data.
typedef struct tagTyxoRequestNvramSet {
    tagTyxoHeaderNvramServices head;
    uint16_t usStoringPolicy;
    uint16_t usVariablePolicy;
} TYXO_REQUEST_NVRAM_SET;

#pragma pack(pop)

static_assert(sizeof(tagTyxoNvramImageHead) == 26, "NVRAM head fields end at 26");
static_assert(offsetof(tagTyxoNvramImageHead, usHeaderLength) == 2, "HeaderLength at 2");
static_assert(sizeof(TYXO_REQUEST_NVRAM_ENTER) == 50 && sizeof(TYXO_REQUEST_NVRAM_ENTER_V2) == 51, "NVRAM entries");
static_assert(sizeof(TYXO_RESPONSE_NVRAM_ENTER) == 48 && sizeof(TYXO_RESPONSE_NVRAM_ENTER_V2) == 50 &&
                  offsetof(TYXO_RESPONSE_NVRAM_ENTER_V2, usSupportedEncoding) == 48,
              "NVRAM entry answers");
static_assert(sizeof(TYXO_REQUEST_NVRAM_GET) == 48 && sizeof(TYXO_REQUEST_NVRAM_SET) == 50, "NVRAM get and set heads");
static_assert(sizeof(tagTyxoNvramVariable) == 36, "variable record head is 36 bytes");
static_assert(offsetof(tagTyxoNvramVariable, ullVariableNameLength) == 28, "name length at 28");

// Size of the head that the client sends when the caller gives none.
enum : uint32_t { TYXO_NVRAM_DEFAULT_HEAD_SIZE = 32 };
