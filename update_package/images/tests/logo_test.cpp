/*
 * Tests the bitmap and JPEG classes on files built byte by byte and on JPEG files made by cjpeg.
 * Each test gets a temporary directory and an emptied trace file from the Logo fixture. Good files
 * are loaded and, in several tests, saved again and compared byte for byte; damaged ones must be
 * refused, in many cases with a given message in the trace. The tests that call MakeJpeg run
 * cjpeg, and most of them also take djpeg's output size as an independent reference.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "CImageFileBmp.h"
#include "CImageFileJpgSmall.h"
#include "CStoreObj.h"
#include "CZoltTrace.h"
#include "ZqTestSupport.h"

namespace {

using zqtest::Bytes;
using zqtest::FileBytes;
using zqtest::NewCopy;
using zqtest::Put16;
using zqtest::Put32;
using zqtest::Set32;

::testing::Environment* const s_pTraceEnv =
    ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(2));

// Describes a bitmap for Bmp to build. Values are written as given, without checks, so a shape can
// also be one that a loader should treat specially.
struct BmpShape {
    // A negative height is written as it is and means that the rows run from top to bottom.
    int32_t width, height;
    uint16_t bits;
    // Number of colour table entries, also written to the header's count of used colours.
    uint32_t colors;
    uint32_t gap;             // bytes between the colour table and the pixel data
    bool sizeInHeader;        // false: the info header's image size is 0
    uint32_t compression;
};

// Rows are padded to a multiple of 4 bytes. 33 pixels of 1 bit give (33 + 31) / 32 * 4 = 8 bytes,
// where 32 pixels would need only 4.
uint32_t RowSize(const BmpShape& s)
{
    return (static_cast<uint32_t>(s.width) * s.bits + 31) / 32 * 4;
}

// Builds the file in header order, little-endian: 14 bytes of file header, 40 of info header,
// colour table, gap, pixels.
Bytes Bmp(const BmpShape& s)
{
    // The sign of the height only tells the row order, so the size takes its absolute value: 8 x
    // -2 at 8 bits gives 16 bytes.
    uint32_t image = RowSize(s) * static_cast<uint32_t>(s.height < 0 ? -s.height : s.height);
    // 54 is the size of both headers. With 16 colours and a gap of 2 the pixels start at 54 + 64 +
    // 2 = 120.
    uint32_t off = 54 + 4 * s.colors + s.gap;
    Bytes b;
    Put16(b, 0x4D42);
    Put32(b, off + image);
    Put32(b, 0);
    Put32(b, off);
    Put32(b, 40);
    Put32(b, static_cast<uint32_t>(s.width));
    Put32(b, static_cast<uint32_t>(s.height));
    Put16(b, 1);
    Put16(b, s.bits);
    Put32(b, s.compression);
    // A 0 here makes the loader work out the image size from width, height and bit count.
    Put32(b, s.sizeInHeader ? image : 0);
    Put32(b, 2835);
    Put32(b, 2835);
    Put32(b, s.colors);
    Put32(b, 0);
    // Entry i holds blue, green and red all equal to i, with 0 as the fourth byte.
    for (uint32_t i = 0; i < s.colors; ++i)
        Put32(b, i * 0x010101);
    b.insert(b.end(), s.gap, 0);
    // The step 31 is odd, so the pattern runs through all 256 byte values before it repeats, and
    // shifted or lost bytes show up in a comparison.
    for (uint32_t i = 0; i < image; ++i)
        b.push_back(static_cast<uint8_t>(i * 31 + 7));
    return b;
}

class Logo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        // Opening with trunc empties the trace file, so that a message left by an earlier test
        // cannot satisfy a search in this one.
        std::ofstream(g_trc.GetFilePath(), std::ios::trunc);
    }

    std::string Path(const std::string& name) const { return m_dir / name; }
    void WriteFile(const std::string& name, const Bytes& b) const { EXPECT_TRUE(zqtest::WriteFile(Path(name), b)); }
    static std::string TraceText() { return zqtest::FileText(g_trc.GetFilePath()); }
    static Bytes Data(const CStoreObjMem& m) { return Bytes(m.BaseAddressGet(), m.BaseAddressGet() + m.SizeGet()); }

    // A JPEG file made by cjpeg from a PPM of the given size.
    std::string MakeJpeg(int width, int height, bool progressive)
    {
        std::string ppm = Path("in.ppm");
        {
            // The enclosing block closes the stream, which flushes the picture before cjpeg reads
            // it.
            std::ofstream f(ppm, std::ios::binary);
            f << "P6\n" << width << " " << height << "\n255\n";
            // Three bytes for each pixel: red grows with x, green with y, and blue is x ^ y, which
            // gives the encoder some detail to code.
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    f << static_cast<char>(x * 255 / width) << static_cast<char>(y * 255 / height)
                      << static_cast<char>((x ^ y) & 0xFF);
        }
        // The name holds size and mode, so files of different shape can stand side by side in one
        // test, while in.ppm is overwritten.
        std::string jpg = Path(std::to_string(width) + "x" + std::to_string(height) + (progressive ? "p" : "b") +
                               ".jpg");
        std::vector<std::string> args = {"cjpeg", "-quality", "85"};
        if (progressive)
            args.push_back("-progressive");
        args.insert(args.end(), {"-outfile", jpg, ppm});
        // A failed run is reported but does not stop the test; the path is returned all the same.
        EXPECT_EQ(zqtest::ProgramRun(args), 0) << "cjpeg (libjpeg-turbo-progs) is needed";
        return jpg;
    }

    // Width and height as djpeg decodes them.
    std::pair<int, int> DjpegSize(const std::string& jpg)
    {
        std::string out = Path("djpeg.pnm");
        EXPECT_EQ(zqtest::ProgramRun({"djpeg", "-pnm", "-outfile", out, jpg}), 0);
        std::ifstream f(out, std::ios::binary);
        std::string magic;
        // If djpeg left no file, the first extraction fails and the later ones do not touch these
        // values, so -1 x -1 is returned and matches no real size.
        int w = -1, h = -1;
        f >> magic >> w >> h;
        return {w, h};
    }

    zqtest::TempDir m_dir{"logo"};
};

TEST_F(Logo, BmpImageSizeOfUncompressedBitmaps)
{
    // The sizes are written out by hand as a check on RowSize too. 3 pixels of 24 bits are 72
    // bits, padded to 12 bytes, and 2 rows make 24; 5 pixels of 32 bits are 20 bytes, and 3 rows
    // make 60.
    struct Case {
        BmpShape shape;
        uint32_t imageSize;
    } cases[] = {
        {{3, 2, 24, 0, 0, false, 0}, 24},
        {{1, 1, 1, 2, 0, false, 0}, 4},
        {{33, 1, 1, 2, 0, false, 0}, 8},
        {{8, -2, 8, 256, 0, false, 0}, 16},  // top-down rows
        {{5, 3, 32, 0, 2, true, 0}, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.shape.width << "x" << c.shape.height << "x" << c.shape.bits);
        Bytes b = Bmp(c.shape);
        WriteFile("a.bmp", b);
        CImageFileBmp bmp;
        ASSERT_TRUE(bmp.Load(Path("a.bmp").c_str()));
        EXPECT_EQ(bmp.ImageSizeGet(), c.imageSize);
        EXPECT_EQ(bmp.FileSizeGet(), b.size());
        // The header struct is packed, and EXPECT_EQ takes its arguments by reference, which must
        // not be bound to packed fields. Hence the copies.
        int32_t width = bmp.InfoHeaderGet().biWidth, height = bmp.InfoHeaderGet().biHeight;
        EXPECT_EQ(width, c.shape.width);
        EXPECT_EQ(height, c.shape.height);
        // The bitmap class does not override Width; the real width is read from the info header.
        EXPECT_EQ(bmp.Width(), 0u);

        CStoreObjMem m;
        // The same bytes go through the second Load, which reads from a store object instead of a
        // path.
        m.CopyFrom(b.data(), b.size());
        CImageFileBmp fromMem;
        ASSERT_TRUE(fromMem.Load(m));
        EXPECT_EQ(fromMem.ImageSizeGet(), c.imageSize);
    }
}

TEST_F(Logo, BmpSavesWhatItLoaded)
{
    // Rows of 7 bytes are padded to 8, and the pixels start at 54 + 1024 + 3 = 1081. The
    // comparisons cover the whole file, so padding, colour table and gap must all survive.
    Bytes b = Bmp({7, 5, 8, 256, 3, true, 0});
    WriteFile("a.bmp", b);
    CImageFileBmp bmp;
    ASSERT_TRUE(bmp.Load(Path("a.bmp").c_str()));
    ASSERT_TRUE(bmp.Save(Path("b.bmp").c_str()));
    EXPECT_EQ(FileBytes(Path("b.bmp")), b);
    CStoreObjMem m;
    ASSERT_TRUE(bmp.Save(m));
    EXPECT_EQ(Data(m), b);

    CImageFileBmp assigned;
    uint8_t* p = NewCopy(b);
    ASSERT_TRUE(assigned.Assign(p, b.size()));
    delete[] p;  // copied
    CStoreObjMem m2;
    ASSERT_TRUE(assigned.Save(m2));
    EXPECT_EQ(Data(m2), b);

    CImageFileBmp copy(bmp);
    CImageFileBmp other;
    other = bmp;
    // The source is changed only after both copies were made; a shared pixel buffer would carry
    // the swap into them.
    bmp.SwapRB();
    CStoreObjMem m3, m4;
    ASSERT_TRUE(copy.Save(m3));
    ASSERT_TRUE(other.Save(m4));
    EXPECT_EQ(Data(m3), b);  // deep copies
    EXPECT_EQ(Data(m4), b);

    CString dump;
    bmp.DumpIt(3, dump);
    EXPECT_EQ(std::string(dump).find("   CImageFileBmp(this="), 0u);
}

TEST_F(Logo, BmpSwapRBLeavesAnIncompleteGroup)
{
    // The shape supplies just the headers: its 4 bytes of pixels are cut off again and replaced by
    // 7 bytes, a number that leaves one byte after two groups of three.
    Bytes b = Bmp({1, 1, 8, 0, 0, true, 0});
    // Offset 34 is 14 bytes of file header plus 20 into the info header, where the image size
    // stands.
    Set32(b, 34, 7);  // image size 7
    b.resize(54);
    for (uint8_t i = 1; i <= 7; ++i)
        b.push_back(i);
    CImageFileBmp bmp;
    uint8_t* p = NewCopy(b);
    ASSERT_TRUE(bmp.Assign(p, b.size()));
    delete[] p;
    bmp.SwapRB();
    EXPECT_EQ(Bytes(bmp.ImageGet(), bmp.ImageGet() + 7), (Bytes{3, 2, 1, 6, 5, 4, 7}));
}

TEST_F(Logo, BmpRejectsTruncatedAndHostileFiles)
{
    // 6 pixels of 4 bits fill a 4-byte row, so the file is 120 + 16 = 136 bytes long and the loop
    // tries 136 cuts, from nothing at all to one byte missing.
    Bytes good = Bmp({6, 4, 4, 16, 2, false, 0});
    // Every cut is an error: through Load (the image size is computed) and through Assign.
    for (size_t n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        Bytes cut(good.begin(), good.begin() + n);
        CStoreObjMem m;
        m.CopyFrom(cut.data(), cut.size());
        CImageFileBmp bmp;
        EXPECT_FALSE(bmp.Load(m));
        EXPECT_FALSE(bmp.IsValid());
        EXPECT_EQ(bmp.FileSizeGet(), 0u);
    }
    Bytes withSize = Bmp({6, 4, 4, 16, 2, true, 0});
    for (size_t n = 0; n < withSize.size(); ++n) {
        SCOPED_TRACE(n);
        uint8_t* p = NewCopy(Bytes(withSize.begin(), withSize.begin() + n));
        CImageFileBmp bmp;
        EXPECT_FALSE(bmp.Assign(p, n));
        delete[] p;
    }
    // The trace has not been emptied since the test began, so this text holds the messages of both
    // loops.
    std::string trace = TraceText();
    for (const char* text : {"Failed to load bitmap file header", "Failed to load bitmap info header",
                             "Failed to load bitmap image", "Failed to copy bitmap file header",
                             "Failed to copy bitmap info header", "Invalid color area size", "Invalid data area size"})
        EXPECT_NE(trace.find(text), std::string::npos) << text;

    // Each case overwrites one header field of the good file. Counted from the start of the file,
    // 10 is the pixel offset, 18 the width, 28 the bit count, 30 the compression and 34 the image
    // size.
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        // Null where only the refusal counts and no particular message is looked for.
        const char* trace;
    } cases[] = {
        {"type", 0, 0x4D43, "invalid image type"},
        {"offset below the headers", 10, 20, "Invalid color area size"},
        {"offset beyond the data", 10, 0x10000, "Invalid color area size"},
        {"offset at the end of address space", 10, 0xFFFFFFF0, "Invalid color area size"},
        {"image size beyond the data", 34, 0xFFFFFFFF, nullptr},
        {"compressed without size", 30, 2, "Compressed image does not contain image size value"},
        {"width without end", 18, 0x7FFFFFFF, "Invalid bitmap dimensions"},
        {"negative width", 18, 0xFFFFFFFF, "Invalid bitmap dimensions"},
        {"no bits", 28, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, so that the message found below was caused by this field and not
        // by one before it.
        std::ofstream(g_trc.GetFilePath(), std::ios::trunc);
        Bytes bad = good;
        // Type and bit count are 16 bits wide. Set32 would also overwrite the field behind them,
        // and the file could then be refused for the wrong reason.
        if (c.at == 0 || c.at == 28) {
            bad[c.at] = static_cast<uint8_t>(c.value);
            bad[c.at + 1] = static_cast<uint8_t>(c.value >> 8);
        } else {
            Set32(bad, c.at, c.value);
        }
        WriteFile("bad.bmp", bad);
        CImageFileBmp bmp;
        EXPECT_FALSE(bmp.Load(Path("bad.bmp").c_str()));
        if (c.trace) {
            EXPECT_NE(TraceText().find(c.trace), std::string::npos);
        }
        EXPECT_FALSE(bmp.Save(Path("out.bmp").c_str()));
        // A refused save must not even leave an empty file behind.
        EXPECT_NE(access(Path("out.bmp").c_str(), F_OK), 0);
    }
    // Only the output of the last case is left in the trace; its Save must have written this
    // message.
    EXPECT_NE(TraceText().find("There is no valid data to save"), std::string::npos);
    CImageFileBmp bmp;
    EXPECT_FALSE(bmp.Load(Path("missing.bmp").c_str()));
    EXPECT_NE(TraceText().find("Failed to open file for reading"), std::string::npos);
}

TEST_F(Logo, JpegResolutionOfBaselineFiles)
{
    // 37x23 and 1x1 are not multiples of the 8x8 coding blocks, so a resolution rounded to blocks
    // would be noticed.
    for (auto size : {std::make_pair(800, 600), std::make_pair(37, 23), std::make_pair(1, 1)}) {
        SCOPED_TRACE(::testing::Message() << size.first << "x" << size.second);
        std::string jpg = MakeJpeg(size.first, size.second, false);
        EXPECT_EQ(DjpegSize(jpg), size);
        CImageFileJpgSmall img;
        ASSERT_TRUE(img.Load(jpg.c_str()));
        EXPECT_EQ(img.Width(), static_cast<uint32_t>(size.first));
        EXPECT_EQ(img.Height(), static_cast<uint32_t>(size.second));
        EXPECT_EQ(img.ColorDepth(), 0u);
        Bytes bytes = FileBytes(jpg);
        EXPECT_EQ(img.FileSizeGet(), bytes.size());
        ASSERT_TRUE(img.Save(Path("copy.jpg").c_str()));
        EXPECT_EQ(FileBytes(Path("copy.jpg")), bytes);
        CStoreObjMem m;
        ASSERT_TRUE(img.Save(m));
        EXPECT_EQ(Data(m), bytes);

        // cjpeg writes the standard luminance DC table: codes 00, 010, ..., 1110 for the symbols 0, 1, ..., 6.
        const CImageFileJpgSmall::HuffmanTable& dc = img.HuffmanTableGet(0x00);
        EXPECT_EQ(dc.size(), 12u);
        // Keys are code length and code. The five codes of length 3 run from 010 to 110, so 6
        // stands for symbol 5; the next is 111, shifted to 1110, which is 14. From there each
        // length has one code, up to 111111110 = 510 at length 9. A missing key makes at() throw
        // and fails the test.
        EXPECT_EQ(dc.at({2, 0}), 0);
        EXPECT_EQ(dc.at({3, 2}), 1);
        EXPECT_EQ(dc.at({3, 6}), 5);
        EXPECT_EQ(dc.at({4, 14}), 6);
        EXPECT_EQ(dc.at({9, 510}), 11);

        CImageFileJpgSmall copy(img), assigned;
        assigned = img;
        EXPECT_EQ(copy.Width(), img.Width());
        EXPECT_EQ(assigned.Height(), img.Height());
        EXPECT_EQ(assigned.FileSizeGet(), img.FileSizeGet());
    }
}

TEST_F(Logo, JpegProgressiveLoadsWithoutResolution)
{
    std::string jpg = MakeJpeg(64, 48, true);
    // djpeg confirms that the file has a real size, so the zeros below come from the loader and
    // not from a bad picture.
    EXPECT_EQ(DjpegSize(jpg), std::make_pair(64, 48));
    CImageFileJpgSmall img;
    ASSERT_TRUE(img.Load(jpg.c_str()));
    EXPECT_EQ(img.Width(), 0u);
    EXPECT_EQ(img.Height(), 0u);
    EXPECT_EQ(img.FileSizeGet(), FileBytes(jpg).size());
}

TEST_F(Logo, JpegLoadFailsForFilesThatAreNoJpeg)
{
    WriteFile("text.jpg", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    WriteFile("bmp.jpg", Bmp({3, 2, 24, 0, 0, true, 0}));
    WriteFile("empty.jpg", Bytes{});
    WriteFile("ff.jpg", Bytes{0xFF});
    // The one-byte file matters because the start marker check needs two bytes, and missing.jpg
    // was never written.
    for (const char* name : {"text.jpg", "bmp.jpg", "empty.jpg", "ff.jpg", "missing.jpg"}) {
        SCOPED_TRACE(name);
        CImageFileJpgSmall img;
        EXPECT_FALSE(img.Load(Path(name).c_str()));
        EXPECT_EQ(img.FileSizeGet(), 0u);
        EXPECT_EQ(img.Width(), 0u);
        CStoreObjMem m;
        EXPECT_FALSE(img.Save(m));
    }
    std::string trace = TraceText();
    EXPECT_NE(trace.find("Segment ID expected, not found."), std::string::npos);
    EXPECT_NE(trace.find("No content available"), std::string::npos);
    EXPECT_NE(trace.find("There is no valid data to save"), std::string::npos);
}

TEST_F(Logo, JpegEveryTruncationFails)
{
    std::string jpg = MakeJpeg(37, 23, false);
    Bytes bytes = FileBytes(jpg);
    // Keeps the loop from passing without work if cjpeg produced nothing or only a stub.
    ASSERT_GT(bytes.size(), 600u);
    // Cuts inside the scan fail too: in coded data a 0xFF byte is followed by 0x00 or a restart
    // code, so a shortened file does not end in FF D9, which is what the loader looks for there.
    for (size_t n = 0; n < bytes.size(); ++n) {
        SCOPED_TRACE(n);
        WriteFile("cut.jpg", Bytes(bytes.begin(), bytes.begin() + n));
        CImageFileJpgSmall img;
        EXPECT_FALSE(img.Load(Path("cut.jpg").c_str()));
    }
}

TEST_F(Logo, JpegSegmentsAreCheckedAgainstTheFile)
{
    const Bytes soi{0xFF, 0xD8}, eoi{0xFF, 0xD9};
    // Length 17 is 2 for itself, 6 fixed bytes and 3 components of 3 bytes. After the precision 8
    // come height 2 and width 3.
    const Bytes sof0{0xFF, 0xC0, 0, 17, 8, 0, 2, 0, 3, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
    // One DHT segment with two tables.
    const Bytes dht2{0xFF, 0xC4, 0, 2 + 2 * 19, 0x00, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 6,
                     0x10, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 8};
    auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes b;
        for (const Bytes& p : parts)
            b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    // Each refused file breaks one rule. A frame of length 11 has a body of 9 where 3 components
    // need 15; a table of length 20 has 1 byte left for 200 symbols; three codes of length 1 do
    // not fit, as only 0 and 1 exist.
    struct Case {
        const char* what;
        Bytes file;
        bool ok;
        uint32_t width, height;
    } cases[] = {
        {"only start and end", cat({soi, eoi}), true, 0, 0},
        {"frame", cat({soi, Bytes{0xFF, 0xE0, 0, 4, 'J', 'F'}, sof0, eoi}), true, 3, 2},
        {"tables sharing a segment", cat({soi, dht2, sof0, eoi}), true, 3, 2},
        {"scan then end", cat({soi, sof0, Bytes{0xFF, 0xDA, 0, 2, 0x12, 0x34, 0xFF, 0x00, 0x56}, eoi}), true, 3, 2},
        {"no end marker", cat({soi, sof0}), false, 0, 0},
        {"scan in the last bytes", cat({soi, Bytes{0xFF, 0xDA}}), false, 0, 0},
        {"segment length past the end", cat({soi, Bytes{0xFF, 0xE0, 0xFF, 0xFF, 0}, eoi}), false, 0, 0},
        {"segment length below 2", cat({soi, Bytes{0xFF, 0xFE, 0, 1}, eoi}), false, 0, 0},
        {"frame shorter than its components", cat({soi, Bytes{0xFF, 0xC0, 0, 11, 8, 0, 2, 0, 3, 3, 1, 0x22, 0}, eoi}),
         false, 0, 0},
        {"frame length below its header", cat({soi, Bytes{0xFF, 0xC0, 0, 4, 8, 0}, eoi}), false, 0, 0},
        {"table symbols past the segment",
         cat({soi, Bytes{0xFF, 0xC4, 0, 20, 0x00, 0, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, eoi}), false, 0,
         0},
        {"table id beyond the tables",
         cat({soi, Bytes{0xFF, 0xC4, 0, 20, 0x40, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9}, eoi}), false, 0, 0},
        {"more codes than the length holds",
         cat({soi, Bytes{0xFF, 0xC4, 0, 22, 0x00, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}, eoi}), false,
         0, 0},
        {"empty table segment", cat({soi, Bytes{0xFF, 0xC4, 0, 2}, eoi}), false, 0, 0},
        {"no marker after a segment", cat({soi, Bytes{0x12, 0x34}, eoi}), false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile("x.jpg", c.file);
        CImageFileJpgSmall img;
        EXPECT_EQ(img.Load(Path("x.jpg").c_str()), c.ok);
        // In the case without an end marker the frame was already read as 3x2 when the walk
        // failed, so the expected 0 shows that Load clears partial results.
        EXPECT_EQ(img.Width(), c.width);
        EXPECT_EQ(img.Height(), c.height);
        if (c.ok) {
            EXPECT_EQ(img.FileSizeGet(), c.file.size());
        }
    }
    CImageFileJpgSmall img;
    WriteFile("x.jpg", cat({soi, dht2, eoi}));
    ASSERT_TRUE(img.Load(Path("x.jpg").c_str()));
    // The second table has two codes of length 1: 0 stands for 7 and 1 for 8. Finding it under
    // 0x10 shows that reading went on after the first table.
    EXPECT_EQ(img.HuffmanTableGet(0x10).at({1, 1}), 8);
}

TEST_F(Logo, JpegAssignAndMarkerNames)
{
    CImageFileJpgSmall img;
    Bytes b{0xFF, 0xD8, 0xFF, 0xD9};
    EXPECT_FALSE(img.Assign(b.data(), b.size()));
    EXPECT_NE(TraceText().find("NOT IMPLEMENTED YET"), std::string::npos);
    CString dump;
    img.DumpIt(1, dump);
    EXPECT_EQ(std::string(dump).find(" CImageFileJpgSmall(this="), 0u);

    // Codes are marker - 0xFFC0. The cases take both ends of the ranges, where an off-by-one would
    // show, and the values just outside: -1 and 0x40.
    struct Case {
        int code;
        const char* name;
    } cases[] = {
        {0x00, "Baseline DCT; Huffman"},
        {0x02, "Progressive DCT; Huffman"},
        {0x04, "Huffman table"},
        {0x08, "[Reserved: JPEG extension]"},
        {0x0F, "Differential spatial; Arithmetic"},
        {0x10, "Restart"},
        {0x17, "Restart"},
        {0x18, "Start of image"},
        {0x19, "End of image"},
        {0x1A, "Start of scan"},
        {0x1B, "Quantisation table"},
        {0x1F, "Expand reference components"},
        {0x20, "JFIF header"},
        {0x21, "[Reserved: application extension]"},
        {0x2F, "[Reserved: application extension]"},
        {0x30, "[Reserved: JPEG extension]"},
        {0x3D, "[Reserved: JPEG extension]"},
        {0x3E, "Comment"},
        {0x3F, "[Invalid]"},
        {-1, "[Invalid]"},
        {0x40, "[Invalid]"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(CImageFileJpgSmall::segCode2Str(c.code), c.name) << c.code;
}

}  // namespace
