// Checks of one package at a time against real zip packages and the stand-in
// module, in-process; the description made for legacy OMF BIOS images; the
// pack-type test and the dotted version comparison. Client messages find no
// client here, so they are read from the trace.

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CBupArchive.h"
#include "COmfBios.h"
#include "road_helpers.h"

using road::BupInfo2;
using road::Package;

namespace {

// Registered while the static objects are built, so it is in place before the tests run.
// googletest owns the environment and deletes it; this pointer serves only to find the trace file
// and must not be deleted.
zqtest::TraceToTempFile* const s_pSinglepackageTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(3)));

// The trace written while an object of this class lives.
class TraceTail {
public:
    // Remembers the length of the trace file at construction. Create the object right before the
    // call under test, or messages of earlier steps will be found as well.
    TraceTail() : m_nStart(zqtest::FileText(s_pSinglepackageTrace->TraceFile()).size()) {}
    std::string Text() const
    {
        const std::string s = zqtest::FileText(s_pSinglepackageTrace->TraceFile());
        // substr throws for a start behind the end, so a trace that has not grown, or has become
        // shorter, gives an empty text.
        return s.size() > m_nStart ? s.substr(m_nStart) : std::string();
    }

private:
    size_t m_nStart;
};

// The search goes on one character behind the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
size_t Count(const std::string& sText, const std::string& sPart)
{
    size_t n = 0;
    for (size_t pos = sText.find(sPart); pos != std::string::npos; pos = sText.find(sPart, pos + 1))
        ++n;
    return n;
}

// The order of the entries matters, as the first match decides. The bare "<biosid>" fits every
// description that has such an element and must stay last, or it would accept the ERROR package
// too. The manufacturer entry stands before it because a legacy image's description contains both
// elements and is expected as LEGACY.
const char s_szSinglepackageScenario[] = R"({"packages": [
  {"match": "<biosid>ERROR</biosid>", "status": "0xC5050000"},
  {"match": "<biosid>INCOMPATIBLE</biosid>",
   "verdict": {"Usability": "USABILITY_INCOMPATIBLE_VERSION", "Consistency": "CONSISTENCY_UNKNOWN_OR_INVALID"}},
  {"match": "<biosid>OBSOLETE</biosid>",
   "verdict": {"Usability": "USABILITY_OBSOLETE_VERSION", "Consistency": "CONSISTENCY_UNKNOWN_OR_INVALID"}},
  {"match": "<biosid>OLDER_INVALID</biosid>",
   "verdict": {"Usability": "USABILITY_OLDER_VERSION", "Consistency": "CONSISTENCY_UNKNOWN_OR_INVALID"}},
  {"match": "<biosid>DAMAGED</biosid>", "verdict": {"Consistency": "CONSISTENCY_DEMAGED"}},
  {"match": "<biosid>INCOMPLETE_INVALID</biosid>", "verdict": {"Consistency": "CONSISTENCY_INCOMPLETE_INVALID"}},
  {"match": "<biosid>BY_USER</biosid>", "verdict": {"Consistency": "CONSISTENCY_INCOMPLETE_VALID_BY_USER"}},
  {"match": "<biosid>INCOMPLETE_VALID</biosid>", "verdict": {"Consistency": "CONSISTENCY_INCOMPLETE_VALID"}},
  {"match": "<manufacturer>Quorvel</manufacturer>", "verdict": {"sBiosInfo": "LEGACY"}},
  {"match": "<biosid>", "verdict": {"sBiosInfo": "GOOD"}}
]})";

// The common answer for four different refusals in FileCheckByVerdict: a module error, a missing
// description, a damaged package and an incomplete invalid one.
const char s_szNoMatch[] = "Update file doesn't match system or is invalid";

// googletest builds a new fixture object for each test, so each one starts with its own folder and
// an empty "upd" below it. The packages go into "upd", while the module's call log is looked up by
// m_dir.
class Single : public ::testing::Test {
protected:
    zqtest::TempDir m_dir{"singlepkg"};
    std::string m_sUpd;

    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        m_sUpd = m_dir / "upd";
        ASSERT_EQ(zqtest::ProgramRun({"mkdir", m_sUpd}), 0);
    }
    // Has to return void, because ASSERT_TRUE leaves the function with a plain return. The second
    // file stands for the image; the biosid picks the verdict from the scenario.
    void Pkg(const std::string& sName, const std::string& sBiosId)
    {
        ASSERT_TRUE(Package(m_sUpd, sName, {{"BupInfo2.xml", BupInfo2(sBiosId)}, {"BIOS.UPD", "image"}}));
    }
    // The log grows through the whole test, so a count taken from it includes the calls of earlier
    // steps.
    std::string Calls() { return road::CallLog(m_dir); }
};

TEST_F(Single, ScanTakesTheFirstPackageTheModuleAccepts)
{
    Pkg("a.bup", "ERROR");
    Pkg("b.BUP", "ERROR");
    // Written out by hand because this description also needs the firmware version that the scan
    // has to copy into m_CurArc.
    ASSERT_TRUE(Package(m_sUpd, "c.bup",
                        {{"BupInfo2.xml", "<bupinfo2>\n<biosid>A</biosid>\n<mefirmwareversion>11.8.50</mefirmwareversion>\n"
                                          "</bupinfo2>\n"}}));
    ASSERT_TRUE(Package(m_sUpd, "d.bup", {{"other.xml", "<x/>"}}));
    ASSERT_TRUE(zqtest::WriteFile(m_sUpd + "/e.omf", "not a package"));
    road::App a(m_dir, s_szSinglepackageScenario, "-at -d " + m_sUpd);
    ASSERT_TRUE(a.fReady);

    EXPECT_TRUE(a.app.BupFileScanFor(TRUE));
    EXPECT_STREQ(a.app.m_CurArc.m_csName, "c.bup");
    EXPECT_EQ(a.app.m_CurArc.m_ArcType, CArcType::eZipArchive);
    EXPECT_EQ(std::string(a.app.m_csCurArcPath), m_sUpd + "/c.bup");
    EXPECT_STREQ(a.app.m_CurArc.m_csMeFirmwareVersion, "11.8.50");
    EXPECT_NE(std::string(a.app.m_csBupInfoXml).find("<biosid>A</biosid>"), std::string::npos);
    EXPECT_STREQ(a.app.m_Ovk.m_BupInfo.m_sBiosInfo.c_str(), "GOOD");
    // Only packages with a description reach the module; the listing order decides how many.
    EXPECT_LE(Count(Calls(), "CheckBupInfo size="), 3u);
}

TEST_F(Single, ScanWithoutAcceptedPackageLeavesNoCurrentPackage)
{
    struct Case {
        std::vector<std::string> biosIds;  // one package each; empty text: a package without description
        size_t nChecks;
    };
    // An empty folder asks the module nothing. In the second row the two ERROR packages are judged
    // and refused, and the one without a description never gets that far, so 2 calls are expected
    // for 3 packages.
    const Case cases[] = {
        {{}, 0},
        {{"ERROR", "ERROR", ""}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.biosIds.size());
        // A folder of its own for each row, so that the call log starts empty and nChecks can be
        // compared exactly.
        zqtest::TempDir dir("singlepkg_none");
        const std::string sUpd = dir / "upd";
        ASSERT_EQ(zqtest::ProgramRun({"mkdir", sUpd}), 0);
        for (size_t i = 0; i < c.biosIds.size(); ++i) {
            const std::string sName = "p" + std::to_string(i) + ".bup";
            if (c.biosIds[i].empty())
                ASSERT_TRUE(Package(sUpd, sName, {{"BIOS.UPD", "image"}}));
            else
                ASSERT_TRUE(Package(sUpd, sName, {{"BupInfo2.xml", BupInfo2(c.biosIds[i])}}));
        }
        road::App a(dir, s_szSinglepackageScenario, "-at -d " + sUpd);
        ASSERT_TRUE(a.fReady);
        // Set to a wrong value beforehand, so that eNoPackage below proves that the failed scan
        // wrote it.
        a.app.m_CurArc.m_ArcType = CArcType::eZipArchive;
        EXPECT_FALSE(a.app.UpdateFileScanFor());
        EXPECT_EQ(a.app.m_CurArc.m_ArcType, CArcType::eNoPackage);
        EXPECT_TRUE(a.app.m_CurArc.m_csName.IsEmpty());
        EXPECT_EQ(Count(road::CallLog(dir), "CheckBupInfo size="), c.nChecks);
    }
}

TEST_F(Single, ScanOfTheNamedPackageJudgesOnlyThatPackage)
{
    Pkg("a.bup", "A");
    Pkg("b.bup", "A");
    Pkg("bad.bup", "ERROR");
    // a.bup would be accepted too, so the single module call below shows that the scan went
    // straight to the named package.
    road::App a(m_dir, s_szSinglepackageScenario, "-at -d " + m_sUpd + " -o b.bup");
    ASSERT_TRUE(a.fReady);
    EXPECT_TRUE(a.app.UpdateFileScanFor());
    EXPECT_STREQ(a.app.m_CurArc.m_csName, "b.bup");
    EXPECT_EQ(a.app.m_CurArc.m_ArcType, CArcType::eZipArchive);
    EXPECT_EQ(Count(Calls(), "CheckBupInfo size="), 1u);

    // A refused current package ends the scan: no other package is tried.
    zqtest::TempDir other("singlepkg_named");
    road::App b(other, s_szSinglepackageScenario, "-at -d " + m_sUpd + " -o bad.bup");
    ASSERT_TRUE(b.fReady);
    // a.bup and b.bup lie in the same folder and would both be accepted, yet the scan must fail.
    EXPECT_FALSE(b.app.UpdateFileScanFor());
    EXPECT_TRUE(b.app.m_CurArc.m_csName.IsEmpty());
    EXPECT_EQ(b.app.m_CurArc.m_ArcType, CArcType::eNoPackage);
    EXPECT_EQ(Count(road::CallLog(other), "CheckBupInfo size="), 1u);
}

TEST_F(Single, FileCheckByVerdict)
{
    struct Case {
        const char* pszBiosId;  // null: the package has no description
        bool fExpected;
        const char* pszMessage;  // error message to the client, null: none
    };
    // Acceptance depends on the whole verdict: packages that are incomplete but valid pass, also
    // when only the user declared them so. OLDER_INVALID is the one refusal here without an error
    // message to the client, so a null message does not mean success.
    const Case cases[] = {
        {"A", true, nullptr},
        {"BY_USER", true, nullptr},
        {"INCOMPLETE_VALID", true, nullptr},
        {"ERROR", false, s_szNoMatch},
        {nullptr, false, s_szNoMatch},
        {"INCOMPATIBLE", false, "The BIOS version in the file is not update compatible with the version installed."},
        {"OBSOLETE", false, "Downgrading to this BIOS version is prohibited."},
        {"OLDER_INVALID", false, nullptr},
        {"DAMAGED", false, s_szNoMatch},
        {"INCOMPLETE_INVALID", false, s_szNoMatch},
    };
    // One App serves all rows, so every row writes a new file name and sets the current package
    // again.
    road::App a(m_dir, s_szSinglepackageScenario, "-at -d " + m_sUpd);
    ASSERT_TRUE(a.fReady);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszBiosId != nullptr ? c.pszBiosId : "no description");
        const std::string sName = "f" + std::to_string(n++) + ".bup";
        if (c.pszBiosId != nullptr)
            Pkg(sName, c.pszBiosId);
        else
            ASSERT_TRUE(Package(m_sUpd, sName, {{"BIOS.UPD", "image"}}));
        // FileCheck judges the current package and does not look for one. The name, the type and
        // the path are set here by hand, as a scan would leave them.
        a.app.m_CurArc.m_csName = sName.c_str();
        a.app.m_CurArc.m_ArcType = CArcType::eZipArchive;
        a.app.m_csCurArcPath = (m_sUpd + "/" + sName).c_str();
        // Started for each row just before the check; the error message of the previous row would
        // otherwise satisfy or break this row's test.
        TraceTail trace;
        EXPECT_EQ(a.app.FileCheck(), c.fExpected);
        const std::string sTrace = trace.Text();
        if (c.pszMessage != nullptr) {
            // The search ends at the opening quote, so the name that follows in the trace is not
            // compared. The message text is checked separately, up to its closing quote.
            EXPECT_NE(sTrace.find(std::string("sending message eError through '")), std::string::npos) << sTrace;
            EXPECT_NE(sTrace.find(std::string("parameter='") + c.pszMessage + "'"), std::string::npos) << sTrace;
        } else {
            EXPECT_EQ(sTrace.find("sending message eError"), std::string::npos) << sTrace;
        }
    }
}

TEST_F(Single, LoadAndCheckOfAPackage)
{
    const std::string sText = BupInfo2("A");
    Pkg("a.bup", "A");
    ASSERT_TRUE(Package(m_sUpd, "none.bup", {{"BIOS.UPD", "image"}}));
    road::App a(m_dir, s_szSinglepackageScenario, "-at -d " + m_sUpd);
    ASSERT_TRUE(a.fReady);
    a.app.m_CurArc.m_ArcType = CArcType::eZipArchive;
    a.app.m_csCurArcPath = (m_sUpd + "/a.bup").c_str();
    EXPECT_EQ(a.app.BupInfoLoadAndCheck(), 0u);
    EXPECT_EQ(std::string(a.app.m_csBupInfoXml), sText);
    // The logged size equals the length of the description, so the module received the whole text
    // and not a cut one.
    EXPECT_NE(Calls().find("CheckBupInfo size=" + std::to_string(sText.size())), std::string::npos) << Calls();

    a.app.m_csCurArcPath = (m_sUpd + "/none.bup").c_str();
    // A package without a description and a package that does not exist give the same code; a
    // caller cannot tell them apart by it.
    EXPECT_EQ(a.app.BupInfoLoadAndCheck(), 0xFF050000u);
    a.app.m_csCurArcPath = (m_sUpd + "/missing.bup").c_str();
    EXPECT_EQ(a.app.BupInfoLoadAndCheck(), 0xFF050000u);
    // Still the one call for a.bup: both failures end before the module is asked.
    EXPECT_EQ(Count(Calls(), "CheckBupInfo size="), 1u);
}

// LegacyImageDescription expects this number as systemid 1234 and the BIOS value below as "Rev.
// 1.23A". Whoever changes one of them has to change the expected texts as well.
const uint32_t BOARD = 0x00001234;
const uint32_t BIOS = 0x61230A00;

// A plain legacy BIOS image with a known build stamp, checksums and MAC.
bool OmfImageSave(const std::string& sPath, uint32_t ulBody = 600)
{
    // The calls build on one another: the body has to exist before it is filled, the header fields
    // are set before the checksums, and the file checksum comes last, so that this function
    // changes nothing in the image after it.
    COmfBios omf;
    uint8_t* p = omf.BodyInit(ulBody);
    if (p == nullptr)
        return false;
    // A fixed pattern, so that every run makes the same body. As 7 is odd, it repeats only after
    // 256 bytes: 3, 10, 17 and so on, wrapping from 255 to 6.
    for (uint32_t i = 0; i < ulBody; ++i)
        p[i] = static_cast<uint8_t>(i * 7 + 3);
    omf.HeaderInit(BOARD, BIOS);
    tagOMFHeader* h = omf.HeaderGet();
    h->record_type = OMF_RT_PLAIN;
    h->update_area = OMF_AREA_MAIN | OMF_AREA_BOOT;
    // Exactly 15 characters without a terminating zero. The description must turn this stamp into
    // the build date 05.03.2021.
    memcpy(h->file_timestamp, "05-Mar-21 10:20", 15);
    omf.ChkSumBodyRebuild();
    omf.MacSignatureMake(nullptr);
    omf.ChkSumFileRebuild();
    return omf.FileSaveAs(sPath.c_str(), OMF_RT_PLAIN) != FALSE;
}

// The header bytes as the description writes them: 7 groups of 16, an extra
// blank behind the ninth byte of each group.
std::string HeaderHex(const std::string& sImagePath)
{
    const std::vector<uint8_t> bytes = zqtest::FileBytes(sImagePath);
    std::string s;
    // Room for two digits, the blank and the terminating zero.
    char sz[4];
    for (size_t i = 0; i < OMF_HEADER_SIZE && i < bytes.size(); ++i) {
        snprintf(sz, sizeof(sz), "%02x ", bytes[i]);
        s += sz;
        // True for the indexes 8, 24, 40 and so on, the ninth byte of each group. The last byte
        // keeps its blank too, so the text ends with one.
        if (i % 16 == 8)
            s += " ";
    }
    return s;
}

// The file names are kept in a set because the order of a folder listing is not fixed; the parts
// before and behind them can be compared literally.
struct Description {
    std::string sHead;             // everything before the first file element
    std::set<std::string> files;   // contents of the file elements
    std::string sTail;             // everything behind the last file element
    bool fFilesTogether = true;    // the file elements stand one behind the other
};

Description Split(const std::string& sXml)
{
    Description d;
    const size_t nFirst = sXml.find("<file>");
    // Without a file element the whole text is the head, and the tail stays empty.
    if (nFirst == std::string::npos) {
        d.sHead = sXml;
        return d;
    }
    d.sHead = sXml.substr(0, nFirst);
    size_t pos = nFirst;
    // Walks from element to element as long as the next one begins exactly where the last one
    // ended. At the end of the text the comparison simply fails, as pos never passes the length.
    while (sXml.compare(pos, 6, "<file>") == 0) {
        const size_t nEnd = sXml.find("</file>\n", pos);
        if (nEnd == std::string::npos)
            break;
        d.files.insert(sXml.substr(pos + 6, nEnd - pos - 6));
        pos = nEnd + 8;
    }
    d.sTail = sXml.substr(pos);
    // An element that stands behind other content, or one without its closing tag, remains in the
    // tail and is found here.
    d.fFilesTogether = d.sTail.find("<file>") == std::string::npos;
    return d;
}

TEST_F(Single, LegacyImageDescription)
{
    ASSERT_TRUE(OmfImageSave(m_sUpd + "/D1234.omf"));
    ASSERT_TRUE(zqtest::WriteFile(m_sUpd + "/Readme.TXT", "x"));
    // A subfolder must not appear among the files; the expected set below holds the two plain
    // files only.
    ASSERT_EQ(zqtest::ProgramRun({"mkdir", m_sUpd + "/sub"}), 0);
    const std::string sHead =
        "<bupinfo>\n<manufacturer>Quorvel</manufacturer>\n<systemid>1234</systemid>\n"
        "<biosid>PhoenixBIOS Version 4.06  Rev. 1.23A</biosid>\n<builddate>05.03.2021</builddate>\n";
    // Computed from the saved image, so the header bytes in the description are compared with
    // those on disk.
    const std::string sTail = "<binary>" + HeaderHex(m_sUpd + "/D1234.omf") + "</binary></bupinfo>\n";
    const std::set<std::string> files = {"D1234.omf", "Readme.TXT"};

    CKrnl2App app;
    struct Call {
        const char* pszFolder;
        std::string sImage;
    };
    // Three ways to name the same image: a full path, a path with a doubled slash, and a folder
    // with a bare name. They must all give the same description, and since app is reused, each
    // call has to replace the text of the one before.
    const Call calls[] = {{nullptr, m_sUpd + "/D1234.omf"}, {nullptr, m_sUpd + "//D1234.omf"}, {m_sUpd.c_str(), "D1234.omf"}};
    for (const Call& c : calls) {
        SCOPED_TRACE(c.sImage);
        ASSERT_TRUE(app.BupInfoImageCreate(c.pszFolder, c.sImage.c_str()));
        const Description d = Split(std::string(app.m_csBupInfoXml));
        EXPECT_EQ(d.sHead, sHead);
        EXPECT_EQ(d.files, files);
        EXPECT_TRUE(d.fFilesTogether);
        EXPECT_EQ(d.sTail, sTail);
    }

    // Without an image: the maker and the file list only.
    ASSERT_TRUE(app.BupInfoImageCreate(m_sUpd.c_str(), nullptr));
    Description d = Split(std::string(app.m_csBupInfoXml));
    EXPECT_EQ(d.sHead, "<bupinfo>\n<manufacturer>Quorvel</manufacturer>\n");
    EXPECT_EQ(d.files, files);
    EXPECT_EQ(d.sTail, "</bupinfo>\n");

    // A bare file name lists the current folder.
    char szCwd[4096];
    ASSERT_NE(getcwd(szCwd, sizeof(szCwd)), nullptr);
    ASSERT_EQ(chdir(m_sUpd.c_str()), 0);
    // The result and the text are stored and the old folder is restored before they are judged. An
    // assertion that left the test earlier would leave the following tests in the wrong folder.
    const bool fBare = app.BupInfoImageCreate(nullptr, "D1234.omf");
    const std::string sBare(app.m_csBupInfoXml);
    ASSERT_EQ(chdir(szCwd), 0);
    ASSERT_TRUE(fBare);
    d = Split(sBare);
    EXPECT_EQ(d.sHead, sHead);
    EXPECT_EQ(d.files, files);
}

TEST_F(Single, LegacyImageDescriptionRefusals)
{
    ASSERT_TRUE(OmfImageSave(m_sUpd + "/D1234.omf"));
    std::vector<uint8_t> broken = zqtest::FileBytes(m_sUpd + "/D1234.omf");
    // Makes sure that the byte changed next exists.
    ASSERT_GT(broken.size(), 200u);
    // One flipped bit behind the header, in the body, while the stored checksums stay as they
    // were: the image must be refused although its header is intact.
    broken[150] ^= 0x01;
    ASSERT_TRUE(zqtest::WriteFile(m_sUpd + "/Dbad.omf", std::string(broken.begin(), broken.end())));
    // 40 bytes are less than a header, so this file tests the length and not the content.
    ASSERT_TRUE(zqtest::WriteFile(m_sUpd + "/short.omf", std::string(40, 'x')));

    CKrnl2App app;
    // The empty name counts as an image that cannot be loaded; only null asks for a description
    // without one.
    for (const char* pszImage : {"Dbad.omf", "short.omf", "missing.omf", ""}) {
        SCOPED_TRACE(pszImage);
        // An old text must not survive a failed call, or a caller could take it for the
        // description of the new image.
        app.m_csBupInfoXml = "old";
        TraceTail trace;
        EXPECT_FALSE(app.BupInfoImageCreate(m_sUpd.c_str(), pszImage));
        EXPECT_TRUE(app.m_csBupInfoXml.IsEmpty());
        EXPECT_NE(trace.Text().find("#1 couldn't load source file: '"), std::string::npos);
    }

    // A name that would end the file element early is left out of the list.
    ASSERT_TRUE(zqtest::WriteFile(m_sUpd + "/a<systemid>X", "x"));
    ASSERT_TRUE(app.BupInfoImageCreate(m_sUpd.c_str(), "D1234.omf"));
    const Description d = Split(std::string(app.m_csBupInfoXml));
    // The damaged and the short file are listed too: the list takes files by name and does not
    // look at whether they are usable images.
    EXPECT_EQ(d.files, (std::set<std::string>{"D1234.omf", "Dbad.omf", "short.omf"}));
    // The one element comes from the image itself, so nothing of the odd file name has reached the
    // text.
    EXPECT_EQ(Count(std::string(app.m_csBupInfoXml), "<systemid>"), 1u);
}

TEST_F(Single, LegacyImageGoesToTheModuleWhenTheJobNamesNoPackage)
{
    ASSERT_TRUE(OmfImageSave(m_sUpd + "/D1234.omf"));
    ASSERT_TRUE(zqtest::WriteFile(m_sUpd + "/plain.omf", "not an image"));
    road::App a(m_dir, s_szSinglepackageScenario, "-at -d " + m_sUpd);
    ASSERT_TRUE(a.fReady);
    // With eNone the path is taken as a legacy image, and its description is made in memory
    // instead of being read from a package.
    a.app.m_CurArc.m_ArcType = CArcType::eNone;
    a.app.m_csCurArcPath = (m_sUpd + "/D1234.omf").c_str();
    EXPECT_EQ(a.app.BupInfoLoadAndCheck(), 0u);
    // The made description contains a biosid as well; LEGACY shows that the manufacturer entry of
    // the scenario matched first.
    EXPECT_EQ(a.app.m_Ovk.m_BupInfo.m_sBiosInfo, "LEGACY");
    // rfind with position 0 can match only at the start, so this tests how the text begins.
    EXPECT_EQ(std::string(a.app.m_csBupInfoXml).rfind("<bupinfo>\n<manufacturer>Quorvel</manufacturer>\n", 0), 0u);
    // FileCheck loads and judges the image again, which is the second module call in the count at
    // the end.
    EXPECT_TRUE(a.app.FileCheck());

    // Neither a file that is no image nor an empty path gives a description, so the module is not
    // asked and the count stays at 2.
    for (const char* pszPath : {"/plain.omf", ""}) {
        SCOPED_TRACE(pszPath);
        a.app.m_CurArc.m_ArcType = CArcType::eNoPackage;
        a.app.m_csCurArcPath = *pszPath != 0 ? (m_sUpd + pszPath).c_str() : "";
        EXPECT_EQ(a.app.BupInfoLoadAndCheck(), 0xFF050000u);
    }
    EXPECT_EQ(Count(Calls(), "CheckBupInfo size="), 2u);
}

TEST_F(Single, PackTypeWithoutRegardToCase)
{
    ASSERT_TRUE(Package(m_sUpd, "common.bup", {{"BupInfo2.xml", BupInfo2("A", "", "ROMSTRIDE_COMMON_ARCHIVE")}}));
    ASSERT_TRUE(Package(m_sUpd, "none.bup", {{"BIOS.UPD", "image"}}));
    // A description without a pack type, needed for the row that compares a missing type with an
    // empty one.
    ASSERT_TRUE(Package(m_sUpd, "notype.bup", {{"BupInfo2.xml", "<bupinfo2><biosid>A</biosid></bupinfo2>"}}));
    CKrnl2App app;
    struct Case {
        const char* pszPackage;
        const char* pszType;
        bool fExpected;
    };
    // An empty or null type never matches, not even a package that names no type itself; a caller
    // cannot use it to mean any type. A missing description or package is a plain false as well.
    const Case cases[] = {
        {"common.bup", "ROMSTRIDE_COMMON_ARCHIVE", true},
        {"common.bup", "romstride_common_archive", true},
        {"common.bup", "ROMSTRIDE_680_ARCHIVE", false},
        {"common.bup", "", false},
        {"common.bup", nullptr, false},
        {"none.bup", "ROMSTRIDE_COMMON_ARCHIVE", false},
        {"notype.bup", "", false},
        {"missing.bup", "ROMSTRIDE_COMMON_ARCHIVE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszPackage) + " " + (c.pszType != nullptr ? c.pszType : "<null>"));
        CBupArchive archive((m_sUpd + "/" + c.pszPackage).c_str());
        EXPECT_EQ(app.ArcBupInfoCheckType(archive, c.pszType), c.fExpected);
    }
}

TEST(VersionWords, DottedGroupsFillTheTwoWords)
{
    struct Case {
        const char* pszText;
        bool fExpected;
        DWORD dwHigh;
        DWORD dwLow;
    };
    // Missing and empty groups count as 0, which makes the empty text a valid version 0. A fifth
    // group, a sign, a letter or a trailing blank is refused, and 65535 is the largest group that
    // fits.
    const Case cases[] = {
        {"1.2.3.4", true, 0x00010002, 0x00030004},
        {"1.2", true, 0x00010002, 0},
        {"", true, 0, 0},
        {"1..3", true, 0x00010000, 0x00030000},
        {"65535.0.0.65535", true, 0xFFFF0000, 0x0000FFFF},
        {"1.2.3.4.5", false, 0, 0},
        {"1.a.3", false, 0, 0},
        {"1.2 ", false, 0, 0},
        {"-1", false, 0, 0},
        {"1.65536", false, 0, 0},  // a group may not spill into its neighbour
        {"99999999999.0", false, 0, 0},
        {nullptr, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszText != nullptr ? c.pszText : "<null>");
        // Preset to values that no row expects, so a 0 in the result must have been written by the
        // function.
        DWORD dwHigh = 0xDEAD;
        DWORD dwLow = 0xBEEF;
        EXPECT_EQ(CKrnl2App::VersionStringToDwords(c.pszText, dwHigh, dwLow), c.fExpected);
        // Null is refused, too, but it does set both words to 0, and that is checked here.
        if (c.fExpected || c.pszText == nullptr) {  // a refused text leaves the words undefined
            EXPECT_EQ(dwHigh, c.dwHigh);
            EXPECT_EQ(dwLow, c.dwLow);
        }
    }
}

TEST(VersionWords, MinimalRomstrideVersion)
{
    struct Case {
        const char* pszRequired;
        const char* pszCurrent;
        bool fExpected;
    };
    // No requirement, null or empty, is met in these rows, even with a null current version. The
    // other way round, a missing current version fails against 1.0. A malformed text on either
    // side gives false, so a typing error in the requirement refuses rather than admits.
    const Case cases[] = {
        {"2.0", "2.0.0.0", true},
        {"2.1", "2.0.9.9", false},
        {"2.0.9.9", "2.1", true},
        {"1.0.0.5", "1.0.0.4", false},
        {"1.0.0.4", "1.0.0.5", true},
        {"1.2.3.4", "1.2.3.4", true},
        {nullptr, nullptr, true},
        {"", "1.0", true},
        {"1.0", nullptr, false},
        {"1.0", "", false},
        {"1.x", "2.0", false},
        {"1.0", "2.0 beta", false},
        {"1.65536", "2.0", false},
    };
    for (const Case& c : cases) {
        // Null is replaced before the text is built, since a std::string must not be made from a
        // null pointer.
        SCOPED_TRACE(std::string(c.pszRequired != nullptr ? c.pszRequired : "<null>") + " / " +
                     (c.pszCurrent != nullptr ? c.pszCurrent : "<null>"));
        EXPECT_EQ(CKrnl2App::CheckMinRomstrideVersion(c.pszRequired, c.pszCurrent), c.fExpected);
    }
}

}  // namespace
