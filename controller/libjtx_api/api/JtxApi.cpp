// The JTX_ functions: one library-wide connection object and the last error.
#include "JTX_API.h"

#include <new>
#include <string>
#include <vector>

#include "CDebug.h"
#include "CJtxApiDirect.h"
#include "CJtxApiTkmp.h"
#include "IpmiMask.h"
#include "JtxErrors.h"
#include "JtxStrings.h"

namespace {

const char kLibraryVersion[] = "9.80-10";
const char kNotAvailable[] = "N/A";

// State shared by all JTX_ functions. The texts live here because the API hands out pointers into
// them, which must stay valid after the call returns.
struct ApiState {
    // Owned here. Null until JTX_Detect succeeds and again after a failed detection, which is what
    // HaveConnection tests.
    CJtxApiIf* connection = nullptr;
    int connectionType = JTX_CONNECTION_TYPE_NONE;
    int lastError = 0;
    std::string lastErrorText;
    std::string connectMessage;
    std::string firmwareVersion;
    std::string driverName;
    std::string driverVersion;
    // Kept outside the connection object, since each JTX_Detect creates a new one and has to apply
    // the setting again.
    int diagOverride = 0;
};

// The connection object outlives the library on purpose (its destructor may
// stop threads); the texts are destroyed with it.
ApiState g_State;

// Sets code and text together, so the two last-error functions always describe the same event.
void SetLastError(int code)
{
    g_State.lastError = code;
    g_State.lastErrorText = JtxErrorText(code);
}

// Clearing the pointer matters as much as the delete: later calls then fail in HaveConnection
// instead of using a destroyed object. Calling it without a connection is harmless.
void DeleteConnection()
{
    delete g_State.connection;
    g_State.connection = nullptr;
}

// Common check of every call that needs the connection object.
bool HaveConnection(const char* tag, int failCode)
{
    // On failure the caller's failCode becomes the last error, because JTX_TkmpRequest reports a
    // different code than the other functions.
    if (g_State.connection)
        return true;
    if (Debug.m_bOn)
        Debug.Trace(
            1, "\n\nJTX_API %-12s: ## ERROR! JTX function %s called but JTX not detected (JTX_Detect() not called?)!\n",
            tag, tag);
    SetLastError(failCode);
    return false;
}

const char* ConnectionTypeText(int type)
{
    switch (type) {
    case JTX_CONNECTION_TYPE_NONE: return "JTX not available";
    case JTX_CONNECTION_TYPE_DIRECT: return "JTX direct access (via mapped memory)";
    case JTX_CONNECTION_TYPE_TKMP: return "JTX via TKMP";
    case JTX_CONNECTION_TYPE_DRIVER: return "JTX direct access (via JTX driver)";
    default: return "<Unknown>";
    }
}

// Takes a reference so that the returned pointer refers to the stored text itself. It stays valid
// only until that text changes.
const char* StoredOrNotAvailable(const std::string& text) { return text.empty() ? kNotAvailable : text.c_str(); }

void TraceHex(const char* what, const unsigned char* bytes, size_t count, bool response)
{
    // Checked first so that no hex text is built for each request while tracing is off.
    if (!Debug.m_bOn)
        return;
    std::string hex = IpmiTraceText(bytes, count, response);
    Debug.Trace(3, "\nJTX_API (IpmiReq)   : %s (%zu bytes):\n%s", what, count, hex.c_str());
}

// Firmware version from Get Device ID: bytes 1, 2 and 4 of the auxiliary
// firmware revision.
void ReadFirmwareVersion()
{
    // The request is network function and LUN in one byte, then the command. The response repeats
    // this two-byte form, followed by the completion code at index 2 and 15 bytes of data, which
    // makes 18. The auxiliary revision is therefore at indexes 14 to 17.
    const std::vector<uint8_t> request = {0x18, 0x01};
    std::vector<uint8_t> response;
    int code = g_State.connection->IpmiRequest(request, response, 0);
    // Every failure here is only traced. The connection remains usable, and the last error set by
    // JTX_Connect is not touched.
    if (code != 0) {
        JTX_TRACE(1, "\nJTX_API (Connect)   : ## WARNING! Get Device ID failed (code %d)", code);
        return;
    }
    if (response.size() != 18) {
        JTX_TRACE(1, "\nJTX_API (Connect)   : ## WARNING! Get Device ID response has %zu bytes, 18 expected",
                  response.size());
        return;
    }
    if (response[2] != 0) {
        JTX_TRACE(1, "\nJTX_API (Connect)   : ## WARNING! Get Device ID completion code 0x%02X", response[2]);
        return;
    }
    // The first two bytes are printed as decimal numbers and the last as a character: 2, 41 and
    // 0x50 give "2.41P". Index 16 is skipped.
    StringPrintf(g_State.firmwareVersion, "%d.%d%c", response[14], response[15], static_cast<char>(response[17]));
}

}  // namespace

extern "C" {

// Tries the agent first and the direct connection second, and keeps the object that answered for
// all later calls. Any earlier connection is destroyed at the start, so a new JTX_Connect is
// needed after every detection.
int JTX_Detect(void)
{
    JTX_TRACE(2, "\nJTX_API (Detect)    : library version %s", kLibraryVersion);
    g_State.connectionType = JTX_CONNECTION_TYPE_NONE;
    DeleteConnection();

    CJtxApiTkmp* agent = new (std::nothrow) CJtxApiTkmp;
    if (!agent) {
        SetLastError(JTX_ERR_NO_MEMORY);
        return 0;
    }
    g_State.connection = agent;
    // Must come before Detect(), whose check it is meant to influence.
    if (g_State.diagOverride)
        agent->SetDiagOverride(1);
    int code = agent->Detect();
    if (code == JTX_OK) {
        g_State.connectionType = JTX_CONNECTION_TYPE_TKMP;
        SetLastError(JTX_OK);
        return 1;
    }
    DeleteConnection();
    // Denied access means an agent is there, so the direct way is not tried. The type stays TKMP
    // to tell the caller what was found, although no connection object remains.
    if (code == JTX_ERR_ACCESS) {
        g_State.connectionType = JTX_CONNECTION_TYPE_TKMP;
        SetLastError(JTX_ERR_ACCESS);
        JTX_TRACE(1, "\nJTX_API (Detect)    : ## ERROR! access to the agent denied");
        return -1;
    }

    CJtxApiDirect* direct = new (std::nothrow) CJtxApiDirect;
    if (!direct) {
        SetLastError(JTX_ERR_NO_MEMORY);
        return 0;
    }
    g_State.connection = direct;
    code = direct->Detect();
    if (code == JTX_OK) {
        // Can be decided only after Detect() has succeeded, when the engine knows which way it
        // reached the controller.
        g_State.connectionType = direct->IsDriver() ? JTX_CONNECTION_TYPE_DRIVER : JTX_CONNECTION_TYPE_DIRECT;
        SetLastError(JTX_OK);
        return 1;
    }
    DeleteConnection();
    SetLastError(code);
    JTX_TRACE(1, "\nJTX_API (Detect)    : ## ERROR! JTX not detected (code %d: %s)", code, JtxErrorText(code));
    // An unavailable controller is a normal result and gives 0. Other codes are errors: -2 for a
    // failed driver call, -1 for the rest. The exact code stays in the last error.
    if (code == JTX_ERR_NOT_AVAILABLE)
        return 0;
    return code == JTX_ERR_DRIVER_CALL ? -2 : -1;
}

// Opens the connection chosen by JTX_Detect, then stores the firmware and driver versions for
// JTX_GetVersion. Only the result of Connect() decides between true and false.
bool JTX_Connect(const char* appName, char** message)
{
    std::string name;
    // The name goes through a string first, so the connection is given the string's buffer and not
    // the caller's pointer.
    StringFromCString(name, appName);
    bool result = false;
    if (HaveConnection("(Connect)", JTX_ERR_INTERNAL)) {
        g_State.connectMessage.clear();
        int code = g_State.connection->Connect(name.c_str(), g_State.connectMessage);
        // Set before the version queries, so their failures cannot replace the result of the
        // connect.
        SetLastError(code);
        if (code == JTX_OK) {
            ReadFirmwareVersion();
            g_State.connection->GetDriverInfo(g_State.driverName, g_State.driverVersion);
            result = true;
        } else {
            JTX_TRACE(1, "\nJTX_API (Connect)   : ## ERROR! connect failed (code %d: %s)", code, JtxErrorText(code));
        }
    }
    if (message)
        *message = g_State.connectMessage.empty() ? nullptr : &g_State.connectMessage[0];
    return result;
}

void JTX_Disconnect(void)
{
    if (!HaveConnection("(Disconnect)", JTX_ERR_INTERNAL))
        return;
    // Closes the connection but keeps the object, so HaveConnection still succeeds afterwards. The
    // last error is left as it was.
    g_State.connection->Disconnect();
}

int JTX_GetConnectionType(void)
{
    JTX_TRACE(2, "\nJTX_API (ConnType)  : %s", ConnectionTypeText(g_State.connectionType));
    return g_State.connectionType;
}

// Driver and firmware texts are filled in by JTX_Connect and read "N/A" while empty. An unknown
// target gives null, so callers must check for it.
const char* JTX_GetVersion(int target)
{
    switch (target) {
    case JTX_LIBVER_TARGET_LIBRARY: return kLibraryVersion;
    case JTX_LIBVER_TARGET_DRIVER: return StoredOrNotAvailable(g_State.driverVersion);
    case JTX_LIBVER_TARGET_FIRMWARE: return StoredOrNotAvailable(g_State.firmwareVersion);
    case JTX_LIBVER_TARGET_DRIVER_NAME: return StoredOrNotAvailable(g_State.driverName);
    default: return nullptr;
    }
}

size_t JTX_IpmiRequest(const unsigned char* request, size_t requestLength, unsigned char* response, size_t responseSize,
                       unsigned int timeout)
{
    if (!HaveConnection("(IpmiReq)", JTX_ERR_INTERNAL))
        return 0;
    // Both buffers and both lengths are required. Returning 0 is unambiguous for these cases
    // because the last error is set as well.
    if (!request || !requestLength || !response || !responseSize) {
        SetLastError(JTX_ERR_INVALID_ARG);
        return 0;
    }
    std::vector<uint8_t> req(request, request + requestLength);
    std::vector<uint8_t> resp;
    TraceHex("request", request, requestLength, false);
    int code = g_State.connection->IpmiRequest(req, resp, timeout);
    if (code != JTX_OK) {
        SetLastError(code);
        return 0;
    }
    TraceHex("response", resp.data(), resp.size(), true);
    // A response that does not fit is not cut short: the caller's buffer stays untouched and 0 is
    // returned. A response of exactly responseSize bytes still fits, as no terminator is added.
    if (resp.size() > responseSize) {
        JTX_TRACE(1,
                  "\n\nJTX_API (IpmiReq)   : ## ERROR in JTX_IpmiRequest: response buffer to small (%d) to return "
                  "response data (%d) - fix that!\n",
                  static_cast<int>(responseSize), static_cast<int>(resp.size()));
        SetLastError(JTX_ERR_BUFFER_TOO_SMALL);
        return 0;
    }
    std::copy(resp.begin(), resp.end(), response);
    SetLastError(JTX_OK);
    return resp.size();
}

size_t JTX_TkmpRequest(const char* request, size_t requestLength, char* response, size_t responseSize,
                       unsigned int timeout)
{
    if (!HaveConnection("(TkmpReq)", JTX_ERR_UNKNOWN))
        return 0;
    if (!request || !requestLength || !response || !responseSize) {
        SetLastError(JTX_ERR_UNKNOWN);
        return 0;
    }
    // Copies up to the first NUL; requestLength is only checked for being nonzero.
    std::string text(request);
    std::string answer;
    int code = g_State.connection->TkmpRequest(text, answer, timeout);
    if (code != JTX_OK) {
        SetLastError(code);
        return 0;
    }
    // Uses >= because the terminating NUL needs a place too: an answer of 10 characters requires a
    // buffer of 11.
    if (answer.size() >= responseSize) {
        JTX_TRACE(1,
                  "\n\nJTX_API (TkmpReq)   : ## ERROR in JTX_TkmpRequest: response buffer to small (%d) to return "
                  "response data (%d)\n",
                  static_cast<int>(responseSize), static_cast<int>(answer.size()));
        SetLastError(JTX_ERR_BUFFER_TOO_SMALL);
        return 0;
    }
    // The + 1 copies the NUL as well, while the returned length leaves it out.
    std::copy(answer.c_str(), answer.c_str() + answer.size() + 1, response);
    SetLastError(JTX_OK);
    return answer.size();
}

bool JTX_ReadFile(const char* bmcFileName, const char* localPath, int fileType, unsigned int timeout)
{
    if (!HaveConnection("(ReadFile)", JTX_ERR_INTERNAL))
        return false;
    // Only the low eight bits of fileType are passed on. The source, here the controller's file,
    // comes before the target.
    int code = g_State.connection->ReadFile(static_cast<uint8_t>(fileType), bmcFileName, localPath, timeout);
    SetLastError(code);
    return code == JTX_OK;
}

bool JTX_WriteFile(const char* localPath, const char* bmcFileName, int fileType, unsigned int timeout)
{
    if (!HaveConnection("(WriteFile)", JTX_ERR_INTERNAL))
        return false;
    // The order is reversed compared with reading: the local file is the source and comes first.
    int code = g_State.connection->WriteFile(static_cast<uint8_t>(fileType), localPath, bmcFileName, timeout);
    SetLastError(code);
    return code == JTX_OK;
}

int JTX_GetLastErrorCode(void) { return g_State.lastError; }

// The pointer refers to the stored text, so it is good only until another call sets the last
// error.
const char* JTX_GetLastErrorMessage(void) { return g_State.lastErrorText.c_str(); }

// Only stores the value; an existing connection is not changed. Any nonzero value switches the
// override on at the next detection.
void JTX_DiagOverrideTkmpInstallCheck(int on) { g_State.diagOverride = on; }

}  // extern "C"
