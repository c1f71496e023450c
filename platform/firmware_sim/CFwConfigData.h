// The system configuration data capsule of the simulated firmware: what a save
// hands out and a restore takes back. A capsule head of version 1 (GUID
// 3CC32E57-E00E-4273-BD8E-28DBC86C6B80, 114 bytes, board and BIOS of the flash
// information) and one package per configuration area. A package is a 26-byte
// head (byte 0 the area bit, bytes 20-23 the package size) and "key=value" lines
// of the state keys of its area; "@NAME=hex" lines carry binary stores:
//   0x04 logo            the store of system-data item 0x203
//   0x08 setup settings  keys "item.*"
//   0x10 system data     the stores of the other system-data items
//   0x20 passwords       "setup.password", "pwd.*"
//   0x40 boot order      "boot.*", "bootxp.*", "uefiboot.*"
#pragma once

#include <cstdint>

#include "CFwState.h"

namespace fwsim {

enum : uint32_t {
    FW_AREA_LOGO = 0x04,
    FW_AREA_SETUP = 0x08,
    FW_AREA_SYSTEM_DATA = 0x10,
    FW_AREA_PASSWORDS = 0x20,
    FW_AREA_BOOT_ORDER = 0x40,
    FW_AREAS_ALL = 0x7C,
};

// The capsule of the state's current configuration.
Bytes FwConfigurationDataBuild(const CFwState& state);
// True when data is such a capsule (GUID, head version, sizes within the data).
bool FwConfigurationDataIsCapsule(const Bytes& data);
// Whether the firmware takes a capsule for a restore: EC_SUCCESS; 0x0423 when
// the head names another board or variant; 0x0424 when its BIOS fields do not
// admit the running BIOS (another major version, or the running version, major
// minor hotfix, outside the head's minimum and maximum).
uint16_t FwConfigurationDataCheck(const CFwState& state, const Bytes& data);
// Applies the packages of the areas given: the area's keys and stores are
// replaced by the package's. False, and nothing changed, for data that is no capsule.
bool FwConfigurationDataApply(CFwState& state, const Bytes& data, uint32_t ulAreas);

}  // namespace fwsim
