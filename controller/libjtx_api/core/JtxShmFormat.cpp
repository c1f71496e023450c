/*
 * Computes and checks the shared-memory layouts on plain host memory; it keeps no state and does
 * no device access. BuildPacket sizes its buffer with PacketSpace, so space reckoned that way
 * matches the framed length exactly. CheckPacketHeader judges a received header by its fields
 * alone and does not look at the end magic.
 */
#include "JtxShmFormat.h"

#include <string.h>

namespace jtxshm {

uint32_t HeaderChecksum(const GlobalHeader& header)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&header) + kChecksumFirst;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kChecksumDwords; ++i) {
        uint32_t v;
        memcpy(&v, p + 4 * i, 4);
        sum += v;
    }
    return sum;
}

void SealHeader(GlobalHeader& header)
{
    // The sum includes this field, so it must be 0 first; if the rest sums to 0x10, the field
    // becomes 0xFFFFFFF0 and the total wraps to 0.
    header.checksum = 0;
    header.checksum = 0u - HeaderChecksum(header);
}

uint32_t QueueFreeBytes(uint32_t writeOffset, uint32_t readOffset, uint32_t dataSize)
{
    // With 4096 data bytes, write 100 and read 40 leave 4032 free. Without the spare dword a full
    // ring would have equal offsets and look empty.
    if (writeOffset >= readOffset)
        return readOffset + dataSize - 4 - writeOffset;
    return readOffset - 4 - writeOffset;
}

uint32_t PacketSpace(uint32_t payloadSize, bool pilot4)
{
    // A 10-byte payload needs 20 + 12 + 4 = 36 bytes, or 68 on a Pilot-4.
    return kPacketHeaderSize + ((payloadSize + 3) & ~3u) + 4 + (pilot4 ? kDummyBytes : 0);
}

std::vector<uint8_t> BuildPacket(const uint8_t* payload, uint32_t size, uint32_t totalSize, bool moreFragments,
                                 uint8_t packetType, uint8_t protocol, uint8_t session, bool pilot4)
{
    PacketHeader h;
    h.beginMagic = kMagicBegin;
    h.dataOffset = kPacketHeaderSize;
    h.packetDataSize = size;
    h.totalDataSize = totalSize;
    // A response with more fragments to come is 2 << 6 | 1 = 0x81.
    h.flags = static_cast<uint8_t>(packetType << kPacketTypeShift | (moreFragments ? kPacketMoreFragments : 0));
    h.protocol = protocol;
    h.sessionId = session;
    h.status = 0;
    // Prefilling the buffer supplies the padding bytes, which nothing later overwrites.
    std::vector<uint8_t> packet(PacketSpace(size, pilot4), kFillByte);
    memcpy(packet.data(), &h, sizeof h);
    if (size)
        memcpy(packet.data() + sizeof h, payload, size);
    uint32_t at = kPacketHeaderSize + ((size + 3) & ~3u);
    memcpy(packet.data() + at, &kMagicEnd, 4);
    if (pilot4) {
        for (uint32_t i = 0; i < kDummyBytes; i += 4)
            memcpy(packet.data() + at + 4 + i, &kMagicDummy, 4);
    }
    return packet;
}

PacketCheck CheckPacketHeader(const PacketHeader& h, uint32_t queueDataSize)
{
    if (h.beginMagic != kMagicBegin)
        return PacketCheck::BeginMagic;
    // Header, data with its fill and the end mark must fit in the ring, one
    // dword of which always stays free: a larger claim would read stale data.
    const uint64_t body = ((static_cast<uint64_t>(h.packetDataSize) + 3) & ~3ull) + 4;
    // The 64-bit sum keeps a size of 0xFFFFFFFF from wrapping to a tiny body.
    if (h.packetDataSize == 0 || kPacketHeaderSize + body + 4 > queueDataSize)
        return PacketCheck::DataSize;
    if (h.dataOffset < kPacketHeaderSize)
        return PacketCheck::DataOffset;
    // An offset beyond 20 is allowed, so the fit is tested again from there.
    if (h.dataOffset + body + 4 > queueDataSize)
        return PacketCheck::DataSize;
    if (h.totalDataSize < h.packetDataSize)
        return PacketCheck::TotalSize;
    if ((h.flags & kPacketMoreFragments) && h.packetDataSize == h.totalDataSize)
        return PacketCheck::FragmentFlag;
    return PacketCheck::Ok;
}

const char* ProtocolName(uint8_t protocol)
{
    switch (protocol) {
    case kProtoInvalid: return "INVALID";
    case kProtoIpmi: return "IPMI";
    case kProtoSnmp: return "SNMP";
    case kProtoTkmp: return "TKMP";
    case kProtoFtrans: return "FTRANS";
    case kProtoEcho: return "ECHO";
    case kProtoSendTest1: return "SENDTEST1";
    case kProtoSendTest2: return "SENDTEST2";
    case kProtoReserved: return "RESERVED";
    default: return "???";
    }
}

const char* PacketTypeName(uint8_t type)
{
    switch (type) {
    case kPacketTypeRequest: return "REQUEST";
    case kPacketTypeResponse: return "RESPONSE";
    case kPacketTypeEvent: return "EVENT";
    default: return "???";
    }
}

}  // namespace jtxshm
