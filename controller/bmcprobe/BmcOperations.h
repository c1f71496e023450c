// The operations of bmcprobe, one row per operation code.
#pragma once

#include "BmcOptions.h"

typedef unsigned short (*BMC_OPERATION)(const BMC_OPTIONS& options);

struct BMC_OPERATION_ROW {
    unsigned short wCode;
    const char* pszName;
    BMC_OPERATION pfnRun;       // null while the operation is not part of this build
    bool bResultTaken;          // false: the run ends with 0 whatever the operation returned
    bool bNoTransport = false;  // runs without a controller: no transport is set up for it
};

// Row of an operation code; null for a code outside 1-35.
const BMC_OPERATION_ROW* BmcOperationRow(unsigned short wCode);
