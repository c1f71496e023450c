// The step protocol and the BIOS update of ovk0020 on the hardware object of
// the tests: the calls a host makes, the files it is asked for, the blocks
// polled, and the refusals.
#include <cstdio>

#include "Ovk0020TestUtil.h"
#include "Ovk2Status.h"
#include "OvkHostDeliver.h"

using namespace ovk20test;

namespace {

::testing::Environment* const s_pUpdateTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6));

// Prepares a job that is ready for its first step: a package folder with the image and, if wanted,
// the microcode file, followed by the check of that package. The short BlockProgressTimeout in the
// default profile keeps a stalled job from holding up the tests, since the default is 600.
struct UpdateFixture : ModuleFixture {
    UpdateFixture(bool fMicrocode = true, const std::string& sProfile = "[ovk0020.so]\nBlockProgressTimeout=2\n")
        : ModuleFixture(sProfile)
    {
        mkdir(Package().c_str(), 0700);
        packageImage = zqbios::SmallImage(Newer());
        zqbios::WriteFile(Package() + "/D1234-A1.UPD", packageImage);
        files = {"D1234-A1.UPD", "BupInfo.xml"};
        if (fMicrocode) {
            zqtest::WriteFile(Package() + "/P6_INTEL.ALL", "microcode bytes");
            files.push_back("P6_INTEL.ALL");
        }
        // The check has to come before any update step, because it judges the image the update
        // will later accept. A BIOS file that carries another image is refused, as StepFailures
        // shows.
        EXPECT_EQ(0u, Check(files, zqbios::ControlVolumes(Newer())));
        // The flash of the tests holds 1000 bytes: 100 blocks.
        hw->m_Flash.ulFlashSize = 1000;
    }
    std::string Package() const { return dir / "pkg"; }
    // One host call: the structure as the host keeps it between the calls, and the
    // file delivery the answer asks for.
    Answer Step()
    {
        // The number in info is not moved on here. Each test copies the answered number back, or
        // sets one of its own to repeat or skip a step.
        Answer a = Call(info, [this](COvkUpdateInfo& i) { return m.OVK_DoBiosUpdate(i, nullptr, 0); });
        // Files are delivered only if the answer names both a place and a file. They go from the
        // package folder to the source folder, where the next step looks for them, so a file
        // deleted from the package is simply not there when its step runs.
        if (a.ulLoc != 0 && !a.sNext.empty()) {
            FILE* fp = fopen("/dev/null", "w");
            OvkHostDeliver(fp, a.sNext.c_str(), a.ulLoc, Package().c_str(), nullptr, Source().c_str());
            fclose(fp);
        }
        return a;
    }
    COvkUpdateInfo Start()
    {
        // The fresh structure drops status, part and number of an earlier job. Number 0 opens a
        // new one. The job runs on the member, so the returned copy can be ignored.
        info = COvkUpdateInfo();
        info.m_dwVersion = 220;
        info.m_iSeq = 0;
        info.m_csSourcePath = Source().c_str();
        return info;
    }

    std::vector<std::string> files;
    COvkUpdateInfo info;
    Bytes packageImage;
};

TEST(Ovk0020Update, BlocksToDo)
{
    ModuleFixture f;
    // The block size is a hundredth of the total, rounded down, and a remainder gets a block of
    // its own. For 1099 bytes that is 109 blocks of 10 and one for the last 9, so 110 blocks, the
    // last at offset 1090 with index 109. For 8 MiB the size is 83886, which leaves 8 bytes for
    // block 101.
    const struct {
        uint32_t ulTotal;
        size_t nBlocks;
    } cases[] = {{1000, 100}, {1001, 101}, {1099, 110}, {8 * 1024 * 1024, 100 + 1}, {100, 100}};
    for (const auto& c : cases) {
        f.m.BlocksToDoInit(c.ulTotal, c.ulTotal / 100);
        EXPECT_EQ(c.nBlocks, f.m.m_arBlocksToDo.size()) << c.ulTotal;
        EXPECT_EQ(c.ulTotal / 100 * (c.nBlocks - 1), f.m.m_arBlocksToDo.back().ulOffset) << c.ulTotal;
        EXPECT_EQ(c.nBlocks - 1, f.m.m_arBlocksToDo.back().ulIndex) << c.ulTotal;
    }
    // Below 100 bytes the block size rounds down to 0. The list must then end up empty, without
    // the blocks of the previous call, rather than be filled with blocks that cover nothing.
    f.m.BlocksToDoInit(99, 0);
    EXPECT_TRUE(f.m.m_arBlocksToDo.empty());
}

TEST(Ovk0020Update, WholeRunWithMicrocode)
{
    UpdateFixture f;
    f.hw->m_nStates = 1000;  // the firmware ends the job itself, below
    f.Start();
    // Each row is the answer to one call, and its iSeq is the number for the next call. Call 0
    // answers 1, call 1 answers 4, so the host never sends 2 or 3 here. A file is asked for one
    // call before the step that reads it: the answer 5 requests the microcode, and call 5 loads
    // it.
    struct Expect {
        int32_t iSeq;
        uint32_t ulLoc;
        const char* pszNext;
        const char* pszPart;
    } expected[] = {
        {1, 0, "", "Preparing update files"},          {4, 0x31, "*.*", "Opening archive"},
        {5, 0x21, "P6_INTEL.ALL", "Opening archive"},  {6, 0, "", "Opening archive"},
        {7, 0x21, "D1234-A1.UPD", "Opening archive"},  {8, 0, "", "Updating blocks . . . . . : 1 %"},
        {9, 0, "", "Updating blocks . . . . . : 1 %"}, {10, 0, "", "Updating blocks . . . . . : 2 %"},
    };
    for (const Expect& e : expected) {
        const Answer a = f.Step();
        ASSERT_EQ(0u, a.ulRet) << e.iSeq << " " << a.sStatus;
        EXPECT_EQ(e.iSeq, a.iSeq);
        EXPECT_EQ(e.ulLoc, a.ulLoc) << e.iSeq;
        EXPECT_EQ(e.pszNext, a.sNext) << e.iSeq;
        EXPECT_EQ(e.pszPart, a.sPart) << e.iSeq;
        f.info.m_iSeq = a.iSeq;
    }
    // The image has reached the hardware byte for byte as it lay in the package.
    EXPECT_EQ(f.packageImage, f.hw->m_passedBios);
    EXPECT_EQ("microcode bytes", std::string(f.hw->m_passedMicrocode.begin(), f.hw->m_passedMicrocode.end()));
    EXPECT_TRUE(f.hw->m_fMicrocodeFlag);
    // Block polling: the part text runs on with the firmware's progress.
    Answer a;
    int nCalls = 0;
    do {
        // Sixty calls run with the job still going. The flag is cleared just before call 61, which
        // then answers 10000, so the counter ends at 61. The limit of 200 keeps a job that never
        // ends from hanging the test.
        if (nCalls == 60)
            f.hw->m_nStates = 0;  // the firmware clears the continue flag
        a = f.Step();
        ASSERT_EQ(0u, a.ulRet) << a.sStatus;
        f.info.m_iSeq = a.iSeq;
        ++nCalls;
    } while (a.iSeq != 10000 && nCalls < 200);
    EXPECT_EQ(61, nCalls);
    EXPECT_EQ("Updating completed", a.sPart);
    EXPECT_EQ(100u, a.ulProgress);
    // The 19 skips the key "BiosVersionFlashed=" and the 15 is the length of the expected version
    // text.
    EXPECT_EQ("V1.2.3.4 R5.6.7",
              zqtest::FileText(f.Profile()).substr(zqtest::FileText(f.Profile()).find("BiosVersionFlashed=") + 19, 15));
    // The search is case-sensitive, so the section [ovk0020.so] written by the fixture cannot
    // satisfy it: this one was added by the update.
    EXPECT_NE(std::string::npos, zqtest::FileText(f.Profile()).find("[Ovk0020.so]"));

    // After the end there is no step to run.
    for (int32_t iSeq : {10000, -10000, 3, 10005}) {
        // The end of the job discards its steps, so even 10005, which is answered with success
        // while a job runs, is refused now.
        f.info.m_iSeq = iSeq;
        const Answer after = f.Step();
        EXPECT_EQ(0xC6020000u, after.ulRet) << iSeq;
        EXPECT_EQ(-10000, after.iSeq) << iSeq;
    }
}

TEST(Ovk0020Update, WithoutMicrocodeTheImageGoesAlone)
{
    UpdateFixture f(false);
    f.Start();
    std::vector<int32_t> seqs;
    Answer a;
    // Six calls take the job through the numbers 0, 1, 4, 5, 6 and 7, and the last one passes the
    // image. The numbering is the same as with microcode: the microcode step stays in the list and
    // has nothing to pass.
    for (int i = 0; i < 6; ++i) {
        a = f.Step();
        ASSERT_EQ(0u, a.ulRet) << a.sStatus;
        seqs.push_back(a.iSeq);
        f.info.m_iSeq = a.iSeq;
    }
    EXPECT_EQ((std::vector<int32_t>{1, 4, 5, 6, 7, 8}), seqs);
    EXPECT_EQ(f.packageImage, f.hw->m_passedBios);
    EXPECT_TRUE(f.hw->m_passedMicrocode.empty());
    EXPECT_FALSE(f.hw->m_fMicrocodeFlag);
}

TEST(Ovk0020Update, ReservedAndNegativeNumbers)
{
    UpdateFixture f;
    f.Start();
    Answer a = f.Step();  // 1
    // 10005 runs no step. It repeats the current number and part, asks for no file, and leaves the
    // job where it was.
    f.info.m_iSeq = 10005;
    a = f.Step();
    EXPECT_EQ(0u, a.ulRet);
    EXPECT_EQ(1, a.iSeq);
    EXPECT_EQ("Preparing update files", a.sPart);
    EXPECT_EQ(0u, a.ulLoc);
    // A negative number runs the step and reports neither number nor part.
    f.info.m_iSeq = -3;
    f.info.m_csPartInfo = "host";
    a = f.Step();
    EXPECT_EQ(0u, a.ulRet);
    EXPECT_EQ(-3, a.iSeq);
    EXPECT_EQ("*.*", a.sNext);
    // The host has to set the next number itself here, as the answer still holds -3. That call 4
    // then asks for the microcode file shows that the negative call did its work.
    f.info.m_iSeq = 4;
    a = f.Step();
    EXPECT_EQ(5, a.iSeq);
    EXPECT_EQ("P6_INTEL.ALL", a.sNext);
}

TEST(Ovk0020Update, StartRefusals)
{
    // The hardware state is changed only after the fixture's check has passed, so the refusal
    // comes from the first update step. A chip card counts as write protection. A flash of 99
    // bytes fails like one of size 0, since its block size rounds down to 0.
    const struct {
        const char* pszName;
        void (*pfnSet)(CFakeHardware&);
        uint32_t ulRet;
        const char* pszPart;
        const char* pszStatus;
    } cases[] = {
        {"TXT", [](CFakeHardware& h) { h.m_fTxt = true; }, 0xC60D0000, "Checking hardware",
         "No update action possible with TXT processor extension enabled"},
        {"write-protected", [](CFakeHardware& h) { h.m_fWriteProtected = true; }, 0xC6040000, "Checking hardware",
         "Flash device is write protected"},
        {"chip card", [](CFakeHardware& h) { h.m_fChipCard = true; }, 0xC6040000, "Checking hardware",
         "Flash device is write protected"},
        {"no size", [](CFakeHardware& h) { h.m_Flash.ulFlashSize = 0; }, 0xC6020000, "", "Accessor TYXO not ready"},
        {"99 bytes", [](CFakeHardware& h) { h.m_Flash.ulFlashSize = 99; }, 0xC6020000, "", "Accessor TYXO not ready"},
    };
    for (const auto& c : cases) {
        UpdateFixture f;
        c.pfnSet(*f.hw);
        f.Start();
        const Answer a = f.Step();
        EXPECT_EQ(c.ulRet, a.ulRet) << c.pszName;
        EXPECT_EQ(-10000, a.iSeq) << c.pszName;
        EXPECT_EQ(c.pszPart, a.sPart) << c.pszName;
        EXPECT_EQ(c.pszStatus, a.sStatus) << c.pszName;
        // The refused start must leave nothing to go on with, so a host that carries on with step
        // 1 is turned away too.
        f.info.m_iSeq = 1;
        EXPECT_EQ(0xC6020000u, f.Step().ulRet) << c.pszName;  // no step list
    }
    // A module without hardware, profile or check must refuse the call instead of reaching for a
    // missing object.
    COvk0020ModuleExt bare;
    COvkUpdateInfo info;
    EXPECT_EQ(0xC6020000u, bare.OVK_DoBiosUpdate(info, nullptr, 0));
}

// Runs the job up to the call that loads the BIOS file and answers that call.
Answer UpToBiosFile(UpdateFixture& f)
{
    f.Start();
    Answer a;
    // These five calls use the numbers 0, 1, 4, 5 and 6, and the one behind the loop is number 7.
    // As info keeps the 7, callers that go on set 8 themselves.
    for (int i = 0; i < 5; ++i) {
        a = f.Step();
        // 0x86080000 is the warning about a missing microcode file and does not stop the job. Any
        // other non-zero result is handed back early.
        if (a.ulRet != 0 && a.ulRet != 0x86080000u)
            return a;
        f.info.m_iSeq = a.iSeq;
    }
    return f.Step();
}

TEST(Ovk0020Update, StepFailures)
{
    {
        // The microcode file is not there: a warning, the update goes on without it.
        UpdateFixture f;
        // The file goes after the check has seen it, so the job still has it in its plan and finds
        // it missing only at step 5.
        unlink((f.Package() + "/P6_INTEL.ALL").c_str());
        f.Start();
        Answer a;
        for (int i = 0; i < 4; ++i) {
            a = f.Step();
            f.info.m_iSeq = a.iSeq;
        }
        EXPECT_EQ(0x86080000u, a.ulRet);
        EXPECT_EQ("No file found for micro code update", a.sStatus);
        EXPECT_EQ(6, a.iSeq);
        // The warning belongs to one answer only: the next call starts with an empty status.
        a = f.Step();
        EXPECT_EQ(0u, a.ulRet);
        EXPECT_EQ("", a.sStatus);
        f.info.m_iSeq = a.iSeq;
        a = f.Step();
        EXPECT_EQ(0u, a.ulRet);
        EXPECT_TRUE(f.hw->m_passedMicrocode.empty());
    }
    {
        UpdateFixture f;
        f.hw->m_fPass = false;
        const Answer a = UpToBiosFile(f);
        EXPECT_EQ(0xC6020000u, a.ulRet);
        EXPECT_EQ("Can not write BIOS image to flash device", a.sStatus);
    }
    {
        // The BIOS file carries another image than the one judged.
        UpdateFixture f;
        BiosRecipe other = Newer();
        other.biosId[3] = 7;
        // The file keeps its name and differs only in the BIOS id, so the name alone is not
        // enough. The refusal comes before the hardware gets any data, which m_nPasses proves.
        zqbios::WriteFile(f.Package() + "/D1234-A1.UPD", zqbios::SmallImage(other));
        const Answer a = UpToBiosFile(f);
        EXPECT_EQ(0xC6050000u, a.ulRet);
        EXPECT_EQ("Can't load BIOS file", a.sStatus);
        EXPECT_EQ(0, f.hw->m_nPasses);
    }
    {
        UpdateFixture f;
        unlink((f.Package() + "/D1234-A1.UPD").c_str());
        const Answer a = UpToBiosFile(f);
        EXPECT_EQ(0xC6050000u, a.ulRet);
        EXPECT_EQ(0, f.hw->m_nPasses);
    }
    {
        UpdateFixture f;
        // Loading still succeeds here; the failure shows up only in call 8, which starts the
        // flashing.
        f.hw->m_fStart = false;
        UpToBiosFile(f);
        f.info.m_iSeq = 8;
        const Answer a = f.Step();
        EXPECT_EQ(0xC6020000u, a.ulRet);
        EXPECT_EQ("Can not write BIOS image to flash device", a.sStatus);
    }
    {
        UpdateFixture f;
        // This failure comes one call later still, in call 9. No block has been written by then,
        // so the status is the plain text without the addition about a partly written flash.
        f.hw->m_fContinueOk = false;
        UpToBiosFile(f);
        f.info.m_iSeq = 8;
        f.Step();
        f.info.m_iSeq = 9;
        const Answer a = f.Step();
        EXPECT_EQ(0xC6020000u, a.ulRet);
        EXPECT_EQ("Can not write BIOS image to flash device", a.sStatus);
    }
}

TEST(Ovk0020Update, FailureAfterAWrittenBlockSaysTheFlashMayBePartlyWritten)
{
    // The state moves at the second poll: a block is written; the fifth poll fails.
    UpdateFixture f;
    f.hw->m_nFailAtPoll = 5;
    UpToBiosFile(f);
    f.info.m_iSeq = 8;
    f.Step();
    f.info.m_iSeq = 9;
    Answer a = f.Step();
    // The number stays at 9, as repeating it simply polls on. The loop allows five more calls,
    // enough to reach the failing poll, and stops at the first error.
    for (int n = 0; n < 5 && a.ulRet == 0; ++n)
        a = f.Step();
    EXPECT_EQ(0xC6020000u, a.ulRet);
    EXPECT_EQ(std::string("Can not write BIOS image to flash device ") + OVK2_TEXT_FLASH_PARTLY_WRITTEN, a.sStatus);
}

TEST(Ovk0020Update, ContinueFlagClearedAtTheFirstPoll)
{
    UpdateFixture f;
    f.hw->m_fClearAtFirstPoll = true;
    UpToBiosFile(f);
    f.info.m_iSeq = 8;
    f.Step();
    f.info.m_iSeq = 9;
    const Answer a = f.Step();
    EXPECT_EQ(0u, a.ulRet);
    EXPECT_EQ(10000, a.iSeq);
    // A cleared continue flag means the job is finished, even if no progress was ever seen. One
    // poll must settle it, without waiting for the timeout.
    EXPECT_EQ(1u, f.hw->m_nPolls);
    EXPECT_EQ("Updating completed", a.sPart);
}

TEST(Ovk0020Update, ProgressStateThatNeverMovesEndsAfterTheTimeout)
{
    UpdateFixture f(true, "[ovk0020.so]\nBlockProgressTimeout=1\n");
    EXPECT_EQ(1u, f.m.BlockProgressTimeoutGet());
    f.hw->m_nPollsPerState = 0;  // state 0 for ever, continue set
    UpToBiosFile(f);
    f.info.m_iSeq = 8;
    f.Step();
    f.info.m_iSeq = 9;
    // A single call does all the waiting: it keeps polling until the timeout has passed, which is
    // why more than 10 polls are counted below.
    const Answer a = f.Step();
    EXPECT_EQ(0xC6020000u, a.ulRet);
    // The firmware took the block calls: whatever its state says, it may have written.
    EXPECT_EQ(std::string("Can not write BIOS image to flash device ") + OVK2_TEXT_FLASH_PARTLY_WRITTEN, a.sStatus);
    EXPECT_GT(f.hw->m_nPolls, 10u);
    // An empty profile shows the default that applies when the key is missing.
    ModuleFixture d("");
    EXPECT_EQ(600u, d.m.BlockProgressTimeoutGet());
}

}  // namespace
