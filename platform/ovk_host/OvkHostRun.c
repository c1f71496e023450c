/* run ENTRY package=DIR source=DIR [common=DIR] [calls=N] [start=N] [FIELD=VALUE]...
 * The step protocol as a host runs it: the first call with iSeq 0 (or start=N),
 * then again with the iSeq and NextFileLoc of each answer, until the answer is
 * 10000, -10000 or an error status, or calls=N calls were made (default 1000).
 * Before each next call the file the module asked for (a name or a wildcard)
 * is copied into the source folder from the folders its NextFileLoc names:
 * the current package (package=), the current folder, the common package
 * (common=); the first folder with a match serves; "newest" keeps the newest
 * match only, "ignore case" matches without regard to case.
 * Each call prints one recorder line:
 *   step N iSeq=IN->OUT ret=0x... progress=P loc=0x.. next='..' part='..' status='..'
 * and each delivery one line:
 *   deliver 'PATTERN' loc=0x.. -> NAME[,NAME...]   (or "none", "refused") */
#define _GNU_SOURCE

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "OvkHost.h"
#include "OvkHostDeliver.h"

int OvkHostCmdRun(OVK_HOST* pHost, int nWords, char** apszWords)
{
    const OVK_HOST_STRUCT* pStruct;
    const char* pszPackage = NULL;
    const char* pszSource = NULL;
    const char* pszCommon = NULL;
    uint32_t ulSize = 0, ulCalls = 1000, ulCall, ulLoc = 0;
    int32_t iSeq = 0;
    int nId, i;
    uint8_t* p;
    int fHasSource;
    if (nWords < 2)
        return OVK_HOST_EXIT_USAGE;
    if ((nId = OvkHostStructEntry(pHost, apszWords[1])) < 0)
        return OVK_HOST_EXIT_COMMAND;
    pStruct = OvkHostStructGet(nId);
    for (i = 2; i < nWords; ++i) {
        char* pszValue = strchr(apszWords[i], '=');
        if (pszValue == NULL) {
            fprintf(stderr, "ovk_host: '%s' is not NAME=VALUE\n", apszWords[i]);
            return OVK_HOST_EXIT_COMMAND;
        }
        ++pszValue;
        if (strncmp(apszWords[i], "package=", 8) == 0)
            pszPackage = pszValue;
        else if (strncmp(apszWords[i], "source=", 7) == 0)
            pszSource = pszValue;
        else if (strncmp(apszWords[i], "common=", 7) == 0)
            pszCommon = pszValue;
        else if (strncmp(apszWords[i], "calls=", 6) == 0)
            ulCalls = (uint32_t)strtoul(pszValue, NULL, 0);
        else if (strncmp(apszWords[i], "start=", 6) == 0)
            iSeq = (int32_t)strtol(pszValue, NULL, 0);
    }
    OvkHostCallStruct(pHost, nId, NULL, &ulSize, NULL, 0);
    if (ulSize < pStruct->ulHeadSize)
        ulSize = pStruct->ulHeadSize;
    /* The backup writes to csDestPath (a FIELD= of the command) and asks for no files. */
    fHasSource = nId != OVK_HOST_ID_OVK_DoBiosBackup;
    if (fHasSource && pszSource == NULL) {
        fprintf(stderr, "ovk_host: run %s needs source=DIR\n", apszWords[1]);
        return OVK_HOST_EXIT_COMMAND;
    }
    p = (uint8_t*)malloc(ulSize);
    if (p == NULL)
        return OVK_HOST_EXIT_COMMAND;
    for (ulCall = 1; ulCall <= ulCalls; ++ulCall) {
        uint32_t ulTextPos = pStruct->ulHeadSize, ulMaxSize = ulSize, ulRet, ulValue = 0;
        const char* pszNext = "";
        const char* pszPart = "";
        const char* pszStatus = "";
        const char* pszErr = NULL;
        char szSeq[16], szLoc[16];
        int32_t iSeqOut;
        uint32_t ulProgress = 0;
        memset(p, 0, ulSize);
        memcpy(p, &ulSize, sizeof(ulSize));
        memcpy(p + 4, &pStruct->dwVersion, sizeof(pStruct->dwVersion));
        snprintf(szSeq, sizeof(szSeq), "%ld", (long)iSeq);
        snprintf(szLoc, sizeof(szLoc), "%lu", (unsigned long)ulLoc);
        pszErr = OvkHostFieldSet(pStruct, p, ulSize, &ulTextPos, "iSeq", szSeq);
        if (pszErr == NULL && fHasSource) {
            pszErr = OvkHostFieldSet(pStruct, p, ulSize, &ulTextPos, "NextFileLoc", szLoc);
            if (pszErr == NULL)
                pszErr = OvkHostFieldSet(pStruct, p, ulSize, &ulTextPos, "csSourcePath", pszSource);
        }
        for (i = 2; i < nWords && pszErr == NULL; ++i) {
            char szName[64];
            const char* pszEq = strchr(apszWords[i], '=');
            const size_t nName = (size_t)(pszEq - apszWords[i]);
            if (nName >= sizeof(szName))
                continue;
            memcpy(szName, apszWords[i], nName);
            szName[nName] = 0;
            if (strcmp(szName, "package") == 0 || strcmp(szName, "source") == 0 || strcmp(szName, "common") == 0 ||
                strcmp(szName, "calls") == 0 || strcmp(szName, "start") == 0)
                continue;
            pszErr = OvkHostFieldSet(pStruct, p, ulSize, &ulTextPos, szName, pszEq + 1);
        }
        if (pszErr != NULL) {
            fprintf(stderr, "ovk_host: run: %s\n", pszErr);
            free(p);
            return OVK_HOST_EXIT_COMMAND;
        }
        ulRet = OvkHostCallStruct(pHost, nId, p, &ulMaxSize, NULL, 0);
        OvkHostFieldGet(pStruct, p, ulSize, "iSeq", &ulValue, NULL);
        iSeqOut = (int32_t)ulValue;
        OvkHostFieldGet(pStruct, p, ulSize, "ulProgress", &ulProgress, NULL);
        ulLoc = 0;
        OvkHostFieldGet(pStruct, p, ulSize, "NextFileLoc", &ulLoc, NULL);
        OvkHostFieldGet(pStruct, p, ulSize, "csNextFile", NULL, &pszNext);
        OvkHostFieldGet(pStruct, p, ulSize, "csPartInfo", NULL, &pszPart);
        OvkHostFieldGet(pStruct, p, ulSize, "csStatusInfo", NULL, &pszStatus);
        printf("step %lu iSeq=%ld->%ld ret=0x%08lx progress=%lu loc=0x%02lx next='%s' part='%s' status='%s'\n",
               (unsigned long)ulCall, (long)iSeq, (long)iSeqOut, (unsigned long)ulRet, (unsigned long)ulProgress,
               (unsigned long)ulLoc, pszNext, pszPart, pszStatus);
        if (ulRet >= OVK_STATUS_ERROR_BASE || iSeqOut == OVK_SEQ_FINISHED || iSeqOut == OVK_SEQ_FAILED)
            break;
        if (ulLoc != 0 && pszNext[0] != 0)
            OvkHostDeliver(stdout, pszNext, ulLoc, pszPackage, pszCommon, pszSource);
        iSeq = iSeqOut;
    }
    free(p);
    return OVK_HOST_EXIT_OK;
}
