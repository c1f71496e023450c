// The legacy resource scan over fixture trees: /proc/bus/pci, /proc/interrupts,
// /proc/dma, /proc/ioports and /proc/net/dev bound over the real ones,
// /etc/lfmagt/Adapter.ini in the /etc overlay, tmpfs on the sysfs folders, the
// real lspci (through a wrapper on /usr/sbin) and ls, and the kernel's socket
// ioctls on veth interfaces in a private network namespace.
#include <sched.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "CPciConfigList.h"
#include "CSystemAdapter.h"
#include "InventoryFixture.h"
#include "LegacyResources.h"

namespace {

using invtest::Header;
using invtest::PciTree;

// Copies the counted bytes into a vector, so that a comparison covers the length as well as the
// content and a failure prints both.
std::vector<uint8_t> Bytes(const CountedBytes& b) { return std::vector<uint8_t>(b.bytes, b.bytes + b.length); }

// Looks for an exact key (mode 0) in the function list, including records that are not in use. The
// fifth key value stays 0 because functions are told apart by the first four; resources use the
// fifth as a counter. Gives null when nothing matches.
LegacyFunction* Function(int64_t kind, int64_t a, int64_t b, int64_t c)
{
    const int64_t key[5] = {kind, a, b, c, 0};
    return static_cast<LegacyFunction*>(FindRecord(LegacyFunctions(), 0, key, false));
}

// Takes the address as lspci writes it and turns it into a key: bus and function are stored plus
// one, the device as it is. 03:00.1 is looked up as {5, 4, 0, 2}.
LegacyFunction* PciFunction(int bus, int device, int function)
{
    return Function(kLegacyKindPci, bus + 1, device, function + 1);
}

// Exact lookup in one of the record lists; values left out count as 0, and at most five may be
// given because they are copied into a fixed key. The cast is unchecked, so T has to be the record
// type that the list holds.
template <typename T>
T* Record(LegacyList& list, std::initializer_list<int64_t> values)
{
    int64_t key[5] = {};
    std::copy(values.begin(), values.end(), key);
    return static_cast<T*>(FindRecord(list, 0, key, false));
}

// Gives the first ISA function of that name in key order. ISA keys hold a running number instead
// of an address, so the tests search by name and read the number from key[3] where they need it.
LegacyFunction* IsaByName(const std::string& name)
{
    for (LegacyRecord* r = LegacyFunctions().head; r; r = r->next) {
        LegacyFunction* f = static_cast<LegacyFunction*>(r);
        if (f->key[0] == kLegacyKindIsa && name == TextGet(f->name))
            return f;
    }
    return nullptr;
}

// The IRQ number is not part of the record's key, so the whole list is searched. Returning every
// match lets a test see that an interrupt was recorded once and not a second time by a later pass.
std::vector<LegacyIrq*> IrqsOf(int number)
{
    std::vector<LegacyIrq*> out;
    for (LegacyRecord* r = LegacyIrqs().head; r; r = r->next)
        if (static_cast<LegacyIrq*>(r)->number == number)
            out.push_back(static_cast<LegacyIrq*>(r));
    return out;
}

// Writes a script and gives it the execute permission it needs to be started. A failed ASSERT here
// leaves just this helper; the calling test goes on with the failure recorded.
void Executable(const std::string& path, const std::string& text)
{
    ASSERT_TRUE(zqtest::WriteFile(path, text));
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

// The folder has to exist before the file can be written. Tests call this again to put other names
// in place of those laid by SetUp.
void AdapterIni(const std::string& text)
{
    jtxtest::MakeDirs("/etc/lfmagt");
    ASSERT_TRUE(zqtest::WriteFile("/etc/lfmagt/Adapter.ini", text));
}

// Runs ip with the given arguments and reduces the result to whether it exited with 0.
bool Ip(const std::vector<std::string>& args)
{
    std::vector<std::string> a = {"ip"};
    a.insert(a.end(), args.begin(), args.end());
    return zqtest::RunProgram(a).iExit == 0;
}

// Keys of four digits name a device, keys of eight a device with its subsystem: 153311F2 is device
// 1533 with subsystem 11F2. The Intel vendor line has blanks and a carriage return to be trimmed,
// and section 1077 has its Vendor line second, which makes the name lookup of the scan give up on
// it.
const char kAdapterIni[] = "[8086]\n"
                           "; Intel\n"
                           "Vendor= Intel Corp \r\n"
                           "1533=I210 short\n"
                           "153311F2=I210 long\n"
                           "[1734]\n"
                           "Vendor=Fujitsu\n"
                           "[1077]\n"
                           "2532=no vendor line first\n"
                           "Vendor=QLogic\n";

// IRQ 1 and 12 share a device name, 8 has no device column, 11 is the line of 03:00.0 with a queue
// suffix after the interface name, and NMI is no number. Edge and level rows both occur because
// the trigger is derived from that column.
const char kInterrupts[] = "           CPU0       CPU1\n"
                           "  0:         44          0   IO-APIC-edge      timer\n"
                           "  1:          9          0   IO-APIC-edge      i8042\n"
                           "  4:          1          0   IO-APIC-edge      serial\n"
                           "  8:          0          0   IO-APIC-edge\n"
                           " 11:        100          0   IO-APIC-level     eth0-TxRx-0\n"
                           " 12:        144          0   IO-APIC-edge      i8042\n"
                           " 14:          0          0   IO-APIC-level     aha152x\n"
                           " 15:          0          0   IO-APIC-edge      mystery\n"
                           "NMI:          0          0   Non-maskable interrupts\n";

// Channels 2, 4 and 5 give devices, with channel 2 on the narrower side of the width rule. The
// form feed after floppy must be cut, and the rows with a non-numeric channel or without a blank
// after the colon must give no device.
const char kDma[] = " 2: floppy\f\n"
                    " 4: cascade\n"
                    " 5: sound card\n"
                    "x: bad\n"
                    " 6:nospace\n";

// dma1, pic1 and keyboard become ISA devices. The others are to be passed over as devices: an
// indented range, PCI entries, a range whose end is below its start and one at the top of 32 bits.
// The e000-efff row still matters, since it supplies the length for the I/O BAR of 03:00.0.
const char kIoports[] = "0000-001f : dma1\n"
                        "  0000-0007 : nested\n"
                        "0020-0021 : pic1\n"
                        "0060-0060 : keyboard\n"
                        "0cf8-0cff : PCI conf1\n"
                        "1000-10ff : Intel Corporation thing\n"
                        "e000-efff : 0000:03:00.0\n"
                        "0050-0040 : backwards\n"
                        "ffffffff-ffffffff : top\n";

// A host: bridges, two Ethernet functions, an FC adapter, a function listed
// without a configuration file and one with VMware's interrupt vector.
class LegacyHost : public ::testing::Test {
protected:
    // The order matters: the trace is on before the first scan because many tests assert on its
    // messages, and the PCI functions are collected in the tree before Lay puts it in place. No
    // scan runs here, so each test chooses which passes to run and in what order.
    void SetUp() override
    {
        invtest::TraceOn("4");
        ASSERT_TRUE(Debug.Init("JTX_API"));
        tree.Function(0, 0, 0, Header(0x8086, 0x0d57, 0x06));
        PciConfigHeader bridge = Header(0x8086, 0xa338, 0x06, 0x04, 0x81);
        // In a bridge header this double word holds bus numbers instead of an address: the low
        // byte is the primary bus, the next the secondary. 0x0300 therefore means 0 and 3, and the
        // scan stores the 3 as bridgeBus 4.
        bridge.bar[2] = 0x0300;  // secondary bus 3
        tree.Function(0, 0x1c, 0, bridge);
        PciConfigHeader nic = Header(0x8086, 0x1533, 0x02, 0x00, 0x00, 3);
        nic.subsystemVendorId = 0x1734;
        nic.subsystemId = 0x11f2;
        // The top bit says that the function can run a self test. It is read back as bist 1; the
        // second function, which does not set it, gives 2.
        nic.bist = 0x80;
        nic.interruptPin = 1;
        nic.interruptLine = 11;
        // Bit 0 of a BAR selects the kind of range: clear here, so a memory range, and set in
        // bar[2], where 0xe001 means I/O ports from 0xe000.
        nic.bar[0] = 0xf7c00000;
        nic.bar[2] = 0xe001;
        tree.Function(3, 0, 0, nic, "igb");
        PciConfigHeader nic2 = Header(0x8086, 0x1533, 0x02, 0x00, 0x00, 3);
        // IRQ 10 has no row in the interrupts fixture, so nothing can tie an interface name to
        // this function by its interrupt.
        nic2.interruptLine = 10;
        tree.Function(3, 0, 1, nic2, "igb");
        tree.Function(5, 0, 0, Header(0x1077, 0x2532, 0x0C, 0x04), "qla2xxx");
        PciConfigHeader lost = Header(0x15b3, 0x1017, 0x02);
        lost.interruptLine = 9;
        lost.bar[0] = 0xfa000000;
        // Adds a line to the devices list but no configuration file. The scan then reports failure
        // and makes no function record, yet still keeps IRQ 9 and the memory range from the line
        // itself.
        tree.DevicesLine(6, 0, 0, lost, "");
        PciConfigHeader vm = Header(0x1000, 0x0408, 0x01, 0x04);
        vm.interruptLine = 5;
        tree.Function(7, 0, 0, vm);
        tree.Lay();
        invtest::LayProcFile("/proc/interrupts", kInterrupts, dir);
        invtest::LayProcFile("/proc/dma", kDma, dir);
        invtest::LayProcFile("/proc/ioports", kIoports, dir);
        AdapterIni(kAdapterIni);
        // The scan's call of lspci lands in this wrapper, which adds the path of the fixture tree
        // and passes the caller's arguments on to the real program in /usr/bin.
        Executable("/usr/sbin/lspci",
                   "#!/bin/sh\nexec /usr/bin/lspci -A linux-proc -O proc.path=" + tree.Path() + " \"$@\"\n");
        // The last column reads slot/IRQ/vector, the vector in hexadecimal. The first row matches
        // 07:00.0 by address and ID but has IRQ 6, so the second, with the function's own IRQ 5,
        // has to supply vector 0x39. The vmnic0 row serves the lookup of an IRQ by interface name.
        ASSERT_TRUE(zqtest::WriteFile(dir / "vmware-pci", "07:00.0 1000:0408 a b c 7/6/40\n"
                                                          "07:00.0 1000:0408 a b c 7/5/39\n"
                                                          "03:00.0 8086:1533 a vmnic0 b 3/11/59\n"));
        setenv("ZQ_VMWARE_PCI", (dir / "vmware-pci").c_str(), 1);
        invtest::LaySysClass();
    }

    // lspci's own name of a function (the text of its one-line listing).
    std::string PeerName(const char* slot)
    {
        // Calls the program in /usr/bin directly, bypassing the wrapper, so the expected name does
        // not depend on the script that the scan uses.
        zqtest::ProgramResult r =
            zqtest::RunProgram({"/usr/bin/lspci", "-A", "linux-proc", "-O", "proc.path=" + tree.Path(), "-s", slot});
        std::string line = r.sOutput.substr(0, r.sOutput.find('\n'));
        // The first colon followed by a blank ends the class text, because the colon in the slot
        // is followed by a digit. What remains is vendor and device name, with the revision cut
        // off next.
        std::string name = line.substr(line.find(": ") + 2);
        return name.substr(0, name.find(" (rev"));
    }

    // Members and not locals of SetUp, because the laid files, the wrapper's path and the
    // environment variable refer to these folders until the test ends.
    PciTree tree;
    zqtest::TempDir dir{"legacy"};
};

// Follows one text through owned copies, the shared empty literal and null. The literal is not
// owned, so an append to it must allocate a new text instead of extending it, and clearing must
// return to it.
TEST(CountedText, SetAppendClearAndFree)
{
    CountedText t;
    TextSet(t, "abc");
    EXPECT_STREQ(t.text, "abc");
    EXPECT_EQ(t.length, 3u);
    TextAppend(t, "de");
    EXPECT_STREQ(t.text, "abcde");
    EXPECT_EQ(t.length, 5u);
    TextAppend(t, nullptr);
    TextAppend(t, "");
    EXPECT_EQ(t.length, 5u);
    TextSetN(t, "wxyz", 2);
    EXPECT_STREQ(t.text, "wx");
    EXPECT_EQ(t.length, 2u);
    TextSetN(t, "wxyz", 0);
    // Keeps the pointer itself: the later comparisons are by address, to show that setting an
    // empty text and clearing both end at this same literal.
    const char* shared = t.text;
    EXPECT_STREQ(shared, "");
    TextSet(t, "");
    EXPECT_EQ(t.text, shared);  // one shared empty literal
    TextAppend(t, "q");         // not owned: set
    EXPECT_STREQ(t.text, "q");
    TextClear(t);
    EXPECT_EQ(t.text, shared);
    EXPECT_EQ(t.length, 0u);
    // Null is kept as null and differs from the empty text, which points to the literal.
    TextSet(t, nullptr);
    EXPECT_EQ(t.text, nullptr);
    TextSet(t, "x");
    TextFree(t);
    EXPECT_EQ(t.text, nullptr);
    EXPECT_EQ(t.length, 0u);
}

// Uses kind 5 keys directly, without any scan, to fix the rules the scans build on: creation and
// insertion are separate steps, a known key gives its old record back, and searches go by key
// order.
TEST(LegacyLists, CreationReuseOrderAndFind)
{
    LegacyFunction* b = FunctionRecordCreate(5, 2, 0, 1);
    LegacyFunction* a = FunctionRecordCreate(5, 1, 3, 1);
    LegacyFunction* c = FunctionRecordCreate(5, 2, 0, 2);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(LegacyFunctions().head, nullptr);  // creation does not insert
    // The insertion order is deliberately not the key order, and b comes twice. Sorted by key the
    // list must read a {5,1,3,1}, b {5,2,0,1}, c {5,2,0,2}.
    for (LegacyFunction* f : {b, a, c, b})
        InsertRecordSorted(LegacyFunctions(), f);
    EXPECT_EQ(LegacyFunctions().head, a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    EXPECT_EQ(c->next, nullptr);  // b not inserted twice

    b->classNumber = 9;
    TextSet(b->name, "old");
    b->inUse = false;
    // Creating a key that is already in the list returns that record with its fields reset. Its
    // next pointer must survive the reset, or the rest of the list would be lost; that is checked
    // just below.
    EXPECT_EQ(FunctionRecordCreate(5, 2, 0, 1), b);  // re-used with the defaults
    EXPECT_TRUE(b->inUse);
    EXPECT_EQ(b->classNumber, 0);
    EXPECT_STREQ(TextGet(b->name), "");
    EXPECT_EQ(b->next, c);

    // Neither IRQ record is in a list yet, but the second gets counter 2. The fifth key value thus
    // comes from a count kept apart from the IRQ list.
    LegacyIrq* i1 = IrqRecordCreate(b);
    LegacyIrq* i2 = IrqRecordCreate(b);
    LegacyIrq* lone = IrqRecordCreate(nullptr);
    EXPECT_EQ(std::vector<int64_t>(i2->key, i2->key + 5), (std::vector<int64_t>{5, 2, 0, 1, 2}));
    // A resource without an owner takes {0, 1, 0, 1} in place of the owner's key, followed by its
    // own counter.
    EXPECT_EQ(std::vector<int64_t>(lone->key, lone->key + 5), (std::vector<int64_t>{0, 1, 0, 1, 1}));
    EXPECT_EQ(i1->owner, b);
    EXPECT_EQ(lone->owner, nullptr);
    // These are the values a record has before a scan fills it in. Number -1 and the later base
    // 0xFFFFFFFF mark what is still unknown.
    EXPECT_EQ(i1->kind, 3u);
    EXPECT_EQ(i1->trigger, 1u);
    EXPECT_EQ(i1->sharing, 3u);
    EXPECT_EQ(i1->number, -1);
    LegacyPci* p = PciRecordCreate(1, 2, 3);
    EXPECT_EQ(p->baseClass, 255);
    EXPECT_EQ(p->bist, 3);
    EXPECT_EQ(p->bridgeBus, -1);
    LegacyPort* port = PortRecordCreate(nullptr);
    EXPECT_EQ(port->base, 0xFFFFFFFFu);
    LegacyComponent* component = ComponentRecordCreate(5, 1, 1);
    EXPECT_EQ(component->slotNumber, -1);
    // The lists keep what was made (records live as long as the process).
    for (LegacyIrq* irq : {i1, i2, lone})
        InsertRecordSorted(LegacyIrqs(), irq);
    InsertRecordSorted(LegacyPcis(), p);
    InsertRecordSorted(LegacyPorts(), port);
    InsertRecordSorted(LegacyComponents(), component);

    // Puts the last record out of use, so that the cases below show the difference usedOnly makes.
    c->inUse = false;
    // Mode 0 wants the exact key, 1 the nearest record after it and -1 the nearest before it; the
    // key itself need not exist. After {5,2,0,1} comes c, but with usedOnly nothing, since c is
    // out of use. Before {9,9,9,9} comes c, and with usedOnly the search goes back to b.
    struct Case {
        int mode;
        std::vector<int64_t> key;
        bool usedOnly;
        LegacyFunction* found;
    } cases[] = {
        {0, {5, 2, 0, 1}, false, b},      {0, {5, 2, 0, 9}, false, nullptr}, {1, {5, 2, 0, 1}, false, c},
        {1, {5, 2, 0, 1}, true, nullptr}, {1, {0, 0, 0, 0}, false, a},       {-1, {5, 2, 0, 1}, false, b},
        {-1, {9, 9, 9, 9}, false, c},     {-1, {9, 9, 9, 9}, true, b},       {-1, {0, 0, 0, 0}, false, nullptr},
        {0, {5, 2, 0, 2}, true, nullptr},
    };
    for (const Case& k : cases)
        EXPECT_EQ(FindRecord(LegacyFunctions(), k.mode, k.key.data(), k.usedOnly), k.found)
            << k.mode << " " << k.key[3] << " " << k.usedOnly;
}

// Checks one PCI scan from the function records down to their resources. Names come from
// Adapter.ini where it has them and from lspci otherwise, and every resource must be reachable by
// a key derived from its function.
TEST_F(LegacyHost, PciFunctionsNamesAndResources)
{
    EXPECT_FALSE(ScanPciFunctions());  // 06:00.0 has no configuration file
    LegacyFunction* nic = PciFunction(3, 0, 0);
    ASSERT_NE(nic, nullptr);
    // classNumber is a numbering of its own and not the PCI class: base class 02 gives 6 here, the
    // PCI bridge 13 and the FC adapter 5.
    EXPECT_EQ(nic->classNumber, 6);
    EXPECT_STREQ(TextGet(nic->description), "Ethernet controller");
    EXPECT_STREQ(TextGet(nic->name), "I210 long");
    EXPECT_STREQ(TextGet(nic->vendorName), "Intel Corp");
    EXPECT_STREQ(TextGet(nic->deviceFilePath), "/proc/bus/pci/03/00.0");
    // The six bytes an Ethernet function holds until an interface address is found. Later tests
    // compare with them to show that no address was assigned.
    EXPECT_EQ(Bytes(nic->hardwareAddress), (std::vector<uint8_t>{0xFF, 0, 0, 0, 0xFF, 0}));
    LegacyFunction* nic2 = PciFunction(3, 0, 1);
    EXPECT_STREQ(TextGet(nic2->name), "I210 short");  // subsystem 0: the short key
    LegacyFunction* bridge = PciFunction(0, 0x1c, 0);
    EXPECT_EQ(bridge->classNumber, 13);
    EXPECT_STREQ(TextGet(bridge->description), "PCI-to-PCI bridge");
    EXPECT_STREQ(TextGet(bridge->vendorName), "Intel Corp");
    EXPECT_EQ(TextGet(bridge->name), PeerName("00:1c.0") + " ");  // from lspci, cut at its '['
    LegacyFunction* fc = PciFunction(5, 0, 0);
    EXPECT_STREQ(TextGet(fc->vendorName), "1077");  // no "Vendor=" first: no names from the file
    EXPECT_EQ(TextGet(fc->name), PeerName("05:00.0") + " ");
    EXPECT_EQ(fc->classNumber, 5);
    // The function without a configuration file gets no record, although the scan goes on to the
    // functions listed after it.
    EXPECT_EQ(PciFunction(6, 0, 0), nullptr);
    EXPECT_STREQ(TextGet(PciFunction(7, 0, 0)->description), "RAID controller");

    // PCI records are keyed without the kind: bus plus one, device, function plus one.
    LegacyPci* p = Record<LegacyPci>(LegacyPcis(), {4, 0, 1});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->vendorId, 0x8086);
    EXPECT_EQ(p->revision, 3);
    EXPECT_EQ(p->bist, 1);
    EXPECT_EQ(p->interruptPin, 1);
    EXPECT_EQ(p->interruptLine, 11);
    EXPECT_STREQ(TextGet(p->subVendorName), "Fujitsu");
    EXPECT_EQ(Record<LegacyPci>(LegacyPcis(), {4, 0, 2})->bist, 2);
    LegacyPci* pb = Record<LegacyPci>(LegacyPcis(), {1, 0x1c, 1});
    EXPECT_EQ(pb->bridgeKind, 5);
    // The secondary bus 3 is stored plus one, like the buses in the keys, while the trace message
    // below gives the plain 3.
    EXPECT_EQ(pb->bridgeBus, 4);
    EXPECT_EQ(Record<LegacyPci>(LegacyPcis(), {1, 0, 1})->bridgeKind, 1);
    // A component is keyed by kind, bus plus one and device, without the function. Both functions
    // of 03:00 therefore write to one record, and the name left is that of 03:00.1.
    LegacyComponent* comp = Record<LegacyComponent>(LegacyComponents(), {5, 4, 0});
    EXPECT_STREQ(TextGet(comp->names), "Intel Corp - I210 short");  // the device's later function
    EXPECT_STREQ(TextGet(comp->ids), "8086 / 1533");

    // A resource key is the four values of its function followed by a counter from 1, so this is
    // the first IRQ of 03:00.0.
    LegacyIrq* irq = Record<LegacyIrq>(LegacyIrqs(), {5, 4, 0, 1, 1});
    ASSERT_NE(irq, nullptr);
    EXPECT_EQ(irq->number, 11);
    // PCI interrupts are recorded as level triggered, value 3; an edge row of /proc/interrupts
    // gives 2 and a fresh record holds 1.
    EXPECT_EQ(irq->trigger, 3u);
    EXPECT_EQ(irq->owner, nic);
    LegacyMemory* mem = Record<LegacyMemory>(LegacyMemories(), {5, 4, 0, 1, 1});
    EXPECT_EQ(mem->base, 0xf7c00000u);
    // The BAR value holds no length, so the PCI scan alone records 16 for memory and 4 for ports.
    // The port length is replaced once /proc/ioports has been read.
    EXPECT_EQ(mem->length, 16u);
    LegacyPort* port = Record<LegacyPort>(LegacyPorts(), {5, 4, 0, 1, 1});
    EXPECT_EQ(port->base, 0xe000u);
    EXPECT_EQ(port->length, 4u);
    // The unreadable function's IRQ and range have no owner.
    EXPECT_EQ(Record<LegacyIrq>(LegacyIrqs(), {0, 1, 0, 1, 1})->number, 9);
    EXPECT_EQ(Record<LegacyMemory>(LegacyMemories(), {0, 1, 0, 1, 1})->base, 0xfa000000u);
    // Bus 7 is stored as 8. The header holds IRQ 5, which the row 7/5/39 of the VMware file turns
    // into vector 0x39.
    EXPECT_EQ(Record<LegacyIrq>(LegacyIrqs(), {5, 8, 0, 1, 1})->number, 0x39);  // VMware's vector
    std::string t = invtest::TraceText();
    EXPECT_NE(t.find("On VMware: Replaced real IRQ 5 by IRQ vector 0x39 for PCI Id 1000:0408"), std::string::npos);
    EXPECT_NE(t.find("Secondary bus index: 3"), std::string::npos);
}

// Checks how the three /proc files become ISA devices, and that entries belonging to PCI functions
// do not.
TEST_F(LegacyHost, IsaDevicesFromProc)
{
    // Has to come first: IRQ 11 is recognised as a PCI interrupt by the record this scan makes.
    // The result is not checked because the fixture makes it false.
    ScanPciFunctions();
    EXPECT_TRUE(CollectIsaDevices());
    LegacyFunction* kbd = IsaByName("i8042");
    ASSERT_NE(kbd, nullptr);
    EXPECT_EQ(kbd->classNumber, 10);
    EXPECT_EQ(kbd->slotNumber, -1);
    ASSERT_EQ(IrqsOf(1).size(), 1u);
    ASSERT_EQ(IrqsOf(12).size(), 1u);
    // Both interrupts point to one function record: a name seen again adds its resource to the
    // existing device instead of making another.
    EXPECT_EQ(IrqsOf(1)[0]->owner, kbd);
    EXPECT_EQ(IrqsOf(12)[0]->owner, kbd);
    EXPECT_EQ(IrqsOf(12)[0]->trigger, 2u);
    // IRQ 11 belongs to 03:00.0: named after the interface, no ISA device.
    ASSERT_EQ(IrqsOf(11).size(), 1u);
    // The queue suffix is dropped, so eth0-TxRx-0 is stored as eth0. The MAC pass relies on the
    // bare name to find an interface's IRQ.
    EXPECT_STREQ(TextGet(IrqsOf(11)[0]->deviceName), "eth0");
    EXPECT_EQ(IsaByName("eth0"), nullptr);
    // The second argument is the owner's class number. eth0 is found under the Ethernet class 6;
    // i8042 is found under 10 with the lower of its two IRQs, and asking for it under 6 gives 0.
    EXPECT_EQ(FindIrqOfNamedDevice("eth0", 6), 11);
    EXPECT_EQ(FindIrqOfNamedDevice("i8042", 10), 1);
    EXPECT_EQ(FindIrqOfNamedDevice("i8042", 6), 0);
    EXPECT_EQ(IsaByName("aha152x")->classNumber, 1);
    EXPECT_STREQ(TextGet(IsaByName("aha152x")->description), "SCSI controller");
    EXPECT_EQ(IrqsOf(14)[0]->trigger, 3u);  // IO-APIC-level
    EXPECT_STREQ(TextGet(IsaByName("mystery")->description), "Unknown Device");
    EXPECT_EQ(IsaByName("mystery")->classNumber, 0);
    EXPECT_STREQ(TextGet(IsaByName("serial")->description), "Serial port");
    EXPECT_NE(IsaByName("floppy"), nullptr);  // form feed cut
    EXPECT_EQ(IsaByName("cascade")->classNumber, 12);
    // The sound card is the eighth ISA device: five come from the interrupts, then floppy, cascade
    // and this one. The final 1 is the counter of its first DMA channel.
    LegacyDma* five = Record<LegacyDma>(LegacyDmas(), {2, 1, 0, 8, 1});
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(five->channel, 5);
    // Width follows from the channel number in these rows: 2 for channel 2, 3 for channels 4 and
    // 5.
    EXPECT_EQ(five->width, 3u);
    EXPECT_EQ(Record<LegacyDma>(LegacyDmas(), {2, 1, 0, 7, 1})->width, 3u);  // channel 4
    EXPECT_EQ(Record<LegacyDma>(LegacyDmas(), {2, 1, 0, 6, 1})->width, 2u);  // channel 2
    EXPECT_EQ(IsaByName("nospace"), nullptr);
    LegacyPort* dma1 = Record<LegacyPort>(LegacyPorts(), {2, 1, 0, IsaByName("dma1")->key[3], 1});
    // Both ends of a range belong to it, so 0000-001f is 0x20 ports long.
    EXPECT_EQ(dma1->length, 0x20u);
    for (const char* none : {"nested", "PCI conf1", "Intel Corporation thing", "0000:03:00.0", "backwards", "top"})
        EXPECT_EQ(IsaByName(none), nullptr) << none;
    // The BAR range of 03:00.0 takes its length from /proc/ioports (at most 256).
    EXPECT_EQ(Record<LegacyPort>(LegacyPorts(), {5, 4, 0, 1, 1})->length, 256u);
    std::string t = invtest::TraceText();
    EXPECT_NE(t.find("Device column for IRQ 8 is empty, entry ignored"), std::string::npos);
    EXPECT_NE(t.find("Skip I/O port range 0cf8-0cff for PCI conf1"), std::string::npos);
    EXPECT_NE(t.find("Skipped I/O port range '1000-10ff : Intel Corporation thing'"), std::string::npos);
    // The ISA devices in sequence: interrupts, then DMA, then I/O ports.
    EXPECT_EQ(IsaByName("timer")->key[3], 1);
    // Eight devices come from interrupts and DMA; dma1, pic1 and keyboard follow as 9, 10 and 11.
    // Skipped rows and repeated names use up no number.
    EXPECT_EQ(IsaByName("keyboard")->key[3], 11);
}

// Covers the path from sysfs addresses through the full walk to the adapter list built from ISA
// devices.
TEST_F(LegacyHost, SysfsAddressesWalkAndIsaAdapters)
{
    // The last argument is the target of the interface's device link. Its final part is the PCI
    // address by which the MAC address finds its function.
    invtest::NetInterface("eth0", "00:1b:21:aa:bb:01", "../../../0000:03:00.0");
    ASSERT_EQ(symlink("../../bus/pci/drivers/igb", "/sys/class/net/eth0/driver"), 0);
    invtest::NetInterface("eth1", "00:1b:21:aa:bb", "../../../0000:03:00.1");  // five values
    invtest::NetInterface("em1", "00:1b:21:aa:bb:03", "../../../0000:03:00.1");
    std::vector<std::string> walked;
    // The test starts no scan of its own: the call with 0 does the scanning and gives the first
    // record, and each call with 1 moves on from a position kept between calls. Null ends the
    // walk, and a further call stays at null.
    for (LegacyFunction* f = GetNextSystemFunction(0); f; f = GetNextSystemFunction(1))
        walked.push_back(TextGet(f->name));
    EXPECT_EQ(walked.front(), "timer");  // ISA devices (kind 2) before PCI functions (kind 5)
    EXPECT_EQ(walked.back(), TextGet(PciFunction(7, 0, 0)->name));
    EXPECT_EQ(GetNextSystemFunction(1), nullptr);
    EXPECT_EQ(Bytes(PciFunction(3, 0, 0)->hardwareAddress), (std::vector<uint8_t>{0x00, 0x1b, 0x21, 0xaa, 0xbb, 0x01}));
    // em1 is not looked at once eth* matched.
    EXPECT_EQ(Bytes(PciFunction(3, 0, 1)->hardwareAddress), (std::vector<uint8_t>{0xFF, 0, 0, 0, 0xFF, 0}));
    std::string t = invtest::TraceText();
    EXPECT_NE(t.find("and driver 'igb' for eth0"), std::string::npos);
    EXPECT_NE(t.find("Cannot scan MAC address from /sys/class/net/eth1/address"), std::string::npos);
    EXPECT_EQ(t.find("em1"), std::string::npos);

    std::map<std::string, CSystemDevice> isa;
    // An entry from before the scan, to show that ScanDeviceData adds to the map without clearing
    // it; the returned count includes it.
    isa["ISAPNP\\stale"] = CSystemDevice();
    // Running numbers 100 and 101 lie beyond the 11 the scan hands out, so these records cannot
    // fall on an existing key. They share a name and hence a map key, and the record later in the
    // list decides what stays.
    LegacyFunction* dupA = FunctionRecordCreate(kLegacyKindIsa, 1, 0, 100);
    TextSet(dupA->name, "dup");
    TextSet(dupA->description, "first");
    InsertRecordSorted(LegacyFunctions(), dupA);
    LegacyFunction* dupB = FunctionRecordCreate(kLegacyKindIsa, 1, 0, 101);
    TextSet(dupB->name, "dup");
    TextSet(dupB->description, "second");
    // 15 lies just past the last known class number, so the class name falls back to Unknown.
    dupB->classNumber = 15;
    InsertRecordSorted(LegacyFunctions(), dupB);
    size_t count = CSystemDevice::ScanDeviceData(isa);
    EXPECT_EQ(count, isa.size());
    EXPECT_EQ(isa.count("ISAPNP\\mystery"), 0u);  // "Unknown Device" is never listed
    EXPECT_EQ(isa.count("ISAPNP\\stale"), 1u);
    EXPECT_EQ(isa["ISAPNP\\dup"].DeviceName, "second");
    EXPECT_EQ(isa["ISAPNP\\dup"].ClassName, "Unknown");
    const CSystemDevice& kbd = isa["ISAPNP\\i8042"];
    EXPECT_STREQ(kbd.DeviceId, "ISAPNP\\i8042");
    EXPECT_EQ(kbd.DeviceName, "i8042 PS/2 keyboard/mouse controller");
    EXPECT_EQ(kbd.ClassName, "Keyboard");
    EXPECT_EQ(isa["ISAPNP\\aha152x"].ClassName, "Disk Controller");

    CPciConfigList list;
    SystemAdapterList adapters;
    // The configuration list was not built and is empty, so the adapters found can come from ISA
    // devices alone. Hence the checks for the ISAPNP enumerator and for a PCI location of none.
    ASSERT_TRUE(CSystemAdapter::ScanSystemAdapters(adapters, list, 0));
    ASSERT_FALSE(adapters.empty());
    bool sawKeyboard = false;
    for (const CSystemAdapter& a : adapters) {
        EXPECT_EQ(a.Enumerator(), "ISAPNP");
        EXPECT_TRUE(a.PciRecord.Location.IsNone());
        sawKeyboard = sawKeyboard || a.DeviceName == "i8042 PS/2 keyboard/mouse controller";
    }
    EXPECT_TRUE(sawKeyboard);
}

// Lays a sysfs tree with two FC hosts and checks the list, the lookups by address and how long a
// listing is kept.
TEST_F(LegacyHost, FcControllersFromLsAndSysfs)
{
    // Empty file systems cover both folders so that controllers of the machine running the test
    // cannot enter the list, and so that folders and links can be created there at all.
    ASSERT_EQ(mount("invfc", "/sys/devices", "tmpfs", 0, "mode=0755"), 0);
    ASSERT_EQ(mount("invbus", "/sys/bus/pci/devices", "tmpfs", 0, "mode=0755"), 0);
    const std::string a = "/sys/devices/pci0000:00/0000:00:1c.0/0000:05:00.0";
    const std::string b = "/sys/devices/pci0000:00/0000:00:1d.0/0000:08:00.1";
    jtxtest::MakeDirs(a + "/host3/fc_host/host3");
    // The second host uses the colon form of the class folder, fc_host:host4, where the first has
    // a subfolder; both forms have to be recognised.
    jtxtest::MakeDirs(b + "/host4/fc_host:host4");
    // substr(4) drops the leading /sys, and three steps up from /sys/bus/pci/devices lead back to
    // it, so the links are relative and resolve inside the two mounts.
    ASSERT_EQ(symlink(("../../.." + a.substr(4)).c_str(), "/sys/bus/pci/devices/0000:05:00.0"), 0);
    ASSERT_EQ(symlink(("../../.." + b.substr(4)).c_str(), "/sys/bus/pci/devices/0000:08:00.1"), 0);
    ASSERT_EQ(symlink("../../../devices/pci0000:00/0000:00:00.0", "/sys/bus/pci/devices/0000:00:00.0"), 0);
    for (const char* host : {"host3", "host4"})
        jtxtest::MakeDirs(std::string("/sys/class/fc_host/") + host);
    ASSERT_TRUE(zqtest::WriteFile("/sys/class/fc_host/host3/port_name", "0x21000024ff8a1b2c\n"));
    ASSERT_TRUE(zqtest::WriteFile("/sys/class/fc_host/host4/port_name", "0x5001438001234567\n"));

    uint8_t name[8];
    // The lookup uses the list as it stands and starts no scan, so nothing is found before ScanFCC
    // has run.
    EXPECT_FALSE(IsFCController(0, 5, 0, 0, name, sizeof name));
    ScanFCC();
    ASSERT_EQ(ListOfFCControllers().size(), 2u);
    EXPECT_EQ(ListOfFCControllers()[0].host, 4u);  // newest first
    EXPECT_EQ(ListOfFCControllers()[0].function, 1u);
    EXPECT_TRUE(IsFCController(0, 5, 0, 0, name, sizeof name));
    // The port name is stored with its most significant byte first, in the order of the digits in
    // the file.
    EXPECT_EQ(std::vector<uint8_t>(name, name + 8), (std::vector<uint8_t>{0x21, 0, 0, 0x24, 0xff, 0x8a, 0x1b, 0x2c}));
    // A buffer shorter than eight bytes is filled with the leading part of the name, and the call
    // still succeeds.
    uint8_t four[4];
    EXPECT_TRUE(IsFCController(0, 8, 0, 1, four, sizeof four));
    EXPECT_EQ(four[0], 0x50);
    EXPECT_FALSE(IsFCController(1, 5, 0, 0, name, sizeof name));  // other segment
    // The buffer held 0x21 from the lookup before. A failed lookup must clear it, so that no
    // caller takes over the name of another controller.
    EXPECT_EQ(name[0], 0);
    uint64_t port = 0;
    // This lookup takes bus, device and function without a segment and gives the name as one
    // number. Function 0 of the same device is no controller, so it fails.
    EXPECT_TRUE(FindFCPortName(8, 0, 1, &port));
    EXPECT_EQ(port, 0x5001438001234567ull);
    EXPECT_FALSE(FindFCPortName(8, 0, 0, &port));

    // Within 120 seconds the list stands: ls is not run again.
    ASSERT_EQ(unlink("/sys/bus/pci/devices/0000:05:00.0"), 0);
    // The scan asks for the FC list again, but with one link gone a fresh listing would find a
    // single controller. It stays false because of 06:00.0, as in the other tests.
    EXPECT_FALSE(ScanPciFunctions());
    EXPECT_EQ(ListOfFCControllers().size(), 2u);
    EXPECT_EQ(Bytes(PciFunction(5, 0, 0)->hardwareAddress),
              (std::vector<uint8_t>{0x21, 0, 0, 0x24, 0xff, 0x8a, 0x1b, 0x2c}));
    std::string t = invtest::TraceText();
    size_t first = t.find("ScanFCC: n=");
    EXPECT_NE(first, std::string::npos);
    // The nested searches demand exactly two such messages. A third would be found by the outer
    // search; with one alone the inner search gives npos, adding 1 wraps to 0, and the outer
    // search finds the first message again.
    EXPECT_EQ(t.find("ScanFCC: n=", t.find("ScanFCC: n=", first + 1) + 1), std::string::npos);

    // The address must be complete and stand directly before the host part: in the first path
    // 0000:05:00.0 counts and not the pci0000:00 folder. Bus and host are compared just for paths
    // that are accepted.
    struct Case {
        const char* path;
        bool ok;
        uint32_t bus, host;
    } cases[] = {
        {"/sys/devices/pci0000:00/0000:05:00.0/host3/fc_host/host3", true, 5, 3},
        {"0000:05:00.0/host7", true, 5, 7},
        {"x:05:00.0/host3/fc_host/host3", false, 0, 0},  // "host" 12 characters from the start
        {"/sys/devices/pci0000:00/0000:05:00/host3", false, 0, 0},
        {"/sys/devices/nohere", false, 0, 0},
    };
    for (const Case& c : cases) {
        FcController fc;
        EXPECT_EQ(FcHostPathRead(c.path, fc), c.ok) << c.path;
        if (c.ok) {
            EXPECT_EQ(fc.bus, c.bus);
            EXPECT_EQ(fc.host, c.host);
        }
    }
    EXPECT_NE(invtest::TraceText().find("no PCI address before 'host' in x:05:00.0"), std::string::npos);
}

// ReadAdapterIniNames returns true when a device name was found; the vendor name is filled in on
// its own and can be there with a false result.
TEST_F(LegacyHost, AdapterIniNames)
{
    // Subsystem 11F2 selects the eight-digit key. With 0 or 0xFFFFFFFF the four-digit key is used.
    // Device 9999 is missing from its section, which still yields the vendor, and 4242 has no
    // section.
    struct Case {
        uint32_t vendor, device, subsystem;
        bool found;
        const char* deviceName;
        const char* vendorName;
    } cases[] = {
        {0x8086, 0x1533, 0x11F2, true, "I210 long", "Intel Corp"},
        {0x8086, 0x1533, 0x0000, true, "I210 short", "Intel Corp"},
        {0x8086, 0x1533, 0xFFFFFFFF, true, "I210 short", "Intel Corp"},
        {0x8086, 0x9999, 0xFFFFFFFF, false, "", "Intel Corp"},
        {0x1077, 0x2532, 0xFFFFFFFF, false, "", ""},
        {0x1734, 0x1533, 0xFFFFFFFF, false, "", "Fujitsu"},  // the next section ends the search
        {0x4242, 0x1533, 0xFFFFFFFF, false, "", ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that the empty names expected for failed lookups show that the
        // function clears them.
        std::string device = "x", vendor = "y";
        EXPECT_EQ(ReadAdapterIniNames(c.vendor, c.device, c.subsystem, &device, &vendor), c.found) << c.device;
        EXPECT_EQ(device, c.deviceName);
        EXPECT_EQ(vendor, c.vendorName);
    }
    std::string device;
    // Both output strings are needed: without the vendor string the call fails, although the
    // device is in the file.
    EXPECT_FALSE(ReadAdapterIniNames(0x8086, 0x1533, 0, &device, nullptr));
    ASSERT_EQ(unlink("/etc/lfmagt/Adapter.ini"), 0);
    std::string vendor;
    EXPECT_FALSE(ReadAdapterIniNames(0x8086, 0x1533, 0, &device, &vendor));
    EXPECT_NE(invtest::TraceText().find("Error 2 opening /etc/lfmagt/Adapter.ini"), std::string::npos);
}

// Compares the parsed names with lspci's own reading. The test loads nothing itself, so the first
// lookup has to fill the list.
TEST_F(LegacyHost, LspciNamesOfTheRealProgram)
{
    // Names are kept to at most 96 characters, so 97 bytes hold the longest one with its
    // terminator.
    char name[97];
    ASSERT_TRUE(LspciDeviceName(0x8086, 0x1533, name, sizeof name));
    // The name is cut right before the bracket with the IDs, which leaves the blank that separated
    // them.
    EXPECT_EQ(std::string(name), PeerName("03:00.0") + " ");
    // Both functions of 03:00 share one entry.
    size_t count = 0;
    for (const LspciName& n : LspciNameList())
        count += n.vendorId == 0x8086 && n.deviceId == 0x1533;
    EXPECT_EQ(count, 1u);
    // The functions with a configuration file have five different ID pairs, as the two of 03:00
    // share one. Whether 06:00.0 is listed is left open.
    EXPECT_GE(LspciNameList().size(), 5u);
    // Five bytes leave room for four characters and the terminator: a short buffer shortens the
    // name but does not fail the lookup.
    char small[5];
    ASSERT_TRUE(LspciDeviceName(0x8086, 0x1533, small, sizeof small));
    EXPECT_EQ(std::string(small), std::string(name).substr(0, 4));
    EXPECT_FALSE(LspciDeviceName(0x8086, 0x4444, name, sizeof name));
}

// Does without LegacyHost because that would install the lspci wrapper, and the first load here
// must find no program.
TEST(LoadLspciNames, LinesWithoutBracketsAndAMissingProgram)
{
    invtest::TraceOn("3");
    ASSERT_TRUE(Debug.Init("JTX_API"));
    LoadLspciNames();
    EXPECT_TRUE(LspciNameList().empty());
    EXPECT_NE(invtest::TraceText().find("## ERROR! /sbin/lspci dos not exist on this system!"), std::string::npos);
    const std::string longName(120, 'n');
    // The script accepts just -nn as first argument, so a changed call would give no names. Its
    // lines lack brackets, are too short, have IDs that are not hexadecimal, repeat an ID pair or
    // exceed the name length.
    Executable("/usr/sbin/lspci", "#!/bin/sh\n"
                                  "[ \"$1\" = -nn ] || exit 1\n"
                                  "echo '00:1f.0 ISA bridge [0601]: no brackets after the colon'\n"
                                  "echo 'short'\n"
                                  "echo '00:1f.1 Thing [0000]: Name [zz:12]'\n"
                                  "echo '00:1f.2 SMBus [0c05]: First [8086:a323] (rev 10)'\n"
                                  "echo '00:1f.3 SMBus [0c05]: Second [8086:a323] (rev 10)'\n"
                                  "echo '00:1f.4 Long [0000]: " +
                                      longName + " [1234:5678]'\n");
    LoadLspciNames();
    // Two entries remain: 8086:a323, stored once for its two lines, and 1234:5678. New entries go
    // to the front, so the long name, cut from 120 to 96 characters, is at index 0.
    ASSERT_EQ(LspciNameList().size(), 2u);
    EXPECT_EQ(LspciNameList()[0].name, std::string(96, 'n'));
    char name[128];
    ASSERT_TRUE(LspciDeviceName(0x8086, 0xa323, name, sizeof name));
    // The first line of a repeated ID pair keeps its name.
    EXPECT_STREQ(name, "First ");
}

// With vmnic interfaces present, the link to the PCI function comes from the output of vim-cmd and
// the address from sysfs.
TEST_F(LegacyHost, VmwareNicsFromPnicInfo)
{
    for (const char* nic : {"vmnic0", "vmnic1", "vswif0"})
        jtxtest::MakeDirs(std::string("/sys/class/net/") + nic);
    ASSERT_TRUE(zqtest::WriteFile("/sys/class/net/vmnic0/address", "00:50:56:00:00:01\n"));
    ASSERT_TRUE(zqtest::WriteFile("/sys/class/net/vmnic1/address", "00:50:56:00:00:02\n"));
    // An entry needs a quoted device, a pci line and a driver line. vmnic2 is unquoted, vmnic3 has
    // no driver, and vmnic4 has no pci line and must not inherit that of vmnic3.
    Executable("/usr/bin/vim-cmd", "#!/bin/sh\n"
                                   "[ \"$1\" = hostsvc/net/pnic_info ] || exit 1\n"
                                   "cat <<'EOF'\n"
                                   "(vim.host.PhysicalNic) [\n"
                                   "   device = \"vmnic0\",\n"
                                   "   pci = \"03:00.0\",\n"
                                   "   driver = \"igb\",\n"
                                   "   device = \"vmnic1\",\n"
                                   "   pci = \"03:00.1\",\n"
                                   "   driver = \"igb\",\n"
                                   "   device = \"vmnic1\",\n"
                                   "   pci = \"05:00.0\",\n"
                                   "   driver = \"qla\",\n"
                                   "   device = vmnic2,\n"
                                   "   pci = \"06:00.0\",\n"
                                   "   driver = \"x\",\n"
                                   "   device = \"vmnic3\",\n"
                                   "   pci = \"07:00.0\",\n"
                                   "   device = \"vmnic4\",\n"
                                   "   driver = \"nopci\",\n"
                                   "]\n"
                                   "EOF\n");
    // The functions have to exist before the MAC pass, which stores the addresses in their
    // records.
    ScanPciFunctions();
    QelLFBusGetMACInformation();
    // vmnic0 and the two entries of vmnic1 are complete. The list has the newest first, so the
    // last entry read, 05:00.0, is at index 0 and vmnic0 at 2.
    ASSERT_EQ(VmwareNicList().size(), 3u);
    EXPECT_EQ(VmwareNicList()[0].pci, "05:00.0");
    EXPECT_EQ(VmwareNicList()[2].device, "vmnic0");
    EXPECT_EQ(Bytes(PciFunction(3, 0, 0)->hardwareAddress), (std::vector<uint8_t>{0x00, 0x50, 0x56, 0, 0, 1}));
    // The earlier pnic_info entry of vmnic1 wins.
    EXPECT_EQ(Bytes(PciFunction(3, 0, 1)->hardwareAddress), (std::vector<uint8_t>{0x00, 0x50, 0x56, 0, 0, 2}));
    EXPECT_EQ(PciFunction(5, 0, 0)->hardwareAddress.length, 0u);  // no interface of its own
    EXPECT_NE(invtest::TraceText().find("Cannot open /sys/class/net/vswif0/address"), std::string::npos);
    // The row of vmnic0 ends in 3/11/59, and the IRQ in the middle is returned, not the vector. A
    // name without a row gives 0.
    EXPECT_EQ(VmwareIrqOfNic("vmnic0"), 11);
    EXPECT_EQ(VmwareIrqOfNic("vmnic9"), 0);
    EXPECT_EQ(VmwareIrqOfNic("eth0"), 0);
}

// Without any eth interface the search moves on to the en names. The second link ends in x, which
// is no PCI address, so that interface is reported and left out.
TEST_F(LegacyHost, EnInterfacesWhenThereIsNoEth)
{
    invtest::NetInterface("enp3s0f0", "0a:00:00:00:00:01", "../../../0000:03:00.0");
    invtest::NetInterface("enp3s0f1", "0a:00:00:00:00:02", "../../devices/virtual/net/x");
    ScanPciFunctions();
    QelLFBusGetMACInformation();
    EXPECT_EQ(Bytes(PciFunction(3, 0, 0)->hardwareAddress), (std::vector<uint8_t>{0x0a, 0, 0, 0, 0, 1}));
    std::string t = invtest::TraceText();
    EXPECT_NE(t.find("Matched modern ethernet interface en*"), std::string::npos);
    EXPECT_NE(t.find("Symbolic link target ../../devices/virtual/net/x basename is no valid PCI address"),
              std::string::npos);
}

// With no eth folders in sysfs the MAC pass reads the interface list from a file and asks the
// kernel for IRQ and address through a socket.
TEST_F(LegacyHost, ProcNetDevWithTheKernelsIoctls)
{
    // A private network namespace comes first, so that the interfaces created below are not added
    // to the machine's own and their names cannot clash with existing ones.
    ASSERT_EQ(unshare(CLONE_NEWNET), 0);
    ASSERT_TRUE(Ip({"link", "add", "eth0", "address", "02:00:00:00:00:10", "type", "veth", "peer", "name", "eth1",
                    "address", "02:00:00:00:00:11"}));
    // Fifteen characters is the longest interface name the kernel takes. The list below has the
    // same name with one letter more, so the shortened form reaches this interface.
    ASSERT_TRUE(Ip(
        {"link", "add", "abcdefghijklmno", "address", "02:00:00:00:00:12", "type", "veth", "peer", "name", "peer0"}));
    // lo, loop0 and dummy0 must be skipped by name. eth9 is listed but does not exist, so its
    // address request fails in the kernel.
    ASSERT_TRUE(zqtest::WriteFile(dir / "netdev", "Inter-|   Receive                            |  Transmit\n"
                                                  " face |bytes    packets errs drop fifo frame|bytes\n"
                                                  "    lo:       0       0    0    0    0     0\n"
                                                  " loop0:       0       0    0    0    0     0\n"
                                                  "dummy0:       0       0    0    0    0     0\n"
                                                  "  eth0:       0       0    0    0    0     0\n"
                                                  "  eth1:       0       0    0    0    0     0\n"
                                                  "abcdefghijklmnop:   0       0    0    0    0     0\n"
                                                  "  eth9:       0       0    0    0    0     0\n"));
    // Points the scan to this list, so the rows it sees are independent of the interfaces in the
    // namespace.
    setenv("ZQ_PROC_NET_DEV", (dir / "netdev").c_str(), 1);
    ScanPciFunctions();
    // Must run before the MAC pass: it gives the IRQ 11 record of 03:00.0 the name eth0, through
    // which the interface is then matched to the function.
    CollectIsaDevices();
    QelLFBusGetMACInformation();
    // eth0 has no IRQ of its own: its /proc/interrupts line gives 11, the IRQ of 03:00.0.
    EXPECT_EQ(Bytes(PciFunction(3, 0, 0)->hardwareAddress), (std::vector<uint8_t>{2, 0, 0, 0, 0, 0x10}));
    // eth1 has an address, but no interrupt row names it. With IRQ 0 it cannot be matched, so
    // 03:00.1 keeps its initial bytes.
    EXPECT_EQ(Bytes(PciFunction(3, 0, 1)->hardwareAddress), (std::vector<uint8_t>{0xFF, 0, 0, 0, 0xFF, 0}));
    std::string t = invtest::TraceText();
    EXPECT_NE(t.find("... no paths /sys/class/net/eth*. Use kernel 2.4 procedures"), std::string::npos);
    EXPECT_NE(t.find("... found IRQ 11 for eth0 by alternative means"), std::string::npos);
    EXPECT_NE(t.find("... failed with IRQ 0 for eth1"), std::string::npos);
    // A name of 16 characters is cut to 15 for the ioctls.
    EXPECT_NE(t.find("... found on abcdefghijklmnop socket IRQ 0 and MAC address 02:00:00:00:00:12"),
              std::string::npos);
    EXPECT_NE(t.find("... processing NIC eth9"), std::string::npos);
    EXPECT_NE(t.find("failed on ioctl SIOCGIFHWADDR"), std::string::npos);
    for (const char* skipped : {"NIC lo", "NIC loop0", "NIC dummy0"})
        EXPECT_EQ(t.find(skipped), std::string::npos) << skipped;
}

// Checks the texts chosen from class codes, mainly where a table has no exact entry.
TEST(NameTables, SubClassAndIsaClassTexts)
{
    // The programming interface refines the name where it is known: 07/00/02 is a 16550 port,
    // 07/00/07 falls back to the plain serial port. An unlisted subclass can fall back to its base
    // class, as 0B/30 does to Processor; base class 20 is Unknown.
    struct Case {
        uint8_t base, sub, progIf;
        const char* name;
    } cases[] = {
        {0x03, 0x00, 0x00, "VGA compatible controller"},
        {0x03, 0x00, 0x01, "8514 compatible controller"},
        {0x0B, 0x30, 0x00, "Processor"},
        {0xFF, 0x12, 0x00, "Other"},
        {0x20, 0x00, 0x00, "Unknown"},
        {0x00, 0x07, 0x00, "Unknown"},
        {0x07, 0x00, 0x02, "16550 compatible serial port"},
        {0x07, 0x00, 0x07, "Serial port"},
        {0x08, 0x03, 0x01, "ISA RTC"},
        {0x08, 0x04, 0x00, "PCI hot-plug controller"},
        {0x0A, 0x44, 0x00, "Docking station"},
        {0x01, 0x06, 0x01, "SATA controller"},
        {0x01, 0x08, 0x02, "Mass storage controller"},
        {0x0C, 0x03, 0x30, "Universal Serial Bus (USB)"},
    };
    for (const Case& c : cases) {
        PciConfigHeader h = Header(0x8086, 1, c.base, c.sub);
        h.progIf = c.progIf;
        EXPECT_STREQ(PciSubClassName(h), c.name) << int(c.base) << "." << int(c.sub);
    }
    EXPECT_STREQ(IsaClassName(0), "Unknown");
    EXPECT_STREQ(IsaClassName(3), "CD-ROM Contoller");
    // 14 is the last class with a text. The numbers on either side of the table, 15 and -1, must
    // give Unknown and not read outside it.
    EXPECT_STREQ(IsaClassName(14), "CPU");
    EXPECT_STREQ(IsaClassName(15), "Unknown");
    EXPECT_STREQ(IsaClassName(-1), "Unknown");
}

// The single readers keep the caller's string when they find nothing, unlike ReadAdapterIniNames,
// which empties it. The text keep and the values left from earlier calls make that visible.
TEST(AdapterIniReaders, CommentsSectionsAndNullNames)
{
    AdapterIni("[8086]\nVendor=Intel  ; the maker\nA5A5=Dev One ;c\n10FB1234=  Long\n"
               "[15D9]\nVendor=Super\n[1000]\nVendor=; only a comment\n");
    const char* ini = "/etc/lfmagt/Adapter.ini";
    std::string out = "keep";
    EXPECT_FALSE(AdapterIniVendorNameGet("", out, "8086", nullptr));
    EXPECT_TRUE(AdapterIniVendorNameGet(ini, out, "8086", nullptr));
    EXPECT_EQ(out, "Intel");
    // The second section is tried first and wins if it has a vendor. With 9999, which has no
    // section, the result comes from 8086 again.
    EXPECT_TRUE(AdapterIniVendorNameGet(ini, out, "8086", "15D9"));  // the alternative first
    EXPECT_EQ(out, "Super");
    EXPECT_TRUE(AdapterIniVendorNameGet(ini, out, "8086", "9999"));
    EXPECT_EQ(out, "Intel");
    out = "keep";
    // A value that is only a comment reads as empty, which is "not found".
    EXPECT_FALSE(AdapterIniVendorNameGet(ini, out, "1000", nullptr));
    EXPECT_EQ(out, "keep");
    EXPECT_FALSE(AdapterIniSubVendorNameGet(ini, out, nullptr));
    EXPECT_TRUE(AdapterIniSubVendorNameGet(ini, out, "15D9"));
    EXPECT_EQ(out, "Super");
    EXPECT_TRUE(AdapterIniDeviceNameGet(ini, out, "8086", nullptr, "A5A5"));
    EXPECT_EQ(out, "Dev One");
    // Section 15D9 exists but lacks this key, so the search goes on in 8086. The value's leading
    // blanks are removed.
    EXPECT_TRUE(AdapterIniDeviceNameGet(ini, out, "8086", "15D9", "10FB1234"));
    EXPECT_EQ(out, "Long");
    // The key is in section 8086 alone, so asking in 15D9 without an alternative finds nothing.
    EXPECT_FALSE(AdapterIniDeviceNameGet(ini, out, "15D9", nullptr, "A5A5"));
    EXPECT_FALSE(AdapterIniDeviceNameGet("/etc/lfmagt/none.ini", out, "8086", nullptr, "A5A5"));
    EXPECT_EQ(out, "Long");
}

// Checks when the names are read from Adapter.ini, that they are then kept, and what is reported
// when they are missing.
TEST(CSystemAdapter, LookupNamesAndDump)
{
    invtest::TraceOn("5");
    ASSERT_TRUE(Debug.Init("JTX_API"));
    AdapterIni("[8086]\nVendor=Intel\n1533=I210\n153311F2=I210 Fujitsu\n[1734]\nVendor=Fujitsu\n");
    CSystemAdapter a;
    a.SetDeviceId("PCI\\VEN_8086&DEV_1533&SUBSYS_000011f2&REV_03");
    a.ClassName = "net";
    a.DeviceName = "eth0 0000:03:00.0";
    // The dump must show Fujitsu, the subsystem vendor from the file, in place of this value.
    a.VendorName = "own";
    a.PciRecord.Location = PciLocation(0, 3, 0, 0);
    a.PciRecord.ConfigHeader = Header(0x8086, 0x1533, 2);
    a.PciRecord.ConfigHeader.subsystemVendorId = 0x1734;
    a.PciRecord.ConfigHeader.subsystemId = 0x11f2;
    // The dump itself starts the lookup. Device 1533 with subsystem 11f2 gives key 153311F2, so
    // the longer entry is used and not the plain I210.
    a.Dump(5);
    EXPECT_TRUE(a.NamesLookedUp);
    EXPECT_EQ(a.IniVendorName, "Intel");
    EXPECT_EQ(a.IniSubVendorName, "Fujitsu");
    EXPECT_EQ(a.IniDeviceName, "I210 Fujitsu");
    std::string t = invtest::TraceText();
    EXPECT_NE(t.find("CSystemAdapter      : System Adapter:"), std::string::npos);
    EXPECT_NE(t.find("CSystemAdapter      : Device Name     : eth0 0000:03:00.0"), std::string::npos);
    EXPECT_NE(t.find("CSystemAdapter      : Vendor Name     : Fujitsu"), std::string::npos);
    EXPECT_NE(t.find("CSystemAdapter      : Enumerator      : PCI\n"), std::string::npos);
    EXPECT_NE(t.find("CSystemAdapter      : Class Name      : net"), std::string::npos);
    // A second dump does not read the file again.
    ASSERT_EQ(unlink("/etc/lfmagt/Adapter.ini"), 0);
    // A value that is not in the file and the file's removal together show that the second dump
    // uses the stored names: a new lookup could not produce this text.
    a.IniVendorName = "cached";
    a.Dump(5);
    EXPECT_EQ(a.IniVendorName, "cached");

    CSystemAdapter other;
    other.PciRecord.Location = PciLocation(0, 4, 0, 0);
    other.PciRecord.ConfigHeader = Header(0x10de, 0x1eb8, 3, 0, 0x01);
    // A missing file gives no warnings. The next call on the same object searches again once a
    // file is there, so the first attempt does not settle the matter.
    other.LookupAdapterNames(other.PciRecord.Location, other.PciRecord.ConfigHeader);  // no file: nothing
    EXPECT_EQ(invtest::TraceText().find("No vendor name found"), std::string::npos);
    // The section exists but has neither a Vendor line nor device 1EB8, so all three warnings are
    // due: vendor, sub vendor and device.
    AdapterIni("[10DE]\n1EB9=other\n");
    other.LookupAdapterNames(other.PciRecord.Location, other.PciRecord.ConfigHeader);
    t = invtest::TraceText();
    EXPECT_NE(t.find("WARNING! No vendor name found for vendor ID 0x10DE sub vendor ID 0x0!"), std::string::npos);
    EXPECT_NE(t.find("WARNING! No sub vendor name found for vendor ID 0x10DE sub vendor ID 0x0!"), std::string::npos);
    EXPECT_NE(t.find("WARNING! No device name found for vendor ID 0x10DE sub vendor ID 0x0 device ID 0x1EB8 sub "
                     "system ID 0x0!"),
              std::string::npos);

    CSystemAdapter isa;
    isa.SetDeviceId("ISAPNP\\i8042");
    isa.ClassName = "Keyboard";
    isa.DeviceName = "i8042 PS/2 keyboard/mouse controller";
    // This adapter has no PCI location or header, so its dump must work without names from the
    // file and print the class and enumerator it was given.
    isa.Dump(5);
    EXPECT_TRUE(isa.IniVendorName.empty());
    t = invtest::TraceText();
    EXPECT_NE(t.find("CSystemAdapter      : Enumerator      : ISAPNP\n"), std::string::npos);
    EXPECT_NE(t.find("CSystemAdapter      : Class Name      : Keyboard"), std::string::npos);
}

}  // namespace
