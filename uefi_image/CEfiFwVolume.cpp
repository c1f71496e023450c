/*
 * Reads firmware volumes out of an image, keeps their headers, block maps and files as objects,
 * and writes them back, as XML or as dump text too. CEfiFwVolumeLst::Scan drives reading:
 * VolumeScan finds the next valid header on a 4096-byte grid, then VolumeBodyFilesScan fills the
 * file map and leaves the stream at the volume end for the next round. Scanned headers and block
 * entries point into the image buffer, so that buffer must outlive them. Saving goes through
 * Layout, which builds a volume in memory, measures it, then sets length and checksum.
 */
#include "CEfiFwVolume.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "CUefiFile.h"
#include "CZoltTrace.h"

// One zero entry shared by the wrappers that CreateStaticSentinel makes. It must stay {0, 0},
// because a zero length and count mark the end of a block map.
EFI_FV_BLOCK_MAP_ENTRY CEfiFwBlockMapEntry::s_StaticSentinel = {0, 0};

namespace {

const char kVolSig[] = "CEfiFwVolume";
const char kLstSig[] = "CEfiFwVolumeLst";
// Step of the header search in VolumeScan and also the block length that RebuildBlockMap writes,
// so a change here alters both.
const UINT32 kGrid = 4096;
// A volume saved with padding is rounded up to a multiple of this. It is four times kGrid, so a
// padded size always divides into whole blocks.
const UINT64 kVolumePaddingUnit = 16384;

// The result serves as the precision of "%.*s". A negative precision counts as none in printf and
// would print the whole indent string, hence the lower bound of 0; the upper bound caps deep
// nesting at 80 characters.
int Indent(int n)
{
    return n < 0 ? 0 : (n > 80 ? 80 : n);
}

UINT16 WordSum(const void* p, size_t n)
{
    return MscChecksumShort(p, n);
}

struct KnownVolume {
    const char* pszGuid;
    const char* pszName;
};

// GetKnownVolumeName compares these texts exactly with the output of Guid2Str, so a new entry has
// to use the same upper-case, dashed spelling.
const KnownVolume s_arKnownVolumes[] = {
    {"61C0F511-A691-4F54-974F-B9A42172CE53", "BOOT_BLOCK_FIRMWARE_VOLUME_GUID"},
    {"5C60F367-A505-419A-859E-2A4FF6CA6FE5", "MAIN_FIRMWARE_VOLUME_GUID"},
    {"4F1C52D3-D824-4D2A-A2F0-EC40C23C5916", "MAIN_WRAPPER_FIRMWARE_VOLUME_GUID"},
    {"A4FB2BAA-CD98-47CA-86A1-C333225764DC", "QUORVEL_CONTROL_FIRMWARE_VOLUME_GUID"},
    {"20A71B12-D38F-426C-B1CC-83020C45A87F", "QUORVEL_EXCHANGEABLE_EXE_FILES_FIRMWARE_VOLUME_GUID"},
    {"EF01C5BC-20C0-4668-8A76-1135AAC29E75", "QUORVEL_EXCHANGEABLE_DATA_FILES_FIRMWARE_VOLUME_GUID"},
    {"FEA4AD59-2BEE-4392-9064-415D38B46389", "QUORVEL_SYSTEM_DATA1_FIRMWARE_VOLUME_GUID"},
    {"EDD43C8C-E92C-48A4-BCC3-A4911B9339C3", "QUORVEL_SYSTEM_DATA2_FIRMWARE_VOLUME_GUID"},
    {"10EDCBE7-0E50-42EB-A85B-ADD728A8AF1C", "QUORVEL_SYSTEM_DATA3_FIRMWARE_VOLUME_GUID"},
    {"B73FE497-B92E-416E-8326-45AD0D270091", "QUORVEL_SYSTEM_DATA4_FIRMWARE_VOLUME_GUID"},
    {"FA4974FC-AF1D-4E5D-BDC5-DACD6D27BAEC", "QUORVEL_SYSTEM_DATA5_FIRMWARE_VOLUME_GUID"},
};

// All required bits must be set and no forbidden bit may be. With required 0x04 and forbidden
// 0x10, state 0x07 passes and 0x17 fails; 0 for both masks lets every state through.
bool StateMatches(UINT8 state, EFI_FFS_FILE_STATE required, EFI_FFS_FILE_STATE forbidden)
{
    return (state & required) == required && (state & forbidden) == 0;
}

}  // namespace

// Joins the names of bits 0 to 5, each with its trailing bar: 0x03 gives
// "HEADER_CONSTRUCTION|HEADER_VALID|". Bits 6 and 7 are ignored and 0 gives an empty text. The
// returned pointer belongs to out, so it is valid only while out lives unchanged.
const char* FileState2Str(EFI_FFS_FILE_STATE state, CString& out)
{
    static const char* const s_names[] = {"HEADER_CONSTRUCTION|",     "HEADER_VALID|",     "EFI_FILE_DATA_VALID|",
                                          "EFI_FILE_MARKED_FOR_UPDATE|", "EFI_FILE_DELETED|", "EFI_FILE_HEADER_INVALID|"};
    out.Empty();
    for (int i = 0; i < 6; ++i) {
        if (state & (1 << i))
            out += s_names[i];
    }
    return out;
}

// ---- headers and block map

void CEfiFwVolumeHeader::DumpIt(int indent, CString& out) const
{
    CString cs;
    cs.Format("%.*sCEfiFwVolumeHeader(this=%p)\n", Indent(indent), CStoreObj::s_sIndent,
              static_cast<const void*>(this));
    out += cs;
    cs.Format("%.*sEFI_FIRMWARE_VOLUME_HEADER(this=%p)\n", Indent(indent + 3), CStoreObj::s_sIndent,
              static_cast<const void*>(m_p));
    out += cs;
}

EFI_STATUS CEfiFwVolumeHeader::Save(CStoreObj& store) const
{
    S_Write(store);
    return EFI_SUCCESS;
}

// Takes the largest of the fixed structure size, the length stored in the header and the size
// member. Without an attached header the stored length is left out. Layout uses the result to size
// the file that encloses the extended header.
size_t CEfiFwVolumeExtendedHeader::SizeGet() const
{
    size_t n = sizeof(EFI_FIRMWARE_VOLUME_EXT_HEADER);
    if (m_p && m_p->ExtHeaderSize > n)
        n = m_p->ExtHeaderSize;
    return n > size ? n : size;
}

void CEfiFwVolumeExtendedHeader::DumpIt(int indent, CString& out) const
{
    CString cs;
    cs.Format("%.*sCEfiFwVolumeExtendedHeader(this=%p)\n", Indent(indent), CStoreObj::s_sIndent,
              static_cast<const void*>(this));
    out += cs;
    cs.Format("%.*sEFI_FIRMWARE_VOLUME_EXT_HEADER(this=%p)\n", Indent(indent + 3), CStoreObj::s_sIndent,
              static_cast<const void*>(m_p));
    out += cs;
}

EFI_STATUS CEfiFwVolumeExtendedHeader::SaveIfExists(unsigned long, unsigned short, CStoreObj&) const
{
    return EFI_SUCCESS;
}

// The failure code is a UEFI warning, which the usual EFI_ERROR test does not catch. Callers
// therefore compare with EFI_SUCCESS, as Layout does.
EFI_STATUS CEfiFwVolumeExtendedHeader::Save(CStoreObj& store) const
{
    return S_Write(store) ? EFI_SUCCESS : EFI_WARN_WRITE_FAILURE;
}

// Looks the volume name GUID up by its text form. The result is a string literal that needs no
// release, or nullptr when no header is attached or the GUID is not in the table; VolumeScan uses
// it only for tracing.
const char* CEfiFwVolumeExtendedHeader::GetKnownVolumeName() const
{
    if (!m_p)
        return nullptr;
    CString cs;
    CEfiGuid::Guid2Str(m_p->FvName, cs);
    for (const KnownVolume& k : s_arKnownVolumes) {
        if (cs == k.pszGuid)
            return k.pszName;
    }
    return nullptr;
}

// Gives the entry storage of its own, unlike the entries of BlockListScan, which point into the
// image. If the allocation fails the values are not stored, so users of such an entry test m_p
// first.
CEfiFwBlockMapEntry::CEfiFwBlockMapEntry(unsigned long length, int numBlocks)
{
    if (s_allocate(sizeof(EFI_FV_BLOCK_MAP_ENTRY))) {
        m_p->Length = static_cast<uint32_t>(length);
        m_p->NumBlocks = static_cast<uint32_t>(numBlocks);
    }
}

// The wrapper is a new object that the caller has to delete, while the data behind it is the
// shared static entry. Returns null when memory runs out.
CEfiFwBlockMapEntry* CEfiFwBlockMapEntry::CreateStaticSentinel()
{
    CEfiFwBlockMapEntry* e = new (std::nothrow) CEfiFwBlockMapEntry();
    if (e)
        e->_s_attach(&s_StaticSentinel, 0);
    return e;
}

void CEfiFwBlockMapEntry::DumpIt(int indent, CString& out) const
{
    CString cs;
    cs.Format("%.*sCEfiFwBlockMapEntry(this=%p)\n", Indent(indent), CStoreObj::s_sIndent,
              static_cast<const void*>(this));
    out += cs;
    cs.Format("%.*sEFI_FV_BLOCK_MAP_ENTRY(this=%p)\n", Indent(indent + 3), CStoreObj::s_sIndent,
              static_cast<const void*>(m_p));
    out += cs;
}

// Reads up to count entries of 8 bytes and stops early after the all-zero terminator. Running
// short of data is not an error here: the list just ends, and VolumeScan judges the result by the
// checksum over header and entries.
EFI_STATUS CEfiFwVolumeBlockLst::BlockListScan(CStoreObjMem& stream, int count)
{
    ++CUefiFile::s_nDebugStopIndex;
    for (int i = 0; i < count; ++i) {
        if (stream.BytesToRead() <= 8) {
            g_trc.OutTV2(2, "CEfiFwVolumeBlockLst", "Internal", "Could not read block", "#Block=%ld/", static_cast<long>(i));
            break;
        }
        CEfiFwBlockMapEntry* e = new (std::nothrow) CEfiFwBlockMapEntry();
        if (!e)
            break;
        // The entry refers to the bytes in the stream's buffer, so it is valid only as long as
        // that buffer exists.
        e->_s_attach(reinterpret_cast<EFI_FV_BLOCK_MAP_ENTRY*>(stream.AddressGet()), 0);
        stream.skip(8, 1);
        m_arBlocks.push_back(e);
        // Tested after the push, so the terminator stays in the list. Save and CheckSum16 need it
        // there to reproduce the bytes of the stored map.
        if (!(e->m_p->NumBlocks | e->m_p->Length))
            break;
    }
    return EFI_SUCCESS;
}

// The list takes ownership and deletes the entry in cleanup. Null is ignored, so the result of a
// nothrow new can be passed straight in.
void CEfiFwVolumeBlockLst::Push_Back(CEfiFwBlockMapEntry* entry)
{
    if (entry)
        m_arBlocks.push_back(entry);
}

void CEfiFwVolumeBlockLst::cleanup()
{
    for (CEfiFwBlockMapEntry* e : m_arBlocks)
        delete e;
    m_arBlocks.clear();
}

// Makes entries with their own storage, so the copy no longer depends on the image buffer behind
// the source. Entries without data are left out.
CEfiFwVolumeBlockLst& CEfiFwVolumeBlockLst::operator=(const CEfiFwVolumeBlockLst& other)
{
    // Without this test cleanup would delete the very entries that are about to be copied.
    if (&other == this)
        return *this;
    cleanup();
    for (const CEfiFwBlockMapEntry* e : other.m_arBlocks) {
        if (!e->m_p)
            continue;
        Push_Back(new (std::nothrow) CEfiFwBlockMapEntry(e->m_p->Length, static_cast<int>(e->m_p->NumBlocks)));
    }
    return *this;
}

EFI_STATUS CEfiFwVolumeBlockLst::Save(CStoreObj& store) const
{
    for (const CEfiFwBlockMapEntry* e : m_arBlocks) {
        if (!e->S_Write(store))
            return EFI_WARN_WRITE_FAILURE;
    }
    return EFI_SUCCESS;
}

// Adds the entry sums modulo 65536. Since the sum is additive, callers can add it to the sum of
// the fixed header and get the checksum of both parts.
UINT16 CEfiFwVolumeBlockLst::CheckSum16() const
{
    UINT16 sum = 0;
    for (const CEfiFwBlockMapEntry* e : m_arBlocks)
        sum = static_cast<UINT16>(sum + e->CheckSum16());
    return sum;
}

EFI_STATUS CEfiFwVolumeBlockLst::WriteToXml(FILE* fp, int indent) const
{
    fprintf(fp, "%.*s<BlockMap>\n", Indent(indent), CStoreObj::s_sIndent);
    for (const CEfiFwBlockMapEntry* e : m_arBlocks)
        fprintf(fp, "%.*s<Block Length=\"0x%x\" NumBlocks=\"0x%x\"/>\n", Indent(indent + 4), CStoreObj::s_sIndent,
                e->m_p ? e->m_p->Length : 0, e->m_p ? e->m_p->NumBlocks : 0);
    fprintf(fp, "%.*s</BlockMap>\n", Indent(indent), CStoreObj::s_sIndent);
    return EFI_SUCCESS;
}

void CEfiFwVolumeBlockLst::DumpIt(int indent, CString& out) const
{
    CString cs;
    cs.Format("%.*sCEfiFwVolumeBlockLst(this=%p)\n", Indent(indent), CStoreObj::s_sIndent,
              static_cast<const void*>(this));
    out += cs;
    for (const CEfiFwBlockMapEntry* e : m_arBlocks)
        e->DumpIt(indent + 3, out);
}

// ---- file map

void CEfiFwFileMap::Insert(CEfiFwFile* file)
{
    if (!file || !file->m_hdr.m_p) {
        g_trc.OutTV2(1, "CEfiFwFileMap", "Internal", "Invalid reference", "pFile=%p, pFile->m_hdr.m_p=%p ",
                     static_cast<void*>(file), file ? static_cast<void*>(file->m_hdr.m_p) : nullptr);
        return;
    }
    m_mapByName.insert(std::make_pair(CEfiGuid(file->m_hdr.m_p->Name), file));
    m_arByIndex.push_back(file);
}

// Clears found first, then collects the files of that name whose state passes both masks. Entries
// of type EFI_FV_FILETYPE_FFS_MAX are passed over whatever their name. The pointers stay owned by
// the map, and an empty result gives EFI_NOT_FOUND.
EFI_STATUS CEfiFwFileMap::FileFindByName(const CEfiGuid& name, std::vector<const CEfiFwFile*>& found,
                                         EFI_FFS_FILE_STATE required, EFI_FFS_FILE_STATE forbidden) const
{
    found.clear();
    auto range = m_mapByName.equal_range(name);
    for (auto it = range.first; it != range.second; ++it) {
        const CEfiFwFile* f = it->second;
        if (f->m_hdr.TypeGet() != EFI_FV_FILETYPE_FFS_MAX && StateMatches(f->m_hdr.FileState(), required, forbidden))
            found.push_back(f);
    }
    return found.empty() ? EFI_NOT_FOUND : EFI_SUCCESS;
}

// Goes through the const overload so that the filter exists once. Casting const away is legitimate
// because the map stores non-const pointers.
EFI_STATUS CEfiFwFileMap::FileFindByName(const CEfiGuid& name, std::vector<CEfiFwFile*>& found,
                                         EFI_FFS_FILE_STATE required, EFI_FFS_FILE_STATE forbidden)
{
    std::vector<const CEfiFwFile*> c;
    const EFI_STATUS s = static_cast<const CEfiFwFileMap*>(this)->FileFindByName(name, c, required, forbidden);
    found.clear();
    for (const CEfiFwFile* f : c)
        found.push_back(const_cast<CEfiFwFile*>(f));
    return s;
}

// Unlike FileFindByName this appends to found without clearing it and returns EFI_SUCCESS even
// when nothing matches, so callers look at the vector. Hits come in GUID order, not in file order.
EFI_STATUS CEfiFwFileMap::FindFileByType(EFI_FV_FILETYPE type, std::vector<CEfiFwFile*>& found) const
{
    for (const auto& kv : m_mapByName) {
        if (kv.second->m_hdr.TypeGet() == type)
            found.push_back(kv.second);
    }
    return EFI_SUCCESS;
}

UINT32 CEfiFwFileMap::SizeGet() const
{
    UINT32 n = 0;
    for (const CEfiFwFile* f : m_arByIndex)
        n += f->FileSizeGet();
    return n;
}

void CEfiFwFileMap::VolumeAttributesSet(const EFI_FVB_ATTRIBUTES_2& attributes)
{
    for (CEfiFwFile* f : m_arByIndex) {
        // Files that already carry these attributes keep their bytes untouched.
        if (f->m_hdr.m_VolumeAttributes != attributes)
            f->VolumeAttributesSet(attributes);
    }
}

// Writes the files in insertion order, which after a scan is their order in the volume. The first
// failure ends the loop with part of the data written; Layout passes a memory store, so that part
// never reaches the target.
EFI_STATUS CEfiFwFileMap::SaveOnIndex(CStoreObj& store) const
{
    for (const CEfiFwFile* f : m_arByIndex) {
        const EFI_STATUS s = f->Save(store, true);
        if (s != EFI_SUCCESS)
            return s;
    }
    return EFI_SUCCESS;
}

// Orders by recorded file offset instead of insertion. The stable sort keeps files with equal
// offsets in the GUID order of the map, so the output is repeatable.
EFI_STATUS CEfiFwFileMap::Save(CStoreObj& store) const
{
    std::vector<const CEfiFwFile*> byOffset;
    for (const auto& kv : m_mapByName)
        byOffset.push_back(kv.second);
    std::stable_sort(byOffset.begin(), byOffset.end(),
                     [](const CEfiFwFile* a, const CEfiFwFile* b) { return a->m_llFileOffset < b->m_llFileOffset; });
    for (const CEfiFwFile* f : byOffset) {
        const EFI_STATUS s = f->Save(store, true);
        if (s != EFI_SUCCESS)
            return s;
    }
    return EFI_SUCCESS;
}

EFI_STATUS CEfiFwFileMap::Write(CStoreObj& store) const
{
    for (const auto& kv : m_mapByName)
        kv.second->WriteTo(store);
    return EFI_SUCCESS;
}

// Replaces the present content with copies of the matching files, keeping their order. Padding
// files are dropped whatever their state. The self test matters because cleanup would delete the
// source files.
void CEfiFwFileMap::CopyFrom(const CEfiFwFileMap& other, EFI_FFS_FILE_STATE required, EFI_FFS_FILE_STATE forbidden)
{
    if (&other == this)
        return;
    cleanup();
    for (const CEfiFwFile* f : other.m_arByIndex) {
        if (f->IsPaddingFile() || !StateMatches(f->m_hdr.FileState(), required, forbidden))
            continue;
        CEfiFwFile* copy = new (std::nothrow) CEfiFwFile(*f);
        if (copy)
            Insert(copy);
    }
}

// Deletes through m_arByIndex alone, as m_mapByName holds the same pointers and a second pass
// would free them twice.
void CEfiFwFileMap::cleanup()
{
    for (CEfiFwFile* f : m_arByIndex)
        delete f;
    m_arByIndex.clear();
    m_mapByName.clear();
}

EFI_STATUS CEfiFwFileMap::WriteToXml(FILE* fp, int indent) const
{
    std::vector<const CEfiFwFile*> byOffset(m_arByIndex.begin(), m_arByIndex.end());
    std::stable_sort(byOffset.begin(), byOffset.end(),
                     [](const CEfiFwFile* a, const CEfiFwFile* b) { return a->m_llFileOffset < b->m_llFileOffset; });
    for (const CEfiFwFile* f : byOffset)
        f->WriteToXml(fp, indent);
    return EFI_SUCCESS;
}

void CEfiFwFileMap::DumpIt(int indent, CString& out) const
{
    if (m_arByIndex.empty())
        return;
    CString cs;
    cs.Format("%.*sCEfiFwFileMap(this=%p)\n", Indent(indent), CStoreObj::s_sIndent, static_cast<const void*>(this));
    out += cs;
    for (const auto& kv : m_mapByName) {
        kv.first.DumpIt(indent + 3, out);
        kv.second->DumpIt(indent + 3, out);
    }
}

// ---- volume

CEfiFwVolume::CEfiFwVolume() : m_llFileOffset(-1), m_llScanBase(0) {}

CEfiFwVolume::~CEfiFwVolume()
{
    cleanup();
}

void CEfiFwVolume::cleanup()
{
    m_hdr.s_cleanup();
    m_ExtHdr.s_cleanup();
    m_BlockLst.cleanup();
    m_FileMap.cleanup();
}

// Tries one grid position per round and checks the header field by field, cheapest tests first.
// "continue" rejects the candidate and lets the top of the loop move on to the next grid position;
// "break" means the data ended inside the field named by reason. On success the stream stands
// behind the block map or the extended header, where VolumeBodyFilesScan has to start.
EFI_STATUS CEfiFwVolume::VolumeScan(CStoreObjMem& stream, const CEfiGuidSet& accepted)
{
    ++CUefiFile::s_nDebugStopIndex;
    g_trc.OutTV2(5, kVolSig, "Enter", "", "pos=%lld, size=%llu, s_nDebugStopIndex=%d",
                 static_cast<long long>(stream.tell()), static_cast<unsigned long long>(stream.SizeGet()),
                 CUefiFile::s_nDebugStopIndex);
    int unsupported = 0;
    const char* reason = "";
    const UCHAR* base = stream.BaseAddressGet();
    for (;;) {
        // A rejected candidate may already have attached its header and block entries, so every
        // round starts by dropping them.
        m_hdr.s_cleanup();
        m_ExtHdr.s_cleanup();
        m_BlockLst.cleanup();
        m_llFileOffset = stream.tell();
        // The grid counts from m_llScanBase, not from the stream start. The cut to 32 bits is
        // harmless because 4096 divides 2^32, even for a negative difference: position 0 with base
        // 0x200 gives 0xFFFFFE00, r is 3584, and the skip of 512 lands on the base. After a
        // candidate rejected on its first 16 bytes, r is 16 and 4080 bytes are skipped.
        const UINT32 r = static_cast<UINT32>(static_cast<uint64_t>(m_llFileOffset - m_llScanBase)) % kGrid;
        if (r != 0) {
            const size_t n = kGrid - r;
            if (stream.BytesToRead() < n) {
                // Uses up the tail so that the stream stands at its end when feof() is asked after
                // the loop.
                stream.skip(stream.BytesToRead(), 1);
                reason = "padding bytes";
                break;
            }
            stream.skip(n, 1);
            m_llFileOffset += n;
        }
        // Whole fields are taken at once: no per-byte call in the grid search.
        const size_t left = stream.BytesToRead();
        // left was measured at the start of the candidate, so the tests below compare it with the
        // running end of each field: 16, 32, 40, 44 and finally the full 56 bytes.
        if (left < 16) {
            reason = "ZeroVector";
            break;
        }
        const UCHAR* p = base + m_llFileOffset;
        stream.skip(16, 1);
        bool fZero = true;
        for (int i = 0; i < 16 && fZero; ++i)
            fZero = p[i] == 0;
        if (!fZero)
            continue;
        if (left < 32) {
            reason = "FileSystemGuid";
            break;
        }
        stream.skip(16, 1);
        if (left < 40) {
            reason = "ullFvLength";
            break;
        }
        stream.skip(8, 1);
        const EFI_FIRMWARE_VOLUME_HEADER* h = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(p);
        if (h->FvLength < sizeof(EFI_FIRMWARE_VOLUME_HEADER))
            continue;
        if (left < 44) {
            reason = "ulSignature";
            break;
        }
        stream.skip(4, 1);
        if (h->Signature != EFI_FVH_SIGNATURE)
            continue;
        // An empty set accepts every file system. Rejected volumes are counted, because that
        // decides the status if nothing usable turns up.
        if (!accepted.empty() && accepted.find(h->FileSystemGuid) == accepted.end()) {
            ++unsupported;
            CString cs;
            g_trc.OutTV2(2, kVolSig, "Internal", "Found not supported volume", "FileSystemGuid=%s",
                         CEfiGuid::Guid2Str(h->FileSystemGuid, cs));
            continue;
        }
        if (left < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
            reason = "Header tail";
            break;
        }
        // The last 12 bytes complete the 56-byte fixed header (16 + 16 + 8 + 4 + 12), which puts
        // the stream at the first block map entry.
        stream.skip(12, 1);
        // Lengths that do not fit the data or each other pass the candidate over.
        if (h->FvLength > left || h->HeaderLength < sizeof(EFI_FIRMWARE_VOLUME_HEADER) + 8 ||
            h->HeaderLength > h->FvLength) {
            g_trc.OutTV2(2, kVolSig, "Internal", "Volume lengths do not fit",
                         "FvLength=%llu, HeaderLength=%u, bytes left=%llu",
                         static_cast<unsigned long long>(h->FvLength), h->HeaderLength,
                         static_cast<unsigned long long>(left));
            continue;
        }
        m_hdr._s_attach(const_cast<EFI_FIRMWARE_VOLUME_HEADER*>(h), 0);
        // HeaderLength is at least 64 here, so the count is 1 or more. A HeaderLength of 72 gives
        // (72 - 56) / 8 = 2: one run of blocks and the terminator.
        m_BlockLst.BlockListScan(stream, (h->HeaderLength - 56) / 8);
        // The stored checksum makes the 16-bit sum over header and block map zero. If the other
        // words add up to 0x1234, the field must hold 0xEDCC.
        const UINT16 sum = static_cast<UINT16>(WordSum(h, sizeof(EFI_FIRMWARE_VOLUME_HEADER)) + m_BlockLst.CheckSum16());
        if (sum != 0)
            continue;
        if (h->ExtHeaderOffset != 0) {
            const int64_t at = m_llFileOffset + h->ExtHeaderOffset;
            const EFI_FIRMWARE_VOLUME_EXT_HEADER* ext =
                reinterpret_cast<const EFI_FIRMWARE_VOLUME_EXT_HEADER*>(base + at);
            // The order of these tests matters. The offset must lie behind the block map, or the
            // skip below would get a negative distance, and the fixed part must fit the volume
            // before ExtHeaderSize is read. The 64-bit casts keep offset plus size from wrapping
            // around.
            if (at < stream.tell() || static_cast<uint64_t>(h->ExtHeaderOffset) + sizeof(*ext) > h->FvLength ||
                ext->ExtHeaderSize < sizeof(*ext) ||
                static_cast<uint64_t>(h->ExtHeaderOffset) + ext->ExtHeaderSize > h->FvLength) {
                g_trc.OutTV2(2, kVolSig, "Internal", "Extended volume header outside the volume",
                             "ExtHeaderOffset=%u, FvLength=%llu", h->ExtHeaderOffset,
                             static_cast<unsigned long long>(h->FvLength));
                continue;
            }
            // Steps over whatever lies between block map and extended header. In volumes written
            // by Layout that is the header of the compatibility file, which therefore does not
            // show up in the file map.
            stream.skip(static_cast<size_t>(at - stream.tell()), 1);
            m_ExtHdr._s_attach(const_cast<EFI_FIRMWARE_VOLUME_EXT_HEADER*>(ext), 0);
            CString cs;
            const char* name = m_ExtHdr.GetKnownVolumeName();
            if (name)
                g_trc.OutTV2(4, kVolSig, "Internal", "Extended volume header found",
                             "name='%s', GUID=%s, file pos=%lu (0x%8.8lx)", name, CEfiGuid::Guid2Str(ext->FvName, cs),
                             static_cast<unsigned long>(at), static_cast<unsigned long>(at));
            else
                g_trc.OutTV2(2, kVolSig, "Internal", "Extended volume header found, but GUID unknown",
                             "GUID=%s, file pos=%lu (0x%8.8lx)", CEfiGuid::Guid2Str(ext->FvName, cs),
                             static_cast<unsigned long>(at), static_cast<unsigned long>(at));
            stream.skip(ext->ExtHeaderSize, 1);
        }
        g_trc.OutTV2(5, kVolSig, "Leave", "", "ret=%s, name='%s'", "EFI_SUCCESS", VolumeName2Str());
        return EFI_SUCCESS;
    }
    // Leaves a failed volume without headers, so a following VolumeBodyFilesScan returns
    // EFI_LOAD_ERROR at once.
    m_hdr.s_cleanup();
    m_ExtHdr.s_cleanup();
    m_BlockLst.cleanup();
    EFI_STATUS status;
    // End of data is the normal way for a search to finish, and CEfiFwVolumeLst::Scan turns it
    // into success. In the other case EFI_INCOMPATIBLE_VERSION tells that volumes were there but
    // none had an accepted file system.
    if (stream.feof()) {
        g_trc.OutTV2(6, kVolSig, "Internal", "End of file reached", "tried to load '%s'", reason);
        status = EFI_END_OF_FILE;
    } else {
        g_trc.OutTV2(1, kVolSig, "Internal", "Could not load the volume header", "tried to load '%s'", reason);
        status = unsupported ? EFI_INCOMPATIBLE_VERSION : EFI_LOAD_ERROR;
    }
    g_trc.OutTV2(5, kVolSig, "Leave", "", "ret=%s", EfiStatus2Str(static_cast<int>(status)));
    return status;
}

// Hands over the volume offset along with the alignment, since files are aligned relative to the
// start of their volume and not of the image.
EFI_STATUS CEfiFwVolume::PaddingBytesRead(CStoreObj& stream, ULONG alignment)
{
    ULONG count = 0;
    return stream.PaddingBytesRead(alignment, m_llFileOffset, count, false) ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// code is an exponent: 0 stands for 1 byte, 4 for 16 bytes. The mask keeps the shift below 32. A
// failed write is traced but not reported to the caller.
void CEfiFwVolume::PaddingBytesWrite(CStoreObj& store, UCHAR code) const
{
    if (!store.PaddingBytesWrite(1u << (code & 0x1F), static_cast<char>(0xFF)))
        g_trc.OutTV2(1, kVolSig, "Internal", "Could not write volume padding", "code=%d", code);
}

// Needs a successful VolumeScan on the same stream just before. One CEfiFwFile is always allocated
// ahead: it is filled, handed to the map, and replaced by a new one for the next round.
EFI_STATUS CEfiFwVolume::VolumeBodyFilesScan(CStoreObjMem& stream)
{
    if (!m_hdr.m_p)
        return EFI_LOAD_ERROR;
    // Counted from the volume start, not from the current position, since FvLength includes the
    // headers already read.
    const int64_t end = m_llFileOffset + static_cast<int64_t>(m_hdr.m_p->FvLength);
    CEfiFwFile* file = new (std::nothrow) CEfiFwFile();
    if (!file) {
        g_trc.OutTV2(1, kVolSig, "Exception", "Allocation CEfiFwFile error", "%s", "");
        return EFI_OUT_OF_RESOURCES;
    }
    EFI_STATUS status = PaddingBytesRead(stream, 8);
    // Room for no file header: the volume holds no file.
    if (stream.tell() + static_cast<int64_t>(sizeof(EFI_FFS_FILE_HEADER)) > end) {
        delete file;
        return status;
    }
    // Taken before the header scan moves the stream, because the offset is that of the file
    // header.
    file->m_llFileOffset = stream.tell();
    status = file->m_hdr.Scan(stream, this);
    while (status == EFI_SUCCESS) {
        // An entry of this type has no length of its own to go by, so it is given everything up to
        // the volume end.
        if (file->m_hdr.TypeGet() == EFI_FV_FILETYPE_FFS_MAX) {
            status = file->FileBdyScanFfsMax(stream, static_cast<ULONG>(end - stream.tell()));
        } else if (file->m_llFileOffset + static_cast<int64_t>(file->FileSizeGet()) > end) {
            // A file that claims more than its volume holds ends the scan with an error; otherwise
            // its body would be read from the bytes of the next volume.
            g_trc.OutTV2(1, kVolSig, "Internal", "File beyond the end of its volume",
                         "file pos=0x%llx, FileSize=0x%lx, volume end=0x%llx",
                         static_cast<unsigned long long>(file->m_llFileOffset),
                         static_cast<unsigned long>(file->FileSizeGet()), static_cast<unsigned long long>(end));
            status = EFI_LOAD_ERROR;
        } else {
            status = file->FileBdyScan(stream, true);
        }
        if (status != EFI_SUCCESS)
            break;
        // The text of every file is made only when it is traced.
        if (g_trc.CheckEnabledNLevel(6)) {
            CString cs;
            g_trc.OutTV2(6, kVolSig, "Internal", "File scanned", "adr=%p, %s", static_cast<void*>(file),
                         file->ToString(cs));
        }
        // From here on the map owns the file, so the pointer is replaced at once and the delete
        // after the loop never hits a stored file.
        m_FileMap.Insert(file);
        file = new (std::nothrow) CEfiFwFile();
        if (!file) {
            g_trc.OutTV2(1, kVolSig, "Exception", "Allocation CEfiFwFile error", "%s", "");
            return EFI_OUT_OF_RESOURCES;
        }
        // Files start on 8-byte boundaries. A last file that ends exactly at the volume end has no
        // padding behind it, hence the position test.
        if (stream.tell() < end && PaddingBytesRead(stream, 8) != EFI_SUCCESS) {
            g_trc.OutTV2(2, kVolSig, "Internal", "Reading padding bytes failed", "%s", "");
            status = EFI_DEVICE_ERROR;
            break;
        }
        if (stream.tell() < end - static_cast<int64_t>(sizeof(EFI_FFS_FILE_HEADER))) {
            file->m_llFileOffset = stream.tell();
            status = file->m_hdr.Scan(stream, this);
        } else {
            g_trc.OutTV2(5, kVolSig, "Internal", "break on file position",
                         "llCurFilePos=0x%llx, m_llFileOffset=%lld, ullFvLength=%lld, sizeof(EFI_FFS_FILE_HEADER)=%ld",
                         static_cast<unsigned long long>(stream.tell()), static_cast<long long>(m_llFileOffset),
                         static_cast<long long>(m_hdr.m_p->FvLength), static_cast<long>(sizeof(EFI_FFS_FILE_HEADER)));
            // Too little room for another file header is the regular end of a volume, not an
            // error.
            status = EFI_SUCCESS;
            break;
        }
    }
    // At this point file is either the unused spare or the one whose scan failed; neither is in
    // the map.
    delete file;
    // The stream stands at the volume end for the next volume scan.
    if (status == EFI_SUCCESS && stream.tell() < end)
        stream.fseek(static_cast<long>(end), SEEK_SET);
    return status;
}

// Writes the volume into mem, which must be empty, because the length is taken from the size of
// mem and the header is rewritten at position 0. The length is known only after the files are
// written, so the header goes out twice. size counts the bytes in mem; pad counts the bytes that
// Save must still add behind them.
EFI_STATUS CEfiFwVolume::Layout(CStoreObjMem& mem, bool fVolumePadding, uint64_t& size, uint64_t& pad) const
{
    static const char kSig[] = "CEfiFwVolume::Save";
    size = pad = 0;
    if (!m_hdr.m_p)
        return EFI_WARN_WRITE_FAILURE;
    // Length and checksum are set in this copy, so m_hdr, which may point into the scanned image,
    // keeps its bytes.
    CEfiFwVolumeHeader hdr;
    hdr = static_cast<const CEfiStructT<EFI_FIRMWARE_VOLUME_HEADER>&>(m_hdr);
    if (!hdr.IsWriteable() || !hdr.S_Write(mem)) {
        g_trc.OutTV2(1, kSig, "Internal", "Failed to save header", "%s", "");
        return EFI_WARN_WRITE_FAILURE;
    }
    // The block map is written as it stands. After changes to the files RebuildBlockMap has to run
    // first if the block count is to follow the new size.
    EFI_STATUS status = m_BlockLst.Save(mem);
    if (status != EFI_SUCCESS) {
        g_trc.OutTV2(1, kSig, "Internal", "Failed to save block map", "status=%s", EfiStatus2Str(static_cast<int>(status)));
        return status;
    }
    const EFI_FVB_ATTRIBUTES_2 attributes = m_hdr.m_p->Attributes;
    if (m_hdr.HasExtended() && m_ExtHdr.m_p) {
        // The compatibility file is sized for the extended header, which follows it as its
        // content. Readers that walk from file to file can thus step over it.
        CEfiFwFile compat(attributes);
        compat.CreateCompatibilityFileForExtendedHeader(m_ExtHdr.SizeGet());
        if (compat.Save(mem, true) != EFI_SUCCESS) {
            g_trc.OutTV2(1, kSig, "Internal", "Failed to save compatibility padding file for extended header", "%s", "");
            return EFI_WARN_WRITE_FAILURE;
        }
        if (m_ExtHdr.Save(mem) != EFI_SUCCESS) {
            g_trc.OutTV2(1, kSig, "Internal", "Failed to save extended header", "%s", "");
            return EFI_WARN_WRITE_FAILURE;
        }
    }
    // The files must carry the volume's attributes before they are written, because FFS stores the
    // file state bits according to the erase polarity. This updates the file objects even though
    // the method is const.
    const_cast<CEfiFwFileMap&>(m_FileMap).VolumeAttributesSet(attributes);
    status = m_FileMap.SaveOnIndex(mem);
    if (status != EFI_SUCCESS) {
        g_trc.OutTV2(1, kSig, "Internal", "Failed to save files", "status=%s", EfiStatus2Str(static_cast<int>(status)));
        return status;
    }
    // A scanned volume keeps its length: erased bytes after the last file that no file holds.
    if (!fVolumePadding && m_llFileOffset >= 0 && mem.SizeGet() < m_hdr.m_p->FvLength) {
        // Only scanned volumes get here, as the constructor sets the offset to -1. The filler is
        // the value of erased flash: 0xFF if the polarity bit is set, otherwise 0. With an
        // FvLength of 65536 and 50000 bytes written, 15536 filler bytes follow.
        const char fill = (attributes & EFI_FVB2_ERASE_POLARITY) ? static_cast<char>(0xFF) : 0;
        while (mem.SizeGet() < m_hdr.m_p->FvLength)
            mem.fputc(fill);
    }
    size = mem.SizeGet();
    // For a size of 50000 the remainder is 848, so pad becomes 15536 and the volume ends at 65536.
    // An exact multiple of 16384 gets no padding.
    if (fVolumePadding && size % kVolumePaddingUnit)
        pad = kVolumePaddingUnit - size % kVolumePaddingUnit;
    hdr.m_p->FvLength = size + pad;
    // The field lies inside the summed range, so it has to be zero while its new value is
    // computed. The block map is included because VolumeScan checks both together.
    hdr.m_p->Checksum = 0;
    hdr.m_p->Checksum =
        static_cast<UINT16>(0x10000 - static_cast<UINT16>(WordSum(hdr.m_p, sizeof(EFI_FIRMWARE_VOLUME_HEADER)) +
                                                           m_BlockLst.CheckSum16()));
    // The second header has the same 56 bytes as the first, so it replaces just that and leaves
    // the rest of the image in place.
    mem.fseek(0, SEEK_SET);
    if (!hdr.S_Write(mem)) {
        g_trc.OutTV2(1, kSig, "Internal", "Failed to save header in memory file", "%s", "");
        return EFI_WARN_WRITE_FAILURE;
    }
    mem.fseek(0, SEEK_END);
    return EFI_SUCCESS;
}

// Writes the alignment padding if asked for, then the finished volume from memory. A failure
// inside Layout therefore leaves no part of the volume itself in store.
EFI_STATUS CEfiFwVolume::Save(CStoreObj& store, bool fVolumePadding) const
{
    if (!m_hdr.m_p)
        return EFI_WARN_WRITE_FAILURE;
    if (fVolumePadding) {
        // Bits 16 to 20 of the attributes hold the alignment as a power of two: 0x00040000 gives
        // code 4, that is 16 bytes. Higher codes are traced and padded to 16 bytes as well.
        const UCHAR code = static_cast<UCHAR>((m_hdr.m_p->Attributes >> 16) & 0x1F);
        if (code <= 4) {
            PaddingBytesWrite(store, code);
        } else {
            g_trc.OutTV2(2, kVolSig, "Internal",
                         "Volume alignemnt seems to have wrong value => skipping to 16 Byte boundary",
                         "align=%d => %lu kBytes", code, static_cast<unsigned long>((1ul << code) / 1024));
            PaddingBytesWrite(store, 4);
        }
    }
    CStoreObjMem mem;
    uint64_t size = 0, pad = 0;
    const EFI_STATUS status = Layout(mem, fVolumePadding, size, pad);
    if (status != EFI_SUCCESS)
        return status;
    // The volume is passed as a single item, so a complete write returns 1 whatever its size.
    if (size && store.fwrite(mem.BaseAddressGet(), static_cast<size_t>(size), 1) != 1) {
        g_trc.OutTV2(1, kVolSig, "Internal", "Failed to write the volume to physical file", "%s", "");
        return EFI_WARN_WRITE_FAILURE;
    }
    // These bytes are not in mem, but Layout has already counted them in FvLength, so the volume
    // is complete only after the loop.
    for (uint64_t i = 0; i < pad; ++i) {
        if (store.fputc(0xFF) < 0)
            return EFI_WARN_WRITE_FAILURE;
    }
    return EFI_SUCCESS;
}

// Performs a full layout in memory just to measure it, so it costs as much as a save. A result of
// 0 means that the layout failed.
uint64_t CEfiFwVolume::SizeGetWithPadding() const
{
    CStoreObjMem mem;
    uint64_t size = 0, pad = 0;
    if (Layout(mem, true, size, pad) != EFI_SUCCESS)
        return 0;
    return size + pad;
}

// Adds up the fixed header, block map and files without writing anything. Extended header, filler
// and trailing padding are not counted; SizeGetWithPadding covers those.
uint32_t CEfiFwVolume::SizeGet() const
{
    return static_cast<uint32_t>(sizeof(EFI_FIRMWARE_VOLUME_HEADER) + m_BlockLst.SizeGet() + m_FileMap.SizeGet());
}

// Both entries must be in the list before measuring, since they are part of the size; the block
// count is filled in afterwards. A padded size of 65536 gives 16 blocks of 4096. Two entries of 8
// bytes make HeaderLength 56 + 16 = 72. The checksum in m_hdr is not renewed here; Layout computes
// its own when saving.
void CEfiFwVolume::RebuildBlockMap()
{
    m_BlockLst.cleanup();
    m_BlockLst.Push_Back(new (std::nothrow) CEfiFwBlockMapEntry(kGrid, 0));
    m_BlockLst.Push_Back(new (std::nothrow) CEfiFwBlockMapEntry(0, 0));
    const uint64_t size = SizeGetWithPadding();
    if (!m_BlockLst.m_arBlocks.empty() && m_BlockLst.m_arBlocks[0]->m_p)
        m_BlockLst.m_arBlocks[0]->m_p->NumBlocks = static_cast<uint32_t>(size / kGrid);
    if (m_hdr.m_p && m_hdr.IsWriteable())
        m_hdr.m_p->HeaderLength = static_cast<uint16_t>(sizeof(EFI_FIRMWARE_VOLUME_HEADER) + m_BlockLst.SizeGet());
}

// Takes over header, block map and extended header, but no files. The file offset is not copied
// either, so a fresh volume keeps -1 and Layout does not fill it up to the length of the source. A
// null source or the volume itself changes nothing and counts as success.
EFI_STATUS CEfiFwVolume::InitFrom(const CEfiFwVolume* src)
{
    if (!src || src == this)
        return EFI_SUCCESS;
    m_hdr.s_cleanup();
    if (src->m_hdr.m_p)
        m_hdr = static_cast<const CEfiStructT<EFI_FIRMWARE_VOLUME_HEADER>&>(src->m_hdr);
    m_BlockLst = src->m_BlockLst;
    // Dropped first, so that no earlier extended header remains when the new header does not
    // announce one.
    m_ExtHdr.s_cleanup();
    if (m_hdr.HasExtended() && src->m_ExtHdr.m_p)
        m_ExtHdr = static_cast<const CEfiStructT<EFI_FIRMWARE_VOLUME_EXT_HEADER>&>(src->m_ExtHdr);
    return EFI_SUCCESS;
}

// Replaces the files as well, limited to those that pass the state masks and without padding
// files. With a null source the volume stays as it is.
EFI_STATUS CEfiFwVolume::CopyFrom(const CEfiFwVolume* src, EFI_FFS_FILE_STATE required, EFI_FFS_FILE_STATE forbidden)
{
    InitFrom(src);
    if (src)
        m_FileMap.CopyFrom(src->m_FileMap, required, forbidden);
    return EFI_SUCCESS;
}

// Adds to the files already present. The three vectors belong together by index, and a mask vector
// that is too short counts as 0, which means no condition: with three names and required holding
// one value, the second and third name match any state. Names without a match are skipped, and
// count is increased, not reset.
EFI_STATUS CEfiFwVolume::CopyNamedFilesFromVolume(const CEfiFwVolume* src, std::vector<CEfiGuid>& names,
                                                  std::vector<unsigned char>& required,
                                                  std::vector<unsigned char>& forbidden, int& count)
{
    if (!src)
        return EFI_NOT_FOUND;
    for (size_t i = 0; i < names.size(); ++i) {
        std::vector<const CEfiFwFile*> found;
        const UINT8 req = i < required.size() ? required[i] : 0;
        const UINT8 forb = i < forbidden.size() ? forbidden[i] : 0;
        if (src->FileFindByName(names[i], found, req, forb) != EFI_SUCCESS)
            continue;
        for (const CEfiFwFile* f : found) {
            CEfiFwFile* copy = new (std::nothrow) CEfiFwFile(*f);
            if (!copy)
                return EFI_BAD_BUFFER_SIZE;
            copy->RebuildCheckSum();
            // copy is a pointer to non-const, which selects the overload that takes ownership.
            // Passing a const pointer would copy the file a second time and leave this one to be
            // deleted here.
            FileInsert(copy);
            ++count;
        }
    }
    return EFI_SUCCESS;
}

// Tells "nothing copied" apart from success: count starts at 0, and if it is still 0 the result is
// EFI_NOT_FOUND, though the headers have been taken over by then.
EFI_STATUS CEfiFwVolume::InitializeAndCopyNamedFiles(const CEfiFwVolume* src, std::vector<CEfiGuid>& names,
                                                     std::vector<unsigned char>& required,
                                                     std::vector<unsigned char>& forbidden)
{
    EFI_STATUS status = InitFrom(src);
    int count = 0;
    if (status == EFI_SUCCESS)
        status = CopyNamedFilesFromVolume(src, names, required, forbidden, count);
    if (status == EFI_SUCCESS && count == 0) {
        g_trc.OutTV2(1, kVolSig, "Internal", "No files found to copy", "%s", "");
        return EFI_NOT_FOUND;
    }
    return status;
}

// Inserts a copy and leaves the argument with the caller. Only the constness of the pointer
// separates this from the next overload, so the declared type at the call decides who owns the
// file.
void CEfiFwVolume::FileInsert(const CEfiFwFile* file)
{
    if (!file)
        return;
    CEfiFwFile* copy = new (std::nothrow) CEfiFwFile(*file);
    if (copy)
        m_FileMap.Insert(copy);
}

// Passes the file itself on to the map, which deletes it later; the caller must not delete a file
// that was accepted.
void CEfiFwVolume::FileInsert(CEfiFwFile* file)
{
    m_FileMap.Insert(file);
}

EFI_STATUS CEfiFwVolume::FileFindByName(const CEfiGuid& name, std::vector<const CEfiFwFile*>& found,
                                        EFI_FFS_FILE_STATE required, EFI_FFS_FILE_STATE forbidden) const
{
    CString g, r, f;
    g_trc.OutTV2(5, kVolSig, "Enter", "", "name=%s, required=%s, forbidden=%s", name.ToString(g),
                 FileState2Str(required, r), FileState2Str(forbidden, f));
    return m_FileMap.FileFindByName(name, found, required, forbidden);
}

EFI_STATUS CEfiFwVolume::FileFindByName(const CEfiGuid& name, std::vector<CEfiFwFile*>& found,
                                        EFI_FFS_FILE_STATE required, EFI_FFS_FILE_STATE forbidden)
{
    return m_FileMap.FileFindByName(name, found, required, forbidden);
}

EFI_STATUS CEfiFwVolume::FindFileByType(EFI_FV_FILETYPE type, std::vector<CEfiFwFile*>& found) const
{
    return m_FileMap.FindFileByType(type, found);
}

EFI_STATUS CEfiFwVolume::VolumeInfoGet(CEfiFwVolumeInfo& info) const
{
    if (!info.s_allocate(sizeof(EFI_FV_INFO)) || !m_hdr.m_p)
        return EFI_SUCCESS;
    info.m_p->FvAttributes = m_hdr.m_p->Attributes;
    info.m_p->FvFormat = m_hdr.m_p->FileSystemGuid;
    info.m_p->FvStart = 0;
    info.m_p->FvSize = m_hdr.m_p->FvLength;
    return EFI_SUCCESS;
}

void CEfiFwVolume::FvLengthSet(uint64_t length)
{
    if (!m_hdr.m_p || !m_hdr.IsWriteable())
        return;
    m_hdr.m_p->FvLength = length;
    m_hdr.m_p->Checksum = 0;
    m_hdr.m_p->Checksum = static_cast<UINT16>(0x10000 - WordSum(m_hdr.m_p, sizeof(EFI_FIRMWARE_VOLUME_HEADER)));
}

// Produces the zero sum that VolumeScan demands, so the block map and the other header fields must
// be final before the call. A header that is not writeable is left alone.
void CEfiFwVolume::HeaderCheckSumUpdate()
{
    if (!m_hdr.IsWriteable())
        return;
    m_hdr.m_p->Checksum = 0;
    m_hdr.m_p->Checksum = static_cast<UINT16>(
        0x10000 - static_cast<UINT16>(WordSum(m_hdr.m_p, sizeof(EFI_FIRMWARE_VOLUME_HEADER)) + m_BlockLst.CheckSum16()));
}

// Goes by the file system GUID, not by the volume name in the extended header. The results are
// literals, and an unlisted GUID or an absent header gives the general name.
const char* CEfiFwVolume::VolumeName2Str() const
{
    if (!m_hdr.m_p)
        return "FIRMWARE VOLUME";
    CString cs;
    CEfiGuid::Guid2Str(m_hdr.m_p->FileSystemGuid, cs);
    if (cs == "FFF12B8D-7696-4C8B-A985-2747075B4F50")
        return "FV_NVRAM";
    if (cs == "D6A1CD70-4B33-4994-A6EA-375F2CCC5437")
        return "WHEA_FV";
    if (cs == "AD3FFFFF-D28B-44C4-9F13-9EA98A97F9F0")
        return "MICROCODE";
    return "FIRMWARE VOLUME";
}

EFI_STATUS CEfiFwVolume::WriteToXml(FILE* fp, int indent) const
{
    if (!fp || !m_hdr.m_p)
        return EFI_INVALID_PARAMETER;
    CString cs;
    const EFI_FIRMWARE_VOLUME_HEADER* h = m_hdr.m_p;
    fprintf(fp,
            "%.*s<Volume FFS_GUID=\"%s\" FileOffset=\"0x%lx\" Size=\"0x%lx\" Attributes=\"0x%8.8x\" "
            "ExtHeaderOfs=\"0x%8.8x\" Revision=\"0x%02x\">\n",
            Indent(indent), CStoreObj::s_sIndent, CEfiGuid::Guid2Str(h->FileSystemGuid, cs),
            static_cast<unsigned long>(m_llFileOffset), static_cast<unsigned long>(h->FvLength), h->Attributes,
            h->ExtHeaderOffset, h->Revision);
    m_BlockLst.WriteToXml(fp, indent + 4);
    m_FileMap.WriteToXml(fp, indent + 4);
    fprintf(fp, "%.*s</Volume>\n", Indent(indent), CStoreObj::s_sIndent);
    return EFI_SUCCESS;
}

void CEfiFwVolume::DumpIt(int indent, CString& out) const
{
    CString cs;
    cs.Format("%.*sCEfiFwVolume(this=%p)\n", Indent(indent), CStoreObj::s_sIndent, static_cast<const void*>(this));
    out += cs;
    m_hdr.DumpIt(indent + 3, out);
    m_BlockLst.DumpIt(indent + 3, out);
    m_FileMap.DumpIt(indent + 3, out);
}

// ---- volume list

CEfiFwVolumeLst::CEfiFwVolumeLst() : m_fVolumePadding(false), m_pKeptImage(nullptr)
{
    // Until SupportedVolumeGuidAdd adds more, this is the one file system that Scan accepts. The
    // set holds pointers to objects made for it.
    m_SupportedGuids.insert(new CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM_GUID_TEXT));
}

CEfiFwVolumeLst::~CEfiFwVolumeLst()
{
    cleanup();
}

// The volumes go first because their headers may point into m_pKeptImage, which is released only
// after them.
void CEfiFwVolumeLst::cleanup()
{
    for (CEfiFwVolume* v : m_arVolume)
        delete v;
    m_arVolume.clear();
    delete[] m_pKeptImage;
    m_pKeptImage = nullptr;
}

// Drops the former volumes, then alternates VolumeScan and VolumeBodyFilesScan on one stream until
// no further header is found. The volumes keep pointing into the image buffer, so the caller must
// keep image alive as long as the list, except where a failed body scan moves the buffer into
// m_pKeptImage.
EFI_STATUS CEfiFwVolumeLst::Scan(CStoreObjMem& image, int64_t base)
{
    cleanup();
    CEfiFwSection::ScanBudgetReset();
    CEfiFwVolume* v = new (std::nothrow) CEfiFwVolume();
    if (!v) {
        g_trc.OutTV2(1, kLstSig, "Exception", "Allocation CEfiFwVolume error", "%s", "");
        g_trc.OutTV2(1, kLstSig, "Internal", "invalid NULL pointer", "pNewVolume=%p", static_cast<void*>(v));
        return EFI_OUT_OF_RESOURCES;
    }
    // Must be set before VolumeScan, which measures its search grid from it.
    v->m_llScanBase = base;
    EFI_STATUS status = v->VolumeScan(image, m_SupportedGuids);
    if (status != EFI_SUCCESS) {
        g_trc.OutTV2(2, kLstSig, "Internal", "Not a single volume found", "ret=%s", EfiStatus2Str(static_cast<int>(status)));
        delete v;
        // An image without any volume is reported as success with an empty list, so callers that
        // need a volume have to check the list too.
        return status == EFI_END_OF_FILE ? EFI_SUCCESS : status;
    }
    for (;;) {
        status = v->VolumeBodyFilesScan(image);
        if (status != EFI_SUCCESS) {
            // The volumes found so far point into the image buffer: it stays with the list.
            delete v;
            if (!m_arVolume.empty())
                m_pKeptImage = image.Detach();
            g_trc.OutTV2(1, kLstSig, "Internal", "Loading volume files", "#vol=%d",
                         static_cast<int>(m_arVolume.size() + 1));
            return status;
        }
        m_arVolume.push_back(v);
        v = new (std::nothrow) CEfiFwVolume();
        if (!v) {
            g_trc.OutTV2(1, kLstSig, "Exception", "Allocation CEfiFwVolume error", "%s", "");
            return EFI_OUT_OF_RESOURCES;
        }
        v->m_llScanBase = base;
        // Goes on from the end of the previous volume; if that is off the grid, VolumeScan moves
        // up to the next grid position itself.
        status = v->VolumeScan(image, m_SupportedGuids);
        if (status != EFI_SUCCESS) {
            delete v;
            return status == EFI_END_OF_FILE ? EFI_SUCCESS : status;
        }
    }
}

// Writes the volumes one after another in list order. The first failure ends the loop, and the
// volumes before it remain in store.
EFI_STATUS CEfiFwVolumeLst::Save(CStoreObj& store) const
{
    for (const CEfiFwVolume* v : m_arVolume) {
        const EFI_STATUS s = v->Save(store, m_fVolumePadding);
        if (s != EFI_SUCCESS)
            return s;
    }
    return EFI_SUCCESS;
}

// Gives the end position of the last volume, gaps before and between volumes included: offset
// 0x20000 with length 0x10000 gives 0x30000. This relies on scanned volumes, whose offsets rise in
// list order.
uint64_t CEfiFwVolumeLst::TotalSizeGet() const
{
    if (m_arVolume.empty() || !m_arVolume.back()->m_hdr.m_p)
        return 0;
    return static_cast<uint64_t>(m_arVolume.back()->m_llFileOffset) + m_arVolume.back()->m_hdr.m_p->FvLength;
}

// Has to be called before Scan to take effect. With fClear the default GUID goes too, so just the
// given one remains. The lookup before the insert avoids holding the same GUID twice.
void CEfiFwVolumeLst::SupportedVolumeGuidAdd(const CEfiGuid& guid, bool fClear)
{
    if (fClear)
        m_SupportedGuids.cleanup();
    if (m_SupportedGuids.find(guid.GuidGet()) == m_SupportedGuids.end())
        m_SupportedGuids.insert(new (std::nothrow) CEfiGuid(guid));
}

// The list becomes the owner and deletes the volume in cleanup; null is ignored.
void CEfiFwVolumeLst::Push_Back(CEfiFwVolume* volume)
{
    if (volume)
        m_arVolume.push_back(volume);
}

// The block counts are based on padded sizes, so they describe volumes that are saved with
// m_fVolumePadding set.
void CEfiFwVolumeLst::RebuildBlockMaps()
{
    for (CEfiFwVolume* v : m_arVolume)
        v->RebuildBlockMap();
}

// A volume without a header returns EFI_INVALID_PARAMETER, which ends the output there; the
// elements before it are already in the file.
EFI_STATUS CEfiFwVolumeLst::WriteToXml(FILE* fp, int indent) const
{
    for (const CEfiFwVolume* v : m_arVolume) {
        const EFI_STATUS s = v->WriteToXml(fp, indent + 4);
        if (s != EFI_SUCCESS)
            return s;
    }
    return EFI_SUCCESS;
}

void CEfiFwVolumeLst::DumpIt(int indent, CString& out) const
{
    if (m_arVolume.empty())
        return;
    CString cs;
    cs.Format("%.*sCEfiFwVolumeLst(this=%p)\n", Indent(indent), CStoreObj::s_sIndent, static_cast<const void*>(this));
    out += cs;
    for (const CEfiFwVolume* v : m_arVolume)
        v->DumpIt(indent + 3, out);
}
