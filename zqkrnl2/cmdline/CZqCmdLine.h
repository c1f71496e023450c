// The job command line: options, values and their consistency checks; also the
// option values of the kernel server's own command line.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "CCCommandLineInfo.h"
#include "CString.h"

class CProfile;

// Holder of the option values, so that both COptionSet and CZqCmdLine can name
// them (CZqCmdLine::eUpdate, COptionSet::eUpdate).
struct CZqOptions {
    enum E_OPTIONS : int32_t {
        eInvalidOption = 0,
        eError = 1,
        eUsage = 2,
        eErrorlevels = 3,
        eVersion = 4,
        eObjectFile = 5,
        eNvramUpdate = 6,
        eUpdate = 7,
        eArchive = 8,
        eOverwrite = 9,
        eLogfile = 10,
        eAllowReboot = 11,
        eNoReboot = 12,
        eExtendedStatus = 13,
        eActionStatus = 14,
        eForceCapsuleOnDisk = 15,
        eForceCapsulePost = 16,
        eForceRuntime = 17,
        eSkipBiosCompare = 18,
        eBreakOnMeUpdateError = 19,
        eArchiveConfiguration = 20,
        eMake = 21,
        eCrypt = 22,
        ePwd = 23,
        ePwc = 24,
        eBinp = 25,
        eCinp = 26,
        eWorkingDirectory = 27,
        eBiosCodeArea = 28,
        eDebugCodeArea = 29,
        eLogoArea = 30,
        eSystemDataArea = 31,
        eNvRamArea = 32,
        ePasswordArea = 33,
        eBootOrderVariablesArea = 34,
        eAllowXen = 35,
        eInfo = 36,
        eMicroCodeUpdate = 37,
        eAuto = 38,
        eForceCoreUpdate = 39,
        eLoadModule = 40,
        eForceServer = 41,
        eNoExtLocate = 42,
    };
};

// Ordered set of options (ascending, no duplicates).
class COptionSet : public std::set<CZqOptions::E_OPTIONS>, public CZqOptions {
public:
    COptionSet();
    COptionSet(std::initializer_list<E_OPTIONS> options);

    bool OptionExists(E_OPTIONS option) const { return count(option) != 0; }
    int CountOptionsInside(const COptionSet& other) const;
    // out = members of this set that are (not) in other; returns the size of out.
    int ExtractOptionsInside(const COptionSet& other, COptionSet& out) const;
    int ExtractOptionsOutside(const COptionSet& other, COptionSet& out) const;
    // Appends the names, blank-separated; does not empty out first.
    const char* Opt2Str(CString& out) const;
    static const char* Opt2Str(E_OPTIONS option);
    // "name, name, ..." through CZqCmdLine::Option2Str.
    const char* ToString(CString& out) const;

    static void StaticStringMapInit();
    static std::map<E_OPTIONS, const char*> s_StringMap;
};

class CZqCmdLine : public CCCommandLineInfo, public CZqOptions {
public:
    // Any non-zero value forbids eSkipBiosCompare in an update.
    enum check_params_options : uint8_t {
        eCheckParamsDefault = 0,
        eCheckParamsNoSkipBiosCompare = 1,
    };

    CZqCmdLine();
    ~CZqCmdLine() override;

    using CCCommandLineInfo::Parse;
    void ParseParam(const char* lpszParam, bool bFlag, bool bLast) override;
    // Empties options and values (the working folder too) and the pending value.
    void InitVars() override;

    bool OptionExists(E_OPTIONS option) const { return m_Options.OptionExists(option); }
    const char* ToString(CString& out) const;
    // Rebuilds a command line from the options, for display: password values show as "********".
    const char* ParametersToString(CString& out, const COptionSet& excluded) const;
    const char* ParametersToString(CString& out) const;
    bool CheckParamsKernel1();
    bool CheckParamsKernel2(check_params_options options);
    // The reboot rule of CheckParamsKernel1: at most one of eAllowReboot and eNoReboot.
    bool RebootSwitchesCheck();
    bool WrkDirSet(CString& out) const;
    // Replaces a crypted password by the plain one. The decoding settings are read
    // from the kernel server's profile (null: the built-in defaults).
    void DecodePassword(CProfile* pProfile);
    bool is_anything_besides_BiosCodeArea_selected() const;

    static const char* Option2Str(E_OPTIONS option);
    // The command line as the tokenizer reads it, for traces: the values of the
    // password switches ("pwd", "pwc", "-crypt" in any case) show as "********".
    static const char* MaskedCommandLine(const char* szCmdLine, CString& out);

    // Longest path (target and working folder) that the jobs accept.
    enum { MAX_PATH_LENGTH = 260 };

    COptionSet m_Options;
    CString m_csTarget;
    CString m_csLogfile;
    CString m_csWrkDir;
    DWORD ClientMsgLevel;
    CString m_csRmstrideVersion;
    CString m_csPassword;
    CString m_csBinp;
    CString m_csCinp;
    // The first word the parse could not take (a secret masked), empty when none.
    CString m_csErrorWord;
    // The text of the last consistency check that failed, with the options it
    // names; empty when none failed since the parse.
    CString m_csCheckFailure;

private:
    bool PathLengthCheck(const char* pszSignature);
    void CheckFailureSet(const char* pszText, const COptionSet& options);
    // eError, and the word when it is the first error.
    void ErrorWordSet(const CString& csWord);
};
