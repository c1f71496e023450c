// OMF images (legacy BIOS, CMOS, NVRAM and module-transfer files): a 112-byte
// header, a body and a trailing checksum byte, optionally signed with a DES
// CBC-MAC; BIOS bodies may be stored packed. COmfBase owns the image buffer.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <vector>

#include "CString.h"
#include "WinTypes.h"

enum : uint8_t {
    OMF_RT_PLAIN = 0xB2,
    OMF_RT_FRESH = 0xB3,  // header built by HeaderInit
    OMF_RT_PACKED = 0xC1,
    OMF_RT_PACKED2 = 0xC2,  // a BIOS file type that cannot be unpacked
    OMF_RT_NVRAM = 0xD1,
    OMF_RT_TRANSFER = 0xD2,
    OMF_RT_TRANSFER32 = 0xD3,
};

enum : uint8_t {
    OMF_AREA_MAIN = 0x01,
    OMF_AREA_LPAR = 0x02,
    OMF_AREA_HPAR = 0x04,
    OMF_AREA_BOOT = 0x08,
    OMF_AREA_STANDARD_CMOS = 0x10,
    OMF_AREA_NVRAM_ACCESS = 0x20,
    OMF_AREA_RESERVED = 0x40,  // set in every NVRAM image
};

enum : uint8_t {
    OMF_NEXT_OMF = 0x01,
    OMF_NEXT_EXE = 0x02,
    OMF_NEXT_TRANSFER = 0x04,
};

// m_ulOmfError values of the load and import checks.
enum : uint32_t {
    OMF_OK = 0,
    OMF_ERR_OPEN = 2,
    OMF_ERR_IMPORT = 3,
    OMF_ERR_CHECKSUM = 4,
    OMF_ERR_CMOS_CHECKSUM = 5,
    OMF_ERR_MAC = 6,
    OMF_ERR_RECORD_TYPE = 7,
    OMF_ERR_HEADER = 8,
    OMF_ERR_UNPACK = 9,
    OMF_ERR_NOT_NVRAM = 10,
};

enum : uint32_t {
    OMF_HEADER_SIZE = 112,
    OMF_MAC_CURRENT = 0,
    OMF_MAC_LEGACY = 1,
    OMF_MAC_KEYS = 2,
    OMF_MAC_KEY_SIZE = 8,
    OMF_EXTENSION_SIZE = 40,
    OMF_PACK_MIN_RUN = 13,
    OMF_PACK_RECORD = 12,
    // Largest body a packed image may unpack to: legacy BIOS flash is mapped
    // in the 16 MiB window below 4 GiB, so no legacy image is larger.
    OMF_LOAD_LENGTH_MAX = 16u << 20,
};

#pragma pack(push, 1)
typedef struct tagOMFHeader {
    uint8_t record_type;
    uint32_t size;
    char file_timestamp[16];
    char update_areaname[16];
    uint8_t update_area;
    uint16_t update_start;
    uint16_t update_end;
    uint8_t SecInd;  // bits 0-2 AlgorithmId, bit 3 Mode
    uint8_t KeyIdx;
    uint8_t update_mode;     // low nibble mode, high nibble completion
    uint8_t file_indicator;  // low nibble BUS, high nibble BIOS kind
    uint32_t dwBoardId;
    uint8_t next_file;
    char next_filename[8];
    uint16_t update_block;
    uint8_t reserved;
    uint8_t gdt_descriptor[6];
    uint8_t idt_descriptor[6];
    uint16_t tss_selector;
    uint32_t AbsTxtLocation;
    uint32_t ReservedLocation1;
    uint32_t LastLocation;
    uint32_t NextPartition;
    uint32_t ReservedLocation2;
    uint8_t MacSignature[8];
    uint32_t load_address;
    uint32_t load_length;
} OMF_HEADER, *POMF_HEADER;

typedef struct tagBcpSys {
    char signature[6];  // "BCPSYS"
    uint8_t reserved[113];
    uint32_t ulFirstComponent;  // address of the first component header
} BCPSYS, *PBCPSYS;

typedef struct tagCompHeader {
    uint32_t ulNext;  // address of the next component header, 0 ends the chain
    uint8_t reserved1[3];
    uint8_t ucModuleIdLow;
    uint8_t ucModuleIdHigh;
    uint8_t ucType;  // 27 for a component header
    uint8_t reserved2[8];
    uint8_t ucId18;
    uint8_t aucSize[3];
    uint8_t ucId22;
    uint32_t ulRomFootprint;
} COMPHEADER, *PCOMPHEADER;

typedef union tagOMFModEntry {
    uint32_t ulVal;
    uint8_t b[4];  // b[1]: component byte 8, b[2]: byte 22, b[3]: byte 18
} OMF_MODENTRY;
#pragma pack(pop)

static_assert(sizeof(OMF_HEADER) == OMF_HEADER_SIZE, "OMF header layout");
static_assert(sizeof(COMPHEADER) == 27, "component header layout");

// The MAC key table. Entry 0 is the default key. Both entries are settings:
// keys "OmfMacKey0" and "OmfMacKey1" (16 hexadecimal digits) of section
// "Romstride" in romstride.conf; a missing key keeps the built-in value.
extern uint8_t g_bQbcLibMacKey[OMF_MAC_KEYS][OMF_MAC_KEY_SIZE];

class COmfBase {
public:
    static const char* const MAC_KEY_SECTION;
    static const char* const MAC_KEY_NAMES[OMF_MAC_KEYS];

    COmfBase();
    virtual ~COmfBase();
    COmfBase(const COmfBase&) = delete;
    COmfBase& operator=(const COmfBase&) = delete;

    virtual BOOL FileLoadNChk(PCSTR pszFilePath) = 0;

    void Init(unsigned int ulMacVariant);
    void CleanUp();
    void Invalidate();
    BOOL IsFileOK() const { return m_fChecked; }
    uint32_t OmfErrorGet() const { return m_ulOmfError; }
    BOOL MacSignatureOkGet() const { return m_fMacSignatureOk; }
    const char* BiosExtensionGet() const { return m_szBiosExtension; }

    tagOMFHeader* HeaderGet() { return m_pHeader; }
    uint8_t* BodyGet() { return m_pBody; }
    uint32_t BodySizeGet() const { return m_ulBody; }
    uint32_t DataSizeGet() const { return m_ulData; }
    uint8_t* DataInit(uint32_t size);
    uint8_t* DataGet(uint32_t size);
    uint8_t* BodyInit(uint32_t size);
    BOOL HeaderSet(POMF_HEADER pHeader, uint32_t size);
    BOOL IsDataValid(uint8_t* p, uint32_t len);
    // Takes over pData (malloc) when both arguments are given; else checks the buffer held.
    BOOL DataImport(char* pData, uint32_t ulDataSz);
    BOOL FileLoad(PCSTR pszFileName);
    // Writes header, body and checksum byte to path with the extension ".omf"
    // (".ocf" for 0xC1: the body packed). The file is replaced atomically.
    BOOL FileSaveAs(PCSTR pszFileName, uint8_t ucRecordType);

    void HeaderInit(uint32_t dwBoardId, uint32_t dwBiosId);
    void UpdateAreaNameMake(uint32_t v);
    uint32_t HeaderBiosDWGet();
    void NextFileRefAdd(uint8_t ucKind, PCSTR pszPath);
    CString NextFileNameGet();
    uint16_t UpdateSectorMask(uint16_t usAndMask, uint16_t usOrMask);
    time_t BuildTimeGet();
    void Header2Str(CString& csText);

    BOOL CheckSumOk();
    BOOL ChkSumFileRebuild();
    uint8_t ChkSumFileGet();
    BOOL ChkSumFileSet(uint8_t ucValue);
    uint8_t ChkSumBodyRebuild();
    uint8_t ChkSumBodyGet();
    BOOL BodyPack();
    BOOL BodyUnpack();
    BOOL MacSignatureMake(uint8_t* pbKey);
    BOOL MacSignatureOk(uint8_t* pbKey);
    BOOL MacSignatureGet(uint8_t* pbKey, uint8_t* pbMac);
    BOOL MacSignatureGetZq3Legacy(uint8_t* pbKey, uint8_t* pbMac);

    tagBcpSys* BcpSysHeaderGet();
    tagCompHeader* ModuleHeaderFind(uint16_t usModuleId);
    tagCompHeader* ModuleHeaderFind(OMF_MODENTRY ModuleId);
    uint32_t FindInBodyuint32_t(uint32_t ulPattern, uint32_t ulStart);
    BOOL UpdateAreaExclude(PCSTR pszPattern, short fIgnoreCase);
    BOOL CommonAreasOk();
    BOOL BiosExtensionFind();

    static void SysInfo2Str(uint32_t dwOmfBoardId, uint32_t dwOmfBiosId, CString& csText, char sep);
    static void OmfFileNameMake(PCSTR pszPrefix, uint32_t dwBoardId, PCSTR pszSuffix, CString& csName);
    void BiosAndSysInfoGetAsText(CString& csText);

    // Reads the MAC key settings from the profile (missing keys: built-in values).
    static BOOL MacKeysLoad(PCSTR pszProfile);
    // Key-table entry; the first use reads romstride.conf unless MacKeysLoad ran.
    static const uint8_t* MacKeyGet(unsigned nIdx);

    // Writes one packed run (a 12-byte record from 13 bytes on) at pos of pOut;
    // returns the new write position.
    static uint32_t BodyPackFinishSequence(uint8_t* pOut, uint32_t pos, uint32_t count, uint8_t value);

protected:
    // The checksum as stored, or, for a header of record type 0xB3, as
    // computed with 0xB2 (the form FileSaveAs(path, 0xB3) writes).
    BOOL CheckSumOkAsStoredOrPlain();
    BOOL MacSignatureOkAsStoredOrPlain();
    uint8_t SumHeaderAndBody();
    bool ChecksumBytePresent() const;
    // Body offset of a 32-bit address of the image, when count bytes there lie in the body.
    bool AddressToBody(uint32_t ulAddress, uint32_t ulCount, uint32_t& ulOffset) const;
    // The first header of the component chain of BCPSYS that fnMatch accepts.
    tagCompHeader* ComponentHeaderFind(const std::function<bool(const uint8_t*)>& fnMatch);
    bool PackTo(std::vector<uint8_t>& vOut) const;
    void PointersSet(uint32_t ulBody);
    void MacCompute(const uint8_t* pbKey, const uint8_t* pData, uint32_t ulSize, uint8_t* pbMac);
    static bool WriteFileAtomic(const CString& csPath, const uint8_t* pHeader, const uint8_t* pBody, uint32_t ulBody,
                                uint8_t ucChecksum);

    tagOMFHeader* m_pHeader;
    uint32_t m_ulHeader;
    uint8_t* m_pBody;
    uint32_t m_ulBody;
    uint8_t* m_pData = nullptr;
    uint32_t m_ulData;
    BOOL m_fChecked;
    char m_szBiosExtension[OMF_EXTENSION_SIZE];
    uint32_t m_ulMacVariant;
    uint32_t m_ulOmfError;
    BOOL m_fMacSignatureOk;
};
