// Trace switch and console output helpers of bmcprobe.
#pragma once

#include <cstddef>
#include <cstdio>

// The program version of the title line and the text report.
#define BMCPROBE_VERSION "2.44"

extern unsigned short Deb;
extern unsigned short FRUIgnoreChecksum;
extern unsigned short GRet;
extern char sDisplay[200];
extern char sTitle[50];

// Deb = 1 when "-debug" occurs anywhere in the process command line.
void SetDeb();
// Deb from the bytes of a command line image (the part of SetDeb that tests reach).
unsigned short DebFromCmdline(const char* pImage, size_t nLength);

int dprintf(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
void dumphex(const void* pData, size_t nLength);

FILE* fopenex(const char* pszPath, const char* pszMode);
FILE* fopenexx(const char* pszPath, const char* pszMode);
FILE* fopenhome(const char* pszPath, const char* pszMode);
