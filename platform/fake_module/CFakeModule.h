// Stand-in OVK2 module for the kernel server's tests. It answers every operation
// from a scenario file beside the library ("ovk1000.so" reads "ovk1000.json").
#pragma once

#include <cstdint>
#include <string>

#include "CActionList.h"
#include "CCJson.h"
#include "COvk2xModule.h"

class CFakeModule : public COvk2xModule {
public:
    CFakeModule();

    // Reads the scenario anew and forgets every operation; the result of Init.
    bool Reset(const std::string& sScenarioPath);

    uint32_t OVK_Install(COvk2InstallInfo& info) override;
    uint32_t OVK_Uninstall() override;
    uint32_t OVK_GetMessageText(uint32_t dwCode, char* pszText) override;
    uint32_t OVK_GetModuleInfo(COvk2OemInfo& info) override;
    uint32_t OVK_GetBiosSettings(COvk2OemSettings& info) override;
    uint32_t OVK_CheckBupInfo(uint8_t* pData, uint32_t ulSize, COvk2BupInfo& info) override;
    uint32_t OVK_DoBiosUpdate(COvk2UpdateInfo& info, uint8_t* pData, uint32_t ulSize) override;
    uint32_t OVK_DoBiosBackup(COvk2BackInfo& info) override;
    uint32_t OVK_DoDetailInfo(COvk2DetailInfo& info) override;
    uint32_t OVK_GetRunMode(COvk2RunMode& info) override;
    uint32_t OVK_ListBupInfo(uint8_t* pData, uint32_t ulSize, COvk2ListBupInfo& info) override;
    uint32_t OVK_GetGenericModuleInfo(COvk2GetGenericModuleInfo& info) override;
    uint32_t OVK_DoConfigurationBackup(COvk2ConfigBackInfo& info) override;
    uint32_t OVK_DoConfigurationRestore(COvk2ConfigRestoreInfo& info, uint8_t* pData, uint32_t ulSize) override;
    uint32_t OVK_DoMakeCombinedArchive(COvk2MakeCombinedArchiveInfo& info) override;
    uint32_t OVK_DoUpdateLogo(COvk2UpdateLogoInfo& info) override;

private:
    uint32_t StateStep();

    // One call of a step-wise operation; sDestPath receives the scenario's files.
    uint32_t Step(const char* pszName, uint32_t uOperation, COvk2OperationBase& info, std::string* psDestPath,
                  std::string* psDestName);
    const json& Section(const char* pszName) const;
    void Log(const std::string& sLine) const;

    json m_Scenario;
    std::string m_sScenarioPath;
    CActionList<CFakeModule> m_Actions;
    uint32_t m_uOperation;  // the step-wise operation in progress, 0 when none
    std::string m_sRequested;  // the file asked for by the last answer
    bool m_fRequired;
    bool m_fInstalled;
    std::string m_sLastDescription;
};
