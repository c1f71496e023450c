// Generic command-line tokenizer: splits an argument vector or one command-line
// string into flags and plain parameters and hands each to ParseParam.
#pragma once

#include "CString.h"

class CCCommandLineInfo {
public:
    explicit CCCommandLineInfo(const char* pszFlagCharacters);

    // Base behaviour: ParseParamFlag or ParseParamNotFlag, then ParseLast.
    virtual void ParseParam(const char* lpszParam, bool bFlag, bool bLast);
    // The derived class resets all parsed state.
    virtual void InitVars() = 0;
    virtual ~CCCommandLineInfo();

    // argv[0] (the program name) is skipped; adds to the present state.
    void Parse(int argc, char** argv);
    // Resets the pending value and mask state, calls InitVars, then parses.
    void Parse(const char* szCmdLine);

    void ParseParamFlag(const char* pszParam);
    void ParseParamNotFlag(const char* pszParam);
    void ParseLast(bool bLast);

    // 0 when psz1 is a prefix of psz2 (*pnValueIndex = strlen(psz1)); otherwise -1.
    static int CmpLeft(const char* psz1, const char* psz2, bool fIgnoreCase, int* pnValueIndex);
    static bool CmpExact(const char* psz1, const char* psz2, bool fIgnoreCase);

protected:
    bool IsFlagCharacter(char ch) const;
    // Forget a pending value destination and a pending mask.
    void PendingReset();

    CString m_strFlagCharacters;
    CString* m_pNextParameterDestination;
    bool m_fNextParameterOptional;
    bool m_fMaskNextParameter;
};
