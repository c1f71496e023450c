// The part of a test program's trace file written since a point in the test.
#pragma once

#include <string>

#include "ZqTestSupport.h"

namespace zqtest {

class TraceSince {
public:
    explicit TraceSince(const std::string& sFile) : m_sFile(sFile), m_nStart(FileText(sFile).size()) {}
    std::string Text() const
    {
        const std::string s = FileText(m_sFile);
        return s.size() > m_nStart ? s.substr(m_nStart) : std::string();
    }
    bool Has(const std::string& sWhat) const { return Text().find(sWhat) != std::string::npos; }

private:
    std::string m_sFile;
    size_t m_nStart;
};

// The hexadecimal dump form of bytes ("5A 71 39"), as the trace writes them within a group.
inline std::string DumpHex(const std::string& sBytes)
{
    std::string s;
    for (unsigned char c : sBytes) {
        static const char kHex[] = "0123456789ABCDEF";
        if (!s.empty())
            s += ' ';
        s += kHex[c >> 4];
        s += kHex[c & 0x0F];
    }
    return s;
}

}  // namespace zqtest
