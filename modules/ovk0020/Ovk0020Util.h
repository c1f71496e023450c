// Helpers of the module's operations.
#pragma once

#include "CStrArray.h"

// A file name of the package description that may be joined to a folder: not
// empty, no '/', no "..", no leading '-'.
bool Ovk0020FileNameUsable(const char* pszName);
// Index of the first usable name that matches the wildcard pattern ignoring case, or -1.
int Ovk0020FindUsable(const CStrArray& files, const char* pszPattern);
