/*
 * Sums bytes, words or dwords of a buffer and computes the reflected CRC-32. The CRC entry points
 * fill the lookup tables on first use and then run Crc32Bytes, which goes from carry-less
 * multiplication over 16-byte blocks to eight-byte table steps to single bytes, as length,
 * processor and byte order allow. These routes pass on the same 32-bit register, so they can
 * follow one another within a buffer.
 */
#include "MscCrc.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MSC_CRC_CLMUL 1
#endif

#include "CZoltTrace.h"

UINT32 g_MscCrc32Table[256];

namespace {

// Further tables for eight bytes a step; row k advances a byte by k more.
UINT32 s_Crc32Slice[8][256];

// Entry 0 is 0 in a filled table too, hence the OR with its neighbours. Row 7 is tested as well
// because the slices are filled after the main table.
bool TablesReady()
{
    return (g_MscCrc32Table[0] | g_MscCrc32Table[1] | g_MscCrc32Table[2] | g_MscCrc32Table[3]) != 0 &&
           s_Crc32Slice[7][1] != 0;
}

#ifdef MSC_CRC_CLMUL
bool HaveClmul()
{
    static const bool s_fHave = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return s_fHave;
}

// Lets the marked functions use these instructions without requiring them for the rest of the
// file; call them only after HaveClmul returned true.
#define MSC_CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

MSC_CLMUL_TARGET inline __m128i Load128(const unsigned char* q)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
}

// a times the constants k, added to the next block b.
MSC_CLMUL_TARGET inline __m128i Fold128(__m128i a, __m128i k, __m128i b)
{
    __m128i lo = _mm_clmulepi64_si128(a, k, 0x00);
    __m128i hi = _mm_clmulepi64_si128(a, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(hi, b), lo);
}

// Folds 64-byte blocks with carry-less multiplication (the reflected
// CRC-32's folding constants), then reduces to 32 bits (Barrett). n is a
// multiple of 16 and at least 64; crc is the running register.
MSC_CLMUL_TARGET UINT32 Crc32Clmul(const unsigned char* p, size_t n, UINT32 crc)
{
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4ull, 0x01c6e41596ull};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0ull, 0x00ccaa009eull};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124ull, 0x0000000000ull};
    alignas(16) static const uint64_t poly[] = {0x01db710641ull, 0x01f7011641ull};

    // XORing the register into the first four bytes has the same effect as starting the byte loop
    // with crc.
    __m128i x1 = _mm_xor_si128(Load128(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load128(p + 16);
    __m128i x3 = Load128(p + 32);
    __m128i x4 = Load128(p + 48);
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    p += 64;
    n -= 64;
    while (n >= 64) {
        x1 = Fold128(x1, x0, Load128(p));
        x2 = Fold128(x2, x0, Load128(p + 16));
        x3 = Fold128(x3, x0, Load128(p + 32));
        x4 = Fold128(x4, x0, Load128(p + 48));
        p += 64;
        n -= 64;
    }

    // Merges the four lanes in data order, each fold moving x1 on by 16 bytes. n is now 0, 16, 32
    // or 48, which the loop below uses up.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = Fold128(x1, x0, x2);
    x1 = Fold128(x1, x0, x3);
    x1 = Fold128(x1, x0, x4);
    while (n >= 16) {
        x1 = Fold128(x1, x0, Load128(p));
        p += 16;
        n -= 16;
    }

    // The remaining 128 bits shrink to 64 and then to 32; mask keeps the low dword of each 64-bit
    // half, and the result ends up in dword 1.
    __m128i mask = _mm_setr_epi32(~0, 0, ~0, 0);
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, mask);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);

    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_and_si128(x1, mask);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
    x2 = _mm_and_si128(x2, mask);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<UINT32>(_mm_extract_epi32(x1, 1));
}
#endif

inline UINT32 Crc32Bytes(UINT32 crc, const unsigned char* p, size_t n)
{
#ifdef MSC_CRC_CLMUL
    // With n = 100 the multiplication takes 96 bytes and the loops below the last 4. Under 64
    // bytes the four lanes can't be filled.
    if (n >= 64 && HaveClmul()) {
        size_t nBlocks = n & ~static_cast<size_t>(15);
        crc = Crc32Clmul(p, nBlocks, crc);
        p += nBlocks;
        n -= nBlocks;
    }
#endif
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (n && (reinterpret_cast<uintptr_t>(p) & 7)) {
        crc = g_MscCrc32Table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
        --n;
    }
    while (n >= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        // The register must meet the first four bytes, which are the low ones of w on a
        // little-endian machine. The first byte has seven more behind it and so uses row 7, the
        // last one the plain table.
        w ^= crc;
        crc = s_Crc32Slice[7][w & 0xFF] ^ s_Crc32Slice[6][(w >> 8) & 0xFF] ^
              s_Crc32Slice[5][(w >> 16) & 0xFF] ^ s_Crc32Slice[4][(w >> 24) & 0xFF] ^
              s_Crc32Slice[3][(w >> 32) & 0xFF] ^ s_Crc32Slice[2][(w >> 40) & 0xFF] ^
              s_Crc32Slice[1][(w >> 48) & 0xFF] ^ g_MscCrc32Table[w >> 56];
        p += 8;
        n -= 8;
    }
#endif
    while (n--)
        crc = g_MscCrc32Table[(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return crc;
}

}  // namespace

UINT8 MscChecksum8(const void* pData, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i)
        sum += p[i];
    return static_cast<UINT8>(sum);
}

UINT8 MscChecksumByte(const void* pData, size_t size)
{
    return MscChecksum8(pData, size);
}

UINT8 MscChkSumMake(unsigned char* pData, int nSize)
{
    // A negative size cast to size_t would become huge, so it is caught here.
    return nSize > 0 ? MscChecksum8(pData, static_cast<size_t>(nSize)) : 0;
}

UINT32 MscChkSumUChar(char* pData, int nSize)
{
    UINT32 sum = 0;
    for (int i = 0; i < nSize; ++i)
        sum += static_cast<unsigned char>(pData[i]);
    return sum;
}

UINT16 MscChecksum16(const void* pData, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += p[i] | (p[i + 1] << 8);
    return static_cast<UINT16>(sum);
}

UINT16 MscChecksumShort(const void* pData, size_t size)
{
    return MscChecksum16(pData, size);
}

// size counts bytes, not dwords. Building the values from bytes avoids any need for alignment and
// gives the same sum on either byte order.
UINT32 MscChecksumDWord(unsigned int* pData, size_t size)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pData);
    UINT32 sum = 0;
    for (size_t i = 0; i + 3 < size; i += 4)
        sum += static_cast<UINT32>(p[i]) | (static_cast<UINT32>(p[i + 1]) << 8) |
               (static_cast<UINT32>(p[i + 2]) << 16) | (static_cast<UINT32>(p[i + 3]) << 24);
    return sum;
}

unsigned MscCrc32ReverseBits(unsigned v)
{
    unsigned r = 0;
    for (int i = 0; i < 32; ++i) {
        r = (r << 1) | (v & 1);
        v >>= 1;
    }
    return r;
}

void MscCrc32InitializeTable()
{
    for (unsigned i = 0; i < 256; ++i) {
        // The index is reversed, divided by the unreflected polynomial and reversed back: 128
        // becomes 0x01000000, shifts up to 0x80000000, then turns into 0x04C11DB7, stored as
        // 0xEDB88320.
        unsigned c = MscCrc32ReverseBits(i);
        for (int k = 0; k < 8; ++k)
            c = (c << 1) ^ ((c & 0x80000000u) ? 0x04C11DB7u : 0);
        g_MscCrc32Table[i] = MscCrc32ReverseBits(c);
    }
    for (unsigned i = 0; i < 256; ++i) {
        UINT32 c = g_MscCrc32Table[i];
        // Each row runs the previous one through one more zero byte.
        for (int k = 1; k < 8; ++k) {
            c = g_MscCrc32Table[c & 0xFF] ^ (c >> 8);
            s_Crc32Slice[k][i] = c;
        }
    }
}

// Start with 0xFFFFFFFF, pass each result to the next call and invert the last one to get what
// MscCrc32Calculate returns for the joined data.
UINT32 MscCrc32Update(UINT32 crc, const void* pData, size_t size)
{
    if (!TablesReady())
        MscCrc32InitializeTable();
    return Crc32Bytes(crc, static_cast<const unsigned char*>(pData), size);
}

bool MscCrc32Calculate(const void* pData, UINT32 ulDataSize, UINT32* pulCrc, UINT32 ulOfsReserved,
                       UINT32 ulReservedSize)
{
    if (!pData || ulDataSize == 0 || !pulCrc) {
        g_trc.OutTV2(1, "bool MscCrc32Calculate(const VOID*, UINT32, UINT32*, UINT32, UINT32)", "Internal",
                     "Parameter error", "pData=%p, ulDataSize=%u, pulCrc=%p", pData, ulDataSize,
                     static_cast<void*>(pulCrc));
        return false;
    }
    if (!TablesReady())
        MscCrc32InitializeTable();

    const unsigned char* p = static_cast<const unsigned char*>(pData);
    UINT32 crc = 0xFFFFFFFFu;
    if (ulReservedSize == 0) {
        crc = Crc32Bytes(crc, p, ulDataSize);
    } else {
        // A window reaching past the end leaves only the bytes in front of it.
        uint64_t ofs = ulOfsReserved < ulDataSize ? ulOfsReserved : ulDataSize;
        // The sum is 64 bits wide because offset plus size may exceed 32. With 100 bytes, offset
        // 16 and size 4, bytes 0 to 15 and 20 to 99 are treated as adjacent; nothing stands in for
        // the gap.
        uint64_t behind = static_cast<uint64_t>(ulOfsReserved) + ulReservedSize;
        crc = Crc32Bytes(crc, p, static_cast<size_t>(ofs));
        if (behind < ulDataSize)
            crc = Crc32Bytes(crc, p + behind, static_cast<size_t>(ulDataSize - behind));
    }
    *pulCrc = crc ^ 0xFFFFFFFFu;
    return true;
}
