// The module object of the tests: fixed answers the tests check the adapters
// and the C host against, and a record of what each operation received.
#pragma once

#include <cstdint>

#include "COvkxModule.h"
#include "CString.h"

class COvkTestModule : public COvkxModule {
public:
    enum { MESSAGE_ID = 1001 };
    static const char* const MESSAGE_TEXT;
    static const char* const LANGUAGE;

    COvkTestModule();
    void Reset();

    uint32_t OVK_Install(COvkInstallInfo& info) override;
    uint32_t OVK_Uninstall() override;
    uint32_t OVK_GetMessageText(uint32_t dwCode, PTSTR szMessage) override;
    uint32_t OVK_GetModuleInfo(COvkOemInfo& info) override;
    uint32_t OVK_GetBiosSettings(COvkOemSettings& info) override;
    uint32_t OVK_SelectLanguage(PCSTR szLang) override;
    uint32_t OVK_CheckBupInfo(uint8_t* pData, uint32_t ulSzData, COvkBupInfo& info) override;
    uint32_t OVK_DoBiosUpdate(COvkUpdateInfo& info, uint8_t* pData, uint32_t ulSzData) override;
    uint32_t OVK_DoBiosBackup(COvkBackInfo& info) override;
    uint32_t OVK_DoMicrocodeUpdate(COvkMicroInfo& info, uint8_t* pData, uint32_t ulSzData) override;
    uint32_t OVK_DoNvramUpdate(COvkNvramInfo& info, uint8_t* pData, uint32_t ulSzData) override;
    uint32_t OVK_DoDetailInfo(COvkDetailInfo& info) override;
    uint32_t OVK_GetRunMode(COvkRunMode& info) override;
    uint32_t OVK_ListBupInfo(uint8_t* pData, uint32_t ulSzData, COvkListBupInfo& info) override;
    uint32_t OVK_GetGenericModuleInfo(COvkGetGenericModuleInfo& info) override;

    int m_nCalls;           // operations run since Reset
    uint32_t m_ulFailWith;  // when not 0, every operation with a structure answers it
    CString m_csReceived;   // the text the last operation took from its structure
    uint32_t m_ulDataSize;  // the data block size the last operation got
    bool m_fDataNull;       // its pointer was null
    CString m_csPartInfo;   // what DoBiosBackup answers in csPartInfo
};

extern COvkTestModule g_TestModule;
