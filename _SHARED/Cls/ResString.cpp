/*
 * Turns numeric ids and error codes into display text, and masks passwords in text meant to be
 * shown. The two table loaders share one linear search and differ only in table and fallback text.
 * Error codes go either to strerror or to a switch that yields the constant's name. The command
 * line filter is a state machine over one pass of the input, writing to static buffers that
 * successive calls take in turn.
 */
#include "ResString.h"

#include <cctype>
#include <cstring>

// A row with id 0 or a null text ends the table, so id 0 can't be looked up and yields pszMissing,
// as does a null table. With duplicate ids the first row wins.
const char* ResStringFind(const RES_STRING_ENTRY* pTable, int nId, const char* pszMissing)
{
    for (const RES_STRING_ENTRY* pRow = pTable; pRow && pRow->dwId != 0 && pRow->pszText; ++pRow) {
        if (pRow->dwId == static_cast<DWORD>(nId))
            return pRow->pszText;
    }
    return pszMissing;
}

char* StringResLoad(int nId)
{
    // The cast only drops const: the fallback is a string literal, so callers must neither write
    // to the result nor free it.
    return const_cast<char*>(ResStringFind(StringTable, nId, "StringResLoad: resource not available"));
}

const char* EventMsgLoad(int nId) { return ResStringFind(EventMsgTable, nId, "EventMsgLoad: resource not available"); }

const char* MscErr2Str(unsigned uErr) { return strerror(static_cast<int>(uErr)); }

const char* MscLastErrToStr(int nErr) { return strerror(nErr); }

const char* MscLastErr2Str(unsigned uCode)
{
    switch (uCode) {
    case ERROR_SUCCESS:
        return "ERROR_SUCCESS";
    case ERROR_INVALID_FUNCTION:
        return "ERROR_INVALID_FUNCTION";
    case ERROR_FILE_NOT_FOUND:
        return "ERROR_FILE_NOT_FOUND";
    case ERROR_PATH_NOT_FOUND:
        return "ERROR_PATH_NOT_FOUND";
    case ERROR_TOO_MANY_OPEN_FILES:
        return "ERROR_TOO_MANY_OPEN_FILES";
    case ERROR_ACCESS_DENIED:
        return "ERROR_ACCESS_DENIED";
    case ERROR_INVALID_HANDLE:
        return "ERROR_INVALID_HANDLE";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "ERROR_NOT_ENOUGH_MEMORY";
    case ERROR_INVALID_BLOCK:
        return "ERROR_INVALID_BLOCK";
    case ERROR_OUTOFMEMORY:
        return "ERROR_OUTOFMEMORY";
    case ERROR_NO_MORE_FILES:
        return "ERROR_NO_MORE_FILES";
    case ERROR_WRITE_FAULT:
        return "ERROR_WRITE_FAULT";
    case ERROR_GEN_FAILURE:
        return "ERROR_GEN_FAILURE";
    case ERROR_SHARING_VIOLATION:
        return "ERROR_SHARING_VIOLATION";
    case ERROR_NO_DATA:
        return "ERROR_NO_DATA";
    case WAIT_TIMEOUT:
        return "WAIT_TIMEOUT";
    case ERROR_TIMEOUT:
        return "ERROR_TIMEOUT";
    default:
        return "<unknown>";
    }
}

// An empty or null password replaces csOut, while stars are appended to it, so csOut should come
// in empty. The result points into csOut and must not outlive it.
const char* MscPassword2Str(const char* pszPassword, CString& csOut)
{
    if (!pszPassword || !*pszPassword) {
        csOut = "<empty>";
        return csOut;
    }
    for (const char* p = pszPassword; *p; ++p)
        csOut += '*';
    return csOut;
}

// The masking follows the job line's own reading: a value is the next parameter,
// quoted values may hold doubled quotes, and a flag without value standing in
// between ("-pwd -at secret") leaves the password pending for the parameter behind it.
// Such a flag is masked too, since it may be a password that starts with '-'.
const char* MscFilterPasswordSwitches(const char* pszCmdLine, const char* pszSwitch)
{
    enum { BUF_SIZE = 260 };
    // A result stays intact for two further calls; the third reuses its slot. Output is cut at 259
    // characters.
    static char s_aszResult[3][BUF_SIZE];
    static int s_nNext = 0;
    char* pszOut = s_aszResult[s_nNext];
    s_nNext = (s_nNext + 1) % 3;

    const char* sw = pszSwitch ? pszSwitch : "-pw";
    size_t nSwitch = strlen(sw);
    size_t nOut = 0;
    enum { SEARCH, ARMED, VALUE, QUOTED, PLAIN } eState = SEARCH;
    size_t nMatch = 0;
    bool fFlagValue = false;
    const char* p = pszCmdLine ? pszCmdLine : "";
    while (*p && nOut < BUF_SIZE - 1) {
        char c = *p;
        switch (eState) {
        case SEARCH:
            pszOut[nOut++] = c;
            ++p;
            // Only the input is lowercased, so pszSwitch must be given in lower case.
            if (nSwitch > 0 && static_cast<char>(tolower(static_cast<unsigned char>(c))) == sw[nMatch]) {
                if (++nMatch == nSwitch) {
                    eState = ARMED;
                    nMatch = 0;
                }
            } else {
                nMatch = 0;
            }
            break;
        case ARMED:
            // The rest of a longer switch name is copied up to the space: "-pwd abc" becomes "-pwd
            // ***".
            if (c == ' ') {
                eState = VALUE;
            } else {
                pszOut[nOut++] = c;
                ++p;
            }
            break;
        case VALUE:
            if (c == ' ') {
                pszOut[nOut++] = c;
                ++p;
            } else if (c == '"') {
                fFlagValue = p[1] == '-';
                pszOut[nOut++] = c;
                ++p;
                eState = QUOTED;
            } else {
                fFlagValue = c == '-';
                eState = PLAIN;
            }
            break;
        case QUOTED:
            if (c == '"' && p[1] == '"') {
                pszOut[nOut++] = '*';
                // The loop test guarantees room for one character only, so the second star needs
                // its own check.
                if (nOut < BUF_SIZE - 1)
                    pszOut[nOut++] = '*';
                p += 2;
            } else if (c == '"') {
                pszOut[nOut++] = c;
                ++p;
                // After a flag the password is still pending, so the next parameter is masked too.
                eState = fFlagValue ? VALUE : SEARCH;
            } else {
                pszOut[nOut++] = '*';
                ++p;
            }
            break;
        case PLAIN:
            if (c == ' ') {
                eState = fFlagValue ? VALUE : SEARCH;
            } else {
                pszOut[nOut++] = '*';
                ++p;
            }
            break;
        }
    }
    pszOut[nOut] = '\0';
    return pszOut;
}
