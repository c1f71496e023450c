// Processor information ROM (PIROM) decoder, data format revisions 4 and
// earlier (R4) and 5 (R5): nine areas found through the header's offset bytes,
// each closed by a two's-complement checksum byte; values are big-endian.
// Only areas lying wholly inside the image are read.
#pragma once

#include <cstdio>

const unsigned short kCpuRomAreas = 9;
const unsigned short kCpuRomHeaderSize = 14;
// Header bytes 3 to 10: the offsets of areas 1 to 8 (0: absent).
const unsigned short kCpuRomAreaOffsets = 3;

class CPUROM {
public:
    CPUROM() : m_pData(nullptr), m_wSize(0) {}

    // -1 when the pointer is null or the image is shorter than the header, else 0.
    int ScanData(unsigned char* data, unsigned short size);
    static const char* sArea(unsigned short area);
    // The area's first byte; null when it is absent or not wholly inside the image.
    unsigned char* pArea(unsigned short area);
    unsigned short Size(unsigned short area);
    // Stored and computed checksum bytes; 0xFFFF (-1) for a missing or empty area.
    unsigned short Checksum(unsigned short area);
    unsigned short CalculatedChecksum(unsigned short area);
    // Fields of the area and its closing "Checksum" field; 0 when there are none.
    unsigned short NumberOfFields(unsigned short area);
    const char* sFieldName(unsigned short area, unsigned short field);
    const char* sFieldValue(unsigned short area, unsigned short field);
    // Report key lines of processor `index`; nothing when the image is refused.
    void SCD(FILE* fp, unsigned short index, unsigned char* data, unsigned short size);

private:
    unsigned char Revision() const { return m_pData[0]; }
    bool IsR4() const { return Revision() <= 4; }
    bool IsR5() const { return Revision() == 5; }

    unsigned char* m_pData;
    unsigned short m_wSize;
};
