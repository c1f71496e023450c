// The settings object: key analysis, not-given markers, the small value routines and SEL significance.
#include <gtest/gtest.h>

#include <string>

#include "IniSettings.h"

namespace {
// Feeds one entry to the object in writable copies that end with this call. The tests read the
// string members afterwards, so the object has to keep its own text and not point into the value.
unsigned short Line(INI& ini, const char* key, const char* value)
{
    std::string k = key, v = value;
    return ini.IniAnalyzeLine(&k[0], &v[0]);
}
}  // namespace

// The defaults come first, and the later steps build on the same object, so their order matters:
// the second BMCDeviceId and VLAN entries show what remains of the first ones.
TEST(IniSettings, KeysAndDefaults)
{
    INI ini;
    EXPECT_EQ(ini.m_nTemperatureLowerLimit[5], 0);
    EXPECT_EQ(ini.m_nFanSpeedUpperLimit[199], 100000);
    EXPECT_EQ(ini.m_nLANChannel[0], 1);
    EXPECT_EQ(ini.m_nSELTest[0], kIniNotGiven);
    EXPECT_EQ(ini.m_sUserName[16], nullptr);

    // 2147483648 is one above the largest signed 32-bit number and ends up as not given.
    EXPECT_EQ(Line(ini, "BMCDeviceId", "0x20,1,2147483648,3"), 0);
    EXPECT_EQ(ini.m_nBMCDeviceId[0], 0x20);
    EXPECT_EQ(ini.m_nBMCDeviceId[2], kIniNotGiven);
    EXPECT_EQ(Line(ini, "BMCDeviceId", ",9"), 0);
    EXPECT_EQ(ini.m_nBMCDeviceId[0], 0x20);  // a second entry keeps the indexes it does not give
    EXPECT_EQ(ini.m_nBMCDeviceId[1], 9);

    // Names are cut to 16 characters: 21 go in and "averyveryverylon" remains.
    EXPECT_EQ(Line(ini, "UserName.16", "averyveryverylongname"), 0);
    EXPECT_STREQ(ini.m_sUserName[16], "averyveryverylon");
    // An item that starts with "$" counts as not given and leaves a null pointer, without shifting
    // the items behind it.
    EXPECT_EQ(Line(ini, "VLAN", "Enable,$5,3"), 0);
    EXPECT_STREQ(ini.m_sVLAN[0], "Enable");
    EXPECT_EQ(ini.m_sVLAN[1], nullptr);
    EXPECT_STREQ(ini.m_sVLAN[2], "3");
    EXPECT_EQ(Line(ini, "VLAN", "Disable"), 0);  // strings are replaced as a whole
    EXPECT_EQ(ini.m_sVLAN[2], nullptr);
    EXPECT_EQ(Line(ini, "OtAuthPassword2", "\"p w\""), 0);
    EXPECT_STREQ(ini.m_sOtAuthPassword[2], "p w");
    // The digit at the end of the key is the array index, so this value lands in element 2.
    EXPECT_EQ(Line(ini, "OtSMTPPort2", "587"), 0);
    EXPECT_EQ(ini.m_nOtSMTPPort[2], 587);

    EXPECT_EQ(Line(ini, "NoSuchKey", "1"), INI_NO_KEY);
    EXPECT_EQ(Line(ini, "sensorweak", "1"), INI_NO_KEY);  // keys match with case
    // UserName.16 is a key, but UserName.1 is not: the numbered names must match as they are
    // listed.
    EXPECT_EQ(Line(ini, "UserName.1", "x"), INI_NO_KEY);
    EXPECT_EQ(Line(ini, "SELTest", "1 2"), INI_SYNTAX);
    EXPECT_EQ(Line(ini, "IPAddress", "\"open"), INI_SYNTAX);
}

TEST(IniSettings, ValueRoutines)
{
    unsigned char ip[4] = {9, 9, 9, 9};
    // Each part is reduced to its low byte, so 300 becomes 300 - 256 = 44 and is no error.
    EXPECT_EQ(ScanIP("192.168.1.300", ip), 0);
    EXPECT_EQ(ip[3], 44);
    unsigned char keep[4] = {9, 9, 9, 9};
    // With fewer than four parts the call fails and the caller's address stays as it was.
    EXPECT_EQ(ScanIP("10.0.1", keep), 1);
    EXPECT_EQ(keep[0], 9);

    // The words are found anywhere in the text and with exact case. "Disable" wins if both are
    // there; -1 means neither.
    EXPECT_EQ(EnableDisable("EnableDisable"), 0);
    EXPECT_EQ(EnableDisable("xEnable"), 1);
    EXPECT_EQ(EnableDisable("on"), -1);
    EXPECT_EQ(EnableDisable("enable"), -1);

    // The order of the name list decides, not that of the text: "User" is listed before
    // "Administrator", so the result is 2.
    EXPECT_EQ(GetEnum("Administrator,User", 3, "Callback", 1, "User", 2, "Administrator", 4), 2);
    EXPECT_EQ(GetEnum("dhcp", 2, "Static", 1, "DHCP", 2), 0xFFFF);

    // A zero is a given number; only the marker counts as absent.
    const INI_NUMBER none[2] = {kIniNotGiven, kIniNotGiven}, one[2] = {kIniNotGiven, 0};
    EXPECT_EQ(SomeNumberPresent(2, none), 0);
    EXPECT_EQ(SomeNumberPresent(2, one), 1);
}

// A result of 0 means that the status is tolerated. The value passed with the call goes before the
// general m_nSensorWeak[0]: with 1 there, a passed 0 still makes 0x8005 count, while a value not
// given falls back to the general one. 0x8010 and 0x8004 count even when the setting is 1.
TEST(IniSettings, WeakCheck)
{
    struct Case {
        INI_NUMBER sensorWeak, weak;
        unsigned short status, want;
    } cases[] = {
        {kIniNotGiven, kIniNotGiven, 0x8001, 1},
        {kIniNotGiven, 1, 0x8001, 0},
        {kIniNotGiven, 1, 0x8010, 1},
        {1, kIniNotGiven, 0x8005, 0},
        {1, 0, 0x8005, 1},
        {1, kIniNotGiven, 0x8004, 1},
    };
    for (const Case& c : cases) {
        INI ini;
        ini.m_nSensorWeak[0] = c.sensorWeak;
        EXPECT_EQ(ini.SensorWeakCheck(c.status, c.weak), c.want) << c.status;
    }
}

TEST(IniSettings, SelSignificance)
{
    // Record type 02h, sensor type 07h at 10, event type 6Fh at 12, data 00 11 22.
    const unsigned char entry[16] = {1, 0, 0x02, 0, 0, 0, 0, 0x20, 0, 0x04, 0x07, 0x01, 0x6F, 0x00, 0x11, 0x22};
    // A pattern of 10 digits covers event type, sensor type and the three data bytes; one of 28
    // digits covers the entry from its third byte on. In the first row the mask 00 hides the
    // sensor type, 10 against 07, so the event matches. A 10-digit mask does not fit a 28-digit
    // pattern, and the entry then stays significant. Mode 6 turns the list round, also when it is
    // empty.
    struct Case {
        const char* pattern;
        const char* mask;
        INI_NUMBER mode;
        unsigned short want;
    } cases[] = {
        {"6F10000000", "FF00FF0000", 2, 0},               // masked match: insignificant
        {"6F10010000", "FF00FF0000", 2, 1},               // data 1 differs
        {"6F07001122", nullptr, 2, 0},                    // mask all ones
        {"020000000020000407056F001122", nullptr, 2, 1},  // 28 digits: the sensor number differs
        {"020000000020000407056F001122", "FFFFFFFFFFFFFFFFFF00FFFFFFFF", 2, 0},
        {"020000000020000407016F001122", "FFFFFFFFFF", 2, 1},  // the mask does not read
        {"6F07001122", nullptr, 6, 1},                         // inverted: a listed event is significant
        {nullptr, nullptr, 6, 0},
        {nullptr, nullptr, 2, 1},
    };
    for (const Case& c : cases) {
        INI ini;
        ini.m_nSELTest[0] = c.mode;
        std::string p = c.pattern ? c.pattern : "", m = c.mask ? c.mask : "";
        // Slot 3 is used with the slots before it empty, so the search must not end at the first
        // gap.
        if (c.pattern)
            ini.m_sSELInsignificant[3] = &p[0];
        if (c.mask)
            ini.m_sSELInsignifiMask[3] = &m[0];
        EXPECT_EQ(ini.IsSignificant(entry), c.want) << (c.pattern ? c.pattern : "(none)") << " " << c.mode;
        // The members point to p and m, which are destroyed before ini. They are cleared so that
        // the object does not end with pointers to strings it does not own.
        ini.m_sSELInsignificant[3] = ini.m_sSELInsignifiMask[3] = nullptr;
    }
}
