// The engine's life cycle, dispatcher, controller events and alive check
// against the simulated controller inside this program, with short waits.
#include <stdarg.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <chrono>
#include <mutex>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "CJtx.h"
#include "JtxClock.h"
#include "JtxErrors.h"
#include "JtxSimInProcess.h"
#include "JtxStrings.h"
#include "JtxTestSupport.h"

namespace {

using jtxtest::Sim;
using Clock = std::chrono::steady_clock;

// The engine under test, with its messages collected instead of printed. The dispatcher thread
// reports while the test thread searches, so both sides take the mutex.
class TestJtx : public CJtx {
public:
    explicit TestJtx(const JtxTimings& t = Short()) : CJtx(t) {}
    // Stop must run here, while m_Reports, the mutex and this override of ReportMessage still
    // exist. In the base destructor it would be too late for a dispatcher that is still reporting.
    ~TestJtx() override { Stop(); }

    // The two seconds of connectWaitSec are what the silent-controller test measures. Timings not
    // set here keep their defaults.
    static JtxTimings Short()
    {
        JtxTimings t;
        t.connectWaitSec = 2;
        t.answerLimitSec = 1;
        return t;
    }
    int ReportMessage(uint32_t level, const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        std::string text;
        StringVPrintf(text, format, args);
        va_end(args);
        std::lock_guard<std::mutex> g(m_Mutex);
        // The level goes in front, as in "0 BMC date/time: ...". Reported searches for a part of
        // the text, so tests can leave the level out.
        m_Reports.push_back(std::to_string(level) + " " + text);
        return 0;
    }
    bool Reported(const std::string& part)
    {
        std::lock_guard<std::mutex> g(m_Mutex);
        for (const std::string& r : m_Reports)
            if (r.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Looks every 10 ms and once more after the last sleep. Reports are not removed, so a text
    // from an earlier step of the same object matches at once.
    bool WaitReported(const std::string& part, int ms)
    {
        for (int i = 0; i < ms / 10; ++i) {
            if (Reported(part))
                return true;
            SleepMs(10);
        }
        return Reported(part);
    }
    // The tests read 0 as "no dispatcher was started".
    pthread_t ThreadId() const { return m_Dispatcher.m_Thread; }
    // Samples the state every 10 ms, so a state that lasts for less can be missed. Use it for
    // states that the engine stays in.
    bool WaitState(uint32_t state, int ms)
    {
        for (int i = 0; i < ms / 10 && State() != state; ++i)
            SleepMs(10);
        return State() == state;
    }

private:
    std::mutex m_Mutex;
    std::vector<std::string> m_Reports;
};

std::string Control(const std::string& c) { return Sim().model.Control(c); }

// Keeps the command words of both directions and the Host2Bmc status lines. Lines such as "H>B
// packet proto=3 ..." are dropped, because data packets would disturb the comparison of the
// handshake.
std::vector<std::string> Words()
{
    std::vector<std::string> w;
    for (const std::string& l : Sim().model.Transcript()) {
        if ((l.compare(0, 4, "H>B ") == 0 || l.compare(0, 4, "B>H ") == 0) && l.find("packet") == std::string::npos)
            w.push_back(l);
        else if (l.compare(0, 10, "H2B status") == 0)
            w.push_back(l);
    }
    return w;
}

// Counts matching lines, not matches: a line that holds the text twice adds one.
int Count(const std::string& what)
{
    int n = 0;
    for (const std::string& l : Sim().model.Transcript())
        n += l.find(what) != std::string::npos;
    return n;
}

long MsSince(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// mknod fails if the node already exists and nothing here removes it, so each test needs a /dev of
// its own and the right to create devices. A failed SetUp keeps the test body from running.
class Engine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(mknod("/dev/lf_jtx", S_IFCHR | 0600, makedev(240, 0)), 0); }
};

TEST_F(Engine, StartConnectsStopDisconnectsAndStartAgain)
{
    TestJtx jtx;
    ASSERT_EQ(jtx.Detect(), 0u);
    EXPECT_TRUE(jtx.IsDriver());
    std::string msg;
    ASSERT_EQ(jtx.Start("flash", msg, 0, 0, 0), 0u);
    EXPECT_TRUE(jtx.IsConnected());
    EXPECT_TRUE(jtx.WaitState(Running, 1000));
    EXPECT_TRUE(jtx.Reported("Connect by application \"flash\""));
    // The lock file names its owner as application and process id, such as "flash#1234". Another
    // process gets this text as the message of its refused Start.
    EXPECT_EQ(zqtest::FileText("/var/lock/JtxOccupied.lock"), "flash#" + std::to_string(getpid()));
    jtx.Stop();
    EXPECT_EQ(jtx.State(), Stopped);
    EXPECT_FALSE(jtx.IsConnected());
    EXPECT_NE(access("/var/lock/JtxOccupied.lock", F_OK), 0);

    // The whole exchange from connect to disconnect, in order. The low byte is the command: in
    // 0x00030114 it is 0x14, ProtocolReady, with protocol 3 (TKMP) in the third byte and the ready
    // flag 1 between them. An added or moved word fails the comparison.
    std::vector<std::string> expected = {
        "H2B status 0x40A00000", "H>B 0x00000002", "B>H 0x00010003",        "H>B 0x00003C04",
        "B>H 0x00000005",        "B>H 0x00010114", "B>H 0x00030114",        "H>B 0x0007000E",
        "H>B 0x0007000E",        "H>B 0x00000012", "H2B status 0x00000000",
    };
    // The controller information read after the connect travels as data (8 and 9).
    std::vector<std::string> control;
    for (const std::string& w : Words()) {
        // Status lines carry no command and get code 0, so the filter keeps them.
        const unsigned code = w.compare(0, 4, "H2B ") == 0 ? 0 : strtoul(w.c_str() + 4, nullptr, 16) & 0xFF;
        if (code != 8 && code != 9)
            control.push_back(w);
    }
    EXPECT_EQ(control, expected);
    EXPECT_TRUE(jtx.Reported("BMC firmware version: 9.80A"));
    jtx.Stop();  // a second Stop is harmless

    ASSERT_EQ(jtx.Start("again", msg, 0, 0, 0), 0u);  // Start after Stop connects from the beginning
    EXPECT_NE(Control("state").find("name=again"), std::string::npos);
}

// Start gives up waiting after two seconds, but the dispatcher goes on trying. The later success
// therefore comes without another Start.
TEST_F(Engine, SilentControllerGives240AndASecondStartDoesNotHang)
{
    Control("silence on");
    TestJtx jtx;
    ASSERT_EQ(jtx.Detect(), 0u);
    std::string msg;
    auto t0 = Clock::now();
    EXPECT_EQ(jtx.Start("flash", msg, 0, 0, 0), 240u);
    // The wait is two seconds; 100 ms are left for timer tolerance.
    EXPECT_GE(MsSince(t0), 1900);
    EXPECT_TRUE(jtx.Reported("could not be established in time (retrying later)"));
    EXPECT_NE(jtx.State(), Stopped);  // still connecting in the background
    // The dispatcher starts over after each unanswered wait.
    EXPECT_TRUE(jtx.WaitReported("Shared memory init timeout - retry initialization #1", 3000));
    t0 = Clock::now();
    // The dispatcher of the first call is still running here. This call must join its attempt and
    // return after its own wait, not block on it.
    EXPECT_EQ(jtx.Start("flash", msg, 0, 0, 0), 240u);
    EXPECT_LT(MsSince(t0), 4000);
    Control("silence off");
    EXPECT_TRUE(jtx.WaitReported("Successfully connected to BMC", 5000));
    EXPECT_TRUE(jtx.IsConnected());
}

// A child process holds the lock, so that Start meets a real foreign owner and must give up before
// it creates its thread.
TEST_F(Engine, LockHeldByAnotherProcessGives16WithoutAThread)
{
    zqtest::WriteFile("/var/lock/JtxOccupied.lock", "other#4711");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        int fd = open("/var/lock/JtxOccupied.lock", O_RDONLY);
        flock(fd, LOCK_EX);
        (void)!write(ready[1], "x", 1);
        // The lock lasts as long as the child keeps the file open, so it sleeps until it is
        // killed.
        pause();
        _exit(0);
    }
    char x;
    // Blocks until the child has written its byte, which it does after flock. Without this, Start
    // could take the lock first.
    ASSERT_EQ(read(ready[0], &x, 1), 1);
    TestJtx jtx;
    ASSERT_EQ(jtx.Detect(), 0u);
    std::string msg;
    EXPECT_EQ(jtx.Start("flash", msg, 0, 0, 0), 16u);
    EXPECT_EQ(msg, "other#4711");
    EXPECT_EQ(jtx.ThreadId(), 0u);
    kill(holder, SIGKILL);
    // Collects the killed child, so that no zombie is left.
    waitpid(holder, nullptr, 0);
}

TEST_F(Engine, RefusedDeviceOpenGives243)
{
    TestJtx jtx;
    ASSERT_EQ(jtx.Detect(), 0u);
    // Set after Detect, so that the device is found and the open in Start is what fails.
    Sim().refuseOpen = true;
    std::string msg;
    EXPECT_EQ(jtx.Start("flash", msg, 0, 0, 0), 243u);
    EXPECT_EQ(jtx.ThreadId(), 0u);
    EXPECT_TRUE(jtx.Reported("JTX device detected but device cannot be opened"));
    Sim().refuseOpen = false;
}

TEST_F(Engine, ConnectAndInitAnswers)
{
    // A connect status is passed on as the result of Start, as with 0x33. A failed initialisation
    // shows its own code 7 in the report alone, while Start returns 240.
    struct Case {
        const char* control;
        uint32_t result;
        const char* report;
    } cases[] = {
        {"connect-status 0x33", 0x33, "Connect to BMC failed with error code 0x33"},
        {"init-status 7", 240, "Shared memory initialization failed with error code 0x07"},
        {"header-fault magic", 243, "global header magic number"},
    };
    for (const Case& c : cases) {
        // Settings stay in the simulator from case to case, so they are put back before the next
        // fault is set. The engine is new in each round, so an old report cannot satisfy the
        // check.
        Control("connect-status 0");
        Control("init-status 0");
        Control("header-fault none");
        Control(c.control);
        TestJtx jtx;
        ASSERT_EQ(jtx.Detect(), 0u);
        std::string msg;
        EXPECT_EQ(jtx.Start("flash", msg, 0, 0, 0), c.result) << c.control;
        EXPECT_TRUE(jtx.Reported(c.report)) << c.control;
    }
    // 236: a new shared-memory initialisation at once.
    Control("header-fault none");
    Control("connect-status 236");
    TestJtx jtx;
    ASSERT_EQ(jtx.Detect(), 0u);
    std::string msg;
    EXPECT_EQ(jtx.Start("flash", msg, 0, 0, 0), 236u);
    EXPECT_TRUE(jtx.Reported("Connect to BMC failed - shared memory init requested"));
    Control("connect-status 0");
}

TEST_F(Engine, ProtocolReadyEnablesTheProtocols)
{
    Control("capabilities 0x0C");  // no ProtocolReady: both at once
    {
        TestJtx jtx;
        ASSERT_EQ(jtx.Detect(), 0u);
        std::string msg;
        ASSERT_EQ(jtx.Start("flash", msg, 0, 0, 0), 0u);
        EXPECT_TRUE(jtx.IpmiSendEnabled());
        EXPECT_TRUE(jtx.TkmpSendEnabled());
        jtx.Stop();
        // Stop must take the permission back, or a request could be sent before the next
        // connection is ready.
        EXPECT_FALSE(jtx.IpmiSendEnabled());
    }
    Control("capabilities 0x0D");  // the controller announces IPMI and TKMP
    TestJtx jtx;
    ASSERT_EQ(jtx.Detect(), 0u);
    std::string msg;
    ASSERT_EQ(jtx.Start("flash", msg, 0, 0, 0), 0u);
    EXPECT_TRUE(jtx.WaitReported("ProtocolReady for TKMP", 1000));
    EXPECT_TRUE(jtx.IpmiSendEnabled());
    EXPECT_TRUE(jtx.TkmpSendEnabled());
    EXPECT_TRUE(jtx.IsProtocolReady(1));
    EXPECT_TRUE(jtx.IsProtocolReady(240));
    // Protocol 1 with flag 0 withdraws the readiness that 0x00010114 had announced.
    Control("word 0x00010014");  // IPMI no longer ready
    Control("word 0x00050114");
    // The second word serves as a marker: once its report is there, the word for IPMI sent before
    // it has been handled too, and the check below is not too early.
    EXPECT_TRUE(jtx.WaitReported("ProtocolReady for unknown protocol 0x05", 2000));
    EXPECT_FALSE(jtx.IsProtocolReady(1));
}

TEST_F(Engine, ControllerErrorsAndRestart)
{
    TestJtx jtx;
    ASSERT_EQ(jtx.Detect(), 0u);
    std::string msg;
    ASSERT_EQ(jtx.Start("flash", msg, 0, 0, 0), 0u);
    // These words read from the low byte up: 0x0308F310 is command 0x10 (CmdStatus), status 0xF3,
    // for command 8 of session 3. The flag tells whether the engine must build the connection
    // anew.
    struct Case {
        const char* word;
        const char* report;
        bool reconnects;
    } cases[] = {
        {"word 0x00001010", "BMC reported status \"JTX already connected\" (0x10) - logged only", false},
        {"word 0x00F71010", "", false},
        {"word 0x00009910", "BMC reported unhandled error 0x99 for session 0", false},
        {"word 0x0000F310", "BMC reported error \"Error with JTX shared memory\" (0xF3) - reconnect to BMC!", true},
        {"word 0x0308F310", "BMC reported \"Data sent error\"", true},
        {"word 0x0000000D", "BMC reported error \"Error with JTX shared memory\"", true},
    };
    for (const Case& c : cases) {
        // This word appears once per connection, as the list in the first test shows. The count is
        // taken before the word is sent, so that a quick reconnect is not missed.
        int connects = Count("B>H 0x00000005");
        Control(c.word);
        if (*c.report) {
            EXPECT_TRUE(jtx.WaitReported(c.report, 2000)) << c.word;
        }
        if (c.reconnects) {
            for (int i = 0; i < 300 && Count("B>H 0x00000005") == connects; ++i)
                SleepMs(10);
            // Exactly one more: a second reconnect for the same error would be wrong too.
            EXPECT_EQ(Count("B>H 0x00000005"), connects + 1) << c.word;
        } else {
            // That nothing happens can be shown only by waiting for a while.
            SleepMs(200);
            EXPECT_EQ(Count("B>H 0x00000005"), connects) << c.word;
        }
        // The next word must meet a running engine, not one that is still reconnecting.
        EXPECT_TRUE(jtx.WaitState(Running, 3000)) << c.word;
    }
    // A restart: 250, silence, 251; the engine reconnects by itself.
    int connects = Count("B>H 0x00000005");
    // The new connection is counted as above, because the reports alone do not prove that it was
    // made.
    Control("restart 300");
    EXPECT_TRUE(jtx.WaitReported("BMC restart initiated; disconnect and wait for BMC restarted", 1000));
    EXPECT_TRUE(jtx.WaitReported("BMC restarted; reconnect to BMC", 3000));
    for (int i = 0; i < 300 && Count("B>H 0x00000005") == connects; ++i)
        SleepMs(10);
    EXPECT_EQ(Count("B>H 0x00000005"), connects + 1);
    EXPECT_TRUE(jtx.WaitState(Running, 2000));
    EXPECT_TRUE(jtx.IsConnected());
}

TEST_F(Engine, AliveCheckPingsAndRebuildsAfterSilence)
{
    TestJtx jtx;
    ASSERT_EQ(jtx.Detect(), 0u);
    std::string msg;
    // The last argument is the allowed silence in seconds, the 3 that returns in the message
    // below.
    ASSERT_EQ(jtx.Start("flash", msg, 0, 1, 3), 0u);
    // An answering controller gets pings and stays connected.
    auto codes = [](uint32_t code, const char* prefix) {
        // Counts the words of one direction by their low byte: 6 is the ping of the host, 7 the
        // answer of the controller.
        int n = 0;
        for (const std::string& w : Words())
            n += w.compare(0, 4, prefix) == 0 && (strtoul(w.c_str() + 4, nullptr, 16) & 0xFF) == code;
        return n;
    };
    for (int i = 0; i < 800 && codes(7, "B>H ") < 2; ++i)
        SleepMs(10);
    EXPECT_GE(codes(6, "H>B "), 2);
    EXPECT_GE(codes(7, "B>H "), 2);
    EXPECT_FALSE(jtx.Reported("No response from BMC"));
    EXPECT_TRUE(jtx.IsConnected());
    // A silent one is rebuilt after the timeout.
    Control("silence on");
    EXPECT_TRUE(jtx.WaitReported("No response from BMC received since 3 seconds - initiate reconnect", 8000));
    jtx.Stop();

    // Timeout 0 never rebuilds: one ping, then wait for its answer.
    Control("silence on");
    // codes() reads the whole transcript, so the pings of the first engine must be gone before
    // those of the second are counted.
    Control("clear-transcript");
    Control("silence off");
    TestJtx quiet;
    ASSERT_EQ(quiet.Detect(), 0u);
    ASSERT_EQ(quiet.Start("flash", msg, 0, 1, 0), 0u);
    // Silence begins after Start, because the connection itself needs answers.
    Control("silence on");
    // Longer than the three seconds that led to a rebuild above, and long enough for several pings
    // if they did not wait for an answer.
    SleepMs(4500);
    EXPECT_FALSE(quiet.Reported("No response from BMC"));
    EXPECT_EQ(codes(6, "H>B "), 1);  // the next ping waits for the answer of this one
    EXPECT_TRUE(quiet.IsConnected());
}

TEST_F(Engine, IdleConnectedEnginePollsOncePerSecond)
{
    // Uses the default timings, not the short ones, since the idle cost of normal operation is
    // measured.
    TestJtx jtx(JtxTimings{});
    ASSERT_EQ(jtx.Detect(), 0u);
    std::string msg;
    ASSERT_EQ(jtx.Start("flash", msg, 0, 0, 0), 0u);
    SleepMs(1000);  // past the fast polls after the connection
    rusage before, after;
    // RUSAGE_SELF covers all threads of the process, so the dispatcher counts, and so does the
    // simulator inside this program.
    getrusage(RUSAGE_SELF, &before);
    SleepMs(5000);
    getrusage(RUSAGE_SELF, &after);
    auto us = [](const rusage& r) {
        // User and system time together, in microseconds. The limit of 50000 is 1% of the 5000000
        // that pass during the sleep.
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    EXPECT_LT(us(after) - us(before), 50000) << "more than 1% CPU over 5 s";
}

}  // namespace
