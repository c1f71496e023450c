// The physical-memory mapper against the device shim's /dev/mem over a
// fixture: F0000h 64 KiB, E0000h 128 KiB and a BAR window above 4 GiB.
#include <dlfcn.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "CDeviceBios.h"
#include "JtxTestSupport.h"

namespace {

// Split for Map into a high dword of 0x380 and a low dword of 0x00100000.
const uint64_t kBar = 0x38000100000ull;

// Different seeds make the two ranges differ at the same offset, so a mapping of the wrong one
// shows. At offset 0x10, seed 1 gives 16 * 7 + 1 = 0x71.
std::string Pattern(size_t size, unsigned seed)
{
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i)
        s[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return s;
}

// Each test gets its own folder, range files and map, so a write through a mapping does not reach
// the next test.
class Bios : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Never the machine's own /dev/mem.
        const char* preload = getenv("LD_PRELOAD");
        // RTLD_NOLOAD succeeds only for a library that is already in the process. The variable by
        // itself would not prove that the shim was really loaded.
        ASSERT_TRUE(preload && strstr(preload, "libzqdevshim.so") && dlopen(preload, RTLD_NOW | RTLD_NOLOAD))
            << "the device shim is not preloaded";
        ASSERT_TRUE(dir.Valid());
        ASSERT_TRUE(zqtest::WriteFile(dir / "f0000", Pattern(0x10000, 1)));
        ASSERT_TRUE(zqtest::WriteFile(dir / "e0000", Pattern(0x20000, 2)));
        ASSERT_TRUE(zqtest::WriteFile(dir / "bar", std::string(0x4000, '\0')));
        // One line for each range: the base in hex, a space and the file's path. The / operator
        // binds tighter than +, so each path is complete before it is joined to the text.
        ASSERT_TRUE(zqtest::WriteFile(dir / "map", "f0000 " + dir / "f0000" + "\ne0000 " + dir / "e0000" +
                                                       "\n38000100000 " + dir / "bar" + "\n"));
        setenv("ZQ_PHYSMEM", (dir / "map").c_str(), 1);
    }
    zqtest::TempDir dir{"physmem"};
};

TEST_F(Bios, MapRoundsToPagesAndReplacesTheMapping)
{
    CDeviceBios bios;
    EXPECT_EQ(bios.Map(0, 0xE0000, 0x20000, false), nullptr);  // not connected
    EXPECT_EQ(bios.MemoryDescriptor(), -1);
    bios.Connect();
    const uint8_t* p = static_cast<const uint8_t*>(bios.Map(0, 0xE0000, 0x20000, false));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, bios.MappedAddress());
    EXPECT_EQ(bios.MappedBase(), 0xE0000u);
    EXPECT_EQ(bios.MappedLength(), 0x20000u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 0x20000), Pattern(0x20000, 2));
    int first = bios.MemoryDescriptor();
    EXPECT_GE(first, 0);

    // Mapped without an Unmap in between. The start is rounded down by 0x10 to a page, the length
    // grows by the same amount (0x80 + 0x10 = 0x90), and the returned pointer is moved up again to
    // the address asked for.
    p = static_cast<const uint8_t*>(bios.Map(0, 0xF0010, 0x80, false));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(bios.MappedBase(), 0xF0000u);
    EXPECT_EQ(bios.MappedLength(), 0x90u);
    EXPECT_EQ(p, static_cast<uint8_t*>(bios.MappedAddress()) + 0x10);
    EXPECT_EQ(p[0], static_cast<uint8_t>(Pattern(0x10000, 1)[0x10]));

    EXPECT_TRUE(bios.Unmap());
    EXPECT_EQ(bios.MappedAddress(), nullptr);
    EXPECT_EQ(bios.MemoryDescriptor(), -1);
    EXPECT_EQ(bios.MappedLength(), 0u);
}

TEST_F(Bios, RefusedMappingsLeaveNoDescriptor)
{
    CDeviceBios bios;
    bios.Connect();
    // A good mapping comes first, to show that a refused call also drops the mapping held before
    // it.
    ASSERT_NE(bios.Map(0, 0xF0000, 0x100, false), nullptr);
    EXPECT_EQ(bios.Map(0, 0, 0x100, false), nullptr);  // address 0
    EXPECT_EQ(bios.MappedAddress(), nullptr);
    EXPECT_EQ(bios.MemoryDescriptor(), -1);
    EXPECT_EQ(bios.Map(0, 0xF0000, 0, false), nullptr);       // length 0
    EXPECT_EQ(bios.Map(0, 0xC0000, 0x1000, false), nullptr);  // outside the ranges: refused like a restricted /dev/mem
    EXPECT_EQ(bios.MemoryDescriptor(), -1);
    EXPECT_EQ(bios.MappedLength(), 0u);
    // Ends at 0x101000, while the range ends at 0x100000.
    EXPECT_EQ(bios.Map(0, 0xFF000, 0x2000, false), nullptr);  // runs past F0000h's 64 KiB
    setenv("ZQ_PHYSMEM", (dir / "none").c_str(), 1);
    EXPECT_EQ(bios.Map(0, 0xF0000, 0x100, false), nullptr);  // /dev/mem cannot be opened
    EXPECT_EQ(bios.MemoryDescriptor(), -1);
}

TEST_F(Bios, BarAboveFourGibMapsTheFullAddress)
{
    {
        CDeviceBios bios;
        bios.Connect();
        // The low dword alone is no memory of this machine.
        EXPECT_EQ(bios.Map(0, static_cast<uint32_t>(kBar), 0x100, true), nullptr);
        // volatile, so that the store below is really carried out although nothing in this block
        // reads it back.
        volatile uint32_t* door = static_cast<volatile uint32_t*>(
            bios.Map(static_cast<uint32_t>(kBar >> 32), static_cast<uint32_t>(kBar) + 0x40, 0x100, true));
        ASSERT_NE(door, nullptr);
        EXPECT_EQ(bios.MappedBase(), kBar);
        door[0] = 0x12345678u;
    }  // the destructor unmaps
    // Read from the file after the block has ended, which shows that the store reached the range
    // itself, at offset 0x40.
    std::string bar = zqtest::FileText(dir / "bar");
    uint32_t v = 0;
    memcpy(&v, bar.data() + 0x40, 4);
    EXPECT_EQ(v, 0x12345678u);
}

}  // namespace
