/*
 * Checks the span, calendar time and timer types of CTime.h against fixed numbers and the running
 * clock. Tests of calendar fields use a fixture that pins the process's time zone, so their UTC
 * values hold on a machine set to another zone. Timer tests accept a range where a second may pass
 * between two calls, and move the stored start stamp back instead of sleeping.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CTime.h"

namespace {

// Central European time as a POSIX rule, so no zone files are needed.
class LocalZone : public ::testing::Test {
protected:
    // A POSIX rule counts its offset west of Greenwich, so CET-1 is one hour ahead of UTC. The old
    // value is copied because setenv may invalidate the pointer that getenv returned.
    void SetUp() override
    {
        const char* old = getenv("TZ");
        m_fHadTz = old != nullptr;
        if (old)
            m_oldTz = old;
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
    void TearDown() override
    {
        // An unset TZ and an empty one mean different things to the C library, hence the flag
        // beside the text.
        if (m_fHadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool m_fHadTz = false;
    std::string m_oldTz;
};

}  // namespace

TEST(CTimeSpan, FieldsAndFormat)
{
    // 90061 is 86400 + 3600 + 60 + 1, one of each field. Negative spans divide towards zero, so
    // -61 gives -1 minute and -1 second. %x is no field code: the percent sign goes and the letter
    // stays.
    struct Case {
        long seconds;
        const char* fmt;
        const char* text;
        long days, hours, minutes, secs;
    } cases[] = {
        {90061, "%D days %H:%M:%S", "1 days 01:01:01", 1, 1, 1, 1},
        {59, "%H:%M:%S 100%%", "00:00:59 100%", 0, 0, 0, 59},
        {-61, "%M %S", "-1 -1", 0, 0, -1, -1},
        {3 * 86400 + 23 * 3600, "%D/%H %x", "3/23 x", 3, 23, 0, 0},
    };
    for (const auto& c : cases) {
        CTimeSpan s(c.seconds);
        EXPECT_STREQ(s.Format(c.fmt), c.text) << c.seconds;
        EXPECT_EQ(s.GetDays(), c.days);
        EXPECT_EQ(s.GetHours(), c.hours);
        EXPECT_EQ(s.GetMinutes(), c.minutes);
        EXPECT_EQ(s.GetSeconds(), c.secs);
    }
    EXPECT_EQ(CTimeSpan(1, 2, 3, 4).GetTotalSeconds(), 86400 + 7200 + 180 + 4);
    EXPECT_EQ(CTimeSpan(90061).GetTotalHours(), 25);
    EXPECT_EQ(CTimeSpan(90061).GetTotalMinutes(), 1501);

    // A span's text is cut at 127 characters.
    std::string longFmt(300, 'x');
    EXPECT_EQ(strlen(CTimeSpan(1).Format(longFmt.c_str())), 127u);
}

TEST_F(LocalZone, CalendarFieldsAndDosTime)
{
    // 0x5A21 holds 45 << 9, 1 << 5 and 1: years since 1980, month and day, so 1 January 2025.
    // 0x6000 is 12 << 11, twelve o'clock local time.
    CTime fat(static_cast<unsigned short>(0x5A21), static_cast<unsigned short>(0x6000));
    CTime ref(2025, 1, 1, 12, 0, 0);
    EXPECT_EQ(fat, ref);
    EXPECT_EQ(fat.GetTime(), 1735729200);  // 11:00 UTC
    EXPECT_EQ(fat.GetYear(), 2025);
    EXPECT_EQ(fat.GetMonth(), 1);
    EXPECT_EQ(fat.GetDay(), 1);
    EXPECT_EQ(fat.GetHour(), 12);
    EXPECT_EQ(fat.GetDayOfYear(), 0);

    // Seconds are stored halved; summer time comes from the rule.
    CTime summer(static_cast<unsigned short>((45 << 9) | (7 << 5) | 15),
                 static_cast<unsigned short>((13 << 11) | (14 << 5) | 29));
    EXPECT_EQ(summer, CTime(2025, 7, 15, 13, 14, 58));
    EXPECT_EQ(summer.GetTime(), 1752578098);  // 11:14:58 UTC
    EXPECT_EQ(summer.GetSecond(), 58);
    EXPECT_EQ(summer.GetMinute(), 14);

    EXPECT_EQ(CTime(2025, 1, 5, 10, 0, 0).GetDayOfWeek(), 6);  // Sunday
    EXPECT_EQ(CTime(2025, 1, 6, 10, 0, 0).GetDayOfWeek(), 0);  // Monday
    EXPECT_EQ(CTime(2025, 12, 31, 10, 0, 0).GetDayOfYear(), 364);
}

TEST_F(LocalZone, FormatLocalAndGmt)
{
    CTime t(2025, 7, 15, 13, 14, 58);
    EXPECT_STREQ(t.Format("%Y-%m-%d %H:%M:%S"), "2025-07-15 13:14:58");
    EXPECT_STREQ(t.FormatGmt("%H:%M"), "11:14");
    // Separate buffers: one result survives a call of the other function.
    const char* local = t.Format("%H");
    t.FormatGmt("%M");
    EXPECT_STREQ(local, "13");

    // Unlike a span's text, a calendar text that is too long comes back empty, not cut.
    std::string longFmt(200, 'y');
    EXPECT_STREQ(t.Format(longFmt.c_str()), "");
    EXPECT_STREQ(t.FormatGmt(longFmt.c_str()), "");
}

TEST_F(LocalZone, BrokenDownTimes)
{
    CTime t(2025, 7, 15, 13, 14, 58);
    struct tm out;
    memset(&out, 0, sizeof(out));
    EXPECT_EQ(t.GetLocalTm(&out), &out);
    EXPECT_EQ(out.tm_hour, 13);
    EXPECT_EQ(t.GetGmtTm(&out), &out);
    EXPECT_EQ(out.tm_hour, 11);
    struct tm* pStatic = t.GetLocalTm(nullptr);
    ASSERT_NE(pStatic, nullptr);
    EXPECT_EQ(pStatic->tm_min, 14);
}

TEST(CTime, Arithmetic)
{
    CTime a(1000000L), b(1000090L);
    EXPECT_EQ((b - a).GetTotalSeconds(), 90);
    EXPECT_EQ(a + CTimeSpan(90L), b);
    EXPECT_EQ(b - CTimeSpan(90L), a);
    CTime c = a;
    c += CTimeSpan(0, 0, 1, 30);
    EXPECT_EQ(c, b);
    c -= CTimeSpan(90L);
    EXPECT_TRUE(c == a && c < b && b > c && c <= a && c >= a && c != b);
    c = 5L;
    EXPECT_EQ(c.GetTime(), 5);
    CTime now = CTime::GetCurrentTime();
    EXPECT_GE(now.GetTime(), time(nullptr) - 1);
}

TEST(CTimer, CountsDownAndStopsAtZero)
{
    CTimer t;
    EXPECT_EQ(t.togo(), 0);  // end time 0 lies in the past
    // An end time in the past gives 0, not a negative rest.
    t.Set(-5);
    EXPECT_EQ(t.togo(), 0);
    t.Set(100);
    long left = t.togo();
    EXPECT_GE(left, 99);
    EXPECT_LE(left, 100);
    EXPECT_GE(t.m_tCurrent, t.m_tEnd - 100);
}

TEST(CMTimer, EndTimeCarriesMilliseconds)
{
    // The milliseconds may exceed a second and must carry into the end time: a start at .700 plus
    // 1500 ms ends 2 seconds later at .200.
    struct Case {
        long seconds;
        unsigned short ms;
    } cases[] = {{0, 1500}, {2, 999}, {0, 65535}, {10, 0}};
    for (const auto& c : cases) {
        CMTimer t;
        t.Set(c.seconds, c.ms);
        EXPECT_LT(t.m_usEndMs, 1000);
        long long start = static_cast<long long>(t.m_tbStart.time) * 1000 + t.m_tbStart.millitm;
        long long end = static_cast<long long>(t.m_tEnd) * 1000 + t.m_usEndMs;
        EXPECT_EQ(end - start, c.seconds * 1000 + c.ms);
    }
}

TEST(CMTimer, TogoAndExpired)
{
    CMTimer t;
    t.Set(0, 0);
    EXPECT_FALSE(t.togo());
    t.Set(100, 0);
    EXPECT_TRUE(t.togo());

    // A start stamp ten seconds back at millisecond 999: the millisecond
    // difference borrows a second.
    t.Set();
    // If the clock stood at .250 when the stamp was set, the time passed is 9 s 251 ms, so 9
    // seconds is a correct result as well as 10.
    t.m_tbStart.time -= 10;
    t.m_tbStart.millitm = 999;
    long s = -1;
    unsigned short ms = 1000;
    t.Expired(s, ms);
    EXPECT_LT(ms, 1000);
    EXPECT_GE(s, 9);
    EXPECT_LE(s, 10);
    UINT32 total = t.Expired();
    EXPECT_GE(total, 9000u);
    EXPECT_LT(total, 11000u);

    // 4294967 seconds are 4294967000 ms; with the 9 seconds or more from before, the sum passes
    // 4294967295, and the result stays at that limit instead of wrapping round.
    t.m_tbStart.time -= 4294967;
    EXPECT_EQ(t.Expired(), 0xFFFFFFFFu);
}
