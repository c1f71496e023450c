// One device node answered by the preloaded shim. Open either takes the node
// (a descriptor >= 0, or -1 with errno set) or passes it on to the system.
#pragma once

class CDeviceNode {
public:
    enum { PASS_THROUGH = -2 };

    virtual ~CDeviceNode() {}
    virtual const char* Path() const = 0;
    virtual int Open(int nFlags) = 0;
    virtual int Ioctl(int fd, unsigned long ulRequest, void* pArg) = 0;
};

// The registry: every node the shim answers, and the node of a path.
CDeviceNode* DeviceNodeFind(const char* pszPath);
