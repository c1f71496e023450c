// INI files: the profile reader and writer and a profile object bundling a
// file path with typed getters and setters. Names of sections and keys are
// compared case-sensitively.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

// One value (section and key given), the section list (section null) or the
// key list of a section (key null, lists as zero-terminated entries closed by
// a second zero). Returns the characters placed, terminating zeros not counted.
uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                 uint32_t size, const char* file);
// 0 without touching anything when buffer or file is null.
uint32_t ProfileStringRead(const char* section, const char* key, const char* defaultValue, char* buffer, uint32_t size,
                           const char* file);
// Adds or replaces a key, deletes a key (value null) or a section (key null).
bool WritePrivateProfileString(const char* section, const char* key, const char* value, const char* file);
// Replaces the bytes [regionStart, regionEnd) of an open file by an optional
// line feed and the key line (when key and value are given), then cuts the
// file at its new end.
bool ProfileRegionReplace(FILE* stream, uint32_t regionStart, uint32_t regionEnd, const char* key, const char* value,
                          bool lineFeedFirst);

// Frees *field and stores a new copy of text (null text: null).
void OwnedStringSet(char** field, const char* text);

class IniProfile {
public:
    IniProfile() {}
    ~IniProfile();
    IniProfile(const IniProfile&) = delete;
    IniProfile& operator=(const IniProfile&) = delete;

    bool FileSet(const char* path, bool mustExist);
    bool Open(bool mustExist);
    bool IsUsable() const { return m_bUsable != 0; }
    void Invalidate() { m_bUsable = 0; }
    const char* PathGet() const { return m_pszPath ? m_pszPath : ""; }

    uint32_t UIntGet(const char* section, const char* key, uint32_t defaultValue);
    bool StringGet(std::string& out, const char* section, const char* key, const char* defaultValue);
    const char* StringPtrGet(const char* section, const char* key, const char* defaultValue);
    const char* ListGet(const char* section);
    const char* ListNext();
    bool SectionNamesGet(std::vector<std::string>& names);
    bool KeyNamesGet(std::vector<std::string>& names, const char* section);

    bool StringWrite(const char* section, const char* key, const char* value);
    bool UIntWrite(const char* section, const char* key, uint32_t value);
    bool IntWrite(const char* section, const char* key, int32_t value);
    bool SectionDelete(const char* section);
    bool KeyDelete(const char* section, const char* key);
    bool SectionCopy(const char* from, const char* to);
    bool Flush();

private:
    // Reads into *buffer, growing it by 1 KiB while the result may be cut;
    // the count read, or 0 when nothing was read or the buffer cannot grow.
    uint32_t ReadGrowing(char** buffer, uint32_t* size, uint32_t limit, const char* section, const char* key);
    bool AppendList(std::vector<std::string>& names, const char* section);

    char* m_pszPath = nullptr;
    char* m_pValueBuffer = nullptr;
    char* m_pListBuffer = nullptr;
    char* m_pListCursor = nullptr;
    uint32_t m_u32ValueSize = 0;
    uint32_t m_u32ListSize = 0;
    uint8_t m_bUsable = 0;
};
