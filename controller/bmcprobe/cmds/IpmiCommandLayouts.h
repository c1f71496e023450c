// Request and answer bodies of the IPMI commands of the command layer. A
// request and its answer share the caller's one buffer, so a command whose
// answer is read from the buffer it was sent from is a union of the two.
// Multi-byte fields are little-endian byte pairs or quads (IpmiGet16/IpmiPut16).
#pragma once

#include <cstddef>
#include <cstdint>

#include "IpmiMessages.h"

inline uint16_t IpmiGet16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline void IpmiPut16(uint8_t* p, unsigned v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

inline uint32_t IpmiGet32(const uint8_t* p)
{
    return ipmilan::Get32(p);
}

inline void IpmiPut32(uint8_t* p, uint32_t v)
{
    ipmilan::Put32(p, v);
}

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

// Send Message channel byte: channel 0, with or without tracking of the answer.
const uint8_t kChannelTracked = 0x40;
const uint8_t kChannelUntracked = 0x00;
// rqSeq/rqLUN of a bridged request: rqSeq 4 over LAN, rqSeq 1 with the SMS LUN through the queue.
const uint8_t kBridgedSeqLan = 0x10;
const uint8_t kBridgedSeqSms = 0x06;
const uint8_t kMessageFlagReceive = 0x01; // Get Message Flags: a message waits; Clear Message Flags: the queue
const uint16_t kLastRecordId = 0xFFFF;
const uint8_t kWholeRecord = 0xFF;        // Get SDR byte count: the whole record
} // namespace ipmicmd

#pragma pack(push, 1)

// Send Message: the channel byte, then the IPMB request that the controller passes on.
struct IPMI_SEND_MESSAGE_REQUEST {
    uint8_t bChannel;
    IPMI_REQUEST Message;
};
static_assert(offsetof(IPMI_SEND_MESSAGE_REQUEST, Message) == 1, "Send Message: message");
static_assert(offsetof(IPMI_SEND_MESSAGE_REQUEST, Message.data) == 7, "Send Message: request data");
// The IPMB message carries at most this many request bytes in one Send Message of 248 bytes.
const unsigned short kMaxBridgedData = static_cast<unsigned short>(ipmilan::kMaxRequestData - 8);

// Get Message answer: the channel byte, then the IPMB response without its
// requester address, so the channel stands where IPMI_RESPONSE has rqSA. Some
// controllers keep the requester address: it is then removed from byte 1.
typedef IPMI_RESPONSE IPMI_GET_MESSAGE_ANSWER;
static_assert(offsetof(IPMI_GET_MESSAGE_ANSWER, rsSA) == 3, "Get Message: responder");
static_assert(offsetof(IPMI_GET_MESSAGE_ANSWER, completionCode) == 6, "Get Message: completion code");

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
    uint8_t abClr[3]; // 'C', 'L', 'R'
    uint8_t bAction;  // AAh: initiate erase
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
        uint8_t bAccess; // bit 0: by words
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
        uint8_t bData; // write only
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
    uint8_t abCountdown[2]; // 100 ms units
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
    uint8_t bForceOn; // sent only with an interval of 255
};
static_assert(sizeof(IPMI_CHASSIS_IDENTIFY_REQUEST) == 2, "Chassis Identify request");

// Enable Message Channel Receive.
struct IPMI_ENABLE_CHANNEL_REQUEST {
    uint8_t bChannel;
    uint8_t bState;
};
static_assert(sizeof(IPMI_ENABLE_CHANNEL_REQUEST) == 2, "Enable Message Channel Receive request");

#pragma pack(pop)

// Name of a standard command for messages; null for one without a name here.
const char* IpmiCommandName(unsigned short netFnLun, unsigned short command);
