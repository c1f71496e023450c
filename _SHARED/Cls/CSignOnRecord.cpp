/*
 * Scans a memory area for a BIOS sign-on record, checks its length and checksum, and turns its
 * strings into display texts. There are two ways in: MscSignOnRecordFind reads the strings
 * straight from the caller's area, while CSignOnRecord::Find copies the record first and keeps the
 * results in members for the getters. Both take their strings through StrAt, which confines reads
 * to the given bounds. The formatting at the end is independent of the search and renders two
 * packed ids as text; BiosIdGet delivers an id from the kept record copy.
 */
#include "CSignOnRecord.h"

#include <cstring>
#include <new>

#include "CZoltTrace.h"
#include "MscCrc.h"

namespace {

const char s_szManufacturer[] = "Quorvel Brandel Computers";
const char s_szQuorvel[] = "Quorvel";

// Assembles the value from bytes, lowest first, so p needs no alignment and the byte order of the
// host does not matter: 4F 53 58 0A gives 0x0A58534F. The casts come before the shifts because a
// byte of 0x80 or more shifted by 24 would not fit an int.
uint32_t Dword(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The NUL-terminated string at ulOffset of an area of ulSize bytes, cut at the area end.
CString StrAt(const uint8_t* pArea, uint32_t ulSize, uint32_t ulOffset)
{
    // An offset at or behind the end yields an empty string; this also keeps the subtraction below
    // from wrapping around.
    if (ulOffset >= ulSize)
        return CString();
    const char* p = reinterpret_cast<const char*>(pArea + ulOffset);
    // Without a NUL in the rest of the area, n is the whole rest, so nothing behind the end is
    // touched.
    size_t n = strnlen(p, ulSize - ulOffset);
    CString cs;
    memcpy(cs.GetBufferSetLength(static_cast<int>(n)), p, n);
    cs.ReleaseBuffer(static_cast<int>(n));
    return cs;
}

// Cuts at the first carriage return, "AB\rCD" becoming "AB"; text without one comes back whole.
CString UpToCarriageReturn(const CString& cs)
{
    int n = cs.Find('\r');
    return n < 0 ? cs : cs.Left(n);
}

// Removes the first occurrence of the word, with case respected. A null or empty word leaves the
// text as it is. The words passed in end in a blank, so "X Word 5" without "Word " becomes "X 5"
// with a single blank.
CString WithoutWord(const CString& csText, const char* pszWord)
{
    CString cs = csText;
    int n = pszWord && *pszWord ? cs.Find(pszWord) : -1;
    if (n >= 0)
        cs.Delete(n, static_cast<int>(strlen(pszWord)));
    return cs;
}

// The prefix is tested before blanks are trimmed: "BIOS  1.2" becomes "1.2", but " BIOS 1.2" only
// loses its leading blank.
CString WithoutBiosPrefix(const CString& csText)
{
    CString cs = csText;
    if (strncmp(cs, "BIOS ", 5) == 0)
        cs.Delete(0, 5);
    cs.TrimLeft(' ');
    return cs;
}

}  // namespace

// Returns TRUE when a record with a matching checksum also has the length that belongs to its
// revision. Past the two argument checks the outputs are written in any case, with empty strings
// when nothing usable was found.
BOOL MscSignOnRecordFind(uint8_t* pucStart, uint32_t ulLength, CString* pText, PBIOSSIGNONSTRUCT pSignOn)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Enter", "", "pucStart: %p, ulLength: %d",
                 static_cast<void*>(pucStart), static_cast<int>(ulLength));
    if (!pucStart) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "input parameter invalid", nullptr);
        return FALSE;
    }
    if (!pText && !pSignOn) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal",
                     "No data container available to return found string", nullptr);
        return FALSE;
    }

    BOOL ret = FALSE;
    CString csText;
    const char* pszWord = nullptr;
    uint32_t ulPos = 0;
    bool fFound = false;
    // Eight bytes must remain, so that the signature, the length in byte 4 and the revision in
    // byte 6 can be read. An area of 8 bytes is tested at position 0 alone, a shorter one not at
    // all.
    for (; ulPos + 8 <= ulLength; ++ulPos) {
        uint8_t* pRec = pucStart + ulPos;
        if (Dword(pRec) != BIOS_SIGNON_SIGNATURE)
            continue;
        uint32_t ulRecLen = pRec[4];
        // A signature whose record would run past the area or fails the checksum is taken as a
        // chance match, and the scan goes on with the next byte. The length test must come first,
        // since the checksum reads ulRecLen bytes.
        if (ulRecLen > ulLength - ulPos || MscChkSumMake(pRec, static_cast<int>(ulRecLen)) != 0)
            continue;
        fFound = true;
        break;
    }

    if (fFound) {
        uint8_t* pRec = pucStart + ulPos;
        uint32_t ulRecLen = pRec[4];
        uint8_t ucRev = pRec[6];
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", " BRXSO SignOn record recognized",
                     nullptr);
        // Expected record length, indexed by revision; the test for revisions above 4 has to
        // precede the lookup.
        static const uint32_t s_aulLength[] = {8, 191, 8, 192, 195};
        if (ucRev > 4) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Unknown revision of BRXSO record found",
                         "revision=0x%x", ucRev);
        } else if (ulRecLen != s_aulLength[ucRev]) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "BRXSO inconsistent",
                         "Revision 0x%x, Length 0x%x", ucRev, ulRecLen);
        } else {
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "Valid revision 0x%x, Length 0x%x",
                         ucRev, ulRecLen);
            // Revisions 0 and 2 are shorter than their strings: those are read from the area.
            switch (ucRev) {
            case 0:
                csText = StrAt(pucStart, ulLength, ulPos + 26);
                break;
            case 1:
            case 2:
                // Two strings joined by a blank; the first ends at a carriage return if it has
                // one.
                csText = UpToCarriageReturn(StrAt(pucStart, ulLength, ulPos + 25)) + " " +
                         StrAt(pucStart, ulLength, ulPos + 153);
                pszWord = "Benchmate Pro ";
                break;
            case 3:
                csText = StrAt(pucStart, ulLength, ulPos + 26) + " " + StrAt(pucStart, ulLength, ulPos + 154);
                pszWord = "BenchMate ";
                break;
            default:
                // The second string starts 3 bytes later than in revision 3, in step with the
                // record length of 195 against 192.
                csText = StrAt(pucStart, ulLength, ulPos + 26) + " " + StrAt(pucStart, ulLength, ulPos + 157);
                pszWord = "BenchMate ";
                break;
            }
            ret = TRUE;
        }
    }

    if (pText)
        *pText = csText;
    // The pointer refers to the caller's area, not to a copy. A record refused for its revision or
    // length is still pointed to, but with empty strings, so the return value and not the pointer
    // tells success.
    if (pSignOn) {
        pSignOn->pucSignOnRecord = pucStart + (fFound ? ulPos : ulLength);
        pSignOn->csBiosSignOnString = csText;
        // For revision 0 the word is null, which makes the short string equal to the full one.
        pSignOn->csBiosSignOnShortString = WithoutWord(csText, pszWord);
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret='%s'", static_cast<const char*>(csText));
    return ret;
}

CSignOnRecord::CSignOnRecord()
{
    init();
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Internal", "", "this=%p", static_cast<void*>(this));
}

CSignOnRecord::~CSignOnRecord() { cleanup(); }

// Sets the pointer without freeing anything, so it suits an object that holds no record; cleanup
// is the call that releases one.
void CSignOnRecord::init() { m_pucRecord = nullptr; }

// Can be called repeatedly, because the pointer is nulled after the delete. Text pointers obtained
// from the getters must not be used afterwards.
void CSignOnRecord::cleanup()
{
    delete[] m_pucRecord;
    m_pucRecord = nullptr;
    m_csBiosSignOnString.Empty();
    m_csBiosSignOnShortString.Empty();
    m_csCopyrightManufacturer.Empty();
    m_csSignOnString.Empty();
}

// The id occupies bytes 19 to 22, hence the minimum length of 23. Revisions above 4 are excluded:
// in 5 and 6 the strings begin at byte 7 and cover that place. 0 stands for no id, which
// MscOmfSysInfoFormat treats the same way. The copy is made before the revision's length is
// checked, so an id may be available even after Find returned false.
uint32_t CSignOnRecord::BiosIdGet() const
{
    if (!m_pucRecord || m_pucRecord[6] > 4 || m_pucRecord[4] < 23)
        return 0;
    return Dword(m_pucRecord + 19);
}

bool CSignOnRecord::Find(PUCHAR pucStart, ULONG ulLength)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Enter", "", "pucStart=%p, ulLength=%d",
                 static_cast<void*>(pucStart), static_cast<int>(ulLength));
    // Drops earlier results first, so a failed search does not leave strings of a previous record
    // behind.
    cleanup();
    if (!pucStart || ulLength == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "No search area", nullptr);
        return false;
    }

    uint8_t* pRec = nullptr;
    for (uint32_t ulPos = 0; ulPos + 8 <= ulLength; ++ulPos) {
        uint8_t* p = pucStart + ulPos;
        // The first signature whose length fits the area decides: a checksum error further down
        // ends the search, where MscSignOnRecordFind would look on.
        if (Dword(p) == BIOS_SIGNON_SIGNATURE && p[4] <= ulLength - ulPos) {
            pRec = p;
            break;
        }
    }
    if (!pRec) {
        g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(false));
        return false;
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "BRXSO SignOn record recognized", nullptr);
    uint32_t ulLen = pRec[4];
    uint8_t ucRev = pRec[6];
    if (MscChkSumMake(pRec, static_cast<int>(ulLen)) != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Checksum mismatch", nullptr);
        return false;
    }

    // At least the 8 header bytes, so that length and revision stay readable.
    uint32_t ulCopy = ulLen < 8 ? 8 : ulLen;
    try {
        // If the allocation throws, the assignment does not happen and the member keeps the null
        // from cleanup.
        m_pucRecord = new uint8_t[ulCopy];
    } catch (const std::bad_alloc& e) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Exception", "PBIOS_SIGNON_RECORD_1", "%s", e.what());
        return false;
    }
    // For a record shorter than 8 bytes this reads past its end but still inside the area, as the
    // scan left at least 8 bytes. From here on the strings come from the copy, so the caller's
    // area is no longer needed after the return.
    memcpy(m_pucRecord, pRec, ulCopy);
    const uint8_t* r = m_pucRecord;

    bool ret = false;
    switch (ucRev) {
    case 0:
    case 1:
    case 2: {
        // The strings are read from the copied record here, so its length has to cover them: the
        // second string of revisions 1 and 2 starts at 153, inside 191 bytes.
        static const uint32_t s_aulLength[] = {127, 191, 191};
        if (ulLen != s_aulLength[ucRev]) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "BRXSO inconsistent",
                         "rev=0x%x, Len=0x%x", ucRev, ulLen);
            // Leaves the switch with ret still false and the strings empty; the record copy stays.
            break;
        }
        CString csText;
        const char* pszWord = nullptr;
        if (ucRev == 0) {
            // The name at byte 26: the record ends at byte 127.
            csText = StrAt(r, ulLen, 26);
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "SignOnString: %s",
                         static_cast<const char*>(csText));
        } else {
            csText = UpToCarriageReturn(StrAt(r, ulLen, 25)) + " " + StrAt(r, ulLen, 153);
            pszWord = "Benchmate Pro ";
        }
        m_csSignOnString = csText;
        m_csBiosSignOnString = csText;
        m_csBiosSignOnShortString = WithoutWord(csText, pszWord);
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "csBiosSignOnShortString: %s",
                     static_cast<const char*>(m_csBiosSignOnShortString));
        // No manufacturer is read from these revisions; the fixed name is stored instead.
        m_csCopyrightManufacturer = s_szManufacturer;
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "Generated manufacturer: %s",
                     static_cast<const char*>(m_csCopyrightManufacturer));
        ret = true;
        break;
    }
    case 3:
    case 4: {
        if (ulLen != (ucRev == 3 ? 192u : 195u)) {
            if (ucRev == 3)
                g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", 
                             "BRXSO inconsistent: Revision 0x%x, Length 0x%x", ucRev, ulLen);
            break;
        }
        // Joins the two name strings; the second start differs by the 3 bytes that also separate
        // 192 from 195.
        CString csText = StrAt(r, ulLen, 26) + " " + StrAt(r, ulLen, ucRev == 3 ? 154 : 157);
        m_csSignOnString = csText;
        m_csBiosSignOnString = csText;
        m_csBiosSignOnShortString = WithoutWord(csText, "BenchMate ");
        CString csCopyright = StrAt(r, ulLen, 106);
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "KvdCopyright: %s",
                     static_cast<const char*>(csCopyright));
        int n = csCopyright.Find(s_szQuorvel);
        if (n >= 0) {
            // Drops whatever precedes the manufacturer's name: with W for that name, "(C) 1999 W
            // Inc  " becomes "W Inc" after the trim. Without the name a fixed text is used, a
            // longer one for revision 3 than for 4.
            m_csCopyrightManufacturer = csCopyright.Mid(n);
            m_csCopyrightManufacturer.TrimRight(' ');
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "Extracted Manufacturer: %s",
                         static_cast<const char*>(m_csCopyrightManufacturer));
        } else {
            m_csCopyrightManufacturer = ucRev == 3 ? s_szManufacturer : s_szQuorvel;
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", "Generated manufacturer: %s",
                         static_cast<const char*>(m_csCopyrightManufacturer));
        }
        ret = true;
        break;
    }
    // Up to four NUL-terminated strings follow each other from byte 7. With "A", "BC", "D" and "E"
    // ulPos moves 7, 9, 12, 14, 16, so the record must be 16 bytes long.
    case 5: {
        CString acs[4];
        uint32_t ulPos = 7;
        bool fTerminated = true;
        for (int i = 0; i < 4 && ulPos < ulLen; ++i) {
            size_t n = strnlen(reinterpret_cast<const char*>(r + ulPos), ulLen - ulPos);
            // strnlen returning the whole remainder means that it met no NUL before the record
            // end.
            if (ulPos + n >= ulLen) {
                fTerminated = false;  // no NUL inside the record
                break;
            }
            acs[i] = StrAt(r, ulLen, ulPos);
            ulPos += static_cast<uint32_t>(n) + 1;
        }
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "UEFI SignOn structure 5",
                     "\nAmiCopyright='%s'\nQBCCopyright='%s'\nCoreVersion='%s'\nBiosRevision='%s'",
                     static_cast<const char*>(acs[0]), static_cast<const char*>(acs[1]),
                     static_cast<const char*>(acs[2]), static_cast<const char*>(acs[3]));
        // The last string must end exactly at the record end. This refuses surplus bytes behind
        // the fourth string and records shorter than 7 bytes, but accepts fewer than four strings.
        if (!fTerminated || ulPos != ulLen) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "",
                         "BRXSO inconsistent: Revision 0x%x, Length 0x%x", ucRev, ulLen);
            break;
        }
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "Valid revision 0x%x, Length 0x%x",
                     ucRev, ulLen);
        // The fourth string is optional; the blank is added only with it, so no trailing blank
        // appears.
        CString csSignOn = acs[2];
        if (!acs[3].IsEmpty())
            csSignOn += " " + acs[3];
        m_csSignOnString = WithoutBiosPrefix(csSignOn);
        m_csBiosSignOnString = WithoutBiosPrefix(acs[2]);
        m_csBiosSignOnShortString = m_csBiosSignOnString;
        // The second string is kept whole if it contains the name, whereas revisions 3 and 4 cut
        // off the text before it.
        if (acs[1].Find(s_szQuorvel) >= 0) {
            m_csCopyrightManufacturer = acs[1];
        } else {
            m_csCopyrightManufacturer = s_szQuorvel;
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "", "Generated manufacturer: %s",
                         static_cast<const char*>(m_csCopyrightManufacturer));
        }
        ret = true;
        break;
    }
    // Holds a single string from byte 7. Only the short string is filled; the other getters return
    // the empty text left by cleanup.
    case 6: {
        if (ulLen <= 7) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "",
                         "BRXSO inconsistent: Revision 0x%x, Length 0x%x", ucRev, ulLen);
            break;
        }
        CString csSignOn = StrAt(r, ulLen, 7);
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "UEFI SignOn structure 6",
                     "\nSignOnString='%s'", static_cast<const char*>(csSignOn));
        m_csBiosSignOnShortString = WithoutBiosPrefix(csSignOn);
        ret = true;
        break;
    }
    default:
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "Unknown revision of BRXSO record found!",
                     "rev=0x%x", ucRev);
        break;
    }
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", MscBoolStr(ret));
    return ret;
}

// A non-zero BIOS id replaces the content of out, but a zero one leaves it, and the board text is
// then appended to whatever the caller had there. Pass an empty string when only the board part is
// wanted. The returned pointer is the text of out and is valid until out changes or goes away.
const char* MscOmfSysInfoFormat(CString& out, uint32_t dwBoardId, uint32_t dwBiosId, char sep,
                                const char* const* ppszNames, int nNames)
{
    if (dwBiosId != 0) {
        // Bits 8 to 10 select the name, bits 11 to 15 the letter, and the four upper nibbles the
        // digits. 0x12340A00 gives kind 2, letter 1 and digits 1, 2, 3, 4, so the text is the
        // third name followed by "1  Rev. 2.34A".
        int k = static_cast<int>((dwBiosId >> 8) & 7);
        const char* pszName = k < nNames ? ppszNames[k] : "Unknown BIOS Version x.";
        // A nibble above 9 yields the character that follows '9' in the code table, 10 giving ':',
        // and not a hexadecimal letter.
        char c1 = static_cast<char>('0' + ((dwBiosId >> 28) & 0xF));
        char c2 = static_cast<char>('0' + ((dwBiosId >> 24) & 0xF));
        char c3 = static_cast<char>('0' + ((dwBiosId >> 20) & 0xF));
        char c4 = static_cast<char>('0' + ((dwBiosId >> 16) & 0xF));
        uint32_t ulLetter = (dwBiosId >> 11) & 0x1F;
        char cL = static_cast<char>(0x40 + ulLetter);
        // Kinds from 3 on use the short " R" form: 0x12340B00 ends in "1 R2.34A".
        if (k >= 3) {
            if (ulLetter)
                out.Format("%s%c R%c.%c%c%c", pszName, c1, c2, c3, c4, cL);
            else
                out.Format("%s%c R%c.%c%c", pszName, c1, c2, c3, c4);
        } else {
            if (ulLetter)
                out.Format("%s%c  Rev. %c.%c%c%c", pszName, c1, c2, c3, c4, cL);
            else
                out.Format("%s%c  Rev. %c.%c%c", pszName, c1, c2, c3, c4);
        }
    }
    CString csBoard;
    if (dwBoardId != 0) {
        // The low 16 bits are four digits, 0x1234 giving "1234".
        csBoard.Format("%c%c%c%c", '0' + ((dwBoardId >> 12) & 0xF), '0' + ((dwBoardId >> 8) & 0xF),
                       '0' + ((dwBoardId >> 4) & 0xF), '0' + (dwBoardId & 0xF));
        uint32_t ulHigh = dwBoardId >> 24;
        uint32_t ulVariant = (dwBoardId >> 16) & 0xF;
        // With '-' as sep, 0x0A021234 becomes "1234-A2-2": the top byte 0x0A splits into letter 1
        // and digit 2, and bits 16 to 19 give the last 2. A variant alone still needs the middle
        // group as a place holder, so 0x00021234 becomes "1234-00-2".
        if (ulHigh || ulVariant) {
            uint32_t ulLetter = (dwBoardId >> 27) & 0x1F;
            csBoard += sep;
            csBoard += ulLetter ? static_cast<char>(0x40 + ulLetter) : '0';
            csBoard += static_cast<char>('0' + ((dwBoardId >> 24) & 7));
            if (ulVariant) {
                csBoard += sep;
                csBoard += static_cast<char>('0' + ulVariant);
            }
        }
    }
    // The dot separates the two parts, so it appears only when both exist.
    if (dwBoardId != 0 && dwBiosId != 0)
        out += ".";
    out += csBoard;
    return out;
}

// Supplies names for kinds 0 to 3; kinds 4 to 7 get the unknown text.
const char* OmfSysInfo2Str(CString& out, uint32_t dwBoardId, uint32_t dwBiosId, char sep)
{
    static const char* const s_apszNames[] = {"Award BIOS Version 3.2", "PhoenixBIOS Version 1.0",
                                              "PhoenixBIOS Version 4.0", "Phoenix cME FirstBIOS Version 5.0"};
    return MscOmfSysInfoFormat(out, dwBoardId, dwBiosId, sep, s_apszNames, 4);
}
