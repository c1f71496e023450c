// The command layer of bmcprobe: every IPMI command goes through ExecuteCommand.
#pragma once

#include <cstdint>

#include "CIPMI_INTERFACE.h"
#include "IpmiDeviceId.h"
#include "IpmiSelRecords.h"

// Result words of the command layer (the transport's words are in CIPMI_INTERFACE.h).
enum : unsigned short {
    IPMI_RET_HANDLER = 0x55,
    IPMI_RET_FAILED = 0xFF,
    IPMI_RET_MEMORY = 0x7000,
    IPMI_RET_CONVERT = 0x7001,
    IPMI_RET_NOT_EEPROM = 0x7002,
    IPMI_RET_NOT_FRU = 0x7003,
    IPMI_RET_FILE = 0x7004,
    IPMI_RET_SYSID = 0x7005,
    IPMI_RET_SDR_FULL = 0x7006,
    IPMI_RET_TOO_MUCH = 0x7007,
    IPMI_RET_SMS = 0x7100,
};

enum : unsigned short {
    IPMI_NETFN_CHASSIS = 0x00,
    IPMI_NETFN_SENSOR = 0x10,
    IPMI_NETFN_APP = 0x18,
    IPMI_NETFN_STORAGE = 0x28,
    IPMI_NETFN_TRANSPORT = 0x30,
    IPMI_NETFN_OEM = 0xB8,
};

const unsigned short kSdrSlotSize = 65;
const unsigned short kNoAcpiState = 0xFFFF;

class CIPMI_COMM {
public:
    CIPMI_COMM();
    ~CIPMI_COMM();
    CIPMI_COMM(const CIPMI_COMM&) = delete;
    CIPMI_COMM& operator=(const CIPMI_COMM&) = delete;

    void Init();

    unsigned short ExecuteCommand(unsigned short netFnLun, unsigned short command, unsigned short requestLength,
                                  unsigned short* responseLength, unsigned char* data);
    unsigned short ExecuteCommand(unsigned short targetAddress, unsigned short netFnLun, unsigned short command,
                                  unsigned short requestLength, unsigned short* responseLength,
                                  unsigned char* data);
    unsigned short ExecuteCommandSingle(unsigned short targetAddress, unsigned short netFnLun,
                                        unsigned short command, unsigned short requestLength,
                                        unsigned short* responseLength, unsigned char* data);
    unsigned short ExecuteCommandIpmbOverLan(unsigned short targetAddress, unsigned short netFnLun,
                                             unsigned short command, unsigned short requestLength,
                                             unsigned short* responseLength, unsigned char* data);
    unsigned short ExecuteCommandIpmbFromSMS(unsigned short targetAddress, unsigned short netFnLun,
                                             unsigned short command, unsigned short requestLength,
                                             unsigned short* responseLength, unsigned char* data);

    static unsigned char ZeroChecksum(const unsigned char* bytes, unsigned short count);
    // A list of system ids ending with 0.
    bool IsSysId(unsigned short systemId, ...) const;

    // Basic controller commands.
    unsigned short GetDeviceID(unsigned short targetAddress, IPMI_DEVICE_ID* record);
    void ColdReset();
    unsigned short WarmReset();
    unsigned short ChassisControl(unsigned short control);
    unsigned short GetChassisStatus(unsigned long* status);
    unsigned short ChassisIdentify(unsigned short interval);
    unsigned short SetPowerRestorePolicy(unsigned short policy);
    unsigned short StopWatchdogTimer();
    unsigned short GetPOHCounter(unsigned long* minutes);
    static const char* sPOHCounter(unsigned long minutes);
    void GetDeviceGUID(IPMI_GUID* guid);
    unsigned short GetSystemGUID(IPMI_GUID* guid);
    unsigned short EnableMessageChannelReceive();
    void SetACPIPowerState(unsigned short systemState, unsigned short deviceState);
    unsigned short GetACPIPowerState(unsigned short* systemState, unsigned short* deviceState);

    // The maker's OEM command form and configuration space.
    static const char* sOtSensorType(unsigned short type);
    unsigned short ExecuteOemCommand(unsigned short command, const unsigned char* body, unsigned short bodyLength,
                                     unsigned short* answerLength, unsigned char* answer);
    unsigned short VumiReadConfigSpace(unsigned short valueId, unsigned short objectIndex, unsigned short* length,
                                       unsigned char* data);
    unsigned short VumiWriteConfigSpace(unsigned short valueId, unsigned short objectIndex, unsigned short length,
                                        unsigned char* data);
    const char* OstrelGetFirmwareBuild();
    static const char* sConfPowerControlMode(unsigned short mode);

    IPMI_DEVICE_ID m_DeviceId;

    unsigned short m_wSysId;
    unsigned short m_wSdrCount;
    unsigned char (*m_pSdrList)[kSdrSlotSize];
    IPMI_SEL_INFO m_SelInfo;
    IPMI_SEL_ALLOCATION_INFO m_SelAllocationInfo;
    unsigned char (*m_pSelEntries)[16];
    char* m_pszSelLine;
    unsigned short m_wChannelCount;
    unsigned char (*m_pChannelList)[9];
    unsigned short m_wUserCount;
    char (*m_pUserNames)[17];
    unsigned short m_wSelSeverity;
    unsigned short m_wConfigSpaceDefsRead;
    void* m_pConfigSpaceOutputIndex;
    void* m_pConfigSpaceData;
    char* m_pszStatusText;
    unsigned short m_wSavedAcpiState;
};
