// Full, compact and event-only sensor record views.
#pragma once

#include "IpmiSdr.h"

// Threshold index: 0 UNR, 1 UC, 2 UNC, 3 LNR, 4 LC, 5 LNC.
const unsigned short kThresholdCount = 6;
// Lies outside the index range 0 to 5, so it must be tested for before a mask table or Threshold()
// is indexed with it.
const unsigned short kNoThreshold = 0xFFFF;

// Getters decode straight from the record bytes on each call through Byte() and Word(); the
// offsets hold for the full record layout only, as the compact one places other data from byte 23
// on.
struct IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD : IPMI_SDR {
    // These five tables are indexed by the threshold index, so their entries must keep the order
    // UNR, UC, UNC, LNR, LC, LNC.
    static const unsigned short MaskAssertionGoingHigh[kThresholdCount];
    static const unsigned short MaskDeassertionGoingHigh[kThresholdCount];
    static const unsigned short MaskAssertionGoingLow[kThresholdCount];
    static const unsigned short MaskDeassertionGoingLow[kThresholdCount];
    static const unsigned short MaskCheck[kThresholdCount];

    unsigned char SensorNumber() const { return Byte(7); }
    unsigned char EntityId() const { return Byte(8); }
    unsigned char EntityInstance() const { return Byte(9); }
    unsigned char SensorType() const { return Byte(12); }
    unsigned char EventReadingType() const { return Byte(13); }
    unsigned short AssertionMask() const { return Word(14); }
    unsigned short DeassertionMask() const { return Word(16); }
    unsigned short ThresholdMask() const { return Word(18); }
    // The format sits in the top two bits, so the result is 0 to 3; a byte of 0x80 gives 2.
    unsigned char AnalogFormat() const { return Byte(20) >> 6; }
    unsigned char Linearization() const { return Byte(23); }
    // The six raw thresholds are adjacent and in index order: index 0 reads byte 36, index 5 byte
    // 41. The index is not checked here.
    unsigned char Threshold(unsigned short index) const { return Byte(36 + index); }

    unsigned short ControllerAddress(unsigned short controller) const;
    int _M() const;
    int _B() const;
    int _Bexp() const;
    int _Rexp() const;
    unsigned _Accuracy() const;
    unsigned long _AccuracyFull() const;
    const char* sSensorUnits() const;
    static const char* sEventReadingTypeCode(unsigned char code);
    static const char* sSensorDirection(unsigned short direction);
    void DisplayValue(const char* label, unsigned short raw, long double value, long double rearm,
                      unsigned short index) const;
    // Takes values already converted, since Threshold() yields raw bytes only. Both groups of six
    // follow the threshold index order; as all arguments are long double, a swapped pair would
    // compile without a warning.
    void Dump(long double nominal, long double normalMax, long double normalMin, long double sensorMax,
              long double sensorMin, long double unr, long double uc, long double unc, long double lnr, long double lc,
              long double lnc, long double rearmUnr, long double rearmUc, long double rearmUnc, long double rearmLnr,
              long double rearmLc, long double rearmLnc);
    const char* sIDString() { return IdStringAt(SDR_FULL_SENSOR, kIdFull); }
};

struct IPMI_SDR_TYPE_02H_COMPACT_SENSOR_RECORD : IPMI_SDR {
    unsigned char SensorNumber() const { return Byte(7); }
    unsigned char EntityInstance() const { return Byte(9); }
    // Byte 23 packs two values: 0x12 gives a share count of 2 and a modifier type of 1. Bits 6 and
    // 7 are dropped.
    unsigned char ShareCount() const { return Byte(23) & 0x0F; }
    unsigned char ModifierType() const { return (Byte(23) >> 4) & 3; }
    // Bit 7 of byte 24 is the sharing flag and must be masked off: 0x81 means offset 1 with
    // sharing on.
    unsigned char ModifierOffset() const { return Byte(24) & 0x7F; }
    bool InstanceSharing() const { return (Byte(24) & 0x80) != 0; }
    void Dump();
    const char* sIDString() { return IdStringAt(SDR_COMPACT_SENSOR, kIdCompact); }
};

struct IPMI_SDR_TYPE_03H_EVENT_ONLY_RECORD : IPMI_SDR {
    void Dump();
    const char* sIDString() { return IdStringAt(SDR_EVENT_ONLY, kIdEventOnly); }
};

// Unit texts of the IPMI unit type codes 0-92.
const char* IpmiUnitText(unsigned short code);
