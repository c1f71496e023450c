// The INI-driven run of bmcprobe with standard steps only (two users with passwords, the SEL
// clock, the LAN address and mask) against `ipmitool exec` of the same settings in one
// session, each on an ipmi_sim of its own. Before a time counts, both controllers are read
// back with ipmitool and must show the same users and addresses. Both programs run under
// zqbench_spawn (ChildProcess.h) and their times are the children's own. In a private
// network namespace the datagrams per run are counted too.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "IpmiBench.h"
#include "IpmiSim.h"
#include "RatioReporter.h"

namespace {
bool g_bPrivateNet = false;
zqtest::IpmiSim g_ours, g_theirs;
std::string g_sFolder, g_sScript;

const char kIni[] = "[Bench]\nSELTime=2\nIPAddress=10.1.2.3\nSubnetMask=255.255.0.0\n"
                    "UserName.3=benchuser3\nUserPassword.3=Pw3bench\n"
                    "UserName.4=benchuser4\nUserPassword.4=Pw4bench\n";

std::vector<std::string> OurArgs()
{
    return {BMCPROBE_EXE,     "-HOST=" + g_ours.Address(), "-USR=vorpe", "-PWD=vorpe",
            "-INI=bench.ini", "-INISECTION=Bench"};
}

std::vector<std::string> TheirArgs()
{
    return {"ipmitool", "-I", "lan", "-H", g_theirs.Address(), "-U", "vorpe", "-P", "vorpe", "exec", g_sScript};
}

bool WriteFiles()
{
    std::ofstream(g_sFolder + "/bench.ini") << kIni;
    // The same settings: the SEL time (host local clock), address and mask, two users with passwords.
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    const unsigned long t = static_cast<unsigned long>(now + local.tm_gmtoff);
    std::ofstream s(g_sScript);
    s << "raw 0x0a 0x49";
    for (int i = 0; i < 4; ++i)
        s << " " << ((t >> (8 * i)) & 0xFF);
    s << "\nlan set 1 ipaddr 10.1.2.3\nlan set 1 netmask 255.255.0.0\n";
    for (int u = 3; u <= 4; ++u)
        s << "user set name " << u << " benchuser" << u << "\nuser set password " << u << " Pw" << u
          << "bench\nuser enable " << u << "\n";
    return static_cast<bool>(s);
}

// What ipmitool reads back of a controller: its address lines and user names.
std::string ReadBack(const zqtest::IpmiSim& sim)
{
    std::string all;
    for (std::vector<std::string> what :
         {std::vector<std::string>{"lan", "print", "1"}, std::vector<std::string>{"user", "list", "1"}}) {
        std::vector<std::string> args = {"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "vorpe", "-P", "vorpe"};
        args.insert(args.end(), what.begin(), what.end());
        const std::string out = g_sFolder + "/readback.txt";
        if (!zqbench::RunChild(args, zqbench::ChildOptions{"", out, ""}).Ok())
            return "";
        std::ifstream f(out);
        std::string line;
        while (std::getline(f, line))
            if (line.rfind("IP Address  ", 0) == 0 || line.rfind("Subnet Mask", 0) == 0 ||
                line.find("benchuser") != std::string::npos)
                all += line + "\n";
    }
    return all;
}

bool Setup()
{
    zqtest::IpmiSimConfig c;
    c.serialPort = 0;
    c.commands = {"mc_setbmc 0x20", "mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02",
                  "sel_enable 0x20 1000 0x0a", "mc_enable 0x20"};
    if (!g_ours.Start(c) || !g_theirs.Start(c)) {
        fprintf(stderr, "ipmi_sim did not start:\n%s%s\n", g_ours.Log().c_str(), g_theirs.Log().c_str());
        return false;
    }
    g_sFolder = g_ours.Folder();
    g_sScript = g_sFolder + "/settings.txt";
    return WriteFiles();
}

void Report(benchmark::State& state, long datagrams)
{
    if (g_bPrivateNet)
        state.counters["datagrams/run"] = datagrams / static_cast<double>(state.iterations());
}

void BM_IniRun(benchmark::State& state)
{
    const long before = zqbench::Datagrams();
    zqbench::TimeChildRuns(state, OurArgs(), "bmcprobe -INI", zqbench::ChildOptions{g_sFolder, "", ""});
    Report(state, zqbench::Datagrams() - before);
}

void BM_IpmitoolExec(benchmark::State& state)
{
    const long before = zqbench::Datagrams();
    zqbench::TimeChildRuns(state, TheirArgs(), "ipmitool");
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
    const zqbench::ChildRun ours = zqbench::RunChild(OurArgs(), zqbench::ChildOptions{g_sFolder, "", ""});
    const zqbench::ChildRun theirs = zqbench::RunChild(TheirArgs());
    const std::string a = ReadBack(g_ours), b = ReadBack(g_theirs);
    if (!ours.Ok() || !theirs.Ok() || a.empty() || a != b || a.find("10.1.2.3") == std::string::npos) {
        fprintf(stderr, "the controllers differ after the two runs:\n-- bmcprobe -INI:\n%s-- ipmitool exec:\n%s",
                a.c_str(), b.c_str());
        return 1;
    }
    benchmark::RegisterBenchmark("IniRun/bmcprobe_ini", BM_IniRun)->Unit(benchmark::kMillisecond)->UseManualTime();
    benchmark::RegisterBenchmark("IniRun/ipmitool_exec", BM_IpmitoolExec)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::Initialize(&argc, argv);
    zqbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double x = reporter.Secs("IniRun/bmcprobe_ini/manual_time"),
                 y = reporter.Secs("IniRun/ipmitool_exec/manual_time");
    if (x > 0 && y > 0)
        printf("\nINI run of two users, SEL clock and LAN addresses: bmcprobe time / ipmitool exec time = %.2f "
               "(below 1: ours is faster)\n",
               x / y);
    else
        printf("\nINI run: BENCH ERROR, no figure: a side failed or did not run\n");
    g_ours.Stop();
    g_theirs.Stop();
    return 0;
}
