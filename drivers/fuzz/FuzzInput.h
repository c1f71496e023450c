// A fuzz input read as a stream: bytes, and words of three bytes with the
// first byte lowest; 0 once the input is used up.
#pragma once

#include <cstddef>
#include <cstdint>

namespace drvfuzz {

struct Input {
    const uint8_t* p;
    size_t n;

    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    // One read per statement: the operands of a single expression are read
    // in no fixed order, and compilers differ in the one they choose.
    uint32_t Word()
    {
        const uint32_t b0 = Byte();
        const uint32_t b1 = Byte();
        const uint32_t b2 = Byte();
        return b0 | b1 << 8 | b2 << 16;
    }
};

}  // namespace drvfuzz
