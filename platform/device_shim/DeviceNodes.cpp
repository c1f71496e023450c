// The registry of the device nodes that the shim answers. Each node is made
// on its first use and never destroyed: the program's exit handlers (static
// destructors) may still open files through the shim.
#include <cstring>

#include "CDeviceNode.h"

CDeviceNode& VahtyxoNode();
CDeviceNode& LfJtxNode();
CDeviceNode& IpmiNode();
CDeviceNode& VahbapiNode();
CDeviceNode& MemNode();
CDeviceNode& EsxSmbiosNode();
CDeviceNode& VahdataNode();
CDeviceNode& VahprocNode();
CDeviceNode& VahcmosNode();
CDeviceNode& SmBiosRawNode();
CDeviceNode& VmwarePciNode();
CDeviceNode& ProcNetDevNode();

namespace {

typedef CDeviceNode& (*PFN_NODE)();

const PFN_NODE s_apfnNodes[] = {
    VahtyxoNode,
    LfJtxNode,
    IpmiNode,
    VahbapiNode,
    MemNode,
    EsxSmbiosNode,
    VahdataNode,
    VahprocNode,
    VahcmosNode,
    VmwarePciNode,
    ProcNetDevNode,
};

// Nodes that answer every path below their own.
const PFN_NODE s_apfnPrefixNodes[] = {
    SmBiosRawNode,
};

}  // namespace

CDeviceNode* DeviceNodeFind(const char* pszPath)
{
    if (pszPath == nullptr)
        return nullptr;
    for (PFN_NODE pfn : s_apfnNodes) {
        CDeviceNode& node = pfn();
        if (strcmp(node.Path(), pszPath) == 0)
            return &node;
    }
    for (PFN_NODE pfn : s_apfnPrefixNodes) {
        CDeviceNode& node = pfn();
        if (strncmp(node.Path(), pszPath, strlen(node.Path())) == 0)
            return &node;
    }
    return nullptr;
}
