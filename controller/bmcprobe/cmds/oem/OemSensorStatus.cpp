// The maker's sensor event texts: rules that replace or extend the standard status text.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "CIPMI_COMM.h"

// Turns the maker's sensor events into readable text by replacing or extending the status text
// already in the buffer. VumiSensorStatus picks a rule by sensor type, then tests the system ID
// and the event data bytes; when nothing matches, the standard text stays. TriskSensorStatus does
// the same for system 23. Sparse codes are looked up with Find and dense ones with At, and both
// give null for an unknown code, which Replace takes as "keep the old text". Since many rules
// append, the buffer must hold a valid string beforehand, and a replacement has to come before its
// additions.
void StatusAppend(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
void StatusSet(char* buffer, const char* text);

namespace {
// One row of a table whose codes have gaps; tables without large gaps are plain arrays indexed by
// the code.
struct CODE_TEXT {
    unsigned code;
    const char* text;
};

// Scans from the top, so the first of two equal codes would win. The size is deduced from the
// array, so rows can be added without touching a count.
template <size_t N>
const char* Find(const CODE_TEXT (&table)[N], unsigned code)
{
    for (const CODE_TEXT& c : table)
        if (c.code == code)
            return c.text;
    return nullptr;
}

// Gives null both for an index past the end and for an empty slot, so callers need a single test.
template <size_t N>
const char* At(const char* const (&table)[N], unsigned i)
{
    return i < N ? table[i] : nullptr;
}

// Both ends are included: Between(id, 6, 18) accepts 6 and 18.
bool Between(unsigned id, unsigned low, unsigned high) { return id >= low && id <= high; }

// A narrower set than the 6 to 18 range used by most rules: 7, 9, 11, 12, 14 and 16 are left out.
bool ServerGenerations(unsigned id)
{
    return id == 6 || id == 8 || id == 10 || id == 13 || id == 15 || id == 17 || id == 18;
}

// The null test lets a lookup result be passed in directly: an unknown code keeps the standard
// text instead of erasing it.
void Replace(char* s, const char* text)
{
    if (text != nullptr)
        StatusSet(s, text);
}

void ReplaceF(char* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a local buffer first and then sets the result, cutting it at 255 characters. The
// format must not be null, so callers check table entries beforehand.
void ReplaceF(char* s, const char* format, ...)
{
    // The old text is gone before the arguments are formatted, so s itself must not be passed as
    // one of them.
    s[0] = 0;
    char sz[256];
    va_list args;
    va_start(args, format);
    vsnprintf(sz, sizeof(sz), format, args);
    va_end(args);
    StatusSet(s, sz);
}

// Looked up by the third event data byte in rule 4. A code not listed here leaves the standard
// text in place.
const CODE_TEXT kPostErrors[] = {
    {0x10, "POSTError-StuckKey"},
    {0x12, "POSTError-KeyboardControllerError"},
    {0x30, "POSTError-SystemRAMFailed"},
    {0x31, "POSTError-ShadowRAMFailed"},
    {0x32, "POSTError-ExtendedRAMFailed"},
    {0x33, "POSTError-MemoryTypeMixingDetected"},
    {0x36, "POSTError-InstalledMemorySizeExceedsSupportedSize"},
    {0x37, "POSTError-NotEnoughMemoryForDMIStructures"},
    {0x3D, "POSTError-MirrorMemoryFeatureCannotBeEnabled"},
    {0x3E, "POSTError-HotspareMemoryFeatureCannotBeEnabled"},
    {0x4F, "POSTError-CPUTimeout"},
    {0x50, "POSTError-SystemBatteryDead"},
    {0x51, "POSTError-SystemCMOSChecksumBad"},
    {0x5E, "POSTError-Obmx NVRAM defaults loaded"},
    {0x5F, "POSTError-ServerMgmntConfigNVRamBad"},
    {0x60, "POSTError-SystemTimerError"},
    {0x70, "POSTError-RealTimeClockError"},
    {0x71, "POSTError-CheckDateAndTimeSettings"},
    {0x80, "POSTError-PreviousBootIncomplete"},
    {0x8B, "POSTError-RAIDConfiguration"},
    {0x8D, "POSTError-MultiprocessorTableError"},
    {0x8E, "POSTError-CPUMismatchDetected"},
    {0x8F, "POSTError-CPUBusFrequencyMismatch"},
    {0xA0, "POSTError-Velmaric/RSB/BMCError"},
    {0xD0, "POSTError-SystemCacheError"},
    {0xF9, "POSTError-VerifyCPUFrequencySelection"},
    {0xFD, "POSTError-BivantaConfigurationDataError"},
    {0xFE, "POSTError-CPUMicrocodePatchNotLoaded"},
    {0xFF, "POSTError-UnknownError"},
};
// Sixteen slots, one for each value of the four-bit offset. Slot 13 is empty because rule 21 words
// that case itself, from the event direction.
const char* const kExtendedMemory[] = {"NonQBCMemoryModule",
                                       "MemoryReplacedBySpareModule",
                                       "FatalGeneralMemoryError",
                                       "RecoverableGeneralMemoryError",
                                       "RecoverableECCMemoryError",
                                       "RecoverableCRCMemoryError",
                                       "FatalCRCMemoryError",
                                       "RecoverableThermalMemoryEvent",
                                       "FatalThermalMemoryEvent",
                                       "PredictiveMemoryErrorAndNoSpareAvailable",
                                       "UncorrectableParityMemoryError",
                                       "Memory Modules swapped",
                                       "Memory Module moved",
                                       nullptr,
                                       "Memory Re-inserted",
                                       "Memory module(s) changed"};
// Rule 23 indexes this table directly behind a fixed limit of 12, so that limit must change
// together with the number of rows.
const char* const kTcg[] = {"TCG: MPD initialization failed",
                            "TCG: TPM initialization failed",
                            "TCG: Enable TPM failed",
                            "TCG: Disable TPM failed",
                            "TCG: Force clear TPM failed",
                            "TCG: MA driver function call failed",
                            "TCG: MPD command failed",
                            "TCG: TPM command failed",
                            "TCG: TPM disabled",
                            "TCG: TPM deactivated",
                            "TCG: TPM locked",
                            "TCG: TPM presence check failed"};
// Thirteen texts; offsets 13 to 15 fall past the end, and At turns them into null.
const char* const kPowerSupply[] = {"PowersupplyNotPresent",
                                    "PowersupplyOk",
                                    "PowersupplyFail",
                                    "PowersupplyRedundantACFail",
                                    "PowersupplyRedundantDCFail",
                                    "PowersupplyCriticalTemperature",
                                    "PowersupplyNotManageable",
                                    "PowersupplyFanPrefail",
                                    "PowersupplyFanFail",
                                    "PowersupplyPowerSaveMode",
                                    "PowersupplyDCFail",
                                    "PowersupplyACFailed",
                                    "PowersupplyACUnderVoltageFault"};
// Indexed by the cause in the second event data byte. The codes jump from 12 to 18 and from 30 to
// 0xF1, which is why the rows carry their codes.
const CODE_TEXT kPowerOn[] = {
    {0, "PowerOn/RebootBySoftware"},      {1, "PowerOnByPowerSwitch"},
    {2, "PowerOnAfterPowerFail"},         {3, "PowerOnByTimer"},
    {4, "RestartAfterFanFail"},           {5, "RestartAfterCriticalTemperature"},
    {6, "RestartAfterDamageTemperature"}, {7, "RestartAfterPSFail"},
    {8, "RestartAfterWatchdogTimeout"},   {9, "PoweredOnByRemoteRequest"},
    {10, "RestartAfterHardwareFail"},     {11, "RestartAfterBusError"},
    {12, "RestartAfterCPUError"},         {18, "RestartAfterNMI"},
    {21, "RestartByHardwareReset"},       {22, "RestartAfterWarmStart"},
    {23, "RestartByResetButton"},         {24, "RestartAfterPowerFail"},
    {25, "RestartAfterBMCFail"},          {26, "PowerOnByPCIPowerMngmtEvent"},
    {27, "PowerOnByKeyboardButton"},      {28, "PowerOnByChipcardReader"},
    {29, "PowerOnByRemoteManager"},       {30, "ResetByRemoteManager"},
    {0xF1, "PowerOnAfterHousingClosed"},
};
// Uses the same cause numbers as kPowerOn where both have a row, but lists fewer of them; a cause
// such as 6 or 10 has no power-off text and keeps the standard one.
const CODE_TEXT kPowerOff[] = {
    {0, "PowerOffBySoftware"},
    {1, "PowerOffByPowerSwitch"},
    {2, "PowerOffAfterPowerFail"},
    {3, "PowerOffByTimer"},
    {4, "PowerOffAfterFanFail"},
    {5, "PowerOffAfterCriticalTemperature"},
    {7, "PowerOffAfterPSFail"},
    {8, "PowerOffAfterWatchdogTimeout"},
    {9, "PowerOffByRemoteRequest"},
    {12, "PowerOffAfterCPUError"},
    {27, "PowerOffByKeyboardButton"},
    {29, "PowerOffByRemoteManager"},
    {0xF1, "PowerOffAfterHousingOpened"},
};
// Offset 14 keeps the standard text, while offset 15 replaces it with a dash.
const char* const kChassisIdProm[] = {"Chassis IDPROM: Read or Write error",
                                      "Chassis IDPROM: other error",
                                      "Chassis IDPROM: Restore successful",
                                      "Chassis IDPROM: Restore failed",
                                      "Chassis IDPROM: Backup successful",
                                      "Chassis IDPROM: Backup failed",
                                      "Chassis IDPROM: Feature disabled",
                                      "Chassis IDPROM: Feature not available",
                                      "Chassis IDPROM: BSPR failed",
                                      "Chassis IDPROM: BSPR backup ok",
                                      "Chassis IDPROM: BSPR backup failed",
                                      "Chassis IDPROM: BSPR restore ok",
                                      "Chassis IDPROM: BSPR restore failed",
                                      "Chassis IDPROM: BSPR restore invalid parm",
                                      nullptr,
                                      "-"};
// The entry at offset 8 ends in a space on purpose: rule 36 adds the kind of action after it.
const char* const kRemoteControl[] = {"Remote-initiated <Ctrl-Alt-Del>",
                                      "Remote-initiated reset",
                                      "Remote-initiated power cycle",
                                      "Remote-initiated power down",
                                      "Remote-initiated power up",
                                      "Automatic power shutdown due to critical condition",
                                      "Front panel power down",
                                      "Automatic graceful shutdown",
                                      "Remote-initiated graceful ",
                                      "Remote-initiated NMI",
                                      "Remote initiated graceful shutdown",
                                      "Remote initiated graceful reboot"};
// Entries 5 and 9 contain a %d. Rule 39 formats these two with its own copies of the strings, so a
// change of wording has to be made there as well. The empty slot 11 is skipped by that rule.
const char* const kMisc[] = {"Remote Ctrl. Card Started",
                             "Remote Ctrl. Card Internal error",
                             "Remote Ctrl. Card Firmware updated",
                             "Remote Ctrl. Card Battery low",
                             "Remote Ctrl. Card Battery disconnected",
                             "Remote Ctrl. Card Config %d, set to default",
                             "Remote Ctrl. Card IP Address Changed",
                             "Remote Ctrl. Card Battery Defective",
                             "Remote Ctrl. Card Battery Too Old",
                             "Remote Ctrl. Card Certificate Expires in %d Days",
                             "Front LAN connected",
                             nullptr,
                             "Mngmt LAN switched automatically",
                             "Mngmt LAN switched manually"};
}  // namespace

// Applies at most one case per event, chosen by sensor type, and leaves s alone when the system ID
// or the data bytes don't fit. The unnamed parameter takes no part in the choice.
void CIPMI_COMM::VumiSensorStatus(char* s, unsigned short sensorType, unsigned short sensorNumber,
                                  unsigned short eventType, unsigned short, unsigned char ed1, unsigned char ed2,
                                  unsigned char ed3)
{
    const unsigned id = m_wSysId;
    // The low four bits of the first data byte say which event of the sensor occurred; the high
    // four say how to read the other two bytes.
    const unsigned offset = ed1 & 0x0F;
    // High bits 10 10 mean, by the IPMI convention, that both the second and the third byte carry
    // OEM codes.
    const bool oemCodes = (ed1 & 0xF0) == 0xA0;
    // Bit 7 of the event type is the direction, so it is removed before the type is compared. Rule
    // 21 reads that bit from eventType itself.
    const unsigned type = eventType & 0x7F;
    switch (sensorType) {
    case 0x07:  // rule 1
        if (Between(id, 6, 18) && oemCodes) {
            // The error number belongs to 0xA0 alone, while the CPU number follows for 0xA0 to
            // 0xAF. Bytes A0 1F 01 add "-MCAError=1Fh-CPU1".
            if (ed1 == 0xA0)
                StatusAppend(s, "-MCAError=%Xh", ed2);
            StatusAppend(s, "-CPU%u", ed3);
        }
        break;
    case 0x0C:  // rules 2, 3
        if (ServerGenerations(id) && oemCodes)
            StatusAppend(s, "-MEM%u", ed3);
        // Tests just bits 4 and 5, which describe the third byte; whatever the second byte holds
        // doesn't matter here.
        if (id == 19 && ((ed1 >> 4) & 3) == 2) {
            // The top two bits choose the letter and the lowest two the DIMM: 0x41 gives
            // "-MemB-DIMM1B".
            StatusAppend(s, "-Mem%c", 'A' + (ed3 >> 6));
            // All six low bits set means that no single DIMM is named, so the text stops after the
            // letter.
            if ((ed3 & 0x3F) != 0x3F)
                StatusAppend(s, "-DIMM%c%c", (ed3 & 2) ? '2' : '1', (ed3 & 1) ? 'B' : 'A');
        }
        break;
    case 0x0F:  // rules 4-6
        // Codes below 0x10 are left to the standard text; the table has no rows for them.
        if (ServerGenerations(id) && ed1 == 0xE0 && ed2 == 0 && ed3 >= 0x10)
            Replace(s, Find(kPostErrors, ed3));
        if (ServerGenerations(id) && ed1 == 0xE1 && ed2 == 0)
            ReplaceF(s, "SystemFirmwareHang-POSTErrorCode=0x%02X", ed3);
        // The third byte is the high half of the code: ed2 = 0x34 and ed3 = 0x12 print 0x1234.
        if (id == 19 && ed1 == 0xA0)
            ReplaceF(s, "BIOSPOSTError=0x%02X%02X", ed3, ed2);
        break;
    case 0x10:  // rule 7
        // Only two exact byte pairs get a text of their own; other events with this offset keep
        // the standard one.
        if (Between(id, 6, 18) && offset == 1) {
            if (ed2 == 0x13 && ed3 == 0x37)
                Replace(s, "PCIBusCorrectableErrorLoggingDisabled");
            else if (ed2 == 0x07 && ed3 == 0x31)
                Replace(s, "Correctable CPU Bus/Link error logging disabled");
        }
        break;
    case 0x12:  // rule 8
        if (Between(id, 10, 18) && ed1 == 0x82 && ed2 == 0)
            Replace(s, "NoBootableCPU");
        break;
    case 0x13:  // rules 9, 10
        if (Between(id, 6, 18) && oemCodes) {
            // The top two bits of the second byte tell what the location is: 1 a CPU, 2 a PCI
            // address, 0 a slot. The value 3 adds nothing.
            switch (ed2 >> 6) {
            case 1: StatusAppend(s, "-CPU%u", ed3); break;
            // The bus has the low six bits, the device the upper five of the third byte and the
            // function its lower three: 0x83 and 0x1A give bus 3, device 3, function 2.
            case 2: StatusAppend(s, "-PCIBus%uDevice%uFunction%u", ed2 & 0x3F, ed3 >> 3, ed3 & 7); break;
            case 0: StatusAppend(s, "-PCISlot%u", ed3); break;
            default: break;
            }
        }
        if (id == 19) {
            // A high half of 8 marks an OEM code in the second byte only, so that whole byte is
            // the bus and no device can be given.
            if ((ed1 >> 4) == 0x8)
                StatusAppend(s, "-PCIBus%u", ed2);
            else if (oemCodes) {
                // System 19 decides by bit 7 alone and has no CPU form; its slot number takes just
                // four bits.
                if (ed2 & 0x80)
                    StatusAppend(s, "-PCIBus%uDevice%uFunction%u", ed2 & 0x3F, ed3 >> 3, ed3 & 7);
                else
                    StatusAppend(s, "-PCISlot%u", ed3 & 0x0F);
            }
        }
        break;
    case 0x15:  // rule 11
        if (Between(id, 10, 18) && oemCodes && type == 0x7F) {
            static const char* const s_interfaces[] = {"SATA", nullptr, "SCSI", "SAS"};
            // Four slots cover the two-bit value. Slot 1 is empty, so the old text stays in front
            // and the drive details are added to it.
            Replace(s, s_interfaces[ed2 >> 6]);
            // Bytes A5 83 02 on sensor 1 become "SCSI HD (3:2) on controller 1 offline". The
            // controller comes from the sensor number here, not from the event data.
            StatusAppend(s, " HD (%u:%u) on controller %u ", ed2 & 0x0F, ed3, sensorNumber);
            static const char* const s_states[] = {"online", "ready", "hotspare", "rebuilding", "formating", "offline",
                                                   "failed", "dead",  "removed",  "prefail",    "added"};
            // Offsets 11 to 15 have no word, so the text then ends after the controller.
            if (const char* t = At(s_states, offset))
                StatusAppend(s, "%s", t);
        }
        break;
    case 0x1B:  // rule 12
        // System 7 is left out, unlike in the rules that take the whole range from 6 to 18.
        if ((id == 6 || Between(id, 8, 18)) && ed1 == 0xA6) {
            // A nonzero value in the top two bits selects the PCI address; there is no CPU form as
            // in rule 9.
            if (ed2 >> 6)
                ReplaceF(s, "PCIExLinkDegraded-PCIBus%uDevice%uFunction%u", ed2 & 0x3F, ed3 >> 3, ed3 & 7);
            else
                ReplaceF(s, "PCIExLinkDegraded-PCISlot%u", ed3);
        }
        break;
    case 0x23:  // rule 13
        // Compares the whole first byte, so the same offset with other high bits keeps the
        // standard text.
        if (Between(id, 6, 18) && ed1 == 0x04)
            Replace(s, "HardwareWatchdogExpired");
        break;
    case 0x26:  // rule 14
        if (Between(id, 6, 18) && ed1 == 0x57)
            StatusAppend(s, "-SELAlmostFull");
        break;
    case 0x29:  // rule 15
        if (Between(id, 10, 18) && oemCodes && type == 0x7F) {
            // Here the controller number is the third data byte, while rule 11 takes it from the
            // sensor number. The trailing space separates the state word added next.
            ReplaceF(s, "BBU on RAID controller %u ", ed3);
            static const char* const s_states[] = {"online",   "on battery",  "battery low",
                                                   "charging", "discharging", "failed"};
            if (const char* t = At(s_states, offset))
                StatusAppend(s, "%s", t);
        }
        break;
    case 0x2B:  // rule 16
        // The second part is padded to two decimal digits: 2 and 5 give "-NewFW=2.05".
        if (Between(id, 6, 18) && ed1 == 0xA1)
            StatusAppend(s, "-NewFW=%u.%02u", ed2, ed3);
        break;
    case 0xDD: {  // rule 17
        static const char* const s_texts[] = {"System Power Consumption within Limit",
                                              "System Power Consumption above Warning Level",
                                              "System Power Consumption above Critical Level", "Power limit disabled"};
        // Only the offset counts, so the high bits of the first byte are ignored; offsets from 4
        // up keep the standard text.
        if (Between(id, 8, 18))
            Replace(s, At(s_texts, offset));
        break;
    }
    case 0xDE: {  // rule 18
        static const char* const s_texts[] = {"EmptySlot",       "RunningAndOK",           "DisabledManually",
                                              "RunningButError", "DisabledBecauseOfError", "PrefailureWarning"};
        if (Between(id, 8, 18))
            Replace(s, At(s_texts, offset));
        break;
    }
    case 0xDF: {  // rule 19
        static const char* const s_texts[] = {"Normal", "Disabled", "Spare", "Mirror", "RAID"};
        if (Between(id, 8, 18))
            Replace(s, At(s_texts, offset));
        break;
    }
    case 0xE0:  // rule 20
        // The code is in the third byte; the second is not looked at.
        if (Between(id, 6, 18) && ed1 == 0xA0)
            ReplaceF(s, "BivantaError=0x%02X", ed3);
        break;
    case 0xE1:  // rule 21
        if (Between(id, 5, 18)) {
            // This offset is worded by direction: bit 7 of the event type set means the event went
            // away, so the module was removed.
            if (offset == 13)
                Replace(s, (eventType & 0x80) ? "Memory removed" : "Memory inserted");
            else
                Replace(s, At(kExtendedMemory, offset));
            // Added after either wording when the third byte is marked as an OEM code, here the
            // module number. It also follows the old text if that was kept.
            if (((ed1 >> 4) & 3) == 2)
                StatusAppend(s, "-MEM%u", ed3);
        }
        break;
    case 0xE2:  // rule 22
        // The limit excludes nothing the table has, as its highest code is 28.
        if (Between(id, 6, 18) && ed1 == 0xA0 && ed3 < 29) {
            static const CODE_TEXT s_texts[] = {
                {1, "PowerOn/WakeBySwitch"},          {3, "PowerOn/WakeByRTC/Timer"},
                {9, "PowerOn/WakeByRemoteOn"},        {26, "PowerOn/WakeByPCIBusMgmntEvent"},
                {27, "PowerOn/WakeByKeyboardButton"}, {28, "PowerOn/WakeByChipcardReader"}};
            Replace(s, Find(s_texts, ed3));
        }
        break;
    case 0xE3:  // rule 23
        if (Between(id, 6, 18)) {
            if (ed1 == 0x02)
                Replace(s, "NoUsableCPUPresent");
            else if (ed1 == 0xA0 && ed3 < 12)
                Replace(s, kTcg[ed3]);
        }
        break;
    case 0xE4:  // rule 24
        // Each case compares the complete first byte, and the third byte then names the slot or
        // device concerned.
        if (Between(id, 6, 18)) {
            if (ed1 == 0x00)
                Replace(s, "InvalidBIOSSystemConfigurationData");
            else if (ed1 == 0xA1)
                ReplaceF(s, "BIOSDetectedResourceConflict-PCISlot%u", ed3);
            else if (ed1 == 0xA2)
                ReplaceF(s, "BIOSCannotConfigureRequestedIRQ-PCISlot%u", ed3);
            else if (ed1 == 0xA3)
                ReplaceF(s, "BIOSCannotAllocateStaticResource-Device%u", ed3);
            else if (ed1 == 0xA4)
                ReplaceF(s, "BIOSCannotInitializeExpansionROM-PCISlot%u", ed3);
        }
        break;
    case 0xE6: {  // rule 25
        static const char* const s_texts[] = {
            "FanOk",           "FanFailed", "FanPrefailure", "RedundantFanFailed", "FanNotManageable",
            "FanNotInstalled", nullptr,     "FanInInitPhase"};
        // Offset 6 is an empty slot and offsets above 7 lie outside the table; both keep the
        // standard text. System 19 is included here.
        if (Between(id, 6, 19))
            Replace(s, At(s_texts, offset));
        break;
    }
    case 0xE7: {  // rule 26
        static const char* const s_texts[] = {"DrivePresent",    "DriveOk",    "Prefailure", "Fail/Fault",
                                              "Locate/Identify", "Rebuilding", "HotSpare",   "NonCritical"};
        if (Between(id, 15, 18)) {
            Replace(s, At(s_texts, offset));
            // The second byte holds the controller in its top three bits and the enclosure in the
            // lower five: 0x43 gives "-Encl3-Ctrl2". This is added even when the offset had no
            // text.
            StatusAppend(s, "-Encl%u-Ctrl%u-Dev%u", ed2 & 0x1F, ed2 >> 5, ed3);
        }
        break;
    }
    case 0xE8:  // rule 27
        if (Between(id, 6, 18))
            Replace(s, At(kPowerSupply, offset));
        break;
    case 0xE9:  // rule 28
        // Two offsets are reworded; the others keep the standard text.
        if (Between(id, 6, 18)) {
            if (offset == 0)
                Replace(s, "PowersupplyRedundancyPresent");
            else if (offset == 4)
                Replace(s, "DCFail");
        }
        break;
    case 0xEA: {  // rule 29
        static const char* const s_texts[] = {"GracefulSystemShutdownRequest",
                                              "GracefulSystemResetRequest",
                                              "SysetemboardConfigChangeNotification",
                                              "ShutdownDueFanFail",
                                              "ShutdownDueCriticalTemp",
                                              nullptr,
                                              "BMCResetPending",
                                              "LANParameterModified",
                                              "ConfigSpaceChangeNotify",
                                              "SELCleared",
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              "-"};
        // Offsets 5 and 10 to 14 are empty slots and keep the old text, while 15 shows a dash.
        if (Between(id, 6, 19))
            Replace(s, At(s_texts, offset));
        break;
    }
    case 0xEB: {  // rule 30
        static const char* const s_texts[] = {
            "CPUThrottlingFinished",       "CPUThrottlingByPowerLimit",     "CPUThrottlingByMinPowerControlMode",
            "CPUThrottlingByPowerCapping", "CPUThrottlingByPowerSafeGuard", "CPUThrottlingBySensorStateMachine",
            "CPUThrottlingByLowNoiseMode"};
        if (Between(id, 15, 18))
            Replace(s, At(s_texts, offset));
        break;
    }
    case 0xEC:  // rule 31
        if (Between(id, 8, 18)) {
            if (offset == 0)
                Replace(s, "OnlineFlashDone/");
            else if (offset == 1)
                Replace(s, "OnlineFlashCausedReset/");
            // The version follows for other offsets too, then directly behind the old text. Bit 7
            // picks the EEPROM, counted from 1: 0x82 and 0x10 give "V2.16/EEPROM2".
            StatusAppend(s, "V%u.%u/EEPROM%u", ed2 & 0x7F, ed3, (ed2 >> 7) + 1u);
        }
        break;
    case 0xEE:  // rule 32
        if (Between(id, 6, 19)) {
            // The mask drops bits 4 and 5, which describe the third byte, so 0x80, 0x90, 0xA0 and
            // 0xB0 all count as power on. The limit still admits 0xF1, the last row of the table.
            if ((ed1 & 0xCF) == 0x80 && ed2 < 0xF2)
                Replace(s, Find(kPowerOn, ed2));
            else if ((ed1 & 0xCF) == 0x82)
                Replace(s, Find(kPowerOff, ed2));
        }
        break;
    case 0xEF:  // rule 33
        if (Between(id, 10, 18))
            Replace(s, At(kChassisIdProm, offset));
        break;
    case 0xC0: {  // rule 34
        static const char* const s_texts[] = {"Error", "Ok", "Disabled", "Fail"};
        if (Between(id, 15, 18))
            Replace(s, At(s_texts, offset));
        break;
    }
    case 0xC8:  // rule 35
        if (Between(id, 6, 19)) {
            // Replaces the text for all values of the first byte: bit 3 picks the channel and the
            // lower three bits the action. Bytes with ed1 = 0x0A and ed3 = 4 give "CLI/Telnet user
            // 4 logout".
            StatusSet(s, (ed1 & 0x08) ? "CLI/Telnet " : "Remote management ");
            static const char* const s_words[] = {
                nullptr,           "login",           "logout",       "auto-logout",
                "connection lost", "dialback failed", "login failed", "public key login failed"};
            const unsigned which = ed1 & 7;
            // Must be tested first, because slot 0 of the words is null and must not reach %s. The
            // third byte is a count in this case and a user number in the next.
            if (which == 0)
                StatusAppend(s, "%u consecutive illegal logins", ed3);
            else if (ed3 < 0xFF)
                StatusAppend(s, "user %u %s", ed3, s_words[which]);
            else
                StatusAppend(s, "%s failed", s_words[which]);
        }
        break;
    case 0xC9:  // rule 36
        // The limit matches the twelve rows of kRemoteControl, which is indexed directly.
        if (Between(id, 6, 19) && offset <= 11) {
            Replace(s, kRemoteControl[offset]);
            // The low seven bits of the third byte name the action and bit 7 reports the missing
            // agent: 0x81 gives "Remote-initiated graceful shutdown (no agent connected)".
            if (offset == 8) {
                static const char* const s_kinds[] = {nullptr,  "shutdown", "powercycle", "auto shutdown",
                                                      "reboot", "log only", "aborted"};
                if (const char* k = At(s_kinds, ed3 & 0x7F))
                    StatusAppend(s, "%s", k);
                if (ed3 & 0x80)
                    StatusAppend(s, " (no agent connected)");
            }
        }
        break;
    case 0xCA: {  // rule 37
        static const char* const s_texts[] = {nullptr,
                                              "Remote management user %u page: Modem error",
                                              "Remote management user %u page: No connection",
                                              "Remote management user %u TAP page: No ID= prompt",
                                              "Remote management user %u TAP page: No message go-ahead",
                                              "Remote management user %u TAP page: Message not accepted",
                                              "Remote management user %u Email notification failed"};
        // Slot 0 is null and would be a null format, so the lower limit matters as much as the
        // upper one. Each of the six formats takes exactly one number, the user.
        if (Between(id, 6, 19) && offset >= 1 && offset <= 6)
            ReplaceF(s, s_texts[offset], ed3);
        break;
    }
    case 0xCB:  // rule 38
        if (Between(id, 6, 19)) {
            static const char* const s_texts[] = {"Remote Ctrl. Card Memory diag. started",
                                                  "Remote Ctrl. Card Memory diag. stopped OK",
                                                  "Remote Ctrl. Card Memory diag. stopped by user"};
            // Offsets 0 to 2 are fixed texts; 3 carries an error code in the third byte, and
            // higher ones keep the old text.
            if (offset <= 2)
                Replace(s, s_texts[offset]);
            else if (offset == 3)
                ReplaceF(s, "Remote Ctrl. Card Memory diag. stopped, error: %02X", ed3);
        }
        break;
    case 0xCC:  // rule 39
        // Checks the range before reading the slot, as kMisc ends at 13; the order of these
        // conditions must stay.
        if (Between(id, 6, 19) && offset <= 13 && kMisc[offset] != nullptr) {
            if (offset == 5)
                ReplaceF(s, "Remote Ctrl. Card Config %d, set to default", ed3);
            else if (offset == 9)
                ReplaceF(s, "Remote Ctrl. Card Certificate Expires in %d Days", ed3);
            else
                Replace(s, kMisc[offset]);
        }
        break;
    default: break;
    }
}

// Works like VumiSensorStatus but for system 23, with three sensor types. The sensor number and
// event type are not used, so the direction of an event doesn't change its text.
void CIPMI_COMM::TriskSensorStatus(char* s, unsigned short sensorType, unsigned short, unsigned short,
                                   unsigned char ed1, unsigned char ed2, unsigned char ed3)
{
    if (m_wSysId != 23)
        return;
    if (sensorType == 0x0C && (ed1 == 0xA0 || ed1 == 0xA1))
        StatusAppend(s, "-DIMM%u", ed3);
    else if (sensorType == 0x0F && ed1 == 0xA0)
        ReplaceF(s, "POSTError-Code=0x%02X%02X", ed3, ed2);
    else if (sensorType == 0xC1 && ed1 <= 0x02) {
        // Indexed by the whole first byte, not by its low four bits; the test for at most 0x02
        // keeps the index within the three texts.
        static const char* const s_texts[] = {"PDBAbnormalReset", "PDBPretestFailed", "ProgrammingHDDRepeaterFailed"};
        Replace(s, s_texts[ed1]);
    }
}
