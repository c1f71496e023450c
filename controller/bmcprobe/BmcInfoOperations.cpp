/*
 * Implements the information operations: each asks the controller through the shared IpmiComm,
 * prints a table and returns a result word. FanInfo, MemInfo and CssInfo call Startup first and
 * then judge what they print, returning kFault if a component is in a bad state even though the
 * queries worked. The channel, user, CPU and PCI listings return IPMI_RET_OK once their data has
 * been fetched. IPMI_RET_HANDLER reports that a main query failed or, for fans, memory, channels
 * and users, that nothing was found. CLI and MEM pass on text from the command line, which they
 * convert first.
 */
#include "BmcInfoOperations.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "Spd.h"

namespace {
const unsigned short kOk = IPMI_RET_OK;
const unsigned short kFault = IPMI_RET_FAILED;
// 0x04 is the standard IPMI sensor type for fans; 0xE6 lies in the range IPMI leaves to
// manufacturers and is used for turning the fan status into text.
const unsigned short kFanSensorType = 0x04;
const unsigned short kFanStatusSensorType = 0xE6;
// The IPMI event/reading type that says the state bits are specific to the sensor type.
const unsigned short kSensorSpecific = 0x6F;
const unsigned short kFanTestStatusValue = 0x2405;

// A hex dump with the trace switch forced on.
void ForcedDump(const unsigned char* data, size_t length)
{
    // The switch is global, so the old value is restored for the code that runs afterwards.
    const unsigned short saved = Deb;
    Deb = 1;
    dumphex(data, length);
    Deb = saved;
}

bool FanStatusPasses(unsigned short status)
{
    // Compared as whole values, not as bits: 0x0010 passes, 0x0011 does not. A fan that is absent,
    // disabled or was not read also passes, so an empty fan bay does not fail the operation.
    return status == 0x0001 || status == 0x0010 || status == 0x0020 || status == SENSOR_NOT_READ ||
           status == SENSOR_ENTITY_ABSENT || status == SENSOR_ENTITY_DISABLED;
}

void PrintFanSpeeds(long double current, long double nominal, unsigned short status)
{
    // FanInfo fills both speeds with this same constant before reading, so exact comparison is
    // reliable here. All three branches print 16 characters, which keeps the columns behind them
    // aligned.
    if (current == kFanSpeedNotRead || nominal == kFanSpeedNotRead)
        printf("      -       - ");
    else if (status == SENSOR_ENTITY_ABSENT)
        printf("    N/A     N/A ");
    else
        printf("  %5u   %5u ", static_cast<unsigned>(current), static_cast<unsigned>(nominal));
}

void PrintFanTest(const IPMI_COMM_OSTREL_DYNAMIC_FANTEST_INFO& info)
{
    const unsigned short points = info.NumberOfCalibrationMeasurementPoints();
    // FanInfo has printed the row so far without a newline, so it must be ended here.
    if (points == 0) {
        printf("\n");
        return;
    }
    for (unsigned short j = 0; j < points; ++j) {
        if (j == 0 && info.pExtension != nullptr)
            printf(" %-19.19s %-.20s (%u)\n", info.sInfo(j), info.pExtension->sFanControlDescription(),
                   info.wSdr03hIndex);
        else
            printf("%88s %s\n", "", info.sInfo(j));
    }
}

void PrintFanParameters()
{
    std::vector<IPMI_COMM_OSTREL_FAN_CONTROL_PARAMETERS> entries(kFanParametersMax);
    // Goes in as the capacity of entries and comes back as the number filled. A failure just omits
    // this table and does not change the result of FanInfo.
    unsigned short count = kFanParametersMax;
    if (IpmiComm.OtGetFanControlParameters(&count, entries.data()) != IPMI_RET_OK || count == 0)
        return;
    entries[0].Dump(0xFFFF);
    for (unsigned short i = 0; i < count; ++i) {
        // The description comes from an SDR extension looked up by the same index; without one the
        // column stays blank.
        IPMI_SDR_TYPE_C0H_2CH_FAN_CONTROL_EXTENSION* ext = IpmiComm.OtFindFanControlExtension(i);
        printf("%-20.20s ", ext != nullptr ? ext->sFanControlDescription() : "");
        entries[i].Dump(i);
    }
    printf("\n");
}

// Names of signals that come without one: the id string of the last full or compact record
// of the same entity and sensor type.
void NameSignalsFromSdrs(IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL* signals, unsigned short count)
{
    for (unsigned short s = 0; s < count; ++s) {
        IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL& signal = signals[s];
        // A nonzero value marks a signal that already has its name, which must not be overwritten.
        if (signal.bReserved != 0)
            continue;
        for (unsigned short i = 0; i < IpmiComm.m_wSdrCount; ++i) {
            IPMI_SDR* r = IpmiComm.Sdr(i);
            const char* id = nullptr;
            if (r->RecordType() == SDR_FULL_SENSOR)
                id = static_cast<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD*>(r)->sIDString();
            else if (r->RecordType() == SDR_COMPACT_SENSOR)
                id = static_cast<IPMI_SDR_TYPE_02H_COMPACT_SENSOR_RECORD*>(r)->sIDString();
            // These offsets hold entity, instance and sensor type in full and compact records; in
            // the locator records that IDP reads, entity and instance are at 12 and 13. Other
            // record types leave id null and drop out first.
            if (id == nullptr || r->Byte(8) != signal.bEntityId || r->Byte(9) != signal.bEntityInstance ||
                r->Byte(12) != signal.bSensorType)
                continue;
            // No break follows, so a later matching record replaces the name.
            strncpy(signal.acName, id, sizeof(signal.acName));
        }
    }
}
}  // namespace

unsigned short FanInfo()
{
    if (IpmiComm.Startup() != IPMI_RET_OK)
        return IPMI_RET_FAILED;
    // Holds positions in the SDR list, not sensor numbers; the arrays below run parallel to it,
    // one element per fan.
    unsigned short indexes[kFansMax];
    unsigned short count = kFansMax;
    IpmiComm.BuildSdrList(kFanSensorType, &count, indexes, 1);
    if (count == 0)
        return IPMI_RET_HANDLER;
    std::vector<long double> current(count, kFanSpeedNotRead), nominal(count, kFanSpeedNotRead);
    std::vector<unsigned short> status(count, SENSOR_NOT_READ);
    std::vector<IPMI_COMM_OSTREL_DYNAMIC_FANTEST_INFO> tests(count);
    for (unsigned short i = 0; i < count; ++i) {
        memset(&tests[i], 0, sizeof(tests[i]));
        auto* fan = static_cast<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD*>(IpmiComm.Sdr(indexes[i]));
        // The fan test data is requested only after a successful speed read. Otherwise the element
        // stays zeroed and the speeds keep their not-read marks unless the call changed them.
        if (IpmiComm.VumiReadFanMaxSpeed(fan, &current[i], &nominal[i], &status[i]) == IPMI_RET_OK)
            IpmiComm.OstrelGetDynamicFantestInfo(fan, i, &tests[i]);
    }
    printf("SN     EntityID/Instance            Name                Status              Standard           Dynamic"
           "          FanControlMode   \n");
    printf("                                                                         Current/Nominal PWM Nominal "
           "Current\n");
    printf("-- -------------------------- ---------------- ------------------------- --------------- "
           "------------------- --------------------\n");
    bool fault = false;
    for (unsigned short i = 0; i < count; ++i) {
        auto* fan = static_cast<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD*>(IpmiComm.Sdr(indexes[i]));
        const std::string name = fan->sIDString();
        printf("%02X %02X/%02X %-20.20s %-16.16s %-25.25s", fan->SensorNumber(), fan->EntityId(),
               fan->EntityInstance() & 0x7F, IPMI_SDR::sEntityID(fan->EntityId()), name.c_str(),
               IpmiComm.sSensorStatus(kFanStatusSensorType, 0, kSensorSpecific, status[i], 0, 0, 0));
        PrintFanSpeeds(current[i], nominal[i], status[i]);
        PrintFanTest(tests[i]);
        fault = fault || !FanStatusPasses(status[i]);
    }
    printf("\n");
    unsigned char state = 0;
    unsigned short length = 1;
    // Optional line: a failed read leaves it out and has no influence on the result.
    if (IpmiComm.VumiReadConfigSpace(kFanTestStatusValue, 0, &length, &state) == IPMI_RET_OK)
        printf("FanTestStatus = %s\n\n", CIPMI_COMM::sOstrelFanTestStatus(state));
    PrintFanParameters();
    return fault ? kFault : kOk;
}

unsigned short MemInfo(unsigned short withSpd)
{
    if (IpmiComm.Startup() != IPMI_RET_OK)
        return IPMI_RET_FAILED;
    std::unique_ptr<IPMI_COMM_OSTREL_MEMORY_MODULE_INFO[]> modules(
        new (std::nothrow) IPMI_COMM_OSTREL_MEMORY_MODULE_INFO[kMemoryModulesMax]);
    std::unique_ptr<unsigned char[]> spd(new (std::nothrow) unsigned char[kSpdBytesMax]);
    if (!modules || !spd)
        return IPMI_RET_FAILED;
    unsigned short count = 0;
    // The return value is not looked at; count starts at 0, so a call that delivers nothing ends
    // in the handler result below.
    IpmiComm.OstrelGetMemoryModuleInfo(&count, modules.get());
    if (count == 0)
        return IPMI_RET_HANDLER;
    // Keeps the loops below inside the array of kMemoryModulesMax elements.
    if (count > kMemoryModulesMax)
        count = kMemoryModulesMax;
    if (withSpd) {
        for (unsigned short i = 0; i < count; ++i) {
            // Modules with status 0 or 0xFF get no SPD output but still appear in the table
            // further down.
            if (modules[i].bStatus == 0 || modules[i].bStatus == 0xFF)
                continue;
            printf("%s:\n", modules[i].szName);
            // Cleared for each module, so that a short read does not show bytes of the module
            // before it.
            memset(spd.get(), 0, kSpdBytesMax);
            if (IpmiComm.OstrelGetMemorySPDData(i, spd.get()) == IPMI_RET_OK) {
                SPD decoder;
                decoder.Dump(spd.get());
                ForcedDump(spd.get(), kSpdBytesMax);
            }
            printf("\n");
        }
    }
    modules[0].Dump(0xFFFF);
    bool fault = false;
    for (unsigned short i = 0; i < count; ++i) {
        const IPMI_COMM_OSTREL_MEMORY_MODULE_INFO& m = modules[i];
        m.Dump(i);
        // Only modules with the lowest enable bit set can raise the fault: status 4 counts with
        // bEnableState 1 but not with 0.
        if ((m.bEnableState & 1) &&
            (m.bStatus == 3 || m.bStatus == 4 || m.bStatus == 5 || m.bConfiguration == 1 || m.bConfiguration == 5))
            fault = true;
    }
    printf("\n");
    return fault ? kFault : kOk;
}

unsigned short CssInfo()
{
    if (IpmiComm.Startup() != IPMI_RET_OK)
        return IPMI_RET_FAILED;
    // The trailing parentheses zero the array, so the heading call on signals[0] and the bReserved
    // test see defined values.
    std::unique_ptr<IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL[]> signals(
        new (std::nothrow) IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL[kSignalsMax]());
    if (!signals)
        return IPMI_RET_FAILED;
    unsigned short count = kSignalsMax;
    if (IpmiComm.VumiGetComponentStatusSignals(&count, signals.get()) != IPMI_RET_OK)
        return IPMI_RET_HANDLER;
    // Must run before the rows are printed, since it fills in acName.
    NameSignalsFromSdrs(signals.get(), count);
    signals[0].Dump(0xFFFF);
    bool fault = false;
    for (unsigned short i = 0; i < count; ++i) {
        signals[i].Dump(i);
        fault = fault || signals[i].bState == 2 || signals[i].bState == 3;
    }
    printf("\n");
    unsigned short identify = 0, error = 0;
    // If the LED query fails, this result replaces a fault found in the signals, whose table is
    // already printed.
    if (IpmiComm.VumiGetLEDStatus(&identify, &error) != IPMI_RET_OK)
        return IPMI_RET_HANDLER;
    printf("Identify LED: %s\n", CIPMI_COMM::sVumiLEDStatus(identify));
    // One number carries two LED states in base 3: the remainder is the error LED, the quotient
    // the CSS LED. With error 5 they are 2 and 1. With error 3 they are 0 and 1, and the CSS LED
    // alone does not cause a fault.
    printf("Error LED:    %s\n", CIPMI_COMM::sVumiLEDStatus(error % 3));
    printf("CSS LED:      %s\n\n", CIPMI_COMM::sVumiLEDStatus(error / 3));
    return fault || error % 3 != 0 ? kFault : kOk;
}

unsigned short ChannelInfo()
{
    if (IpmiComm.GetChannelInfo() != IPMI_RET_OK || IpmiComm.m_wChannelCount == 0)
        return IPMI_RET_HANDLER;
    printf("ChanNum MediumType      ProtocolType    Support        Sessions VendorID Aux   Access   PrivLimit\n");
    printf("------- --------------- --------------- -------------- -------- -------- ----- -------- ---------\n");
    for (unsigned short c = 0; c < IpmiComm.m_wChannelCount; ++c) {
        const IPMI_CHANNEL_INFO* info = reinterpret_cast<const IPMI_CHANNEL_INFO*>(IpmiComm.m_pChannelList[c]);
        const unsigned char* b = info->m_ab;
        // Starts at 0 for each channel, so a failed access query can't show the previous channel's
        // values.
        unsigned short word = 0;
        IpmiComm.GetChannelAccess(b[0] & 0x0F, 1, &word);
        IPMI_CHANNEL_ACCESS access;
        // The word carries the first access byte in its low half: 0x0413 is split into 0x13 and
        // 0x04.
        access.m_ab[0] = static_cast<unsigned char>(word & 0xFF);
        access.m_ab[1] = static_cast<unsigned char>(word >> 8);
        printf("   %X    %02X %-12.12s %02X %-12.12s %-14.14s %4u     %02X%02X%02X   %02X-%02X %-8.8s %-9.9s\n",
               b[0] & 0x0F, b[1], info->sChannelMediumType(), b[2], info->sChannelProtocolType(),
               info->sSessionSupport(), b[3] & 0x3F, b[6], b[5], b[4], b[7], b[8], access.sAccessMode(),
               access.sChannelPrivilegeLevelLimit());
    }
    printf("\n");
    return IPMI_RET_OK;
}

unsigned short UserInfo()
{
    if (IpmiComm.GetUserNames() != IPMI_RET_OK || IpmiComm.m_wUserCount == 0)
        return IPMI_RET_HANDLER;
    printf("UserID UserName\n");
    printf("------ ----------------\n");
    // IPMI user IDs start at 1, hence u + 1. The precision of 16 also stops the output for a name
    // that fills all 16 bytes without a terminator.
    for (unsigned short u = 0; u < IpmiComm.m_wUserCount; ++u)
        printf("  %2u   %-16.16s\n", u + 1, IpmiComm.m_pUserNames[u]);
    printf("\n");
    return IPMI_RET_OK;
}

unsigned short CpuInfo()
{
    std::vector<IPMI_COMM_OSTREL_CPU_INFO> cpus(kCpusListed);
    unsigned short count = kCpusListed;
    if (IpmiComm.OtGetCPUInfo(&count, cpus.data()) != IPMI_RET_OK)
        return IPMI_RET_HANDLER;
    // The argument here is a switch, 1 for the call before the rows and 0 for each row, unlike the
    // index that the memory and signal rows take.
    cpus[0].Dump(1);
    for (unsigned short i = 0; i < count; ++i)
        cpus[i].Dump(0);
    printf("\n");
    return IPMI_RET_OK;
}

unsigned short PciInfo()
{
    std::vector<IPMI_COMM_OSTREL_PCI_DEVICE_INFO> devices(kPciDevicesListed);
    unsigned short count = kPciDevicesListed;
    unsigned char slotMapping = 0;
    if (IpmiComm.OtGetPCIDeviceInfo(&count, devices.data(), &slotMapping) != IPMI_RET_OK)
        return IPMI_RET_HANDLER;
    devices[0].Dump(0xFFFF, slotMapping);
    for (unsigned short i = 0; i < count; ++i)
        devices[i].Dump(static_cast<unsigned short>(i + 1), slotMapping);
    printf("\n");
    return IPMI_RET_OK;
}

unsigned short CLI(const char* command)
{
    std::string text(command != nullptr ? command : "");
    // An underscore stands for a space so that a command needs no quoting in the shell; a literal
    // underscore therefore can't be sent.
    for (char& c : text)
        if (c == '_')
            c = ' ';
    std::unique_ptr<char[]> output(new (std::nothrow) char[kCliOutputSize]);
    if (!output)
        return IPMI_RET_FAILED;
    // The call gets a writable, zero-terminated copy of the command.
    std::vector<char> request(text.begin(), text.end());
    request.push_back(0);
    const unsigned short ret = IpmiComm.OstrelTestCLI(request.data(), kCliOutputSize, output.get());
    // Output that did not fit is still printed, although the operation then returns kFault. The
    // last byte is forced to 0 because cut-off text may fill the whole buffer.
    if (ret == IPMI_RET_OK || ret == IPMI_RET_TOO_MUCH) {
        output[kCliOutputSize - 1] = 0;
        printf("%s\n", output.get());
    }
    return ret == IPMI_RET_OK ? kOk : kFault;
}

unsigned short MEM(const char* address)
{
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise reject a
    // good address.
    errno = 0;
    const long value = address != nullptr ? strtol(address, &end, 0) : 0;
    // The null test must come first, as end is still null in that case. Base 0 accepts 0x1000,
    // 4096 and 010000 as the same address; empty text, trailing characters such as 12z and
    // overflow are refused.
    if (address == nullptr || end == address || *end != 0 || errno == ERANGE) {
        fprintf(stderr, "bmcprobe: MEM=%s is not an address\n", address != nullptr ? address : "");
        return IPMI_RET_FAILED;
    }
    unsigned char data[kMemDumpBytes] = {};
    const unsigned long at = static_cast<unsigned long>(value);
    const unsigned short ret = IpmiComm.OstrelReadFromMemory(at, kMemDumpBytes, data);
    if (ret == IPMI_RET_OK) {
        printf("Memory at 0x%08lX:\n", at);
        ForcedDump(data, kMemDumpBytes);
        printf("\n");
    }
    // The code of the read is returned unchanged, whereas CLI reduces its result to kOk or kFault.
    return ret;
}
