// The listings of the bmcprobe program against a scripted controller: a SEL whose
// count exceeds its record chain, and listings whose start-up or read fails.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "LanPeer.h"
#include "ZqCount.h"
#include "ZqProgram.h"
#include "ZqTempDir.h"

using zqtest::LanBytes;
using zqtest::LanPeer;
using zqtest::LanPeerSettings;
using zqtest::LanReply;
using zqtest::LanRequest;

namespace {
// Turns off AddressSanitizer's check that its runtime comes first among the loaded libraries; a
// build without the sanitizer ignores the variable.
const std::vector<std::string> kListingsE2eEnv = {"ASAN_OPTIONS=verify_asan_link_order=0"};

// Set the fields before the peer starts. The handler keeps a pointer to this object, so the object
// must outlive the peer; both tests declare it first for that reason.
struct ListingsE2eController {
    unsigned selCount = 0;    // entry count of Get SEL Info
    unsigned selChain = 0;    // entries in the record chain
    // Counts from 0, so 3 refuses the entry with record id 4; -1 matches no entry.
    int iEntryFailsAt = -1;   // this entry answers CBh (the log was cleared)
    // Any code but 0 is sent without data bytes.
    uint8_t sdrInfoCode = 0;  // completion code of Get SDR Repository Info

    LanPeer::Handler Handler()
    {
        return [this](LanPeer& p, const LanRequest& r) -> std::optional<std::vector<LanReply>> {
            auto answer = [&](uint8_t cc, LanBytes d) { return std::vector<LanReply>{{p.Answer(r, cc, d)}}; };
            // The first byte holds the NetFn shifted left by two plus the LUN: 18h is NetFn 06h
            // and 28h is NetFn 0Ah, both on LUN 0.
            if (r.netFnLun == 0x18 && r.command == 0x01)
                return answer(0, {0x20, 0x81, 0x01, 0x02, 0x02, 0xBF, 0x01, 0x00, 0x00, 0x01, 0x00, 0, 0, 0, 0});
            if (r.netFnLun == 0x18 && r.command == 0x24)
                return answer(0, {});
            if (r.netFnLun != 0x28)
                return std::nullopt;
            switch (r.command) {
            case 0x20: {
                LanBytes d(14, 0);
                d[0] = 0x51;
                return answer(sdrInfoCode, sdrInfoCode == 0 ? d : LanBytes{});
            }
            case 0x40: {
                LanBytes d(14, 0);
                d[0] = 0x51;
                // The count goes out low byte first: 40 becomes 28h 00h. It is independent of
                // selChain, which is what lets a test announce more entries than can be read.
                d[1] = static_cast<uint8_t>(selCount);
                d[2] = static_cast<uint8_t>(selCount >> 8);
                return answer(0, d);
            }
            case 0x41: return answer(0, LanBytes(9, 0));
            case 0x42: return answer(0, {0x11, 0x22});
            case 0x43: {
                // Bytes 0 and 1 carry the reservation, which is not checked here; bytes 2 and 3
                // are the record id. Id 0 asks for the first entry, and id n maps to index n - 1.
                const unsigned id = r.data[2] | r.data[3] << 8;
                const unsigned i = id == 0 ? 0 : id - 1;
                if (static_cast<int>(i) == iEntryFailsAt)
                    return answer(0xCB, {});
                // The id of the following record, or FFFFh at the end. With a chain of 6, index 4
                // names record 6, and index 5 would name 7 and so gets FFFFh.
                const unsigned next = i + 2 <= selChain ? i + 2 : 0xFFFF;
                LanBytes d = {static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8)};
                LanBytes e = {static_cast<uint8_t>(i + 1),
                              0,
                              0x02,
                              0,
                              0,
                              0,
                              0,
                              0x20,
                              0,
                              0x04,
                              0x01,
                              0x01,
                              0x01,
                              0x59,
                              0x5A,
                              0x50};
                // Byte 4 is the offset and byte 5 the length asked for. A length of FFh from
                // offset 0 stops at the 16 bytes of the record.
                for (unsigned k = r.data[4]; k < r.data[4] + r.data[5] && k < 16; ++k)
                    d.push_back(e[k]);
                return answer(0, d);
            }
            case 0x48: return answer(0, {0, 0, 0, 0x60});
            default: return answer(0xC1, {});
            }
        };
    }
};

struct ListingsE2eProbeRun {
    int iExit = -1;
    std::string sOut, sErr;
};

// Runs the program once with a single operation and keeps its two output streams apart, so that a
// test can require one to be empty or exact.
ListingsE2eProbeRun ListingsE2eProbe(const LanPeer& peer, const char* op)
{
    zqtest::TempDir dir("bmclist");
    zqtest::ProgramOptions o;
    o.eOutput = zqtest::ProgramOptions::CAPTURE;
    o.eError = zqtest::ProgramOptions::ERR_TO_FILE;
    o.sErrorFile = dir / "stderr";
    o.sDir = dir.Path();
    o.env = kListingsE2eEnv;
    o.iTimeoutSeconds = 120;
    auto r = zqtest::ProgramExec({BMCPROBE_EXE, "-HOST=" + peer.Address(), op}, o);
    // The error file lies in the temporary directory, so it is read before dir leaves scope.
    std::ifstream f(o.sErrorFile);
    std::stringstream err;
    err << f.rdbuf();
    return ListingsE2eProbeRun{r.iExit, r.sOutput, err.str()};
}

bool ListingsE2eHas(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }
}  // namespace

// Get SEL Info counts 40 entries, the chain holds 6: six are listed, none invented.
TEST(BmcprobeListings, SelListsTheEntriesRead)
{
    ListingsE2eController c;
    c.selCount = 40;
    c.selChain = 6;
    LanPeer peer;
    ASSERT_TRUE(peer.Start(LanPeerSettings(), c.Handler()));
    ListingsE2eProbeRun r = ListingsE2eProbe(peer, "-SEL");
    EXPECT_EQ(r.iExit, 0) << r.sOut;
    EXPECT_TRUE(ListingsE2eHas(r.sOut, "006 0006 - 02 ")) << r.sOut;
    EXPECT_FALSE(ListingsE2eHas(r.sOut, "007 ")) << r.sOut;
    // Counting the record heads catches a surplus entry even if its row were numbered differently
    // from the 007 ruled out above.
    EXPECT_EQ(zqtest::CountOf(r.sOut, "IPMI_SEL_RECORD["), 6) << r.sOut;
    EXPECT_TRUE(r.sErr.empty()) << r.sErr;
}

// A listing whose start-up or read fails prints nothing but the frame, reports 0
// and names the failed command with its completion code on standard error.
TEST(BmcprobeListings, FailedListingsSayWhyOnStandardError)
{
    struct Case {
        const char* op;
        bool bSdrFails;
        const char* want;
    } cases[] = {
        {"-SEL", false, "SEL: Get SEL Entry (NetFn/LUN 28h, command 43h) failed: completion code CBh\n"},
        {"-SEL", true, "SEL: Get SDR Repository Info (NetFn/LUN 28h, command 20h) failed: completion code D5h\n"},
        {"-SENSORINFO", true,
         "SENSORINFO: Get SDR Repository Info (NetFn/LUN 28h, command 20h) failed: completion code D5h\n"},
        {"-SDRR", true, "SDRR: Get SDR Repository Info (NetFn/LUN 28h, command 20h) failed: completion code D5h\n"},
        {"-IDP", true, "IDP: Get SDR Repository Info (NetFn/LUN 28h, command 20h) failed: completion code D5h\n"},
    };
    for (const Case& k : cases) {
        ListingsE2eController c;
        // Count and chain agree here, so only the scripted failure can cut the listing short.
        c.selCount = c.selChain = 5;
        c.iEntryFailsAt = 3;  // cleared while the fourth entry is read
        // With D5h the entry failure set above stays armed, yet the expected text names the SDR
        // command: that read has to fail first.
        c.sdrInfoCode = k.bSdrFails ? 0xD5 : 0;
        LanPeer peer;
        ASSERT_TRUE(peer.Start(LanPeerSettings(), c.Handler()));
        ListingsE2eProbeRun r = ListingsE2eProbe(peer, k.op);
        EXPECT_EQ(r.iExit, 0) << k.op;
        // Compared whole, so a second message or a repeated one fails the test too.
        EXPECT_EQ(r.sErr, k.want) << k.op;
        EXPECT_TRUE(ListingsE2eHas(r.sOut, "Ret = 0 = 0x00\n")) << k.op << "\n" << r.sOut;
        // Marks of listing output that must be absent. In the first case records 1 to 3 can still
        // be read, and even they may not be printed.
        for (const char* none : {"IPMI_SEL_RECORD[", "Num R-ID", "RT SN", "NumberOfSDRs", "RT ID"})
            EXPECT_FALSE(ListingsE2eHas(r.sOut, none)) << k.op << ": " << none << "\n" << r.sOut;
    }
}
