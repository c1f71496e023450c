/*
 * Reads, decodes, rebuilds and prints firmware sections, including those nested in compressed
 * ones. The header is scanned first; SectionBdyScan then borrows the body from the stream and
 * decodes an encapsulation into m_somUncompressed, where SubSectionsParse repeats both steps for
 * the children. In the other direction CompressSection packs the children into an owned body,
 * which Save writes after the header. A body is owned only while m_nAllocated is nonzero;
 * otherwise it points into memory that must outlive the section. Nesting depth and decoded bytes
 * are counted in two variables shared by all sections.
 */
#include "CEfiFwSection.h"

#include <cstring>
#include <new>

#include "CUefiFile.h"
#include "CZoltTrace.h"
#include "EdkLzma.h"
#include "IntelTianoCompress.h"

// Texts for the section types, used for traces, ToString and the XML output. The "unknown" row
// must stay first, because CEfiFwSection::ToString compares against the text pointer of row 0.
const IdString EfiSectionTypeTable[] = {
    {0x00, "unknown"},
    {0x01, "COMPRESSION"},
    {0x02, "GUID_DEFINED"},
    {0x10, "PE32"},
    {0x11, "PIC"},
    {0x12, "TE"},
    {0x13, "DXE_DEPEX"},
    {0x14, "VERSION"},
    {0x15, "USER_INTERFACE"},
    {0x16, "COMPATIBILITY16"},
    {0x17, "FIRMWARE_VOLUME_IMAGE"},
    {0x18, "FREEFORM_SUBTYPE_GUID"},
    {0x19, "RAW"},
    {0x1B, "PEI_DEPEX"},
    {0x1C, "SMM_DEPEX"},
    {0, ""},
};

namespace {

const char kHdrSig[] = "CEfiFwSectionHeader";
const char kSecSig[] = "CEfiFwSection";
const char kLstSig[] = "CEfiFwSectionLst";

// Sum of the sizes granted by TakeDecodeBudget. It is shared by all sections, so many small
// encapsulations are limited together, and it grows until ScanBudgetReset sets it back to 0.
UINT64 s_ullScanDecoded = 0;
// Number of SubSectionsParse calls now on the stack, 0 outside of them. It is changed through
// CDepthGuard, so that early returns count down as well.
int s_nDepth = 0;

// Keeps the precision for "%.*s" within 0 to 80. printf treats a negative precision as if none
// were given and would print the whole indent string. So -3 becomes 0 and 120 becomes 80.
int Indent(int n)
{
    return n < 0 ? 0 : (n > 80 ? 80 : n);
}

// Gives the parsed form of one of the three GUID texts. A text that matches neither of the first
// two yields s_lzma86, so callers must pass one of the three macros and nothing else.
const EFI_GUID& GuidOf(const char* text)
{
    // The three texts are parsed once.
    static EFI_GUID s_tiano, s_lzma, s_lzma86;
    static bool s_fInit = false;
    if (!s_fInit) {
        CEfiGuid::Str2Guid(TIANO_CUSTOM_DECOMPRESS_GUID_TEXT, s_tiano);
        CEfiGuid::Str2Guid(LZMA_CUSTOM_DECOMPRESS_GUID_TEXT, s_lzma);
        CEfiGuid::Str2Guid(LZMAF86_CUSTOM_DECOMPRESS_GUID_TEXT, s_lzma86);
        s_fInit = true;
    }
    if (strcmp(text, TIANO_CUSTOM_DECOMPRESS_GUID_TEXT) == 0)
        return s_tiano;
    if (strcmp(text, LZMA_CUSTOM_DECOMPRESS_GUID_TEXT) == 0)
        return s_lzma;
    return s_lzma86;
}

bool GuidIs(const EFI_GUID& g, const char* text)
{
    return GuidCompare(g, GuidOf(text)) == 0;
}

// Keeps the nesting depth of sub-section parsing for the duration of one call.
class CDepthGuard {
public:
    CDepthGuard() { ++s_nDepth; }
    ~CDepthGuard() { --s_nDepth; }
};

}  // namespace

// ---- CEfiFwSectionHeader

bool CEfiFwSectionHeader::IsValidType(UINT8 type)
{
    return (type >= 0x01 && type <= 0x03) || (type >= 0x10 && type <= 0x19 && type != 0x11) || type == 0x1B ||
           type == 0x1C;
}

// Size of the header as stored for a type: the 4 common bytes plus the type's own fields, such as
// 4 + 5 for COMPRESSION, 4 + 2 for VERSION and 4 + 20 for GUID_DEFINED. sizeof cannot serve here,
// because EFI_SECTION_HEADER has room for the largest form.
size_t CEfiFwSectionHeader::HeaderSizeGet(UINT8 type)
{
    switch (type) {
    case EFI_SECTION_COMPRESSION:
        return 9;
    case EFI_SECTION_GUID_DEFINED:
        return 24;
    case EFI_SECTION_VERSION:
        return 6;
    case 0x18:
        return 20;
    default:
        break;
    }
    // An invalid type is traced but still gets the common size, so this function cannot be used to
    // check a type; that is the task of IsValidType.
    if (!IsValidType(type))
        g_trc.OutTV2(type == 0 ? 2 : 1, kHdrSig, "Internal", "Invalid section type, returning common header size",
                     "Type=%ld", static_cast<long>(type));
    return 4;
}

// Without a header this is the size of the largest form, the same amount that Create and operator=
// allocate.
size_t CEfiFwSectionHeader::SizeGet() const
{
    return m_p ? HeaderSizeGet(m_p->Type) : sizeof(EFI_SECTION_HEADER);
}

// The size is a 24-bit little-endian number that includes the header. The bytes 20 01 00 give
// 0x000120, or 288. No header counts as 0.
UINT32 CEfiFwSectionHeader::TotalSectionSizeGet() const
{
    if (!m_p)
        return 0;
    return m_p->Size[0] | m_p->Size[1] << 8 | m_p->Size[2] << 16;
}

// Stores the low 24 bits only, so a size must stay below 0x1000000 to be read back unchanged.
void CEfiFwSectionHeader::TotalSectionSizeSet(UINT32 size)
{
    if (!m_p)
        return;
    m_p->Size[0] = static_cast<uint8_t>(size);
    m_p->Size[1] = static_cast<uint8_t>(size >> 8);
    m_p->Size[2] = static_cast<uint8_t>(size >> 16);
}

// Makes an owned copy, even when the other header only points into a stream.
CEfiFwSectionHeader& CEfiFwSectionHeader::operator=(const CEfiFwSectionHeader& other)
{
    // Without this test the release further down would free the header being copied.
    if (&other == this)
        return *this;
    if (!other.m_p) {
        s_cleanup();
        return *this;
    }
    // Only the bytes that the other header's type uses are read. A borrowed header may stand near
    // the end of its data, where reading the largest form would run past it.
    const size_t n = other.SizeGet();
    // The new buffer is obtained before the old header is released, so a failed allocation leaves
    // this header as it was.
    UCHAR* p = NewZeroed(sizeof(EFI_SECTION_HEADER));
    if (!p)
        return *this;
    memcpy(p, other.m_p, n);
    s_cleanup();
    m_p = reinterpret_cast<EFI_SECTION_HEADER*>(p);
    size = sizeof(EFI_SECTION_HEADER);
    return *this;
}

// Starts a section without a body: the total size is the header size alone, for example 4 for PE32
// or 24 for GUID_DEFINED. The body methods of CEfiFwSection raise it later.
void CEfiFwSectionHeader::Create(UINT8 type)
{
    // Owned buffers hold the largest form, so the type may change later.
    if (!s_allocate(sizeof(EFI_SECTION_HEADER)))
        return;
    m_p->Type = type;
    TotalSectionSizeSet(static_cast<UINT32>(HeaderSizeGet(type)));
}

void CEfiFwSectionHeader::CreateGuidedSection(const EFI_GUID& guid,
                                              const EFI_FFS_GUIDED_SECTION_HEADER_ATTRIBUTES& attributes)
{
    Create(EFI_SECTION_GUID_DEFINED);
    // Create returns no status, so the pointer is what tells whether the allocation worked.
    if (!m_p)
        return;
    m_p->u.Guided.SectionDefinitionGuid = guid;
    m_p->u.Guided.Attributes = attributes;
    // The data begins right after the fixed header, so this must agree with the size HeaderSizeGet
    // gives for GUID_DEFINED.
    m_p->u.Guided.DataOffset = 24;
}

// Reads one header at the stream position and leaves the stream at the first body byte. count is
// the caller's running total of consumed bytes and grows with the position. After a failure the
// stream may already have moved, so the caller has to stop there.
EFI_STATUS CEfiFwSectionHeader::Scan(CStoreObjMem& stream, ULONG& count)
{
    ++CUefiFile::s_nDebugStopIndex;
    g_trc.OutTV2(6, kHdrSig, "Enter", "", "file pos=%lu (0x%8.8lx), s_nDebugStopIndex=%d",
                 static_cast<unsigned long>(stream.tell()), static_cast<unsigned long>(stream.tell()),
                 CUefiFile::s_nDebugStopIndex);
    s_cleanup();
    stream.PaddingBytesRead(4, 0, count, true);
    // The four common bytes must be present before the size and type fields are looked at.
    if (stream.BytesToRead() < 4)
        return EFI_LOAD_ERROR;
    // The header is not copied: m_p points at the stream's memory, so that memory has to stay in
    // place as long as this header is used.
    m_p = reinterpret_cast<EFI_SECTION_HEADER*>(stream.AddressGet());
    stream.skip(4, 1);
    count += 4;
    const UINT32 sectionSize = TotalSectionSizeGet();
    // The size includes the 4 common bytes, so 0 to 3 cannot be a section. Accepting 0 would also
    // give a parsing loop no proper section end to move to.
    if (sectionSize <= 3) {
        g_trc.OutTV2(1, kHdrSig, "Internal", "Invalid section size", "SectionSize=%ld", static_cast<long>(sectionSize));
        return EFI_LOAD_ERROR;
    }
    if (!IsValidType(m_p->Type)) {
        g_trc.OutTV2(1, kHdrSig, "Internal", "Invalid section type", "Type=%ld, file pos=%lu (0x%8.8lx)",
                     static_cast<long>(m_p->Type), static_cast<unsigned long>(stream.tell()),
                     static_cast<unsigned long>(stream.tell()));
        return EFI_LOAD_ERROR;
    }
    const UINT32 headerSize = static_cast<UINT32>(HeaderSizeGet(m_p->Type));
    // Ensures that size minus header size cannot wrap below zero later. A GUID_DEFINED section of
    // size 20, for example, is refused because its header alone takes 24.
    if (sectionSize < headerSize) {
        g_trc.OutTV2(1, kHdrSig, "Internal", "Section size below its header size", "SectionSize=%lu, header=%lu",
                     static_cast<unsigned long>(sectionSize), static_cast<unsigned long>(headerSize));
        return EFI_LOAD_ERROR;
    }
    if (LoadSpecific(stream, headerSize, count) != EFI_SUCCESS) {
        g_trc.OutTV2(1, kHdrSig, "Internal", "Failed to read the specific header extra data", "%s", "");
        return EFI_LOAD_ERROR;
    }
    return EFI_SUCCESS;
}

// Steps over the header fields that follow the 4 common bytes, 20 of them for GUID_DEFINED. With a
// memory stream nothing needs to be copied, because m_p already points at the start of the whole
// header.
EFI_STATUS CEfiFwSectionHeader::LoadSpecific(CStoreObj& stream, UINT32 headerSize, ULONG& count)
{
    if (headerSize <= 4)
        return EFI_SUCCESS;
    const size_t extra = headerSize - 4;
    if (stream.IsMemFile()) {
        CStoreObjMem& mem = static_cast<CStoreObjMem&>(stream);
        // The remaining length is tested first, so a header cut off by the end of the data is
        // reported as a load error.
        if (mem.BytesToRead() < extra || mem.skip(extra, 1) != 1)
            return EFI_LOAD_ERROR;
    } else {
        for (size_t i = 0; i < extra; ++i) {
            if (stream.fgetc() < 0)
                return EFI_LOAD_ERROR;
        }
    }
    count += static_cast<ULONG>(extra);
    return EFI_SUCCESS;
}

// Writes just the bytes that the type uses, not the whole buffer, which may be larger. The type is
// checked first because the length is derived from it.
EFI_STATUS CEfiFwSectionHeader::Save(CStoreObj& store) const
{
    if (!m_p || !IsValidType(m_p->Type)) {
        g_trc.OutTV2(1, kHdrSig, "Internal", "Invalid section type", "Type=%ld", static_cast<long>(TypeGet()));
        return EFI_UNSUPPORTED;
    }
    return store.fwrite(m_p, SizeGet(), 1) == 1 ? EFI_SUCCESS : EFI_WARN_WRITE_FAILURE;
}

const char* CEfiFwSectionHeader::SectionType2Str() const
{
    return MscId2Str(EfiSectionTypeTable, TypeGet());
}

const char* CEfiFwSectionHeader::ToString(CString& out) const
{
    out.Format("Size=%u, Type=%s", TotalSectionSizeGet(), SectionType2Str());
    return out;
}

void CEfiFwSectionHeader::DumpIt(int indent, CString& out) const
{
    CString cs;
    cs.Format("%.*sCEfiFwSectionHeader(this=%p)\n", Indent(indent), CStoreObj::s_sIndent,
              static_cast<const void*>(this));
    out += cs;
    cs.Format("%.*sEFI_SECTION_HEADER(this=%p)\n", Indent(indent + 3), CStoreObj::s_sIndent,
              static_cast<const void*>(m_p));
    out += cs;
}

// ---- CEfiFwSectionLst

CEfiFwSectionLst::~CEfiFwSectionLst()
{
    g_trc.OutTV2(6, kLstSig, "Internal", "", "this=%p size=%d", static_cast<void*>(this),
                 static_cast<int>(m_arSection.size()));
    cleanup();
}

// The list owns its sections, so pointers obtained from it earlier are dead after this call.
void CEfiFwSectionLst::cleanup()
{
    for (CEfiFwSection* s : m_arSection)
        delete s;
    m_arSection.clear();
}

// Takes over ownership of the section. Null is ignored, which lets the other methods use the
// entries without testing them.
void CEfiFwSectionLst::Push_Back(CEfiFwSection* section)
{
    if (section)
        m_arSection.push_back(section);
}

// Makes a deep copy: each section is duplicated through CEfiFwSection::operator=, which in turn
// copies its own children.
CEfiFwSectionLst& CEfiFwSectionLst::operator=(const CEfiFwSectionLst& other)
{
    // Assigning a list to itself must stop here, since cleanup would delete the sections about to
    // be copied.
    if (&other == this)
        return *this;
    cleanup();
    for (const CEfiFwSection* s : other.m_arSection) {
        CEfiFwSection* copy = nullptr;
        if (s) {
            copy = new (std::nothrow) CEfiFwSection();
            if (!copy)
                g_trc.OutTV2(1, kLstSig, "Exception", "Failed to allocate data for CEfiFwSection", "%s", "");
        }
        if (!copy) {
            g_trc.OutTV2(1, kLstSig, "Internal", "Memory allocation error or no input data to copy",
                         "cIter->get()=%p", static_cast<const void*>(s));
            // A section that cannot be allocated is left out and the copy goes on. No status is
            // returned, so the copy can be shorter than the source.
            continue;
        }
        *copy = *s;
        m_arSection.push_back(copy);
    }
    return *this;
}

UINT32 CEfiFwSectionLst::SizeGet() const
{
    UINT32 n = 0;
    for (const CEfiFwSection* s : m_arSection)
        n += s->SizeGet();
    return n;
}

// Length of the sections as Save lays them out: each one is rounded up to 4 except the last. Sizes
// 10 and 7 give 12 + 7 = 19.
UINT32 CEfiFwSectionLst::SizeGetWithPadding() const
{
    UINT32 n = 0;
    for (size_t i = 0; i < m_arSection.size(); ++i)
        n += (i + 1 < m_arSection.size()) ? m_arSection[i]->SizeGetWithPadding(4) : m_arSection[i]->SizeGet();
    return n;
}

// Passes 4 for each section that has a follower and 1 for the last, which then gets no padding.
// This must stay in step with SizeGetWithPadding, which sizes the scratch buffer. The first
// failure ends the loop.
EFI_STATUS CEfiFwSectionLst::Save(CStoreObj& store) const
{
    for (size_t i = 0; i < m_arSection.size(); ++i) {
        const EFI_STATUS s = m_arSection[i]->Save(store, i + 1 < m_arSection.size() ? 4 : 1);
        if (s != EFI_SUCCESS)
            return s;
    }
    return EFI_SUCCESS;
}

// Adds up the sections modulo 256, so 0xF0 and 0x20 give 0x10. The padding between sections is
// written as zero bytes and therefore needs no share in the sum.
UINT8 CEfiFwSectionLst::CheckSum8() const
{
    UINT8 sum = 0;
    for (const CEfiFwSection* s : m_arSection)
        sum = static_cast<UINT8>(sum + s->CheckSum8());
    return sum;
}

// Searches depth first in list order: the first section and all it contains come before the
// second. The first hit wins, and null means that none was found.
const char* CEfiFwSectionLst::PropertyFindRecurse(const CString& name, CString& value) const
{
    for (const CEfiFwSection* s : m_arSection) {
        const char* p = s->PropertyFindRecurse(name, value);
        if (p)
            return p;
    }
    return nullptr;
}

EFI_STATUS CEfiFwSectionLst::WriteTo(CStoreObj& store) const
{
    for (const CEfiFwSection* s : m_arSection)
        s->WriteTo(store);
    return EFI_SUCCESS;
}

EFI_STATUS CEfiFwSectionLst::WriteToXml(FILE* fp, int indent) const
{
    for (const CEfiFwSection* s : m_arSection)
        s->WriteToXml(fp, indent);
    return EFI_SUCCESS;
}

// Appends to out without clearing it, so nested lists can add to the same text.
const char* CEfiFwSectionLst::ToString(CString& out) const
{
    for (const CEfiFwSection* s : m_arSection) {
        out += "\n    ";
        s->ToString(out);
    }
    return out;
}

void CEfiFwSectionLst::DumpIt(int indent, CString& out) const
{
    if (m_arSection.empty())
        return;
    CString cs;
    cs.Format("%.*sCEfiFwSectionLst(this=%p)\n", Indent(indent), CStoreObj::s_sIndent, static_cast<const void*>(this));
    out += cs;
    for (const CEfiFwSection* s : m_arSection)
        s->DumpIt(indent + 3, out);
}

// ---- CEfiFwSection

void CEfiFwSection::ScanBudgetReset()
{
    s_ullScanDecoded = 0;
}

CEfiFwSection::CEfiFwSection() : m_nAllocated(0), m_llFileOffset(0), m_pBody(nullptr) {}

CEfiFwSection::~CEfiFwSection()
{
    cleanup();
}

// Drops the file offset and an owned body; the header, the properties and the children stay.
// BodyRealloc relies on the header's size still being there.
void CEfiFwSection::cleanup()
{
    m_llFileOffset = 0;
    BodyFree();
}

// The body size is not stored but derived from the header, so the header's size must be right
// before a body is allocated or copied. A total no larger than the header counts as an empty body.
UINT32 CEfiFwSection::BodySizeGet() const
{
    if (!m_hdr.m_p)
        return 0;
    const UINT32 total = SizeGet();
    const UINT32 header = static_cast<UINT32>(m_hdr.HeaderSize());
    return total > header ? total - header : 0;
}

// Rounds the size up to a multiple of alignment: 10 with alignment 4 gives 13 / 4 * 4 = 12. An
// alignment of 0 or 1 returns early, which also avoids a division by zero.
UINT32 CEfiFwSection::SizeGetWithPadding(UINT32 alignment) const
{
    const UINT32 n = SizeGet();
    if (alignment < 2)
        return n;
    return (n + alignment - 1) / alignment * alignment;
}

// Frees the body only if this section allocated it. With m_nAllocated at 0 the pointer leads into
// a stream's memory and is left as it is.
void CEfiFwSection::BodyFree()
{
    if (m_nAllocated != 0 && m_pBody) {
        delete[] m_pBody;
        m_pBody = nullptr;
        m_nAllocated = 0;
    }
}

// Gets a new, uninitialised body of the size the header implies, so SizeSet has to come first. The
// old content is lost, and on failure the section has no body and null is returned.
UCHAR* CEfiFwSection::BodyRealloc()
{
    cleanup();
    // A borrowed pointer survives cleanup, so it is cleared here as well.
    m_pBody = nullptr;
    const UINT32 n = BodySizeGet();
    try {
        // An empty body still gets one byte, so that the pointer is not null and m_nAllocated
        // marks it as owned.
        m_pBody = new UCHAR[n ? n : 1];
        m_nAllocated = n ? n : 1;
    } catch (const std::exception& e) {
        g_trc.OutTV2(1, kSecSig, "Exception", "failed to allocate Body buffer", "size=%lu, exception='%s'",
                     static_cast<unsigned long>(n), e.what());
        m_pBody = nullptr;
        m_nAllocated = 0;
    }
    return m_pBody;
}

// Takes over a buffer instead of copying it. BodyFree releases it with delete[], so it must come
// from new[], and the caller must not free it. The header's size is set to match.
EFI_STATUS CEfiFwSection::BodyAttach(UCHAR* body, UINT32 size)
{
    cleanup();
    SizeSet(static_cast<UINT32>(m_hdr.HeaderSize()) + size);
    m_pBody = body;
    m_nAllocated = size;
    return EFI_SUCCESS;
}

// Copies the caller's bytes into an owned body and fills up with zeros to the alignment. The bytes
// must not lie in this section's own buffer, because BodyRealloc frees that before the copy.
EFI_STATUS CEfiFwSection::BodyAssign(PUCHAR body, UINT32 size, UINT32 alignment)
{
    if (alignment < 1)
        alignment = 1;
    // For size 10 and alignment 4 this is (4 - 2) % 4 = 2. The outer remainder turns a full step
    // into 0 when the size already fits, as with 8: (4 - 0) % 4 = 0.
    const UINT32 pad = (alignment - size % alignment) % alignment;
    // The padding counts as part of the body, so the stored section size includes it.
    SizeSet(static_cast<UINT32>(m_hdr.HeaderSize()) + size + pad);
    UCHAR* p = BodyRealloc();
    if (!p)
        return EFI_OUT_OF_RESOURCES;
    if (size)
        memcpy(p, body, size);
    memset(p + size, 0, pad);
    return EFI_SUCCESS;
}

// Hands an owned body to the caller, who must free it with delete[]. A borrowed body is not given
// away: the result is then null with size 0.
UCHAR* CEfiFwSection::BodyDetach(UINT32& size)
{
    if (m_nAllocated == 0 || !m_pBody) {
        size = 0;
        return nullptr;
    }
    UCHAR* p = m_pBody;
    size = static_cast<UINT32>(m_nAllocated);
    m_pBody = nullptr;
    m_nAllocated = 0;
    // The header must no longer count the bytes that were handed out, or BodySizeGet would promise
    // a body that is gone.
    if (m_hdr.m_p)
        SizeSet(static_cast<UINT32>(m_hdr.HeaderSize()));
    return p;
}

// Makes an independent copy. A body that the source only borrows becomes an owned one here, so the
// copy does not depend on the source's stream.
CEfiFwSection& CEfiFwSection::operator=(const CEfiFwSection& t)
{
    if (&t == this)
        return *this;
    cleanup();
    m_hdr = t.m_hdr;
    // The copy was not read from a place in a file, which -1 marks.
    m_llFileOffset = -1;
    m_pBody = nullptr;
    if (t.m_pBody) {
        const UINT32 n = t.BodySizeGet();
        try {
            m_pBody = new UCHAR[n ? n : 1];
            m_nAllocated = n ? n : 1;
            memcpy(m_pBody, t.m_pBody, n);
        } catch (const std::exception& e) {
            g_trc.OutTV2(1, kSecSig, "Exception", "failed to allocate Body buffer", "size=%lu, exception='%s'",
                         static_cast<unsigned long>(n), e.what());
            m_pBody = nullptr;
            m_nAllocated = 0;
        }
    }
    m_somUncompressed = t.m_somUncompressed;
    m_PropertyMap = t.m_PropertyMap;
    m_SectionList = t.m_SectionList;
    return *this;
}

// Tells from the header alone how the body is packed: by the compression type byte for
// COMPRESSION, by the GUID for GUID_DEFINED. A GUID other than the three known ones gives
// E_COMPR_NONE, while E_COMPR_INVALID is kept for a missing header.
CEfiFwSection::E_COMPRESS CEfiFwSection::GetCompression() const
{
    if (!m_hdr.m_p)
        return E_COMPR_INVALID;
    const EFI_SECTION_HEADER* h = m_hdr.m_p;
    if (h->Type == EFI_SECTION_COMPRESSION) {
        if (h->u.Compression.CompressionType == EFI_STANDARD_COMPRESSION)
            return E_COMPR_EFI_OR_TIANO;
        if (h->u.Compression.CompressionType == EFI_CUSTOMIZED_COMPRESSION)
            return E_COMPR_LZMA_LEGACY;
        g_trc.OutTV2(1, kSecSig, "Internal", "Unsupported compression type", "CompressionType=%d",
                     h->u.Compression.CompressionType);
        return E_COMPR_NONE;
    }
    if (h->Type == EFI_SECTION_GUID_DEFINED) {
        const EFI_GUID& g = h->u.Guided.SectionDefinitionGuid;
        if (GuidIs(g, TIANO_CUSTOM_DECOMPRESS_GUID_TEXT))
            return E_COMPR_TIANO;
        if (GuidIs(g, LZMA_CUSTOM_DECOMPRESS_GUID_TEXT))
            return E_COMPR_LZMA;
        if (GuidIs(g, LZMAF86_CUSTOM_DECOMPRESS_GUID_TEXT))
            return E_COMPR_LZMA_F86;
    }
    return E_COMPR_NONE;
}

void CEfiFwSection::CreateHeaderWithCompression(E_COMPRESS kind)
{
    switch (kind) {
    case E_COMPR_EFI_OR_TIANO:
    case E_COMPR_LZMA_LEGACY:
        m_hdr.Create(EFI_SECTION_COMPRESSION);
        if (m_hdr.m_p)
            m_hdr.m_p->u.Compression.CompressionType = EFI_STANDARD_COMPRESSION;
        break;
    case E_COMPR_TIANO:
        m_hdr.CreateGuidedSection(GuidOf(TIANO_CUSTOM_DECOMPRESS_GUID_TEXT), 1);
        break;
    case E_COMPR_LZMA:
        m_hdr.CreateGuidedSection(GuidOf(LZMA_CUSTOM_DECOMPRESS_GUID_TEXT), 1);
        break;
    case E_COMPR_LZMA_F86:
        m_hdr.CreateGuidedSection(GuidOf(LZMAF86_CUSTOM_DECOMPRESS_GUID_TEXT), 1);
        break;
    default:
        break;
    }
}

// Points the body at the stream's memory and moves the stream and count past it. Nothing is
// copied, so that memory must outlive the section or its next body.
UINT32 CEfiFwSection::RawSectionBodyScan(CStoreObjMem& stream, UINT32 headerSize, ULONG& count)
{
    const UINT32 total = SizeGet();
    const UINT32 n = total > headerSize ? total - headerSize : 0;
    m_pBody = stream.AddressGet();
    // Zero marks the body as borrowed, which keeps BodyFree from deleting memory that belongs to
    // the stream.
    m_nAllocated = 0;
    stream.skip(n, 1);
    count += n;
    return n;
}

// Reads the body that follows a header scanned by m_hdr.Scan, so the stream must still stand right
// behind that header. Encapsulations are decoded at once, which parses the children too; text
// sections leave a property behind.
EFI_STATUS CEfiFwSection::SectionBdyScan(CStoreObjMem& stream, ULONG& count)
{
    if (!m_hdr.m_p || !CEfiFwSectionHeader::IsValidType(m_hdr.TypeGet())) {
        g_trc.OutTV2(1, kSecSig, "Internal", "Invalid section type", "Type=%d, %s", m_hdr.TypeGet(), "");
        return EFI_LOAD_ERROR;
    }
    const UINT32 headerSize = static_cast<UINT32>(m_hdr.HeaderSize());
    // The body must lie in the data that holds the section.
    if (SizeGet() < headerSize || stream.BytesToRead() < SizeGet() - headerSize) {
        g_trc.OutTV2(1, kSecSig, "Internal", "Section body beyond its container",
                     "Size=%lu, header=%lu, bytes left=%lu", static_cast<unsigned long>(SizeGet()),
                     static_cast<unsigned long>(headerSize), static_cast<unsigned long>(stream.BytesToRead()));
        return EFI_LOAD_ERROR;
    }
    EFI_STATUS status = EFI_SUCCESS;
    // The body is taken before the type is looked at, because decoding and StringExtract both work
    // on m_pBody.
    const UINT32 n = RawSectionBodyScan(stream, headerSize, count);
    switch (m_hdr.TypeGet()) {
    case EFI_SECTION_COMPRESSION:
        // A COMPRESSION section that cannot be decoded stays without sub-sections.
        if (n)
            UncompressSection();
        break;
    case EFI_SECTION_GUID_DEFINED:
        // A GUID that GetCompression does not know is no error: the section keeps its raw body and
        // gets no children.
        if (n && GetCompression() != E_COMPR_NONE)
            status = UncompressSection();
        break;
    case EFI_SECTION_VERSION:
    case EFI_SECTION_USER_INTERFACE:
        if (n) {
            CString text;
            StringExtract(0, text);
            const CString name = m_hdr.TypeGet() == EFI_SECTION_VERSION ? "VersionString" : "FileNameString";
            // A value already stored under this name is kept.
            if (m_PropertyMap.find(name) == m_PropertyMap.end())
                m_PropertyMap[name] = text;
        }
        break;
    default:
        break;
    }
    g_trc.OutTV2(6, kSecSig, "Leave", "", "ret=%s, section type=%s", EfiStatus2Str(static_cast<int>(status)),
                 m_hdr.SectionType2Str());
    return status;
}

// Splits the decoded data in m_somUncompressed into sections. It calls itself indirectly, since
// SectionBdyScan decodes nested encapsulations. Sections read before a failure stay in the list,
// so an error status can come with a partly filled list.
EFI_STATUS CEfiFwSection::SubSectionsParse()
{
    CDepthGuard depth;
    if (s_nDepth > MAX_ENCAPSULATION_DEPTH) {
        g_trc.OutTV2(1, kSecSig, "Internal", "Encapsulation sections nested too deep", "depth=%d", s_nDepth);
        return EFI_LOAD_ERROR;
    }
    ULONG c = 0;
    EFI_STATUS status = EFI_SUCCESS;
    // c counts the consumed bytes and is raised by the header scan, the body scan and the padding.
    // A header scan that succeeds adds at least 4, so each round moves on.
    while (c < m_somUncompressed.SizeGet()) {
        CEfiFwSection* s = new (std::nothrow) CEfiFwSection();
        if (!s) {
            g_trc.OutTV2(1, kSecSig, "Exception", "Failed to allocate CEfiFwSection", "%s", "");
            return EFI_OUT_OF_RESOURCES;
        }
        // The new section points into m_somUncompressed for its header and body. That buffer must
        // therefore not be replaced while these children are in use.
        status = s->m_hdr.Scan(m_somUncompressed, c);
        if (status != EFI_SUCCESS) {
            delete s;
            break;
        }
        if (s->SectionBdyScan(m_somUncompressed, c) != EFI_SUCCESS) {
            g_trc.OutTV2(1, kSecSig, "Internal", "Could not read file body", "%s", "");
            delete s;
            status = EFI_LOAD_ERROR;
            break;
        }
        // From here on the list owns the section, so the paths that delete it must come earlier.
        m_SectionList.Push_Back(s);
        // Sections start at multiples of 4, so one that ends at 10 is followed by two filler
        // bytes. Consuming them here also keeps filler at the very end from being taken for a
        // truncated header.
        if (c < m_somUncompressed.SizeGet())
            m_somUncompressed.PaddingBytesRead(4, 0, c, false);
    }
    return status;
}

// Must be asked before the output buffer is allocated, because the size comes from the packed data
// and may be far larger than the input.
bool CEfiFwSection::TakeDecodeBudget(UINT64 size, const char* sig) const
{
    // The section's own limit is tested first, so the sum is formed only with a size that has
    // passed it.
    if (size > MAX_UNCOMPRESSED_SECTION_SIZE || s_ullScanDecoded + size > MAX_UNCOMPRESSED_SCAN_TOTAL) {
        g_trc.OutTV2(1, sig, "Internal", "Uncompressed size beyond the limit",
                     "size=%llu, decoded so far=%llu, section limit=%llu, scan limit=%llu",
                     static_cast<unsigned long long>(size), static_cast<unsigned long long>(s_ullScanDecoded),
                     static_cast<unsigned long long>(MAX_UNCOMPRESSED_SECTION_SIZE),
                     static_cast<unsigned long long>(MAX_UNCOMPRESSED_SCAN_TOTAL));
        return false;
    }
    // The amount is not given back when decoding fails later, so a second attempt on the same data
    // is charged again.
    s_ullScanDecoded += size;
    return true;
}

// Picks the decoder by kind and then parses the result into children. The returned status mostly
// speaks of the decoding: a parse that stops early still counts as success and keeps the children
// found so far.
EFI_STATUS CEfiFwSection::UncompressSection()
{
    const E_COMPRESS kind = GetCompression();
    g_trc.OutTV2(5, kSecSig, "Enter", "", "compression=%s", ECompress2Str(kind));
    EFI_STATUS status;
    switch (kind) {
    case E_COMPR_EFI_OR_TIANO:
        // The header of a standard compression does not say which of the two variants was used, so
        // the choice is made by trying.
        status = UncompressTianoCompressedSection(true);
        if (status != EFI_SUCCESS)
            status = UncompressEfiCompressedSection();
        break;
    case E_COMPR_LZMA_LEGACY:
        status = UncompressLzmaCompressedSection(true);
        break;
    case E_COMPR_TIANO:
        status = UncompressTianoCompressedSection(false);
        break;
    case E_COMPR_LZMA:
        status = UncompressLzmaCompressedSection(false);
        break;
    case E_COMPR_LZMA_F86:
        status = UncompressLzmaCompressedSection(true);
        break;
    case E_COMPR_NONE:
        g_trc.OutTV2(2, kSecSig, "Internal", "This section is not compressed", "%s", "");
        status = EFI_UNSUPPORTED;
        break;
    default:
        g_trc.OutTV2(1, kSecSig, "Internal", "This compression type is unknown", "%s", "");
        status = EFI_UNSUPPORTED;
        break;
    }
    if (status == EFI_SUCCESS) {
        // The decoded data of an encapsulation is parsed again on a repeated call.
        m_SectionList.cleanup();
        EFI_STATUS parsed = SubSectionsParse();
        // Only this kind leaves the variant open, so a second reading of the same body is tried
        // for it alone.
        if (parsed != EFI_SUCCESS && kind == E_COMPR_EFI_OR_TIANO && EfiVariantParses())
            parsed = EFI_SUCCESS;
        // Nesting beyond the limit fails the section; other parse results are kept as before.
        if (s_nDepth >= MAX_ENCAPSULATION_DEPTH && parsed != EFI_SUCCESS)
            status = parsed;
    }
    return status;
}

// Decodes the body into m_somUncompressed for both the COMPRESSION and the GUID-defined form. The
// form is read from the header; fLegacy goes only into the trace.
EFI_STATUS CEfiFwSection::UncompressTianoCompressedSection(bool fLegacy)
{
    g_trc.OutTV2(5, kSecSig, "Enter", "", "fLegacy=%s", fLegacy ? "true" : "false");
    const bool fGuided = m_hdr.TypeGet() == EFI_SECTION_GUID_DEFINED && GetCompression() == E_COMPR_TIANO;
    if (m_hdr.TypeGet() != EFI_SECTION_COMPRESSION && !fGuided) {
        g_trc.OutTV2(1, kSecSig, "Internal", "This is not a compressed section", "%s", "");
        return EFI_UNSUPPORTED;
    }
    UINT32 size = 0;
    if (IntelTianoCompress::EfiGetInfo(m_pBody, BodySizeGet(), &size) != EFI_SUCCESS) {
        g_trc.OutTV2(1, kSecSig, "Internal", "Couldn't get compression information", "%s", "");
        return EFI_UNSUPPORTED;
    }
    // A difference is only traced, because the buffer is sized by what the packed data itself
    // states. The GUID-defined form has no such field, hence the fGuided test.
    if (!fGuided && m_hdr.m_p->u.Compression.UncompressedLength < size)
        g_trc.OutTV2(2, kSecSig, "Internal",
                     "Uncompressed size of section header does not match uncompressed size in packed image",
                     "header.UncompressedLength=%lu, Image.UncompressedLength=%lu",
                     static_cast<unsigned long>(m_hdr.m_p->u.Compression.UncompressedLength),
                     static_cast<unsigned long>(size));
    if (!TakeDecodeBudget(size, kSecSig))
        return EFI_BAD_BUFFER_SIZE;
    UCHAR* buffer = new (std::nothrow) UCHAR[size ? size : 1];
    if (!buffer) {
        g_trc.OutTV2(1, kSecSig, "Exception", "pDestination allocation error", "size=%lu",
                     static_cast<unsigned long>(size));
        return EFI_OUT_OF_RESOURCES;
    }
    UINT32 room = size;
    // The last argument selects the variant, 2 for Tiano and 1 for EFI. Tiano is tried first.
    EFI_STATUS status = IntelTianoCompress::EfiDecompress(m_pBody, BodySizeGet(), buffer, &room, 2);
    // The GUID-defined form is always the Tiano variant.
    if (status != EFI_SUCCESS && !fGuided) {
        // The decoder receives room by address and may have changed it, so the full size is set
        // again before the second try.
        room = size;
        status = IntelTianoCompress::EfiDecompress(m_pBody, BodySizeGet(), buffer, &room, 1);
    }
    if (status != EFI_SUCCESS) {
        delete[] buffer;
        g_trc.OutTV2(1, kSecSig, "Internal", "Decompress failed", "ret=0x%8.8lx (%ld)",
                     static_cast<unsigned long>(status), static_cast<long>(status));
        return status;
    }
    // The store takes over the buffer, so there is no delete[] after this line. The failing paths
    // above have to free it themselves.
    m_somUncompressed.Attach(buffer, size);
    return EFI_SUCCESS;
}

// Some EFI-variant streams decode under the Tiano variant without error to
// other bytes. Called when the sections of a standard-compression result do
// not parse: the EFI variant's result replaces it when its sections parse;
// otherwise the first result stays, parsed as far as it goes.
bool CEfiFwSection::EfiVariantParses()
{
    const size_t size = m_somUncompressed.SizeGet();
    // The second decoding is charged in full again; without budget left the first result simply
    // stays.
    if (!size || !TakeDecodeBudget(size, kSecSig))
        return false;
    UCHAR* other = new (std::nothrow) UCHAR[size];
    if (!other)
        return false;
    UINT32 room = static_cast<UINT32>(size);
    // Equal bytes would fail to parse in the same way, so only a different result is worth another
    // attempt.
    if (IntelTianoCompress::EfiDecompress(m_pBody, BodySizeGet(), other, &room, 1) != EFI_SUCCESS ||
        memcmp(other, m_somUncompressed.BaseAddressGet(), size) == 0) {
        delete[] other;
        return false;
    }
    // The children point into the old data, so they go before the buffer is exchanged.
    m_SectionList.cleanup();
    // Detaching keeps the first result alive outside the store, so that it can be put back if the
    // second one does not parse either.
    UCHAR* first = m_somUncompressed.Detach();
    m_somUncompressed.Attach(other, size);
    if (SubSectionsParse() == EFI_SUCCESS) {
        delete[] first;
        g_trc.OutTV2(2, kSecSig, "Internal", "Decoded as the EFI variant", "size=%lu", static_cast<unsigned long>(size));
        return true;
    }
    // The failed attempt may have left some children that point into the second buffer, so they
    // are removed before the first one returns.
    m_SectionList.cleanup();
    m_somUncompressed.Attach(first, size);
    SubSectionsParse();
    return false;
}

EFI_STATUS CEfiFwSection::UncompressEfiCompressedSection()
{
    if (m_hdr.TypeGet() != EFI_SECTION_COMPRESSION) {
        g_trc.OutTV2(1, kSecSig, "Internal", "This is not a compressed section", "%s", "");
        return EFI_UNSUPPORTED;
    }
    if (m_hdr.m_p->u.Compression.CompressionType >= 2) {
        g_trc.OutTV2(2, kSecSig, "Internal", "Not supported compression type", "CompressionType=%d",
                     m_hdr.m_p->u.Compression.CompressionType);
        return EFI_UNSUPPORTED;
    }
    UINT32 size = 0;
    if (IntelTianoCompress::EfiGetInfo(m_pBody, BodySizeGet(), &size) != EFI_SUCCESS) {
        g_trc.OutTV2(1, kSecSig, "Internal", "Couldn't get compression information", "%s", "");
        return EFI_UNSUPPORTED;
    }
    if (!TakeDecodeBudget(size, kSecSig))
        return EFI_BAD_BUFFER_SIZE;
    UCHAR* buffer = new (std::nothrow) UCHAR[size ? size : 1];
    if (!buffer)
        return EFI_OUT_OF_RESOURCES;
    UINT32 room = size;
    const EFI_STATUS status = IntelTianoCompress::EfiDecompress(m_pBody, BodySizeGet(), buffer, &room, 2);
    if (status != EFI_SUCCESS) {
        delete[] buffer;
        g_trc.OutTV2(1, kSecSig, "Internal", "Decompress failed", "ret=0x%8.8lx (%ld)",
                     static_cast<unsigned long>(status), static_cast<long>(status));
        return status;
    }
    m_somUncompressed.Attach(buffer, size);
    return EFI_SUCCESS;
}

// Decodes the body into m_somUncompressed. The caller chooses the converter, since the two LZMA
// GUIDs stand for data with and without it.
EFI_STATUS CEfiFwSection::UncompressLzmaCompressedSection(bool fUseF86Converter)
{
    g_trc.OutTV2(5, kSecSig, "Enter", "", "fUseF86Converter=%s", fUseF86Converter ? "true" : "false");
    long size = 0;
    if (EdkLzmaGetInfo(reinterpret_cast<const char*>(m_pBody), static_cast<long>(BodySizeGet()), &size) != 0) {
        g_trc.OutTV2(1, kSecSig, "Internal", "Couldn't get compression information", "%s", "");
        return EFI_UNSUPPORTED;
    }
    if (!TakeDecodeBudget(static_cast<UINT64>(size), kSecSig))
        return EFI_BAD_BUFFER_SIZE;
    UCHAR* buffer = new (std::nothrow) UCHAR[size ? size : 1];
    if (!buffer)
        return EFI_OUT_OF_RESOURCES;
    long room = size;
    // Output goes to a buffer of exactly the size that EdkLzmaGetInfo reported, with that size
    // passed in room.
    const int rc = EdkLzmaDecode(reinterpret_cast<const char*>(m_pBody), static_cast<long>(BodySizeGet()),
                                 reinterpret_cast<char*>(buffer), &room, fUseF86Converter);
    if (rc != 0) {
        delete[] buffer;
        g_trc.OutTV2(1, kSecSig, "Internal", "Decompress failed", "ret=%d", rc);
        return static_cast<EFI_STATUS>(rc);
    }
    m_somUncompressed.Attach(buffer, static_cast<size_t>(size));
    return EFI_SUCCESS;
}

// Writes the children, padded, into one block that serves as input for the encoders. n returns the
// length, and scratch owns the memory afterwards.
EFI_STATUS CEfiFwSection::SaveSubSectionsToScratch(CStoreObjMem& scratch, UINT32& n) const
{
    n = m_SectionList.SizeGetWithPadding();
    UCHAR* buffer = new (std::nothrow) UCHAR[n ? n : 1];
    if (!buffer) {
        g_trc.OutTV2(1, kSecSig, "Exception", "Could not allocate scratch buffer", "size=%lu",
                     static_cast<unsigned long>(n));
        return EFI_OUT_OF_RESOURCES;
    }
    scratch.Attach(buffer, 0);
    const EFI_STATUS status = m_SectionList.Save(scratch);
    // The length is taken again from what was really written, so the encoder's input matches the
    // data and not the estimate.
    n = static_cast<UINT32>(scratch.SizeGet());
    return status;
}

// Packs the children into a new owned body. Save writes the body and not the children, so changed
// children reach the output only after this call. A section that is not compressed is left alone
// and reports success.
EFI_STATUS CEfiFwSection::CompressSection()
{
    const E_COMPRESS kind = GetCompression();
    g_trc.OutTV2(5, kSecSig, "Enter", "", "Type=%s, compression=%s", m_hdr.SectionType2Str(), ECompress2Str(kind));
    switch (kind) {
    case E_COMPR_EFI_OR_TIANO:
    case E_COMPR_LZMA_LEGACY:
    case E_COMPR_TIANO:
        return CompressEfiCompressedSection();
    case E_COMPR_LZMA:
        return CompressLzmaCompressedSection(false);
    case E_COMPR_LZMA_F86:
        return CompressLzmaCompressedSection(true);
    case E_COMPR_NONE:
        g_trc.OutTV2(2, kSecSig, "Internal", "This section is not compressed", "%s", "");
        return EFI_SUCCESS;
    default:
        g_trc.OutTV2(1, kSecSig, "Internal", "This compression type is unknown", "%s", "");
        return EFI_SUCCESS;
    }
}

EFI_STATUS CEfiFwSection::CompressEfiCompressedSection()
{
    if (m_hdr.TypeGet() != EFI_SECTION_COMPRESSION) {
        g_trc.OutTV2(1, kSecSig, "Internal", "This is not a compressed section", "sectionType=%d", m_hdr.TypeGet());
        return EFI_UNSUPPORTED;
    }
    CStoreObjMem scratch;
    UINT32 n = 0;
    EFI_STATUS status = SaveSubSectionsToScratch(scratch, n);
    if (status != EFI_SUCCESS)
        return status;
    UINT32 dst = 0;
    // The first call has no output buffer and serves to learn the packed size.
    // EFI_BUFFER_TOO_SMALL is thus the expected answer, with the size in dst.
    status = IntelTianoCompress::EfiCompress(scratch.BaseAddressGet(), n, nullptr, &dst);
    if (status != EFI_BUFFER_TOO_SMALL) {
        g_trc.OutTV2(1, kSecSig, "Internal", "Unhandled error code of UefiCompress", "ret=0x%x", status);
        return status;
    }
    // Up to here a failure leaves the old body in place. The packed size is known now, so the body
    // can go.
    BodyFree();
    // Must come before BodyRealloc, which derives the buffer's length from the header. With a
    // 9-byte header and dst of 100 the total becomes 109 and the body 100.
    SizeSet(static_cast<UINT32>(m_hdr.HeaderSize()) + dst);
    m_hdr.m_p->u.Compression.CompressionType = EFI_STANDARD_COMPRESSION;
    // The unpacked length is that of the children with the padding between them, which is what a
    // decoder will produce.
    m_hdr.m_p->u.Compression.UncompressedLength = n;
    if (!BodyRealloc())
        return EFI_OUT_OF_RESOURCES;
    return IntelTianoCompress::EfiCompress(scratch.BaseAddressGet(), n, m_pBody, &dst);
}

EFI_STATUS CEfiFwSection::CompressLzmaCompressedSection(bool fUseF86Converter)
{
    CStoreObjMem scratch;
    UINT32 n = 0;
    EFI_STATUS status = SaveSubSectionsToScratch(scratch, n);
    if (status != EFI_SUCCESS)
        return status;
    char* out = nullptr;
    long outSize = 0;
    // The encoder allocates the output itself, so each way out from here has to call EdkLzmaFree.
    const int rc = EdkLzmaEncode(reinterpret_cast<const char*>(scratch.BaseAddressGet()), static_cast<long>(n), &out,
                                 &outSize, fUseF86Converter);
    if (rc != 0) {
        EdkLzmaFree(out);
        return static_cast<EFI_STATUS>(rc);
    }
    // The codec allocates with its own allocator; the body is an array allocation.
    UCHAR* body = new (std::nothrow) UCHAR[outSize ? outSize : 1];
    if (!body) {
        EdkLzmaFree(out);
        return EFI_OUT_OF_RESOURCES;
    }
    memcpy(body, out, static_cast<size_t>(outSize));
    EdkLzmaFree(out);
    // Hands the array over and sets the section's size to the packed length plus the header.
    return BodyAttach(body, static_cast<UINT32>(outSize));
}

EFI_STATUS CEfiFwSection::CompressTianoCompressedSection(bool)
{
    g_trc.OutTV2(1, kSecSig, "Internal", "TIANO compressing is not yet implemented", "%s", "");
    return EFI_UNSUPPORTED;
}

// Writes header, body and padding in this order and stops at the first failure. alignment only
// switches the padding on when above 1; the step itself is fixed at 4 in PaddingBytesWrite.
EFI_STATUS CEfiFwSection::Save(CStoreObj& store, UINT32 alignment) const
{
    EFI_STATUS status = m_hdr.Save(store);
    if (status == EFI_SUCCESS)
        status = SectionBdySave(store);
    if (status == EFI_SUCCESS && alignment > 1)
        status = PaddingBytesWrite(store);
    return status;
}

EFI_STATUS CEfiFwSection::SectionBdySave(CStoreObj& store) const
{
    g_trc.OutTV2(6, kSecSig, "Enter", "", "section type=%s", m_hdr.SectionType2Str());
    const UINT8 type = m_hdr.TypeGet();
    if (!CEfiFwSectionHeader::IsValidType(type)) {
        g_trc.OutTV2(1, kSecSig, "Internal", "Invalid section type", "Type=%ld", static_cast<long>(type));
        return EFI_LOAD_ERROR;
    }
    // A section that is only a header is complete at this point. Without this test RawBodySave
    // would report a missing body as a failure.
    if (BodySizeGet() == 0)
        return EFI_SUCCESS;
    // A COMPRESSION section is written only from an owned body. After a scan the body is still
    // borrowed, so CompressSection has to run before Save.
    if (type == EFI_SECTION_COMPRESSION && m_nAllocated == 0) {
        g_trc.OutTV2(1, kSecSig, "Internal", "call 'compress' to pack subsections", "%s", "");
        g_trc.OutTV2(1, kSecSig, "Internal", "Could not load the section data", "%s", "");
        return EFI_LOAD_ERROR;
    }
    if (RawBodySave(store, m_hdr.HeaderSize()) != 1) {
        g_trc.OutTV2(1, kSecSig, "Internal", "Could not load the section data", "%s", "");
        return EFI_LOAD_ERROR;
    }
    return EFI_SUCCESS;
}

// Returns 1 for success like fwrite with one item, and 0 when there is no body pointer.
size_t CEfiFwSection::RawBodySave(CStoreObj& store, size_t headerSize) const
{
    if (!m_pBody)
        return 0;
    const UINT32 total = SizeGet();
    const size_t n = total > headerSize ? total - headerSize : 0;
    // With nothing to write the answer is 1, so that an empty body does not look like a failed
    // write.
    return n ? store.fwrite(m_pBody, n, 1) : 1;
}

EFI_STATUS CEfiFwSection::PaddingBytesWrite(CStoreObj& store) const
{
    return store.PaddingBytesWrite(4, 0x00) ? EFI_SUCCESS : EFI_NOT_READY;
}

// Gives the caller one block with the children, padded between each other. The caller owns the
// block, and it is handed over even if Save failed partway, so it must be released in that case
// too.
EFI_STATUS CEfiFwSection::SubSectionsToMem(UCHAR** data, UINT32* size) const
{
    if (!data || !size)
        return EFI_INVALID_PARAMETER;
    CStoreObjMem mem;
    const EFI_STATUS status = m_SectionList.Save(mem);
    *size = static_cast<UINT32>(mem.SizeGet());
    *data = mem.Detach();
    return status;
}

// Sum of the header and body bytes modulo 256. For COMPRESSION the packed body counts even when
// children are present, because those are the bytes that Save writes.
UCHAR CEfiFwSection::CheckSum8() const
{
    const UCHAR h = m_hdr.CheckSum8();
    if (m_pBody && (m_hdr.TypeGet() == EFI_SECTION_COMPRESSION || m_SectionList.empty()))
        return static_cast<UCHAR>(h + MscChecksumByte(m_pBody, BodySizeGet()));
    if (!m_SectionList.empty())
        return static_cast<UCHAR>(h + m_SectionList.CheckSum8());
    g_trc.OutTV2(1, kSecSig, "Internal", "Unhandled condition", "m_pBody=%p, SectionType=%s, m_SectionList.size()=%lu",
                 static_cast<const void*>(m_pBody), m_hdr.SectionType2Str(),
                 static_cast<unsigned long>(m_SectionList.size()));
    return h;
}

// Reads UTF-16 little-endian text from the body, starting at a byte offset, and appends it to text
// without clearing it first. The bytes 41 00 42 00 00 00 give "AB". The return value is 0 in each
// case, so look at text for the result.
int CEfiFwSection::StringExtract(int offset, CString& text) const
{
    const UINT32 n = BodySizeGet();
    if (!m_pBody || offset < 0)
        return 0;
    // A unit is read only if both of its bytes lie in the body, so a single byte left at the end
    // is ignored and a missing terminator does no harm.
    for (UINT32 i = static_cast<UINT32>(offset); i + 1 < n + 1 && i + 2 <= n; i += 2) {
        const UINT16 unit = static_cast<UINT16>(m_pBody[i] | m_pBody[i + 1] << 8);
        if (unit == 0)
            break;
        // Only the low byte is kept, so characters up to 0xFF keep their value and higher ones do
        // not.
        text += static_cast<char>(unit & 0xFF);
    }
    return 0;
}

// Looks at the direct children only and returns the first match in list order. On a miss, found is
// not touched, so callers should go by the status.
EFI_STATUS CEfiFwSection::FindSectionByType(EFI_SECTION_TYPE type, const CEfiFwSection*& found) const
{
    g_trc.OutTV2(6, kSecSig, "Enter", "", "SearchType=0x%2.2x", type);
    for (const CEfiFwSection* s : m_SectionList.m_arSection) {
        if (s->m_hdr.TypeGet() == type) {
            found = s;
            return EFI_SUCCESS;
        }
    }
    return EFI_END_OF_FILE;
}

// The section's own properties come before those of its children, so the outermost value is found
// first.
const char* CEfiFwSection::PropertyFindRecurse(const CString& name, CString& value) const
{
    auto it = m_PropertyMap.find(name);
    if (it != m_PropertyMap.end()) {
        value = it->second;
        // The pointer leads into the caller's string, not into the map, so it is good while value
        // exists and is not changed.
        return value;
    }
    return m_SectionList.PropertyFindRecurse(name, value);
}

EFI_STATUS CEfiFwSection::WriteTo(CStoreObj&) const
{
    g_trc.OutTV2(2, kSecSig, "Internal", "writing sections is not implemented yet", "%s", "");
    return EFI_SUCCESS;
}

// Builds the extra attribute for text sections and an empty string for the rest. The text is read
// from the body again, so it is also right for sections that were never scanned and have no
// property map entry.
void CEfiFwSection::PropertyText(CString& extra) const
{
    extra.Empty();
    const UINT8 type = m_hdr.TypeGet();
    if (type != EFI_SECTION_VERSION && type != EFI_SECTION_USER_INTERFACE)
        return;
    CString text;
    StringExtract(0, text);
    extra = type == EFI_SECTION_VERSION ? " VersionString=\"" : " FileNameString=\"";
    extra += text;
    extra += "\"";
}

// Appends one line for this section and then its children to out, which is not cleared.
const char* CEfiFwSection::ToString(CString& out) const
{
    // Compares pointers, not characters, so it depends on MscId2Str returning the table's own
    // text.
    if (MscId2Str(EfiSectionTypeTable, m_hdr.TypeGet()) == EfiSectionTypeTable[0].pszText)
        g_trc.OutTV2(2, kSecSig, "Internal", "Unknown header type", "Type=%d", m_hdr.TypeGet());
    CString extra, cs;
    PropertyText(extra);
    cs.Format("Section Type=\"%s\" Size=\"0x%lx\"%s", m_hdr.SectionType2Str(), static_cast<unsigned long>(SizeGet()),
              static_cast<const char*>(extra));
    out += cs;
    m_SectionList.ToString(out);
    return out;
}

EFI_STATUS CEfiFwSection::WriteToXml(FILE* fp, int indent) const
{
    if (!fp)
        return EFI_INVALID_PARAMETER;
    CString extra;
    PropertyText(extra);
    // A section with children needs an opening and a closing tag around them; one without is
    // written as a single closed element.
    if (!m_SectionList.empty()) {
        fprintf(fp, "%.*s<Section Type=\"%s\" Size=\"0x%x\"%s>\n", Indent(indent), CStoreObj::s_sIndent,
                m_hdr.SectionType2Str(), SizeGet(), static_cast<const char*>(extra));
        m_SectionList.WriteToXml(fp, indent + 4);
        fprintf(fp, "%.*s</Section>\n", Indent(indent), CStoreObj::s_sIndent);
    } else {
        fprintf(fp, "%.*s<Section Type=\"%s\" Size=\"0x%x\"%s/>\n", Indent(indent), CStoreObj::s_sIndent,
                m_hdr.SectionType2Str(), SizeGet(), static_cast<const char*>(extra));
    }
    return EFI_SUCCESS;
}

// Appends the object tree with three more columns of indent per level. Indent stops the growth at
// 80, so deep trees stay printable.
void CEfiFwSection::DumpIt(int indent, CString& out) const
{
    CString cs;
    cs.Format("%.*sCEfiFwSection(this=%p)\n", Indent(indent), CStoreObj::s_sIndent, static_cast<const void*>(this));
    out += cs;
    m_hdr.DumpIt(indent + 3, out);
    m_SectionList.DumpIt(indent + 3, out);
}

const char* CEfiFwSection::ECompress2Str(E_COMPRESS kind)
{
    switch (kind) {
    case E_COMPR_INVALID:
        return "E_COMPR_INVALID";
    case E_COMPR_NONE:
        return "E_COMPR_NONE";
    case E_COMPR_EFI_OR_TIANO:
        return "E_COMPR_EFI_OR_TIANO";
    case E_COMPR_LZMA_LEGACY:
        return "E_COMPR_LZMA_LEGACY";
    case E_COMPR_TIANO:
        return "E_COMPR_TIANO";
    case E_COMPR_LZMA:
        return "E_COMPR_LZMA";
    case E_COMPR_LZMA_F86:
        return "E_COMPR_LZMA_F86";
    }
    // Reached only by a value outside the enum. The switch has no default, which lets a compiler
    // warn when a new kind is added without a text.
    return "<invalid>";
}
