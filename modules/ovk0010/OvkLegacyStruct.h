/* The structures of the OVK_ entry points of ovk0010 in their old 32-bit
 * layouts: little-endian, packed, a text offset counted from the start of the
 * structure. Plain C as well, for C hosts; in C++ the names live in namespace
 * ovk_legacy, beside the newer layouts of the same names. */
#ifndef OVK_LEGACY_STRUCT_H
#define OVK_LEGACY_STRUCT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define OVK_LEGACY_ASSERT(c, m) static_assert(c, m)
namespace ovk_legacy {
#else
#define OVK_LEGACY_ASSERT(c, m) _Static_assert(c, m)
#endif

#pragma pack(push, 1)

/* Read by OVK_Install; texts from offset 28. */
typedef struct tagZqInstallInfo {
    uint32_t ulSize;
    uint32_t dwVersion;
    uint16_t fFirstInstall; /* written 0 by every install */
    uint16_t fEventlog;
    uint8_t aucReserved[4];
    uint32_t ulOfsProfile;
    uint32_t ulOfsInstDir;
    uint32_t ulOfsEventLog; /* an empty path switches the event log off */
} ZQ_INSTALL_INFO;

/* Written by OVK_GetModuleInfo, layout version 130; texts from offset 52. */
typedef struct tagZqOemInfo {
    uint32_t ulSize;
    uint32_t dwVersion;
    uint16_t fBiosUpdate;
    uint16_t fBiosShutdownForUpdate;
    uint16_t fBiosBackup;
    uint16_t fBiosRebootForBackup;
    uint16_t fNvramUpdate;
    uint16_t fNvramBackup;
    uint16_t fNvramRebootForBackup;
    uint16_t fMCodeUpdate;
    uint32_t nLanguages;
    uint32_t ulOfsLanguages;
    uint32_t ulOfsBiosInfo;
    uint32_t ulOfsBiosFlashed;
    uint32_t ulOfsSystemInfo;
    uint32_t ulOfsPackingLib; /* not written */
    uint32_t ulOfsReserved;   /* not written */
} ZQ_OEM_INFO;

/* OVK_DoBiosUpdate (tagZqUpdateInfo) and OVK_DoMicrocodeUpdate (tagZqMicroInfo). */
typedef struct tagZqUpdateInfo {
    uint32_t ulSize;
    uint32_t dwVersion;
    int32_t iSeq;
    uint32_t NextFileLoc;
    uint32_t ulProgress;
    uint32_t ulOfsSource; /* read on the first call; always rewritten as 40 */
    uint32_t ulOfsNextFile;
    uint32_t ulOfsPartInfo;
    uint32_t ulOfsStatusInfo;
    uint32_t ulDuration; /* not touched */
} ZQ_UPDATE_INFO;
typedef ZQ_UPDATE_INFO ZQ_MICRO_INFO;

/* OVK_DoNvramUpdate: the fields of ZQ_UPDATE_INFO with the duration moved. */
typedef struct tagZqNvramInfo {
    uint32_t ulSize;
    uint32_t dwVersion;
    int32_t iSeq;
    uint32_t NextFileLoc;
    uint32_t ulProgress;
    uint32_t ulDuration;
    uint32_t ulOfsSource;
    uint32_t ulOfsNextFile;
    uint32_t ulOfsPartInfo;
    uint32_t ulOfsStatusInfo;
} ZQ_NVRAM_INFO;

/* OVK_DoBiosBackup. */
typedef struct tagZqBackInfo {
    uint32_t ulSize;
    uint32_t dwVersion;
    int32_t iSeq;
    uint32_t ulProgress;
    uint32_t ulDuration;
    uint32_t ulOfsDestFolder;
    uint32_t ulOfsDestName;
    uint32_t ulOfsPartInfo;
    uint32_t ulOfsStatusInfo;
} ZQ_BACK_INFO;

/* Written by OVK_CheckBupInfo; texts from offset 52. */
typedef struct tagZqBupInfo {
    uint32_t ulSize;
    uint32_t dwVersion;
    int32_t iUsability;
    int32_t iConsistency;
    uint16_t fBiosUpdate;
    uint16_t fMCodeUpdate;
    uint16_t fCmosUpdate;
    uint16_t afReserved[3];
    uint32_t aulPowerState[4];
    uint32_t ulOfsBiosId;
    uint32_t ulOfsSystemId;
} ZQ_BUP_INFO;

#pragma pack(pop)

OVK_LEGACY_ASSERT(sizeof(ZQ_INSTALL_INFO) == 28, "install information");
OVK_LEGACY_ASSERT(offsetof(ZQ_INSTALL_INFO, fEventlog) == 10, "install information");
OVK_LEGACY_ASSERT(offsetof(ZQ_INSTALL_INFO, ulOfsProfile) == 16, "install information");
OVK_LEGACY_ASSERT(offsetof(ZQ_INSTALL_INFO, ulOfsEventLog) == 24, "install information");
OVK_LEGACY_ASSERT(sizeof(ZQ_OEM_INFO) == 52, "module information");
OVK_LEGACY_ASSERT(offsetof(ZQ_OEM_INFO, nLanguages) == 24, "module information");
OVK_LEGACY_ASSERT(offsetof(ZQ_OEM_INFO, ulOfsSystemInfo) == 40, "module information");
OVK_LEGACY_ASSERT(sizeof(ZQ_UPDATE_INFO) == 40, "update information");
OVK_LEGACY_ASSERT(offsetof(ZQ_UPDATE_INFO, ulOfsSource) == 20, "update information");
OVK_LEGACY_ASSERT(offsetof(ZQ_UPDATE_INFO, ulDuration) == 36, "update information");
OVK_LEGACY_ASSERT(sizeof(ZQ_NVRAM_INFO) == 40, "NVRAM information");
OVK_LEGACY_ASSERT(offsetof(ZQ_NVRAM_INFO, ulOfsSource) == 24, "NVRAM information");
OVK_LEGACY_ASSERT(offsetof(ZQ_NVRAM_INFO, ulOfsStatusInfo) == 36, "NVRAM information");
OVK_LEGACY_ASSERT(sizeof(ZQ_BACK_INFO) == 36, "backup information");
OVK_LEGACY_ASSERT(offsetof(ZQ_BACK_INFO, ulOfsDestFolder) == 20, "backup information");
OVK_LEGACY_ASSERT(offsetof(ZQ_BACK_INFO, ulOfsStatusInfo) == 32, "backup information");
OVK_LEGACY_ASSERT(sizeof(ZQ_BUP_INFO) == 52, "check result");
OVK_LEGACY_ASSERT(offsetof(ZQ_BUP_INFO, fBiosUpdate) == 16, "check result");
OVK_LEGACY_ASSERT(offsetof(ZQ_BUP_INFO, aulPowerState) == 28, "check result");
OVK_LEGACY_ASSERT(offsetof(ZQ_BUP_INFO, ulOfsBiosId) == 44, "check result");

enum {
    ZQ_OEM_INFO_VERSION = 130,
    ZQ_UPDATE_TEXTS_AT = 40,
    ZQ_OEM_TEXTS_AT = 52,
    ZQ_BUP_TEXTS_AT = 52,
    /* Size-query answers. */
    ZQ_UPDATE_TEXT_ROOM = 511,
    ZQ_BACK_QUERY_MIN = 4387,
    ZQ_BACK_TEXT_ROOM = 256,
    ZQ_BUP_TEXT_ROOM = 200
};

/* NextFileLoc bits. */
enum {
    ZQ_NEXT_FILE_CUR_BUP = 0x01,
    ZQ_NEXT_FILE_CUR_DIR = 0x02,
    ZQ_NEXT_FILE_COMMON_BUP = 0x04,
    ZQ_NEXT_FILE_NEWEST = 0x08,
    ZQ_NEXT_FILE_PREPARE_LOCALLY = 0x10,
    ZQ_NEXT_FILE_IGNORE_CASE = 0x20,
    ZQ_NEXT_FILE_ONE = ZQ_NEXT_FILE_IGNORE_CASE | ZQ_NEXT_FILE_CUR_BUP, /* 33 */
    ZQ_NEXT_FILE_ANY = ZQ_NEXT_FILE_CUR_BUP | ZQ_NEXT_FILE_CUR_DIR | ZQ_NEXT_FILE_COMMON_BUP | ZQ_NEXT_FILE_NEWEST,
    ZQ_NEXT_FILE_ANY_NOCASE = ZQ_NEXT_FILE_ANY | ZQ_NEXT_FILE_IGNORE_CASE /* 47 */
};

/* The entry points besides Init, listed once: X(name, parameters, arguments).
 * Init answers a 16-bit BOOL, every other entry a status word. */
#define OVK_LEGACY_ENTRY_POINTS(X)                                                                                     \
    X(OVK_Install, (ZQ_INSTALL_INFO * pInfo, uint32_t * pulSize), (pInfo, pulSize))                                    \
    X(OVK_Uninstall, (void), ())                                                                                       \
    X(OVK_GetModuleInfo, (ZQ_OEM_INFO * pInfo, uint32_t * pulSize), (pInfo, pulSize))                                  \
    X(OVK_SelectLanguage, (const char* pszLanguage), (pszLanguage))                                                    \
    X(OVK_GetMessageText, (uint32_t dwId, char* pszBuffer), (dwId, pszBuffer))                                         \
    X(OVK_CheckBupInfo, (uint8_t * pData, uint32_t ulSzData, ZQ_BUP_INFO * pInfo, uint32_t * pulSize),                 \
      (pData, ulSzData, pInfo, pulSize))                                                                               \
    X(OVK_DoBiosUpdate, (ZQ_UPDATE_INFO * pInfo, uint32_t * pulSize, uint8_t * pData, uint32_t ulSzData),              \
      (pInfo, pulSize, pData, ulSzData))                                                                               \
    X(OVK_DoBiosBackup, (ZQ_BACK_INFO * pInfo, uint32_t * pulSize), (pInfo, pulSize))                                  \
    X(OVK_DoMicrocodeUpdate, (ZQ_MICRO_INFO * pInfo, uint32_t * pulSize, uint8_t * pData, uint32_t ulSzData),          \
      (pInfo, pulSize, pData, ulSzData))                                                                               \
    X(OVK_DoNvramUpdate, (ZQ_NVRAM_INFO * pInfo, uint32_t * pulSize, uint8_t * pData, uint32_t ulSzData),              \
      (pInfo, pulSize, pData, ulSzData))

typedef uint16_t (*PFN_OVK_LEGACY_Init)(void);
#define OVK_LEGACY_TYPEDEF(name, params, args) typedef uint32_t(*PFN_OVK_LEGACY_##name) params;
OVK_LEGACY_ENTRY_POINTS(OVK_LEGACY_TYPEDEF)
#undef OVK_LEGACY_TYPEDEF

#ifdef __cplusplus
}  // namespace ovk_legacy
#endif
#undef OVK_LEGACY_ASSERT

#endif /* OVK_LEGACY_STRUCT_H */
