/*
 * Turns IPMI messages into hexadecimal trace text and cuts it short for two commands whose data
 * must stay out of traces.
 */
#include "IpmiMask.h"

#include "JtxStrings.h"

bool IpmiIsSensitive(const uint8_t* message, size_t size)
{
    if (!message || size < 2)
        return false;
    // Clearing the lowest bit maps an answer to its request: 0x1C >> 2 is 7 and becomes 6.
    const uint8_t netFn = static_cast<uint8_t>((message[0] >> 2) & ~1u);  // request and response NetFn
    const uint8_t command = message[1];
    return (netFn == 0x06 && command == 0x47) || (netFn == 0x0C && command == 0x01);
}

std::string IpmiTraceText(const uint8_t* message, size_t size, bool response)
{
    std::string text;
    if (!IpmiIsSensitive(message, size)) {
        BytesToHexText(text, message, size);
        return text;
    }
    const size_t shown = response ? 3 : 2;
    BytesToHexText(text, message, size < shown ? size : shown);
    if (size > shown)
        text += "** (" + std::to_string(size - shown) + " bytes masked)";
    return text;
}
