// SEL information, allocation and entry records; channel info and access records.
#pragma once

#include <cstdint>

#pragma pack(push, 1)

struct IPMI_SEL_INFO {
    unsigned char m_ab[14];
    IPMI_SEL_INFO();
    unsigned short Entries() const { return static_cast<unsigned short>(m_ab[1] | m_ab[2] << 8); }
    void Dump() const;
};
static_assert(sizeof(IPMI_SEL_INFO) == 14, "Get SEL Info data");

struct IPMI_SEL_ALLOCATION_INFO {
    unsigned char m_ab[9];
    IPMI_SEL_ALLOCATION_INFO();
    void Dump() const;
};
static_assert(sizeof(IPMI_SEL_ALLOCATION_INFO) == 9, "Get SEL Allocation Info data");

struct IPMI_SEL_RECORD {
    unsigned char m_ab[16];

    unsigned short RecordId() const { return static_cast<unsigned short>(m_ab[0] | m_ab[1] << 8); }
    unsigned char RecordType() const { return m_ab[2]; }
    uint32_t Timestamp() const
    {
        return uint32_t(m_ab[3]) | uint32_t(m_ab[4]) << 8 | uint32_t(m_ab[5]) << 16 | uint32_t(m_ab[6]) << 24;
    }
    bool HasTimestamp() const { return m_ab[2] == 0x02 || (m_ab[2] >= 0xC0 && m_ab[2] <= 0xDF); }
    const char* sRecordType() const;
    const char* sTimestamp() const;
    const char* sSELEventCode() const;
    const char* sEventDir() const;
    const char* sEventData2() const;
    const char* sEventData3() const;
    void Dump(unsigned short index) const;
};
static_assert(sizeof(IPMI_SEL_RECORD) == 16, "SEL entry");

struct IPMI_SEL_RECORD_OEM : IPMI_SEL_RECORD {
    uint32_t _ManufacturerID() const { return uint32_t(m_ab[7]) | uint32_t(m_ab[8]) << 8 | uint32_t(m_ab[9]) << 16; }
};
static_assert(sizeof(IPMI_SEL_RECORD_OEM) == 16, "OEM SEL entry");

struct IPMI_CHANNEL_INFO {
    unsigned char m_ab[9];
    const char* sChannelMediumType() const;
    const char* sChannelProtocolType() const;
    const char* sSessionSupport() const;
};
static_assert(sizeof(IPMI_CHANNEL_INFO) == 9, "Get Channel Info data");

struct IPMI_CHANNEL_ACCESS {
    unsigned char m_ab[2];
    const char* sAccessMode() const;
    const char* sChannelPrivilegeLevelLimit() const;
};

#pragma pack(pop)
