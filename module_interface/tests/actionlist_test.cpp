/*
 * Checks the step list that drives a multi-call operation: actions with a step count are queued,
 * StepDone() consumes them from the top, and the list derives progress, the current state method
 * and the sequence number from what is left. The state methods of CSteps are compared by address
 * and not run by these tests. The last test covers string_format().
 */
#include <gtest/gtest.h>

#include <set>

#include "CActionList.h"

namespace {

class CSteps {
public:
    uint32_t StateA() { return 1; }
    uint32_t StateB() { return 2; }
    uint32_t StateC() { return 3; }
};

typedef CActionList<CSteps> CList;

}  // namespace

TEST(ActionList, KillCountsUnfinishedStepsAsDone)
{
    CList list;
    EXPECT_EQ(list.ProgressGet(), 0u);
    list.Add(3, "Step %u of %u", &CSteps::StateA, "StateA");
    list.StepDone();
    // One of three steps is done: 100 / 3 is cut to 33.
    EXPECT_EQ(list.ProgressGet(), 33u);
    // Kill() books the two open steps as done, giving 3 of 3 and 100 percent. On the empty list
    // the later calls must not count them again.
    list.Kill(0);
    EXPECT_EQ(list.m_ulStepsDone, 3u);
    EXPECT_EQ(list.m_ulStepsToDo, 3u);
    EXPECT_EQ(list.ProgressGet(), 100u);
    EXPECT_EQ(list.ActionsRemaining(), 0);
    list.Kill(0);
    list.Kill(-1);
    EXPECT_EQ(list.m_ulStepsDone, 3u);
}

TEST(ActionList, StepsRunTopDown)
{
    CList list;
    list.Add(2, "A", &CSteps::StateA, "StateA");
    list.Add(1, "B", &CSteps::StateB, nullptr);
    list.InsertAtTop(5, "C", &CSteps::StateC, "StateC");
    EXPECT_EQ(list.m_ulStepsToDo, 8u);
    EXPECT_EQ(list.TopStateProcGet(), &CSteps::StateC);
    EXPECT_EQ(list.TopNameGet(), "C");
    for (int i = 0; i < 3; ++i) {
        list.StepDone();
    }
    EXPECT_EQ(list.TopStepNoGet(), 3u);
    EXPECT_EQ(list.TopStepCountGet(), 5u);
    // Counts the top action alone: C has 5 - 3 = 2 steps left, while the whole list still has 5.
    EXPECT_EQ(list.StepsRemaining(), 2u);
    list.StepDone();
    list.StepDone();
    EXPECT_EQ(list.TopStateProcGet(), &CSteps::StateA);
    EXPECT_TRUE(list.StateProcFind(&CSteps::StateB));
    EXPECT_FALSE(list.StateProcFind(&CSteps::StateC));
    // The index counts from the current top, so 0 is A, 1 is B, and 2 lies past the end.
    EXPECT_EQ(list.StateProcGet(1), &CSteps::StateB);
    EXPECT_EQ(list.StateProcGet(2), nullptr);

    std::string s = "plan:";
    list.ActionList2Str(s);
    // B was added with a null name and is therefore listed as "N. A.".
    EXPECT_EQ(s, "plan:\nStateA (steps=2)\nN. A. (steps=1)");

    list.RemoveAll();
    EXPECT_EQ(list.ActionsRemaining(), 0);
    EXPECT_EQ(list.StepsRemaining(), 0u);
    EXPECT_EQ(list.StepsSequenceNoGet(), 0);
    EXPECT_EQ(list.TopStateProcGet(), nullptr);
    EXPECT_EQ(list.TopNameGet(), "");
    list.StepDone();
    EXPECT_EQ(list.m_ulStepsDone, 0u);
}

TEST(ActionList, SequenceNumbers)
{
    CList list;
    list.Add(4, "A", &CSteps::StateA, "StateA");
    list.Add(3, "B", &CSteps::StateB, "StateB");
    list.Add(5, "C", &CSteps::StateC, "StateC", 200);
    EXPECT_EQ(list.StepsSequenceNoGet(), 1);
    for (int i = 0; i < 4; ++i) {
        list.StepDone();
    }
    // Numbers run on across actions: after A's four steps, B starts at 5.
    EXPECT_EQ(list.StepsSequenceNoGet(), 5);
    for (int i = 0; i < 3; ++i) {
        list.StepDone();
    }
    // C brings a base of its own, so its first step is 200 and not 8.
    EXPECT_EQ(list.StepsSequenceNoGet(), 200);
    list.StepDone();
    list.StepDone();
    EXPECT_EQ(list.StepsSequenceNoGet(), 202);
}

// A continuing number must never read as an end (10000 and above).
TEST(ActionList, ContinuingNumbersStayBelowTenThousand)
{
    CList list;
    list.Add(20000, "A", &CSteps::StateA, "StateA");
    std::set<int32_t> seen;
    while (list.ActionsRemaining() != 0) {
        int32_t iSeq = list.StepsSequenceNoGet();
        ASSERT_GE(iSeq, 1);
        ASSERT_LE(iSeq, 9999);
        seen.insert(iSeq);
        list.StepDone();
    }
    // More steps than numbers: 20000 steps use every value from 1 to 9999, so numbers repeat.
    EXPECT_EQ(seen.size(), 9999u);

    CList based;
    // Ten steps counted up from 9995 would reach 10004, so the limit must hold for a given base
    // too.
    based.Add(10, "B", &CSteps::StateB, "StateB", 9995);
    for (int i = 0; i < 10; ++i) {
        int32_t iSeq = based.StepsSequenceNoGet();
        EXPECT_GE(iSeq, 1);
        EXPECT_LE(iSeq, 9999);
        based.StepDone();
    }
}

TEST(ActionList, StringFormat)
{
    EXPECT_EQ(string_format("Step %u of %u", 2u, 5u), "Step 2 of 5");
    EXPECT_EQ(string_format("%s", ""), "");
    std::string sLong(5000, 'x');
    EXPECT_EQ(string_format("<%s>", sLong.c_str()), "<" + sLong + ">");
    EXPECT_EQ(string_format(nullptr), "");
}
