/*
 * Holds the trace switch with its printing helpers, and opens files that may lie beside the
 * program. SetDeb derives Deb from the process command line; dprintf and dumphex stay silent while
 * Deb is 0, so SetDeb has to run before the first trace. fopenex and fopenexx try the same two
 * places in opposite order, both by way of fopenhome.
 */
#include "BmcOutput.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

unsigned short Deb = 0;
unsigned short FRUIgnoreChecksum = 0;
unsigned short GRet = 0;
char sDisplay[200];
char sTitle[50] = "IPMI (Intelligent Platform Management) Tool V" BMCPROBE_VERSION;

namespace {
const size_t kCmdlineMax = 65536;
const size_t kExePathRoom = 1024 * 1024;
const char kDebugWord[] = "-debug";
}  // namespace

// Compares raw bytes because the kernel separates arguments with NUL, where a string search would
// stop. A match inside a longer argument counts too, and an image shorter than the word gives 0.
unsigned short DebFromCmdline(const char* pImage, size_t nLength)
{
    const size_t nWord = sizeof(kDebugWord) - 1;
    for (size_t i = 0; i + nWord <= nLength; ++i)
        if (memcmp(pImage + i, kDebugWord, nWord) == 0)
            return 1;
    return 0;
}

void SetDeb()
{
    // Cleared first, so a failed open or allocation leaves the trace off.
    Deb = 0;
    FILE* f = fopen("/proc/self/cmdline", "rb");
    if (f == nullptr)
        return;
    char* pBuf = static_cast<char*>(calloc(kCmdlineMax, 1));
    if (pBuf != nullptr) {
        size_t n = fread(pBuf, 1, kCmdlineMax, f);
        Deb = DebFromCmdline(pBuf, n);
        free(pBuf);
    }
    fclose(f);
}

int dprintf(const char* pszFormat, ...)
{
    if (!Deb)
        return 0;
    va_list args;
    va_start(args, pszFormat);
    int n = vprintf(pszFormat, args);
    va_end(args);
    // Flushed per call, so trace text isn't held back in the stdout buffer.
    fflush(stdout);
    return n;
}

// Prints 16 bytes a row with the offset in decimal and hex. For 20 bytes the second row starts at
// 16 and holds four values, then twelve blank triples that keep the character column aligned.
void dumphex(const void* pData, size_t nLength)
{
    if (!Deb)
        return;
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    dprintf("                0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F 0123456789ABCDEF\n");
    for (size_t row = 0; row < nLength; row += 16) {
        // Even with a 20-digit offset a row takes 104 characters, so the appends below stay inside
        // the buffer.
        char szLine[128];
        int at = snprintf(szLine, sizeof(szLine), "  %6lu %05lX", static_cast<unsigned long>(row),
                          static_cast<unsigned long>(row));
        for (size_t col = 0; col < 16; ++col) {
            if (row + col < nLength)
                at += snprintf(szLine + at, sizeof(szLine) - at, " %02X", p[row + col]);
            else
                at += snprintf(szLine + at, sizeof(szLine) - at, "   ");
        }
        szLine[at++] = ' ';
        for (size_t col = 0; col < 16 && row + col < nLength; ++col) {
            unsigned char c = p[row + col];
            szLine[at++] = (c >= 32 && c <= 126) ? static_cast<char>(c) : '.';
        }
        szLine[at] = '\0';
        dprintf("%s\n", szLine);
    }
}

// Only the base name of the path is used: "/tmp/a.bin" with the program in /opt/x opens
// /opt/x/a.bin. If the program's own path can't be read, the current directory stands in.
FILE* fopenhome(const char* pszPath, const char* pszMode)
{
    if (pszPath == nullptr)
        return nullptr;
    char* pExe = static_cast<char*>(calloc(kExePathRoom, 1));
    if (pExe == nullptr)
        return nullptr;
    ssize_t n = readlink("/proc/self/exe", pExe, kExePathRoom - 1);
    // readlink writes no terminator, so the string is built from the returned length.
    std::string sDir = n > 0 ? std::string(pExe, static_cast<size_t>(n)) : std::string();
    free(pExe);
    size_t slash = sDir.rfind('/');
    sDir = slash == std::string::npos ? std::string(".") : sDir.substr(0, slash);
    const char* pszBase = strrchr(pszPath, '/');
    pszBase = pszBase != nullptr ? pszBase + 1 : pszPath;
    return fopen((sDir + "/" + pszBase).c_str(), pszMode);
}

FILE* fopenex(const char* pszPath, const char* pszMode)
{
    FILE* f = pszPath != nullptr ? fopen(pszPath, pszMode) : nullptr;
    return f != nullptr ? f : fopenhome(pszPath, pszMode);
}

FILE* fopenexx(const char* pszPath, const char* pszMode)
{
    FILE* f = fopenhome(pszPath, pszMode);
    return f != nullptr || pszPath == nullptr ? f : fopen(pszPath, pszMode);
}
