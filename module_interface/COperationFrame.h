// The frame of a module's step-wise operations: start checks, the step list, the
// next sequence number, progress, part texts and the extended status.
//
// A module class T derives COperationFrame<T, TTraits>; TTraits says how the
// frame reads and writes the operation record of one call:
//
//   typedef ... CRecord;                                  the record type
//   static int32_t SeqGet(const CRecord&);                "iSeq"
//   static void SeqSet(CRecord&, int32_t);
//   static uint32_t ProgressGet(const CRecord&);          percent of steps done
//   static void ProgressSet(CRecord&, uint32_t);
//   static void DurationClear(CRecord&);                  the duration answers 0
//   static const char* PartGet(const CRecord&);           text of the coming step
//   static void PartSet(CRecord&, const char*);
//   static const char* StatusGet(const CRecord&);         text of a failure
//   static void StatusSet(CRecord&, const char*);
//   static void StatusAppend(CRecord&, const char*);
//   static void FeedbackSet(CRecord&, const char*);       words for the host
//   static bool ExtendedStatusWanted(const CRecord&);     append m_csExtendedStatus
//
// The host calls an operation with iSeq 0 to start a job, then again and again
// with the record as the last call returned it, until iSeq is 10000 (finished)
// or -10000 (failed) or the status is an error. T may hide OperationJobStart to
// reset its own job state at every start (the frame calls it by T's name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CActionList.h"
#include "CString.h"
#include "CZoltTrace.h"
#include "Ovk2Status.h"
#include "ResString.h"

template <class T, class TTraits>
class COperationFrame {
public:
    typedef typename TTraits::CRecord CRecord;
    typedef uint32_t (T::*PFN_STATE)();
    typedef void (T::*PFN_COMPLETION)();

    // A start check answers 0 to let the job start, else the job's status; the
    // frame then shows the texts of the part and message ids (an id of 0 keeps
    // the text the check set itself).
    struct CStartCheck {
        PFN_STATE pfnCheck;
        int nPartId;
        int nMessageId;
    };
    struct CStepDef {
        unsigned ulSteps;
        int nTextId;  // string-table text, a printf format of step number and step count
        PFN_STATE pfnState;
        const char* pszName;  // for the trace
    };
    // What the frame needs of one step-wise operation.
    struct COperationDef {
        uint32_t uOperation = OVK2_OP_NONE;  // operation number of the status words
        const char* pszName = "";
        std::vector<CStartCheck> checks;
        std::vector<CStepDef> steps;
        PFN_COMPLETION pfnCompletion = nullptr;  // completion text and feedback; may be null
        // iSeq 10001 to 10010 runs no step and answers the current step again.
        bool fReservedSeqReanswer = false;
        // False: "ulProgress" keeps the value the host sent.
        bool fProgress = true;
        // Reason of the status that answers a call without a step list to run.
        uint32_t uNoStepListReason = OVK2_RSN_INVALID_PARAMETERS;
    };
    // A start that builds the step list itself (it fills steps; a failed start
    // ends the job before the frame takes it).
    typedef uint32_t (T::*PFN_START)(std::vector<CStepDef>& steps);

    // pszTraceClass: the class column of the frame's traces.
    explicit COperationFrame(const char* pszTraceClass)
        : m_pContext(nullptr), m_uActionsOperation(OVK2_OP_NONE),
          m_sTraceCall(std::string(pszTraceClass) + "::OperationCall"),
          m_sTraceCallWithStart(std::string(pszTraceClass) + "::OperationCallWithStart"),
          m_sTraceStates(std::string(pszTraceClass) + "::OperationStates")
    {
    }
    COperationFrame(const COperationFrame&) = delete;
    COperationFrame& operator=(const COperationFrame&) = delete;

    // Called at the start of every job, after the texts were emptied and before
    // the start checks.
    void OperationJobStart(CRecord&, const COperationDef&) {}

    CActionList<T> m_Actions;
    CRecord* m_pContext;  // the record of the current call; null between calls
    // Firmware status text of the current call; appended to the status text on request.
    CString m_csExtendedStatus;

protected:
    // Outer call of a step-wise operation: one call of the host.
    uint32_t OperationCall(CRecord& record, const COperationDef& def)
    {
        m_pContext = &record;
        const uint32_t ulRet = OperationStates(def);
        if (def.fProgress) {
            TTraits::ProgressSet(record, m_Actions.ProgressGet());
        }
        ExtendedStatusAppend(record);
        g_trc.OutTV2(TRC_LEVEL_INFO, m_sTraceCall.c_str(), "Leave", def.pszName,
                     "ret=0x%8.8lx, iSeq=%d, ulProgress=%lu, sPartInfo='%s', sStatusInfo='%s'",
                     static_cast<unsigned long>(ulRet), TTraits::SeqGet(record),
                     static_cast<unsigned long>(TTraits::ProgressGet(record)), TTraits::PartGet(record),
                     TTraits::StatusGet(record));
        m_pContext = nullptr;
        return ulRet;
    }

    // The same for an operation whose start builds its step list into def.steps.
    uint32_t OperationCallWithStart(CRecord& record, COperationDef& def, PFN_START pfnStart)
    {
        const bool fStart = TTraits::SeqGet(record) == OVK2_SEQ_START;
        if (fStart) {
            // The step list depends on the machine and the package: the start runs
            // its checks and builds it before the frame takes the job over.
            m_pContext = &record;
            TTraits::DurationClear(record);
            TTraits::PartSet(record, "");
            TTraits::StatusSet(record, "");
            TTraits::FeedbackSet(record, "");
            m_csExtendedStatus.Empty();
            const uint32_t ulRet = (static_cast<T*>(this)->*pfnStart)(def.steps);
            if (ulRet != 0) {
                // No step of an earlier job may run on this record.
                m_Actions.RemoveAll();
                TTraits::SeqSet(record, OVK2_SEQ_FAILED);
                if (def.fProgress) {
                    TTraits::ProgressSet(record, 0);
                }
                ExtendedStatusAppend(record);
                g_trc.OutTV2(TRC_LEVEL_INFO, m_sTraceCallWithStart.c_str(), "Leave", def.pszName,
                             "ret=0x%8.8lx, iSeq=%d, sPartInfo='%s', sStatusInfo='%s'",
                             static_cast<unsigned long>(ulRet), TTraits::SeqGet(record), TTraits::PartGet(record),
                             TTraits::StatusGet(record));
                m_pContext = nullptr;
                return ulRet;
            }
        }
        const uint32_t ulRet = OperationCall(record, def);
        if (fStart) {
            std::string sList;
            m_Actions.ActionList2Str(sList);
            g_trc.OutTV2(TRC_LEVEL_INFO, m_sTraceCallWithStart.c_str(), "Info", "ACTION LIST", "%s", sList.c_str());
        }
        return ulRet;
    }

    // The state driver: starts the job on iSeq 0, else runs the step that is due.
    uint32_t OperationStates(const COperationDef& def)
    {
        CRecord& rec = *m_pContext;
        TTraits::DurationClear(rec);
        // The extended status belongs to the call that set it: a new job or the next
        // step must not show the text of an earlier failure.
        m_csExtendedStatus.Empty();
        uint32_t ulRet = 0;
        const int32_t iSeq = TTraits::SeqGet(rec);

        if (iSeq != OVK2_SEQ_START) {
            if (m_Actions.ActionsRemaining() == 0 || m_uActionsOperation != def.uOperation) {
                // Nothing started this job (or another operation's job owns the list):
                // no step may run on a record it was not built for.
                g_trc.OutTV2(TRC_LEVEL_ERROR, m_sTraceStates.c_str(), "Error", def.pszName,
                             "iSeq=%d without a step list", iSeq);
                TTraits::SeqSet(rec, OVK2_SEQ_FAILED);
                return MscOvk2StatusMake(OVK2_SEV_ERROR, def.uOperation, def.uNoStepListReason);
            }
            if (!(def.fReservedSeqReanswer && IsReservedSeq(iSeq))) {
                PFN_STATE pfnState = m_Actions.TopStateProcGet();
                ulRet = (static_cast<T*>(this)->*pfnState)();
            }
        } else {
            TTraits::PartSet(rec, "");
            TTraits::StatusSet(rec, "");
            TTraits::FeedbackSet(rec, "");
            static_cast<T*>(this)->OperationJobStart(rec, def);
            for (const CStartCheck& check : def.checks) {
                const uint32_t ulCheck = (static_cast<T*>(this)->*check.pfnCheck)();
                if (ulCheck != 0) {
                    if (check.nPartId != 0) {
                        TTraits::PartSet(rec, StringResLoad(check.nPartId));
                    }
                    if (check.nMessageId != 0) {
                        TTraits::StatusSet(rec, StringResLoad(check.nMessageId));
                    }
                    TTraits::SeqSet(rec, OVK2_SEQ_FAILED);
                    return ulCheck;
                }
            }
            m_Actions.RemoveAll();
            m_uActionsOperation = def.uOperation;
            for (const CStepDef& step : def.steps) {
                m_Actions.Add(step.ulSteps, StringResLoad(step.nTextId), step.pfnState, step.pszName);
            }
        }

        if (TTraits::SeqGet(rec) >= 0) {
            if (m_Actions.ActionsRemaining() > 0) {
                CString csPart;
                csPart.Format(m_Actions.TopNameGet().c_str(), static_cast<int>(m_Actions.TopStepNoGet() + 1),
                              static_cast<int>(m_Actions.TopStepCountGet()));
                TTraits::PartSet(rec, csPart);
                TTraits::SeqSet(rec, m_Actions.StepsSequenceNoGet());
            } else {
                if (def.pfnCompletion != nullptr) {
                    (static_cast<T*>(this)->*def.pfnCompletion)();
                }
                TTraits::SeqSet(rec, OVK2_SEQ_FINISHED);
            }
        }
        return ulRet;
    }

private:
    static bool IsReservedSeq(int32_t iSeq)
    {
        return iSeq >= OVK2_SEQ_COLD_BOOT_FIRST && iSeq <= OVK2_SEQ_PENDING_LAST;
    }

    void ExtendedStatusAppend(CRecord& record)
    {
        if (!m_csExtendedStatus.IsEmpty() && TTraits::ExtendedStatusWanted(record)) {
            TTraits::StatusAppend(record, " estat: ");
            TTraits::StatusAppend(record, m_csExtendedStatus);
        }
    }

    uint32_t m_uActionsOperation;  // operation whose job built m_Actions
    std::string m_sTraceCall;
    std::string m_sTraceCallWithStart;
    std::string m_sTraceStates;
};

// Traits of an info object of the OVK_ structure interface: public members
// iSeq, ulProgress, ulDuration and the CString texts csPartInfo, csStatusInfo
// and csFeedback. Those modules append the extended status to the failure texts
// that call for it themselves.
template <class TInfo>
struct COvkInfoTraits {
    typedef TInfo CRecord;
    static int32_t SeqGet(const CRecord& r) { return r.iSeq; }
    static void SeqSet(CRecord& r, int32_t iSeq) { r.iSeq = iSeq; }
    static uint32_t ProgressGet(const CRecord& r) { return r.ulProgress; }
    static void ProgressSet(CRecord& r, uint32_t ulProgress) { r.ulProgress = ulProgress; }
    static void DurationClear(CRecord& r) { r.ulDuration = 0; }
    static const char* PartGet(const CRecord& r) { return r.csPartInfo; }
    static void PartSet(CRecord& r, const char* psz) { r.csPartInfo = psz; }
    static const char* StatusGet(const CRecord& r) { return r.csStatusInfo; }
    static void StatusSet(CRecord& r, const char* psz) { r.csStatusInfo = psz; }
    static void StatusAppend(CRecord& r, const char* psz) { r.csStatusInfo += psz; }
    static void FeedbackSet(CRecord& r, const char* psz) { r.csFeedback = psz; }
    static bool ExtendedStatusWanted(const CRecord&) { return false; }
};
