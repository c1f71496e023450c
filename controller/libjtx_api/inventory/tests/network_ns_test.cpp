// Driver names, interface addresses, Fibre Channel names, DMA channels and
// the adapter scan over fixture trees on /proc/bus/pci, /proc/dma and
// /sys/class; driver names and permanent addresses of veth and dummy
// interfaces from the kernel in a private network namespace.
#include <sched.h>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "CPciConfigList.h"
#include "CSystemAdapter.h"
#include "InventoryFixture.h"

namespace {

using invtest::Header;
using invtest::NetInterface;
using invtest::PciTree;

std::vector<uint8_t> Mac(std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); }

// Lookups go by bus, device and function. A non-zero return means a driver name was found; 0 means
// no line, a line without a name or a cut line.
TEST(GetAdapterDriverName, DevicesFileLines)
{
    PciTree tree;
    tree.Function(0, 0x19, 0, Header(0x8086, 0x1533, 2), "igb");
    tree.Function(0, 0x1f, 2, Header(0x8086, 0xa352, 1, 6), "");  // no driver column
    tree.Function(3, 0, 1, Header(0x8086, 0x1521, 2), "ixgbe");
    tree.DevicesLine(3, 0, 1, Header(0x8086, 0x1521, 2), "second");  // same location, later segment
    tree.File("5e/00.0", invtest::HeaderBytes(Header(0x15b3, 0x1017, 2)));
    tree.Lay();
    // A line cut after its first fields.
    ASSERT_TRUE(zqtest::WriteFile(tree / "devices", zqtest::FileText(tree / "devices") + "5e00\t15b31017\t0\n"));
    char name[128] = "x";
    EXPECT_NE(GetAdapterDriverName(0, 0, 0x19, 0, name, sizeof name), 0);
    EXPECT_STREQ(name, "igb");
    // The location is listed but has no driver, so the call reports failure and also empties the
    // "igb" left in the buffer.
    EXPECT_EQ(GetAdapterDriverName(0, 0, 0x1f, 2, name, sizeof name), 0);
    EXPECT_STREQ(name, "");
    EXPECT_NE(GetAdapterDriverName(1, 3, 0, 1, name, sizeof name), 0);  // the segment is no part of the key
    EXPECT_STREQ(name, "ixgbe");
    EXPECT_EQ(GetAdapterDriverName(0, 0x5e, 0, 0, name, sizeof name), 0);
    EXPECT_EQ(GetAdapterDriverName(0, 7, 0, 0, name, sizeof name), 0);
    // A short buffer cuts the name and still counts as success: four bytes hold "ixg" and the
    // terminator.
    char small[4];
    EXPECT_NE(GetAdapterDriverName(0, 3, 0, 1, small, sizeof small), 0);
    EXPECT_STREQ(small, "ixg");
}

TEST(GetMACInformation, InterfacePatternsLinksAndPeth0)
{
    invtest::LaySysClass();
    NetInterface("eth0", "00:11:22:33:44:55", "");  // no device link: peth0's is used
    // This address must not turn up in the result: the lookup for 03:00.0 returns the name peth0
    // together with the address of eth0.
    NetInterface("peth0", "00:00:00:00:00:01", "../../../0000:03:00.0");
    NetInterface("eth1", "00:11:22:33:44:66", "../../../0000:03:00.1");
    NetInterface("eth2", "00:11:22:33:44", "../../../0000:04:00.0");  // five values
    NetInterface("eno1", "a0:b1:c2:d3:e4:f5", "../../../0000:00:19.0");
    NetInterface("ens3", "a0:b1:c2:d3:e4:00", "../../../../devices/virtual");  // no PCI basename
    NetInterface("em2", "0a:0b:0c:0d:0e:0f", "../../../0001:5e:00.0");
    NetInterface("p2p1", "02:02:02:02:02:02", "../../../0000:05:00.0");
    NetInterface("wlan0", "02:03:03:03:03:03", "../../../0000:06:00.0");                   // no pattern matches
    NetInterface("enp7s0", "02:07:07:07:07:07", std::string(300, 'a') + "/0000:07:00.0");  // too long
    // The link has no leading "../" and still matches, since the PCI address is taken from its
    // last part.
    NetInterface("enp8s0", "02:08:08:08:08:08", "devices/0000:08:00.0");
    // The first four values are segment, bus, device and function. The rows with found = 0 cover
    // the interfaces laid out above with a bad address, an unmatched name or an overlong link, and
    // a location with no interface at all.
    struct Case {
        uint32_t s, b, d, f;
        int found;
        std::string name;
        std::vector<uint8_t> mac;
    } cases[] = {
        {0, 3, 0, 0, 1, "peth0", Mac({0x00, 0x11, 0x22, 0x33, 0x44, 0x55})},
        {0, 3, 0, 1, 1, "eth1", Mac({0x00, 0x11, 0x22, 0x33, 0x44, 0x66})},
        {0, 0, 0x19, 0, 1, "eno1", Mac({0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5})},
        {1, 0x5e, 0, 0, 1, "em2", Mac({0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f})},
        {0, 5, 0, 0, 1, "p2p1", Mac({2, 2, 2, 2, 2, 2})},
        {0, 8, 0, 0, 1, "enp8s0", Mac({2, 8, 8, 8, 8, 8})},
        {0, 4, 0, 0, 0, "", Mac({0, 0, 0, 0, 0, 0})},
        {0, 6, 0, 0, 0, "", Mac({0, 0, 0, 0, 0, 0})},
        {0, 7, 0, 0, 0, "", Mac({0, 0, 0, 0, 0, 0})},
        {0, 9, 0, 0, 0, "", Mac({0, 0, 0, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        char name[128];
        // Both buffers start with junk, so a miss has to write an empty name and six zero bytes
        // itself. The two bytes beyond the given size of 6 show any overrun.
        memset(name, 'x', sizeof name);
        uint8_t mac[8];
        memset(mac, 0xEE, sizeof mac);
        EXPECT_EQ(GetMACInformation(c.s, c.b, c.d, c.f, name, sizeof name, mac, 6), c.found) << c.b << ":" << c.d;
        EXPECT_EQ(std::string(name), c.name);
        EXPECT_EQ(std::vector<uint8_t>(mac, mac + 6), c.mac) << c.b;
        EXPECT_EQ(mac[6], 0xEE);  // only the given size is touched
    }
}

// Base class 0x0C with subclass 0x04 is Fibre Channel, which GetFcWwn requires. The location is
// always device 0 of the given bus in segment 0.
CSystemAdapter FcAdapter(uint8_t bus, uint8_t function)
{
    CSystemAdapter a;
    a.PciRecord.Location = PciLocation(0, bus, 0, function);
    a.PciRecord.ConfigHeader = Header(0x1077, 0x2532, 0x0C, 0x04);
    return a;
}

TEST(CSystemAdapter, GetFcWwnFromFcHostLinks)
{
    invtest::LaySysClass();
    const std::string host = "/sys/class/fc_host/";
    // Links as the kernel makes them: the last PCI address in the target is the HBA.
    const std::string root = "hosts/pci0000:00/0000:00:03.0/";
    struct {
        const char* name;
        const char* function;
        const char* portName;
    } hosts[] = {{"host3", "0000:03:00.0", "0x21000024ff4a3b2c\n"},
                 {"host4", "0000:03:00.1", "10000090fa1b2c3d\n"},
                 {"host5", "0000:04:00.0", "0xnot-hex\n"}};
    for (auto& h : hosts) {
        std::string dir = root + h.function + "/" + h.name;
        jtxtest::MakeDirs("/sys/class/" + dir);
        ASSERT_TRUE(zqtest::WriteFile("/sys/class/" + dir + "/port_name", h.portName));
        // The target is relative to the folder holding the link: "../hosts/..." from fc_host leads
        // to /sys/class/hosts.
        ASSERT_EQ(symlink(("../" + dir).c_str(), (host + h.name).c_str()), 0);
    }
    jtxtest::MakeDirs("/sys/class/hosts/virtual/host9");
    ASSERT_EQ(symlink("../hosts/virtual/host9", (host + "host9").c_str()), 0);  // no PCI address
    uint8_t wwn[8] = {};
    CSystemAdapter a = FcAdapter(3, 0);
    EXPECT_TRUE(a.GetFcWwn(wwn));
    // The most significant byte of the number comes first: 0x21000024ff4a3b2c gives 0x21 in byte 0
    // and 0x2c in byte 7. The same bytes are kept in the adapter's FcWwn.
    EXPECT_EQ(std::vector<uint8_t>(wwn, wwn + 8), (std::vector<uint8_t>{0x21, 0, 0, 0x24, 0xff, 0x4a, 0x3b, 0x2c}));
    EXPECT_EQ(std::vector<uint8_t>(a.FcWwn, a.FcWwn + 8), std::vector<uint8_t>(wwn, wwn + 8));
    CSystemAdapter b = FcAdapter(3, 1);
    EXPECT_TRUE(b.GetFcWwn(wwn));  // without "0x"
    EXPECT_EQ(std::vector<uint8_t>(wwn, wwn + 8), (std::vector<uint8_t>{0x10, 0, 0, 0x90, 0xfa, 0x1b, 0x2c, 0x3d}));
    CSystemAdapter c = FcAdapter(4, 0);
    // A failed read must leave the caller's buffer as it was, hence the marker value.
    memset(wwn, 0x77, sizeof wwn);
    EXPECT_FALSE(c.GetFcWwn(wwn));  // not a number
    EXPECT_EQ(wwn[0], 0x77);
    CSystemAdapter d = FcAdapter(9, 0);
    EXPECT_FALSE(d.GetFcWwn(wwn));  // no host of its own
    CSystemAdapter nic = FcAdapter(3, 0);
    // The location still matches host3, so the refusal comes from the base class alone.
    nic.PciRecord.ConfigHeader.baseClass = 0x02;
    EXPECT_FALSE(nic.GetFcWwn(wwn));
    // Read once: the entry keeps it; a copy reads it again.
    ASSERT_TRUE(zqtest::WriteFile("/sys/class/" + root + "0000:03:00.0/host3/port_name", "0x1\n"));
    EXPECT_TRUE(a.GetFcWwn(wwn));
    EXPECT_EQ(wwn[0], 0x21);
    // The file now holds 0x1. The first adapter still answers with the name it kept, while the
    // copy reads the file and gets 1 in the last byte: short numbers are filled with zeros from
    // the left.
    CSystemAdapter copy(a);
    EXPECT_TRUE(copy.GetFcWwn(wwn));
    EXPECT_EQ(wwn[7], 0x01);
}

TEST(CSystemAdapter, GetDmaChannelFromProcDma)
{
    zqtest::TempDir dir("dma");
    invtest::LayProcFile("/proc/dma",
                         " 4: cascade\n 2: floppy\nno colon here\n 3: a: b\n0x5 : parport0\n :empty\nx: cascade\n 6:\n",
                         dir);
    CSystemAdapter a;
    a.SetDeviceId("ISAPNP\\cascade");
    DmaRecord r;
    // A stale value, to show that a successful call resets kind to 0.
    r.kind = 9;
    EXPECT_TRUE(a.GetDmaChannel(r, 0));
    EXPECT_EQ(r.channel, 4u);
    EXPECT_EQ(r.kind, 0u);
    EXPECT_FALSE(a.GetDmaChannel(r, 1));  // another owner
    for (uint8_t bad : {2, 3, 5, 6, 7, 8})
        EXPECT_FALSE(a.GetDmaChannel(r, bad)) << int(bad);
    CSystemAdapter p;
    p.SetDeviceId("ISAPNP\\parport0");
    // The channel may be written in hexadecimal, and the space before the colon does not matter.
    EXPECT_TRUE(p.GetDmaChannel(r, 4));
    EXPECT_EQ(r.channel, 5u);
    // Without a device id there is no owner to compare, so even a well-formed line is refused.
    CSystemAdapter none;
    EXPECT_FALSE(none.GetDmaChannel(r, 0));
}

PciDeviceRecord Record(uint8_t bus, uint8_t device, uint8_t function, const PciConfigHeader& h)
{
    PciDeviceRecord r;
    r.Location = PciLocation(0, bus, device, function);
    r.ConfigHeader = h;
    return r;
}

TEST(CSystemAdapter, ScanSystemAdaptersClassTable)
{
    // The scan takes its headers from the list filled in memory below. These files supply only
    // what is looked up by location, such as the driver names of three functions.
    PciTree tree;
    tree.DevicesLine(0, 0x17, 0, Header(0x8086, 0xa352, 1, 6), "ahci");
    tree.DevicesLine(0x3b, 0, 0, Header(0x1077, 0x2532, 0x0C, 0x04), "qla2xxx");
    tree.DevicesLine(0x5e, 0, 0, Header(0x8086, 0x1533, 2), "igb");
    tree.File("00/00.0", invtest::HeaderBytes(Header(0x8086, 0x0d57, 6)));
    tree.Lay();
    invtest::LayEmptyLegacyProc();
    invtest::LaySysClass();
    NetInterface("eno1", "a0:b1:c2:d3:e4:f5", "../../../0000:5e:00.0");

    // No table row has a line in the devices file. Classes whose driver is looked up therefore
    // show "<unknown>", and the others keep an empty name. The vendor can decide the class:
    // 0x0C/0x03 is USB for 0x8086 but SCSIAdapter for 0x10DF.
    struct Case {
        uint8_t base, sub;
        uint16_t vendor;
        const char* cls;
        const char* driver;
    } table[] = {
        {0x00, 0x01, 0x8086, "Display", ""},
        {0x00, 0x00, 0x8086, "Unknown", ""},
        {0x01, 0x00, 0x8086, "SCSIAdapter", "<unknown>"},
        {0x01, 0x01, 0x8086, "hdc", "<unknown>"},
        {0x01, 0x02, 0x8086, "fdc", ""},
        {0x01, 0x08, 0x8086, "Non-Volatile-Memory", "<unknown>"},
        {0x01, 0x05, 0x8086, "Unknown", ""},
        {0x03, 0x80, 0x8086, "Display", ""},
        {0x04, 0x00, 0x8086, "Display", ""},
        {0x04, 0x01, 0x8086, "MEDIA", ""},
        {0x04, 0x03, 0x8086, "Unknown", ""},
        {0x05, 0x00, 0x8086, "MTD", ""},
        {0x08, 0x05, 0x8086, "System", ""},
        {0x0B, 0x40, 0x8086, "System", ""},
        {0x07, 0x01, 0x8086, "Ports", ""},
        {0x07, 0x02, 0x8086, "Unknown", ""},
        {0x09, 0x00, 0x8086, "Keyboard", ""},
        {0x09, 0x01, 0x8086, "HIDClass", ""},
        {0x09, 0x02, 0x8086, "Mouse", ""},
        {0x09, 0x03, 0x8086, "Unknown", ""},
        {0x0C, 0x00, 0x8086, "1394", ""},
        {0x0C, 0x03, 0x8086, "USB", ""},
        {0x0C, 0x05, 0x8086, "Unknown", ""},
        {0x0C, 0x03, 0x10DF, "SCSIAdapter", "<unknown>"},
        {0x0C, 0x05, 0x19A2, "SCSIAdapter", "<unknown>"},
        {0x0D, 0x01, 0x8086, "Infrared", ""},
        {0x0D, 0x10, 0x8086, "Unknown", ""},
        {0x0A, 0x00, 0x8086, "Unknown", ""},
        {0x11, 0x00, 0x8086, "Unknown", ""},
        {0xFF, 0x00, 0x8086, "Unknown", ""},
    };
    CPciConfigList list;
    // Each row gets a bus of its own from 0x80 up, clear of the fixed locations below. The check
    // loop counts the same way, so rows and buses stay paired; more than 128 rows would wrap to
    // bus 0.
    uint8_t bus = 0x80;
    for (const Case& c : table) {
        PciConfigHeader h = Header(c.vendor, 0x1234, c.base, c.sub);
        list.Devices()[PciLocation(0, bus, 0, 0)] = Record(bus, 0, 0, h);
        ++bus;
    }
    // The last two arguments are the header type and the revision; the revision 0x11 comes back as
    // REV_11 in the device id.
    PciConfigHeader sata = Header(0x8086, 0xa352, 1, 6, 0, 0x11);
    sata.subsystemVendorId = 0x1734;
    sata.subsystemId = 0x1234;
    list.Devices()[PciLocation(0, 0, 0x17, 0)] = Record(0, 0x17, 0, sata);
    list.Devices()[PciLocation(0, 0, 0x1c, 0)] = Record(0, 0x1c, 0, Header(0x8086, 0xa338, 6, 4, 0x81));  // P2P bridge
    // The same bridge type as the entry before, without the multi-function bit 0x80. Both must be
    // left out, so the type has to be compared with that bit masked off.
    list.Devices()[PciLocation(0, 0, 0x1c, 1)] = Record(0, 0x1c, 1, Header(0x8086, 0xa339, 6, 4, 0x01));
    PciConfigHeader cardbus = Header(0x1180, 0x0476, 6, 7, 0x02, 0xb3);
    // A CardBus header (type 2) keeps no subsystem id at this place, so the value 0x5555 must not
    // appear: the device id is expected to say SUBSYS_00000000.
    cardbus.subsystemId = 0x5555;
    list.Devices()[PciLocation(0, 0, 0x1e, 0)] = Record(0, 0x1e, 0, cardbus);
    list.Devices()[PciLocation(0, 0, 2, 0)] = Record(0, 2, 0, Header(0x8086, 0x3e92, 3));
    list.Devices()[PciLocation(0, 0x3b, 0, 0)] = Record(0x3b, 0, 0, Header(0x1077, 0x2532, 0x0C, 0x04));
    list.Devices()[PciLocation(0, 0x5e, 0, 0)] = Record(0x5e, 0, 0, Header(0x8086, 0x1533, 2, 0, 0, 3));
    // Multi-function bit set on an ordinary type 0 header: this one stays in the result.
    list.Devices()[PciLocation(0, 0x5e, 0, 1)] = Record(0x5e, 0, 1, Header(0x8086, 0x1533, 2, 0, 0x80, 3));
    // Vendor 0xFFFF is what PCI returns for an absent function, so no adapter may come from it.
    list.Devices()[PciLocation(0, 0x60, 0, 0)] = Record(0x60, 0, 0, Header(0xFFFF, 0x1533, 2));

    std::vector<CSystemAdapter> adapters(1);  // appended to, not cleared
    EXPECT_TRUE(CSystemAdapter::ScanSystemAdapters(adapters, list, 0));
    // One entry from before, one per table row, and six of the nine single entries; the two
    // bridges and the absent function drop out.
    ASSERT_EQ(adapters.size(), 1 + sizeof table / sizeof table[0] + 6);
    // Keyed by the last 12 characters of the device name, the length of "0000:00:17.0". The entry
    // present before the scan has no device id and is skipped; an empty name would make substr
    // throw.
    std::map<std::string, const CSystemAdapter*> by;
    for (const CSystemAdapter& a : adapters)
        if (a.DeviceId)
            by[a.DeviceName.substr(a.DeviceName.size() - 12)] = &a;
    // Checked with count, because the [] operator would insert a null pointer for a missing key.
    EXPECT_EQ(by.count("0000:00:1c.0") + by.count("0000:00:1c.1") + by.count("0000:60:00.0"), 0u);
    bus = 0x80;
    for (const Case& c : table) {
        char at[16];
        snprintf(at, sizeof at, "0000:%02x:00.0", bus++);
        ASSERT_TRUE(by.count(at)) << at;
        EXPECT_EQ(by[at]->ClassName, c.cls) << at;
        EXPECT_EQ(by[at]->DriverName, c.driver) << at;
        // A device name is the driver name, a space and the location. The space stays when the
        // driver name is empty, as with " 0000:00:02.0".
        EXPECT_EQ(by[at]->DeviceName, std::string(*c.driver ? c.driver : "") + " " + at) << at;
        EXPECT_TRUE(by[at]->InterfaceName.empty());
    }
    const CSystemAdapter& s = *by["0000:00:17.0"];
    EXPECT_STREQ(s.DeviceId, "PCI\\VEN_8086&DEV_a352&SUBSYS_00001234&REV_11");
    EXPECT_EQ(s.ClassName, "SCSIAdapter");
    EXPECT_EQ(s.DriverName, "ahci");
    EXPECT_EQ(s.DeviceName, "ahci 0000:00:17.0");
    EXPECT_EQ(s.PciRecord.Location, PciLocation(0, 0, 0x17, 0));
    EXPECT_EQ(s.Enumerator(), "PCI");
    EXPECT_STREQ(by["0000:00:1e.0"]->DeviceId, "PCI\\VEN_1180&DEV_0476&SUBSYS_00000000&REV_b3");
    EXPECT_EQ(by["0000:00:02.0"]->DeviceName, " 0000:00:02.0");
    EXPECT_EQ(by["0000:3b:00.0"]->ClassName, "SCSIAdapter");
    EXPECT_EQ(by["0000:3b:00.0"]->DriverName, "qla2xxx");
    const CSystemAdapter& n = *by["0000:5e:00.0"];
    EXPECT_EQ(n.ClassName, "net");
    EXPECT_EQ(n.DriverName, "igb");
    EXPECT_EQ(n.InterfaceName, "eno1");
    // For network adapters the interface name takes the driver's place in the device name.
    EXPECT_EQ(n.DeviceName, "eno1 0000:5e:00.0");
    EXPECT_EQ(n.MacAddress.Bytes(), Mac({0xa0, 0xb1, 0xc2, 0xd3, 0xe4, 0xf5}));
    EXPECT_TRUE(n.PermanentMacAddress.Empty());  // no such interface in this kernel
    const CSystemAdapter& x = *by["0000:5e:00.1"];
    EXPECT_STREQ(x.DeviceId, "PCI\\VEN_8086&DEV_1533&SUBSYS_00000000&REV_03");
    EXPECT_EQ(x.DriverName, "<unknown>");
    // No interface links to this function, so the name falls back to "ethx" and the address to six
    // zero bytes, while the permanent address stays empty.
    EXPECT_EQ(x.InterfaceName, "ethx");
    EXPECT_EQ(x.DeviceName, "ethx 0000:5e:00.1");
    EXPECT_EQ(x.MacAddress.Bytes(), std::vector<uint8_t>(6, 0));
    EXPECT_TRUE(x.PermanentMacAddress.Empty());
}

TEST(CSystemAdapter, EmptyListAndNoIsaDevices)
{
    invtest::LayEmptyLegacyProc();
    CPciConfigList list;
    std::vector<CSystemAdapter> adapters;
    // Finding nothing is still a successful scan here, unlike ScanSystemNetAdapters, which returns
    // false when it finds no network function.
    EXPECT_TRUE(CSystemAdapter::ScanSystemAdapters(adapters, list, 0));
    EXPECT_TRUE(adapters.empty());
}

// Runs the ip tool with the given arguments; true only for exit code 0.
bool NetworkIp(const std::vector<std::string>& args)
{
    std::vector<std::string> a = {"ip"};
    a.insert(a.end(), args.begin(), args.end());
    return zqtest::RunProgram(a).iExit == 0;
}

// A network controller at 0000:03:00.0 whose sysfs folder is the given
// kernel interface; the fixture address stands beside the kernel's data.
void NetworkHost(PciTree& tree, const std::string& interfaceName)
{
    tree.Function(0, 0, 0, Header(0x8086, 0x0d57, 6));
    tree.Function(3, 0, 0, Header(0x8086, 0x1533, 2, 0, 0, 3), "igb");
    // Same chip and driver as function 0 but without a sysfs interface, which gives the tests an
    // adapter named "ethx". The storage controller after it serves as the adapter that is not a
    // network one.
    tree.Function(3, 0, 1, Header(0x8086, 0x1533, 2, 0, 0, 3), "igb");
    tree.Function(4, 0, 0, Header(0x1000, 0x0097, 1, 7), "mpt3sas");
    tree.Lay();
    invtest::LayEmptyLegacyProc();
    invtest::LaySysClass();
    NetInterface(interfaceName, "02:aa:bb:cc:dd:ee", "../../../0000:03:00.0");
}

TEST(CSystemAdapter, VethDriverAndPermanentAddressFromTheKernel)
{
    // Must come before the interface is added, so that eth6 exists only in this test's network
    // namespace and can't clash with one on the host.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0);
    ASSERT_TRUE(
        NetworkIp({"link", "add", "eth6", "address", "02:11:22:33:44:55", "type", "veth", "peer", "name", "eth7"}));
    invtest::TraceOn("5");
    ASSERT_TRUE(Debug.Init("JTX_API"));
    PciTree tree;
    NetworkHost(tree, "eth6");
    SystemAdapterList all;
    ASSERT_TRUE(SystemAdapterListGet(all));
    ASSERT_EQ(all.size(), 4u);  // the bridge at 00:00.0 is a host bridge, header type 0
    const CSystemAdapter& n = all[1];
    EXPECT_EQ(n.PciRecord.Location, PciLocation(0, 3, 0, 0));
    EXPECT_EQ(n.InterfaceName, "eth6");
    // The adapter's driver name comes from the devices file. GetNetworkDrvInfo below asks the
    // kernel about the same interface and gets "veth".
    EXPECT_EQ(n.DriverName, "igb");
    // The fixture's address, not the 02:11:22:33:44:55 given to the veth interface: the current
    // address is read from the sysfs files.
    EXPECT_EQ(n.MacAddress.Bytes(), Mac({0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0xee}));
    // veth keeps no permanent address: the kernel answers six zero bytes.
    EXPECT_EQ(n.PermanentMacAddress.Bytes(), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(all[2].InterfaceName, "ethx");
    EXPECT_TRUE(all[2].PermanentMacAddress.Empty());
    EXPECT_EQ(all[3].ClassName, "SCSIAdapter");
    std::string t = invtest::TraceText();
    // The first message belongs to eth6, which the kernel answers. The failure messages fit
    // "ethx", which does not exist in this namespace.
    EXPECT_NE(t.find("HW MAC address for eth6 = '00:00:00:00:00:00'"), std::string::npos);
    EXPECT_NE(t.find("SIOCETHTOOL ioctl call failed."), std::string::npos);
    EXPECT_NE(t.find("WARN # Could not find HW Mac address."), std::string::npos);

    ethtool_drvinfo info;
    memset(&info, 0x55, sizeof info);
    EXPECT_TRUE(n.GetNetworkDrvInfo(&info));
    EXPECT_STREQ(info.driver, "veth");
    CSystemAdapter renamed(n);
    // No such interface exists, so the request fails. The struct still held "veth" from the call
    // before, which shows that a failure clears it.
    renamed.InterfaceName = "eth9";
    EXPECT_FALSE(renamed.GetNetworkDrvInfo(&info));
    EXPECT_EQ(info.driver[0], 0);  // cleared
    renamed.InterfaceName.clear();
    EXPECT_FALSE(renamed.GetNetworkDrvInfo(&info));
    EXPECT_FALSE(all[3].GetNetworkDrvInfo(&info));  // not a network adapter
    EXPECT_FALSE(n.GetNetworkDrvInfo(nullptr));
    CSystemAdapter upper(n);
    // The class name is compared without regard to case.
    upper.ClassName = "NET";
    EXPECT_TRUE(upper.GetNetworkDrvInfo(&info));

    // Starts with a storage adapter that must be gone afterwards: this scan replaces the list,
    // while ScanSystemAdapters appends to it.
    SystemAdapterList nets = {all[3]};
    EXPECT_TRUE(CSystemAdapter::ScanSystemNetAdapters(nets));
    ASSERT_EQ(nets.size(), 2u);
    EXPECT_EQ(nets[0].InterfaceName, "eth6");
    EXPECT_EQ(nets[1].InterfaceName, "ethx");
}

TEST(CSystemAdapter, DummyDriverFromTheKernel)
{
    ASSERT_EQ(unshare(CLONE_NEWNET), 0);
    if (!NetworkIp({"link", "add", "eth5", "type", "dummy"}))
        GTEST_SKIP() << "this kernel has no dummy interfaces (module not loaded)";
    PciTree tree;
    NetworkHost(tree, "eth5");
    SystemAdapterList all;
    ASSERT_TRUE(SystemAdapterListGet(all));
    ASSERT_GE(all.size(), 2u);
    ethtool_drvinfo info;
    EXPECT_TRUE(all[1].GetNetworkDrvInfo(&info));
    EXPECT_STREQ(info.driver, "dummy");
    // Only the length is checked, not the bytes the kernel gives for a dummy interface.
    EXPECT_EQ(all[1].PermanentMacAddress.Size(), 6u);
}

TEST(CSystemAdapter, ScanSystemNetAdaptersWithoutNetworkFunctions)
{
    PciTree tree;
    tree.Function(0, 0, 0, Header(0x8086, 0x0d57, 6));
    tree.Lay();
    // Two old entries go in; the failed scan must still empty the list.
    SystemAdapterList nets(2);
    EXPECT_FALSE(CSystemAdapter::ScanSystemNetAdapters(nets));
    EXPECT_TRUE(nets.empty());
}

}  // namespace
