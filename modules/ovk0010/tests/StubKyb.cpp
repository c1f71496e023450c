// The service-library stand-in of the ovk0010 tests (see StubKyb.h).
#include "StubKyb.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "KybBapiEntries.h"
#include "KybEntryPoints.h"
#include "WinTypes.h"

namespace {
// One state for all four roles: whichever name the library is loaded by, the entries below read
// and log here.
CStubKyb s_state;

// The common ending of the BIOS-API entries: status 0 with TRUE, 0x0101 with FALSE. Tests compare
// against 0x0101 to see that a status came from here.
BOOL Answer(bool fOk, USHORT& usStatus)
{
    usStatus = fOk ? 0 : 0x0101;
    return fOk ? TRUE : FALSE;
}
}  // namespace

extern "C" {
__attribute__((visibility("default"))) CStubKyb* StubKybState() { return &s_state; }

// The four libraries share this entry, so the counter adds up the calls of all clients.
__attribute__((visibility("default"))) BOOL Init()
{
    ++s_state.nInitCalls;
    return TRUE;
}

// Hands out a pointer into the state, not a copy; it holds until the test replaces the block or
// resets the state. The size is not reported, so a reader depends on the double NUL at the end. An
// unknown id gives null.
__attribute__((visibility("default"))) void* LinkData(int nId, int*)
{
    auto it = s_state.blocks.find(nId);
    return it == s_state.blocks.end() ? nullptr : it->second.data();
}

__attribute__((visibility("default"))) BOOL CmosRead(UCHAR* p, ULONG ulOffset, ULONG ulCount)
{
    // Compared by subtraction, since offset plus count could wrap around. Offset 100 with count 29
    // is refused because only 28 bytes are left; offset 128 with count 0 passes.
    if (ulOffset > 128 || ulCount > 128 - ulOffset)
        return FALSE;
    memcpy(p, s_state.aucCmos + ulOffset, ulCount);
    return TRUE;
}

__attribute__((visibility("default"))) BOOL CmosWrite(UCHAR* p, ULONG ulOffset, ULONG ulCount)
{
    if (ulOffset > 128 || ulCount > 128 - ulOffset)
        return FALSE;
    memcpy(s_state.aucCmos + ulOffset, p, ulCount);
    // Only accepted writes are counted, and only the range of the last one is kept.
    ++s_state.nCmosWrites;
    s_state.ulLastCmosStart = ulOffset;
    s_state.ulLastCmosCount = ulCount;
    return TRUE;
}

// Each result is optional and skipped when its pointer is null. Of the CPU id only the first
// element is written.
__attribute__((visibility("default"))) void ProcInfoGet(char* szFamily, uint32_t* pulCpuId, uint32_t* pulPlatformId)
{
    if (szFamily)
        strcpy(szFamily, "stub");
    if (pulCpuId)
        pulCpuId[0] = s_state.ulCpuSig;
    if (pulPlatformId)
        *pulPlatformId = s_state.ulPlatformId;
}

__attribute__((visibility("default"))) BOOL VersionsGet(char* a, char* b)
{
    strcpy(a, "1.2.0");
    strcpy(b, "1.0");
    return TRUE;
}

// The size is written in either case; an empty image reports 0 together with the failure.
__attribute__((visibility("default"))) BOOL ImageInfoGet(ULONG* p, USHORT& st)
{
    *p = static_cast<ULONG>(s_state.flash.size());
    return Answer(!s_state.flash.empty(), st);
}

__attribute__((visibility("default"))) BOOL ImageRetrieve(UCHAR* p, ULONG n, USHORT& st)
{
    // A shorter request gets the start of the image; a longer one is refused with the buffer
    // untouched.
    if (n > s_state.flash.size())
        return Answer(false, st);
    memcpy(p, s_state.flash.data(), n);
    return Answer(true, st);
}

__attribute__((visibility("default"))) BOOL SectorUpdate(UCHAR* p, ULONG n, ULONG ulMask, BOOL, USHORT& st)
{
    // Counted before the check, so a failed call uses up its number: with nSectorFailAt 2 the
    // second call fails and its repetition, the third, succeeds. The failed call leaves no mask in
    // the log.
    ++s_state.nSectorCalls;
    if (s_state.nSectorCalls == s_state.nSectorFailAt)
        return Answer(false, st);
    s_state.sectorLog.push_back(ulMask);
    s_state.lastSectorImage.assign(p, p + n);
    return Answer(true, st);
}

__attribute__((visibility("default"))) BOOL FlashInfoGet(ULONG, ULONG, ULONG* pulMap, tagFlashInfoItem* pItems,
                                                         USHORT& st)
{
    if (s_state.fFlashInfoFails)
        return Answer(false, st);
    *pulMap = s_state.ulFlashInfoMap;
    size_t i = 0;
    // Stops one short of the caller's array to keep room for the end item; further items are
    // dropped.
    for (; i < s_state.flashItems.size() && i < BAPI_FLASH_ITEMS - 1; ++i)
        pItems[i] = {s_state.flashItems[i].first, s_state.flashItems[i].second};
    pItems[i] = {BAPI_FLASH_ITEM_END, 0};
    return Answer(true, st);
}

__attribute__((visibility("default"))) BOOL FunctionListCheck(char* p, ULONG n, USHORT& st)
{
    // Zeroing first gives a short list its empty end entry. A list as long as the buffer or longer
    // is cut at n and has none.
    memset(p, 0, n);
    if (!s_state.functionList.empty())
        memcpy(p, s_state.functionList.data(), std::min<size_t>(n, s_state.functionList.size()));
    return Answer(true, st);
}

__attribute__((visibility("default"))) BOOL NvramImageInfoGet(ULONG* p, USHORT& st)
{
    *p = static_cast<ULONG>(s_state.nvram.size());
    return Answer(!s_state.nvram.empty(), st);
}

__attribute__((visibility("default"))) BOOL NvramImageRetrieve(UCHAR* p, ULONG n, USHORT, USHORT& st)
{
    // Unlike ImageRetrieve, a request for 0 bytes is refused as well.
    if (s_state.fNvramRetrieveFails || n == 0 || n > s_state.nvram.size())
        return Answer(false, st);
    memcpy(p, s_state.nvram.data(), n);
    return Answer(true, st);
}

__attribute__((visibility("default"))) BOOL NvMediaUpdate(UCHAR* p, ULONG n, USHORT, USHORT& st)
{
    if (s_state.fNvMediaUpdateFails)
        return Answer(false, st);
    // Kept apart from the nvram image, so a later read still gives the old content and a test can
    // compare the two.
    s_state.nvramWritten.assign(p, p + n);
    return Answer(true, st);
}

__attribute__((visibility("default"))) BOOL NvChksumUpdate(USHORT, USHORT& st) { return Answer(true, st); }

#ifndef STUB_NO_OEM_INFO
// Left out of the build with STUB_NO_OEM_INFO, which gives the tests a library that loads but
// lacks this entry. Without OEM data it reports size 0 and fails.
__attribute__((visibility("default"))) BOOL GetOemDataInfo(ULONG* pSize, ULONG* pWork, USHORT& st)
{
    *pSize = static_cast<ULONG>(s_state.oemData.size());
    *pWork = 4096;
    return Answer(!s_state.oemData.empty(), st);
}
#endif

__attribute__((visibility("default"))) BOOL OemDataRead(UCHAR* p, ULONG n, USHORT& st)
{
    if (n > s_state.oemData.size())
        return Answer(false, st);
    memcpy(p, s_state.oemData.data(), n);
    return Answer(true, st);
}

__attribute__((visibility("default"))) BOOL OemDataWrite(UCHAR* p, ULONG n, ULONG, USHORT& st)
{
    // A refused write leaves oemWritten as it was, so an empty vector shows that nothing has been
    // written since the reset.
    if (s_state.fOemWriteFails)
        return Answer(false, st);
    s_state.oemWritten.assign(p, p + n);
    return Answer(true, st);
}

__attribute__((visibility("default"))) BOOL GetTXTStatus(TXT_STATUS& state, USHORT& st)
{
    if (s_state.fTxtFails)
        return Answer(false, st);
    // Copied as a plain number, so that a test can also hand out states outside the enumeration.
    const TXT_STATUS_CELL n = static_cast<TXT_STATUS_CELL>(s_state.nTxtState);
    memcpy(&state, &n, sizeof(n));
    return Answer(true, st);
}
}

// The clients call these through the entry types: a stand-in of another type
// is undefined behaviour.
static_assert(std::is_same<decltype(&Init), PFN_KYB_INIT>::value, "Init");
static_assert(std::is_same<decltype(&LinkData), PFN_KYB_LINKDATA>::value, "LinkData");
static_assert(std::is_same<decltype(&VersionsGet), PFN_KYB_VERSIONSGET>::value, "VersionsGet");
static_assert(std::is_same<decltype(&CmosRead), PFN_KYB_CMOSIO>::value, "CmosRead");
static_assert(std::is_same<decltype(&CmosWrite), PFN_KYB_CMOSIO>::value, "CmosWrite");
static_assert(std::is_same<decltype(&ProcInfoGet), PFN_KYB_PROCINFOGET>::value, "ProcInfoGet");
// Compares the entry with the client's pointer type of the same name, so a changed signature stops
// the build and not a test run. GetOemDataInfo is checked only where it is compiled in.
#define STUB_KYB_CHECK(name) static_assert(std::is_same<decltype(&name), PFN_KYBBAPI_##name>::value, #name);
STUB_KYB_CHECK(ImageInfoGet)
STUB_KYB_CHECK(ImageRetrieve)
STUB_KYB_CHECK(SectorUpdate)
STUB_KYB_CHECK(FlashInfoGet)
STUB_KYB_CHECK(FunctionListCheck)
STUB_KYB_CHECK(NvramImageInfoGet)
STUB_KYB_CHECK(NvramImageRetrieve)
STUB_KYB_CHECK(NvMediaUpdate)
STUB_KYB_CHECK(NvChksumUpdate)
#ifndef STUB_NO_OEM_INFO
STUB_KYB_CHECK(GetOemDataInfo)
#endif
STUB_KYB_CHECK(OemDataRead)
STUB_KYB_CHECK(OemDataWrite)
STUB_KYB_CHECK(GetTXTStatus)
#undef STUB_KYB_CHECK
