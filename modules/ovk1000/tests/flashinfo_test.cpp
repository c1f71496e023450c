// What the hardware object and the module take from the firmware's flash
// information, on blobs built by the simulator's blob builder.
#include <gtest/gtest.h>

#include <string>

#include "CFwBlobBuilder.h"
#include "CHardware.h"
#include "COvk1000ModuleExt.h"
#include "ZqBuildSettings.h"
#include "ZqTestSupport.h"

namespace {

::testing::Environment* const s_pFlashinfoTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6));

using fwsim::CFwBlobBuilder;

// Returns a fresh four-byte payload, the form the numeric records here are written in.
zqtest::Bytes FlashinfoU32(uint32_t ul)
{
    zqtest::Bytes b;
    zqtest::Put32(b, ul);
    return b;
}

// Board D1234-A1 of the primary creator, BIOS V1.26.0.3 R0.5.7.
CFwBlobBuilder Identity(uint32_t ulCreator = ZQ_VENDOR_ID_PRIMARY)
{
    CFwBlobBuilder b;
    b.Add(1, FlashinfoU32(0x1234))
        .Add(2, FlashinfoU32(0x4131))
        .AddHex(3, "011a0003000507")
        .Add(4, FlashinfoU32(ulCreator));
    return b;
}

void Scan(CHardware& hw, const CFwBlobBuilder& b)
{
    // The bytes live until this helper returns, so the values are collected here, while the
    // scanned blob still exists.
    zqtest::Bytes blob = b.Build();
    ASSERT_TRUE(hw.m_TyxoUefiFlashInfo.Scan(blob.data(), static_cast<uint32_t>(blob.size())));
    EXPECT_TRUE(hw.FlashImageInfoDataCollect());
}

TEST(HardwareFlashInformation, IdentityTextsAndStates)
{
    CHardware hw;
    CFwBlobBuilder b = Identity();
    // Record 5 sets write protection, 7 the flash size, 33 TXT and 37 secure flash. Record 37 has
    // no content at all: its presence is what counts.
    b.Add(5, FlashinfoU32(1))
        .AddHex(6, "1503242056341200")
        .Add(7, FlashinfoU32(0x1000000))
        .AddHex(33, "01")
        .AddHex(37, "");
    Scan(hw, b);
    CString cs;
    EXPECT_STREQ("V1.26.0.3 R0.5.7", hw.BiosInfoGet(cs));
    EXPECT_STREQ("D1234", hw.BoardInfoGet(cs));
    EXPECT_STREQ(ZQ_COMPANY_TEXT_PRIMARY, hw.ManufacturerInfoGet(cs));
    EXPECT_TRUE(hw.m_fFlashWriteProtected);
    EXPECT_TRUE(hw.m_fTxtEnabled);
    EXPECT_TRUE(hw.m_fSecureFlashBios);
    EXPECT_NE(0, hw.m_tBiosBuilt);
    // Starts at a value that is not expected, so the test notices if GetImageInfo leaves it
    // untouched.
    uint32_t ulSize = 7;
    EXPECT_TRUE(hw.GetImageInfo(ulSize));
    EXPECT_EQ(0x1000000u, ulSize);
}

TEST(HardwareFlashInformation, MissingRecordsLeaveTheDefaults)
{
    CHardware hw;
    // Only the identity and record 33 are present. With 02 in it, TXT must stay off just as if the
    // record were absent.
    Scan(hw, Identity(ZQ_VENDOR_ID_SECONDARY).AddHex(33, "02"));
    CString cs;
    // The same board number 0x1234 is shown differently for this creator: a fixed text followed by
    // the last three hex digits, 234.
    EXPECT_STREQ("QVNB234", hw.BoardInfoGet(cs));
    EXPECT_STREQ(ZQ_COMPANY_TEXT_SECONDARY, hw.ManufacturerInfoGet(cs));
    EXPECT_FALSE(hw.m_fFlashWriteProtected);
    EXPECT_FALSE(hw.m_fTxtEnabled);  // only 1 is active
    EXPECT_FALSE(hw.m_fSecureFlashBios);
    EXPECT_EQ(eReserved, hw.m_eDefaultUpdateMechanismType);
    EXPECT_EQ(0u, hw.m_Level2PermissionAreas);
    uint32_t ulSize = 7;
    // A missing size record is no error: the call succeeds and reports 0.
    EXPECT_TRUE(hw.GetImageInfo(ulSize));
    EXPECT_EQ(0u, ulSize);
}

TEST(HardwareFlashInformation, PrefixNamesTheBoard)
{
    CHardware hw;
    CFwBlobBuilder b;
    // 0x58 in record 47 is the letter X and takes the place of the D. The number follows with
    // three digits, 1B3, and not as 01B3.
    b.Add(1, FlashinfoU32(0x01B3))
        .AddHex(3, "01020304050607")
        .Add(4, FlashinfoU32(ZQ_VENDOR_ID_PRIMARY))
        .AddHex(47, "58");
    Scan(hw, b);
    CString cs;
    EXPECT_STREQ("X1B3", hw.BoardInfoGet(cs));
    EXPECT_STREQ("X", hw.m_csBoardIdPrefix);
}

// The position decides, not the number of the mechanism: in "0301,0101" both are marked and
// runtime wins because it comes last. With no mark at all the result is eReserved.
TEST(HardwareFlashInformation, DefaultMechanismIsTheLastMarkedOne)
{
    struct {
        const char* pszRecords;  // tag-38 records
        E_UPDATE_MECHANISM_TYPE eDefault;
    } cases[] = {
        {"0100,0201,0300", eCapsulePost},
        {"0101,0201,0301", eCapsuleOnDisk},
        {"0100,0200", eReserved},
        {"0301,0101", eRuntime},
    };
    for (const auto& c : cases) {
        CHardware hw;
        CFwBlobBuilder b = Identity();
        std::string s = c.pszRecords;
        // Each record takes four hex digits and a comma, hence the step of five.
        for (size_t pos = 0; pos < s.size(); pos += 5) {
            b.AddHex(38, s.substr(pos, 4));
        }
        // The restore mechanism comes from its own records, so it stays runtime whatever the
        // update records of the case say.
        b.AddHex(42, "0300").AddHex(42, "0101");
        Scan(hw, b);
        EXPECT_EQ(c.eDefault, hw.m_eDefaultUpdateMechanismType) << c.pszRecords;
        EXPECT_EQ(eRuntime, hw.m_eDefaultRestoreMechanismType) << c.pszRecords;
        EXPECT_EQ(c.eDefault == eCapsulePost, hw.IsDefaultUpdateMechanismTypeCapsulePost());
    }
}

TEST(HardwareFlashInformation, PolicyAreasInUpdateAreaBits)
{
    CHardware hw;
    // save level 2; level 1: permission logo, default none; level 2: permission all, default logo and setup
    Scan(hw, Identity().AddHex(43, "02"
                                   "01000000"
                                   "00000000"
                                   "1f000000"
                                   "03000000"));
    EXPECT_EQ(2, hw.m_ConfigurationDataPolicy.ucSaveConfigurationDataPolicy);
    // Firmware bits are moved up by two places to become update area bits: logo 0x01 gives 0x04,
    // logo and setup 0x03 give 0x0C, and all five areas 0x1f give 0x7C.
    EXPECT_EQ(0x04u, hw.m_Level1PermissionAreas);
    EXPECT_EQ(0x00u, hw.m_Level1DefaultAreas);
    EXPECT_EQ(0x7Cu, hw.m_Level2PermissionAreas);
    EXPECT_EQ(0x0Cu, hw.m_Level2DefaultAreas);
    uint32_t ul1 = 0;
    uint32_t ul2 = 0;
    hw.GetRestoreSystemConfigurationDataPermissionPolicy(ul1, ul2);
    EXPECT_EQ(0x04u, ul1);
    EXPECT_EQ(0x7Cu, ul2);
}

TEST(HardwareFlashInformation, BiosDependency)
{
    CHardware hw;
    Scan(hw, Identity().AddHex(35, "0100000000000000"
                                   "01ff000000ff0000"
                                   "0119000000040000"));
    EFI_BIOS_DEPENDENCY_ITEM_FFS min;
    EFI_BIOS_DEPENDENCY_ITEM_FFS max;
    std::vector<EFI_BIOS_DEPENDENCY_ITEM_FFS> excluded;
    EXPECT_TRUE(hw.BiosDependencyGet(min, max, excluded));
    // Three items go in and one of them comes out as excluded. The contents of min and max are not
    // compared.
    EXPECT_EQ(1u, excluded.size());
}

// Access needs three things: the record is there, it says unprotected now, and protection was off
// at install. A missing record counts as a refusal, not as unprotected.
TEST(HardwareFlashInformation, HardwareAccessCheck)
{
    struct {
        const char* pszWhat;
        // When false, no record is written and ulValue has no effect.
        bool fRecord;
        uint32_t ulValue;
        bool fProtectedAtInstall;
        bool fPass;
    } cases[] = {
        {"not protected", true, 0, false, true},
        {"protected now", true, 1, false, false},
        {"protected at install", true, 0, true, false},
        {"no record", false, 0, false, false},
    };
    for (const auto& c : cases) {
        COvk1000ModuleExt m;
        CFwBlobBuilder b = Identity();
        if (c.fRecord) {
            b.Add(5, FlashinfoU32(c.ulValue));
        }
        zqtest::Bytes blob = b.Build();
        ASSERT_TRUE(m.m_hw.m_TyxoUefiFlashInfo.Scan(blob.data(), static_cast<uint32_t>(blob.size())));
        // Set by hand because the collecting step is not run here, which keeps the install-time
        // state apart from the record being checked.
        m.m_hw.m_fFlashWriteProtected = c.fProtectedAtInstall;
        EXPECT_EQ(c.fPass, m.HardwareAccessCheck()) << c.pszWhat;
    }
}

}  // namespace
