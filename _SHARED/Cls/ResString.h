// Message texts by id, error names and password masking for traces.
#pragma once

#include "CString.h"
#include "WinTypes.h"

// One row of a string table; a row with id 0 or a null text ends the table.
struct RES_STRING_ENTRY {
    DWORD dwId;
    const char* pszText;
};

// Every deliverable defines both tables, ended by { 0, nullptr }:
//   const RES_STRING_ENTRY StringTable[] = { { 1001, "..." }, ..., { 0, nullptr } };
// The library holds empty defaults that a deliverable's own definitions replace.
extern const RES_STRING_ENTRY StringTable[];    // user texts: progress, part and status
extern const RES_STRING_ENTRY EventMsgTable[];  // event-log texts

// The text of the first row with this id, or pszMissing when there is none.
const char* ResStringFind(const RES_STRING_ENTRY* pTable, int nId, const char* pszMissing);

char* StringResLoad(int nId);
const char* EventMsgLoad(int nId);

const char* MscErr2Str(unsigned uErr);
const char* MscLastErrToStr(int nErr);
const char* MscLastErr2Str(unsigned uCode);

// Appends one '*' per character; a null or empty password sets "<empty>".
const char* MscPassword2Str(const char* pszPassword, CString& csOut);
// A copy of a command line with the values of the switches starting with sw
// (null: "-pw") masked; three rotating result buffers of 260 bytes.
const char* MscFilterPasswordSwitches(const char* pszCmdLine, const char* pszSwitch);
