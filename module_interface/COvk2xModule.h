// The module object behind the OVK2 entry points. Each module library implements
// this interface and points g_OvkModule at its one instance.
#pragma once

#include <cstdint>

#include "Ovk2Records.h"

class COvk2xModule {
public:
    virtual ~COvk2xModule() {}

    virtual uint32_t OVK_Install(COvk2InstallInfo& info) = 0;
    virtual uint32_t OVK_Uninstall() = 0;
    // The length of the module's text for the whole status word, 0 when it has none;
    // with a buffer (length + 1 bytes) the text and its NUL are copied.
    virtual uint32_t OVK_GetMessageText(uint32_t dwCode, char* pszText) = 0;
    virtual uint32_t OVK_GetModuleInfo(COvk2OemInfo& info) = 0;
    virtual uint32_t OVK_GetBiosSettings(COvk2OemSettings& info) = 0;
    virtual uint32_t OVK_CheckBupInfo(uint8_t* pData, uint32_t ulSize, COvk2BupInfo& info) = 0;
    virtual uint32_t OVK_DoBiosUpdate(COvk2UpdateInfo& info, uint8_t* pData, uint32_t ulSize) = 0;
    virtual uint32_t OVK_DoBiosBackup(COvk2BackInfo& info) = 0;
    virtual uint32_t OVK_DoDetailInfo(COvk2DetailInfo& info) = 0;
    virtual uint32_t OVK_GetRunMode(COvk2RunMode& info) = 0;
    virtual uint32_t OVK_ListBupInfo(uint8_t* pData, uint32_t ulSize, COvk2ListBupInfo& info) = 0;
    virtual uint32_t OVK_GetGenericModuleInfo(COvk2GetGenericModuleInfo& info) = 0;
    virtual uint32_t OVK_DoConfigurationBackup(COvk2ConfigBackInfo& info) = 0;
    virtual uint32_t OVK_DoConfigurationRestore(COvk2ConfigRestoreInfo& info, uint8_t* pData, uint32_t ulSize) = 0;
    virtual uint32_t OVK_DoMakeCombinedArchive(COvk2MakeCombinedArchiveInfo& info) = 0;
    virtual uint32_t OVK_DoUpdateLogo(COvk2UpdateLogoInfo& info) = 0;
};

// Defined by the module library.
extern COvk2xModule* g_OvkModule;
