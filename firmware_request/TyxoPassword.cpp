/*
 * Turns password type and encoding values into trace text, converts password types between the V2
 * and V3 numbering, and checks a new password against the rules held in a CTyxoPasswordProperties
 * object. The encoding field picks the rule set: scan codes allow a fixed character set, while
 * UTF-16 uses the length limits and the stored expression. ReplaceOrAppendPasswordRange writes
 * those limits into the expression, so the limits must be set before it runs. CheckNewPassword
 * uses the expression as it stands and does not call it.
 */
#include "TyxoPassword.h"

#include <cctype>
#include <cstring>
#include <exception>

#include <boost/regex.hpp>

#include "CZoltTrace.h"

namespace TYXOENUM {

namespace {

// The enum value is the index into the table, so each table must list its texts in enum order
// without gaps, and ulCount must equal its number of entries. An E_PASSWORD_TYPE_V2 of 5 meets a
// count of 5 and gives "<undefined>" instead of a read past the end.
const char* Lookup(uint32_t ulValue, const char* const* ppszTexts, uint32_t ulCount)
{
    return ulValue < ulCount ? ppszTexts[ulValue] : "<undefined>";
}

}  // namespace

const char* ToString(E_PASSWORD_TYPE_V2 type)
{
    static const char* const s_apsz[] = {"PasswordUndefined", "PasswordNone", "PasswordSystem", "PasswordSetup",
                                         "PasswordHarddisk"};
    return Lookup(type, s_apsz, 5);
}

const char* ToString(E_HDD_PASSWORD_TYPE_V2 type)
{
    static const char* const s_apsz[] = {"HDPasswordUndefined", "HDPasswordUser", "HDPasswordMaster"};
    return Lookup(type, s_apsz, 3);
}

const char* ToString(E_PASSWORD_TYPE_V3 type)
{
    static const char* const s_apsz[] = {"eUndefined", "eNone",         "eSystem",
                                         "eSetup",     "eHarddiskUser", "eHarddiskMaster"};
    return Lookup(type, s_apsz, 6);
}

const char* ToString(E_PASSWORD_ENCODING encoding)
{
    static const char* const s_apsz[] = {"eEncodingUndefined", "eEncodingScanCode", "eEncodingUTF16"};
    return Lookup(encoding, s_apsz, 3);
}

}  // namespace TYXOENUM

CTyxoPasswordProperties::CTyxoPasswordProperties() : CTyxoPasswordProperties(eUndefined, 0) {}

// Until the limits are filled in, both are 0, so under eEncodingUTF16 any non-empty password fails
// the length test.
CTyxoPasswordProperties::CTyxoPasswordProperties(E_PASSWORD_TYPE_V3 type, uint32_t ulHdNr)
    : ePwdType(type),
      ulHDNr(ulHdNr),
      ulMinPwdLength(0),
      ulMaxPwdLength(0),
      ulEncoding(eEncodingUndefined),
      usStoringPolicy(0),
      usSetupItemProperties(0)
{
}

const char* CTyxoPasswordProperties::ToString(CString& out) const
{
    // Each helper returns a pointer into the string it is given, so the three texts need separate
    // buffers that live until Format has used them.
    CString csLayout, csActual, csRegEx;
    out.Format(
        "ePwdType=%s, ulHDNr=%ld, ulMinPwdLength=%ld, ulMaxPwdLength=%ld, ulEncoding=%s (%d)\nKeyboardLayout=%s\n"
        "ActualKeyboardLayout=%s\nPasswordSupCharRegEx=%s",
        Type2Str(), static_cast<long>(ulHDNr), static_cast<long>(ulMinPwdLength), static_cast<long>(ulMaxPwdLength),
        TYXOENUM::ToString(ulEncoding), static_cast<int>(ulEncoding), KeyboardLayout2Str(csLayout),
        ActualKeyboardLayout2Str(csActual), PasswordSupCharRegEx2Str(csRegEx));
    return out;
}

// Appends without emptying out first, so a caller that reuses a string keeps its old content in
// front.
const char* CTyxoPasswordProperties::ToString(const std::vector<uint16_t>& units, CString& out)
{
    for (size_t i = 0; i < units.size(); ++i) {
        CString csOne;
        csOne.Format(i ? ", '%c' (0x%4.4x)" : "'%c' (0x%4.4x)", static_cast<char>(units[i] & 0xFF), units[i]);
        out += csOne;
    }
    return out;
}

const char* CTyxoPasswordProperties::ToString(const std::wstring& units, CString& out)
{
    std::vector<uint16_t> v;
    // Only the low 16 bits of each character are kept, which matters where wchar_t is 32 bits
    // wide.
    for (wchar_t wc : units)
        v.push_back(static_cast<uint16_t>(wc));
    return ToString(v, out);
}

const char* CTyxoPasswordProperties::ToAnsi(const std::wstring& units, CString& out)
{
    // Unlike the ToString overloads, this one replaces what out held.
    out.Empty();
    for (wchar_t wc : units)
        out += static_cast<char>(wc & 0xFF);
    return out;
}

E_PASSWORD_TYPE_V3 CTyxoPasswordProperties::MapFromV2PwdType(E_PASSWORD_TYPE_V2 type, E_HDD_PASSWORD_TYPE_V2 hdType)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "type=%u, hdType=%u", static_cast<unsigned>(type),
                 static_cast<unsigned>(hdType));
    // Undefined, none, system and setup have the same numbers 0 to 3 in both versions, so the cast
    // is enough for them and hdType is ignored.
    E_PASSWORD_TYPE_V3 ret = static_cast<E_PASSWORD_TYPE_V3>(static_cast<uint32_t>(type));
    // V2 has one hard disk type and tells user from master by hdType, where V3 has two types: 4
    // with HDPasswordMaster becomes 5, eHarddiskMaster.
    if (type == PasswordHarddisk) {
        if (hdType == HDPasswordUser) {
            ret = eHarddiskUser;
        } else if (hdType == HDPasswordMaster) {
            ret = eHarddiskMaster;
        } else {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "Unknown HD password type 0x%X",
                         static_cast<unsigned>(hdType));
            ret = eUndefined;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%d", static_cast<int>(ret));
    return ret;
}

bool CTyxoPasswordProperties::GetV2PasswordTypes(E_PASSWORD_TYPE_V2& type, E_HDD_PASSWORD_TYPE_V2& hdType) const
{
    // Both outputs are reset first, so they read as undefined when the method returns false, and
    // hdType stays undefined for types that are not hard disk passwords.
    type = PasswordUndefined;
    hdType = HDPasswordUndefined;
    if (ePwdType <= eSetup) {
        type = static_cast<E_PASSWORD_TYPE_V2>(static_cast<uint32_t>(ePwdType));
    } else if (ePwdType == eHarddiskUser) {
        type = PasswordHarddisk;
        hdType = HDPasswordUser;
    } else if (ePwdType == eHarddiskMaster) {
        type = PasswordHarddisk;
        hdType = HDPasswordMaster;
    } else {
        return false;
    }
    return true;
}

bool CTyxoPasswordProperties::CheckNewPassword(const char* pszPassword) const
{
    static const char s_szSig[] = "bool CTyxoPasswordProperties::CheckNewPassword(const char*) const";
    // A null pointer is treated as an empty password.
    const char* psz = pszPassword ? pszPassword : "";
    bool fRet = true;
    // An undefined encoding follows the scan code rule. This branch does not look at the length
    // limits, and an empty password passes because the loop never runs.
    if (ulEncoding == eEncodingUndefined || ulEncoding == eEncodingScanCode) {
        for (const char* p = psz; *p && fRet; ++p) {
            // The cast to unsigned char is needed because toupper is undefined for negative values
            // other than EOF. Lower-case letters pass through their upper-case form.
            const char c = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
            fRet = (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        }
    } else if (!*psz) {
        g_trc.OutTV2(TRC_LEVEL_INFO, s_szSig, "Internal", "No Regex check for empty password", "%s", "");
    } else if (strlen(psz) < ulMinPwdLength || strlen(psz) > ulMaxPwdLength) {
        // Both limits are inclusive and count bytes: with 8 and 32, lengths 7 and 33 are refused.
        g_trc.OutTV2(TRC_LEVEL_INFO, s_szSig, "Internal", "Password length invalid", "%s", "");
        fRet = false;
    } else {
        CString csRegex;
        ToAnsi(PasswordSupCharRegEx, csRegex);
        g_trc.OutTV2(TRC_LEVEL_INFO, s_szSig, "Internal", "", "Regex to match is: \"%s\" ",
                     static_cast<const char*>(csRegex));
        try {
            boost::regex re;
            re.assign(static_cast<const char*>(csRegex), boost::regex::perl);
            // regex_match must cover the whole password, so one character outside the expression
            // is enough to refuse it.
            fRet = boost::regex_match(psz, re);
        } catch (const boost::regex_error& e) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Internal", "",
                         "RegEx.assign threw exception boost::regex_error with code: '%d' meaning \"%s\". Leave false.",
                         static_cast<int>(e.code()), e.what());
            // An expression that cannot be compiled refuses the password rather than skipping the
            // check.
            fRet = false;
        } catch (...) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, s_szSig, "Internal", "", "%s",
                         "std::tr1::regex RegEx(csRegex) threw pretty unexpected exception. Leave false.");
            fRet = false;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, s_szSig, "Leave", "Method CheckNewPassword has been left.", "ret=%s",
                 fRet ? "true" : "false");
    return fRet;
}

void CTyxoPasswordProperties::ReplaceOrAppendPasswordRange()
{
    static const char s_szSig[] = "void CTyxoPasswordProperties::ReplaceOrAppendPasswordRange()";
    g_trc.OutTV2(TRC_LEVEL_INFO, s_szSig, "Enter", "", "original='%ls', min=%d, max=%d", PasswordSupCharRegEx.c_str(),
                 static_cast<int>(ulMinPwdLength), static_cast<int>(ulMaxPwdLength));
    const std::wstring wsOriginal = PasswordSupCharRegEx;
    // An empty expression stays empty, since a lone range would have nothing to repeat.
    if (!PasswordSupCharRegEx.empty()) {
        try {
            // Matches only repetitions with both bounds, such as {1,20}; forms like {8} or {3,}
            // are not recognised.
            const boost::wregex pattern(L"\\{(\\d{1,}),(\\d{1,})\\}");
            const std::wstring wsRange =
                std::wstring(L"{") + std::to_wstring(ulMinPwdLength) + L"," + std::to_wstring(ulMaxPwdLength) + L"}";
            // With limits 8 and 32, "[a-z]{1,20}" becomes "[a-z]{8,32}", and "[a-z]" gets the same
            // range appended. format_literal inserts the range text exactly as built.
            if (boost::regex_search(PasswordSupCharRegEx, pattern))
                PasswordSupCharRegEx = boost::regex_replace(PasswordSupCharRegEx, pattern, wsRange,
                                                            boost::regex_constants::format_literal);
            else
                PasswordSupCharRegEx += wsRange;
        } catch (...) {
            g_trc.OutTV2(TRC_LEVEL_INFO, s_szSig, "Internal", "Exception during std::regex operation.",
                         "Return original.");
            PasswordSupCharRegEx = wsOriginal;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, s_szSig, "Leave", "", "modified='%ls'", PasswordSupCharRegEx.c_str());
}
