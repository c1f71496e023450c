// Status words and sequence numbers of the OVK2 module interface.
//
// A status word is severity (bits 31-30) | operation (29-24) | reason (23-16) |
// message number (15-0); it reports a failure exactly when the severity is 3.
#pragma once

#include <cstdint>

enum E_OVK2_SEVERITY : uint32_t {
    OVK2_SEV_SUCCESS = 0,
    OVK2_SEV_INFO = 1,
    OVK2_SEV_WARNING = 2,
    OVK2_SEV_ERROR = 3,
};

enum E_OVK2_OPERATION : uint32_t {
    OVK2_OP_NONE = 0x00,
    OVK2_OP_INSTALL = 0x01,
    OVK2_OP_UNINSTALL = 0x02,
    OVK2_OP_GET_MODULE_INFO = 0x03,
    OVK2_OP_SELECT_LANGUAGE = 0x04,
    OVK2_OP_CHECK_BUP_INFO = 0x05,
    OVK2_OP_DO_BIOS_UPDATE = 0x06,
    OVK2_OP_DO_BIOS_BACKUP = 0x07,
    OVK2_OP_DO_MICROCODE_UPDATE = 0x08,
    OVK2_OP_DO_DETAIL_INFO = 0x0B,
    OVK2_OP_LIST_BUP_INFO = 0x0C,
    OVK2_OP_GET_GENERIC_MODULE_INFO = 0x0D,
    OVK2_OP_DO_CONFIGURATION_BACKUP = 0x0E,
    OVK2_OP_DO_CONFIGURATION_RESTORE = 0x0F,
    OVK2_OP_DO_MAKE_COMBINED_ARCHIVE = 0x10,
    OVK2_OP_DO_UPDATE_LOGO = 0x20,
    OVK2_OP_GENERIC = 0x3F,
};

enum E_OVK2_REASON : uint32_t {
    OVK2_RSN_NONE = 0x00,
    OVK2_RSN_INVALID_PARAMETERS = 0x01,
    OVK2_RSN_INTERNAL = 0x02,
    OVK2_RSN_MODULE_NOT_INSTALLED = 0x03,
    OVK2_RSN_INSUFFICIENT_PRIVILEGES = 0x04,
    OVK2_RSN_INVALID_FILE = 0x05,
    OVK2_RSN_INVALID_DIRECTORY = 0x06,
    OVK2_RSN_INVALID_PACKING_LIBRARY = 0x07,
    OVK2_RSN_FILE_NOT_FOUND = 0x08,
    OVK2_RSN_DEVICE_ACCESS_DENIED = 0x09,
    OVK2_RSN_UNSUPPORTED_OS = 0x0A,
    OVK2_RSN_NOT_IMPLEMENTED = 0x0B,
    OVK2_RSN_FORBIDDEN_ROLLBACK = 0x0C,
    OVK2_RSN_TXT_ENABLED = 0x0D,
    OVK2_RSN_INVALID_PASSWORD = 0x0E,
    OVK2_RSN_NO_EFI_PARTITION = 0x0F,
    OVK2_RSN_BOARD_NOT_SUPPORTED = 0x80,
    OVK2_RSN_OS_NOT_SUPPORTED = 0x81,
    OVK2_RSN_COULD_NOT_REMOVE_FILES = 0x82,
    OVK2_RSN_INSUFFICIENT_DISK_SPACE = 0x83,
    OVK2_RSN_BOARD_MISMATCH = 0x85,
};

// Said after what a failed BIOS update reports, once this job has written at
// least one block or sector of the flash: the old image may be gone.
inline constexpr char OVK2_TEXT_FLASH_PARTLY_WRITTEN[] =
    "The flash memory may be partly written: repeat the BIOS update before you restart the system.";

// Values of the record key "iSeq".
enum E_OVK2_SEQ : int32_t {
    OVK2_SEQ_START = 0,
    OVK2_SEQ_CONTINUE_LAST = 9999,
    OVK2_SEQ_FINISHED = 10000,
    OVK2_SEQ_COLD_BOOT_FIRST = 10001,
    OVK2_SEQ_COLD_BOOT_LAST = 10005,
    OVK2_SEQ_PENDING_FIRST = 10006,
    OVK2_SEQ_PENDING_LAST = 10010,
    OVK2_SEQ_FAILED = -10000,
};

inline uint32_t MscOvk2StatusMake(uint32_t uSeverity, uint32_t uOperation, uint32_t uReason, uint32_t uMessage = 0)
{
    return ((uSeverity & 0x3u) << 30) | ((uOperation & 0x3Fu) << 24) | ((uReason & 0xFFu) << 16) |
           (uMessage & 0xFFFFu);
}

inline uint32_t MscOvk2Severity(uint32_t dwCode) { return dwCode >> 30; }
inline uint32_t MscOvk2Operation(uint32_t dwCode) { return (dwCode >> 24) & 0x3Fu; }
inline uint32_t MscOvk2Reason(uint32_t dwCode) { return (dwCode >> 16) & 0xFFu; }
inline uint32_t MscOvk2MessageId(uint32_t dwCode) { return dwCode & 0xFFFFu; }

// Success, information and warning words all count as not failed.
inline bool MscOvk2Failed(uint32_t dwCode) { return dwCode >= 0xC0000000u; }

// The error word that a side makes itself for an operation: reason internal.
inline uint32_t MscOvk2InternalError(uint32_t uOperation)
{
    return MscOvk2StatusMake(OVK2_SEV_ERROR, uOperation, OVK2_RSN_INTERNAL);
}

// True for the sequence numbers that end an operation (10000, 10001-10010, -10000).
inline bool MscOvk2SeqIsEnd(int32_t iSeq)
{
    return iSeq == OVK2_SEQ_FAILED || (iSeq >= OVK2_SEQ_FINISHED && iSeq <= OVK2_SEQ_PENDING_LAST);
}

// The words of a status text: "Error, ", "DoBiosUpdate, ", "internal"; "Unknown, "
// for an operation or reason without text.
const char* MscOvk2SeverityText(uint32_t dwCode);
const char* MscOvk2OperationText(uint32_t dwCode);
const char* MscOvk2ReasonText(uint32_t dwCode);
