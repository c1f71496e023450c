// Start-up of a service library: trace profile, the first-caller-is-server
// handshake over the sync FIFO, and the version texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "CTInterface.h"
#include "KybEntryPoints.h"
#include "WinTypes.h"

// The word the server publishes in its shared segment.
struct SHAREDINFO {
    uint32_t ulVersion;
};
static_assert(sizeof(SHAREDINFO) == 4, "shared word");

typedef CTInterface<SHAREDINFO> CKybInterface;

// The trace profile: szCfgFile in the current folder when it is a regular file
// owned by root and writable by root alone, else "/opt/tallvine/trace/<name>".
std::string KybTraceProfileGet(PCSTR szCfgFile);

// The steps of Init: trace from the profile, make the interface object (owned
// by the caller through pIf), two tries of the handshake, then the server
// work for the server role. FALSE when any of these fails.
BOOL KybCoreInit(CKybInterface*& pIf, E_IF_REVISION eRevision, PCSTR szFifoName, PCSTR szCfgFile,
                 const std::function<BOOL()>& fnServerWork);

// "%1.1d.%1.1d.%1.1d" of the library version and of the driver version v
// (v/100, v%100/10, v%10) into the caller's buffers.
BOOL KybVersionsFormat(char* szLibVer, char* szDevVer, uint32_t ulDrvVersion);
