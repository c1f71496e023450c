// libFuzzer target: one BIOS-API call of vahbapi with the call block, the
// control block, the data and an allocation failure from the input.
#include <cstring>
#include <vector>

#include "FakeKernel.h"
extern "C" {
#include "vahdev.h"
}

// The first 16 bytes steer the set-up. Everything from byte 16 on serves twice, as the caller's
// control block and as what the simulated firmware writes back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using drvtest::FakeKernel;
    // Bytes 0 to 15 are read below without further checks and size - 16 must not wrap; 24 also
    // leaves at least 8 bytes for the answer.
    if (size < 24)
        return 0;
    static FakeKernel k;
    k.Reset();
    // The header sits in the segment in one of a few shapes.
    BIOS_API_HEADER h;
    std::memset(&h, 0, sizeof(h));
    h.ulSignature = BIOS_API_SIGNATURE;
    h.ucVersion = data[0] & 3;
    h.usApi64Ofs = (uint16_t)(data[1] | data[2] << 8);
    uint8_t* seg = k.LowMem() + BIOS_SEG_PHYS;
    // Reset keeps the contents of low memory, so a header from the previous run would still be
    // found without this wipe.
    std::memset(seg, 0, BIOS_SEG_SIZE);
    std::memcpy(seg + 0x100 + data[3], &h, sizeof(h));
    // Byte 5 is still 0 when the sum is taken, so the negated sum balances it. With bit 0 of
    // data[4] set it stays 0.
    seg[0x100 + data[3] + 5] = (uint8_t)(data[4] & 1 ? 0 : -BiosApiChkSum(seg + 0x100 + data[3], 26));
    uint8_t flags = data[5];
    if (flags & 1)
        k.FailAttempt(1 + data[6]);
    if (flags & 2)
        k.FailContigAbove(2048u << (data[7] & 7));
    k.SetEgid(flags & 4 ? 1 : 0);
    k.SetApicBase(flags & 8 ? 0 : (1u << 11));

    uint32_t szIn = (data[8] | data[9] << 8 | (data[10] & 0x3) << 16);
    uint32_t szOut = (data[11] | data[12] << 8 | (data[13] & 0x3) << 16);
    // Both control sizes run from 1000 to 2020 bytes in steps of 4.
    uint32_t szCtrlIn = 1000 + data[14] * 4, szCtrlOut = 1000 + data[15] * 4;
    std::vector<uint8_t> ctrlIn(szCtrlIn), ctrlOut(szCtrlOut), dIn(szIn), dOut(szOut);
    std::memcpy(ctrlIn.data(), data + 16, std::min<size_t>(size - 16, ctrlIn.size()));
    std::vector<uint8_t> answer(data + 16, data + size);

    DRV_BAPI_CONTROL blk;
    std::memset(&blk, 0, sizeof(blk));
    blk.Requ.pucCtrlIn = FakeKernel::U(ctrlIn.data());
    blk.Requ.ulSzCtrlIn = szCtrlIn;
    blk.Requ.pucCtrlOut = FakeKernel::U(ctrlOut.data());
    blk.Requ.ulSzCtrlOut = szCtrlOut;
    // A null address keeps its size, so sizes without a buffer are tried too.
    blk.Requ.pucDataIn = flags & 16 ? 0 : FakeKernel::U(dIn.data());
    blk.Requ.ulSzDataIn = szIn;
    blk.Requ.pucDataOut = flags & 32 ? 0 : FakeKernel::U(dOut.data());
    blk.Requ.ulSzDataOut = szOut;
    blk.Requ.ulUseMap = flags & 64 ? 1 : 0;

    k.onFwCall = [&](void*, uint64_t ctrl, uint64_t out, uint64_t in) {
        uint8_t* c = k.Phys(ctrl, std::max(szCtrlIn, szCtrlOut));
        if (!c || (out && !k.Phys(out, 1)) || (in && !k.Phys(in, 1)))
            __builtin_trap();
        std::memcpy(c, answer.data(), std::min<size_t>(answer.size(), std::max(szCtrlIn, szCtrlOut)));
    };
    k.AddUserRange(&blk, sizeof(blk));
    k.AddUserRange(ctrlIn.data(), ctrlIn.size());
    // Flag 128 leaves the last 8 bytes unregistered, which cuts a full copy back to the user
    // short.
    k.AddUserRange(ctrlOut.data(), ctrlOut.size() - (flags & 128 ? 8 : 0));
    k.AddUserRange(dIn.data(), dIn.size());
    k.AddUserRange(dOut.data(), dOut.size());

    VAH_BAPI d;
    vahbapi_init_state(&d, k.Ops());
    DrvOpen(&d);
    long rc = DrvDispatchIoctl(&d, BIOS_API_IOC_CALL, FakeKernel::U(&blk));
    uint16_t st = blk.Data.usStatus;
    if (rc == 0 && st != 0 && st != 1 && st != 13 && st != 15 && st != 19)
        __builtin_trap();
    // Release and exit come before the count, so whatever is still allocated or mapped then was
    // left behind.
    DrvRelease(&d);
    vahbapi_exit_state(&d);
    if (k.Outstanding() != 0 || k.Raised())
        __builtin_trap();
    return 0;
}
