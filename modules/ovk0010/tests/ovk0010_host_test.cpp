// The built ovk0010.so end to end: the 32-bit host runs Init, OVK_Install
// against the 32-bit service libraries (their device nodes answered by the
// shim from fixtures), module information, texts, package checks and
// OVK_Uninstall, inside the 64-bit zqsandbox under qemu-i386.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "../../../services/kybdata/tests/KybDataFixture.h"
#include "CBupInfo.h"
#include "COmfBios.h"
#include "COmfCmos.h"
#include "COmfNvRam.h"
#include "CmosChecksum.h"
#include "MicrocodeTestUtil.h"
#include "Ovk0010AmdFixture.h"
#include "Ovk0010Fixture.h"
#include "Ovk0010TransferFixture.h"
#include "Ovk2Status.h"
#include "ZqFiles.h"
#include "ZqProgram.h"
#include "ZqTempDir.h"

namespace {

// The machine of each test: board and BIOS identification words, placed in the SMBIOS structures,
// in the OMF headers and in the expected texts alike. BIOS comes to 0x10010200; the newer package
// version used below differs only in the middle field, 0x21 instead of 0x20, which gives
// 0x10010A00.
const uint32_t BOARD = 0x00001234;
const uint32_t BIOS = (1u << 28) | (0x20u << 11) | (2u << 8);

// Streaming the buffer leaves the state flags of the input stream alone, so in.good() tells
// whether the source opened. An empty source counts as a failure too, because inserting no
// characters sets the fail bit of the output. The close comes before the check so that a failed
// flush is noticed, and the mode is set only on a complete copy.
bool Copy(const std::string& sFrom, const std::string& sTo, mode_t mode)
{
    std::ifstream in(sFrom, std::ios::binary);
    std::ofstream out(sTo, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    return in.good() && out.good() && chmod(sTo.c_str(), mode) == 0;
}

// Creates each prefix of each path in turn: "opt/tallvine/share" gives "opt", "opt/tallvine" and
// then the whole path, when the search for a slash returns npos. The mkdir results are ignored
// because the paths share prefixes that exist from the second path on; a directory that is really
// absent shows up when a file is written into it.
void Dirs(const std::string& sRoot, const std::vector<std::string>& dirs)
{
    for (const std::string& d : dirs) {
        std::string sPath = sRoot;
        size_t nPos = 0;
        while (nPos != std::string::npos) {
            nPos = d.find('/', nPos + 1);
            sPath = sRoot + "/" + d.substr(0, nPos);
            mkdir(sPath.c_str(), 0755);
        }
    }
}

// Builds the text of a BupInfo.xml for the given BIOS file. The binary token carries an OMF
// header: one made here from BOARD and ulBios, or the caller's, which replaces it whole. Tests
// that also write a real image pass the image's own header, so that the description and the file
// agree.
std::string Ovk0010HostDescription(uint32_t ulBios, const std::string& sBiosFile, const uint8_t* pHeader = nullptr,
                                   const std::vector<std::string>& extraFiles = {})
{
    COmfBios omf;
    omf.HeaderInit(BOARD, ulBios);
    omf.HeaderGet()->record_type = OMF_RT_PLAIN;
    omf.HeaderGet()->update_block = 1;
    // From here ulBios and the two fields set above no longer count: the copy covers all
    // OMF_HEADER_SIZE bytes.
    if (pHeader != nullptr)
        memcpy(omf.HeaderGet(), pHeader, OMF_HEADER_SIZE);
    CBupInfo bup;
    // The root gets its name first, since the calls below address it as "bupinfo" when they add
    // their tokens.
    bup.TokenNameSet(CBupInfo::s_szTokenRoot, 0, "bupinfo");
    bup.TokenAdd("bupinfo", 0, "systemid", "S1234", nullptr);
    bup.TokenAdd("bupinfo", 0, "biosid", "B1", nullptr);
    bup.TokenAdd("bupinfo", 0, "packtype", "other", nullptr);
    bup.TokenAdd("bupinfo", 0, "file", sBiosFile.c_str(), nullptr);
    // Each further package file becomes one more "file" token beside that of the BIOS, in the
    // order given.
    for (const std::string& sFile : extraFiles)
        bup.TokenAdd("bupinfo", 0, "file", sFile.c_str(), nullptr);
    // The token is added empty and then filled through its path, in which a backslash separates
    // parent and child.
    bup.TokenAdd("bupinfo", 0, "binary", "", nullptr);
    bup.TokenContentSetAsBin("bupinfo\\binary", 0, reinterpret_cast<const uint8_t*>(omf.HeaderGet()), OMF_HEADER_SIZE);
    char acText[8192] = {};
    uint32_t ulLen = 0;
    bup.BufferSaveTo(acText, sizeof(acText), &ulLen);
    return std::string(acText, ulLen);
}

}  // namespace

// Sets up a complete simulated machine for each test and runs the module in it. SetUp lays out the
// file tree the sandbox shows to the host and sets the variables that describe the hardware; Host
// then runs a list of commands in one host process and returns its output, which the tests search
// for the answers.
class Ovk0010HostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from this SetUp only; a derived SetUp has to ask IsSkipped before it
        // goes on.
        if (access(ZQ_SANDBOX, X_OK) != 0)
            GTEST_SKIP() << "no zqsandbox in the 64-bit tree: build that tree first, as ./build.sh test does";
        ASSERT_TRUE(m_fixture.Valid());
        ASSERT_TRUE(m_out.Valid());
        m_sOut = m_out.Path();
        const std::string f = m_fixture.Path();
        // The directories have to exist before the copies and the profile below, as neither Copy
        // nor WriteFile is given a chance to fail quietly: both are asserted.
        Dirs(f, {"etc", "opt/tallvine/share", "opt/tallvine/romstride/device", "opt/tallvine/trace"});
        // The service libraries go to the directory that the profile names as Shared. The part
        // after the last slash is the file name; a path without a slash is kept whole, as npos + 1
        // is 0.
        for (const char* psz : {ZQ_KYBDATA_SO, ZQ_KYBBAPI_SO, ZQ_KYBCMOS_SO, ZQ_KYBPROC_SO}) {
            const std::string s = psz;
            ASSERT_TRUE(Copy(s, f + "/opt/tallvine/share/" + s.substr(s.rfind('/') + 1), 0755)) << s;
        }
        // A script of the source tree takes the place of the driver control script, under the name
        // and path at which the module looks for it.
        ASSERT_TRUE(Copy(std::string(ZQ_SOURCE_DIR) + "/platform/vahcontrol/vahcontrol_ok.sh",
                         f + "/opt/tallvine/romstride/device/vahcontrol", 0755));
        // The path is written as the host sees it inside the sandbox, without the fixture
        // directory in front.
        ASSERT_TRUE(zqtest::WriteFile(f + "/etc/romstride.conf", "[Ovk0010.so]\nShared=/opt/tallvine/share\n"));

        // The machine: SMBIOS structures, CMOS, processor and the simulated BIOS-API firmware.
        auto structures = kybfix::Structures(BOARD, BIOS);
        structures[188] = kybfix::Structure(188, 0x00BC, kybfix::Le32(0x24313838), {});
        std::vector<uint8_t> f176 = {0x00, 0x00};  // neither write protection nor chip card
        // The board word follows the two flag bytes, at offsets 2 to 5 and low byte first; resize
        // fills the rest with zeros up to 12 bytes.
        const std::vector<uint8_t> board = kybfix::Le32(BOARD);
        f176.insert(f176.end(), board.begin(), board.end());
        f176.resize(12, 0);
        structures[176] = kybfix::Structure(176, 0x00B0, f176, {});
        // The bytes 1, 2 and 3 are numbers of the strings that follow, as SMBIOS counts them from
        // 1. The revision in the second string, "Rev. 1.05", is the one expected in the module
        // information.
        structures[0] = kybfix::Structure(0, 0, {1, 2, 0x00, 0xE0, 3, 0x0F, 0x80, 0, 0, 0, 0, 0, 0, 0},
                                          {"Quorvel", "V4.06 Rev. 1.05", "03/04/2025"});
        ASSERT_TRUE(kybfix::Install(m_sOut, kybfix::Segment(), structures));
        // Each of the 128 CMOS bytes starts as 0x11; the backup and CMOS tests derive their
        // expected bytes from this value.
        ASSERT_TRUE(zqtest::WriteFile(m_sOut + "/cmos.bin", std::string(128, '\x11')));
        // The variables are set with overwriting on, so a value that an earlier test of the same
        // process left behind, such as the CPUID 0x500, does not reach the next one.
        setenv("ZQ_VAHCMOS", (m_sOut + "/cmos.bin").c_str(), 1);
        setenv("ZQ_VAHPROC", "GenuineIntel", 1);
        setenv("ZQ_VAHPROC_CPUID", "0x6F6", 1);
        setenv("ZQ_VAHPROC_PLATFORMID", "2", 1);
        setenv("ZQ_VAHBAPI", "sim", 1);
        setenv("ZQ_VAHBAPI_TXT", "0", 1);
    }

    // The host inside the sandbox, after the shell command sBefore there when one is given; its output.
    std::string Host(const std::vector<std::string>& commands, int* pnExit = nullptr, const std::string& sBefore = "")
    {
        std::vector<std::string> args = {ZQ_SANDBOX, "--fixture", m_fixture.Path(), "--out", m_sOut, "--"};
        // The shell takes the word after its script as $0, so the second "sh" fills that place and
        // the host's command line becomes "$@". With exec the exit code is the host's own; if
        // sBefore fails, the host does not run and the caller sees the code of sBefore.
        if (!sBefore.empty())
            args.insert(args.end(), {"sh", "-c", sBefore + " && exec \"$@\"", "sh"});
        // The preload is handed to qemu with -E, which sets it for the 32-bit guest only. Set in
        // the normal environment it would also be applied to the 64-bit emulator.
        args.insert(args.end(),
                    {ZQ_QEMU_I386, "-E", std::string("LD_PRELOAD=") + ZQ_DEVSHIM, ZQ_LEGACY_HOST, ZQ_OVK0010});
        args.insert(args.end(), commands.begin(), commands.end());
        // Only standard output is kept for the tests to search; the error output is dropped, and a
        // host that hangs is ended after 120 seconds.
        zqtest::ProgramOptions o;
        o.eOutput = zqtest::ProgramOptions::CAPTURE;
        o.eError = zqtest::ProgramOptions::ERR_DISCARD;
        o.iTimeoutSeconds = 120;
        const zqtest::ProgramResult r = zqtest::ProgramExec(args, o);
        if (pnExit)
            *pnExit = r.iExit;
        return r.sOutput;
    }

    // The tree given to the sandbox as --fixture: "etc/romstride.conf" in it is what the host
    // opens as /etc/romstride.conf. Tests change it between SetUp and Host to alter the profile or
    // take files away.
    zqtest::TempDir m_fixture{"ovk0010_fix"};
    // Outside /tmp and /opt, which the sandbox mounts afresh; one per test case.
    zqtest::TempDir m_out{"ovk0010_host", ZQ_BINARY_DIR};
    // Path of m_out, empty until SetUp has run. It is used on both sides: tests write packages
    // here and pass the same path to the host as an argument.
    std::string m_sOut;
};

// One host process walks through the whole life of the module in order: Init, install, questions
// about it, two package checks and uninstall. All answers are collected in one output, so each
// expectation looks for a text that only its own command gives.
TEST_F(Ovk0010HostTest, InstallInformationTextsChecksAndUninstall)
{
    CString csBoard;
    COmfBase::SysInfo2Str(BOARD, 0, csBoard, '_');
    // The BIOS file name is "D" with the start of the board text, cut to five characters, then
    // "A.omf".
    const std::string sBios = std::string(CString(CString("D") + csBoard).Left(5)) + "A.omf";
    ASSERT_TRUE(zqtest::WriteFile(m_sOut + "/equal.xml", Ovk0010HostDescription(BIOS, sBios)));
    // Differs from the first description only in the version word, 0x21 against the running 0x20,
    // which is enough to change the usability from 0 to 1.
    ASSERT_TRUE(zqtest::WriteFile(m_sOut + "/newer.xml",
                                  Ovk0010HostDescription((1u << 28) | (0x21u << 11) | (2u << 8), sBios)));
    const std::string sLog = m_sOut + "/events.log";
    int nExit = -1;
    const std::string s = Host({"init", "install", "/caller.conf", "/inst", sLog, "info", "message", "1050", "language",
                                "enu", "check", m_sOut + "/equal.xml", "check", m_sOut + "/newer.xml", "uninstall"},
                               &nExit);
    EXPECT_EQ(nExit, 0) << s;
    EXPECT_NE(s.find("init 1\n"), std::string::npos) << s;
    EXPECT_NE(s.find("install 0x00000000 first=0\n"), std::string::npos) << s;
    CString csPlain;
    COmfBase::SysInfo2Str(BOARD, BIOS, csPlain, '.');
    // The text that SysInfo2Str makes from the version word is kept up to "Rev." and continued
    // with the revision of the SMBIOS string set in SetUp.
    const std::string sBiosInfo = std::string(csPlain.Left(csPlain.Find("Rev."))) + "Rev. 1.05";
    CString csSystem;
    COmfBase::SysInfo2Str(BOARD, 0, csSystem, '.');
    // The expected size is 56 plus the lengths of the strings without terminators: 3 for "ENU",
    // the BIOS text, nothing for the empty flashed text, and 1 for the "D" plus the board text.
    const std::string sInfo = "info size=" + std::to_string(56 + 3 + sBiosInfo.size() + 1 + csSystem.GetLength()) +
                              " version=130 update=1 backup=0 mcode=1 languages='ENU' bios='" + sBiosInfo +
                              "' flashed='' system='D" + std::string(csSystem) + "'\n";
    EXPECT_NE(s.find(sInfo), std::string::npos) << s;
    // The length counts the characters without a terminator: 8 for "Updating", 1 for the space and
    // 9 for "completed".
    EXPECT_NE(s.find("message 1050 length=18 'Updating completed'\n"), std::string::npos) << s;
    // A status other than zero from one command does not stop the host: the checks and the
    // uninstall after it still answer, and the exit code stays 0.
    EXPECT_NE(s.find("language 0xc4010000\n"), std::string::npos) << s;
    // The identifiers in the answer are those that the description's tokens carry.
    EXPECT_NE(s.find("check 0x00000000 usability=0 consistency=2 bios=1 mcode=1 cmos=0 biosid='B1' systemid='S1234'"),
              std::string::npos)
        << s;
    EXPECT_NE(s.find("check 0x00000000 usability=1 consistency=2"), std::string::npos) << s;
    EXPECT_NE(s.find("uninstall 0x00000000\n"), std::string::npos) << s;
    // The driver control script ran "start" and "stop", without the server's name.
    EXPECT_EQ(zqtest::FileText(m_sOut + "/events.log"), "");
}

// Puts an entry owned by another user at the path of the FIFO before the host starts, and expects
// the installation to succeed all the same.
TEST_F(Ovk0010HostTest, EntryOfAnotherUserAtTheBiosApiFifoDoesNotLockTheModuleOut)
{
    // Left by nobody in the sticky /tmp before the module is installed.
    const std::string sFifo = "/tmp/42230850_1b0c_46c6_a48d_d2555ddb554d.sync";
    // The kinds are a plain file, a FIFO, a symbolic link whose target does not exist, an empty
    // directory and a directory with content, which a simple rmdir could not remove. Each Host
    // call gets a fresh /tmp, so the entries do not meet. The commands are put between single
    // quotes below and must not contain any.
    for (const std::string& sMake :
         {"echo x > " + sFifo, "mkfifo -m 0666 " + sFifo, "ln -s /tmp/target " + sFifo, "mkdir " + sFifo,
          "mkdir " + sFifo + " " + sFifo + "/sub && echo keep > " + sFifo + "/sub/keep"}) {
        SCOPED_TRACE(sMake);
        int nExit = -1;
        // The entry is made as user 65534, and stat then confirms the owner; for a link it reports
        // the link itself. If either step fails the host is not started, so the test cannot pass
        // without the foreign entry in place.
        const std::string s = Host({"init", "install", "", "", m_sOut + "/events.log", "uninstall"}, &nExit,
                                   "setpriv --reuid 65534 --regid 65534 --clear-groups sh -c '" + sMake +
                                       "' && [ \"$(stat -c %u " + sFifo + ")\" = 65534 ]");
        EXPECT_EQ(nExit, 0) << s;
        EXPECT_NE(s.find("install 0x00000000"), std::string::npos) << s;
    }
}

// Takes away first the control script and then the profile. Without the script Init still works
// and the installation reports the error; without the profile Init itself fails.
TEST_F(Ovk0010HostTest, MissingControlScriptAndProfile)
{
    ASSERT_EQ(unlink((m_fixture.Path() + "/opt/tallvine/romstride/device/vahcontrol").c_str()), 0);
    const std::string sLog = m_sOut + "/events.log";
    std::string s = Host({"init", "install", "", "", sLog});
    EXPECT_NE(s.find("install 0xc1020000"), std::string::npos) << s;
    const std::string sText = zqtest::FileText(sLog);
    // Matches a line such as "Mon, 12:34:56, ERRO: ..." whatever the day and time.
    const std::regex line("[A-Z][a-z]{2}, [0-9:]{8}, ERRO: Can't find control script at "
                          "/opt/tallvine/romstride/device/vahcontrol\n");
    // The distance between the iterators is the number of matches: the message has to stand in the
    // log exactly twice.
    EXPECT_EQ(std::distance(std::sregex_iterator(sText.begin(), sText.end(), line), std::sregex_iterator()), 2)
        << sText;

    ASSERT_EQ(unlink((m_fixture.Path() + "/etc/romstride.conf").c_str()), 0);
    s = Host({"init"});
    // The machine's own /etc may hold no profile either; without one Init fails.
    if (access("/etc/romstride.conf", F_OK) != 0) {
        EXPECT_NE(s.find("init 0\n"), std::string::npos) << s;
    }
}

// Runs a whole BIOS update without a flash file behind the firmware and judges it by the log of
// BIOS-API calls alone. The tests on the flash content follow in the next class.
TEST_F(Ovk0010HostTest, BiosUpdateWritesTheMaskedSectorsThroughTheBiosApi)
{
    setenv("ZQ_VAHPROC_CPUID", "0x500", 1);  // no microcode steps
    // The firmware's log holds one line for each call, beginning with the name of the service; the
    // end of this test counts these names.
    const std::string sLog = m_sOut + "/bapi.log";
    setenv("ZQ_VAHBAPI_LOG", sLog.c_str(), 1);
    CString csBoard;
    COmfBase::SysInfo2Str(BOARD, 0, csBoard, '_');
    const std::string sBios = std::string(CString(CString("D") + csBoard).Left(5)) + "A.omf";
    const std::string sPkg = m_sOut + "/pkg", sSrc = m_sOut + "/src";
    // The package and the second directory given to "update" lie below the output directory, which
    // the sandbox shows under the same path.
    ASSERT_EQ(mkdir(sPkg.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(sSrc.c_str(), 0700), 0);
    const uint32_t ulNew = (1u << 28) | (0x21u << 11) | (2u << 8);
    // The simulated firmware takes images of its flash size only.
    const std::vector<uint8_t> image = ovk0010test::BiosImage(ulNew, 0x0005, 3, 0, nullptr, {}, 0, 0x40000 - 113);
    ASSERT_TRUE(zqtest::WriteFile(sPkg + "/" + sBios, zqtest::Bytes(image.begin(), image.end())));
    ASSERT_TRUE(zqtest::WriteFile(sPkg + "/BupInfo.xml", Ovk0010HostDescription(ulNew, sBios, image.data())));
    int nExit = -1;
    // The check of the description precedes the update in the same process, as in the other update
    // tests.
    const std::string s = Host({"init", "install", "", "", m_sOut + "/events.log", "check", sPkg + "/BupInfo.xml",
                                "update", sPkg, sSrc, "uninstall"},
                               &nExit);
    EXPECT_EQ(nExit, 0) << s;
    EXPECT_NE(s.find("check 0x00000000 usability=1 consistency=2 bios=1"), std::string::npos) << s;
    // The module asks for the BIOS file by name through the next field, and the host delivers it
    // from the package directory.
    EXPECT_NE(s.find("loc=33 next='" + sBios + "'"), std::string::npos) << s;
    // The sequence number 10000 with progress 100 and no further file requested marks the finished
    // update.
    EXPECT_NE(s.find("update iSeq=10000 ret=0x00000000 progress=100 loc=33 next='' part='Updating completed'"),
              std::string::npos)
        << s;
    // Two sectors written, one call each; the OEM data read before and written back after.
    const std::string sCalls = zqtest::FileText(sLog);
    std::stringstream ss(sCalls);
    std::string sLine;
    std::vector<std::string> services;
    // The service name ends at the first space; a line without one is taken whole, since find then
    // returns npos.
    while (std::getline(ss, sLine))
        services.push_back(sLine.substr(0, sLine.find(' ')));
    EXPECT_EQ(std::count(services.begin(), services.end(), "FU"), 2) << sCalls;
    // Splits the calls at the first sector write, so that one OD call can be demanded on each side
    // of it.
    const auto firstFu = std::find(services.begin(), services.end(), "FU");
    EXPECT_NE(std::find(services.begin(), firstFu, "OD"), firstFu) << sCalls;
    EXPECT_NE(std::find(firstFu, services.end(), "OD"), services.end()) << sCalls;
}

// The simulated flash holds the running OMF image in a file: a BIOS update
// writes the package image's masked sectors into it, and a sector the
// firmware refuses ends the update with the module's error.
class Ovk0010HostFlashTest : public Ovk0010HostTest {
protected:
    // Size of the simulated flash, 262144 bytes, which an image has to match exactly.
    static constexpr uint32_t FLASH = 0x40000;
    // A sixteenth of the flash, 16384 bytes, so that each bit of the 16-bit update mask stands for
    // one sector.
    static constexpr uint32_t SECTOR = FLASH / 16;
    // The body length that makes BiosImage return an image of exactly FLASH bytes; Flash asserts
    // this.
    static constexpr uint32_t BODY = FLASH - 113;
    // The package version of most tests, 0x10010A00: one step above BIOS in the middle field.
    static constexpr uint32_t NEW = (1u << 28) | (0x21u << 11) | (2u << 8);

    void SetUp() override
    {
        Ovk0010HostTest::SetUp();
        // A skip in the base class ends only the base's SetUp; without this the rest would work on
        // an empty m_sOut.
        if (IsSkipped())
            return;
        setenv("ZQ_VAHPROC_CPUID", "0x500", 1);  // no microcode steps
        // Has to be set before Flash, which writes to this path.
        m_sFlash = m_sOut + "/flash.bin";
        // An ASSERT inside Flash leaves only Flash; the wrapper makes its failure end SetUp as
        // well.
        ASSERT_NO_FATAL_FAILURE(Flash(ovk0010test::BiosImage(BIOS, 0x0001, 9, 0, nullptr, {}, 0, BODY)));
        setenv("ZQ_VAHBAPI_IMAGE", m_sFlash.c_str(), 1);
        CString csBoard;
        COmfBase::SysInfo2Str(BOARD, 0, csBoard, '_');
        m_sBios = std::string(CString(CString("D") + csBoard).Left(5)) + "A.omf";
        m_sPkg = m_sOut + "/pkg";
        m_sSrc = m_sOut + "/src";
        ASSERT_EQ(mkdir(m_sPkg.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(m_sSrc.c_str(), 0700), 0);
    }

    // The variables belong to the test process and would reach the hosts of later tests. Those for
    // CMOS and processor are absent here because the base SetUp overwrites them each time.
    void TearDown() override
    {
        for (const char* psz :
             {"ZQ_VAHBAPI_IMAGE", "ZQ_VAHBAPI_FU_FAIL", "ZQ_VAHBAPI_NVRAM", "ZQ_VAHBAPI_NV_READ_FAIL",
              "ZQ_VAHBAPI_NV_WRITE_FAIL", "ZQ_VAHBAPI_OD_WRITE_FAIL", "ZQ_VAHBAPI_SERVICES", "ZQ_VAHBAPI_LOG"})
            unsetenv(psz);
    }

    // The running image in the simulated flash.
    void Flash(const std::vector<uint8_t>& image)
    {
        // The copy in memory is kept as the state before the update, with which SectorsFromPackage
        // compares the file afterwards.
        m_running = image;
        ASSERT_EQ(m_running.size(), FLASH);
        ASSERT_TRUE(zqtest::WriteFile(m_sFlash, zqtest::Bytes(m_running.begin(), m_running.end())));
    }

    // A newer package image with the update-sector mask, bytes laid at INSERT_AT, a next-file
    // reference and further package files as given; the host's output.
    std::string Update(uint16_t usMask, const std::vector<uint8_t>& insert = {}, uint8_t ucNextKind = 0,
                       const std::string& sNext = "", const std::vector<std::string>& extraFiles = {})
    {
        const uint32_t ulNew = m_ulNew;
        // Bit n of usMask asks for sector n. The image is kept in m_new for the comparisons after
        // the run, and its version comes from m_ulNew, which a test may change before the call.
        m_new =
            ovk0010test::BiosImage(ulNew, usMask, 3, ucNextKind, sNext.c_str(), insert, ovk0010test::INSERT_AT, BODY);
        // EXPECT is used here because ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(zqtest::WriteFile(m_sPkg + "/" + m_sBios, zqtest::Bytes(m_new.begin(), m_new.end())));
        EXPECT_TRUE(zqtest::WriteFile(m_sPkg + "/BupInfo.xml",
                                      Ovk0010HostDescription(ulNew, m_sBios, m_new.data(), extraFiles)));
        int nExit = -1;
        // One host process checks the package, updates from it and uninstalls. The exit code is
        // expected to be 0 even when the firmware refuses a call; the refusal shows in the
        // returned text.
        const std::string s = Host({"init", "install", "", "", m_sOut + "/events.log", "check", m_sPkg + "/BupInfo.xml",
                                    "update", m_sPkg, m_sSrc, "uninstall"},
                                   &nExit);
        EXPECT_EQ(nExit, 0) << s;
        return s;
    }

    // The sectors of the flash file that hold the package image's bytes; -1 one that holds neither image.
    std::vector<int> SectorsFromPackage()
    {
        // Reads the file as the host left it. Update must have run before, since m_new is compared
        // without a check of its size.
        const std::string sFlash = zqtest::FileText(m_sFlash);
        std::vector<int> v;
        // A file of another length cannot be split into sectors and answers with a single -1,
        // which no expected list contains.
        if (sFlash.size() != FLASH)
            return {-1};
        for (uint32_t n = 0; n < 16; ++n) {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(sFlash.data()) + n * SECTOR;
            // The package image is compared first, so a sector that is equal in both images would
            // count as written. A sector equal only to the running image is left out of the list,
            // and one that is equal to neither, such as a half-written one, gives -1.
            if (memcmp(p, m_new.data() + n * SECTOR, SECTOR) == 0)
                v.push_back(static_cast<int>(n));
            else if (memcmp(p, m_running.data() + n * SECTOR, SECTOR) != 0)
                v.push_back(-1);
        }
        return v;
    }

    // The NVRAM media of the simulated firmware, held in a file.
    void Nvram(const std::vector<uint8_t>& media)
    {
        ASSERT_EQ(media.size() % 4, 0u);  // four media of equal size
        // Stays empty in tests that do not call Nvram; then the variable for the NVRAM file is not
        // set either.
        m_sNvram = m_sOut + "/nvram.bin";
        ASSERT_TRUE(zqtest::WriteFile(m_sNvram, zqtest::Bytes(media.begin(), media.end())));
        setenv("ZQ_VAHBAPI_NVRAM", m_sNvram.c_str(), 1);
    }

    std::vector<uint8_t> NvramMedia() const
    {
        // Read anew at each call, so it shows the media after the last host has ended.
        const std::string s = zqtest::FileText(m_sNvram);
        return std::vector<uint8_t>(s.begin(), s.end());
    }

    // The answer of the host's last call of the verb.
    static std::string LastCall(const std::string& sOut, const std::string& sVerb)
    {
        // The search from the end finds the last line of the form "update iSeq=..." and returns it
        // up to its newline. Progress lines before it may carry other states, so tests on the
        // outcome use this one. Without such a line the result is empty.
        const size_t n = sOut.rfind(sVerb + " iSeq=");
        return n == std::string::npos ? std::string() : sOut.substr(n, sOut.find('\n', n) - n);
    }

    std::string m_sFlash, m_sBios, m_sPkg, m_sSrc, m_sNvram;
    // The images before and after the update, byte for byte as they were given to the flash file
    // and to the package.
    std::vector<uint8_t> m_running, m_new;
    // Starts as NEW in each test, since gtest makes a new fixture object for each; it is read only
    // by Update.
    uint32_t m_ulNew = NEW;
};

TEST_F(Ovk0010HostFlashTest, UpdateWritesOnlyTheMaskedSectorsOfThePackageImage)
{
    // 0x0025 is 100101 in binary: bits 0, 2 and 5, which are the sectors expected below.
    const std::string s = Update(0x0025);
    EXPECT_NE(s.find("update iSeq=10000 ret=0x00000000 progress=100 loc=33 next='' part='Updating completed'"),
              std::string::npos)
        << s;
    EXPECT_EQ(SectorsFromPackage(), (std::vector<int>{0, 2, 5})) << s;
}

TEST_F(Ovk0010HostFlashTest, RefusedSectorEndsWithTheUpdateErrorAndKeepsTheRest)
{
    // The second sector write is refused. With the mask 0x0025 this is sector 2: sector 0 is
    // already written and sector 5 is not tried any more.
    setenv("ZQ_VAHBAPI_FU_FAIL", "2", 1);
    const std::string s = Update(0x0025);
    EXPECT_EQ(s.find("Updating completed'"), std::string::npos) << s;
    // The refused call keeps the sequence number it was called with.
    const std::regex call("update iSeq=(-?[0-9]+) ret=0x([0-9a-f]{8}) [^\n]*status='([^']*)'\n");
    // The matches hold iterators into s, which therefore must stay alive and unchanged as long as
    // they are used.
    std::vector<std::smatch> calls(std::sregex_iterator(s.begin(), s.end(), call), std::sregex_iterator());
    // Two calls are needed at least, because the sequence number of the last one is compared with
    // that of the one before.
    ASSERT_GE(calls.size(), 2u) << s;
    const std::smatch& last = calls.back();
    EXPECT_EQ(last[2].str(), "c6020000") << s;
    // Once a sector is written, the text says that the flash may be partly written.
    EXPECT_EQ(last[3].str(), std::string("Can not write BIOS image to flash device ") + OVK2_TEXT_FLASH_PARTLY_WRITTEN)
        << s;
    EXPECT_EQ(last[1].str(), calls[calls.size() - 2][1].str()) << s;
    // The first sector landed; the refused one and the one after it did not.
    EXPECT_EQ(SectorsFromPackage(), (std::vector<int>{0})) << s;
}

TEST_F(Ovk0010HostFlashTest, RefusedFirstSectorSaysOnlyTheUpdateError)
{
    // Refuses the very first sector write, so the flash keeps the running image entirely.
    setenv("ZQ_VAHBAPI_FU_FAIL", "1", 1);
    const std::string s = Update(0x0025);
    EXPECT_NE(LastCall(s, "update").find("ret=0xc6020000"), std::string::npos) << s;
    // The closing quote directly after the text proves that the remark about a partly written
    // flash is not added.
    EXPECT_NE(LastCall(s, "update").find("status='Can not write BIOS image to flash device'"), std::string::npos) << s;
    EXPECT_EQ(SectorsFromPackage(), std::vector<int>()) << s;
}

TEST_F(Ovk0010HostFlashTest, ModuleTransferCarriesTheListedModuleOfTheRunningBiosIntoTheFlash)
{
    using ovk0010test::Components;
    // The running BIOS holds 40 bytes in module 0x0101, counting up from 0x10, within a footprint
    // of 64. The package has only 20 bytes there, from 0x90, but the same footprint, so the longer
    // old content fits in. Module 0x0202 differs as well and shows that an unlisted module is not
    // carried over.
    ASSERT_NO_FATAL_FAILURE(Flash(ovk0010test::BiosImage(
        BIOS, 0x0001, 9, 0, nullptr, Components({{0x0101, 40, 64, 0x10}, {0x0202, 8, 8, 0x30}}, BODY),
        ovk0010test::INSERT_AT, BODY)));
    // The transfer file is named after the new image's next-file reference: "m" and the BIOS name without its "D".
    const std::string sTransfer = "m" + m_sBios.substr(1);
    // Only 0x0101 is listed for the transfer.
    ovk0010test::TransferFile(m_sPkg + "/" + sTransfer, OMF_RT_TRANSFER, {0x0101});
    // The mask covers all sixteen sectors. The reference is the BIOS name without its four
    // characters ".omf": for a name such as D1234A.omf it would be "D1234A", and the file
    // m1234A.omf.
    const std::string s = Update(0xFFFF, Components({{0x0101, 20, 64, 0x90}, {0x0202, 8, 8, 0xA0}}, BODY),
                                 OMF_NEXT_TRANSFER, m_sBios.substr(0, m_sBios.size() - 4), {sTransfer});
    EXPECT_NE(s.find("next='" + sTransfer + "'"), std::string::npos) << s;
    EXPECT_NE(s.find("ret=0x00000000 progress=100 loc=33 next='' part='Updating completed'"), std::string::npos) << s;

    const std::string sFlash = zqtest::FileText(m_sFlash);
    ASSERT_EQ(sFlash.size(), FLASH);
    COmfBios flash;
    // The bytes go directly into the buffer that DataInit returns, so the import is called without
    // a source.
    memcpy(flash.DataInit(FLASH), sFlash.data(), FLASH);
    ASSERT_TRUE(flash.DataImportNChk(nullptr, 0)) << flash.OmfErrorGet();
    // The carried bytes differ from those of the package image, so the checksum can only be right
    // if it was adapted to them.
    EXPECT_TRUE(flash.CheckSumOk());
    // Module 0x0101 holds the running BIOS's 40 bytes and an erased rest of its footprint; 0x0202 stays the new one.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(flash.ModuleHeaderFind(static_cast<uint16_t>(0x0101)));
    ASSERT_NE(p, nullptr);
    // Bytes 0x10 to 0x37 from the running module, then 24 bytes of 0xFF up to the footprint of 64.
    std::vector<uint8_t> expect(64, 0xFF);
    for (uint32_t k = 0; k < 40; ++k)
        expect[k] = static_cast<uint8_t>(0x10 + k);
    EXPECT_EQ(std::vector<uint8_t>(p + 27, p + 27 + 64), expect);
    // The length in the header followed the content: 40 as in the running BIOS, not the 20 of the
    // package.
    EXPECT_EQ(p[19], 40);
    p = reinterpret_cast<const uint8_t*>(flash.ModuleHeaderFind(static_cast<uint16_t>(0x0202)));
    ASSERT_NE(p, nullptr);
    // 0xA0 is the first byte of the package's module; the running one began with 0x30.
    EXPECT_EQ(p[27], 0xA0);
    // Outside the carried module the flash holds the package image.
    const size_t at =
        static_cast<size_t>(reinterpret_cast<const uint8_t*>(flash.ModuleHeaderFind(static_cast<uint16_t>(0x0101))) -
                            reinterpret_cast<const uint8_t*>(flash.HeaderGet()));
    // The comparison runs from the end of the OMF header to the start of the module's header.
    EXPECT_EQ(memcmp(sFlash.data() + OMF_HEADER_SIZE, m_new.data() + OMF_HEADER_SIZE, at - OMF_HEADER_SIZE), 0);
}

TEST_F(Ovk0010HostFlashTest, NvramFileOfThePackageReachesTheNvramMedia)
{
    const std::vector<uint8_t> nv = ovk0010test::NvramImage(0x42, NEW);
    ASSERT_TRUE(zqtest::WriteFile(m_sPkg + "/NVDATA.omf", zqtest::Bytes(nv.begin(), nv.end())));
    // The media start with the size of the package's file but with 0x5A in each byte, so the
    // equality below requires that each byte was replaced.
    ASSERT_NO_FATAL_FAILURE(Nvram(std::vector<uint8_t>(nv.size(), 0x5A)));
    const std::string s = Update(0x0001, {}, OMF_NEXT_OMF, "NVDATA", {"NVDATA.omf"});
    EXPECT_NE(s.find("next='NVDATA.omf'"), std::string::npos) << s;
    EXPECT_NE(s.find("ret=0x00000000 progress=100 loc=33 next='' part='Updating completed'"), std::string::npos) << s;
    EXPECT_EQ(NvramMedia(), nv) << s;
    EXPECT_EQ(SectorsFromPackage(), (std::vector<int>{0})) << s;
}

// A major change with the invalidation allowed: the NVRAM media keep their items but
// 125 and 126 of medium 0, which are marked dead.
TEST_F(Ovk0010HostFlashTest, MajorChangeInvalidatesTheCmosChecksumInTheNvramMedia)
{
    // Replaces the profile of SetUp as a whole, which is why Shared has to be repeated beside the
    // two switches.
    ASSERT_TRUE(zqtest::WriteFile(m_fixture.Path() + "/etc/romstride.conf",
                                  "[Ovk0010.so]\nShared=/opt/tallvine/share\nOvk00AllowMajorVersionChange=1\n"
                                  "Ovk00KillCmosForUpdate=1\n"));
    const std::vector<uint8_t> nv = ovk0010test::NvramImage(0x11, BIOS);
    ASSERT_NO_FATAL_FAILURE(Nvram(nv));
    // A change of the major version, which the check reports as usability 2 instead of 1.
    m_ulNew = ovk0010test::BiosId(3, 1, 0x21);
    const std::string s = Update(0x0001);
    EXPECT_NE(s.find("check 0x00000000 usability=2"), std::string::npos) << s;
    EXPECT_NE(LastCall(s, "update").find("ret=0x00000000 progress=100 loc=33 next='' part='Updating completed'"),
              std::string::npos)
        << s;
    const std::vector<uint8_t> media = NvramMedia();
    ASSERT_EQ(media.size(), nv.size());
    const size_t body = OMF_HEADER_SIZE;
    // Each item takes 5 bytes with its value last. Counted from the end of the header, index 5 has
    // its value at 29 and index 6 at 34; index 4, at 24, is the neighbour that must keep its 0x11.
    EXPECT_EQ(media[body + 5 * 5 + 4], 0xDE) << s;
    EXPECT_EQ(media[body + 6 * 5 + 4], 0xAD);
    EXPECT_EQ(media[body + 4 * 5 + 4], 0x11);
    EXPECT_EQ(SectorsFromPackage(), (std::vector<int>{0})) << s;
}

// The firmware refuses an NVRAM or OEM data call after the flash: the update ends
// with the step's error, and the refused call changed nothing.
class Ovk0010HostRefusalTest : public Ovk0010HostFlashTest {
protected:
    // One refused call and the answer expected for it. The case name serves only the trace of a
    // failure.
    struct CRefusal {
        const char* pszCase;
        // Name of the variable that makes the firmware refuse the call; Expect sets it to "1" for
        // a single update.
        const char* pszSetting;
        bool fMajorChange;  // with the invalidation allowed; else the package carries an NVRAM file
        // The step and the status text of the last update call; they are compared with their
        // quotes, so they must be complete.
        const char* pszPart;
        const char* pszStatus;
    };

    // Rewrites flash, NVRAM media, profile and package before the update, so that a test can call
    // it several times and no case sees the result of the one before.
    void Expect(const CRefusal& c)
    {
        SCOPED_TRACE(c.pszCase);
        const std::vector<uint8_t> nvFile = ovk0010test::NvramImage(0x42, NEW);
        ASSERT_TRUE(zqtest::WriteFile(m_sPkg + "/NVDATA.omf", zqtest::Bytes(nvFile.begin(), nvFile.end())));
        ASSERT_NO_FATAL_FAILURE(Flash(ovk0010test::BiosImage(BIOS, 0x0001, 9, 0, nullptr, {}, 0, BODY)));
        const std::vector<uint8_t> nv = ovk0010test::NvramImage(0x11, BIOS);
        ASSERT_NO_FATAL_FAILURE(Nvram(nv));
        ASSERT_TRUE(zqtest::WriteFile(
            m_fixture.Path() + "/etc/romstride.conf",
            std::string("[Ovk0010.so]\nShared=/opt/tallvine/share\n") +
                (c.fMajorChange ? "Ovk00AllowMajorVersionChange=1\nOvk00KillCmosForUpdate=1\n" : "")));
        // Set in both branches, because the value of an earlier call in the same test would
        // otherwise stay.
        m_ulNew = c.fMajorChange ? ovk0010test::BiosId(3, 1, 0x21) : NEW;
        setenv(c.pszSetting, "1", 1);
        const std::string s =
            c.fMajorChange ? Update(0x0001) : Update(0x0001, {}, OMF_NEXT_OMF, "NVDATA", {"NVDATA.omf"});
        // Removed directly after the run, so the next case has only its own refusal.
        unsetenv(c.pszSetting);
        const std::string sLast = LastCall(s, "update");
        EXPECT_NE(sLast.find("ret=0xc6020000 "), std::string::npos) << s;
        // The finishing sequence number must not appear: the update ended at the refused step.
        EXPECT_EQ(sLast.find("iSeq=10000 "), std::string::npos) << s;
        EXPECT_NE(sLast.find(std::string("part='") + c.pszPart + "' status='" + c.pszStatus + "'"), std::string::npos)
            << s;
        // The NVRAM is as before although sector 0 already holds the package's bytes, which shows
        // that the flash is written before these steps.
        EXPECT_EQ(NvramMedia(), nv) << s;
        EXPECT_EQ(SectorsFromPackage(), (std::vector<int>{0})) << s;
    }
};

TEST_F(Ovk0010HostRefusalTest, NvramFileOrOemDataRefusedAfterTheFlash)
{
    Expect({"NVRAM file written", "ZQ_VAHBAPI_NV_WRITE_FAIL", false, "Updating NVRAM data area",
            "Can not write CMOS image to NVRAM"});
    // The package carries an NVRAM file here too, yet the media are expected unchanged: the OEM
    // data is written back before the NVRAM file has its turn.
    Expect({"OEM data restored", "ZQ_VAHBAPI_OD_WRITE_FAIL", false, "Transfering OEM data area",
            "Can not write BIOS image to flash device"});
}

TEST_F(Ovk0010HostRefusalTest, NvramRefusedToTheInvalidation)
{
    // The invalidation reads the NVRAM and writes it back changed; the two cases refuse one half
    // each.
    Expect({"NVRAM read", "ZQ_VAHBAPI_NV_READ_FAIL", true, "Invalidating NVRAM data",
            "Can not read CMOS image from NVRAM"});
    Expect({"NVRAM written", "ZQ_VAHBAPI_NV_WRITE_FAIL", true, "Invalidating NVRAM data",
            "Can not write CMOS image to NVRAM"});
}

// The backup archive of the running BIOS with its NVRAM (NVRAM service present) or
// its CMOS: the module judges the archive as the BIOS it runs.
TEST_F(Ovk0010HostFlashTest, BackupArchiveHoldsTheRunningBiosAndIsJudgedEqual)
{
    CString csBios, csConfig;
    // The names under which the backup is expected to store its files: "D" for the BIOS and "C"
    // for the configuration, be it NVRAM or CMOS.
    COmfBase::OmfFileNameMake("D", BOARD, ".omf", csBios);
    COmfBase::OmfFileNameMake("C", BOARD, ".omf", csConfig);
    const std::vector<uint8_t> nv = ovk0010test::NvramImage(0x37, BIOS);
    for (bool fNvram : {true, false}) {
        SCOPED_TRACE(fNvram ? "NVRAM" : "CMOS");
        ASSERT_NO_FATAL_FAILURE(Nvram(nv));
        // This list of services leaves out the one for NVRAM, so the module has to save the CMOS
        // instead, though the media file is still there.
        if (!fNvram)
            setenv("ZQ_VAHBAPI_SERVICES", "BS,CC,FU,FA,OD,FI,AC,0W", 1);
        // Each round has its own directory, since mkdir must succeed and the files of the first
        // round must not stand in for those of the second.
        const std::string sDest = m_sOut + (fNvram ? "/backup_nvram" : "/backup_cmos");
        ASSERT_EQ(mkdir(sDest.c_str(), 0700), 0);
        int nExit = -1;
        // The check reads the BupInfo.xml that the backup has just written, so it tests the
        // archive as a package.
        const std::string s = Host({"init", "install", "", "", m_sOut + "/events.log", "backup", sDest, "name", "check",
                                    sDest + "/BupInfo.xml", "uninstall"},
                                   &nExit);
        unsetenv("ZQ_VAHBAPI_SERVICES");
        EXPECT_EQ(nExit, 0) << s;
        EXPECT_NE(s.find("backup iSeq=10000 ret=0x00000000 progress=100 part='Archivating completed' status=''"),
                  std::string::npos)
            << s;
        EXPECT_NE(s.find("check 0x00000000 usability=0 consistency=2 bios=1"), std::string::npos) << s;

        // The BIOS archive: the running image's body, naming the configuration archive as its next file.
        COmfBios bios;
        ASSERT_TRUE(bios.FileLoadNChk((sDest + "/" + std::string(csBios)).c_str())) << s;
        ASSERT_EQ(bios.BodySizeGet(), BODY);
        // Only the body is compared; the archive's header has its own next-file name.
        EXPECT_EQ(memcmp(bios.BodyGet(), m_running.data() + OMF_HEADER_SIZE, BODY), 0);
        EXPECT_EQ(bios.HeaderBiosDWGet(), BIOS);
        EXPECT_STREQ(bios.NextFileNameGet() + ".omf", csConfig);
        if (fNvram) {
            COmfNvRam config;
            ASSERT_TRUE(config.FileLoadNChk((sDest + "/" + std::string(csConfig)).c_str())) << s;
            // The saved body with its header and one closing byte makes up the whole media image.
            ASSERT_EQ(OMF_HEADER_SIZE + config.BodySizeGet() + 1, nv.size());
            EXPECT_EQ(memcmp(config.BodyGet(), nv.data() + OMF_HEADER_SIZE, config.BodySizeGet()), 0);
        } else {
            COmfCmos config;
            ASSERT_TRUE(config.FileLoadNChk((sDest + "/" + std::string(csConfig)).c_str())) << s;
            ASSERT_EQ(config.BodySizeGet(), 512u);
            // Four bytes for each of 128 CMOS cells: number, two zeros and value. The first 16
            // cells are not saved and stay 0xFF; cell 16 begins at offset 64 with 0x10, 0, 0,
            // 0x11.
            std::vector<uint8_t> expect(512, 0xFF);
            for (uint8_t i = 16; i < 128; ++i) {
                expect[4 * i] = i;
                expect[4 * i + 1] = 0;
                expect[4 * i + 2] = 0;
                expect[4 * i + 3] = 0x11;
            }
            EXPECT_EQ(std::vector<uint8_t>(config.BodyGet(), config.BodyGet() + 512), expect);
        }
    }
}

// The NVRAM read refused: the backup fails before anything is saved.
TEST_F(Ovk0010HostFlashTest, BackupWithTheNvramReadRefusedSavesNothing)
{
    CString csBios;
    COmfBase::OmfFileNameMake("D", BOARD, ".omf", csBios);
    ASSERT_NO_FATAL_FAILURE(Nvram(ovk0010test::NvramImage(0x37, BIOS)));
    setenv("ZQ_VAHBAPI_NV_READ_FAIL", "1", 1);
    const std::string sDest = m_sOut + "/backup_refused";
    ASSERT_EQ(mkdir(sDest.c_str(), 0700), 0);
    // Host is called without a pointer for the exit code, as only the last answer and the files
    // matter here.
    const std::string s = Host({"init", "install", "", "", m_sOut + "/events.log", "backup", sDest, "name"});
    unsetenv("ZQ_VAHBAPI_NV_READ_FAIL");
    EXPECT_NE(LastCall(s, "backup").find("ret=0xc7020000 progress="), std::string::npos) << s;
    EXPECT_NE(LastCall(s, "backup").find("status='Can not read CMOS image from NVRAM'"), std::string::npos) << s;
    EXPECT_EQ(zqtest::FileText(sDest + "/BupInfo.xml"), "");
    // The BIOS file is absent too: the NVRAM is read before the first file is stored.
    EXPECT_EQ(access((sDest + "/" + std::string(csBios)).c_str(), F_OK), -1);
}

// Microcode alone through the patch areas of the old Intel header (kind 0) and of
// AMD (kind 3): the host delivers the package's patch files, and only the patch
// area of the running BIOS changes in the flash.
TEST_F(Ovk0010HostFlashTest, MicrocodeOfKinds0And3ChangesOnlyThePatchAreaOfTheRunningBios)
{
    const auto amd = ovk0010test::AmdAreaAndNewerFile();
    // A patch file for the processor 0x6F6 that SetUp simulates, with 0x31 as its filling.
    const mctest::Bytes oldIntel = mctest::OldPatchFile(0x6F6, mctest::Bytes(3000 - 16, 0x31));
    // One row for each kind: the processor, the patch area inside the running image, the package
    // file with the newer patch, and the file pattern with which the module asks for it.
    const struct {
        const char* pszCase;
        const char* pszVendor;
        const char* pszCpuId;
        mctest::Bytes area;
        std::string sFile;
        mctest::Bytes file;
        const char* pszRequest;
    } aCases[] = {
        {"kind 0", "GenuineIntel", "0x6F6", mctest::IntelArea(0, mctest::Bytes(), 5016), "P6_06f6.001", oldIntel,
         "P6_06f6.???"},
        {"kind 3", "AuthenticAMD", "0x00100F41", amd.first, "AMDCPUP.001", amd.second, "AMDCPUP.*"},
    };
    // Offset of the patch area in the flash, as BiosImage counts INSERT_AT from the end of the OMF
    // header.
    const size_t at = OMF_HEADER_SIZE + ovk0010test::INSERT_AT;
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszCase);
        // Each case starts from a fresh running image that contains its own area.
        ASSERT_NO_FATAL_FAILURE(
            Flash(ovk0010test::BiosImage(BIOS, 0x0001, 9, 0, nullptr, c.area, ovk0010test::INSERT_AT, BODY)));
        setenv("ZQ_VAHPROC", c.pszVendor, 1);
        setenv("ZQ_VAHPROC_CPUID", c.pszCpuId, 1);
        ASSERT_TRUE(zqtest::WriteFile(m_sPkg + "/" + c.sFile, c.file));
        // The description has the running version and header, so the BIOS counts as equal and only
        // the microcode is left to update.
        ASSERT_TRUE(zqtest::WriteFile(m_sPkg + "/BupInfo.xml",
                                      Ovk0010HostDescription(BIOS, m_sBios, m_running.data(), {c.sFile})));
        const std::string sLog = m_sOut + "/bapi.log";
        // The log of the previous case goes away first, since the sector writes are counted over
        // the whole file.
        unlink(sLog.c_str());
        setenv("ZQ_VAHBAPI_LOG", sLog.c_str(), 1);
        int nExit = -1;
        const std::string s = Host({"init", "install", "", "", m_sOut + "/events.log", "check", m_sPkg + "/BupInfo.xml",
                                    "microcode", m_sPkg, m_sSrc, "uninstall"},
                                   &nExit);
        unsetenv("ZQ_VAHBAPI_LOG");
        // Removed so that the next case finds only its own patch file in the package.
        unlink((m_sPkg + "/" + c.sFile).c_str());
        EXPECT_EQ(nExit, 0) << s;
        EXPECT_NE(s.find("check 0x00000000 usability=0 consistency=2 bios=1 mcode=1"), std::string::npos) << s;
        EXPECT_NE(s.find(std::string("loc=15 next='") + c.pszRequest + "'"), std::string::npos) << s;
        EXPECT_NE(LastCall(s, "microcode")
                      .find("iSeq=10000 ret=0x00000000 progress=100 loc=15 next='' "
                            "part='Updating completed'"),
                  std::string::npos)
            << s;
        // One sector update, of the sector that holds the patch area.
        const std::string sCalls = zqtest::FileText(sLog);
        size_t nFu = 0;
        // The first hit may stand at the start of the log, where no newline precedes it; the later
        // ones must begin a line.
        for (size_t n = sCalls.find("FU "); n != std::string::npos; n = sCalls.find("\nFU ", n + 1))
            ++nFu;
        EXPECT_EQ(nFu, 1u) << sCalls;
        EXPECT_NE(sCalls.find("FU code=00000001 "), std::string::npos) << sCalls;
        // Outside the patch area the flash holds the running image byte for byte.
        const std::string sFlash = zqtest::FileText(m_sFlash);
        ASSERT_EQ(sFlash.size(), FLASH);
        EXPECT_EQ(memcmp(sFlash.data(), m_running.data(), at), 0);
        // With the comparison before this one, only the bytes from at to end may have changed.
        const size_t end = at + c.area.size();
        EXPECT_EQ(memcmp(sFlash.data() + end, m_running.data() + end, FLASH - end), 0);
        const mctest::Bytes flashed(sFlash.begin() + at, sFlash.begin() + end);
        if (c.pszVendor[0] == 'G') {
            // The patch file stands unchanged in the area, 16 bytes after its start.
            EXPECT_TRUE(std::equal(c.file.begin(), c.file.end(), flashed.begin() + 16));
        } else {
            EXPECT_EQ(mctest::Get32(flashed, 16 + 4), 9u);  // the file's update header
            EXPECT_EQ(mctest::Get32(flashed, 16 + 14 + 4), 7u);
        }
    }
}

TEST_F(Ovk0010HostFlashTest, MicrocodeOfThePackageLandsInThePatchAreaOfTheFlashedBios)
{
    // SetUp of this class chose a processor without microcode steps; here they are wanted, so the
    // CPUID is set back.
    setenv("ZQ_VAHPROC_CPUID", "0x6F6", 1);
    mctest::IntelUpdateDesc d;
    d.sig = 0x6F6;
    d.pf = 2;
    // The area in the new BIOS image gets revision 5 and the package file revision 7, so the file
    // is the newer one and has to replace the content of the area.
    d.rev = 5;
    const auto area = mctest::IntelArea(2, mctest::IntelUpdate(d), 2 * 2048);
    d.rev = 7;
    const auto update = mctest::IntelUpdate(d);
    ASSERT_TRUE(zqtest::WriteFile(m_sPkg + "/P6_INTEL.001", update));
    const std::string sLog = m_sOut + "/bapi.log";
    setenv("ZQ_VAHBAPI_LOG", sLog.c_str(), 1);
    // The mask 0xFFFF first brings the new BIOS with its old patch into the flash; the microcode
    // step then works on that image, not on the one that was running.
    const std::string s = Update(0xFFFF, area, 0, "", {"P6_INTEL.001"});
    unsetenv("ZQ_VAHBAPI_LOG");
    // With the microcode steps loc is 47, against 33 in the tests that update the BIOS alone.
    EXPECT_NE(s.find("loc=47 next='P6_INTEL.*'"), std::string::npos) << s;
    EXPECT_NE(s.find("iSeq=10000 ret=0x00000000 progress=100 loc=47 next='' part='Updating completed'"),
              std::string::npos)
        << s;
    const std::string sFlash = zqtest::FileText(m_sFlash);
    ASSERT_EQ(sFlash.size(), FLASH);
    const size_t at = OMF_HEADER_SIZE + ovk0010test::INSERT_AT;
    const std::vector<uint8_t> flashed(sFlash.begin() + at, sFlash.begin() + at + area.size());
    EXPECT_EQ(mctest::Get32(flashed, 16 + 4), 7u) << s;  // the revision of the update in the area
    // Sixteen BIOS sectors, then the one sector that holds the patch area; nothing else changed.
    const std::string sCalls = zqtest::FileText(sLog);
    size_t nFu = 0;
    for (size_t n = sCalls.find("FU "); n != std::string::npos; n = sCalls.find("\nFU ", n + 1))
        ++nFu;
    // 16 + 1 = 17 calls.
    EXPECT_EQ(nFu, 17u) << sCalls;
    EXPECT_EQ(memcmp(sFlash.data(), m_new.data(), at), 0);
    EXPECT_EQ(memcmp(sFlash.data() + at + area.size(), m_new.data() + at + area.size(), FLASH - at - area.size()), 0);
}

TEST_F(Ovk0010HostFlashTest, CmosImageAnsweringTheNvramRequestChangesTheCmosWithItsChecksum)
{
    // Each entry gives a cell, a mask of bits to keep and a value to add: cell 20 becomes (0x11 &
    // 0x0F) | 0xA0 = 0xA1, and cell 30, with nothing kept, becomes 0x22.
    ovk0010test::CmosFile(m_sPkg + "/NVDATA.omf", {{20, 0x0F, 0xA0}, {30, 0x00, 0x22}}, 1, 0, 0, NEW);
    const std::string s = Update(0x0001, {}, OMF_NEXT_OMF, "NVDATA", {"NVDATA.omf"});
    EXPECT_NE(s.find("next='NVDATA.omf'"), std::string::npos) << s;
    EXPECT_NE(s.find("ret=0x00000000 progress=100 loc=33 next='' part='Updating completed'"), std::string::npos) << s;
    std::vector<uint8_t> expect(128, 0x11);
    expect[20] = 0xA1;
    expect[30] = 0x22;
    // The sum covers the 30 cells 16 to 45, both changed ones among them, and is stored with the
    // high byte in cell 46 and the low byte in 47. It is taken after the two changes for that
    // reason.
    const uint16_t usSum = CmosStdChecksum(expect.data() + 16, 30);
    expect[46] = static_cast<uint8_t>(usSum >> 8);
    expect[47] = static_cast<uint8_t>(usSum);
    const std::string sCmos = zqtest::FileText(m_sOut + "/cmos.bin");
    // All 128 bytes are compared, so a change to any other cell would be noticed.
    EXPECT_EQ(std::vector<uint8_t>(sCmos.begin(), sCmos.end()), expect) << s;
    EXPECT_EQ(SectorsFromPackage(), (std::vector<int>{0})) << s;
}
