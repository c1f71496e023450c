// The child of microcode_bench: reads a bundle of Intel updates, selects one
// processor's and prints them as "iucode_tool -l -s" does. A program of its
// own, so that its start costs no more than the peer's.
#include <cstdio>
#include <cstdlib>

#include "IntelListing.h"

int main(int argc, char** argv)
{
    if (argc != 4)
        return 1;
    CPatchImageIntel img;
    if (!img.IntelOpenNChk(argv[1]))
        return 2;
    const uint32_t ulSig = static_cast<uint32_t>(strtoul(argv[2], nullptr, 0));
    const uint32_t ulMask = static_cast<uint32_t>(strtoul(argv[3], nullptr, 0));
    printf("microcode bundle 1: %s\nselected microcodes:\n", argv[1]);
    for (const std::string& s : mctest::ImageListing(img, true, ulSig, ulMask))
        printf("  001/%s\n", s.c_str());
    return 0;
}
