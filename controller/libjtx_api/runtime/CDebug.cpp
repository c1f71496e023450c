/*
 * Writes trace lines, each with time, thread and tag in front, into a memory-mapped ring or a log
 * file of limited size. The trace calls filter, take the lock and hand their va_list down to
 * WriteRing or WriteLogFile, which format the line and do nothing while their ring or file is
 * missing. The lock guards the shared line buffer and the write positions, and it has to be
 * recursive because some methods trace while they hold it. Both targets wrap when full, and once
 * MarkEndOfInit has noted the positions, a wrap restarts behind the initialization lines and keeps
 * them.
 */
#include "CDebug.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "ProcessHelpers.h"

namespace {

const char kEndMarker[] = "## TRACE-END ##\n";
const char kTooBig[] = "\n## WARNING: TRACE-SIZE TOO BIG: Output Truncated!\n";
const char kNoMemory[] = "\n## ERROR: No memory: Output Truncated!\n";
const char kWrapLine[] = "------ WRAP ----- Cycle=%d, CntInitEnd=%u, CurrentByteCnt=%u (MaxCnt=%u)\n";
// Room that a large line needs beyond its text: prefix, line feed, terminator.
const size_t kLargeLineExtra = 145;

// Leading line feeds are dropped unless the format holds nothing else.
const char* SkipLeadingLineFeeds(const char* format)
{
    const char* p = format;
    while (*p == '\n')
        ++p;
    // A format of line feeds only is returned unchanged, so "\n" still gives a line with just the
    // prefix, while "\n\nabc" becomes "abc".
    return *p ? p : format;
}

}  // namespace

CDebug::CDebug() { Construct(); }

CDebug::CDebug(const char* moduleName)
{
    Construct();
    // A missing or empty name skips Init. A failed Init is reported to syslog only, since the
    // constructor has no result to return.
    if (moduleName && *moduleName && !Init(moduleName))
        syslog(LOG_ERR, "ERROR: Error during initialization of the CDebug instance.\n");
}

void CDebug::Construct()
{
    RecursiveLockCreate(&m_Lock);
    ResetTraceState();
}

CDebug::~CDebug()
{
    RecursiveLockAcquire(&m_Lock);
    m_i32Argc = 0;
    m_ppArgv = nullptr;
    // Target and level are switched off before the ring is unmapped and the file closed, all under
    // the lock, so that a writer waiting for the lock can't use them afterwards.
    m_u32TraceTarget = kTargetNone;
    m_u32TraceLevel = 0;
    m_u32SavedLevel = 0;
    m_bOn = 0;
    if (m_pRing)
        munmap(m_pRing, m_u64RingSize);
    m_pRing = nullptr;
    if (m_iRingFd >= 0)
        close(m_iRingFd);
    m_iRingFd = -1;
    if (m_pLogFile)
        fclose(m_pLogFile);
    m_pLogFile = nullptr;
    // Released first because a lock must not be destroyed while it is held.
    RecursiveLockRelease(&m_Lock);
    RecursiveLockDestroy(&m_Lock);
    free(m_pszModuleName);
    m_pszModuleName = nullptr;
}

// Only overwrites fields and releases nothing: a ring descriptor that is still open has to be
// closed before this is called, or its number is lost.
void CDebug::ResetTraceState()
{
    m_u32Pid = 0;
    m_i32Argc = 0;
    m_ppArgv = nullptr;
    m_bAppInitDone = 0;
    m_u64EndOfInitOffset = 0;
    m_u64WriteOffset = 0;
    m_iRingFd = -1;
    m_u32RingFactor = 0;
    m_u32RingWeight = 0;
    m_u64RingSize = 0;
    m_u32WrapCount = 0;
    m_szRingPath[0] = '\0';
    m_szCfgDirectory[0] = '\0';
    snprintf(m_szOutputDir, sizeof m_szOutputDir, "%s", "/var/log/lfmagt");
    m_szLogPath[0] = '\0';
    m_InternalDebugBuffer[0] = '\0';
    m_u32LogMax = 51200;
    m_i64LogRestartPos = 0;
    m_u32LogRestartCount = 0;
    m_u32LogByteCount = 0;
    m_u32LogCycle = 0;
    // Length without the terminator, 16 bytes, which is what goes into the ring; the copy below
    // takes the terminator along.
    m_u64EndMarkerLength = sizeof kEndMarker - 1;
    memset(m_szEndMarker, 0, sizeof m_szEndMarker);
    memcpy(m_szEndMarker, kEndMarker, sizeof kEndMarker);
}

bool CDebug::IsAvailable() { return true; }

// Writes the start of a line to out, which must have room for kMaxPrefix + 1 bytes, and returns
// its length so that the caller can put the text behind it. Without a tag the module name is used.
size_t CDebug::FormatPrefix(char* out, const char* tag)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    char stamp[48];
    char when[22];
    struct tm local;
    if (localtime_r(&tv.tv_sec, &local) && strftime(when, sizeof when, "%F %H:%M:%S", &local))
        snprintf(stamp, sizeof stamp, "%s.%03d", when, static_cast<int>(tv.tv_usec / 1000));
    else
        snprintf(stamp, sizeof stamp, "%s", "yyyy-mm-dd hh:mm:ss.mmm");
    if (!tag)
        tag = m_pszModuleName ? m_pszModuleName : "";
    unsigned thread = static_cast<uint32_t>(pthread_self());
    int n;
    if (!MemoryTracesFlag) {
        n = snprintf(out, kMaxPrefix + 1, "%s [%08X] %-13s ", stamp, thread, tag);
    } else {
        uint64_t kib = 0;
        ProcStatusValueGetScaled(m_u32Pid, &kib, "VmRSS:", 1);
        n = snprintf(out, kMaxPrefix + 1, "%s [%08X] %8zu %s !%-13s ", stamp, thread, static_cast<size_t>(kib), "KB",
                     tag);
    }
    if (n < 0)
        n = 0;
    // snprintf returns the length it would have needed. Without this limit a long tag would make
    // the caller write its text behind the end of the prefix.
    if (n > static_cast<int>(kMaxPrefix))
        n = static_cast<int>(kMaxPrefix);
    out[n] = '\0';
    return static_cast<size_t>(n);
}

// Formats into the shared buffer first, and vsnprintf also reports the full length wanted. A text
// over kMaxText is formatted again into a buffer of its own, or cut with a note when it is over a
// tenth of the ring or memory runs out. The caller must hold the lock.
void CDebug::WriteRing(const char* format, va_list* args, const char* tag)
{
    if (!format || !m_pRing)
        return;
    const char* text = SkipLeadingLineFeeds(format);
    char* line = m_InternalDebugBuffer;
    size_t prefix = FormatPrefix(line, tag);
    va_list measure;
    // A va_list can be walked only once. The copy keeps args usable for the second pass below and
    // for the log file writer that VTraceAlways calls next.
    va_copy(measure, *args);
    int wanted = vsnprintf(line + prefix, kMaxText + 1, text, measure);
    va_end(measure);
    if (wanted < 0)
        wanted = 0;
    size_t length = prefix + static_cast<size_t>(wanted);
    char* large = nullptr;
    if (static_cast<size_t>(wanted) > kMaxText) {
        length = prefix + kMaxText;
        // For a ring of 1,048,576 bytes the limit is 104,857, so one line can't push out most of
        // the others.
        if (static_cast<uint64_t>(wanted) > m_u64RingSize / 10) {
            memcpy(line + length, kTooBig, sizeof kTooBig);
            length += sizeof kTooBig - 1;
        } else if ((large = static_cast<char*>(malloc(static_cast<size_t>(wanted) + kLargeLineExtra))) != nullptr) {
            // The prefix is made anew and can differ in time and length from the first one, so the
            // line length is computed from largePrefix.
            size_t largePrefix = FormatPrefix(large, tag);
            va_list full;
            va_copy(full, *args);
            vsnprintf(large + largePrefix, static_cast<size_t>(wanted) + 1, text, full);
            va_end(full);
            line = large;
            length = largePrefix + static_cast<size_t>(wanted);
        } else {
            memcpy(line + length, kNoMemory, sizeof kNoMemory);
            length += sizeof kNoMemory - 1;
        }
    }
    if (length == 0 || line[length - 1] != '\n')
        line[length++] = '\n';
    PlaceRingLine(line, length);
    free(large);
}

// Puts a finished line at the write offset with the end marker behind it. The offset moves past
// the line but not past the marker, so the next line overwrites the marker and only the newest
// line is followed by one.
void CDebug::PlaceRingLine(const char* line, size_t length)
{
    if (length + m_u64EndMarkerLength > m_u64RingSize)
        return;
    if (m_u64WriteOffset + m_u64EndMarkerLength + length > m_u64RingSize) {
        if (m_iRingDepth > 0)
            return;  // a header line that does not fit while the header is rewritten
        // Fills the rest of the ring with dots, which also removes the old end marker; a reader
        // would otherwise find two.
        memset(m_pRing + m_u64WriteOffset, '.', m_u64RingSize - m_u64WriteOffset);
        // The line usually lies in m_InternalDebugBuffer, which the header lines written below
        // reuse, so it has to be copied first.
        std::string kept(line, length);
        ++m_u32WrapCount;
        m_u64WriteOffset = 0;
        ++m_iRingDepth;
        WriteTraceHeader(kTargetRing);
        --m_iRingDepth;
        // Continues behind the initialization lines if their end is known, otherwise behind the
        // new header on a multiple of 1024. A header that ends at 1500 gives 3548, rounded down to
        // 3072.
        m_u64WriteOffset = m_u64EndOfInitOffset ? m_u64EndOfInitOffset : ((m_u64WriteOffset + 2048) & ~uint64_t(1023));
        if (m_u64WriteOffset + m_u64EndMarkerLength + length > m_u64RingSize)
            return;
        memcpy(m_pRing + m_u64WriteOffset, kept.data(), length);
    } else {
        memcpy(m_pRing + m_u64WriteOffset, line, length);
    }
    m_u64WriteOffset += length;
    memcpy(m_pRing + m_u64WriteOffset, m_szEndMarker, m_u64EndMarkerLength);
}

// Unlike the ring, the log file gets no second pass for long texts: they are cut at kMaxText
// without a note. The size is checked after the write, so the file can exceed m_u32LogMax by one
// line.
void CDebug::WriteLogFile(const char* format, va_list* args, const char* tag)
{
    if (!m_pLogFile || !format)
        return;
    const char* text = SkipLeadingLineFeeds(format);
    char line[kMaxPrefix + kMaxText + 256];
    size_t prefix = FormatPrefix(line, tag);
    va_list copy;
    va_copy(copy, *args);
    int wanted = vsnprintf(line + prefix, kMaxText + 1, text, copy);
    va_end(copy);
    if (wanted < 0)
        wanted = 0;
    size_t length = prefix + (static_cast<size_t>(wanted) > kMaxText ? kMaxText : static_cast<size_t>(wanted));
    if (length == 0 || line[length - 1] != '\n')
        line[length++] = '\n';
    fwrite(line, 1, length, m_pLogFile);
    fflush(m_pLogFile);
    m_u32LogByteCount += static_cast<uint32_t>(length);
    if (m_u32LogByteCount <= m_u32LogMax)
        return;
    // The file isn't shortened: new lines overwrite the old ones from the restart position on, and
    // older lines remain behind them until they are reached.
    if (fseek(m_pLogFile, m_i64LogRestartPos, SEEK_SET) != 0) {
        syslog(LOG_ERR, "ERROR: fseek failed for %s (errno=%d) --> rewind it\n", m_szLogPath, errno);
        rewind(m_pLogFile);
    }
    ++m_u32LogCycle;
    // The part kept in front still counts. With a limit of 51200 and 3000 bytes of initialization,
    // 48200 bytes are left for each cycle, the wrap line included.
    m_u32LogByteCount = m_u32LogRestartCount;
    // Reuses the prefix of the line just written, which is still at the start of the buffer, so
    // both carry the same time.
    int n = snprintf(line + prefix, sizeof line - prefix, kWrapLine, static_cast<int>(m_u32LogCycle),
                     m_u32LogRestartCount, m_u32LogRestartCount, m_u32LogMax);
    if (n < 0)
        n = 0;
    length = prefix + static_cast<size_t>(n);
    fwrite(line, 1, length, m_pLogFile);
    fflush(m_pLogFile);
    m_u32LogByteCount += static_cast<uint32_t>(length);
}

// Any other target, kTargetNone among them, drops the line.
void CDebug::WriteToTarget(uint32_t target, const char* format, va_list* args, const char* tag)
{
    if (target == kTargetRing)
        WriteRing(format, args, tag);
    else if (target == kTargetLogFile)
        WriteLogFile(format, args, tag);
}

void CDebug::Trace(uint32_t level, const char* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    VTrace(level, format, &args);
    va_end(args);
}

void CDebug::VTrace(uint32_t level, const char* format, va_list* args)
{
    if (!format)
        return;
    // Runs before the level is compared, so a level changed there already applies to this call.
    if (m_u32DynamicUpdate)
        DynamicUpdateCheck();
    // With a trace level of 2, levels 0 to 2 are written and 3 is dropped. Level 0 passes even
    // after Enable(false), which sets the trace level to 0. The test comes before the lock, so
    // dropped lines don't wait for it.
    if (level > m_u32TraceLevel)
        return;
    RecursiveLockGuard guard(&m_Lock);
    WriteToTarget(m_u32TraceTarget, format, args, nullptr);
}

void CDebug::TraceAlways(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VTraceAlways(format, &args, nullptr);
    va_end(args);
}

void CDebug::TraceAlwaysLevel(uint32_t, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VTraceAlways(format, &args, nullptr);
    va_end(args);
}

// Ignores the trace level. The log file gets the line whatever the target is, and the ring gets it
// too when it is the target.
void CDebug::VTraceAlways(const char* format, va_list* args, const char* tag)
{
    if (!format)
        return;
    RecursiveLockGuard guard(&m_Lock);
    if (m_u32TraceTarget == kTargetRing)
        WriteRing(format, args, tag);
    WriteLogFile(format, args, tag);
}

void CDebug::VTraceToTarget(const char* format, va_list* args, const char* tag)
{
    if (!format)
        return;
    RecursiveLockGuard guard(&m_Lock);
    WriteToTarget(m_u32TraceTarget, format, args, tag);
}

void CDebug::TraceToTarget(uint32_t target, const char* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    RecursiveLockGuard guard(&m_Lock);
    // Target 0 stands for the current target.
    WriteToTarget(target ? target : m_u32TraceTarget, format, &args, nullptr);
    va_end(args);
}

void CDebug::TraceToLogFile(const char* format, ...)
{
    if (!format)
        return;
    va_list args;
    va_start(args, format);
    RecursiveLockGuard guard(&m_Lock);
    WriteLogFile(format, &args, nullptr);
    va_end(args);
}

bool CDebug::Enable(bool on)
{
    RecursiveLockGuard guard(&m_Lock);
    // Switching off keeps the level in m_u32SavedLevel, so switching on again brings it back.
    m_u32TraceLevel = on ? m_u32SavedLevel : 0;
    m_bOn = on;
    return true;
}

void CDebug::SetTraceTarget(uint32_t target) { m_u32TraceTarget = target; }

void CDebug::MarkEndOfInit()
{
    RecursiveLockGuard guard(&m_Lock);
    if (m_pLogFile) {
        long pos = ftell(m_pLogFile);
        // ftell returns -1 on failure; the log then restarts at the beginning of the file.
        m_i64LogRestartPos = pos < 0 ? 0 : pos;
        m_u32LogRestartCount = m_u32LogByteCount;
    }
    // The start of the ring is kept only if it hasn't wrapped yet and more than 1 MiB remains
    // behind it. In a ring of 2 MiB the write offset may be 1,048,575 at most; a ring of 1 MiB
    // never qualifies.
    if (m_u32TraceTarget == kTargetRing && m_u32WrapCount == 0 && m_u64RingSize >= m_u64WriteOffset + 0x100001) {
        TraceToTarget(kTargetRing, "\n### End of initialization. ###");
        m_bAppInitDone = 1;
        // Taken after the line above is written, so that line belongs to the part that is kept.
        m_u64EndOfInitOffset = m_u64WriteOffset;
    }
}

void CDebug::SetCommandLine(int32_t argc, char** argv)
{
    RecursiveLockGuard guard(&m_Lock);
    m_i32Argc = argc;
    // Only the pointer is stored, so the array has to stay valid as long as the object uses it.
    m_ppArgv = argv;
    if (argc <= 0)
        return;
    const char* name = m_pszModuleName ? m_pszModuleName : "";
    TraceToLogFile("\n%s Command Line Options:", name);
    for (int i = 0; i < argc; ++i)
        TraceToLogFile("\nargv[%d] = \"%s\"", i, argv[i] ? argv[i] : "");
    if (m_u32TraceTarget == kTargetRing) {
        TraceToTarget(kTargetRing, "\n%s Command Line Options:", name);
        for (int i = 0; i < argc; ++i)
            TraceToTarget(kTargetRing, "\nargv[%d] = \"%s\"", i, argv[i] ? argv[i] : "");
    }
}

// Appends an underscore and the suffix in upper case. size is the whole buffer, and what doesn't
// fit is cut with the terminator kept: "abc" and "log" give "abc_LOG", or "abc_L" in 6 bytes.
void CDebug::AppendUpperSuffix(char* text, size_t size, const char* suffix)
{
    size_t n = strlen(text);
    if (n + 1 < size)
        text[n++] = '_';
    for (const char* p = suffix; *p && n + 1 < size; ++p)
        text[n++] = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    if (n < size)
        text[n] = '\0';
}

char* CDebug::StringToLower(char* text)
{
    for (char* p = text; *p; ++p)
        *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return text;
}
