// Data records of the system-data (0x8000), miscellaneous (0x8001), system-lock (4),
// zero-watt (0x8207) and NVRAM (7) requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#pragma pack(push, 1)

// Response data of 0x8001 function 3.
typedef struct tagTyxoSysAndProductInfo {
    uint16_t BoardId;
    uint8_t OemSubId;  // bits 0-3
    uint8_t SubId;
    uint8_t ucBiosFlagLow;  // bits 1-5: minor-revision prefix
    uint8_t ucBiosFlagHigh;
    uint8_t MinorRevision;
    uint8_t MinorVersion;
    uint8_t MajorVersion;
    uint8_t BiosLevel;  // 0 alpha, 1 beta, other release

    uint8_t MinorRevPrefix() const { return static_cast<uint8_t>((ucBiosFlagLow >> 1) & 0x1F); }
} TYXO_SYS_N_PRODUCT_INFO, *PTYXO_SYS_N_PRODUCT_INFO;

// Response data of 0x8000 function 3.
typedef struct tagSystemDataInfo {
    uint32_t ulItem;
    uint32_t MinDataLength;
    uint32_t MaxDataLength;
    uint32_t CurDataLength;
} SYSTEM_DATA_INFO, *PSYSTEM_DATA_INFO;

// Head of a user-logo system-data item, owned by the module's logo code.
typedef struct tagSystemDataLogoHeader {
    uint8_t abData[32];
} SYSTEM_DATA_LOGO_HEADER;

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

// Head of the NVRAM image (get response data, also sent in the set request).
typedef struct tagTyxoNvramImageHead {
    uint16_t usStoringPolicy;
    uint16_t usHeaderLength;  // bytes of the head from usHeaderLength on
    uint16_t usHeaderVersion;
    uint32_t ulProjectMajorVersion;
    uint32_t ulProjectMinorVersion;
    uint32_t ulProjectHotfixVersion;
    uint32_t ulBoardNumber;
    uint32_t ulProjectVariant;
} TYXO_NVRAM_IMAGE_HEAD;

// Head of one NVRAM variable record; the UTF-16 name and the data follow it unaligned.
typedef struct tagTyxoNvramVariable {
    uint8_t VendorGuid[16];  // EFI_GUID layout
    uint32_t ulAttributes;
    uint64_t ullVariableSize;
    uint64_t ullVariableNameLength;  // bytes, terminating 0 unit included
} TYXO_NVRAM_VARIABLE;

#pragma pack(pop)

static_assert(sizeof(tagTyxoSysAndProductInfo) == 10, "product record is 10 bytes");
static_assert(offsetof(tagTyxoSysAndProductInfo, MinorRevision) == 6, "BiosVersion starts at 6");
static_assert(sizeof(tagSystemDataInfo) == 16, "item information is 16 bytes");
static_assert(sizeof(tagSystemDataLogoHeader) == 32, "logo header is 32 bytes");
static_assert(sizeof(tagTyxoWakeOnRtcGet) == 10 && sizeof(tagTyxoWakeOnRtcSet) == 8, "wake-on-RTC records");
static_assert(sizeof(tagTyxoZeroWattDeviceInfo) == 10, "zero-watt device information is 10 bytes");
static_assert(sizeof(tagTyxoZeroWattInterval) == 8, "an interval is 8 bytes");
static_assert(sizeof(tagTyxoZeroWattIntervalsBlock) == 5, "intervals block head is 5 bytes");
static_assert(sizeof(tagTyxoNvramImageHead) == 26, "NVRAM head fields end at 26");
static_assert(offsetof(tagTyxoNvramImageHead, usHeaderLength) == 2, "HeaderLength at 2");
static_assert(sizeof(tagTyxoNvramVariable) == 36, "variable record head is 36 bytes");
static_assert(offsetof(tagTyxoNvramVariable, ullVariableNameLength) == 28, "name length at 28");

typedef std::vector<tagTyxoZeroWattInterval> CZeroWattIntervalsVector;

// Size of the head that the client sends when the caller gives none, and the
// largest interval count whose block length fits its u8 length field.
enum : uint32_t {
    TYXO_NVRAM_DEFAULT_HEAD_SIZE = 32,
    TYXO_ZEROWATT_MAX_INTERVALS = 31,
};
