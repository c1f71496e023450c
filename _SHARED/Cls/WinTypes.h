// Windows-style type names, error numbers and C functions used across the code base.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cwchar>

typedef int16_t BOOL;  // signed 16-bit: never use it to carry a count
typedef const char* PCSTR;
typedef const char* PCTSTR;
typedef char* PTSTR;
typedef uint32_t ULONG;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef uint32_t UINT32;
typedef uint16_t UINT16;
typedef uint64_t UINT64;
typedef uint8_t UCHAR;
typedef uint8_t BYTE;
typedef uint8_t UINT8;
typedef uint8_t* PUCHAR;
typedef uint8_t* PBYTE;
typedef uint16_t USHORT;
typedef uint16_t WORD;
typedef void* PVOID;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

enum : DWORD {
    ERROR_SUCCESS = 0,
    ERROR_INVALID_FUNCTION = 1,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_PATH_NOT_FOUND = 3,
    ERROR_TOO_MANY_OPEN_FILES = 4,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_BLOCK = 9,
    ERROR_BAD_FORMAT = 11,
    ERROR_OUTOFMEMORY = 14,
    ERROR_NO_MORE_FILES = 18,
    ERROR_WRITE_FAULT = 29,
    ERROR_READ_FAULT = 30,
    ERROR_GEN_FAILURE = 31,
    ERROR_SHARING_VIOLATION = 32,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_BUFFER_OVERFLOW = 111,
    ERROR_INSUFFICIENT_BUFFER = 122,
    ERROR_NO_DATA = 232,
    WAIT_TIMEOUT = 258,
    ERROR_TIMEOUT = 1460,
    ERROR_NOT_FOUND = 1168,
    ERROR_INVALID_USER_BUFFER = 1784,
    ERROR_NOT_CONNECTED = 2250,  // the session belongs to another client
};

// Reference counts of one thread only: plain arithmetic, returns the new value.
inline int InterlockedIncrement(int* p) { return ++*p; }
inline int InterlockedDecrement(int* p) { return --*p; }

// 0 when equal up to the end of b; folds only 'a'..'z'.
int _tcsicmp(const char* a, const char* b);
// -1, 0 or 1 after tolower of every character.
int stricmp(const char* a, const char* b);
char* strupr(char* s);
char* strlwr(char* s);
char* strrev(char* s);

int memcpy_s(void* dst, unsigned dstSize, const void* src, unsigned count);
int sprintf_s(char* buf, unsigned size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int swprintf_s(wchar_t* buf, unsigned size, const wchar_t* fmt, ...);
int _tfopen_s(FILE** pf, const char* path, const char* mode);
int localtime_s(struct tm* out, const time_t* t);

// Stream positions are 32-bit: files of 2 GiB and more are not supported.
uint32_t _ftelli64(FILE* f);
int _fseeki64(FILE* f, unsigned long offset, int whence);
