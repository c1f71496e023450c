/*
 * Encrypts and decrypts single 8-byte blocks with DES, using lookup tables in place of bit-by-bit
 * permutations. The constructors build the shared static tables through desinit, KeySet turns a
 * key into two round-key schedules held in the object, and Encode and Decode run the same Process
 * with one schedule or the other. Between the initial and the final permutation Process keeps both
 * halves expanded to 48 bits, so a round consists of table lookups and XORs. The tables depend on
 * no key, but Process is static and relies on them, so desinit must have run before it is called
 * without an object.
 */
#include "CDesQuick.h"

#include <cstring>

namespace {

// FIPS 46-3 tables; bit 1 is the most significant bit of the first byte.
const uint8_t s_abIp[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
    62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
    57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
const uint8_t s_abIpInv[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
    38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
    36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
    34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
const uint8_t s_abE[48] = {
    32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
    12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
    22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
const uint8_t s_abP[32] = {
    16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
    2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
const uint8_t s_abPc1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
    10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
    63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
    14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const uint8_t s_abPc2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
    23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
    41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
    44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
const uint8_t s_abShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
const uint8_t s_abSBox[8][64] = {
    {14, 4,  13, 1,  2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0,  7,
     0,  15, 7,  4,  14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3,  8,
     4,  1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5,  0,
     15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7,  2,  13, 12, 0,  5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0,  1,  10, 6,  9,  11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,  9,  3,  2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3,  4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15,
     13, 8,  11, 5,  6,  15, 0,  3,  4,  7,  2,  12, 1,  10, 14, 9,
     10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14, 5,  2,  8,  4,
     3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9,  8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3,  0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7,  12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,
     13, 0,  11, 7,  4,  9,  1,  10, 14, 3,  5,  12, 2,  15, 8,  6,
     1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,  0,  5,  9,  2,
     6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8,  10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Output bit j (1-based, of outBits) takes input bit table[j-1] (1-based, of inBits).
uint64_t BitPermute(uint64_t in, int inBits, const uint8_t* table, int outBits)
{
    uint64_t out = 0;
    for (int j = 0; j < outBits; ++j) {
        out <<= 1;
        // Table entries run from 1 to inBits, so the shift stays within 0 to inBits - 1. Entry 58
        // of a 64-bit input shifts by 6; entry 32 of a 32-bit half shifts by 0 and takes its
        // lowest bit.
        out |= (in >> (inBits - table[j])) & 1;
    }
    return out;
}

uint8_t SBoxLookup(int box, unsigned six)
{
    // The outer two of the six bits choose the row, the inner four the column. For six = 27
    // (011011) the row is 1 and the column 13, which in the first box gives 5.
    unsigned row = ((six >> 4) & 2) | (six & 1);
    unsigned col = (six >> 1) & 15;
    return s_abSBox[box][row * 16 + col];
}

// E of a 32-bit half: 48 bits.
uint64_t Expand(uint32_t r) { return BitPermute(r, 32, s_abE, 48); }

// Inverse of E: the middle four bits of each 6-bit group.
uint32_t Compress(uint32_t hi, uint32_t lo)
{
    // hi and lo carry 24 bits each. E copies the edge bits of a group from its neighbours, so
    // dropping them loses nothing: group 0 occupies bits 47 to 42, and the shift by 43 brings its
    // bits 46 to 43 down to the nibble that goes to bit 28.
    uint64_t e = (static_cast<uint64_t>(hi) << 24) | lo;
    uint32_t r = 0;
    for (int k = 0; k < 8; ++k)
        r |= static_cast<uint32_t>((e >> (48 - 6 * k - 5)) & 15) << (28 - 4 * k);
    return r;
}

uint64_t Load64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return v;
}

void Store64(uint64_t v, uint8_t* p)
{
    // Fills from the last byte backwards, since the lowest eight bits of v belong to p[7]; Load64
    // uses the same order.
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// Tabulates what one nibble contributes to the permuted block, position 0 being the top nibble.
// Bits move independently of each other, so permute can OR sixteen contributions. Value 1 at
// position 15 sets input bit 64 alone; s_abIp sends it to output bit 25, so that entry is 1 << 39.
void NibbleTableBuild(const uint8_t* perm, uint64_t* table)
{
    for (int pos = 0; pos < 16; ++pos)
        for (int val = 0; val < 16; ++val)
            table[pos * 16 + val] = BitPermute(static_cast<uint64_t>(val) << (60 - 4 * pos), 64, perm, 64);
}

}  // namespace

int16_t CDesQuick::m_fDataReady = 0;
// These tables start as zeros without run-time initialisation, so an object constructed during
// static start-up can fill them and nothing clears them afterwards.
uint8_t CDesQuick::m_s12[4096];
uint8_t CDesQuick::m_s34[4096];
uint8_t CDesQuick::m_s56[4096];
uint8_t CDesQuick::m_s78[4096];
uint32_t CDesQuick::m_p48a[256][2];
uint32_t CDesQuick::m_p48b[256][2];
uint32_t CDesQuick::m_p48c[256][2];
uint32_t CDesQuick::m_p48d[256][2];
uint64_t CDesQuick::m_aqwIp[16 * 16];
uint64_t CDesQuick::m_aqwIpInv[16 * 16];

void CDesQuick::p48init()
{
    uint8_t* apbPair[4] = {m_s12, m_s34, m_s56, m_s78};
    for (int pair = 0; pair < 4; ++pair)
        for (unsigned x = 0; x < 4096; ++x)
            apbPair[pair][x] = static_cast<uint8_t>((SBoxLookup(2 * pair, x >> 6) << 4) | SBoxLookup(2 * pair + 1, x & 63));

    uint32_t(*apP48[4])[2] = {m_p48a, m_p48b, m_p48c, m_p48d};
    // Puts the byte of one S-box pair at its place in the 32-bit output, applies P and then E, and
    // splits the 48 bits into two 24-bit words. P and E are linear over XOR, so Process gets the
    // expanded round output by XORing the entries of the four pairs.
    for (int pair = 0; pair < 4; ++pair)
        for (unsigned v = 0; v < 256; ++v) {
            uint32_t sOut = static_cast<uint32_t>(v) << (24 - 8 * pair);
            uint64_t e = Expand(static_cast<uint32_t>(BitPermute(sOut, 32, s_abP, 32)));
            apP48[pair][v][0] = static_cast<uint32_t>(e >> 24);
            apP48[pair][v][1] = static_cast<uint32_t>(e & 0xFFFFFF);
        }
}

void CDesQuick::desinit()
{
    // A function-local static makes the one-time build safe on any thread.
    static const bool fBuilt = [] {
        NibbleTableBuild(s_abIp, m_aqwIp);
        NibbleTableBuild(s_abIpInv, m_aqwIpInv);
        p48init();
        return true;
    }();
    m_fDataReady = fBuilt;
}

CDesQuick::CDesQuick()
{
    desinit();
    // Until KeySet runs, both schedules are equal, so Encode and Decode do the same thing.
    memset(m_adwEncrypt, 0, sizeof(m_adwEncrypt));
    memset(m_adwDecrypt, 0, sizeof(m_adwDecrypt));
}

CDesQuick::CDesQuick(const uint8_t* key) : CDesQuick() { KeySet(key); }

CDesQuick::~CDesQuick() = default;

// Needs no desinit call: constructing the source object has already built the tables.
CDesQuick::CDesQuick(const CDesQuick& other) { *this = other; }

CDesQuick& CDesQuick::operator=(const CDesQuick& other)
{
    memcpy(m_adwEncrypt, other.m_adwEncrypt, sizeof(m_adwEncrypt));
    memcpy(m_adwDecrypt, other.m_adwDecrypt, sizeof(m_adwDecrypt));
    return *this;
}

void CDesQuick::KeySet(const uint8_t* key)
{
    uint64_t cd = BitPermute(Load64(key), 64, s_abPc1, 56);
    uint32_t c = static_cast<uint32_t>(cd >> 28) & 0xFFFFFFF;
    uint32_t d = static_cast<uint32_t>(cd) & 0xFFFFFFF;
    for (int round = 0; round < 16; ++round) {
        for (int n = 0; n < s_abShifts[round]; ++n) {
            // Rotates within 28 bits: 0x8000000 shifted left falls outside the mask and comes back
            // as 1 through c >> 27. The shift counts add up to 28, so both halves end where they
            // started.
            c = ((c << 1) | (c >> 27)) & 0xFFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0xFFFFFFF;
        }
        uint64_t k = BitPermute((static_cast<uint64_t>(c) << 28) | d, 56, s_abPc2, 48);
        m_adwEncrypt[2 * round] = static_cast<uint32_t>(k >> 24);
        m_adwEncrypt[2 * round + 1] = static_cast<uint32_t>(k & 0xFFFFFF);
    }
    // Decryption is the same cipher with the round keys reversed: round 0 takes words 30 and 31 of
    // the encryption schedule, and the order within a pair stays.
    for (int round = 0; round < 16; ++round) {
        m_adwDecrypt[2 * round] = m_adwEncrypt[2 * (15 - round)];
        m_adwDecrypt[2 * round + 1] = m_adwEncrypt[2 * (15 - round) + 1];
    }
}

uint8_t* CDesQuick::Encode(const uint8_t* in, uint8_t* out) const { return Process(in, out, m_adwEncrypt); }

uint8_t* CDesQuick::Decode(const uint8_t* in, uint8_t* out) const { return Process(in, out, m_adwDecrypt); }

void CDesQuick::permute(const uint8_t* in, const uint64_t* nibbleTable, uint8_t* out)
{
    // The whole input is loaded before Store64 writes, which is what lets in and out be one
    // buffer.
    uint64_t x = Load64(in);
    uint64_t r = 0;
    for (int pos = 0; pos < 16; ++pos)
        r |= nibbleTable[pos * 16 + ((x >> (60 - 4 * pos)) & 15)];
    Store64(r, out);
}

uint8_t* CDesQuick::Process(const uint8_t* in, uint8_t* out, const uint32_t* schedule)
{
    uint8_t block[8];
    permute(in, m_aqwIp, block);
    uint64_t x = Load64(block);
    // Both halves are kept in their expanded (E) form; E is linear, so each
    // round XORs the table results straight into the expanded half.
    uint64_t eL = Expand(static_cast<uint32_t>(x >> 32));
    uint64_t eR = Expand(static_cast<uint32_t>(x));
    uint32_t lHi = static_cast<uint32_t>(eL >> 24), lLo = static_cast<uint32_t>(eL & 0xFFFFFF);
    uint32_t rHi = static_cast<uint32_t>(eR >> 24), rLo = static_cast<uint32_t>(eR & 0xFFFFFF);
    for (int round = 0; round < 16; ++round) {
        // The lookups below stay under index 4096 because the halves and the schedule words hold
        // 24 bits; a schedule passed in directly must keep the upper eight bits of each word zero.
        uint32_t a = rHi ^ schedule[2 * round];
        uint32_t b = rLo ^ schedule[2 * round + 1];
        const uint32_t* f1 = m_p48a[m_s12[a >> 12]];
        const uint32_t* f2 = m_p48b[m_s34[a & 0xFFF]];
        const uint32_t* f3 = m_p48c[m_s56[b >> 12]];
        const uint32_t* f4 = m_p48d[m_s78[b & 0xFFF]];
        uint32_t nHi = lHi ^ f1[0] ^ f2[0] ^ f3[0] ^ f4[0];
        uint32_t nLo = lLo ^ f1[1] ^ f2[1] ^ f3[1] ^ f4[1];
        lHi = rHi;
        lLo = rLo;
        rHi = nHi;
        rLo = nLo;
    }
    // The halves are joined with r first, which undoes the exchange made by the last round. This
    // is what allows the same routine to decrypt.
    uint64_t pre = (static_cast<uint64_t>(Compress(rHi, rLo)) << 32) | Compress(lHi, lLo);
    Store64(pre, block);
    permute(block, m_aqwIpInv, out);
    return out;
}
