/*
 * Splits a command line, given as an argument vector or as one string, into tokens and passes each
 * on as a flag, without its flag character, or as a plain parameter. Both forms meet in
 * ParseParam, which calls the hook for the token's kind and then ParseLast, so work that needs the
 * whole line can wait for the last token. The hooks are empty here. Two comparison helpers match
 * option names by prefix or in full.
 */
#include "CCCommandLineInfo.h"

#include <cctype>
#include <cstring>
#include <new>

#include "CZoltTrace.h"

CCCommandLineInfo::CCCommandLineInfo(const char* pszFlagCharacters)
    : m_strFlagCharacters(pszFlagCharacters),
      m_pNextParameterDestination(nullptr),
      m_fNextParameterOptional(true),
      m_fMaskNextParameter(false)
{
}

CCCommandLineInfo::~CCCommandLineInfo() = default;

bool CCCommandLineInfo::IsFlagCharacter(char ch) const
{
    // strchr also finds the terminator, so without the first test an empty token would count as a
    // flag and be read past its end.
    return ch != '\0' && strchr(m_strFlagCharacters, ch) != nullptr;
}

void CCCommandLineInfo::PendingReset()
{
    m_pNextParameterDestination = nullptr;
    m_fNextParameterOptional = true;
    m_fMaskNextParameter = false;
}

void CCCommandLineInfo::Parse(int argc, char** argv)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "m_strFlagCharacters='%s'",
                 static_cast<const char*>(m_strFlagCharacters));
    for (int i = 1; i < argc; ++i) {
        const char* pszArg = argv[i] ? argv[i] : "";
        bool bLast = (i == argc - 1);
        if (IsFlagCharacter(pszArg[0]))
            ParseParam(pszArg + 1, true, bLast);
        else
            ParseParam(pszArg, false, bLast);
    }
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "%s", "");
}

void CCCommandLineInfo::Parse(const char* szCmdLine)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "m_strFlagCharacters='%s'",
                 static_cast<const char*>(m_strFlagCharacters));
    if (!szCmdLine)
        szCmdLine = "";
    size_t nLen = strlen(szCmdLine);
    // Unquoting only shortens text, so one buffer of the line's length plus the terminator fits
    // any token.
    char* pszToken = new (std::nothrow) char[nLen + 1];
    if (!pszToken) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Could not allocate parameter space",
                     "len(szCmdLine)=%d", static_cast<int>(nLen));
        return;
    }

    // A previous line may have ended on a switch that waits for its value.
    PendingReset();
    InitVars();

    const char* p = szCmdLine;
    bool bLast = false;
    // The end is tested only after a token, so an empty or blank line still yields one empty plain
    // parameter marked as last.
    while (!bLast) {
        if (*p == '"') {
            ++p;
            char* pOut = pszToken;
            while (*p) {
                if (*p == '"') {
                    // A doubled quote inside quotes stands for one: "a ""b""" gives a "b". Without
                    // a closing quote the token runs to the end of the line.
                    if (p[1] == '"') {
                        *pOut++ = '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                *pOut++ = *p++;
            }
            *pOut = '\0';
            while (*p == ' ')
                ++p;
            bLast = (*p == '\0');
            if (IsFlagCharacter(pszToken[0]))
                ParseParam(pszToken + 1, true, bLast);
            else
                ParseParam(pszToken, false, bLast);
        } else if (*p == ' ') {
            ++p;
        } else {
            bool bFlag = IsFlagCharacter(*p);
            if (bFlag)
                ++p;
            char* pOut = pszToken;
            // Only a space ends this token; a quote inside it is ordinary text, so x"a b" gives
            // x"a and b".
            while (*p && *p != ' ')
                *pOut++ = *p++;
            *pOut = '\0';
            // Trailing spaces go first, or the final token would not be seen as the last.
            while (*p == ' ')
                ++p;
            bLast = (*p == '\0');
            ParseParam(pszToken, bFlag, bLast);
        }
    }

    delete[] pszToken;
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "%s", "");
}

void CCCommandLineInfo::ParseParam(const char* lpszParam, bool bFlag, bool bLast)
{
    if (bFlag)
        ParseParamFlag(lpszParam);
    else
        ParseParamNotFlag(lpszParam);
    ParseLast(bLast);
}

void CCCommandLineInfo::ParseParamFlag(const char*) {}

void CCCommandLineInfo::ParseParamNotFlag(const char*) {}

void CCCommandLineInfo::ParseLast(bool) {}

namespace {

inline int Fold(char ch, bool fIgnoreCase)
{
    // tolower is undefined for negative values, which a plain char above 127 can have.
    unsigned char uch = static_cast<unsigned char>(ch);
    return fIgnoreCase ? tolower(uch) : uch;
}

}  // namespace

// psz1 is the prefix sought in psz2. The result is 0 or -1, not an ordering; "ab=" against "ab=cd"
// gives 0 and value index 3. Without a match the index is left untouched.
int CCCommandLineInfo::CmpLeft(const char* psz1, const char* psz2, bool fIgnoreCase, int* pnValueIndex)
{
    int i = 0;
    for (; psz1[i]; ++i) {
        if (!psz2[i] || Fold(psz1[i], fIgnoreCase) != Fold(psz2[i], fIgnoreCase))
            return -1;
    }
    if (pnValueIndex)
        *pnValueIndex = i;
    return 0;
}

bool CCCommandLineInfo::CmpExact(const char* psz1, const char* psz2, bool fIgnoreCase)
{
    int i = 0;
    for (; psz1[i] && psz2[i]; ++i) {
        if (Fold(psz1[i], fIgnoreCase) != Fold(psz2[i], fIgnoreCase))
            return false;
    }
    // Both must end together: "ab" against "abc" stops at index 2 and fails here.
    return psz1[i] == '\0' && psz2[i] == '\0';
}
