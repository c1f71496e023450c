// Direct connection: the library's own transfer engine talks to the controller.
#pragma once

#include "CJtx.h"
#include "CJtxApiIf.h"

class CJtxApiDirect : public CJtxApiIf {
public:
    CJtxApiDirect() = default;
    ~CJtxApiDirect() override = default;

    int Detect() override;
    int Connect(const char* appName, std::string& message) override;
    void Disconnect() override;
    bool IsConnected() override;
    bool IsTkmp() override;
    bool IsDriver() override;
    void SetDiagOverride(int on) override;
    int IpmiRequest(const std::vector<uint8_t>& request, std::vector<uint8_t>& response, uint32_t timeout) override;
    int TkmpRequest(const std::string& request, std::string& answer, uint32_t timeout) override;
    int WriteFile(uint8_t fileType, const char* localPath, const char* bmcName, uint32_t timeout) override;
    int ReadFile(uint8_t fileType, const char* bmcName, const char* localPath, uint32_t timeout) override;
    bool GetDriverInfo(std::string& name, std::string& version) override;
    int Reserved14() override;
    int Reserved15() override;

private:
    CJtx m_Jtx;
};
