/*
 * Builds, parses and reads JSON command messages with RapidJSON, and keeps a separate JSON payload
 * object. A message holds a document and its compact text side by side: setters working through
 * CurrentCommand change only the document, so Serialize must follow before Text shows the edit.
 * ParseText goes the other way, feeding the reader's events through a checking handler into the
 * document and then writing the text anew from it. The const getters look commands up by index and
 * answer a missing part with null, false or a default. The payload refreshes its own text after
 * each successful change.
 */
#include "TkmpMessage.h"

#include <errno.h>
#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

typedef rapidjson::GenericStringBuffer<rapidjson::UTF8<>, rapidjson::CrtAllocator> TkmpStringBuffer;

// Only the starting size in bytes of the document's build stack; RapidJSON enlarges it when a text
// needs more.
const size_t kParseStackCapacity = 256;

// Returns null both for a missing key and for a value that is no object, so lookups can be chained
// without type checks. The pointer leads into the document and is good only until that part is
// changed.
const TkmpValue* FindMember(const TkmpValue& object, const char* key)
{
    if (!object.IsObject())
        return nullptr;
    TkmpValue::ConstMemberIterator it = object.FindMember(key);
    return it == object.MemberEnd() ? nullptr : &it->value;
}

// Digits of one base; conversion stops at the first character that does not fit.
uint32_t ConvertDigits(const char* text, unsigned base)
{
    uint32_t value = 0;
    for (; *text; ++text) {
        unsigned digit;
        char c = *text;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        // Letters pass the tests above in any base, so this check is what ends "12a" at 12 in base
        // 10 and "19" at 1 in base 8.
        if (digit >= base)
            break;
        // A value beyond 32 bits wraps around instead of being reported.
        value = value * base + digit;
    }
    return value;
}

// The prefix selects the base: "0x1F" gives 31, "017" gives 15, "17" gives 17. A bare "0x" fails
// the first test, goes to base 8 and stops at the x, giving 0. Text with no leading digit, a minus
// sign included, also gives 0.
uint32_t StringToUInt(const char* text)
{
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text[2] != '\0')
        return ConvertDigits(text + 2, 16);
    if (text[0] == '0' && text[1] != '\0')
        return ConvertDigits(text + 1, 8);
    return ConvertDigits(text, 10);
}

// Bytes of an unsigned number: 1, 2, 4 or 8 by its size.
unsigned NumberWidth(uint64_t value)
{
    if (value < 0x100)
        return 1;
    if (value < 0x10000)
        return 2;
    if (value <= 0xFFFFFFFFull)
        return 4;
    return 8;
}

// A negative integer keeps its two's complement bits, so -1 yields 0xFF in its low byte. Anything
// that is not an integer counts as 0.
uint64_t ElementUInt(const TkmpValue& v)
{
    if (v.IsUint64())
        return v.GetUint64();
    if (v.IsInt64())
        return static_cast<uint64_t>(v.GetInt64());
    return 0;
}

// The text only when the whole value was written: the writer stops at a
// number it cannot write (infinity, NaN).
bool WriteCompact(const TkmpValue& value, std::string& out)
{
    TkmpStringBuffer buffer;
    rapidjson::Writer<TkmpStringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator> writer(buffer);
    if (!value.Accept(writer))
        return false;
    // Reached only after a full write, so a failed one leaves the caller's text untouched.
    out.assign(buffer.GetString(), buffer.GetSize());
    return true;
}

// Builds the document from the reader's events; refuses nesting deeper than
// kTkmpMaxDepth and numbers that are not finite, which ends the parse with an
// error. The reader runs iteratively, so no text can exhaust the stack.
class BoundedHandler {
public:
    explicit BoundedHandler(TkmpDocument& document) : m_Document(document) {}

    bool Null() { return m_Document.Null(); }
    bool Bool(bool b) { return m_Document.Bool(b); }
    bool Int(int i) { return m_Document.Int(i); }
    bool Uint(unsigned u) { return m_Document.Uint(u); }
    bool Int64(int64_t i) { return m_Document.Int64(i); }
    bool Uint64(uint64_t u) { return m_Document.Uint64(u); }
    // RawNumber also ends here for non-integers: "1e400" becomes infinity and is refused, whereas
    // "1e-400" shrinks to 0 and is accepted.
    bool Double(double d) { return isfinite(d) && m_Document.Double(d); }
    // Every number comes as its text: an integer that fits stays one, any
    // other is read as the nearest double (the writer writes the shortest
    // text that reads back as the same double only for such a reader).
    bool RawNumber(const char* s, rapidjson::SizeType n, bool)
    {
        // The strto functions need a terminated string, while the reader passes a pointer and a
        // length.
        const std::string text(s, n);
        char* end = nullptr;
        // A successful conversion does not reset errno, so an old error would otherwise look like
        // an overflow.
        errno = 0;
        if (text.find_first_of(".eE") == std::string::npos) {
            if (text[0] == '-') {
                long long i = strtoll(text.c_str(), &end, 10);
                if (errno == 0 && *end == '\0')
                    return m_Document.Int64(i);
            } else {
                // "18446744073709551615" still fits and stays an integer; one more sets ERANGE,
                // and the number falls through to the double conversion below.
                unsigned long long u = strtoull(text.c_str(), &end, 10);
                if (errno == 0 && *end == '\0')
                    return m_Document.Uint64(u);
            }
            errno = 0;
        }
        // Plain strtod follows the process locale, where the decimal sign may be a comma and "1.5"
        // would stop at the point. The "C" locale is created once and kept; if that fails, every
        // number reaching this line is refused.
        static const locale_t s_C = newlocale(LC_ALL_MASK, "C", nullptr);
        double d = s_C ? strtod_l(text.c_str(), &end, s_C) : 0.0;
        return s_C && *end == '\0' && Double(d);
    }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return m_Document.String(s, n, copy); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return m_Document.Key(s, n, copy); }
    bool StartObject() { return Enter() && m_Document.StartObject(); }
    bool EndObject(rapidjson::SizeType n)
    {
        --m_uDepth;
        return m_Document.EndObject(n);
    }
    bool StartArray() { return Enter() && m_Document.StartArray(); }
    bool EndArray(rapidjson::SizeType n)
    {
        --m_uDepth;
        return m_Document.EndArray(n);
    }

private:
    // Objects and arrays share one count, raised before the test: level 64 is accepted, level 65
    // ends the parse. The limit also bounds the recursion when a parsed document is later copied
    // or written.
    bool Enter() { return ++m_uDepth <= kTkmpMaxDepth; }

    TkmpDocument& m_Document;
    unsigned m_uDepth = 0;
};

// Generator of TkmpDocument::Populate: one parse of the text.
class BoundedParse {
public:
    explicit BoundedParse(const char* text) : m_Text(text) {}

    bool operator()(TkmpDocument& document)
    {
        BoundedHandler handler(document);
        rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator> reader;
        rapidjson::GenericStringStream<rapidjson::UTF8<>> stream(m_Text);
        // The first flag keeps the parser state off the call stack, the second sends each number
        // to RawNumber. Text after the root value, other than whitespace, is an error too.
        m_bOk = !reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, handler)
                     .IsError();
        return m_bOk;
    }

    bool Ok() const { return m_bOk; }

private:
    const char* m_Text;
    bool m_bOk = false;
};

}  // namespace

// kTkmpMissingStatus, 22, is not in this list, so an answer given that default counts as failed.
bool TkmpStatusIsSuccess(uint32_t status) { return status == 0 || status == 12 || status == 21 || status == 255; }

// Recurses through arrays and objects and copies strings and names into the allocator, so the
// result does not depend on the source's lifetime. The source must not lie inside the target,
// whose old content is destroyed before the elements are read.
void TkmpCopyValue(TkmpValue& target, const TkmpValue& source, TkmpDocument::AllocatorType& allocator)
{
    switch (source.GetType()) {
    case rapidjson::kNullType: target.SetNull(); break;
    case rapidjson::kFalseType: target.SetBool(false); break;
    case rapidjson::kTrueType: target.SetBool(true); break;
    case rapidjson::kStringType: target.SetString(source.GetString(), source.GetStringLength(), allocator); break;
    case rapidjson::kNumberType:
        // The order matters: the unsigned test takes all non-negative integers, even those above
        // the signed range, the signed one then takes the negatives. Reading large integers as
        // double would lose digits beyond 2^53.
        if (source.IsUint64())
            target.SetUint64(source.GetUint64());
        else if (source.IsInt64())
            target.SetInt64(source.GetInt64());
        else
            target.SetDouble(source.GetDouble());
        break;
    case rapidjson::kArrayType:
        target.SetArray();
        for (const TkmpValue& element : source.GetArray()) {
            TkmpValue copy;
            TkmpCopyValue(copy, element, allocator);
            // PushBack moves the value and leaves the local one null, so the nested copy is not
            // duplicated again.
            target.PushBack(copy, allocator);
        }
        break;
    case rapidjson::kObjectType:
        target.SetObject();
        for (const auto& member : source.GetObject()) {
            TkmpValue name(member.name.GetString(), member.name.GetStringLength(), allocator);
            TkmpValue copy;
            TkmpCopyValue(copy, member.value, allocator);
            target.AddMember(name, copy, allocator);
        }
        break;
    default: target.SetNull(); break;
    }
}

TkmpMessage::TkmpMessage() : m_Document(nullptr, kParseStackCapacity)
{
    MakeEmptyEnvelope();
    Serialize();
}

// With 0xF053 and two zeros the text becomes {"SIP":{"V":1,"CMD":[{"OC":61523}]}}. An opcode of 0
// is still written, because only the other two are dropped when zero.
TkmpMessage::TkmpMessage(uint32_t opcode, uint32_t extension, uint32_t objectId)
    : m_Document(nullptr, kParseStackCapacity)
{
    MakeEmptyEnvelope();
    TkmpValue& command = CurrentCommand();
    SetUIntMember(command, TKMP_KEY_OC, opcode, false);
    SetUIntMember(command, TKMP_KEY_OE, extension, true);
    SetUIntMember(command, TKMP_KEY_OI, objectId, true);
    Serialize();
}

// Replaces the whole document, so references taken from it earlier become invalid. The command
// index and the text stay as they are; callers update those themselves.
void TkmpMessage::MakeEmptyEnvelope()
{
    TkmpDocument::AllocatorType& a = Allocator();
    m_Document.SetObject();
    TkmpValue sip(rapidjson::kObjectType);
    sip.AddMember(TKMP_KEY_VERSION, kTkmpProtocolVersion, a);
    sip.AddMember(TKMP_KEY_CMD, TkmpValue(rapidjson::kArrayType), a);
    m_Document.AddMember(TKMP_KEY_SIP, sip, a);
}

// Other members of a valid envelope survive; an invalid one is replaced entirely. The text keeps
// the old commands until the next Serialize or ParseText.
void TkmpMessage::ClearCommands()
{
    m_u32CommandIndex = 0;
    if (!IsValidEnvelope()) {
        MakeEmptyEnvelope();
        return;
    }
    TkmpValue& sip = m_Document[TKMP_KEY_SIP];
    TkmpValue::MemberIterator it = sip.FindMember(TKMP_KEY_CMD);
    if (it == sip.MemberEnd())
        sip.AddMember(TKMP_KEY_CMD, TkmpValue(rapidjson::kArrayType), Allocator());
    else
        it->value.SetArray();
}

// Repairs whatever is lacking on the way: an invalid envelope is replaced, and a "CMD" that is no
// array becomes an empty one. The returned reference holds only until the array grows or is
// cleared. An existing element may be something other than an object, which is why the setters
// test for that.
TkmpValue& TkmpMessage::CurrentCommand()
{
    TkmpDocument::AllocatorType& a = Allocator();
    if (!IsValidEnvelope())
        MakeEmptyEnvelope();
    TkmpValue& sip = m_Document[TKMP_KEY_SIP];
    TkmpValue::MemberIterator it = sip.FindMember(TKMP_KEY_CMD);
    if (it == sip.MemberEnd()) {
        sip.AddMember(TKMP_KEY_CMD, TkmpValue(rapidjson::kArrayType), a);
        // Adding may move the member storage, so the iterator has to be looked up again.
        it = sip.FindMember(TKMP_KEY_CMD);
    }
    if (!it->value.IsArray())
        it->value.SetArray();
    TkmpValue& commands = it->value;
    // Index 2 on an empty array appends three objects, since "CMD" can have no gaps.
    while (commands.Size() <= m_u32CommandIndex)
        commands.PushBack(TkmpValue(rapidjson::kObjectType), a);
    return commands[m_u32CommandIndex];
}

// Returns false only when the command is no object; removing an absent key is a success. A new key
// is copied into the document, so the caller's string need not outlive the call.
bool TkmpMessage::SetUIntMember(TkmpValue& command, const char* key, uint32_t value, bool removeIfZero)
{
    if (!command.IsObject())
        return false;
    TkmpValue::MemberIterator it = command.FindMember(key);
    if (value == 0 && removeIfZero) {
        // RapidJSON fills the gap with the last member, so the order of members in the text can
        // change.
        if (it != command.MemberEnd())
            command.RemoveMember(it);
        return true;
    }
    if (it != command.MemberEnd())
        it->value.SetUint(value);
    else
        command.AddMember(TkmpValue(key, Allocator()), TkmpValue(value), Allocator());
    return true;
}

void TkmpMessage::RemoveMember(TkmpValue& command, const char* key)
{
    if (command.IsObject())
        command.RemoveMember(key);
}

void TkmpMessage::SetData(TkmpValue& command, const TkmpValue& value)
{
    if (!command.IsObject())
        return;
    TkmpValue copy;
    // Copied before the old "DA" is replaced, so the value may be that very "DA" or a part of it.
    TkmpCopyValue(copy, value, Allocator());
    TkmpValue::MemberIterator it = command.FindMember(TKMP_KEY_DA);
    if (it != command.MemberEnd())
        it->value = copy;
    else
        command.AddMember(TKMP_KEY_DA, copy, Allocator());
}

const TkmpValue* TkmpMessage::Command(uint32_t index) const
{
    const TkmpValue* sip = FindMember(m_Document, TKMP_KEY_SIP);
    const TkmpValue* commands = sip ? FindMember(*sip, TKMP_KEY_CMD) : nullptr;
    if (!commands || !commands->IsArray() || index >= commands->Size())
        return nullptr;
    return &(*commands)[index];
}

const TkmpValue* TkmpMessage::Data(uint32_t index) const
{
    const TkmpValue* command = Command(index);
    return command ? FindMember(*command, TKMP_KEY_DA) : nullptr;
}

bool TkmpMessage::HasMember(uint32_t index, const char* key) const { return Member(index, key) != nullptr; }

const TkmpValue* TkmpMessage::Member(uint32_t index, const char* key) const
{
    const TkmpValue* command = Command(index);
    return command ? FindMember(*command, key) : nullptr;
}

// Strings go through StringToUInt, so "0x10" gives 16 and unreadable text gives 0, not the
// default. Wider integers keep their low 32 bits: 4294967297 becomes 1, and -1 becomes 4294967295.
// Fractions, booleans and null give the default.
uint32_t TkmpMessage::GetUIntMember(uint32_t index, const char* key, uint32_t defaultValue) const
{
    const TkmpValue* command = Command(index);
    const TkmpValue* v = command ? FindMember(*command, key) : nullptr;
    if (!v)
        return defaultValue;
    if (v->IsString())
        return StringToUInt(v->GetString());
    if (v->IsUint64())
        return static_cast<uint32_t>(v->GetUint64());
    if (v->IsInt64())
        return static_cast<uint32_t>(v->GetInt64());
    return defaultValue;
}

int TkmpMessage::GetDataType(uint32_t index) const
{
    const TkmpValue* data = Data(index);
    // The cast relies on TkmpDataType having the same numbering as RapidJSON's Type. An absent
    // "DA" and an explicit null give the same answer.
    return data ? static_cast<int>(data->GetType()) : TKMP_DATA_NULL;
}

uint32_t TkmpMessage::GetDataSize(uint32_t index) const
{
    const TkmpValue* data = Data(index);
    if (!data)
        return 0;
    if (data->IsInt64() || data->IsUint64())
        return 8;
    if (data->IsString())
        return data->GetStringLength() + 1;
    if (data->IsBool())
        return 1;
    if (data->IsArray()) {
        uint32_t size = 0;
        if (data->Empty())
            return 0;
        // The first element decides how the array is read. Strings count with their terminators
        // plus one closing zero, as GetDataBytes writes them: ["ab","c"] gives 3 + 2 + 1 = 6.
        if ((*data)[0].IsString()) {
            for (const TkmpValue& e : data->GetArray())
                if (e.IsString())
                    size += e.GetStringLength() + 1;
            return size + 1;
        }
        // Adds up the width of each unsigned element: [1,300,70000] gives 1 + 2 + 4 = 7.
        for (const TkmpValue& e : data->GetArray())
            if (e.IsUint64())
                size += NumberWidth(e.GetUint64());
        return size;
    }
    const TkmpValue* raw = FindMember(*data, TKMP_KEY_RAW);
    if (raw && raw->IsArray())
        return raw->Size();
    return 0;
}

// Integers outside 32 bits and fractions fall through to the "RAW" lookup, which finds nothing in
// a number, so the answer is false. The output is then left unchanged.
bool TkmpMessage::GetDataUInt(uint32_t index, uint32_t& value) const
{
    const TkmpValue* data = Data(index);
    if (!data)
        return false;
    if (data->IsBool()) {
        value = data->GetBool() ? 1 : 0;
        return true;
    }
    if (data->IsUint()) {
        value = data->GetUint();
        return true;
    }
    if (data->IsInt()) {
        value = static_cast<uint32_t>(data->GetInt());
        return true;
    }
    const TkmpValue* raw = FindMember(*data, TKMP_KEY_RAW);
    if (!raw || !raw->IsArray() || raw->Empty())
        return false;
    const uint32_t n = raw->Size();
    if (n == 1) {
        // A single element is not cut to a byte: [300] gives 300.
        value = static_cast<uint32_t>(ElementUInt((*raw)[0]));
    } else if (n == 2) {
        // Low byte first: [0x34,0x12] gives 0x1234.
        value = static_cast<uint32_t>((ElementUInt((*raw)[0]) + (ElementUInt((*raw)[1]) << 8)) & 0xFFFF);
    } else {
        value = 0;
        // At most four bytes are used, lowest first, and later ones are ignored: [1,2,3] gives
        // 0x030201, or 197121.
        for (uint32_t i = 0; i < 4 && i < n; ++i)
            value |= static_cast<uint32_t>(ElementUInt((*raw)[i]) & 0xFF) << (8 * i);
    }
    return true;
}

// The output is cleared even when the answer is false. True does not promise any bytes: an object
// without "RAW" or an empty array succeeds with none. Negative or fractional numbers, booleans and
// null answer false.
bool TkmpMessage::GetDataBytes(uint32_t index, std::vector<uint8_t>& bytes) const
{
    bytes.clear();
    const TkmpValue* data = Data(index);
    if (!data)
        return false;
    if (data->IsNumber()) {
        if (!data->IsUint64())
            return false;
        uint64_t v = data->GetUint64();
        // Lowest byte first, in the width the value needs: 300 gives 2C 01, and 70000 gives 70 11
        // 01 00.
        for (unsigned i = 0, n = NumberWidth(v); i < n; ++i)
            bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return true;
    }
    if (data->IsString()) {
        bytes.assign(data->GetString(), data->GetString() + data->GetStringLength());
        bytes.push_back(0);
        return true;
    }
    if (data->IsArray()) {
        if (data->Empty() || !(*data)[0].IsString())
            return true;
        for (const TkmpValue& e : data->GetArray()) {
            if (!e.IsString())
                continue;
            bytes.insert(bytes.end(), e.GetString(), e.GetString() + e.GetStringLength());
            bytes.push_back(0);
        }
        // The extra zero closes the list, so a reader finds its end at an empty string.
        bytes.push_back(0);
        return true;
    }
    if (data->IsObject()) {
        const TkmpValue* raw = FindMember(*data, TKMP_KEY_RAW);
        if (raw && raw->IsArray()) {
            // A value that is not an unsigned number ends the bytes.
            for (const TkmpValue& e : raw->GetArray()) {
                if (!e.IsUint64())
                    break;
                bytes.push_back(static_cast<uint8_t>(e.GetUint64()));
            }
        }
        return true;
    }
    return false;
}

bool TkmpMessage::Serialize()
{
    if (WriteCompact(m_Document, m_Text))
        return true;
    m_bParseError = true;
    return false;
}

// Null is treated as empty text, which fails to parse. Old commands are gone either way, and the
// stored text is the document written back compactly, so its spacing can differ from the input.
bool TkmpMessage::ParseText(const char* text)
{
    ClearCommands();
    BoundedParse parse(text ? text : "");
    m_Document.Populate(parse);
    bool ok = parse.Ok() && m_Document.IsObject() && IsValidEnvelope();
    // Covers broken JSON as well as well-formed JSON with a wrong envelope, so a refused answer
    // leaves no content for the getters.
    if (!ok)
        MakeEmptyEnvelope();
    m_u32CommandIndex = 0;
    // A document that cannot be written back is no answer either.
    if (!WriteCompact(m_Document, m_Text)) {
        ok = false;
        MakeEmptyEnvelope();
        WriteCompact(m_Document, m_Text);
    }
    m_bParseError = !ok;
    return ok;
}

// "CMD" is not required here, so callers cope with its absence. The version must be an integer:
// 1.0 is stored as a double and is rejected.
bool TkmpMessage::IsValidEnvelope() const
{
    const TkmpValue* sip = FindMember(m_Document, TKMP_KEY_SIP);
    if (!sip || !sip->IsObject())
        return false;
    const TkmpValue* version = FindMember(*sip, TKMP_KEY_VERSION);
    return version && version->IsInt64() && version->GetInt64() == kTkmpProtocolVersion;
}

TkmpPayload::TkmpPayload()
{
    m_Document.SetObject();
    Update();
}

// Has to run after every change, since both the text and the wrapped flag derive from the
// document.
void TkmpPayload::Update()
{
    // {"A":{"x":1}} is wrapped; {"A":1} and {} are not. The setters store only numbers and strings
    // and cannot alter this; AssignFrom can. The tests run in this order because the later ones
    // need an object with a member.
    m_bWrapped = m_Document.IsObject() && m_Document.MemberCount() == 1 && m_Document.MemberBegin()->value.IsObject();
    TkmpStringBuffer buffer;
    rapidjson::PrettyWriter<TkmpStringBuffer, rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator> writer(
        buffer);
    m_Document.Accept(writer);
    m_Text.assign(buffer.GetString(), buffer.GetSize());
}

// Accepts any JSON value, but with a root that is no object the setters refuse to work. The value
// must not come from this same payload, whose content is overwritten during the copy.
void TkmpPayload::AssignFrom(const TkmpValue& value)
{
    TkmpCopyValue(m_Document, value, m_Document.GetAllocator());
    Update();
}

// Changes made directly through this reference do not reach the text; the setters call Update for
// that.
TkmpValue& TkmpPayload::Target()
{
    if (m_bWrapped)
        return m_Document.MemberBegin()->value;
    return m_Document;
}

bool TkmpPayload::SetIntMember(const char* key, uint32_t value, bool isSigned)
{
    if (!key || !*key || !m_Document.IsObject())
        return false;
    TkmpValue& target = Target();
    TkmpValue number;
    // The same 32 bits are read either way: 0xFFFFFFFF is stored as -1 when signed, and as
    // 4294967295 otherwise.
    if (isSigned)
        number.SetInt(static_cast<int32_t>(value));
    else
        number.SetUint(value);
    TkmpValue::MemberIterator it = target.FindMember(key);
    if (it != target.MemberEnd()) {
        // An existing member keeps its kind: a number never replaces a string or an object, and
        // nothing changes on refusal.
        if (!it->value.IsNumber())
            return false;
        it->value = number;
    } else {
        target.AddMember(TkmpValue(key, m_Document.GetAllocator()), number, m_Document.GetAllocator());
    }
    Update();
    return true;
}

bool TkmpPayload::SetStringMember(const char* key, const char* value)
{
    if (!key || !*key || !value || !m_Document.IsObject())
        return false;
    TkmpValue& target = Target();
    // Copies the characters into the payload, so the caller's buffer may be released afterwards.
    TkmpValue text(value, m_Document.GetAllocator());
    TkmpValue::MemberIterator it = target.FindMember(key);
    if (it != target.MemberEnd()) {
        if (!it->value.IsString())
            return false;
        it->value = text;
    } else {
        target.AddMember(TkmpValue(key, m_Document.GetAllocator()), text, m_Document.GetAllocator());
    }
    Update();
    return true;
}

bool TkmpPayload::GetStringMember(const char* key, std::string& value)
{
    const TkmpValue* v = FindMember(Target(), key);
    if (!v || !v->IsString())
        return false;
    // Uses the stored length, so text with an embedded zero character is returned in full.
    value.assign(v->GetString(), v->GetStringLength());
    return true;
}
