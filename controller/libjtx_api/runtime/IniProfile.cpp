/*
 * Works on INI text files directly on disk, without keeping a parsed copy: a lookup opens the file
 * and scans it line by line, and a change moves the bytes behind the edited place. IniProfile
 * holds the path and routes its typed getters and setters to GetPrivateProfileString and
 * WritePrivateProfileString. Null arguments select the mode: a null section or key turns a read
 * into a list, and a null key or value turns a write into a deletion. FileSet has to succeed
 * before the getters and setters touch the file.
 */
#include "IniProfile.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CDebug.h"

namespace {

// Lines are read in pieces of this many characters plus the terminator.
const int kLinePiece = 1024;

char* SkipBlanks(char* p)
{
    while (*p && isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

void TrimEnd(char* p)
{
    size_t n = strlen(p);
    while (n > 0 && isspace(static_cast<unsigned char>(p[n - 1])))
        p[--n] = '\0';
}

// "[name]" with exactly this name.
bool IsHeaderOf(const char* line, const char* section)
{
    size_t n = strlen(section);
    return line[0] == '[' && strncmp(line + 1, section, n) == 0 && line[1 + n] == ']';
}

// The key of a key line without surrounding blanks; false without '='.
bool KeyOfLine(const char* line, std::string& key, const char** value)
{
    // The first '=' splits the line, so a value may contain more of them: " a b = x=y" gives the
    // key "a b" and the value " x=y" with its leading blank.
    const char* eq = strchr(line, '=');
    if (!eq)
        return false;
    const char* start = line;
    while (start < eq && (*start == ' ' || *start == '\t'))
        ++start;
    const char* end = eq;
    while (end > start && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    key.assign(start, static_cast<size_t>(end - start));
    if (value)
        *value = eq + 1;
    return true;
}

// Cuts the text to size - 1 characters and terminates it; size must be at least 1, because size -
// 1 would wrap around at 0.
uint32_t CopyDefault(const char* text, char* buffer, uint32_t size)
{
    size_t n = strlen(text);
    if (n > size - 1)
        n = size - 1;
    memcpy(buffer, text, n);
    buffer[n] = '\0';
    return static_cast<uint32_t>(n);
}

// Fills the caller's buffer up to its size and silently drops what no longer fits. Text adds no
// terminator, Entry adds one if there is room, and Placed reaching the size means the buffer is
// full.
class Placer {
public:
    Placer(char* buffer, uint32_t size) : m_buffer(buffer), m_size(size) {}
    void Text(const char* text, size_t n)
    {
        for (size_t i = 0; i < n && m_placed < m_size; ++i)
            m_buffer[m_placed++] = text[i];
    }
    void Entry(const char* text, size_t n)
    {
        Text(text, n);
        if (m_placed < m_size)
            m_buffer[m_placed++] = '\0';
    }
    uint32_t Placed() const { return m_placed; }

private:
    char* m_buffer;
    uint32_t m_size;
    uint32_t m_placed = 0;
};

long FileSize(FILE* f)
{
    if (fseek(f, 0, SEEK_END) != 0)
        return -1;
    return ftell(f);
}

bool EndsWithLineFeed(FILE* f, long size)
{
    if (size <= 0 || fseek(f, size - 1, SEEK_SET) != 0)
        return true;
    return fgetc(f) == '\n';
}

bool AppendSection(FILE* f, const char* section, const char* key, const char* value)
{
    // The seek also permits the switch from reading to writing, which C requires on a stream
    // opened for update.
    if (fseek(f, 0, SEEK_END) != 0)
        return false;
    return fprintf(f, "\n[%s]\n\n%s=%s\n", section, key, value) > 0 && fflush(f) == 0;
}

// Finds the byte range to change in one pass and hands it to ProfileRegionReplace. The first
// section with the name counts. An existing key has its line replaced, a new key goes before the
// next header or to the end of the file, and a missing section is appended.
bool RewriteProfile(FILE* f, const char* section, const char* key, const char* value)
{
    char line[kLinePiece];
    long pos = ftell(f);
    bool entered = false;
    long sectionStart = 0;
    while (fgets(line, sizeof line, f)) {
        const long start = pos;
        pos = ftell(f);
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n')
            line[n - 1] = '\0';
        char* p = SkipBlanks(line);
        if (!*p || *p == ';')
            continue;
        if (*p == '[') {
            // Another header means the key was not found in the section. An insertion uses an
            // empty region: with that header at offset 120, [120, 120) removes nothing and puts
            // the key line in front of it.
            if (entered) {
                if (key && value)
                    return ProfileRegionReplace(f, static_cast<uint32_t>(start), static_cast<uint32_t>(start), key,
                                                value, false);
                if (!key)
                    return ProfileRegionReplace(f, static_cast<uint32_t>(sectionStart), static_cast<uint32_t>(start),
                                                nullptr, nullptr, false);
                return false;
            }
            if (IsHeaderOf(p, section)) {
                entered = true;
                sectionStart = start;
            }
            continue;
        }
        std::string name;
        // With a null value the region is replaced by nothing, which deletes the line.
        if (entered && key && KeyOfLine(p, name, nullptr) && name == key)
            return ProfileRegionReplace(f, static_cast<uint32_t>(start), static_cast<uint32_t>(pos), key, value, false);
    }
    const long size = FileSize(f);
    if (size < 0)
        return false;
    if (!key)
        return entered && ProfileRegionReplace(f, static_cast<uint32_t>(sectionStart), static_cast<uint32_t>(size),
                                               nullptr, nullptr, false);
    if (!value)
        return false;
    if (entered) {
        // A last line without its line feed keeps its text.
        bool lineFeed = !EndsWithLineFeed(f, size);
        return ProfileRegionReplace(f, static_cast<uint32_t>(size), static_cast<uint32_t>(size), key, value, lineFeed);
    }
    return AppendSection(f, section, key, value);
}

}  // namespace

// The default serves a single value when the file cannot be opened, the key is missing or its
// value is empty; lists do not use it. A list result counts the zero behind each entry but not the
// closing one: keys "a" and "bc" give 5.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                 uint32_t size, const char* file)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    FILE* f = file ? fopen(file, "re") : nullptr;
    if (!f) {
        JTX_TRACE(4, "GetPrivateProfileString: Cannot open %s\n", file ? file : "<nil>");
        if (section && key && defaultValue)
            return CopyDefault(defaultValue, buffer, size);
        return 0;
    }
    const bool listMode = !section || !key;
    Placer placer(buffer, size);
    bool entered = false;
    char line[kLinePiece];
    // The signed 64-bit comparison keeps size - 2 from wrapping when size is 1. Reading stops once
    // no more than two bytes are left, the room for the closing zeros of a list.
    while (static_cast<int64_t>(placer.Placed()) < static_cast<int64_t>(size) - 2 && fgets(line, sizeof line, f)) {
        char* p = SkipBlanks(line);
        if (!*p || *p == ';')
            continue;
        // A semicolon ends the text wherever it stands, so a value is read back only up to its
        // first one.
        char* comment = strchr(p, ';');
        if (comment)
            *comment = '\0';
        TrimEnd(p);
        if (*p == '[') {
            if (entered)
                break;
            if (!section) {
                const char* close = strchr(p + 1, ']');
                if (close)
                    placer.Entry(p + 1, static_cast<size_t>(close - (p + 1)));
            } else if (IsHeaderOf(p, section)) {
                entered = true;
            }
            continue;
        }
        std::string name;
        const char* value = nullptr;
        if (!entered || !KeyOfLine(p, name, &value))
            continue;
        if (!key) {
            if (!name.empty())
                placer.Entry(name.data(), name.size());
        } else if (name == key) {
            while (*value == ' ' || *value == '\t')
                ++value;
            placer.Text(value, strlen(value));
            break;
        }
    }
    fclose(f);
    uint32_t placed = placer.Placed();
    if (placed > 0) {
        // A full buffer is cut to fit: with size 1024 a value returns 1023, while a list ends in
        // two zeros and returns 1022. ReadGrowing takes these two counts as a sign of a cut
        // result.
        if (placed >= size) {
            placed = size - 1;
            if (listMode) {
                buffer[size - 1] = '\0';
                if (size >= 2)
                    buffer[size - 2] = '\0';
                return size >= 2 ? size - 2 : 0;
            }
        }
        buffer[placed] = '\0';
        return placed;
    }
    if (listMode || !defaultValue)
        return 0;
    return CopyDefault(defaultValue, buffer, size);
}

uint32_t ProfileStringRead(const char* section, const char* key, const char* defaultValue, char* buffer, uint32_t size,
                           const char* file)
{
    if (!buffer || !file)
        return 0;
    return GetPrivateProfileString(section, key, defaultValue, buffer, size, file);
}

// Loads the tail behind the region into memory before writing, because the new text may overwrite
// it, then puts it back after the new text. A region outside the file or with its ends swapped is
// refused before writing.
bool ProfileRegionReplace(FILE* stream, uint32_t regionStart, uint32_t regionEnd, const char* key, const char* value,
                          bool lineFeedFirst)
{
    if (!stream)
        return false;
    const long size = FileSize(stream);
    if (size < 0 || regionStart > regionEnd || regionEnd > static_cast<unsigned long>(size))
        return false;
    std::string kept(static_cast<size_t>(size - regionEnd), '\0');
    if (fseek(stream, static_cast<long>(regionEnd), SEEK_SET) != 0 ||
        fread(&kept[0], 1, kept.size(), stream) != kept.size())
        return false;
    if (fseek(stream, static_cast<long>(regionStart), SEEK_SET) != 0)
        return false;
    bool ok = true;
    if (lineFeedFirst)
        ok = fputc('\n', stream) != EOF;
    if (ok && key && value)
        ok = fprintf(stream, "%s=%s\n", key, value) >= 0;
    if (ok && !kept.empty())
        ok = fwrite(kept.data(), 1, kept.size(), stream) == kept.size();
    // The buffered bytes must reach the file before ftruncate cuts it through the descriptor, or a
    // later flush could extend it again.
    if (!ok || fflush(stream) != 0)
        return false;
    const long end = ftell(stream);
    return end >= 0 && ftruncate(fileno(stream), end) == 0;
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file)
{
    if (!section) {
        JTX_TRACE(4, "WritePrivateProfileString: ## WARNING: invalid pointer to AppName\n");
        return false;
    }
    if (!file) {
        JTX_TRACE(4, "WritePrivateProfileString: ## WARNING: invalid pointer to FileName\n");
        return false;
    }
    JTX_TRACE(4, "WritePrivateProfileString(%s, %s, %s, %s)\n", section, key ? key : "<nil>", value ? value : "<nil>",
              file);
    FILE* f = fopen(file, "r+e");
    bool rc = false;
    // If the file cannot be opened for update, a deletion reports success and a write falls back
    // to append mode, which creates a missing file.
    if (!f) {
        if (!key || !value)
            return true;
        f = fopen(file, "ae");
        if (!f) {
            JTX_TRACE(1, "WritePrivateProfileString: ## WARNING: append open error: %s\n", file);
            return false;
        }
        fchmod(fileno(f), 0644);
        rc = AppendSection(f, section, key, value);
    } else {
        rc = RewriteProfile(f, section, key, value);
    }
    if (fclose(f) != 0)
        rc = false;
    JTX_TRACE(4, "WritePrivateProfileString rc=0x%04x\n", rc ? 1u : 0u);
    return rc;
}

// The old copy is freed first, so text must not point into it.
void OwnedStringSet(char** field, const char* text)
{
    if (!field)
        return;
    free(*field);
    *field = text ? strdup(text) : nullptr;
}

IniProfile::~IniProfile()
{
    free(m_pszPath);
    free(m_pValueBuffer);
    free(m_pListBuffer);
}

bool IniProfile::FileSet(const char* path, bool mustExist)
{
    OwnedStringSet(&m_pszPath, path);
    return Open(mustExist);
}

bool IniProfile::Open(bool mustExist)
{
    bool usable = m_pszPath != nullptr;
    if (usable && mustExist) {
        FILE* f = fopen(m_pszPath, "re");
        usable = f != nullptr;
        if (f)
            fclose(f);
    }
    m_bUsable = usable ? 1 : 0;
    return usable;
}

// Starts at 1024 bytes on each call, even if the buffer has grown before, and passes want as the
// size so that a cut result can be recognised. A failed realloc leaves the old buffer with its
// owner.
uint32_t IniProfile::ReadGrowing(char** buffer, uint32_t* size, uint32_t limit, const char* section, const char* key)
{
    uint32_t want = 1024;
    for (;;) {
        if (*size < want) {
            char* grown = static_cast<char*>(realloc(*buffer, want));
            if (!grown)
                return 0;
            *buffer = grown;
            *size = want;
        }
        uint32_t n = GetPrivateProfileString(section, key, "", *buffer, want, m_pszPath);
        if ((n == want - 2 || n == want - 1) && want < limit) {
            // Growth is clamped: with the limit 65535 the last steps are 64512 and 65535, and a
            // result still cut there is returned as it is.
            want = want + 1024 > limit ? limit : want + 1024;
            continue;
        }
        return n;
    }
}

// Base 0 accepts decimal, hexadecimal and octal text, so 0x1F gives 31 and 010 gives 8. Text
// without digits gives 0, not the default.
uint32_t IniProfile::UIntGet(const char* section, const char* key, uint32_t defaultValue)
{
    if (!IsUsable() || !section || !key)
        return defaultValue;
    char value[32];
    if (GetPrivateProfileString(section, key, "", value, sizeof value, m_pszPath) == 0)
        return defaultValue;
    return static_cast<uint32_t>(strtoul(value, nullptr, 0));
}

// An empty value in the file counts as missing: out keeps the default and the result is false.
bool IniProfile::StringGet(std::string& out, const char* section, const char* key, const char* defaultValue)
{
    out = defaultValue ? defaultValue : "";
    if (!IsUsable() || !section || !key)
        return false;
    char* buffer = nullptr;
    uint32_t size = 0;
    uint32_t n = ReadGrowing(&buffer, &size, 64 * 1024, section, key);
    if (n > 0)
        out.assign(buffer, n);
    free(buffer);
    return n > 0;
}

// The pointer stays valid until the next StringPtrGet or the end of the object; on failure the
// caller's own default pointer comes back.
const char* IniProfile::StringPtrGet(const char* section, const char* key, const char* defaultValue)
{
    if (!IsUsable() || !section || !key)
        return defaultValue;
    if (ReadGrowing(&m_pValueBuffer, &m_u32ValueSize, 65535, section, key) == 0)
        return defaultValue;
    return m_pValueBuffer;
}

const char* IniProfile::ListGet(const char* section)
{
    m_pListCursor = nullptr;
    if (!IsUsable() || ReadGrowing(&m_pListBuffer, &m_u32ListSize, 65535, section, nullptr) == 0)
        return "";
    m_pListCursor = m_pListBuffer;
    return m_pListCursor;
}

const char* IniProfile::ListNext()
{
    if (!m_pListCursor)
        return "";
    // The cursor stays on the closing empty entry: for the names "a" and "bc" it moves from offset
    // 0 to 2 and then to 5.
    if (*m_pListCursor)
        m_pListCursor += strlen(m_pListCursor) + 1;
    return m_pListCursor;
}

// Adds to names without clearing it and resets the list cursor, so a ListNext walk in progress is
// lost.
bool IniProfile::AppendList(std::vector<std::string>& names, const char* section)
{
    const char* entry = ListGet(section);
    if (!*entry)
        return false;
    for (; *entry; entry = ListNext())
        names.push_back(entry);
    return true;
}

bool IniProfile::SectionNamesGet(std::vector<std::string>& names) { return AppendList(names, nullptr); }

bool IniProfile::KeyNamesGet(std::vector<std::string>& names, const char* section)
{
    return section && AppendList(names, section);
}

bool IniProfile::StringWrite(const char* section, const char* key, const char* value)
{
    return IsUsable() && WritePrivateProfileString(section, key, value, m_pszPath);
}

bool IniProfile::UIntWrite(const char* section, const char* key, uint32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%u", value);
    return StringWrite(section, key, text);
}

bool IniProfile::IntWrite(const char* section, const char* key, int32_t value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    return StringWrite(section, key, text);
}

bool IniProfile::SectionDelete(const char* section)
{
    return IsUsable() && WritePrivateProfileString(section, nullptr, nullptr, m_pszPath);
}

bool IniProfile::KeyDelete(const char* section, const char* key)
{
    // The key check matters because a null key would delete the whole section.
    return IsUsable() && key && WritePrivateProfileString(section, key, nullptr, m_pszPath);
}

// Collects the key names before the first write. Other keys in the target section stay, and a
// source without keys gives false.
bool IniProfile::SectionCopy(const char* from, const char* to)
{
    std::vector<std::string> keys;
    if (!IsUsable() || !to || !KeyNamesGet(keys, from))
        return false;
    bool ok = true;
    for (const std::string& key : keys) {
        std::string value;
        StringGet(value, from, key.c_str(), "");
        // The write stands before "&& ok" so that the remaining keys are still copied after a
        // failure.
        ok = StringWrite(to, key.c_str(), value.c_str()) && ok;
    }
    return ok;
}

bool IniProfile::Flush() { return WritePrivateProfileString(nullptr, nullptr, nullptr, m_pszPath); }
