// How the operation frame reads and writes an OVK2_ operation record.
#pragma once

#include <cstdint>

#include "COperationFrame.h"
#include "Ovk2Records.h"

// Static accessors that let the operation frame work on a COvk2OperationBase, or a record derived
// from it, without naming its members. The text getters return pointers into the record's own
// strings, valid only until that string changes or the record goes away. The setters copy the
// text, so psz must not be null.
struct COvk2RecordTraits {
    typedef COvk2OperationBase CRecord;
    static int32_t SeqGet(const CRecord& r) { return r.m_iSeq; }
    static void SeqSet(CRecord& r, int32_t iSeq) { r.m_iSeq = iSeq; }
    static uint32_t ProgressGet(const CRecord& r) { return r.m_ulProgress; }
    static void ProgressSet(CRecord& r, uint32_t ulProgress) { r.m_ulProgress = ulProgress; }
    static void DurationClear(CRecord& r) { r.m_ulDuration = 0; }
    static const char* PartGet(const CRecord& r) { return r.m_sPartInfo.c_str(); }
    static void PartSet(CRecord& r, const char* psz) { r.m_sPartInfo = psz; }
    static const char* StatusGet(const CRecord& r) { return r.m_sStatusInfo.c_str(); }
    static void StatusSet(CRecord& r, const char* psz) { r.m_sStatusInfo = psz; }
    static void StatusAppend(CRecord& r, const char* psz) { r.m_sStatusInfo += psz; }
    static void FeedbackSet(CRecord& r, const char* psz) { r.m_sFeedback = psz; }
    static bool ExtendedStatusWanted(const CRecord& r) { return r.m_fExtendedStatus; }
};
