/* The OVK_ struct module interface: the C structures that cross it, the
 * status words and the entry points. Plain C, so that C hosts include it too;
 * every field is 32 bits, little-endian, and the layouts are the same at -m32
 * and -m64.
 *
 * A structure is a fixed head followed by a text area. Offsets (ulOfs...) count
 * bytes from the start of the structure; a text is 8-bit and NUL-terminated.
 */
#ifndef OVK_STRUCT_H
#define OVK_STRUCT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define OVK_STATIC_ASSERT(cond, text) static_assert(cond, text)
#else
#define OVK_STATIC_ASSERT(cond, text) _Static_assert(cond, text)
#endif

/* Status word: 0 success; an error is 0xC0000000 | operation << 24 | reason << 16. */
#define OVK_STATUS_ERROR_BASE 0xC0000000u
#define OVK_STATUS_MAKE(op, reason) (OVK_STATUS_ERROR_BASE | ((uint32_t)(op) << 24) | ((uint32_t)(reason) << 16))
#define OVK_STATUS_FAILED(status) ((uint32_t)(status) >= OVK_STATUS_ERROR_BASE)
#define OVK_STATUS_OPERATION(status) (((uint32_t)(status) >> 24) & 0x3Fu)
#define OVK_STATUS_REASON(status) (((uint32_t)(status) >> 16) & 0xFFu)

enum E_OVK_OPERATION {
    OVK_OP_NONE = 0x00,
    OVK_OP_INSTALL = 0x01,
    OVK_OP_UNINSTALL = 0x02,
    OVK_OP_GET_MODULE_INFO = 0x03,
    OVK_OP_SELECT_LANGUAGE = 0x04,
    OVK_OP_CHECK_BUP_INFO = 0x05,
    OVK_OP_DO_BIOS_UPDATE = 0x06,
    OVK_OP_DO_BIOS_BACKUP = 0x07,
    OVK_OP_DO_MICROCODE_UPDATE = 0x08,
    OVK_OP_DO_NVRAM_UPDATE = 0x09,
    OVK_OP_GET_BIOS_SETTINGS = 0x0A,
    OVK_OP_DO_DETAIL_INFO = 0x0B,
    OVK_OP_LIST_BUP_INFO = 0x0C,
    OVK_OP_GET_GENERIC_MODULE_INFO = 0x0D
};

enum E_OVK_REASON {
    OVK_RSN_INVALID_PARAMETERS = 0x01,
    OVK_RSN_INTERNAL = 0x02,
    OVK_RSN_INSUFFICIENT_PRIVILEGES = 0x04,
    OVK_RSN_INVALID_FILE = 0x05,
    OVK_RSN_DEVICE_ACCESS_DENIED = 0x09,
    OVK_RSN_CONDITIONS_MISMATCH = 0x0A,
    OVK_RSN_NOT_IMPLEMENTED = 0x0B,
    OVK_RSN_TXT_ENABLED = 0x0D,
    OVK_RSN_BOARD_NOT_SUPPORTED = 0x80,
    OVK_RSN_OS_NOT_SUPPORTED = 0x81,
    OVK_RSN_BIOS_VERSION_MISMATCH = 0x84
};

/* iSeq of the step-wise operations. */
#define OVK_SEQ_START 0
#define OVK_SEQ_FINISHED 10000
#define OVK_SEQ_CALLER_FIRST 10001
#define OVK_SEQ_CALLER_LAST 10010
#define OVK_SEQ_FAILED (-10000)

/* Structure versions of this generation. */
#define OVK_VERSION_INSTALL 170
#define OVK_VERSION_OEMINFO 170
#define OVK_VERSION_OEMINFO_MIN 100
#define OVK_VERSION_OEMSETTINGS 100
#define OVK_VERSION_BUPINFO 160
#define OVK_VERSION_OPERATION 220

#pragma pack(push, 1)

/* Install: 36-byte head; read by the module, never written back. */
typedef struct tagZqInstallInfo {
    uint32_t ulSize;
    uint32_t dwVersion;
    uint32_t fForceReboot;
    uint32_t fEventLog;
    uint32_t aulReserved[2];
    uint32_t ulOfsOemProfile;
    uint32_t ulOfsInstDir;
    uint32_t ulOfsEventLogFile;
} OVKINSTALLINFO, *POVKINSTALLINFO;

/* Module information: the same 120-byte head in every version 100 to 170; the
 * version tells which texts and flags are carried. */
typedef struct tagZqOemInfo {
    uint32_t ulSize;
    uint32_t dwVersion;
    uint32_t fBiosUpdate;
    uint32_t fBiosShutdownForUpdate;
    uint32_t fBiosBackup;
    uint32_t fBiosRebootForBackup;
    uint32_t fNvramUpdate;
    uint32_t fNvramBackup;
    uint32_t fNvramRebootForBackup;
    uint32_t fMCodeUpdate;
    uint32_t fProgressInfo;
    uint32_t fDetailInfo;
    uint32_t fSmartCardProtection;  /* read from version 160 */
    uint32_t fListBupInfo;          /* read from version 160 */
    uint32_t fGetGenericModuleInfo; /* read from version 170 */
    uint32_t nLanguages;
    uint32_t ulOfsLanguages;
    uint32_t ulOfsBiosInfo;
    uint32_t ulOfsBiosFlashed;
    uint32_t ulOfsSystemInfo;
    uint32_t ulOfsPackingLib;
    uint32_t ulOfsMeFirmwareVersion;    /* 130 */
    uint32_t ulOfsSignOnInfo;           /* 140 */
    uint32_t ulOfsBiosInterfaceVersion; /* 140 */
    uint32_t ulOfsCpuId;                /* 140 */
    uint32_t ulOfsStepping;             /* 140 */
    uint32_t ulOfsMicrocodePatch;       /* 140 */
    uint32_t ulOfsCodeName;             /* 150 */
    uint32_t ulOfsBiosID;               /* 150 */
    uint32_t ulOfsBuildDate;            /* 150 */
} OVKOEMINFO_170, *POVKOEMINFO_170, OVKOEMINFO, *POVKOEMINFO;
typedef OVKOEMINFO_170 OVKOEMINFO_100;
typedef OVKOEMINFO_170 OVKOEMINFO_130;
typedef OVKOEMINFO_170 OVKOEMINFO_140;
typedef OVKOEMINFO_170 OVKOEMINFO_150;
typedef OVKOEMINFO_170 OVKOEMINFO_160;

/* BIOS settings: 28 bytes, no texts, answer only; values of eOemSetting. */
typedef struct tagOvkOemSettings {
    uint32_t ulSize;
    uint32_t dwVersion;
    int32_t BiosReadLocked;
    int32_t BiosWriteLocked;
    int32_t NvramReadLocked;
    int32_t NvramWriteLocked;
    int32_t SmartCardProtection;
} OVKOEMSETTINGS, *POVKOEMSETTINGS;

#define OVK_BUPINFO_SIZE 268
#define OVK_BUPINFO_HEAD_SIZE 68

/* Package check: always 268 bytes, the two texts in the area behind the head. */
typedef struct tagZqBupInfo {
    uint32_t ulSize;
    uint32_t dwVersion;
    int32_t ulUsability;   /* e_usability */
    int32_t ulConsistency; /* e_consistency */
    uint32_t fBiosUpdate;
    uint32_t fMCodeUpdate;
    uint32_t fNvramUpdate;
    uint32_t fReserved3;
    uint32_t fReserved4;
    uint32_t fReserved5;
    uint32_t fNvramSetVariablesV2;
    int32_t ulPowerState1; /* e_powerstates */
    int32_t ulPowerState2;
    int32_t ulPowerState3;
    int32_t ulPowerState4;
    uint32_t ulOfsBiosInfo;
    uint32_t ulOfsSystemInfo;
    char szTextArea[OVK_BUPINFO_SIZE - OVK_BUPINFO_HEAD_SIZE];
} OVKBUPINFO, *POVKBUPINFO;

/* The operation head of layout 220, shared by update, microcode, NVRAM and
 * detail information. Versions before 210 have the same fields up to offset
 * 39 (ulDuration from 110); their texts also start at 48. */
#define OVK_OPERATION_HEAD_110                                                                                         \
    uint32_t ulSize;                                                                                                   \
    uint32_t dwVersion;                                                                                                \
    int32_t iSeq;                                                                                                      \
    uint32_t NextFileLoc;                                                                                              \
    uint32_t ulProgress;                                                                                               \
    uint32_t ulOfsSourcePath;                                                                                          \
    uint32_t ulOfsNextFile;                                                                                            \
    uint32_t ulOfsPartInfo;                                                                                            \
    uint32_t ulOfsStatusInfo;                                                                                          \
    uint32_t ulDuration;
#define OVK_OPERATION_HEAD_220                                                                                         \
    OVK_OPERATION_HEAD_110                                                                                             \
    uint32_t ulOfsParameters;                                                                                          \
    uint32_t ulOfsFeedback;

typedef struct tagZqUpdateInfo110 {
    OVK_OPERATION_HEAD_110
} OVKUPDATEINFO110, *POVKUPDATEINFO110;
typedef struct tagZqUpdateInfo210 {
    OVK_OPERATION_HEAD_110
    uint32_t ulOfsParameters;
} OVKUPDATEINFO210, *POVKUPDATEINFO210;
typedef struct tagZqUpdateInfo220 {
    OVK_OPERATION_HEAD_220
} OVKUPDATEINFO, *POVKUPDATEINFO, OVKUPDATEINFO220, *POVKUPDATEINFO220;
typedef struct tagZqMicroInfo_220 {
    OVK_OPERATION_HEAD_220
} OVKMICROINFO, *POVKMICROINFO;
typedef struct tagZqNvramInfo_220 {
    OVK_OPERATION_HEAD_220
} OVKNVRAMINFO, *POVKNVRAMINFO;
typedef struct tagZqDetailInfo_220 {
    OVK_OPERATION_HEAD_220
} OVKDETAILINFO, *POVKDETAILINFO;

/* Backup: 44-byte head; versions before 210 end their fields at offset 35. */
#define OVK_BACKUP_HEAD_110                                                                                            \
    uint32_t ulSize;                                                                                                   \
    uint32_t dwVersion;                                                                                                \
    int32_t iSeq;                                                                                                      \
    uint32_t ulProgress;                                                                                               \
    uint32_t ulOfsDestPath;                                                                                            \
    uint32_t ulOfsDestName;                                                                                            \
    uint32_t ulOfsPartInfo;                                                                                            \
    uint32_t ulOfsStatusInfo;                                                                                          \
    uint32_t ulDuration;

typedef struct tagZqBackInfo_110 {
    OVK_BACKUP_HEAD_110
} OVKBACKINFO_110, *POVKBACKINFO_110;
typedef struct tagZqBackInfo_210 {
    OVK_BACKUP_HEAD_110
    uint32_t ulOfsParameters;
} OVKBACKINFO_210, *POVKBACKINFO_210;
typedef struct tagZqBackInfo_220 {
    OVK_BACKUP_HEAD_110
    uint32_t ulOfsParameters;
    uint32_t ulOfsFeedback;
} OVKBACKINFO, *POVKBACKINFO;

/* Package list: 56-byte head; the four texts, the item block, then
 * csParameters and csFeedback. */
typedef struct tagZqListBupInfo_220 {
    uint32_t ulSize;
    uint32_t dwVersion;
    int32_t iSeq;
    uint32_t NextFileLoc;
    uint32_t ulProgress;
    uint32_t ulOfsSourcePath;
    uint32_t ulOfsNextFile;
    uint32_t ulOfsPartInfo;
    uint32_t ulOfsStatusInfo;
    uint32_t ulDuration;
    uint32_t ulItems;
    uint32_t ulOfsItems;
    uint32_t ulOfsParameters; /* 210 */
    uint32_t ulOfsFeedback;   /* 220 */
} OVKLISTBUPINFO, *POVKLISTBUPINFO;

/* Generic information: 60-byte head; the four texts, csParameters, csFeedback,
 * then the item block. */
typedef struct tagZqGenericOemInfo_220 {
    uint32_t ulSize;
    uint32_t dwVersion;
    int32_t iSeq;
    uint32_t NextFileLoc;
    uint32_t ulProgress;
    uint32_t ulDuration;
    uint32_t ulCheckParametersOnly;
    uint32_t ulOfsSourcePath;
    uint32_t ulOfsNextFile;
    uint32_t ulOfsPartInfo;
    uint32_t ulOfsStatusInfo;
    uint32_t ulItems;
    uint32_t ulOfsItems;
    uint32_t ulOfsParameters;
    uint32_t ulOfsFeedback; /* 220 */
} OVKGETGENERICMODULEINFO, *POVKGETGENERICMODULEINFO;

/* Item block of the package list and the generic information: per item the
 * key and its NUL, the value and its NUL; one more NUL after the last item. */

#pragma pack(pop)

OVK_STATIC_ASSERT(sizeof(OVKINSTALLINFO) == 36, "install head");
OVK_STATIC_ASSERT(offsetof(OVKINSTALLINFO, ulOfsOemProfile) == 24, "install texts");
OVK_STATIC_ASSERT(sizeof(OVKOEMINFO_170) == 120, "module information head");
OVK_STATIC_ASSERT(offsetof(OVKOEMINFO_170, fDetailInfo) == 44, "module information flags");
OVK_STATIC_ASSERT(offsetof(OVKOEMINFO_170, nLanguages) == 60, "module information languages");
OVK_STATIC_ASSERT(offsetof(OVKOEMINFO_170, ulOfsLanguages) == 64, "module information texts");
OVK_STATIC_ASSERT(offsetof(OVKOEMINFO_170, ulOfsMeFirmwareVersion) == 84, "module information 130");
OVK_STATIC_ASSERT(offsetof(OVKOEMINFO_170, ulOfsSignOnInfo) == 88, "module information 140");
OVK_STATIC_ASSERT(offsetof(OVKOEMINFO_170, ulOfsCodeName) == 108, "module information 150");
OVK_STATIC_ASSERT(offsetof(OVKOEMINFO_170, ulOfsBuildDate) == 116, "module information 150");
OVK_STATIC_ASSERT(sizeof(OVKOEMSETTINGS) == 28, "BIOS settings");
OVK_STATIC_ASSERT(sizeof(OVKBUPINFO) == OVK_BUPINFO_SIZE, "package check");
OVK_STATIC_ASSERT(offsetof(OVKBUPINFO, ulPowerState1) == 44, "package check power states");
OVK_STATIC_ASSERT(offsetof(OVKBUPINFO, ulOfsBiosInfo) == 60, "package check texts");
OVK_STATIC_ASSERT(offsetof(OVKBUPINFO, szTextArea) == OVK_BUPINFO_HEAD_SIZE, "package check head");
OVK_STATIC_ASSERT(sizeof(OVKUPDATEINFO110) == 40, "operation head 110");
OVK_STATIC_ASSERT(sizeof(OVKUPDATEINFO210) == 44, "operation head 210");
OVK_STATIC_ASSERT(sizeof(OVKUPDATEINFO) == 48, "operation head 220");
OVK_STATIC_ASSERT(offsetof(OVKUPDATEINFO, ulOfsSourcePath) == 20, "operation texts");
OVK_STATIC_ASSERT(offsetof(OVKUPDATEINFO, ulDuration) == 36, "operation duration");
OVK_STATIC_ASSERT(offsetof(OVKUPDATEINFO, ulOfsFeedback) == 44, "operation feedback");
OVK_STATIC_ASSERT(sizeof(OVKMICROINFO) == 48 && sizeof(OVKNVRAMINFO) == 48 && sizeof(OVKDETAILINFO) == 48,
                  "operation heads");
OVK_STATIC_ASSERT(sizeof(OVKBACKINFO_110) == 36, "backup head 110");
OVK_STATIC_ASSERT(sizeof(OVKBACKINFO_210) == 40, "backup head 210");
OVK_STATIC_ASSERT(sizeof(OVKBACKINFO) == 44, "backup head");
OVK_STATIC_ASSERT(offsetof(OVKBACKINFO, ulOfsDestPath) == 16, "backup texts");
OVK_STATIC_ASSERT(offsetof(OVKBACKINFO, ulOfsFeedback) == 40, "backup feedback");
OVK_STATIC_ASSERT(sizeof(OVKLISTBUPINFO) == 56, "package list head");
OVK_STATIC_ASSERT(offsetof(OVKLISTBUPINFO, ulItems) == 40, "package list items");
OVK_STATIC_ASSERT(offsetof(OVKLISTBUPINFO, ulOfsFeedback) == 52, "package list feedback");
OVK_STATIC_ASSERT(sizeof(OVKGETGENERICMODULEINFO) == 60, "generic information head");
OVK_STATIC_ASSERT(offsetof(OVKGETGENERICMODULEINFO, ulOfsSourcePath) == 28, "generic information texts");
OVK_STATIC_ASSERT(offsetof(OVKGETGENERICMODULEINFO, ulItems) == 44, "generic information items");
OVK_STATIC_ASSERT(offsetof(OVKGETGENERICMODULEINFO, ulOfsFeedback) == 56, "generic information feedback");

/* The thirteen entry points, listed once: declarations, pointer types, the
 * module's exports and the hosts' resolvers are made from this list.
 * X(name, operation number, parameters, arguments); the operation number is
 * OVK_OP_NONE for OVK_GetMessageText. */
#define OVK_ENTRY_POINTS(X)                                                                                            \
    X(OVK_Install, OVK_OP_INSTALL, (OVKINSTALLINFO * pInstallInfo, uint32_t * pulMaxSize), (pInstallInfo, pulMaxSize)) \
    X(OVK_Uninstall, OVK_OP_UNINSTALL, (void), ())                                                                     \
    X(OVK_GetMessageText, OVK_OP_NONE, (uint32_t dwCode, char* szMessage), (dwCode, szMessage))                        \
    X(OVK_GetModuleInfo, OVK_OP_GET_MODULE_INFO, (OVKOEMINFO_170 * pOemInfo, uint32_t * pulMaxSize),                   \
      (pOemInfo, pulMaxSize))                                                                                          \
    X(OVK_SelectLanguage, OVK_OP_SELECT_LANGUAGE, (const char* szLang), (szLang))                                      \
    X(OVK_CheckBupInfo, OVK_OP_CHECK_BUP_INFO,                                                                         \
      (uint8_t * pData, uint32_t ulSzData, POVKBUPINFO pBupInfo, uint32_t * pulMaxSize),                               \
      (pData, ulSzData, pBupInfo, pulMaxSize))                                                                         \
    X(OVK_DoBiosUpdate, OVK_OP_DO_BIOS_UPDATE,                                                                         \
      (POVKUPDATEINFO pUpdInfo, uint32_t * pulMaxSize, uint8_t * pData, uint32_t ulSzData),                            \
      (pUpdInfo, pulMaxSize, pData, ulSzData))                                                                         \
    X(OVK_DoBiosBackup, OVK_OP_DO_BIOS_BACKUP, (POVKBACKINFO pBackInfo, uint32_t * pulMaxSize),                        \
      (pBackInfo, pulMaxSize))                                                                                         \
    X(OVK_DoMicrocodeUpdate, OVK_OP_DO_MICROCODE_UPDATE,                                                               \
      (POVKMICROINFO pMicroInfo, uint32_t * pulMaxSize, uint8_t * pData, uint32_t ulSzData),                           \
      (pMicroInfo, pulMaxSize, pData, ulSzData))                                                                       \
    X(OVK_DoNvramUpdate, OVK_OP_DO_NVRAM_UPDATE,                                                                       \
      (POVKNVRAMINFO pNvInfo, uint32_t * pulMaxSize, uint8_t * pData, uint32_t ulSzData),                              \
      (pNvInfo, pulMaxSize, pData, ulSzData))                                                                          \
    X(OVK_DoDetailInfo, OVK_OP_DO_DETAIL_INFO, (POVKDETAILINFO pInfo, uint32_t * pulMaxSize), (pInfo, pulMaxSize))     \
    X(OVK_ListBupInfo, OVK_OP_LIST_BUP_INFO,                                                                           \
      (uint8_t * pData, uint32_t ulSzData, POVKLISTBUPINFO pInfo, uint32_t * pulMaxSize),                              \
      (pData, ulSzData, pInfo, pulMaxSize))                                                                            \
    X(OVK_GetGenericModuleInfo, OVK_OP_GET_GENERIC_MODULE_INFO,                                                        \
      (POVKGETGENERICMODULEINFO pInfo, uint32_t * pulMaxSize), (pInfo, pulMaxSize))

/* OVK_GetMessageText(dwCode, szMessage) answers the length of the text without
 * its NUL (0 when there is none) and takes no buffer size: ask first with a
 * null szMessage, then pass a buffer of at least the length plus one byte. */

#ifdef __cplusplus
extern "C" {
#endif
/* Init returns the module's BOOL: a 16-bit integer, not 0 when it initialised. */
typedef int16_t (*PFN_OVK_INIT)(void);
#define OVK_ENTRY_TYPEDEF(name, op, params, args) typedef uint32_t(*PFN_##name) params;
OVK_ENTRY_POINTS(OVK_ENTRY_TYPEDEF)
#undef OVK_ENTRY_TYPEDEF
#ifdef __cplusplus
}
#endif

#endif /* OVK_STRUCT_H */
