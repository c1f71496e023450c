// Byte builders of the microcode tests: Intel updates with valid checksums
// (2048-byte form, sized form, extended signature tables), P6 headers and
// areas, old-kind patch files, and "_K7_" AMD areas with their blocks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZqBytes.h"

namespace mctest {

using zqtest::Bytes;
using zqtest::Put16;
using zqtest::Put32;
using zqtest::Set32;

constexpr uint32_t kSignum = 0x0A585036;
constexpr uint32_t kP6 = 0x5F36505F;  // "_P6_"
constexpr uint32_t kK7 = 0x5F374B5F;  // "_K7_"

inline uint32_t Get32(const Bytes& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

inline uint32_t DwordSum(const Bytes& b, size_t from, size_t n)
{
    uint32_t s = 0;
    for (size_t i = from; i + 4 <= from + n; i += 4)
        s += Get32(b, i);
    return s;
}

inline uint8_t ByteSum(const Bytes& b, size_t from, size_t n)
{
    uint8_t s = 0;
    for (size_t i = from; i < from + n; ++i)
        s = static_cast<uint8_t>(s + b[i]);
    return s;
}

struct ExtSig {
    uint32_t sig;
    uint32_t pf;
};

struct IntelUpdateDesc {
    uint32_t sig = 0x6F6;
    uint32_t pf = 0x01;
    int32_t rev = 1;
    uint32_t date = 0x01152009;  // BCD mmddyyyy
    uint32_t dataSize = 0;       // 0: the 2048-byte form
    std::vector<ExtSig> ext;
    uint32_t headerVersion = 1;
};

// One Intel update; the checksums are those iucode_tool checks.
inline Bytes IntelUpdate(const IntelUpdateDesc& s)
{
    Bytes b;
    const uint32_t data = s.dataSize == 0 ? 2000 : s.dataSize;
    const uint32_t extBytes = s.ext.empty() ? 0 : 20 + 12 * static_cast<uint32_t>(s.ext.size());
    Put32(b, s.headerVersion);
    Put32(b, static_cast<uint32_t>(s.rev));
    Put32(b, s.date);
    Put32(b, s.sig);
    Put32(b, 0);  // checksum
    Put32(b, 1);  // loader revision
    Put32(b, s.pf);
    Put32(b, s.dataSize);
    Put32(b, s.dataSize == 0 ? 0 : 48 + data + extBytes);
    b.resize(48, 0);
    for (uint32_t i = 0; i < data; ++i)
        b.push_back(static_cast<uint8_t>(i * 7 + s.sig + static_cast<uint32_t>(s.rev)));
    const uint32_t ck = 0u - DwordSum(b, 0, b.size());
    Set32(b, 16, ck);
    if (!s.ext.empty()) {
        const size_t at = b.size();
        Put32(b, static_cast<uint32_t>(s.ext.size()));
        Put32(b, 0);
        b.resize(b.size() + 12, 0);
        for (const ExtSig& e : s.ext) {
            Put32(b, e.sig);
            Put32(b, e.pf);
            Put32(b, ck + s.sig + s.pf - e.sig - e.pf);
        }
        Set32(b, at + 4, 0u - DwordSum(b, at, b.size() - at));
    }
    return b;
}

inline Bytes Filler(size_t n) { return Bytes(n, 0xFF); }

inline void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

inline Bytes P6Header(uint32_t cpuid, uint8_t kind, uint16_t length, uint32_t embedded = 0)
{
    Bytes b;
    Put32(b, kSignum);
    Put32(b, cpuid);
    Put16(b, length);
    Put32(b, embedded);
    b.push_back(kind);
    b.push_back(0);
    return b;
}

// An Intel-side area: header, embedded block, the content padded with 0xFF
// to the area's length (bytes, or KiB for kind 4).
inline Bytes IntelArea(uint8_t kind, const Bytes& content, uint16_t length, const Bytes& embedded = Bytes())
{
    Bytes b = P6Header(kP6, kind, length, static_cast<uint32_t>(embedded.size()));
    Append(b, embedded);
    const size_t data = kind == 4 ? length * 1024u - embedded.size() : length;
    Bytes c = content;
    c.resize(data, 0xFF);
    Append(b, c);
    return b;
}

// An old-kind patch file: the P6 header (processor id, body length, kind 0,
// byte sum 0) and the body.
inline Bytes OldPatchFile(uint32_t cpuid, const Bytes& body)
{
    Bytes b = P6Header(cpuid, 0, static_cast<uint16_t>(body.size()));
    Append(b, body);
    b[15] = static_cast<uint8_t>(0u - ByteSum(b, 0, b.size()));
    return b;
}

// A 16-byte record of the old patch format for family/model/stepping fms.
inline Bytes OldPatchRecord(uint32_t fms)
{
    Bytes b;
    Put32(b, 0x0A585544);
    Put32(b, (fms & 0xFFF) << 8);
    b.resize(16, 0x11);
    return b;
}

struct AmdBlockLayout {
    uint32_t date = 0x12312008;
    uint16_t rev = 0x1041;
    uint32_t nbId = 0;
    uint8_t nbRev = 0;
    uint32_t hubId = 0;
    uint8_t hubRev = 0;
    uint32_t patchId = 1;
};

inline Bytes AmdBlock(const AmdBlockLayout& s)
{
    Bytes b;
    Put32(b, s.date);
    Put32(b, s.patchId);
    Put16(b, 0x8000);
    b.push_back(0x20);
    b.push_back(0);
    Put32(b, 0);  // data checksum
    Put32(b, s.nbId);
    Put32(b, s.hubId);
    Put16(b, s.rev);
    b.push_back(s.hubRev);
    b.push_back(s.nbRev);
    b.resize(64, 0);
    for (uint32_t i = 64; i < 2048; ++i)
        b.push_back(static_cast<uint8_t>(i * 13 + s.rev + s.patchId));
    Set32(b, 12, DwordSum(b, 64, 896));
    return b;
}

struct AmdAreaLayout {
    uint8_t kind = 3;
    uint8_t family = 0x10;
    uint32_t version = 1;
    uint16_t numBlocks = 4;
    std::vector<std::pair<uint16_t, uint16_t>> equiv;
    std::vector<Bytes> blocks;  // the rest are 2048-byte fillers
    uint32_t embedded = 0;
};

inline Bytes AmdUpdateHeader(const AmdAreaLayout& s)
{
    Bytes u;
    u.push_back(0);
    Put16(u, static_cast<uint16_t>(10 + 4 * (s.equiv.size() + 1)));
    u.push_back(s.family);
    Put32(u, s.version);
    Put16(u, s.numBlocks);
    for (const auto& e : s.equiv) {
        Put16(u, e.first);
        Put16(u, e.second);
    }
    Put32(u, 0);
    return u;
}

inline Bytes AmdArea(const AmdAreaLayout& s)
{
    Bytes b = P6Header(kK7, s.kind, 0, s.embedded);
    b[15] = static_cast<uint8_t>(0u - ByteSum(b, 0, 16));
    Append(b, AmdUpdateHeader(s));
    for (size_t i = 0; i < s.numBlocks; ++i)
        Append(b, i < s.blocks.size() ? s.blocks[i] : Filler(2048));
    return b;
}

// A block of n bytes that holds no 0x36 byte, with the area at offset at.
inline Bytes BlockWith(size_t n, size_t at, const Bytes& area, uint8_t fill = 0x00)
{
    Bytes b(n, fill);
    for (size_t i = 0; i < area.size() && at + i < n; ++i)
        b[at + i] = area[i];
    return b;
}

// A bundle of n Intel updates as iucode_tool reads them: every size a
// multiple of 1024, one signature and flags pair per update (above 0x650, so
// that the flags always count), 2048-byte and sized forms, some with
// extended signature tables, some revisions negative.
inline std::vector<IntelUpdateDesc> IntelBundleDescs(size_t n)
{
    std::vector<IntelUpdateDesc> layouts;
    for (size_t i = 0; i < n; ++i) {
        IntelUpdateDesc s;
        const uint32_t u = static_cast<uint32_t>(i);
        s.sig = 0x10000 + ((u / 3) << 4) + (u % 3);  // three steppings per model
        s.pf = 1u << (u % 8);
        if (i % 11 == 5)
            s.pf |= 0x80;
        s.rev = (i % 13 == 7) ? -static_cast<int32_t>(u) : static_cast<int32_t>(0x100 + u);
        const uint32_t year = 2005 + u % 15;
        const uint32_t month = 1 + u % 12;
        const uint32_t day = 1 + u % 28;
        auto bcd = [](uint32_t v) {
            return ((v / 1000) << 12) | (((v / 100) % 10) << 8) | (((v / 10) % 10) << 4) | (v % 10);
        };
        s.date = (bcd(month) << 24) | (bcd(day) << 16) | bcd(year);
        const uint32_t kib = 1 + u % 4;
        switch (i % 4) {
        case 0:
            s.dataSize = 0;  // 2048-byte form
            break;
        case 1: s.dataSize = kib * 1024 - 48; break;
        case 2:
            s.dataSize = 2000;  // sized form of 2048 bytes
            break;
        default: {
            const size_t nExt = 1 + i % 3;
            for (size_t k = 0; k < nExt; ++k)
                s.ext.push_back({0x50000 + (u << 4) + static_cast<uint32_t>(k), 1u << ((u + k + 1) % 8)});
            s.dataSize = (kib + 1) * 1024 - 48 - static_cast<uint32_t>(20 + 12 * nExt);
            break;
        }
        }
        layouts.push_back(s);
    }
    return layouts;
}

inline Bytes IntelBundle(const std::vector<IntelUpdateDesc>& layouts)
{
    Bytes b;
    for (const IntelUpdateDesc& s : layouts)
        Append(b, IntelUpdate(s));
    return b;
}

}  // namespace mctest
