// The Intel side of the legacy microcode patch areas: areas of kinds 0, 1, 2
// and 4 inside a BIOS image block, old-kind patch files and files of Intel
// microcode updates; one update as an owned copy, and ordered lists of them.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "CPatchImageBase.h"
#include "IntelMicrocode.h"

class CPatchSingleIntel {
public:
    CPatchSingleIntel();
    CPatchSingleIntel(const CPatchSingleIntel& other);
    CPatchSingleIntel& operator=(const CPatchSingleIntel& other);
    ~CPatchSingleIntel();

    // Takes the entry at the address, at most ulLimit bytes of it.
    bool Assign(const uint8_t* pAddress, uint32_t ulLimit);
    // What Assign would do, without taking anything: its result, and in
    // ulTake the number of bytes it would hold (0 for none).
    static bool Inspect(const uint8_t* pAddress, uint32_t ulLimit, uint32_t& ulTake);
    bool IsEmpty() const { return m_pData == nullptr; }
    void Empty();
    // The held bytes as header; null when fewer than a header are held.
    const P6INTEL_HEADER2* HeaderGet() const;
    P6INTEL_HEADER2* HeaderGet4Modify();
    uint8_t* DataGet() const { return m_pData; }
    uint32_t SizeGet() const { return m_ulDatasize; }
    uint32_t TotalSizeGet() const;
    // The extended signature table when it lies inside the update, else null.
    const P6INTEL_EXT_SIG_TABLE* ExtSigTabGet() const;
    // Entries of the extended signature table that lie inside the update.
    uint32_t ExtSigCountGet() const;
    bool SignatureCheck(uint32_t ulSignature, uint32_t ulMask) const;
    bool IntelIsBrxDummy() const;
    bool IsChecked() const;
    time_t HeaderDate() const;
    bool CheckSumRecalc();
    void TrcOutHeader(uint32_t level, PCTSTR text) const;
    static void TrcOutHeader(uint32_t level, PCTSTR text, const P6INTEL_HEADER2* header);

private:
    bool Hold(const uint8_t* p, uint32_t ulSize);

    uint8_t* m_pData;
    uint32_t m_ulDatasize;
};

class CPatchSingleIntelList : public std::vector<CPatchSingleIntel> {
public:
    using std::vector<CPatchSingleIntel>::vector;
    // For each signature in order, its update with the latest date first; the
    // others behind them in their old order.
    void Sort(std::vector<unsigned int>& signatures);
};

class CPatchImageIntel : public CPatchImageBase {
public:
    CPatchImageIntel();
    CPatchImageIntel(const CPatchImageIntel& other) = default;
    CPatchImageIntel& operator=(const CPatchImageIntel& other) = default;
    ~CPatchImageIntel() override = default;

    // Reads an Intel-side area at the address; ulAvail is the number of bytes
    // from the address to the end of the block. An area that does not fit is
    // refused before anything is copied.
    bool ReadNChk(uint8_t* area, uint32_t ulAvail);
    bool PatchOpenNChk(PCTSTR file);
    // Takes over the new[] buffer and frees it.
    bool PatchImportNChk(char* buffer, uint32_t length);
    bool IntelOpenNChk(PCTSTR file);
    // Takes over the new[] buffer and frees it.
    bool IntelImportNChk(char* buffer, uint32_t length);

    bool GetAt(uint32_t index, CPatchSingleIntel& entry) const;
    const P6INTEL_HEADER2* IntelHeaderGet(uint32_t index) const;
    const P6OLD_PATCH_HEADER* PatchHeaderGet(uint32_t index) const;
    uint32_t FindStepping(uint32_t ulSignature, uint32_t ulMask, uint32_t ulStart) const;
    bool CheckStepping(uint32_t index, uint32_t ulSignature, uint32_t ulMask) const;
    bool IntelHeaderApprove(const P6INTEL_HEADER2* header) const;
    static int IntelChkNewer(const P6INTEL_HEADER2* a, const P6INTEL_HEADER2* b, bool fAbsolute);
    static int UpdateRevisionCompare(int ra, int rb, bool fAbsolute);
    uint32_t IntelFindDummy() const;
    uint32_t IntelFindOldest() const;
    uint32_t IntelOffsetGet(uint32_t index) const;
    static time_t UlDate(uint32_t ulDate);
    static uint32_t MkChkSum(const uint32_t* p, uint32_t ulCount);
    static uint8_t MkChkSum(const uint8_t* p, int nCount);

    void Invalidate();

private:
    bool IsUpdateKind() const;
    bool PatchGetNChkHeaders();
    bool IntelGetNChkHeaders();
    void IntelFileHeaderSet();
};
