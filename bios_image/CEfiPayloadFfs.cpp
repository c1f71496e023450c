/*
 * Builds complete firmware files around a payload held in memory. In Rebuild a payload becomes a
 * section, which is wrapped with its companions in a COMPRESSION section; RebuildFromExisting
 * instead copies the section layout of another file. Either way the new sections are prepared
 * first, then put in place by SectionsReplace, and FinishFile comes last with the name, type and
 * attributes. Whatever is needed from the old header or the old sections therefore has to be read
 * or copied before SectionsReplace. The option ROM and the driver are their own payload through
 * the CBinaryImage base, while the free-form file keeps it in m_Payload.
 */
#include "CEfiPayloadFfs.h"

#include "CZoltTrace.h"
#include "FfsBuild.h"

namespace {

const char kOpromSig[] = "CEfiOpromFfs";
const char kDxeSig[] = "CEfiDxeDrvrFfs";
const char kFreeSig[] = "CEfiFreeFormFfs";

// Limits the width to 0 to 80, so -3 gives 0 and 100 gives 80. DumpCommon uses it as a printf
// precision, where a negative value would count as no precision and print the whole indent string.
int Indent(int n) { return n < 0 ? 0 : (n > 80 ? 80 : n); }

bool IsNull(const CEfiGuid& guid) { return GuidCompare(guid.GuidGet(), CEfiGuid::EfiGuidNull) == 0; }

// Called before anything is built, so a file whose name is the null GUID is refused with its
// sections and header unchanged.
bool GuidUsable(const CEfiGuid& guid, const char* sig)
{
    if (!IsNull(guid))
        return true;
    g_trc.OutTV2(1, sig, "Internal", "invalid GUID (==NULL)", "%s", "");
    return false;
}

// Keeps the attribute bits of the present header and adds the checksum bit: 0x08 becomes 0x48.
// Without a header the result is the checksum bit alone.
UINT8 AttributesWithChecksum(const CEfiFwFile& file)
{
    return static_cast<UINT8>((file.m_hdr.m_p ? file.m_hdr.FileAttributesGet() : 0) | FFS_ATTRIB_CHECKSUM);
}

// Unlike AttributesWithChecksum this adds no bit, so a file laid out like another one passes on
// that file's attributes unchanged. No file or no header gives 0.
UINT8 AttributesOf(P_EFI_FW_FILE file) { return file && file->m_hdr.m_p ? file->m_hdr.FileAttributesGet() : 0; }

CEfiFwSection* PayloadSection(UINT8 type, const CBinaryImage& payload, const char* sig, const char* failText)
{
    // A payload that is not valid is passed on with size 0, whatever size it reports.
    return ffsbuild::NewDataSection(type, payload.DataGet(), payload.IsValid() ? payload.SizeGet() : 0, sig, failText);
}

// The payload file laid out like the existing one, with the name and type given.
bool RebuildLike(CEfiFwFile& file, P_EFI_FW_FILE existing, UINT8 dataType, bool fDepex, const CBinaryImage& payload,
                 const CString& name, const EFI_GUID& ffsName, UINT8 type, const char* sig)
{
    CEfiFwSection* data =
        PayloadSection(dataType, payload, sig, "Failed to allocate CEfiFwSection for EFI_SECTION_RAW");
    ffsbuild::SectionVector sections;
    if (!data || !ffsbuild::LayOutLikeExisting(existing, dataType, fDepex, data, name, sections, sig))
        return false;
    // The name may be a reference into the header of the existing file, as CEfiFreeFormFfs passes
    // it. The copy, and the attributes read next, stay right even if existing and file are the
    // same object and its header is rewritten.
    const EFI_GUID ffsNameCopy = ffsName;
    const UINT8 attributes = AttributesOf(existing);
    ffsbuild::SectionsReplace(file, sections);
    return ffsbuild::FinishFile(file, ffsNameCopy, type, attributes, sig);
}

// The name is a parameter because the classes keep it in different places: two in m_FfsName, the
// free-form file in its header.
void DumpCommon(const CEfiFwFile& file, const char* cls, const CEfiGuid& name, int indent, CString& out)
{
    CString cs;
    cs.Format("%.*s%s(this=%p)\n", Indent(indent), CStoreObj::s_sIndent, cls, static_cast<const void*>(&file));
    out += cs;
    name.DumpIt(indent + 3, out);
    // The qualified call avoids the virtual one, which would lead back to the derived DumpIt and
    // from there into this function without end.
    file.CEfiFwFile::DumpIt(indent + 3, out);
}

}  // namespace

// ---- CEfiOpromFfs

bool CEfiOpromFfs::AssignData(PUCHAR pucData, ULONG ulSzData)
{
    // Only stores the payload bytes. The sections follow when Rebuild or RebuildFromExisting is
    // called.
    g_trc.OutTV2(6, kOpromSig, "Enter", "", "pucData=%p, ulSzData=%lu", static_cast<void*>(pucData),
                 static_cast<unsigned long>(ulSzData));
    Assign(pucData, static_cast<uint32_t>(ulSzData));
    return true;
}

// Works on copies of the old sections until the new set is complete, so a failure up to that point
// leaves the file as it was. The text in m_csName plays no part here; only RebuildFromExisting
// uses it.
bool CEfiOpromFfs::Rebuild()
{
    g_trc.OutTV2(6, kOpromSig, "Enter", "", "sections=%lu", static_cast<unsigned long>(m_SectionList.size()));
    if (!GuidUsable(m_FfsName, kOpromSig))
        return false;
    const UINT8 attributes = AttributesWithChecksum(*this);
    CEfiFwSection* oldDepex = nullptr;
    CEfiFwSection* oldCompression = nullptr;
    // The returned status is not looked at. Both pointers start as null, and null is what marks a
    // missing section below.
    FindSectionByType(EFI_SECTION_DXE_DEPEX, oldDepex);
    FindSectionByType(EFI_SECTION_COMPRESSION, oldCompression);

    // A copy is needed because the old section belongs to the list that SectionsReplace exchanges.
    // A file without such a section gets a new one.
    CEfiFwSection* depex =
        oldDepex ? ffsbuild::CopySection(*oldDepex, kOpromSig, "Failed to allocate CEfiFwSection instance")
                 : ffsbuild::NewSection(EFI_SECTION_DXE_DEPEX, kOpromSig, "Failed to allocate CEfiFwSection instance");
    CEfiFwSection* raw =
        PayloadSection(EFI_SECTION_RAW, *this, kOpromSig, "Failed to allocate CEfiFwSection for EFI_SECTION_RAW");
    ffsbuild::SectionVector inner;
    bool ok = depex && raw;
    if (ok && oldCompression) {
        // All sections inside the old compression section are copied, not just the first, so that
        // those behind the payload survive the rebuild.
        for (const CEfiFwSection* s : oldCompression->m_SectionList.m_arSection) {
            CEfiFwSection* copy = ffsbuild::CopySection(*s, kOpromSig, "Failed to allocate CEfiFwSection instance#3");
            if (!copy) {
                ok = false;
                break;
            }
            inner.push_back(copy);
        }
    }
    // None of these sections belongs to the file yet, so they are freed here. A pointer that is
    // still null may be deleted without harm.
    if (!ok) {
        delete depex;
        delete raw;
        ffsbuild::SectionsFree(inner);
        return false;
    }
    // The payload takes the place of the RAW section that the compression section started with.
    if (!inner.empty() && inner[0]->m_hdr.TypeGet() == EFI_SECTION_RAW) {
        // The copy of the old payload is freed before its slot is reused: RAW, USER_INTERFACE
        // becomes new RAW, USER_INTERFACE.
        delete inner[0];
        inner[0] = raw;
    } else {
        // Also covers the file without an old compression section: the empty list becomes one RAW
        // section. If the old list began with another type, the payload goes in front and nothing
        // is dropped.
        inner.insert(inner.begin(), raw);
    }
    CEfiFwSection* compression =
        ffsbuild::NewEncapsulation(CEfiFwSection::E_COMPR_EFI_OR_TIANO, inner, kOpromSig,
                                   "Failed to allocate CEfiFwSection for EFI_SECTION_COMPRESSION");
    // depex is not part of inner, so it has to be freed separately.
    if (!compression) {
        delete depex;
        return false;
    }
    ffsbuild::SectionVector top{depex, compression};
    ffsbuild::SectionsReplace(*this, top);
    const bool ret = ffsbuild::FinishFile(*this, m_FfsName.GuidGet(), EFI_FV_FILETYPE_FREEFORM, attributes, kOpromSig);
    g_trc.OutTV2(6, kOpromSig, "Leave", "", "ret=%s", MscBoolStr(ret));
    return ret;
}

bool CEfiOpromFfs::RebuildFromExisting(P_EFI_FW_FILE pExisting)
{
    g_trc.OutTV2(6, kOpromSig, "Enter", "", "pExisting=%p", static_cast<const void*>(pExisting));
    if (!GuidUsable(m_FfsName, kOpromSig))
        return false;
    return RebuildLike(*this, pExisting, EFI_SECTION_RAW, true, *this, m_csName, m_FfsName.GuidGet(),
                       EFI_FV_FILETYPE_FREEFORM, kOpromSig);
}

void CEfiOpromFfs::DumpIt(int indent, CString& out) const { DumpCommon(*this, "CEfiOpromFfs", m_FfsName, indent, out); }

// ---- CEfiDxeDrvrFfs

bool CEfiDxeDrvrFfs::AssignData(PUCHAR pucData, ULONG ulSzData)
{
    g_trc.OutTV2(6, kDxeSig, "Enter", "", "pucData=%p, ulSzData=%lu", static_cast<void*>(pucData),
                 static_cast<unsigned long>(ulSzData));
    Assign(pucData, static_cast<uint32_t>(ulSzData));
    return true;
}

// Builds from the payload and the name alone; unlike the option ROM nothing is taken over from old
// sections, only the attributes of the old header.
bool CEfiDxeDrvrFfs::Rebuild()
{
    g_trc.OutTV2(6, kDxeSig, "Enter", "", "payload=%s, name='%s'", MscBoolStr(IsValid()),
                 static_cast<const char*>(m_csName));
    if (!GuidUsable(m_FfsName, kDxeSig))
        return false;
    const UINT8 attributes = AttributesWithChecksum(*this);
    ffsbuild::SectionVector top;
    // With neither payload nor name, top stays empty and the file is finished without a section.
    if (IsValid() || !m_csName.IsEmpty()) {
        ffsbuild::SectionVector inner;
        if (IsValid()) {
            CEfiFwSection* pe32 =
                PayloadSection(EFI_SECTION_PE32, *this, kDxeSig, "Failed to allocate CEfiFwSection instance");
            if (!pe32)
                return false;
            inner.push_back(pe32);
        }
        // Null is not treated as a failure here: the driver is then built without a name section.
        CEfiFwSection* ui = ffsbuild::NewUserInterfaceSection(*this, m_csName, 4);
        if (ui)
            inner.push_back(ui);
        CEfiFwSection* compression =
            ffsbuild::NewEncapsulation(CEfiFwSection::E_COMPR_EFI_OR_TIANO, inner, kDxeSig,
                                       "Failed to allocate CEfiFwSection for EFI_SECTION_COMPRESSION");
        if (!compression)
            return false;
        top.push_back(compression);
    }
    ffsbuild::SectionsReplace(*this, top);
    const bool ret = ffsbuild::FinishFile(*this, m_FfsName.GuidGet(), EFI_FV_FILETYPE_DRIVER, attributes, kDxeSig);
    g_trc.OutTV2(6, kDxeSig, "Leave", "", "ret=%s", MscBoolStr(ret));
    return ret;
}

bool CEfiDxeDrvrFfs::RebuildFromExisting(P_EFI_FW_FILE pExisting)
{
    g_trc.OutTV2(6, kDxeSig, "Enter", "", "pExisting=%p", static_cast<const void*>(pExisting));
    // The driver is named by m_FfsName, not by the existing file, so the name is checked here as
    // in Rebuild.
    if (!GuidUsable(m_FfsName, kDxeSig))
        return false;
    return RebuildLike(*this, pExisting, EFI_SECTION_PE32, true, *this, m_csName, m_FfsName.GuidGet(),
                       EFI_FV_FILETYPE_DRIVER, kDxeSig);
}

void CEfiDxeDrvrFfs::DumpIt(int indent, CString& out) const
{
    DumpCommon(*this, "CEfiDxeDrvrFfs", m_FfsName, indent, out);
}

// ---- CEfiFreeFormFfs

bool CEfiFreeFormFfs::Rebuild()
{
    g_trc.OutTV2(6, kFreeSig, "Enter", "", "payload=%s, name='%s'", MscBoolStr(m_Payload.IsValid()),
                 static_cast<const char*>(m_csName));
    // The header is the only source of name and type for this class, so an object without one
    // cannot be rebuilt.
    if (!m_hdr.m_p) {
        g_trc.OutTV2(1, kFreeSig, "Internal", "There is no FFS header to take name and type from", "%s", "");
        return false;
    }
    // A raw or padding file type keeps bytes, not sections: readers would not find the payload.
    if (!HasSections()) {
        g_trc.OutTV2(1, kFreeSig, "Internal", "The file type holds no sections", "Type=0x%x", m_hdr.TypeGet());
        return false;
    }
    // Name, type and attributes are taken by value, because the header they come from is written
    // again by FinishFile.
    const EFI_GUID name = m_hdr.m_p->Name;
    const UINT8 type = m_hdr.TypeGet();
    const UINT8 attributes = AttributesWithChecksum(*this);
    ffsbuild::SectionVector inner;
    CEfiFwSection* ui = ffsbuild::NewUserInterfaceSection(*this, m_csName, 4);
    if (ui)
        inner.push_back(ui);
    // The payload is optional; without a valid one the name section may stand alone.
    if (m_Payload.IsValid()) {
        CEfiFwSection* raw = PayloadSection(EFI_SECTION_RAW, m_Payload, kFreeSig,
                                            "Failed to allocate CEfiFwSection for EFI_SECTION_RAW");
        if (!raw) {
            // The name section may already be in inner and has no other owner at this point.
            ffsbuild::SectionsFree(inner);
            return false;
        }
        inner.push_back(raw);
    }
    CEfiFwSection* compression =
        ffsbuild::NewEncapsulation(CEfiFwSection::E_COMPR_EFI_OR_TIANO, inner, kFreeSig,
                                   "Failed to allocate CEfiFwSection for EFI_SECTION_COMPRESSION");
    if (!compression)
        return false;
    ffsbuild::SectionVector top{compression};
    ffsbuild::SectionsReplace(*this, top);
    const bool ret = ffsbuild::FinishFile(*this, name, type, attributes, kFreeSig);
    g_trc.OutTV2(6, kFreeSig, "Leave", "", "ret=%s", MscBoolStr(ret));
    return ret;
}

bool CEfiFreeFormFfs::RebuildFromExisting(P_EFI_FW_FILE pExisting)
{
    g_trc.OutTV2(6, kFreeSig, "Enter", "", "pExisting=%p", static_cast<const void*>(pExisting));
    // Name and attributes come from the existing file, and this object's own header is not
    // consulted. The type is set to free-form, whereas Rebuild keeps the type it finds.
    if (!pExisting || !pExisting->m_hdr.m_p) {
        g_trc.OutTV2(1, kFreeSig, "Internal", "There is no existing file to take the name from", "%s", "");
        return false;
    }
    return RebuildLike(*this, pExisting, EFI_SECTION_RAW, false, m_Payload, m_csName, pExisting->m_hdr.m_p->Name,
                       EFI_FV_FILETYPE_FREEFORM, kFreeSig);
}

void CEfiFreeFormFfs::DumpIt(int indent, CString& out) const
{
    // An object without a header is dumped under the null GUID.
    DumpCommon(*this, "CEfiFreeFormFfs", CEfiGuid(m_hdr.m_p ? m_hdr.m_p->Name : CEfiGuid::EfiGuidNull), indent, out);
}
