// NVRAM variables file: a header naming the BIOS versions it applies to, UEFI variable records
// and a 16-byte zero sentinel.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "CString.h"
#include "WinTypes.h"

#pragma pack(push, 1)
// Head of one variable record; the UTF-16 name and the data follow it.
typedef struct tagNvramVariable {
    uint8_t VendorGuid[16];  // EFI_GUID layout
    uint32_t ulAttributes;
    uint64_t ullSize;        // data bytes
    uint64_t ullNameLength;  // name bytes, with the terminating zero character
} NVRAM_VARIABLE;
#pragma pack(pop)

static_assert(sizeof(tagNvramVariable) == 36, "variable record head is 36 bytes");

class CNvramVariable {
public:
    CNvramVariable() : m_p(nullptr) {}
    CNvramVariable(const CNvramVariable&) = delete;
    CNvramVariable& operator=(const CNvramVariable&) = delete;

    // Binds to data when it holds a whole record; false at the sentinel or when the record does not fit.
    bool Scan(uint8_t* data, uint32_t size);
    // Reads one record into a buffer of its own.
    bool Load(FILE* fp);
    bool StoreTo(FILE* fp) const;
    uint32_t SizeGet() const { return SizeGet(m_p); }
    // 36 + name length + data size; only meaningful for a record that was checked to fit.
    static uint32_t SizeGet(tagNvramVariable* p);
    const char* VarNameGet(CString& csName) const;
    static const char* Uint64ToStr(uint64_t ull, CString& cs);
    const tagNvramVariable* RecordGet() const { return m_p; }

private:
    tagNvramVariable* m_p;
    std::unique_ptr<uint8_t[]> m_pOwned;  // the buffer of Load
};

class CNvramVariablesFile {
public:
    explicit CNvramVariablesFile(unsigned short version);
    virtual ~CNvramVariablesFile();
    CNvramVariablesFile(const CNvramVariablesFile&) = delete;
    CNvramVariablesFile& operator=(const CNvramVariablesFile&) = delete;

    const CString& FilenameGet() const { return m_csFilename; }
    void FilenameSet(const CString& csName) { m_csFilename = csName; }

    bool Load(const char* szFolder);
    bool SaveTo(const char* szFolder) const;
    // Takes over buf (new[]) in every case: after a failure it is already freed.
    bool Attach(uint8_t* buf, uint32_t ulSzBuf, uint32_t ulSzUsed);
    bool Detach(uint8_t*& buf, uint32_t& ulSize);
    bool Scan(uint32_t size);
    uint32_t SizeGet() const;
    uint32_t HeaderSizeStaticGet() const { return m_usVersion == 2 ? 46 : 34; }
    const char* Head2Str(CString& cs) const;
    uint16_t StoringPolicyGet() const;
    uint8_t* HeaderRefGet() const;
    uint16_t HeaderSizeWithoutStoringPolicyGet() const;
    uint8_t* BodyRefGet() const;
    uint32_t BodySizeGet() const;
    void cleanup();
    // Forgets header and data without freeing them (a buffer handed on elsewhere).
    void init();

    unsigned short VersionGet() const { return m_usVersion; }
    const std::vector<CNvramVariable*>& VariablesGet() const { return m_Variables; }
    const std::vector<uint32_t>& ExcludedVersionsGet() const { return m_ExcludedVersions; }

private:
    uint32_t FieldGet(uint32_t ulOffset) const;
    uint32_t HeaderSizeGet() const;
    void PathMake(const char* szFolder, CString& csPath) const;

    unsigned short m_usVersion;
    CString m_csFilename;
    uint8_t* m_pHeader;
    uint8_t* m_pData;
    uint32_t m_ulSzData;
    std::vector<CNvramVariable*> m_Variables;
    std::vector<uint32_t> m_ExcludedVersions;
};
