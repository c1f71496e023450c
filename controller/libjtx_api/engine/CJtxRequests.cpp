// IPMI, TKMP and echo requests of the engine.
#include <string.h>
#include <time.h>

#include "CDebug.h"
#include "CJtx.h"
#include "IpmiMask.h"
#include "JtxClock.h"
#include "JtxErrors.h"
#include "JtxStrings.h"

using namespace jtxshm;

namespace {

// TkmpPacket puts these four bytes in front of the text. TkmpRequest skips four bytes of the
// answer without comparing them.
const uint8_t kTkmpSubHeader[4] = {3, 1, 0, 0};

// The text "{}" becomes 03 01 00 00 7B 7D 00. An empty text still gives five bytes, the sub-header
// and the closing zero.
std::vector<uint8_t> TkmpPacket(const std::string& text)
{
    std::vector<uint8_t> p(kTkmpSubHeader, kTkmpSubHeader + 4);
    p.insert(p.end(), text.begin(), text.end());
    p.push_back(0);
    return p;
}

}  // namespace

// The two early returns come before a session is taken. From AcquireSession on there is a single
// way out, so the session goes back whatever SendRequest returns.
int CJtx::IpmiRequest(const std::vector<uint8_t>& request, std::vector<uint8_t>& response, uint32_t timeout)
{
    // Request and response must be different vectors, because this would otherwise empty the
    // request as well.
    response.clear();
    if (!IsConnected())
        return JTX_ERR_NOT_CONNECTED;
    if (request.empty())
        return JTX_ERR_INVALID_ARG;
    const uint8_t session = AcquireSession(kProtoIpmi);
    if (Debug.m_bOn)
        Debug.Trace(3, "\nJTX (IpmiRequest)   : request, session %d:\n%s", session,
                    IpmiTraceText(request.data(), request.size(), false).c_str());
    // The answer repeats the request's NetFn (as a response) and command.
    AnswerMatch match;
    // For request 18 01 the prefix is 1C 01. A one-byte request has no command to compare and
    // leaves the prefix empty.
    if (request.size() >= 2)
        match.prefix = {static_cast<uint8_t>(request[0] | 0x04), request[1]};
    uint32_t r = SendRequest(request, response, kProtoIpmi, session, timeout, &match);
    if (Debug.m_bOn)
        Debug.Trace(3, "\nJTX (IpmiRequest)   : answer 0x%02X:\n%s", r,
                    IpmiTraceText(response.data(), response.size(), true).c_str());
    ReleaseSession(session, kProtoIpmi);
    return static_cast<int>(r);
}

// Sends a command without data bytes and strips NetFn and command from the answer, so that
// response[0] is the completion code. A non-zero code gives JTX_ERR_INTERNAL, but the bytes stay
// in response for the caller.
uint32_t CJtx::IpmiCommand(std::vector<uint8_t>& response, uint8_t netFn, uint8_t command, uint32_t timeout)
{
    const std::vector<uint8_t> request = {static_cast<uint8_t>(netFn << 2), command};
    uint32_t r = static_cast<uint32_t>(IpmiRequest(request, response, timeout));
    if (r != 0)
        return r;
    // Two bytes hold no completion code, and response[0] below would read past the end after the
    // erase.
    if (response.size() <= 2) {
        response.clear();
        return JTX_ERR_INTERNAL;
    }
    response.erase(response.begin(), response.begin() + 2);
    return response[0] == 0 ? 0 : JTX_ERR_INTERNAL;
}

// The two queries are independent: if one fails, its text stays empty and the other is still
// stored.
void CJtx::GetIpmiInfo()
{
    std::vector<uint8_t> r;
    std::string when, version;
    if (IpmiCommand(r, 0x0A, 0x48, 0) == 0) {
        if (r.size() == 5) {
            // The time comes lowest byte first: 00 10 5E 5F is 0x5F5E1000, or 2020-09-13 12:26:40
            // UTC. The cast keeps a top byte of 0x80 or more from being shifted into the sign bit
            // of an int.
            time_t t = static_cast<time_t>(r[1] | r[2] << 8 | r[3] << 16 | static_cast<uint32_t>(r[4]) << 24);
            struct tm utc;
            char text[32];
            if (gmtime_r(&t, &utc) && strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc))
                when = text;
        } else {
            JTX_TRACE(1, "\nJTX (GetIpmiInfo)   : ## ERROR! Get SEL Time answer of %zu bytes", r.size());
        }
    }
    if (IpmiCommand(r, 0x06, 0x01, 0) == 0) {
        if (r.size() == 16) {
            JTX_TRACE(3,
                      "\nJTX (GetIpmiInfo)   : device id 0x%02X, revision 0x%02X, firmware %d.%02X, IPMI version "
                      "0x%02X, support 0x%02X, manufacturer 0x%02X%02X%02X, product 0x%04X, aux 0x%02X%02X%02X%02X",
                      r[1], r[2], r[3], r[4], r[5], r[6], r[9], r[8], r[7], r[10] | r[11] << 8, r[12], r[13], r[14],
                      r[15]);
            // The form of JTX_GetVersion, so that both texts agree.
            StringPrintf(version, "%d.%d%c", r[12], r[13], static_cast<char>(r[15]));
        } else {
            JTX_TRACE(1, "\nJTX (GetIpmiInfo)   : ## ERROR! Get Device ID answer of %zu bytes", r.size());
        }
    }
    // Assigned after failures too, so values of an earlier call do not survive as if they were
    // current.
    m_FirmwareVersion = version;
    m_BmcTime = when;
    ReportMessage(0, "BMC firmware version: %s", version.c_str());
    ReportMessage(0, "BMC date/time: %s", when.c_str());
}

// Works under session 0, so there is nothing to release on the error returns. The caller's answer
// is changed on success only.
int CJtx::TkmpRequest(const std::string& request, std::string& answer, uint32_t timeout)
{
    if (!IsConnected()) {
        ReportMessage(2, "TKMP request failed because BMC not connected");
        return JTX_ERR_NOT_CONNECTED;
    }
    std::vector<uint8_t> packet = TkmpPacket(request), response;
    uint32_t r = SendRequest(packet, response, kProtoTkmp, 0, timeout);
    if (r != 0)
        return static_cast<int>(r);
    // Five bytes are the sub-header and at least one byte of text or closing zero.
    if (response.size() < 5) {
        ReportMessage(2, "Response data (%d) of TKMP request too small - not a valid TKMP response",
                      static_cast<int>(response.size()));
        return JTX_ERR_PACKET_CORRUPT;
    }
    // The assignment below reads up to a zero byte, so one must lie inside the vector.
    if (response.back() != 0)
        response.push_back(0);
    answer = reinterpret_cast<const char*>(response.data() + 4);
    return 0;
}

// Queues the text and returns without waiting for an answer. The result tells whether the packet
// was queued.
uint32_t CJtx::TkmpSend(const std::string& text, uint8_t packetType)
{
    if (!IsConnected()) {
        JTX_TRACE(1, "\nJTX (TkmpSend)      : ## WARNING! BMC not connected");
        return JTX_ERR_NOT_CONNECTED;
    }
    std::vector<uint8_t> packet = TkmpPacket(text);
    return SendData2Queue(packet.data(), packet.size(), kProtoTkmp, 0, packetType);
}

// An answer of another length gives JTX_ERR_VERIFY with firstDifference still 0, the same value as
// a difference in the first byte. Callers must compare the sizes to tell them apart.
uint32_t CJtx::EchoRequest(const std::vector<uint8_t>& request, std::vector<uint8_t>& response,
                           uint64_t& firstDifference, uint32_t timeout)
{
    firstDifference = 0;
    if (!IsConnected())
        return JTX_ERR_NOT_CONNECTED;
    const uint8_t session = AcquireSession(kProtoEcho);
    uint32_t r;
    // Asked before sending, so that a full queue is reported at once instead of after a wait.
    if (!CanSendPacket(static_cast<uint32_t>(request.size()))) {
        r = JTX_ERR_NO_MEMORY;
    } else {
        r = SendRequest(request, response, kProtoEcho, session, timeout);
        if (r == 0 && response.size() != request.size()) {
            r = JTX_ERR_VERIFY;
        } else if (r == 0) {
            int differences = 0;
            // The first difference settles the result and the index. The loop ends early once
            // eleven differing bytes are counted.
            for (size_t i = 0; i < request.size() && differences <= 10; ++i) {
                if (request[i] != response[i]) {
                    if (differences++ == 0)
                        firstDifference = i;
                    r = JTX_ERR_VERIFY;
                }
            }
        }
    }
    ReleaseSession(session, kProtoEcho);
    return r;
}

uint32_t CJtx::SendTestData(const std::vector<uint8_t>& data, uint8_t which, uint64_t totalBytes)
{
    const uint8_t protocol = which == 1 ? kProtoSendTest1 : kProtoSendTest2;
    const uint8_t session = AcquireSession(protocol);
    // Empty data would make step 0 and the loop below endless. The session is already taken here
    // and must be given back.
    if (totalBytes && data.empty()) {
        ReleaseSession(session, protocol);
        return JTX_ERR_INVALID_ARG;
    }
    while (totalBytes) {
        // With 100 bytes of data and a total of 300, step is 100 and three packets are queued.
        uint64_t step = std::min<uint64_t>(std::min<uint64_t>(data.size(), kTkmpFragment), totalBytes);
        uint32_t r = SendData2Queue(data, protocol, session);
        if (r != 0) {
            SleepMs(20);
            ReleaseSession(session, protocol);
            return r;
        }
        totalBytes -= step;
    }
    ReleaseSession(session, protocol);
    return 0;
}
