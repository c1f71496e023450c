/*
 * Builds a firmware volume holding one file in memory, imports it through CUefiFile and checks the
 * texts produced from it. The XML written to disk, the file's own ToString, a property lookup and
 * the dump all describe the same three sections: PE32, user interface and version. The bytes laid
 * down at the start therefore fix the sizes and strings searched for later.
 */
#include <gtest/gtest.h>

#include <string>

#include "CUefiFile.h"
#include "ZqTestSupport.h"
#include "ZqUefiTestData.h"

using zquefi::Bytes;

namespace {

TEST(ImageText, XmlAndSectionTexts)
{
    const uint8_t name[16] = {0xE5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
    Bytes ui;
    for (char c : std::string("Driver"))
        zquefi::Put16(ui, static_cast<uint16_t>(c));
    zquefi::Put16(ui, 0);
    // The leading two bytes are the build number; the text after them has no terminating zero. The
    // size 0xc expected below is 4 header bytes, 2 number bytes and three 2-byte characters.
    Bytes version = {0x01, 0x00};
    for (char c : std::string("1.5"))
        zquefi::Put16(version, static_cast<uint16_t>(c));
    const Bytes file = zquefi::FfsFile(
        name, 0x07,
        zquefi::SectionsBody({zquefi::Section(0x10, Bytes(40, 0x90)), zquefi::Section(0x15, ui),
                              zquefi::Section(0x14, Bytes(version.begin() + 2, version.end()), Bytes{0x01, 0x00})}));
    const Bytes image = zquefi::Volume({file});
    CUefiFile f;
    f.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), false);
    ASSERT_EQ(f.DataImportNChk(zqtest::NewCopy(image), static_cast<ULONG>(image.size())), EFI_SUCCESS);
    ASSERT_EQ(f.m_VolumeLst.size(), 1u);

    zqtest::TempDir dir("xml");
    ASSERT_EQ(f.WriteToXml((dir / "image.xml").c_str()), EFI_SUCCESS);
    const std::string xml = zqtest::FileText(dir / "image.xml");
    // Section sizes include the 4-byte header: 40 + 4 = 0x2c for PE32, and 4 + 7 * 2 = 0x12 for
    // "Driver" with its zero. A miss prints the whole XML.
    for (const char* part : {"<UEFI>\n", "    <Volume FFS_GUID=\"8C8CE578-8A3D-4F1C-9935-896185C32DD3\" FileOffset=\"0x0\"",
                             "        <BlockMap>\n", "<Block Length=\"0x1000\" NumBlocks=\"0x1\"/>",
                             "FileNameString=\"Driver\" Type=\"0x7 (DXE_DRVR)\" FileOffset=\"0x48\"",
                             "            <Section Type=\"PE32\" Size=\"0x2c\"/>",
                             "<Section Type=\"USER_INTERFACE\" Size=\"0x12\" FileNameString=\"Driver\"/>",
                             "<Section Type=\"VERSION\" Size=\"0xc\" VersionString=\"1.5\"/>", "        </File>\n",
                             "</UEFI>\n"})
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;

    const CEfiFwFile& scanned = *f.m_VolumeLst[0]->m_FileMap.m_arByIndex[0];
    CString text;
    scanned.ToString(text);
    const std::string t(text);
    EXPECT_EQ(zqtest::CountOf(t, "\n    Section Type="), 3) << t;
    EXPECT_NE(t.find("Section Type=\"VERSION\" Size=\"0xc\" VersionString=\"1.5\""), std::string::npos) << t;
    CString value;
    EXPECT_STREQ(scanned.m_SectionList.PropertyFindRecurse("VersionString", value), "1.5");
    CString dump;
    f.DumpIt(0, dump);
    EXPECT_EQ(zqtest::CountOf(std::string(dump), "CEfiFwSection(this="), 3);
    EXPECT_EQ(zqtest::CountOf(std::string(dump), "CUefiFile(this="), 1);
}

}  // namespace
