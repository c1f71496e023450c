// The byte stream of the driver fuzz targets: the same input gives the same
// values whatever the compiler.
#include <gtest/gtest.h>

#include "../fuzz/FuzzInput.h"

TEST(DriverFuzzInput, WordsTakeTheirBytesInOrder)
{
    const uint8_t ab[] = {0x01, 0x02, 0x03, 0x04};
    drvfuzz::Input in{ab, sizeof(ab)};
    EXPECT_EQ(in.Word(), 0x030201u);
    EXPECT_EQ(in.Word(), 0x04u) << "a short word is filled with 0";
    EXPECT_EQ(in.Byte(), 0u);
}
