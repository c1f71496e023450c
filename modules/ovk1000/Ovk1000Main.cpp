// Library load of ovk1000: the trace object, the one module object and Init.
#include "COvk1000ModuleExt.h"
#include "CZoltTrace.h"
#include "Ovk2Entry.h"

// Built before the module object so that its constructor may trace; tracing is
// enabled from the profile without the guard-key check.
CZoltTrace g_trc __attribute__((init_priority(200)))("/opt/tallvine/trace/ovk1000.ini", true);

static COvk1000ModuleExt g_Module;

COvk2xModule* g_OvkModule = &g_Module;

OVK2_EXPORT BOOL Init() { return g_Module.InitInstance(); }
