// Constants of the flash tool's controller commands.
#pragma once

#include <stdint.h>

#ifndef ZQ_MAKER_IANA
#error "ZQ_MAKER_IANA (the maker's IANA enterprise number) is a build setting"
#endif

// Network functions (sent shifted left by 2, LUN 0).
const uint8_t kNetFnChassis = 0x00;
const uint8_t kNetFnApp = 0x06;
const uint8_t kNetFnStorage = 0x0A;
const uint8_t kNetFnOemGroup = 0x2E;
const uint8_t kNetFnOemCim = 0x32;

// The maker's IANA number, least significant byte first.
const uint8_t kIana0 = ZQ_MAKER_IANA & 0xFF;
const uint8_t kIana1 = (ZQ_MAKER_IANA >> 8) & 0xFF;
const uint8_t kIana2 = (ZQ_MAKER_IANA >> 16) & 0xFF;

// The CLI texts, and the byte from which the answer text of a CLI command begins.
const char kCliStatMemory[] = "stat mi";
const char kCliDropCaches[] = "fw cache";
const int kCliAnswerTextAt = 9;

// Answer bytes (0 NetFn/LUN, 1 command, 2 completion code; OEM-group answers
// carry the IANA number in 3 to 5).
const int kAnswerCompletionCode = 2;
const int kAnswerDeviceId = 3;
const int kAnswerFruData = 4;  // 16 bytes of Read FRU Data
const int kAnswerCimStatus = 3;
const int kAnswerOemValue = 6;  // selector, running image, previous status, BIOS read support
const int kAnswerFlashStatus = 6;
const int kAnswerFlashProgress = 7;
const int kAnswerDropCacheFirst = 6, kAnswerDropCacheSecond = 7;
// The configuration value in the response text: the low digit of answer byte 7.
const int kConfigValueTextAt = 7 * 3 + 1;

// Configuration space value ids (object index 0).
const int kConfigIdSnmp = 0x1408;
const int kConfigIdCim = 0x1660;

// Controller file names of the transfers.
const char kFlashFileName[] = "rom.ima";
const char kBiosFileName[] = "biosRecovery.bin";
