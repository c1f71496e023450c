// Library load of ovk0021: the trace object, the one module object and Init.
#include "COvk0021ModuleExt.h"
#include "CZoltTrace.h"

// Built before the module object so that its constructor may trace; tracing is
// enabled from the profile without the guard-key check.
CZoltTrace g_trc __attribute__((init_priority(200))) ("/opt/tallvine/trace/ovk0021.ini", true);

extern "C" __attribute__((visibility("default"))) const char g_szTargetFileName[] = OVK0021_FILE_NAME;

static COvk0021ModuleExt g_Module;

extern "C" __attribute__((visibility("default"))) BOOL Init() { return g_Module.Init(); }
