/*
 * Checks that address leases never collide, neither inside one process nor towards a child that
 * sees another /tmp. The parent keeps two leases while a forked child takes a third and sends its
 * number back through a pipe.
 */
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "ZqIpmiAddress.h"

// Leases are exclusive for as long as they are held, also towards a process
// whose /tmp is a folder of its own (a sandboxed test).
TEST(ZqIpmiAddress, LeasesAreExclusiveAcrossPrivateTmp)
{
    zqtest::IpmiAddressLease first, second;
    ASSERT_TRUE(first.Valid());
    ASSERT_TRUE(second.Valid());
    EXPECT_NE(first.Number(), second.Number());
    EXPECT_EQ(first.Address(), "127.0.0." + std::to_string(first.Number()));

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int n = -1;
        // MS_PRIVATE has to come before the tmpfs mount, or that mount could propagate to the
        // parent's namespace. If a step fails, for example for lack of privilege, n stays -1.
        if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount("zqtest", "/tmp", "tmpfs", 0, "mode=1777") == 0) {
            zqtest::IpmiAddressLease inside;
            n = inside.Valid() ? inside.Number() : -2;
        }
        _exit(write(fds[1], &n, sizeof(n)) == sizeof(n) ? 0 : 1);
    }
    // With this write end closed, a child that dies early gives read an end of file, not a hang.
    close(fds[1]);
    int nInside = -1;
    ASSERT_EQ(read(fds[0], &nInside, sizeof(nInside)), static_cast<ssize_t>(sizeof(nInside)));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_GT(nInside, 0) << "the child could not make its own /tmp or take a lease";
    EXPECT_NE(nInside, first.Number());
    EXPECT_NE(nInside, second.Number());

    EXPECT_LT(zqtest::IpmiLeaseBind(first.Number()), 0);
}
