// The whole system inside zqsandbox --esp: the real zqkrnl2 with the built
// ovk1000.so as its extension, the simulated firmware behind the device shim,
// .bup packages made with zip from the BIOS fixture maker's small image, and
// the test front end zqclient sending the job.
#pragma once

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BiosFixture.h"
#include "ZqBuildSettings.h"
#include "ZqFwSim.h"
#include "ZqProgram.h"
#include "ZqTestSupport.h"

namespace road {

using zqtest::Bytes;

const char kProfile[] = "/opt/tallvine/romstride/config/romstride.conf";
const char kExtDir[] = "/opt/tallvine/ext";
const char kScript[] = "/opt/tallvine/romstride/device/vahcontrol";
const char kUpd[] = "/tmp/upd";
const char kEvents[] = "/tmp/upd/zq.log";
const char kModuleTrace[] = "/tmp/ovk1000.trc";
const char kServerTrace[] = "/tmp/zqkrnl2.trc";
const char kEsp[] = "/boot/efi";
const char kCapsuleFolder[] = "/boot/efi/EFI/UpdateCapsule";
const char kEfiVars[] = "/tmp/efivars/";
const char kGlobalGuid[] = "8be4df61-93ca-11d2-aa0d-00e098032b8c";

inline std::string Zqkrnl2() { return ZQ_BINARY_DIR "/zqkrnl2/zqkrnl2"; }
inline std::string Zqclient() { return ZQ_BINARY_DIR "/platform/frontend/zqclient"; }

inline std::string Hex(const Bytes& b, const char* pszSeparator = "")
{
    static const char s_szDigits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i)
            s += pszSeparator;
        s += s_szDigits[b[i] >> 4];
        s += s_szDigits[b[i] & 15];
    }
    return s;
}

inline bool InsideWithEsp()
{
    struct statfs sf;
    struct stat esp, boot;
    return getenv("ZQSANDBOX_OUT") != nullptr && statfs("/opt", &sf) == 0 && sf.f_type == TMPFS_MAGIC &&
           stat(kEsp, &esp) == 0 && stat("/boot", &boot) == 0 && esp.st_dev != boot.st_dev &&
           getenv("EFIVARFS_PATH") != nullptr;
}

inline std::string ShutdownLog() { return zqtest::FileText(std::string(getenv("ZQSANDBOX_OUT")) + "/shutdown.log"); }

// An EFI variable of the sandbox's folder without its attributes; exists tells whether it is there.
inline Bytes EfiVar(const char* pszName, bool* pfExists = nullptr)
{
    Bytes b;
    const std::string sPath = std::string(kEfiVars) + pszName + "-" + kGlobalGuid;
    const bool f = access(sPath.c_str(), F_OK) == 0;
    if (f)
        b = zqtest::FileBytes(sPath);
    if (pfExists)
        *pfExists = f;
    return b.size() >= 4 ? Bytes(b.begin() + 4, b.end()) : Bytes();
}

inline void EfiVarSet(const char* pszName, const Bytes& value, uint32_t ulAttributes = 7)
{
    Bytes b;
    zqtest::Put32(b, ulAttributes);
    b.insert(b.end(), value.begin(), value.end());
    ASSERT_TRUE(zqtest::WriteFile(std::string(kEfiVars) + pszName + "-" + kGlobalGuid, b));
}

inline void EfiVarDelete(const char* pszName) { unlink((std::string(kEfiVars) + pszName + "-" + kGlobalGuid).c_str()); }

// The firmware's variables read-only while it lives, as on a machine whose
// efivarfs is mounted read-only: no variable can be written.
class EfiVarsReadOnly {
public:
    explicit EfiVarsReadOnly(bool fOn = true)
    {
        if (!fOn)
            return;
        m_fMounted = mount(kEfiVars, kEfiVars, nullptr, MS_BIND, nullptr) == 0;
        EXPECT_TRUE(m_fMounted) << "bind mount of " << kEfiVars;
        if (m_fMounted) {
            EXPECT_EQ(0, mount(nullptr, kEfiVars, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr));
        }
    }
    ~EfiVarsReadOnly()
    {
        if (m_fMounted) {
            EXPECT_EQ(0, umount(kEfiVars));
        }
    }
    EfiVarsReadOnly(const EfiVarsReadOnly&) = delete;
    EfiVarsReadOnly& operator=(const EfiVarsReadOnly&) = delete;

private:
    bool m_fMounted = false;
};

// The names in the capsule folder, one a line, sorted.
inline std::string CapsuleFolderList() { return zqtest::RunProgram({"ls", kCapsuleFolder}).sOutput; }

// Each text in sText, in this order.
inline void InOrder(const std::string& sText, const std::vector<std::string>& parts)
{
    size_t nPos = 0;
    for (const std::string& s : parts) {
        const size_t nFound = sText.find(s, nPos);
        ASSERT_NE(nFound, std::string::npos) << "'" << s << "' missing after position " << nPos << " in\n" << sText;
        nPos = nFound + s.size();
    }
}

struct PackageFile {
    std::string sName;
    Bytes data;
    std::vector<std::string> attributes;  // each set to "true"
};

// The description of a package: identification, the files with their area
// attributes, and the small image's bytes as its binary element.
inline std::string BupInfo2Xml(const Bytes& binary, const std::vector<PackageFile>& files,
                               const std::string& sPackType = "ROMSTRIDE_680_ARCHIVE")
{
    std::string s = "<bupinfo2>\n"
                    "<manufacturer>Quorvel Technology Solutions (QLT)</manufacturer>\n"
                    "<systemid>D3A1-A</systemid>\n<biosid>V1.2.3.4 R5.6.7</biosid>\n"
                    "<builddate>06-01-2026</builddate>\n<packtype>" +
                    sPackType + "</packtype>\n";
    for (const PackageFile& f : files) {
        s += "<file";
        for (const std::string& a : f.attributes)
            s += " " + a + "=\"true\"";
        s += ">" + f.sName + "</file>\n";
    }
    if (!binary.empty())
        s += "<binary>" + Hex(binary, " ") + "</binary>\n";
    return s + "</bupinfo2>\n";
}

// Zips BupInfo2.xml and the files into kUpd/sName.
inline bool Package(const std::string& sName, const std::string& sXml, const std::vector<PackageFile>& files)
{
    const std::string sScratch = std::string(kUpd) + "/.scratch_" + sName;
    if (zqtest::ProgramRun({"mkdir", "-p", sScratch}) != 0 || !zqtest::WriteFile(sScratch + "/BupInfo2.xml", sXml))
        return false;
    std::vector<std::string> zip = {"zip", "-q", "-X", std::string(kUpd) + "/" + sName, "BupInfo2.xml"};
    for (const PackageFile& f : files) {
        if (!zqtest::WriteFile(sScratch + "/" + f.sName, f.data))
            return false;
        zip.push_back(f.sName);
    }
    const bool fOk = zqtest::ProgramRun(zip, sScratch) == 0;
    zqtest::ProgramRun({"rm", "-rf", sScratch});
    return fOk;
}

// The tags of the simulated firmware that make it the board of the fixture's image.
inline void FirmwareOfTheBoard(zqtest::FwSim& sim, const Bytes& image, const char* pszRunningBiosId)
{
    char sz[64];
    snprintf(sz, sizeof(sz), "flashinfo.4 %02x%02x0000", ZQ_VENDOR_ID_PRIMARY & 0xFF, ZQ_VENDOR_ID_PRIMARY >> 8);
    sim.Set(sz);
    sim.Set("flashinfo.47 -");
    sim.Set("flashinfo.1 a1d30000");  // board 0x0D3A1
    sim.Set("flashinfo.2 41420000");  // variant: sub-function 'A', function 'B'
    sim.Set(std::string("flashinfo.3 ") + pszRunningBiosId);
    Bytes size;
    zqtest::Put32(size, static_cast<uint32_t>(image.size()));
    sim.Set("flashinfo.7 " + Hex(size));
    sim.Set("flashinfo.35 -");  // the running BIOS names no dependency
}

// A program started in the background, its output in a file of /tmp.
struct Proc {
    pid_t pid = -1;
    std::string sOut;
    int nExit = -1;

    std::string Out() const { return zqtest::FileText(sOut); }
    int Wait()
    {
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid) {
            nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid = -1;
        }
        return nExit;
    }
    void Kill()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            Wait();
        }
    }
};

inline Proc Start(const std::string& sProgram, const std::vector<std::string>& args)
{
    static int s_nRun = 0;
    Proc p;
    p.sOut = "/tmp/road" + std::to_string(++s_nRun) + ".out";
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(sProgram.c_str()));
    for (const std::string& s : args)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    p.pid = fork();
    if (p.pid == 0) {
        const int fd = open(p.sOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        execv(sProgram.c_str(), argv.data());
        _exit(127);
    }
    return p;
}

// The sandbox laid out for the real module: profile, extension folder, driver
// control stand-in, trace profiles, an empty update folder and capsule folder,
// the firmware variables as the sandbox made them.
class BiosRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!InsideWithEsp())
            GTEST_SKIP() << "runs only inside zqsandbox --esp";
        zqtest::ProgramRun({"rm", "-rf", kUpd, kCapsuleFolder, kModuleTrace, kServerTrace});
        ASSERT_EQ(0, zqtest::ProgramRun({"mkdir", "-p", std::string(kExtDir) + "/ovk10", kUpd,
                                         "/opt/tallvine/romstride/config", "/opt/tallvine/romstride/device",
                                         "/opt/tallvine/trace"}));
        ASSERT_TRUE(zqtest::WriteFile(kProfile, std::string("[Romstride]\nExtPath=\nExtDir=") + kExtDir +
                                                    "\n\n[Test]\nSkipReboot=0\n\n[ovk1000.so]\nDeviceControl=" +
                                                    kScript + "\n"));
        ASSERT_EQ(0, zqtest::ProgramRun({"cp", ZQ_OVK1000_SO, std::string(kExtDir) + "/ovk10/ovk1000.so"}));
        ASSERT_EQ(0, zqtest::ProgramRun({"cp", std::string(ZQ_VAHCONTROL_DIR) + "/vahcontrol_ok.sh", kScript}));
        ASSERT_TRUE(zqtest::WriteFile("/opt/tallvine/trace/ovk1000.ini",
                                      std::string("[TRACE_SETTINGS]\nTrace=1\nTraceFile=") + kModuleTrace +
                                          "\nTraceLevel=4\n"));
        ASSERT_TRUE(zqtest::WriteFile("/opt/tallvine/trace/zqkrnl2.ini",
                                      std::string("[TRACE_SETTINGS]\nTrace=1\nTraceFile=") + kServerTrace +
                                          "\nTraceLevel=4\n"));
        EfiVarDelete("OsIndications");
        EfiVarDelete("BootNext");
        image = zqbios::SmallImage(recipe);
    }

    // The BIOS package: description with the image as binary, the BIOS file, more files.
    void BiosPackage(const std::string& sName, const Bytes& bios, std::vector<PackageFile> more = {})
    {
        std::vector<PackageFile> files = {{"D3A1-A.ROM", bios, {"BiosUpdate"}}};
        files.insert(files.end(), more.begin(), more.end());
        ASSERT_TRUE(Package(sName, BupInfo2Xml(image, files), files));
    }

    // The server and one client job; the client's output.
    std::string Job(const std::string& sJobLine, int* pnServerExit = nullptr,
                    const std::vector<std::string>& serverArgs = {}, std::function<void(pid_t)> onServer = nullptr,
                    std::string* psServerOut = nullptr)
    {
        Proc server = Start(Zqkrnl2(), serverArgs);
        if (onServer)
            onServer(server.pid);
        Proc client;
        for (int i = 0; i < 100; ++i) {
            usleep(100 * 1000);
            client = Start(Zqclient(), {"--", sJobLine});
            client.Wait();
            // 2 and 4: no server to talk to yet
            if (client.nExit != 2 && client.nExit != 4)
                break;
        }
        int nExit = -1;
        for (int i = 0; i < 600 && server.pid > 0; ++i) {
            int status = 0;
            if (waitpid(server.pid, &status, WNOHANG) == server.pid) {
                server.pid = -1;
                nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            usleep(100 * 1000);
        }
        if (server.pid > 0) {
            server.Kill();
            ADD_FAILURE() << "zqkrnl2 did not end: " << server.Out();
        }
        if (pnServerExit)
            *pnServerExit = nExit;
        if (psServerOut)
            *psServerOut = server.Out();
        return client.Out();
    }

    std::string UpdateJob(const std::string& sMore = "")
    {
        return Job(std::string("-at -arb -d ") + kUpd + " -lf " + kEvents + sMore);
    }

    // The status a failed update ended with, from the server's trace.
    static std::string FailedWith()
    {
        const std::string sTrace = zqtest::FileText(kServerTrace);
        const size_t at = sTrace.rfind("returned error 0x");
        return at == std::string::npos ? "<none>" : sTrace.substr(at + 15, 10);
    }

    Bytes Flash() { return zqtest::FileBytes(sim.StateDir() + "/flash.bin"); }
    std::string Tag39() { return sim.ControlText("get flashinfo.39").substr(0, 16); }

    zqbios::BiosRecipe recipe;
    Bytes image;
    zqtest::FwSim sim;
};

}  // namespace road
