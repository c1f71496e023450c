// BIOS password types of the settings API, their encodings, and the record of what
// the firmware reports about one password with its length and character rules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CString.h"
#include "tyxostruct.h"

enum E_PASSWORD_TYPE_V2 : uint32_t {
    PasswordUndefined = 0,
    PasswordNone = 1,
    PasswordSystem = 2,
    PasswordSetup = 3,
    PasswordHarddisk = 4,
};

enum E_HDD_PASSWORD_TYPE_V2 : uint16_t {
    HDPasswordUndefined = 0,
    HDPasswordUser = 1,
    HDPasswordMaster = 2,
};

enum E_PASSWORD_TYPE_V3 : uint32_t {
    eUndefined = 0,
    eNone = 1,
    eSystem = 2,
    eSetup = 3,
    eHarddiskUser = 4,
    eHarddiskMaster = 5,
};

enum E_PASSWORD_ENCODING : uint32_t {
    eEncodingUndefined = 0,
    eEncodingScanCode = 1,
    eEncodingUTF16 = 2,
};

namespace TYXOENUM {

const char* ToString(E_PASSWORD_TYPE_V2 type);
const char* ToString(E_HDD_PASSWORD_TYPE_V2 type);
const char* ToString(E_PASSWORD_TYPE_V3 type);
const char* ToString(E_PASSWORD_ENCODING encoding);

}  // namespace TYXOENUM

class CTyxoPasswordProperties {
public:
    CTyxoPasswordProperties();
    CTyxoPasswordProperties(E_PASSWORD_TYPE_V3 type, uint32_t ulHDNr);

    const char* ToString(CString& out) const;
    const char* Type2Str() const { return TYXOENUM::ToString(ePwdType); }
    const char* KeyboardLayout2Str(CString& out) const { return ToString(KeyboardLayout, out); }
    const char* ActualKeyboardLayout2Str(CString& out) const { return ToString(ActualKeyboardLayout, out); }
    const char* PasswordSupCharRegEx2Str(CString& out) const { return ToString(PasswordSupCharRegEx, out); }

    // "'A' (0x0041), 'b' (0x0062)": the low byte as character and the unit; appended to out.
    static const char* ToString(const std::vector<uint16_t>& units, CString& out);
    static const char* ToString(const std::wstring& units, CString& out);
    // The low byte of every unit as one character.
    static const char* ToAnsi(const std::wstring& units, CString& out);

    static E_PASSWORD_TYPE_V3 MapFromV2PwdType(E_PASSWORD_TYPE_V2 type, E_HDD_PASSWORD_TYPE_V2 hdType);
    void SetFromV2PwdType(E_PASSWORD_TYPE_V2 type, E_HDD_PASSWORD_TYPE_V2 hdType)
    {
        ePwdType = MapFromV2PwdType(type, hdType);
    }
    bool GetV2PasswordTypes(E_PASSWORD_TYPE_V2& type, E_HDD_PASSWORD_TYPE_V2& hdType) const;

    // Scan codes: letters and digits only. UTF-16: empty passes; else the length limits
    // and a whole-text match of the firmware's expression.
    bool CheckNewPassword(const char* pszPassword) const;
    // Writes {min,max} over every counted repetition of the expression, else appends it.
    void ReplaceOrAppendPasswordRange();

    E_PASSWORD_TYPE_V3 ePwdType;
    uint32_t ulHDNr;
    uint32_t ulMinPwdLength;
    uint32_t ulMaxPwdLength;
    E_PASSWORD_ENCODING ulEncoding;
    uint16_t usStoringPolicy;
    uint16_t usSetupItemProperties;
    std::vector<uint16_t> KeyboardLayout;
    std::vector<uint16_t> ActualKeyboardLayout;
    std::wstring PasswordSupCharRegEx;
};
