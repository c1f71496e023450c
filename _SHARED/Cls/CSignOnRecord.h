// BIOS sign-on records: the legacy search (revisions 0-4), the full parser
// (legacy revisions and the UEFI sign-on structures 5 and 6), and the text of
// an OMF board id and BIOS id.
#pragma once

#include <cstdint>

#include "CString.h"
#include "WinTypes.h"

enum : uint32_t { BIOS_SIGNON_SIGNATURE = 0x0A58534F };  // 'O', 'S', 0x58, 0x0A

typedef struct tagBiosSignOnStruct {
    uint8_t* pucSignOnRecord;  // record found, or the end of the searched area
    CString csBiosSignOnString;
    CString csBiosSignOnShortString;  // without the product-line word
    CString csSpare;
} BIOSSIGNONSTRUCT, *PBIOSSIGNONSTRUCT;

// Legacy search; either output may be null, but not both. Strings are read
// up to their NUL and never beyond the area.
BOOL MscSignOnRecordFind(uint8_t* pucStart, uint32_t ulLength, CString* pText, PBIOSSIGNONSTRUCT pSignOn);

class CSignOnRecord {
public:
    CSignOnRecord();
    virtual ~CSignOnRecord();
    CSignOnRecord(const CSignOnRecord&) = delete;
    CSignOnRecord& operator=(const CSignOnRecord&) = delete;

    bool Find(PUCHAR pucStart, ULONG ulLength);
    uint32_t BiosIdGet() const;
    const char* CopyrightManufacturerGet() const { return m_csCopyrightManufacturer; }
    const char* BiosSignOnStringGet() const { return m_csBiosSignOnString; }
    const char* BiosSignOnShortStringGet() const { return m_csBiosSignOnShortString; }
    const char* SignOnStringGet() const { return m_csSignOnString; }

    void cleanup();
    void CleanUp() { cleanup(); }
    void init();

protected:
    uint8_t* m_pucRecord;  // copy of the record, at least 8 bytes
    CString m_csBiosSignOnString;
    CString m_csBiosSignOnShortString;
    CString m_csCopyrightManufacturer;
    CString m_csSignOnString;
};

// Formats the BIOS part (dwBiosId non-zero) into out and appends the board
// part; returns the text of out.
const char* OmfSysInfo2Str(CString& out, uint32_t dwBoardId, uint32_t dwBiosId, char sep);

// The rendering shared with the OMF image classes, over a table of BIOS kind
// names (kinds at or above nNames are "Unknown BIOS Version x.").
const char* MscOmfSysInfoFormat(CString& out, uint32_t dwBoardId, uint32_t dwBiosId, char sep,
                                const char* const* ppszNames, int nNames);
