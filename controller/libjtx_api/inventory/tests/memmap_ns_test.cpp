// The memory-mapped transfer device over a fixture PCI tree, /proc/iomem and
// the physical-memory fixture (register and shared-memory windows as plain
// memory), each case in a mount namespace of its own.
#include <sched.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "CDeviceJtxMemMap.h"
#include "InventoryFixture.h"
#include "SmbiosFixture.h"

namespace {

using invtest::Header;
using invtest::PciTree;

const uint16_t kMaker = JTX_MAKER_VENDOR_ID;
// Both bases serve twice: as BAR values in the PCI headers and as the start of the plain-memory
// ranges. The /proc/iomem texts in the tests have to name the same addresses.
const uint64_t kShmem = 0xF8000000;
const uint64_t kRegs = 0xF8100000;

// With the defaults a function has exactly two memory resources, the shared memory first and the
// registers second. A non-zero bar2 adds a third, and bar1 = 0 leaves one.
PciConfigHeader Chip(uint16_t vendor, uint16_t device, uint16_t subVendor, uint16_t subId, uint32_t bar0 = kShmem,
                     uint32_t bar1 = kRegs, uint32_t bar2 = 0)
{
    PciConfigHeader h = Header(vendor, device, 0x0C, 0x07);
    h.subsystemVendorId = subVendor;
    h.subsystemId = subId;
    h.bar[0] = bar0;
    h.bar[1] = bar1;
    h.bar[2] = bar2;
    return h;
}

// PCI functions go into the tree first, then Lay puts everything in place, then the device under
// test looks at it. Every test here keeps that order.
struct Fixture {
    PciTree tree;
    zqtest::TempDir dir{"iomem"};
    smbtest::PhysMem mem;

    // registerBytes sizes only the memory behind the registers; the size the device reads from
    // /proc/iomem comes from the text. The two can therefore disagree, which the failing-Open test
    // uses.
    void Lay(const std::string& iomem, size_t registerBytes = 0x1000)
    {
        tree.Lay();
        invtest::LayProcFile("/proc/iomem", iomem, dir);
        mem.Range(kShmem, 0x20000);
        mem.Range(kRegs, registerBytes);
        mem.Write();
    }
    // Reads the backing file afresh on each call, so it shows what the device wrote through its
    // window. The offset is not checked: offset + 4 must stay within the range.
    uint32_t Word(uint64_t base, uint32_t offset) const
    {
        std::string bytes = zqtest::FileText(mem.Path(base));
        uint32_t w = 0;
        memcpy(&w, bytes.data() + offset, 4);
        return w;
    }
    // Replaces the whole file content with one dword changed. Tests call it while the window is
    // open and expect the device to see the new value. A failed ASSERT leaves only this helper,
    // not the calling test.
    void SetWord(uint64_t base, uint32_t offset, uint32_t value)
    {
        std::string bytes = zqtest::FileText(mem.Path(base));
        memcpy(&bytes[offset], &value, 4);
        ASSERT_TRUE(zqtest::WriteFile(mem.Path(base), bytes));
    }
};

// Range ends are inclusive: f8000000-f801ffff is 0x20000 bytes, the full shared-memory window, and
// the register range is 0x1000 bytes.
const char kIomem[] = "f8000000-f801ffff : shm\nf8100000-f8100fff : regs\n";

struct DetectCase {
    const char* name;
    std::vector<PciConfigHeader> functions;
    const char* iomem;
    uint32_t status;
    uint32_t chip;
};

TEST(CDeviceJtxMemMapDetect, ChipTableAndResourceRules)
{
    // Status 19 goes with chip 0. Two cases hold a valid Pilot-3 behind a bad first function:
    // three resources stop the search there, while shared memory at address 0 lets it go on to the
    // Pilot-3. In that case bar0 = 0x4 is, in PCI terms, a 64-bit memory BAR whose upper half is
    // bar1. Ranges must cover the windows: f8000000-f800ffff is 0x10000 bytes, less than 0x20000,
    // and the AST2600 fails with 0x1000 bytes of registers but passes with 0x40000.
    const DetectCase cases[] = {
        {"Pilot-4 second subsystem", {Chip(kMaker, 0x1228, kMaker, 0x1229)}, kIomem, 0, 4},
        {"Pilot-4 first subsystem", {Chip(kMaker, 0x1228, kMaker, 0x1256)}, kIomem, 0, 4},
        {"Pilot-4 foreign subsystem", {Chip(kMaker, 0x1228, kMaker, 0x1300)}, kIomem, 19, 0},
        {"Pilot-3", {Chip(0x19A2, 0x0800, kMaker, 0x11CC)}, kIomem, 0, 3},
        {"AST2600 foreign subsystem", {Chip(0x1A03, 0x2402, 0x1A03, 0x2403)}, kIomem, 19, 0},
        {"unknown chip", {Chip(0x8086, 0x1228, kMaker, 0x1229)}, kIomem, 19, 0},
        {"three resources end the search",
         {Chip(kMaker, 0x1228, kMaker, 0x1229, kShmem, kRegs, 0xF8200000), Chip(0x19A2, 0x0800, kMaker, 0x11CC)},
         "f8000000-f801ffff : shm\nf8100000-f8100fff : regs\nf8200000-f8200fff : more\n",
         19,
         0},
        {"one resource ends the search", {Chip(kMaker, 0x1228, kMaker, 0x1229, kShmem, 0)}, kIomem, 19, 0},
        {"shared memory at 0, search goes on",
         {Chip(kMaker, 0x1228, kMaker, 0x1229, 0x4, 0x0, kRegs), Chip(0x19A2, 0x0800, kMaker, 0x11CC)},
         "00000000-0001ffff : low\nf8000000-f801ffff : shm\nf8100000-f8100fff : regs\n",
         0,
         3},
        {"shared memory window larger than its range",
         {Chip(kMaker, 0x1228, kMaker, 0x1229)},
         "f8000000-f800ffff : shm\nf8100000-f8100fff : regs\n",
         19,
         0},
        {"AST2600 register window larger than its range", {Chip(0x1A03, 0x2402, 0x1A03, 0x2402)}, kIomem, 19, 0},
        {"AST2600",
         {Chip(0x1A03, 0x2402, 0x1A03, 0x2402)},
         "f8000000-f801ffff : shm\nf8100000-f813ffff : regs\n",
         0,
         6},
    };
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs in a child with its own mount namespace, so one case's mounts can't reach
        // the next. The exit code tells which step failed: 100 for the namespace, 1 for the
        // status, 2 for the chip, 3 for the addresses.
        ASSERT_EQ(zqtest::InChild([&] {
                      if (unshare(CLONE_NEWNS) != 0)
                          return 100;
                      Fixture f;
                      uint8_t dev = 1;
                      // Device numbers rise in list order, so the function that should end or pass
                      // on the search has the lower PCI address.
                      for (const PciConfigHeader& h : c.functions)
                          f.tree.Function(0x3a, dev++, 0, h);
                      f.Lay(c.iomem);
                      CDeviceJtxMemMap m;
                      uint32_t chip = 0;
                      if (m.Detect() != c.status)
                          return 1;
                      if (m.GetChipId(chip) != (c.status == 0) || chip != c.chip)
                          return 2;
                      if (c.status == 0 && (m.SharedMemoryPhysical() != kShmem || m.RegistersPhysical() != kRegs))
                          return 3;
                      return 0;
                  }),
                  0);
    }
}

// The device is declared after the fixture and is therefore destroyed first, while the files
// behind its window still exist.
class Window : public ::testing::Test {
protected:
    void Open(const PciConfigHeader& h, const char* iomem = kIomem, size_t registerBytes = 0x1000)
    {
        f.tree.Function(0x3a, 0, 0, h);
        f.Lay(iomem, registerBytes);
        ASSERT_EQ(m.Detect(), 0u);
        ASSERT_TRUE(m.Open());
        ASSERT_TRUE(m.IsOpen());
    }
    Fixture f;
    CDeviceJtxMemMap m;
};

TEST_F(Window, MessagesAndDoorbells)
{
    EXPECT_FALSE(m.SendMessage(1));  // not open
    Open(Chip(kMaker, 0x1228, kMaker, 0x1229));
    EXPECT_TRUE(m.Open());  // already open

    f.SetWord(kRegs, 0x50, 0x08000000);  // Host2Bmc full
    EXPECT_FALSE(m.SendMessage(0x1234));
    // With the full bit gone the send goes through. Bit 31 is then added to the status and bit 0
    // survives, giving 0x80000001.
    f.SetWord(kRegs, 0x50, 0x00000001);
    EXPECT_TRUE(m.SendMessage(0x1234));
    EXPECT_EQ(f.Word(kRegs, 0x00), 0x1234u);
    EXPECT_EQ(f.Word(kRegs, 0x50), 0x80000001u);

    uint32_t word = 0;
    f.SetWord(kRegs, 0x40, 0x04000000);  // Bmc2Host empty
    EXPECT_FALSE(m.GetMessage(word));
    f.SetWord(kRegs, 0x20, 0xCAFE);
    f.SetWord(kRegs, 0x40, 0x08000000);  // full: reading rings the doorbell
    // Cleared so that the 0x80000000 checked below can only come from GetMessage ringing the
    // doorbell.
    f.SetWord(kRegs, 0x50, 0);
    ASSERT_TRUE(m.GetMessage(word));
    EXPECT_EQ(word, 0xCAFEu);
    EXPECT_EQ(f.Word(kRegs, 0x50), 0x80000000u);

    uint32_t status = 0;
    // The setter stores the whole word: 0x08000000 from above is replaced by 0x55, not merged with
    // it. The Host2Bmc status still holds the doorbell bit left by GetMessage.
    EXPECT_TRUE(m.SetStatusBmc2Host(0x55));
    EXPECT_EQ(f.Word(kRegs, 0x40), 0x55u);
    EXPECT_TRUE(m.GetStatusHost2Bmc(status));
    EXPECT_EQ(status, 0x80000000u);

    EXPECT_TRUE(m.Close());
    EXPECT_FALSE(m.IsOpen());
    EXPECT_FALSE(m.GetMessage(word));
    EXPECT_FALSE(m.GetStatusBmc2Host(status));
    // Closing a closed device succeeds, just as opening an open one does.
    EXPECT_TRUE(m.Close());
}

TEST_F(Window, SharedMemoryByDwords)
{
    Open(Chip(0x19A2, 0x0800, kMaker, 0x11CC));
    const uint8_t data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Writes need an offset and a length that are multiples of 4 and an end inside the window.
    // 0x20000 - 8 + 12 overshoots by 4 bytes and is refused; 0x20000 - 12 + 12 ends exactly at the
    // limit and is accepted.
    EXPECT_TRUE(m.WriteShmem(data, 0, 12));
    EXPECT_FALSE(m.WriteShmem(data, 2, 4));
    EXPECT_FALSE(m.WriteShmem(data, 0, 6));
    EXPECT_FALSE(m.WriteShmem(data, 0x20000 - 8, 12));
    EXPECT_TRUE(m.WriteShmem(data, 0x20000 - 12, 12));
    EXPECT_EQ(f.Word(kShmem, 4), 0x08070605u);

    JtxBytes out;
    ASSERT_TRUE(m.ReadShmem(out, 0, 8));  // dword 0 is never loaded
    EXPECT_EQ(out, (JtxBytes{0xFF, 0xFF, 0xFF, 0xFF, 5, 6, 7, 8}));
    out.clear();
    ASSERT_TRUE(m.ReadShmem(out, 4, 6));  // a final part of one more dword
    EXPECT_EQ(out, (JtxBytes{5, 6, 7, 8, 9, 10}));
    // Reads allow an uneven length but not an uneven offset, an end past the window or a length of
    // 0.
    EXPECT_FALSE(m.ReadShmem(out, 2, 4));
    EXPECT_FALSE(m.ReadShmem(out, 0x20000 - 4, 8));
    EXPECT_FALSE(m.ReadShmem(out, 4, 0));
}

TEST_F(Window, PacketsWrapAndQueueChecks)
{
    Open(Chip(kMaker, 0x1228, kMaker, 0x1256));
    const JtxBytes packet = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint32_t at = 0;
    EXPECT_FALSE(m.SendPacket(packet, at));                          // queues not set
    EXPECT_FALSE(m.SetQueueParams(0x1000, 0x20000, 0x2000, 0x100));  // size equal to the window
    EXPECT_FALSE(m.SetQueueParams(0, 0x100, 0x2000, 0x100));
    EXPECT_FALSE(m.SetQueueParams(0x1000, 0x100, 0x1FF00, 0x200));  // beyond the window
    // Two rings of 16 bytes: SendPacket writes to the one at 0x1000, ReadPacket reads from the one
    // at 0x2000.
    ASSERT_TRUE(m.SetQueueParams(0x1000, 0x10, 0x2000, 0x10));
    // Twelve bytes from offset 8: two dwords fill 0x1008 and 0x100C, the third wraps to 0x1000,
    // and the offset becomes (8 + 12) mod 16 = 4.
    at = 8;
    ASSERT_TRUE(m.SendPacket(packet, at));
    EXPECT_EQ(at, 4u);
    EXPECT_EQ(f.Word(kShmem, 0x1008), 0x04030201u);
    EXPECT_EQ(f.Word(kShmem, 0x100C), 0x08070605u);
    EXPECT_EQ(f.Word(kShmem, 0x1000), 0x0C0B0A09u);
    // A packet length must be a multiple of 4, yet an empty packet counts as sent.
    EXPECT_FALSE(m.SendPacket(JtxBytes(6, 0), at));
    EXPECT_TRUE(m.SendPacket(JtxBytes(), at));

    f.SetWord(kShmem, 0x200C, 0xAABBCCDD);
    f.SetWord(kShmem, 0x2000, 0x11223344);
    JtxBytes out;
    // The first dword comes from 0x200C, the second after the wrap from 0x2000, and the offset
    // ends at (12 + 8) mod 16 = 4.
    uint32_t rd = 0xC;
    ASSERT_TRUE(m.ReadPacket(out, rd, 8));
    EXPECT_EQ(rd, 4u);
    EXPECT_EQ(out, (JtxBytes{0xDD, 0xCC, 0xBB, 0xAA, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_FALSE(m.ReadPacket(out, rd, 6));
    rd = 2;
    EXPECT_FALSE(m.ReadPacket(out, rd, 4));
    rd = 0x10;  // outside the ring
    EXPECT_FALSE(m.ReadPacket(out, rd, 4));
}

TEST_F(Window, Ast2600MapsTheLargeRegisterWindow)
{
    // Message and doorbell registers lie at 0x30000 and 0x30044 on this chip, so the backing
    // memory must be 0x40000 bytes instead of the default 0x1000.
    Open(Chip(0x1A03, 0x2402, 0x1A03, 0x2402), "f8000000-f801ffff : shm\nf8100000-f813ffff : regs\n", 0x40000);
    f.SetWord(kRegs, 0x30044, 0);
    EXPECT_TRUE(m.SendMessage(0x77));
    EXPECT_EQ(f.Word(kRegs, 0x30000), 0x77u);
    EXPECT_EQ(f.Word(kRegs, 0x30044), 0x80000000u);
}

TEST_F(Window, OpenWithoutDetectionFails)
{
    EXPECT_FALSE(m.Open());
    f.tree.Function(0x3a, 0, 0, Chip(kMaker, 0x1228, kMaker, 0x1229));
    f.Lay(kIomem, 0x10);  // register range in the fixture too short to map
    // Detection passes because /proc/iomem still promises 0x1000 bytes; only the mapping in Open
    // meets the 0x10 bytes really there. The failed Open must not leave the device half open.
    ASSERT_EQ(m.Detect(), 0u);
    EXPECT_FALSE(m.Open());
    EXPECT_FALSE(m.IsOpen());
}

}  // namespace

namespace {

// No driver node, no agent: the library finds the controller through its
// PCI window.
TEST(JtxDetect, FindsTheWindowWithoutADriverNode)
{
    Fixture f;
    f.tree.Function(0x3a, 0, 0, Header(0x8086, 0x1234, 2));
    f.tree.Function(0x3b, 0, 0, Chip(0x1A03, 0x2402, 0x1A03, 0x2402));
    f.Lay("f8000000-f801ffff : shm\nf8100000-f813ffff : regs\n", 0x40000);
    unsetenv("ZQ_JTXSIM_SOCKET");
    jtxtest::JtxLibrary jtx;
    ASSERT_TRUE(jtx.Open(JTX_LIBRARY));
    EXPECT_EQ(jtx.Detect(), 1);
    EXPECT_EQ(jtx.GetLastErrorCode(), 0);
    EXPECT_EQ(jtx.GetConnectionType(), 1);
}

TEST(JtxDetect, NoWindowNoController)
{
    Fixture f;
    // Only the subsystem id, 0x2403 instead of 0x2402, differs from a function that is accepted.
    // The library then reports 19, the status the device class gives for the same mismatch.
    f.tree.Function(0x3b, 0, 0, Chip(0x1A03, 0x2402, 0x1A03, 0x2403));
    f.Lay("f8000000-f801ffff : shm\nf8100000-f813ffff : regs\n", 0x40000);
    jtxtest::JtxLibrary jtx;
    ASSERT_TRUE(jtx.Open(JTX_LIBRARY));
    EXPECT_EQ(jtx.Detect(), 0);
    EXPECT_EQ(jtx.GetLastErrorCode(), 19);
}

}  // namespace
