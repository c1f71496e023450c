// The configuration list of this host against lspci's reading of the same
// /proc/bus/pci, and the legacy scan over the host's own /proc files (read
// only).
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "CPciConfigList.h"
#include "JtxTestSupport.h"
#include "LegacyResources.h"

namespace {

// Both readings become maps from full address to the text of an lspci -n line, so one comparison
// reports missing, extra and differing functions together.
TEST(CPciConfigList, HostEqualsLspci)
{
    struct stat st;
    if (stat("/proc/bus/pci/devices", &st) != 0)
        GTEST_SKIP() << "this host has no /proc/bus/pci";
    // linux-proc makes lspci read /proc/bus/pci as the list does, and -n keeps numeric IDs, so its
    // name database plays no part.
    zqtest::ProgramResult r = zqtest::RunProgram({"lspci", "-A", "linux-proc", "-n"});
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    std::map<std::string, std::string> peer;
    std::istringstream in(r.sOutput);
    std::string line;
    while (std::getline(in, line)) {
        std::string at = line.substr(0, line.find(' '));
        // Without a domain the address has one colon: 03:00.0 becomes 0000:03:00.0, the form built
        // for our own keys.
        if (std::count(at.begin(), at.end(), ':') == 1)
            at = "0000:" + at;
        std::string rest = line.substr(line.find(' ') + 1);
        // Without a prog-if part find gives npos, and substr then keeps the whole rest.
        size_t progIf = rest.find(" (prog-if");
        peer[at] = rest.substr(0, progIf);
    }
    CPciConfigList list;
    list.Lock();
    ASSERT_TRUE(CPciConfigList::Build(list, true));
    list.Unlock();
    std::map<std::string, std::string> ours;
    for (auto& kv : list.Devices()) {
        const PciLocation& l = kv.first;
        const PciConfigHeader& h = kv.second.ConfigHeader;
        char at[32], text[96];
        snprintf(at, sizeof at, "%04x:%02x:%02x.%x", l.segment, l.bus, l.device, l.function);
        int n = snprintf(text, sizeof text, "%02x%02x: %04x:%04x", h.baseClass, h.subClass, h.vendorId, h.deviceId);
        // lspci prints no revision when it is zero, so zero adds no text here.
        if (h.revisionId)
            snprintf(text + n, sizeof text - n, " (rev %02x)", h.revisionId);
        ours[at] = text;
    }
    EXPECT_EQ(ours, peer);
}

TEST(LegacyScan, HostFunctionsOfProcBusPci)
{
    std::ifstream devices("/proc/bus/pci/devices");
    if (!devices.is_open())
        GTEST_SKIP() << "this host has no /proc/bus/pci";
    std::set<std::vector<int64_t>> listed;
    std::string line;
    while (std::getline(devices, line)) {
        // The first field is hexadecimal, bus in the high byte, then five device bits and three
        // function bits: 00e4 is bus 0, device 0x1c, function 4, giving key values 1, 0x1c and 5.
        unsigned long first = std::stoul(line.substr(0, line.find('\t')), nullptr, 16);
        listed.insert(
            {kLegacyKindPci, int64_t((first >> 8) & 0xFF) + 1, int64_t((first >> 3) & 0x1F), int64_t(first & 7) + 1});
    }
    EXPECT_TRUE(ScanPciFunctions());
    EXPECT_TRUE(CollectIsaDevices());
    // The records are read back after the ISA and MAC passes, so PCI functions added or put out of
    // use by those would also show.
    QelLFBusGetMACInformation();
    std::set<std::vector<int64_t>> found;
    for (LegacyRecord* r = LegacyFunctions().head; r; r = r->next)
        if (r->key[0] == kLegacyKindPci && r->inUse)
            found.insert(std::vector<int64_t>(r->key, r->key + 4));
    EXPECT_EQ(found, listed);
}

}  // namespace
