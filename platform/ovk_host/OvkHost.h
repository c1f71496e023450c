/* The C host of the OVK_ struct modules: its loaded module, its commands and
 * the descriptions of the structures it builds and prints. */
#ifndef OVK_HOST_H
#define OVK_HOST_H

#include <stdint.h>

#include "OvkStruct.h"

/* One id per entry point, in the order of OVK_ENTRY_POINTS. */
enum E_OVK_HOST_ID {
#define OVK_HOST_ID(name, op, params, args) OVK_HOST_ID_##name,
    OVK_ENTRY_POINTS(OVK_HOST_ID)
#undef OVK_HOST_ID
        OVK_HOST_ID_COUNT
};

typedef struct OVK_HOST {
    void* hModule;
    PFN_OVK_INIT pfnInit;
    void* apfnEntry[OVK_HOST_ID_COUNT]; /* null for an entry the module does not export */
} OVK_HOST;

extern const char* const g_apszOvkHostEntryName[OVK_HOST_ID_COUNT];

/* Exit codes of the host. */
enum E_OVK_HOST_EXIT {
    OVK_HOST_EXIT_OK = 0,      /* every command ran, whatever the status words */
    OVK_HOST_EXIT_COMMAND = 1, /* a command could not run: bad argument, missing entry point */
    OVK_HOST_EXIT_USAGE = 2,
    OVK_HOST_EXIT_LOAD = 3 /* the module could not be loaded */
};

/* The id of an entry point named on the command line, -1 when unknown. */
int OvkHostEntryId(const char* pszName);

/* A command: its words (the verb first); prints its result lines and answers
 * an exit code. */
typedef int (*PFN_OVK_HOST_COMMAND)(OVK_HOST* pHost, int nWords, char** apszWords);
typedef struct OVK_HOST_COMMAND {
    const char* pszVerb;
    const char* pszUsage;
    PFN_OVK_HOST_COMMAND pfn;
} OVK_HOST_COMMAND;
extern const OVK_HOST_COMMAND g_aOvkHostCommands[];
extern const int g_nOvkHostCommands;

/* A field of a structure head, for building and printing. */
enum E_OVK_FIELD { OVK_FIELD_U32, OVK_FIELD_I32, OVK_FIELD_TEXT, OVK_FIELD_ITEMS };
typedef struct OVK_HOST_FIELD {
    const char* pszName; /* TEXT: the text's name; ITEMS: "items" */
    uint32_t ulOffset;   /* the value, the text's offset field, the count of the items */
    int eKind;
    uint32_t ulOffset2; /* ITEMS: the offset field of the item block */
} OVK_HOST_FIELD;

typedef struct OVK_HOST_STRUCT {
    int nEntryId;
    uint32_t ulHeadSize;
    uint32_t dwVersion; /* written unless the command names another */
    const OVK_HOST_FIELD* pFields;
    int nFields;
} OVK_HOST_STRUCT;

/* The structure of an entry point, null for the entries without one. */
const OVK_HOST_STRUCT* OvkHostStructGet(int nEntryId);
/* Sets "name=value" in the structure of ulSize bytes; text values go to
 * *pulTextPos and behind. 0 on success, else the message of the failure. */
const char* OvkHostFieldSet(const OVK_HOST_STRUCT* pStruct, uint8_t* p, uint32_t ulSize, uint32_t* pulTextPos,
                            const char* pszName, const char* pszValue);
/* Reads a number (*pulValue) or a text (*ppszText, "" when unreadable) of the
 * structure; 0 when it has no such field inside ulSize bytes. */
int OvkHostFieldGet(const OVK_HOST_STRUCT* pStruct, const uint8_t* p, uint32_t ulSize, const char* pszName,
                    uint32_t* pulValue, const char** ppszText);
/* Calls an entry point with a structure; the data block goes to the entries that take one. */
uint32_t OvkHostCallStruct(const OVK_HOST* pHost, int nId, void* p, uint32_t* pulMaxSize, uint8_t* pData,
                           uint32_t ulSzData);
/* The id of a structure entry point that the module exports; prints why not and answers -1. */
int OvkHostStructEntry(const OVK_HOST* pHost, const char* pszName);
/* run ENTRY ...: the step protocol with file requests (OvkHostRun.c). */
int OvkHostCmdRun(OVK_HOST* pHost, int nWords, char** apszWords);

/* Prints the fields of the structure, reading nothing beyond ulSize bytes. */
void OvkHostStructPrint(const OVK_HOST_STRUCT* pStruct, const uint8_t* p, uint32_t ulSize);

#endif /* OVK_HOST_H */
