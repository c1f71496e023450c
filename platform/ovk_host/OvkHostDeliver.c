/* The file delivery of the host: copies what the module asked for into the
 * source folder. */
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "OvkHostDeliver.h"

/* Finds the files that a module asked for and copies them into the source folder. OvkHostDeliver
   turns the location bits into an ordered list of folders, lets Matches fill the parallel arrays
   of names and times from the first folder that has a match, and gives the chosen names to
   CopyFile. This limit sizes those arrays and also stops the directory scan, so both must keep
   using it. */
#define OVK_HOST_RUN_MAX_MATCHES 64

/* O_NOFOLLOW makes either open fail when the last part of the path is a symbolic link. An existing
   target is emptied and overwritten. */
static int CopyFile(const char* pszFrom, const char* pszTo)
{
    char ac[65536];
    ssize_t n;
    int fOk = 1;
    const int fdIn = open(pszFrom, O_RDONLY | O_NOFOLLOW);
    int fdOut;
    if (fdIn < 0)
        return 0;
    fdOut = open(pszTo, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0644);
    if (fdOut < 0) {
        close(fdIn);
        return 0;
    }
    while ((n = read(fdIn, ac, sizeof(ac))) > 0)
        if (write(fdOut, ac, (size_t)n) != n) {
            fOk = 0;
            break;
        }
    /* read answers 0 at the end of the file and a negative value on an error, and both end the
       loop. */
    if (n < 0)
        fOk = 0;
    close(fdIn);
    /* close comes first so that it runs even after a failed write; its result counts because some
       write errors only show up there. */
    return close(fdOut) == 0 && fOk;
}

/* Names in pszDir that match the pattern, as regular files; answers their count. */
static int Matches(const char* pszDir, const char* pszPattern, int fIgnoreCase, char aszNames[][256], time_t* atMtime)
{
    DIR* pDir = opendir(pszDir);
    struct dirent* pEntry;
    int n = 0;
    if (pDir == NULL)
        return 0;
    while ((pEntry = readdir(pDir)) != NULL && n < OVK_HOST_RUN_MAX_MATCHES) {
        char szPath[4096];
        struct stat st;
        /* Names of up to 255 characters fit the 256-byte rows with their terminator. */
        if (fnmatch(pszPattern, pEntry->d_name, fIgnoreCase ? FNM_CASEFOLD : 0) != 0 || strlen(pEntry->d_name) >= 256)
            continue;
        snprintf(szPath, sizeof(szPath), "%s/%s", pszDir, pEntry->d_name);
        /* lstat does not follow links, so a symbolic link is skipped even if it points to a
           regular file. */
        if (lstat(szPath, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        strcpy(aszNames[n], pEntry->d_name);
        atMtime[n] = st.st_mtime;
        ++n;
    }
    closedir(pDir);
    /* Directory order is not stable: deliver in name order. */
    {
        int i, j;
        /* Insertion sort that moves each time along with its name, as the caller pairs them by
           index. */
        for (i = 1; i < n; ++i)
            for (j = i; j > 0 && strcmp(aszNames[j - 1], aszNames[j]) > 0; --j) {
                char sz[256];
                time_t t = atMtime[j];
                strcpy(sz, aszNames[j]);
                strcpy(aszNames[j], aszNames[j - 1]);
                strcpy(aszNames[j - 1], sz);
                atMtime[j] = atMtime[j - 1];
                atMtime[j - 1] = t;
            }
    }
    return n;
}

int OvkHostDeliver(FILE* fp, const char* pszPattern, uint32_t ulLoc, const char* pszPackage, const char* pszCommon,
                   const char* pszSource)
{
    static char s_aszNames[OVK_HOST_RUN_MAX_MATCHES][256];
    time_t atMtime[OVK_HOST_RUN_MAX_MATCHES];
    const char* apszDirs[3];
    int nDirs = 0, i, n = 0, nNewest = -1;
    fprintf(fp, "deliver '%s' loc=0x%02lx ->", pszPattern, (unsigned long)ulLoc);
    /* The module names a file, never a path. */
    if (strchr(pszPattern, '/') != NULL || pszPattern[0] == '-' || strstr(pszPattern, "..") != NULL) {
        fprintf(fp, " refused\n");
        return -1;
    }
    if ((ulLoc & OVK_HOST_LOC_CUR_BUP) && pszPackage != NULL)
        apszDirs[nDirs++] = pszPackage;
    if (ulLoc & OVK_HOST_LOC_CUR_DIR)
        apszDirs[nDirs++] = ".";
    if ((ulLoc & OVK_HOST_LOC_COMMON_BUP) && pszCommon != NULL)
        apszDirs[nDirs++] = pszCommon;
    for (i = 0; i < nDirs && n == 0; ++i)
        n = Matches(apszDirs[i], pszPattern, (ulLoc & OVK_HOST_LOC_IGNORE_CASE) != 0, s_aszNames, atMtime);
    if (n == 0) {
        fprintf(fp, " none\n");
        return 0;
    }
    /* The loop raised i once more after the match: a hit in the first folder leaves i at 1, and
       this brings it back to 0. */
    --i;
    if (ulLoc & OVK_HOST_LOC_NEWEST) {
        int k;
        /* Only a later time replaces the choice, so of equally new files the first by name wins. */
        for (k = 0; k < n; ++k)
            if (nNewest < 0 || atMtime[k] > atMtime[nNewest])
                nNewest = k;
    }
    {
        int k, fFirst = 1;
        for (k = 0; k < n; ++k) {
            char szFrom[4096], szTo[4096];
            /* nNewest stays -1 without the "newest" bit, and then no match is skipped. */
            if (nNewest >= 0 && k != nNewest)
                continue;
            snprintf(szFrom, sizeof(szFrom), "%s/%s", apszDirs[i], s_aszNames[k]);
            snprintf(szTo, sizeof(szTo), "%s/%s", pszSource, s_aszNames[k]);
            /* A folder that is already the source folder needs no copy. */
            if (strcmp(apszDirs[i], pszSource) != 0 && !CopyFile(szFrom, szTo)) {
                fprintf(fp, "%s%s(copy failed: %s)", fFirst ? " " : ",", s_aszNames[k], strerror(errno));
            } else {
                fprintf(fp, "%s%s", fFirst ? " " : ",", s_aszNames[k]);
            }
            fFirst = 0;
        }
    }
    fprintf(fp, "\n");
    return nNewest >= 0 ? 1 : n;
}
