// Connection through the management-agent daemon: every IPMI request, TKMP
// request, file transfer and driver query travels as a TKMP message.
#pragma once

#include "CJtxApiIf.h"
#include "CSwitchClient.h"

class CJtxApiTkmp : public CJtxApiIf, public CSwitchClient {
public:
    CJtxApiTkmp();
    ~CJtxApiTkmp() override;

    JTX_API_IF_OVERRIDES

    int DiagOverride() const { return m_iDiagOverride; }

private:
    int CheckJtxFeature();
    int FileRequest(uint32_t opcode, uint8_t fileType, const char* localPath, const char* bmcName, uint32_t timeout);

    int m_iDiagOverride = 0;
};
