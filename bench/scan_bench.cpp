// The BIOS update's package scan (find, check by the stand-in module, select)
// over folders of small real zip packages, against one "unzip -l" per package.
// A run with counting zip/unzip wrappers first on PATH gives the programs
// started per package.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CKrnl2App.h"
#include "Ovk2Status.h"

// Builds zip packages in a temporary folder and times how the application object scans them in
// folders of 10, 25 and 50. The work runs in a fixed order: make the folders, check each scan's
// result, count program starts through PATH wrappers, then run the timed benchmarks and print
// ratios from the times the reporter kept. Everything on disk lies under one root path that must
// be set first and is removed at exit. Application objects are cached per folder size, so the
// checking pass has already installed their modules before timing starts.
extern char** environ;

namespace {

// Keep these ascending and no larger than kPool: main takes the first as the linearity base and
// the last as the largest, and a larger size would make link() fail on a package that was never
// built.
const int kSizes[] = {10, 25, 50};
const int kPool = 50;

// Verdict of the stand-in for every package: the default, a newer complete package.
const char s_szScenario[] = R"({"packages": [{"match": "<biosid>", "verdict": {"sBiosInfo": "NEW"}}]})";

// Set once in main before any path is built. While it is empty, RootRemove does nothing.
std::string s_sRoot;

// Called by nftw for each entry. A nonzero return stops the walk, so the first entry that cannot
// be removed ends the cleanup.
int RemoveEntry(const char* pszPath, const struct stat*, int, struct FTW*)
{
    return remove(pszPath);
}

void RootRemove()
{
    // FTW_DEPTH visits a folder after its contents, since remove() fails on a folder that still
    // has entries. FTW_PHYS keeps the walk from following symbolic links out of the tree.
    if (!s_sRoot.empty())
        nftw(s_sRoot.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// True only if the whole text was written and the close succeeded; a short write counts as
// failure. The mode applies only when the file is created, less the umask.
bool WriteFile(const std::string& sPath, const std::string& sText, mode_t mode = 0644)
{
    const int fd = open(sPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const bool fOk = write(fd, sText.data(), sText.size()) == static_cast<ssize_t>(sText.size());
    // close() stands first so that the descriptor is released even when the write failed.
    return close(fd) == 0 && fOk;
}

// A file that cannot be opened gives an empty string, which CScanApp takes as a missing module
// image.
std::string ReadFile(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Runs a program with an argument list in sDir; output discarded, or drained
// from a pipe with fPipe (as the product reads a listing). Its exit code.
int ProgramRun(const std::vector<std::string>& args, const std::string& sDir = "", bool fPipe = false)
{
    // The pointers refer into args, so args must stay alive and unchanged until the spawn. The
    // closing null ends the list.
    std::vector<char*> argv;
    for (const std::string& s : args)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    int fds[2] = {-1, -1};
    // With close-on-exec the child keeps neither pipe end itself, only the copy that adddup2 makes
    // as its standard output.
    if (fPipe && pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (fPipe)
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (!sDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, sDir.c_str());
    pid_t pid = -1;
    // The PATH of this process decides which program is found, and environ passes it on; CCounter
    // relies on both. The result is an error number, not -1 with errno.
    const int err = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (fPipe) {
        // Our write end must go first: while it is open, read() would never report the end of the
        // output and the loop below would hang.
        close(fds[1]);
        char buf[4096];
        while (err == 0 && read(fds[0], buf, sizeof(buf)) > 0) {
        }
        close(fds[0]);
    }
    // No child exists after a failed spawn, so there is nothing to wait for.
    if (err != 0)
        return -1;
    int status = 0;
    // Waiting comes after the draining; the other way round, a child blocked on a full pipe would
    // never exit.
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code and counts as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The number is padded to four digits, so 7 gives R1.00.0007.bup and name order equals number
// order.
std::string PackageName(int i)
{
    char sz[32];
    snprintf(sz, sizeof(sz), "R1.00.%04d.bup", i);
    return sz;
}

// Build dates rise with the number, so the last package of a folder is the newest.
std::string BuildDate(int i)
{
    char sz[16];
    // Months of 28 days keep each date valid: 27 gives 01-28-2024, 28 gives 02-01-2024 and 49, the
    // last of the pool, gives 02-22-2024.
    snprintf(sz, sizeof(sz), "%02d-%02d-2024", 1 + i / 28, 1 + i % 28);
    return sz;
}

// Writes the two members into a scratch folder of its own and zips them from inside it, so that
// the archive holds bare file names. The archive path is absolute and so still holds after the
// change of folder.
bool PackageMake(const std::string& sPool, int i)
{
    const std::string sScratch = s_sRoot + "/scratch" + std::to_string(i);
    if (mkdir(sScratch.c_str(), 0700) != 0)
        return false;
    const std::string sInfo = "<bupinfo2>\n<biosid>R1.00." + std::to_string(i) + "</biosid>\n<builddate>" +
                              BuildDate(i) + "</builddate>\n<packtype>ROMSTRIDE_680_ARCHIVE</packtype>\n</bupinfo2>\n";
    std::string sImage(4096, '\0');
    // Mixing in the package number makes the images differ: package 1 starts with the bytes 1,
    // 132, 7 (263 & 0xff).
    for (size_t k = 0; k < sImage.size(); ++k)
        sImage[k] = static_cast<char>((k * 131 + static_cast<size_t>(i)) & 0xff);
    const bool fOk = WriteFile(sScratch + "/BupInfo2.xml", sInfo) && WriteFile(sScratch + "/BIOS.UPD", sImage) &&
                     ProgramRun({"zip", "-q", "-X", sPool + "/" + PackageName(i), "BupInfo2.xml", "BIOS.UPD"},
                                sScratch) == 0;
    // Removes the scratch folder whether or not the zip succeeded.
    nftw(sScratch.c_str(), RemoveEntry, 4, FTW_DEPTH | FTW_PHYS);
    return fOk;
}

// Only forms the name; FoldersMake creates the folder, and the scan, the job line and the baseline
// all refer to it through here.
std::string UpdateFolder(int n) { return s_sRoot + "/upd" + std::to_string(n); }

// A pool of packages built once; each update folder links the first n of them.
bool FoldersMake()
{
    const std::string sPool = s_sRoot + "/pool";
    if (mkdir(sPool.c_str(), 0700) != 0)
        return false;
    for (int i = 0; i < kPool; ++i)
        if (!PackageMake(sPool, i))
            return false;
    for (int n : kSizes) {
        const std::string sUpd = UpdateFolder(n);
        if (mkdir(sUpd.c_str(), 0700) != 0)
            return false;
        // Hard links work because pool and folder share one root. The folder of 10 gets packages 0
        // to 9, so its newest is number 9, as ScanAgrees expects.
        for (int i = 0; i < n; ++i)
            if (link((sPool + "/" + PackageName(i)).c_str(), (sUpd + "/" + PackageName(i)).c_str()) != 0)
                return false;
    }
    return true;
}

// The application object as the task loop leaves it before a BIOS update job:
// a private copy of the stand-in module installed, the job line taken over.
struct CScanApp {
    CKrnl2App app;
    // Stays false if any step of the constructor fails; ScanAgrees reads it before the first scan.
    bool fReady = false;

    explicit CScanApp(int n)
    {
        const std::string sDir = s_sRoot + "/app" + std::to_string(n);
        const std::string sModDir = sDir + "/ovk10";
        const std::string sImage = ReadFile(ZQ_BINARY_DIR "/platform/fake_module/ovk10/ovk1000.so");
        // The checks run left to right and stop at the first failure, so the module path is never
        // set to a file that was not written.
        if (sImage.empty() || mkdir(sDir.c_str(), 0700) != 0 || mkdir(sModDir.c_str(), 0700) != 0 ||
            !WriteFile(sModDir + "/ovk1000.so", sImage, 0755) || !WriteFile(sModDir + "/ovk1000.json", s_szScenario))
            return;
        app.m_Ovk.BinaryPathSet((sModDir + "/ovk1000.so").c_str());
        app.m_Ovk.ProfileSetFromBinary(sDir.c_str());
        app.m_csTempDir = sDir.c_str();
        // Install, module query and job line depend on this order, and a failure skips the rest.
        fReady = !MscOvk2Failed(app.m_Ovk.Install()) && !MscOvk2Failed(app.m_Ovk.GetModuleInfo()) &&
                 app.JobCommandLineParse(("-at -d " + UpdateFolder(n)).c_str());
    }
};

// Keyed by package count. The entries live until exit, so repeated scans reuse one installed
// module.
std::map<int, std::unique_ptr<CScanApp>> s_apps;

CScanApp& AppFor(int n)
{
    // operator[] adds an empty pointer for a new size, which the test below fills. An object that
    // failed to get ready is kept too and not tried again.
    std::unique_ptr<CScanApp>& p = s_apps[n];
    if (!p)
        p.reset(new CScanApp(n));
    return *p;
}

struct CScanResult {
    // The results start as invalid, so a scan without selection leaves eSelect at FC_INVALID.
    CKrnl2App::E_FILE_CHECK eCheck = CKrnl2App::FC_INVALID;
    CKrnl2App::E_FILE_CHECK eSelect = CKrnl2App::FC_INVALID;
    size_t nCandidates = 0;
    std::string sSelected;
};

// Finds and checks first, then selects from the candidates that step filled. It does not look at
// fReady; ScanAgrees does that beforehand.
CScanResult Scan(int n, bool fSelect = true)
{
    CScanApp& a = AppFor(n);
    const std::string sUpd = UpdateFolder(n);
    CScanResult r;
    std::vector<CBupAssessmentEx> candidates;
    r.eCheck = a.app.UpdateFilesFindAndCheck(sUpd.c_str(), "", candidates);
    r.nCandidates = candidates.size();
    if (fSelect) {
        CBupAssessmentEx selected;
        r.eSelect = a.app.UpdateFileSelect(sUpd.c_str(), candidates, selected);
        // Copies the name into the result, because selected ends with this block.
        r.sSelected = static_cast<PCSTR>(selected.m_csName);
    }
    return r;
}

// For 10 packages this wants both steps valid, 10 candidates and R1.00.0009.bup selected. Any
// difference is printed with the values found.
bool ScanAgrees(int n)
{
    if (!AppFor(n).fReady) {
        fprintf(stderr, "%d packages: the stand-in module could not be installed\n", n);
        return false;
    }
    const CScanResult r = Scan(n);
    const bool fOk = r.eCheck == CKrnl2App::FC_VALID && r.eSelect == CKrnl2App::FC_VALID &&
                     r.nCandidates == static_cast<size_t>(n) && r.sSelected == PackageName(n - 1);
    if (!fOk)
        fprintf(stderr, "%d packages: check %s, %zu usable, select %s '%s' (expected %s)\n", n,
                CKrnl2App::FileCheck2Str(r.eCheck), r.nCandidates, CKrnl2App::FileCheck2Str(r.eSelect),
                r.sSelected.c_str(), PackageName(n - 1).c_str());
    return fOk;
}

std::vector<std::string> PackagePaths(int n)
{
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i)
        paths.push_back(UpdateFolder(n) + "/" + PackageName(i));
    return paths;
}

void BM_Scan(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    // One iteration is a whole folder including the selection, so main divides by n to get the
    // time per package.
    for (auto _ : state)
        benchmark::DoNotOptimize(Scan(n).nCandidates);
    state.counters["packages"] = n;
}

void BM_UnzipList(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    // Built outside the timed loop, so that only the program runs are measured.
    const std::vector<std::string> paths = PackagePaths(n);
    int nFailed = 0;
    for (auto _ : state)
        for (const std::string& sPath : paths)
            nFailed += ProgramRun({"unzip", "-l", sPath}, "", true) != 0;
    // A run marked as failed is left out by RatioReporter, and its ratio is then not printed.
    if (nFailed != 0)
        state.SkipWithError("unzip -l failed");
    state.counters["packages"] = n;
}

// Returns the first executable match in PATH order, or an empty string. An empty PATH entry means
// the current folder.
std::string ProgramFind(const char* pszName)
{
    const char* pszPath = getenv("PATH");
    std::stringstream dirs(pszPath != nullptr ? pszPath : "/usr/bin:/bin");
    std::string sDir;
    while (std::getline(dirs, sDir, ':')) {
        const std::string s = (sDir.empty() ? "." : sDir) + "/" + pszName;
        if (access(s.c_str(), X_OK) == 0)
            return s;
    }
    return "";
}

// zip and unzip wrappers that note each start in one log, then run the real program.
struct CCounter {
    std::string sDir;
    std::string sLog;
    // The PATH from before the wrappers, put back after each count.
    std::string sPath;
    bool fReady = false;

    CCounter()
    {
        sDir = s_sRoot + "/wrap";
        sLog = s_sRoot + "/starts.log";
        if (mkdir(sDir.c_str(), 0700) != 0)
            return;
        fReady = true;
        for (const char* pszName : {"zip", "unzip"}) {
            // Must be looked up while PATH is still the original; with the wrapper folder in
            // front, a script would start itself.
            const std::string sReal = ProgramFind(pszName);
            // exec replaces the shell, so the caller gets the real program's exit code, and "$@"
            // keeps arguments with spaces whole.
            const std::string sScript = "#!/bin/sh\necho " + std::string(pszName) + " >> '" + sLog + "'\nexec '" +
                                        sReal + "' \"$@\"\n";
            fReady = fReady && !sReal.empty() && WriteFile(sDir + "/" + pszName, sScript, 0755);
        }
        const char* pszPath = getenv("PATH");
        sPath = pszPath != nullptr ? pszPath : "/usr/bin:/bin";
    }

    struct CStarts {
        int nZip = 0;
        int nUnzip = 0;
    };

    template <class F>
    CStarts Count(F run)
    {
        CStarts starts;
        // Empties the log so that the starts of an earlier count are not added in; the scripts
        // append to it.
        WriteFile(sLog, "");
        setenv("PATH", (sDir + ":" + sPath).c_str(), 1);
        run();
        // Restored before the log is read, and so before the timed benchmarks, which then run
        // without the wrapper shells.
        setenv("PATH", sPath.c_str(), 1);
        std::istringstream lines(ReadFile(sLog));
        std::string sLine;
        while (std::getline(lines, sLine)) {
            // Whole lines are compared, so an unzip line does not also count as zip.
            starts.nZip += sLine == "zip";
            starts.nUnzip += sLine == "unzip";
        }
        return starts;
    }
};

// Keeps the time per iteration of every run, by name and argument, so that
// the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // The key is name and argument, such as Scan/10, without the iteration suffix. The
        // accumulated time is a total: 2 iterations in 0.8 s store 0.4 s.
        for (const auto& r : runs)
            if (r.iterations > 0 && !r.error_occurred)
                m_secs[r.run_name.function_name + "/" + r.run_name.args] = r.real_accumulated_time / static_cast<double>(r.iterations);
        ConsoleReporter::ReportRuns(runs);
    }
    // Gives 0.0 for a benchmark that was filtered out or failed; main then leaves out the lines
    // that need it.
    double Secs(const std::string& name) const
    {
        auto it = m_secs.find(name);
        return it == m_secs.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> m_secs;
};

}  // namespace

int main(int argc, char** argv)
{
    // A writable array, because mkdtemp replaces the X characters in place.
    char szRoot[] = "/tmp/scan_bench.XXXXXX";
    if (mkdtemp(szRoot) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    s_sRoot = szRoot;
    // Registered before the first package is built, so that the failing returns below clean up as
    // well.
    atexit(RootRemove);
    if (!FoldersMake()) {
        fprintf(stderr, "packages could not be built with zip in %s\n", szRoot);
        return 1;
    }
    bool fOk = true;
    // ScanAgrees stands before fOk so that each size is checked and reported even after one has
    // failed.
    for (int n : kSizes)
        fOk = ScanAgrees(n) && fOk;

    CCounter counter;
    CCounter::CStarts scanStarts, selectStarts, listStarts;
    const int nMax = kSizes[sizeof(kSizes) / sizeof(kSizes[0]) - 1];
    if (counter.fReady) {
        // Declared outside the lambdas because the selection count works on the candidates that
        // the scan count filled.
        std::vector<CBupAssessmentEx> candidates;
        CScanApp& a = AppFor(nMax);
        const std::string sUpd = UpdateFolder(nMax);
        scanStarts = counter.Count([&] { a.app.UpdateFilesFindAndCheck(sUpd.c_str(), "", candidates); });
        selectStarts = counter.Count([&] {
            CBupAssessmentEx selected;
            a.app.UpdateFileSelect(sUpd.c_str(), candidates, selected);
        });
        listStarts = counter.Count([&] {
            for (const std::string& sPath : PackagePaths(nMax))
                ProgramRun({"unzip", "-l", sPath}, "", true);
        });
    } else {
        fprintf(stderr, "counting wrappers could not be set up\n");
        fOk = false;
    }

    for (int n : kSizes) {
        // A few fixed iterations: every one starts a few hundred processes.
        benchmark::RegisterBenchmark("Scan", BM_Scan)->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(2);
        benchmark::RegisterBenchmark("UnzipList", BM_UnzipList)->Arg(n)->Unit(benchmark::kMillisecond)->Iterations(2);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    printf("\nPackage scan (find, module check, selection) of BIOS update folders: results %s\n",
           fOk ? "as expected (every package usable, the newest selected)" : "NOT as expected");
    if (counter.fReady) {
        printf("Programs started for %d packages:\n", nMax);
        printf("  scan and check: %d unzip, %d zip = %.2f unzip + %.2f zip per package\n", scanStarts.nUnzip,
               scanStarts.nZip, scanStarts.nUnzip / static_cast<double>(nMax),
               scanStarts.nZip / static_cast<double>(nMax));
        printf("  selection (selected package judged once more): %d unzip, %d zip\n", selectStarts.nUnzip,
               selectStarts.nZip);
        printf("  baseline: %d unzip -l = %.2f per package\n", listStarts.nUnzip,
               listStarts.nUnzip / static_cast<double>(nMax));
    }
    printf("\nScan time / one 'unzip -l' per package (time per package):\n");
    for (int n : kSizes) {
        const std::string sArg = "/" + std::to_string(n);
        const double dScan = reporter.Secs("Scan" + sArg), dList = reporter.Secs("UnzipList" + sArg);
        if (dScan > 0 && dList > 0)
            printf("  %2d packages: ratio %5.2f, scan %7.3f ms per package, unzip -l %7.3f ms per package\n", n,
                   dScan / dList, dScan * 1e3 / n, dList * 1e3 / n);
    }
    const std::string sFirst = "/" + std::to_string(kSizes[0]), sLast = "/" + std::to_string(nMax);
    const double dFirst = reporter.Secs("Scan" + sFirst), dLast = reporter.Secs("Scan" + sLast);
    // With 0.25 s for 10 packages and 1.0 s for 50, this is 0.020 / 0.025 = 0.80; a value below 1
    // shows fixed costs spread over more packages.
    if (dFirst > 0 && dLast > 0)
        printf("Linearity: time per package at %d / at %d packages = %.2f (1.00: linear)\n", nMax, kSizes[0],
               (dLast / nMax) / (dFirst / kSizes[0]));
    // With the same times, (1.0 - 0.25) * 1000 / 40 gives 18.75 ms for each further package.
    if (dFirst > 0 && dLast > 0)
        printf("  each package beyond %d adds %.3f ms (the selection's second check is a fixed part)\n", kSizes[0],
               (dLast - dFirst) * 1e3 / (nMax - kSizes[0]));
    // The exit code tells whether the results and the wrapper setup were right; the times do not
    // affect it.
    return fOk ? 0 : 1;
}
