// The transfer engine of the direct connection to the controller.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

class CJtx {
public:
    CJtx() = default;
    virtual ~CJtx() = default;
    CJtx(const CJtx&) = delete;
    CJtx& operator=(const CJtx&) = delete;

    int Detect();
    int Start(const char* appName, std::string& message, uint32_t startTimeout, uint32_t alivePeriod,
              uint32_t aliveTimeout);
    void Stop();
    bool IsConnected() const;
    bool IsDriver() const;
    bool GetDriverInfo(std::string& name, std::string& version);
    int IpmiRequest(const std::vector<uint8_t>& request, std::vector<uint8_t>& response, uint32_t timeout);
    int TkmpRequest(const std::string& request, std::string& answer, uint32_t timeout);
    int WriteFile(uint8_t fileType, const char* localPath, const char* bmcName, uint32_t timeout);
    int ReadFile(uint8_t fileType, const char* bmcName, const char* localPath, uint32_t timeout);
};
