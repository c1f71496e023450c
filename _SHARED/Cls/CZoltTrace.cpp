/*
 * Appends diagnostic text to a trace file. The settings come from a profile through
 * Enable_By_Profile, and the output methods test the enabled flag and a level before doing any
 * work. The line formatters build their text in the shared buffer m_szLine and pass it on with
 * OutBase(nullptr), while big texts and hex dumps bypass that buffer. OutBase and OutBaseMultiple
 * do the writing, and ahead of the process's first write they may empty the file, as two static
 * flags decide. A pointer watch list, a stack of stop callbacks and a table of errno texts stand
 * beside this path.
 */
#include "CZoltTrace.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "CProfile.h"

// Static, so the "first write" is counted per process and not per object: whichever trace object
// writes first settles whether its file is emptied.
bool CZoltTrace::m_fFirst = true;
bool CZoltTrace::m_fFileClear = false;

namespace {

const char kSection[] = "TRACE_SETTINGS";

// Matches the exact number, and callers pass the level with the nesting already added. An Info
// line (3) at nesting 10 arrives as 13 and gets an empty level column.
const char* LevelWord(unsigned long long ullLevel)
{
    switch (ullLevel) {
    case TRC_LEVEL_ERROR:
        return "Error";
    case TRC_LEVEL_WARNING:
        return "Warning";
    case TRC_LEVEL_INFO:
        return "Info";
    case TRC_LEVEL_VERBOSE:
        return "Verbose";
    case TRC_LEVEL_CCINFO:
        return "CCInfo";
    case TRC_LEVEL_CCVERBOSE:
        return "CCVerbose";
    default:
        return "";
    }
}

void LocalNow(struct tm& tmNow, unsigned& uMillis)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    time_t t = tv.tv_sec;
    localtime_r(&t, &tmNow);
    // Integer division cuts the microseconds down, so the result stays in 0 to 999 and fits the
    // three-digit field in PrefixInsert.
    uMillis = static_cast<unsigned>(tv.tv_usec / 1000);
}

}  // namespace

CZoltTrace::CheckMemory::CheckMemory() = default;

CZoltTrace::CheckMemory::~CheckMemory() = default;

// Registering a cell again overwrites its entry and forgets what was reported for it. The type
// text is kept as a pointer, so it must outlive the entry.
void CZoltTrace::CheckMemory::CheckPointerValueSet(void** ppCell, void* pExpected, const char* pszType)
{
    CheckItem& item = m_Items[ppCell];
    item.m_pExpected = pExpected;
    // The starting value counts as already reported. With a non-null expected value that is null,
    // so a cell that merely goes to null first is passed over; with a null expected value it is
    // the all-ones pointer.
    item.m_pReported = pExpected ? nullptr : reinterpret_cast<void*>(-1);
    item.m_pszType = pszType;
}

void CZoltTrace::CheckMemory::CheckPointerValueReset(void** ppCell) { m_Items.erase(ppCell); }

// Reads through the registered cells, so a cell must stay readable until CheckPointerValueReset
// removes it. A wrong value is reported once and again only after the cell has changed to a
// different wrong value. With a null or zero-sized buffer the result is still valid, but no text
// is produced.
bool CZoltTrace::CheckMemory::CheckPointerValue(char* buf, unsigned long size)
{
    bool fFound = false;
    // New lines go behind text already in the buffer; the search stops at size - 1, which leaves
    // room for the terminator.
    size_t nUsed = buf && size > 0 ? strnlen(buf, size - 1) : 0;
    bool fFull = !buf || size == 0;
    for (auto& entry : m_Items) {
        void* pFound = *entry.first;
        CheckItem& item = entry.second;
        if (pFound == item.m_pExpected || pFound == item.m_pReported)
            continue;
        fFound = true;
        item.m_pReported = pFound;
        // A full buffer stops the text but not the loop: the remaining cells are still compared,
        // and their wrong values are recorded as reported.
        if (fFull)
            continue;
        int n = snprintf(buf + nUsed, size - nUsed, "Pointer corruption at %p, expected=%p, found=%p, type=%s\n",
                         static_cast<void*>(entry.first), item.m_pExpected, pFound,
                         item.m_pszType ? item.m_pszType : "");
        // snprintf returns the length it wanted, so a result equal to or above the remaining room
        // means the line was cut.
        if (n < 0 || static_cast<size_t>(n) >= size - nUsed)
            fFull = true;
        else
            nUsed += static_cast<size_t>(n);
    }
    return fFound;
}

CZoltTrace::CZoltTrace()
    : m_nTStampWidth(0),
      m_szLine(),
      m_szFilePath(),
      m_nTraceLevel(0),
      m_nNesting(0),
      m_nTStampFormat(0),
      m_apfnStop(),
      m_nStopCount(0),
      m_fEnabled(false),
      m_fHeld(false),
      m_fMilliseconds(false)
{
    Init();
}

// Starts from the state a zeroed static object would have, explicitly, so that an
// object on the stack or the heap behaves the same.
CZoltTrace::CZoltTrace(const char* pszProfile, bool fForce)
    : m_nTStampWidth(0),
      m_szLine(),
      m_szFilePath(),
      m_nTraceLevel(0),
      m_nNesting(0),
      m_nTStampFormat(0),
      m_apfnStop(),
      m_nStopCount(0),
      m_fEnabled(false),
      m_fHeld(false),
      m_fMilliseconds(false)
{
    Enable_By_Profile(pszProfile, fForce);
}

CZoltTrace::~CZoltTrace() { m_fEnabled = false; }

// Returns the object to a disabled state with a default file in the current directory. The stop
// stack is emptied by its count alone. m_fFileClear is static, so this resets the choice for other
// trace objects too, while m_fFirst is left as it is.
void CZoltTrace::Init()
{
    m_fEnabled = false;
    m_fHeld = false;
    m_nTStampWidth = 0;
    StrSaveCopy(m_szFilePath, "Trace.trc", sizeof(m_szFilePath));
    m_fFileClear = false;
    m_nTraceLevel = 0;
    m_fMilliseconds = true;
    m_nNesting = 0;
    m_nStopCount = 0;
}

// Tracing goes on when the profile's Trace entry is non-zero and either fForce is set or the
// profile's Key matches CheckKey. An object that is already enabled keeps its settings, because
// the call returns before the profile is read.
void CZoltTrace::Enable_By_Profile(const char* pszProfile, bool fForce)
{
    if (m_fEnabled)
        return;
    CProfile profile(pszProfile);
    if (profile.IntGet(kSection, "Trace", 0) != 0) {
        m_fEnabled = false;
        int nKey = profile.IntGet(kSection, "Key", 0);
        if (fForce || CheckKey(static_cast<unsigned>(nKey))) {
            m_fEnabled = true;
            // Has to be settled before the first write, since FirstWriteCheck looks at the flag
            // once per process.
            m_fFileClear = profile.IntGet(kSection, "TraceClear", 0) > 0;
            profile.StringGet(kSection, "TraceFile", "", m_szFilePath, sizeof(m_szFilePath));
        }
    }
    // Read even if tracing stays off, so GetTraceLevel reports the profile's value in both cases.
    m_nTraceLevel = profile.IntGet(kSection, "TraceLevel", 0);
    m_nNesting = 0;
    m_nTStampFormat = 0;
    TStampFormatSelect(0);
    // Goes to standard output and not to the trace file, so it can also tell that tracing is
    // disabled.
    if (profile.IntGet(kSection, "TraceInfo", 0) != 0) {
        if (m_fEnabled)
            printf("TRACE OUTPUT ENABLED: %s, %s, level=%d\n", pszProfile ? pszProfile : "", m_szFilePath,
                   m_nTraceLevel);
        else
            printf("TRACE OUTPUT DISABLED: %s\n", pszProfile ? pszProfile : "");
    }
}

// The guard value of the day: the local date as yyyymmdd, scrambled.
bool CZoltTrace::CheckKey(unsigned uKey)
{
    time_t t = time(nullptr);
    struct tm tmNow;
    localtime_r(&t, &tmNow);
    // tm_year counts from 1900 and tm_mon from 0, hence the two corrections before the digits are
    // put together.
    unsigned uDate = static_cast<unsigned>((tmNow.tm_year + 1900) * 10000 + (tmNow.tm_mon + 1) * 100 + tmNow.tm_mday);
    // The unsigned product wraps by definition, and the shift leaves at most 24 bits, so the
    // expected value always fits the int that Enable_By_Profile reads from the profile.
    unsigned uExpected = (uDate * 2654435761u) >> 8;
    return uKey == uExpected;
}

// atol yields 0 for text without leading digits, and a null key is treated the same way.
bool CZoltTrace::CheckKey(const char* pszKey) { return CheckKey(static_cast<unsigned>(atol(pszKey ? pszKey : ""))); }

// Format 0 measures the width of a time stamp, which OutID uses as its indent. Other formats are
// just stored and leave the previous width in place.
void CZoltTrace::TStampFormatSelect(unsigned uFormat)
{
    m_nTStampFormat = static_cast<int>(uFormat);
    if (uFormat != 0)
        return;
    time_t t = time(nullptr);
    struct tm tmNow;
    localtime_r(&t, &tmNow);
    char sz[64];
    // strftime returns the number of characters written. In the C locale "Mon, 12:34:56 " gives
    // 14, and the milliseconds below raise that to 18.
    m_nTStampWidth = static_cast<int>(strftime(sz, sizeof(sz), "%a, %H:%M:%S ", &tmNow));
    if (m_fMilliseconds)
        m_nTStampWidth += 4;
}

// Compares the plain level and ignores the nesting, so it can say TRUE where LevelPasses refuses
// the same level inside nested Enter calls.
BOOL CZoltTrace::CheckEnabledNLevel(unsigned uLevel)
{
    return m_fEnabled && static_cast<long long>(uLevel) <= m_nTraceLevel ? TRUE : FALSE;
}

// Saves the enabled state for Continue. The two must be paired: a second Hold would save the state
// that is already off, and Continue would then leave tracing off.
void CZoltTrace::Hold()
{
    m_fHeld = m_fEnabled;
    m_fEnabled = false;
}

void CZoltTrace::Continue() { m_fEnabled = m_fHeld; }

// Nesting makes lines harder to pass, so the trace level also limits the call depth shown. With
// trace level 13, an Info line (3) passes at nesting 10 (13) but not at nesting 20 (23). Level 0
// ignores nesting and passes for any trace level of 0 or more.
bool CZoltTrace::LevelPasses(unsigned uLevel) const
{
    // Widened before the addition so that a large unsigned level neither wraps nor turns negative
    // in the comparison.
    long long llLine = uLevel == 0 ? 0 : static_cast<long long>(uLevel) + m_nNesting;
    return llLine <= m_nTraceLevel;
}

// Copies at most nSize - 1 characters and always terminates the result. A null source gives an
// empty string; a null target or a size of 0 or less is ignored.
void CZoltTrace::StrSaveCopy(char* pszDst, const char* pszSrc, int nSize)
{
    if (!pszDst || nSize <= 0)
        return;
    if (!pszSrc)
        pszSrc = "";
    size_t n = strnlen(pszSrc, static_cast<size_t>(nSize - 1));
    memcpy(pszDst, pszSrc, n);
    pszDst[n] = '\0';
}

// Cuts at the first "::" and then at the first "(". "void CZoltTrace::StopPush(PFN_TRC_STOP)"
// gives "void CZoltTrace" and "StopPush", so the return type stays with the class part. Both
// targets must hold PART_SIZE bytes; longer parts are cut to 255 characters.
void CZoltTrace::OutTVSplitFunction(const char* pszSignature, char* pszClassPart, char* pszMethodPart)
{
    if (!pszSignature)
        pszSignature = "";
    const char* pszColons = strstr(pszSignature, "::");
    const char* pszMethod = pszSignature;
    if (pszColons) {
        size_t n = static_cast<size_t>(pszColons - pszSignature);
        if (n > PART_SIZE - 1)
            n = PART_SIZE - 1;
        memcpy(pszClassPart, pszSignature, n);
        pszClassPart[n] = '\0';
        pszMethod = pszColons + 2;
    } else {
        StrSaveCopy(pszClassPart, "<global>", PART_SIZE);
    }
    size_t n = strcspn(pszMethod, "(");
    if (n > PART_SIZE - 1)
        n = PART_SIZE - 1;
    memcpy(pszMethodPart, pszMethod, n);
    pszMethodPart[n] = '\0';
}

// Starts the line afresh, overwriting m_szLine, and returns its length in nLength. The
// tab-separated columns are the local time with milliseconds, the process id, a constant 0000 and
// the level word. No tab follows the level word; the caller adds what comes next.
void CZoltTrace::PrefixInsert(unsigned uLevel, int& nLength)
{
    struct tm tmNow;
    unsigned uMillis;
    LocalNow(tmNow, uMillis);
    size_t n = strftime(m_szLine, sizeof(m_szLine), "%d.%m.%Y %H:%M:%S.", &tmNow);
    int nRest = snprintf(m_szLine + n, sizeof(m_szLine) - n, "%03u\t%04u\t%04u\t%s", uMillis,
                         static_cast<unsigned>(getpid()), 0u, LevelWord(uLevel));
    nLength = static_cast<int>(n) + (nRest > 0 ? nRest : 0);
}

// Adds the class, method, kind and text columns behind the prefix and returns the offset at which
// the caller may append its own message.
int CZoltTrace::OutTVFix(unsigned uLevel, const char* pszClass, const char* pszMethod, const char* pszKind,
                         const char* pszText)
{
    int nLength = 0;
    PrefixInsert(uLevel, nLength);
    int n = snprintf(m_szLine + nLength, sizeof(m_szLine) - static_cast<size_t>(nLength), "\t%s\t%s\t%s\t%s\t",
                     pszClass ? pszClass : "", pszMethod ? pszMethod : "", pszKind ? pszKind : "",
                     pszText ? pszText : "");
    if (n > 0)
        nLength += n;
    // snprintf reports the untruncated length, so an overlong text would give an offset beyond the
    // buffer. The limit is the index of the final terminator, which OutTV2 takes as "no room
    // left".
    if (nLength > LINE_SIZE - 1)
        nLength = LINE_SIZE - 1;
    return nLength;
}

// Writes one complete line: prefix, four fixed columns, then the formatted message. A null format
// leaves the message column empty.
void CZoltTrace::OutTV2(unsigned uLevel, const char* pszSignature, const char* pszKind, const char* pszText,
                        const char* pszFmt, ...)
{
    if (!m_fEnabled || !LevelPasses(uLevel))
        return;
    // The nested level goes into the prefix, where LevelWord knows the plain numbers 1 to 6;
    // nested lines therefore carry no level word.
    unsigned uLine = uLevel == 0 ? 0 : uLevel + static_cast<unsigned>(m_nNesting);
    char szClass[PART_SIZE];
    char szMethod[PART_SIZE];
    OutTVSplitFunction(pszSignature, szClass, szMethod);
    int nLength = OutTVFix(uLine, szClass, szMethod, pszKind, pszText);
    if (pszFmt && nLength < LINE_SIZE - 1) {
        va_list args;
        va_start(args, pszFmt);
        vsnprintf(m_szLine + nLength, sizeof(m_szLine) - static_cast<size_t>(nLength), pszFmt, args);
        va_end(args);
    }
    OutBase(nullptr);
    // Written on its own so that a line cut at the end of m_szLine still ends with a line break.
    OutBase("\n");
}

// Expects the level with the nesting already added and does no filtering itself. The message
// follows the prefix directly and no line break is added, so the caller's format has to supply
// separator and line end.
void CZoltTrace::OutTSV(unsigned uLine, const char* pszFmt, va_list args)
{
    int nLength = 0;
    PrefixInsert(uLine, nLength);
    if (nLength < LINE_SIZE - 1)
        vsnprintf(m_szLine + nLength, sizeof(m_szLine) - static_cast<size_t>(nLength), pszFmt, args);
    OutBase(nullptr);
}

// Short form without class and method columns. Unlike OutTV2 it does not end the line.
void CZoltTrace::OutTS(unsigned uLevel, const char* pszFmt, ...)
{
    if (!m_fEnabled || !LevelPasses(uLevel) || !pszFmt)
        return;
    va_list args;
    va_start(args, pszFmt);
    OutTSV(uLevel == 0 ? 0 : uLevel + static_cast<unsigned>(m_nNesting), pszFmt, args);
    va_end(args);
}

// Opens a nesting step and optionally writes a line; with the default null format it just counts.
void CZoltTrace::Enter(unsigned uLevel, const char* pszFmt, ...)
{
    // Raised ahead of the checks, so the count stays balanced with Leave even if tracing is
    // switched on or off in between. The line is therefore judged at the deeper nesting: level 3
    // from nesting 0 needs trace level 13.
    m_nNesting += NESTING_STEP;
    if (!m_fEnabled || !pszFmt || !LevelPasses(uLevel))
        return;
    va_list args;
    va_start(args, pszFmt);
    OutTSV(uLevel == 0 ? 0 : uLevel + static_cast<unsigned>(m_nNesting), pszFmt, args);
    va_end(args);
}

// Counterpart of Enter, to be called once for each Enter on every way out of the traced code; a
// missed call leaves later lines at too deep a level.
void CZoltTrace::Leave(unsigned uLevel, const char* pszFmt, ...)
{
    // Test and line level are taken before the nesting drops, so the leaving line is judged at the
    // same depth as the one from Enter.
    bool fPasses = LevelPasses(uLevel);
    unsigned uLine = uLevel == 0 ? 0 : uLevel + static_cast<unsigned>(m_nNesting);
    // Keeps a surplus Leave from driving the nesting below zero, which would let lines above the
    // trace level pass.
    if (m_nNesting >= NESTING_STEP)
        m_nNesting -= NESTING_STEP;
    if (!m_fEnabled || !pszFmt || !fPasses)
        return;
    va_list args;
    va_start(args, pszFmt);
    OutTSV(uLine, pszFmt, args);
    va_end(args);
}

// Writes the bare message, with neither prefix nor line break. Text beyond the size of m_szLine is
// cut.
void CZoltTrace::Out(unsigned uLevel, const char* pszFmt, ...)
{
    if (!m_fEnabled || !LevelPasses(uLevel) || !pszFmt)
        return;
    va_list args;
    va_start(args, pszFmt);
    vsnprintf(m_szLine, sizeof(m_szLine), pszFmt, args);
    va_end(args);
    OutBase(nullptr);
}

// Puts blanks of the measured time stamp width where a stamp would stand, then the message. The
// width comes from TStampFormatSelect and is 0, meaning no indent, until that has run with format
// 0.
void CZoltTrace::OutID(unsigned uLevel, const char* pszFmt, ...)
{
    if (!m_fEnabled || !LevelPasses(uLevel) || !pszFmt)
        return;
    int nWidth = m_nTStampWidth < 0 ? 0 : m_nTStampWidth > LINE_SIZE - 1 ? LINE_SIZE - 1 : m_nTStampWidth;
    memset(m_szLine, ' ', static_cast<size_t>(nWidth));
    m_szLine[nWidth] = '\0';
    va_list args;
    va_start(args, pszFmt);
    vsnprintf(m_szLine + nWidth, sizeof(m_szLine) - static_cast<size_t>(nWidth), pszFmt, args);
    va_end(args);
    OutBase(nullptr);
}

// Hands the text straight to the file, so it may be longer than m_szLine. The level is compared
// without the nesting.
void CZoltTrace::OutTVBigRaw(unsigned uLevel, const char* pszText)
{
    if (!m_fEnabled || static_cast<long long>(uLevel) > m_nTraceLevel)
        return;
    OutBaseMultiple(pszText ? pszText : "", "\n", nullptr);
}

void CZoltTrace::OutTVBigRaw(unsigned uLevel, const char* pszTitle, const char* pszText)
{
    if (!m_fEnabled || static_cast<long long>(uLevel) > m_nTraceLevel)
        return;
    // Null arguments must become empty strings here: OutBaseMultiple ends at the first null, so a
    // null title would otherwise swallow the text as well.
    OutBaseMultiple(pszTitle ? pszTitle : "", "\n", pszText ? pszText : "", "\n", nullptr);
}

void CZoltTrace::OutTVBin2(unsigned uLevel, const char* pszSignature, const char* pszKind, const char* pszText,
                           const void* pData, int nSize, int nPerLine, int nGroup, bool fSkipZeros)
{
    if (!m_fEnabled || !LevelPasses(uLevel))
        return;
    // The message brings its own line break and OutTV2 adds another, which leaves an empty line
    // ahead of the dump.
    OutTV2(uLevel, pszSignature, pszKind, pszText, "Binary data at address %p (%d Bytes)\n", pData, nSize);
    OutBinary(uLevel, pData, nSize, nPerLine, nGroup, fSkipZeros, nullptr);
}

// Dumps like OutTVBin2, but shows the bytes in the given ranges as question marks. Address and
// size are still written in full. The variable arguments are read as int, so they must be passed
// as int.
void CZoltTrace::OutTVBin2Secure(unsigned uLevel, const char* pszSignature, const char* pszKind,
                                 const char* pszText, const void* pData, int nSize, ...)
{
    if (!m_fEnabled || !LevelPasses(uLevel))
        return;
    // Room for three pairs and the closing -1. After a third pair reading stops, whether or not
    // the caller passed a -1 behind it.
    int anRanges[7];
    int nUsed = 0;
    va_list args;
    va_start(args, nSize);
    for (int nPair = 0; nPair < 3; ++nPair) {
        int nStart = va_arg(args, int);
        if (nStart == -1)
            break;
        int nLength = va_arg(args, int);
        anRanges[nUsed++] = nStart;
        anRanges[nUsed++] = nLength;
    }
    va_end(args);
    anRanges[nUsed] = -1;
    OutTV2(uLevel, pszSignature, pszKind, pszText, "Binary data at address %p (%d Bytes)\n", pData, nSize);
    OutBinary(uLevel, pData, nSize, 16, 8, false, anRanges);
}

// Writes hex and text columns line by line. Range offsets count from pData, and a null pRanges
// masks nothing. A negative size is treated as 0 and a line width of 0 or less as 16; a group of 0
// or less means no gaps between groups.
void CZoltTrace::OutBinary(unsigned uLevel, const void* pData, int nSize, int nPerLine, int nGroup, bool fSkipZeros,
                           int* pRanges)
{
    if (!m_fEnabled || !LevelPasses(uLevel))
        return;
    if (!pData) {
        OutBase("OutBinary(..., <null>, ...)\n");
        return;
    }
    if (nSize < 0)
        nSize = 0;
    if (nPerLine <= 0)
        nPerLine = 16;
    auto groupOf = [nGroup](int k) { return nGroup > 0 ? k / nGroup : 0; };
    const unsigned char* pb = static_cast<const unsigned char*>(pData);

    int nShown = nSize;
    int nSkippedLines = 0;
    if (fSkipZeros) {
        int nTrailing = 0;
        // Stops before byte 0, so the first byte is never counted as a trailing zero.
        for (int i = nSize - 1; i >= 1 && pb[i] == 0; --i)
            ++nTrailing;
        if (nTrailing >= nPerLine) {
            // Whole lines are dropped and at least one line's worth of bytes stays. For 40 bytes
            // ending in 20 zeros at 16 per line, the smaller of 20 and 24 is 20, which makes one
            // skipped line and 24 bytes shown.
            int nSkippable = nTrailing < nSize - nPerLine ? nTrailing : nSize - nPerLine;
            nSkippedLines = nSkippable / nPerLine;
            nShown = nSize - nSkippedLines * nPerLine;
        }
    }

    auto masked = [pRanges](int nOffset) {
        if (!pRanges)
            return false;
        // A -1 as start or as length ends the list. The distance from the start is compared with
        // the length, which avoids adding the two and overflowing.
        for (const int* p = pRanges; p[0] != -1 && p[1] != -1; p += 2) {
            if (nOffset >= p[0] && p[1] > 0 && nOffset - p[0] < p[1])
                return true;
        }
        return false;
    };

    // Each byte takes three hex columns, plus one blank per completed group. With 16 per line and
    // groups of 8 the text starts at 50 and the line break sits at 67; byte 8 has its hex at 25
    // and its character at 59.
    int nTextStart = 3 * nPerLine + groupOf(nPerLine);
    int nLineEnd = nTextStart + nPerLine + groupOf(nPerLine) - 1;
    int nLastText = nTextStart + (nPerLine - 1) + groupOf(nPerLine - 1);
    // Needed when no group ends exactly at the line end. With 16 per line and no groups, the
    // formula gives 63, the column of the last character, so the break moves to 64.
    if (nLineEnd <= nLastText)
        nLineEnd = nLastText + 1;
    std::string line;
    static const char kHex[] = "0123456789ABCDEF";
    for (int nOffset = 0; nOffset < nShown; nOffset += nPerLine) {
        // Each line begins as blanks of full width, so a short last line keeps its text column
        // aligned.
        line.assign(static_cast<size_t>(nLineEnd) + 1, ' ');
        line[static_cast<size_t>(nLineEnd)] = '\n';
        for (int k = 0; k < nPerLine && nOffset + k < nShown; ++k) {
            unsigned char b = pb[nOffset + k];
            size_t nHex = static_cast<size_t>(3 * k + groupOf(k));
            size_t nText = static_cast<size_t>(nTextStart + k + groupOf(k));
            if (masked(nOffset + k)) {
                line[nHex] = '?';
                line[nHex + 1] = '?';
                line[nText] = '?';
            } else {
                line[nHex] = kHex[b >> 4];
                line[nHex + 1] = kHex[b & 0x0F];
                // Bytes outside printable ASCII become dots, so a line break or tab in the data
                // cannot disturb the layout.
                line[nText] = b >= 32 && b <= 126 ? static_cast<char>(b) : '.';
            }
        }
        OutBase(line.c_str());
    }
    if (nSkippedLines > 0) {
        char sz[64];
        snprintf(sz, sizeof(sz), "... %d zero lines skipped\n", nSkippedLines);
        OutBase(sz);
    }
}

// Date and time are those at which this source file was compiled, so they stay the same when just
// other files are rebuilt.
void CZoltTrace::BuildInfo(unsigned uLevel, const char* pszSignature, const char* pszKind)
{
    OutTV2(uLevel, pszSignature, pszKind, "BUILD INFORMATION", "NODEBUG; TIME=%s, %s, this=%p", __DATE__, __TIME__,
           static_cast<void*>(this));
}

// Writes raw bytes to a separate file in the trace file's directory. fAppend chooses between
// adding to that file and replacing it.
void CZoltTrace::StoreBin(unsigned uLevel, const char* pszSignature, const char* pszKind, const char* pszFileName,
                          const void* pData, int nSize, bool fAppend)
{
    if (!m_fEnabled || !LevelPasses(uLevel))
        return;
    std::string path;
    const char* pszSlash = strrchr(m_szFilePath, '/');
    // A path without a slash, or with its last slash in first position, selects the current
    // directory. "/tmp/a/x.trc" gives "/tmp/a/", and "Trace.trc" gives "./".
    if (pszSlash && pszSlash != m_szFilePath)
        path.assign(m_szFilePath, static_cast<size_t>(pszSlash - m_szFilePath) + 1);
    else
        path = "./";
    path += pszFileName ? pszFileName : "";
    // Written before the file is opened, so the trace shows the attempt even if fopen fails, which
    // is otherwise silent.
    OutTV2(uLevel, pszSignature, pszKind, "DUMPING DATA INTO FILE", "path='%s' m_szFilePath='%s', pData=%p, Size=%u",
           path.c_str(), m_szFilePath, pData, static_cast<unsigned>(nSize));
    FILE* pFile = fopen(path.c_str(), fAppend ? "ab" : "wb");
    if (!pFile)
        return;
    // Without data the file is still created, or emptied when not appending.
    if (pData && nSize > 0)
        fwrite(pData, 1, static_cast<size_t>(nSize), pFile);
    fclose(pFile);
}

// Blocks the caller by sleeping in 10 ms steps until the end time is reached. With tracing off or
// the level filtered out it returns at once, so the program's timing depends on the trace
// settings.
void CZoltTrace::Delay(unsigned uLevel, unsigned uSeconds)
{
    if (uSeconds == 0 || !m_fEnabled || !LevelPasses(uLevel))
        return;
    OutTV2(uLevel, "Delay", "Internal", "EXECUTION DELAY BEGIN", "Execution is stopped for %lu seconds",
           static_cast<unsigned long>(uSeconds));
    struct timeval tvNow, tvEnd;
    gettimeofday(&tvEnd, nullptr);
    tvEnd.tv_sec += static_cast<time_t>(uSeconds);
    do {
        usleep(10000);
        gettimeofday(&tvNow, nullptr);
    } while (timercmp(&tvNow, &tvEnd, <));
    OutTV2(uLevel, "Delay", "Internal", "EXECUTION DELAY END", "Execution continues");
}

// Called around the file writes in OutBase and OutBaseMultiple, which do not look at the result.
// It takes no lock.
bool CZoltTrace::CriticalEnter() { return true; }

void CZoltTrace::CriticalLeave() {}

// Must run before the file is opened for appending, because it may truncate that file. The flag
// drops after the first call even if nothing was cleared, so later calls return immediately.
void CZoltTrace::FirstWriteCheck()
{
    if (!m_fFirst)
        return;
    if (m_fFileClear) {
        FILE* pFile = fopen(m_szFilePath, "w");
        if (pFile)
            fclose(pFile);
    }
    m_fFirst = false;
}

// A null text stands for the current content of m_szLine, which is how the formatters hand over
// their line. If the file cannot be opened the text is dropped without notice.
void CZoltTrace::OutBase(const char* pszText)
{
    if (!m_fEnabled)
        return;
    CriticalEnter();
    FirstWriteCheck();
    // Opened and closed for each text, so the output has left the process's buffers when the call
    // returns and survives a later crash of the program.
    FILE* pFile = fopen(m_szFilePath, "a");
    if (pFile) {
        fputs(pszText ? pszText : m_szLine, pFile);
        fclose(pFile);
    }
    CriticalLeave();
}

// The list must end with a null pointer, as that alone stops the loop. A null first argument
// writes nothing.
void CZoltTrace::OutBaseMultiple(const char* pszText, ...)
{
    if (!m_fEnabled)
        return;
    CriticalEnter();
    FirstWriteCheck();
    FILE* pFile = fopen(m_szFilePath, "a");
    if (pFile) {
        va_list args;
        va_start(args, pszText);
        for (const char* psz = pszText; psz; psz = va_arg(args, const char*))
            fputs(psz, pFile);
        va_end(args);
        fclose(pFile);
    }
    CriticalLeave();
}

// Holds up to STOP_STACK_SIZE callbacks; a further one is not stored, and an error line is traced
// instead.
void CZoltTrace::StopPush(PFN_TRC_STOP pfn)
{
    if (m_nStopCount >= STOP_STACK_SIZE) {
        OutTV2(TRC_LEVEL_ERROR, "void CZoltTrace::StopPush(PFN_TRC_STOP)", "Internal", "StopStack overflow", "%s", "");
        return;
    }
    m_apfnStop[m_nStopCount++] = pfn;
}

// Hands back the most recently pushed callback without calling it. The result is null for an empty
// stack, and also if null was pushed.
PFN_TRC_STOP CZoltTrace::StopPop()
{
    if (m_nStopCount <= 0) {
        OutTV2(TRC_LEVEL_WARNING, "void (* CZoltTrace::StopPop())()", "Internal", "Pop on empty stop stack overflow",
               "%s", "");
        return nullptr;
    }
    return m_apfnStop[--m_nStopCount];
}

// Calls the top callback and leaves it on the stack, so repeated calls reach the same one. An
// empty stack or a null entry does nothing.
void CZoltTrace::Stop()
{
    if (m_nStopCount > 0 && m_apfnStop[m_nStopCount - 1])
        m_apfnStop[m_nStopCount - 1]();
}

// The numbers are Linux errno values written out as literals, and the texts explain them as
// results of open(), so they can mislead for errors from other calls. The caller must not free the
// result.
const char* CZoltTrace::Errno2Str(int nErrno)
{
    switch (nErrno) {
    case 2:
        return "ENOENT: O_CREAT is not set and the named file does not exist; or O_CREAT is set and either the path "
               "prefix does not exist or the path argument points to an empty string";
    case 4:
        return "EINTR: A signal was caught during open()";
    case 5:
        return "EIO: The path argument names a STREAMS file and a hangup or error occurred during the open()";
    case 6:
        return "ENXIO: O_NONBLOCK is set, the named file is a FIFO, O_WRONLY is set, and no process has the file "
               "open for reading; or the named file is a character special or block special file, and the device "
               "associated with this special file does not exist";
    case 11:
        return "EAGAIN: The path argument names the slave side of a pseudo-terminal device that is locked";
    case 12:
        return "ENOMEM: The path argument names a STREAMS file and the system is unable to allocate resources";
    case 13:
        return "EACCES: EACCES: Search permission is denied on a component of the path prefix, or the file exists "
               "and the permissions specified by oflag are denied, or the file does not exist and write permission "
               "is denied for the parent directory of the file to be created, or O_TRUNC is specified and write "
               "permission is denied";
    case 17:
        return "EEXIST: O_CREAT and O_EXCL are set, and the named file exists";
    case 20:
        return "ENOTDIR: A component of the path prefix names an existing file that is neither a directory nor a "
               "symbolic link to a directory";
    case 21:
        return "EISDIR: The named file is a directory and oflag includes O_WRONLY or O_RDWR";
    case 22:
        return "EINVAL: The implementation does not support synchronized I/O for this file";
    case 23:
        return "ENFILE: The maximum allowable number of files is currently open in the system";
    case 24:
        return "EMFILE: All file descriptors available to the process are currently open";
    case 26:
        return "ETXTBSY: The file is a pure procedure (shared text) file that is being executed and oflag is "
               "O_WRONLY or O_RDWR";
    case 28:
        return "ENOSPC: The directory or file system that would contain the new file cannot be expanded, the file "
               "does not exist, and O_CREAT is specified";
    case 30:
        return "EROFS: The named file resides on a read-only file system and either O_WRONLY, O_RDWR, O_CREAT (if "
               "the file does not exist), or O_TRUNC is set in the oflag argument";
    case 36:
        return "ENAMETOOLONG: The length of a component of a pathname is longer than {NAME_MAX}, or the length of "
               "the path argument exceeds {PATH_MAX}";
    case 40:
        return "ELOOP: A loop exists in symbolic links encountered during resolution of the path argument";
    case 63:
        return "ENOSR: The path argument names a STREAMS-based file and the system is unable to allocate a STREAM";
    case 75:
        return "EOVERFLOW: The named file is a regular file and the size of the file cannot be represented "
               "correctly in an object of type off_t";
    default: {
        // Shared by the calls: the next unknown number overwrites the text, so copy it if it has
        // to last. The longest int gives 26 characters, which fits.
        static char s_szUnknown[32];
        snprintf(s_szUnknown, sizeof(s_szUnknown), "unknown errno: %d", nErrno);
        return s_szUnknown;
    }
    }
}
