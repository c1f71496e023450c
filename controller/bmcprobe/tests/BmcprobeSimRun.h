// What the bmcprobe tests against ipmi_sim share: one program run against a
// fresh simulator with its output and the OEM module's journal, the lines of a
// journal, and the FRU image of a board area.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "IpmiSim.h"
#include "ZqProgram.h"

#ifndef BMCPROBE_EXE
#error "BMCPROBE_EXE names the bmcprobe program"
#endif

namespace bmcprobetest {

const std::vector<std::string> kEnv = {"ASAN_OPTIONS=verify_asan_link_order=0"};

struct ProbeRun {
    int iExit;
    std::string sOutput;
    std::vector<std::string> journal;
};

// bmcprobe with one operation against a simulator of the set-up, started for it alone.
inline ProbeRun Probe(const zqtest::IpmiSimConfig& c, const std::string& operation)
{
    zqtest::IpmiSim sim;
    EXPECT_TRUE(sim.Start(c)) << sim.Log();
    auto r = zqtest::RunProgram({BMCPROBE_EXE, "-HOST=" + sim.Address(), operation}, kEnv);
    return {r.iExit, r.sOutput, sim.Journal()};
}

inline bool Has(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

// The journal lines that start with the prefix.
inline size_t Count(const std::vector<std::string>& journal, const std::string& prefix)
{
    size_t n = 0;
    for (const std::string& line : journal)
        n += line.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// A 256-byte FRU image with a board area only (made 1996 + 10000 minutes):
// manufacturer, product, serial, part number and FRU file id.
inline std::vector<unsigned char> BoardAreaFru(const std::vector<std::string>& fields)
{
    std::vector<unsigned char> board = {0x01, 0x00, 0x00, 0x10, 0x27, 0x00};
    for (const std::string& f : fields) {
        board.push_back(static_cast<unsigned char>(0xC0 | f.size()));
        board.insert(board.end(), f.begin(), f.end());
    }
    board.push_back(0xC1);
    while ((board.size() + 1) % 8 != 0)
        board.push_back(0);
    board[1] = static_cast<unsigned char>((board.size() + 1) / 8);
    unsigned sum = 0;
    for (unsigned char c : board)
        sum += c;
    board.push_back(static_cast<unsigned char>(0u - sum));
    std::vector<unsigned char> fru = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xFE};
    fru.insert(fru.end(), board.begin(), board.end());
    fru.resize(256, 0);
    return fru;
}

}  // namespace bmcprobetest
