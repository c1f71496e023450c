// kybbapi over the device shim's /dev/vahbapi: the vahbapi core run in the
// caller over the simulated BIOS-API firmware (ZQ_VAHBAPI=sim), inside
// zqsandbox (the fixed FIFO name on a private /tmp); the 32-bit tree runs the
// cases under qemu-i386 and also loads kybbapi.so.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../../kybproc/tests/KybServiceTest.h"
#include "CSharedObject.h"
#include "ZqSquatter.h"
#include "ZqTempDir.h"
#include "vahbapi_inter.h"

namespace {

// Drives CSharedObject against simulated firmware that is steered through environment variables
// and writes a log line for each call it gets. Most cases use the fixture's object, opened with
// DeviceOpen alone, and compare the result, the status and the logged request; the role cases go
// through Init and the FIFO instead. Reading the log also empties it, so a bare Calls() discards
// earlier traffic before the call that is to be counted. Cases that need the built library compile
// only when ZQ_SERVICE_LIBRARY is defined.
const char* const CHILD = "ZQ_KYBBAPI_CHILD";
const uint32_t IMAGE_SIZE = 0x40000;  // the simulated firmware's
// 0x40000 / 16 = 0x4000 bytes: the image is treated as 16 equal areas, one for each bit of the
// update and flash information masks.
const uint32_t AREA = IMAGE_SIZE / 16;

// The pattern must go on matching the fixture's name, because the cases skip themselves unless
// kybtest::InChild(CHILD) holds.
KYB_SANDBOX_PARENT(KybBapi, CHILD, "KybBapiChild*")

const char* const SETTINGS[] = {"ZQ_VAHBAPI_SERVICES",      "ZQ_VAHBAPI_STATUS",       "ZQ_VAHBAPI_ERROR",
                                "ZQ_VAHBAPI_ECHO",          "ZQ_VAHBAPI_BOOT",         "ZQ_VAHBAPI_OEM_TMP",
                                "ZQ_VAHBAPI_TXT",           "ZQ_VAHBAPI_DRVSTATUS",    "ZQ_VAHBAPI_MEMORY",
                                "ZQ_VAHBAPI_NV_WRITE_FAIL", "ZQ_VAHBAPI_NV_READ_FAIL", "ZQ_VAHBAPI_OD_WRITE_FAIL"};

// GoogleTest builds a new fixture for each case, so the object, the log directory and the status
// start afresh. The environment belongs to the process and does not, which is why it is cleared on
// both sides of a case.
class KybBapiChild : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so outside the child
        // no device is opened. TearDown still runs, and does no harm there as it only unsets
        // variables.
        if (!kybtest::InChild(CHILD))
            GTEST_SKIP();
        for (const char* psz : SETTINGS)
            unsetenv(psz);
        // Has to be set before DeviceOpen: the Init case that unsets it finds no device.
        setenv("ZQ_VAHBAPI", "sim", 1);
        setenv("ZQ_VAHBAPI_LOG", m_sLog.c_str(), 1);
        ASSERT_TRUE(m_o.DeviceOpen());
        // Drops whatever opening the device may have logged, so that a case counts just its own
        // calls.
        unlink(m_sLog.c_str());
    }
    void TearDown() override
    {
        for (const char* psz : SETTINGS)
            unsetenv(psz);
    }
    // The firmware's calls since the last look, one line each.
    std::vector<std::string> Calls()
    {
        // A log that does not exist cannot be opened and leaves the vector empty, which is how the
        // cases show that a call was refused before it reached the firmware. Unlinking at the end
        // relies on the next firmware call creating the file again.
        std::vector<std::string> v;
        std::ifstream in(m_sLog);
        for (std::string s; std::getline(in, s);)
            v.push_back(s);
        unlink(m_sLog.c_str());
        return v;
    }
    zqtest::TempDir m_dir{"kybbapi"};
    // Built from m_dir, so it must stay declared after it: members are initialised in declaration
    // order.
    std::string m_sLog = m_dir / "calls.log";
    CSharedObject m_o;
    // Starts at a value that no case expects as a result, so a status that a call leaves unwritten
    // shows up as neither 0 nor 1.
    USHORT m_us = 0xAAAA;
};

TEST_F(KybBapiChild, ImageReadUpdateAndFlashInformation)
{
    ULONG ulSize = 0;
    ASSERT_TRUE(m_o.ImageInfoGet(&ulSize, m_us));
    EXPECT_EQ(0, m_us);
    ASSERT_EQ(IMAGE_SIZE, ulSize);
    std::vector<UCHAR> vImage(ulSize);
    ASSERT_TRUE(m_o.ImageRetrieve(vImage.data(), ulSize, m_us)) << "several clusters in map mode";
    // The pattern's first term repeats every 256 bytes; adding i >> 12 makes neighbouring 4 KiB
    // blocks differ, so clusters joined in the wrong order would show. For i = 0x12345 the sum is
    // 0x7F6E3 + 0x12 = 0x7F6F5, which gives the byte 0xF5.
    for (uint32_t i : {0u, 1u, 0x12345u, IMAGE_SIZE - 1})
        ASSERT_EQ(static_cast<UCHAR>(i * 7 + (i >> 12)), vImage[i]) << i;
    std::vector<UCHAR> vShort(ulSize - 1);
    EXPECT_FALSE(m_o.ImageRetrieve(vShort.data(), ulSize - 1, m_us));
    EXPECT_EQ(1, m_us) << "the firmware's buffer-overflow error under rule G";

    // Areas 0, 2, 6, 8, 9 and 13; bit 16 and the preserve flag's bit 1 are dropped.
    std::vector<UCHAR> vNew(ulSize, 0x5A);
    Calls();
    ASSERT_TRUE(m_o.SectorUpdate(vNew.data(), ulSize, 0x12345, 2, m_us));
    auto v = Calls();
    ASSERT_EQ(1u, v.size());
    EXPECT_EQ(0u, v[0].find("FU code=00002345 ")) << v[0];
    std::vector<UCHAR> vBack(ulSize);
    ASSERT_TRUE(m_o.ImageRetrieve(vBack.data(), ulSize, m_us));
    // Looks at the second byte of each area. The original image holds 7 + 4 * a there, from 7 to
    // 67, so an area that was left alone cannot be mistaken for one filled with 0x5A.
    for (uint32_t a = 0; a < 16; ++a) {
        const bool fUpdated = (0x2345u >> a) & 1;
        EXPECT_EQ(fUpdated ? 0x5A : vImage[a * AREA + 1], vBack[a * AREA + 1]) << "area " << a;
    }
    Calls();
    // With bit 0 of the preserve argument set, bit 24 joins the area mask in the request code:
    // 0x01000000 | 0x8001 = 0x01008001.
    ASSERT_TRUE(m_o.SectorUpdate(vNew.data(), ulSize, 0x8001, TRUE, m_us));
    EXPECT_EQ(0u, Calls()[0].find("FU code=01008001 "));

    ULONG ulMask = 0;
    tagFlashInfoItem aItems[33];
    // The range runs from 0x6000 to 0x9FFF, so it touches area 1 (from 0x4000) and area 2 (from
    // 0x8000), which gives mask 0x6. The items hold the starts of the whole areas, not the
    // requested offset, and an offset of 0xFFFFFFFF ends them.
    ASSERT_TRUE(m_o.FlashInfoGet(AREA + AREA / 2, AREA, &ulMask, aItems, m_us));
    EXPECT_EQ(0x6u, ulMask);
    EXPECT_EQ(AREA, aItems[0].ulOffset);
    EXPECT_EQ(2 * AREA, aItems[1].ulOffset);
    EXPECT_EQ(0xFFFFFFFFu, aItems[2].ulOffset);
    EXPECT_FALSE(m_o.FlashInfoGet(IMAGE_SIZE, 1, &ulMask, aItems, m_us)) << "outside the image";
    EXPECT_EQ(1, m_us);
}

#ifdef ZQ_SERVICE_LIBRARY
// The path is spelled out here and has to stay equal to g_szFifoName. The callback tests the
// library handle before it calls Init, so a failed load ends as a failed check and not as a call
// through a null handle.
TEST_F(KybBapiChild, EntriesOfAnotherUserAtTheSyncFifoAreReplaced)
{
    const std::string sFifo = "/tmp/42230850_1b0c_46c6_a48d_d2555ddb554d.sync";
    EXPECT_EQ(0, zqtest::SquatsReplacedOnLoad(sFifo, [&sFifo]() {
                  kybtest::Library lib(ZQ_SERVICE_LIBRARY);
                  return lib.pHandle != nullptr && lib.Init() && zqtest::RootFifoStandsAt(sFifo);
              }));
}
#endif

TEST_F(KybBapiChild, FunctionListCheckNamesTheServicesThatAnswer)
{
    char sz[32];
    memset(sz, 'x', sizeof(sz));
    // Each name takes six bytes with its terminator, and the list ends with an empty string. Three
    // names fill 18 of the 20 bytes and the rest is zeroed, so a fourth service is not even asked
    // about, hence three calls. A size of 5 holds no name at all: the buffer is cleared and the
    // status stays as the caller left it.
    ASSERT_TRUE(m_o.FunctionListCheck(sz, 20, m_us));
    EXPECT_EQ(0, memcmp("BRXBS\0BRXCC\0BRXFU\0\0\0", sz, 20));
    EXPECT_EQ('x', sz[20]);
    EXPECT_EQ(0, m_us);
    EXPECT_EQ(3u, Calls().size());

    m_us = 77;
    memset(sz, 'x', sizeof(sz));
    ASSERT_TRUE(m_o.FunctionListCheck(sz, 5, m_us));
    EXPECT_EQ(0, memcmp("\0\0\0\0\0x", sz, 6));
    EXPECT_EQ(77, m_us) << "no service asked about";
    EXPECT_TRUE(Calls().empty());

    setenv("ZQ_VAHBAPI_SERVICES", "BS,NV,FI", 1);
    char szList[256];
    // The result is TRUE although the status is 1: the status is that of the last service asked
    // about, so a caller must read the list to learn what is there.
    ASSERT_TRUE(m_o.FunctionListCheck(szList, sizeof(szList), m_us));
    EXPECT_EQ(0, memcmp("BRXBS\0BRXNV\0BRXFI\0\0", szList, 20));
    EXPECT_EQ(1, m_us) << "the last check: BRX0W is not there";
    EXPECT_EQ(9u, Calls().size()) << "at most nine rows";
    EXPECT_TRUE(m_o.FunctionListCheck(nullptr, 100, m_us));
}

TEST_F(KybBapiChild, VersionsWithAndWithoutDevice)
{
    char szLib[16], szDev[16];
    ASSERT_TRUE(m_o.VersionsGet(szLib, szDev, m_us));
    EXPECT_STREQ("1.2.0", szLib);
    EXPECT_STREQ("1.3.2", szDev);
    EXPECT_EQ(0, m_us);
    CSharedObject none;
    strcpy(szDev, "junk");
    // The object was built without DeviceOpen. The old text in szDev must be replaced by an empty
    // string, so that a caller does not take it for a driver version.
    ASSERT_TRUE(none.VersionsGet(szLib, szDev, m_us));
    EXPECT_STREQ("1.2.0", szLib);
    EXPECT_STREQ("", szDev);
    EXPECT_EQ(1, m_us);
}

TEST_F(KybBapiChild, AnswerRules)
{
    // One scripted answer and the status it must lead to. pszStatus and pszError set the
    // firmware's general status and specific error code, and a null pointer leaves that setting
    // out; fWrongEcho spoils the signature that the answer carries back.
    struct Case {
        const char* pszName;
        const char* pszStatus;
        const char* pszError;
        bool fWrongEcho;
        std::function<BOOL(CSharedObject&, USHORT&)> fnCall;
        USHORT usResult;
    };
    BIOS_API_0WATT rec;
    // Captures rec by reference, so the record can be examined after the call. The 0xEE fill tells
    // a record that was copied from one that was not.
    auto zeroWattGet = [&](CSharedObject& o, USHORT& us) {
        memset(&rec, 0xEE, sizeof(rec));
        return o.Get0WattManageabilityIntervall(2, &rec, us);
    };
    BIOS_API_0WATT_GDI gdi;
    auto deviceInfo = [&](CSharedObject& o, USHORT& us) { return o.Get0WattDeviceInformation(&gdi, us); };
    ULONG ulSize = 0;
    auto imageSize = [&](CSharedObject& o, USHORT& us) { return o.ImageInfoGet(&ulSize, us); };
    auto nvramSize = [&](CSharedObject& o, USHORT& us) { return o.NvramImageInfoGet(&ulSize, us); };
    BAPI_BOOT_LIST list;
    auto bootOrder = [&](CSharedObject& o, USHORT& us) { return o.GetBootOrder(1, &list, us); };
    // The 0W rows pass on a nonzero error code before anything else, even with a wrong echo; with
    // code 0, status 3 becomes 2 and status 1 or a bad echo becomes 1. The G rows turn any failed
    // status into 1 and do not look at the echo, while E+G also demands the echo. The X rows
    // prefer the error code and fall back to 1.
    const Case aCases[] = {
        {"0W not supported", "3", "0", false, zeroWattGet, 2},
        {"0W BIOS error", "1", "0", false, zeroWattGet, 1},
        {"0W error code", "0", "5", false, zeroWattGet, 5},
        {"0W error code of a failed status", "2", "7", false, deviceInfo, 7},
        {"0W wrong echo", nullptr, nullptr, true, zeroWattGet, 1},
        {"0W wrong echo keeps an error code", "0", "5", true, zeroWattGet, 5},
        {"G ignores the echo", nullptr, nullptr, true, imageSize, 0},
        {"G general status", "2", nullptr, false, imageSize, 1},
        {"E+G echo", nullptr, nullptr, true, nvramSize, 1},
        {"E+G general status", "3", "0", false, nvramSize, 1},
        {"X boot order error code", "1", "4", false, bootOrder, 4},
        {"X boot order status alone", "3", "0", false, bootOrder, 1},
        {"X boot order echo", nullptr, nullptr, true, bootOrder, 1},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.pszName);
        c.pszStatus ? setenv("ZQ_VAHBAPI_STATUS", c.pszStatus, 1) : unsetenv("ZQ_VAHBAPI_STATUS");
        c.pszError ? setenv("ZQ_VAHBAPI_ERROR", c.pszError, 1) : unsetenv("ZQ_VAHBAPI_ERROR");
        c.fWrongEcho ? setenv("ZQ_VAHBAPI_ECHO", "wrong", 1) : unsetenv("ZQ_VAHBAPI_ECHO");
        // GetBootOrder appends, so entries left by one row would spoil the check for an empty list
        // in the next.
        list.clear();
        USHORT us = 0xAAAA;
        EXPECT_EQ(c.usResult == 0, c.fnCall(m_o, us) == TRUE);
        EXPECT_EQ(c.usResult, us);
        EXPECT_TRUE(list.empty()) << "no answer data without the right echo and status 0";
    }
    // Status 0 with an error code: the record is copied and the code is the result.
    setenv("ZQ_VAHBAPI_STATUS", "0", 1);
    // Failure and copying are judged separately here: an error code makes the call fail, yet the
    // record still arrives as long as the status is 0 and the echo is right.
    setenv("ZQ_VAHBAPI_ERROR", "5", 1);
    unsetenv("ZQ_VAHBAPI_ECHO");
    USHORT us = 0;
    EXPECT_FALSE(zeroWattGet(m_o, us));
    EXPECT_EQ(5, us);
    EXPECT_EQ(9, rec.aucData[0]);
    EXPECT_EQ(2, rec.aucData[2]) << "interval 2's record";
    setenv("ZQ_VAHBAPI_ECHO", "wrong", 1);
    EXPECT_FALSE(zeroWattGet(m_o, us));
    EXPECT_EQ(0xEE, rec.aucData[0]) << "not copied with a wrong echo";
}

TEST_F(KybBapiChild, ZeroWattRecords)
{
    BIOS_API_0WATT rec;
    memset(&rec, 0, sizeof(rec));
    // Intervals count from 1. Interval 0 and null records are refused before any request is sent,
    // while interval 9 further down does reach the firmware and fails there.
    EXPECT_FALSE(m_o.Get0WattManageabilityIntervall(0, &rec, m_us));
    EXPECT_EQ(1, m_us) << "interval 0";
    EXPECT_FALSE(m_o.Set0WattManageabilityIntervall(0, &rec, m_us));
    EXPECT_FALSE(m_o.Get0WattManageabilityIntervall(1, nullptr, m_us));
    EXPECT_FALSE(m_o.Get0WattDeviceInformation(nullptr, m_us));
    EXPECT_TRUE(Calls().empty());

    const BIOS_API_0WATT set = {{9, 0, 3, 0x44, 1, 2, 3, 4, 5}};
    // The setter takes a non-const pointer, so it gets a copy and set stays the reference for the
    // comparison. The logged allocation is 1024 + 9 = 1033 bytes, nine being the record's length,
    // and the request codes are 6 for setting and 5 for reading.
    BIOS_API_0WATT copy = set;
    ASSERT_TRUE(m_o.Set0WattManageabilityIntervall(3, &copy, m_us));
    ASSERT_TRUE(m_o.Get0WattManageabilityIntervall(3, &rec, m_us));
    EXPECT_EQ(0, memcmp(&set, &rec, sizeof(rec)));
    const auto v = Calls();
    ASSERT_EQ(2u, v.size());
    EXPECT_EQ(0u, v[0].find("0W code=00000006 fc=0000,0000,0000 alloc=1033 in=090003440102030405")) << v[0];
    EXPECT_EQ(0u, v[1].find("0W code=00000005 ")) << v[1];
    BIOS_API_0WATT_GDI gdi;
    ASSERT_TRUE(m_o.Get0WattDeviceInformation(&gdi, m_us));
    EXPECT_EQ(10, gdi.aucData[0]);
    EXPECT_EQ(0x77, gdi.aucData[9]);
    EXPECT_FALSE(m_o.Get0WattManageabilityIntervall(9, &rec, m_us));
    EXPECT_EQ(1, m_us) << "the firmware's error code for an interval it does not have";
}

TEST_F(KybBapiChild, NvramImageMediaAndTokens)
{
    ULONG ulSize = 0;
    EXPECT_FALSE(m_o.NvramImageInfoGet(nullptr, m_us));
    EXPECT_TRUE(Calls().empty());
    ASSERT_TRUE(m_o.NvramImageInfoGet(&ulSize, m_us));
    ASSERT_EQ(0x2000u, ulSize);
    std::vector<UCHAR> vNv(ulSize);
    ASSERT_TRUE(m_o.NvramImageRetrieve(vNv.data(), ulSize, 0xFF, m_us));
    EXPECT_EQ(0xA0 + 100 % 31, vNv[100]);
    // Media 1 is written and read back with a quarter of the full size, 0x2000 / 4 = 0x800 bytes;
    // 0xFF is used with the whole size.
    std::vector<UCHAR> vMedia(ulSize / 4, 0x3C);
    ASSERT_TRUE(m_o.NvMediaUpdate(vMedia.data(), ulSize / 4, 1, m_us));
    ASSERT_TRUE(m_o.NvChksumUpdate(1, m_us));
    ASSERT_TRUE(m_o.NvramImageRetrieve(vNv.data(), ulSize / 4, 1, m_us));
    EXPECT_EQ(0x3C, vNv[0]);
    EXPECT_FALSE(m_o.NvramImageRetrieve(vNv.data(), ulSize, 7, m_us)) << "no such media";
    EXPECT_EQ(1, m_us);
    Calls();

    tokenInfo ti;
    memset(&ti, 0, sizeof(ti));
    // 0x10010 & 0xFFFF = 0x0010, the same token that is read and written below. It is three bits
    // wide, so it can hold the values 5 and 6 used there.
    ASSERT_TRUE(m_o.NvramGetTokenInfo(0x10010, reinterpret_cast<UCHAR*>(&ti), m_us));
    EXPECT_EQ(0u, Calls()[0].find("NV code=00000007 fc=0010,")) << "the token's low 16 bits";
    EXPECT_EQ(9, static_cast<int>(ti.usBufferLength));
    EXPECT_EQ(0x40, static_cast<int>(ti.usStartBit));
    EXPECT_EQ(3, ti.ucWidth);
    testing::internal::CaptureStdout();
    PrintTokenInfo(&ti);
    fflush(stdout);
    const std::string sOut = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, sOut.find("===(TOKEN INFO) Starting bit pos:  64\n")) << sOut;
    EXPECT_NE(std::string::npos, sOut.find("===(TOKEN INFO) Token width:       3\n"));

    USHORT usValue = 0;
    ASSERT_TRUE(m_o.NvramReadTokenBitArray(0x10, &usValue, m_us));
    EXPECT_EQ(5, usValue);
    Calls();
    // One call makes two requests. In the first the input begins with its own length, 0800, and
    // then the value, 0600, both with the low byte first. The checksum request follows even when
    // the write is refused, as the second half of this case shows.
    ASSERT_TRUE(m_o.NvramWriteTokenBitArray(0x10, 6, m_us));
    auto v = Calls();
    ASSERT_EQ(2u, v.size()) << "the write, then the checksums of media 0xFF";
    EXPECT_EQ(0u, v[0].find("NV code=00000004 fc=0010,0000,0000 alloc=1024 in=0800060000000000")) << v[0];
    EXPECT_EQ(0u, v[1].find("NV code=00000008 fc=00ff,0000,0000 alloc=1024 in=\0")) << v[1];
    ASSERT_TRUE(m_o.NvramReadTokenBitArray(0x10, &usValue, m_us));
    EXPECT_EQ(6, usValue);
    // Puts back the default 5 over the 6 just written, which also shows that the write had really
    // changed the stored token.
    ASSERT_TRUE(m_o.LoadNVRamDefaults(0x0102, m_us));
    ASSERT_TRUE(m_o.NvramReadTokenBitArray(0x10, &usValue, m_us));
    EXPECT_EQ(5, usValue);
    EXPECT_FALSE(m_o.NvramReadTokenBitArray(0x999, &usValue, m_us)) << "unknown token";
    EXPECT_EQ(1, m_us);
    Calls();

    setenv("ZQ_VAHBAPI_STATUS", "1", 1);
    EXPECT_FALSE(m_o.NvramWriteTokenBitArray(0x20, 1, m_us));
    EXPECT_EQ(1, m_us);
    v = Calls();
    ASSERT_EQ(2u, v.size()) << "the checksum update follows a refused write too";
    EXPECT_EQ(0u, v[1].find("NV code=00000008 fc=00ff,")) << v[1];
    unsetenv("ZQ_VAHBAPI_STATUS");

    UCHAR auc[24];
    memset(auc, 'x', sizeof(auc));
    // The length counts a two-byte size word that is not handed to the caller: 20 gives at most 18
    // bytes, 14 characters and four zeros here, and 8 gives the six of \"ASSET-\". A length of 2
    // leaves nothing to copy and fails.
    ASSERT_TRUE(m_o.NvramReadTokenByteString(0x100, auc, 20, m_us));
    EXPECT_EQ(0, memcmp("ASSET-TAG-0001\0\0\0\0", auc, 18)) << "the bytes behind the size word";
    EXPECT_EQ('x', auc[18]) << "at most the length less the size word";
    memset(auc, 'x', sizeof(auc));
    ASSERT_TRUE(m_o.NvramReadTokenByteString(0x100, auc, 8, m_us));
    EXPECT_EQ(0, memcmp("ASSET-xx", auc, 8));
    EXPECT_FALSE(m_o.NvramReadTokenByteString(0x100, auc, 2, m_us)) << "no room behind the size word";
    EXPECT_FALSE(m_o.NvramReadTokenByteString(0x100, nullptr, 8, m_us));
}

TEST_F(KybBapiChild, BootOrderAndNveTable)
{
    BAPI_BOOT_LIST list = {{9, 9}};
    // The list starts with an entry of its own to show that it is extended and not replaced. The
    // logged allocation is 1024 + 40 = 1064 bytes, and those 40 bytes limit how many entries can
    // come back.
    ASSERT_TRUE(m_o.GetBootOrder(2, &list, m_us));
    const BAPI_BOOT_LIST want = {{9, 9}, {1, 0}, {2, 0}, {3, 1}};
    EXPECT_EQ(want, list) << "appended to the caller's list";
    auto v = Calls();
    EXPECT_EQ(0u, v[0].find("NV code=00000010 fc=0002,0000,0000 alloc=1064 in=000000000000")) << v[0];
    setenv("ZQ_VAHBAPI_BOOT", "none", 1);
    list.clear();
    ASSERT_TRUE(m_o.GetBootOrder(2, &list, m_us));
    EXPECT_TRUE(list.empty());
    setenv("ZQ_VAHBAPI_BOOT", "full", 1);
    ASSERT_TRUE(m_o.GetBootOrder(2, &list, m_us));
    ASSERT_EQ(17u, list.size()) << "up to the end of the 40 bytes";
    EXPECT_EQ(17, list.back().first);
    EXPECT_EQ(0x90, list.back().second);
    EXPECT_FALSE(m_o.GetBootOrder(2, nullptr, m_us));

    BAPI_BOOT_LIST empty;
    EXPECT_FALSE(m_o.SetBootOrder(2, empty, m_us));
    EXPECT_EQ(1, m_us);
    Calls();
    BAPI_BOOT_LIST three = {{1, 2}, {3, 4}, {5, 6}};
    // Three pairs make a 12-byte input: the length 0c00, the word 0100, six bytes of pairs and the
    // closing ffff. That gives the allocation of 1024 + 12 = 1036.
    ASSERT_TRUE(m_o.SetBootOrder(2, three, m_us));
    v = Calls();
    ASSERT_EQ(1u, v.size()) << "the empty list reaches no firmware";
    EXPECT_EQ(0u, v[0].find("NV code=00000011 fc=0002,0000,0000 alloc=1036 in=0c000100010203040506ffff")) << v[0];
    list.clear();
    ASSERT_TRUE(m_o.GetBootOrder(2, &list, m_us));
    EXPECT_EQ(three, list);

    Calls();
    std::vector<UCHAR> vTable(100, 0xEE);
    ASSERT_TRUE(m_o.GetNVETable(vTable.data(), 100, m_us));
    EXPECT_EQ(0, memcmp("$NVE", vTable.data(), 4));
    EXPECT_EQ(0, memcmp("$EVN", vTable.data() + 60, 4));
    EXPECT_EQ(0, vTable[64]);
    v = Calls();
    EXPECT_NE(std::string::npos, v[0].find(" alloc=1124 ")) << v[0];
    EXPECT_FALSE(m_o.GetNVETable(vTable.data(), 32, m_us)) << "the firmware's buffer-too-small";
    EXPECT_EQ(1, m_us);
    Calls();
    // 1024 + the size must fit the u16 length: no call for a larger one.
    std::vector<UCHAR> vBig(0x10000);
    // 0xFC00 + 0x400 = 0x10000 is one more than 16 bits hold, while 0xFBFF gives 0xFFFF and still
    // passes below. For 0xFFFFFFFF a 32-bit sum would wrap to 0x3FF and look small, so the size
    // itself has to be limited before anything is added.
    EXPECT_FALSE(m_o.GetNVETable(vBig.data(), 0xFC00, m_us));
    EXPECT_FALSE(m_o.GetNVETable(vBig.data(), 0xFFFFFFFFu, m_us));
    EXPECT_FALSE(m_o.GetNVETable(nullptr, 100, m_us));
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(m_o.GetNVETable(vBig.data(), 0xFBFF, m_us));
}

TEST_F(KybBapiChild, OemDataAndTxt)
{
    ULONG ulOem = 0, ulTmp = 0;
    ASSERT_TRUE(m_o.GetOemDataInfo(&ulOem, &ulTmp, m_us));
    EXPECT_EQ(0x800u, ulOem);
    EXPECT_EQ(0x1000u, ulTmp);
    // The id travels as 16-bit words with the low byte first: 0x6350 and 0x6449 are the bytes 50
    // 63 49 64.
    EXPECT_EQ(0u, Calls()[0].find("OD code=00000000 fc=6350,6449,0000 ")) << "the caller id \"PcId\"";
    std::vector<UCHAR> v(ulOem);
    ASSERT_TRUE(m_o.OemDataRead(v.data(), ulOem, m_us));
    EXPECT_EQ(0x30 + 5 % 17, v[5]);
    std::vector<UCHAR> vNew(ulOem, 0x61);
    ASSERT_TRUE(m_o.OemDataWrite(vNew.data(), ulOem, ulTmp, m_us));
    ASSERT_TRUE(m_o.OemDataRead(v.data(), ulOem, m_us));
    EXPECT_EQ(vNew, v);
    Calls();
    // The answer block would pass the driver's 4 MiB: refused before anything is allocated.
    EXPECT_FALSE(m_o.OemDataWrite(vNew.data(), ulOem, 0xFFFFFF80u, m_us));
    EXPECT_EQ(1, m_us);
    // This size is itself below 4 MiB, so its refusal shows that the block's own overhead is
    // counted in. 0xFFFFFF80 above is 128 short of 2^32, where a 32-bit sum could wrap to a small
    // value.
    EXPECT_FALSE(m_o.OemDataWrite(vNew.data(), ulOem, 4 * 1024 * 1024 - 255, m_us));
    EXPECT_TRUE(Calls().empty());

    TXT_STATUS e = TXT_DISABLED;
    ASSERT_TRUE(m_o.GetTXTStatus(e, m_us));
    EXPECT_EQ(TXT_ENABLED, e);
    setenv("ZQ_VAHBAPI_TXT", "0", 1);
    ASSERT_TRUE(m_o.GetTXTStatus(e, m_us));
    EXPECT_EQ(TXT_DISABLED, e);
}

// The stand-in's scripted failures: only the n-th call of its kind fails, and it
// changes nothing and hands nothing back.
TEST_F(KybBapiChild, ScriptedNvramAndOemDataFailures)
{
    ULONG ulNv = 0, ulOem = 0, ulTmp = 0;
    ASSERT_TRUE(m_o.NvramImageInfoGet(&ulNv, m_us));
    ASSERT_TRUE(m_o.GetOemDataInfo(&ulOem, &ulTmp, m_us));
    std::vector<UCHAR> vNv(ulNv), vOem(ulOem);
    // Reads made before a failure setting exists must not count towards it: after this one, the
    // second read under NV_READ_FAIL is the one expected to fail.
    ASSERT_TRUE(m_o.NvramImageRetrieve(vNv.data(), ulNv, 0xFF, m_us));
    ASSERT_TRUE(m_o.OemDataRead(vOem.data(), ulOem, m_us));
    const std::vector<UCHAR> vNvBefore = vNv, vOemBefore = vOem;
    std::vector<UCHAR> vNew(ulNv, 0x6B), vNewOem(ulOem, 0x6C);

    setenv("ZQ_VAHBAPI_NV_WRITE_FAIL", "1", 1);
    EXPECT_FALSE(m_o.NvMediaUpdate(vNew.data(), ulNv, 0xFF, m_us));
    EXPECT_NE(0, m_us);
    setenv("ZQ_VAHBAPI_NV_READ_FAIL", "2", 1);
    std::vector<UCHAR> v(ulNv, 0xEE);
    ASSERT_TRUE(m_o.NvramImageRetrieve(v.data(), ulNv, 0xFF, m_us)) << "the first read of this process";
    EXPECT_EQ(vNvBefore, v) << "the refused write wrote nothing";
    v.assign(ulNv, 0xEE);
    EXPECT_FALSE(m_o.NvramImageRetrieve(v.data(), ulNv, 0xFF, m_us));
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](UCHAR uc) { return uc == 0xEE || uc == 0; }))
        << "a refused read hands no NVRAM bytes back";
    // The setting is still 1 at this point, so the success shows that it picks out a single write
    // and does not block the later ones.
    ASSERT_TRUE(m_o.NvMediaUpdate(vNew.data(), ulNv, 0xFF, m_us)) << "only the first write was refused";
    ASSERT_TRUE(m_o.NvramImageRetrieve(v.data(), ulNv, 0xFF, m_us));
    EXPECT_EQ(vNew, v);

    setenv("ZQ_VAHBAPI_OD_WRITE_FAIL", "1", 1);
    EXPECT_FALSE(m_o.OemDataWrite(vNewOem.data(), ulOem, ulTmp, m_us));
    EXPECT_NE(0, m_us);
    ASSERT_TRUE(m_o.OemDataRead(vOem.data(), ulOem, m_us));
    EXPECT_EQ(vOemBefore, vOem);
    ASSERT_TRUE(m_o.OemDataWrite(vNewOem.data(), ulOem, ulTmp, m_us));
    ASSERT_TRUE(m_o.OemDataRead(vOem.data(), ulOem, m_us));
    EXPECT_EQ(vNewOem, vOem);
}

TEST_F(KybBapiChild, DriverRefusals)
{
    ULONG ulSize = 0;
    UCHAR auc[16] = {0};
    for (const char* pszStatus : {"1", "13", "15", "19"}) {
        setenv("ZQ_VAHBAPI_DRVSTATUS", pszStatus, 1);
        EXPECT_FALSE(m_o.ImageInfoGet(&ulSize, m_us));
        EXPECT_EQ(atoi(pszStatus), m_us);
        // The status of ImageInfoGet is the driver's own, while the two NVRAM calls reduce each of
        // these values to 1. A caller of those cannot tell why the driver refused.
        EXPECT_FALSE(m_o.NvMediaUpdate(auc, sizeof(auc), 0, m_us));
        EXPECT_EQ(1, m_us) << "NvMediaUpdate gives 1 for any driver status";
        EXPECT_FALSE(m_o.NvChksumUpdate(0, m_us));
        EXPECT_EQ(1, m_us);
    }
    unsetenv("ZQ_VAHBAPI_DRVSTATUS");
    EXPECT_TRUE(Calls().empty()) << "refused calls never reach the firmware";

    // The driver's own checks: the caller's group, its memory and the driver's.
    ASSERT_EQ(0, setegid(4321));
    EXPECT_FALSE(m_o.ImageInfoGet(&ulSize, m_us));
    // Saved because the next call overwrites m_us. Both values are checked only after the
    // effective group is back at 0, so a mismatch does not leave the process in the wrong group.
    const USHORT usGroup = m_us;
    EXPECT_FALSE(m_o.NvChksumUpdate(0, m_us));
    const USHORT usChksum = m_us;
    ASSERT_EQ(0, setegid(0));
    EXPECT_EQ(15, usGroup);
    EXPECT_EQ(1, usChksum);
    EXPECT_FALSE(m_o.ImageRetrieve(reinterpret_cast<UCHAR*>(8), IMAGE_SIZE, m_us));
    EXPECT_EQ(1, m_us) << "a caller buffer the process does not have";
    // A refusal for lack of memory is reported as status 13, and the same call must work again
    // once the limit is lifted, so a refused call may not leave the object unusable.
    setenv("ZQ_VAHBAPI_MEMORY", "1000", 1);
    EXPECT_FALSE(m_o.ImageInfoGet(&ulSize, m_us));
    EXPECT_EQ(13, m_us);
    unsetenv("ZQ_VAHBAPI_MEMORY");
    EXPECT_TRUE(m_o.ImageInfoGet(&ulSize, m_us));
}

TEST_F(KybBapiChild, WithoutDeviceEveryCallGivesOne)
{
    CSharedObject none;
    ULONG ul = 0;
    UCHAR auc[16] = {0};
    BAPI_BOOT_LIST list = {{1, 1}};
    BIOS_API_0WATT rec = {{0}};
    TXT_STATUS e = TXT_DISABLED;
    USHORT usValue = 0;
    // The calls share the locals above by reference and get valid arguments, so the missing device
    // is the only reason to refuse them. Each status starts at 0, since a call that did not write
    // it would otherwise pass for one that gave 1.
    const std::function<BOOL(USHORT&)> aCalls[] = {
        [&](USHORT& us) { return none.ImageInfoGet(&ul, us); },
        [&](USHORT& us) { return none.ImageRetrieve(auc, sizeof(auc), us); },
        [&](USHORT& us) { return none.SectorUpdate(auc, sizeof(auc), 1, FALSE, us); },
        [&](USHORT& us) { return none.NvramReadTokenBitArray(0x10, &usValue, us); },
        [&](USHORT& us) { return none.NvramWriteTokenBitArray(0x10, 1, us); },
        [&](USHORT& us) { return none.SetBootOrder(1, list, us); },
        [&](USHORT& us) { return none.GetOemDataInfo(&ul, &ul, us); },
        [&](USHORT& us) { return none.GetTXTStatus(e, us); },
        [&](USHORT& us) { return none.Set0WattManageabilityIntervall(1, &rec, us); },
        [&](USHORT& us) { return none.LoadNVRamDefaults(1, us); },
    };
    for (const auto& fn : aCalls) {
        USHORT us = 0;
        EXPECT_FALSE(fn(us));
        EXPECT_EQ(1, us);
    }
    EXPECT_TRUE(Calls().empty()) << "no ioctl without a device";
}

TEST_F(KybBapiChild, StatusTexts)
{
    EXPECT_STREQ("Success", BapiGeneralStatus2Str(0));
    EXPECT_STREQ("Service not supported", BapiGeneralStatus2Str(3));
    EXPECT_STREQ("Unspecified error", BapiGeneralStatus2Str(4));
    struct Row {
        ULONG ulSignature;
        USHORT usCode;
        const char* pszText;
    };
    // A code has a meaning only together with its signature: 2 is a permission failure for BRXFA
    // but unknown for BRXFU, which uses 512 for that text. A known signature with an unlisted code
    // still gets its prefix, while an unlisted signature gets a text of its own.
    const Row aRows[] = {
        {BAPI_SIG_BS, 0, "BRXBS: Success"},
        {BAPI_SIG_ME, 3, "BRXME: <unknown>"},
        {BAPI_SIG_0W, 1, "BRX0W: <unknown>"},
        {BAPI_SIG_TEST, 0, "TEST: Success"},
        {BAPI_SIG_FU, 256, "BRXFU: Flash programming error"},
        {BAPI_SIG_FU, 512, "BRXFU: Flash permission failure"},
        {BAPI_SIG_FU, 2, "BRXFU: <unknown>"},
        {BAPI_SIG_FA, 2, "BRXFA: Flash permission failure"},
        {BAPI_SIG_NV, 5, "BRXNV: Physical buffer to small"},
        {BAPI_SIG_NV, 7, "BRXNV: Incomplete NV-Data Structure"},
        {BAPI_SIG_NV, 8, "BRXNV: <unknown>"},
        {BAPI_SIG_ON, 3, "BRXON: RTC Chip Time Range Overflow"},
        {0x0A585858, 0, "Unknown signature"},
    };
    for (const Row& r : aRows)
        EXPECT_STREQ(r.pszText, BapiSpecificErrorCode2Str(r.ulSignature, r.usCode)) << r.pszText;
    EXPECT_EQ(0x0A584253u, arFunctions[0].ulSignature);
    EXPECT_STREQ("BRX0W", arFunctions[8].szName);
}

TEST_F(KybBapiChild, InitOpensTheDeviceAndProbesTheFirmware)
{
    struct Case {
        const char* pszName;
        std::function<void()> fnSetUp;
        bool fInit;
    };
    const Case aCases[] = {
        {"server", []() {}, true},
        {"no node", []() { unsetenv("ZQ_VAHBAPI"); }, false},
        {"image size probe fails", []() { setenv("ZQ_VAHBAPI_STATUS", "3", 1); }, false},
    };
    for (const Case& c : aCases) {
        // The number returned tells which step failed: 10 for Init, 11 for the role, 12 for the
        // descriptor. The role must be IF_SERVER even where Init fails, so it is settled before
        // the device is tried, and after a failed probe the object may not keep an open
        // descriptor.
        EXPECT_EQ(0, kybtest::InProcess([&]() {
                      c.fnSetUp();
                      CSharedObject o;
                      if (o.Init() != (c.fInit ? TRUE : FALSE))
                          return 10;
                      if (o.RoleGet() != IF_SERVER)
                          return 11;
                      return (o.DriverGet() >= 0) == c.fInit ? 0 : 12;
                  }))
            << c.pszName;
    }
}

TEST_F(KybBapiChild, ClientRoleMakesNoCalls)
{
    // A server of the current revision leaves its access record in the FIFO:
    // the only way into the client role of this library.
    CKybInterface server(IF_REV_CURRENT);
    // server has to stay alive across the InProcess call below, because a FIFO loses its contents
    // once its last open descriptor is closed. The record is filled in before Publish hands it
    // out.
    ASSERT_TRUE(server.Open(g_szFifoName, IF_FORCE_SERVER));
    server.ptr()->ulVersion = 120;
    ASSERT_TRUE(server.Publish());
    EXPECT_EQ(0, kybtest::InProcess([]() {
                  CSharedObject o;
                  // Init succeeds for a client although no device is opened: the descriptor stays
                  // -1, and calls then end with status 1 without reaching the firmware.
                  if (!o.Init())
                      return 10;
                  if (o.RoleGet() != IF_CLIENT || o.DriverGet() != -1)
                      return 11;
                  ULONG ul = 0;
                  USHORT us = 0;
                  return !o.ImageInfoGet(&ul, us) && us == 1 ? 0 : 12;
              }));
    EXPECT_TRUE(Calls().empty());
}

#ifdef ZQ_SERVICE_LIBRARY
TEST_F(KybBapiChild, SecondLoaderWaitsThenServesItself)
{
    kybtest::Takeover(
        ZQ_SERVICE_LIBRARY, []() {},
        [](kybtest::Library& lib) {
            ULONG ul = 0;
            USHORT us = 1;
            return lib.Entry<PFN_KYBBAPI_ImageInfoGet>("ImageInfoGet")(&ul, us) && ul == IMAGE_SIZE ? 0 : 20;
        },
        []() {},
        [](kybtest::Library& lib, double dSeconds) {
            EXPECT_GE(dSeconds, 9.0) << "waits for the access record the old handshake never writes";
            // Reads the object inside the loaded library, so the test must be built with the same
            // class layout. After the wait the second loader is a server in its own right, and its
            // answers to the two calls below show that it has opened the device itself.
            EXPECT_EQ(IF_SERVER, lib.Object<CSharedObject>().RoleGet());
            ULONG ul = 0;
            USHORT us = 1;
            EXPECT_TRUE(lib.Entry<PFN_KYBBAPI_ImageInfoGet>("ImageInfoGet")(&ul, us));
            EXPECT_EQ(IMAGE_SIZE, ul);
            char szLib[16], szDev[16];
            EXPECT_TRUE(lib.Entry<PFN_KYBBAPI_VersionsGet>("VersionsGet")(szLib, szDev, us));
            EXPECT_STREQ("1.3.2", szDev);
        });
}
#endif

}  // namespace
