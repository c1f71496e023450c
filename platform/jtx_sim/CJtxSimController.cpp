/*
 * Simulates a management controller that talks to a host through two word FIFOs and a shared
 * window with one packet ring per direction. Host words arrive by Ioctl or RegisterWrite and reach
 * OnHostWord; announced packets are parsed from the ring, joined from fragments and passed to a
 * handler per protocol. Replies go through QueueToHost and PumpToHost into the other ring and are
 * announced by Answer. The host initialises the memory with word 2, then connects with word 4,
 * before packets move. Delays and restarts advance when Tick runs, and Control scripts settings
 * and faults.
 */
#include "CJtxSimController.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace jtxsim {

namespace {

// I/O controls of the driver node (type 'F').
enum : uint32_t {
    // The codes follow the Linux layout of direction, size, type and number: 0x80044601 is a read
    // of 4 bytes, type 0x46 ('F'), number 1. Ioctl compares the whole value and does not take the
    // size from it.
    kGetChipId = 0x80044601u,
    kSetQueueParams = 0x400C4602u,
    kSendMsg = 0x4004460Au,
    kReceiveMsg = 0x8004460Bu,
    kGetH2BStatus = 0x8004460Cu,
    kGetB2HStatus = 0x8004460Du,
    kSetH2BStatus = 0x4004460Eu,
    kSetB2HStatus = 0x4004460Fu,
    kReadPkgData = 0xC00C4614u,
    kWritePkgData = 0xC00C4615u,
    kReadHdData = 0x800C461Eu,
    kWriteHdData = 0x400C461Fu,
};

// Shared-memory layout that this controller lays out.
const uint32_t kH2BQueueHeader = 0x80;
// Each queue header takes 24 bytes, so 0x80 and 0xC0 keep both clear of each other, of the global
// header that ends at 92 and of the first ring at 0x100.
const uint32_t kB2HQueueHeader = 0xC0;
const uint32_t kFirstRing = 0x100;
const uint32_t kMinWindow = 0x20000;
// Bounds the ring to the host in Configure, which gets what the other ring leaves of this size.
const uint32_t kMaxWindow = 0x40000;
// The end offset of the global header rather than its length: its fields start at 32, and the
// bytes before that are where the host leaves its info dword and name.
const uint32_t kHeaderSize = 92;

// The first character lands in the lowest byte, so the text reads in order in memory: "$PSH"
// becomes 0x48535024.
uint32_t Magic(const char* m)
{
    return static_cast<uint32_t>(static_cast<uint8_t>(m[0])) | static_cast<uint32_t>(static_cast<uint8_t>(m[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(m[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(m[3])) << 24;
}

const uint32_t kPsh = Magic("$PSH");
const uint32_t kQhb = Magic("$QHB");
const uint32_t kQbh = Magic("$QBH");
const uint32_t kDpb = Magic("$DPB");
const uint32_t kDpe = Magic("$DPE");
const uint32_t kDum = Magic("$DUM");

uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Up4(uint32_t n)
{
    // Rounds up to whole dwords: 5 gives 8, and 8 stays 8.
    return (n + 3) & ~3u;
}

std::string Hex(uint32_t v)
{
    char b[16];
    snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// Other text, an empty argument included, counts as off.
bool On(const std::string& s)
{
    return s == "on" || s == "1" || s == "true";
}

}  // namespace

CJtxSimController::CJtxSimController()
{
    // Lays out the window before anything can read it; both rings get 0x10000 bytes.
    Configure(3, 0x10000, 0x10000);
    SetHandler(kSimProtoEcho, [this](const SimMessage& in, std::vector<SimMessage>& out) {
        SimMessage r = in;
        r.type = 2;
        // A setting of 2 flips bytes 0 and 2; the size test ends the loop early on a short
        // message.
        for (uint32_t i = 0; i < m_u32EchoCorrupt && i * 2 < r.data.size(); ++i)
            r.data[i * 2] ^= 0xFF;  // every other byte from the start
        // One shot: the next echo comes back unaltered even if this message was too short for all
        // the flips.
        m_u32EchoCorrupt = 0;
        out.push_back(r);
    });
    // These two protocols need empty handlers, because a protocol without a handler is looped back
    // by HandleMessage.
    SetHandler(kSimProtoSendTest1, [](const SimMessage&, std::vector<SimMessage>&) {});
    SetHandler(kSimProtoSendTest2, [](const SimMessage&, std::vector<SimMessage>&) {});
}

CWindowStore::~CWindowStore()
{
    // Without a descriptor m_p points into m_own, which frees itself; the mapping exists only
    // after Share.
    if (m_fd >= 0) {
        munmap(m_p, m_count * 4);
        close(m_fd);
    }
}

// Sizes the memory file and maps it. On failure m_p and m_count keep their old values, which lets
// Share go on with the private vector.
bool CWindowStore::MapShared(size_t count)
{
    // mmap refuses a length of 0, so an empty window still maps one dword.
    const size_t bytes = std::max<size_t>(count, 1) * 4;
    if (ftruncate(m_fd, static_cast<off_t>(bytes)) != 0)
        return false;
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (p == MAP_FAILED)
        return false;
    m_p = static_cast<uint32_t*>(p);
    m_count = count;
    return true;
}

void CWindowStore::assign(size_t count, uint32_t value)
{
    if (m_fd < 0) {
        m_own.assign(count, value);
        m_p = m_own.data();
        m_count = count;
        return;
    }
    // Once shared, the window is resized within the same memory file, so the descriptor already
    // given out stays usable. A process that mapped the old size has to map again to reach a
    // larger window.
    munmap(m_p, m_count * 4);
    // Pointer and count are cleared first, so that a failed mapping leaves an empty window, where
    // Dword reads 0 and SetDword drops the value, and not a dangling pointer.
    m_p = nullptr;
    m_count = 0;
    // ftruncate keeps the old contents of the file, so the fill is what clears them.
    if (MapShared(count))
        std::fill(m_p, m_p + count, value);
}

// Moves the window from private memory into a memory file once and returns its descriptor; later
// calls return the same one. The store keeps ownership and closes it in the destructor.
int CWindowStore::Share()
{
    if (m_fd >= 0)
        return m_fd;
    m_fd = memfd_create("jtx-shared-memory", MFD_CLOEXEC);
    if (m_fd < 0)
        return -1;
    const size_t count = m_count;
    if (!MapShared(count)) {
        close(m_fd);
        m_fd = -1;
        return -1;
    }
    // MapShared has already turned m_p to the new mapping, so the headers and rings laid out so
    // far are copied over before the private vector is released.
    std::copy(m_own.begin(), m_own.end(), m_p);
    m_own.clear();
    m_own.shrink_to_fit();
    return m_fd;
}

void CJtxSimController::Configure(uint32_t chipId, uint32_t h2bRingSize, uint32_t b2hRingSize)
{
    std::lock_guard<std::recursive_mutex> g(m_Mutex);
    m_u32ChipId = chipId;
    // A ring has at least 0x100 bytes and a whole number of dwords, which the piecewise ring
    // copies and the free-room sums rely on.
    m_u32H2BRingSize = Up4(std::max<uint32_t>(h2bRingSize, 0x100));
    uint32_t room = kMaxWindow - kFirstRing - m_u32H2BRingSize;
    // With 0x20000 bytes for the first ring, 0x40000 - 0x100 - 0x20000 = 0x1FF00 bytes are left,
    // and a larger request is cut to that.
    m_u32B2HRingSize = Up4(std::min(std::max<uint32_t>(b2hRingSize, 0x100), room));
    uint32_t needed = kFirstRing + m_u32H2BRingSize + m_u32B2HRingSize;
    // The store counts dwords. Two rings of 0x10000 need 0x20100 bytes and get just that; two of
    // 0x1000 need 0x2100 and still get the minimum of 0x20000.
    m_Window.assign(std::max(needed, kMinWindow) / 4, 0);
    // The ring offsets are not reset here; host word 2 does that. Clearing both flags keeps
    // packets from moving until the host has initialised and connected again.
    m_bConnected = false;
    m_bShmInitialized = false;
    BuildHeader();
}

// The monotonic clock keeps delays and restart times unaffected when the wall clock is set.
uint64_t CJtxSimController::NowUs() const
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
}

uint64_t CJtxSimController::NowMs() const
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Takes no lock, as its callers here already hold the mutex. The list grows until clear-transcript
// empties it.
void CJtxSimController::Record(const std::string& line)
{
    m_Transcript.push_back(line);
}

std::vector<std::string> CJtxSimController::Transcript()
{
    std::lock_guard<std::recursive_mutex> g(m_Mutex);
    return m_Transcript;
}

void CJtxSimController::SetHandler(uint8_t protocol, Handler handler)
{
    std::lock_guard<std::recursive_mutex> g(m_Mutex);
    // A second handler for the same protocol replaces the first.
    m_Handlers[protocol] = handler;
}

uint32_t CJtxSimController::Dword(uint32_t offset) const
{
    // The offset is rounded down to its dword, so 6 reads the dword at 4; beyond the window the
    // answer is 0.
    return offset / 4 < m_Window.size() ? m_Window[offset / 4] : 0;
}

void CJtxSimController::SetDword(uint32_t offset, uint32_t value)
{
    // A write beyond the window is dropped, the counterpart of Dword reading 0 there.
    if (offset / 4 < m_Window.size())
        m_Window[offset / 4] = value;
}

// The global header and both queue headers as the firmware fills them, with
// a scripted fault applied last.
void CJtxSimController::BuildHeader()
{
    const uint32_t size = static_cast<uint32_t>(m_Window.size() * 4);
    const uint32_t h2bData = kFirstRing, b2hData = kFirstRing + m_u32H2BRingSize;
    // Starts at 32 so that the name and info dword the host wrote below it survive a rebuild.
    for (uint32_t off = 32; off < kHeaderSize; off += 4)
        SetDword(off, 0);
    SetDword(32, kPsh);
    SetDword(36, kHeaderSize);
    SetDword(44, size);
    // Layout in the low byte, capabilities in the next: 1 and 1 give 0x0101.
    SetDword(48, (m_u32Layout & 0xFF) | (m_u32Capabilities & 0xFF) << 8);
    // The state dword, 0 after a rebuild. OnHostWord sets 1 once the memory is initialised and
    // adds 2 on connect; Tick sets 0x10 after a restart.
    SetDword(64, 0);
    SetDword(68, kH2BQueueHeader);
    SetDword(72, kB2HQueueHeader);
    SetDword(84, 14344);
    SetDword(88, m_u32MaxPayloadOther);
    SetDword(kH2BQueueHeader + 0, kQhb);
    SetDword(kH2BQueueHeader + 4, 24);
    // Ring positions are stored relative to their own queue header: 0x100 - 0x80 = 0x80 here, and
    // with a first ring of 0x10000 the other header gets 0x10100 - 0xC0 = 0x10040.
    SetDword(kH2BQueueHeader + 16, h2bData - kH2BQueueHeader);
    SetDword(kH2BQueueHeader + 20, m_u32H2BRingSize);
    SetDword(kB2HQueueHeader + 0, kQbh);
    SetDword(kB2HQueueHeader + 4, 24);
    SetDword(kB2HQueueHeader + 16, b2hData - kB2HQueueHeader);
    SetDword(kB2HQueueHeader + 20, m_u32B2HRingSize);

    // These faults go in before the seal, so the checksum matches and the host has to notice the
    // wrong field itself. "h2bq-low", for one, places the queue header at 88, inside the global
    // header that ends at 92.
    const std::string& f = m_HeaderFault;
    if (f == "layout2")
        SetDword(48, 2 | (m_u32Capabilities & 0xFF) << 8);
    else if (f == "size40001")
        SetDword(44, 0x40001);
    else if (f == "size40000")
        SetDword(44, 0x40000);
    else if (f == "h2bq-low")
        SetDword(68, 88);
    else if (f == "h2bq-high")
        SetDword(68, size);
    else if (f == "b2hq-high")
        SetDword(72, size - 8);
    else if (f == "h2b-magic")
        SetDword(kH2BQueueHeader, kQbh);
    else if (f == "b2h-magic")
        SetDword(kB2HQueueHeader, kQhb);
    else if (f == "h2b-length")
        SetDword(kH2BQueueHeader + 4, 20);
    else if (f == "b2h-length")
        SetDword(kB2HQueueHeader + 4, 16);
    else if (f == "h2b-data-beyond")
        SetDword(kH2BQueueHeader + 20, size);
    else if (f == "b2h-data-beyond")
        SetDword(kB2HQueueHeader + 16, size);
    SealHeader();
}

// Seals the header after every change; a scripted magic or checksum fault
// stays in place.
void CJtxSimController::SealHeader()
{
    // The checksum field counts as 0 while summing and then takes the negated sum, so the dwords
    // from 32 up to 92 add up to 0 modulo 2^32: a sum of 5 stores 0xFFFFFFFB.
    SetDword(40, 0);
    uint32_t sum = 0;
    for (uint32_t off = 32; off < kHeaderSize; off += 4)
        sum += Dword(off);
    SetDword(40, 0u - sum);
    // Both faults have to follow the sum, or the checksum would be computed to fit them.
    if (m_HeaderFault == "magic")
        SetDword(32, Magic("$PSX"));
    else if (m_HeaderFault == "checksum")
        SetDword(40, Dword(40) + 1);
}

uint32_t CJtxSimController::StatusH2B() const
{
    // The full and empty bits (0x08000000 and 0x04000000) come from the FIFO at the time of the
    // read, so whatever the host stored in them is masked out.
    uint32_t s = m_u32H2BStatus & ~0x0C000000u;
    if (m_bQueueStaysFull || m_H2BFifo.size() >= m_u32FifoDepth)
        s |= 0x08000000u;
    // A scripted full queue withholds the empty bit as well, otherwise an idle FIFO would report
    // full and empty at once.
    if (m_H2BFifo.empty() && !m_bQueueStaysFull)
        s |= 0x04000000u;
    return s;
}

uint32_t CJtxSimController::StatusB2H() const
{
    // Words still waiting in m_Delayed do not count, so the queue reads as empty until Tick moves
    // them over.
    uint32_t s = m_u32B2HStatus & ~0x0C000000u;
    if (m_B2HFifo.size() >= m_u32FifoDepth)
        s |= 0x08000000u;
    if (m_B2HFifo.empty())
        s |= 0x04000000u;
    return s;
}

// The window's dwords are little-endian in memory, as the controller's are.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the window is copied as bytes");

bool CJtxSimController::WindowRead(uint32_t offset, uint32_t size, Bytes& out) const
{
    // Added in 64 bits: offset 0xFFFFFFFC with size 8 would wrap to 4 in 32 bits and pass the
    // range check.
    uint64_t end = static_cast<uint64_t>(offset) + size;
    if (offset % 4 || size % 4 || end > m_Window.size() * 4)
        return false;
    out.resize(size);
    // Size 0 at the very end of the window is accepted, but the element at that offset does not
    // exist, so it must not be addressed.
    if (size)
        memcpy(out.data(), &m_Window[offset / 4], size);
    return true;
}

bool CJtxSimController::WindowWrite(uint32_t offset, const uint8_t* data, uint32_t size)
{
    uint64_t end = static_cast<uint64_t>(offset) + size;
    // Refused before a byte is copied, so a failed write leaves the window as it was.
    if (offset % 4 || size % 4 || end > m_Window.size() * 4)
        return false;
    if (size)
        memcpy(&m_Window[offset / 4], data, size);
    return true;
}

// Rings are copied in the pieces up to the ring's end; sizes and offsets that
// are not all multiples of 4 (which the host may set) go dword by dword.
uint32_t CJtxSimController::RingCopyIn(uint32_t ringStart, uint32_t ringSize, uint32_t offset, const uint8_t* data,
                                       uint32_t size)
{
    // In a ring of 0x100 bytes, 16 bytes at 0xF8 go as 8 bytes at 0xF8 and 8 at 0, and the new
    // offset is 8. A piece that ends exactly at the ring's end yields offset 0.
    if ((ringSize | offset | size) % 4 == 0 && offset < ringSize) {
        while (size) {
            const uint32_t part = std::min(size, ringSize - offset);
            memcpy(&m_Window[(ringStart + offset) / 4], data, part);
            offset = (offset + part) % ringSize;
            data += part;
            size -= part;
        }
        return offset;
    }
    // Reached when the host set a ring size that is no multiple of 4; the callers pass sizes in
    // whole dwords.
    for (uint32_t i = 0; i < size; i += 4) {
        m_Window[(ringStart + offset) / 4] = Le32(data + i);
        offset = (offset + 4) % ringSize;
    }
    return offset;
}

uint32_t CJtxSimController::RingCopyOut(uint32_t ringStart, uint32_t ringSize, uint32_t offset, uint8_t* out,
                                        uint32_t size) const
{
    // Splits at the ring's end just as RingCopyIn does. Copying out frees no room; the reader's
    // offset moves elsewhere, by an ack word or in TakeHostPacket.
    if ((ringSize | offset | size) % 4 == 0 && offset < ringSize) {
        while (size) {
            const uint32_t part = std::min(size, ringSize - offset);
            memcpy(out, &m_Window[(ringStart + offset) / 4], part);
            offset = (offset + part) % ringSize;
            out += part;
            size -= part;
        }
        return offset;
    }
    for (uint32_t i = 0; i < size; i += 4) {
        uint32_t v = m_Window[(ringStart + offset) / 4];
        for (int k = 0; k < 4; ++k)
            out[i + k] = static_cast<uint8_t>(v >> (8 * k));
        offset = (offset + 4) % ringSize;
    }
    return offset;
}

// Some drivers answer the queue size instead of 0 when an access ends at
// the ring's end.
uint32_t CJtxSimController::Quirk(uint32_t offset, uint32_t ringSize) const
{
    // With a ring of 0x1000, a next offset of 0 is reported as 0x1000.
    return m_bQuirkQueueEnd && offset == 0 ? ringSize : offset;
}

int64_t CJtxSimController::Ioctl(uint32_t code, devsim::ICallerMemory& mem, uint64_t arg)
{
    std::lock_guard<std::recursive_mutex> g(m_Mutex);
    // Counted before the code is checked, so refused and unknown calls show in ioctl-counts too.
    ++m_IoctlCounts[code];
    // Runs first so that words and packets that have come due are visible to this very call.
    Tick();
    int64_t result = -EINVAL;
    uint32_t head[2] = {0, 0};
    auto deliver = [&](const Bytes& block) -> int64_t {
        Bytes b = block;
        // The size field sits at byte 4, so a 4-byte answer such as a chip id or a word leaves the
        // fault armed for the next block that has one.
        if (b.size() >= 8 && m_iSizeFieldDelta) {
            uint32_t size = Le32(&b[4]) + static_cast<uint32_t>(m_iSizeFieldDelta);
            memcpy(&b[4], &size, 4);
            m_iSizeFieldDelta = 0;
        }
        if (!b.empty() && !mem.Write(arg, b.data(), static_cast<uint32_t>(b.size())))
            return -EFAULT;
        int64_t n = static_cast<int64_t>(b.size());
        // The block has been written in full; just the returned count lies, once. -1 means no
        // fault, so a scripted 0 is a real count.
        if (m_iShortDelivery >= 0) {
            n = m_iShortDelivery;
            m_iShortDelivery = -1;
        }
        return n;
    };
    switch (code) {
    case kGetChipId: {
        Bytes b;
        PutLe32(b, m_u32ChipId);
        result = deliver(b);
        break;
    }
    case kSetQueueParams: {
        uint32_t p[4];
        if (!mem.Read(arg, p, sizeof p))
            return -EFAULT;
        if (m_bRefuseQueueParams)
            return -EINVAL;
        // Stored after both refusals, so a failed call keeps the earlier parameters. The order is
        // start and size of the ring the host writes, then start and size of the one it reads.
        memcpy(m_u32QueueParams, p, sizeof p);
        m_bQueueParamsSet = true;
        Record("queue params " + Hex(p[0]) + " " + Hex(p[1]) + " " + Hex(p[2]) + " " + Hex(p[3]));
        result = 0;
        break;
    }
    case kSendMsg: {
        uint32_t word;
        if (!mem.Read(arg, &word, 4))
            return -EFAULT;
        // A full queue is reported to the caller here, whereas RegisterWrite loses the word.
        if (m_bQueueStaysFull || m_H2BFifo.size() >= m_u32FifoDepth)
            return -EBUSY;
        Record("H>B " + Hex(word));
        m_H2BFifo.push_back(word);
        // A firmware that is not silent takes words at once, so the FIFO fills up during silence.
        // Words left from then are handled oldest first, ahead of the new one. The flag is tested
        // each round because a handler may restart the controller.
        while (!m_H2BFifo.empty() && !m_bSilent) {
            uint32_t w = m_H2BFifo.front();
            m_H2BFifo.pop_front();
            OnHostWord(w);
        }
        result = 0;
        break;
    }
    case kReceiveMsg: {
        // An empty queue is no error: nothing is written, and without a scripted count the result
        // is 0 bytes.
        if (m_B2HFifo.empty())
            return deliver(Bytes());
        Bytes b;
        const uint32_t word = m_B2HFifo.front().value;
        PutLe32(b, word);
        m_B2HFifo.pop_front();
        // Code 9 acknowledges up to an offset held in the upper 24 bits. The modulo folds the ring
        // size to 0, the form sent with ack-at-queue-end.
        if ((word & 0xFF) == 9)
            m_u32H2BAcked = (word >> 8) % m_u32H2BRingSize;  // what the host now knows of the firmware's read
        result = deliver(b);
        // The word just taken freed a place: Tick moves waiting words up first, then PumpToHost
        // may write another packet.
        Tick();
        PumpToHost();
        break;
    }
    case kGetH2BStatus:
    case kGetB2HStatus: {
        Bytes b;
        PutLe32(b, code == kGetH2BStatus ? StatusH2B() : StatusB2H());
        result = deliver(b);
        break;
    }
    case kSetH2BStatus:
    case kSetB2HStatus: {
        uint32_t v;
        if (!mem.Read(arg, &v, 4))
            return -EFAULT;
        // Stored as given; StatusH2B and StatusB2H replace the full and empty bits on reading.
        if (code == kSetH2BStatus) {
            m_u32H2BStatus = v;
            Record("H2B status " + Hex(v));
        } else {
            m_u32B2HStatus = v;
        }
        result = 0;
        break;
    }
    case kReadPkgData:
    case kWritePkgData: {
        if (!mem.Read(arg, head, 8))
            return -EFAULT;
        // Offsets in these calls are relative to the rings the host described, so without
        // kSetQueueParams there is nothing to resolve them against.
        if (!m_bQueueParamsSet)
            return -EINVAL;
        bool write = code == kWritePkgData;
        uint32_t start = write ? m_u32QueueParams[0] : m_u32QueueParams[2];
        uint32_t ring = write ? m_u32QueueParams[1] : m_u32QueueParams[3];
        uint32_t offset = head[0], size = head[1];
        // The size may not exceed the ring, or one transfer would run over its own start. The sum
        // is made in 64 bits because start and ring come from the host.
        if (!ring || offset >= ring || size > ring || offset % 4 || size % 4 ||
            static_cast<uint64_t>(start) + ring > m_Window.size() * 4)
            return -EINVAL;
        // A write is answered with 8 bytes, the next offset and 0; a read with the next offset,
        // the size and then the data.
        Bytes block(8 + (write ? 0 : size));
        uint32_t next;
        if (write) {
            Bytes data(size);
            if (size && !mem.Read(arg + 8, data.data(), size))
                return -EFAULT;
            // Judged against the state before this write, and recorded without stopping it: the
            // data still goes into the ring.
            CheckHostWrite(offset, size);
            next = RingCopyIn(start, ring, offset, data.data(), size);
            m_u32H2BWriteEnd = next;
        } else {
            // Moves no read offset: the room is freed when the host sends word 9.
            next = RingCopyOut(start, ring, offset, block.data() + 8, size);
        }
        // m_u32H2BWriteEnd was set before this, so the overrun check keeps the plain offset 0
        // while the host sees the ring size.
        next = Quirk(next, ring);
        memcpy(block.data(), &next, 4);
        uint32_t sizeField = write ? 0 : size;
        memcpy(block.data() + 4, &sizeField, 4);
        result = deliver(block);
        break;
    }
    case kReadHdData: {
        if (!mem.Read(arg, head, 8))
            return -EFAULT;
        Bytes data;
        if (!WindowRead(head[0], head[1], data))
            return -EINVAL;
        // The answer repeats the offset and size from the request in front of the data.
        Bytes block(8);
        memcpy(block.data(), head, 8);
        block.insert(block.end(), data.begin(), data.end());
        result = deliver(block);
        break;
    }
    case kWriteHdData: {
        if (!mem.Read(arg, head, 8))
            return -EFAULT;
        Bytes data(head[1]);
        if (head[1] > m_Window.size() * 4 || (head[1] && !mem.Read(arg + 8, data.data(), head[1])))
            return -EFAULT;
        if (!WindowWrite(head[0], data.data(), head[1]))
            return -EINVAL;
        result = 0;
        break;
    }
    default:
        return -ENOTTY;
    }
    return result;
}

namespace {

// Register offsets of queue side 1 per chip.
struct ChipRegisters {
    uint32_t chip, h2bQueue, b2hQueue, b2hStatus, h2bStatus;
};

// Keyed by chip number. The chip command accepts other numbers as well, and for those RegistersOf
// returns null.
const ChipRegisters kChipRegisters[] = {
    {6, 0x30000, 0x30020, 0x30040, 0x30044},
    {4, 0x00, 0x20, 0x40, 0x50},
    {3, 0x04, 0x20, 0x40, 0x44},
};

const ChipRegisters* RegistersOf(uint32_t chip)
{
    for (const ChipRegisters& r : kChipRegisters)
        if (r.chip == chip)
            return &r;
    return nullptr;
}

// Marks a status write that also wakes the other side; it is stripped before the value is kept.
const uint32_t kDoorbell = 0x80000000u;

}  // namespace

// Unlike Ioctl this does not begin with Tick; Control runs it ahead of reg-read. Reading the queue
// register removes the word, so a repeated read gives the next one. A chip without registers reads
// as all ones.
uint32_t CJtxSimController::RegisterRead(uint32_t offset)
{
    std::lock_guard<std::recursive_mutex> g(m_Mutex);
    const ChipRegisters* r = RegistersOf(m_u32ChipId);
    if (r == nullptr)
        return 0xFFFFFFFFu;
    if (offset == r->h2bStatus)
        return StatusH2B();
    if (offset == r->b2hStatus)
        return StatusB2H();
    // An empty queue reads as 0, as does an offset that is not known; the empty bit in the status
    // tells the host whether a word is waiting.
    if (offset != r->b2hQueue || m_B2HFifo.empty())
        return 0;
    const uint32_t word = m_B2HFifo.front().value;
    m_B2HFifo.pop_front();
    // As with kReceiveMsg, an ack counts for the overrun check from the moment the host picks it
    // up.
    if ((word & 0xFF) == 9)
        m_u32H2BAcked = (word >> 8) % m_u32H2BRingSize;
    Tick();
    PumpToHost();
    return word;
}

void CJtxSimController::RegisterWrite(uint32_t offset, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> g(m_Mutex);
    const ChipRegisters* r = RegistersOf(m_u32ChipId);
    if (r == nullptr)
        return;
    if (offset == r->h2bQueue) {
        // A register write has no result to carry a refusal, so the loss shows in the transcript
        // alone.
        if (m_bQueueStaysFull || m_H2BFifo.size() >= m_u32FifoDepth) {
            Record("H>B lost " + Hex(value));
            return;
        }
        Record("H>B " + Hex(value));
        m_H2BFifo.push_back(value);
    } else if (offset == r->h2bStatus) {
        // Neither the doorbell nor the two live FIFO bits are kept, so a write that just rings the
        // doorbell leaves the status as it was and adds no transcript line.
        const uint32_t latched = value & ~kDoorbell & ~0x0C000000u;
        if (latched != (m_u32H2BStatus & ~0x0C000000u))
            Record("H2B status " + Hex(latched));
        m_u32H2BStatus = latched;
        // The doorbell hands the queued words to the firmware.
        while ((value & kDoorbell) && !m_H2BFifo.empty() && !m_bSilent) {
            const uint32_t w = m_H2BFifo.front();
            m_H2BFifo.pop_front();
            OnHostWord(w);
        }
    } else if (offset == r->b2hStatus) {
        m_u32B2HStatus = value & ~kDoorbell;
    }
}

void CJtxSimController::QueueToHostLater(const SimMessage& message, uint32_t delayMs)
{
    std::lock_guard<std::recursive_mutex> g(m_Mutex);
    // Kept in calling order, and Tick looks at the front: a message with 100 ms queued after one
    // with 500 ms waits for the longer one.
    m_Later.emplace_back(NowMs() + delayMs, message);
}

void CJtxSimController::AddControl(ControlHook hook)
{
    std::lock_guard<std::recursive_mutex> g(m_Mutex);
    m_ControlHooks.push_back(hook);
}

void CJtxSimController::Restart(uint32_t silenceMs)
{
    std::lock_guard<std::recursive_mutex> g(m_Mutex);
    StartRestart(silenceMs);
}

void CJtxSimController::Tick()
{
    std::lock_guard<std::recursive_mutex> g(m_Mutex);
    uint64_t now = NowMs();
    while (!m_Later.empty() && m_Later.front().first <= now) {
        SimMessage m = m_Later.front().second;
        m_Later.pop_front();
        QueueToHost(m);
    }
    // Runs at the first Tick after the silence is over. The connection stays down, so the host has
    // to initialise and connect again.
    if (m_bRestartPending && now >= m_u64SilentUntilMs) {
        m_bRestartPending = false;
        // Silence ends before Answer below, which would otherwise drop the word.
        m_bSilent = false;
        // Words the host sent during the silence are lost.
        m_H2BFifo.clear();
        // Restores the magic that StartRestart blanked; the state dword set next needs the header
        // sealed again.
        BuildHeader();
        SetDword(64, 0x10);  // "BMC restarted"
        SealHeader();
        Record("restart done");
        Answer(0x10 | 251u << 8);
    }
    const uint64_t nowUs = NowUs();
    // Stops at the first packet that is not due yet, which keeps packets in the order they were
    // announced.
    while (!m_Announced.empty() && m_Announced.front().dueUs <= nowUs) {
        const uint32_t offset = m_Announced.front().offset;
        m_Announced.pop_front();
        TakeHostPacket(offset);
    }
    // Words move over as far as the FIFO depth allows; the rest wait for the host to read.
    while (!m_Delayed.empty() && m_Delayed.front().dueUs <= nowUs && m_B2HFifo.size() < m_u32FifoDepth) {
        m_B2HFifo.push_back(m_Delayed.front());
        m_Delayed.pop_front();
    }
}

// A word to the host, visible to it once the delay (the answer delay by
// default) has passed.
void CJtxSimController::Answer(uint32_t word, uint64_t delayUs)
{
    if (m_bSilent) {
        Record("silent, dropped B>H " + Hex(word));
        return;
    }
    Record("B>H " + Hex(word));
    // All ones stands for "use the default", so that 0 can still ask for no delay.
    if (delayUs == ~0ull)
        delayUs = uint64_t(m_u32AnswerDelayMs) * 1000;
    Word w = {word, NowUs() + delayUs};
    // A word without delay lines up behind words already waiting. An ack held for 5000 us is thus
    // not overtaken by the announcement of the reply that follows it.
    if (delayUs || !m_Delayed.empty() || m_B2HFifo.size() >= m_u32FifoDepth)
        m_Delayed.push_back(w);
    else
        m_B2HFifo.push_back(w);
}

void CJtxSimController::StartRestart(uint32_t silenceMs)
{
    // Sent before the silence flag is set, since Answer drops words afterwards.
    Answer(0x10 | 250u << 8);
    m_bSilent = true;
    m_bRestartPending = true;
    m_bConnected = false;
    m_bShmInitialized = false;
    m_Announced.clear();
    m_u64SilentUntilMs = NowMs() + silenceMs;
    m_ToHost.clear();
    // With the magic gone, the host sees no valid header until Tick rebuilds it.
    SetDword(32, 0);
    Record("restart begins");
}

// The low byte is the code, the upper 24 bits carry its arguments. Replies use the code one higher
// for 2, 4, 6 and 8.
void CJtxSimController::OnHostWord(uint32_t word)
{
    const uint32_t code = word & 0xFF;
    switch (code) {
    case 2:
        BuildHeader();
        // Both sides start again at offset 0, so leftover fragments, unsent packets and what the
        // host was told of the read offset have to go together. Keeping one of them would make the
        // first new packet look misplaced or the ring look occupied.
        m_u32H2BRead = 0;
        m_u32B2HWrite = 0;
        m_u32B2HRead = 0;
        m_ToHost.clear();
        m_bConnected = false;
        m_Announced.clear();
        m_u32H2BAcked = 0;
        m_u32H2BWriteEnd = 0;
        m_Parts.clear();
        m_PartTotals.clear();
        // A scripted failure leaves the state dword at 0, and a later connect is refused with 236.
        m_bShmInitialized = m_u32InitStatus == 0;
        if (m_u32InitStatus == 0) {
            SetDword(64, 1);
            SealHeader();
        }
        Answer(3 | (m_u32InitStatus & 0xFF) << 8 | (m_u32Layout & 0xFF) << 16);
        break;
    case 4: {
        if (!m_bShmInitialized) {
            // As the firmware does: the shared memory must be initialised first.
            Record("connect without InitializeShm");
            Answer(5 | 236u << 8);
            break;
        }
        Bytes name;
        WindowRead(16, 16, name);
        // The name fills up to 16 bytes and need not end in a zero; the search then stops at the
        // end of the field.
        m_ConnectedName.assign(name.begin(), std::find(name.begin(), name.end(), 0));
        m_u32HostInfo = Dword(8);
        Record("connect name=\"" + m_ConnectedName + "\" hostinfo=" + Hex(m_u32HostInfo) + " param=" +
               std::to_string((word >> 8) & 0xFF));
        Answer(5 | (m_u32ConnectStatus & 0xFF) << 8);
        if (m_u32ConnectStatus == 0) {
            // Packets already waiting in m_ToHost are not sent from here; they go out at the next
            // PumpToHost.
            m_bConnected = true;
            SetDword(64, Dword(64) | 2);
            SealHeader();
            // Follows the connect answer, so the host sees that one first. It takes both
            // capability bit 0 and the announce-ready switch.
            if ((m_u32Capabilities & 1) && m_bAnnounceReady) {
                Answer(20 | 1u << 8 | 1u << 16);
                Answer(20 | 1u << 8 | 3u << 16);
            }
        }
        break;
    }
    case 6:
        // Returns the argument unchanged under code 7: 0x00123406 is answered with 0x00123407.
        Answer(7 | (word & 0xFFFFFF00u));
        break;
    case 8:
        // The firmware takes a packet on its own time, in order.
        if (m_u32ConsumeLatencyUs || !m_Announced.empty())
            m_Announced.push_back({word >> 8, NowUs() + m_u32ConsumeLatencyUs});
        else
            TakeHostPacket(word >> 8);
        break;
    case 9:
        // The host has read up to here. The modulo turns an offset equal to the ring size into 0,
        // and the freed room may let waiting packets out.
        m_u32B2HRead = (word >> 8) % m_u32B2HRingSize;
        PumpToHost();
        break;
    case 18:
        m_bConnected = false;
        SetDword(64, Dword(64) & ~2u);
        SealHeader();
        break;
    // Accepted without an answer; leaving them out would record them as unhandled.
    case 14:
    case 16:
    case 20:
        break;
    default:
        Record("unhandled host word " + Hex(word));
        break;
    }
}

// Checks one packet in the host's ring and copies its payload. It moves no offset, and p and next
// are complete only when it returns true; otherwise why holds the reason.
bool CJtxSimController::ParseHostPacket(uint32_t offset, Packet& p, uint32_t& next, std::string& why)
{
    const uint32_t ring = m_u32H2BRingSize, start = kFirstRing;
    if (offset % 4 || offset >= ring) {
        why = "announced offset " + Hex(offset) + " outside the queue";
        return false;
    }
    // Packets have to follow one another without a gap, so an announcement must name exactly the
    // place where the last accepted packet ended.
    if (offset != m_u32H2BRead) {
        why = "announced offset " + Hex(offset) + ", expected " + Hex(m_u32H2BRead);
        return false;
    }
    uint8_t h[20];
    uint32_t at = RingCopyOut(start, ring, offset, h, 20);
    if (Le32(h) != kDpb) {
        why = "begin magic " + Hex(Le32(h));
        return false;
    }
    uint32_t dataOffset = Le32(h + 4), size = Le32(h + 8), total = Le32(h + 12);
    p.flags = h[16];
    p.protocol = h[17];
    p.session = h[18];
    p.status = h[19];
    p.totalSize = total;
    // Bit 0 of the flags says that more fragments follow, which contradicts a size equal to the
    // total. The type sits in the top two bits, and the five bits between must be 0.
    if (dataOffset != 20 || size == 0 || size >= ring || total < size || ((p.flags & 1) && size == total) ||
        (p.flags & 0x3E) || p.status != 0) {
        why = "bad header: data offset " + std::to_string(dataOffset) + " size " + std::to_string(size) + " total " +
              std::to_string(total) + " flags " + Hex(p.flags);
        return false;
    }
    // A payload of 5 bytes is padded to 8 with 0x77 and followed by the end magic, so the packet
    // takes 20 + 8 + 4 = 32 bytes.
    uint32_t padded = Up4(size);
    Bytes body(padded + 4);
    at = RingCopyOut(start, ring, at, body.data(), padded + 4);
    for (uint32_t i = size; i < padded; ++i) {
        if (body[i] != 0x77) {
            why = "fill byte " + std::to_string(body[i]);
            return false;
        }
    }
    if (Le32(&body[padded]) != kDpe) {
        why = "end magic " + Hex(Le32(&body[padded]));
        return false;
    }
    // Chip 4 adds eight $DUM dwords behind the end magic. They belong to the packet, so the next
    // one starts after them.
    if (m_u32ChipId == 4) {
        uint8_t dummy[32];
        at = RingCopyOut(start, ring, at, dummy, 32);
        for (int i = 0; i < 32; i += 4) {
            if (Le32(dummy + i) != kDum) {
                why = "missing $DUM trailer";
                return false;
            }
        }
    }
    // Drops the fill bytes and the end magic.
    p.payload.assign(body.begin(), body.begin() + size);
    next = at;
    return true;
}

void CJtxSimController::TakeHostPacket(uint32_t offset)
{
    Packet p;
    uint32_t next = 0;
    std::string why;
    // Dropped without an answer, and the read offset stays where it was.
    if (!m_bConnected) {
        Record("packet while not connected at " + Hex(offset));
        return;
    }
    if (!ParseHostPacket(offset, p, next, why)) {
        Record("bad host packet: " + why);
        // The read offset does not move for a bad packet, so the next announcement is measured
        // against the same place.
        Answer(0x10 | 0xF3u << 8 | 8u << 16);
        return;
    }
    m_u32H2BRead = next;
    std::ostringstream line;
    line << "H>B packet proto=" << int(p.protocol) << " session=" << int(p.session) << " type=" << (p.flags >> 6)
         << " size=" << p.payload.size() << " total=" << p.totalSize << (p.flags & 1 ? " more" : "");
    Record(line.str());
    // With the switch on, a packet that ends at the ring's end is acknowledged with the ring size
    // instead of 0.
    uint32_t ack = next == 0 && m_bAckAtQueueEnd ? m_u32H2BRingSize : next;
    // The firmware's own read offset has moved on regardless; the host just is not told, so for it
    // the room stays taken.
    if (m_bHoldAcks)
        Record("ack held " + Hex(ack));
    else
        Answer(9 | ack << 8, m_u32AckDelayUs ? m_u32AckDelayUs : ~0ull);
    // Comes after the ack, so the host learns of the free room before it sees a reply.
    HandleMessage(p);
}

// A host write into the Host2Bmc ring may use only the room behind its last
// packet up to the read offset it was told (one dword stays free); more
// overwrites packets the firmware has not taken yet.
void CJtxSimController::CheckHostWrite(uint32_t offset, uint32_t size)
{
    const uint32_t ring = m_u32H2BRingSize, w = m_u32H2BWriteEnd, r = m_u32H2BAcked;
    // In a ring of 0x1000 with w = 0xF00 and r = 0x100, the room is 0x100 + 0x1000 - 4 - 0xF00 =
    // 0x1FC. After the wrap, with w = 0x40, it is 0x100 - 4 - 0x40 = 0xBC.
    const uint32_t room = w >= r ? r + ring - 4 - w : r - 4 - w;
    if (offset != w || size > room) {
        ++m_u32Overruns;
        Record("overrun: host wrote " + std::to_string(size) + " bytes at " + Hex(offset) + " with " +
               std::to_string(room) + " free behind " + Hex(w));
    }
}

void CJtxSimController::HandleMessage(const Packet& p)
{
    // Fragments of one message arrive in order; kept by protocol and session,
    // and each must announce the total of the first.
    const uint16_t key = static_cast<uint16_t>(p.protocol | p.session << 8);
    // The reference dies with the map entry, so below the text is built and the data swapped out
    // before the entry is erased.
    Bytes& part = m_Parts[key];
    // An empty buffer marks the first fragment; this works because ParseHostPacket refuses a
    // payload of size 0.
    if (part.empty())
        m_PartTotals[key] = p.totalSize;
    part.insert(part.end(), p.payload.begin(), p.payload.end());
    const uint32_t total = m_PartTotals[key];
    // Catches a changed total, too many bytes and a last fragment that leaves some missing: with a
    // total of 100, fragments of 60 and 60 fail at 120.
    if (p.totalSize != total || part.size() > total || (!(p.flags & 1) && part.size() != total)) {
        Record("bad fragments: proto=" + std::to_string(p.protocol) + " session=" + std::to_string(p.session) +
               " total " + std::to_string(p.totalSize) + " after " + std::to_string(total) + ", " +
               std::to_string(part.size()) + " bytes");
        m_Parts.erase(key);
        m_PartTotals.erase(key);
        // Type 0 gets a refusal back; for the other types the transcript line is the sole trace.
        if ((p.flags >> 6) == 0) {
            SimMessage refused;
            refused.protocol = p.protocol;
            refused.session = p.session;
            refused.type = 2;
            refused.status = 231;  // packet corrupt
            refused.data = {0};
            QueueToHost(refused);
        }
        return;
    }
    if (p.flags & 1)
        return;
    m_PartTotals.erase(key);
    SimMessage in;
    in.protocol = p.protocol;
    in.session = p.session;
    in.type = p.flags >> 6;
    in.status = p.status;
    in.data.swap(part);
    m_Parts.erase(key);
    std::vector<SimMessage> out;
    auto h = m_Handlers.find(p.protocol);
    if (h != m_Handlers.end()) {
        // Runs with the mutex held. It may add several messages or none, and none means that the
        // host gets no reply.
        h->second(in, out);
    } else {
        SimMessage r = in;  // loopback
        r.type = 2;
        out.push_back(r);
    }
    for (const SimMessage& m : out)
        QueueToHost(m);
}

void CJtxSimController::QueueToHost(const SimMessage& m)
{
    std::lock_guard<std::recursive_mutex> g(m_Mutex);
    const uint32_t total = static_cast<uint32_t>(m.data.size());
    // A scripted fault: every fragment announces a total 4 bytes short.
    const uint32_t announced = m_bTotalLess && total > 4 ? total - 4 : total;
    // Used up by this message even if it was too short to be altered.
    m_bTotalLess = false;
    std::vector<Packet> fragments;
    uint32_t done = 0;
    // The body runs once for an empty message too, which goes out as one packet of size 0.
    do {
        // Ten bytes with a fragment size of 4 go out as 4, 4 and 2, with the "more" bit on the
        // first two; type 2 gives flags of 0x81, 0x81 and 0x80.
        uint32_t n = std::min(m_u32FragmentSize, total - done);
        Packet p;
        p.protocol = m.protocol;
        p.session = m.session;
        p.status = m.status;
        p.totalSize = announced;
        p.flags = static_cast<uint8_t>(m.type << 6 | (done + n < total ? 1 : 0));
        p.payload.assign(m.data.begin() + done, m.data.begin() + done + n);
        fragments.push_back(p);
        done += n;
    } while (done < total);
    // Stays armed until a message has more fragments than the limit, then fires once.
    if (m_iCutAfter > 0 && fragments.size() > static_cast<size_t>(m_iCutAfter)) {
        fragments.resize(static_cast<size_t>(m_iCutAfter));
        // With "last", the final fragment kept claims to end the message although bytes are
        // missing; without it, the host is left waiting for more.
        if (m_bCutLast)
            fragments.back().flags &= static_cast<uint8_t>(~1u);
        Record("message cut after " + std::to_string(m_iCutAfter) + " fragments");
        m_iCutAfter = -1;
    }
    m_ToHost.insert(m_ToHost.end(), fragments.begin(), fragments.end());
    PumpToHost();
}

uint32_t CJtxSimController::FreeToHost() const
{
    uint32_t w = m_u32B2HWrite, r = m_u32B2HRead, s = m_u32B2HRingSize;
    // One dword stays unused, so that equal offsets mean an empty ring and not a full one: 0x1000
    // bytes offer 0xFFC.
    return w >= r ? r + s - 4 - w : r - 4 - w;
}

// Sends waiting packets in order until the ring or the word queue has no place. The rest stay in
// m_ToHost until the host acknowledges, picks up a word or a new message is queued.
void CJtxSimController::PumpToHost()
{
    while (m_bConnected && !m_bSilent && !m_ToHost.empty()) {
        const Packet& p = m_ToHost.front();
        // 24 is the header of 20 bytes plus the end magic of 4.
        if (FreeToHost() < 24 + Up4(static_cast<uint32_t>(p.payload.size())))
            break;
        // Delayed words will need places in the FIFO as well, so they count against its depth.
        if (m_B2HFifo.size() + m_Delayed.size() >= m_u32FifoDepth)
            break;
        if (!WritePacketToHost(p))
            break;
        m_ToHost.pop_front();
    }
}

// Relies on PumpToHost having checked the room, and writes the packet into the ring before
// announcing it.
bool CJtxSimController::WritePacketToHost(const Packet& p)
{
    Bytes b;
    const std::string fault = m_PacketFault;
    // Cleared at once, so the fault hits a single packet.
    m_PacketFault.clear();
    PutLe32(b, fault == "begin-magic" ? Magic("$DPX") : kDpb);
    PutLe32(b, fault == "data-offset-19" ? 19 : 20);
    // "oversize" claims the whole ring less the header; the stale dword in
    // front of the packet holds an end mark where that claim would end.
    const uint32_t claimed = m_u32B2HRingSize - 24;
    PutLe32(b, fault == "size-0" ? 0 : fault == "oversize" ? claimed : static_cast<uint32_t>(p.payload.size()));
    PutLe32(b, fault == "total-small" ? 1 : fault == "oversize" ? claimed : p.totalSize);
    b.push_back(fault == "fragment-equal" ? static_cast<uint8_t>(p.flags | 1) : p.flags);
    b.push_back(p.protocol);
    b.push_back(p.session);
    b.push_back(p.status);
    b.insert(b.end(), p.payload.begin(), p.payload.end());
    // The header is 20 bytes, so padding the whole block also aligns the payload.
    while (b.size() % 4)
        b.push_back(0x77);
    PutLe32(b, fault == "end-magic" ? Magic("$DPX") : kDpe);
    const uint32_t start = m_u32B2HWrite;
    m_u32B2HWrite = RingCopyIn(kFirstRing + m_u32H2BRingSize, m_u32B2HRingSize, start, b.data(),
                               static_cast<uint32_t>(b.size()));
    // With a ring of 0x1000 and start 0x20, the claimed payload ends at 0x20 + 20 + 0xFE8 =
    // 0x101C, which wraps to 0x1C, the dword in front of the packet.
    if (fault == "oversize") {
        uint8_t end[4];
        memcpy(end, &kDpe, 4);
        RingCopyIn(kFirstRing + m_u32H2BRingSize, m_u32B2HRingSize, (start + m_u32B2HRingSize - 4) % m_u32B2HRingSize,
                   end, 4);
    }
    std::ostringstream line;
    line << "B>H packet proto=" << int(p.protocol) << " session=" << int(p.session) << " type=" << (p.flags >> 6)
         << " size=" << p.payload.size() << " total=" << p.totalSize << (p.flags & 1 ? " more" : "") << " at "
         << Hex(start);
    Record(line.str());
    // In the two faults below just the word is wrong; the packet itself lies at start.
    uint32_t announced = start;
    if (fault == "announce-beyond")
        announced = m_u32B2HRingSize + 4;
    else if (fault == "announce-unaligned")
        announced = start + 2;
    // The offset goes into the upper 24 bits: 0x40 is announced as 0x4008.
    Answer(8 | announced << 8);
    return true;
}

std::string CJtxSimController::Control(const std::string& lineText)
{
    std::lock_guard<std::recursive_mutex> g(m_Mutex);
    // Brings delayed work up to date, so that state and transcript answer for the present moment.
    Tick();
    std::istringstream in(lineText);
    std::string cmd, a, b;
    in >> cmd;
    // Takes decimal, 0x hex and, with a leading 0, octal; text that is no number gives 0.
    auto number = [](const std::string& s) { return static_cast<uint32_t>(strtoul(s.c_str(), nullptr, 0)); };
    if (cmd == "chip") {
        in >> a;
        // Changes the register offsets and the expected $DUM trailer at once, without a new
        // layout.
        m_u32ChipId = number(a);
    } else if (cmd == "rings") {
        in >> a >> b;
        // One size stands for both rings. The window is laid out anew, which ends the connection.
        Configure(m_u32ChipId, number(a), number(b.empty() ? a : b));
    } else if (cmd == "fifo-depth") {
        in >> a;
        // A depth of 0 would make the queue full at all times, and no word could pass.
        m_u32FifoDepth = std::max<uint32_t>(1, number(a));
    } else if (cmd == "capabilities") {
        in >> a;
        m_u32Capabilities = number(a);
        // The rebuild also zeroes the state dword, initialised and connected bits included, while
        // m_bConnected stays as it is. The same holds for layout, max-payload and header-fault.
        BuildHeader();
    } else if (cmd == "layout") {
        in >> a;
        m_u32Layout = number(a);
        BuildHeader();
    } else if (cmd == "init-status") {
        in >> a;
        m_u32InitStatus = number(a);
    } else if (cmd == "connect-status") {
        in >> a;
        m_u32ConnectStatus = number(a);
    } else if (cmd == "max-payload") {
        in >> a;
        m_u32MaxPayloadOther = number(a);
        BuildHeader();
    } else if (cmd == "fragment") {
        in >> a;
        // A fragment size of 0 would keep the loop in QueueToHost from ending.
        m_u32FragmentSize = std::max<uint32_t>(4, number(a));
    } else if (cmd == "delay") {
        in >> a;
        m_u32AnswerDelayMs = number(a);
    } else if (cmd == "silence") {
        in >> a;
        m_bSilent = On(a);
    } else if (cmd == "queue-full") {
        in >> a;
        m_bQueueStaysFull = On(a);
    } else if (cmd == "quirk-queue-end") {
        in >> a;
        m_bQuirkQueueEnd = On(a);
    } else if (cmd == "ack-at-queue-end") {
        in >> a;
        m_bAckAtQueueEnd = On(a);
    } else if (cmd == "refuse-queue-params") {
        in >> a;
        m_bRefuseQueueParams = On(a);
    } else if (cmd == "header-fault") {
        in >> a;
        m_HeaderFault = a == "none" ? "" : a;
        BuildHeader();
    } else if (cmd == "packet-fault") {
        in >> m_PacketFault;
    } else if (cmd == "short-delivery") {
        in >> a;
        m_iShortDelivery = static_cast<int>(number(a));
    } else if (cmd == "size-field-delta") {
        in >> a;
        // Signed, so the size field can also be made too small.
        m_iSizeFieldDelta = static_cast<int>(strtol(a.c_str(), nullptr, 0));
    } else if (cmd == "word") {
        in >> a;
        // Silence is lifted for this one word, so a script can send it even while the firmware is
        // mute.
        bool silent = m_bSilent;
        m_bSilent = false;
        Answer(number(a));
        m_bSilent = silent;
    } else if (cmd == "packet") {
        std::string proto, session, type, hex;
        in >> proto >> session >> type >> hex;
        SimMessage m;
        m.protocol = static_cast<uint8_t>(number(proto));
        m.session = static_cast<uint8_t>(number(session));
        m.type = static_cast<uint8_t>(number(type));
        // Two digits make a byte, and an odd last digit is dropped: "abc" gives the single byte
        // 0xAB.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            m.data.push_back(static_cast<uint8_t>(strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
        QueueToHost(m);
    } else if (cmd == "restart") {
        in >> a;
        StartRestart(number(a));
    } else if (cmd == "transcript") {
        std::string out = "ok";
        for (const std::string& l : m_Transcript)
            out += "\n" + l;
        return out;
    } else if (cmd == "ioctl-counts") {
        std::string out = "ok";
        for (const auto& c : m_IoctlCounts)
            out += " " + Hex(c.first) + "=" + std::to_string(c.second);
        return out;
    } else if (cmd == "clear-transcript") {
        m_Transcript.clear();
    } else if (cmd == "state") {
        return "ok connected=" + std::to_string(m_bConnected) + " name=" + m_ConnectedName + " h2b-status=" +
               Hex(m_u32H2BStatus) + " pending=" + std::to_string(m_ToHost.size());
    } else if (cmd == "dword") {
        in >> a;
        return "ok " + Hex(Dword(number(a)));
    } else if (cmd == "announce-ready") {
        in >> a;
        m_bAnnounceReady = On(a);
    } else if (cmd == "echo-corrupt") {
        in >> a;
        m_u32EchoCorrupt = number(a);
    } else if (cmd == "hold-acks") {
        in >> a;
        m_bHoldAcks = On(a);
    } else if (cmd == "total-less") {
        m_bTotalLess = true;
    } else if (cmd == "cut-message") {
        in >> a >> b;
        m_iCutAfter = static_cast<int>(number(a));
        m_bCutLast = b == "last";
    } else if (cmd == "consume-latency-us") {
        in >> a;
        m_u32ConsumeLatencyUs = number(a);
    } else if (cmd == "reg-read") {
        in >> a;
        // Reading the queue register this way takes the word from the host's queue.
        return "ok " + Hex(RegisterRead(number(a)));
    } else if (cmd == "reg-write") {
        in >> a >> b;
        RegisterWrite(number(a), number(b));
    } else if (cmd == "window-shm") {
        const int fd = m_Window.Share();
        if (fd < 0)
            return "error no shared memory";
        // With process id and descriptor, another process can open the memory under /proc and map
        // the given number of bytes.
        return "ok " + std::to_string(getpid()) + " " + std::to_string(fd) + " " + Hex(static_cast<uint32_t>(m_Window.size() * 4));
    } else if (cmd == "overruns") {
        return "ok " + std::to_string(m_u32Overruns);
    } else if (cmd == "ack-delay-us") {
        in >> a;
        m_u32AckDelayUs = number(a);
    } else {
        // Asked in the order they were added, after the built-in commands, so a hook cannot
        // replace one of those. They share the stream: arguments read by a hook that then declines
        // are gone for the next.
        for (ControlHook& hook : m_ControlHooks) {
            std::string reply = "ok";
            if (hook(cmd, in, reply))
                return reply;
        }
        return "error unknown command '" + cmd + "'";
    }
    return "ok";
}

}  // namespace jtxsim
