// Texts of the running or an analysed board and BIOS: board name (with variant),
// BIOS version and the company that created the BIOS.
#pragma once

#include <cstdint>

#include "CString.h"
#include "tyxostruct.h"  // UEFI_BIOS_ID

class CUefiBiosAndBoardInfo {
public:
    CUefiBiosAndBoardInfo(uint32_t ulBoardId, uint32_t ulBoardVariantId, const UEFI_BIOS_ID& biosId,
                          uint16_t usEfiCreator);
    CUefiBiosAndBoardInfo(uint32_t ulBoardId, uint32_t ulBoardVariantId, const UEFI_BIOS_ID& biosId,
                          const char* pszBoardIdPrefix);
    explicit CUefiBiosAndBoardInfo(uint16_t usEfiCreator = 0);
    CUefiBiosAndBoardInfo(const CUefiBiosAndBoardInfo& other);
    CUefiBiosAndBoardInfo& operator=(const CUefiBiosAndBoardInfo& other);
    virtual ~CUefiBiosAndBoardInfo();

    void BiosSet(const UEFI_BIOS_ID& biosId);

    // Each fills csOut and returns its text.
    const char* FormatBios(CString& csOut) const;
    const char* FormatBoard(CString& csOut) const;
    const char* FormatBoardAndVariant(CString& csOut) const;
    const char* Format(CString& csOut) const;
    const char* FormatBiosVendorCreator(CString& csOut);

    uint32_t m_ulBoardId;
    uint32_t m_ulBoardVariantId;  // byte 0 sub-function id, byte 1 function id
    UEFI_BIOS_ID m_BiosId;        // bytes 0 to 6 only
    uint16_t m_usEfiCreator;
    CString m_csBoardIdPrefix;
};
