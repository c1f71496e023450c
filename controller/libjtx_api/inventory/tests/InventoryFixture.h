// Fixture trees of the inventory tests: a /proc/bus/pci tree with its
// "devices" file, /proc/iomem and /proc/dma texts, and sysfs folders, laid
// over the fixed paths inside the test's own mount namespace.
#pragma once

#include <errno.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "JtxTestSupport.h"
#include "PciTypes.h"

namespace invtest {

inline PciConfigHeader Header(uint16_t vendor, uint16_t device, uint8_t baseClass, uint8_t subClass = 0,
                              uint8_t headerType = 0, uint8_t revision = 0)
{
    PciConfigHeader h;
    memset(&h, 0, sizeof h);
    h.vendorId = vendor;
    h.deviceId = device;
    h.baseClass = baseClass;
    h.subClass = subClass;
    h.headerType = headerType;
    h.revisionId = revision;
    return h;
}

inline std::string HeaderBytes(const PciConfigHeader& h, size_t size = 64)
{
    std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
    bytes.resize(size, '\0');
    return bytes;
}

// A /proc/bus/pci tree in a temporary folder.
class PciTree {
public:
    explicit PciTree(const char* tag = "pcitree") : m_dir(tag) {}

    const std::string& Path() const { return m_dir.Path(); }
    std::string operator/(const std::string& name) const { return m_dir / name; }

    void File(const std::string& relative, const std::string& bytes)
    {
        size_t slash = relative.rfind('/');
        if (slash != std::string::npos)
            jtxtest::MakeDirs(m_dir / relative.substr(0, slash));
        ASSERT_TRUE(zqtest::WriteFile(m_dir / relative, bytes)) << relative;
    }
    // A function in the two-digit bus form plus its "devices" line.
    void Function(uint8_t bus, uint8_t device, uint8_t function, const PciConfigHeader& h,
                  const std::string& driver = "", size_t size = 64)
    {
        char name[16];
        snprintf(name, sizeof name, "%02x/%02x.%x", bus, device, function);
        File(name, HeaderBytes(h, size));
        DevicesLine(bus, device, function, h, driver);
    }
    void DevicesLine(uint8_t bus, uint8_t device, uint8_t function, const PciConfigHeader& h, const std::string& driver)
    {
        char line[512];
        int n = snprintf(line, sizeof line, "%02x%02x\t%04x%04x\t%x", bus, (device << 3) | function, h.vendorId,
                         h.deviceId, h.interruptLine);
        for (int i = 0; i < 14; ++i)
            n += snprintf(line + n, sizeof line - n, "\t%16llx",
                          i < 6 ? static_cast<unsigned long long>(h.bar[i]) : 0ull);
        m_devices += std::string(line) + (driver.empty() ? "\t" : "\t" + driver) + "\n";
    }
    void WriteDevices() { File("devices", m_devices); }
    // Binds the tree over /proc/bus/pci.
    void Lay()
    {
        WriteDevices();
        ASSERT_EQ(mount(Path().c_str(), "/proc/bus/pci", nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    }

private:
    zqtest::TempDir m_dir;
    std::string m_devices;
};

// A file bound over a file of /proc (iomem, dma).
inline void LayProcFile(const std::string& target, const std::string& text, zqtest::TempDir& dir)
{
    std::string source = dir / ("f" + std::to_string(rand()));
    ASSERT_TRUE(zqtest::WriteFile(source, text));
    ASSERT_EQ(mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << target << ": " << strerror(errno);
}

// Empty /proc/interrupts, /proc/dma and /proc/ioports: the legacy scan finds
// no ISA devices.
inline void LayEmptyLegacyProc()
{
    static zqtest::TempDir dir("legacyproc");
    for (const char* target : {"/proc/interrupts", "/proc/dma", "/proc/ioports"})
        LayProcFile(target, "", dir);
}

// A fresh tmpfs on /sys/class with empty net and fc_host folders.
inline void LaySysClass()
{
    ASSERT_EQ(mount("invsys", "/sys/class", "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
    ASSERT_EQ(mkdir("/sys/class/net", 0755), 0);
    ASSERT_EQ(mkdir("/sys/class/fc_host", 0755), 0);
}

// An interface folder with an address file (when given) and a device link
// (when given).
inline void NetInterface(const std::string& name, const std::string& address, const std::string& link)
{
    std::string dir = "/sys/class/net/" + name;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    if (!address.empty()) {
        ASSERT_TRUE(zqtest::WriteFile(dir + "/address", address + "\n"));
    }
    if (!link.empty()) {
        ASSERT_EQ(symlink(link.c_str(), (dir + "/device").c_str()), 0);
    }
}

// Trace into the ring of /var/log/lfmagt at the given level.
inline void TraceOn(const char* level = "5")
{
    setenv("LF_LOG_DEBUG_LEVEL", level, 1);
    setenv("TraceFileLimit", "2", 1);
    setenv("LF_LOG_RINGBUF_WEIGHT", "1", 1);
    jtxtest::MakeDirs("/var/log/lfmagt");
}

inline std::string TraceText() { return zqtest::FileText("/var/log/lfmagt/log.jtx_api_a"); }

}  // namespace invtest
