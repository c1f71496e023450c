// Identity, sensor, fan-test, intrusion and event log checks of the INI-driven run.
#include <cfloat>
#include <cstring>
#include <unistd.h>

#include "BmcGlobals.h"
#include "BmcText.h"
#include "IniRun.h"
#include "IniSteps.h"

namespace {
// Marks a reading or threshold that was not delivered. It is only assigned and compared, never
// calculated with, so the exact == tests on a floating value hold.
const long double kNoValue = LDBL_MAX;

bool Given(INI_NUMBER n) { return n != kIniNotGiven; }

// The cast checks nothing. The record type has to be tested before fields that only a full record
// has are used, either by the caller or, as in ConvertVoltageLimits, by the function that gets the
// pointer.
IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* Full(IPMI_SDR* r)
{
    return static_cast<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD*>(r);
}

// Each record that is not a full one is taken as a compact one, so only these two types may be
// passed.
const char* IdString(IPMI_SDR* r)
{
    if (r->RecordType() == SDR_FULL_SENSOR)
        return Full(r)->sIDString();
    return static_cast<IPMI_SDR_TYPE_02H_COMPACT_SENSOR_RECORD*>(r)->sIDString();
}

unsigned short ReadSensor(IPMI_SDR* r, unsigned short* status, long double* value, char** text)
{
    // Gives the callers a printable text even if the reading call leaves the pointer alone.
    static char empty[1] = "";
    *text = empty;
    if (r->RecordType() == SDR_FULL_SENSOR)
        return IpmiComm.GetSensorReading(Full(r), status, value, text);
    return IpmiComm.GetSensorReading(static_cast<IPMI_SDR_TYPE_02H_COMPACT_SENSOR_RECORD*>(r), status, value, text);
}

// Upper and lower thresholds, non-critical before critical; false when either is missing.
bool UpperLowerThresholds(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* r, long double* upper, long double* lower)
{
    // Slots 0 to 2 are the upper thresholds and 3 to 5 the lower ones. They start at kNoValue so
    // that one which is not filled in can be told from a real 0.
    long double t[6], rearm[6];
    for (long double& v : t)
        v = kNoValue;
    // The six rearm values are demanded by the call but not used. True only means that the call
    // succeeded: upper or lower can still be kNoValue, and both callers test for it.
    if (IpmiComm.GetSensorThresholds(r, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &rearm[0], &rearm[1], &rearm[2],
                                     &rearm[3], &rearm[4], &rearm[5]) != 0)
        return false;
    *upper = t[2] != kNoValue ? t[2] : t[1];
    *lower = t[5] != kNoValue ? t[5] : t[4];
    return true;
}
}  // namespace

// A negative limit is a distance from the sensor's own upper threshold: -5 with a threshold of 80
// becomes 75. Zero or more is already an absolute limit and stays. The limit is replaced in place
// and is left as it was when the thresholds cannot be read.
void ConvertTemperatureLimit(INI_NUMBER& upper, IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* record)
{
    if (upper >= 0 || record->RecordType() != SDR_FULL_SENSOR)
        return;
    long double u = kNoValue, l = kNoValue;
    if (!UpperLowerThresholds(record, &u, &l) || u == kNoValue)
        return;
    upper = static_cast<INI_NUMBER>(upper + u);
}

// An upper limit of -1 marks the pair as relative: lower is then a percentage from 0 to 100 by
// which both thresholds move towards the nominal value. The results are in millivolts. With
// thresholds of 14 V and 10 V, nominal 12 V and 25 percent, the limits become 13500 and 10500; 0
// percent keeps the thresholds, 100 percent puts both on the nominal value. If anything needed
// cannot be read, both arguments stay unchanged.
void ConvertVoltageLimits(INI_NUMBER& lower, INI_NUMBER& upper, IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* record)
{
    if (lower < 0 || lower > 100 || upper != -1 || record->RecordType() != SDR_FULL_SENSOR ||
        record->EventReadingType() != 0x01)
        return;
    long double u = kNoValue, l = kNoValue;
    if (!UpperLowerThresholds(record, &u, &l) || u == kNoValue || l == kNoValue)
        return;
    long double nominal = (u + l) / 2;
    // Bit 0 tells that the record carries a nominal reading, as a raw value in the next byte;
    // otherwise the middle of the two thresholds serves.
    if (record->Byte(30) & 0x01) {
        if (IpmiComm.ConvertRawValue(record, record->Byte(31), &nominal) != 0)
            return;
    }
    // The percentage has to be saved first, since lower is both the input and one of the results.
    const long double p = static_cast<long double>(lower);
    upper = static_cast<INI_NUMBER>(1000 * u - 10 * p * (u - nominal));
    lower = static_cast<INI_NUMBER>(1000 * l + 10 * p * (nominal - l));
}

// Answers -1 when the measured speeds are implausible and 0 otherwise, after adding all points to
// the current output line.
int CheckDynamicFantestNominalSpeeds(IPMI_COMM_OSTREL_DYNAMIC_FANTEST_INFO* info)
{
    const unsigned short n = info->NumberOfCalibrationMeasurementPoints();
    for (unsigned short i = 0; i < n; ++i)
        IniAppend(" %02X=%u", info->abCalibrationPoint[i], static_cast<unsigned>(info->aldNominalSpeed[i]));
    // A higher calibration point must not run slower than a lower one by more than 5 percent. The
    // points need not be sorted, so all pairs are compared. With 5000 at the higher point, 5300 at
    // the lower one fails (limit 5250) and 5200 passes.
    for (unsigned short a = 0; a < n; ++a)
        for (unsigned short b = 0; b < n; ++b)
            if (a != b && info->abCalibrationPoint[a] > info->abCalibrationPoint[b] &&
                info->aldNominalSpeed[b] > info->aldNominalSpeed[a] * 1.05L)
                return -1;
    // These two are indexes into the speed array; if they are equal or out of range there is
    // nothing to compare and the test passes.
    const unsigned short hi = info->wHighestPoint, lo = info->wLowestPoint;
    if (hi == lo || hi >= kCalibrationPoints || lo >= kCalibrationPoints)
        return 0;
    // The lowest point has to stay below 80 percent of the highest: against 5000, a speed of 4100
    // fails and 3900 passes.
    return info->aldNominalSpeed[lo] >= info->aldNominalSpeed[hi] * 0.8L ? -1 : 0;
}

namespace {
void StepDeviceId(INI_RUN& run)
{
    const INI_NUMBER* e = run.pIni->m_nBMCDeviceId;
    if (!SomeNumberPresent(7, e))
        return;
    const IPMI_DEVICE_ID& id = IpmiComm.m_DeviceId;
    // The order must match the INI array, as both are compared by index. The masks cut off flag
    // bits that share a byte with the revision numbers. The last entry is put together low byte
    // first, so 01 02 03 04 gives 0x04030201; the widening before the shift by 24 keeps a high top
    // byte out of the sign bit of an int.
    const unsigned long obs[7] = {id.m_ab[0],
                                  id.m_ab[1] & 0x0Fu,
                                  id.m_ab[2] & 0x7Fu,
                                  id.MinorFirmwareRevision(),
                                  id.ManufacturerId(),
                                  id.ProductId(),
                                  static_cast<unsigned long>(id.m_ab[11] | id.m_ab[12] << 8 | id.m_ab[13] << 16 |
                                                             static_cast<unsigned long>(id.m_ab[14]) << 24)};
    IniDisplay("BMCDeviceId: Exp=0x%llX,%lld,%lld,%lld,0x%llX,0x%llX,0x%llX Obs=0x%lX,%lu,%lu,%lu,0x%lX,0x%lX,0x%lX",
               e[0], e[1], e[2], e[3], e[4], e[5], e[6], obs[0], obs[1], obs[2], obs[3], obs[4], obs[5], obs[6]);
    for (int i = 0; i < 7; ++i) {
        if (!Given(e[i]))
            continue;
        // Entries 4 and 6 can exceed 16 bits and are compared in full; the others only by their
        // low 16 bits.
        const bool whole = i == 4 || i == 6;
        const unsigned long want = whole ? static_cast<unsigned long>(e[i]) : static_cast<unsigned long>(e[i] & 0xFFFF);
        const unsigned long have = whole ? obs[i] : (obs[i] & 0xFFFF);
        // The first difference ends the step, so at most one failure is reported for the whole
        // device id.
        if (want != have)
            return IniFail(run, 10);
    }
    HandleResult(0);
}

// wCode is the result reported for a failed sensor; ldScale turns a reading into the unit of the
// INI limits, for instance volts into millivolts.
struct SENSOR_CLASS {
    const char* pszName;
    unsigned short wSensorType;
    unsigned short wCode;
    long double ldScale;
};

// These values index kClasses, so both have to keep the same order.
enum { TEMPERATURE, FAN, VOLTAGE, OTHER };

// Entry i of the INI arrays belongs to the i-th sensor of the class's type in the SDR list, so the
// order of the records decides which limits apply. For each entry in use the sensor is read,
// relative limits are made absolute, the state is judged and then the value is compared. A failed
// sensor gets its result code and the loop goes on with the next one.
void CheckSensorClass(INI_RUN& run, int cls)
{
    static const SENSOR_CLASS kClasses[] = {{"Temperature", 0x01, 20, 1},
                                            {"FanSpeed", 0x04, 21, 1},
                                            {"Voltage", 0x02, 22, 1000},
                                            {"Other", 0x0B, 22, 1000}};
    const SENSOR_CLASS& c = kClasses[cls];
    INI& ini = *run.pIni;
    INI_NUMBER *lower = nullptr, *upper = nullptr, *weak = nullptr, *expected = nullptr;
    switch (cls) {
    case TEMPERATURE:
        lower = ini.m_nTemperatureLowerLimit, upper = ini.m_nTemperatureUpperLimit, weak = ini.m_nTemperatureWeak;
        // A discrete sensor has no limits to compare, so one of the limit arrays doubles as its
        // expected state: the upper one for temperatures, the lower one for fans and others.
        // Voltages have none.
        expected = upper;
        break;
    case FAN:
        lower = ini.m_nFanSpeedLowerLimit, upper = ini.m_nFanSpeedUpperLimit, weak = ini.m_nFanWeak;
        expected = lower;
        break;
    case VOLTAGE: lower = ini.m_nVoltageLowerLimit, upper = ini.m_nVoltageUpperLimit, weak = ini.m_nVoltageWeak; break;
    default: lower = ini.m_nOtherLowerLimit, upper = ini.m_nOtherUpperLimit, expected = lower; break;
    }
    bool listed = false;
    unsigned short count = kIniSensors, indexes[kIniSensors];
    for (unsigned short i = 0; i < kIniSensors; ++i) {
        // The limit that must be present differs by class: upper for temperatures, lower for fans,
        // both for the rest.
        const bool tested = cls == TEMPERATURE ? Given(upper[i])
                            : cls == FAN       ? Given(lower[i])
                                               : Given(lower[i]) && Given(upper[i]);
        if (!tested)
            continue;
        // The list is built at the first entry in use and then kept, so a class without INI
        // entries causes no search at all.
        if (!listed) {
            count = kIniSensors;
            IpmiComm.BuildSdrList(c.wSensorType, &count, indexes, 3);
            listed = true;
        }
        const INI_NUMBER w = weak != nullptr ? weak[i] : kIniNotGiven;
        // Shown before the index is tested, so that the text already stands when the sensor turns
        // out to be absent.
        IniDisplay("%s%u: Sensor not found", c.pszName, i);
        if (i >= count) {
            // Absence is put to the weak check as status 0x8001 and counts as a failure only if
            // that check answers true.
            if (ini.SensorWeakCheck(0x8001, w)) {
                HandleResult(c.wCode);
                continue;
            }
            return;
        }
        IPMI_SDR* r = IpmiComm.Sdr(indexes[i]);
        IniDisplay("GetSensorReading()");
        unsigned short status = 0;
        long double value = kNoValue;
        char* text = nullptr;
        if (ReadSensor(r, &status, &value, &text) != 0) {
            HandleResult(c.wCode);
            continue;
        }
        IniDisplay("%s%u (%s): S=%s", c.pszName, i, IdString(r), text != nullptr ? text : "");
        bool calibration = false;
        // Both conversions write the absolute limits back into the INI arrays, and must do so
        // before the limits are printed and compared below.
        if (cls == TEMPERATURE && r->RecordType() == SDR_FULL_SENSOR)
            ConvertTemperatureLimit(upper[i], Full(r));
        if (cls == VOLTAGE)
            ConvertVoltageLimits(lower[i], upper[i], Full(r));
        if (cls == FAN && r->RecordType() == SDR_FULL_SENSOR) {
            if (IpmiComm.IsSysId(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0)) {
                long double current = kNoValue, maximum = kNoValue;
                unsigned short f = 0;
                if (IpmiComm.VumiReadFanMaxSpeed(Full(r), &current, &maximum, &f) != 0) {
                    HandleResult(21);
                    continue;
                }
                // Only two flag patterns replace the status just read: 0x0020 gives 0x8003, 0x0000
                // gives 0xFFFF. With 0x0001, or with bit 15 set, the original status stays.
                if ((f & 0x8020) == 0x0020)
                    status = 0x8003;
                else if ((f & 0x8001) == 0)
                    status = 0xFFFF;
                IniAppend("/%s", IpmiComm.sSensorStatus(0xE6, 0, 0x6F, f, 0xFF, 0xFF, 0xFF));
                // After a fan test (mode 1 or 2) the maximum speed is what gets compared with the
                // limits, provided that one was delivered.
                if ((ini.m_nOEMFanTest[0] == 1 || ini.m_nOEMFanTest[0] == 2) && maximum != kNoValue)
                    value = maximum;
            }
            // Comes after the maximum speed is taken, so the nominal speed at the highest
            // calibration point overrides it. run.pFanTest is refilled for each fan, which is why
            // its nominal speeds are checked in this same pass of the loop.
            if (ini.m_nOEMFanTest[0] == 2 && status == 0x8010 &&
                IpmiComm.OstrelGetDynamicFantestInfo(Full(r), i, run.pFanTest) == 0) {
                calibration = true;
                if (run.pFanTest->wHighestPoint < kCalibrationPoints)
                    value = run.pFanTest->aldNominalSpeed[run.pFanTest->wHighestPoint];
            }
        }
        // When the weak check answers false the sensor passes without any look at its state or
        // limits.
        if (!ini.SensorWeakCheck(status, w)) {
            HandleResult(0);
            continue;
        }
        // Event/reading type 01h is a threshold sensor, whose state must be 0x8010 before its
        // value counts. Voltages take this branch whatever their type, and have to: expected is
        // null for them and the other branch reads it.
        if (r->Byte(13) == 0x01 || cls == VOLTAGE) {
            if (status != 0x8010) {
                HandleResult(c.wCode);
                continue;
            }
        } else {
            IniAppend(" Obs=0x%X Exp=0x%llX", status, expected[i]);
            if ((expected[i] & 0xFFFF) != status) {
                HandleResult(c.wCode);
                continue;
            }
        }
        // Without a numeric value the state alone decides, and it has just been accepted.
        if (value == kNoValue) {
            HandleResult(0);
            continue;
        }
        // The cast cuts off the fraction after scaling: 12.3456 V is compared as 12345. Both
        // limits are themselves allowed values.
        const INI_NUMBER v = static_cast<INI_NUMBER>(value * c.ldScale);
        if (cls == TEMPERATURE)
            IniAppend(" Obs=%u Limits=[%llu,%llu]", static_cast<unsigned>(v), lower[i], upper[i]);
        else
            IniAppend(" Obs=%u Limits=[%lld,%lld]", static_cast<unsigned>(v), lower[i], upper[i]);
        if (lower[i] > v || v > upper[i]) {
            HandleResult(c.wCode);
            continue;
        }
        HandleResult(0);
        // The calibration check is reported as a second result of its own, with code 29, after the
        // fan itself has passed.
        if (calibration) {
            IniDisplay("Nominals%u (%s):", i, IdString(r));
            HandleResult(CheckDynamicFantestNominalSpeeds(run.pFanTest) != 0 ? 29 : 0);
        }
    }
}

void StepTemperature(INI_RUN& run) { CheckSensorClass(run, TEMPERATURE); }
void StepFans(INI_RUN& run) { CheckSensorClass(run, FAN); }
void StepVoltages(INI_RUN& run) { CheckSensorClass(run, VOLTAGE); }
void StepOthers(INI_RUN& run) { CheckSensorClass(run, OTHER); }

// Modes 2 and 3 reset the stored nominal speeds, modes 1 and 2 run the fan test; mode 2 does both,
// with the reset first. The speeds are judged later by StepFans.
void StepFanTest(INI_RUN& run)
{
    const INI_NUMBER mode = run.pIni->m_nOEMFanTest[0];
    if (!Given(mode))
        return;
    IniDisplay("OEMFanTest=%lld", mode);
    if ((mode == 2 || mode == 3) && IpmiComm.IsSysId(6, 8, 10, 13, 15, 17, 18, 19, 0)) {
        unsigned short count = kIniSensors, indexes[kIniSensors];
        IpmiComm.BuildSdrList(0x04, &count, indexes, 1);
        for (unsigned short i = 0; i < count; ++i)
            if (IpmiComm.VumiResetFanNominalMaxSpeed(Full(IpmiComm.Sdr(indexes[i]))->SensorNumber()) != 0)
                return IniFail(run, 38);
    }
    if (mode == 1 || mode == 2) {
        printf("       Execute Fan Test ...\n");
        // Without the flush a buffered stdout could hold the message back until the long wait is
        // over.
        fflush(stdout);
        if (IpmiComm.IsSysId(6, 8, 10, 19, 0)) {
            IpmiComm.VumiStartFanTest();
            sleep(20);
        } else if (IpmiComm.IsSysId(13, 15, 17, 18, 0)) {
            // The order matters: wait until ready, start, wait for the other state, then wait for
            // ready again. The || chain stops at the first call that fails.
            if (IpmiComm.OstrelWaitForFanTestReady(0) != 0 || IpmiComm.VumiStartFanTest() != 0 ||
                IpmiComm.OstrelWaitForFanTestReady(1) != 0 || IpmiComm.OstrelWaitForFanTestReady(0) != 0)
                return IniFail(run, 39);
            sleep(5);
        }
    }
    HandleResult(0);
}

// Shared by power supplies and processors. The sensor's state is reduced to 0 (not present), 1
// (present and ok) or 2 (anything else) and compared with the INI value.
void CheckPresence(INI_RUN& run, bool supplies)
{
    INI& ini = *run.pIni;
    const INI_NUMBER* expected = supplies ? ini.m_nPowerSupply : ini.m_nProcessor;
    const INI_NUMBER* weak = supplies ? ini.m_nPowerSupplyWeak : ini.m_nProcessorWeak;
    const char* name = supplies ? "PowerSupply" : "Processor";
    if (!SomeNumberPresent(8, expected))
        return;
    unsigned short count = 8, indexes[8];
    IpmiComm.BuildSdrList(supplies ? 0x08 : 0x07, &count, indexes, 3);
    // Some systems report their supplies under type E8h instead of 08h. The count has to be set
    // back to 8 because the first search left it at 0, and it also gives the room in the array.
    if (supplies && count == 0 && IpmiComm.IsSysId(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0)) {
        count = 8;
        IpmiComm.BuildSdrList(0xE8, &count, indexes, 3);
    }
    for (unsigned short i = 0; i < 8; ++i) {
        if (!Given(expected[i]))
            continue;
        IniDisplay("%s%u: Sensor not found", name, i);
        if (i >= count) {
            if (ini.SensorWeakCheck(0x8001, weak[i])) {
                HandleResult(70);
                continue;
            }
            return;
        }
        IPMI_SDR* r = IpmiComm.Sdr(indexes[i]);
        IniDisplay("GetSensorReading()");
        unsigned short status = 0;
        long double value = kNoValue;
        char* text = nullptr;
        if (ReadSensor(r, &status, &value, &text) != 0) {
            HandleResult(70);
            continue;
        }
        IniDisplay("%s%u (%s): Obs=%s Exp=%s", name, i, IdString(r), text != nullptr ? text : "",
                   expected[i] != 0 ? "Present&Ok" : "NotPresent");
        // Stays 2 for a device that is there but reports something more, for instance a supply
        // with 0x0003; that matches neither 0 nor 1.
        unsigned short s = 2;
        if (!supplies) {
            // For processors bit 7 is presence: 0x0000 gives 0, exactly 0x0080 gives 1, and 0x0081
            // stays 2.
            if ((status & 0x8080) == 0)
                s = 0;
            else if (status == 0x0080)
                s = 1;
        } else if (r->Byte(12) == 0x08) {
            // For type 08h bit 0 is presence, so 0x0000 gives 0 and exactly 0x0001 gives 1.
            if ((status & 0x8001) == 0)
                s = 0;
            else if (status == 0x0001)
                s = 1;
        } else {
            // Under the other type bit 0 has the opposite sense: 0x0001 gives 0. Bits 5 to 14 are
            // ignored for the ok state, so 0x0022 gives 1 just as 0x0002 does.
            if ((status & 0x8001) == 0x0001)
                s = 0;
            else if ((status & 0x801F) == 0x0002)
                s = 1;
        }
        if (status == 0x8003)
            s = 0;
        // All forms of absence reach the weak check as one status, 0x8003, whatever bits the
        // sensor type used.
        if (s == 0)
            status = 0x8003;
        HandleResult(ini.SensorWeakCheck(status, weak[i]) && (expected[i] & 0xFFFF) != s ? 70 : 0);
    }
}

void StepPowerSupplies(INI_RUN& run) { CheckPresence(run, true); }
void StepProcessors(INI_RUN& run) { CheckPresence(run, false); }

// Buttons have no weak setting: absence (70), a failed read (71) and a different state (72) all
// count, and the remaining buttons are still checked.
void StepButtons(INI_RUN& run)
{
    const INI_NUMBER* expected = run.pIni->m_nButton;
    if (!SomeNumberPresent(4, expected))
        return;
    unsigned short count = 4, indexes[4];
    IpmiComm.BuildSdrList(0x14, &count, indexes, 3);
    for (unsigned short i = 0; i < 4; ++i) {
        if (!Given(expected[i]))
            continue;
        IniDisplay("Button%u: Sensor not found", i);
        if (i >= count) {
            HandleResult(70);
            continue;
        }
        IPMI_SDR* r = IpmiComm.Sdr(indexes[i]);
        unsigned short status = 0;
        long double value = kNoValue;
        char* text = nullptr;
        if (ReadSensor(r, &status, &value, &text) != 0) {
            HandleResult(71);
            continue;
        }
        IniDisplay("Button%u (%s): Obs=0x%04X=%s Exp=0x%04llX", i, IdString(r), status, text != nullptr ? text : "",
                   expected[i]);
        HandleResult((expected[i] & 0xFFFF) != status ? 72 : 0);
    }
}

void StepIntrusion(INI_RUN& run)
{
    const INI_NUMBER expected = run.pIni->m_nChassisIntrusion[0];
    if (!Given(expected))
        return;
    IniDisplay("ChassisIntrusion");
    unsigned short observed = 0;
    if (IpmiComm.GetPhysicalSecurity(&observed) != 0)
        return IniFail(run, 50);
    IniDisplay("ChassisIntrusion: Exp=%s Obs=",
               IpmiComm.sSensorStatus(0x05, 0, 0x6F, static_cast<unsigned short>(expected), 0xFF, 0xFF, 0xFF));
    IniAppend("%s", IpmiComm.sSensorStatus(0x05, 0, 0x6F, observed, 0xFF, 0xFF, 0xFF));
    // The INI has no weak entry for this check, so "not given" is passed; a difference counts only
    // if the check answers true for the observed state.
    if (run.pIni->SensorWeakCheck(observed, kIniNotGiven) && (expected & 0xFFFF) != observed)
        return IniFail(run, 50);
    HandleResult(0);
}

// The mode selects from three parts that run in fixed order: read and save (1, 2, 4, 5, 6), check
// (2, 5, 6), clear (3, 4). In mode 4 a failed read returns before the clear, so a log that could
// not be read is not erased.
void StepSelTest(INI_RUN& run)
{
    INI& ini = *run.pIni;
    const INI_NUMBER mode = ini.m_nSELTest[0];
    if (mode == 1 || mode == 2 || mode == 4 || mode == 5 || mode == 6) {
        IniDisplay("SELTest: Read&Save");
        if (IpmiComm.GetSELEntries() != 0)
            return IniFail(run, 30);
        char path[] = "SEL.LOG";
        IpmiComm.SaveSELToFile(path);
        HandleResult(0);
    }
    if (mode == 2 || mode == 5 || mode == 6) {
        bool significant = false;
        for (unsigned short i = 0; i < IpmiComm.m_wSelCount; ++i) {
            // Reset before each translation, so that an entry which sets no severity does not
            // inherit that of the entry before.
            IpmiComm.m_wSelSeverity = 0xFFFF;
            IpmiComm.TranslateSELEntry(i);
            const unsigned short severity = IpmiComm.m_wSelSeverity;
            // Mode 5 skips entries whose severity is known and has none of the bits 0x70: 0x0001
            // is skipped, 0x0010 and the unset 0xFFFF go on to the significance test.
            if (mode == 5 && severity != 0xFFFF && (severity & 0x70) == 0)
                continue;
            if (ini.IsSignificant(IpmiComm.m_pSelEntries[i]) == 1) {
                IniDisplay("SELTest: Check: %.84s", IpmiComm.SelLine());
                HandleResult(31);
                significant = true;
            }
        }
        // Each significant entry has already reported code 31, so the good result is given only
        // when there was none.
        if (!significant) {
            IniDisplay("SELTest: Check");
            HandleResult(0);
        }
    }
    if (mode == 3 || mode == 4) {
        IniDisplay("SELTest: Clear");
        if (IpmiComm.ClearSEL() != 0)
            return IniFail(run, 35);
        HandleResult(0);
    }
}

// Mode 1 compares the clock of the event log with the host's, mode 2 sets it from the host; with
// other values nothing is done or reported.
void StepSelTime(INI_RUN& run)
{
    const INI_NUMBER mode = run.pIni->m_nSELTime[0];
    if (mode == 1) {
        IniDisplay("SELTime Check: SEL");
        unsigned long sel = 0;
        if (IpmiComm.GetSELTime(&sel) != 0)
            return IniFail(run, 35);
        const uint32_t host = time_rtc(nullptr);
        IniAppend(" %s", stime(static_cast<uint32_t>(sel)));
        IniAppend(" - RTC %s", stime(host));
        // Widened to signed before subtracting, as a log clock behind the host would otherwise
        // wrap to a huge number: 100 against 110 gives -10. A difference of exactly 20 seconds
        // either way still passes.
        const long long diff = static_cast<long long>(sel) - static_cast<long long>(host);
        if (diff < -20 || diff > 20)
            return IniFail(run, 36);
        HandleResult(0);
    } else if (mode == 2) {
        const uint32_t host = time_rtc(nullptr);
        IniDisplay("SELTime Set: %s", stime(host));
        if (IpmiComm.SetSELTime(host) != 0)
            return IniFail(run, 35);
        HandleResult(0);
    }
}
}  // namespace

// The steps are listed in order and closed by nullptr. StepFanTest has to come before StepFans,
// which judges the speeds that the fan test leaves behind.
const INI_STEP kIniCheckSteps[] = {StepDeviceId, StepTemperature,   StepFanTest,    StepFans,    StepVoltages,
                                   StepOthers,   StepPowerSupplies, StepProcessors, StepButtons, StepIntrusion,
                                   StepSelTest,  StepSelTime,       nullptr};
