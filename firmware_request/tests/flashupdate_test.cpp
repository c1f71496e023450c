// The flash-update API against the simulated firmware, in the calling order of
// the module's hardware object: enter, read, pass images, set the mode, step, exit.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "BiosFixture.h"
#include "CCAcTyxoService08.h"
#include "CFwBlobBuilder.h"
#include "CFwConfigData.h"
#include "CTyxoUefiFlashInfo.h"
#include "RequestBytes.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"

using namespace TYXO_SettingsAPI;
// Drives CCAcTyxoService08 against a simulated firmware and checks three things: the bytes of the
// requests sent, the status fields left in fu.m, and the state files the firmware writes. A
// session runs from a successful enter to ExitFlashUpdateApi; images and mode are set on the
// object and outlast a session, so they may be set before or after the enter. Updates are then
// sent step by step, with the continue flag of one answer fed into the next call. Sizes in the
// checks count the 46-byte head that comes before the payload.
typedef CCAcTyxoService08::CDictionaryEntry Entry;

namespace {

zqtest::TraceToTempFile* const s_pFlashupdateTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

// Returns the whole trace so far. Tests that expect a message remember its size first and search
// from there, so that text from earlier calls does not count.
std::string FlashupdateTrace() { return zqtest::FileText(s_pFlashupdateTrace->TraceFile()); }

// Has to agree with the flash size set in SetUp: the firmware refuses an image of another length,
// as FailedStepsLeaveTheLastStatus shows.
const uint32_t FLASHUPDATE_FLASH_SIZE = 0x10000;
// An array rather than a pointer, because ExitOfEveryCategory sizes a buffer with sizeof,
// terminator included.
const char s_szFlashupdatePassword[] = "Qwer7";

using fwrequesttest::At16;
using fwrequesttest::At64;

// Pattern bytes without a board or BIOS id, for checks of the buffer layout and of refusals. The
// seed keeps two images apart, so a swapped copy would be noticed.
zqtest::Bytes FlashupdateImage(uint8_t ucSeed, uint32_t ulSize = FLASHUPDATE_FLASH_SIZE)
{
    zqtest::Bytes b(ulSize);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(i * 13 + ucSeed);
    return b;
}

// A BIOS image the simulated firmware takes: its board (0x0E5A, variant 1) and
// a BIOS id at or above the running V1.26.0.0 (revision ucSeed), the flash size.
zqtest::Bytes FlashupdateFlashImage(uint8_t ucSeed, uint8_t ucMinor = 0x1A)
{
    // The seed goes into the revision, so images of different tests differ in content while all
    // keep the version given by ucMinor. A minor of 0x19 (25) is one below the running 0x1A (26)
    // and is used to provoke a refusal.
    const uint8_t aucId[7] = {1, ucMinor, 0, 0, ucSeed, 5, 0};
    return zqbios::DefaultBoardImage(aucId, FLASHUPDATE_FLASH_SIZE);
}

// The simulated firmware's own configuration data.
zqtest::Bytes FirmwareConfigurationData(const zqtest::FwSim& sim)
{
    fwsim::CFwState state;
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value and so cannot be used in
    // a function that returns one.
    EXPECT_TRUE(state.Load(sim.StateDir()));
    return fwsim::FwConfigurationDataBuild(state);
}

TEST(FlashUpdateTexts, TextsModesAndBuffers)
{
    EXPECT_STREQ("<unnown>", CCAcTyxoService08::DS_Status_2_Str(0x0111));
    EXPECT_STREQ("DS_StatusEncodingSchemeNotSupported", CCAcTyxoService08::DS_Status_2_Str(0x0109));
    EXPECT_STREQ("DS_Status_VSCD_INTERNAL_ERROR", CCAcTyxoService08::DS_Status_2_Str(0x7FFF000E));
    CString cs;
    EXPECT_STREQ("<none>", CCAcTyxoService08::UpdateAreas2Str(0, cs));
    cs.Empty();
    // 0x45 is 0x01 + 0x04 + 0x40, one name for each set bit, in rising bit order.
    EXPECT_STREQ("BiosCode, Logo, BootOrderVariables", CCAcTyxoService08::UpdateAreas2Str(0x45, cs));
    EXPECT_STREQ("Capsule Update/RestoreSCD is pending (waiting for execution)",
                 CCAcTyxoService08::BasicErrorCode2Str(5));
    EXPECT_STREQ("<unknown>", CCAcTyxoService08::BasicErrorCode2Str(6));
    EXPECT_STREQ("<unknown>", CCAcTyxoService08::ContentType2Str(static_cast<E_CONTENT_TYPE>(2)));

    CCAcTyxoService08 fu;
    EXPECT_EQ(0u, fu.ModeRequestBits());
    // Runtime mode gives 0x200000; a true second argument adds 0x4000, as the next call shows.
    fu.SetFlashUpdateModeRuntime(true, false);
    // Area bits from 0x04 upward move 26 places to the left: 0x04 becomes 0x10000000 and 0x20
    // becomes 0x80000000.
    fu.SetFlashUpdateConfigurationDataFlags(0x24);
    EXPECT_EQ(0x200000ull | 0x10000000ull | 0x80000000ull, fu.ModeRequestBits());
    fu.SetFlashUpdateModeRuntime(true, true);
    // Of 0x43 only 0x40 appears in the request, as 0x100000000; the two lowest area bits add
    // nothing.
    fu.SetFlashUpdateConfigurationDataFlags(0x43);
    EXPECT_EQ(0x4000ull | 0x200000ull | 0x100000000ull, fu.ModeRequestBits());
    // A mode setter replaces the bits of the previous mode but keeps the configuration areas:
    // 0x4000 and 0x200000 vanish, 0x100000000 stays.
    fu.SetFlashUpdateModeCapsuleOnDisk(true);
    EXPECT_EQ(0x100000000ull | 0x0010000000000000ull, fu.ModeRequestBits());
    fu.SetFlashUpdateModeFromPost(true);
    EXPECT_EQ(0x100000000ull | 0x800000ull, fu.ModeRequestBits());

    zqtest::Bytes image = FlashupdateImage(1, 1000), config = FlashupdateImage(2, 100);
    // The buffer is laid out as the request needs it: 46 bytes for the head, a table, then the
    // data. The table takes 10 bytes plus 18 for each image, so one image of 1000 bytes gives 46 +
    // 28 + 1000 = 1074.
    ASSERT_TRUE(fu.PassMultipleImagesFlashUpdate({Entry(eContentTypeFlashImage, image.data(), 1000)}));
    ASSERT_EQ(1074u, fu.m.ulFlashUpdateBuffSz);
    // Copied because the next Pass call replaces the buffer inside the object.
    const zqtest::Bytes one(fu.m.pucFlashUpdateBuff, fu.m.pucFlashUpdateBuff + 1074);
    EXPECT_EQ("5F454C424154445F", zqtest::ToHex(&one[46], 8));
    EXPECT_EQ(1, At16(one, 54));
    // Offsets count from the start of the table at byte 46, not from the start of the buffer: 28
    // points to byte 74, where the image begins.
    EXPECT_EQ(28u, At64(one, 56));
    EXPECT_EQ(1000u, At64(one, 64));
    EXPECT_EQ(0xFFFF, At16(one, 72));
    EXPECT_EQ(0, memcmp(&one[74], image.data(), 1000));

    ASSERT_TRUE(fu.PassMultipleImagesFlashUpdate(
        {Entry(eContentTypeFlashImage, image.data(), 1000), Entry(eContentTypeSystemConfigurationData, config.data(), 100)}));
    const zqtest::Bytes two(fu.m.pucFlashUpdateBuff, fu.m.pucFlashUpdateBuff + fu.m.ulFlashUpdateBuffSz);
    // Two images make a table of 10 + 2 * 18 = 46 bytes, which happens to equal the head. The
    // first image therefore has offset 46 and the second 46 + 1000 = 1046.
    EXPECT_EQ(46u + 46 + 1100, two.size());
    EXPECT_EQ(46u, At64(two, 56));
    EXPECT_EQ(1046u, At64(two, 74));
    EXPECT_EQ(0, memcmp(&two[46 + 1046], config.data(), 100));

    // A refused content type also drops the buffer of the last successful call, so an older image
    // cannot be sent by mistake.
    EXPECT_FALSE(fu.PassMultipleImagesFlashUpdate({Entry(static_cast<E_CONTENT_TYPE>(2), image.data(), 10)}));
    EXPECT_EQ(nullptr, fu.m.pucFlashUpdateBuff);
    EXPECT_EQ(0u, fu.m.ulFlashUpdateBuffSz);
    // An empty list is accepted and leaves a table without entries: 46 + 10 = 56 bytes.
    ASSERT_TRUE(fu.PassMultipleImagesFlashUpdate({}));
    EXPECT_EQ(56u, fu.m.ulFlashUpdateBuffSz);
    // A restore carries no table; the data follows the head directly, 46 + 100 = 146 bytes.
    ASSERT_TRUE(fu.PassSingleImageConfigurationRestore(config.data(), 100));
    EXPECT_EQ(146u, fu.m.ulFlashUpdateBuffSz);
}

// Gives each test its own simulated firmware and a prepared service object. Tests change the
// firmware with sim.Set, make single calls fail with sim.Inject, and read the traffic back from
// its log.
class FlashUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Little-endian, so 00 00 01 00 is 0x00010000, the same as FLASHUPDATE_FLASH_SIZE.
        sim.Set("flashinfo.7 00000100");  // 64 KiB
        // With this setting a full update takes three calls, the number the tests below expect
        // from StepAll.
        sim.Set("flash.steps 2");
        sim.Set(std::string("setup.password ") + s_szFlashupdatePassword);
        ASSERT_TRUE(fu.Prepare());
        // Drops the requests made by Prepare, so tests can count and index from their own first
        // request. The settings above remain in force.
        sim.Clear();
    }
    // A result of 1 is success; other values are error codes. A failing ASSERT here leaves only
    // this helper, so the test itself goes on and later checks fail as well.
    void Enter(E_PRIVILEGE_LEVEL eLevel = ePrivilegeLevel1)
    {
        PasswordEncoding_T enc = PasswordEncodingScancode;
        ASSERT_EQ(1u, fu.EnterWithPasswordFlashUpdateApi(eLevel, enc, s_szFlashupdatePassword));
    }
    // Steps until the firmware stops asking to continue; the count of steps, or -1 on a failed step.
    int StepAll(bool fShortSteps, uint16_t& usCompletion)
    {
        // False starts a new sequence. Afterwards the variable carries the firmware's answer into
        // the next call, which makes that call a continuation.
        bool fContinue = false;
        // At most 19 calls, so a firmware that keeps asking to continue gives -2 instead of
        // hanging the test.
        for (int i = 1; i < 20; ++i) {
            uint16_t usProgress = 100;
            // The second argument asks for the whole buffer. The first call sends it in both
            // cases; with fShortSteps the later ones leave the image out.
            if (!fu.FlashUpdateBlockFlashUpdateApi(false, i == 1 || !fShortSteps, fContinue, usCompletion, usProgress))
                return -1;
            if (!fContinue)
                return i;
        }
        return -2;
    }
    // Lengths of the update requests (category 8, function 3) since the log was last cleared. Two
    // sequences in one test add up in the same list.
    std::vector<uint32_t> StepSizes()
    {
        std::vector<uint32_t> sizes;
        for (const auto& r : sim.Requests())
            if (r.Category() == 8 && r.Function() == 3)
                sizes.push_back(r.ulLength);
        return sizes;
    }
    // Puts the three saved status fields into one text, so a single comparison shows all of them
    // when it fails.
    std::string LastStatus() const
    {
        char sz[64];
        snprintf(sz, sizeof(sz), "GS=0x%4.4x,EC=0x%4.4x,PC=0x%4.4x", fu.m.usLastGeneralStatus, fu.m.usLastErrorCode,
                 fu.m.usLastProgressCode);
        return sz;
    }
    // The flash information as the module reads it: enter at level 1, read, exit, scan.
    void ReadFlashInfo(CTyxoUefiFlashInfo& info)
    {
        Enter();
        uint8_t* pucData = nullptr;
        uint32_t ulSize = 0;
        ASSERT_TRUE(fu.FlashImageInfoGetFlashUpdateApi(pucData, ulSize));
        EXPECT_TRUE(fu.ExitFlashUpdateApi());
        EXPECT_TRUE(info.Scan(pucData, ulSize));
        delete[] pucData;
    }

    // Declared before fu, so the simulated firmware exists before the service object and is
    // destroyed after it.
    zqtest::FwSim sim;
    CCAcTyxoService08 fu;
};

TEST_F(FlashUpdate, EntryRequestsAndTheirRewrites)
{
    // An unknown encoding is turned down before anything is sent: the log stays empty and no
    // category is recorded as entered.
    PasswordEncoding_T enc = 3;
    EXPECT_EQ(0x0103u, fu.EnterWithPasswordFlashUpdateApi(ePrivilegeLevel1, enc, s_szFlashupdatePassword));
    EXPECT_EQ(0, fu.m.usServiceCategory);
    EXPECT_TRUE(sim.Log().empty());

    // A key without a value removes the password, so the null password below is accepted.
    sim.Set("setup.password");
    enc = PasswordEncodingScancode;
    ASSERT_EQ(1u, fu.EnterWithPasswordFlashUpdateApi(ePrivilegeLevel2, enc, nullptr));
    auto req = sim.Requests().back();
    // 43 bytes is the request without a password; the password follows at byte 43, and its size in
    // bytes stands at 41.
    EXPECT_EQ(43u, req.ulLength);
    EXPECT_EQ(13, At16(req.data, 30));
    EXPECT_EQ(2, At16(req.data, 38));
    EXPECT_EQ(0, At16(req.data, 41));
    EXPECT_TRUE(fu.ExitFlashUpdateApi());
    EXPECT_EQ(0, fu.m.usServiceCategory);

    sim.Set("setup.password abc");
    ASSERT_EQ(1u, fu.EnterWithPasswordFlashUpdateApi(ePrivilegeLevel1, enc, "abc"));
    req = sim.Requests().back();
    // "abc" in scancodes takes one byte for each character plus a terminator: 43 + 4 = 47.
    EXPECT_EQ(47u, req.ulLength);
    EXPECT_EQ(4, At16(req.data, 41));
    EXPECT_TRUE(fu.ExitFlashUpdateApi());

    // The firmware holds UTF-16: the first try names it, the second enters.
    sim.Set("setup.encoding 2");
    sim.Set("setup.password ab");
    EXPECT_EQ(0x0109u, fu.EnterWithPasswordFlashUpdateApi(ePrivilegeLevel1, enc, "ab"));
    // The encoding is both input and output. The refused call writes back the one the firmware
    // wants, so repeating the call with the same variable succeeds.
    EXPECT_EQ(2u, enc);
    const size_t nStart = FlashupdateTrace().size();
    // The refused entry left the category set, and the next one therefore warns of a missing exit.
    // It is a warning only; the entry still goes through.
    ASSERT_EQ(1u, fu.EnterWithPasswordFlashUpdateApi(ePrivilegeLevel1, enc, "ab"));
    EXPECT_NE(std::string::npos,
              FlashupdateTrace().find("Previous service enter call might not have seen an exit!", nStart));
    req = sim.Requests().back();
    // UTF-16 doubles the size: two characters and the terminator make 6 bytes.
    EXPECT_EQ(6, At16(req.data, 41));
    EXPECT_EQ("610062000000", zqtest::ToHex(req.data.data() + 43, 6));
    // The exit has to come first. With the session still open the firmware would answer 0x0200 for
    // a second connection and not 0x0300 for the wrong password.
    EXPECT_EQ(0x0300u, [&] {
        fu.ExitFlashUpdateApi();
        return fu.EnterWithPasswordFlashUpdateApi(ePrivilegeLevel1, enc, "ac");
    }());

    // This quirk changes the firmware's answer so that an entry with the right password must still
    // fail, with 0x0101.
    sim.Set("flash.quirk handle0");
    EXPECT_EQ(0x0101u, fu.EnterWithPasswordFlashUpdateApi(ePrivilegeLevel1, enc, "ab"));
    sim.Set("flash.quirk extra11");
    enc = PasswordEncodingUtf16;
    EXPECT_EQ(0x0300u, fu.EnterWithPasswordFlashUpdateApi(ePrivilegeLevel1, enc, "ac"));
    // A wrong password must not touch the encoding; only a refusal for the encoding rewrites it.
    EXPECT_EQ(2u, enc);

    sim.Set("flash.quirk");
    sim.Set("flash.level.max 1");
    const size_t nLevel = FlashupdateTrace().size();
    // A lower level than requested still counts as success and is told only in the trace. A caller
    // that needs level 2 learns of it from later refusals.
    ASSERT_EQ(1u, fu.EnterWithPasswordFlashUpdateApi(ePrivilegeLevel2, enc, "ab"));
    EXPECT_NE(std::string::npos, FlashupdateTrace().find("Granted privilege level is lower than requested!", nLevel));
}

TEST_F(FlashUpdate, RefusedEntryIsTheLastFirmwareStatus)
{
    // A run killed inside its session leaves it open: the next run's entry is
    // refused with 0x0200, and that status stays for the caller's texts.
    Enter();
    // A second object stands for the next run of the program. It shares the firmware with fu but
    // knows nothing of the session fu still holds.
    CCAcTyxoService08 next;
    ASSERT_TRUE(next.Prepare());
    PasswordEncoding_T enc = PasswordEncodingScancode;
    const size_t nStart = FlashupdateTrace().size();
    EXPECT_EQ(0x0200u, next.EnterWithPasswordFlashUpdateApi(ePrivilegeLevel1, enc, s_szFlashupdatePassword));
    // The general status says only that the call failed; the reason is in the error code.
    EXPECT_EQ(2, next.m.usLastGeneralStatus);
    EXPECT_EQ(0x0200, next.m.usLastErrorCode);
    EXPECT_NE(std::string::npos,
              FlashupdateTrace().find("usErrorCode=0x0200 'Other Driver already connected'", nStart));
    // Only the object that opened the session can close it, and the entries below need it closed.
    EXPECT_TRUE(fu.ExitFlashUpdateApi());
    // Reset by hand, since a refused entry can leave the category set; the next entry then starts
    // like one of a new object.
    next.m.usServiceCategory = 0;

    EXPECT_EQ(0x0300u, next.EnterWithPasswordFlashUpdateApi(ePrivilegeLevel1, enc, "wrong"));
    EXPECT_EQ(0x0300, next.m.usLastErrorCode);
    ASSERT_EQ(1u, next.EnterWithPasswordFlashUpdateApi(ePrivilegeLevel1, enc, s_szFlashupdatePassword));
    EXPECT_EQ(0, next.m.usLastErrorCode) << "an entry that succeeds leaves no failure behind";
    EXPECT_TRUE(next.ExitFlashUpdateApi());
}

TEST_F(FlashUpdate, ExitOfEveryCategory)
{
    // Without an entry an exit is a success that sends nothing, so callers may call it
    // unconditionally.
    EXPECT_TRUE(fu.ExitFlashUpdateApi());
    EXPECT_TRUE(sim.Log().empty());
    // The exit depends on the category that was entered: this one is left with function 22, while
    // the password entry below is left with a 48-byte request.
    ASSERT_TRUE(fu.EnterUefi(0x8205, 0));
    EXPECT_TRUE(fu.ExitFlashUpdateApi());
    EXPECT_EQ(22, sim.Requests().back().Function());
    // A writable copy, sized to take the text and its terminator exactly.
    char szPassword[sizeof(s_szFlashupdatePassword)];
    strcpy(szPassword, s_szFlashupdatePassword);
    ASSERT_EQ(1u, fu.DS_EnterWithPassword(3, szPassword));
    EXPECT_TRUE(fu.ExitFlashUpdateApi());
    EXPECT_EQ(0, fu.m.usServiceCategory);
    EXPECT_EQ(48u, sim.Requests().back().ulLength);
}

TEST_F(FlashUpdate, ReadsQueryTheSizeFirst)
{
    CTyxoUefiFlashInfo info;
    ReadFlashInfo(info);
    uint32_t ulSize = 0;
    EXPECT_TRUE(info.FlashSizeGet(ulSize));
    EXPECT_EQ(FLASHUPDATE_FLASH_SIZE, ulSize);
    // Each read takes two calls. The first offers room for the head alone, and its 46-byte answer
    // names the size needed; the second fetches the data into a buffer of that size.
    std::vector<uint32_t> answers;
    for (const auto& r : sim.Log())
        if (r.fResponse && r.Category() == 8 && r.Function() == 5)
            answers.push_back(r.ulLength);
    ASSERT_EQ(2u, answers.size());
    EXPECT_EQ(46u, answers[0]);
    EXPECT_GT(answers[1], 46u + 300);

    // The configuration data is read at level 2, while ReadFlashInfo above manages with level 1.
    Enter(ePrivilegeLevel2);
    uint8_t* pucData = nullptr;
    ASSERT_TRUE(fu.SaveSystemConfigurationDataFlashUpdateApi(pucData, ulSize));
    // A system configuration data capsule: its GUID 3CC32E57-E00E-4273-BD8E-28DBC86C6B80 first.
    EXPECT_EQ("572EC33C0EE07342", zqtest::ToHex(pucData, 8));
    // Each read allocates a new buffer and hands it over. It must be freed before pucData is used
    // again.
    delete[] pucData;
    ASSERT_TRUE(fu.FlashArchiveFlashUpdateApi(pucData, ulSize));
    EXPECT_EQ(4096u, ulSize);
    delete[] pucData;

    // Functions 4 and 6 fall back to a 65535-byte buffer when the size query fails otherwise.
    sim.Clear();
    sim.Inject(8, 6, 1, "status=2 error=0x0403");
    ASSERT_TRUE(fu.SaveSystemConfigurationDataFlashUpdateApi(pucData, ulSize));
    delete[] pucData;
    // The error of the failed size query stays although the read as a whole succeeded, so the last
    // error code alone does not show that a call failed.
    EXPECT_EQ(0x0403, fu.m.usLastErrorCode);
    const auto log = sim.Log();
    // Two requests, each followed by its answer; index 3 is the answer to the second call, in the
    // large buffer.
    ASSERT_EQ(4u, log.size());
    EXPECT_EQ(65535u, log[3].ulLength);
}

TEST_F(FlashUpdate, ReadsRefuseAnswersThatLie)
{
    Enter();
    struct Case {
        const char* pszName;
        unsigned uNth;
        const char* pszFields;
        const char* pszTrace;
    } const cases[] = {
        {"size query answers success", 1, "status=1 error=1",
         "Did not expect to get success because response buffer size shall be too small"},
        {"size query fails", 1, "status=2 error=0x0403 progress=0x4001", "usProgressCode=0x4001 'INFO_VERIFY_INPUT_PARAM'"},
        {"data above the buffer", 2, "datasize=0x100000", "Invalid data size returned: 1048576"},
        {"size above the cap", 1, "datasize=0xfffffff0", "Invalid data size returned: 4294967280"},
        {"size wrapping 32 bits", 1, "datasize=0x1fffffff0", "Invalid data size returned: 8589934576"},
        {"short answer", 2, "produced=40", "Invalid size of return block 40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const size_t nStart = FlashupdateTrace().size();
        sim.Inject(8, 5, c.uNth, c.pszFields);
        // Both outputs start with values no read would give. A failed read has to replace them
        // with null and 0, so a caller that frees the pointer regardless does no harm.
        uint8_t* pucData = reinterpret_cast<uint8_t*>(1);
        uint32_t ulSize = 7;
        EXPECT_FALSE(fu.FlashImageInfoGetFlashUpdateApi(pucData, ulSize));
        EXPECT_EQ(nullptr, pucData);
        EXPECT_EQ(0u, ulSize);
        EXPECT_NE(std::string::npos, FlashupdateTrace().find(c.pszTrace, nStart)) << c.pszTrace;
    }
    fu.ExitFlashUpdateApi();
    uint8_t* pucData = nullptr;
    uint32_t ulSize = 0;
    // After the exit there is no session, and the read is refused.
    EXPECT_FALSE(fu.FlashImageInfoGetFlashUpdateApi(pucData, ulSize));
}

TEST_F(FlashUpdate, RuntimeUpdateWritesTheFlash)
{
    // With this value the firmware keeps the image after the first step, which is what permits the
    // short steps below.
    sim.Set("flashinfo.46 01");
    zqtest::Bytes image = FlashupdateFlashImage(7);
    ASSERT_TRUE(
        fu.PassMultipleImagesFlashUpdate({Entry(eContentTypeFlashImage, image.data(), FLASHUPDATE_FLASH_SIZE)}));
    fu.SetFlashUpdateModeRuntime(true, false);
    Enter();
    uint16_t usCompletion = 0;
    EXPECT_EQ(3, StepAll(true, usCompletion));
    EXPECT_EQ(1, usCompletion);
    EXPECT_TRUE(fu.ExitFlashUpdateApi());
    // A runtime update is in the flash as soon as the last step is done, without a restart.
    EXPECT_EQ(image, zqtest::FileBytes(sim.StateDir() + "/flash.bin"));
    // The first request is 46 + 28 + 65536 = 65610 bytes. The later ones carry 1024 bytes in place
    // of the image: 46 + 1024 = 1070.
    const std::vector<uint32_t> expected{46 + 28 + FLASHUPDATE_FLASH_SIZE, 1070, 1070};
    EXPECT_EQ(expected, StepSizes());
    const auto req = sim.Requests();
    for (const auto& r : req) {
        if (r.Function() == 3) {
            // Bytes 38 to 45 hold the payload size, which must follow the length of each request
            // and not stay at the size of the full image.
            EXPECT_EQ(r.ulLength - 46, At64(r.data, 38));
        }
    }
    // Counted from the end: the exit is last, before it come the three steps. The first step has
    // only the mode bit, the last also has bit 0, which marks a continuation.
    EXPECT_EQ(0x200000u, At64(req[req.size() - 4].data, 10));
    EXPECT_EQ(0x200001u, At64(req[req.size() - 2].data, 10));
}

TEST_F(FlashUpdate, WholeBufferEveryStepWithoutOptimizedMemoryHandling)
{
    sim.Set("flashinfo.46 00");
    zqtest::Bytes image = FlashupdateFlashImage(9);
    ASSERT_TRUE(
        fu.PassMultipleImagesFlashUpdate({Entry(eContentTypeFlashImage, image.data(), FLASHUPDATE_FLASH_SIZE)}));
    fu.SetFlashUpdateModeRuntime(true, false);
    Enter();
    uint16_t usCompletion = 0;
    EXPECT_EQ(3, StepAll(false, usCompletion));
    // Three full requests of 65610 bytes: without the optimized handling the image travels again
    // with each step.
    const std::vector<uint32_t> expected(3, 46 + 28 + FLASHUPDATE_FLASH_SIZE);
    EXPECT_EQ(expected, StepSizes());
    // Short steps are refused by such a firmware.
    EXPECT_TRUE(fu.ExitFlashUpdateApi());
    // A new session for the same object; buffer and mode are still set from before and need not be
    // passed again.
    Enter();
    // The first step sends the whole image and is accepted; it is the shortened second one that
    // fails.
    EXPECT_EQ(-1, StepAll(true, usCompletion));
    EXPECT_EQ("GS=0x0002,EC=0x0457,PC=0x0000", LastStatus());
}

TEST_F(FlashUpdate, CapsuleOnPostIsAppliedAtTheRestart)
{
    zqtest::Bytes image = FlashupdateFlashImage(3);
    zqtest::Bytes config = FirmwareConfigurationData(sim);
    ASSERT_TRUE(fu.PassMultipleImagesFlashUpdate(
        {Entry(eContentTypeFlashImage, image.data(), FLASHUPDATE_FLASH_SIZE),
         Entry(eContentTypeSystemConfigurationData, config.data(), static_cast<uint32_t>(config.size()))}));
    // The capsule is only handed over during the session. Completion code 2 below, instead of the
    // 1 of a runtime update, tells the two apart.
    fu.SetFlashUpdateModeFromPost(false);
    fu.SetFlashUpdateConfigurationDataFlags(UPDATE_AREA_SETUP_SETTINGS);
    Enter();
    uint16_t usCompletion = 0;
    EXPECT_EQ(3, StepAll(false, usCompletion));
    EXPECT_EQ(2, usCompletion);
    EXPECT_TRUE(fu.ExitFlashUpdateApi());

    CTyxoUefiFlashInfo info;
    ReadFlashInfo(info);
    uint16_t us[4];
    std::vector<long> stamps;
    EXPECT_TRUE(info.LastCapsuleFlashUpdateOrRestoreScdStatusGet(us[0], us[1], us[2], us[3], stamps));
    // Basic error code 5 is the pending state, the text checked in TextsModesAndBuffers. Together
    // with the unchanged flash it proves that nothing was written yet.
    EXPECT_EQ(5, us[1]);
    EXPECT_NE(image, zqtest::FileBytes(sim.StateDir() + "/flash.bin"));

    sim.Reboot();
    EXPECT_EQ(image, zqtest::FileBytes(sim.StateDir() + "/flash.bin"));
    ReadFlashInfo(info);
    // Emptied so that the single stamp expected below can only come from the read after the
    // restart.
    stamps.clear();
    EXPECT_TRUE(info.LastCapsuleFlashUpdateOrRestoreScdStatusGet(us[0], us[1], us[2], us[3], stamps));
    EXPECT_EQ(1, us[0]);
    EXPECT_EQ(1, us[1]);
    EXPECT_EQ(1, us[2]);
    ASSERT_EQ(1u, stamps.size());
    // The stamp is the time of the simulated restart. Two minutes of tolerance cover slow runs but
    // would not hide an error of a whole time zone.
    EXPECT_LE(std::abs(stamps[0] - static_cast<long>(time(nullptr))), 120);
}

TEST_F(FlashUpdate, CapsuleOnDiskWithAndWithoutPayload)
{
    // No image has been passed. This is the one mode in which the steps run without a buffer.
    fu.SetFlashUpdateModeCapsuleOnDisk(true);
    Enter();
    uint16_t usCompletion = 0;
    EXPECT_EQ(3, StepAll(false, usCompletion));
    EXPECT_EQ(5, usCompletion);
    const auto sizes = StepSizes();
    // Without an image each step has the short form of 46 + 1024 bytes, although StepAll asks for
    // the whole buffer.
    EXPECT_EQ(std::vector<uint32_t>(3, 1070), sizes);
    // Index 2 is the first step, because an entry takes two requests.
    EXPECT_EQ(0x0010000000000000ull, At64(sim.Requests()[2].data, 10));
    EXPECT_TRUE(fu.ExitFlashUpdateApi());

    zqtest::Bytes image = FlashupdateFlashImage(5);
    ASSERT_TRUE(
        fu.PassMultipleImagesFlashUpdate({Entry(eContentTypeFlashImage, image.data(), FLASHUPDATE_FLASH_SIZE)}));
    // The mode set at the start still applies, so this second run is again a capsule on disk, now
    // with the image in the requests.
    Enter();
    EXPECT_EQ(3, StepAll(false, usCompletion));
    EXPECT_TRUE(fu.ExitFlashUpdateApi());
    sim.Reboot();
    EXPECT_EQ(image, zqtest::FileBytes(sim.StateDir() + "/flash.bin"));

    CCAcTyxoService08 other;
    ASSERT_TRUE(other.Prepare());
    PasswordEncoding_T enc = PasswordEncodingScancode;
    ASSERT_EQ(1u, other.EnterWithPasswordFlashUpdateApi(ePrivilegeLevel1, enc, s_szFlashupdatePassword));
    bool fContinue = false;
    uint16_t usProgress = 100;
    // The new object has neither a buffer nor the capsule-on-disk mode, so its step is refused
    // even inside a valid session.
    EXPECT_FALSE(other.FlashUpdateBlockFlashUpdateApi(false, true, fContinue, usCompletion, usProgress));
}

TEST_F(FlashUpdate, ConfigurationDataIsSavedAndRestored)
{
    Enter(ePrivilegeLevel2);
    uint8_t* pucData = nullptr;
    uint32_t ulSize = 0;
    ASSERT_TRUE(fu.SaveSystemConfigurationDataFlashUpdateApi(pucData, ulSize));
    EXPECT_TRUE(fu.ExitFlashUpdateApi());
    // Copied into a vector so the buffer can be freed at once and the data changed.
    zqtest::Bytes saved(pucData, pucData + ulSize);
    delete[] pucData;
    // The change makes the restored data differ from what the firmware already has; otherwise the
    // comparison with config.bin would also pass if nothing was written.
    saved[30] = 'X';  // a head byte the firmware does not interpret
    ASSERT_TRUE(fu.PassSingleImageConfigurationRestore(saved.data(), static_cast<uint32_t>(saved.size())));
    fu.SetFlashUpdateModeRuntime(true, false);
    fu.SetFlashUpdateConfigurationDataFlags(UPDATE_AREA_SETUP_SETTINGS | UPDATE_AREA_PASSWORDS);
    Enter(ePrivilegeLevel2);
    bool fContinue = false;
    uint16_t usCompletion = 0;
    int nSteps = 0;
    // Works like the flash steps: fContinue goes in as false for the first call, then carries each
    // answer into the next.
    do {
        uint16_t usProgress = 100;
        ASSERT_TRUE(fu.RestoreSystemConfigurationDataFlashUpdateApi(false, fContinue, usCompletion, usProgress));
        ++nSteps;
    } while (fContinue);
    EXPECT_EQ(3, nSteps);
    EXPECT_TRUE(fu.ExitFlashUpdateApi());
    EXPECT_EQ(saved, zqtest::FileBytes(sim.StateDir() + "/config.bin"));

    // Level 1 may restore only what the policy of tag 43 grants it (setup settings).
    Enter(ePrivilegeLevel1);
    fContinue = false;
    uint16_t usProgress = 100;
    // The passed data and area flags are unchanged. They still include the passwords, which level
    // 1 is not granted, so the first step fails.
    EXPECT_FALSE(fu.RestoreSystemConfigurationDataFlashUpdateApi(false, fContinue, usCompletion, usProgress));
    EXPECT_EQ("GS=0x0002,EC=0x042d,PC=0x0000", LastStatus());
}

TEST_F(FlashUpdate, FailedStepsLeaveTheLastStatus)
{
    // With this check on, the otherwise valid image is refused with 0x0455; clearing the key below
    // turns it off again.
    sim.Set("flash.checksum sum8");
    zqtest::Bytes image = FlashupdateFlashImage(1);
    ASSERT_TRUE(
        fu.PassMultipleImagesFlashUpdate({Entry(eContentTypeFlashImage, image.data(), FLASHUPDATE_FLASH_SIZE)}));
    fu.SetFlashUpdateModeRuntime(true, false);
    Enter();
    uint16_t usCompletion = 0;
    EXPECT_EQ(-1, StepAll(false, usCompletion));
    EXPECT_EQ("GS=0x0002,EC=0x0455,PC=0x0000", LastStatus());

    sim.Set("flash.checksum");
    zqtest::Bytes older = FlashupdateFlashImage(1, 0x19);  // an older BIOS id than the running V1.26
    ASSERT_TRUE(
        fu.PassMultipleImagesFlashUpdate({Entry(eContentTypeFlashImage, older.data(), FLASHUPDATE_FLASH_SIZE)}));
    // A failed step does not end the session, and a new sequence may start without another entry.
    EXPECT_EQ(-1, StepAll(false, usCompletion));
    EXPECT_EQ("GS=0x0002,EC=0x041b,PC=0x0000", LastStatus());
    zqtest::Bytes small = FlashupdateImage(1, 1000);
    ASSERT_TRUE(fu.PassMultipleImagesFlashUpdate({Entry(eContentTypeFlashImage, small.data(), 1000)}));
    EXPECT_EQ(-1, StepAll(false, usCompletion));
    EXPECT_EQ("GS=0x0002,EC=0x0416,PC=0x0000", LastStatus());

    ASSERT_TRUE(
        fu.PassMultipleImagesFlashUpdate({Entry(eContentTypeFlashImage, image.data(), FLASHUPDATE_FLASH_SIZE)}));
    // The second step now fails before the firmware answers. All three fields are then 0, so an
    // old status cannot be taken for the reason.
    sim.Inject(8, 3, 2, "errno=5");
    EXPECT_EQ(-1, StepAll(false, usCompletion));
    EXPECT_EQ("GS=0x0000,EC=0x0000,PC=0x0000", LastStatus());
    // Here the firmware does answer, so its error and progress codes are kept. The sequence left
    // unfinished above does not hinder this new start.
    sim.Inject(8, 3, 2, "status=2 error=0x0404 progress=0x5011");
    EXPECT_EQ(-1, StepAll(false, usCompletion));
    EXPECT_EQ("GS=0x0002,EC=0x0404,PC=0x5011", LastStatus());

    // An abort ends the sequence; the next continuation has nothing to continue.
    bool fContinue = false;
    uint16_t usProgress = 100;
    ASSERT_TRUE(fu.FlashUpdateBlockFlashUpdateApi(false, true, fContinue, usCompletion, usProgress));
    EXPECT_TRUE(fContinue);
    EXPECT_EQ(10, usProgress);
    // A first argument of true aborts. In the request it is bit 1, while bit 0 is the
    // continuation, hence the 2 under the mask 0x3.
    ASSERT_TRUE(fu.FlashUpdateBlockFlashUpdateApi(true, true, fContinue, usCompletion, usProgress));
    EXPECT_FALSE(fContinue);
    EXPECT_EQ(2u, At64(sim.Requests().back().data, 10) & 0x3);
    // Set by hand to force a continuation after the abort. The refused call must leave the flag as
    // the caller gave it.
    fContinue = true;
    EXPECT_FALSE(fu.FlashUpdateBlockFlashUpdateApi(false, true, fContinue, usCompletion, usProgress));
    EXPECT_TRUE(fContinue);

    // Runtime: a missing ME interface ends the update as done.
    sim.Inject(8, 3, 1, "status=2 error=0x0453");
    fContinue = false;
    EXPECT_TRUE(fu.FlashUpdateBlockFlashUpdateApi(false, true, fContinue, usCompletion, usProgress));
    EXPECT_FALSE(fContinue);
    // 30 bytes are less than the 46-byte head, so the fields in the answer cannot be relied on and
    // the step fails.
    sim.Inject(8, 3, 1, "produced=30");
    EXPECT_FALSE(fu.FlashUpdateBlockFlashUpdateApi(false, true, fContinue, usCompletion, usProgress));
}

TEST_F(FlashUpdate, StepsNeedABufferUnlessTheCapsuleIsOnDisk)
{
    Enter();
    bool fContinue = false;
    uint16_t usCompletion = 0, usProgress = 100;
    const size_t nStart = FlashupdateTrace().size();
    EXPECT_FALSE(fu.FlashUpdateBlockFlashUpdateApi(false, true, fContinue, usCompletion, usProgress));
    EXPECT_NE(std::string::npos,
              FlashupdateTrace().find("PassImagesFlashUpdateApi has not been called before", nStart));
    // The two requests are those of the entry: the missing buffer is noticed before anything is
    // sent.
    EXPECT_EQ(2u, sim.Requests().size());
    fu.ExitFlashUpdateApi();
    // Without a session the step is refused as well.
    EXPECT_FALSE(fu.FlashUpdateBlockFlashUpdateApi(false, true, fContinue, usCompletion, usProgress));
}

TEST_F(FlashUpdate, NoPasswordReachesTheTrace)
{
    // Both encodings are tried because each puts the password into the request with different
    // bytes.
    for (PasswordEncoding_T e : {PasswordEncodingScancode, PasswordEncodingUtf16}) {
        sim.Set("setup.encoding " + std::to_string(e));
        PasswordEncoding_T enc = e;
        ASSERT_EQ(1u, fu.EnterWithPasswordFlashUpdateApi(ePrivilegeLevel1, enc, s_szFlashupdatePassword));
        EXPECT_TRUE(fu.ExitFlashUpdateApi());
    }
    const std::string sTrace = FlashupdateTrace();
    // Proves that a password area was dumped and masked. Without it the searches below would also
    // pass on a trace that contains no dump at all.
    ASSERT_NE(std::string::npos, sTrace.find("?? ?? ??"));
    // The forms in which the text could show up: plain, its first letters, keyboard scancodes,
    // UTF-16 bytes, and the text column of a dump with dots for the zero bytes.
    for (const char* pszForm : {s_szFlashupdatePassword, "Qwer", "10 11 12 13", "51 00 77 00 65 00", "Q.w.e.r"})
        EXPECT_EQ(std::string::npos, sTrace.find(pszForm)) << pszForm;
}

TEST_F(FlashUpdate, WellKnownServicesAreReported)
{
    const size_t nStart = FlashupdateTrace().size();
    // Needs no entry beforehand; it asks for the services one after another and reports them only
    // through the trace.
    fu.CheckAllWellKnownServices();
    const std::string s = FlashupdateTrace().substr(nStart);
    EXPECT_NE(std::string::npos, s.find("'Flash Update API' (0x0008, size=4096)"));
    EXPECT_NE(std::string::npos, s.find("'QV Device Firmware Update' (0x8002)"));
    EXPECT_NE(std::string::npos, s.find("'QLT GPIO' (0x8208, size=4096)"));
    // SetUp cleared the log, so these are the requests of this one call.
    EXPECT_EQ(15u, sim.Requests().size());
}

}  // namespace
