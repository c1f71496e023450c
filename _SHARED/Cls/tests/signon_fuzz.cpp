// Sign-on record search over any area.
#include <cstdint>
#include <cstring>
#include <vector>

#include "CSignOnRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> area(data, data + size);
    CString csText;
    BIOSSIGNONSTRUCT so;
    // An empty input goes in as a null pointer with length 0, so that case is exercised as well.
    MscSignOnRecordFind(area.empty() ? nullptr : area.data(), static_cast<uint32_t>(area.size()), &csText, &so);
    return 0;
}
