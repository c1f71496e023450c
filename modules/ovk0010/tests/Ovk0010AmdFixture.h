// The AMD patch area (kind 3) of the ovk0010 microcode tests and a patch file
// that updates it, made with the byte builders of the patch-area tests.
#pragma once

#include <utility>

#include "MicrocodeTestUtil.h"

namespace ovk0010test {

// An area of update-header version 5 holding one patch, and a file of version 9
// with a newer patch (id 7) of the same processor.
inline std::pair<mctest::Bytes, mctest::Bytes> AmdAreaAndNewerFile()
{
    mctest::AmdBlockLayout oldPatch;
    mctest::AmdAreaLayout area;
    area.version = 5;
    area.numBlocks = 3;
    area.blocks = {mctest::AmdBlock(oldPatch)};
    mctest::AmdBlockLayout newer = oldPatch;
    newer.date = 0x01152009;
    newer.patchId = 7;
    mctest::AmdAreaLayout file = area;
    file.version = 9;
    file.numBlocks = 1;
    file.blocks = {mctest::AmdBlock(newer)};
    return {mctest::AmdArea(area), mctest::AmdArea(file)};
}

}  // namespace ovk0010test
