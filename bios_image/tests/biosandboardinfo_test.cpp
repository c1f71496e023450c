/*
 * Pins down the text that CUefiBiosAndBoardInfo makes from a board id, a variant id, an eight-byte
 * BIOS id and either a creator code or a prefix. The helpers turn one object into plain strings,
 * and a table of cases covers the ways a board gets its name. The remaining tests cover the BIOS
 * part, the joined text, the vendor names, and copying. Format calls write into a CString given by
 * the caller, so tests that reuse one buffer check each result before the next call.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "CUefiBiosAndBoardInfo.h"
#include "ZqBuildSettings.h"

namespace {

UEFI_BIOS_ID BiosId(uint8_t v0, uint8_t v1, uint8_t v2, uint8_t v3, uint8_t r0, uint8_t r1, uint8_t r2,
                    uint8_t reserved = 0)
{
    UEFI_BIOS_ID id = {{v0, v1, v2, v3}, {r0, r1, r2}, reserved};
    return id;
}

// Returning std::string makes EXPECT_EQ compare the characters; with const char* on both sides it
// would compare pointers.
std::string Board(const CUefiBiosAndBoardInfo& info)
{
    CString cs;
    return info.FormatBoard(cs);
}

std::string BoardAndVariant(const CUefiBiosAndBoardInfo& info)
{
    CString cs;
    return info.FormatBoardAndVariant(cs);
}

const UEFI_BIOS_ID kBios = BiosId(1, 2, 3, 4, 5, 6, 7);

}  // namespace

TEST(BiosAndBoardInfo, BoardNamesByCreatorAndPrefix)
{
    struct Case {
        uint32_t ulBoard;
        // Two ASCII characters, high byte first: 0x4131 gives 'A' and '1', hence "-A1". Zero adds
        // no suffix, and neither do the secondary creator or an unknown one.
        uint32_t ulVariant;
        uint16_t usCreator;
        const char* pszPrefix;  // null: the constructor with the creator code
        // The primary creator prints four hex digits, the secondary only the low three (0x1234
        // ends in "B234"), and a prefix drops a leading zero, so 0x01B3 becomes "X1B3".
        const char* pszBoard;
        const char* pszBoardAndVariant;
    } cases[] = {
        {0x1234, 0x4131, ZQ_VENDOR_ID_PRIMARY, nullptr, "D1234", "D1234-A1"},
        {0xABCD, 0, ZQ_VENDOR_ID_PRIMARY, nullptr, "DABCD", "DABCD"},
        {0x1234, 0x4131, ZQ_VENDOR_ID_SECONDARY, nullptr, "QVNB234", "QVNB234"},
        {0x1234, 0x4131, 0, nullptr, "####", "####"},
        {0x01B3, 0, 0, "X", "X1B3", "X1B3"},
        {0x1AB3, 0, 0, "X", "X1AB3", "X1AB3"},
        // only the two low bytes of the board id name the board
        {0xFFFF1234, 0, ZQ_VENDOR_ID_PRIMARY, nullptr, "D1234", "D1234"},
    };
    for (const Case& c : cases) {
        CUefiBiosAndBoardInfo info = c.pszPrefix != nullptr
                                         ? CUefiBiosAndBoardInfo(c.ulBoard, c.ulVariant, kBios, c.pszPrefix)
                                         : CUefiBiosAndBoardInfo(c.ulBoard, c.ulVariant, kBios, c.usCreator);
        EXPECT_EQ(c.pszBoard, Board(info)) << std::hex << c.ulBoard;
        EXPECT_EQ(c.pszBoardAndVariant, BoardAndVariant(info)) << std::hex << c.ulBoard;
    }
}

TEST(BiosAndBoardInfo, VariantWithoutSubFunctionLeavesNoNulInTheText)
{
    // The low variant byte is zero here, so only the 'A' from 0x41 may be appended.
    CUefiBiosAndBoardInfo info(0x1234, 0x4100, kBios, ZQ_VENDOR_ID_PRIMARY);
    CString cs;
    info.FormatBoardAndVariant(cs);
    EXPECT_STREQ("D1234-A", cs);
    // EXPECT_STREQ stops at the first NUL and would miss one stored behind the 'A'. The length
    // shows it: five characters for D1234, the dash and the letter make 7.
    EXPECT_EQ(7, cs.GetLength());
}

TEST(BiosAndBoardInfo, BiosTextAndFullText)
{
    CUefiBiosAndBoardInfo info(0x1234, 0x4131, kBios, ZQ_VENDOR_ID_PRIMARY);
    CString cs;
    EXPECT_STREQ("V1.2.3.4 R5.6.7", info.FormatBios(cs));
    // The two parts are joined without a separator.
    EXPECT_STREQ("D1234-A1V1.2.3.4 R5.6.7", info.Format(cs));

    // bytes are unsigned and byte 7 is never shown
    info.BiosSet(BiosId(200, 0, 255, 9, 128, 1, 2, 0xEE));
    EXPECT_STREQ("V200.0.255.9 R128.1.2", info.FormatBios(cs));
}

TEST(BiosAndBoardInfo, VendorCreatorTexts)
{
    CString cs;
    CUefiBiosAndBoardInfo secondary(ZQ_VENDOR_ID_SECONDARY);
    EXPECT_STREQ(ZQ_COMPANY_TEXT_SECONDARY, secondary.FormatBiosVendorCreator(cs));
    CUefiBiosAndBoardInfo primary(ZQ_VENDOR_ID_PRIMARY);
    EXPECT_STREQ(ZQ_COMPANY_TEXT_PRIMARY, primary.FormatBiosVendorCreator(cs));
    CUefiBiosAndBoardInfo other(0x8086);
    EXPECT_STREQ("unknown", other.FormatBiosVendorCreator(cs));
    // The constructor that takes only a creator leaves both ids at zero.
    EXPECT_EQ(0u, other.m_ulBoardId);
    EXPECT_EQ(0u, other.m_ulBoardVariantId);
}

TEST(BiosAndBoardInfo, CopiesCarryAllFiveMembers)
{
    CUefiBiosAndBoardInfo prefixed(0x01B3, 0x4131, kBios, "X");
    CUefiBiosAndBoardInfo copy(prefixed);
    CString cs;
    // A variant was given, yet a prefixed board shows none, so the BIOS text follows "X1B3"
    // directly.
    EXPECT_STREQ("X1B3V1.2.3.4 R5.6.7", copy.Format(cs));

    // Starts out with a nonzero creator, so the last check proves that assignment overwrites it
    // with the prefixed object's zero.
    CUefiBiosAndBoardInfo assigned(ZQ_VENDOR_ID_PRIMARY);
    assigned = prefixed;
    EXPECT_STREQ("X1B3V1.2.3.4 R5.6.7", assigned.Format(cs));
    EXPECT_EQ(0, assigned.m_usEfiCreator);
}
