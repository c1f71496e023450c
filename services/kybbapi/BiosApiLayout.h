// The legacy BIOS-API call protocol: service signatures and codes, the
// control blocks and the data blocks of every call. Shared by kybbapi and the
// simulated firmware of the device shim; the call block that carries them to
// /dev/vahbapi is the driver's (vahglobal.h).
#pragma once

#include <cstddef>
#include <cstdint>

// A service signature: the vendor word 0x0A58 above two ASCII letters (first
// letter in bits 15-8), so that the bytes read "SB", 0x58, 0x0A for BS.
constexpr uint32_t BapiSignature(char c1, char c2)
{
    return 0x0A580000u | (static_cast<uint32_t>(static_cast<uint8_t>(c1)) << 8) | static_cast<uint8_t>(c2);
}

const uint32_t BAPI_SIG_BS = BapiSignature('B', 'S');
const uint32_t BAPI_SIG_CC = BapiSignature('C', 'C');
const uint32_t BAPI_SIG_FU = BapiSignature('F', 'U');
const uint32_t BAPI_SIG_FA = BapiSignature('F', 'A');
const uint32_t BAPI_SIG_OD = BapiSignature('O', 'D');
const uint32_t BAPI_SIG_NV = BapiSignature('N', 'V');
const uint32_t BAPI_SIG_FI = BapiSignature('F', 'I');
const uint32_t BAPI_SIG_AC = BapiSignature('A', 'C');
const uint32_t BAPI_SIG_0W = BapiSignature('0', 'W');
const uint32_t BAPI_SIG_DS = BapiSignature('D', 'S');
const uint32_t BAPI_SIG_EV = BapiSignature('E', 'V');
const uint32_t BAPI_SIG_ME = BapiSignature('M', 'E');
const uint32_t BAPI_SIG_ON = BapiSignature('O', 'N');
const uint32_t BAPI_SIG_SM = BapiSignature('S', 'M');
const uint32_t BAPI_SIG_TEST = 0x99999999u;
static_assert(BAPI_SIG_BS == 0x0A584253u && BAPI_SIG_0W == 0x0A583057u && BAPI_SIG_SM == 0x0A58534Du, "signatures");

// Service codes.
enum {
    BAPI_BS_IMAGE_SIZE = 0,  // BS: otherwise the code is the signature asked about
    BAPI_FA_READ = 0,
    BAPI_FI_INFO = 0,
    BAPI_OD_INFO = 0,
    BAPI_OD_READ = 1,
    BAPI_OD_WRITE = 2,
    BAPI_AC_TXT = 0,
    BAPI_0W_DEVICE_INFO = 0,  // 2k - 1 gets interval k, 2k sets it
    BAPI_NV_IMAGE_READ = 1,
    BAPI_NV_MEDIA_WRITE = 2,
    BAPI_NV_TOKEN_READ = 3,
    BAPI_NV_TOKEN_WRITE = 4,
    BAPI_NV_DEFAULTS = 5,
    BAPI_NV_TOKEN_INFO = 7,
    BAPI_NV_CHECKSUM = 8,
    BAPI_NV_BOOT_GET = 16,
    BAPI_NV_BOOT_SET = 17,
    BAPI_NV_NVE_TABLE = 18,
};

// General status of the control-out block.
enum {
    BAPI_STATUS_SUCCESS = 0,
    BAPI_STATUS_BIOS_ERROR = 1,
    BAPI_STATUS_HARDWARE_ERROR = 2,
    BAPI_STATUS_NOT_SUPPORTED = 3,
};

const uint16_t BAPI_CTRL_SIZE = 1024;
// The OD caller id: the characters "PcId".
const uint32_t BAPI_OD_CALLER_ID = 'P' | ('c' << 8) | ('I' << 16) | (static_cast<uint32_t>('d') << 24);
const uint16_t BAPI_BOOT_END = 0xFFFF;

#pragma pack(push, 1)
// FU view of ServiceCode.
struct BRXFU_CODE {
    uint32_t UpdateAreaMask : 16;
    uint32_t Reserved2 : 8;
    uint32_t PreserveTarnvex : 1;
    uint32_t Reserved1 : 7;
};

union FUNCTION_CONTROL {
    struct {
        uint16_t usCode;
        uint8_t ucReserved1[4];
    } Generic;
    struct {
        uint32_t ulCallerId;
        uint8_t ucReserved[2];
    } BrxOd;
    struct {
        uint16_t us1;
        uint16_t us2;
        uint16_t us3;
    } BrxNv;
};

struct tagBiosApiCtrlIn {
    uint16_t usAllocatedLength;
    uint32_t ulServiceSignature;
    union {
        uint32_t ulCode;
        BRXFU_CODE ulBrxFu;
    } ServiceCode;
    FUNCTION_CONTROL FunctionControl;
    uint8_t ucScratch[1008];
};

struct tagBiosApiCtrlOut {
    uint16_t usAllocatedLength;
    uint32_t ulServiceSignature;
    uint8_t ucReserved[4];
    uint8_t ucStatus;
    uint16_t usErrorCode;
    uint8_t ucScratch[1011];
};

// BS answer: the size asked for.
struct BAPI_BS_OUT {
    uint16_t usSize;
    uint32_t ulSize;
    uint8_t ucReserved[26];
};

struct BAPI_OD_INFO_OUT {
    uint16_t usSize;
    uint32_t TmpBufferSize;
    uint32_t ulOemDataSize;
};

struct tokenInfo {
    uint16_t usBufferLength;
    uint8_t ucMediaType;
    uint8_t ucByteString;
    uint8_t ucChecksummed;
    uint8_t ucCrc;
    uint16_t usStartBit;
    uint8_t ucWidth;
};

struct BAPI_TOKEN_BITS_OUT {
    uint16_t usSize;
    uint16_t usValue;
};

struct BAPI_TOKEN_BITS_IN {
    uint16_t usSize;
    uint16_t usValue;
    uint8_t ucReserved[4];
};

struct tagBiosApi0WattManageabilityInterval {
    uint8_t aucData[9];
};

struct tagBiosApi0WattGetDeviceInfo {
    uint8_t aucData[10];
};

struct BAPI_AC_OUT {
    uint16_t usSize;
    uint16_t usTxTBiosStatus;
    uint8_t ucReserved[28];
};

struct tagFlashInfoItem {
    uint32_t ulOffset;
    uint32_t ulLength;
};

const uint32_t BAPI_FI_ITEMS = 33;
const uint32_t BAPI_FI_END = 0xFFFFFFFFu;

struct BAPI_FI_IN {
    uint16_t usSize;
    uint32_t ulOffset;
    uint32_t ulSize;
    uint8_t ucReserved[258];
};

struct BAPI_FI_OUT {
    uint16_t usSize;
    uint16_t usAreaMask;
    tagFlashInfoItem Items[BAPI_FI_ITEMS];
};

// Boot order: the get answer holds entries from +6 up to the word 0xFFFF; the
// set request holds them from +4, ended by 0xFFFF.
const uint32_t BAPI_BOOT_GET_SIZE = 40;
const uint32_t BAPI_BOOT_GET_ENTRIES_AT = 6;
const uint32_t BAPI_BOOT_GET_MAX = (BAPI_BOOT_GET_SIZE - BAPI_BOOT_GET_ENTRIES_AT) / 2;
const uint32_t BAPI_BOOT_SET_ENTRIES_AT = 4;
const uint32_t BAPI_BOOT_REQUEST_SIZE = 6;  // the get request and the set answer

struct BAPI_SIZE_ONLY {
    uint16_t usSize;
    uint8_t ucReserved[4];
};

// One row of arFunctions: a signature and its zero-padded service name.
struct BAPI_FUNCTION {
    uint32_t ulSignature;
    char szName[8];
};
#pragma pack(pop)

static_assert(sizeof(BRXFU_CODE) == 4, "FU bit field");
static_assert(sizeof(FUNCTION_CONTROL) == 6, "FunctionControl");
static_assert(sizeof(tagBiosApiCtrlIn) == 1024, "control-in block");
static_assert(offsetof(tagBiosApiCtrlIn, ulServiceSignature) == 2, "control-in block");
static_assert(offsetof(tagBiosApiCtrlIn, ServiceCode) == 6, "control-in block");
static_assert(offsetof(tagBiosApiCtrlIn, FunctionControl) == 10, "control-in block");
static_assert(offsetof(tagBiosApiCtrlIn, ucScratch) == 16, "control-in block");
static_assert(sizeof(tagBiosApiCtrlOut) == 1024, "control-out block");
static_assert(offsetof(tagBiosApiCtrlOut, ucStatus) == 10, "control-out block");
static_assert(offsetof(tagBiosApiCtrlOut, usErrorCode) == 11, "control-out block");
static_assert(sizeof(BAPI_BS_OUT) == 32, "BS answer");
static_assert(sizeof(BAPI_OD_INFO_OUT) == 10, "OD information");
static_assert(offsetof(BAPI_OD_INFO_OUT, ulOemDataSize) == 6, "OD information");
static_assert(sizeof(tokenInfo) == 9, "token description");
static_assert(offsetof(tokenInfo, usStartBit) == 6, "token description");
static_assert(sizeof(BAPI_TOKEN_BITS_OUT) == 4 && sizeof(BAPI_TOKEN_BITS_IN) == 8, "bit-array token");
static_assert(sizeof(tagBiosApi0WattManageabilityInterval) == 9, "zero-watt interval");
static_assert(sizeof(tagBiosApi0WattGetDeviceInfo) == 10, "zero-watt device information");
static_assert(sizeof(BAPI_AC_OUT) == 32 && offsetof(BAPI_AC_OUT, usTxTBiosStatus) == 2, "AC answer");
static_assert(sizeof(tagFlashInfoItem) == 8, "flash information item");
static_assert(sizeof(BAPI_FI_IN) == 268 && offsetof(BAPI_FI_IN, ulSize) == 6, "FI request");
static_assert(sizeof(BAPI_FI_OUT) == 268 && offsetof(BAPI_FI_OUT, Items) == 4, "FI answer");
static_assert(sizeof(BAPI_SIZE_ONLY) == 6, "size-only block");
static_assert(sizeof(BAPI_FUNCTION) == 12, "arFunctions row");
