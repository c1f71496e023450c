// The option ROM, DXE driver and free-form builders and their byte buffer:
// built files read back by our model and by UEFIExtract, layouts taken over
// from existing files.
#include <cstring>

#include "CBinaryImage.h"
#include "CEfiPayloadFfs.h"
#include "FfsBuild.h"
#include "IntelTianoCompress.h"
#include "PayloadTestUtil.h"

using namespace zqpayload;

namespace {

const char kPayloadFfsOpromGuid[] = "294B1CEF-9BEB-42D5-9971-0C8963CDAF02";
const char kDriverGuid[] = "5C6D2B1E-0F3A-4B7C-8D9E-1A2B3C4D5E6F";
const char kFreeGuid[] = "0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9";

// The bytes depend only on the length and the seed, so a test can make the same payload again. In
// each block of 64 bytes the first 32 count up and the last 32 are pseudo-random. Payloads of up
// to 32 bytes are therefore the same for every seed: Payload(10, 9) is 0 to 9.
Bytes Payload(size_t n, uint8_t seed)
{
    Bytes b(n);
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        // The multiplication wraps modulo 2^32, which is well defined for unsigned values. Bits 16
        // to 23 are used because the low bits of such a generator repeat after a short period.
        x = x * 1103515245u + 12345u;
        // Some repetition so that the compressor has work to do.
        b[i] = static_cast<uint8_t>(i % 64 < 32 ? i : x >> 16);
    }
    return b;
}

Bytes Body(const CEfiFwSection* s)
{
    // A section without a body returns a null pointer and is turned into an empty buffer here.
    return s->BodyGet() ? Bytes(s->BodyGet(), s->BodyGet() + s->BodySizeGet()) : Bytes();
}

// Types of a section list, sub-sections in brackets: "19 (10 15)".
std::string Layout(const CEfiFwSectionLst& list)
{
    // The codes seen in these tests are 01 compression, 02 GUID-defined, 10 PE32, 13 DXE
    // dependency, 15 user interface name and 19 RAW. A dependency section followed by a compressed
    // RAW section reads "13 01 (19)". A section without sub-sections gets no brackets, so an empty
    // compression section is just "01".
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        // The longest text is a blank and two hex digits with the terminator, 4 bytes, which fits.
        char buf[8];
        snprintf(buf, sizeof(buf), "%s%02X", i ? " " : "", list[i]->m_hdr.TypeGet());
        out += buf;
        if (!list[i]->m_SectionList.empty())
            out += " (" + Layout(list[i]->m_SectionList) + ")";
    }
    return out;
}

class PayloadFfs : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.Valid()); }
    zqtest::TempDir dir{"payloadffs"};
};

}  // namespace

TEST_F(PayloadFfs, BinaryImageLoadSaveAndBuffers)
{
    CTraceCapture trace;
    CBinaryImage empty;
    CStoreObjMem mem;
    EXPECT_FALSE(empty.Save((dir / "never.bin").c_str()));
    EXPECT_FALSE(empty.Save(mem));
    EXPECT_EQ(zqtest::CountOf(trace.Text(), "There is no valid data to save"), 2);
    // Saving an empty image must fail before the target is opened, or an empty file would be left
    // behind.
    EXPECT_NE(access((dir / "never.bin").c_str(), F_OK), 0);
    EXPECT_EQ(empty.Detach(), nullptr);

    EXPECT_FALSE(empty.Load((dir / "missing.bin").c_str()));
    EXPECT_NE(trace.Text().find("Failed to open file for reading"), std::string::npos);
    EXPECT_FALSE(empty.IsValid());

    const Bytes data = Payload(5000, 3);
    ASSERT_TRUE(zquefi::WriteAll(dir / "in.bin", data));
    CBinaryImage image;
    ASSERT_TRUE(image.Load((dir / "in.bin").c_str()));
    EXPECT_EQ(Bytes(image.DataGet(), image.DataGet() + image.SizeGet()), data);
    CBinaryImage copy;
    copy = image;
    // Clearing the source before the copy is saved shows that the assignment copied the bytes and
    // does not share the buffer.
    image.cleanup();
    ASSERT_TRUE(copy.Save((dir / "out.bin").c_str()));
    Bytes saved;
    ASSERT_TRUE(zquefi::ReadAll(dir / "out.bin", saved));
    EXPECT_EQ(saved, data);
    ASSERT_TRUE(copy.Save(mem));
    EXPECT_EQ(Bytes(mem.BaseAddressGet(), mem.BaseAddressGet() + mem.SizeGet()), data);

    Bytes ten = Payload(10, 9);
    CBinaryImage small;
    ASSERT_TRUE(small.Assign(ten.data(), 10));
    // The second argument asks for the contents to be kept. Shrinking from 10 to 4 keeps the first
    // 4 bytes; growing from 10 to 16 keeps all 10, and the 6 new bytes are not checked.
    ASSERT_TRUE(small.realloc(4, true));
    EXPECT_EQ(small.SizeGet(), 4u);
    EXPECT_EQ(memcmp(small.DataGet(), ten.data(), 4), 0);
    ASSERT_TRUE(small.Assign(ten.data(), 10));
    ASSERT_TRUE(small.realloc(16, true));
    EXPECT_EQ(small.SizeGet(), 16u);
    EXPECT_EQ(memcmp(small.DataGet(), ten.data(), 10), 0);
    // Detach hands the buffer to the caller and leaves the image empty with size 0. The size is
    // lost with it, so Attach has to be told the 16 bytes again when it takes the buffer back.
    uint8_t* p = small.Detach();
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(small.SizeGet(), 0u);
    EXPECT_FALSE(small.IsValid());
    small.Attach(p, 16);
    EXPECT_TRUE(small.IsValid());
    EXPECT_EQ(small.SizeGet(), 16u);
}

TEST_F(PayloadFfs, OptionRomReadsBackWithOurModelAndUefiExtract)
{
    const Bytes payload = Payload(3000, 1);
    CEfiOpromFfs rom;
    rom.VolumeAttributesSet(kPolarity1);
    rom.m_FfsName = CEfiGuid(kPayloadFfsOpromGuid);
    // The cast only satisfies the parameter type. The payload is compared after the build, so the
    // builder must not change the bytes it is given.
    ASSERT_TRUE(rom.AssignData(const_cast<PUCHAR>(payload.data()), static_cast<ULONG>(payload.size())));
    ASSERT_TRUE(rom.Rebuild());
    EXPECT_EQ(Layout(rom.m_SectionList), "13 01 (19)");
    // The dependency section is 4 bytes long, which is its header alone: the builder writes it
    // even though there is no expression to put in.
    EXPECT_EQ(rom.m_SectionList[0]->SizeGet(), 4u);
    const Bytes file = Saved(rom);
    EXPECT_EQ(file[18], EFI_FV_FILETYPE_FREEFORM);
    // This builder adds the checksum attribute without being asked, whereas the logo builder takes
    // it as an argument.
    EXPECT_EQ(file[19], FFS_ATTRIB_CHECKSUM);
    EXPECT_EQ((Sum8(file, 24) + file[17]) & 0xFF, 0);

    // The file is read back through the base class, so the scan by itself has to unpack the
    // compressed section and list the RAW section inside.
    Scanned<CEfiFwFile> back(file, kPolarity1);
    ASSERT_EQ(back.status, EFI_SUCCESS);
    ASSERT_EQ(Layout(back.file.m_SectionList), "13 01 (19)");
    EXPECT_EQ(Body(back.file.m_SectionList[1]->m_SectionList[0]), payload);

    const ExtractReport r = Extract(dir, {file});
    ASSERT_EQ(r.rc, 0) << r.messages;
    const std::vector<std::string> rows = RowsFrom(r.report, kPayloadFfsOpromGuid);
    // The rows are the file, the dependency section, the compressed section and the RAW section,
    // in the order of the layout above.
    ASSERT_GE(rows.size(), 4u) << r.report;
    EXPECT_NE(rows[1].find("DXE dependency"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("Compressed"), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find("Raw"), std::string::npos) << rows[3];
    EXPECT_EQ(r.messages.find("invalid"), std::string::npos) << r.messages;
}

TEST_F(PayloadFfs, OptionRomTakesOverItsOwnDepexAndCompressedSections)
{
    // A scanned option ROM with a depex of content and a name beside the RAW section.
    const Bytes depex = {0x06, 0x08};
    const Bytes inner =
        zquefi::SectionsBody({zquefi::Section(0x19, Payload(100, 2)), zquefi::Section(0x15, Ucs2("rom", 4))});
    // Packed data can be larger than a small input, so the buffer gets 1024 spare bytes. The size
    // variable goes in as the capacity and comes out as the length used, to which the buffer is
    // then cut.
    Bytes packed(inner.size() + 1024);
    UINT32 packedSize = static_cast<UINT32>(packed.size());
    // The compressor takes a pointer to writable data, hence the copy of the constant input.
    Bytes src = inner;
    ASSERT_EQ(IntelTianoCompress::EfiCompress(src.data(), static_cast<UINT32>(src.size()), packed.data(), &packedSize),
              EFI_SUCCESS);
    packed.resize(packedSize);
    const Bytes body = zquefi::SectionsBody(
        {zquefi::Section(0x13, depex), zquefi::CompressionSection(static_cast<uint32_t>(inner.size()), 1, packed)});
    const EFI_GUID g = CEfiGuid(kPayloadFfsOpromGuid).GuidGet();
    uint8_t name[16];
    memcpy(name, &g, 16);
    Scanned<CEfiOpromFfs> rom(zquefi::FfsFile(name, 0x02, body), kPolarity1);
    ASSERT_EQ(rom.status, EFI_SUCCESS);
    ASSERT_EQ(Layout(rom.file.m_SectionList), "13 01 (19 15)");

    const Bytes payload = Payload(700, 5);
    rom.file.m_FfsName = CEfiGuid(kPayloadFfsOpromGuid);
    rom.file.AssignData(const_cast<PUCHAR>(payload.data()), static_cast<ULONG>(payload.size()));
    // The scanned object is rebuilt in place. Only the contents of the RAW section are replaced;
    // the dependency expression, the name and the order of the sections have to survive.
    ASSERT_TRUE(rom.file.Rebuild());
    Scanned<CEfiFwFile> back(Saved(rom.file), kPolarity1);
    ASSERT_EQ(back.status, EFI_SUCCESS);
    ASSERT_EQ(Layout(back.file.m_SectionList), "13 01 (19 15)");
    EXPECT_EQ(Body(back.file.m_SectionList[0]), depex);
    EXPECT_EQ(Body(back.file.m_SectionList[1]->m_SectionList[0]), payload);
    EXPECT_EQ(Body(back.file.m_SectionList[1]->m_SectionList[1]), Ucs2("rom", 4));
}

TEST_F(PayloadFfs, NullGuidBuildsNothing)
{
    CTraceCapture trace;
    const Bytes payload = Payload(10, 1);
    CEfiOpromFfs rom;
    rom.AssignData(const_cast<PUCHAR>(payload.data()), 10);
    // Neither builder has been given a name. Both ways of building must refuse, with one message
    // each, which makes the four counted below.
    EXPECT_FALSE(rom.Rebuild());
    EXPECT_FALSE(rom.RebuildFromExisting(nullptr));
    // The header pointer is still null, so the refusal comes before a header is created.
    EXPECT_EQ(rom.m_hdr.m_p, nullptr);
    CEfiDxeDrvrFfs drv;
    EXPECT_FALSE(drv.Rebuild());
    EXPECT_FALSE(drv.RebuildFromExisting(nullptr));
    EXPECT_EQ(drv.m_hdr.m_p, nullptr);
    EXPECT_EQ(zqtest::CountOf(trace.Text(), "invalid GUID (==NULL)"), 4);
}

TEST_F(PayloadFfs, DxeDriverWithAndWithoutContents)
{
    CEfiDxeDrvrFfs bare;
    bare.m_FfsName = CEfiGuid(kDriverGuid);
    ASSERT_TRUE(bare.Rebuild());
    // With neither payload nor name the driver consists of its 24-byte header only. The free-form
    // builder differs here: it makes an empty compression section.
    EXPECT_TRUE(bare.m_SectionList.empty());
    EXPECT_EQ(bare.FileSizeGet(), 24u);
    EXPECT_EQ(bare.m_hdr.TypeGet(), EFI_FV_FILETYPE_DRIVER);

    const Bytes payload = Payload(2000, 4);
    CEfiDxeDrvrFfs drv;
    drv.VolumeAttributesSet(kPolarity1);
    drv.m_FfsName = CEfiGuid(kDriverGuid);
    drv.m_csName = "Driver";
    drv.AssignData(const_cast<PUCHAR>(payload.data()), static_cast<ULONG>(payload.size()));
    ASSERT_TRUE(drv.Rebuild());
    const Bytes file = Saved(drv);
    EXPECT_EQ(file[18], EFI_FV_FILETYPE_DRIVER);
    EXPECT_EQ(file[19], FFS_ATTRIB_CHECKSUM);
    Scanned<CEfiFwFile> back(file, kPolarity1);
    ASSERT_EQ(back.status, EFI_SUCCESS);
    // The driver's payload goes into a PE32 section and the name follows it, both in one
    // compression section. No dependency section is made, unlike in the option ROM.
    ASSERT_EQ(Layout(back.file.m_SectionList), "01 (10 15)");
    EXPECT_EQ(Body(back.file.m_SectionList[0]->m_SectionList[0]), payload);
    EXPECT_EQ(Body(back.file.m_SectionList[0]->m_SectionList[1]), Ucs2("Driver", 4));

    // Both files have the same GUID. The one with contents comes first, as the rows checked below
    // belong to it.
    const ExtractReport r = Extract(dir, {file, Saved(bare)});
    ASSERT_EQ(r.rc, 0) << r.messages;
    const std::vector<std::string> rows = RowsFrom(r.report, kDriverGuid);
    ASSERT_GE(rows.size(), 4u) << r.report;
    EXPECT_NE(rows[0].find("DXE driver"), std::string::npos) << rows[0];
    EXPECT_NE(rows[1].find("Compressed"), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find("PE32 image"), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find("UI"), std::string::npos) << rows[3];
    EXPECT_EQ(r.messages.find("checksum"), std::string::npos) << r.messages;
}

TEST_F(PayloadFfs, FreeFormKeepsNameAndType)
{
    CTraceCapture trace;
    CEfiFreeFormFfs none;
    // The free-form builder has no name of its own to fall back on, so it refuses to build until a
    // header exists.
    EXPECT_FALSE(none.Rebuild());
    EXPECT_NE(trace.Text().find("There is no FFS header"), std::string::npos);

    const Bytes payload = Payload(1500, 6);
    CEfiFreeFormFfs raw;
    raw.m_hdr.Create(CEfiGuid(kFreeGuid).GuidGet(), EFI_FV_FILETYPE_RAW);
    raw.m_Payload.Assign(const_cast<uint8_t*>(payload.data()), static_cast<uint32_t>(payload.size()));
    // Files of type RAW hold plain bytes and no sections, so wrapping the payload in sections
    // would contradict the header. The builder refuses although name and payload are set.
    EXPECT_FALSE(raw.Rebuild());
    EXPECT_NE(trace.Text().find("The file type holds no sections"), std::string::npos);

    CEfiFreeFormFfs ff;
    // A type other than free-form is used to show that the builder keeps the one found in the
    // header and does not put in its own.
    ff.m_hdr.Create(CEfiGuid(kFreeGuid).GuidGet(), 0x09);
    ff.m_hdr.FileAttributesSet(FFS_ATTRIB_FIXED);
    ff.m_csName = "Free";
    ASSERT_TRUE(ff.m_Payload.Assign(const_cast<uint8_t*>(payload.data()), static_cast<uint32_t>(payload.size())));
    ASSERT_TRUE(ff.Rebuild());
    const Bytes file = Saved(ff);
    CString name;
    EXPECT_STREQ(ff.m_hdr.Name2Str(name), kFreeGuid);
    EXPECT_EQ(file[18], 0x09);
    // The attribute set by the user stays, and the checksum bit is added to it.
    EXPECT_EQ(file[19], FFS_ATTRIB_FIXED | FFS_ATTRIB_CHECKSUM);
    Scanned<CEfiFwFile> back(file, 0);
    ASSERT_EQ(back.status, EFI_SUCCESS);
    // The name comes before the RAW section here, so the payload is the second sub-section. In the
    // driver it is the first.
    ASSERT_EQ(Layout(back.file.m_SectionList), "01 (15 19)");
    EXPECT_EQ(Body(back.file.m_SectionList[0]->m_SectionList[1]), payload);

    // Neither name nor payload: an empty compression section.
    CEfiFreeFormFfs empty;
    empty.m_hdr.Create(CEfiGuid(kFreeGuid).GuidGet(), EFI_FV_FILETYPE_FREEFORM);
    ASSERT_TRUE(empty.Rebuild());
    EXPECT_EQ(Layout(empty.m_SectionList), "01");
    // The empty compression section must still be well formed, so the file is scanned once more.
    Scanned<CEfiFwFile> emptyBack(Saved(empty), 0);
    EXPECT_EQ(emptyBack.status, EFI_SUCCESS);
}

TEST_F(PayloadFfs, RebuildFromExistingFollowsItsLayout)
{
    // Existing files: a built option ROM (depex at top, RAW compressed) and a
    // built free-form file (name and RAW compressed).
    CEfiOpromFfs rom;
    rom.m_FfsName = CEfiGuid(kPayloadFfsOpromGuid);
    const Bytes old = Payload(300, 7);
    rom.AssignData(const_cast<PUCHAR>(old.data()), static_cast<ULONG>(old.size()));
    ASSERT_TRUE(rom.Rebuild());
    // The saved bytes are scanned again, so the layout is taken from a file as it would be read
    // from an image and not from the builder's own objects.
    Scanned<CEfiFwFile> romFile(Saved(rom), 0);
    ASSERT_EQ(romFile.status, EFI_SUCCESS);
    CEfiFreeFormFfs ff;
    ff.m_hdr.Create(CEfiGuid(kFreeGuid).GuidGet(), EFI_FV_FILETYPE_FREEFORM);
    ff.m_csName = "OldName";
    ff.m_Payload.Assign(const_cast<uint8_t*>(old.data()), static_cast<uint32_t>(old.size()));
    ASSERT_TRUE(ff.Rebuild());
    Scanned<CEfiFwFile> ffFile(Saved(ff), 0);
    ASSERT_EQ(ffFile.status, EFI_SUCCESS);

    const Bytes payload = Payload(900, 8);
    {
        // Option ROM like the free-form file: name and RAW stay compressed.
        CEfiOpromFfs b;
        b.m_FfsName = CEfiGuid(kPayloadFfsOpromGuid);
        b.m_csName = "unused";
        b.AssignData(const_cast<PUCHAR>(payload.data()), static_cast<ULONG>(payload.size()));
        // The layout comes from the given file and not from the option ROM's own scheme, so no
        // dependency section is made. The old name section is copied, and the name set above is
        // not used.
        ASSERT_TRUE(b.RebuildFromExisting(&ffFile.file));
        EXPECT_EQ(Layout(b.m_SectionList), "01 (15 19)");
        EXPECT_EQ(b.m_hdr.FileAttributesGet(), FFS_ATTRIB_CHECKSUM);
        Scanned<CEfiFwFile> back(Saved(b), 0);
        ASSERT_EQ(back.status, EFI_SUCCESS);
        EXPECT_EQ(Body(back.file.m_SectionList[0]->m_SectionList[0]), Ucs2("OldName", 4));
        EXPECT_EQ(Body(back.file.m_SectionList[0]->m_SectionList[1]), payload);
    }
    {
        // DXE driver like the option ROM: the depex is copied, PE32 and a new name stand at top level.
        CEfiDxeDrvrFfs b;
        b.m_FfsName = CEfiGuid(kDriverGuid);
        b.m_csName = "Drv";
        b.AssignData(const_cast<PUCHAR>(payload.data()), static_cast<ULONG>(payload.size()));
        ASSERT_TRUE(b.RebuildFromExisting(&romFile.file));
        // The option ROM has no PE32 section whose place the driver could take, so the new one
        // goes to the top level. The compressed RAW section belongs to the old payload and is left
        // out. There is no name to copy either, so the new one is added in front.
        EXPECT_EQ(Layout(b.m_SectionList), "15 13 10");
        EXPECT_EQ(b.m_hdr.TypeGet(), EFI_FV_FILETYPE_DRIVER);
        EXPECT_EQ(Body(b.m_SectionList[0]), Ucs2("Drv", 4));
        EXPECT_EQ(Body(b.m_SectionList[2]), payload);
    }
    {
        // Free-form like the option ROM: the name of the existing file, no depex, RAW compressed.
        CEfiFreeFormFfs b;
        b.m_csName = "Name";
        b.m_Payload.Assign(const_cast<uint8_t*>(payload.data()), static_cast<uint32_t>(payload.size()));
        // The builder has no header yet. It takes GUID and type from the existing file, which are
        // checked below.
        ASSERT_TRUE(b.RebuildFromExisting(&romFile.file));
        // The existing file has no name section, so the new name is put in front at the top level.
        // The RAW section keeps its place inside the compressed one.
        EXPECT_EQ(Layout(b.m_SectionList), "15 01 (19)");
        CString name;
        EXPECT_STREQ(b.m_hdr.Name2Str(name), kPayloadFfsOpromGuid);
        EXPECT_EQ(b.m_hdr.TypeGet(), EFI_FV_FILETYPE_FREEFORM);
        Scanned<CEfiFwFile> back(Saved(b), 0);
        ASSERT_EQ(back.status, EFI_SUCCESS);
        EXPECT_EQ(Body(back.file.m_SectionList[1]->m_SectionList[0]), payload);
        // Without a header and without an existing file there is no name to build with, so this
        // fails. The logo builder accepts null in the same call.
        EXPECT_FALSE(CEfiFreeFormFfs().RebuildFromExisting(nullptr));
    }
}

TEST_F(PayloadFfs, RebuildLikeAFileWithoutCompressorFails)
{
    // Name and RAW in a Tiano GUID-defined section: decodable, but there is
    // no Tiano compressor to build the same layout again.
    const Bytes inner =
        zquefi::SectionsBody({zquefi::Section(0x15, Ucs2("t", 4)), zquefi::Section(0x19, Payload(64, 1))});
    Bytes packed(inner.size() + 1024);
    UINT32 packedSize = static_cast<UINT32>(packed.size());
    Bytes src = inner;
    ASSERT_EQ(
        IntelTianoCompress::TianoCompress(src.data(), static_cast<UINT32>(src.size()), packed.data(), &packedSize),
        EFI_SUCCESS);
    packed.resize(packedSize);
    const EFI_GUID tiano = CEfiGuid(TIANO_CUSTOM_DECOMPRESS_GUID_TEXT).GuidGet();
    Bytes extra(reinterpret_cast<const uint8_t*>(&tiano), reinterpret_cast<const uint8_t*>(&tiano) + 16);
    // The offset counts from the start of the section: 4 bytes of common header, 16 of GUID and
    // two fields of 2 bytes make 24.
    zquefi::Put16(extra, 24);
    zquefi::Put16(extra, 0x01);
    const EFI_GUID g = CEfiGuid(kFreeGuid).GuidGet();
    uint8_t name[16];
    memcpy(name, &g, 16);
    Scanned<CEfiFwFile> existing(zquefi::FfsFile(name, 0x02, zquefi::Section(0x02, packed, extra)), kPolarity1);
    ASSERT_EQ(existing.status, EFI_SUCCESS);
    ASSERT_EQ(Layout(existing.file.m_SectionList), "02 (15 19)");

    CTraceCapture trace;
    CEfiFreeFormFfs b;
    // The GUID differs from the one of the existing file, so a header taken over before the
    // failure would show in the comparison at the end.
    b.m_hdr.Create(CEfiGuid(kDriverGuid).GuidGet(), EFI_FV_FILETYPE_FREEFORM);
    // The saved bytes are kept to show that a failed rebuild changes nothing. The new sections
    // have to be complete, compression included, before the old state is replaced.
    const Bytes before = Saved(b);
    b.m_Payload.Assign(const_cast<uint8_t*>(inner.data()), 10);
    EXPECT_FALSE(b.RebuildFromExisting(&existing.file));
    EXPECT_NE(trace.Text().find("Failed to compress the sections"), std::string::npos);
    EXPECT_EQ(Saved(b), before);
}

TEST_F(PayloadFfs, PayloadBeyondTheSectionSizeIsRefused)
{
    // Section sizes have 24 bits: a 16 MiB payload cannot be held.
    CTraceCapture trace;
    CEfiDxeDrvrFfs drv;
    drv.m_FfsName = CEfiGuid(kDriverGuid);
    // The largest 24-bit size is 0xFFFFFF and includes the section header, so 0x1000000 bytes
    // cannot fit. The builder's own buffer is enlarged directly, and false says that no old
    // contents need to be kept.
    ASSERT_TRUE(drv.realloc(0x1000000, false));
    EXPECT_FALSE(drv.Rebuild());
    EXPECT_NE(trace.Text().find("Payload too large for a section"), std::string::npos);
    // The size is checked before the header is created, so a refused build leaves the builder
    // without one.
    EXPECT_EQ(drv.m_hdr.m_p, nullptr);
}

TEST_F(PayloadFfs, DumpNamesBuilderGuidAndFile)
{
    struct Case {
        // The pointer is to the base class, so the class name in the text shows that DumpIt is
        // resolved by the object's real type.
        const CEfiFwFile* file;
        const char* cls;
    };
    CEfiOpromFfs rom;
    CEfiDxeDrvrFfs drv;
    CEfiFreeFormFfs ff;
    for (const Case& c : {Case{&rom, "CEfiOpromFfs"}, Case{&drv, "CEfiDxeDrvrFfs"}, Case{&ff, "CEfiFreeFormFfs"}}) {
        CString out;
        c.file->DumpIt(1, out);
        const std::string text = static_cast<const char*>(out);
        EXPECT_EQ(text.find(std::string(" ") + c.cls + "(this="), 0u) << text;
        // The base class is indented 3 blanks further than the builder: 1 + 3 = 4.
        EXPECT_NE(text.find("    CEfiFwFile(this="), std::string::npos) << text;
    }
}

// An empty payload makes a section of its header alone that owns no buffer
// (LeakSanitizer finds one that is never freed).
TEST_F(PayloadFfs, EmptyDataSectionHoldsNoBuffer)
{
    // The caller owns the returned section and deletes it at the end of the test.
    CEfiFwSection* s = ffsbuild::NewDataSection(EFI_SECTION_RAW, nullptr, 0, "test", "test");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->BodySizeGet(), 0u);
    // Only the 4-byte common header is counted, although the body pointer is null.
    EXPECT_EQ(s->SizeGet(), 4u);
    EXPECT_EQ(s->BodyGet(), nullptr);
    delete s;
}
