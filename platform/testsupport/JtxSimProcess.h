// The simulated controller as a process: starts jtx_simd on a fresh socket,
// points the preloaded device shim at it (ZQ_JTXSIM_SOCKET, read at each open
// of /dev/lf_jtx), creates the node and offers the simulator's text controls.
// The test program runs with the shim preloaded and inside jtxns.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZqSimProcess.h"

namespace jtxtest {

class JtxSim : public zqtest::SimProcess {
public:
    explicit JtxSim(const std::vector<std::string>& args = {}) : SimProcess("jtxsim", "sim.sock", "ZQ_JTXSIM_SOCKET")
    {
        mknod("/dev/lf_jtx", S_IFCHR | 0600, makedev(240, 0));
        std::vector<std::string> argv = {JTX_SIMD, "--socket", Socket()};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!Start(argv, false))
            ADD_FAILURE() << "jtx_simd did not start";
    }

    // One text command; the reply without its status word. A refused command fails the test.
    std::string Control(const std::string& command)
    {
        const std::vector<uint8_t> reply = SimProcess::Control(command);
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
};

}  // namespace jtxtest
