// The agent path against the fake daemon, each case in its own jtxns
// namespace: sockets and framing, the client's attach, requests and events,
// and the agent-backed connection.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "AgentSockets.h"
#include "CDebug.h"
#include "CJtxApiTkmp.h"
#include "CSwitchClient.h"
#include "FakeOrvd.h"
#include "JtxTestSupport.h"
#include "ZqTempDir.h"

namespace {

using agenttest::FakeOrvd;
using agenttest::Stopwatch;

const char kEcho[] = "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":4660,\"DA\":\"x\"}]}}";

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// A pid no process has.
std::string DeadPid()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return std::to_string(pid);
}

TEST(AgentSockets, RequestResultsOverTheRequestChannel)
{
    FakeOrvd orvd;
    int fd = JsonAttach(ORVD_REQUEST_SOCKET, "sockets");
    ASSERT_GE(fd, 0);
    std::string answer;
    EXPECT_EQ(JsonSendRequest(fd, kEcho, answer, 5), 0);
    EXPECT_EQ(answer, "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":4660,\"DA\":\"x\",\"ST\":0}]}}");

    struct Case {
        const char* mode;
        int result;
        const char* answer;
    } cases[] = {
        {"pieces", 0, "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":4660,\"DA\":\"x\",\"ST\":0}]}}"},
        {"empty", 0, ""},
        {"nonjson", 0, "this is not JSON"},
        {"huge", 6, ""},  // a length of 4 GiB - 1 is refused, not wrapped
    };
    for (const Case& c : cases) {
        int f = JsonAttach(ORVD_REQUEST_SOCKET, "sockets");
        orvd.Control(std::string("next ") + c.mode);
        Stopwatch w;
        EXPECT_EQ(JsonSendRequest(f, kEcho, answer, 5), c.result) << c.mode;
        EXPECT_EQ(answer, c.answer) << c.mode;
        EXPECT_LT(w.Seconds(), 4) << c.mode;
        close(f);
    }
    EXPECT_EQ(JsonSendRequest(-1, kEcho, answer, 5), 19);

    // A hang-up while the library waits for the answer, and before it writes.
    orvd.Control("next hangup");
    EXPECT_EQ(JsonSendRequest(fd, kEcho, answer, 5), 5);
    close(fd);
    fd = JsonAttach(ORVD_REQUEST_SOCKET, "sockets");
    orvd.Control("hangup-all");
    usleep(100000);
    EXPECT_EQ(JsonSendRequest(fd, kEcho, answer, 5), 22);
    close(fd);

    // No answer within the time-out.
    fd = JsonAttach(ORVD_REQUEST_SOCKET, "sockets");
    orvd.Control("next silent");
    Stopwatch w;
    EXPECT_EQ(JsonSendRequest(fd, kEcho, answer, 1), 5);
    EXPECT_GE(w.Seconds(), 0.9);
    close(fd);
}

TEST(AgentSockets, IsFdReadyCodes)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(IsFdReady(pair[0], POLLOUT, 100), POLLOUT);
    EXPECT_EQ(IsFdReady(pair[0], POLLIN, 100), kFdReadyTimeout);
    EXPECT_EQ(IsFdReady(pair[0], POLLIN | POLLOUT, 100), kFdReadyError);  // only one of the two
    ASSERT_EQ(write(pair[1], "x", 1), 1);
    EXPECT_EQ(IsFdReady(pair[0], POLLIN | POLLOUT, 100), POLLIN | POLLOUT);
    close(pair[1]);
    EXPECT_EQ(IsFdReady(pair[0], POLLIN, 100), kFdReadyHangup);
    close(pair[0]);
    EXPECT_EQ(IsFdReady(pair[0], POLLIN, 100), kFdReadyError);  // not open
}

TEST(AgentSockets, AnswerCutOffAfterTenReads)
{
    FakeOrvd orvd;
    int fd = JsonAttach(ORVD_REQUEST_SOCKET, "cut");
    ASSERT_GE(fd, 0);
    orvd.Control("next cut");
    std::string answer;
    Stopwatch w;
    EXPECT_EQ(JsonSendRequest(fd, kEcho, answer, 5), 6);
    EXPECT_GE(w.Seconds(), 8);
    close(fd);
}

// A daemon that stops reading: the frame cannot be sent whole, and no answer
// is read behind it.
TEST(AgentSockets, RequestNotSentWholeIsAFailure)
{
    FakeOrvd orvd;
    CSwitchClient client;
    ASSERT_TRUE(client.Attach(nullptr));
    orvd.Control("stall on");
    TkmpMessage big(0x1234, 0, 0);
    big.CurrentCommand().AddMember("DA", TkmpValue(std::string(8 << 20, 'a').c_str(), big.Allocator()),
                                   big.Allocator());
    EXPECT_EQ(client.Request(big, 2), 22u);
    EXPECT_EQ(client.RequestDescriptor(), -1);
    orvd.Control("stall off");
    // The next request runs on a channel of its own.
    TkmpMessage next(0x1234, 0, 0);
    EXPECT_EQ(client.Request(next, 5), 0u);
    EXPECT_GE(client.RequestDescriptor(), 0);
    client.Detach();
}

TEST(AgentSockets, AttachRetriesAndChecksThePeer)
{
    FakeOrvd orvd;
    // Refused for 0.9 s: the 50-ms retries get through.
    orvd.Control("refuse-json 900");
    Stopwatch w;
    int fd = JsonAttach(ORVD_REQUEST_SOCKET, "retry");
    EXPECT_GE(fd, 0);
    EXPECT_GE(w.Seconds(), 0.8);
    close(fd);

    orvd.Control("refuse-json 0");
    Stopwatch w2;
    EXPECT_EQ(JsonAttach(ORVD_REQUEST_SOCKET, "retry"), -2);
    EXPECT_GE(w2.Seconds(), 0.9);
    EXPECT_LT(w2.Seconds(), 3);
    orvd.Control("accept-json");
    EXPECT_EQ(JsonAttach("/dev/no-such-socket", "x"), -2);

    // A socket file of another owner is not the agent's.
    orvd.Control("chown-sockets 65534");
    EXPECT_EQ(AgentSocketConnect(ORVD_REQUEST_SOCKET), -2);
    EXPECT_EQ(errno, ECONNREFUSED);
    orvd.Control("chown-sockets 0");
    fd = AgentSocketConnect(ORVD_REQUEST_SOCKET);
    EXPECT_GE(fd, 0);
    close(fd);

    // A listener that is not root, on a socket file that is.
    const char* path = "/dev/notroot";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    chmod(path, 0666);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0 || listen(listener, 4) != 0)
            _exit(1);
        ssize_t ignored = write(ready[1], "r", 1);
        (void)ignored;
        int c = accept(listener, nullptr, nullptr);
        sleep(2);
        _exit(c >= 0 ? 0 : 1);
    }
    close(listener);
    char r;
    ASSERT_EQ(read(ready[0], &r, 1), 1);
    EXPECT_EQ(AgentSocketConnect(path), -2);
    EXPECT_EQ(errno, ECONNREFUSED);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(AgentSockets, SetupRecordCarriesNameAndDescriptor)
{
    FakeOrvd orvd;
    const std::string longName(80, 'n');
    int fd = JsonAttach(ORVD_REQUEST_SOCKET, longName.c_str());
    ASSERT_GE(fd, 0);
    int events = JsonRegisterForEvents("events");
    ASSERT_GE(events, 0);
    std::string setups = orvd.Control("setups");
    EXPECT_NE(setups.find("1100 " + longName.substr(0, 65) + " " + std::to_string(fd) + " 218"), std::string::npos)
        << setups;
    EXPECT_NE(setups.find("1200 events " + std::to_string(events) + " 218"), std::string::npos) << setups;
    EXPECT_EQ(orvd.Number("event-clients"), 1);
    close(fd);
    JsonUnregisterForEvents(events);
}

TEST(AgentSockets, EventFrames)
{
    FakeOrvd orvd;
    int fd = JsonRegisterForEvents("ev");
    ASSERT_GE(fd, 0);
    orvd.Control(std::string("event ") + kEcho);
    TkmpMessage m;
    ASSERT_EQ(IsFdReady(fd, POLLIN, 2000), POLLIN);
    EXPECT_EQ(GetEventJson(m, fd, "ev"), fd);
    EXPECT_EQ(m.GetUIntMember(0, "OC", 0), 4660u);
    // Nested far too deep: the empty envelope, the channel stays.
    for (const char* control : {"event-deep 100000", "event-unclosed 1000000"}) {
        // The daemon writes more than the socket holds while the control waits.
        std::thread push([&orvd, control] { orvd.Control(control); });
        EXPECT_EQ(IsFdReady(fd, POLLIN, 2000), POLLIN) << control;
        EXPECT_EQ(GetEventJson(m, fd, "ev"), fd) << control;
        push.join();
        EXPECT_TRUE(m.HasParseError()) << control;
        EXPECT_EQ(m.Text(), "{\"SIP\":{\"V\":1,\"CMD\":[]}}") << control;
    }
    // Cut off after part of its text: the channel is reopened.
    orvd.Control(std::string("event-cut ") + kEcho);
    ASSERT_EQ(IsFdReady(fd, POLLIN, 2000), POLLIN);
    Stopwatch w;
    int reopened = GetEventJson(m, fd, "ev");
    EXPECT_GE(reopened, 0);
    EXPECT_NE(reopened, fd);
    EXPECT_GE(w.Seconds(), 9);
    // The old channel is closed once the new one is set up.
    for (int i = 0; i < 100 && orvd.Number("event-clients") != 1; ++i)
        usleep(20000);
    EXPECT_EQ(orvd.Number("event-clients"), 1);
    // A length beyond 16 MiB is refused; the channel is reopened at once.
    orvd.Control(std::string("event-huge ") + kEcho);
    ASSERT_EQ(IsFdReady(reopened, POLLIN, 2000), POLLIN);
    Stopwatch w2;
    int again = GetEventJson(m, reopened, "ev");
    EXPECT_GE(again, 0);
    EXPECT_NE(again, reopened);
    EXPECT_LT(w2.Seconds(), 3);
    reopened = again;
    // The daemon going away ends the channel.
    orvd.Control("stop");
    EXPECT_EQ(IsFdReady(reopened, POLLIN, 2000), -6);
    EXPECT_EQ(GetEventJson(m, reopened, "ev"), -1);
    EXPECT_EQ(GetEventJson(m, -1, "ev"), -1);
}

TEST(SwitchClient, AttachErrors)
{
    CSwitchClient client;
    std::string text;
    EXPECT_FALSE(client.Attach("bmc.example"));
    EXPECT_EQ(client.GetLastErrorCode(), 22);
    EXPECT_STREQ(client.GetLastErrorText(text), "Remote connection not supported");

    EXPECT_FALSE(client.Attach(nullptr));
    EXPECT_EQ(client.GetLastErrorCode(), 6);
    EXPECT_STREQ(client.GetLastErrorText(text), "No orvd service installed");

    // A pid file naming no process: not running, given up after one pause.
    WriteText("/usr/sbin/orvd", "");
    WriteText("/var/run/orvd.pid", DeadPid() + "\n");
    Stopwatch w;
    EXPECT_FALSE(client.Attach(""));
    EXPECT_EQ(client.GetLastErrorCode(), 0);
    EXPECT_STREQ(client.GetLastErrorText(text), "NO ERROR");
    EXPECT_LT(w.Seconds(), 3);

    // Other contents keep the pid file's word; it vanishing ends the wait.
    WriteText("/var/run/orvd.pid", "started\n");
    std::thread remover([] {
        usleep(1500000);
        unlink("/var/run/orvd.pid");
    });
    Stopwatch w2;
    EXPECT_FALSE(client.Attach(nullptr));
    remover.join();
    EXPECT_EQ(client.GetLastErrorCode(), 0);
    EXPECT_GE(w2.Seconds(), 1.4);
    EXPECT_LT(w2.Seconds(), 4);
    unlink("/usr/sbin/orvd");

    FakeOrvd orvd;
    orvd.Control("refuse-json 0");
    EXPECT_FALSE(client.Attach(nullptr));
    EXPECT_EQ(client.GetLastErrorCode(), 92);
    EXPECT_STREQ(client.GetLastErrorText(text), "JSON interface not supported by orvd");
    EXPECT_EQ(client.AttachCount(), 0);
}

// A running service whose probe socket never opens: 600 one-second passes,
// run a hundred times faster.
TEST(SwitchClient, AttachTimesOutAfterSixHundredPasses)
{
    if (!agenttest::InWarpedRun("SwitchClient.AttachTimesOutAfterSixHundredPasses", 100))
        return;
    WriteText("/usr/sbin/orvd", "");
    WriteText("/var/run/orvd.pid", std::to_string(getpid()) + "\n");
    CSwitchClient client;
    Stopwatch w;
    EXPECT_FALSE(client.Attach(nullptr));
    EXPECT_EQ(client.GetLastErrorCode(), 110);
    std::string text;
    EXPECT_STREQ(client.GetLastErrorText(text), "Timeout during connect attempt to orvd");
    EXPECT_GE(w.Seconds(), 5.9);
}

TEST(SwitchClient, PermissionDeniedOnTheProbeSocket)
{
    FakeOrvd orvd({"--root-only-probe"});
    int rc = zqtest::InChild(
        [] {
            CSwitchClient client;
            if (client.Attach(nullptr))
                return 1;
            std::string text;
            if (client.GetLastErrorCode() != 13 ||
                strcmp(client.GetLastErrorText(text), "Permission denied on orvd connect") != 0)
                return 2;
            return 0;
        },
        65534);
    EXPECT_EQ(rc, 0);
}

TEST(SwitchClient, AttachCountsRequestsAndCabinet)
{
    FakeOrvd orvd({"--program", "lfas"});
    CSwitchClient client;
    client.SetApplicationName("counting");
    EXPECT_FALSE(client.SetApplicationName(nullptr));
    ASSERT_TRUE(client.Attach(nullptr));
    ASSERT_TRUE(client.Attach(nullptr));
    EXPECT_EQ(client.AttachCount(), 2);
    EXPECT_NE(orvd.Control("setups").find("1100 counting "), std::string::npos);
    uint32_t cabinet = 0;
    EXPECT_TRUE(client.GetCabinetNumber(cabinet));
    EXPECT_EQ(cabinet, 3u);
    orvd.Control("answer E204 {\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":57860,\"ST\":0,\"DA\":\"three\"}]}}");
    cabinet = 99;
    EXPECT_FALSE(client.GetCabinetNumber(cabinet));
    EXPECT_EQ(cabinet, 99u);

    // Answers that carry no valid status read 22; an empty one leaves no command.
    for (const char* mode : {"empty", "nonjson", "v2"}) {
        orvd.Control(std::string("next ") + mode);
        TkmpMessage m(0x1234, 0, 0);
        EXPECT_EQ(client.Request(m, 0), 22u) << mode;
        EXPECT_EQ(m.Text(), "{\"SIP\":{\"V\":1,\"CMD\":[]}}") << mode;
    }
    TkmpMessage ok(0x1234, 0, 0);
    EXPECT_EQ(client.Request(ok, 0), 0u);

    client.Detach();
    EXPECT_EQ(client.AttachCount(), 1);
    TkmpMessage still(0x1234, 0, 0);
    EXPECT_EQ(client.Request(still, 0), 0u);
    client.Detach();
    EXPECT_EQ(client.RequestDescriptor(), -1);
    client.Detach();
    EXPECT_EQ(client.AttachCount(), 0);
    // Detached: the transport status lands in the request.
    TkmpMessage after(0x1234, 0, 0);
    EXPECT_EQ(client.Request(after, 0), 19u);
    EXPECT_EQ(after.Text(), "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":4660,\"ST\":19}]}}");

    EXPECT_TRUE(client.SupportsInterface("jsonrequest"));
    EXPECT_TRUE(client.SupportsInterface("JSONREQUEST"));
    EXPECT_FALSE(client.SupportsInterface("Json"));
    EXPECT_FALSE(client.SupportsInterface(nullptr));
    std::string name;
    EXPECT_TRUE(client.GetInterfaceName(name));
    EXPECT_EQ(name, "JsonRequest");
}

// A late answer is never taken for the next request's.
TEST(SwitchClient, TransportFailureClosesTheRequestChannel)
{
    FakeOrvd orvd;
    CSwitchClient client;
    ASSERT_TRUE(client.Attach(nullptr));
    orvd.Control("next silent");
    TkmpMessage m(0xF051, 0, 0);
    m.SetUIntMember(m.CurrentCommand(), "TO", 1, true);
    Stopwatch w;
    EXPECT_EQ(client.Request(m, 1), 5u);
    EXPECT_EQ(m.GetUIntMember(0, "OC", 0), 0xF051u);
    EXPECT_EQ(client.RequestDescriptor(), -1);
    // The next request opens a new channel and gets its own answer.
    TkmpMessage next(0x1234, 0, 0);
    EXPECT_EQ(client.Request(next, 0), 0u);
    EXPECT_EQ(next.GetUIntMember(0, "OC", 0), 0x1234u);
    client.Detach();
}

// An answer whose "OC" is anything but the request's integer is no answer
// to it: the request fails and the channel is closed, and the next request
// gets its own answer on a new one.
TEST(SwitchClient, NearMissOpcodesFailTheRequest)
{
    FakeOrvd orvd;
    CSwitchClient client;
    ASSERT_TRUE(client.Attach(nullptr));
    for (const char* oc : {"4294967553", "-4294967039", "\"257abc\"", "\"257\"", "null", "true", "1.5", "257.0",
                           "18446744073709551873", "[257]"}) {
        orvd.Control(std::string("answer 0101 {\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":") + oc + ",\"ST\":0}]}}");
        TkmpMessage m(0x0101, 0, 0);
        EXPECT_EQ(client.Request(m, 5), static_cast<uint32_t>(JSON_SEND_READ_FAILED)) << oc;
        EXPECT_EQ(client.RequestDescriptor(), -1) << oc;
    }
    orvd.Control("answer 0101 {\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":257,\"ST\":0,\"DA\":\"ok\"}]}}");
    TkmpMessage same(0x0101, 0, 0);
    EXPECT_EQ(client.Request(same, 5), 0u);
    EXPECT_EQ(same.Text(), "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":257,\"ST\":0,\"DA\":\"ok\"}]}}");
    client.Detach();
}

struct EventLog {
    std::atomic<int> calls{0};
    std::string order;
    std::string lastOc;
};

EventLog g_Log;
CSwitchClient* g_Client = nullptr;

void FirstCallback(TkmpMessage& m, void* context)
{
    g_Log.order += "1";
    g_Log.lastOc = std::to_string(m.GetUIntMember(0, "OC", 0));
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
}

void SelfRemovingCallback(TkmpMessage&, void*)
{
    g_Log.order += "2";
    g_Client->UnregisterCallback(SelfRemovingCallback);
}

class EventClient : public CSwitchClient {
public:
    void OnEvent(TkmpMessage&) override
    {
        g_Log.order += "E";
        g_Log.calls.fetch_add(1);
    }
};

bool WaitFor(const std::function<bool()>& done, double seconds)
{
    Stopwatch w;
    while (!done()) {
        if (w.Seconds() > seconds)
            return false;
        usleep(20000);
    }
    return true;
}

TEST(SwitchClientEvents, DispatchRestartAndStop)
{
    FakeOrvd orvd;
    EventClient client;
    g_Client = &client;
    ASSERT_TRUE(client.Attach(nullptr));
    std::atomic<int> firstCalls{0};
    EXPECT_TRUE(client.RegisterCallback(FirstCallback, &firstCalls));
    EXPECT_TRUE(client.RegisterCallback(SelfRemovingCallback, nullptr));
    EXPECT_TRUE(client.EnableEvents(true));
    EXPECT_TRUE(client.EnableEvents(true));
    EXPECT_EQ(orvd.Number("event-clients"), 1);
    EXPECT_TRUE(client.EventThreadRunning());

    orvd.Control(std::string("event ") + kEcho);
    ASSERT_TRUE(WaitFor([] { return g_Log.calls.load() == 1; }, 5));
    orvd.Control(std::string("event ") + kEcho);
    ASSERT_TRUE(WaitFor([] { return g_Log.calls.load() == 2; }, 5));
    EXPECT_EQ(firstCalls.load(), 2);
    // Callbacks in the map's key order, then OnEvent; the self-removing one once.
    std::string expected =
        reinterpret_cast<void*>(FirstCallback) < reinterpret_cast<void*>(SelfRemovingCallback) ? "12E1E" : "21E1E";
    EXPECT_EQ(g_Log.order, expected);
    EXPECT_EQ(g_Log.lastOc, "4660");
    EXPECT_FALSE(client.UnregisterCallback(SelfRemovingCallback));

    // The daemon restarts: the thread waits for it and registers again.
    orvd.Control("restart 1500");
    ASSERT_TRUE(WaitFor([&] { return orvd.Number("event-clients") == 1; }, 15));
    orvd.Control(std::string("event ") + kEcho);
    ASSERT_TRUE(WaitFor([] { return g_Log.calls.load() == 3; }, 5));

    // "WAKE" ends the thread while it waits for a daemon that is gone.
    orvd.Control("stop");
    usleep(300000);
    Stopwatch w;
    EXPECT_TRUE(client.EnableEvents(false));
    EXPECT_LT(w.Seconds(), 2);
    EXPECT_FALSE(client.EventThreadRunning());
    EXPECT_FALSE(client.EventsEnabled());
    orvd.Control("start");
    client.Detach();
    g_Client = nullptr;
}

TEST(SwitchClientEvents, ThreadGivesUpAfterTheWaitLimit)
{
    FakeOrvd orvd;
    setenv("LF_MAXWAIT_FOR_ORVD", "4", 1);
    CSwitchClient client;
    ASSERT_TRUE(client.Attach(nullptr));
    ASSERT_TRUE(client.EnableEvents(true));
    orvd.Control("stop");
    Stopwatch w;
    ASSERT_TRUE(WaitFor([&] { return !client.EventThreadRunning(); }, 10));
    EXPECT_GE(w.Seconds(), 3.5);
    EXPECT_TRUE(client.EventsEnabled());
    // The last Detach switches events off and cleans up.
    client.Detach();
    EXPECT_FALSE(client.EventsEnabled());
    unsetenv("LF_MAXWAIT_FOR_ORVD");
}

// An empty limit or one that is no number keeps the default wait.
TEST(SwitchClientEvents, UnusableWaitLimitKeepsTheDefault)
{
    FakeOrvd orvd;
    for (const char* limit : {"", "soon"}) {
        setenv("LF_MAXWAIT_FOR_ORVD", limit, 1);
        CSwitchClient client;
        ASSERT_TRUE(client.Attach(nullptr));
        ASSERT_TRUE(client.EnableEvents(true));
        orvd.Control("stop");
        usleep(3000000);
        EXPECT_TRUE(client.EventThreadRunning()) << "'" << limit << "'";
        Stopwatch w;
        client.Detach();
        EXPECT_LT(w.Seconds(), 2);
        EXPECT_FALSE(client.EventThreadRunning());
        orvd.Control("start");
    }
    unsetenv("LF_MAXWAIT_FOR_ORVD");
}

TEST(JtxApiTkmp, DetectAnswers)
{
    {
        CJtxApiTkmp agent;
        EXPECT_EQ(agent.Detect(), 19);
        agent.SetDiagOverride(1);
        EXPECT_EQ(agent.Detect(), 19);
        std::string message = "old";
        EXPECT_EQ(agent.Connect("x", message), 19);
    }
    FakeOrvd orvd;
    struct Case {
        const char* answer;
        int code;
    } cases[] = {
        {nullptr, 0},
        {"\"ST\":0,\"DA\":false", 19},
        {"\"ST\":12,\"DA\":5", 0},
        {"\"ST\":0,\"DA\":0", 19},
        {"\"ST\":0,\"DA\":{\"RAW\":[0,1]}", 0},
        {"\"ST\":21,\"DA\":{\"RAW\":[0,0,0]}", 19},
        {"\"ST\":0,\"DA\":\"yes\"", 19},
        {"\"ST\":0", 19},
        {"\"ST\":24", 13},
        {"\"ST\":7,\"DA\":true", 19},
    };
    for (const Case& c : cases) {
        if (c.answer)
            orvd.Control(std::string("answer 0C41 {\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":3137,") + c.answer + "}]}}");
        CJtxApiTkmp agent;
        EXPECT_EQ(agent.Detect(), c.code) << (c.answer ? c.answer : "(default)");
        EXPECT_FALSE(agent.IsConnected());
    }
    EXPECT_EQ(orvd.Control("last"), "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":3137,\"OE\":8}]}}");
    EXPECT_NE(orvd.Control("setups").find("1100 JTX_API "), std::string::npos);

    // Attached but the JSON socket refuses: the agent still wins detection.
    orvd.Control("refuse-json 0");
    CJtxApiTkmp agent;
    EXPECT_EQ(agent.Detect(), 0);
    std::string message = "old";
    EXPECT_EQ(agent.Connect("flobmxs5", message), 247);
    EXPECT_EQ(message, "");
}

TEST(JtxApiTkmp, RequestsAndTheirCodes)
{
    // The daemon's state in a folder of this test alone.
    const zqtest::TempDir state("fakeorvd");
    jtxtest::MakeDirs(state / "store");
    FakeOrvd orvd({"--store", state / "store"});
    CJtxApiTkmp agent;
    std::string message;
    ASSERT_EQ(agent.Connect("flobmxs5", message), 0);
    EXPECT_TRUE(agent.IsConnected());
    EXPECT_TRUE(agent.IsTkmp());
    EXPECT_FALSE(agent.IsDriver());

    std::vector<uint8_t> response;
    // No IPMI peer behind this daemon: its failure code.
    EXPECT_EQ(agent.IpmiRequest({0x18, 0x01}, response, 0), 5);
    EXPECT_EQ(orvd.Control("last"), "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":61521,\"DA\":{\"RAW\":[24,1]}}]}}");
    orvd.Control("answer F051 {\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":61521,\"ST\":0,\"DA\":{\"RAW\":[28,1,0,32]}}]}}");
    EXPECT_EQ(agent.IpmiRequest({0x18, 0x01}, response, 0x10005), 0);
    EXPECT_EQ(orvd.Control("last"), "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":61521,\"DA\":{\"RAW\":[24,1]},\"TO\":5}]}}");
    EXPECT_EQ(response, (std::vector<uint8_t>{0x1C, 0x01, 0x00, 0x20}));
    orvd.Control("answer-clear");

    // A failing status without "EC" never reads as success.
    struct Case {
        const char* control;
        int code;
    } cases[] = {
        {"status 7 0", 255},
        {"status 7 33", 33},
        {"next empty", 249},
        {"next v2", 249},
    };
    for (const Case& c : cases) {
        orvd.Control(c.control);
        EXPECT_EQ(agent.IpmiRequest({0x18, 0x01}, response, 0), c.code) << c.control;
        orvd.Control(c.control);
        EXPECT_EQ(agent.WriteFile(0, "/etc/hostname", "h", 0), c.code) << c.control;
    }
    // After a hang-up the next request runs on a new channel.
    orvd.Control("next hangup");
    EXPECT_EQ(agent.IpmiRequest({0x18, 0x01}, response, 0), 249);
    EXPECT_EQ(agent.IpmiRequest({0x18, 0x01}, response, 0), 5);
    std::string name = "n", version = "v";
    agent.Disconnect();
    EXPECT_FALSE(agent.IsConnected());
    ASSERT_EQ(agent.Connect(nullptr, message), 0);

    // TKMP requests: a text that is no envelope goes as the empty one, a
    // status other than 22 goes as 22, and the answer text comes back.
    std::string answer;
    EXPECT_EQ(agent.TkmpRequest("not JSON", answer, 7), 0);
    EXPECT_EQ(orvd.Control("last"), "{\"SIP\":{\"V\":1,\"CMD\":[{\"TO\":7}]}}");
    EXPECT_EQ(answer, "{\"SIP\":{\"V\":1,\"CMD\":[{\"TO\":7,\"ST\":0}]}}");
    EXPECT_EQ(agent.TkmpRequest("{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":4660,\"ST\":0}]}}", answer, 0), 0);
    EXPECT_EQ(orvd.Control("last"), "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":4660,\"ST\":22}]}}");
    orvd.Control("status 9 61");
    EXPECT_EQ(agent.TkmpRequest(kEcho, answer, 0), 61);
    EXPECT_EQ(answer, "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":4660,\"ST\":9,\"EC\":61}]}}");

    // Files: relative local paths become absolute.
    ASSERT_EQ(chdir(state.c_str()), 0);
    WriteText(state / "image.bin", std::string(100000, 'i'));
    EXPECT_EQ(agent.WriteFile(3, "image.bin", "fw.bin", 60), 0);
    EXPECT_EQ(orvd.Control("last"),
              "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":61522,\"DA\":{\"FileType\":3,\"LocalFilePath\":\"" +
                  state / "image.bin" + "\",\"BmcFilePath\":\"fw.bin\"},\"TO\":60}]}}");
    EXPECT_EQ(agent.ReadFile(3, "fw.bin", (state / "back.bin").c_str(), 0), 0);
    EXPECT_EQ(zqtest::ProgramRun({"cmp", "-s", state / "image.bin", state / "back.bin"}), 0);
    EXPECT_EQ(agent.ReadFile(3, "missing.bin", "back.bin", 0), ENOENT);
    EXPECT_EQ(agent.ReadFile(3, nullptr, nullptr, 0), 22);
    EXPECT_EQ(orvd.Control("last"),
              "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":61523,\"DA\":{\"FileType\":3,\"LocalFilePath\":\"\"}}]}}");

    // Driver information: plain, nested, the array form and bad forms.
    EXPECT_TRUE(agent.GetDriverInfo(name, version));
    EXPECT_EQ(name, "orvd-jtx");
    EXPECT_EQ(version, "5.20.1");
    struct Info {
        const char* da;
        bool ok;
        const char* name;
    } infos[] = {
        {"{\"Driver\":{\"DriverName\":\"inner\",\"DriverVersion\":\"2\"}}", true, "inner"},
        {"[{\"DriverName\":\"arr\"}]", true, "keep"},
        {"{\"RAW\":[1]}", false, "keep"},
        {"\"text\"", false, "keep"},
        {"[1]", false, "keep"},
    };
    for (const Info& i : infos) {
        orvd.Control(std::string("answer F050 {\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":61520,\"ST\":0,\"DA\":") + i.da +
                     "}]}}");
        name = "keep";
        EXPECT_EQ(agent.GetDriverInfo(name, version), i.ok) << i.da;
        EXPECT_EQ(name, i.name) << i.da;
    }
    EXPECT_EQ(agent.Reserved14(), 0);
    EXPECT_EQ(agent.Reserved15(), 0);
    agent.Disconnect();
}

// Frames that answer nothing that was asked: an unasked success frame some
// time after an answer (in front of the next answer when the next request
// comes first), and the late answer of a request whose wait expired. A
// refused write is never reported as done, and the next requests are
// answered by their own answers.
TEST(JtxApiTkmp, StrayAndLateFramesAnswerNoRequest)
{
    const zqtest::TempDir state("fakeorvd");
    jtxtest::MakeDirs(state / "store");
    FakeOrvd orvd({"--store", state / "store"});
    CJtxApiTkmp agent;
    std::string message, name, version;
    ASSERT_EQ(agent.Connect("flobmxs5", message), 0);
    WriteText(state / "image.bin", std::string(1000, 'i'));
    const std::string image = state / "image.bin";
    auto refusedWrite = [&](const std::string& what) {
        orvd.Control("status 2 5");
        EXPECT_NE(agent.WriteFile(0, image.c_str(), "refused.bin", 0), 0) << what;
    };
    auto inStep = [&](const std::string& what) {
        name.clear();
        EXPECT_TRUE(agent.GetDriverInfo(name, version)) << what;
        EXPECT_EQ(name, "orvd-jtx") << what;
        EXPECT_EQ(agent.WriteFile(0, image.c_str(), "good.bin", 0), 0) << what;
        refusedWrite(what + ", then refused");
    };
    for (int ms : {100, 300, 1000}) {
        const std::string what = "stray frame " + std::to_string(ms) + " ms after an answer";
        orvd.Control("next stray " + std::to_string(ms));
        EXPECT_TRUE(agent.GetDriverInfo(name, version)) << what;
        refusedWrite(what);
        for (int i = 0; i < 6000 && orvd.Control("stray") == "pending"; ++i)
            usleep(10000);
        EXPECT_EQ(orvd.Control("stray"), "sent");
        refusedWrite(what + ", once it was sent");
        inStep(what);
    }
    // A write whose wait (1 s) expires before the daemon lets its success
    // answer go: the late answer must not answer the refused write after it.
    orvd.Control("answer F052 {\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":61522,\"ST\":0}]}}");
    orvd.Control("next hold");
    TkmpMessage late(0xF052, 0, 0);
    EXPECT_EQ(agent.Request(late, 1), 5u);
    orvd.Control("answer-clear");
    orvd.Control("release");
    refusedWrite("after a late answer");
    inStep("after a late answer");
    EXPECT_NE(access((state / "store/refused.bin").c_str(), F_OK), 0);
    agent.Disconnect();
}

}  // namespace
