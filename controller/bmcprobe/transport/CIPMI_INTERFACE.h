// The transport of bmcprobe: local OpenIPMI driver or IPMI 1.5 LAN session.
#pragma once

#include <cstdint>
#include <sys/socket.h>

#include "IpmiMessages.h"

// Result words of the transport.
enum : unsigned short {
    // Zero is the only success. The words from 0x11 belong to the LAN path and those from 0x30 to
    // the local driver, so a word tells which side failed.
    IPMI_RET_OK = 0,
    // m_dwKind names neither transport, so nothing was sent.
    IPMI_RET_KIND = 1,
    IPMI_RET_NETFN = 2,
    IPMI_RET_COMMAND = 3,
    // The reply has fewer data bytes than the step needs; the LAN path also gives it for a null
    // length pointer.
    IPMI_RET_SHORT = 4,
    IPMI_RET_LAN_RESOLVE = 0x11,
    IPMI_RET_LAN_SOCKET = 0x12,
    IPMI_RET_LAN_BIND = 0x14,
    IPMI_RET_LAN_PASSWORD = 0x15,
    IPMI_RET_LAN_DATA = 0x16,
    IPMI_RET_LAN_SEND = 0x17,
    // Also returned when select() itself fails, not just when time runs out.
    IPMI_RET_LAN_TIMEOUT = 0x18,
    IPMI_RET_LAN_RECEIVE = 0x19,
    // The reply matched the request but its authentication code or a checksum is wrong.
    IPMI_RET_LAN_INVALID = 0x1A,
    // The reply holds more data than the caller has room for.
    IPMI_RET_LAN_ROOM = 0x1B,
    IPMI_RET_LAN_NO_MD5 = 0x1C,
    IPMI_RET_LAN_USER = 0x1D,
    IPMI_RET_LAN_PRIVILEGE = 0x1E,
    IPMI_RET_DRV_OPEN = 0x30,
    IPMI_RET_DRV_EVENTS = 0x31,
    IPMI_RET_DRV_SEND = 0x32,
    IPMI_RET_DRV_SELECT = 0x33,
    IPMI_RET_DRV_NOT_READY = 0x34,
    IPMI_RET_DRV_RECEIVE = 0x35,
    IPMI_RET_DRV_EMPTY = 0x36,
    // The controller's completion code is added to this: 0xC1 gives 0x1C1.
    IPMI_RET_CC_BASE = 0x100,
};

enum : uint32_t { IPMI_KIND_NONE = 0, IPMI_KIND_LOCAL = 1, IPMI_KIND_LAN = 2 };

// Set m_dwKind first, then call InitializeInterface, then send requests; the general methods pick
// the transport by that field at each call.
class CIPMI_INTERFACE {
public:
    CIPMI_INTERFACE();
    ~CIPMI_INTERFACE();
    // The destructor closes the session and the handles, so a copy would close those of the other
    // object.
    CIPMI_INTERFACE(const CIPMI_INTERFACE&) = delete;
    CIPMI_INTERFACE& operator=(const CIPMI_INTERFACE&) = delete;

    unsigned short InitializeInterface(const char* host, const char* user, const char* password,
                                       unsigned char privilegeLevel);
    // The data buffer holds the request on entry and the reply on return, so the request is
    // overwritten. *responseLength gives the room on entry and the number of reply bytes on
    // success.
    unsigned short SendRequestReceiveResponseMessage(unsigned short netFnLun, unsigned short command,
                                                     unsigned short requestLength, unsigned short* responseLength,
                                                     unsigned char* data);

    unsigned short InitializeInterfaceOpenIPMI();
    void ReleaseInterfaceOpenIPMI();
    unsigned short SendRequestReceiveResponseMessageOpenIPMI(unsigned short netFnLun, unsigned short command,
                                                             unsigned short requestLength,
                                                             unsigned short* responseLength, unsigned char* data);
    unsigned short SendRequestReceiveResponseMessageOpenIPMB(unsigned short slaveAddress, unsigned short netFnLun,
                                                             unsigned short command, unsigned short requestLength,
                                                             unsigned short* responseLength, unsigned char* data);

    unsigned short InitializeInterfaceLAN(const char* host, const char* user, const char* password,
                                          unsigned char privilegeLevel);
    unsigned short SendRequestReceiveResponseMessageLAN(unsigned short netFnLun, unsigned short command,
                                                        unsigned short requestLength, unsigned short* responseLength,
                                                        unsigned char* data);
    unsigned short SendRequestMessageLAN(unsigned short netFnLun, unsigned short command, unsigned short requestLength,
                                         unsigned char* data);
    unsigned short ReceiveResponseMessageLAN(unsigned short* netFnLun, unsigned short* command,
                                             unsigned short* completionCode, unsigned short* responseLength,
                                             unsigned char* data);
    // The result points to a static buffer that the next call overwrites, so compare or copy it at
    // once.
    const unsigned char* BuildMsgAuthCode(unsigned int sequenceNumber, const unsigned char* message,
                                          unsigned short messageLength);
    void ReleaseInterfaceLAN();

    static unsigned short CheckResponse(unsigned short requestNetFnLun, unsigned short requestCommand,
                                        unsigned short responseNetFnLun, unsigned short responseCommand,
                                        unsigned short completionCode);

    uint32_t m_dwKind;
    unsigned short m_wBmcAddress;
    int m_iDriver;
    int m_iSocket;
    sockaddr_storage m_PeerAddress;
    // Padded with zeros; a password of 16 characters leaves no terminator, so never treat this as
    // a C string.
    unsigned char m_abPassword[16];
    unsigned char m_bAuthType;
    // Zero means that there is no session to close.
    uint32_t m_dwSessionId;
    // Number for the next authenticated request; after a wrap it continues at 1.
    uint32_t m_dwSessionSequence;
    // Runs from 0 to 63, as the message has six bits for it.
    unsigned short m_wRqSeq;

private:
    unsigned short ReceiveFromDriver(int msgid, bool bLimited, unsigned short requestNetFnLun,
                                     unsigned short requestCommand, unsigned short* responseLength,
                                     unsigned char* data);

    // What the next LAN response must carry to be taken (stale and foreign ones are dropped).
    bool m_bMatchRqSeq = false;
    unsigned short m_wExpectRqSeq = 0;
    bool m_bMatchSession = false;
    // Copied when a request is sent and compared with the session ID in the reply header.
    uint32_t m_dwExpectSessionId = 0;
};
