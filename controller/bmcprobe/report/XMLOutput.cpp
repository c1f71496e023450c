// The XML table writer of the report: one table element per stored table.
#include "XMLOutput.h"

#include <cstdarg>
#include <cstdio>

namespace {
struct HTML_CHAR {
    wchar_t c;
    const wchar_t* pszEntity;
};
const HTML_CHAR HtmlCharTable[] = {
    {L'"', L"&quot;"}, {L'&', L"&amp;"}, {L'<', L"&lt;"}, {L'>', L"&gt;"}, {L'\'', L"&apos;"},
};
const unsigned HtmlCharTableSize = sizeof(HtmlCharTable) / sizeof(HtmlCharTable[0]);
static_assert(HtmlCharTableSize == 5, "five special characters");

// A filler cell in memory: a character outside Unicode, so that no text of data equals it.
const std::wstring kFillerCell(1, static_cast<wchar_t>(0x110000));

// Keeps the low byte of each character, which undoes assign: byte E9h is widened to a negative
// value and comes back as E9h.
std::string Narrow(const std::wstring& text)
{
    // After escaping the text is ASCII; the table name goes out as the bytes it came from.
    std::string s;
    s.reserve(text.size());
    for (wchar_t c : text)
        s += static_cast<char>(c & 0xFF);
    return s;
}
}  // namespace

const wchar_t* const XMLOutput::kFiller = L"&#160;";

// A byte from 80h turns negative here, which puts it outside the range ConvertHtmlChars keeps, so
// in a cell it is written as an underscore.
std::wstring assign(const std::string& text)
{
    std::wstring w;
    w.reserve(text.size());
    for (char c : text)
        w += static_cast<wchar_t>(static_cast<signed char>(c));
    return w;
}

XMLOutput::XMLOutput() = default;
XMLOutput::~XMLOutput() = default;

void XMLOutput::CreateTable(const std::string& name) { m_sTableName = assign(name); }
void XMLOutput::CreateTable(const std::wstring& name) { m_sTableName = name; }

// The null pointer is the only end mark, so callers must pass it. Set the header before adding
// rows, because rows are padded and cut to the header width at the time they are added.
void XMLOutput::SetTableHeader(const char* first, ...)
{
    va_list ap;
    va_start(ap, first);
    for (const char* p = first; p != nullptr; p = va_arg(ap, const char*))
        m_Header.push_back(assign(p));
    va_end(ap);
}

void XMLOutput::SetTableHeader(const wchar_t* first, ...)
{
    va_list ap;
    va_start(ap, first);
    for (const wchar_t* p = first; p != nullptr; p = va_arg(ap, const wchar_t*))
        m_Header.push_back(p);
    va_end(ap);
}

void XMLOutput::SetTableHeader(const std::vector<std::string>& names)
{
    for (const std::string& n : names)
        m_Header.push_back(assign(n));
}

void XMLOutput::SetTableHeader(const std::vector<std::wstring>& names) { m_Header = names; }

// Only lengthens a row. Callers whose row may be too wide cut it themselves.
void XMLOutput::Pad(std::vector<std::wstring>& row) const
{
    while (row.size() < m_Header.size())
        row.push_back(kFillerCell);
}

// With three columns, the cells "a", "b" and a null pointer are stored as a, b and a filler.
void XMLOutput::AddTableEntry(const char* first, ...)
{
    std::vector<std::wstring> row;
    va_list ap;
    va_start(ap, first);
    for (const char* p = first; p != nullptr && row.size() < m_Header.size();) {
        row.push_back(assign(p));
        // The next argument is fetched only while a column is still open, so a full row needs no
        // closing null pointer and nothing beyond the passed arguments is read.
        if (row.size() < m_Header.size())
            p = va_arg(ap, const char*);
    }
    va_end(ap);
    Pad(row);
    m_Rows.push_back(row);
}

void XMLOutput::AddTableEntry(const wchar_t* first, ...)
{
    std::vector<std::wstring> row;
    va_list ap;
    va_start(ap, first);
    for (const wchar_t* p = first; p != nullptr && row.size() < m_Header.size();) {
        row.push_back(p);
        if (row.size() < m_Header.size())
            p = va_arg(ap, const wchar_t*);
    }
    va_end(ap);
    Pad(row);
    m_Rows.push_back(row);
}

void XMLOutput::AddTableEntry(const std::vector<std::string>& cells)
{
    std::vector<std::wstring> row;
    for (size_t i = 0; i < cells.size() && i < m_Header.size(); ++i)
        row.push_back(assign(cells[i]));
    Pad(row);
    m_Rows.push_back(row);
}

void XMLOutput::AddTableEntry(const std::vector<std::wstring>& cells)
{
    // Takes all cells, then pads or cuts: five cells under three columns lose the last two.
    std::vector<std::wstring> row(cells);
    Pad(row);
    row.resize(m_Header.size());
    m_Rows.push_back(row);
}

// Clearing the current row after storing it makes the next one start from fillers again. Without a
// SetTableColumn call before it, a row of fillers is stored.
void XMLOutput::AddTableEntry()
{
    Pad(m_CurrentRow);
    m_CurrentRow.resize(m_Header.size());
    m_Rows.push_back(m_CurrentRow);
    m_CurrentRow.clear();
}

void XMLOutput::SetTableColumn(unsigned long column, const std::string& text) { SetTableColumn(column, assign(text)); }

void XMLOutput::SetTableColumn(unsigned long column, const std::wstring& text)
{
    // Padding first gives every column a cell, so columns can be set in any order. A column beyond
    // the header is ignored.
    Pad(m_CurrentRow);
    if (column < m_Header.size())
        m_CurrentRow[column] = text;
}

void XMLOutput::StoreTable(const std::string& path) { ProcessFile(path, false); }
void XMLOutput::AppendTable(const std::string& path) { ProcessFile(path, true); }

// Builds the whole fragment in memory, then writes it in one go. The first column is special: its
// header names the row element and its cell becomes the Name attribute, while the other columns
// become child elements. Header Sensor, Value with row Fan, 30 gives a Sensor element named Fan
// with a child Value holding 30.
void XMLOutput::ProcessFile(const std::string& path, bool append)
{
    std::wstring doc = L"<table Contents='" + m_sTableName + L"'>\n";
    for (const auto& row : m_Rows) {
        // A row stored without a header has no cell 0 to name it: it is left out.
        if (m_Header.empty() || row.empty())
            continue;
        const std::wstring tag = ConvertHtmlChars(m_Header[0]);
        doc += L"\t<" + tag + L" Name ='" + CellText(row[0]) + L"'>\n";
        // The header may have changed since the row was stored, so the shorter of the two widths
        // bounds the loop.
        const size_t n = row.size() < m_Header.size() ? row.size() : m_Header.size();
        for (size_t i = 1; i < n; ++i) {
            const std::wstring child = ConvertHtmlChars(m_Header[i]);
            doc += L"\t\t<" + child + L">" + CellText(row[i]) + L"</" + child + L">\n";
        }
        doc += L"\t</" + tag + L">\n";
    }
    doc += L"</table>";
    FILE* f = fopen(path.c_str(), append ? "a" : "w");
    if (f != nullptr) {
        // The fragment ends without a newline, so an appended one begins with it to start on its
        // own line.
        if (append)
            fputc('\n', f);
        const std::string text = Narrow(doc);
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    // Runs whether or not the file opened, so the object is empty for the next table either way.
    ClearTable();
}

// The table name is kept, so a later table carries it until CreateTable sets another.
void XMLOutput::ClearTable()
{
    m_Header.clear();
    m_Rows.clear();
    m_CurrentRow.clear();
}

// Prints tab-separated cells without escaping them and leaves the table in memory, so it has to
// run before the table is stored.
void XMLOutput::PrintContents()
{
    for (const std::wstring& h : m_Header)
        printf("%s\t", Narrow(h).c_str());
    printf("\n");
    for (const auto& row : m_Rows) {
        for (const std::wstring& cell : row)
            printf("%s\t", Narrow(cell == kFillerCell ? std::wstring(kFiller) : cell).c_str());
        printf("\n");
    }
}

const wchar_t* XMLOutput::TranslateHtmlChar(wchar_t c)
{
    for (unsigned i = 0; i < HtmlCharTableSize; ++i)
        if (HtmlCharTable[i].c == c)
            return HtmlCharTable[i].pszEntity;
    return nullptr;
}

std::wstring XMLOutput::ConvertHtmlChars(const std::wstring& text)
{
    // Every '&' is data: a reference in a device text is its text, not a character to stand for.
    std::wstring out;
    for (const wchar_t c : text) {
        // Looked up before the range test, since the five special characters lie within 20h to 7Eh
        // and would otherwise pass unescaped. A null result means that no entity is needed.
        if (const wchar_t* entity = TranslateHtmlChar(c))
            out += entity;
        else if (c >= 0x20 && c <= 0x7E)
            out += c;
        else
            out += L'_';
    }
    return out;
}

std::wstring XMLOutput::CellText(const std::wstring& cell)
{
    // Compared before escaping, which would turn the filler character into an underscore.
    return cell == kFillerCell ? std::wstring(kFiller) : ConvertHtmlChars(cell);
}
