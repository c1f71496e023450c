/*
 * Loads a JPEG file into memory, walks its marker segments for the baseline resolution and the
 * Huffman tables, and writes the same bytes out again. Load fills m_Data and runs Parse, which
 * repeats SegmentStep until the end marker or an error. SegmentStep hands frames and tables to
 * FrameRead and HuffmanRead and passes over other segments by their length. These methods share
 * the read position of m_Data, so each must leave it exactly on the next marker. m_fValid becomes
 * true only after a complete walk, and both Save methods depend on it.
 */
#include "CImageFileJpgSmall.h"

#include <cerrno>
#include <cstring>

#include "CZoltTrace.h"

namespace {

// The helpers of Parse trace under its signature too, so the message text and the file position
// tell which step failed.
const char* const s_szParseSig = "bool CImageFileJpgSmall::Parse()";

}  // namespace

// The unread bits are the low s_nBitCount bits of the buffer; higher bits are already used up and
// are masked off by readBits.
uint32_t CImageFileJpgSmall::s_ulBitBuffer = 0;
int CImageFileJpgSmall::s_nBitCount = 0;

CImageFileJpgSmall::CImageFileJpgSmall() : m_fValid(false), m_ulSize(0), m_usWidth(0), m_usHeight(0), m_FrameHeader{}
{
}

CImageFileJpgSmall::~CImageFileJpgSmall() {}

void CImageFileJpgSmall::cleanup()
{
    m_fValid = false;
    m_Data.cleanup();
    m_ulSize = 0;
    m_usWidth = m_usHeight = 0;
    m_FrameHeader.fill(0);
    m_Components.clear();
    for (HuffmanTable& t : m_HuffmanTables)
        t.clear();
}

bool CImageFileJpgSmall::Load(const char* path)
{
    static const char* const s_szSig = "virtual bool CImageFileJpgSmall::Load(const char*)";
    // Clearing first means that a failed load of a reused object leaves nothing of the earlier
    // image behind.
    cleanup();
    if (!path || !m_Data.LoadFrom(path)) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Failed to read file", "name='%s'", path ? path : "<null>");
        return false;
    }
    // The size is kept in 32 bits. A plain cast would wrap, and a file of exactly 4 GiB would
    // count as empty.
    m_ulSize = m_Data.SizeGet() > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(m_Data.SizeGet());
    if (!Parse()) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Not a valid JPEG file", "name='%s'", path);
        // Parse may have stored a resolution or tables before it met the error, for example in a
        // file with a good frame but no end marker. They must not outlive the failure.
        cleanup();
        return false;
    }
    m_fValid = true;
    return true;
}

bool CImageFileJpgSmall::Parse()
{
    if (m_ulSize == 0) {
        g_trc.OutTV2(1, s_szParseSig, "Internal", "No content available", "%s", "");
        return false;
    }
    // The check below looks at the bytes directly and does not move the read position, so the
    // first SegmentStep reads the start marker again.
    m_Data.fseek(0, SEEK_SET);
    // A JPEG file opens with its start-of-image marker.
    if (m_ulSize < 2 || m_Data.BaseAddressGet()[0] != 0xFF || m_Data.BaseAddressGet()[1] != 0xD8) {
        g_trc.OutTV2(1, s_szParseSig, "Internal", "Segment ID expected, not found.", "start of image missing");
        return false;
    }
    ESegStep step;
    // The loop ends for every input, because a step that continues has moved the position forward
    // by at least the two marker bytes.
    do {
        step = SegmentStep();
    } while (step == SEG_CONTINUE);
    return step == SEG_END;
}

bool CImageFileJpgSmall::ByteRead(int& c)
{
    // The value stays an int so that EOF remains distinct from the data byte 0xFF.
    c = m_Data.fgetc();
    return c != EOF;
}

// Reads the 16-bit big-endian length of a segment and checks that the segment lies within the data.
bool CImageFileJpgSmall::LengthRead(int& length)
{
    int hi, lo;
    if (!ByteRead(hi) || !ByteRead(lo)) {
        g_trc.OutTV2(1, s_szParseSig, "Internal", "Unexpected end of file", "file position %lld",
                     static_cast<long long>(m_Data.tell()));
        return false;
    }
    length = (hi << 8) | lo;
    // The length counts its own two bytes: 17 leaves a body of 15. The test for less than 2 must
    // come first, since a negative difference would turn into a huge size_t.
    if (length < 2 || static_cast<size_t>(length - 2) > m_Data.BytesToRead()) {
        g_trc.OutTV2(1, s_szParseSig, "Internal", "Segment length exceeds the file",
                     "file position %lld: length %d, bytes left %lu", static_cast<long long>(m_Data.tell() - 2),
                     length, static_cast<unsigned long>(m_Data.BytesToRead()));
        return false;
    }
    return true;
}

CImageFileJpgSmall::ESegStep CImageFileJpgSmall::SegmentStep()
{
    int64_t pos = m_Data.tell();
    // With two bytes known to be left, neither fgetc below can return EOF and spoil the marker
    // value.
    if (m_Data.BytesToRead() < 2) {
        g_trc.OutTV2(1, s_szParseSig, "Internal", "Unexpected end of file", "file position %lld",
                     static_cast<long long>(pos));
        return SEG_ERROR;
    }
    int hi = m_Data.fgetc();
    int lo = m_Data.fgetc();
    int marker = (hi << 8) | lo;
    // Past this check marker - 0xFFC0 lies between 0 and 0x3F.
    if (marker < 0xFFC0) {
        g_trc.OutTV2(1, s_szParseSig, "Internal", "Segment ID expected, not found.", "file position %lld: 0x%4.4X",
                     static_cast<long long>(pos), marker);
        return SEG_ERROR;
    }
    g_trc.OutTV2(4, s_szParseSig, "Internal", "Found segment", "file position %d: %s\n", static_cast<int>(pos),
                 segCode2Str(marker - 0xFFC0));
    int length = 0;
    switch (marker) {
    case 0xFFC0:
        return FrameRead();
    case 0xFFC4:
        return HuffmanRead();
    // The start marker has no length field, so nothing more is consumed.
    case 0xFFD8:
        return SEG_CONTINUE;
    case 0xFFD9:
        return SEG_END;
    case 0xFFDA: {
        // The entropy-coded data is not decoded: the end-of-image marker stands in the last two bytes.
        int64_t last = static_cast<int64_t>(m_Data.SizeGet()) - 2;
        // The seek may only go forward. In the four bytes FF D8 FF DA, last is 2 while the
        // position is already 4; seeking back would read the same scan marker again without end.
        if (last < m_Data.tell() || m_Data.fseek(static_cast<long>(last), SEEK_SET) != 0) {
            g_trc.OutTV2(1, s_szParseSig, "Internal", "Unexpected end of file", "file position %lld",
                         static_cast<long long>(m_Data.tell()));
            return SEG_ERROR;
        }
        return SEG_CONTINUE;
    }
    default:
        // Frame types other than baseline, such as 0xFFC2, are passed over here as well, which
        // leaves width and height at 0.
        if (!LengthRead(length))
            return SEG_ERROR;
        m_Data.skip(1, static_cast<size_t>(length - 2));
        return SEG_CONTINUE;
    }
}

CImageFileJpgSmall::ESegStep CImageFileJpgSmall::FrameRead()
{
    int length = 0;
    if (!LengthRead(length))
        return SEG_ERROR;
    size_t body = static_cast<size_t>(length - 2);
    // The body is compared first, so that a short segment cannot make fread take bytes of the next
    // one.
    if (body < m_FrameHeader.size() ||
        m_Data.fread(m_FrameHeader.data(), 1, m_FrameHeader.size()) != m_FrameHeader.size()) {
        g_trc.OutTV2(1, s_szParseSig, "Internal", "Unexpected end of SOF segment", "length=%d", length);
        return SEG_ERROR;
    }
    size_t count = m_FrameHeader[5];
    // The body must match exactly: 6 fixed bytes and 3 for each component, so 3 components need
    // 15. Anything else would leave the position off the next marker. LengthRead has already shown
    // that the body lies in the data, hence the unchecked reads below.
    if (m_FrameHeader.size() + 3 * count != body) {
        g_trc.OutTV2(1, s_szParseSig, "Internal", "Unexpected end of SOF segment", "length=%d, components=%lu",
                     length, static_cast<unsigned long>(count));
        return SEG_ERROR;
    }
    m_Components.resize(count);
    for (std::array<uint8_t, 3>& c : m_Components)
        m_Data.fread(c.data(), 1, c.size());
    // Byte 0 is the sample precision; height comes before width, both big-endian. The bytes 0, 2,
    // 0, 3 give height 2 and width 3.
    m_usHeight = static_cast<uint16_t>((m_FrameHeader[1] << 8) | m_FrameHeader[2]);
    m_usWidth = static_cast<uint16_t>((m_FrameHeader[3] << 8) | m_FrameHeader[4]);
    g_trc.OutTV2(4, s_szParseSig, "Internal", "", "Image resolution: %dx%d\n", m_usWidth, m_usHeight);
    return SEG_CONTINUE;
}

// One DHT segment may hold several tables, one after the other.
CImageFileJpgSmall::ESegStep CImageFileJpgSmall::HuffmanRead()
{
    int length = 0;
    if (!LengthRead(length))
        return SEG_ERROR;
    size_t left = static_cast<size_t>(length - 2);
    // Without this test the loop would not run and an empty segment would pass as good.
    if (left == 0) {
        g_trc.OutTV2(1, s_szParseSig, "Internal", "Unexpected end of DHT segment", "length=%d", length);
        return SEG_ERROR;
    }
    // left counts the bytes of the segment not yet consumed; each table takes 17 plus its symbols.
    while (left) {
        uint8_t head[17];
        if (left < sizeof(head)) {
            g_trc.OutTV2(1, s_szParseSig, "Internal", "Unexpected end of DHT segment", "length=%d", length);
            return SEG_ERROR;
        }
        m_Data.fread(head, 1, sizeof(head));
        left -= sizeof(head);
        size_t symbols = 0;
        for (int i = 1; i <= 16; ++i)
            symbols += head[i];
        // The first limit keeps the read inside the segment, the second inside sym: sixteen counts
        // of up to 255 can add up to 4080.
        if (symbols > left || symbols > 256) {
            g_trc.OutTV2(1, s_szParseSig, "Internal", "Unexpected end of DHT segment", "length=%d, symbols=%lu",
                         length, static_cast<unsigned long>(symbols));
            return SEG_ERROR;
        }
        // The whole byte is the index, with the table class in the high half and the id in the low
        // half. AC table 0 is therefore entry 0x10.
        int id = head[0];
        if (id >= HUFFMAN_TABLES) {
            g_trc.OutTV2(1, s_szParseSig, "Internal", "Invalid Huffman table", "class and id=0x%02X", id);
            return SEG_ERROR;
        }
        uint8_t sym[256];
        m_Data.fread(sym, 1, symbols);
        left -= symbols;
        g_trc.OutTV2(4, s_szParseSig, "Internal", "", "Huffman table #%02X:\n", id);
        HuffmanTable& table = m_HuffmanTables[id];
        // A later definition of the same table replaces the earlier one instead of mixing with it.
        table.clear();
        // Codes are not stored in the file but follow from the counts: they count up within a
        // length and gain a zero bit on moving to the next. One code of length 2 is 00; code then
        // becomes 1, is shifted to 2, and the first code of length 3 is 010.
        uint32_t code = 0;
        size_t k = 0;
        for (int len = 1; len <= 16; ++len) {
            for (int i = 0; i < head[len]; ++i) {
                // Length 1 has room for the codes 0 and 1 only, so a third one arrives with code 2
                // and is refused. The limit also keeps code within 16 bits for the cast below.
                if (code >= (1u << len)) {
                    g_trc.OutTV2(1, s_szParseSig, "Internal", "Invalid Huffman table",
                                 "class and id=0x%02X: too many codes of length %d", id, len);
                    return SEG_ERROR;
                }
                table[std::make_pair(len, static_cast<uint16_t>(code))] = sym[k++];
                ++code;
            }
            code <<= 1;
        }
    }
    return SEG_CONTINUE;
}

bool CImageFileJpgSmall::Save(const char* path) const
{
    static const char* const s_szSig = "virtual bool CImageFileJpgSmall::Save(const char*) const";
    if (!m_fValid) {
        g_trc.OutTV2(1, s_szSig, "Internal", "There is no valid data to save", "%s", "");
        return false;
    }
    return SaveToPath(path, s_szSig);
}

bool CImageFileJpgSmall::Save(CStoreObj& dst) const
{
    static const char* const s_szSig = "virtual bool CImageFileJpgSmall::Save(CStoreObj&) const";
    if (!m_fValid) {
        g_trc.OutTV2(1, s_szSig, "Internal", "There is no valid data to save", "%s", "");
        return false;
    }
    // The item size is 1, so the result is a byte count and a partial write shows as a smaller
    // number.
    if (dst.fwrite(m_Data.BaseAddressGet(), 1, m_ulSize) != m_ulSize) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Failed to write image", "size=%lu", static_cast<unsigned long>(m_ulSize));
        return false;
    }
    return true;
}

bool CImageFileJpgSmall::Assign(uint8_t*, uint32_t)
{
    cleanup();
    g_trc.OutTV2(1, "virtual bool CImageFileJpgSmall::Assign(uint8_t*, uint32_t)", "Internal", "NOT IMPLEMENTED YET",
                 "%s", "");
    return false;
}

void CImageFileJpgSmall::DumpIt(int indent, CString& out) const
{
    // The precision of %.*s picks the first n characters of the indent string. In printf formats a
    // negative precision counts as absent and would print the whole string.
    int n = indent < 0 ? 0 : (indent > 80 ? 80 : indent);
    CString cs;
    cs.Format("%.*sCImageFileJpgSmall(this=%p)\n", n, CStoreObj::s_sIndent, static_cast<const void*>(this));
    out += cs;
}

// Takes whole bytes until n bits are held, then returns the oldest n. From an empty buffer and the
// byte 0xB4, readBits(3) gives 5 and keeps 5 bits; readBits(5) then gives 20. At most 7 bits stay
// over, so a request for 24 holds no more than 31 and fits the 32-bit buffer.
int CImageFileJpgSmall::readBits(int n)
{
    if (n <= 0)
        return 0;
    if (n > 24)
        return -1;
    while (s_nBitCount < n) {
        int c = m_Data.fgetc();
        if (c == EOF)
            return -1;
        s_ulBitBuffer = (s_ulBitBuffer << 8) | static_cast<uint32_t>(c);
        s_nBitCount += 8;
    }
    s_nBitCount -= n;
    return static_cast<int>((s_ulBitBuffer >> s_nBitCount) & ((1u << n) - 1));
}

const char* CImageFileJpgSmall::segCode2Str(int code)
{
    static const char* const s_aszNames[] = {
        "Baseline DCT; Huffman",                   // C0
        "Extended sequential DCT; Huffman",        // C1
        "Progressive DCT; Huffman",                // C2
        "Spatial lossless; Huffman",               // C3
        "Huffman table",                           // C4
        "Differential sequential DCT; Huffman",    // C5
        "Differential progressive DCT; Huffman",   // C6
        "Differential spatial; Huffman",           // C7
        "[Reserved: JPEG extension]",              // C8
        "Extended sequential DCT; Arithmetic",     // C9
        "Progressive DCT; Arithmetic",             // CA
        "Spatial lossless; Arithmetic",            // CB
        "Arithmetic coding conditioning",          // CC
        "Differential sequential DCT; Arithmetic", // CD
        "Differential progressive DCT; Arithmetic",// CE
        "Differential spatial; Arithmetic",        // CF
    };
    // The table is indexed directly, so its order must follow the marker codes: 0xFFC4 arrives as
    // 4 and gives the fifth entry.
    if (code >= 0x00 && code <= 0x0F)
        return s_aszNames[code];
    if (code >= 0x10 && code <= 0x17)
        return "Restart";
    switch (code) {
    case 0x18: return "Start of image";
    case 0x19: return "End of image";
    case 0x1A: return "Start of scan";
    case 0x1B: return "Quantisation table";
    case 0x1C: return "Number of lines";
    case 0x1D: return "Restart interval";
    case 0x1E: return "Hierarchical progression";
    case 0x1F: return "Expand reference components";
    case 0x20: return "JFIF header";
    case 0x3E: return "Comment";
    default: break;
    }
    // 0x20 and 0x3E have returned from the switch above, so these two ranges cover just the codes
    // without a name of their own.
    if (code >= 0x21 && code <= 0x2F)
        return "[Reserved: application extension]";
    if (code >= 0x30 && code <= 0x3D)
        return "[Reserved: JPEG extension]";
    return "[Invalid]";
}
