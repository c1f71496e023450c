/*
 * Loads a flash image from a plain or a ".upc" compressed file into m_somImage, has m_VolumeLst
 * scan it into firmware volumes, and writes either the image bytes or the rebuilt structure back
 * out. Load picks the loader by file extension; for a plain file it starts the scan itself, while
 * the compressed loader scans as part of choosing the right decoding. Volumes may point into the
 * image buffer, so they are cleaned up before another image is attached. Failures come back as
 * EFI_STATUS values after a trace line.
 */
#include "CUefiFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "CZoltTrace.h"
#include "IntelTianoCompress.h"
#include "MscFile.h"

int CUefiFile::s_nDebugStopIndex = 0;

namespace {

const char kSig[] = "CUefiFile";
const UINT64 k4GiB = 1ull << 32;

// Assembles the value byte by byte, so neither alignment nor host byte order matters: 10 00 02 00
// gives 0x00020010. Only the top byte needs the cast, because a promoted int of 0x80 or more
// shifted by 24 would run into the sign bit.
UINT32 Le32(const UCHAR* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<UINT32>(p[3]) << 24;
}

// Opens, measures and rewinds; -1 after a seek failure (traced).
int64_t FileSize(FILE* fp, PCTSTR szFile)
{
    if (fseeko(fp, 0, SEEK_END) != 0) {
        g_trc.OutTV2(1, kSig, "Exception", "Failed to seek at the end of the file", "szFile='%s'", szFile);
        return -1;
    }
    // A negative ftello result and a failed rewind share one exit. The rewind matters to both
    // loaders, which read from offset 0 right afterwards.
    const int64_t size = ftello(fp);
    if (size < 0 || fseeko(fp, 0, SEEK_SET) != 0) {
        g_trc.OutTV2(1, kSig, "Exception", "Failed to seek at the beginning of the file", "szFile='%s'", szFile);
        return -1;
    }
    return size;
}

// A candidate volume header at p: zero vector, length, signature, and the
// checksum over the header and its block map. reason names what did not fit.
enum class Candidate { eAccepted, eRejected, eShort };

// Sets reason only together with eShort; after eRejected it keeps its earlier text. eShort means
// that the bytes ran out before a decision, eRejected that the bytes present do not form a header.
Candidate CheckCandidate(const UCHAR* p, size_t left, const char*& reason)
{
    if (left < sizeof(EFI_FIRMWARE_VOLUME_HEADER)) {
        reason = "Header";
        return Candidate::eShort;
    }
    for (int i = 0; i < 16; ++i) {
        if (p[i] != 0)
            return Candidate::eRejected;
    }
    const EFI_FIRMWARE_VOLUME_HEADER* h = reinterpret_cast<const EFI_FIRMWARE_VOLUME_HEADER*>(p);
    if (h->FvLength < sizeof(EFI_FIRMWARE_VOLUME_HEADER) || h->Signature != EFI_FVH_SIGNATURE)
        return Candidate::eRejected;
    // The stored Checksum field is part of the sum, so an intact header totals 0 in 16 bits. If
    // the other words add up to 0x1234, the field holds 0xEDCC and the carry out of 0x10000 is
    // dropped.
    UINT16 sum = MscChecksumShort(p, sizeof(EFI_FIRMWARE_VOLUME_HEADER));
    size_t at = sizeof(EFI_FIRMWARE_VOLUME_HEADER);
    for (;;) {
        // The subtraction cannot wrap: left is at least 56 when at starts there, and at grows by 8
        // only after this test has passed.
        if (left - at < 8) {
            reason = "BLOCK_MAP_ENTRY";
            return Candidate::eShort;
        }
        const EFI_FV_BLOCK_MAP_ENTRY* e = reinterpret_cast<const EFI_FV_BLOCK_MAP_ENTRY*>(p + at);
        // The entry is added before it is tested as terminator, because the checksum covers the
        // terminator too. With one real entry and the zero entry, at goes 56, 64, 72 and 72 bytes
        // are summed.
        sum = static_cast<UINT16>(sum + MscChecksumShort(e, 8));
        at += 8;
        if (e->NumBlocks == 0 || e->Length == 0)
            break;
    }
    return sum == 0 ? Candidate::eAccepted : Candidate::eRejected;
}

}  // namespace

CUefiFile::CUefiFile() : m_fFlashDescriptor(false), m_fMZ(false) {}

CUefiFile::~CUefiFile()
{
    CleanUp();
}

void CUefiFile::CleanUp()
{
    // Also frees an image buffer that a failed scan left with the volumes.
    m_VolumeLst.cleanup();
}

// The old volumes and the old name are dropped before the argument is even tested, so a failed
// call, also one with a null path, leaves no name behind. The name is set again only after both
// reading and scanning succeeded.
EFI_STATUS CUefiFile::Load(PCTSTR szFile)
{
    g_trc.OutTV2(4, kSig, "Enter", "", "szFile='%s'", szFile ? szFile : "");
    CleanUp();
    m_csFileName.Empty();
    if (!szFile)
        return EFI_INVALID_PARAMETER;
    const CString csFile(szFile);
    // The compressed loader scans each decoded candidate itself.
    const bool fCompressed = csFile.Right(4).CompareNoCase(".upc") == 0;
    EFI_STATUS status = fCompressed ? LoadCompressedFile(szFile) : LoadUncompressedFile(szFile);
    if (status == EFI_SUCCESS && !fCompressed)
        status = DataImportNChk();
    if (status == EFI_SUCCESS)
        m_csFileName = szFile;
    g_trc.OutTV2(4, kSig, "Leave", "", "ret=0x%8.8lx (%s)", static_cast<unsigned long>(status),
                 EfiStatus2Str(static_cast<int>(status)));
    return status;
}

// Only brings the bytes into m_somImage; the volumes appear when the caller runs DataImportNChk
// afterwards, as Load does.
EFI_STATUS CUefiFile::LoadUncompressedFile(PCTSTR szFile)
{
    FILE* fp = fopen(szFile, "rb");
    if (!fp) {
        // Saved at once, since the calls that follow could change errno before it is traced.
        const int err = errno;
        g_trc.OutTV2(1, kSig, "Exception", "Failed to open file for reading", "szFile='%s', err=%d '%s'", szFile, err,
                     Errno2Str(err));
        return EFI_LOAD_ERROR;
    }
    EFI_STATUS status = EFI_LOAD_ERROR;
    const int64_t size = FileSize(fp, szFile);
    // Sizes are handled as 32-bit values further on, so 0xFFFFFFFF bytes is the largest file
    // accepted and 0x100000000 is refused.
    if (size >= 0 && static_cast<UINT64>(size) >= k4GiB) {
        g_trc.OutTV2(1, kSig, "Exception", "Volume data allocation failed: limit of 32 Bit exceeded", "szFile='%s'",
                     szFile);
    } else if (size >= 0) {
        // An empty file is accepted as an empty image. The read is skipped for it, because fread
        // with an item size of 0 returns 0 and would look like a failure.
        UCHAR* data = new (std::nothrow) UCHAR[size ? size : 1];
        if (!data) {
            g_trc.OutTV2(1, kSig, "Exception", "Volume data allocation failed", "%s", "std::bad_alloc");
        } else if (size && fread(data, static_cast<size_t>(size), 1, fp) != 1) {
            g_trc.OutTV2(1, kSig, "Exception", "failed to load the data", "ullSzData=%llu",
                         static_cast<unsigned long long>(size));
            delete[] data;
        } else {
            // From here the buffer belongs to m_somImage; data is used below only to trace the
            // address.
            m_somImage.Attach(data, static_cast<size_t>(size));
            g_trc.OutTV2(6, kSig, "Internal", "File loaded into memory", "szFile='%s', pData=%p, Size=0x%8.8lx",
                         szFile, static_cast<void*>(data), static_cast<unsigned long>(size));
            status = EFI_SUCCESS;
        }
    }
    fclose(fp);
    return status;
}

// The file starts with two little-endian 32-bit sizes, compressed then uncompressed, followed by
// the packed stream. Both sizes are checked before the large buffers are allocated, then each
// decoder variant is tried until one yields an image with volumes.
EFI_STATUS CUefiFile::LoadCompressedFile(PCTSTR szFile)
{
    FILE* fp = fopen(szFile, "rb");
    if (!fp) {
        const int err = errno;
        g_trc.OutTV2(1, kSig, "Exception", "Failed to open file for reading", "file='%s', err=%d '%s'", szFile, err,
                     Errno2Str(err));
        return EFI_LOAD_ERROR;
    }
    EFI_STATUS status = EFI_LOAD_ERROR;
    UCHAR* packed = nullptr;
    UCHAR* image = nullptr;
    UCHAR head[8];
    const int64_t size = FileSize(fp, szFile);
    // Runs once; a break jumps to the common release of the buffers and the file. Until EfiGetInfo
    // sets it, status stays EFI_LOAD_ERROR, so the early breaks need not assign it.
    do {
        if (size < 0)
            break;
        if (static_cast<UINT64>(size) >= k4GiB) {
            g_trc.OutTV2(1, kSig, "Exception", "Volume data allocation failed: limit of 32 Bit exceeded",
                         "szFile='%s'", szFile);
            break;
        }
        if (fread(head, 4, 1, fp) != 1) {
            g_trc.OutTV2(1, kSig, "Exception", "Could not read the compressed size field", "%s", "");
            break;
        }
        const UINT32 compressed = Le32(head);
        // The compressed size does not count the 8 header bytes: a value of 1000 demands a file of
        // 1008 bytes. The sum is made in 64 bits, as 0xFFFFFFFF + 8 would wrap to 7 in 32 bits.
        if (static_cast<UINT64>(compressed) + 8 != static_cast<UINT64>(size)) {
            g_trc.OutTV2(1, kSig, "Exception", "Invalid file size for a compressed file type",
                         "ulSzCompressed=%lu, ullSzFile=%lu", static_cast<unsigned long>(compressed),
                         static_cast<unsigned long>(size));
            break;
        }
        if (fread(head + 4, 4, 1, fp) != 1) {
            g_trc.OutTV2(1, kSig, "Exception", "Could not read the uncompressed size field", "%s", "");
            break;
        }
        const UINT32 uncompressed = Le32(head + 4);
        // This number comes straight from the file and later decides an allocation, hence the
        // limit first.
        if (uncompressed > MAX_UNCOMPRESSED_IMAGE_SIZE) {
            g_trc.OutTV2(1, kSig, "Exception", "Uncompressed size beyond the limit", "size=%lu, limit=%llu",
                         static_cast<unsigned long>(uncompressed),
                         static_cast<unsigned long long>(MAX_UNCOMPRESSED_IMAGE_SIZE));
            break;
        }
        // The decoder is given the stream together with its 8-byte header, so the whole file is
        // read again from the start.
        if (fseeko(fp, 0, SEEK_SET) != 0) {
            g_trc.OutTV2(1, kSig, "Exception", "Failed to seek at the beginning of the file", "szFile='%s'", szFile);
            break;
        }
        packed = new (std::nothrow) UCHAR[size];
        if (!packed) {
            g_trc.OutTV2(1, kSig, "Exception", "Data allocation for the compressed image failed", "%s",
                         "std::bad_alloc");
            break;
        }
        if (fread(packed, static_cast<size_t>(size), 1, fp) != 1) {
            g_trc.OutTV2(1, kSig, "Exception", "Could not read the data from a compressed file",
                         "ulSzCompressed=%lu, ullSzFile=%lu", static_cast<unsigned long>(compressed),
                         static_cast<unsigned long>(size));
            break;
        }
        UINT32 out = 0;
        status = IntelTianoCompress::EfiGetInfo(packed, static_cast<UINT32>(size), &out);
        if (status != EFI_SUCCESS) {
            g_trc.OutTV2(1, kSig, "Internal", "EfiGetInfo failed", "ret=0x%8.8lx", static_cast<unsigned long>(status));
            break;
        }
        // The decoder's own reading of the size must agree with the header field that passed the
        // limit, which also bounds the image allocation below. EfiGetInfo has left status at
        // success, so it has to be set back to an error here.
        if (out != uncompressed) {
            g_trc.OutTV2(1, kSig, "Exception", "Uncompressed size mismatch in header",
                         "size(uncompress)=%lu, size(header)=%lu", static_cast<unsigned long>(out),
                         static_cast<unsigned long>(uncompressed));
            status = EFI_LOAD_ERROR;
            break;
        }
        // Some Tiano streams decode under the EFI variant without error but to
        // other bytes: a result counts only when it loads as an image with a
        // volume. The EFI variant first; this system's own compressor writes
        // the Tiano variant.
        for (UINT32 version = 1; version <= 2; ++version) {
            // Each round needs a fresh buffer, since a decoded one is handed to m_somImage and
            // dropped with it when the round fails.
            image = new (std::nothrow) UCHAR[out ? out : 1];
            if (!image) {
                g_trc.OutTV2(1, kSig, "Exception", "Data allocation for the uncompressed image", "%s",
                             "std::bad_alloc");
                status = EFI_LOAD_ERROR;
                break;
            }
            // Set anew for each variant, because the decoder receives its address and could change
            // it.
            UINT32 room = out;
            status = IntelTianoCompress::EfiDecompress(packed, static_cast<UINT32>(size), image, &room, version);
            if (status != EFI_SUCCESS) {
                g_trc.OutTV2(1, kSig, "Internal", "Decompress failed", "version=%lu, ret=0x%8.8lx",
                             static_cast<unsigned long>(version), static_cast<unsigned long>(status));
                delete[] image;
                image = nullptr;
                continue;
            }
            // Volumes of an earlier image must go before Attach replaces the buffer they may point
            // into.
            CleanUp();
            m_somImage.Attach(image, out);
            // m_somImage holds the buffer now; without this the delete[] at the end would free it
            // a second time.
            image = nullptr;
            status = DataImportNChk();
            // A scan can succeed and still find nothing, so the status alone does not prove that
            // this variant was the right one.
            if (status == EFI_SUCCESS && IsLoaded()) {
                g_trc.OutTV2(6, kSig, "Internal", "File loaded into memory",
                             "szFile='%s', pData=%p, Size=0x%8.8lx, version=%lu", szFile,
                             static_cast<void*>(m_somImage.BaseAddressGet()), static_cast<unsigned long>(out),
                             static_cast<unsigned long>(version));
                break;
            }
            g_trc.OutTV2(1, kSig, "Internal", "Decompressed image holds no firmware volume", "version=%lu",
                         static_cast<unsigned long>(version));
            // Volumes first, then the image they may view. This leaves the object empty for the
            // next variant, or for the caller if this was the last one.
            CleanUp();
            m_somImage.Attach(nullptr, 0);
            status = EFI_LOAD_ERROR;
        }
    } while (false);
    delete[] packed;
    delete[] image;
    fclose(fp);
    return status;
}

// Scans the image already held in m_somImage. It notes whether the image begins with a flash
// descriptor or an MZ header, chooses the start position from that, and returns the result of the
// volume scan.
EFI_STATUS CUefiFile::DataImportNChk()
{
    m_somImage.fseek(0, SEEK_SET);
    // The tests below look at 20 bytes: 16 that must be 0xFF and the 4 signature bytes behind
    // them.
    if (m_somImage.SizeGet() >= 20) {
        static const UCHAR kDescriptor[4] = {0x5A, 0xA5, 0xF0, 0x0F};
        const UCHAR* p = m_somImage.BaseAddressGet();
        bool fFF = true;
        for (int i = 0; i < 16 && fFF; ++i)
            fFF = p[i] == 0xFF;
        m_fFlashDescriptor = fFF && memcmp(p + 16, kDescriptor, 4) == 0;
        m_fMZ = p[0] == 'M' && p[1] == 'Z';
    }
    // The search moves the file position even when it fails, so every case but a found header
    // rewinds to 0. An MZ image without an acceptable header is therefore scanned from its first
    // byte.
    if (!m_fFlashDescriptor && m_fMZ && MoveFilePointerToFirstVolumeHeader() == EFI_SUCCESS)
        g_trc.OutTV2(4, kSig, "Internal", "There is an MZ header which was skipped before reading the volumes", "%s",
                     "");
    else
        m_somImage.fseek(0, SEEK_SET);
    return m_VolumeLst.Scan(m_somImage, m_somImage.tell());
}

EFI_STATUS CUefiFile::DataImportNChk(UCHAR* buf, ULONG size)
{
    if (!buf)
        return EFI_INVALID_PARAMETER;
    CleanUp();
    m_somImage.Attach(buf, size);
    const EFI_STATUS status = DataImportNChk();
    if (status != EFI_SUCCESS) {
        // The caller keeps its buffer: no volume may view it any more.
        if (m_VolumeLst.m_pKeptImage == buf)
            m_VolumeLst.m_pKeptImage = nullptr;
        // The kept pointer had to be cleared first, otherwise this cleanup would free a buffer
        // that still belongs to the caller.
        m_VolumeLst.cleanup();
        // Detach gives up the pointer without freeing it, which leaves the caller as the sole
        // owner.
        if (m_somImage.BaseAddressGet() == buf)
            m_somImage.Detach();
    }
    return status;
}

// Searches from the current position of m_somImage and leaves the position at the accepted header,
// or where the search stopped.
EFI_STATUS CUefiFile::MoveFilePointerToFirstVolumeHeader()
{
    const UCHAR* base = m_somImage.BaseAddressGet();
    const size_t size = m_somImage.SizeGet();
    size_t pos = static_cast<size_t>(m_somImage.tell());
    const char* reason = "";
    // Rounds up to a multiple of 8: position 13 becomes 16. If that passes the end, the position
    // is held at the size and the loop below does not run.
    if (pos % 8) {
        pos += 8 - pos % 8;
        if (pos > size) {
            pos = size;
            reason = "padding bytes";
        }
    }
    // The candidates are checked in place, 8 bytes apart.
    while (pos < size) {
        const Candidate c = CheckCandidate(base + pos, size - pos, reason);
        if (c == Candidate::eAccepted) {
            m_somImage.fseek(static_cast<long>(pos), SEEK_SET);
            return EFI_SUCCESS;
        }
        // Fewer than 56 bytes left means no later position can fit either, so this counts as end
        // of file: in a 100-byte image without a header the search stops at 48, with 52 bytes
        // left. A block map that runs out keeps pos at its candidate and ends in EFI_LOAD_ERROR
        // instead.
        if (c == Candidate::eShort) {
            if (strcmp(reason, "Header") == 0)
                pos = size;
            break;
        }
        pos += 8;
    }
    m_somImage.fseek(static_cast<long>(pos), SEEK_SET);
    if (pos >= size) {
        g_trc.OutTV2(6, kSig, "Internal", "End of file reached", "tried to load '%s'", reason);
        return EFI_END_OF_FILE;
    }
    g_trc.OutTV2(1, kSig, "Internal", "Could not load the volume header", "tried to load '%s'", reason);
    return EFI_LOAD_ERROR;
}

// Walks the volumes in list order: pass null for the first one, then the volume received last. The
// end of the list, an empty list and a pointer that is not in the list all give EFI_NOT_FOUND with
// pVolume null.
EFI_STATUS CUefiFile::NextVolumeGet(const CEfiFwVolume*& pVolume, P_EFI_FW_VOLUME pVolumeLast) const
{
    pVolume = nullptr;
    const std::vector<CEfiFwVolume*>& v = m_VolumeLst.m_arVolume;
    if (!pVolumeLast) {
        if (!v.empty())
            pVolume = v[0];
    } else {
        // Written as i + 1 < size because size() - 1 would wrap on an empty list. The last volume
        // is not compared, as it has no successor.
        for (size_t i = 0; i + 1 < v.size(); ++i) {
            if (v[i] == pVolumeLast) {
                pVolume = v[i + 1];
                break;
            }
        }
    }
    if (!pVolume) {
        g_trc.OutTV2(2, kSig, "Internal", "There is no next volume", "%s", "");
        return EFI_NOT_FOUND;
    }
    return EFI_SUCCESS;
}

// The first volume in list order with a match wins, and files then holds the matches from that
// volume. Without a match files is emptied again, so a caller never sees leftovers of a failed
// search.
CEfiFwVolume* CUefiFile::FindVolumeWithFile(const EFI_GUID& name, std::vector<CEfiFwFile*>& files)
{
    files.clear();
    for (CEfiFwVolume* v : m_VolumeLst.m_arVolume) {
        if (v->FileFindByName(CEfiGuid(name), files, 0, 0) == EFI_SUCCESS && !files.empty())
            return v;
    }
    files.clear();
    return nullptr;
}

// Takes over only the list of supported volume GUIDs, passed on as text; image, volumes and file
// name of the other object are not copied.
void CUefiFile::Initialize(const CUefiFile& other)
{
    std::vector<CString> texts;
    other.m_VolumeLst.SupportedVolumeGuidsGet(texts);
    m_VolumeLst.SupportedVolumeGuidsSet(texts);
}

EFI_STATUS CUefiFile::SaveFromStructureTo(CStoreObj& so, bool fVolumePadding)
{
    // The setting stays in m_VolumeLst after the call.
    m_VolumeLst.VolumePaddingSet(fVolumePadding);
    return m_VolumeLst.Save(so);
}

EFI_STATUS CUefiFile::SaveFromStructureTo(PCTSTR szFile, bool fVolumePadding)
{
    // The structure is built completely in memory first, so a failure in Save does not touch the
    // target file.
    CStoreObjMem mem;
    const EFI_STATUS status = SaveFromStructureTo(mem, fVolumePadding);
    if (status != EFI_SUCCESS)
        return status;
    if (!szFile || !MscFileReplace(szFile, {{mem.BaseAddressGet(), mem.SizeGet()}})) {
        const int err = errno;
        g_trc.OutTV2(1, kSig, "Internal", "Could not open file", "szFile='%s', err=%d '%s'", szFile ? szFile : "",
                     err, Errno2Str(err));
        return EFI_DEVICE_ERROR;
    }
    return EFI_SUCCESS;
}

// Writes the bytes of m_somImage as they stand, without having m_VolumeLst build the image anew as
// SaveFromStructureTo does.
EFI_STATUS CUefiFile::SaveTo(PCTSTR szFile)
{
    if (!szFile || !MscFileReplace(szFile, {{m_somImage.BaseAddressGet(), m_somImage.SizeGet()}}))
        return EFI_DEVICE_ERROR;
    return EFI_SUCCESS;
}

// Writes straight into the target, so an existing file is truncated as soon as it is opened. The
// closing tag is written even if the volume list reports an error, and that error is returned.
EFI_STATUS CUefiFile::WriteToXml(PCTSTR szFile) const
{
    FILE* fp = szFile ? fopen(szFile, "wb") : nullptr;
    if (!fp) {
        const int err = errno;
        g_trc.OutTV2(1, kSig, "Internal", "Could not open file", "file='%s', err=%d '%s'", szFile ? szFile : "", err,
                     Errno2Str(err));
        return EFI_DEVICE_ERROR;
    }
    fprintf(fp, "%.*s<UEFI>\n", 0, CStoreObj::s_sIndent);
    const EFI_STATUS status = m_VolumeLst.WriteToXml(fp, 0);
    fprintf(fp, "%.*s</UEFI>\n", 0, CStoreObj::s_sIndent);
    fclose(fp);
    return status;
}

// Distance from offset to the next multiple of 2^exponent, never 0: with exponent 12, offset
// 0x1234 gives 0xDCC, while 0x2000, already on a boundary, gives a full 0x1000. The exponent must
// be smaller than the bit width of size_t.
size_t CUefiFile::PaddingVolumeSizeGet(UCHAR exponent, size_t offset) const
{
    const size_t unit = static_cast<size_t>(1) << exponent;
    return ((offset & ~(unit - 1)) + unit) - offset;
}

const char* CUefiFile::Errno2Str(int err)
{
    // One buffer serves all calls, so a result holds only until the next call; longer messages are
    // cut to 79 characters.
    static char s_szText[80];
    snprintf(s_szText, sizeof(s_szText), "%s", strerror(err));
    return s_szText;
}

// Does not scan: the volume list stays as it is until DataImportNChk runs on the filled buffer.
// The buffer remains owned by m_somImage.
UCHAR* CUefiFile::DataInit(UINT32 size)
{
    // The caller fills the whole buffer: answer its start, whatever an earlier scan left as position.
    if (!m_somImage.Resize(size, false))
        return nullptr;
    m_somImage.fseek(0, SEEK_SET);
    return m_somImage.BaseAddressGet();
}

void CUefiFile::DumpIt(int indent, CString& out) const
{
    CString cs;
    // Keeps the precision between 0 and 80; printf treats a negative precision as absent and would
    // print the whole indent string.
    const int n = indent < 0 ? 0 : (indent > 80 ? 80 : indent);
    cs.Format("%.*sCUefiFile(this=%p)\n", n, CStoreObj::s_sIndent, static_cast<const void*>(this));
    out += cs;
    m_VolumeLst.DumpIt(indent + 3, out);
}

EFI_STATUS CUefiFile::EscdDataLocate(ULONG*, ULONG*)
{
    g_trc.OutTV2(1, kSig, "Internal", "NOT IMPLEMENTED YET", "%s", "EscdDataLocate");
    return EFI_UNSUPPORTED;
}

void CUefiFile::UpdateSectorMask(USHORT, USHORT)
{
    g_trc.OutTV2(1, kSig, "Internal", "NOT IMPLEMENTED YET", "%s", "UpdateSectorMask");
}

const char* CUefiFile::BiosAndSysInfoGetAsText()
{
    g_trc.OutTV2(1, kSig, "Internal", "NOT IMPLEMENTED YET", "%s", "BiosAndSysInfoGetAsText");
    return "";
}

bool CUefiFile::IsDataValid(UCHAR*, size_t)
{
    g_trc.OutTV2(1, kSig, "Internal", "NOT IMPLEMENTED YET", "%s", "IsDataValid");
    return false;
}

UCHAR CUefiFile::ChkSumMake(UCHAR*, UCHAR)
{
    g_trc.OutTV2(1, kSig, "Internal", "NOT IMPLEMENTED YET", "%s", "ChkSumMake");
    return 0xFF;
}
