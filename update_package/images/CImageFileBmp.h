// Windows bitmap files (BITMAPFILEHEADER and the 40-byte BITMAPINFOHEADER).
#pragma once

#include <cstdint>

#include "CImageFile.h"
#include "CStoreObj.h"
#include "CString.h"

#pragma pack(push, 1)
typedef struct tagBITMAPFILEHEADER {
    uint16_t bfType;
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
} BITMAPFILEHEADER;

typedef struct tagBITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagRGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
} RGBQUAD;
#pragma pack(pop)

static_assert(sizeof(BITMAPFILEHEADER) == 14, "bitmap file header is 14 bytes");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "bitmap info header is 40 bytes");

class CImageFileBmp : public CImageFile {
public:
    enum : uint16_t { BMP_TYPE = 0x4D42 };  // "BM"

    CImageFileBmp();
    CImageFileBmp(const CImageFileBmp& src);
    virtual ~CImageFileBmp();

    bool Load(const char* path) override;
    bool Save(const char* path) const override;
    bool Save(CStoreObj& dst) const override;
    // Copies a bitmap from memory.
    bool Assign(uint8_t* data, uint32_t size) override;
    uint32_t FileSizeGet() const override;
    void DumpIt(int indent, CString& out) const override;

    virtual bool Load(CStoreObj& src);
    virtual uint32_t ImageSizeGet() const;
    virtual CImageFileBmp& operator=(const CImageFileBmp& src);

    // Exchanges red and blue of each whole 3-byte group of the pixel data.
    void SwapRB();
    void cleanup();

    bool IsValid() const { return m_fValid; }
    // The headers as they stand in the file; the module reads width and height here.
    const BITMAPFILEHEADER& FileHeaderGet() const { return m_FileHeader; }
    const BITMAPINFOHEADER& InfoHeaderGet() const { return m_InfoHeader; }
    const uint8_t* ImageGet() const { return m_pImage; }

private:
    uint32_t ColorCountGet() const;

    bool m_fValid;
    BITMAPFILEHEADER m_FileHeader;
    BITMAPINFOHEADER m_InfoHeader;
    RGBQUAD* m_pColors;
    uint8_t* m_pImage;
    uint32_t m_ulFileSize;
};
