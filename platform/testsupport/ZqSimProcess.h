// The test side of a device simulator process (platform/device_shim's server
// loop): the simulator is started on a fresh socket in a private folder, the
// preloaded device shim is pointed at it through the node's socket variable
// (read at each open of the node), and text controls go over the same socket.
// The simulator itself runs without the shim. Stopped, and the variable
// cleared, at the end.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "../device_shim/ShimWire.h"
#include "ZqProgram.h"
#include "ZqTempDir.h"

namespace zqtest {

class SimProcess {
public:
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    const std::string& Socket() const { return m_sSocket; }

    // One control command; the reply bytes behind the status. A refused command fails the test.
    std::vector<uint8_t> Control(const std::string& sCommand)
    {
        std::vector<uint8_t> reply;
        int32_t nStatus = -1;
        const int fd = Connect();
        uint32_t ulType = 0;
        if (fd >= 0 && shimwire::SendFrame(fd, shimwire::MSG_CONTROL, sCommand.data(), sCommand.size()) &&
            shimwire::RecvFrame(fd, ulType, reply) && reply.size() >= sizeof(nStatus)) {
            memcpy(&nStatus, reply.data(), sizeof(nStatus));
            reply.erase(reply.begin(), reply.begin() + sizeof(nStatus));
        }
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(0, nStatus) << sCommand << ": " << std::string(reply.begin(), reply.end());
        return reply;
    }

protected:
    // The folder is made with the tag; the socket lies in it.
    SimProcess(const char* pszTag, const char* pszSocketName, const char* pszSocketVariable)
        : m_dir(pszTag), m_sSocket(m_dir / pszSocketName), m_sVariable(pszSocketVariable)
    {
    }
    ~SimProcess()
    {
        Stop();
        unsetenv(m_sVariable.c_str());
    }

    const TempDir& Dir() const { return m_dir; }

    // Starts the simulator and waits until its socket answers; then the shim
    // is pointed at it. false when it did not start (the caller reports it).
    bool Start(const std::vector<std::string>& args, bool fEndWithCaller)
    {
        unlink(m_sSocket.c_str());
        ProgramOptions o;
        o.eOutput = ProgramOptions::INHERIT;
        o.eError = ProgramOptions::ERR_INHERIT;
        o.env = {"LD_PRELOAD", m_sVariable};
        o.fEndWithCaller = fEndWithCaller;
        m_pid = ProgramStart(args, o);
        if (m_pid <= 0)
            return false;
        for (int i = 0; i < 500; ++i) {
            const int fd = Connect();
            if (fd >= 0) {
                close(fd);
                setenv(m_sVariable.c_str(), m_sSocket.c_str(), 1);
                return true;
            }
            usleep(10000);
        }
        return false;
    }

    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    int Connect() const
    {
        sockaddr_un addr;
        memset(&addr, 0, sizeof(addr));
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, m_sSocket.c_str(), sizeof(addr.sun_path) - 1);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
            return fd;
        if (fd >= 0)
            close(fd);
        return -1;
    }

    TempDir m_dir;
    std::string m_sSocket;
    std::string m_sVariable;
    pid_t m_pid = -1;
};

}  // namespace zqtest
