// Names of the interface roles and the texts for values without one.
#include <gtest/gtest.h>

#include "CTInterface.h"

TEST(IfType, NamesAndTheTextsForOtherValues)
{
    // The index into this table is the enum value, so names and enumerators must stay in step.
    const char* const apszNames[] = {"IF_NOT_AVAILABLE", "IF_FREE",   "IF_FORCE_SERVER",
                                     "IF_FORCE_CLIENT",  "IF_SERVER", "IF_CLIENT"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(IfType2Str(static_cast<E_IF_TYPE>(i)), apszNames[i]);
        EXPECT_STREQ(CTInterface<void>::eIfType2Str(i), apszNames[i]);
    }
    // Six is the first value past the table: the free function answers <unknown>, the CTInterface
    // one <invalid>.
    EXPECT_STREQ(IfType2Str(static_cast<E_IF_TYPE>(6)), "<unknown>");
    EXPECT_STREQ(CTInterface<void>::eIfType2Str(6), "<invalid>");
    EXPECT_STREQ(CTInterface<void>::eIfType2Str(-1), "<invalid>");
}
