// SMBIOS tables: any buffer is indexed without reading outside it.
#include <cstdint>
#include <cstring>
#include <vector>

#include "CCSmBios.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A heap block of exactly the input's size lets a sanitizer notice reads past the table. An
    // attached block belongs to the CCSmBios object, so it is not freed here.
    uint8_t* p = new uint8_t[size ? size : 1];
    if (size)
        memcpy(p, data, size);
    CCSmBios bios;
    if (!bios.Attach(p, static_cast<uint32_t>(size)))
        return 0;
    for (int type : {0, 1, 2, 3, 4, 17, 127}) {
        std::vector<CCSmBiosItem> items;
        bios.FindType(static_cast<uint8_t>(type), items);
        for (CCSmBiosItem& item : items) {
            // Id 0 and the id just behind the last string are asked for too.
            for (int n = 0; n <= item.StringCountGet() + 1; ++n)
                (void)item.GetString(n);
        }
    }
    return 0;
}
