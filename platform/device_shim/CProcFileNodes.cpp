// Files of /proc that a test cannot lay over the real ones: VMware's PCI
// listing "/proc/vmware/pci" (procfs cannot hold it) and "/proc/net/dev"
// (a bind mount on a per-process procfs entry does not stay). Each is the
// file named by its variable, opened read-only; unset: passed on to the
// system.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include "CDeviceNode.h"

namespace {

class CProcFileNode : public CDeviceNode {
public:
    CProcFileNode(const char* pszPath, const char* pszVariable) : m_pszPath(pszPath), m_pszVariable(pszVariable) {}
    const char* Path() const override { return m_pszPath; }
    int Open(int nFlags) override
    {
        const char* pszFile = getenv(m_pszVariable);
        if (pszFile == nullptr)
            return PASS_THROUGH;
        if ((nFlags & O_ACCMODE) != O_RDONLY) {
            errno = EACCES;
            return -1;
        }
        return open(pszFile, O_RDONLY | O_CLOEXEC);
    }
    int Ioctl(int, unsigned long, void*) override
    {
        errno = ENOTTY;
        return -1;
    }
    bool KeepsDescriptors() const override { return false; }

private:
    const char* m_pszPath;
    const char* m_pszVariable;
};

}  // namespace

CDeviceNode& VmwarePciNode()
{
    static CProcFileNode* s_pNode = new CProcFileNode("/proc/vmware/pci", "ZQ_VMWARE_PCI");
    return *s_pNode;
}

CDeviceNode& ProcNetDevNode()
{
    static CProcFileNode* s_pNode = new CProcFileNode("/proc/net/dev", "ZQ_PROC_NET_DEV");
    return *s_pNode;
}
