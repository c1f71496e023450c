// SPD images: every getter of the facade and of every generation view over any
// input laid into the 608 bytes the decoders may read (zero-padded), without
// reading outside them.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "SpdDecodeAll.h"
#include "SpdLayout.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The timing dumps print; their text is not what is checked here.
    return freopen("/dev/null", "w", stdout) != nullptr ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t kReadable = SpdPos::kHighest + 1;
    std::unique_ptr<unsigned char[]> image(new unsigned char[kReadable]());
    memcpy(image.get(), data, size < kReadable ? size : kReadable);
    spdtest::DecodeAll(image.get(), true);
    return 0;
}
