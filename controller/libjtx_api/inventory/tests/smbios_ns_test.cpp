// The PCI IRQ routing table reader and the SMBIOS readers over fixtures laid
// in the test's own mount namespace: sysfs and systab on a tmpfs over
// /sys/firmware, E0000h-FFFFFh and tables in the physical-memory fixture of
// the device shim's /dev/mem, the ESXi device served from a file. The
// structure walk against dmidecode --from-dump of the same table.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "CDeviceBios.h"
#include "CSMBios.h"
#include "InventoryFixture.h"
#include "SmbiosFixture.h"

namespace {

using namespace smbtest;

// A table of five structures that many tests share, with handles 0x10, 0x11, 0x20, 0x30 and 0x7F.
// Handles() prints decimal, so the tests expect "16 17 " for the slots (type 9), "32 " for the
// onboard device (type 41) and "127 " for the end of the table. Changing a structure here changes
// those strings and the count of 5 in the shadow area test.
std::string TwoSlots()
{
    return Slot(0x10, 0xA6, 4, 3, 0x05, 0x00) + Slot(0x11, 0x0E, 3, 7, 0x40, 0x08) + Onboard(0x20, 0, 0x19 << 3) +
           Structure(2, 0x30, std::string(11, '\0'), {"Board"}) + EndOfTable(0x7F);
}

// Joins the handles of one structure type in the order the walk stored them. The handle is the
// little-endian word at bytes 2 and 3 of the structure header, so bytes 10 00 print as "16 ". Each
// number is followed by a blank, also the last one, and a type without structures gives an empty
// string.
std::string Handles(const CSMBios& s, uint8_t type)
{
    std::string out;
    for (const uint8_t* p : s.Structures(type))
        out += std::to_string(p[2] | (p[3] << 8)) + " ";
    return out;
}

// ---- IRQ routing table ----

struct PirCase {
    const char* name;
    uint32_t offset;
    std::string (*make)();
    // 0 and SIZE_MAX both end in an empty vector: 0 stands for a valid table that has only its
    // header, SIZE_MAX for a table that must be refused.
    size_t entries;  // expected entry bytes / 16; SIZE_MAX for none found
};

std::string PirTwo() { return Pir({PirEntry(0, 3, 1), PirEntry(2, 0, 4)}); }
std::string PirHeaderOnly() { return Pir({}); }
std::string PirSized(uint16_t size)
{
    std::string t = PirTwo();
    Put16(t, 6, size);
    // The checksum is made right again after the size is patched, so that a refusal comes from the
    // size and not from the sum. The 64 bytes of PirTwo are summed up to the patched size where
    // that is usable (40), otherwise as a whole (0 and 31).
    FixSum(t, 0x1F, 0, size <= t.size() && size >= 32 ? size : t.size());
    return t;
}
std::string PirSize0() { return PirSized(0); }
std::string PirSize31() { return PirSized(31); }
std::string PirSize40() { return PirSized(40); }
std::string PirMajor11() { return Pir({PirEntry(0, 3, 1)}, 11, 0); }
std::string PirMinor21() { return Pir({PirEntry(0, 3, 1)}, 1, 21); }
std::string PirBadSum()
{
    std::string t = PirTwo();
    // One more in the checksum byte makes the sum of the bytes 1 instead of 0 modulo 256, while
    // size and version stay valid.
    t[0x1F] = static_cast<char>(t[0x1F] + 1);
    return t;
}
std::string PirLong()
{
    // 80 bytes: at 0xFFA0 they reach into the last 32 bytes of the window.
    return Pir({PirEntry(0, 1, 1), PirEntry(0, 2, 2), PirEntry(0, 3, 3)});
}

TEST(GetRoutingTable, ChecksSizeVersionChecksumAndBoundary)
{
    // The two cases at 0xFFA0 enclose the upper limit. The window is 0x10000 bytes long, so its
    // last 32 bytes start at 0xFFE0. The 64 bytes of PirTwo end exactly there and are accepted;
    // the 80 bytes of PirLong end at 0xFFF0 and are refused.
    const PirCase cases[] = {
        {"two entries at offset 0", 0, PirTwo, 2},
        {"header only", 0x100, PirHeaderOnly, 0},
        {"size 0", 0x100, PirSize0, SIZE_MAX},
        {"size 31", 0x100, PirSize31, SIZE_MAX},
        {"size not a multiple of 16", 0x100, PirSize40, SIZE_MAX},
        {"major 11", 0x100, PirMajor11, SIZE_MAX},
        {"minor 21", 0x100, PirMinor21, SIZE_MAX},
        {"checksum off by one", 0x100, PirBadSum, SIZE_MAX},
        {"off a 16-byte boundary", 0x108, PirTwo, SIZE_MAX},
        {"into the last 32 bytes", 0xFFA0, PirLong, SIZE_MAX},
        {"ending at the last 32 bytes", 0xFFA0, PirTwo, 2},
    };
    for (const PirCase& c : cases) {
        SCOPED_TRACE(c.name);
        PhysMem mem;
        // Each case builds a fresh 64 KiB window at 0xF0000 that holds just its own table, so a
        // table left by an earlier case can't be found by mistake.
        mem.Place(0xF0000, 0x10000, 0xF0000 + c.offset, c.make());
        mem.Write();
        CDeviceBios bios;
        bios.Connect();
        std::vector<uint8_t> entries = bios.GetRoutingTable();
        EXPECT_EQ(bios.MappedAddress(), nullptr);  // unmapped again
        if (c.entries == SIZE_MAX) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), c.entries * 16);
        // Checks where the fields lie in the 16-byte entries: bus at byte 0, device in the upper
        // five bits of byte 1 (3 << 3), slot number at byte 14. The second entry starts at 16, so
        // its slot number is at 30.
        if (c.entries == 2) {
            EXPECT_EQ(entries[1], 3 << 3);
            EXPECT_EQ(entries[14], 1);
            EXPECT_EQ(entries[16], 2);
            EXPECT_EQ(entries[30], 4);
        }
    }
}

TEST(GetRoutingTable, NoWindowGivesNothing)
{
    PhysMem mem;
    // The fixture ends at 0xEFFFF, directly below the 0xF0000 window that the routing table is
    // searched in, so the window can't be read and the result must be empty rather than an error.
    mem.Range(0xE0000, 0x10000);
    mem.Write();
    CDeviceBios bios;
    bios.Connect();
    EXPECT_TRUE(bios.GetRoutingTable().empty());
}

// ---- EFI system table ----

TEST(GetUEFIAddress, ExactKeyBaseDetectionAndLineLimits)
{
    LayFirmware();
    smbios_tables::SMBiosTableFromMemoryV2 v2;
    EXPECT_EQ(v2.GetUEFIAddress(), 0u);  // no systab at all

    // SMBIOS3 stands before SMBIOS on purpose: a comparison by prefix would return 0x7f000000 for
    // "SMBIOS". The line without an equals sign must be passed over without ending the search.
    Systab("ACPI20=0x7ff7e014\nno equals sign\nSMBIOS3=0x7f000000\nSMBIOS=0x7f0ff000\n");
    EXPECT_EQ(v2.GetUEFIAddress(), 0x7f0ff000u);
    EXPECT_EQ(smbios_tables::GetUEFIAddressOf("SMBIOS3"), 0x7f000000u);

    // The base follows the C rules for number prefixes: 0x is hexadecimal, a leading 0 is octal
    // (0100 is 64) and anything else is decimal, as the 4096 below shows.
    Systab("SMBIOS =1\nSMBIOS=0100\n");  // octal, and a key with a blank does not match
    EXPECT_EQ(v2.GetUEFIAddress(), 0100u);
    Systab("SMBIOS=4096\n");
    EXPECT_EQ(v2.GetUEFIAddress(), 4096u);

    // The tail of an over-long line is no line of its own.
    Systab("X=" + std::string(300, 'a') + "SMBIOS=0x1000\nSMBIOS3=0x2000\n");
    EXPECT_EQ(v2.GetUEFIAddress(), 0u);
    // The line after the over-long one is still found, so the reader has to skip the rest of the
    // long line and not give up on the file.
    EXPECT_EQ(smbios_tables::GetUEFIAddressOf("SMBIOS3"), 0x2000u);

    // A listed address of 0 gives the same result as a missing key, so callers can treat 0 as "no
    // entry point".
    Systab("SMBIOS=0\n");
    EXPECT_EQ(v2.GetUEFIAddress(), 0u);
}

TEST(SMBiosTableFromMemory, AccessorsOfBothEntryPoints)
{
    smbios_tables::SMBiosTableFromMemoryV2 v2;
    std::string e2 = Eps21(0x000F1234, 0x0456, 7);
    EXPECT_EQ(v2.EntryPointSize(), 31u);
    EXPECT_STREQ(v2.TableName(), "SMBIOS");
    EXPECT_EQ(v2.TableLength(reinterpret_cast<const uint8_t*>(e2.data())), 0x456u);
    EXPECT_EQ(v2.TableAddress(reinterpret_cast<const uint8_t*>(e2.data())), 0xF1234u);
    EXPECT_EQ(v2.TableLength(nullptr), 0u);
    EXPECT_EQ(v2.TableAddress(nullptr), 0u);
    // The address needs more than 32 bits, so a reader that cuts it to the 32-bit width of the 2.x
    // entry point fails here.
    std::string e3 = Eps30(0x1234567890ull, 0x00ABCDEF);
    EXPECT_STREQ(smbios_tables::TableNameV3(), "SMBIOS3");
    EXPECT_EQ(smbios_tables::TableLengthV3(reinterpret_cast<const uint8_t*>(e3.data())), 0xABCDEFu);
    EXPECT_EQ(smbios_tables::TableAddressV3(reinterpret_cast<const uint8_t*>(e3.data())), 0x1234567890ull);
    EXPECT_EQ(smbios_tables::TableLengthV3(nullptr), 0u);
}

// ---- sysfs and ESXi readers ----

TEST(GetAnySMBiosFromSysfs, BothFilesMustHoldBytes)
{
    LayFirmware();
    CDataStream header(reinterpret_cast<const uint8_t*>("keep"), 4);
    CDataStream data;
    EXPECT_FALSE(CBiosTables::GetAnySMBiosFromSysfs(header, data));
    // A header with an empty table file counts as a failure, and neither stream may be changed by
    // it: the 4 bytes of "keep" are still in the header afterwards.
    SysfsTables(Eps30(0, 100), "");
    EXPECT_FALSE(CBiosTables::GetAnySMBiosFromSysfs(header, data));
    EXPECT_EQ(header.Size(), 4u);  // untouched on failure
    SysfsTables(Eps30(0, 100), TwoSlots());
    ASSERT_TRUE(CBiosTables::GetAnySMBiosFromSysfs(header, data));
    EXPECT_EQ(header.Size(), 24u);
    EXPECT_EQ(data.Size(), TwoSlots().size());
}

TEST(GetBiosTableESX, NeedsTheWholeTable)
{
    zqtest::TempDir dir("esx");
    const std::string table = TwoSlots();
    // The table address is 0 because this source doesn't use it: the file holds the entry point
    // with the table directly behind it. Only the table length from the entry point decides how
    // many bytes are needed.
    std::string eps = Eps21(0, static_cast<uint16_t>(table.size()), 5);
    CDataStream header;
    CDataStream data;
    EXPECT_FALSE(GetBiosTableESX(header, data));  // not ESXi
    setenv("ZQ_ESX_SMBIOS", (dir / "smbios").c_str(), 1);

    ASSERT_TRUE(zqtest::WriteFile(dir / "smbios", eps + table));
    ASSERT_TRUE(GetBiosTableESX(header, data));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.Data()), header.Size()), eps);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.Data()), data.Size()), table);

    // Of the 40 bytes behind the table 32 are taken along, so the data can be longer than the
    // table length says.
    ASSERT_TRUE(zqtest::WriteFile(dir / "smbios", eps + table + std::string(40, 'x')));
    ASSERT_TRUE(GetBiosTableESX(header, data));
    EXPECT_EQ(data.Size(), table.size() + 32);  // T + 32 at most

    // Cleared first because the successful reads above have filled it; only then does an empty
    // header prove that a failed read stores nothing. The file is one byte short of the table
    // length.
    header.Clear();
    ASSERT_TRUE(zqtest::WriteFile(dir / "smbios", eps + table.substr(0, table.size() - 1)));
    EXPECT_FALSE(GetBiosTableESX(header, data));
    EXPECT_TRUE(header.Empty());
    // 30 bytes are one less than a whole 2.1 entry point.
    ASSERT_TRUE(zqtest::WriteFile(dir / "smbios", eps.substr(0, 30)));
    EXPECT_FALSE(GetBiosTableESX(header, data));
    eps[5] = static_cast<char>(200);  // length byte past the end of the file
    ASSERT_TRUE(zqtest::WriteFile(dir / "smbios", eps + table));
    EXPECT_FALSE(GetBiosTableESX(header, data));
}

// ---- entry point check and structure walk ----

TEST(CheckSmbiosHeader, ChecksumOverTheLengthByte)
{
    CSMBios s;
    uint32_t address = 0;
    uint64_t length = 0;
    CDataStream header;
    std::string e = Eps21(0xF1000, 0x321, 12);
    EXPECT_FALSE(CheckSmbiosHeader(s, nullptr, 31, address, length, header));
    ASSERT_TRUE(CheckSmbiosHeader(s, reinterpret_cast<const uint8_t*>(e.data()), e.size(), address, length, header));
    EXPECT_EQ(address, 0xF1000u);
    EXPECT_EQ(length, 0x321u);
    EXPECT_EQ(s.StructureCount, 12u);
    EXPECT_EQ(header.Size(), 31u);

    std::string bad = e;
    // Any byte raised by one leaves a sum of 1 instead of 0 modulo 256. The header is cleared
    // before the call since the accepted one is still in it.
    bad[0x1C] = static_cast<char>(bad[0x1C] + 1);
    header.Clear();
    EXPECT_FALSE(
        CheckSmbiosHeader(s, reinterpret_cast<const uint8_t*>(bad.data()), bad.size(), address, length, header));
    EXPECT_TRUE(header.Empty());

    std::string zero = e;
    zero[5] = 0;  // nothing summed, nothing stored
    EXPECT_TRUE(
        CheckSmbiosHeader(s, reinterpret_cast<const uint8_t*>(zero.data()), zero.size(), address, length, header));
    EXPECT_TRUE(header.Empty());

    std::string longer = e;
    // The length byte is read from the data itself, so it has to be checked against the size
    // passed in: 64 bytes are claimed and 31 are there.
    longer[5] = 64;  // more than can be read
    EXPECT_FALSE(
        CheckSmbiosHeader(s, reinterpret_cast<const uint8_t*>(longer.data()), longer.size(), address, length, header));
}

struct WalkCase {
    const char* name;
    std::string table;
    bool ok;
    // Compared only over its own length, so an empty string matches any LastError; the cases that
    // succeed are judged by ok and count.
    const char* error;  // start of LastError
    // Expected StructureCount after the walk. It starts at 0 here, is set by a complete walk, with
    // the end structure included, and stays 0 when the walk fails.
    uint64_t count;
};

TEST(BuildStructureList, WalkEndsAndErrors)
{
    const std::string one = Structure(1, 1, std::string(4, '\0'), {"Maker"});
    std::string noFinalNul = one + Structure(2, 2, "", {"x"});
    // Strings end with one NUL and the string set with a second one. Dropping the last byte leaves
    // "x" with a single NUL, so the walk reaches the end of the table while it still looks for the
    // end of the strings.
    noFinalNul.pop_back();
    std::string pastEnd = one + Structure(3, 3, std::string(8, '\0'));
    // Byte 1 of a structure is its length. The second structure now claims 64 bytes, which lead
    // past the end of the table, so the walk has to stop before it looks for strings there.
    pastEnd[one.size() + 1] = static_cast<char>(0x40);
    const WalkCase cases[] = {
        {"two structures to the end", one + Structure(2, 2, ""), true, "", 2},
        {"type 127 then bytes", one + EndOfTable(2) + "garbage", true, "", 2},
        {"last structure without its final NUL", noFinalNul, false,
         "## FATAL ERROR! SMBIOS structure pointer exceeds structure table end while when string table end found!", 0},
        {"formatted length past the end", pastEnd, false,
         "## FATAL ERROR! SMBIOS structure pointer exceeds structure table end while going to struct end!", 0},
        {"header cut", one + std::string("\x02\x04", 2), false,
         "## FATAL ERROR! SMBIOS structure pointer exceeds structure table end while reading struct header!", 0},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSMBios s;
        s.StructureTable = CDataStream(c.table.data(), c.table.size());
        EXPECT_EQ(BuildStructureList(s), c.ok);
        EXPECT_EQ(s.LastError.compare(0, strlen(c.error), c.error), 0) << s.LastError;
        EXPECT_EQ(s.StructureCount, c.count);
        EXPECT_EQ(Handles(s, 1), "1 ");  // kept also after a failure
    }
    // An empty table is an error, not a table with no structures.
    CSMBios empty;
    EXPECT_FALSE(BuildStructureList(empty));

    CSMBios s;
    const std::string t = TwoSlots();
    s.StructureTable = CDataStream(t.data(), t.size());
    s.StructureCount = 9;  // a differing header count is only traced
    ASSERT_TRUE(BuildStructureList(s));
    EXPECT_EQ(s.StructureCount, 9u);
    EXPECT_EQ(Handles(s, 9), "16 17 ");
    EXPECT_EQ(Handles(s, 41), "32 ");
    EXPECT_EQ(Handles(s, 127), "127 ");
}

// ---- CSMBios: sources in order ----

TEST(CSMBios, SysfsFirstWithoutPhysicalMemory)
{
    LayFirmware();
    const std::string t = TwoSlots();
    SysfsTables(Eps30(0x7000, static_cast<uint32_t>(t.size()), 3, 4), t);
    // A systab pointing into an unreadable fixture: reached only if sysfs failed.
    Systab("SMBIOS3=0x7000\n");
    // If Connect fell through to a source that needs physical memory, it would fail here, so
    // success shows that the sysfs files were enough.
    setenv("ZQ_PHYSMEM", "/nonexistent/map", 1);
    CSMBios s;
    ASSERT_TRUE(s.Connect());
    EXPECT_EQ(s.MajorVersion, 3);
    EXPECT_EQ(s.MinorVersion, 4);
    EXPECT_EQ(s.EntryPoint.Size(), 24u);
    EXPECT_EQ(Handles(s, 9), "16 17 ");
    // Disconnect has to clear the structure map along with the table, because the map holds
    // pointers to the structures.
    s.Disconnect();
    EXPECT_FALSE(s.Connected());
    EXPECT_EQ(s.MajorVersion, 0);
    EXPECT_TRUE(s.StructuresByType.empty());
    EXPECT_EQ(s.StructureCount, 0u);
}

TEST(CSMBios, RevisionFromTheAnchor)
{
    LayFirmware();
    const std::string t = TwoSlots();
    // The second header has the minor version first: the bytes 05 03 behind "UEFI" read as 3.5. A
    // header whose anchor isn't known, or that is too short to hold one, leaves the revision at
    // 0.0 and doesn't stop Connect, since the table comes from its own file.
    const struct {
        std::string header;
        int major, minor;
    } cases[] = {
        {Eps21(0, 1, 0, 2, 7), 2, 7},
        {std::string("UEFI") + std::string("\x05\x03\0\0", 4), 3, 5},
        {"_SM", 0, 0},  // 3 bytes: no anchor, still connected
        {"XXXXXXXXXX", 0, 0},
    };
    for (const auto& c : cases) {
        SysfsTables(c.header, t);
        CSMBios s;
        ASSERT_TRUE(s.Connect());
        EXPECT_EQ(s.MajorVersion, c.major) << c.header;
        EXPECT_EQ(s.MinorVersion, c.minor) << c.header;
    }
}

TEST(CSMBios, EfiSystemTableWithPhysicalMemory)
{
    LayFirmware();
    const std::string t = TwoSlots();
    PhysMem mem;
    // The 31 bytes of the entry point run from 0x7f000ff0 to 0x7f00100e and so cross a 4 KiB page
    // boundary, and the table at 0x7f001010 doesn't start on one. Both reads have to cope with
    // addresses that aren't aligned to a page.
    mem.Place(0x7f000000, 0x2000, 0x7f000ff0, Eps21(0x7f001010, static_cast<uint16_t>(t.size()), 5));
    mem.Place(0x7f000000, 0x2000, 0x7f001010, t);
    mem.Write();
    Systab("ACPI20=0x1000\nSMBIOS=0x7f000ff0\n");  // no SMBIOS3 line: the 2.x entry point
    {
        CSMBios s;
        ASSERT_TRUE(s.Connect());
        EXPECT_EQ(s.EntryPoint.Size(), 31u);
        EXPECT_EQ(s.MajorVersion, 2);
        EXPECT_EQ(s.StructureTable.Size(), t.size());
        EXPECT_EQ(Handles(s, 41), "32 ");
    }
    // SMBIOS 3 wins over SMBIOS 2 when both are listed.
    mem.Place(0x7f000000, 0x2000, 0x7f000000, Eps30(0x7f001010, static_cast<uint32_t>(t.size())));
    mem.Write();
    // SMBIOS is listed first here, so the choice of the 3.0 entry point comes from the order in
    // which the keys are tried and not from the order of the lines.
    Systab("SMBIOS=0x7f000ff0\nSMBIOS3=0x7f000000\n");
    {
        CSMBios s;
        ASSERT_TRUE(s.Connect());
        EXPECT_EQ(s.EntryPoint.Size(), 24u);
        EXPECT_EQ(s.MajorVersion, 3);
    }
    // A 3.0 maximum size above 16 MiB is refused; the 2.x entry point is read.
    mem.Place(0x7f000000, 0x2000, 0x7f000000, Eps30(0x7f001010, 0x01000001));
    // The systab still lists both entry points. 0x01000001 is 16 MiB plus one byte, the smallest
    // size over the limit.
    mem.Write();
    {
        CDataStream header;
        CDataStream data;
        ASSERT_TRUE(CBiosTables::GetAnySMBiosFromMemory(header, data));
        EXPECT_EQ(header.Size(), 31u);
    }
    // Table length or address 0.
    mem.Place(0x7f000000, 0x2000, 0x7f000ff0, Eps21(0, static_cast<uint16_t>(t.size()), 5));
    // Each entry point fails on another field, the 2.x one on address 0 and the 3.0 one on size 0.
    // Both have to be unusable, because either one alone would be enough for success.
    mem.Place(0x7f000000, 0x2000, 0x7f000000, Eps30(0x7f001010, 0));
    mem.Write();
    {
        CDataStream header;
        CDataStream data;
        EXPECT_FALSE(CBiosTables::GetAnySMBiosFromMemory(header, data));
    }
}

TEST(CSMBios, EsxThenShadowArea)
{
    LayFirmware();
    const std::string t = TwoSlots();
    zqtest::TempDir dir("esx");
    ASSERT_TRUE(zqtest::WriteFile(dir / "smbios", Eps21(0, static_cast<uint16_t>(t.size()), 5) + t));
    setenv("ZQ_ESX_SMBIOS", (dir / "smbios").c_str(), 1);
    // With physical memory unreadable, and neither a sysfs table nor a systab laid out, the ESXi
    // file is the one source left that can succeed.
    setenv("ZQ_PHYSMEM", "/nonexistent/map", 1);
    {
        CSMBios s;
        ASSERT_TRUE(s.Connect());
        EXPECT_EQ(Handles(s, 9), "16 17 ");
    }
    // Must be unset before the cases below, otherwise the ESXi file would answer and the shadow
    // area would never be searched.
    unsetenv("ZQ_ESX_SMBIOS");

    // Shadow area: an anchor off a paragraph is skipped, one with a bad
    // checksum ends the search.
    std::string eps = Eps21(0x000F8000, static_cast<uint16_t>(t.size()), 5);
    std::string bad = eps;
    // Byte 0x18 is the low byte of the table address 0xF8000 and was 0, so the sum is now off by
    // one while the anchor stays intact.
    bad[0x18] = 1;
    struct {
        const char* name;
        uint32_t first;
        std::string firstBytes;
        bool ok;
    } cases[] = {
        {"off a paragraph, then valid", 0xE1008, eps, true},
        {"bad checksum first", 0xE1000, bad, false},
        {"only off a paragraph", 0xE1008, eps, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        PhysMem mem;
        mem.Range(0xE0000, 0x20000);
        mem.Place(0xE0000, 0x20000, c.first, c.firstBytes);
        // In the bad checksum case a valid entry point follows at 0xE2000 and Connect must still
        // fail: that is what proves the search has ended. In the last case the copy is left out,
        // so the anchor at 0xE1008, which isn't a multiple of 16, is the only one.
        if (std::string(c.name) != "only off a paragraph")
            mem.Place(0xE0000, 0x20000, 0xE2000, eps);
        mem.Place(0xE0000, 0x20000, 0xF8000, t);
        mem.Write();
        CSMBios s;
        EXPECT_EQ(s.Connect(), c.ok);
        if (c.ok) {
            EXPECT_EQ(s.MajorVersion, 2);
            // The count is the 5 written into the entry point, which is also the number of
            // structures in the table.
            EXPECT_EQ(s.StructureCount, 5u);
            EXPECT_EQ(Handles(s, 9), "16 17 ");
        } else {
            EXPECT_FALSE(s.Connected());
        }
    }
}

// ---- dmidecode on the same table ----

struct DmiStructure {
    int type;
    int handle;
    std::string slotId;
    std::string busAddress;
    bool operator==(const DmiStructure& o) const
    {
        return type == o.type && handle == o.handle && slotId == o.slotId && busAddress == o.busAddress;
    }
};

// Reads the text output of dmidecode. A "Handle" line opens a new record, and the ID and bus
// address lines after it belong to the last record opened. Lines before the first handle, such as
// the banner, are skipped.
std::vector<DmiStructure> ParseDmidecode(const std::string& text)
{
    std::vector<DmiStructure> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        unsigned handle = 0;
        int type = 0;
        if (sscanf(line.c_str(), "Handle 0x%x, DMI type %d", &handle, &type) == 2) {
            out.push_back({type, static_cast<int>(handle), "", ""});
            continue;
        }
        if (out.empty())
            continue;
        size_t at;
        // Only a match at position 0 counts, so a longer label that ends in "ID: " isn't taken.
        // The values start behind the label: 5 characters for the ID and 14 for the bus address,
        // tab included.
        if ((at = line.find("\tID: ")) == 0)
            out.back().slotId = line.substr(5);
        else if ((at = line.find("\tBus Address: ")) == 0)
            out.back().busAddress = line.substr(14);
    }
    return out;
}

TEST(BuildStructureList, AgreesWithDmidecode)
{
    std::string t;
    // Every slot gets its own ID, bus, device and function, so that swapped or shifted fields show
    // up in the comparison. For i = 5 that is ID 6, bus 0x50, device 5 and function 5.
    for (int i = 0; i < 6; ++i)
        t += Slot(static_cast<uint16_t>(0x100 + i), 0xA5 + i, 3 + (i & 1), static_cast<uint16_t>(i + 1),
                  static_cast<uint8_t>(0x10 * i), static_cast<uint8_t>((i << 3) | (i & 7)));
    t += Onboard(0x200, 0x3A, 0x19 << 3) + Structure(0, 0, std::string(0x14, '\0'), {"Vendor", "1.0"}) +
         Structure(1, 1, std::string(0x15, '\0'), {"System"}) + EndOfTable(0xFEFF);
    // Six slots, the onboard device, types 0 and 1 and the end structure. It has to follow any
    // change to the table above, since it goes into the entry point and is compared with the walk.
    const uint16_t count = 10;
    zqtest::TempDir dir("dmi");
    // The table address is used as an offset into the dump file: 31 bytes of entry point and one
    // byte of padding put the table at 0x20.
    std::string eps = Eps21(0x20, static_cast<uint16_t>(t.size()), count, 2, 8);
    std::string dump = eps + std::string(1, '\0') + t;
    ASSERT_TRUE(zqtest::WriteFile(dir / "dump.bin", dump));
    zqtest::ProgramResult r = zqtest::RunProgram({"/usr/sbin/dmidecode", "--from-dump", dir / "dump.bin"});
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    std::vector<DmiStructure> theirs = ParseDmidecode(r.sOutput);

    CSMBios s;
    uint32_t address = 0;
    uint64_t length = 0;
    ASSERT_TRUE(
        CheckSmbiosHeader(s, reinterpret_cast<const uint8_t*>(eps.data()), eps.size(), address, length, s.EntryPoint));
    // The length comes from the entry point just checked, so this also covers the way the length
    // takes through CheckSmbiosHeader.
    s.StructureTable = CDataStream(t.data(), length);
    ASSERT_TRUE(BuildStructureList(s));
    EXPECT_EQ(s.StructureCount, count);
    std::vector<std::pair<int, const uint8_t*>> ours;
    for (auto& kv : s.StructuresByType)
        for (const uint8_t* p : kv.second)
            ours.push_back({kv.first, p});
    // The map groups the structures by type while dmidecode prints them in table order. All
    // pointers lead into the same table, so sorting by address restores that order.
    std::sort(ours.begin(), ours.end(), [](auto& a, auto& b) { return a.second < b.second; });
    std::vector<DmiStructure> mine;
    for (auto& o : ours) {
        const uint8_t* p = o.second;
        DmiStructure d{o.first, p[2] | (p[3] << 8), "", ""};
        char bus[32];
        if (o.first == kSmbiosTypeSystemSlot) {
            const SmbiosSystemSlot* slot = reinterpret_cast<const SmbiosSystemSlot*>(p);
            // Same notation as dmidecode: the upper five bits of the byte are the device and the
            // lower three the function, so 0x19 << 3 prints as "19.0".
            snprintf(bus, sizeof bus, "%04x:%02x:%02x.%x", slot->segment, slot->bus, slot->deviceFunction >> 3,
                     slot->deviceFunction & 7);
            d.slotId = std::to_string(slot->slotId);
            d.busAddress = bus;
        } else if (o.first == kSmbiosTypeOnboardDevice) {
            const SmbiosOnboardDevice* dev = reinterpret_cast<const SmbiosOnboardDevice*>(p);
            snprintf(bus, sizeof bus, "%04x:%02x:%02x.%x", dev->segment, dev->bus, dev->deviceFunction >> 3,
                     dev->deviceFunction & 7);
            d.busAddress = bus;
        }
        mine.push_back(d);
    }
    // Has to stop the test when the sizes differ, since the loop below uses one index for both
    // lists.
    ASSERT_EQ(theirs.size(), mine.size()) << r.sOutput;
    for (size_t i = 0; i < mine.size(); ++i) {
        EXPECT_EQ(mine[i].type, theirs[i].type) << i;
        EXPECT_EQ(mine[i].handle, theirs[i].handle) << i;
        EXPECT_EQ(mine[i].slotId, theirs[i].slotId) << i;
        EXPECT_EQ(mine[i].busAddress, theirs[i].busAddress) << i;
    }
}

}  // namespace
