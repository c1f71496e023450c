/* The structures of the entry points as the host builds and prints them. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "OvkHost.h"

/* Describes the structures of the module as tables of named fields, so that one set of functions
   can fill, read and print them all. OvkHostStructGet leads from an entry id to the head size,
   version and field table; OvkHostFieldSet writes a field by name, OvkHostFieldGet reads one back,
   and OvkHostStructPrint lists them in table order. A text field holds an offset from the start of
   the structure, and the text itself lies behind the head. Offsets that come back from the module
   are checked against the buffer size by TextAt before a text is read. */
#define U32(T, f)                                                                                                      \
    {                                                                                                                  \
#f, offsetof(T, f), OVK_FIELD_U32, 0                                                                           \
    }
/* Stored just like U32; only OvkHostStructPrint treats it differently, showing the value as
   signed. */
#define I32(T, f)                                                                                                      \
    {                                                                                                                  \
#f, offsetof(T, f), OVK_FIELD_I32, 0                                                                           \
    }
/* Takes the name separately because the member holds an offset (ulOfsSourcePath) while commands
   and output use the name of the text (csSourcePath). */
#define TEXT(T, name, f)                                                                                               \
    {                                                                                                                  \
        name, offsetof(T, f), OVK_FIELD_TEXT, 0                                                                        \
    }
/* The one kind with two offsets: the first finds the item count, the second the member that says
   where the items begin. */
#define ITEMS(T)                                                                                                       \
    {                                                                                                                  \
        "items", offsetof(T, ulItems), OVK_FIELD_ITEMS, offsetof(T, ulOfsItems)                                        \
    }
/* Works on real arrays only; with a pointer it would divide the wrong size. */
#define COUNT(a) ((int)(sizeof(a) / sizeof((a)[0])))

/* The table order is the print order. For U32 and I32 fields the member name is also the name
   typed on the command line, so renaming a member changes the commands and the output. */
static const OVK_HOST_FIELD s_install[] = {
    U32(OVKINSTALLINFO, ulSize),
    U32(OVKINSTALLINFO, dwVersion),
    U32(OVKINSTALLINFO, fForceReboot),
    U32(OVKINSTALLINFO, fEventLog),
    TEXT(OVKINSTALLINFO, "csOemProfile", ulOfsOemProfile),
    TEXT(OVKINSTALLINFO, "csInstDir", ulOfsInstDir),
    TEXT(OVKINSTALLINFO, "csEventLogFile", ulOfsEventLogFile),
};

static const OVK_HOST_FIELD s_oemInfo[] = {
    U32(OVKOEMINFO_170, ulSize),
    U32(OVKOEMINFO_170, dwVersion),
    U32(OVKOEMINFO_170, fBiosUpdate),
    U32(OVKOEMINFO_170, fBiosShutdownForUpdate),
    U32(OVKOEMINFO_170, fBiosBackup),
    U32(OVKOEMINFO_170, fBiosRebootForBackup),
    U32(OVKOEMINFO_170, fNvramUpdate),
    U32(OVKOEMINFO_170, fNvramBackup),
    U32(OVKOEMINFO_170, fNvramRebootForBackup),
    U32(OVKOEMINFO_170, fMCodeUpdate),
    U32(OVKOEMINFO_170, fProgressInfo),
    U32(OVKOEMINFO_170, fDetailInfo),
    U32(OVKOEMINFO_170, fSmartCardProtection),
    U32(OVKOEMINFO_170, fListBupInfo),
    U32(OVKOEMINFO_170, fGetGenericModuleInfo),
    U32(OVKOEMINFO_170, nLanguages),
    TEXT(OVKOEMINFO_170, "csLanguages", ulOfsLanguages),
    TEXT(OVKOEMINFO_170, "csBiosInfo", ulOfsBiosInfo),
    TEXT(OVKOEMINFO_170, "csBiosFlashed", ulOfsBiosFlashed),
    TEXT(OVKOEMINFO_170, "csSystemInfo", ulOfsSystemInfo),
    TEXT(OVKOEMINFO_170, "csPackingLib", ulOfsPackingLib),
    TEXT(OVKOEMINFO_170, "csMeFirmwareVersion", ulOfsMeFirmwareVersion),
    TEXT(OVKOEMINFO_170, "csSignOnInfo", ulOfsSignOnInfo),
    TEXT(OVKOEMINFO_170, "csBiosInterfaceVersion", ulOfsBiosInterfaceVersion),
    TEXT(OVKOEMINFO_170, "csCpuId", ulOfsCpuId),
    TEXT(OVKOEMINFO_170, "csStepping", ulOfsStepping),
    TEXT(OVKOEMINFO_170, "csMicrocodePatch", ulOfsMicrocodePatch),
    TEXT(OVKOEMINFO_170, "csCodeName", ulOfsCodeName),
    TEXT(OVKOEMINFO_170, "csBiosID", ulOfsBiosID),
    TEXT(OVKOEMINFO_170, "csBuildDate", ulOfsBuildDate),
};

/* Some members with a ul prefix are listed as I32, so that a negative answer is printed as such
   and not as a number above four billion. */
static const OVK_HOST_FIELD s_bupInfo[] = {
    U32(OVKBUPINFO, ulSize),
    U32(OVKBUPINFO, dwVersion),
    I32(OVKBUPINFO, ulUsability),
    I32(OVKBUPINFO, ulConsistency),
    U32(OVKBUPINFO, fBiosUpdate),
    U32(OVKBUPINFO, fMCodeUpdate),
    U32(OVKBUPINFO, fNvramUpdate),
    U32(OVKBUPINFO, fNvramSetVariablesV2),
    I32(OVKBUPINFO, ulPowerState1),
    TEXT(OVKBUPINFO, "csBiosInfo", ulOfsBiosInfo),
    TEXT(OVKBUPINFO, "csSystemInfo", ulOfsSystemInfo),
};

/* Update, microcode, NVRAM and detail information share this head. */
static const OVK_HOST_FIELD s_operation[] = {
    U32(OVKUPDATEINFO, ulSize),
    U32(OVKUPDATEINFO, dwVersion),
    I32(OVKUPDATEINFO, iSeq),
    U32(OVKUPDATEINFO, NextFileLoc),
    U32(OVKUPDATEINFO, ulProgress),
    U32(OVKUPDATEINFO, ulDuration),
    TEXT(OVKUPDATEINFO, "csSourcePath", ulOfsSourcePath),
    TEXT(OVKUPDATEINFO, "csNextFile", ulOfsNextFile),
    TEXT(OVKUPDATEINFO, "csPartInfo", ulOfsPartInfo),
    TEXT(OVKUPDATEINFO, "csStatusInfo", ulOfsStatusInfo),
    TEXT(OVKUPDATEINFO, "csParameters", ulOfsParameters),
    TEXT(OVKUPDATEINFO, "csFeedback", ulOfsFeedback),
};

/* Has no NextFileLoc, csSourcePath or csNextFile. OvkHostCmdRun therefore leaves out the first two
   for a backup, since OvkHostFieldSet would fail on them, and its later reads find nothing, so no
   file is delivered. */
static const OVK_HOST_FIELD s_backup[] = {
    U32(OVKBACKINFO, ulSize),
    U32(OVKBACKINFO, dwVersion),
    I32(OVKBACKINFO, iSeq),
    U32(OVKBACKINFO, ulProgress),
    U32(OVKBACKINFO, ulDuration),
    TEXT(OVKBACKINFO, "csDestPath", ulOfsDestPath),
    TEXT(OVKBACKINFO, "csDestName", ulOfsDestName),
    TEXT(OVKBACKINFO, "csPartInfo", ulOfsPartInfo),
    TEXT(OVKBACKINFO, "csStatusInfo", ulOfsStatusInfo),
    TEXT(OVKBACKINFO, "csParameters", ulOfsParameters),
    TEXT(OVKBACKINFO, "csFeedback", ulOfsFeedback),
};

/* The fields of s_operation plus the item list, but from its own type, because offsets must come
   from the structure that is really passed. */
static const OVK_HOST_FIELD s_listBup[] = {
    U32(OVKLISTBUPINFO, ulSize),
    U32(OVKLISTBUPINFO, dwVersion),
    I32(OVKLISTBUPINFO, iSeq),
    U32(OVKLISTBUPINFO, NextFileLoc),
    U32(OVKLISTBUPINFO, ulProgress),
    U32(OVKLISTBUPINFO, ulDuration),
    TEXT(OVKLISTBUPINFO, "csSourcePath", ulOfsSourcePath),
    TEXT(OVKLISTBUPINFO, "csNextFile", ulOfsNextFile),
    TEXT(OVKLISTBUPINFO, "csPartInfo", ulOfsPartInfo),
    TEXT(OVKLISTBUPINFO, "csStatusInfo", ulOfsStatusInfo),
    ITEMS(OVKLISTBUPINFO),
    TEXT(OVKLISTBUPINFO, "csParameters", ulOfsParameters),
    TEXT(OVKLISTBUPINFO, "csFeedback", ulOfsFeedback),
};

/* Adds ulCheckParametersOnly, which can be set as a FIELD=VALUE word, and the item list, here
   printed last. */
static const OVK_HOST_FIELD s_generic[] = {
    U32(OVKGETGENERICMODULEINFO, ulSize),
    U32(OVKGETGENERICMODULEINFO, dwVersion),
    I32(OVKGETGENERICMODULEINFO, iSeq),
    U32(OVKGETGENERICMODULEINFO, NextFileLoc),
    U32(OVKGETGENERICMODULEINFO, ulProgress),
    U32(OVKGETGENERICMODULEINFO, ulDuration),
    U32(OVKGETGENERICMODULEINFO, ulCheckParametersOnly),
    TEXT(OVKGETGENERICMODULEINFO, "csSourcePath", ulOfsSourcePath),
    TEXT(OVKGETGENERICMODULEINFO, "csNextFile", ulOfsNextFile),
    TEXT(OVKGETGENERICMODULEINFO, "csPartInfo", ulOfsPartInfo),
    TEXT(OVKGETGENERICMODULEINFO, "csStatusInfo", ulOfsStatusInfo),
    TEXT(OVKGETGENERICMODULEINFO, "csParameters", ulOfsParameters),
    TEXT(OVKGETGENERICMODULEINFO, "csFeedback", ulOfsFeedback),
    ITEMS(OVKGETGENERICMODULEINFO),
};

/* One row for each entry point that takes a structure. The head size is the smallest buffer that
   CmdCall and OvkHostCmdRun allocate and the place where texts begin. Four operations share
   s_operation, which holds only while their types keep the member offsets of OVKUPDATEINFO. */
static const OVK_HOST_STRUCT s_structs[] = {
    {OVK_HOST_ID_OVK_Install, sizeof(OVKINSTALLINFO), OVK_VERSION_INSTALL, s_install, COUNT(s_install)},
    {OVK_HOST_ID_OVK_GetModuleInfo, sizeof(OVKOEMINFO_170), OVK_VERSION_OEMINFO, s_oemInfo, COUNT(s_oemInfo)},
    {OVK_HOST_ID_OVK_CheckBupInfo, OVK_BUPINFO_HEAD_SIZE, OVK_VERSION_BUPINFO, s_bupInfo, COUNT(s_bupInfo)},
    {OVK_HOST_ID_OVK_DoBiosUpdate, sizeof(OVKUPDATEINFO), OVK_VERSION_OPERATION, s_operation, COUNT(s_operation)},
    {OVK_HOST_ID_OVK_DoBiosBackup, sizeof(OVKBACKINFO), OVK_VERSION_OPERATION, s_backup, COUNT(s_backup)},
    {OVK_HOST_ID_OVK_DoMicrocodeUpdate, sizeof(OVKMICROINFO), OVK_VERSION_OPERATION, s_operation, COUNT(s_operation)},
    {OVK_HOST_ID_OVK_DoNvramUpdate, sizeof(OVKNVRAMINFO), OVK_VERSION_OPERATION, s_operation, COUNT(s_operation)},
    {OVK_HOST_ID_OVK_DoDetailInfo, sizeof(OVKDETAILINFO), OVK_VERSION_OPERATION, s_operation, COUNT(s_operation)},
    {OVK_HOST_ID_OVK_ListBupInfo, sizeof(OVKLISTBUPINFO), OVK_VERSION_OPERATION, s_listBup, COUNT(s_listBup)},
    {OVK_HOST_ID_OVK_GetGenericModuleInfo, sizeof(OVKGETGENERICMODULEINFO), OVK_VERSION_OPERATION, s_generic,
     COUNT(s_generic)},
};

/* The result points into the static table, so it stays valid and is not freed. Null means the
   entry takes no structure, which is how OvkHostStructEntry turns such names away. */
const OVK_HOST_STRUCT* OvkHostStructGet(int nEntryId)
{
    int i;
    for (i = 0; i < COUNT(s_structs); ++i)
        if (s_structs[i].nEntryId == nEntryId)
            return &s_structs[i];
    return NULL;
}

/* memcpy reads from any offset without needing alignment and keeps the byte order of the machine,
   as the module does in the same process. The caller must have checked that four bytes are there. */
static uint32_t Get32(const uint8_t* p, uint32_t ulOffset)
{
    uint32_t ul;
    memcpy(&ul, p + ulOffset, sizeof(ul));
    return ul;
}

static void Set32(uint8_t* p, uint32_t ulOffset, uint32_t ul) { memcpy(p + ulOffset, &ul, sizeof(ul)); }

/* Answers null on success or a fixed message that the caller must not free. On an error neither
   the structure nor *pulTextPos has changed. The caller starts *pulTextPos at the head size and
   passes the same variable for all fields of one structure, so that texts follow each other
   without overlapping. */
const char* OvkHostFieldSet(const OVK_HOST_STRUCT* pStruct, uint8_t* p, uint32_t ulSize, uint32_t* pulTextPos,
                            const char* pszName, const char* pszValue)
{
    int i;
    for (i = 0; i < pStruct->nFields; ++i) {
        const OVK_HOST_FIELD* pField = &pStruct->pFields[i];
        if (strcmp(pField->pszName, pszName) != 0)
            continue;
        if (pField->eKind == OVK_FIELD_TEXT) {
            const size_t nLength = strlen(pszValue);
            /* The 1 is for the terminator. With the position at 100, "abc" needs 100 + 3 + 1 = 104
               bytes; the field then holds 100 and the next text starts at 104. */
            if (*pulTextPos + nLength + 1 > ulSize)
                return "the text does not fit in the structure";
            memcpy(p + *pulTextPos, pszValue, nLength + 1);
            Set32(p, pField->ulOffset, *pulTextPos);
            *pulTextPos += (uint32_t)nLength + 1;
            return NULL;
        }
        if (pField->eKind == OVK_FIELD_U32 || pField->eKind == OVK_FIELD_I32) {
            char* pszEnd = NULL;
            long long ll;
            errno = 0;
            ll = strtoll(pszValue, &pszEnd, 0);
            /* The range joins signed and unsigned 32-bit numbers, so -1 and 4294967295 are both
               accepted and store the same bits. Empty values and trailing characters are refused. */
            if (errno != 0 || pszEnd == pszValue || *pszEnd != 0 || ll < -2147483648LL || ll > 4294967295LL)
                return "not a 32-bit number";
            /* The cast wraps negative numbers: -10000 is stored as 4294957296, and an I32 field
               prints it as -10000 again. */
            Set32(p, pField->ulOffset, (uint32_t)ll);
            return NULL;
        }
        /* Reached for "items", which can be printed but not set. */
        return "the host does not write this field";
    }
    return "no such field";
}

/* A text of the structure, or why it cannot be read inside ulSize bytes. */
static const char* TextAt(const uint8_t* p, uint32_t ulSize, uint32_t ulOffset, int* pfValid)
{
    *pfValid = 0;
    /* Offset 0 is where ulSize itself lies, so it can never be a text and stands for "not set". */
    if (ulOffset == 0)
        return "<none>";
    if (ulOffset >= ulSize)
        return "<outside>";
    /* The search stops at the end of the buffer. Once a terminator is found, callers can use
       strlen and %s on the result. */
    if (memchr(p + ulOffset, 0, ulSize - ulOffset) == NULL)
        return "<unterminated>";
    *pfValid = 1;
    return (const char*)(p + ulOffset);
}

/* ulSize must be the size of the buffer, not the size the module answered, as it is the limit for
   every read here. Text lines show the offset too, as name@offset. */
void OvkHostStructPrint(const OVK_HOST_STRUCT* pStruct, const uint8_t* p, uint32_t ulSize)
{
    int i;
    for (i = 0; i < pStruct->nFields; ++i) {
        const OVK_HOST_FIELD* pField = &pStruct->pFields[i];
        /* Fields that do not lie wholly inside the buffer are left out without a message. */
        if (pField->ulOffset + 4 > ulSize)
            continue;
        if (pField->eKind == OVK_FIELD_U32) {
            printf("  %s=%lu\n", pField->pszName, (unsigned long)Get32(p, pField->ulOffset));
        } else if (pField->eKind == OVK_FIELD_I32) {
            /* The cast to int32_t brings back the sign before the value is widened to long. */
            printf("  %s=%ld\n", pField->pszName, (long)(int32_t)Get32(p, pField->ulOffset));
        } else if (pField->eKind == OVK_FIELD_TEXT) {
            int fValid;
            const uint32_t ulOffset = Get32(p, pField->ulOffset);
            const char* pszText = TextAt(p, ulSize, ulOffset, &fValid);
            if (fValid)
                printf("  %s@%lu='%s'\n", pField->pszName, (unsigned long)ulOffset, pszText);
            else
                printf("  %s@%lu=%s\n", pField->pszName, (unsigned long)ulOffset, pszText);
        } else if (pField->ulOffset2 + 4 <= ulSize) {
            /* The items are key and value texts laid one behind the other, with no offsets of
               their own, so each position follows from the length of the text before it. */
            const uint32_t ulItems = Get32(p, pField->ulOffset);
            uint32_t ulPos = Get32(p, pField->ulOffset2);
            uint32_t n;
            printf("  ulItems=%lu\n  ulOfsItems=%lu\n", (unsigned long)ulItems, (unsigned long)ulPos);
            /* The count comes from the module and may be too high; the loop also ends at the first
               key or value that cannot be read. */
            for (n = 0; n < ulItems; ++n) {
                int fKey, fValue;
                const char* pszKey = TextAt(p, ulSize, ulPos, &fKey);
                const char* pszValue;
                if (!fKey) {
                    printf("  item=%s\n", pszKey);
                    break;
                }
                /* With "A" at 200 and "10" behind it, the value starts at 200 + 1 + 1 = 202 and
                   the next key at 202 + 2 + 1 = 205. */
                ulPos += (uint32_t)strlen(pszKey) + 1;
                pszValue = TextAt(p, ulSize, ulPos, &fValue);
                if (!fValue) {
                    printf("  item[%s]=%s\n", pszKey, pszValue);
                    break;
                }
                printf("  item[%s]='%s'\n", pszKey, pszValue);
                ulPos += (uint32_t)strlen(pszValue) + 1;
            }
        }
    }
}

/* Answers 1 when the field was read and 0 when it is unknown, lies outside the buffer or is of
   another kind than the caller asked for. On 0 the outputs are untouched, so callers such as
   OvkHostCmdRun set their defaults first. */
int OvkHostFieldGet(const OVK_HOST_STRUCT* pStruct, const uint8_t* p, uint32_t ulSize, const char* pszName,
                    uint32_t* pulValue, const char** ppszText)
{
    int i;
    for (i = 0; i < pStruct->nFields; ++i) {
        const OVK_HOST_FIELD* pField = &pStruct->pFields[i];
        if (strcmp(pField->pszName, pszName) != 0 || pField->ulOffset + 4 > ulSize)
            continue;
        if (pField->eKind == OVK_FIELD_U32 || pField->eKind == OVK_FIELD_I32) {
            /* A caller may pass null to learn only whether the number field exists. */
            if (pulValue != NULL)
                *pulValue = Get32(p, pField->ulOffset);
            return 1;
        }
        if (pField->eKind == OVK_FIELD_TEXT && ppszText != NULL) {
            int fValid;
            *ppszText = TextAt(p, ulSize, Get32(p, pField->ulOffset), &fValid);
            if (!fValid)
                *ppszText = "";
            return 1;
        }
    }
    return 0;
}
