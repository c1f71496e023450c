// The user-logo header and the logo update.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "CEfiOpAmiEfiLogoFfs.h"
#include "CSystemDataLogoHeader.h"
#include "Ovk1000SimModule.h"
#include "ZqProgram.h"
#include "ZqTestSupport.h"

namespace {

::testing::Environment* const s_pLogoTrace = ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(4));

// Values for a header, with defaults that admit a small BMP or JPG. Tests change single members
// and build the bytes with LogoHeader.
struct LogoHeaderShape {
    uint8_t ucVersion = 1;
    uint8_t ucLogoType = 0x01;
    uint32_t ulFfsSize = 0;
    uint32_t ulMax = 0x20000;
    uint32_t ulMin = 0x100;
    uint8_t ucRecommended = 0x03;
    // Zero means that no recommended limit applies, as the first row of the size limit test shows.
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
    // Only version 2 announces 33 bytes; any other version announces 29. All 33 are written
    // regardless, so a reader that copies too much picks up the extension and is noticed.
    b.push_back(s.ucVersion == 2 ? 33 : 29);
    b.push_back(s.ucLogoType);
    zqtest::Put32(b, s.ulFfsSize);
    zqtest::Put32(b, 1000);
    // The limits start at offset 11 and, with the recommended type and the resolution, run up to
    // offset 27. The polarity is byte 28 and the extension bytes 29 to 32. Tests below rely on
    // these offsets.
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
        // The assignment gets a bare pointer, so the version byte alone decides how much is read.
        // A version 2 source must hold 33 bytes; version 3 is treated like version 1.
        h = b.data();
        const size_t nSize = ucVersion == 2 ? 33 : 29;
        EXPECT_EQ(nSize, h.SizeGet());
        EXPECT_EQ(0, memcmp(b.data(), h.BytesGet(), nSize)) << int(ucVersion);
        // Puts the four bytes together from the lowest up. For the other versions they must be
        // zero although the source bytes are not. The last byte is widened before the shift
        // because 0xA1 shifted by 24 does not fit a signed int.
        EXPECT_EQ(ucVersion == 2 ? 0xA1B2C3D4u : 0u,
                  static_cast<uint32_t>(h.m_Header.aucVersion2[0] | h.m_Header.aucVersion2[1] << 8 |
                                        h.m_Header.aucVersion2[2] << 16 |
                                        static_cast<uint32_t>(h.m_Header.aucVersion2[3]) << 24));
        EXPECT_EQ(640, static_cast<int>(h.m_Header.usRecommendedMaxResWidth));
        EXPECT_EQ(480, static_cast<int>(h.m_Header.usRecommendedMaxResHight));
        h.Clear();
        // All 33 bytes are readable whatever the version, and Clear empties the whole of them.
        EXPECT_EQ(zqtest::Bytes(33, 0), zqtest::Bytes(h.BytesGet(), h.BytesGet() + 33));
    }
}

TEST(LogoHeader, ClearWriteIgnoreDataByVersion)
{
    LogoHeaderShape shape;
    // Set to a value other than zero so that its clearing can be seen.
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
            // An unknown version such as 7 is turned into 1. The bytes from 29 on are zero because
            // the assignment did not copy them.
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
    // Position where the next line has to start. Since every line must be found exactly there and
    // the end must equal the text size, extra, absent or reordered lines all fail.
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

// A 24-bit bitmap; a negative height is a top-down one.
zqtest::Bytes Bmp(int32_t nWidth, int32_t nHeight)
{
    // Rows are padded to a multiple of four bytes. A width of 65 needs 195 bytes of pixels: (1560
    // + 31) / 32 is 49, times 4 gives 196.
    const uint32_t ulRow = (static_cast<uint32_t>(nWidth) * 24 + 31) / 32 * 4;
    const uint32_t ulImage = ulRow * static_cast<uint32_t>(nHeight < 0 ? -nHeight : nHeight);
    zqtest::Bytes b;
    zqtest::Put16(b, 0x4D42);
    // The pixels start after 54 bytes, the 14 of the file header and the 40 of the information
    // header.
    zqtest::Put32(b, 54 + ulImage);
    zqtest::Put32(b, 0);
    zqtest::Put32(b, 54);
    zqtest::Put32(b, 40);
    zqtest::Put32(b, static_cast<uint32_t>(nWidth));
    // A negative height is stored as its two's complement, while the image size above uses its
    // magnitude.
    zqtest::Put32(b, static_cast<uint32_t>(nHeight));
    zqtest::Put16(b, 1);
    zqtest::Put16(b, 24);
    zqtest::Put32(b, 0);
    zqtest::Put32(b, ulImage);
    zqtest::Put32(b, 2835);
    zqtest::Put32(b, 2835);
    zqtest::Put32(b, 0);
    zqtest::Put32(b, 0);
    for (uint32_t i = 0; i < ulImage; ++i) {
        // A pattern that does not simply repeat every 256 bytes, so a shifted or lost piece shows
        // up when pictures are compared.
        b.push_back(static_cast<uint8_t>(i * 7 + i / 97));
    }
    return b;
}

// Store file of the simulator for the item number that SetUp configures; the two must agree.
const char kItemStore[] = "sysdata_00000203.bin";

// Fixture that runs the logo update against a simulated firmware item. Item puts a header and an
// old logo in the store, Picture and Jpeg create source files, Update runs the module, and ItemNow
// and Disassembled show what the firmware holds afterwards.
class LogoUpdate : public ovktest::SimModuleTest {
protected:
    void SetUp() override
    {
        // The base class prepares the simulator and the module, so it has to run before anything
        // is set on them.
        SimModuleTest::SetUp();
        m_sim.Set("sysdata.item.0x00000203 0 1048576 general");
        Install();
        m_shape.usWidth = 64;
        m_shape.usHeight = 48;
        Item(m_shape);
    }
    // The firmware's item: the header and an old logo.
    void Item(const LogoHeaderShape& shape)
    {
        // Kept as a member so that a test can compare the store with it later and prove that a
        // refused update changed nothing.
        m_item = LogoHeader(shape);
        m_item.resize(shape.ucVersion == 2 ? 33 : 29);
        m_item.insert(m_item.end(), 100, 0x5C);
        ASSERT_TRUE(StoreWrite(kItemStore, m_item));
    }
    void Picture(const std::string& sName, const zqtest::Bytes& data)
    {
        ASSERT_TRUE(zqtest::WriteFile(m_pictures / sName, data));
    }
    // Always writes logo.jpg in the picture directory and replaces an earlier one, so several
    // tests refer to the file by name instead of using the returned path.
    std::string Jpeg(int nWidth, int nHeight)
    {
        const std::string sPpm = m_pictures / "in.ppm";
        {
            // The inner block closes the stream, so the pixels are on disk before cjpeg reads the
            // file.
            std::ofstream f(sPpm, std::ios::binary);
            f << "P6\n" << nWidth << " " << nHeight << "\n255\n";
            for (int i = 0; i < nWidth * nHeight * 3; ++i) {
                f << static_cast<char>(i * 5);
            }
        }
        const std::string sJpg = m_pictures / "logo.jpg";
        EXPECT_EQ(0, zqtest::ProgramRun({"cjpeg", "-quality", "80", "-outfile", sJpg, sPpm}))
            << "cjpeg (libjpeg-turbo-progs) is needed";
        return sJpg;
    }
    ovktest::CRunResult Update(const std::string& sName)
    {
        // The record is made new for each run, so status texts of an earlier run cannot be
        // mistaken for this one's. The picture name and its directory are passed separately.
        m_rec = COvk2UpdateLogoInfo();
        m_rec.m_sLogoFileName = sName;
        m_rec.m_sSourcePath = m_pictures.Path();
        return Run<COvk2UpdateLogoInfo>(m_rec, [this](COvk2UpdateLogoInfo& r) { return m_module.OVK_DoUpdateLogo(r); });
    }
    zqtest::Bytes ItemNow() const { return zqtest::FileBytes(Store(kItemStore)); }
    // The picture and the name that the FFS behind the 29 header bytes carries.
    static bool Disassembled(const zqtest::Bytes& item, zqtest::Bytes& picture, std::string& sName,
                             size_t nHeader = 29, uint32_t ulVolumeAttributes = 0x0004FEFF)
    {
        // Rejects an item with nothing behind the header, which also keeps the size subtraction
        // below from wrapping around.
        if (item.size() <= nHeader) {
            return false;
        }
        CStoreObjMem som;
        som.CopyFrom(item.data() + nHeader, item.size() - nHeader);
        CEfiOpAmiEfiLogoFfs ffs;
        // The two calls report success differently, the scan with 0 and Disassemble with true.
        if (ffs.FileScanOutsideOfAVolume(som, ulVolumeAttributes) != 0 || !ffs.Disassemble()) {
            return false;
        }
        CStoreObjMem out;
        ffs.GetImage(out);
        // The picture is copied out because the local store object ends with this function.
        picture.assign(out.BaseAddressGet(), out.BaseAddressGet() + out.SizeGet());
        sName = static_cast<const char*>(ffs.m_csName);
        return true;
    }

    LogoHeaderShape m_shape;
    zqtest::Bytes m_item;
    zqtest::TempDir m_pictures{"pictures"};
    COvk2UpdateLogoInfo m_rec;
};

TEST_F(LogoUpdate, BitmapBecomesTheNewItem)
{
    // The height equals the limit of 48 rows but is negative, so an accepted top-down bitmap shows
    // that the sign does not matter.
    const zqtest::Bytes bmp = Bmp(64, -48);
    Picture("logo.bmp", bmp);
    const ovktest::CRunResult r = Update("logo.bmp");
    ASSERT_EQ(0u, r.ulStatus) << m_rec.m_sStatusInfo;
    // The full course of a successful update. The test with the short item shows the early end,
    // where the sequence stops at 4.
    EXPECT_EQ((std::vector<int>{1, 3, 4, 5, 6, 7, 10000}), r.sequence);
    EXPECT_EQ(std::vector<std::string>{"logo.bmp"}, r.requests);
    EXPECT_EQ("Restoring system configuration data completed", m_rec.m_sPartInfo);
    EXPECT_EQ(100u, m_rec.m_ulProgress);
    EXPECT_EQ("", m_rec.m_sNextFile);

    const zqtest::Bytes item = ItemNow();
    zqtest::Bytes picture;
    std::string sName;
    ASSERT_TRUE(Disassembled(item, picture, sName));
    EXPECT_EQ(bmp, picture);
    EXPECT_EQ("logo.bmp", sName);
    // the header as the firmware takes it: limits cleared, the new logo's type and sizes
    CSystemDataLogoHeader h;
    zqtest::Bytes head(item.begin(), item.begin() + 29);
    // Padded to the full 33 bytes before it is assigned, though version 1 reads only the first 29.
    head.resize(33, 0);
    h = head.data();
    EXPECT_EQ(1, static_cast<int>(h.m_Header.ucVersion));
    EXPECT_EQ(SYSTEM_DATA_LOGO_TYPE_BMP, static_cast<int>(h.m_Header.LogoType.ucBits));
    // The logo size is that of the picture file alone, here 54 + 192 * 48 = 9270 bytes. The FFS
    // size counts everything behind the header and is therefore larger.
    EXPECT_EQ(bmp.size(), static_cast<uint32_t>(h.m_Header.dwLogoSize));
    EXPECT_EQ(item.size() - 29, static_cast<uint32_t>(h.m_Header.dwLogoFfsSize));
    // The firmware's limits are cleared in the header that is sent back. A later update that
    // should meet limits therefore needs a fresh item first.
    EXPECT_EQ(0u, static_cast<uint32_t>(h.m_Header.dwMaxLogoFfsSize));
    EXPECT_EQ(0, static_cast<int>(h.m_Header.usRecommendedMaxResWidth));
    EXPECT_EQ(1, static_cast<int>(h.m_Header.ucFvErasePolarity));
}

TEST_F(LogoUpdate, VersionTwoHeaderAndJpeg)
{
    m_shape.ucVersion = 2;
    Item(m_shape);
    Jpeg(64, 48);
    const zqtest::Bytes jpg = zqtest::FileBytes(m_pictures / "logo.jpg");
    const ovktest::CRunResult r = Update("logo.jpg");
    ASSERT_EQ(0u, r.ulStatus) << m_rec.m_sStatusInfo;
    const zqtest::Bytes item = ItemNow();
    EXPECT_EQ(2, item[0]);
    zqtest::Bytes picture;
    std::string sName;
    ASSERT_TRUE(Disassembled(item, picture, sName)) << "the FFS file starts at 29 in both versions";
    EXPECT_EQ(jpg, picture);
    // Byte 2 of the item is the logo type, which follows the new picture and not the old header.
    EXPECT_EQ(SYSTEM_DATA_LOGO_TYPE_JPG, static_cast<int>(item[2]));
    // version 2 clears bytes 28 to 31 as well
    EXPECT_EQ(zqtest::Bytes(1, 0), zqtest::Bytes(item.begin() + 28, item.begin() + 29));
}

TEST_F(LogoUpdate, RefusedPicturesLeaveTheItem)
{
    // A valid bitmap, but its extension does not fit the content, so it is refused as a wrong
    // format.
    Picture("logo.jpeg", Bmp(8, 8));
    Picture("wide.bmp", Bmp(65, 48));
    Picture("high.bmp", Bmp(64, -49));
    // Exactly at both limits, which are inclusive. It is refused below only for its type, and the
    // last lines of this test accept it.
    Picture("exact.bmp", Bmp(64, 48));
    // a JPEG under a bitmap's name is not tried as a JPEG
    Picture("fake.BMP", zqtest::FileBytes(Jpeg(16, 16)));
    // The file logo.jpg in these rows was left by the Jpeg call above. A file that does not exist
    // gets the same text as one in the wrong format.
    struct {
        const char* pszFile;
        uint8_t ucRecommended;
        uint32_t ulStatus;
        const char* pszStatusInfo;
    } cases[] = {
        {"logo.jpeg", 0x03, 0xE0050000, "Wrong image format"},
        {"fake.BMP", 0x03, 0xE0050000, "Wrong image format"},
        {"wide.bmp", 0x03, 0xE0050000, "BMP exceeds recommendet pixel size"},
        {"high.bmp", 0x03, 0xE0050000, "BMP exceeds recommendet pixel size"},
        {"exact.bmp", 0x02, 0xE0050000, "BMP is not RecommendedLogoType"},
        {"logo.jpg", 0x01, 0xE0050000, "JPG is not RecommendedLogoType"},
        {"missing.bmp", 0x03, 0xE0050000, "Wrong image format"},
    };
    for (const auto& c : cases) {
        // 0x03 recommends both BMP and JPG, 0x02 only JPG and 0x01 only BMP. The item is written
        // anew for each row so that the comparison with m_item starts from a known state.
        m_shape.ucRecommended = c.ucRecommended;
        Item(m_shape);
        const ovktest::CRunResult r = Update(c.pszFile);
        EXPECT_EQ(c.ulStatus, r.ulStatus) << c.pszFile;
        EXPECT_EQ(c.pszStatusInfo, m_rec.m_sStatusInfo) << c.pszFile;
        EXPECT_EQ(m_item, ItemNow()) << c.pszFile;
    }
    // The counterpart to the refusal with 0x02: the same file passes once its type is recommended.
    m_shape.ucRecommended = 0x01;
    Item(m_shape);
    EXPECT_EQ(0u, Update("exact.bmp").ulStatus) << m_rec.m_sStatusInfo;
}

TEST_F(LogoUpdate, SizeLimitsOfTheFfsFile)
{
    Picture("logo.bmp", Bmp(64, 48));
    // Wide limits let the first run succeed and reveal the size of the FFS file, from which the
    // rows below take their exact bounds. The size stays the same as long as the picture and its
    // name do.
    m_shape.ulMin = 0;
    m_shape.ulMax = 0x100000;
    Item(m_shape);
    ASSERT_EQ(0u, Update("logo.bmp").ulStatus) << m_rec.m_sStatusInfo;
    const uint32_t ulFfs = static_cast<uint32_t>(ItemNow().size() - 29);

    struct {
        uint32_t ulMin, ulMax, ulRecommendedMax;
        uint32_t ulStatus;
        const char* pszStatusInfo;
    } cases[] = {
        {ulFfs, ulFfs, 0, 0, ""},
        {0, ulFfs - 1, 0, 0xE0050000, "created FFS file exceeds limits"},
        {ulFfs + 1, 0x100000, 0, 0xE0050000, "created FFS file exceeds limits"},
        {0, 0x100000, ulFfs - 1, 0xE0050000, "Resulting FFS file becomes to big"},
        {0, 0x100000, ulFfs, 0, ""},
    };
    for (const auto& c : cases) {
        m_shape.ulMin = c.ulMin;
        m_shape.ulMax = c.ulMax;
        m_shape.ulRecommendedMax = c.ulRecommendedMax;
        // Brings back the old logo and the limits, because a successful row has replaced both.
        Item(m_shape);
        const ovktest::CRunResult r = Update("logo.bmp");
        EXPECT_EQ(c.ulStatus, r.ulStatus) << c.ulMin << " " << c.ulMax << " " << c.ulRecommendedMax;
        EXPECT_EQ(c.pszStatusInfo, m_rec.m_sStatusInfo);
        // The item must change exactly when the status is 0.
        EXPECT_EQ(c.ulStatus == 0, m_item != ItemNow());
    }
}

TEST_F(LogoUpdate, FirmwareWithALogoHeaderChecksAndKeepsTheFile)
{
    const zqtest::Bytes bmp = Bmp(40, 30);
    Picture("logo.bmp", bmp);
    struct {
        int nVersion;
        int nPolarity;
    } cases[] = {{1, 1}, {1, 0}, {2, 1}, {2, 0}};
    for (const auto& c : cases) {
        // Lets the simulated firmware provide its own logo header, in either version and with
        // either erase polarity, in place of the header kept in the stored item.
        m_sim.Set("logo.header " + std::to_string(c.nVersion));
        m_sim.Set("logo.polarity " + std::to_string(c.nPolarity));
        const ovktest::CRunResult r = Update("logo.bmp");
        ASSERT_EQ(0u, r.ulStatus) << c.nVersion << "/" << c.nPolarity << ": " << m_rec.m_sStatusInfo;
        uint8_t* pData = nullptr;
        uint32_t ulSize = 0;
        ASSERT_TRUE(m_module.m_hw.GetUserLogoImage(pData, ulSize));
        const zqtest::Bytes item(pData, pData + ulSize);
        // The module hands over an array that the caller has to release, so the bytes are copied
        // first.
        delete[] pData;
        zqtest::Bytes picture;
        std::string sName;
        // The two attribute values differ only in bit 0x0800, the erase polarity of a firmware
        // volume. The header length of 33 or 29 follows the version.
        EXPECT_TRUE(Disassembled(item, picture, sName, c.nVersion == 2 ? 33 : 29,
                                 c.nPolarity ? 0x0004FEFF : 0x0004F6FF))
            << c.nVersion << "/" << c.nPolarity;
        EXPECT_EQ(bmp, picture);
    }
}

TEST_F(LogoUpdate, FirmwareAnswersAndRefusals)
{
    Picture("logo.bmp", Bmp(16, 16));
    // an item shorter than the longer header
    zqtest::Bytes shortItem = LogoHeader(m_shape);
    // 32 bytes would hold a version 1 header of 29, but the module asks for room for the longer
    // 33-byte form whatever the version says.
    shortItem.resize(32);
    ASSERT_TRUE(StoreWrite(kItemStore, shortItem));
    ovktest::CRunResult r = Update("logo.bmp");
    EXPECT_EQ(0xE0020000u, r.ulStatus);
    // The run ends while still at 4, before the picture is taken into a new item.
    EXPECT_EQ((std::vector<int>{1, 3, 4, 4}), r.sequence);
    EXPECT_EQ("Unexpected size of user logo data", m_rec.m_sStatusInfo);

    // the firmware refuses the new item: it is larger than the item may be
    Item(m_shape);
    // A maximum of 200 bytes holds the old item of 129. The new one cannot fit, since the 16 by 16
    // bitmap alone has 54 + 48 * 16 = 822 bytes.
    m_sim.Set("sysdata.item.0x00000203 0 200 general");
    r = Update("logo.bmp");
    // Trouble with the firmware's item gives 0xE0020000, while an unsuitable picture gives
    // 0xE0050000.
    EXPECT_EQ(0xE0020000u, r.ulStatus);
    EXPECT_EQ("SetUserLogoImage failed", m_rec.m_sStatusInfo);
    EXPECT_EQ(m_item, ItemNow());
}

TEST_F(LogoUpdate, ReadLogoReplacesAPlantedLinkWithoutFollowingIt)
{
    const zqtest::Bytes bmp = Bmp(16, 16);
    Picture("logo.bmp", bmp);
    ASSERT_EQ(0u, Update("logo.bmp").ulStatus);
    zqtest::Bytes item = ItemNow();
    zqtest::TempDir temp("logotemp");
    m_module.m_csTempDir = temp.Path().c_str();
    const std::string sVictim = temp / "victim";
    ASSERT_TRUE(zqtest::WriteFile(sVictim, "keep"));
    // The link has the very name that ReadLogo uses for a bitmap, and it points at a file whose
    // content must survive.
    ASSERT_EQ(0, symlink(sVictim.c_str(), (temp / "Logo.current.bmp").c_str()));

    // ReadLogo expects the FFS file itself, so the 29 header bytes are skipped.
    EXPECT_TRUE(m_module.ReadLogo(item.data() + 29, item.size() - 29));
    struct stat st;
    // lstat looks at the name itself. A plain stat would follow a link that was still there and
    // report the regular file behind it.
    ASSERT_EQ(0, lstat((temp / "Logo.current.bmp").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(bmp, zqtest::FileBytes(temp / "Logo.current.bmp"));
    // Writing through the link would have replaced this text with the bitmap.
    EXPECT_EQ("keep", zqtest::FileText(sVictim));

    // a JPEG picture gets the other name; data that are no FFS file give false
    Jpeg(8, 8);
    // The first update left a header without limits or recommended types, so a full one is stored
    // before the JPEG is sent.
    Item(m_shape);
    ASSERT_EQ(0u, Update("logo.jpg").ulStatus) << m_rec.m_sStatusInfo;
    item = ItemNow();
    EXPECT_TRUE(m_module.ReadLogo(item.data() + 29, item.size() - 29));
    EXPECT_EQ(zqtest::FileBytes(m_pictures / "logo.jpg"), zqtest::FileBytes(temp / "Logo.current.jpg"));
    uint8_t junk[40] = {1, 2, 3};
    EXPECT_FALSE(m_module.ReadLogo(junk, sizeof(junk)));
}

}  // namespace
