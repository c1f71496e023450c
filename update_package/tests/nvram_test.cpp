/*
 * Checks how an NVRAM variables image is parsed, reported and written back, using images put
 * together in memory. An image is a header, then records laid end to end, then usually 16 zero
 * bytes as the end mark; small builders make each part, so a test can cut, pad or patch it at a
 * known offset. Images reach the parser through a file and Load, or as a heap buffer given to
 * Attach, and the results are compared with the bytes that went in. The fixture empties the shared
 * trace file before each test, because several expectations search it for a message.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CNvramVariablesFile.h"
#include "CZoltTrace.h"
#include "ZqTestSupport.h"
#include "TyxoStructs.h"

namespace {

using zqtest::Bytes;
using zqtest::FileBytes;
using zqtest::NewCopy;
using zqtest::Put16;
using zqtest::Put32;

::testing::Environment* const s_pTraceEnv =
    ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6));

using zqtest::Put64;

// Version 1: the 34 fixed bytes; version 2 adds the BIOS version range and the excluded list with its 0.
// extra appends bytes that the header length covers.
Bytes Header(uint16_t version, uint16_t policy, const std::vector<uint32_t>& excluded, size_t extra = 0)
{
    // Tests patch these bytes directly, so the offsets matter: policy at 0, length at 2, version
    // at 4, each two bytes with the low byte first.
    Bytes b;
    Put16(b, policy);
    Put16(b, 0);  // length, set below
    Put16(b, version);
    Put32(b, 0x11);        // major
    Put32(b, 0x22);        // minor
    Put32(b, 0x33);        // hotfix
    Put32(b, 0x1234);      // board
    Put32(b, 0xABCD);      // variant
    b.insert(b.end(), 8, 0x5C);
    if (version == 2) {
        Put32(b, 0x00030201);  // min 1.2.3
        Put32(b, 0);           // no max
        for (uint32_t v : excluded)
            Put32(b, v);
        // The list has no count of its own, so a zero ends it. It is written for an empty list
        // too, which makes a version 2 header 46 bytes plus 4 for each excluded version.
        Put32(b, 0);
    }
    b.insert(b.end(), extra, 0xEE);
    // The length leaves out the two policy bytes in front: a plain version 1 header of 34 bytes
    // stores 32, a version 2 header with one excluded version stores 50 - 2 = 48. It has to be
    // computed after the last append.
    uint16_t len = static_cast<uint16_t>(b.size() - 2);
    b[2] = static_cast<uint8_t>(len);
    b[3] = static_cast<uint8_t>(len >> 8);
    return b;
}

// Lays out one variable: 16 GUID bytes counting up from guidSeed, attributes at 16, data size at
// 20, name length at 28, then the name from 36 and the data right behind it without padding.
Bytes Record(uint8_t guidSeed, uint32_t attributes, const std::string& name, const Bytes& data)
{
    Bytes b;
    for (int i = 0; i < 16; ++i)
        b.push_back(static_cast<uint8_t>(guidSeed + i));
    Put32(b, attributes);
    Put64(b, data.size());
    // The name length is in bytes, not characters, and includes the terminating zero: "Setup"
    // gives (5 + 1) * 2 = 12.
    Put64(b, (name.size() + 1) * 2);
    for (char c : name)
        Put16(b, static_cast<uint8_t>(c));
    Put16(b, 0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

// As long as a record's GUID field. The records built here have GUID bytes that count upwards, so
// none of them can start like this end mark.
const Bytes kSentinel(16, 0);

// Odd data sizes put the later records at odd offsets.
const Bytes kRec1 = Record(0x10, 7, "Setup", Bytes(5, 0xA1));
const Bytes kRec2 = Record(0x20, 3, "BootOrder", Bytes{1, 0, 2, 0, 3});
// Whole sizes are 36 + name + data: kRec1 is 36 + 12 + 5 = 53 bytes, kRec2 is 36 + 20 + 5 = 61 and
// kRec3 is 36 + 8 + 300 = 344.
const Bytes kRec3 = Record(0x30, 0x27, "Pwd", Bytes(300, 0x42));

class Nvram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        // Opening with trunc empties the trace, so a message found later was written by this test
        // and not by an earlier one.
        std::ofstream(g_trc.GetFilePath(), std::ios::trunc);
    }

    void WriteFile(const std::string& name, const Bytes& b) const { EXPECT_TRUE(zqtest::WriteFile(m_dir / name, b)); }
    static std::string TraceText() { return zqtest::FileText(g_trc.GetFilePath()); }

    // Loads image from a file, saves it to a second folder and returns what was written.
    Bytes RoundTrip(const Bytes& image, CNvramVariablesFile& file)
    {
        WriteFile("in.nvr", image);
        // The name is set once and serves both calls: Load and SaveTo are given only a folder.
        file.FilenameSet("in.nvr");
        EXPECT_TRUE(file.Load(m_dir.Path().c_str()));
        std::string out = m_dir / "out";
        // mkdir fails if the folder exists, so a test that calls RoundTrip more than once has to
        // remove "out" in between.
        EXPECT_EQ(mkdir(out.c_str(), 0700), 0);
        EXPECT_TRUE(file.SaveTo(out.c_str()));
        return FileBytes(out + "/in.nvr");
    }

    static std::vector<std::string> Names(const CNvramVariablesFile& f)
    {
        std::vector<std::string> names;
        for (const CNvramVariable* p : f.VariablesGet()) {
            // cs lives for one pass only, so the name has to be copied into the vector as a
            // string.
            CString cs;
            names.push_back(p->VarNameGet(cs));
        }
        return names;
    }

    zqtest::TempDir m_dir{"nvram"};
};

TEST_F(Nvram, Version2ImageScansAndRoundTripsByteExact)
{
    Bytes image = Concat({Header(2, 4, {0x00050403, 0x00080706}), kRec1, kRec2, kRec3, kSentinel});
    // Constructed for version 1 on purpose: after the load VersionGet must give the 2 found in the
    // image.
    CNvramVariablesFile file(1);
    EXPECT_EQ(RoundTrip(image, file), image);
    EXPECT_EQ(file.VersionGet(), 2);
    EXPECT_EQ(Names(file), (std::vector<std::string>{"Setup", "BootOrder", "Pwd"}));
    EXPECT_EQ(file.ExcludedVersionsGet(), (std::vector<uint32_t>{0x00050403, 0x00080706}));
    // 46 is the version 2 header with its closing zero and 8 the two excluded versions; the end
    // mark's 16 bytes count as well.
    EXPECT_EQ(file.SizeGet(), 46 + 8 + kRec1.size() + kRec2.size() + kRec3.size() + 16);
    EXPECT_EQ(file.SizeGet(), image.size());
    EXPECT_EQ(file.VariablesGet()[2]->SizeGet(), kRec3.size());
    // Copied to a local because EXPECT_EQ takes its arguments by reference, and this record starts
    // at 54 + 53 = 107 in the image, an odd offset.
    uint32_t ulAttributes = file.VariablesGet()[1]->RecordGet()->ulAttributes;
    EXPECT_EQ(ulAttributes, 3u);
    EXPECT_EQ(file.StoringPolicyGet(), 4);
    EXPECT_EQ(file.HeaderSizeWithoutStoringPolicyGet(), 52);
    // The header reference points behind the policy word, so it lies 52 bytes before the body
    // although the whole header is 54 bytes long.
    EXPECT_EQ(file.HeaderRefGet(), file.BodyRefGet() - 52);
    EXPECT_EQ(file.BodySizeGet(), image.size() - 54);
    EXPECT_EQ(memcmp(file.BodyRefGet(), kRec1.data(), kRec1.size()), 0);
    EXPECT_NE(TraceText().find("Sentinel found"), std::string::npos);
}

TEST_F(Nvram, HeaderLongerThanItsVersionIsWrittenWhole)
{
    // The header length field, not the version, gives the header size.
    struct Case {
        uint16_t version;
        size_t extra;
        const char* trace;
    } cases[] = {
        {1, 8, "expecting header version 1 but loaded size indicates version 2 or higher"},
        {2, 10, nullptr},
        {2, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.version << "/" << c.extra);
        // RoundTrip creates this folder itself and expects it to be absent, so the previous case's
        // copy has to go first.
        zqtest::ProgramRun({"rm", "-rf", "--", m_dir / "out"});
        // Emptied for each case, or a message from an earlier case could satisfy the search below.
        std::ofstream(g_trc.GetFilePath(), std::ios::trunc);
        Bytes image = Concat({Header(c.version, 1, {}, c.extra), kRec1, kRec2, kSentinel});
        CNvramVariablesFile file(1);
        // Equal bytes prove that the 0xEE filler in the header is kept: a header size taken from
        // the version alone would make the parser look for records inside the filler.
        EXPECT_EQ(RoundTrip(image, file), image);
        EXPECT_EQ(file.VariablesGet().size(), 2u);
        EXPECT_EQ(file.SizeGet(), image.size());
        if (c.trace) {
            EXPECT_NE(TraceText().find(c.trace), std::string::npos);
        }
    }
}

TEST_F(Nvram, ImageWithoutSentinelAndRecordsThatDoNotFit)
{
    Bytes head = Header(1, 2, {});
    // Behind the last whole record: nothing or the zero end mark loads.
    struct Good {
        const char* what;
        Bytes tail;
        size_t records;
        uint32_t size;
    } good[] = {
        {"no sentinel", Concat({kRec1, kRec2}), 2, static_cast<uint32_t>(34 + kRec1.size() + kRec2.size())},
        {"sentinel and zero padding", Concat({kRec1, kSentinel, Bytes(7, 0)}), 1,
         static_cast<uint32_t>(34 + kRec1.size() + 16)},
    };
    // With the end mark, the size stops behind it: 34 + 53 + 16 = 103, leaving out the 7 padding
    // bytes. Without one it stops behind the last record: 34 + 53 + 61 = 148.
    for (const Good& c : good) {
        SCOPED_TRACE(c.what);
        Bytes image = Concat({head, c.tail});
        CNvramVariablesFile file(1);
        ASSERT_TRUE(file.Attach(NewCopy(image), image.size(), image.size()));
        EXPECT_EQ(file.VariablesGet().size(), c.records);
        EXPECT_EQ(file.SizeGet(), c.size);
    }
    // Anything else is a record cut short: the load fails rather than keep
    // the records before it, so that a save cannot drop the rest.
    struct Bad {
        const char* what;
        Bytes tail;
    } bad[] = {
        {"last record cut", Concat({kRec1, Bytes(kRec2.begin(), kRec2.end() - 1)})},
        {"record head cut", Concat({kRec1, Bytes(kRec2.begin(), kRec2.begin() + 20)})},
        {"short tail", Concat({kRec1, Bytes(20, 0x77)})},
        {"partial sentinel", Concat({kRec1, Bytes(9, 0)})},
    };
    // The cuts cover each stage: 60 of kRec2's 61 bytes, 20 of the 36 bytes in front of a name, 20
    // bytes that are no record, and 9 of the 16 zeros.
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.what);
        Bytes image = Concat({head, c.tail});
        CNvramVariablesFile file(1);
        EXPECT_FALSE(file.Attach(NewCopy(image), image.size(), image.size()));
        // kRec1 is whole in each of these images, yet it must not stay listed after the failure.
        EXPECT_EQ(file.VariablesGet().size(), 0u);
        EXPECT_EQ(file.SizeGet(), 0u);
    }
    // The same rule holds through a file: 40 bytes of kRec2 include its sizes but only 4 of its 20
    // name bytes.
    WriteFile("cut.nvr", Concat({head, kRec1, Bytes(kRec2.begin(), kRec2.begin() + 40)}));
    CNvramVariablesFile file(1);
    file.FilenameSet("cut.nvr");
    EXPECT_FALSE(file.Load(m_dir.Path().c_str()));
    EXPECT_NE(TraceText().find("Truncated record"), std::string::npos);
}

TEST_F(Nvram, HostileRecordSizesFailTheLoad)
{
    // Sizes whose 32-bit or 64-bit sum wraps, and sizes beyond the data.
    struct Case {
        uint64_t dataSize, nameLength;
    } cases[] = {
        {0xFFFFFFFFull - 35, 2},
        {0, 0xFFFFFFFFull},
        {0xFFFFFFFFFFFFFFFFull, 2},
        {2, 0xFFFFFFFFFFFFFFF0ull},
        {0x8000000000000000ull, 0x8000000000000000ull},
        {1000, 2},
    };
    // The first case gives 36 + 0xFFFFFFDC + 2 = 0x100000002, which is 2 in 32 bits. In the fifth
    // the two sizes add up to 0 in 64 bits, leaving a record of 36 bytes. Each would seem to fit
    // if only the wrapped sum were compared with the data.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dataSize << "/" << c.nameLength);
        Bytes bad = Record(0x40, 1, "X", Bytes(8, 0x99));
        // 20 and 28 are the places of the data size and the name length in a record; the bytes
        // that follow stay those of a valid record.
        zqtest::Set64(bad, 20, c.dataSize);
        zqtest::Set64(bad, 28, c.nameLength);
        Bytes image = Concat({Header(1, 0, {}), kRec1, bad, kSentinel});
        CNvramVariablesFile file(1);
        EXPECT_FALSE(file.Attach(NewCopy(image), image.size(), image.size()));
        EXPECT_EQ(file.VariablesGet().size(), 0u);
    }
}

TEST_F(Nvram, EveryTruncationIsHandled)
{
    Bytes head = Header(2, 8, {0x00010101});
    Bytes image = Concat({head, kRec1, kRec2, kSentinel});
    for (size_t n = 0; n <= image.size(); ++n) {
        SCOPED_TRACE(n);
        // The buffer is exactly as long as the image, so any read behind it is caught.
        uint8_t* buf = n ? NewCopy(Bytes(image.begin(), image.begin() + n)) : new uint8_t[1];
        CNvramVariablesFile file(1);
        bool ok = file.Attach(buf, n, n);
        // Only cuts at a record boundary or behind the whole end mark load.
        const size_t n1 = head.size() + kRec1.size();
        // With a 50-byte header the lengths that load are 50, 103, 164 and the full 180. The cuts
        // from 165 to 179 hold part of the end mark and must fail.
        const size_t n2 = n1 + kRec2.size();
        ASSERT_EQ(ok, n == head.size() || n == n1 || n == n2 || n == image.size());
        if (!ok) {
            EXPECT_EQ(file.SizeGet(), 0u);
            EXPECT_EQ(file.VariablesGet().size(), 0u);
            continue;
        }
        // A cut right behind the header loads with no records, and the end mark adds none, so 164
        // and 180 both give 2.
        size_t expect = n >= n2 ? 2 : n >= n1 ? 1 : 0;
        EXPECT_EQ(file.VariablesGet().size(), expect);
        CString cs;
        file.Head2Str(cs);
        EXPECT_LE(file.SizeGet(), n);
    }
}

TEST_F(Nvram, AttachLoadAndScanFailures)
{
    CNvramVariablesFile file(2);
    // 46 is 34 fixed bytes, 8 for the version range and 4 for the zero that ends an empty excluded
    // list.
    EXPECT_EQ(file.HeaderSizeStaticGet(), 46u);
    Bytes image = Concat({Header(1, 0, {}), kRec1});
    // One byte less than the fixed header.
    EXPECT_FALSE(file.Attach(NewCopy(image), 33, 33));
    EXPECT_NE(TraceText().find("Too less data for extracting header"), std::string::npos);
    // The second argument is the buffer's size and the third the bytes used in it, so 41 used out
    // of 40 is refused.
    EXPECT_FALSE(file.Attach(NewCopy(image), 40, 41));

    // Header length fields beyond the data or inside the fixed header.
    for (int len : {0xFFFF, static_cast<int>(image.size() - 1), 0, 31}) {
        SCOPED_TRACE(len);
        Bytes bad = image;
        bad[2] = static_cast<uint8_t>(len);
        bad[3] = static_cast<uint8_t>(len >> 8);
        WriteFile("bad.nvr", bad);
        file.FilenameSet("bad.nvr");
        EXPECT_FALSE(file.Load(m_dir.Path().c_str()));
        EXPECT_EQ(file.SizeGet(), 0u);
        EXPECT_EQ(file.HeaderRefGet(), nullptr);
        EXPECT_EQ(file.BodyRefGet(), nullptr);
        EXPECT_EQ(file.BodySizeGet(), 0u);
        // After a refused load there is nothing to save, so SaveTo must report failure.
        EXPECT_FALSE(file.SaveTo(m_dir.Path().c_str()));
    }
    EXPECT_NE(TraceText().find("Header size error"), std::string::npos);

    file.FilenameSet("missing.nvr");
    EXPECT_FALSE(file.Load(m_dir.Path().c_str()));
    EXPECT_NE(TraceText().find("Could not open file"), std::string::npos);
    EXPECT_EQ(file.StoringPolicyGet(), 0);
    EXPECT_NE(TraceText().find("Header is not available"), std::string::npos);
}

TEST_F(Nvram, AccessorsOfHeaderAndBody)
{
    CNvramVariablesFile fresh(2);
    EXPECT_EQ(fresh.VersionGet(), 2);
    EXPECT_EQ(fresh.StoringPolicyGet(), 0);
    EXPECT_EQ(fresh.HeaderRefGet(), nullptr);
    EXPECT_EQ(fresh.HeaderSizeWithoutStoringPolicyGet(), 0u);
    EXPECT_EQ(fresh.BodyRefGet(), nullptr);
    EXPECT_EQ(fresh.BodySizeGet(), 0u);
    EXPECT_STREQ(fresh.FilenameGet(), "");
    EXPECT_NE(TraceText().find("Data pointer not set"), std::string::npos);

    // A 100-byte buffer whose header word is 40: the body from 42 on, 58 bytes.
    const Bytes image = Concat({Header(1, 0x0105, {}, 8), kSentinel});
    ASSERT_EQ(image[2], 40);
    CNvramVariablesFile file(2);
    uint8_t* buf = NewCopy(Concat({image, Bytes(100 - image.size(), 0)}));
    ASSERT_TRUE(file.Attach(buf, 100, static_cast<uint32_t>(image.size())));
    EXPECT_EQ(file.StoringPolicyGet(), 0x0105);
    EXPECT_EQ(file.HeaderRefGet(), buf + 2);
    EXPECT_EQ(file.HeaderSizeWithoutStoringPolicyGet(), 40u);
    EXPECT_EQ(file.BodyRefGet(), buf + 42);
    // The body reaches to the end of the buffer, 100 - 42 = 58, and not to the end of the used
    // bytes. That the image is also 42 + 16 = 58 bytes long is chance.
    EXPECT_EQ(file.BodySizeGet(), 58u);
    file.FilenameSet("C3641.NVU");
    EXPECT_STREQ(file.FilenameGet(), "C3641.NVU");

    // A header that claims more than the data holds has no body.
    Bytes claims = Concat({Header(1, 0, {}), kSentinel});
    claims.resize(50);
    // 60 plus the policy word claims a 62-byte header in 50 bytes of data.
    claims[2] = 60;
    CNvramVariablesFile bad(1);
    EXPECT_FALSE(bad.Attach(NewCopy(claims), 50, 50));
    EXPECT_EQ(bad.BodySizeGet(), 0u);
    EXPECT_EQ(bad.BodyRefGet(), nullptr);

    // init forgets the buffer without freeing it.
    file.init();
    EXPECT_EQ(file.HeaderRefGet(), nullptr);
    EXPECT_EQ(file.BodySizeGet(), 0u);
    EXPECT_STREQ(file.FilenameGet(), "C3641.NVU");
    // After init the object no longer holds the buffer, so freeing it falls to the test; the file
    // name is kept.
    delete[] buf;
}

TEST_F(Nvram, DetachHandsTheBufferBack)
{
    Bytes image = Concat({Header(1, 0, {}), kRec1, kSentinel});
    CNvramVariablesFile file(1);
    uint8_t* buf = NewCopy(Concat({image, Bytes(100, 0)}));
    ASSERT_TRUE(file.Attach(buf, image.size() + 100, image.size()));
    EXPECT_EQ(file.SizeGet(), image.size());
    // SizeGet covers the parsed 34 + 53 + 16 = 103 bytes, while the body size counts the 100 spare
    // bytes too: 203 - 34 = 169.
    EXPECT_EQ(file.BodySizeGet(), image.size() + 100 - 34);
    uint8_t* out = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(file.Detach(out, size));
    EXPECT_EQ(out, buf);
    // Detach reports the size of the whole buffer, not of the image in it.
    EXPECT_EQ(size, image.size() + 100);
    EXPECT_EQ(file.VariablesGet().size(), 0u);
    EXPECT_EQ(file.VersionGet(), 1);
    EXPECT_FALSE(file.Detach(out, size));
    // Ownership came back with the pointer, so the test frees the buffer. A second Detach has
    // nothing to give and fails.
    delete[] out;
}

TEST_F(Nvram, HeaderTexts)
{
    struct Case {
        uint16_t policy;
        const char* name;
    } policies[] = {{0, "0"},         {1, "Immediately"},         {2, "AtExitBiosSetupCall"},
                    {4, "DuringNextBoot"}, {8, "DuringNextPowerCycle"}, {0x0C, "DuringNextBoot"},
                    {0x0F, "Immediately"}, {0xF0, "0"}};
    // The lowest set bit among the low four decides: 0x0C has 4 and 8 and gives the name of 4,
    // 0x0F gives that of 1. 0xF0 has none of them and reads as "0".
    for (const Case& c : policies)
        EXPECT_STREQ(TYXOENUM::ToString(c.policy), c.name);
    CString cs("kept");
    EXPECT_STREQ(TYXOENUM::ToString(tagBiosVersion{0, 0, 0, 0}, cs), "<zero>");
    // An all-zero version returns a fixed text and leaves the caller's string alone.
    EXPECT_STREQ(cs, "kept");
    EXPECT_STREQ(TYXOENUM::ToString(tagBiosVersion{1, 22, 255, 9}, cs), "1.22.255");
    // The fourth part is never printed, but it does count for the zero test, so this is "0.0.0"
    // and not "<zero>".
    EXPECT_STREQ(TYXOENUM::ToString(tagBiosVersion{0, 0, 0, 1}, cs), "0.0.0");

    const char* v1 = "Storing Policy: DuringNextBoot\nHeader Length: 32\nHeader Version: 1\n"
                     "Project Major Version: 0x00000011\nProject Minor Version: 0x00000022\n"
                     "Project Hotfix Version: 0x00000033\nBoard Number: 0x00001234 (4660)\n"
                     "Project Variant: 0x0000abcd";
    CNvramVariablesFile file(1);
    Bytes image = Header(1, 4, {});
    ASSERT_TRUE(file.Attach(NewCopy(image), image.size(), image.size()));
    EXPECT_STREQ(file.Head2Str(cs), v1);

    image = Header(2, 4, {0x00000A09});
    ASSERT_TRUE(file.Attach(NewCopy(image), image.size(), image.size()));
    // One excluded version makes the header 50 bytes, so the length becomes 48. The version 2 text
    // is the version 1 text with two values changed and three lines added.
    std::string v2 = std::string(v1).replace(std::string(v1).find("Length: 32"), 10, "Length: 48");
    v2.replace(v2.find("Version: 1"), 10, "Version: 2");
    EXPECT_EQ(std::string(file.Head2Str(cs)),
              v2 + "\nMin BIOS Version=1.2.3\nMax BIOS Version=<zero>\nFirst excluded BIOS Version=9.10.0\n");

    // Byte 4 is the low byte of the version. An unknown version still attaches; only the text
    // changes, to the version and the length.
    image[4] = 3;
    ASSERT_TRUE(file.Attach(NewCopy(image), image.size(), image.size()));
    EXPECT_STREQ(file.Head2Str(cs), "Invalid header version: 3\nHeader Length: 48");
    CNvramVariablesFile empty(1);
    EXPECT_STREQ(empty.Head2Str(cs), "<null>");
}

TEST_F(Nvram, SingleRecordStreams)
{
    WriteFile("rec.bin", Concat({kRec3, kRec1}));
    FILE* fp = fopen((m_dir / "rec.bin").c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    CNvramVariable a, b, c;
    ASSERT_TRUE(a.Load(fp));
    // Load takes exactly one record from the stream, so the next call starts at the following one
    // and the third meets the end of the file.
    ASSERT_TRUE(b.Load(fp));
    EXPECT_FALSE(c.Load(fp));
    fclose(fp);
    CString cs;
    EXPECT_STREQ(a.VarNameGet(cs), "Pwd");
    EXPECT_STREQ(b.VarNameGet(cs), "Setup");
    EXPECT_STREQ(c.VarNameGet(cs), "<null>");
    EXPECT_EQ(c.SizeGet(), 0u);
    EXPECT_NE(TraceText().find("Could not read fix part of header"), std::string::npos);

    fp = fopen((m_dir / "copy.bin").c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    EXPECT_TRUE(b.StoreTo(fp));
    EXPECT_TRUE(a.StoreTo(fp));
    EXPECT_FALSE(c.StoreTo(fp));
    fclose(fp);
    // b was stored before a, hence the swapped order; the failed store of c added no bytes.
    EXPECT_EQ(FileBytes(m_dir / "copy.bin"), Concat({kRec1, kRec3}));
    EXPECT_NE(TraceText().find("invalid pointer vor saving"), std::string::npos);

    // A record cut short, and one claiming far more than the stream holds.
    Bytes huge = kRec1;
    // Byte 27 is the highest byte of the data size at 20, so the record now claims 2^56 + 5 bytes.
    huge[27] = 0x01;
    for (const Bytes& bad : {Bytes(kRec1.begin(), kRec1.end() - 1), huge}) {
        WriteFile("bad.bin", bad);
        fp = fopen((m_dir / "bad.bin").c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        EXPECT_FALSE(c.Load(fp));
        fclose(fp);
    }
    EXPECT_NE(TraceText().find("Could not read variable part of header"), std::string::npos);

    // A name without its terminating zero, cut at the record's name length.
    Bytes odd = Record(0, 0, "AB", Bytes{});
    odd[28] = 3;  // one and a half characters
    uint8_t* buf = NewCopy(odd);
    // With a name length of 3 the record is 36 + 3 = 39 bytes, the 42 built less 3. Only the one
    // whole character is returned.
    ASSERT_TRUE(a.Scan(buf, odd.size() - 3));
    EXPECT_STREQ(a.VarNameGet(cs), "A");
    // Scan does not take the buffer over, so it is freed here, and a must not be read afterwards.
    delete[] buf;
    EXPECT_STREQ(CNvramVariable::Uint64ToStr(18446744073709551615ull, cs), "18446744073709551615");
}

}  // namespace
