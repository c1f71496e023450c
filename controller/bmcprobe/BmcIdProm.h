// IdProm dumps: every FRU device of the SDR repository read and saved as raw bytes.
#pragma once

// mode 0 lists and saves, 1 also decodes, 2 also hex-dumps.
void IDP(unsigned short mode);
// The I2C IdProms (24C02) of the PCIe slots listed in the maker's PCIe Physical Slots record.
void IDPPCIeSlots(unsigned short mode);
