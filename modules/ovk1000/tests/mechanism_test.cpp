// Mechanism selection, the attribute sets of a job, the file search and the
// update areas, on flash information built by the simulator's blob builder.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "CFwBlobBuilder.h"
#include "COvk1000ModuleExt.h"
#include "ZqTestSupport.h"

namespace {

::testing::Environment* const s_pMechanismTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6));

using fwsim::CFwBlobBuilder;

// Flash information with the given records of one tag ("" for none), each
// "MMDD" (mechanism, default flag).
void FlashInfoSet(COvk1000ModuleExt& m, uint16_t usTag, const std::vector<std::string>& records)
{
    // The tag 5 record is added in every case, so the blob has content that Scan accepts even when
    // the records list is empty.
    CFwBlobBuilder b;
    b.AddHex(5, "00000000");
    for (const std::string& s : records) {
        b.AddHex(usTag, s);
    }
    zqtest::Bytes blob = b.Build();
    // ASSERT_TRUE returns from this helper only. After a failed scan the failure is recorded, but
    // the calling test carries on.
    ASSERT_TRUE(m.m_hw.m_TyxoUefiFlashInfo.Scan(blob.data(), static_cast<uint32_t>(blob.size())));
}

CStringSet Set(std::initializer_list<const char*> items)
{
    CStringSet set;
    for (const char* psz : items) {
        set.insert(psz);
    }
    return set;
}

std::string SetText(const CStringSet& set)
{
    CString cs;
    return set.ToString(cs);
}

// The table fixes three levels of precedence. A forced mechanism wins if a record lists it, then a
// default flag decides, then plain support. Forced and default choices both rank runtime over disk
// over POST, while without a default the order is POST, disk, runtime.
TEST(UpdateMechanism, SelectionByForcedDefaultAndOrder)
{
    // A record "0201" reads as mechanism 02 with the default flag set; here 01 is runtime, 02 is
    // POST and 03 is disk. With "0100", "0201", "0300" and both disk and POST forced, the default
    // flag of POST plays no part and disk is chosen.
    struct {
        const char* pszWhat;
        std::vector<std::string> records;
        bool fPost, fDisk, fRuntime;  // forced
        bool fResult;
        E_UPDATE_MECHANISM_TYPE eExpected;
    } cases[] = {
        {"runtime default, nothing forced", {"0101", "0200"}, false, false, false, true, eRuntime},
        {"capsule on POST forced", {"0101", "0200"}, true, false, false, true, eCapsulePost},
        {"forced but unsupported is ignored", {"0101", "0200"}, false, true, false, true, eRuntime},
        {"all forced and supported: runtime", {"0100", "0200", "0300"}, true, true, true, true, eRuntime},
        {"disk and POST forced: disk", {"0100", "0201", "0300"}, true, true, false, true, eCapsuleOnDisk},
        {"two defaults: the later in table order", {"0101", "0301", "0200"}, false, false, false, true, eRuntime},
        {"POST and disk default: disk", {"0201", "0301"}, false, false, false, true, eCapsuleOnDisk},
        {"no default: POST before disk", {"0100", "0300", "0200"}, false, false, false, true, eCapsulePost},
        {"no default: disk before runtime", {"0100", "0300"}, false, false, false, true, eCapsuleOnDisk},
        {"none of the three supported", {"0401"}, false, false, false, false, eReserved},
        {"no record at all", {}, false, false, true, false, eReserved},
    };
    for (const auto& c : cases) {
        // Each row runs twice, with its records under tag 38 for the update selector and under tag
        // 42 for the restore selector, so both have to follow the same rules.
        for (const bool fUpdate : {true, false}) {
            SCOPED_TRACE(std::string(c.pszWhat) + (fUpdate ? " (update)" : " (restore)"));
            COvk1000ModuleExt m;
            FlashInfoSet(m, fUpdate ? 38 : 42, c.records);
            COvk2UpdateInfo rec;
            rec.m_fForceCapsulePost = c.fPost;
            rec.m_fForceCapsuleOnDisk = c.fDisk;
            rec.m_fForceRuntime = c.fRuntime;
            m.m_pContext = &rec;
            // Starting from a valid mechanism lets the rows that expect eReserved show that a
            // failing selection overwrites the old choice instead of leaving it.
            m.m_eUpdateMechanismType = eRuntime;
            EXPECT_EQ(c.fResult,
                      fUpdate ? m.selectFlashUpdateMechanismType() : m.selectConfigurationRestoreMechanismType());
            EXPECT_EQ(c.eExpected, m.m_eUpdateMechanismType);
            // rec is declared after m and is therefore destroyed first; clearing the pointer keeps
            // m from holding a dead address while it is torn down.
            m.m_pContext = nullptr;
        }
    }
}

// Only tag 42 carries a record here. The update selector must not fall back on it, so it fails and
// sets eReserved, and the restore selector then succeeds on the same object and replaces that
// value.
TEST(UpdateMechanism, SelectionAsksTheListOfItsPurpose)
{
    COvk1000ModuleExt m;
    FlashInfoSet(m, 42, {"0101"});
    COvk2UpdateInfo rec;
    m.m_pContext = &rec;
    EXPECT_FALSE(m.selectFlashUpdateMechanismType());
    EXPECT_EQ(eReserved, m.m_eUpdateMechanismType);
    EXPECT_TRUE(m.selectConfigurationRestoreMechanismType());
    EXPECT_EQ(eRuntime, m.m_eUpdateMechanismType);
    m.m_pContext = nullptr;
}

// With no area chosen, an update requires BiosUpdate and a restore requires SetupSettings, and the
// remaining areas are optional. Naming an area makes it required and drops the optional ones, and
// explicit mode drops them too. The boot order is different: it joins the required set without
// counting as a chosen area, and it is never listed as optional.
TEST(UpdateAttributes, SetsOfTheJobSwitches)
{
    struct {
        const char* pszWhat;
        bool fBios, fSystem, fSetup, fLogo, fPassword, fBoot, fExplicit;
        const char* pszUpdateRequired;
        const char* pszUpdateOptional;
        // True in the rows where BiosUpdate is required and at least one other attribute stands in
        // either set. "BIOS code alone" has nothing beside it and gives false; "passwords alone"
        // has no BiosUpdate and gives false as well.
        bool fUpdateTakesData;
        const char* pszRestoreRequired;
        const char* pszRestoreOptional;
    } cases[] = {
        {"no switch", 0, 0, 0, 0, 0, 0, 0, "BiosUpdate", "Logo, Passwords, SetupSettings, SystemData", true,
         "SetupSettings", "Logo, Passwords, SystemData"},
        {"explicit mode", 0, 0, 0, 0, 0, 0, 1, "BiosUpdate", "", false, "", ""},
        {"boot order only", 0, 0, 0, 0, 0, 1, 0, "BiosUpdate, BootOrderVariables",
         "Logo, Passwords, SetupSettings, SystemData", true, "BootOrderVariables, SetupSettings",
         "Logo, Passwords, SystemData"},
        {"boot order, explicit", 0, 0, 0, 0, 0, 1, 1, "BiosUpdate, BootOrderVariables", "", true,
         "BootOrderVariables", ""},
        {"BIOS code alone", 1, 0, 0, 0, 0, 0, 0, "BiosUpdate", "", false, "SetupSettings",
         "Logo, Passwords, SystemData"},
        {"BIOS code and logo", 1, 0, 0, 1, 0, 0, 0, "BiosUpdate, Logo", "", true, "Logo", ""},
        {"BIOS code and boot order", 1, 0, 0, 0, 0, 1, 0, "BiosUpdate, BootOrderVariables", "", true,
         "BootOrderVariables, SetupSettings", "Logo, Passwords, SystemData"},
        {"specific areas without BIOS code", 0, 1, 1, 0, 0, 1, 0, "BootOrderVariables, SetupSettings, SystemData", "",
         false, "BootOrderVariables, SetupSettings, SystemData", ""},
        {"passwords alone", 0, 0, 0, 0, 1, 0, 0, "Passwords", "", false, "Passwords", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        COvk1000ModuleExt m;
        // One restore record serves both initialisers, since each reads its area switches through
        // m_pContext.
        COvk2ConfigRestoreInfo rec;
        rec.m_fBiosCodeArea = c.fBios;
        rec.m_fSystemDataArea = c.fSystem;
        rec.m_fSetupSettingsArea = c.fSetup;
        rec.m_fLogoArea = c.fLogo;
        rec.m_fPasswordArea = c.fPassword;
        rec.m_fBootOrderVariablesArea = c.fBoot;
        rec.m_fExplicitAreaMode = c.fExplicit;
        m.m_pContext = &rec;
        // The leftover entry shows that the initialiser empties the optional set before filling
        // it; the explicit row, which expects an empty text, would otherwise print "stale".
        m.m_optionalAttributesSetForArchive.insert("stale");
        m.initRequiredAndOptionalFileAttributesInArchiveFromUpdateInfo();
        EXPECT_EQ(c.pszUpdateRequired, SetText(m.m_requiredAttributesSetForArchive));
        EXPECT_EQ(c.pszUpdateOptional, SetText(m.m_optionalAttributesSetForArchive));
        // This has to be asked before the restore initialiser runs, because that one refills the
        // same two member sets.
        EXPECT_EQ(c.fUpdateTakesData, m.areThereNoSpecificOrBiosUpdateAreaWithOthersToUpdate());
        m.initRequiredAndOptionalFileAttributesInArchiveFromConfigRestoreInfo();
        EXPECT_EQ(c.pszRestoreRequired, SetText(m.m_requiredAttributesSetForArchive));
        EXPECT_EQ(c.pszRestoreOptional, SetText(m.m_optionalAttributesSetForArchive));
        m.m_pContext = nullptr;
    }
}

// No initialiser has run, so the required set is still empty. That counts as taking data, unlike a
// filled set that lacks BiosUpdate.
TEST(UpdateAttributes, EmptyRequiredSetTakesData)
{
    COvk1000ModuleExt m;
    EXPECT_TRUE(m.areThereNoSpecificOrBiosUpdateAreaWithOthersToUpdate());
}

// The fixture holds a fixed list of three files whose order matters, because the search stops at
// the first match.
class FileSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        m.m_arFileListBios = {
            {"D3644-B1.UPD", {{"BiosUpdate", "true"}, {"Logo", "false"}}},
            {"LOGO.SCD", {{"Logo", "TRUE"}, {"SetupSettings", "yes"}}},
            {"SYSCFGDATA.SCD", {{"Logo", "True"}, {"SetupSettings", "true"}, {"SystemData", "tRuE"}}},
        };
    }
    bool Find(const CStringSet& wanted)
    {
        // Both outputs start with a marker: a miss has to leave the name as it was but still clear
        // the attribute set.
        m_csName = "unchanged";
        m_found.insert("stale");
        return m.FirstFileWithAttributesFindInList(wanted, m_csName, m_found);
    }
    COvk1000ModuleExt m;
    CString m_csName;
    CStringSet m_found;
};

// Wanting Logo and SetupSettings passes over the first file, whose Logo is "false", and the
// second, whose SetupSettings is "yes". The third matches and reports SystemData too, although
// nobody asked for it. Values compare without regard to case, attribute names with it.
TEST_F(FileSearch, FirstFileWithEveryWantedAttribute)
{
    struct {
        std::initializer_list<const char*> wanted;
        const char* pszName;
        const char* pszAttributes;
    } cases[] = {
        {{"BiosUpdate"}, "D3644-B1.UPD", "BiosUpdate"},
        {{"Logo"}, "LOGO.SCD", "Logo"},                            // "TRUE" counts, "yes" does not
        {{"Logo", "SetupSettings"}, "SYSCFGDATA.SCD", "Logo, SetupSettings, SystemData"},  // all its true ones
        {{"Logo", "Passwords"}, "unchanged", ""},
        {{"logo"}, "unchanged", ""},  // names are exact
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(SetText(Set(c.wanted)));
        EXPECT_EQ(std::string(c.pszName) != "unchanged", Find(Set(c.wanted)));
        EXPECT_STREQ(c.pszName, m_csName);
        EXPECT_EQ(c.pszAttributes, SetText(m_found));
    }
}

TEST_F(FileSearch, FileListText)
{
    // The list text is appended to what the string already holds. Values appear as written in the
    // list, so "yes" and "tRuE" are not normalised.
    CString cs = "files: ";
    EXPECT_STREQ("files: 'D3644-B1.UPD' {BiosUpdate=true, Logo=false}, 'LOGO.SCD' {Logo=TRUE, SetupSettings=yes}, "
                 "'SYSCFGDATA.SCD' {Logo=True, SetupSettings=true, SystemData=tRuE}",
                 COvk1000ModuleExt::filesWithAttributes2Str(m.m_arFileListBios, cs));
    CString csEmpty;
    EXPECT_STREQ("", COvk1000ModuleExt::filesWithAttributes2Str({}, csEmpty));
}

// The result is the wanted attributes (required or optional) that are also available, turned into
// area bits and masked with the union of both permission levels. In the third row Logo is wanted
// but not available, so only SetupSettings is left, and 0x08 passes the mask 0x7C. BiosUpdate adds
// no bit of its own, which is why the last row ends at 0x00.
TEST(UpdateAreas, ChosenAttributesMaskedByThePermissionPolicy)
{
    struct {
        const char* pszWhat;
        std::initializer_list<const char*> required, optional, available;
        UPDATE_AREAS ulLevel1, ulLevel2;
        UPDATE_AREAS ulExpected;
    } cases[] = {
        {"logo allowed only", {"BiosUpdate"}, {"Logo", "Passwords"}, {"BiosUpdate", "Logo", "Passwords"}, 0x04, 0x04,
         0x04},
        {"union of both levels", {"BiosUpdate", "BootOrderVariables"}, {"SetupSettings", "SystemData"},
         {"BiosUpdate", "BootOrderVariables", "SetupSettings", "SystemData"}, 0x08, 0x50, 0x58},
        {"only what the files carry", {"BiosUpdate"}, {"Logo", "SetupSettings"}, {"BiosUpdate", "SetupSettings"},
         0x7C, 0x7C, 0x08},
        {"only what the job wants", {"Passwords"}, {}, {"Passwords", "Logo"}, 0x7C, 0x00, 0x20},
        {"BIOS image alone", {"BiosUpdate"}, {}, {"BiosUpdate"}, 0x7C, 0x7C, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszWhat);
        COvk1000ModuleExt m;
        m.m_requiredAttributesSetForArchive = Set(c.required);
        m.m_optionalAttributesSetForArchive = Set(c.optional);
        m.m_availabledAttributesSetForArchive = Set(c.available);
        m.m_hw.m_Level1PermissionAreas = c.ulLevel1;
        m.m_hw.m_Level2PermissionAreas = c.ulLevel2;
        // Starting with all these bits set shows that the calculation assigns the member rather
        // than adding to it.
        m.m_updateAreas = 0xFF;
        m.calculateUpdateAreasOnAttributeSets();
        EXPECT_EQ(c.ulExpected, m.m_updateAreas);
    }
}

}  // namespace
