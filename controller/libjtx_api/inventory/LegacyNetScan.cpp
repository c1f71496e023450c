/*
 * Finds the MAC addresses of the network interfaces and writes them into hardware records that are
 * already in the legacy lists. QelLFBusGetMACInformation picks one of three sources: sysfs names,
 * VMware names under sysfs, or /proc/net/dev with socket ioctls. The first two go through
 * ProcessInterface, which matches records by PCI address; the last matches by IRQ number. No
 * records are created here, so function and IRQ records such as those ScanPciFunctions enters must
 * exist beforehand. The VMware adapter list is shared state that has to be rebuilt before
 * ProcessInterface uses it.
 */
#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "CDebug.h"
#include "LegacyResources.h"
#include "ProgramLines.h"

namespace {

// Must stay equal to kEthernetPreset in LegacyPciScan.cpp, which EnterFunction stores in Ethernet
// functions; IsUnset recognises a still unfilled address by these bytes.
const uint8_t kUnsetAddress[6] = {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00};
const char kNetDev[] = "/proc/net/dev";
const size_t kNicField = 31;

// Filled by RebuildVmwareNics only, and so empty unless the vmnic branch of
// QelLFBusGetMACInformation has run.
std::vector<VmwareNic> s_VmwareNics;

// The first double-quoted text of a line.
bool QuotedText(const char* line, std::string& out)
{
    const char* open = strchr(line, '"');
    const char* close = open ? strchr(open + 1, '"') : nullptr;
    if (!close)
        return false;
    // A line without a closing quote leaves out untouched; longer text is cut to kNicField
    // characters.
    out.assign(open + 1, static_cast<size_t>(close - open - 1));
    if (out.size() > kNicField)
        out.resize(kNicField);
    return true;
}

// Works as a small state machine over the program's output. A "device" line opens an entry, a
// "pci" line adds the address, and a "driver" line closes it and stores it if all three texts were
// found. An entry whose lines come in another order, with the driver before the address for
// instance, is dropped.
void RebuildVmwareNics()
{
    s_VmwareNics.clear();
    std::vector<std::string> lines;
    ProgramOutputLines({"/usr/bin/vim-cmd", "hostsvc/net/pnic_info"}, lines, 1023);
    VmwareNic entry;
    bool haveDevice = false, havePci = false;
    for (const std::string& text : lines) {
        const char* p = text.c_str();
        while (*p == ' ' || *p == '\t')
            ++p;
        if (strncmp(p, "device", 6) == 0) {
            entry = VmwareNic();
            havePci = false;
            haveDevice = QuotedText(p, entry.device);
        } else if (strncmp(p, "pci", 3) == 0) {
            // A later line that starts with "pci" but has no quoted text must not cancel an
            // address already found.
            havePci = QuotedText(p, entry.pci) || havePci;
        } else if (strncmp(p, "driver", 6) == 0) {
            // Inserting at the front leaves the list in reverse order of the output.
            if (haveDevice && havePci && QuotedText(p, entry.driver))
                s_VmwareNics.insert(s_VmwareNics.begin(), entry);
            entry = VmwareNic();
            haveDevice = havePci = false;
        }
    }
}

// The last path element of a link's target; false when it cannot be read.
bool LinkTarget(const std::string& link, std::string& target, int& error)
{
    char buffer[PATH_MAX];
    ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
    if (n < 0) {
        error = errno;
        return false;
    }
    // readlink adds no terminator, so the length must come from n. A target that fills the buffer
    // may have been cut; it has size PATH_MAX and ProcessInterface rejects it for that.
    target.assign(buffer, static_cast<size_t>(n));
    error = 0;
    return true;
}

bool IsUnset(const CountedBytes& b)
{
    // A record with no address yet counts as unset, as does one holding the Ethernet preset. An
    // 8-byte Fibre Channel port name does not.
    return b.length == 0 || (b.length == sizeof kUnsetAddress && memcmp(b.bytes, kUnsetAddress, b.length) == 0);
}

// Reads the MAC address from the interface's sysfs folder, works out its PCI address and stores
// the MAC in the function record with that address. With sysfs true the PCI address comes from the
// "device" link, otherwise from the VMware adapter list. An unreadable MAC or link ends the call
// with no record changed.
void ProcessInterface(const std::string& path, bool sysfs)
{
    std::string name = path.substr(path.rfind('/') + 1);
    JTX_TRACE(3, "found %s in %s\n", name.c_str(), path.c_str());
    // Start values that remain in place when no PCI address is found; the record search further
    // down runs with them all the same.
    unsigned domain = 0, bus = 0xFE, device = 0xFF, function = 0xFE;
    int irq = 0;
    std::string base = "/sys/class/net/" + name;
    if (sysfs) {
        std::string irqFile = base + "/device/irq";
        FILE* f = fopen(irqFile.c_str(), "re");
        if (!f) {
            JTX_TRACE(3, "Cannot open %s\n", irqFile.c_str());
        } else {
            // The IRQ is only traced in this function, so failing to read it does not stop the
            // work.
            if (fscanf(f, "%d", &irq) != 1)
                JTX_TRACE(3, "Cannot scan IRQ from %s\n", irqFile.c_str());
            fclose(f);
        }
    }
    std::string addressFile = base + "/address";
    FILE* f = fopen(addressFile.c_str(), "re");
    if (!f) {
        JTX_TRACE(3, "Cannot open %s\n", addressFile.c_str());
        return;
    }
    unsigned v[6];
    int got = fscanf(f, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    fclose(f);
    if (got != 6) {
        JTX_TRACE(3, "Cannot scan MAC address from %s\n", addressFile.c_str());
        return;
    }
    uint8_t mac[6];
    for (int i = 0; i < 6; ++i)
        mac[i] = static_cast<uint8_t>(v[i]);
    JTX_TRACE(3, "... found IRQ %d and MAC address %02x:%02x:%02x:%02x:%02x:%02x for %s\n", irq, mac[0], mac[1], mac[2],
              mac[3], mac[4], mac[5], name.c_str());
    std::string driver;
    if (!sysfs) {
        // There is no break, so the last entry with this name decides. As the list is in reverse
        // order, that is the one the program printed first.
        for (const VmwareNic& nic : s_VmwareNics) {
            if (nic.device != name)
                continue;
            unsigned b = 0, d = 0, fn = 0;
            if (sscanf(nic.pci.c_str(), "%x:%x.%x", &b, &d, &fn) == 3) {
                bus = b;
                device = d;
                function = fn;
            }
            driver = nic.driver;
        }
    } else {
        std::string link = base + "/device", target;
        int error = 0;
        bool read = LinkTarget(link, target, error);
        // For eth0 without a readable device link, peth0 is tried instead. base changes along with
        // it, so the driver link is read from peth0 too, while the MAC address remains the one
        // read from eth0.
        if (!read && name == "eth0") {
            name = "peth0";
            base = "/sys/class/net/" + name;
            link = base + "/device";
            read = LinkTarget(link, target, error);
        }
        if (!read) {
            JTX_TRACE(3, "Cannot read %s@, errno %d\n", link.c_str(), error);
            return;
        }
        if (target.size() >= PATH_MAX) {
            JTX_TRACE(3, "The target of %s@ is too long (%d)\n", link.c_str(), static_cast<int>(target.size()));
            return;
        }
        JTX_TRACE(3, "    %s@ -> %s\n", link.c_str(), target.c_str());
        size_t slash = target.rfind('/');
        if (slash == std::string::npos) {
            JTX_TRACE(3, "Symbolic link target %s has no '/'\n", target.c_str());
            return;
        }
        // The scan starts at the last slash: "../../../0000:02:00.1" gives bus 2, device 0 and
        // function 1. A name that does not parse is traced, and the search goes on with whatever
        // was set.
        if (sscanf(target.c_str() + slash, "/%x:%x:%x.%x", &domain, &bus, &device, &function) < 4)
            JTX_TRACE(3, "Symbolic link target %s basename is no valid PCI address\n", target.c_str());
        std::string driverLink = base + "/driver", driverTarget;
        if (LinkTarget(driverLink, driverTarget, error))
            driver = driverTarget.substr(driverTarget.rfind('/') + 1);
        else
            JTX_TRACE(3, "Cannot read %s@, errno %d\n", driverLink.c_str(), error);
    }
    JTX_TRACE(3, "... found PCI address %02x:%02x.%x and driver '%s' for %s\n", bus, device, function, driver.c_str(),
              name.c_str());
    // Bus and function are stored one higher in the records, as EnterFunction does, so 02:00.1 is
    // looked up as 3, 0, 2. The domain is not part of the key.
    const int64_t key[5] = {kLegacyKindPci, int64_t(bus) + 1, int64_t(device), int64_t(function) + 1, 0};
    LegacyRecord* r = FindRecord(LegacyFunctions(), 0, key, true);
    if (r)
        BytesSet(static_cast<LegacyFunction*>(r)->hardwareAddress, mac, sizeof mac);
    else
        JTX_TRACE(3, "... could not find entry with PCI address %02x:%02x.%x\n", bus, device, function);
}

// Takes the interface names from /proc/net/dev, asks the kernel for MAC address and IRQ, and gives
// the MAC to a network function that owns a record of that IRQ. An interface that fails at any
// step is skipped and the next one is tried.
void ProcNetDevProcedure()
{
    JTX_TRACE(3, "... no paths %s. Use kernel 2.4 procedures\n", "/sys/class/net/eth*");
    JTX_TRACE(2, "... collect NICs (from %s) and find their MAC addresses\n", kNetDev);
    int fd = open(kNetDev, O_RDONLY | O_CLOEXEC);
    FILE* f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        return;
    }
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        fclose(f);
        return;
    }
    char line[512];
    while (fgets(line, sizeof line, f)) {
        char* colon = strchr(line, ':');
        if (!colon)
            continue;
        *colon = '\0';
        const char* name = line;
        while (*name == ' ' || *name == '\t')
            ++name;
        if (strncmp(name, "lo", 2) == 0 || strncmp(name, "dummy", 5) == 0)
            continue;
        JTX_TRACE(3, "... processing NIC %s\n", name);
        ifreq request;
        memset(&request, 0, sizeof request);
        // The preceding memset supplies the terminator for names of IFNAMSIZ - 1 characters or
        // more.
        strncpy(request.ifr_name, name, IFNAMSIZ - 1);
        if (ioctl(s, SIOCGIFHWADDR, &request) < 0) {
            JTX_TRACE(3, "... failed on ioctl SIOCGIFHWADDR (errno %d)\n", errno);
            continue;
        }
        uint8_t mac[6];
        // The MAC has to be copied out now: ifreq keeps address and map in one union, so the
        // SIOCGIFMAP call overwrites it.
        memcpy(mac, request.ifr_hwaddr.sa_data, sizeof mac);
        if (ioctl(s, SIOCGIFMAP, &request) < 0) {
            JTX_TRACE(3, "... failed on ioctl SIOCGIFMAP (errno %d)\n", errno);
            continue;
        }
        int irq = request.ifr_map.irq;
        JTX_TRACE(3, "... found on %s socket IRQ %d and MAC address %02x:%02x:%02x:%02x:%02x:%02x\n", name, irq, mac[0],
                  mac[1], mac[2], mac[3], mac[4], mac[5]);
        const bool vmnic = strncmp(name, "vmnic", 5) == 0;
        // An IRQ of 0 means the kernel reported none. For eth* and vmnic* the named-device lookup
        // is tried, then for vmnic* the VMware table; an interface still at 0 is skipped. A vmnic*
        // that did report an IRQ takes the table's number instead.
        if (irq == 0) {
            if (strncmp(name, "eth", 3) == 0 || vmnic)
                irq = FindIrqOfNamedDevice(name, kIsaClassNetwork);
            if (irq == 0 && vmnic) {
                JTX_TRACE(3, "... trying IRQ for %s from %s\n", name, kVmwarePci);
                irq = VmwareIrqOfNic(name);
            }
            if (irq == 0) {
                JTX_TRACE(3, "... failed with IRQ %d for %s\n", 0, name);
                continue;
            }
            JTX_TRACE(3, "... found IRQ %d for %s by alternative means\n", irq, name);
        } else if (vmnic) {
            irq = VmwareIrqOfNic(name);
        }
        bool written = false;
        // Several adapters may share an IRQ. Since an owner that already has a real address is
        // passed over, two adapters on IRQ 11 fill two different functions, in the order in which
        // /proc/net/dev lists them. A matching record without an owner ends the search.
        for (LegacyRecord* r = LegacyIrqs().head; r && !written; r = r->next) {
            LegacyIrq* rec = static_cast<LegacyIrq*>(r);
            if (rec->number != irq)
                continue;
            if (!rec->owner)
                break;
            if (rec->owner->classNumber == kIsaClassNetwork && IsUnset(rec->owner->hardwareAddress)) {
                BytesSet(rec->owner->hardwareAddress, mac, sizeof mac);
                written = true;
            }
        }
        if (!written)
            JTX_TRACE(3, "... could not find IRQ table entry for IRQ %d\n", irq);
    }
    close(s);
    fclose(f);
}

// Expands pattern into g, appending to it or replacing what it held; 0 when
// something matched.
int Expand(const char* pattern, glob_t& g, bool append)
{
    // globfree runs on whatever g holds, so the caller must have zeroed g before the first call.
    if (!append) {
        globfree(&g);
        memset(&g, 0, sizeof g);
    }
    return glob(pattern, append ? GLOB_APPEND : 0, nullptr, &g);
}

}  // namespace

const std::vector<VmwareNic>& VmwareNicList() { return s_VmwareNics; }

// Gives the IRQ from the first line of the VMware PCI table that contains name and carries a
// non-zero IRQ; 0 stands for "none", including a null name or one not starting with "vmnic".
int VmwareIrqOfNic(const char* name)
{
    if (!name || strncmp(name, "vmnic", 5) != 0)
        return 0;
    int fd = open(kVmwarePci, O_RDONLY | O_CLOEXEC);
    FILE* f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        return 0;
    }
    char line[1024];
    int irq = 0;
    while (irq == 0 && fgets(line, sizeof line, f)) {
        int value = 0;
        // Five words are skipped, then the middle one of three numbers parted by slashes is taken:
        // "b/11/79" yields 11. Skipped fields do not count, so success is 1.
        if (strstr(line, name) && sscanf(line, "%*s %*s %*s %*s %*s %*x/%d/%*x", &value) == 1)
            irq = value;
    }
    fclose(f);
    return irq;
}

// Tries the interface name families in a fixed order and stops at the first that matches: with
// both eth0 and enp3s0 present, only the eth* names are processed. The em* and p*p* families are
// collected together. VMware names are looked for only when none of these exist, and /proc/net/dev
// is the last resort.
void QelLFBusGetMACInformation()
{
    JTX_TRACE(3, "Retrieve Ethernet  MAC information ...\n");
    glob_t g;
    memset(&g, 0, sizeof g);
    bool sysfs = false, vmware = false;
    if (Expand("/sys/class/net/eth*", g, false) == 0) {
        JTX_TRACE(4, "QelLFBusGetMACInformation(): Matched standard ethernet interface eth*\n");
        sysfs = true;
    } else if (Expand("/sys/class/net/en*", g, false) == 0) {
        JTX_TRACE(4, "QelLFBusGetMACInformation(): Matched modern ethernet interface en*\n");
        sysfs = true;
    } else {
        bool failed = false;
        for (const char* pattern : {"/sys/class/net/em[0-9]*", "/sys/class/net/p[0-9]*p[0-9]*"}) {
            // Appending is asked for only when the first pattern found something; otherwise g is
            // reset first.
            int rc = Expand(pattern, g, g.gl_pathc > 0);
            if (rc != 0 && rc != GLOB_NOMATCH) {
                JTX_TRACE(4, "QelLFBusGetMACInformation(): Error in searching %s interfaces. return = %d\n", pattern,
                          rc);
                failed = true;
            }
        }
        if (g.gl_pathc > 0) {
            JTX_TRACE(4, "QelLFBusGetMACInformation(): Matched modern ethernet interface em* or p*p*\n");
            sysfs = true;
        } else if (!failed) {
            JTX_TRACE(4, "QelLFBusGetMACInformation(): No matches found! Returning GLOB_NOMATCH...");
        }
    }
    if (!sysfs && Expand("/sys/class/net/vmnic*", g, false) == 0) {
        vmware = true;
        // The result is ignored because the vmnic* matches are enough to go on.
        Expand("/sys/class/net/vswif*", g, true);
        // ProcessInterface takes PCI address and driver from this list when sysfs is false, so it
        // must be fresh before the loop below.
        RebuildVmwareNics();
    }
    if (sysfs || vmware) {
        for (size_t i = 0; i < g.gl_pathc; ++i)
            ProcessInterface(g.gl_pathv[i], sysfs);
    } else {
        ProcNetDevProcedure();
    }
    globfree(&g);
}
