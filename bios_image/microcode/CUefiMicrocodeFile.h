// One CPU microcode file read whole into memory, for the microcode update of
// UEFI systems; the bytes are handed to the firmware uninterpreted.
#pragma once

#include <cstdint>

#include "CString.h"

class CUefiMicrocodeFile {
public:
    CUefiMicrocodeFile();
    CUefiMicrocodeFile(const CUefiMicrocodeFile&) = delete;
    CUefiMicrocodeFile& operator=(const CUefiMicrocodeFile&) = delete;
    virtual ~CUefiMicrocodeFile();

    void init();
    // Drops the data and, when data was held, the file name.
    void cleanup();
    // Reads the file named by m_csFileName; set the name before every Load.
    bool Load();
    uint8_t* DataGet();
    uint32_t DataSizeGet();
    bool IsDataValid();

    CString m_csFileName;

private:
    uint8_t* m_pData;
    uint32_t m_ulSize;
};
