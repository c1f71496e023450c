/*
 * Turns raw controller values into report text and converts between seconds and calendar fields.
 * mktimex and gmtimex are inverses over the 32-bit range and share one leap year rule; stime
 * formats what gmtimex returns, and time_rtc feeds the local clock through mktimex. strtrim and
 * sFilterXml replace bytes they don't accept with underscores, so characters keep their count
 * unless blanks are trimmed.
 */
#include "BmcText.h"

#include <cstdio>
#include <cstring>

namespace {
const uint32_t kDay = 86400;
const uint32_t kYear = 31536000;
const uint32_t kLeapYear = 31622400;

// Enough for the years that 32-bit seconds reach, 1970 to 2106: 2000 is a leap year, and 2100 is
// the only multiple of four that isn't.
bool IsLeap(int year) { return year % 4 == 0 && year != 2100; }
}  // namespace

const char* sIP(const unsigned char* address, int fixed)
{
    // Four numbers of up to three digits, three dots and the terminator fill the 16 bytes exactly.
    static char s_sz[16];
    snprintf(s_sz, sizeof(s_sz), fixed ? "%3u.%3u.%3u.%3u" : "%u.%u.%u.%u", address[0], address[1], address[2],
             address[3]);
    return s_sz;
}

const char* sMAC(const unsigned char* mac)
{
    static char s_sz[20];
    snprintf(s_sz, sizeof(s_sz), "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return s_sz;
}

// Rejects just the two patterns of all FFh and all zero; one differing byte makes the address
// valid.
bool MACValid(const unsigned char* mac)
{
    bool bAllFF = true, bAllZero = true;
    for (int i = 0; i < 6; ++i) {
        bAllFF = bAllFF && mac[i] == 0xFF;
        bAllZero = bAllZero && mac[i] == 0x00;
    }
    return !bAllFF && !bAllZero;
}

const char* sFirmwareSelector(unsigned short value)
{
    static const char* const s_texts[] = {
        "Auto - Firmware Image with highest Firmware Version",
        "Low Firmware Image",
        "High Firmware Image",
        "Select Firmware Image with oldest Firmware Version",
        "Select most recently programmed Firmware Image",
        "Select least recently programmed Firmware Image",
    };
    return value < sizeof(s_texts) / sizeof(s_texts[0]) ? s_texts[value] : "?";
}

const char* sIPAddressSource(unsigned short value)
{
    switch (value) {
    case 1: return "Static";
    case 2: return "DHCP";
    case 3: return "BIOS/System";
    case 4: return "BMCSpecific";
    default: return "?";
    }
}

char* sFilterXml(char* text)
{
    // Read as unsigned so that bytes from 80h compare above 7Eh and are replaced; as signed char
    // they would be negative.
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p != 0; ++p)
        if (*p < 0x20 || *p > 0x7E || *p == '&' || *p == '<')
            *p = '_';
    return text;
}

uint32_t Swap32(uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0xFF00) | ((value << 8) & 0xFF0000) | (value << 24);
}

// Measures the field first, then narrows start and end, then copies. "  ab  " with flags 3 has n
// 6, start 2 and end 4. A separate destination needs room for the kept bytes plus a terminator.
char* strtrim(char* destination, const char* source, unsigned short maximum, unsigned short flags)
{
    const bool bInPlace = destination == nullptr || destination == source;
    if (destination == nullptr)
        destination = const_cast<char*>(source);
    const size_t nMax = maximum == 0 ? 65535 : maximum;
    size_t n = 0;
    // The limit is tested before the byte is read, so a fixed-width field without a terminator
    // isn't read past its end.
    while (n < nMax && source[n] != '\0')
        ++n;
    size_t start = 0, end = n;
    if (flags & 2)
        while (start < end && source[start] == ' ')
            ++start;
    if (flags & 1)
        while (end > start && source[end - 1] == ' ')
            --end;
    // Copies forward to an index never above the source index, so trimming in place doesn't
    // overwrite bytes still to be read.
    for (size_t i = start; i < end; ++i) {
        unsigned char c = static_cast<unsigned char>(source[i]);
        destination[i - start] = (c < 0x20 || c == '"' || c >= 0x7F) ? '_' : static_cast<char>(c);
    }
    // In place with nothing dropped: the byte after the field is not ours to write.
    if (!(bInPlace && end - start == n))
        destination[end - start] = '\0';
    return destination;
}

char* strtrim(char* text, unsigned short maximum, unsigned short flags) { return strtrim(text, text, maximum, flags); }

// Adds the time of day, the days before this one, the earlier months and the earlier years.
// 2000-02-29 is 10957 days of years plus 31 plus 28, or 11016 days, which is 951782400 seconds. A
// month outside 0 to 11 returns 0, the same value as the start of 1970.
uint32_t mktimex(const struct tm* tm)
{
    unsigned short days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (tm->tm_mon > 11 || tm->tm_mon < 0)
        return 0;
    uint32_t result = static_cast<uint32_t>(tm->tm_sec + 60 * tm->tm_min + 3600 * tm->tm_hour) +
                      kDay * static_cast<uint32_t>(tm->tm_mday - 1);
    const int year = tm->tm_year + 1900;
    days[1] = IsLeap(year) ? 29 : 28;
    for (int m = 0; m < tm->tm_mon; ++m)
        result += kDay * days[m];
    for (int y = 1970; y < year; ++y)
        result += IsLeap(y) ? kLeapYear : kYear;
    return result;
}

// Takes off whole years, then whole months, and splits the rest into day and time. The result is
// one static object that the next call overwrites, also when stime or time_rtc makes that call.
struct tm* gmtimex(uint32_t seconds)
{
    static struct tm s_tm;
    unsigned short days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year = 1970;
    uint32_t rest = seconds;
    while (year < 2106 && rest >= (IsLeap(year) ? kLeapYear : kYear)) {
        rest -= IsLeap(year) ? kLeapYear : kYear;
        ++year;
    }
    days[1] = IsLeap(year) ? 29 : 28;
    int month = 0;
    // Stopping at month 11 keeps the index inside the table.
    while (month < 11 && rest >= days[month] * kDay) {
        rest -= days[month] * kDay;
        ++month;
    }
    // Weekday, day of year and the daylight flag stay 0; they aren't computed.
    memset(&s_tm, 0, sizeof(s_tm));
    s_tm.tm_year = year - 1900;
    s_tm.tm_mon = month;
    s_tm.tm_mday = static_cast<int>(rest / kDay) + 1;
    rest %= kDay;
    s_tm.tm_hour = static_cast<int>(rest / 3600);
    s_tm.tm_min = static_cast<int>(rest % 3600 / 60);
    s_tm.tm_sec = static_cast<int>(rest % 60);
    return &s_tm;
}

const char* stime(uint32_t seconds)
{
    static char s_sz[20];
    const struct tm* tm = gmtimex(seconds);
    char szFull[64];
    snprintf(szFull, sizeof(szFull), "%04d-%02d-%02d %02d:%02d:%02d", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
             tm->tm_hour, tm->tm_min, tm->tm_sec);
    // The text is 19 characters for each year gmtimex can return, so the copy takes all of it.
    memcpy(s_sz, szFull, sizeof(s_sz) - 1);
    s_sz[sizeof(s_sz) - 1] = 0;
    return s_sz;
}

// Returns the local wall clock counted as if it had no zone: two hours east of UTC the value is
// 7200 above time(). 0 means that the clock or its conversion failed, and tm is then left
// untouched.
uint32_t time_rtc(struct tm* tm)
{
    time_t now = time(nullptr);
    struct tm local;
    if (now == static_cast<time_t>(-1) || localtime_r(&now, &local) == nullptr)
        return 0;
    uint32_t value = mktimex(&local);
    if (tm != nullptr)
        *tm = *gmtimex(value);
    return value;
}
