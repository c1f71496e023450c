// Module-transfer control files: lists of module ids (0xB2, 0xD2) or module entries (0xD3).
#pragma once

#include "COmfBase.h"

class COmfModule : public COmfBase {
public:
    COmfModule() = default;
    ~COmfModule() override = default;

    BOOL FileLoadNChk(PCSTR pszFilePath) override;
};
