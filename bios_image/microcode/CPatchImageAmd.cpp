/*
 * Reads AMD patch areas from memory or from a file and answers which of their patches fits a given
 * processor. Both ways in pass a candidate through AreaCheck, which validates the headers and
 * works out the size, and then AreaTake, which copies the body, builds the equivalence table and
 * walks the patch data. The walk records a header and an offset per entry. Searches by date use
 * those recorded headers, while the stepping checks cut the entry out of the body again and verify
 * its checksum anew. An image has to be read successfully before its entries can be queried.
 */
#include "CPatchImageAmd.h"

#include <cerrno>
#include <new>

#include "CZoltTrace.h"

using microcode::Dword;
using microcode::DwordSum;

namespace {

const char kSig[] = "CPatchImageAmd";
const char kSingleSig[] = "CPatchSingleAmd";

// Sums the data part of a block as dwords. There is no length parameter, so the caller must have
// made sure that a full AMD_BLOCK_SIZE is readable; Assign and IsChecked both test that first.
uint32_t PatchDataSum(const uint8_t* pBlock)
{
    return DwordSum(pBlock + AMD_PATCH_DATA_OFFSET, AMD_PATCH_DATA_DWORDS * 4);
}

}  // namespace

CPatchSingleAmd::CPatchSingleAmd() : m_pData(nullptr), m_ulDatasize(0) {}

// Delegates to the default constructor first because the assignment calls Empty, which would
// otherwise delete an uninitialised pointer.
CPatchSingleAmd::CPatchSingleAmd(const CPatchSingleAmd& other) : CPatchSingleAmd() { *this = other; }

// Makes a deep copy, as each entry frees its own buffer. If the allocation fails, the target is
// left empty instead of throwing, so a caller that depends on the copy has to test for that.
CPatchSingleAmd& CPatchSingleAmd::operator=(const CPatchSingleAmd& other)
{
    if (&other != this) {
        Empty();
        if (other.m_pData != nullptr) {
            m_pData = new (std::nothrow) uint8_t[other.m_ulDatasize];
            if (m_pData != nullptr) {
                memcpy(m_pData, other.m_pData, other.m_ulDatasize);
                m_ulDatasize = other.m_ulDatasize;
            }
        }
    }
    return *this;
}

CPatchSingleAmd::~CPatchSingleAmd() { Empty(); }

void CPatchSingleAmd::Empty()
{
    delete[] m_pData;
    m_pData = nullptr;
    m_ulDatasize = 0;
}

// Yields null for an entry shorter than a header. This happens not just for an empty entry but
// also for a short filler run, so the result must be tested.
const AMD_MICROCODE_PATCH_HEADER* CPatchSingleAmd::HeaderGet() const
{
    return m_ulDatasize >= AMD_PATCH_HEADER_SIZE ? reinterpret_cast<const AMD_MICROCODE_PATCH_HEADER*>(m_pData)
                                                 : nullptr;
}

// Cuts one entry out of the patch data: either a run of filler dwords or one whole block with a
// valid checksum. On any failure the entry stays empty, which callers take as the end of the
// usable data. pAddress must not point into this entry's own buffer, since Empty frees that before
// anything is read.
CPatchSingleAmd& CPatchSingleAmd::Assign(const uint8_t* pAddress, uint32_t ulLimit)
{
    Empty();
    if (pAddress == nullptr)
        return *this;
    uint32_t ulRun = 0;
    // The run stops at the limit, at one block size or at the first other dword. With a limit of
    // 10 and nothing but filler, ulRun goes 4, 8 and stops because 8 + 4 exceeds 10, so 8 bytes
    // are taken. Longer filler is split into several entries of at most one block.
    while (ulRun + 4 <= ulLimit && ulRun < AMD_BLOCK_SIZE && Dword(pAddress + ulRun) == AMD_FILLER_DWORD)
        ulRun += 4;
    uint32_t ulTake = ulRun;
    // No leading filler, so this must be a real patch, which needs a full block. Filler runs skip
    // the size and checksum tests, as they carry no checksum.
    if (ulRun == 0) {
        if (ulLimit < AMD_BLOCK_SIZE) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSingleSig, "Error", "", " Block size(0x%x) exceeds area limit(0x%x)",
                         AMD_BLOCK_SIZE, ulLimit);
            return *this;
        }
        AMD_MICROCODE_PATCH_HEADER hdr;
        // Copied out rather than cast, so the source address needs no particular alignment.
        memcpy(&hdr, pAddress, sizeof(hdr));
        const uint32_t sum = PatchDataSum(pAddress);
        if (sum != hdr.ulMicrocodePatchDataChkSum) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSingleSig, "Error", "",
                         " Checksum invalid! Calculated:0x%8.8lx , Header:0x%8.8lx", static_cast<unsigned long>(sum),
                         static_cast<unsigned long>(hdr.ulMicrocodePatchDataChkSum));
            return *this;
        }
        ulTake = AMD_BLOCK_SIZE;
    }
    m_pData = new (std::nothrow) uint8_t[ulTake];
    if (m_pData != nullptr) {
        memcpy(m_pData, pAddress, ulTake);
        m_ulDatasize = ulTake;
    }
    return *this;
}

// Two filler dwords at the start are enough to count as filler. A run of a single dword, 4 bytes,
// does not qualify and is treated as a broken entry by the walk.
bool CPatchSingleAmd::AmdIsBrxDummy() const
{
    return m_ulDatasize >= 8 && Dword(m_pData) == AMD_FILLER_DWORD && Dword(m_pData + 4) == AMD_FILLER_DWORD;
}

// The size test comes first because both PatchDataSum and the header access below rely on a full
// block. It also rejects filler runs shorter than a block.
bool CPatchSingleAmd::IsChecked() const
{
    if (m_pData == nullptr || m_ulDatasize < AMD_BLOCK_SIZE)
        return false;
    const uint32_t sum = PatchDataSum(m_pData);
    const uint32_t ulHdr = HeaderGet()->ulMicrocodePatchDataChkSum;
    if (sum != ulHdr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSingleSig, "Error", "",
                     " Checksum invalid! Calculated:0x%8.8lx , Header:0x%8.8lx", static_cast<unsigned long>(sum),
                     static_cast<unsigned long>(ulHdr));
        return false;
    }
    return true;
}

// Three tests must all pass: processor revision, northbridge and HyperTransport hub. The table
// must end with an entry whose installed id is 0, since the loop has no other bound; a null table
// is allowed and leaves the direct comparison as the sole way to match.
bool CPatchSingleAmd::SignatureCheck(uint16_t usRevisionId, const AMD_EQUIV_TABLE_ENTRY* pEquivTable,
                                     uint32_t ulNbDevId, uint8_t ucNbRev, uint32_t ulHubDevId, uint8_t ucHubRev) const
{
    const AMD_MICROCODE_PATCH_HEADER* pHdr = HeaderGet();
    if (pHdr == nullptr)
        return false;
    const void* pvTable = static_cast<const void*>(pEquivTable);
    if (pHdr->usProcessorRevisionId == usRevisionId) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSingleSig, "Internal", "",
                     " Processor revision check with equivalent table for 0x%x passed, pEquivTable = %p", usRevisionId,
                     pvTable);
    } else if (pEquivTable == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSingleSig, "Error", "",
                     " Processor revision check without equivalent table for 0x%x failed, pEquivTable = %p",
                     usRevisionId, pvTable);
        return false;
    } else {
        bool fFound = false;
        // Both ids of an entry must fit. For processor 0x1020 and a patch for 0x1000, the entry
        // (0x1020, 0x1000) passes, while (0x1020, 0x1010) is skipped and the search goes on, so
        // one installed id may appear with several equivalents.
        for (int i = 0; pEquivTable[i].usInstalledProcessorRevisionId != 0; ++i) {
            if (pEquivTable[i].usInstalledProcessorRevisionId == usRevisionId &&
                pEquivTable[i].usEquivalentProcessorRevisionId == pHdr->usProcessorRevisionId) {
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSingleSig, "Internal", "",
                             " Processor revision check for 0x%x passed at pEquivTable[%d]", usRevisionId, i);
                g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSingleSig, "Internal", "",
                             " Processor revision check for 0x%x passed, pEquivTable = %p", usRevisionId, pvTable);
                fFound = true;
                break;
            }
        }
        if (!fFound) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSingleSig, "Error", "",
                         " Processor revision check for 0x%x failed, pEquivTable = %p", usRevisionId, pvTable);
            return false;
        }
    }
    // Device id and revision both 0 mean that the patch is not tied to a northbridge. If just one
    // of them is 0, this does not apply and both values must equal those of the system. The hub
    // test below follows the same rule.
    if ((pHdr->ulNorthbridgeDeviceId == 0 && pHdr->ucNorthbridgeRevision == 0) ||
        (pHdr->ulNorthbridgeDeviceId == ulNbDevId && pHdr->ucNorthbridgeRevision == ucNbRev)) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSingleSig, "Internal", " Northbridge check passed",
                     " Patch Northbridge Id = 0x%x, Patch Northbridge Revision = 0x%x", pHdr->ulNorthbridgeDeviceId,
                     pHdr->ucNorthbridgeRevision);
    } else {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSingleSig, "Error", " Northbridge check failed",
                     " System Northbridge ID = 0x%x, Patch Northbridge ID = 0x%x, System Northbridge Revision = 0x%x, "
                     "Patch Northbridge Revision = 0x%x",
                     ulNbDevId, pHdr->ulNorthbridgeDeviceId, ucNbRev, pHdr->ucNorthbridgeRevision);
        return false;
    }
    if ((pHdr->ulHypertransportHubDeviceId == 0 && pHdr->ucHypertransportHubRevision == 0) ||
        (pHdr->ulHypertransportHubDeviceId == ulHubDevId && pHdr->ucHypertransportHubRevision == ucHubRev)) {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSingleSig, "Internal", " Hypertransport check passed",
                     " Patch Hypertransport Id = 0x%x, Patch Hypertransport Revision = 0x%x",
                     pHdr->ulHypertransportHubDeviceId, pHdr->ucHypertransportHubRevision);
    } else {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSingleSig, "Error", " Hypertransport check failed",
                     " System Hypertransport ID = 0x%x, Patch Hypertransport ID = 0x%x, System Hypertransport Revision "
                     "= 0x%x, Patch Hypertransport Revision = 0x%x",
                     ulHubDevId, pHdr->ulHypertransportHubDeviceId, ucHubRev, pHdr->ucHypertransportHubRevision);
        return false;
    }
    return true;
}

// Returns 0 when there is no header, so 0 must not be read as a real date.
time_t CPatchSingleAmd::HeaderDate() const
{
    const AMD_MICROCODE_PATCH_HEADER* pHdr = HeaderGet();
    return pHdr == nullptr ? 0 : CPatchImageAmd::UlDate(pHdr->ulDateCode);
}

void CPatchSingleAmd::TrcOutHeader(uint32_t level, PCTSTR text) const { TrcOutHeader(level, text, HeaderGet()); }

void CPatchSingleAmd::TrcOutHeader(uint32_t level, PCTSTR text, const AMD_MICROCODE_PATCH_HEADER* h)
{
    // Leaves before any text is built when the level is switched off, which spares the formatting
    // of all the fields.
    if (h == nullptr || !g_trc.CheckEnabledNLevel(level))
        return;
    CString cs;
    CString csLine;
    auto add32 = [&](const char* pszName, uint32_t v) {
        csLine.Format("\n%-29s= %8.8lx", pszName, static_cast<unsigned long>(v));
        cs += csLine;
    };
    auto add16 = [&](const char* pszName, uint16_t v) {
        csLine.Format("\n%-29s= %2.2x", pszName, v);
        cs += csLine;
    };
    auto add8 = [&](const char* pszName, uint8_t v) {
        csLine.Format("\n%-29s= %x", pszName, v);
        cs += csLine;
    };
    add32("ulDateCode", h->ulDateCode);
    add32("ulPatchId", h->ulPatchId);
    add16("usMicrocodePatchDataId", h->usMicrocodePatchDataId);
    add8("ucMicrocodePatchDataLength", h->ucMicrocodePatchDataLength);
    add8("ucInitializationFlag", h->ucInitializationFlag);
    add32("ulMicrocodePatchDataChkSum", h->ulMicrocodePatchDataChkSum);
    add32("ulNorthbridgeDeviceId", h->ulNorthbridgeDeviceId);
    add32("ulHypertransportHubDeviceId", h->ulHypertransportHubDeviceId);
    add16("usProcessorRevisionId", h->usProcessorRevisionId);
    add8("ucHypertransportHubRevision", h->ucHypertransportHubRevision);
    add8("ucNorthbridgeRevision", h->ucNorthbridgeRevision);
    add8("ucBiosApiRevision", h->ucBiosApiRevision);
    csLine.Format("\n%-29s= %x %x %x", "ucReserved1", h->ucReserved1[0], h->ucReserved1[1], h->ucReserved1[2]);
    cs += csLine;
    for (int i = 0; i < 8; ++i) {
        char szName[32];
        snprintf(szName, sizeof(szName), "ulMatchRegister%d", i);
        add32(szName, h->ulMatchRegister[i]);
    }
    // The text goes through "%s" so that nothing in it is taken as a format specification.
    g_trc.OutTV2(level, kSingleSig, text, "", "%s", static_cast<const char*>(cs));
}

CPatchImageAmd::CPatchImageAmd() : m_ulUpdateHeaderLength(0)
{
    // Tells the base class how large one recorded header is; AmdHeaderGet casts the recorded bytes
    // back to this header type.
    m_ulEntrySize = AMD_PATCH_HEADER_SIZE;
    // One zeroed entry is the terminator. The table is never left without it, because
    // CheckStepping passes its data pointer to a loop that stops at nothing else.
    m_EquivTable.resize(1);
}

CPatchImageAmd::CPatchImageAmd(const CPatchImageAmd& other)
    : CPatchImageBase(other), m_ulUpdateHeaderLength(other.m_ulUpdateHeaderLength), m_EquivTable(other.m_EquivTable)
{
}

CPatchImageAmd& CPatchImageAmd::operator=(const CPatchImageAmd& other)
{
    if (&other != this) {
        CPatchImageBase::operator=(other);
        m_ulUpdateHeaderLength = other.m_ulUpdateHeaderLength;
        m_EquivTable = other.m_EquivTable;
    }
    return *this;
}

// Besides the entries this also drops state that some callers still need: AmdImportNChk saves
// m_fFromFile and the last error around its calls and puts them back.
void CPatchImageAmd::Invalidate()
{
    BaseInvalidate();
    m_ulUpdateHeaderLength = 0;
    m_EquivTable.assign(1, AMD_EQUIV_TABLE_ENTRY{0, 0});
}

bool CPatchImageAmd::IsAmdKind() const
{
    return m_Header.P6PatchID == P6_PATCH_AMD_FIXED || m_Header.P6PatchID == P6_PATCH_AMD_EXTENDED;
}

// Validates the area at p without changing the image, and sets ulLimit only on success. The caller
// must have matched the signature and made sure that P6_HEADER_SIZE bytes are readable, because
// the header is read before ulAvail is looked at. fQuietSize suppresses just the two size
// warnings, for the import, where a chance signature match near the end of the buffer is nothing
// unusual.
bool CPatchImageAmd::AreaCheck(const uint8_t* p, uint32_t ulAvail, uint32_t& ulLimit, bool fQuietSize)
{
    P6PATCH_HEADER hdr;
    memcpy(&hdr, p, sizeof(hdr));
    // The header's own checksum byte is part of the sum, so an intact header adds up to 0.
    if (microcode::ByteSum(p, P6_HEADER_SIZE) != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", " - invalid checksum for header at %p",
                     static_cast<const void*>(p));
        return false;
    }
    if (hdr.P6CPUID == P6_CPUID_INTEL) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", " - Intel patch area found by Amd class ... error", "%s", "");
        return false;
    }
    if (hdr.P6CPUID != P6_CPUID_AMD) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", " - Unknown patch area 0x%x found!", hdr.P6CPUID);
        return false;
    }
    if (hdr.P6PatchID != P6_PATCH_AMD_FIXED && hdr.P6PatchID != P6_PATCH_AMD_EXTENDED) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", " - Unknown patch area id 0x%x found!", hdr.P6PatchID);
        return false;
    }
    // The update header is read directly behind the P6 header, so an embedded
    // block would be taken for it and misplaced by a rewrite.
    if (hdr.P6PatchID == P6_PATCH_AMD_EXTENDED && hdr.PhoenixEmbededBlockSize != 0) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", " - AMD_EXTENDED area with embedded block not supported",
                     "PhoenixEmbededBlockSize=%lu", static_cast<unsigned long>(hdr.PhoenixEmbededBlockSize));
        return false;
    }
    if (ulAvail < P6_HEADER_SIZE + sizeof(AMD_UPDATE_HEADER)) {
        if (!fQuietSize)
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", " - AMD update header does not fit into the block",
                         "available=%lu", static_cast<unsigned long>(ulAvail));
        return false;
    }
    AMD_UPDATE_HEADER upd;
    memcpy(&upd, p + P6_HEADER_SIZE, sizeof(upd));
    if (upd.ucRevision != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", " - unsupported AMD Update header revision%p",
                     static_cast<const void*>(p + P6_HEADER_SIZE));
        return false;
    }
    // A shorter length would place the patch data inside the update header itself, and AreaTake
    // relies on the body holding at least that header.
    if (upd.usLength < sizeof(AMD_UPDATE_HEADER)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", " - invalid AMD Update header length", "usLength=%u",
                     upd.usLength);
        return false;
    }
    // The limit counts from behind the P6 header: the update header with its table, plus the
    // blocks. With usLength 0x100 and 3 blocks it is 3 * AMD_BLOCK_SIZE + 0x100. The 64-bit
    // arithmetic keeps the product and the sum in the next test from wrapping.
    const uint64_t ullLimit = static_cast<uint64_t>(upd.usNumOf2kbBlocks) * AMD_BLOCK_SIZE + upd.usLength;
    if (P6_HEADER_SIZE + ullLimit > ulAvail) {
        if (!fQuietSize)
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", " - AMD patch area does not fit into the block",
                         "limit=%lu, available=%lu", static_cast<unsigned long>(ullLimit),
                         static_cast<unsigned long>(ulAvail));
        return false;
    }
    ulLimit = static_cast<uint32_t>(ullLimit);
    return true;
}

// Takes over an area that AreaCheck has accepted, with the limit it returned. On failure the
// header and perhaps the body are already replaced, so both callers clean up afterwards.
bool CPatchImageAmd::AreaTake(const uint8_t* p, uint32_t ulLimit, bool fEmptyWalkTaken)
{
    memcpy(&m_Header, p, sizeof(m_Header));
    if (!BodyCopy(p + P6_HEADER_SIZE, ulLimit)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Exception", " Couldn't allocate memory for m_pBody", "m_ulBody=%lu",
                     static_cast<unsigned long>(ulLimit));
        m_ulLastError = PATCH_ERR_ALLOCATION;
        return false;
    }
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", " - patch image body successfully copied!", "%s", "");
    // Cannot be null here: the limit includes usLength, which AreaCheck has found to be at least
    // the size of the update header.
    const AMD_UPDATE_HEADER* pUpd = AmdUpdateHeaderGet();
    m_ulUpdateHeaderLength = pUpd->usLength;
    // The equivalence table, bounded by the update header's length.
    m_EquivTable.clear();
    for (uint32_t ofs = sizeof(AMD_UPDATE_HEADER); ofs + sizeof(AMD_EQUIV_TABLE_ENTRY) <= m_ulUpdateHeaderLength;
         ofs += sizeof(AMD_EQUIV_TABLE_ENTRY)) {
        AMD_EQUIV_TABLE_ENTRY e;
        memcpy(&e, m_pBody + ofs, sizeof(e));
        if (e.usInstalledProcessorRevisionId == 0)
            break;
        m_EquivTable.push_back(e);
    }
    // Added even if the loop ended at the length limit without meeting a zero entry. A table
    // filled with two entries therefore becomes three here.
    m_EquivTable.push_back(AMD_EQUIV_TABLE_ENTRY{0, 0});
    RecordedClear();
    // A failed walk that recorded nothing is an empty area for a read, but not
    // an area that the import may stop at.
    const bool fWalk = AmdGetNChkHeaders();
    return fWalk || (fEmptyWalkTaken && m_ulCount == 0);
}

// Walks the patch data from entry to entry and records them. It returns true when it reaches the
// end or data that Assign rejects, keeping what was found up to there; it returns false for an
// entry that is neither filler nor a checked block.
bool CPatchImageAmd::AmdGetNChkHeaders()
{
    const uint8_t* pFirst = PatchDataGet();
    const uint32_t ulSize = PatchDataSizeGet();
    CPatchSingleAmd entry;
    uint32_t ofs = 0;
    while (ofs < ulSize) {
        entry.Assign(pFirst + ofs, ulSize - ofs);
        // Assign leaves the entry empty for a wrong checksum as well as for a remainder shorter
        // than a block, so either one ends the walk here without making it fail.
        if (entry.IsEmpty()) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", " empty patch area, break", "ofs=0x%x", ofs);
            break;
        }
        if (entry.AmdIsBrxDummy()) {
            // A filler run may be shorter than a header, so a header full of 0xFF is recorded in
            // its place. That keeps the index and offset of the slot, and AmdFindDummy can look
            // for it by date and patch id.
            uint8_t abFiller[AMD_PATCH_HEADER_SIZE];
            memset(abFiller, 0xFF, sizeof(abFiller));
            // In practice a lone filler dword ends up in the next branch: its 4 bytes are too few
            // for filler and for a header.
            Record(abFiller, sizeof(abFiller), ofs);
        } else if (entry.HeaderGet() == nullptr || !entry.IsChecked()) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", " problem in header %d", static_cast<int>(m_ulCount));
            return false;
        } else {
            Record(entry.HeaderGet(), AMD_PATCH_HEADER_SIZE, ofs);
        }
        // A filler run moves the offset by its own length, so a patch after 16 filler bytes is
        // looked for at offset 16 and not at the next block boundary.
        ofs += entry.TotalSizeGet();
        m_ulWalkEnd = ofs;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Internal", "", " %d AMD_UPDATE_HEADER found", static_cast<int>(m_ulCount));
    return true;
}

// Reads an area that starts exactly at the given address, unlike AmdImportNChk, which searches for
// one. An area without a single recorded entry is accepted, so a BIOS area that is still empty can
// be used.
bool CPatchImageAmd::ReadNChk(uint8_t* area, uint32_t ulAvail)
{
    Invalidate();
    if (area == nullptr || ulAvail < P6_HEADER_SIZE)
        return false;
    memcpy(&m_Header, area, sizeof(m_Header));
    if (m_Header.P6Signum != P6_SIGNUM)
        return false;
    uint32_t ulLimit = 0;
    if (!AreaCheck(area, ulAvail, ulLimit, false))
        return false;
    m_fFromFile = false;
    m_fImageOK = AreaTake(area, ulLimit, true);
    if (!m_fImageOK)
        Invalidate();
    return m_fImageOK;
}

// Searches the buffer for the first area of the wanted CPU family and takes it. A rejected
// candidate does not end the search; only an allocation failure does, since further candidates
// would probably meet the same shortage.
bool CPatchImageAmd::AmdImportNChk(uint8_t* buffer, uint32_t length, uint8_t family)
{
    const bool fFromFile = m_fFromFile;
    Invalidate();
    m_fFromFile = fFromFile;
    if (buffer == nullptr || length == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", " - Error no body data", "%s", "");
        m_ulLastError = PATCH_ERR_NO_DATA;
        return false;
    }
    bool fAccepted = false;
    for (uint32_t p = 0; p + 4 <= length && !fAccepted; ++p) {
        // Comparing one byte first avoids assembling a dword at nearly every position. The minimum
        // remainder must not be smaller than P6_HEADER_SIZE, because AreaCheck reads that much
        // unasked.
        if (buffer[p] != P6_SIGNUM_FIRST_BYTE || Dword(buffer + p) != P6_SIGNUM ||
            length - p < AMD_IMPORT_MIN_REMAINING)
            continue;
        uint32_t ulLimit = 0;
        if (!AreaCheck(buffer + p, length - p, ulLimit, true))
            continue;
        // Safe to index only after AreaCheck, which has confirmed that the update header lies
        // inside the buffer.
        const uint8_t ucFamily = buffer[p + P6_HEADER_SIZE + offsetof(AMD_UPDATE_HEADER, ucCpuFamily)];
        if (ucFamily != family) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", " - Amd CPU family 0x%x found, but 0x%x desired", ucFamily,
                         family);
            continue;
        }
        if (AreaTake(buffer + p, ulLimit, false)) {
            fAccepted = true;
        } else {
            if (m_ulLastError == PATCH_ERR_ALLOCATION) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", " - Allocation Error", "%s", "");
                break;
            }
            // Drops what the failed AreaTake left behind before the search moves on to the next
            // byte.
            BodyAdopt(nullptr, 0);
            RecordedClear();
        }
    }
    if (!fAccepted) {
        // The error code is saved because Invalidate would lose it, and the caller needs it to
        // tell an allocation failure from a buffer without a suitable area.
        const uint32_t ulError = m_ulLastError;
        Invalidate();
        m_fFromFile = fFromFile;
        m_ulLastError = ulError;
    }
    m_fImageOK = fAccepted;
    return fAccepted;
}

// Loads the whole file into memory and leaves the search to AmdImportNChk. The file is closed
// again on each path after a successful open, and an empty file fails in the import with
// PATCH_ERR_NO_DATA.
bool CPatchImageAmd::AmdOpenNChk(PCTSTR file, uint8_t family)
{
    Invalidate();
    m_fFromFile = true;
    g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Internal", "", ": try to open %s ... ", file != nullptr ? file : "");
    if (file == nullptr || *file == '\0' || _tfopen_s(&m_fp, file, "rb") != 0 || m_fp == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "File Open Error", "err=%d", errno);
        m_ulLastError = PATCH_ERR_FILE;
        return false;
    }
    g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Internal", "", "OK");
    uint32_t ulSize = 0;
    if (!microcode::FileSizeGet(m_fp, ulSize)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", " Read error reading %s (file size: err=%d)", file, errno);
        m_ulLastError = PATCH_ERR_FILE;
        FileClose();
        return false;
    }
    // Widened before adding 1, so that the sum does not wrap in 32 bits where size_t is larger.
    uint8_t* pBuf = new (std::nothrow) uint8_t[static_cast<size_t>(ulSize) + 1];
    if (pBuf == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", ": couldn't allocate 0x%x bytes", ulSize + 1);
        m_ulLastError = PATCH_ERR_ALLOCATION;
        FileClose();
        return false;
    }
    // Asks for one byte more than the file size to notice a file that has grown. With a size of
    // 100, a result of 100 is right, 101 means more data than measured and less means a short
    // read.
    const size_t nRead = fread(pBuf, 1, static_cast<size_t>(ulSize) + 1, m_fp);
    bool ret = false;
    if (nRead != ulSize) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "",
                     " Read error reading %s (0x%x bytes requested, 0x%x bytes read), ", file, ulSize,
                     static_cast<unsigned>(nRead));
        m_ulLastError = PATCH_ERR_FILE;
    } else {
        FILE* fp = m_fp;
        m_fp = nullptr;  // the import starts with Invalidate
        ret = AmdImportNChk(pBuf, ulSize, family);
        m_fp = fp;
        // Set after the import, which invalidates the image at its start.
        if (ret)
            m_csFileName = file;
    }
    delete[] pBuf;
    FileClose();
    m_fImageOK = ret;
    return ret;
}

// Cuts the entry out of the body again, including the checksum test in Assign. A filler slot
// returns false although the entry then holds the filler bytes, and without a usable image the
// entry is left as it was, so its contents count only when the result is true.
bool CPatchImageAmd::GetAt(uint32_t index, CPatchSingleAmd& entry) const
{
    if (!IsAmdKind() || m_pBody == nullptr)
        return false;
    if (index >= m_Offsets.size()) {
        entry.Empty();
        return false;
    }
    const uint32_t ofs = m_Offsets[index];
    const uint32_t ulSize = PatchDataSizeGet();
    if (ofs >= ulSize) {
        entry.Empty();
        return false;
    }
    entry.Assign(PatchDataGet() + ofs, ulSize - ofs);
    return !entry.IsEmpty() && !entry.AmdIsBrxDummy() && entry.HeaderGet() != nullptr;
}

// Reads the header copy recorded by the walk, not the body. Filler slots therefore deliver their
// 0xFF header, where GetAt returns false.
const AMD_MICROCODE_PATCH_HEADER* CPatchImageAmd::AmdHeaderGet(uint32_t index) const
{
    if (!IsAmdKind())
        return nullptr;
    return reinterpret_cast<const AMD_MICROCODE_PATCH_HEADER*>(RecordedGet(index));
}

// Filler slots fail in GetAt and never reach the signature test. The overloads differ in the width
// of the second argument: a uint16_t is taken as a revision id, a uint32_t as a signature, and a
// plain int is ambiguous.
bool CPatchImageAmd::CheckStepping(uint32_t index, uint16_t usRevisionId, uint32_t ulNbDevId, uint8_t ucNbRev,
                                   uint32_t ulHubDevId, uint8_t ucHubRev) const
{
    if (!IsAmdKind()) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", " Unsupported Patchimage PatchId 0x%x",
                     m_Header.P6PatchID);
        return false;
    }
    if (index >= m_ulCount)
        return false;
    CPatchSingleAmd entry;
    return GetAt(index, entry) &&
           entry.SignatureCheck(usRevisionId, m_EquivTable.data(), ulNbDevId, ucNbRev, ulHubDevId, ucHubRev);
}

bool CPatchImageAmd::CheckStepping(uint32_t index, uint32_t ulSignature, uint32_t ulNbDevId, uint8_t ucNbRev,
                                   uint32_t ulHubDevId, uint8_t ucHubRev) const
{
    // The converted value has to be a uint16_t; a 32-bit one would select this same overload again
    // and recurse without end.
    return CheckStepping(index, AmdRevisionIdOf(ulSignature), ulNbDevId, ucNbRev, ulHubDevId, ucHubRev);
}

// Returns the first match from ulStart on, so passing the last hit plus 1 continues a search. Each
// step copies the entry and sums its data again, which makes this costlier than the searches over
// recorded headers.
uint32_t CPatchImageAmd::FindStepping(uint16_t usRevisionId, uint32_t ulNbDevId, uint8_t ucNbRev, uint32_t ulHubDevId,
                                      uint8_t ucHubRev, uint32_t ulStart) const
{
    if (!IsAmdKind()) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", " Unsupported Patchimage PatchId 0x%x",
                     m_Header.P6PatchID);
        return 0xFFFFFFFF;
    }
    for (uint32_t i = ulStart; i < m_ulCount; ++i)
        if (CheckStepping(i, usRevisionId, ulNbDevId, ucNbRev, ulHubDevId, ucHubRev))
            return i;
    return 0xFFFFFFFF;
}

uint32_t CPatchImageAmd::FindStepping(uint32_t ulSignature, uint32_t ulNbDevId, uint8_t ucNbRev, uint32_t ulHubDevId,
                                      uint8_t ucHubRev, uint32_t ulStart) const
{
    return FindStepping(AmdRevisionIdOf(ulSignature), ulNbDevId, ucNbRev, ulHubDevId, ucHubRev, ulStart);
}

// Depends on the kind of this image alone; apart from the null test, nothing in the given header
// is examined.
bool CPatchImageAmd::AmdHeaderApprove(const AMD_MICROCODE_PATCH_HEADER* header) const
{
    if (header == nullptr)
        return false;
    if (!IsAmdKind()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "Unknown patch area header", "version=%x", m_Header.P6PatchID);
        return false;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Internal", "BIOS can handle patch", "%s", "");
    return true;
}

// Returns -1 if a is newer, 1 if b is newer and 0 for equal dates. With a from 2010 and b from
// 2008, tb < ta gives -1. Neither pointer may be null.
int CPatchImageAmd::AmdChkNewer(const AMD_MICROCODE_PATCH_HEADER* a, const AMD_MICROCODE_PATCH_HEADER* b)
{
    const time_t ta = UlDate(a->ulDateCode);
    const time_t tb = UlDate(b->ulDateCode);
    if (tb < ta)
        return -1;
    if (tb > ta)
        return 1;
    return 0;
}

time_t CPatchImageAmd::UlDate(uint32_t ulDate) { return microcode::BcdDateToTime(ulDate); }

// Finds the first slot that a new patch could take without displacing one, judged by the date and
// patch id of the recorded header.
uint32_t CPatchImageAmd::AmdFindDummy() const
{
    if (!IsAmdKind())
        return 0xFFFFFFFF;
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        const AMD_MICROCODE_PATCH_HEADER* pHdr = AmdHeaderGet(i);
        if (pHdr != nullptr && pHdr->ulDateCode == AMD_FILLER_DWORD && pHdr->ulPatchId == AMD_FILLER_DWORD)
            return i;
    }
    return 0xFFFFFFFF;
}

// Filler slots are left out, as they hold no patch that could be old. 0xFFFFFFFF means that no
// real patch was recorded.
uint32_t CPatchImageAmd::AmdFindOldest() const
{
    if (!IsAmdKind())
        return 0xFFFFFFFF;
    uint32_t ulOldest = 0xFFFFFFFF;
    uint32_t ulKey = 0;
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        const AMD_MICROCODE_PATCH_HEADER* pHdr = AmdHeaderGet(i);
        if (pHdr == nullptr || (pHdr->ulDateCode == AMD_FILLER_DWORD && pHdr->ulPatchId == AMD_FILLER_DWORD))
            continue;
        const uint32_t k = microcode::BcdDateKey(pHdr->ulDateCode);
        // ulOldest doubles as the mark that no key has been stored yet. The strict comparison
        // keeps the lowest index on a tie: keys 5, 3, 3 give index 1.
        if (ulOldest == 0xFFFFFFFF || k < ulKey) {
            ulOldest = i;
            ulKey = k;
        }
    }
    return ulOldest;
}

// Offsets count from the start of the patch data. An index equal to the number of entries gives
// the end of the walk, so two full blocks yield 0, AMD_BLOCK_SIZE and 2 * AMD_BLOCK_SIZE for 0, 1
// and 2. Anything beyond yields 0, which is also the offset of the first entry and so is no proof
// of success.
uint32_t CPatchImageAmd::AmdOffsetGet(uint32_t index) const
{
    if (!IsAmdKind())
        return 0;
    if (index < m_Offsets.size())
        return m_Offsets[index];
    return index == m_Offsets.size() ? m_ulWalkEnd : 0;
}

// ulCount is a number of dwords, not bytes. The pointer type selects between this sum and the byte
// sum below.
uint32_t CPatchImageAmd::MkChkSum(const uint32_t* p, uint32_t ulCount)
{
    return DwordSum(reinterpret_cast<const uint8_t*>(p), ulCount * 4);
}

uint8_t CPatchImageAmd::MkChkSum(const uint8_t* p, int nCount)
{
    // A negative count would turn into a huge length in the cast, so it yields 0 like an empty
    // range.
    return nCount > 0 ? microcode::ByteSum(p, static_cast<uint32_t>(nCount)) : 0;
}

const AMD_UPDATE_HEADER* CPatchImageAmd::AmdUpdateHeaderGet() const
{
    return m_pBody != nullptr && m_ulBody >= sizeof(AMD_UPDATE_HEADER)
               ? reinterpret_cast<const AMD_UPDATE_HEADER*>(m_pBody)
               : nullptr;
}

// Points into the image's own body, behind the update header and its table, and is writable even
// through a const image. The pointer is lost once the body is replaced.
uint8_t* CPatchImageAmd::PatchDataGet() const
{
    return m_pBody != nullptr && m_ulUpdateHeaderLength <= m_ulBody ? m_pBody + m_ulUpdateHeaderLength : nullptr;
}

// Uses the same condition as PatchDataGet, so a null pointer goes with size 0 and the walk never
// dereferences it.
uint32_t CPatchImageAmd::PatchDataSizeGet() const
{
    return m_pBody != nullptr && m_ulUpdateHeaderLength <= m_ulBody ? m_ulBody - m_ulUpdateHeaderLength : 0;
}
