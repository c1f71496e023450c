// The transfer-driver device against the simulated controller, which answers
// the node's controls inside this program. Runs in a private namespace: the
// node and /sys/module are the test's own.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "CDeviceJtxDriver.h"
#include "JtxDriverIoctl.h"
#include "JtxSimInProcess.h"
#include "JtxTestSupport.h"

namespace {

using jtxtest::Sim;

// Opens a fresh device on a newly made node for each test. mknod fails if the node is already
// there, so the setup counts on a namespace without it. The simulator's hooks are shared state and
// are reset before Open, which a leftover refuseOpen would make fail.
class Driver : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(mknod(kJtxDriverNode, S_IFCHR | 0600, makedev(240, 0)), 0);
        Sim().intercept = nullptr;
        Sim().refuseOpen = false;
        ASSERT_TRUE(dev.Open());
    }
    std::string Control(const std::string& c) { return Sim().model.Control(c); }
    // Reads 4 bytes through the device in native byte order. It uses EXPECT because ASSERT macros
    // cannot return from a function that has a result.
    uint32_t Dword(uint32_t offset)
    {
        JtxBytes b;
        EXPECT_TRUE(dev.ReadShmem(b, offset, 4));
        uint32_t v = 0;
        memcpy(&v, b.data(), 4);
        return v;
    }

    CDeviceJtxDriver dev;
};

TEST_F(Driver, DetectByStatOnly)
{
    CDeviceJtxDriver other;
    // This second device is never opened, so Detect has to get its answer without a handle, as the
    // -1 at the end confirms.
    EXPECT_EQ(other.Detect(), 0u);
    ASSERT_EQ(unlink(kJtxDriverNode), 0);
    EXPECT_EQ(other.Detect(), 19u);
    EXPECT_EQ(other.Io().getHandle(), -1);  // nothing opened
}

TEST_F(Driver, ChipStatusAndWords)
{
    uint32_t chip = 0;
    EXPECT_TRUE(dev.GetChipId(chip));
    EXPECT_EQ(chip, 3u);
    EXPECT_TRUE(dev.SetStatusHost2Bmc(0x40A00000u));
    uint32_t status = 0;
    EXPECT_TRUE(dev.GetStatusHost2Bmc(status));
    // Masked, because the register holds further bits besides those written, such as the one
    // tested next.
    EXPECT_EQ(status & 0x40A00000u, 0x40A00000u);
    EXPECT_TRUE(status & 0x04000000u);  // empty
    EXPECT_TRUE(dev.GetStatusBmc2Host(status));

    uint32_t word = 0;
    EXPECT_FALSE(dev.GetMessage(word));  // 0 bytes delivered: no message, not an error
    EXPECT_TRUE(dev.SendMessage(0x00000002));
    EXPECT_TRUE(dev.GetMessage(word));
    EXPECT_EQ(word & 0xFF, 3u);  // InitShmemAck
    // The status write comes first although the chip id was read before it, so that read leaves no
    // entry in the transcript.
    EXPECT_EQ(Sim().model.Transcript().front(), "H2B status 0x40A00000");
}

TEST_F(Driver, DeliveredCountsOtherThanTheBlockFail)
{
    uint32_t word = 0, chip = 0, status = 0;
    JtxBytes out = {1, 2, 3};
    uint32_t offset = 0;
    ASSERT_TRUE(dev.SetQueueParams(0x100, 0x1000, 0x1100, 0x1000));
    // Each count is wrong for its call: 2 or 0 where 4 bytes are due, 15 where 16 data bytes and
    // the head make 24, and 31 where 24 and the head make 32. The last one is a single byte short.
    struct Case {
        int delivered;
        std::function<bool()> call;
    } cases[] = {
        {2, [&] { return dev.GetStatusHost2Bmc(status); }},
        {2, [&] { return dev.GetChipId(chip); }},
        {0, [&] { return dev.GetStatusBmc2Host(status); }},
        {15, [&] { return dev.ReadShmem(out, 0, 16); }},  // size + 7
        {31, [&] { return dev.ReadPacket(out, offset, 24); }},
    };
    Control("word 0x00000105");
    for (Case& c : cases) {
        // Set again for every case, as a short delivery affects one call only; the GetChipId at
        // the end of the test succeeds without a reset.
        Control("short-delivery " + std::to_string(c.delivered));
        EXPECT_FALSE(c.call()) << c.delivered;
    }
    Control("short-delivery 2");
    EXPECT_FALSE(dev.GetMessage(word));
    EXPECT_TRUE(dev.GetChipId(chip));
}

TEST_F(Driver, SharedMemoryAndSizeFieldCheck)
{
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_TRUE(dev.WriteShmem(data, 0x200, 8));
    JtxBytes out;
    EXPECT_TRUE(dev.ReadShmem(out, 0x200, 8));
    EXPECT_EQ(out, JtxBytes(data, data + 8));
    EXPECT_EQ(Dword(32), 0x48535024u);

    // A size field that differs from the requested size is refused.
    Control("size-field-delta 4");
    out.assign(3, 9);
    // The size field says 12 for 8 requested bytes, and 4 in the second try below. Both must fail,
    // since the check asks for equality and not for a minimum.
    EXPECT_FALSE(dev.ReadShmem(out, 0x200, 8));
    Control("size-field-delta -4");
    EXPECT_FALSE(dev.ReadShmem(out, 0x200, 8));
    EXPECT_FALSE(dev.ReadShmem(out, 0x7FFFFFF0, 8));  // the driver refuses
    // The two refusals before left the three filler bytes in place, so it is the failed control
    // that emptied the vector.
    EXPECT_TRUE(out.empty());
}

TEST_F(Driver, PacketsWrapAtTheQueueEnd)
{
    ASSERT_TRUE(dev.SetQueueParams(0x100, 0x40, 0x140, 0x40));
    JtxBytes packet(24);
    for (size_t i = 0; i < packet.size(); ++i)
        packet[i] = static_cast<uint8_t>(i + 1);
    // 16 of the 24 bytes fit between 0x30 and 0x40 and the other 8 continue at the ring's start.
    // So offset 0x30 holds bytes 1 to 4 and offset 0 holds bytes 17 to 20, which read as
    // 0x14131211 in little-endian order.
    uint32_t w = 0x30;
    EXPECT_TRUE(dev.SendPacket(packet, w));
    EXPECT_EQ(w, 0x08u);  // 0x30 + 24 wraps at 0x40
    EXPECT_EQ(Dword(0x100 + 0x30), 0x04030201u);
    EXPECT_EQ(Dword(0x100), 0x14131211u);

    // The receive ring holds what the controller wrote; ReadPacket appends.
    const uint8_t ring[8] = {0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xB4};
    // Lays out 8 ring bytes across the end: 4 in the last word at 0x3C and 4 at the start. The
    // 0xEE already in out shows that ReadPacket appends.
    ASSERT_TRUE(dev.WriteShmem(ring, 0x140 + 0x3C, 4));
    ASSERT_TRUE(dev.WriteShmem(ring + 4, 0x140, 4));
    JtxBytes out = {0xEE};
    uint32_t r = 0x3C;
    EXPECT_TRUE(dev.ReadPacket(out, r, 8));
    EXPECT_EQ(r, 4u);
    EXPECT_EQ(out, (JtxBytes{0xEE, 0xA1, 0xA2, 0xA3, 0xA4, 0xB1, 0xB2, 0xB3, 0xB4}));

    // A failed control empties the vector.
    r = 0x44;
    // 0x44 lies outside the 0x40 ring. The refusal must also leave the offset as it was.
    EXPECT_FALSE(dev.ReadPacket(out, r, 8));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(r, 0x44u);

    // Driver quirk on demand: the offset at the queue end instead of 0.
    Control("quirk-queue-end on");
    // 0x28 + 24 is exactly 0x40. SendPacket hands on the driver's offset without wrapping it, so
    // callers can meet the ring size itself as an offset.
    w = 0x28;
    EXPECT_TRUE(dev.SendPacket(packet, w));
    EXPECT_EQ(w, 0x40u);
}

TEST_F(Driver, QueueParamsBlockAndRefusal)
{
    EXPECT_TRUE(dev.SetQueueParams(0x100, 0x8000, 0x8100, 0x8000));
    EXPECT_EQ(Sim().model.Transcript().back(), "queue params 0x00000100 0x00008000 0x00008100 0x00008000");
    Control("refuse-queue-params on");
    EXPECT_FALSE(dev.SetQueueParams(0x100, 0x8000, 0x8100, 0x8000));
}

TEST_F(Driver, ClosedHandleAndRefusedOpen)
{
    EXPECT_TRUE(dev.Close());
    EXPECT_TRUE(dev.Close());
    uint32_t chip = 7;
    EXPECT_FALSE(dev.GetChipId(chip));
    // The successful Close reset the last error to 0 and getHandle recorded none, so IoControl
    // falls back to 22.
    EXPECT_EQ(dev.Io().LastError(), 22u);
    uint32_t returned = 5;
    EXPECT_FALSE(dev.Io().IoControl(IOCTL_JTX_GET_CHIP_ID, &returned, nullptr, 0, &chip, 4));
    EXPECT_EQ(returned, 0u);

    Sim().refuseOpen = true;
    CDeviceJtxDriver refused;
    EXPECT_FALSE(refused.Open());
    // Here the errno of the failed open is what LastError reports.
    EXPECT_EQ(refused.Io().LastError(), static_cast<uint32_t>(EACCES));
}

TEST_F(Driver, BlockFamilyAndNullOutput)
{
    // A block-family control that the driver answers with success 0 fails.
    Sim().intercept = [](unsigned long code, void* arg, int& answer) {
        if (!CDeviceIo::IsBlockFamily(static_cast<uint32_t>(code)))
            return false;
        LA_DRIVER_IOCTRL* b = static_cast<LA_DRIVER_IOCTRL*>(arg);
        b->bytesReturned = 12;
        // Success depends on the input size, so one hook serves both outcomes: 4 input bytes fail,
        // 1 succeeds. The ioctl result of 32 differs from the block's 12 to show which of the two
        // is reported.
        b->success = b->inSize == 1;
        answer = 32;
        return true;
    };
    uint8_t in[4] = {0};
    uint32_t returned = 99;
    EXPECT_FALSE(dev.Io().IoControl(0x80207355u, &returned, in, 4, nullptr, 0));
    // The failed call must give 0, although the block already said 12.
    EXPECT_EQ(returned, 0u);
    EXPECT_TRUE(dev.Io().IoControl(0xC0207367u, &returned, in, 1, nullptr, 0));
    EXPECT_EQ(returned, 12u);
    Sim().intercept = nullptr;
    // Output size 0 or no output buffer: nothing copied back, still true.
    EXPECT_TRUE(dev.Io().IoControl(IOCTL_JTX_GET_CHIP_ID, &returned, nullptr, 0, nullptr, 4));
    // The driver's count is still reported when there is no buffer to copy into.
    EXPECT_EQ(returned, 4u);
}

TEST_F(Driver, DriverInfoFromSysModule)
{
    std::string name = "kept", version = "kept";
    EXPECT_FALSE(dev.GetDriverInfo(name, version));
    // With no version file yet, the call fails before it sets the name.
    EXPECT_EQ(name, "kept");
    jtxtest::MakeDirs("/sys/module/lf_jtx");
    zqtest::WriteFile("/sys/module/lf_jtx/version", "2.7.1");
    EXPECT_TRUE(dev.GetDriverInfo(name, version));
    EXPECT_EQ(name, "lf_jtx");
    EXPECT_EQ(version, "2.7.1\n");
}

TEST(DeviceIo, PerThreadHandles)
{
    ASSERT_EQ(mknod(kJtxDriverNode, S_IFCHR | 0600, makedev(240, 0)), 0);
    // Made with new so that it can be deleted while the other thread still holds a handle.
    auto* io = new CDeviceIo(true);
    ASSERT_TRUE(io->Open(kJtxDriverNode, kDeviceAccessRead | kDeviceAccessWrite, 3, 3, 0x80));
    // Fetched now because the extension data is to outlive io, which is the only way to reach it.
    CDeviceIoExtensionData* x = io->ExtensionData();
    int64_t mine = io->getHandle();
    EXPECT_GE(mine, 0);
    EXPECT_EQ(io->getHandle(), mine);
    // Open and two getHandle calls on one thread count once.
    EXPECT_EQ(x->threadCount, 1u);

    // 1 tells that the other thread has its handle, 2 lets it end. theirs is a plain variable,
    // read here only after stage has become 1, which orders the write before the read.
    std::atomic<int> stage{0};
    int64_t theirs = -1;
    std::thread other([&] {
        theirs = io->getHandle();
        stage = 1;
        while (stage != 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (stage != 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(theirs, 0);
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(x->threadCount, 2u);
    EXPECT_TRUE(jtxtest::IsSimFd(static_cast<int>(theirs)));

    delete io;  // closes this thread's handle; the other thread still counts
    // Reading x is still valid, since the other thread waits for stage 2 and keeps the count at 1.
    // After the join x is gone and must not be used.
    EXPECT_EQ(x->threadCount, 1u);
    EXPECT_TRUE(x->closing);
    stage = 2;
    other.join();  // its end closes its handle and frees the extension data
    EXPECT_FALSE(jtxtest::IsSimFd(static_cast<int>(theirs)));
}

}  // namespace
