/*
 * Packs and unpacks LZMA sections by wrapping the one-call functions of the LZMA SDK. Encoding
 * writes the uncompressed size behind the property bytes, and decoding reads it back first to
 * check the caller's room. The optional x86 filter runs before compression and after
 * decompression, so both sides must agree on the flag. Memory for the SDK and for the encoded
 * result comes from the same pair of allocation functions.
 */
#include "EdkLzma.h"

#include <climits>
#include <cstdlib>
#include <cstring>

extern "C" {
#include "LzmaDec.h"
#include "LzmaEnc.h"
}

namespace {

ISzAlloc s_Alloc = {SzAlloc, SzFree};

// Builds the number from the highest byte down, independent of alignment and host byte order: 10
// 27 followed by six zero bytes gives 0x2710, or 10000.
uint64_t Le64(const unsigned char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = v << 8 | p[i];
    return v;
}

// Converts the whole buffer in place in one call, with position and state starting at 0. Encoding
// and decoding need this same start to cancel out.
void ConvertAll(char* data, long size, int encoding)
{
    uint32_t state = 0;
    x86_Convert(reinterpret_cast<uint8_t*>(data), static_cast<size_t>(size), 0, &state, encoding);
}

}  // namespace

// Null for a size of 0 looks like a failed allocation, so callers here ask only for sizes above 0.
void* EdkLzmaAlloc(size_t size)
{
    return size == 0 ? nullptr : malloc(size);
}

void EdkLzmaFree(void* p)
{
    free(p);
}

void* SzAlloc(void*, size_t size)
{
    return EdkLzmaAlloc(size);
}

void SzFree(void*, void* address)
{
    EdkLzmaFree(address);
}

int EdkLzmaGetInfo(const char* src, long srcSize, long* dstSize)
{
    if (!dstSize)
        return SZ_ERROR_PARAM;
    *dstSize = 0;
    // The header takes 13 bytes, 5 of properties and 8 of size, so 12 or fewer cannot hold it.
    if (srcSize <= 12 || !src)
        return SZ_ERROR_INPUT_EOF;
    const uint64_t size = Le64(reinterpret_cast<const unsigned char*>(src) + EDK_LZMA_PROPS_SIZE);
    // All ones marks a stream of unknown size (ended by a marker), which
    // sections never hold; a size beyond long would be cut.
    if (size == ~static_cast<uint64_t>(0) || size > static_cast<uint64_t>(LONG_MAX))
        return SZ_ERROR_UNSUPPORTED;
    *dstSize = static_cast<long>(size);
    return SZ_OK;
}

int EdkLzmaDecode(const char* src, long srcSize, char* dst, long* dstSize, bool fUseF86Converter)
{
    if (srcSize <= 12)
        return SZ_ERROR_INPUT_EOF;
    if (!src || !dstSize)
        return SZ_ERROR_PARAM;
    long size = 0;
    const int res = EdkLzmaGetInfo(src, srcSize, &size);
    if (res != SZ_OK)
        return res;
    if (size == 0)
        return SZ_OK;
    // On entry *dstSize is the room in dst; it is checked before the decoder may write.
    if (*dstSize < size)
        return SZ_ERROR_MEM;
    if (!dst)
        return SZ_ERROR_PARAM;
    SizeT outLen = static_cast<SizeT>(*dstSize);
    SizeT inLen = static_cast<SizeT>(srcSize - EDK_LZMA_HEADER_SIZE);
    ELzmaStatus status;
    const SRes rc = LzmaDecode(reinterpret_cast<Byte*>(dst), &outLen,
                               reinterpret_cast<const Byte*>(src) + EDK_LZMA_HEADER_SIZE, &inLen,
                               reinterpret_cast<const Byte*>(src), EDK_LZMA_PROPS_SIZE, LZMA_FINISH_END, &status,
                               &s_Alloc);
    if (rc != SZ_OK)
        return rc;
    // The filter works on plain code, so it is undone only after the full output is there.
    if (fUseF86Converter)
        ConvertAll(dst, size, 0);
    *dstSize = size;
    return SZ_OK;
}

int EdkLzmaEncode(const char* src, long srcSize, char** dst, long* dstSize, bool fUseF86Converter)
{
    if (!dst || !dstSize || srcSize < 0 || (!src && srcSize > 0))
        return SZ_ERROR_PARAM;
    *dst = nullptr;
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    LzmaEncProps_Normalize(&props);

    // Leaves room for data that does not shrink: 1000000 bytes get 1050000 + 65536 = 1115536.
    const size_t room = static_cast<size_t>(srcSize) / 20 * 21 + 65536;
    *dst = static_cast<char*>(EdkLzmaAlloc(room));
    if (!*dst)
        return SZ_ERROR_MEM;
    uint64_t size = static_cast<uint64_t>(srcSize);
    for (int i = 0; i < 8; i++)
        (*dst)[EDK_LZMA_PROPS_SIZE + i] = static_cast<char>(size >> (8 * i));

    const Byte* input = reinterpret_cast<const Byte*>(src);
    char* copy = nullptr;
    // The filter changes its buffer in place and src is const, so it works on a copy.
    if (fUseF86Converter && srcSize > 0) {
        copy = static_cast<char*>(EdkLzmaAlloc(static_cast<size_t>(srcSize)));
        if (!copy)
            return SZ_ERROR_MEM;
        memcpy(copy, src, static_cast<size_t>(srcSize));
        ConvertAll(copy, srcSize, 1);
        input = reinterpret_cast<const Byte*>(copy);
    }
    SizeT outLen = room - EDK_LZMA_HEADER_SIZE;
    SizeT propsSize = EDK_LZMA_PROPS_SIZE;
    // Gives the encoder a valid address when an empty input comes with a null pointer.
    static const Byte s_empty = 0;
    const SRes rc = LzmaEncode(reinterpret_cast<Byte*>(*dst) + EDK_LZMA_HEADER_SIZE, &outLen,
                               input ? input : &s_empty, static_cast<SizeT>(srcSize), &props,
                               reinterpret_cast<Byte*>(*dst), &propsSize, 0, nullptr, &s_Alloc, &s_Alloc);
    // copy is null when no filter ran, which free accepts.
    EdkLzmaFree(copy);
    if (rc != SZ_OK)
        return rc;
    *dstSize = static_cast<long>(outLen + EDK_LZMA_HEADER_SIZE);
    return SZ_OK;
}
