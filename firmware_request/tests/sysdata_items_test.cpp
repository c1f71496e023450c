/*
 * Checks how a system data id leads to its access key, how a profile replaces the default keys,
 * and how product records and item lists turn into text. The keys are state shared by the whole
 * program, so a test that loads others has to put the defaults back before it ends. Names and
 * one-line forms are compared directly, while the list output is searched for in the trace file
 * that the registered environment provides.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "CCTyxoSysInfo.h"
#include "CProfile.h"
#include "CSystemData.h"
#include "ZqTestSupport.h"

namespace {

zqtest::TraceToTempFile* const s_pSysdataItemsTrace =
    static_cast<zqtest::TraceToTempFile*>(::testing::AddGlobalTestEnvironment(new zqtest::TraceToTempFile(6)));

const uint32_t GK = CSystemDataKeys::DEFAULT_GENERAL;
const uint32_t SK = CSystemDataKeys::DEFAULT_SYSTEM_INFO;

TEST(SystemDataMap, KeyOfEveryKindOfId)
{
    CSystemDataKeys::Set(GK, SK);
    // The key depends on ranges as well as on map rows: 0xFF gives 0 and 0x100 the general key,
    // 0x80007FFF still has it and 0x80008000 does not. 0x1234 has no text but gets a key all the
    // same.
    struct {
        uint32_t ulId;
        uint32_t ulKey;
    } const cases[] = {
        {0x203, GK},      {0x100, GK},      {0x500, GK},     {0x8000244A, GK}, {0x04C4D340, SK}, {0x04C4D342, SK},
        {0x04C4D343, SK}, {0, 0},           {3, 0},          {0x80, 0},        {0xFF, 0},        {0x100 + 0x77, GK},
        {0x1234, GK},     {0x80007FFF, GK}, {0x80008000, 0}, {0xFFFFFFFF, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.ulKey, SystemDataAccessKeyFind(c.ulId)) << std::hex << c.ulId;
    EXPECT_STREQ("User Logo", SystemDataText(0x203));
    EXPECT_STREQ("", SystemDataText(0x1234));
    EXPECT_EQ(0x04C4D343u, g_SystemDataMap[SYSTEM_DATA_MAP_ROWS - 1].ulDataId);
}

TEST(SystemDataMap, KeysComeFromTheProfile)
{
    zqtest::TempDir dir;
    const std::string sPath = dir / "romstride.conf";
    // One value is readable and "zz" is not, so a single load covers both replacing a key and
    // keeping one.
    ASSERT_TRUE(zqtest::WriteFile(sPath, "[Romstride]\nSysDataGeneralKey=0x12345678\nSysDataSystemInfoKey=zz\n"));
    CProfile profile(sPath.c_str());
    CSystemDataKeys::Load(&profile);
    EXPECT_EQ(0x12345678u, CSystemDataKeys::GeneralKey());
    EXPECT_EQ(0x12345678u, SystemDataAccessKeyFind(0x203));
    EXPECT_EQ(0x12345678u, SystemDataAccessKeyFind(0x1234));
    // An unreadable value keeps the key it replaces.
    EXPECT_EQ(SK, SystemDataAccessKeyFind(0x04C4D342));
    EXPECT_NE(std::string::npos, zqtest::FileText(s_pSysdataItemsTrace->TraceFile()).find("SysDataSystemInfoKey"));
    // Later tests expect the defaults; without this they would run with the key loaded above.
    CSystemDataKeys::Set(GK, SK);
    EXPECT_EQ(GK, SystemDataAccessKeyFind(0x203));
}

TYXO_SYS_N_PRODUCT_INFO Info(uint8_t level, uint8_t major, uint8_t minor, uint8_t subId, uint8_t prefix,
                             uint8_t revision)
{
    TYXO_SYS_N_PRODUCT_INFO info;
    memset(&info, 0, sizeof(info));
    info.BoardId = 0x1A2B;
    info.OemSubId = 0xF3;
    info.BiosLevel = level;
    info.MajorVersion = major;
    info.MinorVersion = minor;
    info.SubId = subId;
    // Bit 0 is set on purpose: the prefix sits above it, so a reader must shift. Prefix 2 is
    // stored as 5.
    info.ucBiosFlagLow = static_cast<uint8_t>(prefix << 1 | 0x01);
    info.MinorRevision = revision;
    return info;
}

TEST(SysInfo, NamesAndTheOneLineForm)
{
    // The name adds 'A' to the sub id and to the prefix, the line form adds '@' to the prefix. So
    // prefix 2 shows as C in the name and B in the line, and 31 as ` and _. A zero prefix or sub
    // id gives no letter, and a zero revision with them drops that part of the name. Only levels 0
    // and 1 have a word.
    struct {
        TYXO_SYS_N_PRODUCT_INFO info;
        const char* pszBiosName;
        const char* pszLine;
    } cases[] = {
        {Info(2, 1, 5, 0, 0, 0), "1.05", "0x1a2b 0x00 0x3, 1.5.0 "},
        {Info(1, 1, 5, 1, 2, 7), "Beta 1.05B.C07", "0x1a2b 0x01 0x3, B 1.5.7 beta"},
        {Info(0, 12, 34, 0, 0, 9), "Alpha 12.34.09", "0x1a2b 0x00 0x3, 12.34.9 alpha"},
        {Info(5, 2, 0, 3, 31, 1), "2.00D.`01", "0x1a2b 0x03 0x3, _ 2.0.1 "},
    };
    for (auto& c : cases) {
        CString csName;
        EXPECT_TRUE(CCTyxoSysInfo::BiosNameMake(&c.info, csName));
        EXPECT_STREQ(c.pszBiosName, csName);
        CString csLine;
        EXPECT_TRUE(TyxoSysAndProductInfo2Str(&c.info, csLine));
        EXPECT_STREQ(c.pszLine, csLine);
        CString csSystem;
        EXPECT_TRUE(CCTyxoSysInfo::SystemNameMake(&c.info, csSystem));
        EXPECT_STREQ("1a2b", csSystem);
    }
}

TEST(SystemDataList, TraceOutListsEveryItemWithItsText)
{
    CSystemData list;
    // 0x203 has a text in the map and 0x999 has none, so its row ends after the numbers.
    for (uint32_t id : {0x203u, 0x999u}) {
        CSystemDataItem* p = new CSystemDataItem;
        p->m_ulDataId = id;
        p->m_Info.CurDataLength = 0x10;
        p->m_Info.MinDataLength = 1;
        p->m_Info.MaxDataLength = 0x8000;
        list.m_Items.push_back(p);
    }
    list.TraceOut(3);
    const std::string sTrace = zqtest::FileText(s_pSysdataItemsTrace->TraceFile());
    EXPECT_NE(std::string::npos, sTrace.find("Map of available system data items"));
    EXPECT_NE(std::string::npos, sTrace.find("00 0x00000203 0x00000010 0x00000001 0x00008000 User Logo"));
    EXPECT_NE(std::string::npos, sTrace.find("01 0x00000999 0x00000010 0x00000001 0x00008000 "));
    list.cleanup();
    EXPECT_TRUE(list.m_Items.empty());
}

}  // namespace
