// A whole BIOS flash image in memory with its model: the firmware volumes
// found in it, their FFS files and sections.
#pragma once

#include <vector>

#include "CEfiFwVolume.h"

typedef CEfiFwVolume* P_EFI_FW_VOLUME;

class CUefiFile {
public:
    // Counts the scan calls of the image model, for the traces only.
    static int s_nDebugStopIndex;
    // Largest image a ".upc" file may announce, as for section data.
    static constexpr UINT64 MAX_UNCOMPRESSED_IMAGE_SIZE = CEfiFwSection::MAX_UNCOMPRESSED_SECTION_SIZE;

    CUefiFile();
    CUefiFile(const CUefiFile&) = delete;
    CUefiFile& operator=(const CUefiFile&) = delete;
    virtual ~CUefiFile();
    virtual void DumpIt(int indent, CString& out) const;

    EFI_STATUS Load(PCTSTR szFile);
    EFI_STATUS LoadCompressedFile(PCTSTR szFile);
    EFI_STATUS LoadUncompressedFile(PCTSTR szFile);
    EFI_STATUS DataImportNChk();
    // Takes over buf (new[]) on success; on failure the caller keeps it and no volume views it.
    EFI_STATUS DataImportNChk(UCHAR* buf, ULONG size);
    EFI_STATUS MoveFilePointerToFirstVolumeHeader();

    UCHAR* DataGet() const { return m_somImage.BaseAddressGet(); }
    size_t DataSizeGet() const { return m_somImage.SizeGet(); }
    CStoreObjMem& SomGet() { return m_somImage; }

    EFI_STATUS NextVolumeGet(const CEfiFwVolume*& pVolume, P_EFI_FW_VOLUME pVolumeLast) const;
    void VolumeAppend(CEfiFwVolume* volume) { m_VolumeLst.Push_Back(volume); }
    CEfiFwVolume* FindVolumeWithFile(const EFI_GUID& name, std::vector<CEfiFwFile*>& files);
    void SupportedVolumeGuidAdd(const CEfiGuid& guid, bool fClear) { m_VolumeLst.SupportedVolumeGuidAdd(guid, fClear); }
    void Initialize(const CUefiFile& other);
    void CleanUp();
    void RebuildBlockMaps() { m_VolumeLst.RebuildBlockMaps(); }
    EFI_STATUS SaveFromStructureTo(CStoreObj& so, bool fVolumePadding);
    // Both file writers replace the file in one rename: a failure leaves the old file.
    EFI_STATUS SaveFromStructureTo(PCTSTR szFile, bool fVolumePadding);
    EFI_STATUS SaveTo(PCTSTR szFile);
    EFI_STATUS WriteToXml(PCTSTR szFile) const;
    size_t PaddingVolumeSizeGet(UCHAR exponent, size_t offset) const;
    static const char* Errno2Str(int err);
    bool IsLoaded() const { return m_VolumeLst.size() > 0; }
    UCHAR* DataInit(UINT32 size);

    // Kept from the legacy image family without function.
    EFI_STATUS EscdDataLocate(ULONG* offset, ULONG* size);
    void UpdateSectorMask(USHORT first, USHORT last);
    const char* BiosAndSysInfoGetAsText();
    bool IsDataValid(UCHAR* data, size_t size);
    UCHAR ChkSumMake(UCHAR* data, UCHAR size);

    CEfiFwVolumeLst m_VolumeLst;
    CStoreObjMem m_somImage;
    CString m_csFileName;
    bool m_fFlashDescriptor;
    bool m_fMZ;
};
