// PFR probe helpers.
#pragma once

#include <string>

// True when a line of "ipmitool raw 0x06 0x01" output has "00" "00" in its
// blank-separated fields 11 and 12 (the controller runs its emergency firmware).
bool EmergencyFirmwareInDeviceIdText(const std::string& text);
