// A front end of the test process itself whose job frame lies in the server's
// request FIFO before the server could take it, and the answer it gets.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "CKrnl2Inter.h"

namespace zqtest {

inline double SecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class JobRequest {
public:
    // Attached to the server with pidServer (tried for up to 3 s) and the
    // frame sent; false when not.
    bool Send(pid_t pidServer, const char* pszJobLine)
    {
        for (int i = 0; i < 300; ++i) {
            if (m_If.Open(IF_FORCE_CLIENT) && m_If.m_Connect.m_Access.pidServer == pidServer)
                break;
            usleep(10 * 1000);
        }
        if (m_If.m_Connect.m_Access.pidServer != pidServer || !m_If.RequestFifo2Prepare() ||
            !m_If.ResponseFifo2Prepare(static_cast<int>(getpid())))
            return false;
        m_If.m_jobdata.m_eJobType = eRequestAction;
        m_If.m_jobdata.m_csCmdLine = pszJobLine;
        return m_If.SendJob(2) == ERROR_SUCCESS;
    }
    // The answer's type and, behind a refusal, the text frame; "none" when no
    // answer came within dwSeconds.
    std::string Answer(uint32_t dwSeconds)
    {
        if (m_If.ReceiveJob(dwSeconds) != ERROR_SUCCESS)
            return "none";
        std::string s = CBFlashMsg::ToString(m_If.m_jobdata.m_eJobType);
        CSessionData& text = m_If.m_sessiondata;
        if (text.FromFifo(m_If.m_ResponseFifo, 0) == ERROR_SUCCESS && text.m_eMsgType == eError) {
            CParamQueue pq;
            pq = text;
            CString cs;
            pq.PopFront(cs);
            s += std::string(" '") + static_cast<const char*>(cs) + "'";
        }
        return s;
    }
    ~JobRequest()
    {
        m_If.ResponseFifo2Cleanup();
        m_If.RequestFifo2Cleanup();
    }

    CKrnl2Inter m_If;
};

}  // namespace zqtest
