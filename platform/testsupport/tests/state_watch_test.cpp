#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZqStateWatch.h"

namespace {

// "R" Ready, "B" Busy, a digit after the letter the pid.
std::vector<zqtest::StatePid> Parse(const std::string& s)
{
    std::vector<zqtest::StatePid> out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == ' ')
            continue;
        zqtest::StatePid p;
        p.nState = s[i] == 'R' ? 1 : 2;
        if (i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9')
            p.nPid = s[++i] - '0';
        out.push_back(p);
    }
    return out;
}

std::string Text(const std::vector<zqtest::StatePid>& v)
{
    std::string s;
    for (const zqtest::StatePid& p : v)
        s += std::string(s.empty() ? "" : " ") + (p.nState == 1 ? "R" : "B") + (p.nPid ? std::to_string(p.nPid) : "");
    return s;
}

}  // namespace

// The in-between step (the new state beside the old pid) goes; a pid never
// set, a pid beside the wrong state and a step missing stay visible.
TEST(ZqStateWatch, InBetweenStepsGoAndFaultsStay)
{
    struct Case {
        const char* seen;
        const char* steps;
    } cases[] = {
        {"R B7 R", "R B7 R"}, {"R B B7 B R", "R B7 R"},           {"R B B7 R", "R B7 R"},
        {"R B R", "R B R"},   {"R R7 B7 R", "R R7 B7 R"},         {"R B7 R7 R", "R B7 R7 R"},
        {"R B7", "R B7"},     {"R B7 R B B8 B R", "R B7 R B8 R"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(zqtest::StatePidSteps(Parse(c.seen), 2)), c.steps) << c.seen;
}

// The watch goes on past the stop while the held state lasts, within its bound.
TEST(ZqStateWatch, HeldStateOutlastsTheStopUntilTheBound)
{
    volatile int32_t nState = 2, nPid = 7;
    bool bTimedOut = false;
    auto seen = zqtest::StatePidWatch(
        nState, nPid, 2, [] { return true; }, std::chrono::milliseconds(50), bTimedOut);
    EXPECT_TRUE(bTimedOut);
    EXPECT_EQ(Text(seen), "B7");

    int nAsked = 0;
    seen = zqtest::StatePidWatch(
        nState, nPid, 2,
        [&] {
            if (++nAsked == 3) {
                nPid = 0;
                nState = 1;
            }
            return nAsked >= 2;
        },
        std::chrono::seconds(30), bTimedOut);
    EXPECT_FALSE(bTimedOut);
    EXPECT_EQ(Text(seen), "B7 R");
}
