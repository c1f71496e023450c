// A vahtyxo core over the simulated machine, with a firmware that records
// what it received and answers as the test sets it up.
#pragma once

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "FakeKernel.h"
extern "C" {
#include "vahtyxo_core.h"
}

namespace drvtest {

// Runs vahtyxo requests from user buffers to a recorded firmware call and back. Execute registers
// the request, response, length word and control block as user memory and dispatches the ioctl;
// the ACPI callback set in the constructor lands in Firmware, which appends a snapshot to seen,
// lets answer edit the buffers in place and returns acpiResult. Tests set answer, acpiResult and
// the kernel's settings first, call Load, then Execute, and read seen afterwards.
inline void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline uint16_t Get16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline uint32_t Get32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint64_t Get64(const uint8_t* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }

// What one firmware call saw: the three buffers as they were handed over.
struct FwSeen {
    uint64_t ctrl = 0, in = 0, out = 0;
    std::vector<uint8_t> ctrlBytes, inBytes, outBytes;
};

class TyxoCore {
public:
    explicit TyxoCore(bool acpi = true)
    {
        k.acpiExists = acpi ? 1 : 0;
        // The callback holds this, so the fixture has to stay at one address while the core can
        // call the firmware.
        k.onAcpiCall = [this](uint64_t c, uint64_t i, uint64_t o) { return Firmware(c, i, o); };
        vahtyxo_init_state(&t, k.Ops());
    }
    ~TyxoCore() { vahtyxo_unload(&t); }

    void Load() { vahtyxo_load(&t); }

    int Firmware(uint64_t c, uint64_t i, uint64_t o)
    {
        FwSeen s;
        s.ctrl = c;
        s.in = i;
        s.out = o;
        // Phys gives null unless the whole range is present, so the control block needs 1024 bytes
        // behind it and the other two buffers 4096 each.
        s.ctrlBytes.assign(k.Phys(c, 1024), k.Phys(c, 1024) + 1024);
        s.inBytes.assign(k.Phys(i, 4096), k.Phys(i, 4096) + 4096);
        s.outBytes.assign(k.Phys(o, 4096), k.Phys(o, 4096) + 4096);
        // Stored before answer runs, so seen shows what was handed over and not what the firmware
        // wrote back.
        seen.push_back(s);
        if (answer)
            answer(k.Phys(c, 1024), k.Phys(i, 4096), k.Phys(o, 4096));
        return acpiResult;
    }

    // One execute ioctl with user buffers registered as user memory.
    int Execute(std::vector<uint8_t>& req, uint32_t reqLen, std::vector<uint8_t>& resp, uint32_t respLen,
                uint32_t* produced)
    {
        TYXO_EXECUTE blk;
        blk.ullRequest = FakeKernel::U(req.data());
        blk.ullResponse = FakeKernel::U(resp.data());
        blk.ullProducedLength = FakeKernel::U(produced);
        blk.ulRequestLength = reqLen;
        blk.ulResponseLength = respLen;
        k.AddUserRange(&blk, sizeof(blk));
        // The range covers the vector's real size, not reqLen, so a test can claim more bytes than
        // user memory holds.
        k.AddUserRange(req.data(), req.size());
        k.AddUserRange(resp.data(), resp.size());
        k.AddUserRange(produced, sizeof(*produced));
        int rc = (int)DrvDispatchIoctl(&t, IOCTL_TYXO_EXECUTE, FakeKernel::U(&blk));
        // Drops every registered range, including those a test added itself; blk dies on return
        // and must not stay registered.
        k.ClearUserRanges();
        return rc;
    }

    static std::vector<uint8_t> Request(uint16_t cat, uint16_t fn, size_t len)
    {
        // At least 64 bytes exist even for a shorter len; with len 10, only bytes 4 to 9 carry the
        // pattern and the rest stay 0.
        std::vector<uint8_t> r(len < 64 ? 64 : len, 0);
        Put16(&r[0], cat);
        Put16(&r[2], fn);
        for (size_t i = 4; i < len; ++i)
            r[i] = (uint8_t)(i * 7 + 1);
        // The pattern would leave a nonzero 64-bit value at offset 38; it is cleared only when all
        // eight bytes, 38 to 45, lie within len.
        if (len >= 46)
            Put64(&r[38], 0);
        return r;
    }

    FakeKernel k;
    VAH_TYXO t;
    std::vector<FwSeen> seen;
    std::function<void(uint8_t* ctrl, uint8_t* in, uint8_t* out)> answer;
    int acpiResult = 0;
};

}  // namespace drvtest
