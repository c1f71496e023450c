// The module object in the tests, with a running system's flash information
// scanned straight into its hardware object, and the package descriptions the
// module reads.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BiosFixture.h"
#include "CBupInfo.h"
#include "CFwBlobBuilder.h"
#include "COvk0021ModuleExt.h"
#include "ZqBupFixture.h"

namespace ovk21test {

// The board of the fixture images: id 0xD3A1, variant 'B' 'A'.
const uint32_t kFixtureBoard = 0x0D3A1;
// 'B' is the high byte of the number, and U32 puts the low byte first, so the flash information
// holds 41 42 00 00, the same bytes the host test sets for tag 2.
const uint32_t kFixtureVariant = 0x4241;
// The system's board id of SMBIOS type 176 (OMF digits): its BIOS files begin with "D3641".
const uint32_t kOmfBoard = 0x00003641;

// Low byte first, whatever the byte order of the build machine: 0x20000 becomes 00 00 02 00.
inline std::vector<uint8_t> U32(uint32_t ul)
{
    return {static_cast<uint8_t>(ul), static_cast<uint8_t>(ul >> 8), static_cast<uint8_t>(ul >> 16),
            static_cast<uint8_t>(ul >> 24)};
}

// Flash information of a running system; the fixture's BIOS id is 01020304050607.
inline fwsim::CFwBlobBuilder Running(const std::string& sBiosId = "01020304050607", uint32_t ulBoard = kFixtureBoard,
                                     uint32_t ulVariant = kFixtureVariant)
{
    fwsim::CFwBlobBuilder b;
    // Tag 38 goes in twice, as two entries of the same tag. The builder is returned by value, so a
    // test can append more tags to it, as the rows with tag 35 do.
    b.Add(1, U32(ulBoard)).Add(2, U32(ulVariant)).AddHex(3, sBiosId).Add(7, U32(0x20000));
    b.AddHex(37, "01").AddHex(38, "0100").AddHex(38, "0201");
    return b;
}

// The defaults describe a package that fits Running() and the product name set by System(), so a
// test changes only the field it is about.
struct Description {
    std::string sProductName = "PRIMERGO RX1";
    std::vector<std::string> files = {"D3641-B1.UPD"};
    bool fBinary = true;
    zqbios::Bytes binary = zqbios::SmallImage(zqbios::BiosRecipe());
    std::vector<std::pair<std::string, std::string>> extra;

    std::string Text() const
    {
        CBupInfo info;
        const std::string sEmpty = "<bupinfo></bupinfo>";
        // Nonzero is a failed load. The empty text it leads to makes Check() report a test
        // failure.
        if (info.BufferLoadFrom(sEmpty.c_str(), static_cast<uint32_t>(sEmpty.size())) != 0)
            return "";
        auto add = [&info](const std::string& sName, const std::string& sValue) {
            info.TokenAdd("bupinfo", 0, sName.c_str(), sValue.c_str(), nullptr);
        };
        add("manufacturer", "Quorvel");
        add("systemid", "D3A1-B");
        if (!sProductName.empty())
            add("productname", sProductName);
        add("biosid", "V1.2.3.4 R5.6.7");
        add("packtype", "ROMSTRIDE_320_ARCHIVE");
        for (const auto& e : extra)
            add(e.first, e.second);
        for (const std::string& s : files)
            add("file", s);
        if (fBinary) {
            // The token has to exist before its content can be set by path, so it is added empty
            // first. With fBinary false the description has no such token at all.
            add("binary", "");
            info.TokenContentSetAsBin("bupinfo\\binary", 0, binary.data(), static_cast<uint32_t>(binary.size()));
        }
        return zqtest::BupInfoText(info);
    }
};

class ModuleTest : public ::testing::Test {
public:
    void SetUp() override { System(Running()); }
    // May be called again within a test to change the running system. The cleanup comes first so
    // that the new scan does not start on the entries of the previous one. A failing ASSERT leaves
    // only this method, and the calling test goes on.
    void System(const fwsim::CFwBlobBuilder& b)
    {
        zqbios::Bytes blob = b.Build();
        m_module.m_hw.m_TyxoUefiFlashInfo.cleanup();
        ASSERT_TRUE(m_module.m_hw.m_TyxoUefiFlashInfo.Scan(blob.data(), static_cast<uint32_t>(blob.size())));
        // Nothing reads SMBIOS here, so both values are set by hand. They match the "D3641" file
        // name and the product name of a default Description.
        m_module.m_hw.dwBoardId = kOmfBoard;
        m_module.m_hw.m_csProductName = "PRIMERGO RX1";
    }
    uint32_t Check(const Description& d, COvkBupInfo& info)
    {
        std::string s = d.Text();
        EXPECT_FALSE(s.empty());
        // The module takes a writable buffer, hence the local copy of the text. The size leaves
        // out the terminating null.
        return m_module.OVK_CheckBupInfo(reinterpret_cast<uint8_t*>(&s[0]), static_cast<uint32_t>(s.size()), info);
    }
    uint32_t List(const Description& d, COvkListBupInfo& info)
    {
        std::string s = d.Text();
        return m_module.OVK_ListBupInfo(reinterpret_cast<uint8_t*>(&s[0]), static_cast<uint32_t>(s.size()), info);
    }

    // New for each test, but kept between the Check() calls of one test, so flags, file list and
    // BIOS id carry over.
    COvk0021ModuleExt m_module;
};

}  // namespace ovk21test
