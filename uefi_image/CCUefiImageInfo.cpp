/*
 * Turns the binary identity values of a BIOS image into readable text and orders two BIOS ids. The
 * tag function is the entry for tagged flash data: it picks the record layout by tag, copies the
 * record out of the raw bytes and lets the helper for that value format it. Most helpers write
 * into a string supplied by the caller and return a pointer into it, so the result lives only as
 * long as that string. The one shared state is the maker's vendor id, which is read from the
 * profile on first use and then kept.
 */
#include "CCUefiImageInfo.h"

#include <cstdlib>
#include <cstring>

#include "CProfile.h"
#include "CZoltTrace.h"
#include "MscFile.h"

namespace {

// Unassigned in the PCI vendor registry: set the maker's real id in the profile.
const UINT16 kDefaultMakerPciVendorId = 0xFFFE;
// Tried in this order; the first file that exists is the only one read, even if it lacks the
// setting.
const char* const s_apszProfiles[] = {"/opt/tallvine/romstride/config/romstride.conf", "/etc/romstride.conf"};
const size_t kMaxTagText = 128;

// Copies instead of dereferencing, because p may point to any byte of a record and need not be
// aligned. The result is in the byte order of the host.
UINT32 Le32(const void* p)
{
    UINT32 v;
    memcpy(&v, p, 4);
    return v;
}

// Hi and Lo split a byte into its two BCD digits: 0x21 gives 2 and 1.
int Hi(unsigned b)
{
    return (b >> 4) & 0xF;
}

int Lo(unsigned b)
{
    return b & 0xF;
}

}  // namespace

UINT16 CCUefiImageInfo::MakerPciVendorId()
{
    static bool s_fLoaded = false;
    static UINT16 s_usId = kDefaultMakerPciVendorId;
    if (!s_fLoaded) {
        // Set before the search, so a missing profile or a bad value is not looked up again; the
        // default then stays for the life of the process.
        s_fLoaded = true;
        for (const char* path : s_apszProfiles) {
            if (!MscFileExists(path))
                continue;
            CProfile profile(path);
            CString cs;
            profile.StringGet("Romstride", "MakerPciVendorId", "", cs);
            if (!cs.IsEmpty()) {
                char* end = nullptr;
                // Base 0 accepts decimal, 0x-prefixed hex and octal with a leading 0: "0x1234"
                // gives 4660 and "010" gives 8. Trailing text or a value above 0xFFFF keeps the
                // default.
                const unsigned long v = strtoul(cs, &end, 0);
                if (end && *end == 0 && v <= 0xFFFF)
                    s_usId = static_cast<UINT16>(v);
                else
                    g_trc.OutTV2(2, __PRETTY_FUNCTION__, "Internal", "setting ignored",
                                 "MakerPciVendorId='%s' in '%s' is no 16-bit number", static_cast<const char*>(cs),
                                 path);
            }
            break;
        }
    }
    return s_usId;
}

const char* CCUefiImageInfo::UefiBiosID2Str(const UEFI_BIOS_ID* id, CString& out)
{
    out.Format("V%d.%d.%d.%d R%d.%d.%d", id->b[0], id->b[1], id->b[2], id->b[3], id->b[4], id->b[5], id->b[6]);
    return out;
}

// The first two bytes are printed without a dot as the two digits of one number: bytes 1, 2, 3, 4
// give "12.3.4", followed by the four bytes as one hex word.
const char* CCUefiImageInfo::UefiFeatureID2Str(const UEFI_FEATURE_ID* id, CString& out)
{
    out.Format("%d%d.%d.%d (0x%8.8lx)", id->b[0], id->b[1], id->b[2], id->b[3],
               static_cast<unsigned long>(Le32(id->b)));
    return out;
}

const char* CCUefiImageInfo::UefiServiceReleaseID2Str(const UEFI_SERVICE_RELEASE_ID* id, CString& out)
{
    out.Format("%d%d.%d", id->b[0], id->b[1], id->b[2]);
    return out;
}

// Bits 0-15 hold the creator's PCI vendor id, bits 16-23 the vendor code; the top byte is ignored.
// With the default id, 0x0001FFFE is a known creator with vendor code 1. Use the return value, not
// out: for vendor codes above 2 it is a fixed text.
const char* CCUefiImageInfo::BiosVendorCreator2Str(unsigned int word, CString& out)
{
    out = "Creator=";
    out += (word & 0xFFFF) == MakerPciVendorId() ? "Quorvel Technology Solutions (QLT)" : "<undefined>";
    out += ", Vendor=";
    switch ((word >> 16) & 0xFF) {
    case 0:
        out += "AMI";
        break;
    case 1:
        out += "Phoenix";
        break;
    case 2:
        out += "Other";
        break;
    default:
        return "<undefined>";
    }
    return out;
}

// BCD with the day in the lowest byte and the century in the highest: 0x20210315 gives
// "15.03.2021".
const char* CCUefiImageInfo::BuildDate2Str(unsigned int date, CString& out)
{
    const unsigned b0 = date & 0xFF, b1 = (date >> 8) & 0xFF, b2 = (date >> 16) & 0xFF, b3 = date >> 24;
    out.Format("%d%d.%d%d.%d%d%d%d", Hi(b0), Lo(b0), Hi(b1), Lo(b1), Hi(b3), Lo(b3), Hi(b2), Lo(b2));
    return out;
}

// BCD with the hour in bits 16-23 and the second in the lowest byte: 0x123456 gives "12:34:56".
const char* CCUefiImageInfo::BuildTime2Str(unsigned int time, CString& out)
{
    const unsigned b0 = time & 0xFF, b1 = (time >> 8) & 0xFF, b2 = (time >> 16) & 0xFF;
    out.Format("%d%d:%d%d:%d%d", Hi(b2), Lo(b2), Hi(b1), Lo(b1), Hi(b0), Lo(b0));
    return out;
}

const char* CCUefiImageInfo::ImageType2Str(unsigned int type)
{
    static const char* const s_names[] = {"Invalid Image Type", "Flash-update",   "Archive File",
                                          "File Exchange",      "NVRAM update",   "Manufacturing",
                                          "Default-Config",     "Logo Update",    "Module update",
                                          "Flash-update Plugin"};
    // Only the low byte selects the name, so 0x101 reads like 1, "Flash-update". Codes from 10 on
    // are undefined.
    const unsigned code = type & 0xFF;
    return code < sizeof(s_names) / sizeof(s_names[0]) ? s_names[code] : "<undefined>";
}

const char* CCUefiImageInfo::CryptoAlgorithm2Str(unsigned short algorithm)
{
    static const char* const s_names[] = {"DES (56bit key length)", "3DES (Triple DES, 168bit key length)",
                                          ".SCA-85 (192bit key length)", "RSA", "Elliptic", "AES", "CRC32"};
    // Only the low four bits count; 7 to 15 have no name.
    const unsigned code = algorithm & 0xF;
    return code < sizeof(s_names) / sizeof(s_names[0]) ? s_names[code] : "<undefined>";
}

const char* CCUefiImageInfo::ImageHistory2Str(const IMAGE_HISTORY* h, CString& out)
{
    // Each helper returns a pointer into its own string. They need separate ones, since all the
    // results must still be intact when Format reads them.
    CString id, date, time;
    UINT64 raw;
    memcpy(&raw, &h->BiosID, 8);
    out.Format("ulActive=%lu, ullBiosID='%-18s' (0x%14.14llx), FeatureID=0x%8.8lx, ServiceReleaseID=0x%8.8lx, "
               "Build Date/Time='%s; %s' (date=0x%8.8lx, time=0x%8.8lx), ulImageType=%lu",
               static_cast<unsigned long>(h->ulActive), UefiBiosID2Str(&h->BiosID, id),
               static_cast<unsigned long long>(raw), static_cast<unsigned long>(h->FeatureID),
               static_cast<unsigned long>(h->ServiceReleaseID), BuildDate2Str(h->ulBuildDate, date),
               BuildTime2Str(h->ulBuildTime, time), static_cast<unsigned long>(h->ulBuildDate),
               static_cast<unsigned long>(h->ulBuildTime), static_cast<unsigned long>(h->ulImageType));
    return out;
}

const char* CCUefiImageInfo::MicrocodePatch2Str(const MICRO_CODE_PATCH* p, CString& out)
{
    out.Format("ulCpuId=0x%8.8lx, ulProcessorFlags=0x%8.8lx, ulUpdateRevision=0x%8.8lx, ulPatchSize=%lu",
               static_cast<unsigned long>(p->ulCpuId), static_cast<unsigned long>(p->ulProcessorFlags),
               static_cast<unsigned long>(p->ulUpdateRevision), static_cast<unsigned long>(p->ulPatchSize));
    return out;
}

// Returns -1, 0 or 1 by the first differing byte, version before revision. Bytes are compared as
// numbers: R1.9.0 is below R1.10.0. Byte 7 is unused and does not count.
int CCUefiImageInfo::BiosCompare(const UEFI_BIOS_ID* a, const UEFI_BIOS_ID* b)
{
    for (int i = 0; i < 7; ++i) {
        if (a->b[i] != b->b[i])
            return a->b[i] < b->b[i] ? -1 : 1;
    }
    return 0;
}

// No length is passed, so data must hold the whole record of its tag: 4 bytes for the plain
// numbers, 7 for tag 3, 8 for tag 6, 32 for tag 11 and 16 for tag 16. Known tags give a line
// ending in a newline, an unknown one a text without it.
const char* CCUefiImageInfo::ToString(uint32_t tag, PVOID data, CString& out)
{
    const UINT8* p = static_cast<const UINT8*>(data);
    CString a, b;
    switch (tag) {
    case 1:
        out.Format("BOARD_ID         = 0x%8.8lx\n", static_cast<unsigned long>(Le32(p)));
        break;
    case 2:
        out.Format("BOARD_VARIANT_ID = 0x%8.8lx\n", static_cast<unsigned long>(Le32(p)));
        break;
    case 3: {
        // The blob's record holds 7 bytes: byte 7 reads as 0.
        UEFI_BIOS_ID id = {};
        memcpy(id.b, p, 7);
        UINT64 raw;
        memcpy(&raw, id.b, 8);
        out.Format("BIOS_ID          = 0x%16.16llx '%s'\n", static_cast<unsigned long long>(raw),
                   UefiBiosID2Str(&id, a));
        break;
    }
    case 4:
        out.Format("BIOS_VENDOR      = 0x%8.8lx '%s'\n", static_cast<unsigned long>(Le32(p)),
                   BiosVendorCreator2Str(Le32(p), a));
        break;
    case 5:
        out.Format("WRITE_PROTECTION = 0x%8.8lx\n", static_cast<unsigned long>(Le32(p)));
        break;
    case 6:
        // The date is the first word and the time the second; a and b keep the two texts apart
        // until they are formatted.
        out.Format("BIOS_TIMESTAMP   = '%s; %s' (date=0x%8.8lx, time=0x%8.8lx)\n", BuildDate2Str(Le32(p), a),
                   BuildTime2Str(Le32(p + 4), b), static_cast<unsigned long>(Le32(p)),
                   static_cast<unsigned long>(Le32(p + 4)));
        break;
    case 7:
        // The record holds bytes: 0x1000000 is shown as 16384 kB.
        out.Format("FLASH_SIZE       = %ld kB\n", static_cast<long>(Le32(p) >> 10));
        break;
    case 8:
        out.Format("JEDEC_ID         = 0x%8.8lx\n", static_cast<unsigned long>(Le32(p)));
        break;
    case 9:
        out.Format("UPDATE_FILE_NAME = '%.*s'\n", static_cast<int>(strnlen(reinterpret_cast<const char*>(p), kMaxTagText)),
                   reinterpret_cast<const char*>(p));
        break;
    case 10:
        out.Format("MICROCODE_FILENAME='%.*s'\n",
                   static_cast<int>(strnlen(reinterpret_cast<const char*>(p), kMaxTagText)),
                   reinterpret_cast<const char*>(p));
        break;
    case 11: {
        IMAGE_HISTORY h;
        memcpy(&h, p, sizeof(h));
        out.Format("IMAGE_HISTORY    = %s\n", ImageHistory2Str(&h, a));
        break;
    }
    case 16: {
        MICRO_CODE_PATCH m;
        memcpy(&m, p, sizeof(m));
        out.Format("MICROCODE_PATCH  = %s\n", MicrocodePatch2Str(&m, a));
        break;
    }
    case 17: {
        UEFI_FEATURE_ID f;
        memcpy(&f, p, sizeof(f));
        out.Format("BIOS_FEATURE_ID  = %s\n", UefiFeatureID2Str(&f, a));
        break;
    }
    case 18: {
        UEFI_SERVICE_RELEASE_ID s;
        memcpy(&s, p, sizeof(s));
        out.Format("SERVICE_REL_ID   = %s\n", UefiServiceReleaseID2Str(&s, a));
        break;
    }
    default:
        g_trc.OutTV2(1, __PRETTY_FUNCTION__, "Internal", "Unknown Tag", "Tag=%d", static_cast<int>(tag));
        out.Format("<unknown>, tag=%d", static_cast<int>(tag));
        break;
    }
    return out;
}
