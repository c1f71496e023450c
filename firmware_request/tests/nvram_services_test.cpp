// NVRAM services against the simulated firmware, in the orders the struct-interface
// modules use them: backup, update and the version probe.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CCAcTyxo.h"
#include "CTyxoNVRAMVar.h"
#include "RequestBytes.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"
#include "ZqTraceSince.h"

namespace {

using zqtest::Bytes;

zqtest::TraceToTempFile* const s_pNvramServicesTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

using fwrequesttest::At16;
using fwrequesttest::At64;

const char s_szNvramServicesPassword[] = "Qx7Zk";

// One byte per character and one more, which Ascii2Scancode counts in its result: 6 for the five
// characters of the password.
Bytes ScanCodes(const char* psz)
{
    Bytes b(strlen(psz) + 1);
    EXPECT_EQ(static_cast<int>(b.size()),
              CCAcTyxo::Ascii2Scancode(b.data(), const_cast<char*>(psz), static_cast<uint32_t>(strlen(psz))));
    return b;
}

// The high byte is always zero, so only ASCII comes out right; five characters give 12 bytes with
// the end unit.
Bytes Utf16(const char* psz)
{
    Bytes b;
    for (const char* p = psz; *p; ++p) {
        b.push_back(static_cast<uint8_t>(*p));
        b.push_back(0);
    }
    b.push_back(0);
    b.push_back(0);
    return b;
}

class Nvram : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tyxo.Prepare());
        sim.Set(std::string("nvram.password ") + s_szNvramServicesPassword);
        sim.Clear();
    }
    // Also ends a session left open when an ASSERT leaves a test early.
    void TearDown() override { tyxo.Exit(); }
    zqtest::TraceSince Trace() const { return zqtest::TraceSince(s_pNvramServicesTrace->TraceFile()); }

    // Returns 0 once the session is open. The entry sends its own service probe first, so a call
    // adds two requests to the simulator's record.
    uint32_t EnterScanCodes()
    {
        Bytes pwd = ScanCodes(s_szNvramServicesPassword);
        return tyxo.EnterNvramServicesWithPassword(pwd.data(), static_cast<uint32_t>(pwd.size()), 3);
    }

    // Must stay ahead of tyxo: members are destroyed in reverse order, so the simulator outlives
    // the client.
    zqtest::FwSim sim;
    CCAcTyxo tyxo;
};

// Follows a caller that tries the newer form first and steps back: UTF-16 then scan codes,
// structure version 2 then 1. The two limits set on the simulator force both steps.
TEST_F(Nvram, BackupFallsBackToScanCodesAndStructureVersionOne)
{
    sim.Set("nvram.encoding 1");
    sim.Set("nvram.maxversion 1");
    const zqtest::TraceSince trace = Trace();
    uint32_t ulSize = 0;
    ASSERT_TRUE(tyxo.CheckServiceAvailable(7, ulSize));
    Bytes utf16 = Utf16(s_szNvramServicesPassword);
    // The result 121 says no more than that the entry failed; the reason is in the general status
    // and error code, and the caller can retry without an exit.
    EXPECT_EQ(121u, tyxo.EnterNvramServicesWithPasswordV2(utf16.data(), static_cast<uint32_t>(utf16.size()), 3, 2));
    EXPECT_EQ(2, tyxo.m.usLastGeneralStatus);
    EXPECT_EQ(0x0109, tyxo.m.usLastErrorCode);
    EXPECT_TRUE(trace.Has("supported encoding=0x0001 'Scancode'"));
    Bytes scan = ScanCodes(s_szNvramServicesPassword);
    ASSERT_EQ(0u, tyxo.EnterNvramServicesWithPasswordV2(scan.data(), static_cast<uint32_t>(scan.size()), 3, 1));
    EXPECT_EQ(7, tyxo.m.usServiceCategory);

    Bytes image(ulSize);
    uint32_t ulUsed = 0;
    EXPECT_EQ(1u, tyxo.GetNvramVariables(0, image.data(), ulSize, ulUsed, 2, nullptr, 0));
    EXPECT_EQ(0x0101, tyxo.m.usLastErrorCode);
    ASSERT_EQ(0u, tyxo.GetNvramVariables(0, image.data(), ulSize, ulUsed, 1, nullptr, 0));
    CTyxoNVRAMVarList list(image.data(), ulUsed);
    ASSERT_TRUE(list.Valid());
    EXPECT_EQ(2u, list.Variables().size());
    EXPECT_EQ(1u, list.Variables().count(L"BootOrder"));
    EXPECT_EQ(0u, tyxo.ExitNvramServices());

    // Entry layouts: version 2 has 51 bytes before the password and the length word 50.
    const auto req = sim.Requests();
    ASSERT_EQ(8u, req.size());  // probe; probe and entry twice; two gets; exit
    EXPECT_EQ(2, req[2].data.at(48));
    const Bytes& v2 = req[4].data;
    EXPECT_EQ(scan.size() + 51, req[4].ulLength);
    EXPECT_EQ(50, At16(v2, 30));
    EXPECT_EQ(2, At16(v2, 32));
    EXPECT_EQ(1, At16(v2, 10));
    // Counts the bytes from offset 46 to the end: 57 - 46 = 11 here, that is 5 fixed bytes and 6
    // of password.
    EXPECT_EQ(req[4].ulLength - 46, At64(v2, 38));
    EXPECT_EQ(3, At16(v2, 46));
    EXPECT_EQ(1, v2.at(48));
    EXPECT_EQ(scan.size(), At16(v2, 49));
    EXPECT_EQ(scan, Bytes(v2.begin() + 51, v2.end()));
    // No password byte in the trace, in either form.
    const std::string sTrace = trace.Text();
    // Without this check the two searches below would also pass if nothing had been traced. They
    // look for the first bytes alone, so a partly logged password is found too.
    EXPECT_NE(std::string::npos, sTrace.find("TYXO Request (Enter)"));
    EXPECT_EQ(std::string::npos, sTrace.find(zqtest::DumpHex(std::string(scan.begin(), scan.begin() + 3))));
    EXPECT_EQ(std::string::npos, sTrace.find(zqtest::DumpHex(std::string(utf16.begin(), utf16.begin() + 5))));
}

TEST_F(Nvram, UpdateReplacesTheImageAndGetReadsItBack)
{
    ASSERT_TRUE(tyxo.CheckServiceAvailable(7));
    ASSERT_EQ(0u, EnterScanCodes());
    Bytes image(4096);
    uint32_t ulUsed = 0;
    ASSERT_EQ(0u, tyxo.GetNvramVariables(0, image.data(), 4096, ulUsed, 2, nullptr, 0));
    image.resize(ulUsed);
    CTyxoNVRAMVarList before(image.data(), image.size());
    ASSERT_TRUE(before.Valid());

    // Keep the head, write only the first record with a changed data byte.
    const size_t nHead = At16(image, 2);
    // The word at offset 0 goes to SetNvramVariables as its own argument. The head starts at 2
    // with its own length, so the records start at 2 + nHead.
    Bytes records(image.begin() + 2 + static_cast<long>(nHead), image.end());
    const CTyxoNVRAMVar* pBoot = before.Variables().at(L"BootOrder");
    // A record is 36 fixed bytes, the name and the data, so back() is the last data byte. This
    // holds only while BootOrder is the first record in the image.
    records.resize(36 + pBoot->VariableNameLength() + pBoot->VariableSize());
    records.back() = 0x77;
    const Bytes list = {'X', 0, 0, 0};
    sim.Clear();
    ASSERT_EQ(0u, tyxo.SetNvramVariables(At16(image, 0), 0x0001, image.data() + 2, static_cast<uint32_t>(nHead),
                                         records.data(), static_cast<uint32_t>(records.size()), 2,
                                         const_cast<uint8_t*>(list.data()), static_cast<uint32_t>(list.size())));
    const auto req = sim.Requests();
    ASSERT_EQ(1u, req.size());
    const Bytes& r = req[0].data;
    EXPECT_EQ(nHead + list.size() + records.size() + 56, req[0].ulLength);
    EXPECT_EQ(0x0001, At16(r, 48));
    // The list length also counts the two byte end word: 4 + 2 = 6.
    EXPECT_EQ(list.size() + 2, At16(r, 50 + nHead));
    EXPECT_EQ(list, Bytes(r.begin() + 52 + static_cast<long>(nHead), r.begin() + 56 + static_cast<long>(nHead)));

    Bytes after(4096);
    ASSERT_EQ(0u, tyxo.GetNvramVariables(0, after.data(), 4096, ulUsed, 2, nullptr, 0));
    CTyxoNVRAMVarList changed(after.data(), ulUsed);
    // One variable left shows that the image was replaced and not merged.
    ASSERT_EQ(1u, changed.Variables().size());
    const CTyxoNVRAMVar* pNew = changed.Variables().at(L"BootOrder");
    EXPECT_EQ(0x77, pNew->VariableData()[pNew->VariableSize() - 1]);
    EXPECT_EQ(0u, tyxo.ExitNvramServices());
}

TEST_F(Nvram, VersionProbeSendsTheDefaultHeadAndMaskedPolicy)
{
    ASSERT_EQ(0u, EnterScanCodes());
    sim.Clear();
    EXPECT_EQ(0u, tyxo.SetNvramVariables(0, 0xFFFF, nullptr, 0, nullptr, 0, 2, nullptr, 0));
    sim.Set("nvram.maxversion 1");
    EXPECT_EQ(1u, tyxo.SetNvramVariables(0, 0xFFFF, nullptr, 0, nullptr, 0, 2, nullptr, 0));
    EXPECT_EQ(2, tyxo.m.usLastGeneralStatus);
    EXPECT_EQ(0x0101, tyxo.m.usLastErrorCode);
    // A list size without list bits: no list, and the length word counts only the end word.
    uint8_t aucList[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0u, tyxo.SetNvramVariables(0, 0xFFFC, nullptr, 0, nullptr, 0, 1, aucList, 6));

    const auto req = sim.Requests();
    ASSERT_EQ(3u, req.size());
    const Bytes& probe = req[0].data;
    EXPECT_EQ(32u + 2 + 56, req[0].ulLength);
    EXPECT_EQ(0x003C, At16(probe, 48));  // version 2: bits 0 to 5, list bits cleared without a list
    // The default head sent for a null pointer: 32 bytes, whose first word 0x0020 is their own
    // length.
    EXPECT_EQ(zqtest::FromHex("20000100" + std::string(56, '0')), Bytes(probe.begin() + 50, probe.begin() + 82));
    EXPECT_EQ(2, At16(probe, 82));
    EXPECT_EQ(0, At16(probe, 84));
    const Bytes& v1 = req[2].data;
    // Version 1 keeps just bit 2 of 0xFFFC, where version 2 above kept bits 2 to 5.
    EXPECT_EQ(0x0004, At16(v1, 48));
    EXPECT_EQ(2, At16(v1, 82));
    // The six list bytes are not sent as a list but still count in the request length, 96 against
    // 90 for the probe.
    EXPECT_EQ(32u + 6 + 2 + 56, req[2].ulLength);
}

TEST_F(Nvram, HeadOfAnotherSizeIsSentWithAWarning)
{
    ASSERT_EQ(0u, EnterScanCodes());
    Bytes head = zqtest::FromHex("2800" + std::string(28, '0'));  // says 40, is 16
    sim.Clear();
    const zqtest::TraceSince trace = Trace();
    tyxo.SetNvramVariables(0, 0, head.data(), static_cast<uint32_t>(head.size()), nullptr, 0, 2, nullptr, 0);
    EXPECT_TRUE(trace.Has("Header sizes different: pNvramVarHead->usHeaderLength=40, ulHeadSize=16"));
    const auto req = sim.Requests();
    ASSERT_EQ(1u, req.size());
    const Bytes& r = req[0].data;
    // The caller's ulHeadSize decides how much is copied: 16 bytes, not the 40 the head claims.
    EXPECT_EQ(head, Bytes(r.begin() + 50, r.begin() + 66));
}

TEST_F(Nvram, EntryResultsAndLayout)
{
    EXPECT_EQ(3u, tyxo.EnterNvramServicesWithPassword(nullptr, 0, 3));
    const auto req = sim.Requests();
    ASSERT_EQ(2u, req.size());  // probe and entry
    EXPECT_EQ(51u, req[1].ulLength);
    // Byte 48 is the encoding, 49 and 50 the password length. This word spans the first two, so
    // the next check covers the high byte of the length.
    EXPECT_EQ(0, At16(req[1].data, 48));
    EXPECT_EQ(0, req[1].data.at(50));
    EXPECT_EQ(5u, At64(req[1].data, 38));

    sim.Set("nvram.protect 0x0302");
    EXPECT_EQ(121u, EnterScanCodes());
    EXPECT_EQ(0x0302, tyxo.m.usLastErrorCode);
    EXPECT_EQ(0, tyxo.m.usServiceCategory);
    sim.Set("category 7 0 0 0 0");
    // nvram.protect is still set, yet the result is 108 and not 121: the probe of category 7
    // decides before the entry is tried.
    EXPECT_EQ(108u, EnterScanCodes());
}

TEST_F(Nvram, GetAndSetNeedTheNvramSessionAndBoundTheImage)
{
    ASSERT_TRUE(tyxo.Enter(0x8001, 0));
    sim.Clear();
    uint32_t ulUsed = 0;
    uint8_t auc[64];
    // A session of another category is open, and both calls stop on that without sending anything.
    EXPECT_EQ(1u, tyxo.GetNvramVariables(0, auc, sizeof(auc), ulUsed, 2, nullptr, 0));
    EXPECT_EQ(1u, tyxo.SetNvramVariables(0, 0, nullptr, 0, nullptr, 0, 2, nullptr, 0));
    EXPECT_TRUE(sim.Requests().empty());
    ASSERT_TRUE(tyxo.Exit());

    ASSERT_EQ(0u, EnterScanCodes());
    // The firmware reports the whole image; only the caller's buffer is filled.
    Bytes small(40, 0xEE);
    ASSERT_EQ(0u, tyxo.GetNvramVariables(0, small.data(), 40, ulUsed, 2, nullptr, 0));
    // ulUsed is cut to the 40 bytes of the buffer. Offset 2 then holds the low byte of the head
    // length, 0x20, in place of the 0xEE fill.
    EXPECT_EQ(40u, ulUsed);
    EXPECT_EQ(0x20, small[2]);
}

}  // namespace
