/*
 * Adapts the transfer engine in m_Jtx to the common connection interface, so the JTX_ functions
 * can use it like any other connection. Requests, file transfers and state queries are handed on
 * with their arguments unchanged, and the engine's results become plain int codes. The engine
 * holds the connection state; nothing is cached here.
 */
#include "CJtxApiDirect.h"

int CJtxApiDirect::Detect() { return static_cast<int>(m_Jtx.Detect()); }

int CJtxApiDirect::Connect(const char* appName, std::string& message)
{
    // The engine writes its text for the user into message; the three remaining start arguments
    // are fixed at 0.
    return static_cast<int>(m_Jtx.Start(appName, message, 0, 0, 0));
}

void CJtxApiDirect::Disconnect() { m_Jtx.Stop(); }

bool CJtxApiDirect::IsConnected() { return m_Jtx.IsConnected(); }

bool CJtxApiDirect::IsTkmp() { return false; }

bool CJtxApiDirect::IsDriver() { return m_Jtx.IsDriver(); }

// The override concerns the agent connection only, so it has no effect here.
void CJtxApiDirect::SetDiagOverride(int) {}

int CJtxApiDirect::IpmiRequest(const std::vector<uint8_t>& request, std::vector<uint8_t>& response, uint32_t timeout)
{
    return m_Jtx.IpmiRequest(request, response, timeout);
}

int CJtxApiDirect::TkmpRequest(const std::string& request, std::string& answer, uint32_t timeout)
{
    return m_Jtx.TkmpRequest(request, answer, timeout);
}

int CJtxApiDirect::WriteFile(uint8_t fileType, const char* localPath, const char* bmcName, uint32_t timeout)
{
    return m_Jtx.WriteFile(fileType, localPath, bmcName, timeout);
}

int CJtxApiDirect::ReadFile(uint8_t fileType, const char* bmcName, const char* localPath, uint32_t timeout)
{
    return m_Jtx.ReadFile(fileType, bmcName, localPath, timeout);
}

bool CJtxApiDirect::GetDriverInfo(std::string& name, std::string& version)
{
    return m_Jtx.GetDriverInfo(name, version);
}

int CJtxApiDirect::Reserved14() { return 0; }

int CJtxApiDirect::Reserved15() { return 0; }
