// Calendar time, time differences and count-down timers.
#pragma once

#include <ctime>
#include <sys/timeb.h>

#include "WinTypes.h"

class CTimeSpan {
public:
    CTimeSpan() : m_timeSpan(0) {}
    CTimeSpan(long lSeconds) : m_timeSpan(lSeconds) {}
    CTimeSpan(int nDays, int nHours, int nMinutes, int nSeconds);
    CTimeSpan(const CTimeSpan& other) = default;
    CTimeSpan& operator=(const CTimeSpan& other) = default;

    long GetDays() const { return m_timeSpan / 86400; }
    long GetTotalHours() const { return m_timeSpan / 3600; }
    long GetTotalMinutes() const { return m_timeSpan / 60; }
    long GetTotalSeconds() const { return m_timeSpan; }
    long GetHours() const { return GetTotalHours() - GetDays() * 24; }
    long GetMinutes() const { return GetTotalMinutes() - GetTotalHours() * 60; }
    long GetSeconds() const { return m_timeSpan - GetTotalMinutes() * 60; }

    // %D days, %H/%M/%S two-digit fields, '%' before anything else takes it
    // literally. The text lives in a static buffer until the next call.
    const char* Format(const char* pszFormat) const;

    CTimeSpan operator+(const CTimeSpan& o) const { return CTimeSpan(m_timeSpan + o.m_timeSpan); }
    CTimeSpan operator-(const CTimeSpan& o) const { return CTimeSpan(m_timeSpan - o.m_timeSpan); }
    CTimeSpan& operator+=(const CTimeSpan& o) { m_timeSpan += o.m_timeSpan; return *this; }
    CTimeSpan& operator-=(const CTimeSpan& o) { m_timeSpan -= o.m_timeSpan; return *this; }
    bool operator==(const CTimeSpan& o) const { return m_timeSpan == o.m_timeSpan; }
    bool operator!=(const CTimeSpan& o) const { return m_timeSpan != o.m_timeSpan; }
    bool operator<(const CTimeSpan& o) const { return m_timeSpan < o.m_timeSpan; }
    bool operator>(const CTimeSpan& o) const { return m_timeSpan > o.m_timeSpan; }
    bool operator<=(const CTimeSpan& o) const { return m_timeSpan <= o.m_timeSpan; }
    bool operator>=(const CTimeSpan& o) const { return m_timeSpan >= o.m_timeSpan; }

    long m_timeSpan;
};

class CTime {
public:
    CTime() : m_time(0) {}
    CTime(long t) : m_time(static_cast<time_t>(t)) {}
    CTime(const CTime& other) = default;
    // Local calendar time; month 1-12, year with century.
    CTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec);
    // Packed FAT directory entry date and time, as stored in zip archives.
    CTime(unsigned short wDosDate, unsigned short wDosTime);

    CTime& operator=(const CTime& other) = default;
    CTime& operator=(long t) { m_time = static_cast<time_t>(t); return *this; }

    static CTime GetCurrentTime();

    time_t GetTime() const { return m_time; }
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    // 0 = Monday ... 6 = Sunday.
    int GetDayOfWeek() const;
    // 0 = the first of January.
    int GetDayOfYear() const;

    // With ptm null the library's static broken-down time, else a copy in
    // *ptm; null when the conversion fails.
    struct tm* GetLocalTm(struct tm* ptm = nullptr) const;
    struct tm* GetGmtTm(struct tm* ptm = nullptr) const;

    // strftime into a static buffer of 128 bytes; "" when it does not fit.
    const char* Format(const char* pszFormat) const;
    const char* FormatGmt(const char* pszFormat) const;

    CTimeSpan operator-(const CTime& o) const { return CTimeSpan(static_cast<long>(m_time - o.m_time)); }
    CTime operator+(const CTimeSpan& s) const { return CTime(static_cast<long>(m_time + s.m_timeSpan)); }
    CTime operator-(const CTimeSpan& s) const { return CTime(static_cast<long>(m_time - s.m_timeSpan)); }
    CTime& operator+=(const CTimeSpan& s) { m_time += s.m_timeSpan; return *this; }
    CTime& operator-=(const CTimeSpan& s) { m_time -= s.m_timeSpan; return *this; }
    bool operator==(const CTime& o) const { return m_time == o.m_time; }
    bool operator!=(const CTime& o) const { return m_time != o.m_time; }
    bool operator<(const CTime& o) const { return m_time < o.m_time; }
    bool operator>(const CTime& o) const { return m_time > o.m_time; }
    bool operator<=(const CTime& o) const { return m_time <= o.m_time; }
    bool operator>=(const CTime& o) const { return m_time >= o.m_time; }

    time_t m_time;

private:
    struct tm LocalFields() const;
};

// Count-down in whole seconds.
class CTimer {
public:
    CTimer() : m_tCurrent(0), m_tEnd(0) {}
    void Set(int nSeconds);
    // Seconds still to go; 0 once the end is reached or passed.
    long togo();

    time_t m_tCurrent;
    time_t m_tEnd;
};

// Count-down and stopwatch in milliseconds of the wall clock.
class CMTimer {
public:
    CMTimer();
    void Set(long lSeconds, unsigned short usMs);
    void Set();
    void Expired(long& lSeconds, unsigned short& usMs) const;
    // Elapsed milliseconds; 0xFFFFFFFF when they do not fit.
    UINT32 Expired() const;
    // Takes a new start stamp; true while it lies before the end time.
    BOOL togo();

    time_t m_tEnd;
    unsigned short m_usEndMs;
    struct timeb m_tbStart;
};
