/*
 * Sends IPMI commands to the controller or, through it, to other devices on the IPMB, and looks
 * after the state of the command object. ExecuteCommand is the way in: it keeps a copy of the
 * request, repeats it on busy answers and records the outcome. ExecuteCommandSingle picks the
 * route from the target address and the kind of transport. Bridged requests are wrapped in a Send
 * Message; without LAN or local support the reply is then polled for and fetched with further
 * ExecuteCommand calls. One buffer and one length carry the request in and the answer out along
 * the whole path.
 */
#include "CIPMI_COMM.h"

#include <cstdarg>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "IpmiCommandLayouts.h"
#include "TraceMask.h"

namespace {
// The first try counts: ten tries have nine pauses between them, so a command that stays busy
// spends 4.5 seconds waiting.
const int kTries = 10;
const long kRetryPauseMillis = 500;
// 100 polls of 50 ms give a bridged device about 5 seconds to answer, plus the time of the polling
// commands.
const long kFlagPollPauseMillis = 50;
const int kFlagPolls = 100;
// AAh already has the set bit: 80h | 2Ah, the undetermined state. 7Fh lacks bit 7, so the device
// state stays as it is.
const unsigned short kAcpiUndetermined = 0xAA;
const unsigned short kAcpiDeviceUnchanged = 0x7F;

void PauseMillis(long ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // When a signal interrupts it, nanosleep stores the remaining time in ts, so the loop sleeps
    // just the rest. ms must not be negative: that call would fail on each pass and the loop would
    // not end.
    while (nanosleep(&ts, &ts) != 0) {}
}

// The 1xxh words carry an IPMI completion code in the low byte. The codes listed here mean busy,
// timed out, or being updated or started, so the same request can succeed later.
bool Retryable(unsigned short ret, unsigned short netFnLun, unsigned short command)
{
    switch (ret) {
    case 0x1C0:
    case 0x1C3:
    case 0x1D0:
    case 0x1D1:
    case 0x1D2:
    case IPMI_RET_LAN_TIMEOUT: return true;
    // 81h is command-specific and means a busy device only for the two FRU commands. The mask
    // drops the LUN, so 29h counts as storage too.
    case 0x181:
        return (netFnLun & 0xFC) == IPMI_NETFN_STORAGE &&
               (command == ipmicmd::kReadFruData || command == ipmicmd::kWriteFruData);
    default: return false;
    }
}

void TraceBridged(const char* pszHead, unsigned short netFnLun, unsigned short command, unsigned short n,
                  const unsigned char* data)
{
    dprintf("%s: N=%02X C=%02X D=", pszHead, netFnLun, command);
    IpmiTraceDataBytes(netFnLun, command, data, n);
    dprintf("\n");
}
}  // namespace

CIPMI_COMM::CIPMI_COMM() { Init(); }

void CIPMI_COMM::Init()
{
    m_wSysId = 0;
    m_wSdrCount = 0;
    m_pSdrList = nullptr;
    m_wSdrCapacity = 0;
    m_pSelEntries = nullptr;
    m_wSelCount = 0;
    m_pszSelLine = nullptr;
    m_wChannelCount = 0;
    m_pChannelList = nullptr;
    m_wUserCount = 0;
    m_pUserNames = nullptr;
    m_wSelSeverity = 0xFFFF;
    m_wConfigSpaceDefsRead = 0;
    m_pConfigSpaceOutputIndex = nullptr;
    m_pConfigSpaceData = nullptr;
    m_pszStatusText = nullptr;
    m_wSavedAcpiState = kNoAcpiState;
    m_LastRequest = IPMI_LAST_REQUEST();
}

CIPMI_COMM::~CIPMI_COMM()
{
    delete[] m_pSdrList;
    delete[] m_pszStatusText;
    delete[] m_pSelEntries;
    delete[] m_pszSelLine;
    delete[] m_pChannelList;
    delete[] m_pUserNames;
    // SetACPIPowerState below still runs on this object, so no freed pointer may stay behind in
    // its members.
    m_pSdrList = nullptr;
    m_pszStatusText = nullptr;
    m_pSelEntries = nullptr;
    m_pszSelLine = nullptr;
    m_pChannelList = nullptr;
    m_pUserNames = nullptr;
    // The saved value lacks the set bit: 00h goes out as 80h. Nothing is sent unless bridging
    // saved a state.
    if (m_wSavedAcpiState < kNoAcpiState)
        SetACPIPowerState(static_cast<unsigned short>(m_wSavedAcpiState | 0x80), kAcpiDeviceUnchanged);
    ReleaseConfigSpaceDefinitions();
}

unsigned char CIPMI_COMM::ZeroChecksum(const unsigned char* bytes, unsigned short count)
{
    return IpmiZeroChecksum(bytes, count);
}

// With m_wSysId = 14, IsSysId(13, 14, 0) matches on the second pass. Without the closing 0 the
// loop would read past the arguments. An m_wSysId of 0 matches nothing, because the loop ends
// before comparing it.
bool CIPMI_COMM::IsSysId(unsigned systemId, ...) const
{
    va_list args;
    va_start(args, systemId);
    bool bFound = false;
    for (unsigned id = systemId; id != 0; id = static_cast<unsigned>(va_arg(args, int)))
        if (id == m_wSysId) {
            bFound = true;
            break;
        }
    va_end(args);
    return bFound;
}

unsigned short CIPMI_COMM::ExecuteCommand(unsigned short netFnLun, unsigned short command, unsigned short requestLength,
                                          unsigned short* responseLength, unsigned char* data)
{
    return ExecuteCommand(IpmiInterface.m_wBmcAddress, netFnLun, command, requestLength, responseLength, data);
}

unsigned short CIPMI_COMM::ExecuteCommand(unsigned short targetAddress, unsigned short netFnLun, unsigned short command,
                                          unsigned short requestLength, unsigned short* responseLength,
                                          unsigned char* data)
{
    std::unique_ptr<unsigned char[]> pCopy(new (std::nothrow) unsigned char[requestLength + 1u]);
    if (!pCopy)
        return IPMI_RET_MEMORY;
    if (requestLength > 0)
        memcpy(pCopy.get(), data, requestLength);
    // A try overwrites *responseLength with the answer's length; the next one needs the caller's
    // full room again.
    const unsigned short wRoom = responseLength != nullptr ? *responseLength : 0;
    const bool bReset =
        netFnLun == IPMI_NETFN_APP && (command == ipmicmd::kColdReset || command == ipmicmd::kWarmReset);

    unsigned short ret = IPMI_RET_OK;
    for (int iTry = 0; iTry < kTries; ++iTry) {
        if (iTry > 0)
            dprintf("Retry = %u\n", static_cast<unsigned>(iTry));
        if (responseLength != nullptr)
            *responseLength = wRoom;
        // The failed try may have left its answer in data, so the request is put back from the
        // copy.
        if (requestLength > 0)
            memcpy(data, pCopy.get(), requestLength);
        ret = ExecuteCommandSingle(targetAddress, netFnLun, command, requestLength, responseLength, data);
        if (bReset || !Retryable(ret, netFnLun, command))
            break;
        if (iTry + 1 < kTries)
            PauseMillis(kRetryPauseMillis);
    }
    // Request bytes can include a password, so the copy is cleared before its memory is released.
    memset(pCopy.get(), 0, requestLength + 1u);
    m_LastRequest.wNetFnLun = netFnLun;
    m_LastRequest.wCommand = command;
    m_LastRequest.wResult = ret;
    return ret;
}

unsigned short CIPMI_COMM::ExecuteCommandSingle(unsigned short targetAddress, unsigned short netFnLun,
                                                unsigned short command, unsigned short requestLength,
                                                unsigned short* responseLength, unsigned char* data)
{
    if (targetAddress == IpmiInterface.m_wBmcAddress)
        return IpmiInterface.SendRequestReceiveResponseMessage(netFnLun, command, requestLength, responseLength, data);
    if (IpmiInterface.m_dwKind == IPMI_KIND_LAN)
        return ExecuteCommandIpmbOverLan(targetAddress, netFnLun, command, requestLength, responseLength, data);
    // Runs until a state has been saved: if the read fails, the next bridged command tries again,
    // though the state is set to undetermined either way. Both ACPI commands must go to the
    // controller's own address; bridged, they would come back to this branch and recurse. LAN
    // sessions have returned above.
    if ((m_wSysId == 13 || m_wSysId == 14) && m_wSavedAcpiState == kNoAcpiState) {
        unsigned short wSystem = kNoAcpiState;
        if (GetACPIPowerState(&wSystem, nullptr) == IPMI_RET_OK)
            m_wSavedAcpiState = wSystem;
        SetACPIPowerState(kAcpiUndetermined, kAcpiDeviceUnchanged);
    }
    if (IpmiInterface.m_dwKind == IPMI_KIND_LOCAL)
        return IpmiInterface.SendRequestReceiveResponseMessageOpenIPMB(targetAddress, netFnLun, command, requestLength,
                                                                       responseLength, data);
    return ExecuteCommandIpmbFromSMS(targetAddress, netFnLun, command, requestLength, responseLength, data);
}

unsigned short CIPMI_COMM::ExecuteCommandIpmbOverLan(unsigned short targetAddress, unsigned short netFnLun,
                                                     unsigned short command, unsigned short requestLength,
                                                     unsigned short* responseLength, unsigned char* data)
{
    if (responseLength == nullptr)
        return IPMI_RET_SHORT;
    // The buffer holds first the wrapped request and then the answer, so it takes the larger of
    // the two sizes.
    const size_t nBuffer =
        *responseLength > sizeof(IPMI_SEND_MESSAGE_REQUEST) ? *responseLength : sizeof(IPMI_SEND_MESSAGE_REQUEST);
    std::unique_ptr<unsigned char[]> pBuffer(new (std::nothrow) unsigned char[nBuffer]);
    if (!pBuffer)
        return IPMI_RET_MEMORY;
    unsigned char* p = pBuffer.get();
    TraceBridged("s", netFnLun, command, requestLength, data);
    dprintf("SendMessage()\n");
    // Longer requests do not fit one LAN datagram: nothing is sent.
    if (requestLength > kMaxBridgedData)
        return IPMI_RET_LAN_DATA;
    BuildSendMessage(reinterpret_cast<IPMI_SEND_MESSAGE_REQUEST*>(p), ipmicmd::kChannelTracked, targetAddress, netFnLun,
                     ipmicmd::kBridgedSeqLan, command, requestLength, data);
    // One Send Message per try: the retry policy is that of the caller's ExecuteCommand.
    unsigned short ret = ExecuteCommandSingle(IpmiInterface.m_wBmcAddress, IPMI_NETFN_APP, ipmicmd::kSendMessage,
                                              IpmiSendMessageLength(requestLength), responseLength, p);
    if (ret == IPMI_RET_OK) {
        memcpy(data, p, *responseLength);
        dprintf("r: N=%02X C=%02X P=%02X D=", netFnLun, command, 0);
        for (unsigned short i = 0; i < *responseLength; ++i)
            dprintf("%02X ", data[i]);
        dprintf("\n");
    }
    memset(p, 0, nBuffer);
    return ret;
}

// Does not check the length: requestLength must be at most kMaxBridgedData, which both callers
// test first. data must not overlap send.
void CIPMI_COMM::BuildSendMessage(IPMI_SEND_MESSAGE_REQUEST* send, unsigned char channel, unsigned short targetAddress,
                                  unsigned short netFnLun, unsigned char rqSeqLun, unsigned short command,
                                  unsigned short requestLength, const unsigned char* data)
{
    send->bChannel = channel;
    IPMI_REQUEST& m = send->Message;
    m.rsSA = static_cast<uint8_t>(targetAddress);
    m.netFnLun = static_cast<uint8_t>(netFnLun);
    m.rqSA = static_cast<uint8_t>(IpmiInterface.m_wBmcAddress);
    m.rqSeqLun = rqSeqLun;
    m.command = static_cast<uint8_t>(command);
    if (requestLength > 0)
        memcpy(m.data, data, requestLength);
    // Has to come last, because the checksums cover the header fields and data set above.
    m.BuildChecksums(requestLength);
}

unsigned short CIPMI_COMM::ExecuteCommandIpmbFromSMS(unsigned short targetAddress, unsigned short netFnLun,
                                                     unsigned short command, unsigned short requestLength,
                                                     unsigned short* responseLength, unsigned char* data)
{
    if (responseLength == nullptr)
        return IPMI_RET_SHORT;
    const unsigned short wRoom = *responseLength;
    size_t nBuffer = (wRoom > requestLength ? wRoom : requestLength) + size_t(kGetMessageExtra);
    if (nBuffer < sizeof(IPMI_SEND_MESSAGE_REQUEST))
        nBuffer = sizeof(IPMI_SEND_MESSAGE_REQUEST);
    std::unique_ptr<unsigned char[]> pBuffer(new (std::nothrow) unsigned char[nBuffer]);
    if (!pBuffer)
        return IPMI_RET_MEMORY;
    unsigned char* p = pBuffer.get();
    TraceBridged("s", netFnLun, command, requestLength, data);

    dprintf("ClearMessageFlags()\n");
    // Flushes replies left over from earlier exchanges, so that a receive flag seen later belongs
    // to this request.
    p[0] = ipmicmd::kMessageFlagReceive;
    unsigned short wLength = 0;
    unsigned short ret = ExecuteCommand(IPMI_NETFN_APP, ipmicmd::kClearMessageFlags, 1, &wLength, p);
    if (ret != IPMI_RET_OK)
        return ret;

    dprintf("SendMessage()\n");
    if (requestLength > kMaxBridgedData)
        return IPMI_RET_LAN_DATA;
    // Untracked: the controller puts the reply into its receive queue and does not return it with
    // the Send Message.
    BuildSendMessage(reinterpret_cast<IPMI_SEND_MESSAGE_REQUEST*>(p), ipmicmd::kChannelUntracked, targetAddress,
                     netFnLun, ipmicmd::kBridgedSeqSms, command, requestLength, data);
    wLength = 0;
    ret = ExecuteCommand(IPMI_NETFN_APP, ipmicmd::kSendMessage, IpmiSendMessageLength(requestLength), &wLength, p);
    if (ret != IPMI_RET_OK)
        return ret;

    int iPoll = 0;
    for (; iPoll < kFlagPolls; ++iPoll) {
        dprintf("GetMessageFlags()\n");
        wLength = 1;
        ret = ExecuteCommand(IPMI_NETFN_APP, ipmicmd::kGetMessageFlags, 0, &wLength, p);
        if (ret != IPMI_RET_OK)
            return ret;
        if (wLength >= 1 && (p[0] & ipmicmd::kMessageFlagReceive))
            break;
        PauseMillis(kFlagPollPauseMillis);
    }
    if (iPoll == kFlagPolls)
        return IPMI_RET_SMS;

    dprintf("GetMessage()\n");
    wLength = static_cast<unsigned short>(wRoom + kGetMessageExtra);
    ret = ExecuteCommand(IPMI_NETFN_APP, ipmicmd::kGetMessage, 0, &wLength, p);
    if (ret != IPMI_RET_OK)
        return ret;
    const size_t kHead = offsetof(IPMI_GET_MESSAGE_ANSWER, data);
    // The 1 is the checksum that ends the message. A wLength of kHead + 5 therefore means 4 data
    // bytes.
    if (wLength < kHead + 1)
        return IPMI_RET_SHORT;
    IPMI_GET_MESSAGE_ANSWER* m = reinterpret_cast<IPMI_GET_MESSAGE_ANSWER*>(p);
    // The requester address kept in byte 1 moves the responder and the command up by one.
    if (m->rqSeqLun == targetAddress && m->completionCode == command) {
        // With wLength 12, bytes 2 to 11 move to 1 to 10 and 11 bytes remain; the fields of m then
        // line up again.
        memmove(p + 1, p + 2, wLength - 2u);
        --wLength;
        if (wLength < kHead + 1)
            return IPMI_RET_SHORT;
    }
    // The message may hold one byte more than the caller's room: never copy past it.
    unsigned short nData = static_cast<unsigned short>(wLength - (kHead + 1));
    if (nData > wRoom)
        nData = wRoom;
    *responseLength = nData;
    dprintf("r: N=%02X C=%02X P=%02X D=", m->netFnLun, m->command, m->completionCode);
    for (unsigned short i = 0; i < nData; ++i)
        dprintf("%02X ", m->data[i]);
    dprintf("\n");
    // Expects the response function with LUN 2: a request 18h gives (18h & F8h) | 06h = 1Eh.
    // Masking bit 0 of the answer also accepts 1Fh. Address and command must match as well, or a
    // stranger's message would pass as the answer.
    if ((m->netFnLun & ~1) != ((netFnLun & 0xF8) | 0x06) || m->rsSA != targetAddress || m->command != command)
        return IPMI_RET_SMS;
    if (m->completionCode != 0)
        return static_cast<unsigned short>(IPMI_RET_CC_BASE + m->completionCode);
    // Copied on success only, so after an error data still holds the request, although
    // *responseLength may have changed.
    memcpy(data, m->data, nData);
    return IPMI_RET_OK;
}
