// Fan control and fan test: the dynamic fan test data of one fan and the fan control parameters.
#pragma once

#include <cstdint>

#include "IpmiOemRecords.h"

const unsigned short kCalibrationPoints = 10;

struct IPMI_COMM_OSTREL_DYNAMIC_FANTEST_INFO {
    unsigned char abCalibrationPoint[kCalibrationPoints];  // 00h ends the list
    unsigned short wHighestPoint;
    unsigned short wLowestPoint;
    unsigned short wCurrentPoint;                     // value 2402h
    long double ldCurrentSpeed;                       // value 2401h
    long double aldNominalSpeed[kCalibrationPoints];  // value 2404h, 0 where not answered
    unsigned short wSdr03hIndex;
    IPMI_SDR_TYPE_C0H_2CH_FAN_CONTROL_EXTENSION* pExtension;

    unsigned short NumberOfCalibrationMeasurementPoints() const;
    // Static buffer.
    const char* sInfo(unsigned short i) const;
};

// One fan control's parameters, 10 bytes as the controller sends them.
#pragma pack(push, 1)
struct IPMI_COMM_OSTREL_FAN_CONTROL_PARAMETERS {
    uint8_t bMinTestPwm;
    uint8_t bMinPwm;
    uint8_t bMaxTestPwm;
    uint8_t bMaxPwm;
    uint8_t abTemperature[3][2];  // start and full-speed temperature of groups 1-3

    // Index FFFFh: the heading lines.
    void Dump(unsigned short index) const;
};
#pragma pack(pop)
static_assert(sizeof(IPMI_COMM_OSTREL_FAN_CONTROL_PARAMETERS) == 10, "fan control parameters");

// A speed that was not read.
const long double kFanSpeedNotRead = __LDBL_MAX__;
