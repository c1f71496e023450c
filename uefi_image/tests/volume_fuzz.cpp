// libFuzzer target of the volume scan: the input is an image; every volume
// found is written back as well. Sections announcing more than 4 MiB are not
// decoded.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "CEfiFwVolume.h"
#include "UefiFuzzLimits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (uefifuzz::AnnouncesLargeTianoSection(data, size))
        return 0;
    CStoreObjMem stream;
    uint8_t* copy = new uint8_t[size ? size : 1];
    if (size)
        memcpy(copy, data, size);
    stream.Attach(copy, size);
    CEfiFwVolumeLst list;
    list.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM2_GUID_TEXT), false);
    list.SupportedVolumeGuidAdd(CEfiGuid(EFI_FIRMWARE_FILE_SYSTEM3_GUID_TEXT), false);
    list.Scan(stream, 0);
    CStoreObjMem out;
    list.Save(out);
    return 0;
}
