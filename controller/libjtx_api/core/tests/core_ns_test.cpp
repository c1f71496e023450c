// The transfer core against the simulated controller answering the driver
// node inside this program (private namespace: node, lock folder, logs).
#include <stdarg.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "CJtxCorePilot3.h"
#include "JtxErrors.h"
#include "JtxSimInProcess.h"
#include "JtxStrings.h"
#include "JtxTestSupport.h"

namespace {

using jtxtest::Sim;

// Stands in for the application on top of the core: each overridden hook only records its
// arguments, and the tests assert on those records afterwards. Initialise and Connect bundle the
// calls that bring a core up in the order it demands, so a test can start from a known state.
class TestCore : public CJtxCorePilot3 {
public:
    std::vector<std::string> reports;
    std::vector<JtxPacket> packets;
    std::vector<std::pair<uint32_t, uint8_t>> errors;
    // 999 is a code no test expects, so an acknowledgement that never arrives shows up as a
    // mismatch instead of passing as success (0).
    uint32_t initAck = 999;

    int ReportMessage(uint32_t level, const char* format, ...) override
    {
        va_list args;
        va_start(args, format);
        std::string text;
        StringVPrintf(text, format, args);
        va_end(args);
        // The level goes in front of the text, so Reported has to look for a part of the entry and
        // not for the whole of it.
        reports.push_back(std::to_string(level) + " " + text);
        return 0;
    }
    // Packets that failed their checks are kept too; tests tell them apart by Valid.
    void ReceivePacket(JtxPacket& p) override { packets.push_back(p); }
    void OnBmcError(uint32_t code, uint8_t session) override { errors.emplace_back(code, session); }
    void OnShmemInitAck(uint32_t code, uint8_t) override { initAck = code; }

    bool Reported(const std::string& part) const
    {
        for (const std::string& r : reports)
            if (r.find(part) != std::string::npos)
                return true;
        return false;
    }
    // Handles words until the controller has nothing more to say.
    void Drain()
    {
        // QueueHandler returns true while a pass has handled something, so the loop ends on the
        // first idle pass. The limit of 20 passes keeps a controller that never falls silent from
        // hanging the test.
        for (int i = 0; i < 20 && QueueHandler(); ++i) {}
    }
    // The handler pass between Open and SendInitializeShm is required: without it the core refuses
    // to send the initialisation. The acknowledgement arrives during Drain, through
    // OnShmemInitAck, and its code is the result.
    uint32_t Initialise()
    {
        EXPECT_EQ(Detect(), 0u);
        EXPECT_TRUE(Open());
        QueueHandler();
        EXPECT_TRUE(SendInitializeShm());
        Drain();
        return initAck;
    }
    // A failing ASSERT here returns from Connect only, not from the calling test, which then goes
    // on with an unconnected core.
    void Connect(const char* name = "tester")
    {
        ResetState(name);
        ASSERT_EQ(Initialise(), 0u);
        ASSERT_TRUE(SendConnect(60));
        Drain();
        ASSERT_TRUE(IsConnected());
    }
};

// Passes a text command to the simulated controller and returns its answer, for example "ok
// 0x00000000" for a dword query. Settings stay in force until another command changes them.
std::string Control(const std::string& c) { return Sim().model.Control(c); }

// Counts transcript lines that contain the text; a line with two matches counts once. The
// transcript keeps growing during a test, so repeated steps must compare with an earlier count.
int Count(const std::string& what)
{
    int n = 0;
    for (const std::string& l : Sim().model.Transcript())
        n += l.find(what) != std::string::npos;
    return n;
}

class Core : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mknod fails if the name exists, so every test needs a fresh /dev. The intercept is
        // cleared as well, because a test may leave its own one installed.
        ASSERT_EQ(mknod("/dev/lf_jtx", S_IFCHR | 0600, makedev(240, 0)), 0);
        Sim().intercept = nullptr;
    }
};

TEST_F(Core, HeaderFaultsEndTheInitialisationWithTheirCodes)
{
    // An empty report means that only the code is checked. The rows size40000 and size40001 show
    // the step from an accepted size to a refused one.
    struct Case {
        const char* control;
        uint32_t code;
        const char* report;
    } cases[] = {
        {"header-fault none", 0, ""},
        {"header-fault size40000", 0, ""},
        {"header-fault magic", 243, "global header magic number (0x58535024) is wrong"},
        {"header-fault checksum", 243, "global header checksum error"},
        {"header-fault layout2", 238, "layout version of Obmx (2) is newer than version of this software (1)"},
        {"header-fault size40001", 243, ""},
        {"header-fault h2bq-low", 255, "Host2Bmc queue offset (0x0058) is out of bounds"},
        {"header-fault h2bq-high", 255, "Host2Bmc queue offset"},
        {"header-fault b2hq-high", 255, "Bmc2Host queue offset"},
        {"header-fault h2b-magic", 255, "Host2Bmc queue header magic number"},
        {"header-fault b2h-magic", 255, "BmcHost queue header magic number"},
        {"header-fault h2b-length", 255, "Host2Bmc queue header length (0x0014)"},
        {"header-fault b2h-length", 255, "BmcHost queue header length"},
        {"header-fault h2b-data-beyond", 255, "Host2Bmc queue data area"},
        {"header-fault b2h-data-beyond", 255, "BmcHost queue data area"},
        {"refuse-queue-params on", 243, "queue parameters"},
    };
    for (const Case& c : cases) {
        // The simulator outlives each core in this loop, so both kinds of fault are switched off
        // first; otherwise a row would also meet the fault of the row before it.
        Control("header-fault none");
        Control("refuse-queue-params off");
        Control(c.control);
        TestCore core;
        EXPECT_EQ(core.Initialise(), c.code) << c.control;
        // After a good initialisation the status is 237 and not 0, because no connection has been
        // made yet. After a failed check the status is the same code that the acknowledgement hook
        // received.
        EXPECT_EQ(core.Status(), c.code == 0 ? 237u : c.code) << c.control;
        EXPECT_EQ(core.ShmemInitialized(), c.code == 0) << c.control;
        if (*c.report) {
            EXPECT_TRUE(core.Reported(c.report)) << c.control;
        }
    }
}

TEST_F(Core, InitialisationFailureStatusAndInProgressRule)
{
    TestCore core;
    ASSERT_EQ(core.Detect(), 0u);
    ASSERT_TRUE(core.Open());
    EXPECT_FALSE(core.SendInitializeShm());  // no handler pass yet
    EXPECT_FALSE(core.SendConnect(60));
    // A refused send must leave no trace on the wire, so not a single word may have gone to the
    // controller by now.
    EXPECT_EQ(Count("H>B "), 0);
    core.QueueHandler();
    Control("silence on");
    EXPECT_TRUE(core.SendInitializeShm());
    EXPECT_TRUE(core.SendInitializeShm());  // in progress: nothing sent
    EXPECT_EQ(Count("H>B 0x00000002"), 1);
    EXPECT_EQ(core.Status(), 237u);
    // Controller errors during the initialisation are reported only.
    Control("word 0x0000000D");
    Control("word 0x00F30810");
    core.Drain();
    EXPECT_TRUE(core.errors.empty());
    EXPECT_TRUE(core.Reported("during shared memory initialization - ignored"));

    Control("silence off");
    // Here the refusal comes from the controller and not from the core's own checks: the hook gets
    // the controller's 5 unchanged, while the status falls back to 247, the value that also
    // follows a disconnect.
    Control("init-status 5");
    TestCore refused;
    EXPECT_EQ(refused.Initialise(), 5u);
    EXPECT_EQ(refused.Status(), 247u);
}

TEST_F(Core, HostInfoConnectAndDisconnect)
{
    TestCore core;
    // The name has 20 characters and arrives cut to its first 16, "an-application-o".
    core.Connect("an-application-of-20");
    EXPECT_EQ(Count("connect name=\"an-application-o\" hostinfo=0x00000D01 param=60"), 1);
    EXPECT_EQ(Count("H2B status 0x40A00000"), 1);
    EXPECT_EQ(core.ChipName(), "Pilot-3");

    // Errors after the initialisation reach the hook.
    Control("word 0x0000000D");
    Control("word 0x0708F310");  // CmdStatus 0xF3 for command 8, session 7
    Control("word 0x0300FA10");  // restart initiated
    Control("word 0x00000077");
    core.Drain();
    // Four words but three errors: 0x77 is no known message, so it is only reported and does not
    // reach the hook.
    ASSERT_EQ(core.errors.size(), 3u);
    EXPECT_EQ(core.errors[0], std::make_pair(243u, uint8_t(0)));
    // The status byte 0xF3 (243) is translated to 230 on its way to the hook, whereas 0xFA in the
    // next word arrives unchanged as 250. The top byte of the word is the session.
    EXPECT_EQ(core.errors[1], std::make_pair(230u, uint8_t(7)));
    EXPECT_EQ(core.errors[2], std::make_pair(250u, uint8_t(3)));
    EXPECT_TRUE(core.Reported("Unhandled message from BMC: 0x00000077"));

    core.Disconnect();
    EXPECT_EQ(core.Status(), 247u);
    EXPECT_EQ(Control("dword 8"), "ok 0x00000000");
    EXPECT_EQ(Control("dword 16"), "ok 0x00000000");
    // This is a copy, so its size can later show that the second Disconnect added nothing. The
    // order of the last two words matters too: 0x00000012 has to be the final one.
    auto t = Sim().model.Transcript();
    ASSERT_GE(t.size(), 2u);
    EXPECT_EQ(t[t.size() - 2], "H>B 0x0007000E");
    EXPECT_EQ(t.back(), "H>B 0x00000012");
    core.Disconnect();  // not connected: ignored
    EXPECT_EQ(Sim().model.Transcript().size(), t.size());
}

TEST_F(Core, DisconnectWithDestroyedHeaderWritesNothing)
{
    TestCore core;
    core.Connect("keeper");
    // The header breaks after the connection was made. Disconnect must notice this and leave both
    // dwords as they are, since the layout can no longer be relied on, yet it still sends its
    // closing word.
    Control("header-fault magic");
    core.Disconnect();
    EXPECT_NE(Control("dword 8"), "ok 0x00000000");
    EXPECT_NE(Control("dword 16"), "ok 0x00000000");
    EXPECT_TRUE(core.Reported("No valid magic number (0x58535024)"));
    EXPECT_EQ(Count("H>B 0x00000012"), 1);
}

TEST_F(Core, SendDataFramingAndSpace)
{
    Control("rings 0x100 0x100");
    TestCore core;
    uint64_t sent = 0;
    const std::vector<uint8_t> data(300, 0x41);
    EXPECT_EQ(core.SendData(data.data(), 5, 5, sent, 240, 1, 0), 247u);  // not connected
    core.Connect();
    EXPECT_EQ(core.SendData(data.data(), 5, 0, sent, 240, 1, 0), 242u);
    // The second argument is the size of the whole message and the third that of this piece: 5
    // bytes do not fit a message of 4. The next call fails alike, because 5 of 5 bytes already
    // count as sent.
    EXPECT_EQ(core.SendData(data.data(), 4, 5, sent, 240, 1, 0), 243u);
    sent = 5;
    EXPECT_EQ(core.SendData(data.data(), 5, 5, sent, 240, 1, 0), 243u);
    sent = 0;
    // The ring has 0x100 bytes and one dword stays free, which leaves 252. A packet needs 20 bytes
    // of header and 4 of end mark, so 228 data bytes fill it exactly; 229 are padded to 232 and
    // would need 256.
    EXPECT_EQ(core.GetFreeBytesInSendQueue(), 0xFCu);
    EXPECT_FALSE(core.CanSendPacket(229));
    EXPECT_TRUE(core.CanSendPacket(228));
    EXPECT_EQ(core.SendData(data.data(), 229, 229, sent, 240, 1, 0), 235u);
    EXPECT_EQ(core.SendData(data.data(), 228, 228, sent, 240, 1, 0), 0u);  // needed space = free bytes
    EXPECT_EQ(sent, 228u);
    EXPECT_EQ(core.SendWriteOffset(), 252u);
    EXPECT_EQ(Count("H>B packet proto=240 session=1 type=0 size=228 total=228"), 1);
    core.Drain();
    // The acknowledgement has moved the read offset up to the write offset, so the whole space is
    // free again for the calls below.
    EXPECT_EQ(core.SendReadOffset(), 252u);
    EXPECT_EQ(core.packets.size(), 1u);  // the echo came back

    Control("queue-full on");
    sent = 0;
    // The ring has room by the core's own reckoning, yet the result is the same 235 as for a
    // packet that is too large for it.
    EXPECT_EQ(core.SendData(data.data(), 5, 5, sent, 240, 1, 0), 235u);
    Control("queue-full off");
    // Returning false leaves a request to the simulator. Returning true makes this one request
    // fail with EIO, which the core must report as 230 and not as a full queue.
    Sim().intercept = [](unsigned long code, void*, int& answer) {
        if (code != 0xC00C4615u)
            return false;
        errno = EIO;
        answer = -1;
        return true;
    };
    EXPECT_EQ(core.SendData(data.data(), 5, 5, sent, 240, 1, 0), 230u);
}

TEST_F(Core, FragmentsPilot4TrailerAndQueueEndWorkarounds)
{
    Control("chip 4");
    Control("rings 0x10000 0x10000");
    TestCore core;
    core.Connect();
    std::vector<uint8_t> data(20000, 0x33);
    uint64_t sent = 0;
    ASSERT_EQ(core.SendData(data.data(), 20000, 14336, sent, 0xF0, 2, 0), 0u);
    // 14336 is a multiple of 4 and needs no padding: 24 bytes are header and end mark, and 32 are
    // the dummy dwords added for this chip.
    EXPECT_EQ(core.SendWriteOffset(), 14336u + 24 + 32);
    // The total stays 20000 for the second piece, and sent carries over from the first: 14336 +
    // 5664 makes the message complete.
    ASSERT_EQ(core.SendData(data.data() + 14336, 20000, 5664, sent, 0xF0, 2, 0), 0u);
    EXPECT_EQ(Count("H>B packet proto=240 session=2 type=0 size=14336 total=20000 more"), 1);
    EXPECT_EQ(Count("H>B packet proto=240 session=2 type=0 size=5664 total=20000"), 1);
    core.Drain();
    ASSERT_EQ(core.packets.size(), 2u);  // echoed in two fragments by the controller
    EXPECT_FALSE(core.packets[0].IsLastFragment);
    EXPECT_TRUE(core.packets[1].IsLastFragment);
    EXPECT_EQ(core.packets[0].Data.size() + core.packets[1].Data.size(), 20000u);
    // The dummy dwords count when asking whether a packet fits.
    const uint32_t free = core.GetFreeBytesInSendQueue();
    // 56 is the fixed cost of 24 + 32 bytes. One data byte more is padded to a full dword and no
    // longer fits.
    EXPECT_TRUE(core.CanSendPacket(free - 56));
    EXPECT_FALSE(core.CanSendPacket(free - 55));

    // Offsets at the queue end: the host resets them to 0.
    Control("rings 0x100 0x100");
    Control("chip 3");
    TestCore small;
    small.Connect();
    Control("quirk-queue-end on");
    Control("ack-at-queue-end on");
    sent = 0;
    std::vector<uint8_t> chunk(104, 1);
    // 104 + 24 = 128 bytes, so two packets fill the ring of 0x100 to its very end. Chip 3 adds no
    // dummy dwords, which would spoil this sum.
    ASSERT_EQ(small.SendData(chunk.data(), 104, 104, sent, 0xF1, 1, 0), 0u);  // to 0x80
    small.Drain();
    sent = 0;
    ASSERT_EQ(small.SendData(chunk.data(), 104, 104, sent, 0xF1, 1, 0), 0u);  // ends at 0x100
    EXPECT_EQ(small.SendWriteOffset(), 0u);
    EXPECT_TRUE(small.Reported("write offset is at queue end(+1) after packet sent - reset to 0"));
    small.Drain();
    EXPECT_EQ(small.SendReadOffset(), 0u);
    EXPECT_TRUE(small.Reported("DataAck message read offset is at queue end(+1) - reset to 0"));
    // The low byte 9 marks a data acknowledgement and the rest is the offset, 0x200, in a ring of
    // 0x100. Only an offset equal to the ring's size is treated as 0.
    Control("word 0x00020009");  // beyond the queue
    small.Drain();
    EXPECT_TRUE(small.Reported("DataAck message received with read offset beyond queue end"));
}

TEST_F(Core, ReceivedPacketsAreCheckedAndBadOnesAnsweredWithShmemError)
{
    TestCore core;
    core.Connect();
    Control("packet 1 5 2 1C0100AABB");
    core.Drain();
    ASSERT_EQ(core.packets.size(), 1u);
    const JtxPacket& p = core.packets[0];
    EXPECT_TRUE(p.Valid);
    EXPECT_EQ(p.Protocol, 1);
    EXPECT_EQ(p.SessionId, 5);
    EXPECT_EQ(p.PacketType, 2);
    EXPECT_TRUE(p.IsLastFragment);
    EXPECT_EQ(p.Data, (std::vector<uint8_t>{0x1C, 0x01, 0x00, 0xAA, 0xBB}));
    // 20 bytes of header, 5 of data, 3 of padding and 4 of end mark make 32, so the acknowledged
    // offset is 0x20.
    EXPECT_EQ(Count("H>B 0x00002009"), 1);  // acknowledged behind the 32-byte packet

    const char* faults[] = {"begin-magic",     "data-offset-19",     "size-0",
                            "end-magic",       "fragment-equal",     "total-small",
                            "announce-beyond", "announce-unaligned", "oversize"};
    for (const char* f : faults) {
        core.packets.clear();
        // Error words of earlier rows remain in the transcript, so each row checks for exactly one
        // more.
        int before = Count("H>B 0x0008F310");
        Control(std::string("packet-fault ") + f);
        Control("packet 1 6 2 1C0100");
        core.Drain();
        EXPECT_EQ(Count("H>B 0x0008F310"), before + 1) << f;
        ASSERT_EQ(core.packets.size(), 1u) << f;
        // A bad packet is still handed to the hook, marked as not valid, so receivers have to test
        // the flag before they use the data.
        EXPECT_FALSE(core.packets[0].Valid) << f;
        // The controller goes on from where it left: realign it for the next case.
        Control("rings 0x10000 0x10000");
        core.Connect();
    }
    EXPECT_TRUE(core.Reported("Announced packet offset"));
}

TEST_F(Core, Pilot4ReadsSkipTheDummyDwords)
{
    Control("chip 4");
    TestCore core;
    core.Connect();
    Control("packet 3 0 2 7B7D00");
    core.Drain();
    ASSERT_EQ(core.packets.size(), 1u);
    EXPECT_TRUE(core.packets[0].Valid);
    // Only the three payload bytes may arrive; the dummy dwords belong to the framing.
    EXPECT_EQ(core.packets[0].Data.size(), 3u);
}

TEST_F(Core, AtMost1024WordsPerPass)
{
    // The simulator's queue must hold all 1500 words at once, or the limit per pass would not be
    // what stops the first pass.
    Control("fifo-depth 4096");
    TestCore core;
    core.Connect();
    core.reports.clear();
    for (int i = 0; i < 1500; ++i)
        Control("word 0x00000077");
    EXPECT_TRUE(core.QueueHandler());
    // Each unknown word gives one report, so the reports count the words handled: 1024 in the
    // first pass, the other 476 in the second, none in the third.
    EXPECT_EQ(core.reports.size(), 1024u);
    EXPECT_TRUE(core.QueueHandler());
    EXPECT_EQ(core.reports.size(), 1500u);
    EXPECT_FALSE(core.QueueHandler());
}

TEST_F(Core, RefusedLockGivesTheHolderText)
{
    // The text is split at "@" and "#". With both, the middle part is shown as thread id and the
    // last as process id; with "#" alone the number is the thread id, and without either the whole
    // text is the name.
    struct Case {
        const char* content;
        const char* report;
    } cases[] = {
        {"tool#4711", "\"tool\" (thread id 4711, process id )"},
        {"tool@host#12", "\"tool\" (thread id host, process id 12)"},
        {"nohash", "\"nohash\" (thread id , process id )"},
    };
    for (const Case& c : cases) {
        jtxtest::MakeDirs("/var/lock");
        ASSERT_TRUE(zqtest::WriteFile("/var/lock/JtxOccupied.lock", c.content));
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        // The child opens the file itself, so the lock belongs to it alone and ends with its
        // death. It writes to the pipe only after flock, and the parent's read waits for that;
        // otherwise the parent might try first and get the lock.
        pid_t holder = fork();
        if (holder == 0) {
            int fd = open("/var/lock/JtxOccupied.lock", O_RDONLY);
            flock(fd, LOCK_EX);
            (void)!write(ready[1], "x", 1);
            pause();
            _exit(0);
        }
        char x;
        ASSERT_EQ(read(ready[0], &x, 1), 1);
        TestCore core;
        std::string owner;
        EXPECT_FALSE(core.ApplyApplicationLock("me", owner));
        EXPECT_EQ(owner, c.content);
        EXPECT_TRUE(core.Reported(std::string("JTX is locked by other process ") + c.report)) << c.content;
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        close(ready[0]);
        close(ready[1]);
        unlink("/var/lock/JtxOccupied.lock");
    }
    TestCore core;
    std::string owner;
    // With the holders dead and the file removed, the same call succeeds and writes the caller's
    // own name and process id.
    EXPECT_TRUE(core.ApplyApplicationLock("me", owner));
    EXPECT_EQ(zqtest::FileText("/var/lock/JtxOccupied.lock"), "me#" + std::to_string(getpid()));
    EXPECT_TRUE(core.RemoveApplicationLock());
}

TEST_F(Core, CapabilitiesAndUnknownChip)
{
    setenv("LF_LOG_DEBUG_LEVEL", "1", 1);
    setenv("TraceFileLimit", "1", 1);
    setenv("LF_LOG_RINGBUF_WEIGHT", "1", 1);
    jtxtest::MakeDirs("/var/log/lfmagt");
    ASSERT_TRUE(Debug.Init("JTX_API"));
    // 0x35 is 0x05 plus 0x30: the low part gives the two capabilities expected below, and 0x30 is
    // left over and reported. Neither this nor the unknown chip stops the initialisation.
    Control("capabilities 0x35");
    Control("chip 9");
    TestCore core;
    EXPECT_EQ(core.Initialise(), 0u);
    EXPECT_EQ(core.ChipName(), "<<UNKNOWN>>");
    EXPECT_TRUE(core.Reported("BMC chip id (9) is not supported"));
    EXPECT_TRUE(core.BmcSendsProtocolReady());
    EXPECT_TRUE(core.BmcFragmentsTkmp());
    EXPECT_FALSE(core.BmcHandlesTkmpEvents());
    EXPECT_TRUE(core.Reported("Unhandled BMC capability bit(s) detected (0x30) - capabilities = 0x35"));
}

}  // namespace
