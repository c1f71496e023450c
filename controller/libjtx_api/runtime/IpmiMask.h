// Requests and answers that carry secrets: their data never reaches a trace.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// True for Set User Password (NetFn 06h/07h, command 47h) and Set LAN
// Configuration Parameters (NetFn 0Ch/0Dh, command 01h): byte 0 is
// NetFn << 2 | LUN, byte 1 the command.
bool IpmiIsSensitive(const uint8_t* message, size_t size);

// Hexadecimal text of an IPMI message for traces; the data of a sensitive
// message (behind NetFn and command, and the completion code of an answer)
// is shown as "**".
std::string IpmiTraceText(const uint8_t* message, size_t size, bool response);
