// The simulated firmware's flash part and items as tests drive them: the
// judgement of images, the restart that applies capsules on disk from the EFI
// system partition, the configuration data capsule and its head, the kept
// passwords, the logo item with its header, and the block-wise flash update.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "BiosFixture.h"
#include "CFwBlobBuilder.h"
#include "CFwConfigData.h"
#include "CFwFlash.h"
#include "CFwImage.h"
#include "CFwModel.h"
#include "FwBytes.h"
#include "FwPasswords.h"
#include "FwPlatformCategories.h"
#include "ZqTestSupport.h"

using namespace fwsim;

namespace {

// The GUID of the UEFI global variables. efivarfs names a variable's file after the variable, a
// dash and this GUID, and VarPath builds such names.
const char kGlobal[] = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
const char kRunningBios[] = "01020303050607";  // older than the fixture image's 01020304050607
const uint32_t kEsrtFlags = 0x00000001;          // capsule flags of the default tag 45

// The fixture maker's small image: board 0x0D3A1, variant 'A' 'B', BIOS 01020304050607.
Bytes Image(const zqbios::BiosRecipe& recipe = zqbios::BiosRecipe()) { return zqbios::SmallImage(recipe); }
// Taken from the generated image, so the sizes in the tests follow the fixture maker. Image has to
// be defined above, because this runs before main.
const size_t kFlashSize = Image().size();

// Neighbouring bytes differ by 13 modulo 256, so a shifted or shortened copy does not compare
// equal. With seed 1 the bytes begin 1, 14, 27.
Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 13 + seed);
    return b;
}

class FlashState : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running. The state directory has to exist
    // before Load is given its path, and the capsule directory is nested, hence mkdir -p.
    void SetUp() override
    {
        ASSERT_EQ(0, mkdir((dir / "state").c_str(), 0700));
        ASSERT_EQ(0, mkdir((dir / "vars").c_str(), 0700));
        ASSERT_EQ(0, zqtest::ProgramRun({"mkdir", "-p", dir / "esp/EFI/UpdateCapsule"}));
        ASSERT_TRUE(state.Load(dir / "state"));
        state.Set("esp.path", dir / "esp");
        state.Set("efivars.path", dir / "vars");
        // The firmware of the fixture image's board.
        Bytes size(4, 0);
        // The size is kept as the hex text of four bytes, the form in which the other flashinfo
        // values are kept too.
        Set32(size, 0, static_cast<uint32_t>(kFlashSize));
        state.Set("flashinfo.7", FwBytesHex(size));
        // Board 0x0D3A1 as little-endian bytes is a1 d3 00 00, and the variant 'A' 'B' below is 41
        // 42. Both have to agree with the default recipe, or the sound image would be refused for
        // its board.
        state.Set("flashinfo.1", "a1d30000");
        state.Set("flashinfo.2", "41420000");
        state.Set("flashinfo.3", kRunningBios);
        ASSERT_TRUE(state.Save());
    }
    std::string VarPath(const char* name) { return dir / "vars/" + std::string(name) + "-" + kGlobal; }
    // Writes the efivarfs form: four attribute bytes, then the value in little-endian order.
    // Attributes 7 are non-volatile, boot service and runtime access; 6 leaves out non-volatile.
    // OsIndications 0x5 with width 8 gives 07000000 and then 0500000000000000.
    void VarSet(const char* name, uint64_t value, size_t width, uint8_t ucAttributes = 7)
    {
        Bytes b = {ucAttributes, 0, 0, 0};
        for (size_t i = 0; i < width; ++i)
            b.push_back(static_cast<uint8_t>(value >> (8 * i)));
        ASSERT_TRUE(zqtest::WriteFile(VarPath(name), b));
    }
    // A capsule file for the firmware class of tag 45.
    Bytes Capsule(const Bytes& payload, uint32_t ulFlags = 0x50000)
    {
        // Tag 45 begins with the 16 bytes of the class GUID, so the capsule fits whatever class
        // the state reports.
        const Bytes esrt = CFwBlobBuilder::FromHex(state.Get("flashinfo.45"));
        Bytes c(esrt.begin(), esrt.begin() + 16);
        // The header is 32 bytes: GUID at 0, header size at 16, flags at 20, total size at 24 and
        // a zero word at 28. The total counts the header too, so a payload of 100 bytes gives 132.
        zqtest::Put32(c, 32);
        zqtest::Put32(c, ulFlags);
        zqtest::Put32(c, static_cast<uint32_t>(32 + payload.size()));
        zqtest::Put32(c, 0);
        c.insert(c.end(), payload.begin(), payload.end());
        return c;
    }
    // Sixteen hex digits are the first eight bytes, which hold the outcome. The rest of the tag is
    // not compared by the tests that use this.
    std::string Tag39Head() { return state.Get("flashinfo.39").substr(0, 16); }
    // The head of tag 39 after a capsule that ended with this firmware error.
    static std::string Tag39Of(uint16_t usError)
    {
        if (usError == EC_SUCCESS)
            return "0100010001000000";
        // The error stands low byte first as the third 16-bit word, so 0x0458 yields
        // 0200020058040000.
        const Bytes error = {static_cast<uint8_t>(usError), static_cast<uint8_t>(usError >> 8)};
        return "02000200" + FwBytesHex(error) + "0000";
    }
    std::string CapsulePath() { return dir / "esp/EFI/UpdateCapsule/D3A1-A.COD"; }

    // Declared before the state, so the directory is made first and destroyed last.
    zqtest::TempDir dir{"fwflash"};
    CFwState state;
};

// Offset of the n-th FFS file with the given name in an image, or -1.
long long FileAt(const Bytes& image, const uint8_t name[16]) { return zqbios::Find(image, name, 16); }

// Each case departs from the sound image in one respect, so the error shows which check refused
// it. The second half keeps the images and changes the settings instead.
TEST_F(FlashState, ImagesAreJudgedAsTheFirmwareTakesThem)
{
    const Bytes good = Image();
    const long long llBoard = FileAt(good, zqbios::kBoardInfo);
    // A missing file gives -1, which would turn into a huge index in the cast below.
    ASSERT_GT(llBoard, 0);
    const size_t atBoard = static_cast<size_t>(llBoard);
    zqbios::BiosRecipe otherBoard, otherVariant, noBoard, older;
    otherBoard.boardId = 0x0D3A2;
    otherVariant.subfunctionId = 'C';
    noBoard.fBoardInfo = false;
    // The fourth byte of the id goes from 4 to 2. That makes 01020302050607, just below the
    // running 01020303050607, while the unchanged image lies just above it.
    older.biosId[3] = 2;
    // In an FFS file header byte 16 is the header checksum and bytes 20 to 22 the size; byte 28 is
    // already file data. The case with the file size takes 0x7F off the checksum for the 0x7F put
    // into the size, so that the header still sums up and the size check is what fails. This holds
    // while byte 22 was 0, that is for a file below 64 KiB.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        Bytes image;
        uint16_t usError;
    } cases[] = {
        {"sound image", nullptr, good, EC_SUCCESS},
        {"one byte short", [](Bytes& b) { b.pop_back(); }, good, EC_FV_SIZE},
        {"no firmware volume", nullptr, Pattern(kFlashSize, 1), EC_FV_ERROR},
        {"volume header checksum", [](Bytes& b) { b[50] ^= 1; }, good, EC_IMAGE_CHECKSUM},
        {"file header checksum", [&](Bytes& b) { b[atBoard + 16] ^= 1; }, good, EC_IMAGE_CHECKSUM},
        {"file data checksum", [&](Bytes& b) { b[atBoard + 28] ^= 1; }, good, EC_IMAGE_CHECKSUM},
        {"file size beyond its volume", [&](Bytes& b) { b[atBoard + 22] = 0x7F; b[atBoard + 16] -= 0x7F; }, good,
         EC_FILE_SYSTEM},
        {"no board information", nullptr, Image(noBoard), EC_CONTROL_INFO},
        {"another board", nullptr, Image(otherBoard), EC_BOARD_MISMATCH},
        {"another board variant", nullptr, Image(otherVariant), EC_BOARD_MISMATCH},
        {"older BIOS without rollback", nullptr, Image(older), EC_ROLLBACK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = c.image;
        // Cases without a change carry an empty function, and calling that would throw.
        if (c.change)
            c.change(image);
        // Another recipe may give an image of another length. Filling up with 0xFF keeps the size
        // check from answering before the check under test; the case that is about the size keeps
        // its length.
        if (image.size() != kFlashSize && c.usError != EC_FV_SIZE)
            image.resize(kFlashSize, 0xFF);
        EXPECT_EQ(c.usError, FwImageJudge(state, image));
    }

    // Up to here the tag had its default, under which the older image was refused. Both 01 and a
    // missing policy let it through.
    state.Set("flashinfo.44", "01");
    EXPECT_EQ(EC_SUCCESS, FwImageJudge(state, Image(older))) << "rollback allowed";
    state.Set("flashinfo.44", "-");
    EXPECT_EQ(EC_SUCCESS, FwImageJudge(state, Image(older))) << "no rollback policy";
    state.Set("flashinfo.44", "00");
    // With rollback forbidden again, an image equal to the running BIOS still passes: only a lower
    // id counts as a rollback.
    state.Set("flashinfo.3", "01020304050607");
    EXPECT_EQ(EC_SUCCESS, FwImageJudge(state, good)) << "the same BIOS again";
    // The id is now taken from the start of the image, and what stands there ranks below the
    // running BIOS, so even the sound image is refused.
    state.Set("flash.idoffset", "0");
    EXPECT_EQ(EC_ROLLBACK, FwImageJudge(state, good)) << "the id read where the setting says";
    // The id has to be read from its usual place again, otherwise the rollback error could hide
    // the checksum error expected next.
    state.Set("flash.idoffset", "control");
    state.Set("flash.checksum", "sum8");
    EXPECT_EQ(EC_IMAGE_CHECKSUM, FwImageJudge(state, good));
}

TEST_F(FlashState, ArmedRestartAppliesTheCapsuleFilesAndDisarms)
{
    const Bytes image = Image();
    ASSERT_TRUE(zqtest::WriteFile(CapsulePath(), Capsule(image)));
    // Bit 0x4 announces capsules on disk and bit 0x1 asks for the firmware's setup. The restart
    // may clear just the first, which is why 0x1 is still there below.
    VarSet("OsIndications", 0x5, 8);
    VarSet("BootNext", 1, 2);
    CFwFlash(state).Reboot();
    EXPECT_EQ(image, zqtest::FileBytes(dir / "state/flash.bin"));
    EXPECT_NE(0, access(CapsulePath().c_str(), F_OK));
    // The attribute bytes are compared as well: clearing the bit must leave the variable
    // non-volatile, with its full width of eight bytes.
    const Bytes indications = zqtest::FileBytes(VarPath("OsIndications"));
    EXPECT_EQ("07000000" "0100000000000000", zqtest::ToHex(indications.data(), indications.size()));
    // BootNext holds for one start, so the restart removes it.
    EXPECT_NE(0, access(VarPath("BootNext").c_str(), F_OK));
    EXPECT_EQ("0100010001000000", Tag39Head());
    // The BIOS that runs after the restart is the one written, and stays.
    EXPECT_EQ("01020304050607", state.Get("flashinfo.3"));
    // A second restart finds neither the armed bit nor a file, and must not fall back to the
    // earlier BIOS id.
    CFwFlash(state).Reboot();
    EXPECT_EQ("01020304050607", state.Get("flashinfo.3"));

    // Not armed: the file stays and nothing changes.
    const std::string sLast = state.Get("flashinfo.39");
    // This payload would be refused if it were looked at. Unchanged flash contents, an unchanged
    // tag 39 and the file still in place together show that it was not.
    ASSERT_TRUE(zqtest::WriteFile(CapsulePath(), Capsule(Pattern(kFlashSize, 9))));
    CFwFlash(state).Reboot();
    EXPECT_EQ(image, zqtest::FileBytes(dir / "state/flash.bin"));
    EXPECT_EQ(0, access(CapsulePath().c_str(), F_OK));
    EXPECT_EQ(sLast, state.Get("flashinfo.39"));
}

TEST_F(FlashState, BadCapsuleFilesAreDroppedWithTheirError)
{
    zqbios::BiosRecipe otherBoard, older;
    otherBoard.boardId = 0x0D3A2;
    older.biosId[3] = 2;
    Bytes broken = Image();
    broken[50] ^= 1;
    // The first four rows hold the same sound capsule and are damaged by index below, so their
    // order matters. The last row carries the flags of a BIOS capsule, while configuration data is
    // taken with those of tag 45.
    struct Case {
        const char* name;
        Bytes file;
        const char* tag39;
    } cases[] = {
        {"foreign class GUID", Capsule(Image()), "0200020058040000"},
        {"header size", Capsule(Image()), "0200020058040000"},
        {"image size field", Capsule(Image()), "0200020058040000"},
        {"reserved word", Capsule(Image()), "0200020058040000"},
        {"flags without persist and reset", Capsule(Image(), 0x10000), "0200020058040000"},
        {"image of another size", Capsule(Pattern(kFlashSize - 1, 3)), "0200020016040000"},
        {"volume header checksum", Capsule(broken), "0200020055040000"},
        {"another board", Capsule(Image(otherBoard)), "0200020023040000"},
        {"older BIOS without rollback", Capsule(Image(older)), "020002001b040000"},
        {"configuration data without the flags of tag 45", Capsule(FwConfigurationDataBuild(state), 0x50000),
         "0200020058040000"},
    };
    // Damages one header field per row: GUID at 0, header size at 16, total size at 24, reserved
    // word at 28. The header size, for example, goes from 32 to 96.
    cases[0].file[0] ^= 0x40;
    cases[1].file[16] ^= 0x40;
    cases[2].file[24] ^= 0x40;
    cases[3].file[28] = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name differs from the board's own and the extension is in lower case; the restart
        // has to pick the file up all the same.
        ASSERT_TRUE(zqtest::WriteFile(dir / "esp/EFI/UpdateCapsule/BIOS.cod", c.file));
        // Needed in every round, since the restart before it cleared the bit and an unarmed file
        // would just stay.
        VarSet("OsIndications", 0x4, 8);
        CFwFlash(state).Reboot();
        EXPECT_NE(0, access((dir / "esp/EFI/UpdateCapsule/BIOS.cod").c_str(), F_OK));
        // No test step has written a flash part before, so a missing file proves that none of the
        // refused capsules reached it.
        EXPECT_NE(0, access((dir / "state/flash.bin").c_str(), F_OK));
        EXPECT_EQ(c.tag39, Tag39Head());
        EXPECT_EQ(kRunningBios, state.Get("flashinfo.3"));
    }
}

TEST_F(FlashState, CapsuleOnDiskNotArmedForTheRestartIsReportedNotExecuted)
{
    // Passed to the firmware, written to the partition, but OsIndications
    // written without the non-volatile attribute: gone at the restart.
    ASSERT_TRUE(CFwFlash(state).CapsulePend("disk", Image(), Bytes(), 0));
    // The second word is 5 while the update waits for the restart, and 2 once it ended without
    // being applied.
    EXPECT_EQ("0200050000000000", Tag39Head()) << "pending";
    ASSERT_TRUE(zqtest::WriteFile(CapsulePath(), Capsule(Image())));
    // Attributes 6 lack the non-volatile bit. The restart has to drop such a variable before it
    // looks for the armed bit, or the capsule would be applied.
    VarSet("OsIndications", 0x4, 8, 6);
    CFwFlash(state).Reboot();
    EXPECT_NE(0, access(VarPath("OsIndications").c_str(), F_OK)) << "a volatile variable does not survive";
    EXPECT_EQ(0, access(CapsulePath().c_str(), F_OK)) << "never seen";
    EXPECT_NE(0, access((dir / "state/flash.bin").c_str(), F_OK));
    // The error word is 0, unlike after a refused capsule: nothing was judged, the capsule was
    // just not run.
    EXPECT_EQ("0200020000000000", Tag39Head()) << "not executed";
    EXPECT_EQ("", state.Get("capsule.pending"));
    // The pending mark is gone, so a further restart has nothing to report and keeps the last
    // result.
    CFwFlash(state).Reboot();
    EXPECT_EQ("0200020000000000", Tag39Head());
}

TEST_F(FlashState, ConfigurationDataIsSavedAndRestoredByArea)
{
    state.Set("item.5.current", "01");
    state.Set("setup.password", "abc");
    state.Set("boot.1", "010203");
    // Item 0x203 is the user logo, which is stored in a file of its own and not among the settings
    // lines.
    ASSERT_TRUE(state.StoreWrite("sysdata_00000203.bin", Pattern(40, 1)));
    // Built before the values are changed below, so each restored area can be told from one left
    // alone.
    const Bytes saved = FwConfigurationDataBuild(state);
    ASSERT_TRUE(FwConfigurationDataIsCapsule(saved));
    EXPECT_EQ("572EC33C0EE07342BD8E28DBC86C6B80", zqtest::ToHex(saved.data(), 16));
    // The saved data is a capsule itself, with its total size at offset 24. Below it is wrapped in
    // a second capsule header to travel as a file on disk.
    EXPECT_EQ(saved.size(), Get32(saved, 24));
    EXPECT_EQ(EC_SUCCESS, FwConfigurationDataCheck(state, saved));

    state.Set("item.5.current", "02");
    // Item 9 is not in the saved data. Restoring the setup area has to remove it, not just
    // overwrite the items that were saved.
    state.Set("item.9.current", "07");
    state.Set("setup.password", "xyz");
    state.Set("boot.1", "03");
    ASSERT_TRUE(state.StoreWrite("sysdata_00000203.bin", Bytes(3, 0)));
    ASSERT_TRUE(FwConfigurationDataApply(state, saved, FW_AREA_SETUP));
    EXPECT_EQ("01", state.Get("item.5.current"));
    EXPECT_EQ("-", state.Get("item.9.current", "-"));
    // The password's key starts with "setup", yet it belongs to the password area and keeps its
    // later value when the setup area alone is restored.
    EXPECT_TRUE(FwPasswordMatches(state.Get("setup.password"), "xyz", 1));

    // Restored as a capsule on disk with the areas of the pending update.
    state.Set("capsule.pending", "disk");
    // The restart reads from the state which areas to take back. The boot entries are in neither
    // of the two restores, so boot.1 stays "03".
    state.Set("capsule.areas", std::to_string(FW_AREA_PASSWORDS | FW_AREA_LOGO));
    ASSERT_TRUE(zqtest::WriteFile(dir / "esp/EFI/UpdateCapsule/SYSCFGDATA.COD", Capsule(saved, kEsrtFlags)));
    VarSet("OsIndications", 0x4, 8);
    CFwFlash(state).Reboot();
    EXPECT_TRUE(FwPasswordMatches(state.Get("setup.password"), "abc", 1));
    EXPECT_FALSE(FwPasswordMatches(state.Get("setup.password"), "xyz", 1));
    EXPECT_EQ("03", state.Get("boot.1"));
    EXPECT_EQ(Pattern(40, 1), zqtest::FileBytes(dir / "state/sysdata_00000203.bin"));
    EXPECT_EQ("0100010001000000", Tag39Head());
    EXPECT_EQ("", state.Get("capsule.pending"));

    Bytes bad = saved;
    // The first GUID byte is 0x57 and 'X' is 0x58, so the data is no longer recognised even with
    // all areas asked for.
    bad[0] = 'X';
    EXPECT_FALSE(FwConfigurationDataApply(state, bad, FW_AREAS_ALL));
    // One byte less no longer agrees with the size field at offset 24.
    const Bytes cut(saved.begin(), saved.end() - 1);
    EXPECT_FALSE(FwConfigurationDataIsCapsule(cut));
}

TEST_F(FlashState, ConfigurationDataOfAnotherBoardOrBiosIsRefused)
{
    const Bytes saved = FwConfigurationDataBuild(state);
    // Head fields used here: major version at 94 (one byte), board at 98, variant at 102, lowest
    // and highest BIOS at 106 and 110. The bounds compare with the first three bytes of the
    // running id, 0x010203. Variant 0x4341 is 'A' 'C' in memory, where the board has 'A' 'B'.
    struct Case {
        const char* name;
        size_t at;  // head field changed
        uint32_t ulValue;
        uint16_t usError;
    } cases[] = {
        {"another board", 98, 0x0D3A2, EC_BOARD_MISMATCH},
        {"another variant", 102, 0x4341, EC_BOARD_MISMATCH},
        {"another major version", 94, 2, EC_DEPENDENCY_MISMATCH},
        {"minimum above the running BIOS", 106, 0x010203 + 1, EC_DEPENDENCY_MISMATCH},
        {"maximum below the running BIOS", 110, 0x010203 - 1, EC_DEPENDENCY_MISMATCH},
        {"running BIOS at both bounds", 106, 0x010203, EC_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes data = saved;
        // This field is a single byte; a 32-bit write would also change the three bytes after it.
        if (c.at == 94)
            data[94] = static_cast<uint8_t>(c.ulValue);
        else
            Set32(data, c.at, c.ulValue);
        // Lowest and highest are both the running BIOS now, which shows that the bounds are
        // inclusive.
        if (c.usError == EC_SUCCESS)
            Set32(data, 110, c.ulValue);
        EXPECT_EQ(c.usError, FwConfigurationDataCheck(state, data));
        // At the restart as a capsule on disk: refused with its error.
        ASSERT_TRUE(zqtest::WriteFile(dir / "esp/EFI/UpdateCapsule/SYSCFGDATA.COD", Capsule(data, kEsrtFlags)));
        // The restart has to come to the same judgement as the direct check, so Tag39Of turns that
        // error into the expected head.
        VarSet("OsIndications", 0x4, 8);
        CFwFlash(state).Reboot();
        EXPECT_EQ(Tag39Of(c.usError), Tag39Head());
    }
}

TEST_F(FlashState, PasswordsAreKeptAsTokensNeverAsText)
{
    state.Set("setup.password", "Zq7Right");
    state.Set("pwd.2.0", "Other9");
    const std::string sToken = state.Get("setup.password");
    EXPECT_TRUE(FwIsPasswordToken(sToken)) << sToken;
    // Hashing the token again would lock out the real password, so a value that already is a token
    // must pass through unchanged.
    state.Set("setup.password", sToken);
    EXPECT_EQ(sToken, state.Get("setup.password")) << "a token is kept as it is";
    ASSERT_TRUE(state.Save());
    // The settings on disk and the saved configuration data are joined and searched together, as
    // text and in both wire forms.
    Bytes all = zqtest::FileBytes(dir / "state/firmware.conf");
    const Bytes saved = FwConfigurationDataBuild(state);
    all.insert(all.end(), saved.begin(), saved.end());
    const std::string sAll(all.begin(), all.end());
    for (const char* psz : {"Zq7Right", "Other9"})
        EXPECT_EQ(std::string::npos, sAll.find(psz)) << psz;
    // The last byte, part of the terminator, is left out of the search, so a copy kept without it
    // would be found too.
    for (const Bytes& form : {FwPasswordEncoded("Zq7Right", 1), FwPasswordEncoded("Zq7Right", 2)})
        EXPECT_EQ(-1, zqbios::Find(all, form.data(), form.size() - 1));

    // Scan codes know no case; UTF-16 compares every character; only well-formed forms count.
    EXPECT_TRUE(FwPasswordGiven(sToken, FwPasswordEncoded("zq7right", 1), 1));
    EXPECT_TRUE(FwPasswordGiven(sToken, FwPasswordEncoded("Zq7Right", 2), 2));
    EXPECT_FALSE(FwPasswordGiven(sToken, FwPasswordEncoded("zq7right", 2), 2));
    EXPECT_FALSE(FwPasswordGiven(sToken, FwPasswordEncoded("Zq7Wrong", 1), 1));
    // Dropping the last byte leaves the right password without its full terminator, and that must
    // not match.
    Bytes unterminated = FwPasswordEncoded("Zq7Right", 1);
    unterminated.pop_back();
    EXPECT_FALSE(FwPasswordGiven(sToken, unterminated, 1));
    EXPECT_FALSE(FwPasswordGiven(sToken, FwPasswordEncoded("Zq7Right", 1), 0));
    // An empty token means that no password is kept, and then no given text matches.
    EXPECT_FALSE(FwPasswordGiven("", FwPasswordEncoded("Zq7Right", 1), 1));
    state.Set("setup.password", "");
    EXPECT_EQ("", state.Get("setup.password")) << "no password";
}

// A logo FFS as the firmware expects it: name, type 2, one LZMA GUID-defined section.
Bytes LogoFfs(size_t nBody, uint8_t ucPolarity)
{
    // The file name GUID, in the byte order in which it stands in the image.
    const uint8_t name[] = {0x99, 0x8B, 0xB2, 0x7B, 0xBB, 0x61, 0xD5, 0x11,
                            0x9A, 0x5D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D};
    // The GUID of the LZMA custom decompress section, which the item check demands.
    const uint8_t lzma[] = {0x98, 0x58, 0x4E, 0xEE, 0x14, 0x39, 0x59, 0x42,
                            0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF};
    Bytes f(name, name + 16);
    f.resize(24, 0);
    f[18] = 0x02;
    // The 24-bit size counts the file header, the section header and the body: 24 + 24 + 200 = 248
    // for a body of 200.
    SetLe(f, 20, 24 + 24 + nBody, 3);
    // The fixed value for a file whose attributes ask for no data checksum.
    f[17] = 0xAA;
    uint8_t sum = 0;
    // The header checksum leaves out the data checksum at 17 and the state at 23. Byte 16 is still
    // 0 here, so including it does no harm.
    for (size_t i = 0; i < 24; ++i)
        if (i != 17 && i != 23)
            sum = static_cast<uint8_t>(sum + f[i]);
    // Makes the summed bytes come to 0 modulo 256; a sum of 0 gives 0x100, which the cast turns
    // into 0.
    f[16] = static_cast<uint8_t>(0x100 - sum);
    // The state bits are stored inverted when erased flash reads as ones, hence 0xF8 in place of
    // 0x07.
    f[23] = ucPolarity ? 0xF8 : 0x07;
    Bytes s(4, 0);
    SetLe(s, 0, 24 + nBody, 3);
    s[3] = 0x02;
    s.insert(s.end(), lzma, lzma + 16);
    // Data offset 24 and attributes 1, both 16 bits wide. The offset covers the 4 header bytes,
    // the 16 of the GUID and these 4.
    for (uint8_t b : {24, 0, 1, 0})
        s.push_back(b);
    f.insert(f.end(), s.begin(), s.end());
    // The body is no real LZMA stream. The item is accepted even so, which means the check stops
    // at the headers.
    const Bytes body = Pattern(nBody, 2);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

Bytes LogoItem(uint8_t ucVersion, uint8_t ucType, const Bytes& ffs)
{
    // An item to be written has 29 bytes before the FFS in both versions, although byte 1 names 33
    // for version 2. The answer of version 2 does have 33 bytes there.
    Bytes item(29, 0);
    item[0] = ucVersion;
    item[1] = ucVersion == 2 ? 33 : 29;
    item[2] = ucType;
    Set32(item, 3, static_cast<uint32_t>(ffs.size()));
    Set32(item, 7, 1234);
    item.insert(item.end(), ffs.begin(), ffs.end());
    return item;
}

TEST_F(FlashState, LogoItemWithHeaderChecksWhatIsWritten)
{
    for (unsigned uVersion : {1u, 2u}) {
        SCOPED_TRACE(uVersion);
        state.Set("logo.header", std::to_string(uVersion));
        state.Set("logo.maxffs", "400");
        state.Set("logo.width", "640");
        // Removes the logo that the round before left, so each version starts with an answer of
        // the header alone.
        unlink((dir / "state/sysdata_00000203.bin").c_str());
        Bytes answer = FwLogoAnswer(state);
        const size_t nHeader = uVersion == 2 ? 33 : 29;
        ASSERT_EQ(nHeader, answer.size());
        EXPECT_EQ(uVersion, answer[0]);
        // The largest size is at 11, the smallest at 15, the accepted types as bits at 19, and
        // width and height at 24 and 26. The height was not set and shows its default.
        EXPECT_EQ(400u, Get32(answer, 11));
        EXPECT_EQ(64u, Get32(answer, 15));
        EXPECT_EQ(3, answer[19]);
        EXPECT_EQ(640, Get16(answer, 24));
        EXPECT_EQ(600, Get16(answer, 26));
        EXPECT_EQ(1, answer[28]);

        const Bytes ffs = LogoFfs(200, 1);
        const uint8_t ucVersion = static_cast<uint8_t>(uVersion);
        ASSERT_EQ(EC_SUCCESS, FwLogoWrite(state, LogoItem(ucVersion, 1, ffs)));
        answer = FwLogoAnswer(state);
        ASSERT_EQ(nHeader + ffs.size(), answer.size());
        EXPECT_EQ(1, answer[2]);
        EXPECT_EQ(ffs.size(), Get32(answer, 3));
        EXPECT_EQ(1234u, Get32(answer, 7));
        EXPECT_EQ(ffs, Bytes(answer.begin() + static_cast<long>(nHeader), answer.end()));

        Bytes badSum = ffs;
        badSum[16] ^= 1;
        // Byte 28 lies 24 bytes of file header and 4 of section header in, so it is the first byte
        // of the section's GUID.
        Bytes badSection = ffs;
        badSection[28] ^= 1;
        Bytes sizeField = LogoItem(ucVersion, 1, ffs);
        Set32(sizeField, 3, static_cast<uint32_t>(ffs.size() + 1));
        // An FFS over the maximum has its own error, and the other refusals share one. The body
        // for the upper limit is 400 - 48 + 1 = 353 bytes, which makes an FFS of 401; a body of 10
        // makes 58, below the minimum of 64. Type 3 sets two bits at once, and 4 is not among the
        // accepted bits.
        const struct {
            const char* name;
            Bytes item;
            uint16_t usError;
        } refused[] = {
            {"other version", LogoItem(static_cast<uint8_t>(3 - uVersion), 1, ffs), 0x0105},
            {"size field", sizeField, 0x0105},
            {"two types", LogoItem(ucVersion, 3, ffs), 0x0105},
            {"type not taken", LogoItem(ucVersion, 4, ffs), 0x0105},
            {"header checksum", LogoItem(ucVersion, 1, badSum), 0x0105},
            {"state of the other polarity", LogoItem(ucVersion, 1, LogoFfs(200, 0)), 0x0105},
            {"not the LZMA section", LogoItem(ucVersion, 1, badSection), 0x0105},
            {"over the maximum", LogoItem(ucVersion, 1, LogoFfs(400 - 48 + 1, 1)), 0x0401},
            {"under the minimum", LogoItem(ucVersion, 1, LogoFfs(10, 1)), 0x0105},
        };
        for (const auto& r : refused) {
            SCOPED_TRACE(r.name);
            EXPECT_EQ(r.usError, FwLogoWrite(state, r.item));
        }
        EXPECT_EQ(ffs.size(), Get32(FwLogoAnswer(state), 3)) << "a refused write keeps the logo";
        // Exactly 400 bytes still fit. The lower limit set next refuses the same item, and "0"
        // lifts that limit again for the following round.
        EXPECT_EQ(EC_SUCCESS, FwLogoWrite(state, LogoItem(ucVersion, 1, LogoFfs(400 - 48, 1))));
        state.Set("logo.recmaxffs", "300");
        EXPECT_EQ(0x0401, FwLogoWrite(state, LogoItem(ucVersion, 1, LogoFfs(400 - 48, 1))));
        state.Set("logo.recmaxffs", "0");
    }
}

// Requests of category 8 straight to the firmware model.
class FlashUpdateSteps : public FlashState {
protected:
    Bytes Call(uint16_t usFunction, uint64_t ullSpecial, const Bytes& data)
    {
        TyxoCall call;
        // The head is 46 bytes: category at 0, function at 2, special word at 10, session at 34,
        // data length at 38, with the data after it. The session handle comes from the model, so
        // Enter has to run first.
        call.request.assign(46, 0);
        Set16(call.request, 0, 8);
        Set16(call.request, 2, usFunction);
        Set64(call.request, 10, ullSpecial);
        Set16(call.request, 32, 1);
        Set32(call.request, 34, model.SessionHandle());
        Set64(call.request, 38, data.size());
        call.request.insert(call.request.end(), data.begin(), data.end());
        call.response.assign(46, 0);
        model.Execute(call);
        return call.response;
    }
    // Opens the session that Call refers to. This request is shorter than a common head and has
    // fields of its own from 38 on.
    void Enter()
    {
        TyxoCall call;
        call.request.assign(43, 0);
        Set16(call.request, 0, 8);
        Set16(call.request, 2, 1);
        Set16(call.request, 38, 2);
        call.request[40] = 1;
        call.response.assign(46, 0);
        model.Execute(call);
        ASSERT_EQ(1, Get16(call.response, AT_ERROR));
    }
    // The image as the first step carries it: descriptor table and data.
    static Bytes ImageRequest(const Bytes& image)
    {
        Bytes d(8, 0);
        Set64(d, 0, 0x5F445441424C455Full);
        Bytes e(18, 0);
        Set16(e, 0, 1);
        // The data starts at 28: 8 bytes of signature, 18 of this entry and the 2 end bytes 0xFF.
        Set64(e, 2, 28);
        Set64(e, 10, image.size());
        d.insert(d.end(), e.begin(), e.end());
        d.push_back(0xFF);
        d.push_back(0xFF);
        d.insert(d.end(), image.begin(), image.end());
        return d;
    }
    // Progress states of the in-progress answers until completion (at most nMax steps).
    std::vector<uint16_t> Run(size_t nMax, const Bytes& image = Image())
    {
        std::vector<uint16_t> states;
        const Bytes request = ImageRequest(image);
        for (size_t i = 0; i < nMax; ++i) {
            // The low bits of the special word steer the update: 0 starts it, 1 continues it and 2
            // aborts it. Each step carries the whole image again.
            const Bytes r = Call(3, 0x200000 | (i ? 1 : 0), request);
            last = r;
            // Any other answer ends the run, success and error alike, and stays in "last" for the
            // test. An image refused at the first step thus gives an empty list.
            if (Get16(r, AT_ERROR) != EC_IN_PROGRESS)
                break;
            states.push_back(Get16(r, AT_PROGRESS_STATE));
        }
        return states;
    }
    Bytes Flash() { return zqtest::FileBytes(dir / "state/flash.bin"); }
    // Made before SetUp fills the state. Settings that a test changes later still reach it, as it
    // works on the fixture's own state.
    CFwModel model{state};
    Bytes last;  // the last answer of Run
};

TEST_F(FlashUpdateSteps, StalledProgressRepeatsItsState)
{
    state.Set("flash.steps", "2");
    state.Set("flash.stall", "2");
    Enter();
    // Two stalls mean that each state is answered three times, once for the step and twice without
    // progress.
    EXPECT_EQ((std::vector<uint16_t>{10, 10, 10, 20, 20, 20}), Run(100));
    EXPECT_EQ(Image(), Flash());

    state.Set("flash.stall", "never");
    // The update never leaves its first state, so the run ends through its step limit.
    EXPECT_EQ(std::vector<uint16_t>(200, 10), Run(200));
}

TEST_F(FlashUpdateSteps, RuntimeUpdateWritesTheFlashBlockByBlock)
{
    // The default: a dozen "in progress" answers, thirteen blocks. A fresh
    // firmware has no last capsule action, and a runtime flash makes none.
    EXPECT_EQ("-", state.Get("flashinfo.39"));
    Enter();
    const Bytes image = Image();
    const Bytes request = ImageRequest(image);
    for (unsigned uStep = 0; uStep < 12; ++uStep) {
        const Bytes r = Call(3, 0x200000 | (uStep ? 1 : 0), request);
        ASSERT_EQ(EC_IN_PROGRESS, Get16(r, AT_ERROR)) << uStep;
        EXPECT_EQ(10 * (uStep + 1), Get16(r, AT_PROGRESS_STATE));
        // Twelve answers and the final one make thirteen blocks, and each answer stands for one
        // more block written. Multiplying first keeps the rounding small: for 1300 bytes the third
        // answer stands at 1300 * 3 / 13 = 300.
        const size_t nWritten = image.size() * (uStep + 1) / 13;
        const Bytes flash = Flash();
        // The flash file has its full length from the first block on; what is not yet written
        // reads 0xFF.
        ASSERT_EQ(image.size(), flash.size());
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + static_cast<long>(nWritten), flash.begin())) << uStep;
        EXPECT_TRUE(std::all_of(flash.begin() + static_cast<long>(nWritten), flash.end(), [](uint8_t b) { return b == 0xFF; }))
            << uStep;
    }
    // The thirteenth step writes the last block and reports success in place of progress.
    const Bytes done = Call(3, 0x200001, request);
    EXPECT_EQ(EC_SUCCESS, Get16(done, AT_ERROR));
    EXPECT_EQ(1, Get16(done, AT_ACTION));
    EXPECT_EQ(image, Flash());
    EXPECT_EQ(kRunningBios, state.Get("flashinfo.3")) << "the new BIOS runs after the restart";
    model.Reboot();
    EXPECT_EQ("01020304050607", state.Get("flashinfo.3"));
    EXPECT_EQ("-", state.Get("flashinfo.39"));
}

TEST_F(FlashUpdateSteps, UpdateCutOffLeavesThePartWrittenAndTheNextRunWritesItAll)
{
    // Three progress answers make four blocks, so two of them leave exactly half of the image
    // written.
    state.Set("flash.steps", "3");
    zqbios::BiosRecipe newer;
    newer.biosId[3] = 9;
    const Bytes before = Image();
    // Known earlier contents let the test tell a block that was left alone from one that was
    // erased.
    ASSERT_TRUE(state.StoreWrite("flash.bin", before));
    Enter();
    const Bytes image = Image(newer);
    // Aborted after the second block: half of the flash part is the new image.
    ASSERT_EQ((std::vector<uint16_t>{10, 20}), Run(2, image));
    // Aborting is itself answered with success. It neither writes further blocks nor brings the
    // old ones back.
    const Bytes aborted = Call(3, 0x200002, ImageRequest(image));
    EXPECT_EQ(EC_SUCCESS, Get16(aborted, AT_ERROR));
    const size_t nHalf = image.size() / 2;
    const Bytes flash = Flash();
    EXPECT_EQ(Bytes(image.begin(), image.begin() + static_cast<long>(nHalf)),
              Bytes(flash.begin(), flash.begin() + static_cast<long>(nHalf)));
    EXPECT_EQ(Bytes(before.begin() + static_cast<long>(nHalf), before.end()),
              Bytes(flash.begin() + static_cast<long>(nHalf), flash.end()));
    // A continuation without a started update is refused; a new update writes it all.
    EXPECT_EQ(0x0466, Get16(Call(3, 0x200001, ImageRequest(image)), AT_ERROR));
    // The new update starts from the first block, not from where the aborted one stopped.
    EXPECT_EQ((std::vector<uint16_t>{10, 20, 30}), Run(10, image));
    EXPECT_EQ(EC_SUCCESS, Get16(last, AT_ERROR));
    EXPECT_EQ(image, Flash());
}

TEST_F(FlashUpdateSteps, RefusedImagesAndConfigurationDataWriteNothing)
{
    zqbios::BiosRecipe otherBoard;
    otherBoard.boardId = 0x0D3A2;
    state.Set("flashinfo.43", "011f0000001f0000001f0000001f000000");
    Enter();
    // The board is judged at the first step, so not even one progress state comes back.
    EXPECT_TRUE(Run(1, Image(otherBoard)).empty());
    EXPECT_EQ(EC_BOARD_MISMATCH, Get16(last, AT_ERROR));
    EXPECT_EQ(ST_BIOS_ERROR, Get16(last, AT_STATUS));
    Bytes config = FwConfigurationDataBuild(state);
    // Offset 98 is the board number in the head of the configuration data.
    Set32(config, 98, 0x0D3A2);
    EXPECT_EQ(EC_BOARD_MISMATCH, Get16(Call(7, 0, config), AT_ERROR));
    EXPECT_EQ(0x0458, Get16(Call(7, 0, Pattern(200, 1)), AT_ERROR)) << "no configuration data capsule";
    // Both files would be created by an accepted request, so their absence shows that the checks
    // come before any write.
    EXPECT_NE(0, access((dir / "state/flash.bin").c_str(), F_OK));
    EXPECT_NE(0, access((dir / "state/config.bin").c_str(), F_OK));
}

}  // namespace
