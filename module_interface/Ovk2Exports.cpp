// The sixteen OVK2 entry points of a module library; linked into each module
// (object library module_interface_exports), never into the host.
#include "COvk2Convert.h"
#include "Ovk2Entry.h"

#define OVK2_ENTRY_EXPORT(name, pfn, member, use, params, args) \
    OVK2_EXPORT uint32_t OVK2_##name params { return COvk2Convert::OVK2_##name args; }
OVK2_ENTRY_POINTS(OVK2_ENTRY_EXPORT)
#undef OVK2_ENTRY_EXPORT
