// One device node answered by the preloaded shim. Open either takes the node
// (a descriptor >= 0, or -1 with errno set) or passes it on to the system.
#pragma once

class CDeviceNode {
public:
    enum { PASS_THROUGH = -2 };

    virtual ~CDeviceNode() {}
    virtual const char* Path() const = 0;
    virtual int Open(int nFlags) = 0;
    // The open of the path found for this node; a node of a path prefix reads
    // the rest of the path here.
    virtual int OpenPath(const char* /*pszPath*/, int nFlags) { return Open(nFlags); }
    virtual int Ioctl(int fd, unsigned long ulRequest, void* pArg) = 0;
};

// The registry: every node the shim answers, and the node of a path (whole
// paths first, then the nodes whose Path is a prefix ending in '/').
CDeviceNode* DeviceNodeFind(const char* pszPath);
