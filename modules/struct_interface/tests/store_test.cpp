// The string store: text placement, text extraction and the flat buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CMultiStoreObj.h"
#include "COvkInfo.h"
#include "ZqTestSupport.h"

namespace {

TEST(OvkStringStore, CopyAssistFirstFormFitsExactlyOrLeavesTheBytes)
{
    // The reader adds room for the NUL to the text's length: "abcd" takes 5 bytes, from offset 5
    // to the end at 10, so it just fits.
    std::vector<char> b(10, 'x');
    uint32_t ulOfs = 99;
    EXPECT_EQ(0u, CMultiStoreBase::CopyAssist(b.data(), 10, ulOfs, "abcd", 5));
    EXPECT_EQ(5u, ulOfs);
    EXPECT_EQ(0, memcmp(b.data() + 5, "abcd", 5));

    std::vector<char> c(10, 'x');
    CTraceCapture trace;
    // One character more needs 6 bytes and would end at 11, so the call returns 1 and the buffer
    // keeps its filler.
    EXPECT_EQ(1u, CMultiStoreBase::CopyAssist(c.data(), 10, ulOfs, "abcde", 5));
    EXPECT_EQ(std::string(10, 'x'), std::string(c.begin(), c.end()));
    EXPECT_NE(std::string::npos, trace.Text().find("Dynamic buffer overrun"));
    EXPECT_NE(std::string::npos, trace.Text().find("ulNewStrSize=6"));
}

TEST(OvkStringStore, CopyAssistSecondFormPlacesBehindThePreviousText)
{
    // "old" at 48 takes 4 bytes with its NUL, so the new text starts at 52. In the last call the
    // 41 bytes of the previous text matter: 0xFFFFFFF0 + 41 is 25 in 32 bits, which would look
    // like a valid offset.
    std::vector<char> b(64, 0);
    uint32_t ulOfs = 0;
    EXPECT_EQ(0u, CMultiStoreBase::CopyAssist(b.data(), 64, ulOfs, "next", 48, "old"));
    EXPECT_EQ(52u, ulOfs);
    EXPECT_STREQ("next", b.data() + 52);
    // An offset near 4 GiB never wraps into the range.
    EXPECT_EQ(
        1u, CMultiStoreBase::CopyAssist(b.data(), 64, ulOfs, "x", 0xFFFFFFF0u, CString(std::string(40, 'a').c_str())));
}

TEST(OvkStringStore, StringFromStructReadsOnlyInsideTheRange)
{
    // The array is longer than the range of 20, so a zero does follow the text in memory, but just
    // outside what may be read.
    char s[24] = {};
    memcpy(s + 15, "abcde", 5);  // its NUL would be at 20
    // Old content shows that a refused read clears the target instead of leaving it alone.
    CString cs = "stale";
    CMultiStoreBase::StringFromStruct(cs, s, 0, 20);
    EXPECT_TRUE(cs.IsEmpty());
    CMultiStoreBase::StringFromStruct(cs, s, 15, 20);
    EXPECT_TRUE(cs.IsEmpty());
    CMultiStoreBase::StringFromStruct(cs, s, 20, 20);
    EXPECT_TRUE(cs.IsEmpty());
    // With its NUL at 19, the last byte of the range, the text is complete and one character
    // shorter.
    s[19] = 0;
    CMultiStoreBase::StringFromStruct(cs, s, 15, 20);
    EXPECT_STREQ("abcd", cs);
    CMultiStoreBase::StringFromStruct(cs, nullptr, 15, 20);
    EXPECT_TRUE(cs.IsEmpty());

    // The checked reader refuses what the plain one reads as empty; offset 0 stays empty.
    s[19] = 'e';
    EXPECT_FALSE(CMultiStoreBase::StringFromStructChecked(cs, s, 15, 20));
    EXPECT_FALSE(CMultiStoreBase::StringFromStructChecked(cs, s, 20, 20));
    EXPECT_TRUE(CMultiStoreBase::StringFromStructChecked(cs, s, 0, 20));
    EXPECT_TRUE(cs.IsEmpty());
}

TEST(OvkStringStore, VariableStringSetCutsInFrontOfTheLastByte)
{
    std::vector<char> b(12, 'x');
    // The result is the offset behind the NUL, 3 + 4 = 7, where the next text of the chain goes.
    EXPECT_EQ(7u, CMultiStoreBase::VariableStringSet(b.data(), "abc", 3, 12));
    EXPECT_STREQ("abc", b.data() + 3);
    // Five bytes are left, so four characters and a NUL remain of the text. The result is 11, the
    // offset of that NUL, not one behind it.
    EXPECT_EQ(11u, CMultiStoreBase::VariableStringSet(b.data(), "defghij", 7, 12));
    EXPECT_EQ(0, memcmp(b.data() + 7, "defg", 5));
    // Every later text of the chain is empty.
    EXPECT_EQ(11u, CMultiStoreBase::VariableStringSet(b.data(), "k", 11, 12));
    EXPECT_EQ(0, b[11]);
}

TEST(OvkStringStore, FlatBufferTakesTheNeededSizeAndKeepsALargerOne)
{
    COvkOemInfo info;
    ASSERT_EQ(134u, info.StructMaxSize());
    ASSERT_TRUE(info.InitFlatBuffer(0));
    EXPECT_EQ(134u, info.GetFlatBufferSize());
    const tagZqOemInfo* p = info.GetStructPtr();
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(134u, p->ulSize);
    EXPECT_EQ(170u, p->dwVersion);
    // A request below the 134 bytes needed changes nothing, and pointers already handed out stay
    // good.
    ASSERT_TRUE(info.InitFlatBuffer(100));
    EXPECT_EQ(134u, info.GetFlatBufferSize());
    EXPECT_EQ(p, info.GetStructPtr());
    // After growth the pointer is fetched anew, because p may refer to the old buffer.
    ASSERT_TRUE(info.InitFlatBuffer(200));
    EXPECT_EQ(200u, info.GetFlatBufferSize());
    EXPECT_EQ(200u, info.GetStructPtr()->ulSize);
}

}  // namespace
