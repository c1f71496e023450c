// A temporary folder of a test, made exclusively and removed with everything
// in it. Needs GoogleTest only.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace zqtest {

// A folder "<parent>/<tag>_XXXXXX" made with mkdtemp (mode 0700); Valid() is
// false when it could not be made.
class TempDir {
public:
    explicit TempDir(const char* pszTag = "zqtest", const std::string& sParent = "/tmp")
    {
        std::string sTemplate = sParent + "/" + pszTag + "_XXXXXX";
        std::vector<char> buf(sTemplate.begin(), sTemplate.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr)
            m_sPath = buf.data();
    }
    ~TempDir() { Remove(); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_sPath; }
    const char* c_str() const { return m_sPath.c_str(); }
    std::string operator/(const std::string& sName) const { return m_sPath + "/" + sName; }
    bool Valid() const { return !m_sPath.empty(); }

    // Removes the folder now, in this process (links inside are removed, never
    // followed); a folder already gone is no failure.
    void Remove()
    {
        if (m_sPath.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(m_sPath, ec);
        if (ec)
            ADD_FAILURE() << "cannot remove " << m_sPath << ": " << ec.message();
        m_sPath.clear();
    }

private:
    std::string m_sPath;
};

}  // namespace zqtest
