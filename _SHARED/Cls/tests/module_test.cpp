#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CModule.h"
#include "TraceCapture.h"
#include "ZqTestSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string s_sFakeDir = std::string(ZQ_BINARY_DIR) + "/platform/fake_module";

class Module : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_tmp.Valid());
        m_sDir = m_tmp.Path();
        m_trace.Clear();
    }

    // A copy of the stand-in module with its own scenario; Init lines go to the log.
    std::string Copy(const std::string& sName, const std::string& sScenario)
    {
        std::string sPath = m_sDir + "/" + sName + ".so";
        // copy_file throws if the target exists, so a name can be used once per test. A separate
        // file also makes dlopen load a separate library.
        fs::copy_file(s_sFakeDir + "/ovk10/ovk1000.so", sPath);
        std::ofstream(m_sDir + "/" + sName + ".json") << sScenario;
        return sPath;
    }
    std::string Log() const { return zqtest::FileText(m_sDir + "/calls.log"); }
    std::string LogScenario(const char* pszExtra = "") const
    {
        // pszExtra lands just before the closing brace, so it must begin with a comma.
        return std::string("{\"log\": \"") + m_sDir + "/calls.log\"" + pszExtra + "}";
    }
    zqtest::TempDir m_tmp{"mod"};
    std::string m_sDir;
    CTraceCapture m_trace;
};

}  // namespace

TEST_F(Module, MissingFileIsNotLoaded)
{
    CModule module((m_sDir + "/none.so").c_str());
    EXPECT_FALSE(module.Prepare());
    EXPECT_FALSE(module.IsLoaded());
    std::string sTrace = m_trace.Text();
    EXPECT_NE(sTrace.find("File '" + m_sDir + "/none.so' does not exist"), std::string::npos) << sTrace;
    // The existence check comes first, so dlopen is not even tried.
    EXPECT_EQ(sTrace.find("Trying to dlopen"), std::string::npos);
}

TEST_F(Module, UnloadableFile)
{
    std::string sPath = m_sDir + "/text.so";
    std::ofstream(sPath) << "not a library";
    CModule module(sPath.c_str());
    EXPECT_FALSE(module.Prepare());
    EXPECT_FALSE(module.IsLoaded());
    EXPECT_NE(m_trace.Text().find("error occured on dlopen('" + sPath + "')"), std::string::npos);
}

TEST_F(Module, InitRunsOncePerLoad)
{
    CModule module;
    EXPECT_EQ(module.ProcAddressGet("OVK2_Install"), nullptr);
    std::string sPath = Copy("ovk5000", LogScenario());
    module.BinaryPathSet(sPath.c_str());
    EXPECT_STREQ(module.BinaryPathGet(), sPath.c_str());
    // Setting a path loads nothing; symbols resolve only after Prepare.
    EXPECT_EQ(module.ProcAddressGet("OVK2_Install"), nullptr);
    EXPECT_TRUE(module.Prepare());
    EXPECT_TRUE(module.Prepare());
    EXPECT_EQ(zqtest::CountOf(Log(), "Init\n"), 1);
    EXPECT_NE(module.ProcAddressGet("OVK2_Install"), nullptr);
    EXPECT_EQ(module.ProcAddressGet("OVK2_NoSuchEntry"), nullptr);

    // Setting even the same path unloads the library, so the next Prepare runs Init a second time.
    module.BinaryPathSet(sPath.c_str());
    EXPECT_FALSE(module.IsLoaded());
    EXPECT_TRUE(module.Prepare());
    EXPECT_EQ(zqtest::CountOf(Log(), "Init\n"), 2);
    module.Release();
    EXPECT_FALSE(module.IsLoaded());
    EXPECT_EQ(module.ProcAddressGet("OVK2_Install"), nullptr);
}

TEST_F(Module, FailingInitLeavesTheLibraryLoaded)
{
    CModule module(Copy("ovk5001", LogScenario(", \"init\": false")).c_str());
    EXPECT_FALSE(module.Prepare());
    EXPECT_TRUE(module.IsLoaded());
    // Prepare reports Init's failure just on the loading call. Afterwards the library counts as
    // loaded, so it returns true without another Init.
    EXPECT_TRUE(module.Prepare());
    EXPECT_EQ(zqtest::CountOf(Log(), "Init\n"), 1);
    EXPECT_NE(m_trace.Text().find("ret=false"), std::string::npos);
}

TEST_F(Module, MissingInit)
{
    std::string sPath = s_sFakeDir + "/broken/ovk9003.so";
    CModule module(sPath.c_str());
    EXPECT_FALSE(module.Prepare());
    EXPECT_TRUE(module.IsLoaded());
    EXPECT_NE(m_trace.Text().find("Library '" + sPath + "' failed on init"), std::string::npos);
    EXPECT_TRUE(module.Prepare());
}
