// The fake management-agent daemon as a process of the test (inside jtxns):
// it lays its program, pid file and sockets on the fixed paths and takes text
// controls on a socket of its own.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZqSimProcess.h"

namespace agenttest {

class FakeOrvd : public zqtest::SimProcess {
public:
    explicit FakeOrvd(const std::vector<std::string>& args = {})
        : SimProcess("fakeorvd", "control.sock", "ZQ_FAKE_ORVD_CONTROL")
    {
        std::vector<std::string> argv = {FAKE_ORVD, "--control", Socket()};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!Start(argv, true))
            ADD_FAILURE() << "fake_orvd did not start";
    }

    // One control; the reply behind "ok".
    std::string Control(const std::string& command)
    {
        std::vector<uint8_t> reply = SimProcess::Control(command);
        std::string text(reply.begin(), reply.end());
        return text.size() > 3 ? text.substr(3) : "";
    }
    int Number(const std::string& command) { return std::stoi(Control(command)); }
};

class Stopwatch {
public:
    double Seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

}  // namespace agenttest
