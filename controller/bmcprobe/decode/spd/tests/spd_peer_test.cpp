// DDR3 and DDR4 views against decode-dimms -x on the same generated images, the
// JEP106 names against decode-dimms's list, and the CRCs against Python's binascii.crc_hqx.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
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

// One image per seed from 0. The peer program runs once for a whole batch, so raising this does
// not add program starts.
const unsigned kImages = 30;

// decode-dimms's JEP106 list by (bank from 1, code): the script's own array, read by perl.
std::map<std::pair<unsigned, unsigned>, std::string> DecodeDimmsNames()
{
    // Perl loads the script as text and never runs it. The pattern cuts out the vendor array up to
    // the first line starting with ");", eval builds it, and each name is printed as bank, code
    // and name, both numbers from 1. A missing file or list dies, which shows as a nonzero exit.
    const zqtest::ProgramResult r = zqtest::RunProgram(
        {"perl", "-e",
         "my $src = do { local $/; open my $f, '<', $ARGV[0] or die \"$ARGV[0]: $!\\n\"; <$f> };\n"
         "$src =~ /^(\\@vendors = \\(.*?^\\);)/ms or die \"no vendor list\\n\";\n"
         "our @vendors; eval $1; die $@ if $@;\n"
         "for my $b (0 .. $#vendors) { my $c = 0; print $b + 1, \"\\t\", ++$c, \"\\t$_\\n\" for @{$vendors[$b]} }\n",
         "/usr/bin/decode-dimms"});
    // A fatal assertion cannot be used in a function that returns a value. After a failure the map
    // is empty or partial and the caller reports the missing positions.
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    std::map<std::pair<unsigned, unsigned>, std::string> names;
    std::istringstream in(r.sOutput);
    for (std::string line; std::getline(in, line);) {
        // Splits at the first two tabs, so a later tab would stay in the name. A line without tabs
        // makes a + 1 wrap to 0, the second search fails too, and the line is skipped.
        const size_t a = line.find('\t'), b = line.find('\t', a + 1);
        if (b != std::string::npos)
            names[{std::stoul(line.substr(0, a)), std::stoul(line.substr(a + 1, b - a - 1))}] = line.substr(b + 1);
    }
    return names;
}

// A name reduced to its letters and digits, without case and without a bracketed remark
// ("(former ...)"): the two lists punctuate and annotate the same names differently.
std::string Loose(const std::string& name)
{
    std::string out;
    int depth = 0;
    for (const char c : name) {
        // A stray ")" must not take the depth below zero, or the rest of the name would be
        // dropped. With the remark removed, "Western Digital Technologies (former SanDisk
        // Corporation)" becomes "westerndigitaltechnologies".
        depth += c == '(' ? 1 : c == ')' && depth > 0 ? -1 : 0;
        // The casts matter: a negative char passed to isalnum or tolower is undefined.
        if (depth == 0 && isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

class SpdPeer : public ::testing::Test {
protected:
    // Stores one image as a hex dump for decode-dimms or as raw bytes for Python. The index names
    // the file, so it must be unique within a test; the two suffixes let both forms of one image
    // exist side by side.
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
        // The option -x makes decode-dimms read hex dumps from files, and -c makes it go on
        // decoding when a checksum does not match.
        std::vector<std::string> args = {"decode-dimms", "-c", "-x"};
        for (size_t i = 0; i < images.size(); ++i)
            args.push_back(Write(images[i], i, true));
        const zqtest::ProgramResult r = zqtest::RunProgram(args);
        ASSERT_EQ(r.iExit, 0) << r.sOutput;
        const auto dimms = spdtest::ReadDecodeDimms(r.sOutput);
        // Results are matched to images by position alone, so a skipped or additional module has
        // to stop the comparison before dimms[i] is used.
        ASSERT_EQ(dimms.size(), images.size()) << r.sOutput;
        for (size_t i = 0; i < images.size(); ++i) {
            const spdtest::Fields ours = spdtest::PeerFields(images[i].data());
            // Without a minimum, an image that our side does not recognise would give no fields
            // and pass with nothing compared.
            ASSERT_GE(ours.size(), 15u) << "image " << i;  // a DDR3 or DDR4 image
            for (const auto& kv : ours) {
                auto it = dimms[i].find(kv.first);
                // The loop runs over our fields, so a name missing on the peer's side is a
                // failure, while one that only the peer prints goes unnoticed.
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
        // Each image takes three arguments, path, start and length, which is why the script steps
        // by 3. The start is shared and the length is per image, so counts needs an entry for each
        // image.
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
        // After a failed run the list may be short. Filling it with zeros lets callers index it by
        // image without leaving the vector.
        crcs.resize(images.size());
        return crcs;
    }

    // The test framework builds a new fixture for each test, so file numbers can start from 0
    // every time.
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
    // Twelve seeds for each of three types make 36 images. The files are numbered across all of
    // them, since the seeds repeat from type to type.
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
        // As in the newer types, a floor on the field count keeps an undecoded image from passing
        // unnoticed. Here only the first difference of each image is reported.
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
        // Bit 7 of byte 0 shortens the covered range to bytes 0 to 116; otherwise it is 0 to 125.
        // CalculatedChecksum has to follow that bit by itself, while the DDR4 images are expected
        // to use the full 126.
        counts.push_back((images.back()[0] & 0x80) ? 117 : 126);
        images.push_back(spdtest::Ddr4Image(i));
        counts.push_back(126);
    }
    const auto crcs = PythonCrc(images, 0, counts);
    // The second range, bytes 128 to 253, is taken for the DDR3 images too: Crc16 is checked here
    // as plain arithmetic over a start and a length, whatever the type.
    const auto block1 = PythonCrc(images, 128, std::vector<size_t>(images.size(), 126));
    for (size_t i = 0; i < images.size(); ++i) {
        SPD spd;
        spd.UseData(images[i].data());
        EXPECT_EQ(spd.CalculatedChecksum(), crcs[i]) << "image " << i;
        EXPECT_EQ(spd.Crc16(128, 126), block1[i]) << "image " << i;
    }
}

}  // namespace

// Every position of our table holds a name, the same maker as decode-dimms's list names
// there. Where the two differ beyond punctuation, our spelling stays (left) and the
// peer's (right) is pinned, so that a change on either side shows.
TEST(JedecPeer, EveryNameAgreesWithDecodeDimms)
{
    const auto theirs = DecodeDimmsNames();
    // Keyed by bank and code, both from 1. An entry is needed where Loose cannot bridge the gap:
    // "Zentrum/ZMD" reduces to "zentrumzmd" but "Zentrum or ZMD" to "zentrumorzmd".
    const std::map<std::pair<unsigned, unsigned>, std::pair<std::string, std::string>> kDiffer = {
        {{1, 69}, {"Western Digital Technologies Inc", "Western Digital Technologies (former SanDisk Corporation)"}},
        {{1, 82}, {"Alliance Semiconductor", "Alliance Memory Inc"}},
        {{1, 119}, {"Zentrum/ZMD", "Zentrum or ZMD"}},
        {{1, 124}, {"Dialog Semiconductor", "Dialog"}},
        {{2, 14}, {"Imagination Technologies", "VideoLogic"}},
        {{2, 18}, {"United Microelectronics Corp.", "United Microelec Corp."}},
        {{2, 101}, {"Gadzoox Networks", "Gadzoox Nteworks"}},
        {{9, 103}, {"Shenzhen Mic Electronics Technology", "Shenzhen Mic Electronics Technolog"}},
    };
    for (unsigned i = 0; i < kJedecNames; ++i) {
        // The table is flat, bank after bank, so index 0 is bank 1 code 1, and the first index of
        // the next bank is kJedecCodesPerBank.
        const std::pair<unsigned, unsigned> at(i / kJedecCodesPerBank + 1, i % kJedecCodesPerBank + 1);
        const std::string where = "bank " + std::to_string(at.first) + " code " + std::to_string(at.second);
        const std::string ours = JEDECManf[i];
        EXPECT_NE(ours, JEDECUnknown) << where;
        const auto it = theirs.find(at);
        if (it == theirs.end()) {
            ADD_FAILURE() << where << ": decode-dimms names nothing here";
            continue;
        }
        const auto d = kDiffer.find(at);
        if (d != kDiffer.end()) {
            // Listed names are compared exactly on both sides, unlike the loose comparison below,
            // so an entry that no longer applies fails instead of hiding a change.
            EXPECT_EQ(ours, d->second.first) << where;
            EXPECT_EQ(it->second, d->second.second) << where;
        } else {
            EXPECT_EQ(Loose(ours), Loose(it->second)) << where << ": \"" << ours << "\" / \"" << it->second << "\"";
        }
    }
}

// DDR4 modules of the banks that the table once left unnamed, and the table's last name.
TEST_F(SpdPeer, ModuleManufacturerOfTheLastBanks)
{
    // Continuation count (bit 7 odd parity) and code with its parity: bank 10 codes 126 and 93, bank 8
    // code 77, bank 9 code 37, bank 11 codes 1 and 120.
    const unsigned char makers[][2] = {{0x89, 0xFE}, {0x89, 0x5D}, {0x07, 0xCD},
                                       {0x08, 0x25}, {0x8A, 0x01}, {0x8A, 0xF8}};
    std::vector<std::string> args = {"decode-dimms", "-c", "-x"};
    std::vector<Image> images;
    for (const auto& m : makers) {
        // The image count before the insertion serves as seed, so each maker sits in a different
        // image.
        images.push_back(spdtest::Ddr4Image(static_cast<unsigned>(images.size())));
        // The bytes must be replaced before Write, or the peer would read the generated maker.
        // 0x89 is count 9 plus a parity bit, since 9 has two bits set, and count 9 means bank 10.
        // They lie outside both ranges that the CRC test covers.
        images.back()[320] = m[0];
        images.back()[321] = m[1];
        args.push_back(Write(images.back(), images.size() - 1, true));
    }
    // The lookup takes the continuation count, one less than the bank, and the code with its
    // parity bit: 10 and 0xF8 are bank 11, code 120.
    EXPECT_STREQ(JEDECManufacturer(10, 0xF8), JEDECManf[kJedecNames - 1]);
    const zqtest::ProgramResult r = zqtest::RunProgram(args);
    ASSERT_EQ(r.iExit, 0) << r.sOutput;
    const auto dimms = spdtest::ReadDecodeDimms(r.sOutput);
    ASSERT_EQ(dimms.size(), images.size()) << r.sOutput;
    for (size_t i = 0; i < images.size(); ++i) {
        std::string ours;
        // Our fields are searched in sequence and the value is copied, because the list lives only
        // as long as the loop.
        for (const auto& kv : spdtest::PeerFields(images[i].data()))
            if (kv.first == "Module Manufacturer")
                ours = kv.second;
        const auto it = dimms[i].find("Module Manufacturer");
        ASSERT_NE(it, dimms[i].end()) << "image " << i;
        // Separates a maker that our side left out from one that is merely spelled differently.
        EXPECT_FALSE(ours.empty()) << "image " << i << ": " << it->second;
        EXPECT_EQ(Loose(ours), Loose(it->second)) << "image " << i << ": " << ours << " / " << it->second;
    }
}
