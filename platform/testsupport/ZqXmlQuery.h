// Reads an XML file back the way its consumers do: xmllint evaluates an XPath expression.
#pragma once

#include <string>

#include "ZqProgram.h"

namespace zqtest {
// The string value of an XPath expression over a file, as xmllint gives it (without the
// newline it adds); "exit N: ..." when xmllint fails (a malformed file among others).
inline std::string XmlString(const std::string& file, const std::string& expression)
{
    ProgramResult r = RunProgram({"xmllint", "--xpath", "string(" + expression + ")", file});
    if (r.iExit != 0)
        return "exit " + std::to_string(r.iExit) + ": " + r.sOutput;
    if (!r.sOutput.empty() && r.sOutput.back() == '\n')
        r.sOutput.pop_back();
    return r.sOutput;
}
}  // namespace zqtest
