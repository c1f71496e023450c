/*
 * Implements byte streams with stdio-like calls, one over a heap buffer and one over a FILE. The
 * padding helpers of the base class use only those calls and so serve both kinds. Each stream owns
 * its buffer or FILE: Attach takes one over, Detach gives it up, and the destructor releases it.
 * Copying from a general stream reads it from the start and measures progress with tell, because
 * fread reports short reads differently in the two classes; afterwards the source position is
 * restored and the target moves to it too.
 */
#include "CStoreObj.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <unistd.h>

#include "CZoltTrace.h"

namespace {

// Serves as spare room in Resize, as the least follow-up read size when copying into memory, and
// as the chunk size for file copies.
const size_t kBlock = 4096;

// strerror text cut to 79 characters, as the trace lines show it.
CString ErrText(int err)
{
    CString cs(strerror(err));
    return cs.Left(79);
}

}  // namespace

// 80 blanks and the NUL; the DumpIt methods print a part of it through "%.*s" as indentation.
const char g_szMscSpaces[81] =
    "                                                                                ";

const char CStoreObj::s_sIndent[81] =
    "                                                                                ";

// Writes fill bytes until the position is a multiple of alignment: from 13 with alignment 8 it
// writes three and stops at 16. The mask works for powers of two only. An alignment of 0 or 1
// writes nothing and returns false, so false does not always mean a write error.
bool CStoreObj::PaddingBytesWrite(ULONG alignment, char fill)
{
    static const char* const s_szSig = "virtual bool CStoreObj::PaddingBytesWrite(ULONG, char)";
    g_trc.OutTV2(6, s_szSig, "Enter", "", "alignment=%lu", static_cast<unsigned long>(alignment));
    bool ret = false;
    if (alignment > 1) {
        ret = true;
        for (;;) {
            int64_t pos = tell();
            if (pos >= 0 && (static_cast<uint64_t>(pos) & (alignment - 1)) == 0)
                break;
            if (pos < 0 || fputc(static_cast<unsigned char>(fill)) == EOF) {
                g_trc.OutTV2(1, s_szSig, "Internal", "Could not write to output file", "llCurFilePos=0x%llx",
                             static_cast<unsigned long long>(pos));
                ret = false;
                break;
            }
        }
    }
    g_trc.OutTV2(6, s_szSig, "Leave", "", "ret=%s", ret ? "true" : "false");
    return ret;
}

// Skips padding up to the next multiple of alignment counted from base, and any alignment above 1
// works. At position 21 with base 8 and alignment 4, 13 % 4 is 1, so three bytes are read. count
// is increased and not reset, so the caller has to initialise it.
bool CStoreObj::PaddingBytesRead(ULONG alignment, int64_t base, ULONG& count, bool tolerant)
{
    static const char* const s_szSig = "virtual bool CStoreObj::PaddingBytesRead(ULONG, int64_t, ULONG&, bool)";
    if (alignment <= 1)
        return true;
    int64_t pos = tell();
    int64_t n = (pos - base) % static_cast<int64_t>(alignment);
    // Before base the remainder is negative: position 5 with base 8 and alignment 4 gives -3,
    // corrected to 1, and three bytes lead to 8.
    if (n < 0)
        n += alignment;
    if (n == 0)
        return true;
    for (int64_t i = alignment - n; i > 0; --i) {
        int64_t at = tell();
        int c = fgetc();
        if (c == EOF) {
            g_trc.OutTV2(2, s_szSig, "Internal", "Warning: Failed to read padding bytes", "file pos=%lu (0x%8.8lx)",
                         static_cast<unsigned long>(at), static_cast<unsigned long>(at));
            return false;
        }
        if (c != 0x00 && c != 0xFF) {
            g_trc.OutTV2(2, s_szSig, "Internal", "Warning: No padding pattern 0xFF or 0x00",
                         "file pos=%lu (0x%8.8lx), c=0x%2.2x", static_cast<unsigned long>(at),
                         static_cast<unsigned long>(at), c);
            // The strict mode fails with the foreign byte consumed. The tolerant mode puts it
            // back, so the next read starts with the first byte that is not padding. The end of
            // the stream is a failure in both modes.
            if (!tolerant)
                return false;
            ungetc(c);
            return true;
        }
        ++count;
    }
    return true;
}

// Counts from position 0, without the base that PaddingBytesRead takes. The zero test prevents a
// division by zero.
bool CStoreObj::PaddingReadsRequired(ULONG alignment)
{
    if (alignment == 0)
        return false;
    return static_cast<uint64_t>(tell()) % alignment != 0;
}

void CStoreObj::DumpIt(int indent, CString& out) const
{
    CString cs;
    cs.Format("%.*sCStoreObj(this=%p)\n", IndentClamp(indent), g_szMscSpaces, static_cast<const void*>(this));
    out += cs;
}

CStoreObjMem::CStoreObjMem() : m_pucBuf(nullptr), m_nCapacity(0), m_nSize(0), m_nPos(0) {}

// Takes ownership of mem, which must come from new[] because the destructor uses delete[]. The
// whole buffer counts as data.
CStoreObjMem::CStoreObjMem(PUCHAR mem, ULONG size) : m_pucBuf(mem), m_nCapacity(size), m_nSize(size), m_nPos(0)
{
    if (!m_pucBuf)
        m_nCapacity = m_nSize = 0;
}

// The members are set before the assignment because Resize compares the capacity and deletes the
// old buffer. If memory runs out, the copy is an empty stream.
CStoreObjMem::CStoreObjMem(const CStoreObjMem& src)
    : CStoreObj(src), m_pucBuf(nullptr), m_nCapacity(0), m_nSize(0), m_nPos(0)
{
    *this = src;
}

CStoreObjMem::~CStoreObjMem()
{
    delete[] m_pucBuf;
}

void CStoreObjMem::cleanup()
{
    delete[] m_pucBuf;
    m_pucBuf = nullptr;
    m_nCapacity = m_nSize = m_nPos = 0;
}

// Copies data and position. When the allocation fails, the target keeps its old content and
// position.
CStoreObjMem& CStoreObjMem::operator=(const CStoreObjMem& src)
{
    if (&src == this)
        return *this;
    if (Resize(src.m_nSize, false)) {
        if (src.m_nSize)
            memcpy(m_pucBuf, src.m_pucBuf, src.m_nSize);
        m_nPos = src.m_nPos;
    }
    return *this;
}

// Appends the data and rewinds to 0. Both sizes are read before Resize, which changes m_nSize and
// thereby also src.m_nSize when a stream is appended to itself. On failure nothing changes.
CStoreObjMem& CStoreObjMem::operator+=(const CStoreObjMem& src)
{
    size_t n = src.m_nSize;
    size_t old = m_nSize;
    if (n > SIZE_MAX - old || !Resize(old + n, true))
        return *this;
    // src may be this stream: its data now lies in the new buffer.
    if (n)
        memcpy(m_pucBuf + old, src.m_pucBuf, n);
    m_nPos = 0;
    return *this;
}

CStoreObj& CStoreObjMem::operator=(CStoreObj& src)
{
    if (&src == static_cast<CStoreObj*>(this))
        return *this;
    int64_t pos = src.tell();
    // The old content is given up at once, though the buffer is kept for reuse. With the size at
    // 0, Reserve has no stale bytes to copy.
    m_nSize = m_nPos = 0;
    if (src.fseek(0, SEEK_SET) == 0) {
        // One byte more than the measured size, so that a short read marks the end.
        size_t want = src.SizeGet() + 1;
        for (;;) {
            if (!Reserve(m_nSize + want)) {
                g_trc.OutTV2(1, "virtual CStoreObj& CStoreObjMem::operator=(CStoreObj&)", "Internal",
                             "allocation error", "size=%lu", static_cast<unsigned long>(m_nSize + want));
                break;
            }
            // A memory source reports short reads as 0: the progress is measured by its position.
            int64_t before = src.tell();
            src.fread(m_pucBuf + m_nSize, 1, want);
            int64_t got = src.tell() - before;
            if (got <= 0)
                break;
            m_nSize += static_cast<size_t>(got);
            // A source of 100 bytes is asked for 101 and delivers 100, so one round is enough.
            // Only a source longer than its measured size goes on to further rounds.
            if (static_cast<size_t>(got) < want)
                break;
            // Asks for as much as has been read already, so the buffer roughly doubles and large
            // sources need few reallocations.
            want = m_nSize > kBlock ? m_nSize : kBlock;
        }
    }
    if (pos >= 0) {
        src.fseek(static_cast<long>(pos), SEEK_SET);
        m_nPos = static_cast<size_t>(pos);
    }
    return *this;
}

// Grows the capacity to exactly the requested value and leaves m_nSize alone. If it fails, buffer
// and data remain as they were.
bool CStoreObjMem::Reserve(size_t capacity)
{
    if (capacity <= m_nCapacity)
        return true;
    UCHAR* p = new (std::nothrow) UCHAR[capacity];
    if (!p)
        return false;
    if (m_nSize)
        memcpy(p, m_pucBuf, m_nSize);
    delete[] m_pucBuf;
    m_pucBuf = p;
    m_nCapacity = capacity;
    return true;
}

// Sets the data size, allocating only when the capacity is too small. 5000 bytes on an empty
// stream allocate 9096, so later growth up to 9096 needs no new buffer. Bytes gained by growing
// are not initialised, and with keep false the old content is lost on reallocation. Failure
// changes nothing.
bool CStoreObjMem::Resize(size_t size, bool keep)
{
    if (size > m_nCapacity) {
        if (size > SIZE_MAX - kBlock)
            return false;
        UCHAR* p = new (std::nothrow) UCHAR[size + kBlock];
        if (!p)
            return false;
        if (keep && m_nSize)
            memcpy(p, m_pucBuf, m_nSize);
        delete[] m_pucBuf;
        m_pucBuf = p;
        m_nCapacity = size + kBlock;
    }
    m_nSize = size;
    return true;
}

bool CStoreObjMem::CopyFrom(PUCHAR mem, size_t count)
{
    // The cast selects the const overload; without it the method would call itself.
    return CopyFrom(static_cast<const uint8_t*>(mem), count);
}

bool CStoreObjMem::CopyFrom(const uint8_t* mem, size_t count)
{
    // mem must not point into this stream's own buffer, since Resize may delete that before the
    // copy.
    if (!Resize(count, false))
        return false;
    if (count)
        memcpy(m_pucBuf, mem, count);
    m_nPos = 0;
    return true;
}

// Frees the current buffer first, so mem must be a different one. It must come from new[] as its
// release is by delete[]. A null mem leaves the stream empty.
void CStoreObjMem::Attach(PUCHAR mem, size_t size)
{
    cleanup();
    if (mem) {
        m_pucBuf = mem;
        m_nCapacity = m_nSize = size;
    }
}

// The caller becomes the owner and must use delete[]. The reported capacity can exceed the amount
// of data, so ask for the size before this call clears it.
UCHAR* CStoreObjMem::Detach(size_t* capacity)
{
    UCHAR* p = m_pucBuf;
    if (capacity)
        *capacity = m_nCapacity;
    m_pucBuf = nullptr;
    m_nCapacity = m_nSize = m_nPos = 0;
    return p;
}

// Moves over whole items but reports all or nothing: with 10 bytes left, size 4 and count 3, the
// position advances by 8 and the result is 0.
size_t CStoreObjMem::skip(size_t size, size_t count)
{
    if (size == 0)
        return count;
    size_t items = BytesToRead() / size;
    if (items >= count) {
        m_nPos += size * count;
        return count;
    }
    m_nPos += size * items;
    return 0;
}

// Differs from the C function on a short read: the whole items available are copied and passed,
// yet the result is 0. Callers that need the partial amount compare tell before and after.
size_t CStoreObjMem::fread(void* buf, size_t size, size_t count)
{
    if (size == 0)
        return count;
    size_t items = BytesToRead() / size;
    size_t n = items >= count ? count : items;
    if (n)
        memcpy(buf, m_pucBuf + m_nPos, n * size);
    m_nPos += n * size;
    return n == count ? count : 0;
}

// Writes n bytes at the position; a gap behind the data (after a seek beyond it) reads as zeros.
bool CStoreObjMem::WriteAt(const void* buf, size_t n)
{
    if (n > SIZE_MAX - m_nPos)
        return false;
    size_t end = m_nPos + n;
    // Resize overwrites m_nSize, so the old end is saved for filling the gap. With 10 bytes of
    // data, position 15 and n 5, the size becomes 20, bytes 10 to 14 are zeroed and 15 to 19
    // written.
    size_t old = m_nSize;
    if (end > m_nSize && !Resize(end, true))
        return false;
    if (m_nPos > old)
        memset(m_pucBuf + old, 0, m_nPos - old);
    if (n)
        memcpy(m_pucBuf + m_nPos, buf, n);
    m_nPos = end;
    return true;
}

size_t CStoreObjMem::fwrite(const void* buf, size_t size, size_t count)
{
    // Refuses a product that would wrap around, which would otherwise write too few bytes and
    // report success.
    if (size && count > SIZE_MAX / size)
        return 0;
    return WriteAt(buf, size * count) ? count : 0;
}

int CStoreObjMem::fgetc()
{
    if (m_nPos >= m_nSize)
        return EOF;
    return m_pucBuf[m_nPos++];
}

// Steps back and stores c in the buffer, so pushing back a different value than was read changes
// the data.
int CStoreObjMem::ungetc(int c)
{
    if (!m_pucBuf || m_nPos == 0 || m_nPos > m_nSize)
        return EOF;
    m_pucBuf[--m_nPos] = static_cast<UCHAR>(c);
    return c;
}

// Success returns 1 here and 0 in the char overload, not the character written; compare the result
// with EOF only.
int CStoreObjMem::fputc(int c)
{
    UCHAR uc = static_cast<UCHAR>(c);
    return WriteAt(&uc, 1) ? 1 : EOF;
}

int CStoreObjMem::fputc(char c)
{
    return WriteAt(&c, 1) ? 0 : EOF;
}

int CStoreObjMem::fseek(long offset, int whence)
{
    // Sizes and positions stay far below 2^62, so the sums below cannot overflow.
    int64_t base = -1;
    // SEEK_SET may go beyond the data, and WriteAt fills the gap later. The other two modes must
    // stay within it. An unknown mode, or a positive offset from the end, leaves base at -1 and is
    // refused with the position unchanged.
    if (whence == SEEK_SET)
        base = 0;
    else if (whence == SEEK_CUR)
        base = static_cast<int64_t>(m_nPos);
    else if (whence == SEEK_END && offset <= 0)
        base = static_cast<int64_t>(m_nSize);
    int64_t pos = base + offset;
    bool ok = base >= 0 && pos >= 0 && (whence == SEEK_SET || pos <= static_cast<int64_t>(m_nSize));
    if (!ok) {
        errno = EINVAL;
        return -1;
    }
    m_nPos = static_cast<size_t>(pos);
    return 0;
}

void CStoreObjMem::DumpIt(int indent, CString& out) const
{
    CString cs;
    cs.Format("%.*sCStoreObjMem(this=%p)\n", IndentClamp(indent), g_szMscSpaces, static_cast<const void*>(this));
    out += cs;
}

// Writes the whole data whatever the current position; an empty stream produces an empty file.
bool CStoreObjMem::SaveTo(PCTSTR szFile) const
{
    static const char* const s_szSig = "virtual bool CStoreObjMem::SaveTo(PCTSTR) const";
    g_trc.OutTV2(6, s_szSig, "Enter", "", "szFile='%s'", szFile ? szFile : "<null>");
    FILE* fp = nullptr;
    int err = szFile ? _tfopen_s(&fp, szFile, "wb") : EINVAL;
    bool ret = false;
    if (!fp) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Could not open file", "name='%s', err=%d '%s'",
                     szFile ? szFile : "<null>", err, static_cast<const char*>(ErrText(err)));
    } else {
        ret = m_nSize == 0 || ::fwrite(m_pucBuf, 1, m_nSize, fp) == m_nSize;
        // Buffered bytes may reach the disk only at the close, so a failure here counts as a write
        // error and the incomplete file is removed.
        if (::fclose(fp) != 0)
            ret = false;
        if (!ret) {
            g_trc.OutTV2(1, s_szSig, "Internal", "Error writing data to file", "adr=%p, size=%lld",
                         static_cast<const void*>(m_pucBuf), static_cast<long long>(m_nSize));
            ::unlink(szFile);
        }
    }
    g_trc.OutTV2(6, s_szSig, "Leave", "", "ret=%s", ret ? "true" : "false");
    return ret;
}

// Discards the old content before opening the file, so each failure leaves an empty stream.
bool CStoreObjMem::LoadFrom(PCTSTR szFile)
{
    static const char* const s_szSig = "virtual bool CStoreObjMem::LoadFrom(PCTSTR)";
    cleanup();
    FILE* fp = nullptr;
    int err = szFile ? _tfopen_s(&fp, szFile, "rb") : EINVAL;
    if (!fp) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Failed to open file for reading", "name='%s', err=%d '%s'",
                     szFile ? szFile : "<null>", err, static_cast<const char*>(ErrText(err)));
        return false;
    }
    bool ret = false;
    long size = -1;
    if (::fseek(fp, 0, SEEK_END) == 0)
        size = ::ftell(fp);
    // Streams are limited to 2 GiB; a folder measures as a huge size.
    if (size < 0 || size > 0x7FFFFFFFL || ::fseek(fp, 0, SEEK_SET) != 0) {
        err = errno;
        g_trc.OutTV2(1, s_szSig, "Internal", "Could not measure file", "name='%s', err=%d '%s'", szFile, err,
                     static_cast<const char*>(ErrText(err)));
    } else if (!Resize(static_cast<size_t>(size), false)) {
        g_trc.OutTV2(1, s_szSig, "Internal", "Could not allocate buffer", "name='%s', size=%ld", szFile, size);
    } else {
        // An empty file skips the read but still passes the end-of-file test below.
        size_t got = size ? ::fread(m_pucBuf, 1, static_cast<size_t>(size), fp) : 0;
        // A file that ends before its measured size, or grows behind it, is not read whole.
        if (got != static_cast<size_t>(size) || ::fgetc(fp) != EOF) {
            err = ::ferror(fp) ? errno : 0;
            g_trc.OutTV2(1, s_szSig, "Internal", "Error reading data from file",
                         "name='%s', size=%ld, read=%lu, err=%d", szFile, size, static_cast<unsigned long>(got),
                         err);
            cleanup();
        } else {
            ret = true;
        }
    }
    ::fclose(fp);
    if (!ret)
        cleanup();
    return ret;
}

CStoreObjFile::CStoreObjFile() : m_fp(nullptr), m_nSize(0) {}

CStoreObjFile::CStoreObjFile(FILE* fp) : m_fp(fp), m_nSize(0)
{
    sizeUpdate();
}

// A failed open leaves m_fp null, and the stream calls then report failure or end of file. Without
// fRead an existing file is emptied by the "wb" mode.
CStoreObjFile::CStoreObjFile(const char* path, bool fRead) : m_fp(nullptr), m_nSize(0)
{
    if (path)
        _tfopen_s(&m_fp, path, fRead ? "rb" : "wb");
    sizeUpdate();
}

CStoreObjFile::~CStoreObjFile()
{
    cleanup();
}

void CStoreObjFile::cleanup()
{
    if (m_fp)
        ::fclose(m_fp);
    m_fp = nullptr;
    m_nSize = 0;
}

// The caller must now close the FILE; the destructor no longer does.
FILE* CStoreObjFile::Detach()
{
    FILE* fp = m_fp;
    m_fp = nullptr;
    m_nSize = 0;
    return fp;
}

// Closes the FILE held so far, so fp must not be that same one.
void CStoreObjFile::Attach(FILE* fp)
{
    cleanup();
    m_fp = fp;
    sizeUpdate();
}

// Measures by seeking to the end and back to the old position. A stream that cannot tell its
// position, such as a pipe, keeps size 0.
void CStoreObjFile::sizeUpdate()
{
    m_nSize = 0;
    if (!m_fp)
        return;
    long pos = ::ftell(m_fp);
    if (pos < 0)
        return;
    if (::fseek(m_fp, 0, SEEK_END) == 0) {
        long end = ::ftell(m_fp);
        if (end > 0)
            m_nSize = static_cast<size_t>(end);
    }
    ::fseek(m_fp, pos, SEEK_SET);
}

size_t CStoreObjFile::fread(void* buf, size_t size, size_t count)
{
    return m_fp ? ::fread(buf, size, count, m_fp) : 0;
}

size_t CStoreObjFile::fwrite(const void* buf, size_t size, size_t count)
{
    if (!m_fp)
        return 0;
    size_t n = ::fwrite(buf, size, count, m_fp);
    // Costs two seeks for each call, so large blocks are cheaper than many small ones.
    sizeUpdate();
    return n;
}

int64_t CStoreObjFile::tell()
{
    return m_fp ? ::ftell(m_fp) : -1;
}

int CStoreObjFile::feof()
{
    // Reports the end without a file, so that a loop waiting for it stops.
    return m_fp ? ::feof(m_fp) : 1;
}

int CStoreObjFile::fgetc()
{
    return m_fp ? ::fgetc(m_fp) : EOF;
}

int CStoreObjFile::ungetc(int c)
{
    return m_fp ? ::ungetc(c, m_fp) : EOF;
}

int CStoreObjFile::fputc(int c)
{
    if (!m_fp)
        return EOF;
    int r = ::fputc(c, m_fp);
    // Keeps SizeGet true for streams grown by padding without measuring the file each byte.
    if (r != EOF) {
        long pos = ::ftell(m_fp);
        if (pos > 0 && static_cast<size_t>(pos) > m_nSize)
            m_nSize = static_cast<size_t>(pos);
    }
    return r;
}

int CStoreObjFile::fseek(long offset, int whence)
{
    if (!m_fp) {
        errno = EINVAL;
        return -1;
    }
    return ::fseek(m_fp, offset, whence);
}

void CStoreObjFile::DumpIt(int indent, CString& out) const
{
    CString cs;
    cs.Format("%.*sCStoreObjFile(this=%p)\n", IndentClamp(indent), g_szMscSpaces, static_cast<const void*>(this));
    out += cs;
}

// Replaces the file content with that of src and does nothing without an open file. Errors are not
// returned: a failed write just ends the copy.
CStoreObj& CStoreObjFile::operator=(CStoreObj& src)
{
    if (!m_fp || &src == static_cast<CStoreObj*>(this))
        return *this;
    int64_t pos = src.tell();
    ::fflush(m_fp);
    // Works on the descriptor, beneath the stdio buffer, which is why the flush precedes it. It
    // does not move the file position, so the rewind is needed as well.
    if (::ftruncate(::fileno(m_fp), static_cast<off_t>(src.SizeGet())) != 0)
        g_trc.OutTV2(2, "virtual CStoreObj& CStoreObjFile::operator=(CStoreObj&)", "Internal",
                     "Could not truncate file", "errno=%d", errno);
    ::fseek(m_fp, 0, SEEK_SET);
    if (src.fseek(0, SEEK_SET) == 0) {
        UCHAR buf[kBlock];
        for (;;) {
            int64_t before = src.tell();
            src.fread(buf, 1, sizeof(buf));
            int64_t got = src.tell() - before;
            if (got <= 0)
                break;
            if (::fwrite(buf, 1, static_cast<size_t>(got), m_fp) != static_cast<size_t>(got))
                break;
            if (static_cast<size_t>(got) < sizeof(buf))
                break;
        }
    }
    ::fflush(m_fp);
    if (pos >= 0)
        src.fseek(static_cast<long>(pos), SEEK_SET);
    sizeUpdate();
    if (pos >= 0)
        ::fseek(m_fp, static_cast<long>(pos), SEEK_SET);
    return *this;
}

// Copies this file from its start to the current position of dst, which is neither rewound nor
// truncated. This file's own position is not restored.
bool CStoreObjFile::SaveTo(CStoreObj& dst)
{
    if (!m_fp)
        return false;
    UCHAR* buf = new (std::nothrow) UCHAR[kBlock];
    if (!buf)
        return false;
    bool ret = ::fseek(m_fp, 0, SEEK_SET) == 0;
    while (ret) {
        size_t got = ::fread(buf, 1, kBlock, m_fp);
        if (got && dst.fwrite(buf, 1, got) != got)
            ret = false;
        // A short read means either the end or an error, and ferror tells which. The bytes that
        // did arrive have been written to dst by then.
        if (got < kBlock) {
            if (::ferror(m_fp))
                ret = false;
            break;
        }
    }
    delete[] buf;
    return ret;
}
