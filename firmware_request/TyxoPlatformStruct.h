// Requests and records of the platform services: system lock (4), the permission-data
// challenge of the settings API (2), wake on RTC (0x8001) and zero watt (0x8207).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tyxostruct.h"

#pragma pack(push, 1)

// Response data of 0x8001 function 5 and request data of function 6.
typedef struct tagTyxoWakeOnRtcGet {
    uint8_t abData[10];
} TYXO_WAKE_ON_RTC_GET, *PTYXO_WAKE_ON_RTC_GET;

typedef struct tagTyxoWakeOnRtcSet {
    uint8_t abData[8];
} TYXO_WAKE_ON_RTC_SET, *PTYXO_WAKE_ON_RTC_SET;

// Response data of 0x8207 function 3.
typedef struct tagTyxoZeroWattDeviceInfo {
    uint8_t ucDeviceInfoStructureVersion;
    uint8_t ucCheckSum;
    uint16_t usSystemID;
    uint16_t usDeviceID;
    uint8_t ucFirmwareRev;
    uint8_t ucBuild;
    uint8_t ucCapabilites;
    uint8_t ucBootLoaderFirmRev;
} TYXO_ZEROWATT_DEVICE_INFO, *PTYXO_ZEROWATT_DEVICE_INFO;

// One manageability interval: on the wire the six time bytes are BCD, in memory plain values.
typedef struct tagTyxoZeroWattInterval {
    uint16_t Control;
    uint8_t StartSecond;
    uint8_t StartMinute;
    uint8_t StartHour;
    uint8_t StopSecond;
    uint8_t StopMinute;
    uint8_t StopHour;
} TYXO_ZEROWATT_INTERVAL;

// Head of the intervals block that follows the 46-byte request head.
typedef struct tagTyxoZeroWattIntervalsBlock {
    uint8_t ucVersion;
    uint8_t ucCheckSum;  // makes the byte sum of ucLength bytes from ucVersion zero
    uint8_t ucLength;    // 5 + 8 x count
    uint8_t ucFeature;
    uint8_t ucCount;
} TYXO_ZEROWATT_INTERVALS_BLOCK;

// System-lock status answer: the flags at 39 (bit 0 installed, bit 1 activated), the
// API version at 286.
typedef struct tagTyxoResponseSystemLockStatus {
    tagTyxoRequest head;
    uint8_t ucReserved38;
    uint8_t ucFlags;
    uint8_t aucReserved40[246];
    uint8_t ucApiVersion;
} TYXO_RESPONSE_SYSTEMLOCK_STATUS;

// Both challenge requests of the settings API (sub-function 3 with the card id,
// sub-function 4 with the permission data); the sub-function-3 answer has the same size.
typedef struct tagTyxoRequestPermission {
    tagTyxoHeaderSettingsAPI head;
    uint8_t ucMarker;  // 0x27
    uint16_t usDataLength;
    uint8_t aucReserved41[245];
    uint8_t aucData[768];
} TYXO_REQUEST_PERMISSION;

typedef struct tagTyxoResponseGetEncryptedRndNumber {
    tagTyxoHeaderSettingsAPI head;
    uint8_t aucData[1016];
} TYXO_RESPONSE_GET_ENCRYPTEDRNDNUMBER, *PTYXO_RESPONSE_GET_ENCRYPTEDRNDNUMBER;

typedef struct tagTyxoResponseWakeOnRtcGet {
    tagTyxoRequest head;
    TYXO_WAKE_ON_RTC_GET data;
} TYXO_RESPONSE_WAKE_ON_RTC_GET;

typedef struct tagTyxoRequestWakeOnRtcSet {
    tagTyxoRequest head;
    TYXO_WAKE_ON_RTC_SET data;
} TYXO_REQUEST_WAKE_ON_RTC_SET;

typedef struct tagTyxoResponseZeroWattDeviceInfo {
    tagTyxoRequestUefi head;
    TYXO_ZEROWATT_DEVICE_INFO info;
} TYXO_RESPONSE_ZEROWATT_DEVICE_INFO;

// The head and block head of the intervals answer (and of the set request); the
// intervals follow at 51.
typedef struct tagTyxoResponseZeroWattGetIntervals {
    tagTyxoRequestUefi head;
    TYXO_ZEROWATT_INTERVALS_BLOCK block;
} TYXO_RESPONSE_ZEROWATT_GETMANAGEABILITYINTERVALS, *PTYXO_RESPONSE_ZEROWATT_GETMANAGEABILITYINTERVALS;

typedef tagTyxoRequestUefi TYXO_ZEROWATT_COMMON;
typedef TYXO_ZEROWATT_COMMON* PTYXO_ZEROWATT_COMMON;

#pragma pack(pop)

static_assert(sizeof(tagTyxoWakeOnRtcGet) == 10 && sizeof(tagTyxoWakeOnRtcSet) == 8, "wake-on-RTC records");
static_assert(sizeof(tagTyxoZeroWattDeviceInfo) == 10, "zero-watt device information is 10 bytes");
static_assert(sizeof(tagTyxoZeroWattInterval) == 8, "an interval is 8 bytes");
static_assert(sizeof(tagTyxoZeroWattIntervalsBlock) == 5, "intervals block head is 5 bytes");
static_assert(sizeof(TYXO_RESPONSE_SYSTEMLOCK_STATUS) == 287 &&
                  offsetof(TYXO_RESPONSE_SYSTEMLOCK_STATUS, ucFlags) == 39 &&
                  offsetof(TYXO_RESPONSE_SYSTEMLOCK_STATUS, ucApiVersion) == 286,
              "system-lock status");
static_assert(sizeof(TYXO_REQUEST_PERMISSION) == 1054 && offsetof(TYXO_REQUEST_PERMISSION, usDataLength) == 39 &&
                  offsetof(TYXO_REQUEST_PERMISSION, aucData) == 286,
              "challenge request");
static_assert(sizeof(TYXO_RESPONSE_GET_ENCRYPTEDRNDNUMBER) == 1054, "challenge answer");
static_assert(sizeof(TYXO_RESPONSE_WAKE_ON_RTC_GET) == 48 && sizeof(TYXO_REQUEST_WAKE_ON_RTC_SET) == 46, "wake on RTC");
static_assert(sizeof(TYXO_RESPONSE_ZEROWATT_DEVICE_INFO) == 56, "zero-watt device information answer");
static_assert(sizeof(TYXO_RESPONSE_ZEROWATT_GETMANAGEABILITYINTERVALS) == 51, "intervals head");

typedef std::vector<tagTyxoZeroWattInterval> CZeroWattIntervalsVector;

// Interval counts whose block length fits the block's u8 length field.
enum : uint32_t { TYXO_ZEROWATT_MAX_INTERVALS = 31 };
