// Configuration-space enumeration over the LAN: CIPMI_COMM::OtEnumerateConfigSpaceValues
// over 500 values of the OEM module against `ipmitool exec` of the same 501 raw requests
// in one session, both opening their session per run. The value ids both sides see are
// checked equal before a time counts; ipmitool runs under zqbench_spawn (ChildProcess.h)
// and its time is the child's own. Runs in a private network namespace when it can,
// so that the UDP counters count these runs alone.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "BmcGlobals.h"
#include "CIPMI_COMM.h"
#include "ChildProcess.h"
#include "IpmiBench.h"
#include "IpmiCommandLayouts.h"
#include "IpmiSim.h"
#include "RatioReporter.h"

namespace {
const unsigned kValues = 500;
const unsigned kFirstId = 0x1000;
const unsigned kIdStep = 3;

bool g_bPrivateNet = false;
zqtest::IpmiSim g_sim;
std::string g_sScript;

unsigned short Collect(IPMI_COMM_OSTREL_CONFIGSPACE_ID* v, void* context)
{
    static_cast<std::vector<unsigned>*>(context)->push_back(v->ValueId());
    return 0;
}

// One enumeration in a fresh session: the value ids found, empty on failure.
std::vector<unsigned> Ours()
{
    std::vector<unsigned> ids;
    IpmiInterface.m_dwKind = IPMI_KIND_LAN;
    if (IpmiInterface.InitializeInterface(g_sim.Address().c_str(), "vorpe", "vorpe", 4) == 0 &&
        IpmiComm.OtEnumerateConfigSpaceValues(Collect, &ids) != 0)
        ids.clear();
    IpmiInterface.ReleaseInterfaceLAN();
    return ids;
}

std::vector<std::string> IpmitoolArgs()
{
    return {"ipmitool", "-I", "lan", "-H", g_sim.Address(), "-U", "vorpe", "-P", "vorpe", "exec", g_sScript};
}

// The value ids in ipmitool's answers (bytes 8-9 of each answer of more than 13 bytes).
std::vector<unsigned> Theirs()
{
    std::vector<unsigned> ids;
    const std::string sOut = g_sim.Folder() + "/ipmitool.txt";
    if (!zqbench::RunChild(IpmitoolArgs(), zqbench::ChildOptions{"", sOut, ""}).Ok())
        return ids;
    std::ifstream f(sOut);
    std::stringstream out;
    out << f.rdbuf();
    // Answers of one value are 22 bytes ("Value%04X"), the closing one 13 bytes.
    std::vector<unsigned> bytes;
    std::istringstream in(out.str());
    std::string tok;
    while (in >> tok)
        bytes.push_back(static_cast<unsigned>(std::stoul(tok, nullptr, 16)));
    for (size_t at = 0; at + 22 <= bytes.size(); at += 22)
        ids.push_back(bytes[at + 8] | bytes[at + 9] << 8);
    return ids;
}

bool Setup()
{
    zqtest::IpmiSimConfig c;
    c.serialPort = 0;
    c.bOem = true;
    c.commands = {"mc_setbmc 0x20", "mc_add 0x20 0x04 no-device-sdrs 0x23 2 0x41 0x9f 0x1291 0x1", "mc_enable 0x20"};
    char line[64];
    for (unsigned i = 0; i < kValues; ++i) {
        snprintf(line, sizeof(line), "%04X 00 01", kFirstId + kIdStep * i);
        c.configSpace.push_back(line);
    }
    if (!g_sim.Start(c)) {
        fprintf(stderr, "ipmi_sim did not start:\n%s\n", g_sim.Log().c_str());
        return false;
    }
    // The requests the enumeration sends: from 0, then behind each value found.
    g_sScript = g_sim.Folder() + "/enum.txt";
    FILE* f = fopen(g_sScript.c_str(), "w");
    if (f == nullptr)
        return false;
    for (unsigned i = 0; i <= kValues; ++i) {
        const unsigned id = i == 0 ? 0 : kFirstId + kIdStep * (i - 1) + 1;
        fprintf(f, "raw 0x2e 0xf5 0x%02x 0x%02x 0x%02x 0xe3 0x01 0x%02x 0x%02x 0x01 0x00 0x80 0x00 0xff 0xff\n",
                ZQ_MAKER_IANA & 0xFF, (ZQ_MAKER_IANA >> 8) & 0xFF, (ZQ_MAKER_IANA >> 16) & 0xFF, id & 0xFF, id >> 8);
    }
    fclose(f);
    return true;
}

void Report(benchmark::State& state, long datagrams)
{
    if (g_bPrivateNet)
        state.counters["datagrams/run"] = datagrams / static_cast<double>(state.iterations());
}

void BM_OtEnumerateConfigSpaceValues(benchmark::State& state)
{
    const long before = zqbench::Datagrams();
    for (auto _ : state)
        if (Ours().size() != kValues)
            state.SkipWithError("enumeration failed");
    Report(state, zqbench::Datagrams() - before);
}

void BM_IpmitoolExec(benchmark::State& state)
{
    const long before = zqbench::Datagrams();
    zqbench::TimeChildRuns(state, IpmitoolArgs(), "ipmitool");
    Report(state, zqbench::Datagrams() - before);
}
}  // namespace

int main(int argc, char** argv)
{
    g_bPrivateNet = zqbench::PrivateNetwork();
    if (!g_bPrivateNet)
        fprintf(stderr, "no private network namespace: datagrams are not counted\n");
    if (!Setup())
        return 1;
    const std::vector<unsigned> ours = Ours(), theirs = Theirs();
    if (ours.size() != kValues || ours != theirs) {
        fprintf(stderr, "the value ids differ: %zu found here, %zu by ipmitool\n", ours.size(), theirs.size());
        return 1;
    }
    benchmark::RegisterBenchmark("Enum/OtEnumerateConfigSpaceValues", BM_OtEnumerateConfigSpaceValues)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("Enum/ipmitool_exec", BM_IpmitoolExec)->Unit(benchmark::kMillisecond)->UseManualTime();
    benchmark::Initialize(&argc, argv);
    zqbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double a = reporter.Secs("Enum/OtEnumerateConfigSpaceValues/real_time"),
                 b = reporter.Secs("Enum/ipmitool_exec/manual_time");
    if (a > 0 && b > 0)
        printf("\n%u values: OtEnumerateConfigSpaceValues time / ipmitool exec time = %.2f (below 1: ours is faster)\n",
               kValues, a / b);
    else
        printf("\n%u values: BENCH ERROR, no figure: a side failed or did not run\n", kValues);
    g_sim.Stop();
    return 0;
}
