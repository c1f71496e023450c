// Client of the BIOS-API service library kybbapi: one method per entry point,
// the library loaded on first use and the entry resolved at every call; the
// BOOL and the BIOS-API status are passed back unexamined.
#pragma once

#include "CModule.h"
#include "KybBapiEntries.h"

class CKybBapi : public CModule {
public:
    CKybBapi() = default;
    explicit CKybBapi(PCSTR szPath) { BinaryPathSet(szPath); }
    ~CKybBapi() override = default;

    void CleanUp() {}

#define KYB_BAPI_METHOD(method, entry, params, args) BOOL method KYB_BAPI_WITH_STATUS(params);
    KYB_BAPI_ENTRIES(KYB_BAPI_METHOD)
#undef KYB_BAPI_METHOD

    // The firmware offers the NVRAM services ("BRXNV").
    BOOL NvBapiCheck();
    // The firmware offers the flash information service ("BRXFI").
    BOOL FlashInfoCheck();

private:
    BOOL ServiceListHolds(const char* pszName);
    void* EntryGet(const char* pszMethod, const char* pszEntry);
};
