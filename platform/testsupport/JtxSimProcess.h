// The simulated controller as a process: starts jtx_simd on a fresh socket,
// points the preloaded device shim at it (ZQ_JTXSIM_SOCKET, read at each open
// of /dev/lf_jtx), creates the node and offers the simulator's text controls.
// The test program runs with the shim preloaded and inside jtxns.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../device_shim/ShimWire.h"
#include "ZqTempDir.h"

namespace jtxtest {

class JtxSim {
public:
    explicit JtxSim(const std::vector<std::string>& args = {})
    {
        m_Socket = m_Dir / "sim.sock";
        mknod("/dev/lf_jtx", S_IFCHR | 0600, makedev(240, 0));
        std::vector<std::string> argv = {JTX_SIMD, "--socket", m_Socket};
        argv.insert(argv.end(), args.begin(), args.end());
        zqtest::ProgramOptions o;
        o.eOutput = zqtest::ProgramOptions::INHERIT;
        o.eError = zqtest::ProgramOptions::ERR_INHERIT;
        o.env = {"LD_PRELOAD"};
        m_Pid = zqtest::ProgramStart(argv, o);
        for (int i = 0; i < 500; ++i) {
            int fd = Connect();
            if (fd >= 0) {
                close(fd);
                setenv("ZQ_JTXSIM_SOCKET", m_Socket.c_str(), 1);
                return;
            }
            usleep(10000);
        }
        ADD_FAILURE() << "jtx_simd did not start";
    }
    ~JtxSim()
    {
        if (m_Pid > 0) {
            kill(m_Pid, SIGTERM);
            waitpid(m_Pid, nullptr, 0);
        }
        unsetenv("ZQ_JTXSIM_SOCKET");
    }
    JtxSim(const JtxSim&) = delete;
    JtxSim& operator=(const JtxSim&) = delete;

    // One text command; the reply without its status word. A refused command fails the test.
    std::string Control(const std::string& command)
    {
        std::vector<uint8_t> reply;
        int32_t status = -1;
        int fd = Connect();
        uint32_t type = 0;
        if (fd >= 0 && shimwire::SendFrame(fd, shimwire::MSG_CONTROL, command.data(), command.size()) &&
            shimwire::RecvFrame(fd, type, reply) && reply.size() >= sizeof status) {
            memcpy(&status, reply.data(), sizeof status);
            reply.erase(reply.begin(), reply.begin() + sizeof status);
        }
        if (fd >= 0)
            close(fd);
        EXPECT_EQ(status, 0) << command << ": " << std::string(reply.begin(), reply.end());
        return std::string(reply.begin(), reply.end());
    }

    std::vector<std::string> Transcript()
    {
        std::istringstream in(Control("transcript"));
        std::vector<std::string> lines;
        std::string line;
        std::getline(in, line);  // "ok"
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }

    // Codes of the words in the transcript, host to controller (">") and back ("<").
    std::string WordCodes()
    {
        std::string codes;
        for (const std::string& l : Transcript()) {
            if (l.compare(0, 4, "H>B ") == 0 && l.compare(0, 10, "H>B packet") != 0)
                codes += ">" + std::to_string(strtoul(l.c_str() + 4, nullptr, 16) & 0xFF) + " ";
            else if (l.compare(0, 4, "B>H ") == 0 && l.compare(0, 10, "B>H packet") != 0)
                codes += "<" + std::to_string(strtoul(l.c_str() + 4, nullptr, 16) & 0xFF) + " ";
        }
        return codes;
    }

private:
    int Connect() const
    {
        sockaddr_un addr;
        memset(&addr, 0, sizeof addr);
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, m_Socket.c_str(), sizeof addr.sun_path - 1);
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            return fd;
        if (fd >= 0)
            close(fd);
        return -1;
    }

    zqtest::TempDir m_Dir{"jtxsim"};
    std::string m_Socket;
    pid_t m_Pid = -1;
};

}  // namespace jtxtest
