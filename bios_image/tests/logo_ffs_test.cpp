// The logo FFS builder: built files read back by our model, by liblzma (xz)
// and by UEFIExtract; rebuilding, taking apart and the picture format checks.
#include <cstring>

#include "CEfiOpAmiEfiLogoFfs.h"
#include "CImageFileBmp.h"
#include "CImageFileJpgSmall.h"
#include "PayloadTestUtil.h"

using namespace zqpayload;

namespace {

// The logo tests mostly set no file name. The first test still expects this GUID in the built
// header, so the builder has to supply it by itself.
const char kLogoGuid[] = "7BB28B99-61BB-11D5-9A5D-0090273FC14D";

// 12 x 13 pixels of 8 bits with the full colour table: 54 + 1024 + 156 bytes.
Bytes Picture1234(uint8_t seed = 1)
{
    // A row of 12 pixels at 8 bits is 12 bytes, already a multiple of 4, so no row padding enters
    // the sum. The fixed size lets later tests compare section sizes with the literal 1234.
    Bytes b = MakeBmp(12, 13, 8, seed);
    EXPECT_EQ(b.size(), 1234u);
    return b;
}

// Members are destroyed in reverse order, so logo goes before the bmp it was assigned from. Keep
// bmp first.
struct Built {
    CImageFileBmp bmp;
    CEfiOpAmiEfiLogoFfs logo;
};

// The ASSERT macros return from this helper only. On failure the calling test is marked as failed
// but runs on.
void AssignBmp(CEfiOpAmiEfiLogoFfs& logo, CImageFileBmp& bmp, const Bytes& picture)
{
    // The local copy provides a writable pointer and is gone when the helper returns. Rebuild runs
    // after that, so the picture bytes must have been copied by then.
    Bytes copy = picture;
    ASSERT_TRUE(bmp.Assign(copy.data(), static_cast<uint32_t>(copy.size())));
    ASSERT_TRUE(logo.Assign(bmp));
}

// An empty result means that the call succeeded but the builder holds no picture. A false return
// from the builder is reported as a failure here, so callers can test for emptiness alone.
Bytes GetImage(CEfiOpAmiEfiLogoFfs& logo)
{
    CStoreObjMem out;
    EXPECT_TRUE(logo.GetImage(out));
    return Bytes(out.BaseAddressGet(), out.BaseAddressGet() + out.SizeGet());
}

// The inner sections as the LZMA section holds them: RAW, padding, UI.
Bytes InnerSections(const Bytes& picture, const std::string& name)
{
    // With the 1234-byte picture the RAW section takes 4 + 1234 = 1238 bytes, so 2 bytes of
    // padding bring the UI section to offset 1240. The order RAW before UI is that of Rebuild;
    // RebuildFromExisting(nullptr) puts the name first.
    return zquefi::SectionsBody({zquefi::Section(0x19, picture), zquefi::Section(0x15, Ucs2(name, 1))});
}

class LogoFfs : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps gtest from running the test body, so no test works in a
    // directory that could not be made.
    void SetUp() override { ASSERT_TRUE(dir.Valid()); }
    zqtest::TempDir dir{"logoffs"};
};

}  // namespace

TEST_F(LogoFfs, PictureAndNameComeBackByteExact)
{
    const Bytes picture = Picture1234();
    Built b;
    // With erase polarity 1 the state byte is stored inverted: 0x07 becomes 0xF8, which is checked
    // at file[23] below. Without this call the byte stays 0x07, as the checksum attribute test
    // expects.
    b.logo.VolumeAttributesSet(kPolarity1);
    AssignBmp(b.logo, b.bmp, picture);
    b.logo.m_csName = "LOGO01.BMP";
    ASSERT_TRUE(b.logo.Rebuild(false));

    // Layout: one LZMA GUID-defined section holding RAW, then UI of 22 bytes.
    ASSERT_EQ(b.logo.m_SectionList.size(), 1u);
    const CEfiFwSection* guided = b.logo.m_SectionList[0];
    ASSERT_EQ(guided->m_hdr.TypeGet(), EFI_SECTION_GUID_DEFINED);
    EXPECT_TRUE(CEfiGuid(LZMA_CUSTOM_DECOMPRESS_GUID_TEXT) == guided->m_hdr.m_p->u.Guided.SectionDefinitionGuid);
    // Attribute 0x01 marks the section as one that must be processed before its contents can be
    // read, which holds for compressed data.
    EXPECT_EQ(guided->m_hdr.m_p->u.Guided.Attributes, 0x01);
    // The data follows the 4-byte common header, the 16-byte GUID and the two 16-bit fields for
    // offset and attributes: 4 + 16 + 2 + 2 = 24.
    EXPECT_EQ(guided->m_hdr.m_p->u.Guided.DataOffset, 24);
    ASSERT_EQ(guided->m_SectionList.size(), 2u);
    const CEfiFwSection* raw = guided->m_SectionList[0];
    const CEfiFwSection* ui = guided->m_SectionList[1];
    ASSERT_EQ(raw->m_hdr.TypeGet(), EFI_SECTION_RAW);
    ASSERT_EQ(raw->BodySizeGet(), 1234u);
    EXPECT_EQ(memcmp(raw->BodyGet(), picture.data(), picture.size()), 0);
    ASSERT_EQ(ui->m_hdr.TypeGet(), EFI_SECTION_USER_INTERFACE);
    // The name has 10 characters; with the terminator that is 11 units of 2 bytes, 22 in all. The
    // logo's Rebuild adds no padding to it.
    EXPECT_EQ(ui->BodySizeGet(), 22u);

    // Header: name, type, state 0x07 stored inverted, sizes, checksums.
    const Bytes file = Saved(b.logo);
    ASSERT_EQ(file.size(), b.logo.FileSizeGet());
    CString name;
    EXPECT_STREQ(b.logo.m_hdr.Name2Str(name), kLogoGuid);
    // In the file header the GUID fills bytes 0 to 15, the header checksum is byte 16, the file
    // checksum 17, the type 18, the attributes 19, the size 20 to 22 and the state 23.
    EXPECT_EQ(file[18], EFI_FV_FILETYPE_FREEFORM);
    EXPECT_EQ(file[19], 0x00);
    EXPECT_EQ(file[23], 0xF8);
    // A file without the checksum attribute carries the fixed value 0xAA in place of a checksum
    // over its body.
    EXPECT_EQ(file[17], 0xAA);
    // The first 24 bytes are the file header, the second 24 the header of the GUID-defined
    // section. Nothing follows the compressed body.
    EXPECT_EQ(file.size(), 24u + 24u + guided->BodySizeGet());
    EXPECT_EQ(b.logo.m_hdr.MakeCheckSum8(), 0);

    // The picture store was handed over to the section.
    EXPECT_TRUE(GetImage(b.logo).empty());

    // The scan is given the same polarity as the build, because the inverted state byte can only
    // be read correctly with it.
    Scanned<CEfiOpAmiEfiLogoFfs> back(file, kPolarity1);
    ASSERT_EQ(back.status, EFI_SUCCESS);
    // Scanning yields the section tree; Disassemble then fetches the picture and the name from it.
    // GetImage and m_csName are therefore read only after this call.
    ASSERT_TRUE(back.file.Disassemble());
    EXPECT_EQ(GetImage(back.file), picture);
    EXPECT_STREQ(back.file.m_csName, "LOGO01.BMP");
}

TEST_F(LogoFfs, LzmaPayloadDecodesWithLiblzma)
{
    const Bytes picture = Picture1234(7);
    Built b;
    AssignBmp(b.logo, b.bmp, picture);
    b.logo.m_csName = "boot.bmp";
    ASSERT_TRUE(b.logo.Rebuild(false));
    const Bytes file = Saved(b.logo);
    // The iterator arithmetic on the next line needs at least 48 bytes, so a short file has to
    // stop the test here.
    ASSERT_GT(file.size(), 48u);
    // The LZMA stream starts behind the 24-byte file header and the 24-byte section header and
    // runs to the end of the file.
    const Bytes lzma(file.begin() + 48, file.end());
    ASSERT_TRUE(zquefi::WriteAll(dir / "payload.lzma", lzma));
    // xz reads the stream from the first path as standard input and writes the decoded bytes to
    // the second. This decoder is independent of our model, so a mistake shared by our own packing
    // and unpacking would show.
    ASSERT_EQ(zquefi::Run({"xz", "--format=lzma", "-d", "-c"}, dir / "payload.lzma", dir / "payload.bin"), 0);
    Bytes decoded;
    ASSERT_TRUE(zquefi::ReadAll(dir / "payload.bin", decoded));
    EXPECT_EQ(decoded, InnerSections(picture, "boot.bmp"));
}

TEST_F(LogoFfs, UefiExtractShowsRawAndUserInterfaceInAVolume)
{
    // Both checksum forms are tried, since UEFIExtract has to accept the fixed value as well as a
    // computed sum.
    for (bool fChecksum : {false, true}) {
        Built b;
        b.logo.VolumeAttributesSet(kPolarity1);
        AssignBmp(b.logo, b.bmp, Picture1234());
        b.logo.m_csName = "LOGO01.BMP";
        ASSERT_TRUE(b.logo.Rebuild(fChecksum));
        const ExtractReport r = Extract(dir, {Saved(b.logo)});
        ASSERT_EQ(r.rc, 0) << r.messages;
        const std::vector<std::string> rows = RowsFrom(r.report, kLogoGuid);
        // Four rows are indexed below: the file, its GUID-defined section, and the RAW and UI
        // sections inside. Fewer rows must end the test before that.
        ASSERT_GE(rows.size(), 4u) << r.report;
        EXPECT_NE(rows[0].find("Freeform"), std::string::npos) << rows[0];
        EXPECT_NE(rows[1].find("GUID defined"), std::string::npos) << rows[1];
        EXPECT_NE(rows[1].find("EE4E5898-3914-4259-9D6E-DC7BD79403CF"), std::string::npos) << rows[1];
        EXPECT_NE(rows[2].find("Raw"), std::string::npos) << rows[2];
        EXPECT_NE(rows[3].find("UI"), std::string::npos) << rows[3];
        // The messages are searched as well as the rows, because a file can be listed in the
        // report and still be complained about.
        EXPECT_EQ(r.messages.find("checksum"), std::string::npos) << fChecksum << "\n" << r.messages;
        EXPECT_EQ(r.messages.find("invalid"), std::string::npos) << fChecksum << "\n" << r.messages;
    }
}

TEST_F(LogoFfs, ChecksumAttributeIsAddedToTheUsersAttributes)
{
    for (bool fChecksum : {false, true}) {
        Built b;
        // The user's attributes stand in a header made before the build.
        b.logo.m_hdr.Create(CEfiGuid(kLogoGuid).GuidGet(), EFI_FV_FILETYPE_FREEFORM);
        b.logo.m_hdr.FileAttributesSet(FFS_ATTRIB_FIXED);
        AssignBmp(b.logo, b.bmp, Picture1234());
        b.logo.m_csName = "x.bmp";
        ASSERT_TRUE(b.logo.Rebuild(fChecksum));
        const Bytes file = Saved(b.logo);
        // The user's bit is 0x04 and the checksum bit 0x40, so the expected byte is 0x44 with a
        // checksum and 0x04 without.
        EXPECT_EQ(file[19], fChecksum ? 0x44 : 0x04);
        if (fChecksum)
            EXPECT_EQ((Sum8(file, 24) + file[17]) & 0xFF, 0) << "file checksum over the bytes in the file";
        else
            EXPECT_EQ(file[17], 0xAA);
        // No volume attributes were set in this test, so the state is stored as it is and not
        // inverted.
        EXPECT_EQ(file[23], 0x07);
    }
}

TEST_F(LogoFfs, RebuildOfABuiltFileNeedsANewPicture)
{
    Built b;
    AssignBmp(b.logo, b.bmp, Picture1234(1));
    b.logo.m_csName = "first.bmp";
    ASSERT_TRUE(b.logo.Rebuild(false));
    const Bytes first = Saved(b.logo);

    // Without a new picture the built file is kept as it is.
    EXPECT_FALSE(b.logo.Rebuild(false));
    EXPECT_EQ(Saved(b.logo), first);

    // With one it is built anew, with one name section only.
    const Bytes second = Picture1234(2);
    CImageFileBmp bmp2;
    AssignBmp(b.logo, bmp2, second);
    b.logo.m_csName = "second.bmp";
    ASSERT_TRUE(b.logo.Rebuild(false));
    // The old sections must be dropped before the new ones are added. Otherwise a second
    // GUID-defined section, or a second name inside it, would show up in these counts.
    ASSERT_EQ(b.logo.m_SectionList.size(), 1u);
    EXPECT_EQ(b.logo.m_SectionList[0]->m_SectionList.size(), 2u);
    Scanned<CEfiOpAmiEfiLogoFfs> back(Saved(b.logo), 0);
    ASSERT_EQ(back.status, EFI_SUCCESS);
    back.file.Disassemble();
    EXPECT_EQ(GetImage(back.file), second);
    EXPECT_STREQ(back.file.m_csName, "second.bmp");
}

TEST_F(LogoFfs, EmptyNameBuildsWithoutUserInterfaceSection)
{
    CTraceCapture trace;
    Built b;
    AssignBmp(b.logo, b.bmp, Picture1234());
    // A missing name is logged but does not fail the build, so the return value alone does not
    // tell whether a name section was made.
    ASSERT_TRUE(b.logo.Rebuild(false));
    EXPECT_NE(trace.Text().find("Failed to create USER INTERFACE SECTION"), std::string::npos);
    ASSERT_EQ(b.logo.m_SectionList.size(), 1u);
    ASSERT_EQ(b.logo.m_SectionList[0]->m_SectionList.size(), 1u);
    Scanned<CEfiOpAmiEfiLogoFfs> back(Saved(b.logo), 0);
    ASSERT_EQ(back.status, EFI_SUCCESS);
    back.file.Disassemble();
    // The picture helper gives the same bytes for the same seed, so calling it again is enough for
    // the comparison.
    EXPECT_EQ(GetImage(back.file), Picture1234());
    EXPECT_TRUE(back.file.m_csName.IsEmpty());
}

TEST_F(LogoFfs, OtherLayoutGivesNoPicture)
{
    CTraceCapture trace;
    // A CRC32 GUID-defined section around a RAW section: not a logo layout.
    const uint8_t crc32[16] = {0xB0, 0xCD, 0x1B, 0xFC, 0x31, 0x7D, 0xAA, 0x49,
                               0x93, 0x6A, 0xA4, 0x60, 0x0D, 0x9D, 0xD0, 0x83};
    Bytes extra(crc32, crc32 + 16);
    zquefi::Put16(extra, 24);
    zquefi::Put16(extra, 0x02);
    zquefi::Put32(extra, 0);
    const Bytes body = zquefi::Section(0x02, zquefi::Section(0x19, Picture1234()), extra);
    const EFI_GUID g = CEfiGuid(kLogoGuid).GuidGet();
    // The file helper takes the name as 16 raw bytes, so the GUID structure is copied in its
    // memory order.
    uint8_t name[16];
    memcpy(name, &g, sizeof(name));
    Scanned<CEfiOpAmiEfiLogoFfs> f(zquefi::FfsFile(name, 0x02, body), kPolarity1);
    ASSERT_EQ(f.status, EFI_SUCCESS);
    // A layout that is not that of a logo is no error for Disassemble: it returns true and leaves
    // the picture empty. Callers have to look at the picture and not only at the return value.
    EXPECT_TRUE(f.file.Disassemble());
    EXPECT_TRUE(GetImage(f.file).empty());
    EXPECT_NE(trace.Text().find("Section type not supported here"), std::string::npos);
}

TEST_F(LogoFfs, RebuildFromExistingKeepsItsLayout)
{
    // An existing logo with checksum attribute: the new file keeps the LZMA
    // wrapper, the attributes and the existing name section.
    Built old;
    AssignBmp(old.logo, old.bmp, Picture1234(3));
    old.logo.m_csName = "old.bmp";
    // The checksum variant is built on purpose: the new logo never asks for a checksum itself, so
    // the attribute found later can only come from the existing file.
    ASSERT_TRUE(old.logo.Rebuild(true));
    Scanned<CEfiOpAmiEfiLogoFfs> existing(Saved(old.logo), 0);
    ASSERT_EQ(existing.status, EFI_SUCCESS);

    const Bytes picture = Picture1234(4);
    Built b;
    AssignBmp(b.logo, b.bmp, picture);
    // The existing file already has a name section, which wins over this name; the name read back
    // at the end is old.bmp.
    b.logo.m_csName = "ignored.bmp";
    ASSERT_TRUE(b.logo.RebuildFromExisting(&existing.file));
    const Bytes file = Saved(b.logo);
    EXPECT_EQ(file[19], FFS_ATTRIB_CHECKSUM);
    EXPECT_EQ((Sum8(file, 24) + file[17]) & 0xFF, 0);
    ASSERT_EQ(b.logo.m_SectionList.size(), 1u);
    const CEfiFwSection* guided = b.logo.m_SectionList[0];
    EXPECT_EQ(guided->GetCompression(), CEfiFwSection::E_COMPR_LZMA);
    ASSERT_EQ(guided->m_SectionList.size(), 2u);
    // The name now comes first and the picture second, the reverse of what Rebuild makes. Code
    // that reads such files has to go by section type and not by position.
    EXPECT_EQ(guided->m_SectionList[0]->m_hdr.TypeGet(), EFI_SECTION_USER_INTERFACE);
    EXPECT_EQ(guided->m_SectionList[1]->m_hdr.TypeGet(), EFI_SECTION_RAW);

    Scanned<CEfiOpAmiEfiLogoFfs> back(file, 0);
    ASSERT_EQ(back.status, EFI_SUCCESS);
    back.file.Disassemble();
    EXPECT_EQ(GetImage(back.file), picture);
    EXPECT_STREQ(back.file.m_csName, "old.bmp");

    // Without an existing file both sections stand at top level, the name padded to 4 bytes.
    Built plain;
    AssignBmp(plain.logo, plain.bmp, picture);
    plain.logo.m_csName = "abc";
    // A null existing file is allowed here and selects the plain layout without an LZMA wrapper.
    ASSERT_TRUE(plain.logo.RebuildFromExisting(nullptr));
    ASSERT_EQ(plain.logo.m_SectionList.size(), 2u);
    EXPECT_EQ(plain.logo.m_SectionList[0]->m_hdr.TypeGet(), EFI_SECTION_USER_INTERFACE);
    // Three characters and the terminator make 4 x 2 = 8 bytes, which is already a multiple of 4.
    EXPECT_EQ(plain.logo.m_SectionList[0]->BodySizeGet(), 8u);
    EXPECT_EQ(plain.logo.m_SectionList[1]->BodySizeGet(), picture.size());
}

TEST_F(LogoFfs, AssignOfAnInvalidPictureFails)
{
    CImageFileBmp bmp;
    CEfiOpAmiEfiLogoFfs logo;
    // A picture object that was never loaded or assigned is not valid, and the builder has to
    // refuse it for BMP and JPEG alike.
    EXPECT_FALSE(logo.Assign(bmp));
    CImageFileJpgSmall jpg;
    EXPECT_FALSE(logo.Assign(jpg));
}

TEST_F(LogoFfs, DumpNamesTheBuilderAndTheFile)
{
    CEfiOpAmiEfiLogoFfs logo;
    CString out;
    logo.DumpIt(2, out);
    const std::string text = static_cast<const char*>(out);
    // Position 0 ties the text to the start of the output, so the indent is exactly the 2 blanks
    // asked for. The base class is dumped 3 further in, at 5.
    EXPECT_EQ(text.find("  CEfiOpAmiEfiLogoFfs(this="), 0u) << text;
    EXPECT_NE(text.find("     CEfiFwFile(this="), std::string::npos) << text;
}

TEST(LogoFormatCheck, BmpAgainstSupportedFormats)
{
    Bytes data = MakeBmp(640, 480, 8);
    CImageFileBmp bmp;
    ASSERT_TRUE(bmp.Assign(data.data(), static_cast<uint32_t>(data.size())));
    // A negative height marks a BMP whose rows are stored from the top down. Its size must still
    // count as 480 rows, so this picture has to give the same answers as the first.
    Bytes topDown = MakeBmp(640, -480, 8);
    CImageFileBmp bmpTopDown;
    ASSERT_TRUE(bmpTopDown.Assign(topDown.data(), static_cast<uint32_t>(topDown.size())));
    // The maximum check asks whether the picture fits within the format, the exact check whether
    // it equals it. An exact match must pass both.
    struct Case {
        CSupportedImageFormat format;
        bool fMax, fExact;
    } cases[] = {
        {{800, 600, 256, 1}, true, false}, {{640, 400, 256, 1}, false, false}, {{640, 480, 256, 1}, true, true},
        {{640, 480, 16, 1}, false, false}, {{640, 480, 256, 2}, false, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CSupportedImageFormat> f(new CSupportedImageFormat(c.format));
        const std::string what = std::to_string(c.format.m_ulWidth) + "x" + std::to_string(c.format.m_ulHeight) +
                                 "/" + std::to_string(c.format.m_ulColors) + " kind " +
                                 std::to_string(c.format.m_ulKind);
        for (const CImageFileBmp* p : {&bmp, &bmpTopDown}) {
            EXPECT_EQ(CEfiOpAmiEfiLogoFfs::ImageFormatMaxCheck(*p, f), c.fMax) << what;
            EXPECT_EQ(CEfiOpAmiEfiLogoFfs::ImageFormatCheck(*p, f), c.fExact) << what;
        }
    }
    CImageFileBmp empty;
    std::unique_ptr<CSupportedImageFormat> f(new CSupportedImageFormat(800, 600, 256, 1));
    // A picture without data and a missing format both give false, so callers need not test for
    // either beforehand.
    EXPECT_FALSE(CEfiOpAmiEfiLogoFfs::ImageFormatMaxCheck(empty, f));
    EXPECT_FALSE(CEfiOpAmiEfiLogoFfs::ImageFormatMaxCheck(bmp, nullptr));
}

TEST(LogoFormatCheck, JpegAgainstSupportedFormats)
{
    zqtest::TempDir dir("logojpg");
    // The JPEG is made from a generated BMP by cjpeg, so its size is known to be 64 x 48 without a
    // stored sample file.
    ASSERT_TRUE(zquefi::WriteAll(dir / "in.bmp", MakeBmp(64, 48, 24)));
    ASSERT_EQ(zquefi::Run({"cjpeg", "-outfile", dir / "in.jpg", dir / "in.bmp"}), 0);
    CImageFileJpgSmall jpg;
    ASSERT_TRUE(jpg.Load((dir / "in.jpg").c_str()));
    struct Case {
        CSupportedImageFormat format;
        bool fMax, fExact;
    } cases[] = {
        {{64, 48, 0, 2}, true, true}, {{100, 100, 1u << 24, 2}, true, false}, {{63, 48, 1u << 24, 2}, false, false},
        {{64, 48, 0, 1}, false, false},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CSupportedImageFormat> f(new CSupportedImageFormat(c.format));
        EXPECT_EQ(CEfiOpAmiEfiLogoFfs::ImageFormatMaxCheck(static_cast<const CImageFile&>(jpg), f), c.fMax)
            << c.format.m_ulWidth << " kind " << c.format.m_ulKind;
        EXPECT_EQ(CEfiOpAmiEfiLogoFfs::ImageFormatCheck(static_cast<const CImageFile&>(jpg), f), c.fExact)
            << c.format.m_ulWidth << " kind " << c.format.m_ulKind;
    }
    CImageFileJpgSmall empty;
    std::unique_ptr<CSupportedImageFormat> f(new CSupportedImageFormat(100, 100, 1u << 24, 2));
    EXPECT_FALSE(CEfiOpAmiEfiLogoFfs::ImageFormatMaxCheck(static_cast<const CImageFile&>(empty), f));
}
