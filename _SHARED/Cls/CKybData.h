// Client of the data service library kybdata: blocks by id, the firmware
// data area E0000-FFFFF with its token searches, and the SMBIOS parser over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "CCSmBios.h"
#include "CModule.h"
#include "WinTypes.h"

// The chip-card (PC lock) BIOS header of the data area: 'C', 'C', 0x58, 0x0A.
const uint32_t KYB_PCLOCK_SIGNATURE = 0x0A584343u;
const uint32_t KYB_PCLOCK_LENGTH_AT = 4;
const uint32_t KYB_PCLOCK_VERSION_AT = 6;
const uint32_t KYB_PCLOCK_STATUS_AT = 7;
// The BCP NVRAM record "BCPNV ": its length word and predefined checksum.
#define KYB_BCP_TOKEN "BCPNV "
const uint32_t KYB_BCP_LENGTH_AT = 8;
const uint32_t KYB_BCP_CHKSUM_AT = 17;
const uint32_t KYB_BCP_CHKSUM_RECORD = 19;
const uint32_t KYB_EFSEG_MIN_SIZE = 0x20000;

class CKybData : public CModule, public CCSmBios {
public:
    CKybData();
    explicit CKybData(PCSTR szPath);
    ~CKybData() override;

    void* LinkData(uint32_t ulId, uint32_t ulIndex, int* pnVersion);
    BOOL VersionsGet(char* szLibVer, char* szDevVer);
    uint8_t* GetEFSegmentPtr(uint32_t* pulSize);

    bool EFSegPrepare();
    bool DmiPrepare();
    BOOL FindType(uint8_t ucType, std::vector<CCSmBiosItem>& vItems);
    BOOL FindTypeStart(uint8_t ucType);
    BOOL FindTypeNext(CCSmBiosItem& item);

    const uint8_t* FindToken(const uint8_t* pucToken, const uint8_t* pucStart, uint32_t* pulMaxSize);
    // The buffers handed out through ppData are the caller's (array delete).
    bool GetByTokenAndLength(const char* pszToken, size_t nLen, uint8_t** ppData, size_t* pnLen);
    bool GetFromToToken(const char* pszFrom, const char* pszTo, uint8_t** ppData, size_t* pnLen);
    bool GetNVRamTable(uint8_t** ppData, size_t* pnLen) { return GetFromToToken("$NVT", "$TVN", ppData, pnLen); }
    bool GetBrxTable(uint8_t** ppData, size_t* pnLen) { return GetFromToToken("$NVE", "$EVN", ppData, pnLen); }
    bool GetBiosDefaultTable(uint8_t** ppData, size_t* pnLen) { return GetFromToToken("$NVD", "$DVN", ppData, pnLen); }
    bool GetSmartCardBiosData(uint8_t** ppData, size_t* pnLen);
    bool GetPredefinedChkSum(uint8_t** ppData, size_t* pnLen);
    bool BcpItemGet(uint8_t* pucToken, PVOID pDest, uint32_t ulSize);
    bool PcLockHeaderFind(uint8_t* p);
    bool PcLockHeaderFind();
    bool PcLockInstalledCheck() { return EFSegPrepare() && PcLockHeaderFind(); }

protected:
    uint8_t* m_pucEFSegData;
    uint32_t m_ulEFSegSz;
    bool m_fDmiPrepared;

private:
    // The parser never owns the library's area: it lets go before it is destroyed.
    void DmiDetach();
};

class CKybCmos : public CModule {
public:
    CKybCmos();
    explicit CKybCmos(PCSTR szPath);
    BOOL CmosRead(uint8_t* pucBuffer, uint32_t ulOffset, uint32_t ulCount);
    BOOL CmosWrite(uint8_t* pucBuffer, uint32_t ulOffset, uint32_t ulCount);
    BOOL VersionsGet(char* szLibVer, char* szDevVer);
};

class CKybProc : public CModule {
public:
    CKybProc();
    explicit CKybProc(PCSTR szPath);
    void ProcInfoGet(char* szFamily, uint32_t* pulCpuId, uint32_t* pulPlatformId);
    BOOL VersionsGet(char* szLibVer, char* szDevVer);
};
