// Flash information and flash requests of the legacy and UEFI flash categories.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "BiosFixture.h"
#include "CCAcTyxo.h"
#include "ZqFwSim.h"
#include "ZqTestSupport.h"

namespace {

// Registered before the tests start and owned by googletest. All flash tests write to this one
// trace file, so a search has to begin where the action under test began.
zqtest::TraceToTempFile* const s_pFlashTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

// Reads the whole file anew on each call. Its size taken before an action serves as the start
// position for a later find.
std::string FlashTrace() { return zqtest::FileText(s_pFlashTrace->TraceFile()); }

// 64 KiB, the size the fixture gives the simulated flash; archives, images and the expected image
// size all rely on it.
const uint32_t FLASH_SIZE = 0x10000;

// Little-endian: starts at p[7] and shifts down to p[0], so 34 followed by seven zeros gives 34.
// The caller must have 8 bytes at p.
uint64_t At64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

zqtest::Bytes Image(uint8_t ucSeed, uint32_t ulSize = FLASH_SIZE)
{
    zqtest::Bytes b(ulSize);
    // Since 11 is odd, all 256 byte values occur before the pattern repeats. Seeds 1 and 2 differ
    // at every position, so swapped or shifted images do not compare equal.
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<uint8_t>(i * 11 + ucSeed);
    return b;
}

// A BIOS image the simulated firmware takes: its board (0x0E5A, variant 1), the
// running BIOS V1.26.0.0 R0.5.0 again, the flash size.
zqtest::Bytes FlashImage()
{
    const uint8_t aucId[7] = {1, 0x1A, 0, 0, 0, 5, 0};
    return zqbios::DefaultBoardImage(aucId, FLASH_SIZE);
}

TEST(FlashTexts, DescriptorTableText)
{
    // Signature at 0, content type at 8, start offset at 10, size at 18 and end token at 26, 34
    // bytes in all. The 0x10 at byte 20 is the third byte of the size, which makes it 0x100000.
    uint8_t auc[34] = {0x5F, 0x45, 0x4C, 0x42, 0x41, 0x54, 0x44, 0x5F, 1, 0, 34, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
    memset(auc + 26, 0xFF, 8);
    auto* pHead = reinterpret_cast<tagBiosRomDescriptorHead*>(auc);
    CString cs;
    const std::string s34 = UefiDescriptorTable2Str(pHead, 34, cs);
    EXPECT_NE(std::string::npos, s34.find("hdr.ullSignature=0x5f445441424c455f (_ELBATD_)\n"));
    EXPECT_NE(std::string::npos, s34.find("usContent     =0x0001, (Flash Image)\nullStartOffset=0x22, (34)\n"));
    EXPECT_NE(std::string::npos, s34.find("ullSize       =0x100000, (1048576)\n"));
    EXPECT_NE(std::string::npos, s34.find("End token=0xffffffffffffffff\n"));
    cs.Empty();
    EXPECT_NE(std::string::npos,
              std::string(UefiDescriptorTable2Str(pHead, 30, cs)).find("There is a head, no final token, ulSz=4, expected=34\n"));
    cs.Empty();
    EXPECT_NE(std::string::npos,
              std::string(UefiDescriptorTable2Str(pHead, 20, cs)).find("There is a head, but no data, ulSz=12, expected=34\n"));
    // The table text is appended to what cs holds, which is why cs is emptied between the calls
    // above. CSectorInfo::ToString below replaces the content instead.
    cs = "x";
    EXPECT_STREQ("xInvalid size, ulSz=7, expected=34\n", UefiDescriptorTable2Str(pHead, 7, cs));

    CSectorInfo sector(0x1000, 0x200);
    EXPECT_STREQ("[03] adr=0x00001000, size=0x00000200", sector.ToString(cs, 3));
    // Index 0 leaves out the number in brackets.
    EXPECT_STREQ("adr=0x00001000, size=0x00000200", sector.ToString(cs, 0));
}

TEST(FlashTexts, PassImageBuildsTheUpdateBuffer)
{
    CCAcTyxo tyxo;
    // The list of type, data and size ends with a type of 0. An empty list succeeds and leaves no
    // buffer.
    EXPECT_TRUE(tyxo.FlashUpdatePassImageUefi(0));
    EXPECT_EQ(nullptr, tyxo.m.pucFlashUpdateBuff);
    zqtest::Bytes a = Image(1, 0x1000), b = Image(2, 0x200);
    EXPECT_FALSE(tyxo.FlashUpdatePassImageUefi(5, a.data(), 10u, 0));
    EXPECT_EQ(nullptr, tyxo.m.pucFlashUpdateBuff);
    ASSERT_TRUE(tyxo.FlashUpdatePassImageUefi(1, a.data(), 0x1000u, 2, b.data(), 0x200u, 0));
    // A 46-byte head, the table and both images. The table takes 8 bytes of signature, two entries
    // of 18 and an 8-byte end token, 52 in all.
    ASSERT_EQ(46u + 52 + 0x1200, tyxo.m.ulFlashUpdateBuffSz);
    const uint8_t* p = tyxo.m.pucFlashUpdateBuff;
    EXPECT_EQ(0x5F445441424C455Full, At64(p + 46));
    // Start offsets count from the table, not from the buffer: the first image lies at 52 and the
    // second at 52 + 0x1000. The entries begin at 46 + 8 = 54 with the 2-byte type, so the offsets
    // stand at 56 and 74.
    EXPECT_EQ(52u, At64(p + 56));
    EXPECT_EQ(52u + 0x1000, At64(p + 74));
    EXPECT_EQ(~0ull, At64(p + 90));
    EXPECT_EQ(0, memcmp(p + 46 + 52, a.data(), a.size()));
    EXPECT_EQ(0, memcmp(p + 46 + 52 + 0x1000, b.data(), b.size()));
}

class Flash : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Little-endian bytes: 00 00 01 00 is 0x10000, the same as FLASH_SIZE.
        sim.Set("flashinfo.7 00000100");
        sim.Set("flash.steps 2");
        ASSERT_TRUE(tyxo.Prepare());
        sim.Clear();
    }
    zqtest::FwSim sim;
    CCAcTyxo tyxo;
};

TEST_F(Flash, UefiFlashInformationInBothForms)
{
    uint32_t ulSize = 0;
    ASSERT_TRUE(tyxo.CheckServiceAvailable(0x8203, ulSize));
    ASSERT_TRUE(tyxo.EnterUefi(0x8203, ulSize));
    uint8_t* pucData = nullptr;
    // In and out: the room available goes in, the length of the records comes out. It is set again
    // before each later call for that reason.
    uint32_t ulData = ulSize;
    ASSERT_TRUE(tyxo.FlashImageInfoGetUefi(pucData, ulData));
    EXPECT_EQ(360u, ulData);  // the simulator's default records (no last capsule action among them)
    EXPECT_EQ(1, pucData[0]);
    delete[] pucData;

    FLASH_INFO_UEFI info;
    memset(&info, 0, sizeof(info));
    ASSERT_TRUE(tyxo.FlashImageInfoGetUefi(&info, ulSize));
    EXPECT_EQ(0x0E5Au, info.ulBoardID);
    EXPECT_EQ(FLASH_SIZE, info.ulImageSize);
    EXPECT_EQ(0x20240315u, info.ulBiosBuildDate);
    EXPECT_EQ(26, info.BiosID.aucVersion[1]);
    EXPECT_STREQ("D3644-B1.UPD", info.szBiosUpdateFileName);
    EXPECT_STREQ("MC0806EC", info.szMicrocodeFileName);
    EXPECT_EQ(0x2C00u, info.aulMicrocodePatch[3]);

    // Each case damages one answer and names the trace that shows which check refused it. 4143 is
    // the 46-byte head plus 4097 bytes.
    struct Case {
        const char* pszFields;
        const char* pszTrace;
    } const cases[] = {
        {"datasize=319", "Invalid data size returned: 319"},
        {"datasize=4097", "Invalid data size returned: 4097"},
        {"status=2 error=0x0401 progress=0x4005", "usProgressCode=0x4005 'INFO_READ_FLASH'"},
        {"produced=4143", "Invalid size of return block 4143"},
    };
    for (const Case& c : cases) {
        sim.Inject(0x8203, 5, 1, c.pszFields);
        const size_t nStart = FlashTrace().size();
        ulData = ulSize;
        EXPECT_FALSE(tyxo.FlashImageInfoGetUefi(pucData, ulData)) << c.pszFields;
        // pucData still held the freed pointer on the first pass, so the call itself has to set it
        // to null when it fails.
        EXPECT_EQ(nullptr, pucData);
        EXPECT_NE(std::string::npos, FlashTrace().find(c.pszTrace, nStart)) << c.pszTrace;
    }
    ASSERT_TRUE(tyxo.Exit());
    EXPECT_FALSE(tyxo.FlashImageInfoGetUefi(&info, ulSize));
}

TEST_F(Flash, UefiArchiveAndRuntimeUpdate)
{
    ASSERT_TRUE(tyxo.EnterUefi(0x8203, 4096));
    zqtest::Bytes archive(FLASH_SIZE);
    ASSERT_TRUE(tyxo.FlashArchiveUefi(archive.data(), FLASH_SIZE));
    EXPECT_EQ(zqtest::Bytes(FLASH_SIZE, 0xFF), archive);
    // One byte less than the 46-byte head and the full image.
    sim.Inject(0x8203, 4, 1, "produced=" + std::to_string(FLASH_SIZE + 45));
    const size_t nStart = FlashTrace().size();
    EXPECT_FALSE(tyxo.FlashArchiveUefi(archive.data(), FLASH_SIZE));
    EXPECT_NE(std::string::npos,
              FlashTrace().find("Invalid size of return block " + std::to_string(FLASH_SIZE + 45), nStart));

    bool fContinue = false;
    uint16_t usCompletion = 0, usProgress = 100;
    // Refused, because no image has been passed yet.
    EXPECT_FALSE(tyxo.FlashUpdateBlockUefi(false, false, true, fContinue, usCompletion, usProgress));
    zqtest::Bytes image = FlashImage();
    ASSERT_TRUE(tyxo.FlashUpdatePassImageUefi(1, image.data(), FLASH_SIZE, 0));
    int nSteps = 0;
    // fContinue goes in and out: false starts the update, and true asks for the next step. Two
    // configured steps take three calls, and the limit of 10 keeps a missing end from looping
    // forever.
    do {
        ASSERT_TRUE(tyxo.FlashUpdateBlockUefi(false, false, true, fContinue, usCompletion, usProgress));
        ++nSteps;
    } while (fContinue && nSteps < 10);
    EXPECT_EQ(3, nSteps);
    EXPECT_EQ(1, usCompletion);
    ASSERT_TRUE(tyxo.FlashArchiveUefi(archive.data(), FLASH_SIZE));
    EXPECT_EQ(image, archive);
    std::vector<uint64_t> specials;
    for (const auto& r : sim.Requests())
        if (r.Function() == 3)
            specials.push_back(At64(r.data.data() + 10));
    // Bit 0 marks a continuing call, so the first request lacks it and the next two carry it.
    // 0x200000 comes from the third flag.
    EXPECT_EQ((std::vector<uint64_t>{0x200000, 0x200001, 0x200001}), specials);

    // Abort replaces continue; 0x0490 completes; a refused step records its status.
    fContinue = false;
    ASSERT_TRUE(tyxo.FlashUpdateBlockUefi(false, true, false, fContinue, usCompletion, usProgress));
    EXPECT_TRUE(fContinue);
    EXPECT_EQ(10, usProgress);
    ASSERT_TRUE(tyxo.FlashUpdateBlockUefi(true, false, false, fContinue, usCompletion, usProgress));
    // fContinue was true on entry, yet bit 0 is absent: the first flag sends 2 in its place. The
    // second flag sent 0x40 in the request before.
    EXPECT_EQ(2u, At64(sim.Requests().back().data.data() + 10));
    EXPECT_EQ(0x40u, At64(sim.Requests()[sim.Requests().size() - 2].data.data() + 10));
    sim.Inject(0x8203, 3, 1, "status=1 error=0x0490");
    fContinue = false;
    EXPECT_TRUE(tyxo.FlashUpdateBlockUefi(false, false, false, fContinue, usCompletion, usProgress));
    EXPECT_FALSE(fContinue);
    sim.Inject(0x8203, 3, 1, "status=2 error=0x0416 progress=0x8141");
    EXPECT_FALSE(tyxo.FlashUpdateBlockUefi(false, false, false, fContinue, usCompletion, usProgress));
    char sz[64];
    snprintf(sz, sizeof(sz), "GS=0x%4.4x,EC=0x%4.4x,PC=0x%4.4x", tyxo.m.usLastGeneralStatus, tyxo.m.usLastErrorCode,
             tyxo.m.usLastProgressCode);
    EXPECT_STREQ("GS=0x0002,EC=0x0416,PC=0x8141", sz);
    EXPECT_TRUE(tyxo.Exit());
}

TEST_F(Flash, LegacyCategoryThroughTheDriver)
{
    CFlashImageInfo info;
    EXPECT_FALSE(tyxo.FlashImageInfoGet(info));
    ASSERT_TRUE(tyxo.Enter(3, 4096));
    ASSERT_TRUE(tyxo.FlashImageInfoGet(info));
    ASSERT_EQ(3u, info.m_Sectors.size());
    EXPECT_EQ(FLASH_SIZE, info.m_ulTotalSize);
    EXPECT_EQ(0x00010001u, info.m_ulParameter);
    CString cs;
    // Sectors are numbered from 1, and their sizes 0x8000 + 0x4000 + 0x4000 add up to the total of
    // 0x10000.
    EXPECT_STREQ("\n[01] adr=0x00000000, size=0x00008000\n[02] adr=0x00008000, size=0x00004000\n"
                 "[03] adr=0x0000c000, size=0x00004000",
                 info.ToString(cs));
    EXPECT_EQ(46u, sim.Requests().back().ulLength);
    EXPECT_EQ("FFFFFFFF", zqtest::ToHex(sim.Requests().back().data.data() + 42, 4));

    // Blocks and archives are refused by the driver itself, as on real machines.
    uint8_t auc[64];
    EXPECT_FALSE(tyxo.FlashArchive(auc, sizeof(auc)));
    EXPECT_NE(std::string::npos, FlashTrace().find("nIoctlStatus=22, 'Invalid argument'"));
    EXPECT_FALSE(tyxo.FlashUpdateBlock(1));
    EXPECT_NE(std::string::npos,
              FlashTrace().find("FlashUpdatePassImage has not been called before to allocate buffer"));
    zqtest::Bytes image = Image(4, 100);
    EXPECT_TRUE(tyxo.FlashUpdatePassImage(image.data(), 100));
    // The legacy head of 38 bytes and the 100 bytes of the image. With the buffer in place, the
    // next refusal no longer comes from a missing image.
    EXPECT_EQ(138u, tyxo.m.ulFlashUpdateBuffSz);
    EXPECT_FALSE(tyxo.FlashUpdateBlock(0x123456));

    // From here the requests that were refused above reach the simulated firmware.
    sim.Control("firmwareonly 1");
    sim.Set("flashinfo.7 40000000");  // 64 bytes
    ASSERT_TRUE(tyxo.FlashUpdateBlock(0xAB123456));
    const auto req = sim.Requests().back();
    EXPECT_EQ(138u, req.ulLength);
    // Three address bytes are sent, lowest first, so the top byte 0xAB of 0xAB123456 is dropped.
    EXPECT_EQ("563412", zqtest::ToHex(req.data.data() + 10, 3));
    EXPECT_EQ(0, memcmp(req.data.data() + 38, image.data(), 100));
    ASSERT_TRUE(tyxo.FlashArchive(auc, sizeof(auc)));
    EXPECT_EQ(zqtest::Bytes(64, 0xFF), zqtest::Bytes(auc, auc + 64));
    // One byte less than the flash size set above is refused.
    EXPECT_FALSE(tyxo.FlashArchive(auc, 63));
}

}  // namespace
