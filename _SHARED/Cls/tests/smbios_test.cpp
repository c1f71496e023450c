/*
 * Compares CCSmBios with dmidecode on tables built here and tests its indexes, iteration and
 * buffer handling directly. Structure and Concat make the raw table, DumpWrite puts an entry point
 * before it, Dmidecode runs the tool on that dump and parses its output, and ExpectAgreement looks
 * the listed structures up in a CCSmBios attached to the same bytes. Attach takes over a heap copy
 * of the table, which Detach hands back. A CCSmBiosItem holds its own copy of one structure, so it
 * does not depend on the table buffer.
 */
#include "CCSmBios.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ZqTestSupport.h"

namespace {

using zqtest::Bytes;
using zqtest::NewCopy;

// Builds one raw structure: type, length and handle (low byte first), the formatted bytes, then
// the strings. The length byte counts the four header bytes and the formatted ones but not the
// strings, so formatted may hold at most 251 bytes.
Bytes Structure(uint8_t ucType, uint16_t usHandle, const Bytes& formatted, const std::vector<std::string>& strs)
{
    Bytes b = {ucType, static_cast<uint8_t>(4 + formatted.size()), static_cast<uint8_t>(usHandle),
               static_cast<uint8_t>(usHandle >> 8)};
    b.insert(b.end(), formatted.begin(), formatted.end());
    for (const std::string& s : strs) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    // A structure ends with two NULs. With strings, the first is the NUL of the last string;
    // without strings both have to be added.
    if (strs.empty())
        b.push_back(0);
    b.push_back(0);
    return b;
}

Bytes Concat(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// What dmidecode reports of one structure.
struct DmiStruct {
    int nType = -1;
    int nLength = -1;
    // All nLength bytes, the four of the header included.
    Bytes formatted;
    std::vector<Bytes> strings;  // each with its NUL
};

class SmBiosDump : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.Valid()); }

    // An SMBIOS 2.8 entry point in dmidecode's dump form (table at file offset 32), then the table.
    std::string DumpWrite(const Bytes& table, uint16_t usCount)
    {
        // The entry point itself has 31 bytes (0x1F); one byte of padding puts the table at offset
        // 32.
        Bytes ep(32, 0);
        memcpy(&ep[0], "_SM_", 4);
        ep[5] = 0x1F;
        ep[6] = 2;
        ep[7] = 8;
        memcpy(&ep[0x10], "_DMI_", 5);
        // The table length is a 16-bit field, low byte first, so a table here must stay below
        // 65536 bytes.
        ep[0x16] = static_cast<uint8_t>(table.size());
        ep[0x17] = static_cast<uint8_t>(table.size() >> 8);
        ep[0x18] = 32;
        ep[0x1C] = static_cast<uint8_t>(usCount);
        ep[0x1D] = static_cast<uint8_t>(usCount >> 8);
        ep[0x1E] = 0x28;
        // The inner sum over bytes 0x10 to 0x1E has to come first: its result in byte 0x15 is part
        // of the outer sum over bytes 0 to 0x1E, which goes into byte 4.
        uint8_t sum = 0;
        for (int i = 0x10; i < 0x1F; ++i)
            sum = static_cast<uint8_t>(sum + ep[i]);
        ep[0x15] = static_cast<uint8_t>(-sum);
        sum = 0;
        for (int i = 0; i < 0x1F; ++i)
            sum = static_cast<uint8_t>(sum + ep[i]);
        ep[4] = static_cast<uint8_t>(-sum);
        ep.insert(ep.end(), table.begin(), table.end());
        std::string path = m_dir / "dump.bin";
        EXPECT_TRUE(zqtest::WriteFile(path, ep));
        return path;
    }

    // Runs dmidecode -u --from-dump and collects the structures by handle, in table order.
    std::vector<std::pair<uint16_t, DmiStruct>> Dmidecode(const std::string& dump)
    {
        std::string out = m_dir / "out.txt";
        zqtest::ProgramOptions o;
        o.eOutput = zqtest::ProgramOptions::TO_FILE;
        o.sOutputFile = out;
        // An ASSERT macro cannot be used in a function that returns a value, so a failed run is
        // only recorded and the parser goes on with whatever was written.
        EXPECT_EQ(zqtest::ProgramExec({"/usr/sbin/dmidecode", "-u", "--from-dump", dump}, o).iExit, 0)
            << "dmidecode failed";

        std::vector<std::pair<uint16_t, DmiStruct>> result;
        FILE* fp = fopen(out.c_str(), "r");
        if (!fp)
            return result;
        char line[4096];
        // A "Handle" line opens a new structure, the two headings choose where the following rows
        // go, and other rows are read as hex bytes.
        enum { NONE, DATA, STRINGS } state = NONE;
        Bytes cur;
        bool fSkipText = false;
        while (fgets(line, sizeof(line), fp)) {
            unsigned h = 0, t = 0, n = 0;
            if (sscanf(line, "Handle 0x%x, DMI type %u, %u bytes", &h, &t, &n) == 3) {
                DmiStruct d;
                d.nType = static_cast<int>(t);
                d.nLength = static_cast<int>(n);
                result.emplace_back(static_cast<uint16_t>(h), d);
                state = NONE;
                continue;
            }
            if (strstr(line, "Header and Data:")) {
                state = DATA;
                continue;
            }
            if (strstr(line, "Strings:")) {
                state = STRINGS;
                cur.clear();
                fSkipText = false;
                continue;
            }
            // Lines before the first structure, and those between a handle line and its first
            // heading, carry no bytes.
            if (result.empty() || state == NONE)
                continue;
            if (state == STRINGS && fSkipText) {  // the text line that follows a string's bytes
                fSkipText = false;
                continue;
            }
            Bytes row;
            for (char* tok = strtok(line, " \t\n"); tok; tok = strtok(nullptr, " \t\n"))
                row.push_back(static_cast<uint8_t>(strtoul(tok, nullptr, 16)));
            DmiStruct& d = result.back().second;
            if (state == DATA) {
                d.formatted.insert(d.formatted.end(), row.begin(), row.end());
            } else {
                cur.insert(cur.end(), row.begin(), row.end());
                // The bytes of one string may run over several rows; a row that ends with 0
                // completes it. The next line shows the same string as text and must not be read
                // as hex.
                if (!cur.empty() && cur.back() == 0) {
                    d.strings.push_back(cur);
                    cur.clear();
                    fSkipText = true;
                }
            }
        }
        fclose(fp);
        return result;
    }

    // Every structure dmidecode lists (but End-of-Table) is found by FindHandle
    // with the same type, bytes and strings (the first one of a handle).
    void ExpectAgreement(CCSmBios& bios, const std::vector<std::pair<uint16_t, DmiStruct>>& dmi)
    {
        std::map<uint16_t, const DmiStruct*> first;
        std::map<int, int> typeCount;
        for (const auto& e : dmi) {
            // CCSmBios does not index the End-of-Table structure, so it counts neither for the
            // handles nor for the totals.
            if (e.second.nType == 127)
                continue;
            // insert keeps the entry already there, so a repeated handle stands for its first
            // structure, just as FindHandle returns it. The count per type includes the repeated
            // ones.
            first.insert(std::make_pair(e.first, &e.second));
            ++typeCount[e.second.nType];
        }
        for (const auto& e : first) {
            SCOPED_TRACE(e.first);
            const DmiStruct& d = *e.second;
            CCSmBiosItem item;
            ASSERT_TRUE(bios.FindHandle(e.first, item));
            ASSERT_EQ(item.HeaderGet()->Type, d.nType);
            // The length must agree before the bytes are compared, because d.nLength sets how far
            // DataGet is read.
            ASSERT_EQ(item.HeaderGet()->Length, d.nLength);
            EXPECT_EQ(Bytes(item.DataGet(), item.DataGet() + d.nLength), d.formatted);
            ASSERT_EQ(item.StringCountGet(), static_cast<int>(d.strings.size()));
            for (size_t k = 0; k < d.strings.size(); ++k) {
                // String ids start at 1. The NUL is included in the comparison, since the strings
                // collected from dmidecode contain theirs.
                const char* s = item.GetString(static_cast<int>(k + 1));
                EXPECT_EQ(Bytes(s, s + strlen(s) + 1), d.strings[k]);
            }
        }
        int nIndexed = 0;
        for (const auto& tc : typeCount) {
            std::vector<CCSmBiosItem> items;
            bios.FindType(static_cast<uint8_t>(tc.first), items);
            EXPECT_EQ(static_cast<int>(items.size()), tc.second) << "type " << tc.first;
            nIndexed += tc.second;
        }
        CCSmBiosItem item;
        // Positions count from 0 over all types together, so the total itself is the first one out
        // of range.
        EXPECT_TRUE(bios.GetAt(nIndexed - 1, item));
        EXPECT_FALSE(bios.GetAt(nIndexed, item));
    }

    zqtest::TempDir m_dir{"smbios_test"};
};

TEST_F(SmBiosDump, AgreesWithDmidecodeOnStringsHandlesAndStructuresAfterEndOfTable)
{
    std::vector<Bytes> parts = {
        Structure(0, 0x0000, {1, 2, 0, 0xE8, 3, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                  {"Quorvel Brandel", "V4.06  Rev. 1.23A", "03/15/2008"}),
        Structure(1, 0x0001, {1, 2, 3, 4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 6, 0, 5},
                  {"Maker", "Product Name", "v", "SN-0001", "Family x", "fam"}),
        Structure(2, 0x0002, {1, 2}, {"Board with trailing blank "}),
        Structure(17, 0x0011, {0x10, 0x00, 0xFE, 0xFF}, {}),
        Structure(17, 0x0012, {0x10, 0x00, 0xFE, 0xFF}, {"DIMM_A1"}),
        Structure(176, 0x00B0, {0, 0, 0x37, 0x25, 0x00, 0x0A, 0, 0, 0, 0, 0, 0}, {}),
        Structure(177, 0x00B1, {0x00, 0x0A, 0x23, 0x61}, {std::string(40, 'L')}),
        Structure(127, 0xFEFF, {}, {}),
        Structure(19, 0x0013, {9, 8, 7, 6}, {"after end"}),
    };
    parts[4][5] = 0;  // formatted bytes that are zero do not end the formatted area
    Bytes table = Concat(parts);
    auto dmi = Dmidecode(DumpWrite(table, static_cast<uint16_t>(parts.size())));
    ASSERT_EQ(dmi.size(), parts.size());

    CCSmBios bios;
    // The object gets a heap copy of its own; the local table stays available for the comparison.
    ASSERT_TRUE(bios.Attach(NewCopy(table), static_cast<uint32_t>(table.size())));
    ExpectAgreement(bios, dmi);

    CCSmBiosItem eot;
    // The end structure cannot be found, yet the type 19 structure behind it can: the index runs
    // to the end of the buffer.
    EXPECT_FALSE(bios.FindType(127, eot));
    CCSmBiosItem after;
    ASSERT_TRUE(bios.FindType(19, after));
    EXPECT_STREQ(after.GetString(1), "after end");
}

TEST_F(SmBiosDump, TruncatedLastStructureIsLeftOutLikeDmidecode)
{
    Bytes good = Concat({Structure(0, 0x0000, {1, 0, 0, 0}, {"Bios"}), Structure(1, 0x0001, {1}, {"Sys"})});
    Bytes cut = Structure(2, 0x0002, {1, 0, 0, 0}, {"never ends"});
    cut.resize(cut.size() - 2);  // no closing double NUL
    Bytes table = Concat({good, cut});
    // The entry point announces three structures, so dmidecode also tries the cut one. An entry
    // without data bytes does not count as listed.
    auto dmi = Dmidecode(DumpWrite(table, 3));
    int nListed = 0;
    for (const auto& e : dmi)
        nListed += e.second.nType >= 0 && !e.second.formatted.empty();

    CCSmBios bios;
    ASSERT_TRUE(bios.Attach(NewCopy(table), static_cast<uint32_t>(table.size())));
    CCSmBiosItem item;
    EXPECT_FALSE(bios.FindHandle(0x0002, item));
    EXPECT_FALSE(bios.GetAt(2, item));
    EXPECT_EQ(nListed, 2);
    std::vector<std::pair<uint16_t, DmiStruct>> listed;
    for (const auto& e : dmi)
        if (!e.second.formatted.empty())
            listed.push_back(e);
    ExpectAgreement(bios, listed);
}

TEST(SmBios, TotalLengthAndStringTexts)
{
    Bytes noStrings = Structure(17, 1, {1, 2, 3}, {});
    DMI_STRUC_HEADER* pHeader = reinterpret_cast<DMI_STRUC_HEADER*>(noStrings.data());
    // Four header bytes and three formatted ones, then the two closing NULs.
    EXPECT_EQ(CCSmBiosItem::TotalLengthGet(pHeader), 7u + 2u);
    CCSmBiosItem item(pHeader);
    EXPECT_EQ(item.StringCountGet(), 0);
    // Id 0 means that no string was given and has a text of its own; other ids outside the range
    // give the second text, so the result can be used without a null check.
    EXPECT_STREQ(item.GetString(0), "<empty>");
    EXPECT_STREQ(item.GetString(1), "<id out of bounds>");
    EXPECT_STREQ(item.GetString(-1), "<id out of bounds>");

    Bytes two = Structure(1, 2, {1, 2}, {"ab", "c"});
    CCSmBiosItem a(reinterpret_cast<DMI_STRUC_HEADER*>(two.data()));
    // Six bytes of header and formatted area, then "ab" and "c" with their NULs and the closing
    // NUL.
    EXPECT_EQ(a.TotalLengthGet(), 6u + 6u);
    EXPECT_STREQ(a.GetString(2), "c");
    EXPECT_STREQ(a.GetString(3), "<id out of bounds>");

    CCSmBiosItem b = a;
    EXPECT_TRUE(b == a);
    two.clear();  // the copies own their bytes
    EXPECT_STREQ(b.GetString(1), "ab");
    EXPECT_NE(b.DataGet(), a.DataGet());
    // Assigning a header pointer replaces the content with the structure found there.
    b = pHeader;
    EXPECT_TRUE(b != a);
    // The second argument limits how many bytes may be read. The structure needs 9, so a limit of
    // 8 gives 0 and a limit of 9 just suffices.
    EXPECT_EQ(CCSmBiosItem::TotalLengthGet(pHeader, 8), 0u);  // the double NUL lies beyond 8 bytes
    EXPECT_EQ(CCSmBiosItem::TotalLengthGet(pHeader, 9), 9u);
}

TEST(SmBios, IndexesIterationAndOwnership)
{
    // The types are out of order and handle 0x10 occurs twice, so table order, type order and the
    // choice among equal handles can be told apart.
    Bytes table = Concat({
        Structure(17, 0x10, {1}, {"first"}),
        Structure(0, 0x01, {0, 0, 0, 0}, {"bios"}),
        Structure(17, 0x10, {2}, {"same handle"}),
        Structure(17, 0x12, {3}, {}),
        Structure(19, 0x13, {3}, {}),
        Structure(4, 0x14, {3, 3}, {}),
    });
    CCSmBios bios;
    CCSmBiosItem item;
    EXPECT_FALSE(bios.FindTypeNext(item));
    ASSERT_TRUE(bios.Attach(NewCopy(table), static_cast<uint32_t>(table.size())));
    EXPECT_FALSE(bios.FindTypeNext(item));  // no FindTypeStart yet

    bios.FindTypeStart(17);
    std::vector<uint8_t> seen;
    // FindTypeStart sets the type and the position inside bios, and each FindTypeNext moves on by
    // one. Byte 4 is the first formatted byte, which shows that structures of one type come in
    // table order.
    while (bios.FindTypeNext(item))
        seen.push_back(item.DataGet()[4]);
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3}));
    // Type 18 does not occur; the search must not slip on to type 19.
    bios.FindTypeStart(18);
    EXPECT_FALSE(bios.FindTypeNext(item));

    ASSERT_TRUE(bios.FindHandle(0x10, item));
    EXPECT_STREQ(item.GetString(1), "first");

    std::vector<CCSmBiosItem> v;
    bios.FindType(17, v);
    // The vector is added to, not cleared: two calls with three hits each give 6.
    bios.FindType(17, v);
    EXPECT_EQ(v.size(), 6u);

    v.clear();
    // Length 5 means one formatted byte: the three structures of type 17 and the one of type 19
    // match, while types 0 and 4 have lengths 8 and 6.
    bios.FindLength(5, v);  // types in ascending order from type 0
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].HeaderGet()->Type, 17);
    EXPECT_EQ(v[3].HeaderGet()->Type, 19);

    // GetAt counts in ascending order of type, so position 0 is the type 0 structure, although a
    // type 17 one comes first in the table.
    ASSERT_TRUE(bios.GetAt(0, item));
    EXPECT_EQ(item.HeaderGet()->Type, 0);
    ASSERT_TRUE(bios.GetAt(1, item));
    EXPECT_EQ(item.HeaderGet()->Type, 4);
    EXPECT_FALSE(bios.GetAt(-1, item));

    uint8_t* pBack = nullptr;
    uint32_t ulBack = 0;
    // Detach gives the buffer back to the caller, who must free it with delete[]. A second call
    // has nothing to hand out, while the item read before still works from its own bytes.
    ASSERT_TRUE(bios.Detach(&pBack, &ulBack));
    EXPECT_EQ(ulBack, table.size());
    EXPECT_FALSE(bios.Detach(&pBack, &ulBack));
    EXPECT_STREQ(item.GetString(0), "<empty>");
    delete[] pBack;

    Bytes noBios = Structure(5, 1, {1}, {});
    CCSmBios other;
    other.Attach(NewCopy(noBios), static_cast<uint32_t>(noBios.size()));
    v.clear();
    // The structure does have length 5, but the table holds no type 0, and FindLength then returns
    // nothing.
    other.FindLength(5, v);
    EXPECT_TRUE(v.empty());
}

TEST(SmBios, HeadersCutByTheBufferEndAreNotRead)
{
    struct Case {
        const char* name;
        Bytes table;
        int nIndexed;
    };
    Bytes one = Structure(1, 1, {0, 0}, {"x"});
    // A damaged structure ends the index, and the ones before it stay. The third case has an
    // intact structure behind the damaged one, which is not reached: a length of 2 is less than
    // the four header bytes. Attach itself succeeds even for an empty table.
    std::vector<Case> cases = {
        {"three header bytes", Concat({one, {2, 8, 0}}), 1},
        {"formatted area past the end", Concat({one, {2, 40, 2, 0, 1, 1}}), 1},
        {"length below the header", Concat({one, {2, 2, 2, 0, 0, 0}, one}), 1},
        {"single trailing NUL", Concat({one, {2, 4, 2, 0, 0}}), 1},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCSmBios bios;
        EXPECT_TRUE(bios.Attach(NewCopy(c.table), static_cast<uint32_t>(c.table.size())));
        CCSmBiosItem item;
        // For the empty table this asks for position -1, which must fail.
        EXPECT_EQ(bios.GetAt(c.nIndexed - 1, item) == TRUE, c.nIndexed > 0);
        EXPECT_FALSE(bios.GetAt(c.nIndexed, item));
    }
}

}  // namespace
