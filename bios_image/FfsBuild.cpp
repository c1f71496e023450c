/*
 * Builds FFS files from sections: the helpers make, copy or compress single sections,
 * LayOutLikeExisting arranges them after the pattern of an existing file, and FinishFile writes
 * header, size and checksums. Sections travel as raw owning pointers in a SectionVector, and
 * ownership passes along with them into a file or an encapsulation. FinishFile has to run after
 * the section list is complete, since size and checksum are taken from that list. Failures are
 * mostly reported as a null pointer or false, with a trace under the caller's signature.
 */
#include "FfsBuild.h"

#include <cstring>
#include <new>

#include "CZoltTrace.h"
#include "MscCrc.h"

namespace ffsbuild {

// The clear after the deletes keeps the vector from holding dangling pointers, so it can be filled
// again or freed twice without harm.
void SectionsFree(SectionVector& sections)
{
    for (CEfiFwSection* s : sections)
        delete s;
    sections.clear();
}

// The swap moves the pointers, not the sections, so the caller must not delete them afterwards.
void SectionsReplace(CEfiFwFile& file, SectionVector& sections)
{
    file.m_SectionList.cleanup();
    file.m_SectionList.m_arSection.swap(sections);
}

// Create reports nothing back, so a missing header pointer is what reveals its failure; the
// half-made section is then deleted here.
CEfiFwSection* NewSection(UINT8 type, const char* sig, const char* failText)
{
    CEfiFwSection* s = new (std::nothrow) CEfiFwSection();
    if (s)
        s->Create(type);
    if (!s || !s->m_hdr.m_p) {
        g_trc.OutTV2(1, sig, "Exception", failText, "%s", "out of memory");
        delete s;
        return nullptr;
    }
    return s;
}

CEfiFwSection* NewDataSection(UINT8 type, const UCHAR* data, UINT32 size, const char* sig, const char* failText)
{
    const UINT32 header = static_cast<UINT32>(CEfiFwSectionHeader::HeaderSizeGet(type));
    // The header is subtracted from the limit instead of being added to size, because a size close
    // to 4 GiB would wrap in 32 bits and pass. With a 4-byte header the largest payload is
    // 0xFFFFFB.
    if (size > MAX_SECTION_SIZE - header) {
        g_trc.OutTV2(1, sig, "Internal", "Payload too large for a section", "size=%lu, limit=%lu",
                     static_cast<unsigned long>(size), static_cast<unsigned long>(MAX_SECTION_SIZE - header));
        return nullptr;
    }
    CEfiFwSection* s = NewSection(type, sig, failText);
    if (!s)
        return nullptr;
    // An empty section holds no buffer: BodyAttach records the size as what it owns.
    if (size == 0) {
        s->BodyAttach(nullptr, 0);
        return s;
    }
    UCHAR* body = new (std::nothrow) UCHAR[size];
    if (!body) {
        g_trc.OutTV2(1, sig, "Exception", failText, "size=%lu", static_cast<unsigned long>(size));
        delete s;
        return nullptr;
    }
    // The section gets its own buffer, so the caller's data may be released after the call.
    memcpy(body, data, size);
    s->BodyAttach(body, size);
    return s;
}

CEfiFwSection* CopySection(const CEfiFwSection& section, const char* sig, const char* failText)
{
    CEfiFwSection* s = new (std::nothrow) CEfiFwSection();
    if (!s) {
        g_trc.OutTV2(1, sig, "Exception", failText, "%s", "out of memory");
        return nullptr;
    }
    *s = section;
    // The assignment returns no status, so the result is inspected: a copy without a header, or
    // without a body where the source has a size, counts as failed. A source with an empty body
    // passes.
    if (!s->m_hdr.m_p || (section.BodySizeGet() && !s->m_pBody)) {
        g_trc.OutTV2(1, sig, "Exception", failText, "%s", "copy incomplete");
        delete s;
        return nullptr;
    }
    return s;
}

CEfiFwSection* NewUserInterfaceSection(CEfiFwFile& file, const CString& name, UINT32 alignment)
{
    CEfiFwSection* s = nullptr;
    if (!file.CreateUserInterfaceSection(name, s, alignment))
        return nullptr;
    return s;
}

CEfiFwSection* NewEncapsulation(CEfiFwSection::E_COMPRESS kind, SectionVector& inner, const char* sig,
                                const char* failText)
{
    // Until the section exists, inner has no new owner and must be freed here to keep the promise
    // that it is taken over in any case.
    CEfiFwSection* s = new (std::nothrow) CEfiFwSection();
    if (!s) {
        g_trc.OutTV2(1, sig, "Exception", failText, "%s", "out of memory");
        SectionsFree(inner);
        return nullptr;
    }
    s->CreateHeaderWithCompression(kind);
    for (CEfiFwSection* sub : inner)
        s->m_SectionList.Push_Back(sub);
    // The pointers now belong to the new section's list; from here on the error exits delete s and
    // leave inner alone.
    inner.clear();
    if (!s->m_hdr.m_p) {
        g_trc.OutTV2(1, sig, "Exception", failText, "%s", "no header");
        delete s;
        return nullptr;
    }
    // This limits the uncompressed contents, padding included, before time is spent on compressing
    // them. The compressed result is checked separately below.
    if (s->m_SectionList.SizeGetWithPadding() > MAX_SECTION_SIZE) {
        g_trc.OutTV2(1, sig, "Internal", "Sections too large to encapsulate", "size=%lu",
                     static_cast<unsigned long>(s->m_SectionList.SizeGetWithPadding()));
        delete s;
        return nullptr;
    }
    // A kind that has no compressor here (Tiano GUID-defined) would leave the
    // section without data: the build fails instead.
    EFI_STATUS status = EFI_UNSUPPORTED;
    // The kind is read back from the section, so the compressor matches the header that was really
    // created. Both LZMA kinds share one method, with true selecting the F86 form.
    switch (s->GetCompression()) {
    case CEfiFwSection::E_COMPR_EFI_OR_TIANO: status = s->CompressEfiCompressedSection(); break;
    case CEfiFwSection::E_COMPR_LZMA: status = s->CompressLzmaCompressedSection(false); break;
    case CEfiFwSection::E_COMPR_LZMA_F86: status = s->CompressLzmaCompressedSection(true); break;
    default: break;
    }
    // A success status alone is not enough: a section without a body, or smaller than its own
    // header, is refused as well.
    if (status != EFI_SUCCESS || !s->m_pBody || s->SizeGet() < s->m_hdr.HeaderSize()) {
        g_trc.OutTV2(1, sig, "Internal", "Failed to compress the sections", "compression=%s, ret=0x%8.8lx",
                     CEfiFwSection::ECompress2Str(s->GetCompression()), static_cast<unsigned long>(status));
        delete s;
        return nullptr;
    }
    if (s->m_hdr.HeaderSize() + s->BodySizeGet() > MAX_SECTION_SIZE) {
        g_trc.OutTV2(1, sig, "Internal", "Compressed data too large for a section", "size=%lu",
                     static_cast<unsigned long>(s->BodySizeGet()));
        delete s;
        return nullptr;
    }
    return s;
}

// The arrays kinds and made run in parallel: index 0 is the user interface, 1 the depex, 2 the
// data. The lookup fills kinds with the compression each section sits under in existing, and made
// receives the new sections.
bool LayOutLikeExisting(const CEfiFwFile* existing, UINT8 dataType, bool fDepex, CEfiFwSection* data,
                        const CString& name, SectionVector& out, const char* sig)
{
    SectionsFree(out);
    CEfiFwSection* pData = nullptr;
    CEfiFwSection* pDepex = nullptr;
    CEfiFwSection* pUi = nullptr;
    CEfiFwSection::E_COMPRESS kinds[3] = {CEfiFwSection::E_COMPR_NONE, CEfiFwSection::E_COMPR_NONE,
                                          CEfiFwSection::E_COMPR_NONE};
    CEfiFwFile scratch;
    scratch.LookUpDataAndDepExAndUserInterfaceSection(existing, dataType, pData, kinds[2], pDepex, kinds[1], pUi,
                                                      kinds[0]);
    CEfiFwSection* made[3] = {nullptr, nullptr, data};
    bool ok = data != nullptr;
    if (ok && pUi) {
        made[0] = CopySection(*pUi, sig, "Failed to allocate CEfiFwSection instance");
        ok = made[0] != nullptr;
    } else if (ok) {
        // A null result, as for an empty name, does not clear ok: the file is then laid out
        // without a user-interface section.
        made[0] = NewUserInterfaceSection(scratch, name, 4);
        kinds[0] = CEfiFwSection::E_COMPR_NONE;
    }
    if (ok && fDepex && pDepex) {
        made[1] = CopySection(*pDepex, sig, "Failed to allocate CEfiFwSection instance for subsection");
        ok = made[1] != nullptr;
    }
    if (!fDepex || !pDepex)
        kinds[1] = CEfiFwSection::E_COMPR_NONE;
    // made includes the data section, so data is freed on this path too and the caller must not
    // touch it again.
    if (!ok) {
        for (CEfiFwSection* s : made)
            delete s;
        return false;
    }
    CEfiFwSection::E_COMPRESS kind = CEfiFwSection::E_COMPR_NONE;
    SectionVector inner;
    // Relative order is kept within each group. With kinds {LZMA, NONE, LZMA} the depex goes to
    // out, while user interface and data go to inner and follow it as one LZMA encapsulation.
    for (int i = 0; i < 3; ++i) {
        if (!made[i])
            continue;
        if (kinds[i] == CEfiFwSection::E_COMPR_NONE) {
            out.push_back(made[i]);
        } else {
            inner.push_back(made[i]);
            kind = kinds[i];
        }
    }
    if (!inner.empty()) {
        CEfiFwSection* enc =
            NewEncapsulation(kind, inner, sig, "Failed to allocate CEfiFwSection for EFI_SECTION_COMPRESSION");
        // NewEncapsulation has already disposed of inner, which leaves just the top-level sections
        // to free.
        if (!enc) {
            SectionsFree(out);
            return false;
        }
        out.push_back(enc);
    }
    return true;
}

// Saves the section list into a memory store and sums that image, so padding and encapsulated data
// count exactly as they are written. On failure sum is left unchanged.
bool SectionBytesSum(const CEfiFwFile& file, UINT8& sum)
{
    CStoreObjMem mem;
    if (file.m_SectionList.Save(mem) != EFI_SUCCESS)
        return false;
    sum = MscChecksumByte(mem.BaseAddressGet(), mem.SizeGet());
    return true;
}

bool FinishFile(CEfiFwFile& file, const EFI_GUID& name, UINT8 type, UINT8 attributes, const char* sig)
{
    // The name may live in the header that is replaced here.
    const EFI_GUID copy = name;
    file.m_hdr.Create(copy, type);
    if (!file.m_hdr.m_p) {
        g_trc.OutTV2(1, sig, "Exception", "Failed to allocate the FFS header", "%s", "");
        return false;
    }
    file.m_hdr.FileAttributesSet(attributes);
    file.m_hdr.StateSet(STATE_VALID);
    // The short header is tried first. Sections of 0xFFFFF0 bytes plus its 24 bytes give
    // 0x1000008, beyond the 24-bit size field, so the size is computed again with the larger
    // header. The large-file attribute forces that header for small files too.
    const UINT32 sections = file.m_SectionList.SizeGetWithPadding();
    UINT32 size = static_cast<UINT32>(sizeof(EFI_FFS_FILE_HEADER)) + sections;
    if (size > 0xFFFFFF || (attributes & FFS_ATTRIB_LARGE_FILE))
        size = static_cast<UINT32>(sizeof(EFI_FFS_FILE_HEADER2)) + sections;
    file.FileSizeSet(size);
    file.RebuildCheckSum();
    // The model sums GUID-defined sections over their decoded sub-sections; the
    // file checksum must cover the bytes in the file.
    if ((attributes & FFS_ATTRIB_CHECKSUM) && (file.m_hdr.FileState() & EFI_FILE_DATA_VALID)) {
        UINT8 sum = 0;
        if (!SectionBytesSum(file, sum)) {
            g_trc.OutTV2(1, sig, "Internal", "Failed to sum the section data", "%s", "");
            return false;
        }
        // The value brings the section bytes plus checksum to 0 modulo 256: a sum of 0x3C gives
        // 0xC4, and a sum of 0 gives 0x100, which the cast reduces to 0. It must follow
        // RebuildCheckSum, which would otherwise replace it.
        file.m_hdr.m_p->IntegrityCheck.File = static_cast<UINT8>(0x100 - sum);
    }
    return true;
}

EFI_GUID GuidFromText(const char* text)
{
    EFI_GUID g;
    CEfiGuid::Str2Guid(text, g);
    return g;
}

}  // namespace ffsbuild
