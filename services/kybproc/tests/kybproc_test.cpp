// kybproc over the device shim's /dev/vahproc, inside zqsandbox (the fixed
// FIFO name on a private /tmp); the 32-bit tree runs the cases under qemu-i386.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "CKybData.h"
#include "CSharedObject.h"
#include "KybServiceTest.h"
#include "ZqSquatter.h"

namespace {

// Only the presence of this variable marks the child; its value is not looked at.
const char* const CHILD = "ZQ_KYBPROC_CHILD";

// The filter matches the fixture's cases below but not this KybProc case, so the child does not
// start another sandbox.
KYB_SANDBOX_PARENT(KybProc, CHILD, "KybProcChild*")

void Processor(const char* pszFamily, const char* pszCpuId = "0x50657", const char* pszPlatform = "0x12")
{
    setenv("ZQ_VAHPROC", pszFamily, 1);
    setenv("ZQ_VAHPROC_CPUID", pszCpuId, 1);
    setenv("ZQ_VAHPROC_PLATFORMID", pszPlatform, 1);
}

// Outside the sandbox child, SetUp skips and the case body does not run. Inside it, each case
// starts with the failure variables cleared and the default processor set, since a case may change
// the environment of the test process itself.
class KybProcChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kybtest::InChild(CHILD))
            GTEST_SKIP();
        for (const char* psz : {"ZQ_VAHPROC_FAIL", "ZQ_VAHPROC_STATUS", "ZQ_VAHPROC_VERSION"})
            unsetenv(psz);
        Processor("Xeon");
    }
};

TEST_F(KybProcChild, ServerQueriesOnceAndAnswersFromMemory)
{
    EXPECT_EQ(0, kybtest::InProcess([]() {
                  // Set before the library is used, because the version is read along with the
                  // processor data; 132 must come back as "1.3.2".
                  setenv("ZQ_VAHPROC_VERSION", "132", 1);
                  CKybProc proc(ZQ_SERVICE_LIBRARY);
                  char szFamily[16];
                  // Filled without a NUL, so the comparison below holds only if the call
                  // terminates the text itself.
                  memset(szFamily, 'x', sizeof(szFamily));
                  uint32_t ulCpuId = 0, ulPlatform = 0;
                  proc.ProcInfoGet(szFamily, &ulCpuId, &ulPlatform);
                  if (strcmp(szFamily, "Xeon") != 0 || ulCpuId != 0x50657 || ulPlatform != 0x12)
                      return 10;
                  // The device is not asked again.
                  Processor("Other", "1", "2");
                  // From here a new query would fail, so an unchanged "Xeon" and 0x50657 must come
                  // from memory.
                  setenv("ZQ_VAHPROC_FAIL", "ioctl", 1);
                  proc.ProcInfoGet(szFamily, &ulCpuId, &ulPlatform);
                  if (strcmp(szFamily, "Xeon") != 0 || ulCpuId != 0x50657)
                      return 11;
                  char szLib[16], szDev[16];
                  if (!proc.VersionsGet(szLib, szDev) || strcmp(szLib, "1.2.0") != 0 || strcmp(szDev, "1.3.2") != 0)
                      return 12;
                  struct stat st;
                  // lstat does not follow links, so a symbolic link to a FIFO would not pass.
                  if (lstat("/tmp/4222e813_84ba_4751_8f2e_1858a880b41b.sync", &st) != 0 || !S_ISFIFO(st.st_mode))
                      return 13;
                  return 0;
              }));
}

TEST_F(KybProcChild, EntriesOfAnotherUserAtTheSyncFifoAreReplaced)
{
    const std::string sFifo = "/tmp/4222e813_84ba_4751_8f2e_1858a880b41b.sync";
    EXPECT_EQ(0, zqtest::SquatsReplacedOnLoad(sFifo, [&sFifo]() {
                  kybtest::Library lib(ZQ_SERVICE_LIBRARY);
                  return lib.pHandle != nullptr && lib.Init() && zqtest::RootFifoStandsAt(sFifo);
              }));
}

TEST_F(KybProcChild, FailedQueryFailsInitAndLeavesNoData)
{
    struct Case {
        const char* pszVariable;
        const char* pszValue;
    };
    // Each row breaks the query at a different point; a null value means the variable is removed.
    const Case aCases[] = {
        {"ZQ_VAHPROC_STATUS", "5"},  // the driver's verdict
        {"ZQ_VAHPROC_FAIL", "ioctl"},
        {"ZQ_VAHPROC_FAIL", "version"},  // DRV_Connect closes the node again
        {"ZQ_VAHPROC", nullptr},         // no node
    };
    for (const Case& c : aCases) {
        // A process per row keeps one row's variables and loaded library from reaching the next.
        // Exit codes 10 to 12 tell which step failed.
        EXPECT_EQ(0, kybtest::InProcess([&]() {
                      if (c.pszValue != nullptr)
                          setenv(c.pszVariable, c.pszValue, 1);
                      else
                          unsetenv(c.pszVariable);
                      kybtest::Library lib(ZQ_SERVICE_LIBRARY);
                      if (lib.pHandle == nullptr)
                          return 10;
                      if (lib.Init())
                          return 11;
                      // Non-empty starting values prove that ProcInfoGet overwrites all three
                      // outputs even after a failed Init.
                      char szFamily[16] = "junk";
                      ULONG ulCpuId = 7, ulPlatform = 7;
                      lib.Entry<PFN_KYB_PROCINFOGET>(KYB_EP_PROCINFOGET)(szFamily, &ulCpuId, &ulPlatform);
                      return szFamily[0] == 0 && ulCpuId == 0 && ulPlatform == 0 ? 0 : 12;
                  }))
            << c.pszVariable << "=" << (c.pszValue ? c.pszValue : "<unset>");
    }
}

TEST_F(KybProcChild, FamilyTextIsAtMostTwelveCharacters)
{
    // The driver fills all 13 bytes of its field, without a NUL.
    Processor("ABCDEFGHIJKLMNOP");
    // Calls the query on a local object without Init, so neither the interface nor the FIFO is
    // involved.
    CSharedObject o;
    ASSERT_TRUE(o.ProcDataQuery());
    char szFamily[20];
    memset(szFamily, 'x', sizeof(szFamily));
    o.ProcInfoGet(szFamily, nullptr, nullptr);
    EXPECT_STREQ("ABCDEFGHIJKL", szFamily);
    // Twelve characters fill indexes 0 to 11 and the NUL takes 12, so index 13 must keep its
    // filler.
    EXPECT_EQ('x', szFamily[13]) << "13 bytes of the caller's buffer at most";
    o.ProcInfoGet(nullptr, nullptr, nullptr);
}

TEST_F(KybProcChild, SecondLoaderWaitsThenServesItself)
{
    // The set-up functions give each process its own processor data, so the answer shows whose
    // query it came from.
    kybtest::Takeover(
        ZQ_SERVICE_LIBRARY, []() { Processor("First", "0x11"); },
        [](kybtest::Library& lib) {
            char szFamily[16];
            ULONG ulCpuId = 0, ulPlatform = 0;
            lib.Entry<PFN_KYB_PROCINFOGET>(KYB_EP_PROCINFOGET)(szFamily, &ulCpuId, &ulPlatform);
            // Runs after the second loader's checks, so it shows that the takeover left the first
            // process's data intact. The code 20 stays apart from Takeover's own 10 to 12.
            return strcmp(szFamily, "First") == 0 && ulCpuId == 0x11 ? 0 : 20;
        },
        []() { Processor("Second", "0x22"); },
        [](kybtest::Library& lib, double dSeconds) {
            EXPECT_GE(dSeconds, 9.0) << "waits for the access record the old handshake never writes";
            EXPECT_EQ(IF_SERVER, lib.Object<CSharedObject>().RoleGet());
            char szFamily[16];
            ULONG ulCpuId = 0, ulPlatform = 0;
            lib.Entry<PFN_KYB_PROCINFOGET>(KYB_EP_PROCINFOGET)(szFamily, &ulCpuId, &ulPlatform);
            // "Second" and 0x22 show that this process queried the device itself instead of taking
            // over the first one's data.
            EXPECT_STREQ("Second", szFamily);
            EXPECT_EQ(0x22u, ulCpuId);
        });
}

}  // namespace
