// The C-linkage entry points of an OVK2 module library and their pointer types.
// The JSON text is read as input and overwritten with the answer record.
#pragma once

#include <cstdint>
#include <string>

#include "WinTypes.h"

#define OVK2_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
BOOL Init();
uint32_t OVK2_Install(std::string& sJson);
uint32_t OVK2_Uninstall();
uint32_t OVK2_GetMessageText(uint32_t dwCode, char* pszText);
uint32_t OVK2_GetModuleInfo(std::string& sJson);
uint32_t OVK2_GetBiosSettings(std::string& sJson);
uint32_t OVK2_CheckBupInfo(uint8_t* pData, uint32_t ulSize, std::string& sJson);
uint32_t OVK2_DoBiosUpdate(std::string& sJson, uint8_t* pData, uint32_t ulSize);
uint32_t OVK2_DoBiosBackup(std::string& sJson);
uint32_t OVK2_DoDetailInfo(std::string& sJson);
uint32_t OVK2_GetRunMode(std::string& sJson);
uint32_t OVK2_ListBupInfo(uint8_t* pData, uint32_t ulSize, std::string& sJson);
uint32_t OVK2_GetGenericModuleInfo(std::string& sJson);
uint32_t OVK2_DoConfigurationBackup(std::string& sJson);
uint32_t OVK2_DoConfigurationRestore(std::string& sJson, uint8_t* pData, uint32_t ulSize);
uint32_t OVK2_DoMakeCombinedArchive(std::string& sJson);
uint32_t OVK2_DoUpdateLogo(std::string& sJson);
}

typedef BOOL (*PFN_OVK2_INIT)();
typedef uint32_t (*PFN_OVK2_INSTALL)(std::string&);
typedef uint32_t (*PFN_OVK2_UNINSTALL)();
typedef uint32_t (*PFN_OVK2_GET_MESSAGE_TEXT)(uint32_t, char*);
typedef uint32_t (*PFN_OVK2_GET_MODULE_INFO)(std::string&);
typedef uint32_t (*PFN_OVK2_CHECK_BUP_INFO)(uint8_t*, uint32_t, std::string&);
typedef uint32_t (*PFN_OVK2_DO_BIOS_UPDATE)(std::string&, uint8_t*, uint32_t);
typedef uint32_t (*PFN_OVK2_GET_GENERIC_MODULE_INFO)(std::string&);
typedef uint32_t (*PFN_OVK2_DO_CONFIGURATION_BACKUP)(std::string&);
typedef uint32_t (*PFN_OVK2_DO_CONFIGURATION_RESTORE)(std::string&, uint8_t*, uint32_t);
typedef uint32_t (*PFN_OVK2_DO_MAKE_COMBINED_ARCHIVE)(std::string&);
