/*
 * Walks the firmware volumes of an image one after another and remembers the first one that holds
 * a wanted FFS file. Both Analyze overloads move a cursor with NextVolume, starting from null, ask
 * each volume for files by GUID and keep the hit in m_pVolume for VolumeGet. The payload search
 * also checks the section layout of the files it finds, which only produces traces and does not
 * change the result.
 */
#include "CUefiOpromVolume.h"

#include "CEfiOpAmiEfiLogoFfs.h"
#include "CZoltTrace.h"

namespace {

const char kSig[] = "CUefiOpromVolume";

// The next volume of the walk; false at the end or after a failure (traced).
bool NextVolume(const CUefiFile& image, const CEfiFwVolume*& volume)
{
    const CEfiFwVolume* next = nullptr;
    const EFI_STATUS status = image.NextVolumeGet(next, const_cast<CEfiFwVolume*>(volume));
    volume = next;
    // EFI_NOT_FOUND is the normal end of the walk, so only other failures are traced.
    if (status != EFI_SUCCESS && status != EFI_NOT_FOUND)
        g_trc.OutTV2(1, kSig, "Internal", "NextVolumeFindByName(EFI_FIRMWARE_FILE_SYSTEM_GUID,...) failed",
                     "ret=0x%8.8lx", static_cast<unsigned long>(status));
    // A null volume also ends the walk, which lets the callers dereference the cursor without a
    // test.
    return status == EFI_SUCCESS && next;
}

// A payload file keeps its data in a RAW section inside its first COMPRESSION section.
void CheckPayloadLayout(const CEfiFwFile& file)
{
    const CEfiFwSection* compression = nullptr;
    if (file.FindSectionByType(EFI_SECTION_COMPRESSION, compression) != EFI_SUCCESS) {
        g_trc.OutTV2(2, kSig, "Warning", "+ section NOT found", "Type=0x%x", EFI_SECTION_COMPRESSION);
        return;
    }
    const CEfiFwSection* raw = nullptr;
    if (compression->FindSectionByType(EFI_SECTION_RAW, raw) != EFI_SUCCESS)
        g_trc.OutTV2(2, kSig, "Warning", "+ section NOT found", "Type=0x%x", EFI_SECTION_RAW);
}

}  // namespace

EFI_STATUS CUefiOpromVolume::Analyze(CUefiFile& image)
{
    g_trc.OutTV2(6, kSig, "Enter", "", "image=%p", static_cast<void*>(&image));
    static const CEfiGuid s_names[] = {CEfiGuid(EFI_OPROM_FFS_GUID_TEXT), CEfiGuid(EFI_LOGO_FFS_GUID_TEXT)};
    // Cleared first, so a failed search cannot leave the volume of an earlier call behind.
    m_pVolume = nullptr;
    EFI_STATUS ret = EFI_END_OF_FILE;
    const CEfiFwVolume* volume = nullptr;
    while (ret != EFI_SUCCESS && NextVolume(image, volume)) {
        // Both names are tried even after a hit, so a volume with both payload files gets both
        // layouts checked.
        for (const CEfiGuid& name : s_names) {
            std::vector<const CEfiFwFile*> files;
            if (volume->FileFindByName(name, files, 0, 0) != EFI_SUCCESS || files.empty())
                continue;
            for (const CEfiFwFile* f : files)
                CheckPayloadLayout(*f);
            m_pVolume = volume;
            ret = EFI_SUCCESS;
        }
    }
    g_trc.OutTV2(6, kSig, "Leave", "", "ret=%d", static_cast<int>(ret));
    return ret;
}

EFI_STATUS CUefiOpromVolume::Analyze(CUefiFile& image, CEfiGuid name, std::vector<const CEfiFwFile*>& files)
{
    files.clear();
    CString cs;
    g_trc.OutTV2(6, kSig, "Enter", "", "Look for Fv with Ffs FileGuid=%s", name.ToString(cs));
    m_pVolume = nullptr;
    EFI_STATUS ret = EFI_END_OF_FILE;
    const CEfiFwVolume* volume = nullptr;
    while (NextVolume(image, volume)) {
        if (volume->FileFindByName(name, files, 0, 0) != EFI_SUCCESS)
            continue;
        if (files.empty()) {
            g_trc.OutTV2(2, kSig, "Warning", "+ section NOT found", "Type=0x%x", EFI_SECTION_COMPRESSION);
            continue;
        }
        m_pVolume = volume;
        ret = EFI_SUCCESS;
        break;
    }
    g_trc.OutTV2(6, kSig, "Leave", "", "ret=%d", static_cast<int>(ret));
    return ret;
}
