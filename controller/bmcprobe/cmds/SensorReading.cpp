// Sensor readings, conversion, thresholds, entity presence and physical security.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"

using namespace ipmicmd;

namespace {
const unsigned char kTypeEntityPresence = 0x25;
const unsigned char kTypePhysicalSecurity = 0x05;
// Event bits that belong to each threshold, in the order UNR, UC, UNC, LNR, LC, LNC. Each value
// holds the going-low bit twice: in the low half for assertions and in the high half for
// deassertions. 0x04000400 is bit 10 of both halves, and one shift to the left gives the
// going-high bits.
const unsigned long kGoingLow[kThresholdCount] = {0x04000400ul, 0x01000100ul, 0x00400040ul,
                                                  0x00100010ul, 0x00040004ul, 0x00010001ul};
// Bit of each threshold in the readable mask and in the raw answer.
const unsigned char kThresholdBit[kThresholdCount] = {0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// Four-bit two's complement: 7 stays 7, 8 becomes -8 and 15 becomes -1.
int Signed4(unsigned v) { return (v & 8) ? static_cast<int>(v & 0x0F) - 16 : static_cast<int>(v & 0x0F); }

long double Pow10(int e) { return powl(10.0L, static_cast<long double>(e)); }

unsigned short SensorNetFnLun(const IPMI_SDR* r)
{
    // The sensor's LUN is in the low two bits of byte 6 and travels in the low bits of the NetFn
    // word.
    return static_cast<unsigned short>(IPMI_NETFN_SENSOR | (r->Byte(6) & 3));
}

unsigned short Owner(const IPMI_SDR* r)
{
    return static_cast<const IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD*>(r)->ControllerAddress(IpmiInterface.m_wBmcAddress);
}
}  // namespace

unsigned short CIPMI_COMM::GetSensorReading(IPMI_SDR_TYPE_02H_COMPACT_SENSOR_RECORD* record, unsigned short* status,
                                            long double* value, char** text)
{
    // The cast goes through the common base class. It works for compact records because the full
    // version tests the record type before it uses the analog fields.
    return GetSensorReading(static_cast<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD*>(static_cast<IPMI_SDR*>(record)), status,
                            value, text);
}

// Status and value begin as "not read" and LDBL_MAX, so an early failure leaves them defined. The
// steps are: entity presence if the record asks for it, the reading itself, its flags, its states,
// and then the conversion. `text` may be null; otherwise it is filled after failures too.
unsigned short CIPMI_COMM::GetSensorReading(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* record, unsigned short* status,
                                            long double* value, char** text)
{
    *status = SENSOR_NOT_READ;
    *value = LDBL_MAX;
    unsigned short ret = IPMI_RET_OK;
    const unsigned char type = record->RecordType();
    if (type != SDR_FULL_SENSOR && type != SDR_COMPACT_SENSOR) {
        ret = IPMI_RET_CONVERT;
    } else {
        bool bRead = true;
        // With this bit set the sensor is to be ignored while its entity is missing, so presence
        // is checked before the sensor is asked.
        if (record->Byte(11) & 0x80) {
            ret = CheckEntityPresence(record->Byte(5), record->Byte(8), record->Byte(9), status);
            // Without a matching presence sensor the status is unchanged and the reading goes
            // ahead.
            bRead = ret == IPMI_RET_OK && *status != SENSOR_ENTITY_ABSENT && *status != SENSOR_ENTITY_DISABLED;
        }
        if (bRead) {
            dprintf("GetSensorReading(SensorNumber=0x%02X)\n", record->SensorNumber());
            IPMI_SENSOR_READING reading = {};
            reading.Request.bSensorNumber = record->SensorNumber();
            unsigned short wLength = sizeof(reading.Answer);
            ret = ExecuteCommand(Owner(record), SensorNetFnLun(record), kGetSensorReading, sizeof(reading.Request),
                                 &wLength, reinterpret_cast<unsigned char*>(&reading));
            // A completion code means the controller did answer but refused, which is reported as
            // a sensor state with an OK result. Other errors are passed on to the caller.
            if (ret >= IPMI_RET_CC_BASE && ret <= 0x1FF) {
                *status = SENSOR_NO_ANSWER;
                ret = IPMI_RET_OK;
            } else if (ret == IPMI_RET_OK) {
                // Bytes the controller did not send read as 0.
                unsigned char* abData = reinterpret_cast<unsigned char*>(&reading);
                // The answer lies over the request in the same buffer, so after a short answer
                // leftover request bytes could pass for a reading.
                for (unsigned i = wLength; i < sizeof(reading); ++i)
                    abData[i] = 0;
                // Neither the states nor the raw value are used unless scanning is on and the
                // reading is available.
                if (!(reading.Answer.bFlags & kReadingScanning)) {
                    *status = SENSOR_SCANNING_DISABLED;
                } else if (reading.Answer.bFlags & kReadingUnavailable) {
                    *status = SENSOR_UNAVAILABLE;
                } else {
                    // Type 0x01 is a threshold sensor. The worst state wins, so 0x18, with both UC
                    // and UNC set, gives SENSOR_UC. Other types return their state bits without
                    // bit 15.
                    if (record->EventReadingType() == 0x01) {
                        const unsigned char b = reading.Answer.abStates[0];
                        *status = (b & 0x20)   ? SENSOR_UNR
                                  : (b & 0x04) ? SENSOR_LNR
                                  : (b & 0x10) ? SENSOR_UC
                                  : (b & 0x02) ? SENSOR_LC
                                  : (b & 0x08) ? SENSOR_UNC
                                  : (b & 0x01) ? SENSOR_LNC
                                               : SENSOR_OK;
                    } else {
                        *status = static_cast<unsigned short>(IpmiGet16(reading.Answer.abStates) & 0x7FFF);
                    }
                    // For compact records this leaves the value at LDBL_MAX and returns OK.
                    ret = ConvertRawValue(record, reading.Answer.bReading, value);
                }
            }
        }
    }
    if (text != nullptr)
        *text =
            sSensorStatus(record->SensorType(), record->SensorNumber(), record->EventReadingType(), *status, 0, 0, 0);
    return ret;
}

// Computes y = (M * x + B * 10^Bexp) * 10^Rexp and then undoes the linearization. LDBL_MAX
// together with an OK result means the sensor has no analog value. For non-linear sensors this
// sends a command, so it can also fail with that command's result.
unsigned short CIPMI_COMM::ConvertRawValue(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* record, unsigned char raw,
                                           long double* value)
{
    *value = LDBL_MAX;
    if (record->RecordType() != SDR_FULL_SENSOR || record->AnalogFormat() == 3)
        return IPMI_RET_OK;
    long double x;
    switch (record->AnalogFormat()) {
    // Ones' complement: 0xFE is -1 here, while the two's complement case below makes it -2.
    case 1: x = (raw & 0x80) ? -static_cast<long double>(static_cast<unsigned char>(~raw)) : raw; break;
    case 2: x = static_cast<signed char>(raw); break;
    default: x = raw; break;
    }
    int m = record->_M(), b = record->_B(), bexp = record->_Bexp(), rexp = record->_Rexp();
    unsigned lin = record->Linearization() & 0x7F;
    // Non-linear sensors have factors that depend on the raw value, so they are fetched for every
    // conversion.
    if (lin >= 0x70) {
        dprintf("GetSensorReadingFactors(SensorNumber=0x%02X, RawValue=0x%02X)\n", record->SensorNumber(), raw);
        IPMI_SENSOR_FACTORS factors = {};
        factors.Request.bSensorNumber = record->SensorNumber();
        factors.Request.bReading = raw;
        unsigned short wLength = sizeof(factors.Answer);
        unsigned short ret =
            ExecuteCommand(Owner(record), SensorNetFnLun(record), kGetSensorReadingFactors, sizeof(factors.Request),
                           &wLength, reinterpret_cast<unsigned char*>(&factors));
        if (ret != IPMI_RET_OK)
            return ret;
        unsigned char* abData = reinterpret_cast<unsigned char*>(&factors);
        for (unsigned i = wLength; i < sizeof(factors); ++i)
            abData[i] = 0;
        // The top two bits of the second byte are bits 8 and 9 of a signed 10-bit number. With
        // 0xF0 and 0xC0 this is 240 + (-64 * 4) = -16.
        m = factors.Answer.bM + static_cast<signed char>(factors.Answer.bMTolerance & 0xC0) * 4;
        b = factors.Answer.bB + static_cast<signed char>(factors.Answer.bBAccuracy & 0xC0) * 4;
        bexp = Signed4(factors.Answer.bExponents & 0x0F);
        rexp = Signed4(factors.Answer.bExponents >> 4);
        // The fetched factors already fit this raw value, so the formula is applied as a linear
        // one.
        lin = 0;
    }
    dprintf("M=%u, B=%u, Bexp=%u, Rexp=%u Lin=0x%02X\n", static_cast<unsigned>(m), static_cast<unsigned>(b),
            static_cast<unsigned>(bexp), static_cast<unsigned>(rexp), lin);
    // For example, M=2, B=5, Bexp=1, Rexp=-1 and x=100 give (200 + 50) * 0.1 = 25.
    const long double y = (m * x + b * Pow10(bexp)) * Pow10(rexp);
    if (lin == 0)
        *value = y;
    else if (lin == 7)
        *value = y == 0 ? 0 : 1 / y;
    else
        return IPMI_RET_CONVERT;
    return IPMI_RET_OK;
}

// Gathers raw thresholds and hysteresis from the record or the controller, then converts those
// that count. All twelve pointers must be valid; outputs still at LDBL_MAX stand for a threshold
// or rearm point that does not exist.
unsigned short CIPMI_COMM::GetSensorThresholds(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* record, long double* unr,
                                               long double* uc, long double* unc, long double* lnr, long double* lc,
                                               long double* lnc, long double* rearmUnr, long double* rearmUc,
                                               long double* rearmUnc, long double* rearmLnr, long double* rearmLc,
                                               long double* rearmLnc)
{
    // The order of these arrays must match kGoingLow, kThresholdBit and the index given to
    // Threshold().
    long double* values[kThresholdCount] = {unr, uc, unc, lnr, lc, lnc};
    long double* rearms[kThresholdCount] = {rearmUnr, rearmUc, rearmUnc, rearmLnr, rearmLc, rearmLnc};
    for (unsigned i = 0; i < kThresholdCount; ++i)
        *values[i] = *rearms[i] = LDBL_MAX;
    if (record->RecordType() != SDR_FULL_SENSOR || record->EventReadingType() != 0x01)
        return IPMI_RET_OK;
    unsigned char mask = record->Byte(18);
    unsigned char raw[kThresholdCount] = {};
    unsigned char positive = 0, negative = 0;
    // Two bits tell how thresholds are accessed: 0 means there are none, 3 means they are fixed
    // and taken from the record, and with 1 or 2 the controller is asked.
    const unsigned access = (record->Byte(11) >> 2) & 3;
    if (access == 0) {
        mask = 0;
    } else if (access == 3) {
        for (unsigned i = 0; i < kThresholdCount; ++i)
            raw[i] = record->Threshold(static_cast<unsigned short>(i));
    } else {
        dprintf("GetSensorThresholds(SensorNumber=0x%02X)\n", record->SensorNumber());
        IPMI_SENSOR_THRESHOLDS thresholds = {};
        thresholds.Request.bSensorNumber = record->SensorNumber();
        unsigned short wLength = sizeof(thresholds.Answer);
        unsigned short ret =
            ExecuteCommand(Owner(record), SensorNetFnLun(record), kGetSensorThresholds, sizeof(thresholds.Request),
                           &wLength, reinterpret_cast<unsigned char*>(&thresholds));
        if (ret != IPMI_RET_OK)
            return ret;
        unsigned char* abData = reinterpret_cast<unsigned char*>(&thresholds);
        for (unsigned i = wLength; i < sizeof(thresholds); ++i)
            abData[i] = 0;
        // The answer runs from LNC to UNR, the threshold order from UNR to LNC.
        for (unsigned i = 0; i < kThresholdCount; ++i) {
            raw[i] = thresholds.Answer.abLowToHigh[kThresholdCount - 1 - i];
            // A zero from the controller, sent or filled in above, is replaced by the value in the
            // record.
            if (raw[i] == 0)
                raw[i] = record->Threshold(static_cast<unsigned short>(i));
        }
    }
    // The same scheme as for the thresholds: 0 is none, 3 is taken from the record, otherwise the
    // controller is asked, with the record standing in for zero.
    const unsigned hysteresis = (record->Byte(11) >> 4) & 3;
    if (hysteresis == 3) {
        positive = record->Byte(42);
        negative = record->Byte(43);
    } else if (hysteresis != 0) {
        dprintf("GetSensorHysteresis(SensorNumber=0x%02X)\n", record->SensorNumber());
        IPMI_SENSOR_HYSTERESIS hysteresisAnswer = {};
        hysteresisAnswer.Request.bSensorNumber = record->SensorNumber();
        // IPMI reserves this request byte and wants it sent as FFh.
        hysteresisAnswer.Request.bReserved = 0xFF;
        unsigned short wLength = sizeof(hysteresisAnswer.Answer);
        unsigned short ret = ExecuteCommand(Owner(record), SensorNetFnLun(record), kGetSensorHysteresis,
                                            sizeof(hysteresisAnswer.Request), &wLength,
                                            reinterpret_cast<unsigned char*>(&hysteresisAnswer));
        if (ret != IPMI_RET_OK)
            return ret;
        unsigned char* abData = reinterpret_cast<unsigned char*>(&hysteresisAnswer);
        for (unsigned i = wLength; i < sizeof(hysteresisAnswer); ++i)
            abData[i] = 0;
        positive = hysteresisAnswer.Answer.bPositive != 0 ? hysteresisAnswer.Answer.bPositive : record->Byte(42);
        negative = hysteresisAnswer.Answer.bNegative != 0 ? hysteresisAnswer.Answer.bNegative : record->Byte(43);
    }
    // A raw value other than 0x00 and 0xFF counts as a threshold even if the record does not mark
    // it readable. Without threshold access raw is all zero, so the mask stays empty.
    for (unsigned i = 0; i < kThresholdCount; ++i)
        if (raw[i] != 0x00 && raw[i] != 0xFF)
            mask = static_cast<unsigned char>(mask | kThresholdBit[i]);
    for (unsigned i = 0; i < kThresholdCount; ++i) {
        if (!(mask & kThresholdBit[i]))
            continue;
        // The first failure ends the loop; thresholds converted before it keep their values.
        unsigned short ret = CalculateThreshold(record, kGoingLow[i], raw[i], positive, negative, values[i], rearms[i]);
        if (ret != IPMI_RET_OK)
            return ret;
    }
    return IPMI_RET_OK;
}

// Converts the threshold and the point at which its event is armed again. That point lies one raw
// step beyond the hysteresis: a going-low threshold of 20 with negative hysteresis 2 rearms at 23,
// a going-high one of 200 with positive hysteresis 2 at 197.
unsigned short CIPMI_COMM::CalculateThreshold(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* record, unsigned long goingLowBits,
                                              unsigned char raw, unsigned char positiveHysteresis,
                                              unsigned char negativeHysteresis, long double* value, long double* rearm)
{
    unsigned short ret = ConvertRawValue(record, raw, value);
    if (ret != IPMI_RET_OK)
        return ret;
    // Without hysteresis `rearm` is not written, so it keeps the LDBL_MAX set by the caller.
    if (positiveHysteresis == 0 && negativeHysteresis == 0)
        return IPMI_RET_OK;
    // Assertions go into the low half and deassertions into the high half, which is the layout of
    // kGoingLow.
    const unsigned long events = record->AssertionMask() | static_cast<unsigned long>(record->DeassertionMask()) << 16;
    unsigned char point;
    // Going-low events take precedence if both directions are enabled. If neither is, a non-zero
    // negative hysteresis selects the low form, otherwise the high form is used.
    if (events & goingLowBits)
        point = static_cast<unsigned char>(raw + negativeHysteresis + 1);
    else if (events & (goingLowBits << 1))
        point = static_cast<unsigned char>(raw - positiveHysteresis - 1);
    else if (negativeHysteresis != 0)
        point = static_cast<unsigned char>(raw + negativeHysteresis + 1);
    else
        point = static_cast<unsigned char>(raw - positiveHysteresis - 1);
    return ConvertRawValue(record, point, rearm);
}

// Looks for compact presence sensors of the same entity and writes `status` only if one reports it
// absent or disabled. The search goes on after a match, so a later sensor can overwrite the
// status. The sensors are asked directly and not through GetSensorReading, so the check cannot
// call itself.
unsigned short CIPMI_COMM::CheckEntityPresence(unsigned short ownerId, unsigned short entityId,
                                               unsigned short entityInstance, unsigned short* status)
{
    for (unsigned short i = 0; i < m_wSdrCount; ++i) {
        IPMI_SDR* r = Sdr(i);
        if (r->RecordType() != SDR_COMPACT_SENSOR || r->Byte(12) != kTypeEntityPresence || r->Byte(8) != entityId ||
            r->Byte(9) != entityInstance)
            continue;
        // Instances from 0x60 up are numbered per controller: 0x60 under two owners means two
        // different entities, so the owner must match as well.
        const bool bDeviceRelative = (entityInstance & 0x7F) >= 0x60 || (r->Byte(9) & 0x7F) >= 0x60;
        if (bDeviceRelative && r->Byte(5) != ownerId)
            continue;
        dprintf("GetSensorReading(SensorNumber=0x%02X)\n", r->Byte(7));
        IPMI_SENSOR_READING reading = {};
        reading.Request.bSensorNumber = r->Byte(7);
        unsigned short wLength = sizeof(reading.Answer);
        unsigned short ret = ExecuteCommand(Owner(r), SensorNetFnLun(r), kGetSensorReading, sizeof(reading.Request),
                                            &wLength, reinterpret_cast<unsigned char*>(&reading));
        // Unlike in GetSensorReading, a completion code here counts as a failure and ends the
        // check.
        if (ret != IPMI_RET_OK)
            return ret;
        unsigned char* abData = reinterpret_cast<unsigned char*>(&reading);
        for (unsigned k = wLength; k < sizeof(reading); ++k)
            abData[k] = 0;
        const unsigned char bits = reading.Answer.abStates[0];
        // The event type decides what the bits mean. For 0x08 bit 0 means absent, for 0x09 it
        // means disabled.
        switch (r->Byte(13)) {
        case 0x08:
            if (bits & 0x01)
                *status = SENSOR_ENTITY_ABSENT;
            break;
        case 0x09:
            if (bits & 0x01)
                *status = SENSOR_ENTITY_DISABLED;
            break;
        case 0x6F:
            // For 0x6F bit 0 is present, bit 1 absent and bit 2 disabled. No bit at all counts as
            // absent, and disabled is tested last, so it wins: 0x04 gives SENSOR_ENTITY_DISABLED.
            if (!(bits & 0x01) || (bits & 0x02))
                *status = SENSOR_ENTITY_ABSENT;
            if (bits & 0x04)
                *status = SENSOR_ENTITY_DISABLED;
            break;
        default: break;
        }
    }
    return IPMI_RET_OK;
}

// The first physical security sensor in the list decides and later ones are not asked.
// SENSOR_NOT_PRESENT with an OK result means the list has none.
unsigned short CIPMI_COMM::GetPhysicalSecurity(unsigned short* status)
{
    *status = SENSOR_NOT_PRESENT;
    for (unsigned short i = 0; i < m_wSdrCount; ++i) {
        IPMI_SDR* r = Sdr(i);
        if (r->RecordType() != SDR_COMPACT_SENSOR || r->Byte(12) != kTypePhysicalSecurity)
            continue;
        *status = SENSOR_NOT_READ;
        long double value;
        unsigned short ret =
            GetSensorReading(static_cast<IPMI_SDR_TYPE_02H_COMPACT_SENSOR_RECORD*>(r), status, &value, nullptr);
        // This one result is passed on as success, with the status as GetSensorReading left it;
        // the caller sees every other failure.
        return ret == 0x1CE ? static_cast<unsigned short>(IPMI_RET_OK) : ret;
    }
    return IPMI_RET_OK;
}
