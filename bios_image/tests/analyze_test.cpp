/*
 * Checks the control-volume analysis on small images built in memory: which files are taken from
 * which volume, the identity values and verdicts read from them, and the image checksum. Most
 * tests alter a BiosRecipe, turn it into bytes and pass them to Analyse, which loads a CUefiFile
 * and runs CUefiFirmwareVolume::Analyze on it. The queries then go to the same
 * CUefiFirmwareVolume, so the status has to be checked before them. A few tests call the single
 * file checks, or the getters of an object that has analysed nothing, directly.
 */
#include <cstdint>
#include <cstring>

#include "BiosImageTestUtil.h"

using namespace zqbios;

namespace {

// The first four numbers are the version, the last three the revision; the reserved byte is 0.
const UEFI_BIOS_ID Id(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f, uint8_t g)
{
    UEFI_BIOS_ID id = {{a, b, c, d}, {e, f, g}, 0};
    return id;
}

// Keeps the image together with the analysis that refers to its files. Members are destroyed in
// reverse order, so fw goes before file.
struct Analysed {
    std::unique_ptr<CUefiFile> file;
    CUefiFirmwareVolume fw;
    EFI_STATUS status = 0;
};

void Analyse(Analysed& a, const Bytes& image, bool fSkip = false)
{
    // A second call on the same Analysed frees the earlier image here, so anything wanted from the
    // first result must be read before. LoadImage returns an object even when the import fails, so
    // the dereference below is valid.
    a.file = LoadImage(image);
    a.status = a.fw.Analyze(*a.file, fSkip);
}

}  // namespace

TEST(Analyze, AptioVReadsTheControlVolume)
{
    BiosRecipe s;
    s.fDependency = true;
    s.fSecureFlash = true;
    s.updateMode = 2;
    s.fCapsule = true;
    s.volumeInfo = {{0xFF000000, 0x10000, 2}, {0xFF100000, 0x20000, 3}};
    Analysed a;
    Analyse(a, SmallImage(s));
    ASSERT_EQ(a.status, EFI_SUCCESS);
    UEFI_BIOS_ID id = Id(0, 0, 0, 0, 0, 0, 0);
    // A marker in the reserved byte shows whether BiosIdGet writes seven bytes or the whole
    // structure.
    id.ucReserved = 0x77;
    a.fw.BiosIdGet(id);
    EXPECT_EQ(memcmp(&id, s.biosId, 7), 0);
    EXPECT_EQ(id.ucReserved, 0x77);  // byte 7 untouched
    EXPECT_EQ(a.fw.BoardIdGet(), s.boardId);
    // The variant is two characters read as a little-endian number: 'A' is 0x41 and 'B' is 0x42,
    // which gives 0x4241.
    EXPECT_EQ(a.fw.BoardVariantIdGet(), static_cast<uint32_t>('A' | 'B' << 8));
    uint32_t mode = 0;
    a.fw.UpdateModeGet(mode);
    EXPECT_EQ(mode, 2u);
    uint32_t flags = 0;
    EXPECT_TRUE(a.fw.CapsuleFlagsGet(flags));
    EXPECT_EQ(flags, s.capsuleFlags);
    // Address and size select the entry; this pair is the second one of the recipe, so the answer
    // is 3 and not 2.
    EXPECT_EQ(a.fw.GetQltFvType(0xFF100000, 0x20000), 3);
    EXPECT_TRUE(a.fw.HasVolumeOfType(eQuorvelControlFirmwareVolume));
    EXPECT_TRUE(a.fw.HasVolumeOfType(eMainFirmwareVolume));
    // eAnyType is no type that a volume is filed under, so the query fails although two volumes
    // were found.
    EXPECT_FALSE(a.fw.HasVolumeOfType(eAnyType));
    EXPECT_EQ(a.fw.m_fdImageInfo.eVolumeType, eQuorvelControlFirmwareVolume);
    EXPECT_EQ(a.fw.m_fdSignOn.eVolumeType, eMainFirmwareVolume);
    EXPECT_STREQ(a.fw.BiosCopyrightManufacturerGet(), s.manufacturer.c_str());
    CString cs;
    EXPECT_STREQ(a.fw.GetBiosAndSysInfoAsText(cs), "V1.2.3.4 R5.6.7");
    // A second analysis of an image without capsule forgets the first.
    BiosRecipe plain;
    Analyse(a, SmallImage(plain));
    ASSERT_EQ(a.status, EFI_SUCCESS);
    EXPECT_FALSE(a.fw.CapsuleFlagsGet(flags));
    EXPECT_FALSE(a.fw.Exists_BiosDependencyFfs());
    // Zero is the answer when no entry matches, here because the second image has no volume
    // information left.
    EXPECT_EQ(a.fw.GetQltFvType(0xFF100000, 0x20000), 0);
}

// In the default layout, image and board information together are enough for success, while image
// information alone is not. In the Aptio IV layout the analysis also fails when the sign-on record
// is missing.
TEST(Analyze, PassesAndStopRule)
{
    struct Case {
        const char* what;
        BiosRecipe recipe;
        EFI_STATUS want;
    };
    std::vector<Case> cases;
    {
        BiosRecipe s;
        s.fSignOn = false;
        cases.push_back({"image and board information without sign-on", s, EFI_SUCCESS});
    }
    {
        BiosRecipe s;
        s.fSignOn = false;
        s.fBoardInfo = false;
        cases.push_back({"only image information", s, EFI_END_OF_FILE});
    }
    {
        BiosRecipe s;
        s.fAptioIV = true;
        cases.push_back({"Aptio IV layout", s, EFI_SUCCESS});
    }
    {
        BiosRecipe s;
        s.fAptioIV = true;
        s.fSignOn = false;
        cases.push_back({"Aptio IV without sign-on", s, EFI_END_OF_FILE});
    }
    for (const Case& c : cases) {
        Analysed a;
        Analyse(a, ControlVolumes(c.recipe));
        EXPECT_EQ(a.status, c.want) << c.what;
    }
    Analysed none;
    // Bytes of 0xFF look like erased flash: the image loads, but there is no volume in it to
    // examine.
    Analyse(none, Bytes(0x2000, 0xFF));
    EXPECT_EQ(none.status, EFI_END_OF_FILE);
    EXPECT_FALSE(none.fw.HasVolumeOfType(eQuorvelControlFirmwareVolume));
}

// A sign-on record in a leading main volume must not satisfy the search by itself, or the image
// and board information in the control volume behind it would be missed.
TEST(Analyze, SignOnInMainFirstDoesNotEndTheScan)
{
    BiosRecipe s;
    Bytes main = Volume({ControlFile(kSignOn, SignOnRecord(s.manufacturer, "V9.9.9.9 R0.0.0"))}, kMainVolumeName);
    // The record is already in the main volume, so the recipe must not add another to the control
    // files.
    s.fSignOn = false;
    Bytes image = main;
    Bytes ctl = Volume(ControlFiles(s), kControlVolumeName);
    image.insert(image.end(), ctl.begin(), ctl.end());
    Analysed a;
    Analyse(a, image);
    ASSERT_EQ(a.status, EFI_SUCCESS);
    EXPECT_TRUE(a.fw.Exists_ImageInfoFfs());
    EXPECT_EQ(a.fw.BoardIdGet(), s.boardId);
    EXPECT_EQ(a.fw.m_pVolume, a.fw.m_pControlVolume);  // stopped at the control volume
}

// Duplicates are settled differently by file kind: a later image information replaces the earlier
// one, while the first usable capsule file is kept.
TEST(Analyze, LastImageInfoWinsFirstCapsuleWins)
{
    BiosRecipe s;
    std::vector<Bytes> files = ControlFiles(s);
    BiosRecipe later = s;
    later.biosId[0] = 9;
    files.push_back(ControlFile(kImageInfo, ImageInfoData(later)));
    // Two capsule files: one without the FREEFORM_SUBTYPE_GUID section, then two good ones.
    files.push_back(ControlFile(kAmiFwCapsule, Bytes(32, 0)));
    // The section body is 48 bytes: 16 for the section's subtype GUID, then a 32-byte capsule
    // header made of a 16-byte GUID, the header size 32, the flags and two zero words. The flags
    // therefore sit at body offset 36.
    for (uint32_t flags : {0x11u, 0x22u}) {
        Bytes body(16, 0);
        body.resize(32, 0);
        zqtest::Put32(body, 32);
        zqtest::Put32(body, flags);
        zqtest::Put32(body, 0);
        zqtest::Put32(body, 0);
        files.push_back(FfsFile(kAmiFwCapsule, 0x02, Section(0x18, body)));
    }
    Analysed a;
    Analyse(a, Volume(files, kControlVolumeName));
    ASSERT_EQ(a.status, EFI_SUCCESS);
    UEFI_BIOS_ID id = Id(0, 0, 0, 0, 0, 0, 0);
    a.fw.BiosIdGet(id);
    EXPECT_EQ(id.aucVersion[0], 9);
    uint32_t flags = 0;
    ASSERT_TRUE(a.fw.CapsuleFlagsGet(flags));
    // The file without the proper section is passed over and does not count as the first, so the
    // flags come from the first good one, 0x11 and not 0x22.
    EXPECT_EQ(flags, 0x11u);
}

TEST(Analyze, ImageInfoStateRule)
{
    // The low three bits mean header started, header valid and data valid, so 0x07 is a complete
    // file; 0x08 marks it for update and still counts. Refused are 0x17 with the deleted bit, 0x27
    // with the invalid-header bit, and 0x03, whose data was not finished.
    const struct {
        uint8_t state;
        bool taken;
    } cases[] = {{0x07, true}, {0x0F, true}, {0x17, false}, {0x27, false}, {0x03, false}};
    for (const auto& c : cases) {
        BiosRecipe s;
        s.imageInfoState = c.state;
        Analysed a;
        Analyse(a, SmallImage(s));
        EXPECT_EQ(a.fw.Exists_ImageInfoFfs(), c.taken) << "state " << int(c.state);
    }
}

// Calls the single checks without Analyze, so that a refusal is seen at the check itself and not
// hidden in the overall status.
TEST(Analyze, ShortCarryingSectionsAreRefused)
{
    BiosRecipe s;
    s.fSignOn = false;
    const struct {
        const uint8_t* name;
        size_t size;
    } cases[] = {{kImageInfo, 41}, {kBoardInfo, 19}, {kBiosDependency, 23}, {kSecureFlashUpdateControl, 3}};
    // The image information of 41 bytes is one short, as the record runs up to offset 41. Each
    // file is offered to all four checks, so it must not pass as another kind either.
    for (const auto& c : cases) {
        Bytes data(c.size, 0x5A);
        CUefiFirmwareVolume fw;
        auto f = LoadImage(Volume({ControlFile(c.name, data)}, kControlVolumeName));
        CEfiFwFile* file = FirstFile(*f, c.name);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(fw.CheckForImageInfoFirmwareFile(*file) == EFI_SUCCESS ||
                      fw.CheckForBoardInfoFirmwareFile(*file) == EFI_SUCCESS ||
                      fw.CheckForOemBiosDepFirmwareFile(*file) == EFI_SUCCESS ||
                      fw.CheckForSecureflashControlFirmwareFile(*file) == EFI_SUCCESS,
                  false)
            << c.size;
    }
    // A capsule header shorter than 32 bytes, and a control file without any section.
    CUefiFirmwareVolume fw;
    // The section holds the 16-byte subtype GUID and 31 bytes, one less than a capsule header
    // needs.
    auto f = LoadImage(Volume({FfsFile(kAmiFwCapsule, 0x02, Section(0x18, Bytes(16 + 31, 0))),
                               FfsFile(kBoardInfo, 0x02, Bytes())},
                              kControlVolumeName));
    EXPECT_EQ(fw.CheckForAmiFwCapsuleFile(*FirstFile(*f, kAmiFwCapsule)), EFI_NOT_FOUND);
    EXPECT_EQ(fw.CheckForBoardInfoFirmwareFile(*FirstFile(*f, kBoardInfo)), EFI_NOT_FOUND);
}

// Entries are packed 10 bytes apart, with the address at 0, the size at 4 and the type at 8. In 25
// bytes there is room for two, and the 5 bytes left over are ignored.
TEST(Analyze, VolumeInfoOf25BytesGivesTwoEntries)
{
    Bytes d(25, 0);
    zqtest::Set32(d, 0, 0x100);
    zqtest::Set32(d, 4, 0x10);
    d[8] = 4;
    zqtest::Set32(d, 10, 0x100);
    zqtest::Set32(d, 14, 0x10);
    d[18] = 5;
    BiosRecipe s;
    std::vector<Bytes> files = ControlFiles(s);
    files.push_back(ControlFile(kVolumeInfo, d));
    Analysed a;
    Analyse(a, Volume(files, kControlVolumeName));
    ASSERT_EQ(a.status, EFI_SUCCESS);
    EXPECT_EQ(a.fw.m_arVolumeInfo.size(), 2u);
    EXPECT_EQ(a.fw.GetQltFvType(0x100, 0x10), 4);  // the first of two matches
}

TEST(Analyze, SkipVolumeNameChecking)
{
    BiosRecipe s;
    s.fSignOn = false;
    // The control files are put in a volume with the main volume's name, so only the skip flag can
    // make it count as a control volume.
    Bytes image = Volume(ControlFiles(s), kMainVolumeName);
    Analysed a;
    Analyse(a, image, true);
    ASSERT_EQ(a.status, EFI_SUCCESS);
    EXPECT_EQ(a.fw.m_fdBoardInfo.eVolumeType, eQuorvelControlFirmwareVolume);
    // The volume is filed once, as the control volume, and its name does not make it the main
    // volume as well.
    EXPECT_EQ(a.fw.m_pMainVolume, nullptr);
    // Without extended header a volume is no candidate even so; the second pass needs a sign-on record.
    Analysed b;
    Analyse(b, Volume(ControlFiles(s), nullptr), true);
    EXPECT_EQ(b.status, EFI_END_OF_FILE);
}

// A new volume is first set up from the analysed one of the same type and then filled with the
// known files of that type; the copy relies on the volume made by the first step.
TEST(Analyze, NewVolumesFromTheResult)
{
    BiosRecipe s;
    s.fDependency = true;
    Analysed a;
    Analyse(a, SmallImage(s));
    ASSERT_EQ(a.status, EFI_SUCCESS);
    CEfiFwVolume ctl, main, bad;
    EXPECT_EQ(a.fw.InitNewVolumeByWellknownInternalVolume(eQuorvelControlFirmwareVolume, ctl), EFI_SUCCESS);
    // An unknown type is refused with a status, and the volume passed in is not used afterwards.
    EXPECT_EQ(a.fw.InitNewVolumeByWellknownInternalVolume(eInvalid, bad), EFI_NOT_FOUND);
    EXPECT_EQ(a.fw.CopyWellKnownFilesToNewVolume(eQuorvelControlFirmwareVolume, ctl), EFI_SUCCESS);
    EXPECT_EQ(ctl.m_FileMap.size(), 3u);  // image, board information, dependency
    ASSERT_EQ(a.fw.InitNewVolumeByWellknownInternalVolume(eMainFirmwareVolume, main), EFI_SUCCESS);
    a.fw.CopyWellKnownFilesToNewVolume(eMainFirmwareVolume, main);
    // The image and board information stay out, because each file is copied only to the volume
    // type it was found in.
    ASSERT_EQ(main.m_FileMap.size(), 1u);
    EXPECT_EQ(memcmp(main.m_FileMap.m_arByIndex[0]->NameGet(), kSignOn, 16), 0);
    // The lookup has no fallback for eAnyType, unlike InitNewVolumeByWellknownInternalVolume
    // below.
    EXPECT_EQ(a.fw.GetVolumeOfType(eAnyType), nullptr);

    // Only a main volume: eAnyType takes it.
    Analysed m;
    Analyse(m, Volume({ControlFile(kSignOn, SignOnRecord("Quorvel", "V1.0.0.0 R0.0.0"))}, kMainVolumeName));
    ASSERT_EQ(m.status, EFI_SUCCESS);
    CEfiFwVolume any;
    EXPECT_EQ(m.fw.InitNewVolumeByWellknownInternalVolume(eAnyType, any), EFI_SUCCESS);
    EXPECT_EQ(m.fw.InitNewVolumeByWellknownInternalVolume(eQuorvelControlFirmwareVolume, any), EFI_NOT_FOUND);
}

// The verdict is 1 when the image is newer than the installed BIOS, 0 when equal, -1 when older,
// and -3 when the image's dependency data rejects the installed BIOS.
TEST(BiosCompare, Verdicts)
{
    const UEFI_BIOS_ID installed = Id(1, 2, 3, 4, 5, 6, 7);
    // min, max and excl go into the dependency file and limit the installed ID, not the image's
    // own. They have an effect only when fDep is set.
    struct Case {
        const char* what;
        UEFI_BIOS_ID image;
        bool fDep;
        UEFI_BIOS_ID min, max;
        std::vector<std::vector<uint8_t>> excl;
        bool flags;
        int want;
    };
    const UEFI_BIOS_ID lo = Id(0, 0, 0, 0, 0, 0, 0), hi = Id(255, 255, 255, 255, 255, 255, 255);
    const std::vector<Case> cases = {
        {"newer revision", Id(1, 2, 3, 4, 5, 7, 0), false, lo, hi, {}, true, 1},
        {"equal", installed, false, lo, hi, {}, true, 0},
        {"older in byte 3", Id(1, 2, 3, 3, 5, 6, 7), false, lo, hi, {}, true, -1},
        {"unsigned bytes", Id(200, 0, 0, 0, 0, 0, 0), false, lo, hi, {}, true, 1},
        {"below min", Id(1, 2, 3, 4, 5, 7, 0), true, Id(1, 2, 3, 9, 0, 0, 0), hi, {}, true, -3},
        {"below min, unchecked", Id(1, 2, 3, 4, 5, 7, 0), true, Id(1, 2, 3, 9, 0, 0, 0), hi, {}, false, 1},
        {"equal to max", Id(2, 0, 0, 0, 0, 0, 0), true, lo, installed, {}, true, 1},
        {"above max", Id(2, 0, 0, 0, 0, 0, 0), true, lo, Id(1, 2, 3, 4, 5, 6, 6), {}, true, -3},
        {"excluded", Id(2, 0, 0, 0, 0, 0, 0), true, lo, hi, {{1, 2, 3, 4, 5, 6, 7, 0}}, true, -3},
        {"excluded, unchecked", Id(2, 0, 0, 0, 0, 0, 0), true, lo, hi, {{1, 2, 3, 4, 5, 6, 7, 0}}, false, 1},
        {"after the terminator", Id(2, 0, 0, 0, 0, 0, 0), true, lo, hi,
         {{0, 0, 0, 0, 0, 0, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 0}}, true, 1},
    };
    for (const Case& c : cases) {
        BiosRecipe s;
        memcpy(s.biosId, &c.image, 8);
        s.fDependency = c.fDep;
        memcpy(s.minBiosId, &c.min, 8);
        memcpy(s.maxBiosId, &c.max, 8);
        s.exclusions = c.excl;
        Analysed a;
        Analyse(a, SmallImage(s));
        ASSERT_EQ(a.status, EFI_SUCCESS) << c.what;
        // One flag drives all three switches, so the unchecked rows turn off the limits and the
        // exclusion list together and leave the plain comparison.
        EXPECT_EQ(a.fw.BiosCompare(installed, c.flags, c.flags, c.flags), c.want) << c.what;
    }
}

// With no all-zero entry the end of the data must stop the walk. The first ID matches the last
// entry and is refused; the second matches none, so the walk reaches the end and the comparison
// gives 1.
TEST(BiosCompare, DependencyWithoutTerminatorEndsAtTheData)
{
    BiosRecipe s;
    s.fDependency = true;
    s.fExclusionTerminator = false;
    s.exclusions = {{9, 9, 9, 9, 9, 9, 9, 0}};
    Analysed a;
    Analyse(a, SmallImage(s));
    ASSERT_EQ(a.status, EFI_SUCCESS);
    EXPECT_EQ(a.fw.BiosCompare(Id(9, 9, 9, 9, 9, 9, 9), true, false, true), -3);
    EXPECT_EQ(a.fw.BiosCompare(Id(1, 0, 0, 0, 0, 0, 0), true, false, true), 1);
}

// On an object that has analysed nothing, the getters with an out argument leave it as it was, so
// callers have to preset it. Those that return a number give 0.
TEST(Identity, MissingStructuresLeaveOutArgumentsAlone)
{
    CUefiFirmwareVolume fw;
    UEFI_BIOS_ID id = Id(7, 7, 7, 7, 7, 7, 7);
    fw.MinBiosIdGet(id);
    fw.BiosIdGet(id);
    EXPECT_EQ(id.aucVersion[0], 7);
    uint32_t mode = 42;
    fw.UpdateModeGet(mode);
    EXPECT_EQ(mode, 42u);
    EXPECT_EQ(fw.BoardIdGet(), 0u);
    EXPECT_EQ(fw.BoardVariantIdGet(), 0u);
    CString cs;
    // The assignment yields cs itself, so the call receives the preset text and must hand it back
    // unchanged.
    EXPECT_STREQ(fw.GetMeFirmwareVersion(cs = "ME 1.2"), "ME 1.2");
}

TEST(Identity, TextsFollowTheFormatter)
{
    BiosRecipe s;
    s.fDependency = true;
    Analysed a;
    Analyse(a, SmallImage(s));
    ASSERT_EQ(a.status, EFI_SUCCESS);
    CString bios, board, name;
    a.fw.FormatBios(bios);
    a.fw.FormatBoard(board);
    EXPECT_FALSE(bios.IsEmpty());
    EXPECT_FALSE(board.IsEmpty());
    a.fw.OmfFileNameMake2(name, "D", 0, ".UPD");
    // The name is the prefix, the same text that FormatBoard gives, and the extension, with
    // nothing between them.
    EXPECT_EQ(std::string(name), "D" + std::string(board) + ".UPD");
    UEFI_BIOS_ID min = Id(5, 5, 5, 5, 5, 5, 5);
    a.fw.MinBiosIdGet(min);
    // The preset 5 is replaced by the recipe's minimum of 0, which shows that the getter does
    // write once a dependency file exists.
    EXPECT_EQ(min.aucVersion[0], 0);
    CString sys, file;
    // The static forms follow the same pattern from a bare board number and need no analysed
    // image.
    CUefiFirmwareVolume::SysInfo2Str(sys, 0x12345678, 0);
    CUefiFirmwareVolume::OmfFileNameMake(file, "C", 0x12345678, ".NVU");
    EXPECT_EQ(std::string(file), "C" + std::string(sys) + ".NVU");
}

TEST(VersionAndRevision, FromStringAndCompare)
{
    typedef CUefiFirmwareVolume::CVersionAndRevision VR;
    // Parsing starts at the V, so leading text is skipped. Missing parts are 0, surplus parts are
    // dropped, and an empty part takes no place: V2..3 gives 2, 3, 0, 0.
    const struct {
        const char* text;
        int v[4];
        int r[3];
    } cases[] = {
        {"V1.2.3.4 R5.6.7", {1, 2, 3, 4}, {5, 6, 7}},
        {"x V2..3 R4", {2, 3, 0, 0}, {4, 0, 0}},
        {"no version here", {0, 0, 0, 0}, {0, 0, 0}},
        {"V1.2.3.4.5.6 R1.2.3.4", {1, 2, 3, 4}, {1, 2, 3}},
        // Numbers past the 32-bit range stay at its largest value.
        {"V2147483647.2147483648.99999999999 R12345678901", {INT32_MAX, INT32_MAX, INT32_MAX, 0}, {INT32_MAX, 0, 0}},
    };
    for (const auto& c : cases) {
        VR v;
        // A text without a version still counts as parsed and yields zeros; a null pointer is what
        // makes the call fail.
        EXPECT_TRUE(v.FromString(c.text)) << c.text;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(v.m_arVersion[i], c.v[i]) << c.text;
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(v.m_arRevision[i], c.r[i]) << c.text;
    }
    VR keep;
    keep.m_arVersion[0] = 3;
    // A failed call must leave the earlier numbers in place.
    EXPECT_FALSE(keep.FromString(nullptr));
    EXPECT_EQ(keep.m_arVersion[0], 3);
    VR a, b;
    a.FromString("V2.0.0.0 R0.0.0");
    b.FromString("V1.5.0.0 R0.0.0");
    // The first part decides, 2 against 1, so the 5 in the second part has no say.
    EXPECT_EQ(a.Compare(b), 1);
    EXPECT_TRUE(b < a);
    EXPECT_FALSE(a == b);
}

// Recomputes the checksum from the changed image and compares it with the stored one, then checks
// that an image without a usable record is refused.
TEST(ImageChecksum, CrcOverTheImageWithoutTheWindow)
{
    BiosRecipe s;
    Analysed a;
    Analyse(a, SmallImage(s));
    ASSERT_EQ(a.fw.CalculateImageInfoCrc32(*a.file), EFI_SUCCESS);
    const UCHAR* img = a.file->DataGet();
    const Bytes bytes(img, img + a.file->DataSizeGet());
    // The bytes from offset 32 on are altered by the call, so only the 32 before them can be used
    // to find the record.
    const long long at = Find(bytes, ImageInfoData(s).data(), 32);
    ASSERT_GE(at, 0);
    const size_t win = static_cast<size_t>(at) + 34;
    UINT32 crc = 0;
    // The last two arguments name the range left out, the 8 bytes from record offset 34. The
    // stored value lies inside it and could not otherwise match.
    ASSERT_TRUE(MscCrc32Calculate(bytes.data(), static_cast<UINT32>(bytes.size()), &crc, static_cast<UINT32>(win), 8));
    UINT32 stored = bytes[win] | bytes[win + 1] << 8 | bytes[win + 2] << 16 | static_cast<UINT32>(bytes[win + 3]) << 24;
    EXPECT_EQ(stored, crc);
    EXPECT_EQ(bytes[at + 32] & 0x0F, 6);
    uint8_t sum = 0;
    // The ten bytes from 32 to 41 take in the attribute bytes, the checksum and the compensation
    // byte, and must add up to 0 modulo 256.
    for (size_t i = 32; i < 42; ++i)
        sum = static_cast<uint8_t>(sum + bytes[at + i]);
    EXPECT_EQ(sum, 0);  // compensation byte under the checksum attribute

    // No image-information file, or one without a section: nothing changes.
    BiosRecipe none;
    none.fImageInfo = false;
    Analysed b;
    Analyse(b, SmallImage(none));
    EXPECT_EQ(b.fw.CalculateImageInfoCrc32(*b.file), EFI_NOT_FOUND);
    // The file exists but has no section to hold the record. The whole image is compared
    // afterwards, so a stray write anywhere would show.
    auto c = LoadImage(Volume({FfsFile(kImageInfo, 0x02, Bytes())}, kControlVolumeName));
    const Bytes before(c->DataGet(), c->DataGet() + c->DataSizeGet());
    CUefiFirmwareVolume fw;
    EXPECT_EQ(fw.CalculateImageInfoCrc32(*c), EFI_NOT_FOUND);
    EXPECT_EQ(Bytes(c->DataGet(), c->DataGet() + c->DataSizeGet()), before);
}

TEST(Analyze, BrokenLaterSignOnKeepsTheRecordTaken)
{
    BiosRecipe s;
    Bytes broken = SignOnRecord(s.manufacturer, "V7.7.7.7 R0.0.0");
    // One flipped bit is enough to make the record's own checksum fail, while its text stays
    // readable as V7.7.7.7.
    broken[5] ^= 1;  // record checksum wrong
    Bytes main = Volume({ControlFile(kSignOn, SignOnRecord(s.manufacturer, s.signOnBiosText)),
                         ControlFile(kSignOn2, broken)},
                        kMainVolumeName);
    s.fSignOn = false;
    Bytes image = main;
    const Bytes ctl = Volume(ControlFiles(s), kControlVolumeName);
    image.insert(image.end(), ctl.begin(), ctl.end());
    Analysed a;
    Analyse(a, image);
    ASSERT_EQ(a.status, EFI_SUCCESS);
    CString cs;
    EXPECT_STREQ(a.fw.GetBiosAndSysInfoAsText(cs), s.signOnBiosText.c_str());
    EXPECT_STREQ(a.fw.BiosCopyrightManufacturerGet(), s.manufacturer.c_str());
}

TEST(Analyze, ControlFileRowsOfTheUser)
{
    // A user of the first 15 rows never sees the firmware-capsule file.
    BiosRecipe s;
    std::vector<Bytes> files = ControlFiles(s);
    Bytes body(16, 0);
    body.resize(32, 0);
    zqtest::Put32(body, 32);
    zqtest::Put32(body, 0x11);
    zqtest::Put32(body, 0);
    zqtest::Put32(body, 0);
    files.push_back(FfsFile(kAmiFwCapsule, 0x02, Section(0x18, body)));
    const Bytes image = Volume(files, kControlVolumeName);
    for (int nRows : {static_cast<int>(FN_COUNT), 15}) {
        Analysed a;
        // The row count has to be set before the analysis, since it limits which control files the
        // scan looks for.
        a.fw.ControlFileRowsSet(nRows);
        Analyse(a, image);
        ASSERT_EQ(a.status, EFI_SUCCESS) << nRows;
        uint32_t flags = 0;
        // With 15 rows the capsule file is in the image but not recognised, so only the full count
        // finds the flags. The board number is found either way.
        EXPECT_EQ(a.fw.CapsuleFlagsGet(flags), nRows == static_cast<int>(FN_COUNT)) << nRows;
        EXPECT_EQ(a.fw.BoardIdGet(), s.boardId) << nRows;
    }
    CUefiFirmwareVolume fw;
    // A count beyond the table is cut to FN_COUNT, so the scan cannot run past the last row.
    fw.ControlFileRowsSet(99);
    EXPECT_EQ(fw.ControlFileRowsGet(), static_cast<int>(FN_COUNT));
}
