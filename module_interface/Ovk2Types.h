// The value types carried by the OVK2 records. Each converts to and from a fixed
// upper-case name; the records carry the names, so the names are wire format.
#pragma once

#include <cstdint>

#include "CString.h"

enum eOemSetting : int32_t {
    OEM_SETTING_UNKNOWN = 0,
    OEM_SETTING_DISABLED = 1,
    OEM_SETTING_ENABLED = 2,
    OEM_SETTING_NOT_RELEVANT = 3,
};

enum e_consistency : int32_t {
    CONSISTENCY_UNKNOWN_OR_INVALID = -3,
    CONSISTENCY_DEMAGED = -2,
    CONSISTENCY_INCOMPLETE_INVALID = -1,
    CONSISTENCY_INCOMPLETE_VALID_BY_USER = 0,
    CONSISTENCY_INCOMPLETE_VALID = 1,
    CONSISTENCY_COMPLETE_VALID = 2,
};

enum e_usability : int32_t {
    E_BUPINFO_USABILITY_INVALID_FILE_FOR_FULL_UPDATE = -6,
    E_BUPINFO_USABILITY_SECURE_PLATFORM_UPDATE_REQUIRED = -5,
    E_BUPINFO_USABILITY_INCOMPATIBLE_RMSTRIDE = -4,
    USABILITY_INCOMPATIBLE_VERSION = -3,
    USABILITY_OBSOLETE_VERSION = -2,
    USABILITY_OLDER_VERSION = -1,
    USABILITY_EQUAL_VERSION = 0,
    USABILITY_NEWER_VERSION = 1,
    USABILITY_MAJOR_VERSION = 2,
};

// One bit per ACPI system state, so that a set of states can be held.
enum e_powerstates : int32_t {
    BUPINFO_POWER_INVALID = 0,
    BUPINFO_POWER_S0 = 0x01,
    BUPINFO_POWER_S1 = 0x02,
    BUPINFO_POWER_S2 = 0x04,
    BUPINFO_POWER_S3 = 0x08,
    BUPINFO_POWER_S4 = 0x10,
    BUPINFO_POWER_S5 = 0x20,
    BUPINFO_POWER_ALL = 0x3F,
};

enum e_next_file_location : uint32_t {
    UPD_NEXT_FILE_INVALID = 0,
    UPD_NEXT_FILE_CUR_BUP = 0x01,
    UPD_NEXT_FILE_CUR_DIR = 0x02,
    UPD_NEXT_FILE_COMMON_BUP = 0x04,
    UPD_NEXT_FILE_NEWEST = 0x08,
    UPD_NEXT_FILE_PREPARE_LOCALLY = 0x10,
    UPD_NEXT_FILE_IGNORE_CASE = 0x20,
};

// Name lookup shared by the enumeration wrappers; unknown values give "<unknown>",
// unknown names (compared exactly) the wrapper's default.
struct COvk2EnumName {
    int32_t iValue;
    const char* pszName;
};
const char* MscOvk2EnumToName(const COvk2EnumName* pTable, int nCount, int32_t iValue);
int32_t MscOvk2EnumFromName(const COvk2EnumName* pTable, int nCount, const char* pszName, int32_t iDefault);

// One value of an enumeration of the records, with its names. TDerived gives
// the name table (NameTable); E_DEFAULT is the value of a new or cleared
// holder and the value of an unknown name.
template <typename TDerived, typename TEnum, TEnum E_DEFAULT>
class COvk2EnumHolder {
public:
    COvk2EnumHolder() { init(); }
    void init() { m_eValue = E_DEFAULT; }
    void clear() { init(); }

    TDerived& operator=(TEnum e)
    {
        m_eValue = e;
        return static_cast<TDerived&>(*this);
    }
    TDerived& operator=(int i)
    {
        m_eValue = static_cast<TEnum>(i);
        return static_cast<TDerived&>(*this);
    }
    operator TEnum() const { return m_eValue; }
    TEnum AsEnum() const { return m_eValue; }
    bool operator==(TEnum e) const { return m_eValue == e; }

    static const char* ToString(TEnum e)
    {
        int nCount = 0;
        const COvk2EnumName* pTable = TDerived::NameTable(nCount);
        return MscOvk2EnumToName(pTable, nCount, e);
    }
    const char* ToString() const { return ToString(m_eValue); }
    static TEnum FromStringRaw(const char* pszName)
    {
        int nCount = 0;
        const COvk2EnumName* pTable = TDerived::NameTable(nCount);
        return static_cast<TEnum>(MscOvk2EnumFromName(pTable, nCount, pszName, E_DEFAULT));
    }
    TDerived& FromString(const char* pszName)
    {
        m_eValue = FromStringRaw(pszName);
        return static_cast<TDerived&>(*this);
    }

private:
    TEnum m_eValue;
};

#define OVK2_ENUM_HOLDER(name, type, defaultValue)                   \
    class name : public COvk2EnumHolder<name, type, defaultValue> { \
    public:                                                          \
        using COvk2EnumHolder::operator=;                            \
        static const COvk2EnumName* NameTable(int& nCount);          \
    }

OVK2_ENUM_HOLDER(COemSetting, eOemSetting, OEM_SETTING_UNKNOWN);
OVK2_ENUM_HOLDER(CBupConsistency, e_consistency, CONSISTENCY_UNKNOWN_OR_INVALID);
OVK2_ENUM_HOLDER(CBupUsability, e_usability, USABILITY_EQUAL_VERSION);
// Only the single states and the full set have names; other sets give "<unknown>".
OVK2_ENUM_HOLDER(CPowerState, e_powerstates, BUPINFO_POWER_INVALID);

#undef OVK2_ENUM_HOLDER

// Where the host looks for the file an operation asks for next: a set of bits.
class CNextFileLocation {
public:
    CNextFileLocation() : m_ulFlags(UPD_NEXT_FILE_INVALID) {}
    CNextFileLocation(const CNextFileLocation&) = default;
    CNextFileLocation& operator=(const CNextFileLocation&) = default;
    virtual ~CNextFileLocation() {}

    CNextFileLocation& operator=(e_next_file_location e)
    {
        m_ulFlags = e;
        return *this;
    }
    CNextFileLocation& operator=(unsigned int u)
    {
        m_ulFlags = u;
        return *this;
    }
    operator unsigned int() const { return m_ulFlags; }

    // The names of the set bits joined by " | " in the order the reader expects.
    static const char* ToString(unsigned int ulFlags, CString& csText);
    const char* ToString(CString& csText) const { return ToString(m_ulFlags, csText); }
    static unsigned int FromStringRaw(const char* pszText);
    CNextFileLocation& FromString(const char* pszText)
    {
        m_ulFlags = FromStringRaw(pszText);
        return *this;
    }

private:
    uint32_t m_ulFlags;
};
