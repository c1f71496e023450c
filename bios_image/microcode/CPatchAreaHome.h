// The legacy microcode patch area of a BIOS image block: finds it, reads it
// with the Intel-side or the AMD reader, merges in the patches of microcode
// files and rewrites it in place.
#pragma once

#include <cstdint>
#include <vector>

#include "CPatchImageAmd.h"
#include "CPatchImageIntel.h"

constexpr uint32_t PATCH_AREA_RESULT_OK = 0;
constexpr uint32_t PATCH_AREA_RESULT_REFUSED = 0xFFFFFF9D;  // -99
constexpr uint32_t PATCH_AREA_NONE = 0xFFFFFFFF;

// Keeps an Intel and an AMD image as members side by side, each with its own getter and its own
// queue of new images, so a caller has to pick the pair that matches the kind of area at hand.
class CPatchAreaHome {
public:
    CPatchAreaHome();
    // Copying is barred because m_pBlock is a raw pointer with a separate ownership flag; a
    // member-wise copy would give two objects the same block and the same claim to it.
    CPatchAreaHome(const CPatchAreaHome&) = delete;
    CPatchAreaHome& operator=(const CPatchAreaHome&) = delete;
    virtual ~CPatchAreaHome();

    uint8_t* BlockInit(uint32_t ulSize);
    void BlockConnectExternal(uint8_t* pBuffer, uint32_t ulSize);
    // Hands out the raw pointer without passing on ownership, so it must not be kept beyond the
    // life of the block.
    uint8_t* BlockGet() const { return m_pBlock; }
    uint32_t BlockUsedSizeGet() const { return m_ulUsedSize; }
    void BlockUsedSizeSet(uint32_t ulSize);
    // Stores the value and nothing more: the block is not scanned again here.
    void LegacyAreaSet(short sLegacy) { m_sLegacyArea = sLegacy; }

    BOOL BlockScanForPatchArea();
    uint32_t CurPatchIDGet() const;
    uint32_t AreaOffsetGet() const { return m_ulAreaOffset; }
    uint32_t AreaSizeLimitGet() const { return m_ulAreaLimit; }
    // Returns the member itself, not a copy, so changes made through the reference alter this
    // object's image.
    CPatchImageIntel& CurIntelImageRefGet() { return m_IntelImage; }
    CPatchImageAmd& CurAmdImageRefGet() { return m_AmdImage; }

    // Queues a copy of the image. The block stays untouched at this point, and later changes to
    // the caller's image do not reach the queued one.
    void NewIntelPatchImageAdd(CPatchImageIntel& image) { m_NewIntel.push_back(image); }
    void NewAmdPatchImageAdd(CPatchImageAmd& image) { m_NewAmd.push_back(image); }
    uint32_t NewIntelPatchesInsert(std::vector<unsigned int>& signatures, uint32_t ulPlatform);
    uint32_t NewAmdPatchesInsert(std::vector<unsigned int>& signatures, uint32_t ulNbDevId, uint8_t ucNbRev,
                                 uint32_t ulHubDevId, uint8_t ucHubRev);
    void ModifiedIntelPatchesFillIn(CPatchSingleIntelList& list);

    PP6PATCH_HEADER PatchAreaInit(uint32_t ulLength);
    void PatchAreaClose();
    bool BodyWriteOut(PCTSTR path);
    void Invalidate();

    static uint32_t PatchLimitGet(PP6PATCH_HEADER header, BOOL fLegacy);

private:
    void AreaForget();
    uint32_t OldIntelPatchesInsert();
    uint32_t NewIntelPatchesMixTogether(std::vector<unsigned int>& signatures, uint32_t ulPlatform);
    uint32_t NewAmdPatchesMixTogether(std::vector<unsigned int>& signatures, uint32_t ulNbDevId, uint8_t ucNbRev,
                                      uint32_t ulHubDevId, uint8_t ucHubRev);
    // Copies the entries back to back from the patch data start while they fit.
    void IntelListWrite(const CPatchSingleIntelList& list);
    void OldHeaderTrace(const P6PATCH_HEADER* pHdr) const;

    uint8_t* m_pBlock;
    uint32_t m_ulBlockSize;
    uint32_t m_ulUsedSize;
    bool m_fBlockOwned;
    short m_sLegacyArea;
    bool m_fRevisionAbsolute;
    uint32_t m_ulAreaOffset;
    uint32_t m_ulAreaLimit;
    uint32_t m_ulPatchID;
    PP6PATCH_HEADER m_pAreaHeader;
    const AMD_UPDATE_HEADER* m_pAmdUpdateHeader;
    CPatchImageIntel m_IntelImage;
    CPatchImageAmd m_AmdImage;
    std::vector<CPatchImageIntel> m_NewIntel;
    std::vector<CPatchImageAmd> m_NewAmd;
};
