// Analysis of a loaded UEFI BIOS image: finds the maker's control volume
// (Aptio V, else Aptio IV layout), reads its control files and derives the
// identity of the image and its verdict against an installed BIOS.
#pragma once

#include <vector>

#include "CSignOnRecord.h"
#include "CUefiFile.h"
#include "EfiControlFiles.h"
#include "capsule/CEfiCapsuleFile.h"

enum E_VOLUME_TYPE {
    eInvalid = 0,
    eAnyType = 1,
    eQuorvelControlFirmwareVolume = 2,
    eMainFirmwareVolume = 3,
};

struct FILE_DESCRIPTION {
    const CEfiFwFile* pFile = nullptr;
    E_VOLUME_TYPE eVolumeType = eInvalid;
    void Clear()
    {
        pFile = nullptr;
        eVolumeType = eInvalid;
    }
};

// Image-information file of a loaded image, for the image checksum.
class CEfiImageInfoFfsFile {
public:
    CEfiImageInfoFfsFile() { init(); }
    CEfiImageInfoFfsFile(const CEfiImageInfoFfsFile&) = delete;
    virtual ~CEfiImageInfoFfsFile() { cleanup(); }
    void init()
    {
        m_pFile = nullptr;
        m_ulOwned = 0;
    }
    void cleanup()
    {
        if (m_ulOwned)
            delete m_pFile;
        init();
    }
    void attach(CEfiFwFile* file, ULONG owned)
    {
        cleanup();
        m_pFile = file;
        m_ulOwned = owned;
    }
    // Marks the algorithm CRC32 and clears the 8-byte checksum; the window is
    // the checksum (empty when the file has no section or no data).
    void CrcCalculationPrepare(PUCHAR& pucReserved, size_t& stReserved);
    void CrcCalculationFinalize(UINT32 crc);

    CEfiFwFile* m_pFile;
    ULONG m_ulOwned;
};

class CUefiFirmwareVolume {
public:
    static const EFI_GUID ControlVolumeGuid;
    static const EFI_GUID MainVolumeGuid;

    // Four version numbers and three revision numbers.
    class CVersionAndRevision {
    public:
        CVersionAndRevision() : m_arVersion{0, 0, 0, 0}, m_arRevision{0, 0, 0} {}
        bool FromString(const char* text);
        int Compare(const CVersionAndRevision& other) const;
        bool operator==(const CVersionAndRevision& o) const { return Compare(o) == 0; }
        bool operator>(const CVersionAndRevision& o) const { return Compare(o) > 0; }
        bool operator<(const CVersionAndRevision& o) const { return Compare(o) < 0; }
        int32_t m_arVersion[4];
        int32_t m_arRevision[3];
    };

    CUefiFirmwareVolume();
    CUefiFirmwareVolume(const CUefiFirmwareVolume&) = delete;
    CUefiFirmwareVolume& operator=(const CUefiFirmwareVolume&) = delete;
    virtual ~CUefiFirmwareVolume();

    EFI_STATUS Analyze(CUefiFile& image, bool fSkipVolumeNameChecking);
    // The analysis looks for the first nRows control files of FileName2GuidMap
    // only (all of them by default); a user of an older table passes its length.
    void ControlFileRowsSet(int nRows);
    int ControlFileRowsGet() const { return m_nControlFileRows; }
    EFI_STATUS AnalyzeAptioV(CUefiFile& image, bool fSkipVolumeNameChecking);
    EFI_STATUS AnalyzeAptioIV(CUefiFile& image);

    EFI_STATUS CheckForOemSignonInfoFirmwareFile(const CEfiFwFile& file);
    EFI_STATUS CheckForImageInfoFirmwareFile(const CEfiFwFile& file);
    EFI_STATUS CheckForBoardInfoFirmwareFile(const CEfiFwFile& file);
    EFI_STATUS CheckForOemBiosDepFirmwareFile(const CEfiFwFile& file);
    EFI_STATUS CheckForOemBiosDep2FirmwareFile(const CEfiFwFile& file);
    EFI_STATUS CheckForSecureflashControlFirmwareFile(const CEfiFwFile& file);
    EFI_STATUS CheckForVolumeInfoFirmwareFile(const CEfiFwFile& file);
    EFI_STATUS CheckForAmiFwCapsuleFile(const CEfiFwFile& file);

    bool Exists_ImageInfoFfs() const { return m_ImageInfo.m_p != nullptr; }
    bool Exists_BiosDependencyFfs() const { return m_BiosDependency.m_p != nullptr; }
    bool Exists_SecureFlashUpdateControlFfs() const { return m_SecureFlashUpdateControl.m_p != nullptr; }
    bool HasVolumeOfType(E_VOLUME_TYPE type) const;
    const CEfiFwVolume* GetVolumeOfType(E_VOLUME_TYPE type) const;
    static const char* VolumeType2Str(E_VOLUME_TYPE type);
    bool CapsuleFlagsGet(uint32_t& ulCapsuleFlags) const;
    UINT8 GetQltFvType(UINT32 FvStartAddress, UINT32 FvSize) const;
    const char* GetMeFirmwareVersion(CString& cs) const { return cs; }

    EFI_STATUS InitNewVolumeByWellknownInternalVolume(E_VOLUME_TYPE type, CEfiFwVolume& newVolume) const;
    static bool CheckFile(const FILE_DESCRIPTION& fd, E_VOLUME_TYPE type);
    EFI_STATUS CopyWellKnownFilesToNewVolume(E_VOLUME_TYPE type, CEfiFwVolume& newVolume) const;
    EFI_STATUS CopyFilesToNewVolume(E_VOLUME_TYPE type, CEfiFwVolume& newVolume, std::vector<CEfiGuid>& names,
                                    std::vector<unsigned char>& required, std::vector<unsigned char>& forbidden) const;
    EFI_STATUS CalculateImageInfoCrc32(CUefiFile& image);

    // Identity of the analysed image.
    void BiosIdGet(UEFI_BIOS_ID& id) const;
    uint32_t BoardIdGet() const;
    uint32_t BoardVariantIdGet() const;
    void MinBiosIdGet(UEFI_BIOS_ID& id) const;
    void UpdateModeGet(uint32_t& mode) const;
    const char* BiosCopyrightManufacturerGet() const { return m_SignOn.CopyrightManufacturerGet(); }
    const char* GetBiosAndSysInfoAsText(CString& cs) const;
    static const char* SysInfo2Str(CString& cs, uint32_t dwSysInfo, uint32_t dwSecond);
    const char* SysInfo2Str(CString& cs) const;
    const char* FormatBoardAndVariant(CString& cs) const;
    const char* FormatBoard(CString& cs) const;
    const char* FormatBios(CString& cs) const;
    static const char* OmfFileNameMake(CString& cs, const char* prefix, uint32_t dwSysInfo, const char* suffix);
    const char* OmfFileNameMake2(CString& cs, const char* prefix, uint32_t unused, const char* suffix) const;
    int BiosCompare(const UEFI_BIOS_ID& installed, bool fCheckMin, bool fCheckMax, bool fCheckExclusion) const;

    void cleanup();

    CSignOnRecord m_SignOn;
    FILE_DESCRIPTION m_fdSignOn, m_fdImageInfo, m_fdBoardInfo, m_fdVolumeInfo, m_fdSecureFlashUpdateControl,
        m_fdBiosDependency, m_fdBiosDependency2, m_fdAmiFwCapsule;
    const CEfiFwVolume* m_pControlVolume;
    const CEfiFwVolume* m_pMainVolume;
    const CEfiFwVolume* m_pVolume;
    CEfiImageInfoFfs m_ImageInfo;
    CEfiBoardInfoFfs m_BoardInfo;
    CEfiVolumeInfoFfsList m_arVolumeInfo;
    CEfiBiosDependencyFfs m_BiosDependency;
    CEfiBiosDependencyFfs m_BiosDependency2;
    CEfiSecureFlashUpdateControlFfs m_SecureFlashUpdateControl;
    CEfiStructT<CAPSULE_SHORT_HEADER> m_CapsuleHeader;  // the firmware-capsule header

private:
    void ClearDescriptions();
    // Runs the chain on one file; true when a check took it.
    bool RunChain(const CEfiFwFile& file, bool fFull, E_VOLUME_TYPE kind);
    uint16_t CreatorGet() const;
    int m_nControlFileRows;
};
