/*
 * Checks the lookups over the string and event-message tables, the text an event is turned into,
 * and the lines the event log appends to its file. The table and text tests call static functions
 * and need no fixture; the file tests take a temporary folder from EventLogTest and look at what
 * is on disk afterwards. The log writes to the path held in m_csLogfile, so the tests set that
 * member directly. Only the last test derives it, through LogfileNamePrepare and a
 * CFileNamePatterns.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ZqRegex.h"
#include "ZqTestSupport.h"

#include "CEventLog.h"
#include "CFileNamePatterns.h"
#include "Krnl2ResIds.h"
#include "ResString.h"

namespace {

using zqtest::FileText;

// A row with id 0 or without text ends the table and is not counted itself.
int RowCount(const RES_STRING_ENTRY* pTable)
{
    int n = 0;
    while (pTable[n].dwId != 0 && pTable[n].pszText)
        ++n;
    return n;
}

class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running; with an empty m_sDir, Path
        // would otherwise yield names in the root folder.
        ASSERT_TRUE(m_tmp.Valid());
        m_sDir = m_tmp.Path();
    }

    std::string Path(const char* pszName) const { return m_sDir + "/" + pszName; }

    zqtest::TempDir m_tmp{"evlog"};
    std::string m_sDir;
};

// Matches for example "Tue, 08:15:42, "; the level word follows directly. The seconds may reach
// 60, as in a leap second.
const char* const LINE_HEAD = "(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-2][0-9]:[0-5][0-9]:[0-6][0-9], ";

}  // namespace

TEST(ResTables, RowsAndLookupsAsCompiledIn)
{
    // The counts together with the first and last rows catch a row that was added or dropped. The
    // event table starts at id 2000 and ends at 1236, so a lookup must not rely on ascending ids.
    EXPECT_EQ(RowCount(StringTable), 141);
    EXPECT_EQ(RowCount(EventMsgTable), 109);

    EXPECT_EQ(StringTable[0].dwId, 1001u);
    EXPECT_STREQ(StringTable[0].pszText, "Action");
    EXPECT_EQ(StringTable[140].dwId, 5523u);
    EXPECT_STREQ(StringTable[140].pszText, "Restoring system configuration data failed");
    EXPECT_EQ(EventMsgTable[0].dwId, 2000u);
    EXPECT_STREQ(EventMsgTable[0].pszText, "Invalid parameters: %s");
    EXPECT_EQ(EventMsgTable[108].dwId, 1236u);
    EXPECT_STREQ(EventMsgTable[108].pszText, "Parameters: %s");

    // The library's lookups see the server's tables, not the empty defaults.
    EXPECT_STREQ(StringResLoad(1046), "romstride");
    EXPECT_STREQ(EventMsgLoad(2013), "event logging active.");

    // Id 0 is also what ends a table for RowCount; looking it up must give the fallback text, just
    // as the unknown id 1000 does.
    struct {
        int nId;
        const char* pszText;
    } const aStrings[] = {
        {IDS_LEVEL_ERROR, "ERRO"},
        {IDS_LEVEL_INFO, "INFO"},
        {IDS_LEVEL_WARNING, "WARN"},
        {1059, "The system BIOS has been updated\nSystem has to be rebooted before\nchanges can take effect."},
        {1011, "The selected update pack does not contain all required components. Nevertheless is updating "
               "possible but may lead to conigurat"},
        {1073, "%H%M%S"},
        {IDS_CONFIG_BACKUP_NOT_SUPPORTED, "Archiving system configuration not supported"},  // not the later row
        {5118, "full update"},                                                              // not "Allow full update"
        {5101, "allow reboot"},
        {1000, "StringResLoad: resource not available"},
        {0, "StringResLoad: resource not available"},
    };
    for (const auto& c : aStrings)
        EXPECT_STREQ(NS_ZQKRNL2::StringResLoad(c.nId), c.pszText) << c.nId;

    // The lookup hands out the stored text as it is: "%s", "%1" and the time pattern of 1218 come
    // back unexpanded.
    struct {
        int nId;
        const char* pszText;
    } const aEvents[] = {
        {EVT_MODULE_LOADED, "Board module %s loaded."},
        {2008, "Installierte Dateien k?nnen nicht entfernt werden"},
        {1211, "The signature of the module '%1' is invalid."},
        {1218, "%m-%d-%y, %H:%M:%S"},
        {1260, "Logo has been updated with %s."},
        {2048, "EventMsgLoad: resource not available"},
    };
    for (const auto& c : aEvents)
        EXPECT_STREQ(NS_ZQKRNL2::EventMsgLoad(c.nId), c.pszText) << c.nId;
}

TEST(EventText, ArgumentFillsTheFirstPlaceholderOnly)
{
    struct {
        int nId;
        const char* pszArg;
        const char* pszText;
    } const aCases[] = {
        {EVT_MODULE_LOADED, "ovk1000", "Board module ovk1000 loaded."},
        {EVT_REBOOTING, nullptr, "System will be rebooted."},
        {EVT_REBOOTING, "ignored", "System will be rebooted."},
        {EVT_TEXT_ERROR, nullptr, "???"},
        {EVT_TEXT_ERROR, "100% done %s %d", "100% done %s %d"},
        {2055, "A", "Action status: A, accepted at %s, executed at %s"},
        {1211, "x", "The signature of the module '%1' is invalid."},
        {4711, "x", "EventMsgLoad: resource not available"},
    };
    for (const auto& c : aCases)
        EXPECT_STREQ(CEventLog::EventTextMake(c.nId, c.pszArg), c.pszText) << c.nId;
}

TEST(EventText, LevelWordsAndNames)
{
    // LOG_INVALID is a known level with a name of its own, while 7 and -1 are outside the range;
    // all three are still written with the word INFO.
    struct {
        int nLevel;
        const char* pszWord;
        const char* pszName;
    } const aCases[] = {
        {CEventLog::LOG_INVALID, "INFO", "LOG_INVALID"},
        {CEventLog::LOG_ERROR, "ERRO", "LOG_ERROR"},
        {CEventLog::LOG_WARNING, "WARN", "LOG_WARNING"},
        {CEventLog::LOG_INFO, "INFO", "LOG_INFO"},
        {7, "INFO", "<invalid>"},
        {-1, "INFO", "<invalid>"},
    };
    for (const auto& c : aCases) {
        EXPECT_STREQ(CEventLog::LevelWord(c.nLevel), c.pszWord) << c.nLevel;
        EXPECT_STREQ(CEventLog::LogLevel2Str(c.nLevel), c.pszName) << c.nLevel;
    }
}

TEST_F(EventLogTest, LinesAreAppendedToAFileCreatedWhenMissing)
{
    CEventLog log;
    log.m_csLogfile = Path("zq.log").c_str();
    // The mask is pinned for the write that creates the file, so the 0644 checked below does not
    // depend on the mask the test process inherited.
    mode_t old = umask(022);
    log.ReportAnEvent(CEventLog::LOG_INFO, EVT_MODULE_LOADED, "ovk1000");
    umask(old);
    log.ReportAnEvent(CEventLog::LOG_WARNING, EVT_REBOOTING, nullptr);
    // An id without a row still produces a line; the fallback text has no place for the argument,
    // so "lost" does not appear.
    log.ReportAnEvent(CEventLog::LOG_ERROR, 4711, "lost");

    std::string sText = FileText(Path("zq.log"));
    // Anchored at both ends, so the file must hold these three lines in this order and nothing
    // else.
    zqtest::Regex re(std::string("^") + LINE_HEAD + "INFO: Board module ovk1000 loaded\\.\n" + LINE_HEAD +
                  "WARN: System will be rebooted\\.\n" + LINE_HEAD + "ERRO: EventMsgLoad: resource not available\n$");
    EXPECT_TRUE(zqtest::RegexMatch(sText, re)) << sText;

    struct stat st;
    ASSERT_EQ(stat(Path("zq.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(EventLogTest, NoLogfileWritesNothing)
{
    CEventLog log;
    // A file created under a relative name would land in the current folder, so that is moved to
    // the empty test folder, where the listing would show it.
    ASSERT_EQ(chdir(m_sDir.c_str()), 0);
    log.ReportAnEvent(CEventLog::LOG_ERROR, EVT_TEXT_ERROR, "x");
    // The working folder belongs to the whole process and must not stay inside this test's folder.
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(zqtest::RunProgram({"ls", "-A", "--", m_sDir}).sOutput, "");
}

TEST_F(EventLogTest, PlantedLinkFifoAndMissingFolderAreNotWritten)
{
    std::ofstream(Path("victim")) << "keep\n";
    ASSERT_EQ(symlink(Path("victim").c_str(), Path("link.log").c_str()), 0);
    ASSERT_EQ(symlink(Path("absent").c_str(), Path("dangling.log").c_str()), 0);
    ASSERT_EQ(mkfifo(Path("fifo.log").c_str(), 0600), 0);
    // A reader keeps the FIFO open so that a writer would succeed if it tried.
    int fdReader = open(Path("fifo.log").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fdReader, 0);

    CEventLog log;
    for (const char* pszName : {"link.log", "dangling.log", "fifo.log", "nofolder/zq.log"}) {
        log.m_csLogfile = Path(pszName).c_str();
        log.ReportAnEvent(CEventLog::LOG_INFO, EVT_MODULE_LOADED, "ovk1000");
    }

    EXPECT_EQ(FileText(Path("victim")), "keep\n");
    struct stat st;
    // Opening the dangling link for creation would have made its target appear.
    EXPECT_NE(lstat(Path("absent").c_str(), &st), 0);
    char buf[64];
    // A non-blocking read gives 0 when no writer has the FIFO open and -1 when one has but sent
    // nothing; a positive count would be a log line.
    EXPECT_LE(read(fdReader, buf, sizeof(buf)), 0);
    close(fdReader);
}

TEST_F(EventLogTest, LogfileNamePrepare)
{
    struct utsname un;
    ASSERT_EQ(uname(&un), 0);
    CFileNamePatterns patterns;
    patterns.SetToken("model", "product_name");
    CString csWrk(m_sDir.c_str());

    // Relative names are placed in the working folder and an absolute one stays where it points.
    // The empty option gives the default name built from the host's node name.
    struct {
        const char* pszOption;
        std::string sExpected;
    } const aCases[] = {
        {"", m_sDir + "/zq_" + un.nodename + ".log"},
        {"job.log", m_sDir + "/job.log"},
        {"?model?.log", m_sDir + "/product_name.log"},
        {"/var/log/zq_?model?_?no?.log", "/var/log/zq_product_name_000.log"},
    };
    for (const auto& c : aCases) {
        CEventLog log;
        EXPECT_TRUE(log.LogfileNamePrepare(c.pszOption, csWrk, patterns)) << c.pszOption;
        EXPECT_EQ(std::string(log.m_csLogfile), c.sExpected) << c.pszOption;
    }

    // A replacement that fails keeps the earlier name.
    std::ofstream(Path("cfg_?NO?.log")) << "";
    CEventLog log;
    log.m_csLogfile = "/var/log/before.log";
    // "?NO?" switches the numbering on but is not itself replaced, so the name tried is the
    // existing file and the replacement fails.
    EXPECT_FALSE(log.LogfileNamePrepare("cfg_?NO?.log", csWrk, patterns));
    EXPECT_STREQ(log.m_csLogfile, "/var/log/before.log");
}
