/*
 * Keeps one request channel to the agent daemon open for a counted number of attachments and
 * exchanges TKMP messages on it. The first Attach picks the service program, waits for its probe
 * socket and opens the channel; later ones only raise the count, and the last Detach stops events
 * and closes it. Request holds the attach mutex for a whole exchange and closes the channel after
 * a failed one, and the next Request or Attach opens a new one while the count is above 0. The
 * callback map has a lock of its own, because the event thread walks it.
 */
#include "CSwitchClient.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "CDebug.h"

namespace {

// Each pass without a connection sleeps one second, so the wait for a running service ends after
// about ten minutes.
const int kReadyPasses = 600;
const uint32_t kDefaultRequestTimeout = 300;
const uint32_t kRequestWaitMargin = 30;
const char kInterfaceName[] = "JsonRequest";

void SleepMs(unsigned ms)
{
    // Splits the time into seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns. An
    // interrupted sleep goes on with the rest.
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

std::string PidFileOf(const char* program)
{
    // Takes the part after the last slash: "/usr/sbin/orvd" gives "/var/run/orvd.pid".
    const char* slash = strrchr(program, '/');
    return std::string(ORVD_PID_FOLDER) + (slash ? slash + 1 : program) + ".pid";
}

// A pid file of nothing but a decimal number names a process that must live.
bool PidFileNamesDeadProcess(const std::string& path)
{
    // A file that cannot be opened proves nothing, so it does not count as naming a dead process.
    // The "e" keeps the descriptor from being inherited across exec.
    FILE* f = fopen(path.c_str(), "re");
    if (!f)
        return false;
    // One byte stays free for the NUL, so at most 31 characters are read.
    char text[32] = {0};
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '\r'))
        text[--n] = '\0';
    // 2147483647, the largest pid accepted below, has 10 digits, so longer text is no pid and
    // strtoul cannot meet an endless number.
    if (n == 0 || n > 10 || strspn(text, "0123456789") != n)
        return false;
    unsigned long pid = strtoul(text, nullptr, 10);
    if (pid == 0 || pid > 0x7FFFFFFFul)
        return false;
    // Signal 0 delivers nothing and only tests for the process. EPERM means that it exists under
    // another user, hence only ESRCH counts as dead.
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// An integer matches only the same integer (no other width, sign, type or
// text); any other opcode only a value equal to it.
bool SameOpcode(const TkmpValue& asked, const TkmpValue& answered)
{
    // RapidJSON's own comparison would find 5 and 5.0 equal, so integers are compared by type
    // first. Here 5 matches only the integer 5, not 5.0 or "5".
    if (asked.IsUint64())
        return answered.IsUint64() && answered.GetUint64() == asked.GetUint64();
    if (asked.IsInt64())
        return answered.IsInt64() && answered.GetInt64() == asked.GetInt64();
    if (asked.IsNumber() != answered.IsNumber() || answered.IsInt64() || answered.IsUint64())
        return false;
    return asked == answered;
}

// An answer without a command (empty or no envelope) fails by its status;
// one with a command must carry the request's "OC", or none when the
// request had none.
bool AnswerOfOperation(const std::string& answer, const TkmpValue* askedOc)
{
    if (answer.empty())
        return true;
    TkmpMessage reply;
    reply.ParseText(answer.c_str());
    if (!reply.HasCommand(0))
        return true;
    const TkmpValue* oc = reply.Member(0, TKMP_KEY_OC);
    if (!oc || !askedOc)
        return !oc && !askedOc;
    return SameOpcode(*askedOc, *oc);
}

}  // namespace

CSwitchClient::CSwitchClient() { RecursiveLockCreate(&m_CallbackLock); }

CSwitchClient::~CSwitchClient()
{
    // Events go first, since the event thread works on this object's descriptors, map and lock,
    // which are torn down below.
    if (m_bEventsEnabled) {
        JTX_TRACE(1,
                  "\nCSwitchClient::~CSwitchClient: ## ERROR! Events still enabled (by client \"%s\") on class "
                  "destruction - fix this!!\n",
                  m_AppName.c_str());
        std::lock_guard<std::mutex> lock(m_EventsMutex);
        JsonDisableEvents();
    }
    if (m_FdRequest >= 0) {
        JTX_TRACE(1,
                  "\nCSwitchClient::~CSwitchClient: ## ERROR! Still attached (by client \"%s\") on class destruction - "
                  "fix this!!\n",
                  m_AppName.c_str());
        CloseDescriptor(m_FdRequest);
    }
    RecursiveLockReleaseAll(&m_CallbackLock);
    RecursiveLockDestroy(&m_CallbackLock);
    m_CallbackMap.clear();
    if (m_EventThread.KillAliveThread && m_EventThread.m_Thread)
        m_EventThread.Kill();
    ClosePipe();
}

void CSwitchClient::SetLastError(int code, const char* text)
{
    m_iLastError = code;
    // Only the pointer is kept, so the text must outlive the object; the callers here pass string
    // literals.
    m_pszLastError = text;
}

const char* CSwitchClient::GetLastErrorText(std::string& text)
{
    text = m_pszLastError;
    return m_pszLastError;
}

void CSwitchClient::CloseDescriptor(int& fd)
{
    // The exchange hands the old descriptor to one caller only. When two threads close the same
    // field, the second gets -1 and does not close a number that may have been reused.
    int old = __atomic_exchange_n(&fd, -1, __ATOMIC_SEQ_CST);
    if (old >= 0)
        close(old);
}

void CSwitchClient::ClosePipe()
{
    CloseDescriptor(m_PipeFds[0]);
    CloseDescriptor(m_PipeFds[1]);
}

bool CSwitchClient::IsServiceInstalled(const char* program)
{
    struct stat st;
    // Tests only that the path exists, not that it can be executed.
    return program && stat(program, &st) == 0;
}

bool CSwitchClient::IsServiceRunning(const char* program)
{
    if (!program)
        return false;
    std::string pidFile = PidFileOf(program);
    struct stat st;
    if (stat(pidFile.c_str(), &st) != 0)
        return false;
    if (PidFileNamesDeadProcess(pidFile)) {
        JTX_TRACE(2, "\nCSwitchClient       : ## WARNING! %s names no running process", pidFile.c_str());
        return false;
    }
    return true;
}

bool CSwitchClient::TryOpenOrvdSocket(const char* path)
{
    int fd = AgentSocketConnect(path);
    // Nothing runs between the failed connect and the return, because IsServiceReady reads errno
    // afterwards.
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

bool CSwitchClient::CheckForInstalledService()
{
    // The choice is made once per object and kept. With both programs installed orvd wins over
    // lfas.
    if (!m_ServiceProgram.empty())
        return true;
    if (IsServiceInstalled(ORVD_PROGRAM))
        m_ServiceProgram = ORVD_PROGRAM;
    else if (IsServiceInstalled(LFAS_PROGRAM))
        m_ServiceProgram = LFAS_PROGRAM;
    return !m_ServiceProgram.empty();
}

bool CSwitchClient::IsServiceReady()
{
    // Attach calls this with m_AttachMutex held, so other attaches and requests wait as long as
    // this loop does.
    for (int pass = 1; pass <= kReadyPasses; ++pass) {
        if (TryOpenOrvdSocket(ORVD_PROBE_SOCKET)) {
            // The probe only shows that the daemon accepts connections; the lasting channel is a
            // second connection to the request socket.
            int fd = JsonAttach(ORVD_REQUEST_SOCKET, m_AppName.c_str());
            if (fd < 0) {
                SetLastError(92, "JSON interface not supported by orvd");
                return false;
            }
            m_FdRequest = fd;
            // The count becomes 1 only once the descriptor is stored, so a failed attach leaves it
            // at 0.
            m_iAttachCount = 1;
            return true;
        }
        // Waiting does not help against a refusal, so this ends the loop at once.
        if (errno == EACCES) {
            SetLastError(13, "Permission denied on orvd connect");
            return false;
        }
        SleepMs(1000);
        // A service that stopped in the meantime ends the wait early instead of using up all
        // passes.
        if (!IsServiceRunning(m_ServiceProgram.c_str())) {
            SetLastError(0, "NO ERROR");
            return false;
        }
        if (pass == kReadyPasses)
            SetLastError(110, "Timeout during connect attempt to orvd");
    }
    return false;
}

// Attached, but the channel was closed after a transport failure: a new one.
bool CSwitchClient::ReopenRequestChannel()
{
    // Needs m_AttachMutex held by the caller. With a count of 0 no channel is opened, so a request
    // alone never attaches the client.
    if (m_iAttachCount == 0 || m_FdRequest >= 0)
        return m_FdRequest >= 0;
    int fd = JsonAttach(ORVD_REQUEST_SOCKET, m_AppName.c_str());
    if (fd < 0) {
        SetLastError(92, "JSON interface not supported by orvd");
        JTX_TRACE(1, "\nCSwitchClient (Reopen): ## ERROR! request channel cannot be opened again");
        return false;
    }
    JTX_TRACE(2, "\nCSwitchClient (Reopen): request channel opened again");
    m_FdRequest = fd;
    return true;
}

bool CSwitchClient::Attach(const char* remoteHost)
{
    // Only null or an empty string is accepted as host.
    if (remoteHost && *remoteHost) {
        SetLastError(22, "Remote connection not supported");
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_AttachMutex);
    if (m_iAttachCount > 0) {
        // True only with a channel that requests can use.
        if (!ReopenRequestChannel())
            return false;
        ++m_iAttachCount;
        return true;
    }
    if (!CheckForInstalledService()) {
        SetLastError(6, "No orvd service installed");
        return false;
    }
    bool ok = IsServiceReady();
    JTX_TRACE(2, "\nCSwitchClient (Attach): %s (%d %s)", ok ? "attached" : "## ERROR! attach failed", m_iLastError,
              m_pszLastError);
    return ok;
}

void CSwitchClient::Detach()
{
    std::lock_guard<std::recursive_mutex> lock(m_AttachMutex);
    if (m_iAttachCount == 0)
        return;
    // Attach and Detach must be paired: after two attaches the first Detach only lowers the count
    // from 2 to 1.
    if (--m_iAttachCount > 0)
        return;
    // The event thread is stopped before the request channel goes away.
    if (m_bEventsEnabled) {
        std::lock_guard<std::mutex> events(m_EventsMutex);
        JsonDisableEvents();
    }
    int fd = __atomic_exchange_n(&m_FdRequest, -1, __ATOMIC_SEQ_CST);
    JsonDetach(fd, ORVD_REQUEST_SOCKET);
}

uint32_t CSwitchClient::Request(TkmpMessage& message, uint32_t timeout)
{
    // A document that cannot be written whole is never sent in part.
    if (!message.Serialize()) {
        JTX_TRACE(1, "\nCSwitchClient (Request): ## ERROR! request cannot be written as TKMP text, not sent");
        return kTkmpMissingStatus;
    }
    // Cleared before sending, so that the flag afterwards speaks of the answer and not of the
    // request.
    message.SetParseError(false);
    std::string request = message.Text();
    // Each wait is bounded by the request's own time-out.
    uint32_t wait = timeout;
    // A time-out given by the caller is used as it is. Otherwise "TO" plus the margin applies: 60
    // gives 90 seconds, and an absent or zero "TO" gives 300 + 30 = 330.
    if (wait == 0) {
        uint32_t own = message.GetUIntMember(message.m_u32CommandIndex, TKMP_KEY_TO, 0);
        wait = (own ? own : kDefaultRequestTimeout) + kRequestWaitMargin;
    }
    const uint32_t asked = message.m_u32CommandIndex;
    // Points into the request's document, so it must be used before ClearCommands below.
    const TkmpValue* askedOc = message.Member(asked, TKMP_KEY_OC);
    std::string answer;
    int rc;
    {
        // Held over both sending and receiving, so that one thread cannot read the answer to
        // another's request.
        std::lock_guard<std::recursive_mutex> lock(m_AttachMutex);
        // The result is not needed: when no channel can be opened, m_FdRequest stays -1 and goes
        // to JsonSendRequest like that.
        ReopenRequestChannel();
        rc = JsonSendRequest(m_FdRequest, request, answer, wait);
        // The envelope carries no request id: an answer of another operation
        // (a stray or late frame) is no answer to this request, and the next
        // frame on the stream would not be either.
        if (rc == JSON_SEND_OK && !AnswerOfOperation(answer, askedOc)) {
            JTX_TRACE(1, "\nCSwitchClient (Request): ## ERROR! answer of another operation than OC=%04X",
                      message.GetUIntMember(asked, TKMP_KEY_OC, 0) & 0xFFFF);
            // Counted as a failed read, so that the block below also closes the channel.
            rc = JSON_SEND_READ_FAILED;
        }
        // After a failed exchange the stream is out of step: a late answer
        // would be taken for the next request's.
        if (rc != JSON_SEND_OK && rc != JSON_SEND_NO_CHANNEL) {
            JTX_TRACE(1, "\nCSwitchClient (Request): ## ERROR! transport failure %d, request channel closed", rc);
            // The attach count is left alone; that is what lets the next request open a fresh
            // channel.
            int fd = __atomic_exchange_n(&m_FdRequest, -1, __ATOMIC_SEQ_CST);
            JsonDetach(fd, ORVD_REQUEST_SOCKET);
        }
    }
    if (rc != JSON_SEND_OK) {
        // The send result takes the place of a status, so callers check one value for transport
        // and agent failures alike.
        message.SetUIntMember(message.CurrentCommand(), TKMP_KEY_ST, static_cast<uint32_t>(rc), false);
        message.Serialize();
    } else {
        // The request's commands are removed first, so that an empty or unusable answer cannot
        // leave them to be read as a reply.
        message.ClearCommands();
        message.Serialize();
        if (!answer.empty())
            message.ParseText(answer.c_str());
        message.Serialize();
    }
    const uint32_t i = message.m_u32CommandIndex;
    uint32_t status = message.GetUIntMember(i, TKMP_KEY_ST, kTkmpMissingStatus);
    JTX_TRACE(3, "\nCSwitchClient (Request): OC=%04X, OE=%04X, Cab=%02X, OId=%08X, Status=%u",
              message.GetUIntMember(i, TKMP_KEY_OC, 0) & 0xFFFF, message.GetUIntMember(i, TKMP_KEY_OE, 0) & 0xFFFF,
              message.GetUIntMember(i, TKMP_KEY_CA, 0) & 0xFF, message.GetUIntMember(i, TKMP_KEY_OI, 0), status);
    return status;
}

bool CSwitchClient::GetCabinetNumber(uint32_t& cabinet)
{
    TkmpMessage message(TKMP_OC_CABINET, 0, 0);
    uint32_t status = Request(message, 0);
    uint32_t value = 0;
    // The data type decides, not the status, which is only traced. On failure cabinet keeps its
    // old value.
    if (message.GetDataType(message.m_u32CommandIndex) == TKMP_DATA_NUMBER &&
        message.GetDataUInt(message.m_u32CommandIndex, value)) {
        cabinet = value;
        return true;
    }
    JTX_TRACE(1, "\nCSwitchClient (Cabinet): ## ERROR! no cabinet number (status %u)", status);
    return false;
}

bool CSwitchClient::SetApplicationName(const char* name)
{
    if (!name)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_AttachMutex);
    // Used the next time a channel is opened; one that is already open stays registered under the
    // old name.
    m_AppName = name;
    return true;
}

// Case does not matter: "jsonrequest" is accepted too.
bool CSwitchClient::SupportsInterface(const char* name) { return name && strcasecmp(name, kInterfaceName) == 0; }

bool CSwitchClient::GetInterfaceName(std::string& name)
{
    name = kInterfaceName;
    return true;
}

bool CSwitchClient::RegisterCallback(TkmpEventCallback callback, void* context)
{
    RecursiveLockGuard guard(&m_CallbackLock);
    // The function is the key, so registering it again replaces its context and does not add a
    // second call.
    m_CallbackMap[callback] = context;
    return true;
}

bool CSwitchClient::UnregisterCallback(TkmpEventCallback callback)
{
    // DispatchEvent holds this lock during the callbacks, so a call from another thread returns
    // only after the running callbacks have finished.
    RecursiveLockGuard guard(&m_CallbackLock);
    return m_CallbackMap.erase(callback) != 0;
}

// Does nothing by default; DispatchEvent calls it after the registered callbacks, so a derived
// class can override it.
void CSwitchClient::OnEvent(TkmpMessage&) {}
