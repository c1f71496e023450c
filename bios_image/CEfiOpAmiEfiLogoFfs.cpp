/*
 * Packs a logo picture into a firmware file and takes it out again. A picture waits in m_somImage
 * after Assign or Disassemble; Rebuild and RebuildFromExisting turn it into sections of the file
 * and then empty m_somImage. After a successful build the picture therefore exists only in the
 * sections, and Disassemble has to run before GetImage can hand it out again. The format checks
 * stand apart from this: they compare a picture with a supported format and change nothing.
 */
#include "CEfiOpAmiEfiLogoFfs.h"

#include <cstdlib>

#include "CZoltTrace.h"
#include "FfsBuild.h"

namespace {

const char kSig[] = "CEfiOpAmiEfiLogoFfs";

int Indent(int n)
{
    // The result serves as the precision of "%.*s", where a negative number would count as no
    // limit and print the whole indent string.
    return n < 0 ? 0 : (n > 80 ? 80 : n);
}

const EFI_GUID& LogoGuid()
{
    // The text is parsed on the first call only; later calls return the same object, so the
    // reference stays good.
    static const EFI_GUID s_guid = ffsbuild::GuidFromText(EFI_LOGO_FFS_GUID_TEXT);
    return s_guid;
}

const EFI_GUID& LzmaGuid()
{
    static const EFI_GUID s_guid = ffsbuild::GuidFromText(LZMA_CUSTOM_DECOMPRESS_GUID_TEXT);
    return s_guid;
}

// Number of colours of a bit depth; 64-bit so that 32 bits per pixel does not overflow.
uint64_t Colors(uint32_t bits)
{
    // A shift by 64 or more is undefined in C++, hence the separate case. 8 bits give 256 colours,
    // 24 bits give 16777216.
    return bits >= 64 ? ~static_cast<uint64_t>(0) : static_cast<uint64_t>(1) << bits;
}

// With fMax each of the three values is an upper limit by itself, otherwise all must be equal. A
// picture of 800 x 600 passes against 1024 x 768 with the same colours only with fMax; 768 x 1024
// fails either way, as the sides are not swapped.
bool Fits(uint64_t width, uint64_t height, uint64_t colors, const CSupportedImageFormat& f, bool fMax)
{
    if (fMax)
        return width <= f.m_ulWidth && height <= f.m_ulHeight && colors <= f.m_ulColors;
    return width == f.m_ulWidth && height == f.m_ulHeight && colors == f.m_ulColors;
}

// Shared by the BMP and JPG checks, which bring their pictures down to plain numbers first. The
// reasons to refuse are tested in order: no format, another kind, no valid data, and only then the
// sizes.
bool FormatCheck(uint32_t kind, bool fValid, uint64_t width, uint64_t height, uint64_t colors,
                 const std::unique_ptr<CSupportedImageFormat>& format, bool fMax)
{
    g_trc.OutTV2(6, kSig, "Enter", "", "kind=%u, max=%s", kind, MscBoolStr(fMax));
    if (!format) {
        g_trc.OutTV2(1, kSig, "Internal", "There is no image format to check against", "%s", "");
        return false;
    }
    // Traced at level 6 like the normal flow and not at level 1 like the failures around it: a
    // format of the other kind is an ordinary "no".
    if (format->m_ulKind != kind) {
        g_trc.OutTV2(6, kSig, "Internal", kind == CSupportedImageFormat::KIND_BMP ? "This is no BMP image"
                                                                                  : "This is no JPG image",
                     "format kind=%u", format->m_ulKind);
        return false;
    }
    if (!fValid) {
        g_trc.OutTV2(1, kSig, "Internal", "data of image is not valid", "%s", "");
        return false;
    }
    const bool ret = Fits(width, height, colors, *format, fMax);
    if (fMax) {
        g_trc.OutTV2(6, kSig, "Leave", "", "ret=%d", ret ? 1 : 0);
    } else {
        CString cs;
        cs.Format("width=%llu, height=%llu, color depth=%llu", static_cast<unsigned long long>(width),
                  static_cast<unsigned long long>(height), static_cast<unsigned long long>(colors));
        g_trc.OutTV2(6, kSig, "Leave", "", "ret=%d %s", ret ? 1 : 0, static_cast<const char*>(cs));
    }
    return ret;
}

bool BmpCheck(const CImageFileBmp& image, const std::unique_ptr<CSupportedImageFormat>& format, bool fMax)
{
    // The header is read before anyone has asked whether the picture is valid; FormatCheck gets
    // the flag and refuses before it uses these numbers.
    const BITMAPINFOHEADER& info = image.InfoHeaderGet();
    // Top-down bitmaps store their height negative.
    const uint64_t width = static_cast<uint64_t>(std::llabs(static_cast<long long>(info.biWidth)));
    // Widened before the sign is dropped, because the smallest 32-bit value has no positive
    // counterpart in 32 bits. -600 becomes 600.
    const uint64_t height = static_cast<uint64_t>(std::llabs(static_cast<long long>(info.biHeight)));
    return FormatCheck(CSupportedImageFormat::KIND_BMP, image.IsValid(), width, height, Colors(info.biBitCount),
                       format, fMax);
}

bool JpgCheck(const CImageFile& image, const std::unique_ptr<CSupportedImageFormat>& format, bool fMax)
{
    // The base holds no valid flag: a picture without file bytes is not valid.
    return FormatCheck(CSupportedImageFormat::KIND_JPEG, image.FileSizeGet() != 0, image.Width(), image.Height(),
                       image.ColorDepth(), format, fMax);
}

}  // namespace

CEfiOpAmiEfiLogoFfs::CEfiOpAmiEfiLogoFfs()
{
    g_trc.OutTV2(6, kSig, "Internal", "", "this=%p", static_cast<void*>(this));
}

CEfiOpAmiEfiLogoFfs::~CEfiOpAmiEfiLogoFfs()
{
    g_trc.OutTV2(6, kSig, "Internal", "", "this=%p", static_cast<void*>(this));
}

bool CEfiOpAmiEfiLogoFfs::Assign(const CImageFile& image)
{
    // Dropped before the new picture is saved, so after a failure no older picture is left that
    // Rebuild could pack by mistake.
    m_somImage.cleanup();
    CStoreObjMem store;
    if (!image.Save(store)) {
        g_trc.OutTV2(1, kSig, "Internal", "The picture holds no valid data", "%s", "");
        return false;
    }
    m_somImage.CopyFrom(store.BaseAddressGet(), store.SizeGet());
    // The sizes tell whether the copy is complete; the result of CopyFrom itself is not used.
    return m_somImage.SizeGet() == store.SizeGet();
}

bool CEfiOpAmiEfiLogoFfs::GetImage(CStoreObjMem& out)
{
    m_somImage.fseek(0, SEEK_SET);
    return out.CopyFrom(m_somImage.BaseAddressGet(), m_somImage.SizeGet());
}

bool CEfiOpAmiEfiLogoFfs::Rebuild(bool fChecksum)
{
    g_trc.OutTV2(6, kSig, "Enter", "", "fChecksum=%s", MscBoolStr(fChecksum));
    bool ret = false;
    // A file without any sections passes even when no picture was assigned; its RAW section is
    // then built from zero bytes.
    if (!m_SectionList.empty() && m_somImage.SizeGet() == 0) {
        // Its picture lives only in the sections: building anew would lose it.
        g_trc.OutTV2(1, kSig, "Internal", "The file already holds sections and no new picture was assigned",
                     "sections=%lu", static_cast<unsigned long>(m_SectionList.size()));
        g_trc.OutTV2(6, kSig, "Leave", "", "ret=%s", MscBoolStr(ret));
        return ret;
    }
    // Taken from the old header before FinishFile gets to work on the file. fChecksum can only add
    // its bit: with false, a bit that was already set stays.
    UINT8 attributes = m_hdr.m_p ? m_hdr.FileAttributesGet() : 0;
    if (fChecksum)
        attributes |= FFS_ATTRIB_CHECKSUM;

    ffsbuild::SectionVector inner;
    // The sections are built from the inside out: RAW with the picture, then the name, both
    // wrapped in one LZMA section. The file's own sections are not touched before SectionsReplace,
    // so a failed allocation up to there leaves them as they were.
    CEfiFwSection* raw =
        ffsbuild::NewDataSection(EFI_SECTION_RAW, m_somImage.BaseAddressGet(), static_cast<UINT32>(m_somImage.SizeGet()),
                                 kSig, "Failed to allocate CEfiFwSection instance for RAW subsection");
    if (raw) {
        inner.push_back(raw);
        CEfiFwSection* ui = ffsbuild::NewUserInterfaceSection(*this, m_csName, 1);
        if (ui)
            inner.push_back(ui);
        else
            g_trc.OutTV2(1, kSig, "Internal", "Failed to create USER INTERFACE SECTION", "name='%s'",
                         static_cast<const char*>(m_csName));
        CEfiFwSection* guided = ffsbuild::NewEncapsulation(CEfiFwSection::E_COMPR_LZMA, inner, kSig,
                                                           "Failed to allocate CEfiFwSection instance");
        if (guided) {
            ffsbuild::SectionVector top{guided};
            ffsbuild::SectionsReplace(*this, top);
            ret = ffsbuild::FinishFile(*this, LogoGuid(), EFI_FV_FILETYPE_FREEFORM, attributes, kSig);
        }
    }
    // The sections now hold the picture, so a second Rebuild without a new Assign is refused
    // above. After a failure it is kept for another try.
    if (ret)
        m_somImage.cleanup();
    g_trc.OutTV2(6, kSig, "Leave", "", "ret=%s", MscBoolStr(ret));
    return ret;
}

// Looks only inside LZMA sections at the top level and takes the first RAW section that can be
// copied as the picture. The result is true even when none was found; an empty m_somImage shows
// that.
bool CEfiOpAmiEfiLogoFfs::Disassemble()
{
    g_trc.OutTV2(6, kSig, "Enter", "", "sections=%lu", static_cast<unsigned long>(m_SectionList.size()));
    m_somImage.cleanup();
    bool fPicture = false;
    for (const CEfiFwSection* s : m_SectionList.m_arSection) {
        // Must come before the GUID is read, as the Guided member of the header union has a
        // meaning for this type only.
        if (s->m_hdr.TypeGet() != EFI_SECTION_GUID_DEFINED)
            continue;
        const EFI_GUID& g = s->m_hdr.m_p->u.Guided.SectionDefinitionGuid;
        if (GuidCompare(g, LzmaGuid()) != 0) {
            CString cs;
            g_trc.OutTV2(1, kSig, "Internal", "Section type not supported here", "GUID=%s",
                         CEfiGuid::Guid2Str(g, cs));
            continue;
        }
        for (const CEfiFwSection* sub : s->m_SectionList.m_arSection) {
            const UINT8 type = sub->m_hdr.TypeGet();
            if (type == EFI_SECTION_USER_INTERFACE) {
                // With several name sections the last one stands; without any, m_csName keeps its
                // value.
                m_csName.Empty();
                sub->StringExtract(0, m_csName);
            } else if (type == EFI_SECTION_RAW && !fPicture) {
                // The flag takes the result of the copy, so after a failed copy a later RAW
                // section still gets its chance.
                fPicture = m_somImage.CopyFrom(sub->BodyGet(), sub->BodyGet() ? sub->BodySizeGet() : 0);
            }
        }
    }
    g_trc.OutTV2(6, kSig, "Leave", "", "name='%s', picture size=%lu", static_cast<const char*>(m_csName),
                 static_cast<unsigned long>(m_somImage.SizeGet()));
    return true;
}

// Differs from Rebuild in that the arrangement of the sections and the attributes come from
// pExisting, not from this file. Null is allowed for the attributes, which are then 0.
bool CEfiOpAmiEfiLogoFfs::RebuildFromExisting(P_EFI_FW_FILE pExisting)
{
    g_trc.OutTV2(6, kSig, "Enter", "", "pExisting=%p", static_cast<const void*>(pExisting));
    const UINT8 attributes = pExisting && pExisting->m_hdr.m_p ? pExisting->m_hdr.FileAttributesGet() : 0;
    CEfiFwSection* raw = ffsbuild::NewDataSection(EFI_SECTION_RAW, m_somImage.BaseAddressGet(),
                                                  static_cast<UINT32>(m_somImage.SizeGet()), kSig,
                                                  "Failed to allocate CEfiFwSection instance");
    ffsbuild::SectionVector sections;
    bool ret = raw && ffsbuild::LayOutLikeExisting(pExisting, EFI_SECTION_RAW, true, raw, m_csName, sections, kSig);
    if (ret) {
        // Reached only when the new arrangement is complete; until then this file keeps its old
        // sections.
        ffsbuild::SectionsReplace(*this, sections);
        ret = ffsbuild::FinishFile(*this, LogoGuid(), EFI_FV_FILETYPE_FREEFORM, attributes, kSig);
    }
    if (ret)
        m_somImage.cleanup();
    g_trc.OutTV2(6, kSig, "Leave", "", "ret=%s", MscBoolStr(ret));
    return ret;
}

void CEfiOpAmiEfiLogoFfs::DumpIt(int indent, CString& out) const
{
    CString cs;
    cs.Format("%.*sCEfiOpAmiEfiLogoFfs(this=%p)\n", Indent(indent), CStoreObj::s_sIndent,
              static_cast<const void*>(this));
    out += cs;
    // The picture and the base file are printed 3 columns deeper, as parts of this object.
    m_somImage.DumpIt(indent + 3, out);
    CEfiFwFile::DumpIt(indent + 3, out);
}

// The overload settles the kind: a CImageFileBmp is held against BMP formats, a CImageFile against
// JPEG ones. Width, height and colours must match exactly.
bool CEfiOpAmiEfiLogoFfs::ImageFormatCheck(const CImageFileBmp& image,
                                           const std::unique_ptr<CSupportedImageFormat>& format)
{
    return BmpCheck(image, format, false);
}

bool CEfiOpAmiEfiLogoFfs::ImageFormatCheck(const CImageFile& image,
                                           const std::unique_ptr<CSupportedImageFormat>& format)
{
    return JpgCheck(image, format, false);
}

// The same check with the format as an upper limit, so smaller pictures pass too.
bool CEfiOpAmiEfiLogoFfs::ImageFormatMaxCheck(const CImageFileBmp& image,
                                              const std::unique_ptr<CSupportedImageFormat>& format)
{
    return BmpCheck(image, format, true);
}

bool CEfiOpAmiEfiLogoFfs::ImageFormatMaxCheck(const CImageFile& image,
                                              const std::unique_ptr<CSupportedImageFormat>& format)
{
    return JpgCheck(image, format, true);
}
