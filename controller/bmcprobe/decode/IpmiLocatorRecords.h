// Device locator record views: generic (10h), FRU (11h), management controller (12h).
#pragma once

#include <cstdint>

#include "IpmiSdr.h"

// Views like this add no data, only named offsets into the record bytes. The accessors do not
// check the record type, so test it before using their values.
struct IPMI_SDR_TYPE_10H_GENERIC_DEVICE_LOCATOR_RECORD : IPMI_SDR {
    unsigned char DeviceType() const { return Byte(10); }
    bool IsType10hAndEEPROM() const;
    uint32_t RecordKey() const;
    const char* sIDString() { return IdStringAt(SDR_GENERIC_LOCATOR, kIdLocator); }
    void Dump();
};

struct IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD : IPMI_SDR {
    unsigned char AccessAddress() const { return Byte(5); }
    unsigned char FruDeviceId() const { return Byte(6); }
    // This flag decides how byte 6 reads: a FRU device ID when set, a device slave address when
    // clear.
    bool IsLogical() const { return (Byte(7) & 0x80) != 0; }
    unsigned char DeviceType() const { return Byte(10); }
    unsigned char EntityId() const { return Byte(12); }
    unsigned char EntityInstance() const { return Byte(13); }
    bool IsType11hAndEEPROM() const;
    bool IsPNI() const;
    uint32_t RecordKey() const;
    const char* sIDString() { return IdStringAt(SDR_FRU_LOCATOR, kIdLocator); }
    void Dump();
};

struct IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD : IPMI_SDR {
    unsigned char SlaveAddress() const { return Byte(5); }
    // The capability byte moves with the layout, so read it through this method and not by a fixed
    // offset.
    unsigned char Capabilities() const { return Byte(IsIpmi15Layout() ? 8 : 7); }
    bool IsType12hWithFRU() const;
    uint32_t RecordKey() const;
    const char* sIDString() { return IdStringAt(SDR_MC_LOCATOR, kIdLocator); }
    void Dump();
};
