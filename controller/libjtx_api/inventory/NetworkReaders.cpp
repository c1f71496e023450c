/*
 * Answers questions about single adapters by reading kernel text files under /proc and /sys, plus
 * one ethtool ioctl. The free functions take a PCI address and look for the entry that carries it:
 * a line of the PCI device list for the driver name, or the device link of a network interface for
 * its name and address. The CSystemAdapter methods start from fields already held by the object,
 * such as InterfaceName, PciRecord or DeviceId. GetFcWwn also stores its result in FcWwn, so later
 * calls on that object skip the file reads.
 */
#include <errno.h>
#include <glob.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <exception>
#include <fstream>

#include "CDebug.h"
#include "CSystemAdapter.h"

namespace {

const char kPciDevices[] = "/proc/bus/pci/devices";
const char kSysClassNet[] = "/sys/class/net/";
const std::string kFcHost = "/sys/class/fc_host/";
const std::string kProcDma = "/proc/dma";

// Cuts the text to size - 1 bytes and terminates it: "eth0" into a buffer of 4 becomes "eth". A
// null dest or a size of 0 leaves everything untouched, and that test also keeps size - 1 from
// wrapping.
void CopyText(char* dest, uint32_t size, const std::string& text)
{
    if (!dest || size == 0)
        return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

// Reads the hexadecimal field at p, moving p behind it.
bool HexField(const char*& p, unsigned long long& value)
{
    char* end = nullptr;
    // strtoull reports overflow only through errno and does not reset it on success, so an old
    // value would make a good field fail. It also skips leading blanks and tabs, which lets
    // repeated calls walk along the columns.
    errno = 0;
    value = strtoull(p, &end, 16);
    if (end == p || errno != 0)
        return false;
    p = end;
    return true;
}

// The six bytes of an "address" file.
bool ReadAddress(const std::string& path, uint8_t out[6])
{
    std::ifstream in(path);
    std::string line;
    if (!in.is_open() || !std::getline(in, line))
        return false;
    unsigned v[6];
    // The bytes are read into unsigned values because %x needs them, then narrowed. With fewer
    // than six groups the function fails and out stays unwritten.
    if (sscanf(line.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        out[i] = static_cast<uint8_t>(v[i]);
    return true;
}

}  // namespace

// Returns 1 with the driver name, or 0 with an empty one. The match uses bus, device and function;
// segment appears in the trace text only.
int GetAdapterDriverName(uint32_t segment, uint32_t bus, uint32_t device, uint32_t function, char* name, uint32_t size)
{
    if (name && size)
        name[0] = '\0';
    std::ifstream in(kPciDevices);
    if (!in.is_open())
        return 0;
    // Builds the first column of the device list, bus in the high byte and device and function in
    // the low one. Bus 3, device 1Ch, function 2 gives 0300h | E0h | 2 = 03E2h.
    const unsigned long long key = ((bus & 0xFFFFu) << 8) | ((device << 3) & 0xFFu) | (function & 7u);
    std::string line;
    while (std::getline(in, line)) {
        const char* p = line.c_str();
        unsigned long long first = 0;
        if (!HexField(p, first) || first != key)
            continue;
        bool fields = true;
        // Sixteen numeric columns follow the address: vendor and device, the IRQ, seven bases and
        // seven sizes. The count must be exact, because a name such as "e1000e" consists of
        // hexadecimal digits and one more read would swallow it.
        for (int i = 0; i < 16 && fields; ++i) {
            unsigned long long skip = 0;
            fields = HexField(p, skip);
        }
        std::string rest = fields ? std::string(p).substr(0, 255) : std::string();
        size_t at = rest.find_first_not_of(" \t\r\n\v\f");
        rest = at == std::string::npos ? std::string() : rest.substr(at);
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r'))
            rest.pop_back();
        if (rest.empty()) {
            JTX_TRACE(3, "\nGetAdapterDriverName() : Drivername for %04x:%02x:%02x.%d NOT found\n", segment, bus,
                      device, function);
            // The first line with the right address decides; a function without a driver ends the
            // search here.
            return 0;
        }
        CopyText(name, size, rest);
        JTX_TRACE(3, "\nGetAdapterDriverName() : Drivername for %04x:%02x:%02x.%d found %s\n", segment, bus, device,
                  function, name ? name : "");
        return 1;
    }
    return 0;
}

// Goes from interface to PCI address: each candidate's device link is resolved and compared with
// the wanted function. Returns 1 at the first match; otherwise 0, with the name empty and the
// address zeroed, as far as buffers were given.
int GetMACInformation(uint32_t segment, uint32_t bus, uint32_t device, uint32_t function, char* interfaceName,
                      uint32_t nameSize, uint8_t* address, int addressSize)
{
    if (interfaceName && nameSize)
        interfaceName[0] = '\0';
    if (address && addressSize > 0)
        memset(address, 0, static_cast<size_t>(addressSize));
    std::vector<std::string> matches;
    // No name fits two of these patterns, so an interface is listed once. Interfaces named
    // otherwise, such as bond0, are not considered.
    for (const char* pattern : {"eth*", "en*", "em[0-9]*", "p[0-9]*p[0-9]*"}) {
        glob_t g;
        // Zeroed so that globfree has a defined structure to work on when glob finds nothing.
        memset(&g, 0, sizeof g);
        std::string full = std::string(kSysClassNet) + pattern;
        if (glob(full.c_str(), 0, nullptr, &g) == 0)
            matches.insert(matches.end(), g.gl_pathv, g.gl_pathv + g.gl_pathc);
        globfree(&g);
    }
    for (const std::string& match : matches) {
        std::string name = match.substr(match.rfind('/') + 1);
        uint8_t bytes[6];
        std::string addressPath = std::string(kSysClassNet) + name + "/address";
        if (!ReadAddress(addressPath, bytes)) {
            JTX_TRACE(3, "GetMACInformation():   Cannot read the address from %s\n", addressPath.c_str());
            continue;
        }
        std::string link = std::string(kSysClassNet) + name + "/device";
        char target[256];
        ssize_t n = readlink(link.c_str(), target, sizeof target);
        // When eth0 has no device link, peth0 stands in for it. The link and the reported name
        // then come from peth0, while bytes still holds the address read from eth0 above.
        if (n < 0 && name == "eth0") {
            link = std::string(kSysClassNet) + "peth0/device";
            name = "peth0";
            n = readlink(link.c_str(), target, sizeof target);
        }
        if (n < 0) {
            JTX_TRACE(3, "GetMACInformation():   Cannot read %s, errno %d\n", link.c_str(), errno);
            continue;
        }
        // readlink neither terminates the text nor reports truncation. A result of 256 may be cut
        // and leaves no room for the terminator, so 255 characters is the longest target accepted.
        if (n >= static_cast<ssize_t>(sizeof target)) {
            JTX_TRACE(3, "GetMACInformation():   The target of %s is too long (%d)\n", link.c_str(),
                      static_cast<int>(n));
            continue;
        }
        target[n] = '\0';
        const char* last = strrchr(target, '/');
        unsigned s = 0, b = 0, d = 0, f = 0;
        // Only the last path component counts: "../../../0000:03:00.1" gives segment 0, bus 3,
        // device 0, function 1. A target ending in "/virtio0" yields no fields and the interface
        // is skipped.
        if (!last || sscanf(last, "/%x:%x:%x.%x", &s, &b, &d, &f) != 4) {
            JTX_TRACE(3, "GetMACInformation():   %s does not name a PCI function (%s)\n", link.c_str(), target);
            continue;
        }
        if (s == segment && b == bus && d == device && f == function) {
            // A shorter buffer gets the leading bytes only; in a longer one the bytes after the
            // sixth keep the zeros set at the start.
            if (address && addressSize > 0)
                memcpy(address, bytes, addressSize < 6 ? static_cast<size_t>(addressSize) : 6);
            CopyText(interfaceName, nameSize, name);
            JTX_TRACE(3,
                      "GetMACInformation():   PCI address for %s:  %04x:%02x:%02x.%x matches the required -> OK we "
                      "found it\n",
                      name.c_str(), s, b, d, f);
            return 1;
        }
    }
    return 0;
}

// Asks the kernel driver behind InterfaceName for its name, version and firmware version. With a
// non-null info, every failure leaves the structure all zero.
bool CSystemAdapter::GetNetworkDrvInfo(ethtool_drvinfo* info) const
{
    if (!info) {
        JTX_TRACE(1, "CSystemAdapter::GetNetworkDrvInfo(): ERROR # Called with invalid arg!\n");
        return false;
    }
    memset(info, 0, sizeof *info);
    if (strcasecmp(Class().c_str(), "Net") != 0) {
        JTX_TRACE(2, "CSystemAdapter::GetNetworkDrvInfo(): Must be called on network adapter - abort.\n");
        return false;
    }
    if (InterfaceName.empty()) {
        JTX_TRACE(2, "CSystemAdapter::GetNetworkDrvInfo(): Could not retrieve interface name - abort.\n");
        return false;
    }
    // The socket is only a handle for the interface ioctl; nothing is sent through it.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        JTX_TRACE(2, "CSystemAdapter::GetNetworkDrvInfo(): Could not open AF_INET socket - abort.\n");
        return false;
    }
    ifreq request;
    memset(&request, 0, sizeof request);
    // At most 15 characters are copied into the zeroed 16-byte field, so the name stays
    // terminated.
    strncpy(request.ifr_name, InterfaceName.c_str(), IFNAMSIZ - 1);
    request.ifr_data = reinterpret_cast<char*>(info);
    // The kernel picks the ethtool operation from this first word of the buffer, so it has to be
    // set after the memset and before the ioctl.
    info->cmd = ETHTOOL_GDRVINFO;
    int rc = ioctl(s, SIOCETHTOOL, &request);
    close(s);
    if (rc < 0) {
        JTX_TRACE(2, "CSystemAdapter::GetNetworkDrvInfo(): SIOCETHTOOL (ETHTOOL_GDRVINFO) failed - abort.\n");
        // Clears cmd as well, which was set before the call.
        memset(info, 0, sizeof *info);
        return false;
    }
    JTX_TRACE(4, "CSystemAdapter::GetNetworkDrvInfo(): OK.\n");
    JTX_TRACE(4, "CSystemAdapter::GetNetworkDrvInfo(): driver %.32s version %.32s firmware %.32s\n", info->driver,
              info->version, info->fw_version);
    return true;
}

// Replaces the content of adapters with the entries of a full scan whose class is exactly "net".
// The result tells whether there are any.
bool CSystemAdapter::ScanSystemNetAdapters(std::vector<CSystemAdapter>& adapters)
{
    adapters.clear();
    try {
        SystemAdapterList all;
        ScanAllSystemAdapters(all);
        for (const CSystemAdapter& a : all) {
            if (a.Class() != "net")
                continue;
            adapters.push_back(a);
            if (Debug.m_bOn && Debug.Level() >= 5) {
                Debug.Trace(5, "\nCSystemAdapter      : ScanSystemNetAdapters Find:");
                Debug.Trace(5, "\n-------------------------------------------------------------------------------");
                adapters.back().Dump(5);
            }
        }
    } catch (...) {
        // Entries copied before the exception stay in the list, so the result can still be true.
        JTX_TRACE(1, "\n\nCSystemAdapter      : ERROR! EXCEPTION in ScanSystemNetAdapters()!");
    }
    return !adapters.empty();
}

// Gets the eight-byte port name of a Fibre Channel controller by finding the fc_host entry whose
// link leads to this PCI function. wwn must have room for eight bytes and is written only on
// success.
bool CSystemAdapter::GetFcWwn(uint8_t wwn[8])
{
    static const uint8_t zero[8] = {};
    // An all-zero FcWwn means not read yet; anything else is the result of an earlier call.
    if (memcmp(FcWwn, zero, sizeof zero) != 0) {
        memcpy(wwn, FcWwn, sizeof FcWwn);
        return true;
    }
    const PciLocation& at = PciRecord.Location;
    char location[32];
    // Padded, lower-case text such as "0000:03:00.1", the form in which sysfs names a PCI
    // function, because it is compared with link text below.
    snprintf(location, sizeof location, "%04x:%02x:%02x.%d", at.segment, at.bus, at.device, at.function);
    const PciConfigHeader& h = PciRecord.ConfigHeader;
    if ((static_cast<uint16_t>(h.baseClass << 8) | h.subClass) != kPciClassFibreChannel) {
        JTX_TRACE(3, "CSystemAdapter: '%s' is NOT a FC-Controller.\n", location);
        return false;
    }
    std::vector<std::string> hosts;
    if (!CDirectory::GetDirectoryContent(hosts, kFcHost, false)) {
        JTX_TRACE(2,
                  "CSystemAdapter: Cannot collect elements from  directory '%s' to get wwn of  FC-Controller '%s'.\n",
                  kFcHost.c_str(), location);
        return false;
    }
    const char* pattern = "[a-f0-9][a-f0-9][a-f0-9][a-f0-9]:[a-f0-9][a-f0-9]:[a-f0-9][a-f0-9].[a-f0-9]";
    const std::string* host = nullptr;
    for (const std::string& name : hosts) {
        std::string target, found;
        if (CFile::GetSymbolicLink(target, kFcHost + name) && CRegEx::GetRegexFromString(found, pattern, target, 0) &&
            found == location) {
            host = &name;
            break;
        }
    }
    if (!host) {
        JTX_TRACE(2, "CSystemAdapter: Cannot get wwn for FC-Controller '%s'.\n", location);
        return false;
    }
    std::string portFile = kFcHost + *host + "/port_name", text;
    bool read = CStdioFile::GetLineFromFile(text, portFile, 0);
    // Trimmed before the prefix test and the conversion, since a leading blank would hide "0x" and
    // a trailing one would stop strtoull short of the end.
    TrimRight(TrimLeft(text, nullptr), nullptr);
    if (read && text.compare(0, 2, "0x") == 0)
        text.erase(0, 2);
    // Stays null when there is no text to convert; the check below tests for that first and so
    // does not dereference it.
    char* end = nullptr;
    errno = 0;
    unsigned long long value = read && !text.empty() ? strtoull(text.c_str(), &end, 16) : 0;
    // A name that is not a whole hexadecimal number is no name: all zero
    // would read as "not read yet".
    if (!read || text.empty() || errno != 0 || *end != '\0' || value == 0) {
        JTX_TRACE(2, "CSystemAdapter: Cannot get wwn from '%s' for FC-Controller: '%s'.\n", portFile.c_str(), location);
        return false;
    }
    // Most significant byte first: 0x0102030405060708 is stored as 01 02 03 ... 08, with shifts
    // from 56 down to 0.
    for (int i = 0; i < 8; ++i)
        FcWwn[i] = static_cast<uint8_t>(value >> (56 - 8 * i));
    memcpy(wwn, FcWwn, sizeof FcWwn);
    JTX_TRACE(3, "CSystemAdapter: %s is a FC-Controller. WWN: %02x%02x%02x%02x%02x%02x%02x%02x\n", location, FcWwn[0],
              FcWwn[1], FcWwn[2], FcWwn[3], FcWwn[4], FcWwn[5], FcWwn[6], FcWwn[7]);
    return true;
}

// Takes one line of /proc/dma, such as "4: cascade", and fills record when the owner text occurs
// in DeviceId. False covers an unreadable line as well as a channel that belongs to another
// device, so it does not mark the end of the list.
bool CSystemAdapter::GetDmaChannel(DmaRecord& record, uint8_t index) const
{
    std::string line;
    if (!CStdioFile::GetLineFromFile(line, kProcDma, index)) {
        JTX_TRACE(2, "\nCSystemAdapter      : Cannot retrieve DMA channel for index %d from file %s. ", index,
                  kProcDma.c_str());
        return false;
    }
    size_t colon = line.find(':');
    std::string channel = colon == std::string::npos ? std::string() : line.substr(0, colon);
    std::string owner = colon == std::string::npos ? std::string() : line.substr(colon + 1);
    TrimRight(TrimLeft(channel, nullptr), nullptr);
    TrimRight(TrimLeft(owner, nullptr), nullptr);
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts decimal, octal and 0x notation. end stays null for an empty channel, which
    // the check below rejects before it looks at *end.
    unsigned long long value = channel.empty() ? 0 : strtoull(channel.c_str(), &end, 0);
    // Exactly two parts, a number and a non-empty owner (an empty one would be
    // found in every device id).
    if (colon == std::string::npos || owner.find(':') != std::string::npos || channel.empty() || owner.empty() ||
        errno != 0 || *end != '\0') {
        JTX_TRACE(2, "\nCSystemAdapter      : Cannot get DMA data from /proc/dma for index %d from line '%s'.", index,
                  line.c_str());
        return false;
    }
    // A null DeviceId becomes an empty text, in which the non-empty owner cannot be found.
    std::string id = DeviceId ? DeviceId : "";
    if (id.find(owner) == std::string::npos)
        return false;
    record.channel = value;
    record.kind = 0;
    return true;
}
