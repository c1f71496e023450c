// Configuration backup and restore jobs end to end: the backup job's .nvux,
// judged on the same simulated system, is restored at runtime and as a capsule
// on disk; the restored settings are the firmware's again.
#include <string>

#include "bios_road.h"

namespace {

using road::BiosRoad;
using road::Bytes;
using road::InOrder;

const char kArchive[] = "/tmp/upd/cfg.nvux";

// Usability and consistency of the first package assessment in zqclient's output.
bool Verdict(const std::string& sOut, int& iUsability, int& iConsistency)
{
    const std::string sKey = "eCheckFileResult hex=";
    const size_t at = sOut.find(sKey);
    if (at == std::string::npos)
        return false;
    const size_t from = at + sKey.size();
    const std::string sHex = sOut.substr(from, sOut.find_first_of(" \n", from) - from);
    const Bytes b = zqtest::FromHex(sHex);
    if (b.size() < 44)
        return false;
    auto word = [&](size_t i) { return static_cast<int>(b[i] | b[i + 1] << 8 | b[i + 2] << 16 | b[i + 3] << 24); };
    iUsability = word(36);
    iConsistency = word(40);
    return true;
}

class ConfigurationRoad : public BiosRoad {
protected:
    void SetUp() override
    {
        BiosRoad::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        road::FirmwareOfTheBoard(sim, image, "01020304050607");
        sim.Set("item.5.current 01");
        sim.Set("boot.1 010203");
        // Saved at level 1; both levels may restore every area.
        sim.Set("flashinfo.43 01" "1f000000" "1f000000" "1f000000" "1f000000");
    }
    // The backup job writes the archive; afterwards the settings change.
    void BackupThenChange()
    {
        const std::string sOut = Job(std::string("-arc -o ") + kArchive + " -lf " + road::kEvents);
        InOrder(sOut, {"eFileName 'cfg.nvux'", "eJobDone"});
        EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
        const zqtest::ProgramResult list = zqtest::RunProgram({"unzip", "-l", kArchive});
        EXPECT_NE(std::string::npos, list.sOutput.find("SYSCFGDATA.SCD")) << list.sOutput;
        EXPECT_NE(std::string::npos, list.sOutput.find("BupInfo2.xml")) << list.sOutput;
        // The machine's configuration data is for root alone, whatever the umask.
        struct stat st;
        ASSERT_EQ(0, stat(kArchive, &st));
        EXPECT_EQ(0600u, st.st_mode & 0777);
        sim.Set("item.5.current 02");
        sim.Set("boot.1 03");
    }
    std::string RestoreJob()
    {
        const std::string sOut = Job(std::string("-nvu -arb -d ") + road::kUpd + " -lf " + road::kEvents);
        int iUsability = 9, iConsistency = 9;
        EXPECT_TRUE(Verdict(sOut, iUsability, iConsistency)) << sOut;
        EXPECT_EQ(0, iUsability) << "USABILITY_EQUAL_VERSION";
        EXPECT_EQ(1, iConsistency);
        InOrder(sOut, {"eFileName 'cfg.nvux'", "eAction 'Restoring system configuration data'", "eJobDone"});
        EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
        return sOut;
    }
};

TEST_F(ConfigurationRoad, BackupIsRestoredAtRuntime)
{
    sim.Set("flashinfo.42 0101");
    BackupThenChange();
    RestoreJob();
    EXPECT_EQ("01", sim.ControlText("get item.5.current"));
    EXPECT_EQ("03", sim.ControlText("get boot.1")) << "the boot order only with its own switch";
}

TEST_F(ConfigurationRoad, BackupIsRestoredAsCapsuleOnDiskAtTheRestart)
{
    sim.Set("flashinfo.42 0301");
    BackupThenChange();
    RestoreJob();
    const std::string sCapsule = std::string(road::kCapsuleFolder) + "/SYSCFGDATA.COD";
    const Bytes file = zqtest::FileBytes(sCapsule);
    ASSERT_GT(file.size(), 32u);
    EXPECT_EQ(file.size(), static_cast<size_t>(file[24] | file[25] << 8 | file[26] << 16 | file[27] << 24));
    const Bytes indications = road::EfiVar("OsIndications");
    ASSERT_FALSE(indications.empty());
    EXPECT_TRUE(indications[0] & 4);
    EXPECT_EQ("02", sim.ControlText("get item.5.current")) << "nothing restored before the restart";

    sim.Reboot();
    EXPECT_EQ("01", sim.ControlText("get item.5.current"));
    EXPECT_EQ("03", sim.ControlText("get boot.1"));
    EXPECT_NE(0, access(sCapsule.c_str(), F_OK));
    EXPECT_EQ("0100010001000000", Tag39());
}

TEST_F(ConfigurationRoad, CombinedArchiveOffersTheBiosUpdateWithTheConfiguration)
{
    sim.Set("flashinfo.42 0101");
    sim.Set("flashinfo.38 0101,0200,0300");
    BackupThenChange();
    sim.Set("flashinfo.3 01020303050607");  // the package's BIOS is newer than the running one
    BiosPackage("D3A1_new.bup", image);
    const std::string sOut = Job(std::string("--make -binp D3A1_new.bup -cinp cfg.nvux -d ") + road::kUpd + " -lf " +
                                     road::kEvents,
                                 nullptr, {"--noextlocate"});
    EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
    EXPECT_NE(std::string::npos, zqtest::FileText(road::kEvents).find("Making combined archive completed"))
        << zqtest::FileText(road::kEvents);
    const std::string sCombined = std::string(road::kUpd) + "/D3A1_new_000.bup";
    const zqtest::ProgramResult list = zqtest::RunProgram({"unzip", "-l", sCombined});
    for (const char* pszMember : {"BupInfo2.xml", "D3A1-A.ROM", "SYSCFGDATA.SCD"})
        EXPECT_NE(std::string::npos, list.sOutput.find(pszMember)) << list.sOutput;

    // The combined archive alone in a folder: the update takes the BIOS and the configuration.
    ASSERT_EQ(0, zqtest::ProgramRun({"mkdir", "-p", "/tmp/combined"}));
    ASSERT_EQ(0, zqtest::ProgramRun({"cp", sCombined, "/tmp/combined/"}));
    const std::string sUpdate = Job("-at -arb -d /tmp/combined -lf /tmp/combined/zq.log");
    InOrder(sUpdate, {"eFileName 'D3A1_new_000.bup'", "eCheckFileResult", "eAction 'Updating system BIOS'", "eJobDone"});
    EXPECT_EQ(std::string::npos, sUpdate.find("eError")) << sUpdate;
    EXPECT_EQ(image, Flash());
    EXPECT_EQ("01", sim.ControlText("get item.5.current"));
}

TEST_F(ConfigurationRoad, CapsuleOnDiskBiosUpdateCarriesTheConfigurationData)
{
    sim.Set("flashinfo.38 0100,0200,0301");
    sim.Set("flashinfo.42 0301");
    BackupThenChange();
    ASSERT_EQ(0, zqtest::ProgramRun({"unzip", "-q", "-o", kArchive, "SYSCFGDATA.SCD", "-d", "/tmp/scd"}));
    const Bytes scd = zqtest::FileBytes("/tmp/scd/SYSCFGDATA.SCD");
    ASSERT_FALSE(scd.empty());
    zqtest::ProgramRun({"rm", "-f", kArchive});
    sim.Set("flashinfo.3 01020303050607");
    BiosPackage("D3A1_new.bup", image,
                {{"SYSCFGDATA.SCD", scd, {"Logo", "Passwords", "SetupSettings", "SystemData"}}});
    const std::string sOut = UpdateJob();
    InOrder(sOut, {"eCheckFileResult", "eAction 'Updating system BIOS'", "eJobDone"});
    EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
    for (const char* pszName : {"/D3A1-A.COD", "/SYSCFGDATA.COD"})
        EXPECT_EQ(0, access((std::string(road::kCapsuleFolder) + pszName).c_str(), F_OK)) << pszName;
    EXPECT_NE(image, Flash());
    EXPECT_EQ("02", sim.ControlText("get item.5.current"));

    sim.Reboot();
    EXPECT_EQ(image, Flash());
    EXPECT_EQ("01", sim.ControlText("get item.5.current"));
    EXPECT_EQ("0100010001000000", Tag39());
}

}  // namespace
