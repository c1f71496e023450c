// Power-supply firmware image files: the header, the search in the current folder by model
// name and hardware revision, and the small wildcard directory search it runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

#pragma pack(push, 1)
struct FirmwareImageHeader {
    uint8_t abCRC[2];
    uint8_t abFreeToUse[8];
    char acModelName[12];
    uint8_t bUpdateRegion;
    uint8_t bMajorFW;
    uint8_t bPrimaryFW;
    uint8_t bSecondaryFW;
    char acHWRevision[2];
    uint8_t abBlockSize[2];
    uint8_t abWriteDelay[2];

    unsigned short CRC() const { return static_cast<unsigned short>(abCRC[0] | abCRC[1] << 8); }
    unsigned short BlockSize() const { return static_cast<unsigned short>(abBlockSize[0] | abBlockSize[1] << 8); }
    unsigned short WriteDelay() const { return static_cast<unsigned short>(abWriteDelay[0] | abWriteDelay[1] << 8); }
    // Static buffers, each overwritten by the next call of the same function.
    const char* sModelName() const;
    const char* sCompressedModelName() const;
    const char* sHWRevision() const;
    const char* sFW_REVISION() const;
    void Dump() const;
};
#pragma pack(pop)
static_assert(sizeof(FirmwareImageHeader) == 32, "firmware image header");
static_assert(offsetof(FirmwareImageHeader, acModelName) == 10, "model name");
static_assert(offsetof(FirmwareImageHeader, bMajorFW) == 23, "major firmware revision");
static_assert(offsetof(FirmwareImageHeader, acHWRevision) == 26, "hardware revision");
static_assert(offsetof(FirmwareImageHeader, abWriteDelay) == 30, "write delay");

// The ascending hardware revision codes, then null.
extern const char* const sHWRevisionOrder[];
// A-Z and 0-9 of in, at most 12, into out (13 bytes of room).
char* sCompress(char* out, const char* in);

const unsigned kImageNameRoom = 256;

class CFirmwareImage {
public:
    CFirmwareImage() = default;
    ~CFirmwareImage() { delete[] m_pData; }
    CFirmwareImage(const CFirmwareImage&) = delete;
    CFirmwareImage& operator=(const CFirmwareImage&) = delete;

    // 0 accepted; 1 no file matches; 2 no memory; 3 cannot open; 4 short read; 5 none fits; 6 the
    // folder cannot be read further.
    unsigned short ReadFirmwareImage(unsigned short kind, const char* modelName, const char* hwRevision,
                                     unsigned short force);
    bool HWRevisionCompatible(const char* hwRevision) const;

    const FirmwareImageHeader* Header() const { return reinterpret_cast<const FirmwareImageHeader*>(m_pData); }
    const unsigned char* Data() const { return m_pData; }

    uint64_t m_qwImageSize = 0;
    char m_szFileName[kImageNameRoom] = {};

private:
    unsigned char* m_pData = nullptr;
};

// 0 when name matches pattern ('*' up to the first occurrence of the next pattern character,
// case-sensitive), -1 otherwise or for a null text.
int match(const char* name, const char* pattern);

struct _finddata_t {
    uint32_t attrib;  // 10h: a directory
    int64_t time_create;
    int64_t time_access;
    int64_t time_write;
    uint64_t size;
    char name[kImageNameRoom];
};
const uint32_t _A_SUBDIR = 0x10;

// The current folder's entries that match the pattern; errno tells why a call failed.
long _findfirst(const char* pattern, _finddata_t* data);
int _findnext(long handle, _finddata_t* data);
int _findclose(long handle);
