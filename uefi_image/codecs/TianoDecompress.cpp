// Decoder of the UEFI compression format. Every table read from the stream is
// checked before it is used, so corrupted data ends as a bad table and never
// reads or writes outside the tables, the input or the output.
#include <cstring>
#include <new>

#include "CZoltTrace.h"
#include "IntelTianoCompress.h"

namespace {

// Decodes the 8-byte header and the Huffman blocks behind it into a buffer of the original size.
// The public entry points check sizes and pointers, zero the scratch area and call DecodeRun,
// which fills the bit buffer and starts Decode. Decode asks DecodeC for a literal or a length and
// DecodeP for the distance; DecodeC also loads fresh tables at the start of a block. The state
// lives in the scratch area, and once mBadTableFlag is set there decoding stops.
typedef IntelTianoCompress::SCRATCH_DATA::Core SD;

const UINT32 BITBUFSIZ = 32;
const UINT32 NC = IntelTianoCompress::NC;
const UINT32 NT = IntelTianoCompress::NT;
const UINT32 MAXNP = IntelTianoCompress::MAXNP;
const UINT32 CBIT = 9;
const UINT32 TBIT = 5;
const UINT32 THRESHOLD = 3;
const UINT32 NODES = 2 * NC - 1;

static_assert(sizeof(IntelTianoCompress::SCRATCH_DATA) == IntelTianoCompress::SCRATCH_SIZE,
              "the scratch area has the size callers allocate");

UINT32 Le32(const UINT8* p)
{
    return static_cast<UINT32>(p[0]) | static_cast<UINT32>(p[1]) << 8 | static_cast<UINT32>(p[2]) << 16 |
           static_cast<UINT32>(p[3]) << 24;
}

// Shifts n bits (at most 32) out of the bit buffer and refills it; bytes past
// CompSize read as zero.
void FillBuf(SD* sd, UINT32 n)
{
    // The 64-bit detour makes a shift by 32 well defined, as needed for the first fill.
    sd->mBitBuf = static_cast<UINT32>(static_cast<UINT64>(sd->mBitBuf) << n);
    while (n > sd->mBitCount) {
        n -= sd->mBitCount;
        // mSubBitBuf may still contain bits that were used before. They fall on places that
        // already hold the same bits, or are cut off, so the OR changes nothing.
        sd->mBitBuf |= static_cast<UINT32>(static_cast<UINT64>(sd->mSubBitBuf) << n);
        if (sd->mCompSize > 0) {
            sd->mCompSize--;
            sd->mSubBitBuf = sd->mSrcBase[sd->mInBuf++];
        } else {
            sd->mSubBitBuf = 0;
        }
        sd->mBitCount = 8;
    }
    sd->mBitCount = static_cast<UINT16>(sd->mBitCount - n);
    sd->mBitBuf |= sd->mSubBitBuf >> sd->mBitCount;
}

UINT32 GetBits(SD* sd, UINT32 n)
{
    // Without this, n = 0 would shift a 32-bit value by 32, which is undefined.
    if (n == 0)
        return 0;
    const UINT32 v = sd->mBitBuf >> (BITBUFSIZ - n);
    FillBuf(sd, n);
    return v;
}

// Lookup table of tableBits bits plus a tree for the longer codes. False when
// a length is above 16 or the lengths do not fill the code space exactly.
bool MakeTable(SD* sd, UINT32 numChar, const UINT8* bitLen, UINT32 tableBits, UINT16* table)
{
    UINT32 count[17] = {0};
    UINT32 weight[17];
    UINT32 start[18];
    for (UINT32 i = 0; i < numChar; i++) {
        if (bitLen[i] > 16)
            return false;
        count[bitLen[i]]++;
    }
    start[1] = 0;
    // Start of each length's codes, left-aligned to 16 bits. A complete code ends at exactly
    // 65536; too many codes exceed it, and missing ones, or no lengths at all, fall short.
    for (UINT32 i = 1; i <= 16; i++)
        start[i + 1] = start[i] + (count[i] << (16 - i));
    if (start[17] != (1u << 16))
        return false;

    const UINT32 juBits = 16 - tableBits;
    // Short codes are rescaled to table slots: in an 8-bit table a code of length 3 fills 2^5 = 32
    // of them.
    for (UINT32 i = 1; i <= tableBits; i++) {
        start[i] >>= juBits;
        weight[i] = 1u << (tableBits - i);
    }
    for (UINT32 i = tableBits + 1; i <= 16; i++)
        weight[i] = 1u << (16 - i);

    const UINT32 tableSize = 1u << tableBits;
    // Slots shared by longer codes must begin at 0, which marks a place without a node below.
    for (UINT32 i = start[tableBits + 1] >> juBits; i < tableSize; i++)
        table[i] = 0;

    // Tree nodes are numbered from numChar on, so a single comparison separates them from symbols.
    UINT32 avail = numChar;
    const UINT32 mask = 1u << (15 - tableBits);
    for (UINT32 ch = 0; ch < numChar; ch++) {
        const UINT32 len = bitLen[ch];
        if (len == 0)
            continue;
        const UINT32 nextCode = start[len] + weight[len];
        if (len <= tableBits) {
            for (UINT32 i = start[len]; i < nextCode; i++)
                table[i] = static_cast<UINT16>(ch);
        } else {
            // The first tableBits bits select the slot, and the loop goes one tree level down per
            // further bit, creating nodes on the way. Meeting a symbol or an invalid number on the
            // path means a bad table.
            UINT32 k = start[len];
            UINT16* p = &table[k >> juBits];
            for (UINT32 i = len - tableBits; i != 0; i--) {
                if (*p == 0) {
                    if (avail >= NODES)
                        return false;
                    sd->mRight[avail] = sd->mLeft[avail] = 0;
                    *p = static_cast<UINT16>(avail++);
                }
                if (*p < numChar || *p >= NODES)
                    return false;
                p = (k & mask) ? &sd->mRight[*p] : &sd->mLeft[*p];
                k <<= 1;
            }
            *p = static_cast<UINT16>(ch);
        }
        start[len] = nextCode;
    }
    return true;
}

// Follows the tree below a lookup-table entry; bits are taken from the bit
// buffer beyond the tableBits already used.
UINT32 WalkTree(const SD* sd, UINT32 val, UINT32 numChar, UINT32 tableBits)
{
    UINT32 mask = 1u << (BITBUFSIZ - 1 - tableBits);
    while (val >= numChar && val < NODES && mask) {
        val = (sd->mBitBuf & mask) ? sd->mRight[val] : sd->mLeft[val];
        mask >>= 1;
    }
    return val;
}

// Reads the code-length or position-set table. False for a bad table.
bool ReadPTLen(SD* sd, UINT32 nn, UINT32 nbit, UINT32 special)
{
    const UINT32 number = GetBits(sd, nbit);
    if (number == 0) {
        const UINT32 c = GetBits(sd, nbit);
        if (c >= nn)
            return false;
        // One symbol stands for all codes. Its length is 0, so decoding it consumes no input.
        for (UINT32 i = 0; i < 256; i++)
            sd->mPTTable[i] = static_cast<UINT16>(c);
        memset(sd->mPTLen, 0, nn);
        return true;
    }
    if (number > nn)
        return false;
    UINT32 i = 0;
    while (i < number) {
        UINT32 c = sd->mBitBuf >> (BITBUFSIZ - 3);
        // From 7 on, each further one bit adds 1 until a zero ends the length: 1110 is 7 and 11110
        // is 8. FillBuf then removes c - 3 bits, the closing zero included.
        if (c == 7) {
            UINT32 mask = 1u << (BITBUFSIZ - 1 - 3);
            while (mask & sd->mBitBuf) {
                mask >>= 1;
                c++;
            }
            if (c > 16)
                return false;
        }
        FillBuf(sd, c < 7 ? 3 : c - 3);
        sd->mPTLen[i++] = static_cast<UINT8>(c);
        // After the third code-length entry, 2 bits give a number of zero lengths that were left
        // out. The position table passes a value i never reaches.
        if (i == special) {
            UINT32 zeros = GetBits(sd, 2);
            if (i + zeros > nn)
                return false;
            while (zeros-- > 0)
                sd->mPTLen[i++] = 0;
        }
    }
    while (i < nn)
        sd->mPTLen[i++] = 0;
    return MakeTable(sd, nn, sd->mPTLen, 8, sd->mPTTable);
}

bool ReadCLen(SD* sd)
{
    const UINT32 number = GetBits(sd, CBIT);
    if (number == 0) {
        const UINT32 c = GetBits(sd, CBIT);
        if (c >= NC)
            return false;
        memset(sd->mCLen, 0, NC);
        for (UINT32 i = 0; i < 4096; i++)
            sd->mCTable[i] = static_cast<UINT16>(c);
        return true;
    }
    if (number > NC)
        return false;
    UINT32 i = 0;
    while (i < number) {
        // Depends on the code-length table that the preceding ReadPTLen call left in mPTTable and
        // mPTLen.
        UINT32 c = WalkTree(sd, sd->mPTTable[sd->mBitBuf >> (BITBUFSIZ - 8)], NT, 8);
        if (c >= NT)
            return false;
        FillBuf(sd, sd->mPTLen[c]);
        // Symbols 0 to 2 are zero runs of 1, of 3 to 18 and of 20 or more; larger ones mean length
        // c - 2. The run is checked against NC before it is written.
        if (c <= 2) {
            UINT32 zeros;
            if (c == 0)
                zeros = 1;
            else if (c == 1)
                zeros = GetBits(sd, 4) + 3;
            else
                zeros = GetBits(sd, CBIT) + 20;
            if (i + zeros > NC)
                return false;
            while (zeros-- > 0)
                sd->mCLen[i++] = 0;
        } else {
            sd->mCLen[i++] = static_cast<UINT8>(c - 2);
        }
    }
    while (i < NC)
        sd->mCLen[i++] = 0;
    return MakeTable(sd, NC, sd->mCLen, 12, sd->mCTable);
}

// The next literal/length code; reads the tables of a new block first. Sets
// the bad-table flag (and answers 0) when a table is corrupt.
UINT32 DecodeC(SD* sd)
{
    if (sd->mBlockSize == 0) {
        sd->mBlockSize = static_cast<UINT16>(GetBits(sd, 16));
        // The order matters: both ReadPTLen calls fill the same table, first for the code lengths
        // that ReadCLen needs, then for the positions that DecodeP uses throughout the block.
        if (!ReadPTLen(sd, NT, TBIT, 3) || !ReadCLen(sd) || !ReadPTLen(sd, MAXNP, sd->mPBit, 0xFFFFFFFFu)) {
            sd->mBadTableFlag = 1;
            return 0;
        }
    }
    sd->mBlockSize--;
    const UINT32 c = WalkTree(sd, sd->mCTable[sd->mBitBuf >> (BITBUFSIZ - 12)], NC, 12);
    if (c >= NC) {
        sd->mBadTableFlag = 1;
        return 0;
    }
    FillBuf(sd, sd->mCLen[c]);
    return c;
}

UINT32 DecodeP(SD* sd)
{
    const UINT32 val = WalkTree(sd, sd->mPTTable[sd->mBitBuf >> (BITBUFSIZ - 8)], MAXNP, 8);
    if (val >= MAXNP) {
        sd->mBadTableFlag = 1;
        return 0;
    }
    FillBuf(sd, sd->mPTLen[val]);
    // The symbol is the bit length of the value, whose top bit is implied: symbol 3 with the bits
    // 01 gives 4 + 1 = 5.
    if (val > 1)
        return (1u << (val - 1)) + GetBits(sd, val - 1);
    return val;
}

void Decode(SD* sd)
{
    UINT8* const dst = sd->mDstBase;
    while (sd->mOutBuf < sd->mOrigSize) {
        const UINT32 c = DecodeC(sd);
        if (sd->mBadTableFlag)
            return;
        if (c < 256) {
            dst[sd->mOutBuf++] = static_cast<UINT8>(c);
            continue;
        }
        // Code 256 is length 3, the shortest match.
        const UINT32 len = c - (256 - THRESHOLD);
        const UINT32 back = DecodeP(sd);
        if (sd->mBadTableFlag)
            return;
        if (back >= sd->mOutBuf) {
            // Reaches back before the start of the output.
            sd->mBadTableFlag = 1;
            return;
        }
        // back is the distance less one, so 0 repeats the last byte written. Source and target may
        // overlap, so the copy must go byte by byte; it also stops at the original size if a match
        // runs past it.
        UINT32 from = sd->mOutBuf - back - 1;
        for (UINT32 i = 0; i < len && sd->mOutBuf < sd->mOrigSize; i++)
            dst[sd->mOutBuf++] = dst[from++];
    }
}

// One decoding run over a scratch area the caller has zeroed.
bool DecodeRun(SD* sd, const UINT8* src, UINT8* dst, UINT32 pbit)
{
    sd->mSrcBase = src + 8;
    sd->mDstBase = dst;
    sd->mCompSize = Le32(src);
    sd->mOrigSize = Le32(src + 4);
    sd->mPBit = static_cast<UINT16>(pbit);
    // Loads the first 4 bytes; from here on the next bit is always the top bit of mBitBuf.
    FillBuf(sd, BITBUFSIZ);
    Decode(sd);
    return sd->mBadTableFlag == 0;
}

}  // namespace

EFI_STATUS IntelTianoCompress::EfiGetInfo(UINT8* src, UINT32 srcSize, UINT32* dstSize)
{
    static const char kSig[] = "EFI_STATUS IntelTianoCompress::EfiGetInfo(UINT8* src, UINT32 srcSize, UINT32* dstSize)";
    g_trc.OutTV2(4, kSig, "Enter", "", "src=%p, srcSize=%u", static_cast<void*>(src), srcSize);
    EFI_STATUS status = EFI_SUCCESS;
    if (!src || !dstSize) {
        g_trc.OutTV2(1, kSig, "Internal", "Parameters missing", "src=%p, dstSize=%p", static_cast<void*>(src),
                     static_cast<void*>(dstSize));
        status = EFI_INVALID_PARAMETER;
    } else if (srcSize < 8) {
        status = EFI_INVALID_PARAMETER;
    } else {
        *dstSize = Le32(src + 4);
    }
    g_trc.OutTV2(4, kSig, "Leave", "", "status=0x%08x, *dstSize=%u", status, (dstSize && !status) ? *dstSize : 0u);
    return status;
}

EFI_STATUS IntelTianoCompress::EfiDecompress(UINT8* src, UINT32 srcSize, UINT8* dst, UINT32* dstSize, UINT32 version)
{
    static const char kSig[] =
        "EFI_STATUS IntelTianoCompress::EfiDecompress(UINT8* src, UINT32 srcSize, UINT8* dst, UINT32* dstSize, "
        "UINT32 version)";
    g_trc.OutTV2(4, kSig, "Enter", "", "src=%p, srcSize=%u, dst=%p, *dstSize=%u, version=%u", static_cast<void*>(src),
                 srcSize, static_cast<void*>(dst), dstSize ? *dstSize : 0u, version);
    UINT32 size = 0;
    EFI_STATUS status = EfiGetInfo(src, srcSize, &size);
    // Each check runs only while the earlier ones passed, so the first failure decides the status.
    if (status == EFI_SUCCESS && !dstSize)
        status = EFI_INVALID_PARAMETER;
    if (status == EFI_SUCCESS && *dstSize < size) {
        g_trc.OutTV2(1, kSig, "Internal", "BUFFER TOO SMALL", "required=%ld, provided=%ld", static_cast<long>(size),
                     static_cast<long>(*dstSize));
        *dstSize = size;
        status = EFI_BUFFER_TOO_SMALL;
    }
    // Decompress isn't given the source size, so the header is checked here. The 64-bit sum can't
    // wrap for a compressed size near 2^32.
    if (status == EFI_SUCCESS && static_cast<UINT64>(Le32(src)) + 8 > srcSize)
        status = EFI_INVALID_PARAMETER;
    if (status == EFI_SUCCESS) {
        UINT8* scratch = new (std::nothrow) UINT8[SCRATCH_SIZE];
        if (!scratch) {
            status = EFI_OUT_OF_RESOURCES;
        } else {
            status = Decompress(src, dst, scratch, version);
            delete[] scratch;
        }
    }
    g_trc.OutTV2(4, kSig, "Leave", "", "status=0x%08x", status);
    return status;
}

// dst must hold the original size from the header and scratch SCRATCH_SIZE bytes; neither can be
// checked here. An original size of 0 succeeds without touching dst, which may then be null.
EFI_STATUS IntelTianoCompress::Decompress(void* src, void* dst, void* scratch, UINT32 version)
{
    // Caller errors are answered, not asserted: the library runs inside a module host.
    if (!src || !scratch || (version != 1 && version != 2))
        return EFI_INVALID_PARAMETER;
    const UINT8* s = static_cast<const UINT8*>(src);
    if (Le32(s + 4) == 0)
        return EFI_SUCCESS;
    if (!dst)
        return EFI_INVALID_PARAMETER;
    memset(scratch, 0, SCRATCH_SIZE);
    SD* sd = &static_cast<SCRATCH_DATA*>(scratch)->s;
    // The versions differ only in the width of the position table's count: 4 bits for version 1, 5
    // for version 2.
    return DecodeRun(sd, s, static_cast<UINT8*>(dst), version == 1 ? 4 : 5) ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

// The scratch size is constant and is reported even when the call fails on src, dstSize or a short
// input.
bool UefiDecompressInfoGet(void* src, UINT32 srcSize, UINT32* dstSize, UINT32* scratchSize)
{
    if (scratchSize)
        *scratchSize = IntelTianoCompress::SCRATCH_SIZE;
    if (!src || !dstSize || srcSize < 8)
        return false;
    *dstSize = Le32(static_cast<const UINT8*>(src) + 4);
    return true;
}

// Has no version argument, so it tries the 5-bit setting first and the 4-bit one if that meets a
// bad table. dstSize must equal the original size exactly, unless that is 0.
bool UefiDecompress(void* src, UINT32 srcSize, void* dst, UINT32 dstSize, void* scratch, UINT32 scratchSize)
{
    if (!src || !scratch || scratchSize < IntelTianoCompress::SCRATCH_SIZE || srcSize < 8)
        return false;
    const UINT8* s = static_cast<const UINT8*>(src);
    const UINT32 origSize = Le32(s + 4);
    if (origSize == 0)
        return true;
    if (static_cast<UINT64>(Le32(s)) + 8 > srcSize || dstSize != origSize || !dst)
        return false;
    SD* sd = &static_cast<IntelTianoCompress::SCRATCH_DATA*>(scratch)->s;
    memset(scratch, 0, IntelTianoCompress::SCRATCH_SIZE);
    if (DecodeRun(sd, s, static_cast<UINT8*>(dst), 5))
        return true;
    // The failed attempt leaves its flag, counters and tables behind, so the scratch area is
    // zeroed again. The second attempt writes the output from its start.
    memset(scratch, 0, IntelTianoCompress::SCRATCH_SIZE);
    return DecodeRun(sd, s, static_cast<UINT8*>(dst), 4);
}
