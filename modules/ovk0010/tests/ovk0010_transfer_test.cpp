// Module transfer: modules of the running BIOS carried into the new image,
// with the appendix rules and the bounds of sizes read from the images.
#include <gtest/gtest.h>

#include "CBupInfo.h"
#include "Ovk0010Fixture.h"
#include "Ovk0010TransferFixture.h"

using namespace ovk0010test;
using namespace ovk_legacy;

class Ovk0010TransferTest : public Ovk0010Test {
protected:
    void SetUp() override
    {
        Ovk0010Test::SetUp();
        m_pStub->functionList = ServiceList({"BRXFI"});
        m_pStub->ulCpuSig = 0x0500;
        m_pStub->flash = BiosImage(SYSTEM_BIOS, 0x0003, 9);
        Bind();
    }

    // Runs the transfer step over a current and a new image and a transfer file.
    uint32_t Transfer(const std::vector<CModuleSpec>& cur, const std::vector<CModuleSpec>& fresh, uint8_t ucType,
                      const std::vector<uint16_t>& ids)
    {
        auto load = [](const std::vector<uint8_t>& bytes) {
            COmfBios* p = new COmfBios();
            memcpy(p->DataInit(static_cast<uint32_t>(bytes.size())), bytes.data(), bytes.size());
            EXPECT_TRUE(p->DataImportNChk(nullptr, 0));
            return p;
        };
        delete m_app->m_pCurBios;
        delete m_app->m_pNewBios;
        m_app->m_pCurBios = load(BiosImage(SYSTEM_BIOS, 3, 1, 0, nullptr, Components(cur), INSERT_AT));
        m_app->m_pNewBios = load(BiosImage(SYSTEM_BIOS, 3, 2, 0, nullptr, Components(fresh), INSERT_AT));
        m_app->m_pFlashBios = nullptr;
        delete m_app->m_pModule;
        m_app->m_pModule = new COmfModule();
        EXPECT_TRUE(m_app->m_pModule->FileLoadNChk(TransferFile(m_dir / "mfile.omf", ucType, ids).c_str()));
        unlink(m_sEventLog.c_str());
        return m_app->StateModuleTransfer2();
    }

    // Data of module usId in the new image, real size bytes and the rest of its footprint.
    std::vector<uint8_t> NewModule(uint16_t usId, uint32_t ulBytes)
    {
        COMPHEADER* p = m_app->m_pNewBios->ModuleHeaderFind(usId);
        if (p == nullptr)
            return {};
        const uint8_t* d = reinterpret_cast<const uint8_t*>(p) + 27;
        return std::vector<uint8_t>(d, d + ulBytes);
    }
};

TEST_F(Ovk0010TransferTest, ModulesOfTheRunningBiosAreCarried)
{
    EXPECT_EQ(Transfer({{0x0101, 40, 64, 0x10}, {0x0303, 8, 8, 0x30}}, {{0x0101, 20, 64, 0x90}, {0x0202, 8, 8, 0xA0}},
                       OMF_RT_TRANSFER, {0x0101, 0x0202}),
              0u);
    std::vector<uint8_t> expect(64, 0xFF);
    for (uint32_t k = 0; k < 40; ++k)
        expect[k] = static_cast<uint8_t>(0x10 + k);
    EXPECT_EQ(NewModule(0x0101, 64), expect);
    const uint8_t* h = reinterpret_cast<const uint8_t*>(m_app->m_pNewBios->ModuleHeaderFind(0x0101));
    EXPECT_EQ(h[5], 0x10);
    EXPECT_EQ(h[10], 0x12);
    EXPECT_EQ(h[19], 40);
    EXPECT_EQ(m_app->m_pFlashBios, m_app->m_pNewBios);
    EXPECT_TRUE(m_app->m_pNewBios->CheckSumOk());
    EXPECT_TRUE(m_app->m_pNewBios->MacSignatureOk(nullptr));
    EXPECT_EQ(EventLog(), "");

    // Ids only in the new image, or a file of another record type: event 2006, nothing copied.
    for (uint8_t ucType : {uint8_t(OMF_RT_TRANSFER), uint8_t(OMF_RT_FRESH)}) {
        SCOPED_TRACE(ucType);
        EXPECT_EQ(Transfer({{0x0101, 40, 64, 0x10}}, {{0x0101, 20, 64, 0x90}, {0x0202, 8, 8, 0xA0}}, ucType,
                           ucType == OMF_RT_FRESH ? std::vector<uint16_t>{0x0101} : std::vector<uint16_t>{0x0202}),
                  0u);
        EXPECT_EQ(NewModule(0x0101, 1)[0], 0x90);
        EXPECT_NE(EventLog().find("ERRO: Error while transferring modules"), std::string::npos);
    }
}

TEST_F(Ovk0010TransferTest, FitAndBounds)
{
    // A module larger than the new footprint: nothing copied, 1059.
    EXPECT_EQ(Transfer({{0x0101, 80, 96, 0x10}}, {{0x0101, 20, 64, 0x90}}, OMF_RT_TRANSFER, {0x0101}), 0xC6050000u);
    EXPECT_STREQ(m_app->m_csStatusInfo, "Error while transferring bios modules");
    EXPECT_EQ(NewModule(0x0101, 1)[0], 0x90);
    // Footprint equal to the real size fits.
    EXPECT_EQ(Transfer({{0x0101, 64, 64, 0x10}}, {{0x0101, 20, 64, 0x90}}, OMF_RT_TRANSFER, {0x0101}), 0u)
        << m_app->m_csStatusInfo;
    // A real size that reaches beyond the running image, with a footprint to match.
    EXPECT_EQ(
        Transfer({{0x0101, 0x30000, 64, 0x10}}, {{0x0101, 20, 0x30000, 0x90, {}, 64}}, OMF_RT_TRANSFER32, {0x0101}),
        0xC6050000u);
    EXPECT_EQ(NewModule(0x0101, 1)[0], 0x90);
}

TEST_F(Ovk0010TransferTest, AppendixRules)
{
    const struct {
        const char* pszName;
        std::vector<uint8_t> appendix;
        uint32_t ulFoot;
        uint32_t ulRet;
        bool fCopied;
    } aCases[] = {
        {"optional, room", Appendix(12, 1, 0), 64, 0, true},
        {"version 2 not mandatory", Appendix(12, 2, 0), 64, 0, true},
        {"version 2 mandatory", Appendix(12, 2, 2), 64, 0xC6050000u, false},
        {"mandatory, no room", Appendix(12, 1, 1), 40, 0xC6050000u, false},
        {"optional, no room", Appendix(12, 1, 0), 40, 0, false},
        {"version 0", Appendix(12, 0, 1), 64, 0, false},
        {"version FF", Appendix(12, 0xFF, 1), 64, 0, false},
        {"bad checksum", Appendix(12, 1, 1, false), 64, 0, false},
        {"length below 8", Appendix(6, 1, 1), 64, 0, false},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        const uint32_t ulRet =
            Transfer({{0x0101, 40, 64, 0x10, c.appendix}}, {{0x0101, 20, c.ulFoot, 0x90}}, OMF_RT_TRANSFER32, {0x0101});
        EXPECT_EQ(ulRet, c.ulRet);
        const std::vector<uint8_t> got = NewModule(0x0101, 40 + 8);
        const bool fCopied =
            got.size() == 48 && std::equal(c.appendix.begin(), c.appendix.begin() + 8, got.begin() + 40);
        EXPECT_EQ(fCopied, c.fCopied);
    }
}
