// Session start against ipmi_sim: the repository as ipmitool dumps it, readings and
// thresholds as ipmitool and FreeIPMI convert them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "BmcGlobals.h"
#include "BmcOutput.h"
#include "IpmiSim.h"
#include "ZqProgram.h"
#include "ZqRegex.h"
#include "ZqTestSupport.h"

namespace {
typedef std::vector<unsigned char> Bytes;

// Splits the file into records by their own length bytes. Repository needs at least one record,
// because it divides by the number found.
std::vector<Bytes> FixtureRecords()
{
    std::ifstream f(std::string(ZQ_SOURCE_DIR) + "/controller/bmcprobe/decode/tests/data/sdr_fixture.bin",
                    std::ios::binary);
    Bytes all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<Bytes> records;
    // Byte 4 counts what follows the 5-byte header, so a length of 59 moves on by 64 bytes. The
    // loop condition keeps that byte inside the file; a tail shorter than a header is dropped.
    for (size_t at = 0; at + 5 <= all.size(); at += 5u + all[at + 4])
        records.emplace_back(all.begin() + at, all.begin() + at + 5 + all[at + 4]);
    return records;
}

// n records: the fixture's, then copies with new ids, sensor numbers and instances.
std::vector<Bytes> Repository(size_t n)
{
    std::vector<Bytes> base = FixtureRecords(), out;
    for (size_t i = 0; i < n; ++i) {
        Bytes r = base[i % base.size()];
        // Ids start at 1 and are stored low byte first: record 299 gets id 300 = 012Ch, stored as
        // 2Ch, 01h.
        const unsigned id = static_cast<unsigned>(i + 1);
        r[0] = static_cast<unsigned char>(id);
        r[1] = static_cast<unsigned char>(id >> 8);
        // The first round keeps the fixture's sensor numbers, so sensors 1 and 2 still match the
        // ones Config simulates.
        if (i >= base.size()) {
            // Only types 01h to 03h have a sensor number in byte 7. The cast keeps 8 bits, so
            // numbers repeat in a large repository: i = 160 gives 100h, stored as 00h.
            if (r[3] <= 0x03)
                r[7] = static_cast<unsigned char>(0x60 + i);
            if (r[3] == 0x01 || r[3] == 0x02)
                r[9] = static_cast<unsigned char>(2 + i / base.size());
            // In the locator records the entity instance is in byte 13, not in byte 9 as in sensor
            // records.
            if (r[3] == 0x11 || r[3] == 0x12 || r[3] == 0x10)
                r[13] = static_cast<unsigned char>(2 + i / base.size());
            if (r[3] == 0x02)
                r[23] = static_cast<unsigned char>(r[23] & 0xF0);  // no sharing in the copies
        }
        out.push_back(r);
    }
    return out;
}

std::string SdrAdd(const Bytes& r)
{
    std::ostringstream s;
    s << "main_sdr_add 0x20";
    // The cast to unsigned below is needed because a stream prints an unsigned char as a
    // character. Id 1 comes out as " 0x1 0x0".
    for (unsigned char b : r)
        s << " 0x" << std::hex << static_cast<unsigned>(b);
    return s.str();
}

zqtest::IpmiSimConfig Config(size_t n)
{
    zqtest::IpmiSimConfig c;
    c.bOem = true;
    c.standard = {"hysteresis 01 02 02", "hysteresis 02 01 01"};
    c.commands = zqtest::IpmiSimDefaultControllers();
    // Together with the erase below this replaces the second default command in its place.
    // Inserting at index 2 leaves the old command at index 1, so the order of the two lines
    // matters.
    c.commands.insert(c.commands.begin() + 2, "mc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02");
    c.commands.erase(c.commands.begin() + 1);
    for (const Bytes& r : Repository(n))
        c.moreCommands.push_back(SdrAdd(r));
    c.moreCommands.push_back("sensor_add 0x20 0 1 0x01 0x01");
    // The six raw values run UNR, UC, UNC, LNR, LC, LNC. The reading 40h set below lies between
    // LNC 0Ah and UNC 50h, so sensor 1 crosses no threshold.
    c.moreCommands.push_back("sensor_set_threshold 0x20 0 1 settable 111111 0x5a 0x55 0x50 0x01 0x05 0x0a");
    c.moreCommands.push_back("sensor_set_value 0x20 0 1 0x40 0");
    c.moreCommands.push_back("sensor_add 0x20 0 2 0x02 0x01");
    c.moreCommands.push_back("sensor_set_threshold 0x20 0 2 settable 111111 0x10 0x14 0x18 0xf0 0xe8 0xe0");
    c.moreCommands.push_back("sensor_set_value 0x20 0 2 0x30 0");
    return c;
}

class StartupSim : public ::testing::Test {
protected:
    // Also runs when an ASSERT has left a test before its own release. After a normal end the
    // interface is released a second time here, so ReleaseInterfaceLAN has to accept being called
    // again.
    void TearDown() override
    {
        IpmiInterface.ReleaseInterfaceLAN();
        Deb = 0;
    }
    // Drops an earlier session first, because the interface is global and each simulator has its
    // own address. A failed ASSERT leaves only this function, not the test that called it.
    void Open(zqtest::IpmiSim& sim)
    {
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiInterface.m_dwKind = IPMI_KIND_LAN;
        ASSERT_EQ(IpmiInterface.InitializeInterface(sim.Address().c_str(), "vorpe", "vorpe", 4), 0);
    }
    // The connection options go before the subcommand, so args holds just the subcommand and its
    // parameters.
    std::vector<std::string> Ipmitool(const zqtest::IpmiSim& sim, std::vector<std::string> args)
    {
        std::vector<std::string> all = {"ipmitool", "-I", "lan", "-H", sim.Address(), "-U", "vorpe", "-P", "vorpe"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
};
}  // namespace

TEST_F(StartupSim, RepositoryEqualsIpmitoolDump)
{
    // With 600 records the ids pass 255 and need their second byte. Each pass starts a new
    // simulator, so Startup also has to replace the list of the pass before.
    for (size_t n : {50u, 200u, 600u}) {
        zqtest::IpmiSim sim;
        ASSERT_TRUE(sim.Start(Config(n))) << sim.Log();
        Open(sim);
        ASSERT_EQ(IpmiComm.Startup(), 0) << n;
        const std::string dump = sim.Folder() + "/dump.bin";
        auto r = zqtest::RunProgram(Ipmitool(sim, {"sdr", "dump", dump}));
        ASSERT_EQ(r.iExit, 0) << r.sOutput;
        std::ifstream f(dump, std::ios::binary);
        Bytes all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        size_t i = 0, shared = 0;
        for (size_t at = 0; at + 5 <= all.size(); at += 5u + all[at + 4], ++i) {
            // Stops the test before the comparison below would index beyond the loaded list.
            ASSERT_LT(i, IpmiComm.m_wSdrCount);
            // A slot keeps no more than kSdrStoredBytes of a record, so a longer one is compared
            // only up to there.
            const size_t len = std::min<size_t>(5u + all[at + 4], kSdrStoredBytes);
            Bytes theirs(all.begin() + at, all.begin() + at + len);
            Bytes ours(IpmiComm.m_pSdrList[i], IpmiComm.m_pSdrList[i] + len);
            // The low nibble of byte 23 is the share count; a count above 1 means that one record
            // describes several sensors.
            if (theirs[3] == 0x02 && (theirs[23] & 0x0F) > 1) {
                // The shared record itself carries the first modifier: compare up to its id string.
                ++shared;
                // Byte 31 is the type and length of the id string, which changes when a modifier
                // is appended. Cutting after it and zeroing it on both sides leaves bytes 0 to 30
                // to be compared.
                theirs.resize(32);
                ours.resize(32);
                theirs[31] = ours[31] = 0;
            }
            EXPECT_EQ(ours, theirs) << "record " << i << " of " << n;
        }
        EXPECT_EQ(i, n);
        // Three more per shared record, because the first of its four sensors uses the record's
        // own slot. As slot i matched dump record i all the way, the added sensors must lie behind
        // the n dumped ones.
        EXPECT_EQ(IpmiComm.m_wSdrCount, n + shared * 3) << "each shared compact record holds four sensors";
        // Done while the simulator still exists, since sim is destroyed at the end of this pass.
        IpmiInterface.ReleaseInterfaceLAN();
    }
}

TEST_F(StartupSim, ReadingsAndThresholdsAgreeWithIpmitoolAndFreeIpmi)
{
    zqtest::IpmiSim sim;
    ASSERT_TRUE(sim.Start(Config(11))) << sim.Log();
    Open(sim);
    ASSERT_EQ(IpmiComm.Startup(), 0);
    auto r = zqtest::RunProgram(Ipmitool(sim, {"sensor"}));
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    // A cache folder of its own keeps ipmi-sensors from using records cached from another
    // simulator.
    zqtest::TempDir tmp("zq_sdrcache");
    ASSERT_TRUE(tmp.Valid());
    auto fi =
        zqtest::RunProgram({"ipmi-sensors", "-h", sim.Address(), "-u", "vorpe", "-p", "vorpe", "-l", "ADMIN", "-a",
                            "MD5", "--driver-type=LAN", "-vv", "--sdr-cache-directory=" + tmp.Path(), "-r", "1,2"});
    for (unsigned short i = 0; i < IpmiComm.m_wSdrCount; ++i) {
        IPMI_SDR* sdr = IpmiComm.Sdr(i);
        // Config gives values and thresholds to sensors 1 and 2 only, so the other records have
        // nothing to compare.
        if (sdr->RecordType() != SDR_FULL_SENSOR || (sdr->Byte(7) != 1 && sdr->Byte(7) != 2))
            continue;
        auto* full = static_cast<IPMI_SDR_TYPE_01H_FULL_SENSOR_RECORD*>(sdr);
        const std::string id = full->sIDString();
        unsigned short status = 0;
        long double value = 0;
        ASSERT_EQ(IpmiComm.GetSensorReading(full, &status, &value, nullptr), 0) << id;
        long double t[6], re[6];
        ASSERT_EQ(IpmiComm.GetSensorThresholds(full, &t[0], &t[1], &t[2], &t[3], &t[4], &t[5], &re[0], &re[1], &re[2],
                                               &re[3], &re[4], &re[5]),
                  0);
        // The difference between raw 1 and raw 0 is the size of one raw step, as the offset
        // cancels out: with M = 2 and B = 10 it is 12 - 10 = 2. fabsl covers a negative M. One
        // step is the tolerance for what the tools print.
        long double lsb = 0;
        IpmiComm.ConvertRawValue(full, 1, &lsb);
        long double zero = 0;
        IpmiComm.ConvertRawValue(full, 0, &zero);
        lsb = fabsl(lsb - zero);
        // ipmitool sensor: name | reading | unit | status | lnr | lcr | lnc | unc | ucr | unr
        zqtest::RegexCaptures m;
        // Capture 1 is the reading, and captures 2 to 7 are the thresholds, where "na" is allowed
        // too. The id enters the pattern as it is, so it must not contain characters special to a
        // regex.
        zqtest::Regex row(
            id +
            R"(\s*\|\s*([-0-9.]+)\s*\|[^|]*\|[^|]*\|\s*([-0-9.na]+)\s*\|\s*([-0-9.na]+)\s*\|\s*([-0-9.na]+)\s*\|\s*([-0-9.na]+)\s*\|\s*([-0-9.na]+)\s*\|\s*([-0-9.na]+))");
        ASSERT_TRUE(zqtest::RegexSearch(r.sOutput, m, row)) << id << "\n" << r.sOutput;
        EXPECT_NEAR(static_cast<double>(value), std::stod(m[1]), static_cast<double>(lsb) + 1e-6) << id;
        // For k = 4 their ucr is capture 6 and order[4] = 1 picks our UC in t[1].
        const int order[6] = {3, 4, 5, 2, 1, 0};  // their lnr lcr lnc unc ucr unr, ours UNR UC UNC LNR LC LNC
        for (int k = 0; k < 6; ++k) {
            const std::string theirs = m[2 + k];
            const long double ours = t[order[k]];
            // "na" in their table must match LDBL_MAX here; a threshold known to one side only is
            // a failure.
            if (theirs == "na")
                EXPECT_EQ(ours, LDBL_MAX) << id << " threshold " << k;
            else
                EXPECT_NEAR(static_cast<double>(ours), std::stod(theirs), static_cast<double>(lsb) + 1e-6)
                    << id << " threshold " << k;
        }
        // FreeIPMI: the reading of the same sensor.
        zqtest::Regex fiReading("Record ID: " + std::to_string(sdr->RecordId()) +
                                R"(\n(?:.+\n)*?Sensor Reading: ([-0-9.]+))");
        // The pattern steps over non-empty lines only, so a blank line ends the search and the
        // reading of a following record cannot be taken. The match overwrites m, which is why the
        // thresholds are compared before it.
        if (zqtest::RegexSearch(fi.sOutput, m, fiReading))
            EXPECT_NEAR(static_cast<double>(value), std::stod(m[1]), static_cast<double>(lsb) + 1e-6) << id;
        else
            ADD_FAILURE() << "ipmi-sensors shows no reading for " << id << "\n" << fi.sOutput;
    }
    tmp.Remove();
    IpmiInterface.ReleaseInterfaceLAN();
}
