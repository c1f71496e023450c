// Processor information ROM decoder.
#include "CpuRom.h"

#include <cstdint>

namespace {
// Real checksums are single bytes, 0 to 0xFF, so this value cannot be mistaken for one.
const unsigned short kNone = 0xFFFF;

// Selects the decoding branch in Format() and with it which of the other Field members are used.
enum Kind {
    kBits,    // (byte >> shift) & mask
    kWord,    // 16-bit
    kDword,   // 32-bit
    kQword,   // eight bytes as 16 hex digits
    kText,    // `mask` characters
    kSplit,   // (byte & mask) << 2 | next byte >> 6
    kEnum,    // (byte >> shift) & 3 indexes `names`
    kTcase4,  // decimal, blank, degree sign of code page 437, C
    kTcase5,  // two hex digits, blank, degree sign, C
};

// One row of a layout table. `at` counts from the start of the area, not of the image. `format`
// must consume exactly one unsigned argument and is used by kBits, kWord and kSplit; `names` is
// needed by kEnum alone. Format() makes no bounds check, so a field with its full width must end
// before the area's checksum byte.
struct Field {
    const char* name;
    Kind kind;
    unsigned char at;
    unsigned char shift;
    unsigned char mask;
    const char* format;
    const char* const* names;
};

// Four entries are required, reserved code included, because the two-bit index can take each value
// from 0 to 3.
const char* const kMpR4[4] = {"UP", "DP", "RSVD", "MP"};
const char* const kMpR5[4] = {"SingleSocket", "Scalable2Socket", "Scalable4Socket", "Scalable8Socket"};

// Serves both revisions. The address fields show the same bytes 3 to 10 that pArea() follows to
// find the other areas.
const Field kHeader[] = {
    {"DataFormatRevision", kBits, 0, 0, 0xFF, "0x%02X", nullptr},
    {"EEPROMSize", kWord, 1, 0, 0, "%u", nullptr},
    {"ProcessorDataAddress", kBits, 3, 0, 0xFF, "0x%02X", nullptr},
    {"ProcessorCoreDataAddress", kBits, 4, 0, 0xFF, "0x%02X", nullptr},
    {"ProcessorUncoreDataAddress", kBits, 5, 0, 0xFF, "0x%02X", nullptr},
    {"PackageDataAddress", kBits, 6, 0, 0xFF, "0x%02X", nullptr},
    {"PartNumberDataAddress", kBits, 7, 0, 0xFF, "0x%02X", nullptr},
    {"ThermalReferenceDataAddress", kBits, 8, 0, 0xFF, "0x%02X", nullptr},
    {"FeatureDataAddress", kBits, 9, 0, 0xFF, "0x%02X", nullptr},
    {"OtherDataAddress", kBits, 10, 0, 0xFF, "0x%02X", nullptr},
};

// CPUROM_PROCESSOR_DATA_R4 ... CPUROM_FEATURE_DATA_R4
const Field kProcessorR4[] = {
    {"SSpec_QDFNumber", kText, 0, 0, 6, nullptr, nullptr},
    {"Sample_Production", kBits, 6, 0, 3, "%u", nullptr},
};
// Family and model values cross byte borders, hence kSplit: ExtendedFamily joins the low six bits
// of byte 2 with the top two of byte 3. Speeds and voltages are plain binary here and print with
// %u, unlike those in the R5 tables.
const Field kCoreR4[] = {
    {"ProcessorCoreType", kBits, 0, 6, 3, "%u", nullptr},
    {"ProcessorCoreFamily", kBits, 0, 2, 0x0F, "0x%X", nullptr},
    {"ProcessorCoreModel", kSplit, 0, 0, 0x03, "0x%X", nullptr},
    {"ProcessorCoreStepping", kBits, 1, 2, 0x0F, "0x%X", nullptr},
    {"ExtendedFamily", kSplit, 2, 0, 0x3F, "0x%X", nullptr},
    {"ExtendedModel", kBits, 3, 2, 0x0F, "0x%X", nullptr},
    {"FrontSideBusSpeed", kWord, 4, 0, 0, "%u MHz", nullptr},
    {"MultiprocessorSupport", kEnum, 6, 6, 3, nullptr, kMpR4},
    {"MaximumCoreFrequency", kWord, 7, 0, 0, "%u MHz", nullptr},
    {"MaximumCoreVID", kWord, 9, 0, 0, "%u mV", nullptr},
    {"MinimumCoreVoltage", kWord, 11, 0, 0, "%u mV", nullptr},
    {"TCASEMaximum", kTcase4, 13, 0, 0, nullptr, nullptr},
};
// Bytes 0 and 1 have no entry and so are not reported, but they still count towards the checksum.
const Field kUncoreR4[] = {
    {"L2CacheSize", kWord, 2, 0, 0, "%u kB", nullptr},
    {"L3CacheSize", kWord, 4, 0, 0, "%u kB", nullptr},
    {"MaximumCacheVID", kWord, 6, 0, 0, "%u mV", nullptr},
    {"MinimumCacheVoltage", kWord, 8, 0, 0, "%u mV", nullptr},
};
const Field kPackageR4[] = {
    {"PackageRevision", kText, 0, 0, 4, nullptr, nullptr},
};
// The three fields follow each other without a gap: 7 + 14 = 21, and the signature fills bytes 21
// to 28. The rest up to the checksum at byte 55 is summed but not listed.
const Field kPartNumberR4[] = {
    {"ProcessorPartNumber", kText, 0, 0, 7, nullptr, nullptr},
    {"BOMID", kText, 7, 0, 14, nullptr, nullptr},
    {"ProcessorSerialElectronicSignature", kQword, 21, 0, 0, nullptr, nullptr},
};
const Field kThermalR4[] = {
    {"ThermalReferenceByte", kBits, 0, 0, 0xFF, "0x%02X", nullptr},
};
// Byte 5 holds two counts: 0x12 gives 2 threads per core from bits 0-1 and 4 cores from bits 2-7.
const Field kFeatureR4[] = {
    {"ProcessorCoreFeatureFlags", kDword, 0, 0, 0, nullptr, nullptr},
    {"ProcessorFeatureFlags", kBits, 4, 0, 0xFF, "0x%02X", nullptr},
    {"NumberOfThreadsPerCore", kBits, 5, 0, 3, "%u", nullptr},
    {"NumberOfCores", kBits, 5, 2, 0x3F, "%u", nullptr},
    {"AdditionalProcessorFeatureFlags", kBits, 6, 0, 0xFF, "0x%02X", nullptr},
    {"MeasurementCorrectionFactor", kBits, 7, 0, 0xFF, "0x%02X", nullptr},
    {"TemperatureTarget", kBits, 8, 0, 0xFF, "0x%02X", nullptr},
};

// CPUROM_PROCESSOR_DATA_R5 ... CPUROM_OTHER_DATA_R5
const Field kProcessorR5[] = {
    {"SSpec_QDFNumber", kText, 0, 0, 6, nullptr, nullptr},     {"Sample_Production", kBits, 6, 0, 3, "%u", nullptr},
    {"NumberOfThreadsPerCore", kBits, 7, 0, 3, "%u", nullptr}, {"NumberOfCores", kBits, 7, 2, 0x3F, "%u", nullptr},
    {"SystemBusSpeed", kWord, 8, 0, 0, "%X MHz", nullptr},
};
// Frequencies and voltages store decimal digits as hex digits, so %X prints them as they read:
// bytes 0x29 0x33 give "2933 MHz", where %u would show 10547.
const Field kCoreR5[] = {
    {"ProcessorType", kBits, 0, 4, 1, "%u", nullptr},
    {"ProcessorFamily", kBits, 0, 0, 0x0F, "0x%X", nullptr},
    {"ProcessorModel", kBits, 1, 4, 0x0F, "0x%X", nullptr},
    {"ProcessorStepping", kBits, 1, 0, 0x0F, "0x%X", nullptr},
    {"MaximumP1CoreFrequency", kWord, 4, 0, 0, "%X MHz", nullptr},
    {"MaximumP0CoreFrequency", kWord, 6, 0, 0, "%X MHz", nullptr},
    {"MaximumCoreVID", kWord, 8, 0, 0, "%X mV", nullptr},
    {"MinimumCoreVID", kWord, 10, 0, 0, "%X mV", nullptr},
    {"CoreVoltageToleranceHigh", kBits, 12, 0, 0xFF, "%X mV", nullptr},
    {"CoreVoltageToleranceLow", kBits, 13, 0, 0xFF, "%X mV", nullptr},
};
// The two cache sizes are the exception in this table: they are binary numbers and need %u. Bytes
// 17 to 20 have no entry.
const Field kUncoreR5[] = {
    {"MaximumIntelQPITransferRate", kWord, 0, 0, 0, "%X MHz", nullptr},
    {"MinimumIntelQPITransferRate", kWord, 2, 0, 0, "%X MHz", nullptr},
    {"IntelQPIVersionNumber", kText, 4, 0, 4, nullptr, nullptr},
    {"LTSX", kBits, 8, 0, 3, "%u", nullptr},
    {"MaximumIntelSMITransferRate", kWord, 9, 0, 0, "%X MHz", nullptr},
    {"MinimumIntelSMITransferRate", kWord, 11, 0, 0, "%X MHz", nullptr},
    {"VIO_VID", kWord, 13, 0, 0, "%X mV", nullptr},
    {"VIOVoltageToleranceHigh", kBits, 15, 0, 0xFF, "%X mV", nullptr},
    {"VIOVoltageToleranceLow", kBits, 16, 0, 0xFF, "%X mV", nullptr},
    {"L2CacheSize", kWord, 21, 0, 0, "%u kB", nullptr},
    {"L3CacheSize", kWord, 23, 0, 0, "%u kB", nullptr},
    {"CacheVoltageID", kWord, 25, 0, 0, "%X mV", nullptr},
    {"CacheVoltageToleranceHigh", kBits, 27, 0, 0xFF, "%X mV", nullptr},
    {"CacheVoltageToleranceLow", kBits, 28, 0, 0xFF, "%X mV", nullptr},
};
const Field kPackageR5[] = {
    {"PackageRevision", kText, 0, 0, 4, nullptr, nullptr},
    {"SubstrateRevisionSoftwareID", kBits, 4, 0, 0xFF, "0x%02X", nullptr},
};
const Field kPartNumberR5[] = {
    {"ProcessorFamilyNumber", kText, 0, 0, 7, nullptr, nullptr},
    {"ProcessorSKUNumber", kText, 7, 0, 8, nullptr, nullptr},
};
const Field kThermalR5[] = {
    {"ThermalertUpperThreshold", kBits, 0, 0, 0xFF, "%u", nullptr},
    {"ThermalCalibrationOffset", kBits, 1, 0, 0xFF, "%u", nullptr},
    {"TCASEMaximum", kTcase5, 2, 0, 0, nullptr, nullptr},
    {"ThermalDesignPower", kWord, 3, 0, 0, "%X W", nullptr},
};
const Field kFeatureR5[] = {
    {"ProcessorCoreFeatureFlags", kDword, 0, 0, 0, nullptr, nullptr},
    {"ProcessorFeatureFlags", kBits, 4, 0, 0xFF, "0x%02X", nullptr},
    {"AdditionalProcessorFeatureFlags", kBits, 5, 0, 0xFF, "0x%02X", nullptr},
    {"MultiprocessorSupport", kEnum, 6, 0, 3, nullptr, kMpR5},
    {"TapChainDeviceCount", kBits, 7, 0, 0xFF, "%u", nullptr},
};
// The signature takes bytes 0 to 7, which leaves byte 8 of the nine for the checksum.
const Field kOtherR5[] = {
    {"ProcessorSerialElectronicSignature", kQword, 0, 0, 0, nullptr, nullptr},
};

// Layout of one area in one revision. `size` includes the closing checksum byte, which `count`
// leaves out.
struct AreaClass {
    const Field* fields;
    unsigned short count;
    unsigned short size;
};

// Deduces the count from the array, so adding a row to a table needs no other edit; the size in
// bytes is independent of the rows and must be given by hand.
template <size_t N>
constexpr AreaClass Area(const Field (&f)[N], unsigned short size)
{
    return {f, static_cast<unsigned short>(N), size};
}

// The position is the area number, so the order must match the offset bytes in the header and the
// names in sArea(). The empty last entry gives this revision group no other-data area: its size
// and field count come out as 0.
const AreaClass kR4[kCpuRomAreas] = {
    Area(kHeader, kCpuRomHeaderSize),
    Area(kProcessorR4, 8),
    Area(kCoreR4, 15),
    Area(kUncoreR4, 13),
    Area(kPackageR4, 6),
    Area(kPartNumberR4, 56),
    Area(kThermalR4, 4),
    Area(kFeatureR4, 12),
    {nullptr, 0, 0},
};
const AreaClass kR5[kCpuRomAreas] = {
    Area(kHeader, kCpuRomHeaderSize),
    Area(kProcessorR5, 13),
    Area(kCoreR5, 15),
    Area(kUncoreR5, 34),
    Area(kPackageR5, 8),
    Area(kPartNumberR5, 18),
    Area(kThermalR5, 6),
    Area(kFeatureR5, 11),
    Area(kOtherR5, 9),
};

// One value text per area class (the header's shared by both revisions).
char g_aszValue[2][kCpuRomAreas][48];

// Reads at most four bytes meaningfully; with more, the first ones would be shifted out. Bytes
// 0x0B 0xB8 give 0x0BB8, which is 3000.
uint32_t BigEndian(const unsigned char* p, unsigned n)
{
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// Renders one field into `out`, which must be a g_aszValue slot. `area` must be non-null and lie
// wholly inside the image, as pArea() ensures for its callers.
const char* Format(char* out, const Field& f, const unsigned char* area)
{
    const unsigned char* p = area + f.at;
    // Taken from the array because `out` is a mere pointer, whose sizeof would not be the buffer
    // length.
    const size_t n = sizeof(g_aszValue[0][0]);
    switch (f.kind) {
    // Shifting comes first, so masks are written for the shifted value: 0x6A with shift 2 and mask
    // 0x0F gives 0x0A.
    case kBits: snprintf(out, n, f.format, static_cast<unsigned>((p[0] >> f.shift) & f.mask)); break;
    case kWord: snprintf(out, n, f.format, static_cast<unsigned>(BigEndian(p, 2))); break;
    case kDword: snprintf(out, n, "0x%08lX", static_cast<unsigned long>(BigEndian(p, 4))); break;
    // Printed as two halves because BigEndian() holds 32 bits; the %08 padding keeps the leading
    // zeros of the low half.
    case kQword:
        snprintf(out, n, "0x%08lX%08lX", static_cast<unsigned long>(BigEndian(p, 4)),
                 static_cast<unsigned long>(BigEndian(p + 4, 4)));
        break;
    // The precision bounds the read, as ROM text need not end in a NUL; an earlier NUL still ends
    // the text.
    case kText: snprintf(out, n, "\"%.*s\"", static_cast<int>(f.mask), reinterpret_cast<const char*>(p)); break;
    // With mask 0x03, bytes 0x02 0x40 give 2 << 2 | 1, which is 9.
    case kSplit: snprintf(out, n, f.format, static_cast<unsigned>((p[0] & f.mask) << 2 | p[1] >> 6)); break;
    case kEnum: snprintf(out, n, "%s", f.names[(p[0] >> f.shift) & 3]); break;
    case kTcase4:
        // The literal is split because C is a hex digit and would otherwise be taken into the \xF8
        // escape.
        snprintf(out, n,
                 "%u \xF8"
                 "C",
                 static_cast<unsigned>(p[0]));
        break;
    case kTcase5:
        // The byte's hex digits read as decimal here: 0x75 prints as 75.
        snprintf(out, n,
                 "%02X \xF8"
                 "C",
                 static_cast<unsigned>(p[0]));
        break;
    }
    return out;
}
}  // namespace

// Must succeed before the image is queried. It keeps the pointer without copying, so the buffer
// has to outlive the use of this object. A refusal also drops an earlier image. Checksums are not
// examined here.
int CPUROM::ScanData(unsigned char* data, unsigned short size)
{
    if (data == nullptr || size < kCpuRomHeaderSize) {
        m_pData = nullptr;
        m_wSize = 0;
        return -1;
    }
    m_pData = data;
    m_wSize = size;
    return 0;
}

const char* CPUROM::sArea(unsigned short area)
{
    static const char* const kNames[kCpuRomAreas] = {
        "HEADER",       "PROCESSOR_DATA",   "PROCESSOR_CORE_DATA", "PROCESSOR_UNCORE_DATA",
        "PACKAGE_DATA", "PART_NUMBER_DATA", "THERMAL_REF_DATA",    "FEATURE_DATA",
        "OTHER_DATA"};
    return area < kCpuRomAreas ? kNames[area] : "?";
}

// Length of the area in the image's revision, checksum included. Revisions 0 to 4 share one table;
// anything above 5 gives 0, as its layout is not known here.
unsigned short CPUROM::Size(unsigned short area)
{
    if (m_pData == nullptr || area >= kCpuRomAreas)
        return 0;
    if (IsR4())
        return kR4[area].size;
    return IsR5() ? kR5[area].size : 0;
}

// An area of size 0 can still give a non-null pointer, for instance under a revision above 5, so
// callers check Size() or the field count as well.
unsigned char* CPUROM::pArea(unsigned short area)
{
    if (m_pData == nullptr || area >= kCpuRomAreas)
        return nullptr;
    // Area 1 takes its offset from header byte 3, area 8 from byte 10; the header itself starts at
    // 0 and has no offset byte.
    const unsigned offset = area == 0 ? 0 : m_pData[kCpuRomAreaOffsets + area - 1];
    // Without this test an absent area would be decoded from the header's bytes.
    if (area != 0 && offset == 0)
        return nullptr;
    // The sum is unsigned int, so it cannot wrap at 16 bits. An area that ends exactly at the
    // image's end is accepted.
    if (offset + Size(area) > m_wSize)
        return nullptr;
    return m_pData + offset;
}

unsigned short CPUROM::Checksum(unsigned short area)
{
    const unsigned char* p = pArea(area);
    const unsigned short size = Size(area);
    return p == nullptr || size == 0 ? kNone : p[size - 1];
}

// Computes the byte that brings the whole area's sum to 0 modulo 256. A sum of 0x1F4 gives 0x100 -
// 0xF4 = 0x0C; the final mask turns 0x100 into 0 when the low byte of the sum is 0.
unsigned short CPUROM::CalculatedChecksum(unsigned short area)
{
    const unsigned char* p = pArea(area);
    const unsigned short size = Size(area);
    if (p == nullptr || size == 0)
        return kNone;
    unsigned sum = 0;
    // Stops before the last byte, which is the stored checksum itself.
    for (unsigned i = 0; i + 1 < size; ++i)
        sum += p[i];
    return static_cast<unsigned short>((0x100 - (sum & 0xFF)) & 0xFF);
}

unsigned short CPUROM::NumberOfFields(unsigned short area)
{
    // pArea() has to come first: it rejects a null image and an area number out of range before
    // Revision() reads the data. The revision test is still needed, since the header is found
    // under any revision and would otherwise use the R5 table.
    if (pArea(area) == nullptr || Revision() > 5)
        return 0;
    const AreaClass& c = IsR4() ? kR4[area] : kR5[area];
    return c.count == 0 ? 0 : static_cast<unsigned short>(c.count + 1);
}

const char* CPUROM::sFieldName(unsigned short area, unsigned short field)
{
    const unsigned short n = NumberOfFields(area);
    // With no fields n is 0 and every index is refused here, so n - 1 below cannot wrap.
    if (field >= n)
        return nullptr;
    if (field == n - 1)
        return "Checksum";
    return (IsR4() ? kR4[area] : kR5[area]).fields[field].name;
}

// The text lives in a buffer shared by all CPUROM objects and holds until the next value of the
// same area and revision group is formatted; copy it to keep two fields of one area.
const char* CPUROM::sFieldValue(unsigned short area, unsigned short field)
{
    const unsigned short n = NumberOfFields(area);
    if (field >= n)
        return nullptr;
    char* out = g_aszValue[area == 0 || IsR4() ? 0 : 1][area];
    // The stored byte comes first, then the computed one; a mismatch is only shown, and the area's
    // other fields are still decoded.
    if (field == n - 1) {
        snprintf(out, sizeof(g_aszValue[0][0]), "0x%02X,0x%02X", Checksum(area), CalculatedChecksum(area));
        return out;
    }
    return Format(out, (IsR4() ? kR4[area] : kR5[area]).fields[field], pArea(area));
}

// Attaches the image and walks the areas in order. A line for processor 0 reads
// "DataFormatRevision.0=0x04" after its indent. A revision above 5 yields just the closing blank
// line.
void CPUROM::SCD(FILE* fp, unsigned short index, unsigned char* data, unsigned short size)
{
    if (ScanData(data, size) != 0)
        return;
    for (unsigned short area = 0; area < kCpuRomAreas; ++area) {
        const unsigned short n = NumberOfFields(area);
        for (unsigned short field = 0; field < n; ++field) {
            // Printing the title with the first field keeps absent areas out of the report
            // altogether.
            if (field == 0)
                fprintf(fp, "  ; %s\n", sArea(area));
            fprintf(fp, "    %s.%u=%s\n", sFieldName(area, field), index, sFieldValue(area, field));
        }
    }
    fprintf(fp, "\n");
}
