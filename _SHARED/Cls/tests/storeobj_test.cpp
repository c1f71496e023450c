/*
 * Tests one byte-stream interface in two forms: CStoreObjMem keeps the data in a growing buffer,
 * CStoreObjFile works on a stdio FILE, and both can be reached through a CStoreObj reference. A
 * typical test fills a stream, moves the position, calls an operation and then compares bytes,
 * size and position. The fixture gives a test its own folder. The trace file is reached through
 * the global g_trc, so it is emptied before a test searches it for messages.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CStoreObj.h"
#include "CZoltTrace.h"
#include "ZqTestSupport.h"

namespace {

using zqtest::Bytes;

::testing::Environment* const s_pTraceEnv =
    ::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6));

class StoreObj : public ::testing::Test {
protected:
    // If the folder check fails, gtest skips the test body. Opening the trace file with trunc
    // empties it, so a message found later comes from the current test and not from an earlier
    // one.
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.Valid());
        m_dir = m_tmp.Path();
        std::ofstream(g_trc.GetFilePath(), std::ios::trunc);
    }

    std::string Path(const char* name) const { return m_dir + "/" + name; }

    void WriteFile(const char* name, const Bytes& b) const { zqtest::WriteFile(Path(name), b); }
    Bytes ReadFile(const std::string& path) const { return zqtest::FileBytes(path); }
    std::string TraceText() const { return zqtest::FileText(g_trc.GetFilePath()); }

    // Copies SizeGet() bytes from the base address, whatever the current position is.
    static Bytes Data(const CStoreObjMem& m)
    {
        return Bytes(m.BaseAddressGet(), m.BaseAddressGet() + m.SizeGet());
    }
    // Leaves the position at 0, which the tests rely on when they read afterwards. ASSERT_TRUE
    // returns only from this helper, so after a failed copy the calling test is marked as failed
    // but goes on.
    static void Fill(CStoreObjMem& m, const Bytes& b)
    {
        ASSERT_TRUE(m.CopyFrom(b.data(), b.size()));
    }

    zqtest::TempDir m_tmp{"storeobj"};
    std::string m_dir;
};

TEST_F(StoreObj, MemWriteGrowsAndReadsBack)
{
    CStoreObjMem m;
    EXPECT_EQ(m.fputc(0x41), 1);
    EXPECT_EQ(m.SizeGet(), 1u);
    EXPECT_EQ(m.fputc('B'), 0);  // the char form answers 0
    Bytes big(100000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    // The result counts items, not bytes: 10000 items of 10 bytes return 10000, and the size
    // becomes 2 + 100000 = 100002.
    EXPECT_EQ(m.fwrite(big.data(), 10, 10000), 10000u);
    EXPECT_EQ(m.SizeGet(), 100002u);
    EXPECT_EQ(m.tell(), 100002);
    // True as soon as the position reaches the size; stdio would need a failed read first.
    EXPECT_TRUE(m.feof());

    ASSERT_EQ(m.fseek(0, SEEK_SET), 0);
    EXPECT_EQ(m.fgetc(), 0x41);
    EXPECT_EQ(m.fgetc(), 'B');
    Bytes back(big.size());
    EXPECT_EQ(m.fread(back.data(), 1, back.size()), back.size());
    EXPECT_EQ(back, big);
    EXPECT_EQ(m.fgetc(), EOF);
    EXPECT_EQ(m.BytesToRead(), 0u);

    // Overwriting inside the data keeps its size.
    ASSERT_EQ(m.fseek(1, SEEK_SET), 0);
    EXPECT_EQ(m.fwrite("xy", 1, 2), 2u);
    EXPECT_EQ(m.SizeGet(), 100002u);
    EXPECT_EQ(m.BaseAddressGet()[2], 'y');
}

TEST_F(StoreObj, MemReadStopsAtTheItemThatDoesNotFit)
{
    CStoreObjMem m;
    Fill(m, Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    uint32_t items[3] = {};
    // Ten bytes hold two whole items of 4. The third does not fit, so the call returns 0 rather
    // than 2, yet the position has moved past the two that did fit, to 8.
    EXPECT_EQ(m.fread(items, 4, 3), 0u);
    EXPECT_EQ(m.tell(), 8);
    EXPECT_EQ(m.BytesToRead(), 2u);
    ASSERT_EQ(m.fseek(0, SEEK_SET), 0);
    EXPECT_EQ(m.skip(3, 3), 3u);
    EXPECT_EQ(m.skip(3, 1), 0u);
    EXPECT_EQ(m.tell(), 9);
}

TEST_F(StoreObj, MemSeekRules)
{
    // With 10 bytes of data, relative seeks must land in 0 to 10: 5 + 5 is accepted, 5 + 6 is
    // refused. SEEK_SET may go beyond the data, to 20; from there SEEK_CUR with 0 fails, while -15
    // succeeds and gives 5. A refused seek leaves the position where it was.
    struct Case {
        long start, offset;
        int whence;
        int ret;
        long pos;
    } cases[] = {
        {0, -1, SEEK_END, 0, 9},  {0, 1, SEEK_END, -1, 0},   {0, -10, SEEK_END, 0, 0}, {0, -11, SEEK_END, -1, 0},
        {5, 5, SEEK_CUR, 0, 10},  {5, 6, SEEK_CUR, -1, 5},   {5, -5, SEEK_CUR, 0, 0},  {5, -6, SEEK_CUR, -1, 5},
        {0, 20, SEEK_SET, 0, 20}, {3, -1, SEEK_SET, -1, 3},  {20, 0, SEEK_CUR, -1, 20}, {20, -15, SEEK_CUR, 0, 5}, {3, 0, 99, -1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " " << c.offset << " " << c.whence);
        CStoreObjMem m;
        Fill(m, Bytes(10, 0xAA));
        ASSERT_EQ(m.fseek(c.start, SEEK_SET), 0);
        errno = 0;
        EXPECT_EQ(m.fseek(c.offset, c.whence), c.ret);
        if (c.ret) {
            EXPECT_EQ(errno, EINVAL);
        }
        EXPECT_EQ(m.tell(), c.pos);
    }
}

TEST_F(StoreObj, MemWriteBeyondTheDataFillsTheGapWithZeros)
{
    CStoreObjMem m;
    Fill(m, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(m.Resize(2, true));  // stale bytes stay behind the data
    ASSERT_EQ(m.fseek(6, SEEK_SET), 0);
    EXPECT_EQ(m.fgetc(), EOF);
    // The write at 6 makes bytes 2 to 5 part of the data again. They held the values 3 to 6 before
    // the shrink, so they have to be cleared.
    EXPECT_EQ(m.fputc(9), 1);
    EXPECT_EQ(Data(m), (Bytes{1, 2, 0, 0, 0, 0, 9}));
}

TEST_F(StoreObj, MemUngetc)
{
    CStoreObjMem empty;
    EXPECT_EQ(empty.ungetc('a'), EOF);
    CStoreObjMem m;
    Fill(m, Bytes{1, 2, 3});
    EXPECT_EQ(m.ungetc('a'), EOF);  // position 0
    m.fgetc();
    m.fgetc();
    // Steps back from position 2 to 1, and the next read returns the pushed value instead of the
    // stored 2.
    EXPECT_EQ(m.ungetc(0x7E), 0x7E);
    EXPECT_EQ(m.tell(), 1);
    EXPECT_EQ(m.fgetc(), 0x7E);
    ASSERT_EQ(m.fseek(50, SEEK_SET), 0);
    EXPECT_EQ(m.ungetc('a'), EOF);  // beyond the data: nothing to push back into
}

TEST_F(StoreObj, MemCopyAppendAttachDetach)
{
    CStoreObjMem a;
    Fill(a, Bytes{1, 2, 3});
    a.fseek(2, SEEK_SET);
    CStoreObjMem b(a);
    EXPECT_EQ(Data(b), Data(a));
    EXPECT_EQ(b.tell(), 2);
    b.BaseAddressGet()[0] = 9;
    EXPECT_EQ(a.BaseAddressGet()[0], 1);  // deep copy

    // Appends the whole of a, not just the part behind its position 2, and sets the position of b
    // to 0.
    b += a;
    EXPECT_EQ(Data(b), (Bytes{9, 2, 3, 1, 2, 3}));
    EXPECT_EQ(b.tell(), 0);
    // Source and target are one object here, so an append that replaces the buffer must not go on
    // reading from the old one.
    b += b;
    EXPECT_EQ(Data(b), (Bytes{9, 2, 3, 1, 2, 3, 9, 2, 3, 1, 2, 3}));

    size_t cap = 0;
    // Hands the buffer over and empties b. cap receives the allocated size, which may exceed the
    // 12 bytes in use; c then takes the same pointer without copying.
    UCHAR* p = b.Detach(&cap);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(cap, 12u);
    EXPECT_EQ(b.SizeGet(), 0u);
    EXPECT_EQ(b.BaseAddressGet(), nullptr);
    CStoreObjMem c(p, 12);
    EXPECT_EQ(c.SizeGet(), 12u);
    EXPECT_EQ(c.BaseAddressGet(), p);
    c.Attach(new UCHAR[2]{5, 6}, 2);
    EXPECT_EQ(Data(c), (Bytes{5, 6}));
    EXPECT_EQ(*c.AddressGetConst(), 5);
}

TEST_F(StoreObj, MemAssignFromAnyStreamRestoresPositions)
{
    Bytes content(10000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i % 251);
    WriteFile("src.bin", content);

    CStoreObjFile file(Path("src.bin").c_str(), true);
    ASSERT_EQ(file.SizeGet(), content.size());
    file.fseek(1234, SEEK_SET);
    CStoreObjMem m;
    Fill(m, Bytes{7, 7, 7});
    // The base reference selects the assignment from a general stream. It copies the content from
    // the start although the source stands at 1234, so that position has to be restored, and the
    // target receives it too.
    CStoreObj& src = file;
    m = src;
    EXPECT_EQ(Data(m), content);
    EXPECT_EQ(m.tell(), 1234);
    EXPECT_EQ(file.tell(), 1234);

    CStoreObjMem other;
    Fill(other, Bytes{4, 5, 6});
    other.fseek(1, SEEK_SET);
    CStoreObj& memSrc = other;
    m = memSrc;
    EXPECT_EQ(Data(m), (Bytes{4, 5, 6}));
    EXPECT_EQ(m.tell(), 1);
    EXPECT_EQ(other.tell(), 1);
}

TEST_F(StoreObj, Padding)
{
    // Writing: to the next multiple of the alignment, on files and in memory.
    {
        CStoreObjFile f(Path("pad.bin").c_str(), false);
        ASSERT_EQ(f.fwrite("abcde", 1, 5), 5u);
        EXPECT_TRUE(f.PaddingReadsRequired(4));
        EXPECT_TRUE(f.PaddingBytesWrite(4, 0));
        EXPECT_EQ(f.tell(), 8);
        EXPECT_EQ(f.SizeGet(), 8u);
        EXPECT_FALSE(f.PaddingReadsRequired(4));
        EXPECT_TRUE(f.PaddingBytesWrite(4, 0));  // aligned already
        // Writing refuses the alignments 1 and 0, whereas PaddingBytesRead accepts 0 further down.
        EXPECT_FALSE(f.PaddingBytesWrite(1, 0));
        EXPECT_FALSE(f.PaddingBytesWrite(0, 0));
    }
    EXPECT_EQ(ReadFile(Path("pad.bin")), (Bytes{'a', 'b', 'c', 'd', 'e', 0, 0, 0}));
    CStoreObjMem m;
    m.fwrite("abc", 1, 3);
    EXPECT_TRUE(m.PaddingBytesWrite(8, static_cast<char>(0xFF)));
    EXPECT_EQ(Data(m), (Bytes{'a', 'b', 'c', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));

    // Reading: 0x00 and 0xFF are padding; anything else is not.
    struct Case {
        Bytes tail;
        bool tolerant;
        bool ret;
        ULONG count;
        int next;
    } cases[] = {
        {{0xFF, 0x00, 0x41}, false, true, 2, 0x41},
        {{0xFF, 0x41}, false, false, 1, EOF},
        {{0xFF, 0x41}, true, true, 1, 0x41},
        {{0x00}, false, false, 1, EOF},
    };
    // The stream stands at 6, so alignment 8 asks for two padding bytes. A 0x41 in the second
    // place makes strict reading fail, while tolerant reading succeeds and leaves it for the next
    // fgetc. With a single 0x00 the data ends one byte early, which fails too.
    for (const Case& c : cases) {
        CStoreObjMem r;
        Bytes b(6, 0x11);
        b.insert(b.end(), c.tail.begin(), c.tail.end());
        Fill(r, b);
        r.fseek(6, SEEK_SET);
        // Starts at 5 because the call adds to the counter instead of setting it.
        ULONG count = 5;
        EXPECT_EQ(r.PaddingBytesRead(8, 0, count, c.tolerant), c.ret);
        EXPECT_EQ(count, 5 + c.count);
        if (c.next != EOF) {
            EXPECT_EQ(r.fgetc(), c.next);
        }
    }
    CStoreObjMem r;
    Fill(r, Bytes(16, 0x11));
    r.fseek(6, SEEK_SET);
    ULONG count = 0;
    EXPECT_TRUE(r.PaddingBytesRead(4, 2, count, false));  // relative to a base: 6 - 2 is aligned
    EXPECT_TRUE(r.PaddingBytesRead(0, 0, count, false));
    EXPECT_EQ(count, 0u);
    std::string trace = TraceText();
    EXPECT_NE(trace.find("Warning: No padding pattern 0xFF or 0x00"), std::string::npos);
    EXPECT_NE(trace.find("Warning: Failed to read padding bytes"), std::string::npos);
}

TEST_F(StoreObj, MemSaveAndLoad)
{
    Bytes content(9000, 0x5A);
    content[0] = 1;
    CStoreObjMem m;
    Fill(m, content);
    ASSERT_TRUE(m.SaveTo(Path("out.bin").c_str()));
    EXPECT_EQ(ReadFile(Path("out.bin")), content);

    CStoreObjMem l;
    ASSERT_TRUE(l.LoadFrom(Path("out.bin").c_str()));
    EXPECT_EQ(Data(l), content);
    EXPECT_EQ(l.tell(), 0);

    // A failed load also drops the 9000 bytes loaded before, so no old content is left behind.
    EXPECT_FALSE(l.LoadFrom(Path("missing.bin").c_str()));
    EXPECT_EQ(l.SizeGet(), 0u);
    EXPECT_NE(TraceText().find("Failed to open file for reading"), std::string::npos);

    EXPECT_FALSE(m.SaveTo(Path("no/such/folder/x.bin").c_str()));
    EXPECT_NE(TraceText().find("Could not open file"), std::string::npos);
}

TEST_F(StoreObj, LoadFromFailsOnAShortRead)
{
    // sysfs reports 4096 bytes for its attribute files and delivers fewer.
    const char* path = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st;
    if (stat(path, &st) != 0 || st.st_size != 4096)
        GTEST_SKIP() << "no sysfs attribute file with a nominal size";
    CStoreObjMem m;
    Fill(m, Bytes{1, 2, 3});
    EXPECT_FALSE(m.LoadFrom(path));
    EXPECT_EQ(m.SizeGet(), 0u);
    EXPECT_EQ(m.BaseAddressGet(), nullptr);
    // A folder opens but cannot be read.
    EXPECT_FALSE(m.LoadFrom(m_dir.c_str()));
}

TEST_F(StoreObj, SaveToAFolderWithoutWritePermission)
{
    // Mode 0755 lets other users reach ro, so that its own mode 0555 is what stops the file from
    // being created. The lambda answers 1 for a successful save, so the expected 0 stands for a
    // refusal.
    ASSERT_EQ(chmod(m_dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(Path("ro").c_str(), 0555), 0);
    EXPECT_EQ(zqtest::InChild(
                  [&] {
                      CStoreObjMem m;
                      m.fwrite("abc", 1, 3);
                      return m.SaveTo(Path("ro/x.bin").c_str()) ? 1 : 0;
                  },
                  65534),
              0);
    EXPECT_FALSE(std::ifstream(Path("ro/x.bin")).good());
}

TEST_F(StoreObj, FileStream)
{
    // Without a file the stream acts as empty when read, but SaveTo reports failure.
    CStoreObjFile none;
    EXPECT_EQ(none.SizeGet(), 0u);
    EXPECT_EQ(none.fgetc(), EOF);
    EXPECT_FALSE(none.IsMemFile());
    CStoreObjMem sink;
    EXPECT_FALSE(none.SaveTo(sink));

    CStoreObjFile missing(Path("missing.bin").c_str(), true);
    EXPECT_EQ(missing.SizeGet(), 0u);
    EXPECT_EQ(missing.fread(nullptr, 1, 0), 0u);

    Bytes content(10000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i * 13);
    {
        CStoreObjFile f(Path("f.bin").c_str(), false);
        EXPECT_EQ(f.fwrite(content.data(), 1, content.size()), content.size());
        EXPECT_EQ(f.SizeGet(), content.size());
    }
    CStoreObjFile f(Path("f.bin").c_str(), true);
    EXPECT_EQ(f.SizeGet(), content.size());
    EXPECT_EQ(f.fgetc(), content[0]);
    // content[0] is 0, so reading 0x33 shows that the pushed byte comes back. It does not reach
    // the file: the copy made by SaveTo still equals content.
    EXPECT_EQ(f.ungetc(0x33), 0x33);
    EXPECT_EQ(f.fgetc(), 0x33);
    f.fseek(17, SEEK_SET);
    EXPECT_TRUE(f.SaveTo(sink));  // copies the whole file whatever the position
    EXPECT_EQ(Data(sink), content);

    FILE* fp = f.Detach();
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(f.SizeGet(), 0u);
    CStoreObjFile g;
    g.Attach(fp);
    EXPECT_EQ(g.SizeGet(), content.size());

    CString dump;
    sink.DumpIt(2, dump);
    // DumpIt appends to the string, so the text of the first call is still found at offset 0.
    g.DumpIt(200, dump);
    EXPECT_EQ(std::string(dump).find("  CStoreObjMem(this="), 0u);
    EXPECT_NE(std::string(dump).find(std::string(80, ' ') + "CStoreObjFile(this="), std::string::npos);
}

TEST_F(StoreObj, FileAssignReplacesTheFile)
{
    // The old file is longer than the new content, 5000 against 4500 bytes, so the assignment also
    // has to cut off the remaining 500.
    WriteFile("dst.bin", Bytes(5000, 0xEE));
    FILE* fp = fopen(Path("dst.bin").c_str(), "r+b");
    ASSERT_NE(fp, nullptr);
    CStoreObjFile f(fp);
    CStoreObjMem src;
    Bytes content(4500);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<uint8_t>(i);
    Fill(src, content);
    src.fseek(100, SEEK_SET);
    CStoreObj& base = src;
    f = base;
    EXPECT_EQ(f.SizeGet(), content.size());
    EXPECT_EQ(f.tell(), 100);
    EXPECT_EQ(src.tell(), 100);
    // Has to come before ReadFile, because stdio may hold written bytes in its buffer until the
    // stream is flushed or closed.
    f.cleanup();
    EXPECT_EQ(ReadFile(Path("dst.bin")), content);
}

}  // namespace
