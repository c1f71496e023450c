// DES (FIPS 46-3) on single 8-byte blocks, ECB form; chaining is the caller's business.
#pragma once

#include <cstdint>

class CDesQuick {
public:
    CDesQuick();
    explicit CDesQuick(const uint8_t* key);
    ~CDesQuick();
    CDesQuick(const CDesQuick& other);
    CDesQuick& operator=(const CDesQuick& other);

    // 8-byte key, bits numbered from the most significant bit of byte 0; parity bits are ignored.
    void KeySet(const uint8_t* key);
    // in and out may be the same buffer.
    uint8_t* Encode(const uint8_t* in, uint8_t* out) const;
    uint8_t* Decode(const uint8_t* in, uint8_t* out) const;
    // One block with a schedule of 16 rounds of two 24-bit halves.
    static uint8_t* Process(const uint8_t* in, uint8_t* out, const uint32_t* schedule);

    // 64-bit permutation through a table of 16 nibble positions x 16 values.
    static void permute(const uint8_t* in, const uint64_t* nibbleTable, uint8_t* out);
    static void desinit();
    static void p48init();

    static int16_t m_fDataReady;

private:
    uint32_t m_adwEncrypt[32];
    uint32_t m_adwDecrypt[32];

    static uint8_t m_s12[4096];
    static uint8_t m_s34[4096];
    static uint8_t m_s56[4096];
    static uint8_t m_s78[4096];
    static uint32_t m_p48a[256][2];
    static uint32_t m_p48b[256][2];
    static uint32_t m_p48c[256][2];
    static uint32_t m_p48d[256][2];
    static uint64_t m_aqwIp[16 * 16];
    static uint64_t m_aqwIpInv[16 * 16];
};
