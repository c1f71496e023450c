// Whole files read and written by the tests. Needs nothing but the standard
// library.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include "ZqBytes.h"

namespace zqtest {

// The file's bytes as a text; "" when it cannot be read.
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

// Creates or truncates the file; false when it could not be written.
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

}  // namespace zqtest
