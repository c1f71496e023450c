// The operation frame driven by a step list of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "COvk1000ModuleExt.h"
#include "COvk2Convert.h"
#include "Ovk1000ResIds.h"
#include "Ovk2Status.h"
#include "ResString.h"
#include "ZqTestSupport.h"

namespace {

::testing::Environment* const s_pFrameTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(4));

const uint32_t kOperation = OVK2_OP_DO_CONFIGURATION_RESTORE;
// Returned by a failing step; the tests expect the frame to hand it to the caller unchanged.
const uint32_t kStepError = 0xCF020000;

// A module whose one operation has two start checks, a one-step action, a
// three-step action and a completion; every call of a procedure is logged.
class CFrameModule : public COvk1000ModuleExt {
public:
    // The two actions hold 1 + 3 = 4 steps, so one finished step is worth 25 percent of progress.
    // The sequence numbers and percentages expected in the tests follow from this split and change
    // with the counts here.
    CFrameModule()
    {
        m_Def.uOperation = kOperation;
        m_Def.pszName = "test";
        // The checks run in this order and the first failure decides. The first text is the part
        // information shown for the check, the second becomes the status text when that check
        // fails.
        m_Def.checks = {
            {static_cast<PFN_STATE>(&CFrameModule::CheckFirst), IDS_CHECKING_HARDWARE, IDS_FLASH_WRITE_PROTECTED},
            {static_cast<PFN_STATE>(&CFrameModule::CheckSecond), IDS_CHECKING_HARDWARE, IDS_TXT_ENABLED},
        };
        // The leading number is how many steps the action counts for; its state function is called
        // again until it has reported that many as done.
        m_Def.steps = {
            {1, IDS_PREPARING_UPDATE_FILES, static_cast<PFN_STATE>(&CFrameModule::StatePrepare), "StatePrepare"},
            {3, IDS_UPDATING_BLOCKS, static_cast<PFN_STATE>(&CFrameModule::StateBlocks), "StateBlocks"},
        };
        m_Def.pfnCompletion = static_cast<PFN_COMPLETION>(&CFrameModule::Completion);
    }

    uint32_t Call(COvk2UpdateInfo& rec) { return OperationCall(rec, m_Def); }
    // Gives the JSON adapter a way to the same definition that the direct calls use; the data
    // buffer plays no part here.
    uint32_t OVK_DoConfigurationRestore(COvk2ConfigRestoreInfo& info, uint8_t*, uint32_t) override
    {
        return Call(info);
    }
    // Works on a copy, so m_Def keeps its own operation. Checks and steps are identical, which
    // leaves the operation number as the only thing that tells the two jobs apart.
    uint32_t CallOther(COvk2UpdateInfo& rec)
    {
        COperationDef other = m_Def;
        other.uOperation = OVK2_OP_DO_BIOS_UPDATE;
        return OperationCall(rec, other);
    }

    // Zero lets the start go on to the next check; another value ends the job and becomes the
    // result of the call.
    uint32_t CheckFirst()
    {
        m_log.push_back("CheckFirst");
        return m_ulFirstCheck;
    }
    uint32_t CheckSecond()
    {
        m_log.push_back("CheckSecond");
        return m_ulSecondCheck;
    }
    // A step reports its own advance through StepDone; the return value tells only success or
    // failure.
    uint32_t StatePrepare()
    {
        m_log.push_back("StatePrepare");
        m_Actions.StepDone();
        return 0;
    }
    // The logged number counts from zero and is read before StepDone moves it on, so three single
    // steps log StateBlocks0 to StateBlocks2. The extended status is set ahead of both failure
    // exits because a failing step must be able to carry one.
    uint32_t StateBlocks()
    {
        m_log.push_back("StateBlocks" + std::to_string(m_Actions.TopStepNoGet()));
        if (!m_csExtendedToSet.IsEmpty()) {
            m_csExtendedStatus = m_csExtendedToSet;
        }
        // Leaves the sequence number and the step list alone, so the caller can repeat the call
        // with the same record.
        if (m_fFailStep) {
            m_pContext->m_sStatusInfo = "block failed";
            return kStepError;
        }
        // Here the step itself marks the job as failed in the record, and the part text it wrote
        // must survive the return to the caller.
        if (m_fEndJob) {
            m_pContext->m_sPartInfo = "ended";
            m_pContext->m_iSeq = OVK2_SEQ_FAILED;
            return kStepError;
        }
        for (int i = 0; i < m_nStepsPerCall; ++i) {
            m_Actions.StepDone();
        }
        return 0;
    }
    // Runs in the same call as the last step. The completion code is set before the feedback is
    // derived; with a reboot as the code the tests expect SD_OP_PENDING.
    void Completion()
    {
        m_pContext->m_sPartInfo = StringResLoad(IDS_RESTORING_SCD_COMPLETED);
        m_eCompletion = E_REBOOT_SYSTEM;
        m_pContext->m_sFeedback = SetFeedbackOnCompletionCode();
    }

    COperationDef m_Def;
    std::vector<std::string> m_log;
    uint32_t m_ulFirstCheck = 0;
    uint32_t m_ulSecondCheck = 0;
    bool m_fFailStep = false;
    bool m_fEndJob = false;
    int m_nStepsPerCall = 1;
    CString m_csExtendedToSet;
};

TEST(OperationFrame, JobRunsEveryStepToCompletion)
{
    CFrameModule m;
    COvk2UpdateInfo rec;
    // Values from an earlier use of the record, to show that a start clears them.
    rec.m_ulDuration = 77;
    rec.m_sStatusInfo = "old";
    rec.m_sFeedback = "old";

    struct Expect {
        int32_t iSeq;
        uint32_t ulProgress;
        const char* pszPart;
    } expected[] = {
        {1, 0, "Preparing update files"},
        {2, 25, "Updating blocks . . . . . : 1 %"},
        {3, 50, "Updating blocks . . . . . : 2 %"},
        {4, 75, "Updating blocks . . . . . : 3 %"},
        {10000, 100, "Restoring system configuration data completed"},
    };
    // One record goes through all five calls, so each row builds on the one before; hence the
    // ASSERT on the result. The number in the block text is the current step counted from one, not
    // the overall progress: 2 goes with 50 percent.
    for (const Expect& e : expected) {
        ASSERT_EQ(0u, m.Call(rec)) << e.iSeq;
        EXPECT_EQ(e.iSeq, rec.m_iSeq);
        EXPECT_EQ(e.ulProgress, rec.m_ulProgress) << e.iSeq;
        EXPECT_EQ(e.pszPart, rec.m_sPartInfo);
        EXPECT_EQ(0u, rec.m_ulDuration);
        EXPECT_EQ("", rec.m_sStatusInfo);
    }
    EXPECT_EQ("SD_OP_PENDING", rec.m_sFeedback);
    // Six entries from five calls: the first call runs both checks but no step, the other four run
    // one step each.
    EXPECT_EQ((std::vector<std::string>{"CheckFirst", "CheckSecond", "StatePrepare", "StateBlocks0", "StateBlocks1",
                                        "StateBlocks2"}),
              m.m_log);
    // The module holds the caller's record only for the length of a call.
    EXPECT_EQ(nullptr, m.m_pContext);
}

TEST(OperationFrame, FailedStartCheckEndsTheJobBeforeAnyStepList)
{
    CFrameModule m;
    m.m_ulSecondCheck = 0xCF0D0000;
    COvk2UpdateInfo rec;
    EXPECT_EQ(0xCF0D0000u, m.Call(rec));
    EXPECT_EQ(OVK2_SEQ_FAILED, rec.m_iSeq);
    EXPECT_EQ(0u, rec.m_ulProgress);
    EXPECT_EQ("Checking hardware", rec.m_sPartInfo);
    EXPECT_EQ("No update action possible with TXT processor extension enabled", rec.m_sStatusInfo);
    // The list is filled only after the checks have passed, so a refused start leaves nothing to
    // continue.
    EXPECT_EQ(0, m.m_Actions.ActionsRemaining());
    EXPECT_EQ((std::vector<std::string>{"CheckFirst", "CheckSecond"}), m.m_log);

    // The first check decides when both fail.
    m.m_ulFirstCheck = 0xCF040000;
    m.m_log.clear();
    // The failed start left OVK2_SEQ_FAILED in the record; zero is what asks for a new start.
    rec.m_iSeq = 0;
    EXPECT_EQ(0xCF040000u, m.Call(rec));
    EXPECT_EQ("Flash device is write protected", rec.m_sStatusInfo);
    EXPECT_EQ(std::vector<std::string>{"CheckFirst"}, m.m_log);
}

TEST(OperationFrame, FailingStepKeepsItsSequenceNumberAndCanBeRetried)
{
    CFrameModule m;
    COvk2UpdateInfo rec;
    // The start and the one preparing step bring the job to sequence number 2, the first of the
    // three block steps.
    m.Call(rec);
    m.Call(rec);
    ASSERT_EQ(2, rec.m_iSeq);
    m.m_fFailStep = true;
    EXPECT_EQ(kStepError, m.Call(rec));
    EXPECT_EQ(2, rec.m_iSeq);
    EXPECT_EQ("block failed", rec.m_sStatusInfo);
    EXPECT_EQ(25u, rec.m_ulProgress);

    m.m_fFailStep = false;
    // The step list survived the failure, so the same block step runs again and now moves the
    // number from 2 to 3.
    EXPECT_EQ(0u, m.Call(rec));
    EXPECT_EQ(3, rec.m_iSeq);
}

TEST(OperationFrame, StepThatEndsTheJobKeepsItsTexts)
{
    CFrameModule m;
    COvk2UpdateInfo rec;
    m.Call(rec);
    m.Call(rec);
    m.m_fEndJob = true;
    // Same return value as a plain failing step; the difference is that the step changed the
    // sequence number itself, so the job is over.
    EXPECT_EQ(kStepError, m.Call(rec));
    EXPECT_EQ(OVK2_SEQ_FAILED, rec.m_iSeq);
    EXPECT_EQ("ended", rec.m_sPartInfo);
}

TEST(OperationFrame, StepCompletingSeveralStepsMovesTheSequenceOnAsFar)
{
    CFrameModule m;
    m.m_nStepsPerCall = 2;
    COvk2UpdateInfo rec;
    m.Call(rec);
    m.Call(rec);
    ASSERT_EQ(2, rec.m_iSeq);
    // One call reports two steps: the number goes from 2 to 4, three of four steps are done, which
    // is 75 percent, and the text names the third block.
    m.Call(rec);
    EXPECT_EQ(4, rec.m_iSeq);
    EXPECT_EQ("Updating blocks . . . . . : 3 %", rec.m_sPartInfo);
    EXPECT_EQ(75u, rec.m_ulProgress);
}

TEST(OperationFrame, ExtendedStatusIsAppendedOncePerCallOnlyOnRequest)
{
    CFrameModule m;
    m.m_fFailStep = true;
    m.m_csExtendedToSet = "GS=0x0002,EC=0x041b,PC=0x0000";
    COvk2UpdateInfo rec;
    // The start and the preparing step set no extended status, so the first failing block step
    // comes with the third call.
    m.Call(rec);
    m.Call(rec);

    m.Call(rec);  // not asked for
    EXPECT_EQ("block failed", rec.m_sStatusInfo);

    rec.m_fExtendedStatus = true;
    m.Call(rec);
    EXPECT_EQ("block failed estat: GS=0x0002,EC=0x041b,PC=0x0000", rec.m_sStatusInfo);

    // the next call sets the status text afresh: still one suffix
    m.Call(rec);
    EXPECT_EQ("block failed estat: GS=0x0002,EC=0x041b,PC=0x0000", rec.m_sStatusInfo);

    // nothing to append when the step set no extended status
    m.m_csExtendedToSet.Empty();
    // The step no longer writes an extended status, so the text of the previous call would show up
    // here if the frame did not drop it.
    m.Call(rec);
    EXPECT_EQ("block failed", rec.m_sStatusInfo);
}

TEST(OperationFrame, ExtendedStatusOfAFailedJobDoesNotReachTheNextStart)
{
    CFrameModule m;
    m.m_fFailStep = true;
    m.m_csExtendedToSet = "GS=0x0002,EC=0x0001,PC=0x0000";
    COvk2UpdateInfo rec;
    rec.m_fExtendedStatus = true;
    m.Call(rec);
    m.Call(rec);
    m.Call(rec);
    ASSERT_NE(std::string::npos, rec.m_sStatusInfo.find("estat"));

    // A refused start takes a different way out than a failing step. The request for extended
    // status is still on, so a kept value would be appended to the check's text.
    m.m_ulFirstCheck = 0xCF040000;
    rec.m_iSeq = 0;
    m.Call(rec);
    EXPECT_EQ("Flash device is write protected", rec.m_sStatusInfo);
}

TEST(OperationFrame, StartInTheMiddleOfAJobBeginsAfresh)
{
    CFrameModule m;
    COvk2UpdateInfo rec;
    m.Call(rec);
    m.Call(rec);
    m.Call(rec);
    ASSERT_EQ(3, rec.m_iSeq);
    m.m_log.clear();
    // The remaining steps of the running job are discarded: the checks run again and progress
    // falls from 50 back to 0.
    rec.m_iSeq = 0;
    EXPECT_EQ(0u, m.Call(rec));
    EXPECT_EQ(1, rec.m_iSeq);
    EXPECT_EQ(0u, rec.m_ulProgress);
    EXPECT_EQ("Preparing update files", rec.m_sPartInfo);
    EXPECT_EQ((std::vector<std::string>{"CheckFirst", "CheckSecond"}), m.m_log);
}

TEST(OperationFrame, ContinuationWithoutAStepListRunsNoStep)
{
    struct Case {
        const char* pszWhat;
        int nStartCalls;  // calls of the job before the continuation
        int32_t iSeq;
        bool fOtherOperation;
    } cases[] = {
        {"no job started", 0, 3, false},
        {"the job ran out of steps", 6, 4, false},
        {"another operation's job", 1, 1, true},
        {"negative sequence number", 0, -5, false},
    };
    for (const Case& c : cases) {
        CFrameModule m;
        COvk2UpdateInfo rec;
        // The job finishes on its fifth call; the sequence number test ends the loop there, so no
        // sixth call is made.
        for (int i = 0; i < c.nStartCalls && rec.m_iSeq != OVK2_SEQ_FINISHED; ++i) {
            m.Call(rec);
        }
        m.m_log.clear();
        rec.m_iSeq = c.iSeq;
        const uint32_t ulRet = c.fOtherOperation ? m.CallOther(rec) : m.Call(rec);
        const uint32_t uOperation = c.fOtherOperation ? OVK2_OP_DO_BIOS_UPDATE : kOperation;
        // The status is built from the operation that was called, not from the one whose step list
        // is still present.
        EXPECT_EQ(MscOvk2StatusMake(OVK2_SEV_ERROR, uOperation, OVK2_RSN_INVALID_PARAMETERS), ulRet) << c.pszWhat;
        EXPECT_EQ(OVK2_SEQ_FAILED, rec.m_iSeq) << c.pszWhat;
        // Neither checks nor steps may run, so a bad continuation is not quietly turned into a new
        // start.
        EXPECT_TRUE(m.m_log.empty()) << c.pszWhat;
    }
}

}  // namespace

// The module object that the JSON adapters call.
COvk2xModule* g_OvkModule = nullptr;

namespace {

TEST(OperationFrame, TextThatDoesNotParseStartsANewJob)
{
    CFrameModule m;
    g_OvkModule = &m;
    std::string sJson;
    COvk2ConfigRestoreInfo rec;
    rec.ToJsonStr(sJson);
    // The string is input and output at once: each call reads the record from it and writes the
    // updated one back.
    ASSERT_EQ(0u, COvk2Convert::OVK2_DoConfigurationRestore(sJson, nullptr, 0));
    ASSERT_EQ(0u, COvk2Convert::OVK2_DoConfigurationRestore(sJson, nullptr, 0));
    ASSERT_TRUE(rec.FromJsonStr(sJson));
    ASSERT_EQ(2, rec.m_iSeq);

    m.m_log.clear();
    // The text names sequence number 2 but breaks off before the password value. Had the 2 been
    // used, StatePrepare would appear in the log; instead both checks run and the number comes
    // back as 1.
    sJson = "{\"iSeq\": 2, \"sPassword\": ";
    EXPECT_EQ(0u, COvk2Convert::OVK2_DoConfigurationRestore(sJson, nullptr, 0));
    ASSERT_TRUE(rec.FromJsonStr(sJson));
    EXPECT_EQ(1, rec.m_iSeq);
    EXPECT_EQ("Preparing update files", rec.m_sPartInfo);
    EXPECT_EQ((std::vector<std::string>{"CheckFirst", "CheckSecond"}), m.m_log);
    // The module is local to this test, so the global pointer must not keep its address.
    g_OvkModule = nullptr;
}

}  // namespace
