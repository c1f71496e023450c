/*
 * Locates a microcode patch area in a memory block and rewrites it with a merge of its own patches
 * and those of the loaded file images. A block is supplied first, then BlockScanForPatchArea
 * records the area's header, limit and patch ID, on which the insert methods and BodyWriteOut
 * rely. The insert methods choose their route by that ID: old areas are replaced wholesale, newer
 * ones are rebuilt from a list of the best patch per processor. Supplying a block also drops the
 * file images in m_NewIntel and m_NewAmd, so these have to be loaded afterwards.
 */
#include "CPatchAreaHome.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>

#include "CZoltTrace.h"

namespace {

const char kSig[] = "CPatchAreaHome";

bool SameBytes(const CPatchSingleIntel& a, const CPatchSingleIntel& b)
{
    // The sizes are compared first, so memcmp stays within both entries.
    return a.SizeGet() == b.SizeGet() && memcmp(a.DataGet(), b.DataGet(), a.SizeGet()) == 0;
}

bool SameBytes(const CPatchSingleAmd& a, const CPatchSingleAmd& b)
{
    return a.SizeGet() == b.SizeGet() && memcmp(a.DataGet(), b.DataGet(), a.SizeGet()) == 0;
}

// Appends the entry unless the same bytes are in the list already (an area
// update may match several of the processors through its signature table).
template <class T>
void AppendOnce(std::vector<T>& list, const T& entry)
{
    for (const T& e : list)
        if (SameBytes(e, entry))
            return;
    list.push_back(entry);
}

}  // namespace

CPatchAreaHome::CPatchAreaHome()
    : m_pBlock(nullptr), m_ulBlockSize(0), m_ulUsedSize(0), m_fBlockOwned(false), m_sLegacyArea(0),
      m_fRevisionAbsolute(false), m_ulAreaOffset(0), m_ulAreaLimit(0), m_ulPatchID(PATCH_AREA_NONE),
      m_pAreaHeader(nullptr), m_pAmdUpdateHeader(nullptr)
{
}

// Releases the block if it was allocated here; a connected external buffer is left to its owner.
CPatchAreaHome::~CPatchAreaHome() { Invalidate(); }

// Resets what a scan found but keeps the block and the loaded file images, so the same block can
// be scanned again.
void CPatchAreaHome::AreaForget()
{
    m_ulAreaOffset = 0;
    m_ulAreaLimit = 0;
    m_ulPatchID = PATCH_AREA_NONE;
    m_pAreaHeader = nullptr;
    m_pAmdUpdateHeader = nullptr;
}

// The area pointers refer into the block or an image, so they are dropped before the block goes.
// m_sLegacyArea and m_fRevisionAbsolute are settings rather than block data and keep their values.
void CPatchAreaHome::Invalidate()
{
    AreaForget();
    m_NewIntel.clear();
    m_NewAmd.clear();
    if (m_fBlockOwned)
        delete[] m_pBlock;
    m_pBlock = nullptr;
    m_fBlockOwned = false;
    m_ulBlockSize = 0;
    m_ulUsedSize = 0;
}

uint8_t* CPatchAreaHome::BlockInit(uint32_t ulSize)
{
    Invalidate();
    // A size of 0 still allocates one byte, so that a null return means failure and nothing else.
    // The bytes are not initialised; the caller fills them before scanning.
    m_pBlock = new (std::nothrow) uint8_t[ulSize == 0 ? 1 : ulSize];
    if (m_pBlock == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Exception", "Memory allocation error", "size=%lu",
                     static_cast<unsigned long>(ulSize));
        return nullptr;
    }
    m_fBlockOwned = true;
    m_ulBlockSize = ulSize;
    m_ulUsedSize = ulSize;
    return m_pBlock;
}

// The buffer stays the caller's and must outlive its use here, as patches are later written
// straight into it. A null buffer is stored with size 0, which makes a scan find nothing.
void CPatchAreaHome::BlockConnectExternal(uint8_t* pBuffer, uint32_t ulSize)
{
    Invalidate();
    m_pBlock = pBuffer;
    m_ulBlockSize = pBuffer != nullptr ? ulSize : 0;
    m_ulUsedSize = m_ulBlockSize;
}

void CPatchAreaHome::BlockUsedSizeSet(uint32_t ulSize)
{
    // A size beyond the allocation is ignored and the old value stays, so the scan cannot run past
    // the block.
    if (ulSize <= m_ulBlockSize)
        m_ulUsedSize = ulSize;
}

uint32_t CPatchAreaHome::CurPatchIDGet() const { return m_ulPatchID; }

// Gives the number of bytes the area may occupy. For most IDs that is the length from the header;
// an unknown ID is traced but gets the same answer.
uint32_t CPatchAreaHome::PatchLimitGet(PP6PATCH_HEADER header, BOOL fLegacy)
{
    const uint32_t base = CPatchImageBase::P6LengthGet(header);
    switch (header->P6PatchID) {
    case P6_PATCH_BRX:
        if (!fLegacy)
            return base;
        // Legacy areas are rounded to fixed sizes: 4000 stays 4000, 4096 becomes 6144, 5120 stays,
        // 7000 becomes 8192. Lengths above 8192 are also reported as 8192.
        if (base > 6144)
            return 8192;
        if (base <= 4095)
            return base;
        if (base == 5120)
            return 5120;
        return 6144;
    case P6_PATCH_INTEL_V1_FIXED:
    case P6_PATCH_INTEL_V1_DYNAMIC:
    case P6_PATCH_INTEL_EXTENDED: return base;
    default:
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "Unhandled P6PatchID", "P6PatchID=%d", header->P6PatchID);
        return base;
    }
}

// Searches for the first position that one of the two image readers accepts. The accepting reader
// then holds the area's patches for the insert methods, and the members describing the area are
// set together at the end of the loop body.
BOOL CPatchAreaHome::BlockScanForPatchArea()
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Enter", "", "m_ulUsedSize=%d", static_cast<int>(m_ulUsedSize));
    AreaForget();
    bool fFound = false;
    uint32_t ofs = 0;
    // The strict comparison leaves memchr at least one byte to search and guarantees that a whole
    // P6 header, plus one byte, lies behind each candidate. With 100 used bytes and a 16-byte
    // header, the last offset tried is 83.
    while (m_pBlock != nullptr && ofs + P6_HEADER_SIZE < m_ulUsedSize && !fFound) {
        const void* pNext = memchr(m_pBlock + ofs, P6_SIGNUM_FIRST_BYTE, m_ulUsedSize - P6_HEADER_SIZE - ofs);
        if (pNext == nullptr)
            break;
        ofs = static_cast<uint32_t>(static_cast<const uint8_t*>(pNext) - m_pBlock);
        uint8_t* pArea = m_pBlock + ofs;
        const uint32_t ulAvail = m_ulUsedSize - ofs;
        const PP6PATCH_HEADER pHdr = reinterpret_cast<PP6PATCH_HEADER>(pArea);
        // Both readers refuse a candidate without the whole signature at once.
        if (microcode::Dword(pArea) != P6_SIGNUM) {
            ++ofs;
            continue;
        }
        // The Intel reader goes first, and the AMD reader sees just those candidates it refuses.
        if (m_IntelImage.ReadNChk(pArea, ulAvail)) {
            const uint32_t ulLimit = PatchLimitGet(pHdr, m_sLegacyArea != 0);
            // The rewrite fills up to the data start plus the limit.
            const uint64_t ullEnd = static_cast<uint64_t>(CPatchImageBase::P6AreaStartGet(pHdr) - pArea) + ulLimit;
            // A patch area that would end behind the used bytes is rejected, because the later
            // 0xFF fill would write past the block. With data starting at 16 and a limit of 2048,
            // 2064 bytes must be available.
            if (ullEnd <= ulAvail) {
                fFound = true;
                m_ulAreaLimit = ulLimit;
            } else {
                g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "Patch area limit exceeds the block",
                             "ofs=0x%8.8lx, limit=%lu, available=%lu", static_cast<unsigned long>(ofs),
                             static_cast<unsigned long>(ulLimit), static_cast<unsigned long>(ulAvail));
                // The reader had accepted this candidate, so its contents are dropped before the
                // search moves on by one byte.
                m_IntelImage.Invalidate();
            }
        } else if (m_AmdImage.ReadNChk(pArea, ulAvail)) {
            const AMD_UPDATE_HEADER* pUpd = m_AmdImage.AmdUpdateHeaderGet();
            m_pAmdUpdateHeader = pUpd;
            // The AMD limit counts the update header as well as the blocks: three blocks and a
            // 26-byte header give 3 x 2048 + 26 = 6170.
            m_ulAreaLimit = static_cast<uint32_t>(pUpd->usNumOf2kbBlocks) * AMD_BLOCK_SIZE + pUpd->usLength;
            fFound = true;
        }
        if (fFound) {
            m_ulAreaOffset = ofs;
            m_pAreaHeader = pHdr;
            m_ulPatchID = pHdr->P6PatchID;
            g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Internal", "", " Patch area %s found, ofs=0x%8.8lx, limit=%d",
                         P6PatchID2Str(pHdr->P6PatchID), static_cast<unsigned long>(ofs),
                         static_cast<int>(m_ulAreaLimit));
        } else {
            ++ofs;
        }
    }
    if (!fFound) {
        AreaForget();
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "",
                     "BlockCheckForPatchArea: Could not find patch area in %ld Bytes", static_cast<long>(m_ulUsedSize));
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Leave", "", "ret=%s", MscBoolStr(fFound));
    return fFound ? TRUE : FALSE;
}

// Prepares an area for writing and returns its header, or null when memory runs out. An existing
// area is reused and ulLength ignored; otherwise a new block with room for ulLength bytes behind
// the header replaces the current one. Either way the old patches are overwritten, so callers must
// have chosen what to keep beforehand.
PP6PATCH_HEADER CPatchAreaHome::PatchAreaInit(uint32_t ulLength)
{
    PP6PATCH_HEADER pHdr = nullptr;
    // An area found with a limit of 0 is still the caller's area: it is kept.
    if (m_pAreaHeader != nullptr) {
        pHdr = m_pAreaHeader;
        TrcOutAreas(TRC_LEVEL_VERBOSE, reinterpret_cast<uint8_t*>(pHdr), "EXISTING PATCH AREA CONTENT (header)");
    } else {
        const uint64_t ullSize = static_cast<uint64_t>(ulLength) + P6_HEADER_SIZE;
        // The 64-bit sum refuses a length that would wrap once the header is added. The trailing
        // parentheses zero the block, so a new header starts with all its fields 0.
        uint8_t* pNew = ullSize <= 0xFFFFFFFFull ? new (std::nothrow) uint8_t[ullSize]() : nullptr;
        if (pNew == nullptr) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Exception", "Memory allocation error", "size=%lu",
                         static_cast<unsigned long>(ulLength));
            return nullptr;
        }
        // The old block goes after the new allocation has succeeded, so a failure leaves the
        // object as it was.
        if (m_fBlockOwned)
            delete[] m_pBlock;
        m_pBlock = pNew;
        m_fBlockOwned = true;
        m_ulBlockSize = static_cast<uint32_t>(ullSize);
        m_ulUsedSize = m_ulBlockSize;
        m_ulAreaLimit = ulLength;
        m_ulAreaOffset = 0;
        m_pAreaHeader = reinterpret_cast<PP6PATCH_HEADER>(m_pBlock);
        pHdr = m_pAreaHeader;
    }
    uint8_t* pFrom = reinterpret_cast<uint8_t*>(pHdr) + P6_HEADER_SIZE;
    uint8_t* pTo = CPatchImageBase::P6AreaStartGet(pHdr) + m_ulAreaLimit;
    // The fill starts right behind the P6 header, while the patches start at P6AreaStartGet, which
    // may lie further on. Whatever is between them is wiped too, so for the two extended kinds the
    // embedded block has to be restored after the fill, not before it.
    memset(pFrom, 0xFF, static_cast<size_t>(pTo - pFrom));
    if (pHdr->P6PatchID == P6_PATCH_INTEL_EXTENDED)
        m_IntelImage.P6AreaPhoenixEmbededRestore(pHdr);
    else if (pHdr->P6PatchID == P6_PATCH_AMD_EXTENDED)
        m_AmdImage.P6AreaPhoenixEmbededRestore(pHdr);
    return pHdr;
}

// Traces the finished area; the patches are already in the block, so there is nothing to flush.
void CPatchAreaHome::PatchAreaClose()
{
    if (m_pAreaHeader != nullptr)
        TrcOutAreas(TRC_LEVEL_VERBOSE, reinterpret_cast<uint8_t*>(m_pAreaHeader), "NEW PATCH AREA CONTENT (header)");
}

void CPatchAreaHome::OldHeaderTrace(const P6PATCH_HEADER* pHdr) const
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "", "P6Signum     = %8.8lx",
                 static_cast<unsigned long>(pHdr->P6Signum));
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "", "P6CPUID      = %8.8lx",
                 static_cast<unsigned long>(pHdr->P6CPUID));
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "", "P6Length     = %4.4x", pHdr->P6Length);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "", "ulPhoenixEmbededBlockSize = %8.8lx",
                 static_cast<unsigned long>(pHdr->PhoenixEmbededBlockSize));
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "", "P6PatchID    = %2.2x", pHdr->P6PatchID);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "", "ucChkSum     = %2.2x", pHdr->ucChkSum);
}

// Replaces an old-style area by the loaded file images, one behind the other in list order.
// Neither signatures nor revisions are compared, and nothing of the previous contents is kept.
uint32_t CPatchAreaHome::OldIntelPatchesInsert()
{
    g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Internal", "", " P6PatchID = 0(old header)");
    // Each file image's body is the whole file; its size is counted, not the
    // 16-bit length of its header, which a file above 64 KiB would wrap.
    uint64_t ullTotal = P6_HEADER_SIZE;
    for (const CPatchImageIntel& img : m_NewIntel)
        ullTotal += img.DataSizeGet();
    // The header counts against the limit here: with a limit of 6144 and a 16-byte header, 6128
    // bytes remain for the images. The test comes before the first write, so a refused insert
    // leaves the area untouched.
    if (ullTotal > m_ulAreaLimit) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Sum of patch sizes (%d) exceed limit (%d)",
                     static_cast<int>(ullTotal), static_cast<int>(m_ulAreaLimit));
        return PATCH_AREA_RESULT_REFUSED;
    }
    uint8_t* pArea = reinterpret_cast<uint8_t*>(m_pAreaHeader);
    // Clears header and body together, so the fields are set afterwards. The space behind the last
    // image stays 0, unlike the 0xFF filler of the newer areas.
    memset(pArea, 0, m_ulAreaLimit);
    m_pAreaHeader->P6Signum = P6_SIGNUM;
    m_pAreaHeader->P6CPUID = P6_CPUID_INTEL;
    m_pAreaHeader->P6PatchID = P6_PATCH_BRX;
    m_pAreaHeader->PhoenixEmbededBlockSize = 0;
    CPatchImageBase::P6LengthSet(m_pAreaHeader, m_ulAreaLimit);
    uint32_t ofs = P6_HEADER_SIZE;
    for (size_t i = 0; i < m_NewIntel.size(); ++i) {
        CPatchImageIntel& img = m_NewIntel[i];
        if (img.DataSizeGet() != 0)
            memcpy(pArea + ofs, img.DataGet(), img.DataSizeGet());
        ofs += img.DataSizeGet();
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "", "TrdInsertNewPatches values of header %d",
                     static_cast<int>(i));
        OldHeaderTrace(img.HeaderGet());
    }
    // The checksum makes all bytes of the area add up to 0 modulo 256. Its own field must be 0
    // during the sum, and the images and the other fields must be in place: a byte sum of 0x1A3
    // gives 0x5D.
    m_pAreaHeader->ucChkSum = 0;
    m_pAreaHeader->ucChkSum = static_cast<uint8_t>(0u - microcode::ByteSum(pArea, m_ulAreaLimit));
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "", " (old header) values of whole header");
    OldHeaderTrace(m_pAreaHeader);
    return PATCH_AREA_RESULT_OK;
}

// Writes the entries back to back from the data start, for an area that PatchAreaInit has just
// filled. List order is priority: the first entry that does not fit ends the writing, even if a
// later one is smaller. With a limit of 6144, sizes 2048, 3072 and 2048 leave the third out.
void CPatchAreaHome::IntelListWrite(const CPatchSingleIntelList& list)
{
    uint8_t* pStart = CPatchImageBase::P6AreaStartGet(m_pAreaHeader);
    uint64_t ullUsed = 0;
    for (const CPatchSingleIntel& e : list) {
        const uint32_t ulSize = e.TotalSizeGet();
        if (ullUsed + ulSize > m_ulAreaLimit)
            break;
        // Copies no more bytes than the entry holds, yet the position advances by its total size;
        // a shortfall keeps the 0xFF filler.
        memcpy(pStart + ullUsed, e.DataGet(), std::min(ulSize, e.SizeGet()));
        ullUsed += ulSize;
        e.TrcOutHeader(TRC_LEVEL_VERBOSE, "P6 patch transfered into patch area");
    }
}

// Rebuilds the area in two passes. The first picks a patch for each requested signature, from the
// area or the files; the second carries over the area's remaining patches, updated where a file
// has a newer one. The area itself is changed after both passes are done.
uint32_t CPatchAreaHome::NewIntelPatchesMixTogether(std::vector<unsigned int>& signatures, uint32_t ulPlatform)
{
    // Sorts the caller's vector in place. Higher signatures come first and so have the better
    // claim to space when the list is written.
    std::sort(signatures.begin(), signatures.end(), std::greater<unsigned int>());
    // Platform numbers count from 1: platform 1 gives mask 0x1 and platform 3 gives 0x4. The
    // modulo keeps the shift below 32, so 33 gives 0x1 again, and 0 wraps round to bit 31.
    const uint32_t ulMask = 1u << ((ulPlatform - 1) % 32);
    CPatchSingleIntelList newList;
    for (unsigned int sig : signatures) {
        CPatchSingleIntel cand;
        bool fCand = false;
        // The area's own patch is the starting candidate, so a file patch has to prove newer to
        // displace it.
        const uint32_t ulIdx = m_IntelImage.FindStepping(sig, ulMask, 0);
        if (ulIdx != 0xFFFFFFFF)
            fCand = m_IntelImage.GetAt(ulIdx, cand);
        for (const CPatchImageIntel& img : m_NewIntel) {
            // An image may hold several patches for one signature; restarting at i + 1 visits each
            // of them.
            for (uint32_t i = img.FindStepping(sig, ulMask, 0); i != 0xFFFFFFFF;
                 i = img.FindStepping(sig, ulMask, i + 1)) {
                CPatchSingleIntel e;
                if (!img.GetAt(i, e))
                    continue;
                // The area's reader decides whether a patch is acceptable, as the patch has to go
                // into that area.
                if (!m_IntelImage.IntelHeaderApprove(e.HeaderGet())) {
                    g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "Skip not approved Intel patch!", "%s", "");
                    continue;
                }
                e.TrcOutHeader(TRC_LEVEL_VERBOSE, "Patch header approved#1, continue with version check!");
                // Without a candidate the first approved patch is taken unseen; after that, a
                // result of 1 from the revision check is needed. Any other result keeps what is
                // there.
                if (!fCand ||
                    CPatchImageIntel::IntelChkNewer(cand.HeaderGet(), e.HeaderGet(), m_fRevisionAbsolute) == 1) {
                    cand = e;
                    fCand = true;
                    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "",
                                 "suitable patch from file for CPU-ID 0x%8.8lx", static_cast<unsigned long>(sig));
                } else {
                    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "",
                                 "suitable patch from patch area for CPU-ID 0x%8.8lx", static_cast<unsigned long>(sig));
                }
            }
        }
        if (fCand)
            AppendOnce(newList, cand);
    }
    // Second pass: the area is rebuilt from newList alone, so a patch for a processor that was not
    // requested would vanish unless it were added here.
    for (uint32_t i = 0; i < m_IntelImage.GetSize(); ++i) {
        CPatchSingleIntel cur;
        if (!m_IntelImage.GetAt(i, cur))
            continue;
        bool fListed = false;
        for (unsigned int sig : signatures)
            fListed = fListed || m_IntelImage.CheckStepping(i, sig, ulMask);
        if (fListed)
            continue;
        // Signature and flags are read once from the area's entry, while cur may be replaced
        // inside the loop. Each further image is thus compared with the newest patch found so far,
        // and just its first match is looked at.
        const uint32_t ulSig = cur.HeaderGet()->ProcessorSignature;
        const uint32_t ulFlags = cur.HeaderGet()->ProcessorFlags;
        for (const CPatchImageIntel& img : m_NewIntel) {
            CPatchSingleIntel e;
            const uint32_t j = img.FindStepping(ulSig, ulFlags, 0);
            if (j == 0xFFFFFFFF || !img.GetAt(j, e))
                continue;
            // The comma expression traces the header once it is approved; its value is discarded
            // and the revision check decides.
            if (m_IntelImage.IntelHeaderApprove(e.HeaderGet()) &&
                (e.TrcOutHeader(TRC_LEVEL_VERBOSE, "Patch header approved #2, continue with version check!"),
                 CPatchImageIntel::IntelChkNewer(cur.HeaderGet(), e.HeaderGet(), m_fRevisionAbsolute) == 1)) {
                cur = e;
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "Additional patch from file for CPU", "ID=0x%8.8lx",
                             static_cast<unsigned long>(ulSig));
            } else {
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "Additional patch from patch area for CPU",
                             "ID=0x%8.8lx", static_cast<unsigned long>(ulSig));
            }
        }
        AppendOnce(newList, cur);
    }
    // The area exists here, so the length 0 is ignored. This call erases the old patches and
    // therefore follows the completed selection.
    if (PatchAreaInit(0) == nullptr)
        return PATCH_AREA_RESULT_REFUSED;
    IntelListWrite(newList);
    PatchAreaClose();
    return PATCH_AREA_RESULT_OK;
}

uint32_t CPatchAreaHome::NewIntelPatchesInsert(std::vector<unsigned int>& signatures, uint32_t ulPlatform)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Enter", "", "signatures=%u, platform=%u",
                 static_cast<unsigned>(signatures.size()), ulPlatform);
    uint32_t ret = PATCH_AREA_RESULT_REFUSED;
    // Without an area header the ID is replaced by PATCH_AREA_NONE, which ends in the default case
    // and is refused. AMD areas are refused the same way.
    switch (m_pAreaHeader != nullptr ? m_ulPatchID : PATCH_AREA_NONE) {
    case P6_PATCH_BRX: ret = OldIntelPatchesInsert(); break;
    case P6_PATCH_INTEL_V1_FIXED:
    case P6_PATCH_INTEL_V1_DYNAMIC:
    case P6_PATCH_INTEL_EXTENDED: ret = NewIntelPatchesMixTogether(signatures, ulPlatform); break;
    default:
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", " - Unknown patch area with PatchId 0x%x", m_ulPatchID);
        break;
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Leave", "", "ret=0x%x", ret);
    return ret;
}

// The AMD counterpart of the Intel merge, with the same two passes. A match also depends on the
// device IDs and revisions of northbridge and hub, and the update header in front of the patches
// has to be chosen as well.
uint32_t CPatchAreaHome::NewAmdPatchesMixTogether(std::vector<unsigned int>& signatures, uint32_t ulNbDevId,
                                                  uint8_t ucNbRev, uint32_t ulHubDevId, uint8_t ucHubRev)
{
    std::sort(signatures.begin(), signatures.end(), std::greater<unsigned int>());
    CPatchSingleAmdList newList;
    for (unsigned int sig : signatures) {
        const uint32_t ulSig = sig;
        CPatchSingleAmd cand;
        bool fCand = false;
        // As with Intel, the area's own patch is the one to beat.
        const uint32_t ulIdx = m_AmdImage.FindStepping(ulSig, ulNbDevId, ucNbRev, ulHubDevId, ucHubRev, 0);
        if (ulIdx != 0xFFFFFFFF)
            fCand = m_AmdImage.GetAt(ulIdx, cand);
        for (const CPatchImageAmd& img : m_NewAmd) {
            for (uint32_t i = img.FindStepping(ulSig, ulNbDevId, ucNbRev, ulHubDevId, ucHubRev, 0); i != 0xFFFFFFFF;
                 i = img.FindStepping(ulSig, ulNbDevId, ucNbRev, ulHubDevId, ucHubRev, i + 1)) {
                CPatchSingleAmd e;
                if (!img.GetAt(i, e))
                    continue;
                if (!m_AmdImage.AmdHeaderApprove(e.HeaderGet())) {
                    g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "Skip not approved Amd patch!", "%s", "");
                    continue;
                }
                e.TrcOutHeader(TRC_LEVEL_VERBOSE, "Patch header approved #1, continue with version check!");
                if (!fCand || CPatchImageAmd::AmdChkNewer(cand.HeaderGet(), e.HeaderGet()) == 1) {
                    cand = e;
                    fCand = true;
                    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "",
                                 "suitable patch from file for CPU-ID 0x%4.4lx",
                                 static_cast<unsigned long>(AmdRevisionIdOf(ulSig)));
                } else {
                    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "",
                                 "suitable patch from patch area for processor 0x%4.4lx",
                                 static_cast<unsigned long>(AmdRevisionIdOf(ulSig)));
                }
            }
        }
        if (fCand)
            AppendOnce(newList, cand);
    }
    // Keeps the area's patches that match none of the requested signatures; the rewrite below
    // would otherwise lose them.
    for (uint32_t i = 0; i < m_AmdImage.GetSize(); ++i) {
        CPatchSingleAmd cur;
        if (!m_AmdImage.GetAt(i, cur))
            continue;
        bool fListed = false;
        for (unsigned int sig : signatures)
            fListed = fListed ||
                      m_AmdImage.CheckStepping(i, static_cast<uint32_t>(sig), ulNbDevId, ucNbRev, ulHubDevId, ucHubRev);
        if (fListed)
            continue;
        // Taken from the area's entry before any replacement, so every file image is searched for
        // the same processor revision.
        const uint16_t usRev = cur.HeaderGet()->usProcessorRevisionId;
        for (const CPatchImageAmd& img : m_NewAmd) {
            CPatchSingleAmd e;
            const uint32_t j = img.FindStepping(usRev, ulNbDevId, ucNbRev, ulHubDevId, ucHubRev, 0);
            if (j == 0xFFFFFFFF || !img.GetAt(j, e))
                continue;
            if (m_AmdImage.AmdHeaderApprove(e.HeaderGet()) &&
                (e.TrcOutHeader(TRC_LEVEL_VERBOSE, "Patch header approved #2, continue with version check!"),
                 CPatchImageAmd::AmdChkNewer(cur.HeaderGet(), e.HeaderGet()) == 1)) {
                cur = e;
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "",
                             "additional patch from file for usProcessorRevisionId 0x%4.4lx",
                             static_cast<unsigned long>(usRev));
            } else {
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "",
                             "additional patch from patch area for usProcessorRevisionId 0x%4.4lx",
                             static_cast<unsigned long>(usRev));
            }
        }
        AppendOnce(newList, cur);
    }
    // The area's own update header lives in the area image, not in the block.
    const AMD_UPDATE_HEADER* pOwn = m_AmdImage.AmdUpdateHeaderGet();
    // The order matters: a missing update header is noticed before PatchAreaInit erases the area.
    if (pOwn == nullptr || PatchAreaInit(0) == nullptr)
        return PATCH_AREA_RESULT_REFUSED;
    uint8_t* pStart = CPatchImageBase::P6AreaStartGet(m_pAreaHeader);
    const AMD_UPDATE_HEADER* pChosen = pOwn;
    // Picks the update header with the highest ulVersion, provided that it leaves room for at
    // least one 2048-byte block. A 30-byte header thus needs a limit of 2078. On equal versions
    // the earlier choice stays, which favours the area's own header.
    for (size_t k = 0; k < m_NewAmd.size(); ++k) {
        const AMD_UPDATE_HEADER* pUpd = m_NewAmd[k].AmdUpdateHeaderGet();
        if (pUpd != nullptr && pUpd->ulVersion > pChosen->ulVersion &&
            m_ulAreaLimit >= static_cast<uint32_t>(pUpd->usLength) + AMD_BLOCK_SIZE) {
            pChosen = pUpd;
            g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "", " Use best Amd Update header from Image %d",
                         static_cast<int>(k));
        }
    }
    const uint32_t ulHdrLen = pChosen->usLength;
    memcpy(pStart, pChosen, ulHdrLen);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "Amd Update Header transfered into patch area", "length=%u",
                 ulHdrLen);
    // A header from a file carries that file's block count. The area has not grown, and a later
    // scan computes the limit from this field, so the area's own count is put back: 3 stays 3 even
    // if the file says 10.
    if (pChosen != pOwn) {
        AMD_UPDATE_HEADER* pCopy = reinterpret_cast<AMD_UPDATE_HEADER*>(pStart);
        pCopy->usNumOf2kbBlocks = pOwn->usNumOf2kbBlocks;
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "", "usNumOf2kbBlocks patched back to %d",
                     static_cast<int>(pOwn->usNumOf2kbBlocks));
    }
    // The limit includes the update header, so counting starts behind it. With a limit of 6170 and
    // a 26-byte header, three patches of 2048 bytes end exactly at the limit; the first that does
    // not fit ends the loop.
    uint64_t ullPos = ulHdrLen;
    for (const CPatchSingleAmd& e : newList) {
        if (ullPos + e.TotalSizeGet() > m_ulAreaLimit)
            break;
        memcpy(pStart + ullPos, e.DataGet(), e.TotalSizeGet());
        ullPos += e.TotalSizeGet();
        e.TrcOutHeader(TRC_LEVEL_VERBOSE, "AMD patch transfered into patch area");
    }
    PatchAreaClose();
    return PATCH_AREA_RESULT_OK;
}

uint32_t CPatchAreaHome::NewAmdPatchesInsert(std::vector<unsigned int>& signatures, uint32_t ulNbDevId, uint8_t ucNbRev,
                                             uint32_t ulHubDevId, uint8_t ucHubRev)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Enter", "", "signatures=%u", static_cast<unsigned>(signatures.size()));
    uint32_t ret = PATCH_AREA_RESULT_REFUSED;
    // Tested as in the Intel variant: no header means no usable kind, and Intel areas are refused.
    const uint32_t ulKind = m_pAreaHeader != nullptr ? m_ulPatchID : PATCH_AREA_NONE;
    if (ulKind == P6_PATCH_AMD_FIXED || ulKind == P6_PATCH_AMD_EXTENDED)
        ret = NewAmdPatchesMixTogether(signatures, ulNbDevId, ucNbRev, ulHubDevId, ucHubRev);
    else
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", " - Unknown patch area with PatchId 0x%x", m_ulPatchID);
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Leave", "", "ret=0x%x", ret);
    return ret;
}

// Writes the given list as it stands, without comparing revisions. If no area was found, a new one
// is allocated that is large enough for all entries; in an existing area its limit applies and
// entries may be left out.
void CPatchAreaHome::ModifiedIntelPatchesFillIn(CPatchSingleIntelList& list)
{
    uint64_t ullTotal = 0;
    for (const CPatchSingleIntel& e : list)
        ullTotal += e.TotalSizeGet();
    // The cap is the largest length PatchAreaInit can still take: 0xFFFFFFEF plus the 16-byte
    // header is 0xFFFFFFFF.
    if (PatchAreaInit(static_cast<uint32_t>(std::min<uint64_t>(ullTotal, 0xFFFFFFEFull))) == nullptr)
        return;
    IntelListWrite(list);
    PatchAreaClose();
}

// Writes the area without its P6 header, taking the limit as the length, so filler behind the last
// patch is included. An existing file is replaced, and after a write error a partial file may
// remain.
bool CPatchAreaHome::BodyWriteOut(PCTSTR path)
{
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Enter", "", "file='%s'", path != nullptr ? path : "");
    if (m_pAreaHeader == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "There is no patch area", "%s", "");
        return false;
    }
    FILE* fp = nullptr;
    if (path == nullptr || _tfopen_s(&fp, path, "wb") != 0 || fp == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "_tfopen_s failed", "err=%d, fp=%p", errno,
                     static_cast<void*>(fp));
        return false;
    }
    const uint8_t* pData = reinterpret_cast<uint8_t*>(m_pAreaHeader) + P6_HEADER_SIZE;
    // With a limit of 0 nothing is written and an empty file counts as success.
    const size_t nWritten = m_ulAreaLimit != 0 ? fwrite(pData, 1, m_ulAreaLimit, fp) : 0;
    // Buffered data may reach the disk as late as fclose, so its result is part of the success
    // test. Closing before the test also releases the handle on both paths.
    const bool fClosed = fclose(fp) == 0;
    if (nWritten != m_ulAreaLimit || !fClosed) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "Write error in file", "nWritten=%lu, towrite=%lu",
                     static_cast<unsigned long>(nWritten), static_cast<unsigned long>(m_ulAreaLimit));
        return false;
    }
    return true;
}
