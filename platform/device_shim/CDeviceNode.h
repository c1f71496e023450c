// One device node answered by the preloaded shim. Open either takes the node
// (a descriptor >= 0, or -1 with errno set) or passes it on to the system.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/mman.h>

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
    // False for a node whose descriptors are plain files of the system: they
    // are not remembered, so a stream's close inside the C library (which
    // the shim does not see) leaves no stale entry for a later descriptor.
    virtual bool KeepsDescriptors() const { return true; }
    // mmap of one of the node's descriptors; a node without it answers as a
    // character device without mmap does.
    virtual void* Mmap(void*, size_t, int, int, int, uint64_t)
    {
        errno = ENODEV;
        return MAP_FAILED;
    }
};

// The registry: every node the shim answers, and the node of a path (whole
// paths first, then the nodes whose Path is a prefix ending in '/').
CDeviceNode* DeviceNodeFind(const char* pszPath);
