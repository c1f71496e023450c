// Identification of the running system from its SMBIOS structures and the
// maker's OEM structures 176 (board id) and 177 (BIOS id), read through
// kybdata. Everything is gathered on the first request.
#pragma once

#include "CDataHandle.h"
#include "CKybData.h"
#include "CString.h"

#define DMI_KYBDATA_PATH1 "/opt/tallvine/romtune/lib/kybdata.so"
#define DMI_KYBDATA_PATH2 "/opt/tallvine/romstride/lib/share/kybdata.so"

// Type 1, asked as id 12; the data service serves type 1 as 11, which is
// taken when 12 is not there.
class CSmBios001_V2 : public CSmBiosView<DMI_SYSTEM_INFO, 12> {
public:
    explicit CSmBios001_V2(CKybData* pKybData);
};

typedef CSmBiosView<DMI_BASEBOARD_INFO, 21> CSmBios002_V1;

class CDmiInfo {
public:
    CDmiInfo();
    ~CDmiInfo();

    CDmiInfo(const CDmiInfo&) = delete;
    CDmiInfo& operator=(const CDmiInfo&) = delete;

    bool GetData();
    bool GetPrepared() const;
    const CString& GetBoardProduct();
    const CString& GetManufacturer();
    const CString& GetProductName();
    const CString& GetVersion();
    const CString& GetSerialNumber();
    const CString& GetFamily();
    const CString& GetBiosVersion();
    const CString& GetBiosReleaseDate();
    int UseAsciiHash();

    bool InitDATAModule();
    void ReleaseDATAModule();

private:
    const CString& Member(const CString& cs, const char* pszName);
    // One string of the type-1 view into cs; false for string number 0.
    bool SystemString(CSmBios001_V2& view, size_t nOffset, const char* pszName, CString& cs);

    bool m_fPrepared;
    CString m_csBaseBoardProduct;
    CString m_csBiosVersion;
    CString m_csBiosReleaseDate;
    CString m_csManufacturer;
    CString m_csProductName;
    CString m_csVersion;
    CString m_csSerialNumber;
    CString m_csFamily;
    int m_nUseAsciiHash;
    CKybData* m_pKybData;

    // The result of GetData, shared by every object of the process.
    static bool s_fResult;
};
