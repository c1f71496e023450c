// Common base of the Intel-side and AMD patch image readers: the P6 header
// copy, the body, the recorded headers, the kept embedded block and the length
// and start rules of every kind of area.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CString.h"
#include "P6PatchHeader.h"
#include "WinTypes.h"

enum E_PATCH_IMAGE_ERROR : uint32_t {
    PATCH_ERR_NONE = 0,
    PATCH_ERR_ALLOCATION = 1,
    PATCH_ERR_FILE = 2,
    PATCH_ERR_NO_DATA = 3,
    PATCH_ERR_CHECKSUM = 4,
};

// The kind's text, "<unknown>" for any other value.
const char* P6PatchID2Str(uint8_t kind);
// One trace line of the header's fields and hex dumps of header, embedded
// block and patch data. The header must lie in front of its whole area.
void TrcOutAreas(uint32_t level, uint8_t* header, PCTSTR text);

namespace microcode {

inline uint32_t Dword(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline void DwordSet(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// The 32-bit wrap-around sum of the bytes / 4 dwords (any alignment).
uint32_t DwordSum(const uint8_t* p, uint32_t ulBytes);
// The 8-bit sum of the bytes.
uint8_t ByteSum(const uint8_t* p, uint32_t ulBytes);
// The BCD mmddyyyy word as local time at midnight; 0 when it is no valid date.
time_t BcdDateToTime(uint32_t ulDate);
// yyyymmdd of a BCD mmddyyyy word, for ordering by date.
inline uint32_t BcdDateKey(uint32_t ulDate) { return ((ulDate & 0xFFFF) << 16) | (ulDate >> 16); }
// The length of an open file; false with errno set on failure, EFBIG for a
// file of 4 GiB or more.
bool FileSizeGet(FILE* fp, uint32_t& ulSize);

}  // namespace microcode

class CPatchImageBase {
public:
    CPatchImageBase();
    CPatchImageBase(const CPatchImageBase& other);
    CPatchImageBase& operator=(const CPatchImageBase& other);
    virtual ~CPatchImageBase();

    static uint32_t P6LengthGet(const P6PATCH_HEADER* header);
    static void P6LengthSet(PP6PATCH_HEADER header, uint32_t ulSize);
    static uint8_t* P6AreaStartGet(PP6PATCH_HEADER header);
    // Bytes from the header's start to the end of its patch data, without
    // tracing; false when the embedded block is larger than the area.
    static bool P6AreaExtentGet(const P6PATCH_HEADER* header, uint64_t& ullExtent);

    void P6AreaPhoenixEmbededBackup(PP6PATCH_HEADER header);
    void P6AreaPhoenixEmbededRestore(PP6PATCH_HEADER header);

    PP6PATCH_HEADER HeaderGet() { return &m_Header; }
    uint8_t* DataGet() { return m_pBody; }
    uint32_t DataSizeGet() const { return m_ulBody; }
    bool IsImageOK() const { return m_fImageOK; }
    uint32_t LastErrorGet() const { return m_ulLastError; }
    void LastErrorSet(uint32_t ulCode) { m_ulLastError = ulCode; }
    uint32_t GetSize() const { return m_ulCount; }
    const CString& FileNameGet() const { return m_csFileName; }
    bool IsFromFile() const { return m_fFromFile; }

protected:
    void BaseInvalidate();
    // Takes a new[] buffer as the body (the old one is freed).
    void BodyAdopt(uint8_t* pBody, uint32_t ulSize);
    bool BodyCopy(const uint8_t* p, uint32_t ulSize);
    void RecordedClear();
    void Record(const void* pHeader, uint32_t ulSize, uint32_t ulOffset);
    const uint8_t* RecordedGet(uint32_t ulIndex) const;
    void FileClose();

    FILE* m_fp;
    CString m_csFileName;
    P6PATCH_HEADER m_Header;
    uint8_t* m_pBody;
    uint32_t m_ulBody;
    bool m_fImageOK;
    bool m_fFromFile;
    uint32_t m_ulLastError;
    uint8_t* m_pPhoenixEmbededBackup;
    uint32_t m_ulSzPhoenixEmbededBackup;
    // Recorded headers, fixed-size entries, and the body offset of each entry.
    uint32_t m_ulEntrySize;
    std::vector<uint8_t> m_Recorded;
    std::vector<uint32_t> m_Offsets;
    uint32_t m_ulCount;
    uint32_t m_ulWalkEnd;  // body offset behind the last recorded entry
};
