// The exported trace object. Protected visibility keeps the library's own
// references on its own instance.
#include "CDebug.h"

__attribute__((visibility("protected"))) CDebug Debug("JTX_API");
