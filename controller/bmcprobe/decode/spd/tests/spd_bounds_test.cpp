// Every getter of every view over images of exactly 608 bytes (positions 0 to
// 607) under AddressSanitizer and UndefinedBehaviorSanitizer: random images,
// all-zero and all-FFh ones, and each one typed as every memory type.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "SpdDecodeAll.h"
#include "SpdImages.h"
#include "SpdLayout.h"

namespace {
const size_t kReadable = SpdPos::kHighest + 1;

TEST(SpdBounds, NoViewReadsPastPosition607)
{
    const unsigned char kTypes[][2] = {{0x80, 0x04}, {0x01, 0x00}, {0x92, 0x09}, {0x92, 0x0B}, {0x23, 0x0C},
                                       {0x23, 0x0D}, {0x30, 0x12}, {0x30, 0x0D}, {0x00, 0x00}};
    testing::internal::CaptureStdout();
    for (unsigned seed = 0; seed < 200; ++seed) {
        std::unique_ptr<unsigned char[]> image(new unsigned char[kReadable]);
        spdtest::Rng r(seed);
        for (size_t i = 0; i < kReadable; ++i)
            image[i] = seed == 0 ? 0 : seed == 1 ? 0xFF : static_cast<unsigned char>(r.Below(256));
        for (const auto& t : kTypes) {
            image[0] = t[0];
            image[2] = t[1];
            spdtest::DecodeAll(image.get(), true);
        }
    }
    const std::string dumps = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(dumps.empty());
}

TEST(SpdBounds, AllZeroImageIsUnknownEverywhere)
{
    unsigned char image[1024] = {};
    SPD spd;
    spd.UseData(image);
    EXPECT_EQ(spd.DeviceType(), 0);
    EXPECT_STREQ(spd.sDeviceType(), "Unknown");
    EXPECT_STREQ(spd.sSPDRevision(), "Unknown");
    EXPECT_EQ(spd.Checksum(), 0);
    EXPECT_EQ(spd.MemoryMarkOffset(), 0xFFFF);
    const SPD_DDR3* d3 = reinterpret_cast<const SPD_DDR3*>(image);
    EXPECT_EQ(d3->SDRAMCycleTime(), 0);  // both timebase divisors 0
    EXPECT_STREQ(d3->sModuleManufacturer(), "Unknown");
}
}  // namespace
