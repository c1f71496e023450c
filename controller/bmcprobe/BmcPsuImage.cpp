/*
 * Chooses the firmware file for a power supply from the current folder. ReadFirmwareImage builds a
 * wildcard pattern from the model name, walks the matches with _findfirst and _findnext, loads
 * each file whole and keeps the first whose header fits the model and hardware revision. The
 * directory search reports through errno, and ENOENT is how the end of the list is told from a
 * real error. A handle from _findfirst is a pointer in a long and has to go back through
 * _findclose.
 */
#include "BmcPsuImage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <new>
#include <sys/stat.h>

#include "BmcOutput.h"

namespace {
const size_t kModelChars = 12;
// The smallest file considered is 33 bytes; the header of a shorter one is never read.
const uint64_t kHeaderAndOneByte = sizeof(FirmwareImageHeader) + 1;

struct FIND_HANDLE {
    char* pszPattern;
    DIR* pDir;
};

// Also takes a half-built handle from _findfirst, which is why the directory may still be null.
void Release(FIND_HANDLE* h)
{
    delete[] h->pszPattern;
    if (h->pDir != nullptr)
        closedir(h->pDir);
    delete h;
}

// Compares two characters only, so it also works on the header's revision field, which has no
// terminator. Returns the position in the order list, or -1 for an unlisted code.
int OrderIndex(const char* code)
{
    int found = -1;
    for (int i = 0; sHWRevisionOrder[i] != nullptr; ++i)
        if (code[0] == sHWRevisionOrder[i][0] && code[0] != 0 && code[1] == sHWRevisionOrder[i][1])
            found = i;
    return found;
}
}  // namespace

// The position is the rank, so the order of entries decides compatibility: "S6" is 6, "00" is 7
// and "10" is 17.
const char* const sHWRevisionOrder[] = {"S0", "S1", "S2", "S3", "S4", "S5", "S6", "00", "01",   "02",
                                        "03", "04", "05", "06", "07", "08", "09", "10", nullptr};

char* sCompress(char* out, const char* in)
{
    size_t n = 0;
    // Lower-case letters, blanks and punctuation are dropped without counting towards the limit:
    // "AB-12 c3" becomes "AB123".
    for (const char* p = in; *p != 0 && n < kModelChars; ++p)
        if ((*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))
            out[n++] = *p;
    out[n] = 0;
    return out;
}

const char* FirmwareImageHeader::sModelName() const
{
    // The header field fills all 12 bytes without a terminator, so it is copied to add one and to
    // cut the padding blanks.
    static char s_sz[kModelChars + 1];
    memcpy(s_sz, acModelName, kModelChars);
    s_sz[kModelChars] = 0;
    for (size_t n = strlen(s_sz); n > 0 && s_sz[n - 1] == ' '; --n)
        s_sz[n - 1] = 0;
    return s_sz;
}

const char* FirmwareImageHeader::sCompressedModelName() const
{
    static char s_sz[kModelChars + 1];
    return sCompress(s_sz, sModelName());
}

const char* FirmwareImageHeader::sHWRevision() const
{
    static char s_sz[3];
    s_sz[0] = acHWRevision[0];
    s_sz[1] = acHWRevision[1];
    s_sz[2] = 0;
    return s_sz;
}

const char* FirmwareImageHeader::sFW_REVISION() const
{
    static char s_sz[16];
    snprintf(s_sz, sizeof(s_sz), "%02u.%02u.%02u", bMajorFW, bPrimaryFW, bSecondaryFW);
    return s_sz;
}

void FirmwareImageHeader::Dump() const
{
    printf("    FirmwareImageHeader:\n");
    printf("      CRC          = 0x%04X\n", CRC());
    printf("      FreeToUse    = 0x%02X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X\n", abFreeToUse[0],
           abFreeToUse[1], abFreeToUse[2], abFreeToUse[3], abFreeToUse[4], abFreeToUse[5], abFreeToUse[6],
           abFreeToUse[7]);
    char model[kModelChars + 1];
    snprintf(model, sizeof(model), "%s", sModelName());
    printf("      ModelName    = \"%s\"->\"%s\"\n", model, sCompressedModelName());
    printf("      UpdateRegion = %u\n", bUpdateRegion);
    printf("      MajorFW      = %02u\n", bMajorFW);
    printf("      PrimaryFW    = %02u\n", bPrimaryFW);
    printf("      SecondaryFW  = %02u\n", bSecondaryFW);
    printf("      HWRevision   = '%c%c'\n", acHWRevision[0], acHWRevision[1]);
    printf("      BlockSize    = %u = 0x%04X\n", BlockSize(), BlockSize());
    printf("      WriteDelay   = %u ms\n", WriteDelay());
    printf("     [FW_REVISION  = %s]\n", sFW_REVISION());
}

bool CFirmwareImage::HWRevisionCompatible(const char* hwRevision) const
{
    if (m_pData == nullptr || hwRevision == nullptr || hwRevision[0] == 0)
        return false;
    const int psu = OrderIndex(hwRevision), image = OrderIndex(Header()->acHWRevision);
    // An image fits a supply of the same or a later revision. Image "03" (10) fits supply "05"
    // (12) but not "S4" (4); an unlisted code on either side never fits.
    return psu >= 0 && image >= 0 && image <= psu;
}

unsigned short CFirmwareImage::ReadFirmwareImage(unsigned short kind, const char* modelName, const char* hwRevision,
                                                 unsigned short force)
{
    // Set again only on acceptance, so a size other than 0 is the sign of a usable image. The data
    // buffer alone is not, as it may hold a rejected file.
    m_qwImageSize = 0;
    char compressed[kModelChars + 1];
    sCompress(compressed, modelName != nullptr ? modelName : "");
    // Three bytes of the compressed name, its terminator included when it is shorter.
    char prefix[4] = {};
    memcpy(prefix, compressed, 3);
    char pattern[32];
    snprintf(pattern, sizeof(pattern), kind == 0 ? "PSU_%s" : "%s", prefix);
    // For the compressed name "ABC123" and kind 0 the pattern becomes "PSU_ABC*.bin"; the full
    // name is compared later, against the header.
    if (strlen(prefix) == 3)
        strncat(pattern, "*.bin", sizeof(pattern) - strlen(pattern) - 1);
    printf("  Searching firmware image file \"%s\" for ModelName = \"%s\"->\"%s\" and HWRevision = \"%s\" ...\n",
           pattern, modelName, compressed, hwRevision);
    _finddata_t entry;
    const long handle = _findfirst(pattern, &entry);
    if (handle == -1) {
        printf("  WARNING: Cannot find any firmware image file \"%s\" (errno = %u)\n\n", pattern,
               static_cast<unsigned>(errno));
        return 1;
    }
    unsigned short result = 0;
    for (;;) {
        const uint32_t size32 = static_cast<uint32_t>(entry.size);
        dprintf("  Checking firmware image file \"%s\" (Size = %u)\n", entry.name, size32);
        snprintf(m_szFileName, sizeof(m_szFileName), "%s", entry.name);
        // Frees the candidate rejected in the previous round before the next is loaded.
        delete[] m_pData;
        m_pData = new (std::nothrow) unsigned char[entry.size > 0 ? entry.size : 1];
        if (m_pData == nullptr) {
            printf("  ERROR: Memory allocation failed\n");
            result = 2;
            break;
        }
        FILE* file = fopen(m_szFileName, "rb");
        if (file == nullptr) {
            printf("  ERROR: Cannot open file \"%s\" (errno = %u, err = %u)\n", m_szFileName,
                   static_cast<unsigned>(errno), 1u);
            result = 3;
            break;
        }
        const size_t got = fread(m_pData, 1, entry.size, file);
        dprintf("    ReadSize = %u, feof = %d, ferror = %d, errno = %u\n", static_cast<unsigned>(got), feof(file),
                ferror(file), static_cast<unsigned>(errno));
        fclose(file);
        // A file that cannot be read in full ends the whole search, not just this candidate.
        if (got != entry.size) {
            printf("  ERROR: Read %u bytes from file \"%s\" failed\n", size32, m_szFileName);
            result = 4;
            break;
        }
        if (entry.size >= kHeaderAndOneByte) {
            const bool same = strcmp(Header()->sCompressedModelName(), compressed) == 0;
            // Force sets aside the revision check only; the model name has to match in any case.
            if (same && (HWRevisionCompatible(hwRevision) || force != 0)) {
                m_qwImageSize = entry.size;
                printf("  Found firmware image file \"%s\" (Size = %u):\n", m_szFileName, size32);
                Header()->Dump();
                result = 0;
                break;
            }
            if (Deb)
                Header()->Dump();
        }
        if (_findnext(handle, &entry) != 0) {
            if (errno == ENOENT) {
                printf("  WARNING: No firmware image file \"%s\" found for ModelName = \"%s\"->\"%s\" and HWRevision "
                       "= \"%s\"\n",
                       pattern, modelName, compressed, hwRevision);
                result = 5;
            } else {
                printf("  ERROR: findnext failed (errno = %u)\n", static_cast<unsigned>(errno));
                result = 6;
            }
            break;
        }
    }
    // Every way out of the loop leads here, so the handle is released exactly once.
    _findclose(handle);
    printf("\n");
    return result;
}

int match(const char* name, const char* pattern)
{
    if (name == nullptr || pattern == nullptr)
        return -1;
    for (;;) {
        if (*pattern == '*') {
            ++pattern;
            // For "PSU_ABC7.bin" against "PSU_ABC*.bin" this skips the 7 and stops at the dot, and
            // the rest is compared literally. With '*' last in the pattern it runs to the end of
            // the name, which matches.
            while (*name != 0 && *name != *pattern)
                ++name;
        }
        if (*name != *pattern)
            return -1;
        // Both characters are equal at this point, so a zero means both texts ended together.
        if (*name == 0)
            return 0;
        ++name;
        ++pattern;
    }
}

long _findfirst(const char* pattern, _finddata_t* data)
{
    // Cleared first because errno being 0 at the end is what marks success.
    errno = 0;
    if (data == nullptr || pattern == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (*pattern == 0) {
        errno = ENOENT;
        return -1;
    }
    FIND_HANDLE* h = new (std::nothrow) FIND_HANDLE{nullptr, nullptr};
    if (h != nullptr)
        h->pszPattern = new (std::nothrow) char[strlen(pattern) + 1];
    if (h == nullptr || h->pszPattern == nullptr) {
        if (h != nullptr)
            Release(h);
        errno = ENOMEM;
        return -1;
    }
    strcpy(h->pszPattern, pattern);
    h->pDir = opendir(".");
    if (h->pDir != nullptr && _findnext(reinterpret_cast<long>(h), data) != 0)
        errno = ENOENT;
    if (errno == 0)
        return reinterpret_cast<long>(h);
    // Releasing the handle may change errno, so the reason is kept across it.
    const int saved = errno;
    Release(h);
    errno = saved;
    return -1;
}

int _findnext(long handle, _finddata_t* data)
{
    FIND_HANDLE* h = reinterpret_cast<FIND_HANDLE*>(handle);
    if (handle == -1 || handle == 0 || data == nullptr || h->pszPattern == nullptr || h->pDir == nullptr) {
        errno = EINVAL;
        return -1;
    }
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        const dirent* e = readdir(h->pDir);
        if (e == nullptr)
            break;
        if (match(e->d_name, h->pszPattern) != 0)
            continue;
        struct stat st;
        // The bare name is enough because the search runs in the current folder. A failure here
        // ends the call with the errno of stat.
        if (stat(e->d_name, &st) != 0)
            return -1;
        data->attrib = S_ISDIR(st.st_mode) ? _A_SUBDIR : 0;
        data->time_create = st.st_ctime;
        data->time_access = st.st_atime;
        data->time_write = st.st_mtime;
        data->size = static_cast<uint64_t>(st.st_size);
        snprintf(data->name, sizeof(data->name), "%s", e->d_name);
        return 0;
    }
    if (errno == 0)
        errno = ENOENT;
    return -1;
}

int _findclose(long handle)
{
    if (handle != -1 && handle != 0)
        Release(reinterpret_cast<FIND_HANDLE*>(handle));
    return 0;
}
