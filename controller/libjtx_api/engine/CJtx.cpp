#include "CJtx.h"

#include "JtxErrors.h"

int CJtx::Detect()
{
    return JTX_ERR_NOT_AVAILABLE;
}

int CJtx::Start(const char*, std::string&, uint32_t, uint32_t, uint32_t)
{
    return JTX_ERR_NOT_AVAILABLE;
}

void CJtx::Stop() {}

bool CJtx::IsConnected() const
{
    return false;
}

bool CJtx::IsDriver() const
{
    return false;
}

bool CJtx::GetDriverInfo(std::string&, std::string&)
{
    return false;
}

int CJtx::IpmiRequest(const std::vector<uint8_t>&, std::vector<uint8_t>&, uint32_t)
{
    return JTX_ERR_NOT_CONNECTED;
}

int CJtx::TkmpRequest(const std::string&, std::string&, uint32_t)
{
    return JTX_ERR_NOT_CONNECTED;
}

int CJtx::WriteFile(uint8_t, const char*, const char*, uint32_t)
{
    return JTX_ERR_NOT_CONNECTED;
}

int CJtx::ReadFile(uint8_t, const char*, const char*, uint32_t)
{
    return JTX_ERR_NOT_CONNECTED;
}
