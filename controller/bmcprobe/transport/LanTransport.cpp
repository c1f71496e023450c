// LAN kind: one IPMI 1.5 session with MD5 authentication over UDP port 623.
#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/select.h>
#include <unistd.h>

#include "BmcOutput.h"
#include "CIPMI_INTERFACE.h"
#include "TraceMask.h"

using namespace ipmilan;

namespace {
// netFn 6 shifted left by two, with LUN 0.
const unsigned short kNetFnLunApp = 0x18;
const unsigned short kCmdGetChannelAuthCaps = 0x38;
const unsigned short kCmdGetSessionChallenge = 0x39;
const unsigned short kCmdActivateSession = 0x3A;
const unsigned short kCmdSetSessionPrivilege = 0x3B;
const unsigned short kCmdCloseSession = 0x3C;
const unsigned short kCmdSendMessage = 0x34;
// Bit 6 alone: track the request, on channel 0.
const unsigned char kTrackRequest = 0x40;
const unsigned char kAuthCapsMd5Bit = 0x04;
// Stands for the channel on which the request itself arrives.
const unsigned char kChannelThis = 0x0E;
const size_t kNameSize = 16;
const int kReplyWaitSeconds = 20;
const char kPasswordMask[] = "********";

uint64_t NowMillis(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

// Compares only family, port and address, since other fields of the structures may differ for the
// same peer. A family other than IPv4 or IPv6 never matches.
bool SamePeer(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET) {
        const sockaddr_in& x = reinterpret_cast<const sockaddr_in&>(a);
        const sockaddr_in& y = reinterpret_cast<const sockaddr_in&>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const sockaddr_in6& x = reinterpret_cast<const sockaddr_in6&>(a);
        const sockaddr_in6& y = reinterpret_cast<const sockaddr_in6&>(b);
        return x.sin6_port == y.sin6_port && memcmp(&x.sin6_addr, &y.sin6_addr, sizeof(x.sin6_addr)) == 0;
    }
    return false;
}

// bind() and sendto() get the size that belongs to the family, not that of the larger storage
// structure.
socklen_t PeerLength(const sockaddr_storage& a)
{
    return a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}
}  // namespace

// MD5 over password, session ID, message, sequence number and password again, in the order IPMI
// 1.5 sets. Requests and replies use the same routine; for a reply the sequence number comes from
// the received header. m_dwSessionId must already hold the ID of the session concerned.
const unsigned char* CIPMI_INTERFACE::BuildMsgAuthCode(unsigned int sequenceNumber, const unsigned char* message,
                                                       unsigned short messageLength)
{
    static unsigned char s_abCode[kAuthCodeSize];
    unsigned char abSession[4], abSequence[4];
    // Both numbers enter the digest as little-endian bytes, just as they stand in the session
    // header.
    Put32(abSession, m_dwSessionId);
    Put32(abSequence, sequenceNumber);
    EVP_MD_CTX* pCtx = EVP_MD_CTX_new();
    unsigned int nCode = 0;
    if (pCtx == nullptr || EVP_DigestInit_ex(pCtx, EVP_md5(), nullptr) != 1 ||
        EVP_DigestUpdate(pCtx, m_abPassword, sizeof(m_abPassword)) != 1 || EVP_DigestUpdate(pCtx, abSession, 4) != 1 ||
        EVP_DigestUpdate(pCtx, message, messageLength) != 1 || EVP_DigestUpdate(pCtx, abSequence, 4) != 1 ||
        EVP_DigestUpdate(pCtx, m_abPassword, sizeof(m_abPassword)) != 1 ||
        EVP_DigestFinal_ex(pCtx, s_abCode, &nCode) != 1)
        memset(s_abCode, 0, sizeof(s_abCode));
    EVP_MD_CTX_free(pCtx);
    return s_abCode;
}

// Opens the socket and then the session in four commands: authentication capabilities, challenge,
// activation and privilege. Each step uses state left by the one before, so the order is fixed.
// After a failure the socket stays open until ReleaseInterfaceLAN.
unsigned short CIPMI_INTERFACE::InitializeInterfaceLAN(const char* host, const char* user, const char* password,
                                                       unsigned char privilegeLevel)
{
    if (host == nullptr)
        host = "";
    if (user == nullptr)
        user = "";
    if (password == nullptr)
        password = "";
    // The log gets a fixed mask, so not even the length of the password shows.
    dprintf("InitializeLANInterface(Host=\"%s\", Username=\"%s\", Password=\"%s\")\n", host, user, kPasswordMask);
    if (m_iSocket >= 0)
        return IPMI_RET_OK;

    dprintf("  getaddrinfo(%s)\n", host);
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    addrinfo* pResult = nullptr;
    int res = getaddrinfo(host, "623", &hints, &pResult);
    dprintf("    Res = %u\n", static_cast<unsigned>(res));
    // Only the first address is considered; it must fit the member and be IPv4 or IPv6.
    if (res != 0 || pResult == nullptr || pResult->ai_addr == nullptr || pResult->ai_addrlen > sizeof(m_PeerAddress) ||
        (pResult->ai_family != AF_INET && pResult->ai_family != AF_INET6)) {
        if (pResult != nullptr)
            freeaddrinfo(pResult);
        return IPMI_RET_LAN_RESOLVE;
    }
    memset(&m_PeerAddress, 0, sizeof(m_PeerAddress));
    memcpy(&m_PeerAddress, pResult->ai_addr, pResult->ai_addrlen);
    freeaddrinfo(pResult);
    dprintf("    addrinfo.ai_addr.sa_family = %u\n", static_cast<unsigned>(m_PeerAddress.ss_family));
    if (m_PeerAddress.ss_family == AF_INET) {
        sockaddr_in& sin = reinterpret_cast<sockaddr_in&>(m_PeerAddress);
        sin.sin_port = htons(kPort);
        const unsigned char* a = reinterpret_cast<const unsigned char*>(&sin.sin_addr);
        dprintf("    addrinfo.ai_addr.sin_addr = %u.%u.%u.%u\n", a[0], a[1], a[2], a[3]);
    } else {
        sockaddr_in6& sin6 = reinterpret_cast<sockaddr_in6&>(m_PeerAddress);
        sin6.sin6_port = htons(kPort);
        const unsigned char* a = sin6.sin6_addr.s6_addr;
        dprintf("    addrinfo.ai_addr.sin6_addr = "
                "%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X:%02X%02X\n",
                a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
    }

    dprintf("  socket()\n");
    m_iSocket = socket(m_PeerAddress.ss_family, SOCK_DGRAM, IPPROTO_UDP);
    if (m_iSocket < 0) {
        dprintf("    errno = %u\n", static_cast<unsigned>(errno));
        return IPMI_RET_LAN_SOCKET;
    }
    dprintf("  bind()\n");
    sockaddr_storage local;
    // The zeroed address means any local address, and port 0 lets the system choose a free port.
    memset(&local, 0, sizeof(local));
    local.ss_family = m_PeerAddress.ss_family;
    if (bind(m_iSocket, reinterpret_cast<sockaddr*>(&local), PeerLength(local)) != 0) {
        dprintf("    errno = %u\n", static_cast<unsigned>(errno));
        return IPMI_RET_LAN_BIND;
    }

    // All 16 bytes may be used. A longer password is refused instead of being cut, because a cut
    // one would give different authentication codes.
    size_t nPassword = strlen(password);
    if (nPassword > sizeof(m_abPassword))
        return IPMI_RET_LAN_PASSWORD;
    memset(m_abPassword, 0, sizeof(m_abPassword));
    memcpy(m_abPassword, password, nPassword);

    unsigned char abData[32];
    unsigned short wLength;
    unsigned short ret;

    dprintf("GetChannelAuthenticationCapabilities(RequestedMaximumPrivilegeLevel = %u)\n", privilegeLevel);
    // The commands before activation carry no authentication code. Sending and receiving both take
    // the frame layout from this member, so it must be set before the call.
    m_bAuthType = kAuthNone;
    abData[0] = kChannelThis;
    abData[1] = privilegeLevel;
    // Before a call wLength is the room for the reply, afterwards the number of bytes received.
    wLength = 8;
    ret = SendRequestReceiveResponseMessage(kNetFnLunApp, kCmdGetChannelAuthCaps, 2, &wLength, abData);
    if (ret != IPMI_RET_OK)
        return ret;
    if (wLength < 8)
        return IPMI_RET_SHORT;
    // Byte 1 of the reply lists the supported authentication types as bits; without MD5 there is
    // no fallback to a weaker one.
    if (!(abData[1] & kAuthCapsMd5Bit))
        return IPMI_RET_LAN_NO_MD5;

    dprintf("GetSessionChallenge(%s)\n", user);
    size_t nUser = strlen(user);
    if (nUser > kNameSize)
        return IPMI_RET_LAN_USER;
    m_bAuthType = kAuthNone;
    // Clears the bytes after the name, so a name shorter than 16 characters is padded with zeros.
    // The request is the type byte and 16 name bytes, 17 in all.
    memset(abData, 0, sizeof(abData));
    abData[0] = kAuthMd5;
    memcpy(abData + 1, user, nUser);
    wLength = 20;
    ret = SendRequestReceiveResponseMessage(kNetFnLunApp, kCmdGetSessionChallenge, 17, &wLength, abData);
    if (ret != IPMI_RET_OK)
        return ret;
    // Four bytes of temporary session ID and 16 bytes of challenge.
    if (wLength < 20)
        return IPMI_RET_SHORT;
    // The activation request carries this temporary ID in its header and its authentication code,
    // so it must be stored before that request is built.
    m_dwSessionId = Get32(abData);
    unsigned char abChallenge[16];
    // The challenge is copied out because the next request is built in the same buffer.
    memcpy(abChallenge, abData + 4, sizeof(abChallenge));
    dprintf("  TemporarySessionID = 0x%08lX\n", static_cast<unsigned long>(m_dwSessionId));

    dprintf("ActivateSession(MaximumPrivilegeLevelRequested = %u)\n", privilegeLevel);
    // From here on each request is authenticated and each reply must be too.
    m_bAuthType = kAuthMd5;
    // The activation request goes out with sequence number 0, as the controller has not given a
    // starting number yet.
    m_dwSessionSequence = 0;
    abData[0] = kAuthMd5;
    abData[1] = privilegeLevel;
    memcpy(abData + 2, abChallenge, sizeof(abChallenge));
    // Bytes 18 to 21 are the number from which the controller counts its own messages. With type,
    // privilege and challenge the request has 1 + 1 + 16 + 4 = 22 bytes.
    Put32(abData + 18, 1);
    wLength = 10;
    ret = SendRequestReceiveResponseMessage(kNetFnLunApp, kCmdActivateSession, 22, &wLength, abData);
    if (ret != IPMI_RET_OK)
        return ret;
    if (wLength < 10)
        return IPMI_RET_SHORT;
    // A session without authentication would drop MD5 behind the user's back.
    if ((abData[0] & 0x0F) != kAuthMd5)
        return IPMI_RET_LAN_NO_MD5;
    // The activated session has its own ID and its own starting number for our requests. Both
    // replace the temporary values, including the count that the sending step has just raised.
    m_dwSessionId = Get32(abData + 1);
    m_dwSessionSequence = Get32(abData + 5);
    dprintf("  SessionID = 0x%08lX, InitialSequenceNumber = 0x%08lX\n", static_cast<unsigned long>(m_dwSessionId),
            static_cast<unsigned long>(m_dwSessionSequence));

    dprintf("SetSessionPrivilegeLevel(PrivilegeLevel = %u)\n", privilegeLevel);
    // A new IPMI session runs at User level, whatever maximum was agreed, so the wanted level has
    // to be requested.
    abData[0] = privilegeLevel;
    wLength = 1;
    ret = SendRequestReceiveResponseMessage(kNetFnLunApp, kCmdSetSessionPrivilege, 1, &wLength, abData);
    if (ret != IPMI_RET_OK)
        return ret;
    if (wLength < 1)
        return IPMI_RET_SHORT;
    // The low four bits of the reply are the level now in force; a different one counts as a
    // failure.
    if ((abData[0] & 0x0F) != privilegeLevel)
        return IPMI_RET_LAN_PRIVILEGE;
    dprintf("  NewPrivilegeLevel = %u\n", abData[0] & 0x0F);
    return IPMI_RET_OK;
}

// Builds one datagram, notes what its reply must carry, advances both counters and sends it. It
// does not wait; ReceiveResponseMessageLAN takes the reply.
unsigned short CIPMI_INTERFACE::SendRequestMessageLAN(unsigned short netFnLun, unsigned short command,
                                                      unsigned short requestLength, unsigned char* data)
{
    dprintf("S: N=%02X C=%02X D=", netFnLun, command);
    IpmiTraceDataBytes(netFnLun, command, data, requestLength);
    dprintf("\n");
    // The message length is a single byte: 7 fixed bytes and 248 data bytes make 255, the largest
    // value it can hold.
    if (requestLength > kMaxRequestData)
        return IPMI_RET_LAN_DATA;

    // The largest frame takes 13 + 16 + 1 + 7 + 248 = 285 bytes, and the buffer has 286.
    unsigned char abFrame[kMinResponseMd5 + kMaxRequestData];
    memset(abFrame, 0, sizeof(abFrame));
    RMCP_SESSION_HEADER* pHeader = reinterpret_cast<RMCP_SESSION_HEADER*>(abFrame);
    pHeader->rmcpVersion = kRmcpVersion;
    pHeader->rmcpSequence = kRmcpNoAck;
    pHeader->messageClass = kClassIpmi;
    pHeader->authType = m_bAuthType;
    const bool bMd5 = m_bAuthType == kAuthMd5;
    if (bMd5) {
        Put32(pHeader->sessionSequence, m_dwSessionSequence);
        Put32(pHeader->sessionId, m_dwSessionId);
    }
    // The length byte stands at offset 13, or at 29 when the 16-byte authentication code comes
    // before it.
    const size_t nLengthAt = MessageLengthOffset(m_bAuthType);
    // Six fixed bytes and checksum 2, besides the data.
    const unsigned short nMessage = static_cast<unsigned short>(7 + requestLength);
    abFrame[nLengthAt] = static_cast<unsigned char>(nMessage);
    IPMI_REQUEST* pRequest = reinterpret_cast<IPMI_REQUEST*>(abFrame + nLengthAt + 1);
    pRequest->rsSA = static_cast<uint8_t>(m_wBmcAddress);
    pRequest->netFnLun = static_cast<uint8_t>(netFnLun);
    pRequest->rqSA = kRequesterSA;
    // The upper six bits carry the sequence number and the lower two the requester's LUN, which is
    // 0.
    pRequest->rqSeqLun = static_cast<uint8_t>(m_wRqSeq << 2);
    pRequest->command = static_cast<uint8_t>(command);
    if (requestLength > 0)
        memcpy(pRequest->data, data, requestLength);
    // The checksums come before the authentication code, which is computed over the complete
    // message and would be wrong if they changed afterwards.
    pRequest->BuildChecksums(requestLength);
    if (bMd5)
        memcpy(abFrame + sizeof(RMCP_SESSION_HEADER),
               BuildMsgAuthCode(m_dwSessionSequence, reinterpret_cast<unsigned char*>(pRequest), nMessage),
               kAuthCodeSize);
    const size_t nFrame = nLengthAt + 1 + nMessage;

    // Must be noted before the counters advance below, as the reply repeats the number that is in
    // this frame.
    m_bMatchRqSeq = true;
    m_wExpectRqSeq = m_wRqSeq;
    m_bMatchSession = bMd5;
    m_dwExpectSessionId = m_dwSessionId;

    dprintf("    RMCP_IPMI_FRAME (SessionSequenceNumber = 0x%08lX, rqSeq = %u):\n",
            static_cast<unsigned long>(bMd5 ? m_dwSessionSequence : 0), m_wRqSeq);
    if (Deb) {
        // The secret part is masked in a copy, so the frame that is sent keeps its real bytes.
        unsigned char abShown[sizeof(abFrame)];
        memcpy(abShown, abFrame, nFrame);
        size_t secret = IpmiSecretOffset(netFnLun, command, data, requestLength);
        if (secret < requestLength)
            memset(abShown + (pRequest->data - abFrame) + secret, '*', requestLength - secret);
        dumphex(abShown, nFrame);
    }

    // 63 is followed by 0. The number advances even if sending fails, so a later try does not
    // share it.
    m_wRqSeq = static_cast<unsigned short>((m_wRqSeq + 1) % 64);
    // Zero is left out because it marks messages outside an active session: 0xFFFFFFFF is followed
    // by 1. Requests without authentication do not count.
    if (bMd5 && ++m_dwSessionSequence == 0)
        m_dwSessionSequence = 1;

    dprintf("  sendto()\n");
    ssize_t nSent = sendto(m_iSocket, abFrame, nFrame, 0, reinterpret_cast<const sockaddr*>(&m_PeerAddress),
                           PeerLength(m_PeerAddress));
    // The frame may hold secret request data, so it is cleared on success and on failure alike.
    memset(abFrame, 0, sizeof(abFrame));
    if (nSent < 0) {
        dprintf("    errno = %u\n", static_cast<unsigned>(errno));
        return IPMI_RET_LAN_SEND;
    }
    if (static_cast<size_t>(nSent) != nFrame)
        return IPMI_RET_LAN_SEND;
    dprintf("    SendLength = %u\n", static_cast<unsigned>(nSent));
    return IPMI_RET_OK;
}

// Waits up to 20 seconds in all for the reply to the last request. Datagrams that do not belong to
// it are dropped without extending the wait. The caller's outputs are written only after every
// check has passed.
unsigned short CIPMI_INTERFACE::ReceiveResponseMessageLAN(unsigned short* netFnLun, unsigned short* command,
                                                          unsigned short* completionCode,
                                                          unsigned short* responseLength, unsigned char* data)
{
    // The wall clock serves only for the time in the log. The deadline uses the monotonic clock,
    // so setting the system time cannot stretch or shorten the wait.
    const uint64_t start = NowMillis(CLOCK_REALTIME);
    const uint64_t deadline = NowMillis(CLOCK_MONOTONIC) + kReplyWaitSeconds * 1000;
    timeval tvWait = {kReplyWaitSeconds, 0};
    for (;;) {
        dprintf("  select()\n");
        fd_set fds;
        // select() changes the set, so it is filled again in each round.
        FD_ZERO(&fds);
        FD_SET(m_iSocket, &fds);
        int res = select(m_iSocket + 1, &fds, nullptr, nullptr, &tvWait);
        uint64_t waited = NowMillis(CLOCK_REALTIME) - start;
        dprintf("    wait = %llu.%03llu s\n", static_cast<unsigned long long>(waited / 1000),
                static_cast<unsigned long long>(waited % 1000));
        if (res != 1) {
            dprintf("    errno = %u\n", static_cast<unsigned>(res < 0 ? errno : 0));
            return IPMI_RET_LAN_TIMEOUT;
        }

        dprintf("  recfrom()\n");
        unsigned char abFrame[kReceiveRoom];
        sockaddr_storage from;
        socklen_t nFrom = sizeof(from);
        memset(&from, 0, sizeof(from));
        ssize_t nReceived =
            recvfrom(m_iSocket, abFrame, sizeof(abFrame), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &nFrom);
        // With MSG_TRUNC recvfrom() returns the full size of the datagram, so one over 1000 bytes
        // is noticed here instead of being handled cut off.
        if (nReceived < 0 || static_cast<size_t>(nReceived) > sizeof(abFrame)) {
            dprintf("    errno = %u\n", static_cast<unsigned>(nReceived < 0 ? errno : 0));
            return IPMI_RET_LAN_RECEIVE;
        }
        const size_t n = static_cast<size_t>(nReceived);
        dprintf("    RecveiveLength = %u\n", static_cast<unsigned>(n));
        dprintf("    RMCP_IPMI_FRAME:\n");
        dumphex(abFrame, n);

        // Anything but the controller's own address and port is no answer of ours; nor is
        // a datagram of the controller that is no IPMI message of this session (an RMCP
        // acknowledge, another authentication type, a broken length) or that answers
        // another request. Such datagrams are dropped and the wait goes on.
        const bool bMd5 = m_bAuthType == kAuthMd5;
        const size_t nLengthAt = MessageLengthOffset(m_bAuthType);
        const RMCP_SESSION_HEADER* pHeader = reinterpret_cast<const RMCP_SESSION_HEADER*>(abFrame);
        // The order of the tests matters: the size is checked before any header field is read. The
        // minimum is 22 bytes without authentication and 38 with MD5.
        bool bDrop = !SamePeer(from, m_PeerAddress) || n < (bMd5 ? kMinResponseMd5 : kMinResponseNone) ||
                     pHeader->messageClass != kClassIpmi || (pHeader->authType & 0x0F) != m_bAuthType;
        // The message must lie inside the datagram before anything is read or computed over it.
        const unsigned short nMessage = bDrop ? 0 : abFrame[nLengthAt];
        // Eight is a reply without data. In the shortest plain frame of 22 bytes, 22 - 14 leaves
        // exactly those 8. For a shorter frame the subtraction is not reached, so it cannot wrap.
        // Extra bytes after the message are allowed.
        bDrop = bDrop || nMessage < 8 || nMessage > n - (nLengthAt + 1);
        if (!bDrop) {
            const unsigned char* pMessage = abFrame + nLengthAt + 1;
            const uint32_t dwSequence = Get32(pHeader->sessionSequence);
            const IPMI_RESPONSE* pResponse = reinterpret_cast<const IPMI_RESPONSE*>(pMessage);
            const unsigned short rqSeq = pResponse->rqSeqLun >> 2;
            // A late answer to an earlier try, or one of another session, is not this answer.
            bDrop = (m_bMatchRqSeq && rqSeq != m_wExpectRqSeq) ||
                    (m_bMatchSession && Get32(pHeader->sessionId) != m_dwExpectSessionId);
            if (!bDrop) {
                // The code is recomputed with the sequence number from the reply's own header. A
                // mismatch ends the call instead of dropping the datagram.
                if (bMd5 && memcmp(abFrame + sizeof(RMCP_SESSION_HEADER),
                                   BuildMsgAuthCode(dwSequence, pMessage, nMessage), kAuthCodeSize) != 0)
                    return IPMI_RET_LAN_INVALID;
                dprintf("    IPMIMsgPayloadLength = %u, SessionSequenceNumber = 0x%08lX, rqSeq = %u\n", nMessage,
                        static_cast<unsigned long>(dwSequence), rqSeq);
                // Seven fixed bytes and checksum 2 are not data: a message length of 16 means 8
                // data bytes.
                const unsigned short nData = static_cast<unsigned short>(nMessage - 8);
                // Tested before anything is copied, so data is not overrun and *responseLength
                // still holds the caller's room.
                if (*responseLength < nData)
                    return IPMI_RET_LAN_ROOM;
                if (!pResponse->ChecksumsValid(nData))
                    return IPMI_RET_LAN_INVALID;
                *responseLength = nData;
                *netFnLun = static_cast<unsigned short>((pResponse->netFnLun & 0xFC) | (pResponse->rqSeqLun & 3));
                *command = pResponse->command;
                *completionCode = pResponse->completionCode;
                if (nData > 0)
                    memcpy(data, pResponse->data, nData);
                dprintf("R: N=%02X C=%02X P=%02X D=", *netFnLun, *command, *completionCode);
                for (unsigned short i = 0; i < nData; ++i)
                    dprintf("%02X ", data[i]);
                dprintf("\n");
                return IPMI_RET_OK;
            }
        }
        dprintf("    datagram dropped\n");
        uint64_t now = NowMillis(CLOCK_MONOTONIC);
        // Also keeps the unsigned subtraction below from wrapping.
        if (now >= deadline)
            return IPMI_RET_LAN_TIMEOUT;
        // Only the remaining time is waited: a datagram dropped after 5.25 s leaves 14 s and
        // 750000 µs.
        tvWait.tv_sec = static_cast<time_t>((deadline - now) / 1000);
        tvWait.tv_usec = static_cast<suseconds_t>((deadline - now) % 1000 * 1000);
    }
}

// Sends a request, takes its reply and checks it. For a tracked Send Message the first reply may
// merely confirm the forwarding; the answer of the addressed device then comes in a second
// datagram and is checked against the inner request.
unsigned short CIPMI_INTERFACE::SendRequestReceiveResponseMessageLAN(unsigned short netFnLun, unsigned short command,
                                                                     unsigned short requestLength,
                                                                     unsigned short* responseLength,
                                                                     unsigned char* data)
{
    if (m_iSocket < 0)
        return IPMI_RET_LAN_SOCKET;
    if (responseLength == nullptr)
        return IPMI_RET_SHORT;
    // A tracked Send Message carries an IPMB request (at least its head and checksum 2) for another device.
    const IPMI_SEND_MESSAGE_REQUEST* pSend = reinterpret_cast<const IPMI_SEND_MESSAGE_REQUEST*>(data);
    // The length is tested before the channel byte is read. The least is 8 bytes: the channel, six
    // bytes of message head and checksum 2.
    const bool bTracked = netFnLun == kNetFnLunApp && command == kCmdSendMessage &&
                          requestLength >= offsetof(IPMI_SEND_MESSAGE_REQUEST, Message.data) + 1 &&
                          pSend->bChannel == kTrackRequest;
    // Saved now because the first reply overwrites data, where the inner request lies. The mask
    // clears the LUN and the lowest netFn bit, 0x2A becoming 0x28, so the answer must come with
    // LUN 0.
    const unsigned short wTrackedNetFnLun = bTracked ? static_cast<unsigned short>(pSend->Message.netFnLun & ~7) : 0;
    const unsigned short wTrackedCommand = bTracked ? pSend->Message.command : 0;

    unsigned short ret = SendRequestMessageLAN(netFnLun, command, requestLength, data);
    // The caller's room is kept because the first reply replaces it with its own length, and a
    // second reply needs it again.
    const unsigned short wRoom = *responseLength;
    unsigned short wNetFnLun = 0, wCommand = 0, wCode = 0;
    if (ret == IPMI_RET_OK)
        ret = ReceiveResponseMessageLAN(&wNetFnLun, &wCommand, &wCode, responseLength, data);
    if (ret == IPMI_RET_OK)
        ret = CheckResponse(netFnLun, command, wNetFnLun, wCommand, wCode);
    // An empty first reply is only the confirmation. If it already has data, that is taken as the
    // answer and no second wait follows.
    if (ret == IPMI_RET_OK && bTracked && *responseLength == 0) {
        *responseLength = wRoom;
        // The second datagram need not repeat the sequence number of our request, so that test is
        // off until the next send turns it on again. The session ID is still compared.
        m_bMatchRqSeq = false;
        ret = ReceiveResponseMessageLAN(&wNetFnLun, &wCommand, &wCode, responseLength, data);
        if (ret == IPMI_RET_OK)
            ret = CheckResponse(wTrackedNetFnLun, wTrackedCommand, wNetFnLun, wCommand, wCode);
    }
    if (ret != IPMI_RET_OK)
        dprintf("Ret = 0x%04X\n", ret);
    return ret;
}

// Closes the session before the socket, since the Close Session request needs both. Clearing the
// ID and the socket member lets a second call, such as the destructor's, do nothing.
void CIPMI_INTERFACE::ReleaseInterfaceLAN()
{
    if (m_dwSessionId != 0) {
        dprintf("CloseSession(SessionID = 0x%08lX)\n", static_cast<unsigned long>(m_dwSessionId));
        unsigned char abData[4];
        Put32(abData, m_dwSessionId);
        unsigned short wLength = 0;
        // The result is ignored because the local state is dropped either way. If no reply comes,
        // this call can take the full 20 seconds.
        SendRequestReceiveResponseMessage(kNetFnLunApp, kCmdCloseSession, 4, &wLength, abData);
        m_dwSessionId = 0;
    }
    if (m_iSocket >= 0)
        close(m_iSocket);
    m_iSocket = -1;
}
