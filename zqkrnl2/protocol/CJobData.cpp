/*
 * Carries a job request or a bare job answer between processes in three forms: FIFO frame, flat
 * buffer and parameter queue. The object is itself a queue, used as scratch space for the payload:
 * senders fill it from the command line and their own pid, receivers fill it from the transport
 * and then parse it into the members. The type decides the path, since bare types end after the
 * type and only a request has a payload. A separate reader built on plain system calls serves
 * callers that cannot use the object.
 */
#include "CJobData.h"

#include <unistd.h>

#include <cerrno>

#include "CZoltTrace.h"
#include "Krnl2Frame.h"
#include "MscPoll.h"
#include "WinTypes.h"

namespace {

// Reads exactly n bytes from a non-blocking descriptor, waiting up to
// dwTimeoutDeciSeconds for them; system calls only.
bool ReadExactly(int fd, void* pBuf, size_t n, uint32_t dwTimeoutDeciSeconds)
{
    uint8_t* p = static_cast<uint8_t*>(pBuf);
    size_t nGot = 0;
    // The time-out is converted to milliseconds, so 5 becomes 500. A read that returns 0 or an
    // error only means another try, and nGot keeps the place between partial reads.
    return MscPollEvery10Ms(static_cast<unsigned long>(dwTimeoutDeciSeconds) * 100, [&]() {
        const ssize_t r = read(fd, p + nGot, n - nGot);
        if (r > 0)
            nGot += static_cast<size_t>(r);
        return nGot == n;
    });
}

}  // namespace

bool JobTypeIsBare(E_BFLASH_MSG eType) { return eType == eEmpty || eType == eAccept || eType == eShutdownKernel; }

E_JOB_FRAME_READ MscJobFrameRead(int fd, uint32_t dwTimeoutDeciSeconds, int32_t& pid)
{
    pid = 0;
    BFLASH_FIFO_HEAD head;
    if (fd == -1 || !ReadExactly(fd, &head.dwType, sizeof(head.dwType), dwTimeoutDeciSeconds))
        return eJobFrameNone;
    const E_BFLASH_MSG eType = static_cast<E_BFLASH_MSG>(head.dwType);
    if (JobTypeIsBare(eType))
        return eJobFrameBare;
    uint8_t abPayload[BFLASH_PAYLOAD_MAX];
    // The length is compared with the buffer size before it serves as a read count; a larger value
    // would write past abPayload.
    if (eType != eRequestAction || !ReadExactly(fd, &head.dwLength, sizeof(head.dwLength), dwTimeoutDeciSeconds) ||
        head.dwLength > BFLASH_PAYLOAD_MAX || !ReadExactly(fd, abPayload, head.dwLength, dwTimeoutDeciSeconds))
        return eJobFrameOutOfStep;
    // The payload has been consumed whole by now, so one without a readable pid still counts as a
    // request and the stream stays in step.
    if (!MscJobPayloadPidGet(abPayload, head.dwLength, pid))
        pid = 0;
    return eJobFrameRequest;
}

CJobData::CJobData() : m_eJobType(eEmpty), m_pidClient(0) {}

// The queue starts empty and the pid at 0, because PayloadBuild produces both afresh when the copy
// is sent.
CJobData::CJobData(const CJobData& other)
    : CParamQueue(), m_eJobType(other.m_eJobType), m_csCmdLine(other.m_csCmdLine), m_pidClient(0)
{
}

CJobData::~CJobData() {}

CJobData& CJobData::operator=(const CJobData& other)
{
    m_eJobType = other.m_eJobType;
    m_csCmdLine = other.m_csCmdLine;
    return *this;
}

bool CJobData::PayloadBuild()
{
    // Without the reset, sending the same object twice would append a second payload to the first.
    ResetContent();
    m_pidClient = static_cast<int32_t>(getpid());
    return PushBack(static_cast<const char*>(m_csCmdLine)) && PushBack(static_cast<int>(m_pidClient));
}

bool CJobData::PayloadParse()
{
    // Both items are popped into locals, so a malformed payload leaves the command line and pid as
    // they were. The queue ends up empty either way.
    CString csCmdLine;
    int pid = 0;
    if (!PopFront(csCmdLine) || !PopFront(pid)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "malformed job payload",
                     "command line or pid missing");
        ResetContent();
        return false;
    }
    csCmdLine.Trim();
    m_csCmdLine = csCmdLine;
    m_pidClient = pid;
    ResetContent();
    return true;
}

uint32_t CJobData::ToFifo(CIpcFifo& fifo, uint32_t)
{
    uint8_t abFrame[BFLASH_FRAME_MAX];
    // The returned size covers the frame without payload; a request replaces it below.
    unsigned int nFrame = MscFrameStart(abFrame, m_eJobType);
    uint32_t dwRet = ERROR_SUCCESS;
    if (m_eJobType == eRequestAction) {
        if (!PayloadBuild())
            return ERROR_GEN_FAILURE;
        nFrame = MscFramePayloadPut(abFrame, m_eJobType, *this);
        if (nFrame == 0)
            return ERROR_GEN_FAILURE;
    } else if (!JobTypeIsBare(m_eJobType)) {
        // The type word alone, so that the reader refuses it and stays in step.
        dwRet = ERROR_GEN_FAILURE;
    }
    // The whole frame goes out in one write, and a short count is treated as a failure too.
    if (fifo.Write(abFrame, nFrame) != static_cast<int>(nFrame)) {
        // Tracing may change errno, and callers are promised the value of the write.
        const int nErr = errno;
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "error on fifo.Write",
                     "m_eJobType=%s, size=%u, error=%s)", CBFlashMsg::ToString(m_eJobType), nFrame,
                     "ERROR_WRITE_FAULT");
        errno = nErr;
        return ERROR_WRITE_FAULT;
    }
    return dwRet;
}

uint32_t CJobData::FromFifo(CIpcFifo& fifo, uint32_t dwTimeout)
{
    // Capped because the value becomes signed: 0xFFFFFFFF would turn into -1, but is passed as
    // 2147483647.
    const int32_t lTimeout = static_cast<int32_t>(dwTimeout > 0x7FFFFFFF ? 0x7FFFFFFF : dwTimeout);
    uint32_t uType = 0;
    int nRead = 0;
    // Each read of the frame waits the full time-out. After a refused frame,
    // or one that stalled past the time-out at any of its reads, the reader
    // is out of step with the writers: what is pending belongs to that frame
    // and is dropped, never read as further frames. A frame whose payload was
    // read whole but does not parse leaves the reader in step.
    if (!MscFifoTypeRead(fifo, lTimeout, uType, nRead)) {
        // If no byte was read, no frame was begun and there is nothing to drop.
        if (nRead > 0)
            fifo.PendingDiscard();
        return ERROR_NO_DATA;
    }
    m_eJobType = static_cast<E_BFLASH_MSG>(uType);
    if (JobTypeIsBare(m_eJobType))
        return ERROR_SUCCESS;
    if (m_eJobType != eRequestAction) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "unknown jobtype", "type=%d",
                     static_cast<int>(uType));
        fifo.PendingDiscard();
        return ERROR_GEN_FAILURE;
    }
    const uint32_t dwRead = MscFifoPayloadRead(fifo, lTimeout, *this);
    if (dwRead != ERROR_SUCCESS) {
        fifo.PendingDiscard();
        return dwRead;
    }
    return PayloadParse() ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

uint32_t CJobData::ToFlat(uint8_t* pBuf, int iSize)
{
    // The buffer must be larger than the frame start, since even a bare frame is begun with the
    // start written into it.
    if (pBuf == nullptr || iSize <= BFLASH_FLAT_START_SIZE)
        return ERROR_BUFFER_OVERFLOW;
    MscFlatFrameStart(pBuf, iSize, m_eJobType);
    if (m_eJobType == eRequestAction) {
        if (!PayloadBuild())
            return ERROR_GEN_FAILURE;
        return MscFlatPayloadPut(pBuf, iSize, *this) ? ERROR_SUCCESS : ERROR_BUFFER_OVERFLOW;
    }
    if (!JobTypeIsBare(m_eJobType))
        return ERROR_GEN_FAILURE;
    MscFlatBareEnd(pBuf);
    return ERROR_SUCCESS;
}

uint32_t CJobData::FromFlat(uint8_t* pBuf, int iSize)
{
    if (pBuf == nullptr || iSize < BFLASH_FLAT_FILL_SIZE)
        return ERROR_GEN_FAILURE;
    uint32_t dwFill = 0;
    uint32_t uType = 0;
    if (!MscFlatFrameTake(pBuf, iSize, dwFill, uType))
        return ERROR_GEN_FAILURE;
    // The type is stored before the payload is checked, so after a failure the object can hold the
    // new type beside the old command line and pid.
    m_eJobType = static_cast<E_BFLASH_MSG>(uType);
    if (JobTypeIsBare(m_eJobType))
        return ERROR_SUCCESS;
    if (m_eJobType != eRequestAction || !MscFlatPayloadTake(pBuf, dwFill, *this))
        return ERROR_GEN_FAILURE;
    return PayloadParse() ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}

uint32_t CJobData::ToQueue(CParamQueue& pq)
{
    // PayloadBuild resets this object's queue, which would wipe out the type just pushed if both
    // were the same queue.
    if (&pq == this)
        return ERROR_GEN_FAILURE;
    if (!pq.PushBack(static_cast<int>(m_eJobType))) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "error pushing m_eJobType", " ");
        return ERROR_GEN_FAILURE;
    }
    if (JobTypeIsBare(m_eJobType))
        return ERROR_SUCCESS;
    if (m_eJobType != eRequestAction) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "unknown jobtype", "type=%d",
                     static_cast<int>(m_eJobType));
        return ERROR_GEN_FAILURE;
    }
    if (!PayloadBuild())
        return ERROR_GEN_FAILURE;
    // The size is only right after PayloadBuild. It goes ahead of the data so that FromQueue knows
    // how many bytes belong to this job, and other items may follow in the queue.
    const unsigned int ulSizeCur = SizeGet();
    if (!pq.PushBack(ulSizeCur)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "error pushing ulSizeCur", "ulSizeCur=%d",
                     static_cast<int>(ulSizeCur));
        return ERROR_GEN_FAILURE;
    }
    if (!pq.PushBack(static_cast<const CParamQueue&>(*this))) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "error pushing data", " ");
        return ERROR_GEN_FAILURE;
    }
    return ERROR_SUCCESS;
}

uint32_t CJobData::FromQueue(CParamQueue& pq)
{
    if (&pq == this)
        return ERROR_GEN_FAILURE;
    E_BFLASH_MSG eType = eEmpty;
    if (!pq.PopFront(eType)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "could not get m_eJobType", " ");
        m_csCmdLine.Empty();
        return ERROR_GEN_FAILURE;
    }
    m_eJobType = eType;
    // A bare type leaves the command line and pid of an earlier job in place.
    if (JobTypeIsBare(m_eJobType))
        return ERROR_SUCCESS;
    if (m_eJobType != eRequestAction) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "unknown jobtype", "type=%d",
                     static_cast<int>(m_eJobType));
        return ERROR_GEN_FAILURE;
    }
    unsigned int iLength = 0;
    if (!pq.PopFront(iLength)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "could not get iLength", " ");
        m_csCmdLine.Empty();
        m_pidClient = 0;
        return ERROR_GEN_FAILURE;
    }
    ResetContent();
    // The length comes from the queue, so it is compared with the bytes really left before space
    // is reserved. With 20 bytes left, a length of 500 gives a null pointer and ends in the
    // failure branch; a null pointer is accepted only for length 0.
    unsigned char* p = iLength <= pq.SizeGet() ? ReserveSpace(iLength) : nullptr;
    if ((iLength != 0 && p == nullptr) || !pq.PopFront(static_cast<void*>(p), iLength)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "could not get data", "iLength = %d",
                     static_cast<int>(iLength));
        ResetContent();
        m_csCmdLine.Empty();
        m_pidClient = 0;
        return ERROR_GEN_FAILURE;
    }
    return PayloadParse() ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
}
