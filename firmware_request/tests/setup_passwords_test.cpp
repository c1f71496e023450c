// Setup entry with password and the BIOS and hard-disk passwords against the
// simulated firmware's settings store.
#include <string>

#include <gtest/gtest.h>

#include "CCAcTyxo.h"
#include "RequestBytes.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"
#include "ZqTraceSince.h"

namespace {

using zqtest::Bytes;

// Registered before main runs the tests and deleted by gtest afterwards. The last test reads the
// file through this pointer.
zqtest::TraceToTempFile* const s_pSetupPasswordsTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

using fwrequesttest::At16;

// The byte patterns that the trace test searches for are derived from this text and have to change
// with it.
const char s_szSetup[] = "Setup1";

class SetupPasswords : public ::testing::Test {
protected:
    // Password and encoding are in the store before Prepare and before any entry. Encoding 1, scan
    // codes, is what makes an entry in UTF-16 fail at first.
    void SetUp() override
    {
        sim.Set(std::string("setup.password ") + s_szSetup);
        sim.Set("setup.encoding 1");
        ASSERT_TRUE(tyxo.Prepare());
        sim.Clear();
    }
    void TearDown() override { tyxo.Exit(); }

    // The encoding is a copy here, because the entry may overwrite its argument with the
    // firmware's encoding; tests that look at that call the method directly. The length leaves out
    // the closing 0, hence sizeof - 1.
    uint32_t Enter(E_PASSWORD_ENCODING encoding = eEncodingScanCode)
    {
        return tyxo.EnterBiosSetupWithPassword(reinterpret_cast<const uint8_t*>(s_szSetup), sizeof(s_szSetup) - 1, 3,
                                               encoding);
    }
    std::string Stored(const std::string& sKey) { return sim.ControlText("get " + sKey); }

    zqtest::FwSim sim;
    CCAcTyxo tyxo;
};

TEST_F(SetupPasswords, EntryRetriesWithTheFirmwaresEncoding)
{
    E_PASSWORD_ENCODING encoding = eEncodingUTF16;
    ASSERT_EQ(0u, tyxo.EnterBiosSetupWithPassword(reinterpret_cast<const uint8_t*>(s_szSetup), 6, 3, encoding));
    // The first try in UTF-16 is refused with the encoding the firmware wants. The method repeats
    // the entry with it, hands it back to the caller and keeps it in m.ePasswordEncoding.
    EXPECT_EQ(eEncodingScanCode, encoding);
    EXPECT_EQ(eEncodingScanCode, tyxo.m.ePasswordEncoding);
    EXPECT_EQ(2, tyxo.m.usServiceCategory);
    const auto req = sim.Requests();
    ASSERT_EQ(4u, req.size());  // probe and version-2 entry, twice
    EXPECT_EQ(2, req[1].data.at(40));
    // The six characters and a terminator: 7 units are 14 bytes in UTF-16 but 7 as scan codes. The
    // length passed in didn't count the terminator; the method adds it.
    EXPECT_EQ(2 * 7u, At16(req[1].data, 41));
    EXPECT_EQ(1, req[3].data.at(40));
    EXPECT_EQ(7u, At16(req[3].data, 41));
    EXPECT_EQ(req[3].ulLength - 30, At16(req[3].data, 30));
    EXPECT_TRUE(tyxo.Exit());

    // Encoding 3 is refused without a request; the version-1 entry follows.
    sim.Clear();
    encoding = static_cast<E_PASSWORD_ENCODING>(3);
    EXPECT_EQ(0u, tyxo.EnterBiosSetupWithPassword(reinterpret_cast<const uint8_t*>(s_szSetup), 6, 3, encoding));
    // The caller's value stays as it was, since no firmware answer came back to correct it.
    EXPECT_EQ(3, static_cast<int>(encoding));
    const auto v1 = sim.Requests();
    ASSERT_EQ(2u, v1.size());
    EXPECT_EQ(1, At16(v1[1].data, 32));
}

TEST_F(SetupPasswords, OlderSettingsApiUsesTheVersionOneEntryOnly)
{
    sim.Set("category 2 1 65536 1 3");
    // A new object is prepared after the category was changed, as the fixture's own was prepared
    // with the earlier settings. TearDown doesn't know this object, so its session is closed
    // below.
    CCAcTyxo older;
    ASSERT_TRUE(older.Prepare());
    sim.Clear();
    E_PASSWORD_ENCODING encoding = eEncodingUTF16;
    EXPECT_EQ(0u, older.EnterBiosSetupWithPassword(reinterpret_cast<const uint8_t*>(s_szSetup), 6, 3, encoding));
    // The version-1 request has no encoding field, so the caller's UTF-16 is neither used nor
    // changed.
    EXPECT_EQ(eEncodingUTF16, encoding);
    const auto req = sim.Requests();
    ASSERT_EQ(2u, req.size());
    EXPECT_EQ(1, At16(req[1].data, 32));
    EXPECT_EQ(0u, older.ExitBiosSetup());
    EXPECT_EQ(3u, older.EnterBiosSetupWithPassword(reinterpret_cast<const uint8_t*>("wrong"), 5, 3, encoding));
}

TEST_F(SetupPasswords, PropertiesOfThreeGenerations)
{
    // The numbers are, in order, policy, properties, minimum length, maximum length and encoding,
    // as the checks below read them back.
    sim.Set("pwdprop.2 2 16 4 8 1");
    sim.Set("pwdprop.4 1 0 1 12 1");
    sim.Set("pwdprop.regex [a-z]{1,32}");
    ASSERT_EQ(0u, Enter());
    sim.Clear();
    TYXO_BIOS_SETUP_STORING_POLICY policy = 0;
    TYXO_BIOS_SETUP_ITEM_PROPERTIES properties;
    uint32_t ulMin = 0, ulMax = 0;
    ASSERT_EQ(0u, tyxo.GetPasswordProperties(PasswordSystem, policy, properties, ulMin, ulMax));
    EXPECT_EQ(2, policy);
    EXPECT_EQ(16, properties.us);
    EXPECT_EQ(4u, ulMin);
    EXPECT_EQ(8u, ulMax);
    // Version 1 of the request doesn't cover hard disks, so this fails before anything is sent.
    EXPECT_EQ(1u, tyxo.GetPasswordProperties(PasswordHarddisk, policy, properties, ulMin, ulMax));
    ASSERT_EQ(0u, tyxo.GetPasswordPropertiesV2(PasswordHarddisk, HDPasswordUser, 0, policy, properties, ulMin, ulMax));
    EXPECT_EQ(12u, ulMax);
    // Disk index 3 has no properties. Unlike the refusal above, this one comes from the firmware,
    // so its request is counted below.
    EXPECT_EQ(1u, tyxo.GetHDPasswordProperties(HDPasswordUser, 3, policy, properties, ulMin, ulMax));
    const auto req = sim.Requests();
    ASSERT_EQ(3u, req.size());  // none for type 4 in version 1
    EXPECT_EQ(40u, req[0].ulLength);
    EXPECT_EQ(44u, req[1].ulLength);
    EXPECT_EQ(2, At16(req[1].data, 32));

    CTyxoPasswordProperties props(eSystem, 0);
    ASSERT_EQ(0u, tyxo.GetPasswordPropertiesV3(props, policy));
    EXPECT_EQ(eEncodingScanCode, props.ulEncoding);
    EXPECT_EQ(8u, props.ulMaxPwdLength);
    EXPECT_EQ(std::vector<uint16_t>({'U', 'S'}), props.KeyboardLayout);
    EXPECT_EQ(L"[a-z]{1,32}", props.PasswordSupCharRegEx);
    // Replaces the range at the end of the expression with the real limits: {1,32} becomes {4,8},
    // from the minimum and maximum set for pwdprop.2.
    props.ReplaceOrAppendPasswordRange();
    EXPECT_EQ(L"[a-z]{4,8}", props.PasswordSupCharRegEx);
    CTyxoPasswordProperties missing(eHarddiskUser, 5);
    EXPECT_EQ(107u, tyxo.GetPasswordPropertiesV3(missing, policy));

    // Without a probe's size there is no room for the answer: nothing is asked.
    CCAcTyxo fresh;
    ASSERT_TRUE(fresh.Prepare());
    sim.Clear();
    EXPECT_EQ(1u, fresh.GetPasswordPropertiesV3(props, policy));
    EXPECT_TRUE(sim.Requests().empty());
}

TEST_F(SetupPasswords, SetsCheckTheOldPasswordAndStoreTheNewOne)
{
    ASSERT_EQ(0u, Enter());
    // Null as the old password stands for none set. On success the new password is in the store,
    // which the next call needs as its old one.
    ASSERT_EQ(0u, tyxo.SetPasswordV1(nullptr, "abc12", PasswordSystem));
    EXPECT_TRUE(sim.PasswordIs("pwd.2.0", "abc12"));
    EXPECT_EQ(0u, tyxo.SetPasswordV1("abc12", "x", PasswordSystem));
    EXPECT_TRUE(sim.PasswordIs("pwd.2.0", "x"));
    EXPECT_EQ(1u, tyxo.SetPasswordV1("wrong", "y", PasswordSystem));

    sim.Set("pwdprop.2 1 0 4 8 1");
    sim.Clear();
    // "abc" has 3 characters and the minimum is now 4. The new password is measured against the
    // properties first, so the request to set it is not sent.
    EXPECT_EQ(0x0300u, tyxo.SetPasswordV1("x", "abc", PasswordSystem));
    EXPECT_EQ(1u, sim.Requests().size());  // the properties only

    // Hard disk: a set password with an empty old one is taken for a wrong password.
    ASSERT_EQ(0u, tyxo.SetPasswordV2("", "Disk1", PasswordHarddisk, HDPasswordUser, 0));
    // The password is held as scan codes, which don't know upper case: "Disk1" and "disk1" are the
    // same.
    EXPECT_TRUE(sim.PasswordIs("pwd.4.0", "disk1"));
    EXPECT_EQ(0x7FFF0007u, tyxo.SetPasswordV2("", "Disk2", PasswordHarddisk, HDPasswordUser, 0));
    EXPECT_EQ(0x7FFF0007u, tyxo.SetPasswordV2("wrong", "Disk2", PasswordHarddisk, HDPasswordUser, 0));
    // An old password of 33 characters, too long to be the one set, gets the same result as a
    // wrong one.
    const std::string sTooLong(33, 'o');
    EXPECT_EQ(0x7FFF0007u, tyxo.SetPasswordV2(sTooLong.c_str(), "Disk2", PasswordHarddisk, HDPasswordUser, 0));
    EXPECT_EQ(107u, tyxo.SetPasswordV2("", "Disk2", PasswordHarddisk, HDPasswordUser, 9));

    // Version 3 in UTF-16 keeps the case.
    sim.Set("pwdprop.5 1 0 1 16 2");
    ASSERT_EQ(0u, tyxo.SetPasswordV3(nullptr, "MaSt3r", eHarddiskMaster, 0));
    EXPECT_TRUE(sim.PasswordIs("pwd.5.0", "MaSt3r"));
    // An empty new password removes the one that is set, and the stored value is empty afterwards.
    EXPECT_EQ(0u, tyxo.SetPasswordV3("MaSt3r", "", eHarddiskMaster, 0));
    EXPECT_EQ("", Stored("pwd.5.0"));
}

TEST_F(SetupPasswords, RequestLayoutsAndRefusalsBeforeAnyRequest)
{
    ASSERT_EQ(0u, Enter());
    sim.Clear();
    TYXO_BIOS_SETUP_STORING_POLICY policy = 0x000C;
    // The space fails the conversion to scan codes both in the old password, here, and in the new
    // one, in the next call.
    EXPECT_EQ(0x7FFF0004u, tyxo.SetPasswordV3Raw(eSystem, 0, policy, "a b", "cd", eEncodingScanCode));
    EXPECT_EQ(0x7FFF0004u, tyxo.SetPassword(PasswordSystem, policy, "", 0, "a b", 3));
    EXPECT_EQ(0x0109u, tyxo.SetPasswordV3Raw(eSystem, 0, policy, "ab", "cd", static_cast<E_PASSWORD_ENCODING>(3)));
    // In UTF-16 this takes 80002 bytes with its terminator, more than a 16-bit length can hold.
    std::string sLong(40000, 'a');
    EXPECT_EQ(0x7FFF0005u, tyxo.SetPasswordV3Raw(eSystem, 0, policy, "", sLong.c_str(), eEncodingUTF16));
    for (const auto& r : sim.Requests())
        EXPECT_EQ(1, r.Category()) << "only probes";

    sim.Clear();
    // The result is ignored, as the layout of the request is what counts here, whether or not the
    // firmware accepts it.
    tyxo.SetPasswordV3Raw(eSystem, 7, policy, "ab", "cd", eEncodingScanCode);
    auto req = sim.Requests();
    ASSERT_EQ(2u, req.size());
    const Bytes& v3 = req[1].data;
    // 47 bytes up to the old password, 3 for it, 2 for the new length and 3 for the new password:
    // 55. The place of the new length depends on the old one: 47 + 3 = 50.
    EXPECT_EQ(55u, req[1].ulLength);
    EXPECT_EQ(0x0004, At16(v3, 40));  // the lowest policy bit
    EXPECT_EQ(7, At16(v3, 42));
    EXPECT_EQ(1, v3.at(44));
    EXPECT_EQ(3, At16(v3, 45));
    EXPECT_EQ(zqtest::FromHex("1E3000"), Bytes(v3.begin() + 47, v3.begin() + 50));
    EXPECT_EQ(3, At16(v3, 50));
    EXPECT_EQ(zqtest::FromHex("2E2000"), Bytes(v3.begin() + 52, v3.begin() + 55));

    sim.Clear();
    uint8_t aucOld[3] = {0x1E, 0x30, 0}, aucNew[4] = {1, 2, 3, 4};
    // This call takes finished bytes with their lengths and converts nothing. The length of the
    // new password, 4, stands at offset 51.
    tyxo.SetHDPassword(2, HDPasswordMaster, policy, aucOld, 3, aucNew, 4);
    req = sim.Requests();
    ASSERT_EQ(1u, req.size());
    EXPECT_EQ(3u + 4 + 51, req[0].ulLength);
    EXPECT_EQ(0x000C, At16(req[0].data, 40));  // not masked here
    EXPECT_EQ(4, At16(req[0].data, 51));
}

TEST_F(SetupPasswords, NoPasswordReachesTheTrace)
{
    zqtest::TraceSince trace(s_pSetupPasswordsTrace->TraceFile());
    // Starting with the encoding the firmware refuses sends the password twice, in UTF-16 and as
    // scan codes, so both forms have to be masked.
    E_PASSWORD_ENCODING encoding = eEncodingUTF16;
    ASSERT_EQ(0u, tyxo.EnterBiosSetupWithPassword(reinterpret_cast<const uint8_t*>(s_szSetup), 6, 3, encoding));
    sim.Set("pwdprop.2 1 0 1 16 2");
    ASSERT_EQ(0u, tyxo.SetPasswordV3(nullptr, "Qx7Zk", eSystem, 0));
    ASSERT_EQ(0u, tyxo.SetPasswordV1(s_szSetup, "Wq8Jh", PasswordSetup));
    const std::string sTrace = trace.Text();
    // Makes sure that the entry was traced, as an empty trace would pass the searches below.
    ASSERT_NE(std::string::npos, sTrace.find("TYXO Request (Enter)"));
    // The three passwords as text, then the start of "Setup1" and "Qx7Zk" in UTF-16 and of
    // "Setup1" and "Wq8Jh" in scan codes. The start is enough to find a dump that was masked just
    // in part.
    const char* const apszForms[] = {"Setup1",         "Qx7Zk",       "Wq8Jh",      "53 00 65 00 74",
                                     "51 00 78 00 37", "1F 12 14 16", "11 10 09 24"};
    for (const char* psz : apszForms)
        EXPECT_EQ(std::string::npos, sTrace.find(psz)) << psz;
}

}  // namespace
