// Shared-memory transfer interface of the controller chip: global header,
// packet queue headers, data packets and message words. All fields are
// little-endian and every access is a whole aligned dword.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace jtxshm {

inline constexpr uint32_t MagicOf(const char (&m)[5])
{
    return static_cast<uint32_t>(static_cast<uint8_t>(m[0])) | static_cast<uint32_t>(static_cast<uint8_t>(m[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(m[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(m[3])) << 24;
}

constexpr uint32_t kMagicGlobal = MagicOf("$PSH");    // 0x48535024
constexpr uint32_t kMagicHost2Bmc = MagicOf("$QHB");  // 0x42485124
constexpr uint32_t kMagicBmc2Host = MagicOf("$QBH");  // 0x48425124
constexpr uint32_t kMagicBegin = MagicOf("$DPB");     // 0x42504424
constexpr uint32_t kMagicEnd = MagicOf("$DPE");       // 0x45504424
constexpr uint32_t kMagicDummy = MagicOf("$DUM");     // 0x4D554424
static_assert(kMagicGlobal == 0x48535024u && kMagicHost2Bmc == 0x42485124u && kMagicBmc2Host == 0x48425124u &&
                  kMagicBegin == 0x42504424u && kMagicEnd == 0x45504424u && kMagicDummy == 0x4D554424u,
              "magic values");

#pragma pack(push, 1)
struct GlobalHeader {
    uint8_t reserved0[8];
    uint8_t hostVersion;
    uint8_t hostCapabilities;
    uint8_t reserved10[2];
    uint8_t biosVersion;
    uint8_t biosCapabilities;
    uint8_t reserved14[2];
    char connectedApplication[16];
    uint32_t magic;
    uint32_t headerSize;
    uint32_t checksum;
    uint32_t sharedMemorySize;
    uint8_t layoutVersion;
    uint8_t bmcCapabilities;
    uint8_t reserved50[14];
    uint32_t flags;
    uint32_t h2bqOffset;
    uint32_t b2hqOffset;
    uint32_t s2bqOffset;
    uint32_t b2sqOffset;
    uint32_t maxPayloadFileTransfer;
    uint32_t maxPayloadOther;
};

struct QueueHeader {
    uint32_t magic;
    uint32_t headerLength;
    uint32_t reserved8;
    uint32_t reserved12;
    uint32_t dataOffset;
    uint32_t dataSize;
};

struct PacketHeader {
    uint32_t beginMagic;
    uint32_t dataOffset;
    uint32_t packetDataSize;
    uint32_t totalDataSize;
    uint8_t flags;
    uint8_t protocol;
    uint8_t sessionId;
    uint8_t status;
};
#pragma pack(pop)

static_assert(sizeof(GlobalHeader) == 92, "global header");
static_assert(offsetof(GlobalHeader, hostVersion) == 8 && offsetof(GlobalHeader, connectedApplication) == 16 &&
                  offsetof(GlobalHeader, magic) == 32 && offsetof(GlobalHeader, checksum) == 40 &&
                  offsetof(GlobalHeader, sharedMemorySize) == 44 && offsetof(GlobalHeader, layoutVersion) == 48 &&
                  offsetof(GlobalHeader, bmcCapabilities) == 49 && offsetof(GlobalHeader, flags) == 64 &&
                  offsetof(GlobalHeader, h2bqOffset) == 68 && offsetof(GlobalHeader, b2hqOffset) == 72 &&
                  offsetof(GlobalHeader, maxPayloadOther) == 88,
              "global header offsets");
static_assert(sizeof(QueueHeader) == 24 && offsetof(QueueHeader, dataOffset) == 16, "queue header");
static_assert(sizeof(PacketHeader) == 20 && offsetof(PacketHeader, flags) == 16 && offsetof(PacketHeader, status) == 19,
              "packet header");

constexpr uint32_t kGlobalHeaderSize = sizeof(GlobalHeader);
constexpr uint32_t kQueueHeaderSize = sizeof(QueueHeader);
constexpr uint32_t kPacketHeaderSize = sizeof(PacketHeader);
constexpr uint32_t kOffsetHostInfo = offsetof(GlobalHeader, hostVersion);
constexpr uint32_t kOffsetApplication = offsetof(GlobalHeader, connectedApplication);
constexpr uint32_t kOffsetMagic = offsetof(GlobalHeader, magic);
constexpr uint32_t kOffsetFlags = offsetof(GlobalHeader, flags);
constexpr uint32_t kApplicationNameSize = 16;
constexpr uint32_t kChecksumFirst = 32;  // the checksum covers the 15 dwords at 32..88
constexpr uint32_t kChecksumDwords = 15;
constexpr uint32_t kMaxSharedMemorySize = 0x40000;
constexpr uint32_t kMaxLayoutVersion = 1;
constexpr uint32_t kHostInfoDword = 0x00000D01;  // host version 1, capabilities 0x0D
constexpr uint32_t kPilot4ChipId = 4;
constexpr uint32_t kDummyBytes = 32;  // "$DUM" x 8 behind every packet on a Pilot-4
constexpr uint32_t kFillByte = 0x77;
constexpr uint32_t kMaxQueueOffset = 0x00FFFFFF;  // offsets travel in 24 bits

// Controller capabilities (byte 49).
enum : uint8_t {
    kCapProtocolReady = 0x01,
    kCapTkmpFragmentation = 0x04,
    kCapTkmpEvents = 0x08,
    kCapKnown = kCapProtocolReady | kCapTkmpFragmentation | kCapTkmpEvents,
};

// Global header flags (offset 64).
enum : uint32_t {
    kFlagInitialized = 0x01,
    kFlagConnected = 0x02,
    kFlagPingLost = 0x04,
    kFlagInterfaceCorrupt = 0x08,
    kFlagBmcRestarted = 0x10,
};

// Packet flags (byte 16): bit 0 more fragments follow, bits 6-7 type.
enum : uint8_t {
    kPacketMoreFragments = 0x01,
    kPacketTypeShift = 6,
    kPacketTypeRequest = 0,
    kPacketTypeResponse = 2,
    kPacketTypeEvent = 3,
};

enum : uint8_t {
    kProtoInvalid = 0,
    kProtoIpmi = 1,
    kProtoSnmp = 2,
    kProtoTkmp = 3,
    kProtoFtrans = 4,
    kProtoEcho = 240,
    kProtoSendTest1 = 241,
    kProtoSendTest2 = 242,
    kProtoReserved = 255,
};

// Message word codes (bits 0-7; bits 8-31 the parameters).
enum : uint8_t {
    kMsgInitializeShm = 2,
    kMsgInitShmemAck = 3,
    kMsgConnect = 4,
    kMsgConnectAck = 5,
    kMsgPing = 6,
    kMsgPingResponse = 7,
    kMsgCmdDataSent = 8,
    kMsgCmdDataAck = 9,
    kMsgShmemCorrupt = 13,
    kMsgCfgHostInterrupts = 14,
    kMsgCmdStatus = 16,
    kMsgDisconnect = 18,
    kMsgProtocolReady = 20,
};

constexpr uint32_t kWordCfgInterruptsOn = 0x0007070E;
constexpr uint32_t kWordCfgInterruptsOff = 0x0007000E;
constexpr uint32_t kWordShmemError = 0x0008F310;  // CmdStatus 0xF3, command 8, session 0

// Message-queue status register bits.
constexpr uint32_t kStatusDoorbell = 0x80000000u;
constexpr uint32_t kStatusQueueFull = 0x08000000u;
constexpr uint32_t kStatusQueueEmpty = 0x04000000u;
constexpr uint32_t kStatusHostInitialMask = 0x40A00000u;

inline uint8_t WordCode(uint32_t word) { return static_cast<uint8_t>(word); }
inline uint32_t WordParameter(uint32_t word) { return word >> 8; }
inline uint32_t MakeWord(uint8_t code, uint32_t parameter) { return code | (parameter & 0x00FFFFFFu) << 8; }
inline uint32_t MakeWordBytes(uint8_t code, uint8_t b1, uint8_t b2)
{
    return code | static_cast<uint32_t>(b1) << 8 | static_cast<uint32_t>(b2) << 16;
}

// 32-bit sum of the header dwords 32..88; a valid header sums to 0.
uint32_t HeaderChecksum(const GlobalHeader& header);
// Sets the checksum field so that the header is valid.
void SealHeader(GlobalHeader& header);

// Free bytes of a ring: one dword always stays free.
uint32_t QueueFreeBytes(uint32_t writeOffset, uint32_t readOffset, uint32_t dataSize);

// Queue space that a packet with this payload occupies: header, payload,
// fill, end magic, and the dummy dwords on a Pilot-4.
uint32_t PacketSpace(uint32_t payloadSize, bool pilot4);

// Frames one packet (fill to a dword, end magic, dummy dwords on a Pilot-4).
std::vector<uint8_t> BuildPacket(const uint8_t* payload, uint32_t size, uint32_t totalSize, bool moreFragments,
                                 uint8_t packetType, uint8_t protocol, uint8_t session, bool pilot4);

// Checks of a received packet header against the receive queue.
enum class PacketCheck {
    Ok,
    BeginMagic,
    DataSize,
    DataOffset,
    TotalSize,
    FragmentFlag,
};
PacketCheck CheckPacketHeader(const PacketHeader& header, uint32_t queueDataSize);

const char* ProtocolName(uint8_t protocol);
const char* PacketTypeName(uint8_t type);

}  // namespace jtxshm
