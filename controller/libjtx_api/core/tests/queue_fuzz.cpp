// The core's receive side over a device whose answers come from the input:
// either the shared-memory global and queue headers that the connection
// checks, or message words from the controller with the receive ring they
// announce packets in. A packet taken lies inside the ring and is as long as
// its header says; every data acknowledge names an offset inside the ring.
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CDebug.h"
#include "CJtxCorePilot3.h"
#include "JtxErrors.h"
#include "JtxShmFormat.h"

CDebug Debug;

namespace {

using namespace jtxshm;

struct Stream {
    const uint8_t* p;
    size_t n;

    uint8_t Byte() { return n ? (--n, *p++) : 0; }
    uint32_t Dword()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const uint32_t b = Byte();
            v |= b << (8 * i);
        }
        return v;
    }
};

class CFuzzDevice : public CDeviceJtx {
public:
    std::vector<uint32_t> words;  // from the controller, in order
    size_t next = 0;
    JtxBytes shm;             // the shared-memory window (header checks)
    JtxBytes ring;            // the receive ring
    bool driverForm = false;  // leaves a read offset at the ring's end, as the driver may
    uint32_t ringSize = 0;    // what the core was told
    std::vector<uint32_t> sent;

    uint32_t Detect() override { return 0; }
    bool Open() override { return true; }
    bool Close() override { return true; }
    bool GetChipId(uint32_t& chip) override
    {
        chip = 3;
        return true;
    }
    bool GetDriverInfo(std::string& name, std::string& version) override
    {
        name = "fuzz";
        version = "1";
        return true;
    }
    bool SetQueueParams(uint32_t, uint32_t, uint32_t, uint32_t) override { return true; }
    bool SendMessage(uint32_t word) override
    {
        sent.push_back(word);
        return true;
    }
    bool GetMessage(uint32_t& word) override
    {
        if (next >= words.size())
            return false;
        word = words[next++];
        return true;
    }
    bool GetStatusHost2Bmc(uint32_t& value) override
    {
        value = 0;
        return true;
    }
    bool GetStatusBmc2Host(uint32_t& value) override
    {
        value = 0;
        return true;
    }
    bool SetStatusHost2Bmc(uint32_t) override { return true; }
    bool SetStatusBmc2Host(uint32_t) override { return true; }
    bool WriteShmem(const uint8_t*, uint32_t, uint32_t) override { return true; }
    bool ReadShmem(JtxBytes& out, uint32_t offset, uint32_t size) override
    {
        if (uint64_t(offset) + size > shm.size())
            return false;
        out.assign(shm.begin() + offset, shm.begin() + offset + size);
        return true;
    }
    bool SendPacket(const JtxBytes&, uint32_t&) override { return false; }
    bool ReadPacket(JtxBytes& out, uint32_t& readOffset, uint32_t size) override
    {
        if (ring.empty() || readOffset % 4 || size % 4)
            return false;
        if (readOffset == ring.size() && driverForm)
            readOffset = 0;
        if (readOffset >= ring.size())
            return false;
        for (uint32_t i = 0; i < size; ++i) {
            out.push_back(ring[readOffset]);
            if (++readOffset == ring.size() && !(driverForm && i + 1 == size))
                readOffset = 0;
        }
        return true;
    }
};

class CFuzzCore : public CJtxCorePilot3 {
public:
    CFuzzDevice* device;
    std::vector<JtxPacket> packets;

    explicit CFuzzCore(CFuzzDevice* p) : device(p) { m_pDevice.reset(p); }
    void Connected(uint32_t ringSize, bool pilot4)
    {
        m_u32Status = 0;
        m_bShmInitialized = true;
        m_Bmc2Host.dataSize = ringSize;
        m_Host2Bmc.dataSize = ringSize;
        m_u32ChipId = pilot4 ? kPilot4ChipId : 3;
    }
    // Not connected any more: the destructor then does not say goodbye (and wait).
    void Gone() { m_u32Status = JTX_ERR_NOT_CONNECTED; }
    uint32_t CheckHeaders() { return CheckShmemGlobalHeader(); }
    void ReceivePacket(JtxPacket& packet) override
    {
        if (packet.Valid)
            packets.push_back(packet);
    }
    int ReportMessage(uint32_t, const char*, ...) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Stream in{data, size};
    const uint8_t mode = in.Byte();
    CFuzzDevice* dev = new CFuzzDevice;
    CFuzzCore core(dev);
    if (mode & 1) {
        // The header checks of the connection over a window from the input.
        dev->shm.assign(in.p, in.p + in.n);
        core.CheckHeaders();
        return 0;
    }
    dev->driverForm = mode & 2;
    const uint32_t ringSize = 4 * (1 + in.Byte() % 64);  // the core's idea of the ring
    const size_t nWords = in.Byte() % 8;
    for (size_t i = 0; i < nWords; ++i) {
        uint32_t w = in.Dword();
        // Mostly data announcements, whose offsets the fuzzer finds sooner as small words.
        if (!(w & 0x80))
            w = MakeWord(kMsgCmdDataSent, (w >> 8) % (ringSize + 8));
        dev->words.push_back(w);
    }
    // The device's ring may differ from what the core was told.
    const size_t nRing = (mode & 4) ? 4 * (in.Byte() % 64) : ringSize;
    dev->ring.assign(nRing, 0);
    for (size_t i = 0; i < nRing && in.n; ++i)
        dev->ring[i] = in.Byte();
    core.Connected(ringSize, mode & 8);
    core.QueueHandler();
    core.Gone();

    for (const JtxPacket& p : core.packets) {
        if (p.Data.empty() || p.Data.size() + kPacketHeaderSize + 4 > ringSize || p.TotalSize < p.Data.size())
            __builtin_trap();
    }
    for (uint32_t w : dev->sent) {
        if (WordCode(w) == kMsgCmdDataAck && WordParameter(w) >= ringSize)
            __builtin_trap();
    }
    return 0;
}
