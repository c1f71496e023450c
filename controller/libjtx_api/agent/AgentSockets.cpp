/*
 * Exchanges JSON text with a root-owned agent over Unix stream sockets, one kind for requests and
 * one for events. A message travels as a frame: a header with the byte count, then the text, sent
 * with its closing NUL. JsonAttach and JsonRegisterForEvents connect and then announce the channel
 * with SendInitChannelCommand, itself a request through JsonSendRequest. After that
 * JsonSendRequest pairs a request with the next answer on the channel, while GetEventJson only
 * reads. No state is kept here between calls: the caller holds the descriptor and must go on with
 * the one GetEventJson returns.
 */
#include "AgentSockets.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "CDebug.h"

namespace {

// Attaching pauses 50 ms after each of 20 failed tries, so it gives up after about a second. Event
// registration tries 600 times a second apart and can block its caller for about ten minutes.
const int kAttachAttempts = 20;
const int kAttachPauseMs = 50;
const int kRegisterAttempts = 600;
// With the one-second pauses between passes, an incoming frame that stalls is given up after about
// ten seconds.
const int kTransferPasses = 10;
// Counted in seconds, since JsonSendRequest multiplies it by 1000: 30000 becomes 30,000,000 ms, a
// little over eight hours.
const uint32_t kDefaultTimeout = 30000;

// Sleeps the full time even when signals interrupt it: nanosleep writes the remainder back into ts
// and the loop goes on with that. 1500 ms becomes 1 s and 500,000,000 ns.
void SleepMs(unsigned ms)
{
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {}
}

// The agent is root's: a socket file of anyone else, or a peer that is not
// root, is not the agent.
bool PeerIsRoot(int fd)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == 0;
}

// READ_MORE covers both a partial read and nothing there yet, so the caller pauses and tries
// again. READ_END means that the peer closed the stream.
enum ReadStep { READ_MORE, READ_DONE, READ_FAILED, READ_END };

// Reads what is there without waiting: the passes pause between reads.
ReadStep ReadSome(int fd, uint8_t* buffer, size_t size, size_t& have)
{
    ssize_t n = recv(fd, buffer + have, size - have, MSG_DONTWAIT);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? READ_MORE : READ_FAILED;
    if (n == 0)
        return READ_END;
    have += static_cast<size_t>(n);
    return have == size ? READ_DONE : READ_MORE;
}

// Cuts the text at the first NUL, so the terminator that the count includes does not end up in the
// string. A body without a NUL is taken whole, which is why the search is bounded by size.
std::string TextOfFrame(const uint8_t* body, size_t size)
{
    const void* nul = memchr(body, 0, size);
    size_t n = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - body) : size;
    return std::string(reinterpret_cast<const char*>(body), n);
}

}  // namespace

// Returns a connected descriptor that the caller must close, -1 when no socket could be created,
// or -2 with errno set when the path was refused or the connection failed.
int AgentSocketConnect(const char* path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    size_t length = strlen(path);
    struct stat st;
    int error = 0;
    // The path must leave room for a NUL in sun_path. lstat does not follow links, so a symbolic
    // link to a socket is refused as not being a socket.
    if (length >= sizeof addr.sun_path)
        error = ENAMETOOLONG;
    else if (lstat(path, &st) != 0)
        error = errno;
    else if (!S_ISSOCK(st.st_mode) || st.st_uid != 0)
        error = ECONNREFUSED;
    if (error == 0) {
        memcpy(addr.sun_path, path, length);
        socklen_t addrLength = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + length);
        // The owner of the file tells who created it, not who answers, so the peer is checked
        // again once connected.
        if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), addrLength) != 0)
            error = errno;
        else if (!PeerIsRoot(fd))
            error = ECONNREFUSED;
    }
    if (error == 0)
        return fd;
    // errno is set after close, because close may change it.
    close(fd);
    errno = error;
    return -2;
}

// Waits for the events and returns them when all are set, otherwise one of the kFdReady codes.
// Callers therefore compare the result with the event they asked for instead of testing for
// non-zero.
int IsFdReady(int fd, short events, int timeoutMs)
{
    time_t start = time(nullptr);
    struct pollfd p = {fd, events, 0};
    int rest = timeoutMs;
    for (;;) {
        p.revents = 0;
        int rc = poll(&p, 1, rest);
        if (rc > 0)
            break;
        if (rc == 0)
            return kFdReadyTimeout;
        if (errno != EINTR) {
            JTX_TRACE(1, "\nIsFdReady           : ## ERROR! poll failed: %s", strerror(errno));
            return kFdReadyHangup;
        }
        // After a signal only the rest of the time is waited for, measured in whole seconds: with
        // 5000 ms given and 2 s gone, poll is called again with 3000. Without this, repeated
        // signals could prolong the wait without end.
        long elapsed = static_cast<long>(time(nullptr) - start) * 1000;
        if (elapsed >= timeoutMs)
            return kFdReadyTimeout;
        rest = static_cast<int>(timeoutMs - elapsed);
    }
    // Tested before the requested events, so a hang-up is reported even when POLLIN is set as
    // well.
    if (p.revents & POLLHUP) {
        JTX_TRACE(2, "\nIsFdReady           : ## WARNING! hang-up on descriptor %d", fd);
        return kFdReadyHangup;
    }
    if (p.revents & (POLLERR | POLLNVAL)) {
        char byte;
        ssize_t n = read(fd, &byte, 1);
        JTX_TRACE(1, "\nIsFdReady           : ## ERROR! error condition on descriptor %d (read %zd: %s)", fd, n,
                  strerror(errno));
        return kFdReadyError;
    }
    if ((p.revents & events) == events)
        return events;
    return kFdReadyError;
}

// Sends one request and waits for its answer, which stays empty unless JSON_SEND_OK is returned.
// The descriptor is never closed here. After a timeout the late answer may still arrive; the peek
// below finds it at the next call.
int JsonSendRequest(int fd, const std::string& request, std::string& answer, uint32_t timeout)
{
    answer.clear();
    if (fd < 0) {
        JTX_TRACE(1, "\nJsonSendRequest     : ## ERROR! no request channel");
        return JSON_SEND_NO_CHANNEL;
    }
    // The envelope carries no request id: bytes that wait before the request
    // is sent answer an earlier one, and the next answer read would not be
    // this request's. The caller closes the channel.
    // A hang-up is left to the write below.
    char byte;
    if (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0) {
        JTX_TRACE(1, "\nJsonSendRequest     : ## ERROR! unread bytes on the request channel, out of step");
        return JSON_SEND_READ_FAILED;
    }
    const size_t frameSize = sizeof(TkmpFrameHeader) + request.size() + 1;
    uint8_t* frame = new (std::nothrow) uint8_t[frameSize];
    if (!frame)
        return JSON_SEND_NO_MEMORY;
    // The count includes the text and its NUL but not the header: a request of 10 characters gives
    // 11.
    TkmpFrameHeader header = {static_cast<uint32_t>(request.size() + 1)};
    memcpy(frame, &header, sizeof header);
    memcpy(frame + sizeof header, request.c_str(), request.size() + 1);

    const uint32_t waitMs32 = (timeout ? timeout : kDefaultTimeout) * 1000u;
    if (waitMs32 == 0) {
        delete[] frame;
        return JSON_SEND_WRITE_FAILED;
    }
    // poll takes an int, and a negative value would wait without limit. 3,000,000 s gives
    // 3,000,000,000 ms, which is cut to INT_MAX.
    const int waitMs = waitMs32 > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(waitMs32);

    size_t sent = 0;
    for (int pass = 0; pass < kTransferPasses && sent < frameSize; ++pass) {
        if (IsFdReady(fd, POLLOUT, waitMs) != POLLOUT) {
            JTX_TRACE(1, "\nJsonSendRequest     : ## ERROR! request channel not writable");
            delete[] frame;
            return JSON_SEND_WRITE_FAILED;
        }
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error instead of a SIGPIPE that could
        // end the process. A send that would block uses up a pass and is tried again from the same
        // offset.
        ssize_t n = send(fd, frame + sent, frameSize - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            JTX_TRACE(1, "\nJsonSendRequest     : ## ERROR! write failed: %s",
                      n == 0 ? "nothing written" : strerror(errno));
            delete[] frame;
            return JSON_SEND_WRITE_FAILED;
        }
        if (n > 0)
            sent += static_cast<size_t>(n);
        if (sent < frameSize)
            SleepMs(1000);
    }
    delete[] frame;
    // An answer read behind a frame sent in part would belong to nothing.
    if (sent < frameSize) {
        JTX_TRACE(1, "\nJsonSendRequest     : ## ERROR! request sent incomplete (%zu of %zu bytes)", sent, frameSize);
        return JSON_SEND_WRITE_FAILED;
    }

    if (IsFdReady(fd, POLLIN, waitMs) != POLLIN) {
        JTX_TRACE(1, "\nJsonSendRequest     : ## ERROR! no answer on the request channel");
        return JSON_SEND_NOT_READABLE;
    }
    TkmpFrameHeader length = {0};
    size_t have = 0;
    // Header and body share this counter. A header complete at the first read leaves ten reads for
    // the body; one complete at the fourth leaves seven.
    int pass = 0;
    for (;; ++pass) {
        ReadStep step = ReadSome(fd, reinterpret_cast<uint8_t*>(&length), sizeof length, have);
        if (step == READ_DONE)
            break;
        if (step != READ_MORE || pass + 1 >= kTransferPasses) {
            JTX_TRACE(1, "\nJsonSendRequest     : ## ERROR! reading the answer length failed");
            return JSON_SEND_READ_FAILED;
        }
        SleepMs(1000);
    }
    // Checked before the length sizes the allocation below.
    if (length.len > kTkmpMaxFrame) {
        JTX_TRACE(1, "\nJsonSendRequest     : ## ERROR! answer of %u bytes refused", length.len);
        return JSON_SEND_READ_FAILED;
    }
    uint8_t* body = new (std::nothrow) uint8_t[length.len + 1];
    if (!body)
        return JSON_SEND_NO_MEMORY;
    have = 0;
    // An empty body must skip the loop: recv asked for zero bytes may return 0, which ReadSome
    // reports as READ_END.
    ReadStep step = length.len == 0 ? READ_DONE : READ_MORE;
    for (; step == READ_MORE && pass < kTransferPasses; ++pass) {
        step = ReadSome(fd, body, length.len, have);
        if (step == READ_MORE)
            SleepMs(1000);
    }
    if (step != READ_DONE) {
        JTX_TRACE(1, "\nJsonSendRequest     : ## ERROR! answer incomplete (%zu of %u bytes)", have, length.len);
        delete[] body;
        return JSON_SEND_READ_FAILED;
    }
    answer = TextOfFrame(body, length.len);
    delete[] body;
    JTX_TRACE(4, "\nJsonSendRequest     : answer of %u bytes", length.len);
    return JSON_SEND_OK;
}

// Announces the channel kind, the application name and our descriptor number to the agent. Only
// lack of memory gives false; another failed exchange is traced and still counts as set up.
bool SendInitChannelCommand(int fd, const char* appName, uint32_t extension)
{
    TkmpMessage message(TKMP_OC_INIT_CHANNEL, extension, 0);
    TkmpValue& command = message.CurrentCommand();
    message.SetUIntMember(command, TKMP_KEY_CA, 0, false);
    TkmpChannelSetup setup;
    // The whole structure is sent byte by byte, so unused bytes must be zero. strncpy adds no NUL
    // when the name fills the field.
    memset(&setup, 0, sizeof setup);
    if (appName)
        strncpy(setup.appName, appName, sizeof setup.appName);
    uint32_t descriptor = static_cast<uint32_t>(fd);
    memcpy(&setup.descriptor, &descriptor, sizeof descriptor);
    // rapidjson values must take their memory from the allocator of the document they are added
    // to. AddMember moves its argument, leaving raw and data null afterwards.
    TkmpDocument::AllocatorType& a = message.Allocator();
    TkmpValue raw(rapidjson::kArrayType);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&setup);
    for (size_t i = 0; i < sizeof setup; ++i)
        raw.PushBack(static_cast<unsigned>(bytes[i]), a);
    TkmpValue data(rapidjson::kObjectType);
    data.AddMember(TKMP_KEY_RAW, raw, a);
    command.AddMember(TKMP_KEY_DA, data, a);
    message.Serialize();

    std::string answer;
    int rc = JsonSendRequest(fd, message.Text(), answer, kInitChannelTimeout);
    if (rc == JSON_SEND_NO_MEMORY) {
        JTX_TRACE(1, "\nSendInitChannelCmd  : ## ERROR! out of memory");
        return false;
    }
    if (rc != JSON_SEND_OK)
        JTX_TRACE(1, "\nSendInitChannelCmd  : ## WARNING! set-up command 0x%04X failed (%d)", extension, rc);
    message.ParseText(answer.c_str());
    std::vector<uint8_t> reply;
    message.GetDataBytes(0, reply);
    // The reply may be empty or short, for instance after a failed exchange, so its size is
    // checked before the descriptor is copied out. It serves the trace only.
    if (reply.size() >= offsetof(TkmpChannelSetup, descriptor) + sizeof(uint32_t)) {
        uint32_t theirs;
        memcpy(&theirs, reply.data() + offsetof(TkmpChannelSetup, descriptor), sizeof theirs);
        JTX_TRACE(3, "\nSendInitChannelCmd  : channel 0x%04X set up, agent descriptor %u", extension, theirs);
    }
    return true;
}

int JsonAttach(const char* socketPath, const char* appName)
{
    int fd = -1;
    for (int attempt = 1; attempt <= kAttachAttempts; ++attempt) {
        fd = AgentSocketConnect(socketPath);
        if (fd >= 0)
            break;
        if (attempt == 1 || attempt == 11)
            JTX_TRACE(2, "\nJsonAttach          : connect to %s failed (attempt %d): %s", socketPath, attempt,
                      strerror(errno));
        SleepMs(kAttachPauseMs);
    }
    if (fd < 0) {
        JTX_TRACE(1, "\nJsonAttach          : ## ERROR! cannot connect to %s", socketPath);
        return fd;
    }
    // The result is not used: the connected descriptor is returned even when the set-up command
    // failed.
    SendInitChannelCommand(fd, appName, TKMP_OE_REQUEST_CHANNEL);
    JTX_TRACE(3, "\nJsonAttach          : %s attached as descriptor %d", socketPath, fd);
    return fd;
}

void JsonDetach(int fd, const char* socketPath)
{
    if (fd < 0)
        return;
    JTX_TRACE(3, "\nJsonDetach          : closing %s (descriptor %d)", socketPath ? socketPath : "", fd);
    close(fd);
}

int JsonRegisterForEvents(const char* appName)
{
    int fd = -1;
    for (int attempt = 1; attempt <= kRegisterAttempts; ++attempt) {
        fd = AgentSocketConnect(ORVD_EVENT_SOCKET);
        if (fd >= 0)
            break;
        if (attempt % 10 == 0)
            JTX_TRACE(2, "\nJsonRegisterEvents  : connect to %s failed (attempt %d): %s", ORVD_EVENT_SOCKET, attempt,
                      strerror(errno));
        if (attempt < kRegisterAttempts)
            SleepMs(1000);
    }
    if (fd < 0) {
        JTX_TRACE(1, "\nJsonRegisterEvents  : ## ERROR! cannot connect to %s", ORVD_EVENT_SOCKET);
        return -1;
    }
    // Unlike JsonAttach, a false result here closes the connection and fails the registration.
    if (!SendInitChannelCommand(fd, appName, TKMP_OE_EVENT_CHANNEL)) {
        close(fd);
        return -1;
    }
    return fd;
}

void JsonUnregisterForEvents(int fd)
{
    if (fd >= 0)
        close(fd);
}

// The new channel is opened before the old one is closed, so that its
// descriptor differs and the caller sees the reopen.
int ReOpenEventChannel(const char* appName, int oldFd)
{
    if (oldFd >= 0)
        SleepMs(1000);
    // May block for as long as the registration keeps trying. The old descriptor is closed even
    // when this fails, so on -1 the caller holds no channel.
    int fd = JsonRegisterForEvents(appName);
    if (oldFd >= 0)
        close(oldFd);
    return fd;
}

// Reads one event and returns the descriptor to use from now on: the same one, a new one after a
// reopen, which brings no event, or -1 with the old one closed.
int GetEventJson(TkmpMessage& message, int fd, const char* appName)
{
    if (fd < 0) {
        JTX_TRACE(1, "\nGetEventJson        : ## ERROR! no event channel");
        return -1;
    }
    TkmpFrameHeader length = {0};
    size_t have = 0;
    ReadStep step = ReadSome(fd, reinterpret_cast<uint8_t*>(&length), sizeof length, have);
    // An end or error at the very first read closes the channel without a reopen. Once a frame has
    // begun, trouble leads to a reopen instead, since the position in the stream is lost.
    if (step == READ_FAILED || step == READ_END) {
        JsonUnregisterForEvents(fd);
        return -1;
    }
    int pass = 0;
    for (; step == READ_MORE && pass < kTransferPasses; ++pass) {
        SleepMs(1000);
        step = ReadSome(fd, reinterpret_cast<uint8_t*>(&length), sizeof length, have);
    }
    if (step == READ_DONE && length.len > kTkmpMaxFrame) {
        JTX_TRACE(1, "\nGetEventJson        : ## ERROR! event of %u bytes refused", length.len);
        step = READ_FAILED;
    }
    if (step != READ_DONE)
        return ReOpenEventChannel(appName, fd);
    uint8_t* body = new (std::nothrow) uint8_t[length.len + 1];
    if (!body)
        return fd;
    have = 0;
    step = length.len == 0 ? READ_DONE : READ_MORE;
    // The passes continue from the header loop: a header completed in its third pass leaves seven
    // reads here, one completed in the tenth leaves none.
    for (; step == READ_MORE && pass < kTransferPasses; ++pass) {
        step = ReadSome(fd, body, length.len, have);
        // pass is still 0 only if the header came whole at the first read, so this is a peer that
        // closed right behind it.
        if (step == READ_END && pass == 0 && have == 0) {
            delete[] body;
            JsonUnregisterForEvents(fd);
            return -1;
        }
        if (step == READ_MORE)
            SleepMs(1000);
    }
    if (step != READ_DONE) {
        JTX_TRACE(1, "\nGetEventJson        : ## ERROR! event incomplete (%zu of %u bytes), reopening", have,
                  length.len);
        delete[] body;
        return ReOpenEventChannel(appName, fd);
    }
    message.ParseText(TextOfFrame(body, length.len).c_str());
    delete[] body;
    return fd;
}
