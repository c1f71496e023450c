// The shim's decoder of the moves that touch a trapped register window.
#include <gtest/gtest.h>

#include <vector>

#include "X86MovDecoder.h"

namespace {

// One row of the table. The fields after ok are compared only when ok is true, so the zeros in the
// rejected rows are fillers and not expected output.
struct Case {
    const char* name;
    std::vector<uint8_t> code;
    bool longMode;
    bool ok;
    MovKind kind;
    unsigned reg;
    uint32_t immediate;
    size_t length;
};

TEST(DecodeMov32, FormsPrefixesAndAddressing)
{
    // Accepted rows can be checked by hand: in "immediate with disp32" one opcode byte, one ModRM
    // byte, four displacement and four immediate bytes make the length 10. In "REX.R, SIB and
    // disp8" the ModRM byte 0x4C holds register field 1, and REX.R adds 8, which gives register 9.
    const Case cases[] = {
        {"load (%rdx)", {0x8B, 0x02}, true, true, MOV_LOAD, 0, 0, 2},
        {"store (%rdx)", {0x89, 0x02}, true, true, MOV_STORE_REGISTER, 0, 0, 2},
        {"immediate with disp32", {0xC7, 0x87, 0x40, 0x00, 0x03, 0x00, 0x07, 0x00, 0x00, 0x00}, true, true,
         MOV_STORE_IMMEDIATE, 0, 7, 10},
        {"REX.R, SIB and disp8", {0x44, 0x8B, 0x4C, 0x24, 0x08}, true, true, MOV_LOAD, 9, 0, 5},
        {"REX.B, SIB and disp32", {0x41, 0x89, 0xB4, 0x24, 0x00, 0x01, 0x00, 0x00}, true, true, MOV_STORE_REGISTER, 6,
         0, 8},
        {"SIB without base", {0x42, 0x89, 0x04, 0x8D, 0x10, 0x00, 0x00, 0x00}, true, true, MOV_STORE_REGISTER, 0, 0, 8},
        {"RIP-relative", {0x8B, 0x05, 1, 2, 3, 4}, true, true, MOV_LOAD, 0, 0, 6},
        {"(%rbp) needs disp8", {0x8B, 0x45, 0xF8}, true, true, MOV_LOAD, 0, 0, 3},
        {"immediate through SIB", {0x41, 0xC7, 0x04, 0x24, 0x00, 0x00, 0x00, 0x80}, true, true, MOV_STORE_IMMEDIATE, 0,
         0x80000000u, 8},
        {"32-bit absolute", {0x8B, 0x15, 1, 2, 3, 4}, false, true, MOV_LOAD, 2, 0, 6},
        {"32-bit: 0x40 is no prefix", {0x40, 0x8B, 0x02}, false, false, MOV_LOAD, 0, 0, 0},
        {"REX.W is a 64-bit move", {0x48, 0x8B, 0x02}, true, false, MOV_LOAD, 0, 0, 0},
        {"register operand", {0x8B, 0xC2}, true, false, MOV_LOAD, 0, 0, 0},
        {"C7 /1 is no move", {0xC7, 0x4A, 0x04, 1, 0, 0, 0}, true, false, MOV_LOAD, 0, 0, 0},
        {"other opcode", {0x0B, 0x02}, true, false, MOV_LOAD, 0, 0, 0},
        {"cut displacement", {0x8B, 0x80, 0x40, 0x00}, true, false, MOV_LOAD, 0, 0, 0},
        {"cut immediate", {0xC7, 0x00, 0x01, 0x02, 0x03}, true, false, MOV_LOAD, 0, 0, 0},
        {"cut SIB", {0x8B, 0x04}, true, false, MOV_LOAD, 0, 0, 0},
        {"prefix only", {0x44}, true, false, MOV_LOAD, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MovAccess m{};
        // The exact size of the row goes in, so a cut row ends in the middle of its instruction
        // and must be refused. ASSERT leaves the test at the first mismatch, so later rows do not
        // run then.
        ASSERT_EQ(DecodeMov32(c.code.data(), c.code.size(), c.longMode, m), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.reg, c.reg);
        EXPECT_EQ(m.immediate, c.immediate);
        // In each accepted row the length covers the whole byte vector, prefix included.
        EXPECT_EQ(m.length, c.length);
    }
}

}  // namespace
