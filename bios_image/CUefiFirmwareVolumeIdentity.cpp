// Identity, texts and version verdict of an analysed image.
#include <cstdint>
#include <cstring>

#include "CUefiBiosAndBoardInfo.h"
#include "CUefiFirmwareVolume.h"

// Turns the control-file records held by the volume object into ids, display texts, file names and
// a version verdict. The getters read single records, and the text functions collect their results
// in a temporary CUefiBiosAndBoardInfo that does the formatting. The records must be filled
// beforehand, since nothing here loads them; when one is absent, a getter returns 0 or leaves its
// output argument as it was. BiosCompare weighs the image id and the dependency record against an
// installed BIOS. CVersionAndRevision works apart from all this, parsing and ordering version
// strings without touching the volume's records.
static const char kSig[] = "CUefiFirmwareVolume";

// Writes only the first 7 bytes of id, and none at all without an image-information record, so
// callers here start from ZeroId().
void CUefiFirmwareVolume::BiosIdGet(UEFI_BIOS_ID& id) const
{
    if (m_ImageInfo.m_p)
        memcpy(&id, &m_ImageInfo.m_p->BiosId, 7);
}

uint32_t CUefiFirmwareVolume::BoardIdGet() const
{
    return m_BoardInfo.m_p ? m_BoardInfo.m_p->BoardId : 0;
}

uint32_t CUefiFirmwareVolume::BoardVariantIdGet() const
{
    if (!m_BoardInfo.m_p)
        return 0;
    // Bytes 4 to 7 are joined with the lowest first: 01 02 03 04 gives 0x04030201. The cast on the
    // top byte keeps a value of 0x80 or more from being shifted into the sign bit of an int.
    const UCHAR* b = reinterpret_cast<const UCHAR*>(m_BoardInfo.m_p);
    return b[4] | b[5] << 8 | b[6] << 16 | static_cast<uint32_t>(b[7]) << 24;
}

void CUefiFirmwareVolume::MinBiosIdGet(UEFI_BIOS_ID& id) const
{
    if (!m_BiosDependency.m_p) {
        g_trc.OutTV2(2, kSig, "Warning", "BiosDependency.ffs not valid", "%s", "");
        return;
    }
    memcpy(&id, &m_BiosDependency.m_p->MinBiosId, 7);
}

// Leaves mode unchanged when the record is absent, so the caller must preset it.
void CUefiFirmwareVolume::UpdateModeGet(uint32_t& mode) const
{
    if (m_SecureFlashUpdateControl.m_p)
        mode = m_SecureFlashUpdateControl.m_p->IntendedUpdateMode;
}

uint16_t CUefiFirmwareVolume::CreatorGet() const
{
    return m_ImageInfo.m_p ? static_cast<uint16_t>(m_ImageInfo.m_p->VendorCreator & 0xFFFF) : 0;
}

static UEFI_BIOS_ID ZeroId()
{
    UEFI_BIOS_ID id;
    memset(&id, 0, sizeof(id));
    return id;
}

// Prefers the sign-on string and builds a text from the BIOS id only when that string is empty.
// The result points into cs and is valid only while cs lives unchanged.
const char* CUefiFirmwareVolume::GetBiosAndSysInfoAsText(CString& cs) const
{
    cs = m_SignOn.BiosSignOnStringGet();
    if (cs.IsEmpty()) {
        g_trc.OutTV2(2, kSig, "Warning",
                     "SignOn string not available, constructing BIOS version string with UefiBiosID2Str", "%s", "");
        UEFI_BIOS_ID id = ZeroId();
        BiosIdGet(id);
        BiosId2Str(id, cs);
    }
    return cs;
}

const char* CUefiFirmwareVolume::SysInfo2Str(CString& cs, uint32_t dwSysInfo, uint32_t dwSecond)
{
    return OmfSysInfo2Str(cs, dwSysInfo, dwSecond, '.');
}

const char* CUefiFirmwareVolume::SysInfo2Str(CString& cs) const
{
    UEFI_BIOS_ID id = ZeroId();
    BiosIdGet(id);
    return CUefiBiosAndBoardInfo(BoardIdGet(), BoardVariantIdGet(), id, CreatorGet()).Format(cs);
}

const char* CUefiFirmwareVolume::FormatBoardAndVariant(CString& cs) const
{
    return CUefiBiosAndBoardInfo(BoardIdGet(), BoardVariantIdGet(), ZeroId(), CreatorGet()).FormatBoardAndVariant(cs);
}

// Variant and BIOS id are passed as zero because only the board part is formatted; FormatBios does
// the reverse and zeroes the board.
const char* CUefiFirmwareVolume::FormatBoard(CString& cs) const
{
    return CUefiBiosAndBoardInfo(BoardIdGet(), 0, ZeroId(), CreatorGet()).FormatBoard(cs);
}

const char* CUefiFirmwareVolume::FormatBios(CString& cs) const
{
    UEFI_BIOS_ID id = ZeroId();
    BiosIdGet(id);
    return CUefiBiosAndBoardInfo(0, 0, id, CreatorGet()).FormatBios(cs);
}

const char* CUefiFirmwareVolume::OmfFileNameMake(CString& cs, const char* prefix, uint32_t dwSysInfo,
                                                 const char* suffix)
{
    CString mid;
    SysInfo2Str(mid, dwSysInfo, 0);
    cs.Format("%s%s%s", prefix ? prefix : "", static_cast<const char*>(mid), suffix ? suffix : "");
    return cs;
}

// Takes the board text from the analysed image; the unnamed number has no influence, unlike
// dwSysInfo in OmfFileNameMake.
const char* CUefiFirmwareVolume::OmfFileNameMake2(CString& cs, const char* prefix, uint32_t, const char* suffix) const
{
    UEFI_BIOS_ID id = ZeroId();
    BiosIdGet(id);
    CString board;
    CUefiBiosAndBoardInfo(BoardIdGet(), BoardVariantIdGet(), id, CreatorGet()).FormatBoard(board);
    cs.Format("%s%s%s", prefix ? prefix : "", static_cast<const char*>(board), suffix ? suffix : "");
    return cs;
}

// Returns the order of image against installed (1 newer, 0 equal, -1 older), or -3 when a
// requested dependency check rejects the installed BIOS. Without a dependency record the three
// flags have no effect.
int CUefiFirmwareVolume::BiosCompare(const UEFI_BIOS_ID& installed, bool fCheckMin, bool fCheckMax,
                                     bool fCheckExclusion) const
{
    UEFI_BIOS_ID image = ZeroId();
    BiosIdGet(image);
    // Separate buffers, because up to three id texts are needed at once within a single call.
    CString a, b, c;
    g_trc.OutTV2(4, kSig, "Enter", "",
                 "Installed version='%s', File version='%s', fCheckMin=%s, fCheckMax=%s, fCheckExclusion=%s",
                 BiosId2Str(installed, a), BiosId2Str(image, b), fCheckMin ? "true" : "false",
                 fCheckMax ? "true" : "false", fCheckExclusion ? "true" : "false");
    int ret = 0;
    bool fDecided = false;
    const EFI_BIOS_DEPENDENCY_FFS* dep = m_BiosDependency.m_p;
    if (dep) {
        // Exclusion ids from offset 16 up to the first with byte 0 zero or the end of the data held.
        const size_t n = m_BiosDependency.SizeGet();
        const UCHAR* base = reinterpret_cast<const UCHAR*>(dep);
        std::vector<const UEFI_BIOS_ID*> excl;
        // The size test comes before the read of base[off]. With n = 32, entries at 16 and 24 can
        // be taken and offset 32 ends the loop. The pointers refer into the record itself, so they
        // must not outlive it.
        for (size_t off = 16; off + 8 <= n && base[off] != 0; off += 8)
            excl.push_back(reinterpret_cast<const UEFI_BIOS_ID*>(base + off));
        CString list, one, chk;
        for (size_t i = 0; i < excl.size(); ++i) {
            if (i)
                list += ", ";
            list += BiosId2Str(*excl[i], one);
        }
        chk.Format("Checking %s <= %s <= %s, excluded: %s", BiosId2Str(dep->MinBiosId, a), BiosId2Str(installed, b),
                   BiosId2Str(dep->MaxBiosId, c), static_cast<const char*>(list));
        g_trc.OutTV2(4, kSig, "Internal", "Checking dependencies", "%s", static_cast<const char*>(chk));
        // Both limits are inclusive: an installed id equal to the minimum or maximum passes. The
        // first failing check decides, and the exclusion list is searched only if neither limit
        // failed.
        if (fCheckMin && BiosIdCompare(dep->MinBiosId, installed) > 0) {
            g_trc.OutTV2(2, kSig, "Warning",
                         "The version of the installed BIOS is lower than the minimal allowed version in the file",
                         "Installed version='%s', min. BIOS version='%s'", BiosId2Str(installed, a),
                         BiosId2Str(dep->MinBiosId, b));
            ret = -3;
            fDecided = true;
        } else if (fCheckMax && BiosIdCompare(dep->MaxBiosId, installed) < 0) {
            g_trc.OutTV2(2, kSig, "Warning",
                         "The version of the installed BIOS is higher than the maximal allowed version in the file",
                         "Installed version='%s', max. BIOS version='%s'", BiosId2Str(installed, a),
                         BiosId2Str(dep->MaxBiosId, b));
            ret = -3;
            fDecided = true;
        } else if (fCheckExclusion) {
            for (const UEFI_BIOS_ID* e : excl) {
                if (BiosIdCompare(*e, installed) == 0) {
                    g_trc.OutTV2(2, kSig, "Warning",
                                 "The version of the installed BIOS is named in the exclude list of the file",
                                 "Installed version='%s', excluded BIOS version='%s'", BiosId2Str(installed, a),
                                 BiosId2Str(*e, b));
                    ret = -3;
                    fDecided = true;
                    break;
                }
            }
        }
    }
    // The plain comparison must not run after a rejection, or it would overwrite -3.
    if (!fDecided)
        ret = BiosIdCompare(image, installed);
    const char* verdict = ret == 1 ? "file is newer"
                          : ret == 0 ? "versions are equal"
                          : ret == -1 ? "file is older"
                          : ret == -3 ? "file is incompatible"
                                      : "unknown";
    g_trc.OutTV2(4, kSig, "Leave", "", "ret=%d, '%s'", ret, verdict);
    return ret;
}

namespace {

// A decimal digit appended to a number that stays at INT32_MAX once it would pass it.
void DigitAppend(int32_t& n, char c)
{
    const int32_t d = c - '0';
    // The limit is tested before multiplying, since signed overflow is undefined. For n =
    // 214748364, digit 7 still gives 2147483647, while digit 8 saturates. A saturated value stays
    // there for further digits.
    n = n > (INT32_MAX - d) / 10 ? INT32_MAX : n * 10 + d;
}

}  // namespace

// Reads numbers after the first 'V', then after the next 'R': "V1.12.3R4.5" gives version 1, 12,
// 3, 0 and revision 4, 5, 0. Null returns false and keeps the old values; text without a 'V'
// yields all zeros and true.
bool CUefiFirmwareVolume::CVersionAndRevision::FromString(const char* text)
{
    if (!text)
        return false;
    *this = CVersionAndRevision();
    const char* p = text;
    while (*p && *p != 'V')
        ++p;
    if (*p == 'V')
        ++p;
    int idx = 0;
    bool inNumber = false;
    // Version part.
    for (; *p && *p != 'R'; ++p) {
        if (*p >= '0' && *p <= '9') {
            // Digits of a fifth or later number are dropped, but the scan continues so that 'R' is
            // still found.
            if (idx < 4)
                DigitAppend(m_arVersion[idx], *p);
            inNumber = true;
        } else if (inNumber) {
            // Only the first non-digit after a number advances the index, so a run of separators
            // counts as one.
            inNumber = false;
            ++idx;
        }
    }
    if (*p == 'R') {
        ++p;
        // Needed because 'R' may directly follow a digit, leaving inNumber set and idx on the last
        // version number.
        idx = 0;
        inNumber = false;
        for (; *p && idx < 3; ++p) {
            if (*p >= '0' && *p <= '9') {
                DigitAppend(m_arRevision[idx], *p);
                inNumber = true;
            } else if (inNumber) {
                inNumber = false;
                ++idx;
            }
        }
    }
    g_trc.OutTV2(5, kSig, "Leave", "", "ret=%s, V=%d.%d.%d.%d R=%d.%d.%d", "true", m_arVersion[0], m_arVersion[1],
                 m_arVersion[2], m_arVersion[3], m_arRevision[0], m_arRevision[1], m_arRevision[2]);
    return true;
}

// The first differing number decides, and revisions count only when all four versions match.
// Numbers compare by value, so 1.9 ranks below 1.10.
int CUefiFirmwareVolume::CVersionAndRevision::Compare(const CVersionAndRevision& o) const
{
    for (int i = 0; i < 4; ++i) {
        if (m_arVersion[i] != o.m_arVersion[i])
            return m_arVersion[i] < o.m_arVersion[i] ? -1 : 1;
    }
    for (int i = 0; i < 3; ++i) {
        if (m_arRevision[i] != o.m_arRevision[i])
            return m_arRevision[i] < o.m_arRevision[i] ? -1 : 1;
    }
    return 0;
}
