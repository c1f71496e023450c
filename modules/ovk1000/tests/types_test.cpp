/*
 * Checks the small container types: a string map, a string set with its text form, and a memory
 * block that owns its bytes and can write them to a file.
 */
#include <gtest/gtest.h>

#include "Ovk1000Types.h"
#include "ZqTestSupport.h"

TEST(Ovk1000Types, StrMapKeepsTheFirstValue)
{
    CStrMap map;
    map.Add("Logo", "first");
    map.Add("Logo", "second");
    CString cs = "unchanged";
    EXPECT_TRUE(map.Find("Logo", cs));
    EXPECT_STREQ("first", cs);
    cs = "unchanged";
    // Keys are matched by exact case, and a miss leaves the output string alone.
    EXPECT_FALSE(map.Find("logo", cs));
    EXPECT_STREQ("unchanged", cs);
}

TEST(Ovk1000Types, StringSetTextsAndCopies)
{
    CStringSet set;
    CString cs = "old";
    EXPECT_STREQ("", set.ToString(cs));
    set.insert("Passwords");
    set.insert("Logo");
    EXPECT_STREQ("Logo, Passwords", set.ToString(cs));

    CStringSet copy;
    // Leaving out an item the set does not contain gives a full copy.
    set.CopySetWithoutItemTo(copy, "Setup");
    EXPECT_EQ(set, copy);
    CStringSet without;
    set.CopySetWithoutItemTo(without, "Logo");
    EXPECT_STREQ("Passwords", without.ToString(cs));

    without.Insert(set);
    EXPECT_EQ(set, without);
}

TEST(Ovk1000Types, MemBlkOwnsAndSaves)
{
    zqtest::TempDir dir;
    CMemBlk blk;
    EXPECT_FALSE(blk.SaveTo((dir / "empty.bin").c_str()));
    EXPECT_FALSE(zqtest::FileText(dir / "empty.bin").size() > 0);
    // FileText cannot tell a missing file from an empty one, so access proves that saving an empty
    // block creates none.
    EXPECT_NE(0, access((dir / "empty.bin").c_str(), F_OK));

    blk.Attach(new unsigned char[3]{1, 2, 3}, 3);
    blk.Attach(new unsigned char[2]{0xAB, 0xCD}, 2);  // the first block is freed (ASan checks)
    EXPECT_EQ(2u, blk.SizeGet());
    EXPECT_TRUE(blk.SaveTo((dir / "blk.bin").c_str()));
    EXPECT_EQ((zqtest::Bytes{0xAB, 0xCD}), zqtest::FileBytes(dir / "blk.bin"));
    EXPECT_FALSE(blk.SaveTo((dir / "no/folder.bin").c_str()));

    // A size of 0 leaves the block empty even though a real pointer was handed in.
    blk.Attach(new unsigned char[4], 0);
    EXPECT_EQ(nullptr, blk.PtrGet());
    EXPECT_EQ(0u, blk.SizeGet());
}
