// SPD decoding: the SPD views against `decode-dimms -x` over the same files,
// 100 generated DDR3 and 100 DDR4 images written as hex dumps. Our side reads
// each file, parses the dump and decodes and formats the fields both give; the
// peer (a Perl process) does the same and prints its whole report. The outputs
// are checked equal on those fields before anything is timed. decode-dimms is
// started from a small process forked before the benchmark grows.
// Prints the time ratio for the whole run and the time per image of each side.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "SpdPeerFields.h"

namespace {
const unsigned kPerType = 100;

// A process forked at start that runs programs on request: "output path, then
// the arguments", NUL-separated; it answers with the exit status.
class Spawner {
public:
    bool Start()
    {
        int req[2], resp[2];
        if (pipe(req) != 0 || pipe(resp) != 0)
            return false;
        m_pid = fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            close(req[1]);
            close(resp[0]);
            Serve(req[0], resp[1]);
            _exit(0);
        }
        close(req[0]);
        close(resp[1]);
        m_req = req[1];
        m_resp = resp[0];
        return true;
    }
    ~Spawner()
    {
        if (m_pid > 0) {
            close(m_req);
            close(m_resp);
            waitpid(m_pid, nullptr, 0);
        }
    }
    int Run(const std::string& output, const std::vector<std::string>& args)
    {
        std::string msg = output + '\0';
        for (const std::string& a : args)
            msg += a + '\0';
        const uint32_t n = static_cast<uint32_t>(msg.size());
        int status = -1;
        if (write(m_req, &n, sizeof(n)) != sizeof(n) || write(m_req, msg.data(), n) != static_cast<ssize_t>(n) ||
            read(m_resp, &status, sizeof(status)) != sizeof(status))
            return -1;
        return status;
    }

private:
    static bool ReadAll(int fd, void* p, size_t n)
    {
        char* c = static_cast<char*>(p);
        while (n > 0) {
            const ssize_t r = read(fd, c, n);
            if (r <= 0)
                return false;
            c += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    static void Serve(int in, int out)
    {
        for (;;) {
            uint32_t n = 0;
            if (!ReadAll(in, &n, sizeof(n)))
                return;
            std::vector<char> msg(n);
            if (!ReadAll(in, msg.data(), n))
                return;
            std::vector<char*> argv;
            for (size_t at = 0; at < n; at += strlen(&msg[at]) + 1)
                argv.push_back(&msg[at]);
            const char* output = argv.front();
            argv.erase(argv.begin());
            argv.push_back(nullptr);
            int status = -1;
            const pid_t pid = fork();
            if (pid == 0) {
                const int fd = open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
                const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
                if (fd < 0 || null < 0 || dup2(fd, 1) < 0 || dup2(null, 2) < 0)
                    _exit(126);
                execvp(argv[0], argv.data());
                _exit(127);
            }
            int ws = 0;
            if (pid > 0 && waitpid(pid, &ws, 0) == pid && WIFEXITED(ws))
                status = WEXITSTATUS(ws);
            if (write(out, &status, sizeof(status)) != sizeof(status))
                return;
        }
    }

    pid_t m_pid = -1;
    int m_req = -1;
    int m_resp = -1;
};

Spawner g_spawner;
std::string g_dir;
std::vector<std::string> g_files;

std::string FileText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The bytes of an "offset b0 ... b15" hex dump.
std::vector<unsigned char> ParseDump(const std::string& text)
{
    std::vector<unsigned char> b;
    b.reserve(1024);
    const char* p = text.c_str();
    while (*p != 0) {
        char* end = nullptr;
        strtoul(p, &end, 16);  // the offset
        p = end;
        while (*p == ' ') {
            const unsigned long v = strtoul(p, &end, 16);
            if (end == p)
                break;
            b.push_back(static_cast<unsigned char>(v));
            p = end;
        }
        while (*p != 0 && *p != '\n')
            ++p;
        if (*p == '\n')
            ++p;
    }
    return b;
}

// Reads, parses, decodes and formats one file; the fields.
spdtest::Fields DecodeFile(const std::string& path)
{
    std::vector<unsigned char> image = ParseDump(FileText(path));
    image.resize(1024, 0);
    return spdtest::PeerFields(image.data());
}

bool Prepare()
{
    char dir[] = "/tmp/spd_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return false;
    g_dir = dir;
    for (unsigned i = 0; i < 2 * kPerType; ++i) {
        spdtest::Image b = i < kPerType ? spdtest::Ddr3Image(i) : spdtest::Ddr4Image(i);
        // Valid CRCs throughout: decode-dimms -x stops at a bad one.
        if (i < kPerType) {
            spdtest::PutCrc(b, 0, (b[0] & 0x80) ? 117 : 126, 126);
        } else {
            spdtest::PutCrc(b, 0, 126, 126);
            spdtest::PutCrc(b, 128, 126, 254);
        }
        const std::string path = g_dir + "/spd" + std::to_string(i) + ".hex";
        std::ofstream f(path);
        f << spdtest::HexDump(b);
        if (!f)
            return false;
        g_files.push_back(path);
    }
    return true;
}

std::vector<std::string> DecodeDimmsArgs()
{
    std::vector<std::string> args = {"decode-dimms", "-x"};
    args.insert(args.end(), g_files.begin(), g_files.end());
    return args;
}

// Both outputs equal on the fields both give, before any time counts.
bool OutputsEqual()
{
    const std::string out = g_dir + "/decode-dimms.txt";
    if (g_spawner.Run(out, DecodeDimmsArgs()) != 0) {
        fprintf(stderr, "decode-dimms failed\n");
        return false;
    }
    const auto dimms = spdtest::ReadDecodeDimms(FileText(out));
    if (dimms.size() != g_files.size()) {
        fprintf(stderr, "decode-dimms decoded %zu of %zu files\n", dimms.size(), g_files.size());
        return false;
    }
    for (size_t i = 0; i < g_files.size(); ++i) {
        const std::string diff = spdtest::FirstDifference(DecodeFile(g_files[i]), dimms[i]);
        if (!diff.empty()) {
            fprintf(stderr, "%s differs: %s\n", g_files[i].c_str(), diff.c_str());
            return false;
        }
    }
    return true;
}

void BM_SpdViews(benchmark::State& state)
{
    for (auto _ : state)
        for (const std::string& f : g_files) {
            spdtest::Fields fields = DecodeFile(f);
            benchmark::DoNotOptimize(fields.data());
        }
}

void BM_DecodeDimms(benchmark::State& state)
{
    const std::vector<std::string> args = DecodeDimmsArgs();
    for (auto _ : state)
        if (g_spawner.Run("/dev/null", args) != 0)
            state.SkipWithError("decode-dimms failed");
}

BENCHMARK(BM_SpdViews)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeDimms)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
}  // namespace

int main(int argc, char** argv)
{
    if (!g_spawner.Start() || !Prepare()) {
        fprintf(stderr, "cannot prepare the images\n");
        return 1;
    }
    if (!OutputsEqual())
        return 1;
    benchmark::Initialize(&argc, argv);
    zqbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ours = reporter.Secs("BM_SpdViews/real_time"),
                 theirs = reporter.Secs("BM_DecodeDimms/min_time:2.000/real_time");
    if (ours > 0 && theirs > 0) {
        const double n = 2.0 * kPerType;
        printf("\nSPD views / decode-dimms -x over %u DDR3 and %u DDR4 files (below 1: ours is faster):\n", kPerType,
               kPerType);
        printf("  whole run   %.4f  (%.3f ms / %.1f ms)\n", ours / theirs, ours * 1e3, theirs * 1e3);
        printf("  per image   %.2f us / %.2f us\n", ours / n * 1e6, theirs / n * 1e6);
    }
    benchmark::Shutdown();
    std::vector<std::string> rm = {"rm", "-rf", "--", g_dir};
    g_spawner.Run("/dev/null", rm);
    return 0;
}
