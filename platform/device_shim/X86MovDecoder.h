// Decoder of the 32-bit moves that touch a trapped register window: mov r32,
// r/m32 (8B /r), mov r/m32, r32 (89 /r) and mov r/m32, imm32 (C7 /0), with an
// optional REX prefix (64-bit code only), ModRM, SIB and displacement. The
// faulting address itself comes from the signal; the decoder gives what the
// instruction moves and how long it is.
#pragma once

#include <stddef.h>
#include <stdint.h>

enum MovKind { MOV_LOAD, MOV_STORE_REGISTER, MOV_STORE_IMMEDIATE };

struct MovAccess {
    MovKind kind;
    unsigned reg;  // register number 0-15 (eax, ecx, edx, ebx, esp, ebp, esi, edi, r8d-r15d)
    uint32_t immediate;
    size_t length;  // bytes of the whole instruction
};

// False for any other instruction, a 64-bit or 16-bit operand size, a
// register operand instead of memory, or an instruction longer than avail.
bool DecodeMov32(const uint8_t* code, size_t avail, bool longMode, MovAccess& out);
