// The Intel update reader against iucode_tool on generated bundles: the same
// updates are listed, and FindStepping selects what `-s signature,flags` does.
#include <gtest/gtest.h>

#include "IntelListing.h"
#include "MicrocodeTestUtil.h"
#include "ZqFiles.h"
#include "ZqProgram.h"
#include "ZqTempDir.h"

using namespace mctest;

namespace {

// Runs iucode_tool and CPatchImageIntel over one generated bundle file and compares what both
// list. SetUp writes the bundle and loads it into m_img; each test then turns the tool's output
// and the image into Listing values that can be compared directly. Peer expects exit code 0, so a
// run that is meant to fail has to call ProgramExec itself.
std::string Peer(const std::vector<std::string>& args)
{
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::CAPTURE;
    o.iTimeoutSeconds = 60;
    std::vector<std::string> all = {"iucode_tool", "-l"};
    all.insert(all.end(), args.begin(), args.end());
    const zqtest::ProgramResult r = zqtest::ProgramExec(all, o);
    EXPECT_EQ(0, r.iExit) << r.sOutput;
    return r.sOutput;
}

class IucodePeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip ends SetUp before any file is written, and the test body does not run.
        if (zqtest::ProgramRun({"iucode_tool", "--version"}) != 0)
            GTEST_SKIP() << "iucode_tool is not installed";
        m_descs = IntelBundleDescs(60);
        // A second revision of one update for another platform: both stay.
        IntelUpdateDesc twin = m_descs[8];
        // Same signature as entry 8 but another platform bit, so a reader that kept one update per
        // signature would lose one of the two.
        twin.pf = 0x40;
        twin.rev += 1;
        m_descs.push_back(twin);
        m_sFile = m_dir / "bundle.bin";
        ASSERT_TRUE(zqtest::WriteFile(m_sFile, IntelBundle(m_descs)));
        ASSERT_TRUE(m_img.IntelOpenNChk(m_sFile.c_str()));
    }

    zqtest::TempDir m_dir{"mciucode"};
    std::vector<IntelUpdateDesc> m_descs;
    std::string m_sFile;
    CPatchImageIntel m_img;
};

}  // namespace

TEST_F(IucodePeer, ListsTheSameUpdates)
{
    EXPECT_EQ(m_descs.size(), m_img.GetSize());
    const Listing ours = ImageListing(m_img);
    const Listing peer = PeerListing(Peer({m_sFile}));
    // Guards the comparison below: without extra lines the extended signatures would not be
    // covered.
    EXPECT_GT(peer.size(), m_descs.size());  // the extended signatures add lines
    EXPECT_EQ(peer, ours);
}

TEST_F(IucodePeer, FindSteppingSelectsWhatTheFilterSelects)
{
    std::vector<std::pair<uint32_t, uint32_t>> picks;
    for (size_t i = 0; i < m_descs.size(); i += 5) {
        picks.push_back({m_descs[i].sig, m_descs[i].pf});
        // The complement within 8 bits, for example 0xFE for flags of 0x01.
        picks.push_back({m_descs[i].sig, ~m_descs[i].pf & 0xFF});  // no common bit
        if (!m_descs[i].ext.empty())
            picks.push_back({m_descs[i].ext.back().sig, 0xFF});
    }
    picks.push_back({m_descs[8].sig, 0xFF});  // both platforms of the twin
    picks.push_back({m_descs[8].sig, 0x40});
    picks.push_back({0x7FFFF, 0xFF});  // none
    size_t nSelected = 0;
    for (const auto& p : picks) {
        char szSel[64];
        snprintf(szSel, sizeof(szSel), "0x%x,0x%x", p.first, p.second);
        SCOPED_TRACE(szSel);
        const Listing peer = PeerListing(Peer({"-s", szSel, m_sFile}));
        EXPECT_EQ(peer, ImageListing(m_img, true, p.first, p.second));
        nSelected += peer.size();
    }
    // Two empty listings are equal as well, so this makes sure that a fair share of the picks
    // selected something.
    EXPECT_GT(nSelected, picks.size() / 3);
}

TEST_F(IucodePeer, PeerAndReaderRefuseTheSameBrokenBundle)
{
    Bytes b = IntelBundle(m_descs);
    // A single flipped bit breaks a checksum; both programs have to refuse the whole file.
    b[3000] ^= 0x10;
    const std::string sBad = m_dir / "bad.bin";
    ASSERT_TRUE(zqtest::WriteFile(sBad, b));
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::CAPTURE;
    o.eError = zqtest::ProgramOptions::ERR_WITH_OUTPUT;
    EXPECT_NE(0, zqtest::ProgramExec({"iucode_tool", "-l", sBad}, o).iExit);
    EXPECT_FALSE(m_img.IntelOpenNChk(sBad.c_str()));
    EXPECT_EQ(PATCH_ERR_CHECKSUM, m_img.LastErrorGet());
}
