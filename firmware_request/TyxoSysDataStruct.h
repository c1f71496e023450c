// Requests and records of system data access (0x8000) and the system and product
// information of miscellaneous functions (0x8001).
#pragma once

#include <cstddef>
#include <cstdint>

#include "tyxostruct.h"

#pragma pack(push, 1)

// Response data of 0x8001 function 3.
typedef struct tagTyxoSysAndProductInfo {
    uint16_t BoardId;
    uint8_t OemSubId;  // bits 0-3
    uint8_t SubId;
    uint8_t ucBiosFlagLow;  // bits 1-5: minor-revision prefix
    uint8_t ucBiosFlagHigh;
    uint8_t MinorRevision;
    uint8_t MinorVersion;
    uint8_t MajorVersion;
    uint8_t BiosLevel;  // 0 alpha, 1 beta, other release

    uint8_t MinorRevPrefix() const { return static_cast<uint8_t>((ucBiosFlagLow >> 1) & 0x1F); }
} TYXO_SYS_N_PRODUCT_INFO, *PTYXO_SYS_N_PRODUCT_INFO;

// Response data of 0x8000 function 3.
typedef struct tagSystemDataInfo {
    uint32_t ulItem;
    uint32_t MinDataLength;
    uint32_t MaxDataLength;
    uint32_t CurDataLength;
} SYSTEM_DATA_INFO, *PSYSTEM_DATA_INFO;

// Head of a user-logo system-data item, owned by the module's logo code.
typedef struct tagSystemDataLogoHeader {
    uint8_t abData[32];
} SYSTEM_DATA_LOGO_HEADER;

// Requests of category 0x8000; the legacy head ends at 38.
typedef struct tagTyxoRequestSystemDataId {
    tagTyxoRequest head;  // functions 3 (item information) and 4 (read)
    uint32_t ulDataId;
    uint32_t ulAccessKey;
} TYXO_REQUEST_SYSTEM_DATA_ID;

typedef struct tagTyxoResponseSystemDataInfo {
    tagTyxoRequest head;
    SYSTEM_DATA_INFO info;
} TYXO_RESPONSE_SYSTEM_DATA_INFO;

typedef struct tagTyxoRequestSystemDataWrite {
    tagTyxoRequest head;
    uint32_t ulDataId;
    uint32_t ulAccessKey;
    uint32_t ulSize;  // the data follows
} TYXO_REQUEST_SYSTEM_DATA_WRITE;

// Read answer: the length of the item's data, then the data.
typedef struct tagTyxoResponseSystemDataRead {
    tagTyxoRequest head;
    uint32_t ulDataSize;
} TYXO_RESPONSE_SYSTEM_DATA_READ;

typedef struct tagTyxoRequestSystemDataEnumerate {
    tagTyxoRequest head;
    uint32_t ulAccessKey;
} TYXO_REQUEST_SYSTEM_DATA_ENUMERATE;

enum : uint32_t { TYXO_SYSTEM_DATA_MAX_IDS = 128 };

typedef struct tagTyxoResponseSystemDataEnumerate {
    tagTyxoRequest head;
    uint32_t aulIds[TYXO_SYSTEM_DATA_MAX_IDS];  // ended by a zero id unless all are used
} TYXO_RESPONSE_SYSTEM_DATA_ENUMERATE;

// Item-information request of the user logo that carries the logo head after the id and key.
typedef struct tagTyxoRequestSystemDataLogo {
    tagTyxoRequest head;
    uint32_t ulDataId;
    uint32_t ulAccessKey;
    SYSTEM_DATA_LOGO_HEADER logo;
} TYXO_REQUEST_SYSTEM_DATA_LOGO;

typedef struct tagTyxoResponseSysAndProductInfo {
    tagTyxoRequest head;
    TYXO_SYS_N_PRODUCT_INFO info;
} TYXO_RESPONSE_SYS_N_PRODUCT_INFO;

#pragma pack(pop)

static_assert(sizeof(tagTyxoSysAndProductInfo) == 10, "product record is 10 bytes");
static_assert(offsetof(tagTyxoSysAndProductInfo, MinorRevision) == 6, "BiosVersion starts at 6");
static_assert(sizeof(tagSystemDataInfo) == 16, "item information is 16 bytes");
static_assert(sizeof(tagSystemDataLogoHeader) == 32, "logo header is 32 bytes");
static_assert(sizeof(TYXO_REQUEST_SYSTEM_DATA_ID) == 46 && offsetof(TYXO_REQUEST_SYSTEM_DATA_ID, ulAccessKey) == 42,
              "id request");
static_assert(sizeof(TYXO_RESPONSE_SYSTEM_DATA_INFO) == 54, "item information answer");
static_assert(sizeof(TYXO_REQUEST_SYSTEM_DATA_WRITE) == 50, "write request head");
static_assert(sizeof(TYXO_RESPONSE_SYSTEM_DATA_READ) == 42, "read answer head");
static_assert(sizeof(TYXO_REQUEST_SYSTEM_DATA_ENUMERATE) == 42, "enumeration request");
static_assert(sizeof(TYXO_RESPONSE_SYSTEM_DATA_ENUMERATE) == 550, "enumeration answer");
static_assert(sizeof(TYXO_REQUEST_SYSTEM_DATA_LOGO) == 78 && offsetof(TYXO_REQUEST_SYSTEM_DATA_LOGO, logo) == 46,
              "logo request");
static_assert(sizeof(TYXO_RESPONSE_SYS_N_PRODUCT_INFO) == 48, "product answer");
