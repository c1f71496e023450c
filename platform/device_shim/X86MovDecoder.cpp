/*
 * Moves one cursor over the bytes in encoding order (prefix, opcode, ModRM, SIB, displacement,
 * immediate) and gives up at the first form it does not handle; only a true return leaves a
 * complete result in out.
 */
#include "X86MovDecoder.h"

bool DecodeMov32(const uint8_t* code, size_t avail, bool longMode, MovAccess& out)
{
    size_t at = 0;
    uint8_t rex = 0;
    if (avail == 0)
        return false;
    // In 32-bit code 0x40-0x4F are whole inc and dec instructions, not prefixes, so there they
    // fall through to the opcode test and are refused.
    if (longMode && (code[0] & 0xF0) == 0x40) {
        rex = code[0];
        at = 1;
        if (rex & 0x08)  // REX.W: a 64-bit move
            return false;
    }
    if (at + 2 > avail)
        return false;
    const uint8_t opcode = code[at++];
    const uint8_t modrm = code[at++];
    const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
    if (mod == 3)
        return false;
    if (opcode == 0xC7 && reg != 0)
        return false;
    if (opcode != 0x8B && opcode != 0x89 && opcode != 0xC7)
        return false;
    size_t displacement = mod == 1 ? 1 : mod == 2 ? 4 : 0;
    // rm 4 means a SIB byte follows: 8B 44 24 08 has mod 1 and rm 4, so 2 + 1 + 1 gives length 4.
    if (rm == 4) {
        if (at + 1 > avail)
            return false;
        const uint8_t sib = code[at++];
        if (mod == 0 && (sib & 7) == 5)  // no base: disp32
            displacement = 4;
    } else if (mod == 0 && rm == 5) {
        displacement = 4;  // disp32, RIP-relative in 64-bit code
    }
    at += displacement;
    if (opcode == 0xC7) {
        if (at + 4 > avail)
            return false;
        out.immediate = static_cast<uint32_t>(code[at]) | static_cast<uint32_t>(code[at + 1]) << 8 |
                        static_cast<uint32_t>(code[at + 2]) << 16 | static_cast<uint32_t>(code[at + 3]) << 24;
        at += 4;
    } else {
        out.immediate = 0;
    }
    if (at > avail)
        return false;
    out.kind = opcode == 0x8B ? MOV_LOAD : opcode == 0x89 ? MOV_STORE_REGISTER : MOV_STORE_IMMEDIATE;
    out.reg = reg | ((rex & 0x04) ? 8u : 0u);
    out.length = at;
    return true;
}
