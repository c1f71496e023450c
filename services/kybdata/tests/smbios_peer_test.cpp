// The fixture SMBIOS structures decode alike in CCSmBios and in dmidecode,
// which reads them from a dump wrapped around them (SMBIOS 3.0 entry point,
// table at offset 0x20).
#include <gtest/gtest.h>

#include <sstream>

#include "CCSmBios.h"
#include "KybDataFixture.h"
#include "ZqProgram.h"
#include "ZqTempDir.h"

namespace {

// Holds one structure as dmidecode printed it. The -1 defaults lie outside the 0 to 255 range of
// the header's one-byte type and length.
struct Decoded {
    int nType = -1;
    int nLength = -1;
    std::vector<uint8_t> formatted;
    std::vector<std::string> strings;
};

// Splits on whitespace, so leading tabs do no harm: "01 1B" gives 0x01 and 0x1B, and an empty line
// gives no bytes. A token that does not start as a hex number makes std::stoul throw.
std::vector<uint8_t> Hex(const std::string& sLine)
{
    std::vector<uint8_t> v;
    std::istringstream in(sLine);
    std::string s;
    while (in >> s)
        v.push_back(static_cast<uint8_t>(std::stoul(s, nullptr, 16)));
    return v;
}

// Strips leading tabs only. Spaces stay, because they may belong to a string that is compared
// exactly.
std::string Trim(const std::string& s)
{
    const size_t n = s.find_first_not_of('\t');
    return n == std::string::npos ? "" : s.substr(n);
}

// dmidecode -u: per handle the raw formatted area and each string (a hex line, then the text).
std::map<int, Decoded> DmidecodeRead(const std::string& sOutput)
{
    std::map<int, Decoded> m;
    std::istringstream in(sOutput);
    std::string sLine;
    // Stays null until the first handle line, so whatever dmidecode prints before it is dropped.
    Decoded* p = nullptr;
    enum { NONE, DATA, STRINGS } eIn = NONE;
    bool fHexNext = true;
    while (std::getline(in, sLine)) {
        unsigned uHandle = 0;
        int nType = 0, nLength = 0;
        // All three conversions must succeed for a line to open a structure: "Handle 0x0100, DMI
        // type 1, 27 bytes" gives 256, 1 and 27.
        if (sscanf(sLine.c_str(), "Handle 0x%x, DMI type %d, %d bytes", &uHandle, &nType, &nLength) == 3) {
            p = &m[static_cast<int>(uHandle)];
            p->nType = nType;
            p->nLength = nLength;
            eIn = NONE;
        } else if (p == nullptr || sLine.empty()) {
            eIn = NONE;
        } else if (Trim(sLine) == "Header and Data:") {
            eIn = DATA;
        } else if (Trim(sLine) == "Strings:") {
            eIn = STRINGS;
            fHexNext = true;
        } else if (eIn == DATA) {
            const auto v = Hex(sLine);
            p->formatted.insert(p->formatted.end(), v.begin(), v.end());
        } else if (eIn == STRINGS) {
            if (!fHexNext)
                p->strings.push_back(Trim(sLine));
            fHexNext = !fHexNext;
        }
    }
    return m;
}

TEST(SmBiosPeer, FixtureStructuresDecodeAlikeInDmidecode)
{
    if (access("/usr/sbin/dmidecode", X_OK) != 0)
        GTEST_SKIP() << "dmidecode is not installed";
    std::vector<uint8_t> table;
    for (const auto& s : kybfix::Structures())
        table.insert(table.end(), s.second.begin(), s.second.end());
    // Type 127 is the SMBIOS end-of-table structure. It goes into the table but is not among the
    // structures compared below.
    const std::vector<uint8_t> end = kybfix::Structure(127, 0xFFFF, {}, {});
    table.insert(table.end(), end.begin(), end.end());

    std::vector<uint8_t> dump(0x20, 0);
    // Byte 5, the checksum, stays 0 here because the sum below must run over the finished entry
    // point. Byte 6 is its length, 0x18; the rest of the 0x20 bytes is padding.
    const uint8_t ep[] = {'_', 'S', 'M', '3', '_', 0, 0x18, 3, 0, 0, 1, 0};
    memcpy(dump.data(), ep, sizeof(ep));
    const uint32_t ulTable = static_cast<uint32_t>(table.size());
    memcpy(dump.data() + 12, &ulTable, 4);
    const uint64_t ullAddress = 0x20;
    memcpy(dump.data() + 16, &ullAddress, 8);
    uint8_t ucSum = 0;
    for (size_t i = 0; i < 0x18; ++i)
        ucSum = static_cast<uint8_t>(ucSum + dump[i]);
    // Makes the 0x18 bytes add up to 0 modulo 256: a sum of 0x5A gives 0xA6.
    dump[5] = static_cast<uint8_t>(-ucSum);
    // The dump is exactly 0x20 bytes long at this point, so the table lands at the address written
    // above.
    dump.insert(dump.end(), table.begin(), table.end());

    zqtest::TempDir dir("smbiospeer");
    ASSERT_TRUE(kybfix::FileWrite(dir / "dump.bin", dump));
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::CAPTURE;
    const auto r = zqtest::ProgramExec({"/usr/sbin/dmidecode", "--from-dump", dir / "dump.bin", "-u"}, o);
    ASSERT_EQ(0, r.iExit);
    const auto peer = DmidecodeRead(r.sOutput);

    CCSmBios smbios;
    uint8_t* pucCopy = new uint8_t[table.size()];
    memcpy(pucCopy, table.data(), table.size());
    ASSERT_TRUE(smbios.Attach(pucCopy, static_cast<uint32_t>(table.size())));
    int nCompared = 0;
    for (const auto& s : kybfix::Structures()) {
        // The handle is little-endian in header bytes 2 and 3: 0x00, 0x01 gives 0x0100.
        const uint16_t usHandle = static_cast<uint16_t>(s.second[2] | s.second[3] << 8);
        CCSmBiosItem item;
        ASSERT_TRUE(smbios.FindHandle(usHandle, item)) << s.first;
        const auto it = peer.find(usHandle);
        ASSERT_NE(peer.end(), it) << "dmidecode lists handle " << usHandle;
        const Decoded& d = it->second;
        EXPECT_EQ(d.nType, item.HeaderGet()->Type) << s.first;
        EXPECT_EQ(d.nLength, item.HeaderGet()->Length) << s.first;
        EXPECT_EQ(d.formatted, std::vector<uint8_t>(item.DataGet(), item.DataGet() + item.HeaderGet()->Length))
            << s.first;
        ASSERT_EQ(d.strings.size(), static_cast<size_t>(item.StringCountGet())) << s.first;
        // SMBIOS numbers strings from 1, hence i + 1. The assertion above keeps both sides in
        // range.
        for (size_t i = 0; i < d.strings.size(); ++i)
            EXPECT_EQ(d.strings[i], item.GetString(static_cast<int>(i + 1))) << s.first << " string " << i + 1;
        ++nCompared;
    }
    // Keeps the test from passing when the fixture list is empty or has shrunk; adding a structure
    // there means changing this count.
    EXPECT_EQ(10, nCompared);
}

}  // namespace
