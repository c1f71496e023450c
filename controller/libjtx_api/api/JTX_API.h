/* C interface of the host-to-controller transfer library libjtx_api. */
#ifndef JTX_API_H
#define JTX_API_H

#include <stddef.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The value is passed on as a single byte, so it must stay within 0 to 255. */
typedef enum JTX_Transfer_FileType {
    JTX_XFER_FILETYPE_FW = 0u,
    JTX_XFER_FILETYPE_BIOS = 1u,
    JTX_XFER_FILETYPE_BIOS_TRANSFER = 7u
} JTX_Transfer_FileType;

typedef enum JTX_LibVersionTarget {
    JTX_LIBVER_TARGET_LIBRARY = 0u,
    JTX_LIBVER_TARGET_DRIVER = 1u,
    JTX_LIBVER_TARGET_FIRMWARE = 2u,
    JTX_LIBVER_TARGET_DRIVER_NAME = 3u
} JTX_LibVersionTarget;

/* DIRECT and DRIVER both use the library's own engine and differ only in whether it goes through
   the driver. */
typedef enum JTX_ConnectionType {
    JTX_CONNECTION_TYPE_NONE = 0u,
    JTX_CONNECTION_TYPE_DIRECT = 1u,
    JTX_CONNECTION_TYPE_TKMP = 2u,
    JTX_CONNECTION_TYPE_DRIVER = 3u
} JTX_ConnectionType;

/* 1 controller reachable, 0 not reachable, -1 error, -2 driver call failed. */
int JTX_Detect(void);
/* Needs a successful JTX_Detect first. *message points into library memory or is null; do not free
   it, and copy it before the next connect. */
bool JTX_Connect(const char* appName, char** message);
void JTX_Disconnect(void);
int JTX_GetConnectionType(void);
const char* JTX_GetVersion(int target);
/* Returns the number of response bytes, or 0 on failure, with the reason in JTX_GetLastErrorCode. */
size_t JTX_IpmiRequest(const unsigned char* request, size_t requestLength, unsigned char* response, size_t responseSize,
                       unsigned int timeout);
/* The request must end with a NUL, and the response buffer needs room for one beyond the answer. */
size_t JTX_TkmpRequest(const char* request, size_t requestLength, char* response, size_t responseSize,
                       unsigned int timeout);
bool JTX_ReadFile(const char* bmcFileName, const char* localPath, int fileType, unsigned int timeout);
bool JTX_WriteFile(const char* localPath, const char* bmcFileName, int fileType, unsigned int timeout);
int JTX_GetLastErrorCode(void);
const char* JTX_GetLastErrorMessage(void);
/* Takes effect at the next JTX_Detect. */
void JTX_DiagOverrideTkmpInstallCheck(int on);

#ifdef __cplusplus
}
#endif

#endif
