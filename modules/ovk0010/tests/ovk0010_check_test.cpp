// The package check: pack types, the binary OMF header against the running
// BIOS, the file list and the verdict written into the result.
#include <functional>

#include <gtest/gtest.h>

#include "CBupInfo.h"
#include "Ovk0010Fixture.h"
#include "ZqBupFixture.h"

using namespace ovk0010test;
using namespace ovk_legacy;

namespace {

// Returns the raw bytes of a header made by COmfBios for the given board and BIOS, with no body
// behind it. The defaults are a plain record and update_block 0x0003; fn runs after them, so a
// case can override either one or set further fields.
std::vector<uint8_t> Header(uint32_t ulBoard, uint32_t ulBios, const std::function<void(OMF_HEADER&)>& fn = {})
{
    COmfBios bios;
    bios.HeaderInit(ulBoard, ulBios);
    OMF_HEADER h;
    // The pointer from HeaderGet leads into the local bios object, so the header is copied out
    // before it is changed.
    memcpy(&h, bios.HeaderGet(), sizeof(h));
    h.record_type = OMF_RT_PLAIN;
    h.update_block = 0x0003;
    // Calling an empty std::function throws, and most cases pass none.
    if (fn)
        fn(h);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&h);
    return std::vector<uint8_t>(p, p + sizeof(h));
}

// What a test varies in the package description. The defaults describe an archive that carries a
// binary; an empty sBase leaves out the base version element, and fBinary = false leaves out the
// binary element, which is different from a binary that is too short.
struct CPackage {
    std::string sPackType = "ROMSTRIDE_320_ARCHIVE";
    std::vector<std::string> files;
    std::vector<uint8_t> binary;
    bool fBinary = true;
    std::string sBase;
};

// Turns a CPackage into the description text that Check hands to the module. The manufacturer,
// system ID and BIOS ID are fixed, so tests can compare the texts in the result with "S1234" and
// "B 1.05".
std::string Description(const CPackage& pkg)
{
    CBupInfo bup;
    // The root gets its name first, because every TokenAdd below names "bupinfo" as the parent.
    bup.TokenNameSet(CBupInfo::s_szTokenRoot, 0, "bupinfo");
    bup.TokenAdd("bupinfo", 0, "manufacturer", "Quorvel", nullptr);
    bup.TokenAdd("bupinfo", 0, "systemid", "S1234", nullptr);
    bup.TokenAdd("bupinfo", 0, "biosid", "B 1.05", nullptr);
    bup.TokenAdd("bupinfo", 0, "packtype", pkg.sPackType.c_str(), nullptr);
    for (const std::string& s : pkg.files)
        bup.TokenAdd("bupinfo", 0, "file", s.c_str(), nullptr);
    if (!pkg.sBase.empty())
        bup.TokenAdd("bupinfo", 0, "BaseVersionRequired", pkg.sBase.c_str(), nullptr);
    if (pkg.fBinary) {
        bup.TokenAdd("bupinfo", 0, "binary", "", nullptr);
        // The element has to exist before its content can be set through the path, hence the empty
        // token added just before.
        bup.TokenContentSetAsBin("bupinfo\\binary", 0, pkg.binary.data(), static_cast<uint32_t>(pkg.binary.size()));
    }
    return zqtest::BupInfoText(bup);
}

}  // namespace

class Ovk0010CheckTest : public Ovk0010Test {
protected:
    void SetUp() override
    {
        Ovk0010Test::SetUp();
        Bind();
        CString csBoard;
        COmfBase::SysInfo2Str(BOARD_ID, 0, csBoard, '_');
        // The name is "D", the first four characters of the board string and "X.omf". Left(5)
        // counts the "D", so a board string starting with "1234" would give "D1234X.omf".
        m_sBiosFile = std::string(CString(CString("D") + csBoard).Left(5)) + "X.omf";
    }

    // Runs the module's check on the package and leaves the result in out, which is zeroed again
    // on each call and can be reused. ulSize is both the buffer size and the size told to the
    // module; it is a by-value copy, so a change made by the module does not reach the test.
    uint32_t Check(const CPackage& pkg, std::vector<uint8_t>& out, uint32_t ulSize = 252)
    {
        std::string s = Description(pkg);
        out.assign(ulSize, 0);
        auto* p = reinterpret_cast<ZQ_BUP_INFO*>(out.data());
        // 77 is a marker that no verdict uses. A test that finds 77 afterwards knows that the
        // module left the field unwritten.
        p->iUsability = 77;
        p->iConsistency = 77;
        return m_app->OVK_CheckBupInfo(reinterpret_cast<uint8_t*>(&s[0]), static_cast<uint32_t>(s.size()), p, &ulSize);
    }
    static const ZQ_BUP_INFO& Result(const std::vector<uint8_t>& out)
    {
        return *reinterpret_cast<const ZQ_BUP_INFO*>(out.data());
    }

    std::string m_sBiosFile;
};

// Compares headers with the running BIOS, which has version 2.1 and revision 0x20. An expected
// usability of 77 means that the check ended before it judged the version; such cases have
// consistency -3. Usability -2 stands for a BIOS at or below the lowest allowed, -3 for a required
// base that the system does not reach.
TEST_F(Ovk0010CheckTest, HeaderAgainstTheRunningBios)
{
    const uint32_t ulRev = 0x20;
    const struct {
        const char* pszName;
        uint32_t ulBoard;
        uint32_t ulBios;
        std::function<void(OMF_HEADER&)> fn;
        std::string sProfile;
        std::string sBase;
        int iUsability, iConsistency;
    } aCases[] = {
        {"equal", BOARD_ID, BiosId(2, 1, ulRev), {}, "", "", 0, 2},
        {"newer", BOARD_ID, BiosId(2, 1, ulRev + 1), {}, "", "", 1, 2},
        {"older", BOARD_ID, BiosId(2, 1, ulRev - 1), {}, "", "", -1, 2},
        {"record type D1", BOARD_ID, BiosId(2, 1, ulRev), [](OMF_HEADER& h) { h.record_type = 0xD1; }, "", "", 77, -3},
        {"packed record type", BOARD_ID, BiosId(2, 1, ulRev), [](OMF_HEADER& h) { h.record_type = 0xC1; }, "", "", 0,
         2},
        {"CMOS flag", BOARD_ID, BiosId(2, 1, ulRev), [](OMF_HEADER& h) { h.update_area = 0x10; }, "", "", 77, -3},
        {"NVRAM flag", BOARD_ID, BiosId(2, 1, ulRev), [](OMF_HEADER& h) { h.update_area = 0x40; }, "", "", 77, -3},
        {"other board", BOARD_ID + 1, BiosId(2, 1, ulRev), {}, "", "", 77, -3},
        {"at the lowest revision", BOARD_ID, LOWEST_BIOS, {}, "", "", -2, -3},
        {"below the lowest", BOARD_ID, BiosId(2, 1, 0x0F), {}, "", "", -2, -3},
        {"other minor, not allowed", BOARD_ID, BiosId(2, 2, ulRev), {}, "", "", 77, -3},
        {"other minor, allowed", BOARD_ID, BiosId(2, 2, ulRev), {}, "Ovk00AllowMajorVersionChange=1\n", "", 2, 2},
        {"base above the system",
         BOARD_ID,
         BiosId(2, 1, ulRev + 1),
         {},
         "",
         "0X" +
             [] {
                 // The package itself is newer (0x21 against 0x20), but it asks for a base of
                 // revision 0x30, so the running BIOS is too old for it. The precision in %8.8X
                 // pads with zeros to eight digits. This case has prefix and digits in upper case,
                 // the next one in lower case.
                 char sz[16];
                 snprintf(sz, sizeof(sz), "%8.8X", BiosId(2, 1, 0x30));
                 return std::string(sz);
             }(),
         -3,
         -3},
        {"base of a higher minor",
         BOARD_ID,
         BiosId(2, 1, ulRev + 1),
         {},
         "",
         "0x" +
             [] {
                 char sz[16];
                 // Revision 0 is below the system's 0x20, yet the base counts as higher because
                 // its minor is 2 and not 1.
                 snprintf(sz, sizeof(sz), "%8.8x", BiosId(2, 2, 0));
                 return std::string(sz);
             }(),
         -3,
         -3},
        {"base below the system", BOARD_ID, BiosId(2, 1, ulRev + 1), {}, "", "0x10000000", 1, 2},
        {"base unreadable", BOARD_ID, BiosId(2, 1, ulRev + 1), {}, "", "zz", 1, 2},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        ProfileWrite(c.sProfile);
        CPackage pkg;
        // The microcode file belongs here because an archive without one can drop to consistency
        // 1, which would hide the header's own effect.
        pkg.files = {m_sBiosFile, "P6_INTEL.001"};
        pkg.binary = Header(c.ulBoard, c.ulBios, c.fn);
        pkg.sBase = c.sBase;
        std::vector<uint8_t> out;
        // A refused package still returns 0. The refusal shows in the verdict fields, and the
        // texts and power state are filled in for each case.
        EXPECT_EQ(Check(pkg, out), 0u);
        EXPECT_EQ(Result(out).iUsability, c.iUsability);
        EXPECT_EQ(Result(out).iConsistency, c.iConsistency);
        EXPECT_EQ(Result(out).aulPowerState[3], 1u);
        // The offsets count from the start of the result, so the texts lie in the same buffer as
        // the structure.
        EXPECT_STREQ(reinterpret_cast<const char*>(out.data()) + Result(out).ulOfsBiosId, "B 1.05");
        EXPECT_STREQ(reinterpret_cast<const char*>(out.data()) + Result(out).ulOfsSystemId, "S1234");
    }
}

// The package has major version 3 against the system's 2, which the profile allows, so usability
// is 2. NVRAM is invalidated for both pack types, CMOS just for the one that is not an archive.
TEST_F(Ovk0010CheckTest, MajorChangeInvalidatesNvramAndCmosByProfileAndArchive)
{
    ProfileWrite("Ovk00AllowMajorVersionChange=1\nOvk00KillCmosForUpdate=1\n");
    CPackage pkg;
    pkg.files = {m_sBiosFile};
    pkg.binary = Header(BOARD_ID, BiosId(3, 1, 0x20));
    std::vector<uint8_t> out;
    for (const char* pszType : {"ROMSTRIDE_320_ARCHIVE", "other"}) {
        SCOPED_TRACE(pszType);
        pkg.sPackType = pszType;
        EXPECT_EQ(Check(pkg, out), 0u);
        EXPECT_EQ(Result(out).iUsability, 2);
        EXPECT_EQ(m_app->m_fNvramInvalidate, 1);
        EXPECT_EQ(m_app->m_fCmosInvalidate, strcmp(pszType, "other") == 0 ? 1 : 0);
    }
}

// Pack types are matched without regard to case. A MAC variant of 0 does not identify an archive
// by itself: the 320 type and the types that are no archive share it, so fArchive has to be
// checked too.
TEST_F(Ovk0010CheckTest, PackTypesSectorsAndBinaryForms)
{
    const struct {
        const char* pszType;
        uint16_t fArchive;
        uint32_t ulMac;
    } aTypes[] = {
        {"romstride_320_archive", 1, 0}, {"Romstride_30_Archive", 1, 1}, {"ROMSTRIDE_2X_ARCHIVE", 1, 2},
        {"ROMSTRIDE_INDEX", 0, 0},       {"ROMSTRIDE_COMMON", 0, 0},     {"", 0, 0},
    };
    std::vector<uint8_t> out;
    for (const auto& t : aTypes) {
        SCOPED_TRACE(t.pszType);
        CPackage pkg;
        pkg.sPackType = t.pszType;
        pkg.files = {m_sBiosFile};
        // Each set bit of update_block names a sector: 0x8001 has bits 0 and 15 set, which gives
        // sectors 0 and 15 in ascending order.
        pkg.binary = Header(BOARD_ID, SYSTEM_BIOS, [](OMF_HEADER& h) { h.update_block = 0x8001; });
        EXPECT_EQ(Check(pkg, out), 0u);
        EXPECT_EQ(m_app->m_fBiArchive, t.fArchive);
        EXPECT_EQ(m_app->m_ulMacVariant, t.ulMac);
        EXPECT_EQ(Result(out).fCmosUpdate, t.fArchive);  // CMOS update only for archives
        // This must be an ASSERT, since the next lines index the array.
        ASSERT_EQ(m_app->m_arSectorsToFlash.size(), 2u);
        EXPECT_EQ(m_app->m_arSectorsToFlash[0].ulSector, 0u);
        EXPECT_EQ(m_app->m_arSectorsToFlash[1].ulSector, 15u);
    }

    // 111 bytes of binary: unusable header, only the texts written.
    CPackage shortPkg;
    shortPkg.files = {m_sBiosFile};
    shortPkg.binary = Header(BOARD_ID, SYSTEM_BIOS);
    shortPkg.binary.resize(111);
    EXPECT_EQ(Check(shortPkg, out), 0xC5050000u);
    // The marker is still there: the check failed before it reached a verdict.
    EXPECT_EQ(Result(out).iConsistency, 77);
    EXPECT_STREQ(reinterpret_cast<const char*>(out.data()) + 52, "B 1.05");

    // No binary: no BIOS or CMOS update, usability and consistency untouched.
    CPackage noBinary;
    noBinary.fBinary = false;
    noBinary.files = {m_sBiosFile, "P6_INTEL.001"};
    EXPECT_EQ(Check(noBinary, out), 0u);
    EXPECT_EQ(Result(out).fBiosUpdate, 0);
    EXPECT_EQ(Result(out).fCmosUpdate, 0);
    // The microcode flag follows from the file list, so it is set even without a binary.
    EXPECT_EQ(Result(out).fMCodeUpdate, 1);
    EXPECT_EQ(Result(out).iUsability, 77);
    EXPECT_EQ(Result(out).iConsistency, 77);

    // A result size that ends inside the texts: nothing beyond it.
    CPackage pkg;
    pkg.files = {m_sBiosFile};
    pkg.binary = Header(BOARD_ID, SYSTEM_BIOS);
    std::vector<uint8_t> small;
    EXPECT_EQ(Check(pkg, small, 56), 0u);
    EXPECT_EQ(small[55], 0);
    // The texts start at byte 52, so 56 bytes leave room for three characters and the terminating
    // zero at byte 55: "B 1.05" is cut to "B 1".
    EXPECT_STREQ(reinterpret_cast<const char*>(small.data()) + 52, "B 1");
}

TEST_F(Ovk0010CheckTest, FileListVerdict)
{
    const std::string sNvram = "NVFILE.omf";
    // The transfer file is named like the BIOS file apart from its first letter: "D1234X.omf" has
    // 10 characters, substr(1, 5) gives "1234X", and the result is "m1234X.omf". The small "m"
    // also tests that case is ignored.
    const std::string sTransfer = "m" + m_sBiosFile.substr(1, m_sBiosFile.size() - 5) + ".omf";
    const auto nextNvram = [](OMF_HEADER& h) {
        h.next_file = OMF_NEXT_OMF;
        // The field holds eight characters padded with blanks, without extension or terminating
        // zero. "NVFILE  " therefore asks for NVFILE.omf.
        memcpy(h.next_filename, "NVFILE  ", 8);
    };
    // No name is set here: the transfer file's name follows from that of the BIOS file.
    const auto nextTransfer = [](OMF_HEADER& h) { h.next_file = OMF_NEXT_TRANSFER; };
    // Consistency falls with what the list lacks: -1 without the BIOS file, 0 when the file
    // requested by the header is missing or its kind unsupported, 1 for an archive without
    // microcode, 2 when complete. In an archive a missing NVRAM file also clears the CMOS flag,
    // while a missing transfer file leaves it set.
    const struct {
        const char* pszName;
        std::string sPackType;
        std::vector<std::string> files;
        std::function<void(OMF_HEADER&)> fn;
        int iConsistency;
        uint16_t fBios, fMCode, fCmos;
    } aCases[] = {
        {"complete archive", "ROMSTRIDE_320_ARCHIVE", {m_sBiosFile, "P6_INTEL.001"}, {}, 2, 1, 1, 1},
        {"BIOS name in other case",
         "ROMSTRIDE_320_ARCHIVE",
         {"d" + m_sBiosFile.substr(1, 4) + "x.OMF", "p6_intel.001"},
         {},
         2,
         1,
         1,
         1},
        {"BIOS missing", "ROMSTRIDE_320_ARCHIVE", {"P6_INTEL.001"}, {}, -1, 0, 1, 0},
        {"NVRAM missing", "ROMSTRIDE_320_ARCHIVE", {m_sBiosFile}, nextNvram, 0, 1, 1, 0},
        {"NVRAM present", "ROMSTRIDE_320_ARCHIVE", {m_sBiosFile, "nvfile.OMF", "P6_INTEL.0"}, nextNvram, 2, 1, 1, 1},
        {"transfer missing", "ROMSTRIDE_320_ARCHIVE", {m_sBiosFile}, nextTransfer, 0, 1, 1, 1},
        {"transfer present", "ROMSTRIDE_320_ARCHIVE", {m_sBiosFile, sTransfer, "AMDCPUP.1"}, nextTransfer, 2, 1, 1, 1},
        {"unsupported", "x", {m_sBiosFile}, [](OMF_HEADER& h) { h.next_file = 0x02; }, 0, 1, 1, 0},
        {"archive without microcode", "ROMSTRIDE_30_ARCHIVE", {m_sBiosFile}, {}, 1, 1, 0, 1},
        {"update without microcode", "x", {m_sBiosFile}, {}, 2, 1, 1, 0},
        {"old Intel file of the platform", "ROMSTRIDE_320_ARCHIVE", {m_sBiosFile, "P6_06f6.001"}, {}, 2, 1, 1, 1},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        CPackage pkg;
        pkg.sPackType = c.sPackType;
        pkg.files = c.files;
        // The header carries the running BIOS's own ID, so the version comparison cannot disturb
        // the verdict on the files.
        pkg.binary = Header(BOARD_ID, SYSTEM_BIOS, c.fn);
        std::vector<uint8_t> out;
        EXPECT_EQ(Check(pkg, out), 0u);
        EXPECT_EQ(Result(out).iConsistency, c.iConsistency);
        EXPECT_EQ(Result(out).fBiosUpdate, c.fBios);
        EXPECT_EQ(Result(out).fMCodeUpdate, c.fMCode);
        EXPECT_EQ(Result(out).fCmosUpdate, c.fCmos);
    }
    EXPECT_EQ(COvk0010App::BiosIdFromStr("0X1234AB00"), 0x1234AB00u);
    EXPECT_EQ(COvk0010App::BiosIdFromStr(""), 0u);
    // 0x1ABCD needs 17 bits, so this fails if the revision is cut to 16.
    EXPECT_EQ(COvk0010App::RevisionExtract(BiosId(2, 1, 0x1ABCD)), 0x1ABCDu);
}
