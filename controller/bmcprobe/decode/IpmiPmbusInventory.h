// The identification registers of up to four PMBus controllers (power supplies and
// the like) that the power-meter record lists, with their texts and report section.
#pragma once

#include <cstdio>

#include "IpmiOemRecords.h"

const unsigned short kPmbusControllers = 4;
const unsigned short kPmbusItems = 13;
// At most 32 data bytes and a terminating zero.
const unsigned short kPmbusValueBytes = 33;
const unsigned short kPmbusBlockMax = 32;

enum : unsigned short {
    PMBUS_MFR_ID = 0,
    PMBUS_MFR_MODEL = 1,
    PMBUS_MFR_REVISION = 2,
    PMBUS_MFR_LOCATION = 3,
    PMBUS_MFR_DATE = 4,
    PMBUS_MFR_SERIAL = 5,
    PMBUS_IC_DEVICE_ID = 6,
    PMBUS_IC_DEVICE_REV = 7,
    PMBUS_FW_REVISION = 8,
    PMBUS_HW_COMPATIBILITY = 9,
    PMBUS_FW_REVISIONX = 10,
    PMBUS_HW_COMPATIBILITYX = 11,
    PMBUS_FW_REVISION_ASCII = 12,
};

struct PMBUS_INVENTORY_INFO {
    IPMI_SDR_TYPE_C0H_31H* m_pPowerMeter;
    unsigned short m_awLength[kPmbusControllers][kPmbusItems];
    unsigned char m_abValue[kPmbusControllers][kPmbusItems][kPmbusValueBytes];
    unsigned short m_wPowerSupplies;

    PMBUS_INVENTORY_INFO();

    static unsigned short Command(unsigned short item);
    static const char* sDesignation(unsigned short item);
    // Word items are read as two bytes; all others are block reads.
    static bool IsWordItem(unsigned short item);
    bool ControllerPresent(unsigned short c) const;
    bool ItemRead(unsigned short c, unsigned short item) const;
    // Stores up to 32 bytes as the item's value; a length of 0 leaves the item unread.
    void SetValue(unsigned short c, unsigned short item, const unsigned char* data, unsigned short length);
    const char* sInfoValue(unsigned short c, unsigned short item);
    // 1: the extended firmware pair is known, 0: the first pair, -1: neither.
    int CmdType(unsigned short c) const;
    void Dump();
    void SCD(FILE* report);
};
