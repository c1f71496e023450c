/*
 * Carries every operation of the connection interface as a TKMP message over the request channel
 * of CSwitchClient. An operation builds a TkmpMessage and hands it to Request, which replaces its
 * content with the answer, and then reads the data or turns status and "EC" into a JTX code.
 * Connect has to come first, because Request opens no channel while the attach count is 0. That
 * count is the whole connection state; the class itself adds just the diag override, which changes
 * how Detect judges an absent or silent service.
 */
#include "CJtxApiTkmp.h"

#include <errno.h>
#include <time.h>

#include "CDebug.h"
#include "JtxErrors.h"
#include "JtxStrings.h"

namespace {

// Passes are one second apart and the last one returns without sleeping, so the wait lasts about
// 29 seconds.
const int kServiceWaitPasses = 30;
const char kDetectAppName[] = "JTX_API";
const uint32_t kAccessDeniedStatus = 24;

bool AnyServiceInstalled()
{
    return CSwitchClient::IsServiceInstalled(ORVD_PROGRAM) || CSwitchClient::IsServiceInstalled(LFAS_PROGRAM);
}

bool AnyServiceRunning()
{
    return CSwitchClient::IsServiceRunning(ORVD_PROGRAM) || CSwitchClient::IsServiceRunning(LFAS_PROGRAM);
}

void SleepSecond()
{
    // nanosleep writes the remaining time back into ts, so a signal continues the wait and does
    // not restart it.
    struct timespec ts = {1, 0};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// The code of a failed answer: its "EC", or for an answer without one a code
// that says the transport failed; never 0.
int FailureCode(const TkmpMessage& message, uint32_t status)
{
    // After a failed exchange the message is still the request, with the send result stored as its
    // "ST". Without an "EC" the switch then decides: status 22, a failed write, gives
    // JTX_ERR_BMC_LOST.
    uint32_t ec = message.GetUIntMember(message.m_u32CommandIndex, TKMP_KEY_EC, 0);
    if (ec != 0)
        return static_cast<int>(ec);
    switch (status) {
    case JSON_SEND_NOT_READABLE:
    case JSON_SEND_READ_FAILED:
    case JSON_SEND_WRITE_FAILED: return JTX_ERR_BMC_LOST;
    case JSON_SEND_NO_CHANNEL: return JTX_ERR_NOT_CONNECTED;
    case JSON_SEND_NO_MEMORY: return JTX_ERR_NO_MEMORY;
    default: return JTX_ERR_UNKNOWN;
    }
}

void SetTimeout(TkmpMessage& message, TkmpValue& command, uint32_t timeout)
{
    // Only the low 16 bits travel, so 65535 is the largest value sent whole. Request, called with
    // time-out 0, reads this member back and adds its margin: 60 here becomes a wait of 90
    // seconds.
    message.SetUIntMember(command, TKMP_KEY_TO, timeout & 0xFFFF, true);
}

}  // namespace

CJtxApiTkmp::CJtxApiTkmp() = default;

CJtxApiTkmp::~CJtxApiTkmp()
{
    // Runs before the base destructor, which reports a descriptor that is still open as an error.
    if (AttachCount() > 0)
        Detach();
}

int CJtxApiTkmp::CheckJtxFeature()
{
    TkmpMessage message(TKMP_OC_FEATURE, TKMP_OE_FEATURE_JTX, 0);
    uint32_t status = Request(message, 0);
    if (!TkmpStatusIsSuccess(status)) {
        JTX_TRACE(1, "\nJTX_TKMP (Detect)   : ## ERROR! JTX feature check failed (status %u)", status);
        // Status 24 alone is told apart as a refusal; any other failure, a transport failure
        // included, counts as feature not available.
        return status == kAccessDeniedStatus ? JTX_ERR_ACCESS : JTX_ERR_NOT_AVAILABLE;
    }
    uint32_t value = 0;
    // Success is not enough: the answer must also hold a number other than 0.
    if (!message.GetDataUInt(message.m_u32CommandIndex, value) || value == 0) {
        JTX_TRACE(1, "\nJTX_TKMP (Detect)   : JTX feature not available");
        return JTX_ERR_NOT_AVAILABLE;
    }
    return JTX_OK;
}

int CJtxApiTkmp::Detect()
{
    // With the override set, neither the installed program nor its pid file is looked at, and the
    // attach is tried at once.
    if (!m_iDiagOverride) {
        if (!AnyServiceInstalled()) {
            JTX_TRACE(2, "\nJTX_TKMP (Detect)   : no agent service installed");
            return JTX_ERR_NOT_AVAILABLE;
        }
        for (int pass = 1;; ++pass) {
            // Tested before the sleep, so a service that already runs costs no delay.
            if (AnyServiceRunning())
                break;
            if (pass == kServiceWaitPasses) {
                JTX_TRACE(1, "\nJTX_TKMP (Detect)   : ## ERROR! agent service installed but not running");
                return JTX_ERR_TIMEOUT;
            }
            SleepSecond();
        }
    }
    // This replaces the name stored in the object, so a later Connect with a null name attaches as
    // "JTX_API".
    SetApplicationName(kDetectAppName);
    if (!Attach(nullptr)) {
        // An agent that refuses this user is an answer, not an absent agent.
        if (GetLastErrorCode() == JTX_ERR_ACCESS)
            return JTX_ERR_ACCESS;
        // Without the override the service was seen running, so a failed attach still counts as
        // detected. With it nothing has shown that a service exists.
        return m_iDiagOverride ? JTX_ERR_NOT_AVAILABLE : JTX_OK;
    }
    int code = CheckJtxFeature();
    // Undoes the Attach above whatever the check found, so Detect leaves the attach count as it
    // was.
    Detach();
    return code;
}

int CJtxApiTkmp::Connect(const char* appName, std::string& message)
{
    if (!AnyServiceInstalled())
        return JTX_ERR_NOT_AVAILABLE;
    message.clear();
    // Must precede Attach, which passes the name on when it opens the channel. A null name keeps
    // the one already set.
    if (appName)
        SetApplicationName(appName);
    // Each attach failure becomes the same code here; GetLastErrorCode and GetLastErrorText keep
    // the cause.
    return Attach(nullptr) ? JTX_OK : JTX_ERR_NOT_CONNECTED;
}

void CJtxApiTkmp::Disconnect()
{
    // Gives back one attachment only; the channel stays open while others are counted.
    if (AttachCount() > 0)
        Detach();
}

bool CJtxApiTkmp::IsConnected() { return AttachCount() > 0; }

bool CJtxApiTkmp::IsTkmp() { return true; }

bool CJtxApiTkmp::IsDriver() { return false; }

void CJtxApiTkmp::SetDiagOverride(int on) { m_iDiagOverride = on; }

int CJtxApiTkmp::IpmiRequest(const std::vector<uint8_t>& request, std::vector<uint8_t>& response, uint32_t timeout)
{
    TkmpMessage message(TKMP_OC_IPMI, 0, 0);
    TkmpValue& command = message.CurrentCommand();
    if (!request.empty()) {
        // The values must come from the message's own allocator, since they become part of its
        // document.
        TkmpDocument::AllocatorType& a = message.Allocator();
        TkmpValue raw(rapidjson::kArrayType);
        // Bytes travel as an array of numbers: the request 06 01 becomes [6,1].
        for (uint8_t b : request)
            raw.PushBack(static_cast<unsigned>(b), a);
        TkmpValue data(rapidjson::kObjectType);
        data.AddMember(TKMP_KEY_RAW, raw, a);
        message.SetData(command, data);
    } else {
        // An empty request is sent without a "DA" member, not with an empty array.
        message.RemoveMember(command, TKMP_KEY_DA);
    }
    message.RemoveMember(command, TKMP_KEY_ST);
    SetTimeout(message, command, timeout);
    message.Serialize();
    uint32_t status = Request(message, 0);
    if (!TkmpStatusIsSuccess(status))
        return FailureCode(message, status);
    // By now the message holds the answer, so these are the answer's bytes.
    message.GetDataBytes(message.m_u32CommandIndex, response);
    return JTX_OK;
}

int CJtxApiTkmp::TkmpRequest(const std::string& request, std::string& answer, uint32_t timeout)
{
    answer.clear();
    TkmpMessage message;
    if (!request.empty())
        message.ParseText(request.c_str());
    TkmpValue& command = message.CurrentCommand();
    // A time-out of 0 keeps whatever "TO" the caller's text has.
    if (timeout != 0)
        SetTimeout(message, command, timeout);
    // Looked up after SetTimeout, because adding a member can move RapidJSON's member array and
    // leave an earlier iterator dangling.
    TkmpValue::MemberIterator st = command.FindMember(TKMP_KEY_ST);
    // A status in the request is set to 22, but one that is absent is not added.
    if (st != command.MemberEnd() && message.GetUIntMember(message.m_u32CommandIndex, TKMP_KEY_ST, 0) != 22)
        st->value.SetUint(22);
    message.Serialize();
    Request(message, 0);
    message.Serialize();
    answer = message.Text();
    // An answer that is no valid TKMP text fails the call as it fails the
    // other requests; the empty envelope stays in the answer.
    if (message.HasParseError()) {
        JTX_TRACE(1, "\nJTX_TKMP (TkmpReq)  : ## ERROR! answer is no valid TKMP text");
        // FailureCode never returns 0, so text that cannot be parsed is not taken for success.
        return FailureCode(message, kTkmpMissingStatus);
    }
    return static_cast<int>(message.GetUIntMember(message.m_u32CommandIndex, TKMP_KEY_EC, 0));
}

int CJtxApiTkmp::FileRequest(uint32_t opcode, uint8_t fileType, const char* localPath, const char* bmcName,
                             uint32_t timeout)
{
    // The agent is another process with its own working directory, so a relative path is made
    // absolute first. A null path, or one that cannot be made absolute, is sent as an empty
    // string.
    std::string local;
    if (localPath && localPath[0] == '/')
        local = localPath;
    else if (localPath && !MakeAbsolutePath(local, localPath))
        local.clear();
    TkmpMessage message(opcode, 0, 0);
    TkmpPayload payload;
    payload.SetIntMember("FileType", fileType, true);
    payload.SetStringMember("LocalFilePath", local.c_str());
    // A null name leaves the member out of the payload.
    if (bmcName)
        payload.SetStringMember("BmcFilePath", bmcName);
    TkmpValue& command = message.CurrentCommand();
    message.SetData(command, payload.Root());
    SetTimeout(message, command, timeout);
    message.Serialize();
    uint32_t status = Request(message, 0);
    if (!TkmpStatusIsSuccess(status))
        return FailureCode(message, status);
    std::vector<uint8_t> dropped;
    message.GetDataBytes(message.m_u32CommandIndex, dropped);
    return JTX_OK;
}

int CJtxApiTkmp::WriteFile(uint8_t fileType, const char* localPath, const char* bmcName, uint32_t timeout)
{
    return FileRequest(TKMP_OC_WRITE_FILE, fileType, localPath, bmcName, timeout);
}

int CJtxApiTkmp::ReadFile(uint8_t fileType, const char* bmcName, const char* localPath, uint32_t timeout)
{
    // FileRequest takes the local path first, whereas ReadFile has the BMC name first; keep the
    // swap.
    return FileRequest(TKMP_OC_READ_FILE, fileType, localPath, bmcName, timeout);
}

bool CJtxApiTkmp::GetDriverInfo(std::string& name, std::string& version)
{
    TkmpMessage message(TKMP_OC_DRIVER_INFO, 0, 0);
    uint32_t status = Request(message, 0);
    if (!TkmpStatusIsSuccess(status))
        return false;
    const TkmpValue* data = message.Data(message.m_u32CommandIndex);
    if (!data)
        return false;
    // Accepted are an object without the raw-bytes member and an array that starts with an object;
    // anything else is a failure.
    bool objectForm = data->IsObject() && !data->HasMember(TKMP_KEY_RAW);
    bool arrayForm = data->IsArray() && !data->Empty() && (*data)[0].IsObject();
    if (!objectForm && !arrayForm)
        return false;
    TkmpPayload payload;
    payload.AssignFrom(*data);
    // Returns true with name and version untouched.
    if (!payload.Target().IsObject())
        return true;
    payload.GetStringMember("DriverName", name);
    payload.GetStringMember("DriverVersion", version);
    return true;
}

int CJtxApiTkmp::Reserved14() { return 0; }

int CJtxApiTkmp::Reserved15() { return 0; }
