// CMOS images applied to the stand-in's CMOS, the NVRAM update's CMOS path,
// and the backup archive judged again by the module.
#include <gtest/gtest.h>

#include "CBupInfo.h"
#include "CmosChecksum.h"
#include "Ovk0010Fixture.h"

using namespace ovk0010test;
using namespace ovk_legacy;

namespace {

// Outcome of RunSteps. The status is a copy, because the buffer it comes from is gone when
// RunSteps returns.
struct CRun {
    uint32_t ulRet;
    int32_t iSeq;
    std::string sStatus;
};

// A step operation called to its end (or its first failing call) with the source folder given.
template <class TInfo>
CRun RunSteps(COvk0010App& app, uint32_t (COvk0010App::*pfnStep)(TInfo*, uint32_t*, uint8_t*, uint32_t),
              const std::string& sSource)
{
    // The source folder text starts at byte 40 and has 511 bytes, its terminating zero included.
    // Zero filling also sets iSeq to 0, the value the first call starts from.
    std::vector<uint8_t> buf(40 + 511, 0);
    auto* p = reinterpret_cast<TInfo*>(buf.data());
    p->ulOfsSource = 40;
    memcpy(buf.data() + 40, sSource.c_str(), sSource.size() + 1);
    uint32_t ulRet = 0;
    // The limit ends the test if an operation does not come to an end by itself.
    for (int n = 0; n < 100; ++n) {
        // Set anew for each call, because the operation gets a pointer to it and may change it.
        // The buffer, in contrast, is kept: iSeq in it carries the progress from one call to the
        // next.
        uint32_t ulSize = static_cast<uint32_t>(buf.size());
        ulRet = (app.*pfnStep)(p, &ulSize, nullptr, 0);
        // An operation is over on an error code, on a negative iSeq or on 10000, which marks
        // completion.
        if (ulRet != 0 || p->iSeq < 0 || p->iSeq == 10000)
            break;
    }
    return {ulRet, p->iSeq, reinterpret_cast<const char*>(buf.data()) + p->ulOfsStatusInfo};
}

}  // namespace

// Fixture for a system whose flash holds SYSTEM_BIOS and whose service list names just BRXFI. The
// stub is filled before Bind, so the module finds this state when it is bound.
class Ovk0010CmosTest : public Ovk0010Test {
protected:
    void SetUp() override
    {
        Ovk0010Test::SetUp();
        m_pStub->flash = BiosImage(SYSTEM_BIOS, 0x0003, 9);
        m_pStub->functionList = ServiceList({"BRXFI"});
        for (int i = 0; i < 128; ++i)
            m_pStub->aucCmos[i] = static_cast<uint8_t>(0x40 + i);
        Bind();
    }

    // Loads a CMOS image file into the app and applies it, returning whether CmosUpdate succeeded.
    // The app keeps the image afterwards, and the next call deletes it. EXPECT is used since
    // ASSERT does not compile in a function that returns a value.
    bool Apply(const std::string& sFile)
    {
        delete m_app->m_pCmos;
        m_app->m_pCmos = new COmfCmos();
        EXPECT_TRUE(m_app->m_pCmos->FileLoadNChk(sFile.c_str()));
        // Cleared right before the update, so the counter covers the writes of this call alone.
        m_pStub->nCmosWrites = 0;
        return m_app->CmosUpdate() != 0;
    }
};

// Each entry gives an offset, an AND mask and an OR value. The CMOS is put back to its first state
// before each further image, so the parts do not depend on each other.
TEST_F(Ovk0010CmosTest, EntriesAndChecksums)
{
    uint8_t before[128];
    memcpy(before, m_pStub->aucCmos, 128);

    // Entries at 20 and 30 with the standard checksum kept.
    ASSERT_TRUE(Apply(CmosFile(m_dir / "a.omf", {{20, 0x0F, 0xA0}, {30, 0x00, 0x11}}, 1)));
    uint8_t expect[128];
    memcpy(expect, before, 128);
    // Byte 20 starts as 0x54: the mask 0x0F leaves 0x04, and OR 0xA0 makes it 0xA4. Byte 30 has
    // mask 0 and is simply replaced.
    expect[20] = static_cast<uint8_t>((before[20] & 0x0F) | 0xA0);
    expect[30] = 0x11;
    // The sum covers the 30 bytes 16 to 45 and must be taken after both entries are applied. It is
    // stored with the high byte first, at 46 and 47.
    const uint16_t usSum = CmosStdChecksum(expect + 16, 30);
    expect[46] = static_cast<uint8_t>(usSum >> 8);
    expect[47] = static_cast<uint8_t>(usSum);
    EXPECT_EQ(0, memcmp(m_pStub->aucCmos, expect, 128));
    // The write runs from the lowest changed byte to the end of the image: 128 - 20 = 108 bytes.
    EXPECT_EQ(m_pStub->ulLastCmosStart, 20u);
    EXPECT_EQ(m_pStub->ulLastCmosCount, 108u);

    // Header byte 45 clear: the standard checksum stays.
    memcpy(m_pStub->aucCmos, before, 128);
    ASSERT_TRUE(Apply(CmosFile(m_dir / "b.omf", {{20, 0x00, 0x01}}, 0)));
    EXPECT_EQ(m_pStub->aucCmos[46], before[46]);
    EXPECT_EQ(m_pStub->aucCmos[20], 0x01);

    // No used entry (AND 0xFF with OR 0 counts as empty): a write of no byte.
    memcpy(m_pStub->aucCmos, before, 128);
    ASSERT_TRUE(Apply(CmosFile(m_dir / "c.omf", {{20, 0xFF, 0x00}}, 1)));
    EXPECT_EQ(0, memcmp(m_pStub->aucCmos, before, 128));
    // With nothing changed the start stays at 128, the end of the image, which leaves a count of
    // 0.
    EXPECT_EQ(m_pStub->ulLastCmosStart, 128u);
    EXPECT_EQ(m_pStub->ulLastCmosCount, 0u);

    // Extended range: its checksum into 125-126.
    memcpy(m_pStub->aucCmos, before, 128);
    ASSERT_TRUE(Apply(CmosFile(m_dir / "d.omf", {{70, 0x00, 0x33}}, 0, 60, 100)));
    memcpy(expect, before, 128);
    expect[70] = 0x33;
    // The end of the range is exclusive: 60 to 100 means the 40 bytes 60 to 99, with the entry at
    // 70 inside.
    const uint16_t usExt = CmosStdChecksum(expect + 60, 40);
    EXPECT_EQ(m_pStub->aucCmos[125], static_cast<uint8_t>(usExt >> 8));
    EXPECT_EQ(m_pStub->aucCmos[126], static_cast<uint8_t>(usExt));
    EXPECT_EQ(m_pStub->ulLastCmosStart, 70u);

    // An extended range beyond the image fails before any byte is written.
    memcpy(m_pStub->aucCmos, before, 128);
    // The range would end at 200, but the image has 128 bytes.
    EXPECT_FALSE(Apply(CmosFile(m_dir / "e.omf", {{70, 0x00, 0x33}}, 0, 60, 200)));
    EXPECT_EQ(m_pStub->nCmosWrites, 0);
    EXPECT_EQ(0, memcmp(m_pStub->aucCmos, before, 128));
}

// Runs the NVRAM update for a BIOS whose header asks for a file that turns out to be a CMOS image.
// The same package is then run with an unusable CMOS image and finally against another flashed
// BIOS.
TEST_F(Ovk0010CmosTest, NvramUpdateAppliesTheCmosImageOfTheFlashedBios)
{
    const std::string sSource = m_dir / "pkg";
    ASSERT_EQ(mkdir(sSource.c_str(), 0700), 0);
    CString csBoard;
    COmfBase::SysInfo2Str(BOARD_ID, 0, csBoard, '_');
    const std::string sBios = std::string(CString(CString("D") + csBoard).Left(5)) + "X.omf";
    const std::vector<uint8_t> image = BiosImage(SYSTEM_BIOS, 0x0003, 9, OMF_NEXT_OMF, "CMOSDATA");
    // Flash and package hold the same image, so the comparison step lets the update go on.
    m_pStub->flash = image;
    ASSERT_TRUE(zqtest::WriteFile(sSource + "/" + sBios, zqtest::Bytes(image.begin(), image.end())));
    CmosFile(sSource + "/cmosdata.omf", {{20, 0x00, 0x77}}, 1);
    // This test runs no package check, so the file list and the NVRAM reference are put into the
    // app directly. The listed name is in upper case and the file on disk in lower case; it has to
    // be found all the same.
    m_app->m_arBupFiles = {sBios.c_str(), "CMOSDATA.OMF"};
    m_app->m_fBiNvramReferenced = 1;

    auto run = [&](std::string& sStatus) {
        const CRun r = RunSteps(*m_app, &COvk0010App::OVK_DoNvramUpdate, sSource);
        sStatus = r.sStatus;
        return r.ulRet;
    };
    std::string sStatus;
    EXPECT_EQ(run(sStatus), 0u);
    EXPECT_EQ(m_pStub->aucCmos[20], 0x77);
    EXPECT_TRUE(m_pStub->sectorLog.empty());  // the NVRAM update flashes nothing

    // A CMOS image whose extended range leaves the image: event 2009, nothing written.
    CmosFile(sSource + "/cmosdata.omf", {{70, 0x00, 0x33}}, 0, 60, 200);
    m_pStub->aucCmos[70] = 0;
    // The first run did write to the CMOS, so the counter has to start again.
    m_pStub->nCmosWrites = 0;
    EXPECT_EQ(run(sStatus), 0xC6020000u);
    EXPECT_EQ(sStatus, "Can not write CMOS image to NVRAM");
    EXPECT_EQ(m_pStub->nCmosWrites, 0);
    EXPECT_NE(EventLog().find("ERRO: Hardware access error"), std::string::npos);

    // A flashed BIOS that differs from the package's: the comparison step refuses.
    m_pStub->flash = BiosImage(BiosId(2, 1, 0x25), 0x0003, 9, OMF_NEXT_OMF, "CMOSDATA");
    EXPECT_EQ(run(sStatus), 0xC0840000u);
    EXPECT_EQ(sStatus, "The BIOS versions are not compatible");
}

class Ovk0010BackupTest : public Ovk0010CmosTest {};

// Makes a backup, reads its files back and gives its description to the module's own check. The
// last parts let saving fail at each of the three files: BIOS archive, CMOS archive and
// description.
TEST_F(Ovk0010BackupTest, CmosArchiveIsJudgedEqualByTheModule)
{
    // A value outside the fixture's pattern for this byte (0x50), to be found again in the saved
    // image.
    m_pStub->aucCmos[16] = 0x5A;
    const std::string sDest = m_dir / "backup";
    ASSERT_EQ(mkdir(sDest.c_str(), 0700), 0);
    auto run = [&](const std::string& sFolder) {
        std::vector<uint8_t> buf(4643, 0);
        auto* p = reinterpret_cast<ZQ_BACK_INFO*>(buf.data());
        p->ulOfsDestFolder = 36;
        memcpy(buf.data() + 36, sFolder.c_str(), sFolder.size() + 1);
        // The texts are packed without gaps: the folder at 36, the name behind its terminating
        // zero, and the module's progress text after the 5 bytes of "name".
        p->ulOfsDestName = static_cast<uint32_t>(36 + sFolder.size() + 1);
        memcpy(buf.data() + p->ulOfsDestName, "name", 5);
        uint32_t ulRet = 0;
        for (int n = 0; n < 100; ++n) {
            uint32_t ulSize = static_cast<uint32_t>(buf.size());
            ulRet = m_app->OVK_DoBiosBackup(p, &ulSize);
            EXPECT_EQ(p->ulOfsPartInfo, p->ulOfsDestName + 5);
            if (ulRet != 0 || p->iSeq < 0 || p->iSeq == 10000)
                break;
        }
        return std::make_pair(ulRet, std::string(reinterpret_cast<const char*>(buf.data()) + p->ulOfsPartInfo));
    };
    const auto result = run(sDest);
    EXPECT_EQ(result.first, 0u);
    EXPECT_EQ(result.second, "Archivating completed");

    CString csBios, csCmos;
    COmfBase::OmfFileNameMake("D", BOARD_ID, ".omf", csBios);
    COmfBase::OmfFileNameMake("C", BOARD_ID, ".omf", csCmos);
    COmfBios bios;
    ASSERT_TRUE(bios.FileLoadNChk((sDest + "/" + std::string(csBios)).c_str()));
    // Masked, because next_file is a set of flags and this test cares about one of them.
    EXPECT_EQ(bios.HeaderGet()->next_file & OMF_NEXT_OMF, OMF_NEXT_OMF);
    // The header of the BIOS archive names the CMOS archive without its extension. Through this
    // link a later check knows that the second file belongs to the first.
    EXPECT_STREQ(bios.NextFileNameGet() + ".omf", csCmos);
    COmfCmos cmos;
    ASSERT_TRUE(cmos.FileLoadNChk((sDest + "/" + std::string(csCmos)).c_str()));
    const uint8_t* pBody = cmos.BodyGet();
    EXPECT_EQ(std::vector<uint8_t>(pBody, pBody + 4), std::vector<uint8_t>(4, 0xFF));
    // An entry has 4 bytes, so entry 16 begins at 16 * 4 = 64. It holds offset 16, AND 0 and OR
    // 0x5A, which sets the byte to its saved value whatever it was. Entry 0 is all 0xFF and
    // carries no value for CMOS byte 0.
    EXPECT_EQ(std::vector<uint8_t>(pBody + 64, pBody + 68), (std::vector<uint8_t>{16, 0, 0, 0x5A}));

    // The description: two files, the BIOS archive first, and the module judges it equal.
    CBupInfo bup;
    ASSERT_EQ(bup.FileLoadFrom((sDest + "/BupInfo.xml").c_str()), 0u);
    CString csFile0, csFile1, csType;
    bup.TokenContentGet("bupinfo\\file", 0, csFile0);
    bup.TokenContentGet("bupinfo\\file", 1, csFile1);
    bup.TokenContentGet("bupinfo\\packtype", 0, csType);
    EXPECT_STREQ(csFile0, csBios);
    EXPECT_STREQ(csFile1, csCmos);
    EXPECT_STREQ(csType, "ROMSTRIDE_320_ARCHIVE");
    const std::string sXml = zqtest::FileText(sDest + "/BupInfo.xml");
    std::vector<uint8_t> out(252, 0);
    uint32_t ulSize = 252;
    // The backup holds no microcode file, which can lower an archive's consistency to 1. With this
    // CPU signature the expected verdict is 2. SystemInfoGet must run again before the check for
    // the app to see the new signature.
    m_pStub->ulCpuSig = 0x0500;
    ASSERT_TRUE(m_app->SystemInfoGet());
    EXPECT_EQ(m_app->OVK_CheckBupInfo(reinterpret_cast<uint8_t*>(const_cast<char*>(sXml.data())),
                                      static_cast<uint32_t>(sXml.size()), reinterpret_cast<ZQ_BUP_INFO*>(out.data()),
                                      &ulSize),
              0u);
    const auto& r = *reinterpret_cast<const ZQ_BUP_INFO*>(out.data());
    EXPECT_EQ(r.iUsability, 0);
    EXPECT_EQ(r.iConsistency, 2);
    EXPECT_EQ(r.fBiosUpdate, 1);
    EXPECT_EQ(r.fCmosUpdate, 1);

    // An unwritable destination: 0xC7050000 and event 2008 naming the BIOS archive.
    const std::string sMissing = m_dir / "missing";
    // The folder was not created, so the very first save fails, and the event names the BIOS
    // archive.
    EXPECT_EQ(run(sMissing).first, 0xC7050000u);
    EXPECT_NE(EventLog().find("ERRO: Could not save file " + sMissing + "/" + std::string(csBios)), std::string::npos)
        << EventLog();

    // A save failing after the BIOS archive was written leaves none of the archive behind.
    for (const std::string& sBlocked : {std::string(csCmos), std::string("BupInfo.xml")}) {
        SCOPED_TRACE(sBlocked);
        const std::string sPartial = m_dir / ("partial_" + sBlocked);
        ASSERT_EQ(mkdir(sPartial.c_str(), 0700), 0);
        // A file cannot be opened for writing where a folder has the same name, so exactly this
        // save fails while the earlier ones succeed.
        ASSERT_EQ(mkdir((sPartial + "/" + sBlocked).c_str(), 0700), 0);  // a folder in the file's place
        EXPECT_EQ(run(sPartial).first, 0xC7050000u);
        EXPECT_NE(EventLog().find("ERRO: Could not save file " + sPartial + "/" + sBlocked), std::string::npos);
        EXPECT_EQ(access((sPartial + "/" + std::string(csBios)).c_str(), F_OK), -1);
        // If the description is blocked, the CMOS archive was already written and has to be
        // removed again. If the CMOS archive itself is blocked, the path is the folder made above,
        // which stays.
        EXPECT_EQ(access((sPartial + "/" + std::string(csCmos)).c_str(), F_OK), sBlocked == "BupInfo.xml" ? -1 : 0);
    }
}

// Extends the CMOS fixture by the NVRAM service and a package whose BIOS image names NVDATA as its
// next file. The same image is in the flash, so the comparison step passes.
class Ovk0010NvramTest : public Ovk0010CmosTest {
protected:
    void SetUp() override
    {
        Ovk0010CmosTest::SetUp();
        m_pStub->functionList = ServiceList({"BRXNV", "BRXFI"});
        m_pStub->nvram = NvramImage(0x11);
        // The base SetUp bound the module with the shorter service list. The system information
        // has to be read again, or the app would not know of the NVRAM service.
        ASSERT_TRUE(m_app->SystemInfoGet());
        ASSERT_EQ(m_app->m_SysInfo.fNvBapiPresent, 1);
        m_sSource = m_dir / "pkg";
        ASSERT_EQ(mkdir(m_sSource.c_str(), 0700), 0);
        CString csBoard;
        COmfBase::SysInfo2Str(BOARD_ID, 0, csBoard, '_');
        m_sBios = std::string(CString(CString("D") + csBoard).Left(5)) + "X.omf";
        const std::vector<uint8_t> image = BiosImage(SYSTEM_BIOS, 0x0003, 9, OMF_NEXT_OMF, "NVDATA");
        m_pStub->flash = image;
        ASSERT_TRUE(zqtest::WriteFile(m_sSource + "/" + m_sBios, zqtest::Bytes(image.begin(), image.end())));
        m_app->m_arBupFiles = {m_sBios.c_str(), "NVDATA.omf"};
        m_app->m_fBiNvramReferenced = 1;
    }

    uint32_t Run(std::string& sStatus)
    {
        const CRun r = RunSteps(*m_app, &COvk0010App::OVK_DoNvramUpdate, m_sSource);
        sStatus = r.sStatus;
        return r.ulRet;
    }

    std::string m_sSource, m_sBios;
};

TEST_F(Ovk0010NvramTest, NvramFileOrACmosImageAnsweringTheRequest)
{
    const std::vector<uint8_t> nv = NvramImage(0x42);
    // The name differs in case from the "NVDATA.omf" in the file list and must still be found.
    ASSERT_TRUE(zqtest::WriteFile(m_sSource + "/nvdata.OMF", zqtest::Bytes(nv.begin(), nv.end())));
    std::string sStatus;
    EXPECT_EQ(Run(sStatus), 0u);
    EXPECT_EQ(m_pStub->nvramWritten, nv);
    EXPECT_EQ(m_pStub->nCmosWrites, 0);  // the CMOS steps were dropped

    m_pStub->fNvMediaUpdateFails = true;
    EXPECT_EQ(Run(sStatus), 0xC6020000u);
    EXPECT_EQ(sStatus, "Can not write CMOS image to NVRAM");
    m_pStub->fNvMediaUpdateFails = false;

    // A CMOS image under the NVRAM name: the NVRAM steps end, the CMOS steps apply it.
    unlink((m_sSource + "/nvdata.OMF").c_str());
    CmosFile(m_sSource + "/NVDATA.omf", {{20, 0x00, 0x66}}, 1);
    // The stub still holds the bytes of the earlier runs, and they would spoil the check for an
    // empty write below.
    m_pStub->nvramWritten.clear();
    EXPECT_EQ(Run(sStatus), 0u) << sStatus;
    EXPECT_TRUE(m_pStub->nvramWritten.empty());
    EXPECT_EQ(m_pStub->aucCmos[20], 0x66);
}

// The BIOS update asks for the NVRAM size but its NVRAM steps write the file's own
// bytes: a query that fails without a size leaves nothing to fail later.
TEST_F(Ovk0010NvramTest, BiosUpdateWritesTheNvramFileWhenTheSizeQueryFails)
{
    const std::vector<uint8_t> nv = NvramImage(0x42);
    ASSERT_TRUE(zqtest::WriteFile(m_sSource + "/NVDATA.omf", zqtest::Bytes(nv.begin(), nv.end())));
    // With no NVRAM content in the stub, the size query has nothing to report.
    m_pStub->nvram.clear();
    const CRun r = RunSteps(*m_app, &COvk0010App::OVK_DoBiosUpdate, m_sSource);
    EXPECT_EQ(r.ulRet, 0u) << r.sStatus;
    EXPECT_EQ(r.iSeq, 10000);
    EXPECT_EQ(m_pStub->nvramWritten, nv);
}

TEST_F(Ovk0010NvramTest, MajorChangeInvalidatesTheCmosChecksumOfTheNvram)
{
    // A BIOS update of another type with the invalidation allowed, no configuration file.
    const std::vector<uint8_t> image = BiosImage(BiosId(3, 1, 0x21), 0x0001, 4);
    ASSERT_TRUE(zqtest::WriteFile(m_sSource + "/" + m_sBios, zqtest::Bytes(image.begin(), image.end())));
    ProfileWrite("Ovk00AllowMajorVersionChange=1\nOvk00KillCmosForUpdate=1\nOvk00AllowOemDataOverwrite=1\n");
    CBupInfo bup;
    bup.TokenNameSet(CBupInfo::s_szTokenRoot, 0, "bupinfo");
    bup.TokenAdd("bupinfo", 0, "file", m_sBios.c_str(), nullptr);
    bup.TokenAdd("bupinfo", 0, "binary", "", nullptr);
    // The description carries just the header of the image, while the folder holds the whole file.
    // No pack type is given, so the package does not count as an archive, for which the CMOS would
    // not be invalidated.
    bup.TokenContentSetAsBin("bupinfo\\binary", 0, image.data(), OMF_HEADER_SIZE);
    char acText[4096] = {};
    uint32_t ulLen = 0;
    ASSERT_EQ(bup.BufferSaveTo(acText, sizeof(acText), &ulLen), 0u);
    std::vector<uint8_t> out(252, 0);
    uint32_t ulSize = 252;
    ASSERT_EQ(m_app->OVK_CheckBupInfo(reinterpret_cast<uint8_t*>(acText), ulLen,
                                      reinterpret_cast<ZQ_BUP_INFO*>(out.data()), &ulSize),
              0u);
    // The update below acts on this flag, which the package check left in the app, so the check
    // must run first on the same object.
    ASSERT_EQ(m_app->m_fCmosInvalidate, 1);

    const CRun r = RunSteps(*m_app, &COvk0010App::OVK_DoBiosUpdate, m_sSource);
    EXPECT_EQ(r.ulRet, 0u) << r.sStatus;
    EXPECT_EQ(r.iSeq, 10000);
    EXPECT_EQ(m_pStub->sectorLog, (std::vector<uint32_t>{1u}));
    // Items 125 and 126 of medium 0 marked dead, the others kept.
    const std::vector<uint8_t>& w = m_pStub->nvramWritten;
    // The module writes the NVRAM back in its full size with two bytes changed. This is an ASSERT
    // because the lines below index into the data.
    ASSERT_EQ(w.size(), m_pStub->nvram.size());
    const size_t body = OMF_HEADER_SIZE;
    // Items take 5 bytes with the value in the last one, so item 125, at index 5, has its value at
    // 5 * 5 + 4 = 29 behind the header, and item 126 at 34. Index 4 is the neighbour in front and
    // keeps the fill value 0x11.
    EXPECT_EQ(w[body + 5 * 5 + 4], 0xDE);
    EXPECT_EQ(w[body + 6 * 5 + 4], 0xAD);
    EXPECT_EQ(w[body + 4 * 5 + 4], 0x11);
}
