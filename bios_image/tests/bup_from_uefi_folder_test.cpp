// Packages built from a UEFI BIOS folder, with the real zip and unzip.
#include <cstring>

#include "../../update_package/CBupCreateFromUefiFolder.h"
#include "BiosImageTestUtil.h"
#include "ZqUefiTestData.h"

using namespace zqbios;

namespace {

// One temporary directory per test. The archive lies beside src, not in it, so a folder import
// does not meet its own output.
struct Package {
    zqtest::TempDir dir{"bupfolder"};
    std::string src() const { return dir / "src"; }
    std::string zip() const { return dir / "pkg.zip"; }
    // The member dir is initialised before this body runs, so the parent directory is there for
    // mkdir. The zip itself is not created here.
    Package() { mkdir(src().c_str(), 0700); }
};

// The board id is the only thing that differs between recipes, which lets a test tell which image
// was used.
BiosRecipe Recipe(uint32_t board)
{
    BiosRecipe s;
    s.boardId = board;
    s.fDependency = true;
    s.minBiosId[0] = 1;
    s.minBiosId[6] = 9;
    s.fSecureFlash = true;
    s.updateMode = 2;
    return s;
}

// The index i picks among tokens with the same path. A nonzero return code becomes "<missing>",
// which keeps an absent token apart from an empty one.
std::string Token(CBupInfo& info, const char* path, uint32_t i = 0)
{
    CString cs;
    return info.TokenContentGet(path, i, cs) == 0 ? std::string(cs) : std::string("<missing>");
}

// The description stored in the package, read back.
bool StoredInfo(const Package& p, CBupInfo& info)
{
    // The file is unpacked into a directory that exists only during this call, so it has to be
    // loaded before returning. FileGet reports success as true but FileLoadFrom as 0, hence the
    // different tests.
    CBupArchive archive(p.zip().c_str());
    zqtest::TempDir out("bupout");
    return archive.FileGet("BupInfo.xml", out.Path().c_str()) && info.FileLoadFrom((out / "BupInfo.xml").c_str()) == 0;
}

}  // namespace

TEST(BupFromUefiFolder, PackageHoldsTheFolderAndOneDescription)
{
    Package p;
    // The two images carry different board ids; the check for 0x1111 further down shows that the
    // .upd file supplied the binary.
    ASSERT_TRUE(WriteFile(p.src() + "/image.upd", SmallImage(Recipe(0x1111))));
    ASSERT_TRUE(WriteFile(p.src() + "/other.bin", SmallImage(Recipe(0x2222))));
    ASSERT_TRUE(zqtest::WriteFile(p.src() + "/readme.txt", std::string("notes")));
    CBupArchive archive(p.zip().c_str());
    CBupInfo info;
    // Both rounds share info and archive, so the second one runs into the tokens and members left
    // by the first and must replace them.
    for (int round = 0; round < 2; ++round) {
        CBupCreateFromUefiFolder b;
        b.m_csSrcDir = p.src().c_str();
        b.m_arPlatform = {"alpha", "beta"};
        ASSERT_TRUE(b.DoImport(info, archive)) << round;
    }
    std::vector<CString> members;
    ASSERT_TRUE(archive.FileFind("*", members, FALSE));
    // Sorted as std::string because the test does not depend on the order in which the archive
    // lists its members.
    std::vector<std::string> names(members.begin(), members.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"BupInfo.xml", "image.upd", "other.bin", "readme.txt"}));

    CBupInfo stored;
    ASSERT_TRUE(StoredInfo(p, stored));
    CString root;
    stored.TokenNameGet("\\", 0, root);
    EXPECT_STREQ(root, "bupinfo");
    EXPECT_EQ(Token(stored, "bupinfo\\UpdateProcess"), "secure_roz");
    EXPECT_EQ(Token(stored, "bupinfo\\ProcessVersion"), "2.0");
    // The eight id bytes read as one little-endian number: 1, 2, 3, 4, 5, 6, 7 and the reserved 0
    // give 0x0007060504030201.
    EXPECT_EQ(Token(stored, "bupinfo\\CurBiosId"), "0x0007060504030201");
    // Byte 0 is 1 and byte 6 is 9, the same id that the next check expects as text.
    EXPECT_EQ(Token(stored, "bupinfo\\MinBiosId"), "0x0009000000000001");
    EXPECT_EQ(Token(stored, "bupinfo\\MinBiosVersion"), "V1.0.0.0 R0.0.9");
    EXPECT_EQ(Token(stored, "bupinfo\\manufacturer"), "Quorvel Technology Solutions (QLT)");
    EXPECT_EQ(Token(stored, "bupinfo\\biosid"), "V1.2.3.4 R5.6.7");
    EXPECT_EQ(Token(stored, "bupinfo\\platform", 1), "beta");
    EXPECT_EQ(Token(stored, "bupinfo\\platform", 2), "<missing>");     // built twice: replaced, not repeated
    EXPECT_EQ(Token(stored, "bupinfo\\manufacturer", 1), "<missing>");
    // The source folder has three files, at indexes 0 to 2. BupInfo.xml is a member of the package
    // but is not listed in itself.
    EXPECT_EQ(Token(stored, "bupinfo\\file", 3), "<missing>");
    std::vector<std::string> listed;
    for (uint32_t i = 0; i < 3; ++i)
        listed.push_back(Token(stored, "bupinfo\\file", i));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"image.upd", "other.bin", "readme.txt"}));

    // The binary: the .upd image's two volumes, analysed to the same identity.
    uint32_t len = 0;
    // With a null buffer of size 0 the call only reports the length needed; the second call then
    // fills a buffer of that size.
    stored.TokenContentGetAsBin("bupinfo\\binary", 0, nullptr, 0, &len);
    ASSERT_GT(len, 0u);
    Bytes bin(len);
    ASSERT_EQ(stored.TokenContentGetAsBin("bupinfo\\binary", 0, bin.data(), len, &len), 0u);
    auto f = LoadImage(bin);
    ASSERT_EQ(f->m_VolumeLst.size(), 2u);
    CUefiFirmwareVolume fw;
    ASSERT_EQ(fw.Analyze(*f, false), EFI_SUCCESS);
    // Board 0x1111 belongs to image.upd; 0x2222 would mean that other.bin had been taken.
    EXPECT_EQ(fw.BoardIdGet(), 0x1111u);
    ASSERT_TRUE(WriteFile(p.dir / "bin.bin", bin));
    // A second, independent parser has to find the same two volumes. Its report is written next to
    // the input file.
    zquefi::Run({"UEFIExtract", p.dir / "bin.bin", "report"});
    const std::string report = zqtest::FileText(p.dir / "bin.bin.report.txt");
    EXPECT_EQ(zqtest::CountOf(report, "\n Volume  "), 2) << report;
}

// Both ways in, a folder and a single file, must fail when there is no BIOS image, and must do so
// before the archive is created.
TEST(BupFromUefiFolder, NoImageFound)
{
    Package p;
    ASSERT_TRUE(zqtest::WriteFile(p.src() + "/readme.txt", std::string("notes")));
    CBupArchive archive(p.zip().c_str());
    CBupInfo info;
    CBupCreateFromUefiFolder folder;
    folder.m_csSrcDir = p.src().c_str();
    EXPECT_FALSE(folder.DoImport(info, archive));
    CBupCreateFromUefiFolder single;
    single.m_csSrcFilePath = (p.src() + "/readme.txt").c_str();
    EXPECT_FALSE(single.DoImport(info, archive));
    EXPECT_NE(access(p.zip().c_str(), F_OK), 0);  // nothing written
}

TEST(BupFromUefiFolder, SingleFileAddsNoFolderFiles)
{
    Package p;
    BiosRecipe s = Recipe(0x3333);
    // Without secure flash the description must name the standard process and version 1.0, where
    // the folder test expects secure_roz and 2.0.
    s.fSecureFlash = false;
    s.manufacturer = "Made by Somebody";
    ASSERT_TRUE(WriteFile(p.src() + "/IMAGE.BIN", SmallImage(s)));
    ASSERT_TRUE(zqtest::WriteFile(p.src() + "/readme.txt", std::string("notes")));
    CBupArchive archive(p.zip().c_str());
    CBupInfo info;
    CBupCreateFromUefiFolder b;
    b.m_csSrcFilePath = (p.src() + "/IMAGE.BIN").c_str();
    ASSERT_TRUE(b.DoImport(info, archive));
    std::vector<CString> members;
    ASSERT_TRUE(archive.FileFind("*", members, FALSE));
    // Neither IMAGE.BIN nor the readme.txt beside it becomes a member; the description is all the
    // package holds.
    ASSERT_EQ(members.size(), 1u);
    EXPECT_STREQ(members[0], "BupInfo.xml");
    CBupInfo stored;
    ASSERT_TRUE(StoredInfo(p, stored));
    EXPECT_EQ(Token(stored, "bupinfo\\UpdateProcess"), "std_roz");
    EXPECT_EQ(Token(stored, "bupinfo\\ProcessVersion"), "1.0");
}
