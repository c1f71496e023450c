/*
 * Turns passwords into printable text and back, in two forms told apart by length. The long form
 * is a hexadecimal record of an 8-byte MAC, a key selector byte and triple DES cipher text, whose
 * key is derived from the selector and the key table in the settings. The short form, which is
 * only decoded here, is a digit string in the radix given by the object's key byte, undone with
 * bit flips and rotations. Settings must be loaded before a CXXCrypt is built, because the
 * constructor takes its own copy. Decoding failures come back as an empty string.
 */
#include "CXXCrypt.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CProfile.h"
#include "CZoltTrace.h"

namespace {

// Digit alphabet for reading and writing in a radix up to 36. The position of a character is its
// value, so the order matters, and upper-case letters are not digits here.
const char s_szDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

void Wipe(void* p, size_t n)
{
    volatile unsigned char* pb = static_cast<volatile unsigned char*>(p);
    while (n--)
        *pb++ = 0;
}

void SettingRefused(const char* pszKey, const char* pszWhy)
{
    g_trc.OutTV2(TRC_LEVEL_WARNING, "void CCryptSettings::Load(CProfile*)", "Internal", "setting ignored",
                 "key='%s': %s; the built-in value stays", pszKey, pszWhy);
}

}  // namespace

const char* const CCryptSettings::SECTION = "Romstride";
const char* const CCryptSettings::KEY_JOB_KEY = "PwcJobKey";
const char* const CCryptSettings::KEY_LOWEST = "PwcKeyLowest";
const char* const CCryptSettings::KEY_HIGHEST = "PwcKeyHighest";
const char* const CCryptSettings::KEY_FALLBACK = "PwcKeyFallback";
const char* const CCryptSettings::KEY_HOST_MODULUS = "PwcHostModulus";
const char* const CCryptSettings::KEY_HOST_BASE = "PwcHostBase";
const char* const CCryptSettings::KEY_MARKER = "PwcMarker";
const char* const CCryptSettings::SECTION_KEY_TABLE = "PwcKeyTable";
// Encrypt appends the marker and DecryptLong cuts the text at it, so both sides have to be
// configured with the same one.
const char* const CCryptSettings::DEFAULT_MARKER = "~zq2~";

CCryptSettings::CCryptSettings()
    : m_bJobKey(DEFAULT_JOB_KEY),
      m_bLowest(DEFAULT_LOWEST),
      m_bHighest(DEFAULT_HIGHEST),
      m_bFallback(DEFAULT_FALLBACK),
      m_bHostModulus(DEFAULT_HOST_MODULUS),
      m_bHostBase(DEFAULT_HOST_BASE),
      m_csMarker(DEFAULT_MARKER)
{
    memcpy(m_abKeyTable, CDes::s_abDefaultKeyTable, sizeof(m_abKeyTable));
}

// Overrides the defaults with profile values, checking each setting or pair before it is stored. A
// refused value is traced and the present one stays. The key byte range comes first because the
// fallback is checked against it.
void CCryptSettings::Load(CProfile* pProfile)
{
    if (!pProfile)
        return;

    int nLowest = pProfile->IntGet(SECTION, KEY_LOWEST, m_bLowest);
    int nHighest = pProfile->IntGet(SECTION, KEY_HIGHEST, m_bHighest);
    // Both ends are taken or refused together, so a valid lower end is not combined with an upper
    // end that does not fit it.
    if (nLowest >= RADIX_MIN && nLowest <= nHighest && nHighest <= RADIX_MAX) {
        m_bLowest = static_cast<BYTE>(nLowest);
        m_bHighest = static_cast<BYTE>(nHighest);
    } else {
        SettingRefused(KEY_LOWEST, "the key byte range must lie within 16 to 36");
    }

    int nFallback = pProfile->IntGet(SECTION, KEY_FALLBACK, m_bFallback);
    if (nFallback >= m_bLowest && nFallback <= m_bHighest)
        m_bFallback = static_cast<BYTE>(nFallback);
    else
        SettingRefused(KEY_FALLBACK, "outside the accepted key bytes");
    // A newly loaded range may exclude the present fallback. If that is 20 and the range is now 30
    // to 36, the fallback becomes 30, so it always lies within the range.
    if (m_bFallback < m_bLowest || m_bFallback > m_bHighest)
        m_bFallback = m_bLowest;

    int nJobKey = pProfile->IntGet(SECTION, KEY_JOB_KEY, m_bJobKey);
    if (nJobKey >= RADIX_MIN && nJobKey <= RADIX_MAX)
        m_bJobKey = static_cast<BYTE>(nJobKey);
    else
        SettingRefused(KEY_JOB_KEY, "a key byte lies within 16 to 36");

    int nModulus = pProfile->IntGet(SECTION, KEY_HOST_MODULUS, m_bHostModulus);
    int nBase = pProfile->IntGet(SECTION, KEY_HOST_BASE, m_bHostBase);
    // Host keys run from base - (modulus - 1) to base. Modulus 10 with base 35 gives 26 to 35, and
    // both ends must be usable as a radix.
    if (nModulus >= 1 && nBase <= RADIX_MAX && nBase - (nModulus - 1) >= RADIX_MIN) {
        m_bHostModulus = static_cast<BYTE>(nModulus);
        m_bHostBase = static_cast<BYTE>(nBase);
    } else {
        SettingRefused(KEY_HOST_MODULUS, "base - (modulus - 1) to base must lie within 16 to 36");
    }

    CString csMarker;
    pProfile->StringGet(SECTION, KEY_MARKER, m_csMarker, csMarker);
    if (!csMarker.IsEmpty())
        m_csMarker = csMarker;
    else
        SettingRefused(KEY_MARKER, "empty");

    // A result of 0 keeps the present table without a warning, while any other size than 1024 is
    // reported.
    int nTable = pProfile->BinarySectGet(SECTION_KEY_TABLE, nullptr, 0);
    if (nTable == CDes::KEY_TABLE_SIZE) {
        unsigned char abTable[CDes::KEY_TABLE_SIZE];
        // The table is read into a local buffer and copied only when the second read is complete
        // too, so a short read cannot leave a mixture of two tables.
        if (pProfile->BinarySectGet(SECTION_KEY_TABLE, abTable, sizeof(abTable)) == CDes::KEY_TABLE_SIZE)
            memcpy(m_abKeyTable, abTable, sizeof(abTable));
        Wipe(abTable, sizeof(abTable));
    } else if (nTable != 0) {
        SettingRefused(SECTION_KEY_TABLE, "the section must hold exactly 1024 bytes");
    }
}

// Settles the key byte, which is the radix of the short form. Zero asks for one derived from the
// host name, with the fallback used when no name is found. The long form does not use this byte.
CXXCrypt::CXXCrypt(char cKey, const CCryptSettings& settings) : m_cKey(0), m_Settings(settings)
{
    int nKey = static_cast<unsigned char>(cKey);
    if (nKey == 0) {
        CString csName;
        nKey = m_Settings.m_bFallback;
        if (GetComputerName(csName)) {
            // The sum wraps within a signed byte. For the name "ab", 97 + 98 = 195 becomes -61;
            // with modulus 10 the remainder is -1, its absolute value 1, and base 35 gives key 34.
            // A wider sum would give other keys for the same host.
            signed char sum = 0;
            for (int i = 0; i < csName.GetLength(); ++i)
                sum = static_cast<signed char>(sum + static_cast<signed char>(csName[i]));
            nKey = m_Settings.m_bHostBase - abs(sum % m_Settings.m_bHostModulus);
        }
    }
    // Applies to given and derived keys alike, so the stored byte always lies in the accepted
    // range.
    if (nKey < m_Settings.m_bLowest || nKey > m_Settings.m_bHighest)
        nKey = m_Settings.m_bFallback;
    m_cKey = static_cast<char>(nKey);
}

CXXCrypt::~CXXCrypt() { Wipe(m_Settings.m_abKeyTable, sizeof(m_Settings.m_abKeyTable)); }

// HOSTNAME takes precedence over the system call. Changing that variable can therefore change the
// derived key and make short texts written under the old one unreadable.
bool CXXCrypt::GetComputerName(CString& name)
{
    const char* pszEnv = getenv("HOSTNAME");
    if (pszEnv && *pszEnv) {
        name = pszEnv;
        return true;
    }
    char szHost[512];
    if (gethostname(szHost, sizeof(szHost)) != 0)
        return false;
    // gethostname may leave a truncated name without a terminator.
    szHost[sizeof(szHost) - 1] = '\0';
    if (!szHost[0])
        return false;
    name = szHost;
    return true;
}

// Picks the form by length alone. kind matters only for the long form, and the trace receives
// lengths, not the text or the password.
const CString CXXCrypt::Decrypt(CString text, CryptFor kind)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "len(pwd)=%lu",
                 static_cast<unsigned long>(text.GetLength()));
    CString csResult;
    if (text.GetLength() >= LONG_FORM_MIN)
        csResult = DecryptLong(text, kind);
    else if (!text.IsEmpty())
        csResult = _Decrypt(text);
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "len(result)=%lu",
                 static_cast<unsigned long>(csResult.GetLength()));
    return csResult;
}

const CString CXXCrypt::DecryptLong(const CString& text, CryptFor kind)
{
    const int nText = text.GetLength();
    // Two digits make a byte, and the extra element takes a lone last digit.
    std::vector<unsigned char> record(nText / 2 + 1);
    int nRecord = static_cast<int>(record.size());
    if (CDes::ConvertHexToBinary(text, nText, record.data(), &nRecord) != 0)
        return CString();
    // MAC, selector and at least one whole block of cipher text.
    const int nCipher = nRecord - 9;
    if (nCipher < CDes::BLOCK || nCipher % CDes::BLOCK)
        return CString();

    unsigned char abKey[CDes::WORK_KEY];
    // Needs no key of its own, since RetrieveDESKey reads only the table.
    CDes keyDes(nullptr, 0, CDes::MODE_PASSWORD, nullptr, m_Settings.m_abKeyTable);
    keyDes.RetrieveDESKey(abKey, sizeof(abKey), record[8]);

    CString csResult;
    char abMac[CDes::BLOCK];
    int nIn = nCipher, nMac = sizeof(abMac);
    CDes macDes(abKey, sizeof(abKey), CDes::MODE_PASSWORD_MAC, nullptr, m_Settings.m_abKeyTable);
    const char* pCipher = reinterpret_cast<const char*>(record.data() + 9);
    // Starts as a mismatch, so a failed MAC computation is treated like a wrong MAC.
    unsigned char bDiff = 1;
    // The MAC covers the cipher text and is checked before anything is decrypted. The direction is
    // true, as in Encrypt, so that the same padding is added.
    if (macDes.crypt(pCipher, nIn, abMac, nMac, true)) {
        bDiff = 0;
        // Collects the differences of all 8 bytes and decides only after the loop, without
        // stopping at the first one.
        for (int i = 0; i < CDes::BLOCK; ++i)
            bDiff |= static_cast<unsigned char>(abMac[i] ^ record[i]);
    }
    if (bDiff == 0) {
        std::vector<char> plain(nCipher + 1, 0);
        // crypt wants room for the whole cipher text, because it removes the padding only after
        // decrypting.
        int nPlain = nCipher;
        nIn = nCipher;
        // The mode bits of MODE_PASSWORD, 0xD2, select triple DES in ECB with padding method 2 and
        // no key folding. 0xD3 adds the MAC bit.
        CDes des(abKey, sizeof(abKey), CDes::MODE_PASSWORD, nullptr, m_Settings.m_abKeyTable);
        if (des.crypt(pCipher, nIn, plain.data(), nPlain, false)) {
            plain[nCipher] = '\0';
            // The string ends at the first zero byte. Removing the padding leaves one at the place
            // of the mark, so no padding reaches the result.
            csResult = plain.data();
        }
        Wipe(plain.data(), plain.size());
        if (kind == eCryptForMarkedText) {
            // Cuts at the first marker found. Without a marker, or with one at position 0, the
            // text stays whole.
            int nPos = csResult.Find(m_Settings.m_csMarker);
            if (nPos > 0)
                csResult = csResult.Left(nPos);
        }
    }
    Wipe(abKey, sizeof(abKey));
    Wipe(record.data(), record.size());
    return csResult;
}

// Builds the record in place: MAC in bytes 0 to 7, selector in byte 8, cipher text from byte 9. A
// fresh selector is drawn on each call. A failing step gives an empty string.
const CString CXXCrypt::Encrypt(CString text, CryptFor kind)
{
    if (text.IsEmpty())
        return CString();
    if (kind == eCryptForMarkedText)
        text += m_Settings.m_csMarker;

    unsigned char abKey[CDes::WORK_KEY];
    unsigned char bSelector = 0;
    CDes keyDes(nullptr, 0, CDes::MODE_PASSWORD, nullptr, m_Settings.m_abKeyTable);
    keyDes.CreateNewDESKey(abKey, sizeof(abKey), &bSelector);

    int nText = text.GetLength();
    // Padding method 2 always adds 1 to 8 bytes, so 5 characters need 8 bytes and 16 need 24.
    const int nCipherRoom = nText / CDes::BLOCK * CDes::BLOCK + CDes::BLOCK;
    std::vector<unsigned char> record(9 + nCipherRoom, 0);
    char* pCipher = reinterpret_cast<char*>(record.data() + 9);
    int nCipher = nCipherRoom;
    CDes des(abKey, sizeof(abKey), CDes::MODE_PASSWORD, nullptr, m_Settings.m_abKeyTable);
    CString csResult;
    if (des.crypt(text, nText, pCipher, nCipher, true)) {
        int nMac = CDes::BLOCK;
        CDes macDes(abKey, sizeof(abKey), CDes::MODE_PASSWORD_MAC, nullptr, m_Settings.m_abKeyTable);
        // Runs after the encryption because the MAC is taken over the cipher text, with nCipher
        // now holding its real length.
        if (macDes.crypt(pCipher, nCipher, reinterpret_cast<char*>(record.data()), nMac, true)) {
            record[8] = bSelector;
            const int nRecord = 9 + nCipher;
            // Two digits for each byte plus space for the terminator. A 5-character text without a
            // marker gives 8 cipher bytes, a 17-byte record and 34 digits.
            int nHex = (nRecord + 1) * 2;
            std::vector<char> hex(nHex, 0);
            if (CDes::ConvertBinaryToHex(record.data(), nRecord, hex.data(), &nHex, "00") == 0)
                csResult = hex.data();
        }
    }
    Wipe(abKey, sizeof(abKey));
    Wipe(record.data(), record.size());
    return csResult;
}

int CXXCrypt::DigitIndex(char c) const
{
    // strchr also finds the terminator of the alphabet, so a zero character has to be excluded
    // first.
    const char* p = c ? strchr(s_szDigits, c) : nullptr;
    return p ? static_cast<int>(p - s_szDigits) : -1;
}

char CXXCrypt::A2C(char c1, char c2) const
{
    return static_cast<char>(DigitIndex(c1) * static_cast<unsigned char>(m_cKey) + DigitIndex(c2));
}

// Reads two digits in the object's radix, or returns -1. A digit must be below the radix and the
// value must fit a byte: in radix 36 "73" is 7 * 36 + 3 = 255, while "74" is refused.
int CXXCrypt::PairValue(char c1, char c2) const
{
    const int nRadix = static_cast<unsigned char>(m_cKey);
    int hi = DigitIndex(c1), lo = DigitIndex(c2);
    if (hi < 0 || lo < 0 || hi >= nRadix || lo >= nRadix)
        return -1;
    int value = hi * nRadix + lo;
    return value > 255 ? -1 : value;
}

CString CXXCrypt::C2A(char c) const
{
    // The leading "0" pads small values to two digits. In radix 36 the value 5 gives "05", and 255
    // gives "073", of which Right(2) keeps "73". A radix of 16 or more needs no third digit for a
    // byte.
    char szDigits[40] = "0";
    _itoa_s(static_cast<unsigned char>(c), szDigits + 1, sizeof(szDigits) - 1, static_cast<unsigned char>(m_cKey));
    CString csText(szDigits);
    return csText.Right(2);
}

// Flips the lowest bit, so applying it twice restores the byte.
char CXXCrypt::Code(char c) { return static_cast<char>(c ^ 1); }

// The sign is kept, so the result runs from -15 to 15: 0xF3 is -13 and stays -13. Callers must
// bring it into range before rotating.
char CXXCrypt::Offset(char p) { return static_cast<char>(static_cast<signed char>(p) % 16); }

// Rotates within 8 bits: 0x81 by 1 gives 0x03. RRotate with the same n undoes it.
char CXXCrypt::LRotate(char c, unsigned char n)
{
    unsigned v = static_cast<unsigned char>(c);
    n %= 8;
    return static_cast<char>(n ? (v << n | v >> (8 - n)) : v);
}

char CXXCrypt::RRotate(char c, unsigned char n)
{
    unsigned v = static_cast<unsigned char>(c);
    n %= 8;
    return static_cast<char>(n ? (v >> n | v << (8 - n)) : v);
}

// The end of the data is marked by two neighbouring bytes whose XOR equals p. For 41 42 13 and p =
// 0x51, 42 ^ 13 matches and the length is 2. The last byte is compared with 0, and without a match
// all bytes count.
int CXXCrypt::GetLength(const unsigned char* pbBytes, int nBytes, char p)
{
    const unsigned char bP = static_cast<unsigned char>(p);
    for (int i = 0; i < nBytes; ++i) {
        unsigned char bNext = (i + 1 < nBytes) ? pbBytes[i + 1] : 0;
        if ((pbBytes[i] ^ bNext) == bP)
            return i + 1;
    }
    return nBytes;
}

int CXXCrypt::GetLength(const CString& bytes, char p)
{
    return GetLength(reinterpret_cast<const unsigned char*>(static_cast<const char*>(bytes)), bytes.GetLength(), p);
}

// Decodes the short form: three decimal digits of flip mask, digit pairs from index 3, and the
// parameter pair at 23 and 24. Characters after that are ignored. A bad digit anywhere in these
// fields gives an empty result.
const CString CXXCrypt::_Decrypt(CString text)
{
    if (text.GetLength() < SHORT_FORM_LENGTH)
        return CString();
    for (int i = 0; i < 3; ++i)
        if (!isdigit(static_cast<unsigned char>(text[i])))
            return CString();

    unsigned char abBytes[SHORT_FORM_BYTES];
    for (int i = 0; i < SHORT_FORM_BYTES; ++i) {
        int value = PairValue(text[3 + 2 * i], text[4 + 2 * i]);
        if (value < 0)
            return CString();
        abBytes[i] = static_cast<unsigned char>(value);
    }
    int nParameter = PairValue(text[23], text[24]);
    if (nParameter < 0)
        return CString();
    const char p = static_cast<char>(nParameter);

    const unsigned int dwMask = CXXBitSet(text);
    const int nOffset = Offset(p);
    const int nLength = GetLength(abBytes, SHORT_FORM_BYTES, p);
    char szPlain[SHORT_FORM_BYTES + 1] = {0};
    for (int j = 0; j < nLength; ++j) {
        char c = static_cast<char>(abBytes[j]);
        // Undoes the flip before the rotation; the other order would change a different bit. The
        // first byte is never flipped, whatever bit 0 of the mask says.
        if (j > 0 && (dwMask >> j & 1))
            c = Code(c);
        // Brings a possibly negative sum into 0 to 7: offset -13 at position 2 gives -11, then -3,
        // then 5. Even positions rotate left and odd ones right.
        unsigned char n = static_cast<unsigned char>(((nOffset + j) % 8 + 8) % 8);
        c = (j % 2) ? RRotate(c, n) : LRotate(c, n);
        szPlain[j] = c;
    }
    CString csResult(szPlain);
    Wipe(szPlain, sizeof(szPlain));
    Wipe(abBytes, sizeof(abBytes));
    return csResult;
}

// Reads the first three characters as a decimal number: "012" is 12, which sets bits 2 and 3.
CXXBitSet::CXXBitSet(const CString& text)
{
    char szDigits[4] = {0};
    strncpy(szDigits, text, 3);
    m_dwBits = static_cast<unsigned int>(atoi(szDigits));
}

// Sets bit n. The number is taken modulo 32, as a shift by the full width would be undefined.
CXXBitSet& CXXBitSet::operator+=(unsigned char n)
{
    m_dwBits |= 1u << (n % 32);
    return *this;
}

CXXBitSet& CXXBitSet::operator-=(unsigned char n)
{
    m_dwBits &= ~(1u << (n % 32));
    return *this;
}

// Tests membership and returns the bit itself, not 1: for bit 3 the result is 8.
unsigned int CXXBitSet::operator==(unsigned char n) const { return m_dwBits & (1u << (n % 32)); }

CXXBitSet CXXBitSet::operator<<(unsigned char n) const { return CXXBitSet(m_dwBits << (n % 32)); }

CXXBitSet CXXBitSet::operator>>(unsigned char n) const { return CXXBitSet(m_dwBits >> (n % 32)); }

CXXBitSet CXXBitSet::LRotate(unsigned char n) const
{
    n %= 32;
    // A rotation by 0 is handled apart because the opposite shift would be by 32.
    return CXXBitSet(n ? (m_dwBits << n | m_dwBits >> (32 - n)) : m_dwBits);
}

CXXBitSet CXXBitSet::RRotate(unsigned char n) const
{
    n %= 32;
    return CXXBitSet(n ? (m_dwBits >> n | m_dwBits << (32 - n)) : m_dwBits);
}

// Writes the form the string constructor reads. Only values up to 999 fit its three digits.
CXXBitSet::operator CString() const
{
    CString csText;
    csText.Format("%03u", m_dwBits);
    return csText;
}

// Returns 0 in each case; a radix outside 2 to 36 shows only as an empty buffer. If the buffer is
// too short, the leading digits are kept and the text is still terminated.
int _itoa_s(int value, char* buffer, unsigned long size, int radix)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    if (radix < 2 || radix > 36)
        return 0;
    char szDigits[40];
    int n = 0;
    // The wider type allows the smallest int to be negated without overflow.
    long long v = value;
    bool fNegative = v < 0;
    if (fNegative)
        v = -v;
    // Digits come out lowest first, so 255 in radix 36 yields 3 and then 7, and the copy below
    // reverses them to "73". The loop runs at least once, so 0 gives "0".
    do {
        szDigits[n++] = s_szDigits[v % radix];
        v /= radix;
    } while (v);
    if (fNegative)
        szDigits[n++] = '-';
    unsigned long out = 0;
    while (n > 0 && out + 1 < size)
        buffer[out++] = szDigits[--n];
    buffer[out] = '\0';
    return 0;
}

char* itoa(int value, char* buffer, int radix)
{
    // The buffer must hold 34 characters, enough for a sign, 32 binary digits and the terminator.
    _itoa_s(value, buffer, 34, radix);
    return buffer;
}
