// The P6 header: length and start rules per kind, the embedded-block backup
// and restore, the kind texts and the area dump.
#include <gtest/gtest.h>

#include "CPatchImageBase.h"
#include "MicrocodeTestUtil.h"
#include "TraceCapture.h"

using namespace mctest;

namespace {

// Checks the P6 header helpers of CPatchImageBase on headers laid at the start of byte vectors.
// Hdr gives a typed view into the vector, so whatever is set through it shows in the bytes, and a
// resize can leave an earlier view dangling. Backup and restore need one image object for both
// calls, since the kept block lives in it between them.
PP6PATCH_HEADER Hdr(Bytes& b) { return reinterpret_cast<PP6PATCH_HEADER>(b.data()); }

// Derived just to read the size of the kept block, which the tests cannot reach from outside.
class CTestImage : public CPatchImageBase {
public:
    uint32_t KeptSize() const { return m_ulSzPhoenixEmbededBackup; }
};

}  // namespace

TEST(P6Header, LengthAndStartPerKind)
{
    CTraceCapture trc;
    // Kinds 4 and 5 count in KiB and take off the embedded block: 64 * 1024 - 4096 = 61440,
    // starting at 16 + 4096 = 4112. Kind 7 is unknown: its length is returned as stored, the
    // embedded size is ignored and a message is traced.
    struct {
        uint8_t kind;
        uint16_t length;
        uint32_t embedded;
        uint32_t expectLength;
        uint32_t expectStart;
        bool invalid;
    } cases[] = {
        {0, 5000, 0, 5000, 16, false},   {1, 2048, 0, 2048, 16, false},     {2, 300, 0, 300, 16, false},
        {3, 77, 0, 77, 16, false},       {4, 64, 4096, 61440, 4112, false}, {5, 8, 100, 8092, 116, false},
        {7, 1234, 4096, 1234, 16, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        Bytes b = P6Header(kP6, c.kind, c.length, c.embedded);
        // Makes the vector long enough for the expected start to lie inside it.
        b.resize(16 + c.embedded + 8, 0);
        trc.Clear();
        EXPECT_EQ(c.expectLength, CPatchImageBase::P6LengthGet(Hdr(b)));
        EXPECT_EQ(b.data() + c.expectStart, CPatchImageBase::P6AreaStartGet(Hdr(b)));
        EXPECT_EQ(c.invalid, trc.Text().find("Invalid P6PatchID") != std::string::npos);
    }
    EXPECT_STREQ("<unknown>", P6PatchID2Str(7));
    EXPECT_STREQ("(4) INTEL_EXTENDED", P6PatchID2Str(4));
    EXPECT_STREQ("(0) BRX", P6PatchID2Str(0));
}

TEST(P6Header, LengthSetStoresWholeKibForExtendedKinds)
{
    CTraceCapture trc;
    Bytes b = P6Header(kP6, 4, 0);
    // 5000 / 1024 is rounded down to 4, and the lost remainder is traced; 8192 below divides
    // evenly and stays silent.
    CPatchImageBase::P6LengthSet(Hdr(b), 5000);
    EXPECT_EQ(4, Hdr(b)->P6Length);
    EXPECT_NE(std::string::npos, trc.Text().find("Invalid size for type 0x4"));

    trc.Clear();
    Bytes b5 = P6Header(kK7, 5, 0);
    CPatchImageBase::P6LengthSet(Hdr(b5), 8192);
    EXPECT_EQ(8, Hdr(b5)->P6Length);
    EXPECT_EQ(std::string::npos, trc.Text().find("Invalid size"));

    Bytes b1 = P6Header(kP6, 1, 0);
    CPatchImageBase::P6LengthSet(Hdr(b1), 5000);
    EXPECT_EQ(5000, Hdr(b1)->P6Length);
    // The field has 16 bits, so the upper part of the length is cut off without an error.
    CPatchImageBase::P6LengthSet(Hdr(b1), 0x12345);
    EXPECT_EQ(0x2345, Hdr(b1)->P6Length);
}

TEST(P6Header, EmbeddedBlockBackupAndRestore)
{
    Bytes area = P6Header(kP6, 4, 2, 100);
    for (int i = 0; i < 100; ++i)
        area.push_back(static_cast<uint8_t>(i + 1));
    area.resize(16 + 2048, 0xAA);
    const Bytes original = area;
    CTestImage img;
    img.P6AreaPhoenixEmbededBackup(Hdr(area));
    EXPECT_EQ(100u, img.KeptSize());
    // Wipes all behind the header. The header has to survive, as it still tells the restore where
    // the block goes.
    memset(area.data() + 16, 0xFF, 2048);
    img.P6AreaPhoenixEmbededRestore(Hdr(area));
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 116, area.begin()));
    // 16 + 100 = 116 is the first byte behind the embedded block; the restore must not touch it.
    EXPECT_EQ(0xFF, area[116]);

    // Kind 5 with no embedded block: nothing kept, nothing written.
    Bytes k5 = P6Header(kK7, 5, 1, 0);
    k5.resize(16 + 1024, 0x55);
    CTestImage img5;
    img5.P6AreaPhoenixEmbededBackup(Hdr(k5));
    EXPECT_EQ(0u, img5.KeptSize());
    const Bytes before = k5;
    img5.P6AreaPhoenixEmbededRestore(Hdr(k5));
    EXPECT_EQ(before, k5);
}

TEST(P6Header, TrcOutAreasDumpsHeaderEmbeddedBlockAndData)
{
    CTraceCapture trc;
    Bytes area = P6Header(kP6, 4, 1, 16);
    area.resize(16 + 1024, 0x5A);
    TrcOutAreas(4, area.data(), "EXISTING PATCH AREA CONTENT (header)");
    const std::string t = trc.Text();
    EXPECT_NE(std::string::npos, t.find("P6Length=1 (*1024)"));
    EXPECT_NE(std::string::npos, t.find("P6PatchID=(4) INTEL_EXTENDED"));
    EXPECT_NE(std::string::npos, t.find("Content of Phoenix embeded block"));
    EXPECT_NE(std::string::npos, t.find("Content of patch data area"));

    trc.Clear();
    // With an unknown kind the extent of the data is not known, so the dump has to stop before the
    // data.
    Bytes bad = P6Header(kP6, 9, 4);
    bad.resize(32, 0);
    TrcOutAreas(4, bad.data(), "x");
    EXPECT_NE(std::string::npos, trc.Text().find("Invalid P6PatchID"));
    EXPECT_EQ(std::string::npos, trc.Text().find("Content of patch data area"));
}
