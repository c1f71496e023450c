/*
 * Brings a service library up: it selects the trace profile, runs the FIFO handshake and, as
 * server, stores the interface version and runs the caller's device work. The result of that work
 * becomes the result of Init. A separate helper formats library and driver versions.
 */
#include "KybCore.h"

#include <sys/stat.h>

#include <cstdio>
#include <new>

#include "CZoltTrace.h"

std::string KybTraceProfileGet(PCSTR szCfgFile)
{
    const std::string sName = szCfgFile != nullptr ? szCfgFile : "";
    // lstat looks at the entry itself, so a symbolic link fails S_ISREG even when its target would
    // qualify.
    struct stat st;
    // A profile in the current folder decides where a root process writes:
    // only one that nobody but root can have planted or changed counts.
    if (!sName.empty() && lstat(sName.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return sName;
    return "/opt/tallvine/trace/" + sName;
}

BOOL KybCoreInit(CKybInterface*& pIf, E_IF_REVISION eRevision, PCSTR szFifoName, PCSTR szCfgFile,
                 const std::function<BOOL()>& fnServerWork)
{
    g_trc.Enable_By_Profile(KybTraceProfileGet(szCfgFile).c_str(), true);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", " ");
    // A repeated Init drops the earlier interface object first; the caller's pointer must
    // therefore be null or own one.
    delete pIf;
    pIf = new (std::nothrow) CKybInterface(eRevision);
    if (pIf == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "error creating interface", "name='%s'",
                     szFifoName);
        return FALSE;
    }
    BOOL fOpen = FALSE;
    // Kill clears the name after a failed Open, so the second try starts without the entry that
    // stopped the first.
    for (int nTry = 0; nTry < 2 && !fOpen; ++nTry) {
        fOpen = pIf->Open(szFifoName, IF_FREE);
        if (!fOpen)
            pIf->Kill(szFifoName);
    }
    BOOL fRet = FALSE;
    if (!fOpen) {
        fRet = FALSE;
    } else if (pIf->TypeGet() == IF_SERVER) {
        // Stored before Publish, so a client that gets the access record finds the version already
        // in place.
        pIf->ptr()->ulVersion = KYB_INTERFACE_VERSION;
        // The current revision hands its access record to the next loader;
        // the old one never writes it.
        if (eRevision == IF_REV_CURRENT)
            pIf->Publish();
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "version info was published to clients", " ");
        // An empty function counts as success.
        fRet = fnServerWork ? fnServerWork() : TRUE;
    } else {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "Server reports version %d",
                     pIf->ptr() != nullptr ? static_cast<int>(pIf->ptr()->ulVersion) : -1);
        fRet = TRUE;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", fRet ? "true" : "false");
    return fRet;
}

BOOL KybVersionsFormat(char* szLibVer, char* szDevVer, uint32_t ulDrvVersion)
{
    if (szLibVer != nullptr)
        sprintf(szLibVer, "%1.1d.%1.1d.%1.1d", 1, 2, 0);
    if (szDevVer != nullptr)
        sprintf(szDevVer, "%1.1d.%1.1d.%1.1d", static_cast<int>(ulDrvVersion / 100),
                static_cast<int>((ulDrvVersion % 100) / 10), static_cast<int>(ulDrvVersion % 10));
    return TRUE;
}
