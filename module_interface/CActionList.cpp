/*
 * Builds a printf-style string in a buffer that grows after a trial run until the text fits.
 */
#include "CActionList.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

std::string string_format(const char* pszFormat, ...)
{
    if (pszFormat == nullptr) {
        return std::string();
    }
    // A formatter that keeps failing must not grow the buffer without end.
    static const size_t s_nMaxSize = size_t(1) << 26;
    size_t nSize = 2 * strlen(pszFormat);
    if (nSize == 0) {
        nSize = 1;
    }
    std::vector<char> buf;
    while (nSize <= s_nMaxSize) {
        buf.resize(nSize);
        // vsnprintf leaves the argument list used up, so each pass has to start it afresh.
        va_list args;
        va_start(args, pszFormat);
        int nRet = vsnprintf(buf.data(), nSize, pszFormat, args);
        va_end(args);
        if (nRet < 0) {
            nSize *= 2;
        } else if (static_cast<size_t>(nRet) < nSize) {
            return std::string(buf.data(), static_cast<size_t>(nRet));
        } else {
            // The returned length leaves out the NUL: a text of 10 characters needs 11 bytes.
            nSize = static_cast<size_t>(nRet) + 1;
        }
    }
    return std::string();
}
