// Counting texts in program output and trace files.
#pragma once

#include <string>

namespace zqtest {

// How often sWhat occurs in sText, overlapping occurrences included.
inline int CountOf(const std::string& sText, const std::string& sWhat)
{
    int n = 0;
    for (size_t pos = sText.find(sWhat); pos != std::string::npos; pos = sText.find(sWhat, pos + 1))
        ++n;
    return n;
}

}  // namespace zqtest
