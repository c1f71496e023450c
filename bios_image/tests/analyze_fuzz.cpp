// libFuzzer target of the control-volume analysis: the input is an image
// (start from images of platform/biosfixture); both passes, the identity
// operations, the file texts and the image checksum run on it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CUefiFile.h"
#include "CUefiFirmwareVolume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    CUefiFile image;
    image.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), false);
    image.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
    UCHAR* copy = new UCHAR[size];
    memcpy(copy, data, size);
    if (image.DataImportNChk(copy, static_cast<ULONG>(size)) != EFI_SUCCESS) {
        delete[] copy;
        return 0;
    }
    CUefiFirmwareVolume fw;
    for (bool fSkip : {false, true}) {
        if (fw.Analyze(image, fSkip) != EFI_SUCCESS)
            continue;
        CString cs;
        UEFI_BIOS_ID id = {};
        fw.BiosIdGet(id);
        fw.MinBiosIdGet(id);
        fw.BiosCompare(id, true, true, true);
        fw.GetBiosAndSysInfoAsText(cs);
        fw.GetQltFvType(0, 0);
        uint32_t v = 0;
        fw.CapsuleFlagsGet(v);
        fw.UpdateModeGet(v);
        for (const FILE_DESCRIPTION* fd : {&fw.m_fdSignOn, &fw.m_fdImageInfo, &fw.m_fdBoardInfo, &fw.m_fdVolumeInfo,
                                           &fw.m_fdSecureFlashUpdateControl, &fw.m_fdBiosDependency,
                                           &fw.m_fdBiosDependency2, &fw.m_fdAmiFwCapsule})
            if (fd->pFile)
                CEfiFwFileFfs::Decode(*fd->pFile, cs);
    }
    fw.CalculateImageInfoCrc32(image);
    return 0;
}
