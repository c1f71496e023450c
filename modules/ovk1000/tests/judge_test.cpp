// Judgement and listing of package descriptions against the running system's
// flash information, with images from the BIOS fixture maker.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BiosFixture.h"
#include "CFwBlobBuilder.h"
#include "COvk1000ModuleExt.h"
#include "Ovk2Status.h"
#include "ZqBupFixture.h"
#include "ZqBuildSettings.h"
#include "ZqTestSupport.h"

namespace {

::testing::Environment* const s_pJudgeTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6));

using fwsim::CFwBlobBuilder;
using zqtest::BupDescription;
using zqtest::BupFile;
using zqtest::Bytes;

// As four little-endian bytes this is a1 d3 00 00, the form in which the "bad checksum" row
// further down spells it. The configuration test uses kBoard + 1 as a different board.
const uint32_t kBoard = 0x0D3A1;
// The function letter is the high byte and the subfunction letter the low one: 0x42 is 'B' and
// 0x41 is 'A'. A value of 0x4341 therefore means function 'C' with the same subfunction.
const uint32_t kVariant = 0x4241;  // function 'B', subfunction 'A' of the fixture's board information

// Flash information of a running system with the fixture's board.
CFwBlobBuilder Running(const std::string& sBiosId = "01020304050607", uint32_t ulBoard = kBoard,
                       uint32_t ulVariant = kVariant)
{
    CFwBlobBuilder b;
    // Type 1 carries the board id, 2 the variant, 3 the BIOS id as hex digits and 4 the vendor id.
    // Tests append further records to the returned builder, such as the dependency rules under
    // type 35.
    b.Add(1, zqtest::LeBytes(ulBoard, 4)).Add(2, zqtest::LeBytes(ulVariant, 4)).AddHex(3, sBiosId).Add(4, zqtest::LeBytes(ZQ_VENDOR_ID_PRIMARY, 4));
    return b;
}

BupFile File(const std::string& sName, std::map<std::string, std::string> attributes)
{
    return BupFile{sName, std::move(attributes)};
}

// Fixture with a fresh module for each test. SetUp loads the default running system, and a test
// may call System again to replace it before the next Check. Check and List turn a description
// into text and pass it to the module; tests then read the caller's record and also the state that
// the module keeps in its own members.
class Judge : public ::testing::Test {
protected:
    void SetUp() override { System(Running()); }
    // Scan has to come first, because FlashImageInfoDataCollect takes its values from the scanned
    // information. A failed assertion here leaves only this helper, so the calling test goes on
    // without the new system.
    void System(const CFwBlobBuilder& b)
    {
        Bytes blob = b.Build();
        ASSERT_TRUE(m_module.m_hw.m_TyxoUefiFlashInfo.Scan(blob.data(), static_cast<uint32_t>(blob.size())));
        m_module.m_hw.FlashImageInfoDataCollect();
    }
    // A BIOS package with the image of the recipe.
    static BupDescription BiosPackage(const zqbios::BiosRecipe& r = zqbios::BiosRecipe())
    {
        // The file list is fixed and does not depend on the recipe, which shapes only the image.
        // Tests can thus change the files or the binary of the result separately.
        BupDescription d;
        d.files = {File("D3A1-B.UPD", {{"BiosUpdate", "true"}})};
        d.binary = zqbios::SmallImage(r);
        return d;
    }
    // The module wants a writable buffer, so the text is held in a local string and passed without
    // its terminating null. The emptiness check is an EXPECT because an ASSERT cannot be used in a
    // function that returns a value.
    uint32_t Check(const BupDescription& d, COvk2BupInfo& info)
    {
        std::string s = d.Text();
        EXPECT_FALSE(s.empty());
        return m_module.OVK_CheckBupInfo(reinterpret_cast<uint8_t*>(&s[0]), static_cast<uint32_t>(s.size()), info);
    }
    uint32_t List(const BupDescription& d, COvk2ListBupInfo& info)
    {
        std::string s = d.Text();
        return m_module.OVK_ListBupInfo(reinterpret_cast<uint8_t*>(&s[0]), static_cast<uint32_t>(s.size()), info);
    }
    // Returns the values in the order in which they were inserted, since equal keys of a multimap
    // keep that order. A key that is absent gives an empty vector, which the tests use to show
    // that nothing was listed.
    static std::vector<std::string> Values(const COvk2MapDataExtension& rec, const std::string& sKey)
    {
        std::vector<std::string> out;
        const auto range = rec.m_Map.equal_range(sKey);
        for (auto it = range.first; it != range.second; ++it)
            out.push_back(it->second);
        return out;
    }

    COvk1000ModuleExt m_module;
};

TEST_F(Judge, BiosPackageUsabilityFollowsTheRunningBios)
{
    // The package BIOS is 1.2.3.4.5.6.7, and ids are compared from the first byte on. Against
    // 01020304050606 only the last byte decides, 7 over 6, so the package is newer. Against
    // 01020305000000 the fourth byte decides, 4 under 5, so it is older although its later bytes
    // are larger.
    struct {
        const char* pszRunning;
        e_usability eUsability;
    } cases[] = {
        {"01020304050607", USABILITY_EQUAL_VERSION},
        {"01020304050606", USABILITY_NEWER_VERSION},
        {"01020305000000", USABILITY_OLDER_VERSION},
    };
    for (const auto& c : cases) {
        System(Running(c.pszRunning));
        COvk2BupInfo info;
        ASSERT_EQ(0u, Check(BiosPackage(), info)) << c.pszRunning;
        EXPECT_EQ(c.eUsability, static_cast<e_usability>(info.m_Usability)) << c.pszRunning;
        EXPECT_EQ(CONSISTENCY_COMPLETE_VALID, static_cast<e_consistency>(info.m_Consistency)) << c.pszRunning;
        EXPECT_TRUE(info.m_fBiosUpdate);
        EXPECT_FALSE(info.m_fRebootForNvramUpdate);
        // The id has seven bytes in an eight-byte field, so the last one must be zero. Comparing
        // raw memory fixes the byte order as well as the value.
        const uint8_t expected[8] = {1, 2, 3, 4, 5, 6, 7, 0};
        EXPECT_EQ(0, memcmp(expected, &m_module.m_FileBiosId, 8)) << c.pszRunning;
    }
}

TEST_F(Judge, BiosPackageWithSetupSettingsKeepsTheDescriptionState)
{
    BupDescription d = BiosPackage();
    // The lower-case attribute name and the upper-case value must still count, so both are matched
    // without regard to case. "Logo" with the value false must leave its flag unset, and the
    // unknown "Vendor" is kept in the file list without affecting the judgement.
    d.files.push_back(File("SYSCFGDATA.SCD", {{"setupsettings", "TRUE"}, {"Vendor", "x"}, {"Logo", "false"}}));
    COvk2BupInfo info;
    ASSERT_EQ(0u, Check(d, info));
    EXPECT_TRUE(info.m_fBiosUpdate);
    EXPECT_TRUE(info.m_fNvramUpdate);
    EXPECT_TRUE(info.m_fSetupSettingsArea);
    // The setup settings ask for the reboot. The BIOS update alone did not set this flag in the
    // preceding test.
    EXPECT_TRUE(info.m_fRebootForNvramUpdate);
    EXPECT_FALSE(info.m_fRebootForBiosUpdate);
    EXPECT_FALSE(info.m_fLogoArea);
    EXPECT_EQ(CONSISTENCY_COMPLETE_VALID, static_cast<e_consistency>(info.m_Consistency));
    EXPECT_EQ(BUPINFO_POWER_INVALID, static_cast<e_powerstates>(info.m_PowerStatesAfterBiosUpdate));
    EXPECT_EQ("V1.2.3.4 R5.6.7", info.m_sBiosInfo);
    EXPECT_EQ("D3A1-B", info.m_sSystemInfo);
    EXPECT_STREQ("V1.2.3.4 R5.6.7", m_module.m_csBiBiosId);
    EXPECT_STREQ("ROMSTRIDE_680_ARCHIVE", m_module.m_csBiPacktype);

    // Every file in document order with all its attributes.
    ASSERT_EQ(2u, m_module.m_arFileListBios.size());
    // The size assertion above ends the test before a short list could be indexed out of range.
    EXPECT_STREQ("D3A1-B.UPD", m_module.m_arFileListBios[0].first);
    EXPECT_STREQ("SYSCFGDATA.SCD", m_module.m_arFileListBios[1].first);
    // The count takes in the unknown attribute and the one set to false, so the list is a full
    // copy and not a choice of the recognised areas.
    EXPECT_EQ(3u, m_module.m_arFileListBios[1].second.size());
    EXPECT_STREQ("x", m_module.m_arFileListBios[1].second[CString("Vendor")]);

    // The next judgement starts afresh.
    BupDescription other = BiosPackage();
    other.files = {File("D3A1-B.UPD", {{"BiosUpdate", "true"}})};
    // The same record is passed again on purpose: its m_fNvramUpdate is still true from the first
    // call and must be overwritten. The file list has to be replaced too, not appended to, or it
    // would hold three entries.
    ASSERT_EQ(0u, Check(other, info));
    EXPECT_EQ(1u, m_module.m_arFileListBios.size());
    EXPECT_FALSE(info.m_fNvramUpdate);
}

TEST_F(Judge, AreaAttributesSetTheirFlags)
{
    struct {
        const char* pszAttribute;
        // A pointer to member lets one loop check a different flag for each row.
        bool COvk2BupInfo::*pf;
        bool fReboot;
    } cases[] = {
        {"SystemData", &COvk2BupInfo::m_fSystemDataArea, true},
        {"BootOrderVariables", &COvk2BupInfo::m_fBootOrderVariablesArea, true},
        {"LOGO", &COvk2BupInfo::m_fLogoArea, true},
        {"Passwords", &COvk2BupInfo::m_fPasswordArea, true},
        {"DebugCode", &COvk2BupInfo::m_fDebugCodeArea, false},
    };
    for (const auto& c : cases) {
        // The list is set by hand and the attribute step is called directly, so neither a
        // description nor an image takes part. The record is cleared for each row so that a flag
        // from the row before cannot satisfy this one.
        m_module.m_arFileListBios = {{"f", {{c.pszAttribute, "True"}}}};
        m_module.m_BupInfo.clear();
        m_module.CheckXmlAttributesOfAllFilesInBupInfo();
        const COvk2BupInfo& v = m_module.m_BupInfo;
        EXPECT_TRUE(v.*c.pf) << c.pszAttribute;
        EXPECT_EQ(c.fReboot, v.m_fRebootForNvramUpdate) << c.pszAttribute;
        // None of these areas counts as an NVRAM update by itself, even where it asks for the
        // reboot. In the other tests that flag comes with SetupSettings.
        EXPECT_FALSE(v.m_fNvramUpdate) << c.pszAttribute;
        EXPECT_EQ(CONSISTENCY_COMPLETE_VALID, static_cast<e_consistency>(v.m_Consistency));
    }
}

TEST_F(Judge, NoAreaButABinaryIsIncompleteInvalid)
{
    BupDescription d = BiosPackage();
    // Neither file names an area: "Info" is not a known attribute, and "no" does not count as
    // true. The result is still status 0, because a package without areas is a verdict in the
    // record and not a failed call.
    d.files = {File("readme.txt", {{"Info", "true"}}), File("x.bin", {{"BiosUpdate", "no"}})};
    COvk2BupInfo info;
    ASSERT_EQ(0u, Check(d, info));
    EXPECT_EQ(CONSISTENCY_INCOMPLETE_INVALID, static_cast<e_consistency>(info.m_Consistency));
    // The equal version proves little by itself, since refused rows of the configuration test hold
    // the same value in the module's record.
    EXPECT_EQ(USABILITY_EQUAL_VERSION, static_cast<e_usability>(info.m_Usability));
    EXPECT_FALSE(info.m_fBiosUpdate || info.m_fNvramUpdate || info.m_fLogoArea || info.m_fRebootForNvramUpdate);
}

// Two kinds of refusal are told apart by status. 0xC5020000 stands for a binary that is absent,
// empty or not usable as an image, and 0xC5050000 for a readable image that does not fit the board
// or for a file name that is not accepted.
TEST_F(Judge, RefusalsLeaveTheCallersRecord)
{
    zqbios::BiosRecipe otherBoard;
    otherBoard.boardId = 0x0D3A2;
    zqbios::BiosRecipe otherVariant;
    // Only the low byte of the variant changes, from 'A' to 'C'. For a BIOS package a matching
    // board id is therefore not enough.
    otherVariant.subfunctionId = 'C';
    zqbios::BiosRecipe noBoardInfo;
    noBoardInfo.fBoardInfo = false;
    // A plain volume without the control files.
    const Bytes noControl = zqbios::Volume({zqbios::ControlFile(zqbios::kSignOn, Bytes(16, 1))}, nullptr);

    struct Case {
        const char* pszWhat;
        // Held by value, so later changes to the working description do not reach rows that were
        // already added.
        BupDescription d;
        uint32_t ulStatus;
    };
    std::vector<Case> cases;
    cases.push_back({"other board", BiosPackage(otherBoard), 0xC5050000});
    cases.push_back({"other board variant", BiosPackage(otherVariant), 0xC5050000});
    cases.push_back({"no board information", BiosPackage(noBoardInfo), 0xC5050000});
    BupDescription d = BiosPackage();
    d.fBinary = false;
    cases.push_back({"no binary", d, 0xC5020000});
    // The binary is still switched off from the row before. Without any area the status stays the
    // same, so the absent binary decides over the empty file list, which alone would give status
    // 0.
    d.files.clear();
    cases.push_back({"no binary, no area", d, 0xC5020000});
    d = BiosPackage();
    d.binary.clear();
    cases.push_back({"empty binary", d, 0xC5020000});
    d.binary = Bytes(4096, 0x5A);
    cases.push_back({"binary no image", d, 0xC5020000});
    d.binary = noControl;
    cases.push_back({"no control volume", d, 0xC5020000});
    // One bad name refuses the whole package, although the image and the first file are good.
    // Paths with a slash or backslash, a leading dash and an empty name are all refused.
    for (const char* pszName : {"../D3A1-B.UPD", "/tmp/x.UPD", "sub/x.UPD", "-x.UPD", "", "a\\b"}) {
        d = BiosPackage();
        d.files.push_back(File(pszName, {{"Logo", "true"}}));
        cases.push_back({pszName, d, 0xC5050000});
    }

    for (const Case& c : cases) {
        COvk2BupInfo info;
        // Two marker values that no successful check of these packages would leave. If the module
        // wrote to the caller's record before refusing, at least one of them would be gone.
        info.m_sBiosInfo = "caller";
        info.m_Usability = USABILITY_MAJOR_VERSION;
        EXPECT_EQ(c.ulStatus, Check(c.d, info)) << c.pszWhat;
        EXPECT_EQ("caller", info.m_sBiosInfo) << c.pszWhat;
        EXPECT_EQ(USABILITY_MAJOR_VERSION, static_cast<e_usability>(info.m_Usability)) << c.pszWhat;
        const COvk2BupInfo& v = m_module.m_BupInfo;
        // With this status the module's own record must be reset, including the logo flag that the
        // added files asked for. For the other status the test makes no statement about that
        // record.
        if (c.ulStatus == 0xC5050000) {
            EXPECT_EQ(CONSISTENCY_UNKNOWN_OR_INVALID, static_cast<e_consistency>(v.m_Consistency)) << c.pszWhat;
            EXPECT_FALSE(v.m_fBiosUpdate || v.m_fLogoArea || v.m_fRebootForNvramUpdate) << c.pszWhat;
        }
        // The images for another board do carry a BIOS id, yet a refused package must not leave it
        // behind for later use.
        const uint8_t zero[8] = {};
        EXPECT_EQ(0, memcmp(zero, &m_module.m_FileBiosId, 8)) << c.pszWhat;
    }

    // Text that cannot be parsed and a null buffer of size zero end in the same status as an
    // unusable binary.
    std::string sNotXml = "not a description";
    COvk2BupInfo info;
    EXPECT_EQ(0xC5020000u, m_module.OVK_CheckBupInfo(reinterpret_cast<uint8_t*>(&sNotXml[0]),
                                                     static_cast<uint32_t>(sNotXml.size()), info));
    EXPECT_EQ(0xC5020000u, m_module.OVK_CheckBupInfo(nullptr, 0, info));
}

// Rules are checked in both directions, the package's on the running BIOS and the running BIOS's
// on the package. Both ids are 1.2.3.4.5.6.7 here, so a refusal can come only from the rule and
// not from the version comparison.
TEST_F(Judge, BiosOutsideTheDependenciesIsIncompatible)
{
    // The package's own rules on the running BIOS V1.2.3.4 R5.6.7.
    zqbios::BiosRecipe minAbove;
    minAbove.fDependency = true;
    const uint8_t min[8] = {1, 2, 3, 5, 0, 0, 0, 0};
    memcpy(minAbove.minBiosId, min, 8);
    zqbios::BiosRecipe maxBelow;
    maxBelow.fDependency = true;
    const uint8_t max[8] = {1, 2, 3, 3, 0, 0, 0, 0};
    memcpy(maxBelow.maxBiosId, max, 8);
    zqbios::BiosRecipe excludedRunning;
    excludedRunning.fDependency = true;
    // The match is the second entry, so a search that stopped at the first one would let the
    // package through.
    excludedRunning.exclusions = {{9, 9, 9, 9, 9, 9, 9}, {1, 2, 3, 4, 5, 6, 7}};

    // The running BIOS's rules on the package BIOS V1.2.3.4 R5.6.7 (min, max, exclusions).
    const char* const apszRunningRules[] = {
        "0102030500000000" "ffffffffffffff00",
        "0000000000000000" "0102030405060600",
        "0000000000000000" "ffffffffffffff00" "0909090909090900" "0102030405060700",
    };

    struct Case {
        std::string sWhat;
        zqbios::BiosRecipe recipe;
        std::string sRunningRule;  // empty: none
    };
    // The package rows leave the running system without a rule, and the rows added below use a
    // default recipe, so each case tests a single rule.
    std::vector<Case> cases = {{"package min", minAbove, ""},
                               {"package max", maxBelow, ""},
                               {"package exclusion", excludedRunning, ""}};
    for (const char* psz : apszRunningRules)
        cases.push_back({std::string("running ") + psz, zqbios::BiosRecipe(), psz});

    for (const Case& c : cases) {
        // Each rule is judged twice, first with the comparison in force and then with the
        // description asking to skip it.
        for (const char* pszSkip : {"", "TRUE"}) {
            CFwBlobBuilder running = Running();
            // Type 35 holds eight bytes of minimum, eight of maximum and then eight for each
            // exclusion. In the second rule the maximum ends in 06 and the package in 07, so the
            // package is too new by the last byte alone.
            if (!c.sRunningRule.empty())
                running.AddHex(35, c.sRunningRule);
            System(running);
            BupDescription d = BiosPackage(c.recipe);
            d.files.push_back(File("SYSCFGDATA.SCD", {{"SetupSettings", "true"}}));
            d.sSkipBiosCompare = pszSkip;
            COvk2BupInfo info;
            // An incompatible BIOS is not a refusal: the call succeeds and the verdict is written
            // to the caller's record, unlike in the test before.
            ASSERT_EQ(0u, Check(d, info)) << c.sWhat;
            const bool fSkip = *pszSkip != '\0';
            EXPECT_EQ(fSkip, info.m_fSkipBiosCompare) << c.sWhat;
            if (fSkip) {
                // With the skip flag the package must look as if no rule existed, including the
                // BIOS update flag.
                EXPECT_EQ(CONSISTENCY_COMPLETE_VALID, static_cast<e_consistency>(info.m_Consistency)) << c.sWhat;
                EXPECT_EQ(USABILITY_EQUAL_VERSION, static_cast<e_usability>(info.m_Usability)) << c.sWhat;
                EXPECT_TRUE(info.m_fBiosUpdate) << c.sWhat;
                continue;
            }
            EXPECT_EQ(CONSISTENCY_UNKNOWN_OR_INVALID, static_cast<e_consistency>(info.m_Consistency)) << c.sWhat;
            EXPECT_EQ(USABILITY_INCOMPATIBLE_VERSION, static_cast<e_usability>(info.m_Usability)) << c.sWhat;
            EXPECT_FALSE(info.m_fBiosUpdate) << c.sWhat;
            // The setup settings of the second file are withdrawn as well, so no part of an
            // incompatible package stays marked for update.
            EXPECT_FALSE(info.m_fNvramUpdate) << c.sWhat;
        }
    }

    // Inside every rule the package is usable.
    zqbios::BiosRecipe inside;
    inside.fDependency = true;
    const uint8_t low[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    memcpy(inside.minBiosId, low, 8);
    // Both exclusions end in 08 where the ids end in 07, so a near miss must not count as a match.
    // The running system's range from 1 to 2 includes the package's 1.2.3.4.
    inside.exclusions = {{1, 2, 3, 4, 5, 6, 8}};
    System(Running().AddHex(35, "0100000000000000" "0200000000000000" "0102030405060800"));
    COvk2BupInfo info;
    ASSERT_EQ(0u, Check(BiosPackage(inside), info));
    EXPECT_EQ(CONSISTENCY_COMPLETE_VALID, static_cast<e_consistency>(info.m_Consistency));
}

// The binary of such a package is a flash information blob like the running system's own, not a
// BIOS image. The board must match, but another variant and an older or newer BIOS are accepted,
// and the best consistency reached is incomplete but valid.
TEST_F(Judge, ConfigurationPackageIsJudgedOnItsFlashInformation)
{
    struct Case {
        const char* pszWhat;
        CFwBlobBuilder package;
        uint32_t ulStatus;
        e_consistency eConsistency;
        e_usability eUsability;
    };
    std::vector<Case> cases = {
        {"same BIOS", Running(), 0, CONSISTENCY_INCOMPLETE_VALID, USABILITY_EQUAL_VERSION},
        {"older BIOS, other variant", Running("01020304050600", kBoard, 0x4341), 0, CONSISTENCY_INCOMPLETE_VALID,
         USABILITY_OLDER_VERSION},
        {"newer BIOS", Running("01030000000000"), 0, CONSISTENCY_INCOMPLETE_VALID, USABILITY_NEWER_VERSION},
        {"other board", Running("01020304050607", kBoard + 1), 0xC5050000, CONSISTENCY_UNKNOWN_OR_INVALID,
         USABILITY_EQUAL_VERSION},
        {"bad checksum", CFwBlobBuilder().AddHex(1, "a1d30000", true), 0xC5050000, CONSISTENCY_INCOMPLETE_INVALID,
         USABILITY_EQUAL_VERSION},
        {"no board id", CFwBlobBuilder().AddHex(3, "01020304050607"), 0xC5050000, CONSISTENCY_UNKNOWN_OR_INVALID,
         USABILITY_EQUAL_VERSION},
        {"no BIOS id", CFwBlobBuilder().Add(1, zqtest::LeBytes(kBoard, 4)), 0xC5050000, CONSISTENCY_INCOMPLETE_INVALID,
         USABILITY_EQUAL_VERSION},
    };
    for (const Case& c : cases) {
        BupDescription d;
        // The pack type sets these descriptions apart from the BIOS packages above.
        d.sPackType = "ROMSTRIDE_680_SYSTEM_CONFIGURATION_DATA_ARCHIVE";
        d.files = {File("SYSCFGDATA.SCD", {{"SetupSettings", "true"}, {"BootOrderVariables", "true"}})};
        d.binary = c.package.Build();
        COvk2BupInfo info;
        EXPECT_EQ(c.ulStatus, Check(d, info)) << c.pszWhat;
        // Read from the module, because the refused rows do not fill the caller's record. That one
        // is compared only for status 0.
        const COvk2BupInfo& v = m_module.m_BupInfo;
        EXPECT_EQ(c.eConsistency, static_cast<e_consistency>(v.m_Consistency)) << c.pszWhat;
        EXPECT_EQ(c.eUsability, static_cast<e_usability>(v.m_Usability)) << c.pszWhat;
        // The area flags survive wherever the consistency is not unknown. A wrong or absent board
        // id clears them, while a bad checksum or an absent BIOS id is refused with the flags
        // still set.
        EXPECT_EQ(c.eConsistency != CONSISTENCY_UNKNOWN_OR_INVALID, v.m_fSetupSettingsArea && v.m_fNvramUpdate)
            << c.pszWhat;
        if (c.ulStatus == 0) {
            EXPECT_EQ(c.eConsistency, static_cast<e_consistency>(info.m_Consistency)) << c.pszWhat;
            EXPECT_TRUE(info.m_fBootOrderVariablesArea && info.m_fRebootForNvramUpdate) << c.pszWhat;
        }
    }
}

TEST_F(Judge, ListingNamesTheAreasAndTheBiosIds)
{
    zqbios::BiosRecipe r;
    r.fDependency = true;
    const uint8_t min[8] = {1, 0, 2, 0, 0, 3, 0, 0};
    memcpy(r.minBiosId, min, 8);
    BupDescription d = BiosPackage(r);
    d.files = {File("a.UPD", {{"BiosUpdate", "true"}, {"Mystery", "true"}}),
               File("b.SCD", {{"SetupSettings", "TRUE"}, {"Passwords", "false"}}),
               File("c.SCD", {{"BootOrderVariables", "true"}, {"LogoUpdate", "true"}})};
    d.extra = {{"platform", "P2"}, {"platform", "P1"}};

    COvk2ListBupInfo info;
    ASSERT_EQ(0u, List(d, info));
    // Each area name is followed by a comma and a blank, the last one too. "Mystery" and the false
    // "Passwords" add nothing, and "LogoUpdate" is listed as Logo.
    EXPECT_EQ(std::vector<std::string>{"BIOS, Setup Settings, BOOT Order, Logo, "}, Values(info, "SupportedAreas"));
    EXPECT_EQ(std::vector<std::string>{"0x0007060504030201"}, Values(info, "CurBiosId"));
    // The eight id bytes are read as one little-endian number, so the first byte ends up
    // rightmost: 1, 0, 2, 0, 0, 3, 0, 0 becomes 0x0000030000020001. The version text below takes
    // the same bytes from the left, four after V and three after R.
    EXPECT_EQ(std::vector<std::string>{"0x0000030000020001"}, Values(info, "MinBiosId"));
    EXPECT_EQ(std::vector<std::string>{"V1.0.2.0 R0.3.0"}, Values(info, "MinBiosVersion"));
    // Repeated elements are all kept and stay in document order, not sorted.
    EXPECT_EQ((std::vector<std::string>{"P2", "P1"}), Values(info, "platform"));
    EXPECT_EQ(std::vector<std::string>{"ROMSTRIDE_680_ARCHIVE"}, Values(info, "packtype"));
    EXPECT_TRUE(Values(info, "binary").empty());
    EXPECT_TRUE(Values(info, "file").empty());

    // Without a dependency file only the current id is known.
    COvk2ListBupInfo plain;
    ASSERT_EQ(0u, List(BiosPackage(), plain));
    EXPECT_EQ(1u, Values(plain, "CurBiosId").size());
    EXPECT_TRUE(Values(plain, "MinBiosId").empty());
    EXPECT_TRUE(Values(plain, "MinBiosVersion").empty());
}

TEST_F(Judge, ListingWithTheIdsNeedsNoBinary)
{
    BupDescription d = BiosPackage();
    d.fBinary = false;
    // With all three ids given as text the module takes them as they are and does not need the
    // image.
    d.extra = {{"CurBiosId", "0x1"}, {"MinBiosId", "0x2"}, {"MinBiosVersion", "V0"}};
    COvk2ListBupInfo info;
    ASSERT_EQ(0u, List(d, info));
    EXPECT_EQ(std::vector<std::string>{"0x1"}, Values(info, "CurBiosId"));
    EXPECT_EQ(std::vector<std::string>{"V0"}, Values(info, "MinBiosVersion"));

    // One id missing: the binary is needed, its failure is the result and the pairs stay.
    d.extra.pop_back();
    COvk2ListBupInfo missing;
    // Unlike OVK_CheckBupInfo, the listing fills the caller's record even when it fails, so the
    // areas found so far can be read beside the error status.
    EXPECT_EQ(0xCC020000u, List(d, missing));
    EXPECT_EQ(std::vector<std::string>{"BIOS, "}, Values(missing, "SupportedAreas"));
    EXPECT_TRUE(Values(missing, "MinBiosVersion").empty());
    d.fBinary = true;
    d.binary = Bytes(100, 0);
    EXPECT_EQ(0xCC020000u, List(d, missing));
}

TEST_F(Judge, DescriptionExtractedFromAZippedPackage)
{
    zqtest::TempDir dir;
    const zqbios::Bytes image = zqbios::SmallImage(zqbios::BiosRecipe());
    BupDescription d = BiosPackage();
    d.files.push_back(File("SYSCFGDATA.SCD", {{"SetupSettings", "true"}}));
    const std::string sBup = dir / "D3A1-B.bup";
    // Takes the longer way through a real archive, so the description is judged as a packed file
    // delivers it. The test needs the unzip program on the host.
    ASSERT_TRUE(zqtest::BupMake(sBup, d, {{"D3A1-B.UPD", image}, {"SYSCFGDATA.SCD", Bytes(64, 7)}}, dir.Path()));
    ASSERT_EQ(0, zqtest::ProgramRun({"unzip", "-q", "-o", sBup, "BupInfo2.xml", "-d", dir / "out"}));
    std::string sText = zqtest::FileText(dir / "out/BupInfo2.xml");
    COvk2BupInfo info;
    ASSERT_EQ(0u, m_module.OVK_CheckBupInfo(reinterpret_cast<uint8_t*>(&sText[0]), static_cast<uint32_t>(sText.size()),
                                            info));
    EXPECT_EQ(CONSISTENCY_COMPLETE_VALID, static_cast<e_consistency>(info.m_Consistency));
    EXPECT_TRUE(info.m_fBiosUpdate && info.m_fSetupSettingsArea);
    // The image from the description must come out byte for byte, and the module keeps it after
    // the call returns.
    EXPECT_EQ(image, Bytes(m_module.m_UefiBupImage.DataGet(),
                           m_module.m_UefiBupImage.DataGet() + m_module.m_UefiBupImage.DataSizeGet()));
}

}  // namespace
