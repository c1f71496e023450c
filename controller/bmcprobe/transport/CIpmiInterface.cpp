/*
 * Holds the part of the transport that does not depend on the kind: set-up, tear-down, dispatch
 * and the check of replies. The public calls look at m_dwKind each time and hand over to the
 * driver or the LAN methods; any other kind gives IPMI_RET_KIND. The kind must therefore be set
 * before the interface is initialized and must stay the same until it is released.
 */
#include "CIPMI_INTERFACE.h"

#include <cstring>
#include <openssl/crypto.h>

#include "BmcOutput.h"

CIPMI_INTERFACE::CIPMI_INTERFACE()
{
    SetDeb();
    // The session is closed from the destructor at exit: libcrypto must not be
    // torn down by its own exit handler before that.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    m_dwKind = IPMI_KIND_NONE;
    m_wBmcAddress = 0x20;
    // -1 marks a handle that is not open.
    m_iDriver = -1;
    m_iSocket = -1;
    memset(&m_PeerAddress, 0, sizeof(m_PeerAddress));
    memset(m_abPassword, 0, sizeof(m_abPassword));
    m_bAuthType = ipmilan::kAuthNone;
    m_dwSessionId = 0;
    m_dwSessionSequence = 0;
    m_wRqSeq = 0;
}

CIPMI_INTERFACE::~CIPMI_INTERFACE()
{
    // Release comes before the clearing: closing a LAN session sends one more request, which needs
    // m_dwKind for the dispatch and the password for its authentication code.
    ReleaseInterfaceOpenIPMI();
    ReleaseInterfaceLAN();
    memset(m_abPassword, 0, sizeof(m_abPassword));
    m_dwKind = IPMI_KIND_NONE;
}

unsigned short CIPMI_INTERFACE::InitializeInterface(const char* host, const char* user, const char* password,
                                                    unsigned char privilegeLevel)
{
    if (m_dwKind == IPMI_KIND_LOCAL)
        return InitializeInterfaceOpenIPMI();
    if (m_dwKind == IPMI_KIND_LAN)
        return InitializeInterfaceLAN(host, user, password, privilegeLevel);
    return IPMI_RET_KIND;
}

unsigned short CIPMI_INTERFACE::SendRequestReceiveResponseMessage(unsigned short netFnLun, unsigned short command,
                                                                  unsigned short requestLength,
                                                                  unsigned short* responseLength, unsigned char* data)
{
    if (m_dwKind == IPMI_KIND_LOCAL)
        return SendRequestReceiveResponseMessageOpenIPMI(netFnLun, command, requestLength, responseLength, data);
    if (m_dwKind == IPMI_KIND_LAN)
        return SendRequestReceiveResponseMessageLAN(netFnLun, command, requestLength, responseLength, data);
    return IPMI_RET_KIND;
}

unsigned short CIPMI_INTERFACE::CheckResponse(unsigned short requestNetFnLun, unsigned short requestCommand,
                                              unsigned short responseNetFnLun, unsigned short responseCommand,
                                              unsigned short completionCode)
{
    // The mask leaves out bit 2, the lowest netFn bit, which is set in responses: request 0x18 and
    // response 0x1C agree. The LUN bits must be equal.
    if ((requestNetFnLun ^ responseNetFnLun) & 0xFB)
        return IPMI_RET_NETFN;
    if (requestCommand != responseCommand)
        return IPMI_RET_COMMAND;
    if (completionCode != 0)
        return static_cast<unsigned short>(IPMI_RET_CC_BASE + completionCode);
    return IPMI_RET_OK;
}
