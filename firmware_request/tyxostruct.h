// Data types of the firmware request interface and their text forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CString.h"
#include "UefiBiosId.h"
#include "vahtyxo_ioctl.h"

// Bit set saying when the firmware applies a written setup value.
typedef uint16_t TYXO_BIOS_SETUP_STORING_POLICY;

#pragma pack(push, 1)
// Property bits of a setup item; the texts look at the low byte.
typedef union tagTyxoBiosSetupItemProperties {
    uint16_t us;
    struct {
        uint16_t OtherSetupItemIDsAreDependent : 1;
        uint16_t Readonly : 1;
        uint16_t ShouldNotBeDisplayed : 1;
        uint16_t ShouldNotBeSelected : 1;
        uint16_t CanBeCleared : 1;
        uint16_t Reject_S4OS : 1;
        uint16_t Reserved : 10;
    } s;
} TYXO_BIOS_SETUP_ITEM_PROPERTIES;

// The same bits as they stand in a setup item descriptor.
typedef union tagTyxoBiosSetupItemDescrProperties {
    uint16_t us;
    struct {
        uint16_t OtherSetupItemIDsAreDependent : 1;
        uint16_t Readonly : 1;
        uint16_t ShouldNotBeDisplayed : 1;
        uint16_t ShouldNotBeSelected : 1;
        uint16_t CanBeCleared : 1;
        uint16_t Reject_S4OS : 1;
        uint16_t Reserved : 10;
    } s;
} TYXO_BIOS_SETUP_ITEM_DESCR_PROPERTIES;

// Setup item descriptor of structure versions 1 to 3.
typedef struct tagTyxoBiosSetupItemDescr {
    TYXO_BIOS_SETUP_STORING_POLICY StoringPolicy;
    TYXO_BIOS_SETUP_ITEM_DESCR_PROPERTIES Properties;
    uint16_t usType;  // 0 undefined, 1 selection, 2 number, 3 string
    uint16_t u16_ChangeActive;
    union {
        uint32_t ul;  // selection item
        struct {
            uint16_t usMin;
            uint16_t usMax;
        } range;  // number item; minimum and maximum length of a string item
    } ValidityArea;
} TYXO_BIOS_SETUP_ITEM_DESCR;

// Setup item descriptor of structure version 4.
typedef struct tagTyxoBiosSetupItemDescrV4 {
    TYXO_BIOS_SETUP_STORING_POLICY StoringPolicy;
    TYXO_BIOS_SETUP_ITEM_DESCR_PROPERTIES Properties;
    uint16_t u16_Type;
    uint16_t u16_ChangeActive;
    uint64_t u64_ValidityAreaMin;
    uint64_t u64_ValidityAreaMax;
    uint64_t u64_Step;
} TYXO_BIOS_SETUP_ITEM_DESCR_V4;
#pragma pack(pop)

static_assert(sizeof(TYXO_BIOS_SETUP_ITEM_DESCR) == 12 && offsetof(TYXO_BIOS_SETUP_ITEM_DESCR, ValidityArea) == 8,
              "descriptor of versions 1 to 3");
static_assert(sizeof(TYXO_BIOS_SETUP_ITEM_DESCR_V4) == 32 && offsetof(TYXO_BIOS_SETUP_ITEM_DESCR_V4, u64_Step) == 24,
              "descriptor of version 4");

#pragma pack(push, 1)
// Bytes 0 to 2 are the three numbers of the version; all four bytes zero mean no version.
typedef struct tagBiosVersion {
    uint8_t ucMajor;
    uint8_t ucMinor;
    uint8_t ucRevision;
    uint8_t ucReserved;
} BIOS_VERSION;
#pragma pack(pop)

static_assert(sizeof(tagBiosVersion) == 4, "tagBiosVersion is 4 bytes");

// The largest buffer an operation allocates for a size that a firmware answer announces
// (the session's response buffer size, the data of a read), well above any flash part.
const uint64_t TYXO_ANSWER_SIZE_LIMIT = 256ull * 1024 * 1024;

// Device node of the firmware request driver; its ioctl codes and the execute
// block (TYXO_EXECUTE) are the driver's own interface.
#define TYXO_DEVICE_NAME "/dev/vahtyxo"

#pragma pack(push, 1)

typedef union tagTyxoActionCode {
    uint16_t us;
    struct {
        uint16_t CompletionFlag : 4;
        uint16_t Reserved : 12;
    } s;
} TYXO_ACTION_CODE;

// Legacy form of the 30-byte head of every request and response.
typedef struct tagTyxoHeader {
    uint16_t usServiceCategoryCode;
    uint16_t usServiceCode;
    uint16_t usGeneralStatus;
    uint16_t usErrorCode;
    TYXO_ACTION_CODE ActionCode;
    uint16_t usSubfunction;
    uint16_t usExtraStatus;
    uint8_t aucReserved[16];
} TYXO_HEADER;

// UEFI form of the same 30 bytes.
typedef struct tagTyxoHeaderUefi {
    uint16_t usServiceCategoryCode;
    uint16_t usServiceCode;
    uint16_t usGeneralStatus;
    uint16_t usErrorCode;
    TYXO_ACTION_CODE ActionCode;
    uint64_t ullSpecialCommand;
    uint16_t usProgressState;
    uint16_t usProgressCode;
    uint64_t ullDescriptorTableOffset;
} TYXO_HEADER_UEFI;

// Legacy-form request and response head; data follows at 38.
typedef struct tagTyxoRequest {
    tagTyxoHeader hdr;
    uint16_t usAllocatedRequestBufferSize;  // in a response: bytes returned from offset 30 on
    uint16_t usStructureVersion;
    uint32_t ulTransactionHandle;
} TYXO_REQUEST;

// UEFI-form request and response head; data follows at 46.
typedef struct tagTyxoRequestUefi {
    tagTyxoHeaderUefi hdr;
    uint16_t usAllocatedRequestBufferSize;
    uint16_t usStructureVersion;
    uint32_t ulTransactionHandle;
    uint64_t ullRequestDataSize;  // in a response: ullResponseDataSize
} TYXO_REQUEST_UEFI;

// Settings-API head (category 2): legacy bytes 0 to 13, then the fields at 30 to 37.
typedef struct tagTyxoHeaderSettingsAPI {
    tagTyxoHeader hdr;
    uint16_t usAllocatedRequestBufferSize;
    uint16_t usStructureVersion;
    uint32_t ulTransactionHandle;
} TYXO_HEADER_SETTINGS_API;

// System-lock request (category 4): legacy bytes 0 to 13, UEFI-form bytes 30 to 45.
typedef struct tagTyxoHeaderSystemLockAPI {
    tagTyxoHeader hdr;
    uint16_t usAllocatedRequestBufferSize;
    uint16_t usStructureVersion;
    uint32_t ulTransactionHandle;
    uint64_t ullRequestDataSize;
} TYXO_HEADER_SYSTEM_LOCK_API;

// NVRAM-services request (category 7): the UEFI form with the sub-function word at 10.
typedef struct tagTyxoHeaderNvramServices {
    tagTyxoHeader hdr;
    uint16_t usAllocatedRequestBufferSize;
    uint16_t usStructureVersion;
    uint32_t ulTransactionHandle;
    uint64_t ullRequestDataSize;
} TYXO_HEADER_NVRAM_SERVICES;

// Probe answer of one category, at response offset 32.
typedef struct tagTyxoServiceApiInfo {
    uint32_t ulResponseBufferSize;
    uint8_t aucReserved1[2];
    uint8_t ucVersionMajor;
    uint8_t ucVersionMinor;
    uint8_t aucReserved2[5];
} TYXO_SERVICE_API_INFORMATION;

// Probe request (category 1, function = the category asked about) and its answer.
typedef struct tagTyxoCheckServiceRequest {
    tagTyxoHeader hdr;
    uint16_t usAllocatedRequestBufferSize;
} TYXO_CHECK_SERVICE_REQUEST;

typedef struct tagTyxoCheckServiceResponse {
    tagTyxoHeader hdr;
    uint16_t usReturnedLength;
    TYXO_SERVICE_API_INFORMATION info;
    uint8_t aucRest[20];
} TYXO_CHECK_SERVICE_RESPONSE;

// Settings-API information: the probe answer of category 2, spread over 30 bytes.
typedef struct tagSettingsApiInfo {
    uint32_t ulResponseBufferSize;
    uint16_t usReserved1;
    uint8_t ucMajorVersion;
    uint8_t ucMinorVersion;
    uint16_t usReserved2;
    uint8_t ucReserved3;
    uint16_t usReserved4;
    uint8_t aucZero[17];
} SETTINGS_API_INFO;

// Settings-API exit: the head, then ten zero bytes.
typedef struct tagTyxoSettingsExitRequest {
    tagTyxoHeaderSettingsAPI hdr;
    uint8_t aucZero[10];
} TYXO_SETTINGS_EXIT_REQUEST;

#pragma pack(pop)

static_assert(sizeof(TYXO_EXECUTE) == 32, "execute block is 32 bytes");
static_assert(offsetof(TYXO_EXECUTE, ullRequest) == 0 && offsetof(TYXO_EXECUTE, ullResponse) == 8 &&
                  offsetof(TYXO_EXECUTE, ullProducedLength) == 16 && offsetof(TYXO_EXECUTE, ulRequestLength) == 24 &&
                  offsetof(TYXO_EXECUTE, ulResponseLength) == 28,
              "execute block: request, response, produced-length addresses, then the two sizes");
static_assert(IOCTL_DRV_GETVERSION == 0x4204 && IOCTL_TYXO_EXECUTE == 0x4210 && IOCTL_TYXO_GET_TYXO_VERSION == 0x4211,
              "ioctl codes of /dev/vahtyxo");
static_assert(sizeof(tagTyxoHeader) == 30 && sizeof(tagTyxoHeaderUefi) == 30, "heads are 30 bytes");
static_assert(offsetof(tagTyxoHeader, usSubfunction) == 10 && offsetof(tagTyxoHeader, usExtraStatus) == 12,
              "legacy sub-function and extra status");
static_assert(offsetof(tagTyxoHeaderUefi, ullSpecialCommand) == 10 && offsetof(tagTyxoHeaderUefi, usProgressCode) == 20 &&
                  offsetof(tagTyxoHeaderUefi, ullDescriptorTableOffset) == 22,
              "UEFI head fields");
static_assert(sizeof(tagTyxoRequest) == 38 && offsetof(tagTyxoRequest, ulTransactionHandle) == 34, "legacy request head");
static_assert(sizeof(tagTyxoRequestUefi) == 46 && offsetof(tagTyxoRequestUefi, ullRequestDataSize) == 38,
              "UEFI request head");
static_assert(sizeof(tagTyxoHeaderSettingsAPI) == 38, "settings head is 38 bytes");
static_assert(sizeof(tagTyxoHeaderSystemLockAPI) == 46 && sizeof(tagTyxoHeaderNvramServices) == 46, "46-byte heads");
static_assert(sizeof(TYXO_SERVICE_API_INFORMATION) == 13 && offsetof(TYXO_SERVICE_API_INFORMATION, ucVersionMajor) == 6,
              "service information");
static_assert(sizeof(TYXO_CHECK_SERVICE_REQUEST) == 32, "probe request");
static_assert(sizeof(TYXO_CHECK_SERVICE_RESPONSE) == 65 && offsetof(TYXO_CHECK_SERVICE_RESPONSE, info) == 32,
              "probe response");
static_assert(sizeof(SETTINGS_API_INFO) == 30 && offsetof(SETTINGS_API_INFO, ucMajorVersion) == 6 &&
                  offsetof(SETTINGS_API_INFO, usReserved2) == 8 && offsetof(SETTINGS_API_INFO, ucReserved3) == 10 &&
                  offsetof(SETTINGS_API_INFO, usReserved4) == 11,
              "settings-API information");
static_assert(sizeof(TYXO_SETTINGS_EXIT_REQUEST) == 48, "settings exit request");

#pragma pack(push, 1)

// UEFI-form head of the flash-update API (category 8, functions 2 to 7).
typedef tagTyxoRequestUefi tagTyxoHeaderFlashUpdateApi;

// Flash-update API entry (function 1): the settings-API head, then level,
// encoding and password length; the password bytes follow at 43.
typedef struct tagTyxoFlashUpdateEnter {
    tagTyxoHeaderSettingsAPI hdr;
    uint16_t usPrivilegeLevel;
    uint8_t ucEncoding;
    uint16_t usPasswordLength;
} TYXO_FLASH_UPDATE_ENTER;

typedef struct tagTyxoFlashUpdateEnterResponse {
    tagTyxoHeaderSettingsAPI hdr;
    uint16_t usGrantedPrivilegeLevel;
    uint8_t ucEncoding;
} TYXO_FLASH_UPDATE_ENTER_RESPONSE;

// One part of an update buffer; offsets count from the descriptor table.
typedef struct tagBiosRomDescriptor {
    uint16_t usContent;
    uint64_t ullStartOffset;
    uint64_t ullSize;
} BIOS_ROM_DESCRIPTOR;

// The descriptor table at byte 46 of an update buffer, up to its first descriptor.
typedef struct tagBiosRomDescriptorHead {
    uint64_t ullSignature;
    BIOS_ROM_DESCRIPTOR Descriptor[1];
} BIOS_ROM_DESCRIPTOR_HEAD;

#pragma pack(pop)

const uint64_t BIOS_ROM_DESCRIPTOR_SIGNATURE = 0x5F445441424C455Full;  // "_ELBATD_"
const uint16_t FLASH_UPDATE_API_END_TOKEN = 0xFFFF;
const uint64_t FLASH_UPDATE_UEFI_END_TOKEN = 0xFFFFFFFFFFFFFFFFull;

static_assert(sizeof(tagTyxoHeaderFlashUpdateApi) == 46, "flash-update head");
static_assert(sizeof(TYXO_FLASH_UPDATE_ENTER) == 43 && offsetof(TYXO_FLASH_UPDATE_ENTER, usPasswordLength) == 41,
              "flash-update entry");
static_assert(sizeof(TYXO_FLASH_UPDATE_ENTER_RESPONSE) == 41 &&
                  offsetof(TYXO_FLASH_UPDATE_ENTER_RESPONSE, ucEncoding) == 40,
              "flash-update entry response");
static_assert(sizeof(BIOS_ROM_DESCRIPTOR) == 18 && offsetof(BIOS_ROM_DESCRIPTOR, ullSize) == 10, "descriptor");
static_assert(offsetof(BIOS_ROM_DESCRIPTOR_HEAD, Descriptor) == 8, "descriptor table head");

// Request heads: zeroed, then the fields that every request of the form carries
// (structure version 1 unless given).
void TyxoLegacyHead(tagTyxoRequest& head, uint16_t usCategory, uint16_t usFunction, uint32_t ulHandle);
void TyxoUefiHead(tagTyxoRequestUefi& head, uint16_t usCategory, uint16_t usFunction, uint32_t ulHandle,
                  uint64_t ullDataSize = 0);
// Category 2: function, sub-function, structure version, the length word at 30.
void TyxoSettingsHead(tagTyxoHeaderSettingsAPI& head, uint16_t usFunction, uint16_t usSubfunction, uint16_t usVersion,
                      uint16_t usLengthWord, uint32_t ulHandle);
// A zeroed request of nSize bytes (at least the head) that opens with that head.
std::vector<uint8_t> TyxoSettingsRequest(size_t nSize, uint16_t usFunction, uint16_t usSubfunction, uint16_t usVersion,
                                         uint16_t usLengthWord, uint32_t ulHandle);
// Category 4, sub-function word 1.
void TyxoSystemLockHead(tagTyxoHeaderSystemLockAPI& head, uint16_t usFunction, uint32_t ulHandle);
// Category 7, sub-function word 1.
void TyxoNvramHead(tagTyxoHeaderNvramServices& head, uint16_t usFunction, uint16_t usVersion, uint32_t ulHandle,
                   uint64_t ullDataSize);

namespace TYXOENUM {

// Name of the lowest of bits 0 to 3 that is set; "0" when none is.
const char* ToString(const TYXO_BIOS_SETUP_STORING_POLICY& policy);
// "|Name" for each set bit of 0x01 to 0x20 in bit order, into out (cleared first); "0" when none.
const char* ToString(TYXO_BIOS_SETUP_ITEM_DESCR_PROPERTIES& properties, CString& out);
const char* ToString(TYXO_BIOS_SETUP_ITEM_PROPERTIES& properties, CString& out);
// "%u.%u.%u" into out; "<zero>" for no version (out is then left as it is).
const char* ToString(const tagBiosVersion& version, CString& out);

}  // namespace TYXOENUM
