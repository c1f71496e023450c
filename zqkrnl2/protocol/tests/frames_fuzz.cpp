// Job and session frames and the parameter queue: any bytes from the request
// FIFO, in a flat buffer or as a queue are read or refused; a frame read from
// a flat buffer is written and read again to the same frame.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CIpcFifo.h"
#include "CJobData.h"
#include "CParamQueue.h"
#include "CSessionData.h"

namespace {

// Both ends of one FIFO live in this process, so an input can be written and then read without a
// second thread.
struct FifoPair {
    FifoPair()
    {
        const std::string sPath = "/dev/shm/zqfuzz_frames_" + std::to_string(getpid());
        unlink(sPath.c_str());
        reader = sPath.c_str();
        // The reader opens first because a non-blocking open for writing fails on a FIFO that
        // nobody has open for reading.
        if (reader.Create(0600) != 0 || reader.Open(O_RDONLY | O_NONBLOCK) != 0)
            abort();
        writer = sPath.c_str();
        if (writer.Open(O_WRONLY | O_NONBLOCK) != 0)
            abort();
    }
    CIpcFifo reader;
    CIpcFifo writer;
};

void FromFifo(const uint8_t* data, size_t size)
{
    static FifoPair s_fifo;
    // A non-blocking write that does not fit the pipe comes back short or fails, which would abort
    // below, so long inputs are cut first.
    if (size > BFLASH_FRAME_MAX * 4)
        size = BFLASH_FRAME_MAX * 4;
    if (size != 0 && write(s_fifo.writer.m_iFile, data, size) != static_cast<ssize_t>(size))
        abort();
    // One input may hold several frames, so reading goes on past refused ones until no data is
    // reported; 64 rounds are the bound.
    for (int i = 0; i < 64; ++i) {
        CJobData job;
        if (job.FromFifo(s_fifo.reader, 0) == ERROR_NO_DATA)
            break;
    }
    s_fifo.reader.PendingDiscard();
}

template <typename T>
void FromFlat(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> buf(data, data + size);
    T in;
    if (in.FromFlat(buf.data(), static_cast<int>(buf.size())) != 0)
        return;
    std::vector<uint8_t> flat(BFLASH_FRAME_MAX + 8, 0);
    if (in.ToFlat(flat.data(), static_cast<int>(flat.size())) != 0)
        return;
    // FromFlat consumes the frame in its buffer, so it gets a copy and flat stays intact for the
    // comparison.
    std::vector<uint8_t> copy = flat;
    T again;
    if (again.FromFlat(copy.data(), static_cast<int>(copy.size())) != 0)
        abort();
    std::vector<uint8_t> flat2(flat.size(), 0);
    if (again.ToFlat(flat2.data(), static_cast<int>(flat2.size())) != 0 || flat2 != flat)
        abort();
}

void Queue(const uint8_t* data, size_t size)
{
    CParamQueue pq;
    // The block goes over to pq with Attach and is not freed here; size 0 still gets a real
    // one-byte block.
    unsigned char* p = new unsigned char[size ? size : 1];
    if (size)
        memcpy(p, data, size);
    pq.Attach(p, static_cast<unsigned int>(size));
    for (int i = 0; i < 32 && pq.SizeGet() != 0; ++i) {
        CString cs;
        int n = 0;
        unsigned int u = 0;
        char sz[16];
        bool fOk;
        switch (i % 4) {
        case 0: fOk = pq.PopFront(cs); break;
        case 1: fOk = pq.PopFront(n); break;
        case 2: fOk = pq.PopFront(u); break;
        default: fOk = pq.PopFront(sz, sizeof(sz)); break;
        }
        if (!fOk && i % 4 == 3)
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the target and the rest is its input: 5 % 4 = 1 reads a flat job frame.
    switch (data[0] % 4) {
    case 0: FromFifo(data + 1, size - 1); break;
    case 1: FromFlat<CJobData>(data + 1, size - 1); break;
    case 2: FromFlat<CSessionData>(data + 1, size - 1); break;
    default: Queue(data + 1, size - 1); break;
    }
    return 0;
}
