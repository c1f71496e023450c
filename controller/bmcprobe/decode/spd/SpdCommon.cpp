// Rules shared by several generation views.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Spd.h"

namespace SpdRules {

// Each nibble prints as one hex digit, so 0x13 gives "1.3" and the result exactly fills the 4
// bytes the caller must supply.
const char* Revision(char* buffer, unsigned char b)
{
    snprintf(buffer, 4, "%X.%X", b >> 4, b & 0x0Fu);
    return buffer;
}

const char* Height(char* buffer, unsigned char b)
{
    const unsigned h = b & 0x1Fu;
    if (h == 0)
        return "<= 15 mm";
    if (h == 31)
        return "> 45 mm";
    snprintf(buffer, 11, "%u - %u mm", h + 14, h + 15);
    return buffer;
}

const char* Thickness(char* buffer, unsigned char b)
{
    // The nibbles are added and the range spans 2 mm: 0x11 gives "2 - 4 mm". Even 0xFF, "30 - 32
    // mm", fits the 11 bytes.
    const unsigned s = (b >> 4) + (b & 0x0Fu);
    snprintf(buffer, 11, "%u - %u mm", s, s + 2);
    return buffer;
}

const char* Copy(char* buffer, const unsigned char* p, unsigned width)
{
    memcpy(buffer, p, width);
    // The buffer must hold width + 1 bytes; padding in the source is kept.
    buffer[width] = 0;
    return buffer;
}

const char* Date(char* buffer, unsigned size, unsigned char year, unsigned char week)
{
    // Printing BCD bytes as hex yields their decimal digits: 0x14 and 0x05 give "2014,5", with no
    // zero before the week.
    snprintf(buffer, size, "%X,%X", year + 0x2000u, static_cast<unsigned>(week));
    return buffer;
}

const char* Manufacturer(const unsigned char* pair) { return JEDECManufacturer(pair[0] & 0x7F, pair[1]); }

unsigned short BusWidth(unsigned char b)
{
    static const unsigned short kWidth[8] = {8, 16, 32, 64, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    return kWidth[b & 7];
}

unsigned short Ddr4Package(unsigned char b)
{
    if ((b & 0x80) == 0)
        return 1;
    const unsigned loading = b & 3, dies = (b >> 4) & 7;
    if (loading == 1)
        return dies == 1 ? 2 : dies == 3 ? 3 : 0;
    // 0xB2 has dies 3 and loading 2, which gives 6.
    if (loading == 2 && dies >= 1)
        return static_cast<unsigned short>(3 + dies);
    return 0;
}

const char* Nanoseconds(char* buffer, unsigned size, int64_t ps, bool aligned)
{
    // The magnitude is split, so that the most negative value prints too.
    const uint64_t mag = ps < 0 ? 0 - static_cast<uint64_t>(ps) : static_cast<uint64_t>(ps);
    char whole[24];
    // The sign is written as text because -500 ps has a whole part of 0, yet must print as
    // "-0.500".
    snprintf(whole, sizeof(whole), "%s%" PRIu64, ps < 0 ? "-" : "", mag / 1000);
    snprintf(buffer, size, aligned ? "%4s.%03" PRIu64 : "%s.%03" PRIu64, whole, mag % 1000);
    return buffer;
}

}  // namespace SpdRules
