// FRU inventory read from ipmi_sim: `bmcprobe -IDP0` against `ipmitool fru print` on the
// same simulator for FRU images of 256 bytes and 2 KiB, and the session baseline
// `bmcprobe -EXEC=0x18,0x01` against `ipmitool raw 0x06 0x01` (session set-up, one
// request, close). Prints the time and datagram ratios (goal: at most 1).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>

#include "IpmiBench.h"
#include "IpmiSim.h"
#include "RatioReporter.h"

namespace {
// Times whole runs of the two client programs and joins those times with the number of datagrams
// they caused. A benchmark reads zqbench::Datagrams() before and after its loop, and Report stores
// the difference per run in g_datagrams under the name the reporter uses. After all runs Ratio
// looks up both maps by that name. Simulators start on first use and are shared by the two
// programs of a pair, so both talk to the same controller. g_bPrivateNet must be set before the
// benchmarks run, since without it Report stores nothing.
bool g_bPrivateNet = false;
std::map<std::string, double> g_datagrams;  // per run, by benchmark name

// Gives the byte that brings the sum over [from, to) to 0 modulo 256. The image header's first
// seven bytes add up to 2, so its checksum is 0xFE.
unsigned char Checksum(const std::vector<unsigned char>& b, size_t from, size_t to)
{
    unsigned sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += b[i];
    return static_cast<unsigned char>(-sum);
}

// A FRU image of exactly `size` bytes (8 + a multiple of 8, at most 2048): the header and
// one board area that fills the rest with custom fields, so that both tools read every byte.
std::vector<unsigned char> FruImage(size_t size)
{
    // Offsets in a FRU header count units of 8 bytes, so the 1 in byte 3 puts the board area right
    // behind this header.
    std::vector<unsigned char> img = {0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
    img[7] = Checksum(img, 0, 7);
    const size_t areaSize = size - img.size();
    // The area length is one byte in units of 8. An image of 256 bytes gives 248 / 8 = 31, and one
    // of 2048 gives 2040 / 8 = 255, the largest value that fits; this is where the size limit
    // comes from.
    std::vector<unsigned char> board = {0x01, static_cast<unsigned char>(areaSize / 8), 0x19, 0x10, 0x00, 0x00};
    // The top two bits of the leading byte give the type and the low six the length, so f may hold
    // at most 63 characters. "Maker" is led by 0xC5.
    auto field = [&board](const std::string& f) {
        board.push_back(static_cast<unsigned char>(0xC0 | f.size()));
        board.insert(board.end(), f.begin(), f.end());
    };
    for (const char* f : {"Maker", "Mainboard D3", "SN0042", "P-77", ""})
        field(f);
    // Room behind the custom fields: the end marker and the checksum.
    for (unsigned n = 0; board.size() + 2 < areaSize; ++n) {
        // The last 1 is the field's own type and length byte; the loop condition keeps the
        // subtraction from going below 0. For 256 bytes the board holds 38 bytes here, takes three
        // fields of 63 characters and then one of 15, and stops at 246 = 248 - 2.
        const size_t room = areaSize - 2 - board.size() - 1;
        std::string f = "Custom field " + std::to_string(n) + " ";
        f.resize(room < 63 ? room : 63, 'x');
        field(f);
    }
    board.push_back(0xC1);
    // Any gap is filled with zeros so that the checksum lands on the last byte of the area and
    // covers the padding too.
    board.resize(areaSize - 1, 0);
    board.push_back(Checksum(board, 0, board.size()));
    img.insert(img.end(), board.begin(), board.end());
    return img;
}

// Keeps one simulator per FRU size until the program ends; size 0 means one without FRU data.
// After a failed start the object stays in the map, so later calls return it without another try.
zqtest::IpmiSim& Simulator(size_t fruSize)
{
    static std::map<size_t, std::unique_ptr<zqtest::IpmiSim>> s_sims;
    auto& p = s_sims[fruSize];
    if (!p) {
        p.reset(new zqtest::IpmiSim);
        zqtest::IpmiSimConfig c;
        c.serialPort = 0;
        if (fruSize > 0) {
            std::ostringstream fru;
            // The size is written before std::hex takes effect and so stays decimal. The bytes
            // below are cast to unsigned because a char would be written as a character.
            fru << "mc_add_fru_data 0x20 1 " << fruSize << " data";
            for (unsigned char b : FruImage(fruSize))
                fru << " 0x" << std::hex << unsigned(b);
            c.moreCommands = {
                fru.str(),
                "main_sdr_add 0x20 0x00 0x10 0x51 0x11 0x0f 0x20 0x01 0x80 0x00 0x00 0x10 0x00 0x07 0x01 0x00 0xc4 "
                "0x42 0x52 0x44 0x31",
            };
        }
        if (!p->Start(c))
            fprintf(stderr, "ipmi_sim did not start:\n%s\n", p->Log().c_str());
    }
    return *p;
}

// name: the benchmark's name as the reporter shows it.
void Report(benchmark::State& state, const std::string& name, long datagrams)
{
    const double runs = static_cast<double>(state.iterations());
    if (!g_bPrivateNet || runs == 0)
        return;
    // The library may call a benchmark several times with different iteration counts. Dividing by
    // the count makes the calls comparable, and the last one stays in the map.
    g_datagrams[name] = datagrams / runs;
    state.counters["datagrams/run"] = datagrams / runs;
    // A request and its answer are two datagrams. The flags turn the count into elapsed time
    // divided by requests: 400 datagrams in 1 s are 200 requests of 5 ms.
    state.counters["time/request"] =
        benchmark::Counter(datagrams / 2.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

std::vector<std::string> Ipmitool(const zqtest::IpmiSim& sim, std::vector<std::string> args)
{
    std::vector<std::string> all = {"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "vorpe", "-P", "vorpe"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

void BM_BmcprobeIdp0(benchmark::State& state)
{
    // Must equal the name the library builds, including the suffix that UseRealTime adds, or Ratio
    // finds no datagram count for this side.
    const std::string kName = "BM_BmcprobeIdp0/" + std::to_string(state.range(0)) + "/real_time";
    zqtest::IpmiSim& sim = Simulator(static_cast<size_t>(state.range(0)));
    // Read after Simulator() has returned, so that starting the simulator is not part of the
    // count.
    const long before = zqbench::Datagrams();
    for (auto _ : state)
        if (zqbench::Run({BMCPROBE_EXE, "-HOST=" + sim.Address(), "-IDP0"}, sim.Folder()) != 0)
            state.SkipWithError("bmcprobe failed");
    Report(state, kName, zqbench::Datagrams() - before);
}

void BM_IpmitoolFruPrint(benchmark::State& state)
{
    const std::string kName = "BM_IpmitoolFruPrint/" + std::to_string(state.range(0)) + "/real_time";
    zqtest::IpmiSim& sim = Simulator(static_cast<size_t>(state.range(0)));
    const long before = zqbench::Datagrams();
    for (auto _ : state)
        if (zqbench::Run(Ipmitool(sim, {"fru", "print", "1"})) != 0)
            state.SkipWithError("ipmitool failed");
    Report(state, kName, zqbench::Datagrams() - before);
}

void BM_BmcprobeExec(benchmark::State& state)
{
    const std::string kName = "BM_BmcprobeExec/real_time";
    zqtest::IpmiSim& sim = Simulator(0);
    const long before = zqbench::Datagrams();
    for (auto _ : state)
        if (zqbench::Run({BMCPROBE_EXE, "-HOST=" + sim.Address(), "-EXEC=0x18,0x01"}) != 0)
            state.SkipWithError("bmcprobe failed");
    Report(state, kName, zqbench::Datagrams() - before);
}

void BM_IpmitoolRaw(benchmark::State& state)
{
    const std::string kName = "BM_IpmitoolRaw/real_time";
    zqtest::IpmiSim& sim = Simulator(0);
    const long before = zqbench::Datagrams();
    for (auto _ : state)
        if (zqbench::Run(Ipmitool(sim, {"raw", "0x06", "0x01"})) != 0)
            state.SkipWithError("ipmitool failed");
    Report(state, kName, zqbench::Datagrams() - before);
}

// The work is done in child processes, whose CPU time this process's own would not show; therefore
// real time is used.
BENCHMARK(BM_BmcprobeIdp0)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IpmitoolFruPrint)->Arg(256)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BmcprobeExec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IpmitoolRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints nothing unless both sides have a time, and leaves out the datagram part when a count is
// missing. With 20 ms and 40 datagrams against 40 ms and 100, time is 0.50, datagrams 0.40 and
// time per request 0.5 / 0.4 = 1.25; the two datagrams per request cancel out.
void Ratio(const zqbench::RatioReporter& r, const std::string& ours, const std::string& theirs, const char* what)
{
    const double a = r.Secs(ours), b = r.Secs(theirs);
    if (a <= 0 || b <= 0)
        return;
    printf("  %-28s time %.2f", what, a / b);
    auto da = g_datagrams.find(ours), db = g_datagrams.find(theirs);
    if (da != g_datagrams.end() && db != g_datagrams.end() && db->second > 0)
        printf(", datagrams %.0f / %.0f = %.2f, time per request %.2f", da->second, db->second, da->second / db->second,
               (a / da->second) / (b / db->second));
    printf("\n");
}
}  // namespace

int main(int argc, char** argv)
{
    // Comes before any simulator or client starts, because child processes inherit the network
    // namespace of their parent.
    g_bPrivateNet = zqbench::PrivateNetwork();
    if (!g_bPrivateNet)
        fprintf(stderr, "no private network namespace: datagrams are not counted\n");
    benchmark::Initialize(&argc, argv);
    zqbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printf("\nbmcprobe / ipmitool (below 1: bmcprobe is faster or sends fewer):\n");
    Ratio(reporter, "BM_BmcprobeIdp0/256/real_time", "BM_IpmitoolFruPrint/256/real_time", "FRU of 256 bytes");
    Ratio(reporter, "BM_BmcprobeIdp0/2048/real_time", "BM_IpmitoolFruPrint/2048/real_time", "FRU of 2 KiB");
    Ratio(reporter, "BM_BmcprobeExec/real_time", "BM_IpmitoolRaw/real_time", "session baseline");
    benchmark::Shutdown();
    return 0;
}
