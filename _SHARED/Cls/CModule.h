// A shared library bound by path at run time: loaded with immediate symbol
// resolution, its C entry point "Init" called once per load, unloaded on release.
#pragma once

#include "CString.h"
#include "WinTypes.h"

typedef BOOL (*PFN_MODULE_INIT)();

class CModule {
public:
    CModule();
    explicit CModule(PCSTR szPath);
    virtual ~CModule();

    CModule(const CModule&) = delete;
    CModule& operator=(const CModule&) = delete;

    // Loads the library and calls its Init once; true at once while it is loaded.
    virtual BOOL Prepare();

    void ModInit() { m_pModule = nullptr; }
    // Unloads a loaded library first.
    void BinaryPathSet(PCSTR szPath);
    PCSTR BinaryPathGet() const { return m_csModulePath; }
    BOOL IsLoaded() const { return m_pModule != nullptr; }
    void* ProcAddressGet(PCSTR szName);
    void Release();

protected:
    void* m_pModule;
    CString m_csModulePath;
};
