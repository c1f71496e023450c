#include <gtest/gtest.h>
#include "IntelTianoCompress.h"
TEST(Tiano, Empty) {
    UINT32 n = 0;
    EXPECT_EQ(IntelTianoCompress::EfiCompress(nullptr, 0, nullptr, &n), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 16u);
}
