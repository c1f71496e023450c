/*
 * Turns protocol enums into trace names and moves a module query or answer through a parameter
 * queue. The message object puts its token first and then hands the queue to its data object,
 * which adds a first parameter, a pair count and the pairs. Reading takes the items in the same
 * order, so a change to one direction needs the same change in the other.
 */
#include "CBfMsg.h"

#include <cstdio>
#include <cstdlib>

const char* EShutDonw2Str(int eShutDown)
{
    switch (eShutDown) {
    case SD_NO:
        return "SD_NO";
    case SD_ACTIVATE_CHANGES:
        return "SD_ACTIVATE_CHANGES";
    case SD_OP_PENDING:
        return "SD_OP_PENDING";
    case SD_OP_PENDING_RESTART_ZQ:
        return "SD_OP_PENDING_RESTART_ZQ";
    case SD_ACTIVATE_CHANGES_COLD_BOOT:
        return "SD_ACTIVATE_CHANGES_COLD_BOOT";
    default:
        return "<invalid>";
    }
}

const char* EMsgGroup2Str(int eGroup)
{
    static char s_szUnknown[32];
    switch (eGroup) {
    case E_ACTION:
        return "E_ACTION";
    case E_SETTINGS:
        return "E_SETTINGS";
    case E_SYSTEMS:
        return "E_SYSTEMS";
    case E_CONTROL:
        return "E_CONTROL";
    default:
        // The longest text, "unknown: -2147483648", has 20 characters and fits the buffer. Two
        // unknown values named in one trace call would both show the text of the later conversion.
        snprintf(s_szUnknown, sizeof(s_szUnknown), "unknown: %d", eGroup);
        return s_szUnknown;
    }
}

CBfMsgBase::CBfMsgBase(E_BFLASH_MSG eMsg, const char* pszToken) : m_csToken(pszToken ? pszToken : ""), m_eMsg(eMsg)
{
}

const char* CBfMsgBase::ToInfoString(CString& out)
{
    out.Format("Token=%s", static_cast<const char*>(m_csToken));
    return out;
}

CGetBupInfoAndGetGenericModuleInfoDataBaseClass::~CGetBupInfoAndGetGenericModuleInfoDataBaseClass() = default;

CGetBupInfoAndGetGenericModuleInfoDataBaseClass& CGetBupInfoAndGetGenericModuleInfoDataBaseClass::operator=(
    const CGetBupInfoAndGetGenericModuleInfoDataBaseClass& other)
{
    if (this != &other) {
        m_csFirstParameter = other.m_csFirstParameter;
        m_Values = other.m_Values;
    }
    return *this;
}

// A parameter "p" with the single pair k=v is queued as p, 1, k, v. The first failed push stops
// the rest, but items already pushed stay in the queue.
bool CGetBupInfoAndGetGenericModuleInfoDataBaseClass::ToParamQueue(CParamQueue& pq)
{
    CString csCount;
    csCount.Format("%lu", static_cast<unsigned long>(m_Values.size()));
    bool fOk = pq.PushBack(static_cast<const char*>(m_csFirstParameter)) && pq.PushBack(static_cast<const char*>(csCount));
    for (auto it = m_Values.begin(); fOk && it != m_Values.end(); ++it)
        fOk = pq.PushBack(static_cast<const char*>(it->first)) && pq.PushBack(static_cast<const char*>(it->second));
    return fOk;
}

bool CGetBupInfoAndGetGenericModuleInfoDataBaseClass::FromParamQueue(CParamQueue& pq)
{
    // Old contents go first, because the results of the pops below are not checked and the object
    // may be reused.
    m_csFirstParameter.Empty();
    m_Values.clear();
    CString csCount;
    pq.PopFront(m_csFirstParameter);
    pq.PopFront(csCount);
    // A count that is not a number converts to 0, so no pairs are read.
    const unsigned long ulCount = strtoul(csCount, nullptr, 10);
    // The count comes from the peer: pairs end with the data present.
    for (unsigned long i = 0; i < ulCount && pq.SizeGet() != 0; ++i) {
        CString csKey;
        CString csValue;
        pq.PopFront(csKey);
        pq.PopFront(csValue);
        // The multimap keeps pairs with equal keys, so a repeated key loses no value.
        m_Values.emplace(csKey, csValue);
    }
    return true;
}

const char* CGetBupInfoAndGetGenericModuleInfoDataBaseClass::ToString(CString& out) const
{
    out.Format("m_csFirstParameter='%s'\nVALUES:\n", static_cast<const char*>(m_csFirstParameter));
    for (const auto& pair : m_Values) {
        CString csLine;
        csLine.Format("[%s]='%s'\n", static_cast<const char*>(pair.first), static_cast<const char*>(pair.second));
        out += csLine;
    }
    return out;
}

CBfMsgGetGenericModuleInfo::CBfMsgGetGenericModuleInfo(const CGetGenericModuleInfo& info)
    : CBfMsgBase(eGetGenericModuleInfo, "eGetGenericModuleInfo")
{
    m_Info = info;
}

const char* CBfMsgGetGenericModuleInfo::ToInfoString(CString& out) { return m_Info.ToString(out); }

bool CBfMsgGetGenericModuleInfo::ToParamQueue(CParamQueue& pq)
{
    return pq.PushBack(static_cast<const char*>(m_csToken)) && m_Info.ToParamQueue(pq);
}

bool CBfMsgGetGenericModuleInfo::FromParamQueue(CParamQueue& pq)
{
    m_csToken.Empty();
    // The token has to come off before the data object reads, or it would be taken for the first
    // parameter.
    pq.PopFront(m_csToken);
    return m_Info.FromParamQueue(pq);
}
