// Little-endian access to request and response bytes; reads past the end give 0.
#pragma once

#include <cstdint>
#include <vector>

namespace fwsim {

inline uint64_t GetLe(const std::vector<uint8_t>& b, size_t at, int nBytes)
{
    uint64_t v = 0;
    for (int i = nBytes - 1; i >= 0; --i)
        v = (v << 8) | (at + i < b.size() ? b[at + i] : 0);
    return v;
}

inline uint16_t Get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(GetLe(b, at, 2)); }
inline uint32_t Get32(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint32_t>(GetLe(b, at, 4)); }
inline uint64_t Get64(const std::vector<uint8_t>& b, size_t at) { return GetLe(b, at, 8); }

// Writes that would pass the end are left out.
inline void SetLe(std::vector<uint8_t>& b, size_t at, uint64_t v, int nBytes)
{
    for (int i = 0; i < nBytes; ++i)
        if (at + i < b.size())
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void Set16(std::vector<uint8_t>& b, size_t at, uint16_t v) { SetLe(b, at, v, 2); }
inline void Set32(std::vector<uint8_t>& b, size_t at, uint32_t v) { SetLe(b, at, v, 4); }
inline void Set64(std::vector<uint8_t>& b, size_t at, uint64_t v) { SetLe(b, at, v, 8); }

// Offsets of the request head shared by every category.
enum : size_t {
    AT_CATEGORY = 0,
    AT_FUNCTION = 2,
    AT_STATUS = 4,
    AT_ERROR = 6,
    AT_ACTION = 8,
    AT_SUBFUNCTION = 10,
    AT_EXTRA_STATUS = 12,
    AT_PROGRESS_STATE = 18,
    AT_PROGRESS_CODE = 20,
    AT_LENGTH = 30,
    AT_VERSION = 32,
    AT_HANDLE = 34,
    AT_DATA_SIZE = 38,
    AT_LEGACY_DATA = 38,
    AT_UEFI_DATA = 46,
};

// Status and error codes the simulated firmware answers with.
enum : uint16_t {
    ST_SUCCESS = 1,
    ST_BIOS_ERROR = 2,
    ST_NOT_SUPPORTED = 4,
    EC_SUCCESS = 0x0001,
    EC_IN_PROGRESS = 0x0002,
    EC_SERVICE_CODE = 0x0100,
    EC_STRUCTURE_VERSION = 0x0101,
    EC_BUFFER_TOO_SMALL = 0x0102,
    EC_UNEXPECTED_DATA = 0x0105,
    EC_ENCODING = 0x0109,
    EC_OTHER_DRIVER = 0x0200,
    EC_NO_SESSION = 0x0201,
    EC_SESSION_ID = 0x0202,
    EC_PASSWORD = 0x0300,
    EC_RIGHTS = 0x0303,
};

}  // namespace fwsim
