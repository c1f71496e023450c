// What the steps of an INI-driven run share: the settings, the work objects and the step table.
#pragma once

#include <cstdio>

#include "CIPMI_COMM.h"
#include "IniSettings.h"
#include "IpmiFru.h"

const unsigned short kIniFruBuffer = 12288;
const unsigned short kIniSignals = 200;
const unsigned short kNoLanChannel = 0xFFFF;
// Shown in place of a password.
extern const char kIniPasswordMask[];

struct INI_RUN {
    INI* pIni = nullptr;
    FRU* pFru = nullptr;
    unsigned char* pFru1 = nullptr;
    unsigned char* pFru2 = nullptr;
    IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL* pSignals = nullptr;
    IPMI_COMM_OSTREL_DYNAMIC_FANTEST_INFO* pFanTest = nullptr;
    unsigned short wLanChannel = kNoLanChannel;
    FILE* pSide = nullptr;  // the one open side file
    bool bEnd = false;      // a step ended the run
};

typedef void (*INI_STEP)(INI_RUN& run);

// Composes the display line (cut at 199 characters) or appends to it.
void IniDisplay(const char* format, ...) __attribute__((format(printf, 1, 2)));
void IniAppend(const char* format, ...) __attribute__((format(printf, 1, 2)));
// HandleResult, and the run ends when code is not 0.
void IniFail(INI_RUN& run, unsigned short code);

// Limit conversions of the sensor checks (thresholds read from the controller) and the fan calibration check.
void ConvertTemperatureLimit(INI_NUMBER& upper, IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* record);
void ConvertVoltageLimits(INI_NUMBER& lower, INI_NUMBER& upper, IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* record);
// Appends the calibration points to the display line; 0 plausible, -1 not.
int CheckDynamicFantestNominalSpeeds(IPMI_COMM_OSTREL_DYNAMIC_FANTEST_INFO* info);

// The steps in run order, each group from its own file; a null entry ends a group.
extern const INI_STEP kIniCheckSteps[];
extern const INI_STEP kIniFileSteps[];
extern const INI_STEP kIniLanSteps[];
extern const INI_STEP kIniOemSteps[];
// The configuration-space save and restore, run among the OEM steps.
void IniStepConfigSave(INI_RUN& run);
void IniStepConfigRestore(INI_RUN& run);
