// Preloaded stand-in for the device nodes of drivers that are not on this
// machine: open of a registered node path goes to the node, and the node's
// descriptors keep going to it for ioctl and close. Everything else, and a
// node whose simulator is not there, goes on to the system.
//
// Both the plain and the large-file names are defined here, so the header's
// redirection of open to open64 (-D_FILE_OFFSET_BITS=64 of the 32-bit tree)
// must not apply.
#undef _FILE_OFFSET_BITS
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unordered_map>

#include "CDeviceNode.h"

namespace {

// Never destroyed: a program's own static destructors may still close or use
// a device after the shim's statics would have gone.
std::mutex& TableLock()
{
    static std::mutex* s_pLock = new std::mutex;
    return *s_pLock;
}

std::unordered_map<int, CDeviceNode*>& Table()
{
    static auto* s_pTable = new std::unordered_map<int, CDeviceNode*>;
    return *s_pTable;
}

CDeviceNode* NodeOf(int fd)
{
    std::lock_guard<std::mutex> lock(TableLock());
    auto it = Table().find(fd);
    return it == Table().end() ? nullptr : it->second;
}

template <typename F>
F Next(const char* pszName)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, pszName));
}

// PASS_THROUGH when the path is no node of ours or its simulator is absent.
int NodeOpen(const char* pszPath, int nFlags)
{
    CDeviceNode* pNode = DeviceNodeFind(pszPath);
    if (pNode == nullptr)
        return CDeviceNode::PASS_THROUGH;
    const int fd = pNode->OpenPath(pszPath, nFlags);
    if (fd >= 0 && pNode->KeepsDescriptors()) {
        std::lock_guard<std::mutex> lock(TableLock());
        Table()[fd] = pNode;
    }
    return fd;
}

mode_t ModeArg(int nFlags, va_list& ap)
{
    return (nFlags & O_CREAT) || (nFlags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(ap, int)) : 0;
}

}  // namespace

extern "C" {

int open(const char* pszPath, int nFlags, ...)
{
    va_list ap;
    va_start(ap, nFlags);
    const mode_t mode = ModeArg(nFlags, ap);
    va_end(ap);
    const int fd = NodeOpen(pszPath, nFlags);
    if (fd != CDeviceNode::PASS_THROUGH)
        return fd;
    static auto s_pfn = Next<int (*)(const char*, int, ...)>("open");
    return s_pfn(pszPath, nFlags, mode);
}

int open64(const char* pszPath, int nFlags, ...)
{
    va_list ap;
    va_start(ap, nFlags);
    const mode_t mode = ModeArg(nFlags, ap);
    va_end(ap);
    const int fd = NodeOpen(pszPath, nFlags);
    if (fd != CDeviceNode::PASS_THROUGH)
        return fd;
    static auto s_pfn = Next<int (*)(const char*, int, ...)>("open64");
    return s_pfn(pszPath, nFlags, mode);
}

int openat(int dirfd, const char* pszPath, int nFlags, ...)
{
    va_list ap;
    va_start(ap, nFlags);
    const mode_t mode = ModeArg(nFlags, ap);
    va_end(ap);
    const int fd = NodeOpen(pszPath, nFlags);
    if (fd != CDeviceNode::PASS_THROUGH)
        return fd;
    static auto s_pfn = Next<int (*)(int, const char*, int, ...)>("openat");
    return s_pfn(dirfd, pszPath, nFlags, mode);
}

int openat64(int dirfd, const char* pszPath, int nFlags, ...)
{
    va_list ap;
    va_start(ap, nFlags);
    const mode_t mode = ModeArg(nFlags, ap);
    va_end(ap);
    const int fd = NodeOpen(pszPath, nFlags);
    if (fd != CDeviceNode::PASS_THROUGH)
        return fd;
    static auto s_pfn = Next<int (*)(int, const char*, int, ...)>("openat64");
    return s_pfn(dirfd, pszPath, nFlags, mode);
}

int __open_2(const char* pszPath, int nFlags)
{
    const int fd = NodeOpen(pszPath, nFlags);
    if (fd != CDeviceNode::PASS_THROUGH)
        return fd;
    static auto s_pfn = Next<int (*)(const char*, int)>("__open_2");
    return s_pfn(pszPath, nFlags);
}

int __open64_2(const char* pszPath, int nFlags)
{
    const int fd = NodeOpen(pszPath, nFlags);
    if (fd != CDeviceNode::PASS_THROUGH)
        return fd;
    static auto s_pfn = Next<int (*)(const char*, int)>("__open64_2");
    return s_pfn(pszPath, nFlags);
}

int ioctl(int fd, unsigned long ulRequest, ...)
{
    va_list ap;
    va_start(ap, ulRequest);
    void* pArg = va_arg(ap, void*);
    va_end(ap);
    if (CDeviceNode* pNode = NodeOf(fd))
        return pNode->Ioctl(fd, ulRequest, pArg);
    static auto s_pfn = Next<int (*)(int, unsigned long, ...)>("ioctl");
    return s_pfn(fd, ulRequest, pArg);
}

void* mmap(void* pAddr, size_t cb, int nProt, int nFlags, int fd, off_t offset)
{
    if (CDeviceNode* pNode = NodeOf(fd))
        return pNode->Mmap(pAddr, cb, nProt, nFlags, fd, static_cast<uint64_t>(offset));
    static auto s_pfn = Next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
    return s_pfn(pAddr, cb, nProt, nFlags, fd, offset);
}

void* mmap64(void* pAddr, size_t cb, int nProt, int nFlags, int fd, off64_t offset)
{
    if (CDeviceNode* pNode = NodeOf(fd))
        return pNode->Mmap(pAddr, cb, nProt, nFlags, fd, static_cast<uint64_t>(offset));
    static auto s_pfn = Next<void* (*)(void*, size_t, int, int, int, off64_t)>("mmap64");
    return s_pfn(pAddr, cb, nProt, nFlags, fd, offset);
}

int close(int fd)
{
    {
        std::lock_guard<std::mutex> lock(TableLock());
        Table().erase(fd);
    }
    static auto s_pfn = Next<int (*)(int)>("close");
    return s_pfn(fd);
}

}  // extern "C"
