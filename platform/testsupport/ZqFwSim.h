// Test fixture of the simulated firmware: starts zqfwsim on a fresh state
// folder and socket, points the preloaded device shim at it (ZQ_FWSIM_SOCKET,
// read at each open of /dev/vahtyxo) and offers the simulator's control calls.
// The test program must run with the shim preloaded (LD_PRELOAD).
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "../device_shim/ShimWire.h"
#include "ZqTestSupport.h"

#ifndef ZQ_BINARY_DIR
#error "ZQ_BINARY_DIR names the build tree"
#endif

namespace zqtest {

struct FwLogRecord {
    bool fResponse;
    uint32_t ulLength;  // full request length, or the produced length of a response
    int nErrno;
    Bytes data;         // cut at 64 KiB
    uint16_t Category() const { return data.size() >= 2 ? static_cast<uint16_t>(data[0] | data[1] << 8) : 0; }
    uint16_t Function() const { return data.size() >= 4 ? static_cast<uint16_t>(data[2] | data[3] << 8) : 0; }
};

class FwSim {
public:
    static const char* Program() { return ZQ_BINARY_DIR "/platform/firmware_sim/zqfwsim"; }

    FwSim() : m_dir("fwsim")
    {
        m_sSocket = m_dir / "fw.sock";
        m_sState = m_dir / "state";
        Start();
    }
    ~FwSim()
    {
        Stop();
        unsetenv("ZQ_FWSIM_SOCKET");
    }
    FwSim(const FwSim&) = delete;
    FwSim& operator=(const FwSim&) = delete;

    const std::string& StateDir() const { return m_sState; }
    const std::string& Socket() const { return m_sSocket; }

    // A restart of the simulator process on the same state.
    void Restart()
    {
        Stop();
        Start();
    }

    // One control command; the reply bytes. A refused command fails the test.
    Bytes Control(const std::string& sCommand)
    {
        Bytes reply;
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
    std::string ControlText(const std::string& sCommand)
    {
        Bytes b = Control(sCommand);
        return std::string(b.begin(), b.end());
    }

    // Fields at the k-th next request of category/function, e.g. "status=2 error=0x0300".
    void Inject(uint16_t usCategory, uint16_t usFunction, unsigned uNth, const std::string& sFields)
    {
        char sz[64];
        snprintf(sz, sizeof(sz), "inject 0x%04x %u %u ", usCategory, usFunction, uNth);
        Control(sz + sFields);
    }
    void Reboot() { Control("reboot"); }
    void Clear() { Control("clear"); }
    void Set(const std::string& sKeyValue) { Control("set " + sKeyValue); }

    std::vector<FwLogRecord> Log()
    {
        const Bytes b = Control("log");
        std::vector<FwLogRecord> records;
        for (size_t at = 0; at + 13 <= b.size();) {
            FwLogRecord r;
            r.fResponse = b[at] != 0;
            uint32_t aul[3];
            memcpy(aul, &b[at + 1], sizeof(aul));
            r.ulLength = aul[0];
            r.nErrno = static_cast<int>(aul[1]);
            at += 13;
            if (at + aul[2] > b.size())
                break;
            r.data.assign(b.begin() + at, b.begin() + at + aul[2]);
            at += aul[2];
            records.push_back(std::move(r));
        }
        return records;
    }
    // Only the requests of the log.
    std::vector<FwLogRecord> Requests()
    {
        std::vector<FwLogRecord> all = Log(), out;
        for (auto& r : all)
            if (!r.fResponse)
                out.push_back(std::move(r));
        return out;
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

    void Start()
    {
        unlink(m_sSocket.c_str());
        ProgramOptions o;
        o.eOutput = ProgramOptions::INHERIT;
        o.eError = ProgramOptions::ERR_INHERIT;
        o.env = {"LD_PRELOAD", "ZQ_FWSIM_SOCKET"};
        o.fEndWithCaller = true;
        m_pid = ProgramStart({Program(), "--state", m_sState, "--socket", m_sSocket}, o);
        ASSERT_GT(m_pid, 0);
        for (int i = 0; i < 500; ++i) {
            const int fd = Connect();
            if (fd >= 0) {
                close(fd);
                setenv("ZQ_FWSIM_SOCKET", m_sSocket.c_str(), 1);
                return;
            }
            usleep(10000);
        }
        FAIL() << "zqfwsim did not start: " << Program();
    }

    void Stop()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

    TempDir m_dir;
    std::string m_sSocket;
    std::string m_sState;
    pid_t m_pid = -1;
};

}  // namespace zqtest
