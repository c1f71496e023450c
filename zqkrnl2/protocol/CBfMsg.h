// Message objects that carry structured payloads of client messages, the
// message groups and the reboot request a job leaves behind.
#pragma once

#include <cstdint>
#include <map>

#include "CParamQueue.h"
#include "CString.h"

// The reboot request that a job leaves behind; 1, 2 and 4 reboot.
enum E_SHUTDOWN : int32_t {
    SD_NO = 0,
    SD_ACTIVATE_CHANGES = 1,
    SD_OP_PENDING = 2,
    SD_OP_PENDING_RESTART_ZQ = 3,
    SD_ACTIVATE_CHANGES_COLD_BOOT = 4,
};

// "SD_NO" ...; "<invalid>" for other values.
const char* EShutDonw2Str(int eShutDown);

enum EMsgGroup : int32_t {
    E_ACTION = 0,
    E_SETTINGS = 1,
    E_SYSTEMS = 2,
    E_CONTROL = 3,
};

// Other values give "unknown: %d" in one static buffer (overwritten by the next call).
const char* EMsgGroup2Str(int eGroup);

class CBfMsgBase {
public:
    CBfMsgBase(E_BFLASH_MSG eMsg, const char* pszToken);

    virtual const char* ToInfoString(CString& out);
    virtual bool ToParamQueue(CParamQueue& pq) = 0;
    virtual bool FromParamQueue(CParamQueue& pq) = 0;

    E_BFLASH_MSG MsgTypeGet() const { return m_eMsg; }

    CString m_csToken;

protected:
    ~CBfMsgBase() = default;

    E_BFLASH_MSG m_eMsg;
};

// First parameter and key/value pairs of a module query and its answer.
class CGetBupInfoAndGetGenericModuleInfoDataBaseClass {
public:
    CGetBupInfoAndGetGenericModuleInfoDataBaseClass() = default;
    CGetBupInfoAndGetGenericModuleInfoDataBaseClass(const CGetBupInfoAndGetGenericModuleInfoDataBaseClass&) = default;

    // The parameter, the pair count in decimal, then key and value of each pair.
    virtual bool ToParamQueue(CParamQueue& pq);
    // True also when items are missing: missing strings come back empty.
    virtual bool FromParamQueue(CParamQueue& pq);
    virtual const char* ToString(CString& out) const;
    virtual CGetBupInfoAndGetGenericModuleInfoDataBaseClass& operator=(
        const CGetBupInfoAndGetGenericModuleInfoDataBaseClass& other);
    virtual ~CGetBupInfoAndGetGenericModuleInfoDataBaseClass();

    CString m_csFirstParameter;
    std::multimap<CString, CString> m_Values;
};

class CGetGenericModuleInfo : public CGetBupInfoAndGetGenericModuleInfoDataBaseClass {};

class CBfMsgGetGenericModuleInfo final : public CBfMsgBase {
public:
    explicit CBfMsgGetGenericModuleInfo(const CGetGenericModuleInfo& info);

    const char* ToInfoString(CString& out) override;
    // The token, then the data.
    bool ToParamQueue(CParamQueue& pq) override;
    bool FromParamQueue(CParamQueue& pq) override;

    CGetGenericModuleInfo m_Info;
};
