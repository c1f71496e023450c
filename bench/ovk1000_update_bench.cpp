// The BIOS update of ovk1000: a runtime update of a 16 MiB flash through the
// hardware object, the device shim and the simulated firmware (101 progress
// states, as the module's block list counts them), with and without the
// firmware's optimized memory handling (tag 46): bytes through the device per
// image byte, and the time against cp of the same image file. Judging one
// package (description parsed, hexadecimal binary read, image imported, control
// volume analysed) against UEFIFind searching the control file in that image.
// The program runs itself again with the device shim preloaded.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "BiosFixture.h"
#include "CBupInfo.h"
#include "CHardware.h"
#include "CUefiFile.h"
#include "CUefiFirmwareVolume.h"
#include "RatioReporter.h"
#include "ShimWire.h"
#include "ZqBuildSettings.h"

namespace {

using zqbios::Bytes;

const uint32_t kFlash = 16u << 20;
std::string s_sDir, s_sSocket, s_sImage, s_sCopy, s_sSmall, s_sScript;
std::string s_sXml;
pid_t s_pidSim = -1;

std::string Control(const std::string& sCommand)
{
    sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, s_sSocket.c_str(), sizeof(addr.sun_path) - 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::vector<uint8_t> reply;
    uint32_t ulType = 0;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0)
        if (shimwire::SendFrame(fd, shimwire::MSG_CONTROL, sCommand.data(), sCommand.size()))
            shimwire::RecvFrame(fd, ulType, reply);
    if (fd >= 0)
        close(fd);
    return reply.size() > 4 ? std::string(reply.begin() + 4, reply.end()) : std::string();
}

// Request and response bytes the device carried since the last "clear".
double DeviceBytes()
{
    unsigned long long ullRequests = 0, ullRequestBytes = 0, ullResponseBytes = 0;
    sscanf(Control("count").c_str(), "requests=%llu request_bytes=%llu response_bytes=%llu", &ullRequests,
           &ullRequestBytes, &ullResponseBytes);
    return static_cast<double>(ullRequestBytes + ullResponseBytes);
}

bool StartSimulator()
{
    s_sSocket = s_sDir + "/fw.sock";
    s_pidSim = fork();
    if (s_pidSim == 0) {
        // The simulator ends with the benchmark, whatever way that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        unsetenv("LD_PRELOAD");
        execl(ZQFWSIM, ZQFWSIM, "--state", (s_sDir + "/state").c_str(), "--socket", s_sSocket.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500; ++i) {
        struct stat st;
        if (stat(s_sSocket.c_str(), &st) == 0) {
            setenv("ZQ_FWSIM_SOCKET", s_sSocket.c_str(), 1);
            char sz[64];
            snprintf(sz, sizeof(sz), "set flashinfo.4 %02x%02x0000", ZQ_VENDOR_ID_PRIMARY & 0xFF,
                     ZQ_VENDOR_ID_PRIMARY >> 8);
            Control(sz);
            Control("set flash.steps 100");
            // The board, variant and flash size of the image, and a running BIOS
            // older than the image's, so that the firmware takes the image.
            const uint32_t ulSize = kFlash;
            snprintf(sz, sizeof(sz), "set flashinfo.7 %02x%02x%02x%02x", ulSize & 0xFF, (ulSize >> 8) & 0xFF,
                     (ulSize >> 16) & 0xFF, ulSize >> 24);
            for (const char* pszSet : std::initializer_list<const char*>{
                     "set flashinfo.47 -", "set flashinfo.1 a1d30000", "set flashinfo.2 41420000",
                     "set flashinfo.3 01020303050607", "set flashinfo.35 -", sz})
                Control(pszSet);
            return true;
        }
        usleep(10000);
    }
    return false;
}

// The runtime update as the module drives it: images passed, the update
// started, block calls until the firmware ends; the data image goes with every
// call unless the firmware announces the optimized memory handling.
void BM_RuntimeUpdate(benchmark::State& state)
{
    const bool fOptimized = state.range(0) != 0;
    Control(fOptimized ? "set flashinfo.46 01" : "set flashinfo.46 00");
    Bytes image;
    zqbios::ReadFile(s_sImage, image);
    CHardware hw;
    if (!hw.Initialize("/bin/sh", s_sScript.c_str(), "", "/opt/tallvine/share")) {
        state.SkipWithError("hardware object not ready");
        return;
    }
    double dBytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Control("clear");
        state.ResumeTiming();
        if (!hw.PassMultipleImagesFlashUpdate(image.data(), kFlash, nullptr, 0) ||
            hw.UpdateBlockStart(true, eRuntime, false, "") != 1) {
            state.SkipWithError((std::string("update refused: ") + hw.ExtendedTyxoStatus()).c_str());
            break;
        }
        // The first block call goes without the continuation flag.
        bool fContinue = false, fTransfer = true, fFailed = false;
        E_COMPLETION_FLAG eCompletion = E_COMPLETION_FLAG();
        uint16_t usProgress = 0;
        do {
            fFailed = !hw.FlashImageUpdateBlockContinue(false, fTransfer, fContinue, eCompletion, usProgress);
            fTransfer = !fOptimized;
        } while (fContinue && !fFailed);
        if (fFailed) {
            state.SkipWithError((std::string("block call failed: ") + hw.ExtendedTyxoStatus()).c_str());
            break;
        }
        state.PauseTiming();
        dBytes += DeviceBytes();
        // The firmware's flash must hold the image, else the time counts for nothing.
        Bytes flash;
        zqbios::ReadFile(s_sDir + "/state/flash.bin", flash);
        if (flash != image) {
            state.SkipWithError("the flash does not hold the image after the update");
            break;
        }
        unlink((s_sDir + "/state/flash.bin").c_str());
        state.ResumeTiming();
    }
    if (state.iterations() == 0)
        return;
    state.counters["device_bytes_per_image_byte"] =
        dBytes / (static_cast<double>(state.iterations()) * static_cast<double>(kFlash));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFlash);
}

void BM_CpImage(benchmark::State& state)
{
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            unsetenv("LD_PRELOAD");
            execlp("cp", "cp", s_sImage.c_str(), s_sCopy.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("cp failed");
            break;
        }
    }
    Bytes image, copy;
    zqbios::ReadFile(s_sImage, image);
    zqbios::ReadFile(s_sCopy, copy);
    if (copy != image)
        state.SkipWithError("the copy is not the image");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFlash);
}

// The judgement's work on one package description: parse, binary element, import, analysis.
void BM_JudgePackage(benchmark::State& state)
{
    for (auto _ : state) {
        CBupInfo info;
        if (info.BufferLoadFrom(s_sXml.c_str(), static_cast<uint32_t>(s_sXml.size())) != 0) {
            state.SkipWithError("description not parsed");
            break;
        }
        uint32_t ulSize = 0;
        info.TokenContentGetAsBin(CBupInfo::s_szTokenBinary, 0, nullptr, 0, &ulSize);
        UCHAR* p = new UCHAR[ulSize ? ulSize : 1];
        uint32_t ulGot = 0;
        info.TokenContentGetAsBin(CBupInfo::s_szTokenBinary, 0, p, ulSize, &ulGot);
        CUefiFile f;
        f.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), false);
        f.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
        if (f.DataImportNChk(p, ulGot) != EFI_SUCCESS) {
            state.SkipWithError("import failed");
            break;
        }
        CUefiFirmwareVolume fw;
        benchmark::DoNotOptimize(fw.Analyze(f, true));
    }
}

void BM_UefiFind(benchmark::State& state)
{
    for (auto _ : state) {
        const pid_t pid = fork();
        if (pid == 0) {
            unsetenv("LD_PRELOAD");
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("UEFIFind", "UEFIFind", s_sSmall.c_str(), "header", "count", "CB8EDC06D597DF4E85F3C9B410977F53",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) == 127) {
            state.SkipWithError("UEFIFind did not run");
            break;
        }
    }
}

std::string Hex(const Bytes& b)
{
    static const char s_szDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i)
            s += ' ';
        s += s_szDigits[b[i] >> 4];
        s += s_szDigits[b[i] & 15];
    }
    return s;
}

bool Prepare()
{
    char szDir[] = "/tmp/ovk1000bench_XXXXXX";
    if (!mkdtemp(szDir))
        return false;
    s_sDir = szDir;
    mkdir((s_sDir + "/state").c_str(), 0700);
    zqbios::BiosRecipe recipe;
    const Bytes small = zqbios::SmallImage(recipe);
    Bytes image = small;
    image.resize(kFlash, 0xFF);
    s_sImage = s_sDir + "/image.rom";
    s_sCopy = s_sDir + "/copy.rom";
    s_sSmall = s_sDir + "/small.rom";
    s_sScript = s_sDir + "/vahcontrol";
    const std::string sScript = "#!/bin/sh\nexit 0\n";
    if (!zqbios::WriteFile(s_sImage, image) || !zqbios::WriteFile(s_sSmall, small) ||
        !zqbios::WriteFile(s_sScript, Bytes(sScript.begin(), sScript.end())))
        return false;
    chmod(s_sScript.c_str(), 0755);
    s_sXml = "<bupinfo2>\n<biosid>V1.2.3.4 R5.6.7</biosid>\n<packtype>ROMSTRIDE_680_ARCHIVE</packtype>\n"
             "<file BiosUpdate=\"true\">D3A1-A.ROM</file>\n<binary>" +
             Hex(small) + "</binary>\n</bupinfo2>\n";
    return StartSimulator();
}

}  // namespace

BENCHMARK(BM_RuntimeUpdate)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CpImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JudgePackage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UefiFind)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    const char* pszPreload = getenv("LD_PRELOAD");
    if (pszPreload == nullptr || strstr(pszPreload, "libzqdevshim") == nullptr) {
        setenv("LD_PRELOAD", ZQ_DEVSHIM, 1);
        execv("/proc/self/exe", argv);
        perror("ovk1000_update_bench: cannot run itself again");
        return 1;
    }
    if (!Prepare()) {
        fprintf(stderr, "ovk1000_update_bench: cannot prepare the image or start the simulated firmware\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    zqbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A pair with a failed side gives no figure and fails the bench.
    int nRet = 0;
    auto ratio = [&](const char* pszOurs, const char* pszPeer, const char* pszFormat) {
        const double dOurs = reporter.Secs(pszOurs);
        const double dPeer = reporter.Secs(pszPeer);
        if (dOurs > 0 && dPeer > 0) {
            printf(pszFormat, pszOurs, dOurs / dPeer);
        } else {
            fprintf(stderr, "ovk1000_update_bench: %s against %s failed, no figure\n", pszOurs, pszPeer);
            nRet = 1;
        }
    };
    for (const char* pszName : {"BM_RuntimeUpdate/1/iterations:3", "BM_RuntimeUpdate/0/iterations:3"})
        ratio(pszName, "BM_CpImage", "%s / cp of the image: %.1f\n");
    ratio("BM_JudgePackage", "BM_UefiFind", "%s / UEFIFind: %.2f\n");
    if (s_pidSim > 0) {
        kill(s_pidSim, SIGTERM);
        waitpid(s_pidSim, nullptr, 0);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        unsetenv("LD_PRELOAD");
        execlp("rm", "rm", "-rf", "--", s_sDir.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
    return nRet;
}
