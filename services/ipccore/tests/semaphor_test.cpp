/*
 * Follows one private semaphore set through its life: the value goes 2, 0, 3, outlives a second
 * wrapper on the same id, and is gone after Destroy.
 */
#include <gtest/gtest.h>

#include "CIpcSemaphor.h"

TEST(IpcSemaphor, CountsDownAndUpAndIsRemovedOnlyByDestroy)
{
    CIpcSemaphor sem(-1, 2, 0600);
    ASSERT_NE(-1, sem.HandleGet());
    EXPECT_EQ(2, sem.ValueGet());
    EXPECT_TRUE(sem.p(2));
    EXPECT_EQ(0, sem.ValueGet());
    EXPECT_TRUE(sem.v(3));
    EXPECT_EQ(3, sem.ValueGet());
    {
        // The initial value 0 differs from 3 on purpose, so a reset would show.
        CIpcSemaphor other(sem.HandleGet(), 0, 0);
        EXPECT_EQ(3, other.ValueGet()) << "the given set is used, not reset";
    }
    EXPECT_EQ(3, sem.ValueGet()) << "the destructor leaves the set";
    sem.Destroy();
    EXPECT_EQ(-1, sem.HandleGet());
    EXPECT_FALSE(sem.v(1));
    EXPECT_EQ(-1, sem.ValueGet());
}
