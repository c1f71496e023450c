// What the module ovk0020 asks of its hardware object: driver start and stop,
// the service libraries, the collected system data, the UEFI flash information
// and the firmware's flash and NVRAM services. The module holds one object of
// this interface; Ovk0020HardwareCreate gives the one over the legacy hardware
// object, the tests give their own.
#pragma once

#include <cstdint>
#include <memory>

#include "CString.h"
#include "UefiBiosId.h"

// The UEFI flash information as the module keeps it after installation.
struct COvk0020FlashInfo {
    uint32_t ulBoardId = 0;
    uint32_t ulBoardVariantId = 0;
    UEFI_BIOS_ID BiosId = {};
    uint32_t ulFlashSize = 0;
    CString csBiosUpdateFileName;
    CString csMicrocodeFileName;
};

class COvk0020Hardware {
public:
    virtual ~COvk0020Hardware() {}

    // This deliverable's initialisation: clients created, drivers started,
    // libraries loaded, system data and flash information read; on failure
    // the clients are freed and the drivers stopped again.
    virtual bool Initialize(const char* pszShell, const char* pszScript, const char* pszLogFile,
                            const char* pszSharedPath) = 0;
    // Frees the clients (each when present) and stops the drivers.
    virtual void Uninstall() = 0;
    // The firmware offers the request interface (after Initialize).
    virtual bool RequestInterfacePresent() = 0;

    // Collected system data.
    virtual uint32_t BoardIdGet() = 0;          // dwBoardId
    virtual uint32_t BiosIdGet() = 0;           // dwBiosId
    virtual const char* BiosExtGet() = 0;       // szBiosExt
    virtual void BiosInfoGet(CString& cs) = 0;  // the sign-on BIOS text
    virtual const char* SignOnShortGet() = 0;
    virtual const char* SignOnGet() = 0;
    virtual void UniqueCpuIdCreate() = 0;
    virtual void MultiprocessorTable2Str(CString& cs) = 0;
    virtual bool NvBapiPresent() = 0;
    virtual void GetMeFirmwareVersion(CString& cs) = 0;
    virtual void GetDetailInfo2(bool& fChipCardInstalled) = 0;
    virtual bool FlashWriteProtected() = 0;
    virtual const COvk0020FlashInfo& FlashInfoGet() = 0;

    // Checks and status.
    virtual bool HardwareTxtCheck() = 0;
    virtual bool HardwareAccessCheck() = 0;
    virtual bool GetImageInfo(uint32_t& ulSize) = 0;
    // The message text of the hardware status.
    virtual const char* StatusText() = 0;

    // Firmware services.
    virtual bool PassImageUefi(uint8_t* pBios, uint32_t ulBiosSize, uint8_t* pMicrocode, uint32_t ulMicrocodeSize) = 0;
    virtual bool UpdateBlockUefiStart() = 0;
    virtual bool UpdateBlockUefiContinue(bool fAbort, bool fMicrocode, bool& fContinue, uint16_t& usCompletion,
                                         uint16_t& usProgressState, uint16_t& usProgressCode) = 0;
    virtual bool RetrieveImageUefi(uint8_t* pBuffer, uint32_t ulSize) = 0;
    virtual bool GetNvramImageInfo(uint32_t& ulSize) = 0;
    // pData is allocated with new[] and owned by the caller afterwards.
    virtual bool RetrieveNvramVariables(uint8_t*& pData, uint32_t& ulSize, uint32_t& ulUsedSize) = 0;
    virtual bool WriteNvramVariables(uint16_t usStoringPolicy, uint16_t usVariablePolicy, uint8_t* pHead,
                                     uint32_t ulHeadSize, uint8_t* pData, uint32_t ulDataSize, uint8_t* pExclude,
                                     uint32_t ulExcludeSize) = 0;
};

// The hardware object of the module library.
std::unique_ptr<COvk0020Hardware> Ovk0020HardwareCreate();
