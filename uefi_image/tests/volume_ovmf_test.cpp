/*
 * Checks the volume parser against UEFIExtract on OVMF code images. For each image name the test
 * writes a copy into a temporary directory, has the tool report on it, walks the same bytes with
 * uefitree::Walker and compares both row lists as text. It needs the ovmf images and a UEFIExtract
 * that can be run.
 */
#include <gtest/gtest.h>

#include "CEfiFwVolume.h"
#include "UefiTreeWalker.h"
#include "ZqTestSupport.h"
#include "ZqUefiTestData.h"

namespace {

// Rows are compared by position, so one extra row shifts everything after it; stopping at 8
// differences keeps the message readable.
std::string Diff(const std::vector<uefitree::Row>& ours, const std::vector<uefitree::Row>& theirs)
{
    std::string out;
    const size_t n = std::max(ours.size(), theirs.size());
    int shown = 0;
    for (size_t i = 0; i < n && shown < 8; ++i) {
        const std::string a = i < ours.size() ? ours[i].Text() : "<none>";
        const std::string b = i < theirs.size() ? theirs[i].Text() : "<none>";
        if (a != b) {
            out += "row " + std::to_string(i) + "\n  ours:        " + a + "\n  UEFIExtract: " + b + "\n";
            ++shown;
        }
    }
    return out;
}

class OvmfTree : public ::testing::TestWithParam<const char*> {};

TEST_P(OvmfTree, MatchesTheReportOfUefiExtract)
{
    zquefi::Bytes image;
    ASSERT_TRUE(zquefi::ReadAll(zquefi::OvmfPath(GetParam()), image)) << "package ovmf is needed";
    zqtest::TempDir dir("ovmftree");
    ASSERT_TRUE(zquefi::WriteAll(dir / "image.fd", image));
    ASSERT_EQ(zquefi::Run({"UEFIExtract", dir / "image.fd", "report"}), 0);
    const std::vector<uefitree::Row> theirs = uefitree::ReadReport(dir / "image.fd.report.txt");
    ASSERT_FALSE(theirs.empty());

    uefitree::Walker walker;
    ASSERT_TRUE(walker.ScanVolumes(image.data(), image.size(), 1, true)) << walker.error;
    EXPECT_EQ(walker.rows.size(), theirs.size());
    const std::string diff = Diff(walker.rows, theirs);
    EXPECT_TRUE(diff.empty()) << diff;
}

INSTANTIATE_TEST_SUITE_P(Images, OvmfTree, ::testing::Values("OVMF_CODE_4M.fd", "OVMF_CODE.fd"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name: "OVMF_CODE.fd" becomes "OVMF_CODE_fd".
                             std::string s = info.param;
                             for (char& c : s)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return s;
                         });

}  // namespace
