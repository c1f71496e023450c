// Package judgement and listing of "BupInfo.xml" descriptions.
#include <gtest/gtest.h>

#include "Ovk0021TestModule.h"

namespace {

using ovk21test::Description;
using ovk21test::ModuleTest;
using ovk21test::Running;

// Each row starts from a matching package and system and changes one or both. The version rows
// move the running BIOS, not the package: against the package's 01020304050607, a running
// 01020304050606 makes the package newer and 01020305000000 makes it older.
TEST_F(ModuleTest, BiosPackageAgainstTheRunningBios)
{
    struct {
        const char* pszName;
        std::function<void(Description&, ModuleTest&)> change;
        uint32_t ulRet;
        e_usability eUsability;
        e_consistency eConsistency;
        bool fBios, fNvram;
    } rows[] = {
        {"equal", [](Description&, ModuleTest&) {}, 0, USABILITY_EQUAL_VERSION, CONSISTENCY_COMPLETE_VALID, true,
         false},
        {"newer", [](Description&, ModuleTest& t) { t.System(Running("01020304050606")); }, 0, USABILITY_NEWER_VERSION,
         CONSISTENCY_COMPLETE_VALID, true, false},
        {"older", [](Description&, ModuleTest& t) { t.System(Running("01020305000000")); }, 0, USABILITY_OLDER_VERSION,
         CONSISTENCY_COMPLETE_VALID, true, false},
        {"product name in other case", [](Description& d, ModuleTest&) { d.sProductName = "primergo rx1"; }, 0,
         USABILITY_EQUAL_VERSION, CONSISTENCY_COMPLETE_VALID, true, false},
        {"no product name", [](Description& d, ModuleTest&) { d.sProductName = ""; }, 0, USABILITY_EQUAL_VERSION,
         CONSISTENCY_COMPLETE_VALID, true, false},
        {"other product", [](Description& d, ModuleTest&) { d.sProductName = "PRIMERGO TX9"; }, 0xC5050000,
         USABILITY_EQUAL_VERSION, CONSISTENCY_UNKNOWN_OR_INVALID, false, false},
        {"other product, names ignored",
         [](Description& d, ModuleTest& t) {
             d.sProductName = "PRIMERGO TX9";
             // Set on the module, which outlives the row, so the loop clears it again.
             t.m_module.m_fIgnoreProductName = true;
         },
         0, USABILITY_EQUAL_VERSION, CONSISTENCY_COMPLETE_VALID, true, false},
        {"other board", [](Description&, ModuleTest& t) { t.System(Running("01020304050607", 0xD3A2)); }, 0xC5050000,
         USABILITY_EQUAL_VERSION, CONSISTENCY_UNKNOWN_OR_INVALID, false, false},
        {"other variant",
         [](Description&, ModuleTest& t) { t.System(Running("01020304050607", ovk21test::kFixtureBoard, 0x4341)); },
         0xC5050000, USABILITY_EQUAL_VERSION, CONSISTENCY_UNKNOWN_OR_INVALID, false, false},
        {"running BIOS below the package's minimum",
         [](Description& d, ModuleTest& t) {
             // The package asks for at least 1.2.3.4.0.0.0, and the running 1.2.3.0.0.0.0 is below
             // that. The result is incompatible, although by version alone the package would be
             // newer. The call still returns 0: the verdict is in info.
             zqbios::BiosRecipe r;
             r.fDependency = true;
             const uint8_t min[8] = {1, 2, 3, 4, 0, 0, 0, 0};
             memcpy(r.minBiosId, min, 8);
             d.binary = zqbios::SmallImage(r);
             t.System(Running("01020300000000"));
         },
         0, USABILITY_INCOMPATIBLE_VERSION, CONSISTENCY_UNKNOWN_OR_INVALID, false, false},
        {"package below the running BIOS's minimum",
         [](Description&, ModuleTest& t) {
             // The id at the start of tag 35 ends in 08, one above the package's 07, so the
             // package is too old for this BIOS.
             t.System(Running().AddHex(35, "0102030405060800"
                                           "01ff000000ff0000"));
         },
         0, USABILITY_INCOMPATIBLE_VERSION, CONSISTENCY_UNKNOWN_OR_INVALID, false, false},
        {"package excluded by the running BIOS",
         [](Description&, ModuleTest& t) {
             // Here the id at the start is low enough for the package. The last eight bytes are
             // the package's own id, and that match alone excludes it.
             t.System(Running().AddHex(35, "0100000000000000"
                                           "01ff000000ff0000"
                                           "0102030405060700"));
         },
         0, USABILITY_INCOMPATIBLE_VERSION, CONSISTENCY_UNKNOWN_OR_INVALID, false, false},
        {"NVRAM only, same BIOS", [](Description& d, ModuleTest&) { d.files = {"C3A1-B.NVU"}; }, 0,
         USABILITY_EQUAL_VERSION, CONSISTENCY_COMPLETE_VALID, false, true},
        {"NVRAM only, older BIOS",
         [](Description& d, ModuleTest& t) {
             // NVRAM files alone are valid only for the very BIOS that is running. Any other
             // version gives an invalid consistency, while the update flag still tells that such a
             // file was found.
             d.files = {"C3A1-B.NVU"};
             t.System(Running("01020305000000"));
         },
         0, USABILITY_OLDER_VERSION, CONSISTENCY_UNKNOWN_OR_INVALID, false, true},
        {"NVRAM only, newer BIOS",
         [](Description& d, ModuleTest& t) {
             // The lower-case extension counts as an NVRAM file too.
             d.files = {"C3A1-B.nvu"};
             t.System(Running("01020304050606"));
         },
         0, USABILITY_NEWER_VERSION, CONSISTENCY_UNKNOWN_OR_INVALID, false, true},
        {"BIOS and NVRAM",
         [](Description& d, ModuleTest&) {
             d.files = {"D3641-B1.UPD", "C3A1-B.NVU"};
         },
         0, USABILITY_EQUAL_VERSION, CONSISTENCY_COMPLETE_VALID, true, true},
        {"no known file", [](Description& d, ModuleTest&) { d.files = {"README.TXT"}; }, 0, USABILITY_EQUAL_VERSION,
         CONSISTENCY_INCOMPLETE_INVALID, false, false},
        {"image that is none", [](Description& d, ModuleTest&) { d.binary = zqbios::Bytes(64, 0x5A); }, 0xC5020000,
         USABILITY_EQUAL_VERSION, CONSISTENCY_UNKNOWN_OR_INVALID, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszName);
        // Both resets come before the row's change, which may call System() again or set the flag.
        // The module is shared by all rows and would otherwise keep the state of the previous one.
        System(Running());
        m_module.m_fIgnoreProductName = false;
        Description d;
        row.change(d, *this);
        COvkBupInfo info;
        // The two flags start out different, so a true in info can only come from the check. It is
        // expected just where an NVRAM file was found.
        info.m_fNvramSetVariablesV2 = false;
        m_module.m_hw.m_fNvramSetV2 = true;
        EXPECT_EQ(row.ulRet, Check(d, info));
        // For an unreadable image only the return value is compared.
        if (row.ulRet == 0xC5020000) {
            continue;
        }
        EXPECT_EQ(row.eUsability, static_cast<e_usability>(info.m_Usability));
        EXPECT_EQ(row.eConsistency, static_cast<e_consistency>(info.m_Consistency));
        EXPECT_EQ(row.fBios, info.m_fBiosUpdate);
        EXPECT_EQ(row.fNvram, info.m_fNvramUpdate);
        EXPECT_EQ(row.fNvram, info.m_fNvramSetVariablesV2);
        // This includes the incompatible and incomplete rows: texts and BIOS id are filled in
        // whenever the call returns 0. Seven bytes are compared, the length of a BIOS id.
        if (row.ulRet == 0) {
            EXPECT_STREQ("V1.2.3.4 R5.6.7", info.m_csBiosInfo);
            EXPECT_STREQ("D3A1-B", info.m_csSystemInfo);
            const uint8_t expected[7] = {1, 2, 3, 4, 5, 6, 7};
            EXPECT_EQ(0, memcmp(expected, &m_module.m_BiosId, 7));
        }
    }
}

TEST_F(ModuleTest, DescriptionWithoutImageAndFileNames)
{
    Description d;
    d.fBinary = false;
    d.files = {"d3641-b1.upd", "C3A1-B.NVU"};
    COvkBupInfo info;
    // Set beforehand to a value the matching system would not give. Without an image there is no
    // version to compare, and the check has to leave the field alone.
    info.m_Usability = USABILITY_OLDER_VERSION;
    ASSERT_EQ(0u, Check(d, info));
    EXPECT_EQ(USABILITY_OLDER_VERSION, static_cast<e_usability>(info.m_Usability)) << "kept";
    EXPECT_EQ(CONSISTENCY_COMPLETE_VALID, static_cast<e_consistency>(info.m_Consistency));
    EXPECT_TRUE(m_module.m_fBiosFileFound);
    EXPECT_TRUE(m_module.m_fNvramFileFound);
    // Without an image the module's BIOS id stays all zero.
    const uint8_t zero[7] = {};
    EXPECT_EQ(0, memcmp(zero, &m_module.m_BiosId, 7));
    // The file that the list check accepted is the one the update asks for, in any case.
    EXPECT_STREQ("d3641-b1.upd", m_module.BiosFileFindInList(m_module.m_arFileList));
    EXPECT_STREQ("C3A1-B.NVU", m_module.NvramFileFindInList(m_module.m_arFileList));
    // The first name has the right extension but another board, the second the right board but
    // another extension. Neither may be taken, and the result is an empty string, not null.
    CStrArray other = {CString("D9999.UPD"), CString("D3641-B1.TXT")};
    EXPECT_STREQ("", m_module.BiosFileFindInList(other));
    EXPECT_STREQ("", m_module.NvramFileFindInList(other));

    // A refused product name keeps the file list of the check before.
    Description refused;
    refused.sProductName = "OTHER";
    // One file against the two accepted before, so the size tells which list the module holds. The
    // product name is judged before the list is replaced.
    refused.files = {"X.UPD"};
    EXPECT_EQ(0xC5050000u, Check(refused, info));
    ASSERT_EQ(2u, m_module.m_arFileList.size());
}

TEST_F(ModuleTest, ListBupInfo)
{
    Description d;
    d.files = {"D3641-B1.UPD", "C3A1-B.NVU"};
    COvkListBupInfo list;
    ASSERT_EQ(0u, List(d, list));
    CString cs;
    ASSERT_TRUE(list.Find("file", cs, 0));
    EXPECT_STREQ("D3641-B1.UPD", cs);
    ASSERT_TRUE(list.Find("file", cs, 1));
    EXPECT_STREQ("C3A1-B.NVU", cs);
    // The image is left out of the listing; only values made from it appear.
    EXPECT_FALSE(list.Find("binary", cs, 0));
    ASSERT_TRUE(list.Find("CurBiosId", cs, 0));
    // The id is printed as one 64-bit number with its first byte lowest, so 01 02 03 04 05 06 07
    // reads backwards, with a zero byte on top.
    EXPECT_STREQ("0x0007060504030201", cs);
    EXPECT_FALSE(list.Find("MinBiosId", cs, 0)) << "no dependency file in the image";
    ASSERT_TRUE(list.Find("productname", cs, 0));

    zqbios::BiosRecipe r;
    r.fDependency = true;
    const uint8_t min[8] = {1, 2, 0, 0, 0, 1, 0, 0};
    memcpy(r.minBiosId, min, 8);
    Description dep;
    dep.binary = zqbios::SmallImage(r);
    COvkListBupInfo depList;
    ASSERT_EQ(0u, List(dep, depList));
    ASSERT_TRUE(depList.Find("MinBiosId", cs, 0));
    EXPECT_STREQ("0x0000010000000201", cs);
    ASSERT_TRUE(depList.Find("MinBiosVersion", cs, 0));
    EXPECT_STREQ("V1.2.0.0 R0.1.0", cs);

    // Keys the package has are listed once with its values; the image is not read.
    Description given;
    // Sixteen zero bytes are no BIOS image. The listing still returns 0, because the package
    // brings all three keys that would be made from it.
    given.binary = zqbios::Bytes(16, 0);
    given.extra = {{"CurBiosId", "a"}, {"MinBiosId", "b"}, {"MinBiosVersion", "c"}};
    COvkListBupInfo givenList;
    EXPECT_EQ(0u, List(given, givenList));
    // A second entry for the key would mean that the module had added its own beside the
    // package's.
    EXPECT_EQ(1u, givenList.m_mapItem.count("CurBiosId"));
    ASSERT_TRUE(givenList.Find("MinBiosVersion", cs, 0));
    EXPECT_STREQ("c", cs);

    Description none;
    none.fBinary = false;
    COvkListBupInfo noneList;
    // With neither an image nor the keys the call reports an error, but the entries of the
    // description are in the list all the same.
    EXPECT_EQ(0xCC020000u, List(none, noneList));
    EXPECT_TRUE(noneList.Find("systemid", cs, 0));
}

}  // namespace
