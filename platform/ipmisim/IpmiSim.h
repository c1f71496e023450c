// Debian's ipmi_sim as a test peer: writes lan.conf and a command file into a
// fresh folder, starts the simulator on a leased loopback address and stops it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

#include "ZqIpmiAddress.h"

namespace zqtest {

struct IpmiSimUser {
    int iNumber;
    std::string sName;
    std::string sPassword;
    std::string sPrivilege; // callback, user, operator, admin
};

struct IpmiSimConfig {
    bool bIpv6 = false;
    // Authentication types offered for every privilege ("md5", or "none straight").
    std::string sAuths = "md5";
    std::string sPrivilegeLimit = "admin";
    std::vector<IpmiSimUser> users = {{2, "vorpe", "vorpe", "admin"}, {3, "oper", "operpw", "operator"}};
    // Lines appended to lan.conf (loadlib and the like).
    std::vector<std::string> lanLines;
    // Command file lines; the default controllers when empty.
    std::vector<std::string> commands;
    // Lines after the default controllers (SDRs, SEL, FRU, sensors).
    std::vector<std::string> moreCommands;
    // TCP port of the system-interface serial port (codec VM); 0: none.
    unsigned serialPort = 9002;
    // The OEM module (oem/): loaded when bOem; its files as lines.
    bool bOem = false;
    std::vector<std::string> oemScript;
    std::vector<std::string> configSpace;
    std::vector<std::string> standard;
};

// How the sockets of /proc/net/<table> (udp, udp6, tcp, tcp6) bound to the
// loopback address of lease n (0: ::1) and port stand (for TCP the listening
// ones): 1 all are open in process pid, 0 none is bound, -1 one is another
// process's (sOwner then names its inode).
int PortOwnership(const char* pszTable, int n, unsigned port, pid_t pid, std::string& sOwner);

// The two controllers: 20h (the BMC) and 30h on the IPMB.
std::vector<std::string> IpmiSimDefaultControllers();

class IpmiSim {
public:
    IpmiSim() = default;
    ~IpmiSim() { Stop(); }
    IpmiSim(const IpmiSim&) = delete;
    IpmiSim& operator=(const IpmiSim&) = delete;

    // Starts the simulator and waits until its LAN port (and its serial port)
    // is open and held by the simulator alone; an address whose port another
    // process holds is given up for another, a few times. False when the port
    // stays shut (a bad command file, for one) or the ports stay taken; Log()
    // tells why.
    bool Start(const IpmiSimConfig& config);
    void Stop();

    const std::string& Address() const { return m_sAddress; }
    int Number() const { return m_lease ? m_lease->Number() : -1; }
    unsigned SerialPort() const { return m_serialPort; }
    const std::string& Folder() const { return m_sFolder; }
    std::string Log() const;
    // Requests the OEM module handled, one "<netfn> <cmd> <hex data>" line each.
    std::vector<std::string> Journal() const;

private:
    // 1 started, 0 failed, -1 another process holds the leased address's port.
    int StartOnLease(const IpmiSimConfig& config);

    IpmiAddressLease* m_lease = nullptr;
    std::string m_sAddress;
    std::string m_sFolder;
    std::string m_sError;
    unsigned m_serialPort = 0;
    pid_t m_pid = -1;
};

} // namespace zqtest
