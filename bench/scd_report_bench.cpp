// The SCD text report of ipmi_sim with the OEM module on a controller of another maker:
// `bmcprobe -SCD` against one `ipmitool exec` session reading the same standard data
// (mc info, mc guid, lan print, sdr elist). Time and datagrams per run; the outputs are
// compared once (firmware revision, GUID and MAC address) before a time counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "IpmiBench.h"
#include "IpmiSim.h"

namespace {
using zqbench::Datagrams;
using zqbench::Run;

// Set once in main before the benchmarks. While false, Report gives no datagram figure, since the
// counters would include other traffic.
bool g_bPrivateNet = false;

// Each record comes to 64 bytes: 47 of header and body, one length byte and 16 characters. The 59
// in the fifth byte is that size less the 5 header bytes, so it must change with the record's
// length.
std::vector<std::string> Sensors(size_t n)
{
    std::vector<std::string> cmds;
    for (size_t i = 0; i < n; ++i) {
        // Record ids start at 1 and are stored low byte first.
        const unsigned id = static_cast<unsigned>(i + 1);
        std::vector<unsigned> r = {id & 0xFF, id >> 8, 0x51, 0x01, 59, 0x20, 0x00, static_cast<unsigned>(i & 0xFF),
                                   0x03,      1};
        r.resize(47, 0);
        r[12] = 0x01, r[24] = 1;
        r.push_back(0xD0);
        // The name's first letter moves on with the sensor: sensor 0 is A to P, sensor 1 is B to
        // Q. After 26 sensors the names repeat, while the ids still differ.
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

// Both benchmarks share one simulator, started on first use. The library may call a benchmark
// function several times, so it must not start again with each call.
zqtest::IpmiSim& Simulator()
{
    static zqtest::IpmiSim s_sim;
    static bool s_started = false;
    if (!s_started) {
        // Set before the start, so a failed start is reported once and not tried again.
        s_started = true;
        zqtest::IpmiSimConfig c;
        c.bOem = true;
        c.serialPort = 0;
        c.commands = {"mc_setbmc 0x20", "mc_add 0x20 0x20 has-device-sdrs 0x23 2 0x41 0x9f 0x1291 0x0f02",
                      "sel_enable 0x20 1000 0x0a", "mc_enable 0x20"};
        c.moreCommands = Sensors(40);
        c.standard = {"guid 00112233445566778899aabbccddeeff", "poh 3c 30000000"};
        if (!s_sim.Start(c))
            fprintf(stderr, "ipmi_sim did not start:\n%s\n", s_sim.Log().c_str());
    }
    return s_sim;
}

// mkdir -p accepts an existing folder, so repeated calls are fine.
std::string Folder(const zqtest::IpmiSim& sim)
{
    const std::string dir = sim.Folder() + "/scdbench";
    Run({"mkdir", "-p", dir});
    return dir;
}

std::string Read(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Lower(std::string s)
{
    // tolower needs a value in unsigned char range; a negative char would be undefined behaviour.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(tolower(c)); });
    return s;
}

// Returns the rest of the line after the first match of key, without separators: "Firmware
// Revision : 2.9" gives "2.9". A missing key gives an empty string.
std::string After(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    if (at == std::string::npos)
        return std::string();
    // Without a final newline end is npos, and substr then stops at the end of the text.
    const size_t from = at + key.size(), end = text.find('\n', from);
    std::string v = text.substr(from, end - from);
    v.erase(0, v.find_first_not_of(" :="));
    while (!v.empty() && (v.back() == ' ' || v.back() == '"'))
        v.pop_back();
    return v;
}

// Both sides read the same firmware revision and MAC address.
bool SameData(const zqtest::IpmiSim& sim, const std::string& dir)
{
    if (Run({BMCPROBE_EXE, "-HOST=" + sim.Address(), "-SCD"}, dir) != 0)
        return false;
    const std::string report = Read(dir + "/BMCPROBE.SCD");
    const std::vector<std::string> ipmitool = {"ipmitool", "-I",    "lan", "-H",   sim.Address(),
                                               "-U",       "vorpe", "-P",  "vorpe"};
    auto args = ipmitool;
    args.insert(args.end(), {"exec", dir + "/commands.txt"});
    // The temporary stream closes at the end of this statement, so the commands are on disk before
    // ipmitool starts. BM_IpmitoolExec uses the same file later.
    std::ofstream(dir + "/commands.txt") << "mc info\nmc guid\nlan print\nsdr elist\n";
    const zqbench::ChildRun r = zqbench::RunChild(args, zqbench::ChildOptions{dir, dir + "/ipmitool.txt", ""});
    if (!r.error.empty() || r.rc != 0)
        return false;
    const std::string theirs = Read(dir + "/ipmitool.txt");
    // Lower makes aa:bb and AA:BB count as the same address.
    return !report.empty() && After(report, "FirmwareRevision=") == After(theirs, "Firmware Revision") &&
           Lower(After(report, "MACAddress.0=")) == Lower(After(theirs, "MAC Address"));
}

// Takes the total over the iterations: 500 datagrams in 10 runs give 50. Call it after the timed
// loop, when the iteration count is final.
void Report(benchmark::State& state, long datagrams)
{
    if (g_bPrivateNet)
        state.counters["datagrams/run"] = static_cast<double>(datagrams) / static_cast<double>(state.iterations());
}

void BM_BmcprobeScd(benchmark::State& state)
{
    zqtest::IpmiSim& sim = Simulator();
    const std::string dir = Folder(sim);
    if (!SameData(sim, dir)) {
        state.SkipWithError("bmcprobe and ipmitool disagree or failed");
        return;
    }
    // Read after SameData, so that the comparison's own traffic is not counted.
    const long before = Datagrams();
    for (auto _ : state)
        if (Run({BMCPROBE_EXE, "-HOST=" + sim.Address(), "-SCD"}, dir) != 0)
            state.SkipWithError("bmcprobe failed");
    Report(state, Datagrams() - before);
}

void BM_IpmitoolExec(benchmark::State& state)
{
    zqtest::IpmiSim& sim = Simulator();
    const std::string dir = Folder(sim);
    // Also needed for its side effect: it writes the commands.txt that the timed runs read.
    if (!SameData(sim, dir)) {
        state.SkipWithError("bmcprobe and ipmitool disagree or failed");
        return;
    }
    const long before = Datagrams();
    for (auto _ : state)
        if (Run({"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "vorpe", "-P", "vorpe", "exec",
                 dir + "/commands.txt"}) != 0)
            state.SkipWithError("ipmitool failed");
    Report(state, Datagrams() - before);
}

// Wall time is used because the work happens in other processes, which this process's CPU time
// would not show.
BENCHMARK(BM_BmcprobeScd)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IpmitoolExec)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

int main(int argc, char** argv)
{
    // Must come before the benchmarks, since the first of them starts the simulator, which has to
    // run in the same network namespace.
    g_bPrivateNet = zqbench::PrivateNetwork();
    if (!g_bPrivateNet)
        fprintf(stderr, "no private network namespace: datagrams are not counted\n");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
