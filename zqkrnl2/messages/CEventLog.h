// The server's event log for the administrator: one line per event,
// "<weekday>, HH:MM:SS, <level word>: <event text>".
#pragma once

#include "CFileNamePatterns.h"
#include "CString.h"
#include "WinTypes.h"

class CEventLog {
public:
    enum E_LOG_LEVEL {
        LOG_INVALID = 0,
        LOG_ERROR = 1,
        LOG_WARNING = 2,
        LOG_INFO = 3,
    };
    typedef E_LOG_LEVEL eLogLevel;

    CEventLog();
    virtual ~CEventLog();

    // "LOG_ERROR" ...; "<invalid>" for values outside the enumeration.
    static const char* LogLevel2Str(int eLevel);
    // "ERRO", "WARN", or "INFO" for every other level (string table).
    static const char* LevelWord(int eLevel);
    // The event text with its first "%s" replaced by pcsString ("???" when null).
    static CString EventTextMake(int idEvent, PCSTR pcsString);

    // Appends one line to m_csLogfile; nothing while it is empty. A file that
    // cannot be opened costs that line only.
    void ReportAnEvent(E_LOG_LEVEL eLevel, int idEvent, PCSTR pcsString = nullptr);

    // Sets m_csLogfile from the job's log-file option. An empty name gives
    // "<working folder>/zq_<node name>.log"; a name without folder lies in the
    // working folder; tokens are replaced through patterns. False leaves
    // m_csLogfile unchanged.
    bool LogfileNamePrepare(const CString& csLogfile, const CString& csWrkDir, CFileNamePatterns& patterns);

    CString m_csLogfile;  // empty: events are not logged

protected:
    // Called once per log file, at the first line that cannot be written there.
    virtual void LogfileUnwritable(const CString& csPath, const CString& csReason);

private:
    CString m_csUnwritable;  // the log file already reported as unwritable
};
