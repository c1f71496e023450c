/*
 * Finds where the secret part of an IPMI request begins and prints asterisks from there on. The
 * trace function asks for the offset once and compares each byte's index with it. For a Send
 * Message the offset function calls itself on the carried request.
 */
#include "TraceMask.h"

#include "BmcOutput.h"

namespace {
const unsigned short kNetFnLunApp = 0x18;
const unsigned short kNetFnLunOem = 0xB8;
const unsigned short kCmdSetUserPassword = 0x47;
const unsigned short kCmdSendMessage = 0x34;
const unsigned short kCmdOemConfigSpace = 0xE0;
const unsigned char kSubWriteConfigSpace = 0x02;
// Send Message: channel, rsSA, NetFn/LUN, checksum, rqSA, rqSeq, command, data.
const size_t kSendMessageHeader = 7;
}  // namespace

size_t IpmiSecretOffset(unsigned short netFnLun, unsigned short command, const unsigned char* pData, size_t length)
{
    if (pData == nullptr)
        return length;
    size_t at = length;
    if ((netFnLun & 0xFC) == kNetFnLunApp && command == kCmdSetUserPassword)
        at = 2;
    else if ((netFnLun & 0xFC) == kNetFnLunOem && command == kCmdOemConfigSpace && length >= 7 &&
             pData[3] == kSubWriteConfigSpace && (pData[5] | pData[6] << 8) == kConfigSpacePasswordValue)
        at = 8;
    else if ((netFnLun & 0xFC) == kNetFnLunApp && command == kCmdSendMessage && length > kSendMessageHeader)
        at = kSendMessageHeader +
             IpmiSecretOffset(pData[2], pData[6], pData + kSendMessageHeader, length - kSendMessageHeader);
    // A Send Message of 12 bytes carrying Set User Password gives 7 + 2 = 9, so bytes 9 to 11 are
    // masked. The limit is for short requests, where a fixed offset can lie past the end.
    return at < length ? at : length;
}

void IpmiTraceDataBytes(unsigned short netFnLun, unsigned short command, const unsigned char* pData, size_t length)
{
    if (!Deb)
        return;
    size_t secret = IpmiSecretOffset(netFnLun, command, pData, length);
    for (size_t i = 0; i < length; ++i) {
        if (i < secret)
            dprintf("%02X ", pData[i]);
        else
            dprintf("** ");
    }
}
