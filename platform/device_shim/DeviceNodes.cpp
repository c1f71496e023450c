// The registry of the device nodes that the shim answers.
#include <cstring>

#include "CDeviceNode.h"

CDeviceNode& VahtyxoNode();
CDeviceNode& LfJtxNode();
CDeviceNode& IpmiNode();
CDeviceNode& VahbapiNode();
CDeviceNode& MemNode();
CDeviceNode& EsxSmbiosNode();

namespace {

typedef CDeviceNode& (*PFN_NODE)();

const PFN_NODE s_apfnNodes[] = {
    VahtyxoNode,
    LfJtxNode,
    IpmiNode,
    VahbapiNode,
    MemNode,
    EsxSmbiosNode,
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
    return nullptr;
}
