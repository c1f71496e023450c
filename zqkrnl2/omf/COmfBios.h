// Legacy BIOS images (possibly packed), with their sign-on record and BIOS extension text.
#pragma once

#include "COmfBase.h"
#include "CSignOnRecord.h"

class COmfBios : public COmfBase {
public:
    COmfBios();
    ~COmfBios() override;

    BOOL FileLoadNChk(PCSTR pszFilePath) override;
    // Null pointer or zero size: checks the buffer already held (DataInit and a flash read).
    BOOL DataImportNChk(char* pData, uint32_t ulDataSz);
    using COmfBase::HeaderInit;
    void HeaderInit(uint32_t dwBoardId, uint32_t dwBiosId, uint16_t usUpdateBlocks, PCSTR pszNextFile);
    BOOL BiosSignOnStringGet(CString& csText);
    BOOL BiosSignOnShortStringGet(CString& csText);
    void GetBiosAndSysInfoAsText(CString& csText);
    BOOL EscdDataLocate(uint32_t* pulOffset, uint32_t* pulSize);

protected:
    void SignOnReset();

    tagBiosSignOnStruct* m_pSignOn;
};
