// Default trace object of a deliverable. It lives alone in this file so that a
// deliverable defining its own g_trc does not pull it in.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "CZoltTrace.h"

namespace {

// The name of the binary that holds g_trc: a module or library is named after its
// own file ("ovk1000.so" -> "ovk1000"), a program after its executable.
std::string TraceProgramName()
{
    std::string path;
    Dl_info info;
    if (dladdr(static_cast<void*>(&g_trc), &info) != 0 && info.dli_fname && strstr(info.dli_fname, ".so"))
        path = info.dli_fname;
    if (path.empty()) {
        char sz[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", sz, sizeof(sz) - 1);
        if (n > 0)
            path.assign(sz, static_cast<size_t>(n));
    }
    size_t nSlash = path.rfind('/');
    std::string name = nSlash == std::string::npos ? path : path.substr(nSlash + 1);
    size_t nSo = name.find(".so");
    if (nSo != std::string::npos && nSo > 0)
        name.erase(nSo);
    return name;
}

std::string TraceProfilePath() { return "/opt/tallvine/trace/" + TraceProgramName() + ".ini"; }

}  // namespace

// Built before the other static objects so that their constructors may trace.
CZoltTrace g_trc __attribute__((init_priority(200)))(TraceProfilePath().c_str(), true);
