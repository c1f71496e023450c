// Reading the SDR repository of ipmi_sim: `bmcprobe -BOOTWD` against `ipmitool sdr dump`
// on the same simulator, at 50, 200 and 600 records. Runs in a private network
// namespace when it can, so that the UDP counters count the datagrams of these runs alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <net/if.h>
#include <sched.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "IpmiBench.h"
#include "IpmiSim.h"

namespace {
using zqbench::Datagrams;
using zqbench::PrivateNetwork;
using zqbench::Run;

bool g_bPrivateNet = false;

std::vector<std::string> Repository(size_t n)
{
    std::vector<std::string> cmds;
    for (size_t i = 0; i < n; ++i) {
        const unsigned id = static_cast<unsigned>(i + 1);
        // A full threshold sensor of 64 bytes: header, body, a 16-character id string.
        std::vector<unsigned> r = {id & 0xFF, id >> 8, 0x51, 0x01, 59, 0x20, 0x00, static_cast<unsigned>(i & 0xFF),
                                   0x03, static_cast<unsigned>(1 + i / 256)};
        r.resize(47, 0);
        r[24] = 1;
        r.push_back(0xD0);
        for (int k = 0; k < 16; ++k)
            r.push_back('A' + (k + i) % 26);
        std::ostringstream s;
        s << "main_sdr_add 0x20";
        for (unsigned b : r)
            s << " 0x" << std::hex << b;
        cmds.push_back(s.str());
    }
    return cmds;
}

zqtest::IpmiSim& Simulator(size_t n)
{
    static std::map<size_t, std::unique_ptr<zqtest::IpmiSim>> s_sims;
    auto& p = s_sims[n];
    if (!p) {
        p.reset(new zqtest::IpmiSim);
        zqtest::IpmiSimConfig c;
        c.serialPort = 0;
        c.moreCommands = Repository(n);
        if (!p->Start(c))
            fprintf(stderr, "ipmi_sim did not start:\n%s\n", p->Log().c_str());
    }
    return *p;
}

void Report(benchmark::State& state, long datagrams, double requestsPerRun)
{
    const double runs = static_cast<double>(state.iterations());
    if (g_bPrivateNet)
        state.counters["datagrams/run"] = datagrams / runs;
    state.counters["requests/run"] = g_bPrivateNet ? datagrams / runs / 2 : requestsPerRun;
    state.counters["time/request"] =
        benchmark::Counter(state.counters["requests/run"] * runs, benchmark::Counter::kIsRate |
                                                                    benchmark::Counter::kInvert);
}

void BM_BmcprobeBootWd(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    zqtest::IpmiSim& sim = Simulator(n);
    const long before = Datagrams();
    for (auto _ : state)
        if (Run({BMCPROBE_EXE, "-HOST=" + sim.Address(), "-BOOTWD"}) != 0)
            state.SkipWithError("bmcprobe failed");
    // Session: 5 requests and Close; Get Device ID, watchdog, repository info and reservation;
    // per 64-byte record the whole-record attempt, the header and 4 chunks.
    Report(state, Datagrams() - before, 6 + 4 + 6.0 * n);
}

void BM_IpmitoolSdrDump(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    zqtest::IpmiSim& sim = Simulator(n);
    const std::string file = sim.Folder() + "/dump.bin";
    const long before = Datagrams();
    for (auto _ : state)
        if (Run({"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "vorpe", "-P", "vorpe", "sdr", "dump", file}) != 0)
            state.SkipWithError("ipmitool failed");
    Report(state, Datagrams() - before, 0);
}

BENCHMARK(BM_BmcprobeBootWd)->Arg(50)->Arg(200)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IpmitoolSdrDump)->Arg(50)->Arg(200)->Arg(600)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    g_bPrivateNet = PrivateNetwork();
    if (!g_bPrivateNet)
        fprintf(stderr, "no private network namespace: datagrams are not counted\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
