// Firmware image files for the tests: sparse files with a boot version and an
// information area at the offsets of their size.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "FlobVersions.h"

namespace flobtest {

// One entry of the information area: "09.44G", "03.25", board, "0411".
inline std::string Entry(const std::string& fw, const std::string& sdrr, const std::string& board,
                         const std::string& id)
{
    return fw.substr(0, 2) + "." + fw.substr(3, 2) + fw.substr(5, 1) + "_" + sdrr.substr(0, 2) + "." +
           sdrr.substr(3, 2) + "_" + board + " " + id + "-rel-";
}

inline std::string Entries(const std::vector<std::string>& entries)
{
    std::string s;
    for (size_t i = 0; i < entries.size(); ++i)
        s += (i ? ": " : "") + entries[i];
    return s + ";";
}

struct ImageLayout {
    long long size = 0x2000000;
    int bootMajor = 1, bootMinor = 2;
    std::string info = Entries({Entry("09.44G", "03.25", "RX1330", "0411")});
    std::string lead = "<>";  // text in front of the marker
    bool marker = true;
};

inline bool WriteImage(const std::string& path, const ImageLayout& s)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = ftruncate(fd, s.size) == 0;
    const bool large = s.size > kImageLargeLayoutFrom;
    const long long boot = large ? kImageBootVersionLarge : kImageBootVersionSmall;
    const long long area = large ? kImageInfoAreaLarge : kImageInfoAreaSmall;
    const char bootBytes[2] = {static_cast<char>(s.bootMajor), static_cast<char>(s.bootMinor)};
    if (boot + 2 <= s.size)
        ok = ok && pwrite(fd, bootBytes, 2, boot) == 2;
    std::string text = s.lead + (s.marker ? kImageInfoMarker : "") + s.info;
    if (area < s.size) {
        if (area + static_cast<long long>(text.size()) > s.size)
            text.resize(static_cast<size_t>(s.size - area));
        ok = ok && pwrite(fd, text.data(), text.size(), area) == static_cast<ssize_t>(text.size());
    }
    return close(fd) == 0 && ok;
}

}  // namespace flobtest
