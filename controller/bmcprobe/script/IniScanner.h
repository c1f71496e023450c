// Reader of INI-style control files: section headers, key=value entries and
// comma-separated value lists. Works in place: it writes terminators into the
// text it scans, and every pointer it hands out points into that text.
#pragma once

// Result codes of the file and buffer scans and of the entry reader.
enum : unsigned short {
    INI_OK = 0,
    INI_NO_FILE = 1,
    INI_NO_MEMORY = 2,
    INI_READ_ERROR = 3,
    INI_NO_SECTION = 4,
    INI_NO_ENTRY = 5,
    INI_LINE_TOO_LONG = 6,  // a line holds more than kIniLineMax characters
    INI_NUL_BYTE = 7,       // a line holds a NUL byte
    INI_SYNTAX = 8,
    INI_NO_KEY = 16,
};

const unsigned short kIniLineSize = 2048;
// Characters of a line without its end (LF, CR or CR LF); a longer line is an error of the file.
const unsigned short kIniLineMax = kIniLineSize - 1;
// Number preset by INIScanValueEx and the not-given marker of the settings.
typedef long long INI_NUMBER;
const INI_NUMBER kIniNotGiven = 0x80000000LL;

typedef unsigned short (*INI_ENTRY_CALLBACK)(char* key, char* value, void* context);

bool IsSectionKeyword(char c);
unsigned short INIScanLine(char* line, char** section, char** key, char** value);
unsigned short CheckSectionMatch(char* header, char* section);
// A file scan that fails in a line (codes 6, 7, 8 and the callback's) stores that line's number
// (from 1) in *line when line is given.
unsigned short INIScanFile(char* path, char* section, INI_ENTRY_CALLBACK callback, void* context,
                           unsigned long* line = nullptr);
unsigned short INIScanBuffer(char* text, char* section, INI_ENTRY_CALLBACK callback, void* context);
unsigned short INIScanValue(char* text, unsigned short count, char** strings, INI_NUMBER* numbers);
unsigned short INIScanValueEx(char* text, unsigned short count, char** strings, INI_NUMBER* numbers);
unsigned short ReadINIFileEntryList(char* path, char* section, char* key, unsigned short count, char** strings,
                                    INI_NUMBER* numbers);
unsigned short ReadINIFileEntry(char* path, char* section, char* key, char* buffer, unsigned short length);

int stricmp(const char* a, const char* b);
int strnicmp(const char* a, const char* b, unsigned long n);
