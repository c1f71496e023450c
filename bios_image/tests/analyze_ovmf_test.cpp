// The analysis on the OVMF code images of Debian's ovmf package (OVMF.fd
// itself is not shipped there), plain and with an injected control volume,
// checked against UEFIFind, UEFIExtract and zlib.
#include <zlib.h>

#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "BiosImageTestUtil.h"

using namespace zqbios;

namespace {

// Each name is a file under /usr/share/OVMF/ and becomes one instance of the suite, so each test
// below runs once per image.
const char* const kImages[] = {"OVMF_CODE_4M.fd", "OVMF_CODE.fd"};

// Returns what the program printed, with its error output mixed in. The exit status is dropped, so
// a failed run shows up only as text that a later check does not find.
std::string Capture(const std::vector<std::string>& argv, const std::string& out)
{
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::TO_FILE;
    o.eError = zqtest::ProgramOptions::ERR_WITH_OUTPUT;
    o.sOutputFile = out;
    // With /dev/null as input, a tool that reads its standard input gets end of file at once
    // instead of waiting.
    o.sInputFile = "/dev/null";
    zqtest::ProgramExec(argv, o);
    return zqtest::FileText(out);
}

// Base of the File rows of UEFIExtract's report whose name is the GUID.
std::vector<unsigned long> ReportedFileBases(const std::string& report, const char* guid)
{
    std::vector<unsigned long> bases;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        // File rows begin with the type column, so a match at position 0 leaves out sections and
        // volumes that merely mention the GUID further on.
        if (line.find(" File ") != 0 || line.find(guid) == std::string::npos)
            continue;
        // The base is the third column: after the second bar come one space and eight hex digits,
        // hence bar + 2 and a length of 8. A field without hex digits makes stoul throw, which
        // fails the test.
        const size_t bar = line.find('|', line.find('|') + 1);
        bases.push_back(std::stoul(line.substr(bar + 2, 8), nullptr, 16));
    }
    return bases;
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int CountOf(const std::string& text, const char* what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class OvmfAnalysis : public ::testing::TestWithParam<const char*> {
protected:
    // A fatal failure here keeps the test body from running, so a machine without the ovmf package
    // reports a failure and not a skipped test.
    void SetUp() override
    {
        ASSERT_TRUE(dir.Valid());
        ASSERT_TRUE(ReadFile(std::string("/usr/share/OVMF/") + GetParam(), base)) << GetParam();
    }
    zqtest::TempDir dir{"biosimg"};
    Bytes base;
};

}  // namespace

// The image must load without trouble, so that the end-of-file status comes from the search for
// control files and not from a failed import.
TEST_P(OvmfAnalysis, PlainImageHasNoControlVolume)
{
    auto f = LoadImage(base);
    ASSERT_TRUE(f->IsLoaded());
    CUefiFirmwareVolume fw;
    EXPECT_EQ(fw.Analyze(*f, false), EFI_END_OF_FILE);
    EXPECT_FALSE(fw.Exists_ImageInfoFfs());
}

TEST_P(OvmfAnalysis, InjectedControlVolumeIsReadBackInBothLayouts)
{
    // The sign-on record sits in the main volume and the capsule file is present only in the
    // layout that is not Aptio IV, so expectations on the capsule flags follow !fAptioIV.
    for (bool fAptioIV : {false, true}) {
        BiosRecipe s;
        s.fAptioIV = fAptioIV;
        s.fSignOnInMain = !fAptioIV;
        s.boardId = 0x1234;
        s.biosId[3] = 42;
        s.fDependency = true;
        s.exclusions = {{1, 1, 1, 1, 1, 1, 1, 0}};
        s.fSecureFlash = true;
        s.updateMode = 3;
        s.fCapsule = !fAptioIV;
        s.volumeInfo = {{0xFFC00000, 0x84000, 5}};
        const Bytes image = MakeImage(base, s);
        auto f = LoadImage(image);
        CUefiFirmwareVolume fw;
        ASSERT_EQ(fw.Analyze(*f, false), EFI_SUCCESS) << fAptioIV;
        UEFI_BIOS_ID id = {};
        fw.BiosIdGet(id);
        // Seven bytes are compared because the eighth byte of the ID is reserved and BiosIdGet
        // leaves it alone.
        EXPECT_EQ(memcmp(&id, s.biosId, 7), 0);
        EXPECT_EQ(fw.BoardIdGet(), 0x1234u);
        uint32_t mode = 0;
        fw.UpdateModeGet(mode);
        EXPECT_EQ(mode, 3u);
        EXPECT_EQ(fw.GetQltFvType(0xFFC00000, 0x84000), 5);
        const UEFI_BIOS_ID excluded = {{1, 1, 1, 1}, {1, 1, 1}, 0};
        // The ID passed in stands for the installed BIOS. It equals the one exclusion entry of the
        // recipe, which gives the refusal verdict -3.
        EXPECT_EQ(fw.BiosCompare(excluded, true, true, true), -3);
        uint32_t flags = 0;
        EXPECT_EQ(fw.CapsuleFlagsGet(flags), !fAptioIV);
        CString cs;
        EXPECT_STREQ(fw.GetBiosAndSysInfoAsText(cs), s.signOnBiosText.c_str());

        // UEFIExtract and UEFIFind see the control files where the model has them.
        const std::string path = dir / "image.bin";
        ASSERT_TRUE(WriteFile(path, image));
        Capture({"UEFIExtract", path, "report"}, dir / "extract.out");
        const std::string report = zqtest::FileText(path + ".report.txt");
        for (const FILE_DESCRIPTION* fd : {&fw.m_fdImageInfo, &fw.m_fdBoardInfo, &fw.m_fdBiosDependency}) {
            ASSERT_NE(fd->pFile, nullptr);
            CString g;
            CEfiGuid::Guid2Str(*fd->pFile->NameGet(), g);
            const std::vector<unsigned long> bases = ReportedFileBases(report, g);
            ASSERT_EQ(bases.size(), 1u) << g;
            // The report's base column counts from the start of the image, as m_llFileOffset does,
            // so the two numbers must agree exactly.
            EXPECT_EQ(bases[0], static_cast<unsigned long>(fd->pFile->m_llFileOffset)) << g;
        }
        // The pattern is the GUID in its stored byte order. Its first three fields are
        // little-endian, so the bytes CB 8E DC 06 are printed as 06DC8ECB.
        const std::string found =
            Capture({"UEFIFind", path, "header", "list", "CB8EDC06D597DF4E85F3C9B410977F53"}, dir / "find.out");
        EXPECT_NE(found.find("06DC8ECB-97D5-4EDF-85F3-C9B410977F53"), std::string::npos) << found;
        // Both rounds of the loop use the same path. Removing the report keeps the second round
        // from reading the first one's result.
        unlink((path + ".report.txt").c_str());
    }
}

// The checksum call rewrites part of the image, so the test checks the stored value with zlib and
// then that the changed file is still well formed.
TEST_P(OvmfAnalysis, ImageChecksumMatchesZlibAndKeepsFileChecksums)
{
    BiosRecipe s;
    const Bytes image = MakeImage(base, s);
    const std::string before = dir / "before.bin";
    ASSERT_TRUE(WriteFile(before, image));
    const std::string msgBefore = Capture({"UEFIExtract", before, "report"}, dir / "before.out");

    auto f = LoadImage(image);
    CUefiFirmwareVolume fw;
    ASSERT_EQ(fw.CalculateImageInfoCrc32(*f), EFI_SUCCESS);
    const Bytes after(f->DataGet(), f->DataGet() + f->DataSizeGet());
    BiosRecipe probe = s;
    // Only the first 32 bytes of the record are searched for, because the call changes bytes
    // behind them.
    const long long at = Find(after, ImageInfoData(probe).data(), 32, base.size());
    ASSERT_GT(at, 0);
    // The checksum cannot cover itself: the eight bytes at record offsets 34 to 41 are left out,
    // and zlib's running value is carried from the part before them to the part after.
    const size_t win = static_cast<size_t>(at) + 34;
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, after.data(), static_cast<uInt>(win));
    crc = crc32(crc, after.data() + win + 8, static_cast<uInt>(after.size() - win - 8));
    // The value is little-endian in the first four bytes of the window. The top byte is cast
    // before the shift, since shifting it into the sign bit of an int must be avoided.
    const uint32_t stored = after[win] | after[win + 1] << 8 | after[win + 2] << 16 |
                            static_cast<uint32_t>(after[win + 3]) << 24;
    EXPECT_EQ(stored, static_cast<uint32_t>(crc));

    const std::string out = dir / "after.bin";
    ASSERT_TRUE(WriteFile(out, after));
    const std::string msgAfter = Capture({"UEFIExtract", out, "report"}, dir / "after.out");
    // The counts are compared with each other and not with zero, as the base image may draw such
    // messages by itself. A file checksum left stale by the rewrite would add one.
    EXPECT_EQ(CountOf(msgAfter, "checksum"), CountOf(msgBefore, "checksum")) << msgAfter;
    // The image still analyses to the same identity.
    auto g = LoadImage(after);
    CUefiFirmwareVolume fw2;
    ASSERT_EQ(fw2.Analyze(*g, false), EFI_SUCCESS);
    EXPECT_EQ(fw2.BoardIdGet(), s.boardId);
}

INSTANTIATE_TEST_SUITE_P(Images, OvmfAnalysis, ::testing::ValuesIn(kImages),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             std::string n = i.param;
                             // Test names may hold only letters, digits and underscores, so
                             // OVMF_CODE_4M.fd becomes OVMF_CODE_4M_fd.
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return n;
                         });
