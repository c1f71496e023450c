/*
 * Checks what the message helpers print to stdout and the status they leave behind. The stages
 * change a setting, capture stdout and search the captured text, so each later one relies on the
 * limits, name and print level left by those before it. A capture has to be ended by
 * GetCapturedStdout before the next one starts.
 */
#include <gtest/gtest.h>

#include <string>

#include "IntelTianoCompress.h"
#include "ZqTestSupport.h"

namespace {

// The message helpers keep process-wide settings: one test runs them in order.
TEST(TianoMessages, UtilityNameStatusAndPrintLimits)
{
    // A fresh process: the counters start at zero.
    EXPECT_EQ(IntelTianoCompress::GetUtilityStatus(), 0u);
    IntelTianoCompress::SetPrintLimits(2, 0, 0);
    testing::internal::CaptureStdout();
    for (int i = 0; i < 6; ++i)
        IntelTianoCompress::Error("f.c", 12, 0, "again", "%d", i);
    std::string text = testing::internal::GetCapturedStdout();
    // With an error limit of 2 the six calls give three printed errors and one notice; the rest
    // stay silent.
    EXPECT_EQ(zqtest::CountOf(text, "f.c(12): ERROR: again"), 3) << text;
    EXPECT_EQ(zqtest::CountOf(text, "error/warning print limit exceeded"), 1) << text;
    EXPECT_EQ(IntelTianoCompress::GetUtilityStatus(), 2u);
    IntelTianoCompress::SetPrintLimits(0, 0, 0);

    testing::internal::CaptureStdout();
    IntelTianoCompress::NormalMsg("normal %d", 1);
    IntelTianoCompress::VerboseMsg("verbose");  // print level 20 is above 15
    const std::string name(60, 'n');
    IntelTianoCompress::SetUtilityName(name.c_str());
    IntelTianoCompress::Error(nullptr, 0, 7, "plain", nullptr);
    text = testing::internal::GetCapturedStdout();
    EXPECT_NE(text.find("normal 1\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("verbose"), std::string::npos) << text;
    EXPECT_NE(text.find(name + ": ERROR: application error\n  utility name length exceeds internal buffer size"),
              std::string::npos)
        << text;
    // The complaint shows all 60 characters of the name, but later messages carry only its first
    // 49.
    EXPECT_NE(text.find("\n" + name.substr(0, 49) + ": ERROR 0007: plain\n"), std::string::npos) << text;

    IntelTianoCompress::SetUtilityName("tool");
    testing::internal::CaptureStdout();
    IntelTianoCompress::Warning("w.c", 0, 3, "not shown", nullptr);
    // Messages below the print level are dropped: the warning hidden before appears at 10, and the
    // debug levels 9 and 10 fall on either side of that bound.
    IntelTianoCompress::SetPrintLevel(10);
    IntelTianoCompress::Warning("w.c", 0, 3, "shown", nullptr);
    IntelTianoCompress::DebugMsg("d.c", 5, 9, "below level", nullptr);
    IntelTianoCompress::DebugMsg("d.c", 5, 10, "at level", nullptr);
    text = testing::internal::GetCapturedStdout();
    IntelTianoCompress::SetPrintLevel(20);
    EXPECT_EQ(text.find("not shown"), std::string::npos) << text;
    EXPECT_NE(text.find("tool...\nw.c: WARNING 0003: shown\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("below level"), std::string::npos) << text;
    EXPECT_NE(text.find(": d.c(5): DEBUG: at level\n"), std::string::npos) << text;
}

}  // namespace
