// Rules that the two persistent-memory views apply to their own positions.
#pragma once

#include <cstdint>

namespace SpdNvmRules {
unsigned short InterfaceType(unsigned char b);
uint64_t DieDensityInMB(unsigned char b);
unsigned short DieWidth(unsigned char b);
unsigned short PackagesPerRank(unsigned char b);
unsigned short ChannelDataWidth(unsigned char b);
unsigned short ChannelExtensionWidth(unsigned char b);
unsigned short ChannelSpareWidth(unsigned char b);
// "%X,%X[,%s]": BCD year (+2000h), week and, for 1 to 7, the day name (12-character buffer).
const char* Date(char* buffer, unsigned char year, unsigned char week, unsigned char day);
// Capacity in MB from the density, package, die width and channel width bytes.
uint64_t Capacity(unsigned char density, unsigned char package, unsigned char width, unsigned char channel);
// The two timing lines and the closing empty line.
void Dump(int64_t tckMin, int64_t tckMax);
}  // namespace SpdNvmRules
