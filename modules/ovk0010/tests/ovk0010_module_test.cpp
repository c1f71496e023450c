// The module object: entry points and size queries, module information,
// texts, system identification, access checks, installation and event log.
#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>

#include <gtest/gtest.h>

#include "Ovk0010Fixture.h"
#include "ResString.h"

using namespace ovk0010test;
using namespace ovk_legacy;

namespace {

// Holds the module loaded as a shared object. RTLD_NOW resolves its functions at load time, so a
// missing one shows as a null handle here and not in a later call. Function pointers from Get()
// are valid only while this object lives.
struct CModuleLib {
    CModuleLib() : h(dlopen(ZQ_OVK0010, RTLD_NOW | RTLD_LOCAL)) {}
    ~CModuleLib()
    {
        if (h != nullptr)
            dlclose(h);
    }
    // Returns null for a name that is not exported; the type T is taken on the caller's word.
    // Check h first, as glibc treats a null handle as a search through the global scope.
    template <class T>
    T Get(const char* pszName) const
    {
        return reinterpret_cast<T>(dlsym(h, pszName));
    }
    void* h;
};

// Builds the structure in buf with its three texts behind it, each field holding the offset of its
// text. The returned pointer points into buf and is valid until buf is resized or destroyed.
ZQ_INSTALL_INFO* InstallInfo(std::vector<uint8_t>& buf, const std::string& sProfile, const std::string& sInstDir,
                             const std::string& sLog)
{
    buf.assign(sizeof(ZQ_INSTALL_INFO), 0);
    auto add = [&](size_t nField, const std::string& s) {
        // The current end of the buffer is where the text will start. If the structure takes 28
        // bytes, "/caller/profile" lies at 28, "/inst" at 44 and the log path at 50.
        const uint32_t ulOfs = static_cast<uint32_t>(buf.size());
        memcpy(buf.data() + nField, &ulOfs, 4);
        buf.insert(buf.end(), s.begin(), s.end());
        buf.push_back(0);
    };
    add(offsetof(ZQ_INSTALL_INFO, ulOfsProfile), sProfile);
    add(offsetof(ZQ_INSTALL_INFO, ulOfsInstDir), sInstDir);
    // The log path goes last, so the last byte of buf is its NUL; one of the tests overwrites
    // exactly that byte.
    add(offsetof(ZQ_INSTALL_INFO, ulOfsEventLog), sLog);
    // Taken only after the last text is in, because growing the vector may move its memory.
    auto* p = reinterpret_cast<ZQ_INSTALL_INFO*>(buf.data());
    p->ulSize = static_cast<uint32_t>(buf.size());
    p->fFirstInstall = 1;
    p->fEventlog = 1;
    return p;
}

}  // namespace

class Ovk0010ModuleTest : public Ovk0010Test {};

TEST_F(Ovk0010ModuleTest, ExportsAnswerTheSizeQueries)
{
    // Declared before the function pointers and the table, so it is destroyed after them.
    CModuleLib lib;
    ASSERT_NE(lib.h, nullptr) << dlerror();
    EXPECT_NE(lib.Get<void*>("Init"), nullptr);
    auto pfnInstall = lib.Get<PFN_OVK_LEGACY_OVK_Install>("OVK_Install");
    auto pfnUpdate = lib.Get<PFN_OVK_LEGACY_OVK_DoBiosUpdate>("OVK_DoBiosUpdate");
    auto pfnMicro = lib.Get<PFN_OVK_LEGACY_OVK_DoMicrocodeUpdate>("OVK_DoMicrocodeUpdate");
    auto pfnNvram = lib.Get<PFN_OVK_LEGACY_OVK_DoNvramUpdate>("OVK_DoNvramUpdate");
    auto pfnBackup = lib.Get<PFN_OVK_LEGACY_OVK_DoBiosBackup>("OVK_DoBiosBackup");
    auto pfnCheck = lib.Get<PFN_OVK_LEGACY_OVK_CheckBupInfo>("OVK_CheckBupInfo");
    ASSERT_TRUE(pfnInstall && pfnUpdate && pfnMicro && pfnNvram && pfnBackup && pfnCheck);
    // Each query passes a null structure and a size that is read and then replaced. Installation
    // answers at least 28. The update calls add 511 to a minimum of 40: 0 gives 551, 1000 gives
    // 1511. The check adds 200 to a minimum of 52, so 51 and 52 both give 252 and 100 gives 300.
    // The backup adds 256 to 100, but gives 4643 for the small sizes 0 and 35.
    const struct {
        const char* pszName;
        // Wraps the different parameter lists so that the loop needs to know only the size
        // pointer.
        std::function<uint32_t(uint32_t*)> fn;
        uint32_t ulIn, ulOut;
    } aCases[] = {
        {"install 0", [&](uint32_t* p) { return pfnInstall(nullptr, p); }, 0, 28},
        {"install 100", [&](uint32_t* p) { return pfnInstall(nullptr, p); }, 100, 100},
        {"update 0", [&](uint32_t* p) { return pfnUpdate(nullptr, p, nullptr, 0); }, 0, 551},
        {"update 1000", [&](uint32_t* p) { return pfnUpdate(nullptr, p, nullptr, 0); }, 1000, 1511},
        {"microcode 0", [&](uint32_t* p) { return pfnMicro(nullptr, p, nullptr, 0); }, 0, 551},
        {"nvram 1000", [&](uint32_t* p) { return pfnNvram(nullptr, p, nullptr, 0); }, 1000, 1511},
        {"backup 0", [&](uint32_t* p) { return pfnBackup(nullptr, p); }, 0, 4643},
        {"backup 35", [&](uint32_t* p) { return pfnBackup(nullptr, p); }, 35, 4643},
        {"backup 100", [&](uint32_t* p) { return pfnBackup(nullptr, p); }, 100, 356},
        {"check 51", [&](uint32_t* p) { return pfnCheck(nullptr, 0, nullptr, p); }, 51, 252},
        {"check 52", [&](uint32_t* p) { return pfnCheck(nullptr, 0, nullptr, p); }, 52, 252},
        {"check 100", [&](uint32_t* p) { return pfnCheck(nullptr, 0, nullptr, p); }, 100, 300},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        uint32_t ul = c.ulIn;
        EXPECT_EQ(c.fn(&ul), 0u);
        EXPECT_EQ(ul, c.ulOut);
    }
}

TEST_F(Ovk0010ModuleTest, ModuleInformationWithinTheCallersSize)
{
    Bind();
    uint32_t ulSize = 0;
    EXPECT_EQ(m_app->OVK_GetModuleInfo(nullptr, &ulSize), 0u);
    // The language text starts at 52 and "ENU" with its NUL takes 4 bytes, which makes 56. The 3
    // are the NULs of the BIOS, flashed BIOS and system texts, of which the flashed one is empty.
    const uint32_t ulExpect = 56 + 3 + m_app->m_csBiosInfo.GetLength() + m_app->m_csSystemInfo.GetLength();
    EXPECT_EQ(ulSize, ulExpect);

    // Eight extra bytes filled with 0xAA reveal a write beyond the size given.
    std::vector<uint8_t> buf(ulSize + 8, 0xAA);
    auto* p = reinterpret_cast<ZQ_OEM_INFO*>(buf.data());
    uint32_t ulIn = ulSize;
    EXPECT_EQ(m_app->OVK_GetModuleInfo(p, &ulIn), 0u);
    EXPECT_EQ(p->ulSize, ulExpect);
    EXPECT_EQ(p->dwVersion, 130u);
    EXPECT_EQ(p->fBiosUpdate, 1);
    EXPECT_EQ(p->fBiosBackup, 0);
    EXPECT_EQ(p->fNvramBackup, 0);
    EXPECT_EQ(p->fMCodeUpdate, 1);
    EXPECT_EQ(p->nLanguages, 1u);
    EXPECT_EQ(p->ulOfsLanguages, 52u);
    EXPECT_STREQ(reinterpret_cast<char*>(buf.data()) + p->ulOfsLanguages, "ENU");
    EXPECT_STREQ(reinterpret_cast<char*>(buf.data()) + p->ulOfsBiosInfo, m_app->m_csBiosInfo);
    EXPECT_STREQ(reinterpret_cast<char*>(buf.data()) + p->ulOfsBiosFlashed, "");
    EXPECT_STREQ(reinterpret_cast<char*>(buf.data()) + p->ulOfsSystemInfo, m_app->m_csSystemInfo);
    EXPECT_EQ(buf[ulSize - 1], 0);  // the last text's NUL ends the structure
    EXPECT_EQ(buf[ulSize], 0xAA);

    // One byte short: nothing is written at or beyond that size.
    std::fill(buf.begin(), buf.end(), 0xAA);
    ulIn = ulSize - 1;
    EXPECT_EQ(m_app->OVK_GetModuleInfo(p, &ulIn), 0u);
    // The full size comes back even when the buffer was too small, so a caller can tell that the
    // information was cut.
    EXPECT_EQ(ulIn, ulExpect);
    EXPECT_EQ(buf[ulSize - 1], 0xAA);
    // The last byte inside the reduced size is 0 where the full answer has the last character of
    // the system text, so the shortened text still ends within the caller's buffer.
    EXPECT_EQ(buf[ulSize - 2], 0);
}

TEST_F(Ovk0010ModuleTest, LanguageAndMessageTexts)
{
    EXPECT_EQ(m_app->OVK_SelectLanguage("ENU"), 0u);
    // The language name is compared with its case; a null pointer gets the same error.
    EXPECT_EQ(m_app->OVK_SelectLanguage("enu"), 0xC4010000u);
    EXPECT_EQ(m_app->OVK_SelectLanguage(nullptr), 0xC4010000u);
    // A null buffer asks for the length alone.
    EXPECT_EQ(m_app->OVK_GetMessageText(1050, nullptr), 18u);
    char sz[64];
    memset(sz, 'x', sizeof(sz));
    // The length leaves out the NUL: "Updating block %d of %d" has 23 characters.
    EXPECT_EQ(m_app->OVK_GetMessageText(1052, sz), 23u);
    EXPECT_STREQ(sz, "Updating block %d of %d");
    // Refilled so that the check of the first byte shows that an id without a message leaves the
    // buffer untouched.
    memset(sz, 'x', sizeof(sz));
    EXPECT_EQ(m_app->OVK_GetMessageText(1056, sz), 0u);
    EXPECT_EQ(m_app->OVK_GetMessageText(2013, sz), 0u);  // event texts are not messages
    EXPECT_EQ(sz[0], 'x');
    // Every id of the table from 1000 to 1065 but 1056 has its text.
    for (int nId = 1000; nId <= 1065; ++nId)
        EXPECT_EQ(ResStringFind(StringTable, nId, nullptr) == nullptr, nId == 1056) << nId;
}

TEST_F(Ovk0010ModuleTest, SystemInformationFromTheOemStructures)
{
    Bind();
    const OVK0010_SYSINFO& si = m_app->m_SysInfo;
    EXPECT_EQ(si.dwBoardId, BOARD_ID);
    EXPECT_EQ(si.dwBiosId, SYSTEM_BIOS);
    EXPECT_EQ(si.dwGtAllowedBiosId, LOWEST_BIOS);
    EXPECT_EQ(si.dwCpuSig[0], 0x06F6u);
    EXPECT_EQ(si.dwPlatformId, 2u);
    EXPECT_EQ(si.fNvBapiPresent, 1);
    EXPECT_EQ(si.m_fTXTActive, 0);
    ASSERT_EQ(m_app->m_arCpuSig.size(), 1u);
    CString csBoard;
    COmfBase::SysInfo2Str(BOARD_ID, 0, csBoard, '.');
    EXPECT_STREQ(m_app->m_csSystemInfo, CString("D") + csBoard);
    // The running BIOS's version string gives the revision shown.
    CString csPlain;
    COmfBase::SysInfo2Str(BOARD_ID, SYSTEM_BIOS, csPlain, '.');
    // The position is used as a length in the next line, so the text has to contain "Rev.".
    ASSERT_GE(csPlain.Find("Rev."), 0);
    EXPECT_STREQ(m_app->m_csBiosInfo, csPlain.Left(csPlain.Find("Rev.")) + "Rev. 1.05");
}

TEST_F(Ovk0010ModuleTest, SystemInformationFailsOnMissingOrWrongStructures)
{
    // Each row spoils one thing in the standard set. Blocks 176, 177 and 188 are stored under ten
    // times their type, while type 0 is stored under 1.
    const struct {
        const char* pszName;
        std::function<void(CStubKyb&)> fnSetup;
        bool fResult;
    } aCases[] = {
        {"no 188", [](CStubKyb& s) { s.blocks.erase(1880); }, false},
        {"188 other magic", [](CStubKyb& s) { s.blocks[1880] = SmBios(188, Le(0x24313839, 4)); }, false},
        {"188 too short", [](CStubKyb& s) { s.blocks[1880] = SmBios(188, Le(0x3838, 2)); }, false},
        {"no type 0", [](CStubKyb& s) { s.blocks.erase(1); }, false},
        {"no 176", [](CStubKyb& s) { s.blocks.erase(1760); }, false},
        {"no 177", [](CStubKyb& s) { s.blocks.erase(1770); }, false},
        {"type 0 without Rev.",
         [](CStubKyb& s) {
             // The version text has no "Rev.", which is not an error: the BIOS text then comes
             // from the BIOS id alone.
             s.blocks[1] = SmBios(0, {1, 2, 0, 0xE0, 3, 0}, {"V", "4.06"});
         },
         true},
    };
    // Bind() is not used here, so the system objects have to be located before SystemInfoGet() can
    // be called.
    ASSERT_TRUE(m_app->SystemObjectsLocate());
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Restores the full set, so that a block erased by the previous row is back.
        SmBiosStandard();
        c.fnSetup(*m_pStub);
        EXPECT_EQ(m_app->SystemInfoGet() != 0, c.fResult);
    }
    CString csPlain;
    COmfBase::SysInfo2Str(BOARD_ID, SYSTEM_BIOS, csPlain, '.');
    // Checks what the last row left behind, so the row without "Rev." must stay at the end of the
    // table.
    EXPECT_STREQ(m_app->m_csBiosInfo, csPlain);
}

TEST_F(Ovk0010ModuleTest, TxtStateAndAccessCheck)
{
    ASSERT_TRUE(m_app->SystemObjectsLocate());
    // Value 3 includes the 1 that means write protected, yet only the chip card event may appear,
    // so that check comes first. Of the TXT states only 1 denies access, and it does so without an
    // event; state 2 and a failing TXT call both let the access through.
    const struct {
        const char* pszName;
        uint16_t wHwConfig;
        int nTxt;
        bool fTxtFails;
        bool fAccess;
        const char* pszEvent;
    } aCases[] = {
        {"free", 0, 0, false, true, ""},
        {"chip card wins", 3, 0, false, false, "Chipcard protection enabled."},
        {"write protected", 1, 0, false, false, "The flash device is write protected."},
        {"TXT enabled", 0, 1, false, false, ""},
        {"TXT state 2", 0, 2, false, true, ""},
        {"TXT call fails", 0, 1, true, true, ""},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Events are appended, so the log of the previous row has to go before the lines are
        // counted.
        unlink(m_sEventLog.c_str());
        SmBiosStandard();
        // The hardware configuration is the first word of block 176, ahead of the board id, so the
        // block is rebuilt for each row.
        m_pStub->blocks[1760] = SmBios(176, Cat({Le(c.wHwConfig, 2), Le(BOARD_ID, 4), Le(0, 2)}));
        m_pStub->nTxtState = c.nTxt;
        m_pStub->fTxtFails = c.fTxtFails;
        ASSERT_TRUE(m_app->SystemInfoGet());
        EXPECT_EQ(m_app->HardwareAccessCheck() != 0, c.fAccess);
        const std::string sLog = EventLog();
        EXPECT_EQ(std::count(sLog.begin(), sLog.end(), '\n'), *c.pszEvent ? 1 : 0) << sLog;
        // For a row without an event this searches for an empty text, which is always found; the
        // line count above is what proves that the log is empty.
        EXPECT_NE(sLog.find(c.pszEvent), std::string::npos) << sLog;
        if (*c.pszEvent) {
            EXPECT_NE(sLog.find(", ERRO: "), std::string::npos) << sLog;
        }
    }
}

TEST_F(Ovk0010ModuleTest, InstallBindsTheServiceLibrariesInOrder)
{
    std::vector<uint8_t> buf;
    ZQ_INSTALL_INFO* p = InstallInfo(buf, "/caller/profile", "/inst", m_sEventLog);
    uint32_t ulSize = static_cast<uint32_t>(buf.size());
    EXPECT_EQ(m_app->OVK_Install(p, &ulSize), 0u);
    // InstallInfo() set this to 1; the module clears it in the caller's structure.
    EXPECT_EQ(p->fFirstInstall, 0);
    EXPECT_STREQ(m_app->m_csOvkProfile, "/caller/profile");
    EXPECT_STREQ(m_app->m_csOvkInstDir, "/inst");
    EXPECT_EQ(m_app->m_fEventlog, 1);
    // One Init call for each of the four service libraries.
    EXPECT_EQ(m_pStub->nInitCalls, 4);
    EXPECT_EQ(m_app->m_SysInfo.dwBoardId, BOARD_ID);
    EXPECT_EQ(m_app->OVK_Uninstall(), 0u);
    // Uninstalling drops the service objects, so the second installation below gets four new ones
    // first.
    EXPECT_EQ(m_app->m_pKybBapi, nullptr);

    // kybbapi.so missing: the binding stops there, nothing later is tried.
    m_app->m_pKybData = new CKybData();
    m_app->m_pKybBapi = new CKybBapi();
    m_app->m_pKybCmos = new CKybCmos();
    m_app->m_pKybProc = new CKybProc();
    m_pStub->nInitCalls = 0;
    ASSERT_EQ(unlink((m_sShared + "/kybbapi.so").c_str()), 0);
    EXPECT_EQ(m_app->OVK_Install(p, &ulSize), 0xC1020000u);
    // The single call belongs to the library bound ahead of kybbapi.so; the count was reset above
    // to leave out the first installation.
    EXPECT_EQ(m_pStub->nInitCalls, 1);
    // A failed installation also gives up the object that had already been bound.
    EXPECT_EQ(m_app->m_pKybData, nullptr);
}

TEST_F(Ovk0010ModuleTest, InstallTextsOutsideTheStructureReadAsEmpty)
{
    std::vector<uint8_t> buf;
    ZQ_INSTALL_INFO* p = InstallInfo(buf, "/caller/profile", "/inst", m_sEventLog);
    // Far beyond the end of the structure. Such an offset empties this one text and does not make
    // the installation fail.
    p->ulOfsInstDir = 5000;
    buf.back() = 'x';  // the event log path loses its NUL
    uint32_t ulSize = static_cast<uint32_t>(buf.size());
    EXPECT_EQ(m_app->OVK_Install(p, &ulSize), 0u);
    EXPECT_STREQ(m_app->m_csOvkProfile, "/caller/profile");
    EXPECT_STREQ(m_app->m_csOvkInstDir, "");
    // A text without a NUL inside the size is dropped as a whole, not cut at the end of the
    // buffer.
    EXPECT_STREQ(m_app->m_csEventLog, "");
    // A size that ends inside the profile path: that text is empty too.
    m_app->m_pKybData = new CKybData();
    m_app->m_pKybBapi = new CKybBapi();
    m_app->m_pKybCmos = new CKybCmos();
    m_app->m_pKybProc = new CKybProc();
    // Only "/ca" of the path lies within this size and no NUL follows. The ulSize field in the
    // structure still holds the full length, so it is the size passed with the call that limits
    // the texts.
    ulSize = p->ulOfsProfile + 3;
    EXPECT_EQ(m_app->OVK_Install(p, &ulSize), 0u);
    EXPECT_STREQ(m_app->m_csOvkProfile, "");
}

TEST_F(Ovk0010ModuleTest, DriverScriptFailures)
{
    // Day name, time, level and text must make up the whole line, as regex_match accepts no rest
    // before or after the pattern.
    const std::regex line("^[A-Z][a-z]{2}, [0-9]{2}:[0-9]{2}:[0-9]{2}, ERRO: Can't find control script at " +
                          m_sScript + "$");
    // Missing script: start and clean-up stop each log event 2013.
    ASSERT_EQ(unlink(m_sScript.c_str()), 0);
    std::vector<uint8_t> buf;
    ZQ_INSTALL_INFO* p = InstallInfo(buf, "", "", m_sEventLog);
    uint32_t ulSize = static_cast<uint32_t>(buf.size());
    EXPECT_EQ(m_app->OVK_Install(p, &ulSize), 0xC1020000u);
    std::stringstream ss(EventLog());
    std::string s;
    int nLines = 0;
    while (std::getline(ss, s)) {
        EXPECT_TRUE(std::regex_match(s, line)) << s;
        ++nLines;
    }
    EXPECT_EQ(nLines, 2);

    // A failing start logs event 2012; an unknown command runs nothing.
    ASSERT_TRUE(zqtest::WriteFile(m_sScript, "[ \"$1\" = start ] && [ \"$2\" = quiet ] && exit 3\nexit 0\n"));
    unlink(m_sEventLog.c_str());
    EXPECT_FALSE(m_app->KernelModulesControl(1));
    EXPECT_TRUE(m_app->KernelModulesControl(2));
    EXPECT_FALSE(m_app->KernelModulesControl(7));
    EXPECT_NE(EventLog().find("ERRO: Can't start kernel module(s)."), std::string::npos);
    EXPECT_NE(EventLog().find("ERRO: Unknown kernel module script command."), std::string::npos);

    // A script that hangs is killed after 10 s and counts as failed.
    ASSERT_TRUE(zqtest::WriteFile(m_sScript, "exec sleep 60\n"));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(m_app->KernelModulesControl(1));
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    // 30 s leaves a slow machine room above the 10 s limit but is well below the 60 s the script
    // would take if nobody stopped it.
    EXPECT_LT(secs, 30);
}

TEST_F(Ovk0010ModuleTest, EventLogIsOffWithoutPathAndNeverFollowsALink)
{
    m_app->m_csEventLog.Empty();
    m_app->ReportAnEvent(OVK0010_EVENT_ERROR, 2009, nullptr);
    struct stat st;
    // With an empty path nothing may be created at the usual place either.
    EXPECT_NE(stat(m_sEventLog.c_str(), &st), 0);

    const std::string sTarget = m_dir / "target";
    ASSERT_TRUE(zqtest::WriteFile(sTarget, ""));
    // The link stands where the log file would be, and its target is an existing, writable file,
    // so an event that followed the link would show up in the target.
    ASSERT_EQ(symlink(sTarget.c_str(), m_sEventLog.c_str()), 0);
    m_app->m_csEventLog = m_sEventLog.c_str();
    m_app->ReportAnEvent(OVK0010_EVENT_WARNING, 2005, nullptr);
    EXPECT_EQ(zqtest::FileText(sTarget), "");

    // Removes the link itself and not its target, so the next event can create a regular file
    // under the same name.
    unlink(m_sEventLog.c_str());
    m_app->ReportAnEvent(OVK0010_EVENT_WARNING, 2005, nullptr);
    m_app->ReportAnEvent(OVK0010_EVENT_INFO, 2007, nullptr);
    const std::string sLog = EventLog();
    EXPECT_NE(sLog.find(", WARN: No patch area found in BIOS image.\n"), std::string::npos) << sLog;
    EXPECT_NE(sLog.find(", INFO: Could not load ??? or file is invalid.\n"), std::string::npos) << sLog;
}

TEST_F(Ovk0010ModuleTest, LocalTraceProfileOnlyWhenRootsAlone)
{
    const std::string sFile = m_dir / "ovk0010.ini";
    ASSERT_TRUE(zqtest::WriteFile(sFile, "[TRACE_SETTINGS]\n"));
    const std::string sLink = m_dir / "link.ini";
    ASSERT_EQ(symlink(sFile.c_str(), sLink.c_str()), 0);
    // Only a regular file that belongs to root and that neither group nor others may write is
    // accepted. Each further row breaks one of these conditions, the link being refused although
    // the file behind it would pass.
    const struct {
        const char* pszName;
        std::string sPath;
        mode_t mode;
        uid_t uid;
        bool fTrusted;
    } aCases[] = {
        {"root 0644", sFile, 0644, 0, true},
        {"group writable", sFile, 0664, 0, false},
        {"world writable", sFile, 0646, 0, false},
        {"another owner", sFile, 0644, 65534, false},
        {"a link to it", sLink, 0644, 0, false},
        {"a folder", m_sShared, 0755, 0, false},
        {"missing", m_dir / "none.ini", 0644, 0, false},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Mode and owner are applied to sFile in every row, also in those that test another path,
        // so no row depends on what the previous one left.
        ASSERT_EQ(chmod(sFile.c_str(), c.mode), 0);
        // Changing the owner needs root rights, so this test has to run as root.
        ASSERT_EQ(chown(sFile.c_str(), c.uid, 0), 0);
        EXPECT_EQ(Ovk0010TraceProfileTrusted(c.sPath.c_str()), c.fTrusted);
    }
}
