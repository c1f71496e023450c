// LZMA-compressed EFI sections: 5 property bytes, the 64-bit uncompressed
// size, then the LZMA stream without end marker; optionally x86-filtered.
// Results are the LZMA SDK's codes (0 success).
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    EDK_LZMA_HEADER_SIZE = 13,
    EDK_LZMA_PROPS_SIZE = 5,
};

int EdkLzmaGetInfo(const char* src, long srcSize, long* dstSize);
// The room *dstSize must equal the announced size: the stream has no end marker.
int EdkLzmaDecode(const char* src, long srcSize, char* dst, long* dstSize, bool fUseF86Converter);
// The caller releases *dst with EdkLzmaFree whenever it is not null, also after a failure.
int EdkLzmaEncode(const char* src, long srcSize, char** dst, long* dstSize, bool fUseF86Converter);
void* EdkLzmaAlloc(size_t size);
void EdkLzmaFree(void* p);
void* SzAlloc(void* p, size_t size);
void SzFree(void* p, void* address);

// The x86 branch converter (CALL/JMP targets made absolute when encoding).
// state carries the converter between calls; returns the bytes processed.
size_t x86_Convert(uint8_t* data, size_t size, uint32_t ip, uint32_t* state, int encoding);
