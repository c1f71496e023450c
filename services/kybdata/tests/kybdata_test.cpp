// kybdata over the device shim's /dev/vahdata and /proc/smbios/raw fixtures.
// The cases run in a child of this program inside zqsandbox (fixed FIFO name
// on a private /tmp); the 32-bit tree runs that child under qemu-i386 with its
// 32-bit shim, inside the 64-bit tree's zqsandbox.
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CSharedObject.h"
#include "KybDataFixture.h"
#include "KybEntryPoints.h"
#include "ZqProgram.h"
#include "ZqSquatter.h"
#include "ZqTempDir.h"

namespace {

// The same program runs twice: once as the outer test that starts the sandbox, and once inside it
// with this variable set, where the real cases run.
const char* const CHILD_VARIABLE = "ZQ_KYBDATA_CHILD";

bool InChild() { return getenv(CHILD_VARIABLE) != nullptr; }

TEST(KybData, CasesInTheSandbox)
{
    // Stops the child from starting a further sandbox if it is ever run without the filter.
    if (InChild())
        GTEST_SKIP();
    if (access(ZQ_SANDBOX, X_OK) != 0)
        GTEST_SKIP() << "no zqsandbox at " << ZQ_SANDBOX << ": build the 64-bit tree first, as ./build.sh test does";
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::INHERIT;
    o.eError = zqtest::ProgramOptions::ERR_INHERIT;
    std::vector<std::string> args = {ZQ_SANDBOX, "--"};
#ifdef ZQ_QEMU_I386
    // The variables go through -E so that they reach only the emulated program. In the outer
    // environment the 32-bit shim would also be preloaded into the 64-bit zqsandbox and qemu.
    args.insert(args.end(), {ZQ_QEMU_I386, "-E", std::string("LD_PRELOAD=") + ZQ_DEVSHIM, "-E",
                             std::string(CHILD_VARIABLE) + "=1"});
#else
    o.env.push_back(std::string("LD_PRELOAD=") + ZQ_DEVSHIM);
    const char* pszAsan = getenv("ASAN_OPTIONS");
    // The preloaded shim comes before the ASan runtime, which ASan's link order check rejects. The
    // option is appended, so the caller's own settings are kept.
    o.env.push_back("ASAN_OPTIONS=" + std::string(pszAsan ? pszAsan : "") + ":verify_asan_link_order=0");
    o.env.push_back(std::string(CHILD_VARIABLE) + "=1");
#endif
    args.insert(args.end(), {ZQ_TEST_PROGRAM, "--gtest_filter=KybDataChild*"});
    // gtest exits with non-zero when a case fails, so this one check stands for all child cases;
    // their own output tells which one it was.
    EXPECT_EQ(0, zqtest::ProgramExec(args, o).iExit);
}

class KybDataChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!InChild())
            GTEST_SKIP();
        // The cases share one process, so a fault switched on by an earlier case could otherwise
        // still be active.
        unsetenv("ZQ_VAHDATA_FAIL");
        ASSERT_TRUE(kybfix::Install(m_dir.Path(), kybfix::Segment(), kybfix::Structures()));
    }
    // The block's physical address, 0 for none.
    static uint32_t Phys(CSharedObject& o, int nId)
    {
        // LinkData may load the copy, so it has to run before m_pucBiosData is read. The
        // difference has a meaning only for blocks of the segment; SMBIOS structures live in
        // buffers of their own.
        const UCHAR* p = static_cast<const UCHAR*>(o.LinkData(nId, nullptr));
        return p == nullptr ? 0 : static_cast<uint32_t>(kybfix::BASE + (p - o.m_pucBiosData));
    }
    zqtest::TempDir m_dir{"kybdata"};
};

TEST_F(KybDataChild, IndexOfTheSegment)
{
    CSharedObject o;
    ULONG ulSize = 0;
    UCHAR* p = o.GetEFSegmentPtr(&ulSize);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(131072u, ulSize);
    EXPECT_EQ(p, o.GetEFSegmentPtr(nullptr)) << "loaded once";
    EXPECT_EQ(0, memcmp(p, kybfix::Segment().data(), kybfix::SIZE));
    EXPECT_EQ(kybfix::BIOSAPI_1, Phys(o, 10000)) << "lowest header with a good 20-byte sum";
    EXPECT_EQ(kybfix::PCLOCK_1, Phys(o, 10001));
    EXPECT_EQ(kybfix::MP_1, Phys(o, 10002)) << "MP length 1";
    EXPECT_EQ(kybfix::BCPNV_1, Phys(o, 10003));
    EXPECT_EQ(kybfix::NVT, Phys(o, 10004));
    char szLib[16], szDev[16];
    // Comes after the load on purpose: the driver version is 0 until DataLoad has asked the
    // driver.
    EXPECT_TRUE(o.VersionsGet(szLib, szDev));
    EXPECT_STREQ("1.2.0", szLib);
    EXPECT_STREQ("1.0.5", szDev);
}

TEST_F(KybDataChild, HeadersThatDoNotFitOrSumAreNotIndexed)
{
    // Only the bad variants: a past-the-end PC-lock header, MP of length 0
    // and one running past FFFFF, a BIOS-API header summed over 26 bytes only.
    std::vector<uint8_t> v(kybfix::SIZE, 0);
    kybfix::Put(v, kybfix::PCLOCK_PAST_END, kybfix::PcLock(8, 1, 0));
    v[kybfix::PCLOCK_PAST_END - kybfix::BASE + 4] = 0x20;
    // Makes the 16 bytes that exist sum to 0, so the sum of the visible bytes cannot be the reason
    // for the refusal; the stated 0x20 bytes are.
    kybfix::Fix(v, kybfix::PCLOCK_PAST_END, 0x10, 5);
    kybfix::Put(v, kybfix::MP_ZERO, kybfix::Mp(0, 9));
    // 3 units are 48 bytes, but only 0x20 remain from 0xFFFE0 to the end of the segment. The sum
    // is made right over those.
    kybfix::Put(v, 0xFFFE0, kybfix::Mp(3, 1));
    kybfix::Fix(v, 0xFFFE0, 0x20, 10);
    kybfix::Put(v, kybfix::BIOSAPI_1, kybfix::BiosApi(2));
    kybfix::Fix(v, kybfix::BIOSAPI_1, 26, 25);  // right over 26 bytes, wrong over 20
    v[kybfix::BIOSAPI_1 - kybfix::BASE + 21] = 1;
    // Takes back the 1 just added at byte 21, so the 26-byte sum stays 0. The first 20 bytes still
    // come to 19 modulo 256.
    v[kybfix::BIOSAPI_1 - kybfix::BASE + 25] = static_cast<uint8_t>(v[kybfix::BIOSAPI_1 - kybfix::BASE + 25] - 1);
    // The empty map also removes the SMBIOS files written by SetUp, which is why ids 1 and 11 must
    // be missing below.
    ASSERT_TRUE(kybfix::Install(m_dir.Path(), v, {}));
    CSharedObject o;
    for (int nId : {10000, 10001, 10002, 10003, 10004, 1, 11})
        EXPECT_EQ(0u, Phys(o, nId)) << nId;
}

TEST_F(KybDataChild, SmBiosStructuresByTypeId)
{
    const auto structures = kybfix::Structures();
    CSharedObject o;
    for (const auto& s : structures) {
        const int nId = KybDataSmBiosId(s.first);
        const UCHAR* p = static_cast<const UCHAR*>(o.LinkData(nId, nullptr));
        ASSERT_NE(nullptr, p) << nId;
        EXPECT_EQ(0, memcmp(p, s.second.data(), s.second.size())) << nId;
    }
    // Ids are type * 10 plus 1 for types up to 3, so type 1 gives 11 and type 177 gives 1770.
    // Neighbouring numbers must not match.
    EXPECT_EQ(nullptr, o.LinkData(12, nullptr)) << "type 1 is served as 11 only";
    EXPECT_EQ(nullptr, o.LinkData(1772, nullptr));
}

TEST_F(KybDataChild, BadSmBiosFiles)
{
    auto structures = kybfix::Structures();
    structures[0] = {0, 0x40, 0, 0, 1, 2, 0, 0};  // formatted length passes the file
    structures[1] = {1, 2};                       // shorter than a header
    structures[2] = {2, 5, 0, 0, 1, 'A', 'B'};    // strings without their double NUL
    structures.erase(3);                          // missing
    ASSERT_TRUE(kybfix::Install(m_dir.Path(), kybfix::Segment(), structures));
    CSharedObject o;
    EXPECT_EQ(nullptr, o.LinkData(1, nullptr));
    EXPECT_EQ(nullptr, o.LinkData(11, nullptr));
    EXPECT_EQ(nullptr, o.LinkData(31, nullptr));
    const UCHAR* p = static_cast<const UCHAR*>(o.LinkData(21, nullptr));
    ASSERT_NE(nullptr, p);
    // The file has 7 bytes, 0 to 6, so bytes 7 and 8 are the two that the loader appends.
    EXPECT_EQ(0, p[7]) << "two NUL bytes follow the file's bytes";
    EXPECT_EQ(0, p[8]);
    EXPECT_NE(nullptr, o.LinkData(1760, nullptr));
}

TEST_F(KybDataChild, DeviceFailuresAreRetried)
{
    // One object goes through all the failures, so the success at the end proves that none of them
    // is remembered.
    CSharedObject o;
    unsetenv("ZQ_VAHDATA");
    EXPECT_FALSE(o.DataLoad()) << "no device";
    EXPECT_EQ(nullptr, o.LinkData(10000, nullptr));
    ULONG ulSize = 1;
    EXPECT_EQ(nullptr, o.GetEFSegmentPtr(&ulSize));
    for (const char* pszFail : {"ioctl", "status"}) {
        ASSERT_TRUE(kybfix::Install(m_dir.Path(), kybfix::Segment(), kybfix::Structures()));
        setenv("ZQ_VAHDATA_FAIL", pszFail, 1);
        EXPECT_EQ(nullptr, o.GetEFSegmentPtr(nullptr)) << pszFail;
        // The SMBIOS files are readable here, but IndexCreate returns before opening them when
        // there is no segment.
        EXPECT_EQ(nullptr, o.LinkData(1, nullptr)) << "nothing indexed without the segment";
    }
    unsetenv("ZQ_VAHDATA_FAIL");
    EXPECT_EQ(kybfix::BIOSAPI_1, Phys(o, 10000)) << "the next call loads again";
    EXPECT_NE(nullptr, o.LinkData(11, nullptr));
}

struct Library {
    void* pHandle = nullptr;
    explicit Library() { pHandle = dlopen(ZQ_KYBDATA, RTLD_NOW | RTLD_LOCAL); }
    ~Library()
    {
        if (pHandle != nullptr)
            dlclose(pHandle);
    }
    template <typename F>
    F Entry(const char* psz) const
    {
        // Callers check pHandle first: in glibc a null handle means RTLD_DEFAULT, and the search
        // would go through the running program instead of the library.
        return reinterpret_cast<F>(dlsym(pHandle, psz));
    }
    // The lookup by handle reaches the library's own object, not one linked into this program. The
    // cast needs both to be built with the same class layout.
    CSharedObject& Object() const { return *static_cast<CSharedObject*>(dlsym(pHandle, "g_SharedObject")); }
};

// Runs f in a forked process; its exit code.
template <typename F>
int InProcess(F f)
{
    // Environment, current folder and the library's statics change only in the fork. _exit keeps
    // the child from running the test program's exit handlers. f should return less than 128, the
    // value that stands for a child that did not exit normally.
    const pid_t pid = fork();
    if (pid == 0)
        _exit(f());
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : 128;
}

TEST_F(KybDataChild, EntriesOfAnotherUserAtTheSyncFifoAreReplaced)
{
    const std::string sFifo = "/tmp/421f14d8_4148_44a3_9329_97ec6ad7cc7e.sync";
    EXPECT_EQ(0, zqtest::SquatsReplacedOnLoad(sFifo, [&sFifo]() {
                  Library lib;
                  return lib.pHandle != nullptr && lib.Entry<PFN_KYB_INIT>(KYB_EP_INIT)() &&
                         zqtest::RootFifoStandsAt(sFifo);
              }));
}

TEST_F(KybDataChild, EveryLoaderServesFromItsOwnData)
{
    // A first process with other data holds the library while this one loads it.
    int afdReady[2], afdDone[2];
    // afdReady tells the parent that the first process has initialised the library; afdDone tells
    // that process that the parent has finished its checks.
    ASSERT_EQ(0, pipe(afdReady));
    ASSERT_EQ(0, pipe(afdDone));
    const pid_t pid = fork();
    if (pid == 0) {
        mkdir((m_dir.Path() + "/other").c_str(), 0700);
        int nRet = 0;
        // Fill 0x11 and board id 0x1234 differ from the parent's 0 and 0x0A002537, so each side
        // can tell whose data it is served.
        if (!kybfix::Install(m_dir.Path() + "/other", kybfix::Segment(0x11), kybfix::Structures(0x00001234)))
            nRet = 10;
        Library first;
        if (nRet == 0 && (first.pHandle == nullptr || !first.Entry<PFN_KYB_INIT>(KYB_EP_INIT)()))
            nRet = 11;
        if (nRet == 0 && first.Object().RoleGet() != IF_SERVER)
            nRet = 12;
        char c = 'r';
        // Runs even after a failed step, because the parent waits in read for this byte. The
        // earlier code in nRet is kept unless the exchange itself fails.
        if (write(afdReady[1], &c, 1) != 1 || read(afdDone[0], &c, 1) != 1)
            nRet = 13;
        ULONG ulSize = 0;
        // Read only after the parent has loaded and used the library, to show that the second load
        // left this process's data alone.
        const UCHAR* p = nRet == 0 ? first.Entry<PFN_KYB_GETEFSEGMENTPTR>(KYB_EP_GETEFSEGMENTPTR)(&ulSize) : nullptr;
        if (nRet == 0 && (p == nullptr || ulSize != 131072 || p[0] != 0x11))
            nRet = 14;
        const UCHAR* b = nRet == 0
                             ? static_cast<const UCHAR*>(first.Entry<PFN_KYB_LINKDATA>(KYB_EP_LINKDATA)(1760, nullptr))
                             : nullptr;
        if (nRet == 0 && (b == nullptr || b[6] != 0x34))
            nRet = 15;
        _exit(nRet);
    }
    char c = 0;
    ASSERT_EQ(1, read(afdReady[0], &c, 1));

    Library lib;
    ASSERT_NE(nullptr, lib.pHandle) << dlerror();
    // For an array dlsym returns the address of its first character, so the result is the string
    // itself and needs no dereference.
    const char* pszFifo = lib.Entry<const char*>("g_szFifoName");
    ASSERT_NE(nullptr, pszFifo);
    EXPECT_STREQ("/tmp/421f14d8_4148_44a3_9329_97ec6ad7cc7e.sync", pszFifo);
    EXPECT_STREQ("kybdata.ini", lib.Entry<const char*>("g_szCfgFile"));
    ASSERT_TRUE(lib.Entry<PFN_KYB_INIT>(KYB_EP_INIT)());
    EXPECT_EQ(IF_SERVER, lib.Object().RoleGet()) << "the second loader serves too";
    struct stat st;
    ASSERT_EQ(0, lstat(pszFifo, &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(0600u, st.st_mode & 07777);
    auto pfnLink = lib.Entry<PFN_KYB_LINKDATA>(KYB_EP_LINKDATA);
    ASSERT_NE(nullptr, pfnLink);
    const UCHAR* pucBoard = static_cast<const UCHAR*>(pfnLink(1760, nullptr));
    ASSERT_NE(nullptr, pucBoard);
    EXPECT_EQ(0x37, pucBoard[6]);
    ULONG ulSize = 0;
    const UCHAR* pucSeg = lib.Entry<PFN_KYB_GETEFSEGMENTPTR>(KYB_EP_GETEFSEGMENTPTR)(&ulSize);
    ASSERT_NE(nullptr, pucSeg);
    EXPECT_EQ(0, pucSeg[0]);
    char szLib[16], szDev[16];
    EXPECT_TRUE(lib.Entry<PFN_KYB_VERSIONSGET>(KYB_EP_VERSIONSGET)(szLib, szDev));
    EXPECT_STREQ("1.0.5", szDev);

    // Lets the first process go on to its own checks. It must come before waitpid, or both would
    // wait for each other.
    ASSERT_EQ(1, write(afdDone[1], &c, 1));
    int nStatus = 0;
    ASSERT_EQ(pid, waitpid(pid, &nStatus, 0));
    EXPECT_TRUE(WIFEXITED(nStatus));
    EXPECT_EQ(0, WEXITSTATUS(nStatus)) << "the first process keeps serving from its own data";
    for (int fd : {afdReady[0], afdReady[1], afdDone[0], afdDone[1]})
        close(fd);
}

TEST_F(KybDataChild, ServerInitFailsWithoutDeviceAndLinkDataRetries)
{
    EXPECT_EQ(0, InProcess([&]() {
                  unsetenv("ZQ_VAHDATA");
                  Library lib;
                  if (lib.pHandle == nullptr)
                      return 10;
                  if (lib.Entry<PFN_KYB_INIT>(KYB_EP_INIT)())
                      return 11;
                  char szLib[16], szDev[16];
                  lib.Entry<PFN_KYB_VERSIONSGET>(KYB_EP_VERSIONSGET)(szLib, szDev);
                  // The version comes from the driver, which was never reached, so it still has
                  // its initial 0.
                  if (strcmp(szDev, "0.0.0") != 0)
                      return 12;
                  if (!kybfix::Install(m_dir.Path(), kybfix::Segment(), kybfix::Structures()))
                      return 13;
                  // No second Init: the lookup alone must load the segment once the device is
                  // there.
                  return lib.Entry<PFN_KYB_LINKDATA>(KYB_EP_LINKDATA)(10001, nullptr) != nullptr ? 0 : 14;
              }));
}

}  // namespace

namespace {

TEST_F(KybDataChild, TraceProfileBelowOptUnlessTheLocalOneIsRootsAlone)
{
    const std::string sTrace = m_dir / "kybdata.trc";
    const std::string sPlanted = m_dir / "planted.trc";
    ASSERT_EQ(0, system("mkdir -p /opt/tallvine/trace"));
    // The temporary stream is closed at the end of the statement, so the profile is complete on
    // disk before the fork reads it.
    std::ofstream("/opt/tallvine/trace/kybdata.ini")
        << "[TRACE_SETTINGS]\nTrace=1\nTraceFile=" << sTrace << "\nTraceLevel=9\n";
    EXPECT_EQ(0, InProcess([&]() {
                  // A profile anyone may write, in the current folder, does not count.
                  if (chdir(m_dir.c_str()) != 0)
                      return 10;
                  std::ofstream("kybdata.ini") << "[TRACE_SETTINGS]\nTrace=1\nTraceFile=" << sPlanted << "\n";
                  // An explicit chmod is needed, since the umask would normally take the write
                  // bits for others off a newly created file.
                  if (chmod("kybdata.ini", 0666) != 0)
                      return 11;
                  Library lib;
                  if (lib.pHandle == nullptr || !lib.Entry<PFN_KYB_INIT>(KYB_EP_INIT)())
                      return 12;
                  // No type maps to id 12, so this lookup fails and writes the error line that is
                  // searched for in the trace below.
                  return lib.Entry<PFN_KYB_LINKDATA>(KYB_EP_LINKDATA)(12, nullptr) == nullptr ? 0 : 13;
              }));
    std::ifstream in(sTrace);
    const std::string sText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(std::string::npos, sText.find("Block 12 was not found"));
    EXPECT_NE(std::string::npos, sText.find("version info was published to clients"));
    // The planted profile names a different trace file, so the absence of that file shows that the
    // profile was ignored.
    EXPECT_NE(0, access(sPlanted.c_str(), F_OK));
}

}  // namespace
