// The device-name index, configuration-space reads, the configuration list
// and the memory-address reader over fixture trees laid on /proc/bus/pci and
// /proc/iomem; the list against lspci on the same tree. Each case runs in a
// mount namespace of its own.
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "CDeviceBusIo.h"
#include "CPciConfigList.h"
#include "CSystemAdapter.h"
#include "InventoryFixture.h"

namespace {

using invtest::Header;
using invtest::PciTree;

// Keeps the index's own iteration order, which sorts by segment, bus, device and function. The
// expected strings below rely on that, not on the order in which files were laid.
std::vector<PciLocation> Keys(const PciDeviceNameIndex& index)
{
    std::vector<PciLocation> keys;
    for (auto& kv : index)
        keys.push_back(kv.first);
    return keys;
}

std::vector<PciLocation> Keys(const CPciConfigList& list)
{
    std::vector<PciLocation> keys;
    for (auto& kv : list.Devices())
        keys.push_back(kv.first);
    return keys;
}

// Gives the full form with the segment, such as "0000:00:1f.7". The lspci comparison uses this
// text as its join key, so the format must stay equal to what LspciFunctions builds.
std::string Text(const PciLocation& l)
{
    char t[32];
    snprintf(t, sizeof t, "%04x:%02x:%02x.%x", l.segment, l.bus, l.device, l.function);
    return t;
}

// Each location is followed by a space, so expected strings end in one, and an empty list gives an
// empty string.
std::string Texts(const std::vector<PciLocation>& v)
{
    std::string s;
    for (const PciLocation& l : v)
        s += Text(l) + " ";
    return s;
}

// Lays valid names among near misses and compares the whole key set, so one wrongly accepted name
// fails the test just as a lost one does.
TEST(BuildPciDeviceNameList, OnlyBusFoldersAndFunctionFilesCount)
{
    PciTree tree;
    const std::string cfg = invtest::HeaderBytes(Header(0x8086, 0x1234, 2));
    tree.File("00/00.0", cfg);
    // The highest legal pair: a PCI device number has 5 bits (0 to 0x1f) and a function number 3
    // bits (0 to 7). The next two files each go one past a limit.
    tree.File("00/1f.7", cfg);
    tree.File("00/20.0", cfg);   // device 0x20
    tree.File("00/01.8", cfg);   // function 8
    tree.File("00/1f.10", cfg);  // five characters
    tree.File("00/zz.1", cfg);
    tree.File("00/.0.0", cfg);
    tree.File("00/03.0/x", cfg);  // a folder where a file belongs
    // A folder name may carry the segment. With prefix 0000 the key is the same as for a plain
    // two-digit bus folder; 0001 shows up in the key as segment 1.
    tree.File("0000:02/00.0", cfg);
    tree.File("0001:03/1c.4", cfg);
    tree.File("zz/00.0", cfg);
    // Bus folders count as two digits or as four, a colon and two. Names of one, three and nine
    // digits are hexadecimal too but have the wrong length.
    tree.File("0/00.0", cfg);
    tree.File("000/00.0", cfg);
    tree.File("000000003/00.0", cfg);
    tree.File(".h/00.0", cfg);
    tree.File("05", cfg);  // a file where a bus folder belongs
    tree.Lay();
    PciDeviceNameIndex index;
    ASSERT_TRUE(BuildPciDeviceNameList(index));
    EXPECT_EQ(Texts(Keys(index)), "0000:00:00.0 0000:00:1f.7 0000:02:00.0 0001:03:1c.4 ");
    // The stored path keeps the folder name as it was found, with or without the segment prefix.
    // It can't be rebuilt from the key alone, because segment 0 occurs in both spellings.
    EXPECT_EQ(index[PciLocation(1, 3, 0x1c, 4)], "/proc/bus/pci/0001:03/1c.4");
    EXPECT_EQ(index[PciLocation(0, 0, 0x1f, 7)], "/proc/bus/pci/00/1f.7");
}

TEST(BuildPciDeviceNameList, EmptyTreeFails)
{
    PciTree tree;
    // Bound directly over the real folder, since there are no files to lay. The assertion stops
    // the case on failure, as the machine's own devices would otherwise be listed.
    ASSERT_EQ(mount(tree.Path().c_str(), "/proc/bus/pci", nullptr, MS_BIND, nullptr), 0);
    PciDeviceNameIndex index;
    EXPECT_FALSE(BuildPciDeviceNameList(index));
    CPciConfigList list;
    EXPECT_FALSE(CPciConfigList::Build(list, true));
    EXPECT_TRUE(list.Devices().empty());
}

// The arguments are segment, bus, device, function, offset, size and buffer. A read succeeds when
// the full size is available at that offset.
TEST(CDeviceBusIo, GetPciConfigSpaceReadsExactly)
{
    PciTree tree;
    PciConfigHeader h = Header(0x8086, 0x1533, 2, 0, 0, 3);
    // 256 bytes, so that offset 0x40, the first byte after the 64-byte standard header, exists and
    // can carry a marker.
    std::string bytes = invtest::HeaderBytes(h, 256);
    bytes[0x40] = 0x11;
    tree.File("00/19.0", bytes);
    tree.File("00/19.1", invtest::HeaderBytes(h, 32));
    tree.Lay();
    CDeviceBusIo io;
    uint8_t buf[8] = {};
    uint32_t size = 4;
    EXPECT_TRUE(io.GetPciConfigSpace(0, 0, 0x19, 0, 0, size, buf));
    // Configuration space is little-endian: vendor 0x8086 is stored as 86 80 and device 0x1533 as
    // 33 15, so byte 0 is 0x86 and byte 3 is 0x15.
    EXPECT_EQ(buf[0], 0x86);
    EXPECT_EQ(buf[3], 0x15);
    size = 1;
    EXPECT_TRUE(io.GetPciConfigSpace(0, 0, 0x19, 0, 0x40, size, buf));
    EXPECT_EQ(buf[0], 0x11);
    // The function exists and is readable, so the zero size, and after it the null buffer, is the
    // sole reason for refusal.
    size = 0;
    EXPECT_FALSE(io.GetPciConfigSpace(0, 0, 0x19, 0, 0, size, buf));
    size = 4;
    EXPECT_FALSE(io.GetPciConfigSpace(0, 0, 0x19, 0, 0, size, nullptr));
    EXPECT_FALSE(io.GetPciConfigSpace(1, 0, 0x19, 0, 0, size, buf));  // other segment
    // The file of function 1 has 32 bytes, so offset 28 leaves 4 of the 8 requested. The fill
    // pattern shows that a failed read does not hand its partial bytes to the caller.
    memset(buf, 0x5A, sizeof buf);
    size = 8;
    EXPECT_FALSE(io.GetPciConfigSpace(0, 0, 0x19, 1, 28, size, buf));  // short read
    EXPECT_EQ(buf[0], 0x5A);
}

// Separates two outcomes of the walk: a header with invalid ids is traced and skipped, while a
// failed read ends the walk. Build still returns true with what it had stored by then.
TEST(CPciConfigList, WalkStoresValidFunctionsAndTraces)
{
    invtest::TraceOn("3");
    ASSERT_TRUE(Debug.Init("JTX_API"));
    PciTree tree;
    tree.Function(0, 1, 0, Header(0x8086, 0x0d57, 0x06, 0x00, 0x80));
    tree.Function(0, 2, 0, Header(0xFFFF, 0xFFFF, 0xFF, 0xFF));  // invalid: the walk goes on
    PciConfigHeader nic = Header(0x8086, 0x1533, 0x02, 0x00, 0x00, 3);
    nic.subsystemVendorId = 0x1734;
    nic.subsystemId = 0x11f2;
    tree.Function(0, 3, 0, nic);
    tree.Function(0, 4, 0, Header(0x1000, 0, 0x01));                     // device 0: invalid
    tree.Function(0, 5, 0, Header(0x1b4b, 0x9230, 0x01, 0x06), "", 32);  // short file ends the walk
    // A valid function behind the unreadable one. Its absence from the list and from the trace
    // proves that the walk stopped at 05.0 and did not just skip it.
    tree.Function(0, 6, 0, Header(0x10de, 0x1eb8, 0x03));
    tree.Lay();
    CPciConfigList list;
    // Build has to finish while its caller holds the list's lock. Other cases here call it without
    // the lock.
    list.Lock();
    EXPECT_TRUE(CPciConfigList::Build(list, true));
    list.Unlock();
    // Of six files two are stored: 02.0 and 04.0 have invalid ids, 05.0 can't be read in full and
    // 06.0 is never reached.
    EXPECT_EQ(Texts(Keys(list)), "0000:00:01.0 0000:00:03.0 ");
    const PciDeviceRecord& r = list.Devices().at(PciLocation(0, 0, 3, 0));
    EXPECT_EQ(r.ConfigHeader.deviceId, 0x1533);
    EXPECT_EQ(r.ConfigHeader.subsystemId, 0x11f2);
    // Slot numbers are not mapped yet.
    for (auto& kv : list.Devices())
        EXPECT_EQ(kv.second.SlotNumber, 0xFFFFFFFFu);

    std::string t = invtest::TraceText();
    // 0000:00:00.0 has no file: its zeroed header once.
    size_t first = t.find("Invalid PCI device configuration! (Vendor: 0x0 Device: 0x0)");
    EXPECT_NE(first, std::string::npos);
    // Searching on from first + 1 proves that the message occurs once. The other missing functions
    // leave no such line, so the walk does not trace every empty address.
    EXPECT_EQ(t.find("Invalid PCI device configuration! (Vendor: 0x0 Device: 0x0)", first + 1), std::string::npos);
    EXPECT_NE(t.find("Invalid PCI device configuration! (Vendor: 0xFFFF Device: 0xFFFF)"), std::string::npos);
    EXPECT_NE(t.find("Invalid PCI device configuration! (Vendor: 0x1000 Device: 0x0)"), std::string::npos);
    EXPECT_NE(t.find("## Found PCI Device (Segment 0 Bus 0, Device 3 Function 0) ##"), std::string::npos);
    EXPECT_NE(t.find("Header Type   : 0x80"), std::string::npos);
    EXPECT_NE(t.find("Vendor Id     : 0x8086   SubVendor Id: 0x1734"), std::string::npos);
    // Ids are traced with upper-case digits: 0x11f2 from the header must be searched for as
    // 0x11F2.
    EXPECT_NE(t.find("Device Id     : 0x1533   SubDevice Id: 0x11F2"), std::string::npos);
    EXPECT_NE(t.find("Base Class    : 0x06     Bridge device"), std::string::npos);
    EXPECT_NE(t.find("Base Class    : 0x02     Network controller"), std::string::npos);
    // Subclass 0x00 has a different name under each base class, here bridge and network, so the
    // name lookup needs both values.
    EXPECT_NE(t.find("Sub Class     : 0x00     Host bridge"), std::string::npos);
    EXPECT_NE(t.find("Sub Class     : 0x00     Ethernet controller"), std::string::npos);
    EXPECT_NE(t.find("Slot          : N/A"), std::string::npos);
    EXPECT_NE(t.find("GetPciConfigSpace : read error from /proc/bus/pci/00/05.0"), std::string::npos);
    // Counts stored records, not files found.
    EXPECT_NE(t.find("2 PCI devices detected!"), std::string::npos);
    EXPECT_EQ(t.find("Device 6 Function 0"), std::string::npos);
}

// Probes the edges of the name table: 0x11 is the last value with a name, 0x12 and 0xFE fall back
// to "Unknown", and 0xFF has an entry of its own outside the run.
TEST(CPciConfigList, BaseClassNames)
{
    struct {
        uint8_t cls;
        const char* name;
    } cases[] = {{0x00, "Unknown"},
                 {0x01, "Mass storage controller"},
                 {0x0C, "Serial bus controller"},
                 {0x11, "Signal processing controller"},
                 {0x12, "Unknown"},
                 {0xFE, "Unknown"},
                 {0xFF, "Other"}};
    // The cast to int makes a failure print the class as a number; a uint8_t would be streamed as
    // a character.
    for (auto& c : cases)
        EXPECT_STREQ(PciBaseClassName(c.cls), c.name) << int(c.cls);
}

TEST(CPciConfigList, SegmentFoldersAndRebuildOverwrites)
{
    PciTree tree;
    tree.File("0000:00/00.0", invtest::HeaderBytes(Header(0x8086, 0x0d57, 0x06)));
    tree.File("0000:00/1f.3", invtest::HeaderBytes(Header(0x8086, 0xa348, 0x04, 0x03)));
    tree.File("0000:3b/00.0", invtest::HeaderBytes(Header(0x15b3, 0x1017, 0x02)));
    tree.File("0001:00/02.0", invtest::HeaderBytes(Header(0x1af4, 0x1042, 0x01)));
    tree.Lay();
    CPciConfigList list;
    // Two records are put in before Build: one at 3b:00.0, which the tree also has, and one at
    // 7f:00.0, which it lacks. They show that Build merges into the list and does not clear it
    // first.
    PciDeviceRecord stale;
    stale.Location = PciLocation(0, 0x3b, 0, 0);
    stale.ConfigHeader = Header(0x1111, 0x2222, 0x02);
    list.Devices()[stale.Location] = stale;
    stale.Location = PciLocation(0, 0x7f, 0, 0);
    list.Devices()[stale.Location] = stale;
    EXPECT_TRUE(CPciConfigList::Build(list, true));
    // The leftover 7f:00.0 sorts between the last function of segment 0 and the first of segment
    // 1.
    EXPECT_EQ(Texts(Keys(list)), "0000:00:00.0 0000:00:1f.3 0000:3b:00.0 0000:7f:00.0 0001:00:02.0 ");
    EXPECT_EQ(list.Devices().at(PciLocation(0, 0x3b, 0, 0)).ConfigHeader.vendorId, 0x15b3);  // overwritten
    EXPECT_EQ(list.Devices().at(PciLocation(0, 0x7f, 0, 0)).ConfigHeader.vendorId, 0x1111);  // kept
}

// lspci -n lines: "[DDDD:]BB:DD.F CCCC: VVVV:DDDD (rev RR)".
std::map<std::string, std::string> LspciFunctions(const std::string& output)
{
    std::map<std::string, std::string> out;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::string at = line.substr(0, line.find(' '));
        // One colon means that lspci left out the domain, as in "03:00.0". The prefix makes it
        // "0000:03:00.0", the form Text gives.
        if (std::count(at.begin(), at.end(), ':') == 1)
            at = "0000:" + at;
        out[at] = line.substr(line.find(' ') + 1);
    }
    return out;
}

// Rebuilds what lspci prints after the address: class 02, subclass 00, 8086:1533 and revision 3
// give "0200: 8086:1533 (rev 03)".
std::string LspciForm(const PciConfigHeader& h)
{
    char t[96];
    int n = snprintf(t, sizeof t, "%02x%02x: %04x:%04x", h.baseClass, h.subClass, h.vendorId, h.deviceId);
    // lspci omits the revision when it is zero, so the suffix must be omitted here too or the maps
    // would differ.
    if (h.revisionId)
        snprintf(t + n, sizeof t - n, " (rev %02x)", h.revisionId);
    return t;
}

TEST(CPciConfigList, EqualsLspciOnTheSameTree)
{
    PciTree tree;
    // A fixed seed makes the random headers repeat from run to run, so a mismatch can be
    // reproduced.
    srand(7);
    int n = 0;
    for (uint8_t bus : {0x00, 0x03, 0x5e, 0xff}) {
        for (uint8_t dev : {0x00, 0x02, 0x1c, 0x1f}) {
            // Device 0x1f gets eight functions and the other three get one each: 11 per bus, 44
            // over four buses.
            for (uint8_t fn = 0; fn < (dev == 0x1f ? 8 : 1); ++fn) {
                // The ranges keep each header valid: vendors run from 0x1000 to 0x8FFF and device
                // ids from 1 to 0xFFFE, so neither becomes 0 or 0xFFFF and Build drops nothing.
                // Function 0 of device 0x1f has 0x80, the multi-function bit, in its header type.
                PciConfigHeader h =
                    Header(static_cast<uint16_t>(0x1000 + rand() % 0x8000), static_cast<uint16_t>(1 + rand() % 0xFFFE),
                           static_cast<uint8_t>(rand() % 0x12), static_cast<uint8_t>(rand() % 8),
                           fn == 0 && dev == 0x1f ? 0x80 : 0, static_cast<uint8_t>(rand() % 4));
                h.progIf = static_cast<uint8_t>(rand() % 3);
                tree.Function(bus, dev, fn, h, "", n++ % 2 ? 64 : 256);
            }
        }
    }
    tree.Lay();
    // lspci is pointed at the fixture folder, so both sides read the same files. With -n it prints
    // numbers, which keeps its name database out of the comparison.
    zqtest::ProgramResult r = zqtest::RunProgram({"lspci", "-A", "linux-proc", "-O", "proc.path=" + tree.Path(), "-n"});
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    std::map<std::string, std::string> peer = LspciFunctions(r.sOutput);
    CPciConfigList list;
    ASSERT_TRUE(CPciConfigList::Build(list, true));
    std::map<std::string, std::string> ours;
    for (auto& kv : list.Devices())
        ours[Text(kv.first)] = LspciForm(kv.second.ConfigHeader);
    // Guards the comparison below, which would also pass if both sides had lost the same
    // functions.
    EXPECT_EQ(ours.size(), 44u);
    EXPECT_EQ(ours, peer);
}

// One row of the BAR table: the values go into the registers from BAR 0 upward, and an empty
// expected list also means that the call must return false.
struct BarCase {
    const char* what;
    uint8_t baseClass;
    std::vector<uint32_t> bars;
    std::vector<uint64_t> expected;
};

// Bit 0 of a BAR marks I/O space, which is passed over. A memory BAR of the 64-bit type takes the
// next register as its upper half. The low four bits are flags and are masked off. An address
// counts when /proc/iomem lists a range starting there.
TEST(GetMemoryAddresses, BarWalkWithIomemCheck)
{
    zqtest::TempDir dir("iomem");
    // Must be in place before the first lookup, because the table is kept once it has been read.
    invtest::LayProcFile("/proc/iomem",
                         "00000000-00000fff : Reserved\n"
                         "c0000000-febfffff : PCI Bus 0000:00\n"
                         "  f7000000-f70fffff : 0000:00:03.0\n"
                         "  f7100000-f7103fff : 0000:00:03.0\n"
                         "  f7200000-f7200fff : 0000:00:03.0\n"
                         "  fb000000-fb7fffff : 0000:00:02.0\n"
                         "  fc000000-fc0fffff : 0000:00:1c.0\n"
                         "  fd000000-fd00ffff : 0000:00:1c.0\n"
                         "38000000000-3800fffffff : PCI Bus 0000:00\n"
                         "  38000100000-380001fffff : 0000:00:04.0\n"
                         "  2000000000-20000fffff : 0000:00:05.0\n",
                         dir);
    // A zero BAR 0 ends the walk at once. An address missing from iomem ends it too: 0xF7200000 is
    // listed but not returned after 0xF7300000 fails. For the 64-bit pair 0x0010000C and 0x380,
    // masking gives 0x00100000, and 0x380 shifted up 32 bits makes 0x38000100000. In the last row
    // the masked low half is zero, yet the register itself is 0x0C, so the BAR counts and yields
    // 0x2000000000.
    BarCase cases[] = {
        {"32-bit, I/O, 64-bit pair, 32-bit",
         0x02,
         {0xF7000000, 0x0000E001, 0xF710000C, 0x00000000, 0xF7200000},
         {0xF7000000, 0xF7100000, 0xF7200000}},
        {"BAR 0 zero", 0x02, {0, 0xF7000000}, {}},
        {"I/O then memory", 0x03, {0x0000D001, 0xFB000008}, {0xFB000000}},
        {"second address missing from iomem", 0x02, {0xF7000000, 0xF7300000, 0xF7200000}, {0xF7000000}},
        {"bridge with two 32-bit BARs", 0x06, {0xFC000000, 0xFD000000}, {0xFC000000, 0xFD000000}},
        {"bridge with a 64-bit BAR 0", 0x06, {0xFC00000C, 0x00000000}, {0xFC000000}},
        {"64-bit above 4 GiB", 0x02, {0x0010000C, 0x00000380}, {0x38000100000ull}},
        // f71000 would be found inside the text of "f7100000" by a plain text search.
        {"address inside a longer number", 0x02, {0x00F71000}, {}},
        {"low dword of an upper BAR alone", 0x02, {0x0000000C, 0x00000020}, {0x2000000000ull}},
    };
    for (const BarCase& c : cases) {
        CSystemAdapter a;
        a.PciRecord.ConfigHeader = Header(0x8086, 0x10d3, c.baseClass);
        for (size_t i = 0; i < c.bars.size(); ++i)
            a.PciRecord.ConfigHeader.bar[i] = c.bars[i];
        // Starts with a junk entry, so the call must replace the caller's contents, also when it
        // finds nothing.
        std::vector<uint64_t> got = {0xDEAD};
        EXPECT_EQ(GetMemoryAddresses(a, got), !c.expected.empty()) << c.what;
        EXPECT_EQ(got, c.expected) << c.what;
    }
    // BAR 0 holds an address that iomem lists, so the vendor id alone can cause the refusal. The
    // device id of 0 further down is tested the same way.
    for (uint16_t vendor : {0x0000, 0xFFFF}) {
        CSystemAdapter a;
        a.PciRecord.ConfigHeader = Header(vendor, 0x10d3, 0x02);
        a.PciRecord.ConfigHeader.bar[0] = 0xF7000000;
        std::vector<uint64_t> got;
        EXPECT_FALSE(GetMemoryAddresses(a, got));
    }
    CSystemAdapter none;
    none.PciRecord.ConfigHeader = Header(0x8086, 0, 0x02);
    none.PciRecord.ConfigHeader.bar[0] = 0xF7000000;
    std::vector<uint64_t> got;
    EXPECT_FALSE(GetMemoryAddresses(none, got));

    uint64_t end = 0;
    EXPECT_TRUE(IomemRangeEndGet(0xF7100000, end));
    // The end is inclusive, as iomem prints it.
    EXPECT_EQ(end, 0xF7103FFFu);
    ResourceRecord r;
    CSystemAdapter wide;
    wide.PciRecord.ConfigHeader = Header(0x8086, 0x10d3, 0x02);
    wide.PciRecord.ConfigHeader.bar[0] = 0x0010000C;
    wide.PciRecord.ConfigHeader.bar[1] = 0x380;
    EXPECT_TRUE(GetMemoryResource(wide, r, 0));
    EXPECT_EQ(r.start, 0x38000100000ull);
    EXPECT_EQ(r.end, 0x380001FFFFFull);
    // Register 1 is just the upper half of the 64-bit BAR 0, so there is no second resource to
    // return.
    EXPECT_FALSE(GetMemoryResource(wide, r, 1));
}

TEST(IomemRangeEndGet, MissingUnreadableAndWithoutTheAddress)
{
    zqtest::TempDir dir("iomem");
    std::string source = dir / "iomem";
    ASSERT_TRUE(zqtest::WriteFile(source, "f7000000-f70fffff : 0000:00:03.0\n"));
    ASSERT_EQ(chmod(source.c_str(), 0600), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    // The bind mount makes /proc/iomem show the source file with its own mode, 0600, which shuts
    // out the unprivileged child below.
    ASSERT_EQ(mount(source.c_str(), "/proc/iomem", nullptr, MS_BIND, nullptr), 0);
    // Unreadable for this user: every lookup fails, and the next call reads again.
    int rc = zqtest::InChild(
        [] {
            uint64_t end = 0;
            // Each check in the children has its own exit code, so the value of rc names the one
            // that failed.
            if (IomemRangeEndGet(0xF7000000, end))
                return 1;
            if (chmod("/proc/iomem", 0644) == 0)
                return 2;  // this user cannot repair it
            return 0;
        },
        65534);
    EXPECT_EQ(rc, 0);
    rc = zqtest::InChild([] {
        // Missing: /proc itself replaced for this child only.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            return 10;
        // The parent makes no lookup in this test, so the child does not inherit a table from it.
        // Codes 10 and 11 report failed set-up, 1 to 4 a wrong lookup.
        uint64_t end = 0;
        if (IomemRangeEndGet(0xF7000000, end))
            return 1;
        if (!zqtest::WriteFile("/proc/iomem", "f7000000-f70fffff : x\n"))
            return 11;
        if (!IomemRangeEndGet(0xF7000000, end) || end != 0xF70FFFFF)
            return 2;  // read again after the failed read
        // 0xF7001000 lies inside the listed range but does not start it; lookups match start
        // addresses.
        if (IomemRangeEndGet(0xF7001000, end))
            return 3;  // not listed
        zqtest::WriteFile("/proc/iomem", "");
        if (!IomemRangeEndGet(0xF7000000, end))
            return 4;  // read once: later changes are not seen
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
