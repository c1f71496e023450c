// Additive checksums and the CRC-32 of firmware structures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "WinTypes.h"

// Reflected CRC-32 table (polynomial 0x04C11DB7), all zero until first use.
extern UINT32 g_MscCrc32Table[256];

// None of the sums is complemented: a caller needing a zero-sum byte negates.
UINT8 MscChecksum8(const void* pData, size_t size);
UINT8 MscChecksumByte(const void* pData, size_t size);
UINT8 MscChkSumMake(unsigned char* pData, int nSize);
UINT32 MscChkSumUChar(char* pData, int nSize);
// Little-endian words; trailing bytes that do not fill a word are ignored.
UINT16 MscChecksum16(const void* pData, size_t size);
UINT16 MscChecksumShort(const void* pData, size_t size);
UINT32 MscChecksumDWord(unsigned int* pData, size_t size);

unsigned MscCrc32ReverseBits(unsigned v);
void MscCrc32InitializeTable();
// Runs the CRC-32 register crc over the data (no initial or final complement),
// for data that comes in pieces.
UINT32 MscCrc32Update(UINT32 crc, const void* pData, size_t size);
// CRC-32 of the data with the window [ulOfsReserved, ulOfsReserved +
// ulReservedSize) left out (ulReservedSize 0: no window). False on a null
// pointer or a size of 0; *pulCrc is then untouched.
bool MscCrc32Calculate(const void* pData, UINT32 ulDataSize, UINT32* pulCrc,
                       UINT32 ulOfsReserved, UINT32 ulReservedSize);
