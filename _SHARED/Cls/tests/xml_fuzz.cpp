// XML reader: any text parses or fails cleanly; an element that parses,
// written and parsed again, writes the same text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "CXmlNode.h"

namespace {

bool Write(const CXmlNode& node, std::string& out)
{
    const DWORD len = node.LengthGet(0, TRUE);
    out.assign(len, '\0');
    DWORD written = 0;
    if (node.BufferSaveTo(TRUE, len ? &out[0] : nullptr, len, &written, 0) != 0)
        return false;
    out.resize(written);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CXmlNode node;
    const char* p = text.c_str();
    size_t n = text.size();
    int line = 0;
    int col = 0;
    // Text without an element gives a node without a name, which is not
    // written back as XML; the round trip holds for elements.
    if (node.Parse(p, n, &line, &col) != 0 || node.NameLengthGet() == 0)
        return 0;
    std::string once;
    if (!Write(node, once))
        return 0;
    CXmlNode again;
    const char* q = once.c_str();
    size_t m = once.size();
    if (again.Parse(q, m, nullptr, nullptr) != 0)
        abort();
    std::string twice;
    if (!Write(again, twice) || twice != once)
        abort();
    return 0;
}
