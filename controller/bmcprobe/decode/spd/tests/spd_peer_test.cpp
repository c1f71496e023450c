// DDR3 and DDR4 views against decode-dimms -x on the same generated images,
// and the CRCs against Python's binascii.crc_hqx.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Spd.h"
#include "SpdImages.h"
#include "SpdPeerFields.h"
#include "ZqFiles.h"
#include "ZqProgram.h"
#include "ZqTempDir.h"

namespace {
using spdtest::Image;

const unsigned kImages = 30;

class SpdPeer : public ::testing::Test {
protected:
    std::string Write(const Image& image, size_t i, bool hex)
    {
        const std::string path = m_dir / ("spd" + std::to_string(i) + (hex ? ".hex" : ".bin"));
        EXPECT_TRUE(hex ? zqtest::WriteFile(path, spdtest::HexDump(image))
                        : zqtest::WriteFile(path, zqtest::Bytes(image.begin(), image.end())));
        return path;
    }

    // Every field both give, for each image; decode-dimms runs once over all of them.
    void ExpectSameAsDecodeDimms(std::vector<Image> images)
    {
        std::vector<std::string> args = {"decode-dimms", "-c", "-x"};
        for (size_t i = 0; i < images.size(); ++i)
            args.push_back(Write(images[i], i, true));
        const zqtest::ProgramResult r = zqtest::RunProgram(args);
        ASSERT_EQ(r.iExit, 0) << r.sOutput;
        const auto dimms = spdtest::ReadDecodeDimms(r.sOutput);
        ASSERT_EQ(dimms.size(), images.size()) << r.sOutput;
        for (size_t i = 0; i < images.size(); ++i) {
            const spdtest::Fields ours = spdtest::PeerFields(images[i].data());
            ASSERT_GE(ours.size(), 15u) << "image " << i;  // a DDR3 or DDR4 image
            for (const auto& kv : ours) {
                auto it = dimms[i].find(kv.first);
                if (it == dimms[i].end())
                    ADD_FAILURE() << "image " << i << ": decode-dimms printed no \"" << kv.first << "\"";
                else
                    EXPECT_EQ(it->second, kv.second) << "image " << i << ": " << kv.first;
            }
        }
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
        for (size_t i = 0; i < images.size(); ++i)
            args.insert(args.end(), {Write(images[i], i, false), std::to_string(from), std::to_string(counts[i])});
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
    ExpectSameAsDecodeDimms(images);
}

TEST_F(SpdPeer, Ddr4ViewAgreesWithDecodeDimms)
{
    std::vector<Image> images;
    for (unsigned i = 0; i < kImages; ++i)
        images.push_back(spdtest::Ddr4Image(i));
    ExpectSameAsDecodeDimms(images);
}

TEST_F(SpdPeer, OlderTypesThroughTheFacadeAgreeWithDecodeDimms)
{
    std::vector<Image> images;
    for (unsigned char type : {0x04, 0x07, 0x08})
        for (unsigned i = 0; i < 12; ++i)
            images.push_back(spdtest::OldImage(type, i));
    std::vector<std::string> args = {"decode-dimms", "-c", "-x"};
    for (size_t i = 0; i < images.size(); ++i)
        args.push_back(Write(images[i], i, true));
    const zqtest::ProgramResult r = zqtest::RunProgram(args);
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    const auto dimms = spdtest::ReadDecodeDimms(r.sOutput);
    ASSERT_EQ(dimms.size(), images.size()) << r.sOutput;
    for (size_t i = 0; i < images.size(); ++i) {
        const spdtest::Fields ours = spdtest::OldPeerFields(images[i].data());
        ASSERT_GE(ours.size(), 13u) << "image " << i;
        EXPECT_EQ(spdtest::FirstDifference(ours, dimms[i]), "") << "image " << i;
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
