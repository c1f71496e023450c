#include "CEfiGuid.h"

#include <cstring>

CEfiGuid::CEfiGuid()
{
    memset(&m_Guid, 0, sizeof(m_Guid));
}

CEfiGuid::CEfiGuid(const EFI_GUID& guid) : m_Guid(guid) {}

CEfiGuid::~CEfiGuid() {}

const char* CEfiGuid::Guid2Str(const EFI_GUID* pGuid, CString& csOut)
{
    if (!pGuid) {
        csOut.Empty();
        return csOut;
    }
    return Guid2Str(*pGuid, csOut);
}

const char* CEfiGuid::Guid2Str(const EFI_GUID& guid, CString& csOut)
{
    // Byte-wise, so the text does not depend on the host's byte order.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&guid);
    csOut.Format("%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3], b[2], b[1], b[0],
                 b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return csOut;
}
