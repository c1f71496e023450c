/*
 * Pins the byte layout, the return codes and the failure behaviour of the parameter queue and of
 * the job and session frames. The queue tests work in memory. The FIFO tests share a fixture that
 * holds both ends of one pipe in the same process, so raw bytes written at one end meet the frame
 * reader at the other, and a written frame can be taken back as plain bytes. What a step leaves in
 * the pipe would be the start of the next read, so the looping tests drain it or check that it is
 * empty. The last tests carry frames through flat buffers and queues.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CIpcFifo.h"
#include "CJobData.h"
#include "CParamQueue.h"
#include "CSessionData.h"
#include "ZqTestSupport.h"

namespace {

using zqtest::Bytes;
using zqtest::Put32;
using zqtest::PutStr;

// The job frame of "-h" from the given pid.
Bytes JobFrameH(uint32_t pid)
{
    Bytes b;
    Put32(b, 201);
    // The payload length is 11: a length word of 4, "-h" with its terminating zero (3) and the pid
    // (4). With the type and length words the frame has 19 bytes.
    Put32(b, 11);
    PutStr(b, "-h");
    Put32(b, pid);
    return b;
}

Bytes QueueBytes(const CParamQueue& pq) { return Bytes(pq.PtrGet(), pq.PtrGet() + pq.SizeGet()); }

// A FIFO in a private folder with both ends open, non-blocking.
class FifoPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.Valid());
        m_sDir = m_tmp.Path();
        m_Reader = (m_sDir + "/f.sync").c_str();
        ASSERT_EQ(m_Reader.Create(0600), 0);
        // The order matters: without an open reader the non-blocking open for writing below would
        // fail with ENXIO.
        ASSERT_EQ(m_Reader.Open(O_RDONLY | O_NONBLOCK), 0);
        m_Writer = (m_sDir + "/f.sync").c_str();
        ASSERT_EQ(m_Writer.Open(O_WRONLY | O_NONBLOCK), 0);
    }
    void TearDown() override
    {
        m_Writer.CleanUp();
        m_Reader.CleanUp();
    }
    // Writes to the descriptor itself, past the frame code, so that tests can send broken and
    // partial frames.
    void WriteRaw(const Bytes& b)
    {
        ASSERT_EQ(write(m_Writer.m_iFile, b.data(), b.size()), static_cast<ssize_t>(b.size()));
    }
    Bytes ReadAll()
    {
        Bytes b;
        uint8_t ab[8192];
        ssize_t n;
        // On an empty pipe the non-blocking read returns -1 while the writer is open, which ends
        // the loop; nothing waits here.
        while ((n = read(m_Reader.m_iFile, ab, sizeof(ab))) > 0)
            b.insert(b.end(), ab, ab + n);
        return b;
    }

    zqtest::TempDir m_tmp{"frames_test"};
    std::string m_sDir;
    CIpcFifo m_Reader;
    CIpcFifo m_Writer;
};

}  // namespace

TEST(ParamQueue, StringItemLayoutAndBufferReuse)
{
    CParamQueue pq;
    ASSERT_TRUE(pq.PushBack("abc"));
    Bytes expected;
    PutStr(expected, "abc");
    EXPECT_EQ(QueueBytes(pq), expected);
    // Taken after the first push, when the buffer exists, so that the second push can be compared
    // with it.
    const unsigned char* pStart = pq.PtrGet();

    CString cs;
    ASSERT_TRUE(pq.PopFront(cs));
    EXPECT_STREQ(cs, "abc");
    EXPECT_EQ(pq.SizeGet(), 0u);
    // Both positions went back to 0: the next item starts at the buffer's start.
    ASSERT_TRUE(pq.PushBack(7));
    EXPECT_EQ(pq.PtrGet(), pStart);
}

TEST(ParamQueue, PopsRefuseWhatIsNotThere)
{
    CParamQueue pq;
    const uint8_t ab3[3] = {1, 2, 3};
    ASSERT_TRUE(pq.PushBack(ab3, 3));
    unsigned int u = 0;
    // An unsigned int needs four bytes and only three are there; the refused pop leaves all three
    // in place.
    EXPECT_FALSE(pq.PopFront(u));
    EXPECT_EQ(pq.SizeGet(), 3u);

    // A string item whose body is incomplete: false, the length word is taken.
    CParamQueue pqStr;
    // Builds a broken string item by hand: a length word of 10, then three raw bytes, as the push
    // with an explicit size adds no length word.
    ASSERT_TRUE(pqStr.PushBack(10u));
    ASSERT_TRUE(pqStr.PushBack("abc", 3));
    CString cs;
    EXPECT_FALSE(pqStr.PopFront(cs));
    EXPECT_EQ(pqStr.SizeGet(), 3u);

    // Into a caller's buffer: an item longer than the buffer is refused untouched.
    CParamQueue pqBuf;
    ASSERT_TRUE(pqBuf.PushBack("abcdef"));
    char sz[4] = "xyz";
    EXPECT_FALSE(pqBuf.PopFront(sz, sizeof(sz)));
    EXPECT_STREQ(sz, "xyz");
    // The whole item is still queued: 4 bytes of length and 7 of text with its terminating zero.
    // That is why the larger buffer can take it afterwards.
    EXPECT_EQ(pqBuf.SizeGet(), 11u);
    char szBig[16];
    EXPECT_TRUE(pqBuf.PopFront(szBig, sizeof(szBig)));
    EXPECT_STREQ(szBig, "abcdef");
}

TEST(ParamQueue, AssignmentStartsAtFirstUnreadItem)
{
    CParamQueue pq;
    ASSERT_TRUE(pq.PushBack(1));
    ASSERT_TRUE(pq.PushBack("two"));
    ASSERT_TRUE(pq.PushBack(3));
    int i = 0;
    // Moves the read position past the first item, so the copy has to start inside the source's
    // buffer and not at its beginning.
    ASSERT_TRUE(pq.PopFront(i));
    CParamQueue copy;
    copy = pq;
    EXPECT_EQ(copy.SizeGet(), pq.SizeGet());
    CString cs;
    ASSERT_TRUE(copy.PopFront(cs));
    EXPECT_STREQ(cs, "two");
    ASSERT_TRUE(copy.PopFront(i));
    EXPECT_EQ(i, 3);

    unsigned char* pDetached = nullptr;
    unsigned int nDetached = 0;
    pq.Detach(pDetached, nDetached);
    // The item "two" takes 4 + 4 bytes and the integer 4, together 12; the integer popped earlier
    // is not counted.
    EXPECT_EQ(nDetached, 12u);
    EXPECT_EQ(pq.SizeGet(), 0u);
    CParamQueue attached;
    // The detached block has no owner between the two calls; Attach hands it to the new queue, and
    // the test frees nothing itself.
    attached.Attach(pDetached, nDetached);
    ASSERT_TRUE(attached.PopFront(cs));
    EXPECT_STREQ(cs, "two");
}

TEST(ParamQueue, GrowsAndKeepsUnreadContent)
{
    CParamQueue pq;
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(pq.PushBack(i));
    // Half of the items are read before more are pushed, so the later pushes work on a queue whose
    // unread part does not start at the buffer's start.
    for (int i = 0; i < 500; ++i) {
        int v = -1;
        ASSERT_TRUE(pq.PopFront(v));
        ASSERT_EQ(v, i);
    }
    for (int i = 1000; i < 1500; ++i)
        ASSERT_TRUE(pq.PushBack(i));
    for (int i = 500; i < 1500; ++i) {
        int v = -1;
        ASSERT_TRUE(pq.PopFront(v));
        ASSERT_EQ(v, i);
    }
    EXPECT_EQ(pq.SizeGet(), 0u);
}

TEST_F(FifoPair, JobFrameOfHelpRequestIsGolden)
{
    CJobData job;
    job.m_eJobType = eRequestAction;
    job.m_csCmdLine = "-h";
    ASSERT_EQ(job.ToFifo(m_Writer), 0u);
    // The caller did not set the pid; ToFifo filled it in with that of the sending process.
    EXPECT_EQ(job.m_pidClient, getpid());
    const Bytes sent = ReadAll();
    EXPECT_EQ(sent.size(), 19u);
    EXPECT_EQ(sent, JobFrameH(static_cast<uint32_t>(getpid())));

    WriteRaw(JobFrameH(1234));
    CJobData in;
    ASSERT_EQ(in.FromFifo(m_Reader, 0), 0u);
    EXPECT_EQ(in.m_eJobType, eRequestAction);
    EXPECT_STREQ(in.m_csCmdLine, "-h");
    EXPECT_EQ(in.m_pidClient, 1234);
}

TEST_F(FifoPair, JobFrameReaderCases)
{
    struct Case {
        const char* name;
        Bytes bytes;
        uint32_t expected;
    };
    Bytes accept;
    // This type carries neither a length word nor a payload, so four bytes are a complete frame.
    Put32(accept, 202);
    Bytes unknown;
    Put32(unknown, 200);
    Bytes stalled;
    Put32(stalled, 201);
    // The length word promises 11 bytes but only the 7 of the string item follow, so the pid is
    // missing and the reader runs out of data.
    Put32(stalled, 11);
    PutStr(stalled, "-h");
    Bytes typeOnlyPart = {0xC9, 0x00};
    Bytes badString;  // the string item claims more than the payload holds
    Put32(badString, 201);
    // All 8 promised bytes do arrive: the string's length word of 100 and the pid. The frame is
    // therefore malformed (31) and not incomplete (232).
    Put32(badString, 8);
    Put32(badString, 100);
    Put32(badString, 1234);
    const Case cases[] = {
        {"acceptance", accept, 0},
        {"refused type", unknown, 31},
        {"payload stalls before the pid", stalled, 232},
        {"half a type word", typeOnlyPart, 232},
        {"string item longer than payload", badString, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRaw(c.bytes);
        CJobData in;
        EXPECT_EQ(in.FromFifo(m_Reader, 0), c.expected);
        // Refused and stalled cases may leave bytes behind; draining them gives the next case an
        // empty pipe.
        ReadAll();
    }
}

TEST_F(FifoPair, FrameWrittenInStepsIsReadWhole)
{
    // A writer that sends type, length and payload with separate writes and
    // pauses between them: each read of the frame waits its full time-out.
    Bytes session;
    Put32(session, 101);
    // The item "careful" takes a length word of 4 and 8 bytes of text with its terminating zero.
    Put32(session, 12);
    PutStr(session, "careful");
    const struct Case {
        const char* name;
        Bytes frame;
    } cases[] = {{"job frame", JobFrameH(1234)}, {"session frame", session}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pauses have to run beside the reader, hence a thread. A failing ASSERT in it only
        // leaves the lambda; the reader then runs into its time-out.
        std::thread client([&] {
            const Bytes parts[] = {Bytes(c.frame.begin(), c.frame.begin() + 4),
                                   Bytes(c.frame.begin() + 4, c.frame.begin() + 8),
                                   Bytes(c.frame.begin() + 8, c.frame.end())};
            for (size_t i = 0; i < 3; ++i) {
                if (i != 0)
                    usleep(300 * 1000);
                ASSERT_EQ(write(m_Writer.m_iFile, parts[i].data(), parts[i].size()),
                          static_cast<ssize_t>(parts[i].size()));
            }
        });
        // The first byte is the low byte of the type word: 201 for the job frame, 101 for the
        // session frame.
        if (c.frame[0] == 201) {
            CJobData in;
            EXPECT_EQ(in.FromFifo(m_Reader, 10), 0u);
            EXPECT_EQ(in.m_eJobType, eRequestAction);
            EXPECT_STREQ(in.m_csCmdLine, "-h");
            EXPECT_EQ(in.m_pidClient, 1234);
        } else {
            CSessionData in;
            EXPECT_EQ(in.FromFifo(m_Reader, 10), 0u);
            EXPECT_EQ(in.m_eMsgType, eWarning);
            CString cs;
            EXPECT_TRUE(in.PopFront(cs));
            EXPECT_STREQ(cs, "careful");
        }
        // The thread uses the loop's case by reference and must end before the next round;
        // destroying it unjoined would also terminate the program.
        client.join();
        EXPECT_TRUE(ReadAll().empty());
    }
}

TEST_F(FifoPair, FrameStalledPastTimeOutDoesNotTakeTheNextClientsFrame)
{
    // Frames that stop after their type word, after their length word and
    // inside their payload: 232 once the time-out has passed at that step,
    // and the next client's frame is read as its own, not as their rest.
    Bytes afterType;
    Put32(afterType, 201);
    // Each buffer extends the one before by one step, so the three cases differ only in where the
    // frame stops. The last holds 7 of its 11 payload bytes and lacks the pid.
    Bytes afterLength = afterType;
    Put32(afterLength, 11);
    Bytes inPayload = afterLength;
    PutStr(inPayload, "-h");
    const struct Case {
        const char* name;
        Bytes stalled;
    } cases[] = {
        {"after the type word", afterType}, {"after the length word", afterLength}, {"inside the payload", inPayload}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteRaw(c.stalled);
        CJobData first;
        EXPECT_EQ(first.FromFifo(m_Reader, 2), 232u);
        // Sent only after the first read has given up. If the reader still waited for the rest of
        // the old frame, these bytes would be taken as that rest and the second read would fail.
        WriteRaw(JobFrameH(1234));
        CJobData second;
        ASSERT_EQ(second.FromFifo(m_Reader, 2), 0u);
        EXPECT_STREQ(second.m_csCmdLine, "-h");
        EXPECT_EQ(second.m_pidClient, 1234);
    }
}

TEST_F(FifoPair, RefusedFrameIsDroppedWholeAndNeverParsed)
{
    struct Case {
        const char* name;
        Bytes head;
    };
    Bytes tooLong;
    Put32(tooLong, 201);
    Put32(tooLong, BFLASH_PAYLOAD_MAX + 1);
    Bytes unknownType;
    Put32(unknownType, 200);
    const Case cases[] = {{"length over the limit", tooLong}, {"unknown type", unknownType}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A job frame hidden in what the refused frame carries.
        Bytes frame = c.head;
        // The hidden frame is valid in itself. A reader that only skipped the refused header would
        // accept it as a job from pid 4321, so the second read must find no data.
        const Bytes hidden = JobFrameH(4321);
        frame.insert(frame.end(), hidden.begin(), hidden.end());
        WriteRaw(frame);
        CJobData in;
        EXPECT_EQ(in.FromFifo(m_Reader, 0), 31u);
        CJobData after;
        EXPECT_EQ(after.FromFifo(m_Reader, 0), 232u);
        EXPECT_NE(after.m_pidClient, 4321);
        EXPECT_TRUE(ReadAll().empty());
    }
}

TEST_F(FifoPair, OversizedPayloadsAreRefused)
{
    CJobData job;
    job.m_eJobType = eRequestAction;
    job.m_csCmdLine = std::string(5000, 'x').c_str();
    // The command line alone exceeds what a payload may hold; the frame is refused before a byte
    // of it reaches the pipe.
    EXPECT_EQ(job.ToFifo(m_Writer), 31u);
    EXPECT_TRUE(ReadAll().empty());

    // A length word above the bound is refused before anything more is read.
    Bytes big;
    Put32(big, 102);
    Put32(big, BFLASH_PAYLOAD_MAX + 1);
    Put32(big, 0x55AA55AA);
    WriteRaw(big);
    CSessionData sd;
    EXPECT_EQ(sd.FromFifo(m_Reader, 0), 31u);
    Bytes rest = ReadAll();
    // Only the type and length words were taken; the four bytes left are the word pushed behind
    // them.
    ASSERT_EQ(rest.size(), 4u);

    // The largest payload that fits a pipe's atomic write still travels.
    CSessionData out;
    out.m_eMsgType = eInfo;
    // Exactly the maximum is allowed, both on writing and on reading; one byte more is the refused
    // case above.
    std::vector<uint8_t> payload(BFLASH_PAYLOAD_MAX, 0x41);
    ASSERT_TRUE(out.PushBack(payload.data(), static_cast<unsigned>(payload.size())));
    ASSERT_EQ(out.ToFifo(m_Writer), 0u);
    CSessionData in;
    ASSERT_EQ(in.FromFifo(m_Reader, 0), 0u);
    EXPECT_EQ(in.SizeGet(), BFLASH_PAYLOAD_MAX);
}

TEST_F(FifoPair, FrameGoesOutWholeOrNotAtAll)
{
    // One page of pipe, filled so that a 19-byte frame no longer fits: a frame
    // written in pieces would leave its type word behind.
    ASSERT_EQ(fcntl(m_Writer.m_iFile, F_SETPIPE_SZ, 4096), 4096);
    // Leaves 10 bytes free: room for the type and length words, but not for 19 bytes. A
    // non-blocking pipe write of this small size goes in whole or fails.
    const Bytes filler(4096 - 10, 0xEE);
    WriteRaw(filler);
    CJobData job;
    job.m_eJobType = eRequestAction;
    job.m_csCmdLine = "-h";
    EXPECT_EQ(job.ToFifo(m_Writer), 29u);
    EXPECT_EQ(ReadAll(), filler);
}

TEST_F(FifoPair, SessionFramesByType)
{
    Bytes b;
    Put32(b, 50);  // refused: only its type word is taken
    // Type 113 has no length word, so the next four bytes already start the progress frame: type
    // 103, length 4, value 42.
    Put32(b, 113);
    Put32(b, 103);
    Put32(b, 4);
    Put32(b, 42);
    WriteRaw(b);
    CSessionData sd;
    EXPECT_EQ(sd.FromFifo(m_Reader, 0), 31u);
    // The same object is read into repeatedly. This read works only if the refusal before it
    // consumed exactly one word.
    EXPECT_EQ(sd.FromFifo(m_Reader, 0), 0u);
    EXPECT_EQ(sd.m_eMsgType, eJobDone);
    EXPECT_EQ(sd.SizeGet(), 0u);
    ASSERT_EQ(sd.FromFifo(m_Reader, 0), 0u);
    EXPECT_EQ(sd.m_eMsgType, eProgress);
    int n = 0;
    ASSERT_TRUE(sd.PopFront(n));
    EXPECT_EQ(n, 42);
    EXPECT_EQ(sd.FromFifo(m_Reader, 0), 232u);

    CSessionData out;
    out.m_eMsgType = eWarning;
    ASSERT_TRUE(out.PushBack("careful"));
    ASSERT_EQ(out.ToFifo(m_Writer), 0u);
    Bytes expected;
    Put32(expected, 101);
    Put32(expected, 12);
    PutStr(expected, "careful");
    EXPECT_EQ(ReadAll(), expected);

    // A FIFO object that was never opened is refused in both directions with the same code as a
    // bad frame.
    CIpcFifo closed;
    EXPECT_EQ(out.ToFifo(closed), 31u);
    EXPECT_EQ(out.FromFifo(closed, 0), 31u);
}

TEST(JobFrame, FlatAndQueueForms)
{
    CJobData job;
    job.m_eJobType = eRequestAction;
    job.m_csCmdLine = "-h";
    const Bytes frame = JobFrameH(static_cast<uint32_t>(getpid()));

    // Exactly fill word + 19 bytes of frame: fits.
    Bytes flat(4 + frame.size(), 0);
    ASSERT_EQ(job.ToFlat(flat.data(), static_cast<int>(flat.size())), 0u);
    Bytes expected;
    // The fill word counts the frame behind it and not itself: 19, in a buffer of 23 bytes.
    Put32(expected, 19);
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(flat, expected);
    // With 22 bytes the frame misses its last byte, and the result is 111 instead of a cut frame.
    Bytes tooSmall(flat.size() - 1, 0);
    EXPECT_EQ(job.ToFlat(tooSmall.data(), static_cast<int>(tooSmall.size())), 111u);

    CJobData in;
    ASSERT_EQ(in.FromFlat(flat.data(), static_cast<int>(flat.size())), 0u);
    EXPECT_STREQ(in.m_csCmdLine, "-h");
    EXPECT_EQ(in.m_pidClient, getpid());
    EXPECT_EQ(in.FromFlat(flat.data(), static_cast<int>(flat.size())), 31u);  // consumed

    // Every type ToFlat writes comes back, 203 and 0 included.
    for (E_BFLASH_MSG eType : {eShutdownKernel, eAccept, eEmpty}) {
        SCOPED_TRACE(eType);
        CJobData bare;
        bare.m_eJobType = eType;
        Bytes buf(16, 0);
        ASSERT_EQ(bare.ToFlat(buf.data(), static_cast<int>(buf.size())), 0u);
        CJobData back;
        // Starts from a type that is not in the list, so the comparison fails if FromFlat leaves
        // the member untouched.
        back.m_eJobType = eReject;
        ASSERT_EQ(back.FromFlat(buf.data(), static_cast<int>(buf.size())), 0u);
        EXPECT_EQ(back.m_eJobType, eType);
    }

    // A fill word claiming more than the buffer holds is refused.
    Bytes lying = expected;
    lying[0] = 200;
    EXPECT_EQ(in.FromFlat(lying.data(), static_cast<int>(lying.size())), 31u);

    CParamQueue pq;
    ASSERT_EQ(job.ToQueue(pq), 0u);
    EXPECT_EQ(QueueBytes(pq), frame);
    ASSERT_EQ(in.FromQueue(pq), 0u);
    EXPECT_STREQ(in.m_csCmdLine, "-h");
    CParamQueue truncated;
    ASSERT_TRUE(truncated.PushBack(201));
    // Announces 1000 payload bytes and supplies none. The refusal also clears the command line
    // that the successful read above had left in the object.
    ASSERT_TRUE(truncated.PushBack(1000u));
    EXPECT_EQ(in.FromQueue(truncated), 31u);
    EXPECT_TRUE(in.m_csCmdLine.IsEmpty());
}

TEST(SessionFrame, FlatAndQueueFormsCarryEveryFifoType)
{
    // Walks the enumerators by number, so each value between the two ends must be a type that the
    // frame code accepts.
    for (int t = eError; t <= eUpdateArea; ++t) {
        const E_BFLASH_MSG eType = static_cast<E_BFLASH_MSG>(t);
        SCOPED_TRACE(t);
        CSessionData out;
        out.m_eMsgType = eType;
        if (CSessionData::TypeHasPayload(eType)) {
            ASSERT_TRUE(out.PushBack("payload"));
        }
        const unsigned int P = out.SizeGet();

        // Room for the fill, type and length words and the payload: "payload" makes an item of 4 +
        // 8 bytes, so P is 12 and the buffer 24.
        Bytes flat(12 + P, 0);
        ASSERT_EQ(out.ToFlat(flat.data(), static_cast<int>(flat.size())), 0u);
        CSessionData in;
        ASSERT_EQ(in.FromFlat(flat.data(), static_cast<int>(flat.size())), 0u);
        EXPECT_EQ(in.m_eMsgType, eType);
        EXPECT_EQ(QueueBytes(in), QueueBytes(out));
        if (CSessionData::TypeHasPayload(eType)) {
            EXPECT_EQ(in.FromFlat(flat.data(), static_cast<int>(flat.size())), 31u);
        }

        CParamQueue pq;
        ASSERT_EQ(out.ToQueue(pq), 0u);
        CSessionData fromQueue;
        ASSERT_EQ(fromQueue.FromQueue(pq), 0u);
        EXPECT_EQ(fromQueue.m_eMsgType, eType);
        EXPECT_EQ(QueueBytes(fromQueue), QueueBytes(out));
    }
    CSessionData sd;
    sd.m_eMsgType = eInfo;
    Bytes eight(8, 0);
    // Eight bytes hold the fill and type words, but this type also needs a length word.
    EXPECT_EQ(sd.ToFlat(eight.data(), 8), 111u);
    sd.m_eMsgType = static_cast<E_BFLASH_MSG>(50);
    Bytes buf(32, 0);
    EXPECT_EQ(sd.ToFlat(buf.data(), 32), 31u);
    CParamQueue pq;
    EXPECT_EQ(sd.ToQueue(pq), 31u);

    // Payload length beyond what the queue holds.
    CParamQueue lying;
    ASSERT_TRUE(lying.PushBack(102));
    // Claims 64 bytes, while the string item that follows has only 4 + 2 = 6.
    ASSERT_TRUE(lying.PushBack(64u));
    ASSERT_TRUE(lying.PushBack("x"));
    EXPECT_EQ(sd.FromQueue(lying), 31u);
}
