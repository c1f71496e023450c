// The command layer of bmcprobe: every IPMI command goes through ExecuteCommand.
#pragma once

#include <cstdint>

#include "CIPMI_INTERFACE.h"
#include "IpmiDeviceId.h"
#include "IpmiLocatorRecords.h"
#include "IpmiOemRecords.h"
#include "IpmiPmbusInventory.h"
#include "IpmiSelRecords.h"
#include "IpmiSensorRecords.h"
#include "OemBlade.h"
#include "OemEventLog.h"
#include "OemFanControl.h"
#include "OemFirmwareNetwork.h"
#include "OemInventory.h"
#include "OemPicInventory.h"
#include "OemStatusSignals.h"

// Result words of the command layer (the transport's words are in CIPMI_INTERFACE.h).
enum : unsigned short {
    // Each word below names a failure of this layer, apart from the completion codes a controller
    // sends; those reach callers as IPMI_RET_CC_BASE plus the code.
    IPMI_RET_HANDLER = 0x55,
    IPMI_RET_FAILED = 0xFF,
    // ExecuteCommand and both bridging methods allocate with nothrow and return this word before
    // sending the request, so a failed allocation raises no exception. Retryable does not list it,
    // so it ends the command at once.
    IPMI_RET_MEMORY = 0x7000,
    IPMI_RET_CONVERT = 0x7001,
    IPMI_RET_NOT_EEPROM = 0x7002,
    IPMI_RET_NOT_FRU = 0x7003,
    IPMI_RET_FILE = 0x7004,
    IPMI_RET_SYSID = 0x7005,
    IPMI_RET_SDR_FULL = 0x7006,
    IPMI_RET_TOO_MUCH = 0x7007,
    // A bridged exchange through the controller's receive queue ended without a usable answer:
    // either the receive flag stayed clear for 100 polls, or the fetched message did not belong to
    // the request. It is not retried.
    IPMI_RET_SMS = 0x7100,
};

// Sensor status words.
enum : unsigned short {
    SENSOR_NOT_READ = 0x8000,
    SENSOR_NOT_PRESENT = 0x8001,
    SENSOR_SCANNING_DISABLED = 0x8002,
    SENSOR_ENTITY_ABSENT = 0x8003,
    SENSOR_ENTITY_DISABLED = 0x8004,
    SENSOR_NO_ANSWER = 0x8005,
    SENSOR_UNAVAILABLE = 0x8006,
    SENSOR_OK = 0x8010,
    SENSOR_UNR = 0x8011,
    SENSOR_LNR = 0x8012,
    SENSOR_UC = 0x8013,
    SENSOR_LC = 0x8014,
    SENSOR_UNC = 0x8015,
    SENSOR_LNC = 0x8016,
    SENSOR_FROM_EVENT = 0x8020,
};

// The values are six-bit IPMI network functions shifted left by two, which leaves the low two bits
// for the LUN. App is function 06h: 06h << 2 = 18h. The OEM function 2Eh gives B8h. LUN 1 of
// storage is 28h | 1 = 29h, so a comparison meant to hold for any LUN masks with FCh first, as
// Retryable does.
enum : unsigned short {
    IPMI_NETFN_CHASSIS = 0x00,
    IPMI_NETFN_SENSOR = 0x10,
    IPMI_NETFN_APP = 0x18,
    IPMI_NETFN_STORAGE = 0x28,
    IPMI_NETFN_TRANSPORT = 0x30,
    IPMI_NETFN_OEM = 0xB8,
};

// Width of one row of m_pSdrList. Records of different lengths share this fixed slot, so record i
// starts at byte 65 * i, record 3 at byte 195. A record longer than its slot would run into the
// next one.
const unsigned short kSdrSlotSize = 65;
// Room of the sensor status text that sSensorStatus builds and the OEM texts edit.
const unsigned short kSensorStatusRoom = 256;
// SEL records have a fixed length in IPMI, so entry i of m_pSelEntries starts at byte 16 * i and
// needs no length of its own.
const unsigned short kSelEntrySize = 16;

// The fields start at zero, so an object given to SetUserAccess without further setup carries
// zeros and not stray stack bytes. To change one setting and keep the rest, fill the object with
// GetUserAccess first.
struct IPMI_USER_ACCESS {
    unsigned short wPrivilegeLimit = 0;
    unsigned short wIpmiMessaging = 0;
    unsigned short wLinkAuthentication = 0;
    unsigned short wCallbackOnly = 0;
};
// Marks m_wSavedAcpiState as holding nothing. Zero cannot serve, because 00h is a real state (S0,
// working) that the destructor would then send. FFFFh lies above any state byte, and the
// destructor tests with a plain less-than.
const unsigned short kNoAcpiState = 0xFFFF;

// The last command that ExecuteCommand sent, with its result: what a failed operation names.
struct IPMI_LAST_REQUEST {
    // Kept as the caller passed it, LUN bits included. For a bridged command this is the inner
    // command and not the Send Message around it, because the outermost ExecuteCommand writes the
    // record last.
    unsigned short wNetFnLun = 0;
    unsigned short wCommand = 0;
    // Result of the final try; busy answers before it are not kept. The three fields change
    // together after the retry loop, and keep their old values when ExecuteCommand cannot allocate
    // its copy.
    unsigned short wResult = 0;
};

// Declared without a definition because this header uses the type through pointers alone. Code
// that touches the fields has to include the wire layouts itself.
struct IPMI_SEND_MESSAGE_REQUEST;
struct IPMI_COMM_OSTREL_CONFIGSPACE_ID;
// The void* is the place for the context that OtEnumerateConfigSpaceValues takes beside the
// callback, so a callback can reach its caller's state without a global.
typedef unsigned short (*CONFIGSPACE_ID_CALLBACK)(IPMI_COMM_OSTREL_CONFIGSPACE_ID*, void*);

// Holds what a session has learned from a controller (SDR list, SEL entries, channels, users) next
// to the methods that send the commands. Methods that can fail mostly return a result word and put
// data into caller buffers. The lists and texts are raw arrays owned by the object and freed in
// its destructor. They and m_LastRequest are plain members without a lock, so calls from two
// threads would overwrite each other's state.
class CIPMI_COMM {
public:
    CIPMI_COMM();
    // Besides freeing the arrays it may send a command: a power state saved during bridging is
    // written back to the controller. That takes effect only while the transport can still reach
    // it.
    ~CIPMI_COMM();
    // A copy would hold the same raw pointers, so the second destructor would free the arrays
    // again and send the saved power state twice.
    CIPMI_COMM(const CIPMI_COMM&) = delete;
    CIPMI_COMM& operator=(const CIPMI_COMM&) = delete;

    // Sets the owning pointers to null without freeing what they point to. Call it only while the
    // object owns no buffers, as the constructor does; after lists have been loaded it would lose
    // them.
    void Init();

    // data and responseLength work in both directions. On entry data holds requestLength request
    // bytes and *responseLength the room for the answer; on return the answer has replaced the
    // request and *responseLength is its length. The buffer must fit the longer of the two: a
    // 4-byte request with an 18-byte answer needs 18 bytes. Callers that reuse the buffer have to
    // fill in the request again.
    unsigned short ExecuteCommand(unsigned short netFnLun, unsigned short command, unsigned short requestLength,
                                  unsigned short* responseLength, unsigned char* data);
    // The target decides the path: the controller's own address goes straight to the transport,
    // another address is bridged over IPMB. A bridged command that wraps itself in a Send Message
    // also needs a non-null responseLength, even when no answer data is expected.
    unsigned short ExecuteCommand(unsigned short targetAddress, unsigned short netFnLun, unsigned short command,
                                  unsigned short requestLength, unsigned short* responseLength, unsigned char* data);
    // One try, with no retry, no restored request buffer and no entry in m_LastRequest.
    // ExecuteCommandIpmbOverLan sends through it so that two retry loops do not multiply. Code
    // that wants busy answers handled uses ExecuteCommand.
    unsigned short ExecuteCommandSingle(unsigned short targetAddress, unsigned short netFnLun, unsigned short command,
                                        unsigned short requestLength, unsigned short* responseLength,
                                        unsigned char* data);
    // The path for another IPMB device when the transport is a LAN session. The inner answer comes
    // back as the answer to the Send Message itself, so there is nothing to poll for.
    unsigned short ExecuteCommandIpmbOverLan(unsigned short targetAddress, unsigned short netFnLun,
                                             unsigned short command, unsigned short requestLength,
                                             unsigned short* responseLength, unsigned char* data);
    // The path for a transport that is neither LAN nor local. The reply lands in the controller's
    // receive queue and has to be fetched from there. The exchange flushes that queue first, so
    // two exchanges running at once could discard each other's replies.
    unsigned short ExecuteCommandIpmbFromSMS(unsigned short targetAddress, unsigned short netFnLun,
                                             unsigned short command, unsigned short requestLength,
                                             unsigned short* responseLength, unsigned char* data);

    // Send Message data for a request to another IPMB device, from this controller's address.
    static void BuildSendMessage(IPMI_SEND_MESSAGE_REQUEST* send, unsigned char channel, unsigned short targetAddress,
                                 unsigned short netFnLun, unsigned char rqSeqLun, unsigned short command,
                                 unsigned short requestLength, const unsigned char* data);

    static unsigned char ZeroChecksum(const unsigned char* bytes, unsigned short count);
    // A list of system ids ending with 0.
    bool IsSysId(unsigned systemId, ...) const;

    // Basic controller commands.
    unsigned short GetDeviceID(unsigned short targetAddress, IPMI_DEVICE_ID* record);
    // ExecuteCommand sends a cold or warm reset once, whatever the result. A controller that goes
    // down before it answers would otherwise be reset again by each retry.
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
    // The arguments are the two state bytes of the IPMI command. Bit 7 tells the controller to
    // take the state in bits 0 to 6; a byte without it leaves that state unchanged. A saved state
    // 00h therefore goes out as 80h, and 7Fh for the device changes nothing.
    void SetACPIPowerState(unsigned short systemState, unsigned short deviceState);
    // ExecuteCommandSingle passes null for deviceState, so a missing output pointer has to be
    // accepted here. The system state is expected without bit 7, which the destructor adds when it
    // sends the state back.
    unsigned short GetACPIPowerState(unsigned short* systemState, unsigned short* deviceState);

    // The maker's OEM command form and configuration space.
    static const char* sOtSensorType(unsigned short type);
    // Request and answer have separate buffers, and body is const, unlike in ExecuteCommand, where
    // the answer overwrites the request.
    unsigned short ExecuteOemCommand(unsigned short command, const unsigned char* body, unsigned short bodyLength,
                                     unsigned short* answerLength, unsigned char* answer);
    unsigned short VumiReadConfigSpace(unsigned short valueId, unsigned short objectIndex, unsigned short* length,
                                       unsigned char* data);
    unsigned short VumiWriteConfigSpace(unsigned short valueId, unsigned short objectIndex, unsigned short length,
                                        unsigned char* data);
    const char* OstrelGetFirmwareBuild();
    IPMI_SDR_TYPE_C0H_22H_SDR_VERSION* VumiGetSDRRVersion();
    static const char* sConfPowerControlMode(unsigned short mode);

    // Extended I2C access on the controller's private buses.
    unsigned short OtExtendedMasterWriteRead(unsigned short port, unsigned short slaveAddress,
                                             unsigned short writeCount, unsigned short readCount, unsigned char* write,
                                             unsigned char* read);
    // No length is passed, so the buffer must have room for the whole part: a 24C02 holds 2 Kbit,
    // that is 256 bytes.
    unsigned short OtReadIdProm24C02(unsigned short port, unsigned short address, unsigned char* buffer);
    unsigned short OtWriteIdProm24C02(unsigned short port, unsigned short address, unsigned char* buffer);
    unsigned short OtGetPMBusInfo(PMBUS_INVENTORY_INFO* info);

    // Configuration-space enumeration and its definition files (the output index set and the table).
    struct CONFIGSPACE_OUTPUT_INDEX_SET;
    // Both nested types are opaque here. Deleting an incomplete type would skip its destructor, so
    // the objects are released through ReleaseConfigSpaceDefinitions and not with a delete in the
    // class destructor.
    struct HTM_CONFIGSPACE_DATA;
    unsigned short OtEnumerateConfigSpaceValues(CONFIGSPACE_ID_CALLBACK callback, void* context);
    unsigned short DebOtEnumerateConfigSpaceValues(CONFIGSPACE_ID_CALLBACK callback);
    unsigned short ReadOutputIndexSet();
    unsigned short ReadConfigSpacehtm();
    void OutputHtmColumn(unsigned short valueId);
    void OutputHtmAdd(unsigned short valueId);
    // The destructor calls this unconditionally, also when no definitions were read, so it has to
    // cope with both pointers being null.
    void ReleaseConfigSpaceDefinitions();
    static void Chomp(char* line);
    static void TrimLeft(char* line);
    // size: the room of text, its terminator included; a replacement that does not fit is not made.
    static void StrChange(char* text, const char* from, const char* to, unsigned short size = 2048);

    // Reset to default and controller maintenance.
    unsigned short OstrelResetNonVolatileConfig();
    unsigned short OstrelResetConfigSpace();
    unsigned short OstrelSetFactorySettings();
    unsigned short OstrelTestCLI(char* command, unsigned short size, char* answer);
    unsigned short OtProductionLineTests(const char* text);
    unsigned short OstrelReadFromMemory(unsigned long address, unsigned long length, unsigned char* buffer);
    unsigned short OstrelMiscControl(unsigned short index, unsigned short* value);
    static const char* sOstrelSDCardStatus(unsigned short value);
    unsigned short OtControlLoggingFunctionality(const char* text, unsigned short* length, unsigned char* data);
    unsigned short OstrelDeleteUserId(unsigned short userId);
    unsigned short OstrelResetToDefault(unsigned short mode);

    // Fan control and fan test.
    unsigned short VumiReadFanMaxSpeed(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* fan, long double* current,
                                       long double* nominal, unsigned short* state);
    unsigned short VumiResetFanNominalMaxSpeed(unsigned short sensorNumber);
    unsigned short VumiStartFanTest();
    unsigned short OstrelGetFANControlPWMValue(unsigned short index, unsigned short* value);
    unsigned short OtGetFanControlParameters(unsigned short* count, IPMI_COMM_OSTREL_FAN_CONTROL_PARAMETERS* entries);
    unsigned short OtSetFanControlParameters(unsigned short index, IPMI_COMM_OSTREL_FAN_CONTROL_PARAMETERS* entry);
    unsigned short OtResetFanControlParametersToDefaultValues();
    unsigned short OstrelGetDynamicFantestInfo(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* fan, unsigned short objectIndex,
                                               IPMI_COMM_OSTREL_DYNAMIC_FANTEST_INFO* info);
    IPMI_SDR_TYPE_C0H_2CH_FAN_CONTROL_EXTENSION* OtFindFanControlExtension(unsigned short sdr03Index);
    unsigned short OstrelWaitForFanTestReady(unsigned short wanted);
    static const char* sOstrelFanTestStatus(unsigned short state);

    // LEDs and component status signals.
    unsigned short VumiGetLEDStatus(unsigned short* identify, unsigned short* error);
    unsigned short VumiSetLEDStatus(unsigned short identify, unsigned short error);
    static const char* sVumiLEDStatus(unsigned short state);
    unsigned short VumiGetComponentStatusSignals(unsigned short* count,
                                                 IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL* signals);
    unsigned short VumiSetComponentStatusSignal(IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL* signal);
    unsigned short VumiSetResetCSSTestmode(unsigned short mode);

    // Microcontroller inventory.
    static bool OtIsPic(unsigned short deviceType, unsigned short entityId);
    unsigned short OtGetPicInfos(IPMI_COMM_VUMI_PIC_INFO_LIST& list);
    unsigned short OtGetPicInfoSdr10h(IPMI_COMM_VUMI_PIC_INFO_LIST& list);
    unsigned short OtGetPicInfoSdr11h(IPMI_COMM_VUMI_PIC_INFO_LIST& list);
    unsigned short OtGetPicVersionInfo(IPMI_COMM_VUMI_PIC_INFO_LIST& list);
    unsigned short OtGetPicInfoI2C(IPMI_COMM_VUMI_PIC_INFO_LIST& list);
    unsigned short OtGetPicInfoAddon(unsigned char slaveAddress, unsigned char bus, const unsigned char* registers,
                                     unsigned char* data);

    // Firmware images, TFTP flash, system display and network settings.
    unsigned short OstrelSetFirmwareSelector(unsigned short selector);
    unsigned short OstrelGetFirmwareSelector(unsigned short* selector, unsigned short* running);
    // Two records, EEPROM 0 first.
    unsigned short OstrelGetEEPROMVersions(IPMI_COMM_OSTREL_EEPROM_VERSION* versions);
    unsigned short StartObmxTFTPFlash(unsigned short select);
    unsigned short GetObmxTFTPFlashStatus(unsigned short* status, unsigned short* progress);
    unsigned short WriteToSystemDisplay(unsigned short line, char* text);
    unsigned short VumiGetLANConfigParm(unsigned short channel, unsigned short parameter, unsigned short setSelector,
                                        unsigned short* length, unsigned char* data);
    unsigned short OstrelGetIPv6Info(IPMI_COMM_OSTREL_IPV6_CONFIG* config);
    unsigned short OtSetManagementLanMacAddress(const char* mac, unsigned short lan);

    // Memory, CPU and PCI inventory.
    unsigned short OstrelGetMemoryModuleInfo(unsigned short* count, IPMI_COMM_OSTREL_MEMORY_MODULE_INFO* modules);
    unsigned short OstrelGetMemorySPDData(unsigned short module, unsigned char* spd);
    unsigned short OtGetCPUInfo(unsigned short* count, IPMI_COMM_OSTREL_CPU_INFO* cpus);
    unsigned short OtGetPCIDeviceInfo(unsigned short* count, IPMI_COMM_OSTREL_PCI_DEVICE_INFO* devices,
                                      unsigned char* slotMapping);

    // Lifecycle-management functions and the internal event log.
    unsigned short OtListVantraFunctions(unsigned short* count, IPMI_COMM_OSTREL_VANTRA_FUNCTION* functions);
    unsigned short OtGetiELInfo(IPMI_COMM_OSTREL_IEL_INFO* info);
    unsigned short OtInterpretiELSELEntryAsText(unsigned short index, IPMI_COMM_OSTREL_IEL_SEL_ENTRY_AS_TEXT* entry);

    // The blade-chassis family (NetFn 30h); 7005h on system ids outside each method's list.
    unsigned short BladeGetServerBladeInfo(BLADE_COMM_SERVER_BLADE_INFO* info);
    unsigned short BladeGetManagementBladeInfo(BLADE_COMM_MANAGEMENT_BLADE_INFO* info);
    // Three plain byte pointers in the order address, netmask, gateway: the compiler cannot notice
    // a swap, and no lengths are passed.
    unsigned short BladeSetAgentIPSettings(const unsigned char* address, const unsigned char* netmask,
                                           const unsigned char* gateway);
    unsigned short BladeDeleteManagementBladeSEL();
    unsigned short BladeGetSmCtrl(BLADE_COMM_SM_CTRL* ctrl);
    unsigned short BladeSetSmCtrl(const BLADE_COMM_SM_CTRL* ctrl);
    // Local time comes first and GMT second, here and in BladeSetSystemTime. Both have the same
    // type, so exchanged arguments compile without a warning.
    unsigned short BladeGetSystemTime(unsigned long* local, unsigned long* gmt);
    unsigned short BladeSetSystemTime(unsigned long local, unsigned long gmt);
    unsigned short BladeGetSystemPowerSupplyInfo(BLADE_COMM_SYSTEM_POWERSUPPLY_INFO* info);
    unsigned short BladeGetSystemFanInfo(BLADE_COMM_SYSTEM_FAN_INFO* info);
    unsigned short BladeEnableFanTest();
    unsigned short BladeGetSystemTemperatureInfo(BLADE_COMM_SYSTEM_TEMPERATURE_INFO* info);
    unsigned short BladeGetSystemChassisInfo(BLADE_COMM_SYSTEM_CHASSIS_INFO* info);
    unsigned short BladeGetSwitchBladeInfo(BLADE_COMM_SWITCH_BLADE_INFO* info);
    unsigned short BladeGetKVMBladeInfo(BLADE_COMM_KVM_BLADE_INFO* info);
    unsigned short BladeGetuBMCInfo(BLADE_COMM_UBMC_INFO* info);
    // Blade additions to the sensor status text; 1 (nothing done) outside the blade-chassis ids.
    unsigned short BladeSensorStatus(unsigned short sensorType, unsigned short unused1, unsigned short unused2,
                                     unsigned char data1, unsigned char data2, unsigned char data3);

    // Session start, SDR repository and sensors.
    unsigned short Startup();
    unsigned short GetSDRRepository();
    void PatchDeviceRelativeInstances();
    void BuildSdrList(unsigned short sensorType, unsigned short* count, unsigned short* indexes,
                      unsigned short recordTypes);
    IPMI_SDR* GetFruSdr(unsigned long key);
    IPMI_SDR* GetFruSdr(unsigned short entityId, unsigned short instance);
    // There is no range check: index must be below m_wSdrCount, and the list must have been
    // loaded, since the pointer is null after Init. The result points into the list itself, so
    // writes through it change the stored record, and it dangles once the list is reallocated or
    // freed.
    IPMI_SDR* Sdr(unsigned short index) { return reinterpret_cast<IPMI_SDR*>(m_pSdrList[index]); }
    // The overload is chosen by the static pointer type, while a list slot is a plain IPMI_SDR.
    // Check the record type before casting: 01h is a Full record, 02h a Compact one, and their
    // fields lie at different offsets.
    unsigned short GetSensorReading(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* record, unsigned short* status,
                                    long double* value, char** text);
    unsigned short GetSensorReading(IPMI_SDR_TYPE_02H_COMPACT_SENSOR_RECORD* record, unsigned short* status,
                                    long double* value, char** text);
    unsigned short GetPhysicalSecurity(unsigned short* status);
    unsigned short CheckEntityPresence(unsigned short ownerId, unsigned short entityId, unsigned short entityInstance,
                                       unsigned short* status);
    // Takes a Full record because Compact records carry no conversion factors. IPMI defines (M *
    // raw + B * 10^K1) * 10^K2 before linearization: with M = 2, B = 0 and both exponents 0, raw
    // 3Ch (60) stands for 120.
    unsigned short ConvertRawValue(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* record, unsigned char raw, long double* value);
    // Twelve outputs of one type, so the compiler cannot catch a swap. The order is unr, uc, unc,
    // then lnr, lc, lnc, then the six rearm values in the same order. The SENSOR_ words are sorted
    // differently, with upper and lower alternating, so do not index one by the other.
    unsigned short GetSensorThresholds(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* record, long double* unr, long double* uc,
                                       long double* unc, long double* lnr, long double* lc, long double* lnc,
                                       long double* rearmUnr, long double* rearmUc, long double* rearmUnc,
                                       long double* rearmLnr, long double* rearmLc, long double* rearmLnc);
    unsigned short CalculateThreshold(IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD* record, unsigned long goingLowBits,
                                      unsigned char raw, unsigned char positiveHysteresis,
                                      unsigned char negativeHysteresis, long double* value, long double* rearm);
    // Sensor status text (static text buffer of this object).
    char* sSensorStatus(unsigned short sensorType, unsigned short sensorNumber, unsigned short eventType,
                        unsigned short status, unsigned short data1, unsigned short data2, unsigned short data3);

    // The maker's OEM status texts: replace or extend the text in the status buffer.
    void VumiSensorStatus(char* text, unsigned short sensorType, unsigned short sensorNumber, unsigned short eventType,
                          unsigned short stateBits, unsigned char data1, unsigned char data2, unsigned char data3);
    // The room of text is not passed. The caller has to supply a buffer of kSensorStatusRoom
    // bytes, which leaves 255 characters for the old and the added text together.
    void TriskSensorStatus(char* text, unsigned short sensorType, unsigned short eventType, unsigned short stateBits,
                           unsigned char data1, unsigned char data2, unsigned char data3);

    // FRU inventory and serial EEPROMs.
    unsigned short ReadFRUInformation(IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD* locator, unsigned short* length,
                                      unsigned char* data);
    unsigned short WriteFRUInformation(IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD* locator, unsigned short length,
                                       unsigned char* data);
    unsigned short ReadFRUInventoryData(unsigned short targetAddress, unsigned short lun, unsigned short fruDeviceId,
                                        unsigned short* length, unsigned char* data);
    unsigned short WriteFRUInventoryData(unsigned short targetAddress, unsigned short lun, unsigned short fruDeviceId,
                                         unsigned short length, unsigned char* data);
    // The wordAccess answered here is the one to pass to ReadFRUData and WriteFRUData. IPMI
    // addresses a FRU device either by bytes or by 16-bit words, so byte 40h of a word device is
    // word 20h; a wrong flag reads or writes the wrong place.
    unsigned short GetFRUInventoryAreaInfo(unsigned short targetAddress, unsigned short lun, unsigned short fruDeviceId,
                                           unsigned short* size, unsigned short* wordAccess);
    // For the Read and Write FRU Data commands ExecuteCommand also repeats completion code 81h,
    // which means that the FRU device is busy.
    unsigned short ReadFRUData(unsigned short targetAddress, unsigned short lun, unsigned short fruDeviceId,
                               unsigned short offset, unsigned short wordAccess, unsigned short length,
                               unsigned char* data);
    unsigned short WriteFRUData(unsigned short targetAddress, unsigned short lun, unsigned short fruDeviceId,
                                unsigned short offset, unsigned short wordAccess, unsigned short length,
                                unsigned char* data);
    unsigned short MasterReadI2CProm(unsigned short lun, unsigned short bus, unsigned short slaveAddress,
                                     unsigned short deviceType, unsigned short* length, unsigned char* data);
    unsigned short MasterWriteI2CProm(unsigned short lun, unsigned short bus, unsigned short slaveAddress,
                                      unsigned short deviceType, unsigned short length, unsigned char* data);
    // The bytes of writeData go out first, then readCount bytes are read. That is how an offset is
    // set in a serial EEPROM before its contents are read.
    unsigned short MasterWriteRead(unsigned short busId, unsigned short slaveAddress, unsigned short writeCount,
                                   unsigned short readCount, unsigned char* writeData, unsigned char* readData);

    // Channels, users and configuration parameters.
    unsigned short GetChannelInfo();
    unsigned short GetChannelAccess(unsigned short channel, unsigned short volatileSetting, unsigned short* access);
    unsigned short SetChannelAccess(unsigned short channel, unsigned short access);
    unsigned short GetUserNames();
    unsigned short SetUserConfiguration(unsigned short userId, char* name, char* password, unsigned short enable);
    unsigned short GetUserAccess(unsigned short userId, unsigned short channel, IPMI_USER_ACCESS* access);
    unsigned short SetUserAccess(unsigned short userId, unsigned short channel, IPMI_USER_ACCESS* access);
    unsigned short GetLANConfigParm(unsigned short channel, unsigned short selector, unsigned short setSelector,
                                    unsigned short* length, unsigned char* data);
    unsigned short SetLANConfigParm(unsigned short channel, unsigned short selector, unsigned short length,
                                    unsigned char* data);
    unsigned short GetSerialConfigParm(unsigned short channel, unsigned short selector, unsigned short setSelector,
                                       unsigned short* length, unsigned char* data);
    unsigned short SetSerialConfigParm(unsigned short channel, unsigned short selector, unsigned short length,
                                       unsigned char* data);
    unsigned short SetPEFConfigParm(unsigned short selector, unsigned short length, unsigned char* data);
    unsigned short SetSystemBootOptions(unsigned short selector, unsigned short length, unsigned char* data);

    // The System Event Log.
    unsigned short GetSELEntries();
    // IPMI counts SEL time in seconds from 1 January 1970; small values are counted from the
    // controller's start instead and are no calendar date.
    unsigned short GetSELTime(unsigned long* seconds);
    unsigned short SetSELTime(unsigned long seconds);
    void TranslateSELEntry(unsigned short index);
    // Gives an empty string and not null while no line buffer exists, so the result can be printed
    // unchecked. The text belongs to this object: copy it if it must outlive the buffer.
    const char* SelLine() const { return m_pszSelLine != nullptr ? m_pszSelLine : ""; }
    unsigned short MicrosoftTranslateSELEntry(unsigned short index);
    unsigned short ClearSEL();
    unsigned short SaveSELToFile(char* path);
    unsigned short OtGetErrorCodeFromSELData(unsigned short recordId, unsigned long* code, unsigned short* severity);
    // The room of text is not passed, so the caller has to know the longest text that can arrive.
    unsigned short VumiGetSELEntryLongText(unsigned short recordId, unsigned short* severity, char* text);
    unsigned short VumiGetSELEntryText(unsigned short recordId, unsigned short* severity, char* text);
    unsigned short VumiConvertSELDataToText(IPMI_SEL_RECORD* record, unsigned short* severity, char* text);
    static const char* sVumiSeverity(unsigned short severity);
    unsigned short VumiTranslateSELEntry(unsigned short index);

    // Init does not reset this record, nor m_SelInfo and m_SelAllocationInfo, so their contents do
    // not show whether a controller has answered since.
    IPMI_DEVICE_ID m_DeviceId;

    // Zero until the system is known. Zero also ends the lists of IsSysId, so an unknown system
    // matches no list. The ids 13 and 14 make bridged commands save and change the ACPI power
    // state first.
    unsigned short m_wSysId;
    // Slots in use, as opposed to the slots allocated: valid indexes for Sdr run from 0 to
    // m_wSdrCount - 1.
    unsigned short m_wSdrCount;
    // Pointer to whole 65-byte rows, so m_pSdrList[i] is a slot and not a byte. Allocate it with
    // new[], since the destructor uses delete[].
    unsigned char (*m_pSdrList)[kSdrSlotSize];
    unsigned short m_wSdrCapacity;  // slots allocated in m_pSdrList
    IPMI_SEL_INFO m_SelInfo;
    IPMI_SEL_ALLOCATION_INFO m_SelAllocationInfo;
    unsigned char (*m_pSelEntries)[kSelEntrySize];
    unsigned short m_wSelCount;  // entries read: at most the count of the SEL information
    // May be null; read it through SelLine, which covers that case.
    char* m_pszSelLine;
    unsigned short m_wChannelCount;
    // Nine bytes a row, the length of a Get Channel Info answer after its completion code.
    unsigned char (*m_pChannelList)[9];
    unsigned short m_wUserCount;
    // IPMI user names have up to 16 bytes and no terminator at full length; the 17th byte leaves
    // room for one.
    char (*m_pUserNames)[17];
    unsigned short m_wSelSeverity;
    unsigned short m_wConfigSpaceDefsRead;
    CONFIGSPACE_OUTPUT_INDEX_SET* m_pConfigSpaceOutputIndex;
    HTM_CONFIGSPACE_DATA* m_pConfigSpaceData;
    // Null until a status text is first needed, then owned by this object. Texts share this one
    // buffer, so a later status text replaces an earlier one.
    char* m_pszStatusText;
    // System power state found before the first bridged command on ids 13 and 14, or kNoAcpiState.
    // It also acts as the flag that the state has been saved, so a second bridged command does not
    // save the changed state over the original one.
    unsigned short m_wSavedAcpiState;
    IPMI_LAST_REQUEST m_LastRequest;
};
