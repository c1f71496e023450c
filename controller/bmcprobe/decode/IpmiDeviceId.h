// Get Device ID data with the system-id mapping, and the GUID record.
#pragma once

#include <cstdint>
#include <cstdio>

// The maker's IANA enterprise number (a build setting).
uint32_t BmcMakerIana();

#pragma pack(push, 1)
struct IPMI_DEVICE_ID {
    unsigned char m_ab[15];

    IPMI_DEVICE_ID();
    // Takes a Get Device ID answer of n bytes: bytes not received read as 0,
    // the auxiliary bytes as FFh when fewer than 15 arrived.
    void Assign(const unsigned char* data, unsigned short n);

    unsigned char DeviceId() const { return m_ab[0]; }
    uint32_t ManufacturerId() const;
    unsigned short ProductId() const { return static_cast<unsigned short>(m_ab[9] | m_ab[10] << 8); }
    bool IsValid() const;
    const char* sFirmwareRevision() const;
    unsigned short MinorFirmwareRevision() const;
    const char* sAuxFWRevInfo() const;
    unsigned short SysId() const;
    const char* sSysId() const;
    static const char* sSysId(unsigned short systemId);
    void Dump(unsigned short bmcAddress) const;
    void SCD(FILE* file, const char* prefix) const;
};
static_assert(sizeof(IPMI_DEVICE_ID) == 15, "Get Device ID data");

struct IPMI_GUID {
    unsigned char m_ab[16];
    IPMI_GUID();
    bool Valid() const;
    const char* sGuid() const;
};
static_assert(sizeof(IPMI_GUID) == 16, "GUID");
#pragma pack(pop)
