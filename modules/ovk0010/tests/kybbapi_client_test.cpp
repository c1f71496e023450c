// CKybBapi against the service-library stand-in: library and entry loading,
// the status passed through, the service-list checks.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include "CKybBapi.h"
#include "Ovk0010Fixture.h"
#include "TraceCapture.h"

using namespace ovk0010test;

class KybBapiClientTest : public Ovk0010Test {};

TEST_F(KybBapiClientTest, MissingLibraryOrEntryAnswersFalseAndLeavesTheStatus)
{
    CTraceCapture trace;
    USHORT usStatus = 0x4242;
    ULONG ulSize = 0;
    CKybBapi missing((m_dir / "none.so").c_str());
    EXPECT_FALSE(missing.ImageInfoGet(&ulSize, usStatus));
    EXPECT_EQ(usStatus, 0x4242);

    // A second library with a state of its own, which m_pStub does not reach; its service list is
    // empty.
    CKybBapi noOem(ZQ_STUBKYB_NOOEM);
    ULONG ulWork = 0;
    EXPECT_FALSE(noOem.OemDataInfoGet(&ulSize, &ulWork, usStatus));
    EXPECT_EQ(usStatus, 0x4242);
    EXPECT_NE(trace.Text().find("[CKybBapi::GetOemDataInfo] entry point 'GetOemDataInfo' was not found"),
              std::string::npos);
    // The library stays loaded; other entries still answer.
    char acList[BAPI_FUNCTION_LIST_SIZE];
    EXPECT_TRUE(noOem.FunctionListCheck(acList, sizeof(acList), usStatus));
    EXPECT_EQ(usStatus, 0);
}

TEST_F(KybBapiClientTest, StatusOfTheEntryIsPassedBack)
{
    CKybBapi bapi(ZQ_STUBKYB);
    USHORT usStatus = 0x4242;
    ULONG ulSize = 0;
    EXPECT_FALSE(bapi.ImageInfoGet(&ulSize, usStatus));  // the stand-in has no image yet
    EXPECT_EQ(usStatus, 0x0101);
    m_pStub->flash.assign(0x30000, 0xFF);
    EXPECT_TRUE(bapi.ImageInfoGet(&ulSize, usStatus));
    EXPECT_EQ(usStatus, 0);
    EXPECT_EQ(ulSize, 0x30000u);
    // Starts as another value than the expected one, so that the comparison below shows the
    // entry's write.
    TXT_STATUS_CELL nState = TXT_UNKNOWN;
    m_pStub->nTxtState = 1;
    EXPECT_TRUE(bapi.GetTXTStatus(reinterpret_cast<TXT_STATUS&>(nState), usStatus));
    EXPECT_EQ(nState, TXT_ENABLED);
}

TEST_F(KybBapiClientTest, ServiceListChecks)
{
    // Each entry takes six bytes. For a list of 256 bytes, 42 entries fill 252 and the 43rd,
    // SVC52, is cut to its first four characters.
    std::vector<uint8_t> full;
    for (int i = 0; full.size() < BAPI_FUNCTION_LIST_SIZE; ++i) {
        const std::string s = "SVC" + std::to_string(10 + i % 90);
        full.insert(full.end(), s.begin(), s.end());
        full.push_back(0);
    }
    full.resize(BAPI_FUNCTION_LIST_SIZE, 'X');  // no end entry, the last one cut
    // The cases fix the search rule: position does not matter, an empty entry ends the list even
    // at the front, and a prefix is no match.
    const struct {
        const char* pszName;
        std::vector<uint8_t> list;
        bool fNvram, fFlashInfo;
    } aCases[] = {
        {"both", ServiceList({"BRXNV", "BRXFI"}), true, true},
        {"flash info third", ServiceList({"BRXAA", "BRXBB", "BRXFI"}), false, true},
        {"first entry empty", Cat({std::vector<uint8_t>(6, 0), ServiceList({"BRXNV", "BRXFI"})}), false, false},
        {"full without end", full, false, false},
        {"prefix only", ServiceList({"BRXN", "BRXF"}), false, false},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.pszName);
        m_pStub->functionList = c.list;
        // A new client for each list, so that no answer can stem from the case before.
        CKybBapi bapi(ZQ_STUBKYB);
        EXPECT_EQ(bapi.NvBapiCheck() != 0, c.fNvram);
        EXPECT_EQ(bapi.FlashInfoCheck() != 0, c.fFlashInfo);
    }
}
