// Rules shared by SPD_NVM and SPD_NVM2.
#include "SpdNvmRules.h"

#include <cstdio>

#include "Spd.h"

namespace SpdNvmRules {

unsigned short InterfaceType(unsigned char b)
{
    // Codes 4 and 5 map to 12 and 15. The ten entries without an initialiser are zero, so codes 6
    // to 15 give 0, just as code 0 does. The mask keeps the index inside the table.
    static const unsigned short kType[16] = {0, 1, 2, 3, 12, 15};
    return kType[b & 0x0F];
}

// Each step doubles the density: 0 gives 32 MB and 9 gives 16384 MB. No code is reported as
// unknown.
uint64_t DieDensityInMB(unsigned char b) { return uint64_t(32) << (b & 0x0F); }

unsigned short DieWidth(unsigned char b)
{
    const unsigned n = b & 7;
    return n <= 3 ? static_cast<unsigned short>(4u << n) : 0;
}

unsigned short PackagesPerRank(unsigned char b)
{
    // The result runs from 3 to 11. Byte 0x50 gives 2 + 1 + 3 = 6.
    return static_cast<unsigned short>(((b >> 3) & 7) + ((b >> 6) & 1) + 3);
}

unsigned short ChannelDataWidth(unsigned char b)
{
    const unsigned n = b & 7;
    return n <= 3 ? static_cast<unsigned short>(8u << n) : 0;
}

unsigned short ChannelExtensionWidth(unsigned char b)
{
    const unsigned n = (b >> 3) & 7;
    return n >= 1 && n <= 4 ? static_cast<unsigned short>(8 * n) : 0;
}

unsigned short ChannelSpareWidth(unsigned char b)
{
    const unsigned n = b >> 6;
    return n == 1 ? 8 : n == 2 ? 16 : 0;
}

const char* Date(char* buffer, unsigned char year, unsigned char week, unsigned char day)
{
    static const char* const kDays[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    // Year and week are BCD, so printing them in hexadecimal shows the decimal digits: year 0x21
    // gives "2021". Week 0x05 prints as "5", without padding. The range check also guards the
    // kDays index.
    if (day >= 1 && day <= 7)
        snprintf(buffer, 12, "%X,%X,%s", year + 0x2000u, static_cast<unsigned>(week), kDays[day - 1]);
    else
        snprintf(buffer, 12, "%X,%X", year + 0x2000u, static_cast<unsigned>(week));
    return buffer;
}

uint64_t Capacity(unsigned char density, unsigned char package, unsigned char width, unsigned char channel)
{
    // Density 9 and a 64-bit channel give 16384 * 64 / 8 = 131072 MB. An undefined channel width
    // makes the whole capacity 0.
    uint64_t a = DieDensityInMB(density) * ChannelDataWidth(channel) / 8;
    // Package byte 0x30 multiplies by 3 + 1 = 4 and divides by 1, giving 524288 MB. The added ones
    // keep the divisor from being zero.
    a = a * (((package >> 4) & 7) + 1) / (((package >> 2) & 3) + 1);
    return (width & 0x80) ? a * 2 : a;
}

void Dump(int64_t tckMin, int64_t tckMax)
{
    char value[32];
    // Both lines can share the buffer because printf has consumed the first text before the second
    // is formatted.
    printf("  %-28s%s ns\n", "tCKAVGmin", SpdRules::Nanoseconds(value, sizeof(value), tckMin, false));
    printf("  %-28s%s ns\n", "tCKAVGmax", SpdRules::Nanoseconds(value, sizeof(value), tckMax, false));
    printf("\n");
}

}  // namespace SpdNvmRules
