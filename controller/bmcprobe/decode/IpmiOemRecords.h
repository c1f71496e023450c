// The maker's OEM SDR records (type C0h): header and subtype views. Every string
// read stops at the stored end of the record.
#pragma once

#include "IpmiSdr.h"

struct IPMI_SDR_TYPE_C0H_QLT_HEADER : IPMI_SDR {
    uint32_t ManufacturerId() const { return Byte(5) | Byte(6) << 8 | uint32_t(Byte(7)) << 16; }
    bool IsMakers() const;
    unsigned char Subtype() const { return Byte(10); }
    // One past the last stored byte of the record.
    unsigned StoredEnd() const;
    const char* sOEMSubtype() const;
    void Dump() const;
};

struct IPMI_SDR_TYPE_C0H_03H_FAN_CONTROL : IPMI_SDR_TYPE_C0H_QLT_HEADER {
    void Dump() const;
};

struct IPMI_SDR_TYPE_C0H_22H_SDR_VERSION : IPMI_SDR_TYPE_C0H_QLT_HEADER {
    const char* sSDRRRevision() const;
    const char* sVersion() const;
    const char* sString(unsigned short n) const;
    void Dump() const;
};

struct IPMI_SDR_TYPE_C0H_2BH_HARDWARE_INFORMATION : IPMI_SDR_TYPE_C0H_QLT_HEADER {
    void Dump() const;
};

struct IPMI_SDR_TYPE_C0H_2CH_FAN_CONTROL_EXTENSION : IPMI_SDR_TYPE_C0H_QLT_HEADER {
    const char* sFanControlDescription();
    bool ReferencesToFanControl(unsigned short index) const;
    void Dump();
};

struct IPMI_SDR_TYPE_C0H_31H : IPMI_SDR_TYPE_C0H_QLT_HEADER {
    const char* sValidity() const;
    const char* sHardwarePowerMeterDeviceType() const;
    unsigned short PMBUsInterfaceI2CBus(unsigned short n) const;
    unsigned short PMBusInterfaceI2CAddress(unsigned short n) const;
    // Replaces bus and address of PMBus interface n = 1..4 in the record's stored bytes
    // (the SDR slot, at least kSdrStoredBytes long).
    static void SetPMBusInterface(unsigned char* record, unsigned short n, unsigned char bus, unsigned char address);
    const char* sIDString();
    void Dump();
};

struct IPMI_SDR_TYPE_C0H_33H_2 : IPMI_SDR_TYPE_C0H_QLT_HEADER {
    const char* sArrayID() const;
    void Dump() const;
};

const unsigned short kPcieSlotEntries = 17;
const unsigned char kPcieSlotNoBus = 0xFF;

struct IPMI_SDR_TYPE_C0H_34H_PCIE_PHYSICAL_SLOTS : IPMI_SDR_TYPE_C0H_QLT_HEADER {
    // Slot entry j = 0..16: slot number (0: empty), type byte, I2C bus (FFh: empty).
    unsigned char SlotNumber(unsigned short j) const { return Byte(SlotAt(j)); }
    unsigned char SlotType(unsigned short j) const { return Byte(SlotAt(j) + 1); }
    unsigned char SlotI2CBus(unsigned short j) const { return Byte(SlotAt(j) + 2); }
    static unsigned SlotAt(unsigned short j) { return 13u + 3u * j; }
    static const char* sType(unsigned short code);
    void Dump() const;
};

struct IPMI_SDR_TYPE_C0H_35H_PCIE_ADD_IN_CARD : IPMI_SDR_TYPE_C0H_QLT_HEADER {
    void Dump() const;
};
