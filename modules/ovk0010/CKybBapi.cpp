/*
 * Calls functions of a loaded interface by name and reports whether a named service is on offer. A
 * macro list generates one method per entry; each gets its address from EntryGet, which prepares
 * the interface, looks the name up and traces the outcome, and then passes its arguments on. The
 * service checks read a list of fixed-size name entries and search it.
 */
#include "CKybBapi.h"

#include <cstring>

#include "CZoltTrace.h"

namespace {

// How a method traces a missing entry and the call.
enum ETraceForm {
    FORM_PLAIN,        // "entry point '%s' was not found", "calling proc '%s'"
    FORM_PROC,         // "entry point was not found" with "s_szProc='%s'"
    FORM_TAGGED_DASH,  // "[CKybBapi::M] - entry point '%s' was not found", "[CKybBapi::M] - calling proc '%s'"
    FORM_TAGGED,       // "[CKybBapi::M] entry point '%s' was not found"
};

// Ties a method name, spelled as the generating macro turns it into a string, to the form of its
// trace lines.
struct CTraceForm {
    const char* pszMethod;
    ETraceForm eForm;
};

// Only the exceptions are listed. A method that isn't here gets FORM_TAGGED, so renaming a listed
// method without changing its row silently alters its trace text.
const CTraceForm s_aForms[] = {
    {"GetNVETable", FORM_PLAIN},
    {"GetBootOrder", FORM_PLAIN},
    {"SetBootOrder", FORM_PLAIN},
    {"ImageRetrieve", FORM_PROC},
    {"ImageInfoGet", FORM_PROC},
    {"GetTXTStatus", FORM_TAGGED_DASH},
    {"LoadNVRamDefaults", FORM_TAGGED_DASH},
    {"OemDataWrite", FORM_TAGGED_DASH},
    {"Get0WattManageabilityIntervall", FORM_TAGGED_DASH},
    {"Set0WattManageabilityIntervall", FORM_TAGGED_DASH},
    {"Get0WattDeviceInformation", FORM_TAGGED_DASH},
};

ETraceForm FormOf(const char* pszMethod)
{
    for (const CTraceForm& form : s_aForms) {
        if (strcmp(form.pszMethod, pszMethod) == 0)
            return form.eForm;
    }
    return FORM_TAGGED;
}

const char* const TRACE_SIGNATURE = "CKybBapi";

}  // namespace

// Null means that either the preparation or the lookup failed, and the caller must not go on to
// call. The preparation has to come first, before any address is looked up.
void* CKybBapi::EntryGet(const char* pszMethod, const char* pszEntry)
{
    if (!Prepare())
        return nullptr;
    void* pfn = ProcAddressGet(pszEntry);
    const ETraceForm eForm = FormOf(pszMethod);
    // The tagged forms name the method; GetOemDataInfo is the name its method traces.
    const char* pszTag = strcmp(pszMethod, "OemDataInfoGet") == 0 ? pszEntry : pszMethod;
    if (pfn == nullptr) {
        switch (eForm) {
        case FORM_PLAIN:
            g_trc.OutTV2(TRC_LEVEL_ERROR, TRACE_SIGNATURE, "Internal", "", "entry point '%s' was not found", pszEntry);
            break;
        case FORM_PROC:
            // This form keeps the message fixed and puts the entry name into the parameter text
            // instead.
            g_trc.OutTV2(TRC_LEVEL_ERROR, TRACE_SIGNATURE, "Internal", "entry point was not found", "s_szProc='%s'",
                         pszEntry);
            break;
        case FORM_TAGGED_DASH: {
            CString csFormat;
            // Formatting happens in two steps. The first fills in the tag and turns %%s into %s,
            // giving "[CKybBapi::GetTXTStatus] - entry point '%s' was not found"; the trace call
            // then fills in the entry name. A tag must therefore hold no percent sign.
            csFormat.Format("[CKybBapi::%s] - entry point '%%s' was not found\n", pszTag);
            g_trc.OutTV2(TRC_LEVEL_ERROR, TRACE_SIGNATURE, "Internal", "", csFormat, pszEntry);
            break;
        }
        case FORM_TAGGED: {
            CString csFormat;
            csFormat.Format("[CKybBapi::%s] entry point '%%s' was not found\n", pszTag);
            g_trc.OutTV2(TRC_LEVEL_ERROR, TRACE_SIGNATURE, "Internal", "", csFormat, pszEntry);
            break;
        }
        }
        return nullptr;
    }
    // Only these two forms announce the call. Methods with FORM_PROC or FORM_TAGGED leave no trace
    // here when the entry is found.
    if (eForm == FORM_PLAIN) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, TRACE_SIGNATURE, "Internal", "", "calling proc '%s'", pszEntry);
    } else if (eForm == FORM_TAGGED_DASH) {
        CString csFormat;
        csFormat.Format("[CKybBapi::%s] - calling proc '%%s'\n", pszTag);
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, TRACE_SIGNATURE, "Internal", "", csFormat, pszEntry);
    }
    return pfn;
}

// The entry name serves twice: as the string to look up and, pasted behind PFN_KYBBAPI_, as the
// pointer type for the cast. Each entry thus needs a type of that name whose signature matches the
// real function. If the address is missing, the method returns FALSE and its body leaves usStatus
// untouched.
#define KYB_BAPI_DEFINE(method, entry, params, args)                                                                   \
    BOOL CKybBapi::method KYB_BAPI_WITH_STATUS(params)                                                                 \
    {                                                                                                                  \
        auto pfn = reinterpret_cast<PFN_KYBBAPI_##entry>(EntryGet(#method, #entry));                                   \
        if (pfn == nullptr)                                                                                            \
            return FALSE;                                                                                              \
        return pfn KYB_BAPI_EXPAND(KYB_BAPI_CALL_ARGS args);                                                           \
    }
// Puts the status behind the entry's own arguments: (a, b) becomes (a, b, usStatus). An empty list
// would leave a stray comma, so an entry needs at least one argument.
#define KYB_BAPI_CALL_ARGS(...) (__VA_ARGS__, usStatus)
KYB_BAPI_ENTRIES(KYB_BAPI_DEFINE)
#undef KYB_BAPI_DEFINE
#undef KYB_BAPI_CALL_ARGS

BOOL CKybBapi::ServiceListHolds(const char* pszName)
{
    // Zeroed first, so whatever the call doesn't fill reads as an empty entry and ends the search.
    char acList[BAPI_FUNCTION_LIST_SIZE] = {};
    USHORT usStatus = 0;
    // A failed query gives the same FALSE as a service that isn't listed.
    if (!FunctionListCheck(acList, sizeof(acList), usStatus))
        return FALSE;
    // A full list without an empty entry ends at the buffer's end; an entry
    // without its NUL is no name.
    for (uint32_t ulPos = 0; ulPos + BAPI_FUNCTION_ENTRY_SIZE <= sizeof(acList) && acList[ulPos] != 0;
         ulPos += BAPI_FUNCTION_ENTRY_SIZE) {
        // The memchr test must come first: it makes sure that strcmp stops inside this entry and
        // doesn't run into the next or past the buffer. An unterminated entry is skipped and the
        // search goes on. The match is exact, so a mere prefix isn't enough.
        if (memchr(acList + ulPos, 0, BAPI_FUNCTION_ENTRY_SIZE) != nullptr && strcmp(acList + ulPos, pszName) == 0)
            return TRUE;
    }
    return FALSE;
}

// The list is fetched anew on each call; nothing is cached, so frequent callers may want to keep
// the answer.
BOOL CKybBapi::NvBapiCheck() { return ServiceListHolds(BAPI_SERVICE_NVRAM); }

BOOL CKybBapi::FlashInfoCheck() { return ServiceListHolds(BAPI_SERVICE_FLASH_INFO); }
