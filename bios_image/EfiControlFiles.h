// The maker's control files of a UEFI BIOS image: their names and GUIDs, the
// structures they carry, typed holders, text forms and the builders of the
// volume-information and exchange-control files.
#pragma once

#include <cstdint>
#include <vector>

#include "CEfiFwFile.h"
#include "CEfiGuid.h"
#include "EfiTime.h"
#include "UefiBiosId.h"

struct FILE_NAME_2_GUID {
    const char* pszName;
    EFI_GUID guid;
};

enum {
    FN_SIGNON = 0,
    FN_SIGNON2,
    FN_IMAGEINFO,
    FN_BOARDINFO,
    FN_BIOSDEPENDENCY,
    FN_BIOSDEPENDENCY2,
    FN_FEATUREDEPENDENCY,
    FN_UPDATECONTROL,
    FN_PRESERVECONTROL,
    FN_EXCHANGECONTROL,
    FN_UPDATETEXT,
    FN_MANUFACTUREDATA,
    FN_FILEVERSION,
    FN_VOLUMEINFO,
    FN_SECUREFLASHUPDATECONTROL,
    FN_AMIFWCAPSULE,
    FN_COUNT
};

extern const FILE_NAME_2_GUID FileName2GuidMap[FN_COUNT];

// Row of the table whose GUID is name; -1 when none.
int FileName2GuidRow(const EFI_GUID& name);

#pragma pack(push, 1)
typedef struct {
    UEFI_BIOS_ID BiosId;
    UINT32 FeatureId;
    UINT32 Reserved;
    UINT32 BuildDate;
    UINT32 BuildTime;
    UINT32 VendorCreator;
    UINT32 ImageType;
    UINT16 CryptoAlgorithm;
    UINT8 CryptoChecksum[8];
} EFI_IMAGE_INFO_FFS;

typedef struct {
    UINT32 BoardId;
    UINT8 BoardSubfunctionId;
    UINT8 BoardFunctionId;
    UINT16 Reserved;
    UINT32 SupportedBoardWGS;
    UINT32 SupportedBoardGS;
    UINT32 SupportedSystem;
} EFI_BOARD_INFO_FFS;

typedef struct {
    UEFI_BIOS_ID MinBiosId;
    UEFI_BIOS_ID MaxBiosId;
    EFI_BIOS_DEPENDENCY_ITEM_FFS Exclusion[1];
} EFI_BIOS_DEPENDENCY_FFS;

typedef struct {
    UINT32 MinBiosFeatureId;
    UINT32 MaxBiosFeatureId;
} EFI_FEATURE_DEPENDENCY_FFS;

typedef struct {
    UINT32 ExclusionBiosFeatureId;
} EFI_FEATURE_DEPENDENCY_ITEM_FFS;

typedef struct {
    UINT8 UpdateCompletionFlag;
    UINT8 Reserved[3];
} EFI_UPDATE_CONTROL_FFS;

typedef struct {
    UINT32 StartAddress;
    UINT32 Size;
    UINT32 FlashUpdateAllowed;
} EFI_UPDATE_CONTROL_ITEM_FFS;

typedef struct {
    EFI_GUID Volume;
    EFI_GUID File;
} EFI_PRESERVE_CONTROL_FFS;

typedef struct {
    EFI_GUID FF;
    EFI_GUID FvName;
    UINT32 MaxFFVersion;
    UINT32 MinFFVersion;
    UINT32 ExtendedGuidDefSize;
} EFI_EXCHANGE_CONTROL_FFS;

typedef struct {
    UINT32 StartAddress;
    UINT32 Size;
    UINT16 Type;
} EFI_VOLUME_INFO_FFS;

typedef struct {
    UINT32 IntendedUpdateMode;
} EFI_SECUREFLASH_UPDATECONTROL_FFS;

typedef struct {
    UINT8 TextId;
    UINT8 LanguageCode;
    UINT16 Length;
} EFI_UPDATE_TEXT_FFS;
#pragma pack(pop)

static_assert(sizeof(EFI_IMAGE_INFO_FFS) == 42, "image information");
static_assert(sizeof(EFI_BOARD_INFO_FFS) == 20, "board information");
static_assert(sizeof(EFI_BIOS_DEPENDENCY_FFS) == 24, "BIOS dependency");
static_assert(sizeof(EFI_EXCHANGE_CONTROL_FFS) == 44, "exchange control");
static_assert(sizeof(EFI_VOLUME_INFO_FFS) == 10, "volume information");
static_assert(sizeof(EFI_PRESERVE_CONTROL_FFS) == 32, "preserve control");
static_assert(sizeof(EFI_UPDATE_CONTROL_ITEM_FFS) == 12, "update control item");

// "V%d.%d.%d.%d R%d.%d.%d" of bytes 0 to 6.
const char* BiosId2Str(const UEFI_BIOS_ID& id, CString& out);
// Bytes 0 to 6 as unsigned numbers, the first differing byte deciding: 1, 0, -1.
int BiosIdCompare(const UEFI_BIOS_ID& a, const UEFI_BIOS_ID& b);

// Holders: text forms of their own, destructor traced. Owning holders take a
// copy; the others refer to the given data.
#define ZQ_CTRL_HOLDER(Cls, S)                                         \
    class Cls : public CEfiStructT<S> {                                \
    public:                                                            \
        using CEfiStructT<S>::operator=;                               \
        Cls() = default;                                               \
        explicit Cls(const S* p);                                      \
        Cls(const void* data, size_t length);                          \
        Cls(const Cls& other) : CEfiStructT<S>() { *this = other; }   \
        Cls& operator=(const Cls& other)                               \
        {                                                              \
            if (this != &other) {                                      \
                if (!other.m_p)                                        \
                    s_cleanup();                                       \
                else                                                   \
                    s_alloc_n_copy(other);                             \
            }                                                          \
            return *this;                                              \
        }                                                              \
        ~Cls() override;                                               \
        const char* ToString(CString& out) const override;             \
        void CleanUp() { s_cleanup(); }

ZQ_CTRL_HOLDER(CEfiImageInfoFfs, EFI_IMAGE_INFO_FFS)
};
ZQ_CTRL_HOLDER(CEfiBoardInfoFfs, EFI_BOARD_INFO_FFS)
};
ZQ_CTRL_HOLDER(CEfiBiosDependencyFfs, EFI_BIOS_DEPENDENCY_FFS)
};
ZQ_CTRL_HOLDER(CEfiBiosDependencyItemFfs, EFI_BIOS_DEPENDENCY_ITEM_FFS)
};
ZQ_CTRL_HOLDER(CEfiFeatureDependencyFfs, EFI_FEATURE_DEPENDENCY_FFS)
};
ZQ_CTRL_HOLDER(CEfiFeatureDependencyItemFfs, EFI_FEATURE_DEPENDENCY_ITEM_FFS)
};
ZQ_CTRL_HOLDER(CEfiUpdateControlFfs, EFI_UPDATE_CONTROL_FFS)
    static const char* UpdateCompletionFlag2Str(UINT8 flag);
};
ZQ_CTRL_HOLDER(CEfiUpdateControlItemFfs, EFI_UPDATE_CONTROL_ITEM_FFS)
};
ZQ_CTRL_HOLDER(CEfiPreserveControlFfs, EFI_PRESERVE_CONTROL_FFS)
};
ZQ_CTRL_HOLDER(CEfiExchangeControlFfs, EFI_EXCHANGE_CONTROL_FFS)
    // An owned item with room for three alternative GUIDs (92 bytes).
    bool Create(const EFI_GUID& ff, const EFI_GUID* fvName, UINT32 maxVersion, UINT32 minVersion,
                const EFI_GUID* altA, const EFI_GUID* altB, const EFI_GUID* altC);
    // 44 + ExtendedGuidDefSize.
    size_t ItemSizeGet() const;
    // The item with its extension (at least the owned size).
    size_t SizeGet() const override;
};
ZQ_CTRL_HOLDER(CEfiSecureFlashUpdateControlFfs, EFI_SECUREFLASH_UPDATECONTROL_FFS)
    bool Create(UINT32 mode);
    static const char* Mode2Str(UINT32 mode);
};
ZQ_CTRL_HOLDER(CEfiUpdateTextFfs, EFI_UPDATE_TEXT_FFS)
    // 4 + 2 x Length.
    size_t SizeGet() const override;
    static const char* TextId2Str(UINT8 id);
    static const char* LanguageCode2Str(UINT8 code);
};

class CEfiVolumeInfoFfs : public CEfiStructT<EFI_VOLUME_INFO_FFS> {
public:
    using CEfiStructT<EFI_VOLUME_INFO_FFS>::operator=;
    CEfiVolumeInfoFfs() = default;
    CEfiVolumeInfoFfs(const EFI_VOLUME_INFO_FFS* p, bool fCopyData);
    CEfiVolumeInfoFfs(const CEfiVolumeInfoFfs& other);
    CEfiVolumeInfoFfs& operator=(const CEfiVolumeInfoFfs& other);
    ~CEfiVolumeInfoFfs() override;
    const char* ToString(CString& out) const override;
    bool Create(UINT32 startAddress, UINT32 size, UINT8 type);
    static const char* Type2Str(UINT16 type, CString& out);
};

class CEfiVolumeInfoFfsList : public std::vector<CEfiVolumeInfoFfs> {
public:
    void CleanUp() { clear(); }
};

#undef ZQ_CTRL_HOLDER

// A control file with the decoding text form.
class CEfiFwFileFfs : public CEfiFwFile {
public:
    CEfiFwFileFfs() = default;
    explicit CEfiFwFileFfs(const EFI_FVB_ATTRIBUTES_2& attributes) : CEfiFwFile(attributes) {}
    CEfiFwFileFfs(const CEfiFwFile& other) : CEfiFwFile(other) {}
    CEfiFwFileFfs& operator=(const CEfiFwFile& other)
    {
        CEfiFwFile::operator=(other);
        return *this;
    }
    const char* ToString(CString& out) const override;
    // The text of a file of the image model, as above.
    static const char* Decode(const CEfiFwFile& file, CString& out);
};

class CEfiFwVolumeInfoFfs : public CEfiFwFileFfs {
public:
    CEfiFwVolumeInfoFfs() = default;
    explicit CEfiFwVolumeInfoFfs(const EFI_FVB_ATTRIBUTES_2& attributes) : CEfiFwFileFfs(attributes) {}
    CEfiFwVolumeInfoFfs(const CEfiFwVolumeInfoFfs&) = delete;
    using CEfiFwFileFfs::operator=;
    ~CEfiFwVolumeInfoFfs() override { cleanup(); }
    bool Add(UINT32 startAddress, UINT32 size, UINT8 type);
    bool Rebuild() override;
    void cleanup() { m_arEntry.clear(); }
    void CleanUpList()
    {
        cleanup();
        BodyCleanUp();
    }
    std::vector<CEfiVolumeInfoFfs> m_arEntry;
};

class CEfiFwExchangeControlFfs : public CEfiFwFileFfs {
public:
    CEfiFwExchangeControlFfs() = default;
    explicit CEfiFwExchangeControlFfs(const EFI_FVB_ATTRIBUTES_2& attributes) : CEfiFwFileFfs(attributes) {}
    CEfiFwExchangeControlFfs(const CEfiFwExchangeControlFfs&) = delete;
    using CEfiFwFileFfs::operator=;
    ~CEfiFwExchangeControlFfs() override { cleanup(); }
    bool Add(const EFI_GUID& ff, const EFI_GUID* fvName, UINT32 maxVersion, UINT32 minVersion,
             const EFI_GUID* altA, const EFI_GUID* altB, const EFI_GUID* altC);
    // Items of the first RAW section's data, where Rebuild writes them; ends at
    // the first item that does not fit.
    bool Scan();
    bool Rebuild() override;
    void cleanup() { m_arItem.clear(); }
    std::vector<CEfiExchangeControlFfs> m_arItem;
};

class CEfiFwImageInfoFfs : public CEfiFwFileFfs {
public:
    CEfiFwImageInfoFfs() : m_pFile(nullptr) {}
    CEfiFwImageInfoFfs(const CEfiFwImageInfoFfs&) = delete;
    ~CEfiFwImageInfoFfs() override { cleanup(); }
    void Attach(CEfiFwFile* file)
    {
        cleanup();
        m_pFile = file;
    }
    CEfiFwFile* Detach()
    {
        CEfiFwFile* p = m_pFile;
        m_pFile = nullptr;
        return p;
    }
    void SetImageType(UCHAR type);
    void cleanup()
    {
        delete m_pFile;
        m_pFile = nullptr;
    }
    CEfiFwFile* m_pFile;
};
