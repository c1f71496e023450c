/* The file-request protocol of the host: the module names a file or a wildcard
 * pattern and a next-file location; the host copies the matching files into the
 * source folder it named in the first call. */
#ifndef OVK_HOST_DELIVER_H
#define OVK_HOST_DELIVER_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Next-file location bits. */
enum {
    OVK_HOST_LOC_CUR_BUP = 0x01,
    OVK_HOST_LOC_CUR_DIR = 0x02,
    OVK_HOST_LOC_COMMON_BUP = 0x04,
    OVK_HOST_LOC_NEWEST = 0x08,
    OVK_HOST_LOC_PREPARE_LOCALLY = 0x10,
    OVK_HOST_LOC_IGNORE_CASE = 0x20
};

/* Looks in the folders that ulLoc names, in this order: the current package
 * (pszPackage), the current folder, the common package (pszCommon; either may
 * be null); the first folder with a regular file matching the pattern serves
 * all its matches, in name order, or the newest one alone with the "newest"
 * bit. The files are copied into pszSource. Prints one line to fp:
 *   deliver 'PATTERN' loc=0x.. -> NAME[,NAME...] | none | refused
 * and answers the number of files delivered, -1 for a pattern that is a path
 * (a '/', "..", or a leading '-'). */
int OvkHostDeliver(FILE* fp, const char* pszPattern, uint32_t ulLoc, const char* pszPackage, const char* pszCommon,
                   const char* pszSource);

#ifdef __cplusplus
}
#endif

#endif /* OVK_HOST_DELIVER_H */
