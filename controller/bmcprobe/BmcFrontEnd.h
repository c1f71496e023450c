// Front end of bmcprobe: option scan, usage text, operation dispatch.
#pragma once

#include "BmcOptions.h"

// Scans the arguments; BMC= goes straight into IpmiInterface. The PWD= text is
// blanked in argv once copied.
void BmcScanOptions(int argc, char** argv, const char* pszEnvPassword, BMC_OPTIONS& options);
void Usage();
// Runs the operation of the scanned options; returns its result word.
unsigned short BmcDispatch(const BMC_OPTIONS& options);
// Title, scan, transport, operation and result line: the whole of main.
unsigned short BmcMain(int argc, char** argv);
// Process exit status of a result word: its low byte, 255 for a failure whose low byte is 0.
int BmcExitStatus(unsigned short result);

extern const char* const g_pszDefaultUser;
extern const char* const g_pszDefaultPassword;
