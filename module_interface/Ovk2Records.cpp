/*
 * Converts the interface records to JSON and back, resets them and renders them as trace text. The
 * field lists of the header are expanded here with one macro per task, and each expansion hands a
 * member to a helper whose overload is chosen by the member's type. A derived record handles its
 * base part first and then its own list, all in one flat JSON object. ToJsonStr and FromJsonStr
 * are the outer layer: the conversions below them report trouble by throwing, and these two log it
 * and return false. Input that failed to convert is logged only after password masking.
 */
#include "Ovk2Records.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "CZoltTrace.h"
#include "Ovk2Format.h"

namespace {

const char* Bool2Str(bool f) { return f ? "true" : "false"; }

// Constructing a std::string from a null pointer is undefined, so null becomes the empty text. The
// InitForStart methods rely on this for their path and name arguments.
std::string Str(const char* psz) { return psz != nullptr ? std::string(psz) : std::string(); }

// A floating-point number is truncated like the library does, but only when the
// result fits: converting one that does not is undefined.
void CheckFloatRange(const json& value, const char* pszKey, double dLow, double dHigh)
{
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Written as a negated "inside" test so that NaN, for which both comparisons are false, is
        // rejected too. Both bounds are exclusive.
        if (!(d > dLow && d < dHigh)) {
            throw std::out_of_range(std::string("number out of range for ") + pszKey);
        }
    }
}

int32_t GetInt(json& j, const char* pszKey)
{
    const json& value = j.at(pszKey);
    // The bounds lie one beyond the int32_t range because the fraction is cut off afterwards:
    // 2147483647.5 passes and gives 2147483647, while 2147483648.0 throws.
    CheckFloatRange(value, pszKey, -2147483649.0, 2147483648.0);
    return value.get<int32_t>();
}

uint32_t GetUint(json& j, const char* pszKey)
{
    const json& value = j.at(pszKey);
    // A value of -0.5 passes and is truncated to 0, -1.0 throws; at the upper end 4294967295.5
    // still gives 4294967295.
    CheckFloatRange(value, pszKey, -1.0, 4294967296.0);
    return value.get<uint32_t>();
}
// Only a JSON true or false is accepted; the numbers 0 and 1 make get throw, as does a missing key
// in at.
bool GetBool(json& j, const char* pszKey) { return j.at(pszKey).get<bool>(); }
std::string GetString(json& j, const char* pszKey) { return j.at(pszKey).get<std::string>(); }

// Deeper documents are masked by scanning the text: walking or dumping them
// recursively could run out of stack.
const int s_nMaskDepthMax = 256;

// Marks every "sPassword" value of a parsed document; true when one was found.
bool MaskTree(json& j, int nDepth = 0)
{
    // The root has depth 0, so depth 256 is still walked and 257 throws. MscOvk2JsonPasswordMask
    // catches this and scans the text instead.
    if (nDepth > s_nMaskDepthMax) {
        throw std::runtime_error("document nested too deeply");
    }
    bool fFound = false;
    if (j.is_object()) {
        for (auto& item : j.items()) {
            if (item.key() == "sPassword") {
                // A value of any type, arrays and objects too, becomes asterisks.
                size_t nLen = item.value().is_string() ? item.value().get_ref<const std::string&>().size()
                                                       : item.value().dump().size();
                // The length counts bytes: the string abc gives three asterisks, the number 1234
                // four, and the array [1, 2] five, because dump writes it without the space. The
                // new value is a string whatever type the old one had.
                item.value() = std::string(nLen, '*');
                fFound = true;
            } else if (MaskTree(item.value(), nDepth + 1)) {
                fFound = true;
            }
        }
    } else if (j.is_array()) {
        for (json& element : j) {
            // The walk goes on after a hit; stopping at the first one would leave passwords in
            // later elements readable.
            if (MaskTree(element, nDepth + 1)) {
                fFound = true;
            }
        }
    }
    // Numbers, strings and other plain values reach this point without a search, since only an
    // object can hold the key.
    return fFound;
}

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// For text that is no JSON document: masks the value behind each "sPassword" key,
// allowing any white space around the colon; an unterminated value is masked to the end.
std::string ScanMask(const std::string& text)
{
    // The quotes belong to the search text, so a longer key that merely starts or ends with the
    // same letters does not match.
    static const std::string s_sKey = "\"sPassword\"";
    std::string out = text;
    size_t nPos = 0;
    while ((nPos = out.find(s_sKey, nPos)) != std::string::npos) {
        size_t i = nPos + s_sKey.size();
        // Moved behind the key before any test, so that the continue below resumes after it
        // instead of finding the same key forever.
        nPos = i;
        while (i < out.size() && IsJsonSpace(out[i])) {
            ++i;
        }
        // Without a colon the match is not a key, for example when the same word appears as a
        // value; nothing is masked then.
        if (i >= out.size() || out[i] != ':') {
            continue;
        }
        ++i;
        while (i < out.size() && IsJsonSpace(out[i])) {
            ++i;
        }
        if (i < out.size() && out[i] == '"') {
            for (++i; i < out.size() && out[i] != '"'; ++i) {
                // A backslash and the character behind it are masked as a pair, otherwise an
                // escaped quote would end the masking early. The value a\"b becomes four
                // asterisks, and the enclosing quotes stay.
                if (out[i] == '\\' && i + 1 < out.size()) {
                    out[i++] = '*';
                }
                out[i] = '*';
            }
        } else if (i < out.size() && (out[i] == '[' || out[i] == '{')) {
            // An array or object: everything up to its closing bracket, strings
            // inside it skipped whole; unterminated, to the end.
            int nDepth = 0;
            // Brackets inside a string must not change the depth. In {"a":"}"} the first closing
            // brace is skipped as string content, the second brings the depth to 0, and all nine
            // characters become asterisks.
            bool fString = false;
            for (; i < out.size(); ++i) {
                // Kept because the next line overwrites the character, while the tests below still
                // need the original.
                const char c = out[i];
                out[i] = '*';
                if (fString) {
                    if (c == '\\' && i + 1 < out.size())
                        out[++i] = '*';
                    else if (c == '"')
                        fString = false;
                } else if (c == '"') {
                    fString = true;
                } else if (c == '[' || c == '{') {
                    // Square and curly brackets share one counter; whether the kinds match is not
                    // checked.
                    ++nDepth;
                } else if ((c == ']' || c == '}') && --nDepth == 0) {
                    // The break skips the loop's own increment, so the step past the closing
                    // bracket is made here.
                    ++i;
                    break;
                }
            }
        } else {
            // A bare value such as a number or true ends at a comma, a closing bracket or white
            // space, none of which is overwritten: 1234} becomes ****}.
            for (; i < out.size() && out[i] != ',' && out[i] != '}' && out[i] != ']' && !IsJsonSpace(out[i]); ++i) {
                out[i] = '*';
            }
        }
        nPos = i;
    }
    return out;
}

}  // namespace

// Parses first and masks the tree, which finds the key however it is spelled in the text; scanning
// the raw text is the fallback. After a hit in the tree the result has the layout that
// CCJson::Dump gives it, not the one of the input.
std::string MscOvk2JsonPasswordMask(const std::string& text)
{
    try {
        json j = CCJson::Parse(text);
        // With nothing to mask, the caller gets its text back exactly as it was, spacing included.
        if (!MaskTree(j)) {
            return text;
        }
        return CCJson::Dump(j);
    } catch (const std::exception&) {
        // Reached by text that does not parse and by documents beyond the depth limit alike. The
        // scan changes characters in place, so the length of the text stays the same.
        return ScanMask(text);
    }
}

bool COvk2Base::ToJsonStr(std::string& out) const
{
    try {
        json j = json::object();
        ToJson(j);
        // The only write to out, made after ToJson has finished, so an exception from a member
        // conversion cannot leave half a document in it.
        out = CCJson::Dump(j);
        return true;
    } catch (const std::exception& e) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Exception", "", "%s", e.what());
    }
    return false;
}

bool COvk2Base::FromJsonStr(const std::string& in)
{
    // Goes into the log line: 0 means that parsing failed, 1 that the parsed document did not fit
    // the record.
    int nStep = 0;
    try {
        json j = CCJson::Parse(in);
        nStep = 1;
        // Needed most by COvk2ListBupInfo, which looks up its one key with find: on an array that
        // merely reports nothing found, and the input would pass as an empty list.
        if (!j.is_object()) {
            throw std::runtime_error("the document is not an object");
        }
        FromJson(j);
        return true;
    } catch (const std::exception& e) {
        // The rejected document may carry a password, so it is traced only in its masked form.
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Exception", "", "%s,step=%d,content='%s'", e.what(), nStep,
                     MscOvk2JsonPasswordMask(in).c_str());
    }
    return false;
}

namespace {

// The conversions of one member, chosen by its type.
template <class T>
void FieldReset(T& value)
{
    // Value initialisation: numbers become 0, flags false, strings empty, and an e_ovk_runmode
    // becomes E_OVK_RUNMODE_INVALID.
    value = T();
}

void FieldToJson(json& j, const char* pszKey, int32_t iValue) { j[pszKey] = iValue; }
void FieldToJson(json& j, const char* pszKey, uint32_t ulValue) { j[pszKey] = ulValue; }
void FieldToJson(json& j, const char* pszKey, bool fValue) { j[pszKey] = fValue; }
void FieldToJson(json& j, const char* pszKey, const std::string& sValue) { j[pszKey] = sValue; }
void FieldToJson(json& j, const char* pszKey, const CNextFileLocation& loc)
{
    CString csLoc;
    // Copied into a std::string at once, while csLoc, which was passed along for the conversion,
    // still exists.
    j[pszKey] = std::string(CNextFileLocation::ToString(loc, csLoc));
}
template <class TDerived, class TEnum, TEnum E_DEFAULT>
void FieldToJson(json& j, const char* pszKey, const COvk2EnumHolder<TDerived, TEnum, E_DEFAULT>& value)
{
    j[pszKey] = value.ToString();
}

const char* RunModeName(e_ovk_runmode eMode)
{
    switch (eMode) {
    case E_OVK_RUNMODE_INVALID: return "E_OVK_RUNMODE_INVALID";
    case E_OVK_RUNMODE_NORMAL: return "E_OVK_RUNMODE_NORMAL";
    case E_OVK_RUNMODE_TEST: return "E_OVK_RUNMODE_TEST";
    }
    // Covers a number outside the named values. Reading this text back yields
    // E_OVK_RUNMODE_INVALID, like any other unknown name.
    return "<invalid>";
}

// Without this overload the unscoped enum would convert to int32_t and be written as a number
// instead of its name.
void FieldToJson(json& j, const char* pszKey, e_ovk_runmode eMode) { j[pszKey] = RunModeName(eMode); }

// The getters throw before the assignment takes place, so the member whose key fails keeps its old
// value.
void FieldFromJson(json& j, const char* pszKey, int32_t& iValue) { iValue = GetInt(j, pszKey); }
void FieldFromJson(json& j, const char* pszKey, uint32_t& ulValue) { ulValue = GetUint(j, pszKey); }
void FieldFromJson(json& j, const char* pszKey, bool& fValue) { fValue = GetBool(j, pszKey); }
void FieldFromJson(json& j, const char* pszKey, std::string& sValue) { sValue = GetString(j, pszKey); }
void FieldFromJson(json& j, const char* pszKey, CNextFileLocation& loc)
{
    // The temporary from GetString lives until the end of this statement, so the pointer is valid
    // during the call.
    loc.FromString(GetString(j, pszKey).c_str());
}
template <class TDerived, class TEnum, TEnum E_DEFAULT>
void FieldFromJson(json& j, const char* pszKey, COvk2EnumHolder<TDerived, TEnum, E_DEFAULT>& value)
{
    value.FromString(GetString(j, pszKey).c_str());
}
void FieldFromJson(json& j, const char* pszKey, e_ovk_runmode& eMode)
{
    // A value that is not a string throws and fails the whole record; an unknown name does not, it
    // only selects the last branch.
    const std::string sName = GetString(j, pszKey);
    if (sName == "E_OVK_RUNMODE_NORMAL") {
        eMode = E_OVK_RUNMODE_NORMAL;
    } else if (sName == "E_OVK_RUNMODE_TEST") {
        eMode = E_OVK_RUNMODE_TEST;
    } else {
        eMode = E_OVK_RUNMODE_INVALID;
    }
}

// A text member shows up to its first NUL, as "%s" would show it.
std::string TraceValue(int32_t iValue) { return std::to_string(iValue); }
std::string TraceValue(uint32_t ulValue) { return std::to_string(static_cast<unsigned long>(ulValue)); }
std::string TraceValue(bool fValue) { return Bool2Str(fValue); }
std::string TraceValue(const std::string& sValue) { return std::string(sValue.c_str()); }
std::string TraceValue(const CNextFileLocation& loc)
{
    CString csLoc;
    return CNextFileLocation::ToString(loc, csLoc);
}
template <class TDerived, class TEnum, TEnum E_DEFAULT>
std::string TraceValue(const COvk2EnumHolder<TDerived, TEnum, E_DEFAULT>& value)
{
    return value.ToString();
}

// Ignores fLength. For a std::string the non-template overload below is the better match, and that
// one honours it.
template <class T>
std::string TraceValue(const COvk2TraceItem&, const T& value)
{
    return TraceValue(value);
}
std::string TraceValue(const COvk2TraceItem& item, const std::string& sValue)
{
    // The length counts the whole string, including what lies behind a NUL, whereas the shown
    // value stops there.
    return item.fLength ? std::to_string(static_cast<unsigned long>(sValue.size())) : TraceValue(sValue);
}

// The trace pieces of a record, put together in the order of their slots.
class CTraceLines {
public:
    template <class T>
    void Add(const COvk2TraceItem& item, const T& value)
    {
        if (item.nSlot <= 0 || item.pszText == nullptr) {
            return;
        }
        std::string sText = item.pszText;
        // Only the first placeholder is replaced, and a text without one is added unchanged:
        // "iSeq=%s" with the value 5 becomes "iSeq=5".
        const size_t nPos = sText.find("%s");
        if (nPos != std::string::npos) {
            // The value is inserted as plain text and not through printf, so percent signs in it
            // have no effect.
            sText.replace(nPos, 2, TraceValue(item, value));
        }
        m_lines.emplace_back(item.nSlot, sText);
    }

    // The pieces one behind the other; with a separator, each without its
    // leading line feed and the separator between them.
    std::string Text(const char* pszSeparator = nullptr) const
    {
        std::vector<std::pair<int, std::string>> lines = m_lines;
        // Pieces arrive in the order of the JSON keys. NextFileLoc, for example, is added last
        // with slot 8 and has to move before the password length in slot 9. Stable sorting keeps
        // list order for equal slots.
        std::stable_sort(lines.begin(), lines.end(),
                         [](const std::pair<int, std::string>& a, const std::pair<int, std::string>& b) {
                             return a.first < b.first;
                         });
        std::string s;
        bool fFirst = true;
        for (const auto& line : lines) {
            if (pszSeparator == nullptr) {
                s += line.second;
            } else {
                if (!fFirst) {
                    s += pszSeparator;
                }
                // The leading line feed is dropped because the separator takes its place; with
                // "\n" as separator, keeping it would produce blank lines. An empty piece compares
                // unequal and never reaches substr(1).
                s += line.second.compare(0, 1, "\n") == 0 ? line.second.substr(1) : line.second;
            }
            fFirst = false;
        }
        return s;
    }

private:
    std::vector<std::pair<int, std::string>> m_lines;
};

}  // namespace

// Expanded inside member functions, where the bare member name refers to the record's own field.
#define OVK2_FIELD_INIT(type, member, key, reset, trace)                                                               \
    if (reset == OVK2_RESET_INIT) {                                                                                    \
        FieldReset(member);                                                                                            \
    }
// Touches only the members marked OVK2_RESET_CLEAR, which is why each clear using it must also
// reset the OVK2_RESET_INIT members.
#define OVK2_FIELD_CLEAR(type, member, key, reset, trace)                                                              \
    if (reset == OVK2_RESET_CLEAR) {                                                                                   \
        FieldReset(member);                                                                                            \
    }
// Expects the function around it to have a json parameter named j, as does the reading macro that
// follows.
#define OVK2_FIELD_TO_JSON(type, member, key, reset, trace) FieldToJson(j, key, member);
#define OVK2_FIELD_FROM_JSON(type, member, key, reset, trace) FieldFromJson(j, key, member);
// The trace argument expands to a braced list, which together with the type name forms a temporary
// item. The function must have a CTraceLines called lines.
#define OVK2_FIELD_TRACE(type, member, key, reset, trace) lines.Add(COvk2TraceItem trace, member);

COvk2OperationBase::COvk2OperationBase() { COvk2OperationBase::init(); }

// Leaves the texts alone: status, paths and password are not marked OVK2_RESET_INIT and survive
// this call.
void COvk2OperationBase::init() { OVK2_OPERATION_BASE_FIELDS(OVK2_FIELD_INIT) }

void COvk2OperationBase::clear()
{
    // The qualified name keeps to the base members. A plain init() would run the override of a
    // derived record, although that record resets its own part itself.
    COvk2OperationBase::init();
    OVK2_OPERATION_BASE_FIELDS(OVK2_FIELD_CLEAR)
}

void COvk2OperationBase::ToJson(json& j) const { OVK2_OPERATION_BASE_FIELDS(OVK2_FIELD_TO_JSON) }

void COvk2OperationBase::FromJson(json& j) { OVK2_OPERATION_BASE_FIELDS(OVK2_FIELD_FROM_JSON) }

const char* COvk2OperationBase::ToString(std::string& s) const
{
    CTraceLines lines;
    OVK2_OPERATION_BASE_FIELDS(OVK2_FIELD_TRACE)
    s = lines.Text();
    return s.c_str();
}

// Written out by hand rather than made from the field list, so a new member does not show up here
// by itself. The password appears only as its length.
const char* COvk2OperationBase::ToStringMini(std::string& s) const
{
    s = string_format("m_iSeq=%d\nsNextFile='%s'\nsPartInfo='%s'\nsStatusInfo='%s'\nsFeedback='%s'\nLen(sPassword)=%lu",
                      m_iSeq, m_sNextFile.c_str(), m_sPartInfo.c_str(), m_sStatusInfo.c_str(), m_sFeedback.c_str(),
                      static_cast<unsigned long>(m_sPassword.size()));
    return s.c_str();
}

void COvk2OperationBase::CleanStatusInfoStrings()
{
    m_sPartInfo.clear();
    m_sStatusInfo.clear();
    m_sFeedback.clear();
}

// Prepares the record for a new run. The force flags, m_fExtendedStatus, m_ulDuration and
// m_sPassword are not touched, so options set before this call stay in force.
void COvk2OperationBase::InitForStart(const char* pszSourcePath)
{
    m_iSeq = 0;
    m_ulProgress = 0;
    m_sSourcePath = Str(pszSourcePath);
    m_sNextFile.clear();
    m_NextFileLoc = UPD_NEXT_FILE_INVALID;
    CleanStatusInfoStrings();
}

COvk2UpdateInfo::COvk2UpdateInfo() { COvk2UpdateInfo::init(); }

void COvk2UpdateInfo::init()
{
    COvk2OperationBase::init();
    OVK2_UPDATE_INFO_FIELDS(OVK2_FIELD_INIT)
}

void COvk2UpdateInfo::clear()
{
    // Has to be called explicitly: the init on the next line covers the base as well, but only its
    // OVK2_RESET_INIT members, which would leave the old texts standing.
    COvk2OperationBase::clear();
    COvk2UpdateInfo::init();
    OVK2_UPDATE_INFO_FIELDS(OVK2_FIELD_CLEAR)
}

// Base and derived members share one JSON object without nesting, so a key must be unique across
// the whole inheritance chain; a repeated one would overwrite the base's value.
void COvk2UpdateInfo::ToJson(json& j) const
{
    COvk2OperationBase::ToJson(j);
    OVK2_UPDATE_INFO_FIELDS(OVK2_FIELD_TO_JSON)
}

void COvk2UpdateInfo::FromJson(json& j)
{
    // With the base read first, a missing base key throws before the area flags change.
    COvk2OperationBase::FromJson(j);
    OVK2_UPDATE_INFO_FIELDS(OVK2_FIELD_FROM_JSON)
}

const char* COvk2UpdateInfo::ToString(std::string& s) const
{
    // The slots of the derived list start at 1 again. Collecting both lists in one CTraceLines
    // would mix their pieces, so the base text is finished separately and put in front.
    std::string sBase;
    COvk2OperationBase::ToString(sBase);
    CTraceLines lines;
    OVK2_UPDATE_INFO_FIELDS(OVK2_FIELD_TRACE)
    s = sBase + lines.Text();
    return s.c_str();
}

void COvk2UpdateLogoInfo::clear()
{
    // This class has no init override, so clear makes both reset passes over its list itself. The
    // same pattern serves the other records whose list is reset only in clear.
    COvk2UpdateInfo::clear();
    OVK2_UPDATE_LOGO_INFO_FIELDS(OVK2_FIELD_INIT)
    OVK2_UPDATE_LOGO_INFO_FIELDS(OVK2_FIELD_CLEAR)
}

void COvk2UpdateLogoInfo::ToJson(json& j) const
{
    COvk2UpdateInfo::ToJson(j);
    OVK2_UPDATE_LOGO_INFO_FIELDS(OVK2_FIELD_TO_JSON)
}

void COvk2UpdateLogoInfo::FromJson(json& j)
{
    COvk2UpdateInfo::FromJson(j);
    OVK2_UPDATE_LOGO_INFO_FIELDS(OVK2_FIELD_FROM_JSON)
}

const char* COvk2UpdateLogoInfo::ToString(std::string& s) const
{
    std::string sBase;
    COvk2UpdateInfo::ToString(sBase);
    CTraceLines lines;
    OVK2_UPDATE_LOGO_INFO_FIELDS(OVK2_FIELD_TRACE)
    s = sBase + lines.Text();
    return s.c_str();
}

void COvk2UpdateLogoInfo::InitForStart(const char* pszSourcePath, const char* pszLogoFileName)
{
    COvk2OperationBase::InitForStart(pszSourcePath);
    m_sLogoFileName = Str(pszLogoFileName);
}

void COvk2BackInfo::clear()
{
    COvk2OperationBase::clear();
    OVK2_BACK_INFO_FIELDS(OVK2_FIELD_INIT)
    OVK2_BACK_INFO_FIELDS(OVK2_FIELD_CLEAR)
}

void COvk2BackInfo::ToJson(json& j) const
{
    COvk2OperationBase::ToJson(j);
    OVK2_BACK_INFO_FIELDS(OVK2_FIELD_TO_JSON)
}

void COvk2BackInfo::FromJson(json& j)
{
    COvk2OperationBase::FromJson(j);
    OVK2_BACK_INFO_FIELDS(OVK2_FIELD_FROM_JSON)
}

const char* COvk2BackInfo::ToString(std::string& s) const
{
    std::string sBase;
    COvk2OperationBase::ToString(sBase);
    CTraceLines lines;
    OVK2_BACK_INFO_FIELDS(OVK2_FIELD_TRACE)
    s = sBase + lines.Text();
    return s.c_str();
}

void COvk2BackInfo::InitForStart(const char* pszDestPath, const char* pszDestName)
{
    // The destination ends up in two members: the base stores it as m_sSourcePath and the next
    // line as m_sDestPath.
    COvk2OperationBase::InitForStart(pszDestPath);
    m_sDestPath = Str(pszDestPath);
    m_sDestName = Str(pszDestName);
}

void COvk2ConfigBackInfo::clear()
{
    COvk2OperationBase::clear();
    OVK2_CONFIG_BACK_INFO_FIELDS(OVK2_FIELD_INIT)
    OVK2_CONFIG_BACK_INFO_FIELDS(OVK2_FIELD_CLEAR)
}

void COvk2ConfigBackInfo::ToJson(json& j) const
{
    COvk2OperationBase::ToJson(j);
    OVK2_CONFIG_BACK_INFO_FIELDS(OVK2_FIELD_TO_JSON)
}

void COvk2ConfigBackInfo::FromJson(json& j)
{
    COvk2OperationBase::FromJson(j);
    OVK2_CONFIG_BACK_INFO_FIELDS(OVK2_FIELD_FROM_JSON)
}

const char* COvk2ConfigBackInfo::ToString(std::string& s) const
{
    std::string sBase;
    COvk2OperationBase::ToString(sBase);
    CTraceLines lines;
    OVK2_CONFIG_BACK_INFO_FIELDS(OVK2_FIELD_TRACE)
    s = sBase + lines.Text();
    return s.c_str();
}

// The flag is always overwritten with the argument, unlike the option flags of the base, which
// keep what they held.
void COvk2ConfigBackInfo::InitForStart(const char* pszDestPath, const char* pszDestName, bool fDebugCodeArea)
{
    COvk2OperationBase::InitForStart(pszDestPath);
    m_sDestPath = Str(pszDestPath);
    m_sDestName = Str(pszDestName);
    m_fDebugCodeArea = fDebugCodeArea;
}

void COvk2MakeCombinedArchiveInfo::clear()
{
    COvk2OperationBase::clear();
    OVK2_MAKE_COMBINED_ARCHIVE_INFO_FIELDS(OVK2_FIELD_INIT)
    OVK2_MAKE_COMBINED_ARCHIVE_INFO_FIELDS(OVK2_FIELD_CLEAR)
}

void COvk2MakeCombinedArchiveInfo::ToJson(json& j) const
{
    COvk2OperationBase::ToJson(j);
    OVK2_MAKE_COMBINED_ARCHIVE_INFO_FIELDS(OVK2_FIELD_TO_JSON)
}

void COvk2MakeCombinedArchiveInfo::FromJson(json& j)
{
    COvk2OperationBase::FromJson(j);
    OVK2_MAKE_COMBINED_ARCHIVE_INFO_FIELDS(OVK2_FIELD_FROM_JSON)
}

void COvk2MakeCombinedArchiveInfo::InitForStart(const char* pszBiosInput, const char* pszConfigurationDataInput,
                                                const char* pszDestPath, const char* pszDestName)
{
    // The base receives the destination path, not one of the two inputs; these have members of
    // their own.
    COvk2OperationBase::InitForStart(pszDestPath);
    m_sDestPath = Str(pszDestPath);
    m_sSourceBiosInput = Str(pszBiosInput);
    m_sSourceConfigurationDataInput = Str(pszConfigurationDataInput);
    m_sDestName = Str(pszDestName);
}

void COvk2MapDataExtension::ToJson(json& j) const
{
    if (m_Map.empty()) {
        return;
    }
    json& items = j["MapItems"];
    items = json::object();
    // A JSON object has one value per key while the multimap may have several. Later entries
    // overwrite earlier ones, so a=1 followed by a=2 is written as "a":"2".
    for (const auto& pair : m_Map) {
        items[pair.first] = pair.second;
    }
}

void COvk2MapDataExtension::FromJson(json& j)
{
    // Emptied before the lookup, so a document without items leaves an empty map rather than the
    // previous content.
    m_Map.clear();
    auto it = j.find("MapItems");
    // An absent key is the normal form of an empty map, since ToJson leaves it out; null is read
    // the same way.
    if (it == j.end() || it->is_null()) {
        return;
    }
    if (!it->is_object()) {
        throw std::runtime_error("MapItems is not an object");
    }
    for (auto& item : it->items()) {
        // A value that is not a string throws. The items read before it are then already in the
        // map.
        m_Map.emplace(item.key(), item.value().get<std::string>());
    }
}

void COvk2MapDataExtension::Insert(const char* pszKey, const char* pszValue)
{
    // multimap::insert places an equal key after the entries already there.
    m_Map.insert(CMap::value_type(pszKey ? pszKey : "", pszValue ? pszValue : ""));
}

bool COvk2MapDataExtension::Find(const char* pszKey, std::string& sValue) const
{
    // A null key searches for the empty key, matching what Insert stores for null. On a miss
    // sValue keeps what the caller put in it.
    auto it = m_Map.find(pszKey ? pszKey : "");
    if (it == m_Map.end())
        return false;
    sValue = it->second;
    return true;
}

const char* COvk2MapDataExtension::ToStringMini(std::string& s) const
{
    s.clear();
    for (const auto& pair : m_Map) {
        // Line feeds go between entries only: two pairs give "[a] = 1", a line feed and "[b] = 2",
        // with none at the end.
        s += s.empty() ? "[" : "\n[";
        s += pair.first;
        s += "] = ";
        s += pair.second;
    }
    return s.c_str();
}

namespace {

// The short form of a record with map items: the operation's, then the items.
const char* OperationWithMapMini(const COvk2OperationBase& operation, const COvk2MapDataExtension& items,
                                 std::string& s)
{
    std::string sBase;
    std::string sMap;
    // The qualified calls are essential: the overrides of ToStringMini call this helper, so
    // virtual dispatch would lead straight back here without end.
    operation.COvk2OperationBase::ToStringMini(sBase);
    items.COvk2MapDataExtension::ToStringMini(sMap);
    s = sBase + "\n" + sMap;
    return s.c_str();
}

}  // namespace
// Resets the items only; the members of the operation base are reset by clear.
void COvk2DetailInfo::init() { m_Map.clear(); }

void COvk2DetailInfo::clear()
{
    COvk2OperationBase::clear();
    m_Map.clear();
}

void COvk2DetailInfo::ToJson(json& j) const
{
    COvk2OperationBase::ToJson(j);
    COvk2MapDataExtension::ToJson(j);
}

void COvk2DetailInfo::FromJson(json& j)
{
    COvk2OperationBase::FromJson(j);
    COvk2MapDataExtension::FromJson(j);
}

// The record is passed twice because it is both arguments at once, converted to each of its two
// base classes.
const char* COvk2DetailInfo::ToStringMini(std::string& s) const { return OperationWithMapMini(*this, *this, s); }
void COvk2GetGenericModuleInfo::init()
{
    m_Map.clear();
    OVK2_GET_GENERIC_MODULE_INFO_FIELDS(OVK2_FIELD_INIT)
}

void COvk2GetGenericModuleInfo::clear()
{
    // Resets the base part, which this class's init does not do.
    COvk2OperationBase::clear();
    COvk2GetGenericModuleInfo::init();
    OVK2_GET_GENERIC_MODULE_INFO_FIELDS(OVK2_FIELD_CLEAR)
}

void COvk2GetGenericModuleInfo::ToJson(json& j) const
{
    COvk2OperationBase::ToJson(j);
    COvk2MapDataExtension::ToJson(j);
    OVK2_GET_GENERIC_MODULE_INFO_FIELDS(OVK2_FIELD_TO_JSON)
}

void COvk2GetGenericModuleInfo::FromJson(json& j)
{
    COvk2OperationBase::FromJson(j);
    COvk2MapDataExtension::FromJson(j);
    OVK2_GET_GENERIC_MODULE_INFO_FIELDS(OVK2_FIELD_FROM_JSON)
}

const char* COvk2GetGenericModuleInfo::ToStringMini(std::string& s) const
{
    return OperationWithMapMini(*this, *this, s);
}

void COvk2GetGenericModuleInfo::InitForStart(const char*)
{
    // The items in m_Map stay as well; FromJson empties them when the next document is read.
    m_ulCheckParametersOnly = 0;
    m_sParameters.clear();
}

// Unlike the operator of std::map, a miss inserts nothing. Writing through the result changes the
// map only after a hit. All misses share one string, so the reference from an earlier miss shows
// the latest missing key.
std::string& COvk2GetGenericModuleInfo::operator[](const std::string& sKey)
{
    auto it = m_Map.find(sKey);
    if (it == m_Map.end()) {
        // A copy held by the record, so that the answer outlives a temporary key
        // and writing to it changes neither the key nor the map.
        m_sMissingKey = sKey;
        return m_sMissingKey;
    }
    return it->second;
}

// Calls the map part by its qualified name, because a plain ToJson(j) would call this function
// again.
void COvk2ListBupInfo::ToJson(json& j) const { COvk2MapDataExtension::ToJson(j); }

void COvk2ListBupInfo::FromJson(json& j) { COvk2MapDataExtension::FromJson(j); }
void COvk2InstallInfo::init() { OVK2_INSTALL_INFO_FIELDS(OVK2_FIELD_INIT) }

// m_sOemProfile is marked OVK2_RESET_NONE and therefore survives even this; the other members
// return to their defaults.
void COvk2InstallInfo::clear()
{
    init();
    OVK2_INSTALL_INFO_FIELDS(OVK2_FIELD_CLEAR)
}

void COvk2InstallInfo::ToJson(json& j) const { OVK2_INSTALL_INFO_FIELDS(OVK2_FIELD_TO_JSON) }

void COvk2InstallInfo::FromJson(json& j) { OVK2_INSTALL_INFO_FIELDS(OVK2_FIELD_FROM_JSON) }

void COvk2OemInfo::init() { OVK2_OEM_INFO_FIELDS(OVK2_FIELD_INIT) }

void COvk2OemInfo::clear()
{
    init();
    OVK2_OEM_INFO_FIELDS(OVK2_FIELD_CLEAR)
}

void COvk2OemInfo::ToJson(json& j) const { OVK2_OEM_INFO_FIELDS(OVK2_FIELD_TO_JSON) }

void COvk2OemInfo::FromJson(json& j) { OVK2_OEM_INFO_FIELDS(OVK2_FIELD_FROM_JSON) }

const char* COvk2OemInfo::ToString(std::string& s) const
{
    // The pieces carry their own commas instead of line feeds, so the result is one line starting
    // like "fBiosUpdate=true, fBiosShutdownForUpdate=false".
    CTraceLines lines;
    OVK2_OEM_INFO_FIELDS(OVK2_FIELD_TRACE)
    s = lines.Text();
    return s.c_str();
}

void COvk2OemSettings::init() { OVK2_OEM_SETTINGS_FIELDS(OVK2_FIELD_INIT) }

void COvk2OemSettings::ToJson(json& j) const { OVK2_OEM_SETTINGS_FIELDS(OVK2_FIELD_TO_JSON) }

void COvk2OemSettings::FromJson(json& j) { OVK2_OEM_SETTINGS_FIELDS(OVK2_FIELD_FROM_JSON) }

void COvk2RunMode::init() { OVK2_RUN_MODE_FIELDS(OVK2_FIELD_INIT) }

void COvk2RunMode::ToJson(json& j) const { OVK2_RUN_MODE_FIELDS(OVK2_FIELD_TO_JSON) }

void COvk2RunMode::FromJson(json& j) { OVK2_RUN_MODE_FIELDS(OVK2_FIELD_FROM_JSON) }

void COvk2BupInfo::init() { OVK2_BUP_INFO_FIELDS(OVK2_FIELD_INIT) }

void COvk2BupInfo::clear()
{
    init();
    OVK2_BUP_INFO_FIELDS(OVK2_FIELD_CLEAR)
}

void COvk2BupInfo::ToJson(json& j) const { OVK2_BUP_INFO_FIELDS(OVK2_FIELD_TO_JSON) }

void COvk2BupInfo::FromJson(json& j) { OVK2_BUP_INFO_FIELDS(OVK2_FIELD_FROM_JSON) }

void COvk2BupInfo::TraceOut(uint32_t uLevel, const char* pszTitle) const
{
    // Checked first so that no text is built when tracing is off. uLevel decides only whether the
    // block is written; it goes out as TRC_LEVEL_INFO in any case.
    if (!g_trc.CheckEnabledNLevel(uLevel))
        return;
    CTraceLines lines;
    OVK2_BUP_INFO_FIELDS(OVK2_FIELD_TRACE)
    g_trc.OutTVBigRaw(TRC_LEVEL_INFO, pszTitle ? pszTitle : "", lines.Text("\n").c_str());
}

// Without a separator the pieces keep their line feeds, so the text begins with one.
const char* COvk2BupInfo::ToString(std::string& s) const
{
    CTraceLines lines;
    OVK2_BUP_INFO_FIELDS(OVK2_FIELD_TRACE)
    s = lines.Text();
    return s.c_str();
}
