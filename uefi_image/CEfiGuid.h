// GUIDs in the UEFI layout, their registry text form, and the small lookups
// every class of the image model uses.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "CEfiStructT.h"
#include "CString.h"
#include "EfiStatus.h"

#pragma pack(push, 1)
typedef struct {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} EFI_GUID, *PEFI_GUID;
#pragma pack(pop)

static_assert(sizeof(EFI_GUID) == 16, "EFI_GUID is 16 bytes");
static_assert(offsetof(EFI_GUID, Data4) == 8, "EFI_GUID Data4 offset");

// Always owns 16 bytes unless Invalidate or _s_detach was called.
class CEfiGuid : public CEfiStructT<EFI_GUID> {
public:
    static const EFI_GUID EfiGuidNull;

    CEfiGuid();
    CEfiGuid(const EFI_GUID& guid);
    CEfiGuid(const CEfiGuid& other);
    CEfiGuid(const char* text);

    using CEfiStructT<EFI_GUID>::operator==;
    using CEfiStructT<EFI_GUID>::operator<;
    using CEfiStructT<EFI_GUID>::operator=;

    CEfiStructT<EFI_GUID>& operator=(EFI_GUID* p) override;
    const char* ToString(CString& out) const override;
    virtual CEfiGuid& operator=(const CEfiGuid& other);
    virtual void DumpIt(int indent, CString& out) const;

    bool operator==(const CEfiGuid& other) const;
    bool operator==(const EFI_GUID& other) const;
    bool operator!=(const CEfiGuid& other) const { return !(*this == other); }
    // Numeric order of the fields: the key order of a volume's file map.
    bool operator<(const CEfiGuid& other) const;

    const EFI_GUID& GuidGet() const { return m_p ? *m_p : EfiGuidNull; }

    // "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case, no braces. Returns the text of out.
    static const char* Guid2Str(const EFI_GUID& guid, CString& out);
    static const char* Guid2Str(EFI_GUID& guid, CString& out);
    // Registry form, an opening brace allowed; anything malformed gives the zero GUID.
    static EFI_GUID& Str2Guid(const char* text, EFI_GUID& guid);
    // Reads two hexadecimal digits per UCHAR* argument; the list ends with a null pointer.
    static bool HxStr2Uc(const char* text, ...);

private:
    void OwnCopy(const EFI_GUID& guid);
};

// Owned GUID objects, ordered by address; equal GUIDs may both be members.
class CEfiGuidSet : public std::set<CEfiGuid*> {
public:
    CEfiGuidSet() = default;
    CEfiGuidSet(const CEfiGuidSet&) = delete;
    CEfiGuidSet& operator=(const CEfiGuidSet&) = delete;
    virtual ~CEfiGuidSet();

    void cleanup();
    void insert(CEfiGuid* guid);
    const_iterator find(const EFI_GUID& guid) const;
    CEfiGuidSet& operator=(const std::vector<CString>& texts);
    std::vector<CString>& Get(std::vector<CString>& texts) const;
};

class CEfiPropertyMap : public std::map<CString, CString> {
public:
    CEfiPropertyMap() = default;
    CEfiPropertyMap(const CEfiPropertyMap& other) : std::map<CString, CString>() { *this = other; }
    virtual ~CEfiPropertyMap();
    virtual void DumpIt(int indent, CString& out) const;

    void cleanup() { clear(); }
    CEfiPropertyMap& operator=(const CEfiPropertyMap& other);
};

// One row of a code-to-text table. Row 0 holds the text of unknown codes; the
// first row after it with an empty text ends the table.
struct IdString {
    uint32_t uiId;
    const char* pszText;
};

const char* MscId2Str(const IdString* table, unsigned int code);
int GuidCompare(const EFI_GUID& a, const EFI_GUID& b);
const char* EfiStatus2Str(int status);
