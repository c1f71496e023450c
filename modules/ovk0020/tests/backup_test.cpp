// The BIOS backup, the NVRAM update and the microcode update of ovk0020 on the
// hardware object of the tests.
#include <cstdio>

#include "Ovk0020TestUtil.h"
#include "OvkHostDeliver.h"

using namespace ovk20test;

namespace {

::testing::Environment* const s_pBackupTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6));

// Adds an NVRAM image and a destination folder to the installed module. One COvkBackInfo serves
// all calls of a test, while the caller carries the step number: it passes 0 first and then the
// number of the answer before.
struct BackupFixture : ModuleFixture {
    BackupFixture()
    {
        hw->m_nvram = NvramFile(3, "boot order");
        mkdir(Dest().c_str(), 0700);
    }
    std::string Dest() const { return dir / "backup"; }
    // Fills the Answer by hand instead of through Call: the members for a requested file are not
    // read, so ulLoc is 0 and sNext stays empty. Version, step number and destination are written
    // before each call.
    Answer Step(int32_t iSeq)
    {
        info.m_dwVersion = 220;
        info.m_iSeq = iSeq;
        info.m_csDestPath = Dest().c_str();
        Answer a;
        a.ulRet = m.OVK_DoBiosBackup(info);
        a.iSeq = info.m_iSeq;
        a.ulProgress = info.m_ulProgress;
        a.ulLoc = 0;
        a.sPart = static_cast<const char*>(info.m_csPartInfo);
        a.sStatus = static_cast<const char*>(info.m_csStatusInfo);
        return a;
    }
    COvkBackInfo info;
};

TEST(Ovk0020Backup, FilesOfTheBackupAndTheirJudgement)
{
    BackupFixture f;
    // A flash of three 64 KiB blocks: three steps of the flash read.
    f.hw->m_flash.resize(3 * 65536, 0xFF);
    f.hw->m_Flash.ulFlashSize = static_cast<uint32_t>(f.hw->m_flash.size());
    // Each row is the answer to a call made with the step number of the row before, the first with
    // 0. The three blocks take one call, from 1 to 4, one number for each block. Up to the last
    // row the progress is (iSeq - 1) * 20, so 4 gives 60 and 5 gives 80.
    const struct {
        int32_t iSeq;
        uint32_t ulProgress;
        const char* pszPart;
    } expected[] = {
        {1, 0, "Archivating BIOS"},
        {4, 60, "Archivating NVRAM"},
        {5, 80, "Saving files"},
        {10000, 100, "Archivating completed"},
    };
    int32_t iSeq = 0;
    for (const auto& e : expected) {
        const Answer a = f.Step(iSeq);
        ASSERT_EQ(0u, a.ulRet) << iSeq << " " << a.sStatus;
        EXPECT_EQ(e.iSeq, a.iSeq);
        EXPECT_EQ(e.ulProgress, a.ulProgress) << e.iSeq;
        EXPECT_EQ(e.pszPart, a.sPart) << e.iSeq;
        iSeq = a.iSeq;
    }
    // No BIOS update file name in the flash information: the names of the board.
    EXPECT_EQ(f.hw->m_flash, zqtest::FileBytes(f.Dest() + "/D1234.UPD"));
    EXPECT_EQ(NvramFile(3, "boot order"), zqtest::FileBytes(f.Dest() + "/C1234.NVU"));
    const std::string sXml = zqtest::FileText(f.Dest() + "/BupInfo.xml");
    size_t at = 0;
    for (const char* pszToken :
         {"<manufacturer>Quorvel Technology Solutions (QLT)</manufacturer>", "<systemid>1234</systemid>",
          "<biosid>V1.2.3.4 R5.6.7</biosid>", "<builddate>", "<packtype>ROMSTRIDE_320_ARCHIVE</packtype>",
          "<file>D1234.UPD</file>", "<file>C1234.NVU</file>", "<UpdateProcess>std_kvd</UpdateProcess>",
          "<ProcessVersion>1.0</ProcessVersion>",
          "<CurBiosId>0x00070605040302"
          "01</CurBiosId>",
          "<binary"}) {
        const size_t n = sXml.find(pszToken, at);
        EXPECT_NE(std::string::npos, n) << pszToken << "\n" << sXml;
        if (n != std::string::npos)
            at = n;
    }
    EXPECT_EQ(std::string::npos, sXml.find("MinBiosId"));

    // The same module judges the backup as a package of the running BIOS.
    COvkBupInfo verdict;
    std::string s = sXml;
    ASSERT_EQ(0u, f.m.OVK_CheckBupInfo(reinterpret_cast<uint8_t*>(&s[0]), static_cast<uint32_t>(s.size()), verdict));
    EXPECT_EQ(USABILITY_EQUAL_VERSION, static_cast<e_usability>(verdict.m_Usability));
    EXPECT_EQ(CONSISTENCY_COMPLETE_VALID, static_cast<e_consistency>(verdict.m_Consistency));
    EXPECT_TRUE(verdict.m_fBiosUpdate);
    EXPECT_TRUE(verdict.m_fNvramUpdate);

    // A second run into the same folder overwrites the files.
    f.hw->m_nvram = NvramFile(1, "other");
    // The info still holds the 10000 of the first run; passing 0 starts over. The ASSERT also ends
    // the loop when a failing call would never lead to 10000.
    for (iSeq = 0; iSeq != 10000;) {
        const Answer a = f.Step(iSeq);
        ASSERT_EQ(0u, a.ulRet);
        iSeq = a.iSeq;
    }
    EXPECT_EQ(NvramFile(1, "other"), zqtest::FileBytes(f.Dest() + "/C1234.NVU"));
}

// A plain file name in the flash information becomes the name of the BIOS file. One with a slash
// would lead out of the destination folder or into one below it, so D1234.UPD, the name from the
// board id, takes its place and the backup still succeeds.
TEST(Ovk0020Backup, FileNameOfTheFirmwareAndItsRefusal)
{
    const struct {
        const char* pszName;
        const char* pszFile;
    } cases[] = {{"BIOS_NEW.UPD", "BIOS_NEW.UPD"}, {"../evil.UPD", "D1234.UPD"}, {"a/b.UPD", "D1234.UPD"}};
    for (const auto& c : cases) {
        BackupFixture f;
        f.hw->m_Flash.csBiosUpdateFileName = c.pszName;
        for (int32_t iSeq = 0; iSeq != 10000;) {
            const Answer a = f.Step(iSeq);
            ASSERT_EQ(0u, a.ulRet) << c.pszName << " " << a.sStatus;
            iSeq = a.iSeq;
        }
        EXPECT_EQ(f.hw->m_flash, zqtest::FileBytes(f.Dest() + "/" + c.pszFile)) << c.pszName;
    }
}

// Each block breaks one thing. In these cases 0xC7020000 stands for hardware that is not ready or
// gives no usable data, 0xC7040000 for write protection and 0xC7050000 for a file that cannot be
// saved.
TEST(Ovk0020Backup, Failures)
{
    {
        BackupFixture f;
        f.hw->m_fWriteProtected = true;
        const Answer a = f.Step(0);
        EXPECT_EQ(0xC7040000u, a.ulRet);
        EXPECT_EQ("Checking hardware", a.sPart);
        EXPECT_EQ("Flash device is write protected", a.sStatus);
    }
    {
        BackupFixture f;
        f.hw->m_Flash.ulFlashSize = 0;
        const Answer a = f.Step(0);
        EXPECT_EQ(0xC7020000u, a.ulRet);
        EXPECT_EQ("Accessor TYXO not ready", a.sStatus);
    }
    {
        BackupFixture f;
        f.hw->m_fRetrieve = false;
        f.Step(0);
        const Answer a = f.Step(1);
        EXPECT_EQ(0xC7020000u, a.ulRet);
        EXPECT_EQ("Can not read BIOS image from flash device", a.sStatus);
    }
    {
        BackupFixture f;
        f.hw->m_nvram = Bytes(8, 0);  // no usable NVRAM image
        f.Step(0);
        f.Step(1);
        // The step that reads the NVRAM follows the last flash block. That is 1 + 3 = 4 for the
        // three blocks of the first test and 2 for the image here, which takes one block step.
        const Answer a = f.Step(2);
        EXPECT_EQ(0xC7020000u, a.ulRet);
        EXPECT_EQ("Can not read CMOS image from NVRAM", a.sStatus);
    }
    {
        // The NVRAM file cannot be written: the BIOS file written before is removed.
        BackupFixture f;
        // A folder under the name of the file makes opening it for writing fail even for root,
        // whom missing permissions would not stop.
        ASSERT_EQ(0, mkdir((f.Dest() + "/C1234.NVU").c_str(), 0700));
        int32_t iSeq = 0;
        Answer a;
        do {
            a = f.Step(iSeq);
            iSeq = a.iSeq;
        } while (a.ulRet == 0 && iSeq != 10000);
        EXPECT_EQ(0xC7050000u, a.ulRet);
        EXPECT_EQ("Can't save BIOS archive", a.sStatus);
        EXPECT_NE(0, access((f.Dest() + "/D1234.UPD").c_str(), F_OK));
        EXPECT_NE(0, access((f.Dest() + "/BupInfo.xml").c_str(), F_OK));
    }
}

// Plays the host for the update tests: it holds a package folder, has the description checked and
// then runs the steps, delivering what the module requests.
struct NvramFixture : ModuleFixture {
    explicit NvramFixture(const std::vector<std::string>& files = {"D1234.UPD", "DATA.NVU"})
    {
        mkdir(Package().c_str(), 0700);
        zqbios::WriteFile(Package() + "/DATA.NVU", NvramFile(5, "new variables"));
        // The check must come before an update, since it fills the module's list of package files,
        // from which the update takes its file names.
        EXPECT_EQ(0u, Check(files, {}));
    }
    std::string Package() const { return dir / "pkg"; }
    template <class TInfo, class F>
    Answer Step(TInfo& info, F call)
    {
        info.m_dwVersion = 220;
        info.m_csSourcePath = Source().c_str();
        Answer a = Call(info, call);
        // A location of 0 means that the module wants no file. Otherwise the file must be in the
        // source folder before the next call, which loads it from there. A file missing in the
        // package is not noticed here but by the module.
        if (a.ulLoc != 0 && !a.sNext.empty()) {
            FILE* fp = fopen("/dev/null", "w");
            OvkHostDeliver(fp, a.sNext.c_str(), a.ulLoc, Package().c_str(), nullptr, Source().c_str());
            fclose(fp);
        }
        info.m_iSeq = a.iSeq;
        return a;
    }
};

TEST(Ovk0020Nvram, WritesTheBodyOfTheFile)
{
    NvramFixture f;
    f.hw->m_ulNvramSize = 16;  // smaller than the file: still written
    COvkNvramInfo info;
    info.m_ulProgress = 77;
    auto call = [&f](COvkNvramInfo& i) { return f.m.OVK_DoNvramUpdate(i, nullptr, 0); };
    // Six calls, with the numbers 0, 1, 3, 4, 5 and 6 on entry. The fourth answer requests
    // DATA.NVU, the fifth call loads it and the sixth writes it.
    const struct {
        int32_t iSeq;
        uint32_t ulLoc;
        const char* pszNext;
        const char* pszPart;
    } expected[] = {
        {1, 0, "", "Preparing update files"},   {3, 0, "", "Preparing update files"},
        {4, 0, "", "Updating NVRAM data area"}, {5, 0x01, "DATA.NVU", "Updating NVRAM data area"},
        {6, 0, "", "Updating NVRAM data area"}, {10000, 0, "", "Updating completed"},
    };
    for (const auto& e : expected) {
        const Answer a = f.Step(info, call);
        ASSERT_EQ(0u, a.ulRet) << e.iSeq << " " << a.sStatus;
        EXPECT_EQ(e.iSeq, a.iSeq);
        EXPECT_EQ(e.ulLoc, a.ulLoc) << e.iSeq;
        EXPECT_EQ(e.pszNext, a.sNext) << e.iSeq;
        EXPECT_EQ(e.pszPart, a.sPart) << e.iSeq;
        EXPECT_EQ(77u, a.ulProgress);  // the NVRAM update reports no progress
    }
    const Bytes file = NvramFile(5, "new variables");
    EXPECT_EQ(5, f.hw->m_usStoringPolicy);
    // The file starts with the policy word of 2 bytes. The header behind it takes 2 + 2 + 5 * 4 +
    // 8 = 32 bytes, so it ends at offset 34, where the body begins.
    EXPECT_EQ(Bytes(file.begin() + 2, file.begin() + 34), f.hw->m_writtenHead);
    EXPECT_EQ(Bytes(file.begin() + 34, file.end()), f.hw->m_writtenBody);
    EXPECT_NE(std::string::npos, zqtest::FileText(f.Profile()).find("BiosVersionFlashed=V1.2.3.4 R5.6.7"));
}

TEST(Ovk0020Nvram, Failures)
{
    auto call = [](COvk0020ModuleExt& m) {
        return [&m](COvkNvramInfo& i) { return m.OVK_DoNvramUpdate(i, nullptr, 0); };
    };
    {
        NvramFixture f({"D1234.UPD"});
        COvkNvramInfo info;
        EXPECT_EQ(0xC9050000u, f.Step(info, call(f.m)).ulRet);
    }
    {
        NvramFixture f;
        f.hw->m_fWriteProtected = true;
        COvkNvramInfo info;
        const Answer a = f.Step(info, call(f.m));
        EXPECT_EQ(0xC9040000u, a.ulRet);
        EXPECT_EQ("Flash device is write protected", a.sStatus);
    }
    {
        NvramFixture f;
        f.hw->m_fNvramService = false;
        COvkNvramInfo info;
        const Answer a = f.Step(info, call(f.m));
        EXPECT_EQ(0xC9020000u, a.ulRet);
        EXPECT_EQ("Accessor TYXO not ready", a.sStatus);
    }
    {
        NvramFixture f;
        // Removed after the check has listed it: the module requests the file, the delivery finds
        // nothing, and the loading call fails.
        unlink((f.Package() + "/DATA.NVU").c_str());
        COvkNvramInfo info;
        Answer a;
        // An Answer starts with no value in ulRet, so the test for i == 0 must come first. Five
        // calls are enough, as the fifth is the loading one.
        for (int i = 0; i < 5 && (i == 0 || a.ulRet == 0); ++i)
            a = f.Step(info, call(f.m));
        EXPECT_EQ(0xC9050000u, a.ulRet);
        EXPECT_EQ("Can't load NVRAM file", a.sStatus);
    }
    {
        NvramFixture f;
        f.hw->m_fNvramWrite = false;
        COvkNvramInfo info;
        Answer a;
        for (int i = 0; i < 6 && (i == 0 || a.ulRet == 0); ++i)
            a = f.Step(info, call(f.m));
        EXPECT_EQ(0xC9020000u, a.ulRet);
        EXPECT_EQ("Can not write CMOS image to NVRAM", a.sStatus);
    }
}

struct MicroFixture : NvramFixture {
    MicroFixture() : NvramFixture({"P6_INTEL.ALL", "DATA.NVU"})
    {
        zqtest::WriteFile(Package() + "/P6_INTEL.ALL", "microcode bytes");
        hw->m_Flash.ulFlashSize = static_cast<uint32_t>(hw->m_flash.size());
    }
};

// The job reads the flash, loads the microcode file and passes both to the firmware. The first
// calls are checked one by one for their requests; the polling calls after them run in a loop with
// a limit.
TEST(Ovk0020Micro, HandsTheFlashImageAndTheMicrocodeOver)
{
    MicroFixture f;
    f.hw->m_nStates = 3;
    COvkMicroInfo info;
    auto call = [&f](COvkMicroInfo& i) { return f.m.OVK_DoMicrocodeUpdate(i, nullptr, 0); };
    Answer a = f.Step(info, call);
    ASSERT_EQ(0u, a.ulRet) << a.sStatus;
    EXPECT_EQ(1, a.iSeq);
    a = f.Step(info, call);  // the copy call
    EXPECT_EQ(4, a.iSeq);
    // The first request is a pattern in fixed spelling; the second, below, names the file as the
    // package lists it and has another location value.
    EXPECT_EQ("P6_Intel.*", a.sNext);
    EXPECT_EQ(0x3Fu, a.ulLoc);
    a = f.Step(info, call);  // the flash read
    EXPECT_EQ("Opening archive", a.sPart);
    a = f.Step(info, call);
    EXPECT_EQ("P6_INTEL.ALL", a.sNext);
    EXPECT_EQ(0x27u, a.ulLoc);
    for (int i = 0; i < 20 && a.ulRet == 0 && a.iSeq != 10000; ++i)
        a = f.Step(info, call);
    EXPECT_EQ(0u, a.ulRet) << a.sStatus;
    EXPECT_EQ(10000, a.iSeq);
    EXPECT_EQ("Updating completed", a.sPart);
    EXPECT_EQ(f.hw->m_flash, f.hw->m_passedBios);
    EXPECT_EQ("microcode bytes", std::string(f.hw->m_passedMicrocode.begin(), f.hw->m_passedMicrocode.end()));
    EXPECT_EQ(std::string::npos, zqtest::FileText(f.Profile()).find("BiosVersionFlashed"));
}

TEST(Ovk0020Micro, Failures)
{
    auto call = [](COvk0020ModuleExt& m) {
        return [&m](COvkMicroInfo& i) { return m.OVK_DoMicrocodeUpdate(i, nullptr, 0); };
    };
    {
        NvramFixture f;  // no microcode file in the package
        COvkMicroInfo info;
        const Answer a = f.Step(info, call(f.m));
        EXPECT_EQ(0xC8050000u, a.ulRet);
        EXPECT_EQ("Updating micro code", a.sPart);
        EXPECT_EQ("Micro code couldn't be updated", a.sStatus);
    }
    {
        MicroFixture f;
        f.hw->m_fChipCard = true;
        COvkMicroInfo info;
        const Answer a = f.Step(info, call(f.m));
        EXPECT_EQ(0xC8040000u, a.ulRet);
        EXPECT_EQ("Updating micro code", a.sPart);
    }
    {
        MicroFixture f;
        f.hw->m_Flash.ulFlashSize = 0;
        COvkMicroInfo info;
        EXPECT_EQ(0xC8020000u, f.Step(info, call(f.m)).ulRet);
    }
    {
        // The microcode file cannot be loaded: the job ends before the firmware's block states.
        MicroFixture f;
        // The file is in the list but not in the package folder, so the job starts and fails at
        // loading. Both counters at 0 show that nothing was handed to the firmware.
        unlink((f.Package() + "/P6_INTEL.ALL").c_str());
        COvkMicroInfo info;
        Answer a;
        for (int i = 0; i < 6 && (i == 0 || a.ulRet == 0); ++i)
            a = f.Step(info, call(f.m));
        EXPECT_EQ(0xC8050000u, a.ulRet);
        EXPECT_EQ("No file found for micro code update", a.sStatus);
        EXPECT_EQ(0, f.hw->m_nPasses);
        EXPECT_EQ(0u, f.hw->m_nPolls);
    }
    {
        MicroFixture f;
        f.hw->m_fPass = false;
        COvkMicroInfo info;
        Answer a;
        for (int i = 0; i < 6 && (i == 0 || a.ulRet == 0); ++i)
            a = f.Step(info, call(f.m));
        EXPECT_EQ(0xC8020000u, a.ulRet);
        EXPECT_EQ("Can not write BIOS image to flash device", a.sStatus);
    }
    {
        MicroFixture f;
        f.hw->m_fRetrieve = false;
        COvkMicroInfo info;
        Answer a;
        for (int i = 0; i < 4 && (i == 0 || a.ulRet == 0); ++i)
            a = f.Step(info, call(f.m));
        // The flash read, the third call, reports the code of the backup, 0xC7020000, and not one
        // of the 0xC8 codes of this operation.
        EXPECT_EQ(0xC7020000u, a.ulRet);
    }
}

}  // namespace
