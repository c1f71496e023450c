// libFuzzer target of the fuzz tree: one execute ioctl of vahtyxo with the
// firmware-reserved pool in use (a window of 1 MiB, or the size taken from
// the input), with request, lengths, scatter lists, firmware answer and an
// allocation failure from the input; every pool block is back after unload.
#include "../fuzz/FuzzExecute.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    drvfuzz::Input in{data, size};
    static drvtest::FakeKernel k;
    k.Reset();
    k.acpiExists = 1;
    const uint32_t window = 0x10000u + (in.Word() % 0x100000u);
    k.AddWindow(0x7F000000, window);
    k.reservation = true;
    k.reservationWindow = {0x7F000000, window};
    // Without an injected allocation failure the pool serves the requests.
    drvfuzz::ExecuteOnce(k, in, true);
    return 0;
}
