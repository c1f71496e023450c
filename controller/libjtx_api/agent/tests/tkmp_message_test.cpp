// TKMP messages and payloads: the envelope, the member and data readers for
// every form of "DA", parsing with its fall-back and the payload object.
#include <stdlib.h>

#include <limits>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "TkmpMessage.h"

namespace {

// A message holding the answer {"SIP":{"V":1,"CMD":[{<command>}]}}.
struct Answer {
    TkmpMessage m;
    // Wraps one command's members in the fixed envelope and parses it, so a test passes only the
    // inside of the command object. The parse result is dropped, so a malformed command shows up
    // as defaults in the readers, not as an error here.
    explicit Answer(const std::string& command)
    {
        m.ParseText(("{\"SIP\":{\"V\":1,\"CMD\":[{" + command + "}]}}").c_str());
    }
};

// Checks how a message is built and edited. The tree and its text are separate: edits through
// SetUIntMember reach Text() only after Serialize().
TEST(TkmpMessage, BuildsTheEnvelope)
{
    // A zero second or third argument leaves "OE" or "OI" out altogether. 0xF051 is written in
    // decimal as 61521.
    EXPECT_EQ(TkmpMessage(0xF051, 0, 0).Text(), "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":61521}]}}");
    EXPECT_EQ(TkmpMessage(0x0C41, 8, 0x1234).Text(),
              "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":3137,\"OE\":8,\"OI\":4660}]}}");
    EXPECT_EQ(TkmpMessage().Text(), "{\"SIP\":{\"V\":1,\"CMD\":[]}}");

    TkmpMessage m(0xF050, 0, 0);
    TkmpValue& c = m.CurrentCommand();
    // The last argument decides what 0 means: true drops the member or leaves it absent, false
    // stores the 0.
    EXPECT_TRUE(m.SetUIntMember(c, "TO", 0, true));   // missing key, nothing changes
    EXPECT_TRUE(m.SetUIntMember(c, "ST", 0, false));  // kept when 0
    EXPECT_TRUE(m.SetUIntMember(c, "CA", 7, true));
    // The existing "ST" is overwritten where it stands, so it still comes before "CA" although it
    // was set later.
    EXPECT_TRUE(m.SetUIntMember(c, "ST", 5, true));
    m.Serialize();
    EXPECT_EQ(m.Text(), "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":61520,\"ST\":5,\"CA\":7}]}}");
    // Removal moves the last member into the gap.
    EXPECT_TRUE(m.SetUIntMember(c, "OC", 0, true));
    m.Serialize();
    EXPECT_EQ(m.Text(), "{\"SIP\":{\"V\":1,\"CMD\":[{\"CA\":7,\"ST\":5}]}}");
    TkmpValue number(3u);
    // A value that is not an object cannot take members, and the setter reports that with false.
    EXPECT_FALSE(m.SetUIntMember(number, "ST", 1, false));

    // The current command beyond the array's end extends it with empty objects.
    m.m_u32CommandIndex = 2;
    // With index 2 and one command present, CurrentCommand() adds an empty object at 1 and the one
    // being filled at 2.
    m.SetUIntMember(m.CurrentCommand(), "OC", 1, false);
    m.Serialize();
    EXPECT_EQ(m.Text(), "{\"SIP\":{\"V\":1,\"CMD\":[{\"CA\":7,\"ST\":5},{},{\"OC\":1}]}}");
}

TEST(TkmpMessage, InvalidAnswersLeaveTheEmptyEnvelope)
{
    // Each text fails at a different stage: syntax, empty input, root type, missing "SIP", "SIP"
    // not an object, wrong version number, version as a string, and text after the document.
    const char* texts[] = {
        "not JSON",
        "",
        "[1,2]",
        "{\"X\":{}}",
        "{\"SIP\":3}",
        "{\"SIP\":{\"V\":2,\"CMD\":[{\"ST\":0}]}}",
        "{\"SIP\":{\"V\":\"1\",\"CMD\":[{\"ST\":0}]}}",
        "{\"SIP\":{\"V\":1,\"CMD\":[{\"ST\":0}]}} trailing",
    };
    for (const char* text : texts) {
        TkmpMessage m(0xF051, 0, 0);
        // The message starts with a command and a nonzero index, so the checks below prove that a
        // failed parse discards both.
        m.m_u32CommandIndex = 1;
        m.ParseText(text);
        EXPECT_EQ(m.Text(), "{\"SIP\":{\"V\":1,\"CMD\":[]}}") << text;
        EXPECT_EQ(m.m_u32CommandIndex, 0u);
        // With no command left, the reader hands back the caller's default. Two different defaults
        // show that the result is not a fixed error value.
        EXPECT_EQ(m.GetUIntMember(0, "ST", 22), 22u) << text;
        EXPECT_EQ(m.GetUIntMember(0, "EC", 0), 0u) << text;
    }
    Answer ok("\"OC\":61521, \"ST\":0");
    EXPECT_TRUE(ok.m.IsValidEnvelope());
    EXPECT_EQ(ok.m.Text(), "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":61521,\"ST\":0}]}}");
}

// Places the given JSON text unchanged as "DA" in a valid answer with status 0, so a parse failure
// can only come from that text.
std::string WithData(const std::string& da)
{
    return "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":61521,\"ST\":0,\"DA\":" + da + "}]}}";
}

// Builds nested arrays, for example "[[]]" for depth 2, or just "[[" when not closed.
std::string Nested(size_t depth, bool closed)
{
    return std::string(depth, '[') + (closed ? std::string(depth, ']') : "");
}

// Builds nested objects around the number 1, for example {"a":{"a":1}} for depth 2.
std::string NestedObjects(size_t depth)
{
    std::string text;
    for (size_t i = 0; i < depth; ++i)
        text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
}

// Nesting is bounded and parsed without recursion; a number that cannot be
// written back is no answer either. Each leaves the empty envelope.
TEST(TkmpMessage, DeepOrUnwritableAnswersAreParseErrors)
{
    // The four outer levels are the root object, "SIP", the "CMD" array and the command object. So
    // 60 arrays reach exactly 64 and pass, while 61 reach 65 and fail. The huge depths would
    // exhaust the stack of a recursive parser. 2e308 lies beyond the range of a double, while the
    // last case is the largest finite one.
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        // The envelope and its command take 4 of the 64 levels.
        {"60 arrays", WithData(Nested(60, true)), true},
        {"61 arrays", WithData(Nested(61, true)), false},
        {"100,000 arrays", WithData(Nested(100000, true)), false},
        {"a million unclosed", WithData(Nested(1000000, false)), false},
        {"70,000 objects", WithData(NestedObjects(70000)), false},
        {"infinity", WithData("2e308"), false},
        {"negative infinity", WithData("-1e400"), false},
        {"largest double", WithData("1.7976931348623157e308"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TkmpMessage m(0xF051, 0, 0);
        EXPECT_EQ(m.ParseText(c.text.c_str()), c.ok);
        EXPECT_EQ(m.HasParseError(), !c.ok);
        if (c.ok) {
            TkmpMessage again;
            // Accepted text must also survive being written: the output parses again and gives the
            // same output.
            EXPECT_TRUE(again.ParseText(m.Text().c_str()));
            EXPECT_EQ(again.Text(), m.Text());
        } else {
            EXPECT_EQ(m.Text(), "{\"SIP\":{\"V\":1,\"CMD\":[]}}");
            EXPECT_EQ(m.GetUIntMember(0, "ST", 22), 22u);
        }
    }
    // A good text afterwards parses again.
    TkmpMessage m;
    // The same object is used twice to show that a failed parse leaves no lasting error state.
    EXPECT_FALSE(m.ParseText(WithData("2e308").c_str()));
    EXPECT_TRUE(m.ParseText(WithData("1").c_str()));
    EXPECT_FALSE(m.HasParseError());
}

// Puts infinity straight into the tree, since ParseText would refuse it. Serialize() then has to
// fail, raise the error flag and leave the earlier text untouched, so Text() never returns half a
// document.
TEST(TkmpMessage, DocumentThatCannotBeWrittenKeepsTheLastGoodText)
{
    TkmpMessage m(0xF051, 0, 0);
    const std::string good = m.Text();
    m.CurrentCommand().AddMember("DA", TkmpValue(std::numeric_limits<double>::infinity()), m.Allocator());
    EXPECT_FALSE(m.Serialize());
    EXPECT_TRUE(m.HasParseError());
    EXPECT_EQ(m.Text(), good);
}

// A number is read as the nearest double: what is written back reads back
// as the same number, and the text stays the same after a second round.
TEST(TkmpMessage, NumbersSurviveTheRoundTrip)
{
    // The values sit at the edges of the double format: the largest, the smallest normal and the
    // smallest subnormal number. 9007199254740993 is 2^53 + 1, which no double holds, so it must
    // be rounded the same way each time.
    for (const char* number :
         {"6.156000000641768e20", "615600000064176800000.0", "1.7976931348623157e308", "2.2250738585072014e-308",
          "5e-324", "0.1", "9007199254740993.0", "123456789012345680000.0"}) {
        TkmpMessage m;
        ASSERT_TRUE(m.ParseText((std::string("{\"SIP\":{\"V\":1,\"X\":") + number + "}}").c_str())) << number;
        const std::string text = m.Text();
        TkmpMessage again;
        ASSERT_TRUE(again.ParseText(text.c_str())) << text;
        EXPECT_EQ(again.Text(), text) << number;
        const size_t at = text.find("\"X\":");
        ASSERT_NE(at, std::string::npos) << text;
        // The offset 4 skips the characters "X": with both quotes, and strtod stops at the closing
        // brace. The comparison is exact on purpose, as a tolerance would hide an error in the
        // last bit.
        EXPECT_EQ(strtod(text.c_str() + at + 4, nullptr), strtod(number, nullptr)) << number << " written as " << text;
    }
}

TEST(TkmpMessage, ReadsUnsignedMembers)
{
    // Strings follow the C prefixes: "0x" is hexadecimal, a leading 0 octal, anything else
    // decimal, and reading stops at the first unfit character. So "019" gives 1, and "abc" gives 0
    // rather than the default. Integers keep their low 32 bits: 4294967297 becomes 1. Fractions,
    // booleans, null and arrays give the default.
    struct Case {
        const char* value;
        uint32_t expected;
    } cases[] = {
        {"\"0x1F\"", 0x1F}, {"\"0XfF\"", 0xFF}, {"\"0x\"", 0}, {"\"017\"", 017}, {"\"0\"", 0},      {"\"019\"", 01},
        {"\"42abc\"", 42},  {"\"abc\"", 0},     {"\"-5\"", 0}, {"\"\"", 0},      {"4294967297", 1}, {"-1", 0xFFFFFFFF},
        {"1.5", 99},        {"true", 99},       {"null", 99},  {"[1]", 99},      {"12", 12},
    };
    for (const Case& c : cases) {
        Answer a(std::string("\"ST\":") + c.value);
        EXPECT_EQ(a.m.GetUIntMember(0, "ST", 99), c.expected) << c.value;
    }
    Answer a("\"ST\":1");
    // A missing member and a missing command are treated alike: both yield the default.
    EXPECT_EQ(a.m.GetUIntMember(0, "EC", 7), 7u);
    EXPECT_EQ(a.m.GetUIntMember(1, "ST", 7), 7u);
}

std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string out;
    // Room for two hex digits, the blank and the terminating NUL.
    char b[4];
    for (uint8_t v : bytes) {
        snprintf(b, sizeof b, "%02X ", v);
        out += b;
    }
    return out;
}

TEST(TkmpMessage, ReadsEveryDataForm)
{
    // Integers give the fewest of 1, 2, 4 or 8 little-endian bytes, so 300 is 2C 01, yet their
    // size is reported as 8. Strings count their NUL, and a string list ends with one more. For
    // "RAW", the number is built from the first four elements, low byte first, with a non-number
    // counting as 0; the byte reader stops at such an element instead. So [258,1,"x",4] reads as
    // 0x04000102 but gives only the bytes 02 01.
    struct Case {
        const char* da;
        int type;
        uint32_t size;
        bool hasUInt;
        uint32_t uintValue;
        bool hasBytes;
        const char* bytes;
    } cases[] = {
        {nullptr, 0, 0, false, 0, false, ""},
        {"300", 6, 8, true, 300, true, "2C 01 "},
        {"255", 6, 8, true, 255, true, "FF "},
        {"70000", 6, 8, true, 70000, true, "70 11 01 00 "},
        {"4294967296", 6, 8, false, 0, true, "00 00 00 00 01 00 00 00 "},
        {"-2", 6, 8, true, 0xFFFFFFFE, false, ""},
        {"1.5", 6, 0, false, 0, false, ""},
        {"\"ab\"", 5, 3, false, 0, true, "61 62 00 "},
        {"[\"a\",\"b\"]", 4, 5, false, 0, true, "61 00 62 00 00 "},
        {"[1,300]", 4, 3, false, 0, true, ""},
        {"[]", 4, 0, false, 0, true, ""},
        {"{\"RAW\":[1,2,3]}", 3, 3, true, 0x030201, true, "01 02 03 "},
        {"{\"RAW\":[1,2]}", 3, 2, true, 0x0201, true, "01 02 "},
        {"{\"RAW\":[7]}", 3, 1, true, 7, true, "07 "},
        {"{\"RAW\":[1,2,3,4,5]}", 3, 5, true, 0x04030201, true, "01 02 03 04 05 "},
        {"{\"RAW\":[]}", 3, 0, false, 0, true, ""},
        {"{\"RAW\":[\"x\",1]}", 3, 2, true, 0x0100, true, ""},
        {"{\"RAW\":[258,1,\"x\",4]}", 3, 4, true, 0x04000102, true, "02 01 "},
        {"{\"DriverName\":\"x\"}", 3, 0, false, 0, true, ""},
        {"true", 2, 1, true, 1, false, ""},
        {"false", 1, 1, true, 0, false, ""},
        {"null", 0, 0, false, 0, false, ""},
    };
    for (const Case& c : cases) {
        Answer a(c.da ? std::string("\"ST\":0,\"DA\":") + c.da : std::string("\"ST\":0"));
        const char* name = c.da ? c.da : "(none)";
        EXPECT_EQ(a.m.GetDataType(0), c.type) << name;
        EXPECT_EQ(a.m.GetDataSize(0), c.size) << name;
        uint32_t v = 0xDEAD;
        EXPECT_EQ(a.m.GetDataUInt(0, v), c.hasUInt) << name;
        // The output value is compared only on success; on failure the test makes no demand on it.
        if (c.hasUInt) {
            EXPECT_EQ(v, c.uintValue) << name;
        }
        // Filled beforehand to prove that GetDataBytes empties the vector even when it returns
        // false, as for -2.
        std::vector<uint8_t> bytes = {9, 9};
        EXPECT_EQ(a.m.GetDataBytes(0, bytes), c.hasBytes) << name;
        EXPECT_EQ(Hex(bytes), c.bytes) << name;
    }
}

TEST(TkmpPayload, BuildsAndReadsObjects)
{
    TkmpPayload p;
    EXPECT_EQ(p.Text(), "{}");
    EXPECT_FALSE(p.IsWrapped());
    EXPECT_TRUE(p.SetIntMember("FileType", static_cast<uint32_t>(-3), true));
    EXPECT_TRUE(p.SetStringMember("LocalFilePath", "/tmp/a"));
    // 4000000000 does not fit a signed 32-bit number, so it shows that false writes the value as
    // unsigned.
    EXPECT_TRUE(p.SetIntMember("Size", 4000000000u, false));
    // Refused calls return false and leave the object as it was: an empty name, a null text, and a
    // change of an existing member's type. The text compared below confirms it.
    EXPECT_FALSE(p.SetIntMember("", 1, true));
    EXPECT_FALSE(p.SetStringMember("X", nullptr));
    EXPECT_FALSE(p.SetIntMember("LocalFilePath", 1, true));  // not numeric
    EXPECT_FALSE(p.SetStringMember("FileType", "text"));     // not a string
    EXPECT_TRUE(p.SetIntMember("FileType", 2, true));        // replaced in place
    EXPECT_EQ(p.Text(), "{\n    \"FileType\": 2,\n    \"LocalFilePath\": \"/tmp/a\",\n    \"Size\": 4000000000\n}");
    std::string s;
    EXPECT_TRUE(p.GetStringMember("LocalFilePath", s));
    EXPECT_EQ(s, "/tmp/a");
    EXPECT_FALSE(p.GetStringMember("FileType", s));

    // One member holding an object: the accessors address the inner object.
    Answer a(
        "\"ST\":0,\"DA\":{\"Driver\":{\"DriverName\":\"n\",\"DriverVersion\":\"v\",\"N\":-7,\"U\":18446744073709551615,"
        "\"F\":2.5,\"L\":[null,true,false,\"s\"]}}");
    TkmpPayload w;
    w.AssignFrom(*a.m.Data(0));
    // "Driver" is the only member and holds an object, so the payload counts as wrapped and names
    // are looked up one level down.
    EXPECT_TRUE(w.IsWrapped());
    EXPECT_TRUE(w.GetStringMember("DriverVersion", s));
    EXPECT_EQ(s, "v");
    EXPECT_TRUE(w.SetStringMember("DriverName", "m"));
    EXPECT_TRUE(w.GetStringMember("DriverName", s));
    EXPECT_EQ(s, "m");
    // Root() still returns the outer object, so the inner one has to be fetched by name. The
    // checks show that sign, full 64-bit range, fractions and array length survive AssignFrom.
    const TkmpValue& inner = w.Root()["Driver"];
    EXPECT_TRUE(inner["N"].IsInt64());
    EXPECT_EQ(inner["U"].GetUint64(), 18446744073709551615ull);
    EXPECT_DOUBLE_EQ(inner["F"].GetDouble(), 2.5);
    EXPECT_EQ(inner["L"].Size(), 4u);

    // Two members: not wrapped. A non-object root refuses members.
    Answer b("\"DA\":{\"A\":{},\"B\":1}");
    TkmpPayload two;
    two.AssignFrom(*b.m.Data(0));
    // "A" holds an object, but a second member beside it is enough to prevent wrapping.
    EXPECT_FALSE(two.IsWrapped());
    Answer c("\"DA\":[{\"DriverName\":\"x\"}]");
    TkmpPayload array;
    array.AssignFrom(*c.m.Data(0));
    EXPECT_FALSE(array.SetIntMember("A", 1, true));
    EXPECT_FALSE(array.GetStringMember("DriverName", s));

    // A payload copied into a message's "DA".
    TkmpMessage m(0xF052, 0, 0);
    // The payload's members appear in the message in compact form, although the payload's own
    // Text() is indented.
    m.SetData(m.CurrentCommand(), p.Root());
    m.Serialize();
    EXPECT_EQ(m.Text(), "{\"SIP\":{\"V\":1,\"CMD\":[{\"OC\":61522,\"DA\":{\"FileType\":2,\"LocalFilePath\":\"/tmp/"
                        "a\",\"Size\":4000000000}}]}}");
}

TEST(TkmpMessage, StatusRule)
{
    for (uint32_t st : {0u, 12u, 21u, 255u})
        EXPECT_TRUE(TkmpStatusIsSuccess(st)) << st;
    // 256 is included because cutting the status to eight bits would turn it into 0 and so into a
    // success.
    for (uint32_t st : {1u, 5u, 19u, 22u, 24u, 254u, 256u})
        EXPECT_FALSE(TkmpStatusIsSuccess(st)) << st;
}

}  // namespace
