// CKybData's searches over a data area handed to it as the library would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "CKybData.h"

namespace {

// Points the inherited area pointer and size at a test buffer, while the path that does not exist
// keeps a real library out. The vector is borrowed: it must outlive this object and must not be
// resized, or the pointer dangles.
class CAreaKybData : public CKybData {
public:
    explicit CAreaKybData(std::vector<uint8_t>& v) : CKybData("/nonexistent/kybdata.so")
    {
        m_pucEFSegData = v.data();
        m_ulEFSegSz = static_cast<uint32_t>(v.size());
    }
    uint8_t* Area() { return m_pucEFSegData; }
};

const size_t AREA = 0x20000;

// Copies the characters without a terminator and without a bounds check, so the caller keeps at +
// s.size() within the vector.
void Put(std::vector<uint8_t>& v, size_t at, const std::string& s) { memcpy(v.data() + at, s.data(), s.size()); }

std::vector<uint8_t> Area()
{
    // The 0xFF filler shares no character with the tokens, so a search can hit only what is placed
    // below.
    std::vector<uint8_t> v(AREA, 0xFF);
    Put(v, 0x100, "$NVTabcdef$TVN");
    Put(v, 0x200, "$NVE12$EVN");
    Put(v, 0x300, "$DVNxx");  // end token before its start token
    Put(v, 0x400, "$NVDdefaults");
    // BCP records of length 24 and 19; the second carries the checksum bytes.
    std::vector<uint8_t> bcp(24, 0);
    memcpy(bcp.data(), "BCPNV ", 6);
    // Byte 8 holds the record length by which BcpItemGet tells records with the same signature
    // apart.
    bcp[8] = 24;
    memcpy(v.data() + 0x500, bcp.data(), bcp.size());
    bcp[8] = 19, bcp[17] = 0xA5, bcp[18] = 0x5A;
    memcpy(v.data() + 0x600, bcp.data(), 19);
    return v;
}

void PcLock(std::vector<uint8_t>& v, size_t at, uint8_t ucLen, uint8_t ucVersion, uint8_t ucStatus, bool fGoodSum)
{
    const uint8_t h[8] = {'C', 'C', 0x58, 0x0A, ucLen, 0, ucVersion, ucStatus};
    // Clamped for a header near the end of the area: at AREA - 30 with length 0xF0 just 30 bytes
    // are cleared and summed.
    memset(v.data() + at, 0, std::min<size_t>(ucLen, v.size() - at));
    memcpy(v.data() + at, h, sizeof(h));
    uint8_t uc = 0;
    for (size_t i = 0; i < ucLen && at + i < v.size(); ++i)
        uc = static_cast<uint8_t>(uc + v[at + i]);
    // Byte 5 was zero while summing, so the negated sum brings the total to 0 modulo 256. With
    // length 16, version 3 and status 1 the bytes add up to 0xFC and byte 5 becomes 0x04; a bad
    // sum stores 0x05.
    v[at + 5] = static_cast<uint8_t>(-uc + (fGoodSum ? 0 : 1));
}

// Takes over the array that a getter hands out and frees it with delete[]. After a failed call the
// pointer is still null, which delete[] accepts.
struct Owned {
    uint8_t* p = nullptr;
    size_t n = 0;
    ~Owned() { delete[] p; }
    std::string Text() const { return std::string(reinterpret_cast<const char*>(p), n); }
};

TEST(KybDataClient, TablesFromTokenToToken)
{
    auto v = Area();
    CAreaKybData kyb(v);
    Owned o;
    ASSERT_TRUE(kyb.GetNVRamTable(&o.p, &o.n));
    EXPECT_EQ("$NVTabcdef", o.Text()) << "start token in, end token out";
    Owned e;
    ASSERT_TRUE(kyb.GetBrxTable(&e.p, &e.n));
    EXPECT_EQ("$NVE12", e.Text());
    Owned d;
    EXPECT_FALSE(kyb.GetBiosDefaultTable(&d.p, &d.n)) << "the end token is searched behind the start token only";
    Owned same;
    // The area holds a single $NVT, so no second one is left to close the range.
    EXPECT_FALSE(kyb.GetFromToToken("$NVT", "$NVT", &same.p, &same.n));
    EXPECT_EQ(nullptr, same.p);
    Owned missing;
    EXPECT_FALSE(kyb.GetFromToToken("$NVT", "$QQQ", &missing.p, &missing.n));
    EXPECT_FALSE(kyb.GetFromToToken(nullptr, "$TVN", &missing.p, &missing.n));
}

TEST(KybDataClient, FindTokenLimits)
{
    auto v = Area();
    CAreaKybData kyb(v);
    const uint8_t* pTok = reinterpret_cast<const uint8_t*>("$NVT");
    uint32_t ulMax = 0;
    EXPECT_EQ(kyb.Area() + 0x100, kyb.FindToken(pTok, nullptr, &ulMax));
    // The count runs from the hit to the end of the area: 0x20000 - 0x100 = 0x1FF00.
    EXPECT_EQ(AREA - 0x100, ulMax);
    EXPECT_EQ(nullptr, kyb.FindToken(pTok, kyb.Area(), nullptr)) << "the area start is refused as start";
    EXPECT_EQ(nullptr, kyb.FindToken(pTok, kyb.Area() + AREA, nullptr));
    EXPECT_EQ(nullptr, kyb.FindToken(pTok, kyb.Area() + 0x101, nullptr)) << "searched from the start on";
    EXPECT_EQ(nullptr, kyb.FindToken(reinterpret_cast<const uint8_t*>(""), nullptr, nullptr));
    // Written after kyb was built, yet visible to it because both use the same buffer.
    Put(v, AREA - 4, "$END");
    EXPECT_EQ(kyb.Area() + AREA - 4, kyb.FindToken(reinterpret_cast<const uint8_t*>("$END"), nullptr, nullptr))
        << "a token in the last bytes";
}

TEST(KybDataClient, CopiesStayInsideTheArea)
{
    auto v = Area();
    Put(v, AREA - 8, "$TAIL");
    CAreaKybData kyb(v);
    Owned o;
    // The token sits 8 bytes before the end, so a length of 8 ends exactly on the boundary; the
    // copy holds $TAIL and three filler bytes.
    EXPECT_TRUE(kyb.GetByTokenAndLength("$TAIL", 8, &o.p, &o.n));
    EXPECT_EQ(8u, o.n);
    Owned past;
    EXPECT_FALSE(kyb.GetByTokenAndLength("$TAIL", 9, &past.p, &past.n)) << "one byte past the end";
    EXPECT_EQ(nullptr, past.p);
    EXPECT_EQ(0u, past.n);
    EXPECT_FALSE(kyb.GetByTokenAndLength("$TAIL", 0, &past.p, &past.n));
}

TEST(KybDataClient, BcpRecordsAndChecksum)
{
    auto v = Area();
    CAreaKybData kyb(v);
    uint8_t ab[19];
    ASSERT_TRUE(kyb.BcpItemGet(reinterpret_cast<uint8_t*>(const_cast<char*>("BCPNV ")), ab, sizeof(ab)))
        << "the record of length 24 is skipped";
    EXPECT_EQ(0xA5, ab[17]);
    uint8_t abNone[20];
    // 20 equals neither record length, 24 or 19, so the signature alone is not enough for a match.
    EXPECT_FALSE(kyb.BcpItemGet(reinterpret_cast<uint8_t*>(const_cast<char*>("BCPNV ")), abNone, sizeof(abNone)));
    Owned sum;
    // Unlike BcpItemGet above, this lookup takes the first signature at 0x500 whatever its length,
    // hence zeros and not 0xA5.
    ASSERT_TRUE(kyb.GetPredefinedChkSum(&sum.p, &sum.n));
    EXPECT_EQ(2u, sum.n);
    EXPECT_EQ(0, sum.p[0]) << "the first record's bytes 17 and 18";
}

TEST(KybDataClient, PcLockHeaders)
{
    const struct {
        uint8_t ucVersion, ucStatus;
        bool fGoodSum, fExpect;
    } cases[] = {{3, 1, true, true}, {4, 0, true, true}, {4, 1, true, false}, {2, 0, false, false}};
    for (const auto& c : cases) {
        auto v = Area();
        PcLock(v, 0x1000, 16, c.ucVersion, c.ucStatus, c.fGoodSum);
        CAreaKybData kyb(v);
        EXPECT_EQ(c.fExpect, kyb.PcLockHeaderFind()) << int(c.ucVersion) << "/" << int(c.ucStatus);
        EXPECT_EQ(c.fExpect, kyb.PcLockInstalledCheck());
        Owned o;
        // Succeeds in all four cases, also where PcLockHeaderFind refuses the header, so status
        // and checksum do not decide here.
        EXPECT_EQ(true, kyb.GetSmartCardBiosData(&o.p, &o.n));
        EXPECT_EQ(16u, o.n);
    }
    // A header whose length runs past the area is passed over.
    auto v = Area();
    PcLock(v, AREA - 30, 0xF0, 1, 0, true);
    CAreaKybData kyb(v);
    EXPECT_FALSE(kyb.PcLockHeaderFind());
    Owned o;
    EXPECT_FALSE(kyb.GetSmartCardBiosData(&o.p, &o.n));
}

TEST(KybDataClient, WithoutLibraryEverythingFails)
{
    // Construction has to survive a library that cannot be loaded; the failure shows in the return
    // values of the later calls.
    CKybData kyb("/nonexistent/kybdata.so");
    EXPECT_EQ(nullptr, kyb.LinkData(1, 0, nullptr));
    EXPECT_FALSE(kyb.EFSegPrepare());
    EXPECT_FALSE(kyb.DmiPrepare());
    EXPECT_FALSE(kyb.FindTypeStart(0));
    EXPECT_FALSE(kyb.PcLockInstalledCheck());
    char sz[16];
    EXPECT_FALSE(kyb.VersionsGet(sz, sz));
    CKybCmos cmos("/nonexistent/kybcmos.so");
    uint8_t ab[4];
    EXPECT_FALSE(cmos.CmosRead(ab, 0, 4));
    CKybProc proc("/nonexistent/kybproc.so");
    EXPECT_FALSE(proc.VersionsGet(sz, sz));
}

}  // namespace
