// Settings-API requests: helpers, texts and the password entries against the
// simulated firmware's settings store.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "CCAcTyxo.h"
#include "RequestBytes.h"
#include "TyxoSettingsApi.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"

using namespace TYXO_SettingsAPI;

namespace {

// gtest owns and deletes the environment; the pointer stays valid for the tests because
// environments live until the whole run is over.
zqtest::TraceToTempFile* const s_pSettingsTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

// Reads the whole file, including what earlier tests wrote. A test that looks for its own text
// notes the size first and searches from there.
std::string SettingsTrace() { return zqtest::FileText(s_pSettingsTrace->TraceFile()); }

// The lengths, scan codes and UTF-16 bytes expected below are worked out from this text, so a
// change here needs new numbers there. sizeof counts the closing 0, which makes the writable
// copies in the tests large enough.
const char s_szPassword[] = "Qwer7";

using fwrequesttest::At16;

TEST(SettingsHelpers, ScanCodes)
{
    uint8_t auc[8];
    // The fill value shows where writing stops: after the three codes and the 0, the fifth byte
    // must still be 0xEE.
    memset(auc, 0xEE, sizeof(auc));
    char szAbc[] = "abc";
    // The result counts the closing 0, so 3 characters give 4. A null destination gives the same
    // count without writing, which lets a caller measure first.
    EXPECT_EQ(4, CCAcTyxo::Ascii2Scancode(auc, szAbc, 3));
    EXPECT_EQ("1E302E00EE", zqtest::ToHex(auc, 5));
    EXPECT_EQ(4, CCAcTyxo::Ascii2Scancode(static_cast<uint8_t*>(nullptr), szAbc, 3));
    // The last argument limits the characters taken: 2 give two codes and the 0, and 0 gives the 0
    // alone.
    EXPECT_EQ(3, CCAcTyxo::Ascii2Scancode(auc, szAbc, 2));
    EXPECT_EQ(1, CCAcTyxo::Ascii2Scancode(auc, szAbc, 0));
    EXPECT_EQ(0, auc[0]);
    char szSpace[] = "a b";
    // One character without a scan code, here the space, fails the whole text with -1, so the
    // result must be checked before it is used as a length.
    EXPECT_EQ(-1, CCAcTyxo::Ascii2Scancode(auc, szSpace, 3));
    char szEmpty[] = "";
    // An empty text returns 0, unlike "abc" cut to 0 characters above, which returns 1.
    EXPECT_EQ(0, CCAcTyxo::Ascii2Scancode(auc, szEmpty, 5));
    char szShift[] = "Z~+";
    EXPECT_EQ(4, CCAcTyxo::Ascii2Scancode(reinterpret_cast<char*>(auc), szShift, 3));
    // A scan code names the key and not the character, so Shift is lost: Z gives 2C, the code of
    // z. Passwords in scan codes therefore don't tell upper from lower case.
    EXPECT_EQ("2C290D00", zqtest::ToHex(auc, 4));
    // A text longer than 65,535 characters is counted in full.
    std::string sLong(70000, 'a');
    EXPECT_EQ(70001, CCAcTyxo::Ascii2Scancode(static_cast<char*>(nullptr), sLong.c_str(), 70000));

    uint16_t aus[4];
    // The result is in 16-bit units with the terminator included: two characters give 3 units,
    // which are 6 bytes.
    EXPECT_EQ(3, CCAcTyxo::Ascii2Utf16(aus, "a\xE9"));
    EXPECT_EQ(0x0061, aus[0]);
    EXPECT_EQ(0xFFE9, aus[1]);
    EXPECT_EQ(0, aus[2]);
}

TEST(SettingsHelpers, TextsAndValidity)
{
    // 0x000C has bits 4 and 8 set, and the lowest one remains. With no bit set the result stays 0.
    EXPECT_EQ(0x0004, CCAcTyxo::MaskStoringPolicy(0x000C));
    EXPECT_EQ(0, CCAcTyxo::MaskStoringPolicy(0));
    // The table texts are compared character by character, so a change of wording or spelling in a
    // table has to be made here as well.
    EXPECT_STREQ("DS_StatusPasswordTooLong", CCAcTyxo::DS_Status2Str(0x7FFF0003));
    EXPECT_STREQ("DS_StatusUndefined", CCAcTyxo::DS_Status2Str(0xDEADBEEF));
    EXPECT_STREQ("<unknown>", CCAcTyxo::DS_Status2Str(0x0109));
    EXPECT_STREQ("<unknown>", CCAcTyxo::DS_Status2Str(0x7FFF0008));
    EXPECT_STREQ("unknonwn error code", CCAcTyxo::TyxoErrorCode2Str(0x0106));
    EXPECT_STREQ("Hardware Watchdog activ", CCAcTyxo::TyxoErrorCode2Str(0x045A));
    // The two tables keep their own texts of 0x0201 and 0x0202.
    EXPECT_STREQ("Session ID invalid", CCAcTyxo::TyxoErrorCode2Str(0x0201));
    EXPECT_STREQ("No session pending", CCAcTyxo::ErrorCode2Str(0x0201));

    EXPECT_FALSE(IsValidStructureVersion(2));
    EXPECT_TRUE(IsValidStructureVersion(4));
    EXPECT_FALSE(isSetupItemValyeTypeValidWithStructureVersion(2, 1));
    EXPECT_TRUE(isSetupItemValyeTypeValidWithStructureVersion(1, 1));
    EXPECT_TRUE(isSetupItemValyeTypeValidWithStructureVersion(4, 3));
    EXPECT_FALSE(isSetupItemValyeTypeValidWithStructureVersion(5, 3));
    // A type out of range becomes 0 instead of an error, while 3 passes unchanged.
    EXPECT_EQ(0, AdjustSetupItemValueType(5));
    EXPECT_EQ(3, AdjustSetupItemValueType(3));

    tagTyxoBiosSetupItemDescr descr;
    memset(&descr, 0, sizeof(descr));
    descr.usType = 2;
    descr.u16_ChangeActive = 2;
    descr.ValidityArea.range.usMin = 1;
    descr.ValidityArea.range.usMax = 10;
    // The view reads descr itself and keeps no copy: the changes to descr further down show in its
    // texts. So descr must outlive the view.
    CTyxoBiosSetupItemDescr view(descr);
    CString cs;
    EXPECT_STREQ("Number: min=1, max=10", view.ValidityArea2Str(cs));
    EXPECT_STREQ("Number", view.Type2Str());
    // The literal is split because a hex escape takes in all hex digits that follow. Unsplit, the
    // E of "Exit" would become part of \x91.
    EXPECT_STREQ("at \xC2\x91" "Exit BIOS Setup\xC2\x92 call", view.ChangeActive2Str());
    descr.usType = 3;
    EXPECT_STREQ("UTF16 string", view.Type2Str());
    descr.usType = 1;
    // How ValidityArea is read depends on usType: as a range for type 2 and as one 32-bit number
    // for type 1. The type is therefore switched before the new value is checked.
    descr.ValidityArea.ul = 0x1F;
    EXPECT_STREQ("Selection: 0x0000001f", view.ValidityArea2Str(cs));
}

// The fixture stops before the entry, because the tests try out the entries themselves. It has no
// TearDown, so a test that opens a session also closes it.
class SettingsApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.Set(std::string("setup.password ") + s_szPassword);
        ASSERT_TRUE(tyxo.Prepare());
        sim.Clear();
    }
    zqtest::FwLogRecord LastRequest()
    {
        auto req = sim.Requests();
        // back() on an empty vector is undefined, so an empty record stands in when nothing was
        // sent.
        return req.empty() ? zqtest::FwLogRecord() : req.back();
    }

    zqtest::FwSim sim;
    CCAcTyxo tyxo;
};

TEST_F(SettingsApi, DoMyIoctlMapsStatusAndErrorCode)
{
    // The first bytes are category 1 and function 2, low byte first. Inject names the same pair,
    // and that is how the fault meets this request.
    uint8_t aucReq[32] = {1, 0, 2, 0};
    uint8_t aucResp[62];
    sim.Inject(1, 2, 1, "status=4 error=0x0300");
    // For status 4 the result is 0x0100 and the injected 0x0300 doesn't come through. For status 2
    // the injected error number itself is returned.
    EXPECT_EQ(0x0100u, tyxo.DO_MY_IOCTL(aucReq, 32, aucResp, 62, 0x1234));
    sim.Inject(1, 2, 1, "status=2 error=1");
    EXPECT_EQ(1u, tyxo.DO_MY_IOCTL(aucReq, 32, aucResp, 62, 0x1234));
    sim.Inject(1, 2, 1, "errno=5");
    // The last argument is the caller's own code for a failed transfer. It comes back when the
    // ioctl fails, and also when the answer claims 63 bytes for a buffer of 62.
    EXPECT_EQ(0x1234u, tyxo.DO_MY_IOCTL(aucReq, 32, aucResp, 62, 0x1234));
    sim.Inject(1, 2, 1, "produced=63");
    EXPECT_EQ(0x1234u, tyxo.DO_MY_IOCTL(aucReq, 32, aucResp, 62, 0x1234));
}

TEST_F(SettingsApi, InformationCopiesOnlyWhatArrived)
{
    SettingsApiInfo_T info;
    // The fill value tells a byte that was cleared from one that was left alone.
    memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(1u, tyxo.DS_SettingsApiInfo(&info));
    EXPECT_EQ(1, info.aucInfo[6]);
    EXPECT_EQ(4, info.aucInfo[7]);
    EXPECT_EQ(0, info.aucInfo[39]);
    EXPECT_EQ(32u, LastRequest().ulLength);

    // A short answer still counts as success. Index 2 arrives, but index 6, which held 1 in the
    // full answer, is beyond the cut and must read 0, not the old 0xEE.
    sim.Inject(1, 2, 1, "produced=36");
    memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(1u, tyxo.DS_SettingsApiInfo(&info));
    EXPECT_EQ(1, info.aucInfo[2]);
    EXPECT_EQ(0, info.aucInfo[4]);
    EXPECT_EQ(0, info.aucInfo[6]);

    EXPECT_TRUE(tyxo.DS_Probe());
    sim.Inject(1, 2, 1, "status=2 error=0x0100");
    EXPECT_FALSE(tyxo.DS_Probe());
}

TEST_F(SettingsApi, EnterVersionOneWithScanCodes)
{
    // The cast drops the const of a literal, which must not be written to, so it holds as long as
    // the call leaves the password text unchanged.
    EXPECT_EQ(0x0300u, tyxo.DS_EnterWithPassword(3, const_cast<char*>("Qwer8")));
    // The service category tells whether a session is open: 0 after the refused entry and after
    // the exit, 2 in between.
    EXPECT_EQ(0, tyxo.m.usServiceCategory);
    char szPassword[sizeof(s_szPassword)];
    strcpy(szPassword, s_szPassword);
    ASSERT_EQ(1u, tyxo.DS_EnterWithPassword(3, szPassword));
    EXPECT_EQ(2, tyxo.m.usServiceCategory);
    EXPECT_NE(0u, tyxo.m.ulTransactionHandle);
    EXPECT_EQ(1024u, g_SettingsOutSize);
    const auto req = LastRequest();
    // 42 bytes ahead of the password, then 5 scan codes and the closing 0: 48. The field at offset
    // 30 counts from its own position, 48 - 30 = 18.
    EXPECT_EQ(48u, req.ulLength);
    EXPECT_EQ(18, At16(req.data, 30));
    EXPECT_EQ(3, At16(req.data, 38));
    EXPECT_EQ(6, At16(req.data, 40));
    EXPECT_EQ("1011121308" "00", zqtest::ToHex(req.data.data() + 42, 6));
    // Here success is 0, not the 1 of the DS_ calls, because ExitBiosSetup has its own set of
    // results.
    EXPECT_EQ(0u, tyxo.ExitBiosSetup());
    EXPECT_EQ(0, tyxo.m.usServiceCategory);

    // Rights 1 need no password: no text gives length 0, an empty text one 0 byte.
    sim.Set("category 0x0002 1 4096 1 4");
    ASSERT_EQ(1u, tyxo.DS_EnterWithPassword(1, nullptr));
    // The output size is taken from the category's settings at entry, so it follows the 4096 set
    // above instead of the earlier 1024.
    EXPECT_EQ(4096u, g_SettingsOutSize);
    EXPECT_EQ(42u, LastRequest().ulLength);
    EXPECT_EQ(0u, tyxo.ExitBiosSetup());
    char szEmpty[] = "";
    ASSERT_EQ(1u, tyxo.DS_EnterWithPassword(1, szEmpty));
    EXPECT_EQ(43u, LastRequest().ulLength);
    EXPECT_EQ(1, At16(LastRequest().data, 40));
    EXPECT_EQ(0u, tyxo.ExitBiosSetup());
}

TEST_F(SettingsApi, PasswordsRefusedBeforeAnyRequest)
{
    char szSpace[] = "Qw er";
    EXPECT_EQ(0x7FFF0004u, tyxo.DS_EnterWithPassword(3, szSpace));
    PasswordEncoding_T enc = PasswordEncodingScancode;
    EXPECT_EQ(0x7FFF0004u, tyxo.DS_EnterWithPasswordV2(3, &enc, szSpace));
    std::string sLong(70000, 'a');
    EXPECT_EQ(0x7FFF0003u, tyxo.DS_EnterWithPassword(3, &sLong[0]));
    EXPECT_EQ(0x7FFF0003u, tyxo.DS_EnterWithPasswordV2(3, &enc, &sLong[0]));
    enc = PasswordEncodingUtf16;
    // 40000 characters would fit a 16-bit length as scan codes, but in UTF-16 they take 40001 * 2
    // = 80002 bytes, more than 65535.
    std::string sHalf(40000, 'a');
    EXPECT_EQ(0x7FFF0003u, tyxo.DS_EnterWithPasswordV2(3, &enc, &sHalf[0]));
    enc = 3;
    EXPECT_EQ(0x0103u, tyxo.DS_EnterWithPasswordV2(3, &enc, szSpace));
    EXPECT_EQ(3u, enc);
    EXPECT_EQ(1u, tyxo.EnterBiosSetupWithPasswordV1(reinterpret_cast<const uint8_t*>(szSpace), 5, 3));
    // At most the probe of the legacy entry went out, never an entry request.
    for (const auto& r : sim.Requests())
        EXPECT_EQ(1, r.Category());
}

TEST_F(SettingsApi, EnterVersionTwoInEveryEncoding)
{
    char szPassword[sizeof(s_szPassword)];
    strcpy(szPassword, s_szPassword);
    PasswordEncoding_T enc = PasswordEncodingScancode;
    ASSERT_EQ(1u, tyxo.DS_EnterWithPasswordV2(3, &enc, szPassword));
    EXPECT_EQ(1u, enc);
    auto req = LastRequest();
    // Version 2 adds an encoding byte at offset 40, so the password length moves to 41 and the
    // password to 43: 43 + 6 = 49. In UTF-16 the same password takes 12 bytes, which gives the 55
    // below.
    EXPECT_EQ(49u, req.ulLength);
    EXPECT_EQ(2, At16(req.data, 32));
    EXPECT_EQ(1, req.data[40]);
    EXPECT_EQ(6, At16(req.data, 41));
    EXPECT_EQ(0u, tyxo.ExitBiosSetup());

    // The firmware holds UTF-16: scan codes are refused with the encoding it supports.
    sim.Set("setup.encoding 2");
    EXPECT_EQ(0x0109u, tyxo.DS_EnterWithPasswordV2(3, &enc, szPassword));
    // The encoding goes in as the caller's choice and comes back as the one the firmware supports.
    // The next call passes the same variable again and succeeds without any other change.
    EXPECT_EQ(2u, enc);
    ASSERT_EQ(1u, tyxo.DS_EnterWithPasswordV2(3, &enc, szPassword));
    req = LastRequest();
    EXPECT_EQ(55u, req.ulLength);
    EXPECT_EQ(12, At16(req.data, 41));
    EXPECT_EQ("510077006500720037000000", zqtest::ToHex(req.data.data() + 43, 12));
    EXPECT_EQ(0u, tyxo.ExitBiosSetup());

    char szWrong[] = "Qwer8";
    EXPECT_EQ(0x0300u, tyxo.DS_EnterWithPasswordV2(3, &enc, szWrong));
    EXPECT_EQ(2u, enc);
    EXPECT_EQ(0, tyxo.m.usServiceCategory);

    // No password: only what rights 1 allow; an empty text traces and sends length 0.
    enc = PasswordEncodingNone;
    EXPECT_EQ(0x0300u, tyxo.DS_EnterWithPasswordV2(3, &enc, nullptr));
    ASSERT_EQ(1u, tyxo.DS_EnterWithPasswordV2(1, &enc, nullptr));
    EXPECT_EQ(43u, LastRequest().ulLength);
    EXPECT_EQ(0u, tyxo.ExitBiosSetup());
    enc = PasswordEncodingUtf16;
    // The size is taken before the call, so that the message found below was written by this
    // entry.
    const size_t nStart = SettingsTrace().size();
    char szEmpty[] = "";
    ASSERT_EQ(1u, tyxo.DS_EnterWithPasswordV2(1, &enc, szEmpty));
    EXPECT_EQ(0, At16(LastRequest().data, 41));
    EXPECT_NE(std::string::npos, SettingsTrace().find("Empty Password: use length 0.", nStart));
    EXPECT_EQ(0u, tyxo.ExitBiosSetup());
}

TEST_F(SettingsApi, EnterVersionTwoRewritesTheFirmwareQuirks)
{
    char szPassword[sizeof(s_szPassword)];
    strcpy(szPassword, s_szPassword);
    PasswordEncoding_T enc = PasswordEncodingScancode;
    sim.Set("setup.quirk handle0");
    EXPECT_EQ(0x0101u, tyxo.DS_EnterWithPasswordV2(3, &enc, szPassword));
    // The entry fails for its handle of 0, yet the category is already 2. The test puts it back to
    // 0 by hand, or the check after the wrong password below would see this old value.
    EXPECT_EQ(2, tyxo.m.usServiceCategory);
    EXPECT_EQ(0u, tyxo.m.ulTransactionHandle);
    tyxo.m.usServiceCategory = 0;

    sim.Set("setup.quirk extra11");
    char szWrong[] = "Qwer8";
    EXPECT_EQ(0x0300u, tyxo.DS_EnterWithPasswordV2(3, &enc, szWrong));
    EXPECT_EQ(0, tyxo.m.usServiceCategory);
    EXPECT_EQ(1u, enc);
}

TEST_F(SettingsApi, LegacyEntryResults)
{
    // The legacy entry has results of its own: 0 for success, 3 for a wrong password and 108 when
    // the settings category is switched off.
    EXPECT_EQ(3u, tyxo.EnterBiosSetupWithPasswordV1(reinterpret_cast<const uint8_t*>("Qwer8"), 5, 3));
    EXPECT_EQ(0, tyxo.m.usServiceCategory);
    ASSERT_EQ(0u, tyxo.EnterBiosSetupWithPasswordV1(reinterpret_cast<const uint8_t*>(s_szPassword), 5, 3));
    EXPECT_EQ(2, tyxo.m.usServiceCategory);
    const auto req = LastRequest();
    EXPECT_EQ(48u, req.ulLength);
    EXPECT_EQ(18, At16(req.data, 30));
    EXPECT_TRUE(tyxo.Exit());

    ASSERT_EQ(0u, tyxo.EnterBiosSetupWithPasswordV1(nullptr, 0, 1));
    // A null password is sent with length 0, but the request is still 43 bytes long, one more than
    // DS_EnterWithPassword sends for null.
    EXPECT_EQ(43u, LastRequest().ulLength);
    EXPECT_EQ(0, At16(LastRequest().data, 40));
    EXPECT_TRUE(tyxo.Exit());

    sim.Set("category 0x0002 0 0 0 0");
    sim.Clear();
    EXPECT_EQ(108u, tyxo.EnterBiosSetupWithPasswordV1(reinterpret_cast<const uint8_t*>(s_szPassword), 5, 3));
    // The one request is the probe: once it shows the category to be off, no entry is attempted.
    EXPECT_EQ(1u, sim.Requests().size());
    PasswordEncoding_T enc = PasswordEncodingScancode;
    EXPECT_EQ(0x0103u, tyxo.DS_EnterWithPasswordV2(3, &enc, nullptr));
}

TEST_F(SettingsApi, SessionAdoptedFromOutside)
{
    // Takes over the size and the handle of a session opened elsewhere. The service category stays
    // 0, so it can't serve as a sign of an adopted session.
    EXPECT_EQ(1u, tyxo.DS_ConnectedFromOutsideSet(2048, 0x1234));
    EXPECT_EQ(2048u, g_SettingsOutSize);
    EXPECT_EQ(0x1234u, tyxo.m.ulTransactionHandle);
    EXPECT_EQ(0, tyxo.m.usServiceCategory);
}

TEST_F(SettingsApi, NoPasswordReachesTheTraceInAnyEncoding)
{
    char szPassword[sizeof(s_szPassword)];
    strcpy(szPassword, s_szPassword);
    ASSERT_EQ(1u, tyxo.DS_EnterWithPassword(3, szPassword));
    EXPECT_EQ(0u, tyxo.ExitBiosSetup());
    PasswordEncoding_T enc = PasswordEncodingScancode;
    ASSERT_EQ(1u, tyxo.DS_EnterWithPasswordV2(3, &enc, szPassword));
    EXPECT_EQ(0u, tyxo.ExitBiosSetup());
    ASSERT_EQ(0u, tyxo.EnterBiosSetupWithPasswordV1(reinterpret_cast<const uint8_t*>(szPassword), 5, 3));
    EXPECT_TRUE(tyxo.Exit());
    sim.Set("setup.encoding 2");
    enc = PasswordEncodingUtf16;
    ASSERT_EQ(1u, tyxo.DS_EnterWithPasswordV2(3, &enc, szPassword));
    EXPECT_EQ(0u, tyxo.ExitBiosSetup());

    const std::string sTrace = SettingsTrace();
    // These two finds show that requests were dumped and that bytes were masked. Without them the
    // searches below would prove nothing.
    ASSERT_NE(std::string::npos, sTrace.find("SystemDataRead Request"));
    ASSERT_NE(std::string::npos, sTrace.find("?? ?? ??"));
    // The forms are the plain text, its first four characters, the scan codes, the UTF-16 bytes,
    // and UTF-16 as a dump's text column would show it. As the whole file is searched, "Qwer" also
    // covers the wrong password "Qwer8" of earlier tests.
    for (const char* pszForm : {s_szPassword, "Qwer", "10 11 12 13", "51 00 77 00 65 00", "Q.w.e.r"})
        EXPECT_EQ(std::string::npos, sTrace.find(pszForm)) << pszForm;
}

}  // namespace
