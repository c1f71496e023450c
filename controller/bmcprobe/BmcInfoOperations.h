// Console operations over the maker's OEM information and the standard channel and user
// lists: 0 success, 85 nothing to report, 255 a start-up failure or a reported fault.
#pragma once

unsigned short FanInfo();
unsigned short MemInfo(unsigned short withSpd);
unsigned short CssInfo();
unsigned short ChannelInfo();
unsigned short UserInfo();
unsigned short CpuInfo();
unsigned short PciInfo();
// '_' in the command stands for a blank.
unsigned short CLI(const char* command);
// The address as "%li" reads it (decimal, 0x hexadecimal, leading-0 octal); 255 before any
// command when the whole text is not such a number.
unsigned short MEM(const char* address);

const unsigned short kFansMax = 64;
const unsigned short kFanParametersMax = 32;
const unsigned short kSignalsMax = 200;
const unsigned short kCpusListed = 8;
const unsigned short kPciDevicesListed = 50;
const unsigned short kCliOutputSize = 65535;
const unsigned short kMemDumpBytes = 256;
