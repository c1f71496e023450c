/* The C host of ovk0010 in its old 32-bit layouts: loads the module by path
 * and runs the commands of its command line in order, in one process.
 *
 *     ovk_host_legacy MODULE COMMAND...
 *
 * Commands: "init"; "install PROFILE INSTDIR EVENTLOG"; "info";
 * "message ID"; "language CODE"; "check FILE" (the package description in
 * FILE); "update PACKAGE SOURCE" (OVK_DoBiosUpdate until it ends: every file
 * the module requests is copied from the folder PACKAGE into the folder
 * SOURCE, the names matched as the request's NextFileLoc says); "microcode
 * PACKAGE SOURCE" (OVK_DoMicrocodeUpdate the same way); "backup DEST NAME"
 * (OVK_DoBiosBackup into the folder DEST until it ends); "uninstall".
 * Each prints one line starting with its verb; the step operations one per
 * call.
 * Exit codes: 0 every command ran, 1 a command could not run, 2 usage,
 * 3 the module could not be loaded. */
#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "OvkLegacyStruct.h"

/* Loads a module with dlopen, keeps its entry points in one table of function pointers and runs
   the verbs of the command line against it from left to right. The structure operations are called
   first with NULL to learn a size, then with a zeroed buffer in which texts are named by byte
   offsets from its start. TextAdd writes such texts and TextAt reads them back within bounds.
   Update and Backup repeat a step call and hand the iSeq the module returned to the next one. The
   module's result codes are printed and do not become the exit code. */
typedef struct LEGACY_HOST {
    void* h;
    PFN_OVK_LEGACY_Init pfnInit;
/* Declares one pointer per entry of the list. main expands the same list for its dlsym calls, so a
   member and the symbol it is loaded from share one name. */
#define LEGACY_HOST_MEMBER(name, params, args) PFN_OVK_LEGACY_##name pfn##name;
    OVK_LEGACY_ENTRY_POINTS(LEGACY_HOST_MEMBER)
#undef LEGACY_HOST_MEMBER
} LEGACY_HOST;

static const char* TextAt(const void* p, uint32_t ulSize, uint32_t ulOfs)
{
    if (ulOfs >= ulSize || memchr((const char*)p + ulOfs, 0, ulSize - ulOfs) == NULL)
        return "<none>";
    return (const char*)p + ulOfs;
}

/* Copies the text with its terminator and returns the offset just behind it, where the next text
   can go. It does not check for room, so the caller must have sized the buffer for every text
   beforehand. */
static uint32_t TextAdd(uint8_t* p, uint32_t ulPos, const char* psz)
{
    size_t n = strlen(psz) + 1;
    memcpy(p + ulPos, psz, n);
    return ulPos + (uint32_t)n;
}

static int Install(LEGACY_HOST* pHost, char** apsz)
{
    uint32_t ulSize = 0;
    uint8_t* p;
    ZQ_INSTALL_INFO* pInfo;
    uint32_t ulPos = sizeof(ZQ_INSTALL_INFO);
    uint32_t ulRet;
    pHost->pfnOVK_Install(NULL, &ulSize);
    /* The 3 stands for the terminators of the three texts, which are added to the size the module
       asked for. */
    ulSize += (uint32_t)(strlen(apsz[0]) + strlen(apsz[1]) + strlen(apsz[2]) + 3);
    p = calloc(1, ulSize);
    if (p == NULL)
        return 1;
    pInfo = (ZQ_INSTALL_INFO*)p;
    pInfo->ulSize = ulSize;
    pInfo->fFirstInstall = 1;
    pInfo->fEventlog = 1;
    pInfo->ulOfsProfile = ulPos;
    /* The texts lie back to back behind the structure. With operands "/p", "/in" and "/log" they
       start at sizeof(ZQ_INSTALL_INFO) plus 0, 3 and 7. */
    ulPos = TextAdd(p, ulPos, apsz[0]);
    pInfo->ulOfsInstDir = ulPos;
    ulPos = TextAdd(p, ulPos, apsz[1]);
    pInfo->ulOfsEventLog = ulPos;
    TextAdd(p, ulPos, apsz[2]);
    ulRet = pHost->pfnOVK_Install(pInfo, &ulSize);
    printf("install 0x%8.8x first=%u\n", ulRet, pInfo->fFirstInstall);
    free(p);
    /* A failing ulRet still gives 0 here, because the command did run. Only a failed allocation
       counts as a command that could not run. */
    return 0;
}

static int Info(LEGACY_HOST* pHost)
{
    uint32_t ulSize = 0;
    ZQ_OEM_INFO* p;
    pHost->pfnOVK_GetModuleInfo(NULL, &ulSize);
    p = calloc(1, ulSize);
    if (p == NULL)
        return 1;
    pHost->pfnOVK_GetModuleInfo(p, &ulSize);
    printf("info size=%u version=%u update=%u backup=%u mcode=%u languages='%s' bios='%s' flashed='%s' system='%s'\n",
           p->ulSize, p->dwVersion, p->fBiosUpdate, p->fBiosBackup, p->fMCodeUpdate,
           TextAt(p, ulSize, p->ulOfsLanguages), TextAt(p, ulSize, p->ulOfsBiosInfo),
           TextAt(p, ulSize, p->ulOfsBiosFlashed), TextAt(p, ulSize, p->ulOfsSystemInfo));
    free(p);
    return 0;
}

/* The ID is read as decimal, so "0x10" becomes 0. The first call returns the text length only; the
   zeroed extra byte keeps the result terminated even if the module writes just n characters. A
   length of 0 skips the second call and prints an empty text. */
static int Message(LEGACY_HOST* pHost, const char* pszId)
{
    uint32_t dwId = (uint32_t)strtoul(pszId, NULL, 10);
    uint32_t n = pHost->pfnOVK_GetMessageText(dwId, NULL);
    char* psz = calloc(1, n + 1);
    if (psz == NULL)
        return 1;
    if (n != 0)
        pHost->pfnOVK_GetMessageText(dwId, psz);
    printf("message %u length=%u '%s'\n", dwId, n, psz);
    free(psz);
    return 0;
}

static int Check(LEGACY_HOST* pHost, const char* pszFile)
{
    FILE* fp = fopen(pszFile, "rb");
    uint8_t acData[65536];
    size_t n;
    uint32_t ulSize = 0;
    ZQ_BUP_INFO* p;
    uint32_t ulRet;
    if (fp == NULL)
        return 1;
    /* One read takes at most 65536 bytes, and n, not the file's size on disk, is what the module
       gets as the length. */
    n = fread(acData, 1, sizeof(acData), fp);
    fclose(fp);
    pHost->pfnOVK_CheckBupInfo(NULL, 0, NULL, &ulSize);
    p = calloc(1, ulSize);
    if (p == NULL)
        return 1;
    p->ulSize = ulSize;
    ulRet = pHost->pfnOVK_CheckBupInfo(acData, (uint32_t)n, p, &ulSize);
    printf("check 0x%8.8x usability=%d consistency=%d bios=%u mcode=%u cmos=%u biosid='%s' systemid='%s'\n", ulRet,
           p->iUsability, p->iConsistency, p->fBiosUpdate, p->fMCodeUpdate, p->fCmosUpdate,
           TextAt(p, ulSize, p->ulOfsBiosId), TextAt(p, ulSize, p->ulOfsSystemId));
    free(p);
    return 0;
}

/* Copies the files of pszPackage matching the requested name into pszSource. */
static int FilesDeliver(const char* pszPackage, const char* pszSource, const char* pszName, uint32_t ulLoc)
{
    DIR* pDir = opendir(pszPackage);
    struct dirent* pEntry;
    int nCopied = 0;
    if (pDir == NULL)
        return 0;
    while ((pEntry = readdir(pDir)) != NULL) {
        char szFrom[4096], szTo[4096], acBuf[65536];
        FILE *fpIn, *fpOut;
        size_t n;
        /* The request itself decides whether case matters: with the flag set "*.UPD" finds
           "bios.upd", without it that file is passed over. */
        const int nFlags = (ulLoc & ZQ_NEXT_FILE_IGNORE_CASE) ? FNM_CASEFOLD : 0;
        /* The test for a leading dot drops "." and ".." along with hidden files, which a pattern
           such as "*" would otherwise match. */
        if (pEntry->d_name[0] == '.' || fnmatch(pszName, pEntry->d_name, nFlags) != 0)
            continue;
        snprintf(szFrom, sizeof(szFrom), "%s/%s", pszPackage, pEntry->d_name);
        /* The copy keeps the name as spelled in the package, not as spelled in the request. */
        snprintf(szTo, sizeof(szTo), "%s/%s", pszSource, pEntry->d_name);
        fpIn = fopen(szFrom, "rb");
        fpOut = fpIn != NULL ? fopen(szTo, "wb") : NULL;
        while (fpOut != NULL && (n = fread(acBuf, 1, sizeof(acBuf), fpIn)) > 0)
            fwrite(acBuf, 1, n, fpOut);
        if (fpOut != NULL) {
            fclose(fpOut);
            ++nCopied;
        }
        if (fpIn != NULL)
            fclose(fpIn);
    }
    closedir(pDir);
    return nCopied;
}

/* OVK_DoBiosUpdate and OVK_DoMicrocodeUpdate share their structure and arguments. */
static int Update(PFN_OVK_LEGACY_OVK_DoBiosUpdate pfnStep, const char* pszVerb, const char* pszPackage,
                  const char* pszSource)
{
    uint32_t ulSize = 0;
    uint8_t* p;
    ZQ_UPDATE_INFO* pInfo;
    int32_t iSeq = 0;
    int nCalls;
    if (pfnStep == NULL)
        return 1;
    pfnStep(NULL, &ulSize, NULL, 0);
    /* The source folder's text starts at ZQ_UPDATE_TEXTS_AT, so the size the module reported must
       reach past it by the text and its terminator. A smaller size ends the command before TextAdd
       could write beyond the buffer. */
    if (ulSize < ZQ_UPDATE_TEXTS_AT + strlen(pszSource) + 1)
        return 1;
    p = calloc(1, ulSize);
    if (p == NULL)
        return 1;
    pInfo = (ZQ_UPDATE_INFO*)p;
    /* The limit of 1000 calls ends the loop even if the module keeps returning a sequence number
       that means "go on". */
    for (nCalls = 0; nCalls < 1000; ++nCalls) {
        uint32_t ulRet;
        uint32_t ulIn = ulSize;
        const char* pszNext;
        /* The same buffer carries input and output, so it is cleared and filled anew for each
           step. Otherwise offsets and texts from the previous answer would be handed back as
           input. Only iSeq is carried over, in a local variable that outlives the memset. */
        memset(p, 0, ulSize);
        pInfo->ulSize = ulSize;
        pInfo->iSeq = iSeq;
        pInfo->ulOfsSource = ZQ_UPDATE_TEXTS_AT;
        TextAdd(p, ZQ_UPDATE_TEXTS_AT, pszSource);
        /* The module gets ulIn, a fresh copy, because it may write to the size it is given. ulSize
           must keep the allocated size, as the memset and the bounds in TextAt rely on it. */
        ulRet = pfnStep(pInfo, &ulIn, NULL, 0);
        pszNext = TextAt(p, ulSize, pInfo->ulOfsNextFile);
        printf("%s iSeq=%d ret=0x%8.8x progress=%u loc=%u next='%s' part='%s' status='%s'\n", pszVerb, pInfo->iSeq,
               ulRet, pInfo->ulProgress, pInfo->NextFileLoc, pszNext, TextAt(p, ulSize, pInfo->ulOfsPartInfo),
               TextAt(p, ulSize, pInfo->ulOfsStatusInfo));
        /* A nonzero result, a negative iSeq or iSeq 10000 ends the run. This is tested before the
           delivery, so a file named in the final answer is printed but not copied. */
        if (ulRet != 0 || pInfo->iSeq < 0 || pInfo->iSeq == 10000)
            break;
        if (*pszNext != 0 && strcmp(pszNext, "<none>") != 0)
            FilesDeliver(pszPackage, pszSource, pszNext, pInfo->NextFileLoc);
        iSeq = pInfo->iSeq;
    }
    free(p);
    return 0;
}

static int Backup(LEGACY_HOST* pHost, const char* pszDest, const char* pszName)
{
    uint32_t ulSize = 0;
    uint8_t* p;
    ZQ_BACK_INFO* pInfo;
    int32_t iSeq = 0;
    int nCalls;
    if (pHost->pfnOVK_DoBiosBackup == NULL)
        return 1;
    pHost->pfnOVK_DoBiosBackup(NULL, &ulSize);
    /* The 2 counts the terminators of both texts. For "/b" and "old" the module's size must exceed
       the structure by at least 7 bytes, the folder at offset 0 behind it and the name at 3. */
    if (ulSize < sizeof(ZQ_BACK_INFO) + strlen(pszDest) + strlen(pszName) + 2)
        return 1;
    p = calloc(1, ulSize);
    if (p == NULL)
        return 1;
    pInfo = (ZQ_BACK_INFO*)p;
    for (nCalls = 0; nCalls < 1000; ++nCalls) {
        uint32_t ulRet;
        uint32_t ulIn = ulSize;
        memset(p, 0, ulSize);
        pInfo->ulSize = ulSize;
        pInfo->iSeq = iSeq;
        pInfo->ulOfsDestFolder = sizeof(ZQ_BACK_INFO);
        pInfo->ulOfsDestName = TextAdd(p, pInfo->ulOfsDestFolder, pszDest);
        TextAdd(p, pInfo->ulOfsDestName, pszName);
        ulRet = pHost->pfnOVK_DoBiosBackup(pInfo, &ulIn);
        printf("backup iSeq=%d ret=0x%8.8x progress=%u part='%s' status='%s'\n", pInfo->iSeq, ulRet, pInfo->ulProgress,
               TextAt(p, ulSize, pInfo->ulOfsPartInfo), TextAt(p, ulSize, pInfo->ulOfsStatusInfo));
        /* The same end conditions as in Update, but no files are requested, so the next step
           follows directly. */
        if (ulRet != 0 || pInfo->iSeq < 0 || pInfo->iSeq == 10000)
            break;
        iSeq = pInfo->iSeq;
    }
    free(p);
    return 0;
}

int main(int argc, char** argv)
{
    LEGACY_HOST host;
    int i;
    if (argc < 3) {
        fprintf(stderr, "usage: %s MODULE COMMAND...\n", argv[0]);
        return 2;
    }
    memset(&host, 0, sizeof(host));
    host.h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (host.h == NULL) {
        fprintf(stderr, "cannot load %s: %s\n", argv[1], dlerror());
        return 3;
    }
    *(void**)&host.pfnInit = dlsym(host.h, "Init");
/* The pointer is stored through void** because ISO C defines no conversion from an object pointer
   to a function pointer. A symbol that is not found leaves NULL. The check below does not ask for
   the update and backup operations: Update and Backup test their pointer themselves and return 1,
   so a module without them can still run the other commands. */
#define LEGACY_HOST_RESOLVE(name, params, args) *(void**)&host.pfn##name = dlsym(host.h, #name);
    OVK_LEGACY_ENTRY_POINTS(LEGACY_HOST_RESOLVE)
#undef LEGACY_HOST_RESOLVE
    if (host.pfnInit == NULL || host.pfnOVK_Install == NULL || host.pfnOVK_GetModuleInfo == NULL ||
        host.pfnOVK_GetMessageText == NULL || host.pfnOVK_SelectLanguage == NULL || host.pfnOVK_CheckBupInfo == NULL ||
        host.pfnOVK_Uninstall == NULL) {
        fprintf(stderr, "%s lacks an entry point\n", argv[1]);
        return 3;
    }
    for (i = 2; i < argc; ++i) {
        const char* pszVerb = argv[i];
        int nRet = 0;
        if (strcmp(pszVerb, "init") == 0) {
            printf("init %u\n", host.pfnInit());
        } else if (strcmp(pszVerb, "install") == 0 && i + 3 < argc) {
            /* Install reads its three operands directly from argv. The index then moves past them,
               and the loop's own increment moves past the verb. */
            nRet = Install(&host, argv + i + 1);
            i += 3;
        } else if (strcmp(pszVerb, "info") == 0) {
            nRet = Info(&host);
        } else if (strcmp(pszVerb, "message") == 0 && i + 1 < argc) {
            nRet = Message(&host, argv[++i]);
        } else if (strcmp(pszVerb, "language") == 0 && i + 1 < argc) {
            printf("language 0x%8.8x\n", host.pfnOVK_SelectLanguage(argv[i + 1]));
            ++i;
        } else if (strcmp(pszVerb, "check") == 0 && i + 1 < argc) {
            nRet = Check(&host, argv[++i]);
        } else if (strcmp(pszVerb, "update") == 0 && i + 2 < argc) {
            nRet = Update(host.pfnOVK_DoBiosUpdate, pszVerb, argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (strcmp(pszVerb, "microcode") == 0 && i + 2 < argc) {
            nRet = Update(host.pfnOVK_DoMicrocodeUpdate, pszVerb, argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (strcmp(pszVerb, "backup") == 0 && i + 2 < argc) {
            nRet = Backup(&host, argv[i + 1], argv[i + 2]);
            i += 2;
        } else if (strcmp(pszVerb, "uninstall") == 0) {
            printf("uninstall 0x%8.8x\n", host.pfnOVK_Uninstall());
        } else {
            /* A known verb with too few operands also ends here, as its branch tests the count:
               "install A B" at the end of the line is reported as bad. Commands before it have
               already run. */
            fprintf(stderr, "bad command '%s'\n", pszVerb);
            return 2;
        }
        /* Flushing after each command gets its line out, in order, even if a later call into the
           module ends the process. */
        fflush(stdout);
        if (nRet != 0)
            return nRet;
    }
    dlclose(host.h);
    return 0;
}
