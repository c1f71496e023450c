// Job command line: any text is parsed into options and parameters, and its
// masked form for the trace is made, without reading outside it.
#include <cstdint>
#include <string>

#include "CZqCmdLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CZqCmdLine cmd;
    cmd.Parse(text.c_str());
    CString cs;
    cmd.m_Options.ToString(cs);
    CZqCmdLine::MaskedCommandLine(text.c_str(), cs);
    return 0;
}
