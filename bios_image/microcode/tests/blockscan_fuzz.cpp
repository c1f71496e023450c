// The patch area scan over any block, then a merge of the area's own updates
// back into it: nothing may be read or written outside the block.
#include <cstdint>
#include <vector>

#include "CPatchAreaHome.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<uint8_t> block(data + 1, data + size);
    CPatchAreaHome home;
    home.BlockConnectExternal(block.data(), static_cast<uint32_t>(block.size()));
    home.LegacyAreaSet(data[0] & 1);
    if (!home.BlockScanForPatchArea())
        return 0;
    std::vector<unsigned int> sigs = {0x106A5, 0x6F6, 0x00100F42};
    switch (data[0] >> 1 & 3) {
    case 0: {
        CPatchImageIntel img = home.CurIntelImageRefGet();
        home.NewIntelPatchImageAdd(img);
        home.NewIntelPatchesInsert(sigs, 1 + (data[0] >> 3));
        break;
    }
    case 1: {
        CPatchImageAmd img = home.CurAmdImageRefGet();
        home.NewAmdPatchImageAdd(img);
        home.NewAmdPatchesInsert(sigs, 0, 0, 0, 0);
        break;
    }
    case 2: {
        CPatchSingleIntelList list;
        CPatchSingleIntel e;
        for (uint32_t i = 0; i < home.CurIntelImageRefGet().GetSize() && i < 64; ++i)
            if (home.CurIntelImageRefGet().GetAt(i, e))
                list.push_back(e);
        home.ModifiedIntelPatchesFillIn(list);
        break;
    }
    default:
        home.PatchAreaInit(0);
        home.PatchAreaClose();
        break;
    }
    return 0;
}
