/*
 * Checks two parsers of BIOS sign-on records, the function MscSignOnRecordFind and the class
 * CSignOnRecord. Both search a byte area for the signature, check revision, length and byte sum
 * and then build the texts, but they accept different lengths and react differently to a bad sum,
 * so the tests of one do not cover the other. Record builds a record with a valid sum, Surround
 * puts bytes around it and Structure5 packs the string list of revision 5. The last test covers
 * OmfSysInfo2Str, which turns two numbers into a text.
 */
#include "CSignOnRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

// A sign-on record of ulLen bytes (at least 8) in a buffer of ulArea bytes;
// byte 5 (not read by the parsers) makes the first ulLen bytes sum to 0.
Bytes Record(uint8_t ucRev, uint8_t ucLen, const std::map<uint32_t, std::string>& strs, uint32_t ulArea = 0,
             uint32_t dwBiosId = 0)
{
    // Without ulArea the buffer ends with the record. A larger ulArea adds zero bytes behind it,
    // where strings outside the record can stand; it must not be smaller than ucLen, because the
    // sum below reads that many bytes.
    Bytes b(ulArea ? ulArea : ucLen, 0);
    b[0] = 'O';
    b[1] = 'S';
    b[2] = 0x58;
    b[3] = 0x0A;
    b[4] = ucLen;
    b[6] = ucRev;
    // The BIOS id takes bytes 19 to 22, so a buffer shorter than 23 bytes has no room for it.
    if (b.size() >= 23)
        memcpy(&b[19], &dwBiosId, 4);
    for (const auto& s : strs) {
        // A string that does not fit is left out silently. No NUL is written: the zero fill ends
        // the string, unless it reaches the end of the buffer.
        if (s.first + s.second.size() <= b.size())
            memcpy(&b[s.first], s.second.data(), s.second.size());
    }
    uint8_t sum = 0;
    // Only the first ucLen bytes count, so strings behind a short record do not affect the sum.
    // Byte 5 is still 0 here; a sum of 0xF0, for example, puts 0x10 there.
    for (uint32_t i = 0; i < ucLen; ++i)
        sum = static_cast<uint8_t>(sum + b[i]);
    b[5] = static_cast<uint8_t>(-sum);
    return b;
}

// The bytes before the record are 0x11, which cannot be taken for the start of the signature;
// those behind it are 0.
Bytes Surround(const Bytes& rec, size_t nBefore, size_t nAfter)
{
    Bytes b(nBefore, 0x11);
    b.insert(b.end(), rec.begin(), rec.end());
    b.insert(b.end(), nAfter, 0);
    return b;
}

TEST(SignOnLegacyFind, EveryRevisionGivesTextAndShortText)
{
    struct Case {
        const char* name;
        Bytes rec;
        const char* text;
        const char* shortText;
    };
    // The full text is name, blank and version; in revision 1 a CR ends the name. The short text
    // drops the leading product words, so "Benchmate Pro 5" with "V1.10" gives "5 V1.10". If those
    // words are absent, the short text equals the full one.
    std::vector<Case> cases = {
        // Revisions 0 and 2 require length 8; their strings lie behind the record.
        {"rev 0", Record(0, 8, {{26, "Legacy 0 Name"}}, 200), "Legacy 0 Name", "Legacy 0 Name"},
        {"rev 1", Record(1, 191, {{25, "Benchmate Pro 5\rjunk"}, {153, "V1.10"}}), "Benchmate Pro 5 V1.10",
         "5 V1.10"},
        {"rev 1 without CR", Record(1, 191, {{25, "Benchmate Pro Name"}, {153, "V1"}}),
         "Benchmate Pro Name V1", "Name V1"},
        {"rev 2", Record(2, 8, {{25, "Benchmate Pro 2"}, {153, "R2"}}, 191), "Benchmate Pro 2 R2", "2 R2"},
        {"rev 3", Record(3, 192, {{26, "BenchMate X"}, {106, "(c) Quorvel"}, {154, "4.06"}}), "BenchMate X 4.06",
         "X 4.06"},
        {"rev 4 word absent", Record(4, 195, {{26, "Other Name"}, {157, "6.0"}}), "Other Name 6.0",
         "Other Name 6.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three foreign bytes in front make the search move on to offset 3. The pointer reported
        // below must lead into this very area, so it is valid only as long as the area is.
        Bytes area = Surround(c.rec, 3, 0);
        CString csText;
        BIOSSIGNONSTRUCT so;
        so.pucSignOnRecord = nullptr;
        EXPECT_TRUE(MscSignOnRecordFind(area.data(), static_cast<uint32_t>(area.size()), &csText, &so));
        EXPECT_STREQ(csText, c.text);
        EXPECT_STREQ(so.csBiosSignOnString, c.text);
        EXPECT_STREQ(so.csBiosSignOnShortString, c.shortText);
        EXPECT_EQ(so.pucSignOnRecord, area.data() + 3);
    }
}

TEST(SignOnLegacyFind, RefusedRecords)
{
    CString csText("stale");
    BIOSSIGNONSTRUCT so;
    // A bad sum is passed over; the next candidate is taken.
    Bytes bad = Record(3, 192, {{26, "Bad"}, {154, "1"}});
    // Byte 30 lies within the 192 summed bytes, so one flipped bit is enough to spoil the sum.
    bad[30] ^= 1;
    Bytes good = Record(0, 8, {{26, "Good"}}, 40);
    Bytes area = bad;
    area.insert(area.end(), good.begin(), good.end());
    EXPECT_TRUE(MscSignOnRecordFind(area.data(), static_cast<uint32_t>(area.size()), &csText, nullptr));
    EXPECT_STREQ(csText, "Good");

    struct Case {
        const char* name;
        Bytes area;
    };
    // The length byte still says 192, but only 100 bytes are left.
    Bytes cut = Record(3, 192, {});
    cut.resize(100);
    std::vector<Case> cases = {
        {"wrong length", Record(1, 190, {{25, "x"}})},
        {"revision 5 not supported", Record(5, 12, {})},
        {"unknown revision", Record(9, 8, {}, 16)},
        {"record runs past the area", cut},
        {"no signature", Bytes(300, 0)},
        {"seven bytes", Bytes{'O', 'S', 0x58, 0x0A, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes a = c.area;
        // Old values are put in before each call to show that a failed search clears the text.
        csText = "stale";
        so.pucSignOnRecord = nullptr;
        EXPECT_FALSE(MscSignOnRecordFind(a.data(), static_cast<uint32_t>(a.size()), &csText, &so));
        EXPECT_TRUE(csText.IsEmpty());
        EXPECT_TRUE(so.csBiosSignOnShortString.IsEmpty());
    }
    Bytes none(64, 0);
    EXPECT_FALSE(MscSignOnRecordFind(none.data(), 64, nullptr, &so));
    // After a search without a hit the pointer stands at the end of the area, not at null, so only
    // the return value tells whether a record was found.
    EXPECT_EQ(so.pucSignOnRecord, none.data() + 64);
    EXPECT_FALSE(MscSignOnRecordFind(nullptr, 64, &csText, &so));
    EXPECT_FALSE(MscSignOnRecordFind(none.data(), 64, nullptr, nullptr));
}

TEST(SignOnLegacyFind, StringsStopAtTheAreaEnd)
{
    // Revision 2 has length 8: its strings come from the area, cut where it ends.
    Bytes rec = Record(2, 8, {}, 160);
    // Writing after Record is allowed here: the sum covers just the first 8 bytes. The name takes
    // bytes 25 to 34 and ends at the zero in byte 35; the version takes 153 to 159, the last byte
    // of the area.
    memset(&rec[25], 'N', 10);
    memset(&rec[153], 'V', 7);  // no NUL before the end of the area
    CString csText;
    EXPECT_TRUE(MscSignOnRecordFind(rec.data(), static_cast<uint32_t>(rec.size()), &csText, nullptr));
    EXPECT_STREQ(csText, "NNNNNNNNNN VVVVVVV");

    Bytes shortArea = Record(0, 8, {}, 20);  // the name at byte 26 lies behind the area
    // A string out of reach does not make the record invalid: the call succeeds with an empty
    // text.
    EXPECT_TRUE(MscSignOnRecordFind(shortArea.data(), 20, &csText, nullptr));
    EXPECT_TRUE(csText.IsEmpty());
}

TEST(SignOnRecord, LegacyRevisions)
{
    // Revision 0 is 127 bytes long; its text stands at byte 26 (not behind the record).
    Bytes rec0 = Record(0, 127, {{26, "BenchMate 0 Name"}}, 0, 0x61230A00);
    // The same object serves for all the records below, so each Find must replace the texts of the
    // one before.
    CSignOnRecord r;
    ASSERT_TRUE(r.Find(rec0.data(), static_cast<ULONG>(rec0.size())));
    EXPECT_STREQ(r.SignOnStringGet(), "BenchMate 0 Name");
    EXPECT_STREQ(r.BiosSignOnShortStringGet(), "BenchMate 0 Name");
    EXPECT_STREQ(r.CopyrightManufacturerGet(), "Quorvel Brandel Computers");
    EXPECT_EQ(r.BiosIdGet(), 0x61230A00u);

    Bytes rec1 = Record(1, 191, {{25, "Benchmate Pro 7"}, {153, "1.2"}});
    ASSERT_TRUE(r.Find(rec1.data(), static_cast<ULONG>(rec1.size())));
    EXPECT_STREQ(r.BiosSignOnStringGet(), "Benchmate Pro 7 1.2");
    EXPECT_STREQ(r.BiosSignOnShortStringGet(), "7 1.2");

    Bytes rec3 = Record(3, 192, {{26, "BenchMate N"}, {106, "(C) 2008 Quorvel Brandel   "}, {154, "R1"}});
    ASSERT_TRUE(r.Find(rec3.data(), static_cast<ULONG>(rec3.size())));
    EXPECT_STREQ(r.SignOnStringGet(), "BenchMate N R1");
    EXPECT_STREQ(r.BiosSignOnShortStringGet(), "N R1");
    EXPECT_STREQ(r.CopyrightManufacturerGet(), "Quorvel Brandel");

    Bytes rec3b = Record(3, 192, {{26, "N"}, {106, "(C) Other"}, {154, "R1"}});
    ASSERT_TRUE(r.Find(rec3b.data(), static_cast<ULONG>(rec3b.size())));
    EXPECT_STREQ(r.CopyrightManufacturerGet(), "Quorvel Brandel Computers");

    Bytes rec4 = Record(4, 195, {{26, "BenchMate Q"}, {106, "(C) Other"}, {157, "R4"}});
    ASSERT_TRUE(r.Find(rec4.data(), static_cast<ULONG>(rec4.size())));
    EXPECT_STREQ(r.SignOnStringGet(), "BenchMate Q R4");
    EXPECT_STREQ(r.CopyrightManufacturerGet(), "Quorvel");

    // CleanUp brings the object back to the state without a record: id 0 and empty texts.
    r.CleanUp();
    EXPECT_EQ(r.BiosIdGet(), 0u);
    EXPECT_STREQ(r.SignOnStringGet(), "");
}

TEST(SignOnRecord, RefusedRecords)
{
    struct Case {
        const char* name;
        Bytes area;
    };
    Bytes badSum = Record(1, 191, {{25, "x"}});
    badSum[100] ^= 0x40;
    Bytes fine = Record(0, 127, {{26, "later"}});
    // A valid record follows the bad one, yet Find must fail. MscSignOnRecordFind would go on to
    // the next candidate.
    Bytes badThenFine = badSum;
    badThenFine.insert(badThenFine.end(), fine.begin(), fine.end());
    std::vector<Case> cases = {
        {"bad sum ends the search", badThenFine},
        {"revision 0 with length 8", Record(0, 8, {}, 200)},
        {"revision 4 with length 192", Record(4, 192, {})},
        {"revision 6 with length 7", Record(6, 7, {}, 8)},
        {"unknown revision", Record(7, 20, {})},
        {"no record", Bytes(100, 0)},
        {"empty area", Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes a = c.area;
        CSignOnRecord r;
        EXPECT_FALSE(r.Find(a.empty() ? nullptr : a.data(), static_cast<ULONG>(a.size())));
        EXPECT_STREQ(r.SignOnStringGet(), "");
        EXPECT_STREQ(r.BiosSignOnShortStringGet(), "");
    }
}

// Builds a revision 5 record whose strings, each with its NUL, start at byte 7. nLenDelta makes
// the length byte differ from the true end of the strings: 0 fits exactly, 1 is one byte too long,
// -1 cuts the last NUL off. The four spare bytes keep a length that is too long inside the buffer.
Bytes Structure5(const std::vector<std::string>& strs, int nLenDelta)
{
    Bytes body;
    for (const std::string& s : strs) {
        body.insert(body.end(), s.begin(), s.end());
        body.push_back(0);
    }
    uint8_t ucLen = static_cast<uint8_t>(7 + body.size() + nLenDelta);
    Bytes rec = Record(5, ucLen, {}, static_cast<uint32_t>(7 + body.size() + 4));
    memcpy(&rec[7], body.data(), body.size());
    // Record took the sum before the strings were in place, so it is formed anew, with byte 5 set
    // to 0 first.
    uint8_t sum = 0;
    rec[5] = 0;
    for (uint32_t i = 0; i < ucLen; ++i)
        sum = static_cast<uint8_t>(sum + rec[i]);
    rec[5] = static_cast<uint8_t>(-sum);
    return rec;
}

TEST(SignOnRecord, UefiStructures)
{
    // The third string is the BIOS version, shown without the leading "BIOS" and its blanks. The
    // fourth is added only to the text of SignOnStringGet, and the second gives the manufacturer.
    Bytes rec5 = Structure5({"(C) AMI", "(C) Quorvel Brandel", "BIOS   V5.0.0.11", "R1.23.0"}, 0);
    CSignOnRecord r;
    ASSERT_TRUE(r.Find(rec5.data(), static_cast<ULONG>(rec5.size())));
    EXPECT_STREQ(r.SignOnStringGet(), "V5.0.0.11 R1.23.0");
    EXPECT_STREQ(r.BiosSignOnStringGet(), "V5.0.0.11");
    EXPECT_STREQ(r.BiosSignOnShortStringGet(), "V5.0.0.11");
    EXPECT_STREQ(r.CopyrightManufacturerGet(), "(C) Quorvel Brandel");
    EXPECT_EQ(r.BiosIdGet(), 0u);

    // The fourth string may be missing; then the third stands alone, without a trailing blank.
    Bytes rec5b = Structure5({"(C) AMI", "(C) Other", "Core"}, 0);
    ASSERT_TRUE(r.Find(rec5b.data(), static_cast<ULONG>(rec5b.size())));
    EXPECT_STREQ(r.SignOnStringGet(), "Core");
    EXPECT_STREQ(r.CopyrightManufacturerGet(), "Quorvel");

    // The strings take 8 bytes and end at offset 15, while the length byte says 16.
    Bytes shortEnd = Structure5({"a", "b", "c", "d"}, 1);  // strings end one byte before the length
    EXPECT_FALSE(r.Find(shortEnd.data(), static_cast<ULONG>(shortEnd.size())));
    Bytes unterminated = Structure5({"a", "b"}, -1);  // the length cuts the last NUL off
    EXPECT_FALSE(r.Find(unterminated.data(), static_cast<ULONG>(unterminated.size())));

    // Revision 6 holds a single string and fills only the short text; the other texts must be
    // empty. The 17 characters from byte 7 end exactly at length 24, so no NUL follows them.
    Bytes rec6 = Record(6, 24, {{7, "BIOS  Quorvel 6.1"}});
    ASSERT_TRUE(r.Find(rec6.data(), static_cast<ULONG>(rec6.size())));
    EXPECT_STREQ(r.BiosSignOnShortStringGet(), "Quorvel 6.1");
    EXPECT_STREQ(r.SignOnStringGet(), "");
    EXPECT_STREQ(r.BiosSignOnStringGet(), "");
}

TEST(SignOnRecord, StringsStayInsideTheRecord)
{
    // Exact-size buffers: the sanitizer catches any read behind them.
    Bytes rec6 = Record(6, 12, {});
    // Five characters fill bytes 7 to 11, up to the end of the record, so only the record length
    // can stop the copy.
    memset(&rec6[7], 'S', 5);
    uint8_t sum = 0;
    rec6[5] = 0;
    for (uint8_t b : rec6)
        sum = static_cast<uint8_t>(sum + b);
    rec6[5] = static_cast<uint8_t>(-sum);
    CSignOnRecord r;
    ASSERT_TRUE(r.Find(rec6.data(), static_cast<ULONG>(rec6.size())));
    EXPECT_STREQ(r.BiosSignOnShortStringGet(), "SSSSS");

    Bytes rec3 = Record(3, 192, {});
    memset(&rec3[154], 'v', 192 - 154);
    sum = 0;
    rec3[5] = 0;
    for (uint8_t b : rec3)
        sum = static_cast<uint8_t>(sum + b);
    rec3[5] = static_cast<uint8_t>(-sum);
    ASSERT_TRUE(r.Find(rec3.data(), static_cast<ULONG>(rec3.size())));
    // The version takes the 38 bytes from 154 to 191. The one character more is the blank between
    // the empty name and the version.
    EXPECT_EQ(strlen(r.SignOnStringGet()), 1u + (192 - 154));
}

TEST(OmfSysInfo, Texts)
{
    CString out;
    EXPECT_STREQ(OmfSysInfo2Str(out, 0x00001234, 0x61230A00, '.'), "PhoenixBIOS Version 4.06  Rev. 1.23A.1234");
    // With a third argument of 0 the text is appended to what the string holds.
    out = "prefix ";
    EXPECT_STREQ(OmfSysInfo2Str(out, 0x0B021234, 0, '.'), "prefix 1234.A3.2");
    // With a third argument other than 0 the text starts anew and "old" disappears. The three hex
    // digits after the first give the revision, so 0x6123 leads to 1.23; the last argument chooses
    // between the " R" and the "  Rev. " form.
    out = "old";
    EXPECT_STREQ(OmfSysInfo2Str(out, 0, 0x61230400, '-'), "Unknown BIOS Version x.6 R1.23");
    out.Empty();
    EXPECT_STREQ(OmfSysInfo2Str(out, 0, 0x6123FB00, '-'), "Phoenix cME FirstBIOS Version 5.06 R1.23_");
    out.Empty();
    // Each hex digit is added to the character '0' without a step to letters, so 0ABC comes out as
    // "0:;<".
    EXPECT_STREQ(OmfSysInfo2Str(out, 0x03050ABC, 0x00000000, '-'), "0:;<-03-5");
    out = "keep";
    // Two zero values leave the string untouched.
    EXPECT_STREQ(OmfSysInfo2Str(out, 0, 0, '.'), "keep");
    EXPECT_STREQ(OmfSysInfo2Str(out, 0, 0x10200000, '.'), "Award BIOS Version 3.21  Rev. 0.20");
}

}  // namespace
