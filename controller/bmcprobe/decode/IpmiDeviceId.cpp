/*
 * Decodes the 15 data bytes of an IPMI Get Device ID answer and a 16-byte GUID, and turns them
 * into text. Assign() fills the raw bytes and the accessors pick their fields out of them when
 * called, so nothing decoded is stored. Manufacturer, device and product id together select a
 * small system id, which names the machine and also decides how the auxiliary firmware bytes are
 * read. Functions that return formatted text use static buffers shared by all objects, so a result
 * has to be used or copied before the same function runs again.
 */
#include "IpmiDeviceId.h"

#include <cstring>

#ifndef ZQ_MAKER_IANA
// A value defined by the build wins over this default; SysId() compares the manufacturer with it.
#define ZQ_MAKER_IANA 32473
#endif

namespace {
const uint32_t kVendorA = 1050;
const uint32_t kVendorB = 11161;
const uint32_t kChassisVendor = 7244;

// Indexed by the number SysId() returns. The bound in sSysId(unsigned short) has to change
// together with this table.
const char* const kSysIdNames[24] = {
    "Unknown",
    "ForeignBMC-A1",        // 1
    "ForeignBMC-A2",        // 2
    "ForeignBMC-B",         // 3
    "ChassisMC-1",          // 4
    "ChassisMC-2",          // 5
    "Gen1-Server",          // 6
    "Gen1-Blade",           // 7
    "Gen2-Server",          // 8
    "Gen2-Blade",           // 9
    "Gen3-Server",          // 10
    "Gen3-Blade",           // 11
    "Gen3-Blade-Chassis2",  // 12
    "Gen4-Server",          // 13
    "Gen4-Blade",           // 14
    "Gen5-Server",          // 15
    "Gen5-Blade",           // 16
    "Gen6",                 // 17
    "Gen7",                 // 18
    "OtherDesign",          // 19
    "ChassisIOModule",      // 20
    "StorageBlade-1",       // 21
    "StorageBlade-2",       // 22
    "MultiNodeServer",      // 23
};
}  // namespace

uint32_t BmcMakerIana() { return ZQ_MAKER_IANA; }

IPMI_DEVICE_ID::IPMI_DEVICE_ID() { memset(m_ab, 0, sizeof(m_ab)); }

void IPMI_DEVICE_ID::Assign(const unsigned char* data, unsigned short n)
{
    memset(m_ab, 0, sizeof(m_ab));
    memcpy(m_ab, data, n < sizeof(m_ab) ? n : sizeof(m_ab));
    // Replaces all four auxiliary bytes even when some of them arrived: with n = 13, bytes 11 and
    // 12 are overwritten too. sAuxFWRevInfo() then returns an empty string.
    if (n < sizeof(m_ab))
        memset(m_ab + 11, 0xFF, 4);
}

uint32_t IPMI_DEVICE_ID::ManufacturerId() const
{
    // Least significant byte first, 20 bits wide: 4C 1C 00 (hex) gives 0x01C4C, which is
    // kChassisVendor. The upper nibble of byte 8 is dropped.
    return uint32_t(m_ab[6]) | uint32_t(m_ab[7]) << 8 | uint32_t(m_ab[8] & 0x0F) << 16;
}

bool IPMI_DEVICE_ID::IsValid() const { return DeviceId() != 0 || ManufacturerId() != 0 || ProductId() != 0; }

const char* IPMI_DEVICE_ID::sFirmwareRevision() const
{
    static char s_sz[16];
    // The minor revision is BCD, so hex output shows its decimal digits: bytes 02 15 (hex) give
    // "2.15". Bit 7 of byte 2 is masked off because it is a separate flag, printed by Dump() as
    // DeviceAvailable.
    snprintf(s_sz, sizeof(s_sz), "%u.%02X", m_ab[2] & 0x7F, m_ab[3]);
    return s_sz;
}

unsigned short IPMI_DEVICE_ID::MinorFirmwareRevision() const
{
    // Turns the two BCD digits into a number: 15h becomes 1 * 10 + 5 = 15.
    return static_cast<unsigned short>((m_ab[3] >> 4) * 10 + (m_ab[3] & 0x0F));
}

const char* IPMI_DEVICE_ID::sAuxFWRevInfo() const
{
    static char s_sz[64];
    s_sz[0] = 0;
    if (m_ab[11] == 0xFF && m_ab[12] == 0xFF && m_ab[13] == 0xFF && m_ab[14] == 0xFF)
        return s_sz;
    int at = snprintf(s_sz, sizeof(s_sz), "0x%02X,0x%02X,0x%02X,0x%02X", m_ab[11], m_ab[12], m_ab[13], m_ab[14]);
    const unsigned short id = SysId();
    if (id >= 6 && id <= 18) {
        const char letter = (m_ab[14] >= 0x41 && m_ab[14] <= 0x7A) ? static_cast<char>(m_ab[14]) : ' ';
        // For these ids, 03 1E 00 42 (hex) appends "3.30B" in quotes after the four hex values.
        snprintf(s_sz + at, sizeof(s_sz) - at, ",\"%u.%02u%c\"", m_ab[11], m_ab[12], letter);
    } else if (id >= 20 && id <= 22) {
        // Byte 12 comes before byte 11 here, and bytes 13 and 14 form a little-endian build
        // number: 05 02 34 12 (hex) appends "SCDR2.5/Build4660".
        snprintf(s_sz + at, sizeof(s_sz) - at, ",\"SCDR%u.%u/Build%u\"", m_ab[12], m_ab[11],
                 static_cast<unsigned>(m_ab[13] | m_ab[14] << 8));
    }
    return s_sz;
}

unsigned short IPMI_DEVICE_ID::SysId() const
{
    // The manufacturer is tested first because a device id has a meaning only within one maker:
    // 0x20 gives 2 for kVendorA, 23 for kChassisVendor and 19 for BmcMakerIana(). 0 means no
    // match.
    const uint32_t maker = ManufacturerId();
    const unsigned char dev = DeviceId();
    const unsigned short product = ProductId();
    if (maker == kVendorA)
        return dev == 0x01 ? 1 : dev == 0x20 ? 2 : 0;
    if (maker == kVendorB)
        return dev == 0x20 ? (product == 0x0001 ? 2 : 3) : 0;
    if (maker == kChassisVendor)
        return dev == 0x00 ? 4 : (dev == 0x01 || dev == 0x02) ? 5 : dev == 0x20 ? 23 : 0;
    if (maker != BmcMakerIana())
        return 0;
    // The low nibble selects the family, the high nibble or the product id the variant: 0x31
    // splits into n = 1 and h = 3 and gives 9.
    const unsigned n = dev & 0x0F, h = dev >> 4;
    switch (n) {
    case 0:
        if (h == 2)
            return 19;
        return (product == 0x0104 || product == 0x0108) ? 7 : 6;
    case 1: return (product == 0x0208 || product == 0x0213 || h == 3) ? 9 : 8;
    case 2:
        if (h != 3)
            return 10;
        return (product == 0x0244 || product == 0x0264) ? 11 : 12;
    case 3: return h == 3 ? 14 : 13;
    case 4: return h == 3 ? 16 : 15;
    case 5: return 17;
    case 6: return 18;
    case 0x0E: return product == 1 ? 20 : product == 2 ? 21 : product == 3 ? 22 : 0;
    default: return 0;
    }
}

const char* IPMI_DEVICE_ID::sSysId(unsigned short systemId)
{
    return systemId < 24 ? kSysIdNames[systemId] : "Unknown";
}

const char* IPMI_DEVICE_ID::sSysId() const { return sSysId(SysId()); }

void IPMI_DEVICE_ID::Dump(unsigned short bmcAddress) const
{
    printf("DEVICE_ID:\n");
    printf("  BMC I2C Address         0x%02X\n", bmcAddress);
    printf("  DeviceID                0x%02X (%s)\n", DeviceId(), sSysId());
    printf("  DeviceRevision          %u\n", m_ab[1] & 0x0F);
    printf("  ProvidesDeviceSDRs      %u\n", m_ab[1] >> 7);
    printf("  FirmwareRevision        %s\n", sFirmwareRevision());
    printf("  DeviceAvailable         %u\n", m_ab[2] >> 7);
    // The major version sits in the low nibble: 51h prints as 1.5.
    printf("  IPMIVersion             %X.%X\n", m_ab[4] & 0x0F, m_ab[4] >> 4);
    printf("  AdditionalDeviceSupport 0x%02X\n", m_ab[5]);
    printf("  ManufacturerID          0x%05lX\n", static_cast<unsigned long>(ManufacturerId()));
    printf("  ProductID               0x%04X\n", ProductId());
    printf("  AuxFWRevInfo            %s\n\n", sAuxFWRevInfo());
}

void IPMI_DEVICE_ID::SCD(FILE* file, const char* prefix) const
{
    fprintf(file, "  %sDeviceID=0x%02X\n", prefix, DeviceId());
    fprintf(file, "  %sDeviceRevision=%u\n", prefix, m_ab[1] & 0x0F);
    fprintf(file, "  %sFirmwareRevision=%s\n", prefix, sFirmwareRevision());
    fprintf(file, "  %sManufacturerID=0x%05lX\n", prefix, static_cast<unsigned long>(ManufacturerId()));
    fprintf(file, "  %sProductID=0x%04X\n", prefix, ProductId());
    fprintf(file, "  %sAuxFWRevInfo=%s\n\n", prefix, sAuxFWRevInfo());
}

// All FFh marks a GUID that was not filled in; Valid() tests for exactly this pattern and sGuid()
// then returns "-".
IPMI_GUID::IPMI_GUID() { memset(m_ab, 0xFF, sizeof(m_ab)); }

bool IPMI_GUID::Valid() const
{
    for (unsigned char b : m_ab)
        if (b < 0xFF)
            return true;
    return false;
}

const char* IPMI_GUID::sGuid() const
{
    static char s_sz[40];
    if (!Valid())
        return "-";
    const unsigned char* g = m_ab;
    snprintf(s_sz, sizeof(s_sz), "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", g[12], g[13],
             g[14], g[15], g[10], g[11], g[8], g[9], g[7], g[6], g[5], g[4], g[3], g[2], g[1], g[0]);
    return s_sz;
}
