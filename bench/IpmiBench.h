// Helpers of the benchmarks that run bmcprobe and ipmitool against ipmi_sim: a private
// network namespace (so that the UDP counters count these runs alone), the datagram
// counter and a program runner with its output discarded.
#pragma once

#include <cstring>
#include <fstream>
#include <net/if.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "ChildProcess.h"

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

// Runs a program in the folder (empty: the current one) under zqbench_spawn; its exit
// status, -1 when it could not be started or did not end normally.
inline int Run(const std::vector<std::string>& args, const std::string& folder = std::string())
{
    const ChildRun r = RunChild(args, ChildOptions{folder, "", ""});
    return r.error.empty() && r.rc < 128 ? r.rc : -1;
}

}  // namespace zqbench
