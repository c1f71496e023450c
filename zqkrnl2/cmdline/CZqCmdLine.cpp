/*
 * Turns a command line into a set of options with their values, checks that the options fit
 * together, and turns them back into text for traces. A static switch table drives both the parser
 * and the masking of secrets: ParseParam looks a flag up, records its option and, if it takes a
 * value, remembers the member that the next plain parameter fills. Parse errors are kept as the
 * option eError plus the first offending word, so parsing goes on to the end of the line. The two
 * CheckParams methods work on the finished set and may add eUpdate to it, so text built before and
 * after them can differ. DecodePassword also needs a parsed line, since it replaces the password
 * and its option in place.
 */
#include "CZqCmdLine.h"

#include <algorithm>
#include <cstring>

#include "CXXCrypt.h"
#include "CZoltTrace.h"

namespace {

// The text has a fixed length, so it does not show how long the hidden word is.
const char s_szMasked[] = "********";

// VALUE_REQUIRED makes a flag in the value's place an error; VALUE_OPTIONAL lets the next flag
// cancel the wait for a value.
enum E_VALUE { VALUE_NONE, VALUE_REQUIRED, VALUE_OPTIONAL };

// One spelling of a switch. The long and the short spelling are separate rows that share an
// option, so a change to one row usually has to be made in the other too.
struct SwitchEntry {
    const char* pszText;  // as handed on by the tokenizer (one leading "-" removed)
    CZqOptions::E_OPTIONS eOption;
    E_VALUE eValue;
    // Member that receives the value. It may be null only in VALUE_NONE rows, because ParseParam
    // applies it to the object for the other kinds without a test.
    CString CZqCmdLine::*pDestination;
    // Marks a switch whose value is a secret; it is hidden in traces, in the error word and in the
    // masked line.
    bool fMask;
};

// The search stops at the first match, so a second row with the same text would never be reached.
// The rows for --crypt, -pwd and -pwc share m_csPassword: if several are given, all their options
// are set but the last value stays.
const SwitchEntry s_aSwitches[] = {
    {"h", CZqOptions::eUsage, VALUE_NONE, nullptr, false},
    {"-help", CZqOptions::eUsage, VALUE_NONE, nullptr, false},
    {"e", CZqOptions::eErrorlevels, VALUE_NONE, nullptr, false},
    {"-errorlevel", CZqOptions::eErrorlevels, VALUE_NONE, nullptr, false},
    {"v", CZqOptions::eVersion, VALUE_NONE, nullptr, false},
    {"-version", CZqOptions::eVersion, VALUE_NONE, nullptr, false},
    {"o", CZqOptions::eObjectFile, VALUE_REQUIRED, &CZqCmdLine::m_csTarget, false},
    {"nvu", CZqOptions::eNvramUpdate, VALUE_NONE, nullptr, false},
    {"-nvramupdate", CZqOptions::eNvramUpdate, VALUE_NONE, nullptr, false},
    {"at", CZqOptions::eUpdate, VALUE_NONE, nullptr, false},
    {"-auto", CZqOptions::eUpdate, VALUE_NONE, nullptr, false},
    {"-archive", CZqOptions::eArchive, VALUE_NONE, nullptr, false},
    {"ar", CZqOptions::eArchive, VALUE_NONE, nullptr, false},
    {"ov", CZqOptions::eOverwrite, VALUE_NONE, nullptr, false},
    {"-overwrite", CZqOptions::eOverwrite, VALUE_NONE, nullptr, false},
    {"lf", CZqOptions::eLogfile, VALUE_OPTIONAL, &CZqCmdLine::m_csLogfile, false},
    {"-logfile", CZqOptions::eLogfile, VALUE_OPTIONAL, &CZqCmdLine::m_csLogfile, false},
    {"arb", CZqOptions::eAllowReboot, VALUE_NONE, nullptr, false},
    {"-allowreboot", CZqOptions::eAllowReboot, VALUE_NONE, nullptr, false},
    {"narb", CZqOptions::eNoReboot, VALUE_NONE, nullptr, false},
    {"-notallowreboot", CZqOptions::eNoReboot, VALUE_NONE, nullptr, false},
    {"estat", CZqOptions::eExtendedStatus, VALUE_NONE, nullptr, false},
    {"-extendedstatus", CZqOptions::eExtendedStatus, VALUE_NONE, nullptr, false},
    {"ast", CZqOptions::eActionStatus, VALUE_NONE, nullptr, false},
    {"-actionstatus", CZqOptions::eActionStatus, VALUE_NONE, nullptr, false},
    {"fcod", CZqOptions::eForceCapsuleOnDisk, VALUE_NONE, nullptr, false},
    {"-forcecapsuleondisk", CZqOptions::eForceCapsuleOnDisk, VALUE_NONE, nullptr, false},
    {"fpost", CZqOptions::eForceCapsulePost, VALUE_NONE, nullptr, false},
    {"-forcecapsulepost", CZqOptions::eForceCapsulePost, VALUE_NONE, nullptr, false},
    {"frf", CZqOptions::eForceRuntime, VALUE_NONE, nullptr, false},
    {"-forceruntimeflash", CZqOptions::eForceRuntime, VALUE_NONE, nullptr, false},
    {"sbc", CZqOptions::eSkipBiosCompare, VALUE_NONE, nullptr, false},
    {"-skipbioscompare", CZqOptions::eSkipBiosCompare, VALUE_NONE, nullptr, false},
    {"bmeerr", CZqOptions::eBreakOnMeUpdateError, VALUE_NONE, nullptr, false},
    {"-breakonmeupdateerror", CZqOptions::eBreakOnMeUpdateError, VALUE_NONE, nullptr, false},
    {"arc", CZqOptions::eArchiveConfiguration, VALUE_NONE, nullptr, false},
    {"-make", CZqOptions::eMake, VALUE_NONE, nullptr, false},
    {"-crypt", CZqOptions::eCrypt, VALUE_REQUIRED, &CZqCmdLine::m_csPassword, true},
    {"pwd", CZqOptions::ePwd, VALUE_REQUIRED, &CZqCmdLine::m_csPassword, true},
    {"pwc", CZqOptions::ePwc, VALUE_REQUIRED, &CZqCmdLine::m_csPassword, true},
    {"binp", CZqOptions::eBinp, VALUE_REQUIRED, &CZqCmdLine::m_csBinp, false},
    {"cinp", CZqOptions::eCinp, VALUE_REQUIRED, &CZqCmdLine::m_csCinp, false},
    {"d", CZqOptions::eWorkingDirectory, VALUE_REQUIRED, &CZqCmdLine::m_csWrkDir, false},
    {"-bioscode", CZqOptions::eBiosCodeArea, VALUE_NONE, nullptr, false},
    {"-debugcode", CZqOptions::eDebugCodeArea, VALUE_NONE, nullptr, false},
    {"-logo", CZqOptions::eLogoArea, VALUE_NONE, nullptr, false},
    {"-systemdata", CZqOptions::eSystemDataArea, VALUE_NONE, nullptr, false},
    {"-nvram", CZqOptions::eNvRamArea, VALUE_NONE, nullptr, false},
    {"-passwords", CZqOptions::ePasswordArea, VALUE_NONE, nullptr, false},
    {"-bootorder", CZqOptions::eBootOrderVariablesArea, VALUE_NONE, nullptr, false},
    {"-allowxen", CZqOptions::eAllowXen, VALUE_NONE, nullptr, false},
    {"i", CZqOptions::eInfo, VALUE_NONE, nullptr, false},
    {"-info", CZqOptions::eInfo, VALUE_NONE, nullptr, false},
    {"mcu", CZqOptions::eMicroCodeUpdate, VALUE_NONE, nullptr, false},
    {"fcu", CZqOptions::eForceCoreUpdate, VALUE_NONE, nullptr, false},
    {"-forcecoreupdate", CZqOptions::eForceCoreUpdate, VALUE_NONE, nullptr, false},
};

// Linear search by spelling. The result points into the static table and stays valid; it is null
// for an unknown switch, which the callers have to test.
const SwitchEntry* SwitchFind(const char* pszText)
{
    for (const SwitchEntry& entry : s_aSwitches)
        if (CCCommandLineInfo::CmpExact(entry.pszText, pszText, true))
            return &entry;
    return nullptr;
}

// Rebuilds a line from its parameters with the secrets masked, by the same
// rules as CZqCmdLine::ParseParam.
class CMaskedLine : public CCCommandLineInfo {
public:
    // Keeps a reference to the caller's text, which must outlive this object.
    explicit CMaskedLine(CString& out) : CCCommandLineInfo("-"), m_out(out) {}
    // Appends one parameter to the output. For "-pwd -x abc" the result is "-pwd ********
    // ********": the flag -x is hidden but does not end the masking, the plain abc does.
    void ParseParam(const char* lpszParam, bool bFlag, bool) override
    {
        CString csText;
        if (m_fMaskNextParameter) {
            csText = s_szMasked;
        } else {
            csText = bFlag ? CString("-") + lpszParam : CString(lpszParam);
            // An empty word or one with a blank or a quote is put in quotes, with inner quotes
            // doubled, so that it still reads as one parameter: a"b becomes "a""b".
            if (csText.IsEmpty() || csText.FindOneOf(" \"") >= 0) {
                csText.Replace("\"", "\"\"");
                csText = CString("\"") + csText + "\"";
            }
        }
        // This runs after the text has been chosen, since the state still has to cover the current
        // parameter.
        if (!bFlag)
            m_fMaskNextParameter = false;
        else {
            const SwitchEntry* pEntry = SwitchFind(lpszParam);
            if (pEntry && pEntry->fMask)
                m_fMaskNextParameter = true;
        }
        // An empty m_out means that no parameter has been written yet. This holds even for an
        // empty first parameter, because it was turned into a pair of quotes above.
        if (!m_out.IsEmpty())
            m_out += ' ';
        m_out += csText;
    }
    void InitVars() override { m_out.Empty(); }

private:
    CString& m_out;
};

}  // namespace

// Built before the default-priority static objects (the application object
// holds option sets whose constructors fill this map).
std::map<CZqOptions::E_OPTIONS, const char*> COptionSet::s_StringMap __attribute__((init_priority(300)));

// Constructing a set of options makes sure that the shared name table is filled.
COptionSet::COptionSet() { StaticStringMapInit(); }

COptionSet::COptionSet(std::initializer_list<E_OPTIONS> options) : std::set<E_OPTIONS>(options)
{
    StaticStringMapInit();
}

// Fills the name table once for all sets; later calls find it non-empty and return. An option
// without a row here is named "<unknown>" by Opt2Str.
void COptionSet::StaticStringMapInit()
{
    if (!s_StringMap.empty())
        return;
    static const std::pair<E_OPTIONS, const char*> s_aNames[] = {
        {eInvalidOption, "eInvalidOption"},
        {eError, "eError"},
        {eUsage, "eUsage"},
        {eErrorlevels, "eErrorlevels"},
        {eObjectFile, "eObjectFile"},
        {eNvramUpdate, "eNvramUpdate"},
        {eUpdate, "eUpdate"},
        {eOverwrite, "eOverwrite"},
        {eLogfile, "eLogfile"},
        {eAllowReboot, "eAllowReboot"},
        {eNoReboot, "eNoReboot"},
        {eExtendedStatus, "eExtendedStatus"},
        {eActionStatus, "eActionStatus"},
        {eForceCapsuleOnDisk, "eForceCapsuleOnDisk"},
        {eForceCapsulePost, "eForceCapsulePost"},
        {eForceRuntime, "eForceRuntime"},
        {eSkipBiosCompare, "eSkipBiosCompare"},
        {eBreakOnMeUpdateError, "eBreakOnMeUpdateError"},
        {eArchiveConfiguration, "eArchiveConfiguration"},
        {eMake, "eMake"},
        {eCrypt, "eCrypt"},
        {ePwd, "ePwd"},
        {ePwc, "ePwc"},
        {eBinp, "eBinp"},
        {eCinp, "eCinp"},
        {eWorkingDirectory, "eWorkingDirectory"},
        {eBiosCodeArea, "eBiosCodeArea"},
        {eDebugCodeArea, "eDebugCodeArea"},
        {eLogoArea, "eLogoArea"},
        {eSystemDataArea, "eSystemDataArea"},
        {eNvRamArea, "eNvRamArea"},
        {ePasswordArea, "ePasswordArea"},
        {eBootOrderVariablesArea, "eBootOrderVariablesArea"},
        {eInfo, "eInfo"},
        {eMicroCodeUpdate, "eMicroCodeUpdate"},
        {eAuto, "eAuto"},
        {eForceCoreUpdate, "eForceCoreUpdate"},
        {eLoadModule, "eLoadModule"},
        {eForceServer, "eForceServer"},
        {eNoExtLocate, "eNoExtLocate"},
    };
    for (const auto& name : s_aNames)
        s_StringMap.insert(name);
}

// Size of the intersection of both sets; the loop runs over other and the lookup is made in this
// set.
int COptionSet::CountOptionsInside(const COptionSet& other) const
{
    int n = 0;
    for (E_OPTIONS option : other)
        if (OptionExists(option))
            ++n;
    return n;
}

// Puts the intersection into out and returns its size, so the result can serve as a condition.
// Because out is cleared first, it must be neither this set nor other.
int COptionSet::ExtractOptionsInside(const COptionSet& other, COptionSet& out) const
{
    out.clear();
    for (E_OPTIONS option : *this)
        if (other.OptionExists(option))
            out.insert(option);
    return static_cast<int>(out.size());
}

// Puts the options of this set that other lacks into out and returns their number. With a list of
// allowed options as other, a result of 0 means that nothing forbidden was given. As out is
// cleared first, it must be a separate object.
int COptionSet::ExtractOptionsOutside(const COptionSet& other, COptionSet& out) const
{
    out.clear();
    for (E_OPTIONS option : *this)
        if (!other.OptionExists(option))
            out.insert(option);
    return static_cast<int>(out.size());
}

// Being static, this can run before a set has been constructed, hence the call that fills the
// table.
const char* COptionSet::Opt2Str(E_OPTIONS option)
{
    StaticStringMapInit();
    auto it = s_StringMap.find(option);
    return it == s_StringMap.end() ? "<unknown>" : it->second;
}

// Appends the names, separated by blanks, to what out already holds. Callers that reuse a text
// must empty it first. The returned pointer comes from out, so out has to live as long as the
// pointer is used.
const char* COptionSet::Opt2Str(CString& out) const
{
    for (E_OPTIONS option : *this) {
        if (!out.IsEmpty())
            out += ' ';
        out += Opt2Str(option);
    }
    return out;
}

// Unlike Opt2Str this replaces the content of out. Each name is followed by a separator and the
// last one is trimmed off; an empty set gives an empty text.
const char* COptionSet::ToString(CString& out) const
{
    out.Empty();
    for (E_OPTIONS option : *this) {
        out += CZqCmdLine::Option2Str(option);
        out += ", ";
    }
    out.TrimRight(", ");
    return out;
}

// ClientMsgLevel is 0 up to the first InitVars, which sets it to 10.
CZqCmdLine::CZqCmdLine() : CCCommandLineInfo("-"), ClientMsgLevel(0) {}

CZqCmdLine::~CZqCmdLine() = default;

// Names an option for ToString. The range test depends on the order of the enumeration: an option
// placed outside eObjectFile to eBootOrderVariablesArea comes out as "<unknown>" unless it is
// named here explicitly.
const char* CZqCmdLine::Option2Str(E_OPTIONS option)
{
    // The name table has no row for eArchive, so its name is supplied here.
    if (option == eArchive)
        return "eArchive";
    if (option == eInvalidOption || option == eError || (option >= eObjectFile && option <= eBootOrderVariablesArea))
        return COptionSet::Opt2Str(option);
    return "<unknown>";
}

// Gives the line in a form fit for traces, with the values of masked switches replaced. It uses a
// parser object of its own, so the options of a CZqCmdLine are not touched.
const char* CZqCmdLine::MaskedCommandLine(const char* szCmdLine, CString& out)
{
    out.Empty();
    // strspn counts the leading blanks, so the character behind them is the terminator if there is
    // nothing else: for three blanks it is szCmdLine[3]. A null, empty or blank line thus gives an
    // empty text without being parsed.
    if (!szCmdLine || !szCmdLine[strspn(szCmdLine, " ")])
        return out;
    CMaskedLine line(out);
    line.Parse(szCmdLine);
    return out;
}

// Takes a used object back to a line without switches. The Check methods do not clear
// m_csCheckFailure themselves, so this is where an old text goes away.
void CZqCmdLine::InitVars()
{
    m_Options.clear();
    m_csTarget.Empty();
    m_csLogfile.Empty();
    m_csPassword.Empty();
    m_csBinp.Empty();
    m_csCinp.Empty();
    m_csErrorWord.Empty();
    m_csCheckFailure.Empty();
    // A working folder or a pending value of a refused line must not reach the next job.
    m_csWrkDir.Empty();
    PendingReset();
    ClientMsgLevel = 10;
}

// Keeps the first offending word and ignores later ones. The test uses eError and not the text, so
// an empty first word is kept as well; the option must therefore be inserted after the test.
void CZqCmdLine::ErrorWordSet(const CString& csWord)
{
    if (!m_Options.OptionExists(eError))
        m_csErrorWord = csWord;
    m_Options.insert(eError);
}

// Takes one parameter of the line. A flag is looked up and may leave a destination waiting; a
// plain parameter goes to the waiting destination, or is an error if there is none. Errors are
// recorded through ErrorWordSet and do not stop the parsing.
void CZqCmdLine::ParseParam(const char* lpszParam, bool bFlag, bool bLast)
{
    // A secret stays masked until a plain parameter has been taken, so that a
    // flag in its place (or a password that starts with "-") never shows it.
    const bool fMasked = m_fMaskNextParameter;
    // The form used in traces and, for a stray plain parameter, as the error word. It must be
    // built before the masking state is cleared below.
    CString csShown;
    if (fMasked)
        csShown = s_szMasked;
    else if (bFlag)
        csShown = CString("/") + lpszParam;
    else
        csShown = lpszParam;
    if (!bFlag)
        m_fMaskNextParameter = false;

    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "lpszParam='%s', bFlag=%d, bLast=%d",
                 static_cast<const char*>(csShown), bFlag, bLast);

    if (bFlag) {
        // The switch before this flag got no value. For an optional value that is fine: the switch
        // stays set and its text stays empty.
        if (m_pNextParameterDestination) {
            if (m_fNextParameterOptional) {
                m_pNextParameterDestination = nullptr;
            } else {
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                             "This is a flag but m_pNextParameterDestination is set and not optional", "lpszParam=%s",
                             static_cast<const char*>(csShown));
                // A required value is missing, and this flag is reported as the offending word.
                // The flag is still evaluated below: for "-o -lf x" the error word is "-lf", and x
                // then becomes the log file.
                ErrorWordSet(fMasked ? CString(s_szMasked) : CString("-") + lpszParam);
            }
        }
        const SwitchEntry* pEntry = SwitchFind(lpszParam);
        if (pEntry) {
            m_Options.insert(pEntry->eOption);
            // Rows without a value have a null pDestination, so this test guards the access
            // through it.
            if (pEntry->eValue != VALUE_NONE) {
                // The pointer leads into this very object, so it must not be copied or moved while
                // a value is awaited.
                m_pNextParameterDestination = &(this->*(pEntry->pDestination));
                m_fNextParameterOptional = (pEntry->eValue == VALUE_OPTIONAL);
            }
            if (pEntry->fMask)
                m_fMaskNextParameter = true;
            if (pEntry->eOption == eSkipBiosCompare)
                g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "ParseParam",
                             "eSkipBiosCompare added to m_Options");
        } else {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Unknown command line option",
                         "csParam='%s'", fMasked ? s_szMasked : lpszParam);
            // After a masked switch even an unknown flag may be a password that starts with "-",
            // so its text must not get into the error word.
            ErrorWordSet(fMasked ? CString(s_szMasked) : CString("-") + lpszParam);
        }
    } else if (m_pNextParameterDestination) {
        *m_pNextParameterDestination = lpszParam;
        // A switch takes one value. In "-o a b" the a is stored and the wait ends here, so b falls
        // into the error branch below.
        m_pNextParameterDestination = nullptr;
    } else {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "This is not a flag but m_pNextParameterDestination is not set", "lpszParam=%s",
                     static_cast<const char*>(csShown));
        // The shown form matters here, since a secret can arrive without a destination. In "-pwd
        // -lf -v secret" the -lf replaces the waiting destination and -v cancels it, but the
        // masking is still on.
        ErrorWordSet(csShown);
    }

    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "",
                 "\nOptionExists(eError)=%s\nm_pNextParameterDestination=%p\nm_fNextParameterOptional=%s",
                 MscBoolStr(m_Options.OptionExists(eError)), static_cast<void*>(m_pNextParameterDestination),
                 MscBoolStr(m_fNextParameterOptional));
}

// Short form for traces. The password is not part of the text.
const char* CZqCmdLine::ToString(CString& out) const
{
    CString csOptions;
    m_Options.ToString(csOptions);
    out.Format("{%s}, m_csTarget='%s', m_csWrkDir='%s', m_csLogfile='%s'", static_cast<const char*>(csOptions),
               static_cast<const char*>(m_csTarget), static_cast<const char*>(m_csWrkDir),
               static_cast<const char*>(m_csLogfile));
    return out;
}

// Same as the other overload with nothing excluded.
const char* CZqCmdLine::ParametersToString(CString& out) const
{
    COptionSet none;
    return ParametersToString(out, none);
}

// Builds a switch line from the options, in the order of the enumeration and not as typed.
// Passwords appear masked, so the text cannot be parsed back into the same settings.
const char* CZqCmdLine::ParametersToString(CString& out, const COptionSet& excluded) const
{
    // One spelling for each option, without the leading "-" that is added below: "-make" gives
    // "--make". A new option needs a row here to show up in the text.
    static const std::map<E_OPTIONS, const char*> s_ShortSwitch = {
        {eUsage, "h"},
        {eErrorlevels, "e"},
        {eVersion, "v"},
        {eObjectFile, "o"},
        {eNvramUpdate, "nvu"},
        {eUpdate, "at"},
        {eArchive, "ar"},
        {eOverwrite, "ov"},
        {eLogfile, "lf"},
        {eAllowReboot, "arb"},
        {eNoReboot, "narb"},
        {eExtendedStatus, "estat"},
        {eActionStatus, "ast"},
        {eForceCapsuleOnDisk, "fcod"},
        {eForceCapsulePost, "fpost"},
        {eForceRuntime, "frf"},
        {eSkipBiosCompare, "sbc"},
        {eBreakOnMeUpdateError, "bmeerr"},
        {eArchiveConfiguration, "arc"},
        {eMake, "-make"},
        {ePwd, "pwd"},
        {ePwc, "pwc"},
        {eBinp, "binp"},
        {eCinp, "cinp"},
        {eWorkingDirectory, "d"},
        {eBiosCodeArea, "-bioscode"},
        {eDebugCodeArea, "-debugcode"},
        {eLogoArea, "-logo"},
        {eSystemDataArea, "-systemdata"},
        {eNvRamArea, "-nvram"},
        {ePasswordArea, "-passwords"},
        {eBootOrderVariablesArea, "-bootorder"},
        {eAllowXen, "-allowxen"},
        {eInfo, "i"},
        {eMicroCodeUpdate, "mcu"},
        {eForceCoreUpdate, "fcu"},
    };

    out.Empty();
    for (E_OPTIONS option : m_Options) {
        if (excluded.OptionExists(option))
            continue;
        auto it = s_ShortSwitch.find(option);
        // An option without a spelling, such as eError or eCrypt, is traced and left out; the rest
        // of the line is still built.
        if (it == s_ShortSwitch.end()) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "There is an unhandled token", "token=%d",
                         static_cast<int>(option));
            continue;
        }
        // Stays null for switches without a value. If it is set, the value is written even when
        // empty, so a log switch given without a file becomes -lf "".
        const CString* pValue = nullptr;
        switch (option) {
        case eObjectFile: pValue = &m_csTarget; break;
        case eLogfile: pValue = &m_csLogfile; break;
        case eBinp: pValue = &m_csBinp; break;
        case eCinp: pValue = &m_csCinp; break;
        case eWorkingDirectory: pValue = &m_csWrkDir; break;
        default: break;
        }
        out += out.IsEmpty() ? "-" : " -";
        out += it->second;
        // These two are handled apart from pValue so that m_csPassword never reaches the output.
        if (option == ePwd || option == ePwc) {
            out += " \"";
            out += s_szMasked;
            out += '"';
        } else if (pValue) {
            out += " \"";
            out += *pValue;
            out += '"';
        }
    }
    return out;
}

// Checks the joined length of folder and target. pszSignature is the signature of the calling
// method, under which the failure is traced.
bool CZqCmdLine::PathLengthCheck(const char* pszSignature)
{
    // Three characters are counted on top of both texts: a folder of 100 and a target of 50
    // characters give 153.
    int nLength = m_csTarget.GetLength() + m_csWrkDir.GetLength() + 3;
    if (nLength <= MAX_PATH_LENGTH)
        return true;
    // Shortens the target for the trace. A folder that is too long by itself would make the
    // difference negative, so it is held at 0.
    int nShown = std::max(0, MAX_PATH_LENGTH - 2 - m_csWrkDir.GetLength());
    g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Internal", "Length of file path is exceeding limit!",
                 "length=%d, m_csTarget='%s/%s ...'", nLength, static_cast<const char*>(m_csWrkDir),
                 static_cast<const char*>(m_csTarget.Left(nShown)));
    m_csCheckFailure = "Length of file path is exceeding limit!";
    return false;
}

// Checks the options against a list for update and one for NVRAM update, then against options
// refused in general, and adds eUpdate where it is implied. Refused combinations are only traced;
// m_csCheckFailure is set by the reboot and path checks alone, so it may be empty after a false
// result.
bool CZqCmdLine::CheckParamsKernel1()
{
    static const COptionSet s_UpdateAllowed = {eUpdate,
                                               eAllowReboot,
                                               eExtendedStatus,
                                               eForceCoreUpdate,
                                               eForceCapsuleOnDisk,
                                               eForceCapsulePost,
                                               eSkipBiosCompare,
                                               eForceRuntime,
                                               eBreakOnMeUpdateError,
                                               eLogfile,
                                               eNoReboot,
                                               eObjectFile,
                                               eOverwrite,
                                               eWorkingDirectory,
                                               ePasswordArea,
                                               ePwd,
                                               ePwc,
                                               eCrypt};
    static const COptionSet s_NvramAllowed = {eNvramUpdate, eAllowReboot, eExtendedStatus, eForceRuntime,
                                              eLogfile,     eNoReboot,    eObjectFile,     eWorkingDirectory};
    // None of these is in the two lists above, so this set makes the difference for lines that are
    // neither an update nor an NVRAM update.
    static const COptionSet s_NotAllowed = {eInvalidOption, eActionStatus, eArchiveConfiguration, eDebugCodeArea};

    CString csText;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "\nOpt=%s", m_Options.Opt2Str(csText));

    bool ret = true;
    COptionSet others;
    // An object file without an action means an update. The option is added before the checks so
    // that the implied update obeys the same list as an explicit one. eMake does not count as an
    // action here: "--make -o x" gets eUpdate and is then refused, because eMake is not in the
    // update list.
    if (m_Options.OptionExists(eObjectFile) && !m_Options.OptionExists(eNvramUpdate) &&
        !m_Options.OptionExists(eUpdate) && !m_Options.OptionExists(eArchive) &&
        !m_Options.OptionExists(eActionStatus) && !m_Options.OptionExists(eArchiveConfiguration))
        m_Options.insert(eUpdate);

    // Giving both update and NVRAM update needs no test of its own: this branch is taken, and
    // eNvramUpdate is not in its list.
    if (m_Options.OptionExists(eUpdate)) {
        if (m_Options.ExtractOptionsOutside(s_UpdateAllowed, others)) {
            // Opt2Str appends, and the text still holds the names from the trace on entry.
            csText.Empty();
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "invalid parameter combination for /UPD",
                         "m_Options.ExtractOptionsOutside=%s", others.Opt2Str(csText));
            ret = false;
        } else if (m_Options.OptionExists(eBreakOnMeUpdateError) && !m_Options.OptionExists(eForceRuntime)) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                         "--BreakOnMeUpdateError can only be used in combination with --ForceRuntimeFlash", "%s", "");
            ret = false;
        }
    } else if (m_Options.OptionExists(eNvramUpdate)) {
        if (m_Options.ExtractOptionsOutside(s_NvramAllowed, others)) {
            csText.Empty();
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "invalid parameter combination for /NVU",
                         "m_Options.ExtractOptionsOutside=%s", others.Opt2Str(csText));
            ret = false;
        }
    }

    // From here on each check runs only if the earlier ones passed, so the first failure is the
    // one reported.
    if (ret && m_Options.ExtractOptionsInside(s_NotAllowed, others)) {
        csText.Empty();
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                     "One ore more options not allowed in this mode", "[%s]", others.Opt2Str(csText));
        ret = false;
    }
    if (ret && !RebootSwitchesCheck())
        ret = false;
    if (ret && !PathLengthCheck(__PRETTY_FUNCTION__))
        ret = false;

    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(ret));
    return ret;
}

// Passes with one of the two reboot switches or with none; both together fail and leave a text in
// m_csCheckFailure.
bool CZqCmdLine::RebootSwitchesCheck()
{
    static const COptionSet s_Reboot = {eAllowReboot, eNoReboot};
    COptionSet given;
    if (m_Options.ExtractOptionsInside(s_Reboot, given) <= 1)
        return true;
    g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "At least only one reboot control switch allowed",
                 "CountOptionsInside=%d", static_cast<int>(given.size()));
    CheckFailureSet("At least only one reboot control switch allowed", given);
    return false;
}

// Stores the reason for a refusal, followed by the names of the options concerned, and replaces an
// earlier one. For --make with -frf this gives "invalid parameter combination for --make:
// eForceRuntime".
void CZqCmdLine::CheckFailureSet(const char* pszText, const COptionSet& options)
{
    CString csNames;
    m_csCheckFailure.Format("%s: %s", pszText, options.Opt2Str(csNames));
}

// Counterpart of CheckParamsKernel1 that also accepts the area switches and --make. Each way to a
// false result sets m_csCheckFailure. Like the other check it may add eUpdate to m_Options.
bool CZqCmdLine::CheckParamsKernel2(check_params_options options)
{
    static const COptionSet s_UpdateAllowed = {eUpdate,
                                               eBiosCodeArea,
                                               eLogoArea,
                                               eForceCoreUpdate,
                                               ePasswordArea,
                                               ePwd,
                                               ePwc,
                                               eCrypt,
                                               eNvRamArea,
                                               eSystemDataArea,
                                               eBootOrderVariablesArea,
                                               eAllowReboot,
                                               eExtendedStatus,
                                               eForceCapsuleOnDisk,
                                               eForceCapsulePost,
                                               eForceRuntime,
                                               eSkipBiosCompare,
                                               eBreakOnMeUpdateError,
                                               eLogfile,
                                               eNoReboot,
                                               eObjectFile,
                                               eOverwrite,
                                               eWorkingDirectory};
    static const COptionSet s_MakeAllowed = {eMake, eObjectFile, eCinp, eBinp, eLogfile, eOverwrite, eWorkingDirectory};
    // At most one of these may be present. The error options count as well, so "-ar foo" with its
    // stray word has eArchive and eError and is refused; eError by itself counts as one and passes
    // this test.
    static const COptionSet s_Actions = {eActionStatus,  eArchive, eArchiveConfiguration, eError,
                                         eInvalidOption, eMake,    eNvramUpdate,          eUpdate};

    CString csText;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "\nOpt=%s", m_Options.Opt2Str(csText));

    bool ret = true;
    COptionSet others;
    // Here eMake counts as an action, so "--make -o x" stays a make and does not become an update.
    if (m_Options.OptionExists(eObjectFile) && !m_Options.OptionExists(eUpdate) && !m_Options.OptionExists(eArchive) &&
        !m_Options.OptionExists(eActionStatus) && !m_Options.OptionExists(eArchiveConfiguration) &&
        !m_Options.OptionExists(eNvramUpdate) && !m_Options.OptionExists(eMake))
        m_Options.insert(eUpdate);

    if (m_Options.OptionExists(eUpdate)) {
        // Works on a copy, because the static set is shared by all calls and erasing from it would
        // also change the later ones.
        COptionSet allowed = s_UpdateAllowed;
        // In a mode other than the default, eSkipBiosCompare is refused like any option outside
        // the list.
        if (options != eCheckParamsDefault)
            allowed.erase(eSkipBiosCompare);
        if (m_Options.ExtractOptionsOutside(allowed, others)) {
            csText.Empty();
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                         "invalid parameter combination for updating the BIOS", "m_Options.ExtractOptionsOutside=%s",
                         others.Opt2Str(csText));
            CheckFailureSet("invalid parameter combination for updating the BIOS", others);
            ret = false;
        }
    }
    // Make together with update does not get this far, since eMake is not in the update list.
    if (ret && m_Options.OptionExists(eMake) && m_Options.ExtractOptionsOutside(s_MakeAllowed, others)) {
        csText.Empty();
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "invalid parameter combination for --make",
                     "m_Options.ExtractOptionsOutside=%s", others.Opt2Str(csText));
        CheckFailureSet("invalid parameter combination for --make", others);
        ret = false;
    }
    // This counts an eUpdate that was added above just like one that was typed.
    if (ret && m_Options.ExtractOptionsInside(s_Actions, others) > 1) {
        csText.Empty();
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "invalid action parameter combination", "[%s]",
                     others.Opt2Str(csText));
        CheckFailureSet("invalid action parameter combination", others);
        ret = false;
    }
    if (ret && !PathLengthCheck(__PRETTY_FUNCTION__))
        ret = false;

    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(ret));
    return ret;
}

// Without a working folder the result is false and out keeps its content, so a caller can preset a
// default.
bool CZqCmdLine::WrkDirSet(CString& out) const
{
    if (m_csWrkDir.IsEmpty())
        return false;
    out = m_csWrkDir;
    return true;
}

// Replaces m_csPassword by its decoded text and changes the option from ePwc to ePwd. As the
// crypted text is gone afterwards, a second call for the same line would put the plain text
// through Decrypt again. The traces show lengths, not the text.
void CZqCmdLine::DecodePassword(CProfile* pProfile)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "fPwc=%s, len(pwd)=%lu",
                 MscBoolStr(m_Options.OptionExists(ePwc)), static_cast<unsigned long>(m_csPassword.GetLength()));
    // The settings must be loaded before the decoder is built, because both its key and its copy
    // of the settings come from them. The built-in job key of 29 is the radix of the short form,
    // with the digits 0-9 and a-s.
    CCryptSettings settings;
    settings.Load(pProfile);
    CXXCrypt crypt(static_cast<char>(settings.m_bJobKey), settings);
    if (!m_csPassword.IsEmpty()) {
        // Decrypt gives an empty text if it cannot decode. ePwd is set in that case too, so the
        // option alone does not prove that there is a usable password.
        m_csPassword = crypt.Decrypt(m_csPassword, CXXCrypt::eCryptForPassword);
        m_Options.erase(ePwc);
        m_Options.insert(ePwd);
    }
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "fPwd=%s, len(pwd)=%lu",
                 MscBoolStr(m_Options.OptionExists(ePwd)), static_cast<unsigned long>(m_csPassword.GetLength()));
}

// True if at least one of the five areas below is selected and the BIOS code area is not. With the
// code area selected the result is false, whatever else is selected; eDebugCodeArea is not looked
// at.
bool CZqCmdLine::is_anything_besides_BiosCodeArea_selected() const
{
    if (m_Options.OptionExists(eBiosCodeArea))
        return false;
    return m_Options.OptionExists(eBootOrderVariablesArea) || m_Options.OptionExists(eNvRamArea) ||
           m_Options.OptionExists(eSystemDataArea) || m_Options.OptionExists(eLogoArea) ||
           m_Options.OptionExists(ePasswordArea);
}
