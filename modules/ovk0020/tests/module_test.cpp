// The module object of ovk0020 on a hardware object of the tests: installation,
// module information, language, message texts and the refused operations.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "COvk0020ModuleExt.h"
#include "COvkConvert.h"
#include "FakeHardware.h"
#include "ZqTestSupport.h"

namespace {

// Members are destroyed in reverse order of declaration, so the module goes before the temporary
// folder that holds its profile. hw is only borrowed: the constructor hands the object itself to
// the module. Nothing is installed at this point, so a test can set the fake's fields before it
// calls Install.
struct Fixture {
    explicit Fixture(const std::string& sProfile = "")
    {
        auto p = std::make_unique<CFakeHardware>();
        // The raw pointer has to be taken before the move into HardwareSet, since p no longer
        // holds the object afterwards.
        hw = p.get();
        // The tests meet this id again as hex digits: 0x1234 becomes "D1234" in the system
        // information and "1234" in the last row of BiosInformation.
        hw->m_Flash.ulBoardId = 0x1234;
        m.HardwareSet(std::move(p));
        const std::string sPath = dir / "romstride.conf";
        zqtest::WriteFile(sPath, sProfile);
        m.m_pProfile = new CProfile(sPath.c_str());
    }
    uint32_t Install(uint32_t dwVersion = 170)
    {
        COvkInstallInfo info;
        info.m_dwVersion = dwVersion;
        return m.OVK_Install(info);
    }
    zqtest::TempDir dir{"ovk0020"};
    COvk0020ModuleExt m;
    CFakeHardware* hw = nullptr;
};

TEST(Ovk0020Install, ProfileKeysAndTheirDefaults)
{
    // The expected string joins the start values with '|': shell, control program, an empty field
    // and the shared folder. Keys count only in the section [ovk0020.so], as the second row shows,
    // and a key left out falls back to its own default without disturbing the others.
    const struct {
        const char* pszProfile;
        const char* pszInit;
    } cases[] = {
        {"", "/bin/sh|/opt/tallvine/romstride/device/vahcontrol||/opt/tallvine/share"},
        {"[Other]\nShared=/x\n", "/bin/sh|/opt/tallvine/romstride/device/vahcontrol||/opt/tallvine/share"},
        {"[ovk0020.so]\nShell=/bin/bash\nDeviceControl=/tmp/ctl\n", "/bin/bash|/tmp/ctl||/opt/tallvine/share"},
        {"[ovk0020.so]\nShared=/usr/lib/tv\n", "/bin/sh|/opt/tallvine/romstride/device/vahcontrol||/usr/lib/tv"},
    };
    for (const auto& c : cases) {
        Fixture f(c.pszProfile);
        EXPECT_EQ(0u, f.Install()) << c.pszProfile;
        EXPECT_EQ(c.pszInit, f.hw->m_sInit) << c.pszProfile;
        EXPECT_STREQ("D1234", f.m.m_csSystemInfo);
        EXPECT_STREQ("99.99.99.99", f.m.m_csMeFirmwareVersion);
    }
}

TEST(Ovk0020Install, Failures)
{
    {
        Fixture f;
        f.hw->m_fInitialize = false;
        EXPECT_EQ(0xC1020000u, f.Install());
    }
    {
        Fixture f;
        f.hw->m_fRequestInterface = false;
        EXPECT_EQ(0xC1800000u, f.Install(99));  // an old version is only traced
    }
    {
        // Init found no profile: nothing is started.
        Fixture f;
        // The pointer is cleared right after the delete so that the module is not left with a
        // dangling one. Install must notice the null and answer with the same code as for a failed
        // hardware start.
        delete f.m.m_pProfile;
        f.m.m_pProfile = nullptr;
        EXPECT_EQ(0xC1020000u, f.Install());
        EXPECT_EQ("", f.hw->m_sInit);
    }
}

TEST(Ovk0020Install, BiosInformation)
{
    // A sign-on text wins and loses its trailing blanks and tabs. Without one the text is built
    // from the BIOS id, and an extension text, trimmed too, takes the place of all that follows
    // "Version ". With id 0 only the digits of the board id are left, and the extension is
    // dropped.
    const struct {
        const char* pszSignOn;
        const char* pszExt;
        uint32_t ulBiosId;
        const char* pszExpected;
    } cases[] = {
        {"V1.2.3.4 R5.6.7 \t ", "", 0, "V1.2.3.4 R5.6.7"},
        {"", "", 0x12345100, "PhoenixBIOS Version 1.01  Rev. 2.34J.1234"},
        {"", "R1.22.0 ", 0x12345100, "PhoenixBIOS Version R1.22.0"},
        {"", "R1.22.0", 0, "1234"},  // no "Version " to replace behind
    };
    for (const auto& c : cases) {
        Fixture f;
        f.hw->m_sBiosInfo = c.pszSignOn;
        f.hw->m_sBiosExt = c.pszExt;
        f.hw->m_ulBiosId = c.ulBiosId;
        ASSERT_EQ(0u, f.Install());
        EXPECT_STREQ(c.pszExpected, f.m.m_csBiosInfo) << c.pszSignOn << "|" << c.pszExt;
    }
}

TEST(Ovk0020Install, UninstallTwice)
{
    Fixture f;
    ASSERT_EQ(0u, f.Install());
    EXPECT_EQ(0u, f.m.OVK_Uninstall());
    EXPECT_EQ(0u, f.m.OVK_Uninstall());
    // The second call still reaches the hardware object, so the count is 2. A module that was
    // never given hardware also answers 0.
    EXPECT_EQ(2, f.hw->m_nUninstalls);
    COvk0020ModuleExt bare;
    EXPECT_EQ(0u, bare.OVK_Uninstall());
}

TEST(Ovk0020Info, LanguagesFromTheProgramFolderOnce)
{
    Fixture f;
    // Only the first two names add a language, and the code is reported in capitals: deu becomes
    // DEU. The others add nothing: a two-letter code, a prefix or extension in the wrong case, and
    // a longer extension.
    for (const char* pszName :
         {"OVK00_deu.DLL", "OVK00_FRA.DLL", "OVK00_de.DLL", "ovk00_DEU.DLL", "OVK00_deu.dll", "OVK00_ITA.DLLX"})
        ASSERT_TRUE(zqtest::WriteFile(f.dir / pszName, "x"));
    ASSERT_EQ(0, mkdir((f.dir / "OVK00_ESP.DLL").c_str(), 0700));  // a folder is no language
    f.m.m_csProgramFolder = f.dir.c_str();
    COvkOemInfo info;
    ASSERT_EQ(0u, f.m.OVK_GetModuleInfo(info));
    const std::string s = static_cast<const char*>(info.m_csLanguages);
    // ENU comes first without needing a file. The order of the rest is left open because a
    // directory listing has no fixed order.
    EXPECT_TRUE(s == "ENU DEU FRA" || s == "ENU FRA DEU") << s;
    EXPECT_EQ(0u, info.m_nLanguages);
    EXPECT_EQ(160u, info.m_dwVersion);
    // A file added after the first query must not show up: the list is built once per module and
    // then kept, so the second answer equals the first.
    ASSERT_TRUE(zqtest::WriteFile(f.dir / "OVK00_ITA.DLL", "x"));
    COvkOemInfo again;
    f.m.OVK_GetModuleInfo(again);
    EXPECT_STREQ(info.m_csLanguages, again.m_csLanguages);

    Fixture empty;
    empty.m.m_csProgramFolder = empty.dir.c_str();
    COvkOemInfo only;
    empty.m.OVK_GetModuleInfo(only);
    EXPECT_STREQ("ENU", only.m_csLanguages);
}

TEST(Ovk0020Info, FlagsAndTheFlatteningSizedExactly)
{
    Fixture f;
    f.hw->m_fChipCard = true;
    ASSERT_EQ(0u, f.Install());
    f.m.m_csProgramFolder = f.dir.c_str();
    uint32_t ulSize = 0;
    // With a null structure the call only reports a buffer size, here 1676 bytes: 120 for the
    // fixed part and 1556 for texts. That is an upper bound, as the filled answer below is much
    // shorter.
    ASSERT_EQ(0u, COvkConvert::OVK_GetModuleInfo(nullptr, &ulSize));
    EXPECT_EQ(1556u + 120u, ulSize);
    // Both buffers start with the same non-zero filler, so a byte the conversion leaves unset
    // cannot pass for a written zero.
    std::vector<uint8_t> buf(ulSize, 0xEE);
    OVKOEMINFO_170* p = reinterpret_cast<OVKOEMINFO_170*>(buf.data());
    p->ulSize = ulSize;
    p->dwVersion = 160;
    uint32_t ulMax = ulSize;
    ASSERT_EQ(0u, COvkConvert::OVK_GetModuleInfo(p, &ulMax));
    const std::string sTexts[] = {"ENU", "V1.2.3.4 R5.6.7", "", "D1234", "", "99.99.99.99"};
    // The fixed part takes 120 bytes, and each text follows with its terminator. The six texts
    // need 4 + 16 + 1 + 6 + 1 + 12 = 40 bytes and the eight empty ones 8 more, so the answer is
    // 168 bytes long.
    uint32_t ulExpected = 120;
    for (const std::string& s : sTexts)
        ulExpected += static_cast<uint32_t>(s.size() + 1);
    ulExpected += 5 + 3;  // the empty texts of versions 140 and 150
    EXPECT_EQ(ulExpected, p->ulSize);
    // The reported size is enough: the same answer fits exactly.
    std::vector<uint8_t> exact(ulExpected, 0xEE);
    OVKOEMINFO_170* pExact = reinterpret_cast<OVKOEMINFO_170*>(exact.data());
    pExact->ulSize = ulExpected;
    pExact->dwVersion = 160;
    ulMax = ulExpected;
    ASSERT_EQ(0u, COvkConvert::OVK_GetModuleInfo(pExact, &ulMax));
    // The comparison covers ulSize as well: the call has replaced the 1676 in the first buffer by
    // 168, the value the second one started with.
    EXPECT_EQ(0, memcmp(exact.data(), buf.data(), ulExpected));
    EXPECT_EQ(1u, p->fBiosUpdate);
    EXPECT_EQ(0u, p->fBiosShutdownForUpdate);
    EXPECT_EQ(1u, p->fBiosBackup);
    EXPECT_EQ(0u, p->fBiosRebootForBackup);
    EXPECT_EQ(1u, p->fNvramUpdate);
    EXPECT_EQ(1u, p->fNvramBackup);
    EXPECT_EQ(1u, p->fMCodeUpdate);
    EXPECT_EQ(1u, p->fProgressInfo);
    EXPECT_EQ(0u, p->fDetailInfo);
    EXPECT_EQ(1u, p->fSmartCardProtection);
    EXPECT_EQ(0u, p->fListBupInfo);
    EXPECT_EQ(0u, p->nLanguages);
    // The offsets are walked as an array, which relies on fourteen adjacent 32-bit members from
    // ulOfsLanguages on. Each must point behind the fixed part and inside the 168 bytes, even for
    // an empty text, which still has its terminator.
    const uint32_t* pulOfs = &p->ulOfsLanguages;
    for (int i = 0; i < 14; ++i) {
        EXPECT_GE(pulOfs[i], 120u) << i;
        EXPECT_LT(pulOfs[i], ulExpected) << i;
    }
    EXPECT_STREQ("ENU", reinterpret_cast<const char*>(buf.data() + p->ulOfsLanguages));
    EXPECT_STREQ("D1234", reinterpret_cast<const char*>(buf.data() + p->ulOfsSystemInfo));
    EXPECT_STREQ("99.99.99.99", reinterpret_cast<const char*>(buf.data() + p->ulOfsMeFirmwareVersion));
}

TEST(Ovk0020Info, AnswerIsVersion160WhateverTheHostAsks)
{
    // One version lies below, one above and one within the range of known ones. None is refused:
    // the call succeeds and overwrites dwVersion with 160.
    for (uint32_t dwVersion : {99u, 171u, 130u}) {
        Fixture f;
        ASSERT_EQ(0u, f.Install());
        f.m.m_csProgramFolder = f.dir.c_str();
        std::vector<uint8_t> buf(1676, 0);
        OVKOEMINFO_170* p = reinterpret_cast<OVKOEMINFO_170*>(buf.data());
        p->ulSize = 1676;
        p->dwVersion = dwVersion;
        uint32_t ulMax = 1676;
        ASSERT_EQ(0u, COvkConvert::OVK_GetModuleInfo(p, &ulMax)) << dwVersion;
        EXPECT_EQ(160u, p->dwVersion) << dwVersion;
        EXPECT_STREQ("D1234", reinterpret_cast<const char*>(buf.data() + p->ulOfsSystemInfo)) << dwVersion;
    }
}

TEST(Ovk0020Info, BiosSettingsAndRunMode)
{
    const struct {
        bool fProtected, fChipCard;
        eOemSetting eLock, eCard;
    } cases[] = {
        {false, false, OEM_SETTING_DISABLED, OEM_SETTING_DISABLED},
        {true, false, OEM_SETTING_ENABLED, OEM_SETTING_DISABLED},
        {false, true, OEM_SETTING_DISABLED, OEM_SETTING_ENABLED},
    };
    // No Install is needed for these queries. The single write protection state drives all four
    // lock settings, for reading as well as writing, while the chip card changes only its own
    // setting.
    for (const auto& c : cases) {
        Fixture f;
        f.hw->m_fWriteProtected = c.fProtected;
        f.hw->m_fChipCard = c.fChipCard;
        COvkOemSettings s;
        ASSERT_EQ(0u, f.m.OVK_GetBiosSettings(s));
        EXPECT_EQ(120u, s.m_dwVersion);
        for (const COemSetting* p :
             {&s.m_BiosReadLocked, &s.m_BiosWriteLocked, &s.m_NvramReadLocked, &s.m_NvramWriteLocked})
            EXPECT_EQ(c.eLock, static_cast<eOemSetting>(*p));
        EXPECT_EQ(c.eCard, static_cast<eOemSetting>(s.m_SmartCardProtection));
    }
    Fixture f;
    COvkRunMode mode;
    // An out-of-range value is planted so that the check below proves that the call sets the mode.
    mode.m_eRunMode = static_cast<eOvkRunMode>(7);
    EXPECT_EQ(0u, f.m.OVK_GetRunMode(mode));
    EXPECT_EQ(OVK_RUN_MODE_DEFAULT, mode.m_eRunMode);
}

TEST(Ovk0020Info, LanguageAndMessages)
{
    Fixture f;
    EXPECT_EQ(0u, f.m.OVK_SelectLanguage("ENU"));
    // The match is exact: case, a trailing blank and an empty string all lead to refusal, and so
    // does a null pointer.
    for (const char* psz : {"enu", "DEU", "ENU ", ""})
        EXPECT_EQ(0xC4010000u, f.m.OVK_SelectLanguage(psz)) << psz;
    EXPECT_EQ(0xC4010000u, f.m.OVK_SelectLanguage(nullptr));

    // A null buffer asks for the length only. The result counts the characters without the
    // terminator: "Updating completed" has 18.
    EXPECT_EQ(18u, f.m.OVK_GetMessageText(1050, nullptr));
    char sz[128];
    memset(sz, 'x', sizeof(sz));
    EXPECT_EQ(18u, f.m.OVK_GetMessageText(1050, sz));
    EXPECT_STREQ("Updating completed", sz);
    memset(sz, 'x', sizeof(sz));
    // An id without a text gives 0 and leaves the caller's buffer alone, which the 'x' filler
    // makes visible.
    for (uint32_t id : {1056u, 999u, 1089u, 1148u, 2000u, 0xC6020000u, 0u}) {
        EXPECT_EQ(0u, f.m.OVK_GetMessageText(id, sz)) << id;
        EXPECT_EQ('x', sz[0]) << id;
    }
    // The range holds 89 ids, and 88 have a text; the gap is 1056, tested above.
    int nRows = 0;
    for (uint32_t id = 1000; id <= 1088; ++id)
        nRows += f.m.OVK_GetMessageText(id, nullptr) != 0 ? 1 : 0;
    EXPECT_EQ(88, nRows);
    EXPECT_STREQ("Can't find control script at %s", EventMsgLoad(2013));
    EXPECT_EQ(nullptr, ResStringFind(EventMsgTable, 2015, nullptr));
}

TEST(Ovk0020Info, RefusedOperations)
{
    Fixture f;
    // The static conversion functions take no module argument, so the global pointer is set to
    // this fixture's module, which has not been installed.
    g_pModule = &f.m;
    std::vector<uint8_t> buf(2048, 0);
    uint32_t ulSize = static_cast<uint32_t>(buf.size());
    reinterpret_cast<uint32_t*>(buf.data())[0] = ulSize;
    reinterpret_cast<uint32_t*>(buf.data())[1] = 220;
    // The copy is taken after size and version are filled in. A refused operation must leave the
    // whole buffer as it was, header included.
    const std::vector<uint8_t> before = buf;
    EXPECT_EQ(0xCB0B0000u, COvkConvert::OVK_DoDetailInfo(reinterpret_cast<POVKDETAILINFO>(buf.data()), &ulSize));
    EXPECT_EQ(0xCC0B0000u,
              COvkConvert::OVK_ListBupInfo(nullptr, 0, reinterpret_cast<POVKLISTBUPINFO>(buf.data()), &ulSize));
    EXPECT_EQ(0xCD0B0000u,
              COvkConvert::OVK_GetGenericModuleInfo(reinterpret_cast<POVKGETGENERICMODULEINFO>(buf.data()), &ulSize));
    EXPECT_EQ(before, buf);
}

TEST(Ovk0020Module, MembersNoOperationCalls)
{
    // The expected value can be checked by hand: 0x12345100 shifted right by 11 bits is 0x2468A,
    // and its low 16 bits are 0x468A.
    EXPECT_EQ(0x468Au, COvk0020ModuleExt::RevisionExtract(0x12345100));
    // The text is read as hexadecimal with or without the 0x prefix and in either case; text that
    // is no number gives 0.
    EXPECT_EQ(0x1A2Bu, COvk0020ModuleExt::BiosIdFromStr("0x1a2b"));
    EXPECT_EQ(0x1A2Bu, COvk0020ModuleExt::BiosIdFromStr("1A2B"));
    EXPECT_EQ(0u, COvk0020ModuleExt::BiosIdFromStr("zz"));
    Fixture f;
    EXPECT_FALSE(f.m.FlashInfoGet(0, 0, nullptr));
    EXPECT_FALSE(f.m.OemDataInfoGet(nullptr));
    EXPECT_FALSE(f.m.UpdateNvMedia(1));
    EXPECT_FALSE(f.m.PassNvramImage(nullptr, 0));
    EXPECT_FALSE(f.m.UefiMaskEscd(nullptr));
    EXPECT_STREQ("short", f.m.BiosSignOnShortStringGet());
}

}  // namespace
