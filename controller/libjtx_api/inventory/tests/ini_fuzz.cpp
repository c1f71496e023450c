// INI text as the profile reader and the adapter name readers see it: any
// bytes as the file, read as a value, a section list and a key list into
// buffers of every small size, without writing outside them.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "CDebug.h"
#include "CSystemAdapter.h"
#include "IniProfile.h"

CDebug Debug;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint32_t bufferSize = data[0] % 40;
    int fd = memfd_create("ini", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (write(fd, data + 1, size - 1) != static_cast<ssize_t>(size - 1)) {
        close(fd);
        return 0;
    }
    char path[64];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // The buffer as its own allocation: a write past it is caught.
    std::vector<char> buffer(bufferSize ? bufferSize : 1);
    char* out = bufferSize ? buffer.data() : nullptr;
    const char* sections[] = {"8086", "A", "", nullptr};
    const char* keys[] = {"Vendor", "1234", "", nullptr};
    for (const char* section : sections)
        for (const char* key : keys) {
            uint32_t n = ProfileStringRead(section, key, "default", out, bufferSize, path);
            if (bufferSize && n >= bufferSize)
                __builtin_trap();
        }
    std::string name;
    AdapterIniVendorNameGet(path, name, "8086", "1734");
    AdapterIniSubVendorNameGet(path, name, "1734");
    AdapterIniDeviceNameGet(path, name, "8086", nullptr, "153311F2");
    close(fd);
    return 0;
}
