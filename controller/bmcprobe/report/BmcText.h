// Text and time helpers. Texts whose names begin with 's' live in static
// buffers that the next call of the same function overwrites.
#pragma once

#include <cstdint>
#include <ctime>

const char* sIP(const unsigned char* address, int fixed);
const char* sMAC(const unsigned char* mac);
bool MACValid(const unsigned char* mac);
const char* sFirmwareSelector(unsigned short value);
const char* sIPAddressSource(unsigned short value);
char* sFilterXml(char* text);
uint32_t Swap32(uint32_t value);
// Copies source to destination (null: in place), at most maximum bytes (0: 65535);
// flags 1 drops trailing blanks, 2 leading blanks; control bytes, '"' and bytes
// from 7Fh become '_'.
char* strtrim(char* destination, const char* source, unsigned short maximum, unsigned short flags);
char* strtrim(char* text, unsigned short maximum, unsigned short flags);
// The controller's calendar: seconds since 1970 without a time zone.
uint32_t mktimex(const struct tm* tm);
struct tm* gmtimex(uint32_t seconds);
const char* stime(uint32_t seconds);
uint32_t time_rtc(struct tm* tm);
