#include <gtest/gtest.h>

#include <cstring>

#include "CEfiGuid.h"

namespace {

TEST(EfiGuid, TextFormShowsTheFieldsAsNumbersInUpperCase)
{
    // 8C8CE578-8A3D-4F1C-9935-896185C32DD3 as it lies in memory.
    const uint8_t bytes[16] = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                               0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
    EFI_GUID guid;
    memcpy(&guid, bytes, sizeof(guid));
    CString cs;
    EXPECT_STREQ(CEfiGuid::Guid2Str(&guid, cs), "8C8CE578-8A3D-4F1C-9935-896185C32DD3");
    EXPECT_STREQ(cs, "8C8CE578-8A3D-4F1C-9935-896185C32DD3");
    EXPECT_EQ(guid.Data1, 0x8C8CE578u);

    CEfiGuid wrapped(guid);
    CEfiGuid copy(wrapped);
    EXPECT_EQ(memcmp(&copy.GuidGet(), bytes, 16), 0);
    EXPECT_STREQ(CEfiGuid::Guid2Str(CEfiGuid().GuidGet(), cs), "00000000-0000-0000-0000-000000000000");
    EXPECT_STREQ(CEfiGuid::Guid2Str(nullptr, cs), "");
}

}  // namespace
