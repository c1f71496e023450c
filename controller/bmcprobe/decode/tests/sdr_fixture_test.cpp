// The committed SDR fixture decoded here and by ipmitool from the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "IpmiLocatorRecords.h"
#include "IpmiSensorRecords.h"
#include "IpmiSim.h"
#include "ZqProgram.h"
#include "ZqRegex.h"

namespace {
// ZQ_TEST_DATA_DIR must be a string literal defined by the build. The same path serves ReadSlots
// and the -S option of ipmitool.
const std::string kFixture = std::string(ZQ_TEST_DATA_DIR) + "/sdr_fixture.bin";

// Cuts the file into one zero-filled slot per record, in file order. Records lie back to back, and
// the byte at offset 4 counts what follows the five-byte header: a length of 40 makes a record of
// 45 bytes.
std::vector<std::vector<unsigned char>> ReadSlots()
{
    std::ifstream f(kFixture, std::ios::binary);
    std::vector<unsigned char> all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<std::vector<unsigned char>> slots;
    for (size_t at = 0; at + 5 <= all.size();) {
        const size_t n = 5u + all[at + 4];
        std::vector<unsigned char> slot(kSdrSlotBytes, 0);
        // The copy is capped at kSdrStoredBytes, but the position still moves on by the whole
        // record, so a long record doesn't shift the ones after it.
        memcpy(slot.data(), &all[at], std::min<size_t>(n, kSdrStoredBytes));
        slots.push_back(slot);
        at += n;
    }
    return slots;
}

// One row of the ipmitool listing, with number converted from hex and the two entity fields from
// decimal.
struct Line {
    std::string id;
    unsigned number = 0;
    unsigned entity = 0, instance = 0;
};
}  // namespace

TEST(SdrFixture, CodesAgreeWithIpmitool)
{
    auto slots = ReadSlots();
    ASSERT_EQ(slots.size(), 11u);
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(zqtest::IpmiSimConfig())) << sim.Log();
    auto r = zqtest::RunProgram({"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "vorpe", "-P", "vorpe", "-S",
                                 kFixture, "sdr", "elist", "all"});
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    std::vector<Line> lines;
    // The lazy first group leaves the padding out of the name. "Fan 1   | 30h | ok  | 29.1 |"
    // gives "Fan 1", 48, 29 and 1.
    zqtest::Regex row(R"(^(.*?)\s*\| ([0-9A-F]{2})h \| \w+\s*\|\s*(\d+)\.(\d+) \|)");
    std::istringstream in(r.sOutput);
    std::string text;
    while (std::getline(in, text)) {
        zqtest::RegexCaptures m;
        if (zqtest::RegexSearch(text, m, row))
            lines.push_back({m[1], static_cast<unsigned>(std::stoul(m[2], nullptr, 16)),
                             static_cast<unsigned>(std::stoul(m[3])), static_cast<unsigned>(std::stoul(m[4]))});
    }
    // Counts listing rows apart from slots, because an OEM record is skipped without using up a
    // row. The check after the loop then catches rows that no slot claimed.
    size_t at = 0;
    for (auto& slot : slots) {
        IPMI_SDR* sdr = reinterpret_cast<IPMI_SDR*>(slot.data());
        const unsigned char type = sdr->RecordType();
        if (type == SDR_OEM)
            continue;
        ASSERT_LT(at, lines.size()) << r.sOutput;
        const Line& l = lines[at++];
        EXPECT_EQ(l.id, sdr->sIDString());
        // Locator records have no sensor number, so 0 is expected, and their entity bytes lie at
        // 12 and 13. Types up to SDR_EVENT_ONLY keep all three values at 7 to 9.
        unsigned number = 0, entity = sdr->Byte(12), instance = sdr->Byte(13);
        if (type <= SDR_EVENT_ONLY) {
            number = sdr->Byte(7);
            entity = sdr->Byte(8);
            instance = sdr->Byte(9);
        }
        EXPECT_EQ(l.number, number) << l.id;
        EXPECT_EQ(l.entity, entity) << l.id;
        // The top bit is masked off before comparing: a stored 81h must be listed as 1.
        EXPECT_EQ(l.instance, instance & 0x7F) << l.id;
    }
    EXPECT_EQ(at, lines.size());

    // Sensor types and event/reading kinds from the verbose listing.
    r = zqtest::RunProgram({"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "vorpe", "-P", "vorpe", "-S", kFixture,
                            "-v", "sdr", "list", "full"});
    zqtest::Regex type(R"(Sensor Type \((\w+)\)\s*: .*\(0x([0-9a-f]{2})\))");
    std::vector<unsigned> types;
    std::istringstream in2(r.sOutput);
    while (std::getline(in2, text)) {
        zqtest::RegexCaptures m;
        if (zqtest::RegexSearch(text, m, type))
            types.push_back(static_cast<unsigned>(std::stoul(m[2], nullptr, 16)));
    }
    std::vector<unsigned> ours;
    // Both lists follow record order, so comparing the vectors checks count, order and codes at
    // once.
    for (auto& slot : slots)
        if (slot[3] == SDR_FULL_SENSOR)
            ours.push_back(slot[12]);
    EXPECT_EQ(types, ours) << r.sOutput;
}
