// Little-endian fields of the buffers the request tests read back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZqBytes.h"

namespace fwrequesttest {

inline uint16_t At16(const zqtest::Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }

inline uint32_t At32(const zqtest::Bytes& b, size_t at)
{
    return At16(b, at) | static_cast<uint32_t>(At16(b, at + 2)) << 16;
}

inline uint64_t At64(const zqtest::Bytes& b, size_t at)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | b.at(at + i);
    return v;
}

}  // namespace fwrequesttest
