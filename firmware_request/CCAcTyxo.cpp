/*
 * Sends request blocks to the firmware through the driver's execute ioctl and judges the answers.
 * A typical call builds a request, describes in a TyxoRules what a good answer looks like and
 * hands both to Transact, which runs the ioctl, the dumps and the checks in a fixed order. The
 * enter functions keep the transaction handle, the category and the buffer size in m; the exit
 * functions send the handle back and end that session. Status codes of refused requests are also
 * kept in m, and Prepare must have opened the device before a request can get through.
 */
#include "CCAcTyxo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "CZoltTrace.h"
#include "MscCrc.h"
#include "ResString.h"
#include "TyxoCodes.h"

using namespace TYXOCODE;

namespace {

const char* Bool2Str(bool f) { return f ? "true" : "false"; }

const uint32_t DUMP_LIMIT = 1024;

uint32_t Min32(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

CCAcTyxo::CCAcTyxo()
{
    // Clearing m bytewise is only valid while it holds plain data, so no member with a constructor
    // may be added to it. The descriptor lies outside m and starts at -1 because 0 is a valid
    // descriptor.
    memset(&m, 0, sizeof(m));
    m_fdTyxo = -1;
}

CCAcTyxo::~CCAcTyxo()
{
    // The object owns this buffer, and it must be freed before the memset wipes the pointer.
    // Cleanup needs only m_fdTyxo, which the memset does not touch.
    delete[] m.pucFlashUpdateBuff;
    memset(&m, 0, sizeof(m));
    Cleanup();
}

// Opens the device and reads the versions once; with the descriptor already open, the call returns
// without asking the driver again.
bool CCAcTyxo::Prepare()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "m_fdTyxo=%d", m_fdTyxo);
    if (m_fdTyxo >= 0) {
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=true, already open");
        return true;
    }
    // Close on exec: the module's host starts other programs, which must not inherit the device.
    m_fdTyxo = open(TYXO_DEVICE_NAME, O_RDWR | O_CLOEXEC);
    if (m_fdTyxo < 0) {
        // errno is saved before tracing, because the library calls made while tracing may change
        // it.
        const int nErr = errno;
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "could not open '" TYXO_DEVICE_NAME "'",
                     "m_fdTyxo=%d, errno=%d '%s'", m_fdTyxo, nErr, MscErr2Str(nErr));
        g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=false");
        return false;
    }
    // The chain stops at the first failure, so the firmware version is not requested when the
    // driver version could not be read. The settings query after it runs in either case and does
    // not affect the result, so firmware without that interface can still be prepared.
    const bool fRet = CheckHardwarePresent() && DriverVersionGet() && TyxoVersionGet();
    SettingsApiInfoGet(m.SettingsApiInfo);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", Bool2Str(fRet));
    return fRet;
}

bool CCAcTyxo::Cleanup()
{
    if (m_fdTyxo >= 0)
        close(m_fdTyxo);
    // Back to -1, so that a second Cleanup does not close a descriptor number that may by then
    // belong to another file, and Prepare can open the device again.
    m_fdTyxo = -1;
    return true;
}

// Presence is judged by the open descriptor alone; no request is sent to the firmware.
bool CCAcTyxo::CheckHardwarePresent()
{
    m.ulHardwarePresent = m_fdTyxo >= 0 ? 1 : 0;
    return m.ulHardwarePresent != 0;
}

bool CCAcTyxo::DriverVersionGet()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "m_fdTyxo=%d", m_fdTyxo);
    uint32_t ulVersion = 0;
    // The two version ioctls take the address of a plain u32, not a TYXO_EXECUTE block, so they
    // cannot go through DeviceIoControl. On failure the stored version keeps its earlier value,
    // which is 0 after construction.
    const long lRet = ioctl(m_fdTyxo, IOCTL_DRV_GETVERSION, &ulVersion);
    bool fRet = lRet == 0;
    if (fRet) {
        m.ulDriverVersion = ulVersion;
    } else {
        const int nErr = errno;
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "",
                     "ioctl(IOCTL_DRV_GETVERSION) returned %ld, '%s'", lRet, MscErr2Str(nErr));
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, ulDriverVersion=%d", Bool2Str(fRet),
                 m.ulDriverVersion);
    return fRet;
}

bool CCAcTyxo::TyxoVersionGet()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "m_fdTyxo=%d", m_fdTyxo);
    uint32_t ulVersion = 0;
    const long lRet = ioctl(m_fdTyxo, IOCTL_TYXO_GET_TYXO_VERSION, &ulVersion);
    bool fRet = lRet == 0;
    if (fRet) {
        m.ulTyxoVersion = ulVersion;
    } else {
        const int nErr = errno;
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal", "",
                     "ioctl(IOCTL_TYXO_GET_TYXO_VERSION) returned %ld, '%s'", lRet, MscErr2Str(nErr));
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, TyxoVersion=%d", Bool2Str(fRet),
                 m.ulTyxoVersion);
    return fRet;
}

// Packs the buffers into a TYXO_EXECUTE block and returns 0 or the errno of the ioctl. The
// addresses travel as 64-bit integers, so the block has the same 32-byte layout for 32-bit and
// 64-bit callers.
int CCAcTyxo::DeviceIoControl(uint32_t ulIoCtl, void* pIn, uint32_t ulInSize, void* pOut, uint32_t ulOutSize,
                              uint32_t* pulReturned)
{
    g_trc.OutTV2(TRC_LEVEL_CCINFO, __PRETTY_FUNCTION__, "Internal", "",
                 "m_fdTyxo=%d, usIoCtl=0x%8.8lx, In=%p, in_size=%ld, Out=%p, out_size=%ld", m_fdTyxo,
                 static_cast<unsigned long>(ulIoCtl), pIn, static_cast<long>(ulInSize), pOut,
                 static_cast<long>(ulOutSize));
    uint32_t ulReturned = 0;
    TYXO_EXECUTE block;
    block.ullRequest = reinterpret_cast<uintptr_t>(pIn);
    block.ullResponse = reinterpret_cast<uintptr_t>(pOut);
    // The driver reports the produced length through this address, so ulReturned must live until
    // the ioctl has returned; it stays 0 if the driver writes nothing.
    block.ullProducedLength = reinterpret_cast<uintptr_t>(&ulReturned);
    block.ulRequestLength = ulInSize;
    block.ulResponseLength = ulOutSize;
    g_trc.OutTVBin2(TRC_LEVEL_VERBOSE, __PRETTY_FUNCTION__, "Internal", "calling ioctl", &block, sizeof(block), 16, 8,
                    false);
    int nRet = 0;
    if (ioctl(m_fdTyxo, ulIoCtl, &block) != 0) {
        nRet = errno;
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "ioctl failed", "errno=%d", nRet);
    }
    // Also handed back after a failure, since Transact may dump the answer before it looks at the
    // status.
    if (pulReturned)
        *pulReturned = ulReturned;
    return nRet;
}

// Writes one dump as described by d. The size starts as the whole buffer and is replaced according
// to eSize: with 6000 bytes reported for a 4096-byte buffer, SIZE_RETURNED_IN_BUFFER gives 4096,
// while SIZE_FIXED ignores both numbers and takes d.ulSize.
void CCAcTyxo::TraceDump(const char* pszSignature, const TyxoDump& d, const void* pData, uint32_t ulWhole,
                         uint32_t ulReturned)
{
    if (d.eForm == TyxoDump::DUMP_NONE || d.pszTitle == nullptr)
        return;
    uint32_t ulSize = ulWhole;
    if (d.eSize == TyxoDump::SIZE_RETURNED)
        ulSize = ulReturned;
    else if (d.eSize == TyxoDump::SIZE_RETURNED_IN_BUFFER)
        ulSize = Min32(ulReturned, ulWhole);
    else if (d.eSize == TyxoDump::SIZE_FIXED)
        ulSize = d.ulSize;
    const int nShown = static_cast<int>(Min32(ulSize, d.ulLimit));
    switch (d.eForm) {
    // This form gets the size before d.ulLimit is applied, because DumpBuffer makes its own cut
    // and names the full size in the title.
    case TyxoDump::DUMP_CUT: DumpBuffer(pszSignature, d.pszTitle, pData, ulSize); break;
    case TyxoDump::DUMP_PLAIN:
        g_trc.OutTVBin2(TRC_LEVEL_VERBOSE, pszSignature, "Internal", d.pszTitle, pData, nShown, 16, 8, false);
        break;
    case TyxoDump::DUMP_SECURE:
        // A negative nMaskFrom selects the call without a mask range. A negative nMaskLength
        // stands for the rest of the shown bytes: with 64 shown and nMaskFrom 46 it becomes 18.
        if (d.nMaskFrom < 0)
            g_trc.OutTVBin2Secure(TRC_LEVEL_VERBOSE, pszSignature, "Internal", d.pszTitle, pData, nShown, -1);
        else
            g_trc.OutTVBin2Secure(TRC_LEVEL_VERBOSE, pszSignature, "Internal", d.pszTitle, pData, nShown, d.nMaskFrom,
                                  d.nMaskLength < 0 ? nShown - d.nMaskFrom : d.nMaskLength, -1);
        break;
    default: break;
    }
}

// Handles an answer whose status check failed: first keeps its codes in m, then traces them in the
// wording the rules ask for. If eRecord names neither header kind, the codes kept from before stay
// in place.
void CCAcTyxo::FirmwareFailure(const char* pszSignature, const TyxoRules& r, const tagTyxoHeaderUefi& head)
{
    if (r.eRecord == TyxoRules::RECORD_UEFI) {
        pushTyxoErrorResult(head);
    } else if (r.eRecord == TyxoRules::RECORD_LEGACY) {
        tagTyxoHeader legacy;
        // The legacy header is taken from the front of the UEFI one, and the overload below copies
        // the other way by the size of its destination. Both copies stay in bounds only while the
        // two header types have the same size.
        memcpy(&legacy, &head, sizeof(legacy));
        pushTyxoErrorResult(legacy);
    }
    const uint16_t usStatus = head.usGeneralStatus;
    const uint16_t usError = head.usErrorCode;
    // The second text is used only if status and error code both match the given pair; a match in
    // just one of them still gives pszFailure.
    const char* const pszFailure =
        r.pszOtherFailure != nullptr && usStatus == r.usOtherStatus && usError == r.usOtherError ? r.pszOtherFailure
                                                                                                 : r.pszFailure;
    switch (r.eText) {
    case TyxoRules::TEXT_STATUS:
        g_trc.OutTV2(r.uTextLevel, pszSignature, "Internal", pszFailure,
                     "usStatus=0x%4.4x '%s', usErrorCode=0x%4.4x '%s'", usStatus, StatusCode2Str(usStatus), usError,
                     ErrorCode2Str(usError));
        break;
    case TyxoRules::TEXT_GENERAL:
        g_trc.OutTV2(r.uTextLevel, pszSignature, "Internal", pszFailure,
                     "usGeneralStatus=0x%4.4x '%s', usErrorCode=0x%4.4x '%s'", usStatus, StatusCode2Str(usStatus),
                     usError, ErrorCode2Str(usError));
        break;
    // The UEFI forms differ from the two above in the table that translates the error code, so the
    // same number can get another text.
    case TyxoRules::TEXT_STATUS_UEFI:
        g_trc.OutTV2(r.uTextLevel, pszSignature, "Internal", pszFailure,
                     "usStatus=0x%4.4x '%s', usErrorCode=0x%4.4x '%s'", usStatus, StatusCode2Str(usStatus), usError,
                     UefiErrorCode2Str(usError));
        break;
    case TyxoRules::TEXT_GENERAL_UEFI:
        g_trc.OutTV2(r.uTextLevel, pszSignature, "Internal", pszFailure,
                     "usGeneralStatus=0x%4.4x '%s', usErrorCode=0x%4.4x '%s'", usStatus, StatusCode2Str(usStatus),
                     usError, UefiErrorCode2Str(usError));
        break;
    case TyxoRules::TEXT_PROGRESS_UEFI:
        g_trc.OutTV2(r.uTextLevel, pszSignature, "Internal", pszFailure,
                     "usStatus=0x%4.4x '%s', usErrorCode=0x%4.4x '%s', usProgressCode=0x%4.4x '%s'", usStatus,
                     StatusCode2Str(usStatus), usError, UefiErrorCode2Str(usError), head.usProgressCode,
                     UefiProgressCode2Str(head.usProgressCode));
        break;
    default: break;
    }
}

// For callers that hold a legacy header and have no rules of their own: builds default rules with
// just the text and record kinds set and passes on to the general version.
void CCAcTyxo::FirmwareFailure(const char* pszSignature, const tagTyxoHeader& hdr, TyxoRules::Text eText,
                               TyxoRules::Record eRecord)
{
    TyxoRules r;
    r.eText = eText;
    r.eRecord = eRecord;
    tagTyxoHeaderUefi head;
    memcpy(&head, &hdr, sizeof(head));
    FirmwareFailure(pszSignature, r, head);
}

// Returns the header of an answer of any length. A 10-byte answer fills the first 10 bytes and the
// rest stays 0, so a caller that must tell a missing status from a zero one has to check
// resp.size() as well.
tagTyxoHeader CCAcTyxo::AnswerHead(const std::vector<uint8_t>& resp)
{
    tagTyxoHeader hdr;
    memset(&hdr, 0, sizeof(hdr));
    if (!resp.empty())
        memcpy(&hdr, resp.data(), resp.size() < sizeof(hdr) ? resp.size() : sizeof(hdr));
    return hdr;
}

// Runs one request and returns the result of the first check that fails; later checks are then
// skipped. The order is ioctl status, returned length, size word, firmware status, full length,
// data size, with the size word moved behind the status if the rules say so. Only
// TYXO_FIRMWARE_FAILED passes through FirmwareFailure, so the other failures leave the last status
// codes in m alone.
ETyxoResult CCAcTyxo::Transact(TyxoExchange& x, const TyxoRules& r)
{
    const char* const pszSig = x.pszSignature;
    for (const TyxoDump& d : r.aRequestDump)
        TraceDump(pszSig, d, x.pRequest, x.ulRequestSize, x.ulRequestSize);
    x.ulReturned = 0;
    // An ioctl code of 0 in the exchange stands for the execute ioctl. The const_cast is needed
    // because DeviceIoControl takes both buffers as plain pointers.
    x.nIoctlStatus = DeviceIoControl(x.ulIoCtl != 0 ? x.ulIoCtl : IOCTL_TYXO_EXECUTE, const_cast<void*>(x.pRequest),
                                     x.ulRequestSize, x.pResponse, x.ulResponseSize, &x.ulReturned);
    auto dumpAnswer = [&]() {
        for (const TyxoDump& d : r.aResponseDump)
            TraceDump(pszSig, d, x.pResponse, x.ulResponseSize, x.ulReturned);
    };
    if (r.eDumpAt == TyxoRules::DUMP_ALWAYS)
        dumpAnswer();
    // This hook runs even when the ioctl failed, so it must look at x.nIoctlStatus before using
    // the answer. The hook fnLengthValid further down runs only once the length rule has passed.
    if (x.fnAnswered)
        x.fnAnswered(x);
    if (x.nIoctlStatus != 0) {
        const int n = x.nIoctlStatus;
        if (r.eIoctlText == TyxoRules::IOCTL_RETURNED)
            g_trc.OutTV2(r.uIoctlLevel, pszSig, "Internal", "", "DeviceIoControl returned %ld, '%s'",
                         static_cast<long>(n), MscErr2Str(static_cast<unsigned>(n)));
        else if (r.eIoctlText == TyxoRules::IOCTL_STATUS)
            g_trc.OutTV2(r.uIoctlLevel, pszSig, "Internal", "DeviceIoControl failed", "ulStatus=%ld, '%s'",
                         static_cast<long>(n), MscErr2Str(static_cast<unsigned>(n)));
        else if (r.eIoctlText == TyxoRules::IOCTL_FAILED)
            TraceIoctlFailure(pszSig, n, r.uIoctlLevel);
        return TYXO_IOCTL_FAILED;
    }
    if (r.eDumpAt == TyxoRules::DUMP_AFTER_IOCTL)
        dumpAnswer();
    const uint8_t* pucAnswer = static_cast<const uint8_t*>(x.pResponse);
    // The checks below read a zeroed copy, not the buffer itself, so a response buffer smaller
    // than the head gives zeros instead of a read past its end. Legacy answers are read through
    // the same structure, which relies on status, error code and size word having the same
    // positions in both forms.
    tagTyxoRequestUefi head;
    memset(&head, 0, sizeof(head));
    if (pucAnswer != nullptr)
        memcpy(&head, pucAnswer, Min32(x.ulResponseSize, sizeof(head)));
    // The vector is only ever shortened: a count above its size leaves it as it is. Shrinking does
    // not move the data, so a pResponse that points into the vector stays valid.
    if (x.pAnswer != nullptr && x.ulReturned < x.pAnswer->size())
        x.pAnswer->resize(x.ulReturned);
    // LENGTH_WITHIN sets a lower limit and also requires the answer to fit the response buffer,
    // whereas LENGTH_EXACT compares with one number only.
    if (r.eLength == TyxoRules::LENGTH_WITHIN &&
        !ReturnedSizeValid(pszSig, r.usCategory, x.ulReturned, x.ulResponseSize, r.ulLength))
        return TYXO_LENGTH_INVALID;
    if (r.eLength == TyxoRules::LENGTH_EXACT && !AnswerLength(pszSig, x.ulReturned, r.ulLength, true))
        return TYXO_LENGTH_INVALID;
    if (r.eDumpAt == TyxoRules::DUMP_AFTER_LENGTH)
        dumpAnswer();
    if (x.fnLengthValid)
        x.fnLengthValid(x);

    // Checks the 16-bit size word of the answer. It is a lambda because the rules decide whether
    // it runs before or after the status check, and both places must apply the same test.
    auto wordValid = [&]() {
        if (r.eWord == TyxoRules::WORD_NONE)
            return true;
        // WORD_ABOVE is a strict comparison. WORD_WITHIN counts the word from its own position,
        // which the driver's header puts at byte 30, so a word of 100 needs 130 bytes both
        // returned and inside the buffer. The sum is 64 bits wide and cannot wrap.
        const uint16_t usWord = head.usAllocatedRequestBufferSize;
        bool fValid = true;
        if (r.eWord == TyxoRules::WORD_ABOVE)
            fValid = usWord > r.usWord;
        else if (r.eWord == TyxoRules::WORD_EQUAL)
            fValid = usWord == r.usWord && x.ulReturned >= r.ulWordReturned;
        else if (r.eWord == TyxoRules::WORD_WITHIN)
            fValid = usWord >= r.usWord &&
                     offsetof(tagTyxoRequestUefi, usAllocatedRequestBufferSize) + static_cast<uint64_t>(usWord) <=
                         Min32(x.ulReturned, x.ulResponseSize);
        if (!fValid) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "TYXO call failed", "Invalid header length returned: %d",
                         usWord);
            return false;
        }
        return true;
    };
    // With fWordAfterStatus set, a refused request is reported with its firmware status even if
    // its size word is unusable.
    if (!r.fWordAfterStatus && !wordValid())
        return TYXO_LENGTH_INVALID;
    bool fSuccess = true;
    if (r.eStatus == TyxoRules::STATUS_GENERAL)
        fSuccess = head.hdr.usGeneralStatus == STATUS_SUCCESS;
    else if (r.eStatus == TyxoRules::STATUS_GENERAL_AND_ERROR)
        fSuccess = Success(head.hdr.usGeneralStatus, head.hdr.usErrorCode);
    // If fewer bytes came back than the status needs, the status fields may still hold what the
    // caller put into the buffer, so a success read from them does not count.
    if (r.ulStatusLength != 0 && Min32(x.ulReturned, x.ulResponseSize) < r.ulStatusLength)
        fSuccess = false;
    if (!fSuccess) {
        FirmwareFailure(pszSig, r, head.hdr);
        return TYXO_FIRMWARE_FAILED;
    }
    if (r.fWordAfterStatus && !wordValid())
        return TYXO_LENGTH_INVALID;
    // This length is asked for only after the status, because a refusal may consist of little more
    // than the header. An answer that is too short despite a good status gives TYXO_DATA_INVALID,
    // not TYXO_LENGTH_INVALID.
    if (r.ulFullLength != 0 && !ReturnedSizeValid(pszSig, r.usCategory, x.ulReturned, x.ulResponseSize, r.ulFullLength))
        return TYXO_DATA_INVALID;
    if (r.eData != TyxoRules::DATA_NONE) {
        // DATA_WITHIN compares the size announced in the answer with the bytes that came back
        // behind the head. With a head of 46 bytes, 146 returned bytes allow up to 100 bytes of
        // data. The conditional gives 0 if less than a head came back, where a plain unsigned
        // subtraction would wrap to a huge limit.
        const uint64_t ullData = head.ullRequestDataSize;
        const uint32_t ulHead = sizeof(tagTyxoRequestUefi);
        bool fValid;
        if (r.eData == TyxoRules::DATA_WITHIN)
            fValid = ullData >= r.ulData && ullData <= (x.ulReturned > ulHead ? x.ulReturned - ulHead : 0);
        else
            fValid = ullData == r.ulData && x.ulReturned >= r.ulDataReturned;
        if (!fValid) {
            // The format text comes from the rules, so the flag must match its conversion: a
            // 64-bit one with fDataFormat64, an int one without. A mismatch is undefined behaviour
            // in a variadic call.
            if (r.fDataFormat64)
                g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "TYXO call failed", r.pszDataFormat,
                             static_cast<unsigned long long>(ullData));
            else
                g_trc.OutTV2(TRC_LEVEL_ERROR, pszSig, "Internal", "TYXO call failed", r.pszDataFormat,
                             static_cast<int>(ullData));
            return TYXO_DATA_INVALID;
        }
    }
    return TYXO_OK;
}

// Without fExact the needed length is only a lower limit, and longer answers pass.
bool CCAcTyxo::AnswerLength(const char* pszSignature, uint32_t ulReturned, uint32_t ulNeeded, bool fExact)
{
    if (fExact ? ulReturned == ulNeeded : ulReturned >= ulNeeded)
        return true;
    g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Internal", "TYXO call failed", "Invalid size of return block %d",
                 static_cast<int>(ulReturned));
    return false;
}

// Checks that an answer holds at least ulNeeded bytes and is no longer than the buffer it was
// written to.
bool CCAcTyxo::ReturnedSizeValid(const char* pszSignature, uint16_t usCategory, uint32_t ulReturned,
                                 uint32_t ulOutSize, uint32_t ulNeeded)
{
    // For the system data category the reported count is taken as excluding the head, which is
    // therefore added first: with a 46-byte head, 100 becomes 146, while other categories keep
    // 100. The mask clears bit 0x0100, so the category is recognised with or without that bit. The
    // addition is done in 64 bits, so a count near the 32-bit maximum cannot wrap to a small one.
    const uint64_t ullAnswer = ulReturned + ((usCategory & 0xFEFF) == CATEGORY_UEFI_SYSTEM_DATA
                                                 ? static_cast<uint64_t>(sizeof(tagTyxoRequestUefi))
                                                 : 0);
    if (ullAnswer <= ulOutSize && ullAnswer >= ulNeeded)
        return true;
    g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Internal", "TYXO call failed", "Invalid size of return block %d",
                 static_cast<int>(ulReturned));
    return false;
}

// Up to and including 1024 bytes are dumped whole under the given title. Longer data is cut, and
// the title says so: 3000 bytes give "(first 1024 of 3000 bytes)".
void CCAcTyxo::DumpBuffer(const char* pszSignature, const char* pszTitle, const void* pData, uint32_t ulSize)
{
    if (ulSize <= DUMP_LIMIT) {
        g_trc.OutTVBin2(TRC_LEVEL_VERBOSE, pszSignature, "Internal", pszTitle, pData, static_cast<int>(ulSize), 16, 8,
                        false);
        return;
    }
    CString csTitle;
    csTitle.Format("%s (first %u of %u bytes)", pszTitle, DUMP_LIMIT, ulSize);
    g_trc.OutTVBin2(TRC_LEVEL_VERBOSE, pszSignature, "Internal", csTitle, pData, static_cast<int>(DUMP_LIMIT), 16, 8,
                    false);
}

void CCAcTyxo::TraceIoctlFailure(const char* pszSignature, int nIoctlStatus, unsigned uLevel)
{
    g_trc.OutTV2(uLevel, pszSignature, "Internal", "DeviceIoControl failed", "nIoctlStatus=%d, '%s'", nIoctlStatus,
                 MscErr2Str(static_cast<unsigned>(nIoctlStatus)));
}

// Compares only with the category recorded by the last successful enter and sends nothing. Without
// a session that category is 0, so a non-zero usRequired is refused.
bool CCAcTyxo::SessionCheck(const char* pszSignature, uint16_t usRequired) const
{
    if (m.usServiceCategory == usRequired)
        return true;
    g_trc.OutTV2(TRC_LEVEL_ERROR, pszSignature, "Internal", "Invalid service category, use Enter with this category",
                 "Enter=0x%4.4x, required=0x%4.4x", m.usServiceCategory, usRequired);
    return false;
}

// Called before a new request, so that after a failure without a firmware status the caller finds
// zeros and not the codes of an earlier request.
void CCAcTyxo::ClearLastStatus()
{
    tagTyxoHeader hdr;
    memset(&hdr, 0, sizeof(hdr));
    pushTyxoErrorResult(hdr);
}

// Asks the firmware whether it offers a category. info is written only on success and otherwise
// keeps what the caller had in it.
bool CCAcTyxo::CheckServiceAvailable(uint16_t usCategory, TYXO_SERVICE_API_INFORMATION& info)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "usCategory=0x%4.4x '%s'", usCategory,
                 ServiceCategory2Str(usCategory));
    ClearLastStatus();
    TYXO_CHECK_SERVICE_REQUEST req;
    memset(&req, 0, sizeof(req));
    req.hdr.usServiceCategoryCode = CATEGORY_CHECK_SERVICE;
    // The category in question travels in the service code field; the category field itself names
    // the check service.
    req.hdr.usServiceCode = usCategory;
    TYXO_CHECK_SERVICE_RESPONSE resp;
    memset(&resp, 0, sizeof(resp));

    TyxoRules r;
    r.usCategory = CATEGORY_CHECK_SERVICE;
    r.aRequestDump[0] = TyxoDump::Cut("TYXO Request (Check service available)");
    r.eLength = TyxoRules::LENGTH_WITHIN;
    // Only the part before aucRest has to come back, so a shorter answer without that tail is
    // accepted.
    r.ulLength = offsetof(TYXO_CHECK_SERVICE_RESPONSE, aucRest);
    r.aResponseDump[0] = TyxoDump::Cut("TYXO Response (Check service available)");
    r.eWord = TyxoRules::WORD_ABOVE;
    r.usWord = 31;
    r.eStatus = TyxoRules::STATUS_GENERAL;
    r.eRecord = TyxoRules::RECORD_LEGACY;
    r.eText = TyxoRules::TEXT_STATUS;
    TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
    bool fRet = Transact(x, r) == TYXO_OK;
    // The session's buffers are allocated at this size: a larger one is refused here.
    if (fRet && resp.info.ulResponseBufferSize > TYXO_ANSWER_SIZE_LIMIT) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, __PRETTY_FUNCTION__, "Internal", "TYXO call failed",
                     "Invalid response buffer size returned: %u", resp.info.ulResponseBufferSize);
        fRet = false;
    }
    if (fRet)
        info = resp.info;
    // The values are traced only on success, because info may not have been initialised by the
    // caller if the check failed.
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "",
                 "ret=%s, ulResponseBufferSize=%d, ServiceCategoryVersion=0x%2.2x%2.2x", Bool2Str(fRet),
                 fRet ? static_cast<int>(info.ulResponseBufferSize) : 0, fRet ? info.ucVersionMajor : 0,
                 fRet ? info.ucVersionMinor : 0);
    return fRet;
}

// Clears the stored information first, so that a failed check leaves zeros and not the data of a
// category checked earlier.
bool CCAcTyxo::CheckServiceAvailable(uint16_t usCategory)
{
    memset(&m.ServiceApiInfo, 0, sizeof(m.ServiceApiInfo));
    return CheckServiceAvailable(usCategory, m.ServiceApiInfo);
}

bool CCAcTyxo::CheckServiceAvailable(uint16_t usCategory, uint32_t& ulResponseBufferSize)
{
    if (!CheckServiceAvailable(usCategory))
        return false;
    ulResponseBufferSize = m.ulResponseBufferSize;
    return true;
}

// Opens a session with a legacy request. A session still recorded only causes a warning, and
// success overwrites its handle. ulResponseBufferSize is not sent to the firmware, only kept for
// the session.
bool CCAcTyxo::Enter(uint16_t usCategory, uint32_t ulResponseBufferSize)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "usCategory=0x%4.4x '%s', ulResponseBufferSize=%u",
                 usCategory, ServiceCategory2Str(usCategory), ulResponseBufferSize);
    if (m.usServiceCategory != 0)
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                     "Previous service enter call might not have seen an exit!", "m.usServiceCategory=0x%4.4x '%s'",
                     m.usServiceCategory, ServiceCategory2Str(m.usServiceCategory));
    ClearLastStatus();
    TYXO_REQUEST req;
    memset(&req, 0, sizeof(req));
    req.hdr.usServiceCategoryCode = usCategory;
    req.hdr.usServiceCode = FN_ENTER;
    req.usStructureVersion = 1;
    TYXO_REQUEST resp;
    memset(&resp, 0, sizeof(resp));

    TyxoRules r;
    r.usCategory = usCategory;
    r.aRequestDump[0] = TyxoDump::Cut("Enter Request");
    r.eLength = TyxoRules::LENGTH_WITHIN;
    r.ulLength = sizeof(resp);
    r.aResponseDump[0] = TyxoDump::Cut("Enter Response)");
    r.eWord = TyxoRules::WORD_ABOVE;
    // The comparison is strict, so 8 is the smallest word accepted.
    r.usWord = 7;
    r.eStatus = TyxoRules::STATUS_GENERAL;
    r.eRecord = TyxoRules::RECORD_LEGACY;
    r.eText = TyxoRules::TEXT_STATUS;
    TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
    const bool fRet = Transact(x, r) == TYXO_OK;
    // m changes only after every check has passed, so a failed enter leaves the session recorded
    // before it as it was.
    if (fRet) {
        m.ulTransactionHandle = resp.ulTransactionHandle;
        m.usServiceCategory = usCategory;
        m.ulResponseBufferSize = ulResponseBufferSize;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, TransactionHandle=0x%4.4x", Bool2Str(fRet),
                 m.ulTransactionHandle);
    return fRet;
}

// Does the same as Enter with the UEFI request form. Here the error code is judged together with
// the general status, the size word is not checked, and a refusal also keeps the progress code.
bool CCAcTyxo::EnterUefi(uint16_t usCategory, uint32_t ulResponseBufferSize)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "usCategory=0x%4.4x '%s', ulResponseBufferSize=%u",
                 usCategory, ServiceCategory2Str(usCategory), ulResponseBufferSize);
    if (m.usServiceCategory != 0)
        g_trc.OutTV2(TRC_LEVEL_WARNING, __PRETTY_FUNCTION__, "Internal",
                     "Previous service enter call might not have seen an exit!", "m.usServiceCategory=0x%4.4x '%s'",
                     m.usServiceCategory, ServiceCategory2Str(m.usServiceCategory));
    ClearLastStatus();
    TYXO_REQUEST_UEFI req;
    memset(&req, 0, sizeof(req));
    req.hdr.usServiceCategoryCode = usCategory;
    req.hdr.usServiceCode = FN_ENTER;
    req.usStructureVersion = 1;
    TYXO_REQUEST_UEFI resp;
    memset(&resp, 0, sizeof(resp));
    resp.usStructureVersion = 1;

    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "DEBUG", "Size of TYXO_HEADER_UEFI: %d",
                 static_cast<int>(sizeof(TYXO_HEADER_UEFI)));
    TyxoRules r;
    r.usCategory = usCategory;
    r.aRequestDump[0] = TyxoDump::Cut("TYXO Request (Enter)");
    r.eLength = TyxoRules::LENGTH_WITHIN;
    // The answer has to reach only as far as the field before ullRequestDataSize, which is enough
    // for the transaction handle taken below.
    r.ulLength = offsetof(TYXO_REQUEST_UEFI, ullRequestDataSize);
    r.aResponseDump[0] = TyxoDump::Cut("TYXO Response (Enter)");
    r.eStatus = TyxoRules::STATUS_GENERAL_AND_ERROR;
    r.eRecord = TyxoRules::RECORD_UEFI;
    r.eText = TyxoRules::TEXT_GENERAL_UEFI;
    TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
    const bool fRet = Transact(x, r) == TYXO_OK;
    if (fRet) {
        m.ulTransactionHandle = resp.ulTransactionHandle;
        m.usServiceCategory = usCategory;
        m.ulResponseBufferSize = ulResponseBufferSize;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, TransactionHandle=0x%4.4x", Bool2Str(fRet),
                 m.ulTransactionHandle);
    return fRet;
}

// Ends whichever session is open by picking the exit request that fits its category; with none
// open it succeeds without sending anything. After a failure, what remains in m depends on the
// exit function used: ExitBiosSetup keeps handle and category, the other two have already dropped
// them.
bool CCAcTyxo::Exit()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "m.usServiceCategory=0x%4.4x '%s'",
                 m.usServiceCategory, ServiceCategory2Str(m.usServiceCategory));
    bool fRet;
    switch (m.usServiceCategory) {
    case 0:
        fRet = true;
        break;
    case CATEGORY_SETTINGS_API:
        fRet = ExitBiosSetup() == 0;
        break;
    case CATEGORY_NVRAM_SERVICES:
        fRet = ExitNvramServices() == 0;
        break;
    default:
        fRet = ExitUefi();
        break;
    }
    if (fRet) {
        m.ulTransactionHandle = 0;
        m.usServiceCategory = 0;
        m.ulResponseBufferSize = 0;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s, TransactionHandle=0x%4.4x", Bool2Str(fRet),
                 m.ulTransactionHandle);
    return fRet;
}

// Repeats the choice made in Exit because it can also be called directly, so a session that needs
// another request form still gets its own.
bool CCAcTyxo::ExitUefi()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "m.usServiceCategory=0x%4.4x '%s'",
                 m.usServiceCategory, ServiceCategory2Str(m.usServiceCategory));
    bool fRet = false;
    if (m.usServiceCategory == 0) {
        fRet = true;
    } else if (m.usServiceCategory == CATEGORY_SETTINGS_API) {
        fRet = ExitBiosSetup() == 0;
    } else if (m.usServiceCategory == CATEGORY_NVRAM_SERVICES) {
        fRet = ExitNvramServices() == 0;
    } else {
        TYXO_REQUEST_UEFI req;
        // Built before the session fields are cleared, since it needs both the category and the
        // handle. The system data category has its own exit code; the others share FN_EXIT.
        TyxoUefiHead(req, m.usServiceCategory,
                     m.usServiceCategory == CATEGORY_UEFI_SYSTEM_DATA ? FN_EXIT_UEFI_SYSTEM_DATA : FN_EXIT,
                     m.ulTransactionHandle);
        TYXO_REQUEST_UEFI resp;
        memset(&resp, 0, sizeof(resp));
        // A failed exit still ends the session in the object.
        m.ulTransactionHandle = 0;
        m.usServiceCategory = 0;

        TyxoRules r;
        // Taken from the request, because m.usServiceCategory is already 0 here and
        // ReturnedSizeValid needs the real category to count the head correctly.
        r.usCategory = req.hdr.usServiceCategoryCode;
        r.aRequestDump[0] = TyxoDump::Cut("ExitUefi Request");
        r.eLength = TyxoRules::LENGTH_WITHIN;
        r.ulLength = sizeof(tagTyxoHeaderUefi);
        r.aResponseDump[0] = TyxoDump::Cut("ExitUefi Response");
        r.eStatus = TyxoRules::STATUS_GENERAL_AND_ERROR;
        r.eRecord = TyxoRules::RECORD_UEFI;
        r.eText = TyxoRules::TEXT_GENERAL_UEFI;
        TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
        fRet = Transact(x, r) == TYXO_OK;
    }
    if (fRet)
        m.ulResponseBufferSize = 0;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%s", Bool2Str(fRet));
    return fRet;
}

// Returns 0 on success and 1 on failure, the reverse of the bool functions, so callers compare
// with 0. Handle and category are cleared only after success, so a failed exit can be repeated
// with the same handle.
uint32_t CCAcTyxo::ExitBiosSetup()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "usServiceCategory=0x%4.4x, '%s'",
                 m.usServiceCategory, ServiceCategory2Str(m.usServiceCategory));
    TYXO_SETTINGS_EXIT_REQUEST req;
    memset(&req, 0, sizeof(req));
    TyxoSettingsHead(req.hdr, FN_EXIT, SUBFN_EXIT, 1, 0, m.ulTransactionHandle);
    // The open session's category, whatever it is.
    req.hdr.hdr.usServiceCategoryCode = m.usServiceCategory;
    uint8_t aucResp[50];
    memset(aucResp, 0, sizeof(aucResp));

    TyxoRules r;
    r.usCategory = req.hdr.hdr.usServiceCategoryCode;
    r.uIoctlLevel = TRC_LEVEL_WARNING;
    r.eLength = TyxoRules::LENGTH_WITHIN;
    // Only the common header has to come back; the rest of the 50 bytes is room the answer may
    // use.
    r.ulLength = sizeof(tagTyxoHeader);
    r.eStatus = TyxoRules::STATUS_GENERAL_AND_ERROR;
    r.eRecord = TyxoRules::RECORD_LEGACY;
    r.eText = TyxoRules::TEXT_STATUS;
    TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), aucResp, sizeof(aucResp));
    uint32_t ulRet = 1;
    if (Transact(x, r) == TYXO_OK) {
        m.ulTransactionHandle = 0;
        m.usServiceCategory = 0;
        ulRet = 0;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%u", ulRet);
    return ulRet;
}

// Returns 0 or 1 like ExitBiosSetup, but gives up the session before the outcome is known, so a
// second call would have no handle to send.
uint32_t CCAcTyxo::ExitNvramServices()
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "usServiceCategory=0x%4.4x, '%s'",
                 m.usServiceCategory, ServiceCategory2Str(m.usServiceCategory));
    tagTyxoHeaderNvramServices req;
    TyxoNvramHead(req, FN_EXIT, 1, m.ulTransactionHandle, 0);
    // The recorded session's category, whatever it is.
    req.hdr.usServiceCategoryCode = m.usServiceCategory;
    tagTyxoHeaderNvramServices resp;
    memset(&resp, 0, sizeof(resp));
    // The object has no session afterwards, whatever the outcome.
    m.ulTransactionHandle = 0;
    m.usServiceCategory = 0;

    TyxoRules r;
    // Read from the request for the same reason as in ExitUefi: the recorded category has just
    // been cleared.
    r.usCategory = req.hdr.usServiceCategoryCode;
    r.aRequestDump[0] = TyxoDump::Cut("ExitNvramServices Request");
    r.eLength = TyxoRules::LENGTH_WITHIN;
    r.ulLength = sizeof(tagTyxoHeader);
    r.aResponseDump[0] = TyxoDump::Cut("ExitNvramServices Response");
    r.eStatus = TyxoRules::STATUS_GENERAL_AND_ERROR;
    r.eRecord = TyxoRules::RECORD_LEGACY;
    r.eText = TyxoRules::TEXT_STATUS_UEFI;
    TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
    const uint32_t ulRet = Transact(x, r) == TYXO_OK ? 0 : 1;
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "", "ret=%u", ulRet);
    return ulRet;
}

// Sends a check service request for the settings category and unpacks the answer into info,
// returning 0 on success and 1 otherwise. The trace at the end reads info after a failure too, so
// the caller must pass an initialised structure; Prepare passes one that the constructor zeroed.
uint32_t CCAcTyxo::SettingsApiInfoGet(SETTINGS_API_INFO& info)
{
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Enter", "", "usServiceCategory=0x%4.4x, '%s'",
                 CATEGORY_CHECK_SERVICE, ServiceCategory2Str(CATEGORY_CHECK_SERVICE));
    TYXO_CHECK_SERVICE_REQUEST req;
    memset(&req, 0, sizeof(req));
    req.hdr.usServiceCategoryCode = CATEGORY_CHECK_SERVICE;
    req.hdr.usServiceCode = CATEGORY_SETTINGS_API;
    req.usAllocatedRequestBufferSize = 2;
    TYXO_CHECK_SERVICE_RESPONSE resp;
    memset(&resp, 0, sizeof(resp));

    TyxoRules r;
    r.usCategory = CATEGORY_CHECK_SERVICE;
    r.uIoctlLevel = TRC_LEVEL_WARNING;
    r.aRequestDump[0] = TyxoDump::Cut("Check support for Settings API Request");
    r.eLength = TyxoRules::LENGTH_WITHIN;
    r.ulLength = offsetof(TYXO_CHECK_SERVICE_RESPONSE, aucRest);
    r.aResponseDump[0] = TyxoDump::Cut("Check support for Settings API Response", TyxoDump::SIZE_RETURNED);
    r.eStatus = TyxoRules::STATUS_GENERAL_AND_ERROR;
    r.eText = TyxoRules::TEXT_GENERAL;
    TyxoExchange x(__PRETTY_FUNCTION__, &req, sizeof(req), &resp, sizeof(resp));
    uint32_t ulRet = 1;
    {
        if (Transact(x, r) == TYXO_OK) {
            memset(&info, 0, sizeof(info));
            info.ulResponseBufferSize = resp.info.ulResponseBufferSize;
            // The answer holds these fields as byte arrays. memcpy moves them without needing
            // alignment and keeps their byte order.
            memcpy(&info.usReserved1, resp.info.aucReserved1, sizeof(info.usReserved1));
            info.ucMajorVersion = resp.info.ucVersionMajor;
            info.ucMinorVersion = resp.info.ucVersionMinor;
            memcpy(&info.usReserved2, resp.info.aucReserved2, sizeof(info.usReserved2));
            // The second reserved array is spread over three fields: its start goes to
            // usReserved2, index 2 to this one, and the bytes from index 3 on to usReserved4.
            info.ucReserved3 = resp.info.aucReserved2[2];
            memcpy(&info.usReserved4, resp.info.aucReserved2 + 3, sizeof(info.usReserved4));
            ulRet = 0;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Leave", "",
                 "ret=%u, info.ucMajorVersion=0x%2.2x, info.ucMinorVersion=0x%2.2x", ulRet, info.ucMajorVersion,
                 info.ucMinorVersion);
    return ulRet;
}

// Joins the two version bytes with the major one on top, so that versions compare as plain
// numbers: major 2 and minor 5 give 0x0205. It sends no request; the result is 0 until the
// settings query in Prepare has succeeded.
uint16_t CCAcTyxo::SettingsApiVersionGet()
{
    const uint16_t wVersion =
        static_cast<uint16_t>((m.SettingsApiInfo.ucMajorVersion << 8) | m.SettingsApiInfo.ucMinorVersion);
    g_trc.OutTV2(TRC_LEVEL_INFO, __PRETTY_FUNCTION__, "Internal", "", "wSettingsApiVersion=0x%4.4x", wVersion);
    return wVersion;
}

// Keeps just the latest codes; each call overwrites the ones before.
void CCAcTyxo::pushTyxoErrorResult(const tagTyxoHeaderUefi& hdr)
{
    m.usLastGeneralStatus = hdr.usGeneralStatus;
    m.usLastErrorCode = hdr.usErrorCode;
    m.usLastProgressCode = hdr.usProgressCode;
}

void CCAcTyxo::pushTyxoErrorResult(const tagTyxoHeader& hdr)
{
    m.usLastGeneralStatus = hdr.usGeneralStatus;
    m.usLastErrorCode = hdr.usErrorCode;
    // The legacy path supplies no progress code, so it is set to 0; otherwise the one from an
    // earlier UEFI failure would remain beside the new status.
    m.usLastProgressCode = 0;
}

// The overloads for the longer headers pass on the common header inside them, whose type decides
// which version above does the work.
void CCAcTyxo::pushTyxoErrorResult(const tagTyxoHeaderSystemLockAPI& hdr) { pushTyxoErrorResult(hdr.hdr); }

void CCAcTyxo::pushTyxoErrorResult(const tagTyxoHeaderSettingsAPI& hdr) { pushTyxoErrorResult(hdr.hdr); }

void CCAcTyxo::pushTyxoErrorResult(const tagTyxoHeaderNvramServices& hdr) { pushTyxoErrorResult(hdr.hdr); }

// Version 2 lies between accepted values but is refused, so this cannot be replaced by a range
// check.
bool CCAcTyxo::IsValidStructureVersion(uint16_t usVersion) { return usVersion == 1 || usVersion == 3 || usVersion == 4; }

// Formats the head of a request for the trace. p must not be null, since its fields are read
// without a check.
const char* TyxoRequestUefi2Str(tagTyxoRequestUefi* p, CString& out)
{
    // Many fields are printed twice, in hexadecimal and decimal, and so appear twice in the
    // argument list; text and arguments must be changed together. The completion flag is the low
    // four bits of the action code, so 0x1234 shows 4.
    out.Format("hdr.usServiceCategoryCode=0x%4.4x\nhdr.usGeneralStatus=0x%4.4x\nhdr.usErrorCode=0x%4.4x\n"
               "hdr.ActionCode.us=0x%4.4x, hdr.ActionCode.s.CompletionFlag=%u\nhdr.ullSpecialCommand=0x%llx\n"
               "hdr.usProgressState=0x%4.4x\nhdr.usProgressCode=0x%4.4x\n"
               "hdr.ullDescriptorTableOffset=0x%llx, hdr.ullDescriptorTableOffset=%llu\n"
               "p->usAllocatedRequestBufferSize=0x%4.4x, p->usAllocatedRequestBufferSize=%u\n"
               "p->usStructureVersion=0x%4.4x, p->usStructureVersion=%u\n"
               "p->ulTransactionHandle=0x%8.8lx, p->ulTransactionHandle=%lu\n"
               "p->ullRequestDataSize=0x%llx, p->ullRequestDataSize=%llu\n",
               p->hdr.usServiceCategoryCode, p->hdr.usGeneralStatus, p->hdr.usErrorCode, p->hdr.ActionCode.us,
               static_cast<unsigned>(p->hdr.ActionCode.us & 0xF),
               static_cast<unsigned long long>(p->hdr.ullSpecialCommand), p->hdr.usProgressState,
               p->hdr.usProgressCode, static_cast<unsigned long long>(p->hdr.ullDescriptorTableOffset),
               static_cast<unsigned long long>(p->hdr.ullDescriptorTableOffset), p->usAllocatedRequestBufferSize,
               p->usAllocatedRequestBufferSize, p->usStructureVersion, p->usStructureVersion,
               static_cast<unsigned long>(p->ulTransactionHandle), static_cast<unsigned long>(p->ulTransactionHandle),
               static_cast<unsigned long long>(p->ullRequestDataSize),
               static_cast<unsigned long long>(p->ullRequestDataSize));
    // The returned text belongs to out, so it may be used only as long as out exists and is not
    // changed.
    return out;
}

uint8_t MscCheckSum8(const void* pData, uint32_t ulSize) { return MscChecksum8(pData, ulSize); }
