// The user-logo header and the logo update.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CSystemDataLogoHeader.h"
#include "ZqTestSupport.h"

namespace {

::testing::Environment* const s_pTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(4));

struct LogoHeaderShape {
    uint8_t ucVersion = 1;
    uint8_t ucLogoType = 0x01;
    uint32_t ulFfsSize = 0;
    uint32_t ulMax = 0x20000;
    uint32_t ulMin = 0x100;
    uint8_t ucRecommended = 0x03;
    uint32_t ulRecommendedMax = 0;
    uint16_t usWidth = 640;
    uint16_t usHeight = 480;
    uint8_t ucPolarity = 1;
    uint32_t ulExtension = 0xA1B2C3D4;  // the version 2 part
};

// The 33 header bytes as the firmware answers them.
zqtest::Bytes LogoHeader(const LogoHeaderShape& s)
{
    zqtest::Bytes b;
    b.push_back(s.ucVersion);
    b.push_back(s.ucVersion == 2 ? 33 : 29);
    b.push_back(s.ucLogoType);
    zqtest::Put32(b, s.ulFfsSize);
    zqtest::Put32(b, 1000);
    zqtest::Put32(b, s.ulMax);
    zqtest::Put32(b, s.ulMin);
    b.push_back(s.ucRecommended);
    zqtest::Put32(b, s.ulRecommendedMax);
    zqtest::Put16(b, s.usWidth);
    zqtest::Put16(b, s.usHeight);
    b.push_back(s.ucPolarity);
    zqtest::Put32(b, s.ulExtension);
    return b;
}

TEST(LogoHeader, CopiesTheSizeOfItsVersion)
{
    for (uint8_t ucVersion : {1, 2, 3}) {
        LogoHeaderShape shape;
        shape.ucVersion = ucVersion;
        const zqtest::Bytes b = LogoHeader(shape);
        CSystemDataLogoHeader h;
        h = b.data();
        const size_t nSize = ucVersion == 2 ? 33 : 29;
        EXPECT_EQ(nSize, h.SizeGet());
        EXPECT_EQ(0, memcmp(b.data(), h.BytesGet(), nSize)) << int(ucVersion);
        EXPECT_EQ(ucVersion == 2 ? 0xA1B2C3D4u : 0u,
                  static_cast<uint32_t>(h.m_Header.aucVersion2[0] | h.m_Header.aucVersion2[1] << 8 |
                                        h.m_Header.aucVersion2[2] << 16 |
                                        static_cast<uint32_t>(h.m_Header.aucVersion2[3]) << 24));
        EXPECT_EQ(640, h.m_Header.usRecommendedMaxResWidth);
        EXPECT_EQ(480, h.m_Header.usRecommendedMaxResHight);
        h.Clear();
        EXPECT_EQ(zqtest::Bytes(33, 0), zqtest::Bytes(h.BytesGet(), h.BytesGet() + 33));
    }
}

TEST(LogoHeader, ClearWriteIgnoreDataByVersion)
{
    LogoHeaderShape shape;
    shape.ulRecommendedMax = 0x10000;
    for (uint8_t ucVersion : {1, 2, 7}) {
        shape.ucVersion = ucVersion;
        const zqtest::Bytes b = LogoHeader(shape);
        CSystemDataLogoHeader h;
        h = b.data();
        h.ClearWriteIgnoreData();
        zqtest::Bytes expected = b;
        std::fill(expected.begin() + 11, expected.begin() + 28, 0);  // limits, types and resolution
        if (ucVersion == 2) {
            std::fill(expected.begin() + 28, expected.begin() + 32, 0);
        } else {
            expected[0] = 1;
            std::fill(expected.begin() + 29, expected.end(), 0);
        }
        EXPECT_EQ(expected, zqtest::Bytes(h.BytesGet(), h.BytesGet() + 33)) << int(ucVersion);
    }
}

TEST(LogoHeader, Texts)
{
    CString cs;
    struct {
        uint8_t ucBits;
        const char* pszText;
    } cases[] = {{0, ""}, {0x01, "BMP"}, {0x03, "BMP|JPG"}, {0x3F, "BMP|JPG|PNG|GIF|PCX|OEM"}, {0x24, "PNG|OEM"},
                 {0xC0, ""}};
    for (const auto& c : cases) {
        EXPECT_STREQ(c.pszText, CSystemDataLogoHeader::LogoType2Str({c.ucBits}, cs)) << int(c.ucBits);
    }
    CSystemDataLogoHeader h;
    LogoHeaderShape shape;
    shape.ucVersion = 2;
    const zqtest::Bytes b = LogoHeader(shape);
    h = b.data();
    const std::string sText = h.ToString(cs);
    size_t at = 0;
    for (const char* pszLine :
         {"ucVersion=2\n", "ucHeaderSize=33\n", "LogoType=0x01 (BMP)\n", "dwLogoFfsSize=0\n", "dwLogoSize=1000\n",
          "dwMaxLogoFfsSize=131072\n", "dwMinLogoFfsSize=256\n", "RecommendedLogoType=0x03 (BMP|JPG)\n",
          "dwRecommendedMaxLogoFfsSize=0\n", "usRecommendedMaxResWidth=640\n", "usRecommendedMaxResHight=480\n",
          "ucFvErasePolarity=0x01\n"}) {
        EXPECT_EQ(at, sText.find(pszLine, at)) << pszLine << sText;
        at += strlen(pszLine);
    }
    EXPECT_EQ(sText.size(), at);
}

}  // namespace
