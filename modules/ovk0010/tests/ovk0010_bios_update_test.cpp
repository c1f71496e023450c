// The step engine and the BIOS update against the BIOS-API stand-in: the
// sectors written, OEM data kept, file requests, failing steps.
#include <gtest/gtest.h>

#include "CBupInfo.h"
#include "Ovk0010Fixture.h"
#include "Ovk2Status.h"

using namespace ovk0010test;
using namespace ovk_legacy;

namespace {

// One answer of OVK_DoBiosUpdate, with its texts copied out of the structure so that they outlive
// the call's buffer.
struct CCall {
    uint32_t ulRet;
    int32_t iSeq;
    uint32_t ulNextFileLoc;
    std::string sNext, sPart, sStatus;
};

}  // namespace

// Runs an update the way a host does: Judge has the package checked, which prepares m_app, then
// Call or RunToEnd goes through the steps. Judge has to come first, as the update works on the
// file list and header it leaves behind.
class Ovk0010BiosUpdateTest : public Ovk0010Test {
protected:
    void SetUp() override
    {
        Ovk0010Test::SetUp();
        m_sSource = m_dir / "pkg";
        ASSERT_EQ(mkdir(m_sSource.c_str(), 0700), 0);
        CString csBoard;
        COmfBase::SysInfo2Str(BOARD_ID, 0, csBoard, '_');
        // The file name begins with the first five characters of D and the board number, the part
        // by which the tests tell the BIOS file.
        m_sBiosFile = std::string(CString(CString("D") + csBoard).Left(5)) + "X.omf";
        // The running image has another seed than the test images, so the two cannot be mixed up
        // in a comparison.
        m_pStub->flash = BiosImage(SYSTEM_BIOS, 0x0007, 9);
        m_pStub->oemData = {1, 2, 3, 4, 5};
        m_pStub->functionList = ServiceList({"BRXFI"});
        m_pStub->ulCpuSig = 0x0500;  // no microcode steps
        // Comes last because it reads the system information, which has to show the processor and
        // the list set above.
        Bind();
    }

    // The package check of a package whose BIOS file holds image.
    void Judge(const std::vector<uint8_t>& image, std::vector<std::string> files = {})
    {
        ASSERT_TRUE(zqtest::WriteFile(m_sSource + "/" + m_sBiosFile, zqtest::Bytes(image.begin(), image.end())));
        // The BIOS file always heads the list; the names handed in are only listed and no files
        // are made for them.
        files.insert(files.begin(), m_sBiosFile);
        CBupInfo bup;
        bup.TokenNameSet(CBupInfo::s_szTokenRoot, 0, "bupinfo");
        bup.TokenAdd("bupinfo", 0, "biosid", "NEW BIOS", nullptr);
        bup.TokenAdd("bupinfo", 0, "packtype", "ROMSTRIDE_320_ARCHIVE", nullptr);
        for (const std::string& s : files)
            bup.TokenAdd("bupinfo", 0, "file", s.c_str(), nullptr);
        bup.TokenAdd("bupinfo", 0, "binary", "", nullptr);
        // Only the header of the image goes into the package information. The check judges this
        // header, and the update later holds the file in the folder against it.
        bup.TokenContentSetAsBin("bupinfo\\binary", 0, image.data(), OMF_HEADER_SIZE);
        char acText[8192] = {};
        uint32_t ulLen = 0;
        ASSERT_EQ(bup.BufferSaveTo(acText, sizeof(acText), &ulLen), 0u);
        // 52 bytes of structure and 200 of text room, the answer to a size query.
        std::vector<uint8_t> out(252, 0);
        uint32_t ulSize = 252;
        ASSERT_EQ(m_app->OVK_CheckBupInfo(reinterpret_cast<uint8_t*>(acText), ulLen,
                                          reinterpret_cast<ZQ_BUP_INFO*>(out.data()), &ulSize),
                  0u);
        m_iConsistency = reinterpret_cast<ZQ_BUP_INFO*>(out.data())->iConsistency;
    }

    // Makes a new structure for every call; only iSeq links one call to the next, so the progress
    // must be kept in the module.
    CCall Call(int32_t iSeq)
    {
        std::vector<uint8_t> buf(ZQ_UPDATE_TEXTS_AT + ZQ_UPDATE_TEXT_ROOM, 0);
        auto* p = reinterpret_cast<ZQ_UPDATE_INFO*>(buf.data());
        p->ulSize = static_cast<uint32_t>(buf.size());
        p->iSeq = iSeq;
        p->ulOfsSource = ZQ_UPDATE_TEXTS_AT;
        // The folder goes to offset 40, behind the structure, and has to fit the 511 bytes of text
        // room with its NUL.
        memcpy(buf.data() + ZQ_UPDATE_TEXTS_AT, m_sSource.c_str(), m_sSource.size() + 1);
        uint32_t ulSize = p->ulSize;
        CCall c;
        c.ulRet = m_app->OVK_DoBiosUpdate(p, &ulSize, nullptr, 0);
        const char* b = reinterpret_cast<const char*>(buf.data());
        c.iSeq = p->iSeq;
        c.ulNextFileLoc = p->NextFileLoc;
        c.sNext = b + p->ulOfsNextFile;
        c.sPart = b + p->ulOfsPartInfo;
        c.sStatus = b + p->ulOfsStatusInfo;
        // The offset comes back as 40 and the folder text must still stand there, whatever texts
        // the call has added.
        EXPECT_EQ(p->ulOfsSource, 40u);
        EXPECT_STREQ(b + 40, m_sSource.c_str());
        return c;
    }

    // Calls until the operation ends or a call fails; the last answer.
    CCall RunToEnd(std::vector<CCall>* pCalls = nullptr)
    {
        CCall c = Call(0);
        // 10000 marks the completed operation and a negative iSeq a refusal. The limit of 200
        // keeps an update that never ends from hanging the test.
        for (int n = 0; n < 200 && c.ulRet == 0 && c.iSeq > 0 && c.iSeq != 10000; ++n) {
            // Collects the answers that lead to a further call; the last answer is only returned.
            if (pCalls)
                pCalls->push_back(c);
            c = Call(c.iSeq);
        }
        return c;
    }

public:
    // Public because the case functions below reach them through a reference to this class, which
    // protected members would not allow from a derived test.
    std::string m_sSource, m_sBiosFile;
    int m_iConsistency = 0;
};

TEST_F(Ovk0010BiosUpdateTest, FlashesTheMaskedSectorsOfTheJudgedImageAndKeepsOemData)
{
    // One revision above the running BIOS. Mask 0x0005 has bits 0 and 2 set, hence the two sector
    // calls with masks 1 and 4 expected below.
    const std::vector<uint8_t> image = BiosImage(BiosId(2, 1, 0x21), 0x0005, 3);
    Judge(image, {"P6_INTEL.001"});
    ASSERT_EQ(m_iConsistency, 2);
    std::vector<CCall> calls;
    const CCall end = RunToEnd(&calls);
    EXPECT_EQ(end.ulRet, 0u);
    EXPECT_EQ(end.iSeq, 10000);
    EXPECT_EQ(end.sPart, "Updating completed");
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].sPart, "Reading OEM data area");
    // The first answer that names a file is the request for the BIOS file; its location 33 is the
    // current package, ignoring case.
    auto request = std::find_if(calls.begin(), calls.end(), [](const CCall& c) { return !c.sNext.empty(); });
    ASSERT_NE(request, calls.end());
    EXPECT_EQ(request->sNext, m_sBiosFile);
    EXPECT_EQ(request->ulNextFileLoc, 33u);
    EXPECT_EQ(m_pStub->sectorLog, (std::vector<uint32_t>{1u, 4u}));
    EXPECT_EQ(m_pStub->lastSectorImage, image);
    EXPECT_EQ(m_pStub->oemWritten, m_pStub->oemData);
    // The text comes from the biosid token that Judge put into the package information.
    EXPECT_NE(zqtest::FileText(m_sProfile).find("BiosVersionFlashed=NEW BIOS"), std::string::npos);
    // The text counts the sectors to be written, not their place in the flash: bit 2 is the second
    // block of two.
    bool fBlockText = false;
    for (const CCall& c : calls)
        fBlockText |= c.sPart == "Updating block 2 of 2";
    EXPECT_TRUE(fBlockText);
}

TEST_F(Ovk0010BiosUpdateTest, FailingStepsKeepTheirPlace)
{
    // A sector write failing on the second of three sectors.
    Judge(BiosImage(BiosId(2, 1, 0x21), 0x0007, 3));
    // Mask 0x0007 gives three sector calls; the second is refused after the first sector has been
    // written.
    m_pStub->nSectorFailAt = 2;
    CCall c = Call(0);
    int32_t iLast = 0;
    while (c.ulRet == 0 && c.iSeq > 0 && c.iSeq != 10000) {
        // Remembers the step that was asked for, because a failing call has to answer the same
        // iSeq for the host to repeat it.
        iLast = c.iSeq;
        c = Call(c.iSeq);
    }
    EXPECT_EQ(c.ulRet, 0xC6020000u);
    EXPECT_EQ(c.iSeq, iLast);
    // The first sector is written: the flash may be partly written.
    EXPECT_EQ(c.sStatus, std::string("Can not write BIOS image to flash device ") + OVK2_TEXT_FLASH_PARTLY_WRITTEN);
    EXPECT_EQ(m_pStub->sectorLog, (std::vector<uint32_t>{1u}));
    // The repeated call repeats the step.
    c = Call(c.iSeq);
    EXPECT_EQ(c.ulRet, 0u);
    // The repetition starts at the refused sector: mask 2 follows, and mask 1 is not written
    // again.
    EXPECT_EQ(m_pStub->sectorLog, (std::vector<uint32_t>{1u, 2u}));

    // iSeq 10005 runs nothing and answers the current step.
    const CCall r = Call(10005);
    EXPECT_EQ(r.ulRet, 0u);
    EXPECT_EQ(r.iSeq, c.iSeq);
    // Still two writes: the query has not moved the update on.
    EXPECT_EQ(m_pStub->sectorLog.size(), 2u);
}

TEST_F(Ovk0010BiosUpdateTest, BiosFileMissingOrNotTheJudgedOne)
{
    const struct {
        const char* pszName;
        // Spoils the package between the check and the first update call.
        std::function<void(Ovk0010BiosUpdateTest&)> fn;
    } aCases[] = {
        {"file removed", [](Ovk0010BiosUpdateTest& t) { unlink((t.m_sSource + "/" + t.m_sBiosFile).c_str()); }},
        {"another BIOS id",
         [](Ovk0010BiosUpdateTest& t) {
             // Mask and body are those of the judged image; only the BIOS id differs.
             const std::vector<uint8_t> other = BiosImage(BiosId(2, 1, 0x22), 0x0005, 3);
             zqtest::WriteFile(t.m_sSource + "/" + t.m_sBiosFile, zqtest::Bytes(other.begin(), other.end()));
         }},
        {"no source folder handed over", [](Ovk0010BiosUpdateTest& t) { t.m_sSource.clear(); }},
        {"another sector mask",
         [](Ovk0010BiosUpdateTest& t) {
             // The BIOS id is the judged one here, so the id alone is not enough to accept a file.
             const std::vector<uint8_t> other = BiosImage(BiosId(2, 1, 0x21), 0xFFFF, 3);
             zqtest::WriteFile(t.m_sSource + "/" + t.m_sBiosFile, zqtest::Bytes(other.begin(), other.end()));
         }},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        // Judging again writes the good file back, which undoes what the case before did to it.
        Judge(BiosImage(BiosId(2, 1, 0x21), 0x0005, 3));
        c.fn(*this);
        m_pStub->sectorLog.clear();
        // Removed so that the message looked for below can only come from this case.
        unlink(m_sEventLog.c_str());
        const CCall end = RunToEnd();
        EXPECT_EQ(end.ulRet, 0xC6050000u);
        EXPECT_EQ(end.sStatus, "Can't load BIOS file");
        EXPECT_TRUE(m_pStub->sectorLog.empty());
        EXPECT_NE(EventLog().find("ERRO: Could not load " + m_sSource + "/" + m_sBiosFile), std::string::npos);
        // One case clears the folder; the next needs it again.
        m_sSource = m_dir / "pkg";
    }
}

TEST_F(Ovk0010BiosUpdateTest, OemDataUnavailableOrNotWritten)
{
    // No OEM data to read: the update goes on without restoring any.
    m_pStub->oemData.clear();
    // With no OEM data the size query fails, which must not stop the update.
    Judge(BiosImage(BiosId(2, 1, 0x21), 0x0001, 3));
    CCall end = RunToEnd();
    EXPECT_EQ(end.ulRet, 0u);
    EXPECT_EQ(end.iSeq, 10000);
    EXPECT_EQ(m_pStub->sectorLog, (std::vector<uint32_t>{1u}));
    EXPECT_TRUE(m_pStub->oemWritten.empty());

    // Read, but the restore after the flash is refused: no completed update, and the
    // repeated call writes the data read before the flash.
    m_pStub->oemData = {9, 8, 7};
    m_pStub->fOemWriteFails = true;
    m_pStub->sectorLog.clear();
    Judge(BiosImage(BiosId(2, 1, 0x21), 0x0001, 3));
    end = RunToEnd();
    EXPECT_EQ(end.ulRet, 0xC6020000u);
    EXPECT_EQ(end.sStatus, "Can not write BIOS image to flash device");
    // The refusal comes in the restore step, after the sector has been written.
    EXPECT_EQ(end.sPart, "Transfering OEM data area");
    EXPECT_EQ(m_pStub->sectorLog, (std::vector<uint32_t>{1u}));
    EXPECT_TRUE(m_pStub->oemWritten.empty());
    m_pStub->fOemWriteFails = false;
    m_pStub->oemData = {1, 1, 1};
    end = Call(end.iSeq);
    EXPECT_EQ(end.ulRet, 0u);
    EXPECT_EQ(end.iSeq, 10000);
    EXPECT_EQ(m_pStub->oemWritten, (std::vector<uint8_t>{9, 8, 7}));
    // Still the one write from before: repeating the restore does not flash the sector a second
    // time.
    EXPECT_EQ(m_pStub->sectorLog, (std::vector<uint32_t>{1u}));
}

TEST_F(Ovk0010BiosUpdateTest, NamesThatLeaveTheSourceFolderAreNotFound)
{
    Judge(BiosImage(BiosId(2, 1, 0x21), 0x0005, 3));
    const std::string sPrefix = m_sBiosFile.substr(0, 5);
    // With this folder in place the path with the two dots leads to the good BIOS file, so the
    // failure is due to the name and not to a missing file.
    ASSERT_EQ(mkdir((m_sSource + "/" + sPrefix).c_str(), 0700), 0);
    // Replaces the list left by Judge. The new name begins with the same five characters as the
    // BIOS file.
    m_app->m_arBupFiles = {(sPrefix + "/../" + m_sBiosFile).c_str()};
    const CCall end = RunToEnd();
    EXPECT_EQ(end.ulRet, 0xC6050000u);
    EXPECT_EQ(end.sStatus, "Can't load BIOS file");
    EXPECT_TRUE(m_pStub->sectorLog.empty());
}

TEST_F(Ovk0010BiosUpdateTest, FirstCallRefusalsAndEmptyLists)
{
    // No update sector: the flash action ends without writing.
    Judge(BiosImage(BiosId(2, 1, 0x21), 0x0000, 3));
    CCall end = RunToEnd();
    EXPECT_EQ(end.ulRet, 0u);
    EXPECT_EQ(end.iSeq, 10000);
    EXPECT_TRUE(m_pStub->sectorLog.empty());

    // No step list and another iSeq: nothing runs.
    end = Call(17);
    // The update before has ended, so 17 belongs to no step; the answer is an error with iSeq
    // -10000.
    EXPECT_EQ(end.ulRet, 0xC6020000u);
    EXPECT_EQ(end.iSeq, -10000);

    // Chip card protection.
    m_app->m_SysInfo.wBoardHwConfig = HWCFG_CHIP_CARD;
    end = Call(0);
    EXPECT_EQ(end.ulRet, 0xC6040000u);
    EXPECT_EQ(end.iSeq, -10000);
    EXPECT_EQ(end.sPart, "Updating system BIOS");
    EXPECT_EQ(end.sStatus, "Flash device is write protected");
    // Taken back, or the cases below would be refused for the same reason.
    m_app->m_SysInfo.wBoardHwConfig = 0;

    // The NVRAM invalidation needs the NVRAM size it is asked for at the start.
    ProfileWrite("Ovk00AllowMajorVersionChange=1\nOvk00KillCmosForUpdate=1\n");
    // Type 3 against the running type 2, a change which the profile written above allows.
    Judge(BiosImage(BiosId(3, 1, 0x21), 0x0005, 3));
    m_app->m_fBiArchive = 0;
    m_app->m_fCmosInvalidate = 1;
    end = Call(0);
    EXPECT_EQ(end.ulRet, 0xC6020000u);
    EXPECT_EQ(end.sStatus, "Error on reading BIOS image information");
    EXPECT_TRUE(m_pStub->sectorLog.empty());

    // Allowing OEM data overwrite: no OEM steps.
    ProfileWrite("Ovk00AllowOemDataOverwrite=1\n");
    // Emptied first, because updates earlier in this test may have restored OEM data.
    m_pStub->oemWritten.clear();
    Judge(BiosImage(BiosId(2, 1, 0x21), 0x0001, 3));
    std::vector<CCall> calls;
    end = RunToEnd(&calls);
    EXPECT_EQ(end.iSeq, 10000);
    EXPECT_TRUE(m_pStub->oemWritten.empty());
    ASSERT_FALSE(calls.empty());
    // Without the OEM steps the update begins with the flash itself and not with reading the OEM
    // data area.
    EXPECT_EQ(calls.front().sPart, "Updating system BIOS");
}
