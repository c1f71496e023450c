/*
 * Writes the administrator's event log, one line per event. LogfileNamePrepare settles the path in
 * m_csLogfile first; until then ReportAnEvent returns without doing anything. Each event opens,
 * appends to and closes the file anew, so no descriptor is held between events. A failed write is
 * traced, and the virtual hook LogfileUnwritable is told once per path.
 */
#include "CEventLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CTime.h"
#include "CZoltTrace.h"
#include "Krnl2ResIds.h"
#include "MscFile.h"

namespace {

// Appends the whole line in one write where the system allows it, so lines of
// other writers of the same file interleave only between lines.
bool LineAppend(const char* pszPath, const CString& csLine, CString& csReason)
{
    // No planted link is followed and nothing but a regular file is written;
    // O_NONBLOCK keeps a FIFO under that name from blocking the open.
    int fd = open(pszPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) {
        csReason = strerror(errno);
        return false;
    }
    struct stat st;
    // The test is made on the open descriptor, so it concerns the very file that will be written,
    // whatever happens to the name meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        csReason = "not a regular file";
        close(fd);
        return false;
    }
    const char* p = csLine;
    size_t nLeft = static_cast<size_t>(csLine.GetLength());
    bool fOk = true;
    // write may take only part of the line, so the loop continues with the rest; a call
    // interrupted by a signal is simply repeated.
    while (nLeft > 0) {
        ssize_t n = write(fd, p, nLeft);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            csReason = strerror(errno);
            fOk = false;
            break;
        }
        p += n;
        nLeft -= static_cast<size_t>(n);
    }
    // close can report a late write error, which also counts as a failure. An earlier reason is
    // kept, as it is the cause.
    if (close(fd) != 0 && fOk) {
        csReason = strerror(errno);
        fOk = false;
    }
    return fOk;
}

}  // namespace

CEventLog::CEventLog() = default;

CEventLog::~CEventLog() = default;

const char* CEventLog::LogLevel2Str(int eLevel)
{
    switch (eLevel) {
    case LOG_INVALID: return "LOG_INVALID";
    case LOG_ERROR: return "LOG_ERROR";
    case LOG_WARNING: return "LOG_WARNING";
    case LOG_INFO: return "LOG_INFO";
    default: return "<invalid>";
    }
}

const char* CEventLog::LevelWord(int eLevel)
{
    switch (eLevel) {
    case LOG_ERROR: return NS_ZQKRNL2::StringResLoad(IDS_LEVEL_ERROR);
    case LOG_WARNING: return NS_ZQKRNL2::StringResLoad(IDS_LEVEL_WARNING);
    default: return NS_ZQKRNL2::StringResLoad(IDS_LEVEL_INFO);
    }
}

// The table texts are not handed to printf: only the first "%s" takes the
// argument and "%%" stands for '%'; anything else is copied as it stands.
CString CEventLog::EventTextMake(int idEvent, PCSTR pcsString)
{
    const char* pszArg = pcsString ? pcsString : "???";
    CString csText;
    bool fArgUsed = false;
    // With the argument "x.bup", the text "100%% of %s" becomes "100% of x.bup". Looking at p[1]
    // is allowed even for a '%' at the end, because the terminating zero follows it. The argument
    // itself is not scanned, so percent signs in it stay as they are.
    for (const char* p = NS_ZQKRNL2::EventMsgLoad(idEvent); *p; ++p) {
        if (p[0] == '%' && p[1] == 's' && !fArgUsed) {
            csText += pszArg;
            fArgUsed = true;
            ++p;
        } else if (p[0] == '%' && p[1] == '%') {
            csText += '%';
            ++p;
        } else {
            csText += *p;
        }
    }
    return csText;
}

void CEventLog::ReportAnEvent(E_LOG_LEVEL eLevel, int idEvent, PCSTR pcsString)
{
    if (m_csLogfile.IsEmpty())
        return;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "eLevel=%s, idEvent=%d '%s', pcsString=%s",
                 LogLevel2Str(eLevel), idEvent, NS_ZQKRNL2::EventMsgLoad(idEvent), pcsString ? pcsString : "<null>");

    CString csLine = CTime::GetCurrentTime().Format("%a, %H:%M:%S");
    csLine += ", ";
    csLine += LevelWord(eLevel);
    csLine += ": ";
    csLine += EventTextMake(idEvent, pcsString);
    csLine += '\n';

    CString csReason;
    if (!LineAppend(m_csLogfile, csLine, csReason)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Can't open logfile", "path='%s', reason='%s'",
                     static_cast<const char*>(m_csLogfile), static_cast<const char*>(csReason));
        // Remembering the path keeps a lasting failure from calling the hook at every event. A
        // different log file is reported again.
        if (m_csUnwritable != m_csLogfile) {
            m_csUnwritable = m_csLogfile;
            LogfileUnwritable(m_csLogfile, csReason);
        }
    }
}

// Does nothing by default; a derived class overrides it to pass the news on.
void CEventLog::LogfileUnwritable(const CString&, const CString&) {}

bool CEventLog::LogfileNamePrepare(const CString& csLogfile, const CString& csWrkDir, CFileNamePatterns& patterns)
{
    if (csLogfile.IsEmpty()) {
        CString csNode;
        // Without a node name no default file name can be formed, so the member stays as it was.
        if (!MscNodeNameGet(csNode) || csNode.IsEmpty()) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "node name unknown", "%s", "");
            return false;
        }
        m_csLogfile.Format("%s/zq_%s.log", static_cast<const char*>(csWrkDir), static_cast<const char*>(csNode));
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "m_csLogfile='%s'",
                     static_cast<const char*>(m_csLogfile));
        return true;
    }

    CString csFolder;
    // The folder test comes before the tokens are replaced, so it judges the name as the job gave
    // it: "a.log" goes to the working folder, "/var/a.log" stays.
    MscPathSplit(csLogfile, &csFolder, nullptr, nullptr);
    CString csPath;
    if (csFolder.IsEmpty())
        csPath.Format("%s/%s", static_cast<const char*>(csWrkDir), static_cast<const char*>(csLogfile));
    else
        csPath = csLogfile;

    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "",
                 "Path before m_FileNamePatterns.ReplaceTokens is: '%s'", static_cast<const char*>(csPath));
    // Works on the local copy; m_csLogfile is assigned only after the replacement has succeeded.
    if (!patterns.ReplaceTokens(csPath)) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "m_FileNamePatterns.ReplaceTokens failed",
                     "path='%s'", static_cast<const char*>(csPath));
        return false;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "",
                 "Path after m_FileNamePatterns.ReplaceTokens is: '%s'", static_cast<const char*>(csPath));
    m_csLogfile = csPath;
    return true;
}
