// Counting texts in program output.
#pragma once

#include <string>

namespace zqtest {

inline int CountOfText(const std::string& sText, const std::string& sWhat)
{
    int n = 0;
    for (size_t at = sText.find(sWhat); at != std::string::npos; at = sText.find(sWhat, at + 1))
        ++n;
    return n;
}

} // namespace zqtest
