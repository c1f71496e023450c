/*
 * Keeps passwords as salted digests and checks typed or encoded passwords against them. A token
 * holds two digests of the same text: one of the text as typed, and one of its folded form, in
 * which the two characters of a key count as the same. FwPasswordGiven decodes the caller's bytes
 * and passes the text to FwPasswordMatches, which picks the digest by encoding. Encoding 1 is one
 * code per key and encoding 2 is two bytes per character.
 */
#include "FwPasswords.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

#include "FwBytes.h"
#include "FwPlatformCategories.h"

namespace fwsim {

namespace {

// Characters stand in pairs, one pair per entry of s_aucCodes, so both tables must keep the same
// order. 'b' and 'B' at places 2 and 3 share entry 1, and decoding returns the first of the pair.
const char s_szKeys[] = "aAbBcCdDeEfFgGhHiIjJkKlLmMnNoOpPqQrRsStTuUvVwWxXyYzZ`~1!2@3#4$5%6^7&8*9(0)-_=+";
const uint8_t s_aucCodes[] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                              0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
                              0x29, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D};
const char s_szPrefix[] = "pwhash$";

std::string Sha256Hex(const std::string& sSalt, const std::string& sText)
{
    unsigned char aucDigest[EVP_MAX_MD_SIZE];
    unsigned int uLength = 0;
    EVP_MD_CTX* pCtx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(pCtx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(pCtx, sSalt.data(), sSalt.size());
    EVP_DigestUpdate(pCtx, sText.data(), sText.size());
    EVP_DigestFinal_ex(pCtx, aucDigest, &uLength);
    EVP_MD_CTX_free(pCtx);
    return FwBytesHex(Bytes(aucDigest, aucDigest + uLength));
}

// The text as scan codes compare it.
std::string Folded(const std::string& sText) { return FwPasswordDecoded(FwPasswordEncoded(sText, 1), 1); }

}  // namespace

bool FwIsPasswordKey(const std::string& sKey) { return sKey == "setup.password" || sKey.compare(0, 4, "pwd.") == 0; }

bool FwIsPasswordToken(const std::string& sValue) { return sValue.compare(0, sizeof(s_szPrefix) - 1, s_szPrefix) == 0; }

std::string FwPasswordToken(const std::string& sText)
{
    if (sText.empty())
        return sText;
    unsigned char aucSalt[8] = {};
    RAND_bytes(aucSalt, sizeof(aucSalt));
    const std::string sSalt = FwBytesHex(Bytes(aucSalt, aucSalt + sizeof(aucSalt)));
    // The salt is hashed as its 16 hex digits, not as raw bytes, so matching can use the text cut
    // from the token. The whole token is 7 + 16 + 1 + 64 + 1 + 64 = 153 characters.
    return s_szPrefix + sSalt + "$" + Sha256Hex(sSalt, Folded(sText)) + "$" + Sha256Hex(sSalt, sText);
}

bool FwPasswordMatches(const std::string& sToken, const std::string& sText, unsigned uEncoding)
{
    // An empty token means no password is set, and only an empty text matches it.
    if (sToken.empty() || sText.empty())
        return sToken.empty() && sText.empty();
    if (!FwIsPasswordToken(sToken))
        return false;
    const size_t atSalt = sizeof(s_szPrefix) - 1;
    const size_t atFolded = sToken.find('$', atSalt);
    const size_t atExact = atFolded == std::string::npos ? atFolded : sToken.find('$', atFolded + 1);
    if (atExact == std::string::npos)
        return false;
    const std::string sSalt = sToken.substr(atSalt, atFolded - atSalt);
    // Encoding 2 keeps upper and lower case apart, so it is compared with the last digest; other
    // values use the folded one.
    if (uEncoding == 2)
        return sToken.substr(atExact + 1) == Sha256Hex(sSalt, sText);
    return sToken.substr(atFolded + 1, atExact - atFolded - 1) == Sha256Hex(sSalt, Folded(sText));
}

bool FwPasswordGiven(const std::string& sToken, const Bytes& given, unsigned uEncoding)
{
    if (uEncoding != 1 && uEncoding != 2)
        return false;
    const std::string sText = FwPasswordDecoded(given, uEncoding);
    // Only a well-formed form counts: the units of the text and their terminator.
    return !sText.empty() && FwPasswordEncoded(sText, uEncoding) == given &&
           FwPasswordMatches(sToken, sText, uEncoding);
}

Bytes FwPasswordEncoded(const std::string& sText, unsigned uEncoding)
{
    Bytes b;
    if (sText.empty() || uEncoding == 0)
        return b;
    for (char c : sText) {
        if (uEncoding == 1) {
            const char* p = strchr(s_szKeys, c);
            // strchr also finds the terminator, so a zero character would give index 78 / 2 = 39,
            // one past the last code.
            b.push_back(p != nullptr && c != 0 ? s_aucCodes[(p - s_szKeys) / 2] : 0xFF);
        } else {
            // The character is widened with its sign, so 0xE4 becomes 0xFFE4 and is stored as E4
            // FF.
            const uint16_t us = static_cast<uint16_t>(static_cast<int16_t>(static_cast<signed char>(c)));
            b.push_back(static_cast<uint8_t>(us));
            b.push_back(static_cast<uint8_t>(us >> 8));
        }
    }
    // The terminator is one unit wide: "ab" takes 3 bytes in encoding 1 and 6 in encoding 2.
    // FwPasswordGiven refuses input without it.
    b.insert(b.end(), uEncoding == 1 ? 1 : 2, 0);
    return b;
}

std::string FwPasswordDecoded(const Bytes& b, unsigned uEncoding)
{
    std::string s;
    if (uEncoding == 2) {
        // Only the low byte of each pair is kept, and an odd last byte is ignored; the comparison
        // in FwPasswordGiven catches what is lost here.
        for (size_t i = 0; i + 1 < b.size(); i += 2)
            if (b[i] || b[i + 1])
                s += static_cast<char>(b[i]);
        return s;
    }
    for (uint8_t c : b) {
        if (c == 0)
            continue;
        char ch = '?';
        for (size_t k = 0; k < sizeof(s_aucCodes); ++k)
            if (s_aucCodes[k] == c) {
                ch = s_szKeys[2 * k];
                break;
            }
        s += ch;
    }
    return s;
}

}  // namespace fwsim
