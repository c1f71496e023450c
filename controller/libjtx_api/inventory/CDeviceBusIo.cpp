/*
 * Finds PCI functions by walking the folders below kProcBusPci and reads configuration space from
 * the file kept for each function. BuildPciDeviceNameList turns folder and file names into
 * locations and stores the file path under each; CDeviceBusIo holds that map in m_Index.
 * GetPciConfigSpace starts the walk itself through EnsureIndex, so no setup call is needed, and
 * after one successful walk later calls use the stored paths without listing the folders again.
 */
#include "CDeviceBusIo.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CDebug.h"

namespace {

void TraceScandirFailure(const std::string& dir, int err)
{
    JTX_TRACE(3, "BuildPciDeviceNameList  : scandir for directory %s failed; ## ERROR: errno=%d (%s)\n", dir.c_str(),
              err, strerror(err));
}

// Names of a folder in alphabetical order, without empty and dot names;
// false when it cannot be listed or holds nothing.
bool ListSorted(const std::string& dir, std::vector<std::string>& names)
{
    struct dirent** entries = nullptr;
    int n = scandir(dir.c_str(), &entries, nullptr, alphasort);
    if (n <= 0) {
        // scandir does not set errno when it merely finds nothing, so a count of 0 is traced as
        // ENOENT.
        TraceScandirFailure(dir, n < 0 ? errno : ENOENT);
        free(entries);
        return false;
    }
    // The names are appended to what the caller passed in, so the old size is what shows whether
    // this folder added any.
    size_t before = names.size();
    for (int i = 0; i < n; ++i) {
        if (entries[i]->d_name[0] != '\0' && entries[i]->d_name[0] != '.')
            names.push_back(entries[i]->d_name);
        free(entries[i]);
    }
    free(entries);
    if (names.size() == before) {
        TraceScandirFailure(dir, ENOENT);
        return false;
    }
    return true;
}

// "3a" gives segment 0, bus 0x3A and "0001:3a" gives segment 1, bus 0x3A. The length picks the
// form; "devices" also has seven characters, but its scan stops at the "v" after one conversion
// and it is refused.
bool BusFromName(const std::string& name, unsigned& segment, unsigned& bus)
{
    segment = 0;
    if (name.size() == 2)
        return sscanf(name.c_str(), "%02x", &bus) == 1 && bus <= 0xFF;
    if (name.size() == 7)
        return sscanf(name.c_str(), "%04x:%02x", &segment, &bus) == 2 && segment < 0x10000 && bus < 0x100;
    return false;
}

}  // namespace

// A location that is none sorts after real ones, and two of them compare as equal, which keeps
// this a valid strict ordering for sorting.
bool PciLocationLess(const PciLocation& a, const PciLocation& b)
{
    if (a.IsNone() || b.IsNone())
        return !a.IsNone();
    if (a.segment != b.segment)
        return a.segment < b.segment;
    if (a.bus != b.bus)
        return a.bus < b.bus;
    if (a.device != b.device)
        return a.device < b.device;
    return a.function < b.function;
}

bool BuildPciDeviceNameList(PciDeviceNameIndex& index)
{
    const std::string root = kProcBusPci;
    JTX_TRACE(3, "BuildPciDeviceNameList  : from directory %s\n", root.c_str());
    std::vector<std::string> buses;
    if (!ListSorted(root, buses))
        return false;
    for (const std::string& name : buses) {
        unsigned segment = 0, bus = 0;
        // An unusable entry is skipped rather than ending the walk; only a root that cannot be
        // listed makes the result false.
        if (!BusFromName(name, segment, bus))
            continue;
        std::string busPath = root + "/" + name;
        struct stat st;
        if (stat(busPath.c_str(), &st) != 0) {
            JTX_TRACE(2, "IsPciDevDirValid  : stat() for %s failed errno=%d (%s)--> ignoring\n", busPath.c_str(), errno,
                      strerror(errno));
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            continue;
        std::vector<std::string> files;
        if (!ListSorted(busPath, files))
            continue;
        for (const std::string& file : files) {
            unsigned device = 0, function = 0;
            // "1f.3" gives device 0x1F, function 3, the highest device number PCI allows on a bus;
            // functions end at 7.
            if (file.size() != 4 || sscanf(file.c_str(), "%02x.%01x", &device, &function) != 2 || device > 0x1F ||
                function > 7)
                continue;
            std::string path = busPath + "/" + file;
            if (stat(path.c_str(), &st) != 0) {
                JTX_TRACE(2, "IsPciDevFileValid  : stat() for %s failed errno=%d (%s)--> ignoring\n", path.c_str(),
                          errno, strerror(errno));
                continue;
            }
            // Folders "00" and "0000:00" name the same bus, so a location met twice keeps the path
            // found last.
            if (S_ISREG(st.st_mode))
                index[PciLocation(static_cast<uint16_t>(segment), static_cast<uint8_t>(bus),
                                  static_cast<uint8_t>(device), static_cast<uint8_t>(function))] = path;
        }
    }
    return true;
}

bool CDeviceBusIo::EnsureIndex()
{
    if (!m_bIndexBuilt) {
        m_Index.clear();
        m_bIndexBuilt = BuildPciDeviceNameList(m_Index);
    }
    return m_bIndexBuilt;
}

bool PciConfigFileRead(const std::string& path, uint32_t offset, uint32_t size, uint8_t* buffer)
{
    JTX_TRACE(4, "CDeviceBusIo::GetPciConfigSpace: open and read %s\n", path.c_str());
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        JTX_TRACE(4, "GetPciConfigSpace: cannot open %s\n", path.c_str());
        return false;
    }
    // Read into a scratch buffer so that a short read leaves the caller's
    // buffer as it was.
    std::vector<uint8_t> data(size);
    // Linux hands an unprivileged reader only the start of the configuration space, so a request
    // reaching further comes back short and counts as a failure.
    ssize_t got = pread(fd, data.data(), size, static_cast<off_t>(offset));
    close(fd);
    if (got != static_cast<ssize_t>(size)) {
        JTX_TRACE(3, "GetPciConfigSpace : read error from %s\n", path.c_str());
        return false;
    }
    memcpy(buffer, data.data(), size);
    JTX_TRACE(3, "GetPciConfigSpace : %d bytes read at offset 0x%02x from %s\n", static_cast<int>(size), offset,
              path.c_str());
    return true;
}

// size is passed by reference but is not changed here, and buffer is written only on success. A
// location that was absent during the walk fails without any file access.
bool CDeviceBusIo::GetPciConfigSpace(uint16_t segment, uint8_t bus, uint8_t device, uint8_t function, uint32_t offset,
                                     uint32_t& size, uint8_t* buffer)
{
    if (size == 0 || buffer == nullptr)
        return false;
    if (!EnsureIndex())
        return false;
    auto it = m_Index.find(PciLocation(segment, bus, device, function));
    if (it == m_Index.end())
        return false;
    return PciConfigFileRead(it->second, offset, size, buffer);
}
