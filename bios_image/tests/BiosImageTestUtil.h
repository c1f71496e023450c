// Loading fixture images into the image model for the analysis tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "BiosFixture.h"
#include "CUefiFile.h"
#include "CUefiFirmwareVolume.h"
#include "ZqTestSupport.h"

inline std::unique_ptr<CUefiFile> LoadImage(const zqbios::Bytes& image)
{
    std::unique_ptr<CUefiFile> f(new CUefiFile());
    f->SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), false);
    f->SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
    UCHAR* buf = zqtest::NewCopy(image);
    if (f->DataImportNChk(buf, static_cast<ULONG>(image.size())) != EFI_SUCCESS) {
        delete[] buf;
        ADD_FAILURE() << "image not loaded";
    }
    return f;
}

// The first file of that name in any loaded volume.
inline CEfiFwFile* FirstFile(CUefiFile& f, const uint8_t name[16])
{
    EFI_GUID g;
    memcpy(&g, name, 16);
    std::vector<CEfiFwFile*> files;
    f.FindVolumeWithFile(g, files);
    return files.empty() ? nullptr : files[0];
}
