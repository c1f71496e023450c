/*
 * Converts between bytes and hex text; the text it writes is lower case without separators, while
 * the reader takes either case and skips other characters.
 */
#include <cctype>

#include "FwPlatformCategories.h"

namespace fwsim {

Bytes FwHexBytes(const std::string& sHex)
{
    Bytes out;
    int nHigh = -1;
    for (char c : sHex) {
        if (!isxdigit(static_cast<unsigned char>(c)))
            continue;
        const int n = isdigit(static_cast<unsigned char>(c)) ? c - '0' : (tolower(c) - 'a' + 10);
        if (nHigh < 0) {
            nHigh = n;
        } else {
            // A byte is stored only once its second digit arrives, so a digit left over is
            // dropped: "12 3" gives just 0x12.
            out.push_back(static_cast<uint8_t>(nHigh << 4 | n));
            nHigh = -1;
        }
    }
    return out;
}

std::string FwBytesHex(const Bytes& data)
{
    static const char s_szDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t b : data) {
        s += s_szDigits[b >> 4];
        s += s_szDigits[b & 0x0F];
    }
    return s;
}

}  // namespace fwsim
