/*
 * Feeds hand-built bytes to the NVRAM variable classes: single records to CTyxoNVRAMVar and whole
 * images to CTyxoNVRAMVarList. Record lays out one variable, and NvramVarImage puts a policy word
 * and a head before a row of them; the tests then shorten the buffer or overwrite a chosen offset.
 * A record's fixed part is 36 bytes, with the GUID at 0, attributes at 16, data size at 20 and
 * name length at 28, so the name starts at 36. Several refusals are checked through the trace file
 * as well as through Valid().
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "CTyxoNVRAMVar.h"
#include "ZqTestSupport.h"

namespace {

using zqtest::Bytes;

// Registered during static initialization, before the tests run. GoogleTest owns the object and
// deletes it, so this pointer serves just to find the trace file.
zqtest::TraceToTempFile* const s_pNvramVarTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

using zqtest::Put64;

// One record: GUID bytes 0..15, attributes 7, the name with its 0 unit, the data.
Bytes Record(const std::string& sName, const Bytes& data, uint8_t bGuid = 0x11)
{
    Bytes b(16, bGuid);
    zqtest::Put32(b, 7);
    Put64(b, data.size());
    // The name length counts bytes and includes the 0 unit: "Setup" gives 2 * (5 + 1) = 12.
    Put64(b, 2 * (sName.size() + 1));
    for (char c : sName)
        zqtest::Put16(b, static_cast<uint8_t>(c));
    zqtest::Put16(b, 0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// Storing policy, a 32-byte head (HeaderLength 32, version 1), then the records.
Bytes NvramVarImage(const std::vector<Bytes>& records, uint16_t usHeaderLength = 32)
{
    Bytes b;
    zqtest::Put16(b, 3);
    zqtest::Put16(b, usHeaderLength);
    zqtest::Put16(b, 1);
    b.resize(2 + 32, 0);
    for (const Bytes& r : records)
        b.insert(b.end(), r.begin(), r.end());
    return b;
}

std::string NvramVarTrace() { return zqtest::FileText(s_pNvramVarTrace->TraceFile()); }

TEST(NvramVar, ParsesOneRecordAndCopiesIt)
{
    Bytes rec = Record("Setup", {1, 2, 3});
    rec.push_back(0xEE);  // the next record's first byte
    CTyxoNVRAMVar var(rec.data(), rec.size());
    ASSERT_TRUE(var.Valid());
    EXPECT_EQ(L"Setup", var.VariableName());
    EXPECT_EQ(12u, var.VariableNameLength());
    EXPECT_EQ(3u, var.VariableSize());
    EXPECT_EQ(7u, var.Attributes());
    // Wiping the source before the copy is made shows that var holds its own bytes and does not
    // point into rec.
    rec.assign(rec.size(), 0);
    CTyxoNVRAMVar copy(var);
    ASSERT_TRUE(copy.Valid());
    EXPECT_EQ(0, memcmp(copy.VariableData(), "\x01\x02\x03", 3));
    EXPECT_EQ(0x11, reinterpret_cast<const uint8_t*>(&copy.VendorGuid())[15]);
    CTyxoNVRAMVar empty;
    CTyxoNVRAMVar emptyCopy(empty);
    EXPECT_FALSE(emptyCopy.Valid());
    EXPECT_EQ(nullptr, emptyCopy.VariableData());
}

TEST(NvramVar, RefusesRecordsThatDoNotFit)
{
    const Bytes head = Record("A", {});
    const Bytes data = Record("Abc", {1, 2, 3, 4});
    const Bytes name = Record("Abcdef", {});
    // Sizes needed against sizes given: the fixed part needs 36 and gets 35; "Abc" needs 36 + 8 +
    // 4 = 48 and gets 47; "Abcdef" needs 36 + 14 = 50 and gets 46.
    struct {
        const char* pszWhat;
        const Bytes& rec;
        size_t nSize;
        const char* pszTrace;
    } const cases[] = {
        {"head cut", head, 35, "to small for TYXO Nvram 0.93 variable Header."},
        {"data cut", data, data.size() - 1, "to small to hold header and data."},
        {"name cut", name, 36 + 10, "to small to hold header and data."},
    };
    for (const auto& c : cases) {
        Bytes rec(c.rec.begin(), c.rec.begin() + c.nSize);
        CTyxoNVRAMVar var(rec.data(), rec.size());
        EXPECT_FALSE(var.Valid()) << c.pszWhat;
        EXPECT_NE(std::string::npos, NvramVarTrace().find(c.pszTrace)) << c.pszWhat;
    }
    CTyxoNVRAMVar none(nullptr, 100);
    EXPECT_FALSE(none.Valid());
    EXPECT_NE(std::string::npos, NvramVarTrace().find("pbMemoryBlock == NULL."));
}

TEST(NvramVar, LengthsThatWouldWrapAreRefused)
{
    Bytes rec = Record("A", {9});
    // name length 4 (one unit and the 0), data size so large that 36 + 4 + size wraps to 41
    const uint64_t ullHuge = ~uint64_t(0) - 38;
    // Offset 20 is the data size. 36 + 4 + (2^64 - 39) is 2^64 + 1, which leaves 1 in 64 bits, so
    // a check on the plain sum would accept the record.
    zqtest::Set64(rec, 20, ullHuge);
    CTyxoNVRAMVar var(rec.data(), rec.size());
    EXPECT_FALSE(var.Valid());
    rec = Record("A", {9});
    // Now the name length is 2^64 - 1; with 36 and the one data byte the sum wraps to 36, again
    // below the 41 bytes given.
    for (int i = 0; i < 8; ++i)
        rec[28 + i] = 0xFF;
    CTyxoNVRAMVar var2(rec.data(), rec.size());
    EXPECT_FALSE(var2.Valid());
}

TEST(NvramVar, NameMustEndWithZeroUnit)
{
    Bytes rec = Record("Abcd", {});  // name length 10
    rec[36 + 8] = 'x';
    CTyxoNVRAMVar var(rec.data(), rec.size());
    EXPECT_FALSE(var.Valid());
    EXPECT_NE(std::string::npos, NvramVarTrace().find("VariableName is not terminated by 0x0000"));
}

TEST(NvramVarList, FillKeepsFirstOfEqualNamesAndStopsAtBadRecord)
{
    Bytes bad = Record("Zed", {5});
    // The three units of "Zed" take offsets 36 to 41, so 42 is the low byte of the 0 unit.
    bad[36 + 6] = 'q';  // name not terminated
    Bytes img = NvramVarImage({Record("BootOrder", {1, 0}), Record("Lang", {0xAA}, 0x22), Record("Lang", {0xBB}, 0x33), bad,
                       Record("After", {1})});
    CTyxoNVRAMVarList list(img.data(), img.size());
    ASSERT_TRUE(list.Valid());
    ASSERT_EQ(2u, list.Variables().size());
    const CTyxoNVRAMVar* pLang = list.Variables().at(L"Lang");
    EXPECT_EQ(0xAA, pLang->VariableData()[0]);
    EXPECT_EQ(0u, list.Variables().count(L"After"));
    EXPECT_EQ(32u, list.HeadSize());
    // The low byte of HeaderLength comes first, so Head() points past the two policy bytes.
    EXPECT_EQ(32, list.Head()[0]);
    EXPECT_NE(std::string::npos, NvramVarTrace().find("Next Variable not valid."));
    list.Trace(3);
    const std::string sTrace = NvramVarTrace();
    EXPECT_NE(std::string::npos, sTrace.find("BootVariable or Bootorder Found"));
    EXPECT_NE(std::string::npos, sTrace.find("NVRAM variable data, binary (max 1024 bytes):"));
}

TEST(NvramVarList, ShortImagesAndHeadsPastTheEnd)
{
    Bytes img = NvramVarImage({});
    // 67 bytes leave 33 after policy and head, too few for a record's fixed 36, yet the head
    // itself is kept.
    img.resize(67, 0);
    CTyxoNVRAMVarList list(img.data(), img.size());
    EXPECT_FALSE(list.Valid());
    EXPECT_EQ(32u, list.HeadSize());
    EXPECT_NE(std::string::npos, NvramVarTrace().find("To less data to contain any variables."));

    // HeaderLength 0xFFF0 runs past the 116-byte image, so the head is cut to the 114 bytes after
    // the policy. Refilling the same list must also drop what the previous Fill left.
    Bytes big = NvramVarImage({Record("A", {1}), Record("B", {2})}, 0xFFF0);
    list.Fill(big.data(), big.size());
    EXPECT_FALSE(list.Valid());
    EXPECT_EQ(big.size() - 2, list.HeadSize());

    Bytes tiny(31, 0);
    list.Fill(tiny.data(), tiny.size());
    EXPECT_FALSE(list.Valid());
    EXPECT_EQ(nullptr, list.Head());
    list.Fill(nullptr, 100);
    EXPECT_FALSE(list.Valid());
}

}  // namespace
