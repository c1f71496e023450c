/*
 * Exercises GUID parsing and formatting, the structure holder beneath it, the owning GUID set, and
 * the id, status and property lookups. GuidOf turns the shared byte constant into an EFI_GUID, so
 * expected values rest on the memory layout and not on the parser being tested. A holder either
 * views foreign memory or owns a copy, and the tests tell the two apart through IsWriteable and by
 * comparing m_p. The tests share constants but no changing state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "CEfiGuid.h"
#include "ZqTestSupport.h"

namespace {

// 8C8CE578-8A3D-4F1C-9935-896185C32DD3 as it lies in memory.
const uint8_t kFfs2Bytes[16] = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                                0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};

// Copies instead of casting, because a byte array need not be aligned for EFI_GUID. On a
// little-endian host the bytes 78 E5 8C 8C become Data1 0x8C8CE578.
EFI_GUID GuidOf(const uint8_t* b)
{
    EFI_GUID g;
    memcpy(&g, b, sizeof(g));
    return g;
}

// A plain byte array has alignment 1 and no padding, so a uint8_t buffer can be viewed as a Wide
// and sizeof is exactly 24.
struct Wide {
    uint8_t b[24];
};

// A holder whose logical size depends on its contents, as the FFS header's does.
class CLargeAware : public CEfiStructT<Wide> {
public:
    // Bit 0 of the first byte selects 32 bytes over 24. An empty holder answers 24, so the size
    // can be asked before anything is attached. A buffer with that bit set must really hold 32
    // bytes.
    size_t SizeGet() const override { return (m_p && (m_p->b[0] & 1)) ? 32 : 24; }
};

TEST(EfiGuid, TextFormAndParsing)
{
    CString cs;
    const EFI_GUID g = GuidOf(kFfs2Bytes);
    EXPECT_STREQ(CEfiGuid::Guid2Str(g, cs), "8C8CE578-8A3D-4F1C-9935-896185C32DD3");
    EXPECT_EQ(g.Data1, 0x8C8CE578u);

    // A text that fails to parse still gives a valid holder, one with the null GUID. Parsing stops
    // after the last digit, so trailing text is accepted, while a missing digit, a wrong separator
    // or a non-hex digit is refused.
    struct Case {
        const char* text;
        bool fParses;
    } cases[] = {
        {"{8c8ce578-8a3d-4f1c-9935-896185c32dd3}", true},
        {"8C8CE578-8A3D-4F1C-9935-896185C32DD3", true},
        {"8c8ce578-8a3d-4f1c-9935-896185c32dd3 trailing text", true},
        {"8c8ce578 8a3d-4f1c-9935-896185c32dd3", false},
        {"{8c8ce578-8a3d-4f1c-9935-896185c32dd", false},
        {"8c8ce578-8a3d-4f1c-9935-896185c32dX3", false},
        {"8c8ce578-", false},
        {"", false},
        {"{", false},
    };
    for (const Case& c : cases) {
        // An exact-size copy, so ASan sees any read past the text.
        std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
        CEfiGuid guid(text.data());
        // The comparison below reads through m_p, so the test must stop here if the holder is
        // empty.
        ASSERT_TRUE(guid.IsValid()) << c.text;
        EXPECT_EQ(memcmp(guid.m_p, c.fParses ? kFfs2Bytes : reinterpret_cast<const uint8_t*>(&CEfiGuid::EfiGuidNull),
                         16),
                  0)
            << c.text;
    }
    EXPECT_TRUE(CEfiGuid(static_cast<const char*>(nullptr)) == CEfiGuid::EfiGuidNull);
}

TEST(EfiGuid, WellKnownNamesAndValueOrder)
{
    // Seeded to make a write visible: for a GUID with a known name ToString returns that name and
    // leaves cs alone.
    CString cs = "untouched";
    CEfiGuid image("06dc8ecb-97d5-4edf-85f3-c9b410977f53");
    EXPECT_STREQ(image.ToString(cs), "OEM_IMAGE_INFO_FF_GUID");
    EXPECT_STREQ(cs, "untouched");
    CEfiGuid secure("F8C3629C-F583-4B6B-8B1E-4EB2DB99BDEE");
    EXPECT_STREQ(secure.ToString(cs), "OEM_SECUREFLASH_CONTROL_FF_GUID");
    CEfiGuid other(GuidOf(kFfs2Bytes));
    EXPECT_STREQ(other.ToString(cs), "8C8CE578-8A3D-4F1C-9935-896185C32DD3");

    // Data1 0x00000100 is above 0x000000FF as a number, below it byte by byte.
    CEfiGuid a("000000FF-0000-0000-0000-000000000000");
    CEfiGuid b("00000100-0000-0000-0000-000000000000");
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    // The cast selects the base class operator, which compares memory: b starts with 00 01 and a
    // with FF 00, so the order is the reverse of the numeric one above. GuidCompare agrees with
    // the byte order. Sorting and searching must therefore use the same comparison.
    EXPECT_TRUE(static_cast<const CEfiStructT<EFI_GUID>&>(b) < static_cast<const CEfiStructT<EFI_GUID>&>(a));
    EXPECT_GT(GuidCompare(a.GuidGet(), b.GuidGet()), 0);
    EXPECT_TRUE(a == CEfiGuid("000000ff-0000-0000-0000-000000000000"));
    EXPECT_TRUE(a != b);

    CEfiGuid copy;
    copy = other;
    EXPECT_TRUE(copy == other);
    EXPECT_NE(copy.m_p, other.m_p);
    CString dump;
    copy.DumpIt(2, dump);
    EXPECT_EQ(zqtest::CountOf(std::string(dump), "CEfiGuid(this="), 1);
    EXPECT_EQ(zqtest::CountOf(std::string(dump), "     EFI_GUID(this="), 1);
}

TEST(EfiStructT, ViewsOwnedCopiesAndGrowth)
{
    Wide bytes;
    memset(bytes.b, 0x11, sizeof(bytes.b));
    {
        CEfiStructT<Wide> view;
        // Size 0 attaches the bytes as a view. The holder reports the full structure size but is
        // not writeable and must not free them.
        view._s_attach(&bytes, 0);
        EXPECT_TRUE(view.IsValid());
        EXPECT_FALSE(view.IsWriteable());
        EXPECT_EQ(view.SizeGet(), sizeof(Wide));
        Wide other;
        memset(other.b, 0x22, sizeof(other.b));
        view = &other;  // the holder now owns a fresh copy
        EXPECT_TRUE(view.IsWriteable());
        EXPECT_NE(view.m_p, &bytes);
        EXPECT_EQ(bytes.b[0], 0x11);
    }  // destroying the former view leaves the stack bytes alone (ASan would complain)

    uint8_t* owned = new uint8_t[sizeof(Wide)]();
    {
        CEfiStructT<Wide> holder;
        holder._s_attach(reinterpret_cast<Wide*>(owned), sizeof(Wide));
        // Detaching returns the same pointer and empties the holder, so its destructor has nothing
        // to free and the delete[] below is the single release.
        EXPECT_EQ(holder._s_detach(), reinterpret_cast<Wide*>(owned));
        EXPECT_TRUE(holder.IsUninitialized());
    }
    delete[] owned;

    // A 32-byte header assigned to a 24-byte holder grows it.
    uint8_t large[32];
    // The first value is 1, whose set bit 0 makes SizeGet answer 32. The values run from 1 to 94
    // without repeats, so a shortened copy would show in the comparison.
    for (int i = 0; i < 32; ++i)
        large[i] = static_cast<uint8_t>(i * 3 + 1);
    CLargeAware src;
    src._s_attach(reinterpret_cast<Wide*>(large), 0);
    CLargeAware dst;
    // The largest size_t stands for no explicit size, and the holder falls back to its 24 bytes.
    ASSERT_TRUE(dst.s_allocate(static_cast<size_t>(-1)));
    EXPECT_EQ(dst.size, 24u);
    dst = src;
    // The assignment goes by the source's SizeGet. Going by sizeof(Wide) would drop the last 8
    // bytes.
    EXPECT_EQ(dst.size, 32u);
    EXPECT_TRUE(dst == src);
    EXPECT_EQ(dst.CheckSum8(), src.CheckSum8());

    CEfiStructT<Wide> same;
    // Shares the pointer instead of copying, so the holder is a view and depends on the array
    // behind src staying alive.
    same.s_assign_to_same_reference(src);
    EXPECT_EQ(same.m_p, src.m_p);
    EXPECT_FALSE(same.IsWriteable());

    CEfiStructT<Wide> empty;
    EXPECT_EQ(empty.CheckSum8(), 0);
    EXPECT_EQ(empty.CheckSum16(), 0);
    EXPECT_FALSE(empty.IsValid());
}

TEST(EfiStructT, TextChecksumsAndWrite)
{
    CEfiGuid g(GuidOf(kFfs2Bytes));
    CString cs;
    // The qualified call bypasses the GUID's own ToString and gets the base class dump, which
    // shows the bytes in memory order.
    EXPECT_STREQ(g.CEfiStructT<EFI_GUID>::ToString(cs),
                 "Size=16, Data=78 e5 8c 8c 3d 8a 1c 4f 99 35 89 61 85 c3 2d d3");
    // A plain sum cut to 8 bits: the bytes add up to 0x7A7, so the result is 0xA7.
    unsigned sum = 0;
    for (uint8_t b : kFfs2Bytes)
        sum += b;
    EXPECT_EQ(g.CheckSum8(), static_cast<uint8_t>(sum));
    // The same over little-endian 16-bit words, the first being 0xE578. The total 0x47931 is cut
    // to 0x7931.
    unsigned wsum = 0;
    for (int i = 0; i < 16; i += 2)
        wsum += kFfs2Bytes[i] | kFfs2Bytes[i + 1] << 8;
    EXPECT_EQ(g.CheckSum16(), static_cast<uint16_t>(wsum));
    CStoreObjMem so;
    EXPECT_TRUE(g.S_Write(so));
    ASSERT_EQ(so.SizeGet(), 16u);
    EXPECT_EQ(memcmp(so.BaseAddressGet(), kFfs2Bytes, 16), 0);
    const EFI_GUID value = g;
    EXPECT_EQ(value.Data1, 0x8C8CE578u);
}

TEST(EfiGuidSet, OwnsMembersAndConvertsTexts)
{
    CEfiGuidSet set;
    set.insert(new CEfiGuid("8c8ce578-8a3d-4f1c-9935-896185c32dd3"));
    set.insert(new CEfiGuid("8c8ce578-8a3d-4f1c-9935-896185c32dd3"));
    // Equal GUIDs held at different addresses both stay, so the set does not remove duplicates.
    // The lookup below still goes by value.
    EXPECT_EQ(set.size(), 2u);
    EXPECT_NE(set.find(GuidOf(kFfs2Bytes)), set.end());
    EXPECT_EQ(set.find(CEfiGuid::EfiGuidNull), set.end());

    std::vector<CString> texts = {"5473C07A-3DCB-4DCA-BD6F-1E9689E7349A", "not a guid"};
    // Replaces the two earlier members. The text that does not parse is not skipped but enters as
    // the null GUID.
    set = texts;
    std::vector<CString> back;
    set.Get(back);
    ASSERT_EQ(back.size(), 2u);
    std::sort(back.begin(), back.end());
    EXPECT_STREQ(back[0], "00000000-0000-0000-0000-000000000000");
    EXPECT_STREQ(back[1], "5473C07A-3DCB-4DCA-BD6F-1E9689E7349A");
}

TEST(EfiLookups, IdTablesStatusNamesAndPropertyMap)
{
    // Row 0 holds the fallback text and the row with an empty text ends the table. Id 9 therefore
    // yields "unknown", and the row after the end is not reached.
    const IdString table[] = {{0, "unknown"}, {0, "zero"}, {7, "seven"}, {9, ""}, {9, "after end"}};
    EXPECT_STREQ(MscId2Str(table, 0), "zero");  // search starts at row 1
    EXPECT_STREQ(MscId2Str(table, 7), "seven");
    EXPECT_STREQ(MscId2Str(table, 9), "unknown");

    EXPECT_STREQ(EfiStatus2Str(0), "EFI_SUCCESS");
    EXPECT_STREQ(EfiStatus2Str(1), "EFI_WARN_UNKNOWN_GLYPH ");
    EXPECT_STREQ(EfiStatus2Str(3), "EFI_WARN_WRITE_FAILURE ");
    // Error codes have the top bit set, with the error number below it. Numbers without a name,
    // such as error 0x1D or warning 5, give the unknown text.
    EXPECT_STREQ(EfiStatus2Str(static_cast<int>(0x80000005u)), "EFI_BUFFER_TOO_SMALL");
    EXPECT_STREQ(EfiStatus2Str(static_cast<int>(0x8000001Fu)), "EFI_END_OF_FILE");
    EXPECT_STREQ(EfiStatus2Str(static_cast<int>(0x8000001Du)), "<unknown EFI status>");
    EXPECT_STREQ(EfiStatus2Str(5), "<unknown EFI status>");

    CEfiPropertyMap map;
    map[CString("VersionString")] = CString("1.0");
    CEfiPropertyMap copy;
    copy[CString("old")] = CString("x");
    // Assignment replaces the contents, so the "old" entry is gone and the size is 1, not 2.
    copy = map;
    EXPECT_EQ(copy.size(), 1u);
    EXPECT_STREQ(copy[CString("VersionString")], "1.0");
    CString dump;
    copy.DumpIt(0, dump);
    EXPECT_EQ(zqtest::CountOf(std::string(dump), "CEfiPropertyMap(this="), 1);
    EXPECT_EQ(zqtest::CountOf(std::string(dump), "1.0"), 0);
}

}  // namespace
