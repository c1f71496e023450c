/*
 * Runs one ipmi_sim process per IpmiSim object and proves that the ports it should serve are
 * really its own. Start retries StartOnLease, which leases an address, writes the configuration
 * into a temporary folder, forks the simulator and polls PortOwnership. That check compares socket
 * inodes from the kernel's /proc/net tables with those in the process's fd folder. Lease, folder
 * and process belong together: Stop ends the process first, then deletes the folder, then gives
 * the lease back. Error text outlives Stop, so Log can still explain a start that was given up.
 */
#include "IpmiSim.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <iterator>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace zqtest {

// Used when the configuration names no commands of its own. The BMC address 0x20 matches the
// set_working_mc line that StartOnLease writes, and each controller is added before it is enabled.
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
// Callback for nftw in Stop. It returns 0 even when remove fails, because any other value would
// end the walk and leave the remaining entries behind.
int RemoveEntry(const char* pszPath, const struct stat*, int, struct FTW*)
{
    remove(pszPath);
    return 0;
}

bool MakeFolder(std::string& sPath)
{
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal. The folder it makes is open to its owner only.
    char szTemplate[] = "/tmp/zq_ipmisim_XXXXXX";
    if (mkdtemp(szTemplate) == nullptr)
        return false;
    sPath = szTemplate;
    return true;
}

// An empty list still creates an empty file, so the OEM files exist even when a test gives no
// lines for them. A file that cannot be opened leaves the stream failed and yields false.
bool WriteLines(const std::string& sPath, const std::vector<std::string>& lines)
{
    std::ofstream f(sPath, std::ios::trunc);
    for (const std::string& s : lines)
        f << s << "\n";
    return static_cast<bool>(f);
}

// The inodes of the sockets in /proc/net/<table> (udp, udp6, tcp, tcp6) bound
// to the loopback address of lease n (0: ::1) and port; for TCP the listening
// ones only.
std::vector<unsigned long> BoundInodes(const char* pszTable, int n, unsigned port)
{
    const std::string sWant = zqtest::ProcNetLoopbackAddress(n, port);
    const bool bTcp = strncmp(pszTable, "tcp", 3) == 0;
    std::vector<unsigned long> inodes;
    std::ifstream f(std::string("/proc/net/") + pszTable);
    std::string sLine;
    // The first line of the table holds the column titles.
    std::getline(f, sLine);
    while (std::getline(f, sLine)) {
        std::istringstream in(sLine);
        std::string sSlot, sLocal, sRemote, sState, sQueues, sTimer, sRetransmits, sUid, sTimeout;
        unsigned long inode = 0;
        // The inode is the tenth column, so the nine before it are read only to get past them. A
        // line that is too short or has no number there is skipped.
        if (!(in >> sSlot >> sLocal >> sRemote >> sState >> sQueues >> sTimer >> sRetransmits >> sUid >> sTimeout >>
              inode))
            continue;
        // State 0A is LISTEN. Without that test, established connections on the same local port
        // would count too. UDP sockets do not listen, so their state is ignored, and inode 0
        // identifies no socket.
        if (strcasecmp(sLocal.c_str(), sWant.c_str()) == 0 && (!bTcp || sState == "0A") && inode != 0)
            inodes.push_back(inode);
    }
    return inodes;
}

// The socket inodes that process pid holds open.
std::vector<unsigned long> SocketsOf(pid_t pid)
{
    std::vector<unsigned long> inodes;
    const std::string sFolder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* pDir = opendir(sFolder.c_str());
    // A process that has gone, or whose fd folder may not be read, yields an empty list, the same
    // as one without sockets.
    if (pDir == nullptr)
        return inodes;
    while (const dirent* pEntry = readdir(pDir)) {
        char szLink[64];
        const ssize_t len = readlink((sFolder + "/" + pEntry->d_name).c_str(), szLink, sizeof(szLink) - 1);
        // The entries "." and ".." are no links, so readlink fails on them and they are passed
        // over here.
        if (len <= 0)
            continue;
        // readlink writes no terminator; the buffer was passed one byte short to leave room for
        // it.
        szLink[len] = '\0';
        unsigned long inode = 0;
        if (sscanf(szLink, "socket:[%lu]", &inode) == 1)
            inodes.push_back(inode);
    }
    closedir(pDir);
    return inodes;
}

// ", pid N: command line (folder)" of a process that holds the socket, or "".
std::string SocketHolder(unsigned long inode)
{
    DIR* pProc = opendir("/proc");
    if (pProc == nullptr)
        return "";
    std::string sHolder;
    while (const dirent* pEntry = readdir(pProc)) {
        const pid_t pid = static_cast<pid_t>(atoi(pEntry->d_name));
        // atoi gives 0 for names such as "net" or "self", which leaves just the process folders.
        if (pid <= 0)
            continue;
        const std::vector<unsigned long> held = SocketsOf(pid);
        if (std::find(held.begin(), held.end(), inode) == held.end())
            continue;
        std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline");
        std::string sArgs((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The kernel separates the arguments in cmdline with zero bytes; as spaces they make one
        // readable line.
        std::replace(sArgs.begin(), sArgs.end(), '\0', ' ');
        char szCwd[256] = "";
        const ssize_t len =
            readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), szCwd, sizeof(szCwd) - 1);
        // A failed readlink returns -1, which must not become an index; the folder is then shown
        // as empty.
        szCwd[len > 0 ? len : 0] = '\0';
        sHolder = ", pid " + std::to_string(pid) + ": " + sArgs.substr(0, 200) + " (in " + szCwd + ")";
        break;
    }
    closedir(pProc);
    return sHolder;
}
} // namespace

int PortOwnership(const char* pszTable, int n, unsigned port, pid_t pid, std::string& sOwner)
{
    // The bound sockets are read before the process's own. In the reverse order, a socket the
    // simulator opened between the two reads would look like another process's.
    const std::vector<unsigned long> bound = BoundInodes(pszTable, n, port);
    if (bound.empty())
        return 0;
    const std::vector<unsigned long> own = SocketsOf(pid);
    // One foreign inode is enough for -1, even if the process holds others on the same port. With
    // inodes 51 and 52 bound and only 51 open in pid, the result is -1 and sOwner names 52.
    for (unsigned long inode : bound)
        if (std::find(own.begin(), own.end(), inode) == own.end()) {
            sOwner = std::string(pszTable) + " socket inode " + std::to_string(inode) + SocketHolder(inode);
            return -1;
        }
    return 1;
}

bool IpmiSim::Start(const IpmiSimConfig& config)
{
    // Cleared once here and not per attempt, so the messages of all attempts add up for Log.
    m_sError.clear();
    // An address whose port another process took (a peer outside the leases,
    // from another tree) is given up for the next free one, a few times.
    for (int nAttempt = 0; nAttempt < 8; ++nAttempt) {
        // Only -1, a port held by someone else, leads to another round. A result of 0 ends the
        // start at once, since a bad configuration would fail on any address.
        const int nStarted = StartOnLease(config);
        if (nStarted >= 0)
            return nStarted > 0;
    }
    return false;
}

int IpmiSim::StartOnLease(const IpmiSimConfig& config)
{
    // Ends an earlier run first; otherwise its process, folder and lease would be lost when the
    // members are overwritten below.
    Stop();
    m_lease = new IpmiAddressLease(config.bIpv6);
    if (!m_lease->Valid()) {
        m_sError += "ipmi_sim start: no loopback address free to lease\n";
        return 0;
    }
    if (!MakeFolder(m_sFolder))
        return 0;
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
    // These come after endlan, so they stand outside the LAN section.
    lan.insert(lan.end(), config.lanLines.begin(), config.lanLines.end());
    if (config.bOem) {
        const std::string sOem = m_sFolder + "/oem";
        if (mkdir(sOem.c_str(), 0700) != 0 || !WriteLines(sOem + "/script.txt", config.oemScript) ||
            !WriteLines(sOem + "/configspace.txt", config.configSpace) ||
            !WriteLines(sOem + "/standard.txt", config.standard))
            return 0;
        lan.push_back(std::string("loadlib \"") + ZQ_IPMISIM_OEM_SO + "\" \"" + sOem + "\"");
    }

    // Own commands replace the default controllers, while moreCommands are appended in either
    // case.
    std::vector<std::string> cmds = config.commands.empty() ? IpmiSimDefaultControllers() : config.commands;
    cmds.insert(cmds.end(), config.moreCommands.begin(), config.moreCommands.end());

    const std::string sState = m_sFolder + "/state";
    if (mkdir(sState.c_str(), 0700) != 0 || !WriteLines(m_sFolder + "/lan.conf", lan) ||
        !WriteLines(m_sFolder + "/cmds", cmds))
        return 0;

    const std::string sConf = m_sFolder + "/lan.conf", sCmds = m_sFolder + "/cmds", sLog = m_sFolder + "/sim.log";
    m_pid = fork();
    // The child sends its output to sim.log, which Log reads later, and takes its input from
    // /dev/null.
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
        // Reached only when execlp fails. _exit skips the exit handlers and stream buffers copied
        // from the test process; the parent notices the end through waitpid below.
        _exit(127);
    }
    if (m_pid < 0)
        return 0;
    // Bounded by the clock, not by a count of sleeps: under platform/timewarp the sleeps are shortened.
    // The simulator binds with SO_REUSEADDR, so a socket of another process on
    // its address and port would silently share or take its traffic: every
    // socket there must be the simulator's own.
    const char* pszUdp = config.bIpv6 ? "udp6" : "udp";
    const char* pszTcp = config.bIpv6 ? "tcp6" : "tcp";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string sOwner;
        int nLan = PortOwnership(pszUdp, m_lease->Number(), 623, m_pid, sOwner);
        // Without a serial port this counts as ready, so the LAN port alone decides. It is also
        // skipped once the LAN port is foreign, which keeps sOwner describing that socket.
        int nSerial = config.serialPort == 0 || nLan < 0
                          ? 1
                          : PortOwnership(pszTcp, m_lease->Number(), config.serialPort, m_pid, sOwner);
        if (nLan < 0 || nSerial < 0) {
            m_sError += "ipmi_sim start: " + m_sAddress + " port " +
                       std::to_string(nLan < 0 ? 623u : config.serialPort) + " is held by another process (" + sOwner +
                       "), not by the simulator (pid " + std::to_string(m_pid) + ")\n";
            // Must follow the message above, which still needs m_pid; Stop resets it.
            Stop();
            return -1;
        }
        if (nLan > 0 && nSerial > 0)
            return 1;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The process is already reaped and its number may be reused, so Stop must not signal
            // it.
            m_pid = -1;
            m_sError += "ipmi_sim start: the simulator ended before it answered on " + m_sAddress + "\n";
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_sError += "ipmi_sim start: no answer on " + m_sAddress + " port 623 within 5 s\n";
    // The folder stays in place after a 0, so Log can still show the simulator's output until the
    // next Stop.
    return 0;
}

std::string IpmiSim::Log() const
{
    std::ifstream f(m_sFolder + "/sim.log");
    std::stringstream ss;
    // If the log file is absent or empty, inserting its buffer adds nothing, but the error text
    // has already been written and is returned.
    ss << m_sError << f.rdbuf();
    return ss.str();
}

// Reads the file anew on each call; without the OEM module there is no file and the list is empty.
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
        // Up to 40 waits of 25 ms, nominally one second, for a voluntary end. After that SIGKILL
        // cannot be ignored, so the blocking waitpid is sure to return.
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
        // FTW_DEPTH visits the contents before their folder, which remove needs to be empty;
        // FTW_PHYS keeps the walk from following links out of the folder.
        nftw(m_sFolder.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        m_sFolder.clear();
    }
    // Released last, so nobody can lease the address while the simulator still has its ports open.
    delete m_lease;
    m_lease = nullptr;
}

} // namespace zqtest
