// fake_orvd: the management-agent daemon as the transfer library's agent path
// sees it (run inside jtxns). Lays the program file, the pid file and the
// probe, request and event sockets on their fixed paths, answers the set-up
// command, the feature, cabinet and driver queries, forwards IPMI requests to
// ipmi_sim's serial port, copies files to and from a store folder and echoes
// any other text. Text controls (see README.md) arrive on the control socket
// as device-shim control frames.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "IpmiVmSerial.h"
#include "ShimWire.h"

namespace {

// The probe socket only shows that the daemon is there, requests and their answers share the
// second, and the third carries events towards the client.
const char kProbe[] = "/dev/orvds";
const char kRequest[] = "/dev/orvdsj";
const char kEvent[] = "/dev/orvdaj";

// The signal handler touches nothing but this flag; the main loop does the clean-up.
volatile sig_atomic_t g_stop = 0;

// One accepted connection. An fd of -1 marks a dead entry, which stays in the list until the main
// loop sweeps it out, so that references and indexes hold while a frame is served.
struct Conn {
    int fd = -1;
    bool event = false;       // on the event socket
    bool registered = false;  // event channel set up
    std::vector<uint8_t> in;
};

// All state of the daemon. One thread runs everything, so there is no locking, and a sleep in any
// answer holds up every channel.
struct State {
    std::string program = "orvd";
    std::string store;
    std::string ipmiSerial;
    std::string control;
    mode_t probeMode = 0666;
    int listenProbe = -1, listenRequest = -1, listenEvent = -1, listenControl = -1;
    bool up = false;
    // 0 means that no restart is due.
    long long restartAt = 0;    // ms clock when a stopped daemon comes back
    long long refuseUntil = 0;  // request socket shut until then (-1: until told)
    std::vector<Conn> conns;
    std::string nextMode;  // one-shot answer fault
    // -1 means not armed; 0 or more overrides the status of the next request.
    int nextStatus = -1, nextEc = 0;
    std::map<unsigned, std::string> answers;  // scripted answers by opcode
    std::string lastRequest;
    std::vector<std::string> setups;
    unsigned requests = 0;
    // Handle sets this to tell Serve that the frame was a set-up command, whose answer must skip
    // the scripted faults.
    bool setupFrame = false;
    bool stall = false;  // requests are not read
    // An unasked success frame for the channel, due at the time: sent then,
    // or in front of the channel's next answer when a request comes earlier.
    int strayFd = -1;
    long long strayAt = 0;
    // An answer held until "release" (dropped when its channel closes).
    int heldFd = -1;
    std::string held;
    zqtest::IpmiVmSerial ipmi;
};

State g;

// The steady clock keeps the deadlines right when the system time is changed.
long long NowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string PidFile() { return "/var/run/" + g.program + ".pid"; }

// Removes a leftover socket file first, because bind fails on an existing path. The mode is set by
// chmod after the bind, since the umask would otherwise cut it. A failure ends the program with
// exit code 2.
int Listen(const char* path, mode_t mode)
{
    unlink(path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path, sizeof a.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        fprintf(stderr, "fake_orvd: cannot listen on %s: %s\n", path, strerror(errno));
        exit(2);
    }
    chmod(path, mode);
    return fd;
}

// The kernel hands out closed descriptor numbers again. If the stray or held fd kept its old
// number, its frame could go to a newer connection that happened to get the same one. All channel
// closes therefore go through here, and the caller's variable becomes -1.
void CloseFd(int& fd)
{
    if (fd >= 0) {
        // What was pending for a channel goes with it.
        if (fd == g.strayFd)
            g.strayFd = -1;
        if (fd == g.heldFd)
            g.heldFd = -1;
        close(fd);
    }
    fd = -1;
}

void WritePidFile(const std::string& text) { std::ofstream(PidFile()) << text; }

// The pid file comes last, so whoever finds it also finds the three sockets listening.
void GoUp()
{
    g.listenProbe = Listen(kProbe, g.probeMode);
    g.listenRequest = Listen(kRequest, 0666);
    g.listenEvent = Listen(kEvent, 0666);
    WritePidFile(std::to_string(getpid()) + "\n");
    g.up = true;
}

// Leaves the control socket open, so a stopped daemon can still be told to start. Calling it while
// already down does no harm: closed descriptors are skipped and a failed unlink is ignored.
void GoDown()
{
    CloseFd(g.listenProbe);
    CloseFd(g.listenRequest);
    CloseFd(g.listenEvent);
    for (Conn& c : g.conns)
        CloseFd(c.fd);
    g.conns.clear();
    unlink(kProbe);
    unlink(kRequest);
    unlink(kEvent);
    unlink(PidFile().c_str());
    g.up = false;
}

bool SendAll(int fd, const void* p, size_t n) { return shimwire::WriteAll(fd, p, n); }

// The length is in native byte order and counts the closing NUL but not itself: "ok" becomes the
// value 3 followed by 'o', 'k' and 0, seven bytes in all.
std::string FrameOf(const std::string& text)
{
    uint32_t len = static_cast<uint32_t>(text.size() + 1);
    std::string frame(reinterpret_cast<const char*>(&len), 4);
    frame += text;
    frame += '\0';
    return frame;
}

void SendFrame(int fd, const std::string& text)
{
    std::string frame = FrameOf(text);
    SendAll(fd, frame.data(), frame.size());
}

std::string Compact(const rapidjson::Value& v)
{
    rapidjson::StringBuffer b;
    rapidjson::Writer<rapidjson::StringBuffer> w(b);
    v.Accept(w);
    return b.GetString();
}

// A missing member, a negative number or another type gives the default, so callers need no type
// checks of their own.
unsigned UIntOf(const rapidjson::Value& cmd, const char* key, unsigned def = 0)
{
    auto it = cmd.FindMember(key);
    return it != cmd.MemberEnd() && it->value.IsUint() ? it->value.GetUint() : def;
}

// The answer: the request's command with "ST" (and "EC") and "DA" set.
std::string Answer(const rapidjson::Value& cmd, unsigned st, unsigned ec, const rapidjson::Value* da)
{
    rapidjson::Document d;
    auto& a = d.GetAllocator();
    d.SetObject();
    rapidjson::Value c(rapidjson::kObjectType);
    c.AddMember("OC", UIntOf(cmd, "OC"), a);
    // A zero "OE" cannot be told from a missing one and is left out, as is a zero "EC" below.
    if (UIntOf(cmd, "OE"))
        c.AddMember("OE", UIntOf(cmd, "OE"), a);
    c.AddMember("ST", st, a);
    if (ec)
        c.AddMember("EC", ec, a);
    if (da) {
        // A deep copy into this document's allocator, because the passed value belongs to a
        // document of the caller.
        rapidjson::Value copy(*da, a);
        c.AddMember("DA", copy, a);
    }
    rapidjson::Value cmds(rapidjson::kArrayType);
    cmds.PushBack(c, a);
    rapidjson::Value sip(rapidjson::kObjectType);
    sip.AddMember("V", 1, a);
    sip.AddMember("CMD", cmds, a);
    d.AddMember("SIP", sip, a);
    return Compact(d);
}

std::string Failure(const rapidjson::Value& cmd, unsigned st, unsigned ec) { return Answer(cmd, st, ec, nullptr); }

// Reads the client's fixed record of 218 bytes, notes it for "setups", and answers with a record
// that is zero except for this side's descriptor number. The name takes the first 65 bytes and the
// client's descriptor number the four bytes from offset 65.
std::string SetupAnswer(const rapidjson::Value& cmd, int ownFd, bool& event)
{
    std::vector<uint8_t> rec(218, 0);
    auto da = cmd.FindMember("DA");
    std::string name;
    unsigned theirFd = 0;
    if (da != cmd.MemberEnd() && da->value.IsObject() && da->value.HasMember("RAW") && da->value["RAW"].IsArray()) {
        const auto& raw = da->value["RAW"];
        // A shorter array leaves the rest of the record zero, and elements past 218 are ignored;
        // the logged size is still the one that was sent.
        for (rapidjson::SizeType i = 0; i < raw.Size() && i < 218; ++i)
            rec[i] = static_cast<uint8_t>(raw[i].IsUint() ? raw[i].GetUint() : 0);
        // The name may fill its field without a NUL, hence the bounded length.
        name.assign(reinterpret_cast<const char*>(rec.data()), strnlen(reinterpret_cast<const char*>(rec.data()), 65));
        memcpy(&theirFd, rec.data() + 65, 4);
        char line[160];
        snprintf(line, sizeof line, "%04X %s %u %u", UIntOf(cmd, "OE"), name.c_str(), theirFd, raw.Size());
        g.setups.push_back(line);
    }
    // Reports only what the client asked for; Handle also checks that the command came in on the
    // event socket.
    event = UIntOf(cmd, "OE") == 0x1200;
    // Clears the client's name and number so that neither is sent back.
    memset(rec.data(), 0, rec.size());
    uint32_t own = static_cast<uint32_t>(ownFd);
    memcpy(rec.data() + 65, &own, 4);
    rapidjson::Document d;
    rapidjson::Value data(rapidjson::kObjectType), raw(rapidjson::kArrayType);
    for (uint8_t b : rec)
        raw.PushBack(static_cast<unsigned>(b), d.GetAllocator());
    data.AddMember("RAW", raw, d.GetAllocator());
    return Answer(cmd, 0, 0, &data);
}

// Passes the raw bytes to the serial peer and wraps its answer. Failures carry status 2 and a
// Linux errno value: 22 for a malformed "DA", 5 when the peer is not named or cannot be reached,
// 110 when the exchange fails.
std::string Ipmi(const rapidjson::Value& cmd)
{
    auto da = cmd.FindMember("DA");
    if (da == cmd.MemberEnd() || !da->value.IsObject() || !da->value.HasMember("RAW") || !da->value["RAW"].IsArray())
        return Failure(cmd, 2, 22);
    std::vector<uint8_t> req, ans;
    for (const auto& e : da->value["RAW"].GetArray())
        req.push_back(static_cast<uint8_t>(e.GetUint()));
    // Connects on first use and tries again with each request, so the peer may come up later than
    // this daemon.
    if (g.ipmiSerial.empty() || (!g.ipmi.IsOpen() && !g.ipmi.Connect(g.ipmiSerial)))
        return Failure(cmd, 2, 5);
    // "TO" is in seconds; without it the wait is 5 * 1000 = 5000 ms.
    unsigned to = UIntOf(cmd, "TO", 5);
    if (!g.ipmi.Exchange(req, ans, static_cast<int>(to * 1000))) {
        // Dropping the connection keeps a late answer from being read as the answer to the next
        // request; that request connects anew.
        g.ipmi.Close();
        return Failure(cmd, 2, 110);
    }
    rapidjson::Document d;
    rapidjson::Value data(rapidjson::kObjectType), raw(rapidjson::kArrayType);
    for (uint8_t b : ans)
        raw.PushBack(static_cast<unsigned>(b), d.GetAllocator());
    data.AddMember("RAW", raw, d.GetAllocator());
    return Answer(cmd, 0, 0, &data);
}

// The target is emptied before copying, and after a failure the part already written stays. A
// failed open reports its own errno, while any failed read or short write becomes EIO.
bool CopyFile(const std::string& from, const std::string& to, int& error)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        error = errno;
        return false;
    }
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        error = errno;
        close(in);
        return false;
    }
    char buf[65536];
    ssize_t n;
    bool ok = true;
    while ((n = read(in, buf, sizeof buf)) > 0)
        if (write(out, buf, static_cast<size_t>(n)) != n)
            ok = false;
    if (n < 0)
        ok = false;
    close(in);
    close(out);
    error = ok ? 0 : EIO;
    return ok;
}

// One routine for both directions: toController copies the local file into the store, otherwise
// the stored file goes to the local path. Malformed requests fail with 22, a missing store folder
// with 2.
std::string File(const rapidjson::Value& cmd, bool toController)
{
    auto da = cmd.FindMember("DA");
    if (da == cmd.MemberEnd() || !da->value.IsObject())
        return Failure(cmd, 2, 22);
    const auto& o = da->value;
    if (!o.HasMember("LocalFilePath") || !o["LocalFilePath"].IsString() || !o.HasMember("BmcFilePath") ||
        !o["BmcFilePath"].IsString() || !o.HasMember("FileType") || !o["FileType"].IsInt())
        return Failure(cmd, 2, 22);
    std::string local = o["LocalFilePath"].GetString();
    std::string bmc = o["BmcFilePath"].GetString();
    // The local path must be absolute and the stored name a bare one, so "a.bin" passes and
    // "dir/a.bin" is refused.
    if (local.empty() || local[0] != '/' || bmc.empty() || bmc.find('/') != std::string::npos || bmc == "..")
        return Failure(cmd, 2, 22);
    if (g.store.empty())
        return Failure(cmd, 2, 2);
    std::string stored = g.store + "/" + bmc;
    int error = 0;
    bool ok = toController ? CopyFile(local, stored, error) : CopyFile(stored, local, error);
    return ok ? Answer(cmd, 0, 0, nullptr) : Failure(cmd, 2, static_cast<unsigned>(error));
}

// Finds the opcode again for faults that build their own answer, since Handle returns only text.
// Text without a proper command gives 0. The iterative parser keeps its stack on the heap, so
// nesting does not use up the call stack.
unsigned RequestOpcode(const std::string& text)
{
    rapidjson::Document d;
    d.Parse<rapidjson::kParseIterativeFlag>(text.c_str());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("SIP") || !d["SIP"].IsObject() ||
        !d["SIP"].HasMember("CMD") || !d["SIP"]["CMD"].IsArray() || d["SIP"]["CMD"].Empty() ||
        !d["SIP"]["CMD"][0].IsObject())
        return 0;
    return UIntOf(d["SIP"]["CMD"][0], "OC");
}

// The answer text of one request; "" when the request gets none.
std::string Handle(Conn& c, const std::string& text)
{
    rapidjson::Document d;
    d.Parse(text.c_str());
    if (d.HasParseError() || !d.IsObject() || !d.HasMember("SIP") || !d["SIP"].IsObject() ||
        !d["SIP"].HasMember("CMD") || !d["SIP"]["CMD"].IsArray() || d["SIP"]["CMD"].Empty() ||
        !d["SIP"]["CMD"][0].IsObject()) {
        // Text that is not a command is counted and echoed unchanged.
        g.lastRequest = text;
        ++g.requests;
        return text;
    }
    const rapidjson::Value& cmd = d["SIP"]["CMD"][0];
    const unsigned oc = UIntOf(cmd, "OC");
    // Set-up comes before the bookkeeping and the scripted answers, so it never shows in "last" or
    // "requests" and does not use up an armed status.
    if (oc == 0xFFA0) {
        g.setupFrame = true;
        bool event = false;
        std::string answer = SetupAnswer(cmd, c.fd, event);
        if (event && c.event)
            c.registered = true;
        return answer;
    }
    g.lastRequest = text;
    ++g.requests;
    // The one-time status wins over a scripted answer for the same opcode, which then applies
    // again from the next request.
    if (g.nextStatus >= 0) {
        std::string answer = Failure(cmd, static_cast<unsigned>(g.nextStatus), static_cast<unsigned>(g.nextEc));
        g.nextStatus = -1;
        return answer;
    }
    // Sent exactly as scripted, valid or not, until "answer-clear".
    auto scripted = g.answers.find(oc);
    if (scripted != g.answers.end())
        return scripted->second;
    rapidjson::Document v;
    // The built-in queries answer with fixed data; the last three opcodes do real work through the
    // serial peer or the store folder.
    switch (oc) {
    case 0x0C41: v.SetBool(true); return Answer(cmd, 0, 0, &v);
    case 0xE204: v.SetUint(3); return Answer(cmd, 0, 0, &v);
    case 0xF050: v.Parse("{\"DriverName\":\"orvd-jtx\",\"DriverVersion\":\"5.20.1\"}"); return Answer(cmd, 0, 0, &v);
    case 0xF051: return Ipmi(cmd);
    case 0xF052: return File(cmd, true);
    case 0xF053: return File(cmd, false);
    default: break;
    }
    // Any other text comes back, each command with "ST" 0 unless it has one.
    for (auto& e : d["SIP"]["CMD"].GetArray())
        if (e.IsObject() && !e.HasMember("ST"))
            e.AddMember("ST", 0, d.GetAllocator());
    return Compact(d);
}

// An answer whose "DA" holds arrays nested the number of times, closed or not.
std::string NestedAnswer(unsigned oc, size_t depth, bool closed)
{
    // With depth 2 the "DA" is [[]] when closed; otherwise the text breaks off after [[ and is no
    // valid JSON.
    std::string text = "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":" + std::to_string(oc) + ",\"ST\":0,\"DA\":";
    text.append(depth, '[');
    if (closed)
        text.append(depth, ']').append("}]}}");
    return text;
}

// Opcode 61521 is 0xF051, the IPMI request; the raw bytes are an answer header with NetFn 7,
// command 1 and completion code 0.
const char kStray[] = "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":61521,\"ST\":0,\"DA\":{\"RAW\":[28,1,0]}}]}}";

void SendStray()
{
    if (g.strayFd >= 0)
        SendFrame(g.strayFd, kStray);
    // Cleared even when nothing was sent, so the frame goes out at most once.
    g.strayFd = -1;
    g.strayAt = 0;
}

// A request came on the channel of a pending stray frame: the stray goes
// first, at its time.
void StrayBeforeAnswer(const Conn& c)
{
    if (g.strayFd < 0 || g.strayFd != c.fd)
        return;
    // If the stray is due in 200 ms and a request comes after 50, this sleeps the remaining 150,
    // so the client sees the stray ahead of the real answer.
    long long wait = g.strayAt - NowMs();
    if (wait > 0)
        usleep(static_cast<useconds_t>(wait * 1000));
    SendStray();
}

void Reply(Conn& c, const std::string& answer, unsigned oc)
{
    StrayBeforeAnswer(c);
    std::string mode;
    // Swapping empties the stored mode, so a fault hits one request only. A word that no branch
    // knows is used up too and gives a normal answer.
    mode.swap(g.nextMode);
    std::istringstream words(mode);
    std::string verb;
    size_t count = 0;
    // Modes with a number, such as "stray 200" or "deep 5000", are matched by their first word;
    // the others must match the whole text.
    words >> verb >> count;
    if (verb == "stray") {
        // The real answer goes first; the extra frame follows after the given number of
        // milliseconds, or ahead of the channel's next answer.
        SendFrame(c.fd, answer);
        g.strayFd = c.fd;
        g.strayAt = NowMs() + static_cast<long long>(count);
    } else if (verb == "hold") {
        // There is one slot, so holding a second answer drops the first.
        g.heldFd = c.fd;
        g.held = answer;
    } else if (verb == "deep" || verb == "unclosed") {
        SendFrame(c.fd, NestedAnswer(oc, count, verb == "deep"));
    } else if (mode == "twice") {
        SendFrame(c.fd, answer);
        SendFrame(c.fd, answer);
    } else if (mode == "error-and-answer") {
        // Both frames go out in one write, so a reader may get the error and the answer in a
        // single receive.
        std::string both =
            FrameOf("{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":" + std::to_string(oc) + ",\"ST\":2,\"EC\":5}]}}") +
            FrameOf(answer);
        SendAll(c.fd, both.data(), both.size());
    } else if (mode == "pieces") {
        std::string frame = FrameOf(answer);
        // The last piece takes the remainder: 100 bytes go as 33, 33 and 34. The first cut may
        // fall anywhere, so the pauses test a reader that expects whole frames.
        size_t third = frame.size() / 3;
        SendAll(c.fd, frame.data(), third);
        usleep(300000);
        SendAll(c.fd, frame.data() + third, third);
        usleep(300000);
        SendAll(c.fd, frame.data() + 2 * third, frame.size() - 2 * third);
    } else if (mode == "empty") {
        // A length of 0 has not even the closing NUL that normal frames count.
        uint32_t len = 0;
        SendAll(c.fd, &len, 4);
    } else if (mode == "huge") {
        // Announces almost 4 GB but sends only the usual text behind it.
        uint32_t len = 0xFFFFFFFFu;
        SendAll(c.fd, &len, 4);
        SendAll(c.fd, answer.data(), answer.size());
    } else if (mode == "nonjson") {
        SendFrame(c.fd, "this is not JSON");
    } else if (mode == "v2") {
        SendFrame(c.fd, "{\"SIP\":{\"V\":2,\"CMD\":[{\"OC\":61521,\"ST\":0,\"DA\":{\"RAW\":[28,1,0]}}]}}");
    } else if (mode == "hangup") {
        // Sets the descriptor to -1, which also ends the loop in Serve.
        CloseFd(c.fd);
    } else if (mode == "silent") {
    } else if (mode == "cut") {
        // Announces the full length, sends half the text and leaves the connection open, so the
        // reader waits for the rest.
        uint32_t len = static_cast<uint32_t>(answer.size() + 1);
        SendAll(c.fd, &len, 4);
        SendAll(c.fd, answer.data(), answer.size() / 2);
    } else {
        SendFrame(c.fd, answer);
    }
}

// Reads once per readiness report, then handles every complete frame collected so far. A partial
// frame stays in the connection's buffer until more bytes arrive, and one read may hold several
// requests.
void Serve(Conn& c)
{
    uint8_t buf[65536];
    ssize_t n = recv(c.fd, buf, sizeof buf, 0);
    if (n <= 0) {
        CloseFd(c.fd);
        return;
    }
    c.in.insert(c.in.end(), buf, buf + n);
    while (c.fd >= 0 && c.in.size() >= 4) {
        uint32_t len;
        memcpy(&len, c.in.data(), 4);
        // Drops a channel that announces more than 16 MiB before buffering for it.
        if (len > (16u << 20)) {
            CloseFd(c.fd);
            return;
        }
        if (c.in.size() < 4 + static_cast<size_t>(len))
            return;
        std::string text(reinterpret_cast<const char*>(c.in.data() + 4), len);
        // Cuts the text at its first NUL, which removes the counted terminator.
        text = text.c_str();
        // Taken out before handling, so the buffer already starts at the next frame when the loop
        // goes round.
        c.in.erase(c.in.begin(), c.in.begin() + 4 + len);
        // Frames on a registered event channel are removed and ignored, without an answer.
        if (c.event && c.registered)
            continue;  // events flow one way only
        // Reset for each frame, or one set-up command would exempt all later requests from the
        // faults.
        g.setupFrame = false;
        std::string answer = Handle(c, text);
        if (g.setupFrame)
            SendFrame(c.fd, answer);  // the faults are for requests
        else
            Reply(c, answer, RequestOpcode(text));
    }
}

// Declared ahead because PushNestedEvent uses it; the default for huge may stand only here.
void PushEvent(const std::string& text, bool cut, bool huge = false);

void PushNestedEvent(const std::string& count, bool closed)
{
    PushEvent(NestedAnswer(0xF051, static_cast<size_t>(strtoul(count.c_str(), nullptr, 10)), closed), false);
}

// Goes to every registered event channel; when there is none, the event is lost, not kept.
void PushEvent(const std::string& text, bool cut, bool huge)
{
    for (Conn& c : g.conns) {
        if (c.fd < 0 || !c.event || !c.registered)
            continue;
        if (huge) {
            // One byte over 16 MiB, the same limit that Serve applies to incoming frames.
            uint32_t len = (16u << 20) + 1;
            SendAll(c.fd, &len, 4);
            SendAll(c.fd, text.data(), text.size());
        } else if (cut) {
            uint32_t len = static_cast<uint32_t>(text.size() + 1);
            SendAll(c.fd, &len, 4);
            SendAll(c.fd, text.data(), text.size() / 2);
        } else {
            SendFrame(c.fd, text);
        }
    }
}

// Runs one control line and returns the reply text. A reply that starts with "ok" counts as
// success in ServeControl, so errors must begin otherwise.
std::string Control(const std::string& line)
{
    std::istringstream in(line);
    std::string verb, rest;
    in >> verb;
    // Keeps the blanks inside the argument, which matters for JSON; only the one separating blank
    // is removed.
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ')
        rest.erase(0, 1);
    if (verb == "next") {
        g.nextMode = rest;
    } else if (verb == "status") {
        std::istringstream a(rest);
        a >> g.nextStatus >> g.nextEc;
    } else if (verb == "answer") {
        std::istringstream a(rest);
        std::string oc;
        a >> oc;
        std::string text;
        std::getline(a, text);
        if (!text.empty() && text[0] == ' ')
            text.erase(0, 1);
        // The opcode is read as hexadecimal, with or without 0x: "answer F050 {...}" replaces the
        // driver query's answer.
        g.answers[static_cast<unsigned>(strtoul(oc.c_str(), nullptr, 16))] = text;
    } else if (verb == "answer-clear") {
        g.answers.clear();
    } else if (verb == "refuse-json") {
        long ms = atol(rest.c_str());
        // Closes the listener but leaves its socket file, so a client finds the path and is
        // refused. Channels already open keep working.
        CloseFd(g.listenRequest);
        // A positive number of milliseconds lets the main loop reopen the socket; otherwise it
        // stays shut until "accept-json".
        g.refuseUntil = ms > 0 ? NowMs() + ms : -1;
    } else if (verb == "accept-json") {
        g.refuseUntil = 0;
        CloseFd(g.listenRequest);
        g.listenRequest = Listen(kRequest, 0666);
    } else if (verb == "release") {
        // "ok sent", or "ok gone" when the channel was closed meanwhile.
        bool open = false;
        // Sends only if the channel is still in the list; CloseFd has otherwise cleared the held
        // descriptor.
        for (const Conn& c : g.conns)
            open = open || (c.fd >= 0 && c.fd == g.heldFd);
        if (open)
            SendFrame(g.heldFd, g.held);
        g.heldFd = -1;
        g.held.clear();
        return open ? "ok sent" : "ok gone";
    } else if (verb == "held") {
        return g.heldFd >= 0 ? "ok 1" : "ok 0";
    } else if (verb == "stray") {
        return g.strayFd >= 0 ? "ok pending" : "ok sent";
    } else if (verb == "stall") {
        // Anything but "on" ends the stall; the main loop then reads what piled up in the sockets.
        g.stall = rest == "on";
    } else if (verb == "hangup-all") {
        for (Conn& c : g.conns)
            if (!c.event)
                CloseFd(c.fd);
    } else if (verb == "pidfile") {
        // "write 99" stores exactly "99", without a newline, so broken contents can be scripted.
        // Any other argument but "remove" restores the real pid.
        if (rest == "remove")
            unlink(PidFile().c_str());
        else
            WritePidFile(rest.compare(0, 6, "write ") == 0 ? rest.substr(6) : std::to_string(getpid()) + "\n");
    } else if (verb == "stop") {
        GoDown();
    } else if (verb == "start") {
        GoUp();
    } else if (verb == "restart") {
        GoDown();
        // Only sets the time; the main loop brings the daemon back, so the control reply does not
        // wait for it.
        g.restartAt = NowMs() + atol(rest.c_str());
    } else if (verb == "event") {
        PushEvent(rest, false);
    } else if (verb == "event-cut") {
        PushEvent(rest, true);
    } else if (verb == "event-deep" || verb == "event-unclosed") {
        PushNestedEvent(rest, verb == "event-deep");
    } else if (verb == "event-huge") {
        PushEvent(rest, false, true);
    } else if (verb == "event-clients") {
        unsigned n = 0;
        for (const Conn& c : g.conns)
            n += c.fd >= 0 && c.event && c.registered;
        return "ok " + std::to_string(n);
    } else if (verb == "last") {
        return "ok " + g.lastRequest;
    } else if (verb == "requests") {
        return "ok " + std::to_string(g.requests);
    } else if (verb == "setups") {
        std::string out = "ok";
        for (const std::string& s : g.setups)
            out += "\n" + s;
        return out;
    } else if (verb == "chown-sockets") {
        // The user id also serves as the group id. New socket files made by a later start lose
        // this ownership.
        uid_t uid = static_cast<uid_t>(atoi(rest.c_str()));
        for (const char* p : {kProbe, kRequest, kEvent})
            if (chown(p, uid, uid) != 0)
                return std::string("error chown ") + p;
    } else {
        return "error unknown command: " + line;
    }
    return "ok";
}

// Serves one command per connection: a single frame in, one reply with status 0 or 1 and the text,
// then close.
void ServeControl()
{
    int fd = accept4(g.listenControl, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    uint32_t type = 0;
    std::vector<uint8_t> payload;
    if (shimwire::RecvFrame(fd, type, payload) && type == shimwire::MSG_CONTROL) {
        std::string reply = Control(std::string(payload.begin(), payload.end()));
        int32_t status = reply.compare(0, 2, "ok") == 0 ? 0 : 1;
        shimwire::SendFrame(fd, shimwire::MSG_CONTROL_REPLY, &status, sizeof status, reply.data(), reply.size());
    }
    close(fd);
}

void Accept(int listener, bool event, bool probe)
{
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // Being able to connect is all a probe client learns, so the connection is closed at once.
    if (probe) {
        close(fd);
        return;
    }
    Conn c;
    c.fd = fd;
    c.event = event;
    g.conns.push_back(c);
}

void OnSignal(int) { g_stop = 1; }

void Usage()
{
    fputs("usage: fake_orvd --control SOCKET [--program orvd|lfas] [--store DIR] [--ipmi-serial ADDRESS:PORT]\n"
          "                 [--root-only-probe] [--installed-only]\n",
          stderr);
    exit(2);
}

}  // namespace

int main(int argc, char** argv)
{
    bool installOnly = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--control" && i + 1 < argc)
            g.control = argv[++i];
        else if (a == "--program" && i + 1 < argc)
            g.program = argv[++i];
        else if (a == "--store" && i + 1 < argc)
            g.store = argv[++i];
        else if (a == "--ipmi-serial" && i + 1 < argc)
            g.ipmiSerial = argv[++i];
        else if (a == "--root-only-probe")
            g.probeMode = 0600;
        else if (a == "--installed-only")
            installOnly = true;
        else
            Usage();
    }
    if (g.control.empty() || (g.program != "orvd" && g.program != "lfas"))
        Usage();
    // Without this, writing to a channel whose client has gone would end the process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    std::string program = "/usr/sbin/" + g.program;
    // Creates an empty file if there is none. Without O_TRUNC, the contents of an existing one
    // stay as they are.
    int pf = open(program.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0755);
    if (pf < 0) {
        fprintf(stderr, "fake_orvd: cannot lay %s: %s\n", program.c_str(), strerror(errno));
        return 2;
    }
    close(pf);
    // With "--installed-only" just the program file exists, and the sockets wait for the control
    // "start".
    if (!installOnly)
        GoUp();
    // Opened last, so once the control socket accepts, the daemon's own sockets are in place.
    g.listenControl = Listen(g.control.c_str(), 0600);

    while (!g_stop) {
        if (g.restartAt && NowMs() >= g.restartAt) {
            g.restartAt = 0;
            GoUp();
        }
        // Only a positive time expires; -1 from "refuse-json" fails this test and waits for a
        // command.
        if (g.up && g.listenRequest < 0 && g.refuseUntil > 0 && NowMs() >= g.refuseUntil) {
            g.refuseUntil = 0;
            CloseFd(g.listenRequest);
            // Reopened on the same file, which stayed in place.
            g.listenRequest = Listen(kRequest, 0666);
        }
        // Rebuilt on each pass. Entries 0 to 3 are the listeners and entry 4 + i belongs to
        // connection i; poll ignores negative descriptors, so closed listeners can keep their
        // places.
        std::vector<pollfd> p;
        p.push_back({g.listenControl, POLLIN, 0});
        p.push_back({g.listenProbe, POLLIN, 0});
        p.push_back({g.listenRequest, POLLIN, 0});
        p.push_back({g.listenEvent, POLLIN, 0});
        // A stalled request channel gets -1 instead of being left out, which keeps the indexes
        // aligned.
        for (const Conn& c : g.conns)
            p.push_back({g.stall && !c.event ? -1 : c.fd, POLLIN, 0});
        // The timeout of 20 ms lets the restart, refusal and stray times be checked when nothing
        // arrives.
        if (poll(p.data(), p.size(), 20) < 0 && errno != EINTR)
            break;
        if (g.strayFd >= 0 && NowMs() >= g.strayAt)
            SendStray();
        if (p[0].revents)
            ServeControl();
        // The control command just served may have stopped the daemon or closed a listener, so the
        // state is tested again before each accept.
        if (g.up && p[1].revents && g.listenProbe >= 0)
            Accept(g.listenProbe, false, true);
        if (g.up && p[2].revents && g.listenRequest >= 0)
            Accept(g.listenRequest, false, false);
        if (g.up && p[3].revents && g.listenEvent >= 0)
            Accept(g.listenEvent, true, false);
        // Connections accepted in this pass have no poll entry yet and wait for the next one.
        const size_t known = p.size() - 4;
        // The second bound covers a "stop" that emptied the list, and the descriptor comparison
        // skips a channel closed since the poll.
        for (size_t i = 0; i < known && i < g.conns.size(); ++i)
            if (p[4 + i].revents && g.conns[i].fd == p[4 + i].fd)
                Serve(g.conns[i]);
        // Dead entries are removed only after serving, when no index or reference into the list is
        // in use.
        std::vector<Conn> open;
        for (Conn& c : g.conns)
            if (c.fd >= 0)
                open.push_back(c);
        g.conns.swap(open);
    }
    // Removes the sockets and the pid file; the program file stays.
    GoDown();
    unlink(g.control.c_str());
    return 0;
}
