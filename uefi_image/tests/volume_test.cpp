/*
 * Tests scanning, building, saving and compressing firmware volumes, files and sections. Many
 * cases assemble an image in memory with the zquefi helpers, hand it to Scanned, and check the
 * status, the volume list or the bytes that Save writes. Others build files and sections from
 * nothing, or take volumes out of the OVMF images through uefitree::Walker. A volume keeps its
 * files in m_FileMap, a file its sections in m_SectionList, and a section that wraps others keeps
 * the decoded ones in an m_SectionList of its own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "CEfiFwVolume.h"
#include "IntelTianoCompress.h"
#include "UefiFuzzLimits.h"
#include "UefiTreeWalker.h"
#include "ZqTestSupport.h"
#include "ZqUefiTestData.h"

using zquefi::Bytes;

namespace {

// Two file names that differ in their first and last bytes, so that a lookup by name can tell the
// files apart.
const uint8_t kNameA[16] = {0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const uint8_t kNameB[16] = {0xB2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};

// A scanned stream and its volume list, FFS2 and FFS3 accepted.
struct Scanned {
    CStoreObjMem stream;
    CEfiFwVolumeLst list;
    EFI_STATUS status = EFI_SUCCESS;

    // The GUIDs have to be registered before Scan, which passes over volumes of any other file
    // system. The stream gets a heap copy of its own, because a scan can hand the buffer on to the
    // list; data may therefore be a temporary.
    explicit Scanned(const Bytes& data)
    {
        stream.Attach(zqtest::NewCopy(data), data.size());
        list.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), false);
        list.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
        status = list.Scan(stream, 0);
    }
};

// Whatever was written comes back even if Save fails, and the failure is reported only through
// status.
Bytes Saved(const CEfiFwVolume& v, bool fPadding, EFI_STATUS* status = nullptr)
{
    CStoreObjMem out;
    const EFI_STATUS s = v.Save(out, fPadding);
    if (status)
        *status = s;
    return Bytes(out.BaseAddressGet(), out.BaseAddressGet() + out.SizeGet());
}

// Adds little-endian 16-bit words modulo 0x10000 and leaves out an odd last byte. A volume header
// with a correct checksum adds up to 0.
uint16_t WordSum(const uint8_t* p, size_t n)
{
    uint16_t sum = 0;
    for (size_t i = 0; i + 1 < n; i += 2)
        sum = static_cast<uint16_t>(sum + (p[i] | p[i + 1] << 8));
    return sum;
}

// Type 0x01 is a raw file, whose body is not read as sections, so any fill byte will do. bodySize
// leaves out the 24-byte header: 100 gives a file of 124 bytes.
Bytes RawFile(const uint8_t name[16], size_t bodySize, uint8_t fill)
{
    return zquefi::FfsFile(name, 0x01, Bytes(bodySize, fill));
}

// Searches all the lists the walker kept, nested volumes included, by the name in the extended
// header; volumes without such a header are skipped. The result points into those lists, so the
// walker has to outlive its use.
const CEfiFwVolume* FindVolume(const uefitree::Walker& w, const char* fvName)
{
    for (const auto& list : w.m_keep) {
        for (size_t i = 0; i < list->size(); ++i) {
            const CEfiFwVolume* v = (*list)[i];
            CString cs;
            if (v->m_ExtHdr.m_p && CEfiGuid::Guid2Str(v->m_ExtHdr.m_p->FvName, cs) == CString(fvName))
                return v;
        }
    }
    return nullptr;
}

TEST(FwVolume, ScannedOvmfVolumesSaveAsTheirInputAndLeaveItUnchanged)
{
    for (const char* name : {"OVMF_CODE_4M.fd", "OVMF_CODE.fd"}) {
        SCOPED_TRACE(name);
        Bytes image;
        ASSERT_TRUE(zquefi::ReadAll(zquefi::OvmfPath(name), image));
        uefitree::Walker w;
        ASSERT_TRUE(w.ScanVolumes(image.data(), image.size(), 1, true)) << w.error;
        // The last entries of m_keep and m_streams belong to the image as a whole; volumes found
        // inside its files are in other entries.
        const CEfiFwVolumeLst& top = *w.m_keep.back();
        ASSERT_EQ(top.size(), 2u);
        // Taken after the scan and before Save, so that the comparison below shows whether saving
        // writes into the scanned buffer.
        const Bytes before(w.m_streams.back()->BaseAddressGet(),
                           w.m_streams.back()->BaseAddressGet() + image.size());
        CStoreObjMem all;
        ASSERT_EQ(top.Save(all), EFI_SUCCESS);
        ASSERT_EQ(all.SizeGet(), image.size());
        EXPECT_EQ(memcmp(all.BaseAddressGet(), image.data(), image.size()), 0);
        EXPECT_EQ(memcmp(w.m_streams.back()->BaseAddressGet(), before.data(), before.size()), 0);
        EXPECT_EQ(top.TotalSizeGet(), image.size());
        // The nested volumes (PEI and DXE, free space included) as well.
        for (const char* fv : {"6938079B-B503-4E3D-9D24-B28337A25806", "7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1"}) {
            const CEfiFwVolume* v = FindVolume(w, fv);
            ASSERT_NE(v, nullptr) << fv;
            const Bytes out = Saved(*v, false);
            ASSERT_EQ(out.size(), v->m_hdr.m_p->FvLength) << fv;
            EXPECT_EQ(memcmp(out.data(), v->m_hdr.m_p, out.size()), 0) << fv;
        }
    }
}

TEST(FwVolume, VolumesOutsideTheAcceptedSetAndResetVectorsArePassedOver)
{
    Bytes vars;
    ASSERT_TRUE(zquefi::ReadAll(zquefi::OvmfPath("OVMF_VARS_4M.fd"), vars));
    // A scan that accepts no volume is still a success and just leaves the list empty.
    Scanned nvram(vars);
    EXPECT_EQ(nvram.status, EFI_SUCCESS);
    EXPECT_EQ(nvram.list.size(), 0u);
    // Bytes left after the last 4 KiB step turn the end into a failed read.
    Bytes tail = vars;
    tail.resize(tail.size() + 10, 0xFF);
    EXPECT_EQ(Scanned(tail).status, EFI_INCOMPATIBLE_VERSION);

    const Bytes good = zquefi::Volume({RawFile(kNameA, 100, 0x5A)});
    Bytes branch = good;
    branch[0] = 0xEA;  // a reset branch in the zero vector, as ARM images have
    Bytes both = branch;
    // The intact volume follows the one with the branch, so the offset checked below shows that
    // the scan went on after passing over the first.
    both.insert(both.end(), good.begin(), good.end());
    Scanned s(both);
    EXPECT_EQ(s.status, EFI_SUCCESS);
    ASSERT_EQ(s.list.size(), 1u);
    EXPECT_EQ(s.list[0]->FileOffsetGet(), static_cast<int64_t>(branch.size()));

    // Off the 4 KiB grid: not found.
    Bytes shifted(512, 0xFF);
    shifted.insert(shifted.end(), good.begin(), good.end());
    EXPECT_EQ(Scanned(shifted).list.size(), 0u);
    EXPECT_EQ(Scanned(Bytes()).status, EFI_SUCCESS);
}

TEST(FwVolume, FreeSpaceCountsAndSavesItsOwnBytes)
{
    const Bytes vol = zquefi::Volume({RawFile(kNameA, 100, 0x5A)});
    Scanned s(vol);
    ASSERT_EQ(s.status, EFI_SUCCESS);
    ASSERT_EQ(s.list.size(), 1u);
    const CEfiFwVolume& v = *s.list[0];
    // Entry 0 is the raw file and entry 1 the free space behind it, which is kept like a file,
    // with type 0xFF.
    ASSERT_EQ(v.m_FileMap.size(), 2u);
    const CEfiFwFile& free = *v.m_FileMap.m_arByIndex[1];
    EXPECT_EQ(free.m_hdr.TypeGet(), 0xFF);
    // 72 is the volume header with its block map (56 + 2 * 8), 124 the file header and body (24 +
    // 100).
    const size_t freeStart = 72 + 124 + 4;  // the file ends at 196, padded to 200
    EXPECT_EQ(free.FileSizeGet(), vol.size() - freeStart);
    EXPECT_EQ(free.AlignmentGet(), 1u);
    // Its erased header reads as a 64 KiB aligned large file: no pad file goes in front.
    CStoreObjMem out;
    // With 8 bytes already written the stream is off every 64 KiB boundary, so a pad file put in
    // front would show up in the size.
    out.fwrite("01234567", 8, 1);
    ASSERT_EQ(free.Save(out, true), EFI_SUCCESS);
    EXPECT_EQ(out.SizeGet(), 8 + vol.size() - freeStart);
    EXPECT_TRUE(Saved(v, false) == vol);
}

TEST(FwVolume, BuiltFromOvmfDxeFilesSavesCleanly)
{
    Bytes image;
    ASSERT_TRUE(zquefi::ReadAll(zquefi::OvmfPath("OVMF_CODE_4M.fd"), image));
    uefitree::Walker w;
    ASSERT_TRUE(w.ScanVolumes(image.data(), image.size(), 1, true)) << w.error;
    const CEfiFwVolume* dxe = FindVolume(w, "7CB8BDC9-F8EB-4F34-AAEA-3EE4AF6516A1");
    ASSERT_NE(dxe, nullptr);

    // A handful of files, one of them with a data alignment above 8 when there is one.
    std::vector<CEfiGuid> names;
    for (const CEfiFwFile* f : dxe->m_FileMap.m_arByIndex) {
        if (f->m_hdr.TypeGet() == 0x07 && names.size() < 6)
            names.push_back(CEfiGuid(*f->NameGet()));
    }
    for (const CEfiFwFile* f : dxe->m_FileMap.m_arByIndex) {
        // Pad files (0xF0) are left out by type. Free space needs no test of its own, because its
        // alignment reads as 1.
        if (f->AlignmentGet() > 8 && f->m_hdr.TypeGet() != 0xF0) {
            names.push_back(CEfiGuid(*f->NameGet()));
            break;
        }
    }
    names.push_back(CEfiGuid("01234567-89AB-CDEF-0123-456789ABCDEF"));  // absent: skipped
    // One entry for each name, so both vectors are made after the last push_back. A file is wanted
    // only with EFI_FILE_DATA_VALID set and EFI_FILE_DELETED clear.
    std::vector<unsigned char> required(names.size(), EFI_FILE_DATA_VALID), forbidden(names.size(), EFI_FILE_DELETED);

    CEfiFwVolume built;
    ASSERT_EQ(built.InitializeAndCopyNamedFiles(dxe, names, required, forbidden), EFI_SUCCESS);
    EXPECT_EQ(built.m_FileMap.size(), names.size() - 1);
    // The block map has to agree with the volume size, so it is rebuilt once the files are in and
    // before Save. Its two entries are one run of 4096-byte blocks and the terminator.
    built.RebuildBlockMap();
    ASSERT_EQ(built.m_BlockLst.m_arBlocks.size(), 2u);
    const Bytes out = Saved(built, true);
    ASSERT_FALSE(out.empty());
    // With padding the volume ends on a 16 KiB boundary. The bytes written, SizeGetWithPadding,
    // the block count and FvLength must then all tell the same size; 16384 bytes, for instance,
    // would be 4 blocks.
    EXPECT_EQ(out.size() % 16384, 0u);
    EXPECT_EQ(out.size(), built.SizeGetWithPadding());
    EXPECT_EQ(built.m_BlockLst.m_arBlocks[0]->m_p->NumBlocks * 4096u, out.size());
    const EFI_FIRMWARE_VOLUME_HEADER* h = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(out.data());
    const uint64_t fvLength = h->FvLength;
    EXPECT_EQ(fvLength, out.size());
    EXPECT_EQ(WordSum(out.data(), h->HeaderLength), 0);  // header and block map
    // The source keeps its own header.
    const uint64_t dxeLength = dxe->m_hdr.m_p->FvLength;
    // 0xC00000 is 12 MiB, the length of the DXE volume in the image. Another value here would mean
    // that building the new volume had written through to the header of its source.
    EXPECT_EQ(dxeLength, 0xC00000u);

    Scanned again(out);
    ASSERT_EQ(again.status, EFI_SUCCESS);
    ASSERT_EQ(again.list.size(), 1u);
    size_t files = 0;
    for (const CEfiFwFile* f : again.list[0]->m_FileMap.m_arByIndex) {
        // Pad files and free space come from the layout and not from the list of names, so they
        // are not counted.
        if (f->m_hdr.TypeGet() == 0xF0 || f->m_hdr.TypeGet() == 0xFF)
            continue;
        ++files;
        EXPECT_EQ(f->m_hdr.MakeCheckSum8(), 0);
        // The alignment holds for the data and not for the header. With a 24-byte header and 4 KiB
        // alignment, a file starts at 4072 so that its data starts at 4096.
        const uint64_t data = static_cast<uint64_t>(f->m_llFileOffset) + f->m_hdr.SizeGet();
        EXPECT_EQ(data % f->AlignmentGet(), 0u) << "data of an aligned file off its alignment";
    }
    // One less than the names asked for, because the last name exists in no file.
    EXPECT_EQ(files, names.size() - 1);

    zqtest::TempDir dir("built");
    ASSERT_TRUE(zquefi::WriteAll(dir / "vol.fd", out));
    ASSERT_EQ(zquefi::Run({"UEFIExtract", dir / "vol.fd", "report"}, "", dir / "stdout.txt"), 0);
    // Its only remark is the missing reset vector file, which a lone DXE volume never has.
    std::string said = zqtest::FileText(dir / "stdout.txt");
    const std::string vtf = "parse: not a single Volume Top File is found, the image may be corrupted\n";
    if (said.find(vtf) != std::string::npos)
        said.erase(said.find(vtf), vtf.size());
    // Just one line is cut out above, so any other remark of UEFIExtract about the built volume
    // fails the test.
    EXPECT_EQ(said, "");
    const std::vector<uefitree::Row> theirs = uefitree::ReadReport(dir / "vol.fd.report.txt");
    uefitree::Walker ours;
    ASSERT_TRUE(ours.ScanVolumes(out.data(), out.size(), 1, true)) << ours.error;
    // An assertion and not an expectation, since the loop below indexes both lists with the same
    // i.
    ASSERT_EQ(ours.rows.size(), theirs.size());
    for (size_t i = 0; i < theirs.size(); ++i)
        EXPECT_EQ(ours.rows[i].Text(), theirs[i].Text());
}

TEST(FwFile, AlignedFileGetsAPadFileAndEndsOnEightBytes)
{
    CEfiFwFile file(EFI_FVB2_ERASE_POLARITY);
    EFI_GUID name;
    memcpy(&name, kNameA, 16);
    file.m_hdr.Create(name, 0x01);
    // The alignment code sits in bits 3 to 5 of the attributes, so code 5 gives 0x28.
    file.m_hdr.FileAttributesSet(5 << 3);  // 4 KiB data alignment
    // FileSizeSet comes before BodyRealloc, which takes no size itself and has to provide the 44 -
    // 24 = 20 bytes filled below. RebuildCheckSum comes last, because the header checksum covers
    // the fields set before it.
    file.FileSizeSet(24 + 20);
    file.m_hdr.StateSet(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID);
    ASSERT_NE(file.BodyRealloc(), nullptr);
    memset(file.m_pBody, 0x42, 20);
    file.RebuildCheckSum();

    CStoreObjMem out;
    // 1000 is a multiple of 8, the boundary on which FFS files start, so the pad file can begin
    // right there.
    const Bytes lead(1000, 0xFF);
    out.fwrite(lead.data(), lead.size(), 1);
    ASSERT_EQ(file.Save(out, true), EFI_SUCCESS);
    const UCHAR* b = out.BaseAddressGet();
    // A pad file of 3072 bytes at 1000, the header at 4072, the data at 4096.
    EXPECT_EQ(zquefi::Get24(b + 1000 + 20), 3072u);
    EXPECT_EQ(b[1000 + 18], 0xF0);
    EXPECT_EQ(memcmp(b + 4072, kNameA, 16), 0);
    EXPECT_EQ(b[4096], 0x42);
    EXPECT_EQ(out.SizeGet(), 4096u + 24);  // 4116 rounded up to 8, no 4 KiB tail

    // The pad file is a proper FFS file: its header sums to zero.
    CEfiFwFfsFileHeader pad(EFI_FVB2_ERASE_POLARITY);
    pad._s_attach(reinterpret_cast<EFI_FFS_FILE_HEADER*>(const_cast<UCHAR*>(b + 1000)), 0);
    EXPECT_EQ(pad.MakeCheckSum8(), 0);
}

TEST(FwSection, ListsSaveOnFourByteBoundariesAndFilesRebuildToTheSavedSize)
{
    CEfiFwSectionLst list;
    // With the 4-byte section header these bodies make sections of 5 and 8 bytes.
    UCHAR body5[1] = {0x11}, body8[4] = {1, 2, 3, 4};
    CEfiFwSection* a = new CEfiFwSection();
    a->Create(EFI_SECTION_RAW);
    a->BodyAssign(body5, 1, 1);
    CEfiFwSection* b = new CEfiFwSection();
    b->Create(EFI_SECTION_RAW);
    b->BodyAssign(body8, 4, 1);
    list.Push_Back(a);
    list.Push_Back(b);
    // SizeGet is the plain sum, 5 + 8 = 13. With padding the first section takes up 8 bytes, so
    // that the second starts on a multiple of 4, which gives 16.
    EXPECT_EQ(list.SizeGet(), 13u);
    EXPECT_EQ(list.SizeGetWithPadding(), 16u);
    CStoreObjMem out;
    ASSERT_EQ(list.Save(out), EFI_SUCCESS);
    // Each header is a 24-bit little-endian size followed by the type, 0x19 for RAW. Three zero
    // bytes fill the first section up to 8, and the second needs none.
    EXPECT_EQ(zqtest::ToHex(out.BaseAddressGet(), out.SizeGet()), "05000019" "11" "000000" "08000019" "01020304");

    CEfiFwFile file(EFI_FVB2_ERASE_POLARITY);
    EFI_GUID name;
    memcpy(&name, kNameB, 16);
    file.m_hdr.Create(name, EFI_FV_FILETYPE_FREEFORM);
    file.m_SectionList = list;
    // Rebuild derives the file size from the section list: the 24-byte header and the 16 padded
    // bytes. Save must then write exactly that many.
    ASSERT_TRUE(file.Rebuild());
    EXPECT_EQ(file.FileSizeGet(), 24u + 16);
    CStoreObjMem saved;
    ASSERT_EQ(file.Save(saved, false), EFI_SUCCESS);
    EXPECT_EQ(saved.SizeGet(), file.FileSizeGet());

    CEfiFwSection* ui = nullptr;
    // The text is stored as UTF-16 with its closing zero, so "ABC" takes 4 characters of 2 bytes.
    ASSERT_TRUE(file.CreateUserInterfaceSection("ABC", ui, 4));
    EXPECT_EQ(ui->BodySizeGet(), 8u);
    EXPECT_EQ(zqtest::ToHex(ui->BodyGet(), 8), "4100420043000000");
    // The new section is left to the caller, who has to delete it.
    delete ui;
}

// A volume holding one free-form file whose single section is given.
Bytes VolumeWithSection(const Bytes& section)
{
    return zquefi::Volume({zquefi::FfsFile(kNameB, EFI_FV_FILETYPE_FREEFORM, zquefi::SectionsBody({section}))});
}

Bytes Tiano(const Bytes& in)
{
    Bytes src = in;
    UINT32 n = 0;
    // This call has no output buffer and only sets n to the size needed; the second call fills a
    // buffer of exactly that size.
    IntelTianoCompress::EfiCompress(src.data(), static_cast<UINT32>(src.size()), nullptr, &n);
    Bytes out(n);
    IntelTianoCompress::EfiCompress(src.data(), static_cast<UINT32>(src.size()), out.data(), &n);
    return out;
}

TEST(FwSection, ScannedCompressionSectionCannotBeSavedSilently)
{
    const Bytes raw = zquefi::Section(EFI_SECTION_RAW, Bytes(3000, 'r'));
    // The uncompressed length is that of the whole RAW section, 4 + 3000 bytes, and type 1 is the
    // standard compression.
    const Bytes vol =
        VolumeWithSection(zquefi::CompressionSection(static_cast<uint32_t>(raw.size()), 1, Tiano(raw)));
    Scanned s(vol);
    ASSERT_EQ(s.status, EFI_SUCCESS);
    ASSERT_EQ(s.list.size(), 1u);
    const CEfiFwFile& f = *s.list[0]->m_FileMap.m_arByIndex[0];
    ASSERT_EQ(f.m_SectionList.size(), 1u);
    const CEfiFwSection& c = *f.m_SectionList[0];
    ASSERT_EQ(c.m_SectionList.size(), 1u);
    EXPECT_EQ(c.m_SectionList[0]->BodySizeGet(), 3000u);
    EXPECT_EQ(c.GetCompression(), CEfiFwSection::E_COMPR_EFI_OR_TIANO);
    EFI_STATUS status = EFI_SUCCESS;
    Saved(*s.list[0], false, &status);
    // Save reports an error for a scanned compression section until CompressSection has been run
    // on it, as is done for the copy below.
    EXPECT_EQ(status, EFI_LOAD_ERROR);

    // Re-compressed, it saves and scans back to the same contents.
    CEfiFwSection copy;
    // The scanned section is reached through a const reference, so a copy is compressed instead.
    copy = c;
    ASSERT_EQ(copy.CompressSection(), EFI_SUCCESS);
    CStoreObjMem out;
    ASSERT_EQ(copy.Save(out, 1), EFI_SUCCESS);
    const Bytes again = VolumeWithSection(Bytes(out.BaseAddressGet(), out.BaseAddressGet() + out.SizeGet()));
    Scanned s2(again);
    ASSERT_EQ(s2.list.size(), 1u);
    const CEfiFwSection& c2 = *s2.list[0]->m_FileMap.m_arByIndex[0]->m_SectionList[0];
    ASSERT_EQ(c2.m_SectionList.size(), 1u);
    // BodyGet starts behind the section header while raw begins with it, hence the 4.
    EXPECT_EQ(memcmp(c2.m_SectionList[0]->BodyGet(), raw.data() + 4, 3000), 0);
}

TEST(FwSection, LzmaSectionsRoundTripAndLegacyRecompressesAsStandard)
{
    for (CEfiFwSection::E_COMPRESS kind :
         {CEfiFwSection::E_COMPR_LZMA, CEfiFwSection::E_COMPR_LZMA_F86, CEfiFwSection::E_COMPR_LZMA_LEGACY}) {
        SCOPED_TRACE(CEfiFwSection::ECompress2Str(kind));
        CEfiFwSection outer;
        outer.CreateHeaderWithCompression(kind);
        CEfiFwSection* inner = new CEfiFwSection();
        inner->Create(EFI_SECTION_RAW);
        Bytes payload(5000);
        // The pattern repeats every 251 bytes, so it compresses well, but the values within one
        // period all differ, so data moved by a few bytes would not compare equal.
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<uint8_t>(i * 7 % 251);
        inner->BodyAssign(payload.data(), static_cast<UINT32>(payload.size()), 1);
        // CompressSection packs what m_SectionList holds, so the inner section has to be added
        // first.
        outer.m_SectionList.Push_Back(inner);
        ASSERT_EQ(outer.CompressSection(), EFI_SUCCESS);
        // Compressing changes the kind in this case: a section created as legacy LZMA turns into
        // one with standard compression, and the scan below has to decode it as such.
        if (kind == CEfiFwSection::E_COMPR_LZMA_LEGACY) {
            EXPECT_EQ(outer.GetCompression(), CEfiFwSection::E_COMPR_EFI_OR_TIANO);
        }
        CStoreObjMem out;
        ASSERT_EQ(outer.Save(out, 1), EFI_SUCCESS);
        Scanned s(VolumeWithSection(Bytes(out.BaseAddressGet(), out.BaseAddressGet() + out.SizeGet())));
        ASSERT_EQ(s.status, EFI_SUCCESS);
        ASSERT_EQ(s.list.size(), 1u);
        const CEfiFwSection& back = *s.list[0]->m_FileMap.m_arByIndex[0]->m_SectionList[0];
        ASSERT_EQ(back.m_SectionList.size(), 1u);
        EXPECT_EQ(memcmp(back.m_SectionList[0]->BodyGet(), payload.data(), payload.size()), 0);
    }
}

TEST(FwVolume, BadLengthsFailTheScanOrPassTheCandidateOver)
{
    const Bytes file = RawFile(kNameA, 100, 0x5A);
    const Bytes good = zquefi::Volume({file});
    // Makes the header sum to zero again after a change, so that the changed field is not joined
    // by a stale checksum. The field at 50 is cleared first because it lies within the summed
    // range. A sum of 0x1234 gives 0xEDCC, stored as CC ED.
    auto fixHeaderSum = [](Bytes& v) {
        v[50] = v[51] = 0;
        const uint16_t sum = WordSum(v.data(), 72);
        v[50] = static_cast<uint8_t>(0x10000 - sum);
        v[51] = static_cast<uint8_t>((0x10000 - sum) >> 8);
    };
    // The offsets are those of the volume header: FvLength at 32, HeaderLength at 48,
    // ExtHeaderOffset at 52. The first file starts at 72, with its 24-bit size at 72 + 20. A bad
    // volume header means no volume there and the scan goes on, while a bad file inside an
    // accepted volume ends it with EFI_LOAD_ERROR.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> mutate;
        bool fFound;  // the volume is still accepted
        EFI_STATUS status;
    } cases[] = {
        {"HeaderLength below a header with a block map", [&](Bytes& v) { zqtest::Set16(v, 48, 56); fixHeaderSum(v); },
         false, EFI_SUCCESS},
        {"HeaderLength beyond FvLength", [&](Bytes& v) { zqtest::Set16(v, 48, 0x2000); fixHeaderSum(v); }, false,
         EFI_SUCCESS},
        {"FvLength beyond the data", [&](Bytes& v) { zqtest::Set32(v, 32, 0x100000); fixHeaderSum(v); }, false,
         EFI_SUCCESS},
        {"extended header outside the volume", [&](Bytes& v) { zqtest::Set16(v, 52, 0xFF0); fixHeaderSum(v); },
         false, EFI_SUCCESS},
        {"file size inside its header", [&](Bytes& v) { v[72 + 20] = 10; v[72 + 21] = 0; }, true, EFI_LOAD_ERROR},
        {"file beyond the volume end", [&](Bytes& v) { v[72 + 21] = 0x20; }, true, EFI_LOAD_ERROR},
    };
    for (const Case& c : cases) {
        Bytes v = good;
        c.mutate(v);
        Scanned s(v);
        EXPECT_EQ(s.status, c.status) << c.name;
        // After a failed scan only the status is compared, so fFound counts just for the cases
        // that expect EFI_SUCCESS.
        if (c.status == EFI_SUCCESS) {
            EXPECT_EQ(s.list.size(), c.fFound ? 1u : 0u) << c.name;
        }
    }

    // Sections: Size below the header, body past the file.
    const Bytes guided = zquefi::Section(EFI_SECTION_GUID_DEFINED, Bytes(8, 0), Bytes(20, 0));
    Bytes small = guided;
    small[0] = 10;  // below the 24-byte GUID_DEFINED header
    EXPECT_EQ(Scanned(VolumeWithSection(small)).status, EFI_LOAD_ERROR);
    Bytes past = zquefi::Section(EFI_SECTION_RAW, Bytes(40, 1));
    past[0] = 200;  // the file holds 44 bytes of it
    EXPECT_EQ(Scanned(VolumeWithSection(past)).status, EFI_LOAD_ERROR);
    Bytes badType = zquefi::Section(0x11, Bytes(4, 1));
    EXPECT_EQ(Scanned(VolumeWithSection(badType)).status, EFI_LOAD_ERROR);

    // A failed scan keeps the volumes found before it.
    Bytes two = good;
    Bytes bad = good;
    // Changes the middle byte of the file size: 124 (0x7C) becomes 0x207C, or 8316 bytes, more
    // than the volume has.
    bad[72 + 21] = 0x20;
    two.insert(two.end(), bad.begin(), bad.end());
    Scanned s(two);
    EXPECT_EQ(s.status, EFI_LOAD_ERROR);
    ASSERT_EQ(s.list.size(), 1u);
    EXPECT_EQ(s.list[0]->m_FileMap.size(), 2u);
    EXPECT_EQ(s.stream.BaseAddressGet(), nullptr);  // the buffer went to the list
    // The file body must stay readable though the stream no longer has the buffer; the 24 skips
    // the file header.
    EXPECT_EQ(memcmp(s.list[0]->m_FileMap.m_arByIndex[0]->m_pBody, file.data() + 24, 100), 0);
}

TEST(FwSection, AnnouncedSizesAndNestingAreBounded)
{
    // LZMA data announcing 300 MiB: the GUID-defined section fails its scan.
    Bytes lzma = {0x5D, 0, 0, 0, 1};
    // An LZMA stream has its unpacked size as 64 bits behind the 5 property bytes, here 314572800.
    // The scan has to refuse it although only 64 bytes of data are there.
    zqtest::Put64(lzma, 300ull << 20);
    lzma.resize(64, 0);
    Bytes guid(16);
    CEfiGuid g(LZMA_CUSTOM_DECOMPRESS_GUID_TEXT);
    memcpy(guid.data(), g.m_p, 16);
    Bytes extra = guid;
    // Completes the GUID_DEFINED header behind the GUID: the data offset 24 (4 + 16 + 2 + 2), then
    // attributes 1, which say that the data needs processing before it can be read.
    zquefi::Put16(extra, 24);
    zquefi::Put16(extra, 1);
    EXPECT_EQ(Scanned(VolumeWithSection(zquefi::Section(EFI_SECTION_GUID_DEFINED, lzma, extra))).status,
              EFI_LOAD_ERROR);

    // Tiano data announcing 3 GiB: the COMPRESSION section stays without sub-sections.
    Bytes tiano = Tiano(Bytes(100, 'x'));
    // The original size is at offset 4 of a Tiano stream, behind the compressed size. The section
    // header below announces the same 3 GiB, so the two do not contradict each other.
    zqtest::Set32(tiano, 4, 0xC0000000u);
    Scanned big(VolumeWithSection(zquefi::CompressionSection(0xC0000000u, 1, tiano)));
    ASSERT_EQ(big.status, EFI_SUCCESS);
    ASSERT_EQ(big.list.size(), 1u);
    EXPECT_TRUE(big.list[0]->m_FileMap.m_arByIndex[0]->m_SectionList[0]->m_SectionList.empty());

    // More COMPRESSION sections, each inside the next, than the nesting limit allows.
    Bytes inner = zquefi::Section(EFI_SECTION_RAW, Bytes(16, 'i'));
    // Each round wraps the result of the round before, so the RAW section ends up innermost, under
    // three more levels than the limit.
    for (int level = 0; level < CEfiFwSection::MAX_ENCAPSULATION_DEPTH + 3; ++level)
        inner = zquefi::CompressionSection(static_cast<uint32_t>(inner.size()), 1, Tiano(inner));
    Scanned deep(VolumeWithSection(inner));
    ASSERT_EQ(deep.status, EFI_SUCCESS);
    ASSERT_EQ(deep.list.size(), 1u);
    int depth = 0;
    // Follows the first sub-section from level to level and counts the sections met, the outermost
    // included. The chain ends at the first section without sub-sections, which is where decoding
    // stopped.
    for (const CEfiFwSection* s = deep.list[0]->m_FileMap.m_arByIndex[0]->m_SectionList[0]; s;
         s = s->m_SectionList.empty() ? nullptr : s->m_SectionList[0])
        ++depth;
    // Without a limit the count would be MAX_ENCAPSULATION_DEPTH + 4, the RAW section included.
    // The upper bound shows that the descent is cut off, the lower one that this does not happen
    // too early.
    EXPECT_LE(depth, CEfiFwSection::MAX_ENCAPSULATION_DEPTH + 1);
    EXPECT_GE(depth, CEfiFwSection::MAX_ENCAPSULATION_DEPTH);
}

// An 8-byte Tiano stream announcing 255 MiB decodes, as the section limit
// allows, to zeros: under the sanitizers slower than the fuzz unit timeout, so
// the image fuzz targets skip inputs with a Tiano section announcing more than
// 4 MiB (standard compression or the Tiano GUID-defined form, any header size).
TEST(FwSection, FuzzTargetsSkipTianoSectionsAnnouncingMoreThanFourMiB)
{
    // Just the two size fields of a Tiano stream, without data. The check goes by the size
    // announced here and not by the length in the section header, which is 338 in skipped and
    // accepted cases alike.
    auto stream = [](uint32_t announced) {
        Bytes head;
        zquefi::Put32(head, 0);
        zquefi::Put32(head, announced);
        return head;
    };
    auto guided = [&](const char* guid, uint32_t announced) {
        Bytes extra(16);
        memcpy(extra.data(), CEfiGuid(guid).m_p, 16);
        zquefi::Put16(extra, 24);
        zquefi::Put16(extra, 1);
        return zquefi::Section(EFI_SECTION_GUID_DEFINED, stream(announced), extra);
    };
    Bytes extended = zquefi::CompressionSection(338, 1, stream(255u << 20));
    // Turns the section into the form with an extended header: a 24-bit size of 0xFFFFFF says that
    // the real size follows the type byte as 32 bits. size() is read before the insertion, so 4 is
    // added for the new field.
    extended.insert(extended.begin() + 4, {static_cast<uint8_t>(extended.size() + 4), 0, 0, 0});
    extended[0] = extended[1] = extended[2] = 0xFF;
    // Exactly kMaxDecoded is still let through. Customized compression (type 2), LZMA and RAW
    // sections are not Tiano data, so the size in them does not count, however large.
    const struct {
        const char* what;
        Bytes section;
        bool skipped;
    } cases[] = {
        {"standard, 255 MiB", zquefi::CompressionSection(338, 1, stream(255u << 20)), true},
        {"standard, 4 MiB", zquefi::CompressionSection(338, 1, stream(uefifuzz::kMaxDecoded)), false},
        {"customized, 255 MiB", zquefi::CompressionSection(338, 2, stream(255u << 20)), false},
        {"extended header, 255 MiB", extended, true},
        {"Tiano GUID, 255 MiB", guided(TIANO_CUSTOM_DECOMPRESS_GUID_TEXT, 255u << 20), true},
        {"LZMA GUID", guided(LZMA_CUSTOM_DECOMPRESS_GUID_TEXT, 255u << 20), false},
        {"raw", zquefi::Section(EFI_SECTION_RAW, stream(255u << 20)), false},
    };
    for (const auto& c : cases) {
        const Bytes image = VolumeWithSection(c.section);
        EXPECT_EQ(uefifuzz::AnnouncesLargeTianoSection(image.data(), image.size()), c.skipped) << c.what;
    }
}

// An EFI-variant stream of one RAW section that the Tiano variant, tried
// first, decodes without error to bytes that are no section list: the
// section holds the EFI variant's result.
TEST(FwSection, StandardCompressionTakesTheVariantWhoseSectionsParse)
{
    const Bytes stream = {0x0f, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x08, 0x33, 0x6c,
                          0x60, 0x99, 0x15, 0x17, 0x58, 0x66, 0x9c, 0x02, 0xc9, 0x87, 0x00};
    const Bytes raw = zquefi::Section(EFI_SECTION_RAW, {'c', 'c', 'c', 'a'});
    // Version 1 is the EFI variant and 2 the Tiano variant. Both decode the stream without error
    // and only version 1 yields raw, so a successful decode alone cannot settle which variant is
    // right.
    for (UINT32 version : {1u, 2u}) {
        Bytes in = stream;
        Bytes out(raw.size());
        UINT32 room = static_cast<UINT32>(out.size());
        ASSERT_EQ(IntelTianoCompress::EfiDecompress(in.data(), static_cast<UINT32>(in.size()), out.data(), &room,
                                                    version),
                  EFI_SUCCESS);
        EXPECT_EQ(out == raw, version == 1) << version;
    }
    // The scan is not told the variant: type 1 covers both, and the sub-sections checked below
    // show which result was kept.
    Scanned s(VolumeWithSection(zquefi::CompressionSection(static_cast<uint32_t>(raw.size()), 1, stream)));
    ASSERT_EQ(s.status, EFI_SUCCESS);
    ASSERT_EQ(s.list.size(), 1u);
    const CEfiFwSection& c = *s.list[0]->m_FileMap.m_arByIndex[0]->m_SectionList[0];
    ASSERT_EQ(c.m_SectionList.size(), 1u);
    EXPECT_EQ(c.m_SectionList[0]->m_hdr.TypeGet(), EFI_SECTION_RAW);
    ASSERT_EQ(c.m_SectionList[0]->BodySizeGet(), 4u);
    EXPECT_EQ(memcmp(c.m_SectionList[0]->BodyGet(), "ccca", 4), 0);

    // A Tiano stream whose sections parse is kept as the Tiano variant's result.
    const Bytes packed = Tiano(raw);
    Scanned t(VolumeWithSection(zquefi::CompressionSection(static_cast<uint32_t>(raw.size()), 1, packed)));
    ASSERT_EQ(t.list.size(), 1u);
    ASSERT_EQ(t.list[0]->m_FileMap.m_arByIndex[0]->m_SectionList[0]->m_SectionList.size(), 1u);
}

TEST(FwFile, HeaderFormsStatesAndFinds)
{
    CEfiFwFile file(EFI_FVB2_ERASE_POLARITY);
    EFI_GUID name;
    memcpy(&name, kNameA, 16);
    file.m_hdr.Create(name, 0x01);
    file.m_hdr.StateSet(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID);
    // The three flags make 0x07. With the erase polarity set, a state is stored inverted, hence
    // 0xF8.
    EXPECT_EQ(file.m_hdr.m_p->State, 0xF8);
    // Clearing the polarity converts the stored byte, so the file keeps the same logical state.
    file.VolumeAttributesSet(0);
    EXPECT_EQ(file.m_hdr.m_p->State, 0x07);
    // One more than 24 bits can hold. The header grows from 24 to 32 bytes for the extended size,
    // the large file attribute is set and the 24-bit field becomes 0.
    file.FileSizeSet(0x01000000);
    EXPECT_EQ(file.m_hdr.SizeGet(), 32u);
    EXPECT_EQ(file.m_hdr.m_p->Attributes & FFS_ATTRIB_LARGE_FILE, FFS_ATTRIB_LARGE_FILE);
    EXPECT_EQ(zquefi::Get24(file.m_hdr.m_p->Size), 0u);
    EXPECT_EQ(file.FileSizeGet(), 0x01000000u);
    file.m_hdr.FileAttributesSet(FFS_ATTRIB_LARGE_FILE | FFS_ATTRIB_CHECKSUM);
    file.m_hdr.StateSet(EFI_FILE_HEADER_VALID);
    file.RebuildCheckSum();
    // No body has been allocated, and the file checksum is the fixed 0xAA although
    // FFS_ATTRIB_CHECKSUM is set. The header has to sum to zero all the same.
    EXPECT_EQ(file.m_hdr.m_p->IntegrityCheck.File, 0xAA);
    EXPECT_EQ(file.m_hdr.MakeCheckSum8(), 0);
    CString cs;
    EXPECT_STREQ(file.m_hdr.FileAttributes2Str(cs), "LargeFile|Align0|Checksum");
    // 0x14 is 0x04 | 0x10. The closing bar is part of this format, unlike that of
    // FileAttributes2Str.
    EXPECT_STREQ(FileState2Str(0x14, cs), "EFI_FILE_DATA_VALID|EFI_FILE_DELETED|");

    // Two copies of a name, one deleted.
    const Bytes live = RawFile(kNameA, 8, 1);
    Bytes gone = RawFile(kNameA, 8, 2);
    // Byte 23 of the file header is the state, stored inverted. 0x17 adds the deleted flag 0x10 to
    // the usual 0x07, so the byte becomes 0xE8.
    gone[23] = static_cast<uint8_t>(~0x17);
    Scanned s(zquefi::Volume({live, gone, RawFile(kNameB, 8, 3)}));
    ASSERT_EQ(s.list.size(), 1u);
    std::vector<const CEfiFwFile*> found;
    const CEfiFwVolume& v = *s.list[0];
    ASSERT_EQ(v.FileFindByName(CEfiGuid(name), found, EFI_FILE_DATA_VALID, EFI_FILE_DELETED), EFI_SUCCESS);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0]->m_pBody[0], 1);
    // With both masks 0 the state does not matter, so the deleted copy is found too. The vector
    // does not add up over the calls: it holds 2 entries here and not 3, and none after
    // EFI_NOT_FOUND.
    ASSERT_EQ(v.FileFindByName(CEfiGuid(name), found, 0, 0), EFI_SUCCESS);
    EXPECT_EQ(found.size(), 2u);
    EXPECT_EQ(v.FileFindByName(CEfiGuid("01234567-89AB-CDEF-0123-456789ABCDEF"), found, 0, 0), EFI_NOT_FOUND);
    EXPECT_TRUE(found.empty());
    CEfiFwVolumeInfo info;
    EXPECT_EQ(v.VolumeInfoGet(info), EFI_SUCCESS);
    const uint64_t fvSize = info.m_p->FvSize, fvLength = v.m_hdr.m_p->FvLength;
    EXPECT_EQ(fvSize, fvLength);
}

}  // namespace

namespace {

TEST(FwSection, TianoGuidDefinedSectionsDecodeButDoNotRecompress)
{
    const Bytes raw = zquefi::Section(EFI_SECTION_RAW, Bytes(2000, 't'));
    Bytes extra(16);
    CEfiGuid tiano(TIANO_CUSTOM_DECOMPRESS_GUID_TEXT);
    memcpy(extra.data(), tiano.m_p, 16);
    zquefi::Put16(extra, 24);
    zquefi::Put16(extra, 1);
    const Bytes guided = zquefi::Section(EFI_SECTION_GUID_DEFINED, Tiano(raw), extra);
    Scanned s(VolumeWithSection(guided));
    ASSERT_EQ(s.status, EFI_SUCCESS);
    ASSERT_EQ(s.list.size(), 1u);
    CEfiFwFile& f = *s.list[0]->m_FileMap.m_arByIndex[0];
    CEfiFwSection& g = *f.m_SectionList[0];
    EXPECT_EQ(g.GetCompression(), CEfiFwSection::E_COMPR_TIANO);
    ASSERT_EQ(g.m_SectionList.size(), 1u);
    EXPECT_EQ(g.m_SectionList[0]->BodySizeGet(), 2000u);

    // Found only among the file's own sections.
    const CEfiFwSection* found = nullptr;
    // The file itself holds just the GUID-defined section; the RAW one is a level further down,
    // where the search on g finds it.
    EXPECT_EQ(f.FindSectionByType(EFI_SECTION_RAW, found), EFI_END_OF_FILE);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(g.FindSectionByType(EFI_SECTION_RAW, found), EFI_SUCCESS);
    EXPECT_EQ(found, g.m_SectionList[0]);

    // Kept to show that a refused CompressSection leaves the existing body in place.
    const UCHAR* body = g.BodyGet();
    EXPECT_EQ(g.CompressSection(), EFI_UNSUPPORTED);
    EXPECT_EQ(g.BodyGet(), body);
    CEfiFwSection plain;
    plain.Create(EFI_SECTION_RAW);
    // A section without compression has nothing to pack, which counts as success and not as
    // unsupported.
    EXPECT_EQ(plain.CompressSection(), EFI_SUCCESS);

    // Corrupt Tiano data in the GUID-defined form fails the scan of the file.
    Bytes bad = guided;
    // Skips the 24-byte section header and the 8 bytes of Tiano sizes, then inverts up to 16 bytes
    // of the coded data. The announced sizes stay valid, so it is the decoding that has to fail.
    for (size_t i = 24 + 8; i < 24 + 24 && i < bad.size(); ++i)
        bad[i] ^= 0xFF;
    EXPECT_NE(Scanned(VolumeWithSection(bad)).status, EFI_SUCCESS);
}

}  // namespace
