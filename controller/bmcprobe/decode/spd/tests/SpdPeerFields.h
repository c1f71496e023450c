// The fields that both our views and decode-dimms give for a DDR3 or DDR4
// image, as decode-dimms keys with our values in its spelling.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Spd.h"
#include "SpdImages.h"

namespace spdtest {

// A vector rather than a map, so that FirstDifference goes through the fields in the order they
// were added.
typedef std::vector<std::pair<std::string, std::string>> Fields;

// A template because the DDR3 and DDR4 views are separate types that share these method names. The
// rank count is passed in since its accessor is named differently in the two, and
// `ranksComparable` set to false leaves the "Ranks" line out.
template <class V>
void Organisation(Fields& f, const V* v, unsigned short ranks, bool ranksComparable)
{
    f.emplace_back("Module Type", ModuleTypeName(v->_ModuleType()));
    f.emplace_back("Size", std::to_string(v->MemorySize()) + " MB");
    // The last factor is the primary bus width, whereas the older types in OldPeerFields use
    // DataWidth() there.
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
    // The part number field is padded with blanks, and the values read from decode-dimms have lost
    // theirs.
    f.emplace_back("Part Number", Trimmed(v->sModulePartNumber()));
    f.emplace_back("Manufacturing Date", Week(v->sModuleManufacturingDate()));
    // Positions this table leaves unnamed are not compared.
    if (SPD::IsValid(v->sModuleManufacturer()))
        f.emplace_back("Module Manufacturer", v->sModuleManufacturer());
}

// The pointer carries no length, so the caller must pass a complete image of its type, such as
// Ddr3Image or Ddr4Image builds. Types other than DDR3 and DDR4 give an empty list, which
// FirstDifference reports as agreement; a caller that expects fields should check for that.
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
    // The range is part of the key, so it has to follow the coverage bit of byte 0: odd seeds of
    // Ddr3Image give 0-116, even ones 0-125. For DDR4 the bit is not looked at.
    const bool partial = type == SPD_TYPE_DDR3 && (image[0] & 0x80) != 0;
    f.emplace_back(partial ? "EEPROM CRC of bytes 0-116" : "EEPROM CRC of bytes 0-125",
                   CrcVerdict(spd.Checksum(), spd.CalculatedChecksum()));
    if (type == SPD_TYPE_DDR3) {
        // The view is laid over the image's own bytes, so the buffer must outlive it.
        const SPD_DDR3* v = reinterpret_cast<const SPD_DDR3*>(image);
        Organisation(f, v, v->_NumberOfRanks(), true);
        f.emplace_back("Minimum Cycle Time (tCK)", Ns(v->SDRAMCycleTime()));
        f.emplace_back("Supported CAS Latencies (tCL)", CasList(v->sSupportedCASLatencies()));
        Identity(f, v);
        return f;
    }
    const SPD_DDR4* v = reinterpret_cast<const SPD_DDR4*>(image);
    // DDR4 has a second CRC for the block from byte 128, so a spoiled image can be good in one
    // verdict and bad in the other.
    f.emplace_back("EEPROM CRC of bytes 128-253",
                   CrcVerdict(spd.ChecksumModuleSpecificSection(), spd.CalculatedChecksumModuleSpecificSection()));
    // decode-dimms counts package ranks; ours are logical ranks (3DS dies included).
    Organisation(f, v, v->NumberOfRanks(), v->SDRAMDeviceType() < 4);
    f.emplace_back("Supported CAS Latencies", CasList(v->sSupportedCASLatencies()));
    // All values are in picoseconds, as Ns expects. The keys must match the tool's spelling to the
    // letter, since a key that differs is reported as missing.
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

// The fields of an SDRAM, DDR or DDR2 image as the facade gives them.
inline Fields OldPeerFields(unsigned char* image)
{
    Fields f;
    SPD spd;
    spd.UseData(image);
    const unsigned short type = spd.DeviceType();
    const char* const kNames[] = {"SDR SDRAM", "DDR SDRAM", "DDR2 SDRAM"};
    // This check guards the index into kNames, which relies on the three type constants following
    // one another in the order of the names.
    if (type < SPD_TYPE_SDRAM || type > SPD_TYPE_DDR2)
        return f;
    // One buffer serves several fields; each emplace_back copies the text into a string before the
    // next snprintf overwrites it.
    char b[64];
    f.emplace_back("Fundamental Memory type", kNames[type - SPD_TYPE_SDRAM]);
    // decode-dimms prints an SDRAM revision byte other than 12h as a number.
    if (type != SPD_TYPE_SDRAM)
        f.emplace_back("SPD Revision", spd.sSPDRevision());
    f.emplace_back("Total number of bytes in EEPROM", std::to_string(spd.SPDBytesTotal()));
    f.emplace_back("# of bytes written to SDRAM EEPROM", std::to_string(spd.UtilizedSize()));
    // These types have a one-byte checksum, shown with two hex digits, so CrcVerdict with its four
    // cannot be used.
    if (spd.Checksum() == spd.CalculatedChecksum())
        snprintf(b, sizeof(b), "OK (0x%02X)", spd.CalculatedChecksum());
    else
        snprintf(b, sizeof(b), "Bad (found 0x%02X, calculated 0x%02X)", spd.Checksum(), spd.CalculatedChecksum());
    f.emplace_back("EEPROM Checksum of bytes 0-62", b);
    f.emplace_back("Size", std::to_string(spd.MemorySize()) + " MB");
    const std::string cas = spd.sSupportedCASLatencies();
    // For "2;2.5;3;" this leaves "2;2.5;3". With an empty list the length wraps to npos and the
    // result is simply empty.
    const std::string listed = cas.substr(0, cas.size() - 1);  // without the last ';'
    // Takes what follows the last remaining ';', or everything when there is a single entry:
    // "2;2.5;3" gives "3". It is the highest latency only because the list runs upwards.
    const std::string maxCas = listed.substr(listed.rfind(';') == std::string::npos ? 0 : listed.rfind(';') + 1);
    // Picoseconds to nanoseconds. %g below drops trailing zeros, so 7500 prints as 7.5 and 10000
    // as 10, while DDR2 always shows two decimals: 3000 prints as 3.00.
    const double ns = spd.SDRAMCycleTime() / 1000.0;
    if (type == SPD_TYPE_SDRAM) {
        f.emplace_back("Number of Row Address Bits", std::to_string(spd.NumberOfRowAddressBits(0)));
        f.emplace_back("Number of Col Address Bits", std::to_string(spd.NumberOfColumnAddressBits(0)));
        f.emplace_back("Number of Module Rows", std::to_string(spd.NumberOfRanks()));
        f.emplace_back("Data Width", std::to_string(spd.DataWidth()));
        f.emplace_back("Number of Device Banks", std::to_string(spd.NumberOfBanks()));
        f.emplace_back("Supported CAS Latencies", CasList(cas));
        // Fixed text, not a decoded value: it holds because OldImage sets byte 16 to 0Fh for this
        // type.
        f.emplace_back("Supported Burst Lengths", "1, 2, 4, 8");
        snprintf(b, sizeof(b), "%g ns at CAS %s", ns, maxCas.c_str());
        f.emplace_back("Cycle Time", b);
    } else {
        f.emplace_back("Banks x Rows x Columns x Bits", std::to_string(spd.NumberOfBanks()) + " x " +
                                                            std::to_string(spd.NumberOfRowAddressBits(0)) + " x " +
                                                            std::to_string(spd.NumberOfColumnAddressBits(0)) + " x " +
                                                            std::to_string(spd.DataWidth()));
        f.emplace_back("Ranks", std::to_string(spd.NumberOfRanks()));
        // The tool's key has the "(tCL)" suffix for DDR2 only, so the key depends on the type.
        f.emplace_back(type == SPD_TYPE_DDR ? "Supported CAS Latencies" : "Supported CAS Latencies (tCL)",
                       CasList(cas));
        if (type == SPD_TYPE_DDR) {
            snprintf(b, sizeof(b), "%g ns at CAS %s", ns, maxCas.c_str());
            f.emplace_back("Minimum Cycle Time", b);
            const unsigned short grade = spd.DDRFrequencyType();
            // A speed grade outside these three gives "?" instead of a module name.
            const char* pc = grade == 266 ? "PC2100" : grade == 333 ? "PC2700" : grade == 400 ? "PC3200" : "?";
            f.emplace_back("Maximum module speed", std::to_string(grade) + " MT/s (" + pc + ")");
        } else {
            snprintf(b, sizeof(b), "%.2f ns at CAS %s (tCK min)", ns, maxCas.c_str());
            f.emplace_back("Minimum Cycle Time", b);
            f.emplace_back("SDRAM Device Width", std::to_string(spd.SDRAMDeviceWidth()) + " bits");
            // Fixed as well, and tied to the 0Ch that OldImage writes for DDR2.
            f.emplace_back("Supported Burst Lengths", "4, 8");
            f.emplace_back("Module Height", spd.sModuleHeigth());
        }
    }
    f.emplace_back("Part Number", Trimmed(spd.sModulePartNumber()));
    unsigned year = 0, week = 0;
    // Read as decimal here, unlike in Week. Both numbers stay zero if the text cannot be parsed,
    // and the week is padded to two digits.
    sscanf(spd.sModuleManufacturingDate(), "%u,%u", &year, &week);
    snprintf(b, sizeof(b), "%u-W%02u", year, week);
    f.emplace_back("Manufacturing Date", b);
    // The serial number is padded to eight hex digits, so leading zero bytes still show.
    snprintf(b, sizeof(b), "0x%08llX", static_cast<unsigned long long>(spd.ModuleSerialNumberX()));
    f.emplace_back("Assembly Serial Number", b);
    // A manufacturer without a valid name is left out, as in Identity, because there is no
    // spelling to compare.
    if (SPD::IsValid(spd.sModuleManufacturer()))
        f.emplace_back("Manufacturer", spd.sModuleManufacturer());
    return f;
}

// The first field that differs, as "key: ours / theirs"; "" when all agree.
inline std::string FirstDifference(const Fields& ours, const std::map<std::string, std::string>& theirs)
{
    for (const auto& kv : ours) {
        // find rather than [], because the map is const and an absent key must be told from an
        // empty value.
        auto it = theirs.find(kv.first);
        if (it == theirs.end())
            return kv.first + ": " + kv.second + " / (missing)";
        if (it->second != kv.second)
            return kv.first + ": " + kv.second + " / " + it->second;
    }
    return std::string();
}

}  // namespace spdtest
