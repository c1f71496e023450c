// Package description: any text is read or refused; a description read is
// written and read again to the same text, and its token paths answer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "CBupInfo.h"

namespace {

bool Save(CBupInfo& info, std::string& out)
{
    uint32_t ulLength = 0;
    info.BufferSaveTo(nullptr, 0, &ulLength);
    std::vector<char> buf(ulLength + 1, '\0');
    if (info.BufferSaveTo(buf.data(), ulLength, &ulLength) != 0)
        return false;
    out.assign(buf.data(), ulLength);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CBupInfo info;
    if (info.BufferLoadFrom(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size)) != 0)
        return 0;
    CString cs;
    info.TokenContentGet(CBupInfo::s_szTokenPackType, 0, cs);
    info.TokenContentGet(CBupInfo::s_szTokenMinRomstrideVersion, 0, cs);
    CTime time;
    info.TokenContentGet(CBupInfo::s_szTokenBuildDate, 0, time);
    std::vector<CString> names;
    info.EnumSubNodes(CBupInfo::s_szTokenRoot, 0, names);
    std::string once;
    if (!Save(info, once))
        return 0;
    CBupInfo again;
    std::string twice;
    if (again.BufferLoadFrom(once.data(), static_cast<uint32_t>(once.size())) != 0 || !Save(again, twice) ||
        twice != once)
        abort();
    return 0;
}
