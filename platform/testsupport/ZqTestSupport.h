// Small helpers shared by the test programs: temporary folders, file texts,
// little-endian byte builders, a trace file per test program, the program
// runner (ZqProgram.h) and trace capture (TraceCapture.h).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "CZoltTrace.h"
#include "TraceCapture.h"
#include "ZqProgram.h"

namespace zqtest {

typedef std::vector<uint8_t> Bytes;

// A folder made with mkdtemp and removed with everything in it.
class TempDir {
public:
    explicit TempDir(const char* pszTag = "zqtest")
    {
        std::string sTemplate = std::string("/tmp/") + pszTag + "_XXXXXX";
        std::vector<char> buf(sTemplate.begin(), sTemplate.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) != nullptr)
            m_sPath = buf.data();
    }
    ~TempDir() { Remove(); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_sPath; }
    std::string operator/(const std::string& sName) const { return m_sPath + "/" + sName; }
    bool Valid() const { return !m_sPath.empty(); }

    void Remove()
    {
        if (m_sPath.empty())
            return;
        if (ProgramRun({"rm", "-rf", "--", m_sPath}) != 0)
            ADD_FAILURE() << "cannot remove " << m_sPath;
        m_sPath.clear();
    }

private:
    std::string m_sPath;
};

inline std::string FileText(const std::string& sPath)
{
    std::ifstream f(sPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline Bytes FileBytes(const std::string& sPath)
{
    std::string s = FileText(sPath);
    return Bytes(s.begin(), s.end());
}

inline bool WriteFile(const std::string& sPath, const std::string& sText)
{
    std::ofstream f(sPath, std::ios::binary | std::ios::trunc);
    f << sText;
    return static_cast<bool>(f);
}

inline bool WriteFile(const std::string& sPath, const Bytes& data)
{
    return WriteFile(sPath, std::string(data.begin(), data.end()));
}

inline int CountOf(const std::string& sText, const std::string& sWhat)
{
    int n = 0;
    for (size_t pos = sText.find(sWhat); pos != std::string::npos; pos = sText.find(sWhat, pos + 1))
        ++n;
    return n;
}

// Upper-case hexadecimal digits of n bytes.
inline std::string ToHex(const void* p, size_t n)
{
    static const char s_szDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = static_cast<const uint8_t*>(p)[i];
        s += s_szDigits[b >> 4];
        s += s_szDigits[b & 0x0F];
    }
    return s;
}

// The bytes of a text of hexadecimal digit pairs; an odd last digit is left out.
inline Bytes FromHex(const std::string& sHex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < sHex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoul(sHex.substr(i, 2), nullptr, 16)));
    return b;
}

// A new[] copy of b (one byte when b is empty), for calls that take a buffer over.
inline uint8_t* NewCopy(const Bytes& b)
{
    uint8_t* p = new uint8_t[b.empty() ? 1 : b.size()];
    if (!b.empty())
        memcpy(p, b.data(), b.size());
    return p;
}

inline void Put16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline void Set16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline void Set32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Sends the program's trace to a file in a private folder, for the whole
// run: the trace object reads its profile once.
class TraceToTempFile : public ::testing::Environment {
public:
    explicit TraceToTempFile(int iLevel) : m_iLevel(iLevel) {}
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.Valid());
        std::ofstream(m_dir / "t.ini") << "[TRACE_SETTINGS]\nTrace=1\nTraceFile=" << m_dir.Path()
                                       << "/t.trc\nTraceLevel=" << m_iLevel << "\n";
        g_trc.Enable_By_Profile((m_dir / "t.ini").c_str(), true);
    }
    void TearDown() override { m_dir.Remove(); }
    std::string TraceFile() const { return m_dir / "t.trc"; }

private:
    TempDir m_dir{"trace"};
    int m_iLevel;
};

}  // namespace zqtest
