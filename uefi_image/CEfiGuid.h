// GUIDs in the UEFI layout and their registry text form.
#pragma once

#include <cstdint>

#include "CString.h"

#pragma pack(push, 1)
typedef struct {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} EFI_GUID, *PEFI_GUID;
#pragma pack(pop)

static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");

class CEfiGuid {
public:
    CEfiGuid();
    CEfiGuid(const EFI_GUID& guid);
    CEfiGuid(const CEfiGuid& other) = default;
    CEfiGuid& operator=(const CEfiGuid& other) = default;
    virtual ~CEfiGuid();

    const EFI_GUID& GuidGet() const { return m_Guid; }

    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case, no braces; Data1 to
    // Data3 as numbers, Data4 byte by byte. Returns the text of csOut.
    static const char* Guid2Str(const EFI_GUID* pGuid, CString& csOut);
    static const char* Guid2Str(const EFI_GUID& guid, CString& csOut);

private:
    EFI_GUID m_Guid;
};
