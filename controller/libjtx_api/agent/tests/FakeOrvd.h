// The fake management-agent daemon as a process of the test (inside jtxns):
// it lays its program, pid file and sockets on the fixed paths and takes text
// controls on a socket of its own.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZqProgram.h"
#include "ZqSimProcess.h"

namespace agenttest {

class FakeOrvd : public zqtest::SimProcess {
public:
    // With privateTmp the daemon runs with a /tmp of its own, as a service
    // may: of the test's /tmp only its control socket's folder stays in sight,
    // and the daemon's own tree when it lies there (a checkout below /tmp).
    explicit FakeOrvd(const std::vector<std::string>& args = {}, bool privateTmp = false)
        : SimProcess("fakeorvd", "control.sock", "ZQ_FAKE_ORVD_CONTROL")
    {
        std::vector<std::string> argv;
        if (privateTmp)
            argv = {
                "unshare",
                "-m",
                "--propagation",
                "private",
                "sh",
                "-c",
                "s=$1 && d=${s%/*} && t= && case $0 in /tmp/*/*) t=${0#/tmp/} && t=/tmp/${t%%/*} ;; esac && "
                "mkdir -p /run/fakeorvd-sockets /run/fakeorvd-program && mount --bind \"$d\" /run/fakeorvd-sockets && "
                "{ [ -z \"$t\" ] || mount --rbind \"$t\" /run/fakeorvd-program; } && "
                "mount -t tmpfs fakeorvd-tmp /tmp && mkdir -p \"$d\" && mount --bind /run/fakeorvd-sockets \"$d\" && "
                "{ [ -z \"$t\" ] || { mkdir -p \"$t\" && mount --rbind /run/fakeorvd-program \"$t\"; }; } "
                "&& shift && exec \"$0\" --control \"$s\" \"$@\"",
                FAKE_ORVD,
                Socket()};
        else
            argv = {FAKE_ORVD, "--control", Socket()};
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

// Runs one test case of this program again with its sleeps and waits
// shortened by the factor (platform/timewarp, beside the device shim); true
// in that run. False when the case ran so and passed, with a failure when it
// did not.
inline bool InWarpedRun(const char* testCase, int factor)
{
    if (getenv("ZQ_TIMEWARP") != nullptr)
        return true;
    zqtest::ProgramResult r =
        zqtest::RunProgram({"/proc/self/exe", std::string("--gtest_filter=") + testCase},
                           {"ZQ_TIMEWARP=" + std::to_string(factor), "LD_PRELOAD=" ZQDEVSHIM_SO " " TIMEWARP_SO,
                            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"},
                           120);
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_NE(r.sOutput.find("[  PASSED  ] 1 test"), std::string::npos) << r.sOutput;
    return false;
}

class Stopwatch {
public:
    double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count(); }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

}  // namespace agenttest
