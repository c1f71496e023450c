// Byte buffer, file, folder, link and expression helpers; hex dump, PCI
// location order, entry copies and the BAR readers on header copies.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "CPciConfigList.h"
#include "CSystemAdapter.h"
#include "JtxTestSupport.h"

namespace {

TEST(CDataStream, WriteAtPadsAndReadFromFileReplaces)
{
    CDataStream s;
    EXPECT_TRUE(s.Empty());
    const uint8_t ab[] = {0xAA, 0xBB};
    // Writing past the end fills the gap with zeros: offset 3 plus two bytes gives a size of 5.
    s.WriteAt(3, ab, 2);
    EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{0, 0, 0, 0xAA, 0xBB}));
    // A write inside the data replaces just its own bytes; the stream is not cut off behind them.
    s.WriteAt(1, ab, 1);
    s.WriteAt(0, nullptr, 9);  // null source: nothing
    EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{0, 0xAA, 0, 0xAA, 0xBB}));
    // A null source gives an empty stream, whatever length is passed.
    EXPECT_TRUE(CDataStream(nullptr, 4).Empty());

    zqtest::TempDir dir("inv");
    // The length is given because the text holds a zero byte, which would otherwise end it after
    // "x".
    ASSERT_TRUE(zqtest::WriteFile(dir / "f", std::string("x\0y", 3)));
    ASSERT_TRUE(zqtest::WriteFile(dir / "empty", ""));
    EXPECT_TRUE(CDataStream::ReadFromFile(dir / "f", s));
    EXPECT_EQ(s.Bytes(), (std::vector<uint8_t>{'x', 0, 'y'}));
    EXPECT_FALSE(CDataStream::ReadFromFile(dir / "missing", s));
    EXPECT_FALSE(CDataStream::ReadFromFile("", s));
    EXPECT_EQ(s.Size(), 3u);  // unchanged on failure
    // An empty file counts as a success and clears the stream, unlike a missing file, which leaves
    // it alone.
    EXPECT_TRUE(CDataStream::ReadFromFile(dir / "empty", s));
    EXPECT_TRUE(s.Empty());
}

TEST(CStdioFile, LinesAppendAndIndexBounds)
{
    zqtest::TempDir dir("inv");
    ASSERT_TRUE(zqtest::WriteFile(dir / "t", "one\ntwo\nlast"));
    ASSERT_TRUE(zqtest::WriteFile(dir / "empty", ""));
    // The entry present beforehand shows that ReadFile appends. The last line of the file has no
    // newline and must still be delivered.
    std::vector<std::string> lines = {"kept"};
    EXPECT_TRUE(CStdioFile::ReadFile(lines, dir / "t"));
    EXPECT_EQ(lines, (std::vector<std::string>{"kept", "one", "two", "last"}));
    EXPECT_FALSE(CStdioFile::ReadFile(lines, dir / "missing"));
    std::string line = "x";
    EXPECT_TRUE(CStdioFile::GetLineFromFile(line, dir / "t", 2));
    EXPECT_EQ(line, "last");
    EXPECT_FALSE(CStdioFile::GetLineFromFile(line, dir / "t", 3));
    EXPECT_FALSE(CStdioFile::GetLineFromFile(line, dir / "empty", 0));
    EXPECT_EQ(line, "last");
}

TEST(CDirectory, BareAndAbsoluteNamesAndLinks)
{
    zqtest::TempDir dir("inv");
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "e").c_str(), 0700), 0);
    ASSERT_TRUE(zqtest::WriteFile(dir / "d/a", ""));
    // The target does not exist and need not: the link is read, not followed. Its form is that of
    // a device link in sysfs.
    ASSERT_EQ(symlink("../../../0000:03:00.0", (dir / "d/l").c_str()), 0);
    std::vector<std::string> names;
    EXPECT_TRUE(CDirectory::GetDirectoryContent(names, dir / "d", false));
    // Sorted because a folder is read in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "l"}));
    names.clear();
    // With true the names come back as absolute paths with the ".." resolved. The expected value
    // goes through realpath, as the temporary folder may itself be reached through a link.
    std::string odd = dir.Path() + "/e/../d";
    EXPECT_TRUE(CDirectory::GetDirectoryContent(names, odd, true));
    std::sort(names.begin(), names.end());
    char* real = realpath(dir.c_str(), nullptr);
    EXPECT_EQ(names[0], std::string(real) + "/d/a");
    free(real);
    names.clear();
    // An empty folder gives the same result as one that does not exist, so a caller cannot tell
    // them apart by the return value.
    EXPECT_FALSE(CDirectory::GetDirectoryContent(names, dir / "e", false));  // readable but empty
    EXPECT_FALSE(CDirectory::GetDirectoryContent(names, dir / "none", false));

    std::string target = "unchanged";
    EXPECT_TRUE(CFile::GetSymbolicLink(target, dir / "d/l"));
    EXPECT_EQ(target, "../../../0000:03:00.0");
    // A plain file is no link: the call fails and target keeps the text of the call before.
    EXPECT_FALSE(CFile::GetSymbolicLink(target, dir / "d/a"));
    EXPECT_EQ(target, "../../../0000:03:00.0");
    // A target longer than 1023 characters is cut to that length, and the call still reports
    // success.
    std::string longTarget(1500, 'x');
    ASSERT_EQ(symlink(longTarget.c_str(), (dir / "d/long").c_str()), 0);
    EXPECT_TRUE(CFile::GetSymbolicLink(target, dir / "d/long"));
    EXPECT_EQ(target, std::string(1023, 'x'));
}

TEST(CRegEx, OccurrencesAndLongTexts)
{
    // The dot is not escaped and so matches any character. In the path below the pattern fits
    // twice, first the bridge 0000:00:03.0, then the device behind it, 0000:03:00.1; "pci0000:00"
    // is too short to match.
    const std::string pci = "[a-f0-9][a-f0-9][a-f0-9][a-f0-9]:[a-f0-9][a-f0-9]:[a-f0-9][a-f0-9].[a-f0-9]";
    const std::string path = "../../devices/pci0000:00/0000:00:03.0/0000:03:00.1/host3/fc_host/host3";
    struct Case {
        std::string pattern, text;
        uint8_t n;
        bool ok;
        std::string result;
    } cases[] = {
        {pci, path, 0, true, "0000:03:00.1"},  // 0: the last of up to 256
        {pci, path, 1, true, "0000:00:03.0"},
        {pci, path, 2, true, "0000:03:00.1"},
        {pci, path, 9, true, "0000:03:00.1"},  // fewer matches: the last one
        {"b+", "abbcb", 2, true, "b"},         // searches on one past the match start
        {"z", "abc", 1, true, ""},             // no match: empty text from 0
        {"a(", "abc", 1, false, "keep"},       // invalid expression
        {"[", "abc", 0, false, "keep"},
    };
    for (const Case& c : cases) {
        // Set anew for each row, to tell the two kinds of miss apart: no match returns true and
        // empties the text, while an invalid expression returns false and leaves it.
        std::string out = "keep";
        EXPECT_EQ(CRegEx::GetRegexFromString(out, c.pattern, c.text, c.n), c.ok) << c.pattern << " " << c.text;
        EXPECT_EQ(out, c.result) << c.pattern << " " << c.text;
    }
    // Positions are full width: a match past character 255.
    std::string text = std::string(300, '.') + "0000:5e:00.0" + std::string(40, '.');
    // The match starts at position 300, which would become 44 if it were kept in eight bits.
    std::string out;
    EXPECT_TRUE(CRegEx::GetRegexFromString(out, pci, text, 0));
    EXPECT_EQ(out, "0000:5e:00.0");
}

TEST(Trim, SetsAndWhiteSpace)
{
    std::string a = " \t x y \n";
    // A null set stands for white space, here space, tab and newline. The blank between x and y
    // stays, because only the ends are trimmed.
    EXPECT_EQ(TrimRight(TrimLeft(a, nullptr), nullptr), "x y");
    std::string b = "--==x-=";
    EXPECT_EQ(TrimLeft(b, "-="), "x-=");
    // Both functions change the string they are given: b is already "x-=" here from the call
    // before.
    EXPECT_EQ(TrimRight(b, "-="), "x");
    std::string c = "----";
    EXPECT_EQ(TrimLeft(c, "-"), "");
}

TEST(HexDumpToString, LinesOffsetsAndText)
{
    std::string out = "old";
    const uint8_t three[] = {0x41, 0x00, 0x7F};
    // The old text is replaced. Data that fits on one line gets neither an offset nor padding, and
    // bytes that cannot be printed, here 0x00 and 0x7F, show as dots.
    HexDumpToString(out, three, 3, true, true);
    EXPECT_EQ(out, "41 00 7F   A..");
    uint8_t seventeen[17];
    for (int i = 0; i < 17; ++i)
        seventeen[i] = static_cast<uint8_t>(0x30 + i);
    HexDumpToString(out, seventeen, 17, true, true);
    std::string first = "0000: 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F   0123456789:;<=>?";
    // From the second line on, offsets are needed. The 15 missing bytes take three columns each,
    // hence 45 spaces, and the text column is filled up to 16 characters.
    std::string second = "0010: 40 " + std::string(45, ' ') + "  @" + std::string(15, ' ');
    EXPECT_EQ(out, first + "\n" + second);
    // Without offsets and text the hex columns keep their full width, so each line ends in blanks.
    HexDumpToString(out, seventeen, 17, false, false);
    EXPECT_EQ(out, "30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F \n40 " + std::string(45, ' '));
    // Null data and zero length give different results: a marker text for the first, an empty
    // string for the second.
    HexDumpToString(out, nullptr, 4, true, true);
    EXPECT_EQ(out, "(null)");
    HexDumpToString(out, three, 0, true, true);
    EXPECT_EQ(out, "");
}

TEST(PciLocationLess, RealLocationsInOrderAndNoneLast)
{
    // The segment is compared before the bus, so c on bus 0 of segment 1 follows b on bus 1 of
    // segment 0. A default location stands for no PCI address.
    PciLocation a(0, 0x00, 0x1f, 3), b(0, 0x01, 0, 0), c(1, 0, 0, 0), none;
    EXPECT_TRUE(PciLocationLess(a, b));
    EXPECT_FALSE(PciLocationLess(b, a));
    EXPECT_TRUE(PciLocationLess(b, c));
    EXPECT_FALSE(PciLocationLess(a, a));
    EXPECT_TRUE(PciLocationLess(c, none));
    EXPECT_FALSE(PciLocationLess(none, a));
    // Neither is less than the other, so a map treats them as the same key.
    EXPECT_FALSE(PciLocationLess(none, none));
    // A map holding both kinds keeps one key per location.
    std::map<PciLocation, int, PciLocationOrder> m;
    m[none] = 1;
    m[c] = 2;
    m[a] = 3;
    // Segment 7 makes no difference: the entry falls on the key of none and replaces its value 1
    // by 4. That leaves four entries, with this one last.
    m[PciLocation(7, 0xFF, 0xFF, 0xFF)] = 4;  // no PCI address either
    m[b] = 5;
    std::vector<int> order;
    for (auto& kv : m)
        order.push_back(kv.second);
    EXPECT_EQ(order, (std::vector<int>{3, 5, 2, 4}));
    EXPECT_EQ(m.count(a), 1u);
    EXPECT_EQ(m.count(none), 1u);
}

TEST(CSystemAdapter, CopyRules)
{
    CSystemAdapter a;
    EXPECT_EQ(a.Enumerator(), "");
    a.ClassName = "net";
    // The class name is set, but Class() reports it only once the adapter has an id.
    EXPECT_EQ(a.Class(), "");  // no DeviceId: no class
    a.SetDeviceId("PCI\\VEN_8086&DEV_1533&SUBSYS_00000000&REV_03");
    // The enumerator is the part of the id before the first backslash. An id without one, as at
    // the end of this test, is the enumerator as a whole.
    EXPECT_EQ(a.Enumerator(), "PCI");
    EXPECT_EQ(a.Class(), "net");
    a.InterfaceName = "eth0";
    a.PciRecord.Location = PciLocation(0, 3, 0, 0);
    a.MacAddress = CDataStream("\x01\x02\x03\x04\x05\x06", 6);
    a.NamesLookedUp = true;
    // Filled with a value other than 0 to show that copying leaves this field out: the copy holds
    // zeros there, while the other fields checked are carried over.
    memset(a.FcWwn, 0x21, sizeof a.FcWwn);
    CSystemAdapter b(a);
    EXPECT_NE(b.DeviceId, a.DeviceId);  // an allocation of its own
    EXPECT_STREQ(b.DeviceId, a.DeviceId);
    EXPECT_EQ(b.InterfaceName, "eth0");
    EXPECT_EQ(b.PciRecord.Location, a.PciRecord.Location);
    EXPECT_EQ(b.MacAddress.Bytes(), a.MacAddress.Bytes());
    EXPECT_TRUE(b.NamesLookedUp);
    EXPECT_EQ(std::vector<uint8_t>(b.FcWwn, b.FcWwn + 8), std::vector<uint8_t>(8, 0));
    CSystemAdapter c;
    // Filled beforehand, so that the zeros expected after the assignment prove that it clears the
    // field and does not just skip it.
    memset(c.FcWwn, 0x50, sizeof c.FcWwn);
    c = a;
    EXPECT_STREQ(c.DeviceId, a.DeviceId);
    EXPECT_EQ(std::vector<uint8_t>(c.FcWwn, c.FcWwn + 8), std::vector<uint8_t>(8, 0));
    CSystemAdapter isa;
    isa.SetDeviceId("ISAPNP");
    EXPECT_EQ(isa.Enumerator(), "ISAPNP");
}

// An adapter that has nothing but a header. At most six BARs are taken, as many as the header
// holds. The default vendor and device pass as a real function; 0xFFFF as vendor does not.
CSystemAdapter WithBars(uint8_t baseClass, std::vector<uint32_t> bars, uint16_t vendor = 0x8086, uint16_t device = 1)
{
    CSystemAdapter a;
    PciConfigHeader& h = a.PciRecord.ConfigHeader;
    h.vendorId = vendor;
    h.deviceId = device;
    h.baseClass = baseClass;
    for (size_t i = 0; i < bars.size() && i < 6; ++i)
        h.bar[i] = bars[i];
    return a;
}

TEST(PciResources, IoIrqAndBarReaders)
{
    ResourceRecord r;
    // Memory BAR 0, I/O BAR 1: the first I/O resource is BAR 1.
    CSystemAdapter f = WithBars(0x02, {0xF7000000, 0x0000E001, 0x0000E101});
    // The index counts I/O BARs, not BAR positions, so BAR 0 is passed over. Bit 0 marks an I/O
    // BAR and is removed from the address: 0xE001 gives 0xE000. The end is the same as the start.
    EXPECT_TRUE(GetIoResource(f, r, 0));
    EXPECT_EQ(r.start, 0xE000u);
    EXPECT_EQ(r.end, 0xE000u);
    EXPECT_TRUE(GetIoResource(f, r, 1));
    EXPECT_EQ(r.start, 0xE100u);
    EXPECT_FALSE(GetIoResource(f, r, 2));
    // A BAR of 0 ends this search as well, so the I/O BAR behind it is not found.
    EXPECT_FALSE(GetIoResource(WithBars(0x02, {0, 0xE001}), r, 0));
    EXPECT_FALSE(GetIoResource(WithBars(0x02, {0xE001}, 0xFFFF), r, 0));
    // Bridges look at BAR 0 and 1 only.
    EXPECT_TRUE(GetIoResource(WithBars(0x06, {0xF0000000, 0xD001}), r, 0));
    EXPECT_EQ(r.start, 0xD000u);
    EXPECT_TRUE(GetIoResource(WithBars(0x06, {0xC001, 0xD001}), r, 1));
    EXPECT_EQ(r.start, 0xD000u);
    EXPECT_FALSE(GetIoResource(WithBars(0x06, {0xC001, 0xD001}), r, 2));

    std::vector<uint64_t> io;
    // 0x1F1 is an I/O BAR and gives 0x1F0, the memory BAR is passed over, and 0x3F7 is not
    // reached.
    EXPECT_TRUE(GetIoAddresses(WithBars(0x01, {0x1F1, 0xF000000C, 0, 0x3F7}), io));
    EXPECT_EQ(io, (std::vector<uint64_t>{0x1F0}));  // a BAR of 0 ends the walk

    uint64_t address = 0;
    // One I/O BAR, one 64-bit memory BAR with its upper dword, and one 32-bit memory BAR. Bits 1
    // and 2 of 0xFB00000C hold the 64-bit type, so 0x20 belongs to that address and is not counted
    // as a BAR.
    const uint32_t bars[] = {0xE001, 0xFB00000C, 0x00000020, 0xF9000000};
    EXPECT_EQ(PciBarGet(address, bars, 4, 0), 1);
    EXPECT_EQ(address, 0x20FB000000ull);  // with the upper dword
    // Index 1 is the next memory BAR after the pair, at array position 3. Index 2 finds none and
    // gives 0.
    EXPECT_EQ(PciBarGet(address, bars, 4, 1), 1);
    EXPECT_EQ(address, 0xF9000000ull);
    EXPECT_EQ(PciBarGet(address, bars, 4, 2), 0);
    EXPECT_EQ(PciBarGet(address, bars, 2, 0), 1);
    EXPECT_EQ(address, 0xFB000000ull);  // the upper dword lies outside the array

    CSystemAdapter irq = WithBars(0x02, {});
    irq.PciRecord.ConfigHeader.interruptLine = 11;
    irq.PciRecord.ConfigHeader.interruptPin = 1;
    EXPECT_TRUE(GetIrqResource(irq, r, 0));
    EXPECT_EQ(r.start, 11u);
    // A function has a single interrupt line, so only index 0 can succeed.
    EXPECT_FALSE(GetIrqResource(irq, r, 1));
    // Bit 7 is ignored, which leaves header type 2, and that is accepted. Type 3 below is refused.
    irq.PciRecord.ConfigHeader.headerType = 0x82;  // CardBus, multi-function
    EXPECT_TRUE(GetIrqResource(irq, r, 0));
    irq.PciRecord.ConfigHeader.headerType = 0x03;
    EXPECT_FALSE(GetIrqResource(irq, r, 0));
    irq.PciRecord.ConfigHeader.headerType = 0;
    irq.PciRecord.ConfigHeader.interruptLine = 0xFF;
    EXPECT_FALSE(GetIrqResource(irq, r, 0));
    irq.PciRecord.ConfigHeader.interruptLine = 5;
    irq.PciRecord.ConfigHeader.interruptPin = 0;
    EXPECT_FALSE(GetIrqResource(irq, r, 0));
}

TEST(CPciConfigList, ScanTakesTheListLockAndDestructionReleasesIt)
{
    auto list = std::make_unique<CPciConfigList>();
    PciDeviceRecord r;
    r.Location = PciLocation(0, 0, 2, 0);
    r.ConfigHeader.vendorId = 0x8086;
    r.ConfigHeader.deviceId = 0x3e92;
    r.ConfigHeader.baseClass = 0x03;  // no driver lookup, no file read
    // The record is entered by hand, without Build, so the PCI part of the result does not depend
    // on the host.
    list->Devices()[r.Location] = r;
    std::vector<CSystemAdapter> adapters;
    // Atomic because this thread reads it while the scan thread may be setting it.
    std::atomic<bool> done(false);
    list->Lock();
    std::thread scan([&] {
        CSystemAdapter::ScanSystemAdapters(adapters, *list, 0);
        done = true;
    });
    // Time in which a scan that ignored the lock would finish. A slow machine cannot make the
    // check fail, as done is then still false.
    usleep(200 * 1000);
    EXPECT_FALSE(done);  // waits for the record while another thread holds the list
    list->Unlock();
    // The vector is read only after the join, when the other thread no longer writes to it.
    scan.join();
    // The host's own ISA devices come first.
    std::vector<CSystemAdapter> pci;
    for (const CSystemAdapter& a : adapters)
        if (a.Enumerator() != "ISAPNP")
            pci.push_back(a);
    ASSERT_EQ(pci.size(), 1u);
    EXPECT_EQ(pci[0].ClassName, "Display");
    // A display device gets no driver lookup, so nothing stands before the space that leads the
    // location.
    EXPECT_EQ(pci[0].DeviceName, " 0000:00:02.0");
    // Held twice by this thread when destroyed: released completely first.
    list->Lock();
    // The same thread may take the lock again without blocking. Both holds are still open when the
    // list is destroyed on the next line.
    list->Lock();
    list.reset();
}

}  // namespace
