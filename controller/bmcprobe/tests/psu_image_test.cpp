// Power-supply firmware image files in a folder of their own: name compression, the wildcard
// rule, hardware revision order, the search results and the PEC of the upload.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "BmcPsuFirmware.h"
#include "BmcPsuImage.h"
#include "ZqTempDir.h"

namespace {
// Checks how a power-supply firmware file is found, accepted and loaded, along with the checksum,
// status texts and size limit of the upload. ReadFirmwareImage searches the current folder, so the
// tests write small images into a temporary folder, change into it and change back afterwards. The
// current folder belongs to the whole process, so these tests must not run side by side in
// threads. PsuFolder does the changing, and its Read helper returns the result code together with
// the captured messages.
typedef std::vector<unsigned char> Bytes;

// Builds a 32-byte header and zeroed firmware, 40 bytes by default. The model is padded with
// spaces to 12 characters from byte 10 and has no terminator, the revision is two characters at
// 26, and the 32 at byte 28 is reported as BlockSize. A model longer than 12 characters would run
// past its field, and hw must have at least two.
Bytes Image(const char* model, const char* hw, size_t firmware = 8)
{
    Bytes b(32 + firmware, 0);
    memset(&b[10], ' ', 12);
    memcpy(&b[10], model, strlen(model));
    b[26] = static_cast<unsigned char>(hw[0]), b[27] = static_cast<unsigned char>(hw[1]);
    b[28] = 32;
    return b;
}

class PsuFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(getcwd(m_szOld, sizeof(m_szOld)), nullptr);
        ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
    }
    // Runs before m_dir is destroyed, so the process has left the temporary folder by then.
    void TearDown() override { EXPECT_EQ(chdir(m_szOld), 0); }
    static void Put(const std::string& name, const Bytes& b)
    {
        std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    }
    // Kind 0 searches for names that begin with PSU_, kind 1 for names without that prefix. A
    // nonzero force accepts an image whose hardware revision does not fit.
    static unsigned short Read(CFirmwareImage& image, unsigned short kind, const char* model, const char* hw,
                               unsigned short force, std::string* out = nullptr)
    {
        // Googletest allows one stdout capture at a time, so the capture is ended here before any
        // check can run.
        testing::internal::CaptureStdout();
        const unsigned short r = image.ReadFirmwareImage(kind, model, hw, force);
        const std::string text = testing::internal::GetCapturedStdout();
        if (out != nullptr)
            *out = text;
        return r;
    }
    zqtest::TempDir m_dir{"psuimg"};
    char m_szOld[PATH_MAX] = {};
};
}  // namespace

TEST(PsuImage, CompressionMatchAndRevisionOrder)
{
    // Room for the 12 characters a compressed name can have and the terminator. Capital letters
    // and digits are kept; small letters, spaces, hyphens and bytes such as C3h are dropped.
    char out[13];
    EXPECT_STREQ(sCompress(out, "power supply - 1600"), "1600");
    EXPECT_STREQ(sCompress(out, "PS-2200W-G2 \xC3"), "PS2200WG2");
    EXPECT_STREQ(sCompress(out, "ABCDEFGHIJKLMNOP"), "ABCDEFGHIJKL");

    // A match returns 0, anything else -1. For PSU_PS1_1.2.bin the '*' takes "_1" and stops, then
    // ".bin" is compared with ".2.bin" and fails. '?' is an ordinary character here, and case
    // matters.
    struct Case {
        const char* name;
        const char* pattern;
        int want;
    } const kCases[] = {
        {"PSU_PS1_v2.bin", "PSU_PS1*.bin", 0},
        {"PSU_PS1_1.2.bin", "PSU_PS1*.bin", -1},  // '*' stops at the first dot
        {"PS1.bin", "PS1*.bin", 0},
        {"ps1.bin", "PS1*.bin", -1},
        {"PS1x", "PS1*", 0},
        {"PS1?", "PS1?", 0},
        {"PS1a", "PS1?", -1},
        {"", "", 0},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(match(c.name, c.pattern), c.want) << c.name << " " << c.pattern;
    EXPECT_EQ(match(nullptr, "*"), -1);
    EXPECT_EQ(match("a", nullptr), -1);

    // The revision table ends with a null pointer, which the loop relies on. A changed number of
    // revisions must be changed here too.
    unsigned i = 0;
    while (sHWRevisionOrder[i] != nullptr)
        ++i;
    EXPECT_EQ(i, 18u);

    // An image fits when its revision does not come after that of the supply in the table: S6 fits
    // 00, but 05 does not fit 04. A supply revision that is unknown or empty fits nothing.
    struct Rev {
        const char* image;
        const char* psu;
        bool ok;
    } const kRevs[] = {{"S0", "S0", true},  {"S6", "00", true},  {"05", "04", false}, {"10", "10", true},
                       {"11", "10", false}, {"03", "1X", false}, {"00", "", false}};
    for (const Rev& r : kRevs) {
        CFirmwareImage image;
        const Bytes b = Image("PS", r.image);
        // mkdtemp replaces the X characters in place, so this must be a writable array.
        char dir[] = "/tmp/psurevXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string path = std::string(dir) + "/PS1.bin";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
        char old[PATH_MAX];
        ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
        ASSERT_EQ(chdir(dir), 0);
        testing::internal::CaptureStdout();
        image.ReadFirmwareImage(1, "PS1", "00", 1);  // force: loaded whatever the revision
        testing::internal::GetCapturedStdout();
        // Leave the folder first, then delete the file, since rmdir removes only empty folders.
        // The revision check afterwards works on the image held in memory.
        EXPECT_EQ(chdir(old), 0);
        unlink(path.c_str());
        rmdir(dir);
        EXPECT_EQ(image.HWRevisionCompatible(r.psu), r.ok) << r.image << " on " << r.psu;
    }
}

TEST_F(PsuFolder, SearchResults)
{
    CFirmwareImage image;
    std::string out;
    // The model compresses to PS1600W and its first three characters make the pattern. Result 1
    // means that no file name matched.
    EXPECT_EQ(Read(image, 0, "PS-1600W", "05", 0, &out), 1);
    EXPECT_NE(out.find("  WARNING: Cannot find any firmware image file \"PSU_PS1*.bin\" (errno = 2)\n\n"),
              std::string::npos)
        << out;

    Put("PSU_PS1_a.bin", Bytes(32, 0));             // never accepted: header only
    Put("PSU_PS1_b.bin", Image("PS-1700W", "05"));  // another model
    Put("PSU_PS1_c.bin", Image("PS-1600W", "07"));  // a newer hardware revision
    // All three names match the pattern and each file fails for a different reason, which gives
    // result 5 instead of 1.
    EXPECT_EQ(Read(image, 0, "PS-1600W", "05", 0, &out), 5);
    EXPECT_EQ(image.m_qwImageSize, 0u);
    EXPECT_NE(out.find("  WARNING: No firmware image file \"PSU_PS1*.bin\" found for ModelName = \"PS-1600W\"->"
                       "\"PS1600W\" and HWRevision = \"05\"\n"),
              std::string::npos)
        << out;
    // Force lifts the revision check only: the image of the other model is still passed over and
    // the 07 image is loaded, 32 + 8 = 40 bytes.
    EXPECT_EQ(Read(image, 0, "ps PS-1600W", "05", 1, &out), 0) << "forced; names compared compressed";
    EXPECT_EQ(image.m_qwImageSize, 40u);
    EXPECT_STREQ(image.m_szFileName, "PSU_PS1_c.bin");
    EXPECT_NE(out.find("      HWRevision   = '07'\n      BlockSize    = 32 = 0x0020\n"), std::string::npos) << out;

    // Kind 1 searches for PS1*.bin. The files written above begin with PSU_ and do not match, so
    // the folder is the only candidate.
    ASSERT_EQ(mkdir("PS1_dir.bin", 0700), 0);
    EXPECT_EQ(Read(image, 1, "PS-1600W", "05", 1, &out), 4) << "a folder opens and fails the read";
    EXPECT_NE(out.find("  ERROR: Read 4096 bytes from file \"PS1_dir.bin\" failed\n"), std::string::npos) << out;
    rmdir("PS1_dir.bin");

    // A compressed name of two characters: the pattern ends right after it.
    Put("X1", Image("X1", "00"));
    EXPECT_EQ(Read(image, 1, "x-X1", "00", 0, &out), 0) << out;
    EXPECT_NE(out.find("Searching firmware image file \"X1\" for"), std::string::npos) << out;
    EXPECT_EQ(Read(image, 0, "", "00", 0, &out), 1) << out;
}

TEST_F(PsuFolder, FindFirstNextAndErrors)
{
    _finddata_t d;
    EXPECT_EQ(_findfirst(nullptr, &d), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(_findfirst("", &d), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_findfirst("*.bin", &d), -1);
    EXPECT_EQ(errno, ENOENT);
    Put("a.bin", Bytes(5, 1));
    Put("b.bin", Bytes(7, 1));
    ASSERT_EQ(mkdir("c.bin", 0700), 0);
    long h = _findfirst("*.bin", &d);
    ASSERT_NE(h, -1);
    // _findfirst has already delivered one entry, so the list starts with it. Folder order is not
    // fixed, hence the counts of names and folders.
    std::vector<std::string> names = {d.name};
    unsigned dirs = d.attrib == _A_SUBDIR;
    while (_findnext(h, &d) == 0) {
        names.push_back(d.name);
        dirs += d.attrib == _A_SUBDIR;
        if (std::string(d.name) == "b.bin") {
            EXPECT_EQ(d.size, 7u);
        }
    }
    // Running out of entries gives ENOENT, while a bad handle gives EINVAL, so a caller can tell
    // the two apart.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(dirs, 1u);
    EXPECT_EQ(_findclose(h), 0);
    EXPECT_EQ(_findnext(-1, &d), -1);
    EXPECT_EQ(errno, EINVAL);
    // Closing the -1 of a failed search is accepted and returns 0.
    EXPECT_EQ(_findclose(-1), 0);
    rmdir("c.bin");
}

TEST(PsuUpload, PecAndStatusTexts)
{
    // F4h is the published check value of "123456789" for the CRC-8 with polynomial 07h and start
    // value 0, the one SMBus uses for its PEC. The result of each call is fed into the next.
    unsigned char crc = 0;
    for (const char* p = "123456789"; *p != 0; ++p)
        crc = Crc8(crc, static_cast<unsigned char>(*p));
    EXPECT_EQ(crc, 0xF4);
    EXPECT_STREQ(sUploadStatus(0x0001), "Upload ok. Full FW image received.");
    // 0x0001, 0x0009 and 0x0013 all have bit 0 set but give different texts, so that bit alone
    // does not mean success.
    EXPECT_STREQ(sUploadStatus(0x0013), "Upload failed. Image not supported by PSU. PSU keeps original FW.");
    EXPECT_STREQ(sUploadStatus(0x0009),
                 "Upload failed. Full image received but contains error. PSU keeps original FW.");
    EXPECT_STREQ(sUploadStatus(0x0002), "Upload not completed. Full FW image not received.");
    EXPECT_STREQ(sUploadStatus(0x0000), "?");
    // One byte more than the largest block. No controller is present here, so the length must be
    // refused before anything is sent.
    unsigned char block[129] = {};
    EXPECT_EQ(FW_UPLOAD(8, 0xB0, 129, block, 0), 0x7007) << "nothing sent above 128 bytes";
}
