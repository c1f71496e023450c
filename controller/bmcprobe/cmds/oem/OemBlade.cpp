// The blade-chassis command family and its records.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <new>

#include "BmcGlobals.h"
#include "BmcText.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"

namespace {
const unsigned short kLun0 = 0xC0;  // NetFn 30h, LUN 0
const unsigned short kLun1 = 0xC1;  // NetFn 30h, LUN 1
const unsigned short kCompletionNotPresent = 0x1CB;
const unsigned short kCompletionBusy = 0x1C0;
const unsigned short kNA = 0xFFFF;
const unsigned char kUbmcFirst = 0xC0;
const unsigned char kCabinetController = 0xD0;
const unsigned char kCabinetSensor = 0x92;
const unsigned short kUbmcSysId = 20;
const unsigned char kLanPortQuery = 0x34;

// One request of the family: data in, answer (at most room bytes) out.
unsigned short Ask(unsigned short netFnLun, unsigned char command, const unsigned char* data, unsigned short n,
                   unsigned char* answer, unsigned short room, unsigned short* got = nullptr)
{
    unsigned char buffer[64] = {};
    if (n > 0)
        memcpy(buffer, data, n);
    unsigned short length = room;
    const unsigned short ret = IpmiComm.ExecuteCommand(netFnLun, command, n, &length, buffer);
    if (ret == IPMI_RET_OK && answer != nullptr)
        memcpy(answer, buffer, std::min(length, room));
    if (got != nullptr)
        *got = ret == IPMI_RET_OK ? std::min(length, room) : 0;
    return ret;
}

unsigned short AskIndex(unsigned char command, unsigned short index, unsigned char* answer, unsigned short room,
                        unsigned short* got = nullptr)
{
    const unsigned char data = static_cast<unsigned char>(index);
    return Ask(kLun1, command, &data, 1, answer, room, got);
}

// A text answer of at most max characters into text (max + 1 bytes), cleared first and cleaned.
unsigned short Text(unsigned short netFnLun, unsigned char command, const unsigned char* data, unsigned short n,
                    char* text, unsigned short max)
{
    memset(text, 0, max + 1u);
    unsigned short got = 0;
    const unsigned short ret = Ask(netFnLun, command, data, n, reinterpret_cast<unsigned char*>(text), max, &got);
    text[got] = 0;
    strtrim(text, max, 0);
    return ret;
}

unsigned short TextIndex(unsigned char command, unsigned short index, char* text, unsigned short max)
{
    const unsigned char data = static_cast<unsigned char>(index);
    return Text(kLun1, command, &data, 1, text, max);
}

// A status byte: FFFFh when the request fails, the not-present value on completion code CBh.
unsigned short Status(unsigned char command, unsigned short index, unsigned short notPresent)
{
    unsigned char b = 0;
    const unsigned short ret = AskIndex(command, index, &b, 1);
    if (ret == kCompletionNotPresent)
        return notPresent;
    return ret == IPMI_RET_OK ? b : kNA;
}

unsigned short Word(unsigned char command, unsigned short index)
{
    unsigned char b[2] = {};
    return AskIndex(command, index, b, 2) == IPMI_RET_OK ? IpmiGet16(b) : 0;
}

unsigned short Byte(unsigned char command, unsigned short index)
{
    unsigned char b = 0;
    return AskIndex(command, index, &b, 1) == IPMI_RET_OK ? b : 0;
}

const char* Pick(const char* const* texts, unsigned n, unsigned short v)
{
    if (v == kNA)
        return "N/A";
    return v < n ? texts[v] : "?";
}

// Units of the environment queries by system id: power supplies, fans, temperature sensors.
bool Units(const CIPMI_COMM& c, unsigned short* supplies, unsigned short* fans, unsigned short* sensors)
{
    if (c.IsSysId(4, 0))
        *supplies = 2, *fans = 13, *sensors = 4;
    else if (c.IsSysId(5, 7, 9, 11, 0))
        *supplies = 4, *fans = 16, *sensors = 12;
    else if (c.IsSysId(12, 14, 16, 0))
        *supplies = 6, *fans = 48, *sensors = 24;
    else
        return false;
    return true;
}

bool BladeChassis(const CIPMI_COMM& c) { return c.IsSysId(4, 5, 7, 9, 11, 12, 14, 16, 0); }

void StatusAppend(char* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void StatusAppend(char* text, const char* format, ...)
{
    const size_t used = strnlen(text, kSensorStatusRoom - 1);
    va_list args;
    va_start(args, format);
    vsnprintf(text + used, kSensorStatusRoom - used, format, args);
    va_end(args);
}

void StatusSet(char* text, const char* format, ...) __attribute__((format(printf, 2, 3)));
void StatusSet(char* text, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(text, kSensorStatusRoom, format, args);
    va_end(args);
}
}  // namespace

BLADE_COMM_SERVER_BLADE_INFO::BLADE_COMM_SERVER_BLADE_INFO()
{
    memset(abNICInfo, 0xFF, sizeof(abNICInfo));
    memset(abNICMAC, 0xFF, sizeof(abNICMAC));
    memset(aszOptionROMBIOSVersion, 0, sizeof(aszOptionROMBIOSVersion));
    memset(aszPeripheralDeviceFirmwareVersion, 0, sizeof(aszPeripheralDeviceFirmwareVersion));
}

unsigned short BLADE_COMM_SERVER_BLADE_INFO::NICStatus(unsigned short nic) const
{
    if (nic >= kBladeNics || abNICInfo[nic] == 0xFF)
        return 0;
    switch (abNICInfo[nic] & 0x90) {
    case 0x00: return 2;
    case 0x80: return 3;
    default: return 1;
    }
}

const char* BLADE_COMM_SERVER_BLADE_INFO::sNICStatus(unsigned short nic) const
{
    static const char* const kTexts[] = {"", "N/A", "Disabled", "Enabled"};
    return kTexts[NICStatus(nic)];
}

const char* BLADE_COMM_SERVER_BLADE_INFO::sNICType(unsigned short nic) const
{
    static const char* const kTexts[] = {"Onboard LAN", "LAN Mezzanine Card", "LAN PCI AddIn Card", "Obmx LAN",
                                         "No LAN Mezzanine Card"};
    if (nic >= kBladeNics)
        return "?";
    const unsigned type = abNICInfo[nic] & 0x0F;
    return type < 5 ? kTexts[type] : "";
}

const char* BLADE_COMM_SERVER_BLADE_INFO::sDevice(unsigned short module)
{
    static const char* const kTexts[] = {"LANOnboard", "MezzanineCard-1", "MezzanineCard-2", "MezzanineCard-3",
                                         "MezzanineCard-4"};
    return module < kBladeModules ? kTexts[module] : "?";
}

void BLADE_COMM_SERVER_BLADE_INFO::Dump() const
{
    printf("WyServerBladeInfo:\n\n");
    printf("  CPU Blade ID: %u\n\n", wCPUBladeID);
    printf("  NIC Status-- NICType-------------- MACAddress-------\n");
    for (unsigned short k = 0; k < wNICCount && k < kBladeNics; ++k) {
        printf("  %3u %-8.8s", k + 1, sNICStatus(k));
        if (NICStatus(k) != 1)
            printf(" %-21.21s %-17.17s", sNICType(k), sMAC(abNICMAC[k]));
        printf("\n");
    }
    printf("\n");
    printf("  Device--------- OptionROMBIOSFirmware PeripheralDeviceFirmware\n");
    for (unsigned short m = 0; m < kBladeModules; ++m)
        if (aszOptionROMBIOSVersion[m][0] != 0 || aszPeripheralDeviceFirmwareVersion[m][0] != 0)
            printf("  %-15.15s %-20.20s  %-20.20s\n", sDevice(m), aszOptionROMBIOSVersion[m],
                   aszPeripheralDeviceFirmwareVersion[m]);
    printf("\n");
}

void BLADE_COMM_SERVER_BLADE_INFO::SCD(FILE* file) const
{
    fprintf(file, "  CPUBladeID=%u\n", wCPUBladeID);
    for (unsigned short k = 0; k < wNICCount && k < kBladeNics; ++k)
        fprintf(file, "  NIC%uMACAddress=%s\n", k + 1, sMAC(abNICMAC[k]));
    for (unsigned short m = 0; m < kBladeModules; ++m) {
        if (aszOptionROMBIOSVersion[m][0] != 0)
            fprintf(file, "  OptionROMBIOSVersion.%u=\"%s\"\n", m, aszOptionROMBIOSVersion[m]);
        if (aszPeripheralDeviceFirmwareVersion[m][0] != 0)
            fprintf(file, "  PeripheralDeviceFirmwareVersion.%u=\"%s\"\n", m, aszPeripheralDeviceFirmwareVersion[m]);
    }
    fprintf(file, "\n");
}

const char* BLADE_COMM_MANAGEMENT_BLADE_INFO::sManagementBladeStatus(unsigned short status)
{
    static const char* const kTexts[] = {"Ok", "NotPresent", "Error", "Critical", "Standby"};
    return status < 5 ? kTexts[status] : "?";
}

void BLADE_COMM_MANAGEMENT_BLADE_INFO::Dump() const
{
    printf("WyManagementBladeInfo:\n\n");
    printf("  Management IP Address:         %s\n", sIP(abManagementIP, 1));
    printf("  Management Netmask:            %s\n", sIP(abManagementNetmask, 1));
    printf("  Management Gateway:            %s\n", sIP(abGateway, 1));
    printf("  Management Administrative URL: %s\n", szAdministrativeURL);
    printf("  Service IPAddress:             %s\n", sIP(abServiceIP, 1));
    printf("  Service Netmask:               %s\n\n", sIP(abServiceNetmask, 1));
    printf("  # Status---- Designation--------- FirmwareVersion----- ServiceLAN-MAC--- ManagementLAN-MAC\n");
    for (unsigned short m = 0; m < 2; ++m) {
        printf("  %u %-10.10s", m, sManagementBladeStatus(awStatus[m]));
        if (awStatus[m] != 1) {
            printf(" %-20.20s %-20.20s %-17.17s", aszDesignation[m], aszFirmwareVersion[m],
                   sMAC(abPhysicalAddress0[m]));
            if (MACValid(abPhysicalAddress1[m]))
                printf(" %-17.17s", sMAC(abPhysicalAddress1[m]));
        }
        printf("\n");
    }
    printf("\n");
}

void BLADE_COMM_MANAGEMENT_BLADE_INFO::SCD(FILE* file) const
{
    for (unsigned short m = 0; m < 2; ++m) {
        fprintf(file, "  ManagementBlade%uStatus=%s\n", m, sManagementBladeStatus(awStatus[m]));
        if (awStatus[m] == 1)
            continue;
        fprintf(file, "  ManagementBlade%uDesignation=\"%s\"\n", m, aszDesignation[m]);
        fprintf(file, "  ManagementBlade%uFirmwareVersion=\"%s\"\n", m, aszFirmwareVersion[m]);
        fprintf(file, "  ManagementBlade%uPhysicalAddress0=%s\n", m, sMAC(abPhysicalAddress0[m]));
        if (MACValid(abPhysicalAddress1[m]))
            fprintf(file, "  ManagementBlade%uPhysicalAddress1=%s\n", m, sMAC(abPhysicalAddress1[m]));
    }
    fprintf(file, "\n");
}

const char* BLADE_COMM_SYSTEM_POWERSUPPLY_INFO::sSystemPowerSupplyStatus(unsigned short status)
{
    static const char* const kTexts[] = {"Ok", "Degraded", "Critical"};
    return Pick(kTexts, 3, status);
}

const char* BLADE_COMM_SYSTEM_POWERSUPPLY_INFO::sPowerSupplyUnitStatus(unsigned short status)
{
    static const char* const kTexts[] = {"Ok", "NotPresent", "Error", "Critical", "Off", "Dummy"};
    return Pick(kTexts, 6, status);
}

void BLADE_COMM_SYSTEM_POWERSUPPLY_INFO::Dump() const
{
    printf("WyPowerSupplyInfo:\n\n");
    printf("  Status:     %s\n", sSystemPowerSupplyStatus(wSystemStatus));
    printf("  Redundancy: %u\n\n", wRedundancy);
    printf("  Unit Status---- FirmwareVersion\n");
    for (unsigned short u = 0; u < wUnits && u < 6; ++u) {
        printf("  %4u %-10.10s", u + 1, sPowerSupplyUnitStatus(awUnitStatus[u]));
        if (awUnitStatus[u] != 1 && awUnitStatus[u] != kNA && aszFirmwareVersion[u][0] != 0)
            printf(" %-4.4s", aszFirmwareVersion[u]);
        printf("\n");
    }
    printf("\n");
}

void BLADE_COMM_SYSTEM_POWERSUPPLY_INFO::SCD(FILE* file) const
{
    for (unsigned short u = 0; u < wUnits && u < 6; ++u) {
        fprintf(file, "  WyPowerSupplyUnit%uStatus=%s\n", u + 1, sPowerSupplyUnitStatus(awUnitStatus[u]));
        if (awUnitStatus[u] != 1 && awUnitStatus[u] != kNA && aszFirmwareVersion[u][0] != 0)
            fprintf(file, "  WyPowerSupplyUnit%uFirmwareVersion=\"%s\"\n", u + 1, aszFirmwareVersion[u]);
    }
    fprintf(file, "\n");
}

const char* BLADE_COMM_SYSTEM_FAN_INFO::sSystemFanStatus(unsigned short status)
{
    static const char* const kTexts[] = {"Disabled",      "Ok",        "Failed", "Prefailure", "RedundantFailed",
                                         "NotManageable", "NotPresent"};
    return Pick(kTexts, 7, status);
}

void BLADE_COMM_SYSTEM_FAN_INFO::Dump() const
{
    printf("WyFanInfo:\n\n");
    printf("  ## Designation--------- Identification------ Status--------- Current CurrentMax NormalMax\n");
    for (unsigned short f = 0; f < wFans && f < 48; ++f) {
        printf("  %2u %-20.20s %-20.20s %-15.15s", f, aszDesignation[f], aszIdentification[f],
               sSystemFanStatus(awStatus[f]));
        if (awStatus[f] >= 1 && awStatus[f] <= 4)
            printf(" %7u %10u %9u", awCurrentSpeed[f], awCurrentMaxSpeed[f], awNormalMaxSpeed[f]);
        printf("\n");
    }
    printf("\n");
}

void BLADE_COMM_SYSTEM_FAN_INFO::SCD(FILE* file) const
{
    for (unsigned short f = 0; f < wFans && f < 48; ++f) {
        fprintf(file, "  WyFanName.%u=\"%s\"\n", f, aszDesignation[f]);
        fprintf(file, "    WyFanStatus.%u=%s\n", f, sSystemFanStatus(awStatus[f]));
        if (awStatus[f] >= 1 && awStatus[f] <= 4) {
            fprintf(file, "    WyFanSpeed.%u=%u\n", f, awCurrentSpeed[f]);
            fprintf(file, "    WyFanSpeedMax.%u=%u,%u\n", f, awCurrentMaxSpeed[f], awNormalMaxSpeed[f]);
        }
        if (awStatus[f] == 1)
            fprintf(file, "    TYPCONTROLFAN=1\n");
    }
    fprintf(file, "\n");
}

const char* BLADE_COMM_SYSTEM_TEMPERATURE_INFO::sSystemTemperatureSensorStatus(unsigned short status)
{
    static const char* const kTexts[] = {"Disabled", "Ok", "Failed", "Warning", "Critical", "NotAvailable"};
    return Pick(kTexts, 6, status);
}

void BLADE_COMM_SYSTEM_TEMPERATURE_INFO::Dump() const
{
    printf("WyTemperatureInfo:\n\n");
    printf("  ## Designation--------- Status------ Current Warning Critical\n");
    for (unsigned short t = 0; t < wSensors && t < 24; ++t) {
        printf("  %2u %-20.20s %-12.12s", t, aszDesignation[t], sSystemTemperatureSensorStatus(awStatus[t]));
        if (awStatus[t] == 1 || awStatus[t] == 3 || awStatus[t] == 4)
            printf(" %7u %7u %7u", awValue[t], awWarning[t], awCritical[t]);
        printf("\n");
    }
    printf("\n");
}

void BLADE_COMM_SYSTEM_TEMPERATURE_INFO::SCD(FILE* file) const
{
    for (unsigned short t = 0; t < wSensors && t < 24; ++t) {
        fprintf(file, "  WyTemperatureName.%u=\"%s\"\n", t, aszDesignation[t]);
        fprintf(file, "    WyTemperatureStatus.%u=%s\n", t, sSystemTemperatureSensorStatus(awStatus[t]));
        if (awStatus[t] == 1 || awStatus[t] == 3 || awStatus[t] == 4)
            fprintf(file, "    WyTemperature.%u=%u\n", t, awValue[t]);
    }
    fprintf(file, "\n");
}

const char* BLADE_COMM_SYSTEM_CHASSIS_INFO::sSystemChassisIntrusionStatus(unsigned short status)
{
    return status == 0 ? "Open" : status == 1 ? "Close" : "?";
}

BLADE_COMM_SWITCH_BLADE_INFO::BLADE_COMM_SWITCH_BLADE_INFO()
{
    memset(aszName, 0, sizeof(aszName));
    std::fill(std::begin(awStatus), std::end(awStatus), kNA);
    memset(aszFirmwareVersion, 0, sizeof(aszFirmwareVersion));
    memset(abPhysicalAddress, 0xFF, sizeof(abPhysicalAddress));
    memset(abServicePortAddress, 0xFF, sizeof(abServicePortAddress));
    memset(abIP, 0xFF, sizeof(abIP));
    memset(aszAdministrativeURL, 0, sizeof(aszAdministrativeURL));
}

const char* BLADE_COMM_SWITCH_BLADE_INFO::sSwitchBladeStatus(unsigned short status)
{
    static const char* const kTexts[] = {"Ok", "NotPresent", "Error", "Critical", "Standby", "Present"};
    return Pick(kTexts, 6, status);
}

void BLADE_COMM_SWITCH_BLADE_INFO::Dump() const
{
    printf("WySwitchBladeInfo:\n\n");
    printf("  ## Status---- Name---------------------------- FirmwareVersion----- PhysicalAddress-- "
           "ServicePort------\n");
    for (unsigned short b = 0; b < wBlades && b < 8; ++b) {
        printf("  %2u %-10.10s", b, sSwitchBladeStatus(awStatus[b]));
        if (awStatus[b] != 1 && awStatus[b] != kNA) {
            printf(" %-32.32s %-20.20s %-17.17s", aszName[b], aszFirmwareVersion[b], sMAC(abPhysicalAddress[b]));
            if (MACValid(abServicePortAddress[b]))
                printf(" %-17.17s", sMAC(abServicePortAddress[b]));
        }
        printf("\n");
    }
    printf("\n");
}

void BLADE_COMM_SWITCH_BLADE_INFO::SCD(FILE* file, unsigned short blade) const
{
    if (blade >= 8) {
        fprintf(file, "  SwitchBlade%uStatus=?\n\n", blade);
        return;
    }
    fprintf(file, "  SwitchBlade%uStatus=%s\n", blade, sSwitchBladeStatus(awStatus[blade]));
    fprintf(file, "  SwitchBlade%uName=\"%s\"\n", blade, aszName[blade]);
    fprintf(file, "  SwitchBlade%uFirmwareVersion=\"%s\"\n", blade, aszFirmwareVersion[blade]);
    fprintf(file, "  SwitchBlade%uPhysicalAddress=%s\n", blade, sMAC(abPhysicalAddress[blade]));
    if (MACValid(abServicePortAddress[blade]))
        fprintf(file, "  SwitchBlade%uPhysicalAddressServicePort=%s\n", blade, sMAC(abServicePortAddress[blade]));
    fprintf(file, "\n");
}

void BLADE_COMM_KVM_BLADE_INFO::SCD(FILE* file) const
{
    fprintf(file, "  KVMBlade=\"%s\"", szName);
    if (MACValid(abMAC))
        fprintf(file, ",%s", sMAC(abMAC));
    fprintf(file, "\n");
}

const char* BLADE_COMM_UBMC_INFO::sCabinetStatus(unsigned short status)
{
    return status == 2 ? "Floorstand/DoorOpen" : status == 3 ? "Floorstand/DoorClosed" : "Rack";
}

unsigned short CIPMI_COMM::BladeGetServerBladeInfo(BLADE_COMM_SERVER_BLADE_INFO* info)
{
    if (!BladeChassis(*this))
        return IPMI_RET_SYSID;
    unsigned char id = 0;
    unsigned short ret = Ask(kLun0, 0x18, nullptr, 0, &id, 1);
    if (ret != IPMI_RET_OK)
        return ret;
    info->wCPUBladeID = id;
    info->wNICCount = 0;
    memset(info->abNICInfo, 0xFF, sizeof(info->abNICInfo));
    if (IsSysId(4, 5, 7, 9, 11, 0)) {
        const unsigned char commands[2] = {0x17, 0xD6};
        for (unsigned q = 0; q < 2; ++q) {
            if (q == 1 && info->wNICCount <= 4)
                break;
            unsigned char a[25] = {};
            if (Ask(kLun0, commands[q], nullptr, 0, a, sizeof(a)) != IPMI_RET_OK)
                continue;
            if (q == 0)
                info->wNICCount = std::min<unsigned short>(a[0], kBladeNics);
            for (unsigned k = 0; k < 4; ++k)
                for (unsigned j = 0; j < 6; ++j)
                    info->abNICMAC[4 * q + k][j] = a[6 * k + 6 - j];
        }
    }
    if (IsSysId(11, 12, 14, 0)) {
        for (unsigned short p = 1; p <= kBladeNics && (p == 1 || info->wNICCount >= p); ++p) {
            unsigned char body[2] = {kLanPortQuery, static_cast<unsigned char>(p)};
            unsigned char a[16] = {};
            unsigned short n = sizeof(a);
            if (ExecuteOemCommand(kOemCommandF1, body, sizeof(body), &n, a) != IPMI_RET_OK || n < 11)
                break;
            info->wNICCount = std::min<unsigned short>(a[3], kBladeNics);
            info->abNICInfo[p - 1] = a[4];
            memcpy(info->abNICMAC[p - 1], a + 5, 6);
        }
    }
    memset(info->aszOptionROMBIOSVersion, 0, sizeof(info->aszOptionROMBIOSVersion));
    memset(info->aszPeripheralDeviceFirmwareVersion, 0, sizeof(info->aszPeripheralDeviceFirmwareVersion));
    if (!IsSysId(11, 12, 14, 0))
        return IPMI_RET_OK;
    for (unsigned short m = 0; m < kBladeModules; ++m)
        for (unsigned char v = 0; v < 2; ++v) {
            const unsigned char data[2] = {static_cast<unsigned char>(m), v};
            char* text = v == 0 ? info->aszOptionROMBIOSVersion[m] : info->aszPeripheralDeviceFirmwareVersion[m];
            if (Text(kLun0, 0x90, data, 2, text, kBladeText - 1) == kCompletionBusy) {
                text[0] = 0;
                return IPMI_RET_OK;
            }
        }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::BladeGetManagementBladeInfo(BLADE_COMM_MANAGEMENT_BLADE_INFO* info)
{
    if (!BladeChassis(*this))
        return IPMI_RET_SYSID;
    const unsigned char one[2] = {0x01, 0x00};
    unsigned char a[6] = {};
    unsigned short ret;
    if ((ret = Ask(kLun1, 0x80, nullptr, 0, info->abManagementIP, 4)) != IPMI_RET_OK)
        return ret;
    memset(info->abServiceIP, 0, 4);
    if (Ask(kLun1, 0xE1, one, 2, a, 6) == IPMI_RET_OK)
        memcpy(info->abServiceIP, a + 2, 4);
    if ((ret = Ask(kLun1, 0x81, nullptr, 0, info->abManagementNetmask, 4)) != IPMI_RET_OK)
        return ret;
    memset(info->abServiceNetmask, 0, 4);
    if (Ask(kLun1, 0xE3, one, 2, a, 6) == IPMI_RET_OK)
        memcpy(info->abServiceNetmask, a + 2, 4);
    if ((ret = Ask(kLun1, 0x82, nullptr, 0, info->abGateway, 4)) != IPMI_RET_OK)
        return ret;
    if ((ret = Text(kLun1, 0x83, nullptr, 0, info->szAdministrativeURL, kBladeUrl - 1)) != IPMI_RET_OK)
        return ret;
    for (unsigned short m = 0; m < 2; ++m) {
        unsigned char status = 0;
        if ((ret = AskIndex(0x84, m, &status, 1)) != IPMI_RET_OK)
            return ret;
        info->awStatus[m] = status;
        if ((ret = TextIndex(0x85, m, info->aszDesignation[m], kBladeText - 1)) != IPMI_RET_OK ||
            (ret = TextIndex(0x86, m, info->aszFirmwareVersion[m], kBladeText - 1)) != IPMI_RET_OK ||
            (ret = AskIndex(0x87, m, info->abPhysicalAddress0[m], 6)) != IPMI_RET_OK)
            return ret;
        if (AskIndex(0xF0, m, info->abPhysicalAddress1[m], 6) != IPMI_RET_OK)
            memset(info->abPhysicalAddress1[m], 0xFF, 6);
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::BladeSetAgentIPSettings(const unsigned char* address, const unsigned char* netmask,
                                                   const unsigned char* gateway)
{
    if (!BladeChassis(*this))
        return IPMI_RET_SYSID;
    const unsigned char* values[3] = {address, netmask, gateway};
    for (unsigned i = 0; i < 3; ++i) {
        const unsigned short ret = Ask(kLun1, static_cast<unsigned char>(0xA0 + i), values[i], 4, nullptr, 0);
        if (ret != IPMI_RET_OK)
            return ret;
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::BladeDeleteManagementBladeSEL() { return Ask(kLun1, 0xD3, nullptr, 0, nullptr, 0); }

namespace {
bool NewerControls(const CIPMI_COMM& c) { return c.IsSysId(5, 0) && c.m_DeviceId.DeviceId() >= 2; }

// Values 3 to 7 in both forms: get command, answer bytes, mask of value 4.
struct CONTROL {
    unsigned char bGet;
    unsigned char bSet;
    unsigned char bBytes;
};
const CONTROL kControls[8] = {{0x00, 0x01, 2}, {0x02, 0x03, 1}, {0x04, 0x05, 1}, {0x06, 0x07, 1},
                              {0x08, 0x09, 1}, {0x0A, 0x0B, 1}, {0x10, 0x11, 2}, {0x14, 0x15, 1}};
const unsigned char kSetValue7Off = 0x16;
const unsigned char kBlockGet = 0x68, kBlockSet = 0x69, kBlockSetPrefix = 0x90;
const unsigned char kFlagGet = 0x6A, kFlagSet = 0x6B;
}  // namespace

unsigned short CIPMI_COMM::BladeGetSmCtrl(BLADE_COMM_SM_CTRL* ctrl)
{
    if (!IsSysId(4, 5, 0))
        return IPMI_RET_SYSID;
    unsigned short ret;
    unsigned first = 0;
    if (NewerControls(*this)) {
        unsigned char block[10] = {}, flag[2] = {};
        if ((ret = Ask(kLun0, kBlockGet, nullptr, 0, block, sizeof(block))) != IPMI_RET_OK)
            return ret;
        ctrl->awValue[0] = IpmiGet16(block + 3);
        ctrl->awValue[2] = block[0] & 7;
        if ((ret = Ask(kLun0, kFlagGet, nullptr, 0, flag, sizeof(flag))) != IPMI_RET_OK)
            return ret;
        ctrl->awValue[1] = flag[0] & 1;
        first = 3;
    }
    for (unsigned v = first; v < 8; ++v) {
        unsigned char a[2] = {};
        if ((ret = Ask(kLun0, kControls[v].bGet, nullptr, 0, a, kControls[v].bBytes)) != IPMI_RET_OK)
            return ret;
        ctrl->awValue[v] = kControls[v].bBytes == 2 ? IpmiGet16(a) : v == 4 ? (a[0] & 7) : a[0];
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::BladeSetSmCtrl(const BLADE_COMM_SM_CTRL* ctrl)
{
    if (!IsSysId(4, 5, 0))
        return IPMI_RET_SYSID;
    unsigned short ret;
    unsigned first = 0;
    if (NewerControls(*this)) {
        // The bytes the values leave open are sent back as the controller has them.
        unsigned char set[11] = {kBlockSetPrefix}, flag[3] = {0x02, 0, 0}, current[2] = {};
        if ((ret = Ask(kLun0, kBlockGet, nullptr, 0, set + 1, 10)) != IPMI_RET_OK)
            return ret;
        set[1 + 3] = static_cast<unsigned char>(ctrl->awValue[0] & 0xFF);
        set[1 + 4] = static_cast<unsigned char>(ctrl->awValue[0] >> 8);
        set[1] = static_cast<unsigned char>((set[1] & 0xF8) | (ctrl->awValue[2] & 7));
        if ((ret = Ask(kLun0, kBlockSet, set, sizeof(set), nullptr, 0)) != IPMI_RET_OK)
            return ret;
        if ((ret = Ask(kLun0, kFlagGet, nullptr, 0, current, sizeof(current))) != IPMI_RET_OK)
            return ret;
        flag[1] = static_cast<unsigned char>(ctrl->awValue[1]);
        flag[2] = current[1];
        if ((ret = Ask(kLun0, kFlagSet, flag, sizeof(flag), nullptr, 0)) != IPMI_RET_OK)
            return ret;
        first = 3;
    }
    for (unsigned v = first; v < 8; ++v) {
        unsigned char data[2] = {static_cast<unsigned char>(ctrl->awValue[v] & 0xFF),
                                 static_cast<unsigned char>(ctrl->awValue[v] >> 8)};
        if (v == 7)
            ret = Ask(kLun0, ctrl->awValue[7] != 0 ? kControls[7].bSet : kSetValue7Off, nullptr, 0, nullptr, 0);
        else
            ret = Ask(kLun0, kControls[v].bSet, data, kControls[v].bBytes, nullptr, 0);
        if (ret != IPMI_RET_OK)
            return ret;
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::BladeGetSystemTime(unsigned long* local, unsigned long* gmt)
{
    unsigned char a[4] = {};
    unsigned short ret = Ask(kLun1, 0xC1, nullptr, 0, a, 4);
    if (ret != IPMI_RET_OK)
        return ret;
    *local = IpmiGet32(a);
    if ((ret = Ask(kLun1, 0xC3, nullptr, 0, a, 4)) != IPMI_RET_OK)
        return ret;
    *gmt = IpmiGet32(a);
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::BladeSetSystemTime(unsigned long local, unsigned long gmt)
{
    unsigned char a[4];
    IpmiPut32(a, static_cast<uint32_t>(local));
    const unsigned short ret = Ask(kLun1, 0xC0, a, 4, nullptr, 0);
    if (ret != IPMI_RET_OK)
        return ret;
    IpmiPut32(a, static_cast<uint32_t>(gmt));
    return Ask(kLun1, 0xC2, a, 4, nullptr, 0);
}

unsigned short CIPMI_COMM::BladeGetSystemPowerSupplyInfo(BLADE_COMM_SYSTEM_POWERSUPPLY_INFO* info)
{
    unsigned short supplies = 0, fans = 0, sensors = 0;
    if (!Units(*this, &supplies, &fans, &sensors))
        return IPMI_RET_SYSID;
    info->wUnits = supplies;
    unsigned char b = 0;
    info->wSystemStatus = Ask(kLun1, 0x88, nullptr, 0, &b, 1) == IPMI_RET_OK ? b : kNA;
    info->wRedundancy = Ask(kLun1, 0x89, nullptr, 0, &b, 1) == IPMI_RET_OK ? b : kNA;
    for (unsigned short u = 0; u < supplies; ++u) {
        info->awUnitStatus[u] = Status(0x8A, u, 1);
        TextIndex(0xF1, u, info->aszFirmwareVersion[u], 4);
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::BladeGetSystemFanInfo(BLADE_COMM_SYSTEM_FAN_INFO* info)
{
    unsigned short supplies = 0, fans = 0, sensors = 0;
    if (!Units(*this, &supplies, &fans, &sensors))
        return IPMI_RET_SYSID;
    info->wFans = fans;
    for (unsigned short f = 0; f < fans; ++f) {
        info->awStatus[f] = Status(0x8B, f, 6);
        TextIndex(0x8C, f, info->aszDesignation[f], kBladeText - 1);
        TextIndex(0x8D, f, info->aszIdentification[f], kBladeText - 1);
        info->awCurrentSpeed[f] = Word(0x8E, f);
        info->awNormalMaxSpeed[f] = Word(0x8F, f);
        info->awCurrentMaxSpeed[f] = Word(0x90, f);
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::BladeEnableFanTest()
{
    if (!IsSysId(12, 14, 16, 0))
        return IPMI_RET_SYSID;
    const unsigned char on = 0x01;
    return Ask(kLun1, 0xF3, &on, 1, nullptr, 0);
}

unsigned short CIPMI_COMM::BladeGetSystemTemperatureInfo(BLADE_COMM_SYSTEM_TEMPERATURE_INFO* info)
{
    unsigned short supplies = 0, fans = 0, sensors = 0;
    if (!Units(*this, &supplies, &fans, &sensors))
        return IPMI_RET_SYSID;
    info->wSensors = sensors;
    for (unsigned short t = 0; t < sensors; ++t) {
        info->awStatus[t] = Status(0x91, t, 5);
        TextIndex(0x92, t, info->aszDesignation[t], kBladeText - 1);
        info->awWarning[t] = Byte(0x93, t);
        info->awCritical[t] = Byte(0x94, t);
        info->awValue[t] = Byte(0x95, t);
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::BladeGetSystemChassisInfo(BLADE_COMM_SYSTEM_CHASSIS_INFO* info)
{
    if (!IsSysId(4, 5, 7, 9, 11, 0))
        return IPMI_RET_SYSID;
    for (unsigned short s = 0; s < 2; ++s) {
        unsigned char b = 0;
        unsigned short ret = AskIndex(0x97, s, &b, 1);
        if (ret != IPMI_RET_OK)
            return ret;
        info->awIntrusion[s] = b;
        if ((ret = TextIndex(0x98, s, info->aszDesignation[s], kBladeText - 1)) != IPMI_RET_OK)
            return ret;
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::BladeGetSwitchBladeInfo(BLADE_COMM_SWITCH_BLADE_INFO* info)
{
    if (!BladeChassis(*this))
        return IPMI_RET_SYSID;
    info->wBlades = IsSysId(12, 14, 16, 0) ? 8 : 4;
    for (unsigned short b = 0; b < info->wBlades; ++b) {
        TextIndex(0x99, b, info->aszName[b], kBladeUrl - 1);
        info->awStatus[b] = Status(0x9A, b, 1);
        TextIndex(0x9B, b, info->aszFirmwareVersion[b], kBladeText - 1);
        if (AskIndex(0x9C, b, info->abPhysicalAddress[b], 6) != IPMI_RET_OK)
            memset(info->abPhysicalAddress[b], 0xFF, 6);
        if (AskIndex(0xF2, b, info->abServicePortAddress[b], 6) != IPMI_RET_OK)
            memset(info->abServicePortAddress[b], 0xFF, 6);
        if (AskIndex(0x9D, b, info->abIP[b], 4) != IPMI_RET_OK)
            memset(info->abIP[b], 0xFF, 4);
        TextIndex(0x9E, b, info->aszAdministrativeURL[b], kBladeUrl - 1);
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::BladeGetKVMBladeInfo(BLADE_COMM_KVM_BLADE_INFO* info)
{
    if (!IsSysId(4, 5, 7, 9, 11, 0))
        return IPMI_RET_SYSID;
    memset(info->abMAC, 0, sizeof(info->abMAC));
    const unsigned short ret = Text(kLun1, 0xD7, nullptr, 0, info->szName, kBladeText - 1);
    if (ret != IPMI_RET_OK)
        return ret;
    if (Ask(kLun1, 0xD9, nullptr, 0, info->abMAC, 6) != IPMI_RET_OK)
        memset(info->abMAC, 0, sizeof(info->abMAC));
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::BladeGetuBMCInfo(BLADE_COMM_UBMC_INFO* info)
{
    if (!IsSysId(12, 14, 16, 0))
        return IPMI_RET_SYSID;
    for (unsigned short i = 0; i < kUbmcControllers; ++i) {
        const unsigned short address = static_cast<unsigned short>(kUbmcFirst + 2 * i);
        if (GetDeviceID(address, &info->aDeviceId[i]) != IPMI_RET_OK)
            continue;
        if (info->aDeviceId[i].SysId() != kUbmcSysId)
            continue;
        unsigned char data[8] = {kCabinetSensor};
        unsigned short length = sizeof(data);
        const unsigned short ret =
            ExecuteCommand(kCabinetController, IPMI_NETFN_SENSOR, ipmicmd::kGetSensorReading, 1, &length, data);
        if (ret != IPMI_RET_OK)
            return ret;
        info->wCabinetStatus = length >= 3 ? (data[2] & 3) : 0;
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::BladeSensorStatus(unsigned short sensorType, unsigned short, unsigned short,
                                             unsigned char d1, unsigned char d2, unsigned char d3)
{
    if (!BladeChassis(*this))
        return 1;
    if (m_pszStatusText == nullptr) {
        m_pszStatusText = new (std::nothrow) char[kSensorStatusRoom]();
        if (m_pszStatusText == nullptr)
            return 1;
    }
    char* s = m_pszStatusText;
    if (sensorType == 0x0C) {
        if (d1 == 0xA0)
            StatusAppend(s, "-%uErrors/DIMM%uRow%u", d2, d3 >> 3, d3 & 7u);
        else if (d1 == 0xA1)
            StatusAppend(s, "-%uErrors/Row%u", d2, d3);
        else if ((d1 & 0xF0) == 0xB0) {
            if (d2 & 0x80)
                StatusAppend(s, "-MemoryExtensionBoard%u/Row%u", (d2 >> 4) & 7u, d2 & 0x0Fu);
            else
                StatusAppend(s, "-Motherboard/Row%u", d2 & 0x0Fu);
        }
    } else if (sensorType == 0x0F && d1 == 0xA0) {
        switch (d2) {
        case 0x09: StatusSet(s, "POSTError-CMOSChecksumFailed"); break;
        case 0x28: StatusSet(s, "POSTError-DIMMTypeMismatch-DIMM%u", d3); break;
        case 0x70: {
            static const char* const kCpu[] = {nullptr,
                                               nullptr,
                                               "POSTError-CPU1FrequencyChanged",
                                               "POSTError-CPU1/2FrequencyMismatch",
                                               "POSTError-CPU1/2SteppingMismatch",
                                               "POSTError-CPU1/2SystemBusFrequencyMismatch",
                                               "POSTError-CPU1/2CacheSizeMismatch",
                                               "POSTError-CPU1FrequencyChanged"};
            if (d3 < 8 && kCpu[d3] != nullptr)
                StatusSet(s, "%s", kCpu[d3]);
            break;
        }
        case 0x98: {
            StatusSet(s, "POSTError-BootOptionFail");
            const char* const kBoot[] = {nullptr, "-PXELAN1",      "-PXELAN2",     nullptr,
                                         nullptr, "-AddInPCILAN1", "-AddInPCILAN2"};
            if (d3 < 7 && kBoot[d3] != nullptr)
                StatusAppend(s, "%s", kBoot[d3]);
            break;
        }
        case 0xC3:
            StatusSet(s, "POSTError-PCIDeviceError");
            if (d3 == 3)
                StatusAppend(s, "-OnBoard");
            else if (d3 == 4)
                StatusAppend(s, "-AddIn");
            break;
        default: StatusSet(s, "POSTError-Code=0x%02X", d2); break;
        }
    } else if (sensorType == 0x0F && d1 == 0xE0) {
        if (d3 == 0x3E)
            StatusSet(s, "HotSpareNotAvailable");
        else if (d3 == 0x3F)
            StatusSet(s, "MemoryMirrorNotAvailable");
    } else if (sensorType == 0x0F && d1 == 0xE2 && d2 == 2 && d3 < 5) {
        static const char* const kDisks[] = {"-Ok", "-SAS HDD not supported by SATA Controller",
                                             "-mixed SATA/SAS HDD not supported", "-SAS HDD inhibits power on",
                                             "-mixed SATA/SAS HDD inhibits power on"};
        StatusAppend(s, "%s", kDisks[d3]);
    } else if (sensorType == 0x13 && (d1 == 0xA4 || d1 == 0xA5)) {
        StatusAppend(s, "-Bus%uDev%uFct%u", d2, d3 >> 3, d3 & 7u);
    } else if (sensorType == 0xC0) {
        static const char* const kBus[] = {"SMBUSError", "IPMBError", "IMBError", "FSBError"};
        if (d2 < 4)
            StatusSet(s, "%s", kBus[d2]);
    }
    return 0;
}
