// Data types of the firmware request interface and their text forms.
#pragma once

#include <cstdint>

#include "CString.h"

// Bit set saying when the firmware applies a written setup value.
typedef uint16_t TYXO_BIOS_SETUP_STORING_POLICY;

#pragma pack(push, 1)
// Bytes 0 to 2 are the three numbers of the version; all four bytes zero mean no version.
typedef struct tagBiosVersion {
    uint8_t ucMajor;
    uint8_t ucMinor;
    uint8_t ucRevision;
    uint8_t ucReserved;
} BIOS_VERSION;
#pragma pack(pop)

static_assert(sizeof(tagBiosVersion) == 4, "tagBiosVersion is 4 bytes");

namespace TYXOENUM {

// Name of the lowest of bits 0 to 3 that is set; "0" when none is.
const char* ToString(const TYXO_BIOS_SETUP_STORING_POLICY& policy);
// "%u.%u.%u" into out; "<zero>" for no version (out is then left as it is).
const char* ToString(const tagBiosVersion& version, CString& out);

}  // namespace TYXOENUM
