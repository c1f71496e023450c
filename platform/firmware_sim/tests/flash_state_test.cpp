// The simulated firmware's flash part and items as tests drive them: the
// restart that applies capsules on disk from the EFI system partition, the
// configuration data capsule, the logo item with its header, and stalled
// progress of the flash update.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "CFwBlobBuilder.h"
#include "CFwConfigData.h"
#include "CFwFlash.h"
#include "CFwModel.h"
#include "FwBytes.h"
#include "FwPlatformCategories.h"
#include "ZqTestSupport.h"

using namespace fwsim;

namespace {

const char kGlobal[] = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
const uint32_t kFlashSize = 4096;

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 13 + seed);
    return b;
}

class FlashState : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, mkdir((dir / "state").c_str(), 0700));
        ASSERT_EQ(0, mkdir((dir / "vars").c_str(), 0700));
        ASSERT_EQ(0, zqtest::ProgramRun({"mkdir", "-p", dir / "esp/EFI/UpdateCapsule"}));
        ASSERT_TRUE(state.Load(dir / "state"));
        state.Set("esp.path", dir / "esp");
        state.Set("efivars.path", dir / "vars");
        state.Set("flashinfo.7", "00100000");
        ASSERT_TRUE(state.Save());
    }
    std::string VarPath(const char* name) { return dir / "vars/" + std::string(name) + "-" + kGlobal; }
    void VarSet(const char* name, uint64_t value, size_t width)
    {
        Bytes b = {7, 0, 0, 0};
        for (size_t i = 0; i < width; ++i)
            b.push_back(static_cast<uint8_t>(value >> (8 * i)));
        ASSERT_TRUE(zqtest::WriteFile(VarPath(name), b));
    }
    // A capsule file for the firmware class of tag 45.
    Bytes Capsule(const Bytes& payload)
    {
        const Bytes esrt = CFwBlobBuilder::FromHex(state.Get("flashinfo.45"));
        Bytes c(esrt.begin(), esrt.begin() + 16);
        zqtest::Put32(c, 32);
        zqtest::Put32(c, 0x50000);
        zqtest::Put32(c, static_cast<uint32_t>(32 + payload.size()));
        zqtest::Put32(c, 0);
        c.insert(c.end(), payload.begin(), payload.end());
        return c;
    }
    std::string Tag39Head() { return state.Get("flashinfo.39").substr(0, 16); }

    zqtest::TempDir dir{"fwflash"};
    CFwState state;
};

TEST_F(FlashState, ArmedRestartAppliesTheCapsuleFilesAndDisarms)
{
    const Bytes image = Pattern(kFlashSize, 5);
    const std::string sFile = dir / "esp/EFI/UpdateCapsule/D3644.COD";
    ASSERT_TRUE(zqtest::WriteFile(sFile, Capsule(image)));
    VarSet("OsIndications", 0x5, 8);
    VarSet("BootNext", 1, 2);
    CFwFlash(state).Reboot();
    EXPECT_EQ(image, zqtest::FileBytes(dir / "state/flash.bin"));
    EXPECT_NE(0, access(sFile.c_str(), F_OK));
    const Bytes indications = zqtest::FileBytes(VarPath("OsIndications"));
    EXPECT_EQ("07000000" "0100000000000000", zqtest::ToHex(indications.data(), indications.size()));
    EXPECT_NE(0, access(VarPath("BootNext").c_str(), F_OK));
    EXPECT_EQ("0100010001000000", Tag39Head());
    EXPECT_EQ("011a0000000500", state.Get("flashinfo.3")) << "no offset of the BIOS id known";

    // The BIOS that runs after the restart is the one written.
    state.Set("flash.idoffset", "100");
    ASSERT_TRUE(zqtest::WriteFile(sFile, Capsule(image)));
    VarSet("OsIndications", 0x4, 8);
    CFwFlash(state).Reboot();
    EXPECT_EQ(zqtest::ToHex(image.data() + 100, 7), zqtest::ToHex(zqtest::FromHex(state.Get("flashinfo.3")).data(), 7));
    const std::string sRunning = state.Get("flashinfo.3");
    CFwFlash(state).Reboot();
    EXPECT_EQ(sRunning, state.Get("flashinfo.3"));

    // Not armed: the file stays and nothing changes.
    const std::string sLast = state.Get("flashinfo.39");
    ASSERT_TRUE(zqtest::WriteFile(sFile, Capsule(Pattern(kFlashSize, 9))));
    CFwFlash(state).Reboot();
    EXPECT_EQ(image, zqtest::FileBytes(dir / "state/flash.bin"));
    EXPECT_EQ(0, access(sFile.c_str(), F_OK));
    EXPECT_EQ(sLast, state.Get("flashinfo.39"));
}

TEST_F(FlashState, BadCapsuleFilesAreDroppedWithTheirError)
{
    struct Case {
        const char* name;
        size_t at;  // byte changed in the capsule file, or the payload size
        bool fSize;
        const char* tag39;
    } cases[] = {
        {"foreign class GUID", 0, false, "0200020058040000"},
        {"header size", 16, false, "0200020058040000"},
        {"image size field", 24, false, "0200020058040000"},
        {"image of another size", kFlashSize - 1, true, "0200020016040000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = Capsule(Pattern(c.fSize ? c.at : kFlashSize, 3));
        if (!c.fSize)
            file[c.at] ^= 0x40;
        const std::string sFile = dir / "esp/EFI/UpdateCapsule/BIOS.cod";
        ASSERT_TRUE(zqtest::WriteFile(sFile, file));
        VarSet("OsIndications", 0x4, 8);
        CFwFlash(state).Reboot();
        EXPECT_NE(0, access(sFile.c_str(), F_OK));
        EXPECT_NE(0, access((dir / "state/flash.bin").c_str(), F_OK));
        EXPECT_EQ(c.tag39, Tag39Head());
    }
}

TEST_F(FlashState, ConfigurationDataIsSavedAndRestoredByArea)
{
    state.Set("item.5.current", "01");
    state.Set("setup.password", "abc");
    state.Set("boot.1", "010203");
    ASSERT_TRUE(state.StoreWrite("sysdata_00000203.bin", Pattern(40, 1)));
    const Bytes saved = FwConfigurationDataBuild(state);
    ASSERT_TRUE(FwConfigurationDataIsCapsule(saved));
    EXPECT_EQ("572EC33C0EE07342BD8E28DBC86C6B80", zqtest::ToHex(saved.data(), 16));
    EXPECT_EQ(saved.size(), Get32(saved, 24));

    state.Set("item.5.current", "02");
    state.Set("item.9.current", "07");
    state.Set("setup.password", "xyz");
    state.Set("boot.1", "03");
    ASSERT_TRUE(state.StoreWrite("sysdata_00000203.bin", Bytes(3, 0)));
    ASSERT_TRUE(FwConfigurationDataApply(state, saved, FW_AREA_SETUP));
    EXPECT_EQ("01", state.Get("item.5.current"));
    EXPECT_EQ("-", state.Get("item.9.current", "-"));
    EXPECT_EQ("xyz", state.Get("setup.password"));

    // Restored as a capsule on disk with the areas of the pending update.
    state.Set("capsule.pending", "disk");
    state.Set("capsule.areas", std::to_string(FW_AREA_PASSWORDS | FW_AREA_LOGO));
    ASSERT_TRUE(zqtest::WriteFile(dir / "esp/EFI/UpdateCapsule/SYSCFGDATA.COD", Capsule(saved)));
    VarSet("OsIndications", 0x4, 8);
    CFwFlash(state).Reboot();
    EXPECT_EQ("abc", state.Get("setup.password"));
    EXPECT_EQ("03", state.Get("boot.1"));
    EXPECT_EQ(Pattern(40, 1), zqtest::FileBytes(dir / "state/sysdata_00000203.bin"));
    EXPECT_EQ("0100010001000000", Tag39Head());
    EXPECT_EQ("", state.Get("capsule.pending"));

    Bytes bad = saved;
    bad[0] = 'X';
    EXPECT_FALSE(FwConfigurationDataApply(state, bad, FW_AREAS_ALL));
    const Bytes cut(saved.begin(), saved.end() - 1);
    EXPECT_FALSE(FwConfigurationDataIsCapsule(cut));
}

// A logo FFS as the firmware expects it: name, type 2, one LZMA GUID-defined section.
Bytes LogoFfs(size_t nBody, uint8_t ucPolarity)
{
    const uint8_t name[] = {0x99, 0x8B, 0xB2, 0x7B, 0xBB, 0x61, 0xD5, 0x11,
                            0x9A, 0x5D, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D};
    const uint8_t lzma[] = {0x98, 0x58, 0x4E, 0xEE, 0x14, 0x39, 0x59, 0x42,
                            0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF};
    Bytes f(name, name + 16);
    f.resize(24, 0);
    f[18] = 0x02;
    SetLe(f, 20, 24 + 24 + nBody, 3);
    f[17] = 0xAA;
    uint8_t sum = 0;
    for (size_t i = 0; i < 24; ++i)
        if (i != 17 && i != 23)
            sum = static_cast<uint8_t>(sum + f[i]);
    f[16] = static_cast<uint8_t>(0x100 - sum);
    f[23] = ucPolarity ? 0xF8 : 0x07;
    Bytes s(4, 0);
    SetLe(s, 0, 24 + nBody, 3);
    s[3] = 0x02;
    s.insert(s.end(), lzma, lzma + 16);
    for (uint8_t b : {24, 0, 1, 0})
        s.push_back(b);
    f.insert(f.end(), s.begin(), s.end());
    const Bytes body = Pattern(nBody, 2);
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

Bytes LogoItem(uint8_t ucVersion, uint8_t ucType, const Bytes& ffs)
{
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
        unlink((dir / "state/sysdata_00000203.bin").c_str());
        Bytes answer = FwLogoAnswer(state);
        const size_t nHeader = uVersion == 2 ? 33 : 29;
        ASSERT_EQ(nHeader, answer.size());
        EXPECT_EQ(uVersion, answer[0]);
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
        Bytes badSection = ffs;
        badSection[28] ^= 1;
        Bytes sizeField = LogoItem(ucVersion, 1, ffs);
        Set32(sizeField, 3, static_cast<uint32_t>(ffs.size() + 1));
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
        Set64(e, 2, 28);
        Set64(e, 10, image.size());
        d.insert(d.end(), e.begin(), e.end());
        d.push_back(0xFF);
        d.push_back(0xFF);
        d.insert(d.end(), image.begin(), image.end());
        return d;
    }
    // Progress states of the in-progress answers until completion (at most nMax steps).
    std::vector<uint16_t> Run(size_t nMax)
    {
        std::vector<uint16_t> states;
        const Bytes request = ImageRequest(Pattern(kFlashSize, 1));
        for (size_t i = 0; i < nMax; ++i) {
            const Bytes r = Call(3, 0x200000 | (i ? 1 : 0), request);
            if (Get16(r, AT_ERROR) != EC_IN_PROGRESS)
                break;
            states.push_back(Get16(r, AT_PROGRESS_STATE));
        }
        return states;
    }
    CFwModel model{state};
};

TEST_F(FlashUpdateSteps, StalledProgressRepeatsItsState)
{
    state.Set("flash.stall", "2");
    Enter();
    EXPECT_EQ((std::vector<uint16_t>{10, 10, 10, 20, 20, 20}), Run(100));
    EXPECT_EQ(Pattern(kFlashSize, 1), zqtest::FileBytes(dir / "state/flash.bin"));

    state.Set("flash.stall", "never");
    EXPECT_EQ(std::vector<uint16_t>(200, 10), Run(200));
}

}  // namespace
