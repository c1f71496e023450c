/*
 * Gathers the identity, network, firmware, sensor and power data of a BMC through the shared
 * IpmiComm object, writes it to a text report as indented key=value lines and prints much of it on
 * the console. SCD drives the run: start-up, opening the file, identity data, optional sensors,
 * network inventory, microcontrollers, PMBus. The microcontroller list belongs to SCD, is filled
 * deep inside SCD_Standard by Firmware and is written out near the end, so that order matters.
 * Sections that depend on the controller model are gated by IsSysId, and a value that cannot be
 * read mostly just drops its line.
 */
#include "BmcScd.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "BmcReportValues.h"
#include "BmcText.h"
#include "CIPMI_COMM.h"
#include "IpmiPni.h"

namespace {
// Includes the terminating zero, which is why ConfigText requests one byte less.
const unsigned short kTextBuffer = 100;
// Capacity of the index vector in SCD_Standard_Sensors and also the count handed to BuildSdrList,
// so the two must stay equal.
const unsigned short kSensorsListed = 200;
const unsigned short kPniBuffer = 12288;
const unsigned short kVantraListed = 10;
// Event/reading type code for threshold sensors in IPMI; Fan compares it with byte 13 of the
// sensor record.
const unsigned char kThresholdReading = 0x01;
const unsigned short kPowerSupplyOemType = 0xE8;
const unsigned short kFanStatusType = 0xE6;
const unsigned short kSensorSpecific = 0x6F;
const unsigned short kFanOk = 0x0001;
// Start-up result that SCD reports as IPMI_RET_HANDLER instead of the general failure code.
const unsigned short kNoLocalDriver = 48;

// A configuration text of at most 99 bytes; false when it cannot be read.
bool ConfigText(unsigned short valueId, char (&text)[kTextBuffer])
{
    // Zeroing the whole buffer while requesting only 99 bytes guarantees a terminator, whatever
    // length comes back.
    memset(text, 0, sizeof(text));
    unsigned short length = kTextBuffer - 1;
    return IpmiComm.VumiReadConfigSpace(valueId, 0, &length, reinterpret_cast<unsigned char*>(text)) == IPMI_RET_OK;
}

// The length goes in as the wanted size and comes back as the received size. A shorter answer
// counts as a failure, so callers never format a half-filled address. The data buffer must hold at
// least the wanted number of bytes.
bool LanParameter(unsigned short channel, unsigned short parameter, unsigned short want, unsigned char* data)
{
    unsigned short length = want;
    return IpmiComm.GetLANConfigParm(channel, parameter, 0, &length, data) == IPMI_RET_OK && length >= want;
}

void Channels(FILE* file)
{
    IpmiComm.GetChannelInfo();
    // Counted apart from the loop index, so the MACAddress keys stay consecutive when other
    // channels are skipped: LAN channels at list positions 1 and 3 give MACAddress.0 and
    // MACAddress.1.
    unsigned macs = 0;
    for (unsigned short i = 0; i < IpmiComm.m_wChannelCount; ++i) {
        const unsigned char* entry = IpmiComm.m_pChannelList[i];
        // The top bit is not part of the medium type: 0x84 and 0x04 both compare as 0x04.
        if ((entry[1] & 0x7F) != kLanMedium)
            continue;
        const unsigned short channel = entry[0] & 0x0F;
        unsigned char data[16] = {};
        // LAN parameters by IPMI number: 5 is the MAC address, 3 the IP address, 6 the subnet mask
        // and 4 the address source. The MAC address alone goes into the report file; the others
        // are console output. The buffer is shared, so each value must be printed before the next
        // read.
        if (LanParameter(channel, 5, 6, data)) {
            fprintf(file, "  MACAddress.%u=%s\n", macs++, sMAC(data));
            printf("  MACAddress:       %s\n", sMAC(data));
        }
        if (LanParameter(channel, 3, 4, data))
            printf("  IPAddress:        %s\n", sIP(data, 0));
        if (LanParameter(channel, 6, 4, data))
            printf("  SubnetMask:       %s\n", sIP(data, 0));
        if (LanParameter(channel, 4, 1, data))
            printf("  IPAddressSource:  %s\n", sIPAddressSource(data[0]));
        if (LanParameter(channel, kServiceLanParameter, 1, data))
            printf("  ServiceLAN:       %s\n", (data[0] & 1) ? "Enabled" : "Disabled");
    }
    // Zero stands for the dedicated management port; another value is printed as the number of the
    // shared port.
    unsigned char port = 0;
    unsigned short length = 1;
    if (IpmiComm.VumiReadConfigSpace(kServicePortValue, 0, &length, &port) == IPMI_RET_OK) {
        printf("  ServiceLANPort:   ");
        if (port == 0)
            printf("Management\n");
        else
            printf("Shared %u\n", port);
    }
    char dns[kTextBuffer];
    if (ConfigText(kDnsNameValue, dns))
        printf("  DNSName:          %s\n", dns);
    printf("\n");
}

// The list is filled here for the caller too: SCD prints and writes it again after the other
// sections. On models where this function is not called, the list stays as it was constructed.
void Firmware(FILE* file, IPMI_COMM_VUMI_PIC_INFO_LIST& list)
{
    if (IPMI_SDR_TYPE_C0H_22H_SDR_VERSION* sdrr = IpmiComm.VumiGetSDRRVersion()) {
        fprintf(file, "  SDRR=%s\n", sdrr->sVersion());
        printf("  SDRR:          %s (\"%s\",", sdrr->sVersion(), sdrr->sString(0));
        printf("\"%s\",", sdrr->sString(1));
        printf("\"%s\",", sdrr->sString(2));
        printf("\"%s\")\n", sdrr->sString(3));
    }
    if (const char* build = IpmiComm.OstrelGetFirmwareBuild()) {
        fprintf(file, "  FirmwareBuild=\"%s\"\n", build);
        printf("  FirmwareBuild: %s\n", build);
    }
    printf("\n");
    IpmiComm.OtGetPicInfos(list);
    list.Dump();
    for (unsigned short i = 0; i < list.wCount; ++i)
        fprintf(file, "  Microcontroller.%u=%s\n", i, list.aEntries[i].sPicInfo());
}

// Console output only, nothing reaches the report file. Both loops stop at kIpv6AddressMax even if
// the controller reports a larger count. The format %-13.13s pads and cuts the type name to 13
// characters, which keeps the colons aligned.
void Ipv6()
{
    IPMI_COMM_OSTREL_IPV6_CONFIG ipv6;
    if (IpmiComm.OstrelGetIPv6Info(&ipv6) != IPMI_RET_OK)
        return;
    printf("IPv6Configuration:\n\n");
    printf("  IPv6:          %s\n", ipv6.bEnabled ? "Enabled" : "Disabled");
    for (unsigned short i = 0; i < ipv6.bAddressCount && i < kIpv6AddressMax; ++i)
        printf("  %-13.13s: %s/%u\n", IPMI_COMM_OSTREL_IPV6_CONFIG::sAddressType(ipv6.abAddressType[i]),
               ipv6.aAddress[i].sAddress(), ipv6.abPrefixLength[i]);
    printf("  Gateway:       %s\n", ipv6.Gateway.sAddress());
    for (unsigned short i = 0; i < ipv6.bRouterCount && i < kIpv6AddressMax; ++i)
        printf("  Router:        %s\n", ipv6.aRouter[i].sAddress());
    printf("\n");
}

void Lifecycle(FILE* file)
{
    std::vector<IPMI_COMM_OSTREL_VANTRA_FUNCTION> functions(kVantraListed);
    unsigned short count = kVantraListed;
    if (IpmiComm.OtListVantraFunctions(&count, functions.data()) != IPMI_RET_OK || count == 0)
        return;
    // The count comes back from the controller, so it is limited to the ten entries allocated
    // above before it is used as a loop bound.
    if (count > kVantraListed)
        count = kVantraListed;
    for (unsigned short i = 0; i < count; ++i)
        fprintf(file, "  VantraFunction.%u=\"%s\"\n", i, functions[i].szEntryLabel);
    printf("Vantra Functions:\n\n");
    // Entry 0 can be used here because a count of zero has already returned. The loop below starts
    // at 0 again, so this entry is dumped twice, with different arguments.
    functions[0].Dump(1);
    for (unsigned short i = 0; i < count; ++i)
        functions[i].Dump(0);
    printf("\n");
}

// Each block stands on its own: a failed command skips its lines and the next block still runs.
// The function list depends on the SD card status, so Lifecycle is called from inside that block.
void Eeproms(FILE* file)
{
    IPMI_COMM_OSTREL_EEPROM_VERSION versions[2] = {};
    if (IpmiComm.OstrelGetEEPROMVersions(versions) == IPMI_RET_OK)
        for (unsigned i = 1; i <= 2; ++i) {
            const char* text = versions[i - 1].sVersion();
            fprintf(file, "  EEPROM%u=%s\n", i, text);
            printf("  EEPROM%u:          %s\n", i, text);
        }
    unsigned short selector = 0, running = 0;
    // The selector setting is printed on the console, while the report file receives just the
    // number of the running image.
    if (IpmiComm.OstrelGetFirmwareSelector(&selector, &running) == IPMI_RET_OK) {
        fprintf(file, "  CurrentEEPROM=%u\n", running);
        printf("  FirmwareSelector: %u = %s\n", selector, sFirmwareSelector(selector));
        printf("  CurrentEEPROM:    %u\n\n", running);
    }
    Ipv6();
    unsigned short sdCard = 0;
    if (IpmiComm.OstrelMiscControl(kSdCardIndex, &sdCard) == IPMI_RET_OK) {
        fprintf(file, "  SDCardStatus=%s\n", CIPMI_COMM::sOstrelSDCardStatus(sdCard));
        printf("  SDCardStatus: %s\n\n", CIPMI_COMM::sOstrelSDCardStatus(sdCard));
        if (sdCard & 1)
            fprintf(file, "  TYPCONTROLSDCARD=\"1\"\n");
        // The mask ignores bits 4 to 7. Bits 0 and 1 must be set, bits 2 and 3 and the high byte
        // clear: 0x0013 passes because it masks to 0x0003, while 0x0103 does not.
        if ((sdCard & 0xFF0F) == 3)
            Lifecycle(file);
    }
    unsigned char mode = 0;
    unsigned short length = 1;
    if (IpmiComm.VumiReadConfigSpace(kPowerControlModeValue, 0, &length, &mode) == IPMI_RET_OK) {
        fprintf(file, "  PowerControlMode=%s\n", CIPMI_COMM::sConfPowerControlMode(mode));
        printf("  PowerControlMode: %s\n\n", CIPMI_COMM::sConfPowerControlMode(mode));
    }
}

// A reading as the report writes it: truncated towards zero.
unsigned Truncated(long double value) { return static_cast<unsigned>(static_cast<long long>(value)); }

// The defaults mean "nothing read": they survive wherever GetSensorReading writes nothing, and
// HasValue tests for the speed sentinel.
struct SensorReading {
    unsigned short wStatus = SENSOR_NOT_READ;
    long double ldValue = kFanSpeedNotRead;
    const char* pszText = "";
};

// The record type selects the overload, and a record that is not a full sensor is treated as a
// compact one, so callers must pass one of these two kinds. The text is never null afterwards,
// which lets callers print it directly.
SensorReading Read(IPMI_SDR* r)
{
    SensorReading s;
    char* text = nullptr;
    if (r->RecordType() == SDR_FULL_SENSOR)
        IpmiComm.GetSensorReading(static_cast<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD*>(r), &s.wStatus, &s.ldValue, &text);
    else
        IpmiComm.GetSensorReading(static_cast<IPMI_SDR_TYPE_02H_COMPACT_SENSOR_RECORD*>(r), &s.wStatus, &s.ldValue,
                                  &text);
    s.pszText = text != nullptr ? text : "";
    return s;
}

const char* IdString(IPMI_SDR* r)
{
    return r->RecordType() == SDR_FULL_SENSOR ? static_cast<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD*>(r)->sIDString()
                                              : static_cast<IPMI_SDR_TYPE_02H_COMPACT_SENSOR_RECORD*>(r)->sIDString();
}

// A value is worth writing only if one was delivered and the entity is present; name and status
// lines are written without this test.
bool HasValue(const SensorReading& s) { return s.ldValue != kFanSpeedNotRead && s.wStatus != SENSOR_ENTITY_ABSENT; }

// Writes one fan. The plain sensor reading comes first; on supported models its status, text and
// maximum speed are then replaced by better sources before anything is written, so the output
// lines must stay at the end.
void Fan(FILE* file, IPMI_SDR* r, unsigned short i)
{
    SensorReading s = Read(r);
    std::string text = s.pszText;
    // Decided from the plain reading, before the status is replaced below: a threshold sensor in
    // OK state with a real speed other than zero.
    bool mark =
        r->Byte(13) == kThresholdReading && s.wStatus == SENSOR_OK && s.ldValue != 0 && s.ldValue != kFanSpeedNotRead;
    long double maximum = kFanSpeedNotRead;
    IPMI_COMM_OSTREL_DYNAMIC_FANTEST_INFO info;
    // Cleared in advance, since pExtension is tested for null further down.
    memset(&info, 0, sizeof(info));
    bool haveInfo = false;
    // Fan records alone: a compact fan record has no speed conversion.
    auto* fan = r->RecordType() == SDR_FULL_SENSOR ? static_cast<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD*>(r) : nullptr;
    if (fan != nullptr && IpmiComm.IsSysId(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0)) {
        long double nominal = kFanSpeedNotRead;
        unsigned short status = SENSOR_NOT_READ;
        if (IpmiComm.VumiReadFanMaxSpeed(fan, &maximum, &nominal, &status) == IPMI_RET_OK &&
            status != SENSOR_NOT_READ) {
            // From here on the status is the one delivered with the maximum speed, and the absence
            // tests below work on it. The text is rebuilt to match.
            s.wStatus = status;
            text = IpmiComm.sSensorStatus(kFanStatusType, 0, kSensorSpecific, status, 0, 0, 0);
            // The status must be exactly 0x0001 to keep the mark; 0x0003 already clears it.
            if (status != kFanOk)
                mark = false;
        }
        // If available, the nominal speed at the highest test point takes precedence over the
        // maximum read above.
        if (IpmiComm.OstrelGetDynamicFantestInfo(fan, i, &info) == IPMI_RET_OK) {
            haveInfo = true;
            maximum = info.aldNominalSpeed[info.wHighestPoint];
        }
    }
    fprintf(file, "  FanName.%u=\"%s\"\n", i, IdString(r));
    fprintf(file, "    FanStatus.%u=%s\n", i, text.c_str());
    // Speeds lose their fraction: 4320.9 is written as 4320.
    if (HasValue(s))
        fprintf(file, "    FanSpeed.%u=%u\n", i, Truncated(s.ldValue));
    if (maximum != kFanSpeedNotRead && s.wStatus != SENSOR_ENTITY_ABSENT)
        fprintf(file, "    FanSpeedMax.%u=%u\n", i, Truncated(maximum));
    if (haveInfo && info.pExtension != nullptr)
        fprintf(file, "    FanCtrlMode.%u=\"%s (%u)\"\n", i, info.pExtension->sFanControlDescription(),
                info.wSdr03hIndex);
    if (mark)
        fprintf(file, "    TYPCONTROLFAN=1\n");
}
}  // namespace

// Needs a completed start-up and an open file. The list is passed through to Firmware and keeps
// its content for the caller.
void SCD_Standard(FILE* file, IPMI_COMM_VUMI_PIC_INFO_LIST& list)
{
    IPMI_GUID device, system;
    IpmiComm.GetDeviceGUID(&device);
    // The result is remembered because the GUID is filled only on success. GetDeviceGUID returns
    // no status, so Valid() is the one test made for the device GUID.
    const bool systemRead = IpmiComm.GetSystemGUID(&system) == IPMI_RET_OK;
    IpmiComm.m_DeviceId.SCD(file, "");
    IpmiComm.m_DeviceId.Dump(IpmiInterface.m_wBmcAddress);
    if (device.Valid()) {
        fprintf(file, "  DeviceGUID=%s\n", device.sGuid());
        printf("  DeviceGUID: %s\n", device.sGuid());
    }
    if (systemRead && system.Valid()) {
        fprintf(file, "  SystemGUID=%s\n", system.sGuid());
        printf("  SystemGUID: %s\n\n", system.sGuid());
    }
    char tag[kTextBuffer];
    if (ConfigText(kAssetTagValue, tag))
        printf("  AssetTag: %s\n\n", tag);
    // GetPOHCounter leaves the variable alone on failure, so an unreadable counter is written as
    // "0 Days 0 Hours".
    unsigned long minutes = 0;
    IpmiComm.GetPOHCounter(&minutes);
    fprintf(file, "  PowerOnHours=\"%s\"\n", CIPMI_COMM::sPOHCounter(minutes));
    printf("  PowerOnHours: %s\n\n", CIPMI_COMM::sPOHCounter(minutes));
    Channels(file);
    // The two model lists differ on purpose of content: 6, 7 and 19 get the firmware section but
    // not the EEPROM section.
    if (IpmiComm.IsSysId(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0))
        Firmware(file, list);
    if (IpmiComm.IsSysId(8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0))
        Eeproms(file);
    fprintf(file, "\n");
}

void SCD_Standard_Sensors(FILE* file)
{
    // IPMI sensor types for temperature, fan, voltage and power supply. Their order here is the
    // order of the groups in the report.
    static const unsigned char kTypes[] = {0x01, 0x04, 0x02, 0x08};
    std::vector<unsigned short> indexes(kSensorsListed);
    for (unsigned char type : kTypes) {
        // Goes in as capacity and comes back as the number of records found, so it has to be set
        // anew for each type.
        unsigned short count = kSensorsListed;
        IpmiComm.BuildSdrList(type, &count, indexes.data(), 3);
        // When no standard power supply sensor exists, these models are searched again with the
        // OEM type. The count is zero by now and must be restored first; type stays 0x08, so the
        // results are still written as power supplies.
        if (type == 0x08 && count == 0 && IpmiComm.IsSysId(6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0)) {
            count = kSensorsListed;
            IpmiComm.BuildSdrList(kPowerSupplyOemType, &count, indexes.data(), 3);
        }
        for (unsigned short i = 0; i < count; ++i) {
            IPMI_SDR* r = IpmiComm.Sdr(indexes[i]);
            // Fan takes its own reading, so it is called before the common one to avoid reading
            // the sensor twice.
            if (type == 0x04) {
                Fan(file, r, i);
                continue;
            }
            const SensorReading s = Read(r);
            if (type == 0x01) {
                fprintf(file, "  TemperatureName.%u=\"%s\"\n", i, IdString(r));
                fprintf(file, "    TemperatureStatus.%u=%s\n", i, s.pszText);
                if (HasValue(s))
                    fprintf(file, "    Temperature.%u=%u\n", i, Truncated(s.ldValue));
            } else if (type == 0x02) {
                fprintf(file, "  VoltageName.%u=\"%s\"\n", i, IdString(r));
                fprintf(file, "    VoltageStatus.%u=%s\n", i, s.pszText);
                if (HasValue(s))
                    fprintf(file, "    Voltage.%u=%.2Lf\n", i, s.ldValue);
            } else {
                fprintf(file, "  PowerSupplyName.%u=\"%s\"\n", i, IdString(r));
                fprintf(file, "    PowerSupplyStatus.%u=%s\n", i, s.pszText);
            }
        }
    }
    fprintf(file, "\n");
}

// With a file, the caller has already done the start-up; with null, it happens here.
void SCD_PNI(FILE* file)
{
    if (file == nullptr && IpmiComm.Startup() != IPMI_RET_OK)
        return;
    if (!IpmiComm.IsSysId(15, 16, 17, 18, 0))
        return;
    IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD* locator = nullptr;
    // Each record is viewed as a locator and IsPNI decides whether it is one. The search ends at
    // the first match.
    for (unsigned short i = 0; i < IpmiComm.m_wSdrCount && locator == nullptr; ++i) {
        auto* r = static_cast<IPMI_SDR_TYPE_11H_FRU_DEVICE_LOCATOR_RECORD*>(IpmiComm.Sdr(i));
        if (r->IsPNI())
            locator = r;
    }
    if (locator == nullptr)
        return;
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[kPniBuffer]());
    if (!buffer)
        return;
    unsigned short length = kPniBuffer;
    // The returned length is checked against the buffer size because the PNI methods below rely on
    // it.
    if (IpmiComm.ReadFRUInformation(locator, &length, buffer.get()) != IPMI_RET_OK || length > kPniBuffer)
        return;
    // An overlay on the buffer, not an object of its own, so the buffer must outlive it.
    PNI* pni = reinterpret_cast<PNI*>(buffer.get());
    if (file != nullptr) {
        pni->SCD(file, length);
        printf("Platform Network Inventory (PNI):\n");
        pni->DumpTable(length);
    } else {
        pni->DumpCsv(length);
    }
}

unsigned short SCD(const char* version, unsigned short sensors)
{
    std::unique_ptr<IPMI_COMM_VUMI_PIC_INFO_LIST> list(new (std::nothrow) IPMI_COMM_VUMI_PIC_INFO_LIST());
    if (!list)
        return IPMI_RET_FAILED;
    // Start-up precedes fopen, whose mode "w" empties the file, so a failed start leaves an
    // earlier report intact.
    const unsigned short start = IpmiComm.Startup();
    if (start == kNoLocalDriver)
        return IPMI_RET_HANDLER;
    if (start != IPMI_RET_OK)
        return IPMI_RET_FAILED;
    FILE* file = fopen(kScdReportFile, "w");
    if (file == nullptr) {
        fprintf(stderr, "bmcprobe: cannot create %s\n", kScdReportFile);
        return IPMI_RET_FAILED;
    }
    fprintf(file, "[IPMI]\n");
    fprintf(file, "  ProgramVersion=%s\n\n", version);
    SCD_Standard(file, *list);
    if (sensors == 1)
        SCD_Standard_Sensors(file);
    SCD_PNI(file);
    list->DumpEx();
    list->SCD(file);
    std::unique_ptr<PMBUS_INVENTORY_INFO> pmbus(new (std::nothrow) PMBUS_INVENTORY_INFO());
    // The file is a plain handle and must be closed by hand on this path; the report then ends
    // after the microcontroller section.
    if (!pmbus) {
        fclose(file);
        return IPMI_RET_FAILED;
    }
    IpmiComm.OtGetPMBusInfo(pmbus.get());
    pmbus->SCD(file);
    pmbus->Dump();
    // Buffered data may reach the disk only now, so a full disk can first show up here. That is
    // why the result of fclose decides the return value.
    const bool written = fclose(file) == 0;
    if (!written)
        fprintf(stderr, "bmcprobe: writing %s failed\n", kScdReportFile);
    return written ? 0 : IPMI_RET_FAILED;
}
