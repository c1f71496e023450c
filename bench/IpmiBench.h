// Helpers of the benchmarks that run bmcprobe and ipmitool against ipmi_sim: a private
// network namespace (so that the UDP counters count these runs alone), the datagram
// counter and a program runner with its output discarded.
#pragma once

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <net/if.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace zqbench {

inline bool PrivateNetwork()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq ifr = {};
    strcpy(ifr.ifr_name, "lo");
    bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}

// InDatagrams of the namespace (each datagram on lo is counted once received).
inline long Datagrams()
{
    std::ifstream f("/proc/net/snmp");
    std::string head, values;
    while (std::getline(f, head) && std::getline(f, values))
        if (head.rfind("Udp:", 0) == 0) {
            std::istringstream h(head), v(values);
            std::string name, value;
            while (h >> name && v >> value)
                if (name == "InDatagrams")
                    return std::stol(value);
        }
    return 0;
}

// Runs a program in the folder (empty: the current one); its exit status, -1 when it did not end normally.
inline int Run(const std::vector<std::string>& args, const std::string& folder = std::string())
{
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (!folder.empty() && chdir(folder.c_str()) != 0)
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zqbench
