/*
 * Reads files, folders, symbolic links and regular-expression matches into strings and lists that
 * the caller owns, and trims text. The helpers share no state and need no order of calls;
 * GetLineFromFile is built on ReadFile and the two trim functions on InSet. ReadFile and
 * GetDirectoryContent append to the list they are given, while the other readers replace their
 * output, and do so only once the read has worked.
 */
#include "InventoryFiles.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "CDebug.h"

CDataStream::CDataStream(const void* source, size_t count)
{
    m_Bytes.reserve(32);
    // A null source gives an empty stream, whatever count says.
    if (source)
        m_Bytes.assign(static_cast<const uint8_t*>(source), static_cast<const uint8_t*>(source) + count);
}

void CDataStream::WriteAt(size_t offset, const void* source, size_t count)
{
    if (!source)
        return;
    // The buffer grows but never shrinks here: 2 bytes written at offset 6 of a 4-byte stream make
    // it 8 long with bytes 4 and 5 zero, while a write inside the present size keeps the tail.
    if (m_Bytes.size() < offset + count)
        m_Bytes.resize(offset + count, 0);
    // An empty vector may return a null data(), which memcpy does not allow even for zero bytes.
    if (count)
        memcpy(m_Bytes.data() + offset, source, count);
}

bool CDataStream::ReadFromFile(const std::string& path, CDataStream& destination)
{
    if (path.empty())
        JTX_TRACE(1, "\nCDataStream::ReadFromFile() : Argument file path is empty!");
    try {
        std::ifstream in;
        // With failbit in the mask a failed open() throws, so an empty or missing path ends in the
        // catch block below. Once the file is open, only badbit is left to throw.
        in.exceptions(std::ifstream::failbit | std::ifstream::badbit);
        in.open(path, std::ios::binary);
        in.exceptions(std::ifstream::badbit);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Swapping after the complete read is what keeps destination unchanged when an exception
        // cuts the read short.
        destination.m_Bytes.swap(bytes);
        JTX_TRACE(4, "\nCDataStream::ReadFromFile() : Read %u bytes.", static_cast<unsigned>(destination.Size()));
        return true;
    } catch (const std::exception&) {
        JTX_TRACE(1, "\nCDataStream::ReadFromFile() : Could not read file : '%s'", path.c_str());
        return false;
    }
}

bool CStdioFile::ReadFile(std::vector<std::string>& lines, const std::string& path)
{
    std::ifstream in(path);
    if (!in.is_open()) {
        JTX_TRACE(1, "\nCStdioFile::ReadFile   : Cannot read file \"%s\"!\n", path.c_str());
        return false;
    }
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return true;
}

bool CStdioFile::GetLineFromFile(std::string& line, const std::string& path, uint8_t index)
{
    std::vector<std::string> lines;
    if (!ReadFile(lines, path)) {
        JTX_TRACE(1, "\nCStdioFile::GetLineFromFile  : Cannot read file \"%s\"!\n", path.c_str());
        return false;
    }
    // The index is 8 bits wide, so only the first 256 lines can be asked for, though the whole
    // file is read each time.
    if (index >= lines.size()) {
        JTX_TRACE(1,
                  "\nCStdioFile::GetLineFromFile  : File has %d lines. Requested line index: %d does not exist (index "
                  "is 0 based).\n",
                  static_cast<int>(lines.size()), index);
        return false;
    }
    line = lines[index];
    return true;
}

bool CDirectory::GetDirectoryContent(std::vector<std::string>& names, const std::string& path, bool absolute)
{
    DIR* dir = opendir(path.c_str());
    if (!dir) {
        JTX_TRACE(1, "\nCDirectory::GetDirectoryContent :Cannot open directory: \"%s\". Error message: %s",
                  path.c_str(), strerror(errno));
        return false;
    }
    std::string base;
    if (absolute) {
        char* real = realpath(path.c_str(), nullptr);
        if (!real) {
            JTX_TRACE(1,
                      "\nCDirectory::GetDirectoryContent : Cannot get absolute directory of path: \"%s\". Error "
                      "message: %s",
                      path.c_str(), strerror(errno));
            closedir(dir);
            return false;
        }
        base = real;
        free(real);
    }
    // Entries are gathered apart and appended at the end. The result looks at names, not at found,
    // so an empty folder still gives true when the caller's list already held something.
    std::vector<std::string> found;
    while (struct dirent* e = readdir(dir)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        found.push_back(absolute ? base + "/" + e->d_name : std::string(e->d_name));
    }
    closedir(dir);
    names.insert(names.end(), found.begin(), found.end());
    return !names.empty();
}

bool CFile::GetSymbolicLink(std::string& target, const std::string& path)
{
    char buffer[1024];
    ssize_t n = readlink(path.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) {
        JTX_TRACE(2, "\nCFile::GetSymbolicLink  : Cannot get symbolic link for: '%s'. Error message: %s.\n",
                  path.c_str(), strerror(errno));
        return false;
    }
    // readlink writes no terminator; the byte held back in its size argument makes room for one.
    // Targets longer than 1023 bytes arrive cut.
    buffer[n] = '\0';
    target = buffer;
    return true;
}

bool CRegEx::GetRegexFromString(std::string& result, const std::string& pattern, const std::string& text,
                                uint8_t occurrence)
{
    regex_t re;
    int rc = regcomp(&re, pattern.c_str(), REG_EXTENDED);
    if (rc != 0) {
        char message[256];
        regerror(rc, &re, message, sizeof message);
        JTX_TRACE(1, "\nCRegEx::GetRegexFromString  : Cannot get regex from string! Error message: %s.\n", message);
        return false;
    }
    unsigned wanted = occurrence == 0 ? 256u : occurrence;
    // Full-width positions: texts of any length.
    size_t start = 0, end = 0, from = 0;
    // The search resumes one character after the start of the last match, not after its end, so
    // matches may overlap: "[0-9]+" in "123" finds "123", "23" and "3", and occurrence 0 returns
    // "3". Running out of matches keeps the last one. The <= lets an empty match at the very end
    // count.
    for (unsigned found = 0; found < wanted && from <= text.size();) {
        regmatch_t m;
        // REG_NOTBOL keeps "^" from matching at a resume point, which is not the start of the
        // text.
        if (regexec(&re, text.c_str() + from, 1, &m, from ? REG_NOTBOL : 0) != 0)
            break;
        start = from + static_cast<size_t>(m.rm_so);
        end = from + static_cast<size_t>(m.rm_eo);
        ++found;
        from = start + 1;
    }
    regfree(&re);
    if (start > text.size()) {
        JTX_TRACE(1,
                  "\nCRegEx::GetRegexFromString  : Cannot get substring from string: '%s'! Start index: %d. End "
                  "index: %d.\n",
                  text.c_str(), static_cast<int>(start), static_cast<int>(end));
        return false;
    }
    // Without any match start and end are still 0, so result becomes empty and the call returns
    // true.
    result = text.substr(start, end - start);
    return true;
}

namespace {

bool InSet(char c, const char* set)
{
    // strchr also finds the terminator of set, hence the extra test for '\0'. isspace needs the
    // cast because negative char values are outside its domain.
    return set ? strchr(set, c) != nullptr && c != '\0' : isspace(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

std::string& TrimLeft(std::string& text, const char* set)
{
    size_t i = 0;
    while (i < text.size() && InSet(text[i], set))
        ++i;
    text.erase(0, i);
    return text;
}

std::string& TrimRight(std::string& text, const char* set)
{
    size_t n = text.size();
    while (n > 0 && InSet(text[n - 1], set))
        --n;
    // n is the length to keep; text made up wholly of set characters ends up empty.
    text.erase(n);
    return text;
}
