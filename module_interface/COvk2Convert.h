// Module-side adapters behind the OVK2 entry points: JSON text to record, the
// operation of g_OvkModule, record back into the same text.
#pragma once

#include <cstdint>
#include <string>

// Holds no data and needs no instance. A method with sJson uses it for both directions: the input
// is replaced by the answer, so a caller who still needs the input must copy it first. The
// parameter order differs between methods that take a data buffer and follows the matching entry
// in OVK2_ENTRY_POINTS.
class COvk2Convert {
public:
    static uint32_t OVK2_Install(std::string& sJson);
    static uint32_t OVK2_Uninstall();
    // Returns the length without the NUL, so a text of 12 characters needs a buffer of 13 bytes.
    static uint32_t OVK2_GetMessageText(uint32_t dwCode, char* pszText);
    static uint32_t OVK2_GetModuleInfo(std::string& sJson);
    static uint32_t OVK2_GetBiosSettings(std::string& sJson);
    static uint32_t OVK2_CheckBupInfo(uint8_t* pData, uint32_t ulSize, std::string& sJson);
    static uint32_t OVK2_DoBiosUpdate(std::string& sJson, uint8_t* pData, uint32_t ulSize);
    static uint32_t OVK2_DoBiosBackup(std::string& sJson);
    static uint32_t OVK2_DoDetailInfo(std::string& sJson);
    static uint32_t OVK2_GetRunMode(std::string& sJson);
    static uint32_t OVK2_ListBupInfo(uint8_t* pData, uint32_t ulSize, std::string& sJson);
    static uint32_t OVK2_GetGenericModuleInfo(std::string& sJson);
    static uint32_t OVK2_DoConfigurationBackup(std::string& sJson);
    static uint32_t OVK2_DoConfigurationRestore(std::string& sJson, uint8_t* pData, uint32_t ulSize);
    static uint32_t OVK2_DoMakeCombinedArchive(std::string& sJson);
    static uint32_t OVK2_DoUpdateLogo(std::string& sJson);
};
