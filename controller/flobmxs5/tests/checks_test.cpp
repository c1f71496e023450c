// The parsers of the flash tool on their own: image file, chassis ID PROM,
// free-memory text, selector texts and the PFR probe's output.
#include <fcntl.h>
#include <functional>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Flob.h"
#include "FlobCheckedImage.h"
#include "FlobImage.h"
#include "FlobMemory.h"
#include "FlobModes.h"
#include "FlobVersions.h"
#include "ZqProgram.h"
#include "ZqTempDir.h"

namespace {

using flobtest::Entries;
using flobtest::Entry;

// One image layout with the result expected from ReadImageVersions: step is its return value, 0
// for success, and the other fields are what it has stored by then. A failing case therefore also
// fixes how much was read before the failure.
struct ImageCase {
    const char* name;
    flobtest::ImageLayout layout;
    int step;
    const char* list;
    int bootMajor, bootMinor;
    int fwMinor;
    char letter;
};

TEST(ImageFile, EntriesLayoutsAndFailureSteps)
{
    zqtest::TempDir dir("flobimg");
    ASSERT_TRUE(dir.Valid());
    std::vector<ImageCase> cases;
    flobtest::ImageLayout two;
    // The expected 44 and G come from the second entry: a later entry overwrites the firmware
    // version, while the ids are collected in file order. The empty board puts the blank directly
    // after the underscore.
    two.info = Entries({Entry("09.43F", "03.25", "RX330", "0411"), Entry("09.44G", "03.26", "", "0042")});
    cases.push_back({"two entries, empty board field", two, 0, "0411 0042", 1, 2, 44, 'G'});
    flobtest::ImageLayout small;
    small.size = 0x2DF0000;
    cases.push_back({"0x2DF0000 bytes: small layout", small, 0, "0411", 1, 2, 44, 'G'});
    flobtest::ImageLayout large;
    // The extra 0x200 bytes leave room for the information area, which starts at 0x2DF0000 in the
    // large layout.
    large.size = 0x2DF0001 + 0x200;
    cases.push_back({"one byte more: large layout", large, 0, "0411", 1, 2, 44, 'G'});
    flobtest::ImageLayout smallest;
    // 31391965 - 0x1DF0000 leaves 221 bytes, so a short read of the 256-byte search window must
    // not count as a failure.
    smallest.size = kImageMinimumSize;
    cases.push_back({"smallest image: less than 256 bytes after the area", smallest, 0, "0411", 1, 2, 44, 'G'});
    flobtest::ImageLayout lower;
    // The marker is switched off and the lead supplies it in lower case, directly in front of the
    // entries.
    lower.marker = false;
    lower.lead = "oem_fw-info=";
    cases.push_back({"marker without case", lower, 0, "0411", 1, 2, 44, 'G'});
    flobtest::ImageLayout none;
    none.marker = false;
    cases.push_back({"no marker", none, 4, "", 1, 2, 0, 0});
    flobtest::ImageLayout far;
    // 250 characters plus the 12 of the marker make 262, so the window ends after the marker's
    // sixth character.
    far.lead = std::string(250, 'x');
    cases.push_back({"marker not wholly in the 256 bytes", far, 4, "", 1, 2, 0, 0});
    flobtest::ImageLayout tiny;
    // 4096 bytes end before 0xFFA0, so WriteImage writes neither boot version nor information area
    // and the versions keep their zeros.
    tiny.size = 0x1000;
    cases.push_back({"boot version beyond the file", tiny, 2, "", 0, 0, 0, 0});
    flobtest::ImageLayout noBlank;
    // WriteImage cuts the text at the end of the file: 300 bytes less 2 of lead, 12 of marker and
    // 13 of versions leave 273 letters R and no blank. The firmware version is already stored by
    // then, the id is not.
    noBlank.size = 0x1DF0000 + 300;
    noBlank.info = "09.44G_03.25_" + std::string(400, 'R');
    cases.push_back({"board field without blank", noBlank, 9, "", 1, 2, 44, 'G'});
    flobtest::ImageLayout cut;
    // The marker ends at 252, still inside the window. The file stops right behind the entry,
    // where the two separator characters would follow, so the id is in the list although the step
    // is 12.
    cut.lead = std::string(240, 'x');
    cut.info = Entry("09.44G", "03.25", "RX1330", "0411");
    cut.size = 0x1DF0000 + 240 + 12 + static_cast<long long>(cut.info.size());
    cases.push_back({"two characters after the entry missing", cut, 12, "0411", 1, 2, 44, 'G'});
    std::vector<std::string> many;
    // One entry more than kImageMaxEntries, with ids 0401 to 0417; the last must be dropped
    // without an error.
    for (int i = 1; i <= 17; ++i) {
        char id[8];
        snprintf(id, sizeof id, "%04d", 400 + i);
        many.push_back(Entry("09.44G", "03.25", "B", id));
    }
    flobtest::ImageLayout seventeen;
    seventeen.info = Entries(many);
    // The case keeps a pointer into this string, so it must stay alive and unchanged until the
    // loop below is done.
    std::string sixteen;
    for (int i = 1; i <= 16; ++i)
        sixteen += (i > 1 ? " " : "") + std::to_string(400 + i).insert(0, "0");
    cases.push_back({"17 entries: 16 kept", seventeen, 0, sixteen.c_str(), 1, 2, 44, 'G'});

    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path() + "/image.bin";
        ASSERT_TRUE(flobtest::WriteImage(path, c.layout));
        // A fresh object for each case: the zeros expected after a failure are its initial values.
        ImageVersions v;
        EXPECT_EQ(ReadImageVersions(path.c_str(), v), c.step);
        EXPECT_EQ(v.sSdrrIdList, c.list);
        EXPECT_EQ(v.iBootMajor, c.bootMajor);
        EXPECT_EQ(v.iBootMinor, c.bootMinor);
        EXPECT_EQ(v.iFwMinor, c.fwMinor);
        EXPECT_EQ(v.iFwLetter, c.letter);
    }
    ImageVersions v;
    // A file that cannot be opened gives -1, apart from the positive step numbers.
    EXPECT_EQ(ReadImageVersions((dir.Path() + "/missing").c_str(), v), -1);
}

// Builds a 256-byte ID PROM with one product area. Byte 4 holds the area's offset in units of 8
// bytes, and the fields start after the area's 3 header bytes: areaAt 1 gives 8 + 3 = 11. With
// 0x20 the start would be 259, so such a call must pass no fields.
std::vector<uint8_t> Prom(const std::vector<std::string>& fields, uint8_t areaAt = 1)
{
    std::vector<uint8_t> p(256, 0);
    p[0] = 1;
    p[4] = areaAt;
    size_t at = areaAt * 8u + 3;
    for (const std::string& f : fields) {
        // The text "C1" stands for the bare end-of-fields byte, not for a field with these two
        // characters.
        if (f == "C1") {
            p[at++] = 0xC1;
            continue;
        }
        // The upper two bits mark the field as text and the lower six hold its length, so "0411"
        // gets C4h and an empty field C0h.
        p[at++] = static_cast<uint8_t>(0xC0 | f.size());
        memcpy(p.data() + at, f.data(), f.size());
        at += f.size();
    }
    return p;
}

// Product area at 248; its manufacturer field claims 5 bytes past the end.
std::vector<uint8_t> Past()
{
    std::vector<uint8_t> p(256, 0);
    // 0x1F * 8 is 248, which puts the first field's length byte at 251. C5h announces five bytes
    // there, but just 252 to 255 remain.
    p[4] = 0x1F;
    p[251] = 0xC5;
    return p;
}

TEST(ChassisProm, SecondCustomFieldHoldsTheSdrrId)
{
    // The predefined product fields come ahead of the custom ones, so the first text given to
    // with() is the 1st custom field and the second is the 2nd. The empty one still takes its
    // length byte and keeps the count right.
    const std::vector<std::string> seven = {"QLT", "RX", "S2", "GS1", "YK1", "", "fru"};
    auto with = [&](std::vector<std::string> rest) {
        std::vector<std::string> f = seven;
        f.insert(f.end(), rest.begin(), rest.end());
        return f;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> prom;
        int id;
    } cases[] = {
        {"2nd custom field C4h 0411", Prom(with({"C1x", "0411", "C1"})), 411},
        {"C1h before the 2nd custom field", Prom({"QLT", "C1"}), 0},
        {"2nd custom field C1h", Prom(with({"c", "C1"})), 0},
        {"2nd custom field of length 3", Prom(with({"c", "041"})), 0},
        {"area offset beyond the image", Prom({}, 0x20), 0},
        {"fields running past the image", Past(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ChassisSdrrIdFromProm(c.prom.data()), c.id);
    }
}

TEST(FreeMemory, MemFreeEntryInMegabytes)
{
    // The kB figure is divided by 1024 and rounded down: 98000 gives 95. Without the blank the
    // first digit is lost, so 36864 is read as 6864 and gives 6. The long number is cut to
    // 123456789, which gives 120563. A missing entry or a missing kB gives -1.
    const struct {
        const char* text;
        int mb;
    } cases[] = {
        {"MemTotal: 253952 kB\nMemFree:    98000 kB\n", 95},
        {"MemFree:36864kB", 6},  // the character after the colon is skipped
        {"MemFree: 36864 kB", 36},
        {"MemFree: 1234567890123 kB", 120563},  // at most 9 characters kept
        {"MemTotal: 253952 kB\n", -1},
        {"MemFree: 98000\n", -1},
        {"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FreeMemoryFromCliText(c.text), c.mb);
    }
}

TEST(SelectorText, UploadAndBootValues)
{
    EXPECT_STREQ(GetSelectorText("upload", "01"), "Image 1, low firmware image");
    EXPECT_STREQ(GetSelectorText("upload", "02"), "Image 2, high firmware image");
    // The same value can be valid for one selector and unknown for the other: 00 is refused here
    // but accepted for boot.
    EXPECT_STREQ(GetSelectorText("upload", "00"), "ERROR: unknown value");
    EXPECT_STREQ(GetSelectorText("boot", "00"), "Auto select higher firmware version");
    EXPECT_STREQ(GetSelectorText("boot", "05"), "Auto select least recently programmed firmware");
    EXPECT_STREQ(GetSelectorText("boot", "06"), "ERROR: unknown value");
    EXPECT_STREQ(GetSelectorText("other", "01"), "ERROR: unknown value");
}

TEST(PfrProbe, EmergencyFirmwareFromIpmitoolOutput)
{
    // The accepted answer has zeros for firmware revision, product id and auxiliary bytes. The
    // next one has them filled, and the third stops after the product id. Empty output, as from a
    // probe that printed nothing, does not count as emergency firmware.
    EXPECT_TRUE(EmergencyFirmwareInDeviceIdText(" 20 81 00 00 02 bf 80 28 00 00 00 00 00 00 00\n"));
    EXPECT_FALSE(EmergencyFirmwareInDeviceIdText(" 20 81 09 80 02 bf 80 28 00 34 12 09 50 00 41\n"));
    EXPECT_FALSE(EmergencyFirmwareInDeviceIdText(" 20 81 09 80 02 bf 80 28 00 00 01\n"));
    EXPECT_FALSE(EmergencyFirmwareInDeviceIdText(""));
}

// The checked copy: the bytes of the file as they were, holes kept; any later
// change at the path is seen, an in-place rewrite that keeps the size and the
// modification time too; the copy itself is never the changed bytes.
TEST(FlobCheckedImage, CopyAndChangesAtThePath)
{
    zqtest::TempDir dir("flobcopy");
    const std::string path = dir.Path() + "/image.bin";
    flobtest::ImageLayout layout;
    layout.size = kImageMinimumSize;
    ASSERT_TRUE(flobtest::WriteImage(path, layout));
    // The reference for comparing the copies, made before any change touches the image.
    ASSERT_EQ(zqtest::ProgramRun({"cp", "--sparse=always", path, dir.Path() + "/checked.bin"}), 0);
    struct Change {
        const char* name;
        std::function<void()> apply;
    } changes[] = {
        {"none", [] {}},
        {"in-place rewrite, same size and times",
         [&] {
             // The times are taken before the write and put back after it, so size and
             // modification time look untouched; the byte at 100 was zero before. A failed ASSERT
             // in these functions leaves just the function, not the test.
             struct stat st;
             ASSERT_EQ(stat(path.c_str(), &st), 0);
             int fd = open(path.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(pwrite(fd, "X", 1, 100), 1);
             close(fd);
             struct timespec times[2] = {st.st_atim, st.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
         }},
        {"replaced",
         [&] {
             // The new file has the same bytes as the old one, so comparing contents alone would
             // not reveal the exchange.
             ASSERT_EQ(zqtest::ProgramRun({"cp", dir.Path() + "/checked.bin", path + ".new"}), 0);
             ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
         }},
        {"removed", [&] { ASSERT_EQ(unlink(path.c_str()), 0); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        // Writes the image anew, since the previous round may have altered, replaced or removed
        // it.
        ASSERT_TRUE(flobtest::WriteImage(path, layout));
        std::string reason;
        ASSERT_TRUE(CheckedImageTake(path.c_str(), reason)) << reason;
        // Kept as a string of its own because CheckedImagePath gives an empty text once the copy
        // is removed.
        const std::string copy = CheckedImagePath();
        struct stat st;
        ASSERT_EQ(stat(copy.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, kImageMinimumSize);
        // st_blocks counts units of 512 bytes. The image is about 30 MB long but has data in two
        // small places, so a copy with its holes stays far below 1 MB.
        EXPECT_LT(st.st_blocks * 512, 1 << 20) << "holes kept";
        c.apply();
        EXPECT_EQ(CheckedImageUnchanged(path.c_str()), std::string(c.name) == "none");
        // Compared after the change, which shows that the copy does not share its data with the
        // file at the path.
        EXPECT_EQ(zqtest::ProgramRun({"cmp", "-s", dir.Path() + "/checked.bin", copy}), 0);
        CheckedImageRemove();
        EXPECT_NE(access(copy.c_str(), F_OK), 0);
        EXPECT_STREQ(CheckedImagePath(), "");
    }
    std::string reason;
    EXPECT_FALSE(CheckedImageTake((dir.Path() + "/missing").c_str(), reason));
    // A missing file fails with the reason left empty, while a path of the wrong kind, here a
    // directory, fails with a text.
    EXPECT_TRUE(reason.empty());
    EXPECT_FALSE(CheckedImageTake(dir.Path().c_str(), reason));
    EXPECT_EQ(reason, "The file is no regular file");
}

}  // namespace
