// Branch converter for x86 code: the 32-bit displacement of each E8 (CALL)
// and E9 (JMP) whose target looks near is turned into an absolute address
// when encoding and back when decoding, which makes code compress better.
#include "EdkLzma.h"

namespace {

// A displacement's top byte is 00 or FF for near targets.
inline bool IsNearMsByte(uint8_t b)
{
    return b == 0 || b == 0xFF;
}

// For a mask of the last three bytes that were opcode candidates: whether a
// conversion may follow, and which displacement byte must then be checked.
const uint8_t kMaskToAllowedStatus[8] = {1, 1, 1, 0, 1, 0, 0, 0};
const uint8_t kMaskToBitNumber[8] = {0, 1, 2, 2, 3, 3, 3, 3};

}  // namespace

size_t x86_Convert(uint8_t* data, size_t size, uint32_t ip, uint32_t* state, int encoding)
{
    size_t bufferPos = 0;
    uint32_t prevMask = *state & 0x7;
    if (size < 5)
        return 0;
    ip += 5;
    size_t prevPosT = static_cast<size_t>(0) - 1;
    for (;;) {
        uint8_t* p = data + bufferPos;
        uint8_t* const limit = data + size - 4;
        for (; p < limit; p++) {
            if ((*p & 0xFE) == 0xE8)
                break;
        }
        bufferPos = static_cast<size_t>(p - data);
        if (p >= limit)
            break;
        prevPosT = bufferPos - prevPosT;
        if (prevPosT > 3) {
            prevMask = 0;
        } else {
            prevMask = (prevMask << (static_cast<int>(prevPosT) - 1)) & 0x7;
            if (prevMask != 0) {
                const uint8_t b = p[4 - kMaskToBitNumber[prevMask]];
                if (!kMaskToAllowedStatus[prevMask] || IsNearMsByte(b)) {
                    prevPosT = bufferPos;
                    prevMask = ((prevMask << 1) & 0x7) | 1;
                    bufferPos++;
                    continue;
                }
            }
        }
        prevPosT = bufferPos;
        if (IsNearMsByte(p[4])) {
            uint32_t src = static_cast<uint32_t>(p[4]) << 24 | static_cast<uint32_t>(p[3]) << 16 |
                           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[1]);
            uint32_t dest;
            for (;;) {
                if (encoding)
                    dest = (ip + static_cast<uint32_t>(bufferPos)) + src;
                else
                    dest = src - (ip + static_cast<uint32_t>(bufferPos));
                if (prevMask == 0)
                    break;
                const int index = kMaskToBitNumber[prevMask] * 8;
                const uint8_t b = static_cast<uint8_t>(dest >> (24 - index));
                if (!IsNearMsByte(b))
                    break;
                src = dest ^ ((1u << (32 - index)) - 1);
            }
            p[4] = static_cast<uint8_t>(~(((dest >> 24) & 1) - 1));
            p[3] = static_cast<uint8_t>(dest >> 16);
            p[2] = static_cast<uint8_t>(dest >> 8);
            p[1] = static_cast<uint8_t>(dest);
            bufferPos += 5;
        } else {
            prevMask = ((prevMask << 1) & 0x7) | 1;
            bufferPos++;
        }
    }
    prevPosT = bufferPos - prevPosT;
    *state = (prevPosT > 3) ? 0 : ((prevMask << (static_cast<int>(prevPosT) - 1)) & 0x7);
    return bufferPos;
}
