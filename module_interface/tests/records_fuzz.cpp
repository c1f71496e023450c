// OVK2 JSON records: any text is read or refused; a record read is written
// and read again to the same text; the password mask takes any text.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Ovk2Records.h"

namespace {

template <typename T>
void RoundTrip(const std::string& text)
{
    T record;
    if (!record.FromJsonStr(text))
        return;
    std::string once;
    if (!record.ToJsonStr(once))
        return;
    T again;
    std::string twice;
    if (!again.FromJsonStr(once) || !again.ToJsonStr(twice) || twice != once)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 8) {
    case 0: RoundTrip<COvk2UpdateInfo>(text); break;
    case 1: RoundTrip<COvk2ConfigRestoreInfo>(text); break;
    case 2: RoundTrip<COvk2ConfigBackInfo>(text); break;
    case 3: RoundTrip<COvk2BupInfo>(text); break;
    case 4: RoundTrip<COvk2OemInfo>(text); break;
    case 5: RoundTrip<COvk2DetailInfo>(text); break;
    case 6: RoundTrip<COvk2GetGenericModuleInfo>(text); break;
    default: RoundTrip<COvk2InstallInfo>(text); break;
    }
    // The mask of the trace takes any text, JSON or not.
    (void)MscOvk2JsonPasswordMask(text);
    return 0;
}
