// tyxoacpi core: the _DSM function-mask rule, binding and the request argument.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include "tyxoacpi_core.h"
}

namespace {

// Checks how the tyxoacpi core turns a function-0 answer into availability and how it packs a
// request. FakeAcpi stands behind the core's two callbacks: Query hands out the prepared answer,
// and Run keeps a copy of the argument and returns requestResult. The tests build answers with
// Integer and Buffer, pass them through init and add, and compare what the core reports with the
// expected mask rule.
struct FakeAcpi {
    tyxoacpi_answer answer{};
    int requestResult = 0;
    std::vector<uint8_t> lastArg;

    // The unnamed device argument is ignored, which is why the tests can pass nullptr to add and
    // remove.
    static void Query(void* ctx, void*, tyxoacpi_answer* a) { *a = static_cast<FakeAcpi*>(ctx)->answer; }
    static int Run(void* ctx, const drv_u8* arg)
    {
        FakeAcpi* f = static_cast<FakeAcpi*>(ctx);
        f->lastArg.assign(arg, arg + TYXOACPI_ARG_SIZE);
        return f->requestResult;
    }
};

tyxoacpi_answer Integer(uint64_t v)
{
    tyxoacpi_answer a{};
    a.kind = TYXOACPI_ANSWER_INTEGER;
    a.integer = v;
    return a;
}

tyxoacpi_answer Buffer(std::vector<uint8_t> bytes)
{
    tyxoacpi_answer a{};
    a.kind = TYXOACPI_ANSWER_BUFFER;
    // Clamped to the 8 bytes that are copied into the answer; with an empty vector the copy is
    // skipped, as data() may then be null.
    a.length = (uint32_t)std::min<size_t>(bytes.size(), 8);
    if (a.length)
        std::memcpy(a.bytes, bytes.data(), a.length);
    return a;
}

TEST(TyxoAcpi, FunctionMaskDecidesAvailability)
{
    tyxoacpi_answer other{};
    other.kind = TYXOACPI_ANSWER_OTHER;
    // The rows need bit 0 and bit 1 together. Integer 3 has both, 2 lacks bit 0 and 1 lacks bit 1;
    // buffer {0x01, 0x02} reads as 0x0201, where bit 1 is clear as well.
    struct Row {
        const char* what;
        tyxoacpi_answer answer;
        int exists;
    } rows[] = {
        {"integer 3", Integer(3), 1},
        {"integer 2 (bit 0 missing)", Integer(2), 0},
        {"integer 1 (no request function)", Integer(1), 0},
        {"integer with more functions", Integer(0xFF), 1},
        {"buffer {0x03}", Buffer({0x03}), 1},
        {"buffer {0x01, 0x02}", Buffer({0x01, 0x02}), 0},
        {"buffer {0x03, 0x00}", Buffer({0x03, 0x00}), 1},
        {"empty buffer", Buffer({}), 0},
        {"a package or string", other, 0},
        {"no answer (method missing)", tyxoacpi_answer{}, 0},
    };
    for (const Row& r : rows) {
        FakeAcpi f;
        f.answer = r.answer;
        tyxoacpi_ops ops{&f, FakeAcpi::Query, FakeAcpi::Run};
        tyxoacpi s;
        tyxoacpi_core_init(&s, &ops);
        // Add returns 0 even for an answer that does not qualify; only the exists query tells the
        // difference.
        EXPECT_EQ(tyxoacpi_core_add(&s, nullptr), 0) << r.what;
        EXPECT_EQ(tyxoacpi_core_exists(&s), r.exists) << r.what;
        EXPECT_EQ(tyxoacpi_core_remove(&s, nullptr), 0);
        EXPECT_EQ(tyxoacpi_core_exists(&s), r.exists) << "remove leaves it";
    }
}

TEST(TyxoAcpi, MaskRule)
{
    EXPECT_FALSE(tyxoacpi_mask_supports(0xFF, 0)) << "no functions asked";
    // Every requested bit has to be present: 0x7 covers 0x6, while 0x5 lacks bit 1.
    EXPECT_TRUE(tyxoacpi_mask_supports(0x7, 0x6));
    EXPECT_FALSE(tyxoacpi_mask_supports(0x5, 0x6));
    tyxoacpi_answer a = Buffer({1, 2, 3, 4, 5, 6, 7, 8});
    uint64_t mask = 0;
    ASSERT_TRUE(tyxoacpi_answer_mask(&a, &mask));
    EXPECT_EQ(mask, 0x0807060504030201ull) << "byte i gives bits 8i to 8i+7";
}

TEST(TyxoAcpi, RequestPacksThreeAddressesAndReportsFailure)
{
    FakeAcpi f;
    f.answer = Integer(3);
    tyxoacpi_ops ops{&f, FakeAcpi::Query, FakeAcpi::Run};
    tyxoacpi s;
    tyxoacpi_core_init(&s, &ops);
    // No add comes before this, so the request is expected to reach Run without a prior binding.
    EXPECT_EQ(tyxoacpi_core_request(&s, 0x11223344, 0x55667788, 0x99AABBCCDDull), 0);
    uint64_t v[3];
    // The size is asserted first because the copy below reads 24 bytes, three 64-bit words, from
    // the vector.
    ASSERT_EQ(f.lastArg.size(), 24u);
    std::memcpy(v, f.lastArg.data(), 24);
    EXPECT_EQ(v[0], 0x11223344u);
    EXPECT_EQ(v[1], 0x55667788u);
    EXPECT_EQ(v[2], 0x99AABBCCDDull);
    f.requestResult = -DRV_ENODEV;
    EXPECT_EQ(tyxoacpi_core_request(&s, 1, 2, 3), -DRV_ENODEV) << "a lookup failure is not hidden";
}

}  // namespace
