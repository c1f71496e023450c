// Session frame of the protocol: one message of the server to its client
// during a job, in FIFO, flat buffer and queue form. The payload is the
// queue's unread content.
#pragma once

#include <cstdint>

#include "CIpcFifo.h"
#include "CParamQueue.h"
#include "Krnl2Frame.h"

class CSessionData : public CParamQueue {
public:
    CSessionData();
    CSessionData(const CSessionData& other);
    virtual ~CSessionData();

    CSessionData& operator=(const CSessionData& other);

    // Types 0 and 113 travel alone, 100 to 112 and 114 to 122 with a payload.
    static bool TypeHasPayload(E_BFLASH_MSG eType);
    static bool TypeIsBare(E_BFLASH_MSG eType);

    // Results as for CJobData.
    uint32_t ToFifo(CIpcFifo& fifo, uint32_t dwUnused = 0);
    uint32_t FromFifo(CIpcFifo& fifo, uint32_t dwTimeoutInDecileSeconds);
    uint32_t ToFlat(uint8_t* pBuf, int iSize);
    uint32_t FromFlat(uint8_t* pBuf, int iSize);
    uint32_t ToQueue(CParamQueue& pq);
    uint32_t FromQueue(CParamQueue& pq);

    E_BFLASH_MSG m_eMsgType;
};
