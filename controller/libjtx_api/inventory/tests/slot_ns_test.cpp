// Slot mapping from a "$PIR" table in the physical-memory fixture and SMBIOS
// tables on a tmpfs over /sys/firmware, and the slot step of the PCI
// configuration list over a fixture /proc/bus/pci, each case in a mount
// namespace of its own.
#include <stdlib.h>

#include <gtest/gtest.h>

#include "CDebug.h"
#include "CPciConfigList.h"
#include "CPciSlotMap.h"
#include "InventoryFixture.h"
#include "SmbiosFixture.h"

namespace {

using namespace smbtest;

// Writes bus:device=slot/type in table order, with the slot in decimal and the rest in hex, so {5,
// 0, 2, 0xA8} becomes "5:0=2/a8 ".
std::string Records(const std::vector<PciSlotData>& v)
{
    std::string s;
    char t[32];
    for (const PciSlotData& r : v) {
        snprintf(t, sizeof t, "%x:%x=%u/%x ", r.bus, r.device, r.slot, r.type);
        s += t;
    }
    return s;
}

// Lays both slot sources for a case. Empty structures leave out the SMBIOS tables; an empty entry
// list still provides the 64 KiB at 0xF0000, but without a "$PIR" table in it.
void Sources(const std::vector<std::string>& pirEntries, const std::string& structures)
{
    LayFirmware();
    if (!structures.empty())
        SysfsTables(Eps30(0x1000, static_cast<uint32_t>(structures.size() + 4)), structures + EndOfTable(0xFFFF));
    // Static, so the object outlives this call and is still there when the test reads the memory.
    static PhysMem s_mem;
    if (!pirEntries.empty())
        s_mem.Place(0xF0000, 0x10000, 0xF0040, Pir(pirEntries));
    else
        s_mem.Range(0xF0000, 0x10000);
    s_mem.Write();
}

// The samples sit on both sides of each limit: serial types run from 0x14 to 0x23 and from 0xA5 to
// 0xB6.
TEST(PciSlotData, SerialTypesAndMatching)
{
    const struct {
        uint8_t type;
        bool serial;
    } cases[] = {{0x13, false}, {0x14, true},  {0x17, true},  {0x18, true},  {0x1E, true},  {0x1F, true},
                 {0x20, true},  {0x21, true},  {0x23, true},  {0x24, false}, {0xA4, false}, {0xA5, true},
                 {0xB6, true},  {0xB7, false}, {0x0E, false}, {0x02, false}};
    for (const auto& c : cases) {
        PciSlotData r = {4, 2, 1, c.type};
        EXPECT_EQ(r.IsSerialBus(), c.serial) << std::hex << int(c.type);
        EXPECT_TRUE(r.Matches(4, 2));
        // A serial record matches any device on its bus, as the link leads to one slot; other
        // types need the device number as well.
        EXPECT_EQ(r.Matches(4, 7), c.serial);
        EXPECT_FALSE(r.Matches(5, 2));
    }
    EXPECT_EQ((PciSlotData{0x1a, 3, 12, 0xA6}).Text(), "PciSlotData 1a:3.** --> Slot 12 (Serial bus)");
    EXPECT_EQ((PciSlotData{0, 0x1f, 0, 0x0E}).Text(), "PciSlotData 0:1f.** --> Slot 0 (Parallel bus)");
    EXPECT_EQ((PciSlotData{1, 2, 3, 2}).Text(), "PciSlotData 1:2.** --> Slot 3 (Unknown bus type)");
}

TEST(CPciSlotMap, RoutingTableGivesNumbersSmbiosGivesTypes)
{
    // Numbers 77, 66 and 55 from SMBIOS must not appear. For bus 5, type 0xA8 wins although the
    // 0xA9 record has the exact device, because the first serial record already matches by bus.
    // Bus 7 has no SMBIOS record and gets type 2.
    Sources({PirEntry(0, 3, 1), PirEntry(5, 0, 2), PirEntry(7, 4, 9)},
            Slot(1, 0x0E, 3, 77, 0, 3 << 3) + Slot(2, 0xA8, 4, 66, 5, 6 << 3) + Slot(3, 0xA9, 4, 55, 5, 0));
    CPciSlotMap map;
    uint8_t slot = 0;
    ASSERT_TRUE(map.GetPciSlotNumber(5, 9, slot));  // the serial SMBIOS type of bus 5 makes bus alone decide
    EXPECT_EQ(slot, 2);
    EXPECT_EQ(Records(map.SlotTable()), "0:3=1/e 5:0=2/a8 7:4=9/2 ");
    // Type 2 is not serial, so device 5 does not match the record for device 4.
    EXPECT_FALSE(map.GetPciSlotNumber(7, 5, slot));
    EXPECT_TRUE(map.GetPciSlotNumber(7, 4, slot));
    EXPECT_EQ(slot, 9);
}

TEST(CPciSlotMap, SmbiosAloneWithItsExclusions)
{
    // Both short structures end before their bus field: a slot needs more than 0x0C bytes and an
    // onboard device more than 9. The 4 subtracted is the structure header.
    std::string shortSlot = Structure(kSmbiosTypeSystemSlot, 9, std::string(0x0C - 4, '\x07'));
    std::string shortOnboard = Structure(kSmbiosTypeOnboardDevice, 10, std::string(0x09 - 4, '\x07'));
    Sources({}, Slot(1, 0xA6, 3, 0x0104, 3, 0) + Slot(2, 0xA6, 4, 5, 3, 8 << 3) + Slot(3, 0x0E, 3, 6, 0xFF, 0) +
                    Slot(4, 0x0E, 5, 7, 9, 0) + shortSlot + Onboard(5, 0xFF, 2 << 3) + shortOnboard +
                    Onboard(6, 0, 0x19 << 3));
    CPciSlotMap map;
    // The slot number is the low byte of the id, 0x0104 giving 4. System slots with bus 0xFF or
    // with 5 as third argument are dropped, while an onboard device on bus 0xFF stays. Onboard
    // devices get slot 0 and type 2.
    EXPECT_EQ(Records(map.GetSlotMappingFromSMBIOS()), "3:0=4/a6 3:8=5/a6 ff:2=0/2 0:19=0/2 ");
    uint8_t slot = 0;
    ASSERT_TRUE(map.GetPciSlotNumber(3, 8, slot));
    EXPECT_EQ(slot, 4);  // the first PCI Express record of bus 3 wins
    EXPECT_FALSE(map.GetPciSlotNumber(9, 0, slot));
    // Found with slot 0 differs from not found, so callers must look at the return value.
    EXPECT_TRUE(map.GetPciSlotNumber(0, 0x19, slot));
    EXPECT_EQ(slot, 0);
}

TEST(CPciSlotMap, AtMost255SystemSlots)
{
    std::string t;
    // Each record has its own location (299 becomes bus 9, device 11), so the result of 255 comes
    // from the limit and not from merged duplicates.
    for (int i = 0; i < 300; ++i)
        t += Slot(static_cast<uint16_t>(i), 0x0E, 3, static_cast<uint16_t>(i), static_cast<uint8_t>(i / 32),
                  static_cast<uint8_t>((i % 32) << 3));
    Sources({}, t);
    CPciSlotMap map;
    EXPECT_EQ(map.GetSlotMappingFromSMBIOS().size(), 255u);
}

TEST(GetSystemPciSlotNumber, NoSourcesNoRetry)
{
    // The order matters: the process-wide map has to be built while no source is readable. The
    // table laid afterwards is then seen by a new CPciSlotMap, but not by GetSystemPciSlotNumber.
    LayFirmware();
    setenv("ZQ_PHYSMEM", "/nonexistent/map", 1);
    EXPECT_EQ(GetSystemPciSlotNumber(0, 3), 0u);
    Sources({PirEntry(0, 3, 1)}, "");
    EXPECT_EQ(GetSystemPciSlotNumber(0, 3), 0u);  // mapped once, found nothing
    CPciSlotMap fresh;
    uint8_t slot = 0;
    EXPECT_TRUE(fresh.GetPciSlotNumber(0, 3, slot));
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(GetSystemPciSlotNumber(0x100, 3), 0u);
}

PciConfigHeader Bridge(uint16_t device, uint8_t primary, uint8_t secondary)
{
    PciConfigHeader h = invtest::Header(0x8086, device, kPciBaseClassBridge, 4, 1);
    // In a type 1 header this register holds the primary, secondary and subordinate bus from the
    // low byte up; primary 0 and secondary 5 give 0x00050500.
    h.bar[2] = primary | (secondary << 8) | (secondary << 16);
    return h;
}

// Functions on bus 5 take slot 3 from bridge 00:01.0, whose secondary bus is 5. Bus 6 stays
// unknown because its bridge has no slot to pass on.
TEST(CPciConfigListBuild, BridgesPassTheirSlotOn)
{
    Sources({PirEntry(0, 1, 3), PirEntry(0, 0x1f, 0)}, "");
    invtest::PciTree tree;
    tree.Function(0, 1, 0, Bridge(0x1001, 0, 5));
    tree.Function(0, 2, 0, Bridge(0x1002, 0, 6));  // no slot of its own
    tree.Function(0, 0x1f, 0, invtest::Header(0x8086, 0x1003, 1));
    tree.Function(5, 0, 0, invtest::Header(0x8086, 0x1004, 2));
    tree.Function(5, 0, 1, invtest::Header(0x8086, 0x1005, 2));
    tree.Function(6, 0, 0, invtest::Header(0x8086, 0x1006, 2));
    tree.Lay();
    CPciConfigList list;
    ASSERT_TRUE(CPciConfigList::Build(list, true));
    auto slotOf = [&](uint8_t bus, uint8_t dev, uint8_t fn) {
        return list.Devices().at(PciLocation(0, bus, dev, fn)).SlotNumber;
    };
    EXPECT_EQ(slotOf(0, 1, 0), 3u);
    EXPECT_EQ(slotOf(0, 2, 0), kPciSlotUnknown);
    EXPECT_EQ(slotOf(0, 0x1f, 0), 0u);  // built in
    EXPECT_EQ(slotOf(5, 0, 0), 3u);
    EXPECT_EQ(slotOf(5, 0, 1), 3u);
    EXPECT_EQ(slotOf(6, 0, 0), kPciSlotUnknown);

    // With false as second argument the slot step is left out, so even devices listed in the
    // routing table stay unknown.
    CPciConfigList plain;
    ASSERT_TRUE(CPciConfigList::Build(plain, false));
    for (auto& kv : plain.Devices())
        EXPECT_EQ(kv.second.SlotNumber, kPciSlotUnknown);
}

}  // namespace
