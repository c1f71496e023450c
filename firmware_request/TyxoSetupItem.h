// The setup item descriptor in both wire forms, checked values against it,
// and the texts of its fields.
#pragma once

#include <cstdint>
#include <vector>

#include "CString.h"
#include "WinTypes.h"
#include "tyxostruct.h"

namespace TYXO_SettingsAPI {

class SetupItemDescriptor {
public:
    enum ItemType { ITEM_INVALID = 0, ITEM_WORD = 1, ITEM_QWORD = 2, ITEM_STRING = 3, ITEM_SELECTION = 4 };

    SetupItemDescriptor();
    explicit SetupItemDescriptor(const TYXO_BIOS_SETUP_ITEM_DESCR_V4& descr);
    explicit SetupItemDescriptor(const TYXO_BIOS_SETUP_ITEM_DESCR& descr);
    SetupItemDescriptor(const SetupItemDescriptor& other) = default;
    SetupItemDescriptor& operator=(const SetupItemDescriptor& other);
    virtual ~SetupItemDescriptor();

    // Structure version big-endian in bytes 0 and 1, then the raw descriptor.
    std::vector<unsigned char> serialize() const;
    void deserialize(std::vector<unsigned char> data);

    ItemType getItemType() const;
    uint64_t GetValidityAreaMin() const;
    uint64_t GetValidityAreaMax() const;
    uint64_t GetValidityStep() const;
    TYXO_BIOS_SETUP_STORING_POLICY GetStoringPolicy() const;
    // A descriptor is there, and its raw bytes cover its version's layout.
    bool IsValid() const;
    // 0 allowed, 28 not a possible selection, 98 no valid descriptor, 109 out of range or size.
    int IsValueAllowed(const std::vector<unsigned char>& NewValue, const std::vector<unsigned char>& possible) const;
    // 0, or 28 when the value cannot be read as a number.
    int GetValue(const std::vector<unsigned char>& value, uint64_t& out) const;
    void TraceOut(ULONG ulLevel, PCTSTR pszTitle);

    const std::vector<unsigned char>& Raw() const { return m_raw; }
    uint16_t StructureVersion() const { return m_usStructureVersion; }

private:
    uint16_t Word(size_t at) const;
    uint64_t QWord(size_t at) const;

    std::vector<unsigned char> m_raw;
    uint16_t m_usStructureVersion;
};

}  // namespace TYXO_SettingsAPI

// Texts of one descriptor of versions 1 to 3, which the caller keeps alive.
class CTyxoBiosSetup {
public:
    explicit CTyxoBiosSetup(const tagTyxoBiosSetupItemDescr& descr) : m_descr(descr) {}

    const char* ValidityArea2Str(CString& out) const;
    const char* StoringPolicy2Str(CString& out) const;
    const char* Properties2Str(CString& out) const;
    const char* ChangeActive2Str() const;
    const char* Type2Str() const;

    static const char* Type2Str(uint16_t usType);
    static const char* ChangeActive2Str(uint16_t usChangeActive);
    static const char* ValidityArea2Str(uint16_t usType, uint32_t ulValidityArea, CString& out);
    // Both append to out.
    static const char* ToString(const TYXO_BIOS_SETUP_ITEM_DESCR_PROPERTIES& properties, CString& out);
    static const char* ToString(const TYXO_BIOS_SETUP_STORING_POLICY& policy, CString& out);
    static uint16_t MaskStoringPolicy(uint16_t usPolicy);

private:
    const tagTyxoBiosSetupItemDescr& m_descr;
};
