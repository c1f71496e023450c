// CMOS images.
#pragma once

#include "COmfBase.h"

// Adds no data members; header, error code and check flags live in COmfBase.
class COmfCmos : public COmfBase {
public:
    COmfCmos() = default;
    ~COmfCmos() override = default;

    BOOL FileLoadNChk(PCSTR pszFilePath) override;
    void HeaderInit(uint32_t dwBoardId, uint32_t dwBiosId);
};
