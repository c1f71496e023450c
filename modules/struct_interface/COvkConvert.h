// The adapters behind the OVK_ entry points: each turns the caller's structure
// into an info object, runs the module operation through g_pModule and writes
// the answer back, negotiating the structure size with the caller.
#pragma once

#include <cstdint>

#include "OvkStruct.h"

class COvkConvert {
public:
#define OVK_CONVERT_DECLARE(name, op, params, args) static uint32_t name params;
    OVK_ENTRY_POINTS(OVK_CONVERT_DECLARE)
#undef OVK_CONVERT_DECLARE
    // Operation 0x0A: an adapter without an entry point.
    static uint32_t OVK_GetBiosSettings(POVKOEMSETTINGS pOemSettings, uint32_t* pulMaxSize);
};
