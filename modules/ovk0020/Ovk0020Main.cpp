// Library load of ovk0020: the trace object, the one module object and Init.
#include "COvk0020ModuleExt.h"
#include "CZoltTrace.h"

// Built before the module object so that its constructor may trace; tracing is
// enabled from the profile without the guard-key check.
CZoltTrace g_trc __attribute__((init_priority(200))) ("/opt/tallvine/trace/ovk0020.ini", true);

COvk0020ModuleExt g_Module;

extern "C" __attribute__((visibility("default"))) int16_t Init() { return g_Module.Init() ? 1 : 0; }
