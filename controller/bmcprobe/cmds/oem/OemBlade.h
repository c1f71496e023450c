// The blade-chassis command family (NetFn 30h): server and management blades, chassis
// controls and time, power supplies, fans, temperatures, intrusion switches, switch blades,
// the KVM blade and the I/O module controllers. Texts are cleaned in place (control bytes,
// '"' and bytes from 7Fh become '_'); a text of n characters takes n + 1 bytes.
#pragma once

#include <cstdint>
#include <cstdio>

#include "IpmiDeviceId.h"

// Plain records for what a blade chassis reports, each holding fixed arrays and, where the number
// varies, a count beside them. Arrays within one record run in parallel: the same index in each
// means the same NIC, fan, sensor or blade. The static text functions take a status number alone,
// so they work without a filled record, while the Dump and SCD members work on the record itself.
// Records have no pointers and own nothing.
const unsigned short kBladeNics = 12;
const unsigned short kBladeModules = 5;
// Room for 20 characters and the closing zero; kBladeUrl likewise holds 32 and the zero.
const unsigned short kBladeText = 21;
const unsigned short kBladeUrl = 33;

struct BLADE_COMM_SERVER_BLADE_INFO {
    unsigned short wCPUBladeID = 0;
    unsigned short wNICCount = 0;
    // The four arrays from here on have no initialiser, unlike the two numbers above, so their
    // first contents are up to the constructor. A new array member needs either its own
    // initialiser or a line there.
    unsigned char abNICInfo[kBladeNics];
    unsigned char abNICMAC[kBladeNics][6];
    char aszOptionROMBIOSVersion[kBladeModules][kBladeText];
    char aszPeripheralDeviceFirmwareVersion[kBladeModules][kBladeText];

    BLADE_COMM_SERVER_BLADE_INFO();
    // 0 no information, 1 "N/A", 2 "Disabled", 3 "Enabled".
    unsigned short NICStatus(unsigned short nic) const;
    // Takes a NIC index from 0 to 11, not a status number as the static status functions of the
    // other records do.
    const char* sNICStatus(unsigned short nic) const;
    const char* sNICType(unsigned short nic) const;
    static const char* sDevice(unsigned short module);
    void Dump() const;
    void SCD(FILE* file) const;
};

struct BLADE_COMM_MANAGEMENT_BLADE_INFO {
    unsigned char abManagementIP[4] = {};
    unsigned char abServiceIP[4] = {};
    unsigned char abManagementNetmask[4] = {};
    unsigned char abServiceNetmask[4] = {};
    unsigned char abGateway[4] = {};
    char szAdministrativeURL[kBladeUrl] = {};
    // 0xFFFF marks a status not yet filled in, so that it differs from a reported 0.
    unsigned short awStatus[2] = {0xFFFF, 0xFFFF};
    char aszDesignation[2][kBladeText] = {};
    char aszFirmwareVersion[2][kBladeText] = {};
    unsigned char abPhysicalAddress0[2][6] = {};
    // Starts as FF bytes, the Ethernet broadcast address, which no single port can have;
    // abPhysicalAddress0 starts as zeros.
    unsigned char abPhysicalAddress1[2][6] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                              {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

    static const char* sManagementBladeStatus(unsigned short status);
    void Dump() const;
    void SCD(FILE* file) const;
};

struct BLADE_COMM_SM_CTRL {
    unsigned short awValue[8] = {};
};

struct BLADE_COMM_SYSTEM_POWERSUPPLY_INFO {
    unsigned short wSystemStatus = 0xFFFF;
    unsigned short wRedundancy = 0xFFFF;
    unsigned short wUnits = 0;
    unsigned short awUnitStatus[6] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    // Four characters and the closing zero for each of the six units.
    char aszFirmwareVersion[6][5] = {};

    static const char* sSystemPowerSupplyStatus(unsigned short status);
    static const char* sPowerSupplyUnitStatus(unsigned short status);
    void Dump() const;
    void SCD(FILE* file) const;
};

// The six arrays have one element per fan, so wFans must not pass 48. Statuses start at 0 here,
// not 0xFFFF, so an unfilled fan can be told only by wFans. The record takes about 2400 bytes,
// 1008 of them for each text array.
struct BLADE_COMM_SYSTEM_FAN_INFO {
    unsigned short wFans = 0;
    unsigned short awStatus[48] = {};
    char aszDesignation[48][kBladeText] = {};
    char aszIdentification[48][kBladeText] = {};
    unsigned short awCurrentSpeed[48] = {};
    unsigned short awNormalMaxSpeed[48] = {};
    unsigned short awCurrentMaxSpeed[48] = {};

    static const char* sSystemFanStatus(unsigned short status);
    void Dump() const;
    void SCD(FILE* file) const;
};

struct BLADE_COMM_SYSTEM_TEMPERATURE_INFO {
    unsigned short wSensors = 0;
    unsigned short awStatus[24] = {};
    char aszDesignation[24][kBladeText] = {};
    unsigned short awWarning[24] = {};
    unsigned short awCritical[24] = {};
    unsigned short awValue[24] = {};

    static const char* sSystemTemperatureSensorStatus(unsigned short status);
    void Dump() const;
    void SCD(FILE* file) const;
};

struct BLADE_COMM_SYSTEM_CHASSIS_INFO {
    unsigned short awIntrusion[2] = {0xFFFF, 0xFFFF};
    char aszDesignation[2][kBladeText] = {};

    static const char* sSystemChassisIntrusionStatus(unsigned short status);
};

struct BLADE_COMM_SWITCH_BLADE_INFO {
    unsigned short wBlades = 0;
    char aszName[8][kBladeUrl];
    unsigned short awStatus[8];
    char aszFirmwareVersion[8][kBladeText];
    unsigned char abPhysicalAddress[8][6];
    unsigned char abServicePortAddress[8][6];
    unsigned char abIP[8][4];
    char aszAdministrativeURL[8][kBladeUrl];

    BLADE_COMM_SWITCH_BLADE_INFO();
    static const char* sSwitchBladeStatus(unsigned short status);
    void Dump() const;
    // Handles one blade per call, with an index from 0 to 7, while Dump takes no index.
    void SCD(FILE* file, unsigned short blade) const;
};

struct BLADE_COMM_KVM_BLADE_INFO {
    char szName[kBladeText] = {};
    unsigned char abMAC[6] = {};

    void SCD(FILE* file) const;
};

const unsigned short kUbmcControllers = 18;

struct BLADE_COMM_UBMC_INFO {
    IPMI_DEVICE_ID aDeviceId[kUbmcControllers];
    unsigned short wCabinetStatus = 0;

    static const char* sCabinetStatus(unsigned short status);
};
