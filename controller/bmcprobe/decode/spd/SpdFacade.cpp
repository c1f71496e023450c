// The facade's getters: the older types 1 to 8 decoded here, types 9 to 13
// handed to their generation views.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Spd.h"
#include "SpdLayout.h"

namespace {
// Marks "no such value for this type" in most numeric getters, but several return 0 instead, such
// as ModuleType and SDRAMCycleTime, so a caller has to know which marker goes with which getter.
// Getters that return one image byte cannot collide with it, since a byte ends at 255.
const unsigned short kNone = 0xFFFF;
// The one value IdWord gives for both stored orders of the paired code. The product identifier
// getters compare against it to choose their byte order, so it must stay the same constant in both
// places.
const unsigned short kPairedId = 0x8089;

// Overlays a generation's layout on the raw image without copying or checking. V must match what
// DeviceType() reported, which is why the calls sit behind a type test, and the pointer lives only
// as long as the image.
template <class V>
const V* View(const unsigned char* p)
{
    return reinterpret_cast<const V*>(p);
}

// The range tests rely on the numeric order of the type constants: FPM up to DDR2 first, then the
// Rambus pair, then FBD_DDR2, DDR3 and later. A new type inserted between them would be taken into
// these ranges unasked.
bool IsUpToDdr2(unsigned short t) { return t >= SPD_TYPE_FPM && t <= SPD_TYPE_DDR2; }
// Rambus modules keep maker, location, part number, revision, date and serial at the same
// SpdOldPos offsets as the older SDRAM types, so the getters for those fields test this wider
// range.
bool IsUpToRambus(unsigned short t) { return t >= SPD_TYPE_FPM && t <= SPD_TYPE_RAMBUS_SO; }
bool IsRambus(unsigned short t) { return t == SPD_TYPE_RAMBUS || t == SPD_TYPE_RAMBUS_SO; }
bool IsNvm(unsigned short t) { return t == SPD_TYPE_NVM || t == SPD_TYPE_NVM2; }

// Identification word of a byte pair; with the pairing rule the first-bank code 89h,
// stored either way round, is 8089h.
unsigned short IdWord(const unsigned char* pair, bool paired)
{
    // Bit 7 of the first byte is dropped before comparing, so 89h shows up as 9 and 80h as 0.
    // Bytes 89 80 and bytes 80 89 therefore both give 8089h when pairing is on; without it they
    // give 8009h and 8900h.
    const unsigned first = pair[0] & 0x7Fu, second = pair[1];
    if (paired && ((first == 9 && second == 0x80) || (first == 0 && second == 0x89)))
        return kPairedId;
    // The second byte becomes the high half: bytes 80 2C give 2C00h.
    return static_cast<unsigned short>(second << 8 | first);
}

// Low byte first: bytes 34 12 give 1234h here and 3412h through Swapped16.
unsigned short Le16(const unsigned char* p) { return static_cast<unsigned short>(p[0] | p[1] << 8); }
unsigned short Swapped16(const unsigned char* p) { return static_cast<unsigned short>(p[0] << 8 | p[1]); }

// Codes count from 1, and 0 is kept for "not known", so it falls out as SPD_sUnknown just like a
// code past the end. The count has to equal the table's length, because it is the only bound on
// the index.
const char* Text(const char* const* table, unsigned count, unsigned short code)
{
    return code >= 1 && code <= count ? table[code - 1] : SPD_sUnknown;
}

// The blanked characters of a part number.
bool IsBlanked(unsigned char c) { return (c >= 0x01 && c <= 0x1F) || c >= 0x7F || c == '"'; }

// Overwrites characters in place through a const_cast and returns the same pointer, so the text
// must lie in writable memory and end with a zero. The length does not change; unwanted characters
// become spaces rather than being removed.
const char* CleanPartNumber(const char* text)
{
    for (const char* p = text; *p != 0; ++p)
        if (IsBlanked(static_cast<unsigned char>(*p)))
            *const_cast<char*>(p) = ' ';
    return text;
}

// Picks a row by module type and a column by the 1-based code c. The type numbers are those of
// SpdModuleTypeText, so 1 and 2 are RDIMM and UDIMM and 11 is FB_DIMM.
const char* OldThickness(unsigned short moduleType, unsigned c)
{
    // The rows have different numbers of real entries; the rest are filled with "Unknown" to keep
    // the table rectangular.
    static const char* const kRows[4][5] = {
        {"<= 4.10 mm", "4.10 - 6.75 mm", "6.75 - 7.55 mm", "> 7.55 mm", "Unknown"},
        {"<= 3.80 mm", "> 3.80 mm", "Unknown", "Unknown", "Unknown"},
        {"<= 3.85 mm", "3.85 - 6.45 mm", "6.45 - 7.25 mm", "> 7.25 mm", "Unknown"},
        {"<= 6.0 mm", "6.0 - 7.0 mm", "7.0 - 8.0 mm", "8.0 - 9.0 mm", "> 9.0 mm"},
    };
    int row = -1;
    if (moduleType == 1 || moduleType == 2)
        row = 0;
    else if (moduleType == 3 || moduleType == 4)
        row = 1;
    else if (moduleType == 5 || moduleType == 6)
        row = 2;
    else if (moduleType == 11)
        row = 3;
    // The callers pass a three-bit field, so c can be 6 or 7, or 0 when the type has no thickness
    // field. Both limits must be tested before c - 1 is used as an index.
    if (row < 0 || c < 1 || c > 5)
        return SPD_sUnknown;
    const char* t = kRows[row][c - 1];
    // Filler cells are turned into SPD_sUnknown, so they give the same result as a code out of
    // range.
    return strcmp(t, "Unknown") == 0 ? SPD_sUnknown : t;
}

// Address bits of a rank from a nibble pair (types 1 to 4): 1 means 16, 2 means 17.
unsigned short Nibble(unsigned char b, unsigned short rank)
{
    // Rank 0 uses the low nibble. Rank 1 uses the high nibble, but a zero there means "same as
    // rank 0": 0Ch gives 12 for both ranks, while BCh gives 12 and 11. Higher ranks have no nibble
    // and give kNone.
    unsigned v;
    if (rank == 0)
        v = b & 0x0Fu;
    else if (rank == 1)
        v = (b >> 4) != 0 ? b >> 4 : b & 0x0Fu;
    else
        return kNone;
    // The substitution applies after the nibble is chosen, so 1Dh gives 13 for rank 0 and 16 for
    // rank 1. A zero nibble stays 0, which MemorySize then rejects as too few address bits.
    return static_cast<unsigned short>(v == 1 ? 16 : v == 2 ? 17 : v);
}

// Takes one nibble of the voltage byte. A stored 0 reads "Undefined", while 4 and above give
// SPD_sUnknown.
const char* FbdVoltage(unsigned v)
{
    static const char* const kNames[] = {"Undefined", "1.8V", "1.5V", "1.2V"};
    return v < 4 ? kNames[v] : SPD_sUnknown;
}

// wLimit is the longest cycle time, in picoseconds, that still counts as the clock wMhz.
struct FrequencyRow {
    unsigned short wLimit;
    unsigned short wMhz;
};
// Must stay sorted by rising limit, because BusFrequency takes the first row whose limit is not
// below the cycle time. A cycle of 1250 passes over 1072 and stops at 1250, giving 800; one of
// 1251 would give 667.
const FrequencyRow kFrequencies[] = {
    {416, 2400}, {454, 2200}, {500, 2000}, {555, 1800}, {625, 1600}, {682, 1466},  {750, 1333},
    {833, 1200}, {938, 1066}, {1072, 933}, {1250, 800}, {1500, 667}, {1875, 533},  {2500, 400},
    {3000, 333}, {3750, 266}, {5000, 200}, {6000, 166}, {7500, 133}, {10000, 100}, {15200, 66},
};

// Pairs a clock with its data rate, which is about twice the clock but uses the customary rounded
// figures, such as 667 for 333.
struct GradeRow {
    unsigned short wMhz;
    unsigned short wGrade;
};
// DDRFrequencyType matches wMhz by equality, so these clocks must be exactly those in
// kFrequencies. A clock added there without a row here would yield grade 0.
const GradeRow kGrades[] = {
    {66, 133},    {100, 200},   {133, 266},   {166, 333},   {200, 400},   {266, 533},   {333, 667},
    {400, 800},   {533, 1066},  {667, 1333},  {800, 1600},  {933, 1866},  {1066, 2133}, {1200, 2400},
    {1333, 2666}, {1466, 2933}, {1600, 3200}, {1800, 3600}, {2000, 4000}, {2200, 4400}, {2400, 4800},
};

// Leaves out FPM, EDO, SDRAM and both Rambus types. The upper end is open, but a type above NVM2
// gets kNone from BusFrequency, matches no grade row and still ends as 0.
bool HasGrade(unsigned short t) { return t == SPD_TYPE_DDR || t == SPD_TYPE_DDR2 || t >= SPD_TYPE_FBD_DDR2; }
}  // namespace

// The position in this table defines the module type code that ModuleType returns and that
// OldThickness, sModuleWidth and BufferedRegistered switch on. Add names only at the end and raise
// the count; an insertion would shift the meaning of every later code.
const char* SpdModuleTypeText(unsigned short code)
{
    static const char* const kNames[] = {"RDIMM",      "UDIMM",      "SO-DIMM",      "Micro-DIMM",   "Mini-RDIMM",
                                         "Mini-UDIMM", "Mini-CDIMM", "SO-UDIMM",     "SO-RDIMM",     "SO-CDIMM",
                                         "FB_DIMM",    "LRDIMM",     "SO-UDIMM-16b", "SO-UDIMM-32b", "FET-Switches",
                                         "DDIM",       "Solder-Down"};
    return Text(kNames, 17, code);
}

// Code 1 is the single-die package; the codes come from SDRAMDeviceType, so the order here must
// follow what the generation views return.
const char* SpdPackageText(unsigned short code)
{
    static const char* const kNames[] = {"SDP - Monolithic - 1 Die",
                                         "DDP - Multi-load stack - 2 Die",
                                         "QDP - Multi-load stack - 4 Die",
                                         "2H 3DS - Single load stack - 2 Die",
                                         "3H 3DS - Single load stack - 3 Die",
                                         "4H 3DS - Single load stack - 4 Die",
                                         "5H 3DS - Single load stack - 5 Die",
                                         "6H 3DS - Single load stack - 6 Die",
                                         "7H 3DS - Single load stack - 7 Die",
                                         "8H 3DS - Single load stack - 8 Die",
                                         "16H 3DS - Single load stack - 16 Die"};
    return Text(kNames, 11, code);
}

// Code 1 says there is no sensor and code 0 says nothing is known. Keep the two apart: types
// without this field pass 0 and must not read "NotIncorporated".
const char* SpdThermalSensorText(unsigned short code)
{
    static const char* const kNames[] = {"NotIncorporated", "Incorporated", "TS1 only Incorporated",
                                         "TS0&1 Incorporated"};
    return Text(kNames, 4, code);
}

const char* SpdHeatSpreaderText(unsigned short code)
{
    static const char* const kNames[] = {"NotIncorporated", "Incorporated"};
    return Text(kNames, 2, code);
}

// Joins four bytes, lowest first: 12 34 56 78 gives 78563412h. Each byte is widened to 32 unsigned
// bits before shifting, since a byte of 80h or more shifted by 24 as a signed int would run into
// the sign bit. The caller must make sure at + 3 is inside the image.
uint32_t SPD::Serial(unsigned short at) const
{
    return static_cast<uint32_t>(m_pData[at]) | static_cast<uint32_t>(m_pData[at + 1]) << 8 |
           static_cast<uint32_t>(m_pData[at + 2]) << 16 | static_cast<uint32_t>(m_pData[at + 3]) << 24;
}

// Brings every generation's own encoding to the one code list of SpdModuleTypeText, with 0 for
// unknown. Other getters depend on this common numbering rather than on the stored byte.
unsigned short SPD::ModuleType()
{
    const unsigned char* d = m_pData;
    switch (DeviceType()) {
    case SPD_TYPE_SDRAM:
    case SPD_TYPE_DDR: {
        const unsigned a = d[SpdOldPos::kModuleAttributes] & 3u;
        // 0 becomes UDIMM (2), 1 becomes FB_DIMM (11), and both 2 and 3 become RDIMM (1).
        // BufferedRegistered splits the same two bits in the same way, so change both together.
        return a == 0 ? 2 : a == 1 ? 11 : 1;
    }
    case SPD_TYPE_DDR2: {
        // The DDR2 byte holds one bit per module type, and the bit's position plus one is the
        // code: 04h gives 3, SO-DIMM.
        static const unsigned char kBits[] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20};
        // The two top bits are ignored. With two type bits set, as in 03h, no entry matches and
        // the result is 0.
        const unsigned char b = d[SpdOldPos::kDdr2ModuleType] & 0x3F;
        for (unsigned i = 0; i < 6; ++i)
            if (b == kBits[i])
                return static_cast<unsigned short>(i + 1);
        return 0;
    }
    case SPD_TYPE_FBD_DDR2: {
        const unsigned b = d[SpdFbdPos::kModuleType] & 0x0Fu;
        // Stored codes 1 to 6 already agree with the common list; only 7 needs moving, to FB_DIMM
        // at 11.
        return static_cast<unsigned short>(b >= 1 && b <= 6 ? b : b == 7 ? 11 : 0);
    }
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->_ModuleType();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->_ModuleType();
    // For the two NVM types the interface type stands in for the module type, and its value goes
    // through the same name and width tables.
    case SPD_TYPE_NVM: return View<SPD_NVM>(d)->_InterfaceType();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->_ModuleType();
    case SPD_TYPE_NVM2: return View<SPD_NVM2>(d)->_InterfaceType();
    // FPM, EDO and Rambus end here, so their type name, width and thickness all come out as
    // unknown.
    default: return 0;
    }
}

const char* SPD::sModuleType() { return SpdModuleTypeText(ModuleType()); }

// Follows the same split by type as ModuleManufacturerIdentifier: the shared old field first, then
// one position or view per generation. Keep the two in step, or the name and the number could
// describe different makers.
const char* SPD::sModuleManufacturer()
{
    unsigned char* d = m_pData;
    const unsigned short t = DeviceType();
    if (IsUpToRambus(t))
        return JEDECManufacturer(d + SpdOldPos::kManufacturer, 8);
    switch (t) {
    case SPD_TYPE_FBD_DDR2: return SpdRules::Manufacturer(d + SpdFbdPos::kModuleManufacturer);
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->sModuleManufacturer();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->sModuleManufacturer();
    case SPD_TYPE_NVM: return View<SPD_NVM>(d)->sModuleManufacturer();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->sModuleManufacturer();
    case SPD_TYPE_NVM2: return View<SPD_NVM2>(d)->sModuleManufacturer();
    default: return SPD_sUnknown;
    }
}

// Gives the maker as a number with the maker's code in the high byte. Types without a maker field
// get kNone.
unsigned short SPD::ModuleManufacturerIdentifier()
{
    const unsigned char* d = m_pData;
    const unsigned short t = DeviceType();
    // Only the first byte of the old maker field is used, moved to the high half so that it lines
    // up with IdWord: 2Ch gives 2C00h, the same as the pair 80 2C in a later type.
    if (IsUpToRambus(t))
        return static_cast<unsigned short>(d[SpdOldPos::kManufacturer] << 8);
    switch (t) {
    // DDR3 is read at the FBD_DDR2 offsets here, and likewise for location, revision and serial
    // number, so changing one of those SpdFbdPos constants affects both types.
    case SPD_TYPE_FBD_DDR2:
    case SPD_TYPE_DDR3: return IdWord(d + SpdFbdPos::kModuleManufacturer, false);
    case SPD_TYPE_DDR4: return IdWord(d + SpdDdr4Pos::kModuleManufacturer, false);
    // The pairing rule is switched on only for the NVM types; DDR types keep the plain word even
    // for bytes 89 80.
    case SPD_TYPE_NVM: return IdWord(d + SpdNvmPos::kModuleManufacturer, true);
    case SPD_TYPE_DDR5: return IdWord(d + SpdDdr5Pos::kModuleManufacturer, false);
    case SPD_TYPE_NVM2: return IdWord(d + SpdNvm2Pos::kModuleManufacturer, true);
    default: return kNone;
    }
}

// Exists only for the NVM types, and its byte order depends on who made the module, so the maker
// is looked up first.
unsigned short SPD::ModuleProductIdentifier()
{
    const unsigned short t = DeviceType();
    if (!IsNvm(t))
        return kNone;
    const unsigned char* p = m_pData + (t == SPD_TYPE_NVM ? SpdIdPos::kNvmProduct : SpdIdPos::kNvm2Product);
    // With maker 8089h the bytes 12 34 are read as 1234h; with another maker they are read as
    // 3412h.
    return ModuleManufacturerIdentifier() == kPairedId ? Swapped16(p) : Le16(p);
}

// An unsupported type gives 0 here, not kNone, so the result alone cannot tell it from a stored
// location of 0.
unsigned short SPD::ModuleManufacturingLocation()
{
    const unsigned short t = DeviceType();
    if (IsUpToRambus(t))
        return m_pData[SpdOldPos::kLocation];
    if (t == SPD_TYPE_FBD_DDR2 || t == SPD_TYPE_DDR3)
        return m_pData[SpdFbdPos::kLocation];
    // NVM shares the DDR4 position and NVM2 the DDR5 position; the revision and serial getters
    // pair the types in the same way.
    if (t == SPD_TYPE_DDR4 || t == SPD_TYPE_NVM)
        return m_pData[SpdIdPos::kDdr4Location];
    if (t == SPD_TYPE_DDR5 || t == SPD_TYPE_NVM2)
        return m_pData[SpdIdPos::kDdr5Location];
    return 0;
}

// For types up to FBD_DDR2 the text lands in m_szText, which the other text getters of this object
// also fill. Copy the result before calling another of them.
const char* SPD::sModulePartNumber()
{
    unsigned char* d = m_pData;
    const unsigned short t = DeviceType();
    const char* text;
    if (IsUpToRambus(t))
        text = SpdRules::Copy(m_szText, d + SpdOldPos::kPartNumber, SpdOldPos::kPartNumberLength);
    else if (t == SPD_TYPE_FBD_DDR2)
        text = SpdRules::Copy(m_szText, d + SpdFbdPos::kPartNumber, SpdFbdPos::kPartNumberLength);
    else if (t == SPD_TYPE_DDR3)
        text = View<SPD_DDR3>(d)->sModulePartNumber();
    else if (t == SPD_TYPE_DDR4)
        text = View<SPD_DDR4>(d)->sModulePartNumber();
    else if (t == SPD_TYPE_NVM)
        text = View<SPD_NVM>(d)->sModulePartNumber();
    else if (t == SPD_TYPE_DDR5)
        text = View<SPD_DDR5>(d)->sModulePartNumber();
    else if (t == SPD_TYPE_NVM2)
        text = View<SPD_NVM2>(d)->sModulePartNumber();
    else
        return SPD_sUnknown;
    // The unknown case has already returned above, because cleaning writes through the pointer and
    // must not touch the shared SPD_sUnknown text.
    return CleanPartNumber(text);
}

// The width of the value differs by type: a word up to DDR3, one byte for DDR4 and NVM, and a
// nibble for DDR5 and NVM2.
unsigned short SPD::ModuleRevisionCode()
{
    const unsigned short t = DeviceType();
    if (IsUpToRambus(t))
        return Word(SpdOldPos::kRevision);
    if (t == SPD_TYPE_FBD_DDR2 || t == SPD_TYPE_DDR3)
        return Word(SpdFbdPos::kRevision);
    if (t == SPD_TYPE_DDR4 || t == SPD_TYPE_NVM)
        return m_pData[SpdIdPos::kDdr4Revision];
    // Only the high nibble is the revision here: 21h gives 2.
    if (t == SPD_TYPE_DDR5 || t == SPD_TYPE_NVM2)
        return static_cast<unsigned short>(m_pData[SpdIdPos::kDdr5Revision] >> 4);
    return kNone;
}

// The older types are formatted here as year, comma, week; the later ones go to the shared date
// rule or to their view.
const char* SPD::sModuleManufacturingDate()
{
    unsigned char* d = m_pData;
    const unsigned short t = DeviceType();
    if (IsUpToDdr2(t) || IsRambus(t)) {
        const unsigned y = d[SpdOldPos::kYear];
        // The year byte is used as a plain binary count. For Rambus it always counts from 1900, so
        // 101 means 2001. For the others 91 and above fall in the 1900s and the rest in the 2000s:
        // 99 gives 1999 and 5 gives 2005.
        const unsigned year = y + (IsRambus(t) || y >= 91 ? 1900 : 2000);
        snprintf(m_szText, sizeof(m_szText), "%u,%u", year, static_cast<unsigned>(d[SpdOldPos::kWeek]));
        return m_szText;
    }
    switch (t) {
    case SPD_TYPE_FBD_DDR2: return SpdRules::Date(m_szText, sizeof(m_szText), d[SpdFbdPos::kYear], d[SpdFbdPos::kWeek]);
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->sModuleManufacturingDate();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->sModuleManufacturingDate();
    case SPD_TYPE_NVM: return View<SPD_NVM>(d)->sModuleManufacturingDate();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->sModuleManufacturingDate();
    case SPD_TYPE_NVM2: return View<SPD_NVM2>(d)->sModuleManufacturingDate();
    default: return SPD_sUnknown;
    }
}

// The return type has 64 bits, but each branch yields a 32-bit value from Serial, or 0 where the
// type has no serial number.
uint64_t SPD::ModuleSerialNumber()
{
    const unsigned short t = DeviceType();
    if (IsUpToRambus(t))
        return Serial(SpdOldPos::kSerial);
    if (t == SPD_TYPE_FBD_DDR2 || t == SPD_TYPE_DDR3)
        return Serial(SpdFbdPos::kSerial);
    if (t == SPD_TYPE_DDR4 || t == SPD_TYPE_NVM)
        return Serial(SpdIdPos::kDdr4Serial);
    if (t == SPD_TYPE_DDR5 || t == SPD_TYPE_NVM2)
        return Serial(SpdIdPos::kDdr5Serial);
    return 0;
}

// Gives the same serial number with its four bytes reversed, so the bytes appear in stored order:
// 78563412h becomes 12345678h.
uint64_t SPD::ModuleSerialNumberX()
{
    // The cast loses nothing, since ModuleSerialNumber never returns more than 32 bits, and it
    // makes the final shift by 24 drop the upper bytes.
    const uint32_t v = static_cast<uint32_t>(ModuleSerialNumber());
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Derived from the module type alone; no size is read from the image. SDRAM and DDR therefore
// always report 133.35 mm, because ModuleType gives them only 1, 2 or 11. Codes 0 and 15 to 17
// have no width.
const char* SPD::sModuleWidth()
{
    switch (ModuleType()) {
    case 1:
    case 2:
    case 11:
    case 12: return "133.35 mm";
    case 3:
    case 7:
    case 8:
    case 9:
    case 10:
    case 13:
    case 14: return "67.6 mm";
    case 4: return "54.0 mm";
    case 5:
    case 6: return "82.00 mm";
    default: return SPD_sUnknown;
    }
}

const char* SPD::sModuleHeigth()
{
    const unsigned char* d = m_pData;
    switch (DeviceType()) {
    case SPD_TYPE_DDR2: {
        static const char* const kNames[] = {"< 25.4 mm", "25.4 mm", "25.4 - 30.0 mm",
                                             "30.0 mm",   "30.5 mm", "> 30.5 mm"};
        // The byte is shared: the top three bits are the height and the low three the rank count
        // less one. 61h gives height 3, "30.0 mm", and two ranks in NumberOfRanks.
        const unsigned h = d[SpdOldPos::kRanks] >> 5;
        return h < 6 ? kNames[h] : SPD_sUnknown;
    }
    case SPD_TYPE_FBD_DDR2: {
        static const char* const kNames[] = {"15 - 20 mm", "20 - 25 mm", "25 - 30 mm", "30 - 35 mm", "35 - 40 mm"};
        // Height sits in bits 3 to 5 and thickness in bits 0 to 2 of the same byte. 1Ah gives
        // height code 3, "25 - 30 mm", and thickness code 2. Code 0 is treated as unknown, so the
        // names start at 1.
        const unsigned h = (d[SpdFbdPos::kHeight] >> 3) & 7u;
        return h >= 1 && h <= 5 ? kNames[h - 1] : SPD_sUnknown;
    }
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->sModuleHeigth();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->sModuleHeigth();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->sModuleHeigth();
    default: return SPD_sUnknown;
    }
}

const char* SPD::sModuleThickness()
{
    const unsigned char* d = m_pData;
    const unsigned short t = DeviceType();
    if (t == SPD_TYPE_DDR3)
        return View<SPD_DDR3>(d)->sModuleThickness();
    if (t == SPD_TYPE_DDR4)
        return View<SPD_DDR4>(d)->sModuleThickness();
    if (t == SPD_TYPE_DDR5)
        return View<SPD_DDR5>(d)->sModuleThickness();
    // Only DDR2 and FBD_DDR2 fill this in. Every other type that gets this far keeps 0, which
    // OldThickness answers with SPD_sUnknown.
    unsigned c = 0;
    if (t == SPD_TYPE_DDR2)
        c = d[SpdOldPos::kDdr2Thickness] & 7u;
    else if (t == SPD_TYPE_FBD_DDR2)
        c = d[SpdFbdPos::kHeight] & 7u;
    return OldThickness(ModuleType(), c);
}

// The meaning of the number depends on the type: for NVM and NVM2 it is the module type and
// revision word. Types before DDR3 have no raw card and give kNone.
unsigned short SPD::ReferenceRawCardUsed()
{
    const unsigned char* d = m_pData;
    switch (DeviceType()) {
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->ReferenceRawCardUsed();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->_ReferenceRawCardUsed();
    case SPD_TYPE_NVM: return View<SPD_NVM>(d)->ModuleTypeAndRevision();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->_ReferenceRawCardUsed();
    case SPD_TYPE_NVM2: return View<SPD_NVM2>(d)->ModuleTypeAndRevision();
    default: return kNone;
    }
}

// Builds its answer in m_szText, except for unsupported types, which return before the buffer is
// touched.
const char* SPD::sReferenceRawCardUsed()
{
    const unsigned char* d = m_pData;
    switch (DeviceType()) {
    case SPD_TYPE_DDR3: snprintf(m_szText, sizeof(m_szText), "0x%X", ReferenceRawCardUsed()); break;
    case SPD_TYPE_DDR4:
        snprintf(m_szText, sizeof(m_szText), "Card %s Rev %u", View<SPD_DDR4>(d)->sReferenceRawCardUsed(),
                 View<SPD_DDR4>(d)->_ReferenceRawCardRevision());
        break;
    case SPD_TYPE_NVM:
        snprintf(m_szText, sizeof(m_szText), "%s Rev %u", View<SPD_NVM>(d)->sModuleType(),
                 static_cast<unsigned>(d[SpdIdPos::kNvmRawCard] >> 4));
        break;
    case SPD_TYPE_DDR5:
        snprintf(m_szText, sizeof(m_szText), "Card %s Rev %u", View<SPD_DDR5>(d)->sReferenceRawCardUsed(),
                 View<SPD_DDR5>(d)->_ReferenceRawCardRevision());
        break;
    // NVM2 keeps the revision in the top three bits, where NVM uses the top four. A byte of 60h
    // means revision 3 here but 6 for NVM, so the two cases cannot be merged.
    case SPD_TYPE_NVM2:
        snprintf(m_szText, sizeof(m_szText), "%s Rev %u", View<SPD_NVM2>(d)->sModuleType(),
                 static_cast<unsigned>(d[SpdIdPos::kNvm2RawCard] >> 5));
        break;
    default: return SPD_sUnknown;
    }
    return m_szText;
}

// Types before DDR3 return 0, which the text getter shows as unknown and not as a missing sensor.
unsigned short SPD::ModuleThermalSensor()
{
    const unsigned char* d = m_pData;
    switch (DeviceType()) {
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->ModuleThermalSensor();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->ModuleThermalSensor();
    case SPD_TYPE_NVM: return View<SPD_NVM>(d)->_ThermalSensor();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->ModuleThermalSensor();
    case SPD_TYPE_NVM2: return View<SPD_NVM2>(d)->_ThermalSensor();
    default: return 0;
    }
}

const char* SPD::sModuleThermalSensor() { return SpdThermalSensorText(ModuleThermalSensor()); }

// Uses the same convention as the thermal sensor: 1 is absent, 2 is present, and 0 means the type
// has no such field.
unsigned short SPD::HeatSpreaderSolution()
{
    const unsigned char* d = m_pData;
    switch (DeviceType()) {
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->HeatSpreaderSolution();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->HeatSpreaderSolution();
    case SPD_TYPE_NVM: return View<SPD_NVM>(d)->HeatSpreaderSolution();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->HeatSpreaderSolution();
    case SPD_TYPE_NVM2: return View<SPD_NVM2>(d)->HeatSpreaderSolution();
    default: return 0;
    }
}

const char* SPD::sHeatSpreaderSolution() { return SpdHeatSpreaderText(HeatSpreaderSolution()); }

// This and the next two getters answer for DDR5 only. Maker and revision fall back to kNone, but
// the device type falls back to 0, so test each against its own marker.
unsigned short SPD::ThermalSensorManufacturerID()
{
    return DeviceType() == SPD_TYPE_DDR5 ? View<SPD_DDR5>(m_pData)->ThermalSensorManufacturer() : kNone;
}

unsigned short SPD::ThermalSensorDeviceType()
{
    return DeviceType() == SPD_TYPE_DDR5 ? View<SPD_DDR5>(m_pData)->ThermalSensorDeviceType() : 0;
}

unsigned short SPD::ThermalSensorRevisionNumber()
{
    return DeviceType() == SPD_TYPE_DDR5 ? View<SPD_DDR5>(m_pData)->ThermalSensorRevisionNumber() : kNone;
}

// For the NVM types the data buffer type is reported in place of a register. DDR3 ends in the
// default, although the maker and revision getters below do support it.
const char* SPD::sRegister()
{
    const unsigned char* d = m_pData;
    switch (DeviceType()) {
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->sRegister();
    case SPD_TYPE_NVM: return View<SPD_NVM>(d)->sDataBufferTypes();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->sRegister();
    case SPD_TYPE_NVM2: return View<SPD_NVM2>(d)->sDataBufferTypes();
    default: return SPD_sUnknown;
    }
}

// For NVM and NVM2 this is the maker of the data buffer, in line with what sRegister shows for
// them.
const char* SPD::sRegisterManufacturer()
{
    const unsigned char* d = m_pData;
    switch (DeviceType()) {
    case SPD_TYPE_FBD_DDR2: return SpdRules::Manufacturer(d + SpdFbdPos::kRegManufacturer);
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->sRegisterManufacturer();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->sRegisterManufacturer();
    case SPD_TYPE_NVM: return View<SPD_NVM>(d)->sNVMDataBufferManufacturer();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->sRegisterManufacturer();
    case SPD_TYPE_NVM2: return View<SPD_NVM2>(d)->sNVMDataBufferManufacturer();
    default: return SPD_sUnknown;
    }
}

// The NVM types read a raw byte straight from the image, while the DDR types leave the decoding to
// their views. An FBD_DDR2 module has a register maker but no revision here, so it gives kNone.
unsigned short SPD::RegisterRevisionNumber()
{
    const unsigned char* d = m_pData;
    switch (DeviceType()) {
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->RegisterRevisionNumber();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->RegisterRevisionNumber();
    case SPD_TYPE_NVM: return d[SpdIdPos::kNvmRegRevision];
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->RegisterRevisionNumber();
    case SPD_TYPE_NVM2: return d[SpdIdPos::kNvm2RegRevision];
    default: return kNone;
    }
}

// Supports the same types as RegisterRevisionNumber except DDR3, which has no data buffer entry
// and gives kNone.
unsigned short SPD::DataBufferRevisionNumber()
{
    const unsigned char* d = m_pData;
    switch (DeviceType()) {
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->DataBufferRevisionNumber();
    case SPD_TYPE_NVM: return d[SpdIdPos::kNvmBufferRevision];
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->DataBufferRevisionNumber();
    case SPD_TYPE_NVM2: return d[SpdIdPos::kNvm2BufferRevision];
    default: return kNone;
    }
}

const char* SPD::sMemorySubsystemControllerManufacturer()
{
    const unsigned short t = DeviceType();
    if (t == SPD_TYPE_NVM)
        return View<SPD_NVM>(m_pData)->sNVMMemorySubsystemControllerManufacturer();
    if (t == SPD_TYPE_NVM2)
        return View<SPD_NVM2>(m_pData)->sNVMMemorySubsystemControllerManufacturer();
    return SPD_sUnknown;
}

// Uses the pairing rule, so a controller maker stored either way round compares equal to kPairedId
// in MemorySubsystemControllerProductIdentifier.
unsigned short SPD::MemorySubsystemControllerManufacturerIdentifier()
{
    const unsigned short t = DeviceType();
    if (t == SPD_TYPE_NVM)
        return IdWord(m_pData + SpdNvmPos::kControllerManufacturer, true);
    if (t == SPD_TYPE_NVM2)
        return IdWord(m_pData + SpdNvm2Pos::kControllerManufacturer, true);
    return kNone;
}

// Always reads low byte first, whoever made the controller.
unsigned short SPD::MemorySubsystemControllerIdentifier()
{
    const unsigned short t = DeviceType();
    if (!IsNvm(t))
        return kNone;
    return Le16(m_pData + (t == SPD_TYPE_NVM ? SpdIdPos::kNvmController : SpdIdPos::kNvm2Controller));
}

// Reads the same two bytes as MemorySubsystemControllerIdentifier but lets the controller maker
// decide their order.
unsigned short SPD::MemorySubsystemControllerProductIdentifier()
{
    const unsigned short t = DeviceType();
    if (!IsNvm(t))
        return kNone;
    const unsigned char* p = m_pData + (t == SPD_TYPE_NVM ? SpdIdPos::kNvmController : SpdIdPos::kNvm2Controller);
    // The choice runs opposite to ModuleProductIdentifier: low byte first for 8089h, high byte
    // first for the others. Bytes 34 12 give 1234h for that maker, equal to the plain identifier,
    // and 3412h otherwise.
    return MemorySubsystemControllerManufacturerIdentifier() == kPairedId ? Le16(p) : Swapped16(p);
}

// Total width in bits, including error-correction bits. DataConfiguration calls this for Rambus,
// DDR3 and DDR4 and compares the result with exact values.
unsigned short SPD::DataWidth()
{
    const unsigned char* d = m_pData;
    const unsigned short t = DeviceType();
    // These types store the width as two bytes, low byte first; DDR2 uses the low byte alone.
    if (t >= SPD_TYPE_FPM && t <= SPD_TYPE_DDR)
        return static_cast<unsigned short>(d[SpdOldPos::kWidthLow] + d[SpdOldPos::kWidthHigh] * 256);
    switch (t) {
    case SPD_TYPE_DDR2: return d[SpdOldPos::kWidthLow];
    case SPD_TYPE_RAMBUS:
    case SPD_TYPE_RAMBUS_SO: return d[SpdRambusPos::kWidth];
    case SPD_TYPE_FBD_DDR2: return 72;
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->DataWidth();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->DataWidth();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->DataWidth();
    case SPD_TYPE_NVM: {
        const SPD_NVM* v = View<SPD_NVM>(d);
        // The NVM total is the sum of data, extension and spare widths; PrimaryBusWidth reports
        // only the first of the three.
        return static_cast<unsigned short>(v->_EffectiveNVMChannelDataWidth() +
                                           v->_EffectiveNVMChannelExtensionWidth() + v->_NVMChannelSpareWidth());
    }
    case SPD_TYPE_NVM2: {
        const SPD_NVM2* v = View<SPD_NVM2>(d);
        return static_cast<unsigned short>(v->_EffectiveNVMChannelDataWidth() +
                                           v->_EffectiveNVMChannelExtensionWidth() + v->_NVMChannelSpareWidth());
    }
    default: return kNone;
    }
}

// Width without the extra check bits. It is fixed for DDR, DDR2, FBD_DDR2 and Rambus, and FPM, EDO
// and SDRAM give kNone.
unsigned short SPD::PrimaryBusWidth()
{
    const unsigned char* d = m_pData;
    switch (DeviceType()) {
    case SPD_TYPE_DDR:
    case SPD_TYPE_DDR2:
    case SPD_TYPE_FBD_DDR2: return 64;
    case SPD_TYPE_RAMBUS:
    case SPD_TYPE_RAMBUS_SO: return 16;
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->_PrimaryBusWidth();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->_PrimaryBusWidth();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->_PrimaryBusWidth();
    case SPD_TYPE_NVM: return View<SPD_NVM>(d)->_EffectiveNVMChannelDataWidth();
    case SPD_TYPE_NVM2: return View<SPD_NVM2>(d)->_EffectiveNVMChannelDataWidth();
    default: return kNone;
    }
}

// Result codes are 1 for none, 2 for parity and 3 for ECC, with 0 for unknown; they index the
// names in sDataConfiguration.
unsigned short SPD::DataConfiguration()
{
    const unsigned char* d = m_pData;
    const unsigned short t = DeviceType();
    if (t >= SPD_TYPE_FPM && t <= SPD_TYPE_DDR) {
        const unsigned char b = d[SpdOldPos::kConfiguration];
        // The stored values 0 to 2 have the same order as the result codes but start at 0, so they
        // move up by one.
        return static_cast<unsigned short>(b <= 2 ? b + 1 : 0);
    }
    switch (t) {
    case SPD_TYPE_DDR2: {
        const unsigned char b = d[SpdOldPos::kConfiguration];
        // DDR2 stores flags rather than a number. The ECC bit is tested first, so a byte with both
        // low bits set reports ECC. Bit 2 of this byte belongs to AddressCommandParity.
        return (b & 2) ? 3 : (b & 1) ? 2 : 1;
    }
    case SPD_TYPE_RAMBUS:
    case SPD_TYPE_RAMBUS_SO: {
        const unsigned short w = DataWidth();
        // Rambus has no flag of its own here, so the answer follows from the width: two bits
        // beyond 16 mean ECC.
        return w == 16 ? 1 : w == 18 ? 3 : 0;
    }
    case SPD_TYPE_FBD_DDR2: return 3;
    case SPD_TYPE_DDR3:
    case SPD_TYPE_DDR4: {
        const unsigned short w = DataWidth();
        // Again taken from the width: 64 is plain and 72 has eight check bits. Any other width
        // gives 0, not "None".
        return w == 64 ? 1 : w == 72 ? 3 : 0;
    }
    // Bits 3 and 4 describe the bus extension; either one being set counts as ECC.
    case SPD_TYPE_DDR5: return (d[SpdIdPos::kDdr5BusWidth] & 0x18) != 0 ? 3 : 1;
    default: return 0;
    }
}

const char* SPD::sDataConfiguration()
{
    static const char* const kNames[] = {"None", "Parity", "ECC"};
    return Text(kNames, 3, DataConfiguration());
}

// Gives the package code for SpdPackageText. DDR5 takes an argument here, and SDRAMCapacity and
// SDRAMDeviceWidth pass the same 0, so that all three describe the same devices.
unsigned short SPD::SDRAMDeviceType()
{
    const unsigned char* d = m_pData;
    switch (DeviceType()) {
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->_SDRAMDeviceType();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->SDRAMDeviceType();
    case SPD_TYPE_NVM: return View<SPD_NVM>(d)->NVMPackageType();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->SDRAMDeviceType(0);
    case SPD_TYPE_NVM2: return View<SPD_NVM2>(d)->NVMPackageType();
    default: return 0;
    }
}

const char* SPD::sSDRAMDeviceType() { return SpdPackageText(SDRAMDeviceType()); }

const char* SPD::sDeviceManufacturer()
{
    const unsigned char* d = m_pData;
    switch (DeviceType()) {
    case SPD_TYPE_FBD_DDR2: return SpdRules::Manufacturer(d + SpdFbdPos::kDramManufacturer);
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->sDeviceManufacturer();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->sDRAMManufacturer();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->sDRAMManufacturer();
    case SPD_TYPE_NVM: return View<SPD_NVM>(d)->sNVMManufacturer();
    case SPD_TYPE_NVM2: return View<SPD_NVM2>(d)->sNVMManufacturer();
    default: return SPD_sUnknown;
    }
}

// DDR5 and NVM2 keep the stepping byte at the same position, while DDR4 and NVM each have their
// own.
unsigned short SPD::DRAMStepping()
{
    switch (DeviceType()) {
    case SPD_TYPE_DDR4: return m_pData[SpdIdPos::kDdr4Stepping];
    case SPD_TYPE_NVM: return m_pData[SpdIdPos::kNvmStepping];
    case SPD_TYPE_DDR5:
    case SPD_TYPE_NVM2: return m_pData[SpdIdPos::kDdr5Stepping];
    default: return kNone;
    }
}

uint64_t SPD::SDRAMCapacity()
{
    const unsigned char* d = m_pData;
    switch (DeviceType()) {
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->_TotalSDRAMCapacity();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->_TotalSDRAMCapacityPerDie();
    // The die density is in megabytes, and the factor 8 turns it into megabits.
    case SPD_TYPE_NVM: return View<SPD_NVM>(d)->IndividualNVMDieDensityInMB() * 8;
    case SPD_TYPE_NVM2: return View<SPD_NVM2>(d)->IndividualNVMDieDensityInMB() * 8;
    // Widened to 64 bits before multiplying. The factor 1024 takes gigabits to megabits, so a
    // density of 16 gives 16384.
    case SPD_TYPE_DDR5: return static_cast<uint64_t>(View<SPD_DDR5>(d)->_SDRAMDensityPerDie(0)) * 1024;
    default: return 0;
    }
}

unsigned short SPD::SDRAMDeviceWidth()
{
    const unsigned char* d = m_pData;
    const unsigned short t = DeviceType();
    // Bit 7 is not part of the width and is masked off: 88h gives 8.
    if (IsUpToDdr2(t))
        return d[SpdOldPos::kDeviceWidth] & 0x7F;
    switch (t) {
    case SPD_TYPE_FBD_DDR2: {
        // The code is a power of two above 4: 0 to 3 give widths 4, 8, 16 and 32. Larger codes
        // give kNone.
        const unsigned w = d[SpdFbdPos::kOrganisation] & 7u;
        return w <= 3 ? static_cast<unsigned short>(4u << w) : kNone;
    }
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->_SDRAMDeviceWidth();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->_SDRAMDeviceWidth();
    case SPD_TYPE_NVM: return View<SPD_NVM>(d)->_NVMDieWidth();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->_SDRAMDeviceWidth(0);
    case SPD_TYPE_NVM2: return View<SPD_NVM2>(d)->_NVMDieWidth();
    default: return kNone;
    }
}

// The address getters and MemorySize use this as their rank limit, so an error here also changes
// the reported size.
unsigned short SPD::NumberOfRanks()
{
    const unsigned char* d = m_pData;
    const unsigned short t = DeviceType();
    if (t >= SPD_TYPE_FPM && t <= SPD_TYPE_DDR)
        return d[SpdOldPos::kRanks];
    switch (t) {
    // The field holds the count less one, so it never gives 0 ranks.
    case SPD_TYPE_DDR2: return static_cast<unsigned short>((d[SpdOldPos::kRanks] & 7u) + 1);
    case SPD_TYPE_RAMBUS:
    case SPD_TYPE_RAMBUS_SO: return 1;
    // Unlike DDR2 this field holds the count itself, so nothing is added. With the width in the
    // low bits of the same byte, 11h means two ranks of x8 devices.
    case SPD_TYPE_FBD_DDR2: return static_cast<unsigned short>((d[SpdFbdPos::kOrganisation] >> 3) & 7u);
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->_NumberOfRanks();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->NumberOfRanks();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->NumberOfRanks();
    case SPD_TYPE_NVM: return static_cast<unsigned short>(((d[SpdIdPos::kNvmPackage] >> 4) & 7u) + 1);
    case SPD_TYPE_NVM2: return static_cast<unsigned short>(((d[SpdIdPos::kNvm2Package] >> 4) & 7u) + 1);
    // kNone is larger than any normal rank, so for an unknown type the rank test in the address
    // getters passes and they reach their own kNone default.
    default: return kNone;
    }
}

unsigned short SPD::NumberOfBanks()
{
    const unsigned char* d = m_pData;
    switch (DeviceType()) {
    case SPD_TYPE_FPM:
    case SPD_TYPE_EDO: return 1;
    case SPD_TYPE_SDRAM:
    case SPD_TYPE_DDR:
    case SPD_TYPE_DDR2: return d[SpdOldPos::kBanks];
    case SPD_TYPE_RAMBUS:
    // Stored as an exponent: 5 gives 32 banks.
    case SPD_TYPE_RAMBUS_SO: return static_cast<unsigned short>(1u << (d[SpdRambusPos::kBanks] & 7u));
    // The two low bits scale up from 4, giving 4, 8, 16 or 32 banks. The rest of this byte holds
    // the column and row bits.
    case SPD_TYPE_FBD_DDR2: return static_cast<unsigned short>(4u << (d[SpdFbdPos::kAddressing] & 3u));
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->NumberOfBanks();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->NumberOfBanks();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->NumberOfBanks();
    // For the NVM types the number of packages per rank takes the place of a bank count.
    case SPD_TYPE_NVM: return View<SPD_NVM>(d)->NVMPackagesPerRank();
    case SPD_TYPE_NVM2: return View<SPD_NVM2>(d)->NVMPackagesPerRank();
    default: return kNone;
    }
}

unsigned short SPD::BankAddressBits(unsigned short banks) const
{
    // Looks for an exact power of two from 2 to 64: 8 gives 3. A count of 1, a count that is not a
    // power of two, and kNone all give 0.
    for (unsigned short bits = 1; bits <= 6; ++bits)
        if (banks == (1u << bits))
            return bits;
    return 0;
}

unsigned short SPD::NumberOfBankAddressBits() { return BankAddressBits(NumberOfBanks()); }

unsigned short SPD::NumberOfRowAddressBits(unsigned short rank)
{
    // A rank the module does not have gives 0 address bits, while a type without the field gives
    // kNone.
    if (rank >= NumberOfRanks())
        return 0;
    const unsigned char* d = m_pData;
    const unsigned short t = DeviceType();
    if (t >= SPD_TYPE_FPM && t <= SPD_TYPE_DDR)
        return Nibble(d[SpdOldPos::kRows], rank);
    switch (t) {
    case SPD_TYPE_DDR2: return d[SpdOldPos::kRows] & 0x1F;
    case SPD_TYPE_RAMBUS:
    case SPD_TYPE_RAMBUS_SO:
        // The sizes byte selects between two Rambus layouts. With 1, rows and columns have a byte
        // each; with 2, they share the columns byte, rows in the high nibble, so 96h means 9 rows
        // and 6 columns. Other values give kNone.
        if (d[SpdPos::kSizes] == 1)
            return d[SpdRambusPos::kRows];
        return d[SpdPos::kSizes] == 2 ? static_cast<unsigned short>(d[SpdRambusPos::kColumns] >> 4) : kNone;
    // One byte holds all three counts: rows in bits 5 to 7 from a base of 12, columns in bits 2 to
    // 4 from a base of 9, and banks in bits 0 and 1. 45h means 14 row bits, 10 column bits and 8
    // banks.
    case SPD_TYPE_FBD_DDR2: return static_cast<unsigned short>(((d[SpdFbdPos::kAddressing] >> 5) & 7u) + 12);
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->NumberOfRowAddressBits();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->NumberOfRowAddressBits();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->NumberOfRowAddressBits();
    default: return kNone;
    }
}

unsigned short SPD::NumberOfColumnAddressBits(unsigned short rank)
{
    if (rank >= NumberOfRanks())
        return 0;
    const unsigned char* d = m_pData;
    const unsigned short t = DeviceType();
    // Uses the same nibble rule as the rows, so the second rank may differ from the first or fall
    // back to it.
    if (t >= SPD_TYPE_FPM && t <= SPD_TYPE_DDR)
        return Nibble(d[SpdOldPos::kColumns], rank);
    switch (t) {
    case SPD_TYPE_DDR2: return d[SpdOldPos::kColumns] & 0x0F;
    case SPD_TYPE_RAMBUS:
    case SPD_TYPE_RAMBUS_SO:
        if (d[SpdPos::kSizes] == 1)
            return d[SpdRambusPos::kColumns];
        return d[SpdPos::kSizes] == 2 ? static_cast<unsigned short>(d[SpdRambusPos::kColumns] & 0x0F) : kNone;
    case SPD_TYPE_FBD_DDR2: return static_cast<unsigned short>(((d[SpdFbdPos::kAddressing] >> 2) & 7u) + 9);
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->NumberOfColumnAddressBits();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->NumberOfColumnAddressBits();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->NumberOfColumnAddressBits();
    default: return kNone;
    }
}

// Describes one device as depth, width and address bits. It applies only to the types listed; FPM,
// EDO, Rambus and NVM return unknown before any address is read.
const char* SPD::sDeviceTechnology()
{
    switch (DeviceType()) {
    case SPD_TYPE_SDRAM:
    case SPD_TYPE_DDR:
    case SPD_TYPE_DDR2:
    case SPD_TYPE_FBD_DDR2:
    case SPD_TYPE_DDR3:
    case SPD_TYPE_DDR4:
    case SPD_TYPE_DDR5: break;
    default: return SPD_sUnknown;
    }
    // Rank 0 stands for the whole module, even where the second rank has different address bits.
    const unsigned short rows = NumberOfRowAddressBits(0), columns = NumberOfColumnAddressBits(0);
    const unsigned short banks = NumberOfBankAddressBits();
    // The sum of the address bits is the base-2 logarithm of the locations in one device. With 14
    // rows, 10 columns and 3 bank bits it is 27, so the depth is 2^7 = 128 M and an x8 device
    // reads "128Mx8/14x10x3".
    const unsigned short n = static_cast<unsigned short>(rows + columns + banks);
    const char* unit = n < 20 ? "k" : n > 29 ? "G" : "M";
    const unsigned base = n < 20 ? 10 : n > 29 ? 30 : 20;
    // The mask keeps the shift count below 32, because n - base is unsigned and wraps to a huge
    // value when n is below 10.
    const unsigned short size = static_cast<unsigned short>(1u << ((n - base) & 31u));
    snprintf(m_szText, sizeof(m_szText), "%u%sx%u/%ux%ux%u", size, unit, SDRAMDeviceWidth(), rows, columns, banks);
    return m_szText;
}

uint64_t SPD::MemorySize()
{
    const unsigned char* d = m_pData;
    const unsigned short t = DeviceType();
    if (IsUpToDdr2(t) || t == SPD_TYPE_FBD_DDR2) {
        // Banks times 2^(rows + columns) times 8 bytes per rank, in MB; a rank with fewer
        // than 17 address bits (or none) is an image the rule cannot size.
        const unsigned short ranks = NumberOfRanks();
        const uint64_t banks = NumberOfBanks();
        uint64_t size = 0;
        // Ranks are added one at a time because FPM to DDR modules may have a second rank with
        // other address bits.
        for (unsigned short r = 0; r < ranks; ++r) {
            const unsigned short rows = NumberOfRowAddressBits(r), columns = NumberOfColumnAddressBits(r);
            // kNone must be tested by itself: 65535 added to anything is not below 17, so the size
            // check alone would let it through. One rank that cannot be sized makes the whole
            // result 0.
            if (rows == kNone || columns == kNone || rows + columns < 17)
                return 0;
            // 17 is the 20 bits of a megabyte less the 3 bits for 8 bytes. With 8 banks, 14 rows
            // and 10 columns this is 8 << 7 = 1024 MB per rank.
            size += banks << ((rows + columns - 17) & 63u);
        }
        return size;
    }
    switch (t) {
    case SPD_TYPE_RAMBUS:
    case SPD_TYPE_RAMBUS_SO: {
        const unsigned shift = (NumberOfRowAddressBits(0) + NumberOfColumnAddressBits(0)) & 63u;
        // Multiplies by the device count before shifting down, so small devices do not lose their
        // low bits. With 32 banks, 9 rows, 7 columns and 8 devices the result is 256.
        return ((static_cast<uint64_t>(NumberOfBanks()) << shift) * (d[SpdRambusPos::kDevices] & 0x3Fu)) >> 16;
    }
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->MemorySize();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->MemorySize();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->MemorySize();
    case SPD_TYPE_NVM: return View<SPD_NVM>(d)->MemoryCapacity();
    case SPD_TYPE_NVM2: return View<SPD_NVM2>(d)->MemoryCapacity();
    default: return 0;
    }
}

// Minimum cycle time in picoseconds, from which BusFrequency derives the clock.
unsigned short SPD::SDRAMCycleTime()
{
    // Picoseconds for the low nibble of the cycle byte. 0 to 9 are tenths of a nanosecond, 10 to
    // 13 stand for the fractions that tenths cannot express, and 14 and 15 count as 0.
    static const unsigned short kFraction[16] = {0,   100, 200, 300, 400, 500, 600, 700,
                                                 800, 900, 250, 333, 666, 750, 0,   0};
    const unsigned char* d = m_pData;
    const unsigned short t = DeviceType();
    switch (t) {
    case SPD_TYPE_SDRAM:
        // This marker overrides the cycle byte. The value 15152 lies just under the last limit in
        // kFrequencies, so BusFrequency turns it into 66.
        if (d[SpdOldPos::kSdramFrequency] == 0x66)
            return 15152;
        // fall through
    case SPD_TYPE_DDR:
    case SPD_TYPE_DDR2: {
        const unsigned char b = d[SpdOldPos::kCycle];
        // The high nibble is whole nanoseconds: 75h gives 7500, a clock of 133, and 3Dh gives
        // 3750, a clock of 266.
        return static_cast<unsigned short>((b >> 4) * 1000 + kFraction[b & 0x0F]);
    }
    case SPD_TYPE_FBD_DDR2: {
        // By its use here this byte is the divisor and the kMtbDivisor byte multiplies. A cycle of
        // 12 with a multiplier of 1 and a divisor of 4 gives 3000 ps. A zero divisor returns 0
        // before the division.
        const unsigned divisor = d[SpdFbdPos::kMtbDividend];
        if (divisor == 0)
            return 0;
        return static_cast<unsigned short>(static_cast<unsigned>(d[SpdFbdPos::kCycle]) * d[SpdFbdPos::kMtbDivisor] *
                                           1000u / divisor);
    }
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->SDRAMCycleTime();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->SDRAMCycleTime();
    case SPD_TYPE_NVM: return static_cast<unsigned short>(View<SPD_NVM>(d)->tCKAVGmin());
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->SDRAMCycleTime();
    case SPD_TYPE_NVM2: return static_cast<unsigned short>(View<SPD_NVM2>(d)->tCKAVGmin());
    default: return 0;
    }
}

unsigned short SPD::BusFrequency()
{
    const unsigned short t = DeviceType();
    if (IsRambus(t)) {
        const unsigned char* d = m_pData;
        // In this layout the clock is a 12-bit number, with the upper four bits in the low nibble
        // of one byte: 02h and 15h give 533. The other layout gets a fixed 400.
        if (d[SpdPos::kSizes] == 2)
            return static_cast<unsigned short>((d[SpdRambusPos::kFrequencyHigh] & 0x0F) * 256 +
                                               d[SpdRambusPos::kFrequencyLow]);
        return 400;
    }
    if (t < SPD_TYPE_SDRAM || t == SPD_TYPE_RAMBUS || t == SPD_TYPE_RAMBUS_SO || t > SPD_TYPE_NVM2)
        return kNone;
    const unsigned short cycle = SDRAMCycleTime();
    // The first row that fits wins, so a cycle time between two limits is rounded to the slower
    // clock. Anything above 15200 matches nothing and gives 0.
    for (const FrequencyRow& row : kFrequencies)
        if (cycle <= row.wLimit)
            return row.wMhz;
    return 0;
}

// Turns the clock into a data rate by exact lookup: 800 gives 1600. A type without a grade, or a
// clock without a row, gives 0.
unsigned short SPD::DDRFrequencyType()
{
    if (!HasGrade(DeviceType()))
        return 0;
    const unsigned short mhz = BusFrequency();
    for (const GradeRow& row : kGrades)
        if (row.wMhz == mhz)
            return row.wGrade;
    return 0;
}

const char* SPD::sDDRFrequencyType()
{
    const unsigned short grade = DDRFrequencyType();
    if (grade == 0)
        return SPD_sUnknown;
    // The prefix is the same for each generation; only the number tells them apart, as in
    // "DDR1600".
    snprintf(m_szText, sizeof(m_szText), "DDR%u", grade);
    return m_szText;
}

const char* SPD::sSupportedCASLatencies()
{
    const unsigned char* d = m_pData;
    const unsigned short t = DeviceType();
    if (t >= SPD_TYPE_FPM && t <= SPD_TYPE_DDR2) {
        static const char* const kDdr[] = {"1", "1.5", "2", "2.5", "3", "3.5"};
        const unsigned char b = d[SpdOldPos::kCas];
        // The loop only appends, so the buffer has to be emptied first; with no bits set the
        // caller gets an empty string, not SPD_sUnknown.
        m_szText[0] = 0;
        // DDR is held to 6 bits by the length of kDdr, and DDR2 uses the same limit. The three
        // oldest types have 7.
        const unsigned bits = t == SPD_TYPE_FPM || t == SPD_TYPE_EDO || t == SPD_TYPE_SDRAM ? 7 : 6;
        for (unsigned bit = 0; bit < bits; ++bit) {
            if ((b & (1u << bit)) == 0)
                continue;
            char one[8];
            // The same bit means a different latency in each family. DDR goes in half steps, so
            // 0Ch gives "2;2.5;". In DDR2 bit n is latency n, so 38h gives "3;4;5;". In older
            // types it is n + 1, so 06h gives "2;3;".
            if (t == SPD_TYPE_DDR)
                snprintf(one, sizeof(one), "%s;", kDdr[bit]);
            else
                snprintf(one, sizeof(one), "%u;", t == SPD_TYPE_DDR2 ? bit : bit + 1);
            // The bound for strncat is the free space less one, because it writes a terminating
            // zero beyond the count it is given.
            strncat(m_szText, one, sizeof(m_szText) - strlen(m_szText) - 1);
        }
        return m_szText;
    }
    switch (t) {
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->sSupportedCASLatencies();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->sSupportedCASLatencies();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->sSupportedCASLatencies();
    default: return SPD_sUnknown;
    }
}

const char* SPD::sSupportedBurstLengths()
{
    const unsigned short t = DeviceType();
    if (t == SPD_TYPE_DDR3 || t == SPD_TYPE_DDR4)
        return "8;(4);";
    if (t == SPD_TYPE_DDR5)
        return View<SPD_DDR5>(m_pData)->sBurstLength();
    // Types without a burst field, such as Rambus, FBD_DDR2 and NVM, return this empty string
    // rather than SPD_sUnknown.
    m_szText[0] = 0;
    if (IsUpToDdr2(t)) {
        const unsigned char b = m_pData[SpdOldPos::kBurst];
        // Bit n stands for a burst of 2^n: 0Ch gives "4;8;". Bits above 3 are ignored.
        for (unsigned bit = 0; bit < 4; ++bit)
            if (b & (1u << bit)) {
                char one[8];
                snprintf(one, sizeof(one), "%u;", 1u << bit);
                strncat(m_szText, one, sizeof(m_szText) - strlen(m_szText) - 1);
            }
    }
    return m_szText;
}

const char* SPD::sVoltageInterface()
{
    const unsigned char* d = m_pData;
    const unsigned short t = DeviceType();
    if (IsUpToDdr2(t)) {
        static const char* const kNames[] = {"5.0V/TTL", "LVTTL", "HSTL1.5", "SSTL3.3", "SSTL2.5", "SSTL1.8"};
        const unsigned char b = d[SpdOldPos::kVoltage];
        return b < 6 ? kNames[b] : SPD_sUnknown;
    }
    switch (t) {
    case SPD_TYPE_RAMBUS:
    case SPD_TYPE_RAMBUS_SO:
        // The two Rambus layouts keep the voltage in different bytes, and the second uses only the
        // low nibble. In both, 0 is the one value that has a name.
        if (d[SpdPos::kSizes] == 1 && d[SpdRambusPos::kVoltageFirst] == 0)
            return "1.8V";
        if (d[SpdPos::kSizes] == 2 && (d[SpdRambusPos::kVoltageSecond] & 0x0F) == 0)
            return "1.8V";
        return SPD_sUnknown;
    case SPD_TYPE_FBD_DDR2: {
        const unsigned char b = d[SpdFbdPos::kVoltage];
        // The low nibble is the channel and the high nibble the DRAM: 12h gives
        // "CHAN=1.5V/DRAM=1.8V".
        snprintf(m_szText, sizeof(m_szText), "CHAN=%s/DRAM=%s", FbdVoltage(b & 0x0Fu), FbdVoltage(b >> 4));
        return m_szText;
    }
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->sVoltageInterface();
    case SPD_TYPE_DDR4: return View<SPD_DDR4>(d)->sVoltageInterface();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->sVoltageInterface();
    case SPD_TYPE_NVM: return View<SPD_NVM>(d)->sModuleNominalVoltage();
    case SPD_TYPE_NVM2: return View<SPD_NVM2>(d)->sModuleNominalVoltage();
    default: return SPD_sUnknown;
    }
}

unsigned short SPD::TCaseMax()
{
    const unsigned char* d = m_pData;
    switch (DeviceType()) {
    // The high nibble counts steps of 2 degrees above 85: 50h gives 95.
    case SPD_TYPE_DDR2: return static_cast<unsigned short>((d[SpdOldPos::kDdr2TCase] >> 4) * 2 + 85);
    case SPD_TYPE_FBD_DDR2: return static_cast<unsigned short>((d[SpdFbdPos::kTCase] >> 4) * 2 + 85);
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(d)->TCaseMax();
    case SPD_TYPE_DDR5: return View<SPD_DDR5>(d)->TCaseMax();
    // The NVM types store the temperature directly, with no base or step.
    case SPD_TYPE_NVM: return d[SpdIdPos::kNvmTCase];
    case SPD_TYPE_NVM2: return d[SpdIdPos::kNvm2TCase];
    default: return kNone;
    }
}

// Result codes are 1 for no, 2 for yes and 0 for unknown, matching the names in
// sAddressCommandParity.
unsigned short SPD::AddressCommandParity()
{
    const unsigned short t = DeviceType();
    switch (t) {
    case SPD_TYPE_DDR2: return (m_pData[SpdOldPos::kConfiguration] & 4) ? 2 : 1;
    case SPD_TYPE_DDR3: return View<SPD_DDR3>(m_pData)->AddressCommandParity();
    case SPD_TYPE_DDR4:
    // DDR4 and DDR5 always report parity; no byte of the image is looked at.
    case SPD_TYPE_DDR5: return 2;
    // The remaining types up to FBD_DDR2 report "no", while the NVM types and unknown ones report
    // 0.
    default: return t >= SPD_TYPE_FPM && t <= SPD_TYPE_FBD_DDR2 ? 1 : 0;
    }
}

const char* SPD::sAddressCommandParity()
{
    static const char* const kNames[] = {"NO", "YES"};
    return Text(kNames, 2, AddressCommandParity());
}

// Returns 3 for registered, 2 for buffered and 1 for neither, with 0 for unknown.
unsigned short SPD::BufferedRegistered()
{
    const unsigned short t = DeviceType();
    if (t == SPD_TYPE_SDRAM || t == SPD_TYPE_DDR) {
        const unsigned a = m_pData[SpdOldPos::kModuleAttributes] & 3u;
        return a == 0 ? 1 : a == 1 ? 2 : 3;
    }
    // The NVM types are left out even though ModuleType has a value for them, because that value
    // is their interface type.
    if (t != SPD_TYPE_DDR2 && t != SPD_TYPE_FBD_DDR2 && t != SPD_TYPE_DDR3 && t != SPD_TYPE_DDR4 && t != SPD_TYPE_DDR5)
        return 0;
    // Uses the codes of SpdModuleTypeText: RDIMM, Mini-RDIMM, SO-RDIMM and LRDIMM count as
    // registered, FB_DIMM and DDIM as buffered. Code 15, FET-Switches, is in no group and gives 0,
    // as would a new code until it is added here.
    switch (ModuleType()) {
    case 1:
    case 5:
    case 9:
    case 12: return 3;
    case 11:
    case 16: return 2;
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 8:
    case 10:
    case 13:
    case 14:
    case 17: return 1;
    default: return 0;
    }
}
