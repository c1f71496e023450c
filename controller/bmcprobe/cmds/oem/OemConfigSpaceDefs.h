// The definition data of the configuration-space listing: the output index set of
// "dconfigspace.cfg" and the columns of the overview table.
#pragma once

#include <string>
#include <vector>

#include "CIPMI_COMM.h"

const unsigned short kOutputIndexMax = 5;
const unsigned short kHtmColumns = 17;

struct CIPMI_COMM::CONFIGSPACE_OUTPUT_INDEX_SET {
    struct ENTRY {
        unsigned short wIndex;     // column 0-16
        unsigned short wPosition;  // 0: the value's line, 1: after each object value
    };
    ENTRY aEntries[kOutputIndexMax] = {};
    unsigned short wCount = 0;
};

struct CIPMI_COMM::HTM_CONFIGSPACE_DATA {
    std::string asHeader[kHtmColumns];
    std::vector<unsigned short> awValueId;
    // One cell per entry of the output index set, in set order.
    std::vector<std::vector<std::string>> aCells;
    unsigned short wLongestCell = 0;
};
