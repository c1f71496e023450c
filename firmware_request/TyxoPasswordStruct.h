// Requests of the settings API (category 2) for password properties (function 3,
// sub-function 3) and password sets (function 4, sub-function 3), versions 1 to 3.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tyxostruct.h"

#pragma pack(push, 1)

typedef struct tagTyxoRequPasswordProperties {
    tagTyxoHeaderSettingsAPI hdr;
    uint16_t usPasswordType;
} TYXO_REQU_PASSWORD_PROPERTIES;

typedef struct tagTyxoRequHDPasswordProperties {
    tagTyxoHeaderSettingsAPI hdr;
    uint16_t usPasswordType;  // 4
    uint16_t usDriveNr;
    uint16_t usHDPasswordType;
} TYXO_REQU_HD_PASSWORD_PROPERTIES;

typedef struct tagTyxoRequPasswordPropertiesV3 {
    tagTyxoHeaderSettingsAPI hdr;
    uint16_t usPasswordType;
    uint16_t usDriveNr;
} TYXO_REQU_PASSWORD_PROPERTIES_V3;

typedef struct tagTyxoRespPasswordProperties {
    tagTyxoHeaderSettingsAPI hdr;
    uint16_t usStoringPolicy;
    uint16_t usProperties;
    uint8_t ucMinLength;
    uint8_t ucMaxLength;
} TYXO_RESP_PASSWORD_PROPERTIES;

// Version 3 adds the encoding; three lists {u16 byte length, units} follow.
typedef struct tagTyxoRespPasswordPropertiesV3 {
    TYXO_RESP_PASSWORD_PROPERTIES v1;
    uint8_t ucEncoding;
} TYXO_RESP_PASSWORD_PROPERTIES_V3;

// Set heads: the old password follows with its length word in front; then the new
// password's length word and bytes.
typedef struct tagTyxoRequSetPassword {
    tagTyxoHeaderSettingsAPI hdr;
    uint16_t usPasswordType;
    uint16_t usStoringPolicy;
    uint16_t usOldLength;
} TYXO_REQU_SET_PASSWORD;

typedef struct tagTyxoRequSetPasswordV2 {
    tagTyxoHeaderSettingsAPI hdr;
    uint16_t usPasswordType;
    uint16_t usStoringPolicy;
    uint16_t usDriveNr;
    uint16_t usHDPasswordType;
    uint16_t usOldLength;
} TYXO_REQU_SET_PASSWORD_V2;

typedef struct tagTyxoRequSetPasswordV3 {
    tagTyxoHeaderSettingsAPI hdr;
    uint16_t usPasswordType;
    uint16_t usStoringPolicy;
    uint16_t usDriveNr;
    uint8_t ucEncoding;
    uint16_t usOldLength;
} TYXO_REQU_SET_PASSWORD_V3;

#pragma pack(pop)

static_assert(sizeof(TYXO_REQU_PASSWORD_PROPERTIES) == 40 && sizeof(TYXO_REQU_HD_PASSWORD_PROPERTIES) == 44 &&
                  sizeof(TYXO_REQU_PASSWORD_PROPERTIES_V3) == 42,
              "password property requests");
static_assert(sizeof(TYXO_RESP_PASSWORD_PROPERTIES) == 44 && sizeof(TYXO_RESP_PASSWORD_PROPERTIES_V3) == 45,
              "password property answers");
static_assert(sizeof(TYXO_REQU_SET_PASSWORD) == 44 && sizeof(TYXO_REQU_SET_PASSWORD_V2) == 48 &&
                  sizeof(TYXO_REQU_SET_PASSWORD_V3) == 47,
              "password set heads");
