// Ids of the kernel server's string table (IDS_) and event-message table (EVT_)
// that the server refers to by name, and the lookups over both tables.
#pragma once

#include "ResString.h"

enum : int {
    IDS_CANT_CREATE_DIRECTORY = 1012,         // "Could not create directory"
    IDS_CANT_CREATE_BUP = 1015,               // "Could not create BUP"
    IDS_LEVEL_ERROR = 1020,                   // "ERRO"
    IDS_LEVEL_INFO = 1021,                    // "INFO"
    IDS_LEVEL_WARNING = 1022,                 // "WARN"
    IDS_ARCHIVE_SKIPPED_NO_BUPINFO = 1058,    // "Creation of archive skipped, missing BupInfo.xml"
    IDS_REBOOTING = 1070,                     // "Rebooting system..."
    IDS_REBOOT_SKIPPED = 1076,                // "Automatic reboot skipped. ..."
    IDS_BIOS_NOT_UPDATE_COMPATIBLE = 1077,    // "The BIOS version in the file is not update compatible ..."
    IDS_ZIP_MISSING = 1079,                   // "The zip utility was not found ..."
    IDS_UNZIP_MISSING = 1080,                 // "The unzip utility was not found ..."
    IDS_ACCESS_DENIED = 1082,                 // "Access denied."
    IDS_ACTION_STATUS_NOT_SUPPORTED = 1085,   // "Display last action status information is not supported."
    IDS_ACTION_STATUS_ERROR = 1090,           // "Getting last action status information error."
    IDS_OS_UNSUPPORTED = 1094,                // "Unsupported Operating System"
    IDS_INVALID_OR_MISSING_FILES = 1095,      // "invalid or missing file(s)"
    IDS_INVALID_PASSWORD = 1097,              // "Invalid password"
    IDS_CANT_PASS_TO_EFI = 1098,              // "Can't pass image to EFI partition"
    IDS_CHECKING_UPDATE_FILES = 5114,         // "Checking update file(s)"
    IDS_CONFIRM_ALLOW_REBOOT = 5116,          // "allow reboot"
    IDS_CONFIRM_FORCE_CORE_UPDATE = 5117,     // "force core update"
    IDS_CONFIRM_FULL_UPDATE = 5118,           // "full update"
    IDS_CONFIRM_OVERWRITE = 5119,             // "overwrite"
    IDS_CONFIRM_WARN_DIALOG = 5120,           // "display warning dialog"
    IDS_CONFIRMATIONS_MISSING = 5130,         // "confirmations missing"
    IDS_CONFIG_BACKUP_NOT_SUPPORTED = 5131,   // "Archiving system configuration not supported"
    IDS_CONFIG_BACKUP_FAILED = 5132,          // "Archiving system configuration failed"
    IDS_CONFIG_RESTORE_NOT_SUPPORTED = 5137,  // "Restoring configuration data not supported"
    IDS_CONFIRM_IGNORE_AC = 5179,             // "ignore AC"
    IDS_INVALID_FILES_FOR_FULL_UPDATE = 5201, // "Invalid file(s) for full update"
    IDS_CANT_OVERWRITE_FILE = 5212,           // "Can't overwrite file"
    IDS_ROMSTRIDE_INCOMPATIBLE = 5331,        // "The Romstride version is not compatible ..."
    IDS_ROMSTRIDE_BIOS_REQUIRED = 5332,       // "Update to a Romstride compatible BIOS version is required. ..."
    IDS_SELECTING_FILE = 5510,                // "Selecting file"
    IDS_RESTORING_CONFIG = 5521,              // "Restoring system configuration data"
    IDS_RESTORING_CONFIG_COMPLETED = 5522,    // "Restoring system configuration data completed"
    IDS_RESTORING_CONFIG_FAILED = 5523,       // "Restoring system configuration data failed"
};

enum : int {
    EVT_CANT_CREATE_NO_BUPINFO = 1205,        // "Cant create %s because BupInfo.xml is missing."
    EVT_CHECKING_UPDATE_FILES = 1206,         // "Checking update files"
    EVT_UPDATING_BIOS = 1219,                 // "Updating BIOS"
    EVT_BIOS_UPDATE_ERROR = 1225,             // "BIOS update error"
    EVT_CONFIG_DATA_UPDATED = 1231,           // "System configuration data has been updated with %s."
    EVT_CURRENT_FILE = 1234,                  // "Current file: %s"
    EVT_CANT_OVERWRITE_FILE = 1253,           // "Can't overwrite file %s"
    EVT_UPDATING_CONFIG_DATA = 1254,          // "Updating system configuration data"
    EVT_COMBINED_ARCHIVE_COMPLETED = 1256,    // "Making combined archive completed"
    EVT_COMBINED_ARCHIVE_FAILED = 1257,       // "Making combined archive failed"
    EVT_TEXT_INFO = 2010,                     // "%s"
    EVT_TEXT_WARNING = 2011,                  // "%s"
    EVT_TEXT_ERROR = 2012,                    // "%s"
    EVT_MODULE_LOADED = 2023,                 // "Board module %s loaded."
    EVT_NO_MODULE_LOADED = 2024,              // "No Board module could be loaded."
    EVT_STORE_ERROR = 2026,                   // "Error during storing data in file %s."
    EVT_BIOS_UPDATED = 2028,                  // "The BIOS has been updated with %s."
    EVT_CANT_CREATE_BUPINFO_MISSING = 2036,   // "Cant create %s because BupInfo.xml is missing."
    EVT_REBOOTING = 2037,                     // "System will be rebooted."
    EVT_USER_LIST_FAILED = 2042,              // "Couldn't get user list!"
    EVT_USERS_LOGGED_IN = 2043,               // "There are %s users logged in."
    EVT_REBOOT_SKIPPED = 2047,                // "Automatic reboot skipped. ..."
    EVT_ACTION_STATUS_NOT_SUPPORTED = 2049,   // "Action status not supported!"
    EVT_ACTION_STATUS_ERROR = 2054,           // "Getting last action status information error"
    EVT_CONFIG_BACKUP_FAILED = 2060,          // "Configuration backup failed"
    EVT_CONFIG_BACKUP_COMPLETED = 2061,       // "Archiving system configuration completed"
    EVT_CONFIG_RESTORE_FAILED = 2062,         // "Configuration restore failed"
};

namespace NS_ZQKRNL2 {

// The first row with this id; "StringResLoad: resource not available" when none.
const char* StringResLoad(int nId);
// The first row with this id; "EventMsgLoad: resource not available" when none.
const char* EventMsgLoad(int nId);

}  // namespace NS_ZQKRNL2
