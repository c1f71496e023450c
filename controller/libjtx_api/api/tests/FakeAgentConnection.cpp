/*
 * Implements CJtxApiTkmp on top of one global script, g_Agent, so a test decides each answer and
 * reads back what the connection was given. A test fills in the codes and answers before it calls
 * the interface. The request, file and connect methods record their arguments in g_Agent and hand
 * back the scripted result. The constructor, destructor and Disconnect only count. Because that
 * state lives outside the object, it can still be read after the connection is destroyed.
 */
#include "FakeAgentConnection.h"

#include "CJtxApiTkmp.h"

FakeAgentScript g_Agent;

CJtxApiTkmp::CJtxApiTkmp() { ++g_Agent.created; }

CJtxApiTkmp::~CJtxApiTkmp() { ++g_Agent.destroyed; }

int CJtxApiTkmp::Detect() { return g_Agent.detectCode; }

int CJtxApiTkmp::Connect(const char* appName, std::string& message)
{
    g_Agent.connectName = appName;
    message = g_Agent.connectMessage;
    return g_Agent.connectCode;
}

void CJtxApiTkmp::Disconnect() { ++g_Agent.disconnects; }

bool CJtxApiTkmp::IsConnected() { return true; }

bool CJtxApiTkmp::IsTkmp() { return true; }

bool CJtxApiTkmp::IsDriver() { return false; }

void CJtxApiTkmp::SetDiagOverride(int on)
{
    m_iDiagOverride = on;
    g_Agent.diagOverride = on;
}

int CJtxApiTkmp::IpmiRequest(const std::vector<uint8_t>& request, std::vector<uint8_t>& response, uint32_t timeout)
{
    // Get Device ID is answered apart and always succeeds. It is not recorded either, so
    // ipmiRequest and ipmiCode serve the other requests alone.
    if (request == std::vector<uint8_t>{0x18, 0x01}) {
        response = g_Agent.deviceIdResponse;
        return 0;
    }
    g_Agent.ipmiRequest = request;
    g_Agent.ipmiTimeout = timeout;
    response = g_Agent.ipmiResponse;
    return g_Agent.ipmiCode;
}

int CJtxApiTkmp::TkmpRequest(const std::string& request, std::string& answer, uint32_t)
{
    g_Agent.tkmpRequest = request;
    answer = g_Agent.tkmpAnswer;
    return g_Agent.tkmpCode;
}

int CJtxApiTkmp::WriteFile(uint8_t fileType, const char* localPath, const char* bmcName, uint32_t timeout)
{
    g_Agent.fileCall =
        "write " + std::to_string(fileType) + " " + localPath + " " + bmcName + " " + std::to_string(timeout);
    return g_Agent.fileCode;
}

int CJtxApiTkmp::ReadFile(uint8_t fileType, const char* bmcName, const char* localPath, uint32_t timeout)
{
    g_Agent.fileCall =
        "read " + std::to_string(fileType) + " " + bmcName + " " + localPath + " " + std::to_string(timeout);
    return g_Agent.fileCode;
}

bool CJtxApiTkmp::GetDriverInfo(std::string& name, std::string& version)
{
    // An empty scripted name leaves the caller's string as it was, yet the call still reports
    // true.
    if (!g_Agent.driverName.empty())
        name = g_Agent.driverName;
    if (!g_Agent.driverVersion.empty())
        version = g_Agent.driverVersion;
    return true;
}

int CJtxApiTkmp::Reserved14() { return 0; }

int CJtxApiTkmp::Reserved15() { return 0; }
