/* ovk_host MODULE COMMAND...
 * Loads the module by path, resolves Init and the OVK_ entry points, and runs
 * the commands in order, one command per argument, its words separated by
 * blanks. Each command prints one line that starts with its verb, then the
 * fields of the answer indented by two blanks. */
#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "OvkHost.h"

#define OVK_HOST_MAX_WORDS 32

const char* const g_apszOvkHostEntryName[OVK_HOST_ID_COUNT] = {
#define OVK_HOST_NAME(name, op, params, args) #name,
    OVK_ENTRY_POINTS(OVK_HOST_NAME)
#undef OVK_HOST_NAME
};

int OvkHostEntryId(const char* pszName)
{
    int i;
    for (i = 0; i < OVK_HOST_ID_COUNT; ++i)
        if (strcmp(g_apszOvkHostEntryName[i], pszName) == 0)
            return i;
    return -1;
}

static void Usage(void)
{
    int i;
    fprintf(stderr, "usage: ovk_host MODULE COMMAND...\ncommands (one argument each, words separated by blanks):\n");
    for (i = 0; i < g_nOvkHostCommands; ++i)
        fprintf(stderr, "  %s\n", g_aOvkHostCommands[i].pszUsage);
}

static int Load(OVK_HOST* pHost, const char* pszPath)
{
    int i;
    memset(pHost, 0, sizeof(*pHost));
    pHost->hModule = dlopen(pszPath, RTLD_NOW | RTLD_LOCAL);
    if (pHost->hModule == NULL) {
        fprintf(stderr, "ovk_host: cannot load '%s': %s\n", pszPath, dlerror());
        return 0;
    }
    /* dlsym answers an object pointer; POSIX lets it be taken as a function pointer. */
    *(void**)&pHost->pfnInit = dlsym(pHost->hModule, "Init");
    for (i = 0; i < OVK_HOST_ID_COUNT; ++i)
        pHost->apfnEntry[i] = dlsym(pHost->hModule, g_apszOvkHostEntryName[i]);
    return 1;
}

static int RunCommand(OVK_HOST* pHost, const char* pszCommand)
{
    char* apszWords[OVK_HOST_MAX_WORDS];
    int nWords = 0;
    int i;
    int nExit = OVK_HOST_EXIT_USAGE;
    char* pszCopy = strdup(pszCommand);
    char* pszSave = NULL;
    char* pszWord;
    if (pszCopy == NULL)
        return OVK_HOST_EXIT_COMMAND;
    for (pszWord = strtok_r(pszCopy, " ", &pszSave); pszWord != NULL; pszWord = strtok_r(NULL, " ", &pszSave)) {
        if (nWords == OVK_HOST_MAX_WORDS) {
            fprintf(stderr, "ovk_host: too many words in '%s'\n", pszCommand);
            free(pszCopy);
            return OVK_HOST_EXIT_USAGE;
        }
        apszWords[nWords++] = pszWord;
    }
    for (i = 0; nWords > 0 && i < g_nOvkHostCommands; ++i) {
        if (strcmp(g_aOvkHostCommands[i].pszVerb, apszWords[0]) == 0) {
            nExit = g_aOvkHostCommands[i].pfn(pHost, nWords, apszWords);
            break;
        }
    }
    if (nWords == 0 || i == g_nOvkHostCommands)
        fprintf(stderr, "ovk_host: unknown command '%s'\n", pszCommand);
    free(pszCopy);
    fflush(stdout);
    return nExit;
}

int main(int argc, char** argv)
{
    OVK_HOST host;
    int i;
    int nExit = OVK_HOST_EXIT_OK;
    if (argc < 3) {
        Usage();
        return OVK_HOST_EXIT_USAGE;
    }
    if (!Load(&host, argv[1]))
        return OVK_HOST_EXIT_LOAD;
    for (i = 2; i < argc && nExit == OVK_HOST_EXIT_OK; ++i) {
        nExit = RunCommand(&host, argv[i]);
        if (nExit == OVK_HOST_EXIT_USAGE)
            Usage();
    }
    dlclose(host.hModule);
    return nExit;
}
