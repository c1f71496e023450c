#include "IpmiSelRecords.h"

#include <cstdio>
#include <cstring>

#include "BmcText.h"
#include "IpmiSdr.h"
#include "IpmiSensorRecords.h"

namespace {
uint32_t Get32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

unsigned short Get16(const unsigned char* p) { return static_cast<unsigned short>(p[0] | p[1] << 8); }
}  // namespace

IPMI_SEL_INFO::IPMI_SEL_INFO() { memset(m_ab, 0, sizeof(m_ab)); }

void IPMI_SEL_INFO::Dump() const
{
    printf("SEL_INFO:\n");
    printf("  SELVersion:                     %X.%X\n", m_ab[0] & 0x0F, m_ab[0] >> 4);
    printf("  NumberOfEntries:                %u = 0x%04X\n", Get16(m_ab + 1), Get16(m_ab + 1));
    printf("  FreeSpace:                      %u = 0x%04X\n", Get16(m_ab + 3), Get16(m_ab + 3));
    printf("  MostRecentAdditionTimestamp:    0x%08lX = %s\n", static_cast<unsigned long>(Get32(m_ab + 5)),
           stime(Get32(m_ab + 5)));
    printf("  MostRecentEraseTimestamp:       0x%08lX = %s\n", static_cast<unsigned long>(Get32(m_ab + 9)),
           stime(Get32(m_ab + 9)));
    printf("  GetSELAllocInfoCmdSupported:    %u\n", m_ab[13] & 1);
    printf("  ReserveSELCmdSupported:         %u\n", (m_ab[13] >> 1) & 1);
    printf("  PartialAddSELEntryCmdSupported: %u\n", (m_ab[13] >> 2) & 1);
    printf("  DeleteSELCmdSupported:          %u\n", (m_ab[13] >> 3) & 1);
    printf("  OverflowFlag:                   %u\n\n", (m_ab[13] >> 7) & 1);
}

IPMI_SEL_ALLOCATION_INFO::IPMI_SEL_ALLOCATION_INFO() { memset(m_ab, 0, sizeof(m_ab)); }

void IPMI_SEL_ALLOCATION_INFO::Dump() const
{
    printf("SEL_ALLOCATION_INFO:\n");
    printf("  NumberOfPossibleAllocationUnits: %u = 0x%04X\n", Get16(m_ab), Get16(m_ab));
    printf("  AllocationUnitSize:              %u = 0x%04X\n", Get16(m_ab + 2), Get16(m_ab + 2));
    printf("  NumberOfFreeAllocationUnits:     %u = 0x%04X\n", Get16(m_ab + 4), Get16(m_ab + 4));
    printf("  LargestFreeBlock:                %u = 0x%04X\n", Get16(m_ab + 6), Get16(m_ab + 6));
    printf("  MaximumRecordSize:               %u = 0x%02X\n\n", m_ab[8], m_ab[8]);
}

const char* IPMI_SEL_RECORD::sRecordType() const
{
    if (m_ab[2] == 0x02)
        return "SystemEventRecord";
    if (m_ab[2] >= 0xC0 && m_ab[2] <= 0xDF)
        return "OEMTimestamped";
    if (m_ab[2] >= 0xE0)
        return "OEMNonTimestamped";
    return "?";
}

const char* IPMI_SEL_RECORD::sTimestamp() const
{
    static char s_sz[21];
    if (!HasTimestamp())
        return "NonTimestamped";
    const uint32_t t = Timestamp();
    if (t == 0xFFFFFFFF)
        return "UnspecifiedTime";
    if (t <= 0x20000000) {
        snprintf(s_sz, sizeof(s_sz), "%6luh %02lum %02lus", static_cast<unsigned long>(t / 3600),
                 static_cast<unsigned long>(t / 60 % 60), static_cast<unsigned long>(t % 60));
        return s_sz;
    }
    return stime(t);
}

const char* IPMI_SEL_RECORD::sSELEventCode() const
{
    static char s_sz[11];
    snprintf(s_sz, sizeof(s_sz), "%02X%02X%02X%02X%02X", m_ab[12], m_ab[10], m_ab[13], m_ab[14], m_ab[15]);
    return s_sz;
}

const char* IPMI_SEL_RECORD::sEventDir() const { return (m_ab[12] & 0x80) ? "Deasserted" : "Asserted"; }

const char* IPMI_SEL_RECORD::sEventData2() const
{
    switch (m_ab[13] >> 6) {
    case 0: return "Unspecified";
    case 1: return (m_ab[12] & 0x7F) == 0x01 ? "TriggerReading" : "PreviousState/Severity";
    case 2: return "OEMCode";
    default: return "SensorSpecificExtension";
    }
}

const char* IPMI_SEL_RECORD::sEventData3() const
{
    switch ((m_ab[13] >> 4) & 3) {
    case 0: return "Unspecified";
    case 1: return (m_ab[12] & 0x7F) == 0x01 ? "TriggerThreshold" : "Reserved";
    case 2: return "OEMCode";
    default: return "SensorSpecificExtension";
    }
}

void IPMI_SEL_RECORD::Dump(unsigned short index) const
{
    printf("IPMI_SEL_RECORD[%03u]:\n", index);
    printf("  RecordID       = 0x%04X\n", RecordId());
    printf("  RecordType     = 0x%02X = %s\n", RecordType(), sRecordType());
    printf("  Timestamp      = 0x%08lX = %s\n", static_cast<unsigned long>(Timestamp()), sTimestamp());
    if (RecordType() == 0x02) {
        printf("  GeneratorID    = 0x%04X\n", Get16(m_ab + 7));
        printf("  EvMRev         = 0x%02X\n", m_ab[9]);
        printf("  SensorType     = 0x%02X = %s\n", m_ab[10], IPMI_SDR::sSensorType(m_ab[10]));
        printf("  SensorNum      = 0x%02X\n", m_ab[11]);
        printf("  EventDir       = %s\n", sEventDir());
        printf("  EventType      = 0x%02X = %s\n", m_ab[12] & 0x7F,
               IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD::sEventReadingTypeCode(m_ab[12] & 0x7F));
        printf("  EventData1     = 0x%02X\n", m_ab[13]);
        printf("  EventData2     = 0x%02X (%s)\n", m_ab[14], sEventData2());
        printf("  EventData3     = 0x%02X (%s)\n", m_ab[15], sEventData3());
    } else if (RecordType() >= 0xC0 && RecordType() <= 0xDF) {
        printf("  ManufacturerID = 0x%06lX\n",
               static_cast<unsigned long>(static_cast<const IPMI_SEL_RECORD_OEM*>(this)->_ManufacturerID()));
    }
    printf("\n");
}

const char* IPMI_CHANNEL_INFO::sChannelMediumType() const
{
    static const char* const s_texts[] = {nullptr,        "IPMB_I2C", "ICMB_V1.0",  "ICMB_V0.9",  "802.3_LAN",
                                          "Serial_RS232", "LAN",      "PCI_SMBus",  "SMBus_V1.x", "SMBus_V2.0",
                                          "USB_V1.x",     "USB_V2.x", "KCS/SMIC/BT"};
    return m_ab[1] >= 1 && m_ab[1] <= 12 ? s_texts[m_ab[1]] : "?";
}

const char* IPMI_CHANNEL_INFO::sChannelProtocolType() const
{
    static const char* const s_texts[] = {"?",   "IPMB-1.0", "ICMB-1.0", "?",     "IPMB-SMBus",
                                          "KCS", "SMIC",     "BT-10",    "BT-15", "TMode"};
    return m_ab[2] <= 9 ? s_texts[m_ab[2]] : "?";
}

const char* IPMI_CHANNEL_INFO::sSessionSupport() const
{
    static const char* const s_texts[] = {"session-less", "single-session", "multi-session", "session-based"};
    return s_texts[m_ab[3] >> 6];
}

const char* IPMI_CHANNEL_ACCESS::sAccessMode() const
{
    static const char* const s_texts[] = {"Disabled", "Pre-boot", "Always", "Shared"};
    const unsigned mode = m_ab[0] & 7;
    return mode < 4 ? s_texts[mode] : "?";
}

const char* IPMI_CHANNEL_ACCESS::sChannelPrivilegeLevelLimit() const
{
    static const char* const s_texts[] = {"RESERVED", "CALLBACK", "USER", "OPERATOR", "ADMIN", "OEM"};
    const unsigned level = m_ab[1] & 0x0F;
    return level < 6 ? s_texts[level] : "?";
}
