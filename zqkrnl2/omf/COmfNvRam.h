// NVRAM images: 5-byte items {u16 index, u8 media, u8, u8} and the body checksum byte.
#pragma once

#include "COmfBase.h"

class COmfNvRam : public COmfBase {
public:
    COmfNvRam() = default;
    ~COmfNvRam() override = default;

    BOOL FileLoadNChk(PCSTR pszFilePath) override;
    BOOL DataImportNChk(char* pData, uint32_t ulDataSz);
    void HeaderInit(uint32_t dwBoardId, uint32_t dwBiosId);
    // Marks the items of one medium within [usIdxNvStart, usIdxNvEnd] with 0xDE/0xAD.
    BOOL DataSetDEAD(uint8_t ucIdxMedia, uint16_t usIdxNvStart, uint16_t usIdxNvEnd);
};
