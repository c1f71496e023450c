// jtx_pump [--bytes N] [--payload N] [--echo] [--name NAME] [--window]
// Drives the transfer-driver device directly through initialisation,
// connection and a packet stream that keeps the Host2Bmc ring full, and
// prints its rate: the ceiling of the channel for the transfer benchmarks.
// With --echo every packet comes back (ECHO protocol) and is read and
// acknowledged, so both rings wrap. With --window the memory-mapped
// controller window is driven instead of the driver node.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "CDebug.h"
#include "CDeviceJtxDriver.h"
#include "CDeviceJtxMemMap.h"
#include "JtxShmFormat.h"

// Measures how fast packets can be pushed through the shared-memory rings. Pump::Connect
// initialises the shared memory, learns the ring sizes from its headers and announces the host;
// Stream then writes packets while there is room, and Disconnect undoes the announcement. Words
// from the controller pass through Handle, which either moves the acknowledged position in the
// send ring or has Receive read and acknowledge a packet. The ring sizes and offsets in Pump are
// shared by these methods, so the order is Connect, Stream, Disconnect.
CDebug Debug;

namespace {

using namespace jtxshm;

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Exits on the spot, so Pump::Disconnect does not run and the controller gets no disconnect
// message.
[[noreturn]] void Fail(const char* what)
{
    fprintf(stderr, "jtx_pump: %s\n", what);
    exit(1);
}

class Pump {
public:
    // The cast gives both branches of the conditional one common pointer type. Members are
    // initialised in the order of their declaration, so m_dev must stay declared before dev, which
    // refers to its object.
    explicit Pump(bool window) : m_dev(window ? static_cast<CDeviceJtx*>(new CDeviceJtxMemMap(1)) : new CDeviceJtxDriver),
                                 dev(*m_dev)
    {
    }
    std::unique_ptr<CDeviceJtx> m_dev;
    CDeviceJtx& dev;
    uint32_t chip = 0;
    // A sendSize of 0 means that the rings are not known yet; Handle relies on this.
    uint32_t sendSize = 0, recvSize = 0;
    // Offsets in the send ring: where the next packet goes, and how far the controller has
    // acknowledged. Both start at 0, which stands for an empty ring.
    uint32_t writeOffset = 0, ackedRead = 0;
    uint64_t received = 0;

    // Polls for up to five seconds. Other words that arrive meanwhile go to Handle, so
    // acknowledgements and packets are not lost while waiting.
    uint32_t WaitFor(uint8_t code)
    {
        double until = Now() + 5;
        while (Now() < until) {
            uint32_t w;
            if (!dev.GetMessage(w)) {
                usleep(100);
                continue;
            }
            if (WordCode(w) == code)
                return w;
            if (WordCode(w) != kMsgProtocolReady)
                Handle(w);
        }
        Fail("no answer from the controller");
    }

    void Handle(uint32_t w)
    {
        if (!sendSize)
            return;  // words of an earlier connection
        if (WordCode(w) == kMsgCmdDataAck) {
            // The remainder turns an offset equal to the ring size into 0, the form writeOffset
            // also uses. The check for a zero sendSize above keeps this from dividing by zero.
            ackedRead = WordParameter(w) % sendSize;
        } else if (WordCode(w) == kMsgCmdDataSent) {
            Receive(WordParameter(w));
        }
    }

    void Receive(uint32_t offset)
    {
        JtxBytes buf;
        uint32_t r = offset;
        if (chip == kPilot4ChipId) {
            // The dummy read moves a copy of the offset, so the real header read still starts at
            // the packet.
            uint32_t copy = r;
            if (!dev.ReadPacket(buf, copy, kDummyBytes))
                Fail("dummy read failed");
            buf.clear();
        }
        if (!dev.ReadPacket(buf, r, kPacketHeaderSize))
            Fail("packet header read failed");
        PacketHeader h;
        memcpy(&h, buf.data(), sizeof h);
        // ReadPacket advances r, and the end of the ring is the same place as its start. The wrap
        // is needed before the data read and again before the acknowledgement.
        if (r == recvSize)
            r = 0;
        if (CheckPacketHeader(h, recvSize) != PacketCheck::Ok)
            Fail("bad packet header from the controller");
        // The data is padded to a multiple of four and followed by a four-byte end marker: 5 data
        // bytes take 8 + 4 = 12 bytes here.
        if (!dev.ReadPacket(buf, r, ((h.packetDataSize + 3) & ~3u) + 4))
            Fail("packet data read failed");
        if (r == recvSize)
            r = 0;
        uint32_t end;
        memcpy(&end, &buf[buf.size() - 4], 4);
        if (end != kMagicEnd)
            Fail("bad packet end from the controller");
        received += h.packetDataSize;
        // Sent only after the whole packet is read, since it reports the space up to r as
        // consumed.
        dev.SendMessage(MakeWord(kMsgCmdDataAck, r));
    }

    void Connect(const std::string& name)
    {
        if (dev.Detect() != 0 || !dev.Open())
            Fail("no transfer device");
        if (!dev.GetChipId(chip) || !dev.SetStatusHost2Bmc(kStatusHostInitialMask))
            Fail("device controls failed");
        // Empties the queue of old words, so that WaitFor does not take a stale one for the answer
        // to the request below.
        for (uint32_t w; dev.GetMessage(w);) {
        }
        dev.SendMessage(kMsgInitializeShm);
        uint32_t ack = WaitFor(kMsgInitShmemAck);
        // The second byte of the answer holds a result, and anything but 0 is a refusal. The
        // connect answer is checked the same way.
        if ((ack >> 8) & 0xFF)
            Fail("shared memory initialisation refused");
        JtxBytes raw;
        if (!dev.ReadShmem(raw, 0, kGlobalHeaderSize))
            Fail("header read failed");
        GlobalHeader g;
        memcpy(&g, raw.data(), sizeof g);
        if (g.magic != kMagicGlobal || HeaderChecksum(g) != 0)
            Fail("bad global header");
        QueueHeader q[2];
        for (int i = 0; i < 2; ++i) {
            if (!dev.ReadShmem(raw, i ? g.b2hqOffset : g.h2bqOffset, kQueueHeaderSize))
                Fail("queue header read failed");
            memcpy(&q[i], raw.data(), sizeof q[i]);
        }
        // From here on Handle acts on words instead of dropping them.
        sendSize = q[0].dataSize;
        recvSize = q[1].dataSize;
        // The data offsets count from each queue's own header, so the header's position is added
        // to get the place in shared memory.
        if (!dev.SetQueueParams(g.h2bqOffset + q[0].dataOffset, sendSize, g.b2hqOffset + q[1].dataOffset, recvSize))
            Fail("queue parameters refused");
        uint8_t info[4] = {1, 0x0D, 0, 0};
        // Host information and name are written before the connect message, so they are in place
        // when the controller handles it.
        dev.WriteShmem(info, kOffsetHostInfo, 4);
        char app[kApplicationNameSize] = {0};
        memcpy(app, name.data(), std::min(name.size(), sizeof app));
        dev.WriteShmem(reinterpret_cast<uint8_t*>(app), kOffsetApplication, sizeof app);
        dev.SendMessage(MakeWord(kMsgConnect, 60));
        if ((WaitFor(kMsgConnectAck) >> 8) & 0xFF)
            Fail("connect refused");
    }

    // Returns once the last packet is written or, with echo, once as many data bytes have come
    // back. Without echo it does not wait for the final acknowledgements.
    void Stream(uint64_t total, uint32_t payload, bool echo)
    {
        const bool pilot4 = chip == kPilot4ChipId;
        JtxBytes data(payload);
        for (uint32_t i = 0; i < payload; ++i)
            data[i] = static_cast<uint8_t>(i * 7);
        uint64_t sent = 0;
        const uint8_t protocol = echo ? kProtoEcho : kProtoSendTest1;
        double idleSince = Now();
        while (sent < total || (echo && received < total)) {
            uint32_t w;
            bool busy = false;
            // Draining the words first brings ackedRead up to date before the free space is
            // computed.
            while (dev.GetMessage(w)) {
                Handle(w);
                busy = true;
            }
            if (sent < total) {
                // The last packet carries the rest: the default 33554432 bytes make 2340 packets
                // of 14336 and one of 8192.
                uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(payload, total - sent));
                uint32_t status = 0;
                if (QueueFreeBytes(writeOffset, ackedRead, sendSize) >= PacketSpace(n, pilot4) &&
                    dev.GetStatusHost2Bmc(status) && !(status & kStatusQueueFull)) {
                    JtxBytes packet =
                        BuildPacket(data.data(), n, n, false, kPacketTypeRequest, protocol, 0, pilot4);
                    uint32_t next = writeOffset;
                    if (!dev.SendPacket(packet, next))
                        Fail("packet write failed");
                    if (next == sendSize)
                        next = 0;
                    // Announces where the packet starts, not where it ends, and only after it is
                    // fully written. That is why writeOffset moves on afterwards.
                    dev.SendMessage(MakeWord(kMsgCmdDataSent, writeOffset));
                    writeOffset = next;
                    sent += n;
                    busy = true;
                }
            }
            if (busy)
                idleSince = Now();
            else if (Now() - idleSince > 5)
                Fail("the stream stalled");
        }
    }

    void Disconnect()
    {
        // One zero buffer, large enough for both writes, clears the host information and the name
        // that Connect wrote.
        uint8_t zero[kApplicationNameSize + 8] = {0};
        dev.WriteShmem(zero, kOffsetHostInfo, 4);
        dev.WriteShmem(zero, kOffsetApplication, kApplicationNameSize);
        dev.SendMessage(kWordCfgInterruptsOff);
        dev.SendMessage(kMsgDisconnect);
        dev.SetStatusHost2Bmc(0);
        dev.Close();
    }
};

}  // namespace

int main(int argc, char** argv)
{
    // Base 0 in the parsing below also accepts hexadecimal, so "--bytes 0x100000" means 1048576.
    uint64_t bytes = 32u << 20;
    uint32_t payload = 14336;
    bool echo = false, window = false;
    std::string name = "jtx_pump";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--bytes" && i + 1 < argc)
            bytes = strtoull(argv[++i], nullptr, 0);
        else if (a == "--payload" && i + 1 < argc)
            payload = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 0));
        else if (a == "--echo")
            echo = true;
        else if (a == "--name" && i + 1 < argc)
            name = argv[++i];
        else if (a == "--window")
            window = true;
        else
            Fail("usage: jtx_pump [--bytes N] [--payload N] [--echo] [--name NAME] [--window]");
    }
    // With an empty payload, sent would never grow and Stream would not end.
    if (!payload)
        Fail("the payload must not be 0");
    Pump pump(window);
    pump.Connect(name);
    // The stream alone is timed: process start, connection and disconnection are not.
    auto cpu = [] {
        struct rusage u;
        getrusage(RUSAGE_SELF, &u);
        return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    const double t0 = Now(), c0 = cpu();
    pump.Stream(bytes, payload, echo);
    const double seconds = Now() - t0, cpuSeconds = cpu() - c0;
    pump.Disconnect();
    // Only the bytes sent count, also with echo, in units of 10^6: 33554432 bytes in 0.5 seconds
    // print 67.11.
    printf("bytes=%llu seconds=%.6f cpu=%.6f MB/s=%.2f\n", static_cast<unsigned long long>(bytes), seconds,
           cpuSeconds, seconds > 0 ? bytes / seconds / 1e6 : 0.0);
    return 0;
}
