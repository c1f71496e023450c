/*
 * Encrypts, decrypts and authenticates byte buffers with single or triple DES, derives DES keys
 * from a table, and converts between bytes and hexadecimal text. The constructor fixes key, mode,
 * start vector and key table for the life of the object. crypt then copies the input to a scratch
 * buffer, pads it, and passes it to the ECB, CBC or MAC routine that the mode bits select. The
 * direction of the last crypt stays in the object and steers the public ECB and CBC calls. Key
 * derivation reads only the key table, so it works on an object built without a key. The random
 * generator serves to pick the selector of a new key.
 */
#include "CDes.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "WinTypes.h"

namespace {

// The volatile pointer keeps the compiler from dropping these writes as dead stores when the
// buffer is about to go out of use.
void Wipe(void* p, size_t n)
{
    volatile unsigned char* pb = static_cast<volatile unsigned char*>(p);
    while (n--)
        *pb++ = 0;
}

// Returns 0 to 15, or -1 for a character that is no hex digit, so callers must test the sign
// before they combine nibbles.
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

enum E_NOTATION { NOTATION_COPY, NOTATION_BLANK, NOTATION_H, NOTATION_0X, NOTATION_3H, NOTATION_PLAIN };

// Maps a format name to a notation without regard to case, so "00H" and "00h" are the same. A null
// or unknown name falls back to plain digit pairs rather than failing.
E_NOTATION NotationOf(const char* format)
{
    if (!format)
        return NOTATION_PLAIN;
    char szLower[10];
    // strncpy writes no terminator when the name has nine or more characters, so the last array
    // element is set by hand. No known name is that long, so the cut cannot turn an unknown name
    // into a known one.
    strncpy(szLower, format, 9);
    szLower[9] = '\0';
    _strlwr_s(szLower, sizeof(szLower));
    if (!strcmp(szLower, "aaa") || !strcmp(szLower, "binary"))
        return NOTATION_COPY;
    if (!strcmp(szLower, "00 "))
        return NOTATION_BLANK;
    if (!strcmp(szLower, "00h"))
        return NOTATION_H;
    if (!strcmp(szLower, "0x00"))
        return NOTATION_0X;
    if (!strcmp(szLower, "000h"))
        return NOTATION_3H;
    return NOTATION_PLAIN;
}

// One token of one or two hex digits; a lone digit is the high nibble.
bool TokenToByte(const std::string& token, std::vector<unsigned char>& out)
{
    if (token.empty() || token.size() > 2)
        return false;
    int hi = HexDigit(token[0]);
    // The missing low digit counts as 0: "7" gives 0x70, not 0x07.
    int lo = token.size() > 1 ? HexDigit(token[1]) : 0;
    // Both digits are checked before anything is appended, so a refused token adds no byte to out.
    if (hi < 0 || lo < 0)
        return false;
    out.push_back(static_cast<unsigned char>(hi << 4 | lo));
    return true;
}

// Splits at blanks only. Runs of blanks yield no empty tokens, while a tab stays inside its token
// and makes the later digit check fail.
std::vector<std::string> BlankTokens(const std::string& text)
{
    std::vector<std::string> tokens;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ')
            ++pos;
        size_t end = pos;
        while (end < text.size() && text[end] != ' ')
            ++end;
        if (end > pos)
            tokens.push_back(text.substr(pos, end - pos));
        pos = end;
    }
    return tokens;
}

// Turns text into bytes, appending to out as it goes. When it returns false, out may already hold
// the bytes of the tokens before the bad one, so the caller must discard it.
bool HexParse(const std::string& text, E_NOTATION notation, std::vector<unsigned char>& out)
{
    if (notation == NOTATION_0X) {
        // Two digits after each x.
        size_t pos = 0;
        bool fAny = false;
        while ((pos = text.find_first_of("xX", pos)) != std::string::npos) {
            // For "0x1F 0x2A" the first x is at 1, the token is "1F" and the search resumes at 4.
            // An x at the very end gives an empty token, which TokenToByte refuses.
            std::string token = text.substr(pos + 1, 2);
            if (!TokenToByte(token, out))
                return false;
            // The token may hold a single digit at the end of the text, so the step uses its real
            // size and pos never passes the end.
            pos += 1 + token.size();
            fAny = true;
        }
        // Text without any x is accepted only if it is empty or all blanks; "1F" is an error in
        // this notation.
        return fAny || BlankTokens(text).empty();
    }
    if (notation == NOTATION_H || notation == NOTATION_3H) {
        for (std::string token : BlankTokens(text)) {
            // A token needs at least one digit before the closing h, in either case.
            if (token.size() < 2 || tolower(static_cast<unsigned char>(token.back())) != 'h')
                return false;
            token.pop_back();
            // The three-digit form carries a leading zero: "01Fh" loses its h, then its 0, and
            // "1F" becomes 0x1F. A first digit other than 0 stays, and the token is then refused
            // as too long.
            if (notation == NOTATION_3H && token.size() == 3 && token[0] == '0')
                token.erase(0, 1);
            if (!TokenToByte(token, out))
                return false;
        }
        return true;
    }
    // Plain notation also takes this path as soon as the text holds a blank, so "1F 2A" parses
    // without a format name.
    if (notation == NOTATION_BLANK || text.find(' ') != std::string::npos) {
        for (const std::string& token : BlankTokens(text))
            if (!TokenToByte(token, out))
                return false;
        return true;
    }
    // Unseparated digits are taken in pairs. With an odd count the last one stands alone as a high
    // nibble: "ABC" gives 0xAB 0xC0.
    for (size_t pos = 0; pos < text.size(); pos += 2)
        if (!TokenToByte(text.substr(pos, 2), out))
            return false;
    return true;
}

}  // namespace

// Built-in key table, laid out as four rows of 256 bytes. RetrieveDESKey uses an entry both as a
// column number within its row and as key material. A record can be read again only with the table
// that made its key, so changed entries can cut off existing records.
const unsigned char CDes::s_abDefaultKeyTable[CDes::KEY_TABLE_SIZE] = {
    0xd6, 0x6b, 0x94, 0x9a, 0xc7, 0xc3, 0x12, 0xce, 0xbf, 0x2c, 0xf4, 0x16, 0xbf, 0x95, 0x01, 0xc5,
    0x8c, 0xfb, 0xb0, 0xb2, 0x60, 0x6d, 0x76, 0x16, 0x03, 0x77, 0x61, 0x74, 0x0b, 0xb6, 0xd0, 0xdd,
    0x5b, 0xf0, 0x87, 0x61, 0x1a, 0xa1, 0x96, 0x9a, 0xf0, 0xb3, 0x5e, 0xdf, 0x8a, 0xe1, 0xbb, 0x56,
    0x37, 0x1e, 0xef, 0xed, 0x23, 0x9f, 0x0e, 0x7b, 0x8d, 0x63, 0x31, 0xaa, 0xd6, 0x66, 0x4d, 0x20,
    0x38, 0xbe, 0xdd, 0x06, 0xb3, 0x41, 0x42, 0x02, 0xa8, 0x85, 0x21, 0x33, 0xbd, 0x81, 0x8c, 0x53,
    0xa8, 0xd7, 0xf3, 0xac, 0x1a, 0x0d, 0xb1, 0x13, 0x39, 0x0d, 0xeb, 0x0d, 0xf4, 0x38, 0x74, 0x5b,
    0x69, 0xc4, 0x85, 0x83, 0x65, 0x30, 0x77, 0x51, 0xdc, 0xbc, 0x87, 0x62, 0xeb, 0x55, 0xef, 0x87,
    0xbe, 0x4b, 0xd4, 0xd3, 0x5b, 0x53, 0x11, 0x82, 0xbd, 0x53, 0x81, 0xa5, 0x5d, 0xd0, 0x30, 0x18,
    0xd5, 0x49, 0x08, 0xef, 0x68, 0x8d, 0xd9, 0xa6, 0x47, 0x28, 0xf8, 0x90, 0x46, 0x36, 0xf7, 0x32,
    0x1a, 0xbf, 0xff, 0xb9, 0x2a, 0xfc, 0x5a, 0x19, 0x68, 0x4a, 0x46, 0x18, 0x15, 0x72, 0x94, 0xfb,
    0x50, 0x20, 0xbf, 0xe7, 0xa9, 0xa8, 0x3a, 0x05, 0xbe, 0x4b, 0x63, 0x4f, 0x91, 0x4c, 0x6f, 0xb8,
    0xda, 0x8c, 0x96, 0x9c, 0x61, 0x78, 0xc3, 0x7a, 0x39, 0x66, 0xff, 0x0a, 0x3f, 0x28, 0x44, 0x79,
    0xa7, 0xe6, 0x7e, 0x95, 0x58, 0x87, 0x78, 0x09, 0xc9, 0x5f, 0xca, 0xa5, 0x11, 0x31, 0x91, 0x96,
    0x76, 0x1d, 0x6a, 0x71, 0x3f, 0xc5, 0xa8, 0xba, 0x4e, 0xaf, 0x69, 0xa0, 0x58, 0x1e, 0xcb, 0x32,
    0x55, 0x49, 0x40, 0x53, 0xd7, 0x6f, 0xc6, 0xb1, 0x0d, 0x14, 0x2f, 0xbf, 0x70, 0x96, 0xcb, 0xa8,
    0x67, 0x57, 0xc7, 0x3a, 0x93, 0x9b, 0x2b, 0x03, 0xbb, 0x0f, 0x4f, 0xe4, 0x9f, 0x7f, 0x56, 0x44,
    0x97, 0x62, 0x59, 0x45, 0x16, 0xef, 0x0c, 0x42, 0x79, 0x23, 0x74, 0xfa, 0xa7, 0x5d, 0x6c, 0xbb,
    0x09, 0x30, 0x35, 0xdb, 0xaf, 0x7e, 0xe4, 0x26, 0x83, 0x37, 0xb0, 0xbb, 0x94, 0x76, 0x53, 0x92,
    0x70, 0x02, 0xe5, 0x6d, 0x45, 0x0f, 0x32, 0x48, 0x51, 0x2f, 0xee, 0xf4, 0x0c, 0xe0, 0x16, 0xf0,
    0x46, 0x5f, 0xa7, 0x7d, 0xb7, 0x79, 0xcf, 0x95, 0x44, 0xa8, 0x4c, 0x7c, 0x06, 0x4a, 0x6f, 0x30,
    0xbe, 0x53, 0xbe, 0x9f, 0xc9, 0x51, 0xbd, 0x11, 0x14, 0xa6, 0x63, 0x77, 0xa9, 0x4d, 0xd4, 0x57,
    0xd8, 0x0d, 0x27, 0x30, 0x47, 0x45, 0x98, 0x20, 0x1c, 0x8d, 0x56, 0xd1, 0x8b, 0xe6, 0xaa, 0xaa,
    0x5e, 0x24, 0xb2, 0xec, 0xd2, 0x8b, 0xe5, 0x8b, 0x04, 0x0d, 0x14, 0x14, 0x50, 0x00, 0x9b, 0xf0,
    0x66, 0x0c, 0x1e, 0x8e, 0x6a, 0xf3, 0xef, 0x4a, 0xd7, 0x3a, 0xaa, 0xbb, 0x93, 0x12, 0x45, 0x73,
    0x9c, 0x04, 0x92, 0x9a, 0x41, 0x14, 0x4d, 0x7e, 0xf4, 0x64, 0x21, 0x81, 0x43, 0x7e, 0x97, 0xb0,
    0x2a, 0xbd, 0x8e, 0x75, 0xb7, 0xca, 0x12, 0xa5, 0x98, 0x77, 0x82, 0x8b, 0x29, 0xe5, 0xa6, 0xcd,
    0xaa, 0x20, 0x1e, 0x6e, 0x1f, 0x3a, 0x61, 0xe7, 0x23, 0xff, 0x94, 0x34, 0xa4, 0x29, 0xc7, 0x5b,
    0xe4, 0xac, 0x18, 0x22, 0x3b, 0xbd, 0x34, 0xe8, 0x40, 0xfe, 0x2d, 0x7d, 0xa8, 0xcf, 0xe1, 0x33,
    0xa5, 0x6f, 0x6b, 0xcc, 0x4b, 0x74, 0x5c, 0x09, 0x91, 0x48, 0x40, 0xff, 0x36, 0x19, 0x68, 0x11,
    0xd7, 0xdc, 0x26, 0xcd, 0x64, 0x1a, 0x8c, 0xfb, 0x30, 0x64, 0xd3, 0x73, 0xf0, 0x73, 0x84, 0x6b,
    0x30, 0xba, 0x79, 0x4d, 0xd6, 0x3c, 0x12, 0xbc, 0x1c, 0x95, 0x9b, 0xd6, 0x01, 0x08, 0x6e, 0xb3,
    0x56, 0xca, 0x39, 0xd7, 0xc3, 0xa7, 0x31, 0xab, 0xc1, 0xe2, 0x77, 0x16, 0x59, 0x85, 0x99, 0x3a,
    0x8e, 0x80, 0x6d, 0xcb, 0xf2, 0xf9, 0x96, 0x10, 0x6a, 0xcc, 0xe3, 0x51, 0x6b, 0x67, 0x7b, 0xff,
    0xd9, 0x69, 0xa0, 0xd5, 0xa7, 0x50, 0xa2, 0x47, 0xff, 0xcd, 0x37, 0x95, 0x20, 0xc2, 0x78, 0x9c,
    0x5b, 0x41, 0x9f, 0x50, 0x98, 0xe4, 0x8e, 0xa0, 0x87, 0x69, 0x01, 0xac, 0xe0, 0x44, 0xa1, 0x78,
    0x1e, 0x3d, 0x43, 0x58, 0x5b, 0x77, 0x5c, 0x8d, 0xd1, 0x4f, 0x21, 0x62, 0x12, 0x6c, 0x78, 0x39,
    0xa2, 0x3c, 0xeb, 0x9b, 0x64, 0xd4, 0x06, 0xbc, 0x81, 0xa2, 0x59, 0xe1, 0x8c, 0x26, 0x9b, 0xce,
    0xd6, 0x31, 0x88, 0xd6, 0x6f, 0xcf, 0x22, 0x56, 0xb6, 0xbc, 0xe7, 0x08, 0x50, 0x02, 0xad, 0x79,
    0x9a, 0x79, 0xd8, 0x1e, 0xd1, 0xc3, 0xa6, 0xdd, 0x03, 0x0f, 0x0f, 0xd8, 0xd8, 0x9f, 0x01, 0x78,
    0x10, 0x33, 0x08, 0xea, 0xd4, 0x76, 0xa1, 0x8b, 0xae, 0x1c, 0xd8, 0xa3, 0x1c, 0xff, 0xfa, 0x7f,
    0xd1, 0xea, 0x10, 0xd1, 0x36, 0x7a, 0x66, 0x43, 0x57, 0x7a, 0xdb, 0x5e, 0x43, 0xa2, 0x17, 0x1e,
    0x28, 0xa1, 0x73, 0xd6, 0xa1, 0xcf, 0x24, 0xf5, 0x9a, 0x73, 0x65, 0x5c, 0xe8, 0xb1, 0xd7, 0x1b,
    0xc4, 0xd2, 0xa3, 0x17, 0x61, 0x51, 0x24, 0x3e, 0x77, 0x45, 0x71, 0x6a, 0x2f, 0x3c, 0xf2, 0x2d,
    0x5f, 0x10, 0x1e, 0x9c, 0xac, 0xfe, 0xce, 0xf9, 0x3b, 0x10, 0xc8, 0x82, 0xd5, 0xe6, 0xf0, 0xcc,
    0xb9, 0xd2, 0x8a, 0x74, 0x87, 0xb7, 0xb3, 0x07, 0x1a, 0xa9, 0xdd, 0x7a, 0x16, 0x5e, 0x4d, 0xce,
    0xfb, 0xa5, 0xee, 0xdc, 0x71, 0x13, 0x24, 0x2b, 0xb3, 0x15, 0xb1, 0x10, 0xdb, 0x29, 0xfd, 0x17,
    0xe5, 0xdc, 0x97, 0x7a, 0x68, 0xfe, 0x95, 0xba, 0xf6, 0x7d, 0x35, 0x52, 0x87, 0x62, 0xd5, 0x64,
    0x43, 0x1c, 0x2c, 0x7d, 0x6e, 0x1a, 0x27, 0x1e, 0x66, 0x0a, 0x96, 0xe9, 0x6d, 0x01, 0xdd, 0x4e,
    0xcf, 0xb6, 0x8f, 0xf1, 0xe2, 0x59, 0x3e, 0x4a, 0x28, 0xe7, 0xa3, 0x09, 0x49, 0x03, 0xd9, 0xec,
    0x5b, 0x02, 0xe1, 0x2b, 0x43, 0x60, 0x76, 0x8c, 0xdd, 0x97, 0xc9, 0x1b, 0x2c, 0xea, 0x08, 0x5c,
    0x85, 0x63, 0xab, 0x69, 0xbc, 0x8d, 0x1e, 0xff, 0x00, 0x1b, 0xe5, 0x20, 0x21, 0xea, 0x33, 0x8c,
    0x91, 0x1c, 0xf4, 0xba, 0x09, 0xec, 0x17, 0xf4, 0x44, 0x71, 0xac, 0x62, 0x4a, 0x5a, 0xab, 0xb4,
    0x7d, 0xa3, 0xcd, 0x89, 0xaa, 0xc6, 0xbc, 0xec, 0x48, 0x96, 0xa4, 0xd2, 0x55, 0xf1, 0x91, 0x4e,
    0x91, 0xff, 0x96, 0x7c, 0x6b, 0x1c, 0x29, 0xfc, 0xea, 0xb0, 0xf6, 0xaa, 0x8b, 0xc6, 0xc3, 0x55,
    0xb4, 0x5b, 0xa6, 0x17, 0x8b, 0x94, 0x97, 0x4a, 0x8a, 0x81, 0xb4, 0x2c, 0xad, 0xb1, 0x87, 0x20,
    0xa3, 0x29, 0x18, 0x28, 0x32, 0x2c, 0x8c, 0x28, 0x80, 0x2d, 0xb4, 0xc0, 0xae, 0xc7, 0x4d, 0xab,
    0x15, 0x40, 0xd5, 0xe1, 0x34, 0x5e, 0x9f, 0xf8, 0x9c, 0x9f, 0x39, 0x75, 0xab, 0xda, 0x4d, 0x32,
    0xe6, 0x8e, 0x9c, 0x6e, 0x70, 0x81, 0x8e, 0x01, 0x5f, 0x03, 0x78, 0x43, 0xf6, 0x0d, 0x34, 0x3b,
    0x9b, 0x45, 0x85, 0x1f, 0xc0, 0x2d, 0x0a, 0x13, 0xc2, 0x51, 0x34, 0xc5, 0xb6, 0x20, 0xcf, 0x7d,
    0x51, 0xce, 0x6b, 0x71, 0x7b, 0x01, 0xdc, 0xa2, 0xec, 0x15, 0x95, 0x21, 0xb0, 0x85, 0x24, 0xd0,
    0xb7, 0x32, 0xc2, 0x20, 0x34, 0x5b, 0x00, 0x76, 0xb1, 0xa8, 0x35, 0xbf, 0x68, 0x10, 0xc2, 0x65,
    0xa2, 0xfb, 0x17, 0xa1, 0xa2, 0xe9, 0xee, 0xbd, 0x26, 0xc6, 0x8c, 0x4c, 0x59, 0x29, 0xb0, 0xe4,
    0x11, 0x9d, 0xcd, 0x7f, 0xdd, 0xa1, 0x3e, 0x81, 0x1d, 0x3f, 0x6b, 0x83, 0x6f, 0x7f, 0x02, 0x81,
    0x6d, 0x78, 0xb2, 0x67, 0x75, 0x7a, 0x3b, 0xc2, 0x01, 0xe0, 0xf5, 0x15, 0x9d, 0xfd, 0xeb, 0xf9
};

// Prepares the working key and the three DES objects. A non-null iv must supply 8 bytes and a
// non-null keyTable 1024; all inputs are copied, so the caller may release them afterwards. A null
// key or a length below 1 counts as length 0, and a key over 256 bytes is cut to 256.
CDes::CDes(const unsigned char* key, int keyLength, unsigned char mode, const unsigned char* iv,
           const unsigned char* keyTable)
    : m_fEncrypt(true), m_bMode(mode), m_nKeyLength(0), m_nWorkKeyLength(BLOCK)
{
    memset(m_abIv, 0, sizeof(m_abIv));
    if (iv)
        memcpy(m_abIv, iv, BLOCK);
    memset(m_abKey, 0, sizeof(m_abKey));
    if (key && keyLength >= 1) {
        m_nKeyLength = keyLength > MAX_KEY ? MAX_KEY : keyLength;
        memcpy(m_abKey, key, m_nKeyLength);
    }
    memcpy(m_abKeyTable, keyTable ? keyTable : s_abDefaultKeyTable, sizeof(m_abKeyTable));

    // Single DES works with 8 key bytes. Triple DES uses 24 if the caller gave at least that many
    // and 16 otherwise, so a 20-byte key runs as a two-key one.
    if (IsTriple())
        m_nWorkKeyLength = m_nKeyLength < 24 ? 16 : 24;
    memset(m_abWorkKey, 0, sizeof(m_abWorkKey));
    // m_abKey was zeroed before the copy, so a key shorter than the working length is filled up
    // with zeros here.
    memcpy(m_abWorkKey, m_abKey, m_nWorkKeyLength);
    // Surplus key bytes are folded into the working key by XOR. For triple DES with a 20-byte key,
    // bytes 16 to 19 go into bytes 0 to 3. MODE_NO_FOLD leaves them out, so the same long key then
    // gives another working key.
    if (!(m_bMode & MODE_NO_FOLD))
        for (int i = m_nWorkKeyLength; i < m_nKeyLength; ++i)
            m_abWorkKey[i % m_nWorkKeyLength] ^= m_abKey[i];

    m_aDes[0].KeySet(m_abWorkKey);
    m_aDes[1].KeySet(m_abWorkKey + BLOCK);
    // With a 16-byte working key the third key is the first one again, the usual two-key form of
    // triple DES.
    m_aDes[2].KeySet(m_nWorkKeyLength == 24 ? m_abWorkKey + 2 * BLOCK : m_abWorkKey);
}

// The working key has to be wiped before the loop, because the DES objects are then keyed again
// from that zeroed buffer in place of the real key.
CDes::~CDes()
{
    Wipe(m_abIv, sizeof(m_abIv));
    Wipe(m_abKey, sizeof(m_abKey));
    Wipe(m_abWorkKey, sizeof(m_abWorkKey));
    for (CDesQuick& des : m_aDes)
        des.KeySet(m_abWorkKey);
}

void CDes::xorBlock(unsigned char* target, const unsigned char* other)
{
    for (int i = 0; i < BLOCK; ++i)
        target[i] ^= other[i];
}

// Runs one 8-byte block through the DES object numbered key, which must be 0 to 2. TripleBlock and
// the MAC routines pass the same buffer as in and out.
void CDes::Block(int key, const unsigned char* in, unsigned char* out, bool fEncrypt) const
{
    if (fEncrypt)
        m_aDes[key].Encode(in, out);
    else
        m_aDes[key].Decode(in, out);
}

// Encrypts with key 0, decrypts with key 1 and encrypts with key 2. Decryption undoes these steps
// in reverse order, so the two branches must stay mirror images.
void CDes::TripleBlock(const unsigned char* in, unsigned char* out, bool fEncrypt) const
{
    if (fEncrypt) {
        Block(0, in, out, true);
        Block(1, out, out, false);
        Block(2, out, out, true);
    } else {
        Block(2, in, out, false);
        Block(1, out, out, true);
        Block(0, out, out, false);
    }
}

// Takes its direction from m_fEncrypt, which crypt sets. Only whole blocks are handled: 13 input
// bytes give 8 output bytes and the other 5 are ignored. out must have room for them, as nothing
// is checked here.
void CDes::des_ecb(const unsigned char* in, int inLength, unsigned char* out, int& outLength)
{
    int n = inLength / BLOCK * BLOCK;
    for (int i = 0; i < n; i += BLOCK)
        Block(0, in + i, out + i, m_fEncrypt);
    outLength = n;
}

void CDes::tdes_ecb(const unsigned char* in, int inLength, unsigned char* out, int& outLength)
{
    int n = inLength / BLOCK * BLOCK;
    for (int i = 0; i < n; i += BLOCK)
        TripleBlock(in + i, out + i, m_fEncrypt);
    outLength = n;
}

// Shared CBC loop for both ciphers. The chain starts from the stored vector on each call and is
// not written back, so one message cannot be continued over several calls.
void CDes::CbcRun(const unsigned char* in, int inLength, unsigned char* out, int& outLength, bool fTriple) const
{
    auto cipher = [&](const unsigned char* pIn, unsigned char* pOut, bool fEncrypt) {
        if (fTriple)
            TripleBlock(pIn, pOut, fEncrypt);
        else
            Block(0, pIn, pOut, fEncrypt);
    };
    int n = inLength / BLOCK * BLOCK;
    unsigned char chain[BLOCK], block[BLOCK];
    memcpy(chain, m_abIv, BLOCK);
    for (int i = 0; i < n; i += BLOCK) {
        // The input block is copied first so that in and out may be the same buffer. When
        // decrypting, the cipher text is still needed after out has been written.
        memcpy(block, in + i, BLOCK);
        if (m_fEncrypt) {
            // Encryption mixes in the previous cipher block before the cipher runs, and its own
            // output becomes the next chain value.
            xorBlock(block, chain);
            cipher(block, out + i, true);
            memcpy(chain, out + i, BLOCK);
        } else {
            cipher(block, out + i, false);
            // Decryption mixes in the previous cipher block after the cipher has run. The next
            // chain value is the cipher text saved in block, not the plain text just written.
            xorBlock(out + i, chain);
            memcpy(chain, block, BLOCK);
        }
    }
    outLength = n;
}

void CDes::des_cbc(const unsigned char* in, int inLength, unsigned char* out, int& outLength)
{
    CbcRun(in, inLength, out, outLength, false);
}

void CDes::tdes_cbc(const unsigned char* in, int inLength, unsigned char* out, int& outLength)
{
    CbcRun(in, inLength, out, outLength, true);
}

// CBC-MAC: each block is XORed into the chain and encrypted with key 0, and only the last chain
// value is the result. It encrypts whatever the current direction is. A trailing partial block is
// ignored, so without a whole block the result is the start vector itself.
void CDes::mac(const unsigned char* in, int inLength, unsigned char* out)
{
    unsigned char chain[BLOCK];
    memcpy(chain, m_abIv, BLOCK);
    int n = inLength / BLOCK * BLOCK;
    for (int i = 0; i < n; i += BLOCK) {
        xorBlock(chain, in + i);
        Block(0, chain, chain, true);
    }
    memcpy(out, chain, BLOCK);
}

// Retail MAC: the chain runs with single DES under key 0, and only its final block is decrypted
// with key 1 and encrypted with key 2. With a 16-byte key, key 2 equals key 0.
void CDes::tmac(const unsigned char* in, int inLength, unsigned char* out)
{
    mac(in, inLength, out);
    Block(1, out, out, false);
    Block(2, out, out, true);
}

// Main entry point: checks the arguments, pads a private copy of the input and runs the routine
// the mode asks for. When it returns false, out and outLength are as the caller left them. in is
// read only through the copy, so it may overlap out.
bool CDes::crypt(const char* in, int& inLength, char* out, int& outLength, bool fEncrypt)
{
    const bool fMac = (m_bMode & MODE_MAC) != 0;
    if (fMac && outLength < BLOCK)
        return false;
    // A null input is accepted only together with length 0.
    if (inLength < 0 || (!in && inLength > 0) || !out)
        return false;

    // Stored in the object because the ECB and CBC routines read their direction from there.
    m_fEncrypt = fEncrypt;
    // Leaves room for the longest padding. An input of 16 bytes gets 16 + 8 + 1 = 25, of which
    // padding method 2 fills 24. The zero fill also supplies the tail of a partial block when no
    // padding is added.
    std::vector<unsigned char> work(inLength / BLOCK * BLOCK + BLOCK + 1, 0);
    if (inLength > 0)
        memcpy(work.data(), in, inLength);
    int nWork = inLength;
    const unsigned char bPad = m_bMode & MODE_PAD_MASK;
    // Padding depends on the direction for a MAC too. Whoever checks a MAC must pass the same
    // fEncrypt as the one who made it, or the two differ in the padded block.
    if (fEncrypt)
        padding(work.data(), nWork, bPad, true);
    // A final partial block is processed as filled with zeros, and counted whole.
    nWork = (nWork + BLOCK - 1) / BLOCK * BLOCK;

    unsigned char* pbOut = reinterpret_cast<unsigned char*>(out);
    if (fMac) {
        if (IsTriple())
            tmac(work.data(), nWork, pbOut);
        else
            mac(work.data(), nWork, pbOut);
        outLength = BLOCK;
        Wipe(work.data(), work.size());
        return true;
    }

    // The room is tested after padding, so encrypting 16 bytes with method 2 needs 24. When
    // decrypting, out must hold the full length including the padding, which is removed only
    // afterwards.
    if (outLength < nWork) {
        Wipe(work.data(), work.size());
        return false;
    }
    int nDone = 0;
    if (IsTriple())
        IsCbc() ? tdes_cbc(work.data(), nWork, pbOut, nDone) : tdes_ecb(work.data(), nWork, pbOut, nDone);
    else
        IsCbc() ? des_cbc(work.data(), nWork, pbOut, nDone) : des_ecb(work.data(), nWork, pbOut, nDone);
    outLength = nDone;
    // Only a mode with padding has any to remove.
    if (!fEncrypt && outLength >= BLOCK && (bPad == MODE_PAD_ZERO || bPad == MODE_PAD_ISO2))
        padding(pbOut, outLength, bPad, false);
    Wipe(work.data(), work.size());
    return true;
}

// Works in place and updates length. When adding, the buffer needs up to 8 spare bytes. A kind
// other than the two known ones adds nothing.
int CDes::padding(unsigned char* buffer, int& length, unsigned char kind, bool fAdd)
{
    if (fAdd) {
        // Zero padding fills up to the next multiple of 8: 5 bytes become 8, while 8 bytes stay 8.
        if (kind == MODE_PAD_ZERO) {
            while (length % BLOCK)
                buffer[length++] = 0;
        } else if (kind == MODE_PAD_ISO2) {
            // Method 2 always adds the mark, so 5 bytes become 8 and a full block of 8 becomes 16.
            // That makes the end of the data recognisable even when the data itself ends in zeros.
            buffer[length++] = 0x80;
            while (length % BLOCK)
                buffer[length++] = 0;
        }
        return length;
    }
    // Zero padding adds at most seven zeros and no mark; a 0x80 before them is data.
    const int nMaxZeros = (kind == MODE_PAD_ZERO) ? BLOCK - 1 : BLOCK;
    int nZeros = 0;
    while (length > 0 && nZeros < nMaxZeros && buffer[length - 1] == 0) {
        --length;
        ++nZeros;
    }
    // Data 41 42 80 followed by five zeros loses the zeros and then the mark, leaving length 2.
    // The mark is overwritten with 0, so text in the buffer ends right after the data.
    if (kind != MODE_PAD_ZERO && length > 0 && buffer[length - 1] == 0x80) {
        buffer[--length] = 0;
        return length;
    }
    // Method 2 puts at most seven zeros after its mark, so eight zeros without a mark in front
    // cannot be its padding. length has already been lowered by then.
    if (kind != MODE_PAD_ZERO && nZeros == BLOCK)
        return -1;
    return length;
}

// Derives a key from the table alone: 48 table bytes are collected, then folded down to the
// requested length of 8, 16 or 24. The same table, selector and length give the same key again, so
// storing the selector is enough to rebuild it.
unsigned CDes::RetrieveDESKey(unsigned char* key, unsigned keyLength, unsigned char selector) const
{
    if (!key || keyLength == 0)
        return STATUS_INVALID_ARG;
    if (keyLength % BLOCK || keyLength > WORK_KEY)
        return STATUS_BAD_KEY_LENGTH;

    unsigned char buffer[48];
    // The low two bits choose the first row: selector 6 starts in row 2, and the six passes then
    // use rows 2, 3, 0, 1, 2, 3.
    unsigned row = selector & 3;
    unsigned c = 0;
    for (int pass = 0; pass < 6; ++pass) {
        const unsigned char* pRow = m_abKeyTable + row * KEY_TABLE_ROW;
        // c is not reset between passes, so the second pass reads columns 8 to 15 of the next row.
        // The entry found is used as a column of the same row; being a byte, it cannot leave the
        // 256 entries.
        for (int i = 0; i < BLOCK; ++i, ++c)
            buffer[c] = pRow[pRow[c]];
        row = (row + 1) % KEY_TABLE_ROWS;
    }
    for (unsigned i = 0; i < keyLength; ++i) {
        unsigned char b = 0;
        // 48 divides evenly by each allowed length. For 24 bytes two blocks are XORed, so key[0]
        // is buffer[0] ^ buffer[24]; for 16 bytes it is three blocks and for 8 bytes six.
        for (unsigned block = 0; block < sizeof(buffer) / keyLength; ++block)
            b ^= buffer[block * keyLength + i];
        key[i] = b;
    }
    Wipe(buffer, sizeof(buffer));
    return 0;
}

// Draws a random selector, hands it to the caller and derives the key from it. The caller must
// keep the selector with the data, since RetrieveDESKey needs it to produce this key again.
unsigned CDes::CreateNewDESKey(unsigned char* key, unsigned keyLength, unsigned char* selector) const
{
    if (!key || !selector || keyLength == 0)
        return STATUS_INVALID_ARG;
    if (keyLength % BLOCK || keyLength > WORK_KEY)
        return STATUS_BAD_KEY_LENGTH;
    CRnd rnd(0, 255);
    rnd.fillrand(selector, 1);
    return RetrieveDESKey(key, keyLength, *selector);
}

int CDes::ConvertBinaryToHex(const unsigned char* in, int inLength, char* out, int* pLength, const char* format)
{
    // An empty input succeeds without touching out or *pLength, so the caller must set up an empty
    // result beforehand.
    if (inLength <= 0)
        return 0;
    if (!in || !out || !pLength)
        return ERROR_INVALID_PARAMETER;

    E_NOTATION notation = NotationOf(format);
    if (notation == NOTATION_COPY) {
        if (*pLength < inLength + 1)
            return ERROR_INSUFFICIENT_BUFFER;
        memcpy(out, in, inLength);
        out[inLength] = '\0';
        *pLength = inLength;
        return 0;
    }

    const char* pszItem = "%.2X";
    int nItem = 2, nSep = 0;
    switch (notation) {
    case NOTATION_BLANK: pszItem = "%.2X "; nItem = 3; nSep = 1; break;
    case NOTATION_H: pszItem = "%.2Xh "; nItem = 4; nSep = 1; break;
    case NOTATION_0X: pszItem = "0x%.2X "; nItem = 5; nSep = 1; break;
    case NOTATION_3H: pszItem = "%.3Xh "; nItem = 5; nSep = 1; break;
    default: break;
    }
    // nItem counts the separator, nSep takes off the one after the last byte, and the 1 is the
    // terminator. Three bytes as "0x00" need 3 * 5 - 1 + 1 = 15; in plain digits they need 7.
    int nNeeded = inLength * nItem - nSep + 1;
    if (*pLength < nNeeded) {
        *pLength = nNeeded;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    char* p = out;
    for (int i = 0; i < inLength; ++i)
        p += snprintf(p, nItem + 1, pszItem, in[i]);
    // Replaces the blank after the last item with the terminator. In plain notation that position
    // already holds it.
    out[nNeeded - 1] = '\0';
    return 0;
}

int CDes::ConvertHexToBinary(const char* in, int inLength, unsigned char* out, int* pLength)
{
    // A null format means plain digits, and HexParse then accepts blank-separated bytes as well.
    return ConvertHexToBinary(in, inLength, out, pLength, nullptr);
}

int CDes::ConvertHexToBinary(const char* in, int inLength, unsigned char* out, int* pLength, const char* format)
{
    if (!in || !pLength || inLength < 0)
        return ERROR_INVALID_PARAMETER;
    // The text ends at inLength or at an earlier terminator, so a length that counts the
    // terminator does no harm.
    std::string text(in, strnlen(in, inLength));
    E_NOTATION notation = NotationOf(format);
    if (notation == NOTATION_COPY) {
        if (!out || *pLength < static_cast<int>(text.size()) + 1)
            return ERROR_INSUFFICIENT_BUFFER;
        memcpy(out, text.data(), text.size());
        out[text.size()] = '\0';
        *pLength = static_cast<int>(text.size());
        return 0;
    }

    std::vector<unsigned char> bytes;
    // Parsing comes before the size check, so bad text is reported as such even when the buffer is
    // too small, and the size reported below is exact.
    if (!HexParse(text, notation, bytes))
        return ERROR_BAD_FORMAT;
    int n = static_cast<int>(bytes.size());
    // A null out can be used to ask for the size: *pLength receives the byte count along with the
    // error.
    if (!out || *pLength < n) {
        *pLength = n;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    if (n)
        memcpy(out, bytes.data(), n);
    *pLength = n;
    Wipe(bytes.data(), bytes.size());
    return 0;
}

// Judges the notation by the first and last tokens only, looking at their lengths and the h or x,
// not at the digits. The tokens between are left to the parser. text must not be null, and format
// needs room for 5 characters with the terminator.
int CDes::CheckInputFormat(const char* text, char* format)
{
    const char* pBlank = strchr(text, ' ');
    size_t nFirst = pBlank ? static_cast<size_t>(pBlank - text) : 0;
    // Text without a blank, with a leading blank or with a long first word is taken as raw text
    // and still counts as recognised. NotationOf maps "AAA" to a plain copy.
    if (!pBlank || nFirst == 0 || nFirst > 5) {
        strcpy(format, "AAA");
        return 1;
    }

    auto shapeOf = [](const char* token, size_t n) -> const char* {
        // Reported without a trailing blank, so NotationOf treats it as plain; HexParse still
        // splits such text at its blanks.
        if (n == 2)
            return "00";
        if (n == 3 && tolower(static_cast<unsigned char>(token[2])) == 'h')
            return "00h";
        if (n == 4 && tolower(static_cast<unsigned char>(token[3])) == 'h')
            return "000h";
        if (n == 4 && tolower(static_cast<unsigned char>(token[1])) == 'x')
            return "0x00";
        return nullptr;
    };
    const char* pszShape = shapeOf(text, nFirst);
    if (!pszShape)
        return 0;

    // The last token (a trailing blank is allowed) must have the same shape.
    size_t nLen = strlen(text);
    // Only one trailing blank is dropped. With two, the last token comes out empty, has no shape,
    // and the text is refused.
    size_t end = nLen;
    if (end > 0 && text[end - 1] == ' ')
        --end;
    size_t start = end;
    while (start > 0 && text[start - 1] != ' ')
        --start;
    const char* pszLast = shapeOf(text + start, end - start);
    if (!pszLast || strcmp(pszLast, pszShape) != 0)
        return 0;
    strcpy(format, pszShape);
    return 1;
}

// Compacts the text in place. The write position never overtakes the read position, so no second
// buffer is needed.
void CDes::delChars(char* text, char c)
{
    if (!text)
        return;
    char* pOut = text;
    for (const char* p = text; *p; ++p)
        if (*p != c)
            *pOut++ = *p;
    *pOut = '\0';
}

CRnd::CRnd(int low, int high) : m_nLow(0), m_nHigh(1) { SetInterval(low, high); }

// Both ends belong to the interval. A reversed pair is replaced by 0 to 1, which keeps the span in
// DrawRandomNumber at 1 or more and its modulo defined.
void CRnd::SetInterval(int low, int high)
{
    if (low > high) {
        m_nLow = 0;
        m_nHigh = 1;
    } else {
        m_nLow = low;
        m_nHigh = high;
    }
}

// Mixes the time with the local date, packed as day in the low byte, month in the next and year
// above. If the local time is not available, the time alone is used. srand sets the generator
// shared by the whole process, so other users of rand are affected too.
void CRnd::SetTimerSeed()
{
    time_t now = time(nullptr);
    struct tm local;
    unsigned seed = static_cast<unsigned>(now);
    if (localtime_r(&now, &local))
        seed ^= static_cast<unsigned>(local.tm_mday) | static_cast<unsigned>(local.tm_mon + 1) << 8 |
                static_cast<unsigned>(local.tm_year + 1900) << 16;
    srand(seed);
}

int CRnd::DrawRandomNumber()
{
    // Computed in long long because the width of a wide interval can exceed int. For 0 to 255 the
    // span is 256.
    long long span = static_cast<long long>(m_nHigh) - m_nLow + 1;
    return static_cast<int>(rand() % span + m_nLow);
}

// Reseeds on each call and leaves the interval at 0 to 255 afterwards, replacing the one given to
// the constructor.
void CRnd::fillrand(unsigned char* buffer, int count)
{
    if (!buffer || count <= 0)
        return;
    SetInterval(0, 255);
    SetTimerSeed();
    for (int i = 0; i < count; ++i)
        buffer[i] = static_cast<unsigned char>(DrawRandomNumber());
}

// Lower-cases in place up to the terminator or size characters, whichever comes first. A null text
// is ignored, and the result is 0 in either case.
int _strlwr_s(char* text, unsigned long size)
{
    if (!text)
        return 0;
    for (unsigned long i = 0; i < size && text[i]; ++i)
        text[i] = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
    return 0;
}
