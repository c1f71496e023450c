// Listing the SEL of ipmi_sim: `bmcprobe -SEL` against `ipmitool sel elist` (both read the
// SDRs for the sensor names) at 100, 1,000 and 3,000 entries on the same simulator. Runs in
// a private network namespace when it can, so that the UDP counters count these runs alone.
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

zqtest::IpmiSim& Simulator(size_t n)
{
    static std::map<size_t, std::unique_ptr<zqtest::IpmiSim>> s_sims;
    auto& p = s_sims[n];
    if (!p) {
        p.reset(new zqtest::IpmiSim);
        zqtest::IpmiSimConfig c;
        c.serialPort = 0;
        c.commands = {"mc_setbmc 0x20", "mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02",
                      "sel_enable 0x20 4000 0x0a", "mc_enable 0x20"};
        // Ten sensor records for the names, then the entries.
        for (unsigned s = 1; s <= 10; ++s) {
            std::ostringstream r;
            // Compact record: header, bytes 5-13, 17 zero bytes, id string "SENS".
            r << "main_sdr_add 0x20 0x" << std::hex << s << " 0x00 0x51 0x02 0x1f 0x20 0x00 0x" << s
              << " 0x07 0x01 0x00 0x00 0x07 0x6f 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0xc4 0x53 0x45 0x4e 0x53";
            c.moreCommands.push_back(r.str());
        }
        for (size_t i = 0; i < n; ++i) {
            std::ostringstream e;
            e << "sel_add 0x20 0x02 0 0 0 0 0x20 0x00 0x04 0x07 0x" << std::hex << (1 + i % 10) << " 0x6f 0x0"
              << (i % 8) << " 0xff 0xff";
            c.moreCommands.push_back(e.str());
        }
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
    state.counters["time/request"] = benchmark::Counter(state.counters["requests/run"] * runs,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BmcprobeSel(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    zqtest::IpmiSim& sim = Simulator(n);
    const long before = Datagrams();
    for (auto _ : state)
        if (Run({BMCPROBE_EXE, "-HOST=" + sim.Address(), "-SEL"}) != 0)
            state.SkipWithError("bmcprobe failed");
    // Per entry Reserve SEL and one Get SEL Entry (and 1 ms); the session start reads 10 SDRs.
    Report(state, Datagrams() - before, 2.0 * n);
}

void BM_IpmitoolSelElist(benchmark::State& state)
{
    const size_t n = static_cast<size_t>(state.range(0));
    zqtest::IpmiSim& sim = Simulator(n);
    const long before = Datagrams();
    for (auto _ : state)
        if (Run({"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "vorpe", "-P", "vorpe", "sel", "elist"}) != 0)
            state.SkipWithError("ipmitool failed");
    Report(state, Datagrams() - before, 0);
}

BENCHMARK(BM_BmcprobeSel)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IpmitoolSelElist)->Arg(100)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond)->UseRealTime();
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
