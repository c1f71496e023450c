/*
 * Reads, changes and writes single firmware files, each a header followed by sections or a raw
 * body. Scanning points header and body straight into the stream's memory, which must therefore
 * outlive them; copying gives a file its own buffer, marked by a nonzero allocated size. The file
 * type decides whether sections or raw body are scanned, checksummed and saved. State bits are
 * stored inverted when the volume's erase polarity is set, and the state accessors undo that.
 * After a change, set the size first, then rebuild the checksums, then save.
 */
#include "CEfiFwFile.h"

#include <cstring>
#include <new>

#include "CEfiFwVolume.h"
#include "CUefiFile.h"
#include "CZoltTrace.h"

// Row 0 is the fallback text and is skipped by the search, which ends at the null text. 0xF0 is
// listed twice; the first match wins, so it reads as FFS_PAD.
const IdString EfiFileTypeTable[] = {
    {0x00, "unknown"},
    {0x01, "RAW"},
    {0x02, "FREEFORM"},
    {0x03, "SEC_CORE"},
    {0x04, "PEI_CORE"},
    {0x05, "DXE_CORE"},
    {0x06, "PEIM"},
    {0x07, "DXE_DRVR"},
    {0x08, "COMBINED_PEIM_DRIVER"},
    {0x09, "APPLICTN"},
    {0x0B, "FV_IMAGE"},
    {0xC0, "OEM_MIN"},
    {0xDF, "OEM_MAX"},
    {0xE0, "DEBG_MIN"},
    {0xEF, "DEBG_MAX"},
    {0xF0, "FFS_PAD"},
    {0xF0, "FFS_MIN"},
    {0xFF, "FFS_MAX"},
    {0x0A, "SMM"},
    {0x0C, "COMBINED_SMM_DXE"},
    {0x0D, "SMM_CORE"},
    {0, nullptr},
};

// Maps the alignment code of the file attributes to bytes: code 1 means 16, code 4 means 1024.
// Code 0 means 8, the boundary that files start on anyway.
const AlignMapRow CEfiFwFile::AlignMap[8] = {
    {8, 0, 0},        {16, 1, 15},      {128, 2, 127},      {512, 3, 511},
    {1024, 4, 1023},  {4096, 5, 4095},  {32768, 6, 32767},  {65536, 7, 65535},
};

// Each row has the code, the alignment in bytes and its power of two: code 2 is 128, or 2 to the
// 7th. The first four rows share code 0, which ScanCommon never looks up because it needs no extra
// padding.
const HeaderDataAlignRow CEfiFwFile::s_arHeaderDataAlign[11] = {
    {0, 1, 0},    {0, 2, 1},     {0, 4, 2},      {0, 8, 3},       {1, 16, 4},      {2, 128, 7},
    {3, 512, 9},  {4, 1024, 10}, {5, 4096, 12},  {6, 32768, 15},  {7, 65536, 16},
};

namespace {

const char kHdrSig[] = "CEfiFwFfsFileHeader";
const char kFileSig[] = "CEfiFwFile";
const UINT8 kZeroByte = 0;

// The result is used as a printf precision. A negative precision counts as absent and would print
// the whole indent string, so it becomes 0; the upper limit is 80.
int Indent(int n)
{
    return n < 0 ? 0 : (n > 80 ? 80 : n);
}

bool AllFF(const void* p, size_t n)
{
    const UINT8* b = static_cast<const UINT8*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (b[i] != 0xFF)
            return false;
    }
    return true;
}

}  // namespace

// ---- CEfiFwFfsFileHeader

CEfiFwFfsFileHeader& CEfiFwFfsFileHeader::operator=(const CEfiFwFfsFileHeader& other)
{
    if (&other == this)
        return *this;
    m_VolumeAttributes = other.m_VolumeAttributes;
    if (!other.m_p) {
        s_cleanup();
        return *this;
    }
    const size_t n = other.SizeGet();
    UCHAR* p = NewZeroed(sizeof(EFI_FFS_FILE_HEADER2) > n ? sizeof(EFI_FFS_FILE_HEADER2) : n);
    if (!p)
        return *this;
    memcpy(p, other.m_p, n);
    s_cleanup();
    m_p = reinterpret_cast<EFI_FFS_FILE_HEADER*>(p);
    // Owned headers keep room for the large form; the logical size still follows the attribute.
    size = n;
    return *this;
}

// A large file has a 32-byte header instead of 24. The type is tested too, because the attributes
// of free space are erased flash and their large-file bit means nothing. If more room is already
// owned, as after EnsureLargeRoom, that size counts.
size_t CEfiFwFfsFileHeader::SizeGet() const
{
    size_t n = sizeof(EFI_FFS_FILE_HEADER);
    if (m_p && (m_p->Attributes & FFS_ATTRIB_LARGE_FILE) && m_p->Type != EFI_FV_FILETYPE_FFS_MAX)
        n = sizeof(EFI_FFS_FILE_HEADER2);
    return n > size ? n : size;
}

// True for a header that is still erased, thus for free space. This is not a test for a pad file,
// which has a real header of type FFS_PAD.
bool CEfiFwFfsFileHeader::IsPaddingHeader() const
{
    return m_p && AllFF(m_p, sizeof(EFI_FFS_FILE_HEADER));
}

UINT32 CEfiFwFfsFileHeader::FileSizeGet() const
{
    if (!m_p)
        return 0;
    if ((m_p->Attributes & FFS_ATTRIB_LARGE_FILE) && m_p->Type != EFI_FV_FILETYPE_FFS_MAX)
        return static_cast<UINT32>(reinterpret_cast<const EFI_FFS_FILE_HEADER2*>(m_p)->ExtendedSize);
    // 24-bit little-endian size, header included: bytes 45 23 01 give 0x12345.
    return m_p->Size[0] | m_p->Size[1] << 8 | m_p->Size[2] << 16;
}

// Moves a short header into a zeroed block with room for the extended size. Only the 24 common
// bytes are copied, so ExtendedSize is 0 until the caller sets it. On failure the old header stays
// in place.
bool CEfiFwFfsFileHeader::EnsureLargeRoom()
{
    if (size >= sizeof(EFI_FFS_FILE_HEADER2))
        return true;
    UCHAR* p = NewZeroed(sizeof(EFI_FFS_FILE_HEADER2));
    if (!p)
        return false;
    memcpy(p, m_p, sizeof(EFI_FFS_FILE_HEADER));
    s_cleanup();
    m_p = reinterpret_cast<EFI_FFS_FILE_HEADER*>(p);
    size = sizeof(EFI_FFS_FILE_HEADER2);
    return true;
}

void CEfiFwFfsFileHeader::FileSizeSet(unsigned int fileSize)
{
    if (!m_p)
        return;
    // The static overload writes ExtendedSize behind the common header, so the room has to exist
    // before it is called. If it cannot be had, the size stays as it was.
    if (((m_p->Attributes & FFS_ATTRIB_LARGE_FILE) || fileSize > 0xFFFFFF) && !EnsureLargeRoom())
        return;
    FileSizeSet(fileSize, m_p);
}

// The header must have room for 32 bytes if it is marked large or the size exceeds 0xFFFFFF. For
// 0x1000000 the attribute is set, the three size bytes become 0 and the extended field takes the
// value. A header once marked large stays large, even for a small size.
void CEfiFwFfsFileHeader::FileSizeSet(unsigned int fileSize, EFI_FFS_FILE_HEADER* header)
{
    if (!header)
        return;
    if ((header->Attributes & FFS_ATTRIB_LARGE_FILE) || fileSize > 0xFFFFFF) {
        header->Attributes |= FFS_ATTRIB_LARGE_FILE;
        header->Size[0] = header->Size[1] = header->Size[2] = 0;
        reinterpret_cast<EFI_FFS_FILE_HEADER2*>(header)->ExtendedSize = fileSize;
        return;
    }
    header->Size[0] = static_cast<uint8_t>(fileSize);
    header->Size[1] = static_cast<uint8_t>(fileSize >> 8);
    header->Size[2] = static_cast<uint8_t>(fileSize >> 16);
}

void CEfiFwFfsFileHeader::FileAttributesSet(const EFI_FFS_FILE_ATTRIBUTES& attributes)
{
    if (m_p)
        m_p->Attributes = attributes;
}

const EFI_FFS_FILE_ATTRIBUTES& CEfiFwFfsFileHeader::FileAttributesGet() const
{
    // A reference is returned, so the case without a header needs an object that outlives the
    // call.
    return m_p ? m_p->Attributes : kZeroByte;
}

void CEfiFwFfsFileHeader::StateGet(EFI_FFS_FILE_HEADER_STATE& state) const
{
    state = FileState();
}

UINT8 CEfiFwFfsFileHeader::FileState() const
{
    if (!m_p)
        return 0;
    // Erased flash reads as 1 bits when the polarity is set, so a state bit is set by clearing it
    // in flash: a stored 0xF8 means 0x07.
    return (m_VolumeAttributes & EFI_FVB2_ERASE_POLARITY) ? static_cast<UINT8>(~m_p->State) : m_p->State;
}

void CEfiFwFfsFileHeader::StateSet(const EFI_FFS_FILE_HEADER_STATE& state)
{
    if (m_p)
        m_p->State = (m_VolumeAttributes & EFI_FVB2_ERASE_POLARITY) ? static_cast<UINT8>(~state) : state;
}

void CEfiFwFfsFileHeader::VolumeAttributesSet(const EFI_FVB_ATTRIBUTES_2& attributes)
{
    // An erased header only takes the new attributes. Writing its state would turn free space into
    // something that no longer looks erased.
    if (!m_p || IsPaddingHeader()) {
        m_VolumeAttributes = attributes;
        return;
    }
    // The logical state is read with the old polarity and stored again with the new one. With
    // polarity going from set to clear, a stored 0xF8 becomes 0x07 and still means the same.
    const UINT8 state = FileState();
    m_VolumeAttributes = attributes;
    StateSet(state);
}

// Byte sum modulo 256 over the whole header; 0 means that it is intact. The file checksum and the
// state are left out, so both may change later without spoiling the header checksum.
UCHAR CEfiFwFfsFileHeader::MakeCheckSum8() const
{
    if (!m_p)
        return 0;
    const UCHAR* b = reinterpret_cast<const UCHAR*>(m_p);
    UCHAR sum = 0;
    const size_t n = SizeGet();
    for (size_t i = 0; i < n; ++i) {
        if (i != offsetof(EFI_FFS_FILE_HEADER, IntegrityCheck.File) && i != offsetof(EFI_FFS_FILE_HEADER, State))
            sum = static_cast<UCHAR>(sum + b[i]);
    }
    return sum;
}

void CEfiFwFfsFileHeader::RebuildCheckSum()
{
    if (!m_p)
        return;
    // The three fields must be 0 while the sum is taken, to match what MakeCheckSum8 leaves out.
    // The state is put back, but the file checksum stays 0: callers have to set it after this
    // call.
    const UINT8 state = m_p->State;
    m_p->IntegrityCheck.Header = 0;
    m_p->IntegrityCheck.File = 0;
    m_p->State = 0;
    const UCHAR sum = MscChecksumByte(m_p, SizeGet());
    // Brings the total to 0 modulo 256: a sum of 0x3C gives 0xC4, and for 0 the value 0x100 is cut
    // to 0.
    m_p->IntegrityCheck.Header = static_cast<UINT8>(0x100 - sum);
    m_p->State = state;
}

// Gives no result when the allocation fails; callers start without a header and test m_p
// afterwards.
void CEfiFwFfsFileHeader::Create(const EFI_GUID& name, const unsigned char& type)
{
    if (!s_allocate(SizeGet()))
        return;
    m_p->Name = name;
    m_p->Type = type;
}

// Reads a header at the current stream position, checks it and leaves the stream behind it and any
// alignment padding. A wrong checksum is only traced, while a short stream, an impossible size or
// an unknown alignment ends the scan with EFI_LOAD_ERROR.
EFI_STATUS CEfiFwFfsFileHeader::ScanCommon(CStoreObjMem& stream, EFI_FVB_ATTRIBUTES_2 attributes,
                                           CEfiFwVolume* volume)
{
    ++CUefiFile::s_nDebugStopIndex;
    g_trc.OutTV2(6, kHdrSig, "Enter", "", "file pos=%lu, s_nDebugStopIndex=%d",
                 static_cast<unsigned long>(stream.tell()), CUefiFile::s_nDebugStopIndex);
    s_cleanup();
    m_VolumeAttributes = attributes;
    if (stream.BytesToRead() < sizeof(EFI_FFS_FILE_HEADER)) {
        g_trc.OutTV2(1, kHdrSig, "Internal", "Could not load the file header", "som.BytesToRead()=%lu, required=%lu",
                     static_cast<unsigned long>(stream.BytesToRead()),
                     static_cast<unsigned long>(sizeof(EFI_FFS_FILE_HEADER)));
        return EFI_LOAD_ERROR;
    }
    // No copy is made: the header is a view into the stream's memory, and changes through m_p go
    // there until the header gets a block of its own.
    m_p = reinterpret_cast<EFI_FFS_FILE_HEADER*>(stream.AddressGet());
    stream.skip(sizeof(EFI_FFS_FILE_HEADER), 1);
    // Free space ends here, since its attributes, size and checksum are erased bytes and must not
    // be interpreted.
    if (m_p->Type == EFI_FV_FILETYPE_FFS_MAX)
        return EFI_SUCCESS;
    if (m_p->Attributes & FFS_ATTRIB_LARGE_FILE) {
        if (stream.BytesToRead() < 8) {
            g_trc.OutTV2(1, kHdrSig, "Internal", "Could not load the file header",
                         "som.BytesToRead()=%lu, required=%lu", static_cast<unsigned long>(stream.BytesToRead()), 8ul);
            return EFI_LOAD_ERROR;
        }
        stream.skip(8, 1);
    }
    if (MakeCheckSum8() != 0) {
        // With 'HeaderValid' set the header claims to be complete, so a mismatch is traced as an
        // error; otherwise as a warning.
        if (FileState() & EFI_FILE_HEADER_VALID)
            g_trc.OutTVBin2(1, kHdrSig, "Internal", "Invalid header checksum, data:", m_p, 8, 16, 8, false);
        else
            g_trc.OutTV2(2, kHdrSig, "Internal", "Invalid header checksum but state 'HeaderValid' is not set", "%s",
                         "");
    }
    const UINT32 fileSize = FileSizeGet();
    // A size below the header's would leave the body a negative length.
    if (fileSize < SizeGet()) {
        g_trc.OutTV2(1, kHdrSig, "Internal", "Invalid file size", "FileSize=%lu", static_cast<unsigned long>(fileSize));
        return EFI_LOAD_ERROR;
    }
    const UINT8 code = AlignmentCodeGet();
    if (code != 0) {
        UINT32 alignment = 0;
        for (const HeaderDataAlignRow& row : CEfiFwFile::s_arHeaderDataAlign) {
            if (row.ulCode == code) {
                alignment = row.ulAlignment;
                break;
            }
        }
        if (alignment == 0) {
            g_trc.OutTV2(1, kHdrSig, "Internal", "Unhandled file alignment", "DataAlignemt=%d", code);
            return EFI_LOAD_ERROR;
        }
        // A volume does the padding itself and its status becomes the result. Without one the
        // stream skips the padding and the count is not needed.
        if (volume)
            return volume->PaddingBytesRead(stream, alignment);
        ULONG count = 0;
        stream.PaddingBytesRead(alignment, 0, count, false);
    }
    return EFI_SUCCESS;
}

EFI_STATUS CEfiFwFfsFileHeader::Scan(CStoreObjMem& stream, CEfiFwVolume* volume)
{
    const EFI_STATUS s = ScanCommon(stream, volume ? volume->AttributesGet() : 0, volume);
    g_trc.OutTV2(6, kHdrSig, "Leave", "", "ret=%s, file type=0x%x (%s)", EfiStatus2Str(static_cast<int>(s)), TypeGet(),
                 FileType2Str());
    return s;
}

EFI_STATUS CEfiFwFfsFileHeader::ScanOutsideOfAVolume(CStoreObjMem& stream, EFI_FVB_ATTRIBUTES_2 attributes)
{
    return ScanCommon(stream, attributes, nullptr);
}

const char* CEfiFwFfsFileHeader::FileType2Str() const
{
    return FileType2Str(TypeGet());
}

// Unlisted types, and type 0 as well, get the text of row 0.
const char* CEfiFwFfsFileHeader::FileType2Str(unsigned char type)
{
    for (const IdString* row = EfiFileTypeTable + 1; row->pszText; ++row) {
        if (row->uiId == type)
            return row->pszText;
    }
    return EfiFileTypeTable[0].pszText;
}

const char* CEfiFwFfsFileHeader::Name2Str(CString& out) const
{
    if (!m_p) {
        out.Empty();
        return out;
    }
    return CEfiGuid::Guid2Str(m_p->Name, out);
}

const char* CEfiFwFfsFileHeader::FileAttributes2Str(CString& out) const
{
    out.Empty();
    const UINT8 a = FileAttributesGet();
    if (a & FFS_ATTRIB_LARGE_FILE)
        out += "LargeFile|";
    if (a & FFS_ATTRIB_FIXED)
        out += "Fixed|";
    CString cs;
    // The alignment code sits in bits 3 to 5 of the attributes: 0x28 gives "Align5".
    cs.Format("Align%d|", (a >> 3) & 7);
    out += cs;
    if (a & FFS_ATTRIB_CHECKSUM)
        out += "Checksum|";
    out.TrimRight('|');
    return out;
}

// State bits add up during a file's life, so the latest stage is tested first: a logical 0x07 has
// construction, header and data bits set and reads "DataValid". In the opposite order each such
// file would stop at "HeaderConstruction".
const char* CEfiFwFfsFileHeader::State2Str() const
{
    const UINT8 s = FileState();
    if (s & EFI_FILE_HEADER_INVALID)
        return "HeaderInvalid";
    if (s & EFI_FILE_DELETED)
        return "Deleted";
    if (s & EFI_FILE_MARKED_FOR_UPDATE)
        return "MarkedForUpdate";
    if (s & EFI_FILE_DATA_VALID)
        return "DataValid";
    if (s & EFI_FILE_HEADER_VALID)
        return "HeaderValid";
    if (s & EFI_FILE_HEADER_CONSTRUCTION)
        return "HeaderConstruction";
    return "<invalid>";
}

const char* CEfiFwFfsFileHeader::IntegrityCheck2Str(CString& out) const
{
    out.Format("ChkSum.Header=0x%2.2x, ChkSum.File=0x%2.2x", m_p ? m_p->IntegrityCheck.Header : 0,
               m_p ? m_p->IntegrityCheck.File : 0);
    return out;
}

const char* CEfiFwFfsFileHeader::ToString(CString& out) const
{
    CString name, check, attrs;
    out.Format("Name=%s, IntegrityCheck=%s, Type=%s, Attributes=%s, Size=%lu, State=%s", Name2Str(name),
               IntegrityCheck2Str(check), FileType2Str(), FileAttributes2Str(attrs),
               static_cast<unsigned long>(FileSizeGet()), State2Str());
    return out;
}

void CEfiFwFfsFileHeader::DumpIt(int indent, CString& out) const
{
    CString cs;
    cs.Format("%.*sCEfiFwFfsFileHeader(this=%p)\n", Indent(indent), CStoreObj::s_sIndent,
              static_cast<const void*>(this));
    out += cs;
    cs.Format("%.*sEFI_FFS_FILE_HEADER(this=%p)\n", Indent(indent + 3), CStoreObj::s_sIndent,
              static_cast<const void*>(m_p));
    out += cs;
}

// ---- CEfiFwFile

CEfiFwFile::CEfiFwFile() : m_llFileOffset(-1), m_pBody(nullptr), m_nAllocated(0) {}

CEfiFwFile::CEfiFwFile(const EFI_FVB_ATTRIBUTES_2& attributes) : CEfiFwFile()
{
    VolumeAttributesSet(attributes);
}

// Delegating sets the body pointer to null and the allocated size to 0 first; the assignment
// starts with a cleanup and needs these values.
CEfiFwFile::CEfiFwFile(const CEfiFwFile& other) : CEfiFwFile()
{
    *this = other;
}

CEfiFwFile::~CEfiFwFile()
{
    cleanup();
}

// The copy gets a body buffer of its own even if the source only points into a stream, so it does
// not depend on that stream. If the allocation fails, this is traced and the copy has a header but
// no body.
CEfiFwFile& CEfiFwFile::operator=(const CEfiFwFile& t)
{
    if (&t == this)
        return *this;
    cleanup();
    m_hdr = t.m_hdr;
    m_llFileOffset = t.m_llFileOffset;
    if (t.m_pBody) {
        // The length comes from the source's header, or from its allocated size for free space, as
        // a borrowed body records no length itself.
        const UINT32 n = t.BodySizeGet();
        m_llFileOffset = 0;
        if (n) {
            try {
                m_pBody = new UCHAR[n];
                m_nAllocated = n;
                memcpy(m_pBody, t.m_pBody, n);
            } catch (const std::exception& e) {
                g_trc.OutTV2(1, kFileSig, "Exception", "failed to allocate Body buffer", "size=%lu, exception='%s'",
                             static_cast<unsigned long>(n), e.what());
                m_pBody = nullptr;
                m_nAllocated = 0;
            }
        }
    } else {
        g_trc.OutTV2(4, kFileSig, "Internal", "There is nothing to copy", "%s", "t.m_pBody == NULL");
    }
    m_SectionList = t.m_SectionList;
    return *this;
}

// Makes a new body buffer sized by the header, so the file size must be set beforehand. The old
// content is lost and the new bytes are not initialized: the caller fills them. Returns null if
// there is no body or no memory.
UCHAR* CEfiFwFile::BodyRealloc()
{
    m_llFileOffset = 0;
    BodyCleanUp();
    const UINT32 n = BodySizeGet();
    if (n == 0)
        return nullptr;
    try {
        m_pBody = new UCHAR[n];
        m_nAllocated = n;
    } catch (const std::exception& e) {
        g_trc.OutTV2(1, kFileSig, "Exception", "failed to allocate Body buffer", "size=%lu, exception='%s'",
                     static_cast<unsigned long>(n), e.what());
        m_pBody = nullptr;
        m_nAllocated = 0;
    }
    return m_pBody;
}

// A nonzero m_nAllocated marks m_pBody as owned. A body borrowed from a stream has 0 there and is
// neither freed nor reset.
void CEfiFwFile::BodyCleanUp()
{
    if (m_nAllocated != 0 && m_pBody)
        delete[] m_pBody;
    if (m_nAllocated != 0)
        m_pBody = nullptr;
    m_nAllocated = 0;
}

// Without a header the result is 0xFFFFFFFF and not 0, so test for a header before calculating
// with it, as BodySizeGet does.
UINT32 CEfiFwFile::FileSizeGet() const
{
    if (!m_hdr.m_p)
        return 0xFFFFFFFFu;
    // Free space has no size field: its header is erased flash.
    if (m_hdr.TypeGet() == EFI_FV_FILETYPE_FFS_MAX)
        return static_cast<UINT32>(sizeof(EFI_FFS_FILE_HEADER)) + m_nAllocated;
    return m_hdr.FileSizeGet();
}

bool CEfiFwFile::FileSizeSet(unsigned int size)
{
    if (!m_hdr.m_p)
        return false;
    m_hdr.FileSizeSet(size);
    return true;
}

UINT32 CEfiFwFile::BodySizeGet() const
{
    if (!m_hdr.m_p)
        return 0;
    const UINT32 total = FileSizeGet();
    const UINT32 header = static_cast<UINT32>(m_hdr.SizeGet());
    // A recorded size below the header's gives 0 instead of wrapping: 16 minus 24 would be almost
    // 4 GB as an unsigned number.
    return total > header ? total - header : 0;
}

// Decides for scanning, saving, checksumming and XML output whether the section list or the raw
// body counts, so a new type added here changes all of them together. Unlisted types are traced
// and treated as raw.
bool CEfiFwFile::HasSections() const
{
    if (!m_hdr.m_p) {
        g_trc.OutTV2(1, kFileSig, "Internal", "Invalid access to member pointer", "%s", "");
        return false;
    }
    const UINT8 t = m_hdr.m_p->Type;
    if (t == 0x02 || (t >= 0x04 && t <= 0x0D))
        return true;
    if (t == 0x01 || t == 0x03 || t == 0xC0 || t == 0xDF || t == 0xE0 || t == 0xEF || t == 0xF0 || t == 0xFF)
        return false;
    g_trc.OutTV2(1, kFileSig, "Internal", "Unknown file type", "m_hdr.m_p->Type=%d", t);
    return false;
}

UINT32 CEfiFwFile::AlignValueGet(UCHAR code) const
{
    for (const AlignMapRow& row : AlignMap) {
        if (row.ulCode == code)
            return row.ulAlignment;
    }
    // Reached only for codes outside 0 to 7, since the map covers these eight.
    return 1;
}

UINT32 CEfiFwFile::AlignmentGet() const
{
    // Free space carries no alignment: its attribute byte is erased flash.
    if (!m_hdr.m_p || m_hdr.TypeGet() == EFI_FV_FILETYPE_FFS_MAX)
        return 1;
    return AlignValueGet(m_hdr.AlignmentCodeGet());
}

// Expects the stream right behind a header accepted by the scan, which ensures that the file size
// is not below the header size; the subtractions here rely on that. Free space has its own
// function, FileBdyScanFfsMax.
EFI_STATUS CEfiFwFile::FileBdyScan(CStoreObjMem& stream, bool fVolume)
{
    // The body is borrowed from the stream, and the allocated size of 0 keeps BodyCleanUp from
    // freeing it.
    m_pBody = stream.AddressGet();
    m_nAllocated = 0;
    const UINT32 fileSize = FileSizeGet();
    const UINT32 headerSize = static_cast<UINT32>(m_hdr.SizeGet());
    if (stream.BytesToRead() < fileSize - headerSize) {
        g_trc.OutTV2(1, kFileSig, "Internal", "Could not read file body", "body=%lu, bytes left=%lu",
                     static_cast<unsigned long>(fileSize - headerSize),
                     static_cast<unsigned long>(stream.BytesToRead()));
        return EFI_LOAD_ERROR;
    }
    if (HasSections()) {
        // Counts from the start of the file, so it begins behind the header and can be compared
        // with the file size. The two section scans have to advance it; nothing else in the loop
        // does.
        ULONG pos = headerSize;
        while (pos < fileSize) {
            CEfiFwSection* s = new (std::nothrow) CEfiFwSection();
            if (!s) {
                g_trc.OutTV2(1, kFileSig, "Exception", "Allocation of CEfiFwSection failed", "%s", "");
                return EFI_OUT_OF_RESOURCES;
            }
            s->m_llFileOffset = stream.tell();
            EFI_STATUS status = s->m_hdr.Scan(stream, pos);
            // Tested before the section body is read, so that a section cannot run on into the
            // next file.
            if (status == EFI_SUCCESS && pos + s->BodySizeGet() > fileSize) {
                g_trc.OutTV2(1, kFileSig, "Internal", "Section beyond the end of its file",
                             "section size=%lu, file size=%lu", static_cast<unsigned long>(s->SizeGet()),
                             static_cast<unsigned long>(fileSize));
                status = EFI_LOAD_ERROR;
            }
            if (status != EFI_SUCCESS) {
                delete s;
                return status;
            }
            if (s->SectionBdyScan(stream, pos) != EFI_SUCCESS) {
                g_trc.OutTV2(1, kFileSig, "Internal", "Could not read file body", "%s", "");
                delete s;
                return EFI_LOAD_ERROR;
            }
            // From here on the list holds the section. Before this point each error path has to
            // delete it.
            m_SectionList.Push_Back(s);
        }
    } else {
        stream.skip(fileSize - headerSize, 1);
        // The body sum plus the stored checksum must be 0 modulo 256: a body sum of 0x30 needs
        // 0xD0. A mismatch is traced but does not fail the scan.
        const UINT8 sum = static_cast<UINT8>(MscChecksumByte(m_pBody, fileSize - headerSize) +
                                             m_hdr.m_p->IntegrityCheck.File);
        if (sum != 0) {
            if ((m_hdr.m_p->Attributes & FFS_ATTRIB_CHECKSUM) || (m_hdr.m_p->State & EFI_FILE_DATA_VALID))
                g_trc.OutTV2(1, kFileSig, "Internal", "Invalid body checksum", "file pos=%lu (0x%8.8lx)",
                             static_cast<unsigned long>(stream.tell()), static_cast<unsigned long>(stream.tell()));
            else
                g_trc.OutTV2(2, kFileSig, "Internal", "Invalid body checksum but attribute 'Checksum' is not set",
                             "file pos=%lu (0x%8.8lx)", static_cast<unsigned long>(stream.tell()),
                             static_cast<unsigned long>(stream.tell()));
        }
    }
    TraceMicrocode();
    if (fVolume) {
        // Inside a volume the next file starts on an 8-byte boundary of the stream: from position
        // 0x1003 five bytes are skipped to reach 0x1008.
        while (stream.tell() % 8 != 0) {
            if (stream.fgetc() < 0) {
                g_trc.OutTV2(1, kFileSig, "Internal", "Failed to read padding bytes",
                             "file pos=%lu (0x%8.8lx), som.SizeGet=%lu", static_cast<unsigned long>(stream.tell()),
                             static_cast<unsigned long>(stream.tell()), static_cast<unsigned long>(stream.SizeGet()));
                return EFI_LOAD_ERROR;
            }
        }
    }
    return EFI_SUCCESS;
}

// Does nothing unless trace level 6 is on and the file name is the microcode GUID. It has no
// influence on the scan result.
void CEfiFwFile::TraceMicrocode() const
{
    CString name;
    if (!m_pBody || !g_trc.CheckEnabledNLevel(6) || m_hdr.Name2Str(name) != CString(EFI_MICROCODE_FILE_GUID_TEXT))
        return;
    // Puts the words together byte by byte, so the body needs no alignment.
    auto word = [](const UCHAR* p) { return static_cast<unsigned>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24); };
    const UINT32 n = BodySizeGet();
    for (UINT32 off = 0; off + 32 <= n; off += 32) {
        const UCHAR* e = m_pBody + off;
        g_trc.OutTV2(6, kFileSig, "Internal", "EFI_MICROCODE_FILE_GUID",
                     "\nCPUID      : %08X\nPlatform ID: %08X\nEnabled    : %08X\nPatch ID : %08X\nDate     : "
                     "%02X-%02X-%04X\n",
                     word(e + 12), word(e + 24), word(e), word(e + 4), e[10], e[11], e[8] | e[9] << 8);
        // The length is tested first, so the word of the next entry is read only if that entry
        // fits completely. FFFFFFFF there is erased flash and ends the list.
        if (off + 64 > n || word(e + 32) == 0xFFFFFFFFu)
            break;
    }
}

// Reads free space into a buffer owned by the file. Its length is recorded in m_nAllocated,
// because the erased header has no usable size and FileSizeGet adds this value to the header size.
EFI_STATUS CEfiFwFile::FileBdyScanFfsMax(CStoreObj& store, ULONG size)
{
    BodyCleanUp();
    m_pBody = nullptr;
    try {
        m_pBody = new UCHAR[size ? size : 1];
    } catch (const std::exception& e) {
        g_trc.OutTV2(1, kFileSig, "Exception", "m_pBody allocation error", "size=%lu, exception='%s'",
                     static_cast<unsigned long>(size), e.what());
        m_pBody = nullptr;
        return EFI_OUT_OF_RESOURCES;
    }
    m_nAllocated = size;
    // Reads one item of the full size, so a short read counts as a failure. The buffer then stays
    // owned by the file and is freed with it.
    if (size && store.fread(m_pBody, size, 1) != 1) {
        g_trc.OutTV2(1, kFileSig, "Internal", "Could not read file body", "size=%lu", static_cast<unsigned long>(size));
        return EFI_LOAD_ERROR;
    }
    if (size == 0) {
        // An empty owned body still needs a size for FileSizeGet.
        delete[] m_pBody;
        m_pBody = nullptr;
        m_nAllocated = 0;
    }
    return EFI_SUCCESS;
}

EFI_STATUS CEfiFwFile::FileScanOutsideOfAVolume(CStoreObjMem& stream, EFI_FVB_ATTRIBUTES_2 attributes)
{
    EFI_STATUS status = m_hdr.ScanOutsideOfAVolume(stream, attributes);
    if (status != EFI_SUCCESS)
        return status;
    if (m_hdr.TypeGet() == EFI_FV_FILETYPE_FFS_MAX)
        status = FileBdyScanFfsMax(stream, static_cast<ULONG>(stream.BytesToRead()));
    else
        status = FileBdyScan(stream, false);
    if (status == EFI_SUCCESS) {
        CString cs;
        g_trc.OutTV2(5, kFileSig, "Internal", "File scanned", "adr=%p, %s", static_cast<void*>(this), ToString(cs));
    }
    return status;
}

// Looks at the file's own sections only, not at nested ones, and returns the first match. If there
// is none, section is left untouched, so test the status before using it.
EFI_STATUS CEfiFwFile::FindSectionByType(EFI_SECTION_TYPE type, const CEfiFwSection*& section) const
{
    g_trc.OutTV2(6, kFileSig, "Enter", "", "SearchType=0x%2.2x", type);
    for (const CEfiFwSection* s : m_SectionList.m_arSection) {
        if (s->m_hdr.TypeGet() == type) {
            section = s;
            return EFI_SUCCESS;
        }
    }
    return EFI_END_OF_FILE;
}

EFI_STATUS CEfiFwFile::FindSectionByType(EFI_SECTION_TYPE type, CEfiFwSection*& section)
{
    const CEfiFwSection* found = nullptr;
    // The cast selects the const overload; without it the call would pick this function again.
    const EFI_STATUS s = static_cast<const CEfiFwFile*>(this)->FindSectionByType(type, found);
    if (s == EFI_SUCCESS)
        section = const_cast<CEfiFwSection*>(found);
    return s;
}

// Finds the data, dependency and user interface sections of an existing file, either directly in
// it or one level down in an encapsulating section. The pointers belong to the existing file and
// are null where nothing was found. Each kind tells how the section was wrapped.
bool CEfiFwFile::LookUpDataAndDepExAndUserInterfaceSection(const CEfiFwFile* existing, UINT8 dataType,
                                                           CEfiFwSection*& data, CEfiFwSection::E_COMPRESS& dataKind,
                                                           CEfiFwSection*& depex,
                                                           CEfiFwSection::E_COMPRESS& depexKind, CEfiFwSection*& ui,
                                                           CEfiFwSection::E_COMPRESS& uiKind)
{
    data = depex = ui = nullptr;
    dataKind = depexKind = uiKind = CEfiFwSection::E_COMPR_NONE;
    if (!existing)
        return false;
    for (CEfiFwSection* s : existing->m_SectionList.m_arSection) {
        CEfiFwSection::E_COMPRESS kind = s->GetCompression();
        // A section whose compression is invalid counts as a plain one and is judged by its own
        // type.
        if (kind == CEfiFwSection::E_COMPR_INVALID)
            kind = CEfiFwSection::E_COMPR_NONE;
        if (kind == CEfiFwSection::E_COMPR_NONE) {
            const UINT8 t = s->m_hdr.TypeGet();
            if (t == EFI_SECTION_DXE_DEPEX) {
                depex = s;
                depexKind = kind;
            } else if (t == EFI_SECTION_USER_INTERFACE) {
                ui = s;
                uiKind = kind;
            } else if (t == dataType) {
                data = s;
                dataKind = kind;
            }
            continue;
        }
        // Nested sections only fill places that are still empty, so the first one wins. A direct
        // section is stored without this test and replaces a nested one, whatever their order.
        for (CEfiFwSection* sub : s->m_SectionList.m_arSection) {
            const UINT8 t = sub->m_hdr.TypeGet();
            if (t == EFI_SECTION_DXE_DEPEX && !depex) {
                depex = sub;
                // The kind is that of the enclosing section, since it tells how the found section
                // has to be packed again.
                depexKind = kind;
            } else if (t == EFI_SECTION_USER_INTERFACE && !ui) {
                ui = sub;
                uiKind = kind;
            } else if (t == dataType && !data) {
                data = sub;
                dataKind = kind;
            }
        }
    }
    return false;
}

// Builds the section that carries the readable file name. On success the caller takes over the new
// section; for an empty name or without memory the pointer is null.
bool CEfiFwFile::CreateUserInterfaceSection(const CString& name, CEfiFwSection*& section, UINT32 alignment)
{
    section = nullptr;
    if (name.IsEmpty())
        return false;
    CEfiFwSection* s = new (std::nothrow) CEfiFwSection();
    if (!s) {
        g_trc.OutTV2(1, kFileSig, "Exception", "Failed to allocate CEfiFwSection instance#4", "%s", "");
        return false;
    }
    s->Create(EFI_SECTION_USER_INTERFACE);
    std::vector<UCHAR> body;
    // Each character becomes a 16-bit little-endian one with a zero high byte, and a 16-bit zero
    // ends the text: "AB" gives 41 00 42 00 00 00, six bytes.
    for (int i = 0; i < name.GetLength(); ++i) {
        body.push_back(static_cast<UCHAR>(name[i]));
        body.push_back(0);
    }
    body.push_back(0);
    body.push_back(0);
    s->BodyAssign(body.data(), static_cast<UINT32>(body.size()), alignment);
    section = s;
    return true;
}

EFI_STATUS CEfiFwFile::PaddingFileWrite(CStoreObj& store) const
{
    // Files start on 8-byte boundaries; 0xFF is erased flash between them.
    if (!store.PaddingBytesWrite(8, static_cast<char>(0xFF)))
        return EFI_DEVICE_ERROR;
    const UINT32 align = AlignmentGet();
    if (align <= 8)
        return EFI_SUCCESS;
    const UINT64 pos = static_cast<UINT64>(store.tell());
    // The data behind the header has to be aligned, not the file start, so the header size is
    // added first.
    const UINT32 r = static_cast<UINT32>((pos + m_hdr.SizeGet()) % align);
    if (r == 0)
        return EFI_SUCCESS;
    // The gap is filled by a pad file, which needs at least its own 24-byte header. At position
    // 4096 with alignment 16 the remainder is 8 and the gap 8, too small, so it grows to 24: the
    // file starts at 4120 and its data at 4144, a multiple of 16.
    UINT32 need = align - r;
    while (need < sizeof(EFI_FFS_FILE_HEADER))
        need += align;
    CEfiFwFfsFileHeader pad(m_hdr.m_VolumeAttributes);
    EFI_GUID ffName;
    memset(&ffName, 0xFF, sizeof(ffName));
    pad.Create(ffName, EFI_FV_FILETYPE_FFS_PAD);
    if (!pad.m_p)
        return EFI_DEVICE_ERROR;
    // The size belongs to the checksummed bytes and must be set before RebuildCheckSum.
    pad.FileSizeSet(need);
    pad.StateSet(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID |
                 EFI_FILE_MARKED_FOR_UPDATE | EFI_FILE_DELETED);
    pad.RebuildCheckSum();
    // Has to follow RebuildCheckSum, which leaves this field at 0. 0xAA is the fixed value for
    // files without a data checksum, and the header sum does not include it.
    pad.m_p->IntegrityCheck.File = 0xAA;
    if (!pad.S_Write(store)) {
        g_trc.OutTV2(1, kFileSig, "Internal", "Could not write padding file header", "%s", "");
        return EFI_DEVICE_ERROR;
    }
    for (UINT32 i = sizeof(EFI_FFS_FILE_HEADER); i < need; ++i) {
        if (store.fputc(0xFF) < 0) {
            g_trc.OutTV2(1, kFileSig, "Internal", "Could not write padding file body", "%s", "");
            return EFI_DEVICE_ERROR;
        }
    }
    return EFI_SUCCESS;
}

// Writes header and content at the current position. With fAlign a pad file may come first and
// fill bytes follow; without it only the file itself is written. A failure can leave a part of it
// in the store, and write errors come back as a warning code, so compare the result with
// EFI_SUCCESS.
EFI_STATUS CEfiFwFile::Save(CStoreObj& store, bool fAlign) const
{
    if (!m_hdr.m_p) {
        g_trc.OutTV2(1, kFileSig, "Internal", "Failed to save header", "%s", "no header");
        return EFI_WARN_WRITE_FAILURE;
    }
    if (fAlign && PaddingFileWrite(store) != EFI_SUCCESS) {
        g_trc.OutTV2(1, kFileSig, "Internal", "Failed to write padding file", "%s", "");
        return EFI_WARN_WRITE_FAILURE;
    }
    if (!m_hdr.S_Write(store)) {
        g_trc.OutTV2(1, kFileSig, "Internal", "Failed to save header", "%s", "");
        return EFI_WARN_WRITE_FAILURE;
    }
    if (HasSections()) {
        const EFI_STATUS s = m_SectionList.Save(store);
        if (s != EFI_SUCCESS) {
            g_trc.OutTV2(1, kFileSig, "Internal", "Failed to save section list", "ret=%s",
                         EfiStatus2Str(static_cast<int>(s)));
            return s;
        }
    } else if (m_pBody && BodySizeGet() && store.fwrite(m_pBody, BodySizeGet(), 1) != 1) {
        g_trc.OutTV2(1, kFileSig, "Internal", "Failed to save body", "%s", "");
        return EFI_WARN_WRITE_FAILURE;
    }
    // Only up to the next file boundary: aligned files get their pad file in front.
    if (fAlign && m_hdr.TypeGet() != EFI_FV_FILETYPE_FFS_MAX && !store.PaddingBytesWrite(8, static_cast<char>(0xFF)))
        return EFI_WARN_WRITE_FAILURE;
    return EFI_SUCCESS;
}

// Turns this object into a pad file whose size leaves room for an extended volume header. Old
// body, sections and header are dropped first. Only the file header is built: the extHeaderSize
// bytes are counted in the size, but no body is allocated for them.
EFI_STATUS CEfiFwFile::CreateCompatibilityFileForExtendedHeader(size_t extHeaderSize)
{
    cleanup();
    m_SectionList.cleanup();
    m_hdr.s_cleanup();
    EFI_GUID ffName;
    memset(&ffName, 0xFF, sizeof(ffName));
    m_hdr.Create(ffName, EFI_FV_FILETYPE_FFS_PAD);
    if (!m_hdr.m_p)
        return EFI_OUT_OF_RESOURCES;
    // Part of the checksummed bytes, so it comes before the sum: an extended header of 20 bytes
    // gives a file size of 44.
    m_hdr.FileSizeSet(static_cast<unsigned int>(m_hdr.SizeGet() + extHeaderSize));
    m_hdr.m_p->IntegrityCheck.Header = 0;
    m_hdr.m_p->IntegrityCheck.File = 0;
    m_hdr.m_p->IntegrityCheck.Header = static_cast<UINT8>(0x100 - m_hdr.CheckSum8());
    m_hdr.m_p->IntegrityCheck.File = 0xAA;
    m_hdr.StateSet(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID);
    return EFI_SUCCESS;
}

void CEfiFwFile::RebuildCheckSum()
{
    if (!m_hdr.m_p)
        return;
    // Goes first because it zeroes the file checksum, which is then filled in below. The header
    // stays valid, as its sum leaves that field out.
    m_hdr.RebuildCheckSum();
    // A real data checksum needs both the attribute and the state 'DataValid'; otherwise the fixed
    // 0xAA is stored.
    if ((m_hdr.m_p->Attributes & FFS_ATTRIB_CHECKSUM) && (m_hdr.FileState() & EFI_FILE_DATA_VALID)) {
        // Taken from the section list where there is one, since changed sections are saved from
        // the list and not from m_pBody.
        const UINT8 sum = HasSections() ? m_SectionList.CheckSum8() : MscChecksumByte(m_pBody, BodySizeGet());
        m_hdr.m_p->IntegrityCheck.File = static_cast<UINT8>(0x100 - sum);
    } else {
        m_hdr.m_p->IntegrityCheck.File = 0xAA;
    }
}

bool CEfiFwFile::Rebuild()
{
    if (!m_hdr.m_p)
        return false;
    // The size of what Save writes: sections with their 4-byte gaps.
    FileSizeSet(static_cast<unsigned int>(m_hdr.SizeGet()) + m_SectionList.SizeGetWithPadding());
    // Comes after the size, because the size bytes are part of the header checksum.
    RebuildCheckSum();
    return true;
}

// Traces a warning and does a plain Rebuild; nothing is taken over from the given file.
bool CEfiFwFile::RebuildFromExisting(const CEfiFwFile*)
{
    g_trc.OutTV2(2, kFileSig, "Internal", "Base class implementation of RebuildFromExisting used. This is not intended to.",
                 "%s", "");
    return Rebuild();
}

UINT16 CEfiFwFile::CheckSum16(const void* data, unsigned long size)
{
    return MscChecksumShort(data, size);
}

UINT8 CEfiFwFile::CheckSum8(const void* data, unsigned int count)
{
    return MscChecksumByte(data, count);
}

// Appends to out instead of replacing it, so pass an empty string for a single description. The
// texts of the sections follow the file's own line.
const char* CEfiFwFile::ToString(CString& out) const
{
    CString name, cs;
    cs.Format("File Name=\"%s\" Type=\"0x%x (%s)\" FileOffset=\"0x%llx\" FileSize=\"0x%lx\"", m_hdr.Name2Str(name),
              m_hdr.TypeGet(), m_hdr.FileType2Str(), static_cast<unsigned long long>(m_llFileOffset),
              static_cast<unsigned long>(FileSizeGet()));
    out += cs;
    m_SectionList.ToString(out);
    return out;
}

// Writes one File element, with the sections as children if there are any. State shows the raw
// byte beside the decoded text, so with erase polarity set a complete file reads "0xf8
// (DataValid)".
EFI_STATUS CEfiFwFile::WriteToXml(FILE* fp, int indent) const
{
    if (!fp || !m_hdr.m_p)
        return EFI_INVALID_PARAMETER;
    CString name, fileName;
    m_hdr.Name2Str(name);
    const bool fSections = HasSections() && !m_SectionList.empty();
    // Without children the element closes itself; this must match the test below that writes the
    // end tag.
    const char* closing = fSections ? ">\n" : "/>\n";
    if (m_SectionList.PropertyFindRecurse("FileNameString", fileName))
        fprintf(fp,
                "%.*s<File Name=\"%s\" FileNameString=\"%s\" Type=\"0x%x (%s)\" FileOffset=\"0x%lx\" Size=\"0x%x\" "
                "Attributes=\"0x%02x\" State=\"0x%x (%s)\"%s",
                Indent(indent), CStoreObj::s_sIndent, static_cast<const char*>(name),
                static_cast<const char*>(fileName), m_hdr.TypeGet(), m_hdr.FileType2Str(),
                static_cast<unsigned long>(m_llFileOffset), FileSizeGet(), m_hdr.FileAttributesGet(),
                m_hdr.m_p->State, m_hdr.State2Str(), closing);
    else
        fprintf(fp,
                "%.*s<File Name=\"%s\" Type=\"0x%x (%s)\" FileOffset=\"0x%lx\" Size=\"0x%x\" Attributes=\"0x%02x\" "
                "State=\"0x%x (%s)\"%s",
                Indent(indent), CStoreObj::s_sIndent, static_cast<const char*>(name), m_hdr.TypeGet(),
                m_hdr.FileType2Str(), static_cast<unsigned long>(m_llFileOffset), FileSizeGet(),
                m_hdr.FileAttributesGet(), m_hdr.m_p->State, m_hdr.State2Str(), closing);
    if (fSections) {
        m_SectionList.WriteToXml(fp, indent + 4);
        fprintf(fp, "%.*s</File>\n", Indent(indent), CStoreObj::s_sIndent);
    }
    return EFI_SUCCESS;
}

// Appends the object addresses of the file, its header and its sections, each level indented by
// three more columns.
void CEfiFwFile::DumpIt(int indent, CString& out) const
{
    CString cs;
    cs.Format("%.*sCEfiFwFile(this=%p)\n", Indent(indent), CStoreObj::s_sIndent, static_cast<const void*>(this));
    out += cs;
    m_hdr.DumpIt(indent + 3, out);
    m_SectionList.DumpIt(indent + 3, out);
}
