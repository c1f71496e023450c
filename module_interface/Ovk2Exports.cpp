// The sixteen OVK2 entry points of a module library; linked into each module
// (object library module_interface_exports), never into the host.
#include "COvk2Convert.h"
#include "Ovk2Entry.h"

OVK2_EXPORT uint32_t OVK2_Install(std::string& sJson) { return COvk2Convert::OVK2_Install(sJson); }

OVK2_EXPORT uint32_t OVK2_Uninstall() { return COvk2Convert::OVK2_Uninstall(); }

OVK2_EXPORT uint32_t OVK2_GetMessageText(uint32_t dwCode, char* pszText)
{
    return COvk2Convert::OVK2_GetMessageText(dwCode, pszText);
}

OVK2_EXPORT uint32_t OVK2_GetModuleInfo(std::string& sJson) { return COvk2Convert::OVK2_GetModuleInfo(sJson); }

OVK2_EXPORT uint32_t OVK2_GetBiosSettings(std::string& sJson) { return COvk2Convert::OVK2_GetBiosSettings(sJson); }

OVK2_EXPORT uint32_t OVK2_CheckBupInfo(uint8_t* pData, uint32_t ulSize, std::string& sJson)
{
    return COvk2Convert::OVK2_CheckBupInfo(pData, ulSize, sJson);
}

OVK2_EXPORT uint32_t OVK2_DoBiosUpdate(std::string& sJson, uint8_t* pData, uint32_t ulSize)
{
    return COvk2Convert::OVK2_DoBiosUpdate(sJson, pData, ulSize);
}

OVK2_EXPORT uint32_t OVK2_DoBiosBackup(std::string& sJson) { return COvk2Convert::OVK2_DoBiosBackup(sJson); }

OVK2_EXPORT uint32_t OVK2_DoDetailInfo(std::string& sJson) { return COvk2Convert::OVK2_DoDetailInfo(sJson); }

OVK2_EXPORT uint32_t OVK2_GetRunMode(std::string& sJson) { return COvk2Convert::OVK2_GetRunMode(sJson); }

OVK2_EXPORT uint32_t OVK2_ListBupInfo(uint8_t* pData, uint32_t ulSize, std::string& sJson)
{
    return COvk2Convert::OVK2_ListBupInfo(pData, ulSize, sJson);
}

OVK2_EXPORT uint32_t OVK2_GetGenericModuleInfo(std::string& sJson)
{
    return COvk2Convert::OVK2_GetGenericModuleInfo(sJson);
}

OVK2_EXPORT uint32_t OVK2_DoConfigurationBackup(std::string& sJson)
{
    return COvk2Convert::OVK2_DoConfigurationBackup(sJson);
}

OVK2_EXPORT uint32_t OVK2_DoConfigurationRestore(std::string& sJson, uint8_t* pData, uint32_t ulSize)
{
    return COvk2Convert::OVK2_DoConfigurationRestore(sJson, pData, ulSize);
}

OVK2_EXPORT uint32_t OVK2_DoMakeCombinedArchive(std::string& sJson)
{
    return COvk2Convert::OVK2_DoMakeCombinedArchive(sJson);
}

OVK2_EXPORT uint32_t OVK2_DoUpdateLogo(std::string& sJson) { return COvk2Convert::OVK2_DoUpdateLogo(sJson); }
