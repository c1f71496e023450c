// Configuration backup and restore jobs end to end: the backup job's .nvux,
// judged on the same simulated system, is restored at runtime and as a capsule
// on disk; the restored settings are the firmware's again; no archive, capsule
// or firmware store of a road run with a password holds that password.
#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "bios_road.h"

namespace {

using road::BiosRoad;
using road::Bytes;
using road::InOrder;

// Drives backup, restore and combined update jobs through Job() and judges them by the client's
// output and by the state of the simulator. SetUp saves item 5 as 01 and boot.1 as 010203;
// BackupThenChange archives that state here and then sets 02 and 03, so reading 01 later proves a
// restore and 02 proves that none has happened yet. The value of flashinfo.42 decides the path:
// with 0101 the setting is back when the job ends, with 0301 a capsule file waits for
// sim.Reboot(). The password test runs both paths and searches the folders they write to.
const char kArchive[] = "/tmp/upd/cfg.nvux";

// Usability and consistency of the first package assessment in zqclient's output.
bool Verdict(const std::string& sOut, int& iUsability, int& iConsistency)
{
    // On false both outputs keep the caller's values, so a caller presets them to something no
    // verdict gives.
    const std::string sKey = "eCheckFileResult hex=";
    const size_t at = sOut.find(sKey);
    if (at == std::string::npos)
        return false;
    const size_t from = at + sKey.size();
    // If the hex text ends the output, find_first_of gives npos and the count becomes huge; substr
    // cuts it at the end of the string.
    const std::string sHex = sOut.substr(from, sOut.find_first_of(" \n", from) - from);
    const Bytes b = zqtest::FromHex(sHex);
    // The second word ends at byte 43, so 44 bytes are the least that may be indexed below.
    if (b.size() < 44)
        return false;
    // Little-endian words: the bytes 01 00 00 00 give 1.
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
        // A skip or fatal failure in the base SetUp returns from that function alone, so it has to
        // be asked for here before the simulator is used.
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
        // InOrder looks for the expected lines; an error line between them has to be excluded
        // separately.
        EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
        const zqtest::ProgramResult list = zqtest::RunProgram({"unzip", "-l", kArchive});
        EXPECT_NE(std::string::npos, list.sOutput.find("SYSCFGDATA.SCD")) << list.sOutput;
        EXPECT_NE(std::string::npos, list.sOutput.find("BupInfo2.xml")) << list.sOutput;
        // The machine's configuration data is for root alone, whatever the umask.
        struct stat st;
        // A fatal failure here leaves this helper but not the test, and the settings then stay as
        // they were saved.
        ASSERT_EQ(0, stat(kArchive, &st));
        // The mask drops the file type bits of st_mode and keeps the permissions.
        EXPECT_EQ(0600u, st.st_mode & 0777);
        sim.Set("item.5.current 02");
        sim.Set("boot.1 03");
    }
    std::string RestoreJob()
    {
        const std::string sOut = Job(std::string("-nvu -arb -d ") + road::kUpd + " -lf " + road::kEvents);
        // Neither expected value is 9, so an assessment missing from the output cannot pass for a
        // good one.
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
    // With 0101 the restore takes effect within the job; the capsule tests set 0301 instead.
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
    // The capsule carries the name of the archive's SYSCFGDATA.SCD with another extension.
    const std::string sCapsule = std::string(road::kCapsuleFolder) + "/SYSCFGDATA.COD";
    const Bytes file = zqtest::FileBytes(sCapsule);
    // Fatal, because the next check indexes up to byte 27.
    ASSERT_GT(file.size(), 32u);
    // The UEFI capsule header holds the size of the whole capsule, header included, as a
    // little-endian word at offset 24. A file of 300 bytes has 2c 01 00 00 there.
    EXPECT_EQ(file.size(), static_cast<size_t>(file[24] | file[25] << 8 | file[26] << 16 | file[27] << 24));
    const Bytes indications = road::EfiVar("OsIndications");
    ASSERT_FALSE(indications.empty());
    // Bit 2 of OsIndications is the UEFI request to process capsule files from the disk at the
    // next boot; without it the stored file would just lie there.
    EXPECT_TRUE(indications[0] & 4);
    EXPECT_EQ("02", sim.ControlText("get item.5.current")) << "nothing restored before the restart";

    sim.Reboot();
    EXPECT_EQ("01", sim.ControlText("get item.5.current"));
    EXPECT_EQ("03", sim.ControlText("get boot.1"));
    // The restart has to consume the file, or a later restart could apply the same settings again.
    EXPECT_NE(0, access(sCapsule.c_str(), F_OK));
    EXPECT_EQ("0100010001000000", Tag39());
}

TEST_F(ConfigurationRoad, RestoreWhoseArmingFailsLeavesNoCapsuleFile)
{
    sim.Set("flashinfo.42 0301");
    BackupThenChange();
    std::string sOut;
    {
        // The guard lives just for the failing job. The restore at the end of the test has to
        // write OsIndications again, so the guard must be gone by then.
        road::EfiVarsReadOnly readOnly;
        // Calls Job directly because RestoreJob expects output without eError.
        sOut = Job(std::string("-nvu -arb -d ") + road::kUpd + " -lf " + road::kEvents);
    }
    // eJobDone also follows a failed job, so it is no sign of success by itself; the error line
    // and the code below are.
    InOrder(sOut, {"eAction 'Restoring system configuration data'",
                   "eError 'Restoring system configuration data failed'", "eJobDone"});
    EXPECT_EQ("0xcf020000", FailedWith());
    EXPECT_NE(std::string::npos,
              zqtest::FileText(road::kModuleTrace).find("SYSCFGDATA.COD' of the failed job removed"));
    // The capsule is stored before the arming fails, so the job has to take it back. A file left
    // here could be applied by a restart after some later job has set the indication.
    EXPECT_EQ("", road::CapsuleFolderList());
    sim.Reboot();
    EXPECT_EQ("02", sim.ControlText("get item.5.current")) << "nothing restored by the restart";

    // The next restore stores its capsule under the same name and is applied alone.
    RestoreJob();
    // Compares the whole listing, so a second capsule under another name would fail the test too.
    EXPECT_EQ("SYSCFGDATA.COD\n", road::CapsuleFolderList());
    sim.Reboot();
    EXPECT_EQ("01", sim.ControlText("get item.5.current"));
    EXPECT_EQ("0100010001000000", Tag39());
}

TEST_F(ConfigurationRoad, CombinedArchiveOffersTheBiosUpdateWithTheConfiguration)
{
    sim.Set("flashinfo.42 0101");
    sim.Set("flashinfo.38 0101,0200,0300");
    BackupThenChange();
    // The fourth byte drops from the 04 given in SetUp to 03.
    sim.Set("flashinfo.3 01020303050607");  // the package's BIOS is newer than the running one
    BiosPackage("D3A1_new.bup", image);
    // Joins the BIOS package and the configuration archive from the same folder into a new
    // package; the result takes the BIOS package's name with _000 added.
    const std::string sOut = Job(std::string("--make -binp D3A1_new.bup -cinp cfg.nvux -d ") + road::kUpd + " -lf " +
                                     road::kEvents,
                                 nullptr, {"--noextlocate"});
    EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
    EXPECT_NE(std::string::npos, zqtest::FileText(road::kEvents).find("Making combined archive completed"))
        << zqtest::FileText(road::kEvents);
    const std::string sCombined = std::string(road::kUpd) + "/D3A1_new_000.bup";
    const zqtest::ProgramResult list = zqtest::RunProgram({"unzip", "-l", sCombined});
    // The merged package has to hold one description file for both parts, the ROM and the
    // configuration data.
    for (const char* pszMember : {"BupInfo2.xml", "D3A1-A.ROM", "SYSCFGDATA.SCD"})
        EXPECT_NE(std::string::npos, list.sOutput.find(pszMember)) << list.sOutput;

    // The combined archive alone in a folder: the update takes the BIOS and the configuration.
    ASSERT_EQ(0, zqtest::ProgramRun({"mkdir", "-p", "/tmp/combined"}));
    // The update folder still holds the two source files. A separate folder makes sure the job can
    // take the configuration from the combined package alone.
    ASSERT_EQ(0, zqtest::ProgramRun({"cp", sCombined, "/tmp/combined/"}));
    const std::string sUpdate = Job("-at -arb -d /tmp/combined -lf /tmp/combined/zq.log");
    InOrder(sUpdate, {"eFileName 'D3A1_new_000.bup'", "eCheckFileResult", "eAction 'Updating system BIOS'", "eJobDone"});
    EXPECT_EQ(std::string::npos, sUpdate.find("eError")) << sUpdate;
    // No restart comes before these checks: with 0101 in both flash information entries, the BIOS
    // and the settings are written while the job runs.
    EXPECT_EQ(image, Flash());
    EXPECT_EQ("01", sim.ControlText("get item.5.current"));
}

TEST_F(ConfigurationRoad, CapsuleOnDiskBiosUpdateCarriesTheConfigurationData)
{
    // The last entry is 0301 here and the first 0100, the reverse of the runtime case above, so
    // the BIOS goes by capsule as well.
    sim.Set("flashinfo.38 0100,0200,0301");
    sim.Set("flashinfo.42 0301");
    BackupThenChange();
    // Takes the configuration data out of the backup so that it can be packed into the BIOS
    // package as an extra member.
    ASSERT_EQ(0, zqtest::ProgramRun({"unzip", "-q", "-o", kArchive, "SYSCFGDATA.SCD", "-d", "/tmp/scd"}));
    const Bytes scd = zqtest::FileBytes("/tmp/scd/SYSCFGDATA.SCD");
    ASSERT_FALSE(scd.empty());
    // Without the archive in the update folder, the settings can come back only through the
    // package.
    zqtest::ProgramRun({"rm", "-f", kArchive});
    sim.Set("flashinfo.3 01020303050607");
    BiosPackage("D3A1_new.bup", image,
                {{"SYSCFGDATA.SCD", scd, {"Logo", "Passwords", "SetupSettings", "SystemData"}}});
    const std::string sOut = UpdateJob();
    InOrder(sOut, {"eCheckFileResult", "eAction 'Updating system BIOS'", "eJobDone"});
    EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
    // Two capsules have to wait side by side, one for the BIOS and one for the configuration.
    for (const char* pszName : {"/D3A1-A.COD", "/SYSCFGDATA.COD"})
        EXPECT_EQ(0, access((std::string(road::kCapsuleFolder) + pszName).c_str(), F_OK)) << pszName;
    // Also shows that the flash differs from the image beforehand, so the equality after the
    // restart means something.
    EXPECT_NE(image, Flash());
    EXPECT_EQ("02", sim.ControlText("get item.5.current"));

    sim.Reboot();
    EXPECT_EQ(image, Flash());
    EXPECT_EQ("01", sim.ControlText("get item.5.current"));
    EXPECT_EQ("0100010001000000", Tag39());
}

// The forms a password could take on its way: the text (any case), the scan
// codes the road sends it in (they know no case), UTF-16.
std::vector<Bytes> PasswordForms(const std::string& sText)
{
    // Both tables run in parallel: the place of a key in the string is the index of its code, so a
    // at 0 gives 0x1E.
    static const char s_szKeys[] = "abcdefghijklmnopqrstuvwxyz1234567890";
    static const uint8_t s_aucCodes[] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26,
                                         0x32, 0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D,
                                         0x15, 0x2C, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
    Bytes lower, upper, scan, utf16;
    for (char c : sText) {
        // The cast matters because tolower is undefined for negative char values other than EOF.
        const char l = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        lower.push_back(static_cast<uint8_t>(l));
        upper.push_back(static_cast<uint8_t>(toupper(static_cast<unsigned char>(c))));
        // Only letters and digits have an entry, so a password given here has to consist of these.
        scan.push_back(s_aucCodes[strchr(s_szKeys, l) - s_szKeys]);
        utf16.push_back(static_cast<uint8_t>(c));
        // Low byte first, without byte order mark or terminator, so the form also matches inside a
        // longer string: Z becomes 5a 00.
        utf16.push_back(0);
    }
    return {Bytes(sText.begin(), sText.end()), lower, upper, scan, utf16};
}

// Every regular file below the folders, archives unpacked beside them; the
// files that hold one of the forms.
std::vector<std::string> FilesHolding(const std::vector<std::string>& folders, const std::vector<Bytes>& forms)
{
    // The counter gives each call its own unpack folder; members unpacked by an earlier scan do
    // not mix with the new ones.
    static int s_nScan = 0;
    const std::string sUnpacked = "/tmp/leakscan" + std::to_string(++s_nScan);
    std::vector<std::string> files, holding;
    for (const std::string& sFolder : folders) {
        const zqtest::ProgramResult found = zqtest::RunProgram({"find", sFolder, "-type", "f"});
        std::istringstream ss(found.sOutput);
        for (std::string s; std::getline(ss, s);)
            files.push_back(s);
    }
    // Walks by index because the list grows during the loop and push_back would invalidate
    // iterators. Appended members get their turn too, so an archive inside an archive is also
    // unpacked.
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string sFile = files[i];  // a copy: unpacked members are appended
        const size_t nDot = sFile.rfind('.');
        const std::string sExt = nDot == std::string::npos ? "" : sFile.substr(nDot);
        if (sExt == ".bup" || sExt == ".nvux") {
            // The index keeps archives apart, since several hold members of the same name such as
            // BupInfo2.xml.
            const std::string sInto = sUnpacked + "/" + std::to_string(i);
            EXPECT_EQ(0, zqtest::ProgramRun({"mkdir", "-p", sInto}));
            EXPECT_EQ(0, zqtest::ProgramRun({"unzip", "-q", "-o", sFile, "-d", sInto})) << sFile;
            const zqtest::ProgramResult found = zqtest::RunProgram({"find", sInto, "-type", "f"});
            std::istringstream ss(found.sOutput);
            for (std::string s; std::getline(ss, s);)
                files.push_back(s);
        }
        // An archive is searched as it is too, which covers its member names and uncompressed
        // parts; compressed data shows its text only in the unpacked members.
        const Bytes data = zqtest::FileBytes(sFile);
        // A hit at offset 0 counts, and the first matching form ends the search so that a file is
        // listed once.
        for (const Bytes& form : forms)
            if (zqbios::Find(data, form.data(), form.size()) >= 0) {
                holding.push_back(sFile);
                break;
            }
    }
    return holding;
}

TEST_F(ConfigurationRoad, PasswordOfTheJobsIsInNoArchiveCapsuleOrFirmwareStore)
{
    // Upper and lower case letters are mixed so that the typed, lower and upper forms differ from
    // each other.
    const char kPassword[] = "Zq7Right";
    const std::string sPwd = std::string(" -pwd ") + kPassword;
    sim.Set(std::string("setup.password ") + kPassword);
    // The module installs before a job hands over the password: it reads the flash information without it.
    sim.Set("flash.password.empty allow");
    sim.Set("flashinfo.38 0100,0200,0301");
    sim.Set("flashinfo.42 0301");
    const std::vector<Bytes> forms = PasswordForms(kPassword);
    const std::vector<std::string> scanned = {road::kUpd, road::kEsp, road::kEfiVars, sim.StateDir()};
    // The baseline: if the simulator wrote the password into its own state folder, a later hit
    // would say nothing about the jobs.
    ASSERT_EQ(std::vector<std::string>{}, FilesHolding(scanned, forms)) << "nothing before the jobs";

    // The backup, then a capsule-on-disk BIOS update carrying its configuration
    // data (the passwords area too), then the restart and a runtime restore.
    std::string sOut = Job(std::string("-arc -o ") + kArchive + " -lf " + road::kEvents + sPwd);
    InOrder(sOut, {"eFileName 'cfg.nvux'", "eJobDone"});
    EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
    ASSERT_EQ(0, zqtest::ProgramRun({"unzip", "-q", "-o", kArchive, "SYSCFGDATA.SCD", "-d", "/tmp/scd"}));
    const Bytes scd = zqtest::FileBytes("/tmp/scd/SYSCFGDATA.SCD");
    zqtest::ProgramRun({"rm", "-rf", "/tmp/scd"});
    sim.Set("flashinfo.3 01020303050607");
    BiosPackage("D3A1_new.bup", image,
                {{"SYSCFGDATA.SCD", scd, {"Logo", "Passwords", "SetupSettings", "SystemData"}}});
    sOut = UpdateJob(sPwd);
    InOrder(sOut, {"eAction 'Updating system BIOS'", "eJobDone"});
    EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
    // The scan below has to run while the capsule is still on the disk, since the restart removes
    // it.
    EXPECT_EQ(0, access((std::string(road::kCapsuleFolder) + "/SYSCFGDATA.COD").c_str(), F_OK));
    EXPECT_EQ(std::vector<std::string>{}, FilesHolding(scanned, forms)) << "archives, capsules, firmware stores";

    sim.Reboot();
    EXPECT_EQ(image, Flash());
    EXPECT_EQ("0100010001000000", Tag39());
    // Leaves the backup archive for the restore job, without the BIOS package that also carries
    // configuration data.
    zqtest::ProgramRun({"rm", "-f", std::string(road::kUpd) + "/D3A1_new.bup"});
    sim.Set("flashinfo.42 0101");
    // The restart has already brought back 01, so the setting has to change again for the runtime
    // restore to be visible.
    sim.Set("item.5.current 02");
    sOut = Job(std::string("-nvu -arb -d ") + road::kUpd + " -lf " + road::kEvents + sPwd);
    InOrder(sOut, {"eAction 'Restoring system configuration data'", "eJobDone"});
    EXPECT_EQ(std::string::npos, sOut.find("eError")) << sOut;
    EXPECT_EQ("01", sim.ControlText("get item.5.current"));
    EXPECT_EQ(std::vector<std::string>{}, FilesHolding(scanned, forms)) << "after the restore";
    // The password restored is the firmware's again: a job with another one is refused.
    sOut = Job(std::string("-nvu -arb -d ") + road::kUpd + " -lf " + road::kEvents + " -pwd Zq7Wrong");
    EXPECT_NE(std::string::npos, sOut.find("eError")) << sOut;
}

}  // namespace
