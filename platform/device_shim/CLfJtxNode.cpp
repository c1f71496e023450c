// /dev/lf_jtx, answered by the simulated controller named in ZQ_JTXSIM_SOCKET.
#include "CDeviceNode.h"
#include "CRemoteDevice.h"

namespace {

// Hands opens and ioctls to the RemoteDevice functions, adding only the variable's name and the
// path to an open; it keeps no state, and mmap stays the base class's ENODEV.
class CLfJtxNode : public CDeviceNode {
public:
    const char* Path() const override { return "/dev/lf_jtx"; }
    int Open(int nFlags) override { return RemoteDeviceOpen("ZQ_JTXSIM_SOCKET", Path(), nFlags); }
    int Ioctl(int fd, unsigned long ulRequest, void* pArg) override { return RemoteDeviceIoctl(fd, ulRequest, pArg); }
};

}  // namespace

CDeviceNode& LfJtxNode()
{
    static CLfJtxNode* s_pNode = new CLfJtxNode;
    return *s_pNode;
}
