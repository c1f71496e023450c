// JEP106 manufacturer names: the table generated from jep106.txt and its lookups.
#include "Spd.h"

const char JEDECUnknown[] = "Unknown";

const char* const JEDECManf[kJedecNames + 1] = {
#include "JedecManf.inc"
    nullptr};

static_assert(JEDEC_NAMES_FILLED <= kJedecNames, "JEP106 table overfilled");

const char* JEDECManufacturer(unsigned short bank, unsigned short code)
{
    // A two-byte identification stored with its bytes exchanged.
    if (bank == 9 && code == 0x80) {
        bank = 0;
        code = 9;
    }
    code &= 0x7F;
    if (code == 0 || code > kJedecCodesPerBank)
        return JEDECUnknown;
    const unsigned index = bank * kJedecCodesPerBank + code - 1u;
    return index < kJedecNames ? JEDECManf[index] : JEDECUnknown;
}

const char* JEDECManufacturer(unsigned char* codes, unsigned short count)
{
    for (unsigned short i = 0; i < count; ++i)
        if (codes[i] != 0x7F)
            return JEDECManufacturer(i, codes[i]);
    return JEDECUnknown;
}
