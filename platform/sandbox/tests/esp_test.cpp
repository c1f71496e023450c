// zqsandbox --esp: a private EFI system partition at /boot/efi and the
// firmware's variables in a folder that libefivar reads.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ZqProgram.h"
#include "ZqTestSupport.h"

namespace {

// Runs shell scripts as root inside zqsandbox, with and without --esp, and judges the sandbox by
// what they print. With the switch, /boot/efi must be an empty, writable mount of its own and the
// efivar tool must read variables from /tmp/efivars; without it, neither may be there. The first
// test also looks at the real /boot/efi before and after. The GUID is the one UEFI assigns to its
// global variables.
const char kGlobal[] = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

// The options must precede "--", since what follows it is the program to run. The script is passed
// as one argument to sh -c, so no further quoting is needed.
zqtest::ProgramResult InSandbox(const std::vector<std::string>& options, const std::string& sScript)
{
    std::vector<std::string> args = {ZQSANDBOX};
    args.insert(args.end(), options.begin(), options.end());
    for (const char* a : {"--out", "/tmp", "--", "/bin/sh", "-c"})
        args.push_back(a);
    args.push_back(sScript);
    return zqtest::RunProgram(args);
}

TEST(SandboxEsp, PartitionAndVariablesArePrivate)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the sandbox needs root";
    struct stat before;
    const bool fHadEsp = stat("/boot/efi", &before) == 0;
    // Differing device numbers for /boot and /boot/efi show a separate mount. The entries are
    // counted before the script writes its own file, hence the 0 expected between "own-mount" and
    // "written".
    const zqtest::ProgramResult r = InSandbox(
        {"--esp"}, std::string("[ \"$(stat -c %d /boot)\" != \"$(stat -c %d /boot/efi)\" ] && echo own-mount;"
                               "ls -A /boot/efi | wc -l; mkdir -p /boot/efi/EFI/UpdateCapsule && echo x > "
                               "/boot/efi/EFI/UpdateCapsule/A.COD && echo written;"
                               "echo \"$LIBEFIVAR_OPS $EFIVARFS_PATH\"; ls /tmp/efivars;"
                               "efivar -n ") + kGlobal + "-BootCurrent -p;" + "efivar -n " + kGlobal +
                     "-OsIndicationsSupported -p");
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find("own-mount\n0\nwritten\n")) << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find("efivarfs /tmp/efivars/\n")) << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find(std::string("BootCurrent-") + kGlobal)) << r.sOutput;
    // efivar prints the bytes in little-endian order: 01 00 is the 16-bit value 1, and the eight
    // bytes below are the 64-bit value 4.
    EXPECT_NE(std::string::npos, r.sOutput.find("00000000  01 00")) << r.sOutput;
    EXPECT_NE(std::string::npos, r.sOutput.find("00000000  04 00 00 00 00 00 00 00")) << r.sOutput;
    // Nothing reached the machine.
    struct stat after;
    EXPECT_EQ(fHadEsp, stat("/boot/efi", &after) == 0);
    EXPECT_NE(0, access("/boot/efi/EFI/UpdateCapsule/A.COD", F_OK));
}

TEST(SandboxEsp, WithoutTheSwitchThereIsNone)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the sandbox needs root";
    // The brackets make an unset variable visible as "[]". If /boot/efi does not exist, its device
    // number falls back to that of /boot, so a missing folder also counts as no partition.
    const zqtest::ProgramResult r =
        InSandbox({}, "echo \"[$LIBEFIVAR_OPS]\"; [ -e /tmp/efivars ] || echo no-vars; "
                      "[ \"$(stat -c %d /boot)\" = \"$(stat -c %d /boot/efi 2>/dev/null || stat -c %d /boot)\" ] && echo no-esp");
    ASSERT_EQ(0, r.iExit) << r.sOutput;
    EXPECT_EQ("[]\nno-vars\nno-esp\n", r.sOutput);
}

}  // namespace
