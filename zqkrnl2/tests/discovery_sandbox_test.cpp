// Module discovery of the real zqkrnl2 (load-module command) over extension
// folders of stand-in modules: which candidates are tried in which order,
// which one is kept, and what ExtPath holds afterwards.

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "module_sandbox.h"
#include "sandbox_helpers.h"

using sandbox::FileText;
using sandbox::Proc;
using sandbox::RunProgram;

namespace {

// Has to be the folder of the binary that sandbox::kZqkrnl2 starts, because a relative ExtPath is
// expected to be looked up from there: "./gone/ovk7777.so" shows up in the trace as
// {B}/gone/ovk7777.so.
const std::string kBinDir = ZQ_BINARY_DIR "/zqkrnl2";
const char* const kDiscoveryTrace = "/tmp/zqkrnl2.trc";

// These four are JSON fragments without outer braces or a trailing comma, since ModuleOf pastes
// them in front of its own key. The status matters: after 0xC1800000 the search goes on with the
// next candidate, after 0xC1040000 it stops.
const char* const NOT_SUPPORTED = "\"install\": \"0xC1800000\"";
const char* const NO_PRIVILEGES = "\"install\": \"0xC1040000\"";
const char* const NO_INIT = "\"init\": false";
const char* const NO_MODULE_INFO = "\"moduleInfoStatus\": \"0xC3020000\"";

// Each pass searches from the start again, so neither folder name may contain "{E}" or "{B}", or
// the loop would not end. With /tmp/ext2 as folder, "{E}/ovk5000.so" becomes
// "/tmp/ext2/ovk5000.so".
std::string Replaced(std::string s, const std::string& sExtDir)
{
    for (size_t pos = s.find("{E}"); pos != std::string::npos; pos = s.find("{E}"))
        s.replace(pos, 3, sExtDir);
    for (size_t pos = s.find("{B}"); pos != std::string::npos; pos = s.find("{B}"))
        s.replace(pos, 3, kBinDir);
    return s;
}

// Every module names itself as its BIOS text, so the printed lines tell which one installed.
void ModuleOf(const std::string& sExtDir, const std::string& sRel, const std::string& sKeys)
{
    // The comma is written only when there are keys, which keeps the JSON valid for a plain
    // module. sRel goes in unescaped, so it must not hold quotes or backslashes.
    sandbox::ModulePut(sExtDir + "/" + sRel, "{" + sKeys + (sKeys.empty() ? "" : ", ") +
                                                  "\"moduleInfo\": {\"sBiosInfo\": \"" + sRel + "\"}}");
}

std::string InfoLines(const std::string& sBios)
{
    if (sBios.empty())
        return "Error loading any OEM module\n";
    return "Active BIOS . . . . . . . : " + sBios +
           "\nSystem info . . . . . . . : FAKE SYSTEM\nMeFirmwareVersion . . . . : 1.0.0.0\n";
}

// One row is one run of the program in a folder of its own, with the profile's ExtPath given
// before the run and expected after it.
struct Layout {
    const char* pszName;
    std::vector<std::pair<std::string, std::string>> modules;  // path below the folder, scenario keys
    std::string sLoadOrder;                                    // empty: no ovk_modules.conf
    std::string sExtPath;
    std::string sTried;  // {E} the extension folder, {B} the program folder
    // Same spelling as in modules, because ModuleOf uses that path as the BIOS text. Empty means
    // that nothing stays installed, which also selects exit code 3.
    std::string sWinner;
    std::string sExtPathAfter;
};

}  // namespace

TEST(Discovery, OrderOverExtensionFolders)
{
    SKIP_OUTSIDE_SANDBOX();
    // In the first row the modules are created out of order, and ovk100.so, other.so and
    // ovk1/ovk1002.so would install if tried; their absence from sTried shows that the name
    // patterns exclude them. In the second row ovk50* matches ovk5000.so again, yet it is expected
    // once, since it was already tried as ExtPath.
    const Layout layouts[] = {
        {"folder search: matching names of matching folders, ascending",
         {{"ovk10/ovk1001.so", ""}, {"ovk10/ovk1000.so", NOT_SUPPORTED}, {"ovk10/ovk100.so", ""},
          {"ovk10/other.so", ""}, {"ovk1/ovk1002.so", ""}},
         "", "", "{E}/ovk10/ovk1000.so {E}/ovk10/ovk1001.so", "ovk10/ovk1001.so", "{E}/ovk10/ovk1001.so"},
        {"last good module not supported: excluded from the load order",
         {{"ovk5000.so", NOT_SUPPORTED}, {"ovk5001.so", ""}},
         "[LOADORDER_KRNL2]\nLoad1=ovk50*\n", "{E}/ovk5000.so", "{E}/ovk5000.so {E}/ovk5001.so", "ovk5001.so",
         "{E}/ovk5001.so"},
        {"a gap ends the load order and the folder search does not run",
         {{"ovk10/ovk1000.so", NOT_SUPPORTED}, {"ovk20/ovk2000.so", ""}},
         "[LOADORDER_KRNL2]\nLoad1=ovk10/ovk1000\nLoad3=ovk20/ovk2000\n", "", "{E}/ovk10/ovk1000.so", "", ""},
        {"two modules that install: the first in name order wins",
         {{"ovk10/ovk1001.so", ""}, {"ovk10/ovk1000.so", ""}},
         "[LOADORDER_KRNL2]\nLoad1=ovk10/ovk1*\n", "", "{E}/ovk10/ovk1000.so", "ovk10/ovk1000.so",
         "{E}/ovk10/ovk1000.so"},
        {"an internal failure goes on with the next candidate",
         {{"ovk10/ovk1000.so", NO_INIT}, {"ovk10/ovk1001.so", ""}},
         "[LOADORDER_KRNL2]\nLoad1=ovk10/ovk100?\n", "", "{E}/ovk10/ovk1000.so {E}/ovk10/ovk1001.so",
         "ovk10/ovk1001.so", "{E}/ovk10/ovk1001.so"},
        {"insufficient privileges end the search and keep ExtPath",
         {{"ovk10/ovk1000.so", NO_PRIVILEGES}, {"ovk10/ovk1001.so", ""}},
         "[LOADORDER_KRNL2]\nLoad1=ovk10/ovk1*\n", "./gone/ovk7777.so", "{B}/gone/ovk7777.so {E}/ovk10/ovk1000.so",
         "", "./gone/ovk7777.so"},
        {"module information failing counts as no module",
         {{"ovk10/ovk1000.so", NO_MODULE_INFO}}, "", "{E}/ovk10/ovk1000.so", "{E}/ovk10/ovk1000.so", "", ""},
        {"a load-order file without Load1 leads to the folder search",
         {{"ovk20/ovk2000.so", ""}}, "[LOADORDER_KRNL2]\nLoad2=ovk20/ovk2000\n", "", "{E}/ovk20/ovk2000.so",
         "ovk20/ovk2000.so", "{E}/ovk20/ovk2000.so"},
        {"no candidate at all", {}, "", "", "", "", ""},
    };
    int n = 0;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.pszName);
        // A new folder per row, /tmp/ext1 and so on, so modules and load-order files of earlier
        // rows cannot become candidates.
        const std::string sExt = "/tmp/ext" + std::to_string(++n);
        // Needed for the last row, which has neither modules nor a load-order file and would
        // otherwise have no folder at all.
        sandbox::MkdirP(sExt);
        for (const auto& module : layout.modules)
            ModuleOf(sExt, module.first, module.second);
        if (!layout.sLoadOrder.empty())
            sandbox::WriteText(sExt + "/ovk_modules.conf", layout.sLoadOrder);
        // Written anew for each row because a run changes ExtPath itself: the first row leaves its
        // winner there, which the next run would try first.
        sandbox::ProfileWrite(sExt, Replaced(layout.sExtPath, sExt));
        // Without this the trace could still hold the candidates of the previous row.
        unlink(kDiscoveryTrace);

        Proc p = RunProgram(sandbox::kZqkrnl2, {"-lm"});
        EXPECT_EQ(p.nExit, layout.sWinner.empty() ? 3 : 0);
        EXPECT_EQ(p.Out(), InfoLines(layout.sWinner));
        // All candidates are compared as one string, so a wrong order, an extra candidate or one
        // tried twice fails here.
        EXPECT_EQ(sandbox::TriedCandidates(FileText(kDiscoveryTrace)), Replaced(layout.sTried, sExt));
        // ExtPath ends up empty when the candidates run out, but keeps its old value when missing
        // privileges stopped the search.
        EXPECT_EQ(sandbox::ProfileExtPath(), Replaced(layout.sExtPathAfter, sExt));
    }
}

TEST(Discovery, VersionCommandInstallsAndUninstalls)
{
    SKIP_OUTSIDE_SANDBOX();
    const std::string sExt = "/tmp/ext";
    sandbox::ModulePut(sExt + "/ovk10/ovk1000.so", "{\"log\": \"/tmp/calls.log\"}");
    sandbox::ProfileWrite(sExt, "");
    Proc p = RunProgram(sandbox::kZqkrnl2, {"-v"});
    EXPECT_EQ(p.nExit, 0);
    EXPECT_EQ(p.Out(), "Active BIOS . . . . . . . : FAKE BIOS V1.0.0\nSystem info . . . . . . . : FAKE SYSTEM\n"
                       "MeFirmwareVersion . . . . : 1.0.0.0\n");
    const std::string sCalls = FileText("/tmp/calls.log");
    // The three calls must follow one another directly, which shows that the module is uninstalled
    // right after its information was read. Other lines may stand before or after them.
    EXPECT_NE(sCalls.find("Install instdir='/tmp' log='' ret=0\nGetModuleInfo\nUninstall\n"), std::string::npos)
        << sCalls;
}

TEST(Discovery, LinksAreNotFoundButExtPathMayNameOne)
{
    SKIP_OUTSIDE_SANDBOX();
    const std::string sExt = "/tmp/ext";
    // The real module lies outside the extension folder, so the link is the only way to it from
    // there.
    sandbox::ModulePut("/tmp/real/ovk1000.so", "");
    sandbox::MkdirP(sExt + "/ovk10");
    // An assertion, because with no link in place the first run would find nothing for the wrong
    // reason and still pass.
    ASSERT_EQ(symlink("/tmp/real/ovk1000.so", (sExt + "/ovk10/ovk1000.so").c_str()), 0);
    sandbox::ProfileWrite(sExt, "");
    EXPECT_EQ(RunProgram(sandbox::kZqkrnl2, {"-lm"}).Out(), InfoLines(""));

    sandbox::ProfileWrite(sExt, sExt + "/ovk10/ovk1000.so");
    EXPECT_EQ(RunProgram(sandbox::kZqkrnl2, {"-lm"}).Out(), InfoLines("FAKE BIOS V1.0.0"));
    // The path of the link itself is kept, not that of its target.
    EXPECT_EQ(sandbox::ProfileExtPath(), sExt + "/ovk10/ovk1000.so");
}

TEST(Discovery, ModuleBelowTheProgramFolderIsStoredRelative)
{
    SKIP_OUTSIDE_SANDBOX();
    const std::string sBin = "/tmp/bin";
    // The program is copied so that its own folder is one where the test can place modules; the
    // chmod below makes the copy executable.
    sandbox::WriteText(sBin + "/zqkrnl2", FileText(sandbox::kZqkrnl2));
    ASSERT_EQ(chmod((sBin + "/zqkrnl2").c_str(), 0755), 0);
    ModuleOf(sBin, "ovk10/ovk1000.so", "");
    sandbox::ProfileWrite("", "");

    EXPECT_EQ(RunProgram(sBin + "/zqkrnl2", {"-lm"}).Out(), InfoLines("ovk10/ovk1000.so"));
    EXPECT_EQ(sandbox::ProfileExtPath(), "./ovk10/ovk1000.so");

    // The next run tries the stored module first, found against the program folder.
    unlink(kDiscoveryTrace);
    EXPECT_EQ(RunProgram(sBin + "/zqkrnl2", {"-lm"}).Out(), InfoLines("ovk10/ovk1000.so"));
    // The stored "./ovk10/ovk1000.so" appears in the trace with its full path and as the sole
    // candidate: once it installs, no search follows.
    EXPECT_EQ(sandbox::TriedCandidates(FileText(kDiscoveryTrace)), sBin + "/ovk10/ovk1000.so");
    EXPECT_EQ(sandbox::ProfileExtPath(), "./ovk10/ovk1000.so");
}
