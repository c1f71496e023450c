// The SPD facade: type detection, revision and sizes, check values, memory mark.
#include <cstdio>
#include <cstring>

#include "Spd.h"
#include "SpdLayout.h"

// Classifies a raw SPD image from a few key bytes and answers questions about its revision, sizes,
// check values and memory mark. The public queries work out the type afresh through DeviceType,
// then read the bytes directly for the older types or go through a table of generation views for
// types 9 to 13. DeviceType alone tests for a missing image, and its unknown result keeps the
// other queries away from the null pointer. Revision texts built here share one buffer in the
// object, so a later call may overwrite an earlier result.
char SPD_sUnknown[] = "Unknown";

namespace {
template <class V>
const V* View(const unsigned char* p)
{
    // The view is laid over the image without a copy, so it can be used only while those bytes
    // stay in place.
    return reinterpret_cast<const V*>(p);
}

// The generation views of types 9 to 13: revision text and sizes.
struct GenerationView {
    unsigned short type;
    const char* (*revision)(const unsigned char*);
    unsigned short (*total)(const unsigned char*);
    unsigned short (*used)(const unsigned char*);
};

// DDR5 and NVM2 report their total as the used size too, so both columns call the same method.
const GenerationView kViews[] = {
    {SPD_TYPE_DDR3, [](const unsigned char* p) { return View<SPD_DDR3>(p)->sSPDRevision(); },
     [](const unsigned char* p) { return View<SPD_DDR3>(p)->_SPDBytesTotal(); },
     [](const unsigned char* p) { return View<SPD_DDR3>(p)->UtilizedSize(); }},
    {SPD_TYPE_DDR4, [](const unsigned char* p) { return View<SPD_DDR4>(p)->sSPDRevision(); },
     [](const unsigned char* p) { return View<SPD_DDR4>(p)->_SPDBytesTotal(); },
     [](const unsigned char* p) { return View<SPD_DDR4>(p)->_SPDBytesUsed(); }},
    {SPD_TYPE_NVM, [](const unsigned char* p) { return View<SPD_NVM>(p)->sSPDRevision(); },
     [](const unsigned char* p) { return View<SPD_NVM>(p)->_SPDBytesTotal(); },
     [](const unsigned char* p) { return View<SPD_NVM>(p)->_SPDBytesUsed(); }},
    {SPD_TYPE_DDR5, [](const unsigned char* p) { return View<SPD_DDR5>(p)->sSPDRevision(); },
     [](const unsigned char* p) { return View<SPD_DDR5>(p)->_SPDBytesTotal(); },
     [](const unsigned char* p) { return View<SPD_DDR5>(p)->_SPDBytesTotal(); }},
    {SPD_TYPE_NVM2, [](const unsigned char* p) { return View<SPD_NVM2>(p)->sSPDRevision(); },
     [](const unsigned char* p) { return View<SPD_NVM2>(p)->_SPDBytesTotal(); },
     [](const unsigned char* p) { return View<SPD_NVM2>(p)->_SPDBytesTotal(); }},
};

// Returns null for the unknown type and for types before DDR3, so callers must test the result
// before using it.
const GenerationView* ViewOf(unsigned short type)
{
    for (const GenerationView& v : kViews)
        if (v.type == type)
            return &v;
    return nullptr;
}

// Indexed directly by the type number, so the order must follow the SPD_TYPE constants.
const char* const kTypeNames[] = {"Unknown",   "FPM",      "EDO",        "SDRAM", "DDR_SDRAM", "DDR2_SDRAM", "RAMBUS",
                                  "RAMBUS_SO", "FBD_DDR2", "DDR3_SDRAM", "DDR4",  "NVM",       "DDR5",       "NVM2"};

// Both tests rely on the numeric order of the type constants. IsAdditive also takes in the two
// Rambus types, which share the byte sum but not the revision and used size rules.
bool IsOld(unsigned short t) { return t >= SPD_TYPE_FPM && t <= SPD_TYPE_DDR2; }
bool IsAdditive(unsigned short t) { return t >= SPD_TYPE_FPM && t <= SPD_TYPE_RAMBUS_SO; }

// Returned where a type has no such check value or memory mark.
const unsigned short kNone = 0xFFFF;
}  // namespace

// CRC-16 with polynomial 0x1021, high bit first, starting from zero and without a final inversion.
// The single byte 0x01 gives 0x1021, and a count of zero gives 0.
unsigned short SpdCrc16(const unsigned char* data, unsigned count)
{
    unsigned crc = 0;
    for (unsigned i = 0; i < count; ++i) {
        crc ^= static_cast<unsigned>(data[i]) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? ((crc << 1) ^ 0x1021) : (crc << 1);
        // Bits pushed above bit 15 do not affect the test in the loop, so clearing them once per
        // byte is enough.
        crc &= 0xFFFF;
    }
    return static_cast<unsigned short>(crc);
}

SPD::SPD() : m_pData(nullptr) { memset(m_szText, 0, sizeof(m_szText)); }

// Low byte first: 0x34 followed by 0x12 gives 0x1234. There is no null test, so callers must have
// a known type first.
unsigned short SPD::Word(unsigned short at) const
{
    return static_cast<unsigned short>(m_pData[at] | m_pData[at + 1] << 8);
}

unsigned short SPD::DeviceType()
{
    if (m_pData == nullptr)
        return SPD_TYPE_UNKNOWN;
    const unsigned char b0 = m_pData[SpdPos::kSizes], b2 = m_pData[SpdPos::kMemoryType];
    const unsigned char b3 = m_pData[SpdPos::kRambusType], b111 = m_pData[SpdPos::kRambusForm];
    // The Rambus tests must come before the b0 < 16 rejection, since their first byte is 1 or 2.
    if (b0 == 1 && b111 == 1)
        return SPD_TYPE_RAMBUS;
    if (b0 == 1 && b111 == 2)
        return SPD_TYPE_RAMBUS_SO;
    if (b0 == 2 && b3 == 1)
        return SPD_TYPE_RAMBUS;
    if (b0 == 2 && b3 == 2)
        return SPD_TYPE_RAMBUS_SO;
    // Memory type 0x0D is shared by two generations, and the first byte separates them: 0x30 to
    // 0x7F means NVM2, while other values from 16 up fall through to NVM. Type 0x12 is accepted
    // only in this range.
    if (b0 >= 0x30 && b0 <= 0x7F) {
        if (b2 == 0x0D)
            return SPD_TYPE_NVM2;
        if (b2 == 0x12)
            return SPD_TYPE_DDR5;
    }
    if (b0 < 16)
        return SPD_TYPE_UNKNOWN;
    switch (b2) {
    case 0x01: return SPD_TYPE_FPM;
    case 0x02: return SPD_TYPE_EDO;
    case 0x04: return SPD_TYPE_SDRAM;
    case 0x07: return SPD_TYPE_DDR;
    case 0x08: return SPD_TYPE_DDR2;
    case 0x09: return SPD_TYPE_FBD_DDR2;
    case 0x0B: return SPD_TYPE_DDR3;
    case 0x0C: return SPD_TYPE_DDR4;
    case 0x0D: return SPD_TYPE_NVM;
    default: return SPD_TYPE_UNKNOWN;
    }
}

const char* SPD::sDeviceType() { return kTypeNames[DeviceType()]; }

const char* SPD::sSPDRevision()
{
    const unsigned short t = DeviceType();
    if (IsOld(t)) {
        const unsigned char b = m_pData[SpdPos::kOldRevision];
        // Decimal here, hex for FBD_DDR2 below: 0x1A would read "1.10" here and "1.A" there.
        snprintf(m_szText, sizeof(m_szText), "%u.%u", b >> 4, b & 0x0Fu);
        return m_szText;
    }
    if (t == SPD_TYPE_RAMBUS || t == SPD_TYPE_RAMBUS_SO) {
        if (m_pData[SpdPos::kSizes] == 1)
            return "0.7";
        return m_pData[SpdPos::kSizes] == 2 ? "1.0" : SPD_sUnknown;
    }
    if (t == SPD_TYPE_FBD_DDR2) {
        const unsigned char b = m_pData[SpdPos::kRevision];
        snprintf(m_szText, sizeof(m_szText), "%X.%X", b >> 4, b & 0x0Fu);
        return m_szText;
    }
    const GenerationView* v = ViewOf(t);
    return v != nullptr ? v->revision(m_pData) : SPD_sUnknown;
}

unsigned short SPD::SPDBytesTotal()
{
    const unsigned short t = DeviceType();
    if (IsAdditive(t))
        return 256;
    if (t == SPD_TYPE_FBD_DDR2) {
        // Bits 4 to 6 give the total and the low nibble the used size. 0x92 means 256 bytes in
        // total with 176 used; its bit 7 is left out here and selects the CRC range instead.
        const unsigned f = (m_pData[SpdPos::kSizes] >> 4) & 7;
        return f == 1 ? 256 : f == 2 ? 512 : 0;
    }
    const GenerationView* v = ViewOf(t);
    return v != nullptr ? v->total(m_pData) : 0;
}

unsigned short SPD::UtilizedSize()
{
    const unsigned short t = DeviceType();
    if (IsOld(t))
        return m_pData[SpdPos::kSizes];
    if (t == SPD_TYPE_RAMBUS || t == SPD_TYPE_RAMBUS_SO)
        return 128;
    if (t == SPD_TYPE_FBD_DDR2) {
        // Codes 4 to 15 have no initialiser and therefore give 0.
        static const unsigned short kUsed[16] = {0, 128, 176, 256};
        return kUsed[m_pData[SpdPos::kSizes] & 0x0F];
    }
    const GenerationView* v = ViewOf(t);
    return v != nullptr ? v->used(m_pData) : 0;
}

unsigned short SPD::Checksum()
{
    const unsigned short t = DeviceType();
    if (IsAdditive(t))
        return m_pData[SpdPos::kOldChecksum];
    if (t >= SPD_TYPE_FBD_DDR2 && t <= SPD_TYPE_NVM)
        return Word(SpdPos::kCrcLow);
    if (t == SPD_TYPE_DDR5 || t == SPD_TYPE_NVM2)
        return Word(SpdPos::kBlock3Crc);
    return 0;
}

// Must use the same type split as Checksum, so that the two results can be compared directly.
unsigned short SPD::CalculatedChecksum()
{
    const unsigned short t = DeviceType();
    if (IsAdditive(t)) {
        unsigned sum = 0;
        for (unsigned i = 0; i < SpdPos::kOldChecksum; ++i)
            sum += m_pData[i];
        return static_cast<unsigned short>(sum & 0xFF);
    }
    // Bit 7 of the size byte selects the shorter CRC range for these two types; DDR4 and NVM
    // ignore that bit.
    if (t == SPD_TYPE_FBD_DDR2 || t == SPD_TYPE_DDR3)
        return Crc16(0, (m_pData[SpdPos::kSizes] & 0x80) ? SpdPos::kCrcShortCount : SpdPos::kBlockCount);
    if (t == SPD_TYPE_DDR4 || t == SPD_TYPE_NVM)
        return Crc16(0, SpdPos::kBlockCount);
    // The position of the stored CRC doubles as the byte count, so the range ends just before the
    // CRC itself.
    if (t == SPD_TYPE_DDR5 || t == SPD_TYPE_NVM2)
        return Crc16(0, SpdPos::kBlock3Crc);
    return 0;
}

// For other types this and its calculated partner both return kNone, so equal results alone do not
// show that the section exists.
unsigned short SPD::ChecksumModuleSpecificSection()
{
    const unsigned short t = DeviceType();
    return t == SPD_TYPE_DDR4 || t == SPD_TYPE_NVM ? Word(SpdPos::kBlock1Crc) : kNone;
}

unsigned short SPD::CalculatedChecksumModuleSpecificSection()
{
    const unsigned short t = DeviceType();
    return t == SPD_TYPE_DDR4 || t == SPD_TYPE_NVM ? Crc16(SpdPos::kBlock1, SpdPos::kBlockCount) : kNone;
}

unsigned short SPD::ChecksumBlock2() { return DeviceType() == SPD_TYPE_NVM ? Word(SpdPos::kBlock2Crc) : kNone; }

unsigned short SPD::CalculatedChecksumBlock2()
{
    return DeviceType() == SPD_TYPE_NVM ? Crc16(SpdPos::kBlock2, SpdPos::kBlockCount) : kNone;
}

unsigned short SPD::ChecksumBlock3() { return DeviceType() == SPD_TYPE_NVM ? Word(SpdPos::kBlock3Crc) : kNone; }

unsigned short SPD::CalculatedChecksumBlock3()
{
    return DeviceType() == SPD_TYPE_NVM ? Crc16(SpdPos::kBlock3, SpdPos::kBlockCount) : kNone;
}

unsigned short SPD::Crc16(unsigned short start, unsigned short count) { return SpdCrc16(m_pData + start, count); }

unsigned short SPD::MemoryMarkOffset()
{
    // Indexed by type number, as is kSize below, so a new type needs an entry in both at the same
    // place. Offset and size belong together: DDR4 has 480 + 32 = 512, and NVM has 478 + 32 = 510.
    static const unsigned short kOffset[] = {kNone, 128, 128, 128, 128, 128, 128, 128, 208, 208, 480, 478, 992, 990};
    return kOffset[DeviceType()];
}

unsigned short SPD::MemoryMarkSize()
{
    static const unsigned short kSize[] = {kNone, 128, 128, 128, 128, 128, 128, 128, 48, 48, 32, 32, 32, 32};
    return kSize[DeviceType()];
}

unsigned short SPD::MemoryMarkCrcSize()
{
    const unsigned short t = DeviceType();
    // Up to DDR3 the length follows the size stored in the image; later types use fixed lengths.
    if (t >= SPD_TYPE_FPM && t <= SPD_TYPE_DDR3)
        return UtilizedSize();
    if (t == SPD_TYPE_DDR4 || t == SPD_TYPE_NVM)
        return 384;
    return t == SPD_TYPE_DDR5 || t == SPD_TYPE_NVM2 ? 640 : 0;
}

unsigned short SPD::MemoryMarkErrorInfo()
{
    const unsigned short t = DeviceType();
    return t >= SPD_TYPE_FPM && t <= SPD_TYPE_DDR3 ? 1 : 0;
}

// Compares the characters, not the pointer, because the type name table holds its own "Unknown"
// apart from SPD_sUnknown. The text must not be null.
bool SPD::IsValid(const char* text) { return strcmp(text, "Unknown") != 0; }
