// vahtyxo core: classification, entry-point search, load, ioctls, request
// execution by class, descriptor lists, copies and the memory pool.
#include "TyxoFixture.h"

using namespace drvtest;

namespace {

TEST(VahTyxoCommand, ClassifiesByCategoryAndFunction)
{
    // The rows sit on both sides of the rules. Under 0x82xx and 0x83xx the low byte decides: 5
    // gives class 5 and the other values tried give class 4, while the neighbours 0x8100 and
    // 0x8400 fall to class 6. Under 0x8000 and 5 the function decides instead: 4 gives class 2 and
    // 5 gives class 3.
    struct Row {
        uint16_t cat, fn;
        int cls;
    } rows[] = {
        {8, 2, 6},      {8, 3, 4},      {8, 7, 4},      {8, 8, 6},      {3, 3, 0},      {3, 4, 1},
        {3, 5, 6},      {0x8000, 4, 2}, {0x8000, 5, 3}, {0x8000, 6, 6}, {5, 4, 2},      {5, 5, 3},
        {0x8205, 1, 5}, {0x8305, 9, 5}, {7, 1, 4},      {0x8204, 1, 4}, {0x8200, 0, 4}, {0x83FF, 2, 4},
        {0x8400, 1, 6}, {0x8100, 1, 6}, {1, 2, 6},      {2, 1, 6},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Command(r.cat, r.fn), r.cls) << std::hex << r.cat << "/" << r.fn;
}

// An entry-point structure at E0000 + off with a correct checksum.
void PlaceEntryPoint(FakeKernel& k, uint32_t off, uint8_t len, uint8_t version, uint64_t entry, bool goodSum = true)
{
    uint8_t* p = k.LowMem() + TYXO_EP_WINDOW_BASE + off;
    // Clears at least 34 bytes even for a shorter len, because the 8-byte entry address at offset
    // 26 ends at byte 33 and would otherwise be mixed with old contents.
    std::memset(p, 0, len < 34 ? 34 : len);
    std::memcpy(p, "_TYXOEP_", 8);
    p[8] = len;
    p[10] = version;
    Put64(p + 26, entry);
    uint8_t sum = 0;
    // The sum has to come after the other fields are written and while p[9] is still 0. It covers
    // len bytes, so with len 30 the upper half of the entry address is left out.
    for (int i = 0; i < len; ++i)
        sum = (uint8_t)(sum + p[i]);
    // Makes the len bytes add up to 0 modulo 256: a sum of 0x34 gives 0xCC, and 0x34 + 0xCC =
    // 0x100. With goodSum false the total is 1.
    p[9] = (uint8_t)(-sum + (goodSum ? 0 : 1));
}

TEST(VahTyxoEntryPoint, SearchRules)
{
    // Cases with two structures tell "skip" from "stop". The structure at 0x200 is valid, so it is
    // found if the search goes on past the one at 0x100 and missed if the search ends there.
    struct Case {
        const char* what;
        std::function<void(FakeKernel&)> place;
        bool found;
    } cases[] = {
        {"valid structure", [](FakeKernel& k) { PlaceEntryPoint(k, 0x1230, 34, 1, 0xE8123); }, true},
        {"bad checksum skipped, later one found",
         [](FakeKernel& k) {
             // The first structure differs from a valid one in its checksum byte alone. The second
             // has length 40, so a length above the minimum of 34 is accepted as well.
             PlaceEntryPoint(k, 0x100, 34, 1, 0xE8123, false);
             PlaceEntryPoint(k, 0x200, 40, 1, 0xE8123);
         },
         true},
        {"version 2 stops the search",
         [](FakeKernel& k) {
             // The checksum of this structure is correct, so it is the version that ends the
             // search, and the valid structure behind it is not reached.
             PlaceEntryPoint(k, 0x100, 34, 2, 0xE8123);
             PlaceEntryPoint(k, 0x200, 34, 1, 0xE8123);
         },
         false},
        {"length 0 stops the search",
         [](FakeKernel& k) {
             // The valid structure goes in first, at the higher offset. The one at 0x100 then gets
             // just a signature and a zero length, which must end the search before 0x200.
             PlaceEntryPoint(k, 0x200, 34, 1, 0xE8123);
             k.LowMem()[TYXO_EP_WINDOW_BASE + 0x100 + 0] = '_';
             std::memcpy(k.LowMem() + TYXO_EP_WINDOW_BASE + 0x100, "_TYXOEP_", 8);
             k.LowMem()[TYXO_EP_WINDOW_BASE + 0x108] = 0;
         },
         false},
        {"length below 34 stops", [](FakeKernel& k) { PlaceEntryPoint(k, 0x100, 30, 1, 0xE8123); }, false},
        {"entry 0 stops", [](FakeKernel& k) { PlaceEntryPoint(k, 0x100, 34, 1, 0); }, false},
        {"structure crossing the window end skipped",
         [](FakeKernel& k) { PlaceEntryPoint(k, 0x1FFD0, 34, 1, 0xE8123); k.LowMem()[0xFFFD8] = 0x40; }, false},
        {"not on a 16-byte step", [](FakeKernel& k) { PlaceEntryPoint(k, 0x108, 34, 1, 0xE8123); }, false},
    };
    for (const Case& c : cases) {
        // The argument false builds the fixture without the ACPI way, which leaves the entry point
        // as the one route to the firmware.
        TyxoCore x(false);
        c.place(x.k);
        EXPECT_EQ(locate_and_map_tyxo(&x.t) != nullptr, c.found) << c.what;
        // A successful search keeps one resource, the copy of the segment that g_pEP points into.
        // The mappings used for searching and copying must be given back, and a failed search
        // keeps nothing.
        EXPECT_EQ(x.k.Outstanding(), c.found ? 1 : 0) << c.what;
    }
}

TEST(VahTyxoEntryPoint, CopiesTheSegmentAndPointsIntoIt)
{
    TyxoCore x(false);
    // 0xF1234 splits into the segment start 0xF0000 and the offset 0x1234 inside it, which is what
    // the pointer check below relies on.
    PlaceEntryPoint(x.k, 0x40, 34, 1, 0xF1234);
    // Marker bytes at the entry and at the segment start. They must be in low memory before the
    // search, since the driver reads them from its copy afterwards.
    x.k.LowMem()[0xF1234] = 0xC3;
    x.k.LowMem()[0xF0000] = 0x90;
    ASSERT_NE(locate_and_map_tyxo(&x.t), nullptr);
    EXPECT_EQ(x.t.g_pEP, x.t.g_pEP_malloc + 0x1234);
    EXPECT_EQ(x.t.g_pEP_malloc[0], 0x90);
    EXPECT_EQ(x.t.g_pEP[0], 0xC3);
    EXPECT_EQ(x.t.ulTyxoVersion, 1u);
}

TEST(VahTyxoEntryPoint, MappingOrCopyFailureLeavesNothing)
{
    // Each round fails one step later, so the cleanup has more to undo: in round 3 both mappings
    // have succeeded before the copy is refused.
    for (int attempt : {1, 2, 3}) {  // window map, segment map, executable copy
        TyxoCore x(false);
        PlaceEntryPoint(x.k, 0x40, 34, 1, 0xF1234);
        x.k.FailAttempt(attempt);
        EXPECT_EQ(locate_and_map_tyxo(&x.t), nullptr) << attempt;
        EXPECT_EQ(x.t.g_pEP, nullptr);
        EXPECT_EQ(x.k.Outstanding(), 0) << attempt;
    }
}

TEST(VahTyxoLoad, WaysToTheFirmware)
{
    uint32_t v = 0;
    {
        TyxoCore x(true);
        x.Load();
        EXPECT_EQ(DrvOpen(&x.t), 0);
        // The ioctl writes its answer through the kernel's user-memory check, so the variable has
        // to be a registered range before the call.
        x.k.AddUserRange(&v, sizeof(v));
        EXPECT_EQ(DrvDispatchIoctl(&x.t, IOCTL_TYXO_GET_TYXO_VERSION, FakeKernel::U(&v)), 0);
        EXPECT_EQ(v, 1u) << "ACPI way without entry point answers 1";
    }
    {
        TyxoCore x(false);
        x.Load();
        // With neither way present the load still goes through in this test. It is open that
        // reports the missing firmware with ENODEV, and a request is refused with a different
        // code, EACCES.
        EXPECT_EQ(DrvOpen(&x.t), -DRV_ENODEV);
        std::vector<uint8_t> req = TyxoCore::Request(1, 2, 32), resp(65);
        uint32_t produced = 0;
        EXPECT_EQ(x.Execute(req, 32, resp, 65, &produced), -DRV_EACCES);
    }
    {
        // Entry point only: the firmware gets RAX control, RBX data-out, RCX data-in.
        TyxoCore x(false);
        PlaceEntryPoint(x.k, 0x40, 34, 1, 0xF1234);
        uint64_t rax = 0, rbx = 0, rcx = 0;
        void* entry = nullptr;
        // Stands in for the firmware. It receives physical addresses, so the buffers have to be
        // reached through Phys rather than dereferenced directly.
        x.k.onFwCall = [&](void* e, uint64_t a, uint64_t b, uint64_t c) {
            entry = e;
            rax = a;
            rbx = b;
            rcx = c;
            // The control buffer starts with a 2-byte size word followed by the header, so header
            // offset 4 lies at 2 + 4 = 6. The value comes back in the response at offset 4.
            Put16(x.k.Phys(a, 8) + 6, 1);
            // Every buffer opens with its own total size as a 16-bit word: 1024 for control and
            // 4096 for both data buffers.
            EXPECT_EQ(Get16(x.k.Phys(a, 2)), 1024);
            EXPECT_EQ(Get16(x.k.Phys(b, 2)), 4096);
            EXPECT_EQ(Get16(x.k.Phys(c, 2)), 4096);
        };
        x.Load();
        EXPECT_EQ(DrvOpen(&x.t), 0);
        std::vector<uint8_t> req = TyxoCore::Request(1, 2, 32), resp(65);
        uint32_t produced = 0;
        EXPECT_EQ(x.Execute(req, 32, resp, 65, &produced), 0);
        EXPECT_EQ(entry, x.t.g_pEP);
        EXPECT_TRUE(rax && rbx && rcx && rax != rbx && rbx != rcx);
        EXPECT_EQ(Get16(&resp[4]), 1);
    }
    {
        // Both ways: requests go through ACPI, the version comes from the structure.
        TyxoCore x(true);
        PlaceEntryPoint(x.k, 0x40, 34, 1, 0xF1234);
        bool entryCalled = false;
        // This hook exists to show whether the entry point is used. The ACPI route is recorded in
        // x.seen, which must hold the one request.
        x.k.onFwCall = [&](void*, uint64_t, uint64_t, uint64_t) { entryCalled = true; };
        x.Load();
        std::vector<uint8_t> req = TyxoCore::Request(1, 2, 32), resp(65);
        uint32_t produced = 0;
        EXPECT_EQ(x.Execute(req, 32, resp, 65, &produced), 0);
        EXPECT_FALSE(entryCalled);
        EXPECT_EQ(x.seen.size(), 1u);
    }
}

TEST(VahTyxoIoctl, VersionTestAndUnknownCodes)
{
    TyxoCore x;
    x.Load();
    uint32_t v = 0;
    // Runs before the variable is registered, so the order of this call and the AddUserRange below
    // matters.
    EXPECT_EQ(DrvDispatchIoctl(&x.t, IOCTL_DRV_GETVERSION, FakeKernel::U(&v)), -DRV_EFAULT) << "not user memory";
    x.k.AddUserRange(&v, sizeof(v));
    EXPECT_EQ(DrvDispatchIoctl(&x.t, IOCTL_DRV_GETVERSION, FakeKernel::U(&v)), 0);
    EXPECT_EQ(v, 180u);
    EXPECT_EQ(DrvDispatchIoctl(&x.t, IOCTL_DRV_TEST, FakeKernel::U(&v)), -DRV_EFAULT);
    EXPECT_EQ(DrvDispatchIoctl(&x.t, 0x4205, FakeKernel::U(&v)), -DRV_EINVAL);
    EXPECT_EQ(DrvDispatchIoctl(&x.t, 0x4209, FakeKernel::U(&v)), -DRV_EINVAL);
}

TEST(VahTyxoExecute, GroupOtherThanZeroIsRefusedBeforeAnything)
{
    TyxoCore x;
    x.Load();
    x.k.SetEgid(1000);
    std::vector<uint8_t> req = TyxoCore::Request(1, 2, 32), resp(65);
    // 77 is a marker: a refused request must leave the caller's length variable as it was.
    uint32_t produced = 77;
    // Counted after Load so that allocations made there do not matter. An unchanged count shows
    // that the group check comes before the first allocation attempt.
    int before = x.k.Attempts();
    EXPECT_EQ(x.Execute(req, 32, resp, 65, &produced), -DRV_EACCES);
    EXPECT_EQ(x.k.Attempts(), before);
    EXPECT_TRUE(x.seen.empty());
    EXPECT_EQ(produced, 77u);
}

TEST(VahTyxoExecute, LengthBoundaries)
{
    // The limits follow from the layout. A request is a 30-byte header, a 2-byte size word and
    // data, so 29 is too short for the header and 30 or 31 for the data part. Lists begin at
    // offset 12 of data-out for class 2, 20 of data-in for class 3 and 16 for classes 4 and 5,
    // which gives the minimum lengths 30 + 12 = 42, 30 + 20 = 50 and 30 + 16 = 46.
    struct Row {
        uint16_t cat, fn;
        uint32_t reqLen, respLen;
        int rc;
        uint32_t produced;
        bool fwCalled;
    } rows[] = {
        {8, 2, 32, 30, 0, 30, true},             // class 6, exactly 30 response bytes
        {8, 2, 30, 30, -DRV_EFAULT, 0, false},   // no room for the data part
        {8, 2, 31, 40, -DRV_EFAULT, 0, false},
        {8, 2, 29, 40, -DRV_EINVAL, 0, false},
        {8, 2, 40, 29, -DRV_EINVAL, 0, false},
        {3, 3, 64, 64, -DRV_EINVAL, 0, false},   // classes 0 and 1
        {3, 4, 64, 64, -DRV_EINVAL, 0, false},
        {3, 5, 32, 40, 0, 40, true},             // class 6
        {0x8000, 4, 32, 41, -DRV_ENOMEM, 0, false},
        {0x8000, 4, 32, 42, 0, 42, true},        // class 2
        {0x8000, 4, 31, 42, -DRV_EFAULT, 0, false},
        {0x8000, 5, 49, 40, -DRV_ENOMEM, 0, false},
        {0x8000, 5, 31, 40, -DRV_EFAULT, 0, false},
        {0x8000, 5, 50, 40, 0, 40, true},        // class 3
        {0x8204, 5, 45, 46, -DRV_EINVAL, 0, false},
        {0x8204, 5, 46, 45, -DRV_EINVAL, 0, false},
        {0x8204, 5, 46, 46, 0, 46, true},        // class 4
        {0x8305, 5, 46, 45, -DRV_EINVAL, 0, false},
        {0x8305, 5, 46, 46, 0, 0, true},         // class 5, no data asked for
    };
    for (const Row& r : rows) {
        TyxoCore x;
        x.Load();
        // The response vector holds at least 64 bytes whatever length is passed, so rows with a
        // short response are decided by the length and not by missing memory.
        std::vector<uint8_t> req = TyxoCore::Request(r.cat, r.fn, r.reqLen), resp(std::max<uint32_t>(r.respLen, 64));
        uint32_t produced = 0;
        int chunksBefore = x.k.ContigAllocations();
        EXPECT_EQ(x.Execute(req, r.reqLen, resp, r.respLen, &produced), r.rc)
            << std::hex << r.cat << "/" << r.fn << std::dec << " " << r.reqLen << "/" << r.respLen;
        // Class 5 reports the data bytes delivered through the scatter list and not the response
        // length, so its 46-byte row yields 0 where the class 4 row yields 46.
        EXPECT_EQ(produced, r.produced) << r.cat << " " << r.reqLen << "/" << r.respLen;
        EXPECT_EQ(!x.seen.empty(), r.fwCalled) << r.cat << " " << r.reqLen << "/" << r.respLen;
        // Both ENOMEM rows are one byte below a class's fixed part. That check runs after the
        // control, data-in and data-out buffers exist, hence a difference of 3, and before any
        // list is built.
        if (r.rc == -DRV_ENOMEM) {
            EXPECT_EQ(x.k.ContigAllocations() - chunksBefore, 3) << "refused before any chunk";
        }
        EXPECT_EQ(x.k.Outstanding(), 0);
    }
}

TEST(VahTyxoExecute, HeaderTravelsBothWays)
{
    TyxoCore x;
    x.Load();
    x.answer = [](uint8_t* ctrl, uint8_t*, uint8_t* out) {
        // The 2 skips the control buffer's size word, and the second number is the offset within
        // the header, where the caller finds the value in the response.
        Put16(ctrl + 2 + 4, 1);      // usGeneralStatus
        Put16(ctrl + 2 + 6, 0x55);   // usErrorCode
        // Fills data-out bytes 2 to 39 and leaves the size word alone. Byte i arrives at response
        // offset 30 + i, so out[2] lands at 32 and out[39] = 0xA0 + 39 = 0xC7 at 69.
        for (int i = 2; i < 40; ++i)
            out[i] = (uint8_t)(0xA0 + i);
    };
    std::vector<uint8_t> req = TyxoCore::Request(8, 2, 40), resp(128, 0xEE);
    Put16(&req[30], 0x7777);  // the caller's own size word never reaches the firmware
    uint32_t produced = 0;
    ASSERT_EQ(x.Execute(req, 40, resp, 100, &produced), 0);
    const FwSeen& s = x.seen.at(0);
    EXPECT_EQ(Get16(&s.ctrlBytes[0]), 1024);
    // The header is copied behind the control buffer's size word, so its 30 bytes start at offset
    // 2.
    EXPECT_EQ(0, std::memcmp(&s.ctrlBytes[2], &req[0], 30));
    EXPECT_EQ(Get16(&s.inBytes[0]), 4096);
    // A request of 40 bytes has 40 - 32 = 8 data bytes, placed behind the size word at data-in
    // offsets 2 to 9.
    EXPECT_EQ(0, std::memcmp(&s.inBytes[2], &req[32], 8));
    EXPECT_EQ(s.inBytes[10], 0) << "only the request's own bytes";
    EXPECT_EQ(Get16(&resp[4]), 1);
    EXPECT_EQ(Get16(&resp[6]), 0x55);
    EXPECT_EQ(Get16(&resp[30]), 4096) << "data-out buffer's size word";
    EXPECT_EQ(resp[32], 0xA2);
    EXPECT_EQ(resp[69], 0xC7);
    // Data-out byte 40 was not written by the firmware and reads 0, so the buffer reaches the
    // caller without leftovers from earlier use.
    EXPECT_EQ(resp[70], 0);
    EXPECT_EQ(resp[100], 0xEE) << "nothing beyond the response length";
    // The full response length is reported, 30 header bytes and 70 from data-out, although the
    // firmware filled fewer. The driver does not know how much of a class 6 answer is meaningful.
    EXPECT_EQ(produced, 100u);
}

TEST(VahTyxoExecute, Class6TruncatesLongRequestsTo4094DataBytes)
{
    TyxoCore x;
    x.Load();
    std::vector<uint8_t> req = TyxoCore::Request(0x8400, 1, 5000), resp(8192);
    // Mixing in the high byte makes each 256-byte block differ from the next, so a copy that is
    // shifted by a block or repeats one does not compare equal.
    for (size_t i = 32; i < req.size(); ++i)
        req[i] = (uint8_t)(i ^ (i >> 8));
    uint32_t produced = 0;
    ASSERT_EQ(x.Execute(req, 5000, resp, 5000, &produced), 0);
    const FwSeen& s = x.seen.at(0);
    // The request carries 5000 - 32 = 4968 data bytes, but the 4096-byte buffer has 4094 left
    // after its size word. The surplus is dropped without an error.
    EXPECT_EQ(0, std::memcmp(&s.inBytes[2], &req[32], 4094));
    // The response is cut in the same way: 5000 bytes were asked for, but the header and one whole
    // data-out buffer, size word included, make 4126.
    EXPECT_EQ(produced, 30u + 4096u);
}

TEST(VahTyxoExecute, Class2ResponseDataThroughWidth4List)
{
    TyxoCore x;
    x.Load();
    const uint32_t respLen = 42 + 10000;
    x.answer = [&](uint8_t*, uint8_t*, uint8_t* out) {
        // A width 4 entry is an 8-byte physical address and a 4-byte length, 12 bytes together.
        // The last argument limits reading to the rest of the 4096-byte buffer.
        auto list = ReadDescriptorList(out + 12, 4, 4096 - 12);
        std::vector<uint8_t> data(respLen - 42);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = (uint8_t)(i * 3);
        // Writes into the chunks the list names, as the firmware would. The driver must copy them
        // to the caller before it frees them.
        ScatterExtents(x.k, list, data.data(), data.size());
        out[2] = 0x42;
    };
    std::vector<uint8_t> req = TyxoCore::Request(0x8000, 4, 40), resp(respLen);
    uint32_t produced = 0;
    ASSERT_EQ(x.Execute(req, 40, resp, respLen, &produced), 0);
    auto list = ReadDescriptorList(&x.seen.at(0).outBytes[12], 4, 4096 - 12);
    // The lengths in the list must add up to exactly the bytes asked for: more would let the
    // firmware write past the response data, less would cut it short.
    uint64_t total = 0;
    for (auto& e : list)
        total += e.len;
    EXPECT_EQ(total, respLen - 42);
    EXPECT_EQ(resp[32], 0x42);
    // The data start right behind the 42-byte fixed part. Steps of 997 sample the whole area at
    // changing positions within pages.
    for (uint32_t i = 0; i < respLen - 42; i += 997)
        ASSERT_EQ(resp[42 + i], (uint8_t)(i * 3)) << i;
    EXPECT_EQ(produced, respLen);
    EXPECT_EQ(x.k.Outstanding(), 0);
}

TEST(VahTyxoExecute, Class3RequestDataThroughWidth4List)
{
    TyxoCore x;
    x.Load();
    const uint32_t reqLen = 50 + 6000;
    std::vector<uint8_t> got;
    // Gathers the data during the call, since the chunks are freed by the time Execute returns.
    // The list starts behind the 20-byte fixed part and has 4096 - 20 = 4076 bytes of room.
    x.answer = [&](uint8_t*, uint8_t* in, uint8_t*) { got = GatherExtents(x.k, ReadDescriptorList(in + 20, 4, 4076)); };
    std::vector<uint8_t> req = TyxoCore::Request(5, 5, reqLen), resp(64);
    uint32_t produced = 0;
    ASSERT_EQ(x.Execute(req, reqLen, resp, 40, &produced), 0);
    // The fixed part without header and size word: 50 - 32 = 18 bytes.
    EXPECT_EQ(0, std::memcmp(&x.seen.at(0).inBytes[2], &req[32], 18));
    ASSERT_EQ(got.size(), 6000u);
    EXPECT_EQ(0, std::memcmp(got.data(), &req[50], 6000));
    EXPECT_EQ(produced, 40u);
}

TEST(VahTyxoExecute, Class4ListsOfWidth8BothWays)
{
    TyxoCore x;
    x.Load();
    const uint32_t reqLen = 46 + 3000, respLen = 46 + 5000;
    std::vector<uint8_t> got;
    x.answer = [&](uint8_t*, uint8_t* in, uint8_t* out) {
        got = GatherExtents(x.k, ReadDescriptorList(in + 16, 8, 4080));
        std::vector<uint8_t> data(5000, 0x3C);
        ScatterExtents(x.k, ReadDescriptorList(out + 16, 8, 4080), data.data(), data.size());
        Put64(out + 8, 5000);
    };
    std::vector<uint8_t> req = TyxoCore::Request(0x8203, 5, reqLen), resp(respLen);
    // Request offset 38 is data-in offset 8, the 64-bit data size. The firmware's counterpart at
    // out + 8 returns at response offset 38.
    Put64(&req[38], 3000);
    uint32_t produced = 0;
    ASSERT_EQ(x.Execute(req, reqLen, resp, respLen, &produced), 0);
    EXPECT_EQ(0, std::memcmp(&x.seen.at(0).inBytes[2], &req[32], 14));
    ASSERT_EQ(got.size(), 3000u);
    EXPECT_EQ(0, std::memcmp(got.data(), &req[46], 3000));
    EXPECT_EQ(Get64(&resp[38]), 5000u);
    EXPECT_EQ(resp[46], 0x3C);
    EXPECT_EQ(resp[46 + 4999], 0x3C);
    EXPECT_EQ(produced, respLen);

    // Exactly 46 bytes: no request list even with a data size.
    TyxoCore y;
    y.Load();
    std::vector<uint8_t> req46 = TyxoCore::Request(0x8203, 5, 46), resp46(64);
    Put64(&req46[38], 3000);
    ASSERT_EQ(y.Execute(req46, 46, resp46, 46, &produced), 0);
    // The position of the first entry holds 0, which is the end token, so the firmware sees an
    // empty list on both sides.
    EXPECT_EQ(Get64(&y.seen.at(0).inBytes[16]), 0u);
    EXPECT_EQ(Get64(&y.seen.at(0).outBytes[16]), 0u);
    EXPECT_EQ(produced, 46u);
}

// Class 5: data travel through the callers' scatter lists.
struct Scatter5 {
    // 46 fixed bytes and 64 bytes for the caller's scatter list. An entry is 16 bytes, a user
    // address and a length, and an address of 0 ends the list, so there is room for three entries
    // and the end.
    std::vector<uint8_t> req = TyxoCore::Request(0x8205, 3, 46 + 64);
    std::vector<uint8_t> resp = std::vector<uint8_t>(46 + 64, 0);
    std::vector<uint8_t> a = std::vector<uint8_t>(700), b = std::vector<uint8_t>(9000), c = std::vector<uint8_t>(300);
    std::vector<uint8_t> o1 = std::vector<uint8_t>(1000, 0), o2 = std::vector<uint8_t>(5000, 0);

    Scatter5()
    {
        // The two areas get different patterns, so data taken from the wrong area or in the wrong
        // order do not compare equal.
        for (size_t i = 0; i < a.size(); ++i)
            a[i] = (uint8_t)i;
        for (size_t i = 0; i < b.size(); ++i)
            b[i] = (uint8_t)(i * 5);
        // The data size must match what the list supplies, 700 + 9000 = 9700, as the empty area
        // adds nothing.
        Put64(&req[38], 700 + 9000);
        uint8_t* l = &req[46];
        Put64(l, FakeKernel::U(a.data()));
        Put64(l + 8, a.size());
        Put64(l + 16, FakeKernel::U(c.data()));
        Put64(l + 24, 0);  // a user area of length 0 is skipped
        Put64(l + 32, FakeKernel::U(b.data()));
        Put64(l + 40, b.size());
        Put64(l + 48, 0);
        // The response buffer is input as well: the driver reads the wanted size, 1000 + 5000, and
        // the list below from it before the firmware's answer overwrites the size.
        Put64(&resp[38], 6000);
        uint8_t* m = &resp[46];
        Put64(m, FakeKernel::U(o1.data()));
        Put64(m + 8, o1.size());
        Put64(m + 16, FakeKernel::U(o2.data()));
        Put64(m + 24, o2.size());
        Put64(m + 32, 0);
    }
    void Register(FakeKernel& k)
    {
        // Registers just the data areas. The request and response that hold the lists have to be
        // registered separately.
        for (auto* v : {&a, &b, &c, &o1, &o2})
            k.AddUserRange(v->data(), v->size());
    }
};

TEST(VahTyxoExecute, Class5ScatterListsAndReportedLength)
{
    // The firmware reports less than, exactly and more than the 6000 bytes of room, although it
    // writes 6000 bytes in each round.
    for (uint64_t returned : {4000ull, 6000ull, 90000ull}) {
        TyxoCore x;
        x.Load();
        Scatter5 s;
        std::vector<uint8_t> got;
        x.answer = [&](uint8_t*, uint8_t* in, uint8_t* out) {
            got = GatherExtents(x.k, ReadDescriptorList(in + 16, 8, 4080));
            auto list = ReadDescriptorList(out + 16, 8, 4080);
            std::vector<uint8_t> data(6000);
            for (size_t i = 0; i < data.size(); ++i)
                data[i] = (uint8_t)(i * 11);
            ScatterExtents(x.k, list, data.data(), data.size());
            Put64(out + 8, returned);
        };
        TYXO_EXECUTE blk{FakeKernel::U(s.req.data()), FakeKernel::U(s.resp.data()), 0,
                         (uint32_t)s.req.size(), (uint32_t)s.resp.size()};
        s.Register(x.k);
        x.k.AddUserRange(s.req.data(), s.req.size());
        x.k.AddUserRange(s.resp.data(), s.resp.size());
        uint32_t produced = 0;
        x.k.AddUserRange(&produced, 4);
        // Filled in late because the length variable is declared after the block. It must be set
        // before the ioctl reads the block.
        blk.ullProducedLength = FakeKernel::U(&produced);
        x.k.AddUserRange(&blk, sizeof(blk));
        ASSERT_EQ(DrvDispatchIoctl(&x.t, IOCTL_TYXO_EXECUTE, FakeKernel::U(&blk)), 0) << returned;
        ASSERT_EQ(got.size(), 9700u);
        EXPECT_EQ(0, std::memcmp(got.data(), s.a.data(), 700));
        EXPECT_EQ(0, std::memcmp(got.data() + 700, s.b.data(), 9000));
        uint32_t copied = (uint32_t)std::min<uint64_t>(returned, 6000);
        EXPECT_EQ(produced, copied) << "never more than reached the caller";
        // The firmware's own figure is passed on unchanged, so for 90000 the size field exceeds
        // the 6000 bytes delivered. The produced length is the one to rely on.
        EXPECT_EQ(Get64(&s.resp[38]), returned);
        // Walks both response areas as one stream that changes from o1 to o2 at byte 1000. With
        // 4000 reported, bytes from 4000 on must stay 0 although the firmware wrote them.
        for (uint32_t i = 0; i < 6000; ++i) {
            uint8_t want = i < copied ? (uint8_t)(i * 11) : 0;
            uint8_t have = i < 1000 ? s.o1[i] : s.o2[i - 1000];
            ASSERT_EQ(have, want) << returned << " at " << i;
        }
        EXPECT_EQ(x.k.Outstanding(), 0);
    }
}

TEST(VahTyxoExecute, Class5BadScatterListsFault)
{
    // Each spoiled list falls short of its stated size. Cutting the third request area to 8000
    // supplies 8700 of 9700 bytes, and cutting the second response area to 100 leaves room for
    // 1100 of 6000.
    struct Case {
        const char* what;
        std::function<void(Scatter5&)> spoil;
        bool registerB;
    } cases[] = {
        {"request list ends before the data", [](Scatter5& s) { Put64(&s.req[46 + 40], 8000); }, true},
        {"request area faults part way", [](Scatter5&) {}, false},
        {"response list ends before the data", [](Scatter5& s) { Put64(&s.resp[46 + 24], 100); }, true},
    };
    for (const Case& c : cases) {
        TyxoCore x;
        x.Load();
        Scatter5 s;
        c.spoil(s);
        x.answer = [&](uint8_t*, uint8_t*, uint8_t* out) { Put64(out + 8, 6000); };
        // The produced-length address stays 0, meaning no length is wanted, so the expected fault
        // cannot come from writing it back.
        TYXO_EXECUTE blk{FakeKernel::U(s.req.data()), FakeKernel::U(s.resp.data()), 0,
                         (uint32_t)s.req.size(), (uint32_t)s.resp.size()};
        x.k.AddUserRange(s.a.data(), s.a.size());
        x.k.AddUserRange(s.c.data(), s.c.size());
        // Registered one by one instead of through Register, so that b can end after 4000 of its
        // 9000 bytes and the copy faults in the middle of an area.
        x.k.AddUserRange(s.b.data(), c.registerB ? s.b.size() : 4000);
        x.k.AddUserRange(s.o1.data(), s.o1.size());
        x.k.AddUserRange(s.o2.data(), s.o2.size());
        x.k.AddUserRange(s.req.data(), s.req.size());
        x.k.AddUserRange(s.resp.data(), s.resp.size());
        x.k.AddUserRange(&blk, sizeof(blk));
        EXPECT_EQ(DrvDispatchIoctl(&x.t, IOCTL_TYXO_EXECUTE, FakeKernel::U(&blk)), -DRV_EFAULT) << c.what;
        EXPECT_EQ(x.k.Outstanding(), 0) << c.what;
    }
}

TEST(VahTyxoExecute, DataOfOneRequestIsBounded)
{
    // Over the bound a request is refused before any chunk table or chunk is
    // allocated; at the bound the lists are built (and here fail later, as
    // the allocator gives only single pages).
    const uint32_t kMax = TYXO_REQUEST_DATA_MAX, kHalf = kMax / 2;
    // Classes 2 to 4 are measured by the request and response lengths: the "both ways" row for
    // class 4 exceeds the bound although its size field holds just 1. Class 5 is measured by the
    // two size fields, where twice kHalf + 1 exceeds kMax.
    struct Row {
        const char* what;
        uint16_t cat, fn;
        uint32_t reqLen, respLen;
        uint64_t reqData, respData;  // data sizes at offset 38 of request and response
        bool over;
    } rows[] = {
        {"class 2 response", 0x8000, 4, 40, 42 + kMax + 1, 0, 0, true},
        {"class 2 response at the bound", 0x8000, 4, 40, 42 + kMax, 0, 0, false},
        {"class 3 request", 0x8000, 5, 50 + kMax + 1, 46, 0, 0, true},
        {"class 4 both ways", 0x8203, 6, 46 + kHalf + 1, 46 + kHalf + 1, 1, 0, true},
        {"class 4 both ways at the bound", 0x8203, 6, 46 + kHalf, 46 + (kMax - kHalf), 1, 0, false},
        {"class 4 request size ignored", 0x8203, 6, 46, 46 + kMax + 1, 0xFFFFFFFF, 0, true},
        {"class 5 both ways", 0x8205, 3, 46, 46, kHalf + 1, kHalf + 1, true},
        {"class 5 one way", 0x8205, 3, 46, 46, 0, 0xFFFFFFFF, true},
    };
    for (const Row& r : rows) {
        TyxoCore x;
        x.Load();
        // With single pages a list covers at most 253 * 4096 = 1036288 bytes. The rows at the
        // bound need more, so they also end in ENOMEM, but only once chunks have been requested.
        x.k.FailContigAbove(6096);
        // The vectors are far shorter than the lengths passed for most rows. That works because
        // the refusal comes before any bulk data are read.
        std::vector<uint8_t> req = TyxoCore::Request(r.cat, r.fn, 80), resp(64, 0);
        Put64(&req[38], r.reqData);
        Put64(&resp[38], r.respData);
        // Class 5 lists: one area as long as the whole request data.
        std::vector<uint8_t> area(8);
        Put64(&req[46], FakeKernel::U(area.data()));
        Put64(&req[54], kMax);
        Put64(&req[62], 0);
        uint32_t produced = 0;
        // Every row returns the same code, so this count is what tells a refusal by the bound from
        // a failure while building the lists.
        const int before = x.k.ContigAllocations();
        EXPECT_EQ(x.Execute(req, r.reqLen, resp, r.respLen, &produced), -DRV_ENOMEM) << r.what;
        if (r.over)
            EXPECT_EQ(x.k.ContigAllocations() - before, 3) << r.what << ": only the three buffers";
        else
            EXPECT_GT(x.k.ContigAllocations() - before, 3) << r.what << ": the lists were started";
        EXPECT_TRUE(x.seen.empty()) << r.what;
        EXPECT_EQ(x.k.Outstanding(), 0) << r.what;
    }
}

TEST(VahTyxoExecute, Class5ScatterWalkIsBoundedAndYields)
{
    // A request list of zero-length areas in front of the one area that
    // holds the 8 data bytes: read up to the bound, refused past it.
    for (uint32_t zeros : {TYXO_MAX_SCATTER_ENTRIES - 1, TYXO_MAX_SCATTER_ENTRIES}) {
        TyxoCore x;
        x.Load();
        std::vector<uint8_t> data(8, 0x5C);
        std::vector<uint8_t> req = TyxoCore::Request(0x8205, 3, 46), resp(46, 0);
        // Room for the empty areas, the data area and the end entry.
        req.resize(46 + (zeros + 2) * 16);
        Put64(&req[38], data.size());
        // Taken after the resize, which may move the vector's storage and leave an earlier pointer
        // dangling.
        uint8_t* l = &req[46];
        for (uint32_t i = 0; i < zeros; ++i, l += 16) {
            Put64(l, FakeKernel::U(data.data()));
            Put64(l + 8, 0);
        }
        Put64(l, FakeKernel::U(data.data()));
        Put64(l + 8, data.size());
        Put64(l + 16, 0);
        std::vector<uint8_t> got;
        x.answer = [&](uint8_t*, uint8_t* in, uint8_t*) {
            got = GatherExtents(x.k, ReadDescriptorList(in + 16, 8, 4080));
        };
        x.k.AddUserRange(data.data(), data.size());
        uint32_t produced = 0;
        // The request length stays 46: the scatter list lies behind that length and is not counted
        // in it.
        const int rc = x.Execute(req, 46, resp, 46, &produced);
        if (zeros < TYXO_MAX_SCATTER_ENTRIES) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(got, data);
        } else {
            EXPECT_EQ(rc, -DRV_EINVAL);
            EXPECT_TRUE(x.seen.empty());
        }
        // Empty areas carry no data, so yielding per copied byte would not help here. The walk has
        // to yield for the entries it reads, in the refused round too.
        EXPECT_GE(x.k.Yields(), (int)TYXO_MAX_SCATTER_ENTRIES) << zeros;
        EXPECT_EQ(x.k.YieldsUnderLock(), x.k.Yields()) << "the walk runs under the driver's lock";
        EXPECT_EQ(x.k.Outstanding(), 0);
    }
}

TEST(VahTyxoExecute, AcpiFailureAndProducedLengthFaults)
{
    TyxoCore x;
    x.Load();
    std::vector<uint8_t> req = TyxoCore::Request(1, 2, 32), resp(65);
    uint32_t produced = 5;
    // The driver turns the ACPI error into EIO, so the caller does not see the underlying code.
    x.acpiResult = -DRV_ENODEV;
    EXPECT_EQ(x.Execute(req, 32, resp, 65, &produced), -DRV_EIO) << "a request that never reached the firmware";
    EXPECT_EQ(produced, 5u);
    EXPECT_EQ(resp[0], 0) << "no response copied";

    x.acpiResult = 0;
    // Filled by hand because the steps below change one field at a time and send the same block
    // again.
    TYXO_EXECUTE blk{FakeKernel::U(req.data()), FakeKernel::U(resp.data()), FakeKernel::U(&produced), 32, 65};
    x.k.AddUserRange(&blk, sizeof(blk));
    x.k.AddUserRange(req.data(), req.size());
    x.k.AddUserRange(resp.data(), resp.size());
    EXPECT_EQ(DrvDispatchIoctl(&x.t, IOCTL_TYXO_EXECUTE, FakeKernel::U(&blk)), -DRV_EFAULT) << "length not writable";
    blk.ullProducedLength = 0;
    EXPECT_EQ(DrvDispatchIoctl(&x.t, IOCTL_TYXO_EXECUTE, FakeKernel::U(&blk)), 0) << "no length wanted";
    // The claimed length is capped at 4094 data bytes for class 6, but the vector ends at byte 32,
    // so already the first data byte faults.
    blk.ulRequestLength = 1 << 20;  // header readable, data not: the class-6 copy faults
    EXPECT_EQ(DrvDispatchIoctl(&x.t, IOCTL_TYXO_EXECUTE, FakeKernel::U(&blk)), -DRV_EFAULT);
    // Moving the address by one puts the block's last byte outside the registered range, so
    // reading the block itself fails.
    EXPECT_EQ(DrvDispatchIoctl(&x.t, IOCTL_TYXO_EXECUTE, FakeKernel::U(&blk) + 1), -DRV_EFAULT) << "block faults";
    EXPECT_EQ(x.k.Outstanding(), 0);
}

TEST(VahTyxoExecute, EveryAllocationFailureFreesEverything)
{
    // A class-4 request with lists on both sides: three buffers, two tables, chunks.
    int failures = 0;
    for (int n = 1; n < 40; ++n) {
        TyxoCore x;
        x.Load();
        x.k.FailContigAbove(6096);  // chunks of 4096 (the chunk table takes 6096)
        std::vector<uint8_t> req = TyxoCore::Request(0x8203, 6, 46 + 9000), resp(46 + 9000);
        Put64(&req[38], 9000);
        uint32_t produced = 0;
        // Counts from the attempts already made, so n = 1 hits the first allocation of this
        // request and not one of Load.
        x.k.FailAttempt(x.k.Attempts() + n);
        int rc = x.Execute(req, 46 + 9000, resp, 46 + 9000, &produced);
        // Success is a valid outcome too, as an n beyond the request's last attempt fails nothing.
        EXPECT_TRUE(rc == 0 || rc == -DRV_ENOMEM) << n << ": " << rc;
        EXPECT_EQ(x.k.Outstanding(), 0) << "attempt " << n;
        if (rc == -DRV_ENOMEM)
            ++failures;
        else
            EXPECT_EQ(x.seen.size(), 1u);
    }
    // Guards against a loop that passes because no failure was hit. Three buffers, two tables and
    // three chunks per side, as 9000 bytes need three pages, give at least 11 points where the
    // request must fail.
    EXPECT_GT(failures, 10);
}

TEST(VahTyxoDescriptorList, ChunkingRules)
{
    // A size that was halved stays in force for the following chunks, and the last chunk takes the
    // rest: 7 * 40960 = 286720 and 300000 - 286720 = 13280. 5 MiB is halved twice, as 2.5 MiB
    // still exceeds 2 MiB, giving four chunks of 1.25 MiB. A failAbove of 0 sets no limit.
    struct Row {
        const char* what;
        uint32_t size;
        uint32_t failAbove;
        int width;
        int rc;
        std::vector<uint64_t> lens;
    } rows[] = {
        {"one chunk", 10000, 0, 8, 0, {10000}},
        {"halved to what the allocator gives", 300000, 65536, 8,
         0, {40960, 40960, 40960, 40960, 40960, 40960, 40960, 13280}},
        {"2 MiB at most from the page allocator", 5u << 20, 0, 4, 0, {1310720, 1310720, 1310720, 1310720}},
        {"no halving below 8 KiB", 8000, 6096, 8, -DRV_ENOMEM, {}},
        {"halved from 8 KiB", 8192, 6096, 8, 0, {4096, 4096}},
        {"253 chunks", 253 * 4096, 6096, 8, 0, std::vector<uint64_t>(253, 4096)},
        {"more than 253 chunks", 253 * 4096 + 1, 6096, 8, -DRV_ENOMEM, {}},
    };
    for (const Row& r : rows) {
        TyxoCore x;
        x.k.FailContigAbove(r.failAbove);
        // Filled with 0xFF so that an end token the driver forgot to write would not read as 0.
        std::vector<uint8_t> target(4096, 0xFF);
        BUFFER_RECORD table;
        EXPECT_EQ(BuildDescriptorList(&x.t, target.data(), r.size, r.width, &table), r.rc) << r.what;
        if (r.rc == 0) {
            auto list = ReadDescriptorList(target.data(), r.width, target.size());
            std::vector<uint64_t> lens;
            for (auto& e : list)
                lens.push_back(e.len);
            EXPECT_EQ(lens, r.lens) << r.what;
            size_t end = list.size() * (r.width == 8 ? 16 : 12);
            EXPECT_EQ(Get64(&target[end]), 0u) << "end token";
            // The table is itself one allocation that holds an array of chunk records in list
            // order, closed by a record of size 0. Freeing and copying depend on that end.
            const BUFFER_RECORD* chunks = static_cast<const BUFFER_RECORD*>(table.pVirtual);
            for (size_t i = 0; i < list.size(); ++i)
                EXPECT_EQ(chunks[i].ullPhysical, list[i].phys);
            EXPECT_EQ(chunks[list.size()].ulSize, 0u);
            FreeBuffers(&x.t, &table);
        } else {
            // After a failure the caller's record is cleared, so there is nothing left to free and
            // no stale pointer to free twice.
            EXPECT_EQ(table.pVirtual, nullptr);
        }
        EXPECT_EQ(x.k.Outstanding(), 0) << r.what;
    }
}

TEST(VahTyxoDescriptorList, SizeZeroWritesOnlyTheEndToken)
{
    TyxoCore x;
    std::vector<uint8_t> target(32, 0xFF);
    BUFFER_RECORD table;
    ASSERT_EQ(BuildDescriptorList(&x.t, target.data(), 0, 8, &table), 0);
    EXPECT_EQ(Get64(&target[0]), 0u);
    // The end token is 8 bytes long, and the byte behind it must stay untouched.
    EXPECT_EQ(target[8], 0xFF);
    FreeBuffers(&x.t, &table);
    EXPECT_EQ(x.k.Outstanding(), 0);
}

TEST(VahTyxoCopies, PartialUserFaultCountsTheRest)
{
    TyxoCore x;
    // Forces chunks of 4096, 4096 and 1808 bytes, so the fault at byte 6000 falls inside the
    // second chunk and not on a chunk border.
    x.k.FailContigAbove(6096);
    std::vector<uint8_t> target(4096), user(10000, 0x61);
    BUFFER_RECORD table;
    ASSERT_EQ(BuildDescriptorList(&x.t, target.data(), 10000, 8, &table), 0);
    x.k.AddUserRange(user.data(), 6000);
    // The result is the number of bytes not copied, 10000 - 6000, exact to the byte. The third
    // chunk counts in full although its copy cannot succeed.
    EXPECT_EQ(CopyFromUserToBuffers(&x.t, &table, FakeKernel::U(user.data()), 10000), 4000u);
    EXPECT_EQ(CopyFromBuffersToUser(&x.t, FakeKernel::U(user.data()), &table, 10000), 4000u);
    EXPECT_EQ(CopyFromUserToBuffers(&x.t, &table, FakeKernel::U(user.data()), 6000), 0u);
    FreeBuffers(&x.t, &table);
}

TEST(VahTyxoPool, FirstFitSplitAndMerge)
{
    TyxoCore x;
    x.k.AddWindow(0x7F000000, 0x100000);
    ASSERT_EQ(bios_mem_init(&x.t, 0x7F000000, 0x100000), 0);
    // A second init must not replace a pool that is in use, and it answers -1 instead of a DRV_
    // code.
    EXPECT_EQ(bios_mem_init(&x.t, 0x7F000000, 0x100000), -1);
    uint8_t* a = static_cast<uint8_t*>(bios_mem_alloc(&x.t, 0x1000));
    uint8_t* b = static_cast<uint8_t*>(bios_mem_alloc(&x.t, 0x2000));
    uint8_t* c = static_cast<uint8_t*>(bios_mem_alloc(&x.t, 0x1000));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(biosmem_to_phys(&x.t, a), 0x7F000000u);
    EXPECT_EQ(b, a + 0x1000);
    EXPECT_EQ(c, b + 0x2000);
    // The request equals the whole window, but 0x4000 bytes are already handed out, so no free
    // block is large enough.
    EXPECT_EQ(bios_mem_alloc(&x.t, 0x100000), nullptr);
    EXPECT_EQ(bios_mem_free(&x.t, b), 0);
    EXPECT_EQ(bios_mem_free(&x.t, b), -DRV_EFAULT) << "not in use any more";
    // Freeing b left a hole of 0x2000 before the large free rest. The first half goes out here and
    // the second half with the next call.
    EXPECT_EQ(bios_mem_alloc(&x.t, 0x1000), b) << "first fit reuses the hole";
    EXPECT_EQ(bios_mem_alloc(&x.t, 0x1000), b + 0x1000) << "the rest of the hole";
    // Merging must join neighbours until the single root record describes the full window again,
    // as the two checks below require.
    for (uint8_t* p : {a, b, b + 0x1000, c})
        EXPECT_EQ(bios_mem_free(&x.t, p), 0);
    EXPECT_EQ(x.t.BIOSMem_root->pNext, nullptr) << "collapsed into the root record";
    EXPECT_EQ(x.t.BIOSMem_root->ulSize, 0x100000u);
    EXPECT_EQ(bios_mem_release(&x.t), 0);
    EXPECT_EQ(bios_mem_release(&x.t), -DRV_EINVAL);
    EXPECT_EQ(x.k.Outstanding(), 0);
}

TEST(VahTyxoPool, RecordFailureHandsOutTheBlockAndDropsTheRest)
{
    TyxoCore x;
    x.k.AddWindow(0x7F000000, 0x10000);
    ASSERT_EQ(bios_mem_init(&x.t, 0x7F000000, 0x10000), 0);
    // Splitting a free block needs a new record for the remainder, and that allocation is the one
    // made to fail.
    x.k.FailAttempt(x.k.Attempts() + 1);
    uint8_t* a = static_cast<uint8_t*>(bios_mem_alloc(&x.t, 0x1000));
    ASSERT_NE(a, nullptr);
    // The caller still got its 0x1000 bytes, but the other 0xF000 have no record and cannot be
    // handed out, although they are physically free.
    EXPECT_EQ(bios_mem_alloc(&x.t, 0x1000), nullptr) << "the remainder left the pool";
    EXPECT_EQ(bios_mem_free(&x.t, a), 0);
    EXPECT_EQ(bios_mem_release(&x.t), 0);
    EXPECT_EQ(x.k.Outstanding(), 0);

    TyxoCore y;
    y.k.FailAttempt(1);
    EXPECT_EQ(bios_mem_init(&y.t, 0x7F000000, 0x10000), -DRV_ENOMEM);
}

TEST(VahTyxoPool, BlocksStartAlignedTo8)
{
    TyxoCore x;
    // A window size that is no multiple of 8 leaves a tail of 4 bytes, which an allocator rounding
    // sizes up could lose.
    x.k.AddWindow(0x7F000000, 0x10004);
    ASSERT_EQ(bios_mem_init(&x.t, 0x7F000000, 0x10004), 0);
    uint8_t* a = static_cast<uint8_t*>(bios_mem_alloc(&x.t, 1));
    uint8_t* b = static_cast<uint8_t*>(bios_mem_alloc(&x.t, 13));
    // Sizes 1 and 13 take 8 and 16 bytes, 24 together. This request takes the rest except for the
    // last 4 bytes.
    uint8_t* c = static_cast<uint8_t*>(bios_mem_alloc(&x.t, 0x10004 - 24 - 4));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(b, a + 8);
    EXPECT_EQ(c, b + 16);
    // Rounded up, this byte would need 8, yet the remaining 4 are enough for the size asked for
    // and are handed out.
    uint8_t* d = static_cast<uint8_t*>(bios_mem_alloc(&x.t, 1));
    EXPECT_EQ(d, c + 0x10004 - 28) << "the window's last 4 bytes";
    // The order tries the merges in turn: a joins the free block behind it, d is freed on its own,
    // and c at last closes the gap between free blocks on both sides.
    for (uint8_t* p : {b, a, d, c})
        EXPECT_EQ(bios_mem_free(&x.t, p), 0);
    EXPECT_EQ(x.t.BIOSMem_root->pNext, nullptr);
    EXPECT_EQ(x.t.BIOSMem_root->ulSize, 0x10004u);
    EXPECT_EQ(bios_mem_release(&x.t), 0);

    // One request data byte: its chunk is followed by the response list's
    // chunk table, which must be aligned for its records.
    TyxoCore y;
    y.k.AddWindow(0x7F000000, 0x100000);
    // The reservation has to be in place before Load, which is where the driver takes the window
    // and sets up the pool.
    y.k.reservation = true;
    y.k.reservationWindow = {0x7F000000, 0x100000};
    y.Load();
    ASSERT_EQ(y.t.bios_mem_engine, 1);
    y.answer = [](uint8_t*, uint8_t*, uint8_t* out) { Put64(out + 8, 8); };
    std::vector<uint8_t> req = TyxoCore::Request(0x8203, 6, 47), resp(46 + 8);
    Put64(&req[38], 1);
    uint32_t produced = 0;
    ASSERT_EQ(y.Execute(req, 47, resp, 46 + 8, &produced), 0);
    EXPECT_EQ(produced, 46u + 8u);
    auto list = ReadDescriptorList(&y.seen.at(0).outBytes[16], 8, 4080);
    ASSERT_EQ(list.size(), 1u);
    // Without rounding, the single data byte would leave the blocks allocated after it at odd
    // addresses.
    EXPECT_EQ(list[0].phys % 8, 0u);
    EXPECT_EQ(y.t.BIOSMem_root->pNext, nullptr);
    // The driver keeps the reserved window while it is loaded, so the check for outstanding
    // resources makes sense only after the unload.
    vahtyxo_unload(&y.t);
    EXPECT_EQ(y.k.Outstanding(), 0);
}

TEST(VahTyxoPool, ReservedWindowServesRequests)
{
    TyxoCore x;
    x.k.AddWindow(0x7F000000, 0x400000);
    x.k.reservation = true;
    x.k.reservationWindow = {0x7F000000, 0x400000};
    x.Load();
    ASSERT_EQ(x.t.bios_mem_engine, 1);
    // A request of exactly 46 bytes has no request list, so the response data are the only chunked
    // part. At 3 MiB they exceed the 2 MiB limit of the page allocator and still fit the 4 MiB
    // window.
    std::vector<uint8_t> req = TyxoCore::Request(0x8203, 5, 46), resp(46 + (3u << 20));
    uint32_t produced = 0;
    ASSERT_EQ(x.Execute(req, 46, resp, (uint32_t)resp.size(), &produced), 0);
    const FwSeen& s = x.seen.at(0);
    // Control, data-in and data-out also come from the pool, so their physical addresses lie
    // within the window that ends at 0x7F400000.
    for (uint64_t p : {s.ctrl, s.in, s.out})
        EXPECT_TRUE(p >= 0x7F000000 && p < 0x7F400000);
    auto list = ReadDescriptorList(&s.outBytes[16], 8, 4080);
    ASSERT_EQ(list.size(), 1u) << "the pool is not held to 2 MiB chunks";
    EXPECT_EQ(list[0].len, 3u << 20);
    EXPECT_EQ(x.t.BIOSMem_root->pNext, nullptr);
    vahtyxo_unload(&x.t);
    EXPECT_EQ(x.k.Outstanding(), 0);
}

}  // namespace
