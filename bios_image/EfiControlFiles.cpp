/*
 * Turns the control files of a firmware image into text and builds some of them back into FFS
 * files. Decode looks up the file's GUID in FileName2GuidMap and walks the RAW section body with
 * the holder class for that row. In the other direction, Add collects records and Rebuild hands
 * their bytes to RebuildControlFile, which attaches a new body and then updates the file size and
 * checksums. Many holders only point at the body and do not know its length, so Decode and Scan
 * compare sizes with the body before they read a record.
 */
#include "EfiControlFiles.h"

#include <cstring>
#include <new>

#include "ImageInfoText.h"

static const char kSig[] = "EfiControlFiles";

// The row number doubles as the FN_ constant: Decode switches on it and RebuildControlFile indexes
// with it. A new row therefore has to go in at the position of its FN_ value.
const FILE_NAME_2_GUID FileName2GuidMap[FN_COUNT] = {
    {"SignOn.ffs", {0x41658EBD, 0xDEB4, 0x4366, {0x96, 0xED, 0x77, 0x19, 0x81, 0x02, 0x52, 0xBE}}},
    {"SignOn2.ffs", {0x531C3867, 0x0FA4, 0x4188, {0x90, 0xF0, 0xC2, 0x07, 0x38, 0xC0, 0x32, 0x18}}},
    {"ImageInfo.ffs", {0x06DC8ECB, 0x97D5, 0x4EDF, {0x85, 0xF3, 0xC9, 0xB4, 0x10, 0x97, 0x7F, 0x53}}},
    {"BoardInfo.ffs", {0x6E5C903A, 0x45F3, 0x42EE, {0x8D, 0xC2, 0x1C, 0x5F, 0x0B, 0x54, 0x99, 0xDB}}},
    {"BiosDependency.ffs", {0xAC00D09E, 0x4F01, 0x48F4, {0x97, 0x05, 0xA0, 0xE5, 0xAA, 0x71, 0x23, 0x5A}}},
    {"BiosDependency2.ffs", {0x2C2ADFF8, 0xAA44, 0x48C8, {0x8F, 0x41, 0x9F, 0x86, 0x5B, 0x29, 0x11, 0x80}}},
    {"FeatureDependency.ffs", {0xD1AFBA79, 0xCB92, 0x4E32, {0xB7, 0x96, 0x88, 0xC8, 0xD7, 0x1A, 0x5C, 0x8D}}},
    {"UpdateControl.ffs", {0xC4B3721B, 0x0EC4, 0x4BF4, {0x89, 0x12, 0x3C, 0xF4, 0xBE, 0x59, 0xC2, 0x7A}}},
    {"PreserveControl.ffs", {0xC1B3725A, 0x1E94, 0x3CF4, {0x98, 0x13, 0x3D, 0xE5, 0xBF, 0x52, 0xC2, 0x7B}}},
    {"ExchangeControl.ffs", {0x94FD6715, 0x4521, 0x518B, {0xC9, 0xE7, 0x90, 0x26, 0x6C, 0xF9, 0xEB, 0xD1}}},
    {"UpdateText.ffs", {0x83EC56A5, 0x5632, 0x407A, {0xB8, 0xF8, 0xA1, 0x15, 0x5B, 0x0A, 0xDA, 0xE0}}},
    {"ManufactureData.ffs", {0xC8DA99ED, 0x8B49, 0x4AE8, {0xB0, 0x46, 0x46, 0x69, 0x4E, 0xF6, 0x95, 0x0F}}},
    {"FileVersion.ffs", {0xF6DF8115, 0x07D4, 0x468E, {0xBA, 0x14, 0xD4, 0x16, 0xF8, 0x26, 0x4A, 0x49}}},
    {"VolumeInfo.ffs", {0xEE593A3A, 0x8FB3, 0x472C, {0xA6, 0xD8, 0xDE, 0xD8, 0x1E, 0x68, 0xEB, 0x14}}},
    {"SecureFlashUpdateControl.ffs", {0xF8C3629C, 0xF583, 0x4B6B, {0x8B, 0x1E, 0x4E, 0xB2, 0xDB, 0x99, 0xBD, 0xEE}}},
    {"AmiFwCapsule.ffs", {0x414D94AD, 0x998D, 0x47D2, {0xBF, 0xCD, 0x4E, 0x88, 0x22, 0x41, 0xDE, 0x32}}},
};

// Compares the raw GUID bytes; -1 means the GUID is not in the table and must not be used as an
// index.
int FileName2GuidRow(const EFI_GUID& name)
{
    for (int i = 0; i < FN_COUNT; ++i) {
        if (memcmp(&FileName2GuidMap[i].guid, &name, sizeof(EFI_GUID)) == 0)
            return i;
    }
    return -1;
}

const char* BiosId2Str(const UEFI_BIOS_ID& id, CString& out)
{
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&id);
    out.Format("V%d.%d.%d.%d R%d.%d.%d", b[0], b[1], b[2], b[3], b[4], b[5], b[6]);
    return out;
}

// An earlier byte outweighs all later ones: 1.9 against 1.10 is decided at the second byte and
// gives -1, because the bytes are compared as numbers, not as text. IDs that agree in the first
// seven bytes count as equal.
int BiosIdCompare(const UEFI_BIOS_ID& a, const UEFI_BIOS_ID& b)
{
    const uint8_t* x = reinterpret_cast<const uint8_t*>(&a);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(&b);
    for (int i = 0; i < 7; ++i) {
        if (x[i] != y[i])
            return x[i] > y[i] ? 1 : -1;
    }
    return 0;
}

static const char* GuidText(const EFI_GUID& g, CString& out)
{
    return CEfiGuid::Guid2Str(g, out);
}

// Owning holders copy the structure; the others refer to the data.
#define ZQ_HOLDER_OWNING(Cls, S)                                                   \
    Cls::Cls(const S* p)                                                           \
    {                                                                              \
        if (p)                                                                     \
            s_alloc_n_copy(const_cast<S*>(p));                                     \
    }                                                                              \
    Cls::Cls(const void* data, size_t length)                                      \
    {                                                                              \
        if (data && s_allocate(sizeof(S)))                                         \
            memcpy(m_p, data, length < sizeof(S) ? length : sizeof(S));            \
    }                                                                              \
    Cls::~Cls()                                                                    \
    {                                                                              \
        g_trc.OutTV2(6, #Cls, "Enter", "", "this=%p", static_cast<void*>(this));   \
        g_trc.OutTV2(6, #Cls, "Leave", "", "this=%p", static_cast<void*>(this));   \
    }
// These constructors ignore the length and just store the pointer. The data must outlive the
// holder, and the caller must already have checked that enough bytes are there.
#define ZQ_HOLDER_REF(Cls, S)                                                      \
    Cls::Cls(const S* p) { m_p = const_cast<S*>(p); }                              \
    Cls::Cls(const void* data, size_t) { m_p = static_cast<S*>(const_cast<void*>(data)); } \
    Cls::~Cls()                                                                    \
    {                                                                              \
        g_trc.OutTV2(6, #Cls, "Enter", "", "this=%p", static_cast<void*>(this));   \
        g_trc.OutTV2(6, #Cls, "Leave", "", "this=%p", static_cast<void*>(this));   \
    }

ZQ_HOLDER_OWNING(CEfiImageInfoFfs, EFI_IMAGE_INFO_FFS)
ZQ_HOLDER_OWNING(CEfiBoardInfoFfs, EFI_BOARD_INFO_FFS)
ZQ_HOLDER_REF(CEfiBiosDependencyFfs, EFI_BIOS_DEPENDENCY_FFS)
ZQ_HOLDER_REF(CEfiBiosDependencyItemFfs, EFI_BIOS_DEPENDENCY_ITEM_FFS)
ZQ_HOLDER_REF(CEfiFeatureDependencyFfs, EFI_FEATURE_DEPENDENCY_FFS)
ZQ_HOLDER_REF(CEfiFeatureDependencyItemFfs, EFI_FEATURE_DEPENDENCY_ITEM_FFS)
ZQ_HOLDER_REF(CEfiUpdateControlFfs, EFI_UPDATE_CONTROL_FFS)
ZQ_HOLDER_REF(CEfiUpdateControlItemFfs, EFI_UPDATE_CONTROL_ITEM_FFS)
ZQ_HOLDER_REF(CEfiPreserveControlFfs, EFI_PRESERVE_CONTROL_FFS)
ZQ_HOLDER_REF(CEfiExchangeControlFfs, EFI_EXCHANGE_CONTROL_FFS)
ZQ_HOLDER_REF(CEfiSecureFlashUpdateControlFfs, EFI_SECUREFLASH_UPDATECONTROL_FFS)
ZQ_HOLDER_REF(CEfiUpdateTextFfs, EFI_UPDATE_TEXT_FFS)

const char* CEfiImageInfoFfs::ToString(CString& out) const
{
    out = "";
    return m_p ? ImageInfoBytes2Str(reinterpret_cast<const unsigned char*>(m_p), out) : static_cast<const char*>(out);
}

const char* CEfiBoardInfoFfs::ToString(CString& out) const
{
    out = "";
    if (m_p)
        out.Format(" BoardId=0x%8.8lx, BoardFunctionId=0x%2.2x, BoardSubfunctionId=0x%2.2x, "
                   "SupportedBoardWGS=0x%8.8lx, SupportedBoardGS=0x%8.8lx, SupportedSystem=0x%8.8lx",
                   static_cast<unsigned long>(m_p->BoardId), m_p->BoardFunctionId, m_p->BoardSubfunctionId,
                   static_cast<unsigned long>(m_p->SupportedBoardWGS),
                   static_cast<unsigned long>(m_p->SupportedBoardGS),
                   static_cast<unsigned long>(m_p->SupportedSystem));
    return out;
}

const char* CEfiBiosDependencyFfs::ToString(CString& out) const
{
    out = "";
    CString a, b;
    if (m_p)
        out.Format("MinBiosId=%s, MaxBiosId=%s", BiosId2Str(m_p->MinBiosId, a), BiosId2Str(m_p->MaxBiosId, b));
    return out;
}

const char* CEfiBiosDependencyItemFfs::ToString(CString& out) const
{
    out = "";
    CString a;
    if (m_p)
        out.Format("ExclusionBiosId=%s", BiosId2Str(m_p->ExclusionBiosId, a));
    return out;
}

const char* CEfiFeatureDependencyFfs::ToString(CString& out) const
{
    out = "";
    if (m_p)
        out.Format(" MinBiosFeatureId=0x%8.8lx, MaxBiosFeatureId=0x%2.2x",
                   static_cast<unsigned long>(m_p->MinBiosFeatureId), static_cast<unsigned>(m_p->MaxBiosFeatureId));
    return out;
}

const char* CEfiFeatureDependencyItemFfs::ToString(CString& out) const
{
    out = "";
    if (m_p)
        out.Format("ExclusionBiosFeatureId=0x%8.8lx", static_cast<unsigned long>(m_p->ExclusionBiosFeatureId));
    return out;
}

// Looks only at the low four bits: 0x12 is read as 2, Warm reboot, and 0x05 is past the table and
// gives <undefined>.
const char* CEfiUpdateControlFfs::UpdateCompletionFlag2Str(UINT8 flag)
{
    static const char* const s_names[] = {"Halt System", "Cold reboot with global system reset", "Warm reboot",
                                          "Continue, exit to Operating System", "Power cycle"};
    const unsigned code = flag & 0xF;
    return code < 5 ? s_names[code] : "<undefined>";
}

const char* CEfiUpdateControlFfs::ToString(CString& out) const
{
    out = "";
    if (m_p)
        out.Format(" UpdateCompletionFlag=%s", UpdateCompletionFlag2Str(m_p->UpdateCompletionFlag));
    return out;
}

const char* CEfiUpdateControlItemFfs::ToString(CString& out) const
{
    out = "";
    // Only bit 0 of FlashUpdateAllowed counts, so 0x03 prints as 1.
    if (m_p)
        out.Format("StartAddress=0x%8.8lx, Size=%lu, FlashUpdateAllowed=%u",
                   static_cast<unsigned long>(m_p->StartAddress), static_cast<unsigned long>(m_p->Size),
                   static_cast<unsigned>(m_p->FlashUpdateAllowed & 1));
    return out;
}

const char* CEfiPreserveControlFfs::ToString(CString& out) const
{
    out = "";
    CString v, f;
    if (m_p)
        out.Format(" Volume=%s, File=%s", GuidText(m_p->Volume, v), GuidText(m_p->File, f));
    return out;
}

// An item is 44 fixed bytes followed by ExtendedGuidDefSize bytes of alternative GUIDs: two of
// them make 44 + 32 = 76. The size comes from the data itself, so a walk has to compare it with
// the bytes left before it reads on.
size_t CEfiExchangeControlFfs::ItemSizeGet() const
{
    return m_p ? 44 + static_cast<size_t>(m_p->ExtendedGuidDefSize) : 44;
}

size_t CEfiExchangeControlFfs::SizeGet() const
{
    const size_t item = ItemSizeGet();
    return size > item ? size : item;
}

const char* CEfiExchangeControlFfs::ToString(CString& out) const
{
    out = "";
    if (!m_p)
        return out;
    CString ff, fv, alt[3];
    const UCHAR* b = reinterpret_cast<const UCHAR*>(m_p);
    for (UINT32 i = 0; i < 3; ++i) {
        // An alternative is read only when the stated size covers it whole: 32 fills a and b and
        // leaves c empty. The caller must have made sure that those bytes exist, as Decode does.
        if (m_p->ExtendedGuidDefSize >= 16 * (i + 1)) {
            EFI_GUID g;
            memcpy(&g, b + 44 + 16 * i, 16);
            GuidText(g, alt[i]);
        }
    }
    out.Format("FF=%s, FvName=%s, MaxFFVersion=0x%8.8lx, MinFFVersion=0x%8.8lx, ExtendedGuidDefSize=%u, "
               "AlternativeFFa=%s, AlternativeFFb=%s, AlternativeFFc=%s",
               GuidText(m_p->FF, ff), GuidText(m_p->FvName, fv), static_cast<unsigned long>(m_p->MaxFFVersion),
               static_cast<unsigned long>(m_p->MinFFVersion), static_cast<unsigned>(m_p->ExtendedGuidDefSize),
               static_cast<const char*>(alt[0]), static_cast<const char*>(alt[1]), static_cast<const char*>(alt[2]));
    return out;
}

bool CEfiExchangeControlFfs::Create(const EFI_GUID& ff, const EFI_GUID* fvName, UINT32 maxVersion,
                                    UINT32 minVersion, const EFI_GUID* altA, const EFI_GUID* altB,
                                    const EFI_GUID* altC)
{
    // Room for all three slots is reserved whichever GUIDs are given. The code counts on zeroed
    // memory from s_allocate: the size field is only added to below, and fields that are not given
    // are not written.
    if (!s_allocate(44 + 3 * 16))
        return false;
    UCHAR* b = reinterpret_cast<UCHAR*>(m_p);
    m_p->FF = ff;
    if (fvName)
        m_p->FvName = *fvName;
    m_p->MaxFFVersion = maxVersion;
    m_p->MinFFVersion = minVersion;
    const EFI_GUID* alts[3] = {altA, altB, altC};
    for (int i = 0; i < 3; ++i) {
        // A GUID goes into the slot of its own position, while the size counts only the given
        // ones. With a and c given, slot b stays empty and the size is 32;
        // CEfiFwExchangeControlFfs::Rebuild closes the gap.
        if (alts[i]) {
            memcpy(b + 44 + 16 * i, alts[i], 16);
            m_p->ExtendedGuidDefSize += 16;
        }
    }
    return true;
}

const char* CEfiSecureFlashUpdateControlFfs::Mode2Str(UINT32 mode)
{
    static const char* const s_names[] = {"Undefined", "Runtime Update Mode", "Capsule Update Mode",
                                          "Recover Update Mode"};
    return mode < 4 ? s_names[mode] : "<unknown>";
}

const char* CEfiSecureFlashUpdateControlFfs::ToString(CString& out) const
{
    out = "";
    if (m_p)
        out.Format("IntendedUpdateMode=%s", Mode2Str(m_p->IntendedUpdateMode));
    return out;
}

bool CEfiSecureFlashUpdateControlFfs::Create(UINT32 mode)
{
    if (!s_allocate(sizeof(EFI_SECUREFLASH_UPDATECONTROL_FFS)))
        return false;
    m_p->IntendedUpdateMode = mode;
    return true;
}

// Length counts two-byte code units, so 5 gives 4 + 10 = 14. Even Length 0 gives 4, so a walk over
// such items always moves on.
size_t CEfiUpdateTextFfs::SizeGet() const
{
    return m_p ? 4 + 2 * static_cast<size_t>(m_p->Length) : 4;
}

const char* CEfiUpdateTextFfs::TextId2Str(UINT8 id)
{
    static const char* const s_names[] = {"Unspecified", "Flash Update Image", "Flash Archive Image",
                                          "Manufacturing Image"};
    return id < 4 ? s_names[id] : "<undefined>";
}

const char* CEfiUpdateTextFfs::LanguageCode2Str(UINT8 code)
{
    static const char* const s_names[] = {"English", "Deutsch", "Hebrew"};
    return code < 3 ? s_names[code] : "<undefined>";
}

const char* CEfiUpdateTextFfs::ToString(CString& out) const
{
    out = "";
    if (!m_p)
        return out;
    out.Format("TextId=%s, LanguageCode=%s, Length=%u, Text=", TextId2Str(m_p->TextId),
               LanguageCode2Str(m_p->LanguageCode), static_cast<unsigned>(m_p->Length));
    // The text starts right behind the four-byte head. The holder knows no limit, so Length has to
    // be checked against the body first, as Decode does through SizeGet.
    const UCHAR* t = reinterpret_cast<const UCHAR*>(m_p) + 4;
    for (UINT16 i = 0; i < m_p->Length; ++i) {
        // Each code unit is put together from two bytes, low byte first: 0x41, 0x00 gives 0x0041,
        // the letter A. Control characters fail the range test too and become '?'.
        const unsigned cu = t[2 * i] | t[2 * i + 1] << 8;
        // Code units outside ASCII are shown as '?'.
        out += (cu >= 0x20 && cu < 0x7F) ? static_cast<char>(cu) : '?';
    }
    return out;
}

// With fCopyData the holder gets its own copy; without it the holder points at the caller's data,
// which must then outlive it.
CEfiVolumeInfoFfs::CEfiVolumeInfoFfs(const EFI_VOLUME_INFO_FFS* p, bool fCopyData)
{
    g_trc.OutTV2(6, "CEfiVolumeInfoFfs", "Enter", "", "pData=%p, fCopyData=0x%s, this=%p",
                 static_cast<const void*>(p), fCopyData ? "1" : "0", static_cast<void*>(this));
    if (!p)
        return;
    if (fCopyData)
        s_alloc_n_copy(const_cast<EFI_VOLUME_INFO_FFS*>(p));
    else
        m_p = const_cast<EFI_VOLUME_INFO_FFS*>(p);
}

CEfiVolumeInfoFfs::CEfiVolumeInfoFfs(const CEfiVolumeInfoFfs& other) : CEfiStructT<EFI_VOLUME_INFO_FFS>()
{
    *this = other;
}

// Keeps the kind of the source: a holder with a nonzero size is copied in full, while one that
// only points at outside data shares that pointer. CEfiFwVolumeInfoFfs::Add depends on the full
// copy, because its local entry is destroyed when Add returns.
CEfiVolumeInfoFfs& CEfiVolumeInfoFfs::operator=(const CEfiVolumeInfoFfs& other)
{
    // Without this test s_cleanup would release the very data that is about to be copied.
    if (this == &other)
        return *this;
    s_cleanup();
    if (other.size != 0 && other.m_p)
        s_alloc_n_copy(other);
    else
        m_p = other.m_p;
    return *this;
}

CEfiVolumeInfoFfs::~CEfiVolumeInfoFfs() = default;

// Uses only the low byte of the type, so 0x0102 is read as 2, NVRAM. Codes from 6 up keep their
// number: 9 gives 9 <unknown>.
const char* CEfiVolumeInfoFfs::Type2Str(UINT16 type, CString& out)
{
    static const char* const s_names[] = {"Unknown", "Boot Block", "NVRAM", "QLT Flash Update Control",
                                          "OEM Data", "Main BIOS"};
    const unsigned code = type & 0xFF;
    if (code < 6)
        out = s_names[code];
    else
        out.Format("%u <unknown>", code);
    return out;
}

const char* CEfiVolumeInfoFfs::ToString(CString& out) const
{
    out = "";
    CString t;
    if (m_p)
        out.Format("StartAddress=0x%8.8lx, Size=%lu, Type=%s", static_cast<unsigned long>(m_p->StartAddress),
                   static_cast<unsigned long>(m_p->Size), Type2Str(m_p->Type, t));
    return out;
}

bool CEfiVolumeInfoFfs::Create(UINT32 startAddress, UINT32 size, UINT8 type)
{
    if (!s_allocate(sizeof(EFI_VOLUME_INFO_FFS)))
        return false;
    m_p->StartAddress = startAddress;
    m_p->Size = size;
    m_p->Type = type;
    return true;
}

// The first top-level section when it is RAW, with its data.
static const CEfiFwSection* FirstRawSection(const CEfiFwFile& file)
{
    if (file.m_SectionList.empty())
        return nullptr;
    const CEfiFwSection* s = file.m_SectionList[0];
    return (s && s->m_hdr.TypeGet() == EFI_SECTION_RAW) ? s : nullptr;
}

const char* CEfiFwFileFfs::ToString(CString& out) const
{
    return Decode(*this, out);
}

// Starts with the header text and adds content only when the first section is RAW and the file's
// GUID has a case below. Each case checks the body size itself, so a body that is too short leaves
// just the header text.
const char* CEfiFwFileFfs::Decode(const CEfiFwFile& file, CString& out)
{
    CString csHdr, t;
    out = file.m_hdr.ToString(csHdr);
    out += "; ";
    if (file.m_SectionList.empty() || !file.m_SectionList[0])
        return out;
    const CEfiFwSection* s = FirstRawSection(file);
    if (!s) {
        g_trc.OutTV2(1, kSig, "Error", "Expecting 'RAW' section type", "type='%s'",
                     file.m_SectionList[0]->m_hdr.SectionType2Str());
        return out;
    }
    const UCHAR* d = s->BodyGet();
    // Without a body n is 0, which fails each size check and loop condition below, so d is not
    // read.
    const size_t n = d ? s->BodySizeGet() : 0;
    const EFI_GUID* name = file.NameGet();
    const int row = name ? FileName2GuidRow(*name) : -1;
    CString part, item;
    switch (row) {
    case FN_IMAGEINFO:
        if (n >= sizeof(EFI_IMAGE_INFO_FFS))
            out += CEfiImageInfoFfs(d, n).ToString(t);
        break;
    case FN_BOARDINFO:
        if (n >= sizeof(EFI_BOARD_INFO_FFS))
            out += CEfiBoardInfoFfs(d, n).ToString(t);
        break;
    case FN_BIOSDEPENDENCY:
    case FN_BIOSDEPENDENCY2:
        // The two IDs take bytes 0 to 15 and the excluded IDs start at 24 in steps of 8. A body of
        // 40 bytes thus has items at 24 and 32; a tail shorter than 8 bytes is ignored.
        if (n >= 16) {
            const UEFI_BIOS_ID* ids = reinterpret_cast<const UEFI_BIOS_ID*>(d);
            CString a, b;
            t.Format("MinBiosId=%s, MaxBiosId=%s", BiosId2Str(ids[0], a), BiosId2Str(ids[1], b));
            out += t;
            for (size_t off = 24, i = 0; off + 8 <= n; off += 8, ++i) {
                item.Format(" item[%u]: ", static_cast<unsigned>(i));
                out += item;
                out += CEfiBiosDependencyItemFfs(d + off, 8).ToString(t);
            }
        }
        break;
    case FN_FEATUREDEPENDENCY:
        // Eight bytes of limits come first, then excluded IDs of four bytes each: 16 bytes give
        // items at 8 and 12.
        if (n >= 8) {
            out += CEfiFeatureDependencyFfs(d, n).ToString(t);
            for (size_t off = 8, i = 0; off + 4 <= n; off += 4, ++i) {
                item.Format(" item[%u]: ", static_cast<unsigned>(i));
                out += item;
                out += CEfiFeatureDependencyItemFfs(d + off, 4).ToString(t);
            }
        }
        break;
    case FN_UPDATECONTROL:
        // Four bytes of head, then records of 12 bytes: 28 bytes give items at 4 and 16.
        if (n >= 4) {
            out += CEfiUpdateControlFfs(d, n).ToString(t);
            for (size_t off = 4, i = 0; off + 12 <= n; off += 12, ++i) {
                item.Format(" item[%u]: ", static_cast<unsigned>(i));
                out += item;
                out += CEfiUpdateControlItemFfs(d + off, 12).ToString(t);
            }
        }
        break;
    case FN_PRESERVECONTROL:
        // There is no head here, only records of 32 bytes. The items are gathered in part so that
        // TrimLeft can drop the blank of the first label; out already ends with one.
        for (size_t off = 0, i = 0; off + 32 <= n; off += 32, ++i) {
            item.Format(" item[%u]: ", static_cast<unsigned>(i));
            part += item;
            part += CEfiPreserveControlFfs(d + off, 32).ToString(t);
        }
        part.TrimLeft();
        out += part;
        break;
    case FN_EXCHANGECONTROL:
        // The loop condition guarantees the 44 fixed bytes, which include the size field, before
        // ItemSizeGet reads them. off never passes n, so n - off cannot wrap.
        for (size_t off = 0, i = 0; off + 44 <= n; ++i) {
            CEfiExchangeControlFfs x(d + off, n - off);
            const size_t len = x.ItemSizeGet();
            // A size that runs past the body ends the walk, since the start of a next item can no
            // longer be told. With 120 bytes, a first item of 76 leaves 44; a second one stating
            // 16 needs 60 and is dropped.
            if (len > n - off)
                break;
            item.Format(" item[%u]: ", static_cast<unsigned>(i));
            part += item;
            part += x.ToString(t);
            off += len;
        }
        part.TrimLeft();
        out += part;
        break;
    case FN_UPDATETEXT:
        // Same walk as for the exchange items: four bytes must be there before Length is read, and
        // the whole text must fit before ToString runs over it.
        for (size_t off = 0, i = 0; off + 4 <= n; ++i) {
            CEfiUpdateTextFfs x(d + off, n - off);
            const size_t len = x.SizeGet();
            if (len > n - off)
                break;
            item.Format(" item[%u]: ", static_cast<unsigned>(i));
            part += item;
            part += x.ToString(t);
            off += len;
        }
        part.TrimLeft();
        out += part;
        break;
    case FN_VOLUMEINFO:
        if (n >= sizeof(EFI_VOLUME_INFO_FFS))
            out += CEfiVolumeInfoFfs(reinterpret_cast<const EFI_VOLUME_INFO_FFS*>(d), false).ToString(t);
        break;
    case FN_SECUREFLASHUPDATECONTROL:
        if (n >= 4)
            out += CEfiSecureFlashUpdateControlFfs(d, n).ToString(t);
        break;
    case FN_MANUFACTUREDATA:
    case FN_FILEVERSION:
        break;
    // Reached with -1, for a file without a name or a GUID missing from the table, and for table
    // rows that have no case above.
    default: {
        CString g;
        g_trc.OutTV2(4, kSig, "Internal", "Unknown file name", "name='%s'",
                     name ? CEfiGuid::Guid2Str(*name, g) : "");
        break;
    }
    }
    return out;
}

// Steps shared by the two builders: one section (RAW when new), a fresh or
// kept header, the body from the given parts, the checksums.
static bool RebuildControlFile(CEfiFwFile& file, int row, bool fKeepHeader, const std::vector<const UCHAR*>& parts,
                               const std::vector<size_t>& sizes, const char* sig)
{
    CEfiFwSection* s = file.m_SectionList.empty() ? nullptr : file.m_SectionList[0];
    if (!s) {
        s = new (std::nothrow) CEfiFwSection();
        if (!s) {
            g_trc.OutTV2(1, sig, "Error", "Failed to allocate CEfiFwSection instance", "%s", "");
            return false;
        }
        s->m_hdr.Create(EFI_SECTION_RAW);
        file.m_SectionList.Push_Back(s);
    }
    // A header is kept only if the caller asks for it and it can be written. Otherwise Create
    // starts a new one, and the volume attributes are read before it and set again after it so
    // that they carry over.
    if (!(fKeepHeader && file.m_hdr.IsWriteable())) {
        const EFI_FVB_ATTRIBUTES_2 attrs = file.m_hdr.VolumeAttributesGet();
        file.m_hdr.Create(FileName2GuidMap[row].guid, 0x02);
        file.m_hdr.VolumeAttributesSet(attrs);
    }
    file.m_hdr.FileAttributesSet(static_cast<EFI_FFS_FILE_ATTRIBUTES>(file.m_hdr.FileAttributesGet() | 0x40));
    file.m_hdr.StateSet(EFI_FILE_HEADER_CONSTRUCTION | EFI_FILE_HEADER_VALID | EFI_FILE_DATA_VALID);
    size_t total = 0;
    for (size_t z : sizes)
        total += z;
    const UINT32 hdrSize = static_cast<UINT32>(s->m_hdr.HeaderSize());
    // The section size counts its header, the body size below does not: 76 bytes of data behind a
    // 4-byte header give 80 here and 76 for BodyAttach.
    s->SizeSet(static_cast<UINT32>(hdrSize + total));
    // With no data at all one byte is still allocated, so the section gets a valid pointer with
    // length 0.
    UCHAR* body = new (std::nothrow) UCHAR[total ? total : 1];
    if (!body)
        return false;
    size_t off = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        memcpy(body + off, parts[i], sizes[i]);
        off += sizes[i];
    }
    // On success the section takes over the buffer; on failure it still belongs to this function
    // and has to be freed here.
    if (s->BodyAttach(body, static_cast<UINT32>(total)) != EFI_SUCCESS) {
        delete[] body;
        return false;
    }
    // The file size sums the sections with their padding, so the new body has to be in place by
    // now. The checksums come last because they cover the header that holds this size.
    file.m_hdr.FileSizeSet(static_cast<unsigned>(file.m_SectionList.SizeGetWithPadding() + file.m_hdr.SizeGet()));
    file.RebuildCheckSum();
    g_trc.OutTV2(4, sig, "Leave", "", "ret=%s", "true");
    return true;
}

bool CEfiFwVolumeInfoFfs::Add(UINT32 startAddress, UINT32 size, UINT8 type)
{
    CEfiVolumeInfoFfs e;
    if (!e.Create(startAddress, size, type)) {
        g_trc.OutTV2(1, "CEfiFwVolumeInfoFfs", "Error", "Failed to allocate CEfiVolumeInfoFfs instance", "%s", "");
        return false;
    }
    m_arEntry.push_back(e);
    return true;
}

// Writes all collected entries as one body, in the order of m_arEntry. The parts point straight
// into the entries, which stay untouched until RebuildControlFile has copied them.
bool CEfiFwVolumeInfoFfs::Rebuild()
{
    std::vector<const UCHAR*> parts;
    std::vector<size_t> sizes;
    for (const CEfiVolumeInfoFfs& e : m_arEntry) {
        parts.push_back(reinterpret_cast<const UCHAR*>(e.m_p));
        sizes.push_back(sizeof(EFI_VOLUME_INFO_FFS));
    }
    return RebuildControlFile(*this, FN_VOLUMEINFO, true, parts, sizes, "CEfiFwVolumeInfoFfs");
}

bool CEfiFwExchangeControlFfs::Add(const EFI_GUID& ff, const EFI_GUID* fvName, UINT32 maxVersion, UINT32 minVersion,
                                   const EFI_GUID* altA, const EFI_GUID* altB, const EFI_GUID* altC)
{
    CEfiExchangeControlFfs x;
    if (!x.Create(ff, fvName, maxVersion, minVersion, altA, altB, altC)) {
        g_trc.OutTV2(1, "CEfiFwExchangeControlFfs", "Error", "Failed to allocate CEfiExchangeControlFfs instance",
                     "%s", "");
        return false;
    }
    m_arItem.push_back(x);
    return true;
}

// The alternative GUIDs are written packed in slot order a, b, c; a missing
// one leaves no gap, so the text form names the given ones a, b, c in turn.
bool CEfiFwExchangeControlFfs::Rebuild()
{
    // Must live until RebuildControlFile returns, because parts only points into it.
    std::vector<std::vector<UCHAR>> packed;
    for (const CEfiExchangeControlFfs& x : m_arItem) {
        const UCHAR* b = reinterpret_cast<const UCHAR*>(x.m_p);
        std::vector<UCHAR> item(b, b + 44);
        UINT32 ext = 0;
        // A slot counts as given when it is not all zero. With a and c set and b missing, both are
        // appended, ext is 32 and matches the stated size, so the item has 76 bytes.
        for (int i = 0; i < 3; ++i) {
            static const UCHAR zero[16] = {};
            if (memcmp(b + 44 + 16 * i, zero, 16) != 0) {
                item.insert(item.end(), b + 44 + 16 * i, b + 60 + 16 * i);
                ext += 16;
            }
        }
        if (ext != x.m_p->ExtendedGuidDefSize) {
            // A null GUID given as an alternative: keep the stated size.
            item.assign(b, b + 44 + x.m_p->ExtendedGuidDefSize);
        }
        packed.push_back(item);
    }
    std::vector<const UCHAR*> parts;
    std::vector<size_t> sizes;
    for (const std::vector<UCHAR>& p : packed) {
        parts.push_back(p.data());
        sizes.push_back(p.size());
    }
    return RebuildControlFile(*this, FN_EXCHANGECONTROL, false, parts, sizes, "CEfiFwExchangeControlFfs");
}

// Fills m_arItem from the RAW body with the same length walk as Decode. A missing header, RAW
// section or body gives false; a body without a complete item still gives true, with nothing
// added.
bool CEfiFwExchangeControlFfs::Scan()
{
    cleanup();
    if (!m_hdr.m_p)
        return false;
    const CEfiFwSection* s = FirstRawSection(*this);
    if (!s || !s->BodyGet())
        return false;
    const UCHAR* d = s->BodyGet();
    const size_t n = s->BodySizeGet();
    for (size_t off = 0; off + 44 <= n;) {
        CEfiExchangeControlFfs x(d + off, n - off);
        const size_t len = x.ItemSizeGet();
        if (len > n - off)
            break;
        m_arItem.push_back(x);
        off += len;
    }
    return true;
}

// Replaces the whole body instead of changing the type in place: the new buffer has the full
// structure size, takes over up to 42 old bytes and then gets the type at offset 28.
void CEfiFwImageInfoFfs::SetImageType(UCHAR type)
{
    if (!m_pFile) {
        g_trc.OutTV2(1, "CEfiFwImageInfoFfs", "Error", "Member m_p not set", "%s", "");
        return;
    }
    CEfiFwSection* s = nullptr;
    if (m_pFile->FindSectionByType(EFI_SECTION_RAW, s) != EFI_SUCCESS || !s)
        return;
    UCHAR* body = new (std::nothrow) UCHAR[sizeof(EFI_IMAGE_INFO_FFS)];
    if (!body)
        return;
    // Needed for a short or absent body: with 30 old bytes, the rest from 30 on stays zero.
    memset(body, 0, sizeof(EFI_IMAGE_INFO_FFS));
    const UINT32 old = s->BodyGet() ? s->BodySizeGet() : 0;
    memcpy(body, s->BodyGet() ? s->BodyGet() : body, old < 42 ? old : 42);
    // Has to follow the copy, which would otherwise put the old type back.
    body[28] = type;
    if (s->BodyAttach(body, sizeof(EFI_IMAGE_INFO_FFS)) != EFI_SUCCESS) {
        delete[] body;
        g_trc.OutTV2(1, "CEfiFwImageInfoFfs", "Error", "pSection->BodyAttach failed", "%s", "");
    }
}
