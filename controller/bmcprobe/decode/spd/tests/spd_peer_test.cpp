// DDR3 and DDR4 views against decode-dimms -x on the same generated images,
// and the CRCs against Python's binascii.crc_hqx.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "Spd.h"
#include "SpdImages.h"
#include "ZqFiles.h"
#include "ZqProgram.h"
#include "ZqTempDir.h"

namespace {
using spdtest::Image;

const unsigned kImages = 30;

std::string Ns(int64_t ps)
{
    char b[32];
    snprintf(b, sizeof(b), "%" PRId64 ".%03" PRId64 " ns", ps / 1000, ps % 1000);
    return b;
}

// Our "5;6;7;" as decode-dimms's "7T, 6T, 5T".
std::string CasList(const std::string& ours)
{
    std::vector<std::string> items;
    size_t from = 0;
    for (size_t at; (at = ours.find(';', from)) != std::string::npos; from = at + 1)
        items.push_back(ours.substr(from, at - from) + "T");
    std::string out;
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        out += (out.empty() ? "" : ", ") + *it;
    return out;
}

// Our "2015,5" as "2015-W05".
std::string Date(const std::string& ours)
{
    unsigned year = 0, week = 0;
    sscanf(ours.c_str(), "%X,%X", &year, &week);
    char b[16];
    snprintf(b, sizeof(b), "%X-W%02X", year, week);
    return b;
}

std::string Trim(std::string s)
{
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string ModuleTypeName(unsigned short code)
{
    switch (code) {
    case 1: return "RDIMM";
    case 2: return "UDIMM";
    case 3: return "SO-DIMM";
    case 12: return "LRDIMM";
    default: return "?";
    }
}

std::string Hex4(unsigned short v)
{
    char b[8];
    snprintf(b, sizeof(b), "0x%04X", v);
    return b;
}

// The value of a key; a missing key fails the test.
std::string Get(const std::map<std::string, std::string>& m, const std::string& key)
{
    auto it = m.find(key);
    if (it == m.end()) {
        ADD_FAILURE() << "decode-dimms printed no \"" << key << "\"";
        return std::string();
    }
    return it->second;
}

void ExpectCrc(const std::map<std::string, std::string>& m, const std::string& key, unsigned short stored,
               unsigned short computed)
{
    const std::string v = Get(m, key);
    if (stored == computed)
        EXPECT_EQ(v, "OK (" + Hex4(computed) + ")") << key;
    else
        EXPECT_EQ(v.rfind("Bad", 0), 0u) << key << ": " << v;
}

class SpdPeer : public ::testing::Test {
protected:
    // decode-dimms over the images written as hex dumps; one key map per image.
    std::vector<std::map<std::string, std::string>> DecodeDimms(const std::vector<Image>& images)
    {
        std::vector<std::string> args = {"decode-dimms", "-c", "-x"};
        for (size_t i = 0; i < images.size(); ++i) {
            const std::string path = m_dir / ("spd" + std::to_string(i) + ".hex");
            EXPECT_TRUE(zqtest::WriteFile(path, spdtest::HexDump(images[i])));
            args.push_back(path);
        }
        const zqtest::ProgramResult r = zqtest::RunProgram(args);
        EXPECT_EQ(r.iExit, 0) << r.sOutput;
        auto dimms = spdtest::ReadDecodeDimms(r.sOutput);
        EXPECT_EQ(dimms.size(), images.size()) << r.sOutput;
        dimms.resize(images.size());
        return dimms;
    }

    // crc_hqx(data, 0) of each image's [from, from + count).
    std::vector<unsigned short> PythonCrc(const std::vector<Image>& images, size_t from, std::vector<size_t> counts)
    {
        std::vector<std::string> args = {"python3", "-c",
                                         "import binascii, sys\n"
                                         "for i in range(1, len(sys.argv), 3):\n"
                                         "    d = open(sys.argv[i], 'rb').read()\n"
                                         "    a, n = int(sys.argv[i + 1]), int(sys.argv[i + 2])\n"
                                         "    print(binascii.crc_hqx(d[a:a + n], 0))\n"};
        for (size_t i = 0; i < images.size(); ++i) {
            const std::string path = m_dir / ("spd" + std::to_string(i) + ".bin");
            EXPECT_TRUE(zqtest::WriteFile(path, zqtest::Bytes(images[i].begin(), images[i].end())));
            args.insert(args.end(), {path, std::to_string(from), std::to_string(counts[i])});
        }
        const zqtest::ProgramResult r = zqtest::RunProgram(args);
        EXPECT_EQ(r.iExit, 0) << r.sOutput;
        std::vector<unsigned short> crcs;
        std::istringstream in(r.sOutput);
        for (unsigned v; in >> v;)
            crcs.push_back(static_cast<unsigned short>(v));
        EXPECT_EQ(crcs.size(), images.size());
        crcs.resize(images.size());
        return crcs;
    }

    zqtest::TempDir m_dir{"spdpeer"};
};

TEST_F(SpdPeer, Ddr3ViewAgreesWithDecodeDimms)
{
    std::vector<Image> images;
    for (unsigned i = 0; i < kImages; ++i)
        images.push_back(spdtest::Ddr3Image(i));
    const auto dimms = DecodeDimms(images);
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("DDR3 image " + std::to_string(i));
        const auto& d = dimms[i];
        SPD spd;
        spd.UseData(images[i].data());
        const SPD_DDR3* v = reinterpret_cast<const SPD_DDR3*>(spd.pData());
        ASSERT_EQ(spd.DeviceType(), SPD_TYPE_DDR3);
        EXPECT_EQ(Get(d, "Fundamental Memory type"), "DDR3 SDRAM");
        EXPECT_EQ(Get(d, "SPD Revision"), spd.sSPDRevision());
        EXPECT_EQ(Get(d, "Total number of bytes in EEPROM"), std::to_string(spd.SPDBytesTotal()));
        EXPECT_EQ(Get(d, "# of bytes written to SDRAM EEPROM"), std::to_string(spd.UtilizedSize()));
        ExpectCrc(d, (images[i][0] & 0x80) ? "EEPROM CRC of bytes 0-116" : "EEPROM CRC of bytes 0-125", spd.Checksum(),
                  spd.CalculatedChecksum());
        EXPECT_EQ(Get(d, "Module Type"), ModuleTypeName(v->_ModuleType()));
        EXPECT_EQ(Get(d, "Size"), std::to_string(v->MemorySize()) + " MB");
        EXPECT_EQ(Get(d, "Banks x Rows x Columns x Bits"),
                  std::to_string(v->NumberOfBanks()) + " x " + std::to_string(v->NumberOfRowAddressBits()) + " x " +
                      std::to_string(v->NumberOfColumnAddressBits()) + " x " + std::to_string(v->_PrimaryBusWidth()));
        EXPECT_EQ(Get(d, "Ranks"), std::to_string(v->_NumberOfRanks()));
        EXPECT_EQ(Get(d, "SDRAM Device Width"), std::to_string(v->_SDRAMDeviceWidth()) + " bits");
        EXPECT_EQ(Get(d, "Primary Bus Width"), std::to_string(v->_PrimaryBusWidth()) + " bits");
        EXPECT_EQ(Get(d, "Minimum Cycle Time (tCK)"), Ns(v->SDRAMCycleTime()));
        EXPECT_EQ(Get(d, "Supported CAS Latencies (tCL)"), CasList(v->sSupportedCASLatencies()));
        EXPECT_EQ(Get(d, "Part Number"), Trim(v->sModulePartNumber()));
        EXPECT_EQ(Get(d, "Manufacturing Date"), Date(v->sModuleManufacturingDate()));
        if (SPD::IsValid(v->sModuleManufacturer())) {
            EXPECT_EQ(Get(d, "Module Manufacturer"), v->sModuleManufacturer());
        }
    }
}

TEST_F(SpdPeer, Ddr4ViewAgreesWithDecodeDimms)
{
    std::vector<Image> images;
    for (unsigned i = 0; i < kImages; ++i)
        images.push_back(spdtest::Ddr4Image(i));
    const auto dimms = DecodeDimms(images);
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE("DDR4 image " + std::to_string(i));
        const auto& d = dimms[i];
        SPD spd;
        spd.UseData(images[i].data());
        const SPD_DDR4* v = reinterpret_cast<const SPD_DDR4*>(spd.pData());
        ASSERT_EQ(spd.DeviceType(), SPD_TYPE_DDR4);
        EXPECT_EQ(Get(d, "Fundamental Memory type"), "DDR4 SDRAM");
        EXPECT_EQ(Get(d, "SPD Revision"), spd.sSPDRevision());
        EXPECT_EQ(Get(d, "Total number of bytes in EEPROM"), std::to_string(spd.SPDBytesTotal()));
        EXPECT_EQ(Get(d, "# of bytes written to SDRAM EEPROM"), std::to_string(spd.UtilizedSize()));
        ExpectCrc(d, "EEPROM CRC of bytes 0-125", spd.Checksum(), spd.CalculatedChecksum());
        ExpectCrc(d, "EEPROM CRC of bytes 128-253", spd.ChecksumModuleSpecificSection(),
                  spd.CalculatedChecksumModuleSpecificSection());
        EXPECT_EQ(Get(d, "Module Type"), ModuleTypeName(v->_ModuleType()));
        EXPECT_EQ(Get(d, "Size"), std::to_string(v->MemorySize()) + " MB");
        EXPECT_EQ(Get(d, "Banks x Rows x Columns x Bits"),
                  std::to_string(v->NumberOfBanks()) + " x " + std::to_string(v->NumberOfRowAddressBits()) + " x " +
                      std::to_string(v->NumberOfColumnAddressBits()) + " x " + std::to_string(v->_PrimaryBusWidth()));
        // decode-dimms counts package ranks; ours are logical ranks (3DS dies included).
        if (v->SDRAMDeviceType() < 4) {
            EXPECT_EQ(Get(d, "Ranks"), std::to_string(v->NumberOfRanks()));
        }
        EXPECT_EQ(Get(d, "SDRAM Device Width"), std::to_string(v->_SDRAMDeviceWidth()) + " bits");
        EXPECT_EQ(Get(d, "Primary Bus Width"), std::to_string(v->_PrimaryBusWidth()) + " bits");
        EXPECT_EQ(Get(d, "Supported CAS Latencies"), CasList(v->sSupportedCASLatencies()));
        const struct {
            const char* key;
            int64_t ps;
        } kTimings[] = {
            {"Minimum Cycle Time (tCKmin)", v->tCKAVGmin()},
            {"Maximum Cycle Time (tCKmax)", v->tCKAVGmax()},
            {"Minimum CAS Latency Time (tAA)", v->tAAmin()},
            {"Minimum RAS to CAS Delay (tRCD)", v->tRCDmin()},
            {"Minimum Row Precharge Delay (tRP)", v->tRPmin()},
            {"Minimum Active to Precharge Delay (tRAS)", v->tRASmin()},
            {"Minimum Active to Auto-Refresh Delay (tRC)", v->tRCmin()},
            {"Minimum Recovery Delay (tRFC1)", v->tRFC1min()},
            {"Minimum Recovery Delay (tRFC2)", v->tRFC2min()},
            {"Minimum Recovery Delay (tRFC4)", v->tRFC4min()},
            {"Minimum Four Activate Window Delay (tFAW)", v->tFAWmin()},
            {"Minimum Row Active to Row Active Delay (tRRD_S)", v->tRRD_Smin()},
            {"Minimum Row Active to Row Active Delay (tRRD_L)", v->tRRD_Lmin()},
            {"Minimum CAS to CAS Delay (tCCD_L)", v->tCCD_Lmin()},
            {"Minimum Write Recovery Time (tWR)", v->tWRmin()},
            {"Minimum Write to Read Time (tWTR_S)", v->tWTR_Smin()},
            {"Minimum Write to Read Time (tWTR_L)", v->tWTR_Lmin()},
        };
        for (const auto& t : kTimings)
            EXPECT_EQ(Get(d, t.key), Ns(t.ps)) << t.key;
        EXPECT_EQ(Get(d, "Part Number"), Trim(v->sModulePartNumber()));
        EXPECT_EQ(Get(d, "Manufacturing Date"), Date(v->sModuleManufacturingDate()));
        if (SPD::IsValid(v->sModuleManufacturer())) {
            EXPECT_EQ(Get(d, "Module Manufacturer"), v->sModuleManufacturer());
        }
    }
}

TEST_F(SpdPeer, CrcAgreesWithPython)
{
    std::vector<Image> images;
    std::vector<size_t> counts;
    for (unsigned i = 0; i < 10; ++i) {
        images.push_back(spdtest::Ddr3Image(i));  // coverage bit set on odd seeds
        counts.push_back((images.back()[0] & 0x80) ? 117 : 126);
        images.push_back(spdtest::Ddr4Image(i));
        counts.push_back(126);
    }
    const auto crcs = PythonCrc(images, 0, counts);
    const auto block1 = PythonCrc(images, 128, std::vector<size_t>(images.size(), 126));
    for (size_t i = 0; i < images.size(); ++i) {
        SPD spd;
        spd.UseData(images[i].data());
        EXPECT_EQ(spd.CalculatedChecksum(), crcs[i]) << "image " << i;
        EXPECT_EQ(spd.Crc16(128, 126), block1[i]) << "image " << i;
    }
}

}  // namespace
