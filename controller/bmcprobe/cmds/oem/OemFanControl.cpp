// Fan control and fan test: maximum speeds, the PWM value word, the fan control
// parameter table, the dynamic fan test data of one fan and the wait for the fan test.
#include <cstdio>
#include <cstring>

#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"
#include "OemFanControl.h"
#include "OemWait.h"

namespace {
// Reads fan speeds and fan control settings, starts the fan test and waits for its state to
// change. Most methods check the system id, send a short OEM body and accept the answer only if it
// is long enough. The dynamic fan test data is joined from the loaded SDRs, which give the fan
// control and its calibration points, and from configuration space values, which give the current
// point and the speeds. The SDRs must therefore be loaded before the fan lookups.
const unsigned char kSensorTypeFanStatus = 0xE6;
const unsigned short kValueFanSpeed = 0x2401;
const unsigned short kValueCalibrationPoint = 0x2402;
const unsigned short kValueNominalSpeeds = 0x2404;
const unsigned short kValueFanTestState = 0x2405;
// 2400 polls with a pause of 500 ms make 1,200,000 ms, so a wait gives up after 20 minutes plus
// the time the commands take.
const unsigned short kFanTestPolls = 2400;
const long kFanTestPollMillis = 500;
// Tested as a single bit of the PWM value word; the other bits do not matter here.
const unsigned short kPwmCalibrated = 0x40;
// Shares the return type with the IPMI codes and tells a caller that the data is absent or the
// wait ran out, as opposed to a failed command.
const unsigned short kNoFanTestData = 0xFFFF;
// Bytes 16 to 23 of a subtype 03h record are compared with the fan's sensor number.
const unsigned kFanNumbersAt = 16;
const unsigned kFanNumbers = 8;
// The ten calibration points are bytes 14 to 23 of the extension record.
const unsigned kCalibrationAt = 14;

// The record type is tested first, so the maker and subtype are looked at only in OEM records.
bool IsMakersRecord(IPMI_SDR* r, unsigned char subtype)
{
    auto* oem = static_cast<IPMI_SDR_TYPE_C0H_QLT_HEADER*>(r);
    return r->RecordType() == SDR_OEM && oem->IsMakers() && oem->Subtype() == subtype;
}

// For commands whose answer carries no data: the answer buffer is only there for the call, and the
// return code is the whole result.
unsigned short SendFan(CIPMI_COMM& comm, uint8_t command, const void* body, unsigned short bodyLength)
{
    OEM_EMPTY_ANSWER answer;
    unsigned short wAnswer = sizeof(answer);
    return comm.ExecuteOemCommand(command, static_cast<const unsigned char*>(body), bodyLength, &wAnswer,
                                  reinterpret_cast<unsigned char*>(&answer));
}

// A speed as a whole number for the five columns of sInfo; "-" when it was not read.
void Speed(char* out, size_t size, long double speed)
{
    // The upper limit keeps the text within five columns and also catches kFanSpeedNotRead, the
    // largest long double. Fractions are cut off, so 5250.9 prints as 5250.
    if (speed >= 0 && speed < 100000.0L)
        snprintf(out, size, "%5u", static_cast<unsigned>(speed));
    else
        snprintf(out, size, "%5s", "-");
}
}  // namespace

// Points 40h, 60h, 80h, 00h give 3. A list that uses all ten places has no end mark and stops at
// the array limit.
unsigned short IPMI_COMM_OSTREL_DYNAMIC_FANTEST_INFO::NumberOfCalibrationMeasurementPoints() const
{
    unsigned short n = 0;
    while (n < kCalibrationPoints && abCalibrationPoint[n] != 0)
        ++n;
    return n;
}

// The current speed is added only in the row of wCurrentPoint. Point 80h as the highest, with a
// nominal speed of 5000, gives "80+   5000". The next call overwrites the text, so print or copy
// it first.
const char* IPMI_COMM_OSTREL_DYNAMIC_FANTEST_INFO::sInfo(unsigned short i) const
{
    static char s_sz[40];
    if (i >= kCalibrationPoints)
        return "";
    // The lowest point is tested first, so a list with a single point, where both indexes are 0,
    // shows the minus sign.
    const char marker = i == wLowestPoint ? '-' : i == wHighestPoint ? '+' : ' ';
    char szNominal[16], szCurrent[16];
    Speed(szNominal, sizeof(szNominal), aldNominalSpeed[i]);
    // The count of characters written tells the second snprintf where to append.
    int n = snprintf(s_sz, sizeof(s_sz), "%02X%c  %s", abCalibrationPoint[i], marker, szNominal);
    if (i == wCurrentPoint) {
        Speed(szCurrent, sizeof(szCurrent), ldCurrentSpeed);
        snprintf(s_sz + n, sizeof(s_sz) - n, "   %s", szCurrent);
    }
    return s_sz;
}

void IPMI_COMM_OSTREL_FAN_CONTROL_PARAMETERS::Dump(unsigned short index) const
{
    if (index == 0xFFFF) {
        printf("FanControlMode       Ctrl Min/MaxTestPWM Min/MaxPWM Start/FullTemp1 Start/FullTemp2 "
               "Start/FullTemp3\n");
        printf("-------------------- ---- -------------- ---------- --------------- --------------- "
               "---------------\n");
        return;
    }
    // The columns pair the values by meaning, not by storage order: bytes 0 and 2 are the test
    // limits, bytes 1 and 3 the normal PWM limits.
    printf(" %2u    %02Xh / %02Xh     %02Xh / %02Xh    %3u / %3u       %3u / %3u       %3u / %3u\n", index, bMinTestPwm,
           bMaxTestPwm, bMinPwm, bMaxPwm, abTemperature[0][0], abTemperature[0][1], abTemperature[1][0],
           abTemperature[1][1], abTemperature[2][0], abTemperature[2][1]);
}

// All three outputs are set before the system check, so they are defined on every return. A failed
// speed command leaves the speeds marked as not read and does not affect the return code, which
// comes from the status sensor, or is IPMI_RET_OK when the fan has none.
unsigned short CIPMI_COMM::VumiReadFanMaxSpeed(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* fan, long double* current,
                                               long double* nominal, unsigned short* state)
{
    *current = kFanSpeedNotRead;
    *nominal = kFanSpeedNotRead;
    *state = SENSOR_NOT_READ;
    if (!IsSysId(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0))
        return IPMI_RET_SYSID;
    dprintf("ReadFanMaximumSpeed(SensorNumber = 0x%02X)\n", fan->SensorNumber());
    OEM_SUB_BYTE_BODY body = {kOemSubFanMaxSpeed, fan->SensorNumber()};
    OEM_FAN_MAX_SPEED_ANSWER answer;
    unsigned short wAnswer = sizeof(answer);
    if (ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body), sizeof(body), &wAnswer,
                          reinterpret_cast<unsigned char*>(&answer)) == IPMI_RET_OK &&
        wAnswer >= sizeof(answer)) {
        long double value = 0;
        // The raw bytes are converted with the fan's own sensor record. The two conversions are
        // independent, so one speed can be valid without the other.
        if (ConvertRawValue(fan, answer.bCurrent, &value) == IPMI_RET_OK)
            *current = value;
        if (ConvertRawValue(fan, answer.bNominal, &value) == IPMI_RET_OK)
            *nominal = value;
    }
    // The status sensor belongs to the fan when entity id and entity instance agree; the first
    // match decides the result.
    for (unsigned short i = 0; i < m_wSdrCount; ++i) {
        IPMI_SDR* r = Sdr(i);
        if (r->RecordType() != SDR_COMPACT_SENSOR || r->Byte(8) != fan->EntityId() ||
            r->Byte(9) != fan->EntityInstance() || r->Byte(12) != kSensorTypeFanStatus)
            continue;
        // The reading call wants these two outputs, but only the state goes back to the caller.
        long double value = 0;
        char* text = nullptr;
        return GetSensorReading(static_cast<IPMI_SDR_TYPE_02H_COMPACT_SENSOR_RECORD*>(r), state, &value, &text);
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::VumiResetFanNominalMaxSpeed(unsigned short sensorNumber)
{
    if (!IsSysId(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0))
        return IPMI_RET_SYSID;
    dprintf("ResetFanNominalSpeed(SensorNumber = 0x%02X)\n", sensorNumber);
    OEM_SUB_BYTE_BODY body = {kOemSubFanResetNominal, static_cast<uint8_t>(sensorNumber)};
    return SendFan(*this, kOemCommandF5, &body, sizeof(body));
}

// Returns once the command is answered and does not wait for the test; OstrelWaitForFanTestReady
// does the waiting.
unsigned short CIPMI_COMM::VumiStartFanTest()
{
    if (!IsSysId(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0))
        return IPMI_RET_SYSID;
    dprintf("StartFanTest()\n");
    OEM_SUB_BODY body = {kOemSubStartFanTest};
    return SendFan(*this, kOemCommandFanTest, &body, sizeof(body));
}

// The value is written only on full success. OtFindFanControlExtension relies on this, as it
// presets the word and ignores the return code.
unsigned short CIPMI_COMM::OstrelGetFANControlPWMValue(unsigned short index, unsigned short* value)
{
    if (!IsSysId(10, 13, 15, 17, 18, 0))
        return IPMI_RET_SYSID;
    dprintf("OstrelGetFANControlPWMValue(%u)\n", index);
    OEM_FAN_PWM_BODY body = {kOemSubFanPwmValue, {0x46, 0x52, 0x01, 0x01}, static_cast<uint8_t>(index), 0};
    OEM_FAN_PWM_ANSWER answer;
    unsigned short wAnswer = sizeof(answer);
    const unsigned short ret = ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body),
                                                 sizeof(body), &wAnswer, reinterpret_cast<unsigned char*>(&answer));
    if (ret != IPMI_RET_OK)
        return ret;
    if (wAnswer < sizeof(answer))
        return IPMI_RET_SHORT;
    *value = IpmiGet16(answer.abValue);
    return IPMI_RET_OK;
}

// On entry count is the room in entries, on return the number read. The first index that fails
// ends the list without an error: with room for 8 and an answer for indexes 0 to 4 only, count
// becomes 5.
unsigned short CIPMI_COMM::OtGetFanControlParameters(unsigned short* count,
                                                     IPMI_COMM_OSTREL_FAN_CONTROL_PARAMETERS* entries)
{
    if (!IsSysId(13, 14, 15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    unsigned short n = 0;
    for (; n < *count; ++n) {
        dprintf("GetFanControlParameters(%u)\n", n);
        OEM_SUB_BYTE_BODY body = {kOemSubGetFanParameters, static_cast<uint8_t>(n)};
        OEM_FAN_PARAMETERS_ANSWER answer;
        unsigned short wAnswer = sizeof(answer);
        if (ExecuteOemCommand(kOemCommandF5, reinterpret_cast<const unsigned char*>(&body), sizeof(body), &wAnswer,
                              reinterpret_cast<unsigned char*>(&answer)) != IPMI_RET_OK ||
            wAnswer < sizeof(answer))
            break;
        // The answer's entry is copied as it stands, so it must match the packed 10-byte
        // structure.
        memcpy(&entries[n], answer.abEntry, sizeof(answer.abEntry));
    }
    *count = n;
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::OtSetFanControlParameters(unsigned short index,
                                                     IPMI_COMM_OSTREL_FAN_CONTROL_PARAMETERS* entry)
{
    if (!IsSysId(13, 14, 15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    dprintf("SetFanControlParameters(%u)\n", index);
    OEM_SET_FAN_PARAMETERS_BODY body = {kOemSubSetFanParameters, static_cast<uint8_t>(index), {}};
    memcpy(body.abEntry, entry, sizeof(body.abEntry));
    // The test limits are cleared in the copy being sent, so the caller's entry keeps its values.
    IPMI_COMM_OSTREL_FAN_CONTROL_PARAMETERS* sent =
        reinterpret_cast<IPMI_COMM_OSTREL_FAN_CONTROL_PARAMETERS*>(body.abEntry);
    sent->bMinTestPwm = 0;
    sent->bMaxTestPwm = 0;
    return SendFan(*this, kOemCommandF5, &body, sizeof(body));
}

unsigned short CIPMI_COMM::OtResetFanControlParametersToDefaultValues()
{
    if (!IsSysId(13, 14, 15, 16, 17, 18, 0))
        return IPMI_RET_SYSID;
    dprintf("ResetFanControlParametersToDefaultValues()\n");
    OEM_SUB_BODY body = {kOemSubResetFanParameters};
    return SendFan(*this, kOemCommandF5, &body, sizeof(body));
}

// Looks for the extension record that refers to the given fan control and has the 40h bit set,
// either in the PWM word of its own index or in that of the fan control. Returns a pointer to the
// loaded record, or nullptr if no candidate passes.
IPMI_SDR_TYPE_C0H_2CH_FAN_CONTROL_EXTENSION* CIPMI_COMM::OtFindFanControlExtension(unsigned short sdr03Index)
{
    dprintf("OtFindFanControlExtension(Sdr03hIndex = %u)\n", sdr03Index);
    for (unsigned short i = 0; i < m_wSdrCount; ++i) {
        if (!IsMakersRecord(Sdr(i), 0x2C))
            continue;
        auto* ext = static_cast<IPMI_SDR_TYPE_C0H_2CH_FAN_CONTROL_EXTENSION*>(Sdr(i));
        // Records with 0 in byte 12 are passed over before any command is sent.
        if (ext->Byte(12) == 0 || !ext->ReferencesToFanControl(sdr03Index))
            continue;
        // A failed read leaves the word at 40h and so accepts the candidate.
        unsigned short value = kPwmCalibrated;
        OstrelGetFANControlPWMValue(ext->Byte(13), &value);
        if (value & kPwmCalibrated)
            return ext;
        // The word is preset again because the first read may have cleared the bit; otherwise a
        // failed second read would reject the candidate.
        value = kPwmCalibrated;
        OstrelGetFANControlPWMValue(sdr03Index, &value);
        if (value & kPwmCalibrated)
            return ext;
    }
    return nullptr;
}

// Finds the fan control that lists this fan, takes the calibration points from its extension and
// then reads the current point, current speed and nominal speeds. On an unsupported system info
// stays untouched; after a later failure it holds what was gathered up to then.
unsigned short CIPMI_COMM::OstrelGetDynamicFantestInfo(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* fan,
                                                       unsigned short objectIndex,
                                                       IPMI_COMM_OSTREL_DYNAMIC_FANTEST_INFO* info)
{
    if (!IsSysId(10, 13, 15, 17, 18, 0))
        return IPMI_RET_SYSID;
    dprintf("OstrelGetDynamicFantestInfo(SensorNumber = 0x%02X)\n", fan->SensorNumber());
    memset(info->abCalibrationPoint, 0, sizeof(info->abCalibrationPoint));
    info->wHighestPoint = info->wLowestPoint = info->wCurrentPoint = 0;
    info->ldCurrentSpeed = kFanSpeedNotRead;
    for (long double& s : info->aldNominalSpeed)
        s = kFanSpeedNotRead;
    info->wSdr03hIndex = 0;
    info->pExtension = nullptr;

    IPMI_SDR_TYPE_C0H_2CH_FAN_CONTROL_EXTENSION* ext = nullptr;
    // Counts the maker's subtype 03h records already passed, which makes it the zero-based index
    // the extension refers to. A match in the third such record gives 2.
    unsigned short count = 0;
    for (unsigned short i = 0; i < m_wSdrCount && ext == nullptr; ++i) {
        IPMI_SDR* r = Sdr(i);
        if (!IsMakersRecord(r, 0x03))
            continue;
        for (unsigned k = 0; k < kFanNumbers && ext == nullptr; ++k)
            if (r->Byte(kFanNumbersAt + k) == fan->SensorNumber()) {
                // A fan control that lists the fan but has no extension does not end the search;
                // the outer loop goes on with the next record.
                ext = OtFindFanControlExtension(count);
                break;
            }
        // Not raised on success, so the count stays the index of the matching record.
        if (ext == nullptr)
            ++count;
    }
    if (ext == nullptr)
        return kNoFanTestData;
    info->wSdr03hIndex = count;
    info->pExtension = ext;
    dprintf("  Sdr03hIndex = %u\n", count);
    dprintf("  FanControlDescription = \"%s\"\n", ext->sFanControlDescription());
    for (unsigned k = 0; k < kCalibrationPoints; ++k)
        info->abCalibrationPoint[k] = ext->Byte(kCalibrationAt + k);
    const unsigned short points = info->NumberOfCalibrationMeasurementPoints();
    if (points == 0)
        return kNoFanTestData;
    // Both indexes start at 0 from the reset above. Strict comparisons keep the first of equal
    // points: 60h, 40h, 80h give lowest 1 and highest 2.
    for (unsigned short k = 1; k < points; ++k) {
        if (info->abCalibrationPoint[k] > info->abCalibrationPoint[info->wHighestPoint])
            info->wHighestPoint = k;
        if (info->abCalibrationPoint[k] < info->abCalibrationPoint[info->wLowestPoint])
            info->wLowestPoint = k;
    }

    unsigned char data[kCalibrationPoints] = {};
    // Holds the number of bytes wanted before the call and the number answered after it, so it is
    // set again for each read.
    unsigned short n = 1;
    unsigned short ret = VumiReadConfigSpace(kValueCalibrationPoint, objectIndex, &n, data);
    if (ret != IPMI_RET_OK)
        return ret;
    // A successful read may still bring no bytes, in which case data[0] would be just the initial
    // zero.
    if (n == 0)
        return kNoFanTestData;
    info->wCurrentPoint = data[0];
    n = 1;
    if ((ret = VumiReadConfigSpace(kValueFanSpeed, objectIndex, &n, data)) != IPMI_RET_OK)
        return ret;
    if (n == 0)
        return kNoFanTestData;
    if ((ret = ConvertRawValue(fan, data[0], &info->ldCurrentSpeed)) != IPMI_RET_OK)
        return ret;
    n = kCalibrationPoints;
    if ((ret = VumiReadConfigSpace(kValueNominalSpeeds, objectIndex, &n, data)) != IPMI_RET_OK)
        return ret;
    if (n == 0)
        return kNoFanTestData;
    // Places beyond the answer become 0 instead of kFanSpeedNotRead: with 4 bytes answered,
    // entries 4 to 9 are 0 and print as a number, not as a dash.
    for (unsigned short k = 0; k < kCalibrationPoints; ++k) {
        info->aldNominalSpeed[k] = 0;
        if (k < n && (ret = ConvertRawValue(fan, data[k], &info->aldNominalSpeed[k])) != IPMI_RET_OK)
            return ret;
    }
    return IPMI_RET_OK;
}

// Pass 0 to wait until no test is running and 1 to wait until one is; no other value is ever met.
// A read error ends the wait at once, and a timeout returns kNoFanTestData.
unsigned short CIPMI_COMM::OstrelWaitForFanTestReady(unsigned short wanted)
{
    for (unsigned short i = 0; i < kFanTestPolls; ++i) {
        unsigned char state = 0;
        unsigned short n = 1;
        const unsigned short ret = VumiReadConfigSpace(kValueFanTestState, 0, &n, &state);
        if (ret != IPMI_RET_OK)
            return ret;
        // An empty answer counts as not ready, since state would still be its initial 0 and look
        // like an idle fan test.
        if (n > 0 && ((wanted == 0 && state == 0) || (wanted == 1 && state != 0)))
            return IPMI_RET_OK;
        OemSleepMillis(kFanTestPollMillis);
    }
    return kNoFanTestData;
}

// States 0 to 3 index the table; anything higher gives a question mark.
const char* CIPMI_COMM::sOstrelFanTestStatus(unsigned short state)
{
    static const char* const s_texts[] = {"Fan Test Not Running", "Legacy Fan Test Running", "Dynamic Fan Test Running",
                                          "Dynamic Calibration Running"};
    return state < 4 ? s_texts[state] : "?";
}
