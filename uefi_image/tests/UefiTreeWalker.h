// Walks the model of an image (volumes, files, sections, and the volumes in
// FIRMWARE_VOLUME_IMAGE sections scanned again) into the rows of a report
// like UEFIExtract's, and reads such a report, so the two can be compared.
// Test code, shared with the bench.
#pragma once

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CEfiFwVolume.h"
#include "MscCrc.h"

namespace uefitree {

struct Row {
    std::string type, subtype, base, name;
    unsigned size = 0, crc = 0, depth = 0;
    std::string Text() const
    {
        char buf[256];
        snprintf(buf, sizeof(buf), "%-12s|%-22s|%8s|%08X|%08X|%u|%s", type.c_str(), subtype.c_str(), base.c_str(),
                 size, crc, depth, name.c_str());
        return buf;
    }
};

inline unsigned Crc(const void* p, size_t n)
{
    UINT32 crc = 0;
    if (n)
        MscCrc32Calculate(p, static_cast<UINT32>(n), &crc, 0, 0);
    return crc;
}

// CRC-32 arithmetic modulo its polynomial (reflected), for joining the
// CRC-32s of adjacent pieces: an element's CRC-32 comes from those of its
// children and the bytes between them, so each byte is summed once.
inline uint32_t CrcMulModP(uint32_t a, uint32_t b)
{
    uint32_t m = 1u << 31, p = 0;
    for (;;) {
        if (a & m) {
            p ^= b;
            if ((a & (m - 1)) == 0)
                break;
        }
        m >>= 1;
        b = b & 1 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
    }
    return p;
}

// CRC-32 of A followed by B, from the CRC-32s of both and the length of B.
inline uint32_t CrcJoin(uint32_t crcA, uint32_t crcB, uint64_t lenB)
{
    static uint32_t s_x2n[32];
    if (!s_x2n[0]) {
        uint32_t p = 1u << 30;  // x^1
        s_x2n[0] = p;
        for (int i = 1; i < 32; ++i)
            s_x2n[i] = p = CrcMulModP(p, p);
    }
    uint32_t x = 1u << 31;  // x^(8 lenB)
    for (unsigned k = 3; lenB; lenB >>= 1, ++k)
        if (lenB & 1)
            x = CrcMulModP(s_x2n[k & 31], x);
    return CrcMulModP(x, crcA) ^ crcB;
}

// The bytes of an element and their CRC-32.
struct Piece {
    const uint8_t* p;
    size_t n;
    unsigned crc;
};

// CRC-32 of [p, p + n) from the pieces inside it (in order, apart) and the
// bytes between them; summed directly when the pieces do not fit so.
inline unsigned CrcOf(const uint8_t* p, size_t n, const std::vector<Piece>& inner)
{
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    uintptr_t at = begin;
    for (const Piece& c : inner) {
        const uintptr_t q = reinterpret_cast<uintptr_t>(c.p);
        if (q < at || c.n > begin + n - q || q > begin + n)
            return Crc(p, n);
        at = q + c.n;
    }
    unsigned crc = 0;
    at = begin;
    for (const Piece& c : inner) {
        const uintptr_t q = reinterpret_cast<uintptr_t>(c.p);
        if (q > at)
            crc = CrcJoin(crc, Crc(reinterpret_cast<const uint8_t*>(at), q - at), q - at);
        crc = CrcJoin(crc, c.crc, c.n);
        at = q + c.n;
    }
    if (begin + n > at)
        crc = CrcJoin(crc, Crc(reinterpret_cast<const uint8_t*>(at), begin + n - at), begin + n - at);
    return crc;
}

inline std::string Hex8(uint64_t v)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "%08llX", static_cast<unsigned long long>(v));
    return buf;
}

inline const char* VolumeSubtype(const EFI_GUID& g)
{
    CString cs;
    CEfiGuid::Guid2Str(g, cs);
    if (cs == EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT)
        return "FFSv2";
    if (cs == EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT)
        return "FFSv3";
    if (cs == EFI_FIRMWARE_FILE_SYSTEM_GUID_TEXT)
        return "FFSv1";
    return "?";
}

inline const char* FileSubtype(UINT8 t)
{
    switch (t) {
    case 0x01: return "Raw";
    case 0x02: return "Freeform";
    case 0x03: return "SEC core";
    case 0x04: return "PEI core";
    case 0x05: return "DXE core";
    case 0x06: return "PEI module";
    case 0x07: return "DXE driver";
    case 0x08: return "Combined PEI/DXE";
    case 0x09: return "Application";
    case 0x0A: return "SMM module";
    case 0x0B: return "Volume image";
    case 0x0C: return "Combined SMM/DXE";
    case 0x0D: return "SMM core";
    case 0xF0: return "Pad";
    default: return "?";
    }
}

inline const char* SectionSubtype(UINT8 t)
{
    switch (t) {
    case 0x01: return "Compressed";
    case 0x02: return "GUID defined";
    case 0x10: return "PE32 image";
    case 0x12: return "TE image";
    case 0x13: return "DXE dependency";
    case 0x14: return "Version";
    case 0x15: return "UI";
    case 0x16: return "16-bit image";
    case 0x17: return "Volume image";
    case 0x18: return "Freeform subtype GUID";
    case 0x19: return "Raw";
    case 0x1B: return "PEI dependency";
    case 0x1C: return "MM dependency";
    default: return "?";
    }
}

// A stream over bytes that someone else owns.
class CStreamView : public CStoreObjMem {
public:
    CStreamView(const uint8_t* data, size_t size) { Attach(const_cast<uint8_t*>(data), size); }
    ~CStreamView() override { Detach(); }
};

class Walker {
public:
    std::vector<Row> rows;
    std::string error;

    ~Walker()
    {
        // Nested lists point into the decoded data of the lists before them.
        while (!m_keep.empty())
            m_keep.pop_back();
    }

    // Scans a copy of a stream of volumes; bases are absolute when the stream is the image itself.
    bool ScanVolumes(const uint8_t* data, size_t size, unsigned depth, bool fAbsolute)
    {
        auto stream = std::make_unique<CStoreObjMem>();
        uint8_t* copy = new uint8_t[size ? size : 1];
        memcpy(copy, data, size);
        stream->Attach(copy, size);
        return Scan(std::move(stream), depth, fAbsolute);
    }

    // Walks a list scanned elsewhere from an image starting at base; with the
    // image's size, the bytes outside the volumes are rows of padding.
    void WalkList(const CEfiFwVolumeLst& list, const uint8_t* base, unsigned depth, size_t imageSize = 0)
    {
        m_base = base;
        m_fAbsolute = true;
        size_t at = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            const uint8_t* v = reinterpret_cast<const uint8_t*>(list[i]->m_hdr.m_p);
            if (imageSize && static_cast<size_t>(v - base) > at)
                Padding(base + at, static_cast<size_t>(v - base) - at, depth);
            Volume(*list[i], depth);
            at = static_cast<size_t>(v - base) + static_cast<size_t>(list[i]->m_hdr.m_p->FvLength);
        }
        if (imageSize > at)
            Padding(base + at, imageSize - at, depth);
    }

    std::vector<std::unique_ptr<CEfiFwVolumeLst>> m_keep;
    std::vector<std::unique_ptr<CStoreObjMem>> m_streams;

private:
    bool Scan(std::unique_ptr<CStoreObjMem> stream, unsigned depth, bool fAbsolute, std::vector<Piece>* pieces = nullptr)
    {
        auto list = std::make_unique<CEfiFwVolumeLst>();
        list->SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), false);
        list->SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
        const uint8_t* data = stream->BaseAddressGet();
        const EFI_STATUS s = list->Scan(*stream, 0);
        // A list that failed half-way keeps the buffer it scanned; a view's buffer is not its own.
        if (list->m_pKeptImage && list->m_pKeptImage == data && dynamic_cast<CStreamView*>(stream.get()))
            list->m_pKeptImage = nullptr;
        if (s != EFI_SUCCESS) {
            error = std::string("scan failed: ") + EfiStatus2Str(static_cast<int>(s));
            return false;
        }
        m_base = stream->BaseAddressGet();
        m_fAbsolute = fAbsolute;
        for (size_t i = 0; i < list->size(); ++i) {
            const Piece v = Volume(*(*list)[i], depth);
            if (pieces)
                pieces->push_back(v);
        }
        m_keep.push_back(std::move(list));
        m_streams.push_back(std::move(stream));
        return error.empty();
    }

    void Padding(const uint8_t* p, size_t n, unsigned depth)
    {
        bool fFF = true, f00 = true;
        for (size_t i = 0; i < n && (fFF || f00); ++i) {
            fFF = fFF && p[i] == 0xFF;
            f00 = f00 && p[i] == 0x00;
        }
        Row r;
        r.type = "Padding";
        r.subtype = fFF ? "Empty (0xFF)" : f00 ? "Empty (0x00)" : "Non-empty";
        r.base = Base(p);
        r.size = static_cast<unsigned>(n);
        r.crc = Crc(p, n);
        r.depth = depth;
        rows.push_back(r);
    }

    const uint8_t* m_base = nullptr;
    bool m_fAbsolute = false;

    std::string Base(const void* p) const
    {
        return m_fAbsolute ? Hex8(static_cast<const uint8_t*>(p) - m_base) : "N/A";
    }

    Piece Volume(const CEfiFwVolume& v, unsigned depth)
    {
        const EFI_FIRMWARE_VOLUME_HEADER* h = v.m_hdr.m_p;
        Row r;
        r.type = "Volume";
        r.subtype = VolumeSubtype(h->FileSystemGuid);
        r.base = Base(h);
        r.size = static_cast<unsigned>(h->FvLength);
        r.depth = depth;
        CString cs;
        r.name = CEfiGuid::Guid2Str(v.m_ExtHdr.m_p ? v.m_ExtHdr.m_p->FvName : h->FileSystemGuid, cs);
        const size_t row = rows.size();
        rows.push_back(r);
        std::vector<Piece> files;
        for (const CEfiFwFile* f : v.m_FileMap.m_arByIndex)
            files.push_back(File(*f, depth + 1));
        const uint8_t* p = reinterpret_cast<const uint8_t*>(h);
        rows[row].crc = CrcOf(p, static_cast<size_t>(h->FvLength), files);
        return {p, static_cast<size_t>(h->FvLength), rows[row].crc};
    }

    Piece File(const CEfiFwFile& f, unsigned depth)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(f.m_hdr.m_p);
        Row r;
        r.depth = depth;
        r.base = Base(p);
        r.size = f.FileSizeGet();
        if (f.m_hdr.TypeGet() == EFI_FV_FILETYPE_FFS_MAX) {
            r.type = "Free space";
            // Header and body of free space are not contiguous in memory when the body is owned.
            r.crc = CrcJoin(Crc(p, 24), Crc(f.m_pBody, f.BodySizeGet()), f.BodySizeGet());
            rows.push_back(r);
            return {p, r.size, r.crc};
        }
        r.type = "File";
        r.subtype = FileSubtype(f.m_hdr.TypeGet());
        CString cs;
        if (f.m_hdr.TypeGet() != EFI_FV_FILETYPE_FFS_PAD)
            r.name = f.m_hdr.Name2Str(cs);
        const size_t row = rows.size();
        rows.push_back(r);
        std::vector<Piece> sections;
        for (const CEfiFwSection* s : f.m_SectionList.m_arSection)
            sections.push_back(Section(*s, depth + 1, m_fAbsolute));
        if (f.m_hdr.TypeGet() == EFI_FV_FILETYPE_SECURITY_CORE)
            SecCoreSections(f, depth + 1, sections);
        rows[row].crc = CrcOf(p, f.FileSizeGet(), sections);
        return {p, f.FileSizeGet(), rows[row].crc};
    }

    // The model holds a security core as raw bytes; its body is a section
    // stream all the same, and the report lists those sections.
    void SecCoreSections(const CEfiFwFile& f, unsigned depth, std::vector<Piece>& pieces)
    {
        const UINT32 n = f.BodySizeGet();
        auto body = std::make_unique<CStreamView>(f.m_pBody, n);
        const size_t bodyOffset = f.m_pBody - m_base;
        ULONG count = 0;
        while (count < n) {
            auto s = std::make_unique<CEfiFwSection>();
            if (s->m_hdr.Scan(*body, count) != EFI_SUCCESS || s->SectionBdyScan(*body, count) != EFI_SUCCESS)
                break;
            Row r;
            r.type = "Section";
            r.subtype = SectionSubtype(s->m_hdr.TypeGet());
            r.base = m_fAbsolute
                         ? Hex8(bodyOffset + (reinterpret_cast<const uint8_t*>(s->m_hdr.m_p) - body->BaseAddressGet()))
                         : "N/A";
            r.size = s->SizeGet();
            r.crc = Crc(s->m_hdr.m_p, s->SizeGet());
            r.depth = depth;
            rows.push_back(r);
            pieces.push_back({reinterpret_cast<const uint8_t*>(s->m_hdr.m_p), r.size, r.crc});
            m_secCore.push_back(std::move(s));
        }
        m_streams.push_back(std::move(body));
    }

    std::vector<std::unique_ptr<CEfiFwSection>> m_secCore;

    Piece Section(const CEfiFwSection& s, unsigned depth, bool fAbsolute)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(s.m_hdr.m_p);
        Row r;
        r.type = "Section";
        r.subtype = SectionSubtype(s.m_hdr.TypeGet());
        r.base = fAbsolute ? Base(p) : "N/A";
        r.size = s.SizeGet();
        r.depth = depth;
        const size_t row = rows.size();
        rows.push_back(r);
        // Sub-sections lie in decoded data, not in the section's own bytes.
        for (const CEfiFwSection* sub : s.m_SectionList.m_arSection)
            Section(*sub, depth + 1, false);
        std::vector<Piece> volumes;
        if (s.m_hdr.TypeGet() == EFI_SECTION_FIRMWARE_VOLUME_IMAGE) {
            const uint8_t* savedBase = m_base;
            const bool savedAbs = m_fAbsolute;
            // The body stays with the section, which outlives the walk.
            Scan(std::make_unique<CStreamView>(s.BodyGet(), s.BodySizeGet()), depth + 1, false, &volumes);
            m_base = savedBase;
            m_fAbsolute = savedAbs;
        }
        rows[row].crc = CrcOf(p, r.size, volumes);
        return {p, r.size, rows[row].crc};
    }
};

// The rows of "UEFIExtract IMAGE report" below the image line.
inline std::vector<Row> ReadReport(const std::string& path)
{
    std::vector<Row> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // column titles
    auto trim = [](std::string s) {
        size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string col;
        while (std::getline(ss, col, '|'))
            cols.push_back(col);
        if (cols.size() < 6)
            continue;
        Row r;
        r.type = trim(cols[0]);
        if (r.type == "Image")
            continue;
        r.subtype = trim(cols[1]);
        r.base = trim(cols[2]);
        r.size = static_cast<unsigned>(std::stoul(trim(cols[3]), nullptr, 16));
        r.crc = static_cast<unsigned>(std::stoul(trim(cols[4]), nullptr, 16));
        const std::string name = cols[5];
        size_t i = name.find_first_not_of(' ');
        unsigned depth = 0;
        while (i < name.size() && name[i] == '-') {
            ++depth;
            ++i;
        }
        r.depth = depth;
        std::string rest = trim(name.substr(i));
        if (r.type == "File" && r.subtype != "Pad")
            r.name = rest.substr(0, 36);
        if (r.type == "Volume")
            r.name = rest.substr(0, 36);
        rows.push_back(r);
    }
    return rows;
}

}  // namespace uefitree
