// Generic setting records of the settings API (category 2, sub-function 4): the
// "QVDR" record header and the fixed parts of the get and set requests.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tyxostruct.h"

#pragma pack(push, 1)

typedef struct tagTyxoGenericRecordHeader {
    uint8_t aucSignature[4];  // "QVDR"
    uint8_t ucLength;         // 19
    uint8_t ucChecksum;       // the 19 bytes add up to 0
    uint8_t ucVersion;        // 1
    uint16_t usReadASR;
    uint16_t usWriteASR;
    uint32_t ulCarried;  // kept from the image into a write
    uint32_t ulZero;     // 0 in a write
} TYXO_GENERIC_RECORD_HEADER;

// Get request up to the wire name, which follows at 66.
typedef struct tagTyxoGenericGetRequest {
    tagTyxoHeaderSettingsAPI hdr;  // function 3, sub-function 4, version 2
    uint32_t ulOne;
    uint16_t usReferenceLength;  // 22 + name length
    uint8_t ucOne;
    uint8_t ucChecksum;  // the reference bytes from ucOne add up to 0
    uint16_t usZero;
    uint8_t aucGuid[16];
    uint16_t usNameLength;  // bytes, terminator included
} TYXO_GENERIC_GET_REQUEST;

// Get answer: the record image follows at 60.
typedef struct tagTyxoGenericGetResponse {
    tagTyxoHeaderSettingsAPI hdr;
    uint8_t aucUnread[18];
    uint32_t ulImageLength;
} TYXO_GENERIC_GET_RESPONSE;

// Set request up to the wire name; then at B: u32 7, u32 D, u32 D, u16 0, the record
// header, the payload and the 4-byte hash.
typedef struct tagTyxoGenericSetRequest {
    tagTyxoHeaderSettingsAPI hdr;  // function 4, sub-function 4, version 2
    uint32_t ulOne;
    uint16_t usZero;
    uint16_t usTotal;  // bytes from offset 46 to the end of the hash
    uint8_t ucOne;
    uint8_t ucChecksum;  // the total bytes from ucOne add up to 0
    uint16_t usZero2;
    uint8_t aucGuid[16];
    uint16_t usNameLength;
} TYXO_GENERIC_SET_REQUEST;

typedef struct tagTyxoGenericSetData {
    uint32_t ulSeven;
    uint32_t ulDataLength;
    uint32_t ulDataLength2;
    uint16_t usEmpty;
} TYXO_GENERIC_SET_DATA;

#pragma pack(pop)

static_assert(sizeof(TYXO_GENERIC_RECORD_HEADER) == 19 && offsetof(TYXO_GENERIC_RECORD_HEADER, usWriteASR) == 9,
              "record header");
static_assert(sizeof(TYXO_GENERIC_GET_REQUEST) == 66 && offsetof(TYXO_GENERIC_GET_REQUEST, ucOne) == 44,
              "generic get request");
static_assert(sizeof(TYXO_GENERIC_GET_RESPONSE) == 60 && offsetof(TYXO_GENERIC_GET_RESPONSE, ulImageLength) == 56,
              "generic get answer");
static_assert(sizeof(TYXO_GENERIC_SET_REQUEST) == 68 && offsetof(TYXO_GENERIC_SET_REQUEST, ucOne) == 46,
              "generic set request");
static_assert(sizeof(TYXO_GENERIC_SET_DATA) == 14, "generic set data head");
