// Connection through the management-agent daemon: every IPMI request, TKMP
// request, file transfer and driver query travels as a TKMP message.
#pragma once

#include "CJtxApiIf.h"
#include "CSwitchClient.h"

class CJtxApiTkmp : public CJtxApiIf, public CSwitchClient {
public:
    CJtxApiTkmp();
    ~CJtxApiTkmp() override;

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

    int DiagOverride() const { return m_iDiagOverride; }

private:
    int CheckJtxFeature();
    int FileRequest(uint32_t opcode, uint8_t fileType, const char* localPath, const char* bmcName, uint32_t timeout);

    int m_iDiagOverride = 0;
};
