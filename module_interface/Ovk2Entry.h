// The C-linkage entry points of an OVK2 module library and their pointer types.
// The JSON text is read as input and overwritten with the answer record.
#pragma once

#include <cstdint>
#include <string>

#include "WinTypes.h"

// C linkage keeps the plain function name, so a symbol can be looked up by it, and default
// visibility keeps it exported even if the library is built with hidden symbols. Only the name
// becomes C-like: parameters such as std::string& remain C++ types, so host and module must be
// built with the same std::string layout.
#define OVK2_EXPORT extern "C" __attribute__((visibility("default")))

// The entry points, listed once; declarations, pointer types, the module's
// exports and the host's resolver are made from this list.
// X(name, pointer type, host member, host use, parameters, arguments);
// host use: OVK2_HOST_REQUIRED, OVK2_HOST_OPTIONAL or OVK2_HOST_UNUSED. The
// host resolves them in this order.
#define OVK2_ENTRY_POINTS(X)                                                                                   \
    X(Install, PFN_OVK2_INSTALL, InstallProc, OVK2_HOST_REQUIRED, (std::string & sJson), (sJson))              \
    X(Uninstall, PFN_OVK2_UNINSTALL, DoUninstallProc, OVK2_HOST_REQUIRED, (), ())                              \
    X(GetModuleInfo, PFN_OVK2_GET_MODULE_INFO, GetModuleInfoProc, OVK2_HOST_REQUIRED, (std::string & sJson),   \
      (sJson))                                                                                                 \
    X(GetMessageText, PFN_OVK2_GET_MESSAGE_TEXT, GetMessageTextProc, OVK2_HOST_OPTIONAL,                       \
      (uint32_t dwCode, char* pszText), (dwCode, pszText))                                                     \
    X(CheckBupInfo, PFN_OVK2_CHECK_BUP_INFO, CheckBupInfoProc, OVK2_HOST_OPTIONAL,                             \
      (uint8_t * pData, uint32_t ulSize, std::string & sJson), (pData, ulSize, sJson))                         \
    X(DoBiosUpdate, PFN_OVK2_DO_BIOS_UPDATE, DoBiosUpdateProc, OVK2_HOST_OPTIONAL,                             \
      (std::string & sJson, uint8_t * pData, uint32_t ulSize), (sJson, pData, ulSize))                         \
    X(DoConfigurationRestore, PFN_OVK2_DO_CONFIGURATION_RESTORE, DoConfigurationRestoreProc, OVK2_HOST_OPTIONAL, \
      (std::string & sJson, uint8_t * pData, uint32_t ulSize), (sJson, pData, ulSize))                         \
    X(DoConfigurationBackup, PFN_OVK2_DO_CONFIGURATION_BACKUP, DoConfigurationBackupProc, OVK2_HOST_OPTIONAL,  \
      (std::string & sJson), (sJson))                                                                          \
    X(GetGenericModuleInfo, PFN_OVK2_GET_GENERIC_MODULE_INFO, GetGenericModuleInfoProc, OVK2_HOST_OPTIONAL,    \
      (std::string & sJson), (sJson))                                                                          \
    X(DoMakeCombinedArchive, PFN_OVK2_DO_MAKE_COMBINED_ARCHIVE, DoMakeCombinedArchiveProc, OVK2_HOST_OPTIONAL, \
      (std::string & sJson), (sJson))                                                                          \
    X(GetBiosSettings, PFN_OVK2_GET_BIOS_SETTINGS, GetBiosSettingsProc, OVK2_HOST_UNUSED, (std::string & sJson), \
      (sJson))                                                                                                 \
    X(DoBiosBackup, PFN_OVK2_DO_BIOS_BACKUP, DoBiosBackupProc, OVK2_HOST_UNUSED, (std::string & sJson), (sJson)) \
    X(DoDetailInfo, PFN_OVK2_DO_DETAIL_INFO, DoDetailInfoProc, OVK2_HOST_UNUSED, (std::string & sJson), (sJson)) \
    X(GetRunMode, PFN_OVK2_GET_RUN_MODE, GetRunModeProc, OVK2_HOST_UNUSED, (std::string & sJson), (sJson))     \
    X(ListBupInfo, PFN_OVK2_LIST_BUP_INFO, ListBupInfoProc, OVK2_HOST_UNUSED,                                  \
      (uint8_t * pData, uint32_t ulSize, std::string & sJson), (pData, ulSize, sJson))                         \
    X(DoUpdateLogo, PFN_OVK2_DO_UPDATE_LOGO, DoUpdateLogoProc, OVK2_HOST_UNUSED, (std::string & sJson), (sJson))

// These are the values for the host use column of OVK2_ENTRY_POINTS. The macros below take that
// column but ignore it, so an entry is declared and gets its pointer type whatever its use.
enum E_OVK2_HOST_USE { OVK2_HOST_UNUSED, OVK2_HOST_OPTIONAL, OVK2_HOST_REQUIRED };

extern "C" {
// Stands outside the list because it has neither the OVK2_ prefix nor the uint32_t result that the
// macros below give to each entry.
BOOL Init();
// The parameter column brings its own parentheses, so the Install row becomes "uint32_t
// OVK2_Install(std::string & sJson);". All six parameters must be named here, used or not, because
// each row passes six arguments.
#define OVK2_ENTRY_DECLARE(name, pfn, member, use, params, args) uint32_t OVK2_##name params;
OVK2_ENTRY_POINTS(OVK2_ENTRY_DECLARE)
#undef OVK2_ENTRY_DECLARE
}

typedef BOOL (*PFN_OVK2_INIT)();
// Made from the same rows as the declarations, so a changed parameter list reaches both together.
// The Install row gives "typedef uint32_t(*PFN_OVK2_INSTALL)(std::string & sJson);", and a row
// with () gives a pointer to a function without parameters.
#define OVK2_ENTRY_TYPEDEF(name, pfn, member, use, params, args) typedef uint32_t(*pfn) params;
OVK2_ENTRY_POINTS(OVK2_ENTRY_TYPEDEF)
#undef OVK2_ENTRY_TYPEDEF
