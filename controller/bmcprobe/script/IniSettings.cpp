/*
 * Turns key=value entries into the fields of INI and answers questions about the stored values.
 * Three small visitors go through the one key table in INI::Keys: Preset marks numbers as not
 * given, Analyze stores an entry whose key matches, and Release frees the strings. The file scan
 * reaches Analyze through the free function IniAnalyzeLine, once per entry of the chosen section.
 * Strings are heap blocks owned by the object, with null for a value that was not given.
 */
#include "IniSettings.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {
// Lies outside the 0 and 1 that a value scan returns, so it can stand for "no name matched".
const unsigned short kNoKey = 0xFFFF;

struct Preset {
    void Num(const char*, INI_NUMBER* fields, unsigned short count)
    {
        for (unsigned short i = 0; i < count; ++i)
            fields[i] = kIniNotGiven;
    }
    // Nothing to do: the constructor has already zeroed the pointers.
    void Str(const char*, char**, unsigned short, unsigned short) {}
};

struct Release {
    void Num(const char*, INI_NUMBER*, unsigned short) {}
    void Str(const char*, char** fields, unsigned short, unsigned short count)
    {
        for (unsigned short i = 0; i < count; ++i) {
            free(fields[i]);
            fields[i] = nullptr;
        }
    }
};

// Offers one entry to every name of the table; result is handed through the names that do not
// match, so the outcome of the matching one survives to the end.
struct Analyze {
    char* key;
    char* value;
    unsigned short result = kNoKey;
    void Num(const char* name, INI_NUMBER* fields, unsigned short count)
    {
        result = ScanNum(result, key, value, name, fields, count);
    }
    void Str(const char* name, char** fields, unsigned short length, unsigned short count)
    {
        result = ScanStr(result, key, value, name, fields, length, count);
    }
};

// Reads "%2hX" pairs of text into bytes; false when fewer than count convert.
bool ReadHexBytes(const char* text, unsigned short count, unsigned char* bytes)
{
    for (unsigned short i = 0; i < count; ++i) {
        unsigned short v = 0;
        int used = 0;
        // %n does not count as a conversion, so a good pair answers 1, and used then moves text
        // past it.
        if (sscanf(text, "%2hX%n", &v, &used) != 1)
            return false;
        bytes[i] = static_cast<unsigned char>(v);
        text += used;
    }
    return true;
}
}  // namespace

INI::INI()
{
    memset(static_cast<void*>(this), 0, sizeof(*this));
    Preset p;
    Keys(p);
    for (unsigned short i = 0; i < kIniSensors; ++i) {
        // These defaults replace the kIniNotGiven that Keys has just set, so they must come after
        // it.
        m_nTemperatureLowerLimit[i] = 0;
        m_nFanSpeedUpperLimit[i] = 100000;
    }
    m_nLANChannel[0] = 1;
}

INI::~INI()
{
    Release r;
    Keys(r);
}

unsigned short INI::IniAnalyzeLine(char* key, char* value)
{
    Analyze a{key, value};
    Keys(a);
    // INIScanFile stops at a nonzero answer, so an unknown key ends the reading of the file.
    if (a.result == kNoKey)
        return INI_NO_KEY;
    return a.result == 1 ? INI_SYNTAX : INI_OK;
}

// A weak of 0 makes the answer 1 whatever the status, 1 turns the status list on, and anything
// else, kIniNotGiven included, follows SensorWeak. With weak not given and SensorWeak=1, status
// 8002h answers 0 and 8004h answers 1.
unsigned short INI::SensorWeakCheck(unsigned short status, INI_NUMBER weak) const
{
    if (weak == 0)
        return 1;
    if (weak != 1 && m_nSensorWeak[0] != 1)
        return 1;
    switch (status) {
    case 0x8001:
    case 0x8002:
    case 0x8003:
    case 0x8005:
    case 0x8006: return 0;
    default: return 1;
    }
}

// The first matching pattern decides: 0 normally, 1 when SELTest is 6, which turns the list into
// one of wanted entries. Patterns of other lengths, or with unreadable hex in pattern or mask, are
// passed over.
unsigned short INI::IsSignificant(const unsigned char* entry) const
{
    // Entry byte for each pair of a short pattern: pattern "6F07FFFFFF" with mask "FFFF000000"
    // matches when byte 12 is 6Fh and byte 10 is 07h, whatever bytes 13 to 15 hold.
    static const unsigned char kShortOffsets[5] = {12, 10, 13, 14, 15};
    static const char kAllOnes[] = "FFFFFFFFFFFFFFFFFFFFFFFFFFFF";
    const bool inverted = m_nSELTest[0] == 6;
    for (unsigned short k = 0; k < kIniSensors; ++k) {
        const char* pattern = m_sSELInsignificant[k];
        if (pattern == nullptr)
            continue;
        const char* mask = m_sSELInsignifiMask[k] != nullptr ? m_sSELInsignifiMask[k] : kAllOnes;
        unsigned char p[14], m[14];
        bool match = false;
        const size_t n = strlen(pattern);
        if (n == 10) {
            if (!ReadHexBytes(pattern, 5, p) || !ReadHexBytes(mask, 5, m))
                continue;
            match = entry[2] == 0x02;
            for (unsigned j = 0; j < 5 && match; ++j)
                match = (m[j] & p[j]) == (m[j] & entry[kShortOffsets[j]]);
        } else if (n == 28) {
            if (!ReadHexBytes(pattern, 14, p) || !ReadHexBytes(mask, 14, m))
                continue;
            match = true;
            // The long form starts at byte 2, so the record ID in bytes 0 and 1 is not compared.
            for (unsigned j = 0; j < 14 && match; ++j)
                match = (m[j] & p[j]) == (m[j] & entry[j + 2]);
        }
        if (match)
            return inverted ? 1 : 0;
    }
    return inverted ? 0 : 1;
}

unsigned short IniAnalyzeLine(char* key, char* value, void* context)
{
    return static_cast<INI*>(context)->IniAnalyzeLine(key, value);
}

// Names match by case, unlike section names. Positions left empty keep their number: "5,,7" sets
// fields 0 and 2 only. Items past count are dropped.
unsigned short ScanNum(unsigned short previous, char* key, char* value, const char* name, INI_NUMBER* fields,
                       unsigned short count)
{
    if (strcmp(key, name) != 0)
        return previous;
    return INIScanValue(value, count, nullptr, fields);
}

unsigned short ScanStr(unsigned short previous, char* key, char* value, const char* name, char** fields,
                       unsigned short length, unsigned short count)
{
    if (strcmp(key, name) != 0)
        return previous;
    for (unsigned short i = 0; i < count; ++i) {
        free(fields[i]);
        fields[i] = static_cast<char*>(malloc(length + 1u));
        if (fields[i] == nullptr)
            return 1;
        // INIScanValue takes the length of this filling as the room for the copy, so it must
        // contain no zero byte. A first character that is still '$' afterwards tells that no item
        // was copied.
        memset(fields[i], '$', length);
        fields[i][length] = '\0';
    }
    const unsigned short r = INIScanValue(value, count, fields, nullptr);
    if (r != 0)
        return r;
    for (unsigned short i = 0; i < count; ++i)
        if (fields[i][0] == '$') {
            free(fields[i]);
            fields[i] = nullptr;
        }
    return 0;
}

unsigned short SomeNumberPresent(unsigned short count, const INI_NUMBER* fields)
{
    for (unsigned short i = 0; i < count; ++i)
        if (fields[i] != kIniNotGiven)
            return 1;
    return 0;
}

// On failure, null text included, bytes stays untouched.
unsigned short ScanIP(const char* text, unsigned char* bytes)
{
    unsigned short a[4];
    if (text == nullptr || sscanf(text, "%hu.%hu.%hu.%hu", &a[0], &a[1], &a[2], &a[3]) != 4)
        return 1;
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(a[i]);
    return 0;
}

int EnableDisable(const char* text)
{
    if (strstr(text, "Disable") != nullptr)
        return 0;
    return strstr(text, "Enable") != nullptr ? 1 : -1;
}

// Words are found anywhere in text, by case and in the order given, so a word contained in another
// must come after it: "SuperUser" before "User".
unsigned short GetEnum(const char* text, unsigned count, ...)
{
    va_list args;
    va_start(args, count);
    unsigned short result = 0xFFFF;
    for (unsigned short i = 0; i < count; ++i) {
        const char* word = va_arg(args, const char*);
        const int value = va_arg(args, int);
        if (strstr(text, word) != nullptr) {
            result = static_cast<unsigned short>(value);
            break;
        }
    }
    va_end(args);
    return result;
}
