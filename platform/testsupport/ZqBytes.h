// Byte builders of the tests: little-endian words appended to or set in a
// byte vector, hexadecimal texts. Needs nothing but the standard library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zqtest {

typedef std::vector<uint8_t> Bytes;

// Appends the n low bytes of v, lowest first.
inline void PutLe(Bytes& b, uint64_t v, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void Put16(Bytes& b, uint16_t v) { PutLe(b, v, 2); }
inline void Put24(Bytes& b, uint32_t v) { PutLe(b, v, 3); }
inline void Put32(Bytes& b, uint32_t v) { PutLe(b, v, 4); }
inline void Put64(Bytes& b, uint64_t v) { PutLe(b, v, 8); }

// The n low bytes of v, lowest first.
inline Bytes LeBytes(uint64_t v, size_t n)
{
    Bytes b;
    PutLe(b, v, n);
    return b;
}

// Lower-case hexadecimal digits of a 32-bit word's bytes, lowest first.
inline std::string LeHex32(uint32_t v)
{
    static const char s_szDigits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 4; ++i) {
        const uint8_t b = static_cast<uint8_t>(v >> (8 * i));
        s += s_szDigits[b >> 4];
        s += s_szDigits[b & 0x0F];
    }
    return s;
}

// A text as a 32-bit length that counts the terminating zero, then the text and its zero.
inline void PutStr(Bytes& b, const char* psz)
{
    const size_t n = strlen(psz) + 1;
    Put32(b, static_cast<uint32_t>(n));
    b.insert(b.end(), psz, psz + n);
}

inline void Set16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void Set32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void Set64(Bytes& b, size_t at, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Upper-case hexadecimal digits of n bytes.
inline std::string ToHex(const void* p, size_t n)
{
    static const char s_szDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = static_cast<const uint8_t*>(p)[i];
        s += s_szDigits[b >> 4];
        s += s_szDigits[b & 0x0F];
    }
    return s;
}

// The bytes of a text of hexadecimal digit pairs; an odd last digit is left out.
inline Bytes FromHex(const std::string& sHex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < sHex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoul(sHex.substr(i, 2), nullptr, 16)));
    return b;
}

}  // namespace zqtest
