// Fixtures of the data service: the firmware segment E0000-FFFFF with the
// blocks kybdata indexes, and one SMBIOS structure per served type, written
// where the device shim serves them from (ZQ_VAHDATA, ZQ_SMBIOS_RAW).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace kybfix {

// Tests name blocks by physical address and the helpers subtract BASE to get the offset: 0xF0100
// is byte 0x10100 of the vector.
const uint32_t BASE = 0xE0000;
const uint32_t SIZE = 0x20000;

// The caller keeps the whole block inside the segment: at 0xFFFF0 there is room for 16 bytes.
inline void Put(std::vector<uint8_t>& v, uint32_t ulPhys, const std::vector<uint8_t>& b)
{
    memcpy(v.data() + (ulPhys - BASE), b.data(), b.size());
}
inline void PutText(std::vector<uint8_t>& v, uint32_t ulPhys, const std::string& s)
{
    memcpy(v.data() + (ulPhys - BASE), s.data(), s.size());
}
// Sets byte iSum so that the n bytes from ulPhys sum to 0.
inline void Fix(std::vector<uint8_t>& v, uint32_t ulPhys, uint32_t n, uint32_t iSum)
{
    uint8_t* p = v.data() + (ulPhys - BASE);
    // Clearing the byte first keeps its old value out of the sum. If the others come to 0x13, it
    // becomes 0xED and the total wraps to 0. iSum counts from ulPhys and must be below n.
    p[iSum] = 0;
    uint8_t uc = 0;
    for (uint32_t i = 0; i < n; ++i)
        uc = static_cast<uint8_t>(uc + p[i]);
    p[iSum] = static_cast<uint8_t>(-uc);
}

inline std::vector<uint8_t> BiosApi(uint8_t ucVersion)
{
    // Byte 4 states 26, while the index sums only the first 20 bytes. Byte 5 stays 0 for Fix to
    // set, so the block has no valid sum as returned.
    std::vector<uint8_t> b(26, 0);
    b[0] = 'S', b[1] = 'B', b[2] = 'X', b[3] = '\n', b[4] = 26, b[6] = ucVersion;
    return b;
}
inline std::vector<uint8_t> PcLock(uint8_t ucLength, uint8_t ucVersion, uint8_t ucStatus)
{
    // At least 8 bytes, so that b[7] exists even when a test states a shorter length. Byte 4 keeps
    // the stated value unchanged.
    std::vector<uint8_t> b(ucLength < 8 ? 8 : ucLength, 0);
    b[0] = 'C', b[1] = 'C', b[2] = 'X', b[3] = '\n', b[4] = ucLength, b[6] = ucVersion, b[7] = ucStatus;
    return b;
}
inline std::vector<uint8_t> Mp(uint8_t ucUnits, uint8_t ucRevision)
{
    // The block is 16 bytes long whatever ucUnits states, so a test can claim 0 units, or 3 units
    // for 48 bytes.
    std::vector<uint8_t> b(16, 0);
    b[0] = '_', b[1] = 'M', b[2] = 'P', b[3] = '_', b[8] = ucUnits, b[9] = ucRevision;
    return b;
}

// Addresses of the blocks in the standard segment.
const uint32_t BIOSAPI_BAD = 0xF0050, BIOSAPI_1 = 0xF0100, BIOSAPI_2 = 0xF0200;
const uint32_t PCLOCK_1 = 0xF1000, PCLOCK_2 = 0xF1100, PCLOCK_PAST_END = 0xFFFF0;
const uint32_t MP_1 = 0xF2000, MP_ZERO = 0xF2100, MP_2 = 0xF2200;
// All of these lie below 0xF0000, the only half that the text scan searches.
const uint32_t BCPNV_1 = 0xE0100, BCPNV_2 = 0xE0180, NVT = 0xE0200, TVN = 0xE0240, NVE = 0xE0300, EVN = 0xE0310,
               NVD = 0xE0400, DVN = 0xE0420;

// ucFill sets the bytes between the blocks, which lets a test tell two segments apart. Sums do not
// depend on it, because Put overwrites every byte that Fix adds up.
inline std::vector<uint8_t> Segment(uint8_t ucFill = 0)
{
    std::vector<uint8_t> v(SIZE, ucFill);
    Put(v, BIOSAPI_BAD, BiosApi(1));  // wrong sum
    // The first 20 bytes now come to 275, which is 19 modulo 256, so this header is refused. It
    // lies below BIOSAPI_1 to show that the scan goes on past a bad sum.
    v[BIOSAPI_BAD - BASE + 5] = 1;
    Put(v, BIOSAPI_1, BiosApi(2));
    Fix(v, BIOSAPI_1, 20, 5);
    Put(v, BIOSAPI_2, BiosApi(3));
    Fix(v, BIOSAPI_2, 20, 5);
    Put(v, PCLOCK_1, PcLock(16, 3, 1));
    Fix(v, PCLOCK_1, 16, 5);
    Put(v, PCLOCK_2, PcLock(16, 4, 0));
    Fix(v, PCLOCK_2, 16, 5);
    Put(v, PCLOCK_PAST_END, PcLock(8, 1, 0));
    // Offset 0x1FFF0 + 0x20 = 0x20010, beyond the 0x20000 bytes of the copy.
    v[PCLOCK_PAST_END - BASE + 4] = 0x20;  // would end past FFFFF
    Put(v, MP_1, Mp(1, 4));
    Fix(v, MP_1, 16, 10);
    // No Fix here: with 0 units stated there is nothing to sum, and the index must refuse the
    // block for its length.
    Put(v, MP_ZERO, Mp(0, 9));
    Put(v, MP_2, Mp(1, 1));
    Fix(v, MP_2, 16, 10);
    // Two BCP records: the first of length 19, the second of length 24.
    std::vector<uint8_t> bcp(24, 0);
    memcpy(bcp.data(), "BCPNV ", 6);
    bcp[8] = 19, bcp[17] = 0xA5, bcp[18] = 0x5A;
    Put(v, BCPNV_1, bcp);
    bcp[8] = 24, bcp[17] = 0x11, bcp[18] = 0x22;
    Put(v, BCPNV_2, bcp);
    PutText(v, NVT, "$NVT");
    PutText(v, NVT + 4, "token-table");
    PutText(v, TVN, "$TVN");
    PutText(v, NVE, "$NVE");
    PutText(v, EVN, "$EVN");
    PutText(v, NVD, "$NVD");
    PutText(v, DVN, "$DVN");
    return v;
}

// One SMBIOS structure: formatted area (header included) and strings.
inline std::vector<uint8_t> Structure(uint8_t ucType, uint16_t usHandle, const std::vector<uint8_t>& fields,
                                      const std::vector<std::string>& strings)
{
    // The length byte counts header and fields but not the strings, so fields may hold at most 251
    // bytes. The handle goes low byte first.
    std::vector<uint8_t> b = {ucType, static_cast<uint8_t>(4 + fields.size()), static_cast<uint8_t>(usHandle),
                              static_cast<uint8_t>(usHandle >> 8)};
    b.insert(b.end(), fields.begin(), fields.end());
    for (const std::string& s : strings) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    // Each string brings its own NUL and the last push adds the second. Without strings both must
    // be added here, so the structure ends in a double NUL either way.
    if (strings.empty())
        b.push_back(0);
    b.push_back(0);
    return b;
}

inline std::vector<uint8_t> Le32(uint32_t ul)
{
    // Byte order is fixed by the shifts and not by the host: 0x0A002537 becomes 37 25 00 0A.
    return {static_cast<uint8_t>(ul), static_cast<uint8_t>(ul >> 8), static_cast<uint8_t>(ul >> 16),
            static_cast<uint8_t>(ul >> 24)};
}

// The standard structures of the ten served types, by type.
inline std::map<int, std::vector<uint8_t>> Structures(uint32_t ulBoardId = 0x0A002537, uint32_t ulBiosId = 0x00000400)
{
    std::map<int, std::vector<uint8_t>> m;
    // Type 0: vendor 1, version 2, start segment, release date 3, ROM size, characteristics.
    m[0] = Structure(0, 0x0000, {1, 2, 0x00, 0xE0, 3, 0x0F, 0x80, 0, 0, 0, 0, 0, 0, 0},
                     {"Quorvel", "V1.0.0.0 R1.2.0", "03/04/2025"});
    std::vector<uint8_t> t1 = {1, 2, 3, 4};
    t1.resize(4 + 16 + 1 + 2, 0);  // UUID, wake-up type, SKU (0), family
    // Indexes into the fields are 4 lower than offsets in the structure, as Structure adds the
    // header: index 20 here is byte 24.
    t1[16 + 4] = 6;                // wake-up: power switch
    t1[22] = 5;                    // family: string 5 (byte 26 of the structure)
    m[1] = Structure(1, 0x0001, t1, {"Quorvel", "PRIMERGO RX1", "Rev 2", "SN0042", "Server"});
    m[2] = Structure(2, 0x0002, {1, 2, 3, 4, 5, 0x09, 6, 0x03, 0x00, 0x0A, 0},
                     {"Quorvel", "D3641-B1", "WGS01 GS01", "BSN7", "AT1", "Slot 1"});
    m[3] = Structure(3, 0x0003, {1, 0x17, 2, 3, 4, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0},
                     {"Quorvel", "Case 1", "CSN9", "Tag 3"});
    std::vector<uint8_t> f130(16, 0);
    memcpy(f130.data(), "$AMT", 4);
    f130[4] = 1;
    m[130] = Structure(130, 0x0082, f130, {});
    std::vector<uint8_t> f131(0x40 - 4, 0);
    const std::vector<uint8_t> caps = Le32(0x35);
    memcpy(f131.data(), caps.data(), 4);
    memcpy(f131.data() + 0x38 - 4, "vPro", 4);
    m[131] = Structure(131, 0x0083, f131, {});
    std::vector<uint8_t> f176 = {0x02, 0x00};
    const std::vector<uint8_t> board = Le32(ulBoardId);
    // The board id follows the 4-byte header and two field bytes, so its low byte is byte 6 of the
    // structure, which the tests compare.
    f176.insert(f176.end(), board.begin(), board.end());
    f176.resize(12, 0);
    m[176] = Structure(176, 0x00B0, f176, {});
    std::vector<uint8_t> f177 = Le32(ulBiosId);
    const std::vector<uint8_t> low = Le32(0x00000100);
    f177.insert(f177.end(), low.begin(), low.end());
    m[177] = Structure(177, 0x00B1, f177, {});
    m[185] = Structure(185, 0x00B9, {1, 2, 3, 4}, {"Data 185"});
    m[188] = Structure(188, 0x00BC, {0x10, 0x20}, {"Data 188"});
    return m;
}

inline bool FileWrite(const std::string& sPath, const std::vector<uint8_t>& v)
{
    std::ofstream f(sPath, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size()));
    return static_cast<bool>(f);
}

// Writes the segment and the structures below sDir and points the shim's
// nodes at them.
inline bool Install(const std::string& sDir, const std::vector<uint8_t>& segment,
                    const std::map<int, std::vector<uint8_t>>& structures)
{
    const std::string sRaw = sDir + "/raw";
    mkdir(sRaw.c_str(), 0700);
    // A second Install into the same folder must not leave files of the first: a type absent from
    // the map has to be missing on disk too.
    for (int nType : {0, 1, 2, 3, 130, 131, 176, 177, 185, 188})
        unlink((sRaw + "/" + std::to_string(nType) + ".0").c_str());
    bool f = FileWrite(sDir + "/segment.bin", segment);
    for (const auto& s : structures)
        f = f && FileWrite(sRaw + "/" + std::to_string(s.first) + ".0", s.second);
    // The variables are set even when a write failed, so callers must check the result. They
    // change this process alone, which lets forked tests use different data.
    setenv("ZQ_VAHDATA", (sDir + "/segment.bin").c_str(), 1);
    setenv("ZQ_SMBIOS_RAW", sRaw.c_str(), 1);
    return f;
}

}  // namespace kybfix
