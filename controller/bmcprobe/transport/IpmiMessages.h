// IPMB message records and the IPMI 1.5 RMCP datagram layout.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

// Request record; checksum 2 follows the n data bytes in data[n].
struct IPMI_REQUEST {
    uint8_t rsSA;
    uint8_t netFnLun;
    uint8_t checksum1;
    uint8_t rqSA;
    uint8_t rqSeqLun;
    uint8_t command;
    uint8_t data[249];

    void BuildChecksums(unsigned short dataLength);
};
static_assert(offsetof(IPMI_REQUEST, data) == 6, "request data offset");

// Response record; checksum 2 follows the n data bytes in data[n].
struct IPMI_RESPONSE {
    uint8_t rqSA;
    uint8_t netFnLun;
    uint8_t checksum1;
    uint8_t rsSA;
    uint8_t rqSeqLun;
    uint8_t command;
    uint8_t completionCode;
    uint8_t data[249];

    bool ChecksumsValid(unsigned short dataLength) const;
};
static_assert(offsetof(IPMI_RESPONSE, data) == 7, "response data offset");

// Send Message (App 34h) data: the channel byte, then the IPMB request that the
// controller passes on; bit 6 of the channel byte asks it to track the answer.
struct IPMI_SEND_MESSAGE_REQUEST {
    uint8_t bChannel;
    IPMI_REQUEST Message;
};
static_assert(offsetof(IPMI_SEND_MESSAGE_REQUEST, Message) == 1, "Send Message: message");
static_assert(offsetof(IPMI_SEND_MESSAGE_REQUEST, Message.data) == 7, "Send Message: request data");

// RMCP header and IPMI 1.5 session header up to the optional auth code.
struct RMCP_SESSION_HEADER {
    uint8_t rmcpVersion;
    uint8_t reserved;
    uint8_t rmcpSequence;
    uint8_t messageClass;
    uint8_t authType;
    uint8_t sessionSequence[4];
    uint8_t sessionId[4];
};
static_assert(sizeof(RMCP_SESSION_HEADER) == 13, "session header size");

#pragma pack(pop)

namespace ipmilan {
const uint8_t kRmcpVersion = 0x06;
const uint8_t kRmcpNoAck = 0xFF;
const uint8_t kClassIpmi = 0x07;
const uint8_t kAuthNone = 0x00;
const uint8_t kAuthMd5 = 0x02;
const size_t kAuthCodeSize = 16;
const unsigned short kPort = 623;
const uint8_t kRequesterSA = 0x81;
// Header, message length byte and the message's fixed bytes.
const size_t kMinResponseNone = sizeof(RMCP_SESSION_HEADER) + 1 + 8;
const size_t kMinResponseMd5 = kMinResponseNone + kAuthCodeSize;
const size_t kMaxRequestData = 248;
const size_t kReceiveRoom = 1000;

inline size_t MessageLengthOffset(uint8_t authType)
{
    return sizeof(RMCP_SESSION_HEADER) + (authType == kAuthMd5 ? kAuthCodeSize : 0);
}

inline uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}
}  // namespace ipmilan

// Two's complement of the 8-bit sum of count bytes.
uint8_t IpmiZeroChecksum(const uint8_t* pBytes, size_t count);
