// Runs in a private mount namespace of its own (tmpfs on /boot and
// /boot/efi) with libefivar pointed at a folder of this process: main
// re-executes the program once with the variables libefivar reads at load.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CEfiCapsuleFile.h"
#include "ZqEfiVarsMain.h"
#include "ZqTestSupport.h"
#include "ZqUefiTestData.h"

using zquefi::Bytes;

namespace {

// Lower-case text of the GUID of the EFI global variables, used as the end of each variable's file
// name.
const char kGlobal[] = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
// Filled through EfiVarsTestMain. The partition test stops at once while it is false, since that
// test writes, mounts and unmounts below /boot.
bool s_fNamespace = false;

// Returns an empty string when the environment variable is not set, because a std::string must not
// be built from null.
std::string VarDir()
{
    const char* p = getenv("EFIVARFS_PATH");
    return p ? p : "";
}

// Folder and name are joined without a separator, so EFIVARFS_PATH has to end with a slash.
std::string VarPath(const char* name)
{
    return VarDir() + name + "-" + kGlobal;
}

// Writes a variable file directly: 4 attribute bytes, low byte first, then the value. BootCurrent
// 3 with attributes 6 becomes 06 00 00 00 03 00. A failed ASSERT here ends only this helper, not
// the calling test.
void VarSet(const char* name, const Bytes& value, uint32_t attributes = 7)
{
    Bytes b;
    zquefi::Put32(b, attributes);
    b.insert(b.end(), value.begin(), value.end());
    ASSERT_TRUE(zquefi::WriteAll(VarPath(name), b));
}

// The value without its attribute prefix; empty when missing.
Bytes VarGet(const char* name, bool* exists = nullptr, uint32_t* attributes = nullptr)
{
    Bytes b;
    // A file of fewer than 4 bytes cannot hold the attributes and counts as missing. One of
    // exactly 4 bytes exists with an empty value, a difference only the exists flag shows.
    const bool f = zquefi::ReadAll(VarPath(name), b) && b.size() >= 4;
    if (exists)
        *exists = f;
    if (!f)
        return Bytes();
    // Left untouched when the variable is missing, so callers initialise their own value.
    if (attributes)
        *attributes = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    return Bytes(b.begin() + 4, b.end());
}

using zqtest::LeBytes;

class CapsuleOnDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Has to come before the cleanup: with an empty folder the pattern below would match the
        // files of the current directory.
        ASSERT_FALSE(VarDir().empty());
        // The star stands outside the quotes so that the shell expands it. Each test thus starts
        // without variables.
        zquefi::Run({"sh", "-c", "rm -f \"$EFIVARFS_PATH\"*"});
    }
};

TEST(CapsuleFile, HeaderAndFileTransfer)
{
    const CEfiGuid guid("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
    CStoreObjMem out;
    // The size passed is that of the payload alone; the header adds its own 32 bytes, so 1000
    // turns into an image size of 1032.
    ASSERT_TRUE(CEfiCapsuleFile::StoreFileHeaderTo(guid.GuidGet(), 1000, 0x50000, out));
    ASSERT_EQ(out.SizeGet(), 32u);
    const UCHAR* h = out.BaseAddressGet();
    EXPECT_EQ(memcmp(h, guid.m_p, 16), 0);
    // Four little-endian 32-bit fields follow the GUID: header size 32, flags 0x50000, image size
    // 1032 (0x408) and sequence number 0.
    EXPECT_EQ(zqtest::ToHex(h + 16, 16), "20000000" "00000500" "08040000" "00000000");
    CEfiCapsuleFile view(reinterpret_cast<_tagCapsuleShortHeader*>(const_cast<UCHAR*>(h)));
    CString cs;
    EXPECT_STREQ(view.ToString(cs), "CapsuleGuid=AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE,HeaderSize=32,Flags=0x00050000,"
                                    "CapsuleImageSize=1032,SequenceNumber=0");

    zqtest::TempDir dir("capsule");
    // An empty file is valid input and gives a capsule of the header alone, whose image size at
    // offset 24 is 32 (0x20).
    ASSERT_TRUE(zqtest::WriteFile(dir / "empty", std::string()));
    CStoreObjMem empty;
    EXPECT_TRUE(CEfiCapsuleFile::TransferFileWithHeaderTo(guid.GuidGet(), 0, (dir / "empty").c_str(), empty));
    EXPECT_EQ(empty.SizeGet(), 32u);
    EXPECT_EQ(zqtest::ToHex(empty.BaseAddressGet() + 24, 4), "20000000");
    const Bytes payload = zquefi::Section(0x19, Bytes(10000, 7));
    ASSERT_TRUE(zquefi::WriteAll(dir / "cfg", payload));
    CStoreObjMem full;
    EXPECT_TRUE(CEfiCapsuleFile::TransferFileWithHeaderTo(guid.GuidGet(), 1, (dir / "cfg").c_str(), full));
    ASSERT_EQ(full.SizeGet(), 32 + payload.size());
    EXPECT_EQ(memcmp(full.BaseAddressGet() + 32, payload.data(), payload.size()), 0);
    // A file that cannot be read must not leave a lone header in the output.
    CStoreObjMem none;
    EXPECT_FALSE(CEfiCapsuleFile::TransferFileWithHeaderTo(guid.GuidGet(), 1, (dir / "missing").c_str(), none));
    EXPECT_EQ(none.SizeGet(), 0u);
}

TEST(EspStore, WritesBelowTheMountedPartitionOnly)
{
    ASSERT_TRUE(s_fNamespace) << "needs root for its private mount namespace";
    CEfiVolumeAccessLinux esp;
    EXPECT_TRUE(esp.IsMapped());
    CStoreObjMem data;
    data.fwrite("capsule", 7, 1);

    // Neither folder exists yet on the fresh tmpfs, so this store also covers their creation.
    EXPECT_EQ(esp.Store(data, "EFI/UpdateCapsule/BIOS.COD", false), eSuccess);
    EXPECT_EQ(zqtest::FileText("/boot/efi/EFI/UpdateCapsule/BIOS.COD"), "capsule");
    struct stat st;
    ASSERT_EQ(stat("/boot/efi/EFI/UpdateCapsule", &st), 0);
    // umask can be read only by setting it, so the second call puts the old mask back.
    const mode_t mask = umask(0);
    umask(mask);
    // mkdirat is subject to the mask: 0775 under a mask of 022 gives 0755.
    EXPECT_EQ(st.st_mode & 0777, 0775 & ~mask);
    // A doubled slash adds no empty part; the file lands in the same folder as before.
    EXPECT_EQ(esp.Store(data, "EFI//UpdateCapsule/Two.COD", false), eSuccess);
    EXPECT_EQ(zqtest::FileText("/boot/efi/EFI/UpdateCapsule/Two.COD"), "capsule");

    CStoreObjMem other;
    other.fwrite("other", 5, 1);
    // The refused store must leave the old content, while the same call without failIfExist
    // replaces it.
    EXPECT_EQ(esp.Store(other, "EFI/UpdateCapsule/BIOS.COD", true), eFileAlreadyExists);
    EXPECT_EQ(zqtest::FileText("/boot/efi/EFI/UpdateCapsule/BIOS.COD"), "capsule");
    EXPECT_EQ(esp.Store(other, "EFI/UpdateCapsule/BIOS.COD", false), eSuccess);
    EXPECT_EQ(zqtest::FileText("/boot/efi/EFI/UpdateCapsule/BIOS.COD"), "other");

    // Nothing leaves the partition: absolute paths, "..", planted links.
    ASSERT_TRUE(zqtest::WriteFile("/boot/victim", "victim"));
    // Covers a leading slash, ".." at the start and further in, and two paths without any file
    // name.
    for (const char* sub : {"/boot/victim", "../victim", "EFI/../../victim", "", "/"})
        EXPECT_EQ(esp.Store(other, sub, false), eGeneralError) << sub;
    ASSERT_EQ(symlink("/boot/victim", "/boot/efi/EFI/UpdateCapsule/Link.COD"), 0);
    // The link itself counts as an existing file. Without failIfExist the rename replaces the link
    // and not its target, which lstat and the unchanged victim file prove.
    EXPECT_EQ(esp.Store(other, "EFI/UpdateCapsule/Link.COD", true), eFileAlreadyExists);
    EXPECT_EQ(esp.Store(other, "EFI/UpdateCapsule/Link.COD", false), eSuccess);
    ASSERT_EQ(lstat("/boot/efi/EFI/UpdateCapsule/Link.COD", &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(mkdir("/boot/elsewhere", 0755), 0);
    ASSERT_EQ(symlink("/boot/elsewhere", "/boot/efi/Planted"), 0);
    // Here the link stands in for a folder. mkdirat reports EEXIST for it, and O_NOFOLLOW then
    // makes openat fail before anything is created behind it.
    EXPECT_EQ(esp.Store(other, "Planted/UpdateCapsule/X.COD", false), eGeneralError);
    EXPECT_EQ(zqtest::FileText("/boot/victim"), "victim");
    EXPECT_NE(access("/boot/elsewhere/UpdateCapsule", F_OK), 0);
    // No temporary file is left behind.
    EXPECT_EQ(zquefi::Run({"sh", "-c", "ls -a /boot/efi/EFI/UpdateCapsule | grep -q tmp"}), 1);

    // A plain folder is not the partition.
    ASSERT_EQ(umount("/boot/efi"), 0);
    // The message goes out through printf, so standard output has to be captured before the call.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(esp.IsMapped());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Folder '/boot/efi' doesn't exist\n");
    // Mounted again so that tests running later in this process find the state they expect.
    ASSERT_EQ(mount("tmpfs", "/boot/efi", "tmpfs", 0, "mode=0755"), 0);
    EXPECT_STREQ(CEfiVolumeAccessLinux::VolAccessResult2Str(eFileAlreadyExists), "eFileAlreadyExists");
    // The last name has index 9, so 10 is the first value outside the table.
    EXPECT_STREQ(CEfiVolumeAccessLinux::VolAccessResult2Str(static_cast<E_VOL_ACCESS_RESULT>(10)), "<unknown>");
}

TEST_F(CapsuleOnDisk, ArmsTheNextBootAndKeepsTheOtherIndications)
{
    VarSet("OsIndicationsSupported", LeBytes(0x1F, 8), 6);
    // Bit 0 is set beforehand to show that arming adds to the value: 0x1 | 0x4 = 0x5.
    VarSet("OsIndications", LeBytes(0x1, 8));
    VarSet("BootCurrent", LeBytes(3, 2), 6);
    ASSERT_TRUE(CFirmwareEnvironmentVariable::EnableCapsuleOnDisk());
    EXPECT_EQ(VarGet("OsIndications"), LeBytes(0x5, 8));
    uint32_t attributes = 0;
    EXPECT_EQ(VarGet("BootNext", nullptr, &attributes), LeBytes(3, 2));
    EXPECT_EQ(attributes, 7u);
    // The efivar tool reads the same.
    zqtest::TempDir dir("efivar");
    // A separate program reads the variable back, so the check does not rest on this file's own
    // idea of the format.
    ASSERT_EQ(zquefi::Run({"efivar", "-n", std::string(kGlobal) + "-BootNext", "-p"}, "", dir / "out.txt"), 0);
    const std::string text = zqtest::FileText(dir / "out.txt");
    EXPECT_NE(text.find("00000000  03 00"), std::string::npos) << text;
    EXPECT_NE(text.find("Runtime Service Access"), std::string::npos) << text;
}

TEST_F(CapsuleOnDisk, FirmwareWithoutTheBitIsArmedAllTheSame)
{
    // With no supported bit at all arming still succeeds, and the missing OsIndications starts
    // from 0 and becomes 0x4.
    VarSet("OsIndicationsSupported", LeBytes(0, 8), 6);
    VarSet("BootCurrent", Bytes(1, 9), 6);  // one byte: the high byte counts as 0
    ASSERT_TRUE(CFirmwareEnvironmentVariable::EnableCapsuleOnDisk());
    EXPECT_EQ(VarGet("OsIndications"), LeBytes(0x4, 8));
    EXPECT_EQ(VarGet("BootNext"), LeBytes(9, 2));
}

TEST_F(CapsuleOnDisk, FailuresLeaveNothingArmed)
{
    // Every case fails after OsIndications was already written, so each one exercises the restore
    // step.
    struct Case {
        const char* name;
        bool fIndications;  // OsIndications existed before
        bool fBootCurrent;
        Bytes bootCurrent;
        bool fBootNext;
    } cases[] = {
        {"BootNext present", false, true, LeBytes(3, 2), true},
        {"BootNext present, indications kept", true, true, LeBytes(3, 2), true},
        {"BootCurrent missing", true, false, Bytes(), false},
        {"BootCurrent empty", false, true, Bytes(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once per test and not per case, so the loop has to clear the variables
        // itself.
        zquefi::Run({"sh", "-c", "rm -f \"$EFIVARFS_PATH\"*"});
        VarSet("OsIndicationsSupported", LeBytes(0x4, 8), 6);
        // 0x41 lacks the delivery bit; without the restore 0x45 would be found below.
        if (c.fIndications)
            VarSet("OsIndications", LeBytes(0x41, 8), 7);
        if (c.fBootCurrent)
            VarSet("BootCurrent", c.bootCurrent, 6);
        // 7 differs from the BootCurrent of 3, so an overwritten BootNext would be noticed.
        if (c.fBootNext)
            VarSet("BootNext", LeBytes(7, 2));
        EXPECT_FALSE(CFirmwareEnvironmentVariable::EnableCapsuleOnDisk());
        bool exists = false;
        const Bytes ind = VarGet("OsIndications", &exists);
        EXPECT_EQ(exists, c.fIndications);
        if (c.fIndications) {
            EXPECT_EQ(ind, LeBytes(0x41, 8));
        }
        const Bytes next = VarGet("BootNext", &exists);
        EXPECT_EQ(exists, c.fBootNext);
        if (c.fBootNext) {
            EXPECT_EQ(next, LeBytes(7, 2));
        }
    }

    // Without OsIndicationsSupported nothing is written at all.
    zquefi::Run({"sh", "-c", "rm -f \"$EFIVARFS_PATH\"*"});
    VarSet("BootCurrent", LeBytes(3, 2), 6);
    EXPECT_FALSE(CFirmwareEnvironmentVariable::EnableCapsuleOnDisk());
    // Starts as true so that the check passes only if VarGet really reports the variable missing.
    bool exists = true;
    VarGet("OsIndications", &exists);
    EXPECT_FALSE(exists);
    std::vector<unsigned short> order;
    std::vector<CString> names;
    EXPECT_FALSE(CFirmwareEnvironmentVariable::GetBootOrder(order, names));
}

}  // namespace

int main(int argc, char** argv) { return zqtest::EfiVarsTestMain(argc, argv, s_fNamespace); }
