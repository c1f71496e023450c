/*
 * Runs CUefiFile over whole firmware images: loading from disk or memory, locating volumes,
 * decoding ".upc" files, and saving either the raw image or one rebuilt from the volume model.
 * Images come from the installed OVMF package, from small volumes built here, or from stored test
 * data. Where a tree is checked in full, the walker's rows are compared with a UEFIExtract report.
 * A successful DataImportNChk takes over the heap buffer and a failed one leaves it to the caller,
 * which decides who calls delete[].
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "CUefiFile.h"
#include "IntelTianoCompress.h"
#include "TianoCompressParams.h"
#include "UefiTreeWalker.h"
#include "ZqTestSupport.h"
#include "ZqUefiTestData.h"

using zquefi::Bytes;

namespace {

// Name GUID of the files built here. The volume search further down looks for it.
const uint8_t kName[16] = {0xC3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3};

// Must run before Load or DataImportNChk, because the volume scan happens inside those calls.
void Widen(CUefiFile& f)
{
    f.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), false);
    f.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
}

Bytes Ovmf(const char* name)
{
    Bytes b;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value. When the file is absent the caller goes on with whatever b holds.
    EXPECT_TRUE(zquefi::ReadAll(zquefi::OvmfPath(name), b)) << "package ovmf is needed";
    return b;
}

// Other tests patch this image at fixed offsets (50 and 72 + 22) and look for 0x3C in the file
// body, so a change to the layout or the filler breaks them.
Bytes SmallImage()
{
    return zquefi::Volume({zquefi::FfsFile(kName, 0x01, Bytes(3000, 0x3C))}, 0x10000);
}

// Works in two passes: the call without an output buffer sets n to the size needed, and the second
// call fills a buffer of that size.
Bytes Compress(const Bytes& in, const TIANO_COMPRESS_PARAMS& params)
{
    UINT32 n = 0;
    TianoCompressWithParams(params, in.data(), static_cast<UINT32>(in.size()), nullptr, &n);
    Bytes out(n);
    TianoCompressWithParams(params, in.data(), static_cast<UINT32>(in.size()), out.data(), &n);
    return out;
}

TEST(UefiFile, OvmfImagesLoadGiveUefiExtractsTreeAndSaveAsLoaded)
{
    zqtest::TempDir dir("uefifile");
    for (const char* name : {"OVMF_CODE_4M.fd", "OVMF_CODE.fd"}) {
        SCOPED_TRACE(name);
        const Bytes image = Ovmf(name);
        CUefiFile f;
        Widen(f);
        ASSERT_EQ(f.Load(zquefi::OvmfPath(name).c_str()), EFI_SUCCESS);
        EXPECT_TRUE(f.IsLoaded());
        EXPECT_FALSE(f.m_fMZ);
        EXPECT_STREQ(f.m_csFileName, zquefi::OvmfPath(name).c_str());
        ASSERT_EQ(f.m_VolumeLst.size(), 2u);

        // The image is copied into the temporary directory because the tool puts its report next
        // to its input.
        ASSERT_TRUE(zquefi::WriteAll(dir / "in.fd", image));
        ASSERT_EQ(zquefi::Run({"UEFIExtract", dir / "in.fd", "report"}), 0);
        const std::vector<uefitree::Row> theirs = uefitree::ReadReport(dir / "in.fd.report.txt");
        uefitree::Walker w;
        w.WalkList(f.m_VolumeLst, f.DataGet(), 1);
        // The loop indexes both lists by the length of the report, so unequal counts must stop the
        // test here.
        ASSERT_EQ(w.rows.size(), theirs.size());
        for (size_t i = 0; i < theirs.size(); ++i)
            ASSERT_EQ(w.rows[i].Text(), theirs[i].Text()) << i;

        // Saving the raw image and saving from the model are separate routes, and for an unchanged
        // image both must give the loaded bytes back.
        ASSERT_EQ(f.SaveTo((dir / "raw.fd").c_str()), EFI_SUCCESS);
        EXPECT_TRUE(zqtest::FileBytes(dir / "raw.fd") == image);
        ASSERT_EQ(f.SaveFromStructureTo((dir / "model.fd").c_str(), false), EFI_SUCCESS);
        EXPECT_TRUE(zqtest::FileBytes(dir / "model.fd") == image);
    }
}

TEST(UefiFile, ExecutableAndFlashDescriptorHeads)
{
    const Bytes image = Ovmf("OVMF_CODE_4M.fd");
    // Tries a head of 4 KiB and one of 8 MiB (8 << 20), so the search for the first volume has to
    // cope with a long stretch of zeros.
    for (size_t head : {static_cast<size_t>(0x1000), static_cast<size_t>(8u << 20)}) {
        SCOPED_TRACE(head);
        Bytes mz(head, 0);
        mz[0] = 'M';
        mz[1] = 'Z';
        mz.insert(mz.end(), image.begin(), image.end());
        CUefiFile f;
        Widen(f);
        ASSERT_EQ(f.DataImportNChk(zqtest::NewCopy(mz), static_cast<ULONG>(mz.size())), EFI_SUCCESS);
        EXPECT_TRUE(f.m_fMZ);
        ASSERT_EQ(f.m_VolumeLst.size(), 2u);
        // Offsets count from the start of the buffer, head included.
        EXPECT_EQ(f.m_VolumeLst[0]->FileOffsetGet(), static_cast<int64_t>(head));
        CStoreObjMem out;
        ASSERT_EQ(f.SaveFromStructureTo(out, false), EFI_SUCCESS);
        // The save from the model contains the volumes alone, so the "MZ" head is gone and the
        // size is that of the bare image.
        ASSERT_EQ(out.SizeGet(), image.size());
        EXPECT_EQ(memcmp(out.BaseAddressGet(), image.data(), image.size()), 0);
    }

    // A volume 8 bytes behind a candidate with a wrong checksum is still found.
    Bytes bad = SmallImage();
    bad[50] ^= 1;
    // Puts just the 72 header bytes of the damaged volume at 0x1000 and a whole volume at 0x2000.
    // The scan has to reject the first candidate and go on searching.
    Bytes mz = {'M', 'Z'};
    mz.resize(0x1000, 0);
    mz.insert(mz.end(), bad.begin(), bad.begin() + 72);
    const Bytes good = SmallImage();
    mz.resize(0x2000, 0);
    mz.insert(mz.end(), good.begin(), good.end());
    CUefiFile moved;
    Widen(moved);
    ASSERT_EQ(moved.DataImportNChk(zqtest::NewCopy(mz), static_cast<ULONG>(mz.size())), EFI_SUCCESS);
    ASSERT_EQ(moved.m_VolumeLst.size(), 1u);
    EXPECT_EQ(moved.m_VolumeLst[0]->FileOffsetGet(), 0x2000);

    // An "MZ" image without any volume header is scanned from 0.
    Bytes none = {'M', 'Z'};
    none.resize(0x3000, 0x11);
    CUefiFile empty;
    // Success does not mean that a volume was found. Callers need IsLoaded for that.
    EXPECT_EQ(empty.DataImportNChk(zqtest::NewCopy(none), static_cast<ULONG>(none.size())), EFI_SUCCESS);
    EXPECT_FALSE(empty.IsLoaded());

    // The four marker bytes of a flash descriptor sit at offset 16, after 16 bytes of 0xFF, so an
    // image needs 16 + 4 = 20 bytes to show one.
    Bytes fd(16, 0xFF);
    for (uint8_t b : {0x5A, 0xA5, 0xF0, 0x0F})
        fd.push_back(b);
    fd.resize(0x1000, 0xFF);
    fd.insert(fd.end(), good.begin(), good.end());
    CUefiFile desc;
    Widen(desc);
    ASSERT_EQ(desc.DataImportNChk(zqtest::NewCopy(fd), static_cast<ULONG>(fd.size())), EFI_SUCCESS);
    EXPECT_TRUE(desc.m_fFlashDescriptor);
    ASSERT_EQ(desc.m_VolumeLst.size(), 1u);
    EXPECT_EQ(desc.m_VolumeLst[0]->FileOffsetGet(), 0x1000);

    // Under 20 bytes: no flags, and the volume scan fails to read a header.
    UCHAR* ten = zqtest::NewCopy(Bytes(10, 'M'));
    CUefiFile tiny;
    EXPECT_EQ(tiny.DataImportNChk(ten, 10), EFI_LOAD_ERROR);
    EXPECT_FALSE(tiny.m_fMZ);
    // The import failed, so the buffer still belongs to this test.
    delete[] ten;
}

TEST(UefiFile, CompressedImageFiles)
{
    zqtest::TempDir dir("upc");
    const Bytes image = SmallImage();
    zquefi::WriteAll(dir / "tiano.upc", Compress(image, g_TianoParams));
    zquefi::WriteAll(dir / "BIOS.UPC", Compress(image, g_EfiVariantParams));
    zquefi::WriteAll(dir / "bios.Upc", Compress(image, g_EfiVariantParams));
    zquefi::WriteAll(dir / "bios.upc.bak", Compress(image, g_EfiVariantParams));
    // The extension is recognised whatever its case, and the stream may be packed with either
    // parameter set.
    for (const char* name : {"tiano.upc", "BIOS.UPC", "bios.Upc"}) {
        CUefiFile f;
        Widen(f);
        ASSERT_EQ(f.Load((dir / name).c_str()), EFI_SUCCESS) << name;
        ASSERT_EQ(f.DataSizeGet(), image.size()) << name;
        EXPECT_EQ(memcmp(f.DataGet(), image.data(), image.size()), 0) << name;
        EXPECT_TRUE(f.IsLoaded()) << name;
    }
    // The name ends in ".bak", so the packed bytes are loaded as a plain image: the load succeeds,
    // nothing is decoded and no volume is found.
    CUefiFile raw;
    EXPECT_EQ(raw.Load((dir / "bios.upc.bak").c_str()), EFI_SUCCESS);
    EXPECT_FALSE(raw.IsLoaded());
    EXPECT_EQ(raw.DataSizeGet(), zqtest::FileBytes(dir / "bios.upc.bak").size());

    // A length other than the first word + 8, a cut head, a size beyond the limit.
    Bytes c = Compress(image, g_EfiVariantParams);
    Bytes longer = c;
    longer.push_back(0);
    zquefi::WriteAll(dir / "long.upc", longer);
    zquefi::WriteAll(dir / "cut.upc", Bytes(c.begin(), c.begin() + 6));
    Bytes huge = c;
    // The second word of the stream announces the decoded size. 0xF0000000 is 3.75 GiB, which must
    // be refused instead of allocated.
    zqtest::Set32(huge, 4, 0xF0000000u);
    zquefi::WriteAll(dir / "huge.upc", huge);
    for (const char* name : {"long.upc", "cut.upc", "huge.upc", "missing.upc", "missing.fd"}) {
        CUefiFile f;
        EXPECT_EQ(f.Load((dir / name).c_str()), EFI_LOAD_ERROR) << name;
        // A failed load leaves no file name behind, even though the path was given.
        EXPECT_STREQ(f.m_csFileName, "") << name;
    }

    // 4 GiB and more: refused without reading (a sparse file).
    const std::string big = dir / "big.fd";
    const int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // The cast comes before the shift because 1 << 32 does not fit an int. The size, 4294967296,
    // is one more than 32 bits can hold and would be cut to 0.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(1) << 32), 0);
    close(fd);
    CUefiFile f;
    EXPECT_EQ(f.Load(big.c_str()), EFI_LOAD_ERROR);
    // The same file under the other extension, so the size limit is checked on the ".upc" road as
    // well.
    EXPECT_EQ(rename(big.c_str(), (dir / "big.upc").c_str()), 0);
    EXPECT_EQ(f.Load((dir / "big.upc").c_str()), EFI_LOAD_ERROR);
}

// A decoded ".upc" counts only when it loads as an image with a volume: bytes
// without one are refused under either variant, and a Tiano stream is taken
// by the variant whose result loads.
TEST(UefiFile, CompressedImageCountsOnlyWithAVolume)
{
    zqtest::TempDir dir("upcvol");
    zquefi::WriteAll(dir / "novolume.upc", Compress(Bytes(64, 0x3C), g_EfiVariantParams));
    CUefiFile none;
    Widen(none);
    // Stricter than for a plain image, where a load without a volume still succeeds. A decoded
    // stream without one fails and leaves neither data nor a file name.
    EXPECT_EQ(none.Load((dir / "novolume.upc").c_str()), EFI_LOAD_ERROR);
    EXPECT_FALSE(none.IsLoaded());
    EXPECT_EQ(none.DataSizeGet(), 0u);
    EXPECT_STREQ(none.m_csFileName, "");

    const Bytes image = SmallImage();
    // The file does not tell which parameter set packed it, so the load has to find out by itself.
    for (const TIANO_COMPRESS_PARAMS* params : {&g_EfiVariantParams, &g_TianoParams}) {
        zquefi::WriteAll(dir / "bios.upc", Compress(image, *params));
        CUefiFile f;
        Widen(f);
        ASSERT_EQ(f.Load((dir / "bios.upc").c_str()), EFI_SUCCESS);
        ASSERT_EQ(f.m_VolumeLst.size(), 1u);
        ASSERT_EQ(f.DataSizeGet(), image.size());
        EXPECT_EQ(memcmp(f.DataGet(), image.data(), image.size()), 0);
    }
}

// A 4 KiB volume packed by this system's Tiano compressor whose stream the EFI
// variant also decodes without error: the position-set code lengths 2 0 0 2 4
// 2 3 4 (count 8 in 5 bits) read with a 4-bit count as 1 0 0 1, a complete
// code too, so the EFI variant answers success with other bytes that hold no
// volume (what a load trying version 1 alone took as the file). The load takes
// the Tiano result.
TEST(UefiFile, CompressedImageThatTheEfiVariantDecodesToOtherBytes)
{
    const std::string upc = std::string(ZQ_TEST_DATA_DIR) + "/efi_misread_tiano.upc";
    const Bytes packed = zqtest::FileBytes(upc);
    const Bytes image = zqtest::FileBytes(std::string(ZQ_TEST_DATA_DIR) + "/efi_misread_tiano.fd");
    ASSERT_EQ(image.size(), 4096u);

    Bytes efi(image.size());
    UINT32 room = static_cast<UINT32>(efi.size());
    Bytes in = packed;
    // The last argument, 1, selects the EFI variant. Its success here is what makes the sample
    // useful: the status alone cannot show that the variant was the wrong one.
    ASSERT_EQ(IntelTianoCompress::EfiDecompress(in.data(), static_cast<UINT32>(in.size()), efi.data(), &room, 1),
              EFI_SUCCESS);
    EXPECT_NE(efi, image);
    CUefiFile raw;
    Widen(raw);
    UCHAR* buf = zqtest::NewCopy(efi);
    // Importing the misread bytes succeeds too, and just the absence of a volume gives them away.
    // Load must go by that sign to reach the Tiano result below.
    EXPECT_EQ(raw.DataImportNChk(buf, static_cast<ULONG>(efi.size())), EFI_SUCCESS);
    EXPECT_FALSE(raw.IsLoaded());

    CUefiFile f;
    Widen(f);
    ASSERT_EQ(f.Load(upc.c_str()), EFI_SUCCESS);
    ASSERT_EQ(f.m_VolumeLst.size(), 1u);
    ASSERT_EQ(f.DataSizeGet(), image.size());
    EXPECT_EQ(memcmp(f.DataGet(), image.data(), image.size()), 0);
    EXPECT_STREQ(f.m_csFileName, upc.c_str());
}

TEST(UefiFile, FailedScansKeepNoDanglingViewsAndLeakNothing)
{
    Bytes bad = SmallImage();
    // The file header starts at 72, behind the volume header, and its byte 22 is the top byte of
    // the 24-bit size. 0x20 there makes the size at least 0x200000, or 2 MiB.
    bad[72 + 22] = 0x20;  // the file runs past its volume
    Bytes two = SmallImage();
    two.insert(two.end(), bad.begin(), bad.end());

    zqtest::TempDir dir("uefifail");
    zquefi::WriteAll(dir / "two.fd", two);
    CUefiFile f;
    Widen(f);
    EXPECT_EQ(f.Load((dir / "two.fd").c_str()), EFI_LOAD_ERROR);
    // The intact first volume stays in the list although the load as a whole failed at the second
    // one.
    ASSERT_EQ(f.m_VolumeLst.size(), 1u);
    // The accessors already report no data while the kept volume still points into the image, so
    // that memory has to outlive the failed load.
    EXPECT_EQ(f.DataGet(), nullptr);
    EXPECT_EQ(f.DataSizeGet(), 0u);
    EXPECT_EQ(f.m_VolumeLst[0]->m_FileMap.m_arByIndex[0]->m_pBody[0], 0x3C);  // still readable
    // The next load frees what the failed one kept (LeakSanitizer checks the rest).
    zquefi::WriteAll(dir / "one.fd", SmallImage());
    EXPECT_EQ(f.Load((dir / "one.fd").c_str()), EFI_SUCCESS);

    // A failed import leaves the buffer to the caller, with no volume viewing it.
    UCHAR* buf = zqtest::NewCopy(two);
    CUefiFile g;
    Widen(g);
    EXPECT_EQ(g.DataImportNChk(buf, static_cast<ULONG>(two.size())), EFI_LOAD_ERROR);
    EXPECT_FALSE(g.IsLoaded());
    EXPECT_EQ(g.DataGet(), nullptr);
    delete[] buf;

    CUefiFile h;
    Widen(h);
    // Both halves have the same length, so half the size covers just the intact image. The import
    // succeeds and h becomes the owner of the whole buffer.
    EXPECT_EQ(h.DataImportNChk(zqtest::NewCopy(two), static_cast<ULONG>(two.size() / 2)), EFI_SUCCESS);
}

TEST(UefiFile, VolumeWalksFindsAndHelpers)
{
    Bytes image = SmallImage();
    const Bytes second = zquefi::Volume({zquefi::FfsFile(kName, 0x01, Bytes(10, 1)),
                                         zquefi::FfsFile(kName, 0x01, Bytes(20, 2))});
    // The rest of the array is zero, so the first volume holds no file named kName and the search
    // has to go on to the second.
    const uint8_t other[16] = {0xD4};
    const Bytes first = zquefi::Volume({zquefi::FfsFile(other, 0x01, Bytes(10, 1))});
    image = first;
    image.insert(image.end(), second.begin(), second.end());
    CUefiFile f;
    Widen(f);
    ASSERT_EQ(f.DataImportNChk(zqtest::NewCopy(image), static_cast<ULONG>(image.size())), EFI_SUCCESS);
    const CEfiFwVolume* v = nullptr;
    // A null predecessor asks for the first volume. After the last one the answer is EFI_NOT_FOUND
    // and v is set to null, which ends a walk.
    ASSERT_EQ(f.NextVolumeGet(v, nullptr), EFI_SUCCESS);
    EXPECT_EQ(v, f.m_VolumeLst[0]);
    ASSERT_EQ(f.NextVolumeGet(v, f.m_VolumeLst[0]), EFI_SUCCESS);
    EXPECT_EQ(v, f.m_VolumeLst[1]);
    EXPECT_EQ(f.NextVolumeGet(v, f.m_VolumeLst[1]), EFI_NOT_FOUND);
    EXPECT_EQ(v, nullptr);
    CUefiFile none;
    EXPECT_EQ(none.NextVolumeGet(v, nullptr), EFI_NOT_FOUND);

    EFI_GUID name;
    memcpy(&name, kName, 16);
    std::vector<CEfiFwFile*> files;
    EXPECT_EQ(f.FindVolumeWithFile(name, files), f.m_VolumeLst[1]);
    // Both files carry the same name, and the search collects each match in the volume, not just
    // the first.
    EXPECT_EQ(files.size(), 2u);
    memset(&name, 0x77, 16);
    EXPECT_EQ(f.FindVolumeWithFile(name, files), nullptr);
    // A search without a match also empties the list, so results of an earlier call do not linger.
    EXPECT_TRUE(files.empty());

    CUefiFile copy;
    copy.Initialize(f);
    std::vector<CString> a, b;
    copy.m_VolumeLst.SupportedVolumeGuidsGet(a);
    f.m_VolumeLst.SupportedVolumeGuidsGet(b);
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    // The two GUIDs from Widen are among these, so Initialize carries over added GUIDs as well.
    EXPECT_EQ(a.size(), 3u);

    // The first argument is a power of two: 12 means blocks of 0x1000. From 0x1001 it takes 0xFFF
    // bytes to reach 0x2000, while an offset already on a boundary gets a whole block and not 0.
    EXPECT_EQ(f.PaddingVolumeSizeGet(12, 0x1000), 0x1000u);
    EXPECT_EQ(f.PaddingVolumeSizeGet(12, 0x1001), 0xFFFu);
    EXPECT_STREQ(CUefiFile::Errno2Str(ENOENT), strerror(ENOENT));
    ULONG o = 1, s = 2;
    // The call is refused and its outputs keep the values set before it.
    EXPECT_EQ(f.EscdDataLocate(&o, &s), EFI_UNSUPPORTED);
    EXPECT_EQ(o, 1u);
    EXPECT_STREQ(f.BiosAndSysInfoGetAsText(), "");
    EXPECT_FALSE(f.IsDataValid(nullptr, 0));
    EXPECT_EQ(f.ChkSumMake(nullptr, 0), 0xFF);
    // Drops the volumes but keeps the image bytes, so the data size is unchanged until DataInit
    // sets a new one.
    f.CleanUp();
    EXPECT_FALSE(f.IsLoaded());
    EXPECT_EQ(f.DataSizeGet(), image.size());
    UCHAR* p = f.DataInit(100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(f.DataSizeGet(), 100u);
}

// A buffer asked for after a load starts at the image's start, even where the scan left the position behind it.
TEST(UefiFile, DataInitAfterLoadAnswersTheBufferStart)
{
    CUefiFile f;
    ASSERT_EQ(f.Load(zquefi::OvmfPath("OVMF_CODE_4M.fd").c_str()), EFI_SUCCESS);
    const size_t size = f.DataSizeGet();
    f.CleanUp();
    // The first size equals that of the loaded image, the second asks for 4096 bytes more than it
    // held.
    for (const size_t want : {size, size + 4096}) {
        UCHAR* p = f.DataInit(static_cast<UINT32>(want));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p, f.SomGet().BaseAddressGet());
        // Writes the full length, so under ASan a pointer that starts behind the beginning would
        // run over the end of the buffer.
        memset(p, 0xA5, want);
        EXPECT_EQ(f.DataSizeGet(), want);
    }
}

// The package builder's road: volumes copied into an empty image and saved from the model.
TEST(UefiFile, ImageBuiltFromCopiedVolumesLoadsHereAndInUefiExtract)
{
    CUefiFile src;
    Widen(src);
    ASSERT_EQ(src.Load(zquefi::OvmfPath("OVMF_CODE_4M.fd").c_str()), EFI_SUCCESS);
    CUefiFile built;
    // Copies the supported volume GUIDs from src, so built needs no Widen of its own.
    built.Initialize(src);
    for (size_t i = 0; i < src.m_VolumeLst.size(); ++i) {
        CEfiFwVolume* v = new CEfiFwVolume();
        ASSERT_EQ(v->CopyFrom(src.m_VolumeLst[i], 0, 0), EFI_SUCCESS);
        // The image takes over the new volume, so there is no delete here.
        built.VolumeAppend(v);
    }
    // Runs after the last volume is appended and before the save, so the maps cover all the copied
    // volumes.
    built.RebuildBlockMaps();
    zqtest::TempDir dir("built");
    ASSERT_EQ(built.SaveFromStructureTo((dir / "built.fd").c_str(), true), EFI_SUCCESS);
    CUefiFile again;
    Widen(again);
    ASSERT_EQ(again.Load((dir / "built.fd").c_str()), EFI_SUCCESS);
    ASSERT_EQ(again.m_VolumeLst.size(), 2u);
    // Captures what the tool prints. The check below expects silence, so a single warning about
    // the built image fails the test.
    ASSERT_EQ(zquefi::Run({"UEFIExtract", dir / "built.fd", "report"}, "", dir / "said.txt"), 0);
    EXPECT_EQ(zqtest::FileText(dir / "said.txt"), "");
    const std::vector<uefitree::Row> theirs = uefitree::ReadReport(dir / "built.fd.report.txt");
    uefitree::Walker w;
    // Walks the reloaded image and not the one built in memory, so the rows describe the same
    // saved bytes that the tool has read.
    w.WalkList(again.m_VolumeLst, again.DataGet(), 1);
    ASSERT_EQ(w.rows.size(), theirs.size());
    for (size_t i = 0; i < theirs.size(); ++i)
        EXPECT_EQ(w.rows[i].Text(), theirs[i].Text()) << i;
}

}  // namespace
