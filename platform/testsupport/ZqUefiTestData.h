// Test helpers of the UEFI image tests and benches: the OVMF images of
// Debian's ovmf package, child processes for the oracles (xz, lzma_alone,
// UEFIExtract) and a builder of small firmware volumes.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ZqBytes.h"
#include "ZqFiles.h"
#include "ZqProgram.h"

namespace zquefi {

using zqtest::Bytes;
using zqtest::Put16;
using zqtest::Put24;
using zqtest::Put32;
using zqtest::Put64;

inline std::string OvmfPath(const char* name)
{
    return std::string("/usr/share/OVMF/") + name;
}

// False when the file cannot be opened.
inline bool ReadAll(const std::string& path, Bytes& out)
{
    if (access(path.c_str(), R_OK) != 0)
        return false;
    out = zqtest::FileBytes(path);
    return true;
}

inline bool WriteAll(const std::string& path, const Bytes& data)
{
    return zqtest::WriteFile(path, data);
}

// Runs a program from an argument list (no shell) with standard input and
// output on files (empty path: /dev/null) and standard error discarded;
// returns its exit code, -1 when it could not run or did not end normally.
inline int Run(const std::vector<std::string>& argv, const std::string& inPath = "", const std::string& outPath = "")
{
    zqtest::ProgramOptions o;
    o.sInputFile = inPath.empty() ? "/dev/null" : inPath;
    if (!outPath.empty()) {
        o.eOutput = zqtest::ProgramOptions::TO_FILE;
        o.sOutputFile = outPath;
    }
    return zqtest::ProgramExec(argv, o).iExit;
}

inline uint32_t Get24(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16;
}

// The GUID-defined LZMA section of an OVMF code image: offset and size of the
// LZMA data behind its 24-byte header. False when none is found.
inline bool FindLzmaSection(const Bytes& image, size_t& dataOffset, size_t& dataSize)
{
    static const uint8_t kLzmaGuid[16] = {0x98, 0x58, 0x4E, 0xEE, 0x14, 0x39, 0x59, 0x42,
                                          0x9D, 0x6E, 0xDC, 0x7B, 0xD7, 0x94, 0x03, 0xCF};
    for (size_t i = 4; i + 20 <= image.size(); ++i) {
        if (memcmp(&image[i], kLzmaGuid, 16) != 0)
            continue;
        const uint8_t* h = &image[i - 4];
        const uint32_t size = Get24(h);
        const uint16_t dataOff = static_cast<uint16_t>(h[20] | h[21] << 8);
        if (h[3] != 0x02 || dataOff != 24 || size <= 24 + 13 || i - 4 + size > image.size())
            continue;
        dataOffset = i - 4 + 24;
        dataSize = size - 24;
        return true;
    }
    return false;
}

// A section with the 4-byte common header; extra holds the type's own header fields.
inline Bytes Section(uint8_t type, const Bytes& body, const Bytes& extra = Bytes())
{
    Bytes s;
    Put24(s, static_cast<uint32_t>(4 + extra.size() + body.size()));
    s.push_back(type);
    s.insert(s.end(), extra.begin(), extra.end());
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

// A COMPRESSION section (type 1) around already compressed data.
inline Bytes CompressionSection(uint32_t uncompressedLength, uint8_t compressionType, const Bytes& data)
{
    Bytes extra;
    Put32(extra, uncompressedLength);
    extra.push_back(compressionType);
    return Section(0x01, data, extra);
}

// Sections placed on 4-byte boundaries, as a file body holds them.
inline Bytes SectionsBody(const std::vector<Bytes>& sections)
{
    Bytes body;
    for (const Bytes& s : sections) {
        while (body.size() % 4)
            body.push_back(0);
        body.insert(body.end(), s.begin(), s.end());
    }
    return body;
}

// An FFS file (24-byte header, no file checksum) for a volume of erase polarity 1.
inline Bytes FfsFile(const uint8_t name[16], uint8_t type, const Bytes& body)
{
    Bytes f(name, name + 16);
    f.push_back(0);     // header checksum, below
    f.push_back(0xAA);  // file checksum when the file is not summed
    f.push_back(type);
    f.push_back(0);  // attributes
    Put24(f, static_cast<uint32_t>(24 + body.size()));
    f.push_back(0);  // state, below
    uint8_t sum = 0;
    for (size_t i = 0; i < 24; ++i) {
        if (i != 17 && i != 23)
            sum = static_cast<uint8_t>(sum + f[i]);
    }
    f[16] = static_cast<uint8_t>(0x100 - sum);
    f[23] = static_cast<uint8_t>(~0x07);  // header construction, header valid, data valid; inverted
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// An FFS2 volume of one block map entry, files on 8-byte boundaries, the rest
// erased (0xFF), padded to a multiple of 4 KiB.
inline Bytes Volume(const std::vector<Bytes>& files, size_t minSize = 0)
{
    static const uint8_t kFfs2[16] = {0x78, 0xE5, 0x8C, 0x8C, 0x3D, 0x8A, 0x1C, 0x4F,
                                      0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3};
    Bytes content;
    for (const Bytes& f : files) {
        while ((72 + content.size()) % 8)
            content.push_back(0xFF);
        content.insert(content.end(), f.begin(), f.end());
    }
    size_t total = 72 + content.size();
    if (total < minSize)
        total = minSize;
    total = (total + 0xFFF) & ~static_cast<size_t>(0xFFF);
    Bytes v(16, 0);
    for (uint8_t b : kFfs2)
        v.push_back(b);
    Put64(v, total);
    v.push_back('_');
    v.push_back('F');
    v.push_back('V');
    v.push_back('H');
    Put32(v, 0x0004FEFF);  // erase polarity 1, the usual capabilities
    Put16(v, 72);          // header with a two-entry block map
    Put16(v, 0);           // checksum, below
    Put16(v, 0);           // no extended header
    v.push_back(0);
    v.push_back(2);  // revision
    Put32(v, static_cast<uint32_t>(total / 0x1000));
    Put32(v, 0x1000);
    Put32(v, 0);
    Put32(v, 0);
    uint16_t sum = 0;
    for (size_t i = 0; i < 72; i += 2)
        sum = static_cast<uint16_t>(sum + (v[i] | v[i + 1] << 8));
    const uint16_t check = static_cast<uint16_t>(0x10000 - sum);
    v[50] = static_cast<uint8_t>(check);
    v[51] = static_cast<uint8_t>(check >> 8);
    v.insert(v.end(), content.begin(), content.end());
    v.resize(total, 0xFF);
    return v;
}

}  // namespace zquefi
