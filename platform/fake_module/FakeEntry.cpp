// The module object of the stand-in module and its Init entry point.
#include <dlfcn.h>

#include <string>

#include "CFakeModule.h"
#include "Ovk2Entry.h"

namespace {

CFakeModule s_module;

// The scenario lies beside the library: the library's path with ".json" for ".so".
std::string ScenarioPath()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&ScenarioPath), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    std::string sPath = info.dli_fname;
    size_t nSlash = sPath.rfind('/');
    size_t nDot = sPath.rfind('.');
    if (nDot != std::string::npos && (nSlash == std::string::npos || nDot > nSlash)) {
        sPath.erase(nDot);
    }
    return sPath + ".json";
}

}  // namespace

COvk2xModule* g_OvkModule = &s_module;

OVK2_EXPORT BOOL Init()
{
    return s_module.Reset(ScenarioPath()) ? TRUE : FALSE;
}
