/*
 * Converts GUIDs between their 16-byte layout and text, compares them, keeps owned sets of them
 * and turns EFI status codes into names. Constructors and assignments store through OwnCopy, so a
 * GUID object holds its own bytes instead of viewing the source's; readers go through GuidGet,
 * which falls back to the zero GUID when the holder is empty. Parsing runs from Str2Guid through
 * HxStr2Uc to HexValue, and any failure on the way ends in the zero GUID. The sets use the same
 * two conversions to load from and return lists of texts.
 */
#include "CEfiGuid.h"

#include <cstdarg>
#include <cstring>

// Initialized from constants, so it is ready before any constructor runs and GUID objects with
// static lifetime can copy it.
const EFI_GUID CEfiGuid::EfiGuidNull = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace {

// The text must be in the form Guid2Str writes, without braces and in upper case, because ToString
// compares it with that output.
struct KnownGuid {
    const char* pszText;
    const char* pszName;
};

// The maker's control FFS files, read by BIOS image analysis.
const KnownGuid s_arKnownGuids[] = {
    {"06DC8ECB-97D5-4EDF-85F3-C9B410977F53", "OEM_IMAGE_INFO_FF_GUID"},
    {"6E5C903A-45F3-42EE-8DC2-1C5F0B5499DB", "OEM_BOARD_INFO_FF_GUID"},
    {"AC00D09E-4F01-48F4-9705-A0E5AA71235A", "OEM_BIOS_DEP_FF_GUID"},
    {"2C2ADFF8-AA44-48C8-8F41-9F865B291180", "OEM_BIOS_DEP_2_FF_GUID"},
    {"D1AFBA79-CB92-4E32-B796-88C8D71A5C8D", "OEM_FEATURE_DEP_FF_GUID"},
    {"C4B3721B-0EC4-4BF4-8912-3CF4BE59C27A", "OEM_UPDATE_CTRL_FF_GUID"},
    {"C1B3725A-1E94-3CF4-9813-3DE5BF52C27B", "OEM_PRESERVE_CTRL_FF_GUID"},
    {"94FD6715-4521-518B-C9E7-90266CF9EBD1", "OEM_EXCHANGE_CTRL_FF_GUID"},
    {"83EC56A5-5632-407A-B8F8-A1155B0ADAE0", "OEM_UPDATE_TEXT_FF_GUID"},
    {"C8DA99ED-8B49-4AE8-B046-46694EF6950F", "OEM_MANUF_DATA_FF_GUID"},
    {"F6DF8115-07D4-468E-BA14-D416F8264A49", "OEM_VERSION_FF_GUID"},
    {"EE593A3A-8FB3-472C-A6D8-DED81E68EB14", "OEM_VOLUME_INFO_FF_GUID"},
    {"F8C3629C-F583-4B6B-8B1E-4EB2DB99BDEE", "OEM_SECUREFLASH_CONTROL_FF_GUID"},
};

// Gives 0 to 15, or -1 for any other character, the terminating zero included; HxStr2Uc relies on
// that to stop at the end of a text.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

}  // namespace

CEfiGuid::CEfiGuid()
{
    OwnCopy(EfiGuidNull);
}

CEfiGuid::CEfiGuid(const EFI_GUID& guid)
{
    OwnCopy(guid);
}

// Names the base default constructor on purpose: the base copy constructor would make a view on
// the other object's bytes, and this object has to own its 16.
CEfiGuid::CEfiGuid(const CEfiGuid& other) : CEfiStructT<EFI_GUID>()
{
    OwnCopy(other.GuidGet());
}

CEfiGuid::CEfiGuid(const char* text)
{
    OwnCopy(EfiGuidNull);
    // m_p is null here only if OwnCopy could not get memory; the object then stays empty and reads
    // as the zero GUID.
    if (text && m_p)
        Str2Guid(text, *m_p);
}

// Allocates only when the holder owns fewer than 16 bytes, which covers both the empty and the
// viewing state, so a GUID viewed in an image is never overwritten. If memory runs out the holder
// is left empty. memmove is used because guid may be this object's own storage.
void CEfiGuid::OwnCopy(const EFI_GUID& guid)
{
    if (size < sizeof(EFI_GUID) && !s_allocate(sizeof(EFI_GUID)))
        return;
    memmove(m_p, &guid, sizeof(EFI_GUID));
}

// A null pointer leaves the current value in place; it does not reset the GUID to zero.
CEfiStructT<EFI_GUID>& CEfiGuid::operator=(EFI_GUID* p)
{
    if (p)
        OwnCopy(*p);
    return *this;
}

CEfiGuid& CEfiGuid::operator=(const CEfiGuid& other)
{
    if (&other != this)
        OwnCopy(other.GuidGet());
    return *this;
}

bool CEfiGuid::operator==(const CEfiGuid& other) const
{
    return *this == other.GuidGet();
}

bool CEfiGuid::operator==(const EFI_GUID& other) const
{
    const EFI_GUID& g = GuidGet();
    return g.Data1 == other.Data1 && g.Data2 == other.Data2 && g.Data3 == other.Data3 &&
           memcmp(g.Data4, other.Data4, sizeof(g.Data4)) == 0;
}

// Compares Data1, Data2 and Data3 as numbers and Data4 byte by byte, and goes on to a later field
// only when the earlier ones are equal. The file map's key order depends on this, so a change here
// reorders it.
bool CEfiGuid::operator<(const CEfiGuid& other) const
{
    const EFI_GUID& a = GuidGet();
    const EFI_GUID& b = other.GuidGet();
    if (a.Data1 != b.Data1)
        return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2)
        return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3)
        return a.Data3 < b.Data3;
    return memcmp(a.Data4, b.Data4, sizeof(a.Data4)) < 0;
}

// For a listed GUID this returns a string literal and leaves out untouched; otherwise the result
// is the text of out and lives as long as out does. Callers should therefore use the returned
// pointer, not out.
const char* CEfiGuid::ToString(CString& out) const
{
    CString csText;
    Guid2Str(GuidGet(), csText);
    for (const KnownGuid& k : s_arKnownGuids) {
        if (csText == k.pszText)
            return k.pszName;
    }
    out = csText;
    return out;
}

void CEfiGuid::DumpIt(int indent, CString& out) const
{
    CString cs;
    // The indent serves as a printf precision, and a negative precision counts as absent, which
    // would print the whole indent string. Hence the clamp to 0..80; the nested line is capped as
    // well, so an indent of 79 gives 80 and not 82.
    const int n = indent < 0 ? 0 : (indent > 80 ? 80 : indent);
    const int n3 = n + 3 > 80 ? 80 : n + 3;
    cs.Format("%.*sCEfiGuid(this=%p)\n", n, CStoreObj::s_sIndent, static_cast<const void*>(this));
    out += cs;
    cs.Format("%.*sEFI_GUID(this=%p)\n", n3, CStoreObj::s_sIndent, static_cast<const void*>(m_p));
    out += cs;
}

const char* CEfiGuid::Guid2Str(const EFI_GUID& guid, CString& out)
{
    // Byte-wise, so the text does not depend on the host's byte order.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&guid);
    // The first three fields are stored low byte first, so their bytes are printed in reverse: CB
    // 8E DC 06 at the start becomes 06DC8ECB. The last eight bytes are printed as they lie.
    out.Format("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3], b[2], b[1], b[0], b[5],
               b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return out;
}

const char* CEfiGuid::Guid2Str(EFI_GUID& guid, CString& out)
{
    return Guid2Str(static_cast<const EFI_GUID&>(guid), out);
}

// Fills one byte per pointer from two digits, so "CB" gives 12 << 4 | 11 = 203. On a bad digit it
// stops and returns false, but the bytes before it are already written, so the caller has to clear
// them. The list must end with a pointer-typed null, since the arguments are read as pointers.
bool CEfiGuid::HxStr2Uc(const char* text, ...)
{
    va_list args;
    va_start(args, text);
    bool fOk = true;
    for (UCHAR* p = va_arg(args, UCHAR*); p; p = va_arg(args, UCHAR*)) {
        // The low digit is looked at only after the high one was a digit, so
        // nothing past the text's end is read.
        const int hi = text ? HexValue(text[0]) : -1;
        const int lo = hi < 0 ? -1 : HexValue(text[1]);
        if (lo < 0) {
            fOk = false;
            break;
        }
        *p = static_cast<UCHAR>(hi << 4 | lo);
        text += 2;
    }
    va_end(args);
    return fOk;
}

EFI_GUID& CEfiGuid::Str2Guid(const char* text, EFI_GUID& guid)
{
    memset(&guid, 0, sizeof(guid));
    if (!text)
        return guid;
    if (*text == '{')
        ++text;
    // The hyphens are checked in order, each only after the text reached it.
    const size_t n = strnlen(text, 36);
    // The groups of 8, 4, 4, 4 and 12 digits plus four hyphens make 36 characters, with the
    // hyphens at 8, 13, 18 and 23. Whatever follows, such as a closing brace, is ignored.
    if (n < 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return guid;
    UCHAR* b = reinterpret_cast<UCHAR*>(&guid);
    const bool fOk = HxStr2Uc(text, &b[3], &b[2], &b[1], &b[0], nullptr) &&
                     HxStr2Uc(text + 9, &b[5], &b[4], nullptr) && HxStr2Uc(text + 14, &b[7], &b[6], nullptr) &&
                     HxStr2Uc(text + 19, &b[8], &b[9], nullptr) &&
                     HxStr2Uc(text + 24, &b[10], &b[11], &b[12], &b[13], &b[14], &b[15], nullptr);
    // An earlier group may already have been stored when a later one fails, so the whole GUID is
    // cleared again.
    if (!fOk)
        memset(&guid, 0, sizeof(guid));
    return guid;
}

CEfiGuidSet::~CEfiGuidSet()
{
    cleanup();
}

void CEfiGuidSet::cleanup()
{
    for (CEfiGuid* p : *this)
        delete p;
    clear();
}

void CEfiGuidSet::insert(CEfiGuid* guid)
{
    if (guid)
        std::set<CEfiGuid*>::insert(guid);
}

// The set is ordered by address, so looking up a value needs a linear walk. With equal GUIDs the
// one at the lowest address is returned.
CEfiGuidSet::const_iterator CEfiGuidSet::find(const EFI_GUID& guid) const
{
    for (const_iterator it = begin(); it != end(); ++it) {
        if (**it == guid)
            return it;
    }
    return end();
}

// Drops the current members, then adds one new GUID per text, so repeated texts give repeated
// members. A failed allocation is traced and that text skipped; the rest are still added.
CEfiGuidSet& CEfiGuidSet::operator=(const std::vector<CString>& texts)
{
    cleanup();
    for (const CString& cs : texts) {
        try {
            insert(new CEfiGuid(static_cast<const char*>(cs)));
        } catch (const std::exception& e) {
            g_trc.OutTV2(1, __PRETTY_FUNCTION__, "Exception", "allocation error", "%s", e.what());
        }
    }
    return *this;
}

std::vector<CString>& CEfiGuidSet::Get(std::vector<CString>& texts) const
{
    texts.clear();
    CString cs;
    for (const CEfiGuid* p : *this)
        texts.push_back(CEfiGuid::Guid2Str(p->GuidGet(), cs));
    return texts;
}

CEfiPropertyMap::~CEfiPropertyMap()
{
    g_trc.OutTV2(6, __PRETTY_FUNCTION__, "Internal", "", "this=%p, %d entries", static_cast<void*>(this),
                 static_cast<int>(size()));
    clear();
}

CEfiPropertyMap& CEfiPropertyMap::operator=(const CEfiPropertyMap& other)
{
    // Without this test, assigning a map to itself would clear it before anything was copied.
    if (&other == this)
        return *this;
    clear();
    for (const auto& kv : other)
        std::map<CString, CString>::insert(kv);
    return *this;
}

void CEfiPropertyMap::DumpIt(int indent, CString& out) const
{
    CString cs;
    const int n = indent < 0 ? 0 : (indent > 80 ? 80 : indent);
    cs.Format("%.*sCEfiPropertyMap(this=%p)\n", n, CStoreObj::s_sIndent, static_cast<const void*>(this));
    out += cs;
}

// Row 0 is never matched by its code; it only supplies the fallback text. That lets a real code
// share its number, as long as it has a row of its own further down. A null table gives an empty
// string.
const char* MscId2Str(const IdString* table, unsigned int code)
{
    if (!table)
        return "";
    for (const IdString* row = table + 1; row->pszText && row->pszText[0]; ++row) {
        if (row->uiId == code)
            return row->pszText;
    }
    return table[0].pszText ? table[0].pszText : "";
}

// Orders by raw bytes, which on a little-endian host differs from CEfiGuid::operator<. Data1
// values 0x100 and 0x1 are stored as 00 01 00 00 and 01 00 00 00, so 0x100 sorts first here but
// last there. Do not mix the two orders in one sorted container.
int GuidCompare(const EFI_GUID& a, const EFI_GUID& b)
{
    return memcmp(&a, &b, sizeof(EFI_GUID));
}

const char* EfiStatus2Str(int status)
{
    static const IdString s_arNames[] = {
        {0, "<unknown EFI status>"},
        {EFI_SUCCESS, "EFI_SUCCESS"},
        {EFI_WARN_UNKNOWN_GLYPH, "EFI_WARN_UNKNOWN_GLYPH "},
        {EFI_WARN_DELETE_FAILURE, "EFI_WARN_DELETE_FAILURE"},
        {EFI_WARN_WRITE_FAILURE, "EFI_WARN_WRITE_FAILURE "},
        {EFI_WARN_BUFFER_TOO_SMALL, "EFI_WARN_BUFFER_TOO_SMALL"},
        {EFI_LOAD_ERROR, "EFI_LOAD_ERROR"},
        {EFI_INVALID_PARAMETER, "EFI_INVALID_PARAMETER"},
        {EFI_UNSUPPORTED, "EFI_UNSUPPORTED"},
        {EFI_BAD_BUFFER_SIZE, "EFI_BAD_BUFFER_SIZE"},
        {EFI_BUFFER_TOO_SMALL, "EFI_BUFFER_TOO_SMALL"},
        {EFI_NOT_READY, "EFI_NOT_READY"},
        {EFI_DEVICE_ERROR, "EFI_DEVICE_ERROR"},
        {EFI_WRITE_PROTECTED, "EFI_WRITE_PROTECTED"},
        {EFI_OUT_OF_RESOURCES, "EFI_OUT_OF_RESOURCES"},
        {EFI_VOLUME_CORRUPTED, "EFI_VOLUME_CORRUPTED"},
        {EFI_VOLUME_FULL, "EFI_VOLUME_FULL"},
        {EFI_NO_MEDIA, "EFI_NO_MEDIA"},
        {EFI_MEDIA_CHANGED, "EFI_MEDIA_CHANGED"},
        {EFI_NOT_FOUND, "EFI_NOT_FOUND"},
        {EFI_ACCESS_DENIED, "EFI_ACCESS_DENIED"},
        {EFI_NO_RESPONSE, "EFI_NO_RESPONSE"},
        {EFI_NO_MAPPING, "EFI_NO_MAPPING"},
        {EFI_TIMEOUT, "EFI_TIMEOUT"},
        {EFI_NOT_STARTED, "EFI_NOT_STARTED"},
        {EFI_ALREADY_STARTED, "EFI_ALREADY_STARTED"},
        {EFI_ABORTED, "EFI_ABORTED"},
        {EFI_ICMP_ERROR, "EFI_ICMP_ERROR"},
        {EFI_TFTP_ERROR, "EFI_TFTP_ERROR"},
        {EFI_PROTOCOL_ERROR, "EFI_PROTOCOL_ERROR"},
        {EFI_INCOMPATIBLE_VERSION, "EFI_INCOMPATIBLE_VERSION"},
        {EFI_SECURITY_VIOLATION, "EFI_SECURITY_VIOLATION"},
        {EFI_CRC_ERROR, "EFI_CRC_ERROR"},
        {EFI_END_OF_MEDIA, "EFI_END_OF_MEDIA"},
        {EFI_END_OF_FILE, "EFI_END_OF_FILE"},
        {0, ""},
    };
    return MscId2Str(s_arNames, static_cast<unsigned int>(status));
}
