// One execute ioctl of vahtyxo driven by a fuzz input: request, lengths,
// scatter lists, the firmware's answer and an allocation failure come from
// the input; every allocation is back after unload.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "FakeKernel.h"
#include "FuzzInput.h"
extern "C" {
#include "vahtyxo_core.h"
}

namespace drvfuzz {

// bPoolExpected: the firmware-reserved pool of the kernel must serve the
// requests unless the input injects an allocation failure.
inline void ExecuteOnce(drvtest::FakeKernel& k, Input& in, bool bPoolExpected)
{
    using drvtest::FakeKernel;
    uint8_t flags = in.Byte();
    if (flags & 1)
        k.FailAttempt(2 + in.Byte());
    if (flags & 2)
        k.FailContigAbove(4096u << (in.Byte() & 7));
    VAH_TYXO t;
    vahtyxo_init_state(&t, k.Ops());
    vahtyxo_load(&t);
    if (bPoolExpected && !(flags & 1) && t.bios_mem_engine != 1)
        __builtin_trap();

    uint32_t reqLen = in.Word() % 70000, respLen = in.Word() % 70000;
    std::vector<uint8_t> req(reqLen + 64), resp(respLen + 64), arena(65536);
    size_t take = std::min(in.n / 2, req.size());
    std::memcpy(req.data(), in.p, take);
    in.p += take;
    in.n -= take;
    // Scatter entries point into the user arena when asked to.
    if (flags & 4) {
        for (uint8_t* buf : {req.data(), resp.data()}) {
            for (size_t e = 0; e < 8; ++e) {
                uint8_t* ent = buf + 46 + e * 16;
                if (ent + 16 > buf + 64 + std::min<size_t>(reqLen, respLen))
                    break;
                uint64_t a, l;
                std::memcpy(&a, ent, 8);
                std::memcpy(&l, ent + 8, 8);
                a = a % 3 == 0 ? 0 : FakeKernel::U(arena.data()) + (a % arena.size());
                std::memcpy(ent, &a, 8);
                l %= 20000;
                std::memcpy(ent + 8, &l, 8);
            }
        }
    }
    std::vector<uint8_t> answer(in.p, in.p + in.n);
    k.onAcpiCall = [&](uint64_t c, uint64_t i, uint64_t o) {
        uint8_t* ctrl = k.Phys(c, 1024);
        uint8_t* out = k.Phys(o, 4096);
        if (!ctrl || !out || !k.Phys(i, 4096))
            __builtin_trap();
        if (!answer.empty()) {
            std::memcpy(ctrl + 2, answer.data(), std::min<size_t>(answer.size(), 30));
            // The firmware may write anything below the lists.
            std::memcpy(out, answer.data(), std::min<size_t>(answer.size(), 16));
        }
        return answer.size() > 3 && answer[3] == 0xEE ? -5 : 0;
    };
    uint32_t produced = 0;
    TYXO_EXECUTE blk{FakeKernel::U(req.data()), FakeKernel::U(resp.data()), FakeKernel::U(&produced), reqLen,
                     respLen};
    k.AddUserRange(&blk, sizeof(blk));
    k.AddUserRange(req.data(), reqLen);
    k.AddUserRange(resp.data(), respLen);
    k.AddUserRange(arena.data(), arena.size() - (flags >> 4) * 1000);
    k.AddUserRange(&produced, sizeof(produced));
    long rc = DrvDispatchIoctl(&t, IOCTL_TYXO_EXECUTE, FakeKernel::U(&blk));
    if (rc == 0 && produced > respLen)
        __builtin_trap();
    vahtyxo_unload(&t);
    if (k.Outstanding() != 0)
        __builtin_trap();
}

}  // namespace drvfuzz
