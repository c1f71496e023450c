// One copy of a file found for the next-file delivery, and the text form of a
// range of names for traces.
#pragma once

#include <cstdint>
#include <vector>

#include "CString.h"
#include "CTime.h"

class CFoundFile {
public:
    CFoundFile();
    CFoundFile(const CFoundFile& other);
    CFoundFile& operator=(const CFoundFile& other) = default;
    ~CFoundFile();

    CString m_csName;         // member name inside a package, or file name in the update folder
    CTime m_Time;             // date and time of this copy
    uint32_t m_ulLocation;    // 1 selected package, 2 update folder, 4 common-parts package
    int32_t m_iPackageIndex;  // location 4: index in the update folder's package list; else -1
};

// The names of the range joined by ", " (empty for an empty range); returns
// the text's characters.
const char* ToString(std::vector<CString>::const_iterator first, std::vector<CString>::const_iterator last,
                     CString& text);
