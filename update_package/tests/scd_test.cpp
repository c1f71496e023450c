/*
 * Checks the loader of a configuration data capsule with images built to order. A capsule is a
 * 114-byte head that starts with a GUID, then 32-bit values up to the stated header size, then
 * packages up to the stated image size. Build makes such an image from a CapsuleShape, which can
 * also state sizes that disagree with the bytes present. Most tests write the image to a scratch
 * file and load it, while the last hands over heap buffers. Together they cover what is accepted,
 * what is refused, that a refusal leaves the object empty, and what is saved or traced.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CSystemConfigurationDataCapsule.h"
#include "ZqTestSupport.h"

namespace {

typedef std::vector<uint8_t> Bytes;


// The defaults describe a consistent capsule. Setting headerSize or imageSize changes only the
// number stored in the head, not the bytes built, which is how the refusal cases get their
// contradictions.
struct CapsuleShape {
    std::vector<uint32_t> values;
    std::vector<uint32_t> packageSizes;  // each package occupies max(size, 26) bytes
    int64_t headerSize = -1;             // -1: 114 + 4 * values
    int64_t imageSize = -1;              // -1: everything built
    uint16_t version = 1;
    size_t trailing = 0;                 // bytes behind the capsule image
};

Bytes Build(const CapsuleShape& s)
{
    Bytes b(114, 0);
    // The GUID is taken from the class under test, so an image built here passes that comparison
    // unless a test alters it.
    memcpy(b.data(), &CSystemConfigurationDataCapsule::s_CapsuleGuid, 16);
    b[28] = static_cast<uint8_t>(s.version);
    b[29] = static_cast<uint8_t>(s.version >> 8);
    b[94] = 5;
    b[95] = 0;
    b[96] = 13;
    // The head values set here come back in decimal in the trace test, for example 0x3402 as 13314
    // and 0x0005FFFF as 393215.
    zqtest::Set32(b, 98, 0x3402);
    zqtest::Set32(b, 102, 0xA1);
    zqtest::Set32(b, 106, 0x00050000);
    zqtest::Set32(b, 110, 0x0005FFFF);
    for (uint32_t v : s.values) {
        b.resize(b.size() + 4);
        zqtest::Set32(b, b.size() - 4, v);
    }
    // Measured between the values and the packages, because the header size covers the head and
    // the values only: three values give 114 + 12 = 126.
    uint32_t header = static_cast<uint32_t>(s.headerSize < 0 ? b.size() : static_cast<size_t>(s.headerSize));
    for (uint32_t size : s.packageSizes) {
        size_t off = b.size();
        // A size from 1 MiB upwards is only stated in the package, which then gets just its 26
        // bytes, so a case near 4 GiB needs no such memory.
        b.resize(off + (size > 26 && size < 0x100000 ? size : 26), 0xAB);
        zqtest::Set32(b, off + 20, size);
    }
    zqtest::Set32(b, 16, header);
    zqtest::Set32(b, 20, 0x10000);
    zqtest::Set32(b, 24, static_cast<uint32_t>(s.imageSize < 0 ? b.size() : static_cast<size_t>(s.imageSize)));
    // Appended after the image size was stored, so these bytes lie in the file but outside the
    // capsule.
    b.resize(b.size() + s.trailing, 0xCC);
    return b;
}

class ScdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.Valid());
        m_dir = m_tmp.Path();
    }

    std::string Write(const Bytes& b)
    {
        // There is one file name for all images, so each call replaces the previous file.
        std::string path = m_dir + "/SYSCFGDATA.SCD";
        zqtest::WriteFile(path, b);
        return path;
    }
    static Bytes Read(const std::string& path) { return zqtest::FileBytes(path); }

    zqtest::TempDir m_tmp{"scd_test"};
    std::string m_dir;
};

TEST_F(ScdTest, LoadsTheHeadValuesAndPackages)
{
    struct {
        const char* what;
        CapsuleShape shape;
        size_t values;
        std::vector<size_t> offsets;
    } cases[] = {
        {"bare head", {}, 0, {}},
        {"values", {{7, 8, 9}, {}}, 3, {}},
        {"packages", {{}, {40, 26, 100}}, 0, {114, 154, 180}},
        {"size 0 still advances 26", {{1}, {0, 30}}, 1, {118, 144}},
        {"bytes behind the image", {{}, {30}, -1, -1, 1, 50}, 0, {114}},
    };
    // Packages of 40, 26 and 100 bytes start at 114, 154 and 180. A stated size of 0 still takes
    // 26 bytes, so behind one value the second package starts at 118 + 26 = 144.
    for (auto& c : cases) {
        Bytes b = Build(c.shape);
        CSystemConfigurationDataCapsule cap;
        ASSERT_TRUE(cap.Load(Write(b).c_str())) << c.what;
        EXPECT_EQ(cap.SizeGet(), b.size() - c.shape.trailing) << c.what;
        EXPECT_EQ(cap.ValuesGet(), std::vector<uint32_t>(c.shape.values.begin(), c.shape.values.end())) << c.what;
        ASSERT_EQ(cap.PackagesGet().size(), c.offsets.size()) << c.what;
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(cap.PackagesGet()[i]);
            // The start of the image is worked out from the first package, so the loop compares
            // the distances between packages. Without packages it does not run and element 0 is
            // not touched.
            const uint8_t* base = reinterpret_cast<const uint8_t*>(cap.PackagesGet()[0]) - c.offsets[0];
            EXPECT_EQ(static_cast<size_t>(p - base), c.offsets[i]) << c.what;
            // Copied before comparing, since EXPECT_EQ binds references and the first package of a
            // bare head has this field at 114 + 20 = 134, not a multiple of four.
            uint32_t size = cap.PackagesGet()[i]->PackageSize;
            EXPECT_EQ(size, c.shape.packageSizes[i]) << c.what;
        }
    }
}

TEST_F(ScdTest, RefusesHeadsAndSizesThatDoNotFit)
{
    CapsuleShape wrongGuid;
    struct {
        const char* what;
        CapsuleShape shape;
        size_t cut;  // bytes to drop from the end
    } cases[] = {
        {"113 bytes", {}, 1},
        {"header version 2", {{}, {}, -1, -1, 2}, 0},
        {"header size below the head", {{}, {}, 100}, 0},
        {"header size beyond the image", {{1, 2}, {}, -1, 118}, 0},
        {"image size beyond the file", {{}, {30}, -1, 1000}, 0},
        {"image size beyond the file by one", {{}, {30}}, 1},
        {"package head beyond the image", {{}, {30}, -1, 114 + 10}, 0},
        {"package beyond the image", {{}, {30, 26}, -1, 114 + 30 + 20}, 0},
        {"package size near 4 GiB", {{}, {0xFFFFFFF0u}, -1, 114 + 26}, 0},
    };
    // The sizes are chosen close to the limits: an image of 124 bytes leaves 10 of a package's 26,
    // and one byte cut from a 144-byte file makes it too short. 114 + 0xFFFFFFF0 would wrap to 98
    // in 32 bits and appear to fit.
    for (auto& c : cases) {
        Bytes b = Build(c.shape);
        b.resize(b.size() - c.cut);
        CSystemConfigurationDataCapsule cap;
        EXPECT_FALSE(cap.Load(Write(b).c_str())) << c.what;
        EXPECT_EQ(cap.SizeGet(), 0u) << c.what;
        EXPECT_TRUE(cap.PackagesGet().empty()) << c.what;
        EXPECT_TRUE(cap.ValuesGet().empty()) << c.what;
    }

    Bytes b = Build({});
    // One changed bit in the last GUID byte is enough for a refusal, so all 16 bytes have to be
    // compared.
    b[15] ^= 1;
    CSystemConfigurationDataCapsule cap;
    EXPECT_FALSE(cap.Load(Write(b).c_str()));
    EXPECT_FALSE(cap.Load((m_dir + "/missing.scd").c_str()));
    EXPECT_FALSE(cap.Load(nullptr));
    CString cs;
    EXPECT_STREQ(cap.TraceInfoHeader(cs), "<NULL>");
    EXPECT_FALSE(cap.Scan(200)) << "nothing loaded";

    ASSERT_TRUE(cap.Load(Write(Build({{}, {30}})).c_str()));
    EXPECT_FALSE(cap.Scan(cap.SizeGet() + 1)) << "more than was loaded";
    // A failed Scan drops the capsule that was loaded before it.
    EXPECT_EQ(cap.SizeGet(), 0u);
}

TEST_F(ScdTest, TracesTheHeadAndSavesTheImage)
{
    // The image is 114 + 4 + 40 = 158 bytes with a header size of 118; the last argument puts 8
    // more bytes behind it.
    Bytes b = Build({{5}, {40}, -1, -1, 1, 8});
    CSystemConfigurationDataCapsule cap;
    CString cs;
    EXPECT_FALSE(cap.SaveTo((m_dir + "/empty.scd").c_str())) << "nothing loaded";
    ASSERT_TRUE(cap.Load(Write(b).c_str()));
    EXPECT_STREQ(cap.TraceInfoHeader(cs),
                 "ulHeaderSize=118, ulFlags=65536, ulCapsuleImageSize=158\nusHeaderVersion=1, "
                 "ucBiosMajorVersion=5\nucBiosMinorVersion=0, ucBiosHotfixVersion=13\nulBoardID=13314, "
                 "ulBoardVariantID=161, ulMinimumBiosVersion=327680, ulMaximumBiosVersion=393215");

    std::string out = m_dir + "/copy.scd";
    ASSERT_TRUE(cap.SaveTo(out.c_str()));
    EXPECT_EQ(Read(out), Bytes(b.begin(), b.end() - 8)) << "the capsule image without the bytes behind it";
    EXPECT_FALSE(cap.SaveTo((m_dir + "/no/folder.scd").c_str()));
    // This device opens but refuses data for lack of space, so a failed write has to be reported
    // as well as a failed open.
    EXPECT_FALSE(cap.SaveTo("/dev/full"));

    cap.cleanup();
    EXPECT_EQ(cap.SizeGet(), 0u);
    EXPECT_TRUE(cap.PackagesGet().empty());
    EXPECT_STREQ(cap.TraceInfoHeader(cs), "<NULL>");
}

}  // namespace

TEST_F(ScdTest, AttachTakesOverAScannedBufferAndDropsTheOldOne)
{
    CSystemConfigurationDataCapsule cap;
    EXPECT_FALSE(cap.IsLoaded());
    EXPECT_EQ(cap.PtrGet(), nullptr);

    Bytes first = Build({{1, 2}, {30}});
    uint8_t* p1 = new uint8_t[first.size()];
    memcpy(p1, first.data(), first.size());
    // Attach takes the buffer over, so the test does not delete it, and PtrGet returns that same
    // pointer rather than a copy.
    ASSERT_TRUE(cap.Attach(p1, static_cast<uint32_t>(first.size())));
    EXPECT_TRUE(cap.IsLoaded());
    EXPECT_EQ(cap.PtrGet(), p1);
    EXPECT_EQ(cap.SizeGet(), first.size());

    // A buffer that does not scan replaces the held capsule and leaves none;
    // the sanitizer reports a leak or double free of either buffer.
    Bytes bad = Build({{}, {}, 200});
    // The head of this image states a header size of 200, but only 114 bytes were built.
    uint8_t* p2 = new uint8_t[bad.size()];
    memcpy(p2, bad.data(), bad.size());
    EXPECT_FALSE(cap.Attach(p2, static_cast<uint32_t>(bad.size())));
    EXPECT_FALSE(cap.IsLoaded());
    EXPECT_EQ(cap.PtrGet(), nullptr);
    EXPECT_EQ(cap.SizeGet(), 0u);

    Bytes second = Build({});
    uint8_t* p3 = new uint8_t[second.size()];
    memcpy(p3, second.data(), second.size());
    ASSERT_TRUE(cap.Attach(p3, static_cast<uint32_t>(second.size())));
    EXPECT_TRUE(cap.IsLoaded());
    // A null pointer is refused whatever size comes with it, and the capsule attached just before
    // is given up too.
    EXPECT_FALSE(cap.Attach(nullptr, 10));
    EXPECT_FALSE(cap.IsLoaded());
}
