// SEL and FRU reads against a scripted controller: reservation losses, answers
// without data, counts that do not fit.
#include <gtest/gtest.h>

#include <cstring>

#include "BmcGlobals.h"
#include "LanPeer.h"

using zqtest::LanBytes;
using zqtest::LanPeer;
using zqtest::LanPeerSettings;
using zqtest::LanReply;
using zqtest::LanRequest;

namespace {
// Feeds the SEL and FRU readers of the global IpmiComm from a scripted controller that loses
// reservations, sends empty answers or miscounts. A test fills the controller, Connect hands its
// handler to the fixture's peer and opens a LAN session, and the test then compares the stored
// data with the script and with the requests counted. The handler works on the test's own object,
// so fields changed after Connect shape the next answers. Teardown also clears the system id,
// which would otherwise carry over into the next test.
struct SelFruFaultsController {
    std::vector<LanBytes> sel;
    int iCount = -1;            // entry count of Get SEL Info (-1: the entries held)
    int iLossesAt = -1;         // Get SEL Entry answers 1C5h once at this request
    bool bEmptyChunks = false;  // Get SEL Entry answers without data
    int iEntryRequests = 0;
    LanBytes fru;
    int iFruCount = -1;  // count byte of Read FRU Data answers (-1: the real count)
    bool bWordAccess = false;
    std::vector<unsigned> fruOffsets;

    LanPeer::Handler Handler()
    {
        return [this](LanPeer& p, const LanRequest& r) -> std::optional<std::vector<LanReply>> {
            auto answer = [&](unsigned char cc, LanBytes d) { return std::vector<LanReply>{{p.Answer(r, cc, d)}}; };
            if (r.netFnLun != 0x28)
                return std::nullopt;
            switch (r.command) {
            case 0x40: {
                LanBytes d(14, 0);
                d[0] = 0x51;
                const unsigned count = iCount >= 0 ? static_cast<unsigned>(iCount) : sel.size();
                d[1] = static_cast<unsigned char>(count);
                d[2] = static_cast<unsigned char>(count >> 8);
                return answer(0, d);
            }
            case 0x41: return answer(0, LanBytes(9, 0));
            case 0x42: return answer(0, {0x11, 0x22});
            case 0x43: {
                // Each request is counted, the lost one too, and the comparison uses the value
                // before the increment: iLossesAt 1 hits the second request, and only that one.
                if (iEntryRequests++ == iLossesAt)
                    return answer(0xC5, {});
                const unsigned id = r.data[2] | r.data[3] << 8, offset = r.data[4], count = r.data[5];
                // Ids are positions counted from 1, and id 0 means the first entry. With three
                // entries, id 2 gives i = 1 and next id 3, while id 3 gives FFFFh, the end of the
                // chain.
                const size_t i = id == 0 ? 0 : id - 1;
                LanBytes d = {static_cast<unsigned char>(i + 2 <= sel.size() ? i + 2 : 0xFF),
                              static_cast<unsigned char>(i + 2 <= sel.size() ? 0 : 0xFF)};
                if (!bEmptyChunks)
                    for (unsigned k = offset; k < offset + count && k < 16; ++k)
                        d.push_back(sel[i][k]);
                return answer(0, d);
            }
            case 0x10:
                return answer(0, {static_cast<unsigned char>(fru.size()), static_cast<unsigned char>(fru.size() >> 8),
                                  static_cast<unsigned char>(bWordAccess ? 1 : 0)});
            case 0x11: {
                unsigned offset = r.data[1] | r.data[2] << 8;
                // Kept as sent, before the doubling, so that a test sees the unit the reader used.
                fruOffsets.push_back(offset);
                if (bWordAccess)
                    offset *= 2;
                const unsigned count = r.data[3];
                LanBytes d = {0};
                for (unsigned k = offset; k < offset + count && k < fru.size(); ++k)
                    d.push_back(fru[k]);
                // Only the count byte is falsified; the data behind it stays as it is.
                d[0] = static_cast<unsigned char>(iFruCount >= 0 ? iFruCount : static_cast<int>(d.size() - 1));
                return answer(0, d);
            }
            default: return answer(0xC1, {});
            }
        };
    }
};

// Bytes 3 to 15 depend on id and position, so a mixed-up entry or offset shows: byte 3 is 13h in
// entry 1 and 23h in entry 2.
LanBytes Entry(unsigned id)
{
    LanBytes e(16, 0);
    e[0] = static_cast<unsigned char>(id);
    e[2] = 0x02;
    for (int i = 3; i < 16; ++i)
        e[i] = static_cast<unsigned char>(id * 16 + i);
    return e;
}

class Faults : public ::testing::Test {
protected:
    void Connect(SelFruFaultsController& c)
    {
        ASSERT_TRUE(m_peer.Start(LanPeerSettings(), c.Handler()));
        IpmiInterface.m_dwKind = IPMI_KIND_LAN;
        ASSERT_EQ(IpmiInterface.InitializeInterface(m_peer.Address().c_str(), "vorpe", "vorpe", 4), 0);
    }
    void TearDown() override
    {
        IpmiInterface.ReleaseInterfaceLAN();
        IpmiComm.m_wSysId = 0;
    }
    LanPeer m_peer;
};
}  // namespace

TEST_F(Faults, SelReservationLostInsideAnEntry)
{
    SelFruFaultsController c;
    c.sel = {Entry(1), Entry(2), Entry(3)};
    c.iLossesAt = 1;  // the second entry's request
    Connect(c);
    ASSERT_EQ(IpmiComm.GetSELEntries(), 0);
    ASSERT_EQ(IpmiComm.m_SelInfo.Entries(), 3);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(LanBytes(IpmiComm.m_pSelEntries[i], IpmiComm.m_pSelEntries[i] + 16), Entry(i + 1));
    // One request for each of the three entries and one repeat after the loss.
    EXPECT_EQ(c.iEntryRequests, 4);
}

TEST_F(Faults, SelChunksWithoutDataEndTheRead)
{
    SelFruFaultsController c;
    c.sel = {Entry(1)};
    c.bEmptyChunks = true;
    Connect(c);
    EXPECT_EQ(IpmiComm.GetSELEntries(), 4);
    EXPECT_EQ(c.iEntryRequests, 11) << "eleven attempts without progress";
    // The controller reports one entry, but the failed read leaves the stored count at 0.
    EXPECT_EQ(IpmiComm.m_SelInfo.Entries(), 0);
}

// Get SEL Info counts more entries than the record chain holds: only the entries read are kept.
TEST_F(Faults, SelCountIsAnUpperBound)
{
    for (int count : {40, 65535}) {
        SelFruFaultsController c;
        c.sel = {Entry(1), Entry(2), Entry(3), Entry(4), Entry(5), Entry(6)};
        c.iCount = count;
        Connect(c);
        ASSERT_EQ(IpmiComm.GetSELEntries(), 0) << count;
        EXPECT_EQ(IpmiComm.m_SelInfo.Entries(), count) << "the controller's own count stays";
        EXPECT_EQ(IpmiComm.m_wSelCount, 6) << count;
        EXPECT_EQ(c.iEntryRequests, 6) << count;
        for (unsigned i = 0; i < 6; ++i)
            EXPECT_EQ(LanBytes(IpmiComm.m_pSelEntries[i], IpmiComm.m_pSelEntries[i] + 16), Entry(i + 1)) << count;
        // A line starts with the entry number counted from 1, so index 5 gives 006. Index 6 lies
        // behind the six entries read, and the line then keeps its last text.
        IpmiComm.TranslateSELEntry(5);
        EXPECT_EQ(std::string(IpmiComm.SelLine()).substr(0, 4), "006 ");
        IpmiComm.TranslateSELEntry(6);
        EXPECT_EQ(std::string(IpmiComm.SelLine()).substr(0, 4), "006 ") << "no line for an entry not read";
        // The session is released while the peer still runs, and the peer stops before c, which
        // its handler points to, goes out of scope.
        TearDown();
        m_peer.Stop();
    }
}

TEST_F(Faults, FruCountsAndWordAccess)
{
    SelFruFaultsController c;
    c.fru.resize(300);
    for (size_t i = 0; i < c.fru.size(); ++i)
        c.fru[i] = static_cast<unsigned char>(i);
    Connect(c);
    unsigned char data[1024];
    // More than the area holds, so the length comes back as 300. That takes 19 reads: 18 of 16
    // bytes and one for the last 12.
    unsigned short len = 1000;
    ASSERT_EQ(IpmiComm.ReadFRUInventoryData(0x20, 0, 1, &len, data), 0);
    EXPECT_EQ(len, 300);
    EXPECT_EQ(c.fruOffsets.size(), 19u);
    EXPECT_EQ(data[299], 299 & 0xFF);

    c.fruOffsets.clear();
    c.bWordAccess = true;
    len = 64;
    ASSERT_EQ(IpmiComm.ReadFRUInventoryData(0x20, 0, 1, &len, data), 0);
    // 64 bytes in steps of 16 start at bytes 0, 16, 32 and 48, which are words 0, 8, 16 and 24.
    EXPECT_EQ(c.fruOffsets, (std::vector<unsigned>{0, 8, 16, 24})) << "offsets halved with word access";
    // System ids 4 and 5 read by bytes whatever the controller says.
    c.fruOffsets.clear();
    IpmiComm.m_wSysId = 5;
    len = 32;
    ASSERT_EQ(IpmiComm.ReadFRUInventoryData(0x20, 0, 1, &len, data), 0);
    EXPECT_EQ(c.fruOffsets, (std::vector<unsigned>{0, 16}));
    IpmiComm.m_wSysId = 0;
    c.bWordAccess = false;

    // A count of 0 brings no progress, and 17 is more than the 16 bytes asked for. Both end the
    // read with 4.
    for (int count : {0, 17}) {
        c.iFruCount = count;
        len = 32;
        EXPECT_EQ(IpmiComm.ReadFRUInventoryData(0x20, 0, 1, &len, data), 4) << count;
    }
}
