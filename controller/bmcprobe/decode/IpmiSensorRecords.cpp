#include "IpmiSensorRecords.h"

#include <cfloat>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
const char* const kUnits[] = {
    "",
    "\xF8"
    "C",
    "\xF8"
    "F",
    "K",
    "V",
    "A",
    "W",
    "J",
    "C",
    "VA",
    "Nits",
    "lumen",
    "lux",
    "Candela",
    "kPa",
    "PSI",
    "Newton",
    "CFM",
    "RPM",
    "Hz",
    "us",
    "ms",
    "s",
    "min",
    "hour",
    "day",
    "week",
    "mil",
    "inches",
    "feet",
    "in^3",
    "feet^3",
    "mm",
    "cm",
    "m",
    "cm^3",
    "m^3",
    "liters",
    "fluid ounce",
    "radians",
    "steradians",
    "revolutions",
    "cycles",
    "gravities",
    "ounce",
    "pound",
    "ft-lb",
    "oz-in",
    "gauss",
    "gilberts",
    "H",
    "mH",
    "F",
    "uF",
    "Ohm",
    "Siemens",
    "mol",
    "becquerel",
    "ppm",
    "-",
    "Decibels",
    "DbA",
    "DbC",
    "gray",
    "sievert",
    "ColorTempK",
    "Bit",
    "kBit",
    "MBit",
    "GBit",
    "Byte",
    "kByte",
    "MByte",
    "GByte",
    "Word",
    "DWord",
    "QWord",
    "Line",
    "Hit",
    "Miss",
    "Retry",
    "Reset",
    "Overrun",
    "Underrun",
    "Collision",
    "Packets",
    "Messages",
    "Characters",
    "Error",
    "CorrectableError",
    "UncorrectableError",
    "FatalError",
    "Grams",
};
static_assert(sizeof(kUnits) / sizeof(kUnits[0]) == 93, "unit codes 0-92");

const char* const kRates[] = {"", "PerMicroSec", "PerMilliSec", "PerSec", "PerMin", "PerHour", "PerDay", ""};

int SignExtend(int value, int bits)
{
    const int sign = 1 << (bits - 1);
    return (value & (sign - 1)) - (value & sign);
}

void Line(const char* label, int width, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Line(const char* label, int width, const char* format, ...)
{
    printf("%-*s = ", width, label);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

// The lines that full and compact records share (bytes 5-22).
void DumpSensorHead(const IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* r, int width)
{
    Line("SensorOwnerID", width, "0x%02X\n", r->Byte(5));
    Line("SensorOwnerLUN", width, "0x%02X\n", r->Byte(6));
    Line("SensorNumber", width, "0x%02X\n", r->Byte(7));
    Line("EntityID", width, "0x%02X = %s\n", r->Byte(8), IPMI_SDR::sEntityID(r->Byte(8)));
    Line("EntityInstance", width, "0x%02X\n", r->Byte(9));
    Line("SensorInitialization", width, "0x%02X\n", r->Byte(10));
    Line("SensorCapabilities", width, "0x%02X\n", r->Byte(11));
    Line("SensorType", width, "0x%02X = %s\n", r->Byte(12), IPMI_SDR::sSensorType(r->Byte(12)));
    Line("EventReadingTypeCode", width, "0x%02X = %s\n", r->Byte(13),
         IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::sEventReadingTypeCode(r->Byte(13)));
    Line("AssertionEventMask", width, "0x%04X\n", r->Word(14));
    Line("DeassertionEventMask", width, "0x%04X\n", r->Word(16));
    Line("SetReadableThresholdMask", width, "0x%04X\n", r->Word(18));
    Line("SensorUnits1", width, "0x%02X\n", r->Byte(20));
    Line("SensorUnits2_BaseUnit", width, "0x%02X = %s\n", r->Byte(21), r->sSensorUnits());
    Line("SensorUnits3_ModifierUnit", width, "0x%02X\n", r->Byte(22));
}
}  // namespace

const unsigned short IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::MaskAssertionGoingHigh[kThresholdCount] = {
    0x0800, 0x0200, 0x0080, 0x0020, 0x0008, 0x0002};
const unsigned short IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::MaskDeassertionGoingHigh[kThresholdCount] = {
    0x0800, 0x0200, 0x0080, 0x0020, 0x0008, 0x0002};
const unsigned short IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::MaskAssertionGoingLow[kThresholdCount] = {
    0x0400, 0x0100, 0x0040, 0x0010, 0x0004, 0x0001};
const unsigned short IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::MaskDeassertionGoingLow[kThresholdCount] = {
    0x0400, 0x0100, 0x0040, 0x0010, 0x0004, 0x0001};
const unsigned short IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::MaskCheck[kThresholdCount] = {0x4000, 0x2000, 0x1000,
                                                                                         0x4000, 0x2000, 0x1000};

const char* IpmiUnitText(unsigned short code) { return code < sizeof(kUnits) / sizeof(kUnits[0]) ? kUnits[code] : "?"; }

unsigned short IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::ControllerAddress(unsigned short controller) const
{
    return (Byte(5) & 1) ? static_cast<unsigned short>(controller & ~1) : static_cast<unsigned short>(Byte(5) & ~1);
}

int IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::_M() const { return SignExtend((Byte(25) & 0xC0) << 2 | Byte(24), 10); }

int IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::_B() const { return SignExtend((Byte(27) & 0xC0) << 2 | Byte(26), 10); }

int IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::_Bexp() const { return SignExtend(Byte(29) & 0x0F, 4); }

int IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::_Rexp() const { return SignExtend(Byte(29) >> 4, 4); }

unsigned IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::_Accuracy() const
{
    return static_cast<unsigned>((Byte(28) & 0xF0) << 2 | (Byte(27) & 0x3F));
}

unsigned long IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::_AccuracyFull() const
{
    static const unsigned long s_factors[] = {1, 10, 100, 1000};
    return _Accuracy() * s_factors[(Byte(28) >> 2) & 3];
}

const char* IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::sSensorUnits() const
{
    static char s_sz[64];
    s_sz[0] = 0;
    if (RecordType() != SDR_FULL_SENSOR && RecordType() != SDR_COMPACT_SENSOR)
        return s_sz;
    const unsigned char units1 = Byte(20);
    size_t at = static_cast<size_t>(snprintf(s_sz, sizeof(s_sz), "%s", IpmiUnitText(Byte(21))));
    if (Byte(22) != 0 && at < sizeof(s_sz)) {
        const unsigned use = (units1 >> 1) & 3;
        at += static_cast<size_t>(snprintf(s_sz + at, sizeof(s_sz) - at, "%s%s",
                                           use == 1   ? "/"
                                           : use == 2 ? "*"
                                                      : "",
                                           IpmiUnitText(Byte(22))));
    }
    if (at < sizeof(s_sz))
        at += static_cast<size_t>(snprintf(s_sz + at, sizeof(s_sz) - at, "%s", kRates[(units1 >> 3) & 7]));
    if ((units1 & 1) && at < sizeof(s_sz))
        snprintf(s_sz + at, sizeof(s_sz) - at, "%%");
    return s_sz;
}

const char* IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::sEventReadingTypeCode(unsigned char code)
{
    static const char* const s_texts[] = {
        "Unspecified",
        "Threshold",
        "StateTransition",
        "UsageStateAssertion",
        "PredictiveFailureAssertion",
        "LimitExceedance",
        "Performance",
        "SeverityTransition",
        "DevicePresence",
        "DeviceEnabling",
        "AvailabilityTransition",
        "RedundancyState",
        "ACPIDevicePowerState",
    };
    if (code < sizeof(s_texts) / sizeof(s_texts[0]))
        return s_texts[code];
    if (code == 0x6F)
        return "Sensor-specific";
    if (code >= 0x70 && code <= 0x7F)
        return "OEM";
    return "reserved";
}

const char* IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::sSensorDirection(unsigned short direction)
{
    switch (direction) {
    case 0: return "Unspecified";
    case 1: return "Input";
    case 2: return "Output";
    default: return "?";
    }
}

void IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::DisplayValue(const char* label, unsigned short raw, long double value,
                                                        long double rearm, unsigned short index) const
{
    printf("%-28s = 0x%02X", label, raw);
    if (!(value == LDBL_MAX))
        printf(" = %.4Lf", value);
    if (!(rearm == LDBL_MAX))
        printf(" (%.4Lf)", rearm);
    if (index < kThresholdCount && EventReadingType() == 0x01) {
        char szMarks[10] = "";
        const unsigned short assertion = AssertionMask(), deassertion = DeassertionMask();
        if (assertion & MaskAssertionGoingHigh[index])
            strcat(szMarks, "A^");
        if (assertion & MaskAssertionGoingLow[index])
            strcat(szMarks, "Av");
        if (deassertion & MaskDeassertionGoingHigh[index])
            strcat(szMarks, "Dv");
        if (deassertion & MaskDeassertionGoingLow[index])
            strcat(szMarks, "D^");
        if ((index <= 2 ? deassertion : assertion) & MaskCheck[index])
            strcat(szMarks, "C");
        printf(" %s", szMarks);
    }
    printf("\n");
}

void IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::Dump(long double nominal, long double normalMax, long double normalMin,
                                                long double sensorMax, long double sensorMin, long double unr,
                                                long double uc, long double unc, long double lnr, long double lc,
                                                long double lnc, long double rearmUnr, long double rearmUc,
                                                long double rearmUnc, long double rearmLnr, long double rearmLc,
                                                long double rearmLnc)
{
    DumpSensorHead(this, 28);
    Line("Linearization", 28, "0x%02X\n", Byte(23));
    Line("(M x + (B eBexp)) eRexp", 28, "(%d x + %de%+d) e%+d\n", _M(), _B(), _Bexp(), _Rexp());
    const unsigned tolerance = Byte(25) & 0x3F;
    Line("Tolerance", 28, "+/- %u.%u\n", tolerance >> 1, (tolerance & 1) ? 5u : 0u);
    Line("Accuracy", 28, "%u e+%u = %lu.%02lu %%\n", _Accuracy(), (Byte(28) >> 2) & 3u, _AccuracyFull() / 100,
         _AccuracyFull() % 100);
    Line("SensorDirection", 28, "%u = %s\n", Byte(28) & 3u, sSensorDirection(Byte(28) & 3));
    Line("AnalogChararisticFlags", 28, "0x%02X\n", Byte(30));
    const long double values[5] = {nominal, normalMax, normalMin, sensorMax, sensorMin};
    static const char* const s_valueLabels[5] = {"NominalReading", "NormalMaximum", "NormalMinimum",
                                                 "SensorMaximumReading", "SensorMinimumReading"};
    for (unsigned i = 0; i < 5; ++i)
        DisplayValue(s_valueLabels[i], Byte(31 + i), values[i], LDBL_MAX, kNoThreshold);
    const long double thresholds[6] = {unr, uc, unc, lnr, lc, lnc};
    const long double rearms[6] = {rearmUnr, rearmUc, rearmUnc, rearmLnr, rearmLc, rearmLnc};
    static const char* const s_thresholdLabels[6] = {"UpperNonRecoverableThreshold", "UpperCriticalThreshold",
                                                     "UpperNonCriticalThreshold",    "LowerNonRecoverableThreshold",
                                                     "LowerCriticalThreshold",       "LowerNonCriticalThreshold"};
    for (unsigned short i = 0; i < kThresholdCount; ++i)
        DisplayValue(s_thresholdLabels[i], Threshold(i), thresholds[i], rearms[i], i);
    Line("PositiveGoingHysteresisValue", 28, "0x%02X\n", Byte(42));
    Line("NegativeGoingHysteresisValue", 28, "0x%02X\n", Byte(43));
    Line("IDStringBytes", 28, "\"%s\"\n", sIDString());
    printf("\n");
}

void IPMI_SDR_TYPE_02H_COMPACT_SENSOR_RECORD::Dump()
{
    const auto* r = static_cast<const IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD*>(static_cast<const IPMI_SDR*>(this));
    DumpSensorHead(r, 30);
    Line("ShareCount", 30, "%u\n", ShareCount());
    Line("IDStringInstanceModifierType", 30, "%u\n", ModifierType());
    const unsigned direction = Byte(23) >> 6;
    printf("%-30s = %u= %s\n", "SensorDirection", direction,
           IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::sSensorDirection(static_cast<unsigned short>(direction)));
    Line("IDStringInstanceModifierOffset", 30, "%u\n", ModifierOffset());
    Line("EntityInstanceSharing", 30, "%u\n", InstanceSharing() ? 1u : 0u);
    Line("PositiveGoingHysteresisValue", 30, "0x%02X\n", Byte(25));
    Line("NegativeGoingHysteresisValue", 30, "0x%02X\n", Byte(26));
    Line("IDStringBytes", 30, "\"%s\"\n", sIDString());
    printf("\n");
}

void IPMI_SDR_TYPE_03H_EVENT_ONLY_RECORD::Dump()
{
    Line("SensorOwnerID", 28, "0x%02X\n", Byte(5));
    Line("SensorOwnerLUN", 28, "0x%02X\n", Byte(6));
    Line("SensorNumber", 28, "0x%02X\n", Byte(7));
    Line("EntityID", 28, "0x%02X = %s\n", Byte(8), sEntityID(Byte(8)));
    Line("EntityInstance", 28, "0x%02X\n", Byte(9));
    Line("SensorType", 28, "0x%02X = %s\n", Byte(10), sSensorType(Byte(10)));
    Line("EventReadingTypeCode", 28, "0x%02X = %s\n", Byte(11),
         IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::sEventReadingTypeCode(Byte(11)));
    Line("SensorRecordSharingDirection", 28, "0x%04X\n", Word(12));
    Line("IDStringBytes", 28, "\"%s\"\n", sIDString());
}
