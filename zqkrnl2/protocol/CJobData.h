// Job frame of the protocol: a client's job request (command line and pid)
// and the server's acceptance, in FIFO, flat buffer and queue form.
#pragma once

#include <cstdint>

#include "CIpcFifo.h"
#include "CParamQueue.h"
#include "CString.h"
#include "Krnl2Frame.h"

// Job frame types that carry no payload (empty, accept, refusal).
bool JobTypeIsBare(E_BFLASH_MSG eType);

// One job frame read from a non-blocking descriptor with system calls only
// (safe in a signal handler): nothing came, a bare frame, a request (its
// sender's pid read, 0 when the payload holds none), or anything else (another
// type, a frame cut short): then the stream is out of step with its writers.
enum E_JOB_FRAME_READ { eJobFrameNone, eJobFrameBare, eJobFrameRequest, eJobFrameOutOfStep };
// Each part of the frame waits up to dwTimeoutDeciSeconds.
E_JOB_FRAME_READ MscJobFrameRead(int fd, uint32_t dwTimeoutDeciSeconds, int32_t& pid);

class CJobData : public CParamQueue {
public:
    CJobData();
    CJobData(const CJobData& other);
    virtual ~CJobData();

    // Copies the type and the command line only.
    CJobData& operator=(const CJobData& other);

    // Results: 0, 29 write failed (errno that of the write), 31 bad type or failed push/pop,
    // 111 buffer too small, 232 frame incomplete.
    uint32_t ToFifo(CIpcFifo& fifo, uint32_t dwUnused = 0);
    uint32_t FromFifo(CIpcFifo& fifo, uint32_t dwTimeout);
    // Layout: fill word (bytes that follow it), type, [P, payload].
    uint32_t ToFlat(uint8_t* pBuf, int iSize);
    // iSize is the size of the buffer; the frame must lie within it.
    uint32_t FromFlat(uint8_t* pBuf, int iSize);
    uint32_t ToQueue(CParamQueue& pq);
    uint32_t FromQueue(CParamQueue& pq);

    CString CmdLineGet() const { return m_csCmdLine; }
    void CmdLineSet(const char* pszCmdLine) { m_csCmdLine = pszCmdLine; }

    E_BFLASH_MSG m_eJobType;
    CString m_csCmdLine;
    int32_t m_pidClient;

private:
    // The payload of a request (command line, own pid) into the queue.
    bool PayloadBuild();
    bool PayloadParse();
};
