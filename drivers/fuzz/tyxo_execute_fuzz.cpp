// libFuzzer target: one execute ioctl of vahtyxo with request, lengths,
// scatter lists, firmware answer and an allocation failure from the input.
#include "FuzzExecute.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    drvfuzz::Input in{data, size};
    static drvtest::FakeKernel k;
    k.Reset();
    k.acpiExists = 1;
    drvfuzz::ExecuteOnce(k, in, false);
    return 0;
}
