// Confirmation flags, package kind and package time shared by the job options,
// the package assessment records and the client messages.
#pragma once

#include <cstdint>

#include "CString.h"
#include "CTime.h"

// Bit-field view of the eight confirmation flags (low byte of a 32-bit word).
struct ConfirmFlags {
    uint32_t fOverwrite : 1;        // BIOS (older or equal version) or file overwrite
    uint32_t fBootForUpdate : 1;
    uint32_t fBootAfterUpdate : 1;
    uint32_t fBupInconsistency : 1;
    uint32_t fFileOverwrite : 1;
    uint32_t fFullUpdate : 1;
    uint32_t fIgnoreAc : 1;
    uint32_t fWarnDialog : 1;
    uint32_t dwReserved : 24;
};

class CConfirmFlags {
public:
    enum : uint32_t {
        CF_OVERWRITE = 0x01,
        CF_BOOT_FOR_UPDATE = 0x02,
        CF_BOOT_AFTER_UPDATE = 0x04,
        CF_BUP_INCONSISTENCY = 0x08,
        CF_FILE_OVERWRITE = 0x10,
        CF_FULL_UPDATE = 0x20,
        CF_IGNORE_AC = 0x40,
        CF_WARN_DIALOG = 0x80,
        CF_ALL = 0xFF,
    };

    CConfirmFlags() : m_dwFlags(0) {}
    explicit CConfirmFlags(uint32_t dwFlags) : m_dwFlags(dwFlags) {}
    CConfirmFlags& operator=(const CConfirmFlags& other) = default;
    CConfirmFlags(const CConfirmFlags& other) = default;

    uint32_t Get() const { return m_dwFlags; }
    void Set(uint32_t dwFlags) { m_dwFlags = dwFlags; }
    bool IsSet(uint32_t dwMask) const { return (m_dwFlags & dwMask) != 0; }
    void Add(uint32_t dwMask) { m_dwFlags |= dwMask; }
    void Remove(uint32_t dwMask) { m_dwFlags &= ~dwMask; }
    bool IsEmpty() const { return (m_dwFlags & CF_ALL) == 0; }
    ConfirmFlags Bits() const;

    // The texts of the set bits 0 to 7; only the first has no trailing blank.
    const char* ToString(CString& out) const;

    bool operator==(const CConfirmFlags& other) const { return m_dwFlags == other.m_dwFlags; }
    bool operator!=(const CConfirmFlags& other) const { return m_dwFlags != other.m_dwFlags; }

private:
    uint32_t m_dwFlags;
};

// Short codes of the set flags, each followed by a blank; a static buffer
// overwritten by the next call.
const char* ConfirmFlags2Str(const ConfirmFlags& flags);
const char* ConfirmFlags2Str(const CConfirmFlags& flags);

class CArcType {
public:
    enum E_ARC_TYPE : int32_t {
        eNone = 0,         // the default, and after a job's variables are cleared
        eZipArchive = 1,   // ".bup" package or ".nvux" archive
        eNoPackage = 2,    // no package found: the update files are used singly
    };

    CArcType() : m_eType(eNone) {}
    E_ARC_TYPE operator=(E_ARC_TYPE eType)
    {
        m_eType = eType;
        return m_eType;
    }
    bool operator==(E_ARC_TYPE eType) const { return m_eType == eType; }
    bool operator!=(E_ARC_TYPE eType) const { return m_eType != eType; }
    E_ARC_TYPE Get() const { return m_eType; }

private:
    E_ARC_TYPE m_eType;
};

// A time value (seconds since 1970); default construction gives time 0.
class CSuperTime : public CTime {
public:
    CSuperTime() : CTime() {}
    CSuperTime(const CSuperTime& other) = default;
    CSuperTime(const CTime& other) : CTime(other) {}
    CSuperTime& operator=(const CSuperTime& other) = default;
    CSuperTime& operator=(const CTime& other)
    {
        CTime::operator=(other);
        return *this;
    }
};
