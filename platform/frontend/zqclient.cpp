// Test front end: sends one job line to the kernel server and prints every
// session frame it reads as one line of text, for tests to assert on.
//
//   zqclient [--request-timeout SEC] [--frame-timeout TENTHS] [--count N] -- JOBLINE
//
// --count N counts only the first N frames as read, so that the server's
// acknowledged messages wait for nothing after that. A request that fails
// also prints the server's state then and, when the server refused it, the
// reason the refusal carried ("refused '...'", empty without one).
// Exit codes: 0 job done, 1 usage, 2 no server, 3 server cannot take jobs,
// 4 FIFOs not prepared, 5 request not accepted, 6 session ended without job done.

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CKrnl2Inter.h"
#include "CString.h"
#include "ResString.h"

namespace {

bool IsStringType(E_BFLASH_MSG e)
{
    switch (e) {
    case eError: case eWarning: case eInfo: case eFileName: case ePasswordData: case eAction: case eActionPart:
    case eBiosCurrentVersion: case eBiosFlashedVersion: case eBiosFileVersion: case eSystem: case eUpdateArea:
        return true;
    default:
        return false;
    }
}

std::string Hex(const CParamQueue& pq)
{
    std::string s;
    char sz[4];
    for (unsigned i = 0; i < pq.SizeGet(); ++i) {
        snprintf(sz, sizeof(sz), "%2.2x", pq.PtrGet()[i]);
        s += sz;
    }
    return s;
}

// The payload as text: strings quoted, words as numbers, the rest in hex.
std::string PayloadText(CSessionData& sd)
{
    const E_BFLASH_MSG e = sd.m_eMsgType;
    CParamQueue pq;
    pq = sd;
    std::string s;
    CString cs;
    int n = 0;
    if (IsStringType(e) && pq.PopFront(cs)) {
        s = std::string("'") + static_cast<const char*>(cs) + "'";
    } else if ((e == eProgress || e == eShutDown) && pq.PopFront(n)) {
        s = std::to_string(n);
    } else if (e >= eModuleInfo && e <= eGetGenericModuleInfo) {
        while (pq.SizeGet() != 0 && pq.PopFront(cs)) {
            if (!s.empty())
                s += " ";
            s += std::string("'") + static_cast<const char*>(cs) + "'";
        }
    }
    if (pq.SizeGet() != 0) {
        if (!s.empty())
            s += " ";
        s += "hex=" + Hex(pq);
    }
    return s;
}

bool NumberArg(const char* psz, long& lValue)
{
    char* pEnd = nullptr;
    lValue = strtol(psz, &pEnd, 10);
    return pEnd != psz && *pEnd == 0 && lValue >= 0 && lValue <= INT_MAX;
}

int Usage()
{
    fprintf(stderr, "usage: zqclient [--request-timeout SEC] [--frame-timeout TENTHS] [--count N] -- JOBLINE\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    long lRequestTimeout = 20;
    long lFrameTimeout = 100;
    long lCount = LONG_MAX;
    const char* pszJobLine = nullptr;
    // Each switch takes the value behind it.
    for (int i = 1; i < argc; i += 2) {
        long lValue = 0;
        if (strcmp(argv[i], "--") == 0 && i + 1 < argc) {
            pszJobLine = argv[i + 1];
            break;
        }
        if (i + 1 >= argc || !NumberArg(argv[i + 1], lValue))
            return Usage();
        if (strcmp(argv[i], "--request-timeout") == 0)
            lRequestTimeout = lValue;
        else if (strcmp(argv[i], "--frame-timeout") == 0)
            lFrameTimeout = lValue;
        else if (strcmp(argv[i], "--count") == 0)
            lCount = lValue;
        else
            return Usage();
    }
    if (pszJobLine == nullptr)
        return Usage();
    setvbuf(stdout, nullptr, _IOLBF, 0);

    CKrnl2Inter inter;
    if (!inter.Open(IF_FORCE_CLIENT)) {
        printf("no server\n");
        return 2;
    }
    const CKrnl2Inter::BROADCASTINFO* pInfo = inter.m_pInfo;
    printf("server pid=%d state=%s bios='%s' system='%s' me='%s'\n", inter.m_Connect.m_Access.pidServer,
           CKrnl2Inter::Type2Str(static_cast<CKrnl2Inter::E_STATE>(pInfo->eKernelState)),
           static_cast<const char*>(CKrnl2Inter::BroadcastTextGet(pInfo, pInfo->ulOfsBiosVersion)),
           static_cast<const char*>(CKrnl2Inter::BroadcastTextGet(pInfo, pInfo->ulOfsSystemInfo)),
           static_cast<const char*>(CKrnl2Inter::BroadcastTextGet(pInfo, pInfo->ulOfsMeFirmwareVersion)));
    if (pInfo->eKernelState < 0)
        return 3;

    if (!inter.RequestFifo2Prepare() || !inter.ResponseFifo2Prepare(static_cast<int>(getpid()))) {
        printf("fifos not prepared\n");
        inter.ResponseFifo2Cleanup();
        inter.RequestFifo2Cleanup();
        return 4;
    }
    inter.m_jobdata.m_eJobType = eRequestAction;
    inter.m_jobdata.m_csCmdLine = pszJobLine;
    const uint32_t dwRequest = inter.SessionRequest(static_cast<uint32_t>(lRequestTimeout));
    if (dwRequest != ERROR_SUCCESS) {
        printf("request failed: %u %s\n", dwRequest, MscLastErr2Str(dwRequest));
        // Why: the state the server shows now, and the reason its refusal carried.
        printf("server state=%s\n", CKrnl2Inter::Type2Str(static_cast<CKrnl2Inter::E_STATE>(pInfo->eKernelState)));
        if (inter.m_jobdata.m_eJobType == eShutdownKernel)
            printf("refused '%s'\n", static_cast<const char*>(inter.RefusalTextGet()));
        inter.ResponseFifo2Cleanup();
        inter.RequestFifo2Cleanup();
        return 5;
    }
    printf("accepted\n");

    int nExit = 6;
    long lFrames = 0;
    for (;;) {
        const uint32_t dwRet = inter.SessionDataCheck(static_cast<uint32_t>(lFrameTimeout));
        if (dwRet == ERROR_NOT_CONNECTED) {
            printf("session closed\n");
            break;
        }
        if (dwRet == ERROR_NO_DATA) {
            printf("no frame\n");
            break;
        }
        ++lFrames;
        if (lFrames <= lCount)
            inter.CountMessageRead();
        if (dwRet != ERROR_SUCCESS) {
            printf("frame %ld refused: %u\n", lFrames, dwRet);
            continue;
        }
        CSessionData& sd = inter.m_sessiondata;
        printf("frame %ld %d %s %s\n", lFrames, static_cast<int>(sd.m_eMsgType), CBFlashMsg::ToString(sd.m_eMsgType),
               PayloadText(sd).c_str());
        if (sd.m_eMsgType == eJobDone) {
            nExit = 0;
            break;
        }
    }
    inter.SessionClose();
    inter.ResponseFifo2Cleanup();
    inter.RequestFifo2Cleanup();
    printf("%s\n", nExit == 0 ? "job done" : "no job done");
    return nExit;
}
