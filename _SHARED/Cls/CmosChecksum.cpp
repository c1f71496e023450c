/*
 * Computes the two CMOS checksums from bytes the caller supplies. The plain sum stands by itself.
 * Both CRC functions hand CrcOverTokens a reader for their own CMOS layout; it takes the start
 * value from the "BCPNV " record, walks the "$NVT" entries, fetches the marked fields through the
 * reader and runs them through CalcCRC16. Nothing is kept between calls, and reads outside the
 * CMOS data are reported to g_trc.
 */
#include "CmosChecksum.h"

#include <cstring>
#include <functional>

#include "CZoltTrace.h"

namespace {

const uint32_t BCPNV_CRC_OFFSET = 17;  // start value of the CRC in the "BCPNV " record
const uint32_t NVT_HEADER_SIZE = 8;
const uint32_t NVT_ENTRY_SIZE = 3;

enum : uint8_t {
    TOKEN_CRC_LOCATION = 0x20,
    TOKEN_CHECKSUMMED = 0x10,
    TOKEN_MEDIA_MASK = 0x07,
};

typedef std::function<uint8_t(uint32_t ulMedia, uint32_t ulIndex)> CmosByteReader;

// 0xFFFF reports an unusable image. A CRC that took in at least one field can't equal it, as
// CalcCRC16 leaves bit 15 clear; a table without a counted field returns the start value
// unchanged.
uint16_t CrcOverTokens(const char* pszSignature, uint8_t* pImage, uint32_t ulImageSz, bool fAllMedia,
                       const CmosByteReader& readByte, uint16_t* pusCrcOffset, uint16_t* pusCrcMedia)
{
    if (!pImage)
        return 0xFFFF;
    const uint8_t* pRec = FindToken(reinterpret_cast<const uint8_t*>("BCPNV "), pImage, ulImageSz);
    if (!pRec)
        return 0xFFFF;
    uint32_t ulRec = static_cast<uint32_t>(pRec - pImage);
    // pRec lies inside the image, so the subtraction can't wrap; 19 bytes must remain to cover the
    // start value at 17 and 18.
    if (ulImageSz - ulRec < BCPNV_CRC_OFFSET + 2) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Internal", "BCPNV record cut by the image end",
                     "offset=0x%x, image size=0x%x", ulRec, ulImageSz);
        return 0xFFFF;
    }
    uint16_t usCrc = static_cast<uint16_t>(pRec[BCPNV_CRC_OFFSET] | pRec[BCPNV_CRC_OFFSET + 1] << 8);

    const uint8_t* pTable = FindToken(reinterpret_cast<const uint8_t*>("$NVT"), pImage, ulImageSz);
    if (!pTable)
        return 0xFFFF;
    // The t + 3 bound keeps both the 4-byte end mark comparison and the 3-byte entry inside the
    // image.
    for (uint32_t t = static_cast<uint32_t>(pTable - pImage) + NVT_HEADER_SIZE;
         t + 3 < ulImageSz && memcmp(pImage + t, "$TVN", 4) != 0; t += NVT_ENTRY_SIZE) {
        uint8_t ucFlags = pImage[t];
        // The low 12 bits are a bit address, the top 4 the width less one: 0x31A5 means 4 bits
        // from bit 0x1A5, which is bit 5 of byte 0x34.
        uint16_t usWord = static_cast<uint16_t>(pImage[t + 1] | pImage[t + 2] << 8);
        uint32_t ulAddr = usWord & 0xFFF;
        uint32_t ulWidth = (usWord >> 12) + 1u;
        uint32_t ulMedia = ucFlags & TOKEN_MEDIA_MASK;

        if ((ucFlags & TOKEN_CRC_LOCATION) && ulAddr != 0x170 && ulAddr != 0x168 && ulWidth != 8) {
            if (pusCrcOffset)
                *pusCrcOffset = static_cast<uint16_t>(ulAddr >> 3);
            if (pusCrcMedia)
                *pusCrcMedia = static_cast<uint16_t>(ulMedia);
        }
        if ((ucFlags & TOKEN_CHECKSUMMED) && (fAllMedia || ulMedia == 0)) {
            uint32_t ulFirst = ulAddr >> 3;
            uint32_t ulBit = ulAddr & 7;
            uint32_t ulLast = ulFirst + (ulBit + ulWidth - 1) / 8;
            uint32_t v = 0;
            for (uint32_t j = ulFirst; j <= ulLast; ++j)
                v |= static_cast<uint32_t>(readByte(ulMedia, j)) << (8 * (j - ulFirst));
            // The left shift drops the bits above the field, the right shift those below: bit 5
            // with width 4 shifts by 23, then 28.
            uint32_t f = (v << (32 - ulBit - ulWidth)) >> (32 - ulWidth);
            usCrc = CalcCRC16(static_cast<uint8_t>(usCrc & 0xFF), static_cast<uint16_t>(f & 0xFF));
            usCrc = CalcCRC16(static_cast<uint8_t>(usCrc & 0xFF), static_cast<uint16_t>((f >> 8) & 0xFF));
        }
    }
    return usCrc;
}

void OutOfRange(const char* pszSignature, uint32_t ulMedia, uint32_t ulIndex)
{
    g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Internal", "", "Cmos token (Media 0x%x, Addr 0x%x) out of range.\n",
                 ulMedia, ulIndex);
}

}  // namespace

uint16_t CmosStdChecksum(uint8_t* buf, uint16_t len)
{
    uint16_t usSum = 0;
    for (uint16_t i = 0; buf && i < len; ++i)
        usSum = static_cast<uint16_t>(usSum + buf[i]);
    return usSum;
}

const uint8_t* FindToken(const uint8_t* token, const uint8_t* buf, uint32_t len)
{
    if (!token || !buf || !*token)
        return nullptr;
    size_t n = strlen(reinterpret_cast<const char*>(token));
    if (n > len)
        return nullptr;
    for (uint32_t i = 0; i + n <= len; ++i) {
        if (memcmp(buf + i, token, n) == 0)
            return buf + i;
    }
    return nullptr;
}

uint16_t CalcCRC16(uint8_t ucData, uint16_t usCrc)
{
    uint16_t x = static_cast<uint16_t>(usCrc ^ ucData);
    for (int i = 0; i < 8; ++i) {
        // XORing with 0xA001 clears the bit 15 just set, so the step equals (x >> 1) ^ 0x2001, and
        // x = 1 gives 0x2001. A stock CRC-16 routine would give other results.
        if (x & 1)
            x = static_cast<uint16_t>(((x >> 1) | 0x8000) ^ 0xA001);
        else
            x = static_cast<uint16_t>(x >> 1);
    }
    return x;
}

uint16_t CmosCrcChecksum(uint8_t* pImage, uint32_t ulImageSz, uint8_t* pCmos, uint32_t ulCmosSz,
                         uint16_t* pusCrcOffset)
{
    const char* pszSig = __PRETTY_FUNCTION__;
    auto readByte = [&](uint32_t ulMedia, uint32_t j) -> uint8_t {
        if (pCmos && j < ulCmosSz)
            return pCmos[j];
        OutOfRange(pszSig, ulMedia, j);
        return 0;
    };
    return CrcOverTokens(pszSig, pImage, ulImageSz, false, readByte, pusCrcOffset, nullptr);
}

uint16_t CmosCrcChecksumPhoenix(uint8_t* pImage, uint32_t ulImageSz, PCMOSRAW pCmosRaw, uint16_t* pusCrcOffset,
                                uint16_t* pusCrcMedia)
{
    const char* pszSig = __PRETTY_FUNCTION__;
    auto readByte = [&](uint32_t ulMedia, uint32_t j) -> uint8_t {
        // The token's 3-bit medium is the index, so the array needs all eight entries.
        const CMOSRAW* pRaw = pCmosRaw ? &pCmosRaw[ulMedia] : nullptr;
        if (pRaw && pRaw->pucData && pRaw->ulFirst <= j && j <= pRaw->ulLast)
            return pRaw->pucData[j - pRaw->ulFirst];
        OutOfRange(pszSig, ulMedia, j);
        return 0;
    };
    return CrcOverTokens(pszSig, pImage, ulImageSz, true, readByte, pusCrcOffset, pusCrcMedia);
}
