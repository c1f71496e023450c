/* A scripted stand-in of libjtx_api.so for the results the simulated
 * controller cannot give: JTXSIM_SCRIPTED="detect=N connect=0|1" chooses what
 * JTX_Detect returns (default 1) and whether JTX_Connect succeeds (default 1).
 * Every call is appended to the file named by JTXSIM_SCRIPTED_LOG. IPMI
 * requests and transfers fail with 240 (time-out). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "JTX_API.h"

/* Answers the JTX API with scripted results, with no device behind it. JTX_Detect has to come
   first: it keeps in s_bDetected whether the result was exactly 1, and connecting, IPMI requests
   and file transfers pick their error code from that flag. They leave the code in s_iLastError,
   which the two getters at the end return as a number or as text. */
static int s_iLastError = 0;
static int s_bDetected = 0;

/* Only the first match of the name counts, and '=' must follow it directly, otherwise the fallback
   is returned. With "detect=-2 connect=0", "detect" gives -2 because atoi stops at the space. An
   empty value gives 0, not the fallback. */
static int Setting(const char* name, int fallback)
{
    const char* script = getenv("JTXSIM_SCRIPTED");
    const char* at = script != NULL ? strstr(script, name) : NULL;
    return at != NULL && at[strlen(name)] == '=' ? atoi(at + strlen(name) + 1) : fallback;
}

static void Log(const char* call)
{
    const char* path = getenv("JTXSIM_SCRIPTED_LOG");
    /* Opening and closing around each line flushes it at once, so the line is in the file even if
       the process is killed later. */
    FILE* f = path != NULL ? fopen(path, "a") : NULL;
    if (f != NULL) {
        fprintf(f, "%s\n", call);
        fclose(f);
    }
}

int JTX_Detect(void)
{
    Log("Detect");
    int r = Setting("detect", 1);
    /* Only 1 counts as detected. A result of 5, for example, sets code 13 here and makes a
       following JTX_Connect fail with 242. */
    s_bDetected = r == 1;
    s_iLastError = r == 1 ? 0 : r == 0 ? 19 : r == -2 ? 248 : 13;
    return r;
}

bool JTX_Connect(const char* appName, char** message)
{
    (void)appName;
    Log("Connect");
    if (message != NULL)
        *message = NULL;
    if (!s_bDetected) {
        s_iLastError = 242;
        return false;
    }
    s_iLastError = Setting("connect", 1) ? 0 : 247;
    return s_iLastError == 0;
}

void JTX_Disconnect(void) { Log("Disconnect"); }
int JTX_GetConnectionType(void) { return s_bDetected ? JTX_CONNECTION_TYPE_DRIVER : JTX_CONNECTION_TYPE_NONE; }
/* Targets outside 0 to 3 give NULL, so callers must check before printing. */
const char* JTX_GetVersion(int target) { return target == 0 ? "scripted" : target >= 1 && target <= 3 ? "N/A" : NULL; }

size_t JTX_IpmiRequest(const unsigned char* request, size_t requestLength, unsigned char* response, size_t responseSize,
                       unsigned int timeout)
{
    (void)request, (void)requestLength, (void)response, (void)responseSize, (void)timeout;
    Log("IpmiRequest");
    /* The response buffer stays untouched, and the returned length 0 marks the failure. */
    s_iLastError = s_bDetected ? 240 : 242;
    return 0;
}

size_t JTX_TkmpRequest(const char* request, size_t requestLength, char* response, size_t responseSize,
                       unsigned int timeout)
{
    (void)request, (void)requestLength, (void)response, (void)responseSize, (void)timeout;
    s_iLastError = 255;
    return 0;
}

bool JTX_ReadFile(const char* bmcFileName, const char* localPath, int fileType, unsigned int timeout)
{
    (void)bmcFileName, (void)localPath, (void)fileType, (void)timeout;
    s_iLastError = s_bDetected ? 240 : 242;
    return false;
}

bool JTX_WriteFile(const char* localPath, const char* bmcFileName, int fileType, unsigned int timeout)
{
    (void)bmcFileName, (void)localPath, (void)fileType, (void)timeout;
    s_iLastError = s_bDetected ? 240 : 242;
    return false;
}

int JTX_GetLastErrorCode(void) { return s_iLastError; }

const char* JTX_GetLastErrorMessage(void)
{
    switch (s_iLastError) {
    case 0: return "";
    case 13: return "Permission denied";
    case 19: return "JTX not available";
    case 240: return "request/wait timeout";
    case 242: return "Error in internal JTX handling";
    case 247: return "command message received while not connected";
    case 248: return "error while I/O device driver function call";
    default: return "???";
    }
}

void JTX_DiagOverrideTkmpInstallCheck(int on) { (void)on; }
