// State of the service-library stand-in of the ovk0010 tests: one library
// that answers as kybdata, kybbapi, kybcmos and kybproc. A test loads it
// first, fills the state it reaches through StubKybState, and the module's
// clients then load the same library by path.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

struct CStubKyb {
    // kybdata: blocks by id (SMBIOS copies end with a double NUL).
    std::map<int, std::vector<uint8_t>> blocks;
    // kybbapi.
    std::vector<uint8_t> functionList;  // copied into the caller's buffer, cut at its size
    int nTxtState = 0;
    bool fTxtFails = false;
    std::vector<uint8_t> flash;       // the running image
    std::vector<uint32_t> sectorLog;  // masks of SectorUpdate calls that wrote
    std::vector<uint8_t> lastSectorImage;
    int nSectorFailAt = 0;  // 1-based call number that fails, 0 never
    int nSectorCalls = 0;
    uint32_t ulFlashInfoMap = 0;
    std::vector<std::pair<uint32_t, uint32_t>> flashItems;
    bool fFlashInfoFails = false;
    std::vector<uint8_t> nvram;
    bool fNvramRetrieveFails = false;
    bool fNvMediaUpdateFails = false;
    std::vector<uint8_t> nvramWritten;
    std::vector<uint8_t> oemData;
    bool fOemWriteFails = false;
    std::vector<uint8_t> oemWritten;
    // kybcmos.
    uint8_t aucCmos[128] = {};
    int nCmosWrites = 0;
    uint32_t ulLastCmosStart = 0, ulLastCmosCount = 0;
    // kybproc.
    uint32_t ulCpuSig = 0;
    uint32_t ulPlatformId = 0;
    int nInitCalls = 0;
};

typedef CStubKyb* (*PFN_STUB_KYB_STATE)();
