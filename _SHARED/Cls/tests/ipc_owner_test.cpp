/*
 * Switches the owner of one System V segment through IPC_SET and checks that CIpcSharedMem yields
 * a null pointer while uid 65534 owns it and attaches once uid 0 does.
 */
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include "CIpcSharedMem.h"

TEST(SharedMemOwner, SegmentOfAnotherUserIsNotAttached)
{
    const int id = shmget(IPC_PRIVATE, 64, IPC_CREAT | 0666);
    ASSERT_NE(-1, id);
    struct shmid_ds ds;
    ASSERT_EQ(0, shmctl(id, IPC_STAT, &ds));
    ds.shm_perm.uid = 65534;
    ASSERT_EQ(0, shmctl(id, IPC_SET, &ds));
    {
        CIpcSharedMem mem(id, 0, SHM_RDONLY);
        EXPECT_EQ(nullptr, mem.PtrGet());
    }
    ds.shm_perm.uid = 0;
    ASSERT_EQ(0, shmctl(id, IPC_SET, &ds));
    CIpcSharedMem mem(id, 0, SHM_RDONLY);
    EXPECT_NE(nullptr, mem.PtrGet()) << "root's own segment still attaches";
    EXPECT_EQ(64u, mem.SizeGet());
}
