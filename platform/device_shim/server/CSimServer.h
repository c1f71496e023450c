// The one server loop of the device simulators: one Unix socket, on which the
// preloaded device shim's openers of a node and the tests' control connections
// meet. A connection's first frame gives its role (an open makes it a device
// descriptor, a control frame a control connection); requests are served one
// at a time, and during an ioctl the simulator reaches the caller's memory
// through the caller's shim over the same connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ICallerMemory.h"
#include "ShimWire.h"

namespace devsim {

// What a simulator serves on the socket.
class ISimDevice {
public:
    virtual ~ISimDevice() {}
    // An opener of the node: 0, or the errno that refuses it (the connection ends).
    virtual int Open() = 0;
    // One ioctl of an opener: its result (>= 0) or -errno.
    virtual int64_t Ioctl(uint64_t ullRequest, uint64_t ullArg, uint32_t ulEgid, ICallerMemory& mem) = 0;
    // One text command of a test: the status (0 done) and the reply bytes.
    virtual int32_t Control(const std::string& sLine, std::vector<uint8_t>& reply) = 0;
    // Time passes: called at every turn of the loop, at least every tick interval.
    virtual void Tick() {}
    // true: a write of caller memory during an ioctl goes to the caller without
    // waiting for its answer; Write says true, and a fault makes the ioctl fail
    // with EFAULT in the caller whatever the result. For a model whose only
    // answer to a failed write is -EFAULT.
    virtual bool LateWriteFaults() const { return false; }
};

class CSimServer {
public:
    // nTickMillis: the longest wait between two ticks; -1 waits for the next frame.
    CSimServer(const char* pszName, ISimDevice& device, int nTickMillis = -1)
        : m_pszName(pszName), m_device(device), m_nTickMillis(nTickMillis)
    {
    }
    CSimServer(const CSimServer&) = delete;
    CSimServer& operator=(const CSimServer&) = delete;

    // Binds the socket (a file left at the path is replaced); false with a message on standard error.
    bool Listen(const std::string& sSocket);
    // Serves until poll fails; the exit code.
    int Run();

private:
    enum E_ROLE { UNKNOWN, DEVICE, CONTROL };
    struct Client {
        explicit Client(int fd) : reader(fd) {}
        E_ROLE eRole = UNKNOWN;
        shimwire::CFrameReader reader;
        std::vector<uint8_t> msg;
        std::vector<uint8_t> out;
        std::vector<uint8_t> reply;
    };

    // One frame of the connection; false ends the connection.
    bool Serve(int fd, Client& client);

    const char* m_pszName;
    ISimDevice& m_device;
    int m_nTickMillis;
    int m_fdListen = -1;
};

}  // namespace devsim
