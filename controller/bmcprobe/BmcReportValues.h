// Controller values that both reports (the SCD text report and the XML report) read.
#pragma once

const unsigned short kAssetTagValue = 0x0210;     // configuration value, text
const unsigned short kDnsNameValue = 0x2550;      // configuration value, text
const unsigned short kServicePortValue = 0x1966;  // configuration value, 1 byte: 0 management, else shared
const unsigned short kPowerControlModeValue = 0x1A00;
const unsigned char kLanMedium = 4;               // channel medium 802.3 LAN
const unsigned char kServiceLanParameter = 0xCF;  // LAN configuration parameter, bit 0 enabled
const unsigned short kSdCardIndex = 0x12;         // miscellaneous control function: SD card status
