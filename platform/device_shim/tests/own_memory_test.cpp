// The caller's own memory as the shim reaches it: whole ranges of any size
// are copied, and a range that is not all there is a fault, never a crash
// (also under qemu-i386, in the 32-bit tree).
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "COwnMemory.h"

namespace {

uint64_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(OwnMemory, CopiesRangesOfAnySizeBothWays)
{
    devsim::COwnMemory mem;
    for (size_t n : {size_t(0), size_t(1), size_t(4096), size_t(65537), size_t(3 << 20) + 123}) {
        std::vector<uint8_t> caller(n), seen(n, 0);
        for (size_t i = 0; i < n; ++i)
            caller[i] = static_cast<uint8_t>(i * 7 + i / 4096);
        ASSERT_TRUE(mem.Read(Address(caller.data()), seen.data(), n)) << n;
        EXPECT_TRUE(seen == caller) << n;

        std::vector<uint8_t> answer(n, 0x5A), target(n, 0);
        ASSERT_TRUE(mem.Write(Address(target.data()), answer.data(), n)) << n;
        EXPECT_TRUE(target == answer) << n;
    }
}

TEST(OwnMemory, RangesTheProcessDoesNotHaveAreFaults)
{
    devsim::COwnMemory mem;
    const size_t nPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* pv = mmap(nullptr, 2 * nPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, pv);
    uint8_t* p = static_cast<uint8_t*>(pv);
    ASSERT_EQ(0, mprotect(p + nPage, nPage, PROT_NONE));
    std::vector<uint8_t> buf(16, 0x11);

    EXPECT_TRUE(mem.Read(Address(p + nPage - 16), buf.data(), 16));
    EXPECT_FALSE(mem.Read(Address(p + nPage - 8), buf.data(), 16)) << "runs into a page that is not there";
    EXPECT_FALSE(mem.Write(Address(p + nPage - 8), buf.data(), 16)) << "runs into a page that is not there";
    EXPECT_FALSE(mem.Read(8, buf.data(), 4)) << "page zero";
    EXPECT_FALSE(mem.Write(8, buf.data(), 4)) << "page zero";

    ASSERT_EQ(0, mprotect(p, nPage, PROT_READ));
    EXPECT_FALSE(mem.Write(Address(p), buf.data(), 4)) << "read-only page";
    EXPECT_TRUE(mem.Read(Address(p), buf.data(), 4));
    if (sizeof(void*) == 4) {
        EXPECT_FALSE(mem.Read(uint64_t(1) << 32, buf.data(), 4)) << "beyond a 32-bit caller's addresses";
    }
    munmap(pv, 2 * nPage);
}

}  // namespace
