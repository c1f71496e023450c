// The payload volume finder on the OVMF code images of Debian's ovmf package,
// plain and with a volume of built payload files appended, against UEFIFind
// and UEFIExtract.
#include <cstring>
#include <sstream>

#include "BiosImageTestUtil.h"
#include "CEfiOpAmiEfiLogoFfs.h"
#include "CEfiPayloadFfs.h"
#include "CUefiOpromVolume.h"
#include "PayloadTestUtil.h"

using namespace zqpayload;

namespace {

const char kOpromGuid[] = "294B1CEF-9BEB-42D5-9971-0C8963CDAF02";
const char kOpromVolumeOvmfLogoGuid[] = "7BB28B99-61BB-11D5-9A5D-0090273FC14D";
// The GUIDs in the byte order of the image, as UEFIFind takes them.
const char kOpromPattern[] = "EF1C4B29EB9BD54299710C8963CDAF02";
// The first three GUID fields are stored with the low byte first, and the last eight bytes keep
// their order: 7BB28B99-61BB-11D5 turns into 998BB27B, BB61 and D511.
const char kLogoPattern[] = "998BB27BBB61D5119A5D0090273FC14D";

// The GUIDs UEFIFind lists for a header pattern; empty when it finds none.
std::string FindHeaders(const zqtest::TempDir& dir, const std::string& image, const char* pattern)
{
    // The list goes to one file that the next call reuses, so the text is returned by value and
    // not read again later.
    zquefi::Run({"UEFIFind", image, "header", "list", pattern}, "", dir / "find.txt");
    return zqtest::FileText(dir / "find.txt");
}

// Base offsets of the File rows of UEFIExtract's report whose name is the GUID.
std::vector<unsigned long> OpromVolumeOvmfReportedFileBases(const std::string& report, const char* guid)
{
    std::vector<unsigned long> bases;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        // Only rows whose type column is File count; the GUID may also turn up in rows of other
        // types.
        if (line.find(" File ") != 0 || line.find(guid) == std::string::npos)
            continue;
        // The inner find gives the first bar and the outer one the second, behind which the base
        // column begins.
        const size_t bar = line.find('|', line.find('|') + 1);
        // Adding 2 skips the bar and the blank after it; the next 8 characters are the base in
        // hexadecimal. std::stoul throws if there is no number in that column.
        bases.push_back(std::stoul(line.substr(bar + 2, 8), nullptr, 16));
    }
    return bases;
}

Bytes OptionRom()
{
    CEfiOpromFfs rom;
    rom.VolumeAttributesSet(kPolarity1);
    // The name has to be set before Rebuild, which refuses to build with a null GUID.
    rom.m_FfsName = CEfiGuid(kOpromGuid);
    Bytes payload(4096, 0x5A);
    rom.AssignData(payload.data(), static_cast<ULONG>(payload.size()));
    EXPECT_TRUE(rom.Rebuild());
    return Saved(rom);
}

Bytes Logo()
{
    CEfiFreeFormFfs logo;
    logo.VolumeAttributesSet(kPolarity1);
    // The free-form builder takes its name and type from an existing header, so the header is
    // created before Rebuild.
    logo.m_hdr.Create(CEfiGuid(kOpromVolumeOvmfLogoGuid).GuidGet(), EFI_FV_FILETYPE_FREEFORM);
    logo.m_csName = "Logo.bmp";
    Bytes picture = MakeBmp(4, 4, 24);
    logo.m_Payload.Assign(picture.data(), static_cast<uint32_t>(picture.size()));
    EXPECT_TRUE(logo.Rebuild());
    return Saved(logo);
}

// The parameter is the file name of an OVMF image. Each test reads that image afresh in SetUp, and
// an image that cannot be read fails the test.
class OpromVolumeOvmf : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.Valid());
        ASSERT_TRUE(zquefi::ReadAll(zquefi::OvmfPath(GetParam()), ovmf)) << GetParam();
    }
    zqtest::TempDir dir{"opromvol"};
    Bytes ovmf;
};

}  // namespace

TEST_P(OpromVolumeOvmf, PlainImageHoldsNeitherPayloadFile)
{
    const std::string path = dir / "plain.fd";
    ASSERT_TRUE(zquefi::WriteAll(path, ovmf));
    EXPECT_EQ(FindHeaders(dir, path, kOpromPattern), "");
    EXPECT_EQ(FindHeaders(dir, path, kLogoPattern), "");

    auto image = LoadImage(ovmf);
    ASSERT_TRUE(image->IsLoaded());
    CUefiOpromVolume finder;
    // EFI_END_OF_FILE is the answer for an image without a payload volume. VolumeGet must then
    // give null, so callers check the status or the pointer before using the volume.
    EXPECT_EQ(finder.Analyze(*image), EFI_END_OF_FILE);
    EXPECT_EQ(finder.VolumeGet(), nullptr);
    for (const char* guid : {kOpromGuid, kOpromVolumeOvmfLogoGuid}) {
        std::vector<const CEfiFwFile*> files;
        // This form searches for one given GUID and collects the matching files; a search without
        // a hit leaves the list empty.
        EXPECT_EQ(finder.Analyze(*image, CEfiGuid(guid), files), EFI_END_OF_FILE) << guid;
        EXPECT_TRUE(files.empty());
        EXPECT_EQ(finder.VolumeGet(), nullptr);
    }
}

TEST_P(OpromVolumeOvmf, AppendedPayloadVolumeIsFoundWhereUefiFindSeesIt)
{
    struct Case {
        const char* guid;
        const char* pattern;
        Bytes file;
    };
    for (const Case& c :
         {Case{kOpromGuid, kOpromPattern, OptionRom()}, Case{kOpromVolumeOvmfLogoGuid, kLogoPattern, Logo()}}) {
        Bytes image = ovmf;
        const Bytes volume = zquefi::Volume({c.file});
        // The volume is put right behind the OVMF image, so its expected offset is simply the size
        // of that image.
        image.insert(image.end(), volume.begin(), volume.end());
        const std::string path = dir / "image.fd";
        ASSERT_TRUE(zquefi::WriteAll(path, image));
        EXPECT_NE(FindHeaders(dir, path, c.pattern).find(c.guid), std::string::npos) << c.guid;
        zquefi::Run({"UEFIExtract", path, "report"});
        const std::vector<unsigned long> bases =
            OpromVolumeOvmfReportedFileBases(zqtest::FileText(path + ".report.txt"), c.guid);
        // Both passes use the same image path, so the report is removed to keep the second pass
        // from reading the first one's.
        unlink((path + ".report.txt").c_str());
        // Exactly one row is needed, since its base is the reference for our own file offset
        // below.
        ASSERT_EQ(bases.size(), 1u) << c.guid;

        auto loaded = LoadImage(image);
        CUefiOpromVolume finder;
        // Without a GUID the finder must recognise the volume by either payload file, the option
        // ROM or the logo.
        ASSERT_EQ(finder.Analyze(*loaded), EFI_SUCCESS) << c.guid;
        ASSERT_NE(finder.VolumeGet(), nullptr);
        EXPECT_EQ(finder.VolumeGet()->FileOffsetGet(), static_cast<int64_t>(ovmf.size()));

        std::vector<const CEfiFwFile*> files;
        ASSERT_EQ(finder.Analyze(*loaded, CEfiGuid(c.guid), files), EFI_SUCCESS) << c.guid;
        ASSERT_EQ(files.size(), 1u);
        // Both offsets count from the start of the image and point at the file header, so they can
        // be compared directly.
        EXPECT_EQ(files[0]->m_llFileOffset, static_cast<int64_t>(bases[0])) << c.guid;
        EXPECT_EQ(finder.VolumeGet()->FileOffsetGet(), static_cast<int64_t>(ovmf.size()));
    }
}

// Two tests on two images make four runs.
INSTANTIATE_TEST_SUITE_P(Images, OpromVolumeOvmf, ::testing::Values("OVMF_CODE_4M.fd", "OVMF_CODE.fd"));
