// vahbapi core: header search, open, the call ioctl in map and contiguous
// mode, cluster allocation, the access check and the interrupt guard.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "FakeKernel.h"
extern "C" {
#include "vahdev.h"
}

using namespace drvtest;

namespace {

// Exercises the vahbapi core from header search to firmware call on a simulated machine.
// PlaceHeader puts a header into low memory, Call owns the user buffers and control block of one
// ioctl, and the Bapi fixture's Firmware records each call in seen and writes a known answer.
// Tests must keep mapMode, inSize and outSize in step with the Call they run, as the firmware is
// handed only addresses. Between calls, one held resource, the segment mapping, is normal; after
// teardown there must be none.
uint16_t Get16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
uint32_t Get32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }

// A BIOS-API header at F0000 + off with a good checksum unless told otherwise.
void PlaceHeader(FakeKernel& k, uint32_t off, uint8_t version, uint16_t api64, bool goodSum = true)
{
    uint8_t* p = k.LowMem() + BIOS_SEG_PHYS + off;
    BIOS_API_HEADER h;
    std::memset(&h, 0, sizeof(h));
    h.ulSignature = BIOS_API_SIGNATURE;
    h.ucLength = sizeof(h);
    h.ucVersion = version;
    h.usApi64Ofs = api64;
    h.usApi32Ofs = 0x1111;
    h.ulApi64Seg = 0xF000;
    std::memcpy(p, &h, sizeof(h));
    uint8_t sum = BiosApiChkSum(p, sizeof(h));
    // Byte 5 was 0 while summing, so the negated sum makes the total 0 modulo 256, and the extra 1
    // breaks it. For a sum of 0x40, 0xC0 is the good value and 0xC1 the bad one.
    p[5] = (uint8_t)(-sum + (goodSum ? 0 : 1));
}

// The block stores the raw addresses of these vectors, so a Call must not be copied, nor its
// vectors resized, once it is built.
struct Call {
    FakeKernel& k;
    std::vector<uint8_t> ctrlIn = std::vector<uint8_t>(1024, 0), ctrlOut = std::vector<uint8_t>(1024, 0);
    std::vector<uint8_t> dataIn, dataOut;
    DRV_BAPI_CONTROL blk;

    explicit Call(FakeKernel& kk, uint32_t szIn = 0, uint32_t szOut = 0, uint32_t useMap = 1)
        : k(kk), dataIn(szIn), dataOut(szOut)
    {
        std::memset(&blk, 0, sizeof(blk));
        ctrlIn[0] = 0x00;
        ctrlIn[1] = 0x04;
        std::memcpy(&ctrlIn[2], "SBX\n", 4);
        for (size_t i = 0; i < dataIn.size(); ++i)
            dataIn[i] = (uint8_t)(i * 13 + 7);
        blk.Requ.pucCtrlIn = FakeKernel::U(ctrlIn.data());
        blk.Requ.ulSzCtrlIn = 1024;
        blk.Requ.pucCtrlOut = FakeKernel::U(ctrlOut.data());
        blk.Requ.ulSzCtrlOut = 1024;
        // A zero length goes with address 0, because data() of an empty vector has no fixed value.
        blk.Requ.pucDataIn = szIn ? FakeKernel::U(dataIn.data()) : 0;
        blk.Requ.ulSzDataIn = szIn;
        blk.Requ.pucDataOut = szOut ? FakeKernel::U(dataOut.data()) : 0;
        blk.Requ.ulSzDataOut = szOut;
        blk.Requ.ulUseMap = useMap;
        // A marker value: if it is still there after the ioctl, the core wrote no status.
        blk.Data.usStatus = 0xBEEF;
    }
    // Registers every buffer in full, dispatches and then clears all ranges, including those a
    // test added beforehand. Tests of partial faults therefore register their ranges by hand and
    // call the dispatcher directly.
    long Run(VAH_BAPI& d)
    {
        k.AddUserRange(&blk, sizeof(blk));
        k.AddUserRange(ctrlIn.data(), ctrlIn.size());
        k.AddUserRange(ctrlOut.data(), ctrlOut.size());
        if (!dataIn.empty())
            k.AddUserRange(dataIn.data(), dataIn.size());
        if (!dataOut.empty())
            k.AddUserRange(dataOut.data(), dataOut.size());
        long rc = DrvDispatchIoctl(&d, BIOS_API_IOC_CALL, FakeKernel::U(&blk));
        k.ClearUserRanges();
        return rc;
    }
};

// What the firmware saw in one call.
struct Seen {
    // The order follows the registers rax, rbx, rcx, so data-out comes before data-in; Firmware
    // fills this struct by position.
    uint64_t ctrl, out, in;
    std::vector<uint8_t> code;
    bool raised;
    std::vector<Extent> inMap, outMap;
    uint16_t inMapLen = 0, outMapLen = 0;
    std::vector<uint8_t> inData;
};

class Bapi : public ::testing::Test {
protected:
    void SetUp() override
    {
        PlaceHeader(k, 0x1235, 1, 0x2000);
        // Recognisable bytes 0xC0 to 0xCF at the entry offset let a test prove that the executable
        // copy was taken from there.
        for (int i = 0; i < 16; ++i)
            k.LowMem()[BIOS_SEG_PHYS + 0x2000 + i] = (uint8_t)(0xC0 + i);
        vahbapi_init_state(&d, k.Ops());
        k.onFwCall = [this](void* entry, uint64_t rax, uint64_t rbx, uint64_t rcx) { Firmware(entry, rax, rbx, rcx); };
    }
    void TearDown() override
    {
        // The exit call comes first because the segment mapping is held until then; only
        // afterwards can the count be 0.
        vahbapi_exit_state(&d);
        EXPECT_EQ(k.Outstanding(), 0);
    }

    void Firmware(void* entry, uint64_t rax, uint64_t rbx, uint64_t rcx)
    {
        Seen s{rax, rbx, rcx, std::vector<uint8_t>((uint8_t*)entry, (uint8_t*)entry + 16), k.Raised(), {}, {}, 0, 0, {}};
        uint8_t* ctrl = k.Phys(rax, 1024);
        // ASSERT returns from this function only. The call is then missing from seen, and the test
        // itself runs on.
        ASSERT_NE(ctrl, nullptr);
        if (mapMode) {
            // 2060 bytes are a 4-byte head plus 257 entries of 8 bytes: 256 clusters and the {0,
            // 0} end entry.
            uint8_t* im = k.Phys(rcx, 2060);
            uint8_t* om = k.Phys(rbx, 2060);
            s.inMapLen = Get16(im);
            s.outMapLen = Get16(om);
            s.inMap = ReadDescriptorList32(im + 4);
            s.outMap = ReadDescriptorList32(om + 4);
            s.inData = GatherExtents(k, s.inMap);
            // The answer is built as one run of bytes and then spread over the clusters, so a test
            // can check data-out by plain index whatever the split.
            std::vector<uint8_t> answer(TotalOf(s.outMap));
            for (size_t i = 0; i < answer.size(); ++i)
                answer[i] = (uint8_t)(i * 3 + 1);
            ScatterExtents(k, s.outMap, answer.data(), answer.size());
        } else {
            // An address of 0 means no buffer. The size comes from the fixture, since contiguous
            // mode passes no length here.
            if (rcx && inSize)
                s.inData.assign(k.Phys(rcx, inSize), k.Phys(rcx, inSize) + inSize);
            if (rbx && outSize)
                std::memset(k.Phys(rbx, outSize), 0x5A, outSize);
        }
        ctrl[10] = 0;           // ucStatus
        ctrl[11] = 0x34;        // usErrorCode
        // Appended last, so an entry in seen means that the firmware ran to its end.
        seen.push_back(s);
    }
    // Cluster entries {u32 address; u32 length} up to {0, 0}.
    static std::vector<Extent> ReadDescriptorList32(const uint8_t* p)
    {
        std::vector<Extent> out;
        // Up to 257 pairs are read, so a full list of 256 clusters still reaches its end entry.
        for (int i = 0; i <= 256; ++i, p += 8) {
            uint32_t a = Get32(p), l = Get32(p + 4);
            if (!a && !l)
                break;
            out.push_back({a, l});
        }
        return out;
    }
    static uint64_t TotalOf(const std::vector<Extent>& l)
    {
        uint64_t t = 0;
        for (auto& e : l)
            t += e.len;
        return t;
    }

    FakeKernel k;
    VAH_BAPI d;
    std::vector<Seen> seen;
    bool mapMode = true;
    uint32_t inSize = 0, outSize = 0;
};

TEST(VahBapiHeader, SearchRules)
{
    // A header version v is reported as 0x100 + v. In the second case the bad header at 0x1001
    // comes before the good one at 0x2000, so 0x102 shows that the search went on. The entry needs
    // 4096 bytes before 65280: offset 61184 just fits, 61185 is refused with 19.
    struct Case {
        const char* what;
        std::function<void(FakeKernel&)> place;
        uint16_t status;
        uint16_t version;
    } cases[] = {
        {"odd offset", [](FakeKernel& k) { PlaceHeader(k, 0x1235, 1, 0x100); }, 0, 0x101},
        {"bad sum skipped, next byte on",
         [](FakeKernel& k) {
             PlaceHeader(k, 0x2000, 2, 0x100);
             PlaceHeader(k, 0x1001, 1, 0x100, false);
         },
         0, 0x102},
        {"last offset 65249", [](FakeKernel& k) { PlaceHeader(k, 65249, 3, 0x100); }, 0, 0x103},
        {"entry closer than 4096 to the end", [](FakeKernel& k) { PlaceHeader(k, 0x10, 1, 65280 - 4095); }, 19, 0},
        {"entry just fits", [](FakeKernel& k) { PlaceHeader(k, 0x10, 1, 65280 - 4096); }, 0, 0x101},
        {"none", [](FakeKernel&) {}, 19, 0},
    };
    for (const Case& c : cases) {
        FakeKernel k;
        c.place(k);
        BIOS_API_INFO info;
        // Zeroed so that a failed search can be checked to leave the version at 0.
        std::memset(&info, 0, sizeof(info));
        EXPECT_EQ(BiosApiReadInfo(&info, k.LowMem() + BIOS_SEG_PHYS), c.status) << c.what;
        EXPECT_EQ(info.usVersion, c.version) << c.what;
    }
}

TEST_F(Bapi, OpenSearchesOnceAndNeedsAnEntry)
{
    EXPECT_EQ(DrvOpen(&d), 0);
    EXPECT_EQ(d.g_BApiInfo.usApi64Ofs, 0x2000);
    EXPECT_EQ(d.g_BApiInfo.usApi32Ofs, 0x1111);
    EXPECT_EQ(d.g_BApiInfo.ulApi64Seg, 0xF000u);
    // The header is wiped after the first open; a second search would find nothing, so success
    // here means that the stored result was used.
    std::memset(k.LowMem() + BIOS_SEG_PHYS + 0x1235, 0, 26);
    EXPECT_EQ(DrvOpen(&d), 0) << "later opens reuse the state";
    EXPECT_EQ(DrvRelease(&d), 0);

    FakeKernel k2;
    PlaceHeader(k2, 0x40, 1, 0);
    VAH_BAPI d2;
    vahbapi_init_state(&d2, k2.Ops());
    EXPECT_EQ(DrvOpen(&d2), -DRV_ENODEV) << "64-bit entry offset 0";
    // Repeated to show that a failed open isn't remembered as a finished one.
    EXPECT_EQ(DrvOpen(&d2), -DRV_ENODEV);
    vahbapi_exit_state(&d2);

    FakeKernel k3;
    VAH_BAPI d3;
    vahbapi_init_state(&d3, k3.Ops());
    // The first attempt on this fresh kernel is the mapping of the BIOS segment.
    k3.FailAttempt(1);
    EXPECT_EQ(DrvOpen(&d3), -DRV_ENODEV) << "window not mapped";
    vahbapi_exit_state(&d3);
    EXPECT_EQ(k3.Outstanding(), 0);
}

TEST_F(Bapi, SmallIoctls)
{
    DRV_GET_VERSION v;
    std::memset(&v, 0, sizeof(v));
    // v is not registered yet, so the core can't write to it; the same call succeeds once the
    // range is added.
    EXPECT_EQ(DrvDispatchIoctl(&d, IOCTL_DRV_GETVERSION, FakeKernel::U(&v)), -DRV_EFAULT);
    k.AddUserRange(&v, sizeof(v));
    EXPECT_EQ(DrvDispatchIoctl(&d, IOCTL_DRV_GETVERSION, FakeKernel::U(&v)), 0);
    uint32_t version = v.Data.dwVersion;
    uint16_t param = v.Requ.usParam;
    EXPECT_EQ(version, 132u);
    EXPECT_EQ(param, 0);
    // The block is accessible by now, so this error belongs to the code itself; an unknown code
    // gives -DRV_EINVAL instead.
    EXPECT_EQ(DrvDispatchIoctl(&d, IOCTL_DRV_TEST, FakeKernel::U(&v)), -DRV_EFAULT);
    EXPECT_EQ(DrvDispatchIoctl(&d, 0x4210, FakeKernel::U(&v)), -DRV_EINVAL);
}

TEST_F(Bapi, RefusedCallBlocks)
{
    ASSERT_EQ(DrvOpen(&d), 0);
    {
        Call c(k);
        c.blk.Requ.ulSzCtrlOut = 1023;
        EXPECT_EQ(c.Run(d), -DRV_EINVAL);
        EXPECT_EQ(c.blk.Data.usStatus, 0xBEEF) << "status not written";
    }
    {
        Call c(k);
        c.blk.Requ.ulSzCtrlIn = 1000;
        EXPECT_EQ(c.Run(d), -DRV_EINVAL);
    }
    {
        Call c(k);
        // Dispatched without Run, so no range is registered and even the control block can't be
        // read.
        EXPECT_EQ(DrvDispatchIoctl(&d, BIOS_API_IOC_CALL, FakeKernel::U(&c.blk)), -DRV_EFAULT) << "block unreadable";
    }
    EXPECT_TRUE(seen.empty());
}

TEST_F(Bapi, CallWithoutHeaderAnswers19)
{
    // There has been no DrvOpen, so the call has to do the header search itself and finds none.
    std::memset(k.LowMem() + BIOS_SEG_PHYS + 0x1235, 0, 26);
    Call c(k, 0, 0, 0);
    EXPECT_EQ(c.Run(d), -DRV_EFAULT);
    EXPECT_EQ(c.blk.Data.usStatus, DRV_STATUS_BIOS_API_MISSING);
    EXPECT_EQ(d.g_pucBiosSegBase, nullptr) << "mapping released";

    Call c2(k, 0, 0, 0);
    // The failed search released its mapping, so the next attempt is the mapping again. Its
    // failure gives the general error and not the missing-header status.
    k.FailAttempt(k.Attempts() + 1);
    EXPECT_EQ(c2.Run(d), -DRV_EFAULT);
    EXPECT_EQ(c2.blk.Data.usStatus, DRV_STATUS_GENERAL_ERROR);
    EXPECT_TRUE(seen.empty());
}

TEST_F(Bapi, MapModeClustersAndMapLengths)
{
    // Up to 131072 bytes fit one cluster. Longer data starts with 112 bytes and goes on in pieces
    // of at most 131072: 300000 - 112 - 2 * 131072 leaves 37744. The map length is 12 + 8 per
    // cluster, so 44 for four clusters and 12 for an empty list.
    struct Row {
        uint32_t szIn, szOut;
        std::vector<uint64_t> outClusters;
        uint16_t outMapLen;
    } rows[] = {
        {0, 300000, {112, 131072, 131072, 37744}, 44},
        {100, 100, {100}, 20},
        {0, 131072, {131072}, 20},
        {5000, 0, {}, 12},
    };
    for (const Row& r : rows) {
        seen.clear();
        Call c(k, r.szIn, r.szOut, 1);
        ASSERT_EQ(c.Run(d), 0);
        ASSERT_EQ(c.blk.Data.usStatus, 0);
        ASSERT_EQ(seen.size(), 1u);
        const Seen& s = seen[0];
        std::vector<uint64_t> lens;
        for (auto& e : s.outMap)
            lens.push_back(e.len);
        EXPECT_EQ(lens, r.outClusters) << r.szOut;
        EXPECT_EQ(s.outMapLen, r.outMapLen) << r.szOut;
        EXPECT_EQ(s.inData, c.dataIn) << "data-in reaches the clusters in order";
        for (size_t i = 0; i < c.dataOut.size(); ++i)
            ASSERT_EQ(c.dataOut[i], (uint8_t)(i * 3 + 1)) << i;
        // Firmware changes the control block from byte 10 on, so the first ten bytes must come
        // back as they were sent.
        EXPECT_EQ(0, std::memcmp(c.ctrlOut.data(), c.ctrlIn.data(), 10)) << "answered in the same block";
        EXPECT_EQ(c.ctrlOut[11], 0x34);
        EXPECT_EQ(s.code[0], 0xC0) << "the copy of the 64-bit entry";
        EXPECT_EQ(k.Outstanding(), 1) << "only the segment mapping stays";
    }
}

TEST_F(Bapi, ClusterLimitHalvesPerList)
{
    k.FailContigAbove(32768);
    Call c(k, 70000, 70000, 1);
    ASSERT_EQ(c.Run(d), 0);
    ASSERT_EQ(c.blk.Data.usStatus, 0);
    // 70000 and 35000 fail, the limit halves to 17500; each list starts again from 70000.
    for (const std::vector<Extent>* m : {&seen.at(0).inMap, &seen.at(0).outMap}) {
        std::vector<uint64_t> lens;
        for (auto& e : *m)
            lens.push_back(e.len);
        EXPECT_EQ(lens, (std::vector<uint64_t>{112, 17500, 17500, 17500, 17388}));
    }
    // The last byte lies in the fifth cluster, so its value shows that the pieces were joined in
    // order.
    EXPECT_EQ(c.dataOut[69999], (uint8_t)(69999 * 3 + 1));
}

TEST_F(Bapi, ResourceFailuresAnswer13AndHoldNothing)
{
    // In the second row 112 + 255 * 4096 bytes would fill exactly 256 clusters, and one byte more
    // needs a 257th. The last row sets no limit in the simulated allocator, so the refusal doesn't
    // come from that setting.
    struct Row {
        const char* what;
        uint32_t failAbove;
        uint32_t szIn, szOut, useMap;
    } rows[] = {
        {"halving stops at 4096", 4000, 0, 300000, 1},
        {"more than 256 clusters", 4096, 0, 112 + 255 * 4096 + 1, 1},
        {"contiguous block above 4 MiB", 0, 0, (4u << 20) + 1, 0},
    };
    for (const Row& r : rows) {
        seen.clear();
        k.FailContigAbove(r.failAbove);
        Call c(k, r.szIn, r.szOut, r.useMap);
        ASSERT_EQ(c.Run(d), 0) << r.what;
        EXPECT_EQ(c.blk.Data.usStatus, DRV_STATUS_INSUFFICIENT_RESOURCES) << r.what;
        EXPECT_TRUE(seen.empty()) << r.what;
        EXPECT_EQ(k.Outstanding(), 1) << r.what;
    }
    // With the limit at exactly 4096 the halving 131072, 65536 and so on down to 4096 ends on a
    // size that succeeds.
    k.FailContigAbove(4096);
    Call ok(k, 0, 112 + 255 * 4096, 1);
    ASSERT_EQ(ok.Run(d), 0);
    EXPECT_EQ(ok.blk.Data.usStatus, 0) << "256 clusters still fit";
    EXPECT_EQ(seen.at(0).outMap.size(), 256u);
}

TEST_F(Bapi, EveryAllocationFailureIsCleanedUp)
{
    // Opening first gets the segment mapping in place, so the count of 1 below holds even when the
    // injected failure hits early.
    ASSERT_EQ(DrvOpen(&d), 0);
    for (uint32_t useMap : {0u, 1u}) {
        int failed = 0;
        for (int n = 1; n < 16; ++n) {
            seen.clear();
            mapMode = useMap != 0;
            inSize = outSize = 200000;
            Call c(k, 200000, 200000, useMap);
            // The attempt counter keeps running across calls, so the n-th attempt of this call is
            // counted from its present value.
            k.FailAttempt(k.Attempts() + n);
            ASSERT_EQ(c.Run(d), 0);
            uint16_t st = c.blk.Data.usStatus;
            // Success is allowed too: once n exceeds the attempts a call makes, the injected
            // failure is never reached.
            EXPECT_TRUE(st == 0 || st == DRV_STATUS_INSUFFICIENT_RESOURCES || st == DRV_STATUS_GENERAL_ERROR)
                << n << ": " << st;
            EXPECT_EQ(st == 0, seen.size() == 1u) << n;
            failed += st != 0;
            EXPECT_EQ(k.Outstanding(), 1) << "map " << useMap << " attempt " << n;
        }
        // Guards the loop itself: without enough failing rounds, the cleanup checks above would
        // prove little.
        EXPECT_GT(failed, 3);
    }
}

TEST_F(Bapi, ContiguousMode)
{
    mapMode = false;
    inSize = 16;
    outSize = 64;
    Call c(k, 16, 64, 0);
    ASSERT_EQ(c.Run(d), 0);
    ASSERT_EQ(c.blk.Data.usStatus, 0);
    EXPECT_EQ(seen.at(0).inData, c.dataIn);
    EXPECT_EQ(c.dataOut, std::vector<uint8_t>(64, 0x5A));

    seen.clear();
    Call noIn(k, 16, 0, 0);
    // The length stays 16 while the address becomes 0; the call is refused with a status and the
    // firmware isn't entered.
    noIn.blk.Requ.pucDataIn = 0;
    ASSERT_EQ(noIn.Run(d), 0);
    EXPECT_EQ(noIn.blk.Data.usStatus, DRV_STATUS_GENERAL_ERROR);
    EXPECT_TRUE(seen.empty());

    Call none(k, 0, 0, 0);
    ASSERT_EQ(none.Run(d), 0);
    EXPECT_EQ(seen.at(0).in, 0u) << "missing blocks are passed as 0";
    EXPECT_EQ(seen.at(0).out, 0u);
}

TEST_F(Bapi, UserFaultsAnswer1)
{
    struct Row {
        const char* what;
        uint32_t useMap;
        int spoil;  // 0 control-in, 1 data-in, 2 control-out, 3 data-out
        bool fwCalled;
    } rows[] = {
        {"control-in", 1, 0, false}, {"data-in (map)", 1, 1, false}, {"data-in (contiguous)", 0, 1, false},
        {"control-out", 1, 2, true}, {"data-out (map)", 1, 3, true}, {"data-out (contiguous)", 0, 3, true},
    };
    for (const Row& r : rows) {
        seen.clear();
        mapMode = r.useMap != 0;
        inSize = outSize = 5000;
        Call c(k, 5000, 5000, r.useMap);
        k.AddUserRange(&c.blk, sizeof(c.blk));
        // When control-in is not the spoiled buffer it is registered as two adjoining ranges,
        // bytes 100 to 1023 and then 0 to 99, so a copy has to cross from one into the other. When
        // it is, only 6 bytes are readable.
        k.AddUserRange(r.spoil == 0 ? c.ctrlIn.data() : c.ctrlIn.data() + 100, r.spoil == 0 ? 6 : 924);
        if (r.spoil != 0)
            k.AddUserRange(c.ctrlIn.data(), 100);
        k.AddUserRange(c.ctrlOut.data(), r.spoil == 2 ? 512 : 1024);
        k.AddUserRange(c.dataIn.data(), r.spoil == 1 ? 4000 : 5000);
        k.AddUserRange(c.dataOut.data(), r.spoil == 3 ? 4000 : 5000);
        ASSERT_EQ(DrvDispatchIoctl(&d, BIOS_API_IOC_CALL, FakeKernel::U(&c.blk)), 0) << r.what;
        k.ClearUserRanges();
        EXPECT_EQ(c.blk.Data.usStatus, DRV_STATUS_GENERAL_ERROR) << r.what;
        // Input faults stop the call before the firmware, while output faults can only appear
        // after it has run.
        EXPECT_EQ(seen.size(), r.fwCalled ? 1u : 0u) << r.what;
        EXPECT_EQ(k.Outstanding(), 1) << r.what;
    }
}

TEST_F(Bapi, GroupOtherThanZeroGets15BeforeAnyAllocation)
{
    ASSERT_EQ(DrvOpen(&d), 0);
    k.SetEgid(100);
    // A 4 MiB data-out would need allocations if the call got past the group check, so an
    // unchanged attempt count is meaningful.
    Call c(k, 0, 4u << 20, 1);
    int before = k.Attempts();
    ASSERT_EQ(c.Run(d), 0);
    EXPECT_EQ(c.blk.Data.usStatus, DRV_STATUS_ACCESS_DENIED);
    EXPECT_EQ(k.Attempts(), before) << "nothing allocated or mapped";
    EXPECT_TRUE(seen.empty());
}

TEST_F(Bapi, InterruptsHeldOffForVersionsUpTo0x101)
{
    // Interrupts are held off only if the version is at most 0x101 and bit 11 of the APIC base,
    // the enable bit, is set. Version 1 without the bit and version 2 with it both run unguarded.
    struct Row {
        uint8_t version;
        uint64_t apicBase;
        bool raised;
    } rows[] = {
        {1, 0xFEE00000 | (1u << 11), true},
        {0, 0xFEE00000 | (1u << 11), true},
        {1, 0xFEE00000, false},
        {2, 0xFEE00000 | (1u << 11), false},
    };
    for (const Row& r : rows) {
        FakeKernel k2;
        PlaceHeader(k2, 0x30, r.version, 0x2000);
        k2.SetApicBase(r.apicBase);
        bool raised = false;
        // Sampled inside the firmware call, because the state is already restored when the ioctl
        // returns.
        k2.onFwCall = [&](void*, uint64_t, uint64_t, uint64_t) { raised = k2.Raised(); };
        VAH_BAPI d2;
        vahbapi_init_state(&d2, k2.Ops());
        Call c(k2, 0, 0, 0);
        ASSERT_EQ(c.Run(d2), 0);
        EXPECT_EQ(raised, r.raised) << (int)r.version << " " << std::hex << r.apicBase;
        EXPECT_FALSE(k2.Raised()) << "restored after the call";
        vahbapi_exit_state(&d2);
    }
}

TEST_F(Bapi, ExecutableCopyFailureNeverCallsTheEntry)
{
    ASSERT_EQ(DrvOpen(&d), 0);
    Call c(k, 0, 0, 0);
    // control block, then the segment map for the call, then the executable copy
    k.FailAttempt(k.Attempts() + 3);
    // The failure is picked by position, so an allocation or mapping added to the core ahead of
    // the executable copy would move it to another step and the 3 would have to change.
    ASSERT_EQ(c.Run(d), 0);
    EXPECT_EQ(c.blk.Data.usStatus, DRV_STATUS_GENERAL_ERROR);
    EXPECT_TRUE(seen.empty());
}

}  // namespace

// vahdev.h names the entry points after this driver; the vahtyxo tests of the
// same batch name them after theirs.
#undef DrvOpen
#undef DrvRelease
#undef DrvDispatchIoctl
