/*
 * Checks the password property class: names of the enum values, conversion between the V2 and V3
 * password types, the text form of a record, and the rules a new password must meet. The V2 scheme
 * uses a type plus a hard disk subtype where V3 has a single value, so conversions are tried in
 * both directions. The last tests set length limits and a pattern on an object, then see how
 * CheckNewPassword and ReplaceOrAppendPasswordRange use them together.
 */
#include <string>

#include <gtest/gtest.h>

#include "TyxoPassword.h"
#include "ZqTestSupport.h"
#include "ZqTraceSince.h"

namespace {

zqtest::TraceToTempFile* const s_pPasswordPropertiesTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

TEST(PasswordTypes, TextsAndMapping)
{
    EXPECT_STREQ("PasswordHarddisk", TYXOENUM::ToString(PasswordHarddisk));
    EXPECT_STREQ("<undefined>", TYXOENUM::ToString(static_cast<E_PASSWORD_TYPE_V2>(5)));
    EXPECT_STREQ("HDPasswordMaster", TYXOENUM::ToString(HDPasswordMaster));
    EXPECT_STREQ("eHarddiskMaster", TYXOENUM::ToString(eHarddiskMaster));
    EXPECT_STREQ("<undefined>", TYXOENUM::ToString(static_cast<E_PASSWORD_TYPE_V3>(6)));
    EXPECT_STREQ("eEncodingUTF16", TYXOENUM::ToString(eEncodingUTF16));

    zqtest::TraceSince trace(s_pPasswordPropertiesTrace->TraceFile());
    EXPECT_EQ(eHarddiskMaster, CTyxoPasswordProperties::MapFromV2PwdType(PasswordHarddisk, HDPasswordMaster));
    EXPECT_EQ(eHarddiskUser, CTyxoPasswordProperties::MapFromV2PwdType(PasswordHarddisk, HDPasswordUser));
    // The subtype counts for hard disks alone: PasswordSetup gives eSetup even with
    // HDPasswordMaster beside it.
    EXPECT_EQ(eSetup, CTyxoPasswordProperties::MapFromV2PwdType(PasswordSetup, HDPasswordMaster));
    EXPECT_EQ(eUndefined, CTyxoPasswordProperties::MapFromV2PwdType(PasswordHarddisk, HDPasswordUndefined));
    EXPECT_TRUE(trace.Has("Unknown HD password type 0x0"));

    struct {
        uint32_t ulType;
        bool fRet;
        E_PASSWORD_TYPE_V2 type;
        E_HDD_PASSWORD_TYPE_V2 hdType;
    } const cases[] = {
        {2, true, PasswordSystem, HDPasswordUndefined},
        {4, true, PasswordHarddisk, HDPasswordUser},
        {5, true, PasswordHarddisk, HDPasswordMaster},
        {6, false, PasswordUndefined, HDPasswordUndefined},
    };
    for (const auto& c : cases) {
        CTyxoPasswordProperties props(static_cast<E_PASSWORD_TYPE_V3>(c.ulType), 1);
        // No row expects PasswordSetup, so a call that leaves type unwritten fails the test. That
        // includes the row for 6, where the call returns false but must still set both outputs to
        // undefined.
        E_PASSWORD_TYPE_V2 type = PasswordSetup;
        E_HDD_PASSWORD_TYPE_V2 hdType = HDPasswordMaster;
        EXPECT_EQ(c.fRet, props.GetV2PasswordTypes(type, hdType)) << c.ulType;
        EXPECT_EQ(c.type, type) << c.ulType;
        EXPECT_EQ(c.hdType, hdType) << c.ulType;
    }
}

TEST(PasswordProperties, UnitListsAndRecordText)
{
    CTyxoPasswordProperties props(eSetup, 0);
    props.KeyboardLayout = {0x0041, 0x0062};
    props.PasswordSupCharRegEx = L"[a-z]";
    // The leading x shows that KeyboardLayout2Str appends to the string it is given, whereas
    // ToAnsi below replaces "old".
    CString cs("x");
    EXPECT_STREQ("x'A' (0x0041), 'b' (0x0062)", props.KeyboardLayout2Str(cs));
    CString csAnsi("old");
    EXPECT_STREQ("[a-z]", CTyxoPasswordProperties::ToAnsi(props.PasswordSupCharRegEx, csAnsi));
    props.ulEncoding = eEncodingUTF16;
    props.ulMaxPwdLength = 8;
    // ToString starts afresh: the text left in cs by KeyboardLayout2Str is gone. An empty unit
    // list leaves nothing after its equals sign.
    props.ToString(cs);
    EXPECT_STREQ(
        "ePwdType=eSetup, ulHDNr=0, ulMinPwdLength=0, ulMaxPwdLength=8, ulEncoding=eEncodingUTF16 (2)\n"
        "KeyboardLayout='A' (0x0041), 'b' (0x0062)\nActualKeyboardLayout=\n"
        "PasswordSupCharRegEx='[' (0x005b), 'a' (0x0061), '-' (0x002d), 'z' (0x007a), ']' (0x005d)",
        cs);
}

TEST(PasswordProperties, CheckNewPasswordByEncoding)
{
    CTyxoPasswordProperties scan(eSystem, 0);
    scan.ulEncoding = eEncodingScanCode;
    scan.ulMaxPwdLength = 2;  // no length test for scan codes
    CTyxoPasswordProperties utf(eSystem, 0);
    utf.ulEncoding = eEncodingUTF16;
    utf.ulMinPwdLength = 4;
    utf.ulMaxPwdLength = 8;
    utf.PasswordSupCharRegEx = L"[A-Za-z]*";
    // Scan code passwords may hold letters and digits at a length past the maximum: "abc123XYZ"
    // has 9 characters against 2. For UTF-16 the empty password passes in spite of the minimum of
    // 4, "abc" is too short, "abc1e" fails on the digit and "abcdefghi" is one over 8.
    struct {
        const CTyxoPasswordProperties& props;
        const char* pszPassword;
        bool fRet;
    } const cases[] = {
        {scan, "abc123XYZ", true}, {scan, "ab-c", false}, {scan, "", true},
        {scan, "a b", false},      {utf, "", true},       {utf, "abc", false},
        {utf, "abcde", true},      {utf, "abc1e", false}, {utf, "abcdefghi", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.fRet, c.props.CheckNewPassword(c.pszPassword)) << c.pszPassword;

    // A whole-text match, not a search.
    utf.PasswordSupCharRegEx = L"[a-z]{2}";
    // "abcd" is within the 4 to 8 limit, so the pattern alone decides; a search would be content
    // with "ab".
    EXPECT_FALSE(utf.CheckNewPassword("abcd"));
    zqtest::TraceSince trace(s_pPasswordPropertiesTrace->TraceFile());
    // The unclosed group makes the pattern invalid. The exception must end inside CheckNewPassword
    // as a refusal and a trace line, not reach the caller.
    utf.PasswordSupCharRegEx = L"([a-z]*";
    EXPECT_FALSE(utf.CheckNewPassword("abcd"));
    EXPECT_TRUE(trace.Has("RegEx.assign threw exception boost::regex_error with code: '"));
}

TEST(PasswordProperties, RangeReplacedOrAppended)
{
    // Each range in braces is replaced, also when there are two; a pattern without one gets {6,12}
    // appended. An empty pattern stays empty, since a bare range would have nothing to repeat. The
    // $& row must come through unchanged, although in a replacement format it stands for the whole
    // match.
    struct {
        const wchar_t* pwszIn;
        const wchar_t* pwszOut;
    } const cases[] = {
        {L"[A-Za-z0-9]{1,32}", L"[A-Za-z0-9]{6,12}"},
        {L"[a-z]{1,2}[0-9]{3,40}", L"[a-z]{6,12}[0-9]{6,12}"},
        {L"[a-z]*", L"[a-z]*{6,12}"},
        {L"[$&]{1,3}", L"[$&]{6,12}"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        // The call rewrites PasswordSupCharRegEx in place, so each row gets a new object.
        CTyxoPasswordProperties props(eSetup, 0);
        props.ulMinPwdLength = 6;
        props.ulMaxPwdLength = 12;
        props.PasswordSupCharRegEx = c.pwszIn;
        props.ReplaceOrAppendPasswordRange();
        EXPECT_EQ(std::wstring(c.pwszOut), props.PasswordSupCharRegEx);
    }
}

}  // namespace
