// The variables of an NVRAM image as the NVRAM services return it: one parsed
// record, and the records of a whole image keyed by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "CEfiGuid.h"
#include "TyxoNvramStruct.h"

class CTyxoNVRAMVar {
public:
    CTyxoNVRAMVar();
    CTyxoNVRAMVar(const CTyxoNVRAMVar& other);
    CTyxoNVRAMVar(uint8_t* pbBlock, size_t nBlockSize);
    ~CTyxoNVRAMVar();
    CTyxoNVRAMVar& operator=(const CTyxoNVRAMVar&) = delete;

    void init();
    void deinit();
    bool Valid() const { return m_fValid; }
    std::wstring VariableName() const { return m_wcsVariableName; }
    uint64_t VariableNameLength() const { return m_ullVariableNameLength; }
    uint64_t VariableSize() const { return m_ullVariableSize; }
    const EFI_GUID& VendorGuid() const { return m_VendorGuid; }
    uint32_t Attributes() const { return m_ulAttributes; }
    const uint8_t* VariableData() const { return m_pbVariableData; }
    void Trace(uint32_t ulLevel) const;

private:
    EFI_GUID m_VendorGuid;
    uint32_t m_ulAttributes;
    uint64_t m_ullVariableSize;
    uint64_t m_ullVariableNameLength;
    std::wstring m_wcsVariableName;
    uint8_t* m_pbVariableData;
    bool m_fValid;
};

class CTyxoNVRAMVarList {
public:
    CTyxoNVRAMVarList();
    CTyxoNVRAMVarList(uint8_t* pbBlock, size_t nSize);
    ~CTyxoNVRAMVarList();
    CTyxoNVRAMVarList(const CTyxoNVRAMVarList&) = delete;
    CTyxoNVRAMVarList& operator=(const CTyxoNVRAMVarList&) = delete;

    void init();
    void deinit();
    bool Valid() const { return m_fValid; }
    void Fill(uint8_t* pbBlock, size_t nSize);
    void Trace(uint32_t ulLevel) const;

    const std::map<std::wstring, CTyxoNVRAMVar*>& Variables() const { return m_Variables; }
    // The head from its HeaderLength field on, as far as the image held it.
    const uint8_t* Head() const { return m_pbHead; }
    size_t HeadSize() const { return m_nHeadSize; }

private:
    std::map<std::wstring, CTyxoNVRAMVar*> m_Variables;
    uint8_t* m_pbHead;
    size_t m_nHeadSize;
    bool m_fValid;
};
