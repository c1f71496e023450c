// A byte buffer loaded from and saved to a file or a stream: the payload of
// the FFS builders.
#pragma once

#include <cstdint>

#include "CStoreObj.h"
#include "WinTypes.h"

class CBinaryImage {
public:
    CBinaryImage();
    CBinaryImage(const CBinaryImage& other);
    virtual ~CBinaryImage();

    CBinaryImage& operator=(const CBinaryImage& other);

    bool Load(PCTSTR szFile);
    bool Save(PCTSTR szFile) const;
    bool Save(CStoreObj& store) const;
    bool Assign(uint8_t* data, uint32_t size);
    // Takes over data, an array allocation.
    void Attach(uint8_t* data, uint32_t size);
    // The caller releases the buffer with delete[]; null when not valid.
    uint8_t* Detach();
    // A new buffer of the size; with fKeep its first bytes are the old ones.
    bool realloc(uint32_t size, bool fKeep);
    void cleanup();

    uint32_t SizeGet() const { return m_ulSize; }
    uint8_t* DataGet() const { return m_pData; }
    // Valid data may be saved.
    bool IsValid() const { return m_fValid; }

protected:
    uint8_t* m_pData;
    uint32_t m_ulSize;
    bool m_fValid;
};
