// Memory, CPU and PCI inventory: memory modules with their SPD bytes, processors and PCI devices.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "CIPMI_COMM.h"
#include "IpmiCommandLayouts.h"

namespace {
// Collects the hardware inventory through OEM commands and prints it as tables. The Get methods
// fill arrays owned by the caller and set a count, and the Dump methods print one heading or one
// row from such an entry. Memory modules are built up in passes: enable masks from the
// configuration space, then four commands per module, then names from the component status
// signals. Processors and PCI devices are found by asking for one index after another. A single
// value that cannot be read gets a placeholder or stays zero, so one silent module does not end
// the listing.
const unsigned short kModuleGroups = 4;
const unsigned short kEnabledMaskValue = 0x0021;
const unsigned short kDisabledMaskValue = 0x0024;
const unsigned short kSignalsMax = 200;
const unsigned char kMemoryDeviceEntity = 0x20;
// An entity instance is used directly as an index into the module array, so this limit must not
// exceed kMemoryModulesMax (80h = 128).
const unsigned char kInstanceLimit = 0x80;
const unsigned short kSizeInGiB = 0x8000;
const unsigned short kCpusMax = 32;

bool InventoryIds(const CIPMI_COMM& comm) { return comm.IsSysId(8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 0); }

// An OEM byte at answer byte 3 (or FFh when it fails or falls short).
uint8_t ModuleByte(CIPMI_COMM& comm, uint8_t command, uint8_t sub, unsigned short module, unsigned short room,
                   unsigned short at)
{
    OEM_SUB_BYTE_BODY body = {sub, static_cast<uint8_t>(module)};
    unsigned char answer[16] = {};
    // room is the answer length asked for and must fit the 16 bytes of answer, and at must lie
    // inside it. The FFh returned on failure is what Text() prints as "-".
    unsigned short wAnswer = room;
    if (comm.ExecuteOemCommand(command, reinterpret_cast<const unsigned char*>(&body), sizeof(body), &wAnswer,
                               answer) != IPMI_RET_OK ||
        wAnswer < at + 1)
        return 0xFF;
    return answer[at];
}

// Fetches kSpdPiece bytes with whichever request layout the caller chose; the body goes out as its
// raw bytes, so BODY must be a packed wire layout. The target is written only after a full answer,
// so a failed piece leaves it as it was.
template <typename BODY>
unsigned short SpdPiece(CIPMI_COMM& comm, const BODY& body, unsigned char* to)
{
    OEM_SPD_ANSWER answer = {};
    unsigned short wAnswer = sizeof(answer);
    const unsigned short ret =
        comm.ExecuteOemCommand(kOemCommandF1, reinterpret_cast<const unsigned char*>(&body), sizeof(body), &wAnswer,
                               reinterpret_cast<unsigned char*>(&answer));
    if (ret != IPMI_RET_OK)
        return ret;
    if (wAnswer < sizeof(answer))
        return IPMI_RET_SHORT;
    memcpy(to, answer.abData, kSpdPiece);
    return IPMI_RET_OK;
}

// Tells two kinds of missing text apart: FFh, the mark for a value not read, gives "-", while a
// value past the table or at a null entry gives "?".
const char* Text(unsigned value, const char* const* texts, size_t n)
{
    if (value == 0xFF)
        return "-";
    return value < n && texts[value] != nullptr ? texts[value] : "?";
}
}  // namespace

const char* IPMI_COMM_OSTREL_MEMORY_MODULE_INFO::sEnableDisable() const
{
    // Bit 0 wins over bit 1: 1 and 3 give "Enabled", 2 gives "DisabledManual", and with neither
    // bit set the module counts as disabled by failure.
    return (bEnableState & 1) ? "Enabled" : (bEnableState & 2) ? "DisabledManual" : "DisabledByFail";
}

const char* IPMI_COMM_OSTREL_MEMORY_MODULE_INFO::sStatus() const
{
    static const char* const s[] = {"Empty",   "Ok",    nullptr,   "Error", "Fail",
                                    "Prefail", nullptr, "Unknown", nullptr, "NoSlot"};
    return Text(bStatus, s, sizeof(s) / sizeof(s[0]));
}

const char* IPMI_COMM_OSTREL_MEMORY_MODULE_INFO::sConfiguration() const
{
    static const char* const s[] = {"Normal",     "Disabled",   "SpareMode", "MirrorMode",
                                    "RAIDModule", "NotUseable", nullptr,     "Unknown"};
    return Text(bConfiguration, s, sizeof(s) / sizeof(s[0]));
}

const char* IPMI_COMM_OSTREL_MEMORY_MODULE_INFO::sApprovedState() const
{
    static const char* const s[] = {"No", "Yes"};
    return Text(bApprovedState, s, sizeof(s) / sizeof(s[0]));
}

void IPMI_COMM_OSTREL_MEMORY_MODULE_INFO::Dump(unsigned short index) const
{
    if (index == 0xFFFF) {
        printf("Num Name             [MB]   [MHz] Enable/Disable Status  Config     Approved\n");
        printf("--- ---------------- ------ ----- -------------- ------- ---------- --------\n");
        return;
    }
    // The precisions cut the texts to their columns, so widths here and in the heading above have
    // to change together.
    printf("%3u %-16.16s%7lu %5u %-14.14s %-7.7s %-10.10s %-8.8s\n", index, szName, static_cast<unsigned long>(qwSize),
           wFrequency, sEnableDisable(), sStatus(), sConfiguration(), sApprovedState());
}

unsigned long IPMI_COMM_OSTREL_CPU_INFO::CPUID() const
{
    // The two halves of the id lie apart in the record. High word 0005h and low word 0654h give
    // 00050654h, which Dump prints as 050654.
    return static_cast<unsigned long>(IpmiGet16(abIdHigh)) << 16 | IpmiGet16(abIdLow);
}

unsigned long IPMI_COMM_OSTREL_CPU_INFO::GetCacheSize(unsigned short size)
{
    // Bit 15 selects the unit and the lower 15 bits are the number, with the result in kB: 0200h
    // gives 512, 8010h gives 16 * 1024 = 16384.
    return (size & 0x8000) ? (size & 0x7FFFUL) * 1024 : (size & 0x7FFFUL);
}

const char* IPMI_COMM_OSTREL_CPU_INFO::sCPUManufacturer() const
{
    return bManufacturer == 0 ? "Unkown" : bManufacturer == 1 ? "Intel" : bManufacturer == 2 ? "AMD" : "?";
}

void IPMI_COMM_OSTREL_CPU_INFO::Dump(unsigned short heading) const
{
    if (heading != 0) {
        printf("CPUId  Frequency QPISpeed   Cores Threads L1Cache  L2Cache  L3Cache  MaxTDP  Name\n");
        printf("------ --------- ---------- ----- ------- -------- -------- -------- ------- "
               "------------------------------------------------\n");
        return;
    }
    // The power value counts eighths of a watt, so 1120 >> 3 prints 140 and a remainder is
    // dropped. Threads are cores times threads per core, not a field of the record.
    printf("%06lX %5u MHz %5u MT/s %5u %7u %5lu kB %5lu kB %5lu kB %5u W %-48.48s\n", CPUID(), IpmiGet16(abFrequency),
           IpmiGet16(abBusSpeed), bCores, static_cast<unsigned>(bCores) * bThreadsPerCore,
           GetCacheSize(IpmiGet16(abL1)), GetCacheSize(IpmiGet16(abL2)), GetCacheSize(IpmiGet16(abL3)),
           IpmiGet16(abTdp) >> 3, szName);
}

void IPMI_COMM_OSTREL_PCI_DEVICE_INFO::Dump(unsigned short index, unsigned char slotMapping) const
{
    if (index == 0xFFFF) {
        printf("RID   PRID  Slot  VID   DID   SVID  SID   Class     MT  SlotM(SlotID)\n");
        printf("----  ----  ----  ----  ----  ----  ----  --------  --  -------------\n");
        return;
    }
    // slotMapping is the flag OtGetPCIDeviceInfo sets. Without it the last two record bytes were
    // not delivered, so dashes stand in for them. With it the slot id joins both bytes: mapping
    // 02h and slot 05h print as 02(0205).
    if (slotMapping != 1)
        printf("%04X  %04X    %02X  %04X  %04X  %04X  %04X  %02X-%02X-%02X   -              -\n", index,
               IpmiGet16(abParent), bSlot, IpmiGet16(abVendor), IpmiGet16(abDevice), IpmiGet16(abSubVendor),
               IpmiGet16(abSubsystem), bBaseClass, bSubClass, bProgInterface);
    else
        printf("%04X  %04X    %02X  %04X  %04X  %04X  %04X  %02X-%02X-%02X  %02X       %02X(%04X)\n", index,
               IpmiGet16(abParent), bSlot, IpmiGet16(abVendor), IpmiGet16(abDevice), IpmiGet16(abSubVendor),
               IpmiGet16(abSubsystem), bBaseClass, bSubClass, bProgInterface, bMT, bSlotMapping,
               bSlotMapping << 8 | bSlot);
}

// modules must have room for kMemoryModulesMax entries; *count is output only and says nothing
// about the room on entry. The order of the passes matters, because the mask pass sets the count
// that the command pass runs over.
unsigned short CIPMI_COMM::OstrelGetMemoryModuleInfo(unsigned short* count,
                                                     IPMI_COMM_OSTREL_MEMORY_MODULE_INFO* modules)
{
    *count = 0;
    if (!InventoryIds(*this))
        return IPMI_RET_SYSID;
    for (unsigned short i = 0; i < kMemoryModulesMax; ++i)
        modules[i] = IPMI_COMM_OSTREL_MEMORY_MODULE_INFO();
    // One group covers 32 modules, so four groups fill the 128 entries exactly. The first group
    // that cannot be read ends the pass: if group 1 fails, the count stays at 32.
    for (unsigned short g = 0; g < kModuleGroups; ++g) {
        unsigned char enabled[4] = {}, disabled[4] = {};
        unsigned short n1 = sizeof(enabled), n2 = sizeof(disabled);
        if (VumiReadConfigSpace(kEnabledMaskValue, g, &n1, enabled) != IPMI_RET_OK ||
            VumiReadConfigSpace(kDisabledMaskValue, g, &n2, disabled) != IPMI_RET_OK)
            break;
        const uint32_t e = IpmiGet32(enabled), d = IpmiGet32(disabled);
        // Bit k of group g belongs to module 32 * g + k, so bit 5 of group 2 is module 69. The
        // enabled mask supplies bit 0 of the state and the disabled mask bit 1.
        for (unsigned k = 0; k < 32; ++k)
            modules[32 * g + k].bEnableState = static_cast<uint8_t>(((e >> k) & 1) | ((d >> k) & 1) << 1);
        *count = static_cast<unsigned short>(*count + 32);
    }
    for (unsigned short i = 0; i < *count; ++i) {
        IPMI_COMM_OSTREL_MEMORY_MODULE_INFO& m = modules[i];
        dprintf("MemoryModuleStatusSetGet(%u)\n", i);
        m.bStatus = ModuleByte(*this, kOemCommandF5, kOemSubModuleStatus, i, kOemRoom4, 3);
        dprintf("MemoryModuleConfigurationSetGet(%u)\n", i);
        m.bConfiguration = ModuleByte(*this, kOemCommandF5, kOemSubModuleConfiguration, i, kOemRoom4, 3);
        dprintf("GetMemoryModuleApprovedState(%u)\n", i);
        m.bApprovedState = ModuleByte(*this, kOemCommand07, kOemSubApprovedState, i, kApprovedRoom,
                                      offsetof(OEM_APPROVED_ANSWER, bState));
        dprintf("GetMemoryInfo(%u)\n", i);
        OEM_SUB_BYTE_BODY body = {kOemSubMemoryInfo, static_cast<uint8_t>(i)};
        unsigned char answer[kMemoryInfoRoom] = {};
        unsigned short wAnswer = sizeof(answer);
        if (ExecuteOemCommand(kOemCommandF1, reinterpret_cast<const unsigned char*>(&body), sizeof(body), &wAnswer,
                              answer) == IPMI_RET_OK &&
            wAnswer >= sizeof(OEM_MEMORY_INFO_ANSWER)) {
            const auto* info = reinterpret_cast<const OEM_MEMORY_INFO_ANSWER*>(answer);
            m.wFrequency = IpmiGet16(info->abFrequency);
            const unsigned short size = IpmiGet16(info->abSize);
            // Up to 8000h the value is already in MB. Above that, bit 15 marks GB: 8020h gives 32
            // * 1024 = 32768 MB. If the command fails, size and frequency stay 0.
            m.qwSize = size <= kSizeInGiB ? size : static_cast<uint64_t>(size & 0x7FFF) * 1024;
        }
        memset(m.szName, 0, sizeof(m.szName));
    }
    std::unique_ptr<IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL[]> signals(
        new (std::nothrow) IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL[kSignalsMax]);
    unsigned short nSignals = kSignalsMax;
    // Names are optional: if the allocation or the signal query fails, the modules are still
    // returned, with empty names and the count from the masks.
    if (signals && VumiGetComponentStatusSignals(&nSignals, signals.get()) == IPMI_RET_OK) {
        int highest = -1;
        for (unsigned short s = 0; s < nSignals && s < kSignalsMax; ++s) {
            const IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL& sig = signals[s];
            if (sig.bEntityId != kMemoryDeviceEntity || sig.bEntityInstance >= kInstanceLimit)
                continue;
            // acName fills its field without room for a null, so the terminator is set by hand
            // behind it. Two signals with the same instance leave the later name.
            memcpy(modules[sig.bEntityInstance].szName, sig.acName, sizeof(sig.acName));
            modules[sig.bEntityInstance].szName[sizeof(sig.acName)] = 0;
            highest = std::max<int>(highest, sig.bEntityInstance);
        }
        // Replaces the count from the masks, in either direction: with 128 entries and 47 as the
        // highest named instance, 48 remain. Without a matching signal the earlier count stands.
        if (highest >= 0)
            *count = static_cast<unsigned short>(highest + 1);
    }
    return IPMI_RET_OK;
}

// Reads up to kSpdBytesMax bytes in three stages, each with its own request layout. A failure in
// the first 256 bytes is returned at once; later stages are more lenient. Bytes that were not
// fetched keep what the caller had in spd.
unsigned short CIPMI_COMM::OstrelGetMemorySPDData(unsigned short module, unsigned char* spd)
{
    if (!InventoryIds(*this))
        return IPMI_RET_SYSID;
    // The steps must meet 256 exactly, so kSpdPiece has to divide it; otherwise the last piece
    // would run past the page.
    for (unsigned offset = 0; offset < 256; offset += kSpdPiece) {
        dprintf("GetMemorySPDData(%u,%u)\n", module, offset);
        const OEM_SPD_BODY_LOW body = {kOemSubSpdData, static_cast<uint8_t>(module), static_cast<uint8_t>(offset),
                                       static_cast<uint8_t>(kSpdPiece)};
        const unsigned short ret = SpdPiece(*this, body, spd + offset);
        if (ret != IPMI_RET_OK)
            return ret;
    }
    unsigned short ret = IPMI_RET_OK;
    for (unsigned offset = 0; offset < 256; offset += kSpdPiece) {
        dprintf("GetMemorySPDData(%u,%u)\n", module, 256 + offset);
        // The offset field is one byte here, so it counts within the second 256 bytes and the 01h
        // selects that page. The target and the debug line use the absolute offset.
        const OEM_SPD_BODY_PAGE1 body = {kOemSubSpdData,
                                         0x81,
                                         static_cast<uint8_t>(module),
                                         static_cast<uint8_t>(offset),
                                         0x01,
                                         static_cast<uint8_t>(kSpdPiece),
                                         0};
        if ((ret = SpdPiece(*this, body, spd + 256 + offset)) != IPMI_RET_OK)
            break;
    }
    // Failing to read the second page is not an error, except for a short answer, which stays in
    // ret and is reported even if the last stage works.
    if (ret != IPMI_RET_OK && ret != IPMI_RET_SHORT)
        ret = IPMI_RET_OK;
    // Byte 2 comes from the first stage and decides whether there is anything to read beyond 512
    // bytes.
    if (spd[2] != 0x12 && spd[2] != 0x0D)
        return ret;
    for (unsigned offset = 512; offset < kSpdBytesMax; offset += kSpdPiece) {
        dprintf("GetMemorySPDData(%u,%u)\n", module, offset);
        OEM_SPD_BODY_HIGH body = {
            kOemSubSpdData, 0x82, static_cast<uint8_t>(module), {}, static_cast<uint8_t>(kSpdPiece), 0};
        // This layout takes a 16-bit offset, counted from the start of the SPD data and not from a
        // page.
        IpmiPut16(body.abOffset, offset);
        const unsigned short r = SpdPiece(*this, body, spd + offset);
        if (r != IPMI_RET_OK) {
            if (r == IPMI_RET_SHORT)
                ret = r;
            break;
        }
    }
    return ret;
}

// *count is the room in cpus on entry and the number of complete entries on return. The result is
// IPMI_RET_OK even when no processor answered, so callers have to look at the count.
unsigned short CIPMI_COMM::OtGetCPUInfo(unsigned short* count, IPMI_COMM_OSTREL_CPU_INFO* cpus)
{
    const unsigned short capacity = *count;
    *count = 0;
    // index walks the controller's processor numbers while *count walks the array, so gaps close
    // up: if only 0 and 2 answer, they land in entries 0 and 1.
    for (unsigned short index = 0; index < kCpusMax && *count < capacity; ++index) {
        IPMI_COMM_OSTREL_CPU_INFO& cpu = cpus[*count];
        dprintf("GetCPUInfo(CPUIndex=%u)\n", index);
        OEM_SUB_BYTE_BODY body = {kOemSubCpuInfo, static_cast<uint8_t>(index)};
        unsigned char answer[kCpuNameRoom] = {};
        unsigned short wAnswer = kCpuInfoRoom;
        if (ExecuteOemCommand(kOemCommandF1, reinterpret_cast<const unsigned char*>(&body), sizeof(body), &wAnswer,
                              answer) != IPMI_RET_OK ||
            wAnswer < kCpuInfoRoom)
            continue;
        // Copies the fixed part straight over the struct, which is why its layout must match the
        // answer byte for byte.
        memcpy(&cpu, answer + kOemIanaBytes, kCpuRecordBytes);
        dprintf("GetCPUNameString(CPUIndex=%u)\n", index);
        body.bSub = kOemSubCpuName;
        memset(answer, 0, sizeof(answer));
        wAnswer = kCpuNameRoom;
        memset(cpu.szName, 0, sizeof(cpu.szName));
        // Without a name answer the entry is not counted, and the next processor that answers
        // overwrites it.
        if (ExecuteOemCommand(kOemCommandF1, reinterpret_cast<const unsigned char*>(&body), sizeof(body), &wAnswer,
                              answer) != IPMI_RET_OK ||
            wAnswer < kOemIanaBytes)
            continue;
        // At most 48 of the 49 bytes are filled; the field was cleared before, so the name ends in
        // a null.
        memcpy(cpu.szName, answer + kOemIanaBytes, std::min<size_t>(wAnswer - kOemIanaBytes, sizeof(cpu.szName) - 1));
        ++*count;
    }
    return IPMI_RET_OK;
}

unsigned short CIPMI_COMM::OtGetPCIDeviceInfo(unsigned short* count, IPMI_COMM_OSTREL_PCI_DEVICE_INFO* devices,
                                              unsigned char* slotMapping)
{
    const unsigned short capacity = *count;
    *count = 0;
    // Device numbers start at 1 and the array at 0. The first failed or too short answer ends the
    // list. index is wider than capacity, so a room of FFFFh cannot make it wrap.
    for (unsigned index = 1; index <= capacity; ++index) {
        dprintf("GetPCIDeviceInfo(%u)\n", index);
        OEM_PCI_BODY body = {kOemSubPciDevice, {}};
        IpmiPut16(body.abIndex, index);
        unsigned char answer[kPciRoom] = {};
        unsigned short wAnswer = kPciRoom;
        dprintf("GetPCIDeviceInfo ResponseDataLength:%d\n", wAnswer);
        if (ExecuteOemCommand(kOemCommandF1, reinterpret_cast<const unsigned char*>(&body), sizeof(body), &wAnswer,
                              answer) != IPMI_RET_OK)
            break;
        dprintf("Return GetPCIDeviceInfo ResponseDataLength:%d\n", wAnswer);
        if (wAnswer < kPciShortAnswer)
            break;
        // The length of the first answer decides for the whole list whether mapping bytes are
        // present. If no device answers, *slotMapping is not written, so the caller has to preset
        // it.
        if (index == 1)
            *slotMapping = wAnswer >= kPciRoom ? 1 : 0;
        // Clearing first leaves zeros in the fields a short answer does not reach; the limit of 16
        // is the record size.
        memset(&devices[index - 1], 0, sizeof(devices[index - 1]));
        memcpy(&devices[index - 1], answer + kOemIanaBytes, std::min<size_t>(wAnswer - kOemIanaBytes, 16));
        ++*count;
    }
    return IPMI_RET_OK;
}
