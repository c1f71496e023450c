// Boot logo image file: checked, measured and written back unchanged or converted.
#pragma once

#include <cstdint>

#include "CStoreObj.h"
#include "CString.h"

class CImageFile {
public:
    virtual uint32_t Width() const { return 0; }
    virtual uint32_t Height() const { return 0; }
    virtual uint32_t ColorDepth() const { return 0; }
    virtual bool Load(const char* path) = 0;
    virtual bool Save(const char* path) const = 0;
    virtual bool Save(CStoreObj& dst) const = 0;
    virtual bool Assign(uint8_t* data, uint32_t size) = 0;
    virtual uint32_t FileSizeGet() const = 0;
    virtual void DumpIt(int indent, CString& out) const = 0;

protected:
    CImageFile() = default;
    CImageFile(const CImageFile&) = default;
    CImageFile& operator=(const CImageFile&) = default;
    // Images are never deleted through the base.
    ~CImageFile() = default;

    // Writes the image through Save(CStoreObj&) into path; a file that could not be written whole is removed.
    bool SaveToPath(const char* path, const char* pszSignature) const;
};
