// Client of the flash-update API (category 8): the entry with privilege level
// and password, the size-queried reads, the update buffer, the mode flags and
// the update steps.
#pragma once

#include <cstdint>
#include <vector>

#include "CCAcTyxo.h"

// Declares a flash-update client on top of CCAcTyxo, along with the content types and area bits
// its callers pass in. Mode setters and two public bytes hold state that outlives a single call,
// and ModeRequestBits reads it without changing it to give a 64-bit request mask. Images are
// described by entries or by a pointer and size. The step methods report through reference
// parameters as well as their bool result, so a caller can drive them repeatedly.
enum E_PRIVILEGE_LEVEL : uint16_t { ePrivilegeLevel1 = 1, ePrivilegeLevel2 = 2 };

enum E_CONTENT_TYPE : uint32_t {
    eContentTypeInvalid = 0,
    eContentTypeFlashImage = 1,
    eContentTypeSystemConfigurationData = 5,
};

// A plain integer type rather than the enum, so areas can be joined with | and passed without a
// cast: logo plus setup settings is 0x04 | 0x08 = 0x0C.
typedef uint32_t UPDATE_AREAS;
enum : uint32_t {
    UPDATE_AREA_BIOS_CODE = 0x01,
    UPDATE_AREA_DEBUG_CODE = 0x02,
    UPDATE_AREA_LOGO = 0x04,
    UPDATE_AREA_SETUP_SETTINGS = 0x08,
    UPDATE_AREA_SYSTEM_DATA = 0x10,
    UPDATE_AREA_PASSWORDS = 0x20,
    UPDATE_AREA_BOOT_ORDER_VARIABLES = 0x40,
};

class CCAcTyxoService08 : public CCAcTyxo {
public:
    // Mode byte bits and the request bits they send.
    enum : uint8_t {
        MODE_BREAK_ON_ME_ERROR = 0x01,
        MODE_RUNTIME = 0x02,
        MODE_FROM_POST = 0x04,
        // The five area bits sit one place above their UPDATE_AREA values: logo goes from 0x04 to
        // 0x08, boot order from 0x40 to 0x80. BIOS code and debug code have no mode bit; shifted
        // the same way, 0x01 and 0x02 would land on MODE_RUNTIME and MODE_FROM_POST.
        MODE_AREA_LOGO = 0x08,
        MODE_AREA_SETUP_SETTINGS = 0x10,
        MODE_AREA_SYSTEM_DATA = 0x20,
        MODE_AREA_PASSWORDS = 0x40,
        MODE_AREA_BOOT_ORDER_VARIABLES = 0x80,
    };
    enum : uint64_t {
        SPECIAL_CONTINUE = 0x1,
        SPECIAL_ABORT = 0x2,
        // Bit 52, so the mask must stay 64 bits wide; narrowing it to 32 bits would silently drop
        // this flag.
        SPECIAL_CAPSULE_ON_DISK = 0x0010000000000000ull,
    };
    // Steps after the first may send only the head and 1024 data bytes.
    enum : uint32_t { STEP_SHORT_SIZE = 1070 };
    // The largest read answer accepted, well above any flash image.
    enum : uint64_t { READ_SIZE_LIMIT = TYXO_ANSWER_SIZE_LIMIT };

    class CDictionaryEntry {
    public:
        CDictionaryEntry(E_CONTENT_TYPE eType, uint8_t* pData, uint32_t ulDataSize)
            : eType(eType), pData(pData), ulDataSize(ulDataSize)
        {
        }
        CDictionaryEntry(const CDictionaryEntry&) = default;
        CDictionaryEntry& operator=(const CDictionaryEntry&) = default;

        E_CONTENT_TYPE eType;
        // Borrowed pointer: the entry neither copies nor frees the bytes, and copied entries share
        // them, so the buffer must outlive every use of the entry.
        uint8_t* pData;
        uint32_t ulDataSize;
    };

    CCAcTyxoService08();
    ~CCAcTyxoService08() override;

    DS_Status_T EnterWithPasswordFlashUpdateApi(E_PRIVILEGE_LEVEL eLevel, TYXO_SettingsAPI::PasswordEncoding_T& encoding,
                                                const char* pszPassword);
    bool ExitFlashUpdateApi();

    bool FlashImageInfoGetFlashUpdateApi(uint8_t*& pucData, uint32_t& ulSize);
    bool FlashArchiveFlashUpdateApi(uint8_t*& pucData, uint32_t& ulSize);
    bool SaveSystemConfigurationDataFlashUpdateApi(uint8_t*& pucData, uint32_t& ulSize);

    bool PassMultipleImagesFlashUpdate(const std::vector<CDictionaryEntry>& entries);
    bool PassSingleImageConfigurationRestore(uint8_t* pucData, uint32_t ulSize);

    void SetFlashUpdateModeFromPost(bool f);
    void SetFlashUpdateModeRuntime(bool fRuntime, bool fSecond);
    void SetFlashUpdateModeCapsuleOnDisk(bool f);
    void SetFlashUpdateConfigurationDataFlags(UPDATE_AREAS areas);

    bool FlashUpdateBlockFlashUpdateApi(bool fAbort, bool fTransferDataImage, bool& fContinue, uint16_t& usCompletion,
                                        uint16_t& usProgressState);
    bool RestoreSystemConfigurationDataFlashUpdateApi(bool fAbort, bool& fContinue, uint16_t& usCompletion,
                                                      uint16_t& usProgressState);
    bool updateBlocksFlashUpdateApi(uint16_t usService, bool fAbort, bool fTransferDataImage, bool& fContinue,
                                    uint16_t& usCompletion, uint16_t& usProgressState);

    using CCAcTyxo::pushTyxoErrorResult;
    void PushTyxoErrorResult(uint16_t usStatus, uint16_t usError, uint16_t usProgress);
    void storeTransactionHandleIfNotZero(uint32_t ulHandle);
    void CheckAllWellKnownServices();

    static const char* DS_Status_2_Str(DS_Status_T status);
    static const char* BasicErrorCode2Str(uint16_t usCode);
    static const char* ContentType2Str(E_CONTENT_TYPE eType);
    static const char* UpdateAreas2Str(UPDATE_AREAS areas, CString& text);

    // The request bits of the mode flags.
    uint64_t ModeRequestBits() const;

    uint8_t m_ucFlashUpdateMode;
    // Kept apart because the eight MODE_ bits already fill m_ucFlashUpdateMode.
    uint8_t m_ucCapsuleOnDisk;

private:
    enum ReadKind { READ_FLASH_INFO, READ_ARCHIVE, READ_CONFIGURATION };
    bool ReadData(ReadKind eKind, uint8_t*& pucData, uint32_t& ulSize);
    void FreeUpdateBuffer();
};
