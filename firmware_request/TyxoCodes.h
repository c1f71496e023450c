// Service categories, functions, sub-functions and firmware error codes of the
// firmware request interface: the one list every request file uses.
#pragma once

#include <cstdint>

namespace TYXOCODE {

// Service categories.
const uint16_t CATEGORY_CHECK_SERVICE = 0x0001;
const uint16_t CATEGORY_SETTINGS_API = 0x0002;
const uint16_t CATEGORY_LEGACY_FLASH = 0x0003;
const uint16_t CATEGORY_SYSTEM_LOCK = 0x0004;
const uint16_t CATEGORY_NVRAM_SERVICES = 0x0007;
const uint16_t CATEGORY_FLASH_UPDATE_API = 0x0008;
const uint16_t CATEGORY_SYSTEM_DATA = 0x8000;
const uint16_t CATEGORY_MISC = 0x8001;
const uint16_t CATEGORY_UEFI_FLASH = 0x8203;
const uint16_t CATEGORY_UEFI_SYSTEM_DATA = 0x8205;
const uint16_t CATEGORY_ZERO_WATT = 0x8207;
// The UEFI system-data categories (0x8205 and 0x8305) match under this mask.
const uint16_t CATEGORY_UEFI_SYSTEM_DATA_MASK = 0xFEFF;

// Functions shared by every category.
const uint16_t FN_ENTER = 1;
const uint16_t FN_EXIT = 2;
const uint16_t FN_EXIT_UEFI_SYSTEM_DATA = 22;

// Settings API (2) and NVRAM services (7).
const uint16_t FN_GET = 3;
const uint16_t FN_SET = 4;
const uint16_t FN_GET_VARIABLES = 3;
const uint16_t FN_SET_VARIABLES = 4;

// Settings API sub-functions: of the entry, then of the get and set functions.
const uint16_t SUBFN_ENTER = 1;
const uint16_t SUBFN_EXIT = 1;
const uint16_t SUBFN_GET_ENCRYPTED_RND = 3;
const uint16_t SUBFN_CHECK_PERMISSION = 4;
const uint16_t SUB_SETUP_ITEM = 1;
const uint16_t SUB_BOOT_ORDER = 2;
const uint16_t SUB_PASSWORD = 3;
const uint16_t SUB_GENERIC_ITEM = 4;
const uint16_t SUB_DEFAULTS = 5;
const uint16_t SUB_BOOT_ORDER_XP = 6;
const uint16_t SUB_BOOT_ORDER_UEFI = 7;
const uint16_t SUB_BOOT_ENTRY_INFO = 8;
const uint16_t SUB_SAVE_DEFAULTS = 9;
// The NVRAM services send this word at offset 10 in every request.
const uint16_t SUBFN_NVRAM = 1;
// The system lock sends it in every request.
const uint16_t SUBFN_SYSTEM_LOCK = 1;

// Legacy flash (3) and UEFI flash (0x8203).
const uint16_t FN_FLASH_UPDATE_BLOCK = 3;
const uint16_t FN_FLASH_ARCHIVE = 4;
const uint16_t FN_FLASH_IMAGE_INFO = 5;

// Flash-update API (8).
const uint16_t FN_FLASH_UPDATE_PASS_IMAGE = 3;

// System data (0x8000).
const uint16_t FN_ITEM_INFO = 3;
const uint16_t FN_READ = 4;
const uint16_t FN_WRITE = 5;
const uint16_t FN_ENUMERATE = 6;

// Miscellaneous (0x8001).
const uint16_t FN_SYS_N_PRODUCT_INFO = 3;
const uint16_t FN_WAKE_ON_RTC_GET = 5;
const uint16_t FN_WAKE_ON_RTC_SET = 6;

// System lock (4).
const uint16_t FN_SYSTEM_LOCK_STATUS = 3;

// Zero watt (0x8207).
const uint16_t FN_ZEROWATT_DEVICE_INFO = 3;
const uint16_t FN_ZEROWATT_GET_INTERVALS = 4;
const uint16_t FN_ZEROWATT_SET_INTERVALS = 5;

// General status and error codes that the client acts on.
const uint16_t STATUS_SUCCESS = 0x0001;
const uint16_t ERROR_SUCCESS_CODE = 0x0001;
const uint16_t ERROR_UEFI_IN_PROGRESS = 0x0002;
const uint16_t ERROR_UEFI_FLASH_DONE = 0x0490;
const uint16_t ERROR_VERSION_NOT_SUPPORTED = 0x0101;
const uint16_t ERROR_BUFFER_TOO_SMALL = 0x0102;
const uint16_t ERROR_SUBFUNCTION_NOT_SUPPORTED = 0x0103;
const uint16_t ERROR_UNEXPECTED_DATA = 0x0105;
const uint16_t ERROR_ENCODING_NOT_SUPPORTED = 0x0109;
const uint16_t ERROR_DRIVE_NOT_AVAILABLE = 0x010B;
const uint16_t ERROR_PASSWORD_INVALID = 0x0300;
const uint16_t ERROR_SMARTCARD_PROTECTED = 0x0301;
const uint16_t ERROR_KESTRELON_PROTECTED = 0x0302;
const uint16_t ERROR_INSUFFICIENT_RIGHTS = 0x0303;

// Success of a UEFI-form answer (and of the exits): status and error code both 1.
inline bool Success(uint16_t usStatus, uint16_t usError)
{
    return usStatus == STATUS_SUCCESS && usError == ERROR_SUCCESS_CODE;
}

}  // namespace TYXOCODE
