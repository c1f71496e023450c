/*
 * Pins down the byte layout that host and controller share: the global header's checksum, the free
 * space of a ring, the framing of packets and the coding of message words. The tests call the
 * format functions directly on values in memory, without a device or a connection, and compare
 * with numbers worked out by hand. A changed result here means that the two sides would no longer
 * understand each other.
 */
#include <string.h>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "JtxShmFormat.h"

namespace {

using namespace jtxshm;

TEST(ShmFormat, HeaderChecksumCoversDwords32To88)
{
    GlobalHeader h;
    memset(&h, 0, sizeof h);
    h.magic = kMagicGlobal;
    h.sharedMemorySize = 0x40000;
    h.h2bqOffset = 0x80;
    h.maxPayloadOther = 4096;
    // Sealing sets the header up so that the checksum over the covered dwords comes out as 0,
    // which is how a good header is recognised.
    SealHeader(h);
    EXPECT_EQ(HeaderChecksum(h), 0u);
    h.hostVersion = 7;  // outside the covered range
    memcpy(h.connectedApplication, "tool", 4);
    EXPECT_EQ(HeaderChecksum(h), 0u);
    h.maxPayloadOther += 1;  // the last covered dword
    EXPECT_NE(HeaderChecksum(h), 0u);
}

// The free space is read - write - 4, wrapped to the ring's size: write 0x1F8 and read 0x200 leave
// 4. Equal offsets mean an empty ring, so the spare dword keeps a full one from looking the same.
TEST(ShmFormat, FreeSpaceKeepsOneDword)
{
    struct Case {
        uint32_t write, read, size, free;
    } cases[] = {
        {0, 0, 0x1000, 0xFFC}, {0x100, 0x100, 0x1000, 0xFFC}, {0x100, 0x200, 0x1000, 0xFC},
        {0xFFC, 0, 0x1000, 0}, {0x1F8, 0x200, 0x1000, 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QueueFreeBytes(c.write, c.read, c.size), c.free) << c.write << " " << c.read;
}

TEST(ShmFormat, PacketLayout)
{
    const uint8_t payload[5] = {'h', 'e', 'l', 'l', 'o'};
    // 20 bytes of header, 5 of data, 3 of padding and 4 of end mark make 32; the trailer adds 32
    // more. 8 data bytes need no padding and end at 32 as well.
    EXPECT_EQ(PacketSpace(5, false), 32u);
    EXPECT_EQ(PacketSpace(5, true), 64u);
    EXPECT_EQ(PacketSpace(8, false), 32u);

    std::vector<uint8_t> p = BuildPacket(payload, 5, 5, false, kPacketTypeResponse, kProtoTkmp, 9, false);
    ASSERT_EQ(p.size(), 32u);
    PacketHeader h;
    memcpy(&h, p.data(), sizeof h);
    EXPECT_EQ(h.beginMagic, 0x42504424u);
    EXPECT_EQ(h.dataOffset, 20u);
    EXPECT_EQ(h.packetDataSize, 5u);
    EXPECT_EQ(h.totalDataSize, 5u);
    EXPECT_EQ(h.flags, kPacketTypeResponse << 6);
    EXPECT_EQ(h.protocol, kProtoTkmp);
    EXPECT_EQ(h.sessionId, 9);
    EXPECT_EQ(h.status, 0);
    // The padding consists of 0x77 bytes and stands before the end mark, so the mark starts on a
    // dword boundary.
    EXPECT_EQ(memcmp(p.data() + 20, "hello\x77\x77\x77$DPE", 12), 0);

    std::vector<uint8_t> p4 = BuildPacket(payload, 5, 20000, true, kPacketTypeRequest, kProtoTkmp, 1, true);
    ASSERT_EQ(p4.size(), 64u);
    // Byte 16 holds the flags, behind four dwords. The request type adds no bits, so only the mark
    // for further fragments is set.
    EXPECT_EQ(p4[16], kPacketMoreFragments);
    for (size_t at = 32; at < 64; at += 4)
        EXPECT_EQ(memcmp(p4.data() + at, "$DUM", 4), 0);
}

TEST(ShmFormat, ReceivedHeaderChecks)
{
    // Each row starts from this header and spoils it. In a ring of 0x1000 the largest data size is
    // 4096 - 28 = 4068. A fragment must announce a total above its own size, so 16 of 16 is
    // refused and 16 of 40 accepted.
    PacketHeader good = {kMagicBegin, 20, 16, 16, 0, kProtoIpmi, 1, 0};
    struct Case {
        const char* what;
        void (*change)(PacketHeader&);
        PacketCheck result;
    } cases[] = {
        {"good", [](PacketHeader&) {}, PacketCheck::Ok},
        {"begin magic", [](PacketHeader& h) { h.beginMagic = kMagicEnd; }, PacketCheck::BeginMagic},
        {"size 0", [](PacketHeader& h) { h.packetDataSize = 0; }, PacketCheck::DataSize},
        {"size = queue", [](PacketHeader& h) { h.packetDataSize = h.totalDataSize = 0x1000; }, PacketCheck::DataSize},
        // 0x1000 ring: header 20, data, end mark 4 and the free dword 4.
        {"size = queue - header", [](PacketHeader& h) { h.packetDataSize = h.totalDataSize = 0x1000 - 20; },
         PacketCheck::DataSize},
        {"largest that fits", [](PacketHeader& h) { h.packetDataSize = h.totalDataSize = 0x1000 - 28; },
         PacketCheck::Ok},
        {"one more", [](PacketHeader& h) { h.packetDataSize = h.totalDataSize = 0x1000 - 27; }, PacketCheck::DataSize},
        {"data offset pushes it out",
         [](PacketHeader& h) { h.packetDataSize = h.totalDataSize = 0x1000 - 28, h.dataOffset = 24; },
         PacketCheck::DataSize},
        {"data offset 19", [](PacketHeader& h) { h.dataOffset = 19; }, PacketCheck::DataOffset},
        {"data offset 24", [](PacketHeader& h) { h.dataOffset = 24; }, PacketCheck::Ok},
        {"total small", [](PacketHeader& h) { h.totalDataSize = 15; }, PacketCheck::TotalSize},
        {"fragment equal", [](PacketHeader& h) { h.flags = kPacketMoreFragments; }, PacketCheck::FragmentFlag},
        {"fragment", [](PacketHeader& h) { h.flags = kPacketMoreFragments, h.totalDataSize = 40; }, PacketCheck::Ok},
    };
    for (const Case& c : cases) {
        PacketHeader h = good;
        c.change(h);
        EXPECT_EQ(CheckPacketHeader(h, 0x1000), c.result) << c.what;
    }
}

TEST(ShmFormat, WordsAndNames)
{
    EXPECT_EQ(MakeWord(kMsgCmdDataSent, 0x1234), 0x00123408u);
    // The offset is shifted up by 8 bits to make room for the code, so its top byte 0x12 is lost.
    EXPECT_EQ(MakeWord(kMsgCmdDataAck, 0x12345678), 0x34567809u);  // 24-bit offsets
    EXPECT_EQ(MakeWordBytes(kMsgCmdStatus, 0xF3, 8), kWordShmemError);
    EXPECT_EQ(MakeWordBytes(kMsgCfgHostInterrupts, 0x07, 0x07), kWordCfgInterruptsOn);
    EXPECT_STREQ(ProtocolName(kProtoFtrans), "FTRANS");
    EXPECT_STREQ(ProtocolName(17), "???");
    EXPECT_STREQ(PacketTypeName(3), "EVENT");
    EXPECT_STREQ(PacketTypeName(1), "???");
}

}  // namespace
