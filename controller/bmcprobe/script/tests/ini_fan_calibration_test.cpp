// The fan calibration check: speeds must fall with the PWM, and the lowest-PWM speed must stay
// below 80 % of the highest-PWM speed.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BmcOutput.h"
#include "IniSteps.h"

TEST(IniFanCalibration, PlausibleSpeeds)
{
    struct Case {
        std::vector<unsigned char> pwm;
        std::vector<long double> speed;
        unsigned short highest, lowest;
        int want;
        const char* display;
    } cases[] = {
        {{0x64, 0x32, 0x19}, {6000, 4000, 3000}, 0, 2, 0, "N: 64=6000 32=4000 19=3000"},
        {{0x64, 0x32}, {6000, 5100}, 0, 1, -1, "N: 64=6000 32=5100"},  // 85 % of the highest
        {{0x64, 0x32}, {6000, 4799}, 0, 1, 0, nullptr},                // just below 80 %
        {{0x64, 0x50, 0x32}, {6000, 6400, 3000}, 0, 2, -1, nullptr},   // more than 5 % up at a lower PWM
        {{0x64, 0x50, 0x32}, {6000, 6250, 3000}, 0, 2, 0, nullptr},    // within 5 %
        {{0x64}, {6000}, 0, 0, 0, "N: 64=6000"},                       // one point: itself highest and lowest
    };
    for (const Case& c : cases) {
        IPMI_COMM_OSTREL_DYNAMIC_FANTEST_INFO info = {};
        for (size_t i = 0; i < c.pwm.size(); ++i) {
            info.abCalibrationPoint[i] = c.pwm[i];
            info.aldNominalSpeed[i] = c.speed[i];
        }
        info.wHighestPoint = c.highest;
        info.wLowestPoint = c.lowest;
        strcpy(sDisplay, "N:");
        EXPECT_EQ(CheckDynamicFantestNominalSpeeds(&info), c.want) << c.pwm.size() << " " << c.speed.back();
        if (c.display != nullptr) {
            EXPECT_STREQ(sDisplay, c.display);
        }
    }
}
