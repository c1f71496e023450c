/*
 * Reads Intel patch areas from BIOS image memory, files or caller buffers and answers questions
 * about the updates found. Each read or open path of the image class resets the state, checks
 * sizes and sums, stores the body and, for update kinds, walks it with the static Inspect, which
 * also decides what a single update object holds. The walk leaves recorded headers and body
 * offsets behind, and the find, check and approve methods work on those. GetAt goes back to the
 * body and builds an owned copy, which is needed for the extended signature table. Queries
 * therefore make sense only after a successful read.
 */
#include "CPatchImageIntel.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

#include "CZoltTrace.h"

using microcode::Dword;
using microcode::DwordSum;

namespace {

const char kSig[] = "CPatchImageIntel";
const char kSingleSig[] = "CPatchSingleIntel";
const char kListSig[] = "CPatchSingleIntelList";

// The length of an old-kind patch file by its header: P6LengthGet + 16;
// false when an embedded block larger than the area would wrap it.
bool FileSizeOf(const P6PATCH_HEADER& hdr, uint64_t& ullSize)
{
    // P6LengthGet yields a 32-bit length, so the embedded block is compared with the area first.
    // The caller treats false as a size that cannot match.
    if (P6IsExtendedKind(hdr.P6PatchID) && hdr.PhoenixEmbededBlockSize > static_cast<uint32_t>(hdr.P6Length) * P6_KIB)
        return false;
    // Widened before the addition, so a length close to 4 GiB cannot wrap to a small file size.
    ullSize = static_cast<uint64_t>(CPatchImageBase::P6LengthGet(&hdr)) + P6_HEADER_SIZE;
    return true;
}

// Signatures up to INTEL_MAX_SIGNATURE_WITHOUT_FLAGS match on the signature alone. Above that, the
// header flags and the mask must share a bit: flags 0x12 match mask 0x02 but not mask 0x04, and a
// mask of 0 matches nothing.
bool SigFlagsMatch(uint32_t ulHdrSig, uint32_t ulHdrFlags, uint32_t ulSignature, uint32_t ulMask)
{
    return ulHdrSig == ulSignature && (ulSignature <= INTEL_MAX_SIGNATURE_WITHOUT_FLAGS || (ulHdrFlags & ulMask) != 0);
}

}  // namespace

CPatchSingleIntel::CPatchSingleIntel() : m_pData(nullptr), m_ulDatasize(0) {}

// Delegates to the default constructor first, because the assignment calls Empty, which deletes
// m_pData and so needs it initialised.
CPatchSingleIntel::CPatchSingleIntel(const CPatchSingleIntel& other) : CPatchSingleIntel() { *this = other; }

// Makes a deep copy. When the allocation in Hold fails, the target stays empty and nothing is
// reported, so a caller that depends on the copy has to look at its contents.
CPatchSingleIntel& CPatchSingleIntel::operator=(const CPatchSingleIntel& other)
{
    // Without this test, self-assignment would free the data before copying it.
    if (&other != this) {
        Empty();
        if (other.m_pData != nullptr)
            Hold(other.m_pData, other.m_ulDatasize);
    }
    return *this;
}

CPatchSingleIntel::~CPatchSingleIntel() { Empty(); }

void CPatchSingleIntel::Empty()
{
    delete[] m_pData;
    m_pData = nullptr;
    m_ulDatasize = 0;
}

// Overwrites m_pData without freeing it, so Empty must have run before. The size is set only after
// the copy, which keeps a failed allocation in the empty state of null pointer and size 0.
bool CPatchSingleIntel::Hold(const uint8_t* p, uint32_t ulSize)
{
    m_pData = new (std::nothrow) uint8_t[ulSize];
    if (m_pData == nullptr)
        return false;
    memcpy(m_pData, p, ulSize);
    m_ulDatasize = ulSize;
    return true;
}

// The header is a view into the held buffer, so the pointer dies with the next Empty or Assign.
// Besides an empty object, a held filler run shorter than a header also gives nullptr.
const P6INTEL_HEADER2* CPatchSingleIntel::HeaderGet() const
{
    return m_ulDatasize >= INTEL_HEADER_SIZE ? reinterpret_cast<const P6INTEL_HEADER2*>(m_pData) : nullptr;
}

P6INTEL_HEADER2* CPatchSingleIntel::HeaderGet4Modify()
{
    return m_ulDatasize >= INTEL_HEADER_SIZE ? reinterpret_cast<P6INTEL_HEADER2*>(m_pData) : nullptr;
}

// Decides how many bytes at pAddress form one entry, without storing anything. Result and ulTake
// have to be read together: false means the data is unusable, true with ulTake 0 means a plausible
// header whose checksum is wrong, and true with a nonzero ulTake is a filler run or a verified
// update of that length.
bool CPatchSingleIntel::Inspect(const uint8_t* pAddress, uint32_t ulLimit, uint32_t& ulTake)
{
    ulTake = 0;
    if (pAddress == nullptr)
        return false;
    uint32_t ulRun = 0;
    // Counts whole filler dwords up to INTEL_FILLER_MAX, so longer filler is returned in several
    // pieces by successive calls. With a limit of 10 bytes, all filler, the run ends at 8, because
    // 8 + 4 exceeds the limit.
    while (ulRun + 4 <= ulLimit && ulRun < INTEL_FILLER_MAX && Dword(pAddress + ulRun) == INTEL_FILLER_DWORD)
        ulRun += 4;
    // Filler is taken before the header size test, so a short filler tail at the end of an area is
    // still accepted.
    if (ulRun != 0) {
        ulTake = ulRun;
        return true;
    }
    if (ulLimit < INTEL_HEADER_SIZE) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSingleSig, "Error", "", " Header size(0x%x) exceeds area limit(0x%x)",
                     INTEL_HEADER_SIZE, ulLimit);
        return false;
    }
    P6INTEL_HEADER2 hdr;
    // Copied to a local because the entry may start at any address, where reading the fields in
    // place could be misaligned.
    memcpy(&hdr, pAddress, sizeof(hdr));
    if (hdr.HeaderVersion != 1) {
        g_trc.OutTV2(
            TRC_LEVEL_ERROR, kSingleSig, "Error", "", " not supported: pHdr = 0x%8.8lx, pHdr->HeaderVersion=%d",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pAddress)), static_cast<int>(hdr.HeaderVersion));
        return false;
    }
    // A DataSize of 0 stands for the standard update size, and TotalSize is then ignored.
    // Otherwise TotalSize gives the length.
    uint32_t ulSize = INTEL_STANDARD_UPDATE_SIZE;
    if (hdr.DataSize != 0) {
        // The 48ull makes the sum 64 bits wide. A DataSize of 0xFFFFFFF0 would wrap to 0x20 in 32
        // bits and pass as a tiny update. The limit test has to come before the checksum, which
        // reads all of TotalSize.
        if (hdr.TotalSize > ulLimit || static_cast<uint64_t>(hdr.TotalSize) < hdr.DataSize + 48ull) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSingleSig, "Error", "",
                         " invalid size, Totalsize = %ld, DataSize = %ld, Limit = %ld",
                         static_cast<long>(hdr.TotalSize), static_cast<long>(hdr.DataSize), static_cast<long>(ulLimit));
            return false;
        }
        ulSize = hdr.TotalSize;
    } else if (ulLimit < INTEL_STANDARD_UPDATE_SIZE) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSingleSig, "Error", "",
                     " error: standard patch size exeeds patch area limit of %ld", static_cast<long>(ulLimit));
        return false;
    }
    // The stored checksum is chosen so that all dwords of the update add up to 0 modulo 2^32,
    // hence anything else is an error.
    const uint32_t sum = DwordSum(pAddress, ulSize);
    if (sum != 0) {
        if (hdr.DataSize != 0)
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSingleSig, "Error", "", " invalid checksum 0x%8.8lx in %d bytes",
                         static_cast<unsigned long>(sum), static_cast<int>(ulSize));
        else
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSingleSig, "Error", "", " invalid checksum 0x%8.8lx",
                         static_cast<unsigned long>(sum));
        // ulTake is still 0 here, which is how Assign and the walk learn that there is nothing to
        // hold.
        return true;
    }
    ulTake = ulSize;
    TrcOutHeader(TRC_LEVEL_VERBOSE, "CPatchSingleIntel::Assign", &hdr);
    return true;
}

// Replaces the held data with whatever Inspect accepts at pAddress. The return value is Inspect's
// verdict and not proof that something is held: after a checksum error or a failed allocation it
// can be true while the object is empty. Callers such as GetAt therefore test HeaderGet
// afterwards.
bool CPatchSingleIntel::Assign(const uint8_t* pAddress, uint32_t ulLimit)
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, kSingleSig, "Enter", "", "pData: 0x%08lx, ulLimit: %d",
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(pAddress)), static_cast<int>(ulLimit));
    Empty();
    uint32_t ulTake = 0;
    const bool ret = Inspect(pAddress, ulLimit, ulTake);
    if (ulTake != 0)
        Hold(pAddress, ulTake);
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, kSingleSig, "Leave", "", "ret=%s", MscBoolStr(ret));
    return ret;
}

// Size of the update according to its header, or the held size when there is no version 1 header,
// as with filler.
uint32_t CPatchSingleIntel::TotalSizeGet() const
{
    const P6INTEL_HEADER2* pHdr = HeaderGet();
    if (m_pData == nullptr)
        return 0;
    if (pHdr == nullptr || pHdr->HeaderVersion != 1)
        return m_ulDatasize;
    if (pHdr->DataSize == 0)
        return INTEL_STANDARD_UPDATE_SIZE;
    // A TotalSize too small for header plus data is raised to that minimum: DataSize 100 with
    // TotalSize 120 gives 148.
    const uint64_t ullMin = pHdr->DataSize + 48ull;
    return static_cast<uint32_t>(pHdr->TotalSize < ullMin ? ullMin : pHdr->TotalSize);
}

// The extended table follows the update data directly. It exists only when TotalSize leaves room
// for its fixed part behind header and data, so an update with DataSize 0 has none.
const P6INTEL_EXT_SIG_TABLE* CPatchSingleIntel::ExtSigTabGet() const
{
    const P6INTEL_HEADER2* pHdr = HeaderGet();
    if (pHdr == nullptr || pHdr->DataSize == 0)
        return nullptr;
    const uint64_t ullTab = INTEL_HEADER_SIZE + static_cast<uint64_t>(pHdr->DataSize);
    // The offset is checked against the header's own TotalSize and against the bytes really held,
    // since the header can be altered through HeaderGet4Modify after Assign.
    if (ullTab >= pHdr->TotalSize || ullTab + sizeof(P6INTEL_EXT_SIG_TABLE) > pHdr->TotalSize ||
        ullTab + sizeof(P6INTEL_EXT_SIG_TABLE) > m_ulDatasize)
        return nullptr;
    return reinterpret_cast<const P6INTEL_EXT_SIG_TABLE*>(m_pData + ullTab);
}

uint32_t CPatchSingleIntel::ExtSigCountGet() const
{
    const P6INTEL_EXT_SIG_TABLE* pTab = ExtSigTabGet();
    if (pTab == nullptr)
        return 0;
    const P6INTEL_HEADER2* pHdr = HeaderGet();
    // Calculated in 64 bits, because the count comes from the data and its product with the entry
    // size could wrap in 32 bits and seem to fit.
    const uint64_t ullEnd = INTEL_HEADER_SIZE + static_cast<uint64_t>(pHdr->DataSize) + sizeof(P6INTEL_EXT_SIG_TABLE) +
                            static_cast<uint64_t>(pTab->ExtendedSignatureCount) * sizeof(P6INTEL_EXT_SIG);
    // The count is used only when its table fits inside TotalSize.
    if (ullEnd > pHdr->TotalSize || ullEnd > m_ulDatasize)
        return 0;
    return pTab->ExtendedSignatureCount;
}

// Tries the main header first and then each extended signature. An all-FF filler header is not
// excluded here by its version; GetAt filters filler before CheckStepping gets this far.
bool CPatchSingleIntel::SignatureCheck(uint32_t ulSignature, uint32_t ulMask) const
{
    const P6INTEL_HEADER2* pHdr = HeaderGet();
    if (pHdr == nullptr || pHdr->HeaderVersion == 0)
        return false;
    if (SigFlagsMatch(pHdr->ProcessorSignature, pHdr->ProcessorFlags, ulSignature, ulMask))
        return true;
    const uint32_t ulCount = ExtSigCountGet();
    if (ulCount == 0)
        return false;
    // The entries start right behind the fixed part of the table, which the + 1 skips. A nonzero
    // count guarantees that ExtSigTabGet is not null and that all entries lie inside the held
    // data.
    const P6INTEL_EXT_SIG* pSigs = reinterpret_cast<const P6INTEL_EXT_SIG*>(ExtSigTabGet() + 1);
    for (uint32_t i = 0; i < ulCount; ++i)
        if (SigFlagsMatch(pSigs[i].ProcessorSignature, pSigs[i].ProcessorFlags, ulSignature, ulMask))
            return true;
    return false;
}

// Two filler dwords are enough to call the entry a dummy. The walk in IntelGetNChkHeaders uses the
// same 8-byte rule, so both agree on which entries are filler.
bool CPatchSingleIntel::IntelIsBrxDummy() const
{
    return m_ulDatasize >= 8 && Dword(m_pData) == INTEL_FILLER_DWORD && Dword(m_pData + 4) == INTEL_FILLER_DWORD;
}

bool CPatchSingleIntel::IsChecked() const { return m_pData != nullptr && DwordSum(m_pData, m_ulDatasize) == 0; }

time_t CPatchSingleIntel::HeaderDate() const
{
    const P6INTEL_HEADER2* pHdr = HeaderGet();
    return pHdr == nullptr ? 0 : CPatchImageIntel::UlDate(pHdr->Date);
}

// Rewrites CheckSum after a change made through HeaderGet4Modify. It applies the same size rules
// as Inspect, so the sum covers exactly the range that Inspect will check later. A header that is
// missing or of another version leaves the data untouched.
bool CPatchSingleIntel::CheckSumRecalc()
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, kSingleSig, "Enter", "", "m_pData=0x%08lx, m_ulDatasize=%d",
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_pData)), static_cast<int>(m_ulDatasize));
    P6INTEL_HEADER2* pHdr = HeaderGet4Modify();
    if (pHdr == nullptr || pHdr->HeaderVersion != 1) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSingleSig, "Error", "", " - unknown HeaderVersion %d",
                     pHdr != nullptr ? static_cast<int>(pHdr->HeaderVersion) : -1);
        return true;
    }
    uint32_t ulSize = 0;
    if (pHdr->DataSize == 0) {
        if (m_ulDatasize < INTEL_STANDARD_UPDATE_SIZE) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSingleSig, "Error", "",
                         " error: standard patch size exeeds patch area limit of %ld", static_cast<long>(m_ulDatasize));
            return false;
        }
        ulSize = INTEL_STANDARD_UPDATE_SIZE;
    } else {
        if (pHdr->TotalSize > m_ulDatasize || static_cast<uint64_t>(pHdr->TotalSize) < pHdr->DataSize + 48ull) {
            g_trc.OutTV2(
                TRC_LEVEL_ERROR, kSingleSig, "Error", "", " invalid size, Totalsize = %ld, DataSize = %ld, Limit = %ld",
                static_cast<long>(pHdr->TotalSize), static_cast<long>(pHdr->DataSize), static_cast<long>(m_ulDatasize));
            return false;
        }
        ulSize = pHdr->TotalSize;
    }
    // The field is part of the summed range, so it must be 0 while the rest is added up. If the
    // rest gives 0x10, CheckSum becomes 0xFFFFFFF0 and the total wraps to 0.
    pHdr->CheckSum = 0;
    pHdr->CheckSum = 0u - DwordSum(m_pData, ulSize);
    TrcOutHeader(TRC_LEVEL_VERBOSE, "CPatchSingleIntel::CheckSumRecalc");
    return true;
}

void CPatchSingleIntel::TrcOutHeader(uint32_t level, PCTSTR text) const { TrcOutHeader(level, text, HeaderGet()); }

void CPatchSingleIntel::TrcOutHeader(uint32_t level, PCTSTR text, const P6INTEL_HEADER2* header)
{
    // Leaves early when the level is off, and accepts a null header, so callers can pass HeaderGet
    // unchecked.
    if (header == nullptr || !g_trc.CheckEnabledNLevel(level))
        return;
    const uint32_t sig = header->ProcessorSignature;
    // Date is BCD mmddyyyy and is printed in hex as day.month.year: 0x03152021 appears as
    // 15.3.2021. The signature is split into nibbles, so 0x6F2 gives family 6, model 0xF and
    // stepping 2.
    g_trc.OutTV2(level, kSingleSig, text, "",
                 "\nHeaderVersion=0x%8.8x, UpdateRevision=0x%8.8x, Date=0x%8.8x (%x.%x.%x), Family=0x%x, Model=0x%x, "
                 "Stepping=0x%x, ProcessorType=0x%x, DataSize=%ld, TotalSize=%ld",
                 header->HeaderVersion, static_cast<uint32_t>(header->UpdateRevision), header->Date,
                 (header->Date >> 16) & 0xFF, header->Date >> 24, header->Date & 0xFFFF, (sig >> 8) & 0xF,
                 (sig >> 4) & 0xF, sig & 0xF, (sig >> 12) & 0x3, static_cast<long>(header->DataSize),
                 static_cast<long>(header->TotalSize));
}

// Reorders the list to follow the given signatures, with the newest patch for each, and appends
// the entries not chosen in their old order. Nothing is dropped. A signature listed twice takes
// the newest patch first and the next newest at its second turn, since taken entries are skipped.
void CPatchSingleIntelList::Sort(std::vector<unsigned int>& signatures)
{
    CPatchSingleIntelList sorted;
    std::vector<bool> taken(size(), false);
    for (unsigned int sig : signatures) {
        size_t best = size();
        time_t tBest = 0;
        for (size_t i = 0; i < size(); ++i) {
            const P6INTEL_HEADER2* pHdr = (*this)[i].HeaderGet();
            if (taken[i] || pHdr == nullptr || pHdr->ProcessorSignature != sig)
                continue;
            const time_t t = (*this)[i].HeaderDate();
            // The first match is accepted whatever its date, because an invalid date yields 0 and
            // could never beat tBest. On equal dates the earlier entry wins.
            if (best == size() || t > tBest) {
                best = i;
                tBest = t;
            }
        }
        // best still holds size(), which is no valid index, so no free entry carries this
        // signature. The remaining signatures are still handled.
        if (best == size()) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kListSig, "Error", "Do not have any patch for CPU-ID 0x%8.8lx", "0x%8.8lx",
                         static_cast<unsigned long>(sig));
            continue;
        }
        taken[best] = true;
        sorted.push_back((*this)[best]);
    }
    for (size_t i = 0; i < size(); ++i)
        if (!taken[i])
            sorted.push_back((*this)[i]);
    if (sorted.empty())
        g_trc.OutTV2(TRC_LEVEL_ERROR, kListSig, "Error", "Do not have a patch in sorted list at all", "%s", "");
    swap(sorted);
}

// The base class keeps recorded headers as entries of one fixed size, so the size must be set
// before the first Record.
CPatchImageIntel::CPatchImageIntel() { m_ulEntrySize = INTEL_RECORDED_HEADER_SIZE; }

void CPatchImageIntel::Invalidate() { BaseInvalidate(); }

// Tells the update kinds from the BRX kind. The recorded bytes are either update headers or old
// patch headers, and this test decides which type they may be read as.
bool CPatchImageIntel::IsUpdateKind() const
{
    const uint8_t kind = m_Header.P6PatchID;
    return kind == P6_PATCH_INTEL_V1_FIXED || kind == P6_PATCH_INTEL_V1_DYNAMIC || kind == P6_PATCH_INTEL_EXTENDED;
}

// Reads an area that lies in memory with its P6 header in front, where ulAvail is the number of
// bytes readable from area. The body is copied, so the object does not depend on the block
// afterwards. A failure before the end leaves the image marked as not OK.
bool CPatchImageIntel::ReadNChk(uint8_t* area, uint32_t ulAvail)
{
    Invalidate();
    if (area == nullptr || ulAvail < P6_HEADER_SIZE)
        return false;
    memcpy(&m_Header, area, sizeof(m_Header));
    if (m_Header.P6Signum != P6_SIGNUM || m_Header.P6CPUID != P6_CPUID_INTEL)
        return false;
    const uint8_t kind = m_Header.P6PatchID;
    if (kind != P6_PATCH_BRX && !IsUpdateKind()) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "UpdateHeader Id 0x%x not supported", kind);
        return false;
    }
    uint64_t ullExtent = 0;
    // The extent must be proven to lie within ulAvail before P6LengthGet and BodyCopy use the
    // length, otherwise the copy could read past the block.
    if (!P6AreaExtentGet(&m_Header, ullExtent) || ullExtent > ulAvail) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "Patch area does not fit into the block",
                     "P6Length=%u, PhoenixEmbededBlockSize=%lu, available=%lu", m_Header.P6Length,
                     static_cast<unsigned long>(m_Header.PhoenixEmbededBlockSize), static_cast<unsigned long>(ulAvail));
        return false;
    }
    const uint32_t ulLength = P6LengthGet(&m_Header);
    // Uses the header in place and not m_Header, because the start is found relative to the
    // header's address and the copy has no patch data behind it.
    const uint8_t* pStart = P6AreaStartGet(reinterpret_cast<PP6PATCH_HEADER>(area));
    if (!BodyCopy(pStart, ulLength)) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Exception", "Memory allocation error", "m_ulBody=%d",
                     static_cast<int>(ulLength));
        m_ulLastError = PATCH_ERR_ALLOCATION;
        return false;
    }
    P6AreaPhoenixEmbededBackup(reinterpret_cast<PP6PATCH_HEADER>(area));
    m_fFromFile = false;
    RecordedClear();
    if (kind == P6_PATCH_BRX) {
        PatchGetNChkHeaders();
        // A BRX area is OK even when the scan finds no old patch header in it.
        m_fImageOK = true;
    } else {
        m_fImageOK = IntelGetNChkHeaders() || m_ulCount == 0;
    }
    return m_fImageOK;
}

// Searches the body for old patch headers by signature, as they may begin at any byte offset.
// memchr jumps to candidates for the first byte, and the full dword then confirms them.
bool CPatchImageIntel::PatchGetNChkHeaders()
{
    for (uint32_t ofs = 0; ofs + sizeof(P6OLD_PATCH_HEADER) <= m_ulBody;) {
        const uint8_t* p =
            static_cast<const uint8_t*>(memchr(m_pBody + ofs, OLD_PATCH_SIGNUM_FIRST_BYTE, m_ulBody - ofs));
        if (p == nullptr)
            break;
        ofs = static_cast<uint32_t>(p - m_pBody);
        // memchr searches up to the end of the body, so a candidate can sit too near the end to
        // hold a whole header.
        if (ofs + sizeof(P6OLD_PATCH_HEADER) > m_ulBody)
            break;
        // After a hit the search resumes behind the header, so bytes inside it cannot count as
        // another one. After a miss it moves on one byte only: a false candidate at offset 5
        // continues at 6.
        if (Dword(p) == OLD_PATCH_SIGNUM) {
            Record(p, sizeof(P6OLD_PATCH_HEADER), ofs);
            ofs += sizeof(P6OLD_PATCH_HEADER);
        } else {
            ++ofs;
        }
    }
    g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Internal", "", "%d PATCH_HEADER(s) found", static_cast<int>(m_ulCount));
    return m_ulCount != 0;
}

// Walks the body entry by entry and records a header and an offset for each update and dummy. The
// walk ends at the first entry that Inspect refuses or that has a bad checksum; what was recorded
// before stays valid.
bool CPatchImageIntel::IntelGetNChkHeaders()
{
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, kSig, "Enter", "", "m_ulBody=%d", static_cast<int>(m_ulBody));
    // Each entry is checked in place: what Assign would hold is what is recorded.
    uint32_t ofs = 0;
    while (ofs < m_ulBody) {
        const uint8_t* p = m_pBody + ofs;
        uint32_t ulTake = 0;
        // A ulTake of 0 must end the loop too, as ofs would otherwise never advance.
        if (!CPatchSingleIntel::Inspect(p, m_ulBody - ofs, ulTake) || ulTake == 0) {
            g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "Invalid or empty patch area", "ofs=0x%x", ofs);
            break;
        }
        // Only filler of at least 8 bytes becomes an entry. A single 4-byte filler dword reaches
        // the last branch, where it is traced and skipped without being recorded.
        if (ulTake >= 8 && Dword(p) == INTEL_FILLER_DWORD && Dword(p + 4) == INTEL_FILLER_DWORD) {
            // The run may be shorter than a recorded header, so an all-FF header is recorded in
            // its place and no bytes behind the run are read. IntelFindDummy recognises this
            // pattern.
            uint8_t abFiller[INTEL_RECORDED_HEADER_SIZE];
            memset(abFiller, 0xFF, sizeof(abFiller));
            Record(abFiller, sizeof(abFiller), ofs);
        } else if (ulTake >= INTEL_HEADER_SIZE && Dword(p) == 1) {
            // Inspect verified the dword sum of exactly these bytes.
            Record(p, INTEL_HEADER_SIZE, ofs);
        } else {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "Unknown header version", "ver=%d",
                         ulTake >= 4 ? static_cast<int>(Dword(p)) : -1);
        }
        ofs += ulTake;
        // Moves past skipped short filler as well, so it marks the end of everything accepted.
        m_ulWalkEnd = ofs;
    }
    g_trc.OutTV2(TRC_LEVEL_CCVERBOSE, kSig, "Leave", "", "ret=%s %d INTEL_HEADERs found", MscBoolStr(true),
                 static_cast<int>(m_ulCount));
    return true;
}

// Loads an old-kind patch file that starts with its own P6 header. The length given by that header
// must equal the file size, and all bytes must add up to 0 in 8 bits. The body then holds the
// whole file, including the header.
bool CPatchImageIntel::PatchOpenNChk(PCTSTR file)
{
    Invalidate();
    m_fFromFile = true;
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Enter", "", "file='%s'", file != nullptr ? file : "");
    bool ret = false;
    if (file == nullptr || *file == '\0' || _tfopen_s(&m_fp, file, "rb") != 0 || m_fp == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "File Open Error", "err=%d", errno);
        m_ulLastError = PATCH_ERR_FILE;
    } else {
        P6PATCH_HEADER hdr;
        uint32_t ulFile = 0;
        if (fread(&hdr, 1, sizeof(hdr), m_fp) != sizeof(hdr) || !microcode::FileSizeGet(m_fp, ulFile)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Read error reading %s", file);
            m_ulLastError = PATCH_ERR_FILE;
        } else {
            uint64_t ullSize = 0;
            // 0 serves as a size that cannot match: the header has just been read, so the file is
            // not empty.
            if (!FileSizeOf(hdr, ullSize))
                ullSize = 0;
            // The length is checked against the file before anything is allocated.
            if (ullSize != ulFile) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "",
                             "Read error reading %s (0x%x bytes expected, 0x%x bytes read)", file,
                             static_cast<unsigned>(ullSize), ulFile);
                m_ulLastError = PATCH_ERR_FILE;
            } else {
                const uint32_t ulSize = static_cast<uint32_t>(ullSize);
                // One byte more than needed, so that the read below can notice a file that has
                // grown since its size was taken.
                char* pBuf = new (std::nothrow) char[ulSize + 1];
                if (pBuf == nullptr) {
                    g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "couldn't allocate 0x%x bytes", ulSize + 1);
                    m_ulLastError = PATCH_ERR_ALLOCATION;
                } else {
                    // The header has already been read from this stream, and the body must contain
                    // it again.
                    rewind(m_fp);
                    const size_t nRead = fread(pBuf, 1, ulSize + 1, m_fp);
                    if (nRead != ulSize) {
                        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "",
                                     "Read error reading %s (0x%x bytes expected, 0x%x bytes read)", file, ulSize,
                                     static_cast<unsigned>(nRead));
                        m_ulLastError = PATCH_ERR_FILE;
                        delete[] pBuf;
                    } else if (microcode::ByteSum(reinterpret_cast<uint8_t*>(pBuf), ulSize) != 0) {
                        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "checksum error in header of file %s", file);
                        m_ulLastError = PATCH_ERR_CHECKSUM;
                        delete[] pBuf;
                    } else {
                        // The buffer belongs to the base class from here on, so only the failing
                        // branches above delete it.
                        BodyAdopt(reinterpret_cast<uint8_t*>(pBuf), ulSize);
                        m_csFileName = file;
                        m_Header = hdr;
                        // The recorded header describes the loaded file as a single BRX area
                        // without an embedded block, whatever kind the file's own header names.
                        m_Header.P6Signum = P6_SIGNUM;
                        m_Header.P6CPUID = P6_CPUID_INTEL;
                        m_Header.P6PatchID = P6_PATCH_BRX;
                        m_Header.PhoenixEmbededBlockSize = 0;
                        m_Header.P6Length = static_cast<uint16_t>(ulSize);
                        m_ulCount = 1;
                        m_fImageOK = true;
                        ret = true;
                    }
                }
            }
        }
    }
    // Reached from every branch, so no failure leaves the file open.
    FileClose();
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Leave", "", "ret=%s", MscBoolStr(ret));
    return ret;
}

// The buffer counterpart of PatchOpenNChk, with the same size and sum rules. It takes ownership of
// buffer, which must come from new[]: it is freed on failure and becomes the body on success, so
// the caller must not delete it in either case.
bool CPatchImageIntel::PatchImportNChk(char* buffer, uint32_t length)
{
    Invalidate();
    m_fFromFile = true;
    std::unique_ptr<char[]> owned(buffer);
    P6PATCH_HEADER hdr;
    uint64_t ullSize = 0;
    if (buffer != nullptr && length > P6_HEADER_SIZE)
        memcpy(&hdr, buffer, sizeof(hdr));
    // The order matters: hdr is filled only when the buffer is present and longer than a header,
    // and the short circuit keeps FileSizeOf from reading it otherwise.
    if (buffer == nullptr || length <= P6_HEADER_SIZE || !FileSizeOf(hdr, ullSize) || ullSize != length) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "No data to import", "length=%lu",
                     static_cast<unsigned long>(length));
        m_ulLastError = PATCH_ERR_NO_DATA;
        return false;
    }
    if (microcode::ByteSum(reinterpret_cast<uint8_t*>(buffer), length) != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "checksum error in header", "%s", "");
        m_ulLastError = PATCH_ERR_CHECKSUM;
        return false;
    }
    BodyAdopt(reinterpret_cast<uint8_t*>(owned.release()), length);
    m_Header = hdr;
    m_Header.P6Signum = P6_SIGNUM;
    m_Header.P6CPUID = P6_CPUID_INTEL;
    m_Header.P6PatchID = P6_PATCH_BRX;
    m_Header.PhoenixEmbededBlockSize = 0;
    m_Header.P6Length = static_cast<uint16_t>(length);
    m_ulCount = 1;
    m_fImageOK = true;
    return true;
}

// Update files carry no P6 header, so one is made up for them. Its kind makes IsUpdateKind true,
// without which GetAt and IntelHeaderGet would refuse to return the loaded updates.
void CPatchImageIntel::IntelFileHeaderSet()
{
    memset(&m_Header, 0, sizeof(m_Header));
    m_Header.P6Signum = P6_SIGNUM;
    m_Header.P6CPUID = P6_CPUID_INTEL;
    m_Header.P6PatchID = P6_PATCH_INTEL_V1_DYNAMIC;
}

// Loads a file made of plain updates. The dword sum is taken over the whole file first, which also
// works for several updates in a row, since each adds up to 0 by itself. The walk then checks them
// one at a time.
bool CPatchImageIntel::IntelOpenNChk(PCTSTR file)
{
    Invalidate();
    IntelFileHeaderSet();
    m_fFromFile = true;
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Enter", "", "file='%s'", file != nullptr ? file : "");
    bool ret = false;
    if (file == nullptr || *file == '\0' || _tfopen_s(&m_fp, file, "rb") != 0 || m_fp == nullptr) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "File Open Error", "err=%d", errno);
        m_ulLastError = PATCH_ERR_FILE;
    } else {
        g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Internal", "", "try to open %s ... ", file);
        uint32_t ulSize = 0;
        if (!microcode::FileSizeGet(m_fp, ulSize)) {
            g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "Read error reading %s (file size: err=%d)", file, errno);
            m_ulLastError = PATCH_ERR_FILE;
        } else {
            m_Header.P6Length = static_cast<uint16_t>(ulSize);
            char* pBuf = new (std::nothrow) char[static_cast<size_t>(ulSize) + 1];
            if (pBuf == nullptr) {
                g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", "couldn't allocate 0x%x bytes", ulSize);
                m_ulLastError = PATCH_ERR_ALLOCATION;
            } else {
                // Asks for one byte beyond the measured size, so both a shorter and a longer file
                // give a count different from ulSize.
                const size_t nRead = fread(pBuf, 1, static_cast<size_t>(ulSize) + 1, m_fp);
                if (nRead != ulSize) {
                    g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "",
                                 "Read error reading %s (0x%x bytes requested, 0x%x bytes read), ", file, ulSize,
                                 static_cast<unsigned>(nRead));
                    m_ulLastError = PATCH_ERR_FILE;
                    delete[] pBuf;
                } else if (DwordSum(reinterpret_cast<uint8_t*>(pBuf), ulSize) != 0) {
                    g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "Invalid checksum", "file='%s'", file);
                    m_ulLastError = PATCH_ERR_CHECKSUM;
                    delete[] pBuf;
                } else {
                    BodyAdopt(reinterpret_cast<uint8_t*>(pBuf), ulSize);
                    m_csFileName = file;
                    m_fImageOK = IntelGetNChkHeaders();
                    ret = m_fImageOK;
                }
            }
        }
    }
    FileClose();
    g_trc.OutTV2(TRC_LEVEL_VERBOSE, kSig, "Leave", "", "ret=%s", MscBoolStr(ret));
    return ret;
}

// Does for a buffer what IntelOpenNChk does for a file. It owns the new[] buffer from the call on,
// and the unique_ptr frees it on each early return.
bool CPatchImageIntel::IntelImportNChk(char* buffer, uint32_t length)
{
    Invalidate();
    IntelFileHeaderSet();
    m_fFromFile = true;
    std::unique_ptr<char[]> owned(buffer);
    if (buffer == nullptr || length == 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", " - Error no body data", "%s", "");
        m_ulLastError = PATCH_ERR_NO_DATA;
        return false;
    }
    m_Header.P6Length = static_cast<uint16_t>(length);
    if (DwordSum(reinterpret_cast<uint8_t*>(buffer), length) != 0) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", " - Checksum Error", "%s", "");
        m_ulLastError = PATCH_ERR_CHECKSUM;
        return false;
    }
    BodyAdopt(reinterpret_cast<uint8_t*>(owned.release()), length);
    m_fImageOK = IntelGetNChkHeaders();
    return m_fImageOK;
}

// Copies one recorded entry out of the body and verifies it again through Assign. False does not
// always mean an empty entry: for a dummy the filler is held, and for a kind that is not an update
// the entry is left as it was.
bool CPatchImageIntel::GetAt(uint32_t index, CPatchSingleIntel& entry) const
{
    if (!IsUpdateKind())
        return false;
    if (index >= m_Offsets.size()) {
        entry.Empty();
        return false;
    }
    const uint32_t ofs = m_Offsets[index];
    if (ofs >= m_ulBody) {
        entry.Empty();
        return false;
    }
    // The limit is what is left of the body.
    entry.Assign(m_pBody + ofs, m_ulBody - ofs);
    const P6INTEL_HEADER2* pHdr = entry.HeaderGet();
    return pHdr != nullptr && !entry.IntelIsBrxDummy() && pHdr->HeaderVersion == 1;
}

// A dummy slot returns an all-FF header and not nullptr, so callers must test HeaderVersion before
// using other fields.
const P6INTEL_HEADER2* CPatchImageIntel::IntelHeaderGet(uint32_t index) const
{
    if (!IsUpdateKind())
        return nullptr;
    return reinterpret_cast<const P6INTEL_HEADER2*>(RecordedGet(index));
}

const P6OLD_PATCH_HEADER* CPatchImageIntel::PatchHeaderGet(uint32_t index) const
{
    if (m_Header.P6PatchID != P6_PATCH_BRX)
        return nullptr;
    return reinterpret_cast<const P6OLD_PATCH_HEADER*>(RecordedGet(index));
}

// Tells whether the entry suits the processor given by signature and flag mask. For a BRX area the
// mask plays no part.
bool CPatchImageIntel::CheckStepping(uint32_t index, uint32_t ulSignature, uint32_t ulMask) const
{
    if (index >= m_ulCount)
        return false;
    if (IsUpdateKind()) {
        const P6INTEL_HEADER2* pHdr = IntelHeaderGet(index);
        // The recorded header decides the cheap cases; the extended table needs the update.
        if (pHdr == nullptr || pHdr->HeaderVersion != 1)
            return false;
        if (SigFlagsMatch(pHdr->ProcessorSignature, pHdr->ProcessorFlags, ulSignature, ulMask))
            return true;
        // Without space behind header and data there can be no extended table, so the copy and
        // checksum run of GetAt are avoided.
        if (pHdr->DataSize == 0 || pHdr->DataSize + 48ull >= pHdr->TotalSize)
            return false;
        CPatchSingleIntel entry;
        return GetAt(index, entry) && entry.SignatureCheck(ulSignature, ulMask);
    }
    if (m_Header.P6PatchID == P6_PATCH_BRX) {
        const P6OLD_PATCH_HEADER* pOld = PatchHeaderGet(index);
        // Compares bits 8 to 19 of Id with the low 12 bits of the signature. An Id of 0x00067201
        // gives 0x672 and so matches signature 0x672.
        return pOld != nullptr && ((pOld->Id >> 8) & 0xFFF) == (ulSignature & 0xFFF);
    }
    return false;
}

// Returns the first suitable index from ulStart on, or 0xFFFFFFFF. Passing the last result plus 1
// finds the next one.
uint32_t CPatchImageIntel::FindStepping(uint32_t ulSignature, uint32_t ulMask, uint32_t ulStart) const
{
    for (uint32_t i = ulStart; i < m_ulCount; ++i)
        if (CheckStepping(i, ulSignature, ulMask))
            return i;
    return 0xFFFFFFFF;
}

// Tells whether an update with this header may go into the area that was read, judged by the kind
// in m_Header. It looks at format and size only, not at the processor or the free space.
bool CPatchImageIntel::IntelHeaderApprove(const P6INTEL_HEADER2* header) const
{
    if (header == nullptr)
        return false;
    const uint8_t kind = m_Header.P6PatchID;
    if (kind == P6_PATCH_BRX) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", " BIOS cannot handle Intel patch format, break!", "%s", "");
        return false;
    }
    if (!IsUpdateKind()) {
        g_trc.OutTV2(TRC_LEVEL_ERROR, kSig, "Error", "", " Unknown patch area header version %x", kind);
        return false;
    }
    if (header->HeaderVersion != 1) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "Unknown header version %x of file patch",
                     header->HeaderVersion);
        return false;
    }
    // The fixed kind takes standard-size updates only, in either notation: both sizes 0, or both
    // written out. A mix, such as DataSize 0 with a nonzero TotalSize, is refused.
    if (kind == P6_PATCH_INTEL_V1_FIXED &&
        !((header->DataSize == 0 && header->TotalSize == 0) ||
          (header->DataSize == INTEL_STANDARD_DATA_SIZE && header->TotalSize == INTEL_STANDARD_UPDATE_SIZE))) {
        g_trc.OutTV2(TRC_LEVEL_WARNING, kSig, "Warning", "", "BIOS doesn't support patch size %x, totalsize %x",
                     header->DataSize, header->TotalSize);
        return false;
    }
    g_trc.OutTV2(TRC_LEVEL_INFO, kSig, "Internal", " BIOS can handle patch", "%s", "");
    return true;
}

// Gives 1 when b is newer, -1 when a is newer and 0 when they are equal. The header version
// outranks the revision. Both pointers must be valid.
int CPatchImageIntel::IntelChkNewer(const P6INTEL_HEADER2* a, const P6INTEL_HEADER2* b, bool fAbsolute)
{
    if (b->HeaderVersion < a->HeaderVersion)
        return -1;
    if (b->HeaderVersion > a->HeaderVersion)
        return 1;
    return UpdateRevisionCompare(a->UpdateRevision, b->UpdateRevision, fAbsolute);
}

// Revisions are signed. For ra = -5 and rb = 3 the plain comparison gives 1, as 3 is larger, while
// fAbsolute compares 5 with 3 and gives -1.
int CPatchImageIntel::UpdateRevisionCompare(int ra, int rb, bool fAbsolute)
{
    if (fAbsolute) {
        // INT_MIN has no absolute value of its own; it stays the smallest.
        if (ra < 0 && ra != INT32_MIN)
            ra = -ra;
        if (rb < 0 && rb != INT32_MIN)
            rb = -rb;
    }
    if (rb < ra)
        return -1;
    if (ra < rb)
        return 1;
    return 0;
}

uint32_t CPatchImageIntel::IntelFindDummy() const
{
    if (!IsUpdateKind())
        return 0xFFFFFFFF;
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        const P6INTEL_HEADER2* pHdr = IntelHeaderGet(i);
        // Matches the all-FF header that the walk records for filler; UpdateRevision is signed, so
        // all bits set reads as -1.
        if (pHdr != nullptr && pHdr->HeaderVersion == INTEL_FILLER_DWORD && pHdr->UpdateRevision == -1)
            return i;
    }
    return 0xFFFFFFFF;
}

// Finds the version 1 entry with the earliest date, the first one on a tie. Dummies are skipped,
// and 0xFFFFFFFF means there is no such entry.
uint32_t CPatchImageIntel::IntelFindOldest() const
{
    if (!IsUpdateKind())
        return 0xFFFFFFFF;
    uint32_t ulOldest = 0xFFFFFFFF;
    uint32_t ulKey = 0;
    for (uint32_t i = 0; i < m_ulCount; ++i) {
        const P6INTEL_HEADER2* pHdr = IntelHeaderGet(i);
        if (pHdr == nullptr || pHdr->HeaderVersion != 1)
            continue;
        // The raw date word begins with the month and does not sort by time. 0x12312020 is larger
        // than 0x03152021, but their keys 0x20201231 and 0x20210315 compare correctly.
        const uint32_t k = microcode::BcdDateKey(pHdr->Date);
        if (ulOldest == 0xFFFFFFFF || k < ulKey) {
            ulOldest = i;
            ulKey = k;
        }
    }
    return ulOldest;
}

// The index one past the last entry is allowed and gives the end of the walk. With two 2048-byte
// updates, indexes 0, 1 and 2 give 0, 2048 and 4096. Since 0 is also the answer for a larger index
// or another kind, it does not identify the first entry by itself.
uint32_t CPatchImageIntel::IntelOffsetGet(uint32_t index) const
{
    if (!IsUpdateKind())
        return 0;
    if (index < m_Offsets.size())
        return m_Offsets[index];
    return index == m_Offsets.size() ? m_ulWalkEnd : 0;
}

time_t CPatchImageIntel::UlDate(uint32_t ulDate) { return microcode::BcdDateToTime(ulDate); }

// ulCount is in dwords, while DwordSum expects bytes.
uint32_t CPatchImageIntel::MkChkSum(const uint32_t* p, uint32_t ulCount)
{
    return DwordSum(reinterpret_cast<const uint8_t*>(p), ulCount * 4);
}

// A negative count would become a huge unsigned length, so it gives 0 just as an empty range does.
uint8_t CPatchImageIntel::MkChkSum(const uint8_t* p, int nCount)
{
    return nCount > 0 ? microcode::ByteSum(p, static_cast<uint32_t>(nCount)) : 0;
}
