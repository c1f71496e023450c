// kybcmos over the device shim's file-backed /dev/vahcmos, inside zqsandbox
// (the fixed FIFO name on a private /tmp); the 32-bit tree runs the cases
// under qemu-i386.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../kybproc/tests/KybServiceTest.h"
#include "CKybData.h"
#include "CSharedObject.h"
#include "ZqSquatter.h"
#include "ZqTempDir.h"

namespace {

// Shared by the parent macro and InChild, so both sides must use the same name or every case
// skips.
const char* const CHILD = "ZQ_KYBCMOS_CHILD";

KYB_SANDBOX_PARENT(KybCmos, CHILD, "KybCmosChild*")

typedef BOOL (*PFN_CMOSIO)(UCHAR*, ULONG, ULONG);

std::vector<uint8_t> FileBytes(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class KybCmosChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so outside the child neither the environment nor the CMOS
        // file is touched.
        if (!kybtest::InChild(CHILD))
            GTEST_SKIP();
        // Clears the failure and version settings that an earlier case may have left in the
        // environment.
        unsetenv("ZQ_VAHCMOS_FAIL");
        unsetenv("ZQ_VAHCMOS_VERSION");
        std::vector<char> v(128);
        // Each byte holds its own index, so a value read back also tells which offset it came
        // from.
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = static_cast<char>(i);
        std::ofstream(m_sCmos, std::ios::binary).write(v.data(), static_cast<std::streamsize>(v.size()));
        setenv("ZQ_VAHCMOS", m_sCmos.c_str(), 1);
    }
    zqtest::TempDir m_dir{"kybcmos"};
    // Built from m_dir, so it must stay declared after it.
    std::string m_sCmos = m_dir / "cmos.bin";
};

TEST_F(KybCmosChild, ReadsAndWritesTheDeviceItKeepsOpen)
{
    CKybCmos cmos(ZQ_SERVICE_LIBRARY);
    uint8_t auc[4] = {0xA1, 0xA2, 0xA3, 0xA4};
    ASSERT_TRUE(cmos.CmosWrite(auc, 0x70, 4));
    // The read starts one byte before the write and ends one after: 0x6F to 0x74. The outer bytes
    // must still hold their fill, which shows that neither index nor count slipped.
    uint8_t aucBack[6] = {0};
    ASSERT_TRUE(cmos.CmosRead(aucBack, 0x6F, 6));
    const uint8_t aucWant[6] = {0x6F, 0xA1, 0xA2, 0xA3, 0xA4, 0x74};
    EXPECT_EQ(0, memcmp(aucWant, aucBack, 6));
    const auto vFile = FileBytes(m_sCmos);
    ASSERT_EQ(128u, vFile.size());
    EXPECT_EQ(0xA4, vFile[0x73]);

    // The driver checks the ranges; the library passes them on.
    struct Range {
        uint32_t ulIndex, ulCount;
    };
    // With 128 bytes, 124+5 ends one past the last, 128+1 starts past it, and 0+129 is too long.
    // 0xFFFFFFFF+2 wraps to 1 in 32 bits, so a check on the plain sum would let it through.
    for (const Range& r : {Range{124, 5}, Range{128, 1}, Range{0xFFFFFFFFu, 2}, Range{0, 129}}) {
        // Larger than the biggest count tried, 129, so a range accepted by mistake would still
        // stay inside the buffer.
        uint8_t aucBig[160] = {0};
        EXPECT_FALSE(cmos.CmosRead(aucBig, r.ulIndex, r.ulCount)) << r.ulIndex << "+" << r.ulCount;
        EXPECT_FALSE(cmos.CmosWrite(aucBig, r.ulIndex, r.ulCount)) << r.ulIndex << "+" << r.ulCount;
    }
    EXPECT_EQ(vFile, FileBytes(m_sCmos)) << "a refused write changes nothing";
    // The whole RAM is the largest range that must be accepted, one byte less than the refused
    // 0+129.
    uint8_t aucAll[128];
    EXPECT_TRUE(cmos.CmosRead(aucAll, 0, 128));

    char szLib[16], szDev[16];
    ASSERT_TRUE(cmos.VersionsGet(szLib, szDev));
    EXPECT_STREQ("1.2.0", szLib);
    EXPECT_STREQ("1.0.3", szDev);
    setenv("ZQ_VAHCMOS_VERSION", "132", 1);
    ASSERT_TRUE(cmos.VersionsGet(szLib, szDev));
    EXPECT_STREQ("1.3.2", szDev) << "asked at each call";
    setenv("ZQ_VAHCMOS_FAIL", "version", 1);
    // The old text must be replaced by an empty one, not merely left alone.
    strcpy(szDev, "junk");
    EXPECT_TRUE(cmos.VersionsGet(szLib, szDev));
    EXPECT_STREQ("1.2.0", szLib);
    EXPECT_STREQ("", szDev) << "a refused version request";
    setenv("ZQ_VAHCMOS_FAIL", "ioctl", 1);
    EXPECT_FALSE(cmos.CmosRead(aucBack, 0, 1));
}

TEST_F(KybCmosChild, WithoutDeviceInitFailsAndNothingReachesTheNode)
{
    // The lambda answers 0 or a number naming the check that failed: 10 to 12 stop at once, 13 to
    // 15 are kept in nRet while the later checks still run.
    EXPECT_EQ(0, kybtest::InProcess([&]() {
                  unsetenv("ZQ_VAHCMOS");
                  int nRet = 0;
                  {
                      // Lives in an inner block so that the library is unloaded before descriptor
                      // 0 is checked below.
                      kybtest::Library lib(ZQ_SERVICE_LIBRARY);
                      if (lib.pHandle == nullptr)
                          return 10;
                      // Opening the device is the server work of Init, so its failure becomes the
                      // result of Init.
                      if (lib.Init())
                          return 11;
                      if (lib.Object<CSharedObject>().DriverGet() != -1)
                          return 12;
                      // The node is there now, but no descriptor was kept.
                      setenv("ZQ_VAHCMOS", m_sCmos.c_str(), 1);
                      uint8_t auc[2] = {0x55, 0x55};
                      // The descriptor is -1, so both calls are refused before any ioctl, although
                      // the path is valid by now.
                      if (lib.Entry<PFN_CMOSIO>("CmosWrite")(auc, 0, 2) || lib.Entry<PFN_CMOSIO>("CmosRead")(auc, 0, 2))
                          nRet = 13;
                      char szLib[16], szDev[16] = "junk";
                      // The library text needs no device and must still arrive, while "junk" must
                      // be cleared.
                      lib.Entry<PFN_KYB_VERSIONSGET>(KYB_EP_VERSIONSGET)(szLib, szDev);
                      if (strcmp(szLib, "1.2.0") != 0 || szDev[0] != 0)
                          nRet = 14;
                  }
                  // Unloading closed nothing of ours: descriptor 0 is still open.
                  if (fcntl(0, F_GETFD) < 0)
                      nRet = 15;
                  return nRet;
              }));
    // Bytes 0 and 1 keep their fill instead of the 0x55 that the refused write carried.
    EXPECT_EQ(0x00, FileBytes(m_sCmos)[0]);
    EXPECT_EQ(0x01, FileBytes(m_sCmos)[1]);
}

TEST_F(KybCmosChild, EntriesOfAnotherUserAtTheSyncFifoAreReplaced)
{
    const std::string sFifo = "/tmp/422324cd_c06f_4027_84d4_744571ce411c.sync";
    // Success takes a load, a working Init and a root-owned FIFO standing at the path afterwards.
    EXPECT_EQ(0, zqtest::SquatsReplacedOnLoad(sFifo, [&sFifo]() {
                  kybtest::Library lib(ZQ_SERVICE_LIBRARY);
                  return lib.pHandle != nullptr && lib.Init() && zqtest::RootFifoStandsAt(sFifo);
              }));
}

TEST_F(KybCmosChild, SecondLoaderWaitsThenServesItself)
{
    const std::string sFirst = m_dir / "first.bin";
    // The first loader gets its own CMOS file, so the bytes show which process used which device.
    kybtest::Takeover(
        ZQ_SERVICE_LIBRARY, [&]() { setenv("ZQ_VAHCMOS", sFirst.c_str(), 1); },
        [](kybtest::Library& lib) {
            // 0x5A differs from the fill value 3 at index 3. The second loader must read 3 there,
            // which it could not if it shared the first one's device.
            uint8_t uc = 0x5A;
            if (!lib.Entry<PFN_CMOSIO>("CmosWrite")(&uc, 3, 1))
                return 20;
            // Cleared so that the comparison below sees what the read delivered, not the byte just
            // written.
            uc = 0;
            return lib.Entry<PFN_CMOSIO>("CmosRead")(&uc, 3, 1) && uc == 0x5A ? 0 : 21;
        },
        []() {},
        [](kybtest::Library& lib, double dSeconds) {
            EXPECT_GE(dSeconds, 9.0) << "waits for the access record the old handshake never writes";
            EXPECT_EQ(IF_SERVER, lib.Object<CSharedObject>().RoleGet());
            EXPECT_GE(lib.Object<CSharedObject>().DriverGet(), 0) << "its own descriptor";
            uint8_t uc = 0;
            EXPECT_TRUE(lib.Entry<PFN_CMOSIO>("CmosRead")(&uc, 3, 1));
            EXPECT_EQ(3, uc);
        });
    EXPECT_EQ(0x5A, FileBytes(sFirst)[3]) << "the first process wrote its own CMOS";
    EXPECT_EQ(3, FileBytes(m_sCmos)[3]);
}

}  // namespace
