/*
 * Represents the connection through the agent and answers every call at once without any
 * communication. Detection and connecting report "not available", while requests and file
 * transfers report "not connected". Only the diagnostic override is stored.
 */
#include "CJtxApiTkmp.h"

#include "JtxErrors.h"

CJtxApiTkmp::CJtxApiTkmp() = default;

CJtxApiTkmp::~CJtxApiTkmp() = default;

int CJtxApiTkmp::Detect()
{
    // This code makes JTX_Detect drop the object and try the direct connection; JTX_ERR_ACCESS
    // would end the detection instead.
    return JTX_ERR_NOT_AVAILABLE;
}

int CJtxApiTkmp::Connect(const char*, std::string&)
{
    return JTX_ERR_NOT_AVAILABLE;
}

void CJtxApiTkmp::Disconnect() {}

bool CJtxApiTkmp::IsConnected()
{
    return false;
}

bool CJtxApiTkmp::IsTkmp()
{
    // Tells the kind of connection, not its state, so it is true even while IsConnected() is
    // false.
    return true;
}

bool CJtxApiTkmp::IsDriver()
{
    return false;
}

void CJtxApiTkmp::SetDiagOverride(int on)
{
    m_iDiagOverride = on;
}

int CJtxApiTkmp::IpmiRequest(const std::vector<uint8_t>&, std::vector<uint8_t>&, uint32_t)
{
    return JTX_ERR_NOT_CONNECTED;
}

int CJtxApiTkmp::TkmpRequest(const std::string&, std::string&, uint32_t)
{
    return JTX_ERR_NOT_CONNECTED;
}

int CJtxApiTkmp::WriteFile(uint8_t, const char*, const char*, uint32_t)
{
    return JTX_ERR_NOT_CONNECTED;
}

int CJtxApiTkmp::ReadFile(uint8_t, const char*, const char*, uint32_t)
{
    return JTX_ERR_NOT_CONNECTED;
}

bool CJtxApiTkmp::GetDriverInfo(std::string&, std::string&)
{
    return false;
}

int CJtxApiTkmp::Reserved14()
{
    return 0;
}

int CJtxApiTkmp::Reserved15()
{
    return 0;
}
