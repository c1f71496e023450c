// The operation frame over an info object of the OVK_ structure interface: the
// protocol variants the struct modules use (re-answered reserved numbers,
// progress left to the host, warnings, checks with texts of their own).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COperationFrame.h"
#include "ResString.h"

// A const object at namespace scope would have internal linkage; extern makes the table visible to
// code in other translation units. It must therefore stay outside the unnamed namespace. The entry
// with a null text closes the table.
extern const RES_STRING_ENTRY StringTable[] = {
    {1066, "Checking hardware"},      {1073, "Flash device is write protected"},
    {1067, "Preparing update files"}, {1052, "Updating blocks . . . . . : %d %%"},
    {1050, "Updating completed"},     {0, nullptr},
};

namespace {

const uint32_t kOperation = 0x06;
const uint32_t kWarning = 0x86080000;

struct CInfo {
    uint32_t dwVersion = 220;
    int32_t iSeq = 0;
    uint32_t ulProgress = 0;
    uint32_t ulDuration = 0;
    CString csPartInfo;
    CString csStatusInfo;
    CString csFeedback;
};

// Plugs into the frame as its own template argument, so that the frame can call the hooks and
// state methods of this class. The constructor describes the job: two checks, then 2 + 3 = 5
// steps, each worth 20 percent. m_log records which hooks and steps really ran, and the public
// result members let a test make a check or a step fail.
class CModule : public COperationFrame<CModule, COvkInfoTraits<CInfo>> {
public:
    CModule() : COperationFrame("uint32_t CModule")
    {
        m_Def.uOperation = kOperation;
        m_Def.pszName = "OVK_DoBiosUpdate";
        // Each check names the text for the part field and the one for the status field if it
        // fails. Ids of 0 leave the text to the check.
        m_Def.checks = {
            {&CModule::CheckAccess, 1066, 1073},
            {&CModule::CheckImage, 0, 0},
        };
        m_Def.steps = {
            {2, 1067, &CModule::StatePrepare, "StatePrepare"},
            {3, 1052, &CModule::StateBlocks, "StateBlocks"},
        };
        m_Def.pfnCompletion = &CModule::Completion;
        m_Def.fReservedSeqReanswer = true;
    }

    // Runs once when a job starts and before the checks, so it is logged even if a check then
    // fails.
    void OperationJobStart(CInfo& info, const COperationDef&)
    {
        m_log.push_back(info.dwVersion < 220 ? "start, old version" : "start");
    }

    uint32_t Call(CInfo& info) { return OperationCall(info, m_Def); }

    uint32_t CheckAccess() { return m_ulAccess; }
    uint32_t CheckImage()
    {
        if (m_ulImage != 0) {
            // m_pContext points to the caller's info during a call and is null again afterwards,
            // so it can be used here but not between calls.
            m_pContext->csStatusInfo = "no flash size";
        }
        return m_ulImage;
    }
    uint32_t StatePrepare()
    {
        m_log.push_back("StatePrepare");
        // The step counts as done before its result is returned, so a warning does not make the
        // same step run again.
        m_Actions.StepDone();
        return m_ulStepResult;
    }
    uint32_t StateBlocks()
    {
        m_log.push_back("StateBlocks");
        m_Actions.StepDone();
        return 0;
    }
    void Completion()
    {
        m_pContext->csPartInfo = StringResLoad(1050);
        m_pContext->csFeedback = " POST_FLASH_PENDING";
    }

    COperationDef m_Def;
    std::vector<std::string> m_log;
    uint32_t m_ulAccess = 0;
    uint32_t m_ulImage = 0;
    uint32_t m_ulStepResult = 0;
};

TEST(OperationFrame, StructInfoJobWithReansweredReservedNumbers)
{
    CModule m;
    CInfo info;
    info.ulDuration = 9;
    // The call with 0 starts the job and runs no step; each following number runs one. The part
    // text announces the step to come: after the second preparing step (sent 2) it already shows
    // block 1. The fifth step, sent as 5, gives 100 percent, the end number 10000 and the
    // completion text.
    struct Expect {
        int32_t iSeqSent;
        int32_t iSeq;
        uint32_t ulProgress;
        const char* pszPart;
    } expected[] = {
        {0, 1, 0, "Preparing update files"},           {1, 2, 20, "Preparing update files"},
        {10005, 2, 20, "Preparing update files"},  // no step runs
        {2, 3, 40, "Updating blocks . . . . . : 1 %"}, {10010, 3, 40, "Updating blocks . . . . . : 1 %"},
        {3, 4, 60, "Updating blocks . . . . . : 2 %"}, {4, 5, 80, "Updating blocks . . . . . : 3 %"},
        {5, 10000, 100, "Updating completed"},
    };
    for (const Expect& e : expected) {
        info.iSeq = e.iSeqSent;
        ASSERT_EQ(0u, m.Call(info)) << e.iSeqSent;
        EXPECT_EQ(e.iSeq, info.iSeq) << e.iSeqSent;
        EXPECT_EQ(e.ulProgress, info.ulProgress) << e.iSeqSent;
        EXPECT_STREQ(e.pszPart, info.csPartInfo) << e.iSeqSent;
        EXPECT_EQ(0u, info.ulDuration);
    }
    EXPECT_STREQ(" POST_FLASH_PENDING", info.csFeedback);
    // Eight calls, but five steps: the start ran none, and 10005 and 10010 merely repeated the
    // previous answer.
    EXPECT_EQ((std::vector<std::string>{"start", "StatePrepare", "StatePrepare", "StateBlocks", "StateBlocks",
                                        "StateBlocks"}),
              m.m_log);
    EXPECT_EQ(nullptr, m.m_pContext);

    // After the end there is nothing to re-answer.
    info.iSeq = 10005;
    // The finished job has left no step list, so the reserved number is refused and -10000 tells
    // the host that the operation has failed.
    EXPECT_EQ(0xC6010000u, m.Call(info));
    EXPECT_EQ(-10000, info.iSeq);
}

TEST(OperationFrame, FailedChecksShowTheirTexts)
{
    struct Case {
        uint32_t ulAccess;
        uint32_t ulImage;
        uint32_t ulRet;
        const char* pszPart;
        const char* pszStatus;
    } cases[] = {
        {0xC6040000, 0, 0xC6040000, "Checking hardware", "Flash device is write protected"},
        {0, 0xC6020000, 0xC6020000, "", "no flash size"},  // ids 0: the check's own text
    };
    for (const Case& c : cases) {
        CModule m;
        m.m_ulAccess = c.ulAccess;
        m.m_ulImage = c.ulImage;
        CInfo info;
        info.dwVersion = 210;
        // An old text the failed check must overwrite, whether with its table text or with its
        // own.
        info.csStatusInfo = "from the last job";
        EXPECT_EQ(c.ulRet, m.Call(info));
        EXPECT_EQ(-10000, info.iSeq);
        EXPECT_STREQ(c.pszPart, info.csPartInfo);
        EXPECT_STREQ(c.pszStatus, info.csStatusInfo);
        EXPECT_EQ(0, m.m_Actions.ActionsRemaining());
        EXPECT_EQ(std::vector<std::string>{"start, old version"}, m.m_log);
    }
}

TEST(OperationFrame, WarningOfAStepLetsTheJobGoOn)
{
    CModule m;
    CInfo info;
    m.Call(info);
    m.m_ulStepResult = kWarning;
    // The warning reaches the caller, yet the number moves from 1 to 2 and the next call carries
    // on with the second step.
    EXPECT_EQ(kWarning, m.Call(info));
    EXPECT_EQ(2, info.iSeq);
    m.m_ulStepResult = 0;
    EXPECT_EQ(0u, m.Call(info));
    EXPECT_EQ(3, info.iSeq);
}

TEST(OperationFrame, NegativeNumberRunsTheStepAndReportsNothing)
{
    CModule m;
    CInfo info;
    m.Call(info);
    m.m_log.clear();
    // A negative number while a job is open still runs the next step and raises the progress to 1
    // of 5, or 20 percent, but leaves the number and the texts to the host.
    info.iSeq = -3;
    info.csPartInfo = "host's";
    EXPECT_EQ(0u, m.Call(info));
    EXPECT_EQ(-3, info.iSeq);
    EXPECT_STREQ("host's", info.csPartInfo);
    EXPECT_EQ(std::vector<std::string>{"StatePrepare"}, m.m_log);
    EXPECT_EQ(20u, info.ulProgress);
}

TEST(OperationFrame, ProgressCanStayWithTheHost)
{
    CModule m;
    m.m_Def.fProgress = false;
    CInfo info;
    info.ulProgress = 77;
    m.Call(info);
    m.Call(info);
    EXPECT_EQ(2, info.iSeq);
    // After one step the progress would be 20; with fProgress off the host's 77 survives.
    EXPECT_EQ(77u, info.ulProgress);
}

// A start that builds the step list itself; a failed one leaves no list behind.
class CStartModule : public CModule {
public:
    uint32_t Start(std::vector<CStepDef>& steps)
    {
        if (m_ulStart != 0) {
            m_pContext->csStatusInfo = "start failed";
            m_csExtendedStatus = "GS=0x0002";
            return m_ulStart;
        }
        // Fills the list passed by reference. One step is enough, because the test looks at the
        // list right after the start.
        steps = {{1, 1067, &CModule::StatePrepare, "StatePrepare"}};
        return 0;
    }
    uint32_t CallWithStart(CInfo& info)
    {
        // Works on a copy with its steps removed, so that the list can come from Start() alone and
        // m_Def stays usable.
        COperationDef def = m_Def;
        def.steps.clear();
        // The cast turns a method of the derived class into a pointer of the base type. That is
        // valid because the object it is called on really is a CStartModule.
        return OperationCallWithStart(info, def, static_cast<PFN_START>(&CStartModule::Start));
    }
    uint32_t m_ulStart = 0;
};

TEST(OperationFrame, StartThatBuildsTheStepList)
{
    CStartModule m;
    CInfo info;
    ASSERT_EQ(0u, m.CallWithStart(info));
    EXPECT_EQ(1, info.iSeq);
    EXPECT_EQ(1, m.m_Actions.ActionsRemaining());

    // The first job is still open with one action. Starting again with 0 and failing must drop
    // that list too and set the progress from 50 to 0.
    m.m_ulStart = 0xC6020000;
    info.iSeq = 0;
    info.ulProgress = 50;
    EXPECT_EQ(0xC6020000u, m.CallWithStart(info));
    EXPECT_EQ(-10000, info.iSeq);
    EXPECT_EQ(0u, info.ulProgress);
    EXPECT_STREQ("start failed", info.csStatusInfo);  // these traits append no extended status
    EXPECT_EQ(0, m.m_Actions.ActionsRemaining());
    EXPECT_EQ(nullptr, m.m_pContext);
}

}  // namespace

TEST(OperationFrame, NoStepListAnswersTheReasonOfTheOperation)
{
    CModule m;
    // Chooses the reason in the returned code: 0xC6020000 here, against 0xC6010000 in the job test
    // above, which leaves this field alone.
    m.m_Def.uNoStepListReason = OVK2_RSN_INTERNAL;
    // None of these numbers starts a job. Without a list even -5 is answered with -10000, while in
    // an open job a negative number is left as it is.
    for (int32_t iSeq : {3, 10000, -10000, -5}) {
        CInfo info;
        info.iSeq = iSeq;
        EXPECT_EQ(0xC6020000u, m.Call(info)) << iSeq;
        EXPECT_EQ(-10000, info.iSeq) << iSeq;
    }
    EXPECT_TRUE(m.m_log.empty());
}
