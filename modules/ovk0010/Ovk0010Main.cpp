// The exports of ovk0010.so: each forwards to g_App unchanged.
#include "COvk0010App.h"

extern "C" {

__attribute__((visibility("default"))) uint16_t Init() { return static_cast<uint16_t>(g_App.Init()); }

#define OVK0010_EXPORT(name, params, args)                                                                             \
    __attribute__((visibility("default"))) uint32_t name params { return g_App.name args; }
OVK_LEGACY_ENTRY_POINTS(OVK0010_EXPORT)
#undef OVK0010_EXPORT
}
