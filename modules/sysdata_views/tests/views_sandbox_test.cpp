// The typed views over kybdata.so, whose device and SMBIOS files the shim
// serves from fixtures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "../../../services/kybdata/tests/KybDataFixture.h"
#include "CDataHandle.h"
#include "ZqTempDir.h"

namespace {

// Each test installs its own fixture files and then opens a client over them, so it can change the
// structures first.
class ViewsTest : public ::testing::Test {
protected:
    void Install(std::map<int, std::vector<uint8_t>> structures)
    {
        ASSERT_TRUE(kybfix::Install(m_dir.Path(), kybfix::Segment(), structures));
        m_pKyb.reset(new CKybData(ZQ_KYBDATA));
    }
    // Members are destroyed in reverse order: the client goes before the directory that holds its
    // files.
    zqtest::TempDir m_dir{"views"};
    std::unique_ptr<CKybData> m_pKyb;
};

TEST_F(ViewsTest, ViewsLinkTheirBlocks)
{
    Install(kybfix::Structures());
    CSmBios000_V1 bios(m_pKyb.get());
    // The pointer is asserted first because the arrow operator below would otherwise read through
    // null.
    ASSERT_NE(nullptr, bios.m_p);
    // The field holds a string number, which String turns into the text.
    EXPECT_STREQ("V1.0.0.0 R1.2.0", bios.String(bios->bBiosVersion));
    CSmBios001_V1 sys(m_pKyb.get());
    ASSERT_NE(nullptr, sys.m_p);
    EXPECT_STREQ("SN0042", sys.String(sys->ucSerialNumber));
    CSmBios003_V1 encl(m_pKyb.get());
    EXPECT_STREQ("Case 1", encl.String(2));
    CSmBios176_V0 board(m_pKyb.get());
    ASSERT_NE(nullptr, board.m_p);
    // The cast makes a copy, since the macro takes references and a field of a packed struct may
    // be unaligned.
    EXPECT_EQ(0x0A002537u, uint32_t(board->ulBoardId));
    EXPECT_EQ(2, int(board->usBoardHwConfig));
    CSmBios177_V0 id0(m_pKyb.get());
    ASSERT_NE(nullptr, id0.m_p);
    EXPECT_EQ(0x400u, uint32_t(id0->ulOmfBiosId));
    EXPECT_EQ(0x100u, uint32_t(id0->ulLowestOmfBiosId));
    // The ids are ten times the type plus a version, so 1772 is type 177 in version 2.
    CSmBios177_V2 id2(m_pKyb.get());
    EXPECT_EQ(nullptr, id2.m_p) << "kybdata serves type 177 as 1770 only";
    CPCLockBiosHeader pclock(m_pKyb.get());
    ASSERT_NE(nullptr, pclock.m_p);
    // This view has no struct behind it, so the byte is read by its offset.
    EXPECT_EQ(3, pclock.m_p[6]);
    CMultiProHeader mp(m_pKyb.get());
    ASSERT_NE(nullptr, mp.m_p);
    EXPECT_EQ(4, mp.m_p[9]);
    CSmBios131_V0 vpro(m_pKyb.get());
    ASSERT_NE(nullptr, vpro.m_p);
    EXPECT_EQ(DMI_VPRO_SIGNATURE, uint32_t(vpro->ulSignature));
    CString cs;
    // 0x35 is 110101 in binary: bits 0, 2, 4 and 5 are set, and nothing is left above bit 5.
    EXPECT_STREQ("CPU: ulCapabilities=0x00000035, VmxState=1, SmxState=0, LtTxtCapable=1, LtTxtEnabled=0, "
                 "VTxCapable=1, VTxEnabled=1, Reserved=0",
                 static_cast<const char*>(vpro.ToString(cs)));
}

TEST_F(ViewsTest, StringsAndSizes)
{
    auto structures = kybfix::Structures();
    structures[188] = kybfix::Structure(188, 0xBC, {1, 2, 3, 4, 5, 6, 7, 8}, {"AB", "CD"});
    // Without type 3 the enclosure view further down finds no block.
    structures.erase(3);
    Install(structures);
    CSmBiosView<DMI_STRUC_HEADER, 1880> s188(m_pKyb.get());
    ASSERT_NE(nullptr, s188.m_p);
    // The header and 8 data bytes make 12, "AB" and "CD" with their NULs 6, and the closing NUL 1.
    EXPECT_EQ(19u, s188.SizeGet());
    EXPECT_EQ(nullptr, s188.String(0));
    EXPECT_STREQ("AB", s188.String(1));
    EXPECT_STREQ("CD", s188.String(2));
    EXPECT_EQ(nullptr, s188.String(3));
    CSmBios130_V0 amt(m_pKyb.get());
    ASSERT_NE(nullptr, amt.m_p);
    EXPECT_EQ(nullptr, amt.String(1)) << "empty string set";
    // Even an empty set counts its two NULs, here behind a formatted area of 20 bytes.
    EXPECT_EQ(22u, amt.SizeGet());
    CSmBios003_V1 encl(m_pKyb.get());
    EXPECT_EQ(nullptr, encl.m_p) << "missing block";
    // An unlinked view can still be asked; it answers null and 0.
    EXPECT_EQ(nullptr, encl.String(1));
    EXPECT_EQ(0u, encl.SizeGet());
}

}  // namespace

namespace {

TEST_F(ViewsTest, ClientOverTheLibrary)
{
    Install(kybfix::Structures());
    EXPECT_TRUE(m_pKyb->EFSegPrepare());
    uint8_t* p = nullptr;
    size_t n = 0;
    ASSERT_TRUE(m_pKyb->GetNVRamTable(&p, &n));
    EXPECT_EQ(std::string("$NVTtoken-table"), std::string(reinterpret_cast<char*>(p), 15));
    EXPECT_EQ(kybfix::TVN - kybfix::NVT, n);
    // The table is the caller's own array, so it has to be freed here.
    delete[] p;
    EXPECT_TRUE(m_pKyb->PcLockInstalledCheck()) << "version 3 header";
    EXPECT_TRUE(m_pKyb->DmiPrepare());
    EXPECT_TRUE(m_pKyb->DmiPrepare()) << "attached once";
    EXPECT_TRUE(m_pKyb->FindTypeStart(0));
    CCSmBiosItem item;
    m_pKyb->FindTypeNext(item);
    char szLib[16], szDev[16];
    EXPECT_TRUE(m_pKyb->VersionsGet(szLib, szDev));
    EXPECT_STREQ("1.0.5", szDev);
    m_pKyb.reset();  // the parser lets go of the library's area before the library goes

    // This library loads but offers no other function, so each request below must end in null or
    // false.
    CKybData initonly(ZQ_INITONLY_LIBRARY);
    EXPECT_EQ(nullptr, initonly.LinkData(1, 0, nullptr)) << "no LinkData entry point";
    EXPECT_EQ(nullptr, initonly.GetEFSegmentPtr(nullptr));
    EXPECT_FALSE(initonly.VersionsGet(szLib, szDev));
    // A view over such a client can be built and just stays unlinked.
    CSmBios000_V1 bios(&initonly);
    EXPECT_EQ(nullptr, bios.m_p);
}

}  // namespace
