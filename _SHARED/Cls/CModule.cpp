/*
 * Loads a shared library on demand and resolves its functions by name. BinaryPathSet only stores
 * the path; Prepare does the loading and calls the library's Init, after which ProcAddressGet can
 * be used. m_pModule is the whole state: null means not loaded.
 */
#include "CModule.h"

#include <dlfcn.h>

#include "CZoltTrace.h"
#include "MscFile.h"

CModule::CModule() : m_pModule(nullptr) {}

CModule::CModule(PCSTR szPath) : m_pModule(nullptr)
{
    BinaryPathSet(szPath);
}

CModule::~CModule()
{
    Release();
}

// The old library must go first; otherwise Prepare would see a loaded module and never open the
// new path.
void CModule::BinaryPathSet(PCSTR szPath)
{
    Release();
    m_csModulePath = szPath;
}

// Does not load anything itself: before a Prepare that loaded the library the answer is null.
void* CModule::ProcAddressGet(PCSTR szName)
{
    if (m_pModule == nullptr || szName == nullptr) {
        return nullptr;
    }
    return dlsym(m_pModule, szName);
}

// Clearing the handle makes a repeated call harmless and lets the next Prepare load again.
// Addresses obtained earlier must not be used afterwards.
void CModule::Release()
{
    if (m_pModule != nullptr) {
        dlclose(m_pModule);
        m_pModule = nullptr;
    }
}

BOOL CModule::Prepare()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "this=%p m_pModule=%p", static_cast<void*>(this),
                 m_pModule);
    BOOL fRet = TRUE;
    if (m_pModule == nullptr) {
        // Stays FALSE on every failing path below; only the result of Init replaces it.
        fRet = FALSE;
        if (!MscFileExists(m_csModulePath)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "File '%s' does not exist",
                         static_cast<PCSTR>(m_csModulePath));
        } else {
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "", "Trying to dlopen '%s'",
                         static_cast<PCSTR>(m_csModulePath));
            // RTLD_NOW makes unresolved symbols fail here instead of at a later call.
            m_pModule = dlopen(m_csModulePath, RTLD_NOW);
            if (m_pModule == nullptr) {
                // dlerror clears its message when read, so it is fetched once and kept for the
                // trace.
                const char* pszError = dlerror();
                g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "error occured on dlopen('%s'): '%s'",
                             static_cast<PCSTR>(m_csModulePath), pszError != nullptr ? pszError : "");
            } else {
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "",
                             "Got a valid Handle. Now retrieve Init Procaddress for 'init'");
                // The library stays loaded after a missing or failing Init, so a later
                // Prepare succeeds without calling Init again.
                PFN_MODULE_INIT pfnInit = reinterpret_cast<PFN_MODULE_INIT>(ProcAddressGet("Init"));
                if (pfnInit == nullptr) {
                    g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "", "Library '%s' failed on init",
                                 static_cast<PCSTR>(m_csModulePath));
                } else {
                    g_trc.OutTV2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "Got it, now call it.",
                                 "pProc=%p", reinterpret_cast<void*>(pfnInit));
                    fRet = pfnInit();
                }
            }
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "this=%p m_pModule=%p, ret=%s",
                 static_cast<void*>(this), m_pModule, fRet ? "true" : "false");
    return fRet;
}
