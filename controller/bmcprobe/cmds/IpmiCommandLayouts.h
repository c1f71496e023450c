// Request and answer bodies of the IPMI commands of the command layer. A
// request and its answer share the caller's one buffer, so a command whose
// answer is read from the buffer it was sent from is a union of the two.
// Multi-byte fields are little-endian byte pairs or quads (IpmiGet16/IpmiPut16).
#pragma once

#include <cstddef>
#include <cstdint>

#include "IpmiMessages.h"

inline uint16_t IpmiGet16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

inline void IpmiPut16(uint8_t* p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline uint32_t IpmiGet32(const uint8_t* p) { return ipmilan::Get32(p); }

inline void IpmiPut32(uint8_t* p, uint32_t v) { ipmilan::Put32(p, v); }

namespace ipmicmd {
// App (NetFn 06h).
const uint8_t kGetDeviceId = 0x01;
const uint8_t kColdReset = 0x02;
const uint8_t kWarmReset = 0x03;
const uint8_t kSetAcpiPowerState = 0x06;
const uint8_t kGetAcpiPowerState = 0x07;
const uint8_t kGetDeviceGuid = 0x08;
const uint8_t kSetWatchdogTimer = 0x24;
const uint8_t kClearMessageFlags = 0x30;
const uint8_t kGetMessageFlags = 0x31;
const uint8_t kEnableMessageChannelReceive = 0x32;
const uint8_t kGetMessage = 0x33;
const uint8_t kSendMessage = 0x34;
const uint8_t kGetSystemGuid = 0x37;
const uint8_t kMasterWriteRead = 0x52;
// Chassis (NetFn 00h).
const uint8_t kGetChassisStatus = 0x01;
const uint8_t kChassisControl = 0x02;
const uint8_t kChassisIdentify = 0x04;
const uint8_t kSetPowerRestorePolicy = 0x06;
const uint8_t kGetPohCounter = 0x0F;
// Storage (NetFn 0Ah).
const uint8_t kGetFruInventoryAreaInfo = 0x10;
const uint8_t kReadFruData = 0x11;
const uint8_t kWriteFruData = 0x12;
const uint8_t kGetSdrRepositoryInfo = 0x20;
const uint8_t kReserveSdrRepository = 0x22;
const uint8_t kGetSdr = 0x23;
const uint8_t kGetSelInfo = 0x40;
const uint8_t kGetSelAllocationInfo = 0x41;
const uint8_t kReserveSel = 0x42;
const uint8_t kGetSelEntry = 0x43;
const uint8_t kClearSel = 0x47;
const uint8_t kGetSelTime = 0x48;
const uint8_t kSetSelTime = 0x49;
// Sensor/Event (NetFn 04h).
const uint8_t kSetPefConfigParm = 0x12;
const uint8_t kGetSensorReadingFactors = 0x23;
const uint8_t kGetSensorHysteresis = 0x25;
const uint8_t kGetSensorThresholds = 0x27;
const uint8_t kGetSensorReading = 0x2D;
// Chassis (NetFn 00h), continued.
const uint8_t kSetSystemBootOptions = 0x08;
// Transport (NetFn 0Ch).
const uint8_t kSetLanConfigParm = 0x01;
const uint8_t kGetLanConfigParm = 0x02;
const uint8_t kSetSerialConfigParm = 0x10;
const uint8_t kGetSerialConfigParm = 0x11;
// App (NetFn 06h), channels and users.
const uint8_t kSetChannelAccess = 0x40;
const uint8_t kGetChannelAccess = 0x41;
const uint8_t kGetChannelInfo = 0x42;
const uint8_t kSetUserAccess = 0x43;
const uint8_t kGetUserAccess = 0x44;
const uint8_t kSetUserName = 0x45;
const uint8_t kGetUserName = 0x46;
const uint8_t kSetUserPassword = 0x47;

// Send Message channel byte: channel 0, with or without tracking of the answer.
const uint8_t kChannelTracked = 0x40;
const uint8_t kChannelUntracked = 0x00;
// rqSeq/rqLUN of a bridged request: rqSeq 4 over LAN, rqSeq 1 with the SMS LUN through the queue.
const uint8_t kBridgedSeqLan = 0x10;
const uint8_t kBridgedSeqSms = 0x06;
const uint8_t kMessageFlagReceive = 0x01;  // Get Message Flags: a message waits; Clear Message Flags: the queue
const uint16_t kLastRecordId = 0xFFFF;
const uint8_t kWholeRecord = 0xFF;  // Get SDR byte count: the whole record
}  // namespace ipmicmd

#pragma pack(push, 1)

// Send Message data length for n request bytes of the IPMB message (its checksum 2 follows them).
inline unsigned short IpmiSendMessageLength(unsigned short n)
{
    return static_cast<unsigned short>(offsetof(IPMI_SEND_MESSAGE_REQUEST, Message.data) + n + 1);
}
// The IPMB message carries at most this many request bytes in one Send Message of 248 bytes.
const unsigned short kMaxBridgedData =
    static_cast<unsigned short>(ipmilan::kMaxRequestData - (offsetof(IPMI_SEND_MESSAGE_REQUEST, Message.data) + 1));
static_assert(kMaxBridgedData == 240, "bridged request data");

// Get Message answer: the channel byte, then the IPMB response without its
// requester address, so the channel stands where IPMI_RESPONSE has rqSA. Some
// controllers keep the requester address: it is then removed from byte 1.
typedef IPMI_RESPONSE IPMI_GET_MESSAGE_ANSWER;
static_assert(offsetof(IPMI_GET_MESSAGE_ANSWER, rsSA) == 3, "Get Message: responder");
static_assert(offsetof(IPMI_GET_MESSAGE_ANSWER, completionCode) == 6, "Get Message: completion code");
// Get Message room beyond the response data: the head, checksum 2 and a requester address kept.
const unsigned short kGetMessageExtra = static_cast<unsigned short>(offsetof(IPMI_GET_MESSAGE_ANSWER, data) + 2);
static_assert(kGetMessageExtra == 9, "Get Message room");

// Reserve SDR Repository, Reserve SEL.
struct IPMI_RESERVATION_ANSWER {
    uint8_t abReservation[2];
};
static_assert(sizeof(IPMI_RESERVATION_ANSWER) == 2, "reservation answer");

// Get SDR, Get SEL Entry: a record or a part of it under a reservation.
union IPMI_RECORD_READ {
    struct {
        uint8_t abReservation[2];
        uint8_t abRecordId[2];
        uint8_t bOffset;
        uint8_t bCount;
    } Request;
    struct {
        uint8_t abNextRecordId[2];
        uint8_t abData[64];
    } Answer;
};
static_assert(sizeof(IPMI_RECORD_READ::Request) == 6, "record read request");
static_assert(offsetof(IPMI_RECORD_READ, Answer.abData) == 2, "record read answer data");
static_assert(sizeof(IPMI_RECORD_READ) == 66, "record read buffer");

// Get SDR Repository Info (the first bytes used).
struct IPMI_SDR_REPOSITORY_INFO {
    uint8_t bVersion;
    uint8_t abRecordCount[2];
    uint8_t abRest[11];
};
static_assert(sizeof(IPMI_SDR_REPOSITORY_INFO) == 14, "Get SDR Repository Info answer");
static_assert(offsetof(IPMI_SDR_REPOSITORY_INFO, abRecordCount) == 1, "SDR record count");

// Clear SEL.
struct IPMI_CLEAR_SEL_REQUEST {
    uint8_t abReservation[2];
    uint8_t abClr[3];  // 'C', 'L', 'R'
    uint8_t bAction;   // AAh: initiate erase
};
static_assert(sizeof(IPMI_CLEAR_SEL_REQUEST) == 6, "Clear SEL request");
const uint8_t kClearSelInitiate = 0xAA;

// Get SEL Time, Set SEL Time.
struct IPMI_SEL_TIME {
    uint8_t abSeconds[4];
};
static_assert(sizeof(IPMI_SEL_TIME) == 4, "SEL time");

// Get FRU Inventory Area Info.
union IPMI_FRU_AREA_INFO {
    struct {
        uint8_t bFruDeviceId;
    } Request;
    struct {
        uint8_t abSize[2];
        uint8_t bAccess;  // bit 0: by words
    } Answer;
};
static_assert(sizeof(IPMI_FRU_AREA_INFO) == 3, "Get FRU Inventory Area Info");

// Read FRU Data.
const unsigned kFruReadChunk = 16;
union IPMI_READ_FRU_DATA {
    struct {
        uint8_t bFruDeviceId;
        uint8_t abOffset[2];
        uint8_t bCount;
    } Request;
    struct {
        uint8_t bCount;
        uint8_t abData[kFruReadChunk];
    } Answer;
};
static_assert(sizeof(IPMI_READ_FRU_DATA::Request) == 4, "Read FRU Data request");
static_assert(sizeof(IPMI_READ_FRU_DATA) == 1 + kFruReadChunk, "Read FRU Data answer");

// Write FRU Data.
const unsigned kFruWriteChunk = 8;
union IPMI_WRITE_FRU_DATA {
    struct {
        uint8_t bFruDeviceId;
        uint8_t abOffset[2];
        uint8_t abData[kFruWriteChunk];
    } Request;
    struct {
        uint8_t bCount;
    } Answer;
};
static_assert(offsetof(IPMI_WRITE_FRU_DATA, Request.abData) == 3, "Write FRU Data request data");
static_assert(sizeof(IPMI_WRITE_FRU_DATA) == 3 + kFruWriteChunk, "Write FRU Data request");

// Master Write-Read of a serial EEPROM: bus, device address, count, offset and for a write one byte.
const unsigned kEepromReadChunk = 16;
union IPMI_EEPROM_TRANSFER {
    struct {
        uint8_t bBus;
        uint8_t bSlaveAddress;
        uint8_t bReadCount;
        uint8_t bOffset;
        uint8_t bData;  // write only
    } Request;
    struct {
        uint8_t abData[kEepromReadChunk];
    } Answer;
};
static_assert(sizeof(IPMI_EEPROM_TRANSFER::Request) == 5, "EEPROM Master Write-Read request");
static_assert(sizeof(IPMI_EEPROM_TRANSFER) == kEepromReadChunk, "EEPROM Master Write-Read answer");

// Master Write-Read with the caller's write bytes behind the header.
struct IPMI_MASTER_WRITE_READ_HEADER {
    uint8_t bBusId;
    uint8_t bSlaveAddress;
    uint8_t bReadCount;
};
static_assert(sizeof(IPMI_MASTER_WRITE_READ_HEADER) == 3, "Master Write-Read header");

// Set Watchdog Timer.
struct IPMI_SET_WATCHDOG_REQUEST {
    uint8_t bTimerUse;
    uint8_t bTimerActions;
    uint8_t bPreTimeout;
    uint8_t bExpirationFlags;
    uint8_t abCountdown[2];  // 100 ms units
};
static_assert(sizeof(IPMI_SET_WATCHDOG_REQUEST) == 6, "Set Watchdog Timer request");

// Set ACPI Power State request, Get ACPI Power State answer.
struct IPMI_ACPI_POWER_STATE {
    uint8_t bSystemState;
    uint8_t bDeviceState;
};
static_assert(sizeof(IPMI_ACPI_POWER_STATE) == 2, "ACPI power state");

// Get POH Counter.
struct IPMI_POH_COUNTER_ANSWER {
    uint8_t bMinutesPerCount;
    uint8_t abCounter[4];
};
static_assert(sizeof(IPMI_POH_COUNTER_ANSWER) == 5, "Get POH Counter answer");

// Get Chassis Status (the three bytes used).
struct IPMI_CHASSIS_STATUS_ANSWER {
    uint8_t bPowerState;
    uint8_t bLastPowerEvent;
    uint8_t bMiscellaneous;
};
static_assert(sizeof(IPMI_CHASSIS_STATUS_ANSWER) == 3, "Get Chassis Status answer");

// Chassis Identify.
struct IPMI_CHASSIS_IDENTIFY_REQUEST {
    uint8_t bInterval;
    uint8_t bForceOn;  // sent only with an interval of 255
};
static_assert(sizeof(IPMI_CHASSIS_IDENTIFY_REQUEST) == 2, "Chassis Identify request");

// Enable Message Channel Receive.
struct IPMI_ENABLE_CHANNEL_REQUEST {
    uint8_t bChannel;
    uint8_t bState;
};
static_assert(sizeof(IPMI_ENABLE_CHANNEL_REQUEST) == 2, "Enable Message Channel Receive request");

// Get Sensor Reading.
union IPMI_SENSOR_READING {
    struct {
        uint8_t bSensorNumber;
    } Request;
    struct {
        uint8_t bReading;
        uint8_t bFlags;  // 40h scanning enabled, 20h reading unavailable
        uint8_t abStates[2];
    } Answer;
};
static_assert(sizeof(IPMI_SENSOR_READING) == 4, "Get Sensor Reading answer");
const uint8_t kReadingScanning = 0x40;
const uint8_t kReadingUnavailable = 0x20;

// Get Sensor Reading Factors.
union IPMI_SENSOR_FACTORS {
    struct {
        uint8_t bSensorNumber;
        uint8_t bReading;
    } Request;
    struct {
        uint8_t bNextReading;
        uint8_t bM;
        uint8_t bMTolerance;  // bits 7:6: M bits 9:8
        uint8_t bB;
        uint8_t bBAccuracy;  // bits 7:6: B bits 9:8
        uint8_t bAccuracy;
        uint8_t bExponents;  // R exponent bits 7:4, B exponent bits 3:0
    } Answer;
};
static_assert(sizeof(IPMI_SENSOR_FACTORS) == 7, "Get Sensor Reading Factors answer");

// Get Sensor Thresholds: the readable mask, then LNC, LC, LNR, UNC, UC, UNR.
union IPMI_SENSOR_THRESHOLDS {
    struct {
        uint8_t bSensorNumber;
    } Request;
    struct {
        uint8_t bReadable;
        uint8_t abLowToHigh[6];
    } Answer;
};
static_assert(sizeof(IPMI_SENSOR_THRESHOLDS) == 7, "Get Sensor Thresholds answer");

// Get Sensor Hysteresis.
union IPMI_SENSOR_HYSTERESIS {
    struct {
        uint8_t bSensorNumber;
        uint8_t bReserved;  // FFh
    } Request;
    struct {
        uint8_t bPositive;
        uint8_t bNegative;
    } Answer;
};
static_assert(sizeof(IPMI_SENSOR_HYSTERESIS) == 2, "Get Sensor Hysteresis");

// Get LAN / Serial Configuration Parameters.
const unsigned kConfigParmRoom = 20;
union IPMI_GET_CONFIG_PARM {
    struct {
        uint8_t bChannel;
        uint8_t bSelector;
        uint8_t bSetSelector;
        uint8_t bBlockSelector;
    } Request;
    struct {
        uint8_t bRevision;
        uint8_t abData[kConfigParmRoom];
    } Answer;
};
static_assert(sizeof(IPMI_GET_CONFIG_PARM::Request) == 4, "Get Configuration Parameters request");
static_assert(sizeof(IPMI_GET_CONFIG_PARM) == 21, "Get Configuration Parameters answer");

// Set LAN / Serial / PEF Configuration Parameters, Set System Boot Options: a head of one
// or two bytes (channel, selector), then the parameter data.
struct IPMI_SET_CONFIG_PARM {
    uint8_t abHeadAndData[2 + 21];
};
static_assert(sizeof(IPMI_SET_CONFIG_PARM) == 23, "Set Configuration Parameters request");

// Get Channel Info (request: the channel; the answer: IPMI_CHANNEL_INFO).
const unsigned kChannelInfoSize = 9;

// Get Channel Access.
union IPMI_GET_CHANNEL_ACCESS {
    struct {
        uint8_t bChannel;
        uint8_t bWhich;  // 40h non-volatile, 80h volatile
    } Request;
    struct {
        uint8_t abAccess[2];
    } Answer;
};
static_assert(sizeof(IPMI_GET_CHANNEL_ACCESS) == 2, "Get Channel Access");

// Set Channel Access.
struct IPMI_SET_CHANNEL_ACCESS_REQUEST {
    uint8_t bChannel;
    uint8_t abAccess[2];
};
static_assert(sizeof(IPMI_SET_CHANNEL_ACCESS_REQUEST) == 3, "Set Channel Access request");

// Get User Name (request: the user id) and Set User Name.
const unsigned kUserNameSize = 16;
struct IPMI_SET_USER_NAME_REQUEST {
    uint8_t bUserId;
    uint8_t abName[kUserNameSize];
};
static_assert(sizeof(IPMI_SET_USER_NAME_REQUEST) == 17, "Set User Name request");

// Set User Password: 16 or (bit 7 of the user id byte) 20 password bytes.
struct IPMI_SET_USER_PASSWORD_REQUEST {
    uint8_t bUserId;     // bit 7: a 20-byte password
    uint8_t bOperation;  // 00h disable, 01h enable, 02h set password
    uint8_t abPassword[20];
};
static_assert(offsetof(IPMI_SET_USER_PASSWORD_REQUEST, abPassword) == 2, "Set User Password: password");
static_assert(sizeof(IPMI_SET_USER_PASSWORD_REQUEST) == 22, "Set User Password request");
const uint8_t kPasswordLong = 0x80;
const uint8_t kPasswordDisable = 0x00;
const uint8_t kPasswordEnable = 0x01;
const uint8_t kPasswordSet = 0x02;

// Get User Access.
union IPMI_GET_USER_ACCESS {
    struct {
        uint8_t bChannel;
        uint8_t bUserId;
    } Request;
    struct {
        uint8_t bMaxUsers;
        uint8_t bEnabledUsers;
        uint8_t bFixedNames;
        uint8_t bAccess;  // privilege limit bits 3:0, messaging 4, link authentication 5, callback only 6
    } Answer;
};
static_assert(sizeof(IPMI_GET_USER_ACCESS) == 4, "Get User Access answer");

// Set User Access.
struct IPMI_SET_USER_ACCESS_REQUEST {
    uint8_t bHead;  // 80h change bits, callback 6, link authentication 5, messaging 4, channel 3:0
    uint8_t bUserId;
    uint8_t bPrivilegeLimit;
    uint8_t bSessionLimit;  // sent only when the controller asks for it (C7h)
};
static_assert(sizeof(IPMI_SET_USER_ACCESS_REQUEST) == 4, "Set User Access request");

// The maker's OEM form (NetFn 2Eh): the IANA number, least significant byte
// first, opens every request and every answer; ExecuteOemCommand puts it before
// the body. The answers below are whole answers, the IANA number included.
const unsigned short kOemIanaBytes = 3;
inline void OemPutIana(uint8_t* p, uint32_t iana)
{
    for (unsigned i = 0; i < kOemIanaBytes; ++i)
        p[i] = static_cast<uint8_t>(iana >> (8 * i));
}
const uint8_t kOemCommandConfigSpace = 0xE0;
const uint8_t kOemCommandF5 = 0xF5;
const uint8_t kOemSubConfigRead = 0x01;
const uint8_t kOemSubConfigWrite = 0x02;
const uint8_t kOemSubSelLongText = 0x43;
const uint8_t kOemSubSelText = 0x45;
const uint8_t kOemSubSelDataToText = 0x46;
const uint8_t kOemSubSelErrorCode = 0x72;
const uint8_t kOemSubExtendedWriteRead = 0x8C;

// E0h/01h Read Configuration Space.
struct OEM_CONFIG_READ_BODY {
    uint8_t bSub;  // 01h
    uint8_t bObjectIndex;
    uint8_t abValueId[2];
};
static_assert(sizeof(OEM_CONFIG_READ_BODY) == 4, "configuration space read body");
struct OEM_CONFIG_READ_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t bLength;
    uint8_t abData[1];  // bLength bytes
};
static_assert(offsetof(OEM_CONFIG_READ_ANSWER, abData) == 4, "configuration space read answer data");

// E0h/02h Write Configuration Space: the value's bytes follow the head.
struct OEM_CONFIG_WRITE_HEAD {
    uint8_t bSub;  // 02h
    uint8_t bObjectIndex;
    uint8_t abValueId[2];
    uint8_t bLength;
};
static_assert(sizeof(OEM_CONFIG_WRITE_HEAD) == 5, "configuration space write head");

// F5h/72h Get Error Code From SEL Data.
struct OEM_SEL_ERROR_CODE_BODY {
    uint8_t bSub;       // 72h
    uint8_t bSelector;  // 01h
    uint8_t abRecordId[2];
};
static_assert(sizeof(OEM_SEL_ERROR_CODE_BODY) == 4, "SEL error code body");
struct OEM_SEL_ERROR_CODE_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t abCode[4];
    uint8_t bSeverity;
    uint8_t abRest[42];
};
static_assert(offsetof(OEM_SEL_ERROR_CODE_ANSWER, bSeverity) == 7, "SEL error code severity");
static_assert(sizeof(OEM_SEL_ERROR_CODE_ANSWER) == 50, "SEL error code answer room");

// F5h/43h Get SEL Entry Long Text: pieces of up to 8 characters.
struct OEM_SEL_LONG_TEXT_BODY {
    uint8_t bSub;  // 43h
    uint8_t abRecordId[2];
    uint8_t bOffset;
    uint8_t bCount;  // 08h
};
static_assert(sizeof(OEM_SEL_LONG_TEXT_BODY) == 5, "SEL long text body");
// F5h/45h Get SEL Entry Text shares the head of the long text's answer.
struct OEM_SEL_TEXT_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t abEntry[9];
    uint8_t bSeverity;
    uint8_t bLength;  // the long text: its total length
    uint8_t abText[20];
};
static_assert(offsetof(OEM_SEL_TEXT_ANSWER, bSeverity) == 12, "SEL text severity");
static_assert(offsetof(OEM_SEL_TEXT_ANSWER, abText) == 14, "SEL text");
static_assert(sizeof(OEM_SEL_TEXT_ANSWER) == 34, "SEL text answer room");
const unsigned short kOemSelLongTextRoom = 23;
struct OEM_SEL_TEXT_BODY {
    uint8_t bSub;  // 45h
    uint8_t abRecordId[2];
};
static_assert(sizeof(OEM_SEL_TEXT_BODY) == 3, "SEL text body");

// F5h/46h Convert SEL Data To Text.
struct OEM_SEL_DATA_TO_TEXT_BODY {
    uint8_t bSub;  // 46h
    uint8_t bGeneratorId;
    uint8_t abEvent[6];  // sensor type, sensor number, event direction/type, event data 1-3
};
static_assert(sizeof(OEM_SEL_DATA_TO_TEXT_BODY) == 8, "SEL data to text body");
struct OEM_SEL_DATA_TO_TEXT_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t bSeverity;
    uint8_t bLength;
    uint8_t abText[20];
};
static_assert(offsetof(OEM_SEL_DATA_TO_TEXT_ANSWER, abText) == 5, "SEL data to text: text");
static_assert(sizeof(OEM_SEL_DATA_TO_TEXT_ANSWER) == 25, "SEL data to text answer room");

// F5h/8Ch extended I2C master write-read on the controller's private buses; the
// write bytes follow the head. The answer repeats the IANA number; the bytes read follow.
struct OEM_EXTENDED_WRITE_READ_REQUEST {
    uint8_t abIana[kOemIanaBytes];
    uint8_t bSub;   // 8Ch
    uint8_t bMode;  // 01h
    uint8_t bPort;
    uint8_t bSlaveAddress;
    uint8_t bReserved;  // 00h
    uint8_t bReadCount;
};
static_assert(sizeof(OEM_EXTENDED_WRITE_READ_REQUEST) == 9, "request head of F5h/8Ch");
const unsigned short kExtendedWriteReadHead = sizeof(OEM_EXTENDED_WRITE_READ_REQUEST);
const unsigned short kExtendedWriteReadAnswerHead = kOemIanaBytes;

// Sub-commands of F5h (and of 03h for the fan test) of the maintenance families.
const uint8_t kOemCommandFanTest = 0x03;
const uint8_t kOemSubStartFanTest = 0x10;
const uint8_t kOemSubReadMemory = 0x00;
const uint8_t kOemSubFanPwmValue = 0x2D;
const uint8_t kOemSubTestCli = 0x2E;
const uint8_t kOemSubLogging = 0x2F;
const uint8_t kOemSubFanMaxSpeed = 0x33;
const uint8_t kOemSubFanResetNominal = 0x34;
const uint8_t kOemSubCssList = 0x40;
const uint8_t kOemSubCssSet = 0x41;
const uint8_t kOemSubCssRead = 0x42;
const uint8_t kOemSubPicVersion = 0x4F;
const uint8_t kOemSubMiscControl = 0xA4;
const uint8_t kOemSubProductionLineTest = 0xAB;
const uint8_t kOemSubSetIdentifyLed = 0xB0;
const uint8_t kOemSubGetIdentifyLed = 0xB1;
const uint8_t kOemSubSetErrorLed = 0xB2;
const uint8_t kOemSubGetErrorLed = 0xB3;
const uint8_t kOemSubCssTestMode = 0xB6;
const uint8_t kOemSubFactorySettings = 0xDE;
const uint8_t kOemSubResetNonVolatile = 0xDF;
const uint8_t kOemSubResetConfigSpace = 0xE0;
const uint8_t kOemSubEnumConfigSpace = 0xE3;
const uint8_t kOemSubSetFanParameters = 0xF0;
const uint8_t kOemSubGetFanParameters = 0xF1;
const uint8_t kOemSubResetFanParameters = 0xF2;
const uint8_t kOemSubDeleteUser = 0xF8;

// A body of the sub-command alone, or with one byte.
struct OEM_SUB_BODY {
    uint8_t bSub;
};
struct OEM_SUB_BYTE_BODY {
    uint8_t bSub;
    uint8_t bValue;
};
static_assert(sizeof(OEM_SUB_BYTE_BODY) == 2, "sub-command and one byte");
// An answer of the IANA number and one byte.
struct OEM_BYTE_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t bValue;
};
static_assert(sizeof(OEM_BYTE_ANSWER) == 4, "IANA and one byte");
// An answer of the IANA number alone (room of 3 bytes).
struct OEM_EMPTY_ANSWER {
    uint8_t abIana[kOemIanaBytes];
};

// F5h/E3h enumeration of the configuration space: the first value at or after the id.
struct OEM_ENUM_CONFIG_BODY {
    uint8_t bSub;       // E3h
    uint8_t bSelector;  // 01h
    uint8_t abValueId[2];
    uint8_t abFixed[4];  // 01h 00h 80h 00h
    uint8_t abEnd[2];    // FFh FFh
};
static_assert(sizeof(OEM_ENUM_CONFIG_BODY) == 10, "configuration space enumeration body");
const unsigned short kEnumConfigAnswerRoom = 128;

// The value description, laid over the answer of F5h/E3h.
struct IPMI_COMM_OSTREL_CONFIGSPACE_ID {
    uint8_t abIana[kOemIanaBytes];
    uint8_t abReserved[3];
    uint8_t abMore[2];  // 0: no further value
    uint8_t abValueId[2];
    uint8_t bObjects;
    uint8_t bType;  // bits 7:6 storage class
    uint8_t bNameLength;
    char szName[kEnumConfigAnswerRoom - 13];

    unsigned short More() const { return IpmiGet16(abMore); }
    unsigned short ValueId() const { return IpmiGet16(abValueId); }
    const char* sStorageClass() const;
};
static_assert(offsetof(IPMI_COMM_OSTREL_CONFIGSPACE_ID, abMore) == 6, "enumeration: more");
static_assert(offsetof(IPMI_COMM_OSTREL_CONFIGSPACE_ID, abValueId) == 8, "enumeration: value id");
static_assert(offsetof(IPMI_COMM_OSTREL_CONFIGSPACE_ID, bNameLength) == 12, "enumeration: name length");
static_assert(sizeof(IPMI_COMM_OSTREL_CONFIGSPACE_ID) == kEnumConfigAnswerRoom, "enumeration answer room");
const unsigned short kEnumConfigNameAt = offsetof(IPMI_COMM_OSTREL_CONFIGSPACE_ID, szName);

// F5h/DFh, E0h, DEh resets: the key "CLR" and AAh.
struct OEM_RESET_BODY {
    uint8_t bSub;
    uint8_t abKey[4];  // 43h 4Ch 52h AAh
};
static_assert(sizeof(OEM_RESET_BODY) == 5, "reset body");

// F5h/2Eh command-line test: the head, then in the first request the command and its zero.
struct OEM_TEST_CLI_HEAD {
    uint8_t bSub;        // 2Eh
    uint8_t abFixed[4];  // 01h 00h 10h 00h
    uint8_t bContinuation;
};
static_assert(sizeof(OEM_TEST_CLI_HEAD) == 6, "CLI request head");
struct OEM_TEST_CLI_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t abReserved[2];
    uint8_t bContinuation;
    uint8_t abPiece[17];
};
static_assert(offsetof(OEM_TEST_CLI_ANSWER, bContinuation) == 5, "CLI continuation byte");
static_assert(offsetof(OEM_TEST_CLI_ANSWER, abPiece) == 6, "CLI piece");
static_assert(sizeof(OEM_TEST_CLI_ANSWER) == 23, "CLI answer room");

// F5h/ABh production-line test.
const unsigned short kProductionTextMax = 16;
struct OEM_PRODUCTION_TEST_BODY {
    uint8_t bSub;        // ABh
    uint8_t abFixed[2];  // 01h 01h
    uint8_t bLength;
    uint8_t abText[kProductionTextMax];
};
static_assert(offsetof(OEM_PRODUCTION_TEST_BODY, abText) == 4, "production-line test text");
const unsigned short kOemRoom23 = 23;

// F5h/00h read of controller memory.
const unsigned short kMemoryPiece = 64;
struct OEM_READ_MEMORY_BODY {
    uint8_t bSub;  // 00h
    uint8_t abAddress[4];
    uint8_t bCount;
};
static_assert(sizeof(OEM_READ_MEMORY_BODY) == 6, "memory read body");
struct OEM_READ_MEMORY_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t abData[kMemoryPiece];
};
static_assert(offsetof(OEM_READ_MEMORY_ANSWER, abData) == 3, "memory read data");

// F5h/2Fh logging control: the text without terminator; the answer's data from byte 3.
const unsigned short kLoggingTextMax = 39;
const unsigned short kLoggingDataMax = 40;
struct OEM_LOGGING_BODY {
    uint8_t bSub;  // 2Fh
    char acText[kLoggingTextMax];
};
struct OEM_LOGGING_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t abData[kLoggingDataMax];
};
static_assert(offsetof(OEM_LOGGING_ANSWER, abData) == 3, "logging data");

// F5h/33h maximum fan speed.
struct OEM_FAN_MAX_SPEED_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t bCurrent;
    uint8_t bNominal;
};
static_assert(sizeof(OEM_FAN_MAX_SPEED_ANSWER) == 5, "fan maximum speed answer");

// F5h/2Dh PWM value word of a fan control.
struct OEM_FAN_PWM_BODY {
    uint8_t bSub;        // 2Dh
    uint8_t abFixed[4];  // 46h 52h 01h 01h
    uint8_t bIndex;
    uint8_t bZero;
};
static_assert(sizeof(OEM_FAN_PWM_BODY) == 7, "fan PWM body");
struct OEM_FAN_PWM_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t abReserved[2];
    uint8_t abValue[2];
};
static_assert(offsetof(OEM_FAN_PWM_ANSWER, abValue) == 5, "fan PWM value");
static_assert(sizeof(OEM_FAN_PWM_ANSWER) == 7, "fan PWM answer");

// F5h/F1h, F0h fan control parameters: 10 bytes per fan control.
const unsigned short kFanParameterBytes = 10;
struct OEM_FAN_PARAMETERS_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t abEntry[kFanParameterBytes];
};
static_assert(sizeof(OEM_FAN_PARAMETERS_ANSWER) == 13, "fan parameters answer");
struct OEM_SET_FAN_PARAMETERS_BODY {
    uint8_t bSub;  // F0h
    uint8_t bIndex;
    uint8_t abEntry[kFanParameterBytes];
};
static_assert(sizeof(OEM_SET_FAN_PARAMETERS_BODY) == 12, "fan parameters body");

// F5h/40h list of the component status signals; 42h read and 41h set of one signal.
const unsigned short kCssSignalWire = 22;
struct OEM_CSS_LIST_BODY {
    uint8_t bSub;  // 40h
    uint8_t abIndex[2];
    uint8_t bSelector;  // 01h; left off on system id 19
};
static_assert(sizeof(OEM_CSS_LIST_BODY) == 4, "CSS list body");
struct OEM_CSS_LIST_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t abNextIndex[2];
    uint8_t abSignal[kCssSignalWire];
};
static_assert(offsetof(OEM_CSS_LIST_ANSWER, abSignal) == 5, "CSS list signal");
static_assert(sizeof(OEM_CSS_LIST_ANSWER) == 27, "CSS list answer");
struct OEM_CSS_SIGNAL_BODY {
    uint8_t bSub;  // 41h (with the state) or 42h (without)
    uint8_t bEntityId;
    uint8_t bEntityInstance;
    uint8_t bSensorType;
    uint8_t bState;
};
static_assert(sizeof(OEM_CSS_SIGNAL_BODY) == 5, "CSS signal body");
const unsigned short kCssReadRoom = 5;

// F5h/4Fh microcontroller version list: the head, the description of L bytes, then the tail.
struct OEM_PIC_VERSION_BODY {
    uint8_t bSub;       // 4Fh
    uint8_t bSelector;  // 01h
    uint8_t abRecordId[2];
};
static_assert(sizeof(OEM_PIC_VERSION_BODY) == 4, "PIC version body");
const unsigned short kPicVersionRoom = 64;
struct OEM_PIC_VERSION_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t bReserved;
    uint8_t abNextRecordId[2];
    uint8_t bEntityId;
    uint8_t bEntityInstance;
    uint8_t bDescriptionLength;
    uint8_t abDescription[kPicVersionRoom - 9];  // L bytes, then OEM_PIC_VERSION_TAIL
};
static_assert(offsetof(OEM_PIC_VERSION_ANSWER, abNextRecordId) == 4, "PIC version next record");
static_assert(offsetof(OEM_PIC_VERSION_ANSWER, bDescriptionLength) == 8, "PIC version description length");
static_assert(offsetof(OEM_PIC_VERSION_ANSWER, abDescription) == 9, "PIC version description");
static_assert(sizeof(OEM_PIC_VERSION_ANSWER) == kPicVersionRoom, "PIC version answer room");
struct OEM_PIC_VERSION_TAIL {
    uint8_t bStatus;
    uint8_t bReserved;
    uint8_t abRegisters[3];  // registers 00h-02h
};
static_assert(sizeof(OEM_PIC_VERSION_TAIL) == 5, "PIC version tail");

// Firmware images, TFTP flash, system display (F5h and 10h sub-commands).
const uint8_t kOemCommandDisplay = 0x10;
const uint8_t kOemSubWriteDisplay = 0x02;
const uint8_t kOemSubDualImage = 0x07;
const uint8_t kOemSubStartTftpFlash = 0x0B;
const uint8_t kOemSubTftpFlashStatus = 0x0D;
const uint8_t kOemSubEepromVersion = 0x12;
const uint8_t kDualImageSetSelector = 0x01;
const uint8_t kDualImageGetSelector = 0x02;
const uint8_t kDualImageGetRunning = 0x07;
// NetFn 08h (firmware) 04h/05h: the selector on the older controllers.
const unsigned short kNetFnFirmware = 0x20;
const uint8_t kSetFirmwareSelector = 0x04;
const uint8_t kGetFirmwareSelector = 0x05;
struct IPMI_GET_FIRMWARE_SELECTOR_ANSWER {
    uint8_t bSelector;
    uint8_t bRunning;
};
static_assert(sizeof(IPMI_GET_FIRMWARE_SELECTOR_ANSWER) == 2, "firmware selector answer");

// F5h/07h dual image support: the function, then for 01h the selector.
struct OEM_DUAL_IMAGE_BODY {
    uint8_t bSub;  // 07h
    uint8_t bFunction;
    uint8_t bSelector;
};
static_assert(sizeof(OEM_DUAL_IMAGE_BODY) == 3, "dual image body");
const unsigned short kOemRoom4 = 4;

// F5h/12h versions of one EEPROM.
struct OEM_EEPROM_VERSION_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t abRecord[16];
};
static_assert(offsetof(OEM_EEPROM_VERSION_ANSWER, abRecord) == 3, "EEPROM version record");
static_assert(sizeof(OEM_EEPROM_VERSION_ANSWER) == 19, "EEPROM version answer room");

// F5h/0Dh TFTP flash status: at least 6 bytes, else 4.
struct OEM_TFTP_STATUS_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t bStatus;
    uint8_t bReserved;
    uint8_t bProgress;
};
static_assert(offsetof(OEM_TFTP_STATUS_ANSWER, bStatus) == 3, "TFTP flash status");
static_assert(offsetof(OEM_TFTP_STATUS_ANSWER, bProgress) == 5, "TFTP flash progress");
static_assert(sizeof(OEM_TFTP_STATUS_ANSWER) == 6, "TFTP flash status room");

// 10h/02h write a line of the system display.
const unsigned short kDisplayTextMax = 20;
struct OEM_DISPLAY_BODY {
    uint8_t bSub;  // 02h
    uint8_t bLine;
    uint8_t abZero[2];
    uint8_t bLength;  // text length + 1
    uint8_t bZero;
    char acText[kDisplayTextMax];
};
static_assert(offsetof(OEM_DISPLAY_BODY, acText) == 6, "display text");
const unsigned short kOemRoom3 = 3;

// Standard Get LAN Configuration Parameters as the OEM network read sends it.
struct IPMI_VUMI_LAN_CONFIG_REQUEST {
    uint8_t bChannel;
    uint8_t bParameter;
    uint8_t bSetSelector;
    uint8_t abZero[2];
};
static_assert(sizeof(IPMI_VUMI_LAN_CONFIG_REQUEST) == 5, "LAN configuration request");
const unsigned short kVumiLanConfigRoom = 20;

// F1h/4Ah lifecycle-management functions; F5h/82h iEL information; F5h/89h and 71h an iEL entry as text.
const uint8_t kOemCommandF1 = 0xF1;
const uint8_t kOemSubVantraFunctions = 0x4A;
const uint8_t kOemSubIelInfo = 0x82;
const uint8_t kOemSubIelEntryText = 0x89;
const uint8_t kOemSubTextFollowUp = 0x71;
struct OEM_VANTRA_BODY {
    uint8_t bSub;       // 4Ah
    uint8_t bSelector;  // 01h
    uint8_t bIndex;
};
static_assert(sizeof(OEM_VANTRA_BODY) == 3, "Vantra function body");
const unsigned short kVantraAnswerRoom = 71;
const unsigned short kVantraAnswerMin = 6;
const unsigned short kVantraLabelAt = 6;
const unsigned short kIelInfoRoom = 24;
struct OEM_IEL_TEXT_BODY {
    uint8_t bSub;  // 89h
    uint8_t bZero;
    uint8_t abIndex[2];
    uint8_t abZero[5];
};
static_assert(sizeof(OEM_IEL_TEXT_BODY) == 9, "iEL entry text body");
const unsigned short kIelTextAnswerRoom = 278;
const unsigned short kIelTextAnswerMin = 21;
const unsigned short kFollowUpRoom = 56;
struct OEM_FOLLOW_UP_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t abRemaining[2];
    uint8_t bLength;
    uint8_t abText[kFollowUpRoom - 6];
};
static_assert(offsetof(OEM_FOLLOW_UP_ANSWER, bLength) == 5, "follow-up piece length");
static_assert(offsetof(OEM_FOLLOW_UP_ANSWER, abText) == 6, "follow-up piece");
static_assert(sizeof(OEM_FOLLOW_UP_ANSWER) == kFollowUpRoom, "follow-up room");

// Memory, CPU and PCI inventory: F5h/48h, 49h; 07h/05h; F1h/18h, 31h, 15h, 13h, 1Ah.
const uint8_t kOemCommand07 = 0x07;
const uint8_t kOemSubModuleStatus = 0x48;
const uint8_t kOemSubModuleConfiguration = 0x49;
const uint8_t kOemSubApprovedState = 0x05;
const uint8_t kOemSubMemoryInfo = 0x18;
const uint8_t kOemSubSpdData = 0x31;
const uint8_t kOemSubCpuInfo = 0x15;
const uint8_t kOemSubCpuName = 0x13;
const uint8_t kOemSubPciDevice = 0x1A;
const unsigned short kApprovedRoom = 9;
struct OEM_APPROVED_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t bReserved;
    uint8_t bState;
};
static_assert(offsetof(OEM_APPROVED_ANSWER, bState) == 4, "approved state");
struct OEM_MEMORY_INFO_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t abFrequency[2];
    uint8_t abSize[2];
};
static_assert(sizeof(OEM_MEMORY_INFO_ANSWER) == 7, "memory info answer");
const unsigned short kMemoryInfoRoom = 10;
const unsigned short kSpdPiece = 16;
struct OEM_SPD_ANSWER {
    uint8_t abIana[kOemIanaBytes];
    uint8_t abData[kSpdPiece];
};
static_assert(sizeof(OEM_SPD_ANSWER) == 19, "SPD answer");
struct OEM_SPD_BODY_LOW {
    uint8_t bSub;  // 31h
    uint8_t bModule;
    uint8_t bOffset;
    uint8_t bCount;  // 10h
};
struct OEM_SPD_BODY_PAGE1 {
    uint8_t bSub;       // 31h
    uint8_t bSelector;  // 81h
    uint8_t bModule;
    uint8_t bOffset;
    uint8_t bPage;   // 01h
    uint8_t bCount;  // 10h
    uint8_t bZero;
};
static_assert(sizeof(OEM_SPD_BODY_PAGE1) == 7, "SPD page 1 body");
struct OEM_SPD_BODY_HIGH {
    uint8_t bSub;       // 31h
    uint8_t bSelector;  // 82h
    uint8_t bModule;
    uint8_t abOffset[2];
    uint8_t bCount;  // 10h
    uint8_t bZero;
};
static_assert(sizeof(OEM_SPD_BODY_HIGH) == 7, "SPD high body");
const unsigned short kCpuInfoRoom = 35;
const unsigned short kCpuRecordBytes = 32;
const unsigned short kCpuNameRoom = 51;
const unsigned short kPciRoom = 19;
const unsigned short kPciShortAnswer = 17;
struct OEM_PCI_BODY {
    uint8_t bSub;  // 1Ah
    uint8_t abIndex[2];
};
static_assert(sizeof(OEM_PCI_BODY) == 3, "PCI device body");

#pragma pack(pop)

// Name of a standard command for messages; null for one without a name here.
const char* IpmiCommandName(unsigned short netFnLun, unsigned short command);
