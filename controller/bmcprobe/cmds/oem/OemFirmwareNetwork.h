// Firmware images and network settings: the versions of one EEPROM and the IPv6 configuration.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
// The versions of one EEPROM, 16 bytes as the controller sends them.
struct IPMI_COMM_OSTREL_EEPROM_VERSION {
    uint8_t bReserved0;
    uint8_t abFirmware[4];
    uint8_t bReserved5;
    uint8_t bFirmwareSuffix;
    uint8_t abSdrr[2];
    uint8_t bSdrrSuffix;
    uint8_t abReserved10[2];
    uint8_t abBooter[4];

    // Static buffer.
    const char* sVersion() const;
};
static_assert(sizeof(IPMI_COMM_OSTREL_EEPROM_VERSION) == 16, "EEPROM version record");
static_assert(offsetof(IPMI_COMM_OSTREL_EEPROM_VERSION, bFirmwareSuffix) == 6, "EEPROM firmware suffix");
static_assert(offsetof(IPMI_COMM_OSTREL_EEPROM_VERSION, abSdrr) == 7, "EEPROM SDRR version");
static_assert(offsetof(IPMI_COMM_OSTREL_EEPROM_VERSION, abBooter) == 12, "EEPROM booter version");

// An IPv6 address in network order.
struct IPV6_ADDRESS {
    uint8_t abAddress[16];

    // Static buffer.
    const char* sAddress() const;
};
static_assert(sizeof(IPV6_ADDRESS) == 16, "IPv6 address");
#pragma pack(pop)

const unsigned short kIpv6AddressMax = 5;

struct IPMI_COMM_OSTREL_IPV6_CONFIG {
    uint8_t bEnabled = 0;
    uint8_t bMode = 0;
    uint8_t bAddressCount = 0;
    uint8_t abAddressType[kIpv6AddressMax] = {};
    IPV6_ADDRESS aAddress[kIpv6AddressMax] = {};
    uint8_t abPrefixLength[kIpv6AddressMax] = {};
    IPV6_ADDRESS Gateway = {};
    uint8_t bRouterCount = 0;
    IPV6_ADDRESS aRouter[kIpv6AddressMax] = {};

    static const char* sAddressType(unsigned char type);
};

// Configuration-space values of the IPv6 configuration.
enum : unsigned short {
    kIpv6EnabledValue = 0x1A20,
    kIpv6ModeValue = 0x1A22,
    kIpv6AddressCountValue = 0x1A23,
    kIpv6AddressTypeValue = 0x1A24,
    kIpv6AddressValue = 0x1A25,
    kIpv6PrefixLengthValue = 0x1A27,
    kIpv6GatewayValue = 0x1A2A,
    kIpv6RouterCountValue = 0x1A2B,
    kIpv6RouterValue = 0x1A2C,
};

// The management LAN MAC area: FRU device 0 behind LUN 3 of the controller.
const unsigned short kMacAreaLun = 3;
const unsigned short kMacAreaFruDevice = 0;
const unsigned short kMacAreaCheckAt = 12;
const unsigned short kMacAreaLan0At = 16;
const unsigned short kMacAreaLan1At = 24;
const unsigned short kMacAreaSummed = 24;  // bytes 16-39
