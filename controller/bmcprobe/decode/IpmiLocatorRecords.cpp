/*
 * Classifies, keys and prints three kinds of SDR device locator records: generic, FRU and
 * management controller. The yes/no tests compare the record type first, so they can be asked of a
 * view laid over another kind of record. The key and dump methods make no such check and rely on
 * the caller to have picked the right view. Keys pack the address bytes into one 32-bit number,
 * with the top byte kept for a channel.
 */
#include "IpmiLocatorRecords.h"

#include <cstdio>

namespace {
// Both ends count: 08h and 10h pass, 07h and 11h do not.
bool IsEepromType(unsigned char type) { return type >= 0x08 && type <= 0x10; }

uint32_t Key24(const IPMI_SDR* r)
{
    // Byte 5 is the lowest part: bytes 20h, A4h, 09h give 0x09A420.
    return uint32_t(r->Byte(5)) | uint32_t(r->Byte(6)) << 8 | uint32_t(r->Byte(7)) << 16;
}
}  // namespace

bool IPMI_SDR_TYPE_10H_GENERIC_DEVICE_LOCATOR_RECORD::IsType10hAndEEPROM() const
{
    return RecordType() == SDR_GENERIC_LOCATOR && IsEepromType(DeviceType());
}

uint32_t IPMI_SDR_TYPE_10H_GENERIC_DEVICE_LOCATOR_RECORD::RecordKey() const { return Key24(this); }

void IPMI_SDR_TYPE_10H_GENERIC_DEVICE_LOCATOR_RECORD::Dump()
{
    printf("DeviceAccessAddress             = 0x%02X\n", Byte(5));
    printf("DeviceSlaveAddress              = 0x%02X\n", Byte(6));
    printf("AccessLUN_BusID                 = 0x%02X\n", Byte(7));
    // Byte 7 packs three fields: 2Bh prints as channel 1, LUN 1 and private bus 3.
    printf("ChannelNumber                   = %u\n", Byte(7) >> 5);
    printf("LUN                             = %u\n", (Byte(7) >> 3) & 3);
    printf("PrivateBusID                    = %u\n", Byte(7) & 7);
    printf("AddressSpan                     = 0x%02X\n", Byte(8));
    printf("DeviceType                      = 0x%02X = %s\n", Byte(10), sDeviceType(Byte(10)));
    printf("DeviceTypeModifier              = 0x%02X = %s\n", Byte(11), sDeviceTypeModifier(Byte(10), Byte(11)));
    printf("EntityID                        = 0x%02X = %s\n", Byte(12), sEntityID(Byte(12)));
    printf("EntityInstance                  = 0x%02X\n", Byte(13));
    printf("DeviceIDString                  = \"%s\"\n", sIDString());
    printf("\n");
}

bool IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD::IsType11hAndEEPROM() const
{
    return RecordType() == SDR_FRU_LOCATOR && IsEepromType(DeviceType());
}

bool IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD::IsPNI() const
{
    // Device type C0h lies outside the EEPROM range, so no record passes both this test and
    // IsType11hAndEEPROM.
    return RecordType() == SDR_FRU_LOCATOR && Byte(6) == 0xF0 && DeviceType() == 0xC0 && EntityId() == 0x2A;
}

uint32_t IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD::RecordKey() const
{
    // In the IPMI 1.5 layout the channel byte fills bits 24 to 31: 0x09A420 with channel byte 10h
    // becomes 0x1009A420.
    return IsIpmi15Layout() ? Key24(this) | uint32_t(Byte(8)) << 24 : Key24(this);
}

void IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD::Dump()
{
    printf("DeviceAccessAddress             = 0x%02X\n", Byte(5));
    printf("FRUDeviceID_DeviceSlaveAddress  = 0x%02X\n", Byte(6));
    printf("LogicalPhysicalFRUDevice        = %u\n", Byte(7) >> 7);
    printf("LUN                             = %u\n", (Byte(7) >> 3) & 3);
    printf("PrivateBusID                    = %u\n", Byte(7) & 7);
    printf("ChannelNumber                   = 0x%02X\n", Byte(8));
    printf("DeviceType                      = 0x%02X = %s\n", Byte(10), sDeviceType(Byte(10)));
    printf("DeviceTypeModifier              = 0x%02X = %s\n", Byte(11), sDeviceTypeModifier(Byte(10), Byte(11)));
    printf("FRUEntityID                     = 0x%02X = %s\n", Byte(12), sEntityID(Byte(12)));
    printf("FRUEntityInstance               = 0x%02X\n", Byte(13));
    printf("DeviceIDString                  = \"%s\"\n", sIDString());
    printf("\n");
}

bool IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD::IsType12hWithFRU() const
{
    return RecordType() == SDR_MC_LOCATOR && (Capabilities() & 0x08) != 0;
}

uint32_t IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD::RecordKey() const
{
    // Bit 23 is where a FRU locator's key carries its logical-device flag. Address 20h gives
    // 0x800020, the same number as logical FRU device 0 at 20h with LUN and bus 0. A channel byte
    // of 06h then makes it 0x06800020.
    uint32_t key = uint32_t(Byte(5)) | 0x800000u;
    if (IsIpmi15Layout())
        key |= uint32_t(Byte(6)) << 24;
    return key;
}

void IPMI_SDR_TYPE_12H_MANAGEMENT_CONTROLLER_DEVICE_LOCATOR_RECORD::Dump()
{
    printf("DeviceSlaveAddress                          = 0x%02X\n", Byte(5));
    printf("ChannelNumber                               = 0x%02X\n", Byte(6));
    printf("PowerStateNotification_GlobalInitialization = 0x%02X\n", Byte(7));
    printf("DeviceCapabilities                          = 0x%02X\n", Byte(8));
    printf("EntityID                                    = 0x%02X = %s\n", Byte(12), sEntityID(Byte(12)));
    printf("EntityInstance                              = 0x%02X\n", Byte(13));
    printf("DeviceIDString                              = \"%s\"\n", sIDString());
    printf("\n");
}
