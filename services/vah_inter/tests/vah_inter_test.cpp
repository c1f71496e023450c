/*
 * Checks the driver helpers without a real device: the text for each status word, and what failed
 * connects and version requests leave in their outputs.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "vah_inter.h"

TEST(VahInter, StatusTexts)
{
    // The values 12, 27 and 0xFFFF must all reach the fallback text.
    const struct {
        unsigned short us;
        const char* psz;
    } cases[] = {{0, "Ready"},
                 {8, "Unknown device type!"},
                 {11, "DMI data error!"},
                 {12, "Unknown error"},
                 {13, "insufficient resources!"},
                 {24, "The multiprocessor table is missing or corrupted"},
                 {26, "Invalid parameter for I/O control"},
                 {27, "Unknown error"},
                 {0xFFFF, "Unknown error"}};
    for (const auto& c : cases)
        EXPECT_STREQ(c.psz, DRV_Status2Str(c.us)) << c.us;
}

TEST(VahInter, ConnectFailuresAreStatusWords)
{
    // Starting from 5, a result of -1 proves that a failed connect resets the descriptor.
    int iDriver = 5;
    uint32_t ulVersion = 7;
    EXPECT_EQ(8, DRV_Connect("/nonexistent/vahnode", &iDriver, &ulVersion));
    EXPECT_EQ(-1, iDriver);

    // A node that opens but does not answer the version request is closed again.
    iDriver = 5;
    EXPECT_EQ(1, DRV_Connect("/dev/null", &iDriver, &ulVersion));
    EXPECT_EQ(-1, iDriver);
    EXPECT_EQ(0u, ulVersion);

    ulVersion = 7;
    EXPECT_EQ(1, DRV_GetVersion(-1, &ulVersion));
    EXPECT_EQ(0u, ulVersion) << "version cleared first";
    // Disconnecting a descriptor that was never opened must still report 0.
    EXPECT_EQ(0, DRV_Disconnect(-1));
}
