// One connection to the controller, as the JTX_ functions use it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// JTX_Detect picks the implementation, and the other JTX_ functions then work through this
// interface without knowing which one it is. The int results of Detect, Connect and the request
// and file calls are JTX_ error codes, with JTX_OK for success.
class CJtxApiIf {
public:
    // Must be virtual, because the connection is deleted through a pointer to this base class.
    virtual ~CJtxApiIf() = default;
    virtual int Detect() = 0;
    virtual int Connect(const char* appName, std::string& message) = 0;
    virtual void Disconnect() = 0;
    virtual bool IsConnected() = 0;
    virtual bool IsTkmp() = 0;
    virtual bool IsDriver() = 0;
    // Has to be called before Detect to influence its result.
    virtual void SetDiagOverride(int on) = 0;
    virtual int IpmiRequest(const std::vector<uint8_t>& request, std::vector<uint8_t>& response, uint32_t timeout) = 0;
    virtual int TkmpRequest(const std::string& request, std::string& answer, uint32_t timeout) = 0;
    virtual int WriteFile(uint8_t fileType, const char* localPath, const char* bmcName, uint32_t timeout) = 0;
    virtual int ReadFile(uint8_t fileType, const char* bmcName, const char* localPath, uint32_t timeout) = 0;
    virtual bool GetDriverInfo(std::string& name, std::string& version) = 0;
    virtual int Reserved14() = 0;
    virtual int Reserved15() = 0;
};
