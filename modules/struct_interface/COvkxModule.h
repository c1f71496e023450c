// The module object behind the OVK_ entry points. Each struct-interface module
// implements this interface and points g_pModule at its one instance.
#pragma once

#include <cstdint>

#include "COvkInfo.h"
#include "WinTypes.h"

class COvkxModule {
public:
    virtual ~COvkxModule() {}

    virtual uint32_t OVK_Install(COvkInstallInfo& info) = 0;
    virtual uint32_t OVK_Uninstall() = 0;
    // The length of the text for dwCode without its NUL, 0 when there is none;
    // with a buffer (length + 1 bytes) the text and its NUL are copied.
    virtual uint32_t OVK_GetMessageText(uint32_t dwCode, PTSTR szMessage) = 0;
    virtual uint32_t OVK_GetModuleInfo(COvkOemInfo& info) = 0;
    virtual uint32_t OVK_GetBiosSettings(COvkOemSettings& info) = 0;
    virtual uint32_t OVK_SelectLanguage(PCSTR szLang) = 0;
    virtual uint32_t OVK_CheckBupInfo(uint8_t* pData, uint32_t ulSzData, COvkBupInfo& info) = 0;
    virtual uint32_t OVK_DoBiosUpdate(COvkUpdateInfo& info, uint8_t* pData, uint32_t ulSzData) = 0;
    virtual uint32_t OVK_DoBiosBackup(COvkBackInfo& info) = 0;
    virtual uint32_t OVK_DoMicrocodeUpdate(COvkMicroInfo& info, uint8_t* pData, uint32_t ulSzData) = 0;
    virtual uint32_t OVK_DoNvramUpdate(COvkNvramInfo& info, uint8_t* pData, uint32_t ulSzData) = 0;
    virtual uint32_t OVK_DoDetailInfo(COvkDetailInfo& info) = 0;
    virtual uint32_t OVK_GetRunMode(COvkRunMode& info) = 0;
    virtual uint32_t OVK_ListBupInfo(uint8_t* pData, uint32_t ulSzData, COvkListBupInfo& info) = 0;
    virtual uint32_t OVK_GetGenericModuleInfo(COvkGetGenericModuleInfo& info) = 0;
};

// Set by the module object's constructor; defined here, null until then.
extern COvkxModule* g_pModule;
