// Component status signals: one signal as the controller sends it.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL {
    uint8_t bEntityId;
    uint8_t bEntityInstance;
    uint8_t bSensorType;
    uint8_t bState;  // 00h Ok, 01h Identify, 02h PrefailureWarning, 03h Failure, FFh NotPresent
    uint8_t bFlags;  // bit 7: a component status signal; bits 6:0 non-zero: an LED
    uint8_t bReserved;
    char acName[16];
    uint8_t bReserved2;

    const char* sSignalStatus() const;
    // Index FFFFh: the heading lines.
    void Dump(unsigned short index) const;
};
#pragma pack(pop)
static_assert(sizeof(IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL) == 23, "component status signal");
static_assert(offsetof(IPMI_COMM_VUMI_COMPONENT_STATUS_SIGNAL, acName) == 6, "signal name");
const uint8_t kSignalNotPresent = 0xFF;
