// What the image fuzz targets decode. The Tiano decoder reads the bytes past
// a stream's end as zeros, so a section of a few bytes may announce anything
// up to the section limit (256 MiB), which the sanitizer builds decode far
// slower than the 10-s unit timeout; the targets skip such inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CEfiGuid.h"
#include "EfiFfs.h"

namespace uefifuzz {

// Most decoded bytes a ".upc" file or one compressed section may announce.
const uint32_t kMaxDecoded = 4u << 20;

inline uint32_t Le(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// True when some offset of the data reads as a section that the scan would
// decode as a Tiano stream (standard compression, or the Tiano GUID-defined
// form) announcing more than kMaxDecoded: an over-approximation, since every
// offset counts, not only those the scan reaches. Streams inside decoded data
// are not seen.
inline bool AnnouncesLargeTianoSection(const uint8_t* data, size_t size)
{
    static const CEfiGuid kTiano(TIANO_CUSTOM_DECOMPRESS_GUID_TEXT);
    const EFI_GUID* tiano = kTiano;
    for (size_t i = 0; i + 4 <= size; ++i) {
        size_t length = Le(data + i, 3);
        size_t head = 4;
        if (length == 0xFFFFFF) {
            if (i + 8 > size)
                break;
            length = Le(data + i + 4, 4);
            head = 8;
        }
        if (length > size - i)
            continue;
        size_t stream = 0;
        if (data[i + 3] == 0x01 && head + 5 <= length && data[i + head + 4] == 0x01)
            stream = i + head + 5;
        else if (data[i + 3] == 0x02 && head + 20 <= length && memcmp(data + i + head, tiano, 16) == 0)
            stream = i + Le(data + i + head + 16, 2);
        else
            continue;
        if (stream + 8 <= size && Le(data + stream + 4, 4) > kMaxDecoded)
            return true;
    }
    return false;
}

}  // namespace uefifuzz
