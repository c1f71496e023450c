// flobmxs5 flashes the bytes it checked: the image file changed between the
// checks and the load, or during the load, never reaches the flash.
#include <fstream>
#include <sstream>

#include "FlobRun.h"

namespace {

using flobtest::FlobRun;

const std::string kChangeIana = "D97E00";

std::string ChangeOutputText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

enum class When { AfterCheck, DuringLoad };

struct ChangeCase {
    const char* name;
    When when;
    void (*change)(const std::string& image);
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

void Truncate(const std::string& image) { ASSERT_EQ(truncate(image.c_str(), 1000000), 0); }

void Grow(const std::string& image) { ASSERT_EQ(truncate(image.c_str(), 49000000), 0); }

flobtest::ImageLayout OtherBoard()
{
    flobtest::ImageLayout other;
    other.size = kImageMinimumSize;
    other.info = flobtest::Entries({flobtest::Entry("09.50A", "03.30", "RX2540", "0999")});
    return other;
}

// Another board's image moved over the path.
void Replace(const std::string& image)
{
    ASSERT_TRUE(flobtest::WriteImage(image + ".new", OtherBoard()));
    ASSERT_EQ(rename((image + ".new").c_str(), image.c_str()), 0);
}

// The same file rewritten in place with another board's image.
void Rewrite(const std::string& image) { ASSERT_TRUE(flobtest::WriteImage(image, OtherBoard())); }

const ChangeCase kChangeCases[] = {
    {"TruncatedAfterCheck", When::AfterCheck, Truncate},
    {"GrownAfterCheck", When::AfterCheck, Grow},
    {"ReplacedAfterCheck", When::AfterCheck, Replace},
    {"RewrittenDuringLoad", When::DuringLoad, Rewrite},
};

class FlobImageChange : public FlobRun, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(FlobImageChange, NoFlashOfOtherBytes)
{
    const ChangeCase& c = GetParam();
    flobtest::ImageLayout layout;
    layout.size = kImageMinimumSize;
    const std::string image = m_Work + "/" + Image(layout);
    ASSERT_EQ(zqtest::ProgramRun({"cp", "--sparse=always", image, m_Work + "/checked.bin"}), 0);
    // The first flash status request comes after the checks; the open of the
    // controller file after the library opened the image.
    Sim(c.when == When::AfterCheck ? "oem-hold F5.0D" : "ftrans-hold-open");
    // The held request waits in real time.
    pid_t pid = Start({"image.bin", "/1", "/noUserEntry"}, m_Work + "/out.txt", {"ZQ_TIMEWARP_IO=1"});
    ASSERT_GT(pid, 0);
    bool held = WaitHeld();
    if (held)
        c.change(image);
    Sim("release");
    const int code = zqtest::ProgramWait(pid);
    const std::string out = ChangeOutputText(m_Work + "/out.txt");
    ASSERT_TRUE(held) << out;
    EXPECT_EQ(code, 5) << out;
    EXPECT_TRUE(Has(out, "ERROR 05: Firmware image file <image.bin> could not be opened\n"
                         "    The file changed after it was checked\n"))
        << out;
    EXPECT_FALSE(Has(out, "Flash process is successfully done")) << out;
    for (const std::string& q : Requests())
        EXPECT_NE(q.compare(0, 12, "B8F5" + kChangeIana + "0B"), 0) << "flash started: " << q;
    // The controller holds the checked bytes or nothing.
    const std::string stored = m_Work + "/store/rom.ima";
    if (access(stored.c_str(), F_OK) == 0)
        EXPECT_EQ(zqtest::ProgramRun({"cmp", "-s", m_Work + "/checked.bin", stored}), 0);
    if (c.when == When::AfterCheck)
        EXPECT_NE(access(stored.c_str(), F_OK), 0);
    // The private copy is gone with the run.
    EXPECT_EQ(zqtest::ProgramRun({"sh", "-c", "! ls -d /tmp/flobmxs5.* 2>/dev/null"}), 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, FlobImageChange, ::testing::ValuesIn(kChangeCases),
                         [](const ::testing::TestParamInfo<ChangeCase>& i) { return std::string(i.param.name); });

// An image left alone is flashed from the checked copy, byte for byte.
TEST_F(FlobRun, CheckedImageFlashedAsChecked)
{
    flobtest::ImageLayout layout;
    layout.size = kImageMinimumSize;
    const std::string name = Image(layout);
    zqtest::ProgramResult r = Run({name, "/1", "/noUserEntry"});
    EXPECT_EQ(r.iExit, 0) << r.sOutput;
    EXPECT_EQ(zqtest::ProgramRun({"cmp", "-s", m_Work + "/" + name, m_Work + "/store/rom.ima"}), 0);
    EXPECT_EQ(zqtest::ProgramRun({"sh", "-c", "! ls -d /tmp/flobmxs5.* 2>/dev/null"}), 0);
}

}  // namespace
