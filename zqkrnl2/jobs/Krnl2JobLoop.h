// Helpers shared by the BIOS update and the configuration restore: the
// checks of the package scan and selection, the confirmations, and the
// module's step loops.
#pragma once

#include <cstdint>
#include <vector>

#include "CKrnl2Jobs.h"
#include "WinTypes.h"

namespace NS_ZQKRNL2 {

// Calls of one step-wise operation after which a module that has not ended
// it is given up on.
const uint32_t s_ulModuleCallsMax = 10000;

// What one job makes of a step-wise module operation (BIOS update,
// configuration restore, configuration backup): its end rules, its next call
// and the handling of each answer. StepLoopRun drives it.
class CStepPolicy {
public:
    virtual ~CStepPolicy() {}
    // The operation (OVK2_OP_...) the call limit names.
    virtual uint32_t Operation() const = 0;
    // The module's last answer dwRet succeeded: forwards its state, serves
    // its next file and applies the end rules; true ends the loop.
    virtual bool StepEnds(uint32_t dwRet) = 0;
    // The next call of the operation.
    virtual uint32_t StepCall() = 0;
    // After each later call, whatever it returned.
    virtual void AnswerTake(uint32_t /*dwRet*/) {}
    // The loop gave up at the call limit.
    virtual void LimitReached() {}
};

// Runs the operation whose first call returned dwFirst until an answer fails,
// the policy ends it or the module exceeds s_ulModuleCallsMax calls; the last
// status.
uint32_t StepLoopRun(CKrnl2Jobs& app, CStepPolicy& policy, uint32_t dwFirst);

// The text as acknowledged error message (level 5) and as error event 2012.
void JobErrorReport(CKrnl2Jobs& app, PCSTR pszText);
// The outcome of the package scan: a failure is reported to the client and
// gives false; found candidates lose the full-update confirmation and are
// reported.
bool ScanResultTake(CKrnl2Jobs& app, CKrnl2Jobs::E_FILE_CHECK eScan, std::vector<CBupAssessmentEx>& candidates);
// The outcome of the selection made by pszSelect ("UpdateFileSelect", ...):
// a failure is traced under pszSignature, reported to the client and gives
// false.
bool SelectResultTake(CKrnl2Jobs& app, CKrnl2Jobs::E_FILE_CHECK eSelect, PCSTR pszSelect, PCSTR pszSignature);
// Asks for the confirmations the selected archive needs beyond the given
// ones (the full-update one aside); false, traced under pszSignature, when
// one is refused.
bool MissingConfirmationsRequest(CKrnl2Jobs& app, const CConfirmFlags& given, PCSTR pszSignature);
// The job's options for the areas and the ways of updating into the record
// of a BIOS update or configuration restore.
void AreaOptionsTake(const COptionSet& options, COvk2UpdateInfo& info);
// Reports that the module did not end the operation within ulCalls calls;
// the error status that ends the loop.
uint32_t ModuleCallsExceeded(CKrnl2Jobs& app, uint32_t uOperation, uint32_t ulCalls);
// Fetches the file the module's last answer asks for into the transfer
// folder; with fSetSourcePath the record's source path then names that folder.
void NextFileServe(CKrnl2Jobs& app, COvk2OperationBase& record, bool fSetSourcePath);

}  // namespace NS_ZQKRNL2
