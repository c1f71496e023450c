// Finds the firmware volume of a UEFI image that holds a given FFS file, or
// one of the two payload files (option ROM, logo).
#pragma once

#include <vector>

#include "CEfiFwVolume.h"
#include "CEfiGuid.h"
#include "CUefiFile.h"

// The FFS name of the option-ROM payload file.
#define EFI_OPROM_FFS_GUID_TEXT "294B1CEF-9BEB-42D5-9971-0C8963CDAF02"

class CUefiOpromVolume {
public:
    CUefiOpromVolume() : m_pVolume(nullptr) {}
    CUefiOpromVolume(const CUefiOpromVolume&) = delete;
    CUefiOpromVolume& operator=(const CUefiOpromVolume&) = delete;
    virtual ~CUefiOpromVolume() = default;

    // EFI_SUCCESS when a volume holds the option-ROM or the logo file, else EFI_END_OF_FILE.
    EFI_STATUS Analyze(CUefiFile& image);
    // EFI_SUCCESS when a volume holds files of that name (files receives them), else EFI_END_OF_FILE.
    EFI_STATUS Analyze(CUefiFile& image, CEfiGuid name, std::vector<const CEfiFwFile*>& files);

    // The volume of the last successful search, else null.
    const CEfiFwVolume* VolumeGet() const { return m_pVolume; }

private:
    const CEfiFwVolume* m_pVolume;
};
