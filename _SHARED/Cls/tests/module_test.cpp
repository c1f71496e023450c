#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "CModule.h"
#include "TraceCapture.h"

namespace fs = std::filesystem;

namespace {

const std::string s_sFakeDir = std::string(ZQ_BINARY_DIR) + "/platform/fake_module";

class Module : public ::testing::Test {
protected:
    void SetUp() override
    {
        char szDir[] = "/tmp/modXXXXXX";
        ASSERT_NE(mkdtemp(szDir), nullptr);
        m_sDir = szDir;
        m_trace.Clear();
    }
    void TearDown() override { fs::remove_all(m_sDir); }

    // A copy of the stand-in module with its own scenario; Init lines go to the log.
    std::string Copy(const std::string& sName, const std::string& sScenario)
    {
        std::string sPath = m_sDir + "/" + sName + ".so";
        fs::copy_file(s_sFakeDir + "/ovk10/ovk1000.so", sPath);
        std::ofstream(m_sDir + "/" + sName + ".json") << sScenario;
        return sPath;
    }
    std::string Log() const
    {
        std::ifstream in(m_sDir + "/calls.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::string LogScenario(const char* pszExtra = "") const
    {
        return std::string("{\"log\": \"") + m_sDir + "/calls.log\"" + pszExtra + "}";
    }
    static size_t Count(const std::string& s, const std::string& sPart)
    {
        size_t n = 0;
        for (size_t i = s.find(sPart); i != std::string::npos; i = s.find(sPart, i + 1)) {
            ++n;
        }
        return n;
    }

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
    EXPECT_EQ(module.ProcAddressGet("OVK2_Install"), nullptr);
    EXPECT_TRUE(module.Prepare());
    EXPECT_TRUE(module.Prepare());
    EXPECT_EQ(Count(Log(), "Init\n"), 1u);
    EXPECT_NE(module.ProcAddressGet("OVK2_Install"), nullptr);
    EXPECT_EQ(module.ProcAddressGet("OVK2_NoSuchEntry"), nullptr);

    module.BinaryPathSet(sPath.c_str());
    EXPECT_FALSE(module.IsLoaded());
    EXPECT_TRUE(module.Prepare());
    EXPECT_EQ(Count(Log(), "Init\n"), 2u);
    module.Release();
    EXPECT_FALSE(module.IsLoaded());
    EXPECT_EQ(module.ProcAddressGet("OVK2_Install"), nullptr);
}

TEST_F(Module, FailingInitLeavesTheLibraryLoaded)
{
    CModule module(Copy("ovk5001", LogScenario(", \"init\": false")).c_str());
    EXPECT_FALSE(module.Prepare());
    EXPECT_TRUE(module.IsLoaded());
    EXPECT_TRUE(module.Prepare());
    EXPECT_EQ(Count(Log(), "Init\n"), 1u);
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
