// The host's file-request protocol: which folders a next-file location names,
// wildcards with and without case, the newest match, names that are paths; and
// the run command driving a module's step protocol with deliveries.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "OvkHostDeliver.h"
#include "ZqTestSupport.h"

namespace {

// Tests file delivery at two levels. The OvkHostDeliver tests call the function directly on
// temporary folders that serve as package, common package, source and current folder, and compare
// the line it writes, its count and the files that arrive. The OvkHostRun tests start the host
// program with a test module and compare its printed output. Each test builds its own Folders, so
// no files pass from one to another.
struct Folders {
    zqtest::TempDir package{"pkg"};
    zqtest::TempDir common{"common"};
    zqtest::TempDir source{"src"};
    zqtest::TempDir here{"cwd"};
};

// A nonzero tMtime pins the modification time, so that "newest" does not depend on how fast the
// test writes. The ASSERT macros return from Put alone; the calling test goes on with the failure
// recorded.
void Put(const std::string& sPath, const std::string& sText, time_t tMtime = 0)
{
    ASSERT_TRUE(zqtest::WriteFile(sPath, sText)) << sPath;
    if (tMtime != 0) {
        struct timeval tv[2] = {{tMtime, 0}, {tMtime, 0}};
        ASSERT_EQ(0, utimes(sPath.c_str(), tv));
    }
}

std::string Deliver(Folders& f, const char* pszPattern, uint32_t ulLoc, int* pnFiles)
{
    char* pBuf = nullptr;
    size_t nBuf = 0;
    FILE* fp = open_memstream(&pBuf, &nBuf);
    *pnFiles = OvkHostDeliver(fp, pszPattern, ulLoc, f.package.c_str(), f.common.c_str(), f.source.c_str());
    // The stream must be closed before pBuf and nBuf are read, since open_memstream brings them up
    // to date only on a flush or close. The buffer then belongs to the caller, hence the free.
    fclose(fp);
    std::string s(pBuf, nBuf);
    free(pBuf);
    return s;
}

TEST(OvkHostDeliver, LocationBitsWildcardsCaseAndNewest)
{
    Folders f;
    Put(f.package / "D1234-A1.UPC", "image", 1000);
    Put(f.package / "p6_intel.all", "microcode", 1000);
    Put(f.package / "BupInfo.xml", "<bupinfo/>", 3000);
    // Newer than the package's p6_intel.all (2000 against 1000), so the 0x3F row can show that the
    // newest match is chosen within the first folder that has one, not across folders.
    Put(f.common / "P6_INTEL.ALL", "common microcode", 2000);
    Put(f.common / "P6_INTEL.OLD", "older", 1000);
    Put(f.here / "LOCAL.NVU", "nvram", 1000);
    // The name fits "*.upc" when case is ignored, so the first row would count 2 if folders were
    // delivered.
    ASSERT_EQ(0, mkdir((f.package / "SUB.UPC").c_str(), 0700));  // a folder is never delivered
    char szOld[4096];
    ASSERT_NE(nullptr, getcwd(szOld, sizeof(szOld)));
    // The current folder is one of the places searched, and it belongs to the whole process. It is
    // therefore saved before and restored after the loop, which uses EXPECT so that a failed row
    // cannot skip the restoring.
    ASSERT_EQ(0, chdir(f.here.c_str()));
    // Neighbouring rows differ in few bits to show the effect of each. 0x21 and 0x01 differ in
    // 0x20, with which "*.upc" finds D1234-A1.UPC; 0x0C and 0x04 differ in 0x08, with which two
    // matches shrink to the newest.
    const struct {
        const char* pszPattern;
        uint32_t ulLoc;
        const char* pszLine;
        int nFiles;
    } cases[] = {
        {"*.upc", 0x21, "-> D1234-A1.UPC", 1},
        {"*.upc", 0x01, "-> none", 0},
        {"*.*", 0x31, "-> BupInfo.xml,D1234-A1.UPC,p6_intel.all", 3},
        {"P6_Intel.*", 0x3F, "-> p6_intel.all", 1},  // the package is asked first; the newest of its matches
        {"P6_INTEL.*", 0x0C, "-> P6_INTEL.ALL", 1},  // common package, newest
        {"P6_INTEL.*", 0x04, "-> P6_INTEL.ALL,P6_INTEL.OLD", 2},
        {"local.nvu", 0x23, "-> LOCAL.NVU", 1},  // the current folder, after the package
        {"LOCAL.NVU", 0x05, "-> none", 0},
        {"../etc/passwd", 0x3F, "-> refused", -1},
        {"-rf", 0x3F, "-> refused", -1},
        {"a/b", 0x3F, "-> refused", -1},
    };
    for (const auto& c : cases) {
        int nFiles = 0;
        const std::string sLine = Deliver(f, c.pszPattern, c.ulLoc, &nFiles);
        EXPECT_NE(std::string::npos, sLine.find(c.pszLine)) << c.pszPattern << " " << c.ulLoc << ": " << sLine;
        EXPECT_EQ(c.nFiles, nFiles) << c.pszPattern << " " << c.ulLoc;
    }
    ASSERT_EQ(0, chdir(szOld));
    EXPECT_EQ("image", zqtest::FileText(f.source / "D1234-A1.UPC"));
    EXPECT_EQ("microcode", zqtest::FileText(f.source / "p6_intel.all"));
    EXPECT_EQ("nvram", zqtest::FileText(f.source / "LOCAL.NVU"));
    // Only the 0x04 row delivers this older file, so its presence shows that the row copied both
    // matches and did not merely list them.
    EXPECT_EQ("older", zqtest::FileText(f.source / "P6_INTEL.OLD"));
}

TEST(OvkHostDeliver, PlantedLinkInTheSourceFolderIsNotFollowed)
{
    Folders f;
    Put(f.package / "D1234.UPD", "image");
    Put(f.here / "victim", "keep");
    // The link bears the name the delivery would write. Following it would overwrite "victim" with
    // "image", so the check on its text is the one that counts.
    ASSERT_EQ(0, symlink((f.here / "victim").c_str(), (f.source / "D1234.UPD").c_str()));
    int nFiles = 0;
    const std::string sLine = Deliver(f, "*.UPD", 0x01, &nFiles);
    EXPECT_NE(std::string::npos, sLine.find("copy failed")) << sLine;
    EXPECT_EQ("keep", zqtest::FileText(f.here / "victim"));
}

// The emulator, when one is configured, comes first and gets the host as its argument. The
// sanitizer options drop the check that its runtime is loaded first, which matters if only the
// module is built with it, and turn leak detection on.
zqtest::ProgramResult Host(const std::vector<std::string>& commands)
{
    std::vector<std::string> args;
    const std::string sEmulator = ZQ_OVK_EMULATOR;
    if (!sEmulator.empty())
        args.push_back(sEmulator);
    args.push_back(ZQ_OVK_HOST);
    args.push_back(ZQ_OVK_TEST_MODULE);
    args.insert(args.end(), commands.begin(), commands.end());
    return zqtest::RunProgram(args, {"ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"}, 60);
}

TEST(OvkHostRun, StepsWithTheRequestedFileDelivered)
{
    Folders f;
    Put(f.package / "bios.upd", "image");
    Put(f.package / "README.TXT", "text");
    const auto r = Host({"init", "run OVK_DoBiosUpdate package=" + f.package.Path() + " source=" + f.source.Path()});
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    // The whole output is compared, which fixes the order too: the delivery stands between the
    // step that asked for the file and the next one. The lower-case bios.upd answers "*.UPD"
    // because the location has 0x20 set.
    const std::string sExpected =
        "init ret=1\n"
        "step 1 iSeq=0->1 ret=0x00000000 progress=50 loc=0x21 next='*.UPD' part='Loading the BIOS image' status=''\n"
        "deliver '*.UPD' loc=0x21 -> bios.upd\n"
        "step 2 iSeq=1->10000 ret=0x00000000 progress=100 loc=0x00 next='' part='Flashing' status=''\n";
    EXPECT_EQ(sExpected, r.sOutput);
    EXPECT_EQ("image", zqtest::FileText(f.source / "bios.upd"));
    EXPECT_NE(0, access((f.source / "README.TXT").c_str(), F_OK));
}

TEST(OvkHostRun, FailedStartEndsTheRun)
{
    Folders f;
    const auto r = Host({"run OVK_DoMicrocodeUpdate package=" + f.package.Path() + " source=" + f.source.Path()});
    // The step's failing result appears in the output while the host still exits with 0. A nonzero
    // exit is kept for a command that cannot run, as with the missing source folder below.
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    EXPECT_EQ("step 1 iSeq=0->0 ret=0xc80b0000 progress=0 loc=0x00 next='' part='' status=''\n", r.sOutput);
    EXPECT_NE(0, Host({"run OVK_DoBiosUpdate package=" + f.package.Path()}).iExit);  // no source folder
}

}  // namespace
