// libFuzzer target of the flash tool's parsers of outside input: the chassis
// ID PROM (the first 256 bytes), the CLI memory text (the input as text) and
// the image file (the input as boot version and information area of a sparse
// image of the smallest size).
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FlobMemory.h"
#include "FlobVersions.h"

namespace {

std::string s_path;

void RemoveImage() { unlink(s_path.c_str()); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    uint8_t prom[256] = {};
    memcpy(prom, data, size < sizeof prom ? size : sizeof prom);
    ChassisSdrrIdFromProm(prom);

    std::string text(reinterpret_cast<const char*>(data), size);
    FreeMemoryFromCliText(text.c_str());

    if (s_path.empty()) {
        char name[] = "/tmp/flobfuzzXXXXXX";
        int fd = mkstemp(name);
        if (fd < 0)
            abort();
        close(fd);
        s_path = name;
        atexit(RemoveImage);
    }
    int fd = open(s_path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        abort();
    const long long fileSize = kImageMinimumSize + static_cast<long long>(size);
    if (ftruncate(fd, fileSize) != 0 || (size >= 2 && pwrite(fd, data, 2, kImageBootVersionSmall) != 2) ||
        (size > 2 && pwrite(fd, data + 2, size - 2, kImageInfoAreaSmall) != static_cast<ssize_t>(size - 2)))
        abort();
    close(fd);
    ImageVersions v;
    ReadImageVersions(s_path.c_str(), v);
    if (v.sSdrrIdList.size() > static_cast<size_t>(kImageMaxEntries) * 5)
        abort();
    return 0;
}
