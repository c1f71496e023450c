/*
 * Tests the owned byte block and the found-file record with its name joiner. The block tests go
 * through copying, replacing, emptying and zeroed allocation, and check pointer and size together
 * because an empty block must have a null pointer and size 0. The record tests check that copies
 * keep their fields.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "CFoundFile.h"
#include "CMemBlk.h"

TEST(MemBlk, AssignCopiesAndReplaces)
{
    CMemBlk blk;
    EXPECT_EQ(blk.PtrGet(), nullptr);
    EXPECT_EQ(blk.SizeGet(), 0u);

    unsigned char abData[] = {1, 2, 3, 4, 5, 6, 7, 8};
    blk.Assign(abData, sizeof(abData));
    ASSERT_NE(blk.PtrGet(), nullptr);
    EXPECT_NE(blk.PtrGet(), abData);
    EXPECT_EQ(blk.SizeGet(), 8u);
    // Changing the source afterwards shows that the block holds its own copy.
    abData[0] = 99;
    EXPECT_EQ(blk.PtrGet()[0], 1);

    // The old bytes are freed (the leak checker would tell) and replaced.
    const unsigned char abOther[] = {9, 8, 7};
    blk.Assign(abOther, sizeof(abOther));
    ASSERT_EQ(blk.SizeGet(), 3u);
    EXPECT_EQ(memcmp(blk.PtrGet(), abOther, 3), 0);

    // A part of the block's own bytes is copied before they are freed.
    blk.Assign(blk.PtrGet() + 1, 2);
    // The block held 9, 8, 7; two bytes from offset 1 leave 8, 7.
    ASSERT_EQ(blk.SizeGet(), 2u);
    EXPECT_EQ(blk.PtrGet()[0], 8);
    EXPECT_EQ(blk.PtrGet()[1], 7);
}

TEST(MemBlk, EmptyInputsLeaveAnEmptyBlock)
{
    const unsigned char abData[] = {1, 2};
    struct {
        const unsigned char* pData;
        unsigned int size;
    } const aCases[] = {{nullptr, 16}, {abData, 0}, {nullptr, 0}};
    for (const auto& c : aCases) {
        CMemBlk blk;
        // The block is filled first, so that a null pointer afterwards proves the old bytes were
        // dropped and not merely never set.
        blk.Assign(abData, 2);
        blk.Assign(c.pData, c.size);
        EXPECT_EQ(blk.PtrGet(), nullptr);
        EXPECT_EQ(blk.SizeGet(), 0u);
    }
}

TEST(MemBlk, SizeSetGivesWritableBytes)
{
    CMemBlk blk;
    blk.SizeSet(64);
    ASSERT_NE(blk.PtrGet(), nullptr);
    EXPECT_EQ(blk.SizeGet(), 64u);
    // Writes the full size, then reads index 63, the last of the 64 bytes.
    memset(blk.PtrGet(), 0xA5, blk.SizeGet());
    EXPECT_EQ(blk.PtrGet()[63], 0xA5);

    blk.SizeSet(0);
    EXPECT_EQ(blk.PtrGet(), nullptr);
    EXPECT_EQ(blk.SizeGet(), 0u);
}

TEST(FoundFile, DefaultsAndCopy)
{
    CFoundFile empty;
    EXPECT_TRUE(empty.m_csName.IsEmpty());
    EXPECT_EQ(empty.m_iPackageIndex, -1);

    CFoundFile f;
    f.m_csName = "BupInfo2.xml";
    f.m_Time = CTime(2024, 3, 5, 14, 32, 0);
    f.m_ulLocation = 4;
    f.m_iPackageIndex = 2;
    std::vector<CFoundFile> list(1, f);
    // The source element lies in the vector that is growing, so the copy must survive a possible
    // reallocation.
    list.push_back(list[0]);
    for (const CFoundFile& c : list) {
        EXPECT_STREQ(c.m_csName, "BupInfo2.xml");
        EXPECT_EQ(c.m_Time, f.m_Time);
        EXPECT_EQ(c.m_ulLocation, 4u);
        EXPECT_EQ(c.m_iPackageIndex, 2);
    }
}

TEST(FoundFile, ToStringJoinsTheRange)
{
    const std::vector<CString> names = {"a.bin", "b.xml", "c"};
    CString csText("stale");
    EXPECT_STREQ(ToString(names.begin(), names.end(), csText), "a.bin, b.xml, c");
    EXPECT_STREQ(csText, "a.bin, b.xml, c");
    EXPECT_STREQ(ToString(names.begin() + 1, names.begin() + 2, csText), "b.xml");
    // An empty range must also clear the "b.xml" left by the call before.
    EXPECT_STREQ(ToString(names.begin(), names.begin(), csText), "");
}
