// Request layout of the extended I2C master write-read (OEM command F5h, sub 8Ch).
#pragma once

#include <cstddef>

#pragma pack(push, 1)
struct OEM_EXTENDED_WRITE_READ_REQUEST {
    unsigned char Iana[3];
    unsigned char SubCommand;  // 8Ch
    unsigned char Mode;        // 01h
    unsigned char Port;
    unsigned char SlaveAddress;
    unsigned char Reserved;  // 00h
    unsigned char ReadCount;
    unsigned char WriteData[1];
};
#pragma pack(pop)
static_assert(offsetof(OEM_EXTENDED_WRITE_READ_REQUEST, WriteData) == 9, "request head of F5h/8Ch");

// The answer repeats the IANA number; the bytes read follow.
const unsigned short kExtendedWriteReadAnswerHead = 3;
const unsigned short kExtendedWriteReadHead = offsetof(OEM_EXTENDED_WRITE_READ_REQUEST, WriteData);
const unsigned short kCmdOemF5 = 0xF5;
const unsigned char kSubExtendedWriteRead = 0x8C;
