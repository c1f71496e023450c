// Capsule files and capsule-on-disk activation: the 32-byte capsule header,
// the file store on the EFI system partition, and the EFI variable steps that
// make the firmware apply the capsule at the next boot.
#pragma once

#include <vector>

#include "CEfiGuid.h"
#include "CStoreObj.h"

#pragma pack(push, 1)
typedef struct _tagCapsuleShortHeader {
    EFI_GUID CapsuleGuid;
    uint32_t HeaderSize;
    uint32_t Flags;
    uint32_t CapsuleImageSize;
    uint32_t SequenceNumber;
} CAPSULE_SHORT_HEADER;
#pragma pack(pop)

static_assert(sizeof(_tagCapsuleShortHeader) == 32, "capsule header");
static_assert(offsetof(_tagCapsuleShortHeader, CapsuleImageSize) == 24, "CapsuleImageSize");

class CEfiCapsuleFile : public CEfiStructT<_tagCapsuleShortHeader> {
public:
    CEfiCapsuleFile() = default;
    // A view on 32 header bytes that live elsewhere.
    explicit CEfiCapsuleFile(_tagCapsuleShortHeader* header) { _s_attach(header, 0); }

    const char* ToString(CString& out) const override;

    static bool StoreFileHeaderTo(const EFI_GUID& guidFirmwareClass, uint32_t payloadSize, uint32_t ulCapsuleFlags,
                                  CStoreObjMem& output);
    static bool TransferFileWithHeaderTo(const EFI_GUID& guidFirmwareClass, uint32_t ulCapsuleFlags,
                                         PCTSTR szInputPath, CStoreObjMem& somOutput);
};

enum E_VOL_ACCESS_RESULT {
    eSuccess = 0,
    eNotImplementedYet = 1,
    eNoFreeDriveLetter = 2,
    eDriveLetterAlreadyInUse = 3,
    eGeneralError = 4,
    eMemoryAllocationError = 5,
    eCantFindAnyVolume = 6,
    eFileAlreadyExists = 7,
    eNoDriveLetter = 8,
    eWmiError = 9,
};

// The EFI system partition mounted at "/boot/efi".
class CEfiVolumeAccessLinux {
public:
    static const char* const ESP_PATH;

    CEfiVolumeAccessLinux() = default;
    virtual ~CEfiVolumeAccessLinux() = default;

    // True only when "/boot/efi" is a mount point of its own.
    bool IsMapped();
    // The sub path stays below "/boot/efi": no absolute path, no "..", no
    // symbolic link followed; the file appears whole or not at all.
    E_VOL_ACCESS_RESULT Store(CStoreObjMem& somInput, PCTSTR szEfiFileSubPath, bool failIfExist);
    static const char* VolAccessResult2Str(E_VOL_ACCESS_RESULT result);
};

class CFirmwareEnvironmentVariable {
public:
    // Sets bit 2 of OsIndications (the other bits kept) and BootNext to
    // BootCurrent; a failure after OsIndications was written puts it back.
    static bool EnableCapsuleOnDisk();
    // What arms the next boot now: BootNext (its value) and the capsule
    // delivery bit of OsIndications; an absent variable counts as not set.
    // False when a variable cannot be read.
    static bool NextBootArmingGet(bool& fBootNext, uint16_t& usBootNext, bool& fCapsuleDelivery);
    static bool GetBootOrder(std::vector<unsigned short>& order, std::vector<CString>& names);
};
