// /dev/vahtyxo, answered by the firmware simulator named in ZQ_FWSIM_SOCKET.
#include "CDeviceNode.h"
#include "CRemoteDevice.h"

namespace {

// Forwards this node's open and ioctl to the simulator process, keeping no state of its own: the
// descriptor that open returns is the connection that ioctl then uses.
class CVahtyxoNode : public CDeviceNode {
public:
    const char* Path() const override { return "/dev/vahtyxo"; }
    int Open(int nFlags) override { return RemoteDeviceOpen("ZQ_FWSIM_SOCKET", Path(), nFlags); }
    int Ioctl(int fd, unsigned long ulRequest, void* pArg) override { return RemoteDeviceIoctl(fd, ulRequest, pArg); }
};

}  // namespace

CDeviceNode& VahtyxoNode()
{
    static CVahtyxoNode* s_pNode = new CVahtyxoNode;
    return *s_pNode;
}
