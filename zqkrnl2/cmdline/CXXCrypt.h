// Decoding (and encoding) of crypted BIOS passwords: the long form (triple DES,
// retail MAC, hexadecimal record) and the short form of the scrambler.
#pragma once

#include "CDes.h"
#include "CString.h"
#include "WinTypes.h"

class CProfile;

// The values that crypted passwords depend on. Each default is the built-in
// value; the kernel server's profile may replace any of them.
struct CCryptSettings {
    static const char* const SECTION;            // "Romstride"
    static const char* const KEY_JOB_KEY;        // "PwcJobKey": key byte of job passwords
    static const char* const KEY_LOWEST;         // "PwcKeyLowest": accepted key bytes ...
    static const char* const KEY_HIGHEST;        // "PwcKeyHighest": ... up to this one
    static const char* const KEY_FALLBACK;       // "PwcKeyFallback": key byte for values outside
    static const char* const KEY_HOST_MODULUS;   // "PwcHostModulus": key byte from the computer name ...
    static const char* const KEY_HOST_BASE;      // "PwcHostBase": ... is base - |sum % modulus|
    static const char* const KEY_MARKER;         // "PwcMarker": text appended for CryptFor 1
    static const char* const SECTION_KEY_TABLE;  // "PwcKeyTable": binary section of 1024 bytes

    enum : BYTE {
        RADIX_MIN = 16,  // two digits must hold a byte
        RADIX_MAX = 36,  // digits 0-9 and a-z
        DEFAULT_JOB_KEY = 29,
        DEFAULT_LOWEST = RADIX_MIN,
        DEFAULT_HIGHEST = RADIX_MAX,
        DEFAULT_FALLBACK = 32,
        DEFAULT_HOST_MODULUS = 21,
        DEFAULT_HOST_BASE = 36,
    };
    static const char* const DEFAULT_MARKER;  // "~zq2~"

    CCryptSettings();
    // Reads every setting present in the profile; a missing or unusable one keeps
    // its default (unusable ones are traced by name). A null profile changes nothing.
    void Load(CProfile* pProfile);

    BYTE m_bJobKey;
    BYTE m_bLowest;
    BYTE m_bHighest;
    BYTE m_bFallback;
    BYTE m_bHostModulus;
    BYTE m_bHostBase;
    CString m_csMarker;
    unsigned char m_abKeyTable[CDes::KEY_TABLE_SIZE];
};

class CXXCrypt {
public:
    enum CryptFor {
        eCryptForPassword = 0,
        eCryptForMarkedText = 1,  // the plain text carries the marker text
    };

    // cKey: radix of the short form; 0 derives it from the computer name.
    explicit CXXCrypt(char cKey, const CCryptSettings& settings = CCryptSettings());
    ~CXXCrypt();

    // The plain text, or an empty text when the text cannot be decoded.
    const CString Decrypt(CString text, CryptFor kind);
    // The long form, or an empty text for an empty text.
    const CString Encrypt(CString text, CryptFor kind);
    // Short form decoding.
    const CString _Decrypt(CString text);

    static bool GetComputerName(CString& name);

    char GetKey() const { return m_cKey; }
    // Byte of a digit pair; -1 for a character that is no digit of the radix.
    char A2C(char c1, char c2) const;
    // Two-digit text of a byte (its unsigned value).
    CString C2A(char c) const;
    static char Code(char c);
    static char Offset(char p);
    static char LRotate(char c, unsigned char n);
    static char RRotate(char c, unsigned char n);
    static int GetLength(const unsigned char* pbBytes, int nBytes, char p);
    static int GetLength(const CString& bytes, char p);

    enum { SHORT_FORM_LENGTH = 25, SHORT_FORM_BYTES = 10, LONG_FORM_MIN = 34 };

private:
    int DigitIndex(char c) const;
    int PairValue(char c1, char c2) const;
    const CString DecryptLong(const CString& text, CryptFor kind);

    char m_cKey;
    CCryptSettings m_Settings;
};

// Set of bit positions 0 to 31.
class CXXBitSet {
public:
    explicit CXXBitSet(unsigned int dwBits = 0) : m_dwBits(dwBits) {}
    // The decimal value of the first three characters.
    explicit CXXBitSet(const CString& text);

    CXXBitSet& operator+=(unsigned char n);
    CXXBitSet& operator-=(unsigned char n);
    unsigned int operator==(unsigned char n) const;
    CXXBitSet operator<<(unsigned char n) const;
    CXXBitSet operator>>(unsigned char n) const;
    CXXBitSet LRotate(unsigned char n) const;
    CXXBitSet RRotate(unsigned char n) const;
    operator unsigned int() const { return m_dwBits; }
    operator CString() const;

private:
    unsigned int m_dwBits;
};

// Signed value in radix 2 to 36 (digits 0-9, a-z); an empty text for another radix.
char* itoa(int value, char* buffer, int radix);
int _itoa_s(int value, char* buffer, unsigned long size, int radix);
