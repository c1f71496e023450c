// The C host (platform/ovk_host) on the test module library: every export
// called across dlopen, the structures built by C code and read back by it.
// In the 32-bit tree both are 32-bit programs run under the emulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZqTestSupport.h"

namespace {

// Builds the argument list in the order emulator (if one is configured), host program, module,
// commands, then runs it and hands back the exit code and the output. Commands given to one call
// run within one host program, so tests that must start afresh call Host again.
zqtest::ProgramResult Host(const std::vector<std::string>& commands, const std::string& sModule = ZQ_OVK_TEST_MODULE)
{
    std::vector<std::string> args;
    const std::string sEmulator = ZQ_OVK_EMULATOR;
    // Under an emulator the emulator is the program started and the host becomes its argument, so
    // it has to go in first.
    if (!sEmulator.empty())
        args.push_back(sEmulator);
    args.push_back(ZQ_OVK_HOST);
    args.push_back(sModule);
    args.insert(args.end(), commands.begin(), commands.end());
    // verify_asan_link_order=0 turns off AddressSanitizer's check that its runtime comes first
    // among the loaded libraries, which can otherwise end the run when the runtime arrives with a
    // library. detect_leaks=1 keeps leak reports on.
    return zqtest::RunProgram(args, {"ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1"}, 60);
}

bool Has(const std::string& sOutput, const std::string& sLine)
{
    // Matches whole lines only, so "size=80" is not found in "size=808". The newline put in front
    // lets the very first line match; a last line without its own newline does not.
    return ("\n" + sOutput).find("\n" + sLine + "\n") != std::string::npos;
}

TEST(OvkHost, EveryEntryPointIsExportedAndAnswersItsSize)
{
    const auto r =
        Host({"exports", "init", "size OVK_Install", "size OVK_GetModuleInfo", "size OVK_CheckBupInfo",
              "size OVK_DoBiosUpdate", "size OVK_DoBiosBackup", "size OVK_DoMicrocodeUpdate", "size OVK_DoNvramUpdate",
              "size OVK_DoDetailInfo", "size OVK_ListBupInfo", "size OVK_GetGenericModuleInfo"});
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "exports Init=yes")) << r.sOutput;
    // The line above names Init only. Searching for "=no" covers the other exports without listing
    // them, and it holds for the complete output.
    EXPECT_EQ(std::string::npos, r.sOutput.find("=no")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "init ret=1"));
    const struct {
        const char* pszEntry;
        int nSize;
    } sizes[] = {{"OVK_Install", 808},        {"OVK_GetModuleInfo", 1676},
                 {"OVK_CheckBupInfo", 268},   {"OVK_DoBiosUpdate", 1024},
                 {"OVK_DoBiosBackup", 1280},  {"OVK_DoMicrocodeUpdate", 1284},
                 {"OVK_DoNvramUpdate", 1284}, {"OVK_DoDetailInfo", 1284},
                 {"OVK_ListBupInfo", 1804},   {"OVK_GetGenericModuleInfo", 1804}};
    // These are the sizes for the newest version with texts at full length, the same numbers
    // StaticMaxSize gives in the layout tests, for example 808 for the install structure.
    for (const auto& s : sizes)
        EXPECT_TRUE(
            Has(r.sOutput, std::string("size ") + s.pszEntry + " ret=0x00000000 size=" + std::to_string(s.nSize)))
            << s.pszEntry << "\n"
            << r.sOutput;
}

TEST(OvkHost, BothPointersNullAnswerTheOperationsCode)
{
    const auto r = Host({"null OVK_Install", "null OVK_GetModuleInfo", "null OVK_CheckBupInfo", "null OVK_DoBiosUpdate",
                         "null OVK_DoBiosBackup", "null OVK_DoMicrocodeUpdate", "null OVK_DoNvramUpdate",
                         "null OVK_DoDetailInfo", "null OVK_ListBupInfo", "null OVK_GetGenericModuleInfo"});
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    // The top byte tells the operations apart (0xc1 for install up to 0xcd for generic
    // information), while the remaining 0x010000 is the same for each.
    for (const char* psz : {"null OVK_Install ret=0xc1010000", "null OVK_GetModuleInfo ret=0xc3010000",
                            "null OVK_CheckBupInfo ret=0xc5010000", "null OVK_DoBiosUpdate ret=0xc6010000",
                            "null OVK_DoBiosBackup ret=0xc7010000", "null OVK_DoMicrocodeUpdate ret=0xc8010000",
                            "null OVK_DoNvramUpdate ret=0xc9010000", "null OVK_DoDetailInfo ret=0xcb010000",
                            "null OVK_ListBupInfo ret=0xcc010000", "null OVK_GetGenericModuleInfo ret=0xcd010000"})
        EXPECT_TRUE(Has(r.sOutput, psz)) << psz << "\n" << r.sOutput;
}

TEST(OvkHost, ShortBackupStructureGetsTheNeededSizeAndStaysUnwritten)
{
    // 60 bytes hold the request but not the answer. The second call passes exactly the 80 the
    // first one reports, which shows that the reported size is enough.
    const auto r = Host({"call OVK_DoBiosBackup size=60 csDestPath=/b", "call OVK_DoBiosBackup size=80 csDestPath=/b"});
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    // 44 + "/b" + csDestName + "Saving the BIOS settings" + "done" + csParameters + csFeedback
    EXPECT_TRUE(Has(r.sOutput, "call OVK_DoBiosBackup ret=0xc7010000 size=80")) << r.sOutput;
    // An offset still at 0 is the proof that the refused call left the structure alone.
    EXPECT_TRUE(Has(r.sOutput, "  csPartInfo@0=<none>")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "call OVK_DoBiosBackup ret=0x00000000 size=80")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "  ulSize=80")) << r.sOutput;
    // 44 bytes of head, 3 for "/b" with its NUL and 1 for the empty csDestName put this text at
    // 48.
    EXPECT_TRUE(Has(r.sOutput, "  csPartInfo@48='Saving the BIOS settings'")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "  iSeq=10000")) << r.sOutput;
}

TEST(OvkHost, MessageTextLengthFirst)
{
    const auto r = Host({"message 1001", "message 7"});
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    // The length leaves out the NUL: the text has 28 characters. An unknown number is no failure,
    // it gives length 0 and an empty text.
    EXPECT_TRUE(Has(r.sOutput, "message 1001 length=28 text='The BIOS update has finished'")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "message 7 length=0 text=''")) << r.sOutput;
}

TEST(OvkHost, UpdateStepsWithTheNextFileProtocol)
{
    // The sequence number drives the update: a call with 0 comes back with 1 and the pattern of
    // the file wanted next, and the call with 1 comes back with 10000.
    const auto r = Host({"call OVK_DoBiosUpdate iSeq=0 csSourcePath=/pkg csParameters=/forceruntimeflash",
                         "call OVK_DoBiosUpdate iSeq=1 csSourcePath=/pkg", "call OVK_DoMicrocodeUpdate iSeq=5"});
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    // Has looks through the output of all three calls, so a line in this list is not tied to a
    // particular one. "/pkg" takes 5 bytes at 48, hence csNextFile at 53.
    for (const char* psz :
         {"call OVK_DoBiosUpdate ret=0x00000000 size=1024", "  iSeq=1", "  NextFileLoc=33", "  csSourcePath@48='/pkg'",
          "  csNextFile@53='*.UPD'", "  iSeq=10000", "  csFeedback@65=' POST_FLASH_PENDING'",
          // A failed operation answers its status; the caller's iSeq stays.
          "call OVK_DoMicrocodeUpdate ret=0xc80b0000 size=1284", "  iSeq=5"})
        EXPECT_TRUE(Has(r.sOutput, psz)) << psz << "\n" << r.sOutput;
    EXPECT_EQ(std::string::npos, r.sOutput.find("iSeq=-10000")) << r.sOutput;
}

TEST(OvkHost, InformationStructures)
{
    const auto r =
        Host({"call OVK_GetModuleInfo", "call OVK_CheckBupInfo csBiosInfo=old", "call OVK_ListBupInfo",
              "call OVK_GetGenericModuleInfo csParameters=/ACTIONSTATUS", "call OVK_DoDetailInfo",
              "call OVK_Install csOemProfile=/etc/romstride.conf", "language ENU", "language enu", "uninstall"});
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    // The returned size and the ulSize inside the structure may differ: module information is
    // called with 1676 bytes and fills 172. Offsets follow from the texts before them: "ENU" takes
    // 4 bytes at 120, so csBiosInfo is at 124. Language codes are compared with case, so "enu" is
    // refused.
    for (const char* psz :
         {"call OVK_GetModuleInfo ret=0x00000000 size=1676", "  ulSize=172", "  csLanguages@120='ENU'",
          "  csBiosInfo@124='V1.0.0.0 R1.2.0'", "call OVK_CheckBupInfo ret=0x00000000 size=268", "  ulSize=268",
          "  ulUsability=1", "  ulConsistency=2", "  csBiosInfo@68='V1.0.0.1 R1.3.0'", "  csSystemInfo@84='D1234'",
          "  ulItems=2", "  item[BiosVersion]='V1.0.0.1 R1.3.0'", "  item[Board]='D1234'",
          "  item[ActionStatus]='none'", "  csStatusInfo@51='BIOS V1.0.0.0 R1.2.0'",
          "call OVK_Install ret=0x00000000 size=808", "language ENU ret=0x00000000", "language enu ret=0xc4010000",
          "uninstall ret=0x00000000"})
        EXPECT_TRUE(Has(r.sOutput, psz)) << psz << "\n" << r.sOutput;
}

TEST(OvkHost, DataBlockAndMissingSizePointer)
{
    zqtest::TempDir dir("ovkhost");
    ASSERT_TRUE(dir.Valid());
    const std::string sData = dir / "vars.nvu";
    ASSERT_TRUE(zqtest::WriteFile(sData, std::vector<uint8_t>{1, 2, 3, 4, 5}));
    const auto r = Host({"call OVK_DoNvramUpdate data=" + sData, "call OVK_DoBiosBackup nosize csDestPath=/b"});
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    // Five bytes in the file must be counted as five by the module. The text sits at 51 because
    // three empty texts of one byte each follow the 48-byte head.
    EXPECT_TRUE(Has(r.sOutput, "  csStatusInfo@51='5 bytes'")) << r.sOutput;
    // Without a size pointer the call fails with the same code as for a short structure, and the
    // request can still be read back at 44, the first byte after the head.
    EXPECT_TRUE(Has(r.sOutput, "call OVK_DoBiosBackup ret=0xc7010000 size=1280")) << r.sOutput;
    EXPECT_TRUE(Has(r.sOutput, "  csDestPath@44='/b'")) << r.sOutput;
}

TEST(OvkHost, BadUse)
{
    // Exit codes separate the causes: 1 for a known command with a bad argument, 2 for an unknown
    // command or none, 3 for a module that cannot be loaded.
    EXPECT_EQ(1, Host({"size OVK_Nothing"}).iExit);
    EXPECT_EQ(1, Host({"call OVK_Uninstall"}).iExit);
    // 50 bytes leave only 2 after the 48-byte head, too few for this path, so the host gives up.
    EXPECT_EQ(1, Host({"call OVK_DoBiosUpdate size=50 csSourcePath=/far/too/long/for/fifty"}).iExit);
    EXPECT_EQ(1, Host({"call OVK_DoBiosUpdate bogus=1"}).iExit);
    EXPECT_EQ(2, Host({"frobnicate"}).iExit);
    EXPECT_EQ(2, Host({}).iExit);
    EXPECT_EQ(3, Host({"init"}, "/nonexistent/ovk.so").iExit);
}

}  // namespace
