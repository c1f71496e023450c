// The AMD patch areas ("_K7_", kinds 3 and 5) of legacy BIOS images and of
// AMD patch files: an update header with its equivalence table followed by
// 2048-byte blocks, each a patch or empty.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "AmdMicrocode.h"
#include "CPatchImageBase.h"

class CPatchSingleAmd {
public:
    CPatchSingleAmd();
    CPatchSingleAmd(const CPatchSingleAmd& other);
    CPatchSingleAmd& operator=(const CPatchSingleAmd& other);
    ~CPatchSingleAmd();

    CPatchSingleAmd& Assign(const uint8_t* pAddress, uint32_t ulLimit);
    bool IsEmpty() const { return m_pData == nullptr; }
    void Empty();
    // The held bytes as patch header; null when fewer than a header are held.
    const AMD_MICROCODE_PATCH_HEADER* HeaderGet() const;
    uint8_t* DataGet() const { return m_pData; }
    uint32_t SizeGet() const { return m_ulDatasize; }
    uint32_t TotalSizeGet() const { return m_ulDatasize; }
    bool AmdIsBrxDummy() const;
    bool IsChecked() const;
    // The equivalence table ends with an entry whose installed id is 0.
    bool SignatureCheck(uint16_t usRevisionId, const AMD_EQUIV_TABLE_ENTRY* pEquivTable, uint32_t ulNbDevId,
                        uint8_t ucNbRev, uint32_t ulHubDevId, uint8_t ucHubRev) const;
    time_t HeaderDate() const;
    void TrcOutHeader(uint32_t level, PCTSTR text) const;
    static void TrcOutHeader(uint32_t level, PCTSTR text, const AMD_MICROCODE_PATCH_HEADER* header);

private:
    uint8_t* m_pData;
    uint32_t m_ulDatasize;
};

typedef std::vector<CPatchSingleAmd> CPatchSingleAmdList;

class CPatchImageAmd : public CPatchImageBase {
public:
    CPatchImageAmd();
    CPatchImageAmd(const CPatchImageAmd& other);
    CPatchImageAmd& operator=(const CPatchImageAmd& other);
    ~CPatchImageAmd() override = default;

    // Reads an AMD area at the address; ulAvail is the number of bytes from
    // the address to the end of the block. An area that does not fit is
    // refused before anything is copied.
    bool ReadNChk(uint8_t* area, uint32_t ulAvail);
    // The first AMD area of the family in the buffer; the buffer stays the caller's.
    bool AmdImportNChk(uint8_t* buffer, uint32_t length, uint8_t family);
    bool AmdOpenNChk(PCTSTR file, uint8_t family);

    bool GetAt(uint32_t index, CPatchSingleAmd& entry) const;
    const AMD_MICROCODE_PATCH_HEADER* AmdHeaderGet(uint32_t index) const;
    uint32_t FindStepping(uint32_t ulSignature, uint32_t ulNbDevId, uint8_t ucNbRev, uint32_t ulHubDevId,
                          uint8_t ucHubRev, uint32_t ulStart) const;
    uint32_t FindStepping(uint16_t usRevisionId, uint32_t ulNbDevId, uint8_t ucNbRev, uint32_t ulHubDevId,
                          uint8_t ucHubRev, uint32_t ulStart) const;
    bool CheckStepping(uint32_t index, uint32_t ulSignature, uint32_t ulNbDevId, uint8_t ucNbRev, uint32_t ulHubDevId,
                       uint8_t ucHubRev) const;
    bool CheckStepping(uint32_t index, uint16_t usRevisionId, uint32_t ulNbDevId, uint8_t ucNbRev, uint32_t ulHubDevId,
                       uint8_t ucHubRev) const;
    bool AmdHeaderApprove(const AMD_MICROCODE_PATCH_HEADER* header) const;
    static int AmdChkNewer(const AMD_MICROCODE_PATCH_HEADER* a, const AMD_MICROCODE_PATCH_HEADER* b);
    static time_t UlDate(uint32_t ulDate);
    uint32_t AmdFindDummy() const;
    uint32_t AmdFindOldest() const;
    uint32_t AmdOffsetGet(uint32_t index) const;
    static uint32_t MkChkSum(const uint32_t* p, uint32_t ulCount);
    static uint8_t MkChkSum(const uint8_t* p, int nCount);

    const AMD_UPDATE_HEADER* AmdUpdateHeaderGet() const;
    uint8_t* PatchDataGet() const;
    uint32_t PatchDataSizeGet() const;
    const AMD_EQUIV_TABLE_ENTRY* EquivTableGet() const { return m_EquivTable.data(); }

    void Invalidate();

private:
    bool IsAmdKind() const;
    // The checks of an area at p with ulAvail bytes behind it; its limit
    // (update header and blocks). Refusals are traced.
    bool AreaCheck(const uint8_t* p, uint32_t ulAvail, uint32_t& ulLimit, bool fQuietSize);
    bool AreaTake(const uint8_t* p, uint32_t ulLimit, bool fEmptyWalkTaken);
    bool AmdGetNChkHeaders();

    uint32_t m_ulUpdateHeaderLength;
    std::vector<AMD_EQUIV_TABLE_ENTRY> m_EquivTable;  // ends with a zero entry
};
