// The PCI configuration list of a generated /proc/bus/pci tree of 256
// functions against the whole run of `lspci -A linux-proc -n` on the same
// tree. Runs as root: the tree is bound over /proc/bus/pci in a private mount
// namespace. The listings are checked equal before a time counts. lspci runs
// under zqbench_spawn (ChildProcess.h) and its time is the child's own.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <sched.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "CDebug.h"
#include "CPciConfigList.h"
#include "ChildProcess.h"
#include "RatioReporter.h"

// Lays out a made-up PCI tree and times CPciConfigList::Build in this process against complete
// lspci child runs. main creates the folder, enters its own mount namespace and binds the tree
// before anything reads it. OurListing and LspciListing then bring both results into maps of the
// same form, and the benchmarks start only if these are equal and hold 256 entries. g_dir and
// g_tree are filled in by main and must be set before Lspci or LspciArgs is called. The mount is
// undone before the folder is deleted.
CDebug Debug;

namespace {

std::string g_dir, g_tree;  // the bench's folder; the tree in it

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

// 16 buses of 16 functions: devices 0..7 with functions 0..1, 256-byte files.
bool MakeTree(const std::string& root)
{
    std::string devices;
    unsigned n = 0;
    for (unsigned bus = 0; bus < 16; ++bus) {
        char busName[8];
        // Multiplying by 5 leaves gaps between the bus numbers, which run from 00 to 4b, so
        // neither side can pass by counting up from 0.
        snprintf(busName, sizeof busName, "%02x", bus * 5);
        std::string busDir = root + "/" + busName;
        if (mkdir(busDir.c_str(), 0755) != 0)
            return false;
        for (unsigned dev = 0; dev < 8; ++dev) {
            for (unsigned fn = 0; fn < 2; ++fn, ++n) {
                PciConfigHeader h;
                memset(&h, 0, sizeof h);
                // n runs from 0 to 255 over the whole tree, so no two functions share an ID. The
                // largest vendor ID is 4096 + 255 * 37 = 13531, well below 0xffff, which on PCI
                // means that no device is there.
                h.vendorId = static_cast<uint16_t>(0x1000 + n * 37);
                h.deviceId = static_cast<uint16_t>(0x2000 + n * 11);
                h.baseClass = static_cast<uint8_t>(n % 0x12);
                h.subClass = static_cast<uint8_t>(n % 5);
                h.revisionId = static_cast<uint8_t>(n % 4);
                // Bit 7 of the header type in function 0 marks a device with more than one
                // function; without it a scan may stop after function 0.
                h.headerType = fn == 0 ? 0x80 : 0;
                std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
                bytes.resize(256, '\0');
                char file[16];
                snprintf(file, sizeof file, "%02x.%x", dev, fn);
                if (!WriteFile(busDir + "/" + file, bytes))
                    return false;
                char line[256];
                // The first column is the bus followed by device and function in one byte. Bus 05,
                // device 3, function 1 gives (3 << 3) | 1 = 0x19, and with n = 23 the line starts
                // with 0519 and 135320fd.
                int k = snprintf(line, sizeof line, "%02x%02x\t%04x%04x\t0", bus * 5, (dev << 3) | fn, h.vendorId,
                                 h.deviceId);
                // These 14 columns take 17 characters each, 238 in all. With the 15 before them
                // and the final zero that is 254 of the 256 bytes in line, so one more column
                // would be cut off.
                for (int i = 0; i < 14; ++i)
                    k += snprintf(line + k, sizeof line - k, "\t%16x", 0);
                devices += std::string(line) + "\t\n";
            }
        }
    }
    return WriteFile(root + "/devices", devices);
}

// proc.path leads lspci straight to the tree, so its result does not depend on the bind mount; -n
// keeps names from the ID database out of the listing.
std::vector<std::string> LspciArgs() { return {"lspci", "-A", "linux-proc", "-O", "proc.path=" + g_tree, "-n"}; }

// lspci's whole run, its output captured; false when it did not end with 0.
bool Lspci(std::string& output)
{
    const std::string file = g_dir + "/lspci.txt";
    const bool ok = zqbench::RunChild(LspciArgs(), zqbench::ChildOptions{"", file, ""}).Ok();
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    output = text.str();
    std::remove(file.c_str());
    return ok;
}

// Splits a line at its first space: "05:03.1 0503: 1353:20fd (rev 03)" is stored under
// 0000:05:03.1. The prefix is added because lspci leaves out the domain when it is 0, while
// OurListing writes it.
std::map<std::string, std::string> LspciListing(const std::string& output)
{
    std::map<std::string, std::string> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            out["0000:" + line.substr(0, line.find(' '))] = line.substr(line.find(' ') + 1);
    return out;
}

std::map<std::string, std::string> OurListing(const CPciConfigList& list)
{
    std::map<std::string, std::string> out;
    for (auto& kv : list.Devices()) {
        const PciLocation& l = kv.first;
        const PciConfigHeader& h = kv.second.ConfigHeader;
        char at[32], text[64];
        snprintf(at, sizeof at, "%04x:%02x:%02x.%x", l.segment, l.bus, l.device, l.function);
        int n = snprintf(text, sizeof text, "%02x%02x: %04x:%04x", h.baseClass, h.subClass, h.vendorId, h.deviceId);
        // lspci shows no revision when it is 0, so the text must leave it out too or the maps
        // would differ for every fourth function.
        if (h.revisionId)
            snprintf(text + n, sizeof text - n, " (rev %02x)", h.revisionId);
        out[at] = text;
    }
    return out;
}

void BM_CPciConfigListBuild(benchmark::State& state)
{
    for (auto _ : state) {
        CPciConfigList list;
        // The list is locked around Build and released before the result is tested, so the break
        // below cannot leave it locked. A new list per iteration makes its construction and
        // destruction part of the time.
        list.Lock();
        bool ok = CPciConfigList::Build(list, true);
        list.Unlock();
        if (!ok || list.Devices().size() != 256) {
            state.SkipWithError("the list does not hold 256 functions");
            break;
        }
        benchmark::DoNotOptimize(list.Devices().size());
    }
}

void BM_LspciRun(benchmark::State& state) { zqbench::TimeChildRuns(state, LspciArgs(), "lspci"); }

}  // namespace

BENCHMARK(BM_CPciConfigListBuild)->Unit(benchmark::kMicrosecond);
// UseManualTime takes the time reported for the child and adds /manual_time to the name, which
// main needs for its lookup.
BENCHMARK(BM_LspciRun)->Unit(benchmark::kMicrosecond)->UseManualTime();

int main(int argc, char** argv)
{
    // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
    char dir[] = "/tmp/pcibench_XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    g_dir = dir;
    g_tree = g_dir + "/tree";
    // Stays 1 on every failure below; only a time from both sides sets it to 0.
    int result = 1;
    // A new namespace can still share mount events with the old one. Making all mounts private
    // first keeps the bind over /proc/bus/pci from showing up in the rest of the system.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fprintf(stderr, "inventory_pci_bench: needs root for a private mount namespace\n");
    } else if (mkdir(g_tree.c_str(), 0755) != 0 || !MakeTree(g_tree) ||
               mount(g_tree.c_str(), "/proc/bus/pci", nullptr, MS_BIND, nullptr) != 0) {
        fprintf(stderr, "inventory_pci_bench: cannot lay the fixture tree\n");
    } else {
        CPciConfigList list;
        std::string output;
        CPciConfigList::Build(list, true);
        if (!Lspci(output)) {
            fprintf(stderr, "inventory_pci_bench: lspci failed\n");
        } else if (OurListing(list) != LspciListing(output) || list.Devices().size() != 256) {
            fprintf(stderr, "inventory_pci_bench: the listings differ (%zu functions against lspci's %zu)\n",
                    list.Devices().size(), LspciListing(output).size());
        } else {
            benchmark::Initialize(&argc, argv);
            zqbench::RatioReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            double ours = reporter.Secs("BM_CPciConfigListBuild");
            double peer = reporter.Secs("BM_LspciRun/manual_time");
            if (ours > 0 && peer > 0)
                printf("CPciConfigList::Build / lspci run over 256 functions: %.3f\n", ours / peer);
            else
                printf("CPciConfigList::Build / lspci run: BENCH ERROR, no figure: a side failed or did not run\n");
            result = ours > 0 && peer > 0 ? 0 : 1;
        }
        // MNT_DETACH takes the mount out of the tree at once, even if something still holds a file
        // in it open.
        umount2("/proc/bus/pci", MNT_DETACH);
    }
    // A folder that cannot be removed also turns the exit code to 1, even after a good
    // measurement.
    if (!zqbench::RunChild({"rm", "-rf", "--", dir}).Ok())
        result = 1;
    return result;
}
