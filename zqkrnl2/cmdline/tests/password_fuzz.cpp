// Password decoding: any text, in both forms and with any key, decodes or
// gives an empty text; a password that is encoded decodes to itself.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CXXCrypt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const char cKey = static_cast<char>(16 + data[0] % 21);
    const CXXCrypt::CryptFor eKind = data[0] & 0x80 ? CXXCrypt::eCryptForMarkedText : CXXCrypt::eCryptForPassword;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    text = text.substr(0, text.find('\0'));
    CXXCrypt crypt(cKey);
    (void)crypt.Decrypt(text.c_str(), eKind);
    (void)crypt._Decrypt(text.c_str());
    if (eKind == CXXCrypt::eCryptForPassword && !text.empty() && text.size() < 64) {
        const CString csLong = crypt.Encrypt(text.c_str(), eKind);
        if (!csLong.IsEmpty() && crypt.Decrypt(csLong, eKind) != CString(text.c_str()))
            abort();
    }
    return 0;
}
