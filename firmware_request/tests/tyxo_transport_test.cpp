// Request transport and sessions against the simulated firmware behind
// /dev/vahtyxo (the test program runs with the device shim preloaded).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "CCAcTyxo.h"
#include "RequestBytes.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"

namespace {

// Runs during static initialization, so the environment is registered before main starts the
// tests. GoogleTest owns and deletes the object; this pointer only borrows it.
zqtest::TraceToTempFile* const s_pTyxoTransportTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

// The trace written since the object was made.
class TraceSince {
public:
    // Marks the current end of the trace file. Create the object before the action under test, or
    // its lines fall before the mark and Has() misses them.
    TraceSince() : m_nStart(zqtest::FileText(s_pTyxoTransportTrace->TraceFile()).size()) {}
    std::string Text() const
    {
        // Reads the file anew on each call, so one object also sees lines written after an earlier
        // check, including those of a forked child.
        const std::string s = zqtest::FileText(s_pTyxoTransportTrace->TraceFile());
        return s.size() > m_nStart ? s.substr(m_nStart) : std::string();
    }
    bool Has(const std::string& sWhat) const { return Text().find(sWhat) != std::string::npos; }

private:
    size_t m_nStart;
};

class CTyxoUnderTest : public CCAcTyxo {
public:
    using CCAcTyxo::SessionCheck;
};

class TyxoTransport : public ::testing::Test {
protected:
    // Clears the log after Prepare, so that each test counts requests from zero whatever Prepare
    // itself has sent.
    void SetUp() override
    {
        ASSERT_TRUE(tyxo.Prepare());
        sim.Clear();
    }

    // Declared before tyxo, so the simulator exists before the transport object is built and is
    // still there when that object is destroyed.
    zqtest::FwSim sim;
    CTyxoUnderTest tyxo;
};

using fwrequesttest::At16;
using fwrequesttest::At32;

TEST_F(TyxoTransport, PrepareReadsVersionsOnceAndKeepsTheDeviceFromChildren)
{
    EXPECT_EQ(180u, tyxo.m.ulDriverVersion);
    EXPECT_EQ(1u, tyxo.m.ulTyxoVersion);
    EXPECT_EQ(1u, tyxo.m.ulHardwarePresent);
    // The major version stands in the high byte and the minor in the low one: 1 and 4 give 0x0104.
    EXPECT_EQ(0x0104, tyxo.SettingsApiVersionGet());
    EXPECT_EQ(65536u, tyxo.m.SettingsApiInfo.ulResponseBufferSize);
    // Close-on-exec keeps the descriptor out of programs started later; a child made by a plain
    // fork still holds a copy.
    EXPECT_TRUE(fcntl(tyxo.m_fdTyxo, F_GETFD) & FD_CLOEXEC);

    const int fd = tyxo.m_fdTyxo;
    EXPECT_TRUE(tyxo.Prepare());
    EXPECT_EQ(fd, tyxo.m_fdTyxo);
    EXPECT_TRUE(sim.Log().empty());
}

TEST_F(TyxoTransport, SettingsInformationRequestIsTheProbeOfCategoryTwoWithItsLengthWord)
{
    SETTINGS_API_INFO info;
    // The 0xEE fill tells written bytes from untouched ones, so the zeros checked in aucZero below
    // must have come from the call.
    memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(0u, tyxo.SettingsApiInfoGet(info));
    const auto req = sim.Requests();
    ASSERT_EQ(1u, req.size());
    // Words are little-endian: category 1, function 2, then 26 zero bytes (52 hex digits) up to
    // offset 30, where the length word holds 2. Together that is 4 + 26 + 2 = 32 bytes.
    EXPECT_EQ("01000200" + std::string(52, '0') + "0200", zqtest::ToHex(req[0].data.data(), 32));
    EXPECT_EQ(1, info.ucMajorVersion);
    EXPECT_EQ(4, info.ucMinorVersion);
    for (uint8_t b : info.aucZero)
        EXPECT_EQ(0, b);

    // A refused request returns 1 and leaves the caller's structure as it was, which the surviving
    // 0xEE shows.
    sim.Inject(1, 2, 1, "status=2 error=0x0100");
    memset(&info, 0xEE, sizeof(info));
    EXPECT_EQ(1u, tyxo.SettingsApiInfoGet(info));
    EXPECT_EQ(0xEE, info.ucMajorVersion);
}

TEST_F(TyxoTransport, ProbeOfPresentAndAbsentCategories)
{
    // The 8192 is the announced buffer size, and 2 and 3 are the major and minor version that the
    // trace joins to 0x0203.
    sim.Set("category 0x8203 1 8192 2 3");
    sim.Set("category 0x0006 0 0 0 0");
    TraceSince trace;
    uint32_t ulSize = 0;
    ASSERT_TRUE(tyxo.CheckServiceAvailable(0x8203, ulSize));
    EXPECT_EQ(8192u, ulSize);
    EXPECT_EQ(8192u, tyxo.ResponseBufferSizeGet());
    EXPECT_EQ(2, tyxo.m.ServiceApiInfo.ucVersionMajor);
    EXPECT_TRUE(trace.Has("ServiceCategoryVersion=0x0203"));

    const auto req = sim.Requests();
    ASSERT_EQ(1u, req.size());
    EXPECT_EQ(32u, req[0].ulLength);
    // A probe is sent to category 1 and carries the category asked about in its function word, so
    // 0x8203 appears as the bytes 03 82.
    EXPECT_EQ("0100038200000000", zqtest::ToHex(req[0].data.data(), 8));

    EXPECT_FALSE(tyxo.CheckServiceAvailable(6));
    EXPECT_EQ(4, tyxo.m.usLastGeneralStatus);
    // A failed probe also drops the 8192 kept from the earlier success, so no stale size is left
    // for a later session.
    EXPECT_EQ(0u, tyxo.ResponseBufferSizeGet());
    EXPECT_TRUE(trace.Has("Service category not supported"));

    // A later successful probe clears the record again.
    EXPECT_TRUE(tyxo.CheckServiceAvailable(0x8203));
    EXPECT_EQ(0, tyxo.m.usLastGeneralStatus);
}

// The session's buffers are allocated at the size the probe answers: above the one
// answer-size limit the probe is refused, at the limit it is taken.
TEST_F(TyxoTransport, ProbeAnsweringAnOversizedBufferIsRefused)
{
    // This is 256 * 1024 * 1024 + 1, one byte above TYXO_ANSWER_SIZE_LIMIT. The 7 put in ulSize
    // shows that a refused probe does not write the output argument.
    sim.Set("category 0x8203 1 268435457 2 3");
    TraceSince trace;
    uint32_t ulSize = 7;
    EXPECT_FALSE(tyxo.CheckServiceAvailable(0x8203, ulSize));
    EXPECT_EQ(7u, ulSize);
    EXPECT_EQ(0u, tyxo.ResponseBufferSizeGet());
    EXPECT_TRUE(trace.Has("Invalid response buffer size returned: 268435457"));

    sim.Set("category 0x8203 1 268435456 2 3");
    EXPECT_TRUE(tyxo.CheckServiceAvailable(0x8203, ulSize));
    EXPECT_EQ(268435456u, ulSize);
}

TEST_F(TyxoTransport, SessionFormsAreEnteredAndLeftWithTheirExactRequests)
{
    ASSERT_TRUE(tyxo.Enter(3, 4096));
    EXPECT_EQ(3, tyxo.m.usServiceCategory);
    EXPECT_NE(0u, tyxo.m.ulTransactionHandle);
    EXPECT_EQ(4096u, tyxo.ResponseBufferSizeGet());
    // Each handle is copied while its session is open, because leaving the session resets the
    // object's state and the table below needs the values.
    const uint32_t ulLegacy = tyxo.m.ulTransactionHandle;
    ASSERT_TRUE(tyxo.Exit());
    EXPECT_EQ(0, tyxo.m.usServiceCategory);
    EXPECT_EQ(0u, tyxo.ResponseBufferSizeGet());

    ASSERT_TRUE(tyxo.EnterUefi(0x8205, 100));
    const uint32_t ulUefi = tyxo.m.ulTransactionHandle;
    ASSERT_TRUE(tyxo.Exit());

    ASSERT_TRUE(tyxo.EnterUefi(0x8203, 0));
    const uint32_t ulFlash = tyxo.m.ulTransactionHandle;
    ASSERT_TRUE(tyxo.ExitUefi());
    EXPECT_EQ(0, tyxo.m.usServiceCategory);

    const auto req = sim.Requests();
    // Must be a fatal check: the loop below indexes expected[] by the number of logged requests,
    // and the table has six rows.
    ASSERT_EQ(6u, req.size());
    // Rows alternate enter and leave. An enter carries handle 0, since the firmware assigns the
    // handle in its answer, and the leave returns that handle. Only the legacy enter is 38 bytes
    // long; category 0x8205 is left with function 22, the other two with function 2.
    struct {
        uint32_t ulLength;
        uint16_t usCategory, usFunction;
        uint32_t ulHandle;
    } const expected[] = {
        {38, 3, 1, 0}, {46, 3, 2, ulLegacy}, {46, 0x8205, 1, 0}, {46, 0x8205, 22, ulUefi},
        {46, 0x8203, 1, 0}, {46, 0x8203, 2, ulFlash},
    };
    for (size_t i = 0; i < req.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].ulLength, req[i].ulLength);
        EXPECT_EQ(expected[i].usCategory, req[i].Category());
        EXPECT_EQ(expected[i].usFunction, req[i].Function());
        // Offsets 30, 32 and 34 are the length word, the structure version and the transaction
        // handle, which stand at the same place in the legacy and UEFI forms.
        EXPECT_EQ(0, At16(req[i].data, 30));
        EXPECT_EQ(1, At16(req[i].data, 32));
        EXPECT_EQ(expected[i].ulHandle, At32(req[i].data, 34));
        // Covers the rest of the 30-byte head after category and function: status, error, action
        // code and the form-specific fields must all go out as zero.
        for (size_t at = 4; at < 30; ++at)
            EXPECT_EQ(0, req[i].data[at]) << at;
    }
}

TEST_F(TyxoTransport, ExitWithoutSessionSendsNothing)
{
    EXPECT_TRUE(tyxo.Exit());
    EXPECT_TRUE(tyxo.ExitUefi());
    EXPECT_TRUE(sim.Log().empty());
}

TEST_F(TyxoTransport, EnterOverAnOpenSessionWarnsAndReplacesIt)
{
    ASSERT_TRUE(tyxo.EnterUefi(0x8203, 0));
    // Drops the session on the firmware side while the object still believes it is open. Without
    // this the second enter would be refused because a session exists, and the replacement could
    // not be seen.
    sim.Reboot();
    TraceSince trace;
    ASSERT_TRUE(tyxo.EnterUefi(0x8205, 0));
    EXPECT_EQ(0x8205, tyxo.m.usServiceCategory);
    EXPECT_TRUE(trace.Has("Previous service enter call might not have seen an exit!"));
    EXPECT_TRUE(trace.Has("m.usServiceCategory=0x8203 'QLT UEFI BIOS PROM access'"));
}

TEST_F(TyxoTransport, SettingsExitFailureKeepsTheSessionNvramExitNever)
{
    ASSERT_EQ(0u, tyxo.EnterBiosSetupWithPasswordV1(nullptr, 0, 1));
    const uint32_t ulHandle = tyxo.m.ulTransactionHandle;
    // Removes the enter from the log, so that request 0 is the refused exit and request 1 the
    // repeated one.
    sim.Clear();
    sim.Inject(2, 2, 1, "status=2 error=0x0202");
    EXPECT_EQ(1u, tyxo.ExitBiosSetup());
    // Category and handle survive the refused settings exit, which is what lets the Exit() below
    // try again with the same handle.
    EXPECT_EQ(2, tyxo.m.usServiceCategory);
    EXPECT_EQ(ulHandle, tyxo.m.ulTransactionHandle);
    EXPECT_EQ(2, tyxo.m.usLastGeneralStatus);
    EXPECT_EQ(0x0202, tyxo.m.usLastErrorCode);
    ASSERT_TRUE(tyxo.Exit());
    EXPECT_EQ(0, tyxo.m.usServiceCategory);

    auto req = sim.Requests();
    ASSERT_EQ(2u, req.size());
    // The general Exit() picks the settings form for category 2: the 38-byte head plus ten zero
    // bytes, with sub-function 1 at offset 10.
    EXPECT_EQ(48u, req[1].ulLength);
    EXPECT_EQ(2, req[1].Function());
    EXPECT_EQ(1, At16(req[1].data, 10));
    EXPECT_EQ(ulHandle, At32(req[1].data, 34));

    sim.Clear();
    ASSERT_TRUE(tyxo.EnterUefi(7, 0));
    sim.Inject(7, 2, 1, "status=2 error=0x0201");
    EXPECT_EQ(1u, tyxo.ExitNvramServices());
    // Unlike the settings exit above, a refused NVRAM exit still clears category and handle, so
    // the object cannot repeat it.
    EXPECT_EQ(0, tyxo.m.usServiceCategory);
    EXPECT_EQ(0u, tyxo.m.ulTransactionHandle);
    EXPECT_EQ(0x0201, tyxo.m.usLastErrorCode);
    req = sim.Requests();
    ASSERT_EQ(2u, req.size());
    EXPECT_EQ(46u, req[1].ulLength);
    EXPECT_EQ(1, At16(req[1].data, 10));
    // The firmware still holds its side: the next enter is refused until a restart.
    EXPECT_FALSE(tyxo.EnterUefi(7, 0));
    EXPECT_EQ(0x0200, tyxo.m.usLastErrorCode);
    sim.Reboot();
    EXPECT_TRUE(tyxo.EnterUefi(7, 0));
}

TEST_F(TyxoTransport, FailedUefiExitEndsTheSessionInTheObject)
{
    ASSERT_TRUE(tyxo.EnterUefi(0x8203, 4096));
    sim.Inject(0x8203, 2, 1, "status=2 error=0x0403 progress=0x2001");
    EXPECT_FALSE(tyxo.Exit());
    EXPECT_EQ(0, tyxo.m.usServiceCategory);
    EXPECT_EQ(0u, tyxo.m.ulTransactionHandle);
    // The buffer size outlives a failed exit, whereas a successful one resets it to 0.
    EXPECT_EQ(4096u, tyxo.ResponseBufferSizeGet());
    EXPECT_EQ(0x0403, tyxo.m.usLastErrorCode);
    EXPECT_EQ(0x2001, tyxo.m.usLastProgressCode);
}

TEST_F(TyxoTransport, FirmwareRefusalsReachTheCaller)
{
    // Each row injects one faulty answer to function 1, the enter. The length word counts from
    // offset 30, so a legacy head of 38 bytes needs 8, and 7 is one short; its recorded status
    // stays 0. The last row shows that an error code fails the enter even with status 1.
    struct Case {
        const char* pszName;
        uint16_t usCategory;
        bool fUefi;
        const char* pszFields;
        const char* pszTrace;
        uint16_t usLastStatus;
    } const cases[] = {
        {"legacy length word 7", 3, false, "length=7", "Invalid header length returned: 7", 0},
        {"legacy status", 3, false, "status=2 error=0x0303", "usErrorCode=0x0303 'Assigned Setup rights insufficient'", 2},
        {"UEFI status", 0x8203, true, "status=3 error=1", "usGeneralStatus=0x0003 'Hardware generated error'", 3},
        {"UEFI error", 0x8203, true, "status=1 error=0x041b", "usErrorCode=0x041b 'Forbidden rollback'", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Starts each row without a firmware session, so that only the injected answer can cause
        // the refusal.
        sim.Reboot();
        TraceSince trace;
        sim.Inject(c.usCategory, 1, 1, c.pszFields);
        EXPECT_FALSE(c.fUefi ? tyxo.EnterUefi(c.usCategory, 1) : tyxo.Enter(c.usCategory, 1));
        EXPECT_EQ(0, tyxo.m.usServiceCategory);
        EXPECT_EQ(0u, tyxo.m.ulTransactionHandle);
        EXPECT_EQ(c.usLastStatus, tyxo.m.usLastGeneralStatus);
        EXPECT_TRUE(trace.Has(c.pszTrace)) << trace.Text();
    }

    TraceSince trace;
    sim.Inject(1, 0x8203, 1, "length=31");
    EXPECT_FALSE(tyxo.CheckServiceAvailable(0x8203));
    EXPECT_TRUE(trace.Has("Invalid header length returned: 31"));
}

TEST_F(TyxoTransport, AnOtherSessionOfTheFirmwareRefusesTheEnter)
{
    ASSERT_TRUE(tyxo.EnterUefi(0x8203, 0));
    const pid_t pid = fork();
    // The child reports through its exit code, because assertion failures recorded in its copy of
    // GoogleTest would never reach the parent. Codes 10 to 12 tell which step went wrong.
    if (pid == 0) {
        CCAcTyxo other;
        int nRet = 0;
        if (!other.Prepare())
            nRet = 10;
        else if (other.EnterUefi(0x8205, 0))
            nRet = 11;
        else if (other.m.usLastErrorCode != 0x0200)
            nRet = 12;
        // Skips destructors and exit handlers, so the child's copies of the parent's fixture and
        // test environment are not torn down.
        _exit(nRet);
    }
    int nStatus = -1;
    ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
    EXPECT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(0, WEXITSTATUS(nStatus));
    // The refused enter must not have disturbed the first session: its own exit still succeeds and
    // leaves the firmware with none.
    EXPECT_TRUE(tyxo.Exit());
    EXPECT_EQ("category=0x0000 handle=0x00000000", sim.ControlText("session"));
}

TEST_F(TyxoTransport, ProducedLengthOutsideTheAnswerIsAFailure)
{
    // The lengths lie just outside what each answer may have. The probe response is 65 bytes, so
    // 66 is too long, and 40 ends inside the information block at 32 to 44. The UEFI head is 46
    // bytes, so 47 is too long and 37 too short; the legacy head is 38, so 37 and 39 both miss it.
    struct Case {
        uint16_t usCategory, usFunction;
        uint32_t ulProduced;
    } const cases[] = {
        {1, 0x8203, 66}, {1, 0x8203, 40}, {0x8203, 1, 47}, {0x8203, 1, 37}, {3, 1, 37}, {3, 1, 39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ulProduced);
        sim.Reboot();
        TraceSince trace;
        sim.Inject(c.usCategory, c.usFunction, 1, "produced=" + std::to_string(c.ulProduced));
        if (c.usCategory == 1)
            EXPECT_FALSE(tyxo.CheckServiceAvailable(c.usFunction));
        else if (c.usCategory == 3)
            EXPECT_FALSE(tyxo.Enter(c.usCategory, 0));
        else
            EXPECT_FALSE(tyxo.EnterUefi(c.usCategory, 0));
        EXPECT_EQ(0, tyxo.m.usServiceCategory);
        EXPECT_TRUE(trace.Has("Invalid size of return block " + std::to_string(c.ulProduced))) << trace.Text();
    }
    // Passes the object's own record as the output, so the 9 proves that a failed call leaves even
    // the stored information alone.
    tyxo.m.SettingsApiInfo.ucMajorVersion = 9;
    sim.Inject(1, 2, 1, "produced=44");
    EXPECT_EQ(1u, tyxo.SettingsApiInfoGet(tyxo.m.SettingsApiInfo));
    EXPECT_EQ(9, tyxo.m.SettingsApiInfo.ucMajorVersion);
}

TEST_F(TyxoTransport, DriverRefusalsReachTheCallerAsErrno)
{
    uint8_t aucReq[46] = {0x03, 0x82, 0x01};
    uint8_t aucResp[46] = {};
    uint32_t ulReturned = 7;
    // The three refusals are a request of 29 bytes, below the 30-byte head, one of 40, below the
    // 46-byte UEFI head, and a response buffer of 45. The returned count goes from 7 to 0.
    EXPECT_EQ(EINVAL, tyxo.DeviceIoControl(IOCTL_TYXO_EXECUTE, aucReq, 29, aucResp, 46, &ulReturned));
    EXPECT_EQ(EINVAL, tyxo.DeviceIoControl(IOCTL_TYXO_EXECUTE, aucReq, 40, aucResp, 46, &ulReturned));
    EXPECT_EQ(EINVAL, tyxo.DeviceIoControl(IOCTL_TYXO_EXECUTE, aucReq, 46, aucResp, 45, &ulReturned));
    EXPECT_EQ(0u, ulReturned);
    // Turns the head into category 3, function 3. Both sizes of 46 exceed the 38-byte legacy head,
    // yet the driver still answers EINVAL.
    aucReq[0] = 3;
    aucReq[1] = 0;
    aucReq[2] = 3;
    EXPECT_EQ(EINVAL, tyxo.DeviceIoControl(IOCTL_TYXO_EXECUTE, aucReq, 46, aucResp, 46, &ulReturned));
    EXPECT_EQ(EFAULT, tyxo.DeviceIoControl(IOCTL_DRV_TEST, aucReq, 46, aucResp, 46, &ulReturned));
    EXPECT_EQ(EINVAL, tyxo.DeviceIoControl(0x4299, aucReq, 46, aucResp, 46, &ulReturned));

    TraceSince trace;
    // The device was opened in SetUp under the old group, so the refusal shows that permission is
    // checked on the request, not just at open. The result is stored and the group restored before
    // any check can leave the test.
    ASSERT_EQ(0, setegid(1));
    const bool fEnter = tyxo.EnterUefi(0x8203, 0);
    ASSERT_EQ(0, setegid(0));
    EXPECT_FALSE(fEnter);
    EXPECT_TRUE(trace.Has("nIoctlStatus=13, 'Permission denied'")) << trace.Text();
    EXPECT_TRUE(sim.Log().size() == 0);
}

TEST_F(TyxoTransport, AnOperationOfAnotherCategorySendsNothing)
{
    ASSERT_TRUE(tyxo.EnterUefi(0x8203, 0));
    sim.Clear();
    TraceSince trace;
    // The open session is 0x8203 but the operation asks for 0x0003, so the check fails before
    // anything reaches the driver.
    EXPECT_FALSE(tyxo.SessionCheck("bool CCAcTyxo::FlashInfoGet()", 0x0003));
    EXPECT_TRUE(trace.Has("Enter=0x8203, required=0x0003"));
    EXPECT_TRUE(sim.Log().empty());
}

TEST_F(TyxoTransport, RestartedSimulatorKeepsItsStateAndDropsSessions)
{
    sim.Set("category 0x8208 0 0 0 0");
    ASSERT_TRUE(tyxo.EnterUefi(0x8203, 0));
    sim.Restart();
    CCAcTyxo other;
    ASSERT_TRUE(other.Prepare());
    EXPECT_FALSE(other.CheckServiceAvailable(0x8208));
    // Succeeds only because the restart dropped the session tyxo had opened; otherwise this enter
    // would be refused as in the two-process test.
    EXPECT_TRUE(other.EnterUefi(0x8205, 0));
}

// Uses no fixture, because TyxoTransport::SetUp requires Prepare to succeed.
TEST(TyxoTransportAbsent, FirmwareAbsentRefusesTheOpen)
{
    zqtest::FwSim sim;
    sim.Set("absent 1");
    TraceSince trace;
    CCAcTyxo tyxo;
    EXPECT_FALSE(tyxo.Prepare());
    EXPECT_EQ(-1, tyxo.m_fdTyxo);
    EXPECT_TRUE(trace.Has("errno=19 'No such device'")) << trace.Text();
}

// Runs fn in a child with a private mount namespace and an empty tmpfs on /dev,
// without the simulator: what the product meets on a machine without the driver.
int InPrivateDev(bool fOtherDriverNode, bool (*fn)())
{
    const pid_t pid = fork();
    if (pid == 0) {
        // Changes only the child's environment; the parent keeps its simulator for the tests that
        // follow.
        unsetenv("ZQ_FWSIM_SOCKET");
        // The order matters: mounts are made private in the new namespace first, since with shared
        // propagation the tmpfs would also cover /dev outside the child.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
            _exit(20);
        // Device 1,3 is the Linux null device: it opens normally but does not know the driver's
        // ioctls.
        if (fOtherDriverNode && mknod("/dev/vahtyxo", S_IFCHR | 0600, makedev(1, 3)) != 0)
            _exit(21);
        _exit(fn() ? 0 : 1);
    }
    // If waitpid fails, -1 stays in place; WIFEXITED is false for it, so the caller gets -1 rather
    // than a false success.
    int nStatus = -1;
    waitpid(pid, &nStatus, 0);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

TEST(TyxoTransportKernel, MissingNodeGivesNoSuchFile)
{
    TraceSince trace;
    // The lambda must not capture anything, as InPrivateDev takes a plain function pointer. A
    // result of 0 means the condition held, 1 that it did not, and 20 or 21 that the setup failed.
    EXPECT_EQ(0, InPrivateDev(false, [] {
        CCAcTyxo tyxo;
        return !tyxo.Prepare() && tyxo.m_fdTyxo == -1;
    }));
    EXPECT_TRUE(trace.Has("could not open '/dev/vahtyxo'")) << trace.Text();
    EXPECT_TRUE(trace.Has("m_fdTyxo=-1, errno=2 'No such file or directory'"));
}

TEST(TyxoTransportKernel, NodeOfAnotherDriverGivesNoIoctl)
{
    TraceSince trace;
    // The second Prepare is expected to return true although the first failed, because the
    // descriptor is already open by then.
    EXPECT_EQ(0, InPrivateDev(true, [] {
        CCAcTyxo tyxo;
        // Open works, the version ioctl does not; the device stays open.
        return !tyxo.Prepare() && tyxo.m_fdTyxo >= 0 && tyxo.Prepare();
    }));
    EXPECT_TRUE(trace.Has("ioctl(IOCTL_DRV_GETVERSION) returned -1, 'Inappropriate ioctl for device'")) << trace.Text();
}

}  // namespace
