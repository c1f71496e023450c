#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "IpmiSim.h"

// A socket on the simulator's address and port that is not the simulator's
// own is found and named; the start refuses such a port.
TEST(IpmiSimPort, ASocketOfAnotherProcessIsFound)
{
    zqtest::IpmiAddressLease lease;
    ASSERT_TRUE(lease.Valid());
    std::string sOwner;
    EXPECT_EQ(zqtest::PortOwnership("udp", lease.Number(), 623, getpid(), sOwner), 0);

    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(623);
    ASSERT_EQ(inet_pton(AF_INET, lease.Address().c_str(), &addr.sin_addr), 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);

    EXPECT_EQ(zqtest::PortOwnership("udp", lease.Number(), 623, getpid(), sOwner), 1);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        pause();
        _exit(0);
    }
    close(fd);  // the child keeps its copy: the socket is now another process's
    EXPECT_EQ(zqtest::PortOwnership("udp", lease.Number(), 623, getpid(), sOwner), -1);
    EXPECT_NE(sOwner.find("udp socket inode "), std::string::npos) << sOwner;
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
    EXPECT_EQ(zqtest::PortOwnership("udp", lease.Number(), 623, getpid(), sOwner), 0);
}
