/*
 * Checks the two text forms of the confirmation flags, the match between flag word and bit-field,
 * and the small archive-type and time wrappers. The expected strings pin exact blanks and order.
 */
#include "CConfirmFlags.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfirmFlags, ToString)
{
    CString out = "old";
    // 0x05 sets bits 0 and 2. The first text has no trailing blank, so the second follows it
    // directly, and "old" must be gone.
    EXPECT_STREQ(CConfirmFlags(0x05).ToString(out), "BiosOverwrite/FileOverwriteBootAfterUpdate ");
    EXPECT_STREQ(CConfirmFlags().ToString(out), "");
    EXPECT_STREQ(CConfirmFlags(0xFF).ToString(out),
                 "BiosOverwrite/FileOverwriteBootForUpdate BootAfterUpdate BupInconsistency FileOverwrite "
                 "FullUpdate IgnoreAc WarnDialog ");
}

TEST(ConfirmFlags, ShortCodes)
{
    // Several flags share a code, which appears once: 0x11 gives one "OV " and 0x06 one "BOOT4UPD
    // ". For 0x45, bit 0 gives OV, bit 2 BOOT4UPD and bit 6 <UNKNOWN>.
    const struct {
        uint32_t flags;
        const char* codes;
    } cases[] = {
        {0x00, ""},
        {0x45, "OV BOOT4UPD <UNKNOWN> "},
        {0x11, "OV "},
        {0x10, "OV "},
        {0x20, "AFU "},
        {0x06, "BOOT4UPD "},
        {0x08, "ICONSIST "},
        {0x80, "<UNKNOWN> "},
        {0xFF, "OV AFU BOOT4UPD ICONSIST <UNKNOWN> "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        CConfirmFlags flags(c.flags);
        // Both overloads return a static buffer, so each result is compared before the next call.
        EXPECT_STREQ(ConfirmFlags2Str(flags), c.codes);
        EXPECT_STREQ(ConfirmFlags2Str(flags.Bits()), c.codes);
    }
}

TEST(ConfirmFlags, BitFieldLayoutMatchesTheWord)
{
    ConfirmFlags bits = CConfirmFlags(CConfirmFlags::CF_BOOT_AFTER_UPDATE | CConfirmFlags::CF_WARN_DIALOG).Bits();
    EXPECT_EQ(bits.fBootAfterUpdate, 1u);
    EXPECT_EQ(bits.fWarnDialog, 1u);
    EXPECT_EQ(bits.fOverwrite, 0u);

    CConfirmFlags flags;
    flags.Add(CConfirmFlags::CF_FULL_UPDATE | CConfirmFlags::CF_OVERWRITE);
    flags.Remove(CConfirmFlags::CF_FULL_UPDATE);
    CConfirmFlags copy;
    copy = flags;
    EXPECT_EQ(copy.Get(), CConfirmFlags::CF_OVERWRITE);
    EXPECT_TRUE(copy.IsSet(CConfirmFlags::CF_OVERWRITE));
}

TEST(ArcTypeAndTime, Values)
{
    CArcType type;
    EXPECT_TRUE(type == CArcType::eNone);
    // The assignment yields the enum value, which lets it be compared directly.
    EXPECT_EQ(type = CArcType::eZipArchive, CArcType::eZipArchive);
    EXPECT_TRUE(type == CArcType::eZipArchive);
    type = CArcType::eNoPackage;
    EXPECT_EQ(static_cast<int>(type.Get()), 2);

    CSuperTime t;
    EXPECT_EQ(t.GetTime(), 0);
    t = CTime(1700000000L);
    EXPECT_EQ(t.GetTime(), 1700000000);
    CSuperTime u;
    u = t;
    EXPECT_EQ(u.GetTime(), 1700000000);
}

}  // namespace
