// The driver layer of the firmware simulator: ioctl codes, caller checks and
// the class rules for request bytes, response bytes and produced length.
#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include "CTyxoDriver.h"
#include "FwBytes.h"

using namespace fwsim;

namespace {

// The test's own memory; address 0 faults.
class CLocalMemory : public devsim::ICallerMemory {
public:
    // The address is a pointer of the test process itself. Returning false stands for a fault,
    // which the driver has to turn into -EFAULT.
    bool Read(uint64_t a, void* p, size_t n) override
    {
        if (a == 0)
            return false;
        memcpy(p, reinterpret_cast<const void*>(static_cast<uintptr_t>(a)), n);
        return true;
    }
    bool Write(uint64_t a, const void* p, size_t n) override
    {
        if (a == 0)
            return false;
        memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(a)), p, n);
        return true;
    }
};

// Fills every response byte it is offered from 30 on with 0xA5 and keeps what it saw.
class CRecordingFirmware : public ITyxoFirmware {
public:
    bool Reachable() override { return m_fReachable; }
    void Execute(TyxoCall& call) override
    {
        m_seen = call.request;
        m_nOffered = call.response.size();
        m_nClass = call.nClass;
        // Copies the first 30 request bytes into the answer, so both buffers need at least 30
        // bytes. The driver refuses shorter ones before it gets here.
        std::copy(call.request.begin(), call.request.begin() + 30, call.response.begin());
        for (size_t i = 30; i < call.response.size(); ++i)
            call.response[i] = 0xA5;
        // Has to come after the fill, which would overwrite the length at offset 38.
        if (call.nClass == 5 || call.nClass == 4)
            Set64(call.response, 38, m_ullReturnedData);
    }
    void Completed(const TyxoCall&, const Bytes&, uint32_t, int) override {}

    bool m_fReachable = true;
    uint64_t m_ullReturnedData = 0;
    // A copy, so the request can still be examined after the ioctl has returned.
    Bytes m_seen;
    size_t m_nOffered = 0;
    int m_nClass = -1;
};

// The argument of ioctl 0x4210: three 64-bit addresses followed by two 32-bit sizes, 32 bytes
// without padding. The driver reads it as raw memory, so the order of the fields must stay.
struct Block {
    uint64_t ullRequest, ullResponse, ullReturned;
    uint32_t ulRequestSize, ulResponseSize;
};

class TyxoDriver : public ::testing::Test {
protected:
    long Run(Bytes& req, Bytes& resp, uint32_t ulEgid = 0)
    {
        Block b{reinterpret_cast<uintptr_t>(req.data()), reinterpret_cast<uintptr_t>(resp.data()),
                reinterpret_cast<uintptr_t>(&m_ulProduced), static_cast<uint32_t>(req.size()),
                static_cast<uint32_t>(resp.size())};
        // A marker, set before the call, that tells a produced length the driver wrote from one it
        // left alone.
        m_ulProduced = 0xDEAD;
        return driver.Ioctl(0x4210, reinterpret_cast<uintptr_t>(&b), ulEgid, mem);
    }
    static Bytes Request(uint16_t usCategory, uint16_t usFunction, size_t n)
    {
        // The filler 0x11 makes fields that a test did not set stand out, such as the size word at
        // offset 30.
        Bytes b(n, 0x11);
        Set16(b, 0, usCategory);
        Set16(b, 2, usFunction);
        return b;
    }

    CLocalMemory mem;
    CRecordingFirmware fw;
    // Declared after the firmware it refers to, since members are constructed in this order.
    CTyxoDriver driver{fw};
    uint32_t m_ulProduced = 0;
};

TEST_F(TyxoDriver, ClassesOfCategoriesAndFunctions)
{
    // The function can matter as much as the category: 8/3 is class 4 while 8/1 is class 6, and
    // category 3 alone spreads over three classes.
    const struct {
        uint16_t usCategory, usFunction;
        int nClass;
    } cases[] = {
        {8, 3, 4}, {8, 7, 4}, {8, 1, 6}, {8, 8, 6}, {3, 3, 0}, {3, 4, 1}, {3, 5, 6}, {0x8000, 4, 2}, {5, 5, 3},
        {5, 1, 6}, {0x8205, 1, 5}, {0x8305, 9, 5}, {7, 1, 4}, {0x8203, 1, 4}, {0x83FF, 2, 4}, {0x8001, 1, 6},
        {1, 2, 6}, {2, 1, 6},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.nClass, CTyxoDriver::Classify(c.usCategory, c.usFunction)) << std::hex << c.usCategory << "/" << c.usFunction;
}

TEST_F(TyxoDriver, VersionCodesAndCallerChecks)
{
    uint32_t ul = 0;
    EXPECT_EQ(0, driver.Ioctl(0x4204, reinterpret_cast<uintptr_t>(&ul), 0, mem));
    EXPECT_EQ(180u, ul);
    // This version code answers a caller of group 1000, while the request ioctl below refuses
    // group 1.
    EXPECT_EQ(0, driver.Ioctl(0x4211, reinterpret_cast<uintptr_t>(&ul), 1000, mem));
    EXPECT_EQ(1u, ul);
    EXPECT_EQ(-EFAULT, driver.Ioctl(0x4204, 0, 0, mem));
    EXPECT_EQ(-EFAULT, driver.Ioctl(0x4208, reinterpret_cast<uintptr_t>(&ul), 0, mem));
    EXPECT_EQ(-EINVAL, driver.Ioctl(0x4205, reinterpret_cast<uintptr_t>(&ul), 0, mem));

    Bytes req = Request(0x8203, 1, 46), resp(46);
    EXPECT_EQ(-EACCES, Run(req, resp, 1));
    EXPECT_EQ(-EFAULT, driver.Ioctl(0x4210, 0, 0, mem));
    // One byte too few on either side: class 6 needs 30 bytes each way, classes 4 and 5 need 46.
    // The two requests of category 3 are long enough and are refused for their class.
    const struct {
        uint16_t usCategory, usFunction;
        size_t nReq, nResp;
    } invalid[] = {{1, 2, 29, 65}, {1, 2, 32, 29}, {0x8203, 1, 45, 46}, {7, 1, 46, 45}, {0x8205, 1, 40, 46},
                   {3, 3, 100, 100}, {3, 4, 100, 100}};
    for (const auto& c : invalid) {
        Bytes rq = Request(c.usCategory, c.usFunction, c.nReq), rs(c.nResp);
        EXPECT_EQ(-EINVAL, Run(rq, rs)) << std::hex << c.usCategory << " " << c.nReq << " " << c.nResp;
        // A refused call must leave the caller's length word untouched.
        EXPECT_EQ(0xDEADu, m_ulProduced);
    }
    // The very request of category 3 refused above passes once this is set.
    driver.FirmwareOnlySet(true);
    Bytes rq = Request(3, 4, 100), rs(100);
    EXPECT_EQ(0, Run(rq, rs));

    fw.m_fReachable = false;
    // Open reports a positive errno, whereas Ioctl returns negative ones.
    EXPECT_EQ(ENODEV, driver.Open());
    EXPECT_EQ(-EACCES, Run(req, resp));
}

TEST_F(TyxoDriver, RequestAndResponseBytesPerClass)
{
    // Class 6 is capped at 30 + 4096 = 4126 bytes. Class 4 passes the 46-byte head and the data
    // announced at 38: 46 + 1054 = 1100, or just 46 when nothing is announced, even if the
    // caller's buffer is longer.
    const struct {
        const char* pszName;
        uint16_t usCategory, usFunction;
        size_t nReq, nResp;
        uint64_t ullRequestData;  // at request offset 38
        uint64_t ullReturnedData;
        size_t nSeen, nOffered;
        uint32_t ulProduced;
    } cases[] = {
        {"6 short", 1, 2, 32, 65, 0, 0, 32, 65, 65},
        {"6 long", 0x8001, 3, 5000, 5000, 0, 0, 4126, 4126, 4126},
        {"4 head only", 0x8203, 1, 46, 46, 0, 0, 46, 46, 46},
        {"4 data not announced", 0x8203, 5, 100, 46, 0, 0, 46, 46, 46},
        {"4 data", 8, 3, 1100, 300, 1054, 0, 1100, 300, 300},
        {"2 answer", 0x8000, 4, 40, 200, 0, 0, 40, 200, 200},
        {"3 data", 5, 5, 6000, 64, 0, 0, 6000, 64, 64},
        // Nothing was asked for, so nothing reached the caller whatever the firmware reports.
        {"5 sizes", 0x8205, 1, 46, 46, 0, 0x100000010ull, 46, 46, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes req = Request(c.usCategory, c.usFunction, c.nReq), resp(c.nResp, 0);
        Set64(req, 38, c.ullRequestData);
        fw.m_ullReturnedData = c.ullReturnedData;
        ASSERT_EQ(0, Run(req, resp));
        EXPECT_EQ(c.nSeen, fw.m_seen.size());
        EXPECT_EQ(c.nOffered, fw.m_nOffered);
        EXPECT_EQ(c.ulProduced, m_ulProduced);
        // The caller's size word never reaches the firmware: the driver's buffer carries its own.
        EXPECT_EQ(4096, Get16(fw.m_seen, 30));
        // Byte 36 lies past the echoed 30 bytes and before the length word at 38, so it shows in
        // every class that the firmware's answer came back.
        EXPECT_EQ(0xA5, resp[36]);
    }
}

TEST_F(TyxoDriver, ScatterListsOfClassFive)
{
    // The two input pieces hold 30 bytes but only 25 are announced, so the firmware gets 10 of the
    // first and 15 of the second.
    Bytes dataIn1(10, 0x31), dataIn2(20, 0x32), dataOut(64, 0);
    Bytes req = Request(0x8205, 5, 46 + 3 * 16);
    Set64(req, 38, 25);
    Set64(req, 46, reinterpret_cast<uintptr_t>(dataIn1.data()));
    Set64(req, 54, 10);
    Set64(req, 62, reinterpret_cast<uintptr_t>(dataIn2.data()));
    Set64(req, 70, 20);
    // A zero address ends the list. The length after it still holds filler and must not be used.
    Set64(req, 78, 0);
    Bytes resp(46 + 2 * 16, 0);
    // The caller asks for 40 bytes and has room for 64. The firmware is offered 40 and reports 30,
    // and 30 is what gets copied and counted.
    Set64(resp, 38, 40);
    Set64(resp, 46, reinterpret_cast<uintptr_t>(dataOut.data()));
    Set64(resp, 54, 64);
    fw.m_ullReturnedData = 30;
    ASSERT_EQ(0, Run(req, resp));
    ASSERT_EQ(46u + 25, fw.m_seen.size());
    // Offset 55 is the last byte of the first piece (46 + 9), and 56 the first of the second: the
    // pieces join without a gap.
    EXPECT_EQ(0x31, fw.m_seen[55]);
    EXPECT_EQ(0x32, fw.m_seen[56]);
    EXPECT_EQ(46u + 40, fw.m_nOffered);
    EXPECT_EQ(30u, m_ulProduced);
    EXPECT_EQ(0xA5, dataOut[29]);
    EXPECT_EQ(0x00, dataOut[30]);
}

}  // namespace
