/*
 * Converts calendar and packed dates to time_t and back, formats times and spans, and runs two
 * count-down timers on the wall clock. Both date constructors go through LocalMake and the
 * single-field getters through LocalFields, so both directions use the local time zone. Formatted
 * text lands in static buffers that later calls and other threads share. A timer needs its end
 * time set first, because togo compares the present clock with it; moving the clock therefore
 * changes what is left.
 */
#include "CTime.h"

#include <cstdio>
#include <cstring>

namespace {

const size_t kFormatSize = 128;
// Each formatter has its own buffer, so one result of each can be held at once, but a second call
// of the same formatter overwrites its text.
char s_szTimeFormat[kFormatSize];
char s_szGmtFormat[kFormatSize];
char s_szSpanFormat[kFormatSize];

time_t LocalMake(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec)
{
    struct tm t;
    memset(&t, 0, sizeof(t));
    t.tm_year = nYear - 1900;
    t.tm_mon = nMonth - 1;
    t.tm_mday = nDay;
    t.tm_hour = nHour;
    t.tm_min = nMin;
    t.tm_sec = nSec;
    // A negative value makes mktime work out whether daylight saving time applies on that date.
    t.tm_isdst = -1;
    return mktime(&t);
}

// Milliseconds of the wall clock in the record ftime fills.
void StampNow(struct timeb& tb)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    tb.time = ts.tv_sec;
    tb.millitm = static_cast<unsigned short>(ts.tv_nsec / 1000000);
    tb.timezone = 0;
    tb.dstflag = 0;
}

}  // namespace

CTimeSpan::CTimeSpan(int nDays, int nHours, int nMinutes, int nSeconds)
    : m_timeSpan(nDays * 86400L + nHours * 3600L + nMinutes * 60L + nSeconds)
{
}

const char* CTimeSpan::Format(const char* pszFormat) const
{
    size_t n = 0;
    auto put = [&n](const char* s) {
        while (*s && n < kFormatSize - 1)
            s_szSpanFormat[n++] = *s++;
    };
    char szPart[32];
    // With "%D %H:%M:%S", 93784 seconds give "1 02:03:04". Text is cut at 127 characters to leave
    // room for the terminator.
    for (const char* p = pszFormat ? pszFormat : ""; *p && n < kFormatSize - 1; ++p) {
        if (*p != '%') {
            s_szSpanFormat[n++] = *p;
            continue;
        }
        ++p;
        if (*p == '\0')
            break;
        switch (*p) {
        case 'D': snprintf(szPart, sizeof(szPart), "%ld", GetDays()); put(szPart); break;
        case 'H': snprintf(szPart, sizeof(szPart), "%02ld", GetHours()); put(szPart); break;
        case 'M': snprintf(szPart, sizeof(szPart), "%02ld", GetMinutes()); put(szPart); break;
        case 'S': snprintf(szPart, sizeof(szPart), "%02ld", GetSeconds()); put(szPart); break;
        default: s_szSpanFormat[n++] = *p; break;
        }
    }
    s_szSpanFormat[n] = '\0';
    return s_szSpanFormat;
}

CTime::CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec)
    : m_time(LocalMake(nYear, nMonth, nDay, nHour, nMin, nSec))
{
}

// The date packs years since 1980, month and day in 7, 4 and 5 bits; the time packs hour, minute
// and two-second steps in 5, 6 and 5. So 0x5821 with 0x6001 is 1 January 2024, 12:00:02.
CTime::CTime(unsigned short wDosDate, unsigned short wDosTime)
    : m_time(LocalMake(1980 + ((wDosDate >> 9) & 0x7F), (wDosDate >> 5) & 0x0F, wDosDate & 0x1F,
                       (wDosTime >> 11) & 0x1F, (wDosTime >> 5) & 0x3F, (wDosTime & 0x1F) * 2))
{
}

CTime CTime::GetCurrentTime()
{
    return CTime(static_cast<long>(time(nullptr)));
}

struct tm CTime::LocalFields() const
{
    struct tm t;
    if (!localtime_r(&m_time, &t))
        memset(&t, 0, sizeof(t));
    return t;
}

int CTime::GetYear() const { return LocalFields().tm_year + 1900; }
int CTime::GetMonth() const { return LocalFields().tm_mon + 1; }
int CTime::GetDay() const { return LocalFields().tm_mday; }
int CTime::GetHour() const { return LocalFields().tm_hour; }
int CTime::GetMinute() const { return LocalFields().tm_min; }
int CTime::GetSecond() const { return LocalFields().tm_sec; }
// tm_wday starts at Sunday = 0, so Sunday gives (0 + 6) % 7 = 6 and Monday gives 0.
int CTime::GetDayOfWeek() const { return (LocalFields().tm_wday + 6) % 7; }
int CTime::GetDayOfYear() const { return LocalFields().tm_yday; }

struct tm* CTime::GetLocalTm(struct tm* ptm) const
{
    if (ptm)
        return localtime_r(&m_time, ptm);
    return localtime(&m_time);
}

struct tm* CTime::GetGmtTm(struct tm* ptm) const
{
    if (ptm)
        return gmtime_r(&m_time, ptm);
    return gmtime(&m_time);
}

const char* CTime::Format(const char* pszFormat) const
{
    struct tm t;
    s_szTimeFormat[0] = '\0';
    // When strftime returns 0 the buffer contents are unspecified, hence the second reset.
    if (pszFormat && localtime_r(&m_time, &t) &&
        strftime(s_szTimeFormat, kFormatSize, pszFormat, &t) == 0)
        s_szTimeFormat[0] = '\0';
    return s_szTimeFormat;
}

const char* CTime::FormatGmt(const char* pszFormat) const
{
    struct tm t;
    s_szGmtFormat[0] = '\0';
    if (pszFormat && gmtime_r(&m_time, &t) &&
        strftime(s_szGmtFormat, kFormatSize, pszFormat, &t) == 0)
        s_szGmtFormat[0] = '\0';
    return s_szGmtFormat;
}

void CTimer::Set(int nSeconds)
{
    m_tCurrent = time(nullptr);
    m_tEnd = m_tCurrent + nSeconds;
}

long CTimer::togo()
{
    m_tCurrent = time(nullptr);
    if (m_tCurrent >= m_tEnd)
        return 0;
    return static_cast<long>(m_tEnd - m_tCurrent);
}

CMTimer::CMTimer() : m_tEnd(0), m_usEndMs(0)
{
    memset(&m_tbStart, 0, sizeof(m_tbStart));
}

void CMTimer::Set(long lSeconds, unsigned short usMs)
{
    StampNow(m_tbStart);
    // The sum can pass 999 and carries into the seconds: 900 + 250 = 1150 adds one second and
    // leaves 150.
    unsigned long ulMs = static_cast<unsigned long>(m_tbStart.millitm) + usMs;
    m_tEnd = m_tbStart.time + lSeconds + static_cast<time_t>(ulMs / 1000);
    m_usEndMs = static_cast<unsigned short>(ulMs % 1000);
}

void CMTimer::Set()
{
    StampNow(m_tbStart);
}

void CMTimer::Expired(long& lSeconds, unsigned short& usMs) const
{
    struct timeb now;
    StampNow(now);
    long lSec = static_cast<long>(now.time - m_tbStart.time);
    int nMs = static_cast<int>(now.millitm) - static_cast<int>(m_tbStart.millitm);
    // Borrow a second: from 10.900 to 12.100 the raw difference is 2 s and -800 ms, which becomes
    // 1 s and 200 ms.
    if (nMs < 0) {
        nMs += 1000;
        --lSec;
    }
    lSeconds = lSec;
    usMs = static_cast<unsigned short>(nMs);
}

UINT32 CMTimer::Expired() const
{
    long lSec;
    unsigned short usMs;
    Expired(lSec, usMs);
    if (lSec < 0)
        return 0;  // the wall clock was set back
    // 4294966 s and 999 ms still fit into 32 bits; a further second could overflow.
    if (lSec > 4294966L)
        return 0xFFFFFFFFu;
    return static_cast<UINT32>(lSec) * 1000u + usMs;
}

BOOL CMTimer::togo()
{
    // This overwrites the stamp that Expired measures from, so elapsed time restarts here.
    StampNow(m_tbStart);
    if (m_tbStart.time != m_tEnd)
        return m_tbStart.time < m_tEnd ? TRUE : FALSE;
    return m_tbStart.millitm < m_usEndMs ? TRUE : FALSE;
}
