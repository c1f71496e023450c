// CMOS checksums the BIOS checks at start-up: the standard 16-bit sum and the
// CRC over the fields that the BIOS image's token table marks as checksummed.
#pragma once

#include <cstdint>

#include "WinTypes.h"

// What one CMOS medium holds: bytes of the indexes ulFirst to ulLast, ulFirst at offset 0.
typedef struct tagCmosRaw {
    uint32_t ulReserved;
    uint32_t ulFirst;
    uint32_t ulLast;
    uint32_t ulSpare;
    uint8_t* pucData;
} CMOSRAW, *PCMOSRAW;

enum { CMOS_MEDIA_COUNT = 8 };

uint16_t CmosStdChecksum(uint8_t* buf, uint16_t len);
// First occurrence of the NUL-terminated token in the first len bytes of buf, or null.
const uint8_t* FindToken(const uint8_t* token, const uint8_t* buf, uint32_t len);
// One step of the BIOS's CRC (polynomial and carry as the firmware does them).
uint16_t CalcCRC16(uint8_t ucData, uint16_t usCrc);
// CRC over the checksummed fields of medium 0 in pCmos (ulCmosSz bytes; bytes
// behind them count as 0). 0xFFFF when the image lacks "BCPNV " or "$NVT";
// *pusCrcOffset receives the CMOS offset of the CRC when the table names it.
uint16_t CmosCrcChecksum(uint8_t* pImage, uint32_t ulImageSz, uint8_t* pCmos, uint32_t ulCmosSz,
                         uint16_t* pusCrcOffset);
// The same over the fields of every medium; pCmosRaw points to CMOS_MEDIA_COUNT entries.
uint16_t CmosCrcChecksumPhoenix(uint8_t* pImage, uint32_t ulImageSz, PCMOSRAW pCmosRaw, uint16_t* pusCrcOffset,
                                uint16_t* pusCrcMedia);
