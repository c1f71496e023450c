// Send queue, sessions, waiting requests, IPMI/TKMP/echo requests and file
// transfer of the engine, against the simulated controller in this program.
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <mutex>
#include <thread>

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

class TestJtx : public CJtx {
public:
    explicit TestJtx(const JtxTimings& t) : CJtx(t) {}
    ~TestJtx() override { Stop(); }
    int ReportMessage(uint32_t level, const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        std::string text;
        StringVPrintf(text, format, args);
        va_end(args);
        std::lock_guard<std::mutex> g(m_Mutex);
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

private:
    std::mutex m_Mutex;
    std::vector<std::string> m_Reports;
};

std::string Control(const std::string& c)
{
    std::string r = Sim().model.Control(c);
    EXPECT_EQ(r.compare(0, 2, "ok"), 0) << c << ": " << r;
    return r;
}

int Count(const std::string& what)
{
    int n = 0;
    for (const std::string& l : Sim().model.Transcript())
        n += l.find(what) != std::string::npos;
    return n;
}

// Reads of the Host2Bmc queue status so far.
uint64_t StatusReads()
{
    const std::string counts = Control("ioctl-counts");
    const size_t at = counts.find("0x8004460C=");
    return at == std::string::npos ? 0 : strtoull(counts.c_str() + at + 11, nullptr, 10);
}

class Requests : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mknod("/dev/lf_jtx", S_IFCHR | 0600, makedev(240, 0)), 0);
        ASSERT_TRUE(m_Store.Valid());
        m_Dir = m_Store.Path();
        Control("store " + m_Dir);
    }

    TestJtx& Connect(JtxTimings t = JtxTimings())
    {
        t.connectWaitSec = 3;
        m_Jtx.reset(new TestJtx(t));
        EXPECT_EQ(m_Jtx->Detect(), 0u);
        std::string msg;
        EXPECT_EQ(m_Jtx->Start("tester", msg, 0, 0, 0), 0u);
        for (int i = 0; i < 100 && !(m_Jtx->IpmiSendEnabled() && m_Jtx->TkmpSendEnabled()); ++i)
            SleepMs(10);
        return *m_Jtx;
    }

    zqtest::TempDir m_Store{"jtxstore"};
    std::string m_Dir;
    std::unique_ptr<TestJtx> m_Jtx;
};

TEST_F(Requests, SendQueueLimitsAndGates)
{
    JtxTimings t;
    t.queueFullLimitMs = 60000;
    Control("announce-ready off");
    Control("max-payload 64");
    TestJtx& jtx = Connect(t);
    std::vector<uint8_t> small(8, 1), big(65, 2);
    // Before "ProtocolReady" IPMI and TKMP are refused; echo is not gated.
    EXPECT_EQ(jtx.SendData2Queue(small, 1, 0), 253u);
    EXPECT_EQ(jtx.SendData2Queue(small, 3, 0), 253u);
    std::vector<uint8_t> response;
    EXPECT_EQ(jtx.IpmiRequest({0x18, 0x01}, response, 1), 253);
    EXPECT_EQ(jtx.AcquireSession(1), 1u);  // the request gave its session back
    jtx.ReleaseSession(1, 1);
    EXPECT_EQ(jtx.SendData2Queue(big, 240, 0), 233u);                     // can never fit, no fragmentation
    EXPECT_EQ(jtx.SendData2Queue(std::vector<uint8_t>(5000), 4, 0), 0u);  // file transfer: always fragmented

    Control("queue-full on");
    SleepMs(50);
    // Filled until refused (above 1000 packets). While the controller refuses,
    // the dispatcher takes the head out and puts it back, so the queue can be
    // one short when a packet comes or when it is counted.
    uint32_t rc = 0;
    for (int i = 0; i < 2000 && rc == 0; ++i)
        rc = jtx.SendData2Queue(small, 240, 0);
    EXPECT_EQ(rc, 244u);
    const size_t held = jtx.SendQueueSize();
    EXPECT_GE(held, 1000u);
    EXPECT_LE(held, 1002u);
    EXPECT_TRUE(jtx.Reported("Data send queue full - BMC did not accept lots of data packets"));
}

TEST_F(Requests, QueueThatStaysFullDropsThePacketAfterTheLimit)
{
    JtxTimings t;
    t.queueFullLimitMs = 400;
    TestJtx& jtx = Connect(t);
    Control("queue-full on");
    std::vector<uint8_t> response;
    uint64_t first = 0;
    EXPECT_EQ(jtx.EchoRequest({1, 2, 3}, response, first, 1), 12u);  // no room now
    auto t0 = MonotonicMs();
    EXPECT_EQ(jtx.IpmiRequest({0x18, 0x01}, response, 2), 240);
    EXPECT_GE(MonotonicMs() - t0, 1900u);
    EXPECT_TRUE(jtx.Reported("More than 400 msec"));
    EXPECT_TRUE(jtx.Reported("while no space in send queue"));
    EXPECT_EQ(jtx.SendQueueSize(), 0u);
}

TEST_F(Requests, TkmpFragmentsAlternateWithOtherPackets)
{
    TestJtx& jtx = Connect();
    Control("queue-full on");  // hold everything until both are queued
    SleepMs(30);
    std::string text(29995, 'x');  // 30000 bytes with sub-header and zero
    ASSERT_EQ(jtx.TkmpSend("{" + text.substr(2) + "}", 3), 0u);
    ASSERT_EQ(jtx.SendData2Queue(std::vector<uint8_t>(10, 7), 241, 0), 0u);
    Control("clear-transcript");
    Control("queue-full off");
    for (int i = 0; i < 200 && Count("H>B packet proto=3") < 3; ++i)
        SleepMs(10);
    std::vector<std::string> packets;
    for (const std::string& l : Sim().model.Transcript())
        if (l.compare(0, 10, "H>B packet") == 0)
            packets.push_back(l);
    // The three fragments carry one fresh transfer id; the other packet goes
    // out before the last of them (the queue-full retries may rotate the order).
    ASSERT_EQ(packets.size(), 4u);
    std::vector<std::string> tkmp;
    size_t other = 0, last = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        if (packets[i].find("proto=3 ") != std::string::npos) {
            tkmp.push_back(packets[i]);
            last = i;
        } else {
            other = i;
        }
    }
    EXPECT_EQ(tkmp, (std::vector<std::string>{"H>B packet proto=3 session=1 type=3 size=14336 total=30000 more",
                                              "H>B packet proto=3 session=1 type=3 size=14336 total=30000 more",
                                              "H>B packet proto=3 session=1 type=3 size=1328 total=30000"}));
    EXPECT_EQ(packets[other], "H>B packet proto=241 session=0 type=0 size=10 total=10");
    EXPECT_LT(other, last);
}

TEST_F(Requests, SessionsAreReusedAndLimitedTo254)
{
    TestJtx& jtx = Connect();
    EXPECT_EQ(jtx.AcquireSession(1), 1u);
    EXPECT_EQ(jtx.AcquireSession(3), 2u);
    EXPECT_EQ(jtx.GetSession(2), 3u);
    jtx.ReleaseSession(1, 1);
    EXPECT_EQ(jtx.AcquireSession(4), 1u);  // released ids first
    for (int id = 3; id <= 254; ++id)
        ASSERT_EQ(jtx.AcquireSession(240), id);
    EXPECT_EQ(jtx.AcquireSession(240), 0u);
    EXPECT_EQ(jtx.GetSession(0), 0u);
    // With every session in use the request goes out under session 0.
    std::vector<uint8_t> response;
    EXPECT_EQ(jtx.IpmiRequest({0x18, 0x01}, response, 5), 0);
    EXPECT_EQ(response.size(), 18u);
}

TEST_F(Requests, PendingRequestRules)
{
    TestJtx& jtx = Connect();
    std::vector<uint8_t> response;
    EXPECT_EQ(jtx.IpmiRequest({}, response, 1), 22);
    EXPECT_EQ(jtx.AcquireSession(1), 1u);  // no session was taken
    jtx.ReleaseSession(1, 1);

    // A second request under the same key returns 242 at once.
    Control("ipmi-silent on");
    std::atomic<uint32_t> first{999};
    std::thread waiter([&] {
        std::vector<uint8_t> r;
        first = jtx.SendRequest({0x18, 0x01}, r, 1, 7, 2);
    });
    SleepMs(200);
    std::vector<uint8_t> r2;
    EXPECT_EQ(jtx.SendRequest({0x18, 0x01}, r2, 1, 7, 2), 242u);
    waiter.join();
    EXPECT_EQ(first, 240u);
    EXPECT_TRUE(jtx.Reported("Pending request timed out after 2 seconds - protocol=IPMI, sessionId=7"));
    Control("ipmi-silent off");

    Control("ipmi-status 16");
    EXPECT_EQ(jtx.IpmiRequest({0x18, 0x01}, response, 5), 16);
    Control("ipmi-status 0");
    // An answer with status 0 and no payload (the wire cannot carry one: handed in directly).
    Control("ipmi-silent on");
    std::atomic<int> empty{999};
    std::thread emptyWaiter([&] {
        std::vector<uint8_t> r;
        empty = jtx.IpmiRequest({0x18, 0x01}, r, 5);
    });
    SleepMs(200);
    JtxPacket none;
    none.Valid = true;
    none.Protocol = 1;
    none.SessionId = 1;
    none.PacketType = 2;
    none.IsLastFragment = true;
    jtx.ReceivePacket(none);
    emptyWaiter.join();
    EXPECT_EQ(empty, 243);
    Control("ipmi-silent off");
    Control("fragment 7");  // the 18-byte answer in three packets
    EXPECT_EQ(jtx.IpmiRequest({0x18, 0x01}, response, 5), 0);
    EXPECT_EQ(response.size(), 18u);
    EXPECT_EQ(Count("B>H packet proto=1 session=1 type=2 size=4 total=18"), 1);
    Control("fragment 14336");
    // An answer that nobody waits for is reported and dropped.
    Control("packet 1 9 2 1C01");
    SleepMs(300);
    EXPECT_TRUE(jtx.Reported("No pending request for \"response\" packet (protocolType=1, sessionId=9) available"));
}

TEST_F(Requests, StopAbortsAWaitingRequestWith252)
{
    TestJtx& jtx = Connect();
    Control("ipmi-silent on");
    std::atomic<int> result{999};
    std::thread waiter([&] {
        std::vector<uint8_t> r;
        result = jtx.IpmiRequest({0x18, 0x01}, r, 30);
    });
    SleepMs(300);
    jtx.Stop();
    waiter.join();
    EXPECT_EQ(result, 252);
}

TEST_F(Requests, DataSentErrorCompletesTheRequestOfItsSession)
{
    TestJtx& jtx = Connect();
    Control("ipmi-silent on");
    std::atomic<int> result{999};
    std::thread waiter([&] {
        std::vector<uint8_t> r;
        result = jtx.IpmiRequest({0x18, 0x01}, r, 30);
    });
    SleepMs(300);
    Control("word 0x0108F310");  // CmdStatus for command 8, session 1
    waiter.join();
    EXPECT_EQ(result, 230);
}

TEST_F(Requests, IpmiInfoAndCommands)
{
    TestJtx& jtx = Connect();
    jtx.GetIpmiInfo();
    EXPECT_EQ(jtx.FirmwareVersion(), "9.80A");
    EXPECT_EQ(jtx.BmcTime(), "2020-09-13 12:26:40");
    std::vector<uint8_t> r;
    EXPECT_EQ(jtx.IpmiCommand(r, 0x00, 0x01, 5), 0u);
    EXPECT_EQ(r, (std::vector<uint8_t>{0, 0x01, 0x00, 0x40}));
    EXPECT_EQ(jtx.IpmiCommand(r, 0x00, 0x77, 5), 242u);  // completion code 0xC1
    Control("ipmi-length 2");
    EXPECT_EQ(jtx.IpmiCommand(r, 0x00, 0x01, 5), 242u);
}

TEST_F(Requests, TkmpRequestsAndReceiver)
{
    TestJtx& jtx = Connect();
    Control("tkmp-answer {\"answer\":42}");
    std::string answer;
    EXPECT_EQ(jtx.TkmpRequest("{}", answer, 5), 0);
    EXPECT_EQ(answer, "{\"answer\":42}");
    EXPECT_EQ(Control("tkmp-last"), "ok {}");

    // A long answer in fragments whose total does not match is corrupt.
    Control("tkmp-answer {" + std::string(30000, 'y') + "}");
    Control("total-less");
    EXPECT_EQ(jtx.TkmpRequest("{}", answer, 5), 231);
    Control("tkmp-answer {" + std::string(30000, 'y') + "}");
    EXPECT_EQ(jtx.TkmpRequest("{}", answer, 5), 0);
    EXPECT_EQ(answer.size(), 30002u);

    // Packets nobody asked for go to the receiver, checked and trimmed.
    static std::vector<std::string> s_texts;
    jtx.SetTkmpReceiver([](const std::string& text, uint8_t, void*) { s_texts.push_back(text); }, nullptr);
    Control("packet 3 0 3 03010000207B7D0A00");  // " {}\n" with its zero
    Control("packet 3 0 3 030100007B7D");        // not zero-terminated
    Control("packet 3 0 3 0301000061626300");    // no braces
    Control("packet 3 0 3 0301");                // under 5 bytes
    Control("packet 3 0 3 040100007B7D00");      // wrong sub-command
    SleepMs(400);
    ASSERT_EQ(s_texts.size(), 1u);
    EXPECT_EQ(s_texts[0], "{}");
    EXPECT_TRUE(jtx.Reported("not zero-terminated"));
    EXPECT_TRUE(jtx.Reported("must begin and end with curly brackets"));
    EXPECT_TRUE(jtx.Reported("TKMP packet of 2 bytes is too small"));
    EXPECT_TRUE(jtx.Reported("Unsupported TKMP sub-command (4)"));
    jtx.ClearTkmpReceiver();
}

// TKMP messages whose last fragment never comes do not stay for the
// engine's lifetime: dropped when their request gives up, or when idle.
TEST_F(Requests, UnfinishedTkmpReassembliesAreDropped)
{
    JtxTimings t;
    t.requestDefaultSec = 1;
    TestJtx& jtx = Connect(t);
    Control("tkmp-answer {" + std::string(30000, 'y') + "}");
    Control("cut-message 1");
    std::string answer;
    EXPECT_EQ(jtx.TkmpRequest("{}", answer, 1), 240);
    for (int i = 0; i < 100 && jtx.FragmentCount() != 0; ++i)
        SleepMs(10);
    EXPECT_EQ(jtx.FragmentCount(), 0u);
    EXPECT_TRUE(jtx.Reported("Unfinished TKMP message"));
    // An event nobody waits for: dropped once idle past the request time-out.
    Control("cut-message 1");
    Control("packet 3 7 3 03010000" + std::string(40000, '2') + "00");
    for (int i = 0; i < 200 && jtx.FragmentCount() == 0; ++i)  // an idle dispatcher polls once a second
        SleepMs(10);
    EXPECT_EQ(jtx.FragmentCount(), 1u);
    for (int i = 0; i < 300 && jtx.FragmentCount() != 0; ++i)
        SleepMs(10);
    EXPECT_EQ(jtx.FragmentCount(), 0u);
    Control("tkmp-answer {}");
    EXPECT_EQ(jtx.TkmpRequest("{}", answer, 2), 0);
}

// A request that timed out leaves its session resting: the late answer
// cannot complete the next request, which gets a session of its own.
TEST_F(Requests, LateAnswerDoesNotCompleteTheNextRequest)
{
    TestJtx& jtx = Connect();
    Control("ipmi-delay 1500");
    std::vector<uint8_t> response;
    EXPECT_EQ(jtx.IpmiRequest({0x18, 0x01}, response, 1), 240);
    Control("ipmi-delay 0");
    EXPECT_EQ(jtx.IpmiRequest({0x00, 0x01}, response, 5), 0);  // Chassis Status, not the late Device ID
    EXPECT_EQ(response, (std::vector<uint8_t>{0x04, 0x01, 0x00, 0x01, 0x00, 0x40}));
    EXPECT_EQ(Count("H>B packet proto=1 session=2"), 1);
    SleepMs(700);
    EXPECT_TRUE(jtx.Reported("No pending request for \"response\" packet (protocolType=1, sessionId=1)"));
    // An answer to another command under the waiting key is not taken either.
    Control("ipmi-silent on");
    std::atomic<int> result{999};
    std::thread waiter([&] {
        std::vector<uint8_t> r;
        result = jtx.IpmiRequest({0x18, 0x01}, r, 2);
    });
    SleepMs(200);
    Control("packet 1 3 2 040100000040");  // a Chassis Status answer for session 3
    waiter.join();
    EXPECT_EQ(result, 240);
    Control("ipmi-silent off");
}

TEST_F(Requests, ControllerFileBelongsToTheSessionThatOpenedIt)
{
    TestJtx& jtx = Connect();
    uint32_t descriptor = 0;
    ASSERT_EQ(jtx.FileOpen(5, "own.bin", 2, 0, descriptor), 0u);
    uint64_t size = 1;
    EXPECT_EQ(jtx.FileSize(descriptor, 6, size), 9u);
    EXPECT_EQ(jtx.FileClose(descriptor, 6), 9u);
    EXPECT_EQ(jtx.FileSize(descriptor, 5, size), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(jtx.FileClose(descriptor, 5), 0u);
}

TEST_F(Requests, EchoComparesAndStopsAfterEleven)
{
    TestJtx& jtx = Connect();
    std::vector<uint8_t> data(100), response;
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);
    uint64_t first = 99;
    EXPECT_EQ(jtx.EchoRequest(data, response, first, 5), 0u);
    EXPECT_EQ(response, data);
    EXPECT_EQ(first, 0u);
    Control("echo-corrupt 20");
    EXPECT_EQ(jtx.EchoRequest(data, response, first, 5), 246u);
    EXPECT_EQ(first, 0u);
    Control("echo-corrupt 20");
    std::vector<uint8_t> shifted(data.begin() + 1, data.end());
    EXPECT_EQ(jtx.EchoRequest(shifted, response, first, 5), 246u);
    EXPECT_EQ(jtx.SendTestData(data, 1, 300), 0u);
    SleepMs(200);
    EXPECT_EQ(Count("H>B packet proto=241"), 3);
}

TEST_F(Requests, WriteAndReadFiles)
{
    TestJtx& jtx = Connect();
    const std::string host = m_Dir + "/host";
    ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
    std::string local = host + "/local.bin";
    std::string data(30000, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 13);
    zqtest::WriteFile(local, data);
    Control("clear-transcript");
    const uint64_t statusReads = StatusReads();
    ASSERT_EQ(jtx.WriteFile(0, local.c_str(), "fw.bin", 10), 0);
    // One read of the Host2Bmc status per packet: open, three chunks, close.
    EXPECT_EQ(StatusReads() - statusReads, static_cast<uint64_t>(Count("H>B packet")));
    EXPECT_EQ(Count("H>B packet"), 5);
    EXPECT_EQ(Count("H>B packet proto=4 session=1 type=0 size=14344 total=14344"), 2);
    EXPECT_EQ(Count("H>B packet proto=4 session=1 type=0 size=1336 total=1336"), 1);
    EXPECT_EQ(zqtest::FileText(m_Dir + "/fw.bin"), data);
    EXPECT_EQ(Control("ftrans-state"), "ok open=0 written=30000");

    std::string back = m_Dir + "/back.bin";
    ASSERT_EQ(jtx.ReadFile(0, "fw.bin", back.c_str(), 10), 0);
    EXPECT_EQ(zqtest::FileText(back), data);

    // Names from the local path.
    ASSERT_EQ(jtx.WriteFile(1, local.c_str(), nullptr, 10), 0);
    EXPECT_EQ(zqtest::FileText(m_Dir + "/local.bin").size(), data.size());
}

TEST_F(Requests, FileTransferErrors)
{
    JtxTimings t;
    t.queueFullLimitMs = 500;
    t.requestDefaultSec = 3;
    TestJtx& jtx = Connect(t);
    const std::string host = m_Dir + "/host";
    ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
    std::string local = host + "/in.bin";
    zqtest::WriteFile(local, std::string(100000, 'a'));
    zqtest::WriteFile(host + "/empty.bin", "");
    struct Case {
        const char* setup;
        const char* path;
        int result;
    } writes[] = {
        {"ftrans-open-status 0", "", 22},          {"ftrans-open-status 0", "/nonexistent/file", 2},
        {"ftrans-open-status 0", "empty", 239},    {"ftrans-open-status 13", "in", 13},
        {"ftrans-write-error 3 0x21", "in", 0x21}, {"ftrans-short on", "in", 255},
    };
    for (const Case& c : writes) {
        Control("ftrans-open-status 0");
        Control("ftrans-short off");
        Control("queue-full off");
        Control(c.setup);
        std::string path = *c.path == '/' || !*c.path ? c.path : host + "/" + c.path + ".bin";
        EXPECT_EQ(jtx.WriteFile(0, path.c_str(), "out.bin", 10), c.result) << c.setup << " " << c.path;
        SleepMs(50);
        if (c.result != 255) {  // a short open answer leaves the controller file open
            EXPECT_EQ(Control("ftrans-state").find("open=0"), 3u) << c.setup;
        }
        Control("ftrans-short off");
        Control("ftrans-open-status 0");
    }
    Control("ftrans-short off");
    ASSERT_EQ(jtx.WriteFile(0, local.c_str(), "out.bin", 10), 0);
    struct ReadCase {
        const char* setup;
        std::string path;
        int result;
    } reads[] = {
        {"ftrans-read-byte0 8", m_Dir + "/r1", 9},
        {"ftrans-read-descriptor-delta 1", m_Dir + "/r2", 9},
        {"ftrans-read-byte0 9", m_Dir + "/missing/r3", 2},
    };
    for (const ReadCase& c : reads) {
        Control("ftrans-read-byte0 9");
        Control("ftrans-read-descriptor-delta 0");
        Control(c.setup);
        const std::string before = Control("ftrans-state");
        EXPECT_EQ(jtx.ReadFile(0, "out.bin", c.path.c_str(), 10), c.result) << c.setup;
        const std::string after = Control("ftrans-state");
        EXPECT_EQ(after.substr(0, after.find(' ', 3)), before.substr(0, before.find(' ', 3)))
            << c.setup;  // closed again
    }
    EXPECT_EQ(jtx.ReadFile(0, "nosuchfile", (m_Dir + "/r4").c_str(), 10), 2);

    // A controller that stops acknowledging: its queue fills, a chunk finds no room for 500 ms.
    Control("hold-acks on");
    EXPECT_EQ(jtx.WriteFile(0, local.c_str(), "out.bin", 10), 235);
    EXPECT_TRUE(jtx.Reported("Send data queue full for more than 500 msec"));
}

// Passwords of Set User Password and keys of Set LAN Configuration
// Parameters never reach the trace, whatever the trace flags.
TEST_F(Requests, IpmiSecretsAreMaskedInEveryTrace)
{
    setenv("LF_LOG_DEBUG_LEVEL", "6", 1);
    setenv("TraceFileLimit", "1", 1);
    setenv("LF_LOG_RINGBUF_WEIGHT", "2", 1);
    jtxtest::MakeDirs("/etc/quorvel/LumenfoldSuite/TraceConfig");
    zqtest::WriteFile("/etc/quorvel/LumenfoldSuite/TraceConfig/jtx.ini", "[JTX_API]\nTraceFlags=15\n[EndOfFile]\n");
    jtxtest::MakeDirs("/var/log/lfmagt");
    ASSERT_TRUE(Debug.Init("JTX_API"));
    ASSERT_EQ(Debug.TraceFlags, 15u);
    TestJtx& jtx = Connect();
    const std::string password = "S3cretPassw0rd!!";
    std::vector<uint8_t> setPassword = {0x18, 0x47, 0x02, 0x02};
    setPassword.insert(setPassword.end(), password.begin(), password.end());
    std::vector<uint8_t> setLan = {0x30, 0x01, 0x01, 0x07};
    setLan.insert(setLan.end(), password.begin(), password.end());
    Control("ipmi-answer 0x06 0x47 00");
    Control("ipmi-answer 0x0C 0x01 00");
    std::vector<uint8_t> response;
    EXPECT_EQ(jtx.IpmiRequest(setPassword, response, 5), 0);
    EXPECT_EQ(jtx.IpmiRequest(setLan, response, 5), 0);
    EXPECT_NE(Control("ipmi-last").find("533363726574"), std::string::npos);  // it did reach the controller
    const std::string ring = zqtest::FileText("/var/log/lfmagt/log.jtx_api_a");
    const std::string log = zqtest::FileText("/var/log/lfmagt/log.jtx_api");
    std::string hex;
    for (char c : password.substr(0, 6)) {
        char b[4];
        snprintf(b, sizeof b, "%02X ", static_cast<unsigned char>(c));
        hex += b;
    }
    EXPECT_NE(ring.find("Send packet to BMC"), std::string::npos);  // packets were dumped
    for (const std::string* t : {&ring, &log}) {
        EXPECT_EQ(t->find("S3cret"), std::string::npos);
        EXPECT_EQ(t->find(hex), std::string::npos);
        EXPECT_EQ(t->find("533363726574"), std::string::npos);
    }
}

}  // namespace
