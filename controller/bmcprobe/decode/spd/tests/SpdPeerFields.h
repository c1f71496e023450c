// The fields that both our views and decode-dimms give for a DDR3 or DDR4
// image, as decode-dimms keys with our values in its spelling.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Spd.h"
#include "SpdImages.h"

namespace spdtest {

typedef std::vector<std::pair<std::string, std::string>> Fields;

template <class V>
void Organisation(Fields& f, const V* v, unsigned short ranks, bool ranksComparable)
{
    f.emplace_back("Module Type", ModuleTypeName(v->_ModuleType()));
    f.emplace_back("Size", std::to_string(v->MemorySize()) + " MB");
    f.emplace_back("Banks x Rows x Columns x Bits",
                   std::to_string(v->NumberOfBanks()) + " x " + std::to_string(v->NumberOfRowAddressBits()) + " x " +
                       std::to_string(v->NumberOfColumnAddressBits()) + " x " + std::to_string(v->_PrimaryBusWidth()));
    if (ranksComparable)
        f.emplace_back("Ranks", std::to_string(ranks));
    f.emplace_back("SDRAM Device Width", std::to_string(v->_SDRAMDeviceWidth()) + " bits");
    f.emplace_back("Primary Bus Width", std::to_string(v->_PrimaryBusWidth()) + " bits");
}

template <class V>
void Identity(Fields& f, const V* v)
{
    f.emplace_back("Part Number", Trimmed(v->sModulePartNumber()));
    f.emplace_back("Manufacturing Date", Week(v->sModuleManufacturingDate()));
    // Positions this table leaves unnamed are not compared.
    if (SPD::IsValid(v->sModuleManufacturer()))
        f.emplace_back("Module Manufacturer", v->sModuleManufacturer());
}

inline Fields PeerFields(unsigned char* image)
{
    Fields f;
    SPD spd;
    spd.UseData(image);
    const unsigned short type = spd.DeviceType();
    if (type != SPD_TYPE_DDR3 && type != SPD_TYPE_DDR4)
        return f;
    f.emplace_back("Fundamental Memory type", type == SPD_TYPE_DDR3 ? "DDR3 SDRAM" : "DDR4 SDRAM");
    f.emplace_back("SPD Revision", spd.sSPDRevision());
    f.emplace_back("Total number of bytes in EEPROM", std::to_string(spd.SPDBytesTotal()));
    f.emplace_back("# of bytes written to SDRAM EEPROM", std::to_string(spd.UtilizedSize()));
    const bool partial = type == SPD_TYPE_DDR3 && (image[0] & 0x80) != 0;
    f.emplace_back(partial ? "EEPROM CRC of bytes 0-116" : "EEPROM CRC of bytes 0-125",
                   CrcVerdict(spd.Checksum(), spd.CalculatedChecksum()));
    if (type == SPD_TYPE_DDR3) {
        const SPD_DDR3* v = reinterpret_cast<const SPD_DDR3*>(image);
        Organisation(f, v, v->_NumberOfRanks(), true);
        f.emplace_back("Minimum Cycle Time (tCK)", Ns(v->SDRAMCycleTime()));
        f.emplace_back("Supported CAS Latencies (tCL)", CasList(v->sSupportedCASLatencies()));
        Identity(f, v);
        return f;
    }
    const SPD_DDR4* v = reinterpret_cast<const SPD_DDR4*>(image);
    f.emplace_back("EEPROM CRC of bytes 128-253",
                   CrcVerdict(spd.ChecksumModuleSpecificSection(), spd.CalculatedChecksumModuleSpecificSection()));
    // decode-dimms counts package ranks; ours are logical ranks (3DS dies included).
    Organisation(f, v, v->NumberOfRanks(), v->SDRAMDeviceType() < 4);
    f.emplace_back("Supported CAS Latencies", CasList(v->sSupportedCASLatencies()));
    const std::pair<const char*, int64_t> kTimings[] = {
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
        f.emplace_back(t.first, Ns(t.second));
    Identity(f, v);
    return f;
}

// The first field that differs, as "key: ours / theirs"; "" when all agree.
inline std::string FirstDifference(const Fields& ours, const std::map<std::string, std::string>& theirs)
{
    for (const auto& kv : ours) {
        auto it = theirs.find(kv.first);
        if (it == theirs.end())
            return kv.first + ": " + kv.second + " / (missing)";
        if (it->second != kv.second)
            return kv.first + ": " + kv.second + " / " + it->second;
    }
    return std::string();
}

}  // namespace spdtest
