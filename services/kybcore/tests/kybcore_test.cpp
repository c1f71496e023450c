// The service handshake on FIFOs in a private folder: roles of both framework
// revisions, the access record, and the refusals of planted names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "CIpcFifo.h"
#include "KybCore.h"
#include "ZqTempDir.h"

namespace {

// Keeps two loaders on one FIFO path inside a single process, so a case can let the second meet
// what the first left behind. m_nWork counts how often the server work ran.
class KybCoreTest : public ::testing::Test {
protected:
    zqtest::TempDir m_dir{"kybcore"};
    std::string m_sFifo = m_dir / "sync.sync";
    CKybInterface* m_pFirst = nullptr;
    CKybInterface* m_pSecond = nullptr;
    int m_nWork = 0;

    // Cases that delete a loader themselves set its pointer to null, which keeps this from
    // deleting it twice.
    void TearDown() override
    {
        delete m_pSecond;
        delete m_pFirst;
    }
    // fWork is what the server work answers, so a case can make that step fail after a good
    // handshake.
    BOOL Load(CKybInterface*& pIf, E_IF_REVISION eRev, BOOL fWork = TRUE)
    {
        return KybCoreInit(pIf, eRev, m_sFifo.c_str(), "kybtest.ini", [&]() {
            ++m_nWork;
            return fWork;
        });
    }
    // The access record waiting in the FIFO, read as a client would.
    bool RecordRead(IF_ACCESS_RECORD& rec)
    {
        // O_NONBLOCK makes an empty FIFO fail the read instead of blocking, which is how a missing
        // record shows. Reading also takes the record out of the FIFO.
        CIpcFifo fifo(m_sFifo.c_str());
        return fifo.Open(O_RDWR | O_NONBLOCK) == 0 && fifo.Read(&rec, sizeof(rec), 0) == sizeof(rec);
    }
};

TEST_F(KybCoreTest, CurrentRevisionEveryLoaderBecomesServer)
{
    ASSERT_TRUE(Load(m_pFirst, IF_REV_CURRENT));
    EXPECT_EQ(IF_SERVER, m_pFirst->TypeGet());
    EXPECT_EQ(120u, m_pFirst->ptr()->ulVersion);
    EXPECT_EQ(1, m_nWork);
    struct stat st;
    ASSERT_EQ(0, lstat(m_sFifo.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The mask 07777 covers the set-id and sticky bits as well as the permissions.
    EXPECT_EQ(0600u, st.st_mode & 07777) << "root alone";

    IF_ACCESS_RECORD rec;
    ASSERT_TRUE(RecordRead(rec)) << "the server writes its access record";
    EXPECT_EQ(getpid(), rec.pidServer);
    EXPECT_EQ(m_pFirst->m_Access.idMem, rec.idMem);

    // A second loader replaces the FIFO and serves on its own.
    ASSERT_TRUE(Load(m_pSecond, IF_REV_CURRENT));
    EXPECT_EQ(IF_SERVER, m_pSecond->TypeGet());
    EXPECT_EQ(2, m_nWork);
    // Different segment ids show that the second server made its own shared memory and did not
    // attach to the first one's.
    EXPECT_NE(m_pFirst->m_Access.idMem, m_pSecond->m_Access.idMem);
    // The older server goes first on purpose: its clean-up must not remove the FIFO that now
    // belongs to the second.
    delete m_pFirst;
    m_pFirst = nullptr;
    EXPECT_EQ(0, access(m_sFifo.c_str(), F_OK)) << "the first server leaves the newer FIFO alone";
    delete m_pSecond;
    m_pSecond = nullptr;
    EXPECT_NE(0, access(m_sFifo.c_str(), F_OK)) << "the FIFO goes with its server";
}

TEST_F(KybCoreTest, OldRevisionSecondLoaderWaitsThenTakesOver)
{
    ASSERT_TRUE(Load(m_pFirst, IF_REV_OLD));
    EXPECT_EQ(IF_SERVER, m_pFirst->TypeGet());
    IF_ACCESS_RECORD rec;
    // KybCoreInit calls Publish for the current revision only.
    EXPECT_FALSE(RecordRead(rec)) << "the old revision writes no access record";

    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(Load(m_pSecond, IF_REV_OLD));
    // The cast cuts off fractions, so a wait of 9.99 s counts as 9; the bound of 9 leaves room for
    // that.
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(IF_SERVER, m_pSecond->TypeGet());
    EXPECT_GE(s, 9) << "10 s without a record before the takeover";
    EXPECT_EQ(2, m_nWork);
}

TEST_F(KybCoreTest, ServerWorkDecidesInit)
{
    // The role is settled before the work runs, so Init fails while the interface object remains
    // and still reports server.
    EXPECT_FALSE(Load(m_pFirst, IF_REV_CURRENT, FALSE));
    EXPECT_EQ(IF_SERVER, m_pFirst->TypeGet());
}

TEST_F(KybCoreTest, MissingFolderFailsInit)
{
    m_sFifo = m_dir / "missing/sync.sync";
    EXPECT_FALSE(Load(m_pFirst, IF_REV_CURRENT)) << "unwritable temporary folder";
    // Both tries of the handshake fail, so the server work is never reached.
    EXPECT_EQ(0, m_nWork);
}

TEST_F(KybCoreTest, PlantedEntriesAreReplacedByTheLoadersOwnFifo)
{
    // What another user leaves at the FIFO path is never used, and it does
    // not lock the service out: the loader removes it and serves on its own FIFO.
    const struct {
        const char* pszName;
        // Returns 0 once the entry is in place; anything else stops the case before the load.
        std::function<int(const std::string&)> plant;
    } rows[] = {
        {"link", [this](const std::string& s) { return symlink((m_dir / "target").c_str(), s.c_str()); }},
        {"regular file of another user",
         [](const std::string& s) {
             // The temporary stream closes at the end of this statement, so the file is complete
             // before chown gives it away.
             std::ofstream(s) << "x\n";
             return chown(s.c_str(), 65534, 65534);
         }},
        {"FIFO of another user",
         [](const std::string& s) { return mkfifo(s.c_str(), 0666) != 0 ? -1 : chown(s.c_str(), 65534, 65534); }},
    };
    int nLoads = 0;
    for (const auto& row : rows) {
        for (E_IF_REVISION eRev : {IF_REV_CURRENT, IF_REV_OLD}) {
            SCOPED_TRACE(std::string(row.pszName) + ", revision " + std::to_string(eRev));
            ASSERT_EQ(0, row.plant(m_sFifo));
            delete m_pFirst;
            m_pFirst = nullptr;
            ASSERT_TRUE(Load(m_pFirst, eRev));
            EXPECT_EQ(IF_SERVER, m_pFirst->TypeGet());
            // m_nWork is not reset between rounds, so the expected count climbs with each load, up
            // to 6 for three entries and two revisions.
            EXPECT_EQ(++nLoads, m_nWork);
            struct stat st;
            ASSERT_EQ(0, lstat(m_sFifo.c_str(), &st));
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            EXPECT_EQ(0u, st.st_uid);
            EXPECT_EQ(0600u, st.st_mode & 07777);
            // The link pointed at this name, so creating a file through it would have made the
            // target appear.
            EXPECT_NE(0, access((m_dir / "target").c_str(), F_OK)) << "nothing made through the link";
            delete m_pFirst;
            m_pFirst = nullptr;
            // The path must be free for the next round, since symlink and mkfifo fail on an
            // existing name.
            unlink(m_sFifo.c_str());
        }
    }
}

TEST_F(KybCoreTest, TraceProfileFromCurrentFolderOnlyWhenRootAlone)
{
    char szOld[4096];
    ASSERT_NE(nullptr, getcwd(szOld, sizeof(szOld)));
    // The profile is looked up by its bare name, so the case moves into its private folder and
    // returns at the end.
    ASSERT_EQ(0, chdir(m_dir.c_str()));
    EXPECT_EQ("/opt/tallvine/trace/p.ini", KybTraceProfileGet("p.ini")) << "none here";
    std::ofstream("p.ini") << "[TRACE_SETTINGS]\n";
    const struct {
        mode_t mode;
        uid_t uid;
        // Whether the local file should be chosen. 0664 fails for group write, 0646 for write by
        // others, and the last row for its owner alone, as its mode 0644 passed in the first.
        bool fLocal;
    } cases[] = {{0644, 0, true}, {0600, 0, true}, {0664, 0, false}, {0646, 0, false}, {0644, 65534, false}};
    for (const auto& c : cases) {
        ASSERT_EQ(0, chmod("p.ini", c.mode));
        ASSERT_EQ(0, chown("p.ini", c.uid, 0));
        EXPECT_EQ(c.fLocal ? "p.ini" : "/opt/tallvine/trace/p.ini", KybTraceProfileGet("p.ini"))
            << std::oct << c.mode << " uid " << std::dec << c.uid;
    }
    // Root owns the file again and its mode is still 0644, so the target would qualify and only
    // the link can be the reason for refusal.
    ASSERT_EQ(0, chown("p.ini", 0, 0));
    ASSERT_EQ(0, symlink("p.ini", "l.ini"));
    EXPECT_EQ("/opt/tallvine/trace/l.ini", KybTraceProfileGet("l.ini")) << "a link does not count";
    ASSERT_EQ(0, chdir(szOld));
}

TEST(KybCore, VersionTexts)
{
    char szLib[32], szDev[32];
    const struct {
        uint32_t ul;
        const char* psz;
    } cases[] = {{0, "0.0.0"}, {123, "1.2.3"}, {7, "0.0.7"}, {1005, "10.0.5"}};
    for (const auto& c : cases) {
        EXPECT_TRUE(KybVersionsFormat(szLib, szDev, c.ul));
        EXPECT_STREQ("1.2.0", szLib);
        EXPECT_STREQ(c.psz, szDev);
    }
}

}  // namespace
