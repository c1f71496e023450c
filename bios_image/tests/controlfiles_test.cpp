/*
 * Tests the control files of a BIOS volume in both directions: stored bytes to readable text, and
 * values to stored bytes. For decoding, hand-made data is wrapped in a file and a volume, loaded
 * as an image and turned into text. For building, items are added, Rebuild writes them into a
 * section, and the result is read back by the analysis or by Scan. Further tests cover the table
 * that links names to GUIDs, data that is too short or claims too much, and which holders own
 * their memory.
 */
#include <cstring>

#include "BiosImageTestUtil.h"
#include "EfiControlFiles.h"

using namespace zqbios;

namespace {

// Runs data through the whole load and decode path, then cuts off the file header text, which ends
// at the first "; ". Expected strings can therefore hold only the decoded content. Text without
// that separator comes back whole.
std::string DecodedText(const uint8_t name[16], const Bytes& data)
{
    auto f = LoadImage(Volume({ControlFile(name, data)}, kControlVolumeName));
    CEfiFwFile* file = FirstFile(*f, name);
    if (!file)
        return "<no file>";
    CString cs;
    CEfiFwFileFfs::Decode(*file, cs);
    const std::string s = static_cast<const char*>(cs);
    const size_t at = s.find("; ");
    return at == std::string::npos ? s : s.substr(at + 2);
}

// With 16 equal bytes the printed GUID is the same whatever the byte order of its fields.
Bytes Guid(uint8_t fill)
{
    return Bytes(16, fill);
}

}  // namespace

TEST(ControlFileTable, NamesAndGuidsInRowOrder)
{
    const struct {
        int row;
        const char* name;
        const char* guid;
    } rows[] = {
        {0, "SignOn.ffs", "41658EBD-DEB4-4366-96ED-7719810252BE"},
        {2, "ImageInfo.ffs", "06DC8ECB-97D5-4EDF-85F3-C9B410977F53"},
        {8, "PreserveControl.ffs", "C1B3725A-1E94-3CF4-9813-3DE5BF52C27B"},
        {9, "ExchangeControl.ffs", "94FD6715-4521-518B-C9E7-90266CF9EBD1"},
        {15, "AmiFwCapsule.ffs", "414D94AD-998D-47D2-BFCD-4E882241DE32"},
    };
    for (const auto& r : rows) {
        CString cs;
        EXPECT_STREQ(FileName2GuidMap[r.row].pszName, r.name);
        EXPECT_STREQ(CEfiGuid::Guid2Str(FileName2GuidMap[r.row].guid, cs), r.guid);
        // The reverse lookup must lead back to the same row, so a GUID may not appear in an
        // earlier row as well.
        EXPECT_EQ(FileName2GuidRow(FileName2GuidMap[r.row].guid), r.row);
    }
    // The fixture's stored forms are those of the table.
    EXPECT_EQ(memcmp(&FileName2GuidMap[FN_EXCHANGECONTROL].guid, kExchangeControl, 16), 0);
    EXPECT_EQ(memcmp(&FileName2GuidMap[FN_SECUREFLASHUPDATECONTROL].guid, kSecureFlashUpdateControl, 16), 0);
}

TEST(ControlFileText, ImageInformationDateTimeAndCreator)
{
    BiosRecipe s;
    s.vendorCreator = 0x00031234;  // vendor byte 3, a foreign creator
    const std::string t = DecodedText(kImageInfo, ImageInfoData(s));
    // Searched for, not compared whole, so text before or after this stretch may vary.
    EXPECT_NE(t.find("BiosId=V1.2.3.4 R5.6.7, BiosFeature=12.3.4 (0x04030201), BuildDate=31.12.2019, "
                     "BuildTime=23:59:59, <undefined>, ImageType=Flash-update, "
                     "CrypteAlgorithm=DES (56bit key length), CryptoChecksum=0x0"),
              std::string::npos)
        << t;
}

TEST(ControlFileText, DecodedByName)
{
    BiosRecipe s;
    Bytes dep24 = DependencyData(s);  // min, max and a terminating slot: 24 bytes
    Bytes depNone = dep24;
    Bytes vi;
    // Each item takes 10 bytes: address, size and a two-byte type. Decoding shows only the first
    // item, so the second is cut out below as data of its own to reach the unknown type 9.
    zqtest::Put32(vi, 0x1000);
    zqtest::Put32(vi, 0x2000);
    zqtest::Put16(vi, 3);
    zqtest::Put32(vi, 0x3000);
    zqtest::Put32(vi, 0x4000);
    zqtest::Put16(vi, 9);
    Bytes vi9(vi.begin() + 10, vi.end());
    Bytes sf;
    zqtest::Put32(sf, 4);
    // An item is a text id byte, a language byte, a two-byte length and UTF-16 text. The length
    // counts characters, not bytes: 5 stands for the 10 bytes of "Hello". The second item has
    // length 0 and ends after its 4 bytes.
    Bytes text = {1, 0, 5, 0, 'H', 0, 'e', 0, 'l', 0, 'l', 0, 'o', 0, 2, 1, 0, 0};  // 14 + 4 bytes
    // The completion flag fills the first 4 bytes, then items of 12 bytes follow: address, size
    // and flags. Flags of 3 are shown as FlashUpdateAllowed=1.
    Bytes uc = {0x12, 0, 0, 0};
    zqtest::Put32(uc, 0xFFE00000);
    zqtest::Put32(uc, 4096);
    zqtest::Put32(uc, 3);
    Bytes uc2 = uc;
    uc2.resize(uc2.size() + 5, 0);  // an incomplete second item is not shown
    Bytes fd;
    // Minimum and maximum come first; each further 4 bytes are one exclusion.
    zqtest::Put32(fd, 0x01020304);
    zqtest::Put32(fd, 0x55);
    zqtest::Put32(fd, 0xAABBCCDD);

    const struct {
        const uint8_t* name;
        Bytes data;
        // Text expected after the file header. An empty string means that nothing but the header
        // is decoded for that name.
        const char* want;
    } cases[] = {
        {kBiosDependency, dep24, "MinBiosId=V0.0.0.0 R0.0.0, MaxBiosId=V255.255.255.255 R255.255.255"},
        {kVolumeInfo, vi, "StartAddress=0x00001000, Size=8192, Type=QLT Flash Update Control"},
        {kVolumeInfo, vi9, "StartAddress=0x00003000, Size=16384, Type=9 <unknown>"},
        {kSecureFlashUpdateControl, sf, "IntendedUpdateMode=<unknown>"},
        {kUpdateText, text,
         "item[0]: TextId=Flash Update Image, LanguageCode=English, Length=5, Text=Hello item[1]: TextId=Flash "
         "Archive Image, LanguageCode=Deutsch, Length=0, Text="},
        {kUpdateControl, uc2,
         " UpdateCompletionFlag=Warm reboot item[0]: StartAddress=0xffe00000, Size=4096, FlashUpdateAllowed=1"},
        {kFeatureDependency, fd,
         " MinBiosFeatureId=0x01020304, MaxBiosFeatureId=0x55 item[0]: ExclusionBiosFeatureId=0xaabbccdd"},
        {kManufactureData, Bytes(8, 1), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodedText(c.name, c.data), c.want);
    (void)depNone;
}

TEST(ControlFileText, DependencyItemsAfterTheFixedPart)
{
    BiosRecipe s;
    s.exclusions = {{1, 1, 1, 1, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0, 0, 0}};
    s.fExclusionTerminator = false;
    EXPECT_EQ(DecodedText(kBiosDependency, DependencyData(s)),
              "MinBiosId=V0.0.0.0 R0.0.0, MaxBiosId=V255.255.255.255 R255.255.255 item[0]: "
              "ExclusionBiosId=V2.0.0.0 R0.0.0");
}

TEST(ControlFileText, ExchangeControlItemsBySize)
{
    Bytes d = Guid(0x11);
    Bytes fv = Guid(0x22);
    d.insert(d.end(), fv.begin(), fv.end());
    zqtest::Put32(d, 7);
    zqtest::Put32(d, 1);
    // Size of the GUIDs that follow the 44 fixed bytes: 32 means two, so the third alternative
    // prints empty. The next item then starts at 44 + 32 = 76.
    zqtest::Put32(d, 32);
    Bytes a = Guid(0xAA), b = Guid(0xBB);
    d.insert(d.end(), a.begin(), a.end());
    d.insert(d.end(), b.begin(), b.end());
    Bytes second = Guid(0x33);
    // Zeroes the volume name and both versions up to offset 40, where the next Put32 writes an
    // extended size of 0.
    second.resize(40, 0);
    zqtest::Put32(second, 0);
    d.insert(d.end(), second.begin(), second.end());
    const std::string t = DecodedText(kExchangeControl, d);
    // Position 0 pins the start of the text; the rest of item[1] is left open.
    EXPECT_EQ(t.find("item[0]: FF=11111111-1111-1111-1111-111111111111, FvName=22222222-2222-2222-2222-"
                     "222222222222, MaxFFVersion=0x00000007, MinFFVersion=0x00000001, ExtendedGuidDefSize=32, "
                     "AlternativeFFa=AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA, "
                     "AlternativeFFb=BBBBBBBB-BBBB-BBBB-BBBB-BBBBBBBBBBBB, AlternativeFFc= item[1]: "
                     "FF=33333333-3333-3333-3333-333333333333"),
              0u)
        << t;
}

TEST(ControlFileText, FirstSectionNotRawGivesOnlyTheHeader)
{
    Bytes compressed = {0x10, 0, 0, 0, 0};  // COMPRESSION header fields: length and type
    Bytes body = Section(0x01, compressed);
    auto f = LoadImage(Volume({FfsFile(kBoardInfo, 0x02, body)}, kControlVolumeName));
    CEfiFwFile* file = FirstFile(*f, kBoardInfo);
    ASSERT_NE(file, nullptr);
    // Two buffers are needed because the header is formatted while the decoded text is still to be
    // compared.
    CString cs, hdr;
    CEfiFwFileFfs::Decode(*file, cs);
    EXPECT_EQ(std::string(cs), std::string(file->m_hdr.ToString(hdr)) + "; ");
}

TEST(ControlFileBuilders, VolumeInfoRebuildIsReadBackByTheAnalysis)
{
    CEfiFwVolumeInfoFfs vi(0x0004FEFF);
    ASSERT_TRUE(vi.Add(0xFF800000, 0x10000, 3));
    ASSERT_TRUE(vi.Add(0xFF900000, 0x20000, 5));
    // Rebuild has to come after the last Add, since it writes the collected items into the section
    // checked below.
    ASSERT_TRUE(vi.Rebuild());
    EXPECT_EQ(vi.m_hdr.TypeGet(), 2);
    EXPECT_EQ(vi.m_hdr.FileState(), 0x07);
    EXPECT_EQ(vi.m_hdr.FileAttributesGet() & 0x40, 0x40);
    ASSERT_EQ(vi.m_SectionList.size(), 1u);
    // Two items of 10 bytes. The file size adds the 24-byte file header and the 4-byte section
    // header, 48 in all.
    EXPECT_EQ(vi.m_SectionList[0]->BodySizeGet(), 20u);
    EXPECT_EQ(vi.FileSizeGet(), 24u + 4 + 20);
    CUefiFirmwareVolume fw;
    ASSERT_EQ(fw.CheckForVolumeInfoFirmwareFile(vi), EFI_SUCCESS);
    EXPECT_EQ(fw.GetQltFvType(0xFF900000, 0x20000), 5);
    // Address and size must both match an entry. Here the address is known but the size is that of
    // the other entry, so the type is 0.
    EXPECT_EQ(fw.GetQltFvType(0xFF900000, 0x10000), 0);
}

TEST(ControlFileBuilders, ExchangeControlScanReadsWhatRebuildWrote)
{
    EFI_GUID ff, fv, a, c;
    memset(&ff, 0x11, 16);
    memset(&fv, 0x22, 16);
    memset(&a, 0xAA, 16);
    memset(&c, 0xCC, 16);
    CEfiFwExchangeControlFfs x(0x0004FEFF);
    ASSERT_TRUE(x.Add(ff, &fv, 2, 1, &a, nullptr, nullptr));
    ASSERT_TRUE(x.Add(ff, nullptr, 3, 0, nullptr, nullptr, &c));
    ASSERT_TRUE(x.Rebuild());
    // Each item has 44 fixed bytes and one alternative GUID of 16, so the body is 120 bytes.
    // Alternatives that are not given take no space.
    EXPECT_EQ(x.m_SectionList[0]->BodySizeGet(), 2u * (44 + 16));
    CEfiFwExchangeControlFfs y(0x0004FEFF);
    // The cast selects assignment from a plain file, as for one loaded from an image, so Scan has
    // to find the items in the bytes.
    y = static_cast<const CEfiFwFile&>(x);
    ASSERT_TRUE(y.Scan());
    ASSERT_EQ(y.m_arItem.size(), 2u);
    EXPECT_EQ(y.m_arItem[0].m_p->MaxFFVersion, 2u);
    EXPECT_EQ(y.m_arItem[1].m_p->ExtendedGuidDefSize, 16u);
    // The one given alternative of the second item stands in the first slot.
    EXPECT_EQ(memcmp(reinterpret_cast<const UCHAR*>(y.m_arItem[1].m_p) + 44, &c, 16), 0);
}

TEST(ControlFileBuilders, ExchangeControlScanStopsAtAnItemThatDoesNotFit)
{
    Bytes d(44, 0);
    // Offset 40 holds the extended size; 16 matches the one GUID appended next, so this item is
    // complete.
    zqtest::Set32(d, 40, 16);
    d.resize(44 + 16, 0xAB);
    Bytes bad(44, 0);
    // Adding the 44 fixed bytes gives 0x8000001C, which is negative as a signed 32-bit number, so
    // the bounds check must hold for such a sum too.
    zqtest::Set32(bad, 40, 0x7FFFFFF0);  // would run far past the data
    d.insert(d.end(), bad.begin(), bad.end());
    auto f = LoadImage(Volume({ControlFile(kExchangeControl, d)}, kControlVolumeName));
    CEfiFwFile* file = FirstFile(*f, kExchangeControl);
    ASSERT_NE(file, nullptr);
    CEfiFwExchangeControlFfs x;
    x = *file;
    // Scan still succeeds and keeps the items read before the bad one.
    ASSERT_TRUE(x.Scan());
    EXPECT_EQ(x.m_arItem.size(), 1u);
}

TEST(ControlFileBuilders, SetImageTypeRewritesByte28)
{
    BiosRecipe s;
    Bytes shortInfo = ImageInfoData(s);
    // Long enough to contain byte 28 but shorter than the 42 bytes expected afterwards, so the
    // call must also extend the data.
    shortInfo.resize(30);
    auto f = LoadImage(Volume({ControlFile(kImageInfo, shortInfo)}, kControlVolumeName));
    CEfiFwFile* file = FirstFile(*f, kImageInfo);
    ASSERT_NE(file, nullptr);
    CEfiFwImageInfoFfs ii;
    ii.SetImageType(7);  // nothing attached: no change, no crash
    // Works on a heap copy, which leaves the file in the loaded image alone. The test hands the
    // pointer over and does not delete it.
    ii.Attach(new CEfiFwFile(*file));
    ii.SetImageType(7);
    // Fetched only after the change, because the body has grown from 30 to 42 bytes.
    const CEfiFwSection* sec = ii.m_pFile->m_SectionList[0];
    ASSERT_EQ(sec->BodySizeGet(), 42u);
    EXPECT_EQ(sec->BodyGet()[28], 7);
    EXPECT_EQ(memcmp(sec->BodyGet(), shortInfo.data(), 28), 0);
    // The last of the added bytes, which must be zero.
    EXPECT_EQ(sec->BodyGet()[41], 0);
}

TEST(ControlFileHolders, OwnershipAndCreate)
{
    BiosRecipe s;
    Bytes info = ImageInfoData(s);
    // This holder copies the bytes, so the change to info[0] below does not reach it.
    CEfiImageInfoFfs owned(info.data(), info.size());
    info[0] = 9;
    EXPECT_EQ(owned.m_p->BiosId.aucVersion[0], 1);  // owned copy
    Bytes dep = DependencyData(s);
    // This one keeps the caller's pointer instead, so dep has to outlive it.
    CEfiBiosDependencyFfs ref(dep.data(), dep.size());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(ref.m_p), dep.data());  // a reference
    CEfiVolumeInfoFfs v;
    ASSERT_TRUE(v.Create(1, 2, 2));
    // Copying a holder that owns its data duplicates the data.
    CEfiVolumeInfoFfs copy(v);
    EXPECT_NE(copy.m_p, v.m_p);
    // Passing false makes a view that does not own the data. Copies of a view share the pointer,
    // so v must outlive them both.
    CEfiVolumeInfoFfs view(v.m_p, false);
    CEfiVolumeInfoFfs viewCopy(view);
    EXPECT_EQ(viewCopy.m_p, v.m_p);
    CString cs;
    EXPECT_STREQ(v.ToString(cs), "StartAddress=0x00000001, Size=2, Type=NVRAM");
    CEfiExchangeControlFfs x;
    EFI_GUID g;
    memset(&g, 1, 16);
    ASSERT_TRUE(x.Create(g, nullptr, 1, 0, nullptr, &g, nullptr));
    // Room for all three alternatives is reserved, 44 + 3 * 16 = 92, while ExtendedGuidDefSize
    // counts only the one given.
    EXPECT_EQ(x.size, 92u);
    EXPECT_EQ(x.m_p->ExtendedGuidDefSize, 16u);
    CEfiSecureFlashUpdateControlFfs sf;
    ASSERT_TRUE(sf.Create(2));
    EXPECT_STREQ(sf.ToString(cs), "IntendedUpdateMode=Capsule Update Mode");
}
