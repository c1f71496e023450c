/*
 * Sends requests to the machine's BIOS through a kernel driver's ioctl and turns the answers into
 * plain values and status codes. A public DRV_ routine checks its arguments, fills a BAPI_CALL
 * with signature, service code and data blocks, and has BapiCall build the control blocks, run the
 * ioctl and judge the answer. The routine then copies out what it needs before the BAPI_CALL's
 * destructor frees the library's blocks. The driver handle comes from the caller and is neither
 * opened nor closed here. Zero means success; other results may come from the argument checks, the
 * driver or the firmware.
 */
#include "vahbapi_inter.h"

#include <sys/ioctl.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "CZoltTrace.h"
#include "biosapi.h"

// The size is written out, so a tenth row does not compile until the 9 is raised, and a dropped
// row leaves a zero-filled entry at the end.
const BAPI_FUNCTION arFunctions[9] = {
    {BAPI_SIG_BS, "BRXBS"}, {BAPI_SIG_CC, "BRXCC"}, {BAPI_SIG_FU, "BRXFU"},
    {BAPI_SIG_FA, "BRXFA"}, {BAPI_SIG_OD, "BRXOD"}, {BAPI_SIG_NV, "BRXNV"},
    {BAPI_SIG_FI, "BRXFI"}, {BAPI_SIG_AC, "BRXAC"}, {BAPI_SIG_0W, "BRX0W"},
};

namespace {

// How the answer is judged: G the general status, EG also the echoed
// signature, X the error-code rule (X0W its zero-watt form).
enum E_CHECK { CHECK_G, CHECK_EG, CHECK_X, CHECK_X0W };

// A data block of a call: the library's own (zero-filled, freed after the
// call) or the caller's.
struct BAPI_BLOCK {
    UCHAR* puc = nullptr;
    ULONG ulSize = 0;
    bool fOwn = false;
};

// One request and its outcome. The routine sets the fields and blocks first, then runs BapiCall
// once; afterwards the flags, pCtrlOut and Out can be read until the object leaves scope, when the
// destructor releases whatever was allocated, on early returns too.
struct BAPI_CALL {
    const char* pszRoutine = "";
    uint32_t ulSignature = 0;
    uint32_t ulServiceCode = 0;
    FUNCTION_CONTROL FunctionControl;
    // Kept in 32 bits although the control block's field has 16, so that BapiCall can see a sum
    // that is too large and refuse it instead of cutting it off.
    uint32_t ulAllocatedLength = BAPI_CTRL_SIZE;
    // Preset into the answer's control block, independently of ulAllocatedLength; raising one does
    // not raise the other.
    uint16_t usCtrlOutLength = BAPI_CTRL_SIZE;
    bool fMap = false;
    E_CHECK eCheck = CHECK_EG;
    // Makes BapiCall return DRV_STATUS_GENERAL_ERROR in place of the driver's own status when the
    // driver refuses the call; the trace still shows the real one.
    bool fDriverStatusIsOne = false;
    // The E+G failure line; null: the routine's "either Signature is wrong" line.
    const char* pszCheckFailed = nullptr;
    // Matters only with CHECK_EG: the failure is traced with the warnings of the X rule, but the
    // result stays 0 or DRV_STATUS_GENERAL_ERROR and the firmware's error code is not returned.
    bool fCheckTextsOfX = false;
    tagBiosApiCtrlIn* pCtrlIn = nullptr;
    tagBiosApiCtrlOut* pCtrlOut = nullptr;
    BAPI_BLOCK In, Out;
    // After the call: the firmware ran (ioctl and driver status fine), and
    // its answer carries the right echo and general status 0.
    bool fIoctlDone = false;
    bool fFirmwareAnswered = false;
    bool fAnswerUsable = false;

    BAPI_CALL(const char* psz, uint32_t ulSig, uint32_t ulCode)
        : pszRoutine(psz), ulSignature(ulSig), ulServiceCode(ulCode)
    {
        // The routines set only the member their service needs, so the remaining bytes must
        // already be zero when BapiCall copies the structure into the control block.
        memset(&FunctionControl, 0, sizeof(FunctionControl));
    }
    ~BAPI_CALL();
    // The object owns raw pointers, so a copy would free the same blocks a second time.
    BAPI_CALL(const BAPI_CALL&) = delete;
    BAPI_CALL& operator=(const BAPI_CALL&) = delete;
};

// Clearing the pointers lets this run again without harm, and deleting a null pointer does
// nothing, so a half-finished allocation in BapiCall is cleaned up here as well.
void DRV_Free_Ctrl(BAPI_CALL& c)
{
    delete c.pCtrlIn;
    delete c.pCtrlOut;
    c.pCtrlIn = nullptr;
    c.pCtrlOut = nullptr;
}

// Deletes the memory only if the library allocated it; a caller's buffer is just forgotten. The
// reset to an empty block makes a second call harmless and lets OwnBlock and CallerBlock reuse the
// slot.
void FreeBlock(BAPI_BLOCK& b)
{
    if (b.fOwn)
        delete[] b.puc;
    b = BAPI_BLOCK();
}

void DRV_Free_I(BAPI_CALL& c) { FreeBlock(c.In); }
void DRV_Free_O(BAPI_CALL& c) { FreeBlock(c.Out); }

void DRV_Free_All(BAPI_CALL& c)
{
    DRV_Free_Ctrl(c);
    DRV_Free_I(c);
    DRV_Free_O(c);
}

BAPI_CALL::~BAPI_CALL() { DRV_Free_All(*this); }

// A zero-filled block of the library; size first: its first u16 holds its size.
bool OwnBlock(BAPI_BLOCK& b, ULONG ulSize, bool fSizeFirst)
{
    // Releases what the slot held before, so on a failed allocation the block is left empty rather
    // than stale.
    FreeBlock(b);
    b.puc = new (std::nothrow) UCHAR[ulSize]();
    if (b.puc == nullptr)
        return false;
    b.ulSize = ulSize;
    b.fOwn = true;
    if (fSizeFirst && ulSize >= sizeof(uint16_t)) {
        // The size word has 16 bits, so a size-first block must not exceed 0xFFFF bytes: a size of
        // 0x10004 would be written as 4. A 20-byte block starts with the u16 value 20.
        const uint16_t us = static_cast<uint16_t>(ulSize);
        memcpy(b.puc, &us, sizeof(us));
    }
    return true;
}

// Lends the caller's buffer to the call without copying it. FreeBlock has left fOwn false, so the
// buffer is not deleted later; it must stay valid until BapiCall returns.
void CallerBlock(BAPI_BLOCK& b, UCHAR* puc, ULONG ulSize)
{
    FreeBlock(b);
    b.puc = puc;
    b.ulSize = ulSize;
}

// Going through uintptr_t zero-extends a 32-bit pointer, so the driver's 64-bit field holds a
// clean address on either word size. A null pointer that converts to 0 stands for no block.
uint64_t Address(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// Traces and returns the result in one step, which lets the handle check at the top of a routine
// be a single return statement. Refused and NoMemory serve the same way.
USHORT InvalidHandle(const char* pszRoutine)
{
    g_trc.OutTV2(TRC_LEVEL_ERROR, pszRoutine, "Internal", "Supplied driver id not valid!", " ");
    return DRV_STATUS_GENERAL_ERROR;
}

USHORT Refused(const char* pszRoutine, const char* pszText)
{
    g_trc.OutTV2(TRC_LEVEL_ERROR, pszRoutine, "Internal", pszText, " ");
    return DRV_STATUS_GENERAL_ERROR;
}

USHORT NoMemory(const char* pszRoutine)
{
    g_trc.Out(TRC_LEVEL_ERROR, "[%s] - could not allocate the call's blocks\n", pszRoutine);
    return DRV_STATUS_INSUFFICIENT_RESOURCES;
}

// The one transaction of the family: control blocks, the call block, the
// ioctl, the driver's status and the check of the answer.
USHORT BapiCall(int iDriver, BAPI_CALL& c)
{
    // Cleared first because callers read these flags after a failure too; a return before the
    // ioctl must leave them all false.
    c.fIoctlDone = c.fFirmwareAnswered = c.fAnswerUsable = false;
    if (c.ulAllocatedLength > 0xFFFF)
        return Refused(c.pszRoutine, "the call's length does not fit usAllocatedLength");
    // The pointers are overwritten without a free, so a BAPI_CALL is good for one BapiCall. If
    // just one of the two allocations succeeds, the destructor still releases it.
    c.pCtrlIn = new (std::nothrow) tagBiosApiCtrlIn;
    c.pCtrlOut = new (std::nothrow) tagBiosApiCtrlOut;
    if (c.pCtrlIn == nullptr || c.pCtrlOut == nullptr)
        return NoMemory(c.pszRoutine);
    memset(c.pCtrlIn, 0, sizeof(*c.pCtrlIn));
    c.pCtrlIn->usAllocatedLength = static_cast<uint16_t>(c.ulAllocatedLength);
    c.pCtrlIn->ulServiceSignature = c.ulSignature;
    c.pCtrlIn->ServiceCode.ulCode = c.ulServiceCode;
    c.pCtrlIn->FunctionControl = c.FunctionControl;
    // A refused call leaves this content in place: the driver answers into
    // the one control buffer.
    memset(c.pCtrlOut, 0, sizeof(*c.pCtrlOut));
    // The signature is preset as well, so the buffer already holds a zero status and the expected
    // echo before the driver sees it. These values say nothing about the firmware by themselves;
    // fFirmwareAnswered has to be checked first.
    c.pCtrlOut->usAllocatedLength = c.usCtrlOutLength;
    c.pCtrlOut->ulServiceSignature = c.ulSignature;

    DRV_BAPI_CONTROL blk;
    memset(&blk, 0, sizeof(blk));
    blk.Requ.pucCtrlIn = Address(c.pCtrlIn);
    // The ioctl is given the size of the control block alone. The usAllocatedLength inside the
    // block can be larger, since the boot order, NVE table and 0-watt routines add their data
    // block to it.
    blk.Requ.ulSzCtrlIn = BAPI_CTRL_SIZE;
    blk.Requ.pucCtrlOut = Address(c.pCtrlOut);
    blk.Requ.ulSzCtrlOut = BAPI_CTRL_SIZE;
    blk.Requ.pucDataIn = Address(c.In.puc);
    // A missing block is passed as address 0 with size 0, so the two fields cannot contradict each
    // other.
    blk.Requ.ulSzDataIn = c.In.puc != nullptr ? c.In.ulSize : 0;
    blk.Requ.pucDataOut = Address(c.Out.puc);
    blk.Requ.ulSzDataOut = c.Out.puc != nullptr ? c.Out.ulSize : 0;
    blk.Requ.ulUseMap = c.fMap ? 1 : 0;
    if (ioctl(iDriver, BIOS_API_IOC_CALL, &blk) < 0) {
        g_trc.Out(TRC_LEVEL_ERROR, "[%s] - Error on BIOS_API_IOC_CALL\n", c.pszRoutine);
        return DRV_STATUS_GENERAL_ERROR;
    }
    c.fIoctlDone = true;
    // A successful ioctl only means that the request reached the driver; the driver reports its
    // own verdict in the block, and the firmware's answer counts only after that is
    // DRV_STATUS_SUCCESS.
    const USHORT usDriver = blk.Data.usStatus;
    if (usDriver != DRV_STATUS_SUCCESS) {
        g_trc.Out(TRC_LEVEL_ERROR, "[%s] - the driver refused the call: %d, '%s'\n", c.pszRoutine,
                  static_cast<int>(usDriver), DRV_Status2Str(usDriver));
        return c.fDriverStatusIsOne ? static_cast<USHORT>(DRV_STATUS_GENERAL_ERROR) : usDriver;
    }

    c.fFirmwareAnswered = true;
    const tagBiosApiCtrlOut& out = *c.pCtrlOut;
    const uint32_t ulEcho = out.ulServiceSignature;
    const UCHAR ucStatus = out.ucStatus;
    const USHORT usError = out.usErrorCode;
    const bool fEcho = ulEcho == c.ulSignature;
    c.fAnswerUsable = fEcho && ucStatus == BAPI_STATUS_SUCCESS;
    if (c.eCheck == CHECK_G) {
        // Replaces the value set above: under this rule the echoed signature plays no part, so an
        // answer with a foreign signature but status 0 is accepted.
        c.fAnswerUsable = ucStatus == BAPI_STATUS_SUCCESS;
        if (ucStatus == BAPI_STATUS_SUCCESS)
            return 0;
        g_trc.Out(TRC_LEVEL_ERROR, "[%s] - Bapi General Status is not BAPI_STATUS_SUCCESS\n", c.pszRoutine);
        g_trc.Out(TRC_LEVEL_ERROR, "[%s] - Bapi General Status: %s\n", c.pszRoutine, BapiGeneralStatus2Str(ucStatus));
        g_trc.Out(TRC_LEVEL_ERROR, "[%s] - Bapi Service Error Code(%x): %s\n", c.pszRoutine, usError,
                  BapiSpecificErrorCode2Str(c.ulSignature, usError));
        return DRV_STATUS_GENERAL_ERROR;
    }
    if (c.eCheck == CHECK_EG && !c.fCheckTextsOfX) {
        if (c.fAnswerUsable)
            return 0;
        // Three cases: a null pointer gives the default line, an empty string suppresses the error
        // line because the routine prints its own, and other text is printed as it stands. It goes
        // through "%s" so that a percent sign in it is not taken as a format.
        if (c.pszCheckFailed != nullptr) {
            if (*c.pszCheckFailed != 0)
                g_trc.Out(TRC_LEVEL_ERROR, "%s", c.pszCheckFailed);
        } else
            g_trc.Out(TRC_LEVEL_ERROR, "[%s] - either Signature is wrong or Status is not BAPI_STATUS_SUCCESS\n",
                      c.pszRoutine);
        g_trc.Out(TRC_LEVEL_VERBOSE, "[%s] - Bapi General Status: %s\n", c.pszRoutine, BapiGeneralStatus2Str(ucStatus));
        g_trc.Out(TRC_LEVEL_VERBOSE, "[%s] - Bapi returned signature: 0x%.8x\n", c.pszRoutine,
                  static_cast<unsigned>(ulEcho));
        return DRV_STATUS_GENERAL_ERROR;
    }
    // From here on the X rule applies, or CHECK_EG with the texts of X. Both findings are traced
    // as warnings, and one answer can produce both.
    if (!fEcho)
        g_trc.OutTV2(TRC_LEVEL_WARNING, c.pszRoutine, "Internal", "pCtrlOut has wrong signature",
                     "expected: 0x%8.8lx, got: 0x%8.8lx", static_cast<unsigned long>(c.ulSignature),
                     static_cast<unsigned long>(ulEcho));
    if (ucStatus != BAPI_STATUS_SUCCESS)
        g_trc.OutTV2(TRC_LEVEL_WARNING, c.pszRoutine, "Internal", "BAPI reported error status",
                     "ucStatus=0x%2.2x, usErrorCode=0x%4.4x", ucStatus, usError);
    if (c.eCheck == CHECK_EG)
        return c.fAnswerUsable ? 0 : DRV_STATUS_GENERAL_ERROR;
    // The firmware's error code is the result, even when the general status is 0. With error code
    // 5 the caller gets 5. With a bad status but error code 0 it gets 1, so the failure is not
    // lost; under CHECK_X0W a status of BAPI_STATUS_NOT_SUPPORTED gives 2 instead.
    USHORT usResult = usError;
    if (ucStatus != BAPI_STATUS_SUCCESS && usError == 0)
        usResult = c.eCheck == CHECK_X0W && ucStatus == BAPI_STATUS_NOT_SUPPORTED ? 2 : 1;
    // A wrong echo turns only an apparent success into an error; a code already set is kept
    // because it tells the caller more.
    if (!fEcho && usResult == 0)
        usResult = DRV_STATUS_GENERAL_ERROR;
    return usResult;
}

// Copies the bytes instead of casting the pointer, since fields in the answers can lie at
// unaligned offsets, such as the u32 at +2 of the size answer. The value is taken in the host's
// byte order.
uint32_t U32At(const UCHAR* p)
{
    uint32_t ul;
    memcpy(&ul, p, sizeof(ul));
    return ul;
}

uint16_t U16At(const UCHAR* p)
{
    uint16_t us;
    memcpy(&us, p, sizeof(us));
    return us;
}

void PutU16(UCHAR* p, uint16_t us) { memcpy(p, &us, sizeof(us)); }

// A BS call for the size of the image code names, u32 at +2 of the answer.
USHORT SizeQuery(int iDriver, const char* pszRoutine, uint32_t ulCode, E_CHECK eCheck, ULONG* pulSize)
{
    BAPI_CALL c(pszRoutine, BAPI_SIG_BS, ulCode);
    // The two callers that report an image size differ here: one accepts status 0 alone, the other
    // also wants the echoed signature.
    c.eCheck = eCheck;
    if (!OwnBlock(c.Out, sizeof(BAPI_BS_OUT), true))
        return NoMemory(pszRoutine);
    const USHORT us = BapiCall(iDriver, c);
    // The caller's size is written only on success, so after a failure it keeps the value it had.
    if (us == 0) {
        *pulSize = U32At(c.Out.puc + offsetof(BAPI_BS_OUT, ulSize));
        g_trc.OutTVBin2(TRC_LEVEL_VERBOSE, pszRoutine, "Internal", "pBsOut", c.Out.puc, static_cast<int>(c.Out.ulSize),
                        16, 1, false);
    }
    return us;
}

// An NV call with us1 and optional own size-first data-out block.
USHORT NvSimple(int iDriver, const char* pszRoutine, uint32_t ulCode, USHORT us1, ULONG ulOut)
{
    BAPI_CALL c(pszRoutine, BAPI_SIG_NV, ulCode);
    c.FunctionControl.BrxNv.us1 = us1;
    // With ulOut 0 the Out block stays empty and the driver gets no data-out address.
    if (ulOut != 0 && !OwnBlock(c.Out, ulOut, true))
        return NoMemory(pszRoutine);
    return BapiCall(iDriver, c);
}

}  // namespace

USHORT DRV_GetImageInfo(int iDriver, ULONG* pulSize)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_GetImageInfo");
    if (pulSize == nullptr)
        return Refused("DRV_GetImageInfo", "No receiving buffer supplied.");
    return SizeQuery(iDriver, "DRV_GetImageInfo", BAPI_BS_IMAGE_SIZE, CHECK_G, pulSize);
}

USHORT DRV_GetNvramImageInfo(int iDriver, ULONG* pulSize)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_GetNvramImageInfo");
    if (pulSize == nullptr)
        return Refused("DRV_GetNvramImageInfo", "No receiving buffer supplied.");
    // The service being called is BS; the NV signature is passed as its service code to name the
    // image whose size is wanted.
    const USHORT us = SizeQuery(iDriver, "DRV_GetNvramImageInfo", BAPI_SIG_NV, CHECK_EG, pulSize);
    if (us == 0)
        g_trc.Out(TRC_LEVEL_VERBOSE, "[DRV_GetNvramImageInfo] - Got Nvram Image Size %ld from BAPI\n",
                  static_cast<long>(*pulSize));
    return us;
}

// Asks for the size of the image named by ulSignature and throws the number away; the result alone
// tells whether the firmware answered that signature with status 0.
USHORT DRV_CheckFunction(int iDriver, ULONG ulSignature)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_CheckFunction");
    ULONG ulIgnored = 0;
    return SizeQuery(iDriver, "DRV_CheckFunction", ulSignature, CHECK_G, &ulIgnored);
}

// Reads straight into the caller's buffer, with no copy in between. The buffer needs ulSize bytes,
// and its content counts only if 0 comes back. The data-in block carries nothing but its own size.
USHORT DRV_RetrieveImage(int iDriver, UCHAR* pucBuffer, ULONG ulSize)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_RetrieveImage");
    if (pucBuffer == nullptr || ulSize == 0)
        return Refused("DRV_RetrieveImage", "No receiving buffer supplied.");
    BAPI_CALL c("DRV_RetrieveImage", BAPI_SIG_FA, BAPI_FA_READ);
    c.eCheck = CHECK_G;
    c.fMap = true;
    if (!OwnBlock(c.In, sizeof(BAPI_SIZE_ONLY), true))
        return NoMemory(c.pszRoutine);
    CallerBlock(c.Out, pucBuffer, ulSize);
    return BapiCall(iDriver, c);
}

USHORT DRV_UpdateSector(int iDriver, UCHAR* pucData, ULONG ulSize, ULONG ulMask, BOOL fPreserve)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_UpdateSector");
    if (pucData == nullptr || ulSize == 0)
        return Refused("DRV_UpdateSector", "Data parameter is NULL");
    BAPI_CALL c("DRV_UpdateSector", BAPI_SIG_FU, 0);
    // Serves only to pack the bit fields: mask and flag are set through ulBrxFu and read back as
    // the one number ulCode. The memset matters because the bits not assigned here become part of
    // that number.
    tagBiosApiCtrlIn ci;
    memset(&ci, 0, sizeof(ci));
    // Just the low 16 bits of the mask are used, so 0x12345 goes out as 0x2345. Of fPreserve only
    // bit 0 counts: 1 sets the flag, while 2 would leave it clear.
    ci.ServiceCode.ulBrxFu.UpdateAreaMask = ulMask & 0xFFFF;
    ci.ServiceCode.ulBrxFu.PreserveTarnvex = static_cast<uint32_t>(fPreserve) & 1;
    c.ulServiceCode = ci.ServiceCode.ulCode;
    c.eCheck = CHECK_G;
    c.fMap = true;
    CallerBlock(c.In, pucData, ulSize);
    if (!OwnBlock(c.Out, sizeof(BAPI_SIZE_ONLY), true))
        return NoMemory(c.pszRoutine);
    return BapiCall(iDriver, c);
}

// Asks about the flash range given by offset and size. pItems must have room for BAPI_FI_ITEMS
// entries, because that many are copied whatever the area mask says. Both outputs are left alone
// when the call fails.
USHORT DRV_FlashInfoGet(int iDriver, ULONG ulOffset, ULONG ulSize, ULONG* pulAreaMask, tagFlashInfoItem* pItems)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_FlashInfoGet");
    if (pulAreaMask == nullptr || pItems == nullptr)
        return Refused("DRV_FlashInfoGet", "No receiving buffer supplied.");
    BAPI_CALL c("DRV_FlashInfoGet", BAPI_SIG_FI, BAPI_FI_INFO);
    // If the second allocation fails, the first block is released by the destructor of c.
    if (!OwnBlock(c.In, sizeof(BAPI_FI_IN), true) || !OwnBlock(c.Out, sizeof(BAPI_FI_OUT), false))
        return NoMemory(c.pszRoutine);
    memcpy(c.In.puc + offsetof(BAPI_FI_IN, ulOffset), &ulOffset, sizeof(ulOffset));
    memcpy(c.In.puc + offsetof(BAPI_FI_IN, ulSize), &ulSize, sizeof(ulSize));
    c.pszCheckFailed = "";  // its own texts below
    const USHORT us = BapiCall(iDriver, c);
    if (us != 0) {
        // fFirmwareAnswered is tested before pCtrlOut is touched: after a failed allocation the
        // pointer may be null, and after a refused call the block holds no firmware answer.
        // BapiCall has already traced those cases.
        if (c.fFirmwareAnswered && c.pCtrlOut->ulServiceSignature != c.ulSignature)
            g_trc.Out(TRC_LEVEL_ERROR, "[DRV_FlashInfoGet] invalid signature 0x%8.8lx\n",
                      static_cast<unsigned long>(c.pCtrlOut->ulServiceSignature));
        else if (c.fFirmwareAnswered)
            g_trc.Out(TRC_LEVEL_ERROR, "[DRV_FlashInfoGet] error status after BAPI call: 0x%2.2x '%s', 0x%4.4x '%s'\n",
                      c.pCtrlOut->ucStatus, BapiGeneralStatus2Str(c.pCtrlOut->ucStatus), c.pCtrlOut->usErrorCode,
                      BapiSpecificErrorCode2Str(c.ulSignature, c.pCtrlOut->usErrorCode));
        return us;
    }
    *pulAreaMask = U16At(c.Out.puc + offsetof(BAPI_FI_OUT, usAreaMask));
    memcpy(pItems, c.Out.puc + offsetof(BAPI_FI_OUT, Items), sizeof(tagFlashInfoItem) * BAPI_FI_ITEMS);
    return 0;
}

// Hands the caller's buffer to the driver directly, so it must hold ulSize bytes. There is no
// data-in block; the medium travels in the function control instead.
USHORT DRV_RetrieveNvramImage(int iDriver, UCHAR* pucBuffer, ULONG ulSize, USHORT usMedia)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_RetrieveNvramImage");
    if (pucBuffer == nullptr || ulSize == 0)
        return Refused("DRV_RetrieveNvramImage", "No receiving buffer supplied.");
    BAPI_CALL c("DRV_RetrieveNvramImage", BAPI_SIG_NV, BAPI_NV_IMAGE_READ);
    c.FunctionControl.BrxNv.us1 = usMedia;
    c.fMap = true;
    CallerBlock(c.Out, pucBuffer, ulSize);
    return BapiCall(iDriver, c);
}

// The caller's data goes out uncopied and must stay unchanged during the call. When the driver
// refuses the call, the caller sees DRV_STATUS_GENERAL_ERROR and finds the exact status only in
// the trace.
USHORT DRV_UpdateNvMedia(int iDriver, UCHAR* pucData, ULONG ulSize, USHORT usMedia)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_UpdateNvMedia");
    if (pucData == nullptr || ulSize == 0)
        return Refused("DRV_UpdateNvMedia", "Data parameter is NULL");
    BAPI_CALL c("DRV_UpdateNvMedia", BAPI_SIG_NV, BAPI_NV_MEDIA_WRITE);
    c.FunctionControl.BrxNv.us1 = usMedia;
    c.fMap = true;
    c.fDriverStatusIsOne = true;
    CallerBlock(c.In, pucData, ulSize);
    if (!OwnBlock(c.Out, sizeof(BAPI_SIZE_ONLY), true))
        return NoMemory(c.pszRoutine);
    return BapiCall(iDriver, c);
}

// Uses the same service as DRV_NvramUpdateCheckumOfMedia but supplies a data-out block, hides the
// driver's status behind DRV_STATUS_GENERAL_ERROR and adds its own error line.
USHORT DRV_UpdateNvChksum(int iDriver, USHORT usMedia)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_UpdateNvChksum");
    BAPI_CALL c("DRV_UpdateNvChksum", BAPI_SIG_NV, BAPI_NV_CHECKSUM);
    c.FunctionControl.BrxNv.us1 = usMedia;
    c.fDriverStatusIsOne = true;
    if (!OwnBlock(c.Out, sizeof(BAPI_SIZE_ONLY), true))
        return NoMemory(c.pszRoutine);
    const USHORT us = BapiCall(iDriver, c);
    if (us != 0)
        g_trc.Out(TRC_LEVEL_ERROR, "DRV_UpdateNvChksum: Error on BIOS_API_IOC_CALL, BAPI General Status = %d\n", us);
    return us;
}

// The plain form of the checksum call: no data-out block, and a driver status is passed on
// unchanged. DRV_NvramWriteTokenBitArray runs it after a write.
USHORT DRV_NvramUpdateCheckumOfMedia(int iDriver, USHORT usMedia)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_NvramUpdateCheckumOfMedia");
    return NvSimple(iDriver, "DRV_NvramUpdateCheckumOfMedia", BAPI_NV_CHECKSUM, usMedia, 0);
}

// pucInfo must point to at least sizeof(tokenInfo) writable bytes.
USHORT DRV_NvramGetTokenInfo(int iDriver, ULONG ulToken, UCHAR* pucInfo)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_NvramGetTokenInfo");
    if (pucInfo == nullptr)
        return Refused("DRV_NvramGetTokenInfo", "No receiving buffer supplied.");
    BAPI_CALL c("DRV_NvramGetTokenInfo", BAPI_SIG_NV, BAPI_NV_TOKEN_INFO);
    // The token field has 16 bits, so higher bits of ulToken are dropped: 0x10005 asks for token
    // 5. The other token routines cut it the same way.
    c.FunctionControl.BrxNv.us1 = static_cast<uint16_t>(ulToken);
    // The firmware's block begins with its size word. The buffer is the caller's and OwnBlock is
    // not used, so the word is written here; the buffer is thus changed even if the call then
    // fails.
    PutU16(pucInfo, sizeof(tokenInfo));
    CallerBlock(c.Out, pucInfo, sizeof(tokenInfo));
    return BapiCall(iDriver, c);
}

// Reads a token's value as one u16. The value is taken from a block of the library, so *pusValue
// is untouched unless the call succeeds.
USHORT DRV_NvramReadTokenBitArray(int iDriver, ULONG ulToken, USHORT* pusValue)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_NvramReadTokenBitArray");
    if (pusValue == nullptr)
        return Refused("DRV_NvramReadTokenBitArray", "No receiving buffer supplied.");
    BAPI_CALL c("DRV_NvramReadTokenBitArray", BAPI_SIG_NV, BAPI_NV_TOKEN_READ);
    c.FunctionControl.BrxNv.us1 = static_cast<uint16_t>(ulToken);
    if (!OwnBlock(c.Out, sizeof(BAPI_TOKEN_BITS_OUT), true))
        return NoMemory(c.pszRoutine);
    const USHORT us = BapiCall(iDriver, c);
    if (us == 0)
        *pusValue = U16At(c.Out.puc + offsetof(BAPI_TOKEN_BITS_OUT, usValue));
    return us;
}

// usLength counts the size word as well as the token's bytes. With usLength 10 the block has 10
// bytes, 2 for the size and 8 for data, and 8 bytes reach pucBuffer. To read n bytes, pass n + 2.
USHORT DRV_NvramReadTokenByteString(int iDriver, ULONG ulToken, UCHAR* pucBuffer, USHORT usLength)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_NvramReadTokenByteString");
    // The block starts with its size word: a length that cannot hold it is no request.
    if (pucBuffer == nullptr || usLength <= sizeof(uint16_t))
        return Refused("DRV_NvramReadTokenByteString", "No receiving buffer supplied.");
    BAPI_CALL c("DRV_NvramReadTokenByteString", BAPI_SIG_NV, BAPI_NV_TOKEN_READ);
    c.FunctionControl.BrxNv.us1 = static_cast<uint16_t>(ulToken);
    if (!OwnBlock(c.Out, usLength, true))
        return NoMemory(c.pszRoutine);
    const USHORT us = BapiCall(iDriver, c);
    // The token's bytes follow the size word.
    if (us == 0)
        memcpy(pucBuffer, c.Out.puc + sizeof(uint16_t), usLength - sizeof(uint16_t));
    return us;
}

// Writes one u16 value and then has the checksums renewed. The return value is that of the write;
// the outcome of the checksum call is dropped and appears only in the trace.
USHORT DRV_NvramWriteTokenBitArray(int iDriver, ULONG ulToken, USHORT usValue)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_NvramWriteTokenBitArray");
    BAPI_CALL c("DRV_NvramWriteTokenBitArray", BAPI_SIG_NV, BAPI_NV_TOKEN_WRITE);
    c.FunctionControl.BrxNv.us1 = static_cast<uint16_t>(ulToken);
    if (!OwnBlock(c.In, sizeof(BAPI_TOKEN_BITS_IN), true))
        return NoMemory(c.pszRoutine);
    PutU16(c.In.puc + offsetof(BAPI_TOKEN_BITS_IN, usValue), usValue);
    const USHORT us = BapiCall(iDriver, c);
    // Whatever the answer said, the checksums follow a write that reached the driver.
    if (c.fIoctlDone)
        DRV_NvramUpdateCheckumOfMedia(iDriver, 0xFF);
    return us;
}

USHORT DRV_LoadNVRamDefaults(int iDriver, USHORT usSelector)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_LoadNVRamDefaults");
    return NvSimple(iDriver, "DRV_LoadNVRamDefaults", BAPI_NV_DEFAULTS, usSelector, 0);
}

// Appends device entries to pList without clearing it, so a caller who wants just the current
// order passes an empty list.
USHORT DRV_GetBootOrder(int iDriver, BYTE ucType, BAPI_BOOT_LIST* pList)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_GetBootOrder");
    if (pList == nullptr)
        return Refused("DRV_GetBootOrder", "Elements list invalid parameter");
    BAPI_CALL c("DRV_GetBootOrder", BAPI_SIG_NV, BAPI_NV_BOOT_GET);
    c.FunctionControl.BrxNv.us1 = ucType;
    // The length covers the control block and the data-out block together; the data-in block is
    // not counted.
    c.ulAllocatedLength = BAPI_CTRL_SIZE + BAPI_BOOT_GET_SIZE;
    c.eCheck = CHECK_X;
    if (!OwnBlock(c.In, BAPI_BOOT_REQUEST_SIZE, false) || !OwnBlock(c.Out, BAPI_BOOT_GET_SIZE, true))
        return NoMemory(c.pszRoutine);
    const USHORT us = BapiCall(iDriver, c);
    // Tests the flag rather than us: with echo and status in order, the entries are taken even if
    // a nonzero error code is returned. A caller can therefore get an error and a filled list at
    // once.
    if (c.fAnswerUsable) {
        // An entry is two bytes. The end mark is compared as a u16 over both, and
        // BAPI_BOOT_GET_MAX bounds the loop if no mark is found.
        for (ULONG i = 0; i < BAPI_BOOT_GET_MAX; ++i) {
            const UCHAR* p = c.Out.puc + BAPI_BOOT_GET_ENTRIES_AT + 2 * i;
            if (U16At(p) == BAPI_BOOT_END)
                break;
            pList->push_back(std::make_pair(p[0], p[1]));
        }
    }
    return us;
}

// Sends the whole order in one request: the entries in list order, two bytes each, closed by the
// end mark. An empty list is refused before the firmware is called.
USHORT DRV_SetBootOrder(int iDriver, BYTE ucType, const BAPI_BOOT_LIST& list)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_SetBootOrder");
    if (list.empty())
        return Refused("DRV_SetBootOrder", "Elements list is empty.");
    // Keeps control block, fixed part and entries within the 16-bit length, and does so before the
    // list's size is narrowed to ULONG. Dividing the room left by 2 avoids a product that could
    // overflow.
    if (list.size() > (0xFFFFu - BAPI_CTRL_SIZE - BAPI_BOOT_REQUEST_SIZE) / 2)
        return Refused("DRV_SetBootOrder", "Elements list invalid parameter");
    const ULONG ulRequest = BAPI_BOOT_REQUEST_SIZE + 2 * static_cast<ULONG>(list.size());
    BAPI_CALL c("DRV_SetBootOrder", BAPI_SIG_NV, BAPI_NV_BOOT_SET);
    c.FunctionControl.BrxNv.us1 = ucType;
    c.ulAllocatedLength = BAPI_CTRL_SIZE + ulRequest;
    c.eCheck = CHECK_X;
    if (!OwnBlock(c.In, ulRequest, true) || !OwnBlock(c.Out, BAPI_BOOT_REQUEST_SIZE, false))
        return NoMemory(c.pszRoutine);
    PutU16(c.In.puc + 2, 1);
    UCHAR* p = c.In.puc + BAPI_BOOT_SET_ENTRIES_AT;
    for (const auto& e : list) {
        *p++ = e.first;
        *p++ = e.second;
    }
    // After n entries p stands at BAPI_BOOT_SET_ENTRIES_AT + 2 * n. The mark's two bytes must
    // still fit, so BAPI_BOOT_REQUEST_SIZE has to exceed the entries' offset by at least 2.
    PutU16(p, BAPI_BOOT_END);
    return BapiCall(iDriver, c);
}

USHORT DRV_GetNVETable(int iDriver, UCHAR* pucBuffer, ULONG ulSize)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_GetNVETable");
    if (pucBuffer == nullptr || ulSize == 0)
        return Refused("DRV_GetNVETable", "No receiving buffer supplied.");
    BAPI_CALL c("DRV_GetNVETable", BAPI_SIG_NV, BAPI_NV_NVE_TABLE);
    c.fCheckTextsOfX = true;
    // usAllocatedLength is 1024 plus the buffer size, as u16.
    if (ulSize > 0xFFFFu - BAPI_CTRL_SIZE)
        return Refused(c.pszRoutine, "the buffer does not fit usAllocatedLength");
    c.ulAllocatedLength = BAPI_CTRL_SIZE + ulSize;
    if (!OwnBlock(c.Out, ulSize, false))
        return NoMemory(c.pszRoutine);
    const USHORT us = BapiCall(iDriver, c);
    // The table is collected in a block of the library first, so a failed call leaves the caller's
    // buffer as it was.
    if (us == 0)
        memcpy(pucBuffer, c.Out.puc, ulSize);
    return us;
}

// Fetches two sizes with one call: that of the OEM data and that of a temporary buffer, the kind
// of figure DRV_OemDataWrite takes to size its answer block. Both are written on success only.
USHORT DRV_GetOemDataInfo(int iDriver, ULONG* pulOemDataSize, ULONG* pulTmpBufferSize)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_GetOemDataInfo");
    if (pulOemDataSize == nullptr || pulTmpBufferSize == nullptr)
        return Refused("DRV_GetOemDataInfo", "No receiving buffer supplied.");
    BAPI_CALL c("DRV_GetOemDataInfo", BAPI_SIG_OD, BAPI_OD_INFO);
    c.FunctionControl.BrxOd.ulCallerId = BAPI_OD_CALLER_ID;
    c.pszCheckFailed = "[DRV_GetOemDataInfo] - invalid Ctrl Out buffer\n";
    if (!OwnBlock(c.Out, sizeof(BAPI_OD_INFO_OUT), true))
        return NoMemory(c.pszRoutine);
    const USHORT us = BapiCall(iDriver, c);
    if (us == 0) {
        *pulOemDataSize = U32At(c.Out.puc + offsetof(BAPI_OD_INFO_OUT, ulOemDataSize));
        *pulTmpBufferSize = U32At(c.Out.puc + offsetof(BAPI_OD_INFO_OUT, TmpBufferSize));
    }
    return us;
}

USHORT DRV_OemDataRead(int iDriver, UCHAR* pucBuffer, ULONG ulSize)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_OemDataRead");
    if (pucBuffer == nullptr || ulSize == 0)
        return Refused("DRV_OemDataRead", "No receiving buffer supplied.");
    BAPI_CALL c("DRV_OemDataRead", BAPI_SIG_OD, BAPI_OD_READ);
    c.FunctionControl.BrxOd.ulCallerId = BAPI_OD_CALLER_ID;
    c.fMap = true;
    c.pszCheckFailed = "[DRV_OemDataRead] - Error: Bad status return or invalid Ctrl Out buffer\n";
    if (!OwnBlock(c.Out, ulSize, false))
        return NoMemory(c.pszRoutine);
    const USHORT us = BapiCall(iDriver, c);
    if (us == 0) {
        // Copied only after the answer passed the check, so pucBuffer keeps its content on
        // failure. The trace is capped at the first 64 bytes.
        memcpy(pucBuffer, c.Out.puc, ulSize);
        g_trc.OutTVBin2(TRC_LEVEL_VERBOSE, c.pszRoutine, "Internal", "OEM data", pucBuffer,
                        static_cast<int>(ulSize < 64 ? ulSize : 64), 16, 1, false);
    }
    return us;
}

USHORT DRV_OemDataWrite(int iDriver, UCHAR* pucData, ULONG ulSize, ULONG ulTmpBufferSize)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_OemDataWrite");
    if (pucData == nullptr || ulSize == 0)
        return Refused("DRV_OemDataWrite", "Data parameter is NULL");
    // The answer block is the firmware's work size plus 256; the driver takes
    // no block above 4 MiB, so a larger one is refused before it is allocated.
    const uint64_t ullOut = static_cast<uint64_t>(ulTmpBufferSize) + 256;
    if (ullOut > BAPI_MAX_BLOCK || ulSize > BAPI_MAX_BLOCK)
        return Refused("DRV_OemDataWrite", "the temporary buffer size passes the driver's block limit");
    BAPI_CALL c("DRV_OemDataWrite", BAPI_SIG_OD, BAPI_OD_WRITE);
    c.FunctionControl.BrxOd.ulCallerId = BAPI_OD_CALLER_ID;
    c.fMap = true;
    c.pszCheckFailed = "[DRV_OemDataWrite] - Error: Bad status return or invalid Ctrl Out buffer\n";
    if (!OwnBlock(c.In, ulSize, false) || !OwnBlock(c.Out, static_cast<ULONG>(ullOut), false))
        return NoMemory(c.pszRoutine);
    // The driver works on this copy, so the caller's data is not exposed to the call.
    memcpy(c.In.puc, pucData, ulSize);
    g_trc.Out(TRC_LEVEL_VERBOSE, "[DRV_OemDataWrite] - Trying to write %d bytes of data.\n", static_cast<int>(ulSize));
    g_trc.OutTVBin2(TRC_LEVEL_VERBOSE, c.pszRoutine, "Internal", "OEM data", c.In.puc,
                    static_cast<int>(ulSize < 64 ? ulSize : 64), 16, 1, false);
    return BapiCall(iDriver, c);
}

USHORT DRV_GetTXTStatus(int iDriver, TXT_STATUS& eState)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_GetTXTStatus");
    BAPI_CALL c("DRV_GetTXTStatus", BAPI_SIG_AC, BAPI_AC_TXT);
    if (!OwnBlock(c.Out, sizeof(BAPI_AC_OUT), false))
        return NoMemory(c.pszRoutine);
    const USHORT us = BapiCall(iDriver, c);
    if (us == 0) {
        const uint16_t usTxt = U16At(c.Out.puc + offsetof(BAPI_AC_OUT, usTxTBiosStatus));
        g_trc.Out(TRC_LEVEL_VERBOSE, "usTxTBiosStatus = 0x%x\n", usTxt);
        // A nonzero status word of whatever value counts as enabled. When the call fails, eState
        // keeps its old value, so the result has to be checked before it is used.
        eState = usTxt != 0 ? TXT_ENABLED : TXT_DISABLED;
    }
    return us;
}

USHORT DRV_Get0WattManageabilityIntervall(int iDriver, unsigned int uIndex, BIOS_API_0WATT* pRecord)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_Get0WattManageabilityIntervall");
    if (uIndex == 0)
        return Refused("DRV_Get0WattManageabilityIntervall", "Index must be greater than zero");
    if (pRecord == nullptr)
        return Refused("DRV_Get0WattManageabilityIntervall", "Data parameter is NULL");
    // Reading and writing share one run of service codes, with two per index: index 1 reads with
    // code 1 and is written with code 2, index 2 uses 3 and 4. Index 0 is refused above because 2
    // * 0 - 1 would wrap to the largest unsigned value.
    BAPI_CALL c("DRV_Get0WattManageabilityIntervall", BAPI_SIG_0W, 2 * uIndex - 1);
    c.ulAllocatedLength = BAPI_CTRL_SIZE + sizeof(BIOS_API_0WATT);
    c.eCheck = CHECK_X0W;
    if (!OwnBlock(c.Out, sizeof(BIOS_API_0WATT), true))
        return NoMemory(c.pszRoutine);
    const USHORT us = BapiCall(iDriver, c);
    // The record is handed over when echo and status are right, even if the firmware's error code
    // makes the result nonzero.
    if (c.fAnswerUsable)
        memcpy(pRecord, c.Out.puc, sizeof(BIOS_API_0WATT));
    return us;
}

USHORT DRV_Set0WattManageabilityIntervall(int iDriver, unsigned int uIndex, BIOS_API_0WATT* pRecord)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_Set0WattManageabilityIntervall");
    if (uIndex == 0)
        return Refused("DRV_Set0WattManageabilityIntervall", "Index must be greater than zero");
    if (pRecord == nullptr)
        return Refused("DRV_Set0WattManageabilityIntervall", "Data parameter is NULL");
    BAPI_CALL c("DRV_Set0WattManageabilityIntervall", BAPI_SIG_0W, 2 * uIndex);
    c.ulAllocatedLength = BAPI_CTRL_SIZE + sizeof(BIOS_API_0WATT);
    // The answer is declared longer than the control block alone because a size-only data-out
    // block follows; ulAllocatedLength counts the record being sent instead.
    c.usCtrlOutLength = BAPI_CTRL_SIZE + sizeof(BAPI_SIZE_ONLY);
    c.eCheck = CHECK_X0W;
    // The record goes out as the caller filled it. No size word is put in here, unlike in the
    // reading routine, where OwnBlock writes one.
    CallerBlock(c.In, pRecord->aucData, sizeof(BIOS_API_0WATT));
    if (!OwnBlock(c.Out, sizeof(BAPI_SIZE_ONLY), true))
        return NoMemory(c.pszRoutine);
    return BapiCall(iDriver, c);
}

USHORT DRV_Get0WattDeviceInformation(int iDriver, BIOS_API_0WATT_GDI* pRecord)
{
    if (iDriver < 0)
        return InvalidHandle("DRV_Get0WattDeviceInformation");
    if (pRecord == nullptr)
        return Refused("DRV_Get0WattDeviceInformation", "Data parameter is NULL");
    // A fixed service code, as this query concerns no single index. The allocated length stays at
    // the control block's size.
    BAPI_CALL c("DRV_Get0WattDeviceInformation", BAPI_SIG_0W, BAPI_0W_DEVICE_INFO);
    c.eCheck = CHECK_X0W;
    if (!OwnBlock(c.Out, sizeof(BIOS_API_0WATT_GDI), false))
        return NoMemory(c.pszRoutine);
    const USHORT us = BapiCall(iDriver, c);
    if (c.fAnswerUsable)
        memcpy(pRecord, c.Out.puc, sizeof(BIOS_API_0WATT_GDI));
    return us;
}

// Returns a fixed string for each input and not null, so the result can go straight into a "%s".
const char* BapiGeneralStatus2Str(UCHAR ucStatus)
{
    switch (ucStatus) {
    case BAPI_STATUS_SUCCESS: return "Success";
    case BAPI_STATUS_BIOS_ERROR: return "BIOS generated error";
    case BAPI_STATUS_HARDWARE_ERROR: return "Hardware generated error";
    case BAPI_STATUS_NOT_SUPPORTED: return "Service not supported";
    default: return "Unspecified error";
    }
}

namespace {

struct ERROR_TEXT {
    uint32_t ulSignature;
    int nCode;  // -1: any other code
    const char* pszText;
};

// Searched from the top, so within a signature the -1 row must come last: a row placed after it
// would not be reached. A new signature needs its own -1 row, or its unlisted codes are reported
// as "Unknown signature".
const ERROR_TEXT s_aErrorTexts[] = {
    {BAPI_SIG_BS, 0, "BRXBS: Success"},
    {BAPI_SIG_BS, -1, "BRXBS: <unknown>"},
    {BAPI_SIG_CC, 0, "BRXCC: Success"},
    {BAPI_SIG_CC, -1, "BRXCC: <unknown>"},
    {BAPI_SIG_DS, 0, "BRXDS: Success"},
    {BAPI_SIG_DS, -1, "BRXDS: <unknown>"},
    {BAPI_SIG_EV, 0, "BRXEV: Success"},
    {BAPI_SIG_EV, -1, "BRXEV: <unknown>"},
    {BAPI_SIG_FI, 0, "BRXFI: Success"},
    {BAPI_SIG_FI, -1, "BRXFI: <unknown>"},
    {BAPI_SIG_ME, 0, "BRXME: Success"},
    {BAPI_SIG_ME, -1, "BRXME: <unknown>"},
    {BAPI_SIG_OD, 0, "BRXOD: Success"},
    {BAPI_SIG_OD, -1, "BRXOD: <unknown>"},
    {BAPI_SIG_SM, 0, "BRXSM: Success"},
    {BAPI_SIG_SM, -1, "BRXSM: <unknown>"},
    {BAPI_SIG_AC, 0, "BRXAC: Success"},
    {BAPI_SIG_AC, -1, "BRXAC: <unknown>"},
    {BAPI_SIG_0W, 0, "BRX0W: Success"},
    {BAPI_SIG_0W, -1, "BRX0W: <unknown>"},
    {BAPI_SIG_TEST, 0, "TEST: Success"},
    {BAPI_SIG_TEST, -1, "TEST: <unknown>"},
    {BAPI_SIG_FU, 0, "BRXFU: Success"},
    {BAPI_SIG_FU, 1, "BRXFU: Flash archive error (buffer overflow)"},
    {BAPI_SIG_FU, 256, "BRXFU: Flash programming error"},
    {BAPI_SIG_FU, 512, "BRXFU: Flash permission failure"},
    {BAPI_SIG_FU, -1, "BRXFU: <unknown>"},
    {BAPI_SIG_FA, 0, "BRXFA: Success"},
    {BAPI_SIG_FA, 1, "BRXFA: Flash archive error (buffer overflow)"},
    {BAPI_SIG_FA, 2, "BRXFA: Flash permission failure"},
    {BAPI_SIG_FA, -1, "BRXFA: <unknown>"},
    {BAPI_SIG_NV, 0, "BRXNV: Success"},
    {BAPI_SIG_NV, 1, "BRXNV: ENUM not found"},
    {BAPI_SIG_NV, 2, "BRXNV: Token not found"},
    {BAPI_SIG_NV, 3, "BRXNV: Illegal Token"},
    {BAPI_SIG_NV, 4, "BRXNV: Media not available"},
    {BAPI_SIG_NV, 5, "BRXNV: Physical buffer to small"},
    {BAPI_SIG_NV, 6, "BRXNV: Incorrect OMF file header"},
    {BAPI_SIG_NV, 7, "BRXNV: Incomplete NV-Data Structure"},
    {BAPI_SIG_NV, -1, "BRXNV: <unknown>"},
    {BAPI_SIG_ON, 0, "BRXON: Success"},
    {BAPI_SIG_ON, 1, "BRXON: Function Disabled in BIOS Setup"},
    {BAPI_SIG_ON, 2, "BRXON: Function not supported"},
    {BAPI_SIG_ON, 3, "BRXON: RTC Chip Time Range Overflow"},
    {BAPI_SIG_ON, -1, "BRXON: <unknown>"},
};

}  // namespace

// For BAPI_SIG_FU, code 256 stops at "Flash programming error", while code 3 matches no number and
// falls to that signature's -1 row. The USHORT is widened to int for the comparison, so 0xFFFF
// becomes 65535 and is not mistaken for -1.
const char* BapiSpecificErrorCode2Str(ULONG ulSignature, USHORT usErrorCode)
{
    // The rows of a service end in its "any other code" row.
    for (const ERROR_TEXT& t : s_aErrorTexts)
        if (t.ulSignature == ulSignature && (t.nCode == usErrorCode || t.nCode == -1))
            return t.pszText;
    return "Unknown signature";
}

// Writes to standard output rather than to the trace. A null pointer prints nothing. The structure
// should have been filled by a successful DRV_NvramGetTokenInfo, whose buffer has this layout.
void PrintTokenInfo(tokenInfo* pInfo)
{
    if (pInfo == nullptr)
        return;
    printf("===(TOKEN INFO) Buffer length:     %d\n", pInfo->usBufferLength);
    printf("===(TOKEN INFO) Media type:        %d\n", pInfo->ucMediaType);
    printf("===(TOKEN INFO) Byte String:       %d\n", pInfo->ucByteString);
    printf("===(TOKEN INFO) Checksummed:       %d\n", pInfo->ucChecksummed);
    printf("===(TOKEN INFO) CRC / Checksum:    %d\n", pInfo->ucCrc);
    printf("===(TOKEN INFO) Starting bit pos:  %d\n", pInfo->usStartBit);
    printf("===(TOKEN INFO) Token width:       %d\n", pInfo->ucWidth);
}
