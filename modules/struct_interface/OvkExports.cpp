// The thirteen OVK_ entry points of a struct-interface module library; linked
// into each module (object library struct_interface_exports), never into a host.
#include "COvkConvert.h"
#include "OvkStruct.h"

#define OVK_ENTRY_EXPORT(name, op, params, args)                                                                       \
    extern "C" __attribute__((visibility("default"))) uint32_t name params { return COvkConvert::name args; }
OVK_ENTRY_POINTS(OVK_ENTRY_EXPORT)
#undef OVK_ENTRY_EXPORT
