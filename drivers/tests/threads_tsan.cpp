// Built with ThreadSanitizer on its own: two threads send firmware requests
// through one vahtyxo state and BIOS-API calls through one vahbapi state at
// the same time; the firmware checks that no two calls of one driver overlap
// (the two drivers are separate modules and may call it at the same time).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "FakeKernel.h"
extern "C" {
#include "vahtyxo_core.h"
}
// Both drivers name their entry points alike: use the link names.
#undef DrvOpen
#undef DrvRelease
#undef DrvDispatchIoctl
extern "C" {
#include "vahdev.h"
}

using drvtest::FakeKernel;

namespace {
// Drives one vahtyxo state and one vahbapi state from two threads and counts firmware calls of the
// same driver that overlap. Each worker builds its own buffers, registers them with both simulated
// kernels and issues 50 pairs of ioctls; the firmware callbacks pass through Enter, which does the
// overlap check. Main tears both states down after the joins, and any overlap, failure or resource
// still held makes the exit code 1.
std::atomic<int> g_tyxoInside{0};
std::atomic<int> g_bapiInside{0};
std::atomic<int> g_overlaps{0};
std::atomic<int> g_failures{0};

// fetch_add returns the count before the increment: the first caller gets 0, and a second one
// arriving before fetch_sub gets 1 and counts as an overlap. The volatile loop keeps each caller
// inside for a while, so missing serialisation has a chance to show.
void Enter(std::atomic<int>& inside)
{
    if (inside.fetch_add(1) != 0)
        ++g_overlaps;
    for (volatile int i = 0; i < 2000; ++i) {
    }
    inside.fetch_sub(1);
}
}  // namespace

int main()
{
    FakeKernel tk;
    tk.acpiExists = 1;
    tk.onAcpiCall = [&](uint64_t c, uint64_t, uint64_t) {
        Enter(g_tyxoInside);
        uint8_t* ctrl = tk.Phys(c, 1024);
        ctrl[2 + 4] = 1;
        return 0;
    };
    VAH_TYXO t;
    vahtyxo_init_state(&t, tk.Ops());
    vahtyxo_load(&t);

    // A second kernel keeps the resources and user ranges of the two drivers apart, so Outstanding
    // tells which one leaked.
    FakeKernel bk;
    BIOS_API_HEADER h;
    std::memset(&h, 0, sizeof(h));
    h.ulSignature = BIOS_API_SIGNATURE;
    h.ucVersion = 2;
    h.usApi64Ofs = 0x1000;
    std::memcpy(bk.LowMem() + BIOS_SEG_PHYS + 0x40, &h, sizeof(h));
    // Byte 5 of the header is still 0 while the 26 bytes are summed; storing the negated sum
    // brings the total to 0 modulo 256. A sum of 0x30, for example, stores 0xD0.
    bk.LowMem()[BIOS_SEG_PHYS + 0x45] = (uint8_t)-BiosApiChkSum(bk.LowMem() + BIOS_SEG_PHYS + 0x40, 26);
    bk.onFwCall = [&](void*, uint64_t, uint64_t, uint64_t) { Enter(g_bapiInside); };
    VAH_BAPI b;
    vahbapi_init_state(&b, bk.Ops());

    auto worker = [&](int id) {
        std::vector<uint8_t> req(4096 + 46, 0), resp(8192 + 46, 0), ctrlIn(1024, 0), ctrlOut(1024, 0);
        std::vector<uint8_t> dIn(100000, (uint8_t)id), dOut(100000);
        uint32_t produced = 0;
        req[0] = 0x03;
        req[1] = 0x82;
        req[2] = 5;
        // The request is 46 bytes longer than this value, which goes in at offset 38.
        uint64_t reqData = 4096;
        std::memcpy(&req[38], &reqData, 8);
        TYXO_EXECUTE blk{FakeKernel::U(req.data()), FakeKernel::U(resp.data()), FakeKernel::U(&produced),
                         (uint32_t)req.size(), (uint32_t)resp.size()};
        DRV_BAPI_CONTROL call;
        std::memset(&call, 0, sizeof(call));
        call.Requ.pucCtrlIn = FakeKernel::U(ctrlIn.data());
        call.Requ.ulSzCtrlIn = 1024;
        call.Requ.pucCtrlOut = FakeKernel::U(ctrlOut.data());
        call.Requ.ulSzCtrlOut = 1024;
        call.Requ.pucDataIn = FakeKernel::U(dIn.data());
        call.Requ.ulSzDataIn = (uint32_t)dIn.size();
        call.Requ.pucDataOut = FakeKernel::U(dOut.data());
        call.Requ.ulSzDataOut = (uint32_t)dOut.size();
        call.Requ.ulUseMap = 1;
        // Both workers add to the same two kernels. Neither clears the ranges, because
        // ClearUserRanges would also remove those the other worker is still using.
        for (auto* v : {&req, &resp, &ctrlIn, &ctrlOut})
            tk.AddUserRange(v->data(), v->size());
        tk.AddUserRange(&blk, sizeof(blk));
        tk.AddUserRange(&produced, sizeof(produced));
        for (auto* v : {&ctrlIn, &ctrlOut, &dIn, &dOut})
            bk.AddUserRange(v->data(), v->size());
        bk.AddUserRange(&call, sizeof(call));
        if (vahbapi_DrvOpen(&b) != 0)
            ++g_failures;
        for (int i = 0; i < 50; ++i) {
            // A return of 0 is not enough: the produced length must also be the full 8192 + 46 =
            // 8238 bytes.
            if (vahtyxo_DrvDispatchIoctl(&t, IOCTL_TYXO_EXECUTE, FakeKernel::U(&blk)) != 0 || produced != resp.size())
                ++g_failures;
            // The BIOS-API call can return 0 and still report an error in usStatus, so both are
            // checked.
            if (vahbapi_DrvDispatchIoctl(&b, BIOS_API_IOC_CALL, FakeKernel::U(&call)) != 0 || call.Data.usStatus != 0)
                ++g_failures;
        }
        vahbapi_DrvRelease(&b);
    };
    std::thread a(worker, 1), c(worker, 2);
    a.join();
    c.join();
    // Teardown comes after both joins, since the workers use the states, and before Outstanding is
    // read, since a state may hold a mapping until its exit call.
    vahtyxo_unload(&t);
    vahbapi_exit_state(&b);
    std::printf("overlaps %d, failures %d, outstanding %d/%d\n", g_overlaps.load(), g_failures.load(),
                tk.Outstanding(), bk.Outstanding());
    return g_overlaps || g_failures || tk.Outstanding() || bk.Outstanding() ? 1 : 0;
}
