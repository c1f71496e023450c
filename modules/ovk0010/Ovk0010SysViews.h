// The maker's OEM SMBIOS structure 188, version 0, that identifies a legacy
// BIOS: accepted only with its magic value at offset 4.
#pragma once

#include <cstddef>
#include <cstdint>

#include "CDataHandle.h"

#pragma pack(push, 1)
struct DMI_OEM_BIOS_IDENT {  // type 188
    DMI_STRUC_HEADER DmiHeader;
    uint32_t ulMagic;
};
#pragma pack(pop)
static_assert(offsetof(DMI_OEM_BIOS_IDENT, ulMagic) == 4, "type 188");

const uint32_t DMI_OEM_BIOS_IDENT_MAGIC = 0x24313838u;

// System-data id 1880: type x 10 + version.
class CSmBios188_V0 : public CSmBiosView<DMI_OEM_BIOS_IDENT, 1880> {
public:
    explicit CSmBios188_V0(CKybData* pKybData) : CSmBiosView<DMI_OEM_BIOS_IDENT, 1880>(pKybData) {}
};
