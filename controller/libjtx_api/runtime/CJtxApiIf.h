// One connection to the controller, as the JTX_ functions of api/ use it; the
// direct kind is api's, the agent kind agent's, so the interface lives in the
// library both build on. Its operations are listed once, X(result, name,
// parameters); the interface and each connection kind declare them from that list.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// clang-format off
#define JTX_API_IF_METHODS(X)                                                                                          \
    X(int, Detect, ())                                                                                                 \
    X(int, Connect, (const char* appName, std::string& message))                                                       \
    X(void, Disconnect, ())                                                                                            \
    X(bool, IsConnected, ())                                                                                           \
    X(bool, IsTkmp, ())                                                                                                \
    X(bool, IsDriver, ())                                                                                              \
    X(void, SetDiagOverride, (int on))                                                                                 \
    X(int, IpmiRequest, (const std::vector<uint8_t>& request, std::vector<uint8_t>& response, uint32_t timeout))       \
    X(int, TkmpRequest, (const std::string& request, std::string& answer, uint32_t timeout))                           \
    X(int, WriteFile, (uint8_t fileType, const char* localPath, const char* bmcName, uint32_t timeout))                \
    X(int, ReadFile, (uint8_t fileType, const char* bmcName, const char* localPath, uint32_t timeout))                 \
    X(bool, GetDriverInfo, (std::string& name, std::string& version))                                                  \
    X(int, Reserved14, ())                                                                                             \
    X(int, Reserved15, ())
// clang-format on

#define JTX_API_IF_PURE(result, name, parameters) virtual result name parameters = 0;
#define JTX_API_IF_OVERRIDE(result, name, parameters) result name parameters override;
// The declarations of a connection kind's operations.
#define JTX_API_IF_OVERRIDES JTX_API_IF_METHODS(JTX_API_IF_OVERRIDE)

class CJtxApiIf {
public:
    virtual ~CJtxApiIf() = default;
    JTX_API_IF_METHODS(JTX_API_IF_PURE)
};
