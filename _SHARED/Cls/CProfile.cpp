/*
 * Reads and changes a text file of [section] headers and key=value lines, or sections of hex
 * bytes. The calls that take a section name load the file into one buffer of DATA_SIZE bytes, find
 * byte positions in it, edit the buffer in place, save it if it changed, and free it again.
 * POS_NONE stands for "not found" or "no room" in the position helpers. A position holds only
 * until bytes in front of it are inserted or removed, so the helpers return the new one where it
 * matters.
 */
#include "CProfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "MscFile.h"

// One buffer for all objects: ProfValueGet overwrites it on each call, so a value must be copied
// or parsed before the next one is read.
char CProfile::s_szValue[CProfile::VALUE_SIZE];

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

bool IsBinarySpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// Gives -1 for anything that is not a hex digit, so callers test for >= 0; 'c' and 'C' both give
// 12.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

const char* OrEmpty(const char* psz) { return psz ? psz : ""; }

}  // namespace

CProfile::CProfile() : m_pData(nullptr), m_dwDataLen(0), m_pFile(nullptr), m_szPath(), m_fTruncated(false) {}

CProfile::CProfile(const char* pszPath) : CProfile() { PathSet(pszPath); }

// The default constructor runs first because the assignment begins with ProfCleanUp, which needs
// valid or null pointers to free.
CProfile::CProfile(const CProfile& src) : CProfile() { *this = src; }

CProfile& CProfile::operator=(const CProfile& src)
{
    // Without this test the cleanup below would free the very data that is to be copied.
    if (this == &src)
        return *this;
    ProfCleanUp();
    memcpy(m_szPath, src.m_szPath, sizeof(m_szPath));
    if (src.m_pData) {
        // The full DATA_SIZE is allocated and not just the used length, since later insertions
        // rely on that room. If the allocation fails, the copy has the path but no data.
        m_pData = new (std::nothrow) char[DATA_SIZE];
        if (m_pData) {
            memcpy(m_pData, src.m_pData, src.m_dwDataLen);
            m_dwDataLen = src.m_dwDataLen;
            m_fTruncated = src.m_fTruncated;
        }
    }
    return *this;
}

CProfile::~CProfile() { ProfCleanUp(); }

// A path that does not fit is not cut (that would name another file): it stays empty.
void CProfile::PathSet(const char* pszPath)
{
    m_szPath[0] = '\0';
    if (pszPath && strlen(pszPath) < sizeof(m_szPath))
        strcpy(m_szPath, pszPath);
}

// Forgets the pointers without freeing them; ProfCleanUp is the one to call when there may be
// something to free.
void CProfile::ProfInit()
{
    m_pData = nullptr;
    m_dwDataLen = 0;
    m_pFile = nullptr;
    m_fTruncated = false;
}

// Frees the data and closes the file but keeps the path, so the object can read again. A second
// call finds null pointers and changes nothing.
void CProfile::ProfCleanUp()
{
    delete[] m_pData;
    if (m_pFile)
        fclose(m_pFile);
    ProfInit();
}

// Loads the file anew, dropping earlier contents. On failure the buffer may already exist, so
// callers run ProfCleanUp in either case. A missing file is a failure, which means the setters do
// not create one.
bool CProfile::ProfRead()
{
    ProfCleanUp();
    m_pData = new (std::nothrow) char[DATA_SIZE];
    if (!m_pData)
        return false;
    if (!m_szPath[0])
        return false;
    m_pFile = fopen(m_szPath, "rb");
    if (!m_pFile)
        return false;
    m_dwDataLen = static_cast<DWORD>(fread(m_pData, 1, DATA_SIZE, m_pFile));
    bool fOk = !ferror(m_pFile);
    // A full buffer alone does not tell an exact fit from a longer file, so one more byte is
    // tried.
    if (fOk && m_dwDataLen == DATA_SIZE && fgetc(m_pFile) != EOF)
        m_fTruncated = true;
    fclose(m_pFile);
    m_pFile = nullptr;
    return fOk;
}

// The new contents replace the profile in one rename; a link is followed so
// that its target is rewritten.
bool CProfile::ProfSave()
{
    // Saving a truncated profile would cut off the part of the file that was not read.
    if (!m_pData || m_fTruncated)
        return false;
    return MscFileReplace(m_szPath, {{m_pData, m_dwDataLen}});
}

// Compares exactly, upper and lower case being different. The length is checked against the bytes
// left, as a sum of position and length could wrap.
bool CProfile::Matches(DWORD dwPos, PCSTR pszText) const
{
    size_t n = strlen(pszText);
    return dwPos <= m_dwDataLen && n <= m_dwDataLen - dwPos && memcmp(m_pData + dwPos, pszText, n) == 0;
}

// Walks through states: 1 looks for '[', 2 compares the name, 3 waits for ']', 4 for the line end,
// 5 for the first character behind the line ends, which is the body. For "[A]\r\nk=1" and "A" the
// opening bracket is at 0, the closing one at 2 and the body at 5. If another header follows
// directly, the body is the position of its '['.
DWORD CProfile::SectionScan(PCSTR pszSection, DWORD* pdwOpen, DWORD* pdwClose)
{
    pszSection = OrEmpty(pszSection);
    int nState = 1;
    DWORD dwOpen = 0;
    DWORD dwClose = 0;
    DWORD dwBody = POS_NONE;
    for (DWORD i = 0; i < m_dwDataLen && dwBody == POS_NONE; ++i) {
        char c = m_pData[i];
        switch (nState) {
        case 1:
            if (c == '[') {
                nState = 2;
                dwOpen = i;
            }
            break;
        case 2:
            if (Matches(i, pszSection)) {
                nState = 3;
                // Moves behind the name; the step back makes up for the loop's own increment, so
                // that the next character is not skipped.
                i += static_cast<DWORD>(strlen(pszSection));
                --i;
            } else {
                nState = 1;
            }
            break;
        case 3:
            if (c == ']') {
                nState = 4;
                dwClose = i;
            }
            break;
        case 4:
            if (IsLineEnd(c))
                nState = 5;
            break;
        default:
            if (!IsLineEnd(c))
                dwBody = i;
            break;
        }
    }
    // A complete header with an empty body at the end of the data is still a section;
    // treating it as missing would make writers append a second header.
    if (dwBody == POS_NONE && nState >= 4)
        dwBody = m_dwDataLen;
    // The bracket positions are written only for a section that was found.
    if (dwBody != POS_NONE) {
        if (pdwOpen)
            *pdwOpen = dwOpen;
        if (pdwClose)
            *pdwClose = dwClose;
    }
    return dwBody;
}

DWORD CProfile::ProfSectionFind(PCSTR pszSection) { return SectionScan(pszSection, nullptr, nullptr); }

// Returns the position right behind the '=', where the value begins, or POS_NONE if a '[' or the
// end of the data comes first. With "k=1" at position 5 the result is 7. The result can equal the
// data length when nothing follows the '='.
DWORD CProfile::ProfEntryFind(PCSTR pszKey, DWORD dwStart)
{
    pszKey = OrEmpty(pszKey);
    DWORD i = dwStart;
    while (i < m_dwDataLen) {
        if (m_pData[i] == '[')
            return POS_NONE;
        if (Matches(i, pszKey)) {
            for (i += static_cast<DWORD>(strlen(pszKey)); i < m_dwDataLen; ++i) {
                if (m_pData[i] == '=')
                    return i + 1;
            }
            return POS_NONE;
        }
        ++i;
    }
    return POS_NONE;
}

DWORD CProfile::ProfPosFind(PCSTR pszSection, PCSTR pszKey)
{
    DWORD dwBody = ProfSectionFind(pszSection);
    if (dwBody == POS_NONE)
        return POS_NONE;
    return ProfEntryFind(pszKey, dwBody);
}

// The value ends at a CR, an LF, the end of the data or after VALUE_SIZE - 1 characters; blanks
// are kept.
const char* CProfile::ProfValueGet(DWORD dwPos)
{
    DWORD n = 0;
    while (dwPos + n < m_dwDataLen && n < VALUE_SIZE - 1 && !IsLineEnd(m_pData[dwPos + n])) {
        s_szValue[n] = m_pData[dwPos + n];
        ++n;
    }
    s_szValue[n] = '\0';
    return s_szValue;
}

// Opens a gap of dwCount bytes that still holds old bytes, so the caller must fill all of it. If
// the room is too small, nothing is changed.
bool CProfile::ProfDataRaise(DWORD dwPos, DWORD dwCount)
{
    if (dwPos > m_dwDataLen || dwCount > DATA_SIZE - m_dwDataLen)
        return false;
    // The two ranges overlap, which memmove allows and memcpy does not.
    memmove(m_pData + dwPos + dwCount, m_pData + dwPos, m_dwDataLen - dwPos);
    m_dwDataLen += dwCount;
    return true;
}

// A count that reaches past the end is cut to what is there.
void CProfile::ProfDataShrink(DWORD dwPos, DWORD dwCount)
{
    if (dwPos >= m_dwDataLen)
        return;
    if (dwCount > m_dwDataLen - dwPos)
        dwCount = m_dwDataLen - dwPos;
    memmove(m_pData + dwPos, m_pData + dwPos + dwCount, m_dwDataLen - dwPos - dwCount);
    m_dwDataLen -= dwCount;
}

// Resizes the old value's space to the new length and then copies, leaving the line end in place.
// Replacing "12" by "12345" opens 3 bytes; replacing "12345" by "7" removes 4. If there is no room
// the old value stays whole. pszValue must not be null.
bool CProfile::ProfValueSet(DWORD dwPos, PCSTR pszValue)
{
    if (dwPos > m_dwDataLen)
        return false;
    const DWORD dwEnd = WrittenLineEnd(dwPos);
    DWORD dwOld = dwEnd - dwPos;
    size_t nNew = strlen(pszValue);
    // Tested before the length is narrowed to a DWORD.
    if (nNew > DATA_SIZE)
        return false;
    DWORD dwNew = static_cast<DWORD>(nNew);
    if (dwNew > dwOld) {
        if (!ProfDataRaise(dwPos, dwNew - dwOld))
            return false;
    } else {
        ProfDataShrink(dwPos, dwOld - dwNew);
    }
    memcpy(m_pData + dwPos, pszValue, dwNew);
    return true;
}

// A body that starts at the very end of the data behind a header without line end
// gets one, so that a new entry does not land on the header line.
DWORD CProfile::BodyEnsure(DWORD dwBody)
{
    if (dwBody != m_dwDataLen || m_dwDataLen == 0 || IsLineEnd(m_pData[m_dwDataLen - 1]))
        return dwBody;
    if (!ProfDataRaise(m_dwDataLen, 1))
        return POS_NONE;
    m_pData[m_dwDataLen - 1] = '\n';
    // The body has moved by the added line end, so callers must go on with this position and not
    // with the one they passed in.
    return m_dwDataLen;
}

DWORD CProfile::ProfSectionAdd(PCSTR pszSection)
{
    pszSection = OrEmpty(pszSection);
    size_t nName = strlen(pszSection);
    // Behind a last line without line end the header would become part of its value.
    bool fBreak = m_dwDataLen > 0 && !IsLineEnd(m_pData[m_dwDataLen - 1]);
    // The 4 covers both brackets and two line ends.
    size_t nNeed = (fBreak ? 1 : 0) + nName + 4;
    if (nNeed > DATA_SIZE - m_dwDataLen)
        return POS_NONE;
    char* p = m_pData + m_dwDataLen;
    if (fBreak)
        *p++ = '\n';
    *p++ = '[';
    memcpy(p, pszSection, nName);
    p += nName;
    *p++ = ']';
    *p++ = '\n';
    *p++ = '\n';
    m_dwDataLen += static_cast<DWORD>(nNeed);
    // The position of the second line end, so that an entry inserted there keeps an empty line
    // behind it. In empty data, "A" gives "[A]\n\n" and position 4.
    return m_dwDataLen - 1;
}

// Inserts "key=" and a line end at dwPos, thus in front of the section's other entries, and
// returns where the value belongs. Key "k" at position 4 puts the '=' at 5 and returns 6, the
// place of the line end.
DWORD CProfile::ProfEntryAdd(PCSTR pszKey, DWORD dwPos)
{
    pszKey = OrEmpty(pszKey);
    size_t nKey = strlen(pszKey);
    if (nKey + 2 > DATA_SIZE || !ProfDataRaise(dwPos, static_cast<DWORD>(nKey + 2)))
        return POS_NONE;
    memcpy(m_pData + dwPos, pszKey, nKey);
    m_pData[dwPos + nKey] = '=';
    m_pData[dwPos + nKey + 1] = '\n';
    return dwPos + static_cast<DWORD>(nKey) + 1;
}

// Removes everything from the header up to the next '['. From "[A]\nk=1\n[B]\n" deleting "A" takes
// the bytes 0 to 6 and leaves "\n[B]\n".
bool CProfile::ProfSectionDel(PCSTR pszSection)
{
    DWORD dwOpen, dwClose;
    if (SectionScan(pszSection, &dwOpen, &dwClose) == POS_NONE)
        return false;
    DWORD dwNext = dwClose + 1;
    while (dwNext < m_dwDataLen && m_pData[dwNext] != '[')
        ++dwNext;
    // The line end in front of the next header, or the data's last line end, stays.
    DWORD dwEnd = dwNext;
    if (dwEnd > dwClose + 1 && IsLineEnd(m_pData[dwEnd - 1]))
        --dwEnd;
    ProfDataShrink(dwOpen, dwEnd - dwOpen);
    return true;
}

bool CProfile::ProfEntryDel(DWORD dwPos, PCSTR pszKey)
{
    pszKey = OrEmpty(pszKey);
    for (DWORD i = dwPos; i < m_dwDataLen; ++i) {
        if (m_pData[i] == '[')
            return false;
        if (Matches(i, pszKey)) {
            // The LF is not part of the cut, so an empty line remains where the entry was.
            ProfDataShrink(i, WrittenLineEnd(i) - i);
            return true;
        }
    }
    return false;
}

DWORD CProfile::WrittenLineEnd(DWORD dwPos) const
{
    // The next LF, a CR in front of it included (the rewritten line ends in
    // LF alone); a CR alone ends the line too, so that a file with CR line
    // ends keeps the lines behind it.
    DWORD dwEnd = dwPos;
    // In "1\r\n" this stops at the LF, position 2; in "1\rk=2" it stops at the CR, position 1.
    while (dwEnd < m_dwDataLen && m_pData[dwEnd] != '\n' &&
           !(m_pData[dwEnd] == '\r' && (dwEnd + 1 >= m_dwDataLen || m_pData[dwEnd + 1] != '\n')))
        ++dwEnd;
    return dwEnd;
}

DWORD CProfile::BinaryTextEnd(DWORD dwPos) const
{
    // Whole lines of hex digits and blanks; a line with anything else (an
    // entry, a section) ends the binary text in front of it. Lines end at CR
    // or LF, as everywhere in the reader.
    DWORD dwEnd = dwPos;
    while (dwEnd < m_dwDataLen) {
        DWORD i = dwEnd;
        while (i < m_dwDataLen && !IsLineEnd(m_pData[i]) && (HexValue(m_pData[i]) >= 0 || IsBinarySpace(m_pData[i])))
            ++i;
        // The line holds something else, so dwEnd stays at its beginning: for "0a 0b\nkey=1\n" the
        // result is 6.
        if (i < m_dwDataLen && !IsLineEnd(m_pData[i]))
            break;
        // Steps over one line end character. The LF of a CR LF pair then counts as an empty line
        // and is passed in the next round.
        dwEnd = i < m_dwDataLen ? i + 1 : i;
    }
    return dwEnd;
}

// Without a buffer, or with nCount of 0 or less, it just counts the bytes, so a caller can ask for
// the size first. The two digits of a byte must be adjacent; a single digit ends the reading, so
// "0a 0b 0" gives 2.
int CProfile::ProfBinarySectGet(DWORD dwPos, UCHAR* pBuf, int nCount)
{
    bool fStore = pBuf && nCount > 0;
    int n = 0;
    const DWORD dwEnd = BinaryTextEnd(dwPos);
    DWORD i = dwPos;
    while (i < dwEnd && (!fStore || n < nCount)) {
        char c = m_pData[i];
        int nHigh = HexValue(c);
        if (nHigh >= 0 && i + 1 < dwEnd && HexValue(m_pData[i + 1]) >= 0) {
            if (fStore)
                pBuf[n] = static_cast<UCHAR>(nHigh * 16 + HexValue(m_pData[i + 1]));
            ++n;
            i += 2;
        } else if (IsBinarySpace(c)) {
            ++i;
        } else {
            break;
        }
    }
    return n;
}

// Replaces the hex text at dwPos, where a count of 0 removes it. Each byte takes three characters,
// two digits and a separator or the final line end, hence the limit of DATA_SIZE / 3.
bool CProfile::ProfBinarySectSet(DWORD dwPos, const UCHAR* pData, int nCount)
{
    if (dwPos > m_dwDataLen || nCount < 0 || (nCount > 0 && !pData) || nCount > static_cast<int>(DATA_SIZE / 3))
        return false;
    // The old binary text goes; the line that ends it and what follows stay.
    DWORD dwEnd = BinaryTextEnd(dwPos);
    std::string text;
    text.reserve(3 * static_cast<size_t>(nCount));
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < nCount; ++i) {
        // 3 * i is divisible by 47 just when i is, so a new line starts before bytes 47, 94 and so
        // on.
        if (i > 0)
            text += (3 * i) % 47 == 0 ? '\n' : ' ';
        text += kHex[pData[i] >> 4];
        text += kHex[pData[i] & 0x0F];
    }
    if (nCount > 0)
        text += '\n';
    DWORD dwOld = dwEnd - dwPos;
    DWORD dwNew = static_cast<DWORD>(text.size());
    if (dwNew > dwOld) {
        if (!ProfDataRaise(dwPos, dwNew - dwOld))
            return false;
    } else {
        ProfDataShrink(dwPos, dwOld - dwNew);
    }
    memcpy(m_pData + dwPos, text.data(), dwNew);
    return true;
}

// The default is used when the file cannot be read or the key is missing. A value without leading
// digits gives 0, not the default.
int CProfile::IntGet(PCSTR pszSection, PCSTR pszKey, int nDefault)
{
    int nResult = nDefault;
    if (ProfRead()) {
        DWORD dwPos = ProfPosFind(pszSection, pszKey);
        if (dwPos != POS_NONE) {
            long l = strtol(ProfValueGet(dwPos), nullptr, 10);
            // A long can be wider than an int, so the value is limited to the int range instead of
            // being cut.
            nResult = l > INT_MAX ? INT_MAX : l < INT_MIN ? INT_MIN : static_cast<int>(l);
        }
    }
    ProfCleanUp();
    return nResult;
}

int CProfile::IntSet(PCSTR pszSection, PCSTR pszKey, int nValue)
{
    char sz[16];
    snprintf(sz, sizeof(sz), "%d", nValue);
    return StringSet(pszSection, pszKey, sz);
}

// Returns the length of the result plus 1, counting the default too if the key is missing. 0 means
// that the file could not be read; csOut then holds the default.
int CProfile::StringGet(PCSTR pszSection, PCSTR pszKey, PCSTR pszDefault, CString& csOut)
{
    int nResult = 0;
    csOut = OrEmpty(pszDefault);
    if (ProfRead()) {
        DWORD dwPos = ProfPosFind(pszSection, pszKey);
        if (dwPos != POS_NONE)
            csOut = ProfValueGet(dwPos);
        nResult = csOut.GetLength() + 1;
    }
    ProfCleanUp();
    return nResult;
}

// Returns 0 if the file could not be read and 1 if the key is missing, whatever the default's
// length. Otherwise it is the value's length plus 1, limited to nSize: "abc" gives 4 with a size
// of 10, but 3 and the text "ab" with a size of 3.
int CProfile::StringGet(PCSTR pszSection, PCSTR pszKey, PCSTR pszDefault, char* pszBuf, int nSize)
{
    auto copy = [&](const char* psz) {
        if (pszBuf && nSize > 0)
            snprintf(pszBuf, static_cast<size_t>(nSize), "%s", psz);
    };
    int nResult = 0;
    if (ProfRead()) {
        DWORD dwPos = ProfPosFind(pszSection, pszKey);
        if (dwPos != POS_NONE) {
            const char* pszValue = ProfValueGet(dwPos);
            copy(pszValue);
            int nLen = static_cast<int>(strlen(pszValue)) + 1;
            nResult = nSize < nLen ? (nSize > 0 ? nSize : 0) : nLen;
        } else {
            copy(OrEmpty(pszDefault));
            nResult = 1;
        }
    } else {
        copy(OrEmpty(pszDefault));
    }
    ProfCleanUp();
    return nResult;
}

// Adds the section and the key if they are missing, but the file itself must be readable. TRUE
// means that the new contents were saved; if any step fails, ProfSave is not reached or has failed
// itself.
int CProfile::StringSet(PCSTR pszSection, PCSTR pszKey, PCSTR pszValue)
{
    pszValue = OrEmpty(pszValue);
    // A line end inside the value would write entries of its own into the file.
    if (strpbrk(pszValue, "\r\n"))
        return FALSE;
    bool fOk = ProfRead() && !m_fTruncated;
    if (fOk) {
        DWORD dwPos;
        DWORD dwBody = ProfSectionFind(pszSection);
        if (dwBody == POS_NONE) {
            dwBody = ProfSectionAdd(pszSection);
            dwPos = dwBody == POS_NONE ? POS_NONE : ProfEntryAdd(pszKey, dwBody);
        } else {
            dwPos = ProfEntryFind(pszKey, dwBody);
            if (dwPos == POS_NONE) {
                dwBody = BodyEnsure(dwBody);
                dwPos = dwBody == POS_NONE ? POS_NONE : ProfEntryAdd(pszKey, dwBody);
            }
        }
        fOk = dwPos != POS_NONE && ProfValueSet(dwPos, pszValue) && ProfSave();
    }
    ProfCleanUp();
    return fOk ? TRUE : FALSE;
}

// The result 0 covers an unreadable file, a missing section and a section without hex bytes.
int CProfile::BinarySectGet(PCSTR pszSection, UCHAR* pBuf, int nCount)
{
    int nResult = 0;
    if (ProfRead()) {
        DWORD dwBody = ProfSectionFind(pszSection);
        if (dwBody != POS_NONE)
            nResult = ProfBinarySectGet(dwBody, pBuf, nCount);
    }
    ProfCleanUp();
    return nResult;
}

int CProfile::BinarySectSet(PCSTR pszSection, UCHAR* pData, int nCount)
{
    // The arguments are tested first, so a bad call does not even read the file.
    bool fOk = nCount >= 0 && (pData || nCount == 0) && ProfRead() && !m_fTruncated;
    if (fOk) {
        DWORD dwBody = ProfSectionFind(pszSection);
        dwBody = dwBody == POS_NONE ? ProfSectionAdd(pszSection) : BodyEnsure(dwBody);
        fOk = dwBody != POS_NONE && ProfBinarySectSet(dwBody, pData, nCount) && ProfSave();
    }
    ProfCleanUp();
    return fOk ? TRUE : FALSE;
}

// Takes over the path for later calls and leaves an empty file there; mode "w" drops the contents
// of an existing one.
int CProfile::Create(int, PCSTR pszPath)
{
    ProfCleanUp();
    PathSet(pszPath);
    if (!m_szPath[0])
        return FALSE;
    FILE* pFile = fopen(m_szPath, "w");
    if (!pFile)
        return FALSE;
    fclose(pFile);
    return TRUE;
}

// A section that already exists counts as success and the file is not written.
int CProfile::SectionAdd(PCSTR pszSection)
{
    bool fOk = ProfRead();
    if (fOk && ProfSectionFind(pszSection) == POS_NONE)
        fOk = !m_fTruncated && ProfSectionAdd(pszSection) != POS_NONE && ProfSave();
    ProfCleanUp();
    return fOk ? TRUE : FALSE;
}

// Unlike StringSet it does not add a missing section but fails. An existing key keeps its value
// and counts as success.
int CProfile::EntryAdd(PCSTR pszSection, PCSTR pszKey)
{
    bool fOk = ProfRead();
    if (fOk) {
        DWORD dwBody = ProfSectionFind(pszSection);
        if (dwBody == POS_NONE) {
            fOk = false;
        } else if (ProfEntryFind(pszKey, dwBody) == POS_NONE) {
            dwBody = m_fTruncated ? POS_NONE : BodyEnsure(dwBody);
            fOk = dwBody != POS_NONE && ProfEntryAdd(pszKey, dwBody) != POS_NONE && ProfSave();
        }
    }
    ProfCleanUp();
    return fOk ? TRUE : FALSE;
}

// A missing section counts as success, since there is nothing to remove.
int CProfile::SectionDel(PCSTR pszSection)
{
    bool fOk = ProfRead();
    if (fOk && ProfSectionFind(pszSection) != POS_NONE)
        fOk = !m_fTruncated && ProfSectionDel(pszSection) && ProfSave();
    ProfCleanUp();
    return fOk ? TRUE : FALSE;
}

int CProfile::EntryDel(PCSTR pszSection, PCSTR pszKey)
{
    bool fOk = ProfRead();
    if (fOk) {
        DWORD dwBody = ProfSectionFind(pszSection);
        // The search comes first so that a missing entry gives TRUE without a write, while a
        // failed removal or save gives FALSE.
        if (dwBody != POS_NONE && ProfEntryFind(pszKey, dwBody) != POS_NONE)
            fOk = !m_fTruncated && ProfEntryDel(dwBody, pszKey) && ProfSave();
    }
    ProfCleanUp();
    return fOk ? TRUE : FALSE;
}
