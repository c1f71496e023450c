// System data access and product information against the simulated firmware.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CCAcTyxo.h"
#include "CCTyxoSysInfo.h"
#include "CSystemData.h"
#include "RequestBytes.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"
#include "ZqTraceSince.h"

namespace {

using zqtest::Bytes;

zqtest::TraceToTempFile* const s_pSysdataRequestsTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

const uint32_t USER_LOGO = 0x203;

using fwrequesttest::At16;
using fwrequesttest::At32;

// Opens a session for category 0x8000 with a 4096-byte response buffer. The simulator is declared
// before tyxo, so it is built first and destroyed last.
class SystemData : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The keys are global and may have been changed by an earlier test.
        CSystemDataKeys::Set(CSystemDataKeys::DEFAULT_GENERAL, CSystemDataKeys::DEFAULT_SYSTEM_INFO);
        ASSERT_TRUE(tyxo.Prepare());
        ASSERT_TRUE(tyxo.Enter(0x8000, 4096));
        // Forgets the requests of Prepare and Enter, so that tests can count their own from zero.
        sim.Clear();
    }
    void TearDown() override { tyxo.Exit(); }
    // Covers only text written after the call, so take it right before the step to be checked.
    zqtest::TraceSince Trace() const { return zqtest::TraceSince(s_pSysdataRequestsTrace->TraceFile()); }

    zqtest::FwSim sim;
    CCAcTyxo tyxo;
};

TEST_F(SystemData, LogoItemIsEnumeratedDescribedWrittenAndReadBack)
{
    std::set<uint32_t> ids;
    ASSERT_TRUE(tyxo.SystemDataEnumerate(CSystemDataKeys::GeneralKey(), ids));
    EXPECT_EQ(1u, ids.count(USER_LOGO));
    // This id belongs to the system information key, so enumeration with the general key must not
    // show it.
    EXPECT_EQ(0u, ids.count(0x04C4D340));

    const Bytes logo = {'B', 'M', 1, 2, 3, 4, 5, 6, 7};
    ASSERT_TRUE(tyxo.SystemDataWrite(USER_LOGO, logo.data(), static_cast<uint32_t>(logo.size())));
    SYSTEM_DATA_INFO info;
    ASSERT_TRUE(tyxo.SystemDataInfoItemGet(USER_LOGO, CCAcTyxo::AccessKeyFind(USER_LOGO), &info));
    EXPECT_EQ(logo.size(), info.CurDataLength);
    EXPECT_EQ(65536u, info.MaxDataLength);
    Bytes back(logo.size());
    ASSERT_TRUE(tyxo.SystemDataRead(USER_LOGO, back.data(), static_cast<uint32_t>(back.size())));
    EXPECT_EQ(logo, back);
    // The simulator keeps an item in a state file named after its id in eight hex digits.
    EXPECT_EQ(zqtest::FileBytes(sim.StateDir() + "/sysdata_00000203.bin"), logo);

    // Layouts on the wire: enumeration 42 bytes, write size + 50, info and read 46 with id and key.
    const auto req = sim.Requests();
    // The requests stand in call order: enumerate, write, info, read.
    ASSERT_EQ(4u, req.size());
    EXPECT_EQ(42u, req[0].ulLength);
    EXPECT_EQ(6, req[0].Function());
    // Enumeration has no id, so the key takes offset 38, where the other requests carry the id.
    EXPECT_EQ(CSystemDataKeys::GeneralKey(), At32(req[0].data, 38));
    // With the 9-byte logo this is 59 bytes: the data size at offset 46, then the data from 50.
    EXPECT_EQ(logo.size() + 50, req[1].ulLength);
    EXPECT_EQ(logo.size(), At32(req[1].data, 46));
    EXPECT_EQ(Bytes(req[1].data.begin() + 50, req[1].data.end()), logo);
    for (size_t i : {2u, 3u}) {
        EXPECT_EQ(46u, req[i].ulLength);
        EXPECT_EQ(USER_LOGO, At32(req[i].data, 38));
        EXPECT_EQ(CSystemDataKeys::GeneralKey(), At32(req[i].data, 42));
        EXPECT_EQ(tyxo.m.ulTransactionHandle, At32(req[i].data, 34));
    }

    // This form sizes the vector itself and returns 1 on success, not a bool.
    std::vector<uint8_t> qv;
    EXPECT_EQ(1u, tyxo.QVSystemDataRead(USER_LOGO, qv));
    EXPECT_EQ(logo, qv);
}

TEST_F(SystemData, WrongKeyAndWrongSizeAreRefused)
{
    SYSTEM_DATA_INFO info;
    EXPECT_FALSE(tyxo.SystemDataInfoItemGet(USER_LOGO, 0x1234, &info));
    Bytes back(4);
    // The read takes the length the caller gives; an answer of another length is refused.
    ASSERT_TRUE(tyxo.SystemDataWrite(USER_LOGO, back.data(), 4));
    sim.Inject(0x8000, 4, 1, "produced=40");
    EXPECT_FALSE(tyxo.SystemDataRead(USER_LOGO, back.data(), 4));
    // From here the simulator expects another general key while the client still sends the
    // default, so a write that worked before is refused.
    sim.Set("sysdata.key.general 0x77");
    const zqtest::TraceSince trace = Trace();
    EXPECT_FALSE(tyxo.SystemDataWrite(USER_LOGO, back.data(), 4));
    EXPECT_TRUE(trace.Has("usErrorCode=0x0303"));
}

TEST_F(SystemData, InfoGetListsWhatTheSystemInformationKeyOpens)
{
    // Only ids under the system information key are listed, in ascending order here.
    CSystemData list;
    ASSERT_TRUE(tyxo.SystemDataInfoGet(list));
    ASSERT_EQ(2u, list.m_Items.size());
    EXPECT_EQ(0x04C4D340u, list.m_Items[0]->m_ulDataId);
    EXPECT_EQ(0x04C4D342u, list.m_Items[1]->m_ulDataId);
    EXPECT_EQ(CSystemDataKeys::SystemInfoKey(), list.m_Items[1]->m_ulAccessKey);
    EXPECT_EQ(4096u, list.m_Items[0]->m_Info.MaxDataLength);
    const zqtest::TraceSince trace = Trace();
    list.TraceOut(3);
    EXPECT_TRUE(trace.Has("01 0x04c4d342 0x00000000 0x00000000 0x00001000 Settings API"));

    // Leaves only an item of the general key, so nothing is found; that counts as failure and the
    // list stays empty.
    sim.Set("sysdata.items 0x203");
    CSystemData none;
    EXPECT_FALSE(tyxo.SystemDataInfoGet(none));
    EXPECT_TRUE(none.m_Items.empty());
}

TEST_F(SystemData, EnumerationWithoutTerminatorStopsAtTheEndOfTheAnswer)
{
    // Replaces the usual items by 200 generated ids starting at 0x1000. The answer has room for
    // 128 of them, 512 bytes, so the last one read is 0x1000 + 127 = 0x107F.
    sim.Set("sysdata.items 0");
    sim.Set("sysdata.synthetic 200");
    std::set<uint32_t> ids;
    ASSERT_TRUE(tyxo.SystemDataEnumerate(CSystemDataKeys::GeneralKey(), ids));
    EXPECT_EQ(128u, ids.size());
    EXPECT_EQ(0x1000u, *ids.begin());
    EXPECT_EQ(0x107Fu, *ids.rbegin());
}

TEST_F(SystemData, QVReadIsBoundedByTheBytesReceived)
{
    // The item is larger than the session's response buffer: the firmware reports its
    // whole length but only the buffer's share arrives.
    Bytes big(6000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i);
    // The item is put straight into the simulator's state, so no write request is involved.
    ASSERT_TRUE(zqtest::WriteFile(sim.StateDir() + "/sysdata_00000203.bin", big));
    std::vector<uint8_t> qv;
    EXPECT_EQ(1u, tyxo.QVSystemDataRead(USER_LOGO, qv));
    // 42 bytes of the buffer go to the answer's header, which leaves 4054 for data.
    ASSERT_EQ(4096u - 42, qv.size());
    EXPECT_TRUE(std::equal(qv.begin(), qv.end(), big.begin()));

    // The failures have codes of their own: 0x401 for a byte count that does not fit, 0x104 for an
    // unknown id and 0x100 for a session of another category.
    sim.Inject(0x8000, 4, 1, "produced=100");
    EXPECT_EQ(0x401u, tyxo.QVSystemDataRead(USER_LOGO, qv));
    EXPECT_EQ(0x104u, tyxo.QVSystemDataRead(0x999, qv));
    ASSERT_TRUE(tyxo.Exit());
    ASSERT_TRUE(tyxo.Enter(0x8001, 4096));
    // Drops the Exit and Enter requests, so the empty list at the end proves that both reads are
    // refused before anything is sent.
    sim.Clear();
    EXPECT_EQ(0x100u, tyxo.QVSystemDataRead(USER_LOGO, qv));
    EXPECT_FALSE(tyxo.SystemDataRead(USER_LOGO, big.data(), 4));
    EXPECT_TRUE(sim.Requests().empty());
}

TEST_F(SystemData, PasswordItemsAreMaskedInTheDumps)
{
    const std::string sSecret = "Zq9Secret!";
    // Taken before the write, so the dumps of both directions are covered.
    const zqtest::TraceSince trace = Trace();
    ASSERT_TRUE(tyxo.SystemDataWrite(0x400, reinterpret_cast<const uint8_t*>(sSecret.data()),
                                     static_cast<uint32_t>(sSecret.size())));
    Bytes back(sSecret.size());
    ASSERT_TRUE(tyxo.SystemDataRead(0x400, back.data(), static_cast<uint32_t>(back.size())));
    std::vector<uint8_t> qv;
    EXPECT_EQ(1u, tyxo.QVSystemDataRead(0x400, qv));
    // Masking concerns the trace only; the caller still gets the real bytes.
    EXPECT_EQ(sSecret, std::string(qv.begin(), qv.end()));
    const std::string sTrace = trace.Text();
    // These two checks show that a dump was written and masked. Without them the absence checks
    // below would also pass on an empty trace. The last one looks for the hex form, since a dump
    // shows bytes that way too.
    EXPECT_NE(std::string::npos, sTrace.find("WRITE_SYSTEM_DATA"));
    EXPECT_NE(std::string::npos, sTrace.find("??"));
    EXPECT_EQ(std::string::npos, sTrace.find("Zq9"));
    EXPECT_EQ(std::string::npos, sTrace.find(zqtest::DumpHex("Zq9")));
}

TEST_F(SystemData, LogoGetCarriesTheHeaderAfterIdAndKey)
{
    SYSTEM_DATA_LOGO_HEADER header;
    // Each byte differs, 0xA0 to 0xBF, so a shifted or cut header would be noticed.
    for (int i = 0; i < 32; ++i)
        header.abData[i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t* pData = nullptr;
    size_t nSize = 0;
    EXPECT_FALSE(tyxo.SystemDataLogoGet(header, pData, nSize));  // no logo stored yet
    EXPECT_EQ(nullptr, pData);
    const Bytes logo(300, 0x5A);
    ASSERT_TRUE(tyxo.SystemDataWrite(USER_LOGO, logo.data(), static_cast<uint32_t>(logo.size())));
    sim.Clear();
    ASSERT_TRUE(tyxo.SystemDataLogoGet(header, pData, nSize));
    ASSERT_EQ(sizeof(SYSTEM_DATA_INFO), nSize);
    SYSTEM_DATA_INFO info;
    // The result is a plain byte array allocated by the call, which the caller must release with
    // delete[]. Copying avoids reading it through a cast pointer.
    memcpy(&info, pData, sizeof(info));
    delete[] pData;
    EXPECT_EQ(300u, info.CurDataLength);
    const auto req = sim.Requests();
    ASSERT_EQ(1u, req.size());
    EXPECT_EQ(3, req[0].Function());
    EXPECT_EQ(0x8000, req[0].Category());
    EXPECT_EQ(USER_LOGO, At32(req[0].data, 38));
    // Id and key fill offsets 38 to 45, so the 32 header bytes lie at 46 to 77.
    EXPECT_EQ(Bytes(header.abData, header.abData + 32), Bytes(req[0].data.begin() + 46, req[0].data.begin() + 78));
}

// Uses category 0x8001, which serves the product record, and asks for a buffer size of 0.
class ProductInfo : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tyxo.Prepare());
        ASSERT_TRUE(tyxo.Enter(0x8001, 0));
    }
    void TearDown() override { tyxo.Exit(); }

    zqtest::FwSim sim;
    CCAcTyxo tyxo;
};

TEST_F(ProductInfo, RecordGivesBiosAndSystemNames)
{
    TYXO_SYS_N_PRODUCT_INFO info;
    ASSERT_TRUE(tyxo.SystemAndProductInfoGet(&info));
    CString csName;
    CCTyxoSysInfo::BiosNameMake(&info, csName);
    EXPECT_STREQ("Beta 1.05B.C07", csName);
    CCTyxoSysInfo::SystemNameMake(&info, csName);
    EXPECT_STREQ("1a2b", csName);
    CCAcTyxo::SystemAndProductInfo2Str(&info, csName);
    EXPECT_STREQ("0x1a2b 0x01 0x3, B 1.5.7 beta", csName);

    zqtest::TraceSince trace(s_pSysdataRequestsTrace->TraceFile());
    // A header length of 17 must be refused and traced, and the failure must leave the message
    // indicator unset.
    sim.Inject(0x8001, 3, 1, "length=17");
    EXPECT_FALSE(tyxo.SystemAndProductInfoGet(&info));
    EXPECT_TRUE(trace.Has("Invalid header length returned: 17"));
    EXPECT_FALSE(tyxo.MessageIndicatorSet());
}

}  // namespace
