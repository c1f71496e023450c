/*
 * Keeps one configuration capsule in memory and gives checked access to it. Bytes come in through
 * Load or Attach, and both hand them to Scan, which checks the head, collects the 32-bit values
 * and records where each package starts. Scan sets m_fScanned, and SizeGet and TraceInfoHeader
 * report real data only while it is set; SaveTo takes its length from SizeGet. The package entries
 * point into m_p, so cleanup drops buffer, flag and both lists together.
 */
#include "CSystemConfigurationDataCapsule.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "CZoltTrace.h"

namespace {

const uint32_t kHeadSize = sizeof(SYSTEM_CONFIGURATION_DATA_CAPSULE_HEAD_V1);
const uint32_t kPackageHeadSize = sizeof(SYSTEM_CONFIGURATION_DATA_PACKAGE_HEAD_V1);

// Puts the value together byte by byte, so p needs no alignment and the host byte order does not
// matter: 2E 01 00 00 gives 0x12E = 302. Each byte is widened before the shift, because a byte of
// 0x80 or more shifted by 24 would not fit a signed int.
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

// Scan compares this with the raw first 16 bytes of the capsule, so the integer fields must lie in
// memory as they do in the file: on a little-endian host the first one is 57 2E C3 3C.
const EFI_GUID CSystemConfigurationDataCapsule::s_CapsuleGuid = {
    0x3CC32E57, 0xE00E, 0x4273, {0xBD, 0x8E, 0x28, 0xDB, 0xC8, 0x6C, 0x6B, 0x80}};

CSystemConfigurationDataCapsule::CSystemConfigurationDataCapsule() : m_ulLoaded(0), m_fScanned(false) {}

CSystemConfigurationDataCapsule::~CSystemConfigurationDataCapsule() {}

void CSystemConfigurationDataCapsule::cleanup()
{
    m_p.reset();
    m_ulLoaded = 0;
    m_fScanned = false;
    m_values.clear();
    m_packages.clear();
}

uint32_t CSystemConfigurationDataCapsule::SizeGet() const
{
    // Only a checked head vouches for the size lying within the bytes.
    if (!m_p || !m_fScanned)
        return 0;
    return Le32(m_p.get() + 24);
}

// The capsule held before is gone even when pData is null or fails the scan. pData must not be the
// buffer already held, since cleanup frees that one first.
bool CSystemConfigurationDataCapsule::Attach(uint8_t* pData, uint32_t ulSize)
{
    cleanup();
    if (!pData)
        return false;
    m_p.reset(pData);
    m_ulLoaded = ulSize;
    if (!Scan(ulSize)) {
        cleanup();
        return false;
    }
    return true;
}

bool CSystemConfigurationDataCapsule::Load(const char* pszFilePath)
{
    static const char kSig[] = "bool CSystemConfigurationDataCapsule::Load(const char*)";
    g_trc.OutTV2(3, kSig, "Enter", "", "szFilePath='%s'", pszFilePath ? pszFilePath : "");
    cleanup();
    bool ok = false;
    FILE* fp = pszFilePath ? fopen(pszFilePath, "rb") : nullptr;
    if (!fp) {
        g_trc.OutTV2(1, kSig, "Internal", "Could not open file", "path='%s', errno=%d",
                     pszFilePath ? pszFilePath : "", errno);
    } else {
        long lSize = -1;
        if (fseek(fp, 0, SEEK_END) == 0)
            lSize = ftell(fp);
        if (lSize < 0 || fseek(fp, 0, SEEK_SET) != 0) {
            g_trc.OutTV2(1, kSig, "Internal", "fseek failed", "errno=%d", errno);
        } else if (static_cast<unsigned long>(lSize) > 0xFFFFFFFFUL) {
            g_trc.OutTV2(1, kSig, "Internal", "file too large", "size=%ld", lSize);
        } else {
            bool fAllocated = false;
            try {
                // An empty file still gets a one-byte buffer, so that Scan turns it down for its
                // size and not for a null pointer. An exception from new is caught here so that
                // fclose below is still reached.
                m_p.reset(new uint8_t[lSize ? static_cast<size_t>(lSize) : 1]);
                m_ulLoaded = static_cast<uint32_t>(lSize);
                fAllocated = true;
            } catch (const std::exception& e) {
                g_trc.OutTV2(1, kSig, "Internal", "NVRAM file data allocation failed", "%s", e.what());
            }
            if (fAllocated) {
                size_t nRead = lSize ? fread(m_p.get(), 1, static_cast<size_t>(lSize), fp) : 0;
                // A short read counts as a failure, because the rest of the buffer would be
                // uninitialised bytes.
                ok = nRead == static_cast<size_t>(lSize) && Scan(m_ulLoaded);
                if (!ok) {
                    g_trc.OutTV2(1, kSig, "Internal", "Reading or scanning the image failed", "path='%s'",
                                 pszFilePath);
                    cleanup();
                }
            }
        }
        fclose(fp);
    }
    if (!ok)
        cleanup();
    g_trc.OutTV2(3, kSig, "Leave", "", "ret=%s", ok ? "true" : "false");
    return ok;
}

bool CSystemConfigurationDataCapsule::Scan(uint32_t ulSzData)
{
    static const char kSig[] = "bool CSystemConfigurationDataCapsule::Scan(uint32_t)";
    // The old index goes first, so a scan that fails leaves SizeGet at 0 and both lists empty,
    // although the bytes stay in m_p until cleanup.
    m_fScanned = false;
    m_values.clear();
    m_packages.clear();
    bool ok = false;
    const uint8_t* p = m_p.get();
    if (!p) {
        g_trc.OutTV2(1, kSig, "Internal", "m_p == NULL", "%s", "");
    } else if (ulSzData < kHeadSize) {
        g_trc.OutTV2(1, kSig, "Internal", "ulSzData < sizeof(SYSTEM_CONFIGURATION_DATA_CAPSULE_HEAD_V1)",
                     "ulSzData=%lu", static_cast<unsigned long>(ulSzData));
    } else if (ulSzData > m_ulLoaded) {
        g_trc.OutTV2(1, kSig, "Internal", "ulSzData beyond the loaded data", "ulSzData=%lu, loaded=%lu",
                     static_cast<unsigned long>(ulSzData), static_cast<unsigned long>(m_ulLoaded));
    } else if (memcmp(p, &s_CapsuleGuid, sizeof(EFI_GUID)) != 0) {
        EFI_GUID guid;
        memcpy(&guid, p, sizeof(guid));
        CString csGuid;
        g_trc.OutTV2(1, kSig, "Internal", "invalid GUID", "CapsuleGuid=%s", CEfiGuid::Guid2Str(guid, csGuid));
    } else if (Le16(p + 28) != 1) {
        g_trc.OutTV2(1, kSig, "Internal", "invalid Header version", "HeaderVersion=%d", Le16(p + 28));
    } else {
        uint32_t ulHeaderSize = Le32(p + 16);
        uint32_t ulImageSize = Le32(p + 24);
        // From here on 114 <= ulHeaderSize <= ulImageSize <= ulSzData holds, and the loops below
        // rely on it for their reads. Bytes between ulImageSize and ulSzData are allowed and
        // ignored.
        if (ulHeaderSize < kHeadSize || ulHeaderSize > ulImageSize || ulImageSize > ulSzData) {
            g_trc.OutTV2(1, kSig, "Internal", "sizes beyond the capsule data",
                         "ulHeaderSize=%lu, ulCapsuleImageSize=%lu, ulSzData=%lu",
                         static_cast<unsigned long>(ulHeaderSize), static_cast<unsigned long>(ulImageSize),
                         static_cast<unsigned long>(ulSzData));
        } else {
            // The values fill the header behind the fixed head: a header size of 122 gives two, at
            // 114 and 118. One to three bytes left over at the end are skipped.
            for (uint32_t off = kHeadSize; off + 4 <= ulHeaderSize; off += 4)
                m_values.push_back(Le32(p + off));
            ok = true;
            // 64 bits wide, so that adding a package size taken from the data cannot wrap around
            // and pass the checks against ulImageSize.
            uint64_t off = ulHeaderSize;
            while (off < ulImageSize) {
                // The whole package head must fit before PackageSize at offset 20 is read from it.
                if (off + kPackageHeadSize > ulImageSize) {
                    g_trc.OutTV2(1, kSig, "Internal", "package head beyond the capsule",
                                 "offset=%llu, ulCapsuleImageSize=%lu", static_cast<unsigned long long>(off),
                                 static_cast<unsigned long>(ulImageSize));
                    ok = false;
                    break;
                }
                uint32_t ulPackage = Le32(p + off + 20);
                // A size below 26, even 0, counts as a bare head, so each round moves forward.
                // With a header of 114, an image of 200 and package sizes 60 and 0, off runs 114,
                // 174, 200 and two packages are found. An image of 195 would fail at 174, since
                // 174 + 26 = 200.
                uint64_t step = ulPackage > kPackageHeadSize ? ulPackage : kPackageHeadSize;
                if (off + step > ulImageSize) {
                    g_trc.OutTV2(1, kSig, "Internal", "package beyond the capsule",
                                 "offset=%llu, size=%lu, ulCapsuleImageSize=%lu",
                                 static_cast<unsigned long long>(off), static_cast<unsigned long>(ulPackage),
                                 static_cast<unsigned long>(ulImageSize));
                    ok = false;
                    break;
                }
                m_packages.push_back(reinterpret_cast<const SYSTEM_CONFIGURATION_DATA_PACKAGE_HEAD_V1*>(p + off));
                off += step;
            }
            if (!ok) {
                m_values.clear();
                m_packages.clear();
            }
        }
    }
    // Must be set before the trace below, because TraceInfoHeader gives "<NULL>" for a capsule
    // that is not scanned.
    m_fScanned = ok;
    if (ok) {
        CString csHead;
        g_trc.OutTV2(4, kSig, "Internal", "SYSTEM_CONFIGURATION_DATA_PACKAGE_HEAD_V1", "%s",
                     TraceInfoHeader(csHead));
    }
    g_trc.OutTV2(3, kSig, "Leave", "", "ret=%s, m_packages.size()=%ld", ok ? "true" : "false",
                 static_cast<long>(m_packages.size()));
    return ok;
}

bool CSystemConfigurationDataCapsule::SaveTo(const char* pszFilePath) const
{
    static const char kSig[] = "bool CSystemConfigurationDataCapsule::SaveTo(const char*)";
    uint32_t ulSize = SizeGet();
    if (!ulSize) {
        g_trc.OutTV2(1, kSig, "Internal", "no capsule loaded", "szPath='%s'", pszFilePath ? pszFilePath : "");
        return false;
    }
    FILE* fp = pszFilePath ? fopen(pszFilePath, "wb") : nullptr;
    if (!fp) {
        g_trc.OutTV2(1, kSig, "Internal", "Could not open file for writing", "szPath='%s', err=%d",
                     pszFilePath ? pszFilePath : "", errno);
        return false;
    }
    // Writes the size stated in the capsule head, not m_ulLoaded: of 1000 loaded bytes with an
    // image size of 900, the last 100 are left out.
    bool ok = fwrite(m_p.get(), 1, ulSize, fp) == ulSize;
    // Buffered bytes may be written out only on closing, so a failed fclose also means a failed
    // save.
    if (fclose(fp) != 0)
        ok = false;
    if (!ok)
        g_trc.OutTV2(1, kSig, "Internal", "Could not write file", "Size=%lu", static_cast<unsigned long>(ulSize));
    return ok;
}

const char* CSystemConfigurationDataCapsule::TraceInfoHeader(CString& csOut) const
{
    if (!m_p || !m_fScanned) {
        csOut = "<NULL>";
        return csOut;
    }
    const uint8_t* p = m_p.get();
    // Offsets follow the packed head: the version bytes start at 94 behind 64 reserved bytes, 97
    // is reserved, and four 32-bit fields run from 98 to the end at 114. A successful Scan has
    // made sure that all of them are present.
    csOut.Format("ulHeaderSize=%lu, ulFlags=%lu, ulCapsuleImageSize=%lu\nusHeaderVersion=%u, "
                 "ucBiosMajorVersion=%u\nucBiosMinorVersion=%u, ucBiosHotfixVersion=%u\nulBoardID=%lu, "
                 "ulBoardVariantID=%lu, ulMinimumBiosVersion=%lu, ulMaximumBiosVersion=%lu",
                 static_cast<unsigned long>(Le32(p + 16)), static_cast<unsigned long>(Le32(p + 20)),
                 static_cast<unsigned long>(Le32(p + 24)), static_cast<unsigned>(Le16(p + 28)),
                 static_cast<unsigned>(p[94]), static_cast<unsigned>(p[95]), static_cast<unsigned>(p[96]),
                 static_cast<unsigned long>(Le32(p + 98)), static_cast<unsigned long>(Le32(p + 102)),
                 static_cast<unsigned long>(Le32(p + 106)), static_cast<unsigned long>(Le32(p + 110)));
    return csOut;
}
