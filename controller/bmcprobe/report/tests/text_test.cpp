/*
 * Checks the calendar and text helpers against fixed values, mostly at the edges of their ranges.
 * The calendar cases run each number of seconds to text, to fields and back again, so an error in
 * either direction shows. The trim cases cover both a separate destination and work in place.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "BmcText.h"

TEST(TimeHelpers, CalendarBothWays)
{
    // As in struct tm, year counts from 1900 and mon from 0.
    struct Case {
        uint32_t seconds;
        const char* text;
        int year, mon, mday;
    } cases[] = {
        {0, "1970-01-01 00:00:00", 70, 0, 1},
        {951782400, "2000-02-29 00:00:00", 100, 1, 29},
        {4107542400u, "2100-03-01 00:00:00", 200, 2, 1},
        {4107542399u, "2100-02-28 23:59:59", 200, 1, 28},
        {1234567890, "2009-02-13 23:31:30", 109, 1, 13},
        {0xFFFFFFFFu, "2106-02-07 06:28:15", 206, 1, 7},
    };
    // Two cases one second apart step from 28 February to 1 March 2100, which shows that 2100 has
    // no leap day; 2000 does have one. The last case is the largest 32-bit value.
    for (const Case& c : cases) {
        EXPECT_STREQ(stime(c.seconds), c.text);
        // Copied, because the result lives in a static object.
        struct tm t = *gmtimex(c.seconds);
        EXPECT_EQ(t.tm_year, c.year);
        EXPECT_EQ(t.tm_mon, c.mon);
        EXPECT_EQ(t.tm_mday, c.mday);
        EXPECT_EQ(t.tm_wday + t.tm_yday + t.tm_isdst, 0);
        EXPECT_EQ(mktimex(&t), c.seconds) << c.text;
    }
    struct tm bad = {};
    // The first month out of range; the year 2000 alone would give a sum above 0, so the 0 comes
    // from the month check.
    bad.tm_mon = 12;
    bad.tm_year = 100;
    EXPECT_EQ(mktimex(&bad), 0u);
    struct tm now = {};
    uint32_t rtc = time_rtc(&now);
    EXPECT_NE(rtc, 0u);
    EXPECT_EQ(mktimex(&now), rtc);
}

TEST(TextHelpers, AddressesAndCodes)
{
    const unsigned char ip[4] = {192, 168, 1, 5};
    EXPECT_STREQ(sIP(ip, 1), "192.168.  1.  5");
    EXPECT_STREQ(sIP(ip, 0), "192.168.1.5");
    const unsigned char mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_STREQ(sMAC(mac), "00:1A:2B:3C:4D:5E");
    const unsigned char one[6] = {0, 0, 0, 0, 0, 1}, zero[6] = {}, ff[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(MACValid(one));
    EXPECT_FALSE(MACValid(zero));
    EXPECT_FALSE(MACValid(ff));
    EXPECT_STREQ(sFirmwareSelector(2), "High Firmware Image");
    // The table has six texts, so 6 is the first index past it.
    EXPECT_STREQ(sFirmwareSelector(6), "?");
    EXPECT_STREQ(sIPAddressSource(0), "?");
    EXPECT_STREQ(sIPAddressSource(4), "BMCSpecific");
    EXPECT_EQ(Swap32(0x11223344u), 0x44332211u);
    char xml[] = "a<b&c\xE4";
    EXPECT_STREQ(sFilterXml(xml), "a_b_c_");
}

TEST(TextHelpers, Trim)
{
    struct Case {
        const char* in;
        unsigned short max, flags;
        const char* out;
    } cases[] = {
        {"  ab  ", 0, 3, "ab"},          {"  ab  ", 0, 1, "  ab"}, {"  ab  ", 0, 2, "ab  "},
        {"a\"b\x01\x7F", 0, 0, "a_b__"}, {"abcdef", 3, 0, "abc"},
    };
    for (const Case& c : cases) {
        char out[32];
        // The fill makes a missing terminator visible, as the comparison would run on into the x
        // bytes.
        memset(out, 'x', sizeof(out));
        EXPECT_STREQ(strtrim(out, c.in, c.max, c.flags), c.out) << c.in;
    }
    // In place, nothing dropped: the byte after an unterminated field stays untouched.
    std::unique_ptr<char[]> field(new char[5]);
    // The literal is split because "\x01c" would be read as a single hex escape.
    memcpy(field.get(),
           "ab\x01"
           "cX",
           5);
    // The limit of 4 covers a, b, 01h and c, and the X after them must survive.
    strtrim(field.get(), 4, 0);
    EXPECT_EQ(std::string(field.get(), 5), "ab_cX");
    // In place with blanks dropped: terminated after the kept bytes.
    char blanks[] = "ab  ";
    EXPECT_STREQ(strtrim(blanks, 0, 1), "ab");
}
