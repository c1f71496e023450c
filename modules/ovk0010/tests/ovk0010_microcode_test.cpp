// Microcode through the patch area of the running BIOS: the step sets by
// area kind, the file requests, the sectors flashed, missing files.
#include <gtest/gtest.h>

#include "MicrocodeTestUtil.h"
#include "Ovk0010AmdFixture.h"
#include "Ovk0010Fixture.h"

using namespace ovk0010test;
using namespace ovk_legacy;

namespace {

// Flash() hands this offset to BiosImage(), and FlashedArea() adds OMF_HEADER_SIZE to it to find
// the area again, so both have to use the same value.
const uint32_t AREA_AT = 0x4000;

mctest::IntelUpdateDesc Desc(uint32_t sig, uint32_t pf, int32_t rev)
{
    mctest::IntelUpdateDesc s;
    s.sig = sig;
    s.pf = pf;
    s.rev = rev;
    return s;
}

// Result of one call. The texts are copies because the buffer they come from is local to Call()
// and is gone when it returns.
struct CMicrocodeCall {
    uint32_t ulRet;
    // Step number written back by the module. Run() feeds it into the next call; 10000 ends the
    // sequence, and a refused processor gives -10000.
    int32_t iSeq;
    uint32_t ulNextFileLoc;
    std::string sNext, sStatus;
};

}  // namespace

class Ovk0010MicrocodeTest : public Ovk0010Test {
protected:
    void SetUp() override
    {
        Ovk0010Test::SetUp();
        m_sSource = m_dir / "pkg";
        ASSERT_EQ(mkdir(m_sSource.c_str(), 0700), 0);
        m_pStub->functionList = ServiceList({"BRXFI"});
        m_pStub->ulCpuSig = 0x06F6;
        m_pStub->ulPlatformId = 2;
        // Bits 1 and 2 name two sectors, matched in order with the two items below: bit 1 goes
        // with 0x10000, bit 2 with 0x18000. The tests that flash therefore expect 2 and 4 in
        // sectorLog, the values of these two bits. The map must not name more sectors than there
        // are items.
        m_pStub->ulFlashInfoMap = 0x0006;
        m_pStub->flashItems = {{0x10000, 0x8000}, {0x18000, 0x8000}};
    }

    // Puts an image with the given patch area into the stub and binds the module to it. Values
    // that Bind() reads from the stub, such as the platform id, must be set before this call.
    void Flash(const std::vector<uint8_t>& area)
    {
        m_pStub->flash = BiosImage(SYSTEM_BIOS, 0x0003, 9, 0, nullptr, area, AREA_AT);
        Bind();
        // Set after Bind() so that the test's value stands; with 0 the module answers 0xC8020000
        // at the first step.
        m_app->m_fBiMcuEligible = 1;
        // A test may flash more than once, so sectors found for the previous area must not carry
        // over.
        m_app->m_arSectorsToFlash.clear();
    }

    // Performs a single step. The buffer is new each time, so just the step number and the source
    // folder pass from one call to the next; other progress has to be kept in the module object.
    CMicrocodeCall Call(int32_t iSeq)
    {
        // 40 bytes for the structure and 511 for texts, 551 in all, which is also what the
        // module's size query answers for an input size of 0. The source path with its NUL has to
        // fit into the 511.
        std::vector<uint8_t> buf(40 + 511, 0);
        auto* p = reinterpret_cast<ZQ_MICRO_INFO*>(buf.data());
        p->iSeq = iSeq;
        p->ulOfsSource = 40;
        memcpy(buf.data() + 40, m_sSource.c_str(), m_sSource.size() + 1);
        uint32_t ulSize = static_cast<uint32_t>(buf.size());
        CMicrocodeCall c;
        c.ulRet = m_app->OVK_DoMicrocodeUpdate(p, &ulSize, nullptr, 0);
        c.iSeq = p->iSeq;
        c.ulNextFileLoc = p->NextFileLoc;
        // The text offsets count from the start of the buffer and are read after the call, since
        // the module writes its answer in place.
        c.sNext = reinterpret_cast<const char*>(buf.data()) + p->ulOfsNextFile;
        c.sStatus = reinterpret_cast<const char*>(buf.data()) + p->ulOfsStatusInfo;
        return c;
    }

    // Drives the sequence from step 0 until a call returns more than 1, gives a step of 0 or
    // below, or reaches 10000. Steps that name a file are appended to requests, which is not
    // cleared here, so a caller using it twice must empty it. The final call is returned and not
    // recorded.
    CMicrocodeCall Run(std::vector<CMicrocodeCall>& requests)
    {
        CMicrocodeCall c = Call(0);
        // The limit of 100 rounds keeps a sequence that never reaches its end from hanging the
        // test.
        for (int n = 0; n < 100 && c.ulRet <= 1 && c.iSeq > 0 && c.iSeq != 10000; ++n) {
            if (!c.sNext.empty())
                requests.push_back(c);
            c = Call(c.iSeq);
        }
        return c;
    }

    // The patch area of the image last flashed.
    std::vector<uint8_t> FlashedArea(size_t n) const
    {
        const auto& img = m_pStub->lastSectorImage;
        const size_t at = OMF_HEADER_SIZE + AREA_AT;
        // An image too short for n bytes, or none flashed yet, gives an empty vector, so callers
        // check the size before they index or compare.
        return img.size() >= at + n ? std::vector<uint8_t>(img.begin() + at, img.begin() + at + n)
                                    : std::vector<uint8_t>();
    }

    std::string m_sSource;
};

TEST_F(Ovk0010MicrocodeTest, NewIntelAreaTakesTheP6IntelFilesAndFlashesItsSectors)
{
    const auto area = mctest::IntelArea(2, mctest::IntelUpdate(Desc(0x6F6, 2, 5)), 2 * 2048);
    Flash(area);
    const auto update = mctest::IntelUpdate(Desc(0x6F6, 2, 7));
    // The name is in lower case although the request reads P6_INTEL.*, so this also shows that
    // case does not matter for the Intel files.
    ASSERT_TRUE(zqtest::WriteFile(m_sSource + "/p6_intel.001", update));
    std::vector<CMicrocodeCall> requests;
    const CMicrocodeCall end = Run(requests);
    EXPECT_EQ(end.ulRet, 0u);
    EXPECT_EQ(end.iSeq, 10000);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].sNext, "P6_INTEL.*");
    EXPECT_EQ(requests[0].ulNextFileLoc, 47u);
    EXPECT_EQ(m_pStub->sectorLog, (std::vector<uint32_t>{2u, 4u}));
    const auto flashed = FlashedArea(area.size());
    ASSERT_EQ(flashed.size(), area.size());
    // 16 bytes of area head come before the update, whose second dword is its revision: 5 in the
    // area before, 7 from the file.
    EXPECT_EQ(mctest::Get32(flashed, 16 + 4), 7u);  // the revision of the update in the area
}

TEST_F(Ovk0010MicrocodeTest, MissingFilesNeverFlash)
{
    const auto area = mctest::IntelArea(2, mctest::IntelUpdate(Desc(0x6F6, 2, 5)), 2 * 2048);
    for (uint16_t fArchive : {0, 1}) {
        SCOPED_TRACE(fArchive);
        Flash(area);
        m_app->m_fBiArchive = fArchive;
        // The log is removed in each round so that the text found below comes from this round.
        unlink(m_sEventLog.c_str());
        m_pStub->sectorLog.clear();
        std::vector<CMicrocodeCall> requests;
        const CMicrocodeCall end = Run(requests);
        // With the archive flag a missing file ends the sequence as a success, without it as
        // 0x88080000; neither case may write a sector.
        EXPECT_EQ(end.ulRet, fArchive ? 0u : 0x88080000u);
        EXPECT_TRUE(m_pStub->sectorLog.empty());
        if (!fArchive) {
            EXPECT_EQ(end.sStatus, "No file found for micro code update");
            EXPECT_NE(EventLog().find("CPU ID=ID06f6 Type = QBC."), std::string::npos) << EventLog();
        }
    }
}

TEST_F(Ovk0010MicrocodeTest, RefusedInsertionsAndCorruptFilesCountAsMissing)
{
    // An old-kind area whose limit the file alone fills; a new-kind area
    // whose only file fails its dword sum.
    auto corrupt = mctest::IntelUpdate(Desc(0x6F6, 2, 7));
    // Byte 100 lies in the data behind the 48-byte update header. Flipping its lowest bit changes
    // the dword sum by exactly one, while signature, platform and revision still match.
    corrupt[100] ^= 0x01;
    const struct {
        const char* pszName;
        mctest::Bytes area;
        const char* pszFile;
        mctest::Bytes file;
    } rows[] = {
        {"kind 0 over the limit", mctest::IntelArea(0, mctest::Bytes(), 5120), "P6_06f6.001",
         mctest::OldPatchFile(0x6F6, mctest::Bytes(5120, 0x31))},
        {"kind 2 corrupt file", mctest::IntelArea(2, mctest::IntelUpdate(Desc(0x6F6, 2, 5)), 2 * 2048), "P6_INTEL.001",
         corrupt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pszName);
        Flash(row.area);
        unlink(m_sEventLog.c_str());
        m_pStub->sectorLog.clear();
        ASSERT_TRUE(zqtest::WriteFile(m_sSource + "/" + row.pszFile, row.file));
        std::vector<CMicrocodeCall> requests;
        const CMicrocodeCall end = Run(requests);
        EXPECT_EQ(end.ulRet, 0x88080000u);
        EXPECT_EQ(end.sStatus, "No file found for micro code update");
        EXPECT_NE(EventLog().find("CPU ID=ID06f6 Type = QBC."), std::string::npos) << EventLog();
        EXPECT_TRUE(m_pStub->sectorLog.empty());
        // Leaves the folder without this row's file, so the next row is judged by its own file
        // alone.
        unlink((m_sSource + "/" + row.pszFile).c_str());
    }
}

TEST_F(Ovk0010MicrocodeTest, OldIntelAreaAsksForOneFilePerSignature)
{
    const auto area = mctest::IntelArea(0, mctest::Bytes(), 5016);
    Flash(area);
    const auto file = mctest::OldPatchFile(0x6F6, mctest::Bytes(3000 - 16, 0x31));
    ASSERT_TRUE(zqtest::WriteFile(m_sSource + "/P6_06F6.001", file));
    std::vector<CMicrocodeCall> requests;
    const CMicrocodeCall end = Run(requests);
    EXPECT_EQ(end.ulRet, 0u);
    EXPECT_EQ(end.iSeq, 10000);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].sNext, "P6_06f6.???");
    EXPECT_EQ(requests[0].ulNextFileLoc, 15u);
    EXPECT_EQ(m_pStub->sectorLog, (std::vector<uint32_t>{2u, 4u}));
    // In an old-kind area the whole file, its own head included, follows the 16-byte area head
    // unchanged.
    const auto flashed = FlashedArea(16 + file.size());
    ASSERT_FALSE(flashed.empty());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), flashed.begin() + 16));
}

TEST_F(Ovk0010MicrocodeTest, OldIntelAreaWithoutPlatformTakesTheBrxFile)
{
    // Has to come before Flash(), because Bind() fills the system information from the stub.
    m_pStub->ulPlatformId = 0;
    Flash(mctest::IntelArea(0, mctest::Bytes(), 5016));
    const auto file = mctest::OldPatchFile(0x6F6, mctest::Bytes(2000 - 16, 0x42));
    // A decoy: its name would fit the request used when a platform is known. Its content differs
    // from the 0x42 bytes of the BRX file, so the comparison at the end tells which one was taken.
    ASSERT_TRUE(zqtest::WriteFile(m_sSource + "/P6_06F6.001", mctest::OldPatchFile(0x6F6, mctest::Bytes(100, 1))));
    ASSERT_TRUE(zqtest::WriteFile(m_sSource + "/p6_06f6.BRX", file));
    std::vector<CMicrocodeCall> requests;
    const CMicrocodeCall end = Run(requests);
    EXPECT_EQ(end.ulRet, 0u);
    const auto flashed = FlashedArea(16 + file.size());
    ASSERT_FALSE(flashed.empty());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), flashed.begin() + 16));
}

TEST_F(Ovk0010MicrocodeTest, AmdAreaTakesTheAmdcpupFilesOfItsFamily)
{
    m_pStub->ulCpuSig = 0x00100F41;
    const auto amd = AmdAreaAndNewerFile();
    const auto& area = amd.first;
    Flash(area);
    ASSERT_TRUE(zqtest::WriteFile(m_sSource + "/AMDCPUP.001", amd.second));
    ASSERT_TRUE(zqtest::WriteFile(m_sSource + "/amdcpup.002", amd.second));  // case kept: not taken
    std::vector<CMicrocodeCall> requests;
    const CMicrocodeCall end = Run(requests);
    EXPECT_EQ(end.ulRet, 0u);
    EXPECT_EQ(end.iSeq, 10000);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].sNext, "AMDCPUP.*");
    EXPECT_EQ(requests[0].ulNextFileLoc, 15u);
    EXPECT_EQ(m_pStub->sectorLog, (std::vector<uint32_t>{2u, 4u}));
    const auto flashed = FlashedArea(area.size());
    ASSERT_EQ(flashed.size(), area.size());
    EXPECT_EQ(mctest::Get32(flashed, 16 + 4), 9u);  // the file's update header
    EXPECT_EQ(mctest::Get32(flashed, 16 + 14 + 4), 7u);

    // Without a file and without the archive flag: 0x86080000, nothing flashed.
    unlink((m_sSource + "/AMDCPUP.001").c_str());
    Flash(area);
    m_pStub->sectorLog.clear();
    requests.clear();
    // The lower-case amdcpup.002 is still in the folder, so this result also confirms that the
    // name does not match.
    EXPECT_EQ(Run(requests).ulRet, 0x86080000u);
    EXPECT_TRUE(m_pStub->sectorLog.empty());
}

TEST_F(Ovk0010MicrocodeTest, RefusalsAndTheSectorMap)
{
    // No patch area: event 2005, no microcode step runs, nothing written.
    Flash({});
    std::vector<CMicrocodeCall> requests;
    CMicrocodeCall end = Run(requests);
    EXPECT_EQ(end.ulRet, 0u);
    EXPECT_TRUE(requests.empty());
    EXPECT_TRUE(m_pStub->sectorLog.empty());
    EXPECT_NE(EventLog().find("WARN: No patch area found in BIOS image."), std::string::npos);

    // A processor not eligible.
    m_app->m_fBiMcuEligible = 0;
    // One direct call is enough: the refusal comes at step 0.
    end = Call(0);
    EXPECT_EQ(end.ulRet, 0xC8020000u);
    EXPECT_EQ(end.iSeq, -10000);

    // A sector map naming more sectors than items: 12, the sectors stay.
    m_app->m_fFlashInfoSupported = 1;
    // Three bits are set but the stub has two flash items.
    m_pStub->ulFlashInfoMap = 0x0007;
    // A recognisable entry, sector 9, which must survive the refused call and be replaced by the
    // accepted one.
    m_app->m_arSectorsToFlash = {{9, 0, 0}};
    EXPECT_EQ(m_app->PatchAreaBlocksLocate(), 12u);
    ASSERT_EQ(m_app->m_arSectorsToFlash.size(), 1u);
    EXPECT_EQ(m_app->m_arSectorsToFlash[0].ulSector, 9u);
    // Bits 0 and 15 are two sectors for two items, so the map is accepted. The second set bit
    // takes the second item, which gives sector 15 at offset 0x18000.
    m_pStub->ulFlashInfoMap = 0x8001;
    EXPECT_EQ(m_app->PatchAreaBlocksLocate(), 0u);
    ASSERT_EQ(m_app->m_arSectorsToFlash.size(), 2u);
    EXPECT_EQ(m_app->m_arSectorsToFlash[1].ulSector, 15u);
    EXPECT_EQ(m_app->m_arSectorsToFlash[1].ulOffset, 0x18000u);
}
