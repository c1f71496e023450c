/*
 * Holds a bitmap as file header, info header, colour table and pixel bytes, and writes them back
 * in that order. Load and Assign fill these parts from a stream or from memory and set m_fValid
 * last, so that saving, swapping and the size getters treat a half-filled object as empty. The
 * number of colours is not stored but derived from bfOffBits by ColorCountGet, so headers and
 * buffers must change together. The object owns both buffers; cleanup frees them, and a copy gets
 * buffers of its own.
 */
#include "CImageFileBmp.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "CZoltTrace.h"

namespace {

// 54 bytes, 14 and 40 in the bitmap format; also the smallest bfOffBits that is accepted.
const uint32_t kHeadersSize = sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER);

// Size of the rows of an uncompressed bitmap: each row padded to 32 bits; 0 when the dimensions make no image.
uint64_t UncompressedSize(const BITMAPINFOHEADER& ih)
{
    // A negative height is valid and marks rows stored from top to bottom, so only 0 is turned
    // down.
    if (ih.biWidth <= 0 || ih.biHeight == 0 || ih.biBitCount == 0)
        return 0;
    // Rounds the bits of a row up to whole 32-bit words: 10 pixels of 24 bits are 240 bits, (240 +
    // 31) / 32 = 8 words, so 32 bytes and not 30. The width is widened first to keep the product
    // from being cut to 32 bits.
    uint64_t row = (static_cast<uint64_t>(ih.biWidth) * ih.biBitCount + 31) / 32 * 4;
    // 64 bits wide, because the lowest 32-bit height has no positive counterpart in 32 bits.
    int64_t h = ih.biHeight;
    return row * static_cast<uint64_t>(h < 0 ? -h : h);
}

}  // namespace

CImageFileBmp::CImageFileBmp() : m_fValid(false), m_pColors(nullptr), m_pImage(nullptr), m_ulFileSize(0)
{
    memset(&m_FileHeader, 0, sizeof(m_FileHeader));
    memset(&m_InfoHeader, 0, sizeof(m_InfoHeader));
}

// Delegates to the default constructor first, because the assignment calls cleanup, which deletes
// both pointers and so needs them to be null.
CImageFileBmp::CImageFileBmp(const CImageFileBmp& src) : CImageFileBmp()
{
    *this = src;
}

CImageFileBmp::~CImageFileBmp()
{
    cleanup();
}

// Headers and m_ulFileSize keep their old values; m_fValid alone tells whether they count.
// Resetting the pointers allows repeated calls.
void CImageFileBmp::cleanup()
{
    delete[] m_pColors;
    delete[] m_pImage;
    m_pColors = nullptr;
    m_pImage = nullptr;
    m_fValid = false;
}

// Treats the space between the headers and the pixels as 4-byte colour entries: a bfOffBits of
// 1078 gives (1078 - 54) / 4 = 256, and 54 gives 0. Up to three bytes left over are not counted.
uint32_t CImageFileBmp::ColorCountGet() const
{
    return m_FileHeader.bfOffBits > kHeadersSize ? (m_FileHeader.bfOffBits - kHeadersSize) / 4 : 0;
}

bool CImageFileBmp::Load(const char* path)
{
    static const char* const s_szSig = "virtual bool CImageFileBmp::Load(const char*)";
    // The image held before is dropped even when the file cannot be opened.
    cleanup();
    FILE* fp = nullptr;
    int err = path ? _tfopen_s(&fp, path, "rb") : EINVAL;
    if (!fp) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Failed to open file for reading", "name='%s', err=%d '%s'",
                     path ? path : "<null>", err, strerror(err));
        return false;
    }
    CStoreObjFile file(fp);
    return Load(file);
}

// Reads from the current position of src, which need not be its start: sizes and offsets are taken
// relative to base. On failure the object is left without a valid image.
bool CImageFileBmp::Load(CStoreObj& src)
{
    static const char* const s_szSig = "virtual bool CImageFileBmp::Load(CStoreObj&)";
    cleanup();
    int64_t base = src.tell();
    size_t total = src.SizeGet();
    // With a total of 1000 and a base of 200, 800 bytes are available. A failed tell or a position
    // at the end gives 0 instead of a wrapped difference.
    uint64_t avail = base >= 0 && static_cast<uint64_t>(base) < total ? total - static_cast<uint64_t>(base) : 0;
    m_ulFileSize = avail > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(avail);

    if (src.fread(&m_FileHeader, sizeof(m_FileHeader), 1) != 1) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Failed to load bitmap file header", "%s", "");
        return false;
    }
    if (m_FileHeader.bfType != BMP_TYPE) {
        g_trc.OutTV2(1, s_szSig, "Internal", "invalid image type", "tye=0x%x, expected=0x4D42", m_FileHeader.bfType);
        return false;
    }
    if (src.fread(&m_InfoHeader, sizeof(m_InfoHeader), 1) != 1) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Failed to load bitmap info header", "%s", "");
        return false;
    }
    uint32_t ulOff = m_FileHeader.bfOffBits;
    // The lower bound keeps the pixels from overlapping the headers. The upper one limits the
    // colour table to bytes that exist and keeps avail - ulOff below from wrapping.
    if (ulOff < kHeadersSize || ulOff > avail) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Invalid color area size", "bfOffBits=%lu, file size=%llu",
                     static_cast<unsigned long>(ulOff), static_cast<unsigned long long>(avail));
        return false;
    }
    uint32_t ulColors = ColorCountGet();
    if (ulColors) {
        m_pColors = new (std::nothrow) RGBQUAD[ulColors];
        if (!m_pColors) {
            g_trc.OutTV2(1, s_szSig, "Internal", "Could not allocate color buffer", "count=%lu",
                         static_cast<unsigned long>(ulColors));
            return false;
        }
        if (src.fread(m_pColors, sizeof(RGBQUAD), ulColors) != ulColors) {
            g_trc.OutTV2(1, s_szSig, "Internal", "Failed to load bitmap colors", "count=%lu",
                         static_cast<unsigned long>(ulColors));
            cleanup();
            return false;
        }
    }
    // bfOffBits counts from the file header, so base is added. Seeking also skips the one to three
    // bytes that ColorCountGet leaves out.
    if (src.fseek(static_cast<long>(base + ulOff), SEEK_SET) != 0) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Failed to load bitmap image", "seek to offset %lu failed",
                     static_cast<unsigned long>(ulOff));
        cleanup();
        return false;
    }
    // Uncompressed bitmaps may leave the image size at 0; it is then worked out from the
    // dimensions, so 10 x 4 pixels of 24 bits give 32 * 4 = 128. The length of compressed data
    // cannot be derived that way.
    if (m_InfoHeader.biSizeImage == 0) {
        if (m_InfoHeader.biCompression != 0) {
            g_trc.OutTV2(1, s_szSig, "Internal", "Compressed image does not contain image size value",
                         "biCompression=%lu", static_cast<unsigned long>(m_InfoHeader.biCompression));
            cleanup();
            return false;
        }
        uint64_t ullSize = UncompressedSize(m_InfoHeader);
        if (ullSize == 0 || ullSize > UINT32_MAX) {
            g_trc.OutTV2(1, s_szSig, "Internal", "Invalid bitmap dimensions", "width=%ld, height=%ld, bits=%u",
                         static_cast<long>(m_InfoHeader.biWidth), static_cast<long>(m_InfoHeader.biHeight),
                         m_InfoHeader.biBitCount);
            cleanup();
            return false;
        }
        // Stored in the header because Save, the copy and the size getters take the pixel length
        // from there; a saved file therefore carries the computed size instead of 0.
        m_InfoHeader.biSizeImage = static_cast<uint32_t>(ullSize);
    }
    uint32_t ulImage = m_InfoHeader.biSizeImage;
    // Checked before allocating, so that a hostile size cannot ask for gigabytes.
    if (ulImage > avail - ulOff) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Failed to load bitmap image", "image size=%lu, bytes left=%llu",
                     static_cast<unsigned long>(ulImage), static_cast<unsigned long long>(avail - ulOff));
        cleanup();
        return false;
    }
    m_pImage = new (std::nothrow) uint8_t[ulImage];
    if (!m_pImage) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Could not allocate image buffer", "size=%lu",
                     static_cast<unsigned long>(ulImage));
        cleanup();
        return false;
    }
    if (src.fread(m_pImage, 1, ulImage) != ulImage) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Failed to load bitmap image", "size=%lu",
                     static_cast<unsigned long>(ulImage));
        cleanup();
        return false;
    }
    m_fValid = true;
    return true;
}

// Copies what it needs and leaves data with the caller. Sizes are checked before the first
// allocation, so the early returns have nothing to free. Unlike Load, it takes biSizeImage as it
// stands, even when it is 0.
bool CImageFileBmp::Assign(uint8_t* data, uint32_t size)
{
    static const char* const s_szSig = "virtual bool CImageFileBmp::Assign(uint8_t*, uint32_t)";
    cleanup();
    if (!data || size < sizeof(m_FileHeader)) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Failed to copy bitmap file header", "size=%lu",
                     static_cast<unsigned long>(size));
        return false;
    }
    memcpy(&m_FileHeader, data, sizeof(m_FileHeader));
    if (m_FileHeader.bfType != BMP_TYPE) {
        g_trc.OutTV2(1, s_szSig, "Internal", "invalid image type", "type=0x%x, expected=0x4D42", m_FileHeader.bfType);
        return false;
    }
    if (size < kHeadersSize) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Failed to copy bitmap info header", "size=%lu",
                     static_cast<unsigned long>(size));
        return false;
    }
    memcpy(&m_InfoHeader, data + sizeof(m_FileHeader), sizeof(m_InfoHeader));
    uint32_t ulOff = m_FileHeader.bfOffBits;
    if (ulOff < kHeadersSize || ulOff > size) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Invalid color area size", "bfOffBits=%lu, size=%lu",
                     static_cast<unsigned long>(ulOff), static_cast<unsigned long>(size));
        return false;
    }
    uint32_t ulImage = m_InfoHeader.biSizeImage;
    // The check above guarantees ulOff <= size, so the difference cannot wrap: a size of 1000 with
    // bfOffBits 54 leaves room for 946 image bytes. Further bytes behind the image are accepted
    // but not copied.
    if (ulImage > size - ulOff) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Invalid data area size", "biSizeImage=%lu, bytes left=%lu",
                     static_cast<unsigned long>(ulImage), static_cast<unsigned long>(size - ulOff));
        return false;
    }
    uint32_t ulColors = ColorCountGet();
    m_pColors = ulColors ? new (std::nothrow) RGBQUAD[ulColors] : nullptr;
    // At least one byte, so that a valid object has an image buffer even for a size of 0.
    m_pImage = new (std::nothrow) uint8_t[ulImage ? ulImage : 1];
    // One of the two allocations may have succeeded; cleanup frees it and skips the null one.
    if ((ulColors && !m_pColors) || !m_pImage) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Could not allocate image buffer", "size=%lu",
                     static_cast<unsigned long>(ulImage));
        cleanup();
        return false;
    }
    if (ulColors)
        memcpy(m_pColors, data + kHeadersSize, ulColors * sizeof(RGBQUAD));
    if (ulImage)
        memcpy(m_pImage, data + ulOff, ulImage);
    m_ulFileSize = size;
    m_fValid = true;
    return true;
}

bool CImageFileBmp::Save(const char* path) const
{
    static const char* const s_szSig = "virtual bool CImageFileBmp::Save(const char*) const";
    // Tested before SaveToPath, which opens the path with "wb" and would empty an existing file
    // before the other Save could refuse.
    if (!m_fValid) {
        g_trc.OutTV2(1, s_szSig, "Internal", "There is no valid data to save", "%s", "");
        return false;
    }
    return SaveToPath(path, s_szSig);
}

bool CImageFileBmp::Save(CStoreObj& dst) const
{
    static const char* const s_szSig = "virtual bool CImageFileBmp::Save(CStoreObj&) const";
    if (!m_fValid) {
        g_trc.OutTV2(1, s_szSig, "Internal", "There is no valid data to save", "%s", "");
        return false;
    }
    if (dst.fwrite(&m_FileHeader, sizeof(m_FileHeader), 1) != 1) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Failed to save bitmap file header", "%s", "");
        return false;
    }
    if (dst.fwrite(&m_InfoHeader, sizeof(m_InfoHeader), 1) != 1) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Failed to write bitmap info header", "%s", "");
        return false;
    }
    uint32_t ulColors = ColorCountGet();
    if (ulColors && dst.fwrite(m_pColors, sizeof(RGBQUAD), ulColors) != ulColors) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Failed to write color list", "count=%lu",
                     static_cast<unsigned long>(ulColors));
        return false;
    }
    static const uint8_t s_aucZero[4] = {};
    // Zeros fill the space between colour table and pixels, so that the pixels land at bfOffBits
    // again. The gap is the remainder of the division by 4 in ColorCountGet, at most 3, and so
    // fits s_aucZero: a bfOffBits of 57 gives no colours and a gap of 3.
    uint32_t ulGap = m_FileHeader.bfOffBits - kHeadersSize - ulColors * sizeof(RGBQUAD);
    uint32_t ulImage = m_InfoHeader.biSizeImage;
    if ((ulGap && dst.fwrite(s_aucZero, 1, ulGap) != ulGap) ||
        (ulImage && dst.fwrite(m_pImage, 1, ulImage) != ulImage)) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Failed to write bitmap image", "size=%lu",
                     static_cast<unsigned long>(ulImage));
        return false;
    }
    return true;
}

uint32_t CImageFileBmp::ImageSizeGet() const
{
    return m_fValid ? m_InfoHeader.biSizeImage : 0;
}

// The number of bytes Save writes: everything up to bfOffBits, then the pixels. m_ulFileSize
// differs when the source had more bytes behind the image.
uint32_t CImageFileBmp::FileSizeGet() const
{
    return m_fValid ? m_FileHeader.bfOffBits + m_InfoHeader.biSizeImage : 0;
}

void CImageFileBmp::SwapRB()
{
    if (!m_fValid)
        return;
    // Swaps the outer two bytes of each whole 3-byte group in place, so a second call restores the
    // data. A size of 8 gives two groups and leaves the last two bytes alone.
    uint32_t n = m_InfoHeader.biSizeImage / 3;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* p = m_pImage + 3 * i;
        uint8_t c = p[0];
        p[0] = p[2];
        p[2] = c;
    }
}

CImageFileBmp& CImageFileBmp::operator=(const CImageFileBmp& src)
{
    // Without this test cleanup would free the very buffers that are to be copied.
    if (&src == this)
        return *this;
    cleanup();
    // Copied before the allocations, because ColorCountGet reads the object's own m_FileHeader.
    m_FileHeader = src.m_FileHeader;
    m_InfoHeader = src.m_InfoHeader;
    m_ulFileSize = src.m_ulFileSize;
    // An invalid source has no image to copy; the target then takes over its headers and stays
    // invalid.
    if (!src.m_fValid)
        return *this;
    uint32_t ulColors = ColorCountGet();
    uint32_t ulImage = m_InfoHeader.biSizeImage;
    m_pColors = ulColors ? new (std::nothrow) RGBQUAD[ulColors] : nullptr;
    m_pImage = new (std::nothrow) uint8_t[ulImage ? ulImage : 1];
    if ((ulColors && !m_pColors) || !m_pImage) {
        g_trc.OutTV2(1, "virtual CImageFileBmp& CImageFileBmp::operator=(const CImageFileBmp&)", "Internal",
                     "Could not allocate image buffer", "size=%lu", static_cast<unsigned long>(ulImage));
        // A failed allocation does not throw: the caller gets back an object without a valid
        // image, and the old one is already gone.
        cleanup();
        return *this;
    }
    if (ulColors)
        memcpy(m_pColors, src.m_pColors, ulColors * sizeof(RGBQUAD));
    if (ulImage)
        memcpy(m_pImage, src.m_pImage, ulImage);
    m_fValid = true;
    return *this;
}

void CImageFileBmp::DumpIt(int indent, CString& out) const
{
    // Used as the precision of %.*s, which limits how many characters of s_sIndent are printed. A
    // negative precision would count as none and print the whole string, so it is raised to 0.
    int n = indent < 0 ? 0 : (indent > 80 ? 80 : indent);
    CString cs;
    cs.Format("%.*sCImageFileBmp(this=%p)\n", n, CStoreObj::s_sIndent, static_cast<const void*>(this));
    // Appended, so that out can gather the dumps of several objects.
    out += cs;
}
