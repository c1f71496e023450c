#include "IpmiSim.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zqtest {

std::vector<std::string> IpmiSimDefaultControllers()
{
    return {
        "mc_setbmc 0x20",
        "mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02",
        "sel_enable 0x20 1000 0x0a",
        "mc_enable 0x20",
        "mc_add 0x30 0 no-device-sdrs 0x24 1 2 0x9f 0x1291 0xf03",
        "mc_enable 0x30",
    };
}

namespace {
int RemoveEntry(const char* pszPath, const struct stat*, int, struct FTW*)
{
    remove(pszPath);
    return 0;
}

bool MakeFolder(std::string& sPath)
{
    char szTemplate[] = "/tmp/zq_ipmisim_XXXXXX";
    if (mkdtemp(szTemplate) == nullptr)
        return false;
    sPath = szTemplate;
    return true;
}

bool WriteLines(const std::string& sPath, const std::vector<std::string>& lines)
{
    std::ofstream f(sPath, std::ios::trunc);
    for (const std::string& s : lines)
        f << s << "\n";
    return static_cast<bool>(f);
}
} // namespace

bool IpmiSim::Start(const IpmiSimConfig& config)
{
    Stop();
    m_lease = new IpmiAddressLease(config.bIpv6);
    if (!m_lease->Valid() || !MakeFolder(m_sFolder))
        return false;
    m_sAddress = m_lease->Address();
    m_serialPort = config.serialPort;

    std::vector<std::string> lan = {"name \"zq\"", "set_working_mc 0x20", "  startlan 1",
                                    "    addr " + m_sAddress + " 623",
                                    "    priv_limit " + config.sPrivilegeLimit};
    for (const char* priv : {"callback", "user", "operator", "admin"})
        lan.push_back(std::string("    allowed_auths_") + priv + " " + config.sAuths);
    lan.push_back("    guid a123456789abcdefa123456789abcdef");
    lan.push_back("  endlan");
    if (config.serialPort != 0)
        lan.push_back("  serial 15 " + m_sAddress + " " + std::to_string(config.serialPort) + " codec VM");
    lan.push_back("  user 1 true \"\" \"\" user 10 " + config.sAuths);
    for (const IpmiSimUser& u : config.users)
        lan.push_back("  user " + std::to_string(u.iNumber) + " true \"" + u.sName + "\" \"" + u.sPassword + "\" " +
                      u.sPrivilege + " 10 " + config.sAuths);
    lan.insert(lan.end(), config.lanLines.begin(), config.lanLines.end());
    if (config.bOem) {
        const std::string sOem = m_sFolder + "/oem";
        if (mkdir(sOem.c_str(), 0700) != 0 || !WriteLines(sOem + "/script.txt", config.oemScript) ||
            !WriteLines(sOem + "/configspace.txt", config.configSpace) ||
            !WriteLines(sOem + "/standard.txt", config.standard))
            return false;
        lan.push_back(std::string("loadlib \"") + ZQ_IPMISIM_OEM_SO + "\" \"" + sOem + "\"");
    }

    std::vector<std::string> cmds = config.commands.empty() ? IpmiSimDefaultControllers() : config.commands;
    cmds.insert(cmds.end(), config.moreCommands.begin(), config.moreCommands.end());

    const std::string sState = m_sFolder + "/state";
    if (mkdir(sState.c_str(), 0700) != 0 || !WriteLines(m_sFolder + "/lan.conf", lan) ||
        !WriteLines(m_sFolder + "/cmds", cmds))
        return false;

    const std::string sConf = m_sFolder + "/lan.conf", sCmds = m_sFolder + "/cmds", sLog = m_sFolder + "/sim.log";
    m_pid = fork();
    if (m_pid == 0) {
        int fd = open(sLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        int fdNull = open("/dev/null", O_RDONLY);
        if (fdNull >= 0)
            dup2(fdNull, 0);
        // No preloads of the test process reach the simulator.
        unsetenv("LD_PRELOAD");
        execlp("ipmi_sim", "ipmi_sim", "-c", sConf.c_str(), "-f", sCmds.c_str(), "-s", sState.c_str(), "-n",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    if (m_pid < 0)
        return false;
    // Bounded by the clock, not by a count of sleeps: under platform/timewarp the sleeps are shortened.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (UdpPortBound(m_lease->Number(), 623))
            return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string IpmiSim::Log() const
{
    std::ifstream f(m_sFolder + "/sim.log");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::vector<std::string> IpmiSim::Journal() const
{
    std::vector<std::string> lines;
    std::ifstream f(m_sFolder + "/oem/journal.txt");
    std::string s;
    while (std::getline(f, s))
        lines.push_back(s);
    return lines;
}

void IpmiSim::Stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        bool bReaped = false;
        for (int i = 0; i < 40 && !bReaped; ++i) {
            bReaped = waitpid(m_pid, &status, WNOHANG) == m_pid;
            if (!bReaped)
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        if (!bReaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
    }
    m_pid = -1;
    if (!m_sFolder.empty()) {
        nftw(m_sFolder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        m_sFolder.clear();
    }
    delete m_lease;
    m_lease = nullptr;
}

} // namespace zqtest
