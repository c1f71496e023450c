/* The commands of the C host, one row each in g_aOvkHostCommands. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "OvkHost.h"

/* Turns command verbs into calls on the loaded module and prints the answers. RunCommand finds the
   row of the table at the end by its verb and passes the split words to its handler, which checks
   the word count, then the entry point, then makes the call. Calls with a structure go through the
   switch below, which needs a non-null function pointer; OvkHostStructEntry checks that
   beforehand. The status the module returns is only printed: the handler still answers
   OVK_HOST_EXIT_OK, so main goes on to the next command. */
uint32_t OvkHostCallStruct(const OVK_HOST* pHost, int nId, void* p, uint32_t* pulMaxSize, uint8_t* pData,
                           uint32_t ulSzData)
{
    void* pfn = pHost->apfnEntry[nId];
    /* The cases must match the rows of s_structs in OvkHostStructs.c. An entry with a row but no
       case here would answer 0 without the module being called. */
    switch (nId) {
    case OVK_HOST_ID_OVK_Install: return ((PFN_OVK_Install)pfn)((OVKINSTALLINFO*)p, pulMaxSize);
    case OVK_HOST_ID_OVK_GetModuleInfo: return ((PFN_OVK_GetModuleInfo)pfn)((OVKOEMINFO_170*)p, pulMaxSize);
    /* This entry and OVK_ListBupInfo take the data before the structure; the update entries take
       it after the size pointer. */
    case OVK_HOST_ID_OVK_CheckBupInfo: return ((PFN_OVK_CheckBupInfo)pfn)(pData, ulSzData, (POVKBUPINFO)p, pulMaxSize);
    case OVK_HOST_ID_OVK_DoBiosUpdate:
        return ((PFN_OVK_DoBiosUpdate)pfn)((POVKUPDATEINFO)p, pulMaxSize, pData, ulSzData);
    case OVK_HOST_ID_OVK_DoBiosBackup: return ((PFN_OVK_DoBiosBackup)pfn)((POVKBACKINFO)p, pulMaxSize);
    case OVK_HOST_ID_OVK_DoMicrocodeUpdate:
        return ((PFN_OVK_DoMicrocodeUpdate)pfn)((POVKMICROINFO)p, pulMaxSize, pData, ulSzData);
    case OVK_HOST_ID_OVK_DoNvramUpdate:
        return ((PFN_OVK_DoNvramUpdate)pfn)((POVKNVRAMINFO)p, pulMaxSize, pData, ulSzData);
    case OVK_HOST_ID_OVK_DoDetailInfo: return ((PFN_OVK_DoDetailInfo)pfn)((POVKDETAILINFO)p, pulMaxSize);
    case OVK_HOST_ID_OVK_ListBupInfo:
        return ((PFN_OVK_ListBupInfo)pfn)(pData, ulSzData, (POVKLISTBUPINFO)p, pulMaxSize);
    case OVK_HOST_ID_OVK_GetGenericModuleInfo:
        return ((PFN_OVK_GetGenericModuleInfo)pfn)((POVKGETGENERICMODULEINFO)p, pulMaxSize);
    default: return 0;
    }
}

/* Base 0 lets the prefix choose the base: "16", "0x10" and "020" all give 16. The whole word must
   be a number, so "12x" and an empty word fail, and *pul is then left as it was. */
static int ParseU32(const char* psz, uint32_t* pul)
{
    char* pszEnd = NULL;
    unsigned long ul;
    /* strtoul reports an overflow through errno and does not clear it on success, so an old error
       would otherwise look like a new one. */
    errno = 0;
    ul = strtoul(psz, &pszEnd, 0);
    if (errno != 0 || pszEnd == psz || *pszEnd != 0 || ul > 0xFFFFFFFFul)
        return 0;
    *pul = (uint32_t)ul;
    return 1;
}

/* Answers an id that callers may use without further checks, both as an index into apfnEntry and
   for OvkHostStructGet, or -1 after printing the reason. The tests run in this order because a
   negative id must not reach the array. */
int OvkHostStructEntry(const OVK_HOST* pHost, const char* pszName)
{
    const int nId = OvkHostEntryId(pszName);
    if (nId < 0 || OvkHostStructGet(nId) == NULL) {
        fprintf(stderr, "ovk_host: '%s' is no entry point with a structure\n", pszName);
        return -1;
    }
    if (pHost->apfnEntry[nId] == NULL) {
        fprintf(stderr, "ovk_host: the module does not export %s\n", pszName);
        return -1;
    }
    return nId;
}

/* The counterpart of OvkHostStructEntry for entry points called without a structure. It prints the
   message itself, so a caller only tests for null. */
static void* Entry(const OVK_HOST* pHost, int nId)
{
    if (pHost->apfnEntry[nId] == NULL)
        fprintf(stderr, "ovk_host: the module does not export %s\n", g_apszOvkHostEntryName[nId]);
    return pHost->apfnEntry[nId];
}

/* Only looks at the pointers that Load resolved and calls nothing in the module, so a missing
   entry point is an answer here and not an error. */
static int CmdExports(OVK_HOST* pHost, int nWords, char** apszWords)
{
    int i;
    (void)apszWords;
    if (nWords != 1)
        return OVK_HOST_EXIT_USAGE;
    printf("exports Init=%s\n", pHost->pfnInit != NULL ? "yes" : "no");
    for (i = 0; i < OVK_HOST_ID_COUNT; ++i)
        printf("  %s=%s\n", g_apszOvkHostEntryName[i], pHost->apfnEntry[i] != NULL ? "yes" : "no");
    return OVK_HOST_EXIT_OK;
}

static int CmdInit(OVK_HOST* pHost, int nWords, char** apszWords)
{
    (void)apszWords;
    if (nWords != 1)
        return OVK_HOST_EXIT_USAGE;
    if (pHost->pfnInit == NULL) {
        fprintf(stderr, "ovk_host: the module does not export Init\n");
        return OVK_HOST_EXIT_COMMAND;
    }
    printf("init ret=%d\n", (int)pHost->pfnInit());
    return OVK_HOST_EXIT_OK;
}

/* ulSize starts at 0, so a module that leaves the size pointer alone shows size=0. CmdCall and
   OvkHostCmdRun make the same query to find their default size. */
static int CmdSize(OVK_HOST* pHost, int nWords, char** apszWords)
{
    uint32_t ulSize = 0, ulRet;
    int nId;
    if (nWords != 2)
        return OVK_HOST_EXIT_USAGE;
    if ((nId = OvkHostStructEntry(pHost, apszWords[1])) < 0)
        return OVK_HOST_EXIT_COMMAND;
    ulRet = OvkHostCallStruct(pHost, nId, NULL, &ulSize, NULL, 0);
    printf("size %s ret=0x%08lx size=%lu\n", apszWords[1], (unsigned long)ulRet, (unsigned long)ulSize);
    return OVK_HOST_EXIT_OK;
}

/* Shows how the module answers when it gets neither a structure nor a place for the size. */
static int CmdNull(OVK_HOST* pHost, int nWords, char** apszWords)
{
    int nId;
    if (nWords != 2)
        return OVK_HOST_EXIT_USAGE;
    if ((nId = OvkHostStructEntry(pHost, apszWords[1])) < 0)
        return OVK_HOST_EXIT_COMMAND;
    printf("null %s ret=0x%08lx\n", apszWords[1], (unsigned long)OvkHostCallStruct(pHost, nId, NULL, NULL, NULL, 0));
    return OVK_HOST_EXIT_OK;
}

/* Answers 1 only when the whole file was read. The buffer belongs to the caller even on failure,
   since a short read leaves *ppData allocated; CmdCall frees it at its end in both cases. */
static int ReadFile(const char* pszPath, uint8_t** ppData, uint32_t* pulSize)
{
    FILE* fp = fopen(pszPath, "rb");
    long lSize;
    int fOk = 0;
    if (fp == NULL)
        return 0;
    /* The size is limited to 31 bits, so the cast to uint32_t below loses nothing. An empty file
       gets a one-byte buffer and succeeds with size 0, which keeps its pointer non-null, unlike a
       call without data=. */
    if (fseek(fp, 0, SEEK_END) == 0 && (lSize = ftell(fp)) >= 0 && lSize <= 0x7FFFFFFFl &&
        fseek(fp, 0, SEEK_SET) == 0) {
        *ppData = (uint8_t*)malloc(lSize > 0 ? (size_t)lSize : 1);
        *pulSize = (uint32_t)lSize;
        fOk = *ppData != NULL && fread(*ppData, 1, (size_t)lSize, fp) == (size_t)lSize;
    }
    fclose(fp);
    return fOk;
}

/* call ENTRY [size=N] [nosize] [data=FILE] [FIELD=VALUE]...: a structure of N bytes
 * (the size-query answer by default) with ulSize N, the default version and the
 * fields given, the texts placed behind the head in the order given. */
static int CmdCall(OVK_HOST* pHost, int nWords, char** apszWords)
{
    const OVK_HOST_STRUCT* pStruct;
    uint32_t ulSize = 0, ulMaxSize, ulTextPos, ulSzData = 0;
    uint8_t* p = NULL;
    uint8_t* pData = NULL;
    int fNoSize = 0;
    int nId, i;
    int nExit = OVK_HOST_EXIT_OK;
    if (nWords < 2)
        return OVK_HOST_EXIT_USAGE;
    if ((nId = OvkHostStructEntry(pHost, apszWords[1])) < 0)
        return OVK_HOST_EXIT_COMMAND;
    pStruct = OvkHostStructGet(nId);
    /* The answer is the default size; a size= word in the loop below replaces it. */
    OvkHostCallStruct(pHost, nId, NULL, &ulSize, NULL, 0);
    /* First pass: size= and nosize must be known before the buffer is allocated, wherever they
       stand among the words. Nothing is allocated yet, so a bad size can return directly. */
    for (i = 2; i < nWords; ++i) {
        if (strncmp(apszWords[i], "size=", 5) == 0 && !ParseU32(apszWords[i] + 5, &ulSize)) {
            fprintf(stderr, "ovk_host: bad size '%s'\n", apszWords[i]);
            return OVK_HOST_EXIT_COMMAND;
        }
        fNoSize = fNoSize || strcmp(apszWords[i], "nosize") == 0;
    }
    /* The head is always there; the size the module is told may be smaller. */
    p = (uint8_t*)calloc(1, ulSize > pStruct->ulHeadSize ? ulSize : pStruct->ulHeadSize);
    if (p == NULL)
        return OVK_HOST_EXIT_COMMAND;
    /* Size and version are the first two 32-bit members of the structures. They are written before
       the fields, so ulSize=N or dwVersion=N on the command line can still replace them. */
    memcpy(p, &ulSize, sizeof(ulSize));
    memcpy(p + 4, &pStruct->dwVersion, sizeof(pStruct->dwVersion));
    /* Texts start behind the head. With a head of 60 bytes and size=100 there are 40 bytes for
       texts, terminators included; with size=60 or less no text fits. */
    ulTextPos = pStruct->ulHeadSize;
    /* Second pass. An error ends the loop through nExit rather than by a return, so that both
       buffers are freed at the end. */
    for (i = 2; i < nWords && nExit == OVK_HOST_EXIT_OK; ++i) {
        const char* pszEq = strchr(apszWords[i], '=');
        const char* pszErr;
        if (strncmp(apszWords[i], "size=", 5) == 0 || strcmp(apszWords[i], "nosize") == 0)
            continue;
        if (strncmp(apszWords[i], "data=", 5) == 0) {
            /* With several data= words the last file counts. The pointer is cleared because
               ReadFile may fail before setting it, and the old buffer would then be freed twice. */
            free(pData);
            pData = NULL;
            if (!ReadFile(apszWords[i] + 5, &pData, &ulSzData)) {
                fprintf(stderr, "ovk_host: cannot read '%s'\n", apszWords[i] + 5);
                nExit = OVK_HOST_EXIT_COMMAND;
            }
            continue;
        }
        if (pszEq == NULL) {
            fprintf(stderr, "ovk_host: '%s' is not FIELD=VALUE\n", apszWords[i]);
            nExit = OVK_HOST_EXIT_COMMAND;
            continue;
        }
        /* Cuts the word in two in place: "iSeq=5" becomes the name "iSeq" with the value "5"
           behind it. The words lie in the copy that RunCommand made, so they may be changed. */
        apszWords[i][pszEq - apszWords[i]] = 0;
        pszErr = OvkHostFieldSet(pStruct, p, ulSize > pStruct->ulHeadSize ? ulSize : pStruct->ulHeadSize, &ulTextPos,
                                 apszWords[i], pszEq + 1);
        if (pszErr != NULL) {
            fprintf(stderr, "ovk_host: %s: %s\n", apszWords[i], pszErr);
            nExit = OVK_HOST_EXIT_COMMAND;
        }
    }
    if (nExit == OVK_HOST_EXIT_OK) {
        uint32_t ulRet;
        /* The module gets a copy to overwrite, so ulSize still describes the buffer when the
           structure is printed. With nosize the printed size is simply the one put in here. */
        ulMaxSize = ulSize;
        ulRet = OvkHostCallStruct(pHost, nId, p, fNoSize ? NULL : &ulMaxSize, pData, ulSzData);
        printf("call %s ret=0x%08lx size=%lu\n", apszWords[1], (unsigned long)ulRet, (unsigned long)ulMaxSize);
        OvkHostStructPrint(pStruct, p, ulSize > pStruct->ulHeadSize ? ulSize : pStruct->ulHeadSize);
    }
    free(pData);
    free(p);
    return nExit;
}

/* message CODE: the length asked first with a null buffer, then the text. */
static int CmdMessage(OVK_HOST* pHost, int nWords, char** apszWords)
{
    PFN_OVK_GetMessageText pfn;
    uint32_t dwCode, ulLength, ulAgain;
    char* pszText;
    if (nWords != 2)
        return OVK_HOST_EXIT_USAGE;
    if (!ParseU32(apszWords[1], &dwCode)) {
        fprintf(stderr, "ovk_host: bad code '%s'\n", apszWords[1]);
        return OVK_HOST_EXIT_COMMAND;
    }
    if ((pfn = (PFN_OVK_GetMessageText)Entry(pHost, OVK_HOST_ID_OVK_GetMessageText)) == NULL)
        return OVK_HOST_EXIT_COMMAND;
    /* The length does not count the terminator, hence the extra byte below. The buffer is zeroed,
       so a text of ulLength characters ends even if the module writes no terminator. */
    ulLength = pfn(dwCode, NULL);
    pszText = (char*)calloc(1, (size_t)ulLength + 1);
    if (pszText == NULL)
        return OVK_HOST_EXIT_COMMAND;
    /* A length of 0 skips the second call; the text stays empty and both lengths agree. Otherwise
       the second answer and the real text length must both equal the first answer, or the line
       ends in "inconsistent". */
    ulAgain = ulLength != 0 ? pfn(dwCode, pszText) : 0;
    printf("message %s length=%lu text='%s'%s\n", apszWords[1], (unsigned long)ulLength, pszText,
           ulAgain == ulLength && strlen(pszText) == ulLength ? "" : " inconsistent");
    free(pszText);
    return OVK_HOST_EXIT_OK;
}

/* The language is passed on exactly as typed. As words are split at blanks, it cannot contain one. */
static int CmdLanguage(OVK_HOST* pHost, int nWords, char** apszWords)
{
    PFN_OVK_SelectLanguage pfn;
    if (nWords != 2)
        return OVK_HOST_EXIT_USAGE;
    if ((pfn = (PFN_OVK_SelectLanguage)Entry(pHost, OVK_HOST_ID_OVK_SelectLanguage)) == NULL)
        return OVK_HOST_EXIT_COMMAND;
    printf("language %s ret=0x%08lx\n", apszWords[1], (unsigned long)pfn(apszWords[1]));
    return OVK_HOST_EXIT_OK;
}

/* Does not unload the module; main does that after the last command, so later commands can still
   call it. */
static int CmdUninstall(OVK_HOST* pHost, int nWords, char** apszWords)
{
    PFN_OVK_Uninstall pfn;
    (void)apszWords;
    if (nWords != 1)
        return OVK_HOST_EXIT_USAGE;
    if ((pfn = (PFN_OVK_Uninstall)Entry(pHost, OVK_HOST_ID_OVK_Uninstall)) == NULL)
        return OVK_HOST_EXIT_COMMAND;
    printf("uninstall ret=0x%08lx\n", (unsigned long)pfn());
    return OVK_HOST_EXIT_OK;
}

/* Usage prints the second column and RunCommand compares the first with word 0, so each verb must
   be unique: the first match wins. */
const OVK_HOST_COMMAND g_aOvkHostCommands[] = {
    {"exports", "exports                 which entry points the module exports", CmdExports},
    {"init", "init                    Init", CmdInit},
    {"size", "size ENTRY              size query: null structure, a size pointer", CmdSize},
    {"null", "null ENTRY              both pointers null", CmdNull},
    {"call", "call ENTRY [size=N] [nosize] [data=FILE] [FIELD=VALUE]...  a structure, then its answer", CmdCall},
    {"run", "run ENTRY package=DIR source=DIR [common=DIR] [calls=N] [FIELD=VALUE]...  the step protocol with file requests",
     OvkHostCmdRun},
    {"message", "message CODE            OVK_GetMessageText, the length asked first", CmdMessage},
    {"language", "language LANG           OVK_SelectLanguage", CmdLanguage},
    {"uninstall", "uninstall               OVK_Uninstall", CmdUninstall},
};
const int g_nOvkHostCommands = (int)(sizeof(g_aOvkHostCommands) / sizeof(g_aOvkHostCommands[0]));
