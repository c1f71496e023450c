// Helpers of the payload FFS builder tests: pictures, saving and scanning
// files, and UEFIExtract's view of a volume wrapping built files.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CEfiFwFile.h"
#include "CStoreObj.h"
#include "ZqTestSupport.h"
#include "ZqUefiTestData.h"

namespace zqpayload {

using zquefi::Bytes;

// Volume attributes of a volume with erase polarity 1, as zquefi::Volume makes it.
constexpr EFI_FVB_ATTRIBUTES_2 kPolarity1 = 0x0004FEFF;

// An uncompressed BMP; 8 bits per pixel or less carry a full colour table.
inline Bytes MakeBmp(int32_t width, int32_t height, uint16_t bits, uint8_t seed = 1)
{
    const uint32_t colors = bits <= 8 ? (1u << bits) : 0;
    const uint32_t row = (static_cast<uint32_t>(width) * bits + 31) / 32 * 4;
    const uint32_t image = row * static_cast<uint32_t>(height < 0 ? -height : height);
    const uint32_t offset = 54 + 4 * colors;
    Bytes b;
    b.push_back('B');
    b.push_back('M');
    zquefi::Put32(b, offset + image);
    zquefi::Put32(b, 0);
    zquefi::Put32(b, offset);
    zquefi::Put32(b, 40);
    zquefi::Put32(b, static_cast<uint32_t>(width));
    zquefi::Put32(b, static_cast<uint32_t>(height));
    zquefi::Put16(b, 1);
    zquefi::Put16(b, bits);
    zquefi::Put32(b, 0);
    zquefi::Put32(b, image);
    zquefi::Put32(b, 2835);
    zquefi::Put32(b, 2835);
    zquefi::Put32(b, 0);
    zquefi::Put32(b, 0);
    for (uint32_t i = 0; i < colors; ++i)
        zquefi::Put32(b, i * 0x010101u);
    uint32_t x = seed;
    for (uint32_t i = 0; i < image; ++i) {
        x = x * 1103515245u + 12345u;
        b.push_back(static_cast<uint8_t>(x >> 16));
    }
    return b;
}

inline Bytes Saved(const CEfiFwFile& file)
{
    CStoreObjMem mem;
    EXPECT_EQ(file.Save(mem, false), EFI_SUCCESS);
    return Bytes(mem.BaseAddressGet(), mem.BaseAddressGet() + mem.SizeGet());
}

// A file scanned outside a volume, with the buffer its model points into.
template <class T>
struct Scanned {
    CStoreObjMem stream;
    T file;
    EFI_STATUS status = EFI_LOAD_ERROR;

    Scanned(const Bytes& data, EFI_FVB_ATTRIBUTES_2 attributes)
    {
        stream.Attach(zqtest::NewCopy(data), data.size());
        CEfiFwSection::ScanBudgetReset();
        status = file.FileScanOutsideOfAVolume(stream, attributes);
    }
};

inline uint8_t Sum8(const Bytes& b, size_t from = 0)
{
    uint8_t s = 0;
    for (size_t i = from; i < b.size(); ++i)
        s = static_cast<uint8_t>(s + b[i]);
    return s;
}

inline Bytes Ucs2(const std::string& s, size_t alignment)
{
    Bytes b;
    for (char c : s) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
    while (b.size() % alignment)
        b.push_back(0);
    return b;
}

// UEFIExtract's report of a volume holding the files, and what it printed.
struct ExtractReport {
    std::string report, messages;
    int rc = -1;
};

inline ExtractReport Extract(const zqtest::TempDir& dir, const std::vector<Bytes>& files)
{
    ExtractReport r;
    const std::string path = dir / "vol.fd";
    EXPECT_TRUE(zquefi::WriteAll(path, zquefi::Volume(files)));
    r.rc = zquefi::Run({"UEFIExtract", path, "report"}, "", dir / "messages.txt");
    r.report = zqtest::FileText(path + ".report.txt");
    r.messages = zqtest::FileText(dir / "messages.txt");
    return r;
}

// The report rows from the one whose name holds the text, on.
inline std::vector<std::string> RowsFrom(const std::string& report, const std::string& text)
{
    std::vector<std::string> rows;
    size_t at = report.find(text);
    if (at == std::string::npos)
        return rows;
    at = report.rfind('\n', at);
    std::string rest = report.substr(at == std::string::npos ? 0 : at + 1);
    size_t pos = 0;
    while (pos < rest.size()) {
        const size_t end = rest.find('\n', pos);
        rows.push_back(rest.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return rows;
}

}  // namespace zqpayload
