// One table in memory (name, header of column names, rows of cells) written as an XML
// fragment into a file, replacing it or appended to it. Narrow texts are widened byte by byte.
#pragma once

#include <string>
#include <vector>

class XMLOutput {
public:
    XMLOutput();
    ~XMLOutput();

    void CreateTable(const std::string& name);
    void CreateTable(const std::wstring& name);
    // Column names up to the first null pointer, appended to the header.
    void SetTableHeader(const char* first, ...);
    void SetTableHeader(const wchar_t* first, ...);
    void SetTableHeader(const std::vector<std::string>& names);
    // Replaces the whole header.
    void SetTableHeader(const std::vector<std::wstring>& names);
    // Cells up to a null pointer or the header width; missing cells are fillers.
    void AddTableEntry(const char* first, ...);
    void AddTableEntry(const wchar_t* first, ...);
    void AddTableEntry(const std::vector<std::string>& cells);
    void AddTableEntry(const std::vector<std::wstring>& cells);
    // Stores the current row built with SetTableColumn.
    void AddTableEntry();
    void SetTableColumn(unsigned long column, const std::string& text);
    void SetTableColumn(unsigned long column, const std::wstring& text);
    void StoreTable(const std::string& path);
    void AppendTable(const std::string& path);
    void ProcessFile(const std::string& path, bool append);
    void ClearTable();
    void PrintContents();

    // Escapes a text of data: the five special characters as entities, every other
    // character outside 20h-7Eh as "_".
    static std::wstring ConvertHtmlChars(const std::wstring& text);
    // A stored cell as written: a filler cell is the reference kFiller, any other cell
    // is data and escaped (also a text of data that reads "&#160;").
    static std::wstring CellText(const std::wstring& cell);
    static const wchar_t* TranslateHtmlChar(wchar_t c);

    // The cell that a row lacks: the no-break space as a character reference.
    static const wchar_t* const kFiller;

private:
    std::wstring m_sTableName;
    std::vector<std::wstring> m_Header;
    std::vector<std::vector<std::wstring>> m_Rows;
    std::vector<std::wstring> m_CurrentRow;

    void Pad(std::vector<std::wstring>& row) const;
};

// Widens a narrow text one byte at a time, each byte as a signed 8-bit value.
std::wstring assign(const std::string& text);
