// Setup item descriptors, value checks and the setup texts.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "CCAcTyxo.h"
#include "TyxoSetupItem.h"
#include "ZqTestSupport.h"

using TYXO_SettingsAPI::SetupItemDescriptor;
typedef std::vector<unsigned char> Vec;

namespace {

// Registration runs during static initialisation, before the tests start. googletest owns the
// environment and deletes it, so the pointer serves only to ask for the trace file's path.
zqtest::TraceToTempFile* const s_pSetupitemTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

// Builds a version 1 descriptor. Fields not named here stay zero, and tests below rely on that,
// for example for the "Undefined" change-active text.
TYXO_BIOS_SETUP_ITEM_DESCR V1(uint16_t usType, uint16_t usMin, uint16_t usMax)
{
    TYXO_BIOS_SETUP_ITEM_DESCR d;
    memset(&d, 0, sizeof(d));
    d.StoringPolicy = 0x000C;
    d.usType = usType;
    d.ValidityArea.range.usMin = usMin;
    d.ValidityArea.range.usMax = usMax;
    return d;
}

// Version 4 counterpart with 64-bit bounds and a step. The memset matters because the round trip
// compares whole serialized forms byte by byte.
TYXO_BIOS_SETUP_ITEM_DESCR_V4 V4(uint16_t usType, uint64_t ullMin, uint64_t ullMax, uint64_t ullStep)
{
    TYXO_BIOS_SETUP_ITEM_DESCR_V4 d;
    memset(&d, 0, sizeof(d));
    d.u16_Type = usType;
    d.u64_ValidityAreaMin = ullMin;
    d.u64_ValidityAreaMax = ullMax;
    d.u64_Step = ullStep;
    return d;
}

TEST(SetupItemDescriptor, SerializedFormRoundTrips)
{
    // The maximum is 2^32, so a path that cut it to 32 bits would return 0.
    SetupItemDescriptor d(V4(2, 1, 0x100000000ull, 4));
    const Vec s = d.serialize();
    ASSERT_EQ(34u, s.size());
    EXPECT_EQ(0x00, s[0]);
    EXPECT_EQ(0x04, s[1]);
    SetupItemDescriptor back;
    back.deserialize(s);
    EXPECT_EQ(s, back.serialize());
    EXPECT_EQ(SetupItemDescriptor::ITEM_QWORD, back.getItemType());
    EXPECT_EQ(0x100000000ull, back.GetValidityAreaMax());
    EXPECT_EQ(4u, back.GetValidityStep());
    // One byte cannot even hold the two-byte version, and such input leaves the descriptor already
    // loaded untouched.
    back.deserialize(Vec{0x01});
    EXPECT_EQ(s, back.serialize());
    SetupItemDescriptor copy;
    copy = back;
    EXPECT_EQ(s, copy.serialize());
}

TEST(SetupItemDescriptor, ValuesAgainstTheirDescriptor)
{
    const SetupItemDescriptor word(V1(2, 5, 100));
    EXPECT_EQ(SetupItemDescriptor::ITEM_WORD, word.getItemType());
    EXPECT_EQ(5u, word.GetValidityAreaMin());
    EXPECT_EQ(0u, word.GetValidityStep());
    EXPECT_EQ(0x000C, word.GetStoringPolicy());
    const SetupItemDescriptor sel(V4(1, 7, 9, 1));
    const SetupItemDescriptor str(V1(3, 1, 4));
    const SetupItemDescriptor none;
    // The rows hold references, so the descriptors above must outlive the table. Numbers are
    // little-endian: {100, 0} is 100. A word may take 2 or 8 bytes, but 4 bytes give 109 even when
    // the number is in range. Selections compare with a list of two-byte entries, {1, 0, 3, 0}
    // being 1 and 3, and a lone byte makes no entry. String length counts two-byte units: 10 bytes
    // are 5 units, over the maximum of 4, while 9 bytes count as 4.
    const struct {
        const char* pszName;
        const SetupItemDescriptor& d;
        Vec value, possible;
        int nRet;
    } cases[] = {
        {"word 100", word, {100, 0}, {}, 0},
        {"word 101", word, {101, 0}, {}, 109},
        {"word 4 bytes", word, {100, 0, 0, 0}, {}, 109},
        {"word 8 bytes", word, {100, 0, 0, 0, 0, 0, 0, 0}, {}, 0},
        {"selection listed", sel, {3, 0}, {1, 0, 3, 0}, 0},
        {"selection not listed", sel, {3, 0}, {1, 0, 2, 0}, 28},
        {"selection short list", sel, {3, 0}, {3}, 28},
        {"selection 8 bytes", sel, {3, 0, 0, 0, 0, 0, 0, 1}, {3, 0}, 0},
        {"string 5 units", str, Vec(10, 'a'), {}, 109},
        {"string empty", str, {}, {}, 0},
        {"string 4 units and a half", str, Vec(9, 'a'), {}, 0},
        {"no descriptor", none, {1, 0}, {}, 98},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.nRet, c.d.IsValueAllowed(c.value, c.possible)) << c.pszName;

    // A selection reports 0 for minimum and step although 7 and 1 were stored.
    EXPECT_EQ(0u, sel.GetValidityAreaMin());
    EXPECT_EQ(0u, sel.GetValidityStep());
    uint64_t ull = 0;
    // A single byte is too short for a selection; {2, 1} reads as 2 + 1 * 256 = 0x102. Strings and
    // empty descriptors have no numeric value and give 28.
    EXPECT_EQ(28, sel.GetValue({1}, ull));
    EXPECT_EQ(0, sel.GetValue({2, 1}, ull));
    EXPECT_EQ(0x102u, ull);
    EXPECT_EQ(28, str.GetValue({1, 0}, ull));
    EXPECT_EQ(28, none.GetValue({1, 0}, ull));
}

TEST(SetupItemDescriptor, ForeignAndInvalidDescriptors)
{
    // The trace file is shared by the tests of this program, so only text past this length belongs
    // to the calls below.
    const size_t nStart = zqtest::FileText(s_pSetupitemTrace->TraceFile()).size();
    EXPECT_EQ(SetupItemDescriptor::ITEM_INVALID, SetupItemDescriptor(V1(7, 0, 0)).getItemType());
    SetupItemDescriptor v5;
    v5.deserialize(Vec{0x00, 0x05, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 9, 0, 0, 0});
    EXPECT_EQ(SetupItemDescriptor::ITEM_INVALID, v5.getItemType());
    const std::string sTrace = zqtest::FileText(s_pSetupitemTrace->TraceFile()).substr(nStart);
    EXPECT_NE(std::string::npos, sTrace.find("pDesc->usType=7"));
    EXPECT_NE(std::string::npos, sTrace.find("Invalid structure version #1"));

    // Raw bytes shorter than the version's layout make no descriptor.
    for (const Vec& raw : {Vec{0x00, 0x01, 0, 0, 0, 0, 2, 0}, Vec{0x00, 0x04, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0}}) {
        // The inputs are 8 bytes of version 1 and 14 bytes of version 4, whose full form takes 34.
        // The object must then act like a default-constructed one: 98 for a value check, even with
        // the value in the list, and 28 from GetValue.
        SetupItemDescriptor d;
        d.deserialize(raw);
        EXPECT_FALSE(d.IsValid());
        EXPECT_EQ(SetupItemDescriptor::ITEM_INVALID, d.getItemType());
        EXPECT_EQ(0u, d.GetValidityAreaMax());
        EXPECT_EQ(0, d.GetStoringPolicy());
        EXPECT_EQ(98, d.IsValueAllowed({1, 0}, {1, 0}));
        uint64_t ull = 0;
        EXPECT_EQ(28, d.GetValue({1, 0}, ull));
        d.TraceOut(4, "short");
    }
}

TEST(SetupTexts, PropertiesPoliciesAndNames)
{
    // The old content shows which functions replace the string: TYXOENUM::ToString drops the "x"
    // and puts a bar before each name.
    CString cs = "x";
    TYXO_BIOS_SETUP_ITEM_DESCR_PROPERTIES props;
    props.us = 0;
    EXPECT_STREQ("0", TYXOENUM::ToString(props, cs));
    props.us = 0x0006;
    EXPECT_STREQ("|Readonly|ShouldNotBeDisplayed", TYXOENUM::ToString(props, cs));
    TYXO_BIOS_SETUP_ITEM_PROPERTIES itemProps;
    itemProps.us = 0x0021;
    EXPECT_STREQ("|OtherSetupItemIDsAreDependent|Reject_S4OS", TYXOENUM::ToString(itemProps, cs));
    // CTyxoBiosSetup::ToString appends instead and puts the bar after each name. For the same
    // 0x0006 it writes Readonly but not ShouldNotBeDisplayed.
    cs = "pre:";
    EXPECT_STREQ("pre:Readonly|", CTyxoBiosSetup::ToString(props, cs));
    // Five bits give five names, but not in bit order: the two names of 0x0021, bits 0 and 5, come
    // out last and second.
    props.us = 0x003B;
    cs.Empty();
    EXPECT_STREQ("CanBeCleared|Reject_S4OS|ShouldNotBeSelected|Readonly|OtherSetupItemIDsAreDependent|",
                 CTyxoBiosSetup::ToString(props, cs));
    // 0x000C combines 0x0004 and 0x0008. TYXOENUM::ToString gives one name for it, the appending
    // form lists both, and MaskStoringPolicy keeps just 0x0004.
    const TYXO_BIOS_SETUP_STORING_POLICY policy = 0x000C;
    EXPECT_STREQ("DuringNextBoot", TYXOENUM::ToString(policy));
    EXPECT_STREQ("0", TYXOENUM::ToString(static_cast<TYXO_BIOS_SETUP_STORING_POLICY>(0x0010)));
    cs = "a:";
    EXPECT_STREQ("a:DuringNextBoot|DuringNextPowerCycle|", CTyxoBiosSetup::ToString(policy, cs));
    EXPECT_EQ(0x0004, CTyxoBiosSetup::MaskStoringPolicy(0x000C));
    EXPECT_EQ(0, CTyxoBiosSetup::MaskStoringPolicy(0));

    // The fourth number is not printed, yet a 1 there is enough to get "0.0.0" instead of
    // "<zero>".
    const tagBiosVersion versions[] = {{1, 2, 3, 0}, {0, 0, 0, 1}, {0, 0, 0, 0}};
    const char* const texts[] = {"1.2.3", "0.0.0", "<zero>"};
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(texts[i], TYXOENUM::ToString(versions[i], cs));

    // The packed area holds the minimum in the low 16 bits and the maximum in the high 16, so this
    // is 0x00640005. A selection shows it as raw hex.
    EXPECT_STREQ("Number: min=5, max=100", CTyxoBiosSetup::ValidityArea2Str(2, 100u << 16 | 5, cs));
    EXPECT_STREQ("Selection: 0x00640005", CTyxoBiosSetup::ValidityArea2Str(1, 100u << 16 | 5, cs));
    EXPECT_STREQ("<invalid>", CTyxoBiosSetup::ValidityArea2Str(4, 0, cs));
    EXPECT_STREQ("ASCII string", CTyxoBiosSetup::Type2Str(3));
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x91 escape.
    EXPECT_STREQ("at \xC2\x91" "Exit BIOS Setup\xC2\x92 call", CTyxoBiosSetup::ChangeActive2Str(2));
    const TYXO_BIOS_SETUP_ITEM_DESCR d = V1(2, 5, 100);
    CTyxoBiosSetup view(d);
    EXPECT_STREQ("Number: min=5, max=100", view.ValidityArea2Str(cs));
    // StoringPolicy2Str appends, so the range text must be cleared first.
    cs.Empty();
    EXPECT_STREQ("DuringNextBoot|DuringNextPowerCycle|", view.StoringPolicy2Str(cs));
    EXPECT_STREQ("Undefined (dflt. init value)", view.ChangeActive2Str());

    // 192 is named and 193 is not, which pins the upper end of the lookup.
    EXPECT_STREQ("Fan 8 Wiring", CCAcTyxo::BIOSSetupItemId2Str(192));
    EXPECT_STREQ("<unknown>", CCAcTyxo::BIOSSetupItemId2Str(193));
    EXPECT_STREQ("Intel\xC2\xAE AT Suspend Mode", CCAcTyxo::BIOSSetupItemId2Str(136));
    EXPECT_STREQ("Reserved", CCAcTyxo::BIOSSetupItemId2Str(0));
}

}  // namespace
