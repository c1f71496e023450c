/*
 * Keeps a byte buffer from new[] together with its size and a flag that says whether the contents
 * count, and moves it between memory, files and stores. An empty image can be valid, so callers
 * have to ask the flag and not the size. Methods that bring in new contents release the old buffer
 * through cleanup(), which also clears the flag; both Save methods refuse to write until it is set
 * again. Load, Assign and realloc leave an empty, invalid image when they fail.
 */
#include "CBinaryImage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

#include "CZoltTrace.h"

namespace {

const char kSig[] = "CBinaryImage";

// The system text of an error number, at most 79 characters.
CString ErrorText(int err)
{
    CString cs;
    cs.Format("%.79s", strerror(err));
    return cs;
}

}  // namespace

CBinaryImage::CBinaryImage() : m_pData(nullptr), m_ulSize(0), m_fValid(false) {}

// The default constructor runs first, because the assignment calls cleanup(), which would
// otherwise delete an uninitialised pointer.
CBinaryImage::CBinaryImage(const CBinaryImage& other) : CBinaryImage() { *this = other; }

CBinaryImage::~CBinaryImage() { cleanup(); }

CBinaryImage& CBinaryImage::operator=(const CBinaryImage& other)
{
    // Without this test cleanup() would free the very buffer that is to be copied.
    if (&other == this)
        return *this;
    cleanup();
    if (other.m_pData)
        Assign(other.m_pData, other.m_ulSize);
    // A failed copy leaves no data although the source has a size, and so ends up not valid. An
    // empty valid source without a buffer stays valid.
    m_fValid = other.m_fValid && (m_pData || other.m_ulSize == 0);
    return *this;
}

void CBinaryImage::cleanup()
{
    delete[] m_pData;
    m_pData = nullptr;
    m_ulSize = 0;
    m_fValid = false;
}

bool CBinaryImage::Load(PCTSTR szFile)
{
    g_trc.OutTV2(6, kSig, "Enter", "", "szFile='%s'", szFile ? szFile : "<null>");
    cleanup();
    FILE* fp = nullptr;
    const int err = szFile ? _tfopen_s(&fp, szFile, "rb") : EINVAL;
    if (!fp) {
        g_trc.OutTV2(1, kSig, "Internal", "Failed to open file for reading", "name='%s', err=%d '%s'",
                     szFile ? szFile : "<null>", err, static_cast<const char*>(ErrorText(err)));
        return false;
    }
    bool ret = false;
    long length = -1;
    if (fseek(fp, 0, SEEK_END) == 0)
        length = ftell(fp);
    // The size is kept in 32 bits: a file of 4294967295 bytes is still accepted, one byte more is
    // refused. A failed ftell gives -1 and stops here too.
    if (length >= 0 && static_cast<unsigned long>(length) <= UINT32_MAX && fseek(fp, 0, SEEK_SET) == 0) {
        const uint32_t size = static_cast<uint32_t>(length);
        uint8_t* data = new (std::nothrow) uint8_t[size ? size : 1];
        // The file is read as one item, so a short read returns 0 and fails. An empty file has to
        // skip fread, which would return 0 for it as well.
        if (data && (size == 0 || fread(data, size, 1, fp) == 1)) {
            m_pData = data;
            m_ulSize = size;
            m_fValid = true;
            ret = true;
        } else {
            delete[] data;
        }
    }
    fclose(fp);
    if (!ret)
        g_trc.OutTV2(1, kSig, "Internal", "Failed to load data", "name='%s', length=%ld", szFile, length);
    g_trc.OutTV2(6, kSig, "Leave", "", "ret=%s, size=%lu", MscBoolStr(ret), static_cast<unsigned long>(m_ulSize));
    return ret;
}

bool CBinaryImage::Save(PCTSTR szFile) const
{
    if (!m_fValid) {
        g_trc.OutTV2(1, kSig, "Internal", "There is no valid data to save", "%s", "");
        return false;
    }
    FILE* fp = nullptr;
    const int err = szFile ? _tfopen_s(&fp, szFile, "wb") : EINVAL;
    if (!fp) {
        g_trc.OutTV2(1, kSig, "Internal", "Failed to open file for writing", "name='%s', err=%d '%s'",
                     szFile ? szFile : "<null>", err, static_cast<const char*>(ErrorText(err)));
        return false;
    }
    struct stat st;
    // Asked while the stream is still open, since the answer is needed after fclose.
    const bool fRegular = fstat(fileno(fp), &st) == 0 && S_ISREG(st.st_mode);
    bool ret = m_ulSize == 0 || fwrite(m_pData, m_ulSize, 1, fp) == 1;
    // Buffered bytes may reach the disk only now, so a full disk can first show here.
    if (fclose(fp) != 0)
        ret = false;
    if (!ret) {
        g_trc.OutTV2(1, kSig, "Internal", "Failed to save file data", "name='%s', size=%lu", szFile,
                     static_cast<unsigned long>(m_ulSize));
        // A partly written file is worse than none; a device or pipe is left alone.
        if (fRegular)
            unlink(szFile);
    }
    return ret;
}

bool CBinaryImage::Save(CStoreObj& store) const
{
    if (!m_fValid) {
        g_trc.OutTV2(1, kSig, "Internal", "There is no valid data to save", "%s", "");
        return false;
    }
    if (m_ulSize && store.fwrite(m_pData, m_ulSize, 1) != 1) {
        g_trc.OutTV2(1, kSig, "Internal", "Failed to save file data", "size=%lu", static_cast<unsigned long>(m_ulSize));
        return false;
    }
    return true;
}

// Null data with a size gives a buffer of zeros.
bool CBinaryImage::Assign(uint8_t* data, uint32_t size)
{
    // The copy is made before cleanup(), so data may point into the buffer held now, as in
    // Assign(DataGet() + 16, SizeGet() - 16).
    uint8_t* copy = new (std::nothrow) uint8_t[size ? size : 1];
    if (!copy) {
        g_trc.OutTV2(1, kSig, "Exception", "Memory allocation error", "size=%lu", static_cast<unsigned long>(size));
        cleanup();
        return false;
    }
    if (size && data)
        memcpy(copy, data, size);
    else if (size)
        memset(copy, 0, size);
    cleanup();
    m_pData = copy;
    m_ulSize = size;
    m_fValid = true;
    return true;
}

// Nothing is copied, and the old buffer is freed first, so data must not be the buffer this object
// already holds. Null gives a valid image of size 0, whatever size says.
void CBinaryImage::Attach(uint8_t* data, uint32_t size)
{
    cleanup();
    m_pData = data;
    m_ulSize = data ? size : 0;
    m_fValid = true;
}

uint8_t* CBinaryImage::Detach()
{
    uint8_t* p = m_fValid ? m_pData : nullptr;
    // The caller gets null in this case, so the buffer has to be freed here or nobody would do it.
    if (!m_fValid)
        delete[] m_pData;
    m_pData = nullptr;
    m_ulSize = 0;
    m_fValid = false;
    return p;
}

bool CBinaryImage::realloc(uint32_t size, bool fKeep)
{
    uint8_t* p = new (std::nothrow) uint8_t[size ? size : 1];
    if (!p) {
        g_trc.OutTV2(1, kSig, "Exception", "Memory allocation error", "size=%lu", static_cast<unsigned long>(size));
        cleanup();
        return false;
    }
    // Growing from 10 to 16 bytes copies bytes 0 to 9 and leaves 10 to 15 uninitialised; shrinking
    // drops the tail. Without fKeep no byte has a defined value.
    if (fKeep && m_pData)
        memcpy(p, m_pData, size < m_ulSize ? size : m_ulSize);
    cleanup();
    m_pData = p;
    m_ulSize = size;
    m_fValid = true;
    return true;
}
