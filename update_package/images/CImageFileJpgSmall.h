// JPEG files (ITU-T T.81): only the segment structure is read, to learn the resolution; the bytes stay unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "CImageFile.h"
#include "CStoreObj.h"
#include "CString.h"

class CImageFileJpgSmall : public CImageFile {
public:
    enum { HUFFMAN_TABLES = 32 };
    // (code length, code) -> symbol
    typedef std::map<std::pair<int, uint16_t>, uint8_t> HuffmanTable;

    CImageFileJpgSmall();
    CImageFileJpgSmall(const CImageFileJpgSmall& src) = default;
    virtual ~CImageFileJpgSmall();
    CImageFileJpgSmall& operator=(const CImageFileJpgSmall& src) = default;

    uint32_t Width() const override { return m_usWidth; }
    uint32_t Height() const override { return m_usHeight; }
    // False for files that cannot be read or are no well-formed JPEG; true with width and height 0
    // for JPEG files without a baseline frame (progressive, extended, lossless, arithmetic).
    bool Load(const char* path) override;
    bool Save(const char* path) const override;
    bool Save(CStoreObj& dst) const override;
    bool Assign(uint8_t* data, uint32_t size) override;
    uint32_t FileSizeGet() const override { return m_fValid ? m_ulSize : 0; }
    void DumpIt(int indent, CString& out) const override;

    // Name of a marker given as marker - 0xFFC0.
    static const char* segCode2Str(int code);
    // The next n bits (1 to 24) of the held bytes, most significant first; -1 at the end of the data.
    // The bit buffer is shared by all objects.
    int readBits(int n);

    bool IsValid() const { return m_fValid; }
    const HuffmanTable& HuffmanTableGet(int index) const { return m_HuffmanTables[index & (HUFFMAN_TABLES - 1)]; }

private:
    enum ESegStep { SEG_CONTINUE, SEG_END, SEG_ERROR };

    void cleanup();
    bool Parse();
    ESegStep SegmentStep();
    bool LengthRead(int& length);
    bool ByteRead(int& c);
    ESegStep FrameRead();
    ESegStep HuffmanRead();

    bool m_fValid;
    CStoreObjMem m_Data;
    uint32_t m_ulSize;
    uint16_t m_usWidth;
    uint16_t m_usHeight;
    std::array<uint8_t, 6> m_FrameHeader;
    std::vector<std::array<uint8_t, 3>> m_Components;
    std::array<HuffmanTable, HUFFMAN_TABLES> m_HuffmanTables;

    static uint32_t s_ulBitBuffer;
    static int s_nBitCount;
};
