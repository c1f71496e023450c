// Byte buffer, line reader, folder, link and regular-expression helpers of
// the inventory readers. Failures are a false result and a trace line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

class CDataStream {
public:
    CDataStream() { m_Bytes.reserve(32); }
    CDataStream(const void* source, size_t count);

    // Copies count bytes to offset, padding the gap with zero bytes.
    void WriteAt(size_t offset, const void* source, size_t count);
    // The whole file into destination; unchanged on failure.
    static bool ReadFromFile(const std::string& path, CDataStream& destination);

    const uint8_t* Data() const { return m_Bytes.data(); }
    size_t Size() const { return m_Bytes.size(); }
    bool Empty() const { return m_Bytes.empty(); }
    const std::vector<uint8_t>& Bytes() const { return m_Bytes; }
    void Clear() { m_Bytes.clear(); }

private:
    std::vector<uint8_t> m_Bytes;
};

class CStdioFile {
public:
    // Appends every line, without its newline; false when it cannot be opened.
    static bool ReadFile(std::vector<std::string>& lines, const std::string& path);
    static bool GetLineFromFile(std::string& line, const std::string& path, uint8_t index);
};

class CDirectory {
public:
    // Appends the names (bare, or canonical folder + "/" + name); true when
    // the list is non-empty.
    static bool GetDirectoryContent(std::vector<std::string>& names, const std::string& path, bool absolute);
};

class CFile {
public:
    static bool GetSymbolicLink(std::string& target, const std::string& path);
};

class CRegEx {
public:
    // The occurrence-th match (0 meaning 256, or the last one found) of the
    // extended expression in text.
    static bool GetRegexFromString(std::string& result, const std::string& pattern, const std::string& text,
                                   uint8_t occurrence);
};

// Characters of set (white space when null) removed at the start or end.
std::string& TrimLeft(std::string& text, const char* set);
std::string& TrimRight(std::string& text, const char* set);
