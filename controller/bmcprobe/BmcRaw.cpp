/*
 * Turns a comma-separated list of numbers into one IPMI request and sends it. The leading values
 * become the address (extended form only), NetFnLUN and command, the rest the request data. The
 * answer is not returned to the caller but shown by the trace, which is switched on for the call.
 */
#include "BmcRaw.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "BmcGlobals.h"
#include "BmcOutput.h"

namespace {
const size_t kMaxValues = 259;
const unsigned short kResponseRoom = 256;
}  // namespace

unsigned short Exec(unsigned short extended, const char* list)
{
    unsigned char values[kMaxValues] = {};
    size_t n = 0;
    const std::string text = list != nullptr ? list : "";
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string piece = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        short value = 0;
        char extra = 0;
        // Exactly one conversion must succeed: "0x20" gives 32, while "12x" also fills extra and
        // an empty piece fills nothing, so both are refused.
        if (sscanf(piece.c_str(), "%hi%c", &value, &extra) != 1)
            return 255;
        if (n < kMaxValues)
            values[n++] = static_cast<unsigned char>(value);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    const size_t head = extended ? 3 : 2;
    if (n < head)
        return 255;
    const unsigned short target = extended ? values[0] : IpmiInterface.m_wBmcAddress;
    const unsigned short netFnLun = values[head - 2], command = values[head - 1];
    // One buffer for the request data and the answer.
    unsigned char buffer[kMaxValues] = {};
    const unsigned short length = static_cast<unsigned short>(n - head);
    memcpy(buffer, values + head, length);
    // The previous trace setting is put back after the command.
    const unsigned short saved = Deb;
    Deb = 1;
    unsigned short room = kResponseRoom;
    const unsigned short ret = IpmiComm.ExecuteCommand(target, netFnLun, command, length, &room, buffer);
    printf("\n");
    Deb = saved;
    return ret == 0 ? 0 : 255;
}
