#include "IniScanner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "BmcOutput.h"

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\0' || c == '\n' || c == '\r'; }
bool IsValueEnd(char c) { return IsLineEnd(c) || c == ';'; }
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

// Copies into a caller buffer whose pre-filled length is its capacity.
void CopyItem(char** strings, unsigned short count, unsigned short index, const char* text)
{
    if (strings == nullptr || index >= count || strings[index] == nullptr)
        return;
    strncpy(strings[index], text, strlen(strings[index]));
}

// A number as "%li" would read it at p; false when none converts.
bool ConvertNumber(const char* p, INI_NUMBER* value)
{
    char* end = nullptr;
    errno = 0;
    const long long v = strtoll(p, &end, 0);
    if (end == p)
        return false;
    *value = v;
    return true;
}

// The value scanner of both variants: copies (pointers false) or pointers into text.
unsigned short ScanValue(char* text, unsigned short count, char** strings, INI_NUMBER* numbers, bool pointers)
{
    static char empty[1] = "";
    if (pointers)
        for (unsigned short i = 0; i < count; ++i) {
            if (strings != nullptr)
                strings[i] = empty;
            if (numbers != nullptr)
                numbers[i] = kIniNotGiven;
        }
    auto store = [&](unsigned short index, char* item) {
        if (!pointers)
            CopyItem(strings, count, index, item);
        else if (strings != nullptr && index < count)
            strings[index] = item;
    };
    unsigned short index = 0;
    int state = 1;
    char* item = nullptr;
    char* last = nullptr;  // last non-blank character of a word
    for (char* p = text;; ++p) {
        const char c = *p;
        switch (state) {
        case 1:
            if (IsBlank(c))
                break;
            if (IsValueEnd(c))
                return 0;
            if (c == '"') {
                item = p + 1;
                state = 2;
            } else if (c == ',') {
                ++index;
            } else {
                INI_NUMBER v = 0;
                if (numbers != nullptr && ConvertNumber(p, &v)) {
                    if (index < count)
                        numbers[index] = v;
                    state = 3;
                } else if (pointers ? !IsControl(c) : IsSectionKeyword(c)) {
                    item = last = p;
                    state = 4;
                } else {
                    return 1;
                }
            }
            break;
        case 2:
            if (c == '"') {
                *p = '\0';
                store(index, item);
                state = 5;
            } else if (IsControl(c)) {
                return 1;
            }
            break;
        case 3:
            if (IsValueEnd(c))
                return 0;
            if (IsBlank(c))
                state = 5;
            else if (c == ',') {
                ++index;
                state = 1;
            } else if (IsControl(c))
                return 1;
            break;
        case 4:
            if (c == ' ')
                break;
            if (IsValueEnd(c) || c == '\t' || c == ',') {
                last[1] = '\0';
                store(index, item);
                if (IsValueEnd(c))
                    return 0;
                if (c == '\t') {
                    state = 5;
                } else {
                    ++index;
                    state = 1;
                }
                break;
            }
            if (pointers ? IsControl(c) : !IsSectionKeyword(c))
                return 1;
            last = p;
            break;
        case 5:
            if (IsBlank(c))
                break;
            if (IsValueEnd(c))
                return 0;
            if (c != ',')
                return 1;
            ++index;
            state = 1;
            break;
        }
    }
}

struct ScanFlags {
    bool bFound, bIn, bHandled;
};

// One line of a file or buffer scan: 0 to go on, else the scan's result.
unsigned short ScanOneLine(char* line, char* section, INI_ENTRY_CALLBACK callback, void* context, ScanFlags& f)
{
    char *header = nullptr, *key = nullptr, *value = nullptr;
    if (INIScanLine(line, &header, &key, &value) != 0)
        return INI_SYNTAX;
    if (header != nullptr) {
        f.bIn = CheckSectionMatch(header, section) != 0;
        if (f.bIn)
            f.bFound = true;
    } else if (key != nullptr && f.bIn) {
        const unsigned short r = callback(key, value, context);
        if (r != 0)
            return r;
        f.bHandled = true;
    }
    return 0;
}

unsigned short ScanEnd(const ScanFlags& f)
{
    if (!f.bFound)
        return INI_NO_SECTION;
    return f.bHandled ? INI_OK : INI_NO_ENTRY;
}

// Does the name [a, a+na) equal some comma-separated name of list?
bool NameInList(const char* a, size_t na, const char* list)
{
    for (const char* q = list;;) {
        const char* e = strchr(q, ',');
        const size_t n = e != nullptr ? static_cast<size_t>(e - q) : strlen(q);
        if (n == na && strnicmp(a, q, n) == 0)
            return true;
        if (e == nullptr)
            return false;
        q = e + 1;
    }
}

// Room of a line: kIniLineMax characters, a CR LF and the terminator.
const size_t kLineRoom = kIniLineMax + 3;

// Reads one physical line of at most kIniLineMax characters, with its line end (LF, CR, or CR
// and LF), into line (kLineRoom bytes). A longer line or a NUL byte is an error of the whole
// file: cutting such a line would let its tail, or the text behind the NUL, stand for
// something the file does not say. more turns false at the end of the file or on a read error
// (told by ferror).
unsigned short ReadLine(FILE* f, char* line, bool* more)
{
    size_t n = 0;
    int c = EOF;
    while ((c = getc(f)) != EOF) {
        if (c == '\0')
            return INI_NUL_BYTE;
        if (c == '\n' || c == '\r') {
            line[n++] = static_cast<char>(c);
            if (c == '\r') {
                const int next = getc(f);
                if (next == '\n')
                    line[n++] = '\n';
                else if (next != EOF)
                    ungetc(next, f);
            }
            break;
        }
        if (n == kIniLineMax)
            return INI_LINE_TOO_LONG;
        line[n++] = static_cast<char>(c);
    }
    line[n] = '\0';
    *more = c != EOF || (n > 0 && !ferror(f));
    return 0;
}

// Where the line after the one at line begins: behind its LF, CR, or CR and LF; end when none.
char* NextLine(char* line, char* end)
{
    char* p = line + strcspn(line, "\r\n");
    if (p >= end)
        return end;
    return p + (p[0] == '\r' && p[1] == '\n' ? 2 : 1);
}
}  // namespace

bool IsSectionKeyword(char c)
{
    const unsigned char u = static_cast<unsigned char>(c);
    return u == 0x21 || (u >= 0x23 && u <= 0x7E);
}

namespace {

// The rest of a section name or key from p: keyword characters, then blanks
// and the terminator. The name is cut off at its first blank, or at the
// terminator when it follows at once. Answers the terminator, or nullptr when
// anything else ends the name or follows the blanks.
char* NameEnd(char* p, char terminator)
{
    for (;; ++p) {
        if (*p == terminator) {
            *p = '\0';
            return p;
        }
        if (IsBlank(*p))
            break;
        if (!IsSectionKeyword(*p))
            return nullptr;
    }
    *p = '\0';
    for (++p; IsBlank(*p); ++p) {}
    return *p == terminator ? p : nullptr;
}

}  // namespace

unsigned short INIScanLine(char* line, char** section, char** key, char** value)
{
    *section = *key = *value = nullptr;
    char* p = line;
    while (IsBlank(*p))
        ++p;
    if (IsLineEnd(*p) || *p == ';')
        return 0;
    if (*p == '[') {
        for (++p; IsBlank(*p); ++p) {}
        if (!IsSectionKeyword(*p) || NameEnd(p + 1, ']') == nullptr)
            return 1;
        *section = p;
        return 0;
    }
    if (!IsSectionKeyword(*p))
        return 1;
    char* equals = NameEnd(p + 1, '=');
    if (equals == nullptr)
        return 1;
    *key = p;
    *value = equals + 1;
    return 0;
}

unsigned short CheckSectionMatch(char* header, char* section)
{
    if (header == nullptr || section == nullptr)
        return 0;
    for (const char* q = header;;) {
        const char* e = strchr(q, ',');
        const size_t n = e != nullptr ? static_cast<size_t>(e - q) : strlen(q);
        if (NameInList(q, n, section))
            return 1;
        if (e == nullptr)
            return 0;
        q = e + 1;
    }
}

unsigned short INIScanFile(char* path, char* section, INI_ENTRY_CALLBACK callback, void* context, unsigned long* line)
{
    FILE* f = fopenex(path, "r");
    if (f == nullptr)
        return INI_NO_FILE;
    char* text = static_cast<char*>(malloc(kLineRoom));
    if (text == nullptr) {
        fclose(f);
        return INI_NO_MEMORY;
    }
    ScanFlags flags{section == nullptr, section == nullptr, false};
    unsigned short r = 0;
    unsigned long number = 0;
    for (bool more = true; r == 0;) {
        ++number;
        r = ReadLine(f, text, &more);
        if (r != 0 || !more)
            break;
        r = ScanOneLine(text, section, callback, context, flags);
    }
    if (r == 0)
        r = ferror(f) ? static_cast<unsigned short>(INI_READ_ERROR) : ScanEnd(flags);
    else if (line != nullptr)
        *line = number;
    free(text);
    fclose(f);
    return r;
}

unsigned short INIScanBuffer(char* text, char* section, INI_ENTRY_CALLBACK callback, void* context)
{
    ScanFlags flags{section == nullptr, section == nullptr, false};
    char* end = text + strlen(text);
    for (char* line = text; line < end;) {
        // The next line is found before this one is scanned: the scan writes terminators.
        char* next = NextLine(line, end);
        const unsigned short r = ScanOneLine(line, section, callback, context, flags);
        if (r != 0)
            return r;
        line = next;
    }
    return ScanEnd(flags);
}

unsigned short INIScanValue(char* text, unsigned short count, char** strings, INI_NUMBER* numbers)
{
    return ScanValue(text, count, strings, numbers, false);
}

unsigned short INIScanValueEx(char* text, unsigned short count, char** strings, INI_NUMBER* numbers)
{
    return ScanValue(text, count, strings, numbers, true);
}

unsigned short ReadINIFileEntryList(char* path, char* section, char* key, unsigned short count, char** strings,
                                    INI_NUMBER* numbers)
{
    FILE* f = fopen(path, "r");
    if (f == nullptr)
        return INI_NO_FILE;
    char* line = static_cast<char*>(malloc(kLineRoom));
    if (line == nullptr) {
        fclose(f);
        return INI_NO_MEMORY;
    }
    unsigned short r = INI_NO_KEY;
    bool inSection = section == nullptr;
    for (bool more = true;;) {
        const unsigned short read = ReadLine(f, line, &more);
        if (read != 0) {
            r = read;
            break;
        }
        if (!more)
            break;
        char *header = nullptr, *k = nullptr, *value = nullptr;
        if (INIScanLine(line, &header, &k, &value) != 0) {
            r = INI_SYNTAX;
            break;
        }
        if (!inSection) {
            inSection = header != nullptr && stricmp(header, section) == 0;
            continue;
        }
        if (header != nullptr)
            break;
        if (k == nullptr || stricmp(k, key) != 0)
            continue;
        if (count == 0) {
            CopyItem(strings, 1, 0, value);
            r = INI_OK;
        } else {
            r = INIScanValue(value, count, strings, numbers) != 0 ? INI_SYNTAX : INI_OK;
        }
        break;
    }
    if (!inSection && r == INI_NO_KEY)
        r = INI_NO_SECTION;
    free(line);
    fclose(f);
    return r;
}

unsigned short ReadINIFileEntry(char* path, char* section, char* key, char* buffer, unsigned short length)
{
    memset(buffer, ' ', length);
    buffer[length] = '\0';
    return ReadINIFileEntryList(path, section, key, 0, &buffer, nullptr);
}

int stricmp(const char* a, const char* b) { return strcasecmp(a, b); }

int strnicmp(const char* a, const char* b, unsigned long n) { return strncasecmp(a, b, n); }
