// Controller maintenance: the resets to default and the wait until the controller is back,
// the command-line test interface, memory reads, misc control, logging control,
// the production-line test and deleting a user.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"
#include "OemWait.h"

namespace {
// Resets the controller to its defaults and waits for it to return, and offers smaller maintenance
// commands that share the same OEM command path. OstrelResetToDefault drives the sequence: it
// sends the resets for the chosen mode, restarts the controller, then polls with GetDeviceID,
// OstrelTestCLI and OtProductionLineTests until the services answer. The fixed waits between these
// steps are part of the sequence. The system id decides which resets exist and how much has to
// answer before the controller counts as ready.
const OEM_RESET_BODY kResetKey = {0, {0x43, 0x4C, 0x52, 0xAA}};
const unsigned kCliMaxPieces = 4096;
const unsigned short kCliRequestMin = 23;
const unsigned short kResetPolls = 300;
const unsigned short kResetAnswerRoom = 16384;
const long kAfterResetMillis = 20000;
const long kAfterColdResetMillis = 30000;
const long kPollMillis = 1000;
const unsigned short kRetNotReady = 0x1D5;
const unsigned short kRetResetOverLan = 0xFF;

unsigned short SendReset(CIPMI_COMM& comm, uint8_t sub)
{
    // The resets share one key and differ only in the sub-command, which replaces the 0 in the
    // copy.
    OEM_RESET_BODY body = kResetKey;
    body.bSub = sub;
    OEM_EMPTY_ANSWER answer;
    unsigned short wAnswer = sizeof(answer);
    return comm.ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body), sizeof(body), &wAnswer,
                                  reinterpret_cast<unsigned char*>(&answer));
}

unsigned short SendByte(CIPMI_COMM& comm, uint8_t sub, unsigned short value)
{
    // Only the low byte of value is sent.
    OEM_SUB_BYTE_BODY body = {sub, static_cast<uint8_t>(value)};
    OEM_EMPTY_ANSWER answer;
    unsigned short wAnswer = sizeof(answer);
    return comm.ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body), sizeof(body), &wAnswer,
                                  reinterpret_cast<unsigned char*>(&answer));
}
}  // namespace

void OemSleepMillis(long ms)
{
    timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    // nanosleep puts the remaining time back into ts when a signal interrupts it, so the loop
    // sleeps the rest instead of starting over. ms must not be negative. 1500 ms becomes 1 s and
    // 500000000 ns.
    while (nanosleep(&ts, &ts) != 0) {}
}

unsigned short CIPMI_COMM::OstrelResetNonVolatileConfig()
{
    // For ids 15 to 18 this succeeds without sending anything, so that mode 1 of
    // OstrelResetToDefault goes on to the configuration space reset. An error here would stop it.
    if (IsSysId(15, 16, 17, 18, 0))
        return IPMI_RET_OK;
    if (!IsSysId(8, 9, 10, 11, 12, 13, 14, 0))
        return IPMI_RET_SYSID;
    dprintf("ResetNonvolatileCfgVariablesToDefault()\n");
    return SendReset(*this, kOemSubResetNonVolatile);
}

unsigned short CIPMI_COMM::OstrelResetConfigSpace()
{
    if (!IsSysId(8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    dprintf("ResetConfigSpaceVariablesToDefault()\n");
    return SendReset(*this, kOemSubResetConfigSpace);
}

unsigned short CIPMI_COMM::OstrelSetFactorySettings()
{
    if (!IsSysId(15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    dprintf("SetFactorySettings()\n");
    return SendReset(*this, kOemSubFactorySettings);
}

// Sends a command line and gathers the answer, which comes in pieces, into one null-terminated
// text. size is the room in answer, null included. If the text does not fit, its beginning is kept
// and IPMI_RET_TOO_MUCH is returned, so callers may still use what is there. A failure partway
// returns at once and leaves the pieces received so far.
unsigned short CIPMI_COMM::OstrelTestCLI(char* command, unsigned short size, char* answer)
{
    if (command == nullptr || answer == nullptr)
        return IPMI_RET_MEMORY;
    memset(answer, 0, size);
    dprintf("OstrelTestCLI(%s)\n", command);
    const size_t nText = strlen(command) + 1;
    // The minimum affects only the size of the buffer; the length sent is nBody.
    const size_t nRoom = std::max<size_t>(nText + kOemIanaBytes + sizeof(OEM_TEST_CLI_HEAD), kCliRequestMin);
    // The request length is an unsigned short, so a longer command would be cut off when
    // converted.
    if (nRoom > 0xFFFF)
        return IPMI_RET_TOO_MUCH;
    std::unique_ptr<unsigned char[]> pBody(new (std::nothrow) unsigned char[nRoom]);
    if (!pBody)
        return IPMI_RET_MEMORY;
    auto* head = reinterpret_cast<OEM_TEST_CLI_HEAD*>(pBody.get());
    *head = {kOemSubTestCli, {0x01, 0x00, 0x10, 0x00}, 0};
    memcpy(pBody.get() + sizeof(OEM_TEST_CLI_HEAD), command, nText);
    unsigned short ret = IPMI_RET_OK;
    size_t used = 0;
    for (unsigned piece = 0;; ++piece) {
        if (piece == kCliMaxPieces) {
            // A controller that never ends the answer.
            ret = IPMI_RET_TOO_MUCH;
            break;
        }
        // The command text goes out with the first request alone; later requests consist of the
        // head, whose continuation byte asks for the next piece.
        const unsigned short nBody = static_cast<unsigned short>(sizeof(OEM_TEST_CLI_HEAD) + (piece == 0 ? nText : 0));
        OEM_TEST_CLI_ANSWER reply = {};
        unsigned short wAnswer = sizeof(reply);
        const unsigned short r =
            ExecuteOemCommand(kOemCommandF5, pBody.get(), nBody, &wAnswer, reinterpret_cast<unsigned char*>(&reply));
        if (r != IPMI_RET_OK)
            return r;
        if (wAnswer < offsetof(OEM_TEST_CLI_ANSWER, abPiece) + 1)
            return IPMI_RET_SHORT;
        // One byte of the answer beyond the head is not counted as text: 5 bytes from abPiece on
        // give 4 characters, and 1 byte gives an empty piece.
        size_t n = wAnswer - (offsetof(OEM_TEST_CLI_ANSWER, abPiece) + 1);
        // One byte is held back for the null, so size 16384 takes at most 16383 characters. Once
        // the room is used up, further pieces are still fetched but add nothing.
        const size_t room = size > used ? size - 1 - used : 0;
        if (n > room) {
            n = room;
            ret = IPMI_RET_TOO_MUCH;
        }
        memcpy(answer + used, reply.abPiece, n);
        used += n;
        dprintf("\"%.*s\"\n", static_cast<int>(wAnswer - (offsetof(OEM_TEST_CLI_ANSWER, abPiece) + 1)),
                reinterpret_cast<const char*>(reply.abPiece));
        if (reply.bContinuation == 0)
            break;
        // Hands the controller's own continuation byte back to it; a 0 has already ended the loop.
        head->bContinuation = reply.bContinuation;
    }
    // With size 0 there is no terminated text to print.
    if (size > 0)
        dprintf("%s\n", answer);
    return ret;
}

unsigned short CIPMI_COMM::OtProductionLineTests(const char* text)
{
    if (!IsSysId(17, 18, 0))
        return IPMI_RET_SYSID;
    dprintf("ProductionLineTest(%s)\n", text);
    OEM_PRODUCTION_TEST_BODY body = {kOemSubProductionLineTest, {0x01, 0x01}, 0, {}};
    // Longer text is cut to the field. Only the used part of abText is sent, without a null, so
    // the length byte has to tell where the text ends.
    const size_t n = strnlen(text, kProductionTextMax);
    body.bLength = static_cast<uint8_t>(n);
    memcpy(body.abText, text, n);
    unsigned char answer[kOemRoom23];
    unsigned short wAnswer = sizeof(answer);
    return ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body),
                             static_cast<unsigned short>(offsetof(OEM_PRODUCTION_TEST_BODY, abText) + n), &wAnswer,
                             answer);
}

unsigned short CIPMI_COMM::OstrelReadFromMemory(unsigned long address, unsigned long length, unsigned char* buffer)
{
    dprintf("OstrelReadFromMemory(Address=0x%08lX, %lu)\n", address, length);
    unsigned long done = 0;
    // The step is what actually arrived, not what was asked for: if 16 bytes are requested and 10
    // come, the next request starts 10 further on. On an error the buffer keeps the pieces already
    // read.
    while (done < length) {
        const unsigned short c = static_cast<unsigned short>(std::min<unsigned long>(kMemoryPiece, length - done));
        OEM_READ_MEMORY_BODY body = {kOemSubReadMemory, {}, static_cast<uint8_t>(c)};
        IpmiPut32(body.abAddress, static_cast<uint32_t>(address + done));
        OEM_READ_MEMORY_ANSWER answer;
        unsigned short wAnswer = static_cast<unsigned short>(c + offsetof(OEM_READ_MEMORY_ANSWER, abData));
        const unsigned short ret = ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body),
                                                     sizeof(body), &wAnswer, reinterpret_cast<unsigned char*>(&answer));
        if (ret != IPMI_RET_OK)
            return ret;
        // At least one data byte is required, because an empty piece would not advance done and
        // the loop would not end.
        if (wAnswer < offsetof(OEM_READ_MEMORY_ANSWER, abData) + 1)
            return IPMI_RET_SHORT;
        // Never more than was asked for.
        const unsigned short n = std::min<unsigned short>(
            static_cast<unsigned short>(wAnswer - offsetof(OEM_READ_MEMORY_ANSWER, abData)), c);
        memcpy(buffer + done, answer.abData, n);
        done += n;
    }
    dumphex(buffer, length);
    return IPMI_RET_OK;
}

// *value starts as FFFFh and keeps it on an error, and also when a successful answer carries no
// value byte. IPMI_RET_OK alone therefore does not prove that a value was read.
unsigned short CIPMI_COMM::OstrelMiscControl(unsigned short index, unsigned short* value)
{
    *value = 0xFFFF;
    if (!IsSysId(15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    dprintf("MiscControl(%u)\n", index);
    OEM_SUB_BYTE_BODY body = {kOemSubMiscControl, static_cast<uint8_t>(index)};
    OEM_BYTE_ANSWER answer;
    unsigned short wAnswer = sizeof(answer);
    const unsigned short ret = ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body),
                                                 sizeof(body), &wAnswer, reinterpret_cast<unsigned char*>(&answer));
    if (ret != IPMI_RET_OK)
        return ret;
    if (wAnswer < offsetof(OEM_BYTE_ANSWER, bValue))
        return IPMI_RET_SHORT;
    if (wAnswer >= sizeof(answer))
        *value = answer.bValue;
    return IPMI_RET_OK;
}

const char* CIPMI_COMM::sOstrelSDCardStatus(unsigned short value)
{
    // Looks at bit 0 and the high byte, so 0002h is also "NotPresent". The switch then ignores
    // bits 4 to 7, which makes 0013h read as 0003h, "Present_Mounted". A nonzero high byte ends as
    // "Unknown", as does the FFFFh of a failed OstrelMiscControl.
    if ((value & 0xFF01) == 0)
        return "NotPresent";
    switch (value & 0xFF0F) {
    case 0x0003: return "Present_Mounted";
    case 0x0001: return "Present_NotMounted";
    case 0x0005: return "Present_CheckingFS";
    case 0x0009: return "Present_CreatingFS";
    default: return "Unknown";
    }
}

// *length is the room in data on entry and the number of bytes copied on return. Oversized text or
// room is refused before anything is sent, with *length unchanged; after that point a failure
// leaves it 0.
unsigned short CIPMI_COMM::OtControlLoggingFunctionality(const char* text, unsigned short* length, unsigned char* data)
{
    // Looking one character past the limit is enough to detect text that is too long without
    // scanning all of it.
    if (text == nullptr || length == nullptr || strnlen(text, kLoggingTextMax + 1) > kLoggingTextMax ||
        *length > kLoggingDataMax)
        return IPMI_RET_SHORT;
    const unsigned short capacity = *length;
    *length = 0;
    dprintf("ControlLoggingFunctionality(%s)\n", text);
    OEM_LOGGING_BODY body;
    body.bSub = kOemSubLogging;
    const size_t n = strlen(text);
    memcpy(body.acText, text, n);
    OEM_LOGGING_ANSWER answer;
    unsigned short wAnswer = static_cast<unsigned short>(capacity + offsetof(OEM_LOGGING_ANSWER, abData));
    const unsigned short ret =
        ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body),
                          static_cast<unsigned short>(1 + n), &wAnswer, reinterpret_cast<unsigned char*>(&answer));
    if (ret == IPMI_RET_OK && wAnswer >= offsetof(OEM_LOGGING_ANSWER, abData)) {
        *length = std::min<unsigned short>(static_cast<unsigned short>(wAnswer - offsetof(OEM_LOGGING_ANSWER, abData)),
                                           capacity);
        memcpy(data, answer.abData, *length);
    }
    return ret;
}

unsigned short CIPMI_COMM::OstrelDeleteUserId(unsigned short userId)
{
    dprintf("DeleteUserID(%u)\n", userId);
    return SendByte(*this, kOemSubDeleteUser, userId);
}

// Mode 1 resets the variables, mode 2 restores the factory settings, and both then restart the
// controller; mode 3 only restarts it. Any other mode skips straight to the polling.
unsigned short CIPMI_COMM::OstrelResetToDefault(unsigned short mode)
{
    unsigned short ret = IPMI_RET_OK;
    if (mode == 1) {
        if ((ret = OstrelResetNonVolatileConfig()) != IPMI_RET_OK || (ret = OstrelResetConfigSpace()) != IPMI_RET_OK)
            return ret;
        // Gives the controller 20 seconds to carry out the reset before the restart that follows.
        OemSleepMillis(kAfterResetMillis);
    } else if (mode == 2) {
        if ((ret = OstrelSetFactorySettings()) != IPMI_RET_OK)
            return ret;
        OemSleepMillis(kAfterResetMillis);
    }
    if (mode >= 1 && mode <= 3) {
        ColdReset();
        // The session does not survive the reset.
        if (IpmiInterface.m_dwKind == IPMI_KIND_LAN)
            return kRetResetOverLan;
        OemSleepMillis(kAfterColdResetMillis);
    }
    std::unique_ptr<char[]> pAnswer(new (std::nothrow) char[kResetAnswerRoom]);
    if (!pAnswer)
        return kRetResetOverLan;
    char szStat[] = "stat m";
    // Up to 300 attempts with a pause of one second before each, so giving up takes at least five
    // minutes. An attempt that fails at any stage starts again from GetDeviceID.
    for (unsigned short attempt = 0; attempt < kResetPolls; ++attempt) {
        OemSleepMillis(kPollMillis);
        IPMI_DEVICE_ID id;
        ret = GetDeviceID(IpmiInterface.m_wBmcAddress, &id);
        if (ret != IPMI_RET_OK)
            continue;
        if (!IsSysId(15, 16, 17, 18, 0))
            return IPMI_RET_OK;
        ret = OstrelTestCLI(szStat, kResetAnswerRoom, pAnswer.get());
        // Text cut at the buffer's end is good enough here, since it is only searched for one
        // name.
        if (ret != IPMI_RET_OK && ret != IPMI_RET_TOO_MUCH)
            continue;
        ret = IPMI_RET_OK;
        if (strstr(pAnswer.get(), "QLT_WebServer") == nullptr)
            continue;
        if (!IsSysId(17, 18, 0))
            return IPMI_RET_OK;
        ret = OtProductionLineTests("abc");
        // Any result other than kRetNotReady ends the wait, even an error, because the question is
        // just whether the test command still reports not ready.
        if (ret != kRetNotReady)
            return IPMI_RET_OK;
    }
    return ret;
}
