// The Intel patch image: one update taken from memory, areas of kinds 0, 1,
// 2 and 4, old-kind patch files, files of Intel updates, matching, approval
// and ordering.
#include <gtest/gtest.h>

#include "CPatchImageIntel.h"
#include "MicrocodeTestUtil.h"
#include "TraceCapture.h"
#include "ZqFiles.h"
#include "ZqTempDir.h"

using namespace mctest;

namespace {

// Builds Intel updates and whole patch areas in memory, damages chosen bytes, and checks how
// CPatchSingleIntel and CPatchImageIntel take them. Desc fills the description that IntelUpdate
// turns into bytes, and IntelArea puts a 16-byte P6 header of a given kind in front of them. An
// image gets its data from ReadNChk, an open call or an import call and is then asked by index or
// by signature. Refusals show in the return value, in LastErrorGet and in the trace text, so a
// CTraceCapture has to exist before the call whose messages are searched.
IntelUpdateDesc Desc(uint32_t sig, uint32_t pf, int32_t rev, uint32_t dataSize = 0, uint32_t date = 0x01152009)
{
    IntelUpdateDesc s;
    s.sig = sig;
    s.pf = pf;
    s.rev = rev;
    s.dataSize = dataSize;
    s.date = date;
    return s;
}

// Gives the import calls a heap array of their own. The tests do not delete it, not even after a
// refusal, so a vector's buffer cannot stand in for it. The extra byte is left unset; callers pass
// the content size.
char* NewBuffer(const Bytes& b)
{
    char* p = new char[b.size() + 1];
    memcpy(p, b.data(), b.size());
    return p;
}

}  // namespace

TEST(PatchSingleIntel, AssignRules)
{
    CTraceCapture trc;
    const Bytes standard = IntelUpdate(Desc(0x6F6, 1, 3));
    const Bytes sized = IntelUpdate(Desc(0x106A5, 2, 4, 1024 - 48));
    Bytes badSum = standard;
    // Offset 100 lies past the 48-byte header, so just the dword sum fails. That case returns true
    // with 0 bytes held: a caller has to look at the size, not at the result alone.
    badSum[100] ^= 1;
    Bytes version2 = standard;
    Set32(version2, 0, 2);
    Bytes totalShort = sized;
    // DataSize is 976, so 1024 is the smallest valid TotalSize and 975 falls below it. The edit
    // spoils the checksum too, yet the size message is expected, so the size check has to come
    // first.
    Set32(totalShort, 32, 1024 - 49);  // below DataSize + 48
    Bytes fillerThenUpdate = Filler(12);
    Append(fillerThenUpdate, standard);

    struct {
        const char* name;
        const Bytes* data;
        uint32_t limit;
        bool ret;
        // Bytes held after the call; 0 is an empty entry, even where ret is true.
        uint32_t held;
        const char* trace;
    } cases[] = {
        {"standard", &standard, 4096, true, 2048, nullptr},
        {"standard, limit too small", &standard, 2047, false, 0, "standard patch size exeeds"},
        {"sized", &sized, 1024, true, 1024, nullptr},
        {"sized, TotalSize beyond limit", &sized, 1023, false, 0, "invalid size"},
        {"TotalSize below DataSize + 48", &totalShort, 4096, false, 0, "invalid size"},
        {"checksum", &badSum, 4096, true, 0, "invalid checksum"},
        {"header version 2", &version2, 4096, false, 0, "not supported"},
        {"header below 48 bytes", &standard, 47, false, 0, "exceeds area limit"},
        {"filler run", &fillerThenUpdate, 4096, true, 12, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a message from an earlier case could satisfy the search below.
        trc.Clear();
        CPatchSingleIntel e;
        EXPECT_EQ(c.ret, e.Assign(c.data->data(), c.limit));
        EXPECT_EQ(c.held, e.SizeGet());
        if (c.trace != nullptr) {
            EXPECT_NE(std::string::npos, trc.Text().find(c.trace));
        }
    }
    CPatchSingleIntel e;
    EXPECT_FALSE(e.Assign(nullptr, 4096));
    // The same run is a dummy at 12 bytes but not when the limit cuts it to 4.
    ASSERT_TRUE(e.Assign(fillerThenUpdate.data(), 4096));
    EXPECT_TRUE(e.IntelIsBrxDummy());
    EXPECT_EQ(nullptr, e.HeaderGet());  // 12 bytes are no header
    EXPECT_EQ(12u, e.TotalSizeGet());
    ASSERT_TRUE(e.Assign(fillerThenUpdate.data(), 4));  // the run stops at the limit
    EXPECT_EQ(4u, e.SizeGet());
    EXPECT_FALSE(e.IntelIsBrxDummy());
}

TEST(PatchSingleIntel, SignatureCheckAndExtendedTable)
{
    CPatchSingleIntel e;
    // Platform flags of 0 match any mask, here 0x01 and 0x80 alike, but the signature still has to
    // be equal.
    const Bytes old = IntelUpdate(Desc(0x634, 0, 1));
    ASSERT_TRUE(e.Assign(old.data(), 4096));
    EXPECT_TRUE(e.SignatureCheck(0x634, 0x01));
    EXPECT_TRUE(e.SignatureCheck(0x634, 0x80));
    EXPECT_FALSE(e.SignatureCheck(0x635, 0xFF));

    const Bytes flagged = IntelUpdate(Desc(0x6F6, 0x01, 1));
    ASSERT_TRUE(e.Assign(flagged.data(), 4096));
    EXPECT_TRUE(e.SignatureCheck(0x6F6, 0x01));
    EXPECT_FALSE(e.SignatureCheck(0x6F6, 0x02));

    // The table takes 20 bytes plus 12 for each of its two entries, 44 in all, so 48 + 1956 + 44
    // gives a TotalSize of 2048.
    IntelUpdateDesc s = Desc(0x106A5, 0x03, 0x11, 2048 - 48 - 44);
    s.ext = {{0x106A4, 0x02}, {0x206A7, 0x12}};
    const Bytes ext = IntelUpdate(s);
    ASSERT_TRUE(e.Assign(ext.data(), 4096));
    ASSERT_NE(nullptr, e.ExtSigTabGet());
    EXPECT_EQ(2u, e.ExtSigCountGet());
    EXPECT_TRUE(e.SignatureCheck(0x106A4, 0x02));
    // An extended signature is matched with its own entry's flags: mask 0x01 fails although the
    // main header's 0x03 has that bit.
    EXPECT_FALSE(e.SignatureCheck(0x106A4, 0x01));
    EXPECT_TRUE(e.SignatureCheck(0x206A7, 0x10));

    // A count whose table would pass TotalSize is not used.
    Bytes big = ext;
    // The count is the table's first dword, at 48 + 1956 = 2004. Three entries need 20 + 36 = 56
    // bytes and would end at 2060, past 2048.
    const size_t at = 48 + s.dataSize;
    Set32(big, at, 3);
    // Offset 16 is the header checksum. It drops by one because the count rose by one; otherwise
    // Assign would leave the entry empty and the count rule would go untested.
    Set32(big, 16, Get32(big, 16) - 1);  // keep the dword sum 0
    ASSERT_TRUE(e.Assign(big.data(), 4096));
    EXPECT_NE(nullptr, e.ExtSigTabGet());
    EXPECT_EQ(0u, e.ExtSigCountGet());
    EXPECT_FALSE(e.SignatureCheck(0x106A4, 0x02));
    EXPECT_TRUE(e.SignatureCheck(0x106A5, 0x01));
}

TEST(PatchSingleIntel, CheckSumRecalcAndDate)
{
    Bytes u = IntelUpdate(Desc(0x6F6, 1, 7));
    CPatchSingleIntel e;
    ASSERT_TRUE(e.Assign(u.data(), 4096));
    // Going from revision 7 to 8 shifts the dword sum by one, so the entry fails its check until
    // CheckSumRecalc stores a new checksum.
    e.HeaderGet4Modify()->UpdateRevision = 8;
    EXPECT_FALSE(e.IsChecked());
    EXPECT_TRUE(e.CheckSumRecalc());
    EXPECT_TRUE(e.IsChecked());
    // Date holds month, day and year as BCD digits, so 0x01152009 is 15 January 2009. The expected
    // value is local midnight; tm_isdst of -1 leaves daylight saving to mktime.
    struct tm t = {};
    t.tm_year = 2009 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 15;
    t.tm_isdst = -1;
    EXPECT_EQ(mktime(&t), e.HeaderDate());
    // Digits that form no calendar date must give 0, not a time that mktime has rolled over into
    // the next year.
    e.HeaderGet4Modify()->Date = 0x13452009;  // month 13
    EXPECT_EQ(0, e.HeaderDate());
    CPatchSingleIntel empty;
    EXPECT_FALSE(empty.IsChecked());
    EXPECT_EQ(0u, empty.TotalSizeGet());
}

TEST(PatchImageIntel, Kind1AreaWithEmptySlots)
{
    Bytes content = IntelUpdate(Desc(0x6F6, 1, 1));
    Append(content, Filler(2048));
    Append(content, Filler(2048));
    Append(content, IntelUpdate(Desc(0x6FB, 4, 2)));
    Bytes area = IntelArea(1, content, static_cast<uint16_t>(content.size() + 2048));
    CPatchImageIntel img;
    ASSERT_TRUE(img.ReadNChk(area.data(), static_cast<uint32_t>(area.size())));
    // The trailing 2048 bytes of 0xFF are a fifth entry.
    EXPECT_EQ(5u, img.GetSize());
    CPatchSingleIntel e;
    // Empty slots keep their index, so the second update is entry 3, at 3 * 2048 from the start of
    // the area data.
    ASSERT_TRUE(img.GetAt(3, e));
    EXPECT_EQ(0x6FBu, e.HeaderGet()->ProcessorSignature);
    // An empty slot and an index past the end both return false and leave e empty, although it
    // held the 0x6FB update before.
    EXPECT_FALSE(img.GetAt(1, e));
    EXPECT_FALSE(img.GetAt(5, e));
    EXPECT_TRUE(e.IsEmpty());
    EXPECT_EQ(1u, img.IntelFindDummy());
    EXPECT_EQ(3u * 2048, img.IntelOffsetGet(3));
    EXPECT_EQ(0x6FBu, img.IntelHeaderGet(3)->ProcessorSignature);
    EXPECT_EQ(nullptr, img.PatchHeaderGet(0));
    EXPECT_EQ(3u, img.FindStepping(0x6FB, 4, 0));
    EXPECT_EQ(0xFFFFFFFFu, img.FindStepping(0x6FB, 1, 0));
    // The last argument is the index to start from: the 0x6F6 update sits at 0, so a search from 1
    // misses it.
    EXPECT_EQ(0xFFFFFFFFu, img.FindStepping(0x6F6, 1, 1));
}

TEST(PatchImageIntel, ShortFillerAndLargeUpdateAreFetchedByIndex)
{
    // A filler run shorter than 2048 bytes and an update above 64 KiB: the
    // index finds each entry where the walk found it.
    Bytes content = Filler(8);
    Append(content, IntelUpdate(Desc(0x306C3, 2, 5, 70 * 1024 - 48)));
    Append(content, IntelUpdate(Desc(0x306C4, 2, 6)));
    // Kind 4 counts its length in KiB: 80 is 81920 bytes, room for the 8 + 71680 + 2048 bytes of
    // content.
    Bytes area = IntelArea(4, content, 80);
    CPatchImageIntel img;
    ASSERT_TRUE(img.ReadNChk(area.data(), static_cast<uint32_t>(area.size())));
    ASSERT_GE(img.GetSize(), 3u);
    CPatchSingleIntel e;
    ASSERT_TRUE(img.GetAt(1, e));
    EXPECT_EQ(70u * 1024, e.SizeGet());
    ASSERT_TRUE(img.GetAt(2, e));
    EXPECT_EQ(0x306C4u, e.HeaderGet()->ProcessorSignature);
    // 8 + 71680 = 71688 does not fit into 16 bits, so an entry's offset has to be kept in a wider
    // type.
    EXPECT_EQ(8u + 70 * 1024, img.IntelOffsetGet(2));
}

TEST(PatchImageIntel, AreaRefusals)
{
    CTraceCapture trc;
    const Bytes upd = IntelUpdate(Desc(0x6F6, 1, 1));
    for (uint8_t kind : {3, 5}) {
        Bytes area = IntelArea(kind, upd, 4096);
        trc.Clear();
        CPatchImageIntel img;
        EXPECT_FALSE(img.ReadNChk(area.data(), static_cast<uint32_t>(area.size())));
        EXPECT_NE(std::string::npos, trc.Text().find("not supported"));
    }
    // An area that reaches past the block is refused before it is copied.
    Bytes area = IntelArea(4, upd, 4);
    CPatchImageIntel img;
    // The area takes 16 + 4 * 1024 = 4112 bytes: one byte less is refused, the exact size is
    // accepted, and 15 bytes cannot hold the header.
    EXPECT_FALSE(img.ReadNChk(area.data(), static_cast<uint32_t>(area.size() - 1)));
    EXPECT_TRUE(img.ReadNChk(area.data(), static_cast<uint32_t>(area.size())));
    EXPECT_FALSE(img.ReadNChk(area.data(), 15));
    // An embedded block larger than the area.
    Bytes wrapped = P6Header(kP6, 4, 1, 2000);
    // Filled up to 4096 so that the block is large enough and the 2000 embedded bytes against a 1
    // KiB area are the cause of the refusal.
    wrapped.resize(4096, 0xFF);
    EXPECT_FALSE(img.ReadNChk(wrapped.data(), static_cast<uint32_t>(wrapped.size())));
    // Not "_P6_".
    Bytes k7 = IntelArea(1, upd, 4096);
    Set32(k7, 4, kK7);
    EXPECT_FALSE(img.ReadNChk(k7.data(), static_cast<uint32_t>(k7.size())));
}

TEST(PatchImageIntel, WalkStopsAtBadUpdateAndFailsOnNothing)
{
    CTraceCapture trc;
    Bytes content = IntelUpdate(Desc(0x6F6, 1, 1));
    Bytes bad = IntelUpdate(Desc(0x6F7, 1, 1));
    // One damaged bit ends the walk: the update before it stays listed, the intact 0x6F8 update
    // behind it is not reached, and ReadNChk still returns true.
    bad[200] ^= 0x40;
    Append(content, bad);
    Append(content, IntelUpdate(Desc(0x6F8, 1, 1)));
    Bytes area = IntelArea(2, content, static_cast<uint16_t>(content.size()));
    CPatchImageIntel img;
    ASSERT_TRUE(img.ReadNChk(area.data(), static_cast<uint32_t>(area.size())));
    EXPECT_EQ(1u, img.GetSize());
    EXPECT_NE(std::string::npos, trc.Text().find("Invalid or empty patch area"));

    // A short 0xFF run before an entry that is no update.
    trc.Clear();
    Bytes odd = Filler(4);
    odd.resize(64, 0x00);
    Bytes area2 = IntelArea(2, odd, 64);
    // Reading succeeds although nothing is listed, so callers need GetSize and not just the
    // result.
    ASSERT_TRUE(img.ReadNChk(area2.data(), static_cast<uint32_t>(area2.size())));
    EXPECT_EQ(0u, img.GetSize());
    EXPECT_NE(std::string::npos, trc.Text().find("Unknown header version"));
}

TEST(PatchImageIntel, OldKindAreaRecordsAdjacentHeaders)
{
    Bytes body = OldPatchRecord(0x634);
    Append(body, OldPatchRecord(0x652));
    // Zero padding between records takes no index, so 0x681 becomes entry 2.
    body.resize(100, 0x00);
    Append(body, OldPatchRecord(0x681));
    Bytes tail = OldPatchRecord(0x6A0);
    tail.resize(10);  // cut off by the end of the body
    Append(body, tail);
    Bytes area = IntelArea(0, body, static_cast<uint16_t>(body.size()));
    CPatchImageIntel img;
    ASSERT_TRUE(img.ReadNChk(area.data(), static_cast<uint32_t>(area.size())));
    EXPECT_EQ(3u, img.GetSize());
    // Bit 16 of the requested signature does not count against an old record: 0x10652 finds 0x652.
    EXPECT_EQ(1u, img.FindStepping(0x10652, 0, 0));
    EXPECT_EQ(2u, img.FindStepping(0x681, 0xFF, 0));
    EXPECT_EQ(0xFFFFFFFFu, img.FindStepping(0x6A0, 0, 0));
    EXPECT_NE(nullptr, img.PatchHeaderGet(2));
    // Old records are reached through PatchHeaderGet; the calls for Intel updates give null and
    // false here.
    EXPECT_EQ(nullptr, img.IntelHeaderGet(0));
    CPatchSingleIntel e;
    EXPECT_FALSE(img.GetAt(0, e));
}

TEST(PatchImageIntel, OldKindFiles)
{
    CTraceCapture trc;
    zqtest::TempDir dir("mcold");
    // The 16-byte record header stays part of the data, which makes 3016 bytes with this body.
    Bytes body(3000, 0x21);
    const Bytes file = OldPatchFile(0x634, body);
    zqtest::WriteFile(dir / "ok.pat", file);
    Bytes longer = file;
    longer.push_back(0);
    zqtest::WriteFile(dir / "long.pat", longer);
    Bytes shorter = file;
    shorter.pop_back();
    zqtest::WriteFile(dir / "short.pat", shorter);
    Bytes badSum = file;
    badSum[40] ^= 1;
    zqtest::WriteFile(dir / "sum.pat", badSum);

    CPatchImageIntel img;
    ASSERT_TRUE(img.PatchOpenNChk((dir / "ok.pat").c_str()));
    EXPECT_EQ(3016u, img.DataSizeGet());
    EXPECT_EQ(3016u, CPatchImageBase::P6LengthGet(img.HeaderGet()));
    EXPECT_EQ(kP6, img.HeaderGet()->P6CPUID);
    EXPECT_EQ(1u, img.GetSize());
    EXPECT_EQ(0, memcmp(file.data(), img.DataGet(), file.size()));

    struct {
        const char* name;
        uint32_t error;
        const char* trace;
    } cases[] = {
        {"long.pat", PATCH_ERR_FILE, "bytes expected"},
        {"short.pat", PATCH_ERR_FILE, "bytes expected"},
        {"sum.pat", PATCH_ERR_CHECKSUM, "checksum error in header of file"},
        {"missing.pat", PATCH_ERR_FILE, "File Open Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trc.Clear();
        // img still holds a good file before the first case, so a failed open has to drop the old
        // content too.
        EXPECT_FALSE(img.PatchOpenNChk((dir / c.name).c_str()));
        EXPECT_FALSE(img.IsImageOK());
        EXPECT_EQ(c.error, img.LastErrorGet());
        EXPECT_NE(std::string::npos, trc.Text().find(c.trace));
    }

    EXPECT_TRUE(img.PatchImportNChk(NewBuffer(file), static_cast<uint32_t>(file.size())));
    EXPECT_EQ(3016u, img.DataSizeGet());
    // A size that disagrees with the header is PATCH_ERR_NO_DATA for an import, but PATCH_ERR_FILE
    // when the same bytes are opened as a file.
    EXPECT_FALSE(img.PatchImportNChk(NewBuffer(longer), static_cast<uint32_t>(longer.size())));
    EXPECT_EQ(PATCH_ERR_NO_DATA, img.LastErrorGet());
    EXPECT_FALSE(img.PatchImportNChk(NewBuffer(file), static_cast<uint32_t>(file.size() - 1)));
    EXPECT_EQ(PATCH_ERR_NO_DATA, img.LastErrorGet());
    EXPECT_FALSE(img.PatchImportNChk(NewBuffer(badSum), static_cast<uint32_t>(badSum.size())));
    EXPECT_EQ(PATCH_ERR_CHECKSUM, img.LastErrorGet());
    EXPECT_FALSE(img.PatchImportNChk(NewBuffer(file), 16));
    EXPECT_EQ(PATCH_ERR_NO_DATA, img.LastErrorGet());
    EXPECT_FALSE(img.PatchImportNChk(nullptr, 100));
    EXPECT_EQ(PATCH_ERR_NO_DATA, img.LastErrorGet());
}

TEST(PatchImageIntel, UpdateFiles)
{
    zqtest::TempDir dir("mcint");
    Bytes bundle = IntelUpdate(Desc(0x6F6, 1, 1));
    Append(bundle, IntelUpdate(Desc(0x106A5, 2, 2, 3072 - 48)));
    zqtest::WriteFile(dir / "ok.bin", bundle);
    Bytes bad = bundle;
    // The updates take 2048 + 3072 = 5120 bytes, so offset 5000 is in the second. A file is taken
    // whole or not at all: no entry is left, whereas a scanned area keeps the updates before the
    // damage.
    bad[5000] ^= 1;
    zqtest::WriteFile(dir / "bad.bin", bad);
    zqtest::WriteFile(dir / "empty.bin", Bytes());

    CPatchImageIntel img;
    ASSERT_TRUE(img.IntelOpenNChk((dir / "ok.bin").c_str()));
    EXPECT_EQ(2u, img.GetSize());
    EXPECT_EQ(P6_PATCH_INTEL_V1_DYNAMIC, img.HeaderGet()->P6PatchID);
    EXPECT_EQ(static_cast<uint16_t>(bundle.size()), img.HeaderGet()->P6Length);
    EXPECT_STREQ((dir / "ok.bin").c_str(), img.FileNameGet());
    EXPECT_EQ(1u, img.FindStepping(0x106A5, 2, 0));

    EXPECT_FALSE(img.IntelOpenNChk((dir / "bad.bin").c_str()));
    EXPECT_EQ(PATCH_ERR_CHECKSUM, img.LastErrorGet());
    EXPECT_EQ(0u, img.GetSize());
    EXPECT_FALSE(img.IntelOpenNChk((dir / "missing.bin").c_str()));
    EXPECT_EQ(PATCH_ERR_FILE, img.LastErrorGet());
    EXPECT_FALSE(img.IntelOpenNChk(""));
    EXPECT_EQ(PATCH_ERR_FILE, img.LastErrorGet());

    EXPECT_TRUE(img.IntelImportNChk(NewBuffer(bundle), static_cast<uint32_t>(bundle.size())));
    EXPECT_EQ(2u, img.GetSize());
    EXPECT_FALSE(img.IntelImportNChk(NewBuffer(bad), static_cast<uint32_t>(bad.size())));
    EXPECT_EQ(PATCH_ERR_CHECKSUM, img.LastErrorGet());
    EXPECT_FALSE(img.IntelImportNChk(nullptr, 10));
    EXPECT_EQ(PATCH_ERR_NO_DATA, img.LastErrorGet());

    // A copy is deep and lists the same.
    ASSERT_TRUE(img.IntelOpenNChk((dir / "ok.bin").c_str()));
    CPatchImageIntel copy(img);
    // Dropping the source first would break a copy that shared its buffer or entry list.
    img.Invalidate();
    EXPECT_EQ(2u, copy.GetSize());
    CPatchSingleIntel e;
    EXPECT_TRUE(copy.GetAt(1, e));
}

TEST(PatchImageIntel, ApprovalByKind)
{
    CTraceCapture trc;
    P6INTEL_HEADER2 h2048 = {};
    // DataSize and TotalSize of 0 stand for the standard 2048 bytes, so this header fits kind 1,
    // as does the next one with 2000 + 48.
    h2048.HeaderVersion = 1;
    P6INTEL_HEADER2 hSized2000 = h2048;
    hSized2000.DataSize = 2000;
    hSized2000.TotalSize = 2048;
    P6INTEL_HEADER2 h4048 = h2048;
    h4048.DataSize = 4048;
    h4048.TotalSize = 4096;
    P6INTEL_HEADER2 hVersion2 = h2048;
    hVersion2.HeaderVersion = 2;
    struct {
        uint8_t kind;
        const P6INTEL_HEADER2* h;
        bool ok;
    } cases[] = {
        {0, &h2048, false}, {1, &h2048, true}, {1, &hSized2000, true}, {1, &h4048, false}, {1, &hVersion2, false},
        {2, &h4048, true},  {4, &h4048, true}, {4, &hVersion2, false}, {3, &h2048, false}, {9, &h2048, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        Bytes area = IntelArea(c.kind == 4 ? 4 : c.kind, Bytes(), c.kind == 4 ? 1 : 64);
        CPatchImageIntel img;
        // The result is ignored because some of these kinds are refused. The header can still be
        // reached afterwards, and storing the kind in it lets IntelHeaderApprove be asked about
        // each one.
        img.ReadNChk(area.data(), static_cast<uint32_t>(area.size()));
        img.HeaderGet()->P6PatchID = c.kind;
        EXPECT_EQ(c.ok, img.IntelHeaderApprove(c.h));
    }
}

TEST(PatchImageIntel, NewnessAndRevisionCompare)
{
    // A result of 1 means the second revision is higher. The flag compares magnitudes: -7 is below
    // 5 with its sign but above it as 7.
    EXPECT_EQ(-1, CPatchImageIntel::UpdateRevisionCompare(5, -7, false));
    EXPECT_EQ(1, CPatchImageIntel::UpdateRevisionCompare(5, -7, true));
    EXPECT_EQ(0, CPatchImageIntel::UpdateRevisionCompare(-7, 7, true));
    EXPECT_EQ(1, CPatchImageIntel::UpdateRevisionCompare(-3, 2, false));
    P6INTEL_HEADER2 a = {};
    a.HeaderVersion = 1;
    a.UpdateRevision = 10;
    P6INTEL_HEADER2 b = a;
    b.UpdateRevision = 11;
    EXPECT_EQ(1, CPatchImageIntel::IntelChkNewer(&a, &b, false));
    EXPECT_EQ(-1, CPatchImageIntel::IntelChkNewer(&b, &a, false));
    // The header version outweighs the revision: version 0 loses with revision 11 against 10, and
    // version 2 wins with revision 1.
    b.HeaderVersion = 0;
    EXPECT_EQ(-1, CPatchImageIntel::IntelChkNewer(&a, &b, false));
    b.HeaderVersion = 2;
    b.UpdateRevision = 1;
    EXPECT_EQ(1, CPatchImageIntel::IntelChkNewer(&a, &b, false));
}

TEST(PatchImageIntel, OldestAndSort)
{
    // As a raw number 0x01012011 would be the smallest date, so the year has to be compared first.
    // Two updates share 31 December 2008, and the lower index, 1, is expected.
    Bytes content = IntelUpdate(Desc(0x6F6, 1, 1, 0, 0x05052010));
    Append(content, IntelUpdate(Desc(0x6F7, 1, 1, 0, 0x12312008)));
    Append(content, IntelUpdate(Desc(0x6F8, 1, 1, 0, 0x12312008)));
    Append(content, IntelUpdate(Desc(0x6F6, 1, 2, 0, 0x01012011)));
    Bytes area = IntelArea(2, content, static_cast<uint16_t>(content.size()));
    CPatchImageIntel img;
    ASSERT_TRUE(img.ReadNChk(area.data(), static_cast<uint32_t>(area.size())));
    EXPECT_EQ(1u, img.IntelFindOldest());
    EXPECT_EQ(0xFFFFFFFFu, img.IntelFindDummy());

    CPatchSingleIntelList list;
    for (uint32_t i = 0; i < img.GetSize(); ++i) {
        CPatchSingleIntel e;
        ASSERT_TRUE(img.GetAt(i, e));
        list.push_back(e);
    }
    CTraceCapture trc;
    // Listed signatures come first, in the order given, with the later update leading among
    // equals. 0x6F7 is not listed and goes last; 0x999 has no update and is traced.
    std::vector<unsigned int> sigs = {0x6F8, 0x6F6, 0x999};
    list.Sort(sigs);
    ASSERT_EQ(4u, list.size());
    EXPECT_EQ(0x6F8u, list[0].HeaderGet()->ProcessorSignature);
    EXPECT_EQ(2, list[1].HeaderGet()->UpdateRevision);  // the later of the two 0x6F6
    EXPECT_EQ(0x6F6u, list[2].HeaderGet()->ProcessorSignature);
    EXPECT_EQ(0x6F7u, list[3].HeaderGet()->ProcessorSignature);
    EXPECT_NE(std::string::npos, trc.Text().find("Do not have any patch for CPU-ID"));
}
