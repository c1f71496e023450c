// The rules of one firmware request as data, for the one transaction engine
// of CCAcTyxo (CCAcTyxo::Transact): the length, status and error checks of the
// answer, which firmware status is recorded, and the texts and dumps traced.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "CZoltTrace.h"

// A level-4 dump of a request or an answer.
struct TyxoDump {
    enum Form : uint8_t {
        DUMP_NONE,
        DUMP_CUT,     // cut at 1024 bytes, the title then says so
        DUMP_PLAIN,   // at most ulLimit bytes, the title as it is
        DUMP_SECURE,  // at most ulLimit bytes, bytes nMaskFrom.. shown as "?"
    };
    enum Size : uint8_t {
        SIZE_WHOLE,               // the whole buffer
        SIZE_RETURNED,            // answers: the length the driver produced
        SIZE_RETURNED_IN_BUFFER,  // answers: that length, at most the buffer
        SIZE_FIXED,               // ulSize bytes
    };
    const char* pszTitle = nullptr;
    Form eForm = DUMP_NONE;
    Size eSize = SIZE_WHOLE;
    uint32_t ulSize = 0;
    uint32_t ulLimit = 1024;
    int nMaskFrom = -1;    // -1: nothing masked
    int nMaskLength = -1;  // -1: to the end of what is shown

    static TyxoDump Cut(const char* psz, Size e = SIZE_WHOLE)
    {
        TyxoDump d;
        d.pszTitle = psz;
        d.eForm = DUMP_CUT;
        d.eSize = e;
        return d;
    }
    static TyxoDump Plain(const char* psz, Size e = SIZE_WHOLE, uint32_t ulLimit = 1024)
    {
        TyxoDump d = Cut(psz, e);
        d.eForm = DUMP_PLAIN;
        d.ulLimit = ulLimit;
        return d;
    }
    static TyxoDump Secure(const char* psz, int nFrom, int nLength = -1)
    {
        TyxoDump d = Cut(psz);
        d.eForm = DUMP_SECURE;
        d.nMaskFrom = nFrom;
        d.nMaskLength = nLength;
        return d;
    }
    TyxoDump& Fixed(uint32_t ul)
    {
        eSize = SIZE_FIXED;
        ulSize = ul;
        return *this;
    }
};

struct TyxoRules {
    // The trace of a failed ioctl.
    enum IoctlText : uint8_t {
        IOCTL_FAILED,    // "DeviceIoControl failed", "nIoctlStatus=%d, '%s'"
        IOCTL_RETURNED,  // "", "DeviceIoControl returned %ld, '%s'"
        IOCTL_STATUS,    // "DeviceIoControl failed", "ulStatus=%ld, '%s'"
        IOCTL_SILENT,    // the operation traces it
    };
    // The produced length of the answer.
    enum Length : uint8_t {
        LENGTH_NONE,
        LENGTH_WITHIN,  // within the buffer and at least ulLength (UEFI system data: counted from 46)
        LENGTH_EXACT,   // exactly ulLength
    };
    // The legacy length word at offset 30 ("header length").
    enum Word : uint8_t {
        WORD_NONE,
        WORD_ABOVE,   // more than usWord
        WORD_EQUAL,   // usWord, and the answer holds at least ulWordReturned bytes
        WORD_WITHIN,  // at least usWord, and 30 + the word within the produced length
    };
    enum Status : uint8_t {
        STATUS_NONE,
        STATUS_GENERAL,            // general status 1
        STATUS_GENERAL_AND_ERROR,  // general status 1 and error code 1
    };
    // The header recorded as the last firmware status on a firmware failure.
    enum Record : uint8_t {
        RECORD_NONE,
        RECORD_LEGACY,  // status and error code, progress 0
        RECORD_UEFI,    // with the progress code
    };
    // The trace of a firmware failure.
    enum Text : uint8_t {
        TEXT_NONE,
        TEXT_STATUS,         // "usStatus=... usErrorCode=...", legacy error texts
        TEXT_GENERAL,        // "usGeneralStatus=... usErrorCode=...", legacy error texts
        TEXT_STATUS_UEFI,    // "usStatus=...", UEFI error texts
        TEXT_GENERAL_UEFI,   // "usGeneralStatus=...", UEFI error texts
        TEXT_PROGRESS_UEFI,  // "usStatus=...", UEFI error texts, then the progress code
    };
    // The UEFI-form data size at offset 38, checked after the status.
    enum Data : uint8_t {
        DATA_NONE,
        DATA_WITHIN,  // at least ulData and within the bytes after 46 that arrived
        DATA_EQUAL,   // exactly ulData, and the answer holds at least ulDataReturned bytes
    };
    // When the answer is dumped.
    enum DumpAt : uint8_t {
        DUMP_AFTER_LENGTH,  // once the length is valid
        DUMP_ALWAYS,        // right after the ioctl, whatever its result
        DUMP_AFTER_IOCTL,   // after a successful ioctl, before the length check
    };

    uint16_t usCategory = 0;  // category of the length rule
    IoctlText eIoctlText = IOCTL_FAILED;
    unsigned uIoctlLevel = TRC_LEVEL_ERROR;
    Length eLength = LENGTH_NONE;
    uint32_t ulLength = 0;
    Word eWord = WORD_NONE;
    uint16_t usWord = 0;
    uint32_t ulWordReturned = 0;
    bool fWordAfterStatus = false;  // the word is checked once the status is success
    Status eStatus = STATUS_NONE;
    uint32_t ulStatusLength = 0;  // a shorter answer fails as a failed status does (traced the same)
    Record eRecord = RECORD_NONE;
    Text eText = TEXT_NONE;
    unsigned uTextLevel = TRC_LEVEL_ERROR;
    const char* pszFailure = "TYXO call failed";
    // Another failure text for one status and error code (0: none).
    uint16_t usOtherStatus = 0;
    uint16_t usOtherError = 0;
    const char* pszOtherFailure = nullptr;
    // After the status: the answer's whole layout, when not 0 (within the buffer, as LENGTH_WITHIN).
    uint32_t ulFullLength = 0;
    Data eData = DATA_NONE;
    uint32_t ulData = 0;
    uint32_t ulDataReturned = 0;
    const char* pszDataFormat = "Invalid data size returned: %d";
    bool fDataFormat64 = false;  // the format takes an unsigned long long
    DumpAt eDumpAt = DUMP_AFTER_LENGTH;
    TyxoDump aRequestDump[2];
    TyxoDump aResponseDump[2];
};

// One request: the buffers, and what the driver answered.
struct TyxoExchange {
    const char* pszSignature = "";
    const void* pRequest = nullptr;
    uint32_t ulRequestSize = 0;
    void* pResponse = nullptr;
    uint32_t ulResponseSize = 0;
    uint32_t ulIoCtl = 0;  // 0: IOCTL_TYXO_EXECUTE
    // Called right after the ioctl, before any check (traces of the raw answer).
    std::function<void(const TyxoExchange&)> fnAnswered;
    // Called once the length is valid and the answer dumped, before the status is read.
    std::function<void(const TyxoExchange&)> fnLengthValid;
    // When set: the answer buffer, cut to the produced length after a successful ioctl.
    std::vector<uint8_t>* pAnswer = nullptr;
    int nIoctlStatus = 0;     // out: 0, or the errno of the failed ioctl
    uint32_t ulReturned = 0;  // out: the produced length

    TyxoExchange(const char* pszSig, const void* pReq, uint32_t ulReq, void* pResp, uint32_t ulResp)
        : pszSignature(pszSig), pRequest(pReq), ulRequestSize(ulReq), pResponse(pResp), ulResponseSize(ulResp)
    {
    }
    // A request and an answer buffer of their own sizes; the answer is cut to what arrived.
    TyxoExchange(const char* pszSig, std::vector<uint8_t>& req, std::vector<uint8_t>& resp)
        : TyxoExchange(pszSig, req.data(), static_cast<uint32_t>(req.size()), resp.data(),
                       static_cast<uint32_t>(resp.size()))
    {
        pAnswer = &resp;
    }
};

// Outcome of a request, in the order of the checks.
enum ETyxoResult : uint8_t {
    TYXO_OK,
    TYXO_IOCTL_FAILED,
    TYXO_LENGTH_INVALID,   // produced length or length word
    TYXO_FIRMWARE_FAILED,  // status or error code
    TYXO_DATA_INVALID,     // the UEFI-form data size
};
