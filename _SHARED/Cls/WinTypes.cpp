/*
 * Builds the Windows-style string, formatting, file and time calls on the C library. Null pointers
 * are tolerated throughout: comparisons take null as an empty string, and the in-place string
 * functions return it unchanged. Case folding differs: _tcsicmp folds ASCII letters only, the
 * others go by the C locale.
 */
#include "WinTypes.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace {
int FoldUpper(char c)
{
    // Bytes from 0x80 up turn negative, so _tcsicmp sorts them before ASCII: 0x80 counts as -128.
    int v = static_cast<signed char>(c);
    return (v >= 'a' && v <= 'z') ? v - ('a' - 'A') : v;
}
}

int _tcsicmp(const char* a, const char* b)
{
    if (!a) a = "";
    if (!b) b = "";
    for (;; ++a, ++b) {
        int ca = FoldUpper(*a);
        int cb = FoldUpper(*b);
        // Testing cb alone is enough, since equal characters reach their terminators together.
        if (ca != cb || cb == 0) return ca - cb;
    }
}

int stricmp(const char* a, const char* b)
{
    if (!a) a = "";
    if (!b) b = "";
    for (;; ++a, ++b) {
        int ca = tolower(static_cast<unsigned char>(*a));
        int cb = tolower(static_cast<unsigned char>(*b));
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

char* strupr(char* s)
{
    if (s)
        for (char* p = s; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
    return s;
}

char* strlwr(char* s)
{
    if (s)
        for (char* p = s; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return s;
}

char* strrev(char* s)
{
    if (s) {
        size_t n = strlen(s);
        // j is one past the right-hand character. For "abc" the first and last are swapped, then
        // i=1, j=2 ends the loop; an empty string never enters it.
        for (size_t i = 0, j = n; i + 1 < j; ++i, --j) {
            char c = s[i];
            s[i] = s[j - 1];
            s[j - 1] = c;
        }
    }
    return s;
}

int memcpy_s(void* dst, unsigned dstSize, const void* src, unsigned count)
{
    unsigned n = count < dstSize ? count : dstSize;
    if (dst && src && n) memmove(dst, src, n);
    return 0;
}

int sprintf_s(char* buf, unsigned size, const char* fmt, ...)
{
    if (!buf || size == 0 || !fmt) return 0;
    va_list ap;
    va_start(ap, fmt);
    int r = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    if (r < 0) {
        buf[0] = '\0';
        return 0;
    }
    // Returns the length stored, not the length wanted: "abcdef" into 4 bytes leaves "abc" and
    // gives 3.
    return static_cast<unsigned>(r) < size ? r : static_cast<int>(size - 1);
}

int swprintf_s(wchar_t* buf, unsigned size, const wchar_t* fmt, ...)
{
    if (!buf || size == 0 || !fmt) return -1;
    va_list ap;
    va_start(ap, fmt);
    int r = vswprintf(buf, size, fmt, ap);
    va_end(ap);
    return r;
}

int _tfopen_s(FILE** pf, const char* path, const char* mode)
{
    if (!pf) return EINVAL;
    *pf = nullptr;
    if (!path || !mode) return EINVAL;
    *pf = fopen(path, mode);
    return *pf ? 0 : errno;
}

int localtime_s(struct tm* out, const time_t* t)
{
    if (!out || !t) return EINVAL;
    if (!localtime_r(t, out)) return EINVAL;
    return 0;
}

uint32_t _ftelli64(FILE* f)
{
    return static_cast<uint32_t>(ftell(f));
}

int _fseeki64(FILE* f, unsigned long offset, int whence)
{
    // Going through 32 bits keeps backward seeks working: 0xFFFFFFFC becomes -4.
    return fseek(f, static_cast<long>(static_cast<int32_t>(static_cast<uint32_t>(offset))), whence);
}
